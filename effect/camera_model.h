// The camera part of NBParams: the effect's own virtual camera (Tilt, Pan, Angle of View, Altitude)
// optionally following the comp's 3-D camera. World frame: y up; at Tilt 0 and Pan 0 the camera looks
// along +z, Pan turns the view from +z toward +x, Tilt raises it toward +y. Lengths are metres, angles
// in every argument are degrees. Everything is computed in double precision and rounded to float only
// where it is stored into NBParams.
#ifndef NIMBRELLE_EFFECT_CAMERA_MODEL_H
#define NIMBRELLE_EFFECT_CAMERA_MODEL_H

#include <cstddef>
#include <cstdint>

#include "renderer/nb_shared.inl"

struct Vec3d {
  double x, y, z;
};

// The comp camera as the camera model reads it from the host.
struct CompCamera {
  // The host's 4 x 4 camera matrix, row-major. Rows 0, 1, 2: the camera's right, down and viewing
  // axes in comp space; row 3: its position in comp pixels (x right, y down, z into the screen).
  double matrix[16];
  double zoom;           // distance to the image plane, comp pixels
  double width, height;  // image plane (comp) size, pixels
};

// Focal lengths (mm on 36 mm wide film) of the host's standard camera lenses.
constexpr int kLensCount = 9;
extern const double lens_focal_lengths[kLensCount];

// Everything build_camera_frame reads. Tilt and pan are the effect's own (degrees); without a comp
// camera the matrix, zoom, plane size, reference zoom, depth, limit, lens flag and layer size are
// not read.
struct CameraFrameInput {
  bool has_comp_camera = false;
  double matrix[16] = {};
  double zoom = 0.0;
  int plane_width = 0;
  int plane_height = 0;
  double world_scale = 0.0;     // metres per comp pixel of a 1920-wide comp
  double angle_of_view = 0.0;   // degrees, horizontal
  double tilt = 0.0;
  double pan = 0.0;
  double altitude = 0.0;        // metres
  double aspect = 0.0;          // tanHalfY / tanHalfX without a comp camera
  double reference_zoom = -1.0; // comp pixels; 0.001 or less: none
  double depth = 0.0;           // the cloud's distance along the reference view (metres)
  double dolly_limit = 0.0;     // the dolly never brings the camera closer than this
  bool lens_camera = false;     // a camera layer is active and Lens Model is on: 50 mm field of view
  int layer_width = 0;          // the layer's own size when Layer Fit is on, else 0
  int layer_height = 0;
  bool has_dolly_offset = false;  // use dolly_offset instead of the dolly along the current view
  Vec3d dolly_offset = {0.0, 0.0, 0.0};
};

// Writes the 14 camera fields of `out` (tanHalfX .. upZ) and nothing else.
//
// A comp camera with a zoom of 0.001 or less, or a plane width or height below 1, cannot define a
// view (the field of view and the pixel scale divide by them): the frame is then built as if the
// comp had no camera.
void build_camera_frame(NBParams& out, const CameraFrameInput& in);

// The camera displacement (metres) that keeps a cloud framed at `depth` along the reference view
// (tilt, pan) the size it has under a 50 mm lens, when the comp's reference zoom differs from that.
Vec3d dolly_offset(double reference_zoom, int plane_width, double depth, double limit, double tilt,
                   double pan);

// Distance of (x, y, z) in front of a camera at (0, altitude, 0) looking along tilt and pan.
double forward_distance(double x, double y, double z, double altitude, double tilt, double pan);

// The view in which the cloud was framed (its depth along the view, its size, the view's tilt and
// pan), kept in the hidden reference-plane parameters after a preset. The camera model dollies a comp
// camera whose reference zoom is not the 50 mm zoom so that the cloud keeps the size it had here.
struct ReferencePlane {
  double depth, size, tilt, pan;
};

// The reference of the Cumulus look, used while Plane Size is negative (a new instance): the default
// cloud (0, 2600, 4700) of radius 1364 seen from 100 m up at tilt 28, pan 0.
ReferencePlane builtin_reference_plane();

// Whether a layer name is one the effect gives its own cameras: "Nimbrelle Camera", or that name, one
// space and one or more decimal digits, and nothing else. `name` is UTF-16 without terminator.
bool is_own_camera_name_text(const uint16_t* name, size_t length);

// Projects a world point through the virtual camera in `frame` and unprojects it through the comp
// camera at the same depth, giving comp-space pixels. False when the point is not more than 1 m in
// front of the camera or either camera is degenerate.
bool cloud_point_to_comp_space(const NBParams& frame, const CompCamera& camera, const Vec3d& point,
                               double world_scale, Vec3d& out);

#endif  // NIMBRELLE_EFFECT_CAMERA_MODEL_H
