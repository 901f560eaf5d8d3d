// Layer world transforms over the project model, against matrices worked by hand from the host's
// conventions in transforms.h (row vectors, x right, y down, z into the screen,
// T(-anchor) S Rz Ry Rx Oz Oy Ox T(position), parents after children).
#include "testhost/layer_world.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "testhost/project.h"

namespace {

using nbth::CameraPose;
using nbth::Layer;
using nbth::Project;
using nbth::StreamAddress;
using nbth::Value;

constexpr double kTol = 1e-9;
const double kHalfRoot2 = std::sqrt(2.0) / 2.0;

struct Rows {
  double x[3], y[3], z[3], t[3];
};

void expect_matrix(const A_Matrix4& m, const Rows& want, const std::string& what) {
  const double* rows[4] = {want.x, want.y, want.z, want.t};
  for (int r = 0; r < 4; ++r) {
    for (int c = 0; c < 3; ++c) {
      EXPECT_NEAR(m.mat[r][c], rows[r][c], kTol) << what << ": row " << r << " column " << c;
    }
    EXPECT_EQ(m.mat[r][3], r == 3 ? 1.0 : 0.0) << what << ": row " << r << " column 3";
  }
}

// Where a point of a layer lands in comp space.
void expect_lands(const A_Matrix4& world, const double p[3], double x, double y, double z,
                  const std::string& what) {
  double out[3];
  nbth::transform_point(world, p, out);
  EXPECT_NEAR(out[0], x, kTol) << what;
  EXPECT_NEAR(out[1], y, kTol) << what;
  EXPECT_NEAR(out[2], z, kTol) << what;
}

StreamAddress transform(const Layer& l, nbth::TransformProp p) {
  StreamAddress a;
  a.layer = l.id;
  a.group = StreamAddress::Group::Transform;
  a.index = p;
  return a;
}

StreamAddress zoom(const Layer& l) {
  StreamAddress a;
  a.layer = l.id;
  a.group = StreamAddress::Group::CameraOptions;
  a.index = 0;
  return a;
}

class LayerWorld : public ::testing::Test {
 protected:
  void SetUp() override { comp_ = &project_.add_comp(1000, 800, "Main"); }

  // A 2-D solid 200 x 100, anchor at its centre, at (500, 400), scaled 200 % x 50 % and turned 90
  // degrees clockwise.
  Layer& add_plate() {
    Layer& plate = project_.add_solid(*comp_, "Plate");
    plate.width = 200;
    plate.height = 100;
    set(plate, nbth::kAnchorPoint, Value::of(100, 50, 0));
    set(plate, nbth::kPosition, Value::of(500, 400, 0));
    set(plate, nbth::kScale, Value::of(200, 50, 100));
    set(plate, nbth::kRotateZ, Value::of(90));
    return plate;
  }

  void set(Layer& l, nbth::TransformProp p, const Value& v) {
    ASSERT_TRUE(project_.set_static_value(transform(l, p), v, "test"));
  }
  void key(const StreamAddress& a, double layer_seconds, const Value& v) {
    ASSERT_TRUE(project_.set_value_at(a, layer_seconds, v, "test"));
  }

  Project project_;
  nbth::Comp* comp_ = nullptr;
};

// A 3-D null (anchor (50, 50, 0)) parented to the plate, its position keyed in its own layer time;
// it starts 1 s into the comp, so its keys at layer 0 s and 2 s sit at comp 1 s and 3 s.
// The null's anchor point at position (px, 20) in plate space: minus the plate's anchor
// (px - 100, -30), scaled (2 (px - 100), -15), turned 90 degrees (15, 2 (px - 100)), plus the
// plate's position: (515, 200 + 2 px).
TEST_F(LayerWorld, NullParentedToRotatedScaledSolidFollowsItsKeys) {
  Layer& plate = add_plate();
  Layer& null = project_.add_null(*comp_, "Cloud Null");
  null.parent = plate.id;
  null.start = 1.0;
  key(transform(null, nbth::kPosition), 0.0, Value::of(10, 20, 0));
  key(transform(null, nbth::kPosition), 2.0, Value::of(30, 20, 0));
  const double anchor[3] = {50, 50, 0};
  const struct {
    double comp_seconds;
    double x, y;
  } cases[] = {
      {0.0, 515, 220},  // before the first key: held
      {1.0, 515, 220},  // first key, px 10
      {2.0, 515, 240},  // half way, px 20
      {3.0, 515, 260},  // last key, px 30
      {5.0, 515, 260},  // after: held
  };
  for (const auto& c : cases) {
    const std::string what = "comp time " + std::to_string(c.comp_seconds);
    expect_lands(nbth::layer_to_world(project_, null, c.comp_seconds), anchor, c.x, c.y, 0, what);
  }
  // The whole matrix at comp 2 s: the null's x axis scaled by 2 and turned onto +y, its y axis
  // halved and turned onto -x; its origin (-30, -30) in plate space lands at (540, 140).
  expect_matrix(nbth::layer_to_world(project_, null, 2.0),
                Rows{{0, 2, 0}, {-0.5, 0, 0}, {0, 0, 1}, {540, 140, 0}}, "null at 2 s");
  // The child follows when the parent moves: the plate 100 px further right, and keyed.
  set(plate, nbth::kPosition, Value::of(600, 400, 0));
  expect_lands(nbth::layer_to_world(project_, null, 2.0), anchor, 615, 240, 0, "plate moved");
  key(transform(plate, nbth::kRotateZ), 0.0, Value::of(90));
  key(transform(plate, nbth::kRotateZ), 4.0, Value::of(270));
  // At 2 s the plate turns 180 degrees: (2 (px - 100), -15) becomes (160, 15) at px 20.
  expect_lands(nbth::layer_to_world(project_, null, 2.0), anchor, 760, 415, 0, "plate turning");
  // The transform the null itself reads, in its own units.
  const nbth::LayerTransform t = nbth::transform_at(project_, null, 2.0);
  EXPECT_TRUE(t.three_d);
  EXPECT_FALSE(t.camera);
  EXPECT_EQ(t.position[0], 20);
  EXPECT_EQ(t.anchor[0], 50);
  EXPECT_EQ(t.scale[2], 100);
}

// A parent that is not in the child's comp is no parent.
TEST_F(LayerWorld, ParentInAnotherCompIsIgnored) {
  nbth::Comp& other = project_.add_comp(640, 480, "Other");
  Layer& far = project_.add_null(other, "Far");
  Layer& null = project_.add_null(*comp_, "Near");
  ASSERT_TRUE(project_.set_static_value(transform(far, nbth::kPosition), Value::of(7, 8, 9), "test"));
  ASSERT_TRUE(project_.set_static_value(transform(null, nbth::kPosition), Value::of(300, 200, 10), "test"));
  null.parent = far.id;
  const double anchor[3] = {50, 50, 0};
  expect_lands(nbth::layer_to_world(project_, null, 0.0), anchor, 300, 200, 10, "cross-comp parent");
}

// A two-node camera at (500, 400, -1000) looking at (1500, 400, 0): its view axis is
// (r, 0, r) with r = sqrt(2) / 2, its right axis the horizontal (r, 0, -r), its down axis +y.
TEST_F(LayerWorld, CameraWithPointOfInterest) {
  Layer& cam = project_.add_camera(*comp_, "Camera 1", 1000);
  ASSERT_TRUE(project_.set_static_value(transform(cam, nbth::kPosition), Value::of(500, 400, -1000), "t"));
  ASSERT_TRUE(project_.set_static_value(transform(cam, nbth::kAnchorPoint), Value::of(1500, 400, 0), "t"));
  key(zoom(cam), 0.0, Value::of(1000));
  key(zoom(cam), 2.0, Value::of(2000));
  const Rows want{{kHalfRoot2, 0, -kHalfRoot2}, {0, 1, 0}, {kHalfRoot2, 0, kHalfRoot2}, {500, 400, -1000}};
  const CameraPose pose = nbth::camera_pose_at(project_, cam, 1.0);
  expect_matrix(pose.matrix, want, "camera pose");
  EXPECT_EQ(pose.zoom, 1500);
  expect_matrix(nbth::layer_to_world(project_, cam, 1.0), want, "camera world");
  EXPECT_TRUE(nbth::transform_at(project_, cam, 1.0).has_point_of_interest);

  // One-node: the point of interest no longer counts; the camera looks along +z.
  cam.point_of_interest = false;
  expect_matrix(nbth::camera_pose_at(project_, cam, 1.0).matrix,
                Rows{{1, 0, 0}, {0, 1, 0}, {0, 0, 1}, {500, 400, -1000}}, "one-node camera");

  // A test's own pose wins over the streams.
  const double right[3] = {0, 0, 1}, down[3] = {0, 1, 0}, view[3] = {-1, 0, 0};
  cam.camera = [&](double t) { return nbth::camera_pose(right, down, view, t, 2 * t, 3 * t, 777); };
  const CameraPose overridden = nbth::camera_pose_at(project_, cam, 1.5);
  expect_matrix(overridden.matrix, Rows{{0, 0, 1}, {0, 1, 0}, {-1, 0, 0}, {1.5, 3, 4.5}}, "override");
  EXPECT_EQ(overridden.zoom, 777);
}

// A one-node camera at (0, 0, -100) in the space of a null scaled 200 % and turned 90 degrees
// about y, anchor (50, 50, 0), at (150, 50, 0). Ry(90) maps (x, y, z) to (z, y, -x):
// camera origin -> (-50, -50, -100) -> (-100, -100, -200) -> (-200, -100, 100) -> (-50, -50, 100).
// Axes: x (2, 0, 0) -> (0, 0, -2); y -> (0, 2, 0); z (0, 0, 2) -> (2, 0, 0).
TEST_F(LayerWorld, CameraParentedToScaledRotatedNull) {
  Layer& rig = project_.add_null(*comp_, "Rig");
  set(rig, nbth::kPosition, Value::of(150, 50, 0));
  set(rig, nbth::kScale, Value::of(200, 200, 200));
  set(rig, nbth::kRotateY, Value::of(90));
  Layer& cam = project_.add_camera(*comp_, "Camera", 1200);
  cam.point_of_interest = false;
  cam.parent = rig.id;
  set(cam, nbth::kPosition, Value::of(0, 0, -100));
  expect_matrix(nbth::layer_to_world(project_, cam, 0.0),
                Rows{{0, 0, -2}, {0, 2, 0}, {2, 0, 0}, {-50, -50, 100}}, "camera world");
  // The comp camera's axes are unit length whatever the parent's scale.
  const CameraPose pose = nbth::camera_pose_at(project_, cam, 0.0);
  expect_matrix(pose.matrix, Rows{{0, 0, -1}, {0, 1, 0}, {1, 0, 0}, {-50, -50, 100}}, "camera pose");
  EXPECT_EQ(pose.zoom, 1200);
  // Move the rig: the camera goes with it.
  set(rig, nbth::kPosition, Value::of(250, 50, 0));
  EXPECT_NEAR(nbth::camera_pose_at(project_, cam, 0.0).matrix.mat[3][0], 50, kTol);
}

// Separated position: X, Y and Z Position streams count, the combined stream does not.
TEST_F(LayerWorld, SeparatedPosition) {
  Layer& null = project_.add_null(*comp_, "Split");
  null.position_separated = true;
  set(null, nbth::kPositionX, Value::of(300));
  set(null, nbth::kPositionZ, Value::of(40));
  key(transform(null, nbth::kPositionY), 0.0, Value::of(100));
  key(transform(null, nbth::kPositionY), 2.0, Value::of(300));
  // A stale combined value written behind the model's back must not be read.
  null.prop(nbth::kPosition).value = Value::of(9, 9, 9);
  const double anchor[3] = {50, 50, 0};
  expect_lands(nbth::layer_to_world(project_, null, 1.0), anchor, 300, 200, 40, "separated at 1 s");
  const nbth::LayerTransform t = nbth::transform_at(project_, null, 2.0);
  EXPECT_EQ(t.position[0], 300);
  EXPECT_EQ(t.position[1], 300);
  EXPECT_EQ(t.position[2], 40);
}

// A 2-D layer ignores the 3-D parts of its streams: z of anchor, position and scale, X/Y rotation
// and orientation.
TEST_F(LayerWorld, TwoDLayerIgnoresThreeDStreams) {
  Layer& plate = add_plate();
  set(plate, nbth::kRotateX, Value::of(30));
  set(plate, nbth::kOrientation, Value::of(10, 20, 30));
  set(plate, nbth::kPosition, Value::of(500, 400, 77));
  expect_matrix(nbth::layer_to_world(project_, plate, 0.0),
                Rows{{0, 2, 0}, {-0.5, 0, 0}, {0, 0, 1}, {525, 200, 0}}, "2-D plate");
  plate.three_d = true;
  EXPECT_GT(std::fabs(nbth::layer_to_world(project_, plate, 0.0).mat[3][2]), 1.0)
      << "switched to 3-D, z counts";
}

// Streams driven by expressions count as their values after expressions: a position that moves with
// time, a parent whose rotation comes from an expression, and a separated dimension read from
// another layer.
TEST_F(LayerWorld, PositionDrivenByAnExpression) {
  Layer& plate = add_plate();
  Layer& null = project_.add_null(*comp_, "Driven");
  ASSERT_TRUE(project_.set_expression(transform(null, nbth::kPosition),
                                      "[100 + 10 * time, 200, value[2] + 5]", true, "test"));
  const double anchor[3] = {50, 50, 0};
  expect_lands(nbth::layer_to_world(project_, null, 2.0), anchor, 120, 200, 5, "expression at 2 s");
  EXPECT_EQ(project_.stream_state(transform(null, nbth::kPosition))->expression_error, "");
  // A failing expression leaves the position before expressions (the comp centre, z 0).
  ASSERT_TRUE(project_.set_expression(transform(null, nbth::kPosition), "[1, 2]", true, "test"));
  expect_lands(nbth::layer_to_world(project_, null, 2.0), anchor, 500, 400, 0, "failing expression");
  EXPECT_NE(project_.stream_state(transform(null, nbth::kPosition))->expression_error, "");

  // The parent turns by expression: 45 degrees a second, 180 at 4 s. The null at (20, 20) in plate
  // space: (-80, -30) scaled (-160, -15), turned 180 (160, 15), plus (500, 400).
  ASSERT_TRUE(project_.set_expression(transform(null, nbth::kPosition), "", false, "test"));
  null.parent = plate.id;
  set(null, nbth::kPosition, Value::of(20, 20, 0));
  ASSERT_TRUE(project_.set_expression(transform(plate, nbth::kRotateZ), "time * 45", true, "test"));
  expect_lands(nbth::layer_to_world(project_, null, 4.0), anchor, 660, 415, 0, "parent turned by expression");

  // Separated: X Position follows the plate's x.
  null.parent = 0;
  null.position_separated = true;
  set(null, nbth::kPositionY, Value::of(30));
  ASSERT_TRUE(project_.set_expression(transform(null, nbth::kPositionX),
                                      "thisComp.layer(\"Plate\").position[0] / 5", true, "test"));
  expect_lands(nbth::layer_to_world(project_, null, 0.0), anchor, 100, 30, 0,
               "separated X from an expression");
  // A camera's zoom from an expression.
  Layer& cam = project_.add_camera(*comp_, "Camera", 1000);
  ASSERT_TRUE(project_.set_expression(zoom(cam), "value + time * 100", true, "test"));
  EXPECT_EQ(nbth::camera_pose_at(project_, cam, 1.5).zoom, 1150);
}

}  // namespace
