// Hand-made renderer inputs for tests: NBParams records that meet the record's invariants, small
// synthetic noise volumes whose samples are known in closed form, and (further down) records filled
// from effect parameter values the way the scene set-up does.
#pragma once

#include "renderer/nb_shared.inl"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <map>
#include <tuple>
#include <vector>

namespace nbtest {

// Reference arithmetic in double precision, for expected values worked out from the formulas.
inline double clamp01(double v) { return v > 1.0 ? 1.0 : (v >= 0.0 ? v : 0.0); }
inline double smooth(double e0, double e1, double x) {
  const double t = clamp01((x - e0) / (e1 - e0));
  return t * t * (3.0 - 2.0 * t);
}
// Remap of v from [lo, 1] onto [0, 1], unclamped.
inline double remap01(double v, double lo) { return (v - lo) / (1.0 - lo); }

// A zero-filled record, as the scene set-up starts from.
inline NBParams zero_params() {
  NBParams P;
  std::memset(&P, 0, sizeof(P));
  return P;
}

// Fields every formation needs: a camera 320 x 180 wide with a 60-degree horizontal view looking along
// +z, a sun 30 degrees up ahead, a plain sky, neutral styling, Normal quality.
inline void set_common(NBParams& P) {
  P.layerW = 320;
  P.layerH = 180;
  P.tanHalfX = 0.57735027f;
  P.tanHalfY = 0.57735027f * 180.0f / 320.0f;
  P.fwdZ = 1.0f;
  P.rightX = 1.0f;
  P.upY = 1.0f;
  P.sunY = 0.5f;
  P.sunZ = 0.8660254f;
  P.sunR = 3.0f;
  P.sunG = 2.9f;
  P.sunB = 2.7f;
  P.skyR = 0.35f;
  P.skyG = 0.45f;
  P.skyB = 0.65f;
  P.gndR = P.gndG = P.gndB = 0.2f;
  P.gForward = 0.6f;
  P.fluff = 0.5f;
  P.powderAmt = 0.5f;
  P.zenR = 0.15f;
  P.zenG = 0.3f;
  P.zenB = 0.65f;
  P.horR = 0.6f;
  P.horG = 0.7f;
  P.horB = 0.85f;
  P.sunGlow = 0.5f;
  P.contrast = 1.0f;
  P.saturation = 1.0f;
  P.steps = 48;
  P.lightSteps = 6;
  P.outMode = NB_OUT_OVER;
  P.colorSpace = NB_CS_LINEAR;
  P.lightSkipW = NB_LIGHT_SKIP_W;
  P.lightSkipAcc = NB_LIGHT_SKIP_ACC;
  P.gtR = P.gtG = P.gtB = 0.2f;
  P.horCos = 1.0f;
  P.discA = 0.99996f;
  P.discB = 0.99999f;
  P.fogTR = P.fogTG = P.fogTB = 1.0f;
  P.rotM[0] = P.rotM[4] = P.rotM[8] = 1.0f;
}

// One hero cumulus (Cloud formation, cloudType 0.8, so no lobes) 1200 units wide and 1600 tall with
// its base at height 1000, seen from 6000 units away; base flatness 0.5 and the matching slab.
inline NBParams hero_cumulus() {
  NBParams P = zero_params();
  set_common(P);
  P.camY = 1400.0f;
  P.camZ = -6000.0f;
  P.formation = NB_FORM_HERO;
  P.count = 1;
  P.seed = 1;
  P.heroX[0] = 0.0f;
  P.heroY[0] = 1000.0f;
  P.heroZ[0] = 0.0f;
  P.heroRx[0] = 1200.0f;
  P.heroRy[0] = 1600.0f;
  P.heroRz[0] = 1200.0f;
  P.heroHmax = 1600.0f;
  P.baseFlat = 0.5f;
  // Skirt 0.077 Hmax and the largest base drop below the base.
  P.shadeBottom = 876.8f;
  P.shadeThick = 1723.2f;
  P.cloudBottom = 639.6f;
  P.cloudThick = 1960.4f;
  P.bsX = 0.0f;
  P.bsY = 1800.0f;
  P.bsZ = 0.0f;
  P.bsR = 1680.0f;
  P.ambBottom = P.shadeBottom;
  P.ambInvThick = 1.0f / P.shadeThick;
  P.coverage = 0.6f;
  P.cloudType = 0.8f;
  P.baseFreq = 1.0f / 5400.0f;
  P.detFreq = 10.0f / 5400.0f;
  P.detailAmt = 0.5f;
  P.softExp = 1.0f;
  P.sigma = 0.011f;
  P.sigmaL = 0.011f;
  P.lightReach = 1600.0f;
  P.fogTailTop = P.cloudThick;
  P.fogCrestThick = P.cloudThick;
  return P;
}

// Ground fog (Ground Fog formation, cloudType 0.4): one dome 3000 units in radius and 200 tall on the
// ground, seen from just above it. No variation, falloff or tail.
inline NBParams ground_fog() {
  NBParams P = zero_params();
  set_common(P);
  P.camY = 50.0f;
  P.camZ = -2500.0f;
  P.formation = NB_FORM_FOG;
  P.count = 1;
  P.seed = 1;
  P.heroRx[0] = 3000.0f;
  P.heroRy[0] = 200.0f;
  P.heroRz[0] = 3000.0f;
  P.heroHmax = 200.0f;
  P.cloudBottom = P.shadeBottom = 0.0f;
  P.cloudThick = P.shadeThick = 200.0f;
  P.fogX0 = P.fogZ0 = -3000.0f;
  P.fogX1 = P.fogZ1 = 3000.0f;
  P.bsY = 100.0f;
  P.bsR = 4300.0f;
  P.ambBottom = 0.0f;
  P.ambInvThick = 1.0f / 200.0f;
  P.coverage = 0.5f;
  P.cloudType = 0.4f;
  P.baseFreq = 1.0f / 320.0f;
  P.detFreq = 10.0f / 320.0f;
  P.detailAmt = 0.5f;
  P.softExp = 1.0f;
  P.sigma = 0.015f;
  P.sigmaL = 0.015f;
  P.fogTailTop = P.cloudThick;
  P.fogCrestThick = P.cloudThick;
  return P;
}

// The same fog with variation (tilted noise, coverage patches) and falloff 0.5 with its tail, the
// slab raised to hold the tail as the scene set-up does.
inline NBParams ground_fog_varied() {
  NBParams P = ground_fog();
  P.fogVar = 1;
  P.fogPatchFreq = 1.0f / 960.0f;
  P.fogFall = 0.5f;
  const float H = (4.0f * 0.5f + 1.0f) * 200.0f;
  P.fogTailA = 0.01f * 0.5f;
  P.fogTailInvH = 1.0f / H;
  P.fogCrestThick = 200.0f;
  P.fogTailTop = P.cloudThick = P.shadeThick = 3.0f * H + 200.0f;
  return P;
}

// A float volume of n^3 texels all equal to v: nb_tex3 returns v exactly anywhere.
inline std::vector<nb4f> constant_volume(int n, float x, float y, float z, float w) {
  nb4f v = {x, y, z, w};
  return std::vector<nb4f>((size_t)n * n * n, v);
}

// The texel a probe volume holds for the fractional position f (each component in [0, 1)).
inline void probe_texel(const double f[3], double out[4]) {
  out[0] = 0.5 * f[0] + 0.3 * f[1] + 0.2 * f[2];
  out[1] = f[0];
  out[2] = f[1];
  out[3] = f[2];
}

// What nb_tex3 returns from a probe volume at q: false when q lies within `margin` (in volume units)
// of the wrap on some axis, where the sample blends the two opposite faces instead.
inline bool probe_at(const double q[3], double margin, double out[4]) {
  double f[3];
  bool clear = true;
  for (int a = 0; a < 3; ++a) {
    f[a] = q[a] - std::floor(q[a]);
    clear = clear && f[a] >= margin && f[a] <= 1.0 - margin;
  }
  probe_texel(f, out);
  return clear;
}

// A float volume whose texels hold probe_texel of their own centre. Every channel is linear in the
// position inside a cell, so away from the wrap (within half a texel of a face) nb_tex3 at q returns
// probe_texel(fract(q)): a sample reveals the position it was taken at, and R depends on all three
// coordinates.
inline std::vector<nb4f> probe_volume(int n) {
  std::vector<nb4f> v((size_t)n * n * n);
  for (int z = 0; z < n; ++z)
    for (int y = 0; y < n; ++y)
      for (int x = 0; x < n; ++x) {
        const double f[3] = {(x + 0.5) / n, (y + 0.5) / n, (z + 0.5) / n};
        double t[4];
        probe_texel(f, t);
        nb4f& o = v[((size_t)z * n + y) * n + x];
        o.x = (float)t[0];
        o.y = (float)t[1];
        o.z = (float)t[2];
        o.w = (float)t[3];
      }
  return v;
}

// A float volume of deterministic pseudo-random texels in [0, 1], for properties that must hold for
// any noise.
inline std::vector<nb4f> random_volume(int n, unsigned salt) {
  std::vector<nb4f> v((size_t)n * n * n);
  for (size_t i = 0; i < v.size(); ++i) {
    nb_uint h = nb_hash_u((nb_uint)i * 4u + salt * 0x9E3779B1u);
    v[i].x = (float)(h & 0xFFu) / 255.0f;
    v[i].y = (float)((h >> 8) & 0xFFu) / 255.0f;
    v[i].z = (float)((h >> 16) & 0xFFu) / 255.0f;
    v[i].w = (float)(h >> 24) / 255.0f;
  }
  return v;
}

// The volumes above, built once per test program and kept (a 128^3 float volume is 32 MiB). Not
// for use from several threads at once.
enum VolumeKind { kConstant, kProbe, kRandom };
inline const nb4f* cached_volume(VolumeKind kind, int n, float value) {
  static std::map<std::tuple<int, int, float>, std::vector<nb4f>> cache;
  std::vector<nb4f>& v = cache[std::make_tuple((int)kind, n, value)];
  if (v.empty()) {
    if (kind == kConstant) v = constant_volume(n, value, value, value, value);
    if (kind == kProbe) v = probe_volume(n);
    if (kind == kRandom) v = random_volume(n, (unsigned)value);
  }
  return v.data();
}
// Every texel (v, v, v, v).
inline const nb4f* const_volume(int n, float v) { return cached_volume(kConstant, n, v); }
// The probe volume.
inline const nb4f* probe(int n) { return cached_volume(kProbe, n, 0.0f); }
// Pseudo-random texels, one field per salt.
inline const nb4f* noise(int n, unsigned salt) { return cached_volume(kRandom, n, (float)salt); }


// ---------------------------------------------------------------------------------------------------
// Fixtures built from effect parameter values
//
// Each look starts from a few effect parameter values (mostly those of a product preset) and fills the
// record the way the scene set-up does at time 0 without a comp camera: the virtual camera at
// (0, altitude, 0), no wind, no evolution. The results meet the record's invariants and look like
// what the product renders: the ray march tests and the fixture images use them.
// ---------------------------------------------------------------------------------------------------
struct Rgb {
  int r, g, b;
};

// The effect parameters a fixture is built from (units as the effect shows them: metres, degrees,
// percents).
struct Look {
  const char* name;
  int formation;  // NB_FORM_HERO or NB_FORM_FOG
  int count;
  double posX, posY, posZ;  // world position (pan 0, so the presets' camera-relative values)
  double radX, radY, radZ;
  double rotX, rotY, rotZ;
  double coverage, density, scale, detail, edgeSoftness, baseFlatness, heightFalloff;
  int seed;
  bool lensModel;
  double altitude, tilt, aov;
  double sunDir, sunElev;
  Rgb sunColor;
  double sunBrightness;
  Rgb lowerShadow, upperShadow;
  double shadowBrightness, softness;
  Rgb zenith, horizon;
  double haze, sunGlow;
  double contrast;
  int shadingSteps;
  double smoothness, saturation;
  bool flatColors;
  Rgb highlights, midtones, shadows;
  int steps, lightSteps;
  int outMode;
};

// 8-bit sRGB to linear, in single precision as the set-up decodes colours.
inline float srgb8(int byte) {
  float c = (float)byte / 255.0f;
  if (c <= 0.0f) return 0.0f;
  if (c <= 0.04045f) return c * 0.07739938f;
  return std::pow((c + 0.055f) * 0.94786733f, 2.4f);
}

inline double smooth_min(double a, double b) {
  if (a == b) return a;
  double lo = std::min(a, b), hi = std::max(a, b);
  if (lo <= 0.0 || hi <= 0.0) return lo;
  return lo * std::pow(2.0 / (std::pow(lo / hi, 16.0) + 1.0), 1.0 / 16.0);
}

inline float placement_hash(uint32_t x) {
  x ^= x >> 16;
  x *= 0x7FEB352Du;
  x ^= x >> 15;
  x *= 0x9C2D0D6Fu;
  x ^= x >> 15;
  x *= 0x846CA68Bu;
  x ^= x >> 16;
  return (float)(x & 0x00FFFFFFu) * (1.0f / 16777216.0f);
}

inline double deg(double a) { return a * 3.14159265358979323846 / 180.0; }

inline double perceived(double r, double g, double b) {
  return std::max(0.7152 * g + 0.2126 * r + 0.0722 * b, 0.25 * std::max(r, std::max(g, b)));
}

// Fills the cloud geometry: heroes, bounding sphere, slab, fog box, rotation, noise frequencies.
inline void fill_geometry(NBParams& P, const Look& k, double s) {
  const bool fog = k.formation == NB_FORM_FOG;
  P.baseFlat = (float)(k.baseFlatness / 100.0);
  int n = std::min(std::max(k.count, 1), NB_MAX_HERO);
  P.count = n;
  double Rx = std::max(10.0, k.radX), Rz = std::max(10.0, k.radZ);
  double Ry = std::max(fog ? 1.0 : 10.0, k.radY);
  double H2 = 2.0 * Ry, base = k.posY - Ry;
  uint32_t B = 12345u - (uint32_t)P.seed * 0x61C8864Fu;
  double Wx = Rx * 3.5809244868035193, Wz = Rz * 2.067448680351906;
  double sumX = 0.0, sumZ = 0.0, hmax = 0.0;
  for (int i = 0; i < n; ++i) {
    uint32_t u = B + 3u * (uint32_t)i;
    double r0 = placement_hash(u), r1 = placement_hash(u + 1u), r2 = placement_hash(u + 2u);
    double kk = 1.0, ox = 0.0, oz = 0.0;
    if (n > 1 && !fog) {
      kk = 0.45 + 0.35 * r0;
      ox = (Wx / n) * (r1 - 0.5) * 0.4 + ((i + 0.5) / n - 0.5) * Wx;
      oz = (r2 - 0.5) * Wz;
    } else if (n > 1) {
      double ang = (0.5 * r1 + i - 1) / (n - 1) * 2.0 * 3.14159265358979323846;
      double ring = 0.0;
      if (i > 0) {
        kk = 0.5 + 0.4 * r0;
        ring = 0.6 + 0.45 * r2;
      }
      ox = std::cos(ang) * ring * Rx;
      oz = std::sin(ang) * ring * Rz;
    }
    double hx = ox + k.posX, hz = oz + k.posZ;
    P.heroX[i] = (float)hx;
    P.heroZ[i] = (float)hz;
    P.heroY[i] = (float)base;
    P.heroRx[i] = (float)(kk * Rx);
    P.heroRy[i] = (float)(kk * H2);
    P.heroRz[i] = (float)(kk * Rz);
    sumX += hx;
    sumZ += hz;
    hmax = std::max(hmax, kk * H2);
  }
  double meanX = sumX / n, meanZ = sumZ / n, cY = base + hmax / 2.0;
  P.heroHmax = (float)hmax;
  P.bsX = (float)meanX;
  P.bsY = (float)cY;
  P.bsZ = (float)meanZ;
  double bsR = 0.0;
  for (int i = 0; i < n; ++i) {
    double dx = P.heroX[i] - meanX, dy = P.heroY[i] + P.heroRy[i] / 2.0 - cY, dz = P.heroZ[i] - meanZ;
    double ext = std::max(0.65 * P.heroRy[i], std::max((double)P.heroRx[i], (double)P.heroRz[i]));
    bsR = std::max(bsR, std::sqrt(dx * dx + dy * dy + dz * dz) + 1.4 * ext);
  }
  P.bsR = (float)bsR;

  if (fog) {
    P.cloudBottom = P.shadeBottom = (float)base;
    P.shadeThick = (float)hmax;
    P.cloudThick = (float)(n > 1 ? hmax * (double)1.15f : hmax);
    double x0 = 1e30, x1 = -1e30, z0 = 1e30, z1 = -1e30;
    for (int i = 0; i < n; ++i) {
      x0 = std::min(x0, (double)P.heroX[i] - P.heroRx[i]);
      x1 = std::max(x1, (double)P.heroX[i] + P.heroRx[i]);
      z0 = std::min(z0, (double)P.heroZ[i] - P.heroRz[i]);
      z1 = std::max(z1, (double)P.heroZ[i] + P.heroRz[i]);
    }
    P.fogX0 = (float)x0;
    P.fogX1 = (float)x1;
    P.fogZ0 = (float)z0;
    P.fogZ1 = (float)z1;
  } else {
    double X = ((1.0 - P.cloudType) * 0.1 + 0.05) * 1.1 * hmax;
    double N = 0.0;
    for (int i = 0; i < n; ++i) {
      double drop = (double)nb_base_drop(P.baseFlat) *
                    (double)nb_base_dropmax(P.heroRy[i], P.heroRx[i], P.heroRz[i], n > 1 ? 1 : 0) * hmax;
      N = std::max(N, drop);
    }
    P.shadeBottom = (float)(base - X);
    P.cloudBottom = (float)(base - X - N);
    P.shadeThick = (float)(X + hmax);
    P.cloudThick = (float)(X + hmax + N);
    P.lightReach = (float)std::min(std::max(300.0, 0.8 * H2), 4000.0);
    // The noise is sampled as if the cloud stood at the default place, so moving it keeps its look.
    double ax = 0.0 - k.posX, ay = 2600.0 - k.posY, az = 4700.0 - k.posZ;
    P.baseOffX = (float)(P.baseOffX + ax);
    P.baseOffY = (float)(P.baseOffY + ay);
    P.baseOffZ = (float)(P.baseOffZ + az);
    P.detOffX = (float)(P.detOffX + ax);
    P.detOffY = (float)(P.detOffY + ay);
    P.detOffZ = (float)(P.detOffZ + az);
  }

  P.rotM[0] = P.rotM[4] = P.rotM[8] = 1.0f;
  if (k.rotX != 0.0 || k.rotY != 0.0 || k.rotZ != 0.0) {
    double cx = std::cos(deg(k.rotX)), sx = std::sin(deg(k.rotX));
    double cy = std::cos(deg(k.rotY)), sy = std::sin(deg(k.rotY));
    double cz = std::cos(deg(k.rotZ)), sz = std::sin(deg(k.rotZ));
    const double Mx[3][3] = {{1, 0, 0}, {0, cx, -sx}, {0, sx, cx}};
    const double My[3][3] = {{cy, 0, sy}, {0, 1, 0}, {-sy, 0, cy}};
    const double Mz[3][3] = {{cz, -sz, 0}, {sz, cz, 0}, {0, 0, 1}};
    double A[3][3], M[3][3];
    for (int r = 0; r < 3; ++r)
      for (int c = 0; c < 3; ++c) A[r][c] = My[r][0] * Mx[0][c] + My[r][1] * Mx[1][c] + My[r][2] * Mx[2][c];
    for (int r = 0; r < 3; ++r)
      for (int c = 0; c < 3; ++c) M[r][c] = A[r][0] * Mz[0][c] + A[r][1] * Mz[1][c] + A[r][2] * Mz[2][c];
    for (int r = 0; r < 3; ++r)
      for (int c = 0; c < 3; ++c) P.rotM[3 * r + c] = (float)M[c][r];
    P.rotOn = 1;
    double ex = 0.0, ez = 0.0;
    for (int i = 0; i < n; ++i) {
      ex = std::max(ex, std::fabs(P.heroX[i] - meanX) + P.heroRx[i]);
      ez = std::max(ez, std::fabs(P.heroZ[i] - meanZ) + P.heroRz[i]);
    }
    double hy = P.shadeThick / 2.0;
    double half = std::fabs(M[1][1]) * hy + std::fabs(M[1][0]) * ex + std::fabs(M[1][2]) * ez;
    P.ambBottom = (float)(cY + M[1][1] * (P.shadeBottom + hy - cY) - half);
    P.ambInvThick = (float)(1.0 / std::max(2.0 * half, 1.0));
  }

  double sMin = std::max(s, 0.05);
  if (fog) {
    if (P.sigma > 0.0f) {
      double sig = s * P.sigma / 0.011 * 6.0 / hmax;
      P.sigmaL = (float)(P.sigmaL * (sig / P.sigma));
      P.sigma = (float)sig;
    } else {
      P.sigma = P.sigmaL = 0.0f;
    }
    P.baseFreq = (float)(1.0 / (hmax * 1.6 * sMin));
    P.detFreq = (float)(10.0 / (hmax * 1.6 * sMin));
  } else {
    double S = smooth_min(Rx, Rz);  // puff rule on
    double T = smooth_min(Rx, Rz);  // texture anchor as a preset writes it
    double A = k.scale / 100.0;     // scale anchor = scale
    P.baseFreq = (float)(1.0 / (S * 4.5 * sMin));
    P.detFreq = (float)(10.0 / (S * 4.5 * sMin));
    P.anchZm1 = (float)(S / T - 1.0);
    double w = (sMin / std::max(A, 0.05)) * (S / T) - 1.0;
    P.anchStX = (float)((double)P.baseOffX + P.bsX);
    P.anchStZ = (float)((double)P.baseOffZ + P.bsZ);
    P.baseShiftX = (float)(P.baseFreq * w * ((double)P.baseOffX + P.bsX));
    P.baseShiftY = (float)(P.baseFreq * w * ((double)P.baseOffY + P.bsY - P.evoBaseY));
    P.baseShiftZ = (float)(P.baseFreq * w * ((double)P.baseOffZ + P.bsZ));
    P.detShiftX = (float)(P.detFreq * w * ((double)P.detOffX + P.bsX - P.evoDetX));
    P.detShiftY = (float)(P.detFreq * w * ((double)P.detOffY + P.bsY - P.evoDetY));
    P.detShiftZ = (float)(P.detFreq * w * ((double)P.detOffZ + P.bsZ - P.evoDetZ));
  }
}

// The whole record for a look, rendered into a layer of w x h pixels.
inline NBParams build(const Look& k, int w, int h) {
  NBParams P;
  std::memset(&P, 0, sizeof P);
  const bool fog = k.formation == NB_FORM_FOG;
  P.layerW = w;
  P.layerH = h;

  // Virtual camera at (0, altitude, 0), pan 0.
  double t = deg(k.tilt);
  P.tanHalfX = (float)std::tan(deg(k.aov) / 2.0);
  P.tanHalfY = (float)(std::tan(deg(k.aov) / 2.0) * h / w);
  P.camY = (float)k.altitude;
  P.fwdY = (float)std::sin(t);
  P.fwdZ = (float)std::cos(t);
  P.rightX = 1.0f;
  P.upY = (float)std::cos(t);
  P.upZ = (float)-std::sin(t);

  // Material.
  double s = k.scale > 1.0 ? k.scale / 100.0 : 0.01;
  P.coverage = (float)(k.coverage / 100.0);
  P.cloudType = fog ? 0.4f : 0.8f;
  P.detailAmt = (float)(k.detail / 100.0);
  P.softExp = (float)(k.edgeSoftness / 100.0 * 2.15 + 0.45);
  P.sigma = (float)(k.density / 100.0 * 0.011 / s);
  P.sigmaL = (float)(std::pow(6.67, 2.0 * (100.0 - k.softness) / 100.0 - 1.0) * P.sigma);
  P.seed = k.seed;

  // Noise offsets at time 0: the seed's offsets only.
  auto frac = [](double x) { return x - std::floor(x); };
  double o1 = frac(0.8191725134 * k.seed) * 8192.0;
  double o2 = frac(0.6710436067 * k.seed) * 8192.0;
  double o3 = frac(0.5497004779 * k.seed) * 8192.0;
  P.baseOffX = (float)o1;
  P.baseOffY = (float)o2;
  P.baseOffZ = (float)(0.7 * o3);
  P.detOffX = (float)(0.3 * o1);
  P.detOffY = (float)(0.4 * o2);
  P.detOffZ = (float)(0.5 * o3);

  // Sun and light, with the light model on (its references per formation).
  double sd = deg(k.sunDir), se = deg(k.sunElev);
  P.sunX = (float)(std::sin(sd) * std::cos(se));
  P.sunY = (float)std::sin(se);
  P.sunZ = (float)(std::cos(sd) * std::cos(se));
  float b = (float)(k.sunBrightness / 100.0);
  float a = (float)(k.shadowBrightness / 100.0);
  P.skyR = srgb8(k.upperShadow.r) * a;
  P.skyG = srgb8(k.upperShadow.g) * a;
  P.skyB = srgb8(k.upperShadow.b) * a;
  P.gndR = srgb8(k.lowerShadow.r) * a;
  P.gndG = srgb8(k.lowerShadow.g) * a;
  P.gndB = srgb8(k.lowerShadow.b) * a;
  P.powderAmt = 0.5f;
  {
    const Rgb ref = fog ? Rgb{255, 255, 255} : Rgb{255, 245, 225};
    const Rgb refSky = fog ? Rgb{160, 160, 165} : Rgb{130, 170, 225};
    const Rgb refGnd = fog ? Rgb{90, 90, 95} : Rgb{105, 105, 110};
    double S[3] = {srgb8(k.sunColor.r), srgb8(k.sunColor.g), srgb8(k.sunColor.b)};
    double R[3] = {srgb8(ref.r), srgb8(ref.g), srgb8(ref.b)};
    double maxS = std::max(S[0], std::max(S[1], S[2])), maxR = std::max(R[0], std::max(R[1], R[2]));
    double pS = perceived(S[0], S[1], S[2]);
    float u = (float)(pS > 0.0 ? perceived(R[0], R[1], R[2]) / pS * maxS / maxR : 0.0);
    P.sunR = (float)(S[0] * b * u);
    P.sunG = (float)(S[1] * b * u);
    P.sunB = (float)(S[2] * b * u);
    P.lmG = (float)std::min(b * maxS / maxR, 1.0);
    P.lmOn = fog ? 0 : 1;
    P.gForward = fog ? 0.63f : 0.675f;
    P.fluff = fog ? 0.7f : 0.6f;
    P.lrSkyR = srgb8(refSky.r);
    P.lrSkyG = srgb8(refSky.g);
    P.lrSkyB = srgb8(refSky.b);
    P.lrGndR = srgb8(refGnd.r);
    P.lrGndG = srgb8(refGnd.g);
    P.lrGndB = srgb8(refGnd.b);
  }

  // Sky.
  P.zenR = srgb8(k.zenith.r);
  P.zenG = srgb8(k.zenith.g);
  P.zenB = srgb8(k.zenith.b);
  P.horR = srgb8(k.horizon.r);
  P.horG = srgb8(k.horizon.g);
  P.horB = srgb8(k.horizon.b);
  P.hazeK = (float)(k.haze / 100.0 * 4.3e-5);
  P.sunGlow = (float)(k.sunGlow / 100.0);
  P.gtR = P.gtG = P.gtB = 1.0f;
  P.horCos = 1.0f;
  P.discA = 0.99992f;
  P.discB = 0.99998f;

  // Style.
  P.contrast = (float)(k.contrast / 100.0);
  P.saturation = (float)(k.saturation / 100.0);
  P.bandSoft = (float)(k.smoothness / 100.0);
  P.posterize = k.shadingSteps;
  if (k.flatColors && P.posterize > 0) {
    // Slots for 1..5 colours, from Shadows (0) to Highlights (4).
    static const int table[5][5] = {{4}, {0, 4}, {0, 2, 4}, {0, 1, 3, 4}, {0, 1, 2, 3, 4}};
    const Rgb slots[5] = {k.shadows, Rgb{105, 120, 210}, k.midtones, Rgb{255, 210, 160}, k.highlights};
    int nf = std::min(P.posterize, 5);
    P.flatOn = 1;
    P.flatN = nf;
    for (int j = 0; j < nf; ++j) {
      const Rgb& c = slots[table[nf - 1][j]];
      P.flR[j] = srgb8(c.r);
      P.flG[j] = srgb8(c.g);
      P.flB[j] = srgb8(c.b);
    }
  }

  P.steps = k.steps;
  P.lightSteps = k.lightSteps;
  P.lightSkipW = NB_LIGHT_SKIP_W;
  P.lightSkipAcc = NB_LIGHT_SKIP_ACC;
  P.outMode = k.outMode;
  P.colorSpace = NB_CS_DISPLAY;
  P.fogFall = (float)(k.heightFalloff / 100.0);
  P.fogTR = P.fogTG = P.fogTB = 1.0f;
  P.formation = k.formation;
  P.count = k.count;

  fill_geometry(P, k, s);

  // Fog variation and tail.
  P.fogVar = k.lensModel ? 1 : 0;
  P.fogTailTop = P.fogCrestThick = P.cloudThick;
  if (fog && k.lensModel) {
    double m = std::min(k.radX, k.radZ);
    double sm = std::max(s, 0.05);
    if (P.baseFreq > 0.0f && sm * 0.1 * m > 1.0 / P.baseFreq) P.baseFreq = (float)(1.0 / (sm * 0.1 * m));
    double q = std::max(P.baseFreq > 0.0f ? 3.0 / P.baseFreq : 0.0, 0.3 * m);
    P.fogPatchFreq = q > 0.001 ? (float)(1.0 / q) : 0.0f;
    if (P.fogFall > 0.0f) {
      P.fogTailA = 0.01f * P.fogFall;
      double H = (4.0 * P.fogFall + 1.0) * P.cloudThick;
      P.fogTailInvH = (float)(1.0 / H);
      P.fogTailTop = P.cloudThick = P.shadeThick = (float)(3.0 * H + P.cloudThick);
    }
  }
  if (!fog) {
    P.sigma = (float)(P.sigma * s);
    P.sigmaL = (float)(P.sigmaL * s);
  }
  return P;
}

// "Cumulus": one hero at the default place, seen from 100 m looking up 28 degrees.
inline Look cumulus_look() {
  Look k{};
  k.name = "cumulus";
  k.formation = NB_FORM_HERO;
  k.count = 1;
  k.posX = 0; k.posY = 2600; k.posZ = 4700;
  k.radX = 1364; k.radY = 1100; k.radZ = 1364;
  k.coverage = 95.4473; k.density = 264; k.scale = 100; k.detail = 85; k.edgeSoftness = 15;
  k.baseFlatness = 100; k.heightFalloff = 0;
  k.seed = 0;
  k.lensModel = true;
  k.altitude = 100; k.tilt = 28; k.aov = 60;
  k.sunDir = 210; k.sunElev = 40; k.sunColor = {255, 245, 225}; k.sunBrightness = 100;
  k.lowerShadow = {105, 105, 110}; k.upperShadow = {130, 170, 225}; k.shadowBrightness = 100;
  k.softness = 50;
  k.zenith = {45, 95, 185}; k.horizon = {175, 205, 235}; k.haze = 20; k.sunGlow = 40;
  k.contrast = 100; k.shadingSteps = 0; k.smoothness = 20; k.saturation = 100;
  k.flatColors = false;
  k.highlights = {255, 240, 215}; k.midtones = {140, 195, 255}; k.shadows = {75, 65, 150};
  k.steps = 48; k.lightSteps = 6;
  k.outMode = NB_OUT_SKY;
  return k;
}

// "Cumulus Trio" turned about two axes, with a rounded (not flat) base and a seed: three heroes in the
// rotated cloud frame. The sun is moved in front so the cloud is seen against the light.
inline Look rotated_look() {
  Look k = cumulus_look();
  k.name = "rotated";
  k.count = 3;
  k.posX = -770; k.posY = 1845; k.posZ = 5011;
  k.radX = 1837; k.radY = 1200; k.radZ = 1488;
  k.rotX = 8; k.rotY = 35; k.rotZ = 14;
  k.scale = 96; k.baseFlatness = 40; k.seed = 17;
  k.tilt = 20; k.aov = 85;
  k.sunDir = 160; k.sunElev = 25;
  return k;
}

// "Ground Fog" with three domes, the lens model's fog variation and a height falloff (so a tail),
// moved 2.5 km ahead and seen from 300 m looking down 3 degrees, over the default sky.
inline Look fog_look() {
  Look k = cumulus_look();
  k.name = "fog";
  k.formation = NB_FORM_FOG;
  k.count = 3;
  k.posX = 0; k.posY = 400; k.posZ = 2500;
  k.radX = 4000; k.radY = 400; k.radZ = 1500;
  k.coverage = 70; k.density = 100; k.scale = 100; k.detail = 70; k.edgeSoftness = 80;
  k.heightFalloff = 40;
  k.seed = 5;
  k.lensModel = true;
  k.altitude = 300; k.tilt = -3; k.aov = 50;
  k.sunDir = 180; k.sunElev = 55; k.sunColor = {255, 255, 255};
  k.lowerShadow = {90, 90, 95}; k.upperShadow = {160, 160, 165}; k.shadowBrightness = 60;
  k.softness = 70;
  k.haze = 0; k.sunGlow = 0; k.contrast = 120;
  return k;
}

// "Low Mist": five flat domes 4 m tall along the ground, thinning with height (so a tail), seen from
// eye height looking level, the fog alone with its alpha: every ray crosses a long stretch of thin fog.
inline Look low_mist_look() {
  Look k = fog_look();
  k.name = "low_mist";
  k.count = 5;
  k.posX = 0; k.posY = 4; k.posZ = 80;
  k.radX = 1200; k.radY = 4; k.radZ = 150;
  k.coverage = 60; k.density = 12; k.scale = 50; k.detail = 100; k.edgeSoftness = 50;
  k.heightFalloff = 70;
  k.seed = 0;
  k.altitude = 1.7; k.tilt = 0; k.aov = 50;
  k.sunDir = 120; k.sunElev = 40; k.sunColor = {255, 250, 240}; k.sunBrightness = 0;
  k.lowerShadow = {110, 125, 150}; k.upperShadow = {110, 125, 150}; k.shadowBrightness = 160;
  k.softness = 80;
  k.zenith = {0, 0, 0}; k.horizon = {230, 235, 240};
  k.contrast = 100;
  k.outMode = NB_OUT_ALPHA;
  return k;
}

// "Anime Cel": three heroes, three shading steps with a flat palette, no smoothing.
inline Look anime_cel_look() {
  Look k = cumulus_look();
  k.name = "anime_cel";
  k.count = 3;
  k.posX = -600; k.posY = 2620; k.posZ = 6040;
  k.radX = 1488; k.radY = 1200; k.radZ = 1488;
  k.density = 440; k.scale = 110; k.detail = 25; k.edgeSoftness = 15;
  k.tilt = 26; k.aov = 60;
  k.sunDir = 200; k.sunElev = 50; k.sunColor = {241, 236, 255}; k.sunBrightness = 148;
  k.lowerShadow = {114, 118, 206}; k.upperShadow = {141, 163, 240}; k.shadowBrightness = 200;
  k.softness = 56;
  k.zenith = {25, 105, 225}; k.horizon = {165, 215, 250}; k.haze = 10; k.sunGlow = 15;
  k.contrast = 140; k.shadingSteps = 3; k.smoothness = 0; k.saturation = 100;
  k.flatColors = true;
  k.highlights = {233, 235, 253}; k.midtones = {190, 200, 250}; k.shadows = {96, 117, 248};
  return k;
}

// The cumulus against the light: the sun low in front of the camera, inside the view, so the sky's
// glow and disc and the clouds' forward scattering show. Only for looking at.
inline Look backlit_look() {
  Look k = cumulus_look();
  k.name = "backlit";
  k.sunDir = 20;
  k.sunElev = 14;
  k.tilt = 24;
  return k;
}

struct Fixture {
  const char* name;
  NBParams P;
};

// The four fixtures for a layer of w x h pixels.
inline void all_fixtures(int w, int h, Fixture out[4]) {
  const Look looks[4] = {cumulus_look(), rotated_look(), fog_look(), anime_cel_look()};
  for (int i = 0; i < 4; ++i) {
    out[i].name = looks[i].name;
    out[i].P = build(looks[i], w, h);
  }
}


}  // namespace nbtest
