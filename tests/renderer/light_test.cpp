// Lighting of the renderer: phase lobes, the light march toward the sun, the shading of one sample
// and the sky.
#include "renderer/nb_shared.inl"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <utility>
#include <vector>

namespace {

// ------------------------------------------------------------------------------------------------
// Fixtures
// ------------------------------------------------------------------------------------------------

// A zero-filled hero record with neutral lighting; each test sets what it exercises.
NBParams LightParams() {
  NBParams P;
  std::memset(&P, 0, sizeof P);
  P.formation = NB_FORM_HERO;
  P.count = 1;
  P.cloudBottom = 0.0f;
  P.cloudThick = 1.0f;
  P.shadeThick = 1.0f;
  P.detFreq = 1.0f;
  P.heroRx[0] = P.heroRy[0] = P.heroRz[0] = 1.0f;
  P.lightSteps = 4;
  P.lightReach = 1.0f;
  P.sunX = 0.0f;
  P.sunY = 1.0f;
  P.sunZ = 0.0f;
  P.sunR = 1.0f;
  P.sunG = 0.9f;
  P.sunB = 0.8f;
  P.skyR = 0.2f;
  P.skyG = 0.3f;
  P.skyB = 0.5f;
  P.gndR = 0.1f;
  P.gndG = 0.08f;
  P.gndB = 0.05f;
  P.zenR = 0.1f;
  P.zenG = 0.25f;
  P.zenB = 0.7f;
  P.horR = 0.6f;
  P.horG = 0.7f;
  P.horB = 0.8f;
  P.gtR = 0.5f;
  P.gtG = 0.4f;
  P.gtB = 0.3f;
  P.hideSun = 1;
  P.discA = 0.9995f;
  P.discB = 0.9998f;
  return P;
}

struct D3 {
  double x, y, z;
};

// Relative-or-absolute closeness of a float result to a double reference.
::testing::AssertionResult Near(double got, double want, double rel) {
  double tol = rel * std::fmax(1.0, std::fabs(want));
  if (std::fabs(got - want) <= tol) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << "got " << got << ", want " << want << " (tol " << tol << ")";
}
::testing::AssertionResult Near3(nb3 got, D3 want, double rel) {
  ::testing::AssertionResult r = Near(got.x, want.x, rel);
  if (!r) return r << " [R]";
  r = Near(got.y, want.y, rel);
  if (!r) return r << " [G]";
  r = Near(got.z, want.z, rel);
  if (!r) return r << " [B]";
  return ::testing::AssertionSuccess();
}

// ------------------------------------------------------------------------------------------------
// Phase lobes
// ------------------------------------------------------------------------------------------------

double HgRef(double c, double g) { return (1.0 - g * g) / std::pow(1.0 + g * g - 2.0 * g * c, 1.5); }

TEST(PhaseLobes, IsotropicLobeIsExactlyOne) {
  for (float c : {-1.0f, -0.7f, -0.1f, 0.0f, 0.33f, 0.9f, 1.0f}) EXPECT_EQ(nb_hg(c, 0.0f), 1.0f) << c;
}

TEST(PhaseLobes, HenyeyGreensteinValues) {
  const float cs[] = {-1.0f, -0.5f, 0.0f, 0.4f, 0.95f, 1.0f};
  const float gs[] = {-0.4f, -0.2f, 0.1f, 0.5f, 0.8f};
  for (float g : gs)
    for (float c : cs) {
      // 1 + g^2 - 2gc cancels toward the peak: allow the rounding of its terms relative to d.
      double d = 1.0 + (double)g * g - 2.0 * g * c;
      double rel = 2e-6 * (1.0 + (double)g * g + std::fabs(2.0 * g * c)) / d;
      EXPECT_TRUE(Near(nb_hg(c, g), HgRef(c, g), rel)) << "c " << c << " g " << g;
    }
}

TEST(PhaseLobes, HenyeyGreensteinIsNormalisedOverTheSphere) {
  // Without its 1/(4 pi) factor the lobe's mean over the sphere, (1/2) integral dc over [-1, 1], is 1.
  for (float g : {-0.5f, -0.2f, 0.3f, 0.6f}) {
    const int n = 20000;
    double sum = 0.0;
    for (int i = 0; i <= n; ++i) {
      double c = -1.0 + 2.0 * i / n;
      double w = (i == 0 || i == n) ? 1.0 : (i % 2 ? 4.0 : 2.0);
      sum += w * nb_hg((float)c, g);
    }
    double mean = 0.5 * sum * (2.0 / n) / 3.0;
    EXPECT_NEAR(mean, 1.0, 1e-4) << g;
  }
}

TEST(PhaseLobes, NormalisedLobePeaksAtOne) {
  // 1 + g^2 - 2g cancels toward (1 - g)^2 near the peak, so the rounding grows as g approaches 1.
  struct Row {
    float g;
    double tol;
  };
  const Row rows[] = {{-0.5f, 1e-6}, {0.0f, 0.0}, {0.3f, 1e-6}, {0.8f, 1e-5}, {0.985f, 2e-3}};
  for (const Row& r : rows) EXPECT_NEAR(nb_hgn(1.0f, r.g), 1.0, r.tol) << r.g;
}

TEST(PhaseLobes, NormalisedLobeIsTheLobeRescaled) {
  // hgn = hg (1 - g)^3 / (1 - g^2) everywhere, and falls off away from the peak.
  for (float g : {0.8f, 0.985f}) {
    float prev = 2.0f;
    for (float c : {1.0f, 0.999f, 0.99f, 0.9f, 0.5f, 0.0f, -1.0f}) {
      double want = HgRef(c, g) * std::pow(1.0 - g, 3.0) / (1.0 - (double)g * g);
      EXPECT_TRUE(Near(nb_hgn(c, g), want, 2e-3)) << "c " << c << " g " << g;
      float v = nb_hgn(c, g);
      EXPECT_LT(v, prev) << "c " << c << " g " << g;
      prev = v;
    }
  }
}

TEST(LightModel, LumaWeights) {
  EXPECT_EQ(nb_lm_luma(nb3_make(1.0f, 0.0f, 0.0f)), 0.2126f);
  EXPECT_EQ(nb_lm_luma(nb3_make(0.0f, 1.0f, 0.0f)), 0.7152f);
  EXPECT_EQ(nb_lm_luma(nb3_make(0.0f, 0.0f, 1.0f)), 0.0722f);
  EXPECT_NEAR(nb_lm_luma(nb3_make(1.0f, 1.0f, 1.0f)), 1.0f, 1e-7f);
  EXPECT_EQ(nb_lm_luma(nb3_make(0.0f, 0.0f, 0.0f)), 0.0f);
}

// ------------------------------------------------------------------------------------------------
// Light march
// ------------------------------------------------------------------------------------------------

// Constant synthetic noise volumes: with every texel equal, the density of a hero is the same at
// every point deep inside it (full envelope, flat vertical profile), so the light march integrates
// a known constant and the result shows which steps were taken and how long they were.
struct FlatVolumes {
  std::vector<nb4f> base, det;
  FlatVolumes()
      : base((size_t)NB_BASE_N * NB_BASE_N * NB_BASE_N, nb4f{0.8f, 0.8f, 0.8f, 0.8f}),
        det((size_t)NB_DET_N * NB_DET_N * NB_DET_N, nb4f{0.5f, 0.5f, 0.5f, 0.5f}) {}
};

const FlatVolumes& Flat() {
  static const FlatVolumes v;
  return v;
}

// One towering hero, 1000 units across and tall, centred under the origin. Around the origin its
// envelope is saturated and its height fraction lies in the flat middle of its profile; detail 0
// (the detail volume is 0.5 everywhere anyway, which leaves the edge unmoved at every height).
NBParams MarchParams() {
  NBParams P = LightParams();
  P.cloudType = 1.0f;
  P.coverage = 1.0f;
  P.softExp = 1.0f;
  P.detailAmt = 0.0f;
  P.baseFreq = 0.01f;
  P.detFreq = 0.05f;
  P.baseFlat = 1.0f;
  P.heroX[0] = 0.0f;
  P.heroY[0] = -500.0f;
  P.heroZ[0] = 0.0f;
  P.heroRx[0] = P.heroRy[0] = P.heroRz[0] = 1000.0f;
  P.bsX = 0.0f;
  P.bsY = 0.0f;
  P.bsZ = 0.0f;
  P.bsR = 1500.0f;
  // The light march's own slab: 8 units thick, so step midpoints land on binary fractions.
  P.cloudBottom = 0.0f;
  P.cloudThick = 8.0f;
  P.lightSteps = 4;
  P.lightReach = 15.0f;  // steps 1, 2, 4, 8 with midpoints 0.5, 2, 5, 11
  P.sunX = 0.0f;
  P.sunY = 1.0f;
  P.sunZ = 0.0f;
  return P;
}

float DensityAt(const NBParams& P, nb3 p) {
  return nb_density(P, Flat().base.data(), Flat().det.data(), p, 0.5f, NB_HERO_LIGHT_DETAIL);
}
float March(const NBParams& P, nb3 p, float hf) {
  return nb_light_march(P, Flat().base.data(), Flat().det.data(), p, hf);
}

TEST(LightMarch, FixtureDensityIsConstantAlongTheSunRay) {
  // The premise of the step tests below: the integrand is one constant over every sample point.
  NBParams P = MarchParams();
  nb3 p = nb3_make(3.0f, 1.0f, -2.0f);
  float D = DensityAt(P, p);
  ASSERT_GT(D, 0.5f);
  ASSERT_LE(D, 1.0f);
  for (float ts : {0.0f, 0.5f, 2.0f, 5.0f, 11.0f, 15.0f}) {
    EXPECT_EQ(DensityAt(P, nb3_make(p.x, p.y + ts, p.z)), D) << ts;
    EXPECT_EQ(DensityAt(P, nb3_make(p.x + 0.8f * ts, p.y + 0.6f * ts, p.z)), D) << ts;
  }
}

TEST(LightMarch, StepsDoubleAndSpanTheReach) {
  NBParams P = MarchParams();
  nb3 p = nb3_make(3.0f, 1.0f, -2.0f);
  const float D = DensityAt(P, p);
  // With the sun straight up the step midpoints sit at hf + (0.5, 2, 5, 11) / 8 =
  // hf + (0.0625, 0.25, 0.625, 1.375) in the slab; the steps are 1, 2, 4 and 8 long. Only steps whose
  // midpoint lies strictly inside (0, 1) count, and an early step outside does not stop later ones.
  struct Row {
    float hf;
    float inside;  // total length of the steps that count
  };
  const Row rows[] = {
      {0.0f, 7.0f},       // the last midpoint is above the slab
      {0.3f, 7.0f},       //
      {-0.0625f, 6.0f},   // first midpoint exactly on the bottom: out; then 2 and 4 count
      {-0.375f, 4.0f},    // 1 and 2 below, 4 inside, the last midpoint exactly on the top: out
      {0.375f, 3.0f},     // the third midpoint exactly on the top
      {0.9375f, 0.0f},    // the first midpoint already on the top
      {-1.0f, 8.0f},      // only the longest, last step reaches into the slab
      {-2.0f, 0.0f},      // the whole march stays below the slab
      {1.5f, 0.0f},       // and above it
  };
  for (const Row& r : rows) {
    float got = March(P, p, r.hf);
    EXPECT_NEAR(got, D * r.inside, 2e-6f * D * 15.0f) << "hf " << r.hf;
  }

  // A slab wide enough for every step: the march covers exactly lightReach.
  P.cloudThick = 1000.0f;
  for (int L = 1; L <= 8; ++L) {
    P.lightSteps = L;
    for (float reach : {0.5f, 15.0f, 37.0f}) {
      P.lightReach = reach;
      EXPECT_NEAR(March(P, p, 0.2f), D * reach, 4e-6f * D * reach) << "L " << L << " reach " << reach;
    }
  }
}

TEST(LightMarch, SlantedSunUsesTheSunsElevation) {
  // hfs = hf + sunY ts / cloudThick: with the sun 30 degrees up the midpoints rise half as fast.
  NBParams P = MarchParams();
  P.sunX = std::sqrt(0.75f);
  P.sunY = 0.5f;
  P.sunZ = 0.0f;
  nb3 p = nb3_make(-4.0f, 2.0f, 1.0f);
  const float D = DensityAt(P, p);
  // Midpoints at hf + (0.03125, 0.125, 0.3125, 0.6875).
  struct Row {
    float hf, inside;
  };
  const Row rows[] = {{0.0f, 15.0f}, {0.3125f, 7.0f}, {0.6875f, 3.0f}, {-0.125f, 12.0f}};
  for (const Row& r : rows) EXPECT_NEAR(March(P, p, r.hf), D * r.inside, 3e-5f) << r.hf;
}

TEST(LightMarch, NoStepsNoDepth) {
  NBParams P = MarchParams();
  nb3 p = nb3_make(0.0f, 1.0f, 0.0f);
  for (int L : {0, -1, -2147483647 - 1}) {
    P.lightSteps = L;
    EXPECT_EQ(March(P, p, 0.3f), 0.0f) << L;
  }
  // Nothing toward the sun outside the heroes: a point far beside the cloud measures 0.
  P.lightSteps = 4;
  EXPECT_EQ(March(P, nb3_make(5000.0f, 1.0f, 0.0f), 0.3f), 0.0f);
}

TEST(LightMarch, RotatedCloudTakesTheSlabFromTheLocalHeight) {
  // Rotated 90 degrees about x (local y = -world z): the world sun straight up runs horizontally in
  // the cloud's frame, so every midpoint has the sample's own local height and hf is not read.
  NBParams P = MarchParams();
  P.rotOn = 1;
  const float m[9] = {1.0f, 0.0f, 0.0f, 0.0f, 0.0f, -1.0f, 0.0f, 1.0f, 0.0f};
  std::memcpy(P.rotM, m, sizeof m);
  nb3 inside = nb3_make(2.0f, 0.0f, -4.0f);   // local height 4: hfs 0.5 for every step
  nb3 outside = nb3_make(2.0f, 0.0f, 4.0f);   // local height -4: below the slab
  const float D = DensityAt(P, inside);
  ASSERT_GT(D, 0.5f);
  for (float hf : {0.5f, -3.0f, 7.0f}) {
    EXPECT_NEAR(March(P, inside, hf), D * 15.0f, 3e-5f) << hf;
    EXPECT_EQ(March(P, outside, hf), 0.0f) << hf;
  }
  for (float ts : {0.5f, 2.0f, 5.0f, 11.0f}) {
    EXPECT_EQ(DensityAt(P, nb3_make(inside.x, inside.y + ts, inside.z)), D) << ts;
  }
}

// ------------------------------------------------------------------------------------------------
// Shading
// ------------------------------------------------------------------------------------------------

// Independent double-precision statement of the shading, written from its three octaves spelled out
// (powder factors 1 - exp(-2 tau), 1 - exp(-tau), 1 - exp(-0.5 tau)).
D3 ShadeRef(const NBParams& P, double depth, double cosSun, double hf, double skyDepth) {
  double tau = P.sigmaL * depth;
  double pw = P.powderAmt * (0.5 - 0.5 * cosSun);
  const double a[3] = {1.0, 0.5, 0.25};
  const double powder[3] = {1.0 - std::exp(-2.0 * tau), 1.0 - std::exp(-tau),
                            1.0 - std::exp(-0.5 * tau)};
  double terms[3];
  for (int n = 0; n < 3; ++n) {
    double energy = std::exp(-tau * a[n]) * (1.0 + (2.0 * powder[n] - 1.0) * pw);
    double phase = 0.7 * HgRef(cosSun, P.gForward * a[n]) + 0.3 * HgRef(cosSun, -0.2 * a[n]);
    terms[n] = a[n] * energy * phase;
  }
  double l1 = terms[0], lms = terms[0] + terms[1] + terms[2];
  double lsun = l1 + (lms - l1) * P.fluff;
  D3 sun = {P.sunR * lsun, P.sunG * lsun, P.sunB * lsun};
  D3 amb = {P.gndR + (P.skyR - P.gndR) * hf, P.gndG + (P.skyG - P.gndG) * hf,
            P.gndB + (P.skyB - P.gndB) * hf};
  double h = 0.45 + 0.55 * hf;
  double occ = skyDepth >= 0.0 ? h * (0.3 + 0.7 * std::exp(-0.6 * P.sigmaL * skyDepth))
                               : h * (0.5 + 0.5 * std::exp(-0.15 * tau));
  if (P.lmOn && P.formation == NB_FORM_HERO) {
    D3 ambR = {P.lrGndR + (P.lrSkyR - P.lrGndR) * hf, P.lrGndG + (P.lrSkyG - P.lrGndG) * hf,
               P.lrGndB + (P.lrSkyB - P.lrGndB) * hf};
    auto luma = [](D3 c) { return 0.2126 * c.x + 0.7152 * c.y + 0.0722 * c.z; };
    double s = luma(sun), aR = luma(ambR);
    double x = luma(amb) / (aR + 1e-6) - 1.0;
    double lift = 0.5 * (x + std::sqrt(x * x + 0.01));
    double k = aR * occ * (0.25 + lift) + 1e-6;
    double e = 1.0 - P.lmG;
    double w = P.lmG * s / std::fmax(s * (P.lmG + e * e) + P.lmG * k, 1e-30);
    amb = {amb.x + (ambR.x - amb.x) * w, amb.y + (ambR.y - amb.y) * w, amb.z + (ambR.z - amb.z) * w};
  }
  return {sun.x + amb.x * occ, sun.y + amb.y * occ, sun.z + amb.z * occ};
}

TEST(Shade, AmbientOnlyCasesByHand) {
  // No sun colour and no extinction: the result is the height-mixed ambient times mix(0.45, 1, hf).
  NBParams P = LightParams();
  P.sunR = P.sunG = P.sunB = 0.0f;
  P.sigmaL = 0.0f;
  nb3 top = nb_shade(P, 5.0f, 0.3f, 1.0f, -1.0f);
  EXPECT_FLOAT_EQ(top.x, P.skyR);
  EXPECT_FLOAT_EQ(top.y, P.skyG);
  EXPECT_FLOAT_EQ(top.z, P.skyB);
  nb3 bottom = nb_shade(P, 5.0f, 0.3f, 0.0f, -1.0f);
  EXPECT_FLOAT_EQ(bottom.x, 0.45f * P.gndR);
  EXPECT_FLOAT_EQ(bottom.y, 0.45f * P.gndG);
  EXPECT_FLOAT_EQ(bottom.z, 0.45f * P.gndB);
  nb3 mid = nb_shade(P, 5.0f, 0.3f, 0.5f, -1.0f);
  EXPECT_FLOAT_EQ(mid.x, 0.725f * 0.5f * (P.skyR + P.gndR));
  EXPECT_FLOAT_EQ(mid.z, 0.725f * 0.5f * (P.skyB + P.gndB));
}

TEST(Shade, OcclusionFromLightDepthOrSkyDepth) {
  NBParams P = LightParams();
  P.sunR = P.sunG = P.sunB = 0.0f;
  P.sigmaL = 2.0f;
  // skyDepth 0: the sky-based factor 0.3 + 0.7 exp(0) is 1, whatever the light depth.
  nb3 open = nb_shade(P, 3.0f, 0.0f, 1.0f, 0.0f);
  EXPECT_FLOAT_EQ(open.x, P.skyR);
  EXPECT_FLOAT_EQ(open.y, P.skyG);
  // skyDepth 0.5: 0.3 + 0.7 exp(-0.6 * 2 * 0.5).
  nb3 covered = nb_shade(P, 3.0f, 0.0f, 1.0f, 0.5f);
  EXPECT_FLOAT_EQ(covered.x, P.skyR * (0.3f + 0.7f * std::exp(-0.6f)));
  // Any negative skyDepth uses the light depth: 0.5 + 0.5 exp(-0.15 * 2 * 3).
  for (float sd : {-1.0f, -0.001f, -1e30f}) {
    nb3 hero = nb_shade(P, 3.0f, 0.0f, 1.0f, sd);
    EXPECT_FLOAT_EQ(hero.x, P.skyR * (0.5f + 0.5f * std::exp(-0.9f))) << sd;
  }
  // Very deep material toward the sun: occlusion approaches half, the sun light vanishes.
  P.sunR = 1.0f;
  nb3 deep = nb_shade(P, 1e6f, 0.5f, 1.0f, -1.0f);
  EXPECT_FLOAT_EQ(deep.x, 0.5f * P.skyR);
}

TEST(Shade, ZeroLightDepthHasNoPowder) {
  // Depth 0: every beer is 1 and every powder factor 0, so each octave is a (1 - pw) phase. Looking
  // straight away from the sun with full powder (pw = 1) the sun therefore contributes nothing.
  NBParams P = LightParams();
  P.sigmaL = 1.5f;
  P.powderAmt = 1.0f;
  P.gForward = 0.6f;
  P.fluff = 0.7f;
  nb3 lit = nb_shade(P, 0.0f, -1.0f, 0.4f, -1.0f);
  NBParams dark = P;
  dark.sunR = dark.sunG = dark.sunB = 0.0f;
  nb3 amb = nb_shade(dark, 0.0f, -1.0f, 0.4f, -1.0f);
  EXPECT_EQ(lit.x, amb.x);
  EXPECT_EQ(lit.y, amb.y);
  EXPECT_EQ(lit.z, amb.z);

  // At cosSun 0 (pw 0.5) the sun term is half its powder-free value.
  P.fluff = 0.0f;
  P.gForward = 0.0f;
  dark.fluff = 0.0f;
  nb3 side = nb_shade(P, 0.0f, 0.0f, 0.4f, -1.0f) - nb_shade(dark, 0.0f, 0.0f, 0.4f, -1.0f);
  double phase = 0.7 + 0.3 * HgRef(0.0, -0.2);
  EXPECT_TRUE(Near(side.x, 0.5 * phase * P.sunR, 1e-6));
  EXPECT_TRUE(Near(side.y, 0.5 * phase * P.sunG, 1e-6));
}

TEST(Shade, SingleAndMultipleScatteringByHand) {
  // No extinction, no powder, isotropic forward lobe, looking along the sun (cosSun 1, where
  // hg(1, g) = (1 + g) / (1 - g)^2): octave n contributes a (0.7 + 0.3 hg(1, -0.2 a)).
  NBParams P = LightParams();
  P.sigmaL = 0.0f;
  P.gForward = 0.0f;
  P.powderAmt = 0.8f;  // pw is 0 at cosSun 1
  P.skyR = P.skyG = P.skyB = 0.0f;
  P.gndR = P.gndG = P.gndB = 0.0f;
  auto octave = [](double a) {
    double g = -0.2 * a;
    return a * (0.7 + 0.3 * (1.0 + g) / ((1.0 - g) * (1.0 - g)));
  };
  double l1 = octave(1.0);
  double lms = octave(1.0) + octave(0.5) + octave(0.25);
  struct Row {
    float fluff;
    double want;
  };
  const Row rows[] = {{0.0f, l1}, {1.0f, lms}, {0.25f, l1 + 0.25 * (lms - l1)}};
  for (const Row& r : rows) {
    P.fluff = r.fluff;
    nb3 c = nb_shade(P, 2.0f, 1.0f, 0.3f, -1.0f);
    EXPECT_TRUE(Near(c.x, r.want * P.sunR, 1e-6)) << r.fluff;
    EXPECT_TRUE(Near(c.z, r.want * P.sunB, 1e-6)) << r.fluff;
  }
}

TEST(Shade, MatchesTheFormulaAcrossATable) {
  struct Row {
    float depth, cosSun, hf, skyDepth, sigmaL, powder, g, fluff;
    int lmOn;
    float lmG;
  };
  const Row rows[] = {
      {0.3f, 0.8f, 0.6f, -1.0f, 4.0f, 0.5f, 0.6f, 0.5f, 0, 0.0f},
      {1.2f, -0.4f, 0.1f, -1.0f, 2.0f, 1.0f, 0.8f, 1.0f, 0, 0.0f},
      {0.05f, 0.1f, 0.9f, 0.7f, 6.0f, 0.3f, 0.4f, 0.2f, 0, 0.0f},
      {0.0f, 0.99f, 0.5f, -1.0f, 1.0f, 0.0f, 0.7f, 0.8f, 0, 0.0f},
      {0.4f, 0.5f, 0.5f, -1.0f, 3.0f, 0.6f, 0.7f, 0.6f, 1, 0.5f},
      {2.0f, -0.9f, 0.2f, -1.0f, 1.5f, 0.9f, 0.5f, 0.3f, 1, 0.9f},
      {0.1f, 0.3f, 0.95f, -1.0f, 5.0f, 0.2f, 0.3f, 1.0f, 1, 1.0f},
      {0.7f, 0.0f, 0.0f, -1.0f, 2.5f, 0.4f, 0.6f, 0.5f, 1, 0.2f},
  };
  for (const Row& r : rows) {
    NBParams P = LightParams();
    P.sigmaL = r.sigmaL;
    P.powderAmt = r.powder;
    P.gForward = r.g;
    P.fluff = r.fluff;
    P.lmOn = r.lmOn;
    P.lmG = r.lmG;
    P.lrSkyR = 0.5f;
    P.lrSkyG = 0.6f;
    P.lrSkyB = 0.9f;
    P.lrGndR = 0.3f;
    P.lrGndG = 0.2f;
    P.lrGndB = 0.1f;
    nb3 got = nb_shade(P, r.depth, r.cosSun, r.hf, r.skyDepth);
    EXPECT_TRUE(Near3(got, ShadeRef(P, r.depth, r.cosSun, r.hf, r.skyDepth), 1e-5))
        << "depth " << r.depth << " cosSun " << r.cosSun << " lmOn " << r.lmOn << " lmG " << r.lmG;
  }
}

TEST(Shade, LightModelOnlyForHeroCloudsWithStrength) {
  NBParams P = LightParams();
  P.sigmaL = 2.0f;
  P.powderAmt = 0.5f;
  P.gForward = 0.6f;
  P.fluff = 0.5f;
  P.sunR = P.sunG = P.sunB = 8.0f;  // a strong sun pulls hard
  P.lrSkyR = 1.0f;
  P.lrSkyG = 0.1f;
  P.lrSkyB = 0.1f;
  P.lrGndR = 0.9f;
  P.lrGndG = 0.2f;
  P.lrGndB = 0.0f;
  P.lmG = 0.8f;
  NBParams off = P;
  off.lmOn = 0;
  nb3 base = nb_shade(off, 0.3f, 0.2f, 0.6f, -1.0f);

  NBParams fog = P;
  fog.lmOn = 1;
  fog.formation = NB_FORM_FOG;
  nb3 f = nb_shade(fog, 0.3f, 0.2f, 0.6f, 0.4f);
  nb3 fbase = nb_shade(off, 0.3f, 0.2f, 0.6f, 0.4f);
  EXPECT_EQ(std::memcmp(&f, &fbase, sizeof f), 0) << "the fog formation ignores the light model";

  NBParams zero = P;
  zero.lmOn = 1;
  zero.lmG = 0.0f;
  nb3 z = nb_shade(zero, 0.3f, 0.2f, 0.6f, -1.0f);
  EXPECT_EQ(std::memcmp(&z, &base, sizeof z), 0) << "strength 0 leaves the ambient alone";

  NBParams on = P;
  on.lmOn = 1;
  nb3 o = nb_shade(on, 0.3f, 0.2f, 0.6f, -1.0f);
  EXPECT_GT(o.x, base.x);  // pulled toward the red reference colours
  EXPECT_LT(o.z, base.z);
  EXPECT_TRUE(Near3(o, ShadeRef(on, 0.3, 0.2, 0.6, -1.0), 1e-5));

  // Full strength with a (green) sun far brighter than the ambient: the ambient becomes the
  // reference. Red and blue carry no sun light, so they show the ambient term alone.
  on.lmG = 1.0f;
  on.sunR = on.sunB = 0.0f;
  on.sunG = 1e4f;
  nb3 strong = nb_shade(on, 0.3f, 0.2f, 0.6f, -1.0f);
  float occ = (0.45f + 0.55f * 0.6f) * (0.5f + 0.5f * std::exp(-0.15f * 0.6f));
  EXPECT_NEAR(strong.x, (0.9f + 0.1f * 0.6f) * occ, 1e-4f);
  EXPECT_NEAR(strong.z, (0.0f + 0.1f * 0.6f) * occ, 1e-4f);
}

TEST(Shade, LightModelKeepsAMatchingAmbient) {
  // When the ambient already equals the reference, pulling toward it changes nothing.
  NBParams P = LightParams();
  P.lmOn = 1;
  P.lmG = 0.7f;
  P.sigmaL = 1.0f;
  P.lrSkyR = P.skyR;
  P.lrSkyG = P.skyG;
  P.lrSkyB = P.skyB;
  P.lrGndR = P.gndR;
  P.lrGndG = P.gndG;
  P.lrGndB = P.gndB;
  NBParams off = P;
  off.lmOn = 0;
  for (float hf : {0.0f, 0.3f, 1.0f}) {
    nb3 a = nb_shade(P, 0.5f, 0.4f, hf, -1.0f);
    nb3 b = nb_shade(off, 0.5f, 0.4f, hf, -1.0f);
    EXPECT_FLOAT_EQ(a.x, b.x) << hf;
    EXPECT_FLOAT_EQ(a.y, b.y) << hf;
    EXPECT_FLOAT_EQ(a.z, b.z) << hf;
  }
}

// ------------------------------------------------------------------------------------------------
// Sky
// ------------------------------------------------------------------------------------------------

// The unblurred gradient at elevation sine s, in double precision.
D3 GradRef(const NBParams& P, double s) {
  if (s >= 0.0) {
    double t = std::pow(s, 0.42);
    return {P.horR + (P.zenR - P.horR) * t, P.horG + (P.zenG - P.horG) * t,
            P.horB + (P.zenB - P.horB) * t};
  }
  double t = std::fmin(-s / 0.25, 1.0);
  double sm = t * t * (3.0 - 2.0 * t);
  return {P.horR * (1.0 + (0.28 * P.gtR - 1.0) * sm), P.horG * (1.0 + (0.28 * P.gtG - 1.0) * sm),
          P.horB * (1.0 + (0.28 * P.gtB - 1.0) * sm)};
}

// Composite Simpson integral of the gradient over [a, b], split at the horizon and at -0.25 where
// the gradient has kinks.
D3 GradIntegralRef(const NBParams& P, double a, double b) {
  double sign = 1.0;
  if (b < a) {
    std::swap(a, b);
    sign = -1.0;
  }
  std::vector<double> cuts = {a};
  for (double k : {-0.25, 0.0})
    if (k > a && k < b) cuts.push_back(k);
  cuts.push_back(b);
  D3 sum = {0.0, 0.0, 0.0};
  for (size_t c = 0; c + 1 < cuts.size(); ++c) {
    double lo = cuts[c], hi = cuts[c + 1];
    const int n = 4000;
    double h = (hi - lo) / n;
    for (int i = 0; i <= n; ++i) {
      double w = (i == 0 || i == n) ? 1.0 : (i % 2 ? 4.0 : 2.0);
      D3 g = GradRef(P, lo + i * h);
      sum.x += w * g.x * h / 3.0;
      sum.y += w * g.y * h / 3.0;
      sum.z += w * g.z * h / 3.0;
    }
  }
  return {sign * sum.x, sign * sum.y, sign * sum.z};
}

nb3 Hor(const NBParams& P) { return nb3_make(P.horR, P.horG, P.horB); }
nb3 Zen(const NBParams& P) { return nb3_make(P.zenR, P.zenG, P.zenB); }
nb3 Gk(const NBParams& P) {
  return nb3_make(1.0f - 0.28f * P.gtR, 1.0f - 0.28f * P.gtG, 1.0f - 0.28f * P.gtB);
}

// Unit ray with elevation sine y, heading along +x (away from a zenith or +z sun).
nb3 Elev(float y) { return nb3_make(std::sqrt(1.0f - y * y), y, 0.0f); }

TEST(SkyGradient, IntegralMatchesNumericIntegration) {
  NBParams P = LightParams();
  const float ss[] = {-1.0f, -0.6f, -0.25f, -0.2f, -0.1f, -0.01f, 0.0f, 0.003f, 0.05f, 0.3f, 1.0f};
  for (float s : ss) {
    nb3 got = nb_sky_grad_int(Hor(P), Zen(P), Gk(P), s);
    EXPECT_TRUE(Near3(got, GradIntegralRef(P, 0.0, s), 2e-6)) << s;
  }
  nb3 z = nb_sky_grad_int(Hor(P), Zen(P), Gk(P), 0.0f);
  EXPECT_EQ(z.x, 0.0f);
  EXPECT_EQ(z.y, 0.0f);
  EXPECT_EQ(z.z, 0.0f);
}

TEST(Sky, UnblurredGradientAtAndBelowTheHorizon) {
  NBParams P = LightParams();  // sun hidden and no glow: gradient only
  nb3 h = nb_sky(P, nb3_make(1.0f, 0.0f, 0.0f));
  EXPECT_EQ(h.x, P.horR);
  EXPECT_EQ(h.y, P.horG);
  EXPECT_EQ(h.z, P.horB);
  // From -y = 0.25 on the sky is the horizon darkened to 0.28 x ground tint.
  for (float y : {-0.25f, -0.4f, -1.0f}) {
    nb3 g = nb_sky(P, Elev(y));
    EXPECT_FLOAT_EQ(g.x, P.horR * 0.28f * P.gtR) << y;
    EXPECT_FLOAT_EQ(g.y, P.horG * 0.28f * P.gtG) << y;
    EXPECT_FLOAT_EQ(g.z, P.horB * 0.28f * P.gtB) << y;
  }
  // Halfway into the darkening ramp (smoothstep 0.5): halfway to the tint.
  nb3 m = nb_sky(P, Elev(-0.125f));
  EXPECT_FLOAT_EQ(m.x, P.horR * 0.5f * (1.0f + 0.28f * P.gtR));
  EXPECT_FLOAT_EQ(m.z, P.horB * 0.5f * (1.0f + 0.28f * P.gtB));
  // Above: mix(horizon, zenith, y^0.42).
  for (float y : {0.01f, 0.2f, 0.5f, 0.9f, 1.0f}) {
    EXPECT_TRUE(Near3(nb_sky(P, Elev(y)), GradRef(P, y), 2e-6)) << y;
  }
  nb3 top = nb_sky(P, nb3_make(0.0f, 1.0f, 0.0f));
  EXPECT_FLOAT_EQ(top.x, P.zenR);
  EXPECT_FLOAT_EQ(top.z, P.zenB);
}

TEST(Sky, SunDiscAndGlow) {
  NBParams P = LightParams();
  P.sunX = 0.0f;
  P.sunY = 0.6f;
  P.sunZ = 0.8f;
  nb3 sun = nb3_make(P.sunX, P.sunY, P.sunZ);
  nb3 away = nb3_make(0.0f, 0.6f, -0.8f);
  nb3 bg = nb_sky(P, sun);  // hidden sun, no glow: the gradient alone
  EXPECT_TRUE(Near3(bg, GradRef(P, 0.6), 2e-6));

  // The disc: the full sun colour at its centre, nothing outside discA.
  P.hideSun = 0;
  nb3 disc = nb_sky(P, sun);
  EXPECT_FLOAT_EQ(disc.x, bg.x + P.sunR);
  EXPECT_FLOAT_EQ(disc.y, bg.y + P.sunG);
  EXPECT_FLOAT_EQ(disc.z, bg.z + P.sunB);
  nb3 off = nb_sky(P, away);
  nb3 offHidden = nb_sky(LightParams(), away);
  EXPECT_EQ(std::memcmp(&off, &offHidden, sizeof off), 0);

  // The glow: 0.6 x sunGlow x sun colour at the sun (both lobes peak at 1), hgn fall-off elsewhere.
  P.sunGlow = 0.5f;
  P.hideSun = 1;
  nb3 glow = nb_sky(P, sun);
  EXPECT_NEAR(glow.x, bg.x + 0.6f * 0.5f * P.sunR, 1e-3f);
  EXPECT_NEAR(glow.z, bg.z + 0.6f * 0.5f * P.sunB, 1e-3f);
  // Glow away from the sun: rays at the sun's elevation, turned in azimuth so that cs = dot(d, sun)
  // takes each value below; the narrow 0.985 lobe dominates close to the sun, the 0.8 lobe further out.
  auto glowRef = [](double c) {
    return 0.55 * HgRef(c, 0.8) * std::pow(0.2, 3.0) / (1.0 - 0.64) +
           0.45 * HgRef(c, 0.985) * std::pow(0.015, 3.0) / (1.0 - 0.985 * 0.985);
  };
  for (float cs : {0.9995f, 0.999f, 0.99f, 0.9f, 0.36f, -0.5f}) {
    // d = (sin a cos e, sin e, cos a cos e) with e the sun's elevation: cs = sin^2 e + cos^2 e cos a.
    float ca = (cs - 0.36f) / 0.64f;
    float sa = std::sqrt(std::fmax(1.0f - ca * ca, 0.0f));
    nb3 d = nb3_make(sa * 0.8f, 0.6f, ca * 0.8f);
    double c = nb_dot(d, sun);
    double want = 0.6 * 0.5 * glowRef(c) * P.sunR;
    float got = nb_sky(P, d).x - bg.x;
    EXPECT_NEAR(got, want, 2e-4 * want + 1e-6) << cs;
  }
  nb3 side = Elev(0.6f);  // 90 degrees from the sun's azimuth: cs = 0.36
  nb3 sideGlow = nb_sky(P, side);

  // hideSun removes the disc but not the glow.
  P.hideSun = 0;
  nb3 both = nb_sky(P, sun);
  EXPECT_NEAR(both.x - glow.x, P.sunR, 1e-5f);
  nb3 sideShown = nb_sky(P, side);
  EXPECT_EQ(std::memcmp(&sideShown, &sideGlow, sizeof side), 0);
}

TEST(Sky, DiscEdgeIsASmoothstepInTheCosine) {
  NBParams P = LightParams();
  P.hideSun = 0;
  P.sunX = 0.0f;
  P.sunY = 0.0f;
  P.sunZ = 1.0f;
  P.discA = 0.9f;
  P.discB = 0.95f;
  // A horizontal ray at angle acos(cs) from the sun: elevation 0, so the gradient is the horizon.
  struct Row {
    float cs;
    float disc;
  };
  const Row rows[] = {{0.85f, 0.0f}, {0.9f, 0.0f}, {0.925f, 0.5f}, {0.95f, 1.0f}, {0.99f, 1.0f}};
  for (const Row& r : rows) {
    nb3 d = nb3_make(std::sqrt(1.0f - r.cs * r.cs), 0.0f, r.cs);
    nb3 c = nb_sky(P, d);
    EXPECT_NEAR(c.x, P.horR + r.disc * P.sunR, 2e-5f) << r.cs;
  }
}

TEST(Sky, HorizonBlurIsTheWindowMean) {
  NBParams P = LightParams();
  P.horBlur = 0.1f;
  // Windows wholly above, straddling, and wholly below the horizon, and past the darkening ramp.
  const float ys[] = {0.5f, 0.85f, 0.12f, 0.05f, 0.0f, -0.03f, -0.2f, -0.6f};
  for (float y : ys) {
    nb3 got = nb_sky(P, Elev(y));
    D3 mean = GradIntegralRef(P, (double)y - 0.1, (double)y + 0.1);
    D3 want = {mean.x / 0.2, mean.y / 0.2, mean.z / 0.2};
    EXPECT_TRUE(Near3(got, want, 2e-5)) << y;
  }
  // Wholly below the ramp: the mean of a constant.
  nb3 deep = nb_sky(P, Elev(-0.6f));
  EXPECT_NEAR(deep.x, P.horR * 0.28f * P.gtR, 1e-5f);
}

TEST(Sky, BlurredSkyIsContinuousAcrossTheHorizon) {
  NBParams P = LightParams();
  P.horBlur = 0.05f;
  // Sweep the elevation through the horizon and through the window edges; neighbouring rays differ
  // only by the gradient's slope times the step.
  float prev = nb_sky(P, Elev(-0.2f)).y;
  for (int i = 1; i <= 4000; ++i) {
    float y = -0.2f + 0.4f * (float)i / 4000.0f;
    float v = nb_sky(P, Elev(y)).y;
    ASSERT_LT(std::fabs(v - prev), 2e-3f) << y;
    prev = v;
  }
  // Close to the horizon the two sides agree.
  nb3 lo = nb_sky(P, Elev(-1e-6f));
  nb3 hi = nb_sky(P, Elev(1e-6f));
  EXPECT_NEAR(lo.x, hi.x, 1e-5f);
  EXPECT_NEAR(lo.z, hi.z, 1e-5f);
}

TEST(Sky, HorizonTiltRaisesTheHorizon) {
  NBParams P = LightParams();
  const float theta = 0.1f;
  P.horShift = 1;
  P.horSin = std::sin(theta);
  P.horCos = std::cos(theta);
  NBParams flat = LightParams();
  // The tilted sky at elevation e is the untilted sky at elevation e - theta.
  for (float e : {-0.5f, -0.05f, 0.0f, 0.1f, 0.15f, 0.6f, 1.2f}) {
    nb3 d = nb3_make(std::cos(e), std::sin(e), 0.0f);
    nb3 want = nb_sky(flat, nb3_make(std::cos(e - theta), std::sin(e - theta), 0.0f));
    nb3 got = nb_sky(P, d);
    // y^0.42 is steep at the horizon, so the rounding of the tilted sine shows most there.
    EXPECT_NEAR(got.x, want.x, 1e-3f) << e;
    EXPECT_NEAR(got.y, want.y, 1e-3f) << e;
    EXPECT_NEAR(got.z, want.z, 1e-3f) << e;
  }
  // A level ray now looks below the horizon.
  nb3 level = nb_sky(P, nb3_make(1.0f, 0.0f, 0.0f));
  EXPECT_LT(level.x, P.horR);
  // Without horShift the tilt fields are ignored.
  NBParams ignored = flat;
  ignored.horSin = 0.5f;
  ignored.horCos = 0.8f;
  nb3 a = nb_sky(ignored, Elev(0.3f));
  nb3 b = nb_sky(flat, Elev(0.3f));
  EXPECT_EQ(std::memcmp(&a, &b, sizeof a), 0);
}

}  // namespace
