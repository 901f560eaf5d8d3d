/*
 * Turns the effect's parameters, the layer and the comp camera at one time into the NBParams
 * record for a frame, plus a snapshot of the values it was built from. build_render_params drives
 * the work: it checks out the parameters, reads the camera, fixes the dolly reference, builds the
 * frame, then fills material, motion, light, sky, style and shape. Later steps reuse or overwrite
 * fields of earlier ones, so their order matters. Wind and evolution are speed times time unless a
 * stream varies, when they are integrated from time 0. shutter_param_time makes the finer host
 * times needed for sub-frame offsets.
 */
#include "effect/scene_setup.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include "effect/camera_host.h"
#include "effect/camera_model.h"
#include "effect/cloud_geometry.h"
#include "effect/param_access.h"
#include "effect/presets.h"
#include "host/aegp_scoped.h"
#include "host/plugin_state.h"

namespace {

constexpr double kPi = 3.14159265358979323846;
constexpr double kRad = kPi / 180.0;
// A reference zoom at or below this counts as absent, and no dolly offset is computed.
constexpr double kMinZoom = 0.001;

// The light model's references per formation: sun, sky (upper shadow) and ground (lower shadow)
// colours as sRGB bytes, backlight glow and inner light in percent.
struct LightReference {
  // Kept as bytes so that they pass through the same srgb8_to_linear as the user's colours.
  uint8_t sun[3];
  uint8_t sky[3];
  uint8_t ground[3];
  double glow;
  double inner_light;
};
// The same colours, glow and inner light that presets 2 to 5 write, so for those looks the light
// model's sun gain comes out as 1.
constexpr LightReference kHeroLight = {{255, 245, 225}, {130, 170, 225}, {105, 105, 110}, 50, 60};
constexpr LightReference kFogLight = {{255, 255, 255}, {160, 160, 165}, {90, 90, 95}, 40, 70};

// Sun disc edges of the default size, as cosines between the ray and the sun.
constexpr double kDiscOuterCos = 0.9999200105667114;
// The inner edge has the larger cosine because it is nearer the sun's centre: about 0.36 degrees
// against 0.72 for the outer edge.
constexpr double kDiscInnerCos = 0.9999799728393555;

// Based on floor, so a negative input also lands in the range from 0 to 1: -0.25 gives 0.75.
double frac(double x) { return x - std::floor(x); }

// One parameter at a time, or `fallback` when the checkout fails.
double value_or(const PF_InData* in_data, const ParamTime& time, ParamIndex index,
                double fallback) {
  PF_ParamDef def;
  if (checkout_param_value(in_data, time, index, &def) != PF_Err_NONE) return fallback;
  return param_def_number(def);
}

// A host double rounded to the nearest 32-bit host time: NaN gives 0, the ends saturate.
A_long saturating_round(double v) {
  // NaN is the one value that differs from itself. It has to be caught first, since it would pass
  // both range tests below and reach llround.
  if (!(v == v)) return 0;
  if (v >= 2147483647.0) return INT32_MAX;
  if (v <= -2147483648.0) return INT32_MIN;
  return static_cast<A_long>(std::llround(v));
}

// A host double as an int after ceil, saturated the same way.
int saturating_ceil(double v) { return saturating_trunc(std::ceil(v)); }

// The parameters every step reads, in index order; the first checkout that fails ends the
// set-up with its error. Tilt Rule and the reference plane are checked out on their own, since
// a failure there has a fallback.
constexpr ParamIndex kSceneParams[] = {
    P_OUTPUT, P_FORMATION, P_COUNT, P_POSITION_X, P_POSITION_Y, P_POSITION_Z, P_RADIUS_X,
    P_RADIUS_Y, P_RADIUS_Z, P_ROTATION_X, P_ROTATION_Y, P_ROTATION_Z, P_COVERAGE, P_DENSITY,
    P_SCALE, P_DETAIL, P_EDGE_SOFTNESS, P_BASE_FLATNESS, P_HEIGHT_FALLOFF, P_FOG_COLOR,
    P_RANDOM_SEED, P_TEXTURE_ANCHOR, P_SCALE_ANCHOR, P_PUFF_RULE, P_LAYER_FIT, P_SIZE_DENSITY,
    P_WIND_SPEED, P_WIND_DIRECTION, P_EVOLUTION, P_EVOLUTION_SPEED, P_WORLD_SCALE, P_ALTITUDE,
    P_TILT, P_PAN, P_ANGLE_OF_VIEW, P_LENS_MODEL, P_SUN_DIRECTION, P_SUN_ELEVATION, P_SUN_COLOR,
    P_SUN_BRIGHTNESS, P_LOWER_SHADOW_COLOR, P_UPPER_SHADOW_COLOR, P_SHADOW_BRIGHTNESS,
    P_BACKLIGHT_GLOW, P_INNER_LIGHT, P_HARDNESS, P_SOFTNESS, P_LIGHT_MODEL, P_ZENITH_COLOR,
    P_HORIZON_COLOR, P_GROUND_TINT, P_HORIZON_HEIGHT, P_HORIZON_BLUR, P_HAZE, P_SUN_GLOW,
    P_SUN_DISC, P_SUN_DISC_SIZE, P_SHADING_CONTRAST, P_SHADING_STEPS, P_FLAT_COLORS, P_HIGHLIGHTS,
    P_BRIGHTS, P_MIDTONES, P_DARKTONES, P_SHADOWS, P_SHADING_SMOOTHNESS, P_SATURATION, P_QUALITY,
    P_COLOR_SPACE, P_HIGHLIGHT_ROLLOFF};

// The layer's size in pixels at the current downsampling. A zero denominator names no scale: the
// layer is then taken at full size.
int downsampled_size(A_long size, const PF_RationalScale& scale) {
  // A width of 1921 at one half is 960.5 and becomes 961. The small subtraction stops a product
  // that rounding left just above a whole number from gaining an extra pixel, and the result is at
  // least 1 even for an empty layer.
  const double factor = scale.den != 0 ? static_cast<double>(scale.num) / static_cast<double>(scale.den) : 1.0;
  return std::max(1, saturating_ceil(static_cast<double>(size) * factor - 1e-6));
}

void decode(ParamColor c, float& r, float& g, float& b) {
  r = srgb8_to_linear(c.red);
  g = srgb8_to_linear(c.green);
  b = srgb8_to_linear(c.blue);
}

}  // namespace

// The sRGB decoding curve. Bytes up to 10 (0.0392) use the straight part near black and bytes from
// 11 (0.0431) the power part.
float srgb8_to_linear(uint8_t byte) {
  const float c = static_cast<float>(byte) / 255.0f;
  if (c <= 0.0f) return 0.0f;
  if (c <= 0.04045f) return c * 0.07739938f;
  return std::pow((c + 0.055f) * 0.94786733f, 2.4f);
}

// Weighted luminance, but at least a quarter of the strongest channel. Pure blue would weigh just
// 0.0722 and counts as 0.25 instead, which limits how far a gain divided by this value can grow.
double perceived_brightness(double r, double g, double b) {
  return std::max(0.7152 * g + 0.2126 * r + 0.0722 * b, 0.25 * std::max(r, std::max(g, b)));
}

// Multiplies the linear colour by the tint, then rescales it to the perceived brightness it had
// before. With a tint of 1, 1, 1 the gain is 1 and the plain decoded colour comes out. A black
// result gives 0 and not NaN, thanks to the floor under the divisor.
void tint_keep_brightness(uint8_t r, uint8_t g, uint8_t b, double tr, double tg, double tb,
                          float out[3]) {
  const double k[3] = {srgb8_to_linear(r), srgb8_to_linear(g), srgb8_to_linear(b)};
  const double t[3] = {k[0] * tr, k[1] * tg, k[2] * tb};
  const double gain = perceived_brightness(k[0], k[1], k[2]) /
                      std::max(perceived_brightness(t[0], t[1], t[2]), 1e-12);
  for (int i = 0; i < 3; ++i) out[i] = static_cast<float>(t[i] * gain);
}

// Wind is subtracted and evolution added, on top of seed offsets o1 to o3 that are weighted
// differently for base and detail so the two noises do not share a start. r scales the evolution
// travel alone; wind and seed offsets ignore it.
void set_noise_offsets(NBParams& P, double wind_x, double wind_z, double evolution,
                       double base_length, double detail_length, double o1, double o2, double o3,
                       double r) {
  // Evolution is in degrees. One full turn with a base length of 14000 and r = 1 moves the base
  // noise by 14000 x 0.2 = 2800 in Y.
  const double turns = evolution / 360.0;
  P.baseOffX = static_cast<float>(o1 - wind_x);
  const double evo_base_y = turns * base_length * 0.2 * r;
  P.evoBaseY = static_cast<float>(evo_base_y);
  P.baseOffY = static_cast<float>(evo_base_y + o2);
  P.baseOffZ = static_cast<float>(0.7 * o3 - wind_z);

  // Detail drifts on all three axes at unequal rates: one turn with a detail length of 1400 gives
  // 518, 294 and 742.
  const double evo_det_x = turns * 0.37 * detail_length * r;
  const double evo_det_y = turns * 0.21 * detail_length * r;
  const double evo_det_z = turns * 0.53 * detail_length * r;
  P.evoDetX = static_cast<float>(evo_det_x);
  P.evoDetY = static_cast<float>(evo_det_y);
  P.evoDetZ = static_cast<float>(evo_det_z);
  // The detail noise is carried 15 percent further by the wind than the base noise, so the small
  // shapes slide over the large ones.
  P.detOffX = static_cast<float>(evo_det_x - 1.15 * wind_x + 0.3 * o1);
  P.detOffY = static_cast<float>(0.4 * o2 + evo_det_y);
  P.detOffZ = static_cast<float>(evo_det_z - 1.15 * wind_z + 0.5 * o3);
}

// Asks the host which of the three speed streams change over time. The answer decides whether
// build_render_params may multiply speed by time or has to integrate.
MotionVarying motion_streams_time_varying(SuiteHandler& suites, const PF_InData* in_data) {
  MotionVarying flags;
  try {
    const auto* pfi = suites.get<AEGP_PFInterfaceSuite1>();
    const auto* effects = suites.get<AEGP_EffectSuite4>();
    const auto* streams = suites.get<AEGP_StreamSuite9>();
    ScopedEffectRef effect(effects);
    if (pfi->AEGP_GetNewEffectForEffect(plugin_id.load(), in_data->effect_ref, effect.out()) != 0 ||
        effect.get() == nullptr) {
      return flags;
    }
    const struct {
      ParamIndex index;
      bool MotionVarying::*flag;
    } wanted[] = {{P_WIND_SPEED, &MotionVarying::wind_speed},
                  {P_WIND_DIRECTION, &MotionVarying::wind_direction},
                  {P_EVOLUTION_SPEED, &MotionVarying::evolution_speed}};
    for (const auto& w : wanted) {
      ScopedStreamRef stream(streams);
      if (streams->AEGP_GetNewEffectStreamByIndex(plugin_id.load(), effect.get(), w.index,
                                                  stream.out()) != 0 ||
          stream.get() == nullptr) {
        // One stream that cannot be reached leaves its own flag alone and does not cost the others
        // their answer.
        continue;
      }
      A_Boolean varying = 0;
      if (streams->AEGP_IsStreamTimevarying(stream.get(), &varying) == 0) {
        flags.*w.flag = varying != 0;
      }
    }
  } catch (...) {
  }
  // Also reached after an exception, with the flags found up to then kept.
  return flags;
}

// Integrates the speeds from time 0 to the current time with the trapezoid rule. A wind speed
// rising evenly from 0 to 10 over 2 seconds gives a travel of 10, where speed times time would
// give 20. Outputs whose streams do not vary keep the values the caller passed in.
void integrate_motion_params(const PF_InData* in_data, const ParamTime& time,
                             const MotionVarying& varying, double wind_speed,
                             double wind_direction, double evolution_speed, double& wind_x,
                             double& wind_z, double& evolution) {
  if (time.time_scale == 0 || !varying.any()) return;
  const double scale = static_cast<double>(time.time_scale);
  const double T = static_cast<double>(time.time) / scale;
  const double sign = T < 0.0 ? -1.0 : 1.0;
  const double A = std::fabs(T);
  // A quarter second, or 4096 steps over more than 1024 s. N is therefore at most 4096.
  const double dt = 4.0 * A > 4096.0 ? A / 4096.0 : 0.25;
  // At 10.1 seconds dt is 0.25 and N is 40, which reaches 10.0 and leaves the last 0.1 to the
  // loop's closing pass. At 2048 seconds dt grows to 0.5 and N is 4096.
  const int N = static_cast<int>(std::min(4096.0, std::floor(A / dt)));

  struct Sample {
    double vx, vz, e;
  };
  auto sample_at = [&](double tau) {
    double speed = wind_speed, direction = wind_direction, evo_speed = evolution_speed;
    // The walk runs over positive tau; the sign turns it towards negative host times when the
    // current time lies before 0.
    const A_long host_time = saturating_round(tau * sign * scale);
    // At the current time the values the caller already holds are used, which saves the checkouts.
    if (host_time != time.time) {
      const ParamTime at{host_time, time.time_step, time.time_scale};
      if (varying.wind_speed) speed = value_or(in_data, at, P_WIND_SPEED, wind_speed);
      if (varying.wind_direction) direction = value_or(in_data, at, P_WIND_DIRECTION, wind_direction);
      if (varying.evolution_speed) {
        evo_speed = value_or(in_data, at, P_EVOLUTION_SPEED, evolution_speed);
      }
    }
    // Speed and direction are turned into X and Z velocity before averaging, so a turning wind is
    // summed as a vector. Direction 0 blows along +Z and 90 along +X.
    const double d = direction * kRad;
    return Sample{std::sin(d) * speed, std::cos(d) * speed, evo_speed};
  };

  double sum_x = 0.0, sum_z = 0.0, sum_e = 0.0;
  double tau0 = 0.0;
  Sample s0 = sample_at(0.0);
  for (int i = 0; i <= N; ++i) {
    // The pass with i equal to N ends exactly at A. When A is a whole number of steps, that pass
    // has no length and the test below ends the loop.
    const double tau = i < N ? (i + 1) * dt : A;
    if (tau0 >= tau) break;
    const Sample s = sample_at(tau);
    const double half = (tau - tau0) / 2.0;
    sum_x += (s.vx + s0.vx) * half;
    sum_z += (s.vz + s0.vz) * half;
    sum_e += (s.e + s0.e) * half;
    tau0 = tau;
    s0 = s;
  }
  if (varying.wind_speed || varying.wind_direction) {
    // For a negative time the integral from 0 runs backwards, which flips its sign. Both
    // components are replaced even if just speed or direction varies, since each depends on both.
    wind_x = sign * sum_x;
    wind_z = sign * sum_z;
  }
  if (varying.evolution_speed) evolution = sign * sum_e;
}

// Overwrites the sun colour, gForward and fluff that build_render_params set from the parameters,
// and adds the formation's reference sky and ground. The sun gain evens out hue, so colours with
// the same strongest channel light the cloud with the same perceived brightness.
void apply_light_model(NBParams& P, int formation, uint8_t sun_r, uint8_t sun_g, uint8_t sun_b,
                       float sun_brightness) {
  const LightReference& ref = formation == NB_FORM_FOG ? kFogLight : kHeroLight;
  const double S[3] = {srgb8_to_linear(sun_r), srgb8_to_linear(sun_g), srgb8_to_linear(sun_b)};
  const double R[3] = {srgb8_to_linear(ref.sun[0]), srgb8_to_linear(ref.sun[1]),
                       srgb8_to_linear(ref.sun[2])};
  const double pb_s = perceived_brightness(S[0], S[1], S[2]);
  const double pb_r = perceived_brightness(R[0], R[1], R[2]);
  const double max_s = std::max(S[0], std::max(S[1], S[2]));
  const double max_r = std::max(R[0], std::max(R[1], R[2]));
  // The reference colour itself gives u = 1. Pure blue at full strength under the hero light has a
  // perceived brightness of 0.25 against about 0.92, so u is about 3.7. A black sun gives 0
  // instead of a division by zero.
  const float u = pb_s > 0.0 ? static_cast<float>(pb_r / pb_s * max_s / max_r) : 0.0f;
  const double b = sun_brightness;

  P.sunR = static_cast<float>(S[0] * b * u);
  P.sunG = static_cast<float>(S[1] * b * u);
  P.sunB = static_cast<float>(S[2] * b * u);
  // Follows the sun's strength relative to the reference but stops at 1: half brightness with the
  // reference colour gives 0.5, double brightness still 1.
  P.lmG = static_cast<float>(std::min(b * max_s / max_r, 1.0));
  // Fog gets the same fields filled in but leaves the flag at 0.
  P.lmOn = formation == NB_FORM_HERO ? 1 : 0;
  // The hero glow of 50 percent gives 0.675 and the fog glow of 40 percent gives 0.63.
  P.gForward = static_cast<float>(ref.glow / 100.0 * 0.45 + 0.45);
  P.fluff = static_cast<float>(ref.inner_light / 100.0);

  float sky[3], ground[3];
  // Factors of 1 leave the reference colours as decoded.
  tint_keep_brightness(ref.sky[0], ref.sky[1], ref.sky[2], 1.0, 1.0, 1.0, sky);
  tint_keep_brightness(ref.ground[0], ref.ground[1], ref.ground[2], 1.0, 1.0, 1.0, ground);
  P.lrSkyR = sky[0];
  P.lrSkyG = sky[1];
  P.lrSkyB = sky[2];
  P.lrGndR = ground[0];
  P.lrGndG = ground[1];
  P.lrGndB = ground[2];
}

QualitySteps quality_steps(int quality, bool low_quality) {
  QualitySteps q;
  switch (quality) {
    case NB_QUAL_DRAFT:
      q = {24, 4};
      break;
    case NB_QUAL_HIGH:
      q = {96, 6};
      break;
    case NB_QUAL_ULTRA:
      q = {160, 8};
      break;
    default:  // Normal, and any value the popup does not have
      q = {48, 6};
      break;
  }
  // Halves the view steps but never takes the light steps below 4: Normal goes from 48 and 6 to 24
  // and 4, Draft from 24 and 4 to 12 and 4.
  if (low_quality) {
    q.steps /= 2;
    if (q.light_steps > 4) q.light_steps -= 2;
  }
  return q;
}

// Expresses a shutter offset in whole host time units by refining the time scale by h. Time 100,
// step 1 and scale 24 with 180 degrees gives h = 256, an offset of 128 and time 25728 at scale
// 6144, which is 4.1875 s or frame 100.5. On false, `out` is left untouched.
bool shutter_param_time(A_long current_time, A_long time_step, A_u_long time_scale,
                        double offset_degrees, ParamTime& out) {
  if (time_scale == 0 || !std::isfinite(offset_degrees)) return false;
  // In 64 bits: |INT32_MIN| does not fit a 32-bit integer.
  const int64_t span = std::llabs(static_cast<int64_t>(time_step)) +
                       std::llabs(static_cast<int64_t>(current_time)) + 1;
  // Keeps h times the span near or below two billion, so the refined time and step fit 32 bits
  // with a little room for the offset. The 1 in the span prevents a division by zero.
  int64_t h = static_cast<int64_t>(std::floor(2e9 / static_cast<double>(span)));
  h = std::min<int64_t>(std::max<int64_t>(h, 1), 256);
  // The refined scale must stay a 32-bit host scale: refine less rather than wrap.
  h = std::min<int64_t>(h, std::max<int64_t>(1, static_cast<int64_t>(UINT32_MAX / time_scale)));
  const int64_t step = h * static_cast<int64_t>(time_step);
  const double offset = std::floor(offset_degrees / 360.0 * static_cast<double>(step) + 0.5);
  const double t = offset + static_cast<double>(h * static_cast<int64_t>(current_time));
  // Written as a negated range test so that a NaN fails it too. It must come before the casts,
  // which are undefined for values outside the range.
  if (!(t >= -2147483648.0 && t <= 2147483647.0) || step < INT32_MIN || step > INT32_MAX) {
    return false;
  }
  out.time = static_cast<A_long>(t);
  out.time_step = static_cast<A_long>(step);
  out.time_scale = static_cast<A_u_long>(h * static_cast<int64_t>(time_scale));
  return true;
}

PF_Err build_render_params(const PF_InData* in_data, SuiteHandler& suites, const ParamTime& time,
                           double ref_zoom, NBParams& P, SceneSnapshot& snap) {
  // Done before the first return, so the caller gets an all-zero snapshot on failure and not a
  // stale one.
  std::memset(&snap, 0, sizeof snap);
  // Without a scale a time means nothing; every checkout and the motion integrals divide by it.
  if (time.time_scale == 0) return PF_Err_BAD_CALLBACK_PARAM;

  // 1. The rendered layer's size at the current downsampling.
  P.layerW = downsampled_size(in_data->width, in_data->downsample_x);
  P.layerH = downsampled_size(in_data->height, in_data->downsample_y);

  // 2. Every parameter the steps read, at this time.
  std::vector<PF_ParamDef> defs(P_NUM_PARAMS);
  // The accessor below looks parameters up by index through this pointer table. Slots outside
  // kSceneParams hold zeroed definitions, so a parameter read through v() has to be listed there
  // first.
  std::vector<PF_ParamDef*> ptrs(P_NUM_PARAMS, nullptr);
  for (int i = 0; i < P_NUM_PARAMS; ++i) ptrs[i] = &defs[i];
  for (ParamIndex index : kSceneParams) {
    if (const PF_Err err = checkout_param_value(in_data, time, index, &defs[index])) return err;
  }
  // Falls back to 0, so a failed checkout cannot end the set-up.
  const double tilt_rule = value_or(in_data, time, P_TILT_RULE, 0.0);
  const PFParamArray p(ptrs.data());
  auto v = [&p](ParamIndex i) { return p.value(i); };

  const double pos_x = v(P_POSITION_X), pos_y = v(P_POSITION_Y), pos_z = v(P_POSITION_Z);
  const double rad_x = v(P_RADIUS_X), rad_y = v(P_RADIUS_Y), rad_z = v(P_RADIUS_Z);
  const double tilt = v(P_TILT), pan = v(P_PAN), altitude = v(P_ALTITUDE);
  const bool lens_model = v(P_LENS_MODEL) != 0.0;
  const bool fog = saturating_trunc(v(P_FORMATION)) == 2;
  const int formation = fog ? NB_FORM_FOG : NB_FORM_HERO;

  // 3. The comp camera at this time.
  CompCamera cam{};
  bool has_camera = false, lens_camera = false, user_camera = false;
  try {
    const auto* pfi = suites.get<AEGP_PFInterfaceSuite1>();
    A_Time comp_time{0, 1};
    if (pfi->AEGP_ConvertEffectToCompTime(in_data->effect_ref, time.time, time.time_scale,
                                          &comp_time) == 0) {
      // A layer that starts before the comp can map to a negative comp time; the camera is then
      // read at the comp's start.
      if (comp_time.value < 0) comp_time.value = 0;
      if (read_comp_camera(pfi, in_data, comp_time, cam)) {
        has_camera = true;
        // Both the Lens Model parameter and an active camera are needed.
        lens_camera = lens_model && any_camera_active(suites, in_data, comp_time);
        user_camera = user_camera_active(suites, in_data, tilt_rule, comp_time);
      }
    }
  } catch (...) {
    // A throw can come after has_camera was set, so the three flags fall together and the frame is
    // built as if the comp had no camera.
    has_camera = lens_camera = user_camera = false;
  }
  // Drops a partly read matrix or zoom, which would otherwise reach the frame and the snapshot.
  if (!has_camera) cam = CompCamera{};

  // 4. Pixel aspect and aspect of the layer.
  double pixel_aspect = 1.0;
  const PF_RationalScale& par = in_data->pixel_aspect_ratio;
  if (par.den != 0 && par.num > 0) pixel_aspect = double(par.num) / double(par.den);
  // An implausible ratio is ignored rather than clamped.
  if (!(pixel_aspect >= 0.05 && pixel_aspect <= 20.0)) pixel_aspect = 1.0;
  // Height over width in square pixels: 1440 x 1080 with a pixel aspect of 4/3 gives 1080 / 1920 =
  // 0.5625.
  const double aspect = in_data->height / (std::max<double>(1.0, in_data->width) * pixel_aspect);

  // 5. The reference the dolly keeps the cloud's size against.
  CameraFrameInput in;
  // Depth and limit of the cloud as it stands now. They remain in force when there is no camera or
  // no reference zoom, and are replaced by the plane's values otherwise.
  in.depth = forward_distance(pos_x, pos_y, pos_z, altitude, tilt, pan);
  in.dolly_limit = 1.5 * std::max(rad_x, std::max(rad_y, rad_z));
  if (has_camera && ref_zoom > kMinZoom) {
    const double plane_size = value_or(in_data, time, P_PLANE_SIZE, 0.0);
    ReferencePlane plane;
    // The sign of the stored size selects the source: negative for the built-in plane, positive
    // for the stored one, zero for the fallback. A failed checkout also reads as zero.
    if (plane_size < 0.0) {
      plane = builtin_reference_plane();
    } else if (plane_size > 0.0) {
      plane = ReferencePlane{value_or(in_data, time, P_PLANE_DEPTH, 0.0), plane_size,
                             value_or(in_data, time, P_PLANE_TILT, tilt),
                             value_or(in_data, time, P_PLANE_PAN, pan)};
    } else {
      // Not set (an old project): the cloud as it stood at time 0.
      double x = pos_x, y = pos_y, z = pos_z, rx = rad_x, ry = rad_y, rz = rad_z;
      double t0 = tilt, p0 = pan, a0 = altitude;
      // At time 0 the values in hand are already the wanted ones. Elsewhere each value is fetched
      // on its own, and one that fails keeps its current value.
      if (time.time != 0) {
        const ParamTime zero{0, time.time_step, time.time_scale};
        x = value_or(in_data, zero, P_POSITION_X, x);
        y = value_or(in_data, zero, P_POSITION_Y, y);
        z = value_or(in_data, zero, P_POSITION_Z, z);
        rx = value_or(in_data, zero, P_RADIUS_X, rx);
        ry = value_or(in_data, zero, P_RADIUS_Y, ry);
        rz = value_or(in_data, zero, P_RADIUS_Z, rz);
        t0 = value_or(in_data, zero, P_TILT, t0);
        p0 = value_or(in_data, zero, P_PAN, p0);
        a0 = value_or(in_data, zero, P_ALTITUDE, a0);
      }
      plane = ReferencePlane{forward_distance(x, y, z, a0, t0, p0), std::max(rx, std::max(ry, rz)),
                             t0, p0};
    }
    in.depth = plane.depth;
    in.dolly_limit = 1.5 * plane.size;
    in.has_dolly_offset = true;
    // Uses the plane's tilt and pan, not the current ones, so animating the view does not shift
    // the reference.
    in.dolly_offset = dolly_offset(ref_zoom, static_cast<int>(cam.width), in.depth,
                                   in.dolly_limit, plane.tilt, plane.pan);
  }

  // 6-8. The camera.
  if (v(P_LAYER_FIT) >= 0.5) {
    // The full layer size, not the downsampled layerW and layerH, so framing does not depend on
    // preview resolution.
    in.layer_width = in_data->width;
    in.layer_height = in_data->height;
  }
  in.has_comp_camera = has_camera;
  std::copy(cam.matrix, cam.matrix + 16, in.matrix);
  in.zoom = cam.zoom;
  in.plane_width = static_cast<int>(cam.width);
  in.plane_height = static_cast<int>(cam.height);
  in.world_scale = v(P_WORLD_SCALE);
  in.angle_of_view = v(P_ANGLE_OF_VIEW);
  in.tilt = user_camera ? 0.0 : tilt;  // the tilt rule: the user's camera sets the vertical view
  in.pan = pan;
  in.altitude = altitude;
  in.aspect = aspect;
  in.reference_zoom = ref_zoom;
  in.lens_camera = lens_camera;
  build_camera_frame(P, in);

  // 9-10. Material.
  const double scale_param = v(P_SCALE);
  // Percent to factor with a floor of 0.01, since the density below is divided by it.
  const double s = scale_param > 1.0 ? scale_param / 100.0 : 0.01;
  P.coverage = static_cast<float>(v(P_COVERAGE) / 100.0);
  P.cloudType = fog ? 0.4f : 0.8f;
  P.detailAmt = static_cast<float>(v(P_DETAIL) / 100.0);
  // Maps 0 to 100 percent onto exponents from 0.45 to 2.6; the 15 percent of Cumulus gives 0.7725.
  P.softExp = static_cast<float>(v(P_EDGE_SOFTNESS) / 100.0 * 2.15 + 0.45);
  // Density 264 at Scale 100 gives 2.64 x 0.011 = 0.02904. Dividing by s keeps fog equally thick
  // relative to its features; for a hero cloud the factor is taken out again near the end.
  P.sigma = static_cast<float>(v(P_DENSITY) / 100.0 * 0.011 / s);
  const bool light_model = v(P_LIGHT_MODEL) != 0.0;
  // Softness is the reverse of hardness, so 50 means the same in both modes.
  const double hardness = light_model ? 100.0 - v(P_SOFTNESS) : v(P_HARDNESS);
  // Hardness 50 gives a factor of 1, 100 gives 6.67 and 0 gives about 0.15, so light is absorbed
  // more or less strongly than the view ray.
  P.sigmaL = static_cast<float>(std::pow(6.67, 2.0 * hardness / 100.0 - 1.0) * P.sigma);

  // 11-15. Seed, wind, evolution and the noise offsets.
  P.seed = saturating_trunc(v(P_RANDOM_SEED) + 0.5);
  const double t = static_cast<double>(time.time) / static_cast<double>(time.time_scale);
  const double wind_speed = v(P_WIND_SPEED), wind_direction = v(P_WIND_DIRECTION);
  const double evolution_speed = v(P_EVOLUTION_SPEED);
  // Exact for constant speeds; integrate_motion_params replaces just the parts whose streams vary.
  double wind_x = std::sin(wind_direction * kRad) * wind_speed * t;
  double wind_z = std::cos(wind_direction * kRad) * wind_speed * t;
  double evolution = evolution_speed * t;
  const MotionVarying varying = motion_streams_time_varying(suites, in_data);
  if (varying.any()) {
    integrate_motion_params(in_data, time, varying, wind_speed, wind_direction, evolution_speed,
                            wind_x, wind_z, evolution);
  }
  // Added after the integration, which overwrites evolution and would lose it.
  evolution += v(P_EVOLUTION);

  const double n = P.seed;
  // Spreads neighbouring seeds over offsets from 0 to 8192, the same on every render: seed 1 gives
  // about 6710.7 here, seed 0 gives 0 for all three.
  const double o1 = frac(0.8191725134 * n) * 8192.0;
  const double o2 = frac(0.6710436067 * n) * 8192.0;
  const double o3 = frac(0.5497004779 * n) * 8192.0;
  const bool puff_rule = v(P_PUFF_RULE) >= 0.5;
  // A Cumulus with both horizontal radii at 1364 has ratio 1, and a smaller cloud evolves over a
  // shorter distance to match its size. Fog stays at 1.
  const double anchor_ratio =
      fog ? 1.0 : (puff_rule ? smooth_min(rad_x, rad_z) : std::min(rad_x, rad_z)) / 1364.0;
  set_noise_offsets(P, wind_x, wind_z, evolution, 14000.0 * s, 1400.0 * s, o1, o2, o3,
                    anchor_ratio);

  // 16-19. Sun and light.
  const double sun_d = v(P_SUN_DIRECTION) * kRad, sun_e = v(P_SUN_ELEVATION) * kRad;
  // A unit vector towards the sun with Y up: at elevation 90 it is 0, 1, 0 whatever the direction.
  P.sunX = static_cast<float>(std::sin(sun_d) * std::cos(sun_e));
  P.sunY = static_cast<float>(std::sin(sun_e));
  P.sunZ = static_cast<float>(std::cos(sun_d) * std::cos(sun_e));
  const float sun_b = static_cast<float>(v(P_SUN_BRIGHTNESS) / 100.0);
  const float shadow_b = static_cast<float>(v(P_SHADOW_BRIGHTNESS) / 100.0);
  const ParamColor sun_color = p.color(P_SUN_COLOR);
  float r, g, b;
  decode(sun_color, r, g, b);
  // The plain sun, in force when the light model is off.
  P.sunR = r * sun_b;
  P.sunG = g * sun_b;
  P.sunB = b * sun_b;
  decode(p.color(P_UPPER_SHADOW_COLOR), r, g, b);
  P.skyR = r * shadow_b;
  P.skyG = g * shadow_b;
  P.skyB = b * shadow_b;
  decode(p.color(P_LOWER_SHADOW_COLOR), r, g, b);
  P.gndR = r * shadow_b;
  P.gndG = g * shadow_b;
  P.gndB = b * shadow_b;
  P.gForward = static_cast<float>(v(P_BACKLIGHT_GLOW) / 100.0 * 0.45 + 0.45);
  P.fluff = static_cast<float>(v(P_INNER_LIGHT) / 100.0);
  P.powderAmt = 0.5f;
  // Has to follow the assignments above, because it replaces several of them.
  if (light_model) {
    apply_light_model(P, formation, sun_color.red, sun_color.green, sun_color.blue, sun_b);
  }

  // 20-25. Sky.
  decode(p.color(P_ZENITH_COLOR), P.zenR, P.zenG, P.zenB);
  decode(p.color(P_HORIZON_COLOR), P.horR, P.horG, P.horB);
  P.hazeK = static_cast<float>(v(P_HAZE) / 100.0 * 4.3e-5);
  P.sunGlow = static_cast<float>(v(P_SUN_GLOW) / 100.0);
  const ParamColor tint = p.color(P_GROUND_TINT);
  // A white channel is set to exactly 1 rather than through the power curve, whose rounding could
  // leave a faint tint.
  P.gtR = tint.red == 255 ? 1.0f : srgb8_to_linear(tint.red);
  P.gtG = tint.green == 255 ? 1.0f : srgb8_to_linear(tint.green);
  P.gtB = tint.blue == 255 ? 1.0f : srgb8_to_linear(tint.blue);
  P.horBlur = static_cast<float>(v(P_HORIZON_BLUR) / 100.0 * NB_HORBLUR_MAX);
  const double horizon_height = v(P_HORIZON_HEIGHT);
  P.horShift = horizon_height != 0.0 ? 1 : 0;
  P.horSin = static_cast<float>(std::sin(horizon_height * kRad));
  P.horCos = static_cast<float>(std::cos(horizon_height * kRad));
  P.hideSun = v(P_SUN_DISC) != 0.0 ? 0 : 1;
  const double disc_size = v(P_SUN_DISC_SIZE);
  // The default size uses fixed values, so it does not pass through acos and cos and pick up their
  // rounding.
  if (disc_size == 100.0) {
    P.discA = 0.99992f;
    P.discB = 0.99998f;
  } else {
    const double f = disc_size > 0.0 ? disc_size / 100.0 : 0.0;
    const double a1 = std::acos(kDiscOuterCos), a2 = std::acos(kDiscInnerCos);
    const double outer = f * a1;
    // Above the default size the soft rim keeps its width: size 200 puts the edges at about 1.45
    // and 1.09 degrees. Below it both edges shrink together, so size 50 gives about 0.36 and 0.18.
    const double inner = f > 1.0 ? f * a1 - (a1 - a2) : f * a2;
    P.discA = static_cast<float>(std::cos(outer));
    P.discB = static_cast<float>(std::cos(inner));
    // At size 0 both cosines are 1, and very small sizes can become equal as floats. Without a gap
    // between the edges there is no disc to draw.
    if (!(P.discB > P.discA)) P.hideSun = 1;
  }

  // 26-27. Style.
  P.contrast = static_cast<float>(v(P_SHADING_CONTRAST) / 100.0);
  P.saturation = static_cast<float>(v(P_SATURATION) / 100.0);
  P.bandSoft = static_cast<float>(v(P_SHADING_SMOOTHNESS) / 100.0);
  P.posterize = saturating_trunc(v(P_SHADING_STEPS) + 0.5);
  // Flat colours need at least one shading step. flatOn and flatN are set in this function just
  // here, so the record should come in with them cleared.
  if (v(P_FLAT_COLORS) != 0.0 && P.posterize > 0) {
    const int count = std::min(P.posterize, 5);
    P.flatOn = 1;
    P.flatN = count;
    // The table has one row per number of steps: 3 steps use row index 2 and fill three slots, and
    // anything above 5 shares the last row.
    const FlatSlotRow& row = flat_slot_table[count - 1];
    for (int j = 0; j < count; ++j) {
      decode(p.color(flat_slot_params[row.slots[j]]), P.flR[j], P.flG[j], P.flB[j]);
    }
  }

  // 28-30. Quality, output and fog colour.
  const bool low_quality = in_data->quality == PF_Quality_LO;
  const QualitySteps q = quality_steps(saturating_trunc(v(P_QUALITY)), low_quality);
  P.steps = q.steps;
  P.lightSteps = q.light_steps;
  P.lightSkipW = NB_LIGHT_SKIP_W;
  P.lightSkipAcc = NB_LIGHT_SKIP_ACC;
  const int output = saturating_trunc(v(P_OUTPUT));
  P.outMode = output;
  P.colorSpace = saturating_trunc(v(P_COLOR_SPACE));
  // Stored inverted: the parameter turns the rolloff on, the field turns it off.
  P.hlOff = v(P_HIGHLIGHT_ROLLOFF) != 0.0 ? 0 : 1;
  P.fogFall = static_cast<float>(v(P_HEIGHT_FALLOFF) / 100.0);
  const ParamColor fog_color = p.color(P_FOG_COLOR);
  P.fogTintOn = fog_color == ParamColor{255, 255, 255} ? 0 : 1;
  decode(fog_color, P.fogTR, P.fogTG, P.fogTB);
  P.formation = formation;
  P.count = saturating_trunc(v(P_COUNT) + 0.5);

  // 31. The cloud's shape.
  CloudGeometryInput geo;
  geo.position_x = pos_x;
  geo.position_y = pos_y;
  geo.position_z = pos_z;
  geo.radius_x = rad_x;
  geo.radius_y = rad_y;
  geo.radius_z = rad_z;
  geo.scale = s;
  geo.wind_x = wind_x;
  geo.wind_z = wind_z;
  // The geometry reads the cloud type as the record holds it, the float widened: the double 0.8
  // sizes the hero skirt differently for some heights.
  geo.cloud_type = static_cast<double>(P.cloudType);
  geo.rotation_x = v(P_ROTATION_X);
  geo.rotation_y = v(P_ROTATION_Y);
  geo.rotation_z = v(P_ROTATION_Z);
  geo.base_flat = v(P_BASE_FLATNESS) / 100.0;
  geo.texture_anchor = v(P_TEXTURE_ANCHOR);
  // Divided by 100 to match geo.scale, so the two can be compared directly.
  geo.scale_anchor = v(P_SCALE_ANCHOR) / 100.0;
  geo.puff_rule = puff_rule;
  geo.size_density = v(P_SIZE_DENSITY) >= 0.5;
  // The fog step below reads cloudThick and baseFreq from P and then changes them, so the geometry
  // has to come first.
  build_cloud_geometry(P, geo);

  // 32-33. Fog variation.
  P.fogVar = lens_model ? 1 : 0;
  // Neutral tail values, which stand unless fog with the lens model and a height falloff replaces
  // them.
  P.fogTailA = 0.0f;
  P.fogTailInvH = 0.0f;
  P.fogTailTop = P.cloudThick;
  P.fogCrestThick = P.cloudThick;
  P.fogPatchFreq = 0.0f;
  if (fog && lens_model) {
    const double m = std::min(rad_x, rad_z);
    const double s_min = std::max(s, 0.05);
    // Sets a shortest noise wavelength of a tenth of the smaller horizontal radius times the
    // scale. Ground Fog, with 1500 at Scale 100, gets at least 150.
    if (P.baseFreq > 0.0f && s_min * 0.1 * m > 1.0 / P.baseFreq) {
      P.baseFreq = static_cast<float>(1.0 / (s_min * 0.1 * m));
    }
    // Patches span at least three noise wavelengths and at least 0.3 of the smaller radius, so 450
    // for Ground Fog.
    const double q_len = std::max(P.baseFreq > 0.0f ? 3.0 / P.baseFreq : 0.0, 0.3 * m);
    P.fogPatchFreq = q_len > 0.001 ? static_cast<float>(1.0 / q_len) : 0.0f;
    if (P.fogFall > 0.0f) {
      P.fogTailA = static_cast<float>(0.01 * P.fogFall);
      // Taken from cloudThick before it is raised below. Low Mist with a falloff of 0.7 gets H =
      // 3.8 thicknesses and a top at 3 x 3.8 + 1 = 12.4, while fogCrestThick keeps the original
      // height.
      const double H = (4.0 * P.fogFall + 1.0) * P.cloudThick;
      P.fogTailInvH = static_cast<float>(1.0 / H);
      const float top = static_cast<float>(3.0 * H + P.cloudThick);
      P.fogTailTop = top;
      P.cloudThick = top;
      P.shadeThick = top;
    }
    if (P.baseFreq > 0.0f) {
      // Repeats the offsets because the wavelength may have changed. A wavelength of 6138 x s
      // gives ratio 1, and one eighth of that gives a quarter.
      set_noise_offsets(P, wind_x, wind_z, evolution, 14000.0 * s, 1400.0 * s, o1, o2, o3,
                        std::pow((1.0 / P.baseFreq) / (6138.0 * s), 2.0 / 3.0));
    }
  }

  // 34. Hero density does not depend on Scale.
  if (formation == NB_FORM_HERO) {
    // Cancels the division by s made in the material step: Stratocumulus, density 200 at Scale
    // 110, goes from 0.02 back to 0.022. sigmaL was derived from the divided sigma, so it needs
    // the same factor.
    P.sigma = static_cast<float>(P.sigma * s);
    P.sigmaL = static_cast<float>(P.sigmaL * s);
  }

  // 35. The snapshot.
  snap.has_comp_camera = has_camera;
  snap.lens_camera = lens_camera;
  // All zeros when the comp has no usable camera.
  std::copy(cam.matrix, cam.matrix + 16, snap.camera_matrix);
  snap.camera_zoom = cam.zoom;
  snap.wind_x = wind_x;
  snap.wind_z = wind_z;
  // Includes the Evolution parameter itself, not just the travel from its speed.
  snap.evolution = evolution;
  snap.output = output;
  snap.low_quality = low_quality;
  snap.position_x = pos_x;
  snap.position_y = pos_y;
  snap.position_z = pos_z;
  snap.largest_radius = std::max(rad_x, std::max(rad_y, rad_z));
  return PF_Err_NONE;
}
