// The main effect's parameters as the host's UI and project see them: which parameters are look
// parameters, which flat-colour slots a palette uses, the four controls whose visibility follows
// Light Model, and the small host operations several subsystems share (greying a control out,
// hiding a parameter stream, acquiring the stream suites, checking out one value at a time).
#ifndef NIMBRELLE_EFFECT_PARAM_HOST_H
#define NIMBRELLE_EFFECT_PARAM_HOST_H

#include <cstddef>

#include "effect/param_index.h"
#include "host/aegp_suites.h"
#include "host/pf_effect.h"
#include "host/suite_handler.h"

// Parameters whose change turns Preset back to "Custom": the look of the cloud, its place and
// the camera's framing of it. Sorted.
inline constexpr ParamIndex look_param_indices[] = {
    // Output, formation and the cloud's place and size.
    P_OUTPUT, P_FORMATION, P_COUNT, P_POSITION_X, P_POSITION_Y, P_POSITION_Z, P_RADIUS_X,
    P_RADIUS_Y, P_RADIUS_Z,
    // Material.
    P_COVERAGE, P_DENSITY, P_SCALE, P_DETAIL, P_EDGE_SOFTNESS, P_BASE_FLATNESS, P_HEIGHT_FALLOFF,
    P_FOG_COLOR,
    // Motion and camera.
    P_WIND_SPEED, P_EVOLUTION_SPEED, P_ALTITUDE, P_TILT, P_ANGLE_OF_VIEW,
    // Lighting.
    P_SUN_DIRECTION, P_SUN_ELEVATION, P_SUN_COLOR, P_SUN_BRIGHTNESS, P_LOWER_SHADOW_COLOR,
    P_UPPER_SHADOW_COLOR, P_SHADOW_BRIGHTNESS, P_BACKLIGHT_GLOW, P_INNER_LIGHT, P_HARDNESS,
    P_SOFTNESS,
    // Sky.
    P_ZENITH_COLOR, P_HORIZON_COLOR, P_GROUND_TINT, P_HORIZON_HEIGHT, P_HORIZON_BLUR, P_HAZE,
    P_SUN_GLOW, P_SUN_DISC, P_SUN_DISC_SIZE,
    // Style.
    P_SHADING_CONTRAST, P_SHADING_STEPS, P_FLAT_COLORS, P_HIGHLIGHTS, P_BRIGHTS, P_MIDTONES,
    P_DARKTONES, P_SHADOWS, P_SHADING_SMOOTHNESS, P_SATURATION};
inline constexpr size_t kLookParamCount = sizeof look_param_indices / sizeof look_param_indices[0];

// Whether a change of `index` turns Preset back to "Custom".
bool is_look_param(int index);

// The five flat-colour slots, darkest first: slot 0 is Shadows, slot 4 Highlights.
inline constexpr ParamIndex flat_slot_params[5] = {P_SHADOWS, P_DARKTONES, P_MIDTONES, P_BRIGHTS,
                                                   P_HIGHLIGHTS};

// The slots a palette of n shading steps uses (row n - 1, n = 1..5): `count` slots in `slots`.
struct FlatSlotRow {
  int count;
  int slots[5];
};
inline constexpr FlatSlotRow flat_slot_table[5] = {
    {1, {4}}, {2, {0, 4}}, {3, {0, 2, 4}}, {4, {0, 1, 3, 4}}, {5, {0, 1, 2, 3, 4}}};

// Whether a palette of n steps (clamped to 1..5) uses slot `slot`.
bool flat_slot_used(int steps, int slot);

// Backlight Glow, Inner Light, Hardness and Softness: shown or hidden by Light Model. With Light
// Model on the first three are hidden and Softness is shown; off, the reverse.
inline constexpr ParamIndex light_model_params[4] = {P_BACKLIGHT_GLOW, P_INNER_LIGHT, P_HARDNESS,
                                                     P_SOFTNESS};

// Whether a light-model parameter belongs hidden for a Light Model state.
inline bool light_model_param_hidden(ParamIndex index, bool light_model_on) {
  return light_model_on ? index != P_SOFTNESS : index == P_SOFTNESS;
}

// A parameter checkout time in the host's units.
struct ParamTime {
  A_long time;
  A_long time_step;
  A_u_long time_scale;
};

// Checks out parameter `index` at `time` into `def` (cleared first) and checks a copy straight back
// in, so the caller keeps a private copy of the value. Returns the checkout's error, else 0. Safe
// on render threads: it touches only the host and the caller's memory.
PF_Err checkout_param_value(const PF_InData* in_data, const ParamTime& time, PF_ParamIndex index,
                            PF_ParamDef* def);

// Greys a control out (enabled false) or back in through PF_UpdateParamUI, only when its UI flags
// change; the new flags are then kept in `params` too. Returns the host's error; a missing
// "PF Param Utils Suite" throws 516.
PF_Err set_param_enabled(const PF_InData* in_data, PF_ParamDef* params[], ParamIndex index,
                         bool enabled);

// The enable rules: controls that have no effect in the current settings are greyed out.
// Returns the first host error (the rest are then left as they were), else 0. The rules need the
// whole parameter array: with fewer parameters than the effect adds, nothing is touched.
PF_Err update_param_enables(const PF_InData* in_data, PF_ParamDef* params[]);

// The four AEGP suites that stream work needs, acquired once per handler.
struct StreamSuites {
  const AEGP_PFInterfaceSuite1* pf_interface;
  const AEGP_EffectSuite4* effect;
  const AEGP_StreamSuite9* stream;
  const AEGP_DynamicStreamSuite5* dynamic_stream;
};
// Throws 516 when the host lacks one of them.
StreamSuites acquire_stream_suites(SuiteHandler& suites);

// Sets or clears the hidden flag of parameter `index` of `effect`, without undo. True only when
// the flag changed and reads back as wished; any failure gives false. Never throws.
bool set_param_stream_hidden(SuiteHandler& suites, AEGP_EffectRefH effect, PF_ParamIndex index,
                             bool hidden) noexcept;

// The visibility rule for Light Model: each of light_model_params hidden or shown as the state
// asks. True when any flag changed. Never throws.
bool apply_light_model_visibility(SuiteHandler& suites, AEGP_EffectRefH effect,
                                  bool light_model_on) noexcept;

#endif  // NIMBRELLE_EFFECT_PARAM_HOST_H
