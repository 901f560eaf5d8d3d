// Layer world transforms against matrices worked by hand from the host's conventions (transforms.h):
// row vectors, x right, y down, z into the screen, T(-anchor) S Rz Ry Rx Oz Oy Ox T(position).
#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <string>
#include <vector>

#include "testhost/transforms.h"

namespace {

using nbth::LayerTransform;

constexpr double kTol = 1e-9;
const double kHalfRoot3 = std::sqrt(3.0) / 2.0;  // sin 60, cos 30
const double kHalfRoot2 = std::sqrt(2.0) / 2.0;

// An affine matrix written as its axis rows and translation row.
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

void expect_point(const double got[3], double x, double y, double z, const std::string& what) {
  EXPECT_NEAR(got[0], x, kTol) << what;
  EXPECT_NEAR(got[1], y, kTol) << what;
  EXPECT_NEAR(got[2], z, kTol) << what;
}

void set3(double v[3], double x, double y, double z) {
  v[0] = x;
  v[1] = y;
  v[2] = z;
}

LayerTransform layer3d() {
  LayerTransform t;
  t.three_d = true;
  return t;
}

LayerTransform camera(double px, double py, double pz, double ix, double iy, double iz) {
  LayerTransform t;
  t.camera = true;
  t.three_d = true;
  t.has_point_of_interest = true;
  set3(t.position, px, py, pz);
  set3(t.anchor, ix, iy, iz);
  return t;
}

// The worked example of the orientation of Z rotation: with y down, +90 turns right into down,
// clockwise on screen.
TEST(Transforms, ZRotationTurnsRightIntoDown) {
  LayerTransform t = layer3d();
  t.rotation[2] = 90;
  const double right[3] = {1, 0, 0};
  double out[3];
  nbth::transform_point(nbth::local_to_parent(t), right, out);
  expect_point(out, 0, 1, 0, "Rz(90) * (1,0,0)");
  // Down turns into left.
  const double down[3] = {0, 1, 0};
  nbth::transform_point(nbth::local_to_parent(t), down, out);
  expect_point(out, -1, 0, 0, "Rz(90) * (0,1,0)");
}

struct LayerCase {
  const char* name;
  LayerTransform transform;
  Rows want;
};

std::vector<LayerCase> layer_cases() {
  std::vector<LayerCase> cases;
  auto add = [&](const char* name, const LayerTransform& t, const Rows& want) {
    cases.push_back({name, t, want});
  };
  {
    add("identity", layer3d(), {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}, {0, 0, 0}});
  }
  {
    // Only the anchor: its point lands on the origin, so the translation is -anchor.
    LayerTransform t = layer3d();
    set3(t.anchor, 10, 20, 30);
    add("anchor only", t, {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}, {-10, -20, -30}});
  }
  {
    LayerTransform t = layer3d();
    set3(t.position, 5, -6, 7);
    add("position only", t, {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}, {5, -6, 7}});
  }
  {
    // S = diag(2, 0.5, 3); translation = -(10,20,30) S + p = (-20,-10,-90) + (100,200,300).
    LayerTransform t = layer3d();
    set3(t.anchor, 10, 20, 30);
    set3(t.position, 100, 200, 300);
    set3(t.scale, 200, 50, 300);
    add("scale about the anchor", t, {{2, 0, 0}, {0, 0.5, 0}, {0, 0, 3}, {80, 190, 210}});
  }
  {
    // Rz(90) = [[0,1,0],[-1,0,0],[0,0,1]]; translation = -(10,0,0) Rz + p = (0,-10,0) + (100,100,0).
    LayerTransform t = layer3d();
    set3(t.anchor, 10, 0, 0);
    set3(t.position, 100, 100, 0);
    t.rotation[2] = 90;
    add("Z rotation 90", t, {{0, 1, 0}, {-1, 0, 0}, {0, 0, 1}, {100, 90, 0}});
  }
  {
    // Scale before rotation: S Rz(90) with S = diag(2,1,1) has rows 2*(0,1,0), (-1,0,0), (0,0,1)
    // (Rz S would give (0,1,0), (-2,0,0)).
    LayerTransform t = layer3d();
    set3(t.scale, 200, 100, 100);
    t.rotation[2] = 90;
    add("scale then Z rotation", t, {{0, 2, 0}, {-1, 0, 0}, {0, 0, 1}, {0, 0, 0}});
  }
  {
    // Rz(30) = [[c,s,0],[-s,c,0],[0,0,1]], c = sqrt3/2, s = 1/2; translation = -(0,10,0) Rz
    // = -10 * (-s, c, 0) = (5, -5 sqrt3, 0).
    LayerTransform t = layer3d();
    set3(t.anchor, 0, 10, 0);
    t.rotation[2] = 30;
    add("Z rotation 30", t,
        {{kHalfRoot3, 0.5, 0}, {-0.5, kHalfRoot3, 0}, {0, 0, 1}, {5, -10 * kHalfRoot3, 0}});
  }
  {
    // Ry(90) = [[0,0,-1],[0,1,0],[1,0,0]]: the layer's right edge comes toward the viewer.
    LayerTransform t = layer3d();
    set3(t.position, 1, 2, 3);
    t.rotation[1] = 90;
    add("Y rotation 90", t, {{0, 0, -1}, {0, 1, 0}, {1, 0, 0}, {1, 2, 3}});
  }
  {
    // Ry(60): c = 1/2, s = sqrt3/2.
    LayerTransform t = layer3d();
    t.rotation[1] = 60;
    add("Y rotation 60", t, {{0.5, 0, -kHalfRoot3}, {0, 1, 0}, {kHalfRoot3, 0, 0.5}, {0, 0, 0}});
  }
  {
    // Rx(30) = [[1,0,0],[0,c,s],[0,-s,c]], c = sqrt3/2, s = 1/2.
    LayerTransform t = layer3d();
    t.rotation[0] = 30;
    add("X rotation 30", t, {{1, 0, 0}, {0, kHalfRoot3, 0.5}, {0, -0.5, kHalfRoot3}, {0, 0, 0}});
  }
  {
    // Ry(90) Rx(90): Ry rows (0,0,-1), (0,1,0), (1,0,0) times Rx(90) = [[1,0,0],[0,0,1],[0,-1,0]]
    // give (0,1,0), (0,0,1), (1,0,0). The other order, Rx Ry, would give (0,0,-1), (1,0,0), (0,-1,0).
    LayerTransform t = layer3d();
    t.rotation[0] = 90;
    t.rotation[1] = 90;
    add("X and Y rotation: Y before X", t, {{0, 1, 0}, {0, 0, 1}, {1, 0, 0}, {0, 0, 0}});
  }
  {
    // Orientation alone composes in the same order as rotation alone: Oy(90) Ox(90) as above.
    LayerTransform t = layer3d();
    t.orientation[0] = 90;
    t.orientation[1] = 90;
    add("orientation alone matches rotation alone", t,
        {{0, 1, 0}, {0, 0, 1}, {1, 0, 0}, {0, 0, 0}});
  }
  {
    // Rz(90) Ry(90): Rz rows (0,1,0), (-1,0,0), (0,0,1) times Ry(90) give (0,1,0), (0,0,1),
    // (1,0,0). Ry Rz would give (0,0,-1), (-1,0,0), (0,1,0).
    LayerTransform t = layer3d();
    t.rotation[1] = 90;
    t.rotation[2] = 90;
    add("Y and Z rotation: Z before Y", t, {{0, 1, 0}, {0, 0, 1}, {1, 0, 0}, {0, 0, 0}});
  }
  {
    // Rz Ry Rx at 90 each: (Rz Ry) rows (0,1,0), (0,0,1), (1,0,0) times Rx(90) give (0,0,1),
    // (0,-1,0), (1,0,0).
    LayerTransform t = layer3d();
    set3(t.rotation, 90, 90, 90);
    add("all three rotations", t, {{0, 0, 1}, {0, -1, 0}, {1, 0, 0}, {0, 0, 0}});
  }
  {
    // Rotation before orientation: Rx(90) Oy(90) = Rx rows (1,0,0), (0,0,1), (0,-1,0) times
    // [[0,0,-1],[0,1,0],[1,0,0]] = (0,0,-1), (1,0,0), (0,-1,0). Orientation first (Oy Rx) would
    // give (0,1,0), (0,0,1), (1,0,0).
    LayerTransform t = layer3d();
    t.rotation[0] = 90;
    t.orientation[1] = 90;
    add("rotation X then orientation Y", t, {{0, 0, -1}, {1, 0, 0}, {0, -1, 0}, {0, 0, 0}});
  }
  {
    // Everything at once: S = diag(2, 1, 0.5); S Rx(90) Oy(90) rows 2*(0,0,-1), (1,0,0),
    // 0.5*(0,-1,0); translation = -(10,20,30) * that + p
    // = -((0,0,-20) + (20,0,0) + (0,-15,0)) + (1000,2000,3000) = (980, 2015, 3020).
    LayerTransform t = layer3d();
    set3(t.anchor, 10, 20, 30);
    set3(t.position, 1000, 2000, 3000);
    set3(t.scale, 200, 100, 50);
    t.rotation[0] = 90;
    t.orientation[1] = 90;
    add("anchor, scale, rotation, orientation, position", t,
        {{0, 0, -2}, {1, 0, 0}, {0, -0.5, 0}, {980, 2015, 3020}});
  }
  {
    // A 2-D layer: X/Y rotation, orientation and every z are ignored. S_xy = diag(2, 3), Rz(90):
    // rows 2*(0,1,0), 3*(-1,0,0), and z passes through as (0,0,1). Translation
    // = -(10,20) S Rz + (100,200) = -((0,20) + (-60,0)) + (100,200) = (160, 180, 0).
    LayerTransform t;
    set3(t.anchor, 10, 20, 30);
    set3(t.position, 100, 200, 300);
    set3(t.scale, 200, 300, 400);
    set3(t.rotation, 45, 60, 90);
    set3(t.orientation, 10, 20, 30);
    add("2-D layer", t, {{0, 2, 0}, {-3, 0, 0}, {0, 0, 1}, {160, 180, 0}});
  }
  {
    // Two-node camera looking along +z at its point of interest: f = (0,0,1), x = (1,0,0),
    // y = f x x = (0,1,0); the identity axes at its position.
    add("camera looking along +z", camera(960, 540, -2000, 960, 540, 0),
        {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}, {960, 540, -2000}});
  }
  {
    // Looking along +x: f = (1,0,0), x = (f.z, 0, -f.x) = (0,0,-1), y = f x x = (0,1,0).
    add("camera looking along +x", camera(10, 20, 30, 110, 20, 30),
        {{0, 0, -1}, {0, 1, 0}, {1, 0, 0}, {10, 20, 30}});
  }
  {
    // Looking along (1,0,1)/sqrt2: x = (1,0,-1)/sqrt2, y = f x x = (0, 2 * 1/2, 0) = (0,1,0).
    add("camera looking diagonally", camera(0, 0, 0, 50, 0, 50),
        {{kHalfRoot2, 0, -kHalfRoot2}, {0, 1, 0}, {kHalfRoot2, 0, kHalfRoot2}, {0, 0, 0}});
  }
  {
    // Looking up and ahead: f = (0,-3,4)/5, x = (0.8,0,0)/0.8 = (1,0,0),
    // y = f x x = (0, 0.8, 0.6): down tips forward when the camera tilts up.
    add("camera tilted up", camera(0, 300, 0, 0, 0, 400),
        {{1, 0, 0}, {0, 0.8, 0.6}, {0, -0.6, 0.8}, {0, 300, 0}});
  }
  {
    // Looking straight down (f = (0,1,0), +y is down on screen): x = (1,0,0),
    // y = f x x = (0*0 - 0*0, 0*1 - 0*0, 0*0 - 1*1) = (0,0,-1).
    add("camera looking down", camera(5, 6, 7, 5, 106, 7),
        {{1, 0, 0}, {0, 0, -1}, {0, 1, 0}, {5, 6, 7}});
  }
  {
    // Looking straight up (f = (0,-1,0)): x = (1,0,0), y = f x x = (0,0,1).
    add("camera looking up", camera(5, 6, 7, 5, -94, 7), {{1, 0, 0}, {0, 0, 1}, {0, -1, 0}, {5, 6, 7}});
  }
  {
    // Point of interest on the position: no direction, identity axes.
    add("camera at its point of interest", camera(1, 2, 3, 1, 2, 3),
        {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}, {1, 2, 3}});
  }
  {
    // A Z roll on top of the look-at: Rz(90) L with L = identity gives the Rz rows; the right axis
    // points down the screen (a clockwise roll).
    LayerTransform t = camera(0, 0, -100, 0, 0, 0);
    t.rotation[2] = 90;
    add("camera with Z roll", t, {{0, 1, 0}, {-1, 0, 0}, {0, 0, 1}, {0, 0, -100}});
  }
  {
    // Roll while looking along +x: Rz(90) rows (0,1,0), (-1,0,0), (0,0,1) times
    // L = [[0,0,-1],[0,1,0],[1,0,0]] give (0,1,0), (0,0,1), (1,0,0).
    LayerTransform t = camera(0, 0, 0, 100, 0, 0);
    t.rotation[2] = 90;
    add("camera with Z roll looking along +x", t, {{0, 1, 0}, {0, 0, 1}, {1, 0, 0}, {0, 0, 0}});
  }
  {
    // A camera takes neither its scale nor an anchor subtraction (its anchor is the point of
    // interest).
    LayerTransform t = camera(0, 0, -100, 0, 0, 0);
    set3(t.scale, 300, 50, 200);
    add("camera ignores scale", t, {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}, {0, 0, -100}});
  }
  {
    // One-node camera: no look-at, only its orientation: Oy(90) rows; the anchor is not used.
    LayerTransform t = camera(4, 5, 6, 1000, 0, 0);
    t.has_point_of_interest = false;
    t.orientation[1] = 90;
    add("one-node camera", t, {{0, 0, -1}, {0, 1, 0}, {1, 0, 0}, {4, 5, 6}});
  }
  return cases;
}

TEST(Transforms, LocalToParentTable) {
  for (const LayerCase& c : layer_cases()) {
    expect_matrix(nbth::local_to_parent(c.transform), c.want, c.name);
  }
}

// Every local matrix in the table inverts to one that takes its points back.
TEST(Transforms, LocalMatricesRoundTripThroughTheirInverse) {
  for (const LayerCase& c : layer_cases()) {
    const A_Matrix4 m = nbth::local_to_parent(c.transform);
    bool ok = false;
    const A_Matrix4 inv = nbth::invert_affine(m, &ok);
    ASSERT_TRUE(ok) << c.name;
    const double p[3] = {12.5, -7, 3};
    double q[3], back[3];
    nbth::transform_point(m, p, q);
    nbth::transform_point(inv, q, back);
    expect_point(back, p[0], p[1], p[2], c.name);
  }
}

TEST(Transforms, QuarterTurnsAreExact) {
  struct Case {
    double degrees, s, c;
  };
  const Case cases[] = {{0, 0, 1},   {90, 1, 0},   {180, 0, -1}, {270, -1, 0},   {360, 0, 1},
                        {450, 1, 0}, {-90, -1, 0}, {-180, 0, -1}, {-720, 0, 1}, {1e6 * 90, 0, 1}};
  for (const Case& c : cases) {
    double s = 2, co = 2;
    nbth::sin_cos_degrees(c.degrees, &s, &co);
    EXPECT_EQ(s, c.s) << c.degrees;
    EXPECT_EQ(co, c.c) << c.degrees;
  }
  // Between the quarter turns: sin 30 = 1/2, cos 30 = sqrt3/2; -30 = 330.
  double s, co;
  nbth::sin_cos_degrees(-30, &s, &co);
  EXPECT_NEAR(s, -0.5, kTol);
  EXPECT_NEAR(co, kHalfRoot3, kTol);
  nbth::sin_cos_degrees(390, &s, &co);
  EXPECT_NEAR(s, 0.5, kTol);
  EXPECT_NEAR(co, kHalfRoot3, kTol);
}

TEST(Transforms, PointsAndVectors) {
  // The everything-at-once layer from the table: the anchor lands on the position, and the point
  // anchor + (1,2,2) lands at p + 1*(0,0,-2) + 2*(1,0,0) + 2*(0,-0.5,0) = p + (2,-1,-2).
  LayerTransform t = layer3d();
  set3(t.anchor, 10, 20, 30);
  set3(t.position, 1000, 2000, 3000);
  set3(t.scale, 200, 100, 50);
  t.rotation[0] = 90;
  t.orientation[1] = 90;
  const A_Matrix4 m = nbth::local_to_parent(t);
  double out[3];
  nbth::transform_point(m, t.anchor, out);
  expect_point(out, 1000, 2000, 3000, "anchor");
  const double p[3] = {11, 22, 32};
  nbth::transform_point(m, p, out);
  expect_point(out, 1002, 1999, 2998, "anchor + (1,2,2)");
  // A direction takes no translation.
  const double v[3] = {1, 2, 2};
  nbth::transform_vector(m, v, out);
  expect_point(out, 2, -1, -2, "direction (1,2,2)");
  // In place.
  double io[3] = {11, 22, 32};
  nbth::transform_point(m, io, io);
  expect_point(io, 1002, 1999, 2998, "in place");
}

TEST(Transforms, MultiplyAppliesLeftFirst) {
  // T(1,0,0) then Rz(90): (0,0,0) -> (1,0,0) -> (0,1,0). Rz then T: (0,0,0) -> (0,0,0) -> (1,0,0).
  A_Matrix4 shift = nbth::identity_matrix();
  shift.mat[3][0] = 1;
  const A_Matrix4 turn = nbth::rotation_z(90);
  const double origin[3] = {0, 0, 0};
  double out[3];
  nbth::transform_point(nbth::multiply(shift, turn), origin, out);
  expect_point(out, 0, 1, 0, "shift then turn");
  nbth::transform_point(nbth::multiply(turn, shift), origin, out);
  expect_point(out, 1, 0, 0, "turn then shift");
}

// A lookup over a small table of layers, as the project model will provide.
struct Layers {
  std::map<long, nbth::LayerLink> links;
  nbth::LayerLookup lookup() const {
    return [this](long id, nbth::LayerLink* link) {
      const auto it = links.find(id);
      if (it == links.end()) return false;
      *link = it->second;
      return true;
    };
  }
};

nbth::LayerLink link_to(const LayerTransform& t, long parent) {
  nbth::LayerLink l;
  l.transform = t;
  l.has_parent = parent != 0;
  l.parent = parent;
  return l;
}

TEST(Transforms, ParentChainOfThree) {
  // Grandparent 3: anchor (50,0,0), scale 200, position (100,0,0).
  // Parent 2: Z rotation 90, position (10,0,0).
  // Child 1: anchor (1,0,0), position (0,5,0).
  // Child point (3,0,0): child -> (2,0,0) + (0,5,0) = (2,5,0); parent: (x,y) Rz(90) = (-y,x) ->
  // (-5,2,0) + (10,0,0) = (5,2,0); grandparent: ((5,2,0) - (50,0,0)) * 2 + (100,0,0) = (10,4,0).
  // The child's origin: (-1,5,0) -> (-5,-1,0) + (10,0,0) = (5,-1,0) -> (-90,-2,0) + (100,0,0)
  // = (10,-2,0). Axes: I Rz(90) 2I = rows (0,2,0), (-2,0,0), (0,0,2).
  LayerTransform grand = layer3d(), parent = layer3d(), child = layer3d();
  set3(grand.anchor, 50, 0, 0);
  set3(grand.scale, 200, 200, 200);
  set3(grand.position, 100, 0, 0);
  parent.rotation[2] = 90;
  set3(parent.position, 10, 0, 0);
  set3(child.anchor, 1, 0, 0);
  set3(child.position, 0, 5, 0);
  Layers layers;
  layers.links[1] = link_to(child, 2);
  layers.links[2] = link_to(parent, 3);
  layers.links[3] = link_to(grand, 0);

  bool truncated = true;
  const A_Matrix4 world = nbth::layer_to_world(1, layers.lookup(), &truncated);
  EXPECT_FALSE(truncated);
  expect_matrix(world, {{0, 2, 0}, {-2, 0, 0}, {0, 0, 2}, {10, -2, 0}}, "child world");
  // The same by hand-chained multiplication.
  const A_Matrix4 chained = nbth::multiply(
      nbth::multiply(nbth::local_to_parent(child), nbth::local_to_parent(parent)),
      nbth::local_to_parent(grand));
  expect_matrix(chained, {{0, 2, 0}, {-2, 0, 0}, {0, 0, 2}, {10, -2, 0}}, "chained");

  const double p[3] = {3, 0, 0};
  double w[3];
  nbth::transform_point(world, p, w);
  expect_point(w, 10, 4, 0, "toWorld");

  // fromWorld: the inverse takes the world point back to the child's (3,0,0).
  bool ok = false;
  const A_Matrix4 from_world = nbth::invert_affine(world, &ok);
  ASSERT_TRUE(ok);
  double back[3];
  nbth::transform_point(from_world, w, back);
  expect_point(back, 3, 0, 0, "fromWorld");
  // Axes of the inverse: (Rz(90) 2I)^-1 = Rz(-90) / 2 = rows (0,-0.5,0), (0.5,0,0), (0,0,0.5);
  // translation -(10,-2,0) * that = -(10*(0,-0.5,0) - 2*(0.5,0,0)) = (1, 5, 0).
  expect_matrix(from_world, {{0, -0.5, 0}, {0.5, 0, 0}, {0, 0, 0.5}, {1, 5, 0}}, "inverse");
  // The parent's world drops the child's own step: the child's point lies at (2,5,0) in its
  // parent's space, and the parent's world takes that on to (10,4,0).
  const double pp[3] = {2, 5, 0};
  nbth::transform_point(nbth::layer_to_world(2, layers.lookup()), pp, w);
  expect_point(w, 10, 4, 0, "parent toWorld");
}

TEST(Transforms, ParentChainsStopAtTheDepthCap) {
  // Every layer moves by (1,0,0), so the world translation counts the layers applied.
  LayerTransform step = layer3d();
  set3(step.position, 1, 0, 0);
  struct Case {
    const char* name;
    Layers layers;
    long start;
    double applied;  // layers applied: the layer itself + its parents, at most 1 + 64
    bool truncated;
  };
  std::vector<Case> cases;
  {
    Layers l;  // a chain 0 -> 1 -> ... -> 64 (64 parents): all there
    for (long i = 1; i <= 65; ++i) l.links[i] = link_to(step, i < 65 ? i + 1 : 0);
    cases.push_back({"64 parents", l, 1, 65, false});
  }
  {
    Layers l;  // 65 parents: the last one is cut
    for (long i = 1; i <= 66; ++i) l.links[i] = link_to(step, i < 66 ? i + 1 : 0);
    cases.push_back({"65 parents", l, 1, 65, true});
  }
  {
    Layers l;  // a cycle of two: 1 -> 2 -> 1 -> ...
    l.links[1] = link_to(step, 2);
    l.links[2] = link_to(step, 1);
    cases.push_back({"cycle of two", l, 1, 65, true});
  }
  {
    Layers l;  // a layer that is its own parent
    l.links[7] = link_to(step, 7);
    cases.push_back({"own parent", l, 7, 65, true});
  }
  {
    Layers l;  // a parent that is not in the table counts as none
    l.links[1] = link_to(step, 2);
    l.links[2] = link_to(step, 99);
    cases.push_back({"missing parent", l, 1, 2, false});
  }
  {
    Layers l;  // an unknown layer: identity
    cases.push_back({"unknown layer", l, 5, 0, false});
  }
  for (const Case& c : cases) {
    bool truncated = !c.truncated;
    const A_Matrix4 world = nbth::layer_to_world(c.start, c.layers.lookup(), &truncated);
    EXPECT_EQ(truncated, c.truncated) << c.name;
    expect_matrix(world, {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}, {c.applied, 0, 0}}, c.name);
  }
}

TEST(Transforms, CameraMatrixUnderAScalingParent) {
  // Camera at (0,0,-100) looking at the origin, under a null scaled 200 % at (960,540,0): world
  // axes 2I, position (0,0,-100)*2 + (960,540,0) = (960,540,-200). The comp camera hands out unit
  // axes and the world position.
  LayerTransform null_layer = layer3d();
  set3(null_layer.scale, 200, 200, 200);
  set3(null_layer.position, 960, 540, 0);
  Layers layers;
  layers.links[1] = link_to(camera(0, 0, -100, 0, 0, 0), 2);
  layers.links[2] = link_to(null_layer, 0);
  const A_Matrix4 world = nbth::layer_to_world(1, layers.lookup());
  expect_matrix(world, {{2, 0, 0}, {0, 2, 0}, {0, 0, 2}, {960, 540, -200}}, "camera world");
  expect_matrix(nbth::camera_matrix(world), {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}, {960, 540, -200}},
                "camera matrix");
}

TEST(Transforms, CameraMatrixUnderARotatedParent) {
  // Camera looking along +z under a null turned 90 degrees about Y at (10,0,0): world axes = Ry(90)
  // rows (0,0,-1), (0,1,0), (1,0,0): the camera now looks along +x. Position (0,0,-100) Ry(90)
  // = -100 * (1,0,0) = (-100,0,0), plus (10,0,0).
  LayerTransform null_layer = layer3d();
  null_layer.rotation[1] = 90;
  set3(null_layer.position, 10, 0, 0);
  Layers layers;
  layers.links[1] = link_to(camera(0, 0, -100, 0, 0, 0), 2);
  layers.links[2] = link_to(null_layer, 0);
  expect_matrix(nbth::camera_matrix(nbth::layer_to_world(1, layers.lookup())),
                {{0, 0, -1}, {0, 1, 0}, {1, 0, 0}, {-90, 0, 0}}, "camera matrix");
}

TEST(Transforms, NormaliseAxes) {
  A_Matrix4 m = nbth::identity_matrix();
  set3(m.mat[0], 3, 0, 4);    // length 5
  set3(m.mat[1], 0, 0, 0);    // stays zero
  set3(m.mat[2], 0, -2, 0);   // length 2
  set3(m.mat[3], 7, 8, 9);    // translation kept
  expect_matrix(nbth::normalise_axes(m), {{0.6, 0, 0.8}, {0, 0, 0}, {0, -1, 0}, {7, 8, 9}},
                "normalised");
}

TEST(Transforms, SingularAndNonFiniteInputs) {
  // A layer scaled to 0 % in x has no inverse.
  LayerTransform flat = layer3d();
  set3(flat.scale, 0, 100, 100);
  bool ok = true;
  const A_Matrix4 inv = nbth::invert_affine(nbth::local_to_parent(flat), &ok);
  EXPECT_FALSE(ok);
  expect_matrix(inv, {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}, {0, 0, 0}}, "singular inverse");
  nbth::invert_affine(nbth::local_to_parent(flat), nullptr);  // no out flag: no crash

  // Non-finite properties: no crash, and the non-finite value shows in the result.
  LayerTransform t = layer3d();
  t.rotation[2] = NAN;
  A_Matrix4 m = nbth::local_to_parent(t);
  EXPECT_TRUE(std::isnan(m.mat[0][0]));
  bool inv_ok = true;
  nbth::invert_affine(m, &inv_ok);
  EXPECT_FALSE(inv_ok);

  t = layer3d();
  t.orientation[0] = INFINITY;
  m = nbth::local_to_parent(t);
  EXPECT_TRUE(std::isnan(m.mat[1][1]));

  LayerTransform cam = camera(0, 0, 0, NAN, 0, 1);
  m = nbth::local_to_parent(cam);
  EXPECT_TRUE(std::isnan(m.mat[2][0]));
  cam = camera(0, 0, 0, 0, 0, INFINITY);
  m = nbth::local_to_parent(cam);
  EXPECT_FALSE(std::isfinite(m.mat[2][2]));
  const A_Matrix4 n = nbth::camera_matrix(m);
  EXPECT_FALSE(std::isfinite(n.mat[2][2]));
}

}  // namespace
