// Find Camera: the horizon and the horizontal angle of view of a plate, from its straight edges
// grouped by vanishing point. Free functions over plain buffers; no host types. Deterministic: the
// pair sampling of the vanishing-point fits starts from a fixed seed, so one plate gives one result.
#ifndef NIMBRELLE_SKYMATCH_FIND_CAMERA_H
#define NIMBRELLE_SKYMATCH_FIND_CAMERA_H

#include <vector>

// What the job runner writes into Horizon and Angle of View.
struct FindCameraResult {
  bool found = false;
  double horizon_x = 0.0;  // plate pixels; always width / 2
  double horizon_y = 0.0;  // plate pixels, from the top
  double angle_of_view = 0.0;  // degrees across the plate's width; 0: unknown
};

// The horizon rules, tried in this order; the first that applies decides.
enum class HorizonRule {
  none = 0,
  level_segment = 1,         // a long level edge with sky just above it
  two_vanishing_points = 2,  // two horizontal vanishing points, more than 90 degrees apart
  one_vanishing_point = 3,   // one strong horizontal vanishing point: a level line through it
  sky_edge = 4,              // the median lowest sky row over the columns
};

// How find_camera came to its result, for tools and tests; the job runner does not need it.
struct FindCameraDetail {
  HorizonRule rule = HorizonRule::none;
  // The angle the geometry gave, degrees, before the 15..120 range check (0: none).
  double angle_estimate = 0.0;
  bool angle_from_vertical = false;  // the estimate came from the vertical vanishing point
  int segments = 0;          // edges found in the plate
  int observations = 0;      // edges left after those lying in the sky were dropped
  int horizontal_fits = 0;   // horizontal vanishing-point fits that held (0..2)
  bool vertical_fit = false; // the vertical vanishing-point fit held
};

// A segment's line and direction in normalised plate coordinates X = (x - width/2) / s,
// Y = (y - height/2) / s with s = max(width, height) / 2: the line a X + b Y + c = 0 with (a, b) of
// unit length, the weight (the length in plate pixels), the unit direction from the first end to
// the second, and the midpoint.
struct LineObservation {
  double a, b, c;
  double weight;
  double dx, dy;
  double mx, my;
};

// A vanishing point as a homogeneous vector in normalised coordinates; finite points lie at
// (x / w, y / w).
struct VanishingPoint {
  double x = 0.0, y = 0.0, w = 0.0;
};

// `color`: width * height linear RGB float triples, row-major from the top row; `sky`: width *
// height bytes, non-zero marking sky. Finds nothing for an empty plate; one a pixel wide or high
// has no edges and finds a horizon only by the sky's lower edge. Throws
// std::bad_alloc when its buffers cannot be had. `detail`, when given, is filled as well.
FindCameraResult find_camera(const float* color, const unsigned char* sky, int width, int height,
                             FindCameraDetail* detail = nullptr);

// Robust fit of the point the lines `indices` (into `observations`) run toward: random pairs from
// a fixed seed, an angular inlier test of `tolerance` radians, and up to two least-squares
// refinements. Returns the score (the sum of the inliers' weights) and sets `point` and `inliers`
// (the indices that pass the test for `point`, in list order); with no candidate the point is
// (0, 0, 0), the list empty and the score 0.
double fit_vanishing_point(const std::vector<LineObservation>& observations,
                           const std::vector<int>& indices, double tolerance, VanishingPoint& point,
                           std::vector<int>& inliers);

// Eigen-decomposition of a symmetric 3 x 3 matrix by 30 cyclic Jacobi sweeps: on return `m` is
// (nearly) diagonal with the eigenvalues on its diagonal, and column k of `vectors` is the unit
// eigenvector of m[k][k].
void jacobi_eigen_3x3(double m[3][3], double vectors[3][3]);

#endif  // NIMBRELLE_SKYMATCH_FIND_CAMERA_H
