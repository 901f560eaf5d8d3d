// Find Camera on plates of known cameras (tests/skymatch/camera_plate.h), and its two numeric
// parts on exact input: the vanishing-point fit and the symmetric eigen-solve.
#include "skymatch/find_camera.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <ostream>
#include <utility>
#include <vector>

#include "tests/skymatch/camera_plate.h"

namespace {

constexpr double kPi = 3.14159265358979323846;

// ---- the eigen-solve ----

struct EigenCase {
  const char* name;
  double yaw, pitch, roll;  // the eigenvectors: the columns of this rotation
  double values[3];
};

void rotation(double yaw, double pitch, double roll, double r[3][3]) {
  const double a[3][3] = {{std::cos(yaw), -std::sin(yaw), 0}, {std::sin(yaw), std::cos(yaw), 0}, {0, 0, 1}};
  const double b[3][3] = {{std::cos(pitch), 0, std::sin(pitch)}, {0, 1, 0}, {-std::sin(pitch), 0, std::cos(pitch)}};
  const double c[3][3] = {{1, 0, 0}, {0, std::cos(roll), -std::sin(roll)}, {0, std::sin(roll), std::cos(roll)}};
  double ab[3][3] = {};
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j)
      for (int k = 0; k < 3; ++k) ab[i][j] += a[i][k] * b[k][j];
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) {
      r[i][j] = 0.0;
      for (int k = 0; k < 3; ++k) r[i][j] += ab[i][k] * c[k][j];
    }
}

TEST(JacobiEigen, DiagonalisesKnownSymmetricMatrices) {
  const EigenCase cases[] = {
      {"distinct", 0.3, -0.7, 1.1, {3.0, 1.0, -2.0}},
      {"repeated", 1.2, 0.4, -0.5, {5.0, 5.0, 1.0}},
      {"line sums", 2.0, 0.1, 0.9, {4000.0, 12.5, 1e-6}},  // the spread of a fit's line matrix
  };
  for (const EigenCase& c : cases) {
    SCOPED_TRACE(c.name);
    double r[3][3];
    rotation(c.yaw, c.pitch, c.roll, r);
    double a[3][3] = {}, m[3][3];
    for (int i = 0; i < 3; ++i)
      for (int j = 0; j < 3; ++j) {
        for (int k = 0; k < 3; ++k) a[i][j] += r[i][k] * c.values[k] * r[j][k];
      }
    for (int i = 0; i < 3; ++i)
      for (int j = 0; j < 3; ++j) m[i][j] = a[i][j];
    double v[3][3];
    jacobi_eigen_3x3(m, v);

    const double scale = 4000.0;
    for (int i = 0; i < 3; ++i)
      for (int j = 0; j < 3; ++j)
        if (i != j) {
          EXPECT_NEAR(m[i][j], 0.0, 1e-12 * scale) << i << ", " << j;
        }
    double found[3] = {m[0][0], m[1][1], m[2][2]};
    double want[3] = {c.values[0], c.values[1], c.values[2]};
    std::sort(found, found + 3);
    std::sort(want, want + 3);
    for (int k = 0; k < 3; ++k) EXPECT_NEAR(found[k], want[k], 1e-12 * scale);
    // Each column is a unit eigenvector of the original matrix for its diagonal entry, and the
    // columns are orthogonal.
    for (int k = 0; k < 3; ++k) {
      for (int i = 0; i < 3; ++i) {
        double av = 0.0;
        for (int j = 0; j < 3; ++j) av += a[i][j] * v[j][k];
        EXPECT_NEAR(av, m[k][k] * v[i][k], 1e-11 * scale);
      }
      for (int l = 0; l < 3; ++l) {
        double d = 0.0;
        for (int i = 0; i < 3; ++i) d += v[i][k] * v[i][l];
        EXPECT_NEAR(d, k == l ? 1.0 : 0.0, 1e-12);
      }
    }
  }
}

TEST(JacobiEigen, LeavesADiagonalMatrixAndTheIdentityAlone) {
  double m[3][3] = {{2.0, 0.0, 0.0}, {0.0, -1.0, 0.0}, {0.0, 0.0, 7.0}};
  double v[3][3];
  jacobi_eigen_3x3(m, v);
  const double want_m[3][3] = {{2.0, 0.0, 0.0}, {0.0, -1.0, 0.0}, {0.0, 0.0, 7.0}};
  const double identity[3][3] = {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}};
  EXPECT_EQ(std::memcmp(m, want_m, sizeof m), 0);
  EXPECT_EQ(std::memcmp(v, identity, sizeof v), 0);
}

// ---- the vanishing-point fit ----

// The observation of a segment with midpoint (mx, my) and unit direction (dx, dy), normalised
// coordinates, as find_camera builds it from the segment's ends.
LineObservation observation(double mx, double my, double dx, double dy, double weight) {
  LineObservation o;
  o.a = -dy;
  o.b = dx;
  o.c = -(o.a * mx + o.b * my);
  o.weight = weight;
  o.dx = dx;
  o.dy = dy;
  o.mx = mx;
  o.my = my;
  return o;
}

// A small deterministic generator for the test's scatter.
struct Scatter {
  uint32_t state;
  double next() {  // in [0, 1)
    state = state * 747796405u + 2891336453u;
    return static_cast<double>(state >> 8) / 16777216.0;
  }
};

struct FitCase {
  const char* name;
  double x, y, w;  // the true point
};

// 21 segments that run exactly through the point, and 9 (30 %) that miss it by more than 10
// degrees, interleaved; one more segment through the point is left out of the index list.
TEST(FitVanishingPoint, RecoversAKnownPointAndExactlyItsLines) {
  const FitCase cases[] = {
      {"in the frame", 0.4, -0.25, 1.0},
      {"far outside", -3.5, 0.2, 1.0},
      {"at infinity", 0.8, 0.6, 0.0},
  };
  for (const FitCase& c : cases) {
    SCOPED_TRACE(c.name);
    Scatter rng{12u};
    std::vector<LineObservation> obs;
    std::vector<int> indices, truth;
    double truth_weight = 0.0;
    auto toward = [&](double mx, double my, double& dx, double& dy) {
      dx = c.x - c.w * mx;
      dy = c.y - c.w * my;
      const double l = std::hypot(dx, dy);
      dx /= l;
      dy /= l;
    };
    for (int k = 0; k < 30; ++k) {
      const double mx = 2.0 * rng.next() - 1.0, my = 2.0 * rng.next() - 1.0;
      const double weight = 20.0 + 180.0 * rng.next();
      double dx, dy;
      toward(mx, my, dx, dy);
      if (rng.next() < 0.5) {
        dx = -dx;
        dy = -dy;
      }
      const bool outlier = k % 10 == 3 || k % 10 == 6 || k % 10 == 9;
      if (outlier) {
        // Turned 10 to 80 degrees off the point, either way.
        const double turn = (10.0 + 70.0 * rng.next()) * kPi / 180.0 * (rng.next() < 0.5 ? -1.0 : 1.0);
        const double ex = dx * std::cos(turn) - dy * std::sin(turn), ey = dx * std::sin(turn) + dy * std::cos(turn);
        dx = ex;
        dy = ey;
      }
      indices.push_back(static_cast<int>(obs.size()));
      if (!outlier) {
        truth.push_back(static_cast<int>(obs.size()));
        truth_weight += weight;
      }
      obs.push_back(observation(mx, my, dx, dy, weight));
    }
    double dx, dy;
    toward(0.1, 0.1, dx, dy);
    obs.push_back(observation(0.1, 0.1, dx, dy, 500.0));  // not in the list

    VanishingPoint p;
    std::vector<int> inliers;
    const double score = fit_vanishing_point(obs, indices, kPi / 90.0, p, inliers);
    EXPECT_EQ(inliers, truth);
    EXPECT_DOUBLE_EQ(score, truth_weight);
    const double norm = std::sqrt(p.x * p.x + p.y * p.y + p.w * p.w);
    EXPECT_NEAR(norm, 1.0, 1e-12);
    if (c.w != 0.0) {
      ASSERT_GT(std::fabs(p.w), 0.0);
      EXPECT_NEAR(p.x / p.w, c.x, 1e-9);
      EXPECT_NEAR(p.y / p.w, c.y, 1e-9);
    } else {
      EXPECT_NEAR(p.w, 0.0, 1e-12);
      EXPECT_NEAR(std::fabs(p.x * c.y - p.y * c.x), 0.0, 1e-12);  // along (0.8, 0.6)
    }
  }
}

TEST(FitVanishingPoint, FewerThanTwoLinesGiveNothing) {
  const std::vector<LineObservation> obs{observation(0.0, 0.0, 1.0, 0.0, 10.0),
                                         observation(0.0, 0.5, 1.0, 0.0, 10.0)};
  for (const std::vector<int>& list : {std::vector<int>{}, std::vector<int>{1}}) {
    VanishingPoint p{1.0, 2.0, 3.0};
    std::vector<int> inliers{7};
    EXPECT_EQ(fit_vanishing_point(obs, list, kPi / 90.0, p, inliers), 0.0);
    EXPECT_EQ(p.x, 0.0);
    EXPECT_EQ(p.y, 0.0);
    EXPECT_EQ(p.w, 0.0);
    EXPECT_TRUE(inliers.empty());
  }
}

// Two copies of one line make no point (their cross product is zero), and a line's own midpoint
// never counts as its vanishing point.
TEST(FitVanishingPoint, OneLineTwiceGivesNothing) {
  const std::vector<LineObservation> obs{observation(0.2, 0.1, 0.6, 0.8, 10.0),
                                         observation(0.2, 0.1, 0.6, 0.8, 10.0)};
  VanishingPoint p;
  std::vector<int> inliers;
  EXPECT_EQ(fit_vanishing_point(obs, {0, 1}, kPi / 90.0, p, inliers), 0.0);
  EXPECT_TRUE(inliers.empty());
}

// ---- find_camera on known cameras ----

using camera_plate::Camera;
using camera_plate::Ground;
using camera_plate::Scene;
using camera_plate::SkyMap;

struct Found {
  FindCameraResult result;
  FindCameraDetail detail;
};

Found find(const camera_plate::Plate& plate) {
  Found r;
  r.result = find_camera(plate.color.data(), plate.sky.data(), plate.width, plate.height, &r.detail);
  return r;
}

struct CameraCase {
  double angle, pitch, yaw;
};

std::ostream& operator<<(std::ostream& os, const CameraCase& c) {
  return os << c.angle << " deg, pitch " << c.pitch << ", yaw " << c.yaw;
}

Camera camera_of(const CameraCase& c) {
  Camera cam;
  cam.angle_of_view = c.angle;
  cam.pitch = c.pitch;
  return cam;
}

Scene scene_of(Ground ground, double yaw, std::vector<camera_plate::Box> boxes) {
  Scene scene;
  scene.ground = ground;
  scene.yaw = yaw;
  scene.boxes = std::move(boxes);
  return scene;
}

class TownCamera : public ::testing::TestWithParam<CameraCase> {};

// A town on a painted lot: two families of ground lines and the buildings' edges give two
// horizontal vanishing points, which fix the horizon and the focal length.
TEST_P(TownCamera, RecoversTheHorizonAndTheAngleOfView) {
  const CameraCase& c = GetParam();
  const Camera cam = camera_of(c);
  const Found r = find(camera_plate::render(cam, scene_of(Ground::grid, c.yaw, camera_plate::town())));
  ASSERT_TRUE(r.result.found);
  EXPECT_EQ(r.detail.rule, HorizonRule::two_vanishing_points);
  EXPECT_EQ(r.result.horizon_x, cam.width / 2.0);
  EXPECT_NEAR(r.result.horizon_y, camera_plate::horizon_row(cam), 1.5);
  EXPECT_NEAR(r.result.angle_of_view, c.angle, 2.0);
  EXPECT_FALSE(r.detail.angle_from_vertical);
}

std::vector<CameraCase> town_cameras() {
  std::vector<CameraCase> out;
  for (double angle : {40.0, 60.0, 90.0})
    for (double pitch : {-5.0, 0.0, 8.0})
      for (double yaw : {20.0, 30.0}) out.push_back({angle, pitch, yaw});
  return out;
}

INSTANTIATE_TEST_SUITE_P(Cameras, TownCamera, ::testing::ValuesIn(town_cameras()));

class PostsCamera : public ::testing::TestWithParam<CameraCase> {};

// One family of ground lines gives one horizontal vanishing point: the horizon is the level line
// through it. Tall posts converge on the zenith point of the tilted camera, which lies on the same
// side of the horizon as the frame's centre; the focal length then follows from f^2 = r |d|.
TEST_P(PostsCamera, TakesTheAngleFromTheVerticalVanishingPoint) {
  const CameraCase& c = GetParam();
  const Camera cam = camera_of(c);
  const Found r = find(camera_plate::render(cam, scene_of(Ground::one_family, c.yaw, camera_plate::posts())));
  ASSERT_TRUE(r.result.found);
  EXPECT_EQ(r.detail.rule, HorizonRule::one_vanishing_point);
  EXPECT_NEAR(r.result.horizon_y, camera_plate::horizon_row(cam), 1.5);
  EXPECT_TRUE(r.detail.vertical_fit);
  EXPECT_TRUE(r.detail.angle_from_vertical);
  EXPECT_NEAR(r.result.angle_of_view, c.angle, 2.0);
}

INSTANTIATE_TEST_SUITE_P(Cameras, PostsCamera,
                         ::testing::Values(CameraCase{60.0, 6.0, 30.0}, CameraCase{60.0, 10.0, 30.0},
                                           CameraCase{90.0, 6.0, 30.0}, CameraCase{90.0, 15.0, 30.0}));

// A sea horizon with sky above it wins over the buildings' two vanishing points, whether the whole
// opaque plate counts as sky or a mask ends a few rows above the horizon.
TEST(FindCamera, ASeaHorizonUnderSkyDecides) {
  struct Case {
    CameraCase camera;
    SkyMap sky;
  };
  const Case cases[] = {
      {{40.0, 0.0, 25.0}, SkyMap::whole}, {{60.0, -3.0, 25.0}, SkyMap::whole}, {{90.0, 5.0, 25.0}, SkyMap::whole},
      {{40.0, -3.0, 25.0}, SkyMap::top_rows}, {{90.0, 5.0, 25.0}, SkyMap::top_rows},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.camera << (c.sky == SkyMap::whole ? ", whole plate" : ", mask"));
    const Camera cam = camera_of(c.camera);
    // A harbour on the left leaves the sea horizon open over the right half.
    Scene scene = scene_of(Ground::sea, c.camera.yaw,
                           {{30.0, -0.65, 8.0, 6.0, 9.0}, {45.0, -0.3, 10.0, 8.0, 14.0}, {22.0, -0.9, 0.3, 0.3, 6.0}});
    scene.sky_map = c.sky;
    scene.sky_rows = static_cast<int>(camera_plate::horizon_row(cam)) - 4;
    const Found r = find(camera_plate::render(cam, scene));
    ASSERT_TRUE(r.result.found);
    EXPECT_EQ(r.detail.rule, HorizonRule::level_segment);
    EXPECT_NEAR(r.result.horizon_y, camera_plate::horizon_row(cam), 1.5);
    if (c.sky == SkyMap::whole) {
      EXPECT_EQ(r.detail.horizontal_fits, 2);
    } else {
      // The mask drops the buildings' edges above the horizon: no vertical vanishing point is
      // left, so the horizon comes without an angle.
      EXPECT_FALSE(r.detail.vertical_fit);
      EXPECT_EQ(r.result.angle_of_view, 0.0);
    }
  }
}

// Without any edge, only the sky's lower edge is left: the upper median of the columns' lowest sky
// rows, here row 143 of 360 in every column, and the horizon runs through its middle.
TEST(FindCamera, WithoutEdgesTheSkyEdgeDecides) {
  Camera cam;
  cam.pitch = 50.0;  // nothing but smooth sky in view
  Scene scene;
  scene.boxes.clear();
  scene.sky_map = SkyMap::top_rows;
  scene.sky_rows = 144;  // the top 40 %
  const Found r = find(camera_plate::render(cam, scene));
  EXPECT_EQ(r.detail.segments, 0);
  ASSERT_TRUE(r.result.found);
  EXPECT_EQ(r.detail.rule, HorizonRule::sky_edge);
  EXPECT_EQ(r.result.horizon_x, 320.0);
  EXPECT_EQ(r.result.horizon_y, 143.5);
  EXPECT_EQ(r.result.angle_of_view, 0.0);
}

// With no edge to go on, the sky map must tell sky from ground: not when no pixel is sky, and not
// when nearly all are (an opaque plate read over the whole layer).
TEST(FindCamera, PlatesWithoutStructureFindNothing) {
  for (SkyMap sky : {SkyMap::whole, SkyMap::none}) {
    Camera cam;
    cam.pitch = 50.0;
    Scene scene;
    scene.boxes.clear();
    scene.sky_map = sky;
    const Found r = find(camera_plate::render(cam, scene));
    EXPECT_FALSE(r.result.found);
    EXPECT_EQ(r.detail.rule, HorizonRule::none);
    EXPECT_EQ(r.result.angle_of_view, 0.0);
  }
  // The same sky with 90 % of its rows marked: the sky filter is off.
  Camera cam;
  cam.pitch = 50.0;
  Scene scene;
  scene.boxes.clear();
  scene.sky_map = SkyMap::top_rows;
  scene.sky_rows = 324;
  EXPECT_FALSE(find(camera_plate::render(cam, scene)).result.found);
  scene.sky_rows = 323;
  EXPECT_TRUE(find(camera_plate::render(cam, scene)).result.found);
}

// A lens outside 15..120 degrees still gives the horizon, but the angle is reported unknown.
TEST(FindCamera, AnAngleOutsideTheRangeIsUnknown) {
  for (double angle : {10.0, 130.0}) {
    SCOPED_TRACE(angle);
    const Camera cam = camera_of({angle, 0.0, 25.0});
    const Found r = find(camera_plate::render(cam, scene_of(Ground::grid, 25.0, camera_plate::town())));
    ASSERT_TRUE(r.result.found);
    EXPECT_EQ(r.detail.rule, HorizonRule::two_vanishing_points);
    EXPECT_NEAR(r.result.horizon_y, camera_plate::horizon_row(cam), 3.0);
    EXPECT_EQ(r.result.angle_of_view, 0.0);
    EXPECT_NEAR(r.detail.angle_estimate, angle, angle > 90.0 ? 5.0 : 1.0);
  }
}

TEST(FindCamera, TheSamePlateGivesTheSameBits) {
  Camera cam;
  cam.pitch = 8.0;
  Scene scene;
  scene.boxes = camera_plate::town();
  const camera_plate::Plate plate = camera_plate::render(cam, scene);
  const Found a = find(plate), b = find(plate);
  ASSERT_TRUE(a.result.found);
  EXPECT_EQ(std::memcmp(&a.result.horizon_y, &b.result.horizon_y, sizeof(double)), 0);
  EXPECT_EQ(std::memcmp(&a.result.angle_of_view, &b.result.angle_of_view, sizeof(double)), 0);
  EXPECT_EQ(a.detail.segments, b.detail.segments);
}

// A plate one pixel wide or high holds no 2 x 2 block, so no edge, however strong its content;
// only the sky's lower edge can give the horizon there, and it needs the sky filter (some sky, under
// 90 % of the plate). Each plate is bright where its map says sky and dark elsewhere.
TEST(FindCamera, PlatesOnePixelWideOrHigh) {
  enum class Sky { none, all, first_half };  // first half: the top rows, or the left columns
  struct Case {
    const char* name;
    int width, height;
    Sky sky;
    bool found;
    double horizon_x, horizon_y;
  };
  const Case cases[] = {
      {"column, top half sky", 1, 500, Sky::first_half, true, 0.5, 249.5},
      {"row, left half sky", 500, 1, Sky::first_half, true, 250.0, 0.5},
      {"column, all sky", 1, 500, Sky::all, false, 0, 0},
      {"row, all sky", 500, 1, Sky::all, false, 0, 0},
      {"column, no sky", 1, 500, Sky::none, false, 0, 0},
      {"row, no sky", 500, 1, Sky::none, false, 0, 0},
      {"one pixel of sky", 1, 1, Sky::all, false, 0, 0},
      {"one pixel of ground", 1, 1, Sky::none, false, 0, 0},
      {"empty", 0, 0, Sky::none, false, 0, 0},
      {"negative width", -1, 500, Sky::none, false, 0, 0},
      {"negative height", 500, -1, Sky::none, false, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const size_t count = c.width > 0 && c.height > 0 ? static_cast<size_t>(c.width) * static_cast<size_t>(c.height) : 0;
    std::vector<float> color(3 * std::max<size_t>(count, 1), 0.05f);
    std::vector<unsigned char> sky(std::max<size_t>(count, 1), 0);
    for (size_t i = 0; i < count; ++i) {
      const bool is_sky = c.sky == Sky::all || (c.sky == Sky::first_half && i < count / 2);
      sky[i] = is_sky ? 1 : 0;
      if (is_sky) std::fill(&color[3 * i], &color[3 * i] + 3, 0.9f);
    }
    FindCameraDetail detail;
    detail.segments = 99;
    const FindCameraResult r = find_camera(color.data(), sky.data(), c.width, c.height, &detail);
    EXPECT_EQ(detail.segments, 0);
    EXPECT_EQ(r.angle_of_view, 0.0);
    EXPECT_EQ(r.found, c.found);
    EXPECT_EQ(detail.rule, c.found ? HorizonRule::sky_edge : HorizonRule::none);
    if (c.found && r.found) {
      EXPECT_EQ(r.horizon_x, c.horizon_x);
      EXPECT_EQ(r.horizon_y, c.horizon_y);
    }
  }
}

}  // namespace
