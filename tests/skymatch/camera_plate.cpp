// World: y up, the camera at (0, eye height, 0) looking along +z when level; +x to the right.
#include "tests/skymatch/camera_plate.h"

#include <algorithm>
#include <cmath>
#include <cstddef>

namespace camera_plate {
namespace {

constexpr double kPi = 3.14159265358979323846;
constexpr double kDegree = kPi / 180.0;

struct V3 {
  double x, y, z;
};
V3 operator+(V3 a, V3 b) { return {a.x + b.x, a.y + b.y, a.z + b.z}; }
V3 operator*(double s, V3 a) { return {s * a.x, s * a.y, s * a.z}; }
double dot(V3 a, V3 b) { return a.x * b.x + a.y * b.y + a.z * b.z; }

struct Rgb {
  double r, g, b;
};
Rgb mix(Rgb a, Rgb b, double t) { return {a.r + (b.r - a.r) * t, a.g + (b.g - a.g) * t, a.b + (b.b - a.b) * t}; }
Rgb scale(Rgb a, double s) { return {a.r * s, a.g * s, a.b * s}; }

const Rgb kZenith{0.12, 0.28, 0.75};
const Rgb kSkyLow{0.60, 0.68, 0.82};
const Rgb kHaze{0.30, 0.30, 0.28};
const Rgb kAsphalt{0.10, 0.10, 0.09};
const Rgb kPaint{0.65, 0.65, 0.60};
const Rgb kSea{0.02, 0.06, 0.12};
const Rgb kWall{0.55, 0.45, 0.35};

constexpr double kLineSpacing = 4.0;  // metres between painted lines, at 60 degrees
constexpr double kLineWidth = 0.25;

// The scene's grid directions: lines of the first family run along e1, of the second along e2.
struct Grid {
  V3 e1, e2;
};

struct BoxInGrid {
  double u0, u1, w0, w1, height;  // u along e2, w along e1
};

// Nearest hit of the ray (origin o, direction d, both in grid coordinates u, y, w) with the box;
// `axis` tells which pair of faces it entered through (0: u, 1: top, 2: w).
bool hit_box(const BoxInGrid& b, V3 o, V3 d, double& t_hit, int& axis) {
  const double lo[3] = {b.u0, 0.0, b.w0}, hi[3] = {b.u1, b.height, b.w1};
  const double oo[3] = {o.x, o.y, o.z}, dd[3] = {d.x, d.y, d.z};
  double t0 = 0.0, t1 = 1e300;
  int enter = -1;
  for (int k = 0; k < 3; ++k) {
    if (std::fabs(dd[k]) < 1e-15) {
      if (oo[k] < lo[k] || oo[k] > hi[k]) return false;
      continue;
    }
    double ta = (lo[k] - oo[k]) / dd[k], tb = (hi[k] - oo[k]) / dd[k];
    if (ta > tb) std::swap(ta, tb);
    if (ta > t0) {
      t0 = ta;
      enter = k;
    }
    t1 = std::min(t1, tb);
    if (t0 > t1) return false;
  }
  if (enter < 0) return false;  // the camera is inside
  t_hit = t0;
  axis = enter;
  return true;
}

double line_coverage(double coord, double depth, double contrast) {
  const double spacing = kLineSpacing * depth;
  const double off = coord - spacing * std::round(coord / spacing);
  return std::fabs(off) < kLineWidth * depth / 2.0 ? contrast : 0.0;
}

Rgb sky_color(V3 d, const Scene& scene) {
  if (scene.flat_colors) return kSkyLow;
  const double e = std::max(0.0, d.y / std::sqrt(dot(d, d)));
  return mix(kSkyLow, kZenith, std::sqrt(e));
}

// Colour along one ray, and whether it met nothing (sky).
Rgb trace(V3 d, const Camera& cam, const Scene& scene, const Grid& grid, double depth,
          const std::vector<BoxInGrid>& boxes, bool& is_sky) {
  const V3 dg{dot(d, grid.e2), d.y, dot(d, grid.e1)};
  const V3 og{0.0, cam.eye_height, 0.0};
  double best_t = 1e300;
  int best_axis = -1;
  for (const BoxInGrid& b : boxes) {
    double t;
    int axis;
    if (hit_box(b, og, dg, t, axis) && t < best_t) {
      best_t = t;
      best_axis = axis;
    }
  }
  const double ground_t = d.y < 0.0 ? cam.eye_height / -d.y : 1e300;
  is_sky = false;
  if (best_axis >= 0 && best_t < ground_t) {
    // Walls: the two sides in different light, window bands every 3 m of height.
    const double y = cam.eye_height + best_t * d.y;
    const double light = best_axis == 0 ? 1.0 : best_axis == 2 ? 0.55 : 1.2;
    const double band = y - 3.0 * std::floor(y / 3.0);
    const double window = best_axis != 1 && y > 3.0 && band > 1.2 && band < 2.2 ? 0.3 : 1.0;
    return scale(kWall, light * window);
  }
  if (ground_t >= 1e300) {
    is_sky = true;
    return sky_color(d, scene);
  }
  const V3 p = (V3{0.0, cam.eye_height, 0.0}) + ground_t * d;
  const double dist = std::sqrt(dot(ground_t * d, ground_t * d));
  const double haze = scene.flat_colors ? 0.0 : 1.0 - std::exp(-dist / (400.0 * depth));
  Rgb base;
  switch (scene.ground) {
    case Ground::sea:
      base = kSea;
      break;
    case Ground::plain:
      base = kAsphalt;
      break;
    case Ground::grid:
    case Ground::one_family: {
      // A painted lot near the camera: the lines fade out long before they could beat with the
      // pixel grid or crowd the horizon.
      const double contrast = std::exp(-dist / (10.0 * depth));
      double paint = line_coverage(dot(p, grid.e2), depth, contrast);
      if (scene.ground == Ground::grid) paint = std::max(paint, line_coverage(dot(p, grid.e1), depth, contrast));
      base = mix(kAsphalt, kPaint, paint);
      break;
    }
  }
  if (scene.ground == Ground::sea) return base;
  return mix(base, kHaze, haze);
}

}  // namespace

std::vector<Box> town() {
  return {
      {30.0, -0.60, 8.0, 6.0, 9.0},  {45.0, 0.50, 10.0, 8.0, 14.0}, {60.0, -0.10, 6.0, 6.0, 7.0},
      {25.0, 0.85, 4.0, 4.0, 6.0},   {20.0, -0.30, 0.3, 0.3, 6.0},  {22.0, 0.25, 0.3, 0.3, 6.0},
  };
}

std::vector<Box> posts() {
  std::vector<Box> out;
  const double sides[] = {-0.8, -0.5, -0.2, 0.15, 0.45, 0.75};
  double distance = 14.0;
  for (double side : sides) {
    out.push_back({distance, side, 0.3, 0.3, 40.0});
    distance += 3.0;
  }
  return out;
}

double horizon_row(const Camera& camera) {
  const double f = (camera.width / 2.0) / std::tan(camera.angle_of_view * kDegree / 2.0);
  return camera.height / 2.0 + f * std::tan(camera.pitch * kDegree);
}

Plate render(const Camera& cam, const Scene& scene) {
  Plate plate;
  plate.width = cam.width;
  plate.height = cam.height;
  const size_t count = static_cast<size_t>(cam.width) * static_cast<size_t>(cam.height);
  plate.color.assign(3 * count, 0.0f);
  plate.sky.assign(count, 0);

  const double tan_half = std::tan(cam.angle_of_view * kDegree / 2.0);
  const double f = (cam.width / 2.0) / tan_half;
  const double p = cam.pitch * kDegree;
  const V3 right{1.0, 0.0, 0.0}, up{0.0, std::cos(p), -std::sin(p)}, forward{0.0, std::sin(p), std::cos(p)};
  const double yaw = scene.yaw * kDegree;
  const Grid grid{{std::sin(yaw), 0.0, std::cos(yaw)}, {std::cos(yaw), 0.0, -std::sin(yaw)}};
  // Distances along the ground grow (as the square root) with the focal length, so that a long lens
  // still sees a few buildings whole and a wide one is not left with specks.
  const double depth = std::sqrt(std::tan(30.0 * kDegree) / tan_half);

  std::vector<BoxInGrid> boxes;
  for (const Box& b : scene.boxes) {
    const V3 c{b.side * b.distance * depth * tan_half, 0.0, b.distance * depth};
    const double uc = dot(c, grid.e2), wc = dot(c, grid.e1);
    boxes.push_back({uc - b.depth / 2.0, uc + b.depth / 2.0, wc - b.width / 2.0, wc + b.width / 2.0, b.height});
  }

  const int n = std::max(1, scene.samples);
  auto ray = [&](double px, double py) {
    return (px - cam.width / 2.0) * right + (-(py - cam.height / 2.0)) * up + f * forward;
  };
  for (int y = 0; y < cam.height; ++y) {
    for (int x = 0; x < cam.width; ++x) {
      Rgb sum{0.0, 0.0, 0.0};
      bool sky = false;
      for (int j = 0; j < n; ++j) {
        for (int i = 0; i < n; ++i) {
          const Rgb c = trace(ray(x + (i + 0.5) / n, y + (j + 0.5) / n), cam, scene, grid, depth, boxes, sky);
          sum = {sum.r + c.r, sum.g + c.g, sum.b + c.b};
        }
      }
      const size_t at = static_cast<size_t>(y) * cam.width + x;
      const double k = 1.0 / (n * n);
      plate.color[3 * at + 0] = static_cast<float>(sum.r * k);
      plate.color[3 * at + 1] = static_cast<float>(sum.g * k);
      plate.color[3 * at + 2] = static_cast<float>(sum.b * k);
      bool centre_sky = false;
      trace(ray(x + 0.5, y + 0.5), cam, scene, grid, depth, boxes, centre_sky);
      switch (scene.sky_map) {
        case SkyMap::geometry: plate.sky[at] = centre_sky; break;
        case SkyMap::whole: plate.sky[at] = 1; break;
        case SkyMap::top_rows: plate.sky[at] = y < scene.sky_rows; break;
        case SkyMap::none: plate.sky[at] = 0; break;
      }
    }
  }
  return plate;
}

}  // namespace camera_plate
