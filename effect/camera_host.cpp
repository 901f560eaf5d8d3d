/*
 * Gathers effect parameters and host readings into a CameraFrameInput, which build_camera_frame
 * turns into the camera fields of NBParams. The main path is camera_frame_at_ui_time: it settles
 * whether Tilt counts, reads the comp camera at the current comp time, derives a reference zoom
 * and from that chooses a depth and a dolly. The questions about the active camera share one scan
 * of the comp's layers, and a name test then separates the effect's cameras from the user's. No
 * answer is cached between calls. comp_time_now and read_comp_camera leave their output untouched
 * on failure, so their result must be tested before the output is read.
 */
#include "effect/camera_host.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include "host/aegp_scoped.h"
#include "host/plugin_state.h"

namespace {

// Same limit as in the camera model, so a camera accepted here is not turned down later by
// build_camera_frame.
constexpr double kMinZoom = 0.001;
constexpr double kStaticTolerance = 0.01;  // comp pixels

// Unlocks a locked memory handle on every path. An unlock the host refuses, or that throws, is not
// retried: the destructor may run while an exception unwinds, and nothing may escape it.
class MemLock {
 public:
  MemLock(const AEGP_MemorySuite1* memory, AEGP_MemHandle handle) : memory_(memory), handle_(handle) {}
  ~MemLock() {
    // Only a lock that succeeded is undone; construction alone locks nothing.
    if (!locked_) return;
    try {
      memory_->AEGP_UnlockMemHandle(handle_);
    } catch (...) {
    }
  }
  MemLock(const MemLock&) = delete;
  MemLock& operator=(const MemLock&) = delete;
  void* lock() {
    void* p = nullptr;
    if (memory_->AEGP_LockMemHandle(handle_, &p) != 0 || p == nullptr) return nullptr;
    locked_ = true;
    return p;
  }

 private:
  const AEGP_MemorySuite1* memory_;
  AEGP_MemHandle handle_;
  bool locked_ = false;
};

// The topmost camera layer that is video-active at a comp time, or null. Throws 516 for a missing
// suite.
AEGP_LayerH first_active_camera(SuiteHandler& suites, const PF_InData* in_data,
                                const A_Time& comp_time) {
  const auto* pfi = suites.get<AEGP_PFInterfaceSuite1>();
  const auto* layers = suites.get<AEGP_LayerSuite15>();
  AEGP_LayerH effect_layer = nullptr;
  if (pfi->AEGP_GetEffectLayer(in_data->effect_ref, &effect_layer) != 0 || effect_layer == nullptr) {
    return nullptr;
  }
  AEGP_CompH comp = nullptr;
  if (layers->AEGP_GetLayerParentComp(effect_layer, &comp) != 0 || comp == nullptr) return nullptr;
  A_long count = 0;
  if (layers->AEGP_GetCompNumLayers(comp, &count) != 0) return nullptr;
  // Index 0 is the top layer, so the first match is the topmost camera. A layer that cannot be
  // read is skipped rather than ending the search, and a camera below it can still be found.
  for (A_long i = 0; i < count; ++i) {
    AEGP_LayerH layer = nullptr;
    if (layer_by_index(suites, comp, i, &layer) != 0 || layer == nullptr) continue;
    AEGP_ObjectType type = AEGP_ObjectType_NONE;
    if (layers->AEGP_GetLayerObjectType(layer, &type) != 0 || type != AEGP_ObjectType_CAMERA) {
      continue;
    }
    A_Boolean active = 0;
    // The time mode has to match comp_time, which is in comp time and not in the layer's own time.
    if (layers->AEGP_IsVideoActive(layer, AEGP_LTimeMode_CompTime, &comp_time, &active) != 0 ||
        !active) {
      continue;
    }
    return layer;
  }
  return nullptr;
}

}  // namespace

bool read_comp_camera(const AEGP_PFInterfaceSuite1* pfi, const PF_InData* in_data,
                      const A_Time& comp_time, CompCamera& camera) {
  A_Matrix4 m{};
  A_FpLong zoom = 0.0;
  A_short w = 0, h = 0;
  if (pfi->AEGP_GetEffectCameraMatrix(in_data->effect_ref, &comp_time, &m, &zoom, &w, &h) != 0) {
    return false;
  }
  // Written as a negated comparison so that a NaN zoom is rejected too.
  if (!(zoom > kMinZoom) || w < 1 || h < 1) return false;
  // Flattened row by row: row 3, the position, lands in elements 12 to 14, where reference_zoom
  // reads it.
  for (int r = 0; r < 4; ++r)
    for (int c = 0; c < 4; ++c) camera.matrix[4 * r + c] = m.mat[r][c];
  camera.zoom = zoom;
  camera.width = w;
  camera.height = h;
  return true;
}

bool comp_time_now(const AEGP_PFInterfaceSuite1* pf_interface, const PF_InData* in_data,
                   A_Time& comp_time) {
  A_Time t{0, 1};
  if (pf_interface->AEGP_ConvertEffectToCompTime(in_data->effect_ref, in_data->current_time,
                                                 in_data->time_scale, &t) != 0) {
    return false;
  }
  // Only the value is clamped; the scale stays as the host gave it, so the time remains a valid
  // fraction.
  if (t.value < 0) t.value = 0;
  comp_time = t;
  return true;
}

A_Err layer_by_index(SuiteHandler& suites, AEGP_CompH comp, A_long index, AEGP_LayerH* layer) {
  *layer = nullptr;
  const auto* layers = suites.get<AEGP_LayerSuite15>();
  A_long count = 0;
  // The count is read again on each call, so the index is checked against the comp as it is now,
  // at the price of one more host call per layer in a scan.
  if (layers->AEGP_GetCompNumLayers(comp, &count) != 0) return 1;
  if (index < 0 || index >= count) return 1;
  return layers->AEGP_GetCompLayerByIndex(comp, index, layer);
}

bool is_own_camera_name(SuiteHandler& suites, AEGP_LayerH layer) {
  const auto* layers = suites.get<AEGP_LayerSuite15>();
  const auto* memory = suites.get<AEGP_MemorySuite1>();
  ScopedMemHandle name(memory);
  ScopedMemHandle source_name(memory);
  if (layers->AEGP_GetLayerName(plugin_id.load(), layer, name.out(), source_name.out()) != 0) {
    return false;
  }
  if (name.get() == nullptr) return false;
  AEGP_MemSize size = 0;
  if (memory->AEGP_GetMemHandleSize(name.get(), &size) != 0) return false;
  // Declared after the name handle, so it is destroyed first: the memory is unlocked before the
  // handle's owner is destroyed.
  MemLock lock(memory, name.get());
  const void* bytes = lock.lock();
  if (bytes == nullptr) return false;
  // The name ends at its terminator, and never beyond the handle.
  const size_t units = static_cast<size_t>(size / sizeof(uint16_t));
  std::vector<uint16_t> text;
  for (size_t i = 0; i < units; ++i) {
    uint16_t c;
    // Copying each unit avoids assuming that the locked memory is aligned for uint16_t.
    std::memcpy(&c, static_cast<const char*>(bytes) + i * sizeof c, sizeof c);
    if (c == 0) break;
    text.push_back(c);
  }
  return is_own_camera_name_text(text.data(), text.size());
}

AEGP_LayerIDVal find_active_camera_layer(SuiteHandler& suites, const PF_InData* in_data,
                                         const A_Time& comp_time, bool* own) {
  if (own != nullptr) *own = false;
  try {
    AEGP_LayerH camera = first_active_camera(suites, in_data, comp_time);
    if (camera == nullptr) return 0;
    // The name is judged before the ID is read, and the two results are independent: if reading
    // the ID fails, 0 is returned while own can still be true.
    const bool is_own = is_own_camera_name(suites, camera);
    AEGP_LayerIDVal id = 0;
    if (suites.get<AEGP_LayerSuite15>()->AEGP_GetLayerID(camera, &id) != 0) id = 0;
    if (own != nullptr) *own = is_own;
    return id;
  } catch (...) {
    if (own != nullptr) *own = false;
    return 0;
  }
}

bool any_camera_active(SuiteHandler& suites, const PF_InData* in_data, const A_Time& comp_time) {
  try {
    // The effect's own cameras count here as well, unlike in user_camera_active.
    return first_active_camera(suites, in_data, comp_time) != nullptr;
  } catch (...) {
    return false;
  }
}

bool user_camera_active(SuiteHandler& suites, const PF_InData* in_data, double tilt_rule,
                        const A_Time& comp_time) {
  // The negated test also turns the rule off for a NaN. It comes first, so no host call is made
  // while the rule is off.
  if (!(tilt_rule >= 0.5)) return false;
  try {
    bool own = false;
    const AEGP_LayerIDVal id = find_active_camera_layer(suites, in_data, comp_time, &own);
    // An ID of 0 stands for no camera as well as for a failure, so in doubt the effect's Tilt
    // stays in force.
    return id != 0 && !own;
  } catch (...) {
    return false;
  }
}

bool tilt_rule_applies(const PF_InData* in_data, double tilt_rule) {
  if (!(tilt_rule >= 0.5)) return false;
  try {
    SuiteHandler suites(in_data->pica_basicP);
    A_Time t;
    if (!comp_time_now(suites.get<AEGP_PFInterfaceSuite1>(), in_data, t)) return false;
    return user_camera_active(suites, in_data, tilt_rule, t);
  } catch (...) {
    return false;
  }
}

double reference_zoom(SuiteHandler& suites, const PF_InData* in_data, A_long camera_link) {
  // Uses find and a null test where other functions use get, so a missing suite gives -1 here
  // instead of an exception.
  const auto* pfi = suites.find<AEGP_PFInterfaceSuite1>();
  if (pfi == nullptr || in_data->time_scale == 0) return -1.0;

  // The camera at the start, the middle and the last frame of the effect's time. Computed in 64
  // bits: a hostile time step cannot overflow the difference, and the result is kept in range.
  const int64_t total = std::max<int64_t>(0, in_data->total_time);
  // The last frame starts one step before the end: a total of 1000 with a step of 100 samples
  // times 0, 500 and 900. If the step is as long as the total, the last sample falls back to 0.
  int64_t last = total - static_cast<int64_t>(in_data->time_step);
  if (last <= 0) last = 0;
  if (last > INT32_MAX) last = INT32_MAX;
  const A_long times[3] = {0, static_cast<A_long>(total / 2), static_cast<A_long>(last)};
  double position[3][3];
  double zoom0 = 0.0, w0 = 0.0, h0 = 0.0;
  for (int k = 0; k < 3; ++k) {
    A_Time t{0, 1};
    // Converted directly rather than through comp_time_now, so a negative comp time is kept and
    // not moved to 0.
    if (pfi->AEGP_ConvertEffectToCompTime(in_data->effect_ref, times[k], in_data->time_scale, &t) != 0) {
      return -1.0;
    }
    CompCamera cam;
    // One unusable sample out of the three discards the whole answer, even when the camera at time
    // 0 was good.
    if (!read_comp_camera(pfi, in_data, t, cam)) return -1.0;
    position[k][0] = cam.matrix[12];
    position[k][1] = cam.matrix[13];
    position[k][2] = cam.matrix[14];
    // Zoom and plane size come from the first sample alone; the later samples serve to detect
    // movement.
    if (k == 0) {
      zoom0 = cam.zoom;
      w0 = cam.width;
      h0 = cam.height;
    }
  }

  // The effect's own camera (made by Create Camera, or named by Camera Link) frames at 50 mm.
  try {
    A_Time now;
    if (comp_time_now(pfi, in_data, now)) {
      bool own = false;
      const AEGP_LayerIDVal active = find_active_camera_layer(suites, in_data, now, &own);
      // The link must be above 0 because active is 0 when no camera was found; an unset link would
      // otherwise match that.
      if ((camera_link > 0 && static_cast<AEGP_LayerIDVal>(camera_link) == active) || own) {
        // The 50 mm zoom on 36 mm film: a comp 1920 wide gives 2666.67. The camera model computes
        // the same value and then applies no dolly.
        return w0 * 50.0 / 36.0;
      }
    }
  } catch (...) {
  }

  // An untouched camera made with a standard lens: still, centred, at its lens's distance.
  bool still = true;
  // A NaN coordinate fails the comparison, so such a camera does not count as still.
  for (int k = 1; k < 3; ++k)
    for (int c = 0; c < 3; ++c) still = still && std::fabs(position[k][c] - position[0][c]) <= 1e-6;
  // Comp z grows into the screen, so a camera in front of the comp plane has a negative z.
  if (still && std::fabs(position[0][0] - w0 / 2.0) <= kStaticTolerance &&
      std::fabs(position[0][1] - h0 / 2.0) <= kStaticTolerance && position[0][2] < 0.0) {
    const double distance = -position[0][2];
    for (double f : lens_focal_lengths) {
      // In a comp 1920 wide the 35 mm lens belongs to a distance of 1866.67, so a centred camera
      // at z = -1866.67 yields 1866.67. The measured distance is returned, whatever the camera's
      // zoom is.
      if (std::fabs(distance - w0 * f / 36.0) <= kStaticTolerance) return distance;
    }
  }
  return zoom0;
}

bool camera_frame_at_ui_time(const PF_InData* in_data, const ParamAccess& params, double tilt,
                             double angle_of_view, const Vec3d& point, NBParams& out,
                             CompCamera* camera) {
  // Must come before Tilt is used, since both the depth below and the frame itself depend on it.
  if (tilt_rule_applies(in_data, params.value(P_TILT_RULE))) tilt = 0.0;

  SuiteHandler suites(in_data->pica_basicP);
  CompCamera cam{};
  bool has_camera = false;
  bool lens_camera = false;
  try {
    const auto* pfi = suites.get<AEGP_PFInterfaceSuite1>();
    A_Time now;
    if (comp_time_now(pfi, in_data, now) && read_comp_camera(pfi, in_data, now, cam)) {
      has_camera = true;
      if (params.value(P_LENS_MODEL) != 0.0) lens_camera = any_camera_active(suites, in_data, now);
    }
  } catch (...) {
    has_camera = false;
    lens_camera = false;
  }
  if (!has_camera) cam = CompCamera{};

  const double ref_zoom =
      reference_zoom(suites, in_data, saturating_trunc(params.value(P_CAMERA_LINK) + 0.5));

  // Pixel aspect of the layer, kept to a sane range.
  double pixel_aspect = 1.0;
  const PF_RationalScale& par = in_data->pixel_aspect_ratio;
  if (par.den != 0 && par.num > 0) pixel_aspect = double(par.num) / double(par.den);
  if (!(pixel_aspect >= 0.05 && pixel_aspect <= 20.0)) pixel_aspect = 1.0;
  // Height over width as displayed: 1920 x 1080 gives 0.5625 with square pixels and 0.28125 with a
  // pixel aspect of 2. It shapes the view only when there is no comp camera; the lower bound of 1
  // keeps a zero width out of the division.
  const double aspect = in_data->height / (std::max<double>(1.0, in_data->width) * pixel_aspect);

  // Has to precede build_camera_frame, which writes the camera fields alone and would otherwise be
  // wiped.
  std::memset(&out, 0, sizeof out);

  CameraFrameInput in;
  const double pan = params.value(P_PAN);
  const double altitude = params.value(P_ALTITUDE);
  // Starting values, measured to the given point along the current view. They remain in force when
  // no reference plane applies, and the model then dollies along that view.
  in.depth = forward_distance(point.x, point.y, point.z, altitude, tilt, pan);
  in.dolly_limit = 1.5 * std::max(std::max(params.value(P_RADIUS_X), params.value(P_RADIUS_Y)),
                                  params.value(P_RADIUS_Z));
  const double plane_size = params.value(P_PLANE_SIZE);
  // The sign of Plane Size selects the source: negative takes the built-in plane, positive the
  // plane parameters, and 0 keeps the dolly along the current view.
  if (has_camera && ref_zoom > kMinZoom && plane_size != 0.0) {
    const ReferencePlane plane =
        plane_size < 0.0 ? builtin_reference_plane()
                         : ReferencePlane{params.value(P_PLANE_DEPTH), plane_size,
                                          params.value(P_PLANE_TILT), params.value(P_PLANE_PAN)};
    // Still needed although the offset is computed here: the model also uses the depth to choose
    // between the 50 mm zoom and the reference zoom for the field of view. Both must see the same
    // depth.
    in.depth = plane.depth;
    in.dolly_limit = 1.5 * plane.size;
    in.has_dolly_offset = true;
    // With width 1920, a reference zoom of 1333.33 is half the 50 mm zoom. For a depth of 4000 and
    // a size of 1000 the remaining distance is the larger of 1500 and 2000, so the camera moves
    // 2000 m forward along the plane's view.
    in.dolly_offset = dolly_offset(ref_zoom, static_cast<int>(cam.width), in.depth, in.dolly_limit,
                                   plane.tilt, plane.pan);
  }
  // When this is off the sizes stay 0, which the model takes as a sign to keep the comp's aspect.
  if (params.value(P_LAYER_FIT) >= 0.5) {
    in.layer_width = in_data->width;
    in.layer_height = in_data->height;
  }

  in.has_comp_camera = has_camera;
  std::copy(cam.matrix, cam.matrix + 16, in.matrix);
  in.zoom = cam.zoom;
  in.plane_width = static_cast<int>(cam.width);
  in.plane_height = static_cast<int>(cam.height);
  in.world_scale = params.value(P_WORLD_SCALE);
  in.angle_of_view = angle_of_view;
  in.tilt = tilt;
  in.pan = pan;
  in.altitude = altitude;
  in.aspect = aspect;
  in.reference_zoom = ref_zoom;
  in.lens_camera = lens_camera;
  build_camera_frame(out, in);

  if (camera != nullptr) *camera = cam;
  return has_camera;
}
