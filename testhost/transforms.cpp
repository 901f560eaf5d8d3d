// Layer world transforms: the matrices behind layer-to-world, the comp camera, toWorld and
// fromWorld. See transforms.h for the host's conventions these follow.
#include "testhost/transforms.h"

#include <cmath>

namespace nbth {

namespace {

constexpr double kPi = 3.14159265358979323846;

// A point of interest closer to the camera than this (comp pixels) gives no viewing direction, and a
// unit view direction whose horizontal part is shorter than this counts as vertical.
constexpr double kDegenerate = 1e-12;

A_Matrix4 zero_matrix() {
  A_Matrix4 m;
  for (auto& row : m.mat) {
    for (double& v : row) v = 0.0;
  }
  return m;
}

// An affine matrix from three axis rows and a translation row.
A_Matrix4 from_rows(const double x[3], const double y[3], const double z[3], const double t[3]) {
  A_Matrix4 m = zero_matrix();
  for (int c = 0; c < 3; ++c) {
    m.mat[0][c] = x[c];
    m.mat[1][c] = y[c];
    m.mat[2][c] = z[c];
    m.mat[3][c] = t[c];
  }
  m.mat[3][3] = 1.0;
  return m;
}

A_Matrix4 translation(double x, double y, double z) {
  A_Matrix4 m = identity_matrix();
  m.mat[3][0] = x;
  m.mat[3][1] = y;
  m.mat[3][2] = z;
  return m;
}

A_Matrix4 scaling(double x, double y, double z) {
  A_Matrix4 m = identity_matrix();
  m.mat[0][0] = x;
  m.mat[1][1] = y;
  m.mat[2][2] = z;
  return m;
}

// Rz Ry Rx Oz Oy Ox: Z rotation first, X last, the rotations before the orientation.
A_Matrix4 rotations_then_orientation(const LayerTransform& t) {
  A_Matrix4 m = rotation_z(t.rotation[2]);
  m = multiply(m, rotation_y(t.rotation[1]));
  m = multiply(m, rotation_x(t.rotation[0]));
  m = multiply(m, rotation_z(t.orientation[2]));
  m = multiply(m, rotation_y(t.orientation[1]));
  m = multiply(m, rotation_x(t.orientation[0]));
  return m;
}

void cross(const double a[3], const double b[3], double out[3]) {
  out[0] = a[1] * b[2] - a[2] * b[1];
  out[1] = a[2] * b[0] - a[0] * b[2];
  out[2] = a[0] * b[1] - a[1] * b[0];
}

// A two-node camera's base axes (rows x, y, f): looking from its position at its point of interest,
// with x kept horizontal.
A_Matrix4 look_at(const double position[3], const double poi[3]) {
  double f[3] = {poi[0] - position[0], poi[1] - position[1], poi[2] - position[2]};
  const double length = std::sqrt(f[0] * f[0] + f[1] * f[1] + f[2] * f[2]);
  // Not "length <= kDegenerate": a non-finite length falls through and carries into the result.
  if (length < kDegenerate) return identity_matrix();
  for (double& v : f) v /= length;
  double x[3] = {f[2], 0.0, -f[0]};
  const double horizontal = std::sqrt(x[0] * x[0] + x[2] * x[2]);
  if (horizontal < kDegenerate) {
    // Looking straight up or down: any horizontal right axis will do; the host's is +x.
    x[0] = 1.0;
    x[2] = 0.0;
  } else {
    x[0] /= horizontal;
    x[2] /= horizontal;
  }
  double y[3];
  cross(f, x, y);  // f and x are orthogonal unit vectors, so y is unit too
  const double origin[3] = {0.0, 0.0, 0.0};
  return from_rows(x, y, f, origin);
}

}  // namespace

A_Matrix4 identity_matrix() {
  A_Matrix4 m = zero_matrix();
  for (int i = 0; i < 4; ++i) m.mat[i][i] = 1.0;
  return m;
}

double radians(double degrees) { return degrees * (kPi / 180.0); }

void sin_cos_degrees(double degrees, double* s, double* c) {
  // Reduce in degrees first: exact for fmod, and it keeps large keyframed angles accurate.
  double r = std::fmod(degrees, 360.0);
  if (r < 0.0) r += 360.0;
  const double quarters = r / 90.0;
  if (quarters == std::floor(quarters)) {  // false for NaN
    static const double kSin[4] = {0.0, 1.0, 0.0, -1.0};
    static const double kCos[4] = {1.0, 0.0, -1.0, 0.0};
    const int q = static_cast<int>(quarters) & 3;  // r may round up to exactly 360
    *s = kSin[q];
    *c = kCos[q];
    return;
  }
  *s = std::sin(radians(r));
  *c = std::cos(radians(r));
}

A_Matrix4 rotation_x(double degrees) {
  double s, c;
  sin_cos_degrees(degrees, &s, &c);
  A_Matrix4 m = identity_matrix();
  m.mat[1][1] = c;
  m.mat[1][2] = s;
  m.mat[2][1] = -s;
  m.mat[2][2] = c;
  return m;
}

A_Matrix4 rotation_y(double degrees) {
  double s, c;
  sin_cos_degrees(degrees, &s, &c);
  A_Matrix4 m = identity_matrix();
  m.mat[0][0] = c;
  m.mat[0][2] = -s;
  m.mat[2][0] = s;
  m.mat[2][2] = c;
  return m;
}

A_Matrix4 rotation_z(double degrees) {
  double s, c;
  sin_cos_degrees(degrees, &s, &c);
  A_Matrix4 m = identity_matrix();
  m.mat[0][0] = c;
  m.mat[0][1] = s;
  m.mat[1][0] = -s;
  m.mat[1][1] = c;
  return m;
}

A_Matrix4 local_to_parent(const LayerTransform& t) {
  if (t.camera) {
    const A_Matrix4 base =
        t.has_point_of_interest ? look_at(t.position, t.anchor) : identity_matrix();
    A_Matrix4 m = multiply(rotations_then_orientation(t), base);
    return multiply(m, translation(t.position[0], t.position[1], t.position[2]));
  }
  if (!t.three_d) {
    A_Matrix4 m = translation(-t.anchor[0], -t.anchor[1], 0.0);
    m = multiply(m, scaling(t.scale[0] / 100.0, t.scale[1] / 100.0, 1.0));
    m = multiply(m, rotation_z(t.rotation[2]));
    return multiply(m, translation(t.position[0], t.position[1], 0.0));
  }
  A_Matrix4 m = translation(-t.anchor[0], -t.anchor[1], -t.anchor[2]);
  m = multiply(m, scaling(t.scale[0] / 100.0, t.scale[1] / 100.0, t.scale[2] / 100.0));
  m = multiply(m, rotations_then_orientation(t));
  return multiply(m, translation(t.position[0], t.position[1], t.position[2]));
}

A_Matrix4 multiply(const A_Matrix4& a, const A_Matrix4& b) {
  A_Matrix4 r;
  for (int i = 0; i < 4; ++i) {
    for (int j = 0; j < 4; ++j) {
      double sum = 0.0;
      for (int k = 0; k < 4; ++k) sum += a.mat[i][k] * b.mat[k][j];
      r.mat[i][j] = sum;
    }
  }
  return r;
}

A_Matrix4 invert_affine(const A_Matrix4& m, bool* ok) {
  const auto& a = m.mat;
  // Cofactors of the 3x3 part; inverse = adjugate / det.
  const double c00 = a[1][1] * a[2][2] - a[1][2] * a[2][1];
  const double c01 = a[1][2] * a[2][0] - a[1][0] * a[2][2];
  const double c02 = a[1][0] * a[2][1] - a[1][1] * a[2][0];
  const double det = a[0][0] * c00 + a[0][1] * c01 + a[0][2] * c02;
  if (det == 0.0 || !std::isfinite(det)) {
    if (ok != nullptr) *ok = false;
    return identity_matrix();
  }
  const double inv = 1.0 / det;
  A_Matrix4 r = zero_matrix();
  r.mat[0][0] = c00 * inv;
  r.mat[1][0] = c01 * inv;
  r.mat[2][0] = c02 * inv;
  r.mat[0][1] = (a[0][2] * a[2][1] - a[0][1] * a[2][2]) * inv;
  r.mat[1][1] = (a[0][0] * a[2][2] - a[0][2] * a[2][0]) * inv;
  r.mat[2][1] = (a[0][1] * a[2][0] - a[0][0] * a[2][1]) * inv;
  r.mat[0][2] = (a[0][1] * a[1][2] - a[0][2] * a[1][1]) * inv;
  r.mat[1][2] = (a[0][2] * a[1][0] - a[0][0] * a[1][2]) * inv;
  r.mat[2][2] = (a[0][0] * a[1][1] - a[0][1] * a[1][0]) * inv;
  // p = q * A + t  =>  q = (p - t) * A^-1: the inverse's translation is -t * A^-1.
  for (int c = 0; c < 3; ++c) {
    r.mat[3][c] = -(a[3][0] * r.mat[0][c] + a[3][1] * r.mat[1][c] + a[3][2] * r.mat[2][c]);
  }
  r.mat[3][3] = 1.0;
  if (ok != nullptr) *ok = true;
  return r;
}

void transform_point(const A_Matrix4& m, const double in[3], double out[3]) {
  double r[3];  // in and out may be the same array
  for (int c = 0; c < 3; ++c) {
    r[c] = in[0] * m.mat[0][c] + in[1] * m.mat[1][c] + in[2] * m.mat[2][c] + m.mat[3][c];
  }
  for (int c = 0; c < 3; ++c) out[c] = r[c];
}

void transform_vector(const A_Matrix4& m, const double in[3], double out[3]) {
  double r[3];
  for (int c = 0; c < 3; ++c) {
    r[c] = in[0] * m.mat[0][c] + in[1] * m.mat[1][c] + in[2] * m.mat[2][c];
  }
  for (int c = 0; c < 3; ++c) out[c] = r[c];
}

A_Matrix4 normalise_axes(const A_Matrix4& m) {
  A_Matrix4 r = m;
  for (int i = 0; i < 3; ++i) {
    const double length =
        std::sqrt(m.mat[i][0] * m.mat[i][0] + m.mat[i][1] * m.mat[i][1] + m.mat[i][2] * m.mat[i][2]);
    if (length == 0.0) continue;
    for (int c = 0; c < 3; ++c) r.mat[i][c] = m.mat[i][c] / length;
  }
  return r;
}

A_Matrix4 layer_to_world(long layer, const LayerLookup& lookup, bool* truncated) {
  if (truncated != nullptr) *truncated = false;
  LayerLink link;
  if (!lookup || !lookup(layer, &link)) return identity_matrix();
  A_Matrix4 world = local_to_parent(link.transform);
  // Walk up iteratively and count: a parent cycle must not loop or recurse forever.
  for (int depth = 0; link.has_parent; ++depth) {
    if (depth == kMaxParentDepth) {
      if (truncated != nullptr) *truncated = true;
      break;
    }
    LayerLink parent;
    if (!lookup(link.parent, &parent)) break;
    world = multiply(world, local_to_parent(parent.transform));
    link = parent;
  }
  return world;
}

A_Matrix4 camera_matrix(const A_Matrix4& camera_world) { return normalise_axes(camera_world); }

}  // namespace nbth
