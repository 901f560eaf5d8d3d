#include "effect/camera_model.h"

#include <algorithm>
#include <cmath>
#include <cstdint>

const double lens_focal_lengths[kLensCount] = {15, 20, 24, 28, 35, 50, 80, 135, 200};

namespace {

constexpr double kPi = 3.14159265358979323846;
constexpr double kDegToRad = kPi / 180.0;

// Comp width at which one comp pixel is World Scale metres.
constexpr double kReferenceCompWidth = 1920.0;
constexpr double kMinWorldScale = 1e-6;
constexpr double kMinRowLength = 1e-9;
constexpr double kMinZoom = 0.001;

double dot(const Vec3d& a, const Vec3d& b) { return a.x * b.x + a.y * b.y + a.z * b.z; }
Vec3d cross(const Vec3d& a, const Vec3d& b) {
  return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x};
}
Vec3d scaled(const Vec3d& a, double s) { return {a.x * s, a.y * s, a.z * s}; }
Vec3d added(const Vec3d& a, const Vec3d& b) { return {a.x + b.x, a.y + b.y, a.z + b.z}; }
double length(const Vec3d& a) { return std::sqrt(dot(a, a)); }

// First three components of row r of a row-major 4 x 4 matrix.
Vec3d matrix_row(const double* m, int r) { return {m[4 * r], m[4 * r + 1], m[4 * r + 2]}; }

// The view direction of yaw (about y, from +z toward +x) and pitch (toward +y), with the level right
// vector and the up vector forward x right.
struct ViewBasis {
  Vec3d forward, right, up;
};
ViewBasis view_basis(double yaw, double pitch) {
  const double cy = std::cos(yaw), sy = std::sin(yaw);
  const double cp = std::cos(pitch), sp = std::sin(pitch);
  return {{cp * sy, sp, cp * cy}, {cy, 0.0, -sy}, {-sp * sy, cp, -sp * cy}};
}

// Unit vector along the effect's own view (tilt, pan in radians).
Vec3d view_direction(double tilt, double pan) {
  return {std::cos(tilt) * std::sin(pan), std::sin(tilt), std::cos(tilt) * std::cos(pan)};
}

void store_frame(NBParams& out, double tan_half_x, double tan_half_y, const Vec3d& position,
                 const ViewBasis& basis) {
  out.tanHalfX = static_cast<float>(tan_half_x);
  out.tanHalfY = static_cast<float>(tan_half_y);
  out.camX = static_cast<float>(position.x);
  out.camY = static_cast<float>(position.y);
  out.camZ = static_cast<float>(position.z);
  out.fwdX = static_cast<float>(basis.forward.x);
  out.fwdY = static_cast<float>(basis.forward.y);
  out.fwdZ = static_cast<float>(basis.forward.z);
  out.rightX = static_cast<float>(basis.right.x);
  out.rightY = static_cast<float>(basis.right.y);
  out.rightZ = static_cast<float>(basis.right.z);
  out.upX = static_cast<float>(basis.up.x);
  out.upY = static_cast<float>(basis.up.y);
  out.upZ = static_cast<float>(basis.up.z);
}

void build_virtual_frame(NBParams& out, const CameraFrameInput& in) {
  const double tan_half_x = std::tan(in.angle_of_view * kDegToRad / 2.0);
  const double tan_half_y = tan_half_x * in.aspect;
  const ViewBasis basis = view_basis(in.pan * kDegToRad, in.tilt * kDegToRad);
  store_frame(out, tan_half_x, tan_half_y, {0.0, std::max(1.0, in.altitude), 0.0}, basis);
}

void build_comp_frame(NBParams& out, const CameraFrameInput& in) {
  const double W = in.plane_width;
  const double H = in.plane_height;
  const double tilt = in.tilt * kDegToRad;
  const double pan = in.pan * kDegToRad;
  const double* m = in.matrix;

  double s = std::max(in.world_scale, kMinWorldScale);
  if (in.plane_width > 0 && in.plane_width != 1920) s *= kReferenceCompWidth / W;

  // The camera's axes in the world frame (comp y points down, world y up). A matrix whose rotation
  // rows are degenerate gives no orientation of its own. NaN lengths count as degenerate.
  Vec3d x{m[0], -m[1], m[2]};
  Vec3d z{m[8], -m[9], m[10]};
  const double len0 = length(matrix_row(m, 0));
  const double len1 = length(matrix_row(m, 1));
  const double len2 = length(matrix_row(m, 2));
  if (!(len0 >= kMinRowLength) || !(len1 >= kMinRowLength) || !(len2 >= kMinRowLength)) {
    x = {1.0, 0.0, 0.0};
    z = {0.0, 0.0, 1.0};
  } else {
    x = scaled(x, 1.0 / len0);
    z = scaled(z, 1.0 / len2);
  }

  // Heading, pitch and roll of the comp camera; heading and pitch add to Pan and Tilt.
  const double yaw = std::atan2(z.x, z.z);
  const double pitch = std::asin(std::min(1.0, std::max(-1.0, z.y)));
  const Vec3d r0{std::cos(yaw), 0.0, -std::sin(yaw)};
  const Vec3d u0 = cross(z, r0);
  const double roll = std::atan2(dot(x, u0), dot(x, r0));

  const ViewBasis level = view_basis(yaw + pan, pitch + tilt);
  const double cr = std::cos(roll), sr = std::sin(roll);
  ViewBasis basis;
  basis.forward = level.forward;
  basis.right = added(scaled(level.right, cr), scaled(level.up, sr));
  basis.up = added(scaled(level.up, cr), scaled(level.right, -sr));

  // Zoom for the position (w), dolly distance (A) and zoom for the field of view (e).
  const double z50 = W * 50.0 / 36.0;
  const double ref = in.reference_zoom;
  double w, A = 0.0, e = z50;
  if (!(ref > kMinZoom)) {
    w = in.zoom;
  } else if (std::fabs(ref - z50) <= 1e-6 * z50) {
    w = ref;
  } else if (in.depth > kMinZoom) {
    w = ref;
    A = in.depth - std::max(std::min(in.dolly_limit, in.depth), ref * in.depth / z50);
  } else {
    w = ref;
    e = ref;
  }

  const double g = in.lens_camera ? (W / 2.0) / z50 : std::tan(in.angle_of_view * kDegToRad / 2.0);
  double tan_half_x = g * e / in.zoom;
  const double tan_half_y = tan_half_x * H / W;
  if (in.layer_width > 0 && in.layer_height > 0 &&
      static_cast<int64_t>(in.plane_height) * in.layer_width !=
          static_cast<int64_t>(in.plane_width) * in.layer_height) {
    // The layer's own aspect wins over the comp's.
    tan_half_x = tan_half_y * in.layer_width / in.layer_height;
  }

  // Position: the comp camera's offset from its default place, in metres, turned by Pan.
  const double tx = m[12], ty = m[13], tz = m[14];
  double height = (H / 2.0 - ty) * s + in.altitude;
  const double dx = (tx - W / 2.0) * s;
  const double dz = (w + tz) * s;
  double cam_x = dx * std::cos(pan) + dz * std::sin(pan);
  double cam_z = dz * std::cos(pan) - dx * std::sin(pan);

  if (in.has_dolly_offset) {
    const Vec3d& o = in.dolly_offset;
    // An all-zero offset means no dolly at all; NaN counts as non-zero.
    if (o.x != 0.0 || o.y != 0.0 || o.z != 0.0) {
      cam_x += o.x;
      height += o.y;
      cam_z += o.z;
    }
  } else if (A != 0.0) {
    const Vec3d d = scaled(view_direction(tilt, pan), A);
    cam_x += d.x;
    height += d.y;
    cam_z += d.z;
  }

  store_frame(out, tan_half_x, tan_half_y, {cam_x, std::max(-1e6, height), cam_z}, basis);
}

}  // namespace

void build_camera_frame(NBParams& out, const CameraFrameInput& in) {
  const bool usable = in.has_comp_camera && in.zoom > kMinZoom && in.plane_width >= 1 &&
                      in.plane_height >= 1;
  if (usable) {
    build_comp_frame(out, in);
  } else {
    build_virtual_frame(out, in);
  }
}

Vec3d dolly_offset(double reference_zoom, int plane_width, double depth, double limit, double tilt,
                   double pan) {
  const Vec3d none{0.0, 0.0, 0.0};
  if (!(reference_zoom > kMinZoom) || plane_width <= 0) return none;
  const double z50 = plane_width * 50.0 / 36.0;
  if (std::fabs(reference_zoom - z50) <= 1e-6 * z50 || !(depth > kMinZoom)) return none;
  const double c = depth - std::max(std::min(limit, depth), reference_zoom * depth / z50);
  if (c == 0.0) return none;
  return scaled(view_direction(tilt * kDegToRad, pan * kDegToRad), c);
}

double forward_distance(double x, double y, double z, double altitude, double tilt, double pan) {
  const Vec3d dir = view_direction(tilt * kDegToRad, pan * kDegToRad);
  return dot(dir, {x, y - altitude, z});
}

bool cloud_point_to_comp_space(const NBParams& frame, const CompCamera& camera, const Vec3d& point,
                               double world_scale, Vec3d& out) {
  const Vec3d d{point.x - frame.camX, point.y - frame.camY, point.z - frame.camZ};
  const Vec3d forward{frame.fwdX, frame.fwdY, frame.fwdZ};
  const Vec3d right{frame.rightX, frame.rightY, frame.rightZ};
  const Vec3d up{frame.upX, frame.upY, frame.upZ};
  const double a = dot(forward, d);
  const double thx = frame.tanHalfX, thy = frame.tanHalfY;
  if (!(a > 1.0) || !(thx > 1e-9) || !(thy > 1e-9) || !(camera.zoom > kMinZoom) ||
      !(camera.width > 0.0) || !(camera.height > 0.0)) {
    return false;
  }
  const double sx = dot(right, d) / (thx * a);
  const double sy = dot(up, d) / (thy * a);

  Vec3d rows[3];
  for (int r = 0; r < 3; ++r) {
    const Vec3d row = matrix_row(camera.matrix, r);
    const double len = length(row);
    if (!(len >= kMinRowLength)) return false;
    rows[r] = scaled(row, 1.0 / len);
  }

  double s = std::max(world_scale, kMinWorldScale);
  // The width truncated to whole pixels is 1920 exactly for widths in [1920, 1921).
  const bool reference_width = camera.width >= 1920.0 && camera.width < 1921.0;
  if (!reference_width) s *= kReferenceCompWidth / camera.width;

  const double gx = (camera.width / 2.0) * sx / camera.zoom;
  const double gy = (camera.height / 2.0) * (-sy) / camera.zoom;
  const double k = a / s;
  const Vec3d dir = added(added(scaled(rows[0], gx), scaled(rows[1], gy)), rows[2]);
  out = added(scaled(dir, k), matrix_row(camera.matrix, 3));
  return true;
}

ReferencePlane builtin_reference_plane() {
  return {forward_distance(0.0, 2600.0, 4700.0, 100.0, 28.0, 0.0), 1364.0, 28.0, 0.0};
}

bool is_own_camera_name_text(const uint16_t* name, size_t length) {
  static const char kOwn[] = "Nimbrelle Camera";
  const size_t base = sizeof kOwn - 1;
  if (length < base) return false;
  for (size_t i = 0; i < base; ++i) {
    if (name[i] != static_cast<uint16_t>(kOwn[i])) return false;
  }
  if (length == base) return true;
  // A space and at least one digit, digits only to the end.
  if (name[base] != u' ' || length == base + 1) return false;
  for (size_t i = base + 1; i < length; ++i) {
    if (name[i] < u'0' || name[i] > u'9') return false;
  }
  return true;
}
