// The hero and fog density fields bit for bit against their formulas written out a second time in
// single precision, in the order the formulas give them. The hand-worked tests in density_test.cpp
// and fog_test.cpp compare with double-precision values under a tolerance, so they cannot see a
// regrouped product, a contracted multiply-add or a literal that lost a digit; every such change moves
// the rendered clouds of existing projects by a few ulps, and this comparison catches it.
#include "tests/renderer/fixtures.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <random>

namespace {

// ------------------------------------------------------------------------------------------------
// Second reading of the formulas. Only the shared helpers (hashes, nb_tex3, smoothstep, remap, the
// rotation into the cloud frame) are taken from the renderer.
// ------------------------------------------------------------------------------------------------

float ref_base_drop(float flat) {
  // The weights are scaled so that flat = 0 gives (0.30 + 0.325) * 1.6 = 1 and flat = 1 gives 0.
  // Nothing is clamped: past flat = 1 the linear term turns the drop negative.
  const float u = 1.0f - flat;
  const float u3 = u * u * u;
  return (0.30f * u + 0.325f * (u3 * u3)) * (1.6f * 1.0f);
}

// Piecewise linear table over x, the hero's height divided by its mean radius. With ry = rx = rz =
// 1, x = 1 lies between the knots 0.88 and 1.20, so d = 0.78 - 0.12 * 0.46875 = 0.72375, and
// 0.82375 in a group.
float ref_base_dropmax(float ry, float rx, float rz, int group) {
  static const float xs[8] = {0.50f, 0.88f, 1.20f, 1.61f, 2.00f, 2.64f, 3.64f, 4.00f};
  static const float ds[8] = {0.80f, 0.78f, 0.63f, 0.53f, 0.46f, 0.40f, 0.375f, 0.36f};
  // Slopes with the knots' differences written as literals.
  static const float slope[7] = {-0.02f / 0.38f, -0.15f / 0.32f,  -0.10f / 0.41f, -0.07f / 0.39f,
                                 -0.06f / 0.64f, -0.025f / 1.00f, -0.015f / 0.36f};
  const float x = ry / (0.5f * (rx + rz));
  // This start value is the answer for x >= 4, where no interval of the loop matches; the branch
  // below handles the other end, x <= 0.5.
  float d = ds[7];
  if (x <= xs[0]) {
    d = ds[0];
  } else {
    for (int i = 0; i < 7; ++i)
      if (x >= xs[i] && x < xs[i + 1]) d = ds[i] + (x - xs[i]) * slope[i];
  }
  return group != 0 ? d + 0.10f : d;
}

// Linear up to v = 0.85, then a square term that starts with zero slope, so there is no kink at
// the join. At v = 1 it adds 6.6666667 * 0.0225 = 0.15 to 0.8, giving 0.95.
float ref_cov_fill(float v) {
  const float k = std::fmax(v - 0.85f, 0.0f);
  return 0.3f + 0.5f * v + 6.6666667f * (k * k);
}

// Value noise: hashes at the four lattice corners, blended with smoothed weights. Using floor
// rather than truncation keeps the fraction in 0..1 for negative input: x = -0.25 gives cell -1
// and fraction 0.75, smoothed to 0.84375.
float ref_vnoise2(float x, float y, nb_uint seed) {
  const float fx = std::floor(x), fy = std::floor(y);
  float tx = x - fx, ty = y - fy;
  tx = tx * tx * (3.0f - 2.0f * tx);
  ty = ty * ty * (3.0f - 2.0f * ty);
  const int ix = (int)fx, iy = (int)fy;  // the callers below stay far inside the int range
  const float h00 = nb_hash01(nb_hash2i(ix, iy, seed)), h10 = nb_hash01(nb_hash2i(ix + 1, iy, seed));
  const float h01 = nb_hash01(nb_hash2i(ix, iy + 1, seed)), h11 = nb_hash01(nb_hash2i(ix + 1, iy + 1, seed));
  const float a = h00 + (h10 - h00) * tx;
  const float b = h01 + (h11 - h01) * tx;
  return a + (b - a) * ty;
}

// Three octaves whose weights sum to 1, so the result stays in the range of the noise itself. Each
// octave turns the previous octave's point by about 36 degrees and scales it by about 2, offsets
// included, so x2 and y2 must be built from x1 and y1 and not from x and y.
float ref_fbm2(float x, float y, nb_uint seed) {
  float v = ref_vnoise2(x, y, seed) * 0.5714286f;
  const float x1 = 1.62f * x - 1.18f * y + 17.1f, y1 = 1.18f * x + 1.62f * y + 9.7f;
  v = v + ref_vnoise2(x1, y1, seed + 1u) * 0.2857143f;
  const float x2 = 1.62f * x1 - 1.18f * y1 + 3.3f, y2 = 1.18f * x1 + 1.62f * y1 + 31.9f;
  v = v + ref_vnoise2(x2, y2, seed + 2u) * 0.1428571f;
  return v;
}

float ref_octaves(nb4 t) { return 0.625f * t.x + 0.25f * t.y + 0.125f * t.z; }

// Detail noise from two fetches, the second at 2.9 times the frequency and derived from the
// already shifted dp. The noise is inverted progressively over the lowest tenth of the height: at
// hf = 0.05 the mix is 0.5 whatever was fetched, and from hf = 0.1 up it is 1 - hi.
float ref_hero_detail(const NBParams& P, const nb4f* det, nb3 p, float hf) {
  const nb3 dp = nb3_make((p.x + P.detOffX) * P.detFreq + P.detShiftX, (p.y + P.detOffY) * P.detFreq + P.detShiftY,
                          (p.z + P.detOffZ) * P.detFreq + P.detShiftZ);
  const float hi = ref_octaves(nb_tex3(det, 32, dp));
  const nb3 dp2 = nb3_make(2.9f * dp.x + 0.31f, 2.9f * dp.y + 0.17f, 2.9f * dp.z + 0.43f);
  const float hi2 = ref_octaves(nb_tex3(det, 32, dp2));
  const float k = nb_saturate(10.0f * hf);
  return 0.6f * nb_mix(hi, 1.0f - hi, k) + 0.4f * nb_mix(hi2, 1.0f - hi2, k);
}

// The coefficients form a rotation, so noise keeps its scale and only its axes tilt against the
// lattice. With fogVar = 0 the point passes through unchanged.
nb3 ref_tilt(const NBParams& P, nb3 q) {
  if (P.fogVar == 0) return q;
  // Row by row, each coefficient with its sign, summed x + y + z.
  return nb3_make(0.8529246f * q.x + (-0.1761930f) * q.y + 0.4914017f * q.z,
                  0.3931453f * q.x + 0.8360956f * q.y + (-0.3825975f) * q.z,
                  (-0.3434478f) * q.x + 0.5195191f * q.y + 0.7823960f * q.z);
}

// Height of the fog top above cloudBottom at (x, z), 0 outside every footprint. One hero gives a
// plain half ellipsoid; several are joined by a smooth maximum, worked in units of the first
// hero's height. All radii, and heroRy[0], must be nonzero.
float ref_fog_top(const NBParams& P, float x, float z) {
  if (P.count <= 1) {
    const float u = (x - P.heroX[0]) / P.heroRx[0], w = (z - P.heroZ[0]) / P.heroRz[0];
    const float r2 = u * u + w * w;
    return r2 < 1.0f ? P.heroRy[0] * std::sqrt(1.0f - r2) : 0.0f;
  }
  const float inv = 1.0f / P.heroRy[0], k = 0.6f;
  float H = 0.0f;
  for (int i = 0; i < P.count; ++i) {
    const float u = (x - P.heroX[i]) / P.heroRx[i], w = (z - P.heroZ[i]) / P.heroRz[i];
    const float r2 = u * u + w * w;
    if (r2 >= 1.0f) continue;
    const float h = P.heroRy[i] * std::sqrt(1.0f - r2) * inv;
    // Tops closer than k = 0.6 are raised where they meet. Two heroes both at h = 1 give 1 + 0.6 *
    // 0.25 = 1.15. Since H starts at 0, a lone low top is raised too: h = 0.1 gives about 0.204.
    const float hh = std::fmax((k - std::fabs(h - H)) / k, 0.0f);
    H = std::fmax(h, H) + hh * hh * k * 0.25f;
  }
  return P.heroRy[0] * H;
}

// Same two-fetch blend as the hero detail, but inverted at every height, without the shifts, and
// with y scaled by ky. The tilt comes last on each fetch: dp2 is derived from the untilted dp, so
// tilting dp earlier would rotate the second fetch twice.
float ref_fog_detail(const NBParams& P, const nb4f* det, nb3 p, float ky) {
  const nb3 dp = nb3_make((p.x + P.detOffX) * P.detFreq, (p.y + P.detOffY) * P.detFreq * ky, (p.z + P.detOffZ) * P.detFreq);
  const float hi = ref_octaves(nb_tex3(det, 32, ref_tilt(P, dp)));
  const nb3 dp2 = nb3_make(2.9f * dp.x + 0.31f, 2.9f * dp.y + 0.17f, 2.9f * dp.z + 0.43f);
  const float hi2 = ref_octaves(nb_tex3(det, 32, ref_tilt(P, dp2)));
  return 0.6f * (1.0f - hi) + 0.4f * (1.0f - hi2);
}

// Body noise as both formations carve it.
float ref_body(nb4 b4, float pw2, float& low) {
  // Blends in the second fetch at 35 percent, then stretches contrast: a blend of 0.12 or less
  // becomes 0, and about 0.878 or more becomes 1.
  const float base = nb_saturate((nb_mix(b4.x, pw2, 0.35f) - 0.12f) * 1.32f);
  low = 0.625f * b4.y + 0.25f * b4.z + 0.125f * b4.w;
  // The low octaves carve the body by raising the lower edge of the remap: low = 1 leaves base as
  // it is, while low = 0 removes everything below 0.35.
  return nb_remap(base, (1.0f - low) * 0.35f, 1.0f, 0.0f, 1.0f);
}

// Fog is a body under the local top plus an optional thin tail above it. Outside the footprint or
// at or below cloudBottom the density is 0, tail included. Once the tail is known, each later exit
// for a missing body must return tail, not 0, or the haze would get holes where the body ends.
float ref_fog(const NBParams& P, const nb4f* baseTex, const nb4f* det, nb3 p, int withDetail) {
  if (P.rotOn) p = nb_hero_local(P, p);
  const float Htop = ref_fog_top(P, p.x, p.z);
  if (Htop <= 1.0f) return 0.0f;
  const float hy = p.y - P.cloudBottom;
  if (hy <= 0.0f) return 0.0f;
  float tail = 0.0f;
  if (P.fogTailA > 0.0f) {
    // The tail reaches full strength where the local top is at least a third of the first hero's
    // height, and thins towards the rim of the footprint.
    const float edge = nb_saturate(3.0f * Htop / P.heroRy[0]);
    const float topFade = 1.0f - nb_smoothstep(0.6f, 1.0f, hy / P.fogTailTop);
    const nb3 tp = nb3_make((p.x + P.baseOffX) * P.baseFreq * 0.35f + 0.71f, (p.y + P.baseOffY) * P.baseFreq * 0.35f + 0.13f,
                            (p.z + P.baseOffZ) * P.baseFreq * 0.35f + 0.47f);
    const float blob = nb_tex3(baseTex, 128, ref_tilt(P, tp)).x;
    tail = P.fogTailA * (0.45f + 0.55f * P.coverage) * std::exp(-hy * P.fogTailInvH) * edge * topFade *
           (0.4f + 1.2f * blob);
  }
  // hf measures height against the local top, while hfAbs below measures it against the first
  // hero's height. The envelope follows hf; the upper fade, the falloff and the erosion weight
  // follow hfAbs.
  const float hf = hy / Htop;
  if (hf >= 1.5f) return tail;
  // ky falls from 1.4 at type 0 to 0.35 at type 1, so noise features become four times as tall.
  const float hfAbs = hy / P.heroRy[0], type = P.cloudType, ky = nb_mix(1.4f, 0.35f, type);
  const nb3 bp = nb3_make((p.x + P.baseOffX) * P.baseFreq, (p.y + P.baseOffY) * P.baseFreq * ky, (p.z + P.baseOffZ) * P.baseFreq);
  const nb4 b4 = nb_tex3(baseTex, 128, ref_tilt(P, bp));
  nb3 bp2 = nb3_make(0.41f * bp.x + 0.137f, 0.41f * bp.y + 0.371f, 0.41f * bp.z + 0.229f);
  float covL = P.coverage;
  // Variation turns the second body fetch about y and makes coverage patchy. The factor runs from
  // 0.25 to 1.5, so coverage 0.5 varies between 0.125 and 0.75, and coverage 0.8 is capped at 1
  // where the factor would give 1.2.
  if (P.fogVar == 1) {
    bp2 = nb3_make((0.8f * bp.x + 0.6f * bp.z) * 0.41f + 0.137f, 0.41f * bp.y + 0.371f,
                   (0.8f * bp.z - 0.6f * bp.x) * 0.41f + 0.229f);
    const float px = (p.x + P.baseOffX) * P.fogPatchFreq, pz = (p.z + P.baseOffZ) * P.fogPatchFreq;
    const nb3 pq = nb3_make(0.6f * px - 0.8f * pz + 0.53f, 0.61f, 0.8f * px + 0.6f * pz + 0.19f);
    const float patch = nb_tex3(baseTex, 128, ref_tilt(P, pq)).x;
    covL = std::fmin(P.coverage * (0.25f + 1.25f * nb_smoothstep(0.25f, 0.75f, patch)), 1.0f);
  }
  const float pw2 = nb_tex3(baseTex, 128, ref_tilt(P, bp2)).x;
  float low;
  const float base = ref_body(b4, pw2, low);
  const float kTop = nb_mix(1.8f, 1.15f, type);
  float wob = (b4.x - 0.5f) * 0.8f + (low - 0.5f) * 0.35f;
  // Without detail this 0.5 does not affect the result: the next line takes its other branch, and
  // the function returns before the erosion step.
  const float hiMod = withDetail ? ref_fog_detail(P, det, p, ky) : 0.5f;
  // The branch without detail adds what hiMod = 1 would add, the upper end of the detail term, so
  // the coarse envelope is not narrower than the detailed one.
  wob = withDetail ? wob + (hiMod - 0.5f) * 0.4f * P.detailAmt : wob + 0.5f * 0.4f * P.detailAmt;
  const float a = (1.0f - hf) * kTop + wob - 0.0f;
  float envM = nb_smoothstep(0.0f, 0.28f, a);
  // At fogFall = 0 both forms agree in exact arithmetic, as the mix gives 0.75 and the exponential
  // 1. At fogFall = 1 the fade begins at 0.2 of the height and the exponential alone leaves about
  // 0.135 at half height.
  if (P.fogFall <= 0.0f)
    envM = envM * (1.0f - nb_smoothstep(0.75f, 1.0f, hfAbs));
  else
    envM = envM * (1.0f - nb_smoothstep(nb_mix(0.75f, 0.2f, P.fogFall), 1.0f, hfAbs)) *
           std::exp(-4.0f * P.fogFall * hfAbs);
  if (envM <= 0.0f) return tail;
  const float cov = 0.55f + 0.4f * covL;
  float shape = nb_saturate(nb_remap(base * envM, 1.0f - cov, 1.0f, 0.0f, 1.0f) * (0.5f + 0.5f * cov));
  // The pool thickens the lowest quarter of the local height. Adding it times (1 - shape) fills
  // only the remaining room, so the sum cannot pass 1: shape 0.5 with pool 0.4 gives 0.7.
  const float pool = (1.0f - nb_smoothstep(0.0f, 0.25f, hf)) * (0.35f + 0.3f * (1.0f - type)) * covL * envM;
  shape = shape + pool * (1.0f - shape);
  if (shape <= 0.0f) return tail;
  // The coarse result skips both the detail erosion and the softExp power, so it is a different
  // quantity from the detailed density and not an approximation to the same bits.
  if (!withDetail) return nb_saturate(shape + tail);
  const float wTop = nb_mix(0.8f, 1.15f, nb_smoothstep(0.5f, 1.0f, hfAbs));
  const float fin = nb_saturate(nb_remap(shape, hiMod * P.detailAmt * 0.5f * wTop, 1.0f, 0.0f, 1.0f));
  if (fin <= 0.0f) return tail;
  const float v = std::pow(fin, P.softExp);
  return tail > 0.0f ? nb_saturate(v + tail) : v;
}

// Fog records branch off at once. For heroes, the code finds the nearest ellipsoid or lobe (e,
// best), shapes the vertical profile of that hero, and then multiplies body noise by profile and
// envelope before the coverage remap. Only the detailed path goes on to erosion and softExp.
float ref_density(const NBParams& P, const nb4f* baseTex, const nb4f* det, nb3 p, int withDetail) {
  if (P.formation == NB_FORM_FOG) return ref_fog(P, baseTex, det, p, withDetail);
  if (P.rotOn) p = nb_hero_local(P, p);
  // Lobes fade in from type 0.85 to 1, and lobe 1 only from 0.95. At type 0.975, l3 is 0.5 and
  // lobe3 is 1 - 0.125 = 0.875.
  const float lobeW = nb_saturate((P.cloudType - 0.85f) / 0.15f);
  const int lobeK = lobeW > 0.0f ? 3 : 0;
  const float l3 = 1.0f - nb_saturate((P.cloudType - 0.95f) * 20.0f);
  const float lobe3 = 1.0f - l3 * l3 * l3;
  float e = -1.0f;
  int best = 0;
  for (int i = 0; i < P.count; ++i) {
    // With centre 0.35H and vertical radius 0.65H the ellipsoid tops out exactly at H above heroY.
    // At full lobe weight the radius shrinks by a fifth, lowering that top to 0.87H and leaving
    // the lobes to form the summit.
    const float H = P.heroRy[i], cy = P.heroY[i] + 0.35f * H, vr = 0.65f * H * (1.0f - 0.20f * lobeW);
    // Depth measure: 1 at the centre, 0 on the surface, negative outside. Lobes use the same
    // scale, so the maximum below is their union.
    float ei = 1.0f - nb_length(nb3_make((p.x - P.heroX[i]) / P.heroRx[i], (p.y - cy) / vr, (p.z - P.heroZ[i]) / P.heroRz[i]));
    for (int k = 0; k < lobeK; ++k) {
      if (k == 1 && lobe3 <= 0.0f) continue;
      // Each lobe uses three consecutive hash inputs, spaced 7 per lobe and 17 per hero, so no two
      // lobes of a record share one. Skipping lobe 1 leaves the others in place, and the unsigned
      // arithmetic wraps for large or negative seeds.
      const nb_uint hs = (nb_uint)P.seed * 131u + (nb_uint)i * 17u + (nb_uint)k * 7u + 101u;
      const float h0 = nb_hash01(nb_hash_u(hs)), h1 = nb_hash01(nb_hash_u(hs + 1u)), h2 = nb_hash01(nb_hash_u(hs + 2u));
      const float az = (((float)k + 0.5f + 0.6f * (h0 - 0.5f)) / 3.0f) * 6.2831853f + 1.3f * h2;
      const float el = 0.35f + 0.45f * h1;
      const float rl = 0.5f * (P.heroRx[i] + P.heroRz[i]) * (0.45f + 0.20f * h2) * (0.7f + 0.3f * lobeW);
      const float lx = P.heroX[i] + 0.55f * P.heroRx[i] * std::cos(el) * std::cos(az);
      float ly = cy + 0.55f * vr * std::sin(el);
      const float lz = P.heroZ[i] + 0.55f * P.heroRz[i] * std::cos(el) * std::sin(az);
      // Lobes 0 and 2 are fully out at lobeW = 2/3, which is type 0.95, just where lobe 1 begins
      // to emerge.
      const float tk = k == 1 ? lobe3 : nb_saturate(1.5f * lobeW);
      const float tr = 1.0f - (1.0f - tk) * (1.0f - tk) * (1.0f - tk);
      // A lobe centred at lyHide has its top at cy + 0.585 * vr, below the hero's own top. A young
      // lobe (tr near 0) starts there and rises to its final ly as tr reaches 1; the test below
      // makes sure the shift only ever lowers it.
      const float lyHide = cy + 0.835f * vr - 1.35f * rl - 0.25f * vr;
      if (lyHide < ly) ly = ly - (1.0f - tr) * (ly - lyHide);
      ei = std::fmax(ei, 1.0f - nb_length(nb3_make(p.x - lx, (p.y - ly) / 1.35f, p.z - lz)) / rl);
    }
    if (ei > e) {
      e = ei;
      best = i;
    }
  }
  // For noise in 0..1 and detailAmt up to 1, wob is at most 0.4 + 0.175 + 0.2 = 0.775, so below
  // -0.8 the envelope would be 0 anyway. The exit also covers points too far out to have set best.
  if (e < -0.8f) return 0.0f;
  const float Hb = P.heroRy[best];
  const float amp = 0.05f + 0.10f * (1.0f - P.cloudType);
  const float bw = 1.0f / (0.6f * std::fmin(P.heroRx[best], P.heroRz[best]));
  const float nb = ref_fbm2((p.x + P.baseOffX) * bw + P.anchStX * bw * P.anchZm1,
                            (p.z + P.baseOffZ) * bw + P.anchStZ * bw * P.anchZm1, (nb_uint)P.seed * 31u + 7u);
  const float per = nb_hash01(nb_hash_u((nb_uint)P.seed * 977u + (nb_uint)best * 13u + 3u)) - 0.5f;
  // The noise moves the base by at most 0.8 and the per-hero offset by at most 0.3, times amp <=
  // 0.15: no more than 0.165 of Hb. The divisor top - baseY therefore stays positive.
  const float baseY = P.heroY[best] + ((nb - 0.5f) * 1.6f + per * 0.6f) * amp * Hb;
  const float top = P.heroY[best] + Hb;
  const float hfTop = (p.y - baseY) / (top - baseY);
  // The base is lowered by up to dropmax times heroHmax, and not at all at baseFlat = 1. Only hf,
  // which drives the bottom fade, uses the lowered base; hfTop keeps baseY so that the top fade
  // does not move with the drop.
  const float baseLo = baseY - ref_base_drop(P.baseFlat) *
                                   ref_base_dropmax(Hb, P.heroRx[best], P.heroRz[best], P.count > 1 ? 1 : 0) * P.heroHmax;
  const float hf = (p.y - baseLo) / (top - baseLo);
  if (hf <= 0.0f || hfTop >= 1.0f) return 0.0f;
  const float grad = nb_smoothstep(0.0f, 0.06f + 0.12f * (1.0f - P.cloudType), hf) *
                     (1.0f - nb_smoothstep(0.7f + 0.25f * P.cloudType, 1.0f, hfTop));
  if (grad <= 0.0005f) return 0.0f;
  const float cov = ref_cov_fill(P.coverage);
  const nb3 bp = nb3_make((p.x + P.baseOffX) * P.baseFreq + P.baseShiftX, (p.y + P.baseOffY) * P.baseFreq + P.baseShiftY,
                          (p.z + P.baseOffZ) * P.baseFreq + P.baseShiftZ);
  const nb4 b4 = nb_tex3(baseTex, 128, bp);
  const float pw2 = nb_tex3(baseTex, 128, nb3_make(0.41f * bp.x + 0.137f, 0.41f * bp.y + 0.371f, 0.41f * bp.z + 0.229f)).x;
  float low;
  float base = ref_body(b4, pw2, low);
  const bool sty = P.posterize > 0;
  if (sty) base = nb_mix(base, b4.y, 0.55f);
  base = base * grad;
  float wob = sty ? (b4.y - 0.5f) * 0.9f + (b4.x - 0.5f) * 0.25f : (b4.x - 0.5f) * 0.8f + (low - 0.5f) * 0.35f;
  const float ds = sty ? 0.15f : 0.4f;
  float hiMod = 0.0f;
  if (withDetail) {
    // Detail can add at most 0.5 * ds * detailAmt, so a point still negative with that much has a
    // zero envelope and needs no detail fetches. The -1e-4 margin keeps rounding from turning a
    // faint sample into 0.
    if (e + wob + 0.5f * ds * P.detailAmt < -1e-4f) return 0.0f;
    hiMod = ref_hero_detail(P, det, p, hf);
    wob = wob + (hiMod - 0.5f) * ds * P.detailAmt;
  } else {
    wob = wob + 0.5f * ds * P.detailAmt;
  }
  const float envM = nb_smoothstep(0.0f, 0.28f, e + wob);
  if (envM <= 0.0f) return 0.0f;
  base = base * envM;
  const float x = P.softExp - 1.0f;
  // Shifts the coverage threshold to offset the softExp power: nothing at softExp = 1, 0.28 + 0.16
  // = 0.44 lower at 3, and about 0.078 higher at 0.3.
  const float softShift = 0.14f * x + 0.04f * (x * x);
  base = nb_remap(base, 1.0f - cov - softShift, 1.0f, 0.0f, 1.0f) * (0.5f + 0.5f * cov);
  if (base <= 0.0f) return 0.0f;
  if (!withDetail) return nb_saturate(base);
  const float fin = nb_saturate(nb_remap(base, hiMod * P.detailAmt * 0.5f, 1.0f, 0.0f, 1.0f));
  if (fin <= 0.0f) return 0.0f;
  return std::pow(fin, P.softExp);
}

// ------------------------------------------------------------------------------------------------
// Records: random heroes and fogs that meet the record's invariants, with and without lobes,
// rotation, several heroes, the stylised look, fog variation, falloff and tail.
// ------------------------------------------------------------------------------------------------

struct Rng {
  // One generator feeds records and sample points alike, so adding, removing or reordering a draw
  // changes every record and point after it.
  std::mt19937 g;
  float operator()(float a, float b) { return std::uniform_real_distribution<float>(a, b)(g); }
  bool coin() { return (g() & 1u) != 0u; }
};

// Starts from a fixture so that fields not drawn here keep valid values, then overwrites what the
// density formulas read. All NB_MAX_HERO slots are filled whatever count is, so the number of
// draws in that loop does not depend on it.
NBParams random_record(Rng& r, bool fog) {
  NBParams P = fog ? nbtest::ground_fog() : nbtest::hero_cumulus();
  P.count = 1 + (int)(r.g() % NB_MAX_HERO);
  for (int i = 0; i < NB_MAX_HERO; ++i) {
    P.heroX[i] = r(-1500.0f, 1500.0f);
    P.heroZ[i] = r(-1500.0f, 1500.0f);
    P.heroY[i] = r(800.0f, 1200.0f);
    P.heroRx[i] = r(300.0f, 1500.0f);
    P.heroRz[i] = r(300.0f, 1500.0f);
    P.heroRy[i] = fog ? r(50.0f, 300.0f) : r(400.0f, 2500.0f);
  }
  // Half of the heroes tower (lobes above 0.85, lobe 1 above 0.95).
  P.cloudType = r.coin() ? r(0.8f, 1.0f) : r(0.0f, 1.0f);
  P.coverage = r(0.0f, 1.0f);
  // About half of these seeds are negative, which exercises the casts to unsigned in the hashes.
  P.seed = (int)r.g();
  P.baseFlat = r(0.0f, 1.0f);
  P.heroHmax = r(100.0f, 2000.0f);
  P.detailAmt = r(0.0f, 1.0f);
  P.softExp = r(0.3f, 3.0f);
  P.posterize = r.coin() ? 4 : 0;
  P.anchStX = r(-5.0f, 5.0f);
  P.anchStZ = r(-5.0f, 5.0f);
  P.anchZm1 = r(0.0f, 2.0f);
  P.baseOffX = r(-100.0f, 100.0f);
  P.baseOffY = r(-100.0f, 100.0f);
  P.baseOffZ = r(-100.0f, 100.0f);
  P.detOffX = r(-100.0f, 100.0f);
  P.detOffY = r(-100.0f, 100.0f);
  P.detOffZ = r(-100.0f, 100.0f);
  P.baseShiftX = r(0.0f, 1.0f);
  P.baseShiftY = r(0.0f, 1.0f);
  P.baseShiftZ = r(0.0f, 1.0f);
  P.detShiftX = r(0.0f, 1.0f);
  P.detShiftY = r(0.0f, 1.0f);
  P.detShiftZ = r(0.0f, 1.0f);
  if (fog) {
    P.cloudBottom = r(-10.0f, 10.0f);
    P.fogVar = r.coin() ? 1 : 0;
    P.fogPatchFreq = r(0.0005f, 0.005f);
    // A continuous draw would practically never hit exactly 0, so the coin forces the branches
    // without falloff, and below without tail, to be tested.
    P.fogFall = r.coin() ? r(0.0f, 1.0f) : 0.0f;
    P.fogTailA = r.coin() ? r(0.0f, 0.3f) : 0.0f;
    P.fogTailInvH = 1.0f / r(100.0f, 800.0f);
    P.fogTailTop = r(300.0f, 2000.0f);
  }
  if (r.coin()) {  // turned about y
    const float a = r(-1.0f, 1.0f), c = std::cos(a), s = std::sin(a);
    const float m[9] = {c, 0.0f, -s, 0.0f, 1.0f, 0.0f, s, 0.0f, c};
    std::memcpy(P.rotM, m, sizeof m);
    P.rotOn = 1;
    P.bsX = r(-100.0f, 100.0f);
    P.bsY = r(0.0f, 1500.0f);
  }
  return P;
}

// Stricter than ==: it tells 0 from -0, and it accepts two NaNs only when their bits agree.
bool same_bits(float a, float b) { return std::memcmp(&a, &b, sizeof a) == 0; }

TEST(DensityBits, HeroAndFogMatchTheFormulasInSinglePrecision) {
  const nb4f* base = nbtest::noise(NB_BASE_N, 21u);
  const nb4f* det = nbtest::noise(NB_DET_N, 22u);
  struct Kind {
    const char* what;
    bool fog;
  };
  const Kind kinds[] = {{"hero", false}, {"fog", true}};
  Rng r{std::mt19937(20240611u)};
  for (const Kind& k : kinds) {
    int filled[2] = {0, 0}, mismatches = 0;
    // 120 records of 1500 points, each with and without detail, make 360000 comparisons per kind.
    for (int rec = 0; rec < 120; ++rec) {
      const NBParams P = random_record(r, k.fog);
      for (int s = 0; s < 1500; ++s) {
        const nb3 p = k.fog ? nb3_make(r(-3000.0f, 3000.0f), r(-10.0f, 700.0f), r(-3000.0f, 3000.0f))
                            : nb3_make(r(-3000.0f, 3000.0f), r(0.0f, 4000.0f), r(-3000.0f, 3000.0f));
        for (int d = 0; d <= 1; ++d) {
          const float got = nb_density(P, base, det, p, 0.5f, d);
          const float want = ref_density(P, base, det, p, d);
          filled[d] += got > 0.0f;
          // The counter is reached only when the bits differ, so it counts every mismatch while
          // only the first five are printed.
          if (!same_bits(got, want) && ++mismatches <= 5)
            ADD_FAILURE() << k.what << " record " << rec << " detail " << d << " at " << p.x << "," << p.y << ","
                          << p.z << ": " << got << " (" << std::hexfloat << got << "), formulas give " << want;
        }
      }
    }
    EXPECT_EQ(mismatches, 0) << k.what;
    // The samples do reach the clouds, with and without detail.
    EXPECT_GT(filled[0], 2000) << k.what;
    // Without these lower bounds the test could pass on samples that are 0 on both sides,
    // comparing little beyond the early exits.
    EXPECT_GT(filled[1], 2000) << k.what;
  }
}

// The ranges run past the useful ones to reach both sides of each branch: ry over mean radius goes
// from about 0.03 to 20, beyond both ends of the knot table, and v spans the 0.85 knee. ASSERT
// stops at the first difference.
TEST(DensityBits, HelpersMatchTheFormulasInSinglePrecision) {
  Rng r{std::mt19937(7u)};
  for (int i = 0; i < 100000; ++i) {
    const float flat = r(-0.5f, 1.5f);
    ASSERT_TRUE(same_bits(nb_base_drop(flat), ref_base_drop(flat))) << flat;
    const float ry = r(0.1f, 10.0f), rx = r(0.5f, 3.0f), rz = r(0.5f, 3.0f);
    const int group = r.coin() ? 1 : 0;
    ASSERT_TRUE(same_bits(nb_base_dropmax(ry, rx, rz, group), ref_base_dropmax(ry, rx, rz, group)))
        << ry << " " << rx << " " << rz;
    const float v = r(-1.0f, 2.0f);
    ASSERT_TRUE(same_bits(nb_cov_fill(v), ref_cov_fill(v))) << v;
    const float x = r(-1000.0f, 1000.0f), y = r(-1000.0f, 1000.0f);
    const nb_uint seed = (nb_uint)r.g();
    ASSERT_TRUE(same_bits(nb_fbm2(x, y, seed), ref_fbm2(x, y, seed))) << x << " " << y;
    // Hero centres and radii stay within 1500, so points out to 5000 fall both inside footprints
    // and well outside them.
    const float fx = r(-5000.0f, 5000.0f), fz = r(-5000.0f, 5000.0f);
    NBParams F = random_record(r, true);
    ASSERT_TRUE(same_bits(nb_fog_top(F, fx, fz), ref_fog_top(F, fx, fz))) << fx << " " << fz;
  }
}

}  // namespace
