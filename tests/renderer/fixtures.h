// Hand-made renderer inputs for tests: NBParams records that meet the record's invariants, and small
// synthetic noise volumes whose samples are known in closed form.
#pragma once

#include "renderer/nb_shared.inl"

#include <cmath>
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

}  // namespace nbtest
