// Ground fog density: dome tops and their smooth union, the variation tilt, the detail value, and
// the density itself, worked by hand on synthetic volumes and read back through a probe volume.
#include "tests/renderer/fixtures.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <vector>

namespace {

using nbtest::clamp01;
using nbtest::remap01;
using nbtest::smooth;

const float kNaN = std::numeric_limits<float>::quiet_NaN();

const nb4f* base_const(float v) { return nbtest::const_volume(NB_BASE_N, v); }
const nb4f* det_quarter() { return nbtest::const_volume(NB_DET_N, 0.25f); }
const nb4f* base_random() { return nbtest::noise(NB_BASE_N, 3u); }
const nb4f* det_random() { return nbtest::noise(NB_DET_N, 4u); }


// The variation tilt as written in the fog's definition.
const double kTilt[3][3] = {{0.8529246, -0.1761930, 0.4914017},
                            {0.3931453, 0.8360956, -0.3825975},
                            {-0.3434478, 0.5195191, 0.7823960}};
void tilt(bool on, const double q[3], double out[3]) {
  for (int r = 0; r < 3; ++r) out[r] = on ? kTilt[r][0] * q[0] + kTilt[r][1] * q[1] + kTilt[r][2] * q[2] : q[r];
}

// ------------------------------------------------------------------------------------------------
// Fog top
// ------------------------------------------------------------------------------------------------

// Domes of radius 100 (x, z) on the ground; heroRy[0] = 20 is the height scale.
NBParams domes(int count) {
  NBParams P = nbtest::ground_fog();
  P.count = count;
  for (int i = 0; i < NB_MAX_HERO; ++i) {
    P.heroX[i] = 0.0f;
    P.heroZ[i] = 0.0f;
    P.heroRx[i] = P.heroRz[i] = 100.0f;
    P.heroRy[i] = 20.0f;
  }
  return P;
}

TEST(FogTop, SingleDome) {
  NBParams P = domes(1);
  P.heroX[0] = 10.0f;
  P.heroZ[0] = -20.0f;
  P.heroRz[0] = 50.0f;
  struct Row {
    float x, z;
    double want;
  };
  const Row rows[] = {
      {10.0f, -20.0f, 20.0},           // centre: the dome's height
      {70.0f, -20.0f, 20.0 * 0.8},     // u = 0.6
      {10.0f, 10.0f, 20.0 * 0.8},      // w = 0.6 on the shorter axis
      {58.0f, 10.0f, 20.0 * std::sqrt(1.0 - 0.2304 - 0.36)},
      {110.0f, -20.0f, 0.0},           // on the rim (r2 = 1): outside
      {10.0f, 40.0f, 0.0},             // beyond the rim
      {-500.0f, 300.0f, 0.0},
  };
  for (const Row& r : rows) EXPECT_NEAR(nb_fog_top(P, r.x, r.z), r.want, 2e-5) << r.x << "," << r.z;
  // A count of 0 is read as one dome.
  P.count = 0;
  EXPECT_NEAR(nb_fog_top(P, 10.0f, -20.0f), 20.0, 1e-6);
}

TEST(FogTop, SmoothUnion) {
  struct Row {
    const char* what;
    int count;
    float x1, ry1;  // second dome's centre x and height
    float x, z;     // where the top is taken
    double want;    // relative to heroRy[0] = 20
  };
  const double k = 0.6, q = 0.25 * k;
  const Row rows[] = {
      // Two equal domes meet at full relative height 1: 1 + 0.6 / 4.
      {"equal domes, common centre", 2, 0.0f, 20.0f, 0.0f, 0.0f, 1.0 + q},
      // A point under one dome only still passes the union against 0: raised by (1 - h / k)^2 k / 4.
      {"one dome, union against 0", 2, 1000.0f, 20.0f, 95.3939201f, 0.0f, 0.3 + 0.25 * q},
      {"same point, count 1", 1, 1000.0f, 20.0f, 95.3939201f, 0.0f, 0.3},
      {"full height under one dome", 2, 1000.0f, 20.0f, 0.0f, 0.0f, 1.0},
      // Heights 0.8 and 0.8: the first lifts nothing (0.8 > k), the second meets it.
      {"equal domes at 0.8", 2, 0.0f, 20.0f, 60.0f, 0.0f, 0.8 + q},
      // Heights 1 and 2: further apart than k, so the taller is taken unchanged.
      {"far apart in height", 2, 0.0f, 40.0f, 0.0f, 0.0f, 2.0},
      // Heights 1 and 1.3: 0.3 apart, lift (0.5)^2 k / 4.
      {"close in height", 2, 0.0f, 26.0f, 0.0f, 0.0f, 1.3 + 0.25 * q},
      // Heights 1 and 0.5 (second dome half as tall): lift (1 - 0.5 / 0.6)^2 k / 4 on top of 1.
      {"lower second", 2, 0.0f, 10.0f, 0.0f, 0.0f, 1.0 + (1.0 / 6.0) * (1.0 / 6.0) * q},
  };
  for (const Row& r : rows) {
    NBParams P = domes(r.count);
    P.heroX[1] = r.x1;
    P.heroRy[1] = r.ry1;
    EXPECT_NEAR(nb_fog_top(P, r.x, r.z), 20.0 * r.want, 2e-5) << r.what;
  }
  // Three equal domes at one point: 1 -> 1.15 -> 1.15 + ((0.6 - 0.15) / 0.6)^2 0.15.
  NBParams P = domes(3);
  EXPECT_NEAR(nb_fog_top(P, 0.0f, 0.0f), 20.0 * (1.15 + 0.75 * 0.75 * q), 2e-5);
  // Outside every dome: 0; a count beyond the arrays visits the eight domes.
  EXPECT_EQ(nb_fog_top(P, 500.0f, 0.0f), 0.0f);
  NBParams many = domes(1000);
  NBParams eight = domes(NB_MAX_HERO);
  EXPECT_EQ(nb_fog_top(many, 3.0f, 4.0f), nb_fog_top(eight, 3.0f, 4.0f));
}

// ------------------------------------------------------------------------------------------------
// Tilt and detail
// ------------------------------------------------------------------------------------------------

TEST(FogTilt, IdentityWithoutVariationRotationWith) {
  NBParams P = nbtest::ground_fog();
  const nb3 qs[] = {nb3_make(1.0f, 2.0f, 3.0f), nb3_make(-0.25f, 1e6f, 7.5f), nb3_make(0.0f, 0.0f, 0.0f)};
  for (const nb3& q : qs) {
    nb3 t = nb_fog_tilt(P, q);
    EXPECT_EQ(t.x, q.x);
    EXPECT_EQ(t.y, q.y);
    EXPECT_EQ(t.z, q.z);
  }
  P.fogVar = 1;
  // The unit vectors come out as the matrix's columns.
  for (int c = 0; c < 3; ++c) {
    nb3 t = nb_fog_tilt(P, nb3_make(c == 0 ? 1.0f : 0.0f, c == 1 ? 1.0f : 0.0f, c == 2 ? 1.0f : 0.0f));
    EXPECT_EQ(t.x, (float)kTilt[0][c]);
    EXPECT_EQ(t.y, (float)kTilt[1][c]);
    EXPECT_EQ(t.z, (float)kTilt[2][c]);
  }
  // A rotation: orthonormal rows, determinant +1.
  for (int a = 0; a < 3; ++a)
    for (int b = 0; b < 3; ++b) {
      double d = kTilt[a][0] * kTilt[b][0] + kTilt[a][1] * kTilt[b][1] + kTilt[a][2] * kTilt[b][2];
      EXPECT_NEAR(d, a == b ? 1.0 : 0.0, 1e-6) << a << b;
    }
  const double det = kTilt[0][0] * (kTilt[1][1] * kTilt[2][2] - kTilt[1][2] * kTilt[2][1]) -
                     kTilt[0][1] * (kTilt[1][0] * kTilt[2][2] - kTilt[1][2] * kTilt[2][0]) +
                     kTilt[0][2] * (kTilt[1][0] * kTilt[2][1] - kTilt[1][1] * kTilt[2][0]);
  EXPECT_NEAR(det, 1.0, 1e-6);
  // A general vector, summed in row order.
  nb3 t = nb_fog_tilt(P, nb3_make(2.0f, -3.0f, 0.5f));
  EXPECT_NEAR(t.x, 0.8529246 * 2 + 0.1761930 * 3 + 0.4914017 * 0.5, 1e-6);
  EXPECT_NEAR(t.y, 0.3931453 * 2 - 0.8360956 * 3 - 0.3825975 * 0.5, 1e-6);
  EXPECT_NEAR(t.z, -0.3434478 * 2 - 0.5195191 * 3 + 0.7823960 * 0.5, 1e-6);
}

TEST(FogDetail, TwoTiltedOctavesInverted) {
  for (int var = 0; var <= 1; ++var) {
    NBParams P = nbtest::ground_fog();
    P.fogVar = var;
    P.detOffX = 11.0f;
    P.detOffY = -4.0f;
    P.detOffZ = 2.5f;
    P.detFreq = 0.013f;
    const float kys[] = {1.4f, 0.98f, 0.35f};
    int compared = 0;
    for (int i = 0; i < 40; ++i) {
      const nb3 p = nb3_make(-300.0f + 17.3f * (float)i, 3.0f + 4.1f * (float)i, 120.0f - 9.7f * (float)i);
      for (float ky : kys) {
        // (p + off) freq with the vertical squeezed by ky; the second octave formed from the
        // untilted position, then both tilted.
        const double dp[3] = {(p.x + 11.0) * 0.013, (p.y - 4.0) * 0.013 * ky, (p.z + 2.5) * 0.013};
        const double dp2[3] = {2.9 * dp[0] + 0.31, 2.9 * dp[1] + 0.17, 2.9 * dp[2] + 0.43};
        double t1[3], t2[3], d3[4], d4[4];
        tilt(var != 0, dp, t1);
        tilt(var != 0, dp2, t2);
        const bool clear = nbtest::probe_at(t1, 0.02, d3);
        if (!nbtest::probe_at(t2, 0.02, d4) || !clear) continue;
        ++compared;
        const double hi = 0.625 * d3[0] + 0.25 * d3[1] + 0.125 * d3[2];
        const double hi2 = 0.625 * d4[0] + 0.25 * d4[1] + 0.125 * d4[2];
        EXPECT_NEAR(nb_fog_detail(P, nbtest::probe(NB_DET_N), p, ky), 0.6 * (1.0 - hi) + 0.4 * (1.0 - hi2), 3e-5)
            << "var " << var << " i " << i << " ky " << ky;
      }
    }
    EXPECT_GT(compared, 40);
  }
}

// ------------------------------------------------------------------------------------------------
// Density, worked by hand on constant volumes
// ------------------------------------------------------------------------------------------------

// One dome of radius 100 and height 20 on the ground, cloudType 0.4 (ky 0.98, top sharpness 1.54),
// coverage 0.5, detail 0.5, neutral softness, no variation, falloff or tail.
NBParams worked_fog() {
  NBParams P = domes(1);
  P.coverage = 0.5f;
  P.cloudType = 0.4f;
  P.detailAmt = 0.5f;
  P.softExp = 1.0f;
  P.baseFreq = 0.01f;
  P.detFreq = 0.05f;
  return P;
}
// Base volume 0.5 everywhere: body noise remap(saturate(0.38 x 1.32), 0.175, 1) and no roughening;
// without detail the envelope gets the largest lift 0.5 x 0.4 x 0.5 = 0.1, with the detail volume
// at 0.25 the detail value is 0.75 and the lift 0.05.
const double kBody = (0.5016 - 0.175) / 0.825;
const double kTop = 1.8 + (1.15 - 1.8) * 0.4;
const double kPoolW = 0.35 + 0.3 * 0.6;

float fog_at(const NBParams& P, const nb4f* base, nb3 p, int withDetail) {
  return nb_fog_density(P, base, det_quarter(), p, withDetail);
}

TEST(FogDensity, WorkedOnConstantVolumes) {
  const nb4f* half = base_const(0.5f);
  auto shape = [](double body, double covL) {
    const double cov = 0.55 + 0.4 * covL;
    return clamp01(remap01(body, 1.0 - cov) * (0.5 + 0.5 * cov));
  };
  auto pool = [](double hf, double covL, double env) { return (1.0 - smooth(0.0, 0.25, hf)) * kPoolW * covL * env; };
  // Erosion threshold with the detail value 0.75: 0.75 x 0.5 x 0.5 x wTop.
  auto erode = [](double s, double hfAbs) { return clamp01(remap01(s, 0.1875 * (0.8 + 0.35 * smooth(0.5, 1.0, hfAbs)))); };
  {
    NBParams P = worked_fog();
    const double s = shape(kBody, 0.5);
    // Height 5 at the centre: hf = hfAbs = 0.25, the envelope argument 0.75 x 1.54 + lift is full.
    EXPECT_NEAR(fog_at(P, half, nb3_make(0.0f, 5.0f, 0.0f), 0), s, 2e-6);
    EXPECT_NEAR(fog_at(P, half, nb3_make(0.0f, 5.0f, 0.0f), 1), erode(s, 0.25), 2e-6);
    // Height 2.5: pooling, half-weighted at hf 0.125.
    const double sp = s + pool(0.125, 0.5, 1.0) * (1.0 - s);
    EXPECT_NEAR(fog_at(P, half, nb3_make(0.0f, 2.5f, 0.0f), 0), sp, 2e-6);
    EXPECT_NEAR(fog_at(P, half, nb3_make(0.0f, 2.5f, 0.0f), 1), erode(sp, 0.125), 2e-6);
    // Softness 2 raises the eroded value to 2 (the fog has no coverage shift).
    P.softExp = 2.0f;
    EXPECT_NEAR(fog_at(P, half, nb3_make(0.0f, 2.5f, 0.0f), 0), sp, 2e-6);
    EXPECT_NEAR(fog_at(P, half, nb3_make(0.0f, 2.5f, 0.0f), 1), std::pow(erode(sp, 0.125), 2.0), 2e-6);
  }
  {
    // Full coverage; heights fade from hfAbs 0.75 to 1 without falloff.
    NBParams P = worked_fog();
    P.coverage = 1.0f;
    EXPECT_NEAR(fog_at(P, half, nb3_make(0.0f, 16.0f, 0.0f), 0), shape(kBody * (1.0 - smooth(0.75, 1.0, 0.8)), 1.0),
                2e-6);
    EXPECT_NEAR(fog_at(P, half, nb3_make(0.0f, 16.0f, 0.0f), 1),
                erode(shape(kBody * (1.0 - smooth(0.75, 1.0, 0.8)), 1.0), 0.8), 2e-6);
    // Near the top of a lower part of the dome (r = 0.8, top 12): hf 0.975, so the envelope ramp
    // (argument 0.025 x 1.54 + lift) cuts in while hfAbs is only 0.585.
    const double a0 = 0.025 * kTop + 0.1, a1 = 0.025 * kTop + 0.05;
    EXPECT_NEAR(fog_at(P, half, nb3_make(80.0f, 11.7f, 0.0f), 0), shape(kBody * smooth(0.0, 0.28, a0), 1.0), 5e-6);
    EXPECT_NEAR(fog_at(P, half, nb3_make(80.0f, 11.7f, 0.0f), 1),
                erode(shape(kBody * smooth(0.0, 0.28, a1), 1.0), 0.585), 5e-6);
    // Falloff 0.5: the fade starts at 0.475 and the density falls by exp(-2 hfAbs).
    P.fogFall = 0.5f;
    EXPECT_NEAR(fog_at(P, half, nb3_make(0.0f, 5.0f, 0.0f), 0), shape(kBody * std::exp(-0.5), 1.0), 2e-6);
    const double env = (1.0 - smooth(0.475, 1.0, 0.6)) * std::exp(-1.2);
    EXPECT_NEAR(fog_at(P, half, nb3_make(0.0f, 12.0f, 0.0f), 0), shape(kBody * env, 1.0), 2e-6);
    // Falloff just above 0 differs from none by the exp and the fade's lower edge only.
    P.fogFall = 1e-6f;
    EXPECT_NEAR(fog_at(P, half, nb3_make(0.0f, 16.0f, 0.0f), 0),
                shape(kBody * (1.0 - smooth(0.75 - 0.55e-6, 1.0, 0.8)) * std::exp(-4e-6 * 0.8), 1.0), 2e-6);
  }
  {
    // Variation: the patch sample of the 0.5 volume gives smoothstep 0.5, covL = 0.875 coverage.
    NBParams P = worked_fog();
    P.fogVar = 1;
    P.fogPatchFreq = 0.002f;
    const double covL = 0.875 * 0.5;
    EXPECT_NEAR(fog_at(P, half, nb3_make(0.0f, 5.0f, 0.0f), 0), shape(kBody, covL), 2e-6);
    const double s = shape(kBody, covL);
    EXPECT_NEAR(fog_at(P, half, nb3_make(0.0f, 2.5f, 0.0f), 0), s + pool(0.125, covL, 1.0) * (1.0 - s), 2e-6);
    // With a 0.9 volume the patch weight is 1.5 and covL stops at 1: coverage 0.8 reads as 1 here.
    // The body is saturate(0.78 x 1.32) = 1, remapped from 0.035: 1.
    P.coverage = 0.8f;
    EXPECT_NEAR(fog_at(P, base_const(0.9f), nb3_make(0.0f, 5.0f, 0.0f), 0), shape(1.0, 1.0), 2e-6);
    P.fogVar = 0;
    EXPECT_NEAR(fog_at(P, base_const(0.9f), nb3_make(0.0f, 5.0f, 0.0f), 0), shape(1.0, 0.8), 2e-6);
  }
}

TEST(FogDensity, Tail) {
  const nb4f* half = base_const(0.5f);
  NBParams P = worked_fog();
  P.fogTailA = 0.5f;
  P.fogTailInvH = 1.0f / 50.0f;
  P.fogTailTop = 100.0f;
  P.fogCrestThick = 20.0f;
  // tail = A (0.45 + 0.55 coverage) exp(-hy / 50) edge topFade (0.4 + 1.2 x 0.5).
  auto tail = [](double hy, double edge) {
    return 0.5 * 0.725 * std::exp(-hy / 50.0) * edge * (1.0 - smooth(0.6, 1.0, hy / 100.0));
  };
  struct Row {
    const char* what;
    float x, y;
    double want;
  };
  // Above 1.5 dome heights only the tail remains.
  const Row rows[] = {
      {"above the dome", 0.0f, 35.0f, tail(35.0, 1.0)},
      {"fading out toward fogTailTop", 0.0f, 90.0f, tail(90.0, 1.0)},
      {"past fogTailTop", 0.0f, 120.0f, 0.0},
      // Where the dome is 4 high, the edge factor is 3 x 4 / 20.
      {"near the rim", 97.97959f, 35.0f, tail(35.0, 0.6)},
  };
  for (const Row& r : rows) EXPECT_NEAR(fog_at(P, half, nb3_make(r.x, r.y, 0.0f), 1), r.want, 2e-6) << r.what;

  // Inside the fog the tail is added to the body and the sum clamped.
  const double s = clamp01(remap01(kBody, 0.25) * 0.875);
  EXPECT_NEAR(fog_at(P, half, nb3_make(0.0f, 5.0f, 0.0f), 0), s + tail(5.0, 1.0), 2e-6);
  EXPECT_NEAR(fog_at(P, half, nb3_make(0.0f, 5.0f, 0.0f), 1), remap01(s, 0.15) + tail(5.0, 1.0), 2e-6);
  P.coverage = 1.0f;
  EXPECT_EQ(fog_at(P, base_const(0.9f), nb3_make(0.0f, 5.0f, 0.0f), 0), 1.0f);  // 0.975 + 0.33 clamped
  EXPECT_EQ(fog_at(P, base_const(0.9f), nb3_make(0.0f, 5.0f, 0.0f), 1), 1.0f);
  // The tail's sample follows its own position, (p + off) 0.35 freq + (0.71, 0.13, 0.47).
  P.coverage = 0.5f;
  const nb3 p = nb3_make(20.0f, 40.0f, -30.0f);
  const double tp[3] = {20.0 * 0.01 * 0.35 + 0.71, 40.0 * 0.01 * 0.35 + 0.13, -30.0 * 0.01 * 0.35 + 0.47};
  const double hy = 40.0, edge = clamp01(3.0 * nb_fog_top(P, 20.0f, -30.0f) / 20.0);
  double blob[4];
  ASSERT_TRUE(nbtest::probe_at(tp, 0.01, blob));
  const double want = 0.5 * 0.725 * std::exp(-hy / 50.0) * edge * (1.0 - smooth(0.6, 1.0, 0.4)) * (0.4 + 1.2 * blob[0]);
  EXPECT_NEAR(nb_fog_density(P, nbtest::probe(NB_BASE_N), det_quarter(), p, 1), want, 2e-6);
}

TEST(FogDensity, EmptyRegionsReadNoVolume) {
  // Null volumes: any read would crash, so these exits come before every read.
  NB_TEXPTR none = nullptr;
  NBParams P = worked_fog();
  P.fogTailA = 0.5f;
  P.fogTailInvH = 0.02f;
  P.fogTailTop = 100.0f;
  P.fogCrestThick = 20.0f;
  // Outside every dome, at or below the slab bottom: 0 even with a tail.
  EXPECT_EQ(nb_fog_density(P, none, none, nb3_make(150.0f, 5.0f, 0.0f), 1), 0.0f);
  EXPECT_EQ(nb_fog_density(P, none, none, nb3_make(0.0f, 0.0f, 0.0f), 1), 0.0f);
  EXPECT_EQ(nb_fog_density(P, none, none, nb3_make(0.0f, -3.0f, 0.0f), 1), 0.0f);
  P.cloudBottom = 3.0f;
  EXPECT_EQ(nb_fog_density(P, none, none, nb3_make(0.0f, 2.0f, 0.0f), 1), 0.0f);
  // A dome at most 1 unit high holds no fog, even with a tail.
  NBParams low = P;
  low.heroRy[0] = 1.0f;
  EXPECT_EQ(nb_fog_density(low, none, none, nb3_make(0.0f, 3.5f, 0.0f), 1), 0.0f);
  // Without a tail, 1.5 dome heights and above are empty.
  NBParams notail = worked_fog();
  EXPECT_EQ(nb_fog_density(notail, none, none, nb3_make(0.0f, 30.0f, 0.0f), 1), 0.0f);
  EXPECT_EQ(nb_fog_density(notail, none, none, nb3_make(0.0f, 500.0f, 0.0f), 0), 0.0f);
  // Without detail the detail volume is never read.
  NBParams V = nbtest::ground_fog_varied();
  int filled = 0;
  for (float x = -3000.0f; x <= 3000.0f; x += 250.0f)
    for (float y = -10.0f; y <= 700.0f; y += 30.0f) {
      float v = nb_fog_density(V, base_random(), none, nb3_make(x, y, 0.5f * x), 0);
      EXPECT_GE(v, 0.0f);
      filled += v > 0.0f;
    }
  EXPECT_GT(filled, 50);
}

// ------------------------------------------------------------------------------------------------
// Density read back through probe volumes, against the formulas evaluated in double
// ------------------------------------------------------------------------------------------------

// Returns false where a base sample lies within a texel of the volume's wrap (the probe cannot
// read positions back there) or next to one of the fog's two deliberate steps (dome top 1, 1.5
// dome heights), where single and double precision may fall on different sides.
bool ref_fog(const NBParams& P, nb3 pf, int withDetail, double& out) {
  const double x = pf.x, y = pf.y, z = pf.z;
  const bool var = P.fogVar != 0;
  out = 0.0;
  const double Htop = nb_fog_top(P, pf.x, pf.z);  // checked on its own above
  if (std::fabs(Htop - 1.0) < 0.01) return false;
  if (Htop <= 1.0) return true;
  const double hy = y - P.cloudBottom;
  if (hy <= 0.0) return true;
  const double cov = P.coverage, type = P.cloudType, ry0 = P.heroRy[0];
  auto sample = [&](const double q[3], double t[4]) {
    double r[3];
    tilt(var, q, r);
    return nbtest::probe_at(r, 0.01, t);
  };
  bool ok = true;
  double tail = 0.0;
  if (P.fogTailA > 0.0f) {
    const double edge = clamp01(3.0 * Htop / ry0);
    const double topFade = 1.0 - smooth(0.6, 1.0, hy / P.fogTailTop);
    const double tp[3] = {(x + P.baseOffX) * P.baseFreq * 0.35 + 0.71, (y + P.baseOffY) * P.baseFreq * 0.35 + 0.13,
                          (z + P.baseOffZ) * P.baseFreq * 0.35 + 0.47};
    double t[4];
    ok = sample(tp, t) && ok;
    tail = P.fogTailA * (0.45 + 0.55 * cov) * std::exp(-hy * P.fogTailInvH) * edge * topFade * (0.4 + 1.2 * t[0]);
  }
  const double hf = hy / Htop;
  if (std::fabs(hf - 1.5) < 0.01) return false;
  out = tail;
  if (hf >= 1.5) return ok;
  const double hfAbs = hy / ry0;
  const double ky = 1.4 + (0.35 - 1.4) * type;
  const double bp[3] = {(x + P.baseOffX) * P.baseFreq, (y + P.baseOffY) * P.baseFreq * ky, (z + P.baseOffZ) * P.baseFreq};
  double b4[4];
  ok = sample(bp, b4) && ok;
  double bp2[3] = {0.41 * bp[0] + 0.137, 0.41 * bp[1] + 0.371, 0.41 * bp[2] + 0.229};
  double covL = cov;
  if (var) {
    bp2[0] = (0.8 * bp[0] + 0.6 * bp[2]) * 0.41 + 0.137;
    bp2[2] = (0.8 * bp[2] - 0.6 * bp[0]) * 0.41 + 0.229;
    const double px = (x + P.baseOffX) * P.fogPatchFreq, pz = (z + P.baseOffZ) * P.fogPatchFreq;
    const double pq[3] = {0.6 * px - 0.8 * pz + 0.53, 0.61, 0.8 * px + 0.6 * pz + 0.19};
    double patch[4];
    ok = sample(pq, patch) && ok;
    covL = std::min(cov * (0.25 + 1.25 * smooth(0.25, 0.75, patch[0])), 1.0);
  }
  double s2[4];
  ok = sample(bp2, s2) && ok;
  const double r = b4[0], low = 0.625 * b4[1] + 0.25 * b4[2] + 0.125 * b4[3];
  double base = clamp01((r + (s2[0] - r) * 0.35 - 0.12) * 1.32);
  base = remap01(base, (1.0 - low) * 0.35);
  const double kT = 1.8 + (1.15 - 1.8) * type;
  double wob = (r - 0.5) * 0.8 + (low - 0.5) * 0.35;
  double hi = 0.5;
  if (withDetail) {
    hi = nb_fog_detail(P, det_random(), pf, (float)ky);  // checked on its own above
    wob += (hi - 0.5) * 0.4 * P.detailAmt;
  } else {
    wob += 0.2 * P.detailAmt;
  }
  const double a = (1.0 - hf) * kT + wob;
  double env = smooth(0.0, 0.28, a);
  if (P.fogFall <= 0.0f) {
    env *= 1.0 - smooth(0.75, 1.0, hfAbs);
  } else {
    env *= (1.0 - smooth(0.75 + (0.2 - 0.75) * P.fogFall, 1.0, hfAbs)) * std::exp(-4.0 * P.fogFall * hfAbs);
  }
  if (env <= 0.0) return ok;
  const double c = 0.55 + 0.4 * covL;
  double shape = clamp01(remap01(base * env, 1.0 - c) * (0.5 + 0.5 * c));
  const double pool = (1.0 - smooth(0.0, 0.25, hf)) * (0.35 + 0.3 * (1.0 - type)) * covL * env;
  shape = shape + pool * (1.0 - shape);
  if (shape <= 0.0) return ok;
  if (!withDetail) {
    out = clamp01(shape + tail);
    return ok;
  }
  const double wTop = 0.8 + 0.35 * smooth(0.5, 1.0, hfAbs);
  const double fin = clamp01(remap01(shape, hi * P.detailAmt * 0.5 * wTop));
  if (fin <= 0.0) return ok;
  const double v = std::pow(fin, (double)P.softExp);
  out = tail > 0.0 ? clamp01(v + tail) : v;
  return ok;
}

std::vector<nb3> fog_grid(const NBParams& P) {
  std::vector<nb3> g;
  for (int i = 0; i <= 24; ++i)
    for (int j = 0; j <= 14; ++j)
      for (int k = 0; k <= 3; ++k)
        g.push_back(nb3_make(-2900.0f + 241.7f * (float)i, P.cloudBottom + 2.0f + 23.3f * (float)j,
                             -2000.0f + 1310.0f * (float)k + 3.7f * (float)i));
  return g;
}

TEST(FogDensity, MatchesFormulasThroughProbeVolume) {
  struct Case {
    const char* what;
    NBParams P;
  };
  NBParams plain = nbtest::ground_fog();
  plain.baseOffX = 40.0f;
  plain.baseOffY = -7.0f;
  plain.baseOffZ = 130.0f;
  NBParams varied = nbtest::ground_fog_varied();
  varied.baseOffX = -60.0f;
  varied.baseOffZ = 25.0f;
  varied.fogTailA = 0.2f;  // a tail large enough to see
  varied.softExp = 1.6f;
  varied.coverage = 0.7f;
  NBParams heaped = plain;  // two domes merged, flatter type, softer edge
  heaped.count = 2;
  heaped.heroX[1] = 1500.0f;
  heaped.heroZ[1] = 800.0f;
  heaped.heroRx[1] = 2000.0f;
  heaped.heroRy[1] = 150.0f;
  heaped.heroRz[1] = 1500.0f;
  heaped.cloudType = 0.1f;
  heaped.softExp = 0.7f;
  heaped.fogFall = 0.2f;
  const Case cases[] = {{"plain", plain}, {"variation, falloff and tail", varied}, {"two domes", heaped}};
  for (const Case& c : cases) {
    int compared = 0, filled = 0;
    for (const nb3& p : fog_grid(c.P)) {
      for (int d = 0; d <= 1; ++d) {
        double want;
        if (!ref_fog(c.P, p, d, want)) continue;
        ++compared;
        filled += want > 0.0;
        EXPECT_NEAR(nb_fog_density(c.P, nbtest::probe(NB_BASE_N), det_random(), p, d), want, 1e-4)
            << c.what << " detail " << d << " at " << p.x << "," << p.y << "," << p.z;
      }
    }
    EXPECT_GT(compared, 1000) << c.what;
    EXPECT_GT(filled, 200) << c.what;
  }
}

// ------------------------------------------------------------------------------------------------
// Hand-off from nb_density and properties over any noise
// ------------------------------------------------------------------------------------------------

TEST(FogDensity, HandOffRotationAndRange) {
  NBParams V = nbtest::ground_fog_varied();
  NBParams R = V;  // the same fog turned 20 degrees about y
  const float c = 0.9396926f, s = 0.3420201f;
  const float m[9] = {c, 0.0f, -s, 0.0f, 1.0f, 0.0f, s, 0.0f, c};
  for (int i = 0; i < 9; ++i) R.rotM[i] = m[i];
  R.rotOn = 1;
  int filled = 0, turned = 0;
  for (const nb3& p : fog_grid(V)) {
    for (int d = 0; d <= 1; ++d) {
      const float v = nb_fog_density(V, base_random(), det_random(), p, d);
      EXPECT_GE(v, 0.0f);
      EXPECT_LE(v, 1.0f);
      filled += v > 0.0f;
      // nb_density hands the point over unchanged, whatever height fraction the caller passes.
      EXPECT_EQ(nb_density(V, base_random(), det_random(), p, 0.3f, d), v);
      EXPECT_EQ(nb_density(V, base_random(), det_random(), p, kNaN, d), v);
      // Rotated: the unrotated density at the local point.
      const float r = nb_density(R, base_random(), det_random(), p, 0.0f, d);
      EXPECT_EQ(r, nb_fog_density(V, base_random(), det_random(), nb_hero_local(R, p), d));
      turned += r != v;
    }
  }
  EXPECT_GT(filled, 200);
  EXPECT_GT(turned, 100);
  // A point whose ground position is not finite lies under no dome.
  EXPECT_EQ(nb_density(V, base_random(), det_random(), nb3_make(kNaN, 10.0f, 0.0f), 0.0f, 1), 0.0f);
}

}  // namespace
