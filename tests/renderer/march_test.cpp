// The per-pixel ray march: pixel noise, segments, step plan, jitter, whole pixels, and the agreement
// of the float-texel (CPU) and byte-texel (GPU-style) builds.
#include "renderer/nb_shared.inl"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

#include "fixtures.h"
#include "march_u8.h"
#include "volumes.h"

namespace {

const float kNaN = std::numeric_limits<float>::quiet_NaN();

bool same_bits(float a, float b) { return std::memcmp(&a, &b, sizeof a) == 0; }
bool same_bits(nb3 a, nb3 b) { return same_bits(a.x, b.x) && same_bits(a.y, b.y) && same_bits(a.z, b.z); }
bool same_out(const nb_out& a, const nb_out& b) {
  return same_bits(a.cloud, b.cloud) && same_bits(a.alpha, b.alpha) && same_bits(a.sky, b.sky) &&
         same_bits(a.other, b.other) && same_bits(a.xb, b.xb) && same_bits(a.xa, b.xa);
}

// Turns the cloud frame 90 degrees about y, pivot at the origin (world to local: local x = -world z,
// local z = world x).
NBParams turned_about_y(const NBParams& P) {
  NBParams R = P;
  R.rotOn = 1;
  const float m[9] = {0, 0, -1, 0, 1, 0, 1, 0, 0};
  std::memcpy(R.rotM, m, sizeof m);
  return R;
}

nb_out render(const NBParams& P, int x, int y) {
  const nbtest::Volumes& v = nbtest::volumes();
  return nb_render_pixel(P, v.baseF, v.detF, x, y);
}

// The view ray of a layer pixel, built independently of the march.
nb3 view_ray(const NBParams& P, int x, int y) {
  double nx = ((x + 0.5) / P.layerW) * 2.0 - 1.0;
  double ny = 1.0 - ((y + 0.5) / P.layerH) * 2.0;
  double d[3] = {P.fwdX + P.rightX * nx * P.tanHalfX + P.upX * ny * P.tanHalfY,
                 P.fwdY + P.rightY * nx * P.tanHalfX + P.upY * ny * P.tanHalfY,
                 P.fwdZ + P.rightZ * nx * P.tanHalfX + P.upZ * ny * P.tanHalfY};
  double l = std::sqrt(d[0] * d[0] + d[1] * d[1] + d[2] * d[2]);
  return nb3_make((float)(d[0] / l), (float)(d[1] / l), (float)(d[2] / l));
}

void expect_sky_only(const nb_out& o, const char* what) {
  SCOPED_TRACE(what);
  EXPECT_TRUE(same_bits(o.cloud, o.sky));
  EXPECT_EQ(o.alpha, 0.0f);
  EXPECT_EQ(o.other.x, 0.0f);
  EXPECT_EQ(o.other.y, 0.0f);
  EXPECT_EQ(o.other.z, 0.0f);
  EXPECT_EQ(o.xb, -1.0f);
  EXPECT_EQ(o.xa, -1.0f);
}

// ---------------------------------------------------------------------------------------------------
// Pixel noise
// ---------------------------------------------------------------------------------------------------

TEST(MarchIgn, MatchesTheFormulaAndStaysInRange) {
  struct Row {
    int x, y;
  };
  const Row rows[] = {{0, 0}, {1, 0}, {0, 1}, {17, 3}, {479, 269}, {-5, 12}, {3840, 2160}};
  for (const Row& r : rows) {
    SCOPED_TRACE(testing::Message() << r.x << "," << r.y);
    double inner = 0.06711056 * r.x + 0.00583715 * r.y;
    inner -= std::floor(inner);
    double v = 52.9829189 * inner;
    v -= std::floor(v);
    // The float evaluation loses a few bits against the double one, amplified by the factor 53.
    EXPECT_NEAR(nb_ign(r.x, r.y), v, 2e-4 * (1.0 + std::fabs(r.x * 0.067)));
  }
  EXPECT_EQ(nb_ign(0, 0), 0.0f);
  for (int y = -40; y < 300; y += 3)
    for (int x = -40; x < 2000; x += 7) {
      float v = nb_ign(x, y);
      ASSERT_GE(v, 0.0f);
      ASSERT_LT(v, 1.0f);
    }
}

// ---------------------------------------------------------------------------------------------------
// Segments
// ---------------------------------------------------------------------------------------------------

TEST(MarchSegments, BoundingSphere) {
  NBParams P = nbtest::zero_params();
  P.bsX = 0.0f;
  P.bsY = 0.0f;
  P.bsZ = 10.0f;
  P.bsR = 2.0f;
  struct Row {
    const char* what;
    nb3 cam, d;
    float t0, t1;
  };
  const Row rows[] = {
      {"straight through", nb3_make(0, 0, 0), nb3_make(0, 0, 1), 8.0f, 12.0f},
      {"camera inside", nb3_make(0, 0, 10), nb3_make(0, 0, 1), 0.0f, 2.0f},
      {"camera inside, looking back", nb3_make(0, 0, 11), nb3_make(0, 0, -1), 0.0f, 3.0f},
      {"sphere behind", nb3_make(0, 0, 0), nb3_make(0, 0, -1), 0.0f, 0.0f},
      {"missed", nb3_make(0, 0, 0), nb3_make(1, 0, 0), 0.0f, 0.0f},
      {"tangent", nb3_make(2, 0, 0), nb3_make(0, 0, 1), 0.0f, 0.0f},
      {"off-centre chord", nb3_make(0, 1.2f, 0), nb3_make(0, 0, 1), 8.4f, 11.6f},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.what);
    float t0 = kNaN, t1 = kNaN;
    nb_hero_sphere_segment(P, r.cam, r.d, t0, t1);
    EXPECT_NEAR(t0, r.t0, 1e-5f);
    EXPECT_NEAR(t1, r.t1, 1e-5f);
  }
}

TEST(MarchSegments, HeroEllipsoids) {
  // Hero 0: centre (0, 10), base 0, height 10, half-widths 2 and 2: its bound is centred at height
  // 3.5 with semi-axes 1.5 x (2, 6.5, 2) = (3, 9.75, 3) without lobes.
  NBParams P = nbtest::zero_params();
  P.cloudType = 0.8f;
  P.count = 1;
  P.heroX[0] = 0.0f;
  P.heroY[0] = 0.0f;
  P.heroZ[0] = 10.0f;
  P.heroRx[0] = 2.0f;
  P.heroRy[0] = 10.0f;
  P.heroRz[0] = 2.0f;
  NBParams two = P;  // a second hero 20 further on
  two.count = 2;
  two.heroX[1] = 0.0f;
  two.heroY[1] = 0.0f;
  two.heroZ[1] = 30.0f;
  two.heroRx[1] = 2.0f;
  two.heroRy[1] = 10.0f;
  two.heroRz[1] = 2.0f;
  NBParams wide = P;  // half-depth 10: towering types widen the bound along x for the lobes
  wide.heroRz[0] = 10.0f;
  NBParams lobed = wide;
  lobed.cloudType = 1.0f;
  // Cloud frame turned about y: the hero at local z 10 lies on the world x axis.
  const NBParams rot = turned_about_y(P);

  struct Row {
    const char* what;
    const NBParams* P;
    nb3 cam, d;
    float t0, t1, tol;
  };
  const Row rows[] = {
      {"through the bound", &P, nb3_make(0, 3.5f, 0), nb3_make(0, 0, 1), 7.0f, 13.0f, 1e-5f},
      {"camera inside", &P, nb3_make(0, 3.5f, 10), nb3_make(0, 0, 1), 0.0f, 3.0f, 1e-5f},
      {"behind", &P, nb3_make(0, 3.5f, 0), nb3_make(0, 0, -1), 0.0f, 0.0f, 0.0f},
      {"missed above", &P, nb3_make(0, 14.0f, 0), nb3_make(0, 0, 1), 0.0f, 0.0f, 0.0f},
      {"two heroes and the gap", &two, nb3_make(0, 3.5f, 0), nb3_make(0, 0, 1), 7.0f, 33.0f, 1e-5f},
      {"plain bound along x", &wide, nb3_make(-100, 3.5f, 10), nb3_make(1, 0, 0), 97.0f, 103.0f, 1e-3f},
      // lobes: 0.55 x 2 + 0.75 x 0.5 (2 + 10) = 5.6
      {"lobed bound along x", &lobed, nb3_make(-100, 3.5f, 10), nb3_make(1, 0, 0), 94.4f, 105.6f, 1e-3f},
      {"rotated frame", &rot, nb3_make(0, 3.5f, 0), nb3_make(1, 0, 0), 7.0f, 13.0f, 1e-5f},
      {"rotated frame, unrotated ray misses", &rot, nb3_make(0, 3.5f, 0), nb3_make(0, 0, 1), 0.0f, 0.0f, 0.0f},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.what);
    float t0 = kNaN, t1 = kNaN;
    nb_hero_segment(*r.P, r.cam, r.d, t0, t1);
    EXPECT_NEAR(t0, r.t0, r.tol);
    EXPECT_NEAR(t1, r.t1, r.tol);
  }
}

TEST(MarchSegments, SlabClip) {
  struct Row {
    const char* what;
    float o, d, lo, hi, ta, tb;
    int ret;
    float ta1, tb1;
  };
  const Row rows[] = {
      {"forward", 0.0f, 1.0f, 2.0f, 5.0f, 0.0f, 1e9f, 1, 2.0f, 5.0f},
      {"backward", 10.0f, -1.0f, 2.0f, 5.0f, 0.0f, 1e9f, 1, 5.0f, 8.0f},
      {"half speed", 0.0f, 0.5f, 2.0f, 5.0f, 0.0f, 1e9f, 1, 4.0f, 10.0f},
      {"narrows an interval", 0.0f, 1.0f, 2.0f, 5.0f, 3.0f, 4.0f, 1, 3.0f, 4.0f},
      {"starts inside", 3.0f, 1.0f, 2.0f, 5.0f, 0.0f, 1e9f, 1, 0.0f, 2.0f},
      {"no overlap", 0.0f, 1.0f, 2.0f, 5.0f, 0.0f, 1.0f, 0, 2.0f, 1.0f},
      {"slab behind", 10.0f, 1.0f, 2.0f, 5.0f, 0.0f, 1e9f, 0, 0.0f, -5.0f},
      {"parallel inside", 3.0f, 0.5e-6f, 2.0f, 5.0f, 1.0f, 7.0f, 1, 1.0f, 7.0f},
      {"parallel outside", 6.0f, -0.5e-6f, 2.0f, 5.0f, 1.0f, 7.0f, 0, 1.0f, 7.0f},
      {"parallel on the edge", 2.0f, 0.0f, 2.0f, 5.0f, 1.0f, 7.0f, 0, 1.0f, 7.0f},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.what);
    float ta = r.ta, tb = r.tb;
    EXPECT_EQ(nb_slab_clip(r.o, r.d, r.lo, r.hi, ta, tb), r.ret);
    EXPECT_FLOAT_EQ(ta, r.ta1);
    EXPECT_FLOAT_EQ(tb, r.tb1);
  }
}

TEST(MarchSegments, FogBox) {
  NBParams P = nbtest::zero_params();
  P.cloudBottom = 0.0f;
  P.cloudThick = 100.0f;
  P.fogX0 = -50.0f;
  P.fogX1 = 50.0f;
  P.fogZ0 = 200.0f;
  P.fogZ1 = 400.0f;
  const float r5 = std::sqrt(5.0f);
  const NBParams rot = turned_about_y(P);  // the box's local z runs along world x
  struct Row {
    const char* what;
    const NBParams* P;
    nb3 cam, d;
    float t0, t1;
  };
  const Row rows[] = {
      {"level ray in the slab: the box alone bounds it", &P, nb3_make(0, 50, 0), nb3_make(0, 0, 1), 200.0f,
       400.0f},
      {"level ray above the slab", &P, nb3_make(0, 150, 0), nb3_make(0, 0, 1), 0.0f, 0.0f},
      {"descending ray: enters by the near face, leaves by the floor", &P, nb3_make(0, 150, 0),
       nb3_make(0, -1.0f / r5, 2.0f / r5), 100.0f * r5, 150.0f * r5},
      {"box behind", &P, nb3_make(0, 50, 0), nb3_make(0, 0, -1), 0.0f, 0.0f},
      {"beside the box", &P, nb3_make(60, 50, 0), nb3_make(0, 0, 1), 0.0f, 0.0f},
      {"camera inside", &P, nb3_make(0, 50, 300), nb3_make(1, 0, 0), 0.0f, 50.0f},
      {"rotated frame", &rot, nb3_make(0, 50, 0), nb3_make(1, 0, 0), 200.0f, 400.0f},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.what);
    float t0 = kNaN, t1 = kNaN;
    nb_fog_segment(*r.P, r.cam, r.d, t0, t1);
    EXPECT_NEAR(t0, r.t0, 1e-3f);
    EXPECT_NEAR(t1, r.t1, 1e-3f);
  }
}

// ---------------------------------------------------------------------------------------------------
// Step plan
// ---------------------------------------------------------------------------------------------------

TEST(MarchSteps, CountsCapsAndFineStep) {
  struct Row {
    const char* what;
    int hero, steps, posterize;
    float cloudThick, detFreq, segLen;
    int n;         // base step count
    float perStep; // segLen is split into perStep fine steps
    int maxIter;
  };
  const Row rows[] = {
      // detFreq x segLen = 10.01: stepsPerTile 40, needH = 200 + 1; the slab rule alone gives 7.
      {"detail rule, 10.01 tiles", 1, 48, 0, 2000.0f, 0.01f, 1001.0f, 201, 402.0f, 836},
      {"short chord: the base count", 1, 48, 0, 2000.0f, 1e-5f, 500.0f, 96, 192.0f, 416},
      // maxStep 100: need = 150 + 1
      {"slab rule", 1, 48, 0, 1200.0f, 1e-5f, 15000.0f, 151, 302.0f, 636},
      {"slab rule at its cap (4 steps)", 1, 48, 0, 1200.0f, 1e-5f, 30000.0f, 192, 384.0f, 800},
      {"detail rule at its cap (8 steps)", 1, 48, 0, 1200.0f, 0.1f, 1000.0f, 384, 768.0f, 1568},
      {"slab cap 512 at steps 160", 1, 160, 0, 1200.0f, 1e-5f, 90000.0f, 512, 1024.0f, 2080},
      {"detail cap 1024 at steps 160", 1, 160, 0, 1200.0f, 0.1f, 1000.0f, 1024, 2048.0f, 4128},
      // The fog cap equals the fog's base count: a long fog segment keeps N = 2 steps.
      {"fog, long segment", 0, 48, 0, 900.0f, 0.1f, 50000.0f, 96, 192.0f, 416},
      {"fog, short segment", 0, 48, 0, 900.0f, 0.1f, 500.0f, 96, 192.0f, 416},
      {"fog ignores the detail rule", 0, 24, 0, 900.0f, 10.0f, 5000.0f, 48, 96.0f, 224},
      // Posterised: the fine step follows segLen / (2 x 150.5) without rounding; N stays 151.
      {"posterised slab rule", 1, 48, 3, 1200.0f, 1e-5f, 15050.0f, 151, 301.0f, 636},
      {"posterised detail rule", 1, 48, 3, 2000.0f, 0.01f, 1001.0f, 201, 400.4f, 836},
      {"posterised, capped", 1, 48, 3, 1200.0f, 1e-5f, 30000.0f, 192, 384.0f, 800},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.what);
    NBParams P = nbtest::zero_params();
    P.steps = r.steps;
    P.posterize = r.posterize;
    P.cloudThick = r.cloudThick;
    P.detFreq = r.detFreq;
    nb_march_steps s = nb_march_step_sizes(P, r.segLen, r.hero);
    EXPECT_EQ(s.n, r.n);
    EXPECT_FLOAT_EQ(s.dtF, r.segLen / r.perStep);
    EXPECT_EQ(s.dtC, s.dtF * 3.0f);
    EXPECT_EQ(s.maxIter, r.maxIter);
  }
}

TEST(MarchSteps, DegenerateRecordsStayFiniteAndBounded) {
  const float inf = std::numeric_limits<float>::infinity();
  struct Row {
    const char* what;
    int hero, steps;
    float cloudThick, detFreq, segLen;
    int n;
  };
  const Row rows[] = {
      {"zero thickness: the slab rule goes to its cap", 1, 48, 0.0f, 1e-5f, 100.0f, 192},
      {"zero thickness, fog", 0, 48, 0.0f, 1e-5f, 100.0f, 96},
      {"zero detail frequency: no detail rule", 1, 48, 1200.0f, 0.0f, 100.0f, 96},
      {"NaN segment", 1, 48, 1200.0f, 0.01f, kNaN, 96},
      {"infinite segment", 1, 48, 1200.0f, 0.01f, inf, 384},
      {"zero steps", 1, 0, 1200.0f, 0.01f, 1000.0f, 0},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.what);
    NBParams P = nbtest::zero_params();
    P.steps = r.steps;
    P.cloudThick = r.cloudThick;
    P.detFreq = r.detFreq;
    nb_march_steps s = nb_march_step_sizes(P, r.segLen, r.hero);
    EXPECT_EQ(s.n, r.n);
    EXPECT_EQ(s.maxIter, r.n * 4 + 32);
  }
  // The largest step count a record can ask for is held to NB_STEPS_MAX (512): N is the base count
  // 2 x 512 and the loop passes stay those of Ultra's worst case instead of reaching INT_MAX.
  NBParams P = nbtest::zero_params();
  P.steps = 2147483647;
  P.cloudThick = 1200.0f;
  P.detFreq = 0.01f;
  nb_march_steps s = nb_march_step_sizes(P, 1000.0f, 1);
  EXPECT_EQ(s.n, 1024);
  EXPECT_EQ(s.maxIter, 1024 * 4 + 32);
  EXPECT_EQ(s.dtF, 1000.0f / 2048.0f);
}

// ---------------------------------------------------------------------------------------------------
// Jitter
// ---------------------------------------------------------------------------------------------------

TEST(MarchJitter, SpanPixelNoiseAndPosterisedMiddle) {
  NBParams P = nbtest::zero_params();
  const float lo = 0.5f - 0.5f * 0.8f;
  EXPECT_EQ(lo, 0.099999994f);
  for (int y = 0; y < 40; y += 3)
    for (int x = 0; x < 60; x += 7) {
      SCOPED_TRACE(testing::Message() << x << "," << y);
      P.posterize = 0;
      EXPECT_EQ(nb_march_jitter(P, x, y, 1), 0.099999994f + 0.8f * nb_ign(x, y));
      EXPECT_EQ(nb_march_jitter(P, x, y, 0), 0.099999994f + 0.8f * nb_hash01(nb_hash2i(x, y, 7u)));
      P.posterize = 2;
      EXPECT_EQ(nb_march_jitter(P, x, y, 1), 0.5f);
      EXPECT_EQ(nb_march_jitter(P, x, y, 0), 0.5f);
    }
}

// ---------------------------------------------------------------------------------------------------
// Fog light
// ---------------------------------------------------------------------------------------------------

TEST(MarchFogLight, ProbesTowardTheSun) {
  nbtest::Fixture fx[4];
  nbtest::all_fixtures(96, 54, fx);
  NBParams P = fx[2].P;
  ASSERT_EQ(P.formation, NB_FORM_FOG);
  const nbtest::Volumes& v = nbtest::volumes();
  const nb3 sun = nb3_make(P.sunX, P.sunY, P.sunZ);
  const float H = P.heroRy[0];
  // A point inside the middle dome, a third of the fog's height scale above the floor.
  const nb3 p = nb3_make(P.heroX[0], P.cloudBottom + H / 3.0f, P.heroZ[0]);
  const float hf = (p.y - P.cloudBottom) / P.cloudThick;
  const float dens = 0.4f;
  const float col = (H - hf * P.cloudThick) / P.sunY;  // the sun is above 0.25 in sine

  P.steps = 48;  // one probe, halfway up the column
  float dm = nb_fog_density(P, v.baseF, v.detF, p + sun * (0.5f * col), 0);
  EXPECT_NEAR(nb_fog_light(P, v.baseF, v.detF, p, dens, hf), col * (0.5f * dens + 0.5f * dm),
              1e-4f * col);
  P.steps = 96;  // two probes, at 0.3 and 0.7 of the column
  float d1 = nb_fog_density(P, v.baseF, v.detF, p + sun * (0.3f * col), 0);
  float d2 = nb_fog_density(P, v.baseF, v.detF, p + sun * (0.7f * col), 0);
  EXPECT_NEAR(nb_fog_light(P, v.baseF, v.detF, p, dens, hf), col * (0.4f * dens + 0.35f * d1 + 0.25f * d2),
              1e-4f * col);

  // At or above the fog's height scale there is no column left.
  EXPECT_EQ(nb_fog_light(P, v.baseF, v.detF, p, dens, 1.01f * H / P.cloudThick), 0.0f);
  EXPECT_EQ(nb_fog_light(P, v.baseF, v.detF, p, dens, 0.99f), 0.0f);

  // A low sun is taken at elevation sine 0.25: the column is 4 x the height left, not endless.
  P.sunX = 0.0f;
  P.sunY = 0.1f;
  P.sunZ = std::sqrt(1.0f - 0.01f);
  P.steps = 48;
  const nb3 low = nb3_make(P.sunX, P.sunY, P.sunZ);
  const float col4 = (H - hf * P.cloudThick) * 4.0f;
  dm = nb_fog_density(P, v.baseF, v.detF, p + low * (0.5f * col4), 0);
  EXPECT_NEAR(nb_fog_light(P, v.baseF, v.detF, p, dens, hf), col4 * (0.5f * dens + 0.5f * dm), 1e-4f * col4);
}

// ---------------------------------------------------------------------------------------------------
// Whole pixels
// ---------------------------------------------------------------------------------------------------

class MarchFixtures : public testing::Test {
 protected:
  static constexpr int kW = 96, kH = 54;
  void SetUp() override { nbtest::all_fixtures(kW, kH, fx_); }
  nbtest::Fixture fx_[4];
};

TEST_F(MarchFixtures, FixturesMeetTheRecordInvariants) {
  for (const nbtest::Fixture& f : fx_) {
    SCOPED_TRACE(f.name);
    const NBParams& P = f.P;
    EXPECT_TRUE(P.formation == NB_FORM_HERO || P.formation == NB_FORM_FOG);
    ASSERT_GE(P.count, 1);
    ASSERT_LE(P.count, NB_MAX_HERO);
    EXPECT_GT(P.cloudThick, 0.0f);
    EXPECT_GT(P.shadeThick, 0.0f);
    EXPECT_GT(P.detFreq, 0.0f);
    for (int i = 0; i < P.count; ++i) {
      EXPECT_GT(P.heroRx[i], 0.0f);
      EXPECT_GT(P.heroRy[i], 0.0f);
      EXPECT_GT(P.heroRz[i], 0.0f);
    }
    EXPECT_GE(P.lightSteps, 1);
    EXPECT_LE(P.lightSteps, 8);
    if (P.fogTailA > 0.0f) {
      EXPECT_GT(P.fogCrestThick, 0.0f);
    }
    if (P.flatOn == 1) {
      EXPECT_GE(P.flatN, 1);
      EXPECT_LE(P.flatN, 5);
    }
    EXPECT_GT(P.sigma, 0.0f);
    EXPECT_NEAR(P.sunX * P.sunX + P.sunY * P.sunY + P.sunZ * P.sunZ, 1.0f, 1e-5f);
  }
  // What each fixture is there for.
  EXPECT_EQ(fx_[0].P.rotOn, 0);
  EXPECT_EQ(fx_[1].P.rotOn, 1);
  EXPECT_GT(fx_[1].P.count, 1);
  EXPECT_EQ(fx_[2].P.fogVar, 1);
  EXPECT_GT(fx_[2].P.fogTailA, 0.0f);
  EXPECT_GT(fx_[3].P.posterize, 0);
  EXPECT_EQ(fx_[3].P.flatOn, 1);
}

TEST_F(MarchFixtures, ZeroSigmaGivesTheSkyOnly) {
  for (const nbtest::Fixture& f : fx_) {
    SCOPED_TRACE(f.name);
    NBParams P = f.P;
    P.sigma = 0.0f;
    for (int y = 0; y < kH; y += 5)
      for (int x = 0; x < kW; x += 5) {
        nb_out o = render(P, x, y);
        expect_sky_only(o, "sigma 0");
        nb3 sky = nb_sky(P, view_ray(P, x, y));
        EXPECT_NEAR(o.sky.x, sky.x, 1e-5f);
        EXPECT_NEAR(o.sky.y, sky.y, 1e-5f);
        EXPECT_NEAR(o.sky.z, sky.z, 1e-5f);
        if (HasFailure()) return;
      }
  }
}

TEST_F(MarchFixtures, RaysThroughTheSphereThatMissEveryHeroGiveTheSkyOnly) {
  // The cumulus' bounding sphere reaches higher than its heroes' bounds: a camera inside the sphere
  // above the cloud sees no hero along a level ray, and neither does a ray grazing the sphere's cap.
  NBParams P = fx_[0].P;
  ASSERT_EQ(P.count, 1);
  const float top = P.heroY[0] + 0.35f * P.heroRy[0] + 1.5f * 0.65f * P.heroRy[0];  // bound's top
  const float capY = 0.5f * (top + P.bsY + P.bsR);
  ASSERT_LT(top, capY);
  struct Row {
    const char* what;
    nb3 cam;
    nb3 fwd;
  };
  const Row rows[] = {
      {"camera inside the sphere above the hero", nb3_make(P.bsX, capY, P.bsZ), nb3_make(1, 0, 0)},
      {"level ray through the sphere's cap", nb3_make(P.bsX - 2.0f * P.bsR, capY, P.bsZ), nb3_make(1, 0, 0)},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.what);
    NBParams Q = P;
    Q.camX = r.cam.x;
    Q.camY = r.cam.y;
    Q.camZ = r.cam.z;
    Q.fwdX = r.fwd.x;
    Q.fwdY = r.fwd.y;
    Q.fwdZ = r.fwd.z;
    Q.rightX = 0.0f;
    Q.rightY = 0.0f;
    Q.rightZ = -1.0f;
    Q.upX = 0.0f;
    Q.upY = 1.0f;
    Q.upZ = 0.0f;
    Q.layerW = Q.layerH = 1;  // the one pixel looks straight along fwd
    nb3 d = view_ray(Q, 0, 0);
    float s0, s1, t0, t1;
    nb_hero_sphere_segment(Q, r.cam, d, s0, s1);
    ASSERT_GT(s1, s0);  // the ray does pass through the sphere
    nb_hero_segment(Q, r.cam, d, t0, t1);
    ASSERT_EQ(t1, 0.0f);  // and misses the hero's bound
    expect_sky_only(render(Q, 0, 0), r.what);
  }
}

TEST_F(MarchFixtures, PosterisedJitterIsTheMiddleOfTheStep) {
  // The centre pixel of an odd-sized square layer casts the camera's forward ray whatever the layer's
  // size, so these pixels differ only in their coordinates and hence, without posterisation, in their
  // jitter. The camera is aimed along a ray of the fixture that sees cloud either way.
  struct Layer {
    int size, centre;
  };
  const Layer layers[] = {{1, 0}, {3, 1}, {5, 2}, {9, 4}, {41, 20}};
  for (const nbtest::Fixture& f : fx_) {
    SCOPED_TRACE(f.name);
    NBParams aim = f.P;
    bool found = false;
    for (int y = kH / 2; y < kH && !found; y += 2)
      for (int x = 0; x < kW && !found; x += 3) {
        NBParams A = f.P, B = f.P;
        A.posterize = 0;
        B.posterize = 3;
        if (render(A, x, y).alpha > 0.3f && render(B, x, y).alpha > 0.3f) {
          nb3 d = view_ray(f.P, x, y);
          nb3 right = nb_normalize(nb3_make(d.z, 0.0f, -d.x));
          nb3 up = nb3_make(d.y * right.z - d.z * right.y, d.z * right.x - d.x * right.z,
                            d.x * right.y - d.y * right.x);
          aim.fwdX = d.x, aim.fwdY = d.y, aim.fwdZ = d.z;
          aim.rightX = right.x, aim.rightY = right.y, aim.rightZ = right.z;
          aim.upX = up.x, aim.upY = up.y, aim.upZ = up.z;
          aim.tanHalfX = aim.tanHalfY = 0.01f;
          found = true;
        }
      }
    ASSERT_TRUE(found) << "the fixture should show cloud in its lower half";
    for (int posterize : {0, 3}) {
      NBParams P = aim;
      P.posterize = posterize;
      nb_out ref{};
      int differs = 0;
      for (const Layer& l : layers) {
        P.layerW = P.layerH = l.size;
        nb_out o = render(P, l.centre, l.centre);
        if (l.size == 1) {
          ref = o;
          ASSERT_GT(o.alpha, 0.0f) << "posterize " << posterize;
        } else if (posterize > 0) {
          EXPECT_TRUE(same_out(o, ref)) << "layer " << l.size;
        } else if (!same_out(o, ref)) {
          ++differs;
        }
      }
      if (posterize == 0) {
        EXPECT_GT(differs, 0) << "the jitter should move the samples";
      }
    }
  }
}

TEST_F(MarchFixtures, ResolvedPixelsKeepTheirInvariants) {
  // alpha below 1e-4 is the sky-only result; a march stopped on opacity reports alpha 1, so without
  // the stylised edge no alpha lies in (0.99, 1); a posterised pixel keeps its alpha before the edge
  // in xa and its band coordinate in xb.
  int clouded[4] = {0, 0, 0, 0}, opaque[4] = {0, 0, 0, 0};
  for (int i = 0; i < 4; ++i) {
    const NBParams& P = fx_[i].P;
    SCOPED_TRACE(fx_[i].name);
    for (int y = 0; y < kH; y += 2)
      for (int x = 0; x < kW; x += 2) {
        nb_out o = render(P, x, y);
        ASSERT_TRUE(std::isfinite(o.alpha) && std::isfinite(o.cloud.x) && std::isfinite(o.cloud.y) &&
                    std::isfinite(o.cloud.z));
        if (o.alpha == 0.0f && o.xa == -1.0f) {
          expect_sky_only(o, "clear pixel");
          continue;
        }
        ++clouded[i];
        if (P.posterize > 0) {
          ASSERT_GE(o.xa, 1e-4f);
          ASSERT_LE(o.xa, 1.0f);
          ASSERT_GE(o.xb, 0.0f);
          // No smoothing and no broken colour: the edge does not depend on the style noise.
          EXPECT_EQ(o.alpha, nb_style_alpha(P, o.xa, 0.5f));
          if (o.xa == 1.0f) ++opaque[i];
        } else {
          ASSERT_GE(o.alpha, 1e-4f);
          ASSERT_TRUE(o.alpha <= 0.99f || o.alpha == 1.0f) << o.alpha;
          EXPECT_EQ(o.xa, -1.0f);
          EXPECT_EQ(o.xb, -1.0f);
          if (o.alpha == 1.0f) ++opaque[i];
        }
      }
  }
  for (int i = 0; i < 4; ++i) {
    EXPECT_GT(clouded[i], 20) << fx_[i].name << ": the fixture should show cloud";
    if (i != 2) {
      EXPECT_GT(opaque[i], 0) << fx_[i].name << ": a hero core should be opaque";
    }
  }
}

TEST_F(MarchFixtures, LightReuseChangesColourNotOpacity) {
  // Opacity depends on density alone: however often the light march runs, alpha (and xa) must not
  // move. Colour does: reusing one light depth for the whole ray is visibly off, while the product's
  // rule (re-march once the skipped weight reaches 0.01, always after an empty sample) stays close to
  // marching at every sample.
  struct Rule {
    float w;
    int acc;
  };
  const Rule fresh = {0.0f, 0}, product = {0.01f, 1}, plain = {0.01f, 0}, once = {1e30f, 0};
  for (int i : {0, 1, 3}) {
    SCOPED_TRACE(fx_[i].name);
    double errProduct = 0.0, errOnce = 0.0;
    int n = 0;
    for (int y = 1; y < kH; y += 3)
      for (int x = 1; x < kW; x += 3) {
        nb_out o[4];
        const Rule rules[4] = {fresh, product, plain, once};
        for (int r = 0; r < 4; ++r) {
          NBParams P = fx_[i].P;
          P.lightSkipW = rules[r].w;
          P.lightSkipAcc = rules[r].acc;
          o[r] = render(P, x, y);
        }
        for (int r = 1; r < 4; ++r) {
          ASSERT_TRUE(same_bits(o[r].alpha, o[0].alpha)) << x << "," << y;
          ASSERT_TRUE(same_bits(o[r].xa, o[0].xa)) << x << "," << y;
        }
        if (o[0].alpha <= 0.0f) continue;
        ++n;
        errProduct += std::fabs(o[1].cloud.y - o[0].cloud.y);
        errOnce += std::fabs(o[3].cloud.y - o[0].cloud.y);
      }
    ASSERT_GT(n, 0);
    EXPECT_GT(errProduct, 0.0) << "the product's rule should reuse some light depths";
    EXPECT_LT(errProduct / n, 0.01) << "reuse under the product's rule";
    EXPECT_GT(errOnce, 4.0 * errProduct) << "one light depth for the whole ray should show";
  }
}

TEST_F(MarchFixtures, HazeAndFogTint) {
  // Haze pulls the cloud colour toward the sky by mean distance: with an extinction of 1 per metre
  // the clouds (kilometres away) take the sky's colour. The fog tint multiplies fog colour only.
  {
    NBParams P = fx_[0].P;
    P.hazeK = 1.0f;
    int n = 0;
    for (int y = 0; y < kH; y += 3)
      for (int x = 0; x < kW; x += 3) {
        nb_out o = render(P, x, y);
        if (o.alpha <= 0.0f) continue;
        ++n;
        EXPECT_NEAR(o.cloud.x, o.sky.x, 1e-6f);
        EXPECT_NEAR(o.cloud.y, o.sky.y, 1e-6f);
        EXPECT_NEAR(o.cloud.z, o.sky.z, 1e-6f);
      }
    EXPECT_GT(n, 0);
  }
  for (int i : {0, 2}) {
    SCOPED_TRACE(fx_[i].name);
    NBParams P = fx_[i].P;
    P.hazeK = 0.0f;
    P.fogTintOn = 1;
    P.fogTR = 1.0f;
    P.fogTG = 0.0f;
    P.fogTB = 0.5f;
    NBParams U = P;
    U.fogTintOn = 0;
    int n = 0;
    for (int y = 0; y < kH; y += 3)
      for (int x = 0; x < kW; x += 3) {
        nb_out o = render(P, x, y), u = render(U, x, y);
        if (o.alpha <= 0.0f) continue;
        ++n;
        if (P.formation == NB_FORM_FOG) {
          // Contrast keeps 0 at 0; red passes through, blue is halved before the contrast curve.
          EXPECT_EQ(o.cloud.y, 0.0f);
          EXPECT_NEAR(o.cloud.x, u.cloud.x, 1e-6f);
          EXPECT_LT(o.cloud.z, u.cloud.z);
        } else {
          EXPECT_TRUE(same_out(o, u));
        }
      }
    EXPECT_GT(n, 0);
  }
}

// The CPU product samples pre-converted float texels, the GPUs convert bytes per fetch; both must
// give the same pixel, bit for bit.
TEST_F(MarchFixtures, FloatAndByteTexelsRenderTheSamePixels) {
  const nbtest::Volumes& v = nbtest::volumes();
  std::vector<nbtest::Fixture> all(fx_, fx_ + 4);
  all.push_back({"hand-made hero", nbtest::hero_cumulus()});
  all.push_back({"hand-made fog", nbtest::ground_fog()});
  all.push_back({"hand-made varied fog", nbtest::ground_fog_varied()});
  NBParams post = nbtest::hero_cumulus();
  post.posterize = 4;  // luminance bands, no palette
  post.bandSoft = 0.6f;
  all.push_back({"hand-made posterised hero", post});
  for (const nbtest::Fixture& f : all) {
    SCOPED_TRACE(f.name);
    // A 32 x 18 grid over the whole layer.
    const int w = 32, h = 18, step = f.P.layerW / w;
    ASSERT_GE(step, 1);
    ASSERT_LE(step * h, f.P.layerH);
    std::vector<nb_out> bytes((size_t)(w * h));
    render_grid_u8(f.P, v.base, v.det, step / 2, step / 2, step, w, h, bytes.data());
    int clouded = 0;
    for (int j = 0; j < h; ++j)
      for (int i = 0; i < w; ++i) {
        const int x = step / 2 + i * step, y = step / 2 + j * step;
        nb_out o = nb_render_pixel(f.P, v.baseF, v.detF, x, y);
        ASSERT_TRUE(same_out(o, bytes[(size_t)(j * w + i)])) << "pixel " << x << "," << y;
        if (o.alpha > 0.0f) ++clouded;
      }
    EXPECT_GT(clouded, 0);
  }
}

}  // namespace
