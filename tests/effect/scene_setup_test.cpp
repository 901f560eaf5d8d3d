// The per-frame scene set-up: its helpers' values, the NBParams of every preset through the
// simulated host (with and without a comp camera), the integration of animated motion, the
// fallbacks of each host call, and host input that must not reach undefined behaviour.
#include "effect/scene_setup.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstddef>
#include <cstring>
#include <functional>
#include <iterator>
#include <limits>
#include <string>

#include "effect/camera_host.h"
#include "tests/effect/host_fixture.h"

namespace {

// --- helpers -----------------------------------------------------------------------------------

TEST(SceneHelpers, SrgbDecode) {
  // Linear segment: exact single-precision product; curve: through powf, so a tolerance.
  EXPECT_EQ(srgb8_to_linear(0), 0.0f);
  EXPECT_EQ(srgb8_to_linear(10), (10.0f / 255.0f) * 0.07739938f);
  EXPECT_FLOAT_EQ(srgb8_to_linear(10), static_cast<float>(10.0 / 255.0 / 12.92));
  struct Case {
    uint8_t byte;
  } curve[] = {{11}, {50}, {128}, {200}, {254}, {255}};
  for (const Case& c : curve) {
    const double x = c.byte / 255.0;
    const double expected = std::pow((x + 0.055) / 1.055, 2.4);
    EXPECT_NEAR(srgb8_to_linear(c.byte), expected, 2e-6 * expected) << int(c.byte);
  }
  EXPECT_NEAR(srgb8_to_linear(255), 1.0f, 1e-6f);
  // 11 is the first byte on the curve: above the linear segment's continuation.
  EXPECT_GT(srgb8_to_linear(11), (11.0f / 255.0f) * 0.07739938f);
  for (int i = 1; i < 256; ++i) EXPECT_GT(srgb8_to_linear(uint8_t(i)), srgb8_to_linear(uint8_t(i - 1)));
}

TEST(SceneHelpers, PerceivedBrightness) {
  struct Case {
    double r, g, b, expected;
  } cases[] = {
      {0, 0, 0, 0},         {1, 0, 0, 0.25},      {0, 1, 0, 0.7152},      {0, 0, 1, 0.25},
      {1, 1, 1, 0.7152 + 0.2126 + 0.0722},        {0.5, 0.5, 0.5, 0.5 * (0.7152 + 0.2126 + 0.0722)},
      {4, 0, 0, 1.0},       {0.2, 0.1, 0.9, 0.25 * 0.9},
  };
  for (const Case& c : cases) {
    EXPECT_DOUBLE_EQ(perceived_brightness(c.r, c.g, c.b), c.expected) << c.r << " " << c.g << " " << c.b;
  }
}

TEST(SceneHelpers, TintKeepsBrightness) {
  float out[3];
  // A neutral or uniform tint leaves the decoded colour.
  for (double k : {1.0, 2.0, 0.5}) {
    tint_keep_brightness(130, 170, 225, k, k, k, out);
    EXPECT_FLOAT_EQ(out[0], srgb8_to_linear(130));
    EXPECT_FLOAT_EQ(out[1], srgb8_to_linear(170));
    EXPECT_FLOAT_EQ(out[2], srgb8_to_linear(225));
  }
  // White tinted pure red: brightness 1 from a red of brightness 0.25, so red 4.
  tint_keep_brightness(255, 255, 255, 1, 0, 0, out);
  EXPECT_NEAR(out[0], 4.0f, 1e-5f);
  EXPECT_EQ(out[1], 0.0f);
  EXPECT_EQ(out[2], 0.0f);
  // A black tint has no brightness to keep.
  tint_keep_brightness(200, 100, 50, 0, 0, 0, out);
  EXPECT_EQ(out[0], 0.0f);
  EXPECT_EQ(out[1], 0.0f);
  EXPECT_EQ(out[2], 0.0f);
}

TEST(SceneHelpers, NoiseOffsets) {
  struct Case {
    double wx, wz, evo, P, p, o1, o2, o3, r;
    float base[3], det[3], evo_base_y, evo_det[3];
  } cases[] = {
      // No wind, no evolution: the seed offsets alone.
      {0, 0, 0, 14000, 1400, 100, 200, 300, 1, {100, 200, 210}, {30, 80, 150}, 0, {0, 0, 0}},
      // One turn of evolution with wind.
      {10, 20, 360, 14000, 1400, 100, 200, 300, 1, {90, 3000, 190}, {536.5f, 374, 869}, 2800,
       {518, 294, 742}},
      // Half a turn backwards at anchor ratio 2.
      {-4, 0, -180, 1000, 100, 0, 0, 0, 2, {4, -200, 0}, {-37 + 4.6f, -21, -53}, -200,
       {-37, -21, -53}},
  };
  for (const Case& c : cases) {
    NBParams P{};
    set_noise_offsets(P, c.wx, c.wz, c.evo, c.P, c.p, c.o1, c.o2, c.o3, c.r);
    EXPECT_FLOAT_EQ(P.baseOffX, c.base[0]);
    EXPECT_FLOAT_EQ(P.baseOffY, c.base[1]);
    EXPECT_FLOAT_EQ(P.baseOffZ, c.base[2]);
    EXPECT_FLOAT_EQ(P.detOffX, c.det[0]);
    EXPECT_FLOAT_EQ(P.detOffY, c.det[1]);
    EXPECT_FLOAT_EQ(P.detOffZ, c.det[2]);
    EXPECT_FLOAT_EQ(P.evoBaseY, c.evo_base_y);
    EXPECT_FLOAT_EQ(P.evoDetX, c.evo_det[0]);
    EXPECT_FLOAT_EQ(P.evoDetY, c.evo_det[1]);
    EXPECT_FLOAT_EQ(P.evoDetZ, c.evo_det[2]);
  }
}

TEST(SceneHelpers, LightModelPerFormation) {
  struct Case {
    int formation;
    uint8_t sun[3];
    float brightness;
    uint8_t ref_sun[3], ref_sky[3], ref_ground[3];
    int lm_on;
    float g_forward, fluff;
  } cases[] = {
      {NB_FORM_HERO, {255, 245, 225}, 1.0f, {255, 245, 225}, {130, 170, 225}, {105, 105, 110}, 1, 0.675f, 0.6f},
      {NB_FORM_FOG, {255, 255, 255}, 1.0f, {255, 255, 255}, {160, 160, 165}, {90, 90, 95}, 0, 0.63f, 0.7f},
      {NB_FORM_HERO, {128, 128, 128}, 2.0f, {255, 245, 225}, {130, 170, 225}, {105, 105, 110}, 1, 0.675f, 0.6f},
      {NB_FORM_FOG, {255, 200, 100}, 0.5f, {255, 255, 255}, {160, 160, 165}, {90, 90, 95}, 0, 0.63f, 0.7f},
      {NB_FORM_HERO, {0, 0, 0}, 1.0f, {255, 245, 225}, {130, 170, 225}, {105, 105, 110}, 1, 0.675f, 0.6f},
  };
  for (const Case& c : cases) {
    NBParams P{};
    apply_light_model(P, c.formation, c.sun[0], c.sun[1], c.sun[2], c.brightness);
    const double S[3] = {srgb8_to_linear(c.sun[0]), srgb8_to_linear(c.sun[1]), srgb8_to_linear(c.sun[2])};
    const double R[3] = {srgb8_to_linear(c.ref_sun[0]), srgb8_to_linear(c.ref_sun[1]),
                         srgb8_to_linear(c.ref_sun[2])};
    const double pbS = perceived_brightness(S[0], S[1], S[2]);
    const double pbR = perceived_brightness(R[0], R[1], R[2]);
    const double maxS = std::max({S[0], S[1], S[2]}), maxR = std::max({R[0], R[1], R[2]});
    const double u = pbS > 0 ? pbR / pbS * maxS / maxR : 0.0;
    EXPECT_NEAR(P.sunR, S[0] * c.brightness * u, 1e-6);
    EXPECT_NEAR(P.sunG, S[1] * c.brightness * u, 1e-6);
    EXPECT_NEAR(P.sunB, S[2] * c.brightness * u, 1e-6);
    // The sun keeps the reference sun's perceived brightness, scaled by its strongest channel.
    if (pbS > 0) {
      EXPECT_NEAR(perceived_brightness(P.sunR, P.sunG, P.sunB), pbR * c.brightness * maxS / maxR, 1e-5);
    }
    EXPECT_NEAR(P.lmG, std::min(c.brightness * maxS / maxR, 1.0), 1e-6);
    EXPECT_EQ(P.lmOn, c.lm_on);
    EXPECT_FLOAT_EQ(P.gForward, c.g_forward);
    EXPECT_FLOAT_EQ(P.fluff, c.fluff);
    // The reference shadows are the decoded references whatever the sun is.
    EXPECT_FLOAT_EQ(P.lrSkyR, srgb8_to_linear(c.ref_sky[0]));
    EXPECT_FLOAT_EQ(P.lrSkyG, srgb8_to_linear(c.ref_sky[1]));
    EXPECT_FLOAT_EQ(P.lrSkyB, srgb8_to_linear(c.ref_sky[2]));
    EXPECT_FLOAT_EQ(P.lrGndR, srgb8_to_linear(c.ref_ground[0]));
    EXPECT_FLOAT_EQ(P.lrGndG, srgb8_to_linear(c.ref_ground[1]));
    EXPECT_FLOAT_EQ(P.lrGndB, srgb8_to_linear(c.ref_ground[2]));
  }
  // The formation's own sun at full brightness is the decoded reference at full strength.
  NBParams P{};
  apply_light_model(P, NB_FORM_HERO, 255, 245, 225, 1.0f);
  EXPECT_FLOAT_EQ(P.sunG, srgb8_to_linear(245));
  EXPECT_EQ(P.lmG, 1.0f);
}

TEST(SceneHelpers, QualityTable) {
  struct Case {
    int quality;
    bool low;
    int steps, light_steps;
  } cases[] = {
      {NB_QUAL_DRAFT, false, 24, 4}, {NB_QUAL_NORMAL, false, 48, 6}, {NB_QUAL_HIGH, false, 96, 6},
      {NB_QUAL_ULTRA, false, 160, 8}, {NB_QUAL_DRAFT, true, 12, 4},  {NB_QUAL_NORMAL, true, 24, 4},
      {NB_QUAL_HIGH, true, 48, 4},    {NB_QUAL_ULTRA, true, 80, 6},  {7, false, 48, 6},
      {0, false, 48, 6},              {-3, true, 24, 4},             {INT_MIN, false, 48, 6},
  };
  for (const Case& c : cases) {
    const QualitySteps q = quality_steps(c.quality, c.low);
    EXPECT_EQ(q.steps, c.steps) << c.quality << " low " << c.low;
    EXPECT_EQ(q.light_steps, c.light_steps) << c.quality << " low " << c.low;
  }
}

// --- through the simulated host ------------------------------------------------------------------

bool finite_fields(const NBParams& P, std::string* which) {
  // Every field is four bytes; the int fields are finite by nature, the floats must be.
  static const int kIntFields[] = {0, 1, 2, 3, 36, 80, 81, 82, 83, 84, 85, 86, 87, 88, 150, 151,
                                   159, 165, 168, 170, 174, 175, 181, 189, 190};
  const unsigned char* bytes = reinterpret_cast<const unsigned char*>(&P);
  for (int i = 0; i < 206; ++i) {
    if (std::find(std::begin(kIntFields), std::end(kIntFields), i) != std::end(kIntFields)) continue;
    float f;
    std::memcpy(&f, bytes + 4 * i, 4);
    if (!std::isfinite(f)) {
      *which = "field " + std::to_string(i);
      return false;
    }
  }
  return true;
}

double length3(float x, float y, float z) { return std::sqrt(double(x) * x + double(y) * y + double(z) * z); }

// The record's invariants the renderer relies on.
void expect_invariants(const NBParams& P, const std::string& label) {
  SCOPED_TRACE(label);
  EXPECT_TRUE(P.formation == NB_FORM_HERO || P.formation == NB_FORM_FOG);
  EXPECT_GE(P.count, 1);
  EXPECT_LE(P.count, NB_MAX_HERO);
  for (int i = 0; i < P.count && i < NB_MAX_HERO; ++i) {
    EXPECT_GT(P.heroRx[i], 0.0f);
    EXPECT_GT(P.heroRy[i], 0.0f);
    EXPECT_GT(P.heroRz[i], 0.0f);
  }
  EXPECT_GT(P.cloudThick, 0.0f);
  EXPECT_GT(P.shadeThick, 0.0f);
  EXPECT_GT(P.detFreq, 0.0f);
  EXPECT_GE(P.steps, 1);
  EXPECT_GE(P.lightSteps, 1);
  EXPECT_LE(P.lightSteps, 8);
  if (P.fogTailA > 0.0f) {
    EXPECT_GT(P.fogCrestThick, 0.0f);
  }
  if (P.flatOn == 1) {
    EXPECT_GE(P.flatN, 1);
    EXPECT_LE(P.flatN, 5);
  }
  EXPECT_TRUE(P.outMode >= NB_OUT_SKY && P.outMode <= NB_OUT_OVER);
  EXPECT_TRUE(P.colorSpace == NB_CS_DISPLAY || P.colorSpace == NB_CS_LINEAR);
  EXPECT_NEAR(length3(P.fwdX, P.fwdY, P.fwdZ), 1.0, 1e-5);
  EXPECT_NEAR(length3(P.rightX, P.rightY, P.rightZ), 1.0, 1e-5);
  EXPECT_NEAR(length3(P.upX, P.upY, P.upZ), 1.0, 1e-5);
  EXPECT_NEAR(length3(P.sunX, P.sunY, P.sunZ), 1.0, 1e-5);
  EXPECT_GT(P.tanHalfX, 0.0f);
  EXPECT_GT(P.tanHalfY, 0.0f);
  EXPECT_EQ(P.lightSkipW, NB_LIGHT_SKIP_W);
  EXPECT_EQ(P.lightSkipAcc, NB_LIGHT_SKIP_ACC);
  EXPECT_EQ(P.orgX, 0);
  EXPECT_EQ(P.orgY, 0);
  std::string which;
  EXPECT_TRUE(finite_fields(P, &which)) << which;
}

class SceneSetup : public EffectInComp {
 protected:
  void SetUp() override {
    EffectInComp::SetUp();
    ASSERT_EQ(host_.create_instance(*instance_).err, PF_Err_NONE);
  }

  nbth::StreamAddress address(int i) {
    nbth::StreamAddress a;
    a.layer = effect_layer_->id;
    a.group = nbth::StreamAddress::Group::EffectParam;
    a.effect_serial = instance_->serial;
    a.index = i;
    return a;
  }
  void set(int index, double v) { host_.project().set_static_value(address(index), nbth::Value::of(v), "test"); }
  void set_color(int index, int r, int g, int b) {
    host_.project().set_static_value(address(index), nbth::Value::of(r / 255.0, g / 255.0, b / 255.0, 1), "test");
  }
  void key(int index, double seconds, double v) {
    host_.project().set_value_at(address(index), seconds, nbth::Value::of(v), "test");
  }

  ParamTime frame_time(double seconds) {
    return ParamTime{static_cast<A_long>(std::lround(seconds * 24)), 1, 24};
  }
  // The set-up at a time as smart pre-render runs it, with the reference zoom of the frame.
  PF_Err build(const ParamTime& t, NBParams& P, SceneSnapshot& snap, PF_InData* in_override = nullptr) {
    PF_InData in = in_override != nullptr ? *in_override : in_data();
    SuiteHandler suites(host_.basic_suite());
    double zoom = -1.0;
    if (in.time_scale != 0) zoom = reference_zoom(suites, &in, 0);
    std::memset(&P, 0, sizeof P);
    return build_render_params(&in, suites, t, zoom, P, snap);
  }
};

TEST_F(SceneSetup, EveryPresetWithAndWithoutCompCamera) {
  for (bool camera : {false, true}) {
    if (camera) host_.project().add_camera(*comp_, "Camera 1");
    for (int preset = 2; preset <= 9; ++preset) {
      ASSERT_EQ(host_.user_edit(*instance_, P_PRESET, nbth::Value::of(preset)).err, PF_Err_NONE);
      NBParams P;
      SceneSnapshot snap;
      ASSERT_EQ(build(frame_time(0), P, snap), PF_Err_NONE);
      const std::string label = "preset " + std::to_string(preset) + (camera ? " camera" : "");
      expect_invariants(P, label);
      EXPECT_EQ(P.layerW, 1920) << label;
      EXPECT_EQ(P.layerH, 1080) << label;
      EXPECT_EQ(snap.has_comp_camera, camera) << label;
      EXPECT_EQ(snap.lens_camera, camera) << label;  // Lens Model is on for a new instance
      EXPECT_EQ(P.formation, preset >= 8 ? NB_FORM_FOG : NB_FORM_HERO) << label;
      EXPECT_EQ(snap.output, preset >= 8 ? 2 : 1) << label;
      EXPECT_EQ(P.outMode, snap.output) << label;
      EXPECT_EQ(P.count, preset == 9 ? 5 : (preset >= 5 && preset <= 7 ? 3 : 1)) << label;
      EXPECT_EQ(P.lmOn, preset >= 8 ? 0 : 1) << label;  // Light Model on; only heroes use it
      EXPECT_EQ(P.flatOn, preset == 7 ? 1 : 0) << label;
      if (preset == 7) {
        EXPECT_EQ(P.flatN, 3) << label;
      }
      // At time 0 there is no wind travel yet.
      EXPECT_EQ(snap.wind_x, 0.0) << label;
      EXPECT_EQ(snap.wind_z, 0.0) << label;
      EXPECT_EQ(snap.position_x, instance_->params[P_POSITION_X].value.v[0]) << label;
      if (camera) {
        EXPECT_GT(snap.camera_zoom, 0.001) << label;
      } else {
        EXPECT_EQ(snap.camera_zoom, 0.0) << label;
      }
    }
  }
}

TEST_F(SceneSetup, FieldsFromParameters) {
  ASSERT_EQ(host_.user_edit(*instance_, P_PRESET, nbth::Value::of(2)).err, PF_Err_NONE);
  set(P_SUN_DISC_SIZE, 100);
  set_color(P_FOG_COLOR, 255, 255, 254);
  set_color(P_GROUND_TINT, 255, 128, 255);
  set(P_SHADING_STEPS, 3);
  set(P_FLAT_COLORS, 1);
  set(P_RANDOM_SEED, 0);
  set(P_HORIZON_HEIGHT, 0);
  set(P_QUALITY, 4);
  NBParams P;
  SceneSnapshot snap;
  PF_InData in = in_data();
  in.quality = PF_Quality_LO;
  in.width = 1000;
  in.height = 1080;
  in.downsample_x = PF_RationalScale{1, 3};
  in.downsample_y = PF_RationalScale{1, 2};
  ASSERT_EQ(build(frame_time(0), P, snap, &in), PF_Err_NONE);
  EXPECT_EQ(P.layerW, 334);
  EXPECT_EQ(P.layerH, 540);
  EXPECT_EQ(P.discA, 0.99992f);
  EXPECT_EQ(P.discB, 0.99998f);
  EXPECT_EQ(P.hideSun, 0);
  EXPECT_EQ(P.fogTintOn, 1);
  EXPECT_EQ(P.gtR, 1.0f);
  EXPECT_EQ(P.gtG, srgb8_to_linear(128));
  EXPECT_EQ(P.gtB, 1.0f);
  EXPECT_EQ(P.posterize, 3);
  EXPECT_EQ(P.flatN, 3);
  // Shadows, Midtones, Highlights.
  const int slots[3] = {P_SHADOWS, P_MIDTONES, P_HIGHLIGHTS};
  for (int j = 0; j < 3; ++j) {
    const nbth::Value c = instance_->params[slots[j]].value;
    EXPECT_EQ(P.flR[j], srgb8_to_linear(static_cast<uint8_t>(std::lround(c.v[0] * 255)))) << j;
    EXPECT_EQ(P.flB[j], srgb8_to_linear(static_cast<uint8_t>(std::lround(c.v[2] * 255)))) << j;
  }
  EXPECT_EQ(P.steps, 80);
  EXPECT_EQ(P.lightSteps, 6);
  EXPECT_TRUE(snap.low_quality);
  EXPECT_EQ(P.horShift, 0);
  EXPECT_EQ(P.horCos, 1.0f);
  EXPECT_EQ(P.seed, 0);
  // Seed 0: no seed offsets; the heroes' texture is anchored at the default place.
  EXPECT_FLOAT_EQ(P.baseOffX, static_cast<float>(0.0 - snap.position_x));
  // Heroes: sigma = Density / 100 x 0.011 whatever Scale is (Size Density rescales by T / S = 1
  // for Cumulus, whose Texture Anchor equals its radius).
  EXPECT_NEAR(P.sigma, 264 / 100.0 * 0.011, 1e-7);

  set(P_SUN_DISC_SIZE, 0);
  set(P_SHADING_STEPS, 9);
  set_color(P_FOG_COLOR, 255, 255, 255);
  ASSERT_EQ(build(frame_time(0), P, snap), PF_Err_NONE);
  EXPECT_EQ(P.discA, 1.0f);
  EXPECT_EQ(P.discB, 1.0f);
  EXPECT_EQ(P.hideSun, 1);
  EXPECT_EQ(P.fogTintOn, 0);
  EXPECT_EQ(P.flatN, 5);
  EXPECT_EQ(P.posterize, 9);
}

// The hero slab of one cloud, worked out in double from a cloud type, its height and Base
// Flatness: a skirt of ((1 - type) x 0.1 + 0.05) x 1.1 x Hmax below the base, and room below that
// for the base to sink, with the drop in the renderer's own single precision.
struct HeroSlab {
  float cloud_bottom, cloud_thick, shade_bottom, shade_thick;
  bool operator==(const HeroSlab& o) const {
    return cloud_bottom == o.cloud_bottom && cloud_thick == o.cloud_thick && shade_bottom == o.shade_bottom &&
           shade_thick == o.shade_thick;
  }
};

HeroSlab one_hero_slab(double cloud_type, double position_y, double radius_y, double base_flatness) {
  const double hmax = 2.0 * radius_y;
  const double base = position_y - radius_y;
  const double skirt = ((1.0 - cloud_type) * 0.1 + 0.05) * 1.1 * hmax;
  const float ry = static_cast<float>(hmax);
  const double sink = double(nb_base_drop(static_cast<float>(base_flatness / 100.0))) *
                      double(nb_base_dropmax(ry, 1364.0f, 1364.0f, 0)) * hmax;
  return {static_cast<float>(base - skirt - sink), static_cast<float>(skirt + hmax + sink),
          static_cast<float>(base - skirt), static_cast<float>(skirt + hmax)};
}

// The slab follows the cloud type as the record stores it, the float 0.8 widened. At some heights
// the double 0.8 would give other slab fields (by an ulp): the table holds such heights, and one
// where both readings agree (the preset's own).
TEST_F(SceneSetup, HeroSlabReadsTheStoredCloudType) {
  ASSERT_EQ(host_.user_edit(*instance_, P_PRESET, nbth::Value::of(2)).err, PF_Err_NONE);
  set(P_COUNT, 1);
  set(P_RADIUS_X, 1364);
  set(P_RADIUS_Z, 1364);
  struct Case {
    double radius_y, base_flatness;
    bool readings_differ;
  };
  const Case cases[] = {{559, 100, true}, {559, 0, true}, {1103, 100, true}, {1100, 100, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "Radius Y " << c.radius_y << ", Base Flatness " << c.base_flatness);
    set(P_RADIUS_Y, c.radius_y);
    set(P_BASE_FLATNESS, c.base_flatness);
    NBParams P;
    SceneSnapshot snap;
    ASSERT_EQ(build(frame_time(0), P, snap), PF_Err_NONE);
    ASSERT_EQ(P.formation, NB_FORM_HERO);
    ASSERT_EQ(P.count, 1);
    EXPECT_EQ(P.cloudType, 0.8f);
    const HeroSlab stored = one_hero_slab(double(0.8f), snap.position_y, c.radius_y, c.base_flatness);
    const HeroSlab literal = one_hero_slab(0.8, snap.position_y, c.radius_y, c.base_flatness);
    ASSERT_EQ(!(stored == literal), c.readings_differ);
    EXPECT_EQ(P.cloudBottom, stored.cloud_bottom);
    EXPECT_EQ(P.cloudThick, stored.cloud_thick);
    EXPECT_EQ(P.shadeBottom, stored.shade_bottom);
    EXPECT_EQ(P.shadeThick, stored.shade_thick);
    // Without fog variation the fog tail and crest take the cloud's thickness.
    EXPECT_EQ(P.fogTailTop, stored.cloud_thick);
    EXPECT_EQ(P.fogCrestThick, stored.cloud_thick);
  }
}

TEST_F(SceneSetup, AnimatedWindIntegrates) {
  ASSERT_EQ(host_.user_edit(*instance_, P_PRESET, nbth::Value::of(2)).err, PF_Err_NONE);
  set(P_WIND_DIRECTION, 90);
  set(P_EVOLUTION, 0);
  set(P_RANDOM_SEED, 0);
  // Wind Speed 0 at 0 s to 10 m/s at 4 s, then held.
  key(P_WIND_SPEED, 0.0, 0.0);
  key(P_WIND_SPEED, 4.0, 10.0);
  const double evo_speed = instance_->params[P_EVOLUTION_SPEED].value.v[0];
  struct Case {
    double seconds, wind_x;
  } cases[] = {
      {4, 20},             // the trapezoid sum of the ramp, not 10 m/s x 4 s
      {8, 60},             // then 10 m/s for 4 s more
      {2048, 20460},       // beyond 1024 s the step is time / 4096 = 0.5 s
      {0, 0},
  };
  for (const Case& c : cases) {
    NBParams P;
    SceneSnapshot snap;
    ASSERT_EQ(build(frame_time(c.seconds), P, snap), PF_Err_NONE);
    EXPECT_NEAR(snap.wind_x, c.wind_x, 1e-9 * std::max(1.0, c.wind_x)) << c.seconds;
    EXPECT_NEAR(snap.wind_z, 0.0, 1e-9 * std::max(1.0, c.wind_x)) << c.seconds;
    // Evolution Speed does not vary: speed x time.
    EXPECT_DOUBLE_EQ(snap.evolution, evo_speed * c.seconds) << c.seconds;
    // The hero is carried by the wind.
    EXPECT_NEAR(P.heroX[0], snap.position_x + c.wind_x, 1e-3 * std::max(1.0, c.wind_x)) << c.seconds;
  }
  // Before time 0 the integral runs backwards and is negated.
  key(P_WIND_SPEED, -4.0, 10.0);
  NBParams P;
  SceneSnapshot snap;
  ASSERT_EQ(build(frame_time(-4), P, snap), PF_Err_NONE);
  EXPECT_NEAR(snap.wind_x, -20.0, 1e-9);
}

TEST_F(SceneSetup, MotionStreamsTimeVarying) {
  struct Case {
    const char* name;
    std::function<void(SceneSetup&)> arrange;
    bool speed, direction, evolution;
  } cases[] = {
      {"static", [](SceneSetup&) {}, false, false, false},
      {"keyed speed", [this](SceneSetup&) { key(P_WIND_SPEED, 1.0, 3.0); }, true, false, false},
      {"keyed direction and evolution",
       [this](SceneSetup&) {
         key(P_WIND_DIRECTION, 1.0, 30.0);
         key(P_EVOLUTION_SPEED, 2.0, 1.0);
       },
       false, true, true},
      {"expression",
       [this](SceneSetup&) {
         host_.project().set_expression(address(P_EVOLUTION_SPEED), "time * 2", true, "test");
       },
       false, false, true},
  };
  for (const Case& c : cases) {
    for (int i : {P_WIND_SPEED, P_WIND_DIRECTION, P_EVOLUTION_SPEED}) {
      nbth::StreamState* st = host_.project().stream_state(address(i));
      ASSERT_NE(st, nullptr);
      st->keys.clear();
      st->expression.clear();
      st->expression_enabled = false;
    }
    c.arrange(*this);
    PF_InData in = in_data();
    SuiteHandler suites(host_.basic_suite());
    const MotionVarying m = motion_streams_time_varying(suites, &in);
    EXPECT_EQ(m.wind_speed, c.speed) << c.name;
    EXPECT_EQ(m.wind_direction, c.direction) << c.name;
    EXPECT_EQ(m.evolution_speed, c.evolution) << c.name;
  }
}

// Each host call of the varying test failing falls back, with everything handed back.
TEST_F(SceneSetup, MotionStreamFailuresFallBack) {
  key(P_WIND_SPEED, 1.0, 3.0);
  key(P_WIND_DIRECTION, 1.0, 30.0);
  key(P_EVOLUTION_SPEED, 1.0, 2.0);
  struct Case {
    const char* name;
    std::function<void(nbth::Host&)> fault;
    bool speed, direction, evolution;
  } cases[] = {
      {"no fault", [](nbth::Host&) {}, true, true, true},
      {"effect reference",
       [](nbth::Host& h) { h.faults().fail_call("AEGP_GetNewEffectForEffect", 1, nbth::Fault::error(1)); },
       false, false, false},
      {"second stream",
       [](nbth::Host& h) { h.faults().fail_call("AEGP_GetNewEffectStreamByIndex", 2, nbth::Fault::error(1)); },
       true, false, true},
      {"third varying test",
       [](nbth::Host& h) { h.faults().fail_call("AEGP_IsStreamTimevarying", 3, nbth::Fault::error(1)); },
       true, true, false},
      {"throw in second varying test",
       [](nbth::Host& h) { h.faults().fail_call("AEGP_IsStreamTimevarying", 2, nbth::Fault::throw_int(516)); },
       true, false, false},
      {"stream suite missing",
       [](nbth::Host& h) { h.faults().withdraw_suite("AEGP Stream Suite", 9); },
       false, false, false},
      {"effect suite missing",
       [](nbth::Host& h) { h.faults().withdraw_suite("AEGP Effect Suite", 4); },
       false, false, false},
  };
  for (const Case& c : cases) {
    host_.faults().clear();
    c.fault(host_);
    PF_InData in = in_data();
    MotionVarying m;
    {
      SuiteHandler suites(host_.basic_suite());
      m = motion_streams_time_varying(suites, &in);
    }
    EXPECT_EQ(m.wind_speed, c.speed) << c.name;
    EXPECT_EQ(m.wind_direction, c.direction) << c.name;
    EXPECT_EQ(m.evolution_speed, c.evolution) << c.name;
    EXPECT_TRUE(host_.ledger().balanced()) << c.name << "\n" << host_.ledger().report();
  }
  host_.faults().clear();
}

TEST_F(SceneSetup, IntegrationCheckoutFailureKeepsCurrentValues) {
  key(P_WIND_SPEED, 0.0, 0.0);
  key(P_WIND_SPEED, 8.0, 100.0);
  key(P_EVOLUTION_SPEED, 0.0, 0.0);
  key(P_EVOLUTION_SPEED, 8.0, 8.0);
  PF_InData in = in_data();
  MotionVarying varying;
  varying.wind_speed = varying.evolution_speed = true;
  // Every checkout fails: the integrand is the current value throughout.
  host_.faults().fail_call("checkout_param", 1, nbth::Fault::error(PF_Err_INVALID_INDEX), true);
  double wx = -1, wz = -1, evo = -1;
  integrate_motion_params(&in, frame_time(8), varying, 10.0, 90.0, 3.0, wx, wz, evo);
  EXPECT_NEAR(wx, 80.0, 1e-9);
  EXPECT_NEAR(wz, 0.0, 1e-9);
  EXPECT_NEAR(evo, 24.0, 1e-9);
  host_.faults().clear();
  // With the checkouts: the ramps integrate to half.
  integrate_motion_params(&in, frame_time(8), varying, 100.0, 90.0, 8.0, wx, wz, evo);
  EXPECT_NEAR(wx, 400.0, 1e-9);
  EXPECT_NEAR(evo, 32.0, 1e-9);
  // A stream not flagged keeps the travel given.
  MotionVarying none;
  wx = 7;
  evo = 9;
  integrate_motion_params(&in, frame_time(8), none, 100.0, 90.0, 8.0, wx, wz, evo);
  EXPECT_EQ(wx, 7);
  EXPECT_EQ(evo, 9);
}

TEST_F(SceneSetup, HostFailures) {
  host_.project().add_camera(*comp_, "Camera 1");
  struct Case {
    const char* name;
    std::function<void(nbth::Host&)> fault;
    PF_Err err;
    bool camera;
  } cases[] = {
      {"none", [](nbth::Host&) {}, PF_Err_NONE, true},
      {"a parameter checkout",
       [](nbth::Host& h) { h.faults().fail_call("checkout_param", 5, nbth::Fault::error(PF_Err_INVALID_INDEX)); },
       PF_Err_INVALID_INDEX, false},
      {"camera matrix",
       [](nbth::Host& h) { h.faults().fail_call("AEGP_GetEffectCameraMatrix", 1, nbth::Fault::error(1), true); },
       PF_Err_NONE, false},
      {"comp time",
       [](nbth::Host& h) { h.faults().fail_call("AEGP_ConvertEffectToCompTime", 1, nbth::Fault::error(1), true); },
       PF_Err_NONE, false},
      {"camera call throws",
       [](nbth::Host& h) {
         h.faults().fail_call("AEGP_GetEffectCameraMatrix", 1, nbth::Fault::throw_int(516), true);
       },
       PF_Err_NONE, false},
      {"PF Interface suite missing",
       [](nbth::Host& h) { h.faults().withdraw_suite("AEGP PF Interface Suite", 1); }, PF_Err_NONE, false},
  };
  for (const Case& c : cases) {
    host_.faults().clear();
    c.fault(host_);
    NBParams P;
    SceneSnapshot snap;
    PF_InData in = in_data();
    SuiteHandler suites(host_.basic_suite());
    std::memset(&P, 0, sizeof P);
    EXPECT_EQ(build_render_params(&in, suites, frame_time(1), 2666.0, P, snap), c.err) << c.name;
    if (c.err == PF_Err_NONE) {
      EXPECT_EQ(snap.has_comp_camera, c.camera) << c.name;
      expect_invariants(P, c.name);
    }
  }
  host_.faults().clear();
}

// A layer rendered before its in-point asks for a time that converts to a negative comp time. The
// comp camera, and whether a camera (and a user's camera, for the tilt rule) is active, are then
// read at comp time 0: a camera that starts at 0 and moves from there frames such a frame as it
// stands at 0 (at the asked time it is not there yet).
TEST_F(SceneSetup, NegativeCompTimeReadsTheCameraAtZero) {
  ASSERT_EQ(host_.user_edit(*instance_, P_PRESET, nbth::Value::of(2)).err, PF_Err_NONE);
  set(P_TILT, 20);
  set(P_TILT_RULE, 1);
  nbth::Layer& cam = add_camera("Camera 1");
  cam.in_point = 0.0;
  const nbth::StreamAddress position = nbth::StreamAddress::transform(cam.id, nbth::kPosition);
  host_.project().set_value_at(position, 0.0, nbth::Value::of(700, 400, -2000), "test");
  host_.project().set_value_at(position, 4.0, nbth::Value::of(1300, 700, -1500), "test");
  // The effect's layer starts 1 s into the comp: its time -1 s is comp time 0.
  effect_layer_->start = 1.0;

  NBParams at_zero;
  SceneSnapshot zero_snap;
  ASSERT_EQ(build(frame_time(-1), at_zero, zero_snap), PF_Err_NONE);
  ASSERT_TRUE(zero_snap.has_comp_camera);
  ASSERT_TRUE(zero_snap.lens_camera);
  // The camera moves after 0, and the user's camera rules the tilt: both show in the view.
  {
    NBParams later, no_rule;
    SceneSnapshot s;
    ASSERT_EQ(build(frame_time(0), later, s), PF_Err_NONE);
    EXPECT_NE(std::memcmp(s.camera_matrix, zero_snap.camera_matrix, sizeof s.camera_matrix), 0);
    set(P_TILT_RULE, 0);
    ASSERT_EQ(build(frame_time(-1), no_rule, s), PF_Err_NONE);
    set(P_TILT_RULE, 1);
    EXPECT_NE(no_rule.fwdY, at_zero.fwdY);
  }

  struct Case {
    const char* name;
    ParamTime time;  // layer time
  } cases[] = {
      {"one frame before comp time 0", frame_time(-1 - 1 / 24.0)},
      {"1 s before comp time 0", frame_time(-2)},
      {"long before", frame_time(-3600)},
      {"at a finer scale", ParamTime{-1500, 1, 1000}},
  };
  for (const Case& c : cases) {
    NBParams P;
    SceneSnapshot snap;
    ASSERT_EQ(build(c.time, P, snap), PF_Err_NONE) << c.name;
    EXPECT_TRUE(snap.has_comp_camera) << c.name;
    EXPECT_TRUE(snap.lens_camera) << c.name;
    EXPECT_EQ(std::memcmp(snap.camera_matrix, zero_snap.camera_matrix, sizeof snap.camera_matrix), 0) << c.name;
    EXPECT_EQ(snap.camera_zoom, zero_snap.camera_zoom) << c.name;
    // The view: the angles, the position and the axes (the tilt rule's zero tilt among them).
    float view[14], view_at_zero[14];
    std::memcpy(view, reinterpret_cast<const char*>(&P) + offsetof(NBParams, tanHalfX), sizeof view);
    std::memcpy(view_at_zero, reinterpret_cast<const char*>(&at_zero) + offsetof(NBParams, tanHalfX),
                sizeof view_at_zero);
    for (int i = 0; i < 14; ++i) EXPECT_EQ(view[i], view_at_zero[i]) << c.name << " field " << 4 + i;
  }
}

// Host input that is not to be trusted: each case gives a sound record or a host error.
TEST_F(SceneSetup, HostileInput) {
  const double kNaN = std::numeric_limits<double>::quiet_NaN();
  auto force = [this](int index, double v) {
    instance_->params[index].at_time = [v](PF_ParamDef& d, A_long, A_long, A_u_long) {
      d.u.fs_d.value = v;
    };
  };
  struct Case {
    const char* name;
    std::function<void(PF_InData&, ParamTime&)> arrange;
    PF_Err err;
    std::function<void(const NBParams&)> check;
  } cases[] = {
      {"time scale 0", [](PF_InData&, ParamTime& t) { t.time_scale = 0; }, PF_Err_BAD_CALLBACK_PARAM,
       nullptr},
      {"zero-width layer", [](PF_InData& in, ParamTime&) { in.width = 0; }, PF_Err_NONE,
       [](const NBParams& P) { EXPECT_EQ(P.layerW, 1); }},
      {"downsampling without denominator",
       [](PF_InData& in, ParamTime&) { in.downsample_x = PF_RationalScale{1, 0}; }, PF_Err_NONE,
       [](const NBParams& P) { EXPECT_EQ(P.layerW, 1920); }},
      {"huge downsampling", [](PF_InData& in, ParamTime&) { in.downsample_y = PF_RationalScale{INT_MAX, 1}; },
       PF_Err_NONE, [](const NBParams& P) { EXPECT_EQ(P.layerH, INT_MAX); }},
      {"NaN count", [&](PF_InData&, ParamTime&) { force(P_COUNT, kNaN); }, PF_Err_NONE,
       [](const NBParams& P) { EXPECT_EQ(P.count, 1); }},
      {"NaN seed", [&](PF_InData&, ParamTime&) { force(P_RANDOM_SEED, kNaN); }, PF_Err_NONE,
       [](const NBParams& P) { EXPECT_EQ(P.seed, 0); }},
      {"huge seed", [&](PF_InData&, ParamTime&) { force(P_RANDOM_SEED, 1e30); }, PF_Err_NONE,
       [](const NBParams& P) { EXPECT_EQ(P.seed, INT_MAX); }},
      {"NaN shading steps", [&](PF_InData&, ParamTime&) { force(P_SHADING_STEPS, kNaN); }, PF_Err_NONE,
       [](const NBParams& P) {
         EXPECT_EQ(P.posterize, 0);
         EXPECT_EQ(P.flatOn, 0);
       }},
      {"time INT_MIN", [](PF_InData&, ParamTime& t) { t.time = INT_MIN; }, PF_Err_NONE, nullptr},
      {"time INT_MAX at scale 1",
       [](PF_InData&, ParamTime& t) {
         t.time = INT_MAX;
         t.time_scale = 1;
       },
       PF_Err_NONE, nullptr},
  };
  ASSERT_EQ(host_.user_edit(*instance_, P_PRESET, nbth::Value::of(5)).err, PF_Err_NONE);
  key(P_WIND_SPEED, 0.0, 1.0);  // animated, so the integration runs too
  key(P_WIND_SPEED, 4.0, 2.0);
  for (const Case& c : cases) {
    for (int i : {P_COUNT, P_RANDOM_SEED, P_SHADING_STEPS}) instance_->params[i].at_time = nullptr;
    PF_InData in = in_data();
    ParamTime t = frame_time(1);
    c.arrange(in, t);
    const int checkouts = host_.faults().calls("checkout_param");
    NBParams P;
    SceneSnapshot snap;
    SuiteHandler suites(host_.basic_suite());
    std::memset(&P, 0, sizeof P);
    EXPECT_EQ(build_render_params(&in, suites, t, -1.0, P, snap), c.err) << c.name;
    if (c.err != PF_Err_NONE) {
      EXPECT_EQ(host_.faults().calls("checkout_param"), checkouts) << c.name;
      continue;
    }
    if (c.check) c.check(P);
    std::string which;
    EXPECT_TRUE(finite_fields(P, &which)) << c.name << " " << which;
    EXPECT_GE(P.count, 1) << c.name;
  }
}

TEST(SceneShutterTime, RefinementGuards) {
  struct Case {
    const char* name;
    A_long time, step;
    A_u_long scale;
    double offset;
    bool ok;
    ParamTime expected;
  } cases[] = {
      // 1 s per 24 frames, frame 10: h = 256; a quarter frame later.
      {"ordinary", 10, 1, 24, 90, true, {2560 + 64, 256, 6144}},
      {"before the frame", 10, 1, 24, -90, true, {2560 - 64, 256, 6144}},
      {"no time scale", 10, 1, 0, 90, false, {}},
      {"NaN offset", 10, 1, 24, std::numeric_limits<double>::quiet_NaN(), false, {}},
      // |INT_MIN| does not fit 32 bits: h = 1, and the offset lands below the range.
      {"time INT_MIN", INT_MIN, 24, 24, -90, false, {}},
      {"time INT_MIN, no offset", INT_MIN, 1, 24, 0, true, {INT_MIN, 1, 24}},
      {"step INT_MIN", 0, INT_MIN, 24, 0, true, {0, INT_MIN, 24}},
      {"step INT_MIN half a frame", 0, INT_MIN, 24, 180, true, {-1073741824, INT_MIN, 24}},
      {"time INT_MAX forward", INT_MAX, 24, 24, 90, false, {}},
      // The refined scale would pass 32 bits: refine less.
      {"scale 2^31", 10, 1, 0x80000000u, 180, true, {11, 1, 0x80000000u}},
      {"scale 2^32 - 1", 10, 2, 0xFFFFFFFFu, 180, true, {11, 2, 0xFFFFFFFFu}},
      {"scale 2^24", 10, 1, 1u << 24, 0, true, {2550, 255, 255u << 24}},
      {"scale 2^25", 10, 1, 1u << 25, 0, true, {1270, 127, 127u << 25}},
  };
  for (const Case& c : cases) {
    ParamTime out{-7, -7, 7};
    EXPECT_EQ(shutter_param_time(c.time, c.step, c.scale, c.offset, out), c.ok) << c.name;
    if (!c.ok) continue;
    EXPECT_EQ(out.time, c.expected.time) << c.name;
    EXPECT_EQ(out.time_step, c.expected.time_step) << c.name;
    EXPECT_EQ(out.time_scale, c.expected.time_scale) << c.name;
  }
}

}  // namespace
