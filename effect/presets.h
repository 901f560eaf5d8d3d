// The eight named looks of the Preset popup (2 "Cumulus" .. 9 "Low Mist"; 1 is "Custom"), the
// values they write, and the placement of the cloud in front of the camera after a preset.
#ifndef NIMBRELLE_EFFECT_PRESETS_H
#define NIMBRELLE_EFFECT_PRESETS_H

#include <cstdint>

#include "effect/camera_model.h"
#include "effect/param_access.h"

constexpr int kFirstPreset = 2;  // "Cumulus"
constexpr int kLastPreset = 9;   // "Low Mist"
constexpr int kPresetCount = kLastPreset - kFirstPreset + 1;

// One look. Position is relative to the preset's own camera (at Altitude, looking up Tilt degrees):
// metres right, up from the ground and forward; the placement turns it into a world position.
struct PresetRecord {
  float coverage;
  float density;
  float scale;
  float detail;
  float edge_softness;
  float wind_speed;
  float evolution_speed;
  float tilt;
  float angle_of_view;
  float altitude;
  float sun_direction;  // degrees
  float sun_elevation;
  ParamColor zenith_color;
  ParamColor horizon_color;
  float haze;
  float sun_glow;
  float shading_contrast;
  int32_t shading_steps;
  float shading_smoothness;
  float saturation;
  int32_t output;     // popup item
  int32_t formation;  // NB_FORM_HERO or NB_FORM_FOG
  int32_t count;
  float position_x, position_y, position_z;
  float radius_x, radius_y, radius_z;
  int32_t flat_colors;  // non-zero: Flat Colors on with the three colours below
  ParamColor highlights;
  ParamColor midtones;
  ParamColor shadows;
};

struct PresetLightRecord {
  ParamColor sun_color;
  uint8_t zero0;
  float sun_brightness;
  ParamColor upper_shadow_color;
  ParamColor lower_shadow_color;
  uint8_t zero1[2];
  float shadow_brightness;
  float softness;
};

// Rows for presets 2..9, in that order.
extern const PresetRecord preset_records[kPresetCount];
extern const PresetLightRecord preset_light_records[kPresetCount];

// The record of a preset value, or null for any value outside 2..9.
const PresetRecord* preset_record(int preset);
const PresetLightRecord* preset_light_record(int preset);

// Writes the 59 parameters of a preset (each marked changed), Position from the record as it
// stands, camera-relative. Any preset value outside 2..9 writes nothing.
void apply_preset(ParamAccess& params, int preset);

// The soft minimum of two sizes: lo x (2 / ((lo / hi)^16 + 1))^(1/16), between lo and about 1.044 lo.
double smooth_min(double a, double b);

// What the placement knows of the comp camera. Without a camera the preset's own view is used.
struct PlacementCamera {
  bool has_camera = false;
  CompCamera camera = {};
  double reference_zoom = -1.0;
  bool lens_camera = false;
  bool tilt_rule_applies = false;  // an active user camera sets the vertical view: tilt 0
};

// Overwrites Position X, Y, Z with the place of the record's cloud in front of the camera as it
// stands at the current time: the comp camera when the comp has a usable one, else the preset's own
// view. Host failures and exceptions mean no comp camera.
void place_cloud_after_preset(const PF_InData* in_data, ParamAccess& params,
                              const PresetRecord& record);

// Choosing a named preset: apply_preset, place_cloud_after_preset, then the reference plane from the
// parameters as now written (tilt 0 when the tilt rule applies). False, writing nothing, for a
// value outside 2..9.
bool choose_preset(const PF_InData* in_data, ParamAccess& params, int preset);

// Where the preset's cloud lands, in world metres rounded to whole metres: the record's
// camera-relative position carried along the axes of the camera the preset sets up (with the current
// Pan and World Scale), a hero cloud lifted to at least Radius Y + 50.
Vec3d preset_cloud_position(const PresetRecord& record, const PlacementCamera& camera,
                            double world_scale, double pan);

// From the parameters as they stand: depth of the cloud along the view, its largest radius, and the
// view's tilt (0 when the tilt rule applies) and pan.
ReferencePlane reference_plane_values(const ParamAccess& params, bool tilt_rule_applies);
void write_reference_plane(ParamAccess& params, const ReferencePlane& plane);

#endif  // NIMBRELLE_EFFECT_PRESETS_H
