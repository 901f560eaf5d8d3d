// Read Sky on plates with a known sky: the reference sky gives the default looks, exposure and tint
// move them, ground inside the sky map leaves the horizon alone, the thresholds of each step, clouds
// found as lit and shadowed blocks, an overexposed white sky; and the result stage on its own at
// the values where its tables and clamps meet.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <string>
#include <vector>

#include "skymatch/read_sky.h"
#include "skymatch/sky_plate.h"
#include "tests/skymatch/plate_kit.h"

namespace {

using plate_kit::kRefHorizon;
using plate_kit::kRefLitCloud;
using plate_kit::kRefShadowCloud;
using plate_kit::kRefZenith;
using plate_kit::Rgb;
using plate_kit::scaled;
using Bytes = std::array<int, 3>;

ReadSkyResult run(const SkyPlate& plate, bool clouds) {
  return read_sky(plate.color.data(), plate.sky.data(), plate.width, plate.height, clouds);
}

Bytes bytes(const unsigned char* b) { return {b[0], b[1], b[2]}; }

// The value the job runner writes: rounded to one decimal.
double written(double brightness) { return std::round(10.0 * brightness) / 10.0; }

void expect_rgb_near(const double* got, const Rgb& want, double tolerance, const char* what) {
  EXPECT_NEAR(got[0], want.r, tolerance) << what << " red";
  EXPECT_NEAR(got[1], want.g, tolerance) << what << " green";
  EXPECT_NEAR(got[2], want.b, tolerance) << what << " blue";
}

Rgb grey(double v) { return {v, v, v}; }

// ---- Looks from measured skies -----------------------------------------------------------------

struct Looks {
  Bytes zenith, horizon, sun, lower_shadow, upper_shadow;
  double sun_brightness;
};

void expect_looks(const ReadSkyResult& r, const Looks& want) {
  EXPECT_TRUE(r.ok);
  EXPECT_EQ(r.message, "");
  EXPECT_EQ(bytes(r.zenith_rgb), want.zenith);
  EXPECT_EQ(bytes(r.horizon_rgb), want.horizon);
  EXPECT_EQ(bytes(r.sun_rgb), want.sun);
  EXPECT_EQ(bytes(r.lower_shadow_rgb), want.lower_shadow);
  EXPECT_EQ(bytes(r.upper_shadow_rgb), want.upper_shadow);
  EXPECT_NEAR(r.sun_brightness, want.sun_brightness, 1e-3);
  EXPECT_EQ(r.shadow_brightness, 100.0);
}

const Looks kDefaultLooks = {{45, 95, 185}, {175, 205, 235}, {255, 245, 225}, {105, 105, 110}, {130, 170, 225},
                             100.0};

TEST(ReadSky, ReferenceSkyGivesTheDefaults) {
  for (const auto& size : {std::pair<int, int>{320, 180}, {1280, 720}, {90, 160}}) {
    SCOPED_TRACE(testing::Message() << size.first << " x " << size.second);
    const ReadSkyResult r = run(plate_kit::reference_sky(size.first, size.second), false);
    expect_looks(r, kDefaultLooks);
    EXPECT_FALSE(r.clouds_found);
    expect_rgb_near(r.zenith, kRefZenith, 1e-7, "zenith");
    expect_rgb_near(r.horizon, kRefHorizon, 1e-7, "horizon");
    EXPECT_EQ(written(r.sun_brightness), 100.0);
  }
}

TEST(ReadSky, ExposureAndTint) {
  struct Case {
    const char* name;
    Rgb zenith, horizon;
    Looks want;
  };
  const Rgb warm = {kRefHorizon.r * 2, kRefHorizon.g, kRefHorizon.b};
  const Rgb cool = {kRefHorizon.r * 0.5, kRefHorizon.g, kRefHorizon.b * 1.2};
  const Case cases[] = {
      {"half exposure", scaled(kRefZenith, 0.5), scaled(kRefHorizon, 0.5),
       {{30, 68, 135}, {128, 150, 173}, {255, 245, 225}, {80, 80, 84}, {100, 132, 176}, 57.4349}},
      {"one and a half", scaled(kRefZenith, 1.5), scaled(kRefHorizon, 1.5),
       {{56, 115, 222}, {190, 223, 255}, {255, 245, 225}, {122, 122, 128}, {148, 193, 255}, 138.3162}},
      {"warm horizon", kRefZenith, warm,
       {{45, 95, 185}, {238, 205, 235}, {255, 224, 193}, {119, 104, 109}, {130, 170, 225}, 105.1591}},
      {"cool horizon", kRefZenith, cool,
       {{45, 95, 185}, {128, 205, 255}, {236, 255, 253}, {93, 106, 115}, {130, 170, 225}, 98.4000}},
      // Grey: overcast, so every sky pixel is clear.
      {"grey overcast", grey(0.5), grey(0.5),
       {{106, 148, 179}, {255, 241, 210}, {255, 212, 176}, {145, 133, 124}, {223, 236, 238}, 169.2919}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SkyPlate plate = plate_kit::blank(400, 240);
    plate_kit::gradient_sky(plate, c.zenith, c.horizon, 0, 180);
    plate_kit::ground(plate, 180, {0.04, 0.05, 0.02});
    const ReadSkyResult r = run(plate, false);
    expect_looks(r, c.want);
    expect_rgb_near(r.zenith, c.zenith, 1e-7, "zenith");
    expect_rgb_near(r.horizon, c.horizon, 1e-7, "horizon");
  }
}

TEST(ReadSky, GroundInsideTheSkyMapDoesNotMoveTheHorizon) {
  // A dull hill over the lower third, up to 45 % of each row, left in the sky map: the more
  // saturated half of every band is the sky, so the hill is not clear sky.
  SkyPlate plate = plate_kit::reference_sky(320, 180);
  plate_kit::fill_rect(plate, 0, 120, 144, 180, {0.08, 0.07, 0.06});
  ASSERT_EQ(plate_kit::sky_count(plate), 320 * 180);
  const ReadSkyResult r = run(plate, false);
  expect_looks(r, kDefaultLooks);
  expect_rgb_near(r.horizon, kRefHorizon, 1e-7, "horizon");
}

// ---- Thresholds --------------------------------------------------------------------------------

TEST(ReadSky, TooLittleSky) {
  for (int count : {399, 400}) {
    SkyPlate plate = plate_kit::blank(100, 50);
    plate_kit::fill_rect(plate, 0, 0, 100, 50, kRefHorizon);
    for (int i = 0; i < count; ++i) plate.sky[static_cast<size_t>(i)] = 1;  // rows 0..3 in raster order
    const ReadSkyResult r = run(plate, false);
    EXPECT_EQ(r.ok, count == 400) << count;
    EXPECT_EQ(r.message, count == 400 ? "" : sky_match_message(6)) << count;
  }
}

TEST(ReadSky, OneRowSkyHasNoHorizonEnd) {
  // Every sky pixel is on the sky's top row (d = 0): the zenith end finds them, the horizon end
  // nothing even at the fraction 0.5.
  SkyPlate plate = plate_kit::blank(1000, 10);
  plate_kit::fill_rect(plate, 0, 0, 1000, 10, kRefZenith);
  plate_kit::mark_sky(plate, 0, 4, 1000, 5, true);
  const ReadSkyResult r = run(plate, false);
  EXPECT_FALSE(r.ok);
  EXPECT_EQ(r.message, sky_match_message(7));
  expect_rgb_near(r.zenith, kRefZenith, 1e-7, "zenith");
}

TEST(ReadSky, ZenithWithFewClearPixelsIsAveragedAtHalf) {
  // One sky pixel on row 0, the rest of the sky on rows 6..10 (d from 0.6): up to the fraction 0.5
  // the zenith end has that one pixel, and takes it.
  SkyPlate plate = plate_kit::blank(100, 11);
  const Rgb lone = {0.3, 0.35, 0.7};
  plate_kit::fill_rect(plate, 0, 6, 100, 11, kRefHorizon);
  plate_kit::mark_sky(plate, 0, 6, 100, 11, true);
  plate_kit::set_pixel(plate, 0, 0, lone);
  plate.sky[0] = 1;
  const ReadSkyResult r = run(plate, false);
  EXPECT_TRUE(r.ok) << r.message;
  expect_rgb_near(r.zenith, lone, 1e-7, "zenith");
  expect_rgb_near(r.horizon, kRefHorizon, 1e-7, "horizon");
}

TEST(ReadSky, OvercastMakesEverySkyPixelClear) {
  // 100 x 10 of sky: grey, but for `blue` saturated pixels spread over the top two rows. With 99 of
  // them the value at index trunc(0.9 x 1000) = 900 of the saturations is still grey's 0: overcast,
  // and the zenith is the mean of both colours. With 100 the sky is not overcast and the more
  // saturated half of each band, the blue, is the clear sky.
  const Rgb g = grey(0.4), blue = {0.1, 0.2, 0.6};
  for (int count : {99, 100}) {
    SkyPlate plate = plate_kit::blank(100, 10);
    plate_kit::fill_rect(plate, 0, 0, 100, 10, g);
    plate_kit::mark_sky(plate, 0, 0, 100, 10, true);
    for (int i = 0; i < count; ++i) plate_kit::set_pixel(plate, (i % 50) * 2 + (i / 50), i / 50, blue);
    const ReadSkyResult r = run(plate, false);
    ASSERT_TRUE(r.ok) << count;
    // The zenith end at the fraction 0.2 is the rows with d <= 0.2: rows 0 and 1 (d = 0, 1/9).
    const double f = count / 200.0;
    const Rgb want = count == 99 ? Rgb{f * blue.r + (1 - f) * g.r, f * blue.g + (1 - f) * g.g,
                                       f * blue.b + (1 - f) * g.b}
                                 : blue;
    expect_rgb_near(r.zenith, want, 1e-7, count == 99 ? "overcast zenith" : "clear zenith");
  }
}

TEST(ReadSky, LightFromSkyFormsNoBlocks) {
  // 100 x 5 of sky: far from 200 two-pixel blocks, and not needed without clouds.
  SkyPlate plate = plate_kit::blank(1000, 40);
  plate_kit::gradient_sky(plate, kRefZenith, kRefHorizon, 0, 5);
  plate_kit::mark_sky(plate, 100, 0, 1000, 5, false);
  const ReadSkyResult r = run(plate, false);
  EXPECT_TRUE(r.ok) << r.message;
  EXPECT_FALSE(r.clouds_found);
  // Clouds in the Plate needs 200 full-sky blocks of 2 x 2 pixels: there are 100.
  EXPECT_EQ(run(plate, true).message, sky_match_message(6));
}

TEST(ReadSky, TooFewFullSkyBlocks) {
  // A 960-wide plate has 2 x 2 blocks. A sky of two rows and 2 x `blocks` columns holds that many
  // full blocks; a smooth sky has no clouds, so passing the block count ends in message 8.
  struct Case {
    const char* name;
    int blocks;
    bool hole;  // one pixel of the sky's first block not sky
    int want;
  };
  const Case cases[] = {
      {"199 blocks", 199, false, 6},
      {"200 blocks", 200, false, 8},
      {"200 blocks, one of them missing a pixel", 200, true, 6},
  };
  for (const Case& c : cases) {
    SkyPlate plate = plate_kit::blank(960, 100);
    plate_kit::fill_rect(plate, 0, 0, 960, 100, kRefHorizon);
    plate_kit::mark_sky(plate, 0, 0, 2 * c.blocks, 2, true);
    if (c.hole) plate.sky[961] = 0;
    const ReadSkyResult r = run(plate, true);
    EXPECT_FALSE(r.ok) << c.name;
    EXPECT_EQ(r.message, sky_match_message(c.want)) << c.name;
  }
}

// A smooth sky (a cubic model fits it exactly) with `count` one-pixel clouds of distinct greys.
SkyPlate speckled_sky(int count, std::vector<Rgb>* clouds) {
  SkyPlate plate = plate_kit::blank(200, 100);
  plate_kit::gradient_sky(plate, kRefZenith, kRefHorizon, 0, 100, 0.0);
  for (int i = 0; i < count; ++i) {
    const double v = 0.3 + 0.01 * ((i * 37) % count);  // lumas in a shuffled order
    const Rgb c = {v, v, v * 1.05};
    plate_kit::set_pixel(plate, 10 + (i % 12) * 15, 8 + (i / 12) * 16, c);
    if (clouds != nullptr) clouds->push_back(c);
  }
  return plate;
}

Rgb mean_of(const std::vector<Rgb>& sorted, size_t first, size_t last) {
  Rgb m = {0, 0, 0};
  for (size_t i = first; i < last; ++i) {
    m.r += static_cast<float>(sorted[i].r);
    m.g += static_cast<float>(sorted[i].g);
    m.b += static_cast<float>(sorted[i].b);
  }
  return scaled(m, 1.0 / static_cast<double>(last - first));
}

TEST(ReadSky, CloudBlockCount) {
  std::vector<Rgb> clouds;
  const ReadSkyResult r59 = run(speckled_sky(59, nullptr), true);
  EXPECT_FALSE(r59.ok);
  EXPECT_EQ(r59.message, sky_match_message(8));

  const ReadSkyResult r60 = run(speckled_sky(60, &clouds), true);
  ASSERT_TRUE(r60.ok) << r60.message;
  EXPECT_TRUE(r60.clouds_found);
  std::sort(clouds.begin(), clouds.end(), [](const Rgb& a, const Rgb& b) { return a.r < b.r; });
  // The 15 darkest and the 6 brightest.
  expect_rgb_near(r60.shadow_cloud, mean_of(clouds, 0, 15), 1e-9, "shadow");
  expect_rgb_near(r60.lit_cloud, mean_of(clouds, 54, 60), 1e-9, "lit");
}

TEST(ReadSky, CloudySkyFindsLitAndShadowBlocks) {
  // Textured clouds over a third of a smooth, lightly grained sky, each lit on top (the reference
  // lit colour, give or take 0.02) and shadowed below (the reference shadow colour, give or take
  // 0.01), with ground below the sky map. The brightest tenth of the cloud blocks is lit cloud and
  // the darkest quarter shadow, each within its texture of the painted colour (the brightest of the
  // lit side, the darkest of the shadow side); the looks taken from the clouds come out within a
  // few steps of the defaults, which the two reference colours would give exactly. (The sky here
  // is one even blend from top to bottom, so its two ends do not measure the reference colours.)
  const SkyPlate plate = plate_kit::cloudy_sky(1280, 720);
  const ReadSkyResult r = run(plate, true);
  ASSERT_TRUE(r.ok) << r.message;
  EXPECT_TRUE(r.clouds_found);
  expect_rgb_near(r.lit_cloud, kRefLitCloud, 0.02, "lit");
  expect_rgb_near(r.shadow_cloud, kRefShadowCloud, 0.01, "shadow");
  EXPECT_GT(plate_kit::luma({r.lit_cloud[0], r.lit_cloud[1], r.lit_cloud[2]}), plate_kit::luma(kRefLitCloud));
  EXPECT_LT(plate_kit::luma({r.shadow_cloud[0], r.shadow_cloud[1], r.shadow_cloud[2]}),
            plate_kit::luma(kRefShadowCloud));
  EXPECT_NEAR(r.sun_brightness, 100.0, 5.0);
  const Bytes near_default[][2] = {{bytes(r.sun_rgb), {255, 245, 225}},
                                   {bytes(r.upper_shadow_rgb), {130, 170, 225}},
                                   {bytes(r.lower_shadow_rgb), {105, 105, 110}}};
  for (const auto& pair : near_default) {
    for (int k = 0; k < 3; ++k) EXPECT_NEAR(pair[0][k], pair[1][k], 3) << pair[1][0] << " channel " << k;
  }
  EXPECT_EQ(r.shadow_brightness, 100.0);

  // With Light From "Sky" the same plate is read from its clear sky alone.
  const ReadSkyResult sky = run(plate, false);
  ASSERT_TRUE(sky.ok);
  EXPECT_FALSE(sky.clouds_found);
}

TEST(ReadSky, SkyTooRoughForTheModelIsReadAsClouds) {
  // A cloudless sky with a little grain fits the model (sigma stays at 0.02): no cloud. With heavy
  // grain the residuals' scale rises above 0.1, the fit counts as loose, and every block goes to the
  // cloud-or-other tests: the grain itself is read as clouds.
  for (double grain : {0.005, 0.25}) {
    SkyPlate plate = plate_kit::blank(320, 180);
    plate_kit::gradient_sky(plate, kRefZenith, kRefHorizon, 0, 180, 0.0);
    plate_kit::noise(plate, grain, 3);
    const ReadSkyResult r = run(plate, true);
    if (grain < 0.1) {
      EXPECT_EQ(r.message, sky_match_message(8)) << grain;
    } else {
      EXPECT_TRUE(r.ok) << grain << ": " << r.message;
      EXPECT_TRUE(r.clouds_found) << grain;
    }
  }
}

TEST(ReadSky, OverexposedWhiteSky) {
  // Every sky pixel white: saturation 0, so overcast, and both ends measure white. From the sky
  // alone that is an exposure of 3.86 over the reference: Sun Brightness 294.8 and pale looks. With
  // Light From clouds every block is clipped, so no block starts the fit; the model stays at its
  // floor, every block is a cloud and the lit side is white: Sun Brightness 400.
  SkyPlate plate = plate_kit::blank(640, 360);
  plate_kit::fill_rect(plate, 0, 0, 640, 360, grey(1.0));
  plate_kit::mark_sky(plate, 0, 0, 640, 360, true);

  const ReadSkyResult sky = run(plate, false);
  expect_looks(sky, {{146, 202, 243}, {255, 241, 210}, {255, 212, 176}, {186, 171, 159}, {239, 254, 255},
                     294.7544});
  EXPECT_EQ(written(sky.sun_brightness), 294.8);

  const ReadSkyResult clouds = run(plate, true);
  expect_looks(clouds, {{146, 202, 243}, {255, 241, 210}, {255, 240, 211}, {186, 171, 159}, {239, 254, 255},
                        400.0});
  EXPECT_TRUE(clouds.clouds_found);
  expect_rgb_near(clouds.lit_cloud, grey(1.0), 0.0, "lit");
  expect_rgb_near(clouds.shadow_cloud, grey(1.0), 0.0, "shadow");
}

TEST(ReadSky, EmptyPlate) {
  const ReadSkyResult r = read_sky(nullptr, nullptr, 0, 0, true);
  EXPECT_FALSE(r.ok);
  EXPECT_EQ(r.message, sky_match_message(6));
}

// ---- The result stage on its own ---------------------------------------------------------------

struct Measured {
  Rgb zenith, horizon;
  bool clouds;
  Rgb lit, shadow;
};

ReadSkyResult finish(const Measured& m) {
  ReadSkyResult r;
  const Rgb* in[] = {&m.zenith, &m.horizon, &m.lit, &m.shadow};
  double* out[] = {r.zenith, r.horizon, r.lit_cloud, r.shadow_cloud};
  for (int i = 0; i < 4; ++i) {
    out[i][0] = in[i]->r;
    out[i][1] = in[i]->g;
    out[i][2] = in[i]->b;
  }
  r.clouds_found = m.clouds;
  finish_read_sky(r);
  return r;
}

TEST(ReadSkyResultStage, EdgeValues) {
  const Rgb none = {0, 0, 0};
  struct Case {
    const char* name;
    Measured m;
    Looks want;
    double tolerance;  // on the brightness
  };
  const Bytes zen = {45, 95, 185}, hor = {175, 205, 235}, up = {130, 170, 225};
  const Bytes grey_sun = {255, 240, 211};  // a white lit side against the slightly blue reference
  const Case cases[] = {
      {"reference sky", {kRefZenith, kRefHorizon, false, none, none}, kDefaultLooks, 1e-9},
      // luma(Rl) is 0.6979974, just under the column's 0.698; luma(Rs) makes the shadow factor 1.0163.
      {"reference clouds", {kRefZenith, kRefHorizon, true, kRefLitCloud, kRefShadowCloud},
       {zen, hor, {255, 245, 225}, {106, 106, 111}, up, 99.9993965}, 1e-6},
      {"lit luma 0.698", {kRefZenith, kRefHorizon, true, grey(0.698), kRefShadowCloud},
       {zen, hor, grey_sun, {106, 106, 111}, up, 100.0}, 1e-9},
      {"lit luma 0.9923", {kRefZenith, kRefHorizon, true, grey(0.9923), kRefShadowCloud},
       {zen, hor, grey_sun, {106, 106, 111}, up, 400.0}, 1e-6},
      {"lit luma 0.1735", {kRefZenith, kRefHorizon, true, grey(0.1735), grey(0.02)},
       {zen, hor, grey_sun, {52, 46, 39}, {142, 171, 197}, 12.5}, 1e-9},
      {"lit luma 0.05 is raised to 5", {kRefZenith, kRefHorizon, true, grey(0.05), grey(0.01)},
       {zen, hor, grey_sun, {52, 46, 39}, {142, 171, 197}, 5.0}, 0.0},
      // A shadow side above 0.55 of the lit side: the shadows are tinted by the sky instead.
      {"bright shadow side", {kRefZenith, kRefHorizon, true, kRefLitCloud, scaled(kRefLitCloud, 0.6)},
       {zen, hor, {255, 245, 225}, {105, 105, 110}, up, 99.9993965}, 1e-6},
      {"exposure 2", {scaled(kRefZenith, 2), scaled(kRefHorizon, 2), false, none, none},
       {{65, 132, 252}, {190, 223, 255}, {255, 245, 225}, {136, 136, 142}, {148, 193, 255}, 174.1101}, 1e-4},
      {"exposure 0.01 is raised to 5", {scaled(kRefZenith, 0.01), scaled(kRefHorizon, 0.01), false, none, none},
       {{1, 4, 15}, {14, 18, 23}, {255, 245, 225}, {30, 30, 32}, {39, 54, 74}, 5.0}, 0.0},
      // Three times the reference zenith puts blue above 1: divided by it. Twice does not.
      {"zenith x3", {scaled(kRefZenith, 3), kRefHorizon, false, none, none},
       {{66, 133, 255}, hor, {255, 245, 225}, {129, 129, 135}, {148, 193, 255}, 155.1846}, 1e-4},
      {"zenith x2", {scaled(kRefZenith, 2), kRefHorizon, false, none, none},
       {{65, 132, 252}, hor, {255, 245, 225}, {120, 120, 125}, {148, 193, 255}, 131.9508}, 1e-4},
      // The warmth of the sun is held between 0.4 and 6 of the reference horizon's.
      {"horizon bluer than warmth 0.4", {kRefZenith, {0.01, 0.346, 0.6465}, false, none, none},
       {zen, {39, 205, 235}, {235, 255, 254}, {61, 110, 116}, up, 94.6795}, 1e-4},
      {"horizon redder than warmth 6", {kRefZenith, {0.9, 0.346, 0.1}, false, none, none},
       {zen, {255, 157, 75}, {255, 193, 151}, {137, 105, 77}, up, 111.5133}, 1e-4},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const ReadSkyResult r = finish(c.m);
    EXPECT_TRUE(r.ok);
    EXPECT_EQ(bytes(r.zenith_rgb), c.want.zenith);
    EXPECT_EQ(bytes(r.horizon_rgb), c.want.horizon);
    EXPECT_EQ(bytes(r.sun_rgb), c.want.sun);
    EXPECT_EQ(bytes(r.lower_shadow_rgb), c.want.lower_shadow);
    EXPECT_EQ(bytes(r.upper_shadow_rgb), c.want.upper_shadow);
    EXPECT_NEAR(r.sun_brightness, c.want.sun_brightness, c.tolerance);
    EXPECT_EQ(r.shadow_brightness, 100.0);
    EXPECT_EQ(std::max({r.sun_rgb[0], r.sun_rgb[1], r.sun_rgb[2]}), 255);  // the sun is always full
  }
}

TEST(ReadSkyResultStage, SunWarmthFollowsTheHorizon) {
  // Without clouds a redder horizon than the reference's raises red and green of the sun against
  // blue; a bluer one lowers them against blue; past warmth 0.4 and 6 nothing changes.
  auto sun = [](double red) { return bytes(finish({kRefZenith, {red, 0.346, 0.6465}, false, {}, {}}).sun_rgb); };
  const Bytes reference = sun(kRefHorizon.r), redder = sun(0.4), bluer = sun(0.1);
  EXPECT_EQ(reference, (Bytes{255, 245, 225}));
  EXPECT_EQ(redder[0], 255);
  EXPECT_LT(redder[1], reference[1]);
  EXPECT_LT(redder[2], reference[2]);
  EXPECT_LT(redder[2] * reference[1], reference[2] * redder[1]);  // blue falls further than green
  EXPECT_LT(bluer[0], reference[0]);
  EXPECT_GT(bluer[2], reference[2]);
  const double at_warmth_one = kRefHorizon.b * 0.33116782675947415;
  EXPECT_EQ(sun(at_warmth_one * 0.4), sun(at_warmth_one * 0.1));
  EXPECT_EQ(sun(at_warmth_one * 6.0), sun(at_warmth_one * 9.0));
  EXPECT_NE(sun(at_warmth_one * 0.5), sun(at_warmth_one * 0.4));
  EXPECT_NE(sun(at_warmth_one * 5.0), sun(at_warmth_one * 6.0));
}

}  // namespace
