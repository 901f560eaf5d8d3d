// Presets: the values each look writes (a table transcribed row by row from the product's preset
// sheet, compared field by field), the soft minimum, the placement in front of the camera and the
// reference plane.
#include "effect/presets.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <set>

#include "tests/effect/fake_params.h"

namespace {

// One row of the preset sheet: a parameter, how it is written, and its value for presets 2..9.
struct ScalarRow {
  ParamIndex index;
  ParamKind kind;
  double v[8];
};

// Values as the sheet gives them; floats are compared with the nearest 32-bit float of each.
const ScalarRow kScalarRows[] = {
    {P_OUTPUT, ParamKind::Popup, {1, 1, 1, 1, 1, 1, 2, 2}},
    {P_FORMATION, ParamKind::Popup, {1, 1, 1, 1, 1, 1, 2, 2}},
    {P_COUNT, ParamKind::Float, {1, 1, 1, 3, 3, 3, 1, 5}},
    {P_POSITION_X, ParamKind::Float, {0, 0, 0, -770, -600, -600, 0, 0}},
    {P_POSITION_Y, ParamKind::Float, {2600, 3400, 1700, 1845, 2620, 2620, 400, 4}},
    {P_POSITION_Z, ParamKind::Float, {4700, 4700, 4700, 5011, 6040, 6040, 200, 80}},
    {P_RADIUS_X, ParamKind::Float, {1364, 1100, 2000, 1837, 1488, 1488, 4000, 1200}},
    {P_RADIUS_Y, ParamKind::Float, {1100, 2000, 500, 1200, 1200, 1200, 400, 4}},
    {P_RADIUS_Z, ParamKind::Float, {1364, 1100, 2000, 1488, 1488, 1488, 1500, 150}},
    {P_COVERAGE, ParamKind::Float, {95.4473, 96.4672, 92, 95.4473, 95.4473, 95.4473, 70, 60}},
    {P_DENSITY, ParamKind::Float, {264, 286, 200, 264, 440, 440, 100, 12}},
    {P_SCALE, ParamKind::Float, {100, 100, 110, 96, 110, 110, 100, 50}},
    {P_DETAIL, ParamKind::Float, {85, 85, 65, 85, 30, 25, 70, 100}},
    {P_EDGE_SOFTNESS, ParamKind::Float, {15, 12, 35, 15, 15, 15, 80, 50}},
    {P_HEIGHT_FALLOFF, ParamKind::Float, {0, 0, 0, 0, 0, 0, 0, 70}},
    {P_SCALE_ANCHOR, ParamKind::Float, {100, 100, 110, 96, 110, 110, 100, 50}},
    {P_WIND_SPEED, ParamKind::Float, {25, 25, 30, 25, 20, 20, 40, 0.5}},
    {P_EVOLUTION_SPEED, ParamKind::Float, {6, 6, 6, 6, 4, 4, 6, 5}},
    {P_ALTITUDE, ParamKind::Float, {100, 100, 100, 100, 100, 100, 820, 1.7}},
    {P_TILT, ParamKind::Float, {28, 32, 21, 20, 26, 26, -5, 0}},
    {P_ANGLE_OF_VIEW, ParamKind::Float, {60, 70, 60, 85, 60, 60, 50, 50}},
    {P_SUN_DIRECTION, ParamKind::Angle, {210, 210, 210, 210, 190, 200, 180, 120}},
    {P_SUN_ELEVATION, ParamKind::Float, {40, 40, 40, 40, 50, 50, 55, 40}},
    {P_SUN_BRIGHTNESS, ParamKind::Float, {100, 100, 100, 100, 194.25, 148, 100, 0}},
    {P_SHADOW_BRIGHTNESS, ParamKind::Float, {100, 100, 100, 100, 153.5, 200, 60, 160}},
    {P_SOFTNESS, ParamKind::Float, {50, 45, 50, 50, 70.75, 56, 70, 80}},
    {P_HAZE, ParamKind::Float, {20, 20, 20, 20, 8, 10, 0, 0}},
    {P_SUN_GLOW, ParamKind::Float, {40, 40, 40, 40, 20, 15, 0, 0}},
    {P_SHADING_CONTRAST, ParamKind::Float, {100, 100, 100, 100, 120, 140, 120, 100}},
    {P_SHADING_STEPS, ParamKind::Float, {0, 0, 0, 0, 0, 3, 0, 0}},
    {P_FLAT_COLORS, ParamKind::Checkbox, {0, 0, 0, 0, 0, 1, 0, 0}},
    {P_SHADING_SMOOTHNESS, ParamKind::Float, {20, 20, 20, 20, 70, 0, 20, 20}},
    {P_SATURATION, ParamKind::Float, {100, 100, 100, 100, 140, 100, 0, 100}},
    // The same for every preset.
    {P_BASE_FLATNESS, ParamKind::Float, {100, 100, 100, 100, 100, 100, 100, 100}},
    {P_PUFF_RULE, ParamKind::Float, {1, 1, 1, 1, 1, 1, 1, 1}},
    {P_LAYER_FIT, ParamKind::Float, {1, 1, 1, 1, 1, 1, 1, 1}},
    {P_SIZE_DENSITY, ParamKind::Float, {1, 1, 1, 1, 1, 1, 1, 1}},
    {P_TILT_RULE, ParamKind::Float, {1, 1, 1, 1, 1, 1, 1, 1}},
    {P_BACKLIGHT_GLOW, ParamKind::Float, {50, 50, 50, 50, 50, 50, 50, 50}},
    {P_INNER_LIGHT, ParamKind::Float, {60, 60, 60, 60, 60, 60, 60, 60}},
    {P_HARDNESS, ParamKind::Float, {50, 50, 50, 50, 50, 50, 50, 50}},
    {P_LIGHT_MODEL, ParamKind::Checkbox, {1, 1, 1, 1, 1, 1, 1, 1}},
    {P_HORIZON_HEIGHT, ParamKind::Float, {0, 0, 0, 0, 0, 0, 0, 0}},
    {P_HORIZON_BLUR, ParamKind::Float, {0, 0, 0, 0, 0, 0, 0, 0}},
    {P_SUN_DISC, ParamKind::Checkbox, {1, 1, 1, 1, 1, 1, 1, 1}},
    {P_SUN_DISC_SIZE, ParamKind::Float, {100, 100, 100, 100, 100, 100, 100, 100}},
};

// Texture Anchor: the soft minimum of Radius X and Z, to the sheet's four decimals.
const double kTextureAnchor[8] = {1364, 1100, 2000, 1550.6031, 1488, 1488, 1566.4107, 156.6411};

struct ColorRow {
  ParamIndex index;
  ParamColor c[8];
};

const ColorRow kColorRows[] = {
    {P_SUN_COLOR,
     {{255, 245, 225}, {255, 245, 225}, {255, 245, 225}, {255, 245, 225}, {226, 222, 229},
      {241, 236, 255}, {255, 255, 255}, {255, 250, 240}}},
    {P_LOWER_SHADOW_COLOR,
     {{105, 105, 110}, {105, 105, 110}, {105, 105, 110}, {105, 105, 110}, {144, 167, 220},
      {114, 118, 206}, {90, 90, 95}, {110, 125, 150}}},
    {P_UPPER_SHADOW_COLOR,
     {{130, 170, 225}, {130, 170, 225}, {130, 170, 225}, {130, 170, 225}, {182, 210, 255},
      {141, 163, 240}, {160, 160, 165}, {110, 125, 150}}},
    {P_ZENITH_COLOR,
     {{45, 95, 185}, {45, 95, 185}, {45, 95, 185}, {45, 95, 185}, {20, 70, 200}, {25, 105, 225},
      {0, 0, 0}, {0, 0, 0}}},
    {P_HORIZON_COLOR,
     {{175, 205, 235}, {175, 205, 235}, {175, 205, 235}, {175, 205, 235}, {140, 200, 255},
      {165, 215, 250}, {0, 0, 0}, {230, 235, 240}}},
    {P_HIGHLIGHTS,
     {{255, 240, 215}, {255, 240, 215}, {255, 240, 215}, {255, 240, 215}, {255, 240, 215},
      {233, 235, 253}, {255, 240, 215}, {255, 240, 215}}},
    {P_MIDTONES,
     {{140, 195, 255}, {140, 195, 255}, {140, 195, 255}, {140, 195, 255}, {140, 195, 255},
      {190, 200, 250}, {140, 195, 255}, {140, 195, 255}}},
    {P_SHADOWS,
     {{75, 65, 150}, {75, 65, 150}, {75, 65, 150}, {75, 65, 150}, {75, 65, 150}, {96, 117, 248},
      {75, 65, 150}, {75, 65, 150}}},
    // The same for every preset.
    {P_FOG_COLOR,
     {{255, 255, 255}, {255, 255, 255}, {255, 255, 255}, {255, 255, 255}, {255, 255, 255},
      {255, 255, 255}, {255, 255, 255}, {255, 255, 255}}},
    {P_GROUND_TINT,
     {{255, 255, 255}, {255, 255, 255}, {255, 255, 255}, {255, 255, 255}, {255, 255, 255},
      {255, 255, 255}, {255, 255, 255}, {255, 255, 255}}},
    {P_BRIGHTS,
     {{255, 210, 160}, {255, 210, 160}, {255, 210, 160}, {255, 210, 160}, {255, 210, 160},
      {255, 210, 160}, {255, 210, 160}, {255, 210, 160}}},
    {P_DARKTONES,
     {{105, 120, 210}, {105, 120, 210}, {105, 120, 210}, {105, 120, 210}, {105, 120, 210},
      {105, 120, 210}, {105, 120, 210}, {105, 120, 210}}},
};

// Every parameter a preset must leave alone is seeded with an odd value first.
FakeParams seeded_params() {
  FakeParams f;
  for (int i = 1; i < P_NUM_PARAMS; ++i) f.seed_float(ParamIndex(i), 1234.5);
  f.seed_angle(P_PAN, 33);
  f.seed_color(P_FLAT_COLORS, {1, 2, 3});  // any kind; a preset overwrites it
  return f;
}

TEST(ApplyPreset, WritesTheSheetFieldByField) {
  std::set<int> listed;
  for (const ScalarRow& r : kScalarRows) listed.insert(r.index);
  for (const ColorRow& r : kColorRows) listed.insert(r.index);
  listed.insert(P_TEXTURE_ANCHOR);
  ASSERT_EQ(listed.size(), 59u) << "the sheet lists 59 parameters";

  for (int preset = kFirstPreset; preset <= kLastPreset; ++preset) {
    SCOPED_TRACE(testing::Message() << "preset " << preset);
    const int col = preset - kFirstPreset;
    FakeParams f = seeded_params();
    apply_preset(f, preset);

    for (const ScalarRow& r : kScalarRows) {
      SCOPED_TRACE(testing::Message() << "parameter " << r.index);
      const FakeParam& e = f.p[r.index];
      EXPECT_EQ(e.kind, r.kind);
      EXPECT_EQ(e.writes, 1);
      switch (r.kind) {
        case ParamKind::Float:
          EXPECT_EQ(e.number, double(float(r.v[col])));
          break;
        case ParamKind::Angle:
          EXPECT_EQ(e.fixed, int32_t(r.v[col]) * 65536);
          break;
        default:
          EXPECT_EQ(e.number, r.v[col]);
      }
    }
    for (const ColorRow& r : kColorRows) {
      SCOPED_TRACE(testing::Message() << "colour " << r.index);
      const FakeParam& e = f.p[r.index];
      EXPECT_EQ(e.kind, ParamKind::Color);
      EXPECT_EQ(e.writes, 1);
      EXPECT_EQ(e.color.red, r.c[col].red);
      EXPECT_EQ(e.color.green, r.c[col].green);
      EXPECT_EQ(e.color.blue, r.c[col].blue);
    }
    EXPECT_EQ(f.p[P_TEXTURE_ANCHOR].kind, ParamKind::Float);
    EXPECT_EQ(f.p[P_TEXTURE_ANCHOR].writes, 1);
    EXPECT_NEAR(f.p[P_TEXTURE_ANCHOR].number, kTextureAnchor[col], 1e-4);

    // Nothing else is touched: seed, rotations, wind direction, evolution, world scale, pan, lens
    // model, camera link, the reference plane, quality, colour space, motion blur, rolloff...
    for (int i = 0; i < P_NUM_PARAMS; ++i) {
      if (listed.count(i)) continue;
      EXPECT_EQ(f.p[i].writes, 0) << "parameter " << i;
    }
    EXPECT_EQ(f.p[P_PAN].fixed, 33 * 65536);
    EXPECT_EQ(f.p[P_WORLD_SCALE].number, 1234.5);
  }
}

TEST(ApplyPreset, OtherValuesWriteNothing) {
  for (int preset : {-1, 0, 1, 10, 1000}) {
    FakeParams f = seeded_params();
    apply_preset(f, preset);
    for (int i = 0; i < P_NUM_PARAMS; ++i) EXPECT_EQ(f.p[i].writes, 0) << preset << " " << i;
  }
}

TEST(ApplyPreset, LowMistAndAnimeCel) {
  FakeParams f = seeded_params();
  apply_preset(f, 9);
  EXPECT_EQ(f.value(P_ALTITUDE), double(1.7f));
  EXPECT_EQ(f.value(P_HEIGHT_FALLOFF), 70.0);
  EXPECT_EQ(f.value(P_SUN_BRIGHTNESS), 0.0);
  EXPECT_EQ(f.value(P_COUNT), 5.0);
  EXPECT_EQ(f.value(P_OUTPUT), 2.0);  // "Clouds Only"

  // Flat Colors follows the record: on for Anime Cel only, and a later preset resets the palette.
  apply_preset(f, 7);
  EXPECT_EQ(f.value(P_FLAT_COLORS), 1.0);
  EXPECT_EQ(f.value(P_SHADING_STEPS), 3.0);
  EXPECT_EQ(f.color(P_SHADOWS), (ParamColor{96, 117, 248}));
  apply_preset(f, 2);
  EXPECT_EQ(f.value(P_FLAT_COLORS), 0.0);
  EXPECT_EQ(f.color(P_SHADOWS), (ParamColor{75, 65, 150}));
  EXPECT_EQ(f.color(P_HIGHLIGHTS), (ParamColor{255, 240, 215}));
}

TEST(PresetRecords, LightRecordLayout) {
  // Sun colour, a zero byte, brightness; two colours, two zero bytes, two floats.
  EXPECT_EQ(sizeof(PresetLightRecord), 24u);
  EXPECT_EQ(offsetof(PresetLightRecord, sun_brightness), 4u);
  EXPECT_EQ(offsetof(PresetLightRecord, upper_shadow_color), 8u);
  EXPECT_EQ(offsetof(PresetLightRecord, lower_shadow_color), 11u);
  EXPECT_EQ(offsetof(PresetLightRecord, shadow_brightness), 16u);
  EXPECT_EQ(offsetof(PresetLightRecord, softness), 20u);
  for (const PresetLightRecord& L : preset_light_records) {
    EXPECT_EQ(L.zero0, 0);
    EXPECT_EQ(L.zero1[0], 0);
    EXPECT_EQ(L.zero1[1], 0);
  }
  for (const PresetRecord& R : preset_records) {
    EXPECT_TRUE(R.formation == NB_FORM_HERO || R.formation == NB_FORM_FOG);
  }
  EXPECT_EQ(preset_record(1), nullptr);
  EXPECT_EQ(preset_record(10), nullptr);
  EXPECT_EQ(preset_record(2), &preset_records[0]);
  EXPECT_EQ(preset_light_record(9), &preset_light_records[7]);
}

TEST(SmoothMin, AnchorValuesAndEdges) {
  struct Case {
    double a, b, expected, tol;
  };
  const Case cases[] = {
      {1837, 1488, 1550.6031, 1e-4},
      {1488, 1837, 1550.6031, 1e-4},  // symmetric
      {4000, 1500, 1566.4107, 1e-4},
      {1200, 150, 156.6411, 1e-4},
      {1364, 1364, 1364, 0},          // equal: exactly the value
      {0, 500, 0, 0},                 // a non-positive size wins as is
      {-3, 500, -3, 0},
      {-3, -7, -7, 0},
  };
  for (const Case& c : cases) {
    EXPECT_NEAR(smooth_min(c.a, c.b), c.expected, c.tol) << c.a << ", " << c.b;
  }
  // Between lo and 2^(1/16) lo, rising toward the upper bound as the sizes part.
  double last = 0;
  for (double hi = 100.5; hi < 1e6; hi *= 1.7) {
    const double m = smooth_min(100, hi);
    EXPECT_GE(m, 100.0);
    EXPECT_LE(m, 100 * std::pow(2.0, 1.0 / 16));
    EXPECT_GE(m, last);
    last = m;
  }
}

TEST(PresetPlacement, WithoutCameraEveryPresetLandsOnItsRecord) {
  // With the preset's own camera at Pan 0 the camera-relative position comes back as written;
  // Pan 90 turns it to (z, y, -x) and Pan 180 to (-x, y, -z).
  PlacementCamera none;
  for (const PresetRecord& R : preset_records) {
    SCOPED_TRACE(testing::Message() << R.position_x << " " << R.position_y << " " << R.position_z);
    const double x = R.position_x, y = R.position_y, z = R.position_z;
    Vec3d p = preset_cloud_position(R, none, 4.0, 0.0);
    EXPECT_EQ(p.x, x);
    EXPECT_EQ(p.y, y);
    EXPECT_EQ(p.z, z);
    p = preset_cloud_position(R, none, 4.0, 90.0);
    EXPECT_EQ(p.x, z);
    EXPECT_EQ(p.y, y);
    EXPECT_EQ(p.z, x == 0 ? 0 : -x);
    p = preset_cloud_position(R, none, 4.0, 180.0);
    EXPECT_EQ(p.x, x == 0 ? 0 : -x);
    EXPECT_EQ(p.z, -z);
  }
}

TEST(PresetPlacement, HeroIsLiftedFogIsNot) {
  PlacementCamera none;
  PresetRecord hero = *preset_record(2);  // Radius Y 1100
  hero.position_y = 500;
  EXPECT_EQ(preset_cloud_position(hero, none, 4.0, 0.0).y, 1150.0);
  hero.position_y = -2000;
  EXPECT_EQ(preset_cloud_position(hero, none, 4.0, 0.0).y, 1150.0);

  PresetRecord fog = *preset_record(8);  // Radius Y 400, 400 m up
  fog.position_y = 30;
  EXPECT_EQ(preset_cloud_position(fog, none, 4.0, 0.0).y, 30.0);
}

TEST(PresetPlacement, RoundsToWholeMetres) {
  PlacementCamera none;
  PresetRecord r = *preset_record(2);
  r.position_x = 10.5f;  // halves round up
  r.position_z = 4700.49f;
  const Vec3d p = preset_cloud_position(r, none, 4.0, 0.0);
  EXPECT_EQ(p.x, 11.0);
  EXPECT_EQ(p.z, 4700.0);
  r.position_x = -10.5f;
  EXPECT_EQ(preset_cloud_position(r, none, 4.0, 0.0).x, -10.0);
}

PlacementCamera comp_camera_for(int W, int H) {
  PlacementCamera c;
  c.has_camera = true;
  const double zoom = W * 50.0 / 36.0;
  const double m[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, W / 2.0, H / 2.0, -zoom, 1};
  std::memcpy(c.camera.matrix, m, sizeof m);
  c.camera.zoom = zoom;
  c.camera.width = W;
  c.camera.height = H;
  c.reference_zoom = zoom;
  return c;
}

TEST(PresetPlacement, FollowsTheCompCamera) {
  const PresetRecord& R = *preset_record(2);
  // Camera moved 100 px right and 50 px up in a 960 comp (8 m/px at World Scale 4): the cloud
  // moves with it.
  PlacementCamera cam = comp_camera_for(960, 540);
  cam.camera.matrix[12] += 100;
  cam.camera.matrix[13] -= 50;
  Vec3d p = preset_cloud_position(R, cam, 4.0, 0.0);
  EXPECT_EQ(p.x, 800.0);
  EXPECT_EQ(p.y, 3000.0);
  EXPECT_EQ(p.z, 4700.0);

  // A camera pitched up 20 degrees carries the cloud up with it; with the tilt rule the preset's
  // tilt is replaced by 0 for both reading and placing the record, which lands at the same point.
  const double c = std::cos(20 * 3.14159265358979323846 / 180), s = std::sin(20 * 3.14159265358979323846 / 180);
  for (bool rule : {false, true}) {
    cam = comp_camera_for(1920, 1080);
    const double m[12] = {1, 0, 0, 0, 0, c, s, 0, 0, -s, c, 0};
    std::memcpy(cam.camera.matrix, m, sizeof m);
    cam.tilt_rule_applies = rule;
    p = preset_cloud_position(R, cam, 4.0, 0.0);
    EXPECT_EQ(p.x, 0.0);
    EXPECT_EQ(p.y, std::floor(100 + 2500 * c + 4700 * s + 0.5)) << rule;
    EXPECT_EQ(p.z, std::floor(-2500 * s + 4700 * c + 0.5)) << rule;
  }
}

TEST(ReferencePlane, FromTheParametersAsWritten) {
  FakeParams f = seeded_params();
  apply_preset(f, 2);
  f.clear_writes();
  f.seed_angle(P_PAN, 0);
  ReferencePlane plane = reference_plane_values(f, false);
  EXPECT_NEAR(plane.depth, 5323.532594, 1e-5);  // 2500 sin 28 + 4700 cos 28
  EXPECT_EQ(plane.size, 1364.0);
  EXPECT_EQ(plane.tilt, 28.0);
  EXPECT_EQ(plane.pan, 0.0);

  f.seed_angle(P_PAN, 33);
  plane = reference_plane_values(f, false);
  EXPECT_EQ(plane.tilt, 28.0);
  EXPECT_EQ(plane.pan, 33.0);
  // Pan 33 turns the view away from the cloud straight ahead.
  EXPECT_NEAR(plane.depth, 2500 * std::sin(28 * 3.14159265358979323846 / 180) +
                               4700 * std::cos(28 * 3.14159265358979323846 / 180) *
                                   std::cos(33 * 3.14159265358979323846 / 180),
              1e-9);

  // Under the tilt rule the view is level.
  plane = reference_plane_values(f, true);
  EXPECT_EQ(plane.tilt, 0.0);
  EXPECT_NEAR(plane.depth, 4700 * std::cos(33 * 3.14159265358979323846 / 180), 1e-9);

  // Largest radius, whichever axis.
  apply_preset(f, 3);  // Towering Cumulus: Radius Y 2000
  EXPECT_EQ(reference_plane_values(f, false).size, 2000.0);

  write_reference_plane(f, {1.5, 2.5, 3.5, 4.5});
  const ParamIndex plane_params[] = {P_PLANE_DEPTH, P_PLANE_SIZE, P_PLANE_TILT, P_PLANE_PAN};
  for (int k = 0; k < 4; ++k) {
    EXPECT_EQ(f.p[plane_params[k]].kind, ParamKind::Float);
    EXPECT_EQ(f.p[plane_params[k]].writes, 1);
    EXPECT_EQ(f.p[plane_params[k]].number, 1.5 + k);
  }
}

}  // namespace
