// The per-frame scene set-up: the main effect's parameters at one time turned into one NBParams
// record for the renderer, with a SceneSnapshot beside it for smart pre-render. Called for the
// frame, for each motion probe and for each shutter sample, each at its own time, on the host's
// render threads. Computes in double precision and stores single-precision fields.
#ifndef NIMBRELLE_EFFECT_SCENE_SETUP_H
#define NIMBRELLE_EFFECT_SCENE_SETUP_H

#include <cstdint>

#include "effect/param_host.h"  // ParamTime, checkout_param_value
#include "host/pf_effect.h"
#include "host/suite_handler.h"
#include "renderer/nb_shared.inl"

// What smart pre-render needs beside an NBParams.
struct SceneSnapshot {
  bool has_comp_camera;      // the comp camera was usable at this time
  bool lens_camera;          // Lens Model on and a camera layer active
  double camera_matrix[16];  // the comp camera (all zero without one)
  double camera_zoom;
  double wind_x, wind_z;  // wind travel used for this time, metres
  double evolution;       // evolution angle used for this time, degrees
  int output;             // Output popup
  bool low_quality;       // the host asked for low render quality
  double position_x, position_y, position_z;
  double largest_radius;  // max(Radius X, Radius Y, Radius Z)
};

// Builds the NBParams of the effect's parameters at `time` into `out`, which the caller passes
// all zero (fields no step writes stay 0, orgX and orgY among them), and its snapshot. Returns 0,
// or the host error of the first parameter checkout that failed. A time scale of 0 names no time:
// the call then fails with PF_Err_BAD_CALLBACK_PARAM before asking the host anything.
PF_Err build_render_params(const PF_InData* in_data, SuiteHandler& suites, const ParamTime& time,
                           double reference_zoom, NBParams& out, SceneSnapshot& snapshot);

// --- helpers of the set-up ---

// An 8-bit sRGB channel decoded to linear with the IEC 61966-2-1 curve, in single precision.
float srgb8_to_linear(uint8_t byte);

// Perceived brightness of a linear colour: the luma weights, but never below a quarter of the
// strongest channel (so a saturated blue still counts as bright).
double perceived_brightness(double r, double g, double b);

// An sRGB colour multiplied by a tint, then brought back to the colour's perceived brightness.
void tint_keep_brightness(uint8_t r, uint8_t g, uint8_t b, double tr, double tg, double tb,
                          float out[3]);

// The noise offsets for a wind travel, an evolution angle (degrees), the base and detail noise
// lengths P and p, the seed offsets o1..o3 and the anchor ratio r.
void set_noise_offsets(NBParams& P, double wind_x, double wind_z, double evolution,
                       double base_length, double detail_length, double o1, double o2, double o3,
                       double anchor_ratio);

// Which motion streams are animated (keys or an expression).
struct MotionVarying {
  bool wind_speed = false;
  bool wind_direction = false;
  bool evolution_speed = false;
  bool any() const { return wind_speed || wind_direction || evolution_speed; }
};

// Asks the host whether Wind Speed, Wind Direction and Evolution Speed vary over time. A host
// call that fails leaves that flag false; a missing suite or any exception returns the flags found
// so far. Reads the process-wide plug-in ID.
MotionVarying motion_streams_time_varying(SuiteHandler& suites, const PF_InData* in_data);

// Replaces the wind travel (when Wind Speed or Wind Direction varies) and the evolution angle (when
// Evolution Speed varies) by trapezoid integrals of the animated speeds from time 0 to `time`.
// `wind_speed`, `wind_direction` (degrees) and `evolution_speed` are the values at `time`; a
// stream whose checkout fails keeps that value. Does nothing for a time scale of 0.
void integrate_motion_params(const PF_InData* in_data, const ParamTime& time,
                             const MotionVarying& varying, double wind_speed,
                             double wind_direction, double evolution_speed, double& wind_x,
                             double& wind_z, double& evolution);

// The light model's fields for a formation (NB_FORM_HERO or NB_FORM_FOG), the Sun Color bytes and
// the sun brightness (Sun Brightness / 100).
void apply_light_model(NBParams& P, int formation, uint8_t sun_r, uint8_t sun_g, uint8_t sun_b,
                       float sun_brightness);

// March steps and light-march steps for a Quality popup value, at high or low render quality.
struct QualitySteps {
  int steps;
  int light_steps;
};
QualitySteps quality_steps(int quality, bool low_quality);

// The time of a shutter offset of `offset_degrees` (of a frame) after the frame time, in host units
// made up to 256 times finer so that it lands between frames: time, step and scale all multiplied
// by the refinement h = floor(2e9 / (|time_step| + |current_time| + 1)), kept to 1..256 and
// lowered so that the refined scale stays within 32 bits. False when the frame has no time scale,
// the offset is not finite, or the sample time does not fit a 32-bit host time.
bool shutter_param_time(A_long current_time, A_long time_step, A_u_long time_scale,
                        double offset_degrees, ParamTime& out);

#endif  // NIMBRELLE_EFFECT_SCENE_SETUP_H
