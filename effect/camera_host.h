// The camera model's questions to the host: the comp camera, the active camera layer, the reference
// zoom the cloud's framing refers to, and the camera frame at UI time. Each one answers from the
// host afresh; a host call that fails, a missing suite or any exception selects a fallback answer,
// never an error.
#ifndef NIMBRELLE_EFFECT_CAMERA_HOST_H
#define NIMBRELLE_EFFECT_CAMERA_HOST_H

#include "effect/camera_model.h"
#include "effect/param_access.h"
#include "host/suite_handler.h"

// The effect's current time as comp time, a negative time replaced by 0. False when the host
// cannot convert it.
bool comp_time_now(const AEGP_PFInterfaceSuite1* pf_interface, const PF_InData* in_data,
                   A_Time& comp_time);

// The comp camera at a comp time. False unless the host gives it with a zoom above 0.001 and a plane
// of at least 1 x 1 pixels.
bool read_comp_camera(const AEGP_PFInterfaceSuite1* pf_interface, const PF_InData* in_data,
                      const A_Time& comp_time, CompCamera& camera);

// The zoom (comp pixels) the cloud's framing refers to: the 50 mm zoom when the active camera is
// the one Create Camera made (or the one Camera Link names), the zoom an untouched standard-lens
// camera was made with, or else the camera's zoom at time 0. -1 when the comp has no usable camera.
double reference_zoom(SuiteHandler& suites, const PF_InData* in_data, A_long camera_link);

// The layer ID of the comp's active camera at a comp time (the topmost camera layer that is
// video-active), 0 when there is none or on any failure. `own`, when given, tells whether it is
// one of the cameras the effect made.
AEGP_LayerIDVal find_active_camera_layer(SuiteHandler& suites, const PF_InData* in_data,
                                         const A_Time& comp_time, bool* own);
bool any_camera_active(SuiteHandler& suites, const PF_InData* in_data, const A_Time& comp_time);

// The comp's layer at index (0 at the top): 1 when the layer count cannot be read or the index is
// out of range (the layer is then null), else the host's result.
A_Err layer_by_index(SuiteHandler& suites, AEGP_CompH comp, A_long index, AEGP_LayerH* layer);

// Whether the layer's name is one of the effect's own camera names. A missing suite throws 516.
bool is_own_camera_name(SuiteHandler& suites, AEGP_LayerH layer);

// An active camera the user made rules the vertical view (only while Tilt Rule >= 0.5).
bool user_camera_active(SuiteHandler& suites, const PF_InData* in_data, double tilt_rule,
                        const A_Time& comp_time);
// user_camera_active at the current comp time: the effect's Tilt then counts as 0.
bool tilt_rule_applies(const PF_InData* in_data, double tilt_rule);

// The camera frame as it stands at UI time for a cloud point (metres), with the given Tilt and
// Angle of View and the rest from the parameters. Clears `out` and writes its camera fields; fills
// `camera` (all zero without a comp camera) when given. True when the comp has a usable camera.
bool camera_frame_at_ui_time(const PF_InData* in_data, const ParamAccess& params, double tilt,
                             double angle_of_view, const Vec3d& point, NBParams& out,
                             CompCamera* camera);

#endif  // NIMBRELLE_EFFECT_CAMERA_HOST_H
