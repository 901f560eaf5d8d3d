// The edge detector on plates whose edges are known exactly: one straight, anti-aliased edge at a
// chosen angle, bright squares of chosen sizes, and plates too thin to hold a gradient.
#include "skymatch/line_segments.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

namespace {

constexpr double kPi = 3.14159265358979323846;
constexpr float kDark = 0.05f;
constexpr float kBright = 0.6f;

struct GreyPlate {
  int width, height;
  std::vector<float> color;
};

// A grey plate whose pixel value is the fraction of the pixel (8 x 8 samples) where `inside` holds,
// between kDark and kBright. Pixel (i, j) covers [i, i + 1] x [j, j + 1].
template <typename Inside>
GreyPlate coverage_plate(int width, int height, Inside inside) {
  GreyPlate p{width, height, std::vector<float>(3 * static_cast<size_t>(width) * height)};
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      int hits = 0;
      for (int j = 0; j < 8; ++j) {
        for (int i = 0; i < 8; ++i) hits += inside(x + (i + 0.5) / 8.0, y + (j + 0.5) / 8.0) ? 1 : 0;
      }
      const float v = kDark + (kBright - kDark) * static_cast<float>(hits) / 64.0f;
      float* c = &p.color[3 * (static_cast<size_t>(y) * width + x)];
      c[0] = c[1] = c[2] = v;
    }
  }
  return p;
}

std::vector<LineSegment> segments_of(const GreyPlate& p) {
  std::vector<LineSegment> out;
  find_line_segments(p.color.data(), p.width, p.height, out);
  return out;
}

struct Point {
  double x, y;
};

// Where the line through `c` along `d` enters and leaves the box [0, w] x [0, h] (Liang-Barsky),
// ordered along d.
void clip_line(Point c, Point d, double w, double h, Point& first, Point& second) {
  double t0 = -1e300, t1 = 1e300;
  const double o[2] = {c.x, c.y}, v[2] = {d.x, d.y}, hi[2] = {w, h};
  for (int k = 0; k < 2; ++k) {
    if (std::fabs(v[k]) < 1e-12) continue;
    double a = (0.0 - o[k]) / v[k], b = (hi[k] - o[k]) / v[k];
    if (a > b) std::swap(a, b);
    t0 = std::max(t0, a);
    t1 = std::min(t1, b);
  }
  first = {c.x + t0 * d.x, c.y + t0 * d.y};
  second = {c.x + t1 * d.x, c.y + t1 * d.y};
}

struct EdgeCase {
  double degrees;  // direction of the edge line, y downward
  int width, height;
  bool bright_left;  // the bright side is to the left of the direction (y downward: counter-clockwise)
};

class OneEdge : public ::testing::TestWithParam<EdgeCase> {};

// An edge through the plate's centre, crossing it from border to border. A gradient sample stands
// for the 2 x 2 block whose top-left pixel it names, whose centre is one pixel right of and below
// that pixel's corner: the edge's samples lie on the edge line moved by (-1, -1), and the detector
// sees the line between the borders of the sample grid [0, width - 2] x [0, height - 2].
TEST_P(OneEdge, GivesOneSegmentWithItsEndsOnTheEdge) {
  const EdgeCase& e = GetParam();
  const double a = e.degrees * kPi / 180.0;
  const Point dir{std::cos(a), std::sin(a)};
  const Point centre{e.width / 2.0, e.height / 2.0};
  // Left of dir with y downward is (dir.y, -dir.x).
  const double side = e.bright_left ? 1.0 : -1.0;
  const GreyPlate plate = coverage_plate(e.width, e.height, [&](double x, double y) {
    return side * ((x - centre.x) * dir.y - (y - centre.y) * dir.x) > 0.0;
  });

  const std::vector<LineSegment> segs = segments_of(plate);
  ASSERT_EQ(segs.size(), 1u);
  const LineSegment& s = segs[0];

  // The gradient points from dark to bright; the segment runs along it turned a quarter turn,
  // (-gy, gx), which is dir when the bright side is on the left and -dir otherwise.
  const Point run{e.bright_left ? dir.x : -dir.x, e.bright_left ? dir.y : -dir.y};
  Point first, second;
  clip_line({centre.x - 1.0, centre.y - 1.0}, run, e.width - 2.0, e.height - 2.0, first, second);
  EXPECT_NEAR(s.x1, first.x, 1.5);
  EXPECT_NEAR(s.y1, first.y, 1.5);
  EXPECT_NEAR(s.x2, second.x, 1.5);
  EXPECT_NEAR(s.y2, second.y, 1.5);
  EXPECT_NEAR(s.length, std::hypot(s.x2 - s.x1, s.y2 - s.y1), 1e-9);
}

// 45 and 135 degrees run corner to corner of a square plate.
INSTANTIATE_TEST_SUITE_P(
    Angles, OneEdge,
    ::testing::Values(EdgeCase{0.0, 160, 120, true}, EdgeCase{0.0, 160, 120, false},
                      EdgeCase{17.0, 160, 120, true}, EdgeCase{17.0, 160, 120, false},
                      EdgeCase{45.0, 120, 120, true}, EdgeCase{45.0, 120, 120, false},
                      EdgeCase{90.0, 160, 120, true}, EdgeCase{90.0, 160, 120, false},
                      EdgeCase{135.0, 120, 120, true}, EdgeCase{135.0, 120, 120, false}));

TEST(LineSegments, ReversedPolaritySwapsTheEnds) {
  const double a = 17.0 * kPi / 180.0;
  auto plate = [&](bool bright_left) {
    return coverage_plate(160, 120, [&](double x, double y) {
      const double s = (x - 80.0) * std::sin(a) - (y - 60.0) * std::cos(a);
      return bright_left ? s > 0.0 : s < 0.0;
    });
  };
  const std::vector<LineSegment> one = segments_of(plate(true));
  const std::vector<LineSegment> other = segments_of(plate(false));
  ASSERT_EQ(one.size(), 1u);
  ASSERT_EQ(other.size(), 1u);
  // The two plates are each other's negatives: the same edge, run the other way. (Not to the bit:
  // the sRGB encoding weighs the two sides' gradients differently.)
  EXPECT_NEAR(one[0].x1, other[0].x2, 1.0);
  EXPECT_NEAR(one[0].y1, other[0].y2, 1.0);
  EXPECT_NEAR(one[0].x2, other[0].x1, 1.0);
  EXPECT_NEAR(one[0].y2, other[0].y1, 1.0);
  EXPECT_GT(one[0].x2, one[0].x1 + 100.0);  // bright on the left of +x: the segment runs rightwards
}

struct SquareCase {
  int plate_width;
  int side;  // pixels
  size_t segments;
};

class BrightSquare : public ::testing::TestWithParam<SquareCase> {};

// A bright square in a dark plate, its sides on pixel borders, has four edges; each side's samples
// run two short of the side (the corners' gradients turn away from it). An edge becomes a segment
// only when at least max(16, 2 % of the plate's longer side) long.
TEST_P(BrightSquare, KeepsOnlyEdgesOfTheMinimumLength) {
  const SquareCase& c = GetParam();
  const double x0 = c.plate_width / 2 - c.side / 2, y0 = 50 - c.side / 2;
  const GreyPlate plate = coverage_plate(c.plate_width, 100, [&](double x, double y) {
    return x >= x0 && x < x0 + c.side && y >= y0 && y < y0 + c.side;
  });
  const std::vector<LineSegment> segs = segments_of(plate);
  EXPECT_EQ(segs.size(), c.segments);
  for (const LineSegment& s : segs) EXPECT_NEAR(s.length, c.side - 2, 1e-6);
}

INSTANTIATE_TEST_SUITE_P(Sizes, BrightSquare,
                         ::testing::Values(SquareCase{200, 15, 0},  // 13: shorter than 16 pixels
                                           SquareCase{200, 17, 0},  // 15
                                           SquareCase{200, 19, 4},  // 17
                                           SquareCase{2000, 41, 0},  // 39: shorter than 2 % of 2000
                                           SquareCase{2000, 43, 4}));

// A plate one pixel wide or high holds no 2 x 2 block, however strong its content; an edge that is
// too weak gives nothing either. The same step, strong, on a plate with room gives its edges.
TEST(LineSegments, PlatesWithoutAGradientGiveNothing) {
  struct Case {
    int width, height;
    float contrast;
    bool edges;
  };
  const Case cases[] = {{1, 200, 0.6f, false},   {200, 1, 0.6f, false},   {1, 1, 0.6f, false},
                        {100, 80, 0.01f, false}, {100, 80, 0.0f, false},  {100, 80, 0.6f, true}};
  for (const Case& c : cases) {
    std::vector<float> color(3 * static_cast<size_t>(c.width) * c.height);
    for (int y = 0; y < c.height; ++y) {
      for (int x = 0; x < c.width; ++x) {
        // A step in both directions at the middle (where the plate has room for one).
        const bool bright = x >= c.width / 2 && y >= c.height / 2;
        const float v = 0.3f + (bright ? c.contrast : 0.0f);
        float* p = &color[3 * (static_cast<size_t>(y) * c.width + x)];
        p[0] = p[1] = p[2] = v;
      }
    }
    std::vector<LineSegment> out;
    find_line_segments(color.data(), c.width, c.height, out);
    EXPECT_EQ(!out.empty(), c.edges) << c.width << " x " << c.height << ", contrast " << c.contrast;
  }
}

TEST(LineSegments, AppendsToTheList) {
  const GreyPlate plate = coverage_plate(160, 120, [](double, double y) { return y > 60.0; });
  std::vector<LineSegment> out{{1.0, 2.0, 3.0, 4.0, 5.0}};
  find_line_segments(plate.color.data(), plate.width, plate.height, out);
  ASSERT_EQ(out.size(), 2u);
  EXPECT_EQ(out[0].x1, 1.0);
  EXPECT_NEAR(out[1].y1, 59.0, 1.0);
}

}  // namespace
