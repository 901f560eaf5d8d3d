// The camera model's pure functions: the frame builder, the dolly, the forward distance and the
// mapping of cloud points back into comp space, checked against cases worked out by hand.
#include "effect/camera_model.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <vector>

namespace {

constexpr double kPi = 3.14159265358979323846;
constexpr double kDeg = kPi / 180.0;

struct Frame {
  double thx, thy;
  Vec3d cam, fwd, right, up;
};

Frame frame_of(const NBParams& p) {
  return {p.tanHalfX,
          p.tanHalfY,
          {p.camX, p.camY, p.camZ},
          {p.fwdX, p.fwdY, p.fwdZ},
          {p.rightX, p.rightY, p.rightZ},
          {p.upX, p.upY, p.upZ}};
}

NBParams built(const CameraFrameInput& in) {
  NBParams p;
  std::memset(&p, 0, sizeof p);
  build_camera_frame(p, in);
  return p;
}

Frame build(const CameraFrameInput& in) { return frame_of(built(in)); }

// The comp camera the input describes.
CompCamera comp_camera_of(const CameraFrameInput& in) {
  CompCamera cam;
  std::memcpy(cam.matrix, in.matrix, sizeof cam.matrix);
  cam.zoom = in.zoom;
  cam.width = in.plane_width;
  cam.height = in.plane_height;
  return cam;
}

void expect_vec_near(const Vec3d& a, const Vec3d& b, double tol, const char* what) {
  EXPECT_NEAR(a.x, b.x, tol) << what;
  EXPECT_NEAR(a.y, b.y, tol) << what;
  EXPECT_NEAR(a.z, b.z, tol) << what;
}

// Identity orientation at the host's default camera place for a W x H comp: centred, zoom pixels
// in front of the image plane.
CameraFrameInput default_comp_camera(int W, int H, double zoom) {
  CameraFrameInput in;
  in.has_comp_camera = true;
  const double m[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, W / 2.0, H / 2.0, -zoom, 1};
  std::memcpy(in.matrix, m, sizeof m);
  in.zoom = zoom;
  in.plane_width = W;
  in.plane_height = H;
  in.world_scale = 4.0;
  in.angle_of_view = 60.0;
  in.altitude = 100.0;
  in.aspect = double(H) / W;
  in.reference_zoom = zoom;
  return in;
}

CameraFrameInput virtual_camera(double tilt, double pan, double altitude) {
  CameraFrameInput in;
  in.world_scale = 4.0;
  in.angle_of_view = 60.0;
  in.tilt = tilt;
  in.pan = pan;
  in.altitude = altitude;
  in.aspect = 0.5625;
  return in;
}

TEST(CameraFrameVirtual, WritesOnlyTheCameraFields) {
  NBParams p;
  std::memset(&p, 0xA5, sizeof p);
  NBParams before = p;
  build_camera_frame(p, virtual_camera(28, 0, 100));
  const size_t first = offsetof(NBParams, tanHalfX);
  const size_t last = offsetof(NBParams, upZ) + sizeof(float);
  const unsigned char* a = reinterpret_cast<const unsigned char*>(&p);
  const unsigned char* b = reinterpret_cast<const unsigned char*>(&before);
  for (size_t i = 0; i < sizeof p; ++i) {
    if (i < first || i >= last) {
      EXPECT_EQ(a[i], b[i]) << "byte " << i;
    }
  }
  EXPECT_NE(std::memcmp(a + first, b + first, last - first), 0);
}

TEST(CameraFrameVirtual, HandWorkedViews) {
  struct Case {
    double tilt, pan, altitude;
    Vec3d cam, fwd, right, up;
  };
  const double h = std::sqrt(0.5);
  const Case cases[] = {
      // Level, looking along +z.
      {0, 0, 100, {0, 100, 0}, {0, 0, 1}, {1, 0, 0}, {0, 1, 0}},
      // Pan 90 turns the view to +x; right then points to -z.
      {0, 90, 100, {0, 100, 0}, {1, 0, 0}, {0, 0, -1}, {0, 1, 0}},
      // Altitude 0 and below: the camera never goes below 1 m.
      {0, 0, 0, {0, 1, 0}, {0, 0, 1}, {1, 0, 0}, {0, 1, 0}},
      {0, 0, -50, {0, 1, 0}, {0, 0, 1}, {1, 0, 0}, {0, 1, 0}},
      // Tilt 90: straight up; up is (-sin p, 0, -cos p).
      {90, 0, 10, {0, 10, 0}, {0, 1, 0}, {1, 0, 0}, {0, 0, -1}},
      {90, 30, 10, {0, 10, 0}, {0, 1, 0}, {std::cos(30 * kDeg), 0, -0.5}, {-0.5, 0, -std::cos(30 * kDeg)}},
      // Tilt 45, Pan 0.
      {45, 0, 100, {0, 100, 0}, {0, h, h}, {1, 0, 0}, {0, h, -h}},
      // Tilt -90: straight down.
      {-90, 0, 100, {0, 100, 0}, {0, -1, 0}, {1, 0, 0}, {0, 0, 1}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "tilt " << c.tilt << " pan " << c.pan);
    const Frame f = build(virtual_camera(c.tilt, c.pan, c.altitude));
    expect_vec_near(f.cam, c.cam, 1e-6, "position");
    expect_vec_near(f.fwd, c.fwd, 1e-7, "forward");
    expect_vec_near(f.right, c.right, 1e-7, "right");
    expect_vec_near(f.up, c.up, 1e-7, "up");
    // tan(30 degrees) for the 60-degree view, times the aspect vertically.
    EXPECT_NEAR(f.thx, 0.5773502691896258, 1e-7);
    EXPECT_NEAR(f.thy, 0.5773502691896258 * 0.5625, 1e-7);
  }
}

TEST(CameraFrameComp, DefaultCameraMatchesTheVirtualView) {
  // An untouched comp camera whose zoom and reference zoom are the 50 mm zoom: the frame is the
  // effect's own view from (0, Altitude, 0), bit for bit, with the field of view of Angle of View.
  for (int W : {1920, 960, 4096}) {
    const int H = W * 9 / 16;
    const double z50 = W * 50.0 / 36.0;
    for (double pan : {0.0, 37.0, -120.0}) {
      CameraFrameInput in = default_comp_camera(W, H, z50);
      in.tilt = 28;
      in.pan = pan;
      const Frame f = build(in);
      CameraFrameInput v = virtual_camera(28, pan, 100);
      const Frame g = build(v);
      EXPECT_FLOAT_EQ(f.cam.x, 0.0f);
      EXPECT_FLOAT_EQ(f.cam.y, 100.0f);
      EXPECT_FLOAT_EQ(f.cam.z, 0.0f);
      EXPECT_EQ(std::memcmp(&f.fwd, &g.fwd, sizeof f.fwd), 0);
      EXPECT_EQ(std::memcmp(&f.right, &g.right, sizeof f.right), 0);
      EXPECT_EQ(std::memcmp(&f.up, &g.up, sizeof f.up), 0);
      EXPECT_FLOAT_EQ(f.thx, 0.5773502691896258);
      EXPECT_FLOAT_EQ(f.thy, 0.5773502691896258 * H / W);
    }
  }
}

TEST(CameraFrameComp, PixelsToMetresFollowTheCompWidth) {
  // The camera is moved 100 px right, 50 px up and 300 px forward from its default place. World
  // Scale counts for a 1920-wide comp: at 960 px wide one pixel covers twice as many metres.
  struct Case {
    int W, H;
    double metres_per_px;
  };
  const Case cases[] = {{1920, 1080, 4.0}, {960, 540, 8.0}, {3840, 2160, 2.0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.W);
    const double z50 = c.W * 50.0 / 36.0;
    CameraFrameInput in = default_comp_camera(c.W, c.H, z50);
    in.matrix[12] += 100;
    in.matrix[13] -= 50;
    in.matrix[14] += 300;
    const Frame f = build(in);
    EXPECT_NEAR(f.cam.x, 100 * c.metres_per_px, 1e-3);
    EXPECT_NEAR(f.cam.y, 100 + 50 * c.metres_per_px, 1e-3);
    EXPECT_NEAR(f.cam.z, 300 * c.metres_per_px, 1e-3);
  }
}

TEST(CameraFrameComp, PanTurnsTheCameraOffset) {
  CameraFrameInput in = default_comp_camera(1920, 1080, 1920 * 50.0 / 36.0);
  in.matrix[12] += 100;  // 400 m to the right
  in.pan = 90;
  const Frame f = build(in);
  // Right of a camera panned to +x is -z.
  EXPECT_NEAR(f.cam.x, 0.0, 1e-3);
  EXPECT_NEAR(f.cam.z, -400.0, 1e-3);
}

TEST(CameraFrameComp, DegenerateRowsLeaveTiltAndPanAlone) {
  // Any rotation row shorter than 1e-9 (or not a number) gives the identity orientation; the
  // position row is still read.
  const double nan = std::numeric_limits<double>::quiet_NaN();
  for (int bad_row = 0; bad_row < 3; ++bad_row) {
    for (double bad : {0.0, 1e-10, nan}) {
      SCOPED_TRACE(testing::Message() << "row " << bad_row << " value " << bad);
      CameraFrameInput in = default_comp_camera(1920, 1080, 1920 * 50.0 / 36.0);
      // A rolled and turned camera, then one row spoilt.
      const double c = std::cos(0.3), s = std::sin(0.3);
      const double m[12] = {c, s, 0, 0, -s, c, 0, 0, 0, 0, 1, 0};
      std::memcpy(in.matrix, m, sizeof m);
      for (int k = 0; k < 3; ++k) in.matrix[4 * bad_row + k] = bad;
      in.tilt = 15;
      in.pan = 40;
      const Frame f = build(in);
      const Frame g = build(virtual_camera(15, 40, 100));
      expect_vec_near(f.fwd, g.fwd, 0, "forward");
      expect_vec_near(f.right, g.right, 0, "right");
      expect_vec_near(f.up, g.up, 0, "up");
      EXPECT_NEAR(f.cam.y, 100.0, 1e-4);
    }
  }
}

TEST(CameraFrameComp, HeadingPitchAndRollOfTheCompCamera) {
  // Camera turned 90 degrees to look along comp +x (world +x).
  {
    CameraFrameInput in = default_comp_camera(1920, 1080, 1920 * 50.0 / 36.0);
    const double m[12] = {0, 0, -1, 0, 0, 1, 0, 0, 1, 0, 0, 0};
    std::memcpy(in.matrix, m, sizeof m);
    const Frame f = build(in);
    expect_vec_near(f.fwd, {1, 0, 0}, 1e-7, "forward");
    expect_vec_near(f.right, {0, 0, -1}, 1e-7, "right");
    expect_vec_near(f.up, {0, 1, 0}, 1e-7, "up");
  }
  // Camera rolled: its right axis in comp is (cos 30, sin 30, 0), that is dipping to the right in
  // a y-down comp; in the world the right vector dips too, and up leans right.
  {
    CameraFrameInput in = default_comp_camera(1920, 1080, 1920 * 50.0 / 36.0);
    const double c = std::cos(30 * kDeg), s = std::sin(30 * kDeg);
    const double m[12] = {c, s, 0, 0, -s, c, 0, 0, 0, 0, 1, 0};
    std::memcpy(in.matrix, m, sizeof m);
    const Frame f = build(in);
    expect_vec_near(f.fwd, {0, 0, 1}, 1e-7, "forward");
    expect_vec_near(f.right, {c, -s, 0}, 1e-7, "right");
    expect_vec_near(f.up, {s, c, 0}, 1e-7, "up");
  }
  // Camera pitched up 20 degrees (its view axis points to comp -y) plus Tilt 10: 30 degrees up.
  {
    CameraFrameInput in = default_comp_camera(1920, 1080, 1920 * 50.0 / 36.0);
    const double c = std::cos(20 * kDeg), s = std::sin(20 * kDeg);
    const double m[12] = {1, 0, 0, 0, 0, c, s, 0, 0, -s, c, 0};
    std::memcpy(in.matrix, m, sizeof m);
    in.tilt = 10;
    const Frame f = build(in);
    expect_vec_near(f.fwd, {0, 0.5, std::cos(30 * kDeg)}, 1e-7, "forward");
    expect_vec_near(f.up, {0, std::cos(30 * kDeg), -0.5}, 1e-7, "up");
  }
}

// A rotation of comp space (rows: the camera's right, down and viewing axes; right x down = view).
void random_rotation(std::mt19937& rng, double out[9]) {
  std::uniform_real_distribution<double> u(-1.0, 1.0);
  const double a = u(rng) * 1.2, b = u(rng) * kPi, c = u(rng) * kPi;  // pitch kept off the poles
  const double ca = std::cos(a), sa = std::sin(a), cb = std::cos(b), sb = std::sin(b);
  const double cc = std::cos(c), sc = std::sin(c);
  const double rx[9] = {1, 0, 0, 0, ca, -sa, 0, sa, ca};
  const double ry[9] = {cb, 0, sb, 0, 1, 0, -sb, 0, cb};
  const double rz[9] = {cc, -sc, 0, sc, cc, 0, 0, 0, 1};
  double t[9];
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) {
      t[3 * i + j] = 0;
      for (int k = 0; k < 3; ++k) t[3 * i + j] += ry[3 * i + k] * rx[3 * k + j];
    }
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) {
      out[3 * i + j] = 0;
      for (int k = 0; k < 3; ++k) out[3 * i + j] += t[3 * i + k] * rz[3 * k + j];
    }
}

TEST(CameraFrameComp, FollowsAnyCompCameraAndMapsBackExactly) {
  // With Tilt and Pan 0, a 50 mm lens and the reference zoom at the 50 mm zoom, the virtual camera
  // is the comp camera expressed in metres: it looks along the camera's view axis, its right vector
  // is the camera's right axis, and cloud_point_to_comp_space gives back where a world point lies in
  // the comp, (W/2 + x/s, H/2 - (y - Altitude)/s, z/s - zoom), whatever the camera does.
  std::mt19937 rng(7);
  std::uniform_real_distribution<double> u(-1.0, 1.0);
  for (int trial = 0; trial < 200; ++trial) {
    const int W = trial % 2 ? 1920 : 1280;
    const int H = W * 9 / 16;
    const double z50 = W * 50.0 / 36.0;
    const double s = 4.0 * 1920.0 / W;
    double r[9];
    random_rotation(rng, r);
    CameraFrameInput in = default_comp_camera(W, H, z50);
    for (int row = 0; row < 3; ++row)
      for (int k = 0; k < 3; ++k) in.matrix[4 * row + k] = r[3 * row + k];
    in.matrix[12] = W / 2.0 + 300 * u(rng);
    in.matrix[13] = H / 2.0 + 300 * u(rng);
    in.matrix[14] = -z50 + 300 * u(rng);
    in.lens_camera = true;
    const NBParams p = built(in);
    const Frame f = frame_of(p);
    expect_vec_near(f.fwd, {r[6], -r[7], r[8]}, 1e-6, "forward");
    expect_vec_near(f.right, {r[0], -r[1], r[2]}, 1e-6, "right");
    expect_vec_near(f.up, {-r[3], r[4], -r[5]}, 1e-6, "up");
    EXPECT_NEAR(f.thx, 0.36, 1e-7);

    // A point some way in front of the camera.
    const Vec3d fwd = f.fwd, right = f.right, up = f.up;
    const double along = 2000 + 3000 * (u(rng) + 1), across = 800 * u(rng), vert = 400 * u(rng);
    const Vec3d pt{f.cam.x + fwd.x * along + right.x * across + up.x * vert,
                   f.cam.y + fwd.y * along + right.y * across + up.y * vert,
                   f.cam.z + fwd.z * along + right.z * across + up.z * vert};
    const CompCamera cc = comp_camera_of(in);
    Vec3d out;
    ASSERT_TRUE(cloud_point_to_comp_space(p, cc, pt, 4.0, out));
    expect_vec_near(out, {W / 2.0 + pt.x / s, H / 2.0 - (pt.y - 100) / s, pt.z / s - z50}, 0.05,
                    "comp point");
  }
}

TEST(CameraFrameComp, ReferenceZoomAtTheFiftyMillimetreZoom) {
  // The comp camera is zoomed to twice the 50 mm zoom; its reference zoom equals the 50 mm zoom
  // within the tolerance. No dolly; the field of view is Angle of View (or the 50 mm lens) scaled by
  // z50 / zoom; the position refers to the reference zoom.
  const int W = 1920, H = 1080;
  const double z50 = W * 50.0 / 36.0;
  for (double ref : {z50, z50 * (1 + 0.9e-6), z50 * (1 - 0.9e-6)}) {
    for (bool lens : {false, true}) {
      SCOPED_TRACE(testing::Message() << "ref " << ref << " lens " << lens);
      CameraFrameInput in = default_comp_camera(W, H, 2 * z50);
      in.matrix[14] = -z50;
      in.reference_zoom = ref;
      in.depth = 5000;
      in.dolly_limit = 100;
      in.lens_camera = lens;
      const Frame f = build(in);
      const double g = lens ? 0.36 : std::tan(30 * kDeg);
      EXPECT_NEAR(f.thx, g / 2, 1e-7);
      EXPECT_NEAR(f.thy, g / 2 * 1080 / 1920, 1e-7);
      EXPECT_NEAR(f.cam.x, 0, 1e-6);
      EXPECT_NEAR(f.cam.y, 100, 1e-5);
      EXPECT_NEAR(f.cam.z, (ref - z50) * 4.0, 1e-2);
    }
  }
}

TEST(CameraFrameComp, DollyAlongTheCurrentView) {
  // Reference zoom away from the 50 mm zoom and a known depth: the camera moves along the effect's
  // own view by A = depth - max(min(limit, depth), ref x depth / z50).
  const int W = 1920, H = 1080;
  const double z50 = W * 50.0 / 36.0;
  struct Case {
    double ref_over_z50, depth, limit, A;
  };
  const Case cases[] = {
      {2.0, 5000, 1000, -5000},  // long lens: the camera backs away
      {0.5, 5000, 1000, 2500},   // wide lens: it moves in, to half the depth
      {0.5, 5000, 3000, 2000},   // ... but never closer than the limit
      {0.5, 5000, 9000, 0},      // a limit beyond the depth leaves it in place
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.ref_over_z50);
    const double ref = c.ref_over_z50 * z50;
    CameraFrameInput in = default_comp_camera(W, H, ref);
    in.reference_zoom = ref;
    in.depth = c.depth;
    in.dolly_limit = c.limit;
    in.tilt = 30;
    in.pan = 90;
    const Frame f = build(in);
    // Dolly along (cos 30 sin 90, sin 30, cos 30 cos 90).
    EXPECT_NEAR(f.cam.x, c.A * std::cos(30 * kDeg), 1e-3);
    EXPECT_NEAR(f.cam.y, 100 + c.A * 0.5, 1e-3);
    EXPECT_NEAR(f.cam.z, 0, 1e-3);
    // Field of view from the 50 mm zoom against the camera's zoom.
    EXPECT_NEAR(f.thx, std::tan(30 * kDeg) / c.ref_over_z50, 1e-6);
  }
}

TEST(CameraFrameComp, DollyOffsetOverridesAndZeroOffsetDisables) {
  const int W = 1920, H = 1080;
  const double z50 = W * 50.0 / 36.0;
  CameraFrameInput in = default_comp_camera(W, H, 0.5 * z50);
  in.reference_zoom = 0.5 * z50;
  in.depth = 5000;
  in.dolly_limit = 1000;  // A = 2500 along the view
  in.has_dolly_offset = true;
  in.dolly_offset = {0, 0, 0};
  Frame f = build(in);
  expect_vec_near(f.cam, {0, 100, 0}, 1e-6, "zero offset: no dolly");

  in.dolly_offset = {10, -20, 30};
  f = build(in);
  expect_vec_near(f.cam, {10, 80, 30}, 1e-5, "given offset");

  // A NaN component does not read as zero: the offset is applied.
  in.dolly_offset = {std::numeric_limits<double>::quiet_NaN(), 5, 0};
  f = build(in);
  EXPECT_NEAR(f.cam.y, 105, 1e-5);
}

TEST(CameraFrameComp, NoDepthMeansTheReferenceZoomSetsTheView) {
  // Reference zoom away from z50 but no usable depth: no dolly and the field of view comes from
  // the reference zoom itself.
  const int W = 1920, H = 1080;
  const double z50 = W * 50.0 / 36.0;
  CameraFrameInput in = default_comp_camera(W, H, z50);
  in.reference_zoom = 2 * z50;
  in.depth = 0.001;
  in.dolly_limit = 1000;
  const Frame f = build(in);
  EXPECT_NEAR(f.thx, std::tan(30 * kDeg) * 2, 1e-6);
  // Position refers to the reference zoom: (2 z50 - z50) px in front, times 4 m.
  EXPECT_NEAR(f.cam.z, z50 * 4, 1e-2);
}

TEST(CameraFrameComp, LayerAspectWins) {
  const int W = 1920, H = 1080;
  const double z50 = W * 50.0 / 36.0;
  CameraFrameInput in = default_comp_camera(W, H, z50);
  const double thy = std::tan(30 * kDeg) * 1080 / 1920;
  struct Case {
    int lw, lh;
    double thx;
  };
  const Case cases[] = {
      {1000, 1000, thy},                    // square layer
      {2000, 500, thy * 4},                 // wide layer
      {960, 540, std::tan(30 * kDeg)},      // same aspect as the comp: unchanged
      {0, 0, std::tan(30 * kDeg)},          // Layer Fit off
      {1000, 0, std::tan(30 * kDeg)},       // half a size: ignored
  };
  for (const Case& c : cases) {
    in.layer_width = c.lw;
    in.layer_height = c.lh;
    const Frame f = build(in);
    EXPECT_NEAR(f.thx, c.thx, 1e-7) << c.lw << " x " << c.lh;
    EXPECT_NEAR(f.thy, thy, 1e-7);
  }
}

TEST(CameraFrameComp, HeightIsBoundedBelow) {
  CameraFrameInput in = default_comp_camera(1920, 1080, 1920 * 50.0 / 36.0);
  in.matrix[13] = 1e9;  // far below the comp
  const Frame f = build(in);
  EXPECT_EQ(f.cam.y, -1e6);
}

TEST(CameraFrameComp, UnusableHostCameraGivesTheVirtualCamera) {
  // A zero zoom or plane size cannot define a view (the builder divides by both): the frame is the
  // effect's own camera, never NaN.
  struct Case {
    double zoom;
    int W, H;
  };
  const Case cases[] = {{0.0, 1920, 1080}, {0.001, 1920, 1080}, {-5, 1920, 1080},
                        {std::numeric_limits<double>::quiet_NaN(), 1920, 1080},
                        {2666, 0, 1080}, {2666, 1920, 0}, {2666, -1920, 1080}};
  const Frame g = build(virtual_camera(28, 10, 100));
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.zoom << " " << c.W << "x" << c.H);
    CameraFrameInput in = default_comp_camera(1920, 1080, 2666);
    in.zoom = c.zoom;
    in.plane_width = c.W;
    in.plane_height = c.H;
    in.tilt = 28;
    in.pan = 10;
    in.aspect = 0.5625;
    const Frame f = build(in);
    EXPECT_EQ(std::memcmp(&f, &g, sizeof f), 0);
  }
}

TEST(DollyOffset, ZeroCasesAndDirection) {
  const double z50 = 1920 * 50.0 / 36.0;
  struct Case {
    double ref;
    int W;
    double depth, limit;
    bool moves;
  };
  const Case zero[] = {
      {-1, 1920, 5000, 1000, false},          // no reference zoom
      {0.001, 1920, 5000, 1000, false},       // at the smallest usable zoom: still none
      {z50 / 2, 0, 5000, 1000, false},        // no plane width
      {z50 * (1 + 1e-7), 1920, 5000, 1000, false},  // reference at the 50 mm zoom
      {z50 / 2, 1920, 0.001, 1000, false},    // no depth
      {z50 / 2, 1920, 5000, 9000, false},     // c is exactly 0
      {z50 / 2, 1920, 5000, 1000, true},
  };
  for (const Case& c : zero) {
    const Vec3d o = dolly_offset(c.ref, c.W, c.depth, c.limit, 30, 90);
    if (!c.moves) {
      EXPECT_EQ(o.x, 0.0);
      EXPECT_EQ(o.y, 0.0);
      EXPECT_EQ(o.z, 0.0);
    } else {
      // c = 5000 - max(1000, 2500) = 2500 along (cos 30, sin 30, 0).
      EXPECT_NEAR(o.x, 2500 * std::cos(30 * kDeg), 1e-9);
      EXPECT_NEAR(o.y, 1250, 1e-9);
      EXPECT_NEAR(o.z, 0, 1e-9);
    }
  }
}

TEST(DollyOffset, SameAsTheBuildersOwnDolly) {
  // Passing dolly_offset's result gives the camera the builder computes itself from depth and
  // limit when tilt and pan are the effect's current ones.
  const double z50 = 1920 * 50.0 / 36.0;
  for (double ref : {0.3 * z50, 0.8 * z50, 1.7 * z50}) {
    CameraFrameInput in = default_comp_camera(1920, 1080, ref);
    in.reference_zoom = ref;
    in.depth = 4200;
    in.dolly_limit = 900;
    in.tilt = 12;
    in.pan = -33;
    const Frame own = build(in);
    in.has_dolly_offset = true;
    in.dolly_offset = dolly_offset(ref, 1920, 4200, 900, 12, -33);
    const Frame given = build(in);
    expect_vec_near(given.cam, own.cam, 1e-3, "camera");
  }
}

TEST(ForwardDistance, HandWorked) {
  // The default cloud seen from the default view: 2500 sin 28 + 4700 cos 28.
  EXPECT_NEAR(forward_distance(0, 2600, 4700, 100, 28, 0), 5323.532594, 1e-5);
  // The same cloud turned with the view.
  EXPECT_NEAR(forward_distance(4700, 2600, 0, 100, 28, 90), 5323.532594, 1e-5);
  // Behind the camera: negative.
  EXPECT_NEAR(forward_distance(0, 100, -300, 100, 0, 0), -300, 1e-12);
  // Looking straight up, only height counts.
  EXPECT_NEAR(forward_distance(1000, 600, -2000, 100, 90, 45), 500, 1e-9);
}

TEST(CloudPointToCompSpace, HandWorkedDefaultCamera) {
  // Untouched camera, 50 mm lens; World Scale 4 (8 m/px in a 960 comp).
  struct Case {
    int W, H;
    double s;
  };
  const Case cases[] = {{1920, 1080, 4.0}, {960, 540, 8.0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.W);
    const double z50 = c.W * 50.0 / 36.0;
    CameraFrameInput in = default_comp_camera(c.W, c.H, z50);
    in.lens_camera = true;
    const NBParams p = built(in);
    const CompCamera cam = comp_camera_of(in);
    Vec3d out;
    ASSERT_TRUE(cloud_point_to_comp_space(p, cam, {300, 600, 5000}, 4.0, out));
    EXPECT_NEAR(out.x, c.W / 2.0 + 300 / c.s, 1e-3);
    EXPECT_NEAR(out.y, c.H / 2.0 - 500 / c.s, 1e-3);
    EXPECT_NEAR(out.z, 5000 / c.s - z50, 1e-3);
  }
}

TEST(CloudPointToCompSpace, Refusals) {
  const double z50 = 1920 * 50.0 / 36.0;
  CameraFrameInput in = default_comp_camera(1920, 1080, z50);
  const NBParams p = built(in);
  const CompCamera cam = comp_camera_of(in);
  Vec3d out{7, 7, 7};

  // Depth along the view: 0.5 m and exactly 1 m are too close; behind is refused; 1.5 m maps.
  EXPECT_FALSE(cloud_point_to_comp_space(p, cam, {0, 100, 0.5}, 4, out));
  EXPECT_FALSE(cloud_point_to_comp_space(p, cam, {0, 100, 1.0}, 4, out));
  EXPECT_FALSE(cloud_point_to_comp_space(p, cam, {0, 100, -10}, 4, out));
  EXPECT_TRUE(cloud_point_to_comp_space(p, cam, {0, 100, 1.5}, 4, out));

  CompCamera bad = cam;
  bad.zoom = 0;
  EXPECT_FALSE(cloud_point_to_comp_space(p, bad, {0, 100, 50}, 4, out));
  bad = cam;
  bad.width = 0;
  EXPECT_FALSE(cloud_point_to_comp_space(p, bad, {0, 100, 50}, 4, out));
  bad = cam;
  bad.height = 0;
  EXPECT_FALSE(cloud_point_to_comp_space(p, bad, {0, 100, 50}, 4, out));
  for (int row = 0; row < 3; ++row) {
    bad = cam;
    for (int k = 0; k < 3; ++k) bad.matrix[4 * row + k] = 0;
    EXPECT_FALSE(cloud_point_to_comp_space(p, bad, {0, 100, 50}, 4, out)) << row;
  }
  NBParams flat = p;
  flat.tanHalfX = 0;
  EXPECT_FALSE(cloud_point_to_comp_space(flat, cam, {0, 100, 50}, 4, out));
  flat = p;
  flat.tanHalfY = 1e-10f;
  EXPECT_FALSE(cloud_point_to_comp_space(flat, cam, {0, 100, 50}, 4, out));
}

TEST(CloudPointToCompSpace, WidthNearTheReferenceWidth) {
  // Only a width that truncates to 1920 takes World Scale as is; 1919.9 scales by 1920 / 1919.9.
  const double z50 = 1920 * 50.0 / 36.0;
  CameraFrameInput in = default_comp_camera(1920, 1080, z50);
  in.lens_camera = true;
  const NBParams p = built(in);
  CompCamera cam = comp_camera_of(in);
  Vec3d a, b;
  cam.width = 1920.5;
  ASSERT_TRUE(cloud_point_to_comp_space(p, cam, {0, 100, 4000}, 4, a));
  cam.width = 1919.9;
  ASSERT_TRUE(cloud_point_to_comp_space(p, cam, {0, 100, 4000}, 4, b));
  // k = a / s: 4000 / 4 = 1000 against 4000 / (4 x 1920 / 1919.9).
  EXPECT_NEAR(a.z - cam.matrix[14], 1000, 1e-3);
  EXPECT_NEAR(b.z - cam.matrix[14], 1000 * 1919.9 / 1920, 1e-3);
}

TEST(OwnCameraName, Table) {
  struct Case {
    std::u16string name;
    bool own;
  };
  const Case cases[] = {
      {u"Nimbrelle Camera", true},
      {u"Nimbrelle Camera 2", true},
      {u"Nimbrelle Camera 12", true},
      {u"Nimbrelle Camera 0007", true},
      {u"Nimbrelle Camera 1a", false},   // a digit then a letter
      {u"Nimbrelle Camera ", false},     // a space alone
      {u"Nimbrelle Camera12", false},    // digits without the space
      {u"Nimbrelle Camera  2", false},   // two spaces
      {u"Nimbrelle Camera 2 ", false},   // trailing space
      {u"Nimbrelle Camera -2", false},
      {u"Nimbrelle Camera \u0662", false},  // a digit of another script
      {u"nimbrelle camera", false},      // case matters
      {u"Nimbrelle Camer", false},
      {u"Nimbrelle Cameras", false},
      {u" Nimbrelle Camera", false},
      {u"Camera 1", false},
      {u"", false},
  };
  for (const Case& c : cases) {
    std::vector<uint16_t> units(c.name.begin(), c.name.end());
    EXPECT_EQ(is_own_camera_name_text(units.data(), units.size()), c.own)
        << std::string(c.name.begin(), c.name.end());
  }
  // The name stops at the given length: an embedded terminator is not the end.
  const uint16_t with_nul[] = {'N', 'i', 'm', 'b', 'r', 'e', 'l', 'l', 'e', ' ', 'C',
                               'a', 'm', 'e', 'r', 'a', ' ', '1', 0, '2'};
  EXPECT_FALSE(is_own_camera_name_text(with_nul, 20));
  EXPECT_TRUE(is_own_camera_name_text(with_nul, 18));
}

TEST(ReferencePlaneBuiltin, CumulusView) {
  const ReferencePlane p = builtin_reference_plane();
  EXPECT_NEAR(p.depth, 5323.532594, 1e-5);
  EXPECT_EQ(p.size, 1364.0);
  EXPECT_EQ(1.5 * p.size, 2046.0);  // the dolly limit it gives
  EXPECT_EQ(p.tilt, 28.0);
  EXPECT_EQ(p.pan, 0.0);
}

}  // namespace
