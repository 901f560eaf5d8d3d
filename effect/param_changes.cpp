// The main effect's reactions to parameter changes (user-changed-param) and its panel upkeep before
// the host redraws it (update-params-UI): presets, the preset's return to "Custom", the two script
// buttons, the enable rules and the Light Model visibility rule.
#include "effect/camera_host.h"
#include "effect/effect_handlers.h"
#include "effect/effect_ref.h"
#include "effect/param_access.h"
#include "effect/param_host.h"
#include "effect/presets.h"
#include "effect/script_request.h"
#include "host/aegp_scoped.h"
#include "host/plugin_state.h"

ScriptRequest script_request = {};

namespace {

// A Create Null or Create Camera press: the job is recorded for the idle hook. The request is
// built aside and only replaces the pending one once the instance is named, so a press that
// cannot be served leaves an earlier request as it was.
void record_script_request(const PF_InData* in_data, PF_ParamDef* params[], uint8_t kind) {
  ScriptRequest request = {};
  request.kind = kind;
  if (kind == kScriptCreateCloudNull) {
    // The null goes where the cloud's centre shows through the comp camera, when there is one.
    PFParamArray p(params);
    const Vec3d centre{p.value(P_POSITION_X), p.value(P_POSITION_Y), p.value(P_POSITION_Z)};
    NBParams frame;
    CompCamera camera;
    Vec3d spot;
    if (camera_frame_at_ui_time(in_data, p, p.value(P_TILT), p.value(P_ANGLE_OF_VIEW), centre, frame,
                                &camera) &&
        cloud_point_to_comp_space(frame, camera, centre, p.value(P_WORLD_SCALE), spot)) {
      request.use_spot = 1;
      request.spot_x = spot.x;
      request.spot_y = spot.y;
      request.spot_z = spot.z;
    }
  }
  EffectRef ref = {};
  if (!identify_effect_instance(in_data, ref, P_PRESET)) return;
  request.comp_item_id = ref.comp_item_id;
  request.layer_index = ref.layer_index;
  request.effect_index = ref.effect_index;
  request.pending = 1;
  script_request = request;
}

// Shows or hides the four light-model controls of the calling instance as Light Model asks.
// True when a flag changed. Throws when a stream suite is missing.
bool update_light_model_visibility(const PF_InData* in_data, bool light_model_on) {
  SuiteHandler suites(in_data->pica_basicP);
  const StreamSuites s = acquire_stream_suites(suites);
  ScopedEffectRef effect(s.effect);
  const A_Err err =
      s.pf_interface->AEGP_GetNewEffectForEffect(plugin_id.load(), in_data->effect_ref, effect.out());
  if (err != 0 || effect.get() == nullptr) return false;
  return apply_light_model_visibility(suites, effect.get(), light_model_on);
}

}  // namespace

PF_Err handle_user_changed_param(PF_InData* in_data, PF_OutData* out_data, PF_ParamDef* params[],
                                 PF_ParamIndex changed) {
  // The index comes from the host: only a row of the effect's own table that the host's array
  // holds is acted on. Anything else only gets the enable rules.
  const bool known = changed >= 1 && changed < P_NUM_PARAMS && in_data->num_params >= P_NUM_PARAMS;
  if (!known) {
    update_param_enables(in_data, params);
    return PF_Err_NONE;
  }
  PFParamArray p(params);
  switch (changed) {
    case P_NULL_OBJECT:
      record_script_request(in_data, params, kScriptCreateCloudNull);
      return PF_Err_NONE;
    case P_CAMERA_LAYER:
      record_script_request(in_data, params, kScriptCreateCamera);
      return PF_Err_NONE;
    case P_PRESET: {
      // "Custom", and any value that names no look, leaves the parameters as they are.
      const int preset = saturating_trunc(p.value(P_PRESET));
      if (preset >= kFirstPreset && preset <= kLastPreset) {
        choose_preset(in_data, p, preset);
        light_watch_reset = true;
        out_data->out_flags |= PF_OutFlag_REFRESH_UI;
      }
      break;
    }
    default:
      // A manual change of the look: the preset no longer describes it.
      if (is_look_param(changed) && p.value(P_PRESET) != 1.0) p.set_popup(P_PRESET, 1);
      break;
  }
  // The rules' host errors do not fail this command; a missing suite still throws out of it.
  update_param_enables(in_data, params);
  return PF_Err_NONE;
}

PF_Err handle_update_params_ui(PF_InData* in_data, PF_ParamDef* params[]) {
  const PF_Err result = update_param_enables(in_data, params);
  // Without the project API (no registration, or Premiere Pro) the streams cannot be reached, and
  // while a paste runs the executor applies the visibility rule itself once it is done.
  if (plugin_id.load() == 0 || in_data->appl_id == PF_ApplId_PREMIERE || paste_running ||
      in_data->num_params < P_NUM_PARAMS) {
    return result;
  }
  try {
    const bool light_model_on = PFParamArray(params).value(P_LIGHT_MODEL) != 0.0;
    // The host redraws the panel's hidden rows only when asked; the idle hook asks it.
    if (update_light_model_visibility(in_data, light_model_on)) refresh_pending = true;
  } catch (...) {
    // The visibility rule never fails the command; the Light Model watcher catches up later.
  }
  return result;
}
