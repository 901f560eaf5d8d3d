// Sky Match's front door: its entry point with the command dispatch, About and global set-up.
#include "effect/effect_handlers.h"
#include "host/suite_handler.h"
#include "plugin/aegp_registration.h"
#include "plugin/effect_constants.h"
#include "plugin/entry_points.h"
#include "skymatch/sky_match_handlers.h"

namespace {

// Routes one host command to its handler and returns that handler's result unchanged.
PF_Err dispatch_sky_match_command(PF_Cmd cmd, PF_InData* in_data, PF_OutData* out_data,
                                  PF_ParamDef* params[], void* extra) {
  // These three commands hand their data over in extra, and the render handlers receive it cast to
  // their own struct, so null is refused here; the other commands may come without it.
  const bool needs_extra =
      cmd == PF_Cmd_EVENT || cmd == PF_Cmd_SMART_PRE_RENDER || cmd == PF_Cmd_SMART_RENDER;
  if (needs_extra && extra == nullptr) return PF_Err_BAD_CALLBACK_PARAM;
  switch (cmd) {
    case PF_Cmd_ABOUT:
      return handle_sky_match_about(in_data, out_data);
    case PF_Cmd_GLOBAL_SETUP:
      return handle_sky_match_global_setup(in_data, out_data);
    case PF_Cmd_PARAMS_SETUP:
      return setup_sky_match_params(in_data, out_data);
    case PF_Cmd_EVENT:
      return handle_sky_match_event(in_data, out_data, params, extra);
    case PF_Cmd_SMART_PRE_RENDER:
      return handle_sky_match_pre_render(in_data, static_cast<PF_PreRenderExtra*>(extra));
    case PF_Cmd_SMART_RENDER:
      return sky_match_smart_render(in_data, out_data, static_cast<PF_SmartRenderExtra*>(extra));
    default:
      // A command without a handler here reports success, so the host does not take it for a
      // failure.
      return PF_Err_NONE;
  }
}

}  // namespace

// The output layer is not passed on, because pixels are produced only through the smart-render
// commands.
NB_EXPORT PF_Err SkyMatchMain(PF_Cmd cmd, PF_InData* in_data, PF_OutData* out_data,
                              PF_ParamDef* params[], PF_LayerDef* /*output*/, void* extra) {
  return guard_entry_point(
      [&]() -> PF_Err { return dispatch_sky_match_command(cmd, in_data, out_data, params, extra); });
}

PF_Err handle_sky_match_about(PF_InData* in_data, PF_OutData* out_data) {
  // The text goes into the host's message buffer, with \r as the line break.
  in_data->utils->sprintf(out_data->return_msg,
                          "Nimbrelle Sky Match v%d.%d.%d\rReads a plate's sky, sun and camera for "
                          "Nimbrelle.\rApply it to the footage, then Copy and Paste into Nimbrelle.",
                          kProductMajor, kProductMinor, kProductBugFix);
  return PF_Err_NONE;
}

PF_Err handle_sky_match_global_setup(PF_InData* in_data, PF_OutData* out_data) {
  // In Premiere only the shared set-up runs: the version and flags below stay unset and no AEGP
  // registration takes place.
  if (in_data->appl_id == PF_ApplId_PREMIERE) {
    global_setup_premiere(in_data);
    return PF_Err_NONE;
  }
  // The host compares the version and both flag words with the effect's PiPL, so a change here
  // must reach sky_match_pipl() as well.
  out_data->my_version = kSkyMatchVersion;
  out_data->out_flags = kSkyMatchOutFlags;
  out_data->out_flags2 = kSkyMatchOutFlags2;
  register_aegp_plugin(in_data);
  return PF_Err_NONE;
}
