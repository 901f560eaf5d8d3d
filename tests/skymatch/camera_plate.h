// A pinhole plate renderer for Find Camera's tests and benchmark: an upright camera of known
// horizontal angle of view and pitch over a ground plane (painted lines, or open sea), boxes standing
// on it, and a smooth sky above the horizon; supersampled, so edges are anti-aliased as in footage.
// The truth is the camera itself: its horizon row and its angle of view.
#ifndef NIMBRELLE_TESTS_SKYMATCH_CAMERA_PLATE_H
#define NIMBRELLE_TESTS_SKYMATCH_CAMERA_PLATE_H

#include <vector>

namespace camera_plate {

struct Camera {
  int width = 640;
  int height = 360;
  double angle_of_view = 60.0;  // horizontal, degrees
  double pitch = 0.0;           // degrees; positive looks up
  double eye_height = 1.6;      // metres above the ground
};

enum class Ground {
  grid,        // two families of painted lines, at right angles, turned by the scene's yaw
  one_family,  // only the lines of the first family
  sea,         // a flat, even sea up to the horizon
  plain,       // flat ground without lines
};

enum class SkyMap {
  geometry,  // a pixel is sky when the ray through its centre hits nothing
  whole,     // every pixel (an opaque plate read over the whole layer)
  top_rows,  // the rows above sky_rows
  none,      // no pixel
};

// A box standing on the ground, placed by where it appears: at `distance` metres along the level
// view direction, `side` times the half-width of the view there to the right (negative: left).
struct Box {
  double distance, side;  // distance: metres at a 60-degree angle of view (see render)
  double width, depth, height;  // metres; width along the first family, depth along the second
};

struct Scene {
  Ground ground = Ground::grid;
  double yaw = 30.0;  // degrees between the view direction and the lines of the first family
  std::vector<Box> boxes;
  SkyMap sky_map = SkyMap::geometry;
  int sky_rows = 0;        // for SkyMap::top_rows
  bool flat_colors = false;  // sky and ground each one even colour (no gradient, no haze)
  int samples = 3;         // per pixel side
};

// The boxes of a small town in front of the camera: buildings across the view, a few posts.
std::vector<Box> town();
// Tall thin posts across the view, with no long horizontal edges of their own.
std::vector<Box> posts();

struct Plate {
  int width = 0, height = 0;
  std::vector<float> color;         // linear RGB triples, row-major from the top row
  std::vector<unsigned char> sky;   // 1: sky
};

Plate render(const Camera& camera, const Scene& scene);

// Where the horizon crosses the frame, in plate pixels from the top (a pixel's centre at i + 0.5).
double horizon_row(const Camera& camera);

}  // namespace camera_plate

#endif  // NIMBRELLE_TESTS_SKYMATCH_CAMERA_PLATE_H
