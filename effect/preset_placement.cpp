// The host-facing half of the presets: where the chosen look's cloud lands for the camera the comp
// has now, and the reference plane written after it.
#include "effect/camera_host.h"
#include "effect/presets.h"

namespace {

PlacementCamera placement_camera(const PF_InData* in_data, const ParamAccess& params) {
  PlacementCamera cam;
  try {
    SuiteHandler suites(in_data->pica_basicP);
    const auto* pfi = suites.get<AEGP_PFInterfaceSuite1>();
    A_Time now;
    if (!comp_time_now(pfi, in_data, now)) return cam;
    // A failed read may leave part of a camera in cam.camera; has_camera is still false then, so
    // preset_cloud_position ignores it.
    if (!read_comp_camera(pfi, in_data, now, cam.camera)) return cam;
    cam.has_camera = true;
    // Adding 0.5 before truncation rounds the popup value to its nearest item.
    cam.reference_zoom =
        reference_zoom(suites, in_data, saturating_trunc(params.value(P_CAMERA_LINK) + 0.5));
    if (params.value(P_LENS_MODEL) != 0.0) cam.lens_camera = any_camera_active(suites, in_data, now);
    cam.tilt_rule_applies = tilt_rule_applies(in_data, params.value(P_TILT_RULE));
  } catch (...) {
    // An exception can come after has_camera was set, so the whole record goes back to its
    // defaults rather than mixing half-read facts.
    cam = PlacementCamera();
  }
  return cam;
}

}  // namespace

void place_cloud_after_preset(const PF_InData* in_data, ParamAccess& params,
                              const PresetRecord& record) {
  // World Scale, Pan, Camera Link and Lens Model are not written by apply_preset, so the user's
  // own settings steer the placement.
  const PlacementCamera cam = placement_camera(in_data, params);
  const Vec3d p =
      preset_cloud_position(record, cam, params.value(P_WORLD_SCALE), params.value(P_PAN));
  params.set_float(P_POSITION_X, p.x);
  params.set_float(P_POSITION_Y, p.y);
  params.set_float(P_POSITION_Z, p.z);
}

bool choose_preset(const PF_InData* in_data, ParamAccess& params, int preset) {
  const PresetRecord* record = preset_record(preset);
  if (record == nullptr) return false;
  apply_preset(params, preset);
  place_cloud_after_preset(in_data, params, *record);
  // Asked after apply_preset, which has just set Tilt Rule to 1.
  const bool tilt_rule = tilt_rule_applies(in_data, params.value(P_TILT_RULE));
  write_reference_plane(params, reference_plane_values(params, tilt_rule));
  return true;
}
