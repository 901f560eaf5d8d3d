#include "effect/cloud_geometry.h"

#include <algorithm>
#include <cmath>

#include "effect/presets.h"

namespace {

constexpr double kPi = 3.14159265358979323846;
constexpr double kDegToRad = kPi / 180.0;

// Several fog heroes stack their tops: the slab is made this much taller than the tallest. The
// factor is 1 plus the single-precision 0.15, exactly 1.1500000059604645 in double; neither the
// double 1.15 nor the float nearest 1.15 (1.149999976...) gives the same slab for every height.
constexpr double kFogGroupThick = 1.0 + static_cast<double>(0.15f);
static_assert(kFogGroupThick == 1.1500000059604645, "fog group thickness factor");

// Where the default cloud stands; hero noise is sampled as if the cloud stood here.
constexpr double kAnchorX = 0.0, kAnchorY = 2600.0, kAnchorZ = 4700.0;

float f32(double v) { return static_cast<float>(v); }

}  // namespace

float placement_hash(uint32_t x) {
  x ^= x >> 16;
  x *= 0x7FEB352Du;
  x ^= x >> 15;
  x *= 0x9C2D0D6Fu;
  x ^= x >> 15;
  x *= 0x846CA68Bu;
  x ^= x >> 16;
  return static_cast<float>(x & 0x00FFFFFFu) * (1.0f / 16777216.0f);
}

void build_cloud_geometry(NBParams& P, const CloudGeometryInput& in) {
  const bool fog = P.formation == NB_FORM_FOG;

  // 1. Base flatness; shifts and anchors start at 0.
  P.baseFlat = f32(in.base_flat);
  P.baseShiftX = P.baseShiftY = P.baseShiftZ = 0.0f;
  P.detShiftX = P.detShiftY = P.detShiftZ = 0.0f;
  P.anchStX = P.anchStZ = P.anchZm1 = 0.0f;

  // 2. Hero count.
  P.count = std::min(std::max(P.count, 1), NB_MAX_HERO);
  const int n = P.count;

  // 3. Sizes.
  const double Rx = std::max(10.0, in.radius_x);
  const double Rz = std::max(10.0, in.radius_z);
  const double min_ry = fog ? 1.0 : 10.0;
  const double Ry = in.radius_y < min_ry ? min_ry : in.radius_y;
  const double H2 = 2.0 * Ry;
  const double base = in.position_y - Ry;

  // 4. Hero layout: a row across x for clouds, a ring around the first hero for fog.
  const uint32_t B = 12345u - static_cast<uint32_t>(P.seed) * 0x61C8864Fu;
  const double Wx = Rx * 3.5809244868035193;
  const double Wz = Rz * 2.067448680351906;
  double sum_x = 0.0, sum_z = 0.0, Hmax = 0.0;
  for (int i = 0; i < n; ++i) {
    const uint32_t u = B + 3u * static_cast<uint32_t>(i);
    const double r0 = placement_hash(u);
    const double r1 = placement_hash(u + 1u);
    const double r2 = placement_hash(u + 2u);
    double k = 1.0, ox = 0.0, oz = 0.0;
    if (n > 1 && fog) {
      const double angle = (0.5 * r1 + i - 1) / (n - 1) * 2.0 * kPi;
      double ring = 0.0;
      if (i > 0) {
        k = 0.5 + 0.4 * r0;
        ring = 0.6 + 0.45 * r2;
      }
      ox = std::cos(angle) * ring * Rx;
      oz = std::sin(angle) * ring * Rz;
    } else if (n > 1) {
      k = 0.45 + 0.35 * r0;
      ox = (Wx / n) * (r1 - 0.5) * 0.4 + ((i + 0.5) / n - 0.5) * Wx;
      oz = (r2 - 0.5) * Wz;
    }
    const double hx = ox + in.position_x + in.wind_x;
    const double hz = oz + in.position_z + in.wind_z;
    P.heroX[i] = f32(hx);
    P.heroY[i] = f32(base);
    P.heroZ[i] = f32(hz);
    P.heroRx[i] = f32(k * Rx);
    P.heroRy[i] = f32(k * H2);
    P.heroRz[i] = f32(k * Rz);
    sum_x += hx;
    sum_z += hz;
    Hmax = std::max(Hmax, k * H2);
  }

  // 5. Centre.
  const double mean_x = sum_x / n;
  const double mean_z = sum_z / n;
  const double cY = base + Hmax / 2.0;
  P.heroHmax = f32(Hmax);

  // 6. Bounding sphere around every hero's envelope.
  double bsR = 0.0;
  for (int i = 0; i < n; ++i) {
    const double dx = double(P.heroX[i]) - mean_x;
    const double dy = double(P.heroY[i]) + double(P.heroRy[i]) / 2.0 - cY;
    const double dz = double(P.heroZ[i]) - mean_z;
    const double extent =
        std::max(std::max(0.65 * double(P.heroRy[i]), double(P.heroRx[i])), double(P.heroRz[i]));
    bsR = std::max(bsR, std::sqrt(dx * dx + dy * dy + dz * dz) + 1.4 * extent);
  }
  P.bsX = f32(mean_x);
  P.bsY = f32(cY);
  P.bsZ = f32(mean_z);
  P.bsR = f32(bsR);

  if (fog) {
    // 7. Fog slab and box.
    P.cloudBottom = f32(base);
    P.shadeBottom = f32(base);
    P.shadeThick = f32(Hmax);
    P.cloudThick = f32(n > 1 ? Hmax * kFogGroupThick : Hmax);
    double x0 = 1e30, x1 = -1e30, z0 = 1e30, z1 = -1e30;
    for (int i = 0; i < n; ++i) {
      x0 = std::min(x0, double(P.heroX[i]) - double(P.heroRx[i]));
      x1 = std::max(x1, double(P.heroX[i]) + double(P.heroRx[i]));
      z0 = std::min(z0, double(P.heroZ[i]) - double(P.heroRz[i]));
      z1 = std::max(z1, double(P.heroZ[i]) + double(P.heroRz[i]));
    }
    P.fogX0 = f32(x0);
    P.fogX1 = f32(x1);
    P.fogZ0 = f32(z0);
    P.fogZ1 = f32(z1);
  } else {
    // 8. Hero slab: a skirt below the base for the base noise, and room for the base to sink,
    // with the drop evaluated exactly as the renderer evaluates it.
    const double skirt = ((1.0 - in.cloud_type) * 0.1 + 0.05) * 1.1 * Hmax;
    const float drop = nb_base_drop(P.baseFlat);
    double sink = 0.0;
    for (int i = 0; i < n; ++i) {
      const float dmax = nb_base_dropmax(P.heroRy[i], P.heroRx[i], P.heroRz[i], n > 1 ? 1 : 0);
      sink = std::max(sink, double(drop) * double(dmax) * Hmax);
    }
    P.shadeBottom = f32(base - skirt);
    P.cloudBottom = f32(base - skirt - sink);
    P.shadeThick = f32(skirt + Hmax);
    P.cloudThick = f32(skirt + Hmax + sink);
    double reach = std::max(300.0, 0.8 * H2);
    if (!in.size_density) reach = std::min(reach, 4000.0);
    P.lightReach = f32(reach);
    P.fogX0 = P.fogX1 = P.fogZ0 = P.fogZ1 = 0.0f;

    // 9. Hero noise is anchored to the cloud: moving the cloud does not change its texture.
    const double dx = kAnchorX - in.position_x;
    const double dy = kAnchorY - in.position_y;
    const double dz = kAnchorZ - in.position_z;
    if (dx != 0.0 || dy != 0.0 || dz != 0.0) {
      P.baseOffX = f32(double(P.baseOffX) + dx);
      P.baseOffY = f32(double(P.baseOffY) + dy);
      P.baseOffZ = f32(double(P.baseOffZ) + dz);
      P.detOffX = f32(double(P.detOffX) + dx);
      P.detOffY = f32(double(P.detOffY) + dy);
      P.detOffZ = f32(double(P.detOffZ) + dz);
    }
  }

  // 10. Rotation of the cloud frame about the bounding sphere's centre.
  if (in.rotation_x == 0.0 && in.rotation_y == 0.0 && in.rotation_z == 0.0) {
    for (int j = 0; j < 9; ++j) P.rotM[j] = (j % 4 == 0) ? 1.0f : 0.0f;
    P.rotOn = 0;
    P.ambBottom = 0.0f;
    P.ambInvThick = 0.0f;
  } else {
    const double ax = in.rotation_x * kDegToRad, ay = in.rotation_y * kDegToRad,
                 az = in.rotation_z * kDegToRad;
    const double cx = std::cos(ax), sx = std::sin(ax);
    const double cy = std::cos(ay), sy = std::sin(ay);
    const double cz = std::cos(az), sz = std::sin(az);
    const double Mx[3][3] = {{1, 0, 0}, {0, cx, -sx}, {0, sx, cx}};
    const double My[3][3] = {{cy, 0, sy}, {0, 1, 0}, {-sy, 0, cy}};
    const double Mz[3][3] = {{cz, -sz, 0}, {sz, cz, 0}, {0, 0, 1}};
    double YX[3][3], M[3][3];  // M = My Mx Mz: local to world
    for (int r = 0; r < 3; ++r)
      for (int c = 0; c < 3; ++c) YX[r][c] = My[r][0] * Mx[0][c] + My[r][1] * Mx[1][c] + My[r][2] * Mx[2][c];
    for (int r = 0; r < 3; ++r)
      for (int c = 0; c < 3; ++c) M[r][c] = YX[r][0] * Mz[0][c] + YX[r][1] * Mz[1][c] + YX[r][2] * Mz[2][c];
    for (int r = 0; r < 3; ++r)
      for (int c = 0; c < 3; ++c) P.rotM[3 * r + c] = f32(M[c][r]);  // world to local
    P.rotOn = 1;

    // World-height range of the rotated shading box, for the heroes' ambient shading.
    double ex = 0.0, ez = 0.0;
    for (int i = 0; i < n; ++i) {
      ex = std::max(ex, std::fabs(double(P.heroX[i]) - mean_x) + double(P.heroRx[i]));
      ez = std::max(ez, std::fabs(double(P.heroZ[i]) - mean_z) + double(P.heroRz[i]));
    }
    const double hy = double(P.shadeThick) / 2.0;
    const double half = std::fabs(M[1][1]) * hy + std::fabs(M[1][0]) * ex + std::fabs(M[1][2]) * ez;
    P.ambBottom = f32(cY + M[1][1] * (double(P.shadeBottom) + hy - cY) - half);
    P.ambInvThick = f32(1.0 / std::max(2.0 * half, 1.0));
  }

  // 11. Noise frequencies and anchors.
  const double s_min = std::max(in.scale, 0.05);
  if (fog) {
    // Fog density per metre follows Density and the fog's height alone.
    if (P.sigma > 0.0f) {
      const double sigma = P.sigma;
      const double sigma_new = in.scale * sigma / 0.011 * 6.0 / Hmax;
      P.sigmaL = f32(double(P.sigmaL) * (sigma_new / sigma));
      P.sigma = f32(sigma_new);
    } else {
      P.sigma = 0.0f;
      P.sigmaL = 0.0f;
    }
    P.baseFreq = f32(1.0 / (Hmax * 1.6 * s_min));
    P.detFreq = f32(10.0 / (Hmax * 1.6 * s_min));
    return;
  }

  const double S = in.puff_rule ? smooth_min(Rx, Rz) : std::min(Rx, Rz);
  P.baseFreq = f32(1.0 / (S * 4.5 * s_min));
  P.detFreq = f32(10.0 / (S * 4.5 * s_min));
  const double T = in.texture_anchor;
  const double A = in.scale_anchor;
  P.anchZm1 = f32(T > 0.0 ? S / T - 1.0 : 0.0);
  const double w = A > 0.0 ? (s_min / std::max(A, 0.05)) * (S / (T > 0.0 ? T : S)) - 1.0
                           : double(P.anchZm1);
  if (in.size_density && T > 0.0 && S > 0.0 && T / S != 1.0) {
    P.sigma = f32(double(P.sigma) * (T / S));
    P.sigmaL = f32(double(P.sigmaL) * (T / S));
  }
  P.anchStX = f32(double(P.baseOffX) + double(P.bsX));
  P.anchStZ = f32(double(P.baseOffZ) + double(P.bsZ));
  const double bf = P.baseFreq, df = P.detFreq;
  P.baseShiftX = f32(bf * w * (double(P.baseOffX) + double(P.bsX)));
  P.baseShiftY = f32(bf * w * (double(P.baseOffY) + double(P.bsY) - double(P.evoBaseY)));
  P.baseShiftZ = f32(bf * w * (double(P.baseOffZ) + double(P.bsZ)));
  P.detShiftX = f32(df * w * (double(P.detOffX) + double(P.bsX) - double(P.evoDetX)));
  P.detShiftY = f32(df * w * (double(P.detOffY) + double(P.bsY) - double(P.evoDetY)));
  P.detShiftZ = f32(df * w * (double(P.detOffZ) + double(P.bsZ) - double(P.evoDetZ)));
}
