// The plate of a Sky Match job: the message texts, decoding a rendered float world, flattening mask
// outlines, scan-converting polygons and narrowing the sky map by the masks.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "skymatch/sky_plate.h"
#include "tests/skymatch/plate_kit.h"

namespace {

// Checks, on inputs small enough to work out by hand, how a rendered image becomes the map of sky
// pixels. decode_plate turns premultiplied, sRGB-encoded ARGB floats into linear colour, three
// floats a pixel, and one sky byte a pixel; apply_plate_masks then clears the sky bytes that the
// layer's masks rule out. Flattening and scan conversion, which take an outline to pixels, are
// tested on their own in between. Zero from decoding or masking means success, and the other
// results are message numbers for sky_match_message. The tests share only constants and small
// helpers, so they can run in any order.
const float kNaN = std::numeric_limits<float>::quiet_NaN();
const float kInf = std::numeric_limits<float>::infinity();

// ---- Messages ----------------------------------------------------------------------------------

TEST(SkyMatchMessages, TextsByNumber) {
  // Kept as full copies, so any change of wording has to be made here too. Message n sits at
  // want[n - 1], because numbering starts at 1.
  const char* const want[] = {
      "This layer could not be rendered at the current frame.\n\nMove to a frame where the layer "
      "is on, then try again.",
      "This layer's pixels could not be read at the current frame.\n\nMove to a frame where the "
      "layer is on, then try again.",
      "This layer is transparent or switched off at this frame.\n\nMove to a frame where the "
      "layer is visible, then try again.",
      "Every mask on this layer is set to None, so none of them marks the sky.\n\nSet a mask to "
      "Add (or Subtract), or set Sky Area to Whole Layer.",
      "The masks on this layer could not be read.\n\nRedraw them, or set Sky Area to Whole Layer.",
      "There is too little sky to read.\n\nDraw a larger mask around the sky, or set Sky Area to "
      "Whole Layer.",
      "No clear sky was found inside the mask.\n\nDraw the mask over open sky, away from the "
      "ground and buildings.",
      "No clouds were found inside the mask.\n\nSet Light From to Sky, or draw the mask over some "
      "clouds.",
      "There is no sky to search.\n\nDraw a larger mask around the sky, or set Sky Area to Whole "
      "Layer.",
      "This sky has no clear sun, so Sun Position was left where it was.\n\nDrag the Sun Position "
      "crosshair to where the light comes from (it can sit outside the frame), then click Copy "
      "Sun.",
      "No horizon was found, so Horizon was left where it was.\n\nDrag the Horizon crosshair onto "
      "the horizon (where the sky would meet flat ground), then click Copy Camera.",
      "Some values could not be written.\n\nIf the layer is locked, unlock it; a control driven "
      "by an expression keeps the expression's value.",
  };
  // A message added without a text here stops the build, before the loop below could read past the
  // array.
  static_assert(sizeof want / sizeof want[0] == kSkyMatchMessageCount, "one text per message");
  for (int n = 1; n <= kSkyMatchMessageCount; ++n) {
    EXPECT_STREQ(sky_match_message(n), want[n - 1]) << "message " << n;
  }
  // Numbers on both sides of 1..12 give an empty string, not null: EXPECT_STREQ tells the two
  // apart.
  for (int n : {0, -1, 13, 1000}) EXPECT_STREQ(sky_match_message(n), "") << n;
}

// ---- Decoding ----------------------------------------------------------------------------------

double srgb_to_linear(double c) { return c <= 0.04045 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4); }

struct DecodeCase {
  const char* name;
  float argb[4];
  float want_rgb[3];  // NaN: compute srgb_to_linear of the un-premultiplied channel
  bool want_sky;
};

TEST(DecodePlate, OnePixel) {
  const float w = kNaN;  // "worked out below"
  // Colour is divided by alpha, clamped to 0..1, then decoded: at alpha 0.8, 0.4 becomes 0.5, 0.2
  // becomes 0.25 and 0.8 becomes 1. Sky needs an alpha above 0.5, so exactly 0.5 fails. A pixel
  // with a non-finite component turns black and is not sky, which keeps NaN out of the colour
  // data.
  const DecodeCase cases[] = {
      {"opaque mid grey", {1.0f, 0.5f, 0.25f, 0.04045f}, {w, w, w}, true},
      {"black", {1.0f, 0.0f, 0.0f, 0.0f}, {0.0f, 0.0f, 0.0f}, true},
      {"white", {1.0f, 1.0f, 1.0f, 1.0f}, {1.0f, 1.0f, 1.0f}, true},
      {"premultiplied by 0.8", {0.8f, 0.4f, 0.2f, 0.8f}, {w, w, w}, true},
      {"alpha 0.5 is not sky", {0.5f, 0.25f, 0.1f, 0.4f}, {w, w, w}, false},
      {"alpha just above 0.5 is sky", {0.50001f, 0.25f, 0.1f, 0.4f}, {w, w, w}, true},
      {"alpha 0.0001 gives black", {0.0001f, 0.00005f, 0.00005f, 0.00005f}, {0.0f, 0.0f, 0.0f}, false},
      {"alpha 0 gives black", {0.0f, 0.3f, 0.3f, 0.3f}, {0.0f, 0.0f, 0.0f}, false},
      {"negative alpha gives black", {-1.0f, 0.3f, 0.3f, 0.3f}, {0.0f, 0.0f, 0.0f}, false},
      {"above white clamps", {1.0f, 2.0f, 1.5f, 1.0f}, {1.0f, 1.0f, 1.0f}, true},
      {"below black clamps", {1.0f, -0.5f, -1.0f, 0.0f}, {0.0f, 0.0f, 0.0f}, true},
      {"NaN alpha", {kNaN, 0.5f, 0.5f, 0.5f}, {0.0f, 0.0f, 0.0f}, false},
      {"NaN red", {1.0f, kNaN, 0.5f, 0.5f}, {0.0f, 0.0f, 0.0f}, false},
      {"NaN green", {1.0f, 0.5f, kNaN, 0.5f}, {0.0f, 0.0f, 0.0f}, false},
      {"NaN blue", {1.0f, 0.5f, 0.5f, kNaN}, {0.0f, 0.0f, 0.0f}, false},
      {"infinite blue", {1.0f, 0.5f, 0.5f, kInf}, {0.0f, 0.0f, 0.0f}, false},
      {"infinite alpha", {-kInf, 0.5f, 0.5f, 0.5f}, {0.0f, 0.0f, 0.0f}, false},
  };
  for (const DecodeCase& c : cases) {
    SCOPED_TRACE(c.name);
    // The pixel sits beside an opaque one so that a plate without sky is not the only outcome.
    const float world[8] = {c.argb[0], c.argb[1], c.argb[2], c.argb[3], 1.0f, 0.5f, 0.5f, 0.5f};
    SkyPlate plate;
    // sizeof world is 32, the bytes of one row of two 16-byte pixels. The result is 0 even when
    // the tested pixel is not sky, thanks to its neighbour.
    ASSERT_EQ(decode_plate(world, sizeof world, 2, 1, plate), 0);
    ASSERT_EQ(plate.width, 2);
    ASSERT_EQ(plate.height, 1);
    ASSERT_EQ(plate.color.size(), 6u);
    for (int k = 0; k < 3; ++k) {
      float want = c.want_rgb[k];
      if (std::isnan(want)) {
        // Multiplies by the reciprocal instead of dividing by alpha: the two can differ in the
        // last bit, and the comparison below is exact.
        const float un = std::min(1.0f, std::max(0.0f, (1.0f / c.argb[0]) * c.argb[1 + k]));
        want = static_cast<float>(srgb_to_linear(un));
      }
      EXPECT_EQ(plate.color[static_cast<size_t>(k)], want) << "channel " << k;
    }
    EXPECT_EQ(plate.sky[0], c.want_sky ? 1 : 0);
    EXPECT_EQ(plate.sky[1], 1);
  }
}

TEST(DecodePlate, SrgbCurveEndsAndKnee) {
  // Values of the decoding curve worked out by hand: 0.5 -> 0.2140, the knee 0.04045 on the line.
  const float world[12] = {1.0f, 0.5f, 0.04045f, 1.0f, 1.0f, 0.0f, 0.04f, 0.05f, 1.0f, 1.0f, 1.0f, 1.0f};
  SkyPlate plate;
  ASSERT_EQ(decode_plate(world, sizeof world, 3, 1, plate), 0);
  // color holds R, G, B of pixel after pixel, so [0] to [2] come from 0.5, 0.04045 and 1 of the
  // first, and [4] and [5] from 0.04 and 0.05 of the second, one on each side of the knee.
  EXPECT_NEAR(plate.color[0], 0.21404114, 1e-7);
  EXPECT_NEAR(plate.color[1], 0.04045 / 12.92, 1e-9);
  EXPECT_FLOAT_EQ(plate.color[2], 1.0f);
  EXPECT_NEAR(plate.color[4], 0.04 / 12.92, 1e-9);
  EXPECT_NEAR(plate.color[5], std::pow((0.05 + 0.055) / 1.055, 2.4), 1e-8);
}

TEST(DecodePlate, RowsFollowRowBytesAndPaddingIsNotRead) {
  plate_kit::Rgb sky = {0.2, 0.4, 0.8};
  SkyPlate painted = plate_kit::blank(5, 4);
  plate_kit::fill_rect(painted, 0, 0, 5, 4, sky);
  plate_kit::mark_sky(painted, 0, 0, 5, 2, true);    // top two rows sky
  // A lone red pixel in the last row, where alpha is 0.25, shows up a wrong row step and checks
  // that colour is un-premultiplied outside the sky too.
  plate_kit::fill_rect(painted, 3, 3, 4, 4, {1.0, 0.0, 0.0});
  // Each row 7 pixels long in memory; the two unused pixels hold NaN.
  const std::vector<float> world = plate_kit::to_argb_world(painted, 1.0f, 0.25f, 28);
  SkyPlate plate;
  // The kit takes the row length in floats, decode_plate in bytes: 28 floats are 112 bytes,
  // against 80 for five pixels packed tightly. Reading the padding would bring in NaN, which turns
  // a pixel black.
  ASSERT_EQ(decode_plate(world.data(), 28 * sizeof(float), 5, 4, plate), 0);
  ASSERT_EQ(plate.sky.size(), 20u);
  for (int y = 0; y < 4; ++y) {
    for (int x = 0; x < 5; ++x) {
      const size_t i = static_cast<size_t>(y * 5 + x);
      EXPECT_EQ(plate.sky[i], y < 2 ? 1 : 0) << x << "," << y;
      const plate_kit::Rgb want = plate_kit::pixel(painted, x, y);
      EXPECT_NEAR(plate.color[3 * i + 0], want.r, 2e-6) << x << "," << y;
      EXPECT_NEAR(plate.color[3 * i + 1], want.g, 2e-6) << x << "," << y;
      EXPECT_NEAR(plate.color[3 * i + 2], want.b, 2e-6) << x << "," << y;
    }
  }
}

TEST(DecodePlate, UnusableWorldsAndNoSky) {
  std::vector<float> world(4 * 4 * 3, 0.25f);  // 4 x 3 pixels, alpha 0.25: nothing is sky
  struct Case {
    const char* name;
    const void* base;
    std::ptrdiff_t row_bytes;
    int width, height;
    int want;
  };
  // Row bytes of 63 is one short of 4 pixels x 16. The oversized cases point at the same 48
  // floats, so they must be refused on their dimensions before a pixel is read; the wide one gets
  // enough row bytes for its width to be the only reason.
  const Case cases[] = {
      {"no sky pixel", world.data(), 64, 4, 3, 3},
      {"no base", nullptr, 64, 4, 3, 2},
      {"width 0", world.data(), 64, 0, 3, 2},
      {"height 0", world.data(), 64, 4, 0, 2},
      {"negative width", world.data(), 64, -4, 3, 2},
      {"row bytes below 16 x width", world.data(), 63, 4, 3, 2},
      {"negative row bytes", world.data(), -64, 4, 3, 2},
      {"wider than any layer", world.data(), std::ptrdiff_t{16} * (kMaxPlateSide + 1), kMaxPlateSide + 1, 1, 2},
      {"taller than any layer", world.data(), 64, 4, kMaxPlateSide + 1, 2},
  };
  for (const Case& c : cases) {
    SkyPlate plate;
    plate.color.assign(3, 9.0f);  // a previous job's leftovers must go
    EXPECT_EQ(decode_plate(c.base, c.row_bytes, c.width, c.height, plate), c.want) << c.name;
    // A refused world must also empty the plate, so that a caller cannot go on with the previous
    // job's pixels.
    if (c.want == 2) {
      EXPECT_TRUE(plate.color.empty()) << c.name;
      EXPECT_TRUE(plate.sky.empty()) << c.name;
      EXPECT_EQ(plate.width, 0) << c.name;
    }
  }
}

TEST(DecodePlate, KeepsFactorAndTime) {
  const float world[4] = {1.0f, 0.1f, 0.2f, 0.3f};
  SkyPlate plate;
  // Set before decoding: decode_plate fills in size, colour and sky, and must not reset the rest
  // of the struct.
  plate.factor = 3;
  plate.time_value = 1001;
  plate.time_scale = 24000;
  ASSERT_EQ(decode_plate(world, sizeof world, 1, 1, plate), 0);
  EXPECT_EQ(plate.factor, 3);
  EXPECT_EQ(plate.time_value, 1001);
  EXPECT_EQ(plate.time_scale, 24000u);
}

// ---- Mask outlines -----------------------------------------------------------------------------

MaskVertex vertex(double x, double y, double in_x = 0, double in_y = 0, double out_x = 0,
                  double out_y = 0) {
  // Tangents are offsets from their vertex, not positions, so the default zeros make a corner.
  return {x, y, in_x, in_y, out_x, out_y};
}

TEST(FlattenMaskSegment, StraightSegments) {
  // Tangents of a third of the segment along it: the points are evenly spaced.
  MaskPolygon even;
  flatten_mask_segment(vertex(0, 0, 0, 0, 12, 6), vertex(36, 18, -12, -6), 1, even);
  // Sixteen points at t = 0, 1/16 and so on up to 15/16. The end point is left out, as the next
  // segment of an outline starts there and would repeat it. Here each step is 36 / 16 = 2.25
  // across and 18 / 16 = 1.125 down.
  ASSERT_EQ(even.points.size(), 16u);
  for (int j = 0; j < 16; ++j) {
    EXPECT_NEAR(even.points[static_cast<size_t>(j)].x, 2.25 * j, 1e-12) << j;
    EXPECT_NEAR(even.points[static_cast<size_t>(j)].y, 1.125 * j, 1e-12) << j;
  }
  // No tangents (a corner at each end): the points crowd toward both ends, 3t^2 - 2t^3 of the way.
  MaskPolygon corners;
  flatten_mask_segment(vertex(0, 0), vertex(32, 16), 1, corners);
  ASSERT_EQ(corners.points.size(), 16u);
  for (int j = 0; j < 16; ++j) {
    // With both control points on their ends, the Bezier form reduces to this: at j = 4, s =
    // 0.15625, so x = 5 instead of the even 8.
    const double t = j / 16.0, s = 3 * t * t - 2 * t * t * t;
    EXPECT_NEAR(corners.points[static_cast<size_t>(j)].x, 32 * s, 1e-12) << j;
    EXPECT_NEAR(corners.points[static_cast<size_t>(j)].y, 16 * s, 1e-12) << j;
  }
}

TEST(FlattenMaskSegment, CurveThroughTangentsDividedByFactor) {
  // P0 = (0, 0), P1 = P0 + out = (0, 40), P2 = P3 + in = (40, 40), P3 = (40, 0).
  const MaskVertex a = vertex(0, 0, 0, 0, 0, 40);
  const MaskVertex b = vertex(40, 0, 0, 40, 0, 0);
  for (int factor : {1, 2, 4}) {
    MaskPolygon p;
    p.points.push_back({-1, -1});  // appends, leaves what is there
    flatten_mask_segment(a, b, factor, p);
    // One point was there already, so the curve's point j is at index j + 1: t = 1/2 is j = 8 at
    // [9], and t = 1/4 is j = 4 at [5]. With factor 2 the midpoint (20, 30) becomes (10, 15).
    ASSERT_EQ(p.points.size(), 17u);
    EXPECT_DOUBLE_EQ(p.points[0].x, -1.0);
    EXPECT_DOUBLE_EQ(p.points[1].x, 0.0);
    EXPECT_DOUBLE_EQ(p.points[1].y, 0.0);
    // t = 1/2: (P0 + 3 P1 + 3 P2 + P3) / 8 = (20, 30).
    EXPECT_DOUBLE_EQ(p.points[9].x, 20.0 / factor);
    EXPECT_DOUBLE_EQ(p.points[9].y, 30.0 / factor);
    // t = 1/4: (27 P0 + 27 P1 + 9 P2 + P3) / 64 = (400 / 64, 1440 / 64).
    EXPECT_DOUBLE_EQ(p.points[5].x, 400.0 / 64 / factor);
    EXPECT_DOUBLE_EQ(p.points[5].y, 1440.0 / 64 / factor);
  }
  MaskPolygon below_one;
  // Factor 0 counts as 1, so nothing is divided by zero. This polygon began empty, so the midpoint
  // is at [8].
  flatten_mask_segment(a, b, 0, below_one);
  EXPECT_DOUBLE_EQ(below_one.points[8].x, 20.0);
}

TEST(MaskPolygonUsable, Cases) {
  const double nan = std::nan("");
  const double inf = std::numeric_limits<double>::infinity();
  struct Case {
    const char* name;
    MaskPolygon polygon;
    bool want;
  };
  // Usable means at least three points, all finite. The infinite value sits in the last point, so
  // a check that stopped early would miss it.
  const Case cases[] = {
      {"triangle", plate_kit::polygon({{0, 0}, {4, 0}, {0, 4}}), true},
      {"two points", plate_kit::polygon({{0, 0}, {4, 0}}), false},
      {"empty", MaskPolygon{}, false},
      {"NaN x", plate_kit::polygon({{0, 0}, {nan, 0}, {0, 4}}), false},
      {"NaN y", plate_kit::polygon({{0, 0}, {4, 0}, {0, nan}}), false},
      {"infinite", plate_kit::polygon({{0, 0}, {4, 0}, {-inf, 4}}), false},
  };
  for (const Case& c : cases) EXPECT_EQ(mask_polygon_usable(c.polygon), c.want) << c.name;
}

// ---- Scan conversion ---------------------------------------------------------------------------

std::string drawn(const std::vector<unsigned char>& map, int width) {
  std::string s;
  // Rows are laid end to end, so a line ends after each width bytes. Any non-zero byte draws as
  // '#', so the drawing does not show which value was written.
  for (size_t i = 0; i < map.size(); ++i) {
    s += map[i] ? '#' : '.';
    if ((i + 1) % static_cast<size_t>(width) == 0) s += '\n';
  }
  return s;
}

TEST(FillPolygonMask, Shapes) {
  struct Case {
    const char* name;
    MaskPolygon polygon;
    bool invert;
    const char* want;  // 8 x 5
  };
  // A pixel is inside when its centre is. For the triangle, row 0 has its centres at y = 0.5,
  // where the slanted edge is at x = 8 * (1 - 0.5 / 5) = 7.2, so centres 0.5 to 6.5 make seven
  // pixels; in row 4 the edge is at 0.8 and one is left. The square hole is joined to the outer
  // square by an edge walked out and back, whose two crossings cancel under even-odd. The flat
  // polygon lies on a centre line, yet its level edges count as no crossing.
  const Case cases[] = {
      {"rectangle on pixel edges", plate_kit::rectangle(2, 1, 6, 4), false,
       "........\n"
       "..####..\n"
       "..####..\n"
       "..####..\n"
       "........\n"},
      {"inverted rectangle", plate_kit::rectangle(2, 1, 6, 4), true,
       "########\n"
       "##....##\n"
       "##....##\n"
       "##....##\n"
       "########\n"},
      {"edges through pixel centres: a centre on the top or right edge is inside, on the left or bottom "
       "edge outside",
       plate_kit::rectangle(1.5, 0.5, 4.5, 2.5), false,
       "..###...\n"
       "..###...\n"
       "........\n"
       "........\n"
       "........\n"},
      {"the same rectangle wound the other way", plate_kit::polygon({{1.5, 0.5}, {1.5, 2.5}, {4.5, 2.5}, {4.5, 0.5}}),
       false,
       "..###...\n"
       "..###...\n"
       "........\n"
       "........\n"
       "........\n"},
      {"triangle", plate_kit::polygon({{0, 0}, {8, 0}, {0, 5}}), false,
       "#######.\n"
       "######..\n"
       "####....\n"
       "##......\n"
       "#.......\n"},
      // The diagonals cross on the middle row's centre line: its two crossings at x = 4 both lie
      // below the centres right of them, so the whole row is inside.
      {"bow tie", plate_kit::polygon({{0, 0}, {8, 5}, {8, 0}, {0, 5}}), false,
       "#......#\n"
       "##....##\n"
       "########\n"
       "##....##\n"
       "#......#\n"},
      {"square with a square hole (even-odd)",
       plate_kit::polygon({{0, 0}, {8, 0}, {8, 5}, {0, 5}, {0, 0}, {2, 1}, {2, 4}, {6, 4}, {6, 1}, {2, 1}}),
       false,
       "########\n"
       "##....##\n"
       "##....##\n"
       "##....##\n"
       "########\n"},
      {"larger than the plate", plate_kit::rectangle(-10, -10, 100, 100), false,
       "########\n"
       "########\n"
       "########\n"
       "########\n"
       "########\n"},
      {"outside the plate", plate_kit::rectangle(20, 20, 30, 30), false,
       "........\n"
       "........\n"
       "........\n"
       "........\n"
       "........\n"},
      {"outside the plate, inverted", plate_kit::rectangle(20, 20, 30, 30), true,
       "########\n"
       "########\n"
       "########\n"
       "########\n"
       "########\n"},
      {"flat polygon: nothing inside", plate_kit::polygon({{0, 2.5}, {8, 2.5}, {4, 2.5}}), false,
       "........\n"
       "........\n"
       "........\n"
       "........\n"
       "........\n"},
  };
  for (const Case& c : cases) {
    std::vector<unsigned char> map(40, 0);
    EXPECT_TRUE(fill_polygon_mask(c.polygon, c.invert, 8, 5, map.data())) << c.name;
    EXPECT_EQ(drawn(map, 8), c.want) << c.name;
  }
}

TEST(FillPolygonMask, MasksOfOneKindUniteAndBytesAreOnlySet) {
  std::vector<unsigned char> map(40, 0);
  // Both fills write to one map: columns 0..2 of rows 0..1, then columns 5..7 of rows 3..4, and
  // the second keeps what the first set.
  ASSERT_TRUE(fill_polygon_mask(plate_kit::rectangle(0, 0, 3, 2), false, 8, 5, map.data()));
  ASSERT_TRUE(fill_polygon_mask(plate_kit::rectangle(5, 3, 8, 5), false, 8, 5, map.data()));
  // An inverted mask whose outside misses nothing set before leaves the earlier bytes set too.
  ASSERT_TRUE(fill_polygon_mask(plate_kit::rectangle(0, 0, 8, 5), true, 8, 5, map.data()));
  EXPECT_EQ(drawn(map, 8),
            "###.....\n"
            "###.....\n"
            "........\n"
            ".....###\n"
            ".....###\n");
}

TEST(FillPolygonMask, NonFiniteVertexIsRejectedAndNothingWritten) {
  const double nan = std::nan("");
  const double inf = std::numeric_limits<double>::infinity();
  for (const MaskPolygon& p : {plate_kit::polygon({{0, 0}, {8, nan}, {0, 5}}),
                               plate_kit::polygon({{0, 0}, {inf, 0}, {0, 5}}),
                               plate_kit::polygon({{nan, nan}, {8, 0}, {0, 5}})}) {
    for (bool invert : {false, true}) {
      // Seven is neither 0 nor the 1 that a fill writes, so any write shows, including one made
      // before the bad vertex was reached.
      std::vector<unsigned char> map(40, 7);
      EXPECT_FALSE(fill_polygon_mask(p, invert, 8, 5, map.data()));
      EXPECT_EQ(map, std::vector<unsigned char>(40, 7));
    }
  }
}

TEST(FillPolygonMask, ManyEdgesOnALargeMap) {
  // A 64-corner circle flattened like a mask outline: the area comes out close to pi r^2.
  const int w = 400, h = 300;
  std::vector<unsigned char> map(static_cast<size_t>(w) * h, 0);
  ASSERT_TRUE(fill_polygon_mask(plate_kit::regular_polygon(200.3, 150.7, 100, 64), false, w, h, map.data()));
  int area = 0;
  for (unsigned char b : map) area += b;
  // A regular polygon of n corners has the area n r^2 sin(2 pi / n) / 2, here about 31365 against
  // 31416 for the circle. The 1 percent allowance is some 314 pixels for centres near the edge.
  const double polygon_area = 0.5 * 64 * 100 * 100 * std::sin(2 * std::acos(-1.0) / 64);
  EXPECT_NEAR(area, polygon_area, 0.01 * polygon_area);
  EXPECT_EQ(map[150 * w + 200], 1);
  // The left edge is at about x = 100.3, between the centres of columns 99 (99.5) and 102 (102.5).
  EXPECT_EQ(map[150 * w + 99], 0);
  EXPECT_EQ(map[150 * w + 102], 1);
}

// ---- Masks on the sky map ----------------------------------------------------------------------

TEST(ApplyPlateMasks, CombinationsAndMessages) {
  using plate_kit::mask;
  using plate_kit::rectangle;
  using plate_kit::unreadable_mask;
  const double nan = std::nan("");
  const MaskPolygon left = rectangle(0, 0, 4, 5);      // columns 0..3
  const MaskPolygon middle = rectangle(2, 1, 6, 4);    // columns 2..5, rows 1..3
  const MaskPolygon bad = plate_kit::polygon({{0, 0}, {nan, 1}, {3, 3}});
  const MaskPolygon two_points = plate_kit::polygon({{0, 0}, {8, 5}});
  // Intersect is not applied as an intersection: the case below expects the same result as for
  // Add.
  constexpr int kIntersect = 3;
  struct Case {
    const char* name;
    std::vector<PlateMask> masks;
    int want_message;
    const char* want_sky;  // 8 x 5; the decoded sky is the whole plate but for column 7
  };
  const char* const decoded =
      "#######.\n"
      "#######.\n"
      "#######.\n"
      "#######.\n"
      "#######.\n";
  // Usable Add masks unite into the area kept, Subtract masks are taken out of it, and with
  // Subtract alone the area starts as the whole plate. Columns 0..3 less columns 2..5 in rows 1..3
  // leave columns 0 and 1 there. Masks can only remove sky: column 7 stays empty even under an
  // inverted Add. Without a usable mask the result is 4 if every mask is None, or 5 if at least
  // one could not be read, and the sky is left as decoded.
  const Case cases[] = {
      {"no mask on the layer", {}, 0, decoded},
      {"one Add", {mask(middle, kMaskModeAdd)}, 0,
       "........\n"
       "..####..\n"
       "..####..\n"
       "..####..\n"
       "........\n"},
      {"inverted Add keeps only the outside", {mask(middle, kMaskModeAdd, true)}, 0,
       "#######.\n"
       "##....#.\n"
       "##....#.\n"
       "##....#.\n"
       "#######.\n"},
      {"Subtract alone removes its inside", {mask(middle, kMaskModeSubtract)}, 0,
       "#######.\n"
       "##....#.\n"
       "##....#.\n"
       "##....#.\n"
       "#######.\n"},
      {"Add then Subtract", {mask(left, kMaskModeAdd), mask(middle, kMaskModeSubtract)}, 0,
       "####....\n"
       "##......\n"
       "##......\n"
       "##......\n"
       "####....\n"},
      {"two Adds unite", {mask(left, kMaskModeAdd), mask(middle, kMaskModeAdd)}, 0,
       "####....\n"
       "######..\n"
       "######..\n"
       "######..\n"
       "####....\n"},
      {"Intersect marks like Add", {mask(middle, kIntersect)}, 0,
       "........\n"
       "..####..\n"
       "..####..\n"
       "..####..\n"
       "........\n"},
      {"a None mask beside an Add is left out", {mask(left, kMaskModeNone), mask(middle, kMaskModeAdd)}, 0,
       "........\n"
       "..####..\n"
       "..####..\n"
       "..####..\n"
       "........\n"},
      {"an unreadable mask beside an Add is left out", {unreadable_mask(kMaskModeSubtract), mask(middle, kMaskModeAdd)},
       0,
       "........\n"
       "..####..\n"
       "..####..\n"
       "..####..\n"
       "........\n"},
      {"a mask that leaves no sky raises no message", {mask(rectangle(7, 0, 8, 5), kMaskModeAdd)}, 0,
       "........\n"
       "........\n"
       "........\n"
       "........\n"
       "........\n"},
      {"every mask None", {mask(left, kMaskModeNone), mask(middle, kMaskModeNone)}, 4, decoded},
      {"None and unreadable", {mask(left, kMaskModeNone), unreadable_mask(kMaskModeAdd)}, 5, decoded},
      {"None and fewer than three points", {mask(two_points, kMaskModeAdd), mask(left, kMaskModeNone)}, 5,
       decoded},
      {"a non-finite vertex is unreadable", {mask(bad, kMaskModeAdd)}, 5, decoded},
      {"a non-finite None mask is unreadable, not None", {mask(bad, kMaskModeNone)}, 5, decoded},
  };
  for (const Case& c : cases) {
    SkyPlate plate = plate_kit::blank(8, 5);
    plate_kit::mark_sky(plate, 0, 0, 7, 5, true);
    EXPECT_EQ(apply_plate_masks(c.masks, plate), c.want_message) << c.name;
    // Checked for the cases with a message too: there the map must come back whole, not half
    // narrowed.
    EXPECT_EQ(drawn(plate.sky, 8), c.want_sky) << c.name;
  }
}

TEST(ApplyPlateMasks, NoDecodedPlate) {
  SkyPlate plate;  // nothing decoded: nothing to mask
  // The mask itself is usable; the empty plate alone brings message 5, and no sky map is created.
  EXPECT_EQ(apply_plate_masks({plate_kit::mask(plate_kit::rectangle(0, 0, 4, 4), kMaskModeAdd)}, plate), 5);
  EXPECT_TRUE(plate.sky.empty());
}

}  // namespace
