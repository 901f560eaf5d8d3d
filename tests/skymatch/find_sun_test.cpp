// Find Sun on plates with a known sun: discs and glows at known centres in plates of several shapes,
// a sun half hidden by a Subtract mask, one bright pixel, skies without a clear sun, the clear-sun
// ratio, and plates with too little sky to search.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "skymatch/find_sun.h"
#include "skymatch/sky_plate.h"
#include "tests/skymatch/plate_kit.h"

namespace {

using plate_kit::Rgb;

FindSunResult run(const SkyPlate& plate) {
  return find_sun(plate.color.data(), plate.sky.data(), plate.width, plate.height);
}

TEST(FindSun, DiscAtAKnownCentreInPlatesOfSeveralShapes) {
  struct Case {
    int w, h;
    double cx, cy;
  };
  const Case cases[] = {
      {200, 100, 61.3, 30.8},     // small: the box radius is 2
      {640, 360, 402.5, 95.25},
      {1280, 720, 955.7, 250.1},  // the largest plate the runner renders
      {1280, 720, 40.2, 30.6},    // near a corner: boxes clipped at the borders
      {360, 640, 170.4, 150.9},   // portrait
      {517, 333, 300.0, 60.0},    // odd sizes
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.w << " x " << c.h << " sun at " << c.cx << ", " << c.cy);
    const SkyPlate plate = plate_kit::sunny_sky(c.w, c.h, c.cx, c.cy, c.h * 3 / 4);
    const FindSunResult r = run(plate);
    ASSERT_TRUE(r.found);
    EXPECT_TRUE(r.clear_sun);
    EXPECT_NEAR(r.x, c.cx, 1.0);
    EXPECT_NEAR(r.y, c.cy, 1.0);
  }
}

TEST(FindSun, SunHalfCoveredByASubtractMask) {
  // A Subtract mask over one half of the plate, its edge through the sun's centre. A box counts only
  // its sky pixels, so the boxes along the mask's edge see the visible half of the disc and glow
  // and nothing of the dark side: the sun is still found, clear, within a plate pixel.
  const double cx = 402.3, cy = 95.25;
  struct Case {
    const char* name;
    MaskPolygon covered;
  };
  const Case cases[] = {
      {"right half", plate_kit::rectangle(cx, 0, 640, 360)},
      {"left half", plate_kit::rectangle(0, 0, cx, 360)},
      {"upper half", plate_kit::rectangle(0, 0, 640, cy)},
      {"lower half", plate_kit::rectangle(0, cy, 640, 360)},
  };
  for (const Case& c : cases) {
    SkyPlate plate = plate_kit::sunny_sky(640, 360, cx, cy, 270);
    const int before = plate_kit::sky_count(plate);
    ASSERT_EQ(apply_plate_masks({plate_kit::mask(c.covered, kMaskModeSubtract)}, plate), 0) << c.name;
    ASSERT_LT(plate_kit::sky_count(plate), before) << c.name;
    const FindSunResult r = run(plate);
    ASSERT_TRUE(r.found) << c.name;
    EXPECT_TRUE(r.clear_sun) << c.name;
    EXPECT_NEAR(r.x, cx, 1.0) << c.name;
    EXPECT_NEAR(r.y, cy, 1.0) << c.name;
  }
}

TEST(FindSun, OneBrightPixelIsFoundAtItsCentre) {
  // Every box holding the pixel has the same mean; those boxes' centres are the only ones above T and
  // their equal weights centre on the pixel.
  for (const auto& at : {std::pair<int, int>{50, 40}, {137, 61}, {10, 10}}) {
    SkyPlate plate = plate_kit::blank(200, 100);
    plate_kit::fill_rect(plate, 0, 0, 200, 100, {0.2, 0.3, 0.6});
    plate_kit::mark_sky(plate, 0, 0, 200, 100, true);
    plate_kit::set_pixel(plate, at.first, at.second, {0.9, 0.9, 0.9});
    const FindSunResult r = run(plate);
    ASSERT_TRUE(r.found);
    EXPECT_NEAR(r.x, at.first + 0.5, 1e-9);
    EXPECT_NEAR(r.y, at.second + 0.5, 1e-9);
  }
}

TEST(FindSun, SkiesWithoutAClearSun) {
  struct Case {
    const char* name;
    Rgb color;
  };
  // A black sky has median 0: "best >= 1.2 x median" would hold for any pixel there; a sun must stand
  // above the median as well.
  const Case cases[] = {{"uniform blue", {0.2, 0.3, 0.6}}, {"uniform white", {1, 1, 1}}, {"black", {0, 0, 0}}};
  for (const Case& c : cases) {
    SkyPlate plate = plate_kit::blank(160, 90);
    plate_kit::fill_rect(plate, 0, 0, 160, 90, c.color);
    plate_kit::mark_sky(plate, 0, 0, 160, 60, true);
    const FindSunResult r = run(plate);
    EXPECT_TRUE(r.found) << c.name;
    EXPECT_FALSE(r.clear_sun) << c.name;
  }
}

TEST(FindSun, ClearSunRatio) {
  // A grey sky with an 8 x 8 grey square: the boxes wholly inside it (centres 82..85, 32..35) have
  // the square's level as their mean, the best; the median is the sky's. Boxes reaching out of the
  // square stay below T, so the weighted centre is the square's.
  struct Case {
    double ratio;
    bool clear;
  };
  const Case cases[] = {{1.5, true}, {1.25, true}, {1.21, true}, {1.19, false}, {1.15, false}, {1.0, false}};
  const double sky = 0.4;
  for (const Case& c : cases) {
    SkyPlate plate = plate_kit::blank(200, 100);
    plate_kit::fill_rect(plate, 0, 0, 200, 100, {sky, sky, sky});
    plate_kit::mark_sky(plate, 0, 0, 200, 100, true);
    plate_kit::fill_rect(plate, 80, 30, 88, 38, {sky * c.ratio, sky * c.ratio, sky * c.ratio});
    const FindSunResult r = run(plate);
    ASSERT_TRUE(r.found) << c.ratio;
    EXPECT_EQ(r.clear_sun, c.clear) << c.ratio;
    if (c.ratio > 1.0) {
      EXPECT_NEAR(r.x, 84.0, 1e-6) << c.ratio;
      EXPECT_NEAR(r.y, 34.0, 1e-6) << c.ratio;
    }
  }
}

TEST(FindSun, NothingToSearch) {
  struct Case {
    const char* name;
    int w, h;
    int sky_x0, sky_y0, sky_x1, sky_y1;
  };
  const Case cases[] = {
      {"3 x 100 plate", 3, 100, 0, 0, 3, 100},
      {"100 x 3 plate", 100, 3, 0, 0, 100, 3},
      {"no sky pixel", 100, 60, 0, 0, 0, 0},
      // The box is 5 x 5 inside the plate: a two-column strip never fills half of one.
      {"sky strip narrower than half a box", 200, 100, 50, 0, 52, 100},
  };
  for (const Case& c : cases) {
    SkyPlate plate = plate_kit::blank(c.w, c.h);
    plate_kit::fill_rect(plate, 0, 0, c.w, c.h, {0.3, 0.4, 0.7});
    plate_kit::mark_sky(plate, c.sky_x0, c.sky_y0, c.sky_x1, c.sky_y1, true);
    const FindSunResult r = run(plate);
    EXPECT_FALSE(r.found) << c.name;
    EXPECT_FALSE(r.clear_sun) << c.name;
  }
  // A 3-column strip fills 15 of 25: a sun in it is found.
  SkyPlate strip = plate_kit::blank(200, 100);
  plate_kit::fill_rect(strip, 0, 0, 200, 100, {0.3, 0.4, 0.7});
  plate_kit::mark_sky(strip, 50, 0, 53, 100, true);
  plate_kit::set_pixel(strip, 51, 40, {1, 1, 1});
  const FindSunResult r = run(strip);
  ASSERT_TRUE(r.found);
  EXPECT_NEAR(r.x, 51.5, 1e-9);
  EXPECT_NEAR(r.y, 40.5, 1e-9);
}

TEST(FindSun, GroundOutsideTheSkyMapIsNotSearched) {
  // A brighter patch on the ground (a lit wall) outside the sky map does not draw the sun.
  SkyPlate plate = plate_kit::sunny_sky(400, 300, 120.5, 60.5, 200);
  plate_kit::fill_rect(plate, 250, 220, 350, 280, {1, 1, 1});
  const FindSunResult r = run(plate);
  ASSERT_TRUE(r.found);
  EXPECT_NEAR(r.x, 120.5, 1.0);
  EXPECT_NEAR(r.y, 60.5, 1.0);
}

}  // namespace
