// Paste resolution: the click-time half of Paste and Link. The clipboard is reduced to the clicked
// row's groups, and what Sky Match measured on its plate (a horizon point, an angle of view, a sun
// point) is turned into this instance's Tilt, Angle of View, Position, Sun Direction and Sun
// Elevation with the camera model as it stands now. Nothing here touches the project: the idle
// hook's executor writes the request later.
#include "exchange/paste_request.h"

#include <algorithm>
#include <cmath>
#include <cstddef>

#include "effect/camera_host.h"
#include "effect/param_access.h"
#include "host/plugin_state.h"

namespace {

constexpr double kPi = 3.14159265358979323846;
constexpr double kDegrees = 180.0 / kPi;

constexpr int kBisectionSteps = 60;
// A ray through a point of the frame shorter than this has no direction to give.
constexpr double kMinRayLength = 1e-9;
// The pasted Angle of View keeps to the parameter's range.
constexpr double kMinAngleOfView = 5.0;
constexpr double kMaxAngleOfView = 150.0;
// The sun is never pasted further below the horizon than the parameter allows.
constexpr double kMinSunElevation = -15.0;
constexpr double kMaxSunElevation = 90.0;
// A cloud is kept at least this many times its vertical radius above the camera.
constexpr double kClearance = 1.05;
// A height at or below this counts as level with the camera: the cloud is lifted straight up.
constexpr double kLevelHeight = 0.001;
constexpr double kFormationGroundFog = 2.0;

// The request's fields keep the order in which the system describes them.
static_assert(offsetof(PasteRequest, pending) < offsetof(PasteRequest, link) &&
                  offsetof(PasteRequest, link) < offsetof(PasteRequest, row) &&
                  offsetof(PasteRequest, row) < offsetof(PasteRequest, target) &&
                  offsetof(PasteRequest, target) < offsetof(PasteRequest, slots),
              "paste request field order");

Vec3d operator+(const Vec3d& a, const Vec3d& b) { return {a.x + b.x, a.y + b.y, a.z + b.z}; }
Vec3d operator-(const Vec3d& a, const Vec3d& b) { return {a.x - b.x, a.y - b.y, a.z - b.z}; }
Vec3d operator*(double k, const Vec3d& a) { return {k * a.x, k * a.y, k * a.z}; }
double dot(const Vec3d& a, const Vec3d& b) { return a.x * b.x + a.y * b.y + a.z * b.z; }
double length(const Vec3d& a) { return std::sqrt(dot(a, a)); }

// The camera fields of a frame, widened back to double.
struct Frame {
  double tan_half_x, tan_half_y;
  Vec3d origin, forward, right, up;
};

Frame frame_at_ui_time(const PF_InData* in_data, const ParamAccess& params, double tilt,
                       double angle_of_view, const Vec3d& point) {
  NBParams p;
  camera_frame_at_ui_time(in_data, params, tilt, angle_of_view, point, p, nullptr);
  return Frame{p.tanHalfX,
               p.tanHalfY,
               {p.camX, p.camY, p.camZ},
               {p.fwdX, p.fwdY, p.fwdZ},
               {p.rightX, p.rightY, p.rightZ},
               {p.upX, p.upY, p.upZ}};
}

// The ray from the camera through a point given as fractions of the comp's width and height, y
// downwards (0.5, 0.5 is the frame centre). Not normalised.
Vec3d ray_through(const Frame& f, double x, double y) {
  return f.forward + ((2.0 * x - 1.0) * f.tan_half_x) * f.right +
         ((1.0 - 2.0 * y) * f.tan_half_y) * f.up;
}

// The vertical component of the unit ray through the horizon point for a camera at a given tilt,
// everything else as the caller holds it. solve_tilt_for_horizon bisects it for its zero.
class RayElevationAtTilt {
 public:
  RayElevationAtTilt(const PF_InData* in_data, const ParamAccess& params, const Vec3d& position,
                     double angle_of_view, double horizon_x, double horizon_y)
      : in_data_(in_data),
        params_(params),
        position_(position),
        angle_of_view_(angle_of_view),
        horizon_x_(horizon_x),
        horizon_y_(horizon_y) {}

  double operator()(double tilt) const {
    const Frame f = frame_at_ui_time(in_data_, params_, tilt, angle_of_view_, position_);
    const Vec3d ray = ray_through(f, horizon_x_, horizon_y_);
    return ray.y / length(ray);
  }

 private:
  const PF_InData* in_data_;
  const ParamAccess& params_;
  Vec3d position_;
  double angle_of_view_;
  double horizon_x_, horizon_y_;
};

Vec3d current_position(const ParamAccess& params) {
  return Vec3d{params.value(P_POSITION_X), params.value(P_POSITION_Y), params.value(P_POSITION_Z)};
}

// Where entry `param` of a slot's group sits, or -1 when the group has no such parameter.
int entry_of(int slot, int32_t param) {
  const CopyGroup& g = copy_groups[slot];
  for (int32_t i = 0; i < g.count && i < kClipboardEntries; ++i) {
    if (g.params[i].param == param) return static_cast<int>(i);
  }
  return -1;
}

bool same_instance(const ClipboardOwner& a, const ClipboardOwner& b) {
  return a.comp_item_id == b.comp_item_id && a.layer_id == b.layer_id &&
         a.effect_index == b.effect_index;
}

// A Camera paste from Sky Match brings that Sky Match's sun along: a slot the row leaves out is taken
// into the snapshot when, in the clipboard, it is a sun that the same Sky Match instance copied as
// one of the pasted horizons, with every entry but Sun Direction and Sun Elevation marked empty.
void bring_suns_of_horizons(PasteRequest& request) {
  for (const ClipboardSlot& h : request.slots) {
    if (!h.valid || !h.has_horizon) continue;
    for (int j = 0; j < kClipboardSlots; ++j) {
      if (request.slots[j].valid) continue;
      const ClipboardSlot& source = clipboard[j];
      if (!source.valid || !source.has_sun || !source.from_sky_match) continue;
      if (!same_instance(source.owner, h.owner)) continue;
      ClipboardSlot sun = source;
      const CopyGroup& g = copy_groups[j];
      for (int i = 0; i < kClipboardEntries; ++i) {
        const bool sun_entry = i < g.count && (g.params[i].param == P_SUN_DIRECTION ||
                                               g.params[i].param == P_SUN_ELEVATION);
        if (!sun_entry) sun.entries[i].type = kEntryEmpty;
      }
      request.slots[j] = sun;
    }
  }
}

// Direction (0 <= d < 360, from +z toward +x) and elevation (limited to the parameter's range) of the
// ray through the sun point. False when the ray gives no direction: too short, or not finite.
bool sun_angles(const Frame& f, double sun_x, double sun_y, double& direction, double& elevation) {
  const Vec3d ray = ray_through(f, sun_x, sun_y);
  const double m = length(ray);
  if (!(m > kMinRayLength) || !std::isfinite(m)) return false;
  direction = std::atan2(ray.x, ray.z) * kDegrees;
  if (direction < 0.0) direction += 360.0;
  elevation = std::asin(ray.y / m) * kDegrees;
  elevation = std::min(std::max(elevation, kMinSunElevation), kMaxSunElevation);
  return true;
}

HorizonSolution solve(const PF_InData* in_data, const ParamAccess& params, double horizon_x,
                      double horizon_y, double view) {
  const Vec3d p = current_position(params);
  const double current_tilt = params.value(P_TILT);
  // An active user camera sets the vertical view by itself while the tilt rule is on: nothing to
  // solve, and the cloud stays where it is.
  if (tilt_rule_applies(in_data, params.value(P_TILT_RULE))) {
    return HorizonSolution{current_tilt, p.x, p.y, p.z};
  }

  const RayElevationAtTilt e(in_data, params, p, view, horizon_x, horizon_y);
  double t;
  if (e(-90.0) >= 0.0) {
    t = -90.0;
  } else if (e(90.0) <= 0.0) {
    t = 90.0;
  } else {
    double lo = -90.0, hi = 90.0;
    for (int i = 0; i < kBisectionSteps; ++i) {
      const double mid = (lo + hi) / 2.0;
      if (e(mid) < 0.0) {
        lo = mid;
      } else {
        hi = mid;
      }
    }
    t = (lo + hi) / 2.0;
  }
  // Tilt is shown and stored to hundredths of a degree.
  t = std::floor(t * 100.0 + 0.5) / 100.0;

  // The cloud keeps its place relative to the camera: its offset in the old camera's axes becomes
  // the same offset in the new camera's.
  const Frame a = frame_at_ui_time(in_data, params, current_tilt, params.value(P_ANGLE_OF_VIEW), p);
  const Frame b = frame_at_ui_time(in_data, params, t, view, p);
  const Vec3d d = p - a.origin;
  Vec3d q = b.origin + dot(d, a.right) * b.right + dot(d, a.up) * b.up + dot(d, a.forward) * b.forward;

  // A cloud too low for the new view (its base at or below the camera) is brought up until it
  // clears the camera by 5% of its vertical radius: along the line of sight when it is above the
  // camera, so it stays where it is seen, else straight up. Ground fog lies on the ground: never.
  if (params.value(P_FORMATION) != kFormationGroundFog) {
    const double r = params.value(P_RADIUS_Y);
    const double h = q.y - b.origin.y;
    if (h - r < 0.05 * r) {
      if (h > kLevelHeight) {
        q = b.origin + (kClearance * r / h) * (q - b.origin);
      } else {
        q.y = b.origin.y + kClearance * r;
      }
    }
  }
  return HorizonSolution{t, std::floor(q.x + 0.5), std::floor(q.y + 0.5), std::floor(q.z + 0.5)};
}

// The click, on a request of its own; the caller keeps it only when it is whole.
bool build_request(const PF_InData* in_data, PF_ParamDef* params[], int32_t row, bool link,
                   PasteRequest& request) {
  if (plugin_id.load() == 0) return false;
  EffectRef target{0, 0, 0, 0};
  if (!identify_effect_instance(in_data, target, P_PRESET)) return false;

  request.pending = 0;
  request.link = link ? 1 : 0;
  request.row = row;
  request.target = target;
  for (int s = 0; s < kClipboardSlots; ++s) {
    request.slots[s] = clipboard[s];
    const bool in_row = row == P_ALL_SETTINGS || copy_groups[s].row == row;
    if (!in_row) request.slots[s].valid = 0;
  }
  bring_suns_of_horizons(request);

  const PFParamArray access(params);
  double tilt = access.value(P_TILT);
  double view = access.value(P_ANGLE_OF_VIEW);
  Vec3d p = current_position(access);

  for (int s = 0; s < kClipboardSlots; ++s) {
    ClipboardSlot& slot = request.slots[s];
    if (!slot.valid || !slot.has_horizon) continue;
    // An angle of view of 0 means Sky Match did not find one: the target keeps its own.
    if (slot.angle_of_view > 0.0) {
      view = std::min(std::max(slot.angle_of_view, kMinAngleOfView), kMaxAngleOfView);
    }
    const HorizonSolution h = solve(in_data, access, slot.horizon_x, slot.horizon_y, view);
    tilt = h.tilt;
    p = Vec3d{h.position_x, h.position_y, h.position_z};
    const int view_entry = entry_of(s, P_ANGLE_OF_VIEW);
    if (view_entry >= 0 && slot.entries[view_entry].type != kEntryEmpty) {
      slot.entries[view_entry].value[0] = view;
    }
    const int tilt_entry = entry_of(s, P_TILT);
    if (tilt_entry >= 0) slot.entries[tilt_entry].value[0] = tilt;
    slot.has_position = 1;
    slot.position_x = p.x;
    slot.position_y = p.y;
    slot.position_z = p.z;
  }

  for (int s = 0; s < kClipboardSlots; ++s) {
    ClipboardSlot& slot = request.slots[s];
    if (!slot.valid || !slot.has_sun) continue;
    const Frame f = frame_at_ui_time(in_data, access, tilt, view, p);
    double direction = 0.0, elevation = 0.0;
    if (!sun_angles(f, slot.sun_x, slot.sun_y, direction, elevation)) {
      // A sun with no direction is left out; the rest of the paste stands.
      slot.valid = 0;
      continue;
    }
    const int direction_entry = entry_of(s, P_SUN_DIRECTION);
    if (direction_entry >= 0) {
      slot.entries[direction_entry] = ClipboardEntry{kEntryAngle, {direction, 0.0, 0.0, 0.0}};
    }
    const int elevation_entry = entry_of(s, P_SUN_ELEVATION);
    if (elevation_entry >= 0) {
      slot.entries[elevation_entry] = ClipboardEntry{kEntryFloatSlider, {elevation, 0.0, 0.0, 0.0}};
    }
  }

  request.pending = 1;
  return true;
}

}  // namespace

PasteRequest paste_request = {};

void paste_group_settings(const PF_InData* in_data, PF_ParamDef* params[], int32_t row, bool link) {
  try {
    PasteRequest request = {};
    if (build_request(in_data, params, row, link, request)) paste_request = request;
  } catch (...) {
    // A host call that threw while the click was resolved: the click does nothing, and a request
    // still pending from an earlier click stands.
  }
}

HorizonSolution solve_tilt_for_horizon(const PF_InData* in_data, PF_ParamDef* params[],
                                       double horizon_x, double horizon_y, double angle_of_view) {
  const PFParamArray access(params);
  return solve(in_data, access, horizon_x, horizon_y, angle_of_view);
}
