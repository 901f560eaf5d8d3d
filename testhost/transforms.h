// Layer world transforms of the simulated host: the one place that turns a layer's transform
// properties (anchor point, position, scale, orientation, X/Y/Z rotation, point of interest) and its
// parents into the 4x4 matrices the project API hands out (layer-to-world, the comp camera), and that
// the expression engine (toWorld/fromWorld) and the script object model use too. Pure functions;
// nothing here knows the project model.
//
// The host's conventions we assume (our reading of how the host behaves, written down so that every
// caller works to the same one):
// - Comp space: x right, y down, z away from the viewer (into the screen); units are comp pixels.
//   Angles are in degrees, scale in percent.
// - Row vectors: a point p maps as p' = p * M. Rows 0..2 of a matrix are the layer's x, y and z axes
//   in the target space (scaled), row 3 is the translation; column 3 is (0, 0, 0, 1). A product
//   multiply(a, b) applies a first, then b.
// - Elementary rotations (p' = p * R, c = cos t, s = sin t):
//     Rx(t) = [[1,0,0],[0,c,s],[0,-s,c]], Ry(t) = [[c,0,-s],[0,1,0],[s,0,c]],
//     Rz(t) = [[c,s,0],[-s,c,0],[0,0,1]].
//   With y down, a positive Z rotation turns a layer clockwise on screen: Rz(90) takes (1,0,0) to
//   (0,1,0).
// - A 3-D layer maps its own pixels (z 0 on the layer plane) to its parent's space by
//     T(-anchor) S Rz Ry Rx Oz Oy Ox T(position)
//   (S: scale / 100; R*: X/Y/Z Rotation; O*: Orientation's x, y, z), applied left to right: Z
//   rotation first, X last, the rotations before the orientation.
// - A 2-D layer: only Z rotation and the x/y of anchor, position and scale count:
//     T(-anchor_xy) S_xy Rz T(position_xy).
//   Its z axis row stays (0, 0, 1), so its points stay in the comp plane (z 0) and the matrix stays
//   invertible for fromWorld.
// - A camera layer is always 3-D and has no anchor subtraction and no scale. Its anchor point
//   property holds the point of interest. Its matrix is Rz Ry Rx Oz Oy Ox L T(position), where L has
//   rows x, y, f: f = normalise(poi - position), x = normalise(f.z, 0, -f.x) (horizontal),
//   y = f cross x (down for an unrotated camera looking along +z). When f is vertical, x = (1,0,0);
//   when the point of interest sits on the position, L is the identity. A camera without a point of
//   interest (one-node) has L = identity.
// - Parents: world = local_to_parent(child) * world(parent), all at the same comp time; a parent's
//   scale and rotation carry to its children. A chain is followed for at most kMaxParentDepth
//   parents; anything beyond (a cycle, or an absurdly deep chain) counts as no further parent.
// - The comp camera's matrix (GetEffectCameraMatrix) is the camera layer's world matrix with its
//   axis rows normalised (a scaling parent must not scale the camera's axes): rows right, down,
//   view, position.
//
// Non-finite inputs never crash; the results may then be non-finite.
#ifndef NIMBRELLE_TESTHOST_TRANSFORMS_H
#define NIMBRELLE_TESTHOST_TRANSFORMS_H

#include <functional>

#include "host/ae_types.h"

namespace nbth {

// A layer's transform properties at one comp time, in the host's units.
struct LayerTransform {
  double anchor[3] = {0, 0, 0};  // for a camera: its point of interest
  double position[3] = {0, 0, 0};
  double scale[3] = {100, 100, 100};     // percent
  double orientation[3] = {0, 0, 0};     // degrees, x, y, z
  double rotation[3] = {0, 0, 0};        // X, Y, Z Rotation, degrees
  bool three_d = false;
  bool camera = false;                   // a camera layer (always 3-D)
  bool has_point_of_interest = false;    // cameras only: two-node camera
};

// Deepest parent chain followed: the layer itself plus at most this many parents.
constexpr int kMaxParentDepth = 64;

A_Matrix4 identity_matrix();

// Degrees to radians.
double radians(double degrees);
// Sine and cosine of an angle in degrees; exact at whole quarter turns, so a 90-degree rotation
// moves axes onto axes without a 6e-17 residue.
void sin_cos_degrees(double degrees, double* s, double* c);

// The elementary rotations above as affine 4x4 matrices (no translation).
A_Matrix4 rotation_x(double degrees);
A_Matrix4 rotation_y(double degrees);
A_Matrix4 rotation_z(double degrees);

// A layer's own pixels (or a camera's local axes) to its parent's space (the comp when it has none).
A_Matrix4 local_to_parent(const LayerTransform& t);

// a then b: p * multiply(a, b) == (p * a) * b.
A_Matrix4 multiply(const A_Matrix4& a, const A_Matrix4& b);

// The inverse of an affine matrix (column 3 taken as (0,0,0,1)). *ok (when given) is false when the
// 3x3 part is singular or not finite; the identity comes back then.
A_Matrix4 invert_affine(const A_Matrix4& m, bool* ok);

// p * m for a point (translation applied) and for a direction (translation left out).
void transform_point(const A_Matrix4& m, const double in[3], double out[3]);
void transform_vector(const A_Matrix4& m, const double in[3], double out[3]);

// Rows 0..2 scaled to unit length (a zero row stays zero), row 3 and column 3 kept.
A_Matrix4 normalise_axes(const A_Matrix4& m);

// One layer as a parent chain sees it: its transform and its parent, if any.
struct LayerLink {
  LayerTransform transform;
  bool has_parent = false;
  long parent = 0;
};
// Fills *link for a layer; false when there is no such layer (a parent that is not there counts as
// no parent).
using LayerLookup = std::function<bool(long layer, LayerLink* link)>;

// A layer's world (comp-space) matrix: its local_to_parent, then each parent's, up the chain. The
// identity when the layer itself is unknown. *truncated (when given) says whether the chain went on
// beyond kMaxParentDepth parents and was cut there.
A_Matrix4 layer_to_world(long layer, const LayerLookup& lookup, bool* truncated = nullptr);

// A camera layer's world matrix as the comp camera hands it out: unit right, down and view rows,
// then the position.
A_Matrix4 camera_matrix(const A_Matrix4& camera_world);

}  // namespace nbth

#endif  // NIMBRELLE_TESTHOST_TRANSFORMS_H
