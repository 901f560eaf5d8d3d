// Hero cloud density: base drop, coverage fill, 2-D value noise, lobes and envelope, detail erosion
// and the density itself, worked by hand on synthetic volumes.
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

const nb4f* base_half() { return nbtest::const_volume(NB_BASE_N, 0.5f); }
const nb4f* det_quarter() { return nbtest::const_volume(NB_DET_N, 0.25f); }
const nb4f* base_random() { return nbtest::noise(NB_BASE_N, 1u); }
const nb4f* det_random() { return nbtest::noise(NB_DET_N, 2u); }
const nb4f* det_probe() { return nbtest::probe(NB_DET_N); }


// ------------------------------------------------------------------------------------------------
// Base drop and coverage fill
// ------------------------------------------------------------------------------------------------

TEST(BaseDrop, Formula) {
  // (0.30 u + 0.325 u^6) x 1.6 with u = 1 - flat.
  struct Row {
    float flat;
    double want;
  };
  const Row rows[] = {
      {1.0f, 0.0},                                   // a flat base does not sink
      {0.0f, (0.30 + 0.325) * 1.6},                  // 1.0
      {0.5f, (0.15 + 0.325 / 64.0) * 1.6},           // 0.248125
      {0.75f, (0.075 + 0.325 / 4096.0) * 1.6},       // 0.120127
      {0.25f, (0.225 + 0.325 * 0.177978515625) * 1.6},  // u^6 = 0.75^6
  };
  for (const Row& r : rows) EXPECT_NEAR(nb_base_drop(r.flat), r.want, 1e-6) << r.flat;
  EXPECT_EQ(nb_base_drop(1.0f), 0.0f);
  float prev = nb_base_drop(0.0f);
  for (int i = 1; i <= 100; ++i) {
    float d = nb_base_drop((float)i / 100.0f);
    EXPECT_LT(d, prev) << i;  // strictly less drop as the base flattens
    prev = d;
  }
}

TEST(BaseDropMax, KnotsAndSegments) {
  // rx = rz = 1 makes the aspect ratio x equal to ry exactly, so a knot is hit exactly and gives
  // its own value exactly.
  struct Row {
    float x;
    float want;
  };
  const Row knots[] = {{0.0f, 0.80f},  {0.25f, 0.80f}, {0.50f, 0.80f},  {0.88f, 0.78f},
                       {1.20f, 0.63f}, {1.61f, 0.53f}, {2.00f, 0.46f},  {2.64f, 0.40f},
                       {3.64f, 0.375f}, {4.00f, 0.36f}, {10.0f, 0.36f}, {1e30f, 0.36f}};
  for (const Row& r : knots) {
    EXPECT_EQ(nb_base_dropmax(r.x, 1.0f, 1.0f, 0), r.want) << r.x;
    EXPECT_EQ(nb_base_dropmax(r.x, 1.0f, 1.0f, 1), r.want + 0.10f) << r.x;
    EXPECT_EQ(nb_base_dropmax(r.x, 1.0f, 1.0f, 7), r.want + 0.10f) << r.x;
  }
  // Midpoints of the segments lie halfway between their knots.
  const double xs[] = {0.50, 0.88, 1.20, 1.61, 2.00, 2.64, 3.64, 4.00};
  const double ds[] = {0.80, 0.78, 0.63, 0.53, 0.46, 0.40, 0.375, 0.36};
  for (int i = 0; i < 7; ++i) {
    float mid = (float)(0.5 * (xs[i] + xs[i + 1]));
    double want = ds[i] + ((double)mid - xs[i]) * (ds[i + 1] - ds[i]) / (xs[i + 1] - xs[i]);
    EXPECT_NEAR(nb_base_dropmax(mid, 1.0f, 1.0f, 0), want, 2e-6) << mid;
    // Continuous at each inner knot: just below it the previous segment has nearly reached it.
    if (i > 0) {
      float below = std::nextafter((float)xs[i], 0.0f);
      EXPECT_NEAR(nb_base_dropmax(below, 1.0f, 1.0f, 0), ds[i], 1e-6) << xs[i];
    }
  }
  // The ratio is height over the mean half-extent.
  EXPECT_EQ(nb_base_dropmax(2.0f, 1.0f, 3.0f, 0), nb_base_dropmax(1.0f, 1.0f, 1.0f, 0));
  EXPECT_EQ(nb_base_dropmax(1600.0f, 800.0f, 800.0f, 0), 0.46f);
}

TEST(CoverageFill, Formula) {
  struct Row {
    float v;
    double want;
  };
  const Row rows[] = {
      {0.0f, 0.3}, {0.5f, 0.55}, {0.85f, 0.725},
      {0.9f, 0.3 + 0.45 + 6.6666667 * 0.05 * 0.05},
      {-0.6f, 0.0},  // below the parameter's range the line continues
  };
  for (const Row& r : rows) EXPECT_NEAR(nb_cov_fill(r.v), r.want, 1e-6) << r.v;
  // Full coverage: 0.3 + 0.5 + 6.6666667 x 0.15^2 is 0.95 in decimals, but in single precision
  // 1 - 0.85f = 0.149999976 and the sum rounds to 0.949999928, one step below 0.95f. Pinned.
  EXPECT_EQ(nb_cov_fill(1.0f), 0.949999928f);
  EXPECT_LT(nb_cov_fill(1.0f), 0.95f);
}

// ------------------------------------------------------------------------------------------------
// 2-D value noise
// ------------------------------------------------------------------------------------------------

float lattice(int x, int y, nb_uint seed) { return nb_hash01(nb_hash2i(x, y, seed)); }

TEST(ValueNoise, LatticeAndInterpolation) {
  const nb_uint seeds[] = {0u, 7u, 0xFFFFFFFFu};
  const int pts[][2] = {{0, 0}, {3, -2}, {-1, -1}, {1000, 77}, {-40000, 12345}};
  for (nb_uint s : seeds) {
    for (const auto& q : pts) {
      const int x = q[0], y = q[1];
      // On a lattice point the noise is that point's hash.
      EXPECT_EQ(nb_vnoise2((float)x, (float)y, s), lattice(x, y, s)) << x << "," << y;
      // Along x at t = 0.25 the smoothed weight is 0.25^2 (3 - 0.5) = 0.15625.
      double h00 = lattice(x, y, s), h10 = lattice(x + 1, y, s);
      EXPECT_NEAR(nb_vnoise2((float)x + 0.25f, (float)y, s), h00 + (h10 - h00) * 0.15625, 1e-6);
      // In the middle of a cell: the mean of the four corners.
      double h01 = lattice(x, y + 1, s), h11 = lattice(x + 1, y + 1, s);
      EXPECT_NEAR(nb_vnoise2((float)x + 0.5f, (float)y + 0.5f, s), 0.25 * (h00 + h10 + h01 + h11), 1e-6);
    }
  }
  // The seed selects another field.
  EXPECT_NE(nb_vnoise2(0.5f, 0.5f, 1u), nb_vnoise2(0.5f, 0.5f, 2u));
}

TEST(ValueNoise, RangeAndContinuity) {
  for (int i = -200; i <= 200; ++i) {
    float x = (float)i * 0.037f;
    float y = (float)i * -0.053f + 0.2f;
    float v = nb_vnoise2(x, y, 5u);
    EXPECT_GE(v, 0.0f);
    EXPECT_LT(v, 1.0f);
  }
  // Continuous across a lattice line (the smoothed weight reaches 1 with zero slope).
  for (int x = -3; x <= 3; ++x) {
    float below = std::nextafter((float)x, -100.0f);
    EXPECT_NEAR(nb_vnoise2(below, 0.3f, 9u), nb_vnoise2((float)x, 0.3f, 9u), 1e-6) << x;
  }
}

TEST(ValueNoise, HugeCoordinatesStayDefined) {
  // Lattice indices beyond the int range saturate and their neighbours wrap like the hash's own
  // arithmetic; the sanitizer build checks that no signed overflow happens on the way.
  const float xs[] = {3e9f, -3e9f, 2147483520.0f, 1e30f, -1e30f};
  for (float x : xs) {
    float v = nb_vnoise2(x, -x, 3u);
    EXPECT_GE(v, 0.0f) << x;
    EXPECT_LT(v, 1.0f) << x;
  }
  EXPECT_EQ(nb_vnoise2(3e9f, 0.0f, 3u), lattice(2147483647, 0, 3u));
}

TEST(ValueNoise, FbmIsThreeTurnedOctaves) {
  for (int i = 0; i < 50; ++i) {
    const float x = -7.0f + 0.61f * (float)i, y = 3.0f - 0.23f * (float)i;
    const nb_uint s = 11u * (nb_uint)i;
    // Written out from the definition: each octave turned by (1.62, 1.18), shifted, and seeded
    // with the next seed.
    float x1 = 1.62f * x - 1.18f * y + 17.1f, y1 = 1.18f * x + 1.62f * y + 9.7f;
    float x2 = 1.62f * x1 - 1.18f * y1 + 3.3f, y2 = 1.18f * x1 + 1.62f * y1 + 31.9f;
    double want = nb_vnoise2(x, y, s) * 0.5714286 + nb_vnoise2(x1, y1, s + 1u) * 0.2857143 +
                  nb_vnoise2(x2, y2, s + 2u) * 0.1428571;
    float v = nb_fbm2(x, y, s);
    EXPECT_NEAR(v, want, 1e-6) << i;
    EXPECT_GE(v, 0.0f);
    EXPECT_LE(v, 1.0f);
  }
}

// ------------------------------------------------------------------------------------------------
// Detail erosion value
// ------------------------------------------------------------------------------------------------

TEST(HeroDetail, SamplesTwoOctavesAndInvertsWithHeight) {
  NBParams P = nbtest::hero_cumulus();
  P.detOffX = 3.0f;
  P.detOffY = -2.0f;
  P.detOffZ = 5.0f;
  P.detFreq = 0.01f;
  P.detShiftX = 0.2f;
  P.detShiftY = 0.1f;
  P.detShiftZ = 0.3f;
  const nb3 pts[] = {nb3_make(10.0f, 20.0f, 30.0f), nb3_make(-57.0f, 41.0f, 12.0f),
                     nb3_make(133.0f, 7.0f, -91.0f), nb3_make(0.0f, 0.0f, 0.0f)};
  int compared = 0;
  for (const nb3& p : pts) {
    // The probe volume reveals the sample positions: (p + off) freq + shift, the second octave 2.9
    // times finer and offset.
    const double dp[3] = {(p.x + 3.0) * 0.01 + 0.2, (p.y - 2.0) * 0.01 + 0.1, (p.z + 5.0) * 0.01 + 0.3};
    const double dp2[3] = {2.9 * dp[0] + 0.31, 2.9 * dp[1] + 0.17, 2.9 * dp[2] + 0.43};
    double d3[4], d4[4];
    const bool clear = nbtest::probe_at(dp, 0.02, d3);
    if (!nbtest::probe_at(dp2, 0.02, d4) || !clear) continue;  // too close to the wrap to read back
    ++compared;
    const double hi = 0.625 * d3[0] + 0.25 * d3[1] + 0.125 * d3[2];
    const double hi2 = 0.625 * d4[0] + 0.25 * d4[1] + 0.125 * d4[2];
    struct Row {
      float hf;
      double k;
    };
    const Row rows[] = {{-1.0f, 0.0}, {0.0f, 0.0}, {0.03f, 0.3}, {0.05f, 0.5}, {0.1f, 1.0}, {0.9f, 1.0}};
    for (const Row& r : rows) {
      double m1 = hi + (1.0 - 2.0 * hi) * r.k, m2 = hi2 + (1.0 - 2.0 * hi2) * r.k;
      EXPECT_NEAR(nb_hero_detail(P, det_probe(), p, r.hf), 0.6 * m1 + 0.4 * m2, 2e-5) << r.hf;
    }
  }
  EXPECT_GE(compared, 3);
}

// ------------------------------------------------------------------------------------------------
// Lobes and envelope
// ------------------------------------------------------------------------------------------------

TEST(HeroLobes, CountAgainstCloudType) {
  struct Row {
    float type;
    double w;
    int n;
    double lobe3;
    bool lobe1;
  };
  const Row rows[] = {
      {0.0f, 0.0, 0, 0.0, false},   {0.8f, 0.0, 0, 0.0, false},
      {0.85f, 0.0, 0, 0.0, false},  // lobes appear only above 0.85
      {0.86f, 0.0666667, 3, 0.0, false}, {0.9f, 0.3333333, 3, 0.0, false},
      {0.95f, 0.6666667, 3, 0.0, false},  // lobe 1 only above 0.95
      {0.96f, 0.7333333, 3, 1.0 - 0.8 * 0.8 * 0.8, true},
      {1.0f, 1.0, 3, 1.0, true},    {1.5f, 1.0, 3, 1.0, true},
  };
  for (const Row& r : rows) {
    nb_lobe_ctl c = nb_hero_lobe_ctl(r.type);
    EXPECT_NEAR(c.w, r.w, 1e-5) << r.type;
    EXPECT_EQ(c.n, r.n) << r.type;
    EXPECT_NEAR(c.lobe3, r.lobe3, 1e-5) << r.type;
    EXPECT_EQ(nb_hero_lobe_on(c, 0) != 0, r.n > 0) << r.type;
    EXPECT_EQ(nb_hero_lobe_on(c, 1) != 0, r.lobe1) << r.type;
    EXPECT_EQ(nb_hero_lobe_on(c, 2) != 0, r.n > 0) << r.type;
    EXPECT_FALSE(nb_hero_lobe_on(c, 3)) << r.type;
  }
}

// One hero at the origin, 10 tall and 10 in radius (envelope centre at height 3.5).
NBParams small_hero(float cloudType) {
  NBParams P = nbtest::hero_cumulus();
  P.heroX[0] = 0.0f;
  P.heroY[0] = 0.0f;
  P.heroZ[0] = 0.0f;
  P.heroRx[0] = P.heroRy[0] = P.heroRz[0] = 10.0f;
  P.heroHmax = 10.0f;
  P.cloudType = cloudType;
  P.seed = 42;
  P.bsY = 5.0f;
  return P;
}

TEST(HeroLobes, PlacementAndLowering) {
  const int seeds[] = {0, 42, -7};
  const float types[] = {0.86f, 0.9f, 0.97f, 1.0f};
  for (int seed : seeds) {
    for (float type : types) {
      NBParams P = small_hero(type);
      P.seed = seed;
      P.count = 2;
      P.heroX[1] = 40.0f;
      P.heroY[1] = 2.0f;
      P.heroZ[1] = -5.0f;
      P.heroRx[1] = 8.0f;
      P.heroRy[1] = 12.0f;
      P.heroRz[1] = 6.0f;
      nb_lobe_ctl c = nb_hero_lobe_ctl(type);
      for (int i = 0; i < 2; ++i) {
        const double H = P.heroRy[i], cy = P.heroY[i] + 0.35 * H, vr = 0.65 * H * (1.0 - 0.2 * c.w);
        for (int k = 0; k < 3; ++k) {
          nb_uint hs = (nb_uint)seed * 131u + (nb_uint)i * 17u + (nb_uint)k * 7u + 101u;
          double h0 = nb_hash01(nb_hash_u(hs)), h1 = nb_hash01(nb_hash_u(hs + 1u)),
                 h2 = nb_hash01(nb_hash_u(hs + 2u));
          double az = ((k + 0.5 + 0.6 * (h0 - 0.5)) / 3.0) * 6.2831853 + 1.3 * h2;
          double el = 0.35 + 0.45 * h1;
          double rl = 0.5 * (P.heroRx[i] + P.heroRz[i]) * (0.45 + 0.2 * h2) * (0.7 + 0.3 * c.w);
          double lx = P.heroX[i] + 0.55 * P.heroRx[i] * std::cos(el) * std::cos(az);
          double ly = cy + 0.55 * vr * std::sin(el);
          double lz = P.heroZ[i] + 0.55 * P.heroRz[i] * std::cos(el) * std::sin(az);
          double tk = k == 1 ? c.lobe3 : std::min(1.5 * c.w, 1.0);
          double tr = 1.0 - (1.0 - tk) * (1.0 - tk) * (1.0 - tk);
          double hide = cy + 0.835 * vr - 1.35 * rl - 0.25 * vr;
          if (hide < ly) ly = ly - (1.0 - tr) * (ly - hide);
          nb3 got;
          float grl = nb_hero_lobe(P, i, k, c, (float)cy, (float)vr, got);
          EXPECT_NEAR(grl, rl, 1e-5) << seed << " " << type << " " << i << k;
          EXPECT_NEAR(got.x, lx, 1e-4);
          EXPECT_NEAR(got.y, ly, 1e-4);
          EXPECT_NEAR(got.z, lz, 1e-4);
          // At the centre of an existing lobe the envelope is full; a missing lobe adds nothing
          // there (the body alone stays below 1 off its own centre).
          int best = -1;
          float e = nb_hero_env(P, got, c, best);
          if (nb_hero_lobe_on(c, k)) {
            EXPECT_NEAR(e, 1.0f, 1e-6);
            EXPECT_EQ(best, i);
          } else {
            EXPECT_LT(e, 0.999f);
          }
        }
      }
    }
  }
}

TEST(HeroEnvelope, ValuesAndBestHero) {
  NBParams P = small_hero(0.5f);
  nb_lobe_ctl c = nb_hero_lobe_ctl(P.cloudType);
  int best = -1;
  struct Row {
    nb3 p;
    double e;
  };
  // Semi-axes 10, 6.5 (0.65 H, no lobes), 10 about (0, 3.5, 0).
  const Row rows[] = {
      {nb3_make(0.0f, 3.5f, 0.0f), 1.0},    {nb3_make(10.0f, 3.5f, 0.0f), 0.0},
      {nb3_make(0.0f, 10.0f, 0.0f), 0.0},   {nb3_make(0.0f, 3.5f, -5.0f), 0.5},
      {nb3_make(18.0f, 3.5f, 0.0f), -0.8},
      {nb3_make(0.0f, 3.5f, 30.0f), -1.0},  // -2 for the hero, but the search starts from -1
      {nb3_make(6.0f, 3.5f + 0.8f * 6.5f, 0.0f), 0.0},
  };
  for (const Row& r : rows) {
    EXPECT_NEAR(nb_hero_env(P, r.p, c, best), r.e, 1e-6) << r.p.x << "," << r.p.y << "," << r.p.z;
    EXPECT_EQ(best, 0);
  }
  // Full lobe weight flattens the vertical semi-axis by 20 % (lobes left out here).
  nb_lobe_ctl flat = {1.0f, 1.0f, 0};
  EXPECT_NEAR(nb_hero_env(P, nb3_make(0.0f, 3.5f + 0.8f * 6.5f, 0.0f), flat, best), 0.0, 1e-6);
  EXPECT_NEAR(nb_hero_env(P, nb3_make(0.0f, 3.5f + 0.4f * 6.5f, 0.0f), flat, best), 0.5, 1e-6);

  // Two heroes: the one whose envelope is larger wins; a tie keeps the lower index.
  NBParams two = small_hero(0.5f);
  two.count = 2;
  two.heroX[1] = 4.0f;
  two.heroRx[1] = two.heroRy[1] = two.heroRz[1] = 10.0f;
  EXPECT_NEAR(nb_hero_env(two, nb3_make(4.0f, 3.5f, 0.0f), c, best), 1.0, 1e-6);
  EXPECT_EQ(best, 1);
  EXPECT_NEAR(nb_hero_env(two, nb3_make(2.0f, 3.5f, 0.0f), c, best), 0.8, 1e-6);
  EXPECT_EQ(best, 0);  // equal values 0.8 from both
  two.heroX[1] = 0.0f;  // identical heroes: every point ties
  for (float x = -12.0f; x <= 12.0f; x += 3.0f) {
    nb_hero_env(two, nb3_make(x, 2.0f, 1.0f), c, best);
    EXPECT_EQ(best, 0) << x;
  }
  // No hero in use: the envelope is empty.
  NBParams none = small_hero(0.5f);
  none.count = 0;
  EXPECT_EQ(nb_hero_env(none, nb3_make(0.0f, 3.5f, 0.0f), c, best), -1.0f);
  EXPECT_EQ(best, 0);
}

// ------------------------------------------------------------------------------------------------
// Density, worked by hand on constant volumes
// ------------------------------------------------------------------------------------------------

// The small hero with full coverage, a flat base, detail 0.5 and neutral softness. With the base
// volume at 0.5 everywhere: body noise saturate((0.5 - 0.12) 1.32) = 0.5016, low octaves 0.5, so the
// body is remap(0.5016, 0.175, 1) = 0.3266 / 0.825 and the noise roughening is 0.
NBParams worked_hero() {
  NBParams P = small_hero(0.5f);
  P.coverage = 1.0f;
  P.baseFlat = 1.0f;
  P.detailAmt = 0.5f;
  P.softExp = 1.0f;
  P.baseFreq = 0.01f;
  P.detFreq = 0.1f;
  return P;
}
const double kBody = (0.5016 - 0.175) / 0.825;
const double kCovFull = 0.3 + 0.5 + 6.6666667 * 0.15 * 0.15;


float hero_at(const NBParams& P, nb3 p, int withDetail) {
  return nb_density(P, base_half(), det_quarter(), p, 0.5f, withDetail);
}

TEST(HeroDensity, WorkedOnConstantVolumes) {
  // At the envelope centre (height 3.5) the base-height noise moves the base by at most
  // 1.1 x 0.1 x 10, so the profile is 1 there and at x = 9.
  const nb3 centre = nb3_make(0.0f, 3.5f, 0.0f);
  const nb3 edge = nb3_make(9.0f, 3.5f, 0.0f);   // envelope 0.1
  const nb3 edge2 = nb3_make(8.0f, 3.5f, 0.0f);  // envelope 0.2
  // Coverage remap from 1 - 0.95 and scaled by 0.5 + 0.5 x 0.95.
  auto covered = [](double b, double shift) { return remap01(b, 1.0 - kCovFull - shift) * (0.5 + 0.5 * kCovFull); };
  {
    NBParams P = worked_hero();
    // Without detail the envelope gets the largest detail lift 0.5 x 0.4 x 0.5 = 0.1.
    EXPECT_NEAR(hero_at(P, centre, 0), covered(kBody, 0.0), 2e-6);
    EXPECT_NEAR(hero_at(P, edge, 0), covered(kBody * smooth(0.0, 0.28, 0.2), 0.0), 2e-6);
    // With detail the detail value is 1 - 0.25 (above hf 0.1): the envelope lift is
    // 0.25 x 0.4 x 0.5 = 0.05, the erosion threshold 0.75 x 0.5 x 0.5.
    const double c1 = covered(kBody, 0.0);
    EXPECT_NEAR(hero_at(P, centre, 1), remap01(c1, 0.1875), 2e-6);
    const double c2 = covered(kBody * smooth(0.0, 0.28, 0.25), 0.0);
    EXPECT_NEAR(hero_at(P, edge2, 1), remap01(c2, 0.1875), 2e-6);
    // At envelope 0.1 the edge ramp leaves less body than the erosion threshold takes.
    EXPECT_EQ(hero_at(P, edge, 1), 0.0f);
  }
  {
    // Softness 2 shifts the coverage threshold by 0.14 + 0.04 and raises the eroded value to 2.
    NBParams P = worked_hero();
    P.softExp = 2.0f;
    const double c = covered(kBody, 0.18);
    EXPECT_NEAR(hero_at(P, centre, 0), c, 2e-6);
    EXPECT_NEAR(hero_at(P, centre, 1), std::pow(remap01(c, 0.1875), 2.0), 2e-6);
    // Softness 0.5: x = -0.5, shift -0.07 + 0.01.
    P.softExp = 0.5f;
    const double c5 = covered(kBody, -0.06);
    EXPECT_NEAR(hero_at(P, centre, 1), std::pow(remap01(c5, 0.1875), 0.5), 2e-6);
  }
  {
    // Stylised look: the body leans 55 % toward the low octave (0.5), roughening from the low
    // octave and R, with the smaller detail scale 0.15.
    NBParams P = worked_hero();
    P.posterize = 3;
    const double body = kBody + (0.5 - kBody) * 0.55;
    EXPECT_NEAR(hero_at(P, centre, 0), covered(body, 0.0), 2e-6);
    EXPECT_NEAR(hero_at(P, edge, 0), covered(body * smooth(0.0, 0.28, 0.1 + 0.0375), 0.0), 2e-6);
    EXPECT_NEAR(hero_at(P, edge2, 1), remap01(covered(body * smooth(0.0, 0.28, 0.2 + 0.01875), 0.0), 0.1875),
                2e-6);
  }
  {
    // Half coverage: 0.55 leaves the threshold at 0.45, above this body, so the hero is empty here.
    NBParams P = worked_hero();
    P.coverage = 0.5f;
    EXPECT_EQ(hero_at(P, centre, 0), 0.0f);
    EXPECT_EQ(hero_at(P, centre, 1), 0.0f);
    // Coverage 0.9 (fill 0.7666667) keeps part of it.
    P.coverage = 0.9f;
    const double cov = 0.3 + 0.45 + 6.6666667 * 0.0025;
    EXPECT_NEAR(hero_at(P, centre, 0), remap01(kBody, 1.0 - cov) * (0.5 + 0.5 * cov), 2e-6);
  }
}

TEST(HeroDensity, VerticalProfileAndBase) {
  NBParams P = worked_hero();
  P.softExp = 1.0f;
  P.baseOffX = 3.0f;
  P.baseOffZ = -4.5f;
  P.anchStX = 0.7f;
  P.anchStZ = -1.3f;
  P.anchZm1 = 0.8f;
  const nb3 col = nb3_make(1.0f, 0.0f, -2.0f);
  const float baseY = nb_hero_base_y(P, col, 0);
  // The base height: 2-D noise over (p + offset) / (0.6 min(rx, rz)) shifted by the anchor, plus a
  // per-hero offset, scaled by 0.1 x 10.
  const double bw = 1.0 / 6.0;
  const double nb = nb_fbm2((float)(4.0 * bw + 0.7 * bw * 0.8), (float)(-6.5 * bw - 1.3 * bw * 0.8), 42u * 31u + 7u);
  const double per = nb_hash01(nb_hash_u(42u * 977u + 3u)) - 0.5;
  EXPECT_NEAR(baseY, ((nb - 0.5) * 1.6 + per * 0.6) * 0.1 * 10.0, 1e-6);

  auto at = [&](const NBParams& Q, double y) {
    return nb_density(Q, base_half(), det_quarter(), nb3_make(col.x, (float)y, col.z), 0.0f, 0);
  };
  const double top = 10.0;
  // Profile: soft base up to hf 0.12, full, rounded top from hf 0.825.
  struct Row {
    double hf;
  };
  const Row rows[] = {{0.05}, {0.1}, {0.2}, {0.5}, {0.85}, {0.95}};
  for (const Row& r : rows) {
    const double y = baseY + r.hf * (top - baseY);
    const double hf = (y - baseY) / (top - baseY);
    const double grad = smooth(0.0, 0.12, hf) * (1.0 - smooth(0.825, 1.0, hf));
    const double e = 1.0 - std::sqrt(1.0 / 100.0 + 4.0 / 100.0 + (y - 3.5) * (y - 3.5) / (6.5 * 6.5));
    const double env = smooth(0.0, 0.28, e + 0.1);
    double want = remap01(kBody * grad * env, 1.0 - kCovFull) * (0.5 + 0.5 * kCovFull);
    if (grad <= 0.0005 || want < 0.0) want = 0.0;
    EXPECT_NEAR(at(P, y), want, 5e-6) << r.hf;
  }
  // Below the base (flat base, no drop) and at or above the top: empty.
  EXPECT_EQ(at(P, baseY - 0.01), 0.0f);
  EXPECT_EQ(at(P, top), 0.0f);
  EXPECT_EQ(at(P, top + 1.0), 0.0f);

  // A dropping base: base flatness 0 sinks the base by nb_base_drop(0) x dropmax x heroHmax, with
  // the group allowance when there is more than one hero. Softness 3 lowers the coverage threshold
  // below 0 so that any point the profile keeps has density.
  P.baseFlat = 0.0f;
  P.heroHmax = 1.0f;
  P.softExp = 3.0f;
  const double drop1 = 0.72375, drop2 = 0.82375;  // x = 1: 0.78 - 0.12 x 0.15 / 0.32 (+ 0.10)
  EXPECT_NEAR(nb_base_drop(0.0f) * nb_base_dropmax(10.0f, 10.0f, 10.0f, 0), drop1, 1e-6);
  NBParams G = P;
  G.count = 2;
  G.heroX[1] = 500.0f;  // far away: hero 0 stays the best everywhere here
  G.heroRx[1] = G.heroRy[1] = G.heroRz[1] = 10.0f;
  const double y = baseY - 0.5 * (drop1 + drop2);
  EXPECT_EQ(at(P, y), 0.0f);  // below the single hero's lowest base
  EXPECT_GT(at(G, y), 0.0f);  // above the group's
  EXPECT_GT(at(P, baseY - 0.5 * drop1), 0.0f);
  EXPECT_EQ(at(P, baseY - drop1 - 0.01), 0.0f);
}

TEST(HeroDensity, EarlyExitsReadNoVolume) {
  // Null volumes: any read would crash, so these exits must come before the reads.
  NBParams P = worked_hero();
  NB_TEXPTR none = nullptr;
  // Beyond the envelope cut (-0.8).
  EXPECT_EQ(nb_density(P, none, none, nb3_make(18.5f, 3.5f, 0.0f), 0.0f, 1), 0.0f);
  EXPECT_EQ(nb_density(P, none, none, nb3_make(0.0f, 3.5f, 1e6f), 0.0f, 0), 0.0f);
  // Above the top, and where the profile is 0.
  EXPECT_EQ(nb_density(P, none, none, nb3_make(0.0f, 10.5f, 0.0f), 0.0f, 1), 0.0f);
  EXPECT_EQ(nb_density(P, none, none, nb3_make(0.0f, -3.0f, 0.0f), 0.0f, 1), 0.0f);
  // The detail pre-test: at envelope -0.11 even the largest detail lift (0.1) cannot reach it, so
  // the detail volume is not read.
  EXPECT_EQ(nb_density(P, base_half(), none, nb3_make(11.1f, 3.5f, 0.0f), 0.0f, 1), 0.0f);
  // Without detail the detail volume is never read.
  for (float x = -12.0f; x <= 12.0f; x += 0.75f)
    for (float y = -1.0f; y <= 11.0f; y += 0.5f)
      EXPECT_GE(nb_density(P, base_random(), none, nb3_make(x, y, 0.3f * x), 0.0f, 0), 0.0f);
}

TEST(HeroDensity, CoverageBeyondRangeEmptiesTheHero) {
  // Coverage -0.6 fills to 0: the threshold 1 - 0 - 0 leaves a degenerate remap, which gives its
  // lower output, so no point has density.
  NBParams P = worked_hero();
  P.coverage = -0.6f;
  for (float x = -10.0f; x <= 10.0f; x += 1.0f)
    for (float y = 0.0f; y <= 10.0f; y += 1.0f)
      for (int d = 0; d <= 1; ++d)
        EXPECT_EQ(nb_density(P, base_random(), det_random(), nb3_make(x, y, 0.0f), 0.0f, d), 0.0f);
}

struct Grid {
  std::vector<nb3> pts;
};
Grid hero_grid(const NBParams& P) {
  Grid g;
  for (int i = 0; i <= 12; ++i)
    for (int j = 0; j <= 10; ++j)
      for (int k = 0; k <= 4; ++k)
        g.pts.push_back(nb3_make(P.heroX[0] + P.heroRx[0] * (-1.3f + 0.2167f * (float)i),
                                 P.heroY[0] + P.heroRy[0] * (-0.2f + 0.12f * (float)j),
                                 P.heroZ[0] + P.heroRz[0] * (-1.0f + 0.5f * (float)k)));
  return g;
}

// ------------------------------------------------------------------------------------------------
// Density read back through the probe volume: each sample returns its own position, so every noise
// coordinate and every weight of the body is checked against the formulas evaluated in double.
// ------------------------------------------------------------------------------------------------


// One hero without lobes or rotation. Returns false when a base sample lies within a texel of the
// volume's wrap, where the probe cannot read positions back.
bool ref_hero(const NBParams& P, nb3 pf, int withDetail, double& out) {
  const double x = pf.x, y = pf.y, z = pf.z;
  const double H = P.heroRy[0], cy = P.heroY[0] + 0.35 * H, vr = 0.65 * H;
  const double dx = (x - P.heroX[0]) / P.heroRx[0], dy = (y - cy) / vr, dz = (z - P.heroZ[0]) / P.heroRz[0];
  const double e = std::max(1.0 - std::sqrt(dx * dx + dy * dy + dz * dz), -1.0);
  out = 0.0;
  if (e < -0.8) return true;
  const double type = P.cloudType;
  const double baseY = nb_hero_base_y(P, pf, 0);  // checked on its own above
  const double top = P.heroY[0] + H;
  const double hf = (y - baseY) / (top - baseY);
  const double baseLo = baseY - (double)nb_base_drop(P.baseFlat) *
                                    nb_base_dropmax(P.heroRy[0], P.heroRx[0], P.heroRz[0], 0) * P.heroHmax;
  const double hfB = (y - baseLo) / (top - baseLo);
  if (hfB <= 0.0 || hf >= 1.0) return true;
  const double grad = smooth(0.0, 0.06 + 0.12 * (1.0 - type), hfB) * (1.0 - smooth(0.7 + 0.25 * type, 1.0, hf));
  if (grad <= 0.0005) return true;
  const double k = std::max(P.coverage - 0.85, 0.0);
  const double cov = 0.3 + 0.5 * P.coverage + 6.6666667 * k * k;
  const double bp[3] = {(x + P.baseOffX) * P.baseFreq + P.baseShiftX, (y + P.baseOffY) * P.baseFreq + P.baseShiftY,
                        (z + P.baseOffZ) * P.baseFreq + P.baseShiftZ};
  const double bp2[3] = {0.41 * bp[0] + 0.137, 0.41 * bp[1] + 0.371, 0.41 * bp[2] + 0.229};
  double b4[4], s2[4];
  const bool clear = nbtest::probe_at(bp, 0.01, b4);
  if (!nbtest::probe_at(bp2, 0.01, s2) || !clear) return false;
  const double r = b4[0], g = b4[1], b = b4[2], a = b4[3], pw2 = s2[0];
  const double low = 0.625 * g + 0.25 * b + 0.125 * a;
  double base = clamp01((r + (pw2 - r) * 0.35 - 0.12) * 1.32);
  base = remap01(base, (1.0 - low) * 0.35);
  const bool sty = P.posterize > 0;
  if (sty) base = base + (g - base) * 0.55;
  base *= grad;
  double wob = sty ? (g - 0.5) * 0.9 + (r - 0.5) * 0.25 : (r - 0.5) * 0.8 + (low - 0.5) * 0.35;
  const double ds = sty ? 0.15 : 0.4;
  double hi = 0.0;
  if (withDetail) {
    if (e + wob + 0.5 * ds * P.detailAmt < -1e-4) return true;
    hi = nb_hero_detail(P, det_random(), pf, (float)hfB);  // checked on its own above
    wob += (hi - 0.5) * ds * P.detailAmt;
  } else {
    wob += 0.5 * ds * P.detailAmt;
  }
  const double env = smooth(0.0, 0.28, e + wob);
  if (env <= 0.0) return true;
  base *= env;
  const double sx = P.softExp - 1.0;
  base = remap01(base, 1.0 - cov - (0.14 * sx + 0.04 * sx * sx)) * (0.5 + 0.5 * cov);
  if (base <= 0.0) return true;
  if (!withDetail) {
    out = std::min(base, 1.0);
    return true;
  }
  const double fin = clamp01(remap01(base, hi * P.detailAmt * 0.5));
  out = fin > 0.0 ? std::pow(fin, (double)P.softExp) : 0.0;
  return true;
}

TEST(HeroDensity, MatchesFormulasThroughProbeVolume) {
  for (int sty = 0; sty <= 1; ++sty) {
    NBParams P = nbtest::hero_cumulus();
    P.coverage = 0.8f;
    P.softExp = 1.3f;
    P.baseFreq = 1.0f / 1500.0f;
    P.baseOffX = 37.0f;
    P.baseOffY = -120.0f;
    P.baseOffZ = 250.0f;
    P.baseShiftX = 0.31f;
    P.baseShiftY = 0.17f;
    P.baseShiftZ = 0.58f;
    P.posterize = sty ? 4 : 0;
    int compared = 0, filled = 0;
    for (const nb3& p : hero_grid(P).pts) {
      for (int d = 0; d <= 1; ++d) {
        double want;
        if (!ref_hero(P, p, d, want)) continue;
        ++compared;
        filled += want > 0.0;
        EXPECT_NEAR(nb_density(P, nbtest::probe(NB_BASE_N), det_random(), p, 0.0f, d), want, 5e-5)
            << "stylised " << sty << " detail " << d << " at " << p.x << "," << p.y << "," << p.z;
      }
    }
    EXPECT_GT(compared, 800);
    EXPECT_GT(filled, 100);
  }
}

// ------------------------------------------------------------------------------------------------
// Properties over any noise
// ------------------------------------------------------------------------------------------------

TEST(HeroDensity, RangeAndIgnoredHeightFraction) {
  NBParams P = nbtest::hero_cumulus();
  P.coverage = 0.9f;
  int filled = 0;
  for (const nb3& p : hero_grid(P).pts) {
    for (int d = 0; d <= 1; ++d) {
      float v = nb_density(P, base_random(), det_random(), p, 0.0f, d);
      EXPECT_GE(v, 0.0f);
      EXPECT_LE(v, 1.0f);
      filled += v > 0.0f;
      // The caller's height fraction is not read.
      EXPECT_EQ(nb_density(P, base_random(), det_random(), p, 0.9f, d), v);
      EXPECT_EQ(nb_density(P, base_random(), det_random(), p, kNaN, d), v);
    }
  }
  EXPECT_GT(filled, 50);  // the grid does cross cloud
}

TEST(HeroDensity, NoDetailAmountMeansDetailFreeValueToTheSoftness) {
  NBParams P = nbtest::hero_cumulus();
  P.coverage = 0.9f;
  P.detailAmt = 0.0f;
  const float softs[] = {1.0f, 0.6f, 1.7f};
  for (float s : softs) {
    P.softExp = s;
    int filled = 0;
    for (const nb3& p : hero_grid(P).pts) {
      float free = nb_density(P, base_random(), det_random(), p, 0.0f, 0);
      float full = nb_density(P, base_random(), det_random(), p, 0.0f, 1);
      EXPECT_EQ(full, free > 0.0f ? powf(free, s) : 0.0f);
      filled += free > 0.0f;
    }
    EXPECT_GT(filled, 50);
  }
  // With softness 1 the final power leaves the eroded value unchanged.
  P.softExp = 1.0f;
  for (const nb3& p : hero_grid(P).pts)
    EXPECT_EQ(nb_density(P, base_random(), det_random(), p, 0.0f, 1),
              nb_density(P, base_random(), det_random(), p, 0.0f, 0));
}

TEST(HeroDensity, RotatedFrame) {
  // With rotation the density at a world point is the unrotated density at its local point.
  NBParams R = nbtest::hero_cumulus();
  R.coverage = 0.9f;
  const float c = 0.8660254f, s = 0.5f;  // 30 degrees about x
  const float m[9] = {1.0f, 0.0f, 0.0f, 0.0f, c, -s, 0.0f, s, c};
  for (int i = 0; i < 9; ++i) R.rotM[i] = m[i];
  R.rotOn = 1;
  NBParams U = R;
  U.rotOn = 0;
  int differs = 0;
  for (const nb3& p : hero_grid(R).pts) {
    float v = nb_density(R, base_random(), det_random(), p, 0.0f, 1);
    EXPECT_EQ(v, nb_density(U, base_random(), det_random(), nb_hero_local(R, p), 0.0f, 1));
    differs += v != nb_density(U, base_random(), det_random(), p, 0.0f, 1);
  }
  EXPECT_GT(differs, 20);  // the rotation is in force
}

TEST(HeroDensity, DamagedRecordsStayInBounds) {
  NBParams P = nbtest::hero_cumulus();
  const nb3 p = nb3_make(100.0f, 1800.0f, -50.0f);
  // A count beyond the arrays visits the eight heroes that exist (the sanitizer build checks the
  // array bounds).
  NBParams many = P;
  many.count = 1000;
  for (int i = 1; i < NB_MAX_HERO; ++i) {
    many.heroX[i] = 3000.0f * (float)i;
    many.heroY[i] = 1000.0f;
    many.heroRx[i] = many.heroRy[i] = many.heroRz[i] = 500.0f;
  }
  NBParams eight = many;
  eight.count = NB_MAX_HERO;
  EXPECT_EQ(nb_density(many, base_random(), det_random(), p, 0.0f, 1),
            nb_density(eight, base_random(), det_random(), p, 0.0f, 1));
  // No hero at all, or a non-finite point: empty.
  NBParams none = P;
  none.count = 0;
  EXPECT_EQ(nb_density(none, base_random(), det_random(), p, 0.0f, 1), 0.0f);
  EXPECT_EQ(nb_density(P, base_random(), det_random(), nb3_make(kNaN, 0.0f, 0.0f), 0.0f, 1), 0.0f);
}

}  // namespace
