// The main effect's front door: the entry point with its command dispatch, About and global set-up.
#include <cstdio>
#include <cstring>

#include "effect/effect_handlers.h"
#include "exchange/settings_row_ui.h"
#include "host/suite_handler.h"
#include "plugin/aegp_registration.h"
#include "plugin/effect_constants.h"
#include "plugin/entry_points.h"
#include "plugin/platform.h"
#include "plugin/string_table.h"

namespace {

// The settings rows' button labels and hint line, from the string table.
SettingsRowLabels settings_row_labels() {
  // The strings go in by position: copy, paste, link, then the hint. Swapping two would compile
  // and mislabel the buttons.
  return SettingsRowLabels{ui_string(kStrCopy), ui_string(kStrPaste), ui_string(kStrLink),
                           ui_string(kStrLinkHint)};
}

// Commands that cannot run without the host's extra record.
bool main_command_needs_extra(PF_Cmd cmd) {
  switch (cmd) {
    case PF_Cmd_USER_CHANGED_PARAM:
    case PF_Cmd_EVENT:
    case PF_Cmd_SMART_PRE_RENDER:
    case PF_Cmd_SMART_RENDER:
    case PF_Cmd_SMART_RENDER_GPU:
    case PF_Cmd_GPU_DEVICE_SETUP:
    case PF_Cmd_GPU_DEVICE_SETDOWN:
      return true;
    default:
      return false;
  }
}

// Returns the chosen handler's code unchanged. A handler may also throw, since EffectMain runs
// this inside guard_entry_point.
PF_Err dispatch_main_command(PF_Cmd cmd, PF_InData* in_data, PF_OutData* out_data,
                             PF_ParamDef* params[], void* extra) {
  // Must stay ahead of the switch: the cases below cast extra, and USER_CHANGED_PARAM reads
  // param_index through it at once. About, both set-up commands and UPDATE_PARAMS_UI never touch
  // extra, so they pass with null.
  if (extra == nullptr && main_command_needs_extra(cmd)) return PF_Err_BAD_CALLBACK_PARAM;
  switch (cmd) {
    case PF_Cmd_ABOUT:
      return handle_about(in_data, out_data);
    case PF_Cmd_GLOBAL_SETUP:
      return handle_global_setup(in_data, out_data);
    case PF_Cmd_PARAMS_SETUP:
      return handle_params_setup(in_data, out_data, params);
    case PF_Cmd_USER_CHANGED_PARAM:
      return handle_user_changed_param(in_data, out_data, params,
                                       static_cast<PF_UserChangedParamExtra*>(extra)->param_index);
    case PF_Cmd_UPDATE_PARAMS_UI:
      return handle_update_params_ui(in_data, params);
    case PF_Cmd_EVENT:
      // The labels are looked up afresh for each event, so nothing here holds on to strings
      // between calls.
      return handle_settings_row_event(in_data, out_data, params, extra, settings_row_labels());
    case PF_Cmd_SMART_PRE_RENDER:
      return handle_smart_pre_render(in_data, out_data, static_cast<PF_PreRenderExtra*>(extra));
    case PF_Cmd_SMART_RENDER:
      return handle_smart_render(in_data, out_data, static_cast<PF_SmartRenderExtra*>(extra));
#if defined(NB_PLATFORM_WIN)
    // The same three GPU commands go to CUDA on Windows and to Metal elsewhere. A GPU command
    // added to one branch needs its twin in the other, and an entry in main_command_needs_extra if
    // it reads extra.
    case PF_Cmd_SMART_RENDER_GPU:
      return cuda_smart_render(in_data, out_data, static_cast<PF_SmartRenderExtra*>(extra));
    case PF_Cmd_GPU_DEVICE_SETUP:
      return cuda_device_setup(in_data, out_data, static_cast<PF_GPUDeviceSetupExtra*>(extra));
    case PF_Cmd_GPU_DEVICE_SETDOWN:
      return cuda_device_setdown(in_data, out_data, static_cast<PF_GPUDeviceSetdownExtra*>(extra));
#else
    case PF_Cmd_SMART_RENDER_GPU:
      return metal_smart_render(in_data, out_data, static_cast<PF_SmartRenderExtra*>(extra));
    case PF_Cmd_GPU_DEVICE_SETUP:
      return metal_device_setup(in_data, out_data, static_cast<PF_GPUDeviceSetupExtra*>(extra));
    case PF_Cmd_GPU_DEVICE_SETDOWN:
      return metal_device_setdown(in_data, out_data, static_cast<PF_GPUDeviceSetdownExtra*>(extra));
#endif
    // A command without a case counts as success and leaves out_data untouched.
    default:
      return PF_Err_NONE;
  }
}

}  // namespace

// Capturing by reference is sound because guard_entry_point runs the body before it returns. A
// thrown host code such as 516 becomes the return value instead of crossing into the host.
NB_EXPORT PF_Err EffectMain(PF_Cmd cmd, PF_InData* in_data, PF_OutData* out_data,
                            PF_ParamDef* params[], PF_LayerDef* /*output*/, void* extra) {
  return guard_entry_point(
      [&]() -> PF_Err { return dispatch_main_command(cmd, in_data, out_data, params, extra); });
}

PF_Err handle_about(PF_InData* /*in_data*/, PF_OutData* out_data) {
  char text[160];
  // The two lines after the version take 96 characters and " v1.0.1" with its line break takes 8,
  // so 159 usable characters leave 55 for the product name. Anything longer is cut off at the end,
  // not written past the buffer.
  std::snprintf(text, sizeof text,
                "%s v%d.%d.%d\rVolumetric clouds and ground fog, seen through your comp "
                "camera.\rApply it to a comp-sized solid.",
                ui_string(kStrProductName), kProductMajor, kProductMinor, kProductBugFix);
  // Copying through "%s" keeps a percent sign in the finished text from being read as a format,
  // and the size bounds the copy to return_msg.
  std::snprintf(out_data->return_msg, sizeof out_data->return_msg, "%s", text);
  return PF_Err_NONE;
}

PF_Err handle_global_setup(PF_InData* in_data, PF_OutData* out_data) {
  // Premiere Pro leaves before the version and flag words are set, so out_data stays as the host
  // passed it.
  if (in_data->appl_id == PF_ApplId_PREMIERE) {
    global_setup_premiere(in_data);
    return PF_Err_NONE;
  }
  out_data->my_version = kMainEffectVersion;
  out_data->out_flags = kMainEffectOutFlags;
  out_data->out_flags2 = kMainEffectOutFlags2;
  basic_suite.store(in_data->pica_basicP);
  // Registration reports no failure and never throws, so global set-up succeeds even when the
  // project API is unavailable; plugin_id then stays 0.
  register_aegp_plugin(in_data);
  return PF_Err_NONE;
}

void global_setup_premiere(PF_InData* in_data) {
  // Nothing is declared or registered here, but the basic suite is kept all the same: the
  // pre-render data's dispose callback frees its handle through it, and without it every frame
  // rendered under Premiere Pro would leak its job.
  basic_suite.store(in_data->pica_basicP);
  // Uses find, not get: a host without this suite gets null and set-up carries on, where get would
  // throw 516 and fail it. The handler releases the suite when the function ends.
  SuiteHandler suites(in_data->pica_basicP);
  if (const PF_CacheOnLoadSuite1* cache = suites.find<PF_CacheOnLoadSuite1>()) {
    cache->PF_SetNoCacheOnLoad(in_data->effect_ref, 0);
  }
}
