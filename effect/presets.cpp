/*
 * Holds the value tables of the named looks and turns a chosen row into parameter values, a world
 * position and a reference plane. A preset number is checked and mapped to a row index, and the
 * material table and the light table share that index. apply_preset writes the row as it stands,
 * with a position that is still relative to the look's own camera. preset_cloud_position then
 * carries that position along the axes of a camera frame, and its result has to replace the first
 * one. The reference plane comes last, because it is computed from the final position, radii,
 * altitude and view angles.
 */
#include "effect/presets.h"

#include <algorithm>
#include <cmath>

namespace {

// Written as fog colour and ground tint; build_render_params treats white as no fog tint and as a
// ground factor of exactly 1.
constexpr ParamColor kWhite{255, 255, 255};
// Flat-colour defaults, restored by every preset.
constexpr ParamColor kHighlights{255, 240, 215};
constexpr ParamColor kBrights{255, 210, 160};
constexpr ParamColor kMidtones{140, 195, 255};
constexpr ParamColor kDarktones{105, 120, 210};
constexpr ParamColor kShadows{75, 65, 150};

}  // namespace

// clang-format off
const PresetRecord preset_records[kPresetCount] = {
    // coverage, density, scale, detail, edge softness, wind speed, evolution speed, tilt,
    // angle of view, altitude, sun direction, sun elevation, zenith, horizon, haze, sun glow,
    // shading contrast, shading steps, shading smoothness, saturation, output, formation, count,
    // position x y z, radius x y z, flat colours, highlights, midtones, shadows
    // 2 Cumulus
    {95.4473f, 264.0f, 100.0f, 85.0f, 15.0f, 25.0f, 6.0f, 28.0f,
     60.0f, 100.0f, 210.0f, 40.0f, {45, 95, 185}, {175, 205, 235}, 20.0f, 40.0f,
     100.0f, 0, 20.0f, 100.0f, 1, NB_FORM_HERO, 1,
     0.0f, 2600.0f, 4700.0f, 1364.0f, 1100.0f, 1364.0f, 0, kHighlights, kMidtones, kShadows},
    // 3 Towering Cumulus
    {96.4672f, 286.0f, 100.0f, 85.0f, 12.0f, 25.0f, 6.0f, 32.0f,
     70.0f, 100.0f, 210.0f, 40.0f, {45, 95, 185}, {175, 205, 235}, 20.0f, 40.0f,
     100.0f, 0, 20.0f, 100.0f, 1, NB_FORM_HERO, 1,
     0.0f, 3400.0f, 4700.0f, 1100.0f, 2000.0f, 1100.0f, 0, kHighlights, kMidtones, kShadows},
    // 4 Stratocumulus
    {92.0f, 200.0f, 110.0f, 65.0f, 35.0f, 30.0f, 6.0f, 21.0f,
     60.0f, 100.0f, 210.0f, 40.0f, {45, 95, 185}, {175, 205, 235}, 20.0f, 40.0f,
     100.0f, 0, 20.0f, 100.0f, 1, NB_FORM_HERO, 1,
     0.0f, 1700.0f, 4700.0f, 2000.0f, 500.0f, 2000.0f, 0, kHighlights, kMidtones, kShadows},
    // 5 Cumulus Trio
    {95.4473f, 264.0f, 96.0f, 85.0f, 15.0f, 25.0f, 6.0f, 20.0f,
     85.0f, 100.0f, 210.0f, 40.0f, {45, 95, 185}, {175, 205, 235}, 20.0f, 40.0f,
     100.0f, 0, 20.0f, 100.0f, 1, NB_FORM_HERO, 3,
     -770.0f, 1845.0f, 5011.0f, 1837.0f, 1200.0f, 1488.0f, 0, kHighlights, kMidtones, kShadows},
    // 6 Anime Clouds
    {95.4473f, 440.0f, 110.0f, 30.0f, 15.0f, 20.0f, 4.0f, 26.0f,
     60.0f, 100.0f, 190.0f, 50.0f, {20, 70, 200}, {140, 200, 255}, 8.0f, 20.0f,
     120.0f, 0, 70.0f, 140.0f, 1, NB_FORM_HERO, 3,
     -600.0f, 2620.0f, 6040.0f, 1488.0f, 1200.0f, 1488.0f, 0, kHighlights, kMidtones, kShadows},
    // 7 Anime Cel
    {95.4473f, 440.0f, 110.0f, 25.0f, 15.0f, 20.0f, 4.0f, 26.0f,
     60.0f, 100.0f, 200.0f, 50.0f, {25, 105, 225}, {165, 215, 250}, 10.0f, 15.0f,
     140.0f, 3, 0.0f, 100.0f, 1, NB_FORM_HERO, 3,
     -600.0f, 2620.0f, 6040.0f, 1488.0f, 1200.0f, 1488.0f, 1, {233, 235, 253}, {190, 200, 250}, {96, 117, 248}},
    // 8 Ground Fog
    {70.0f, 100.0f, 100.0f, 70.0f, 80.0f, 40.0f, 6.0f, -5.0f,
     50.0f, 820.0f, 180.0f, 55.0f, {0, 0, 0}, {0, 0, 0}, 0.0f, 0.0f,
     120.0f, 0, 20.0f, 0.0f, 2, NB_FORM_FOG, 1,
     0.0f, 400.0f, 200.0f, 4000.0f, 400.0f, 1500.0f, 0, kHighlights, kMidtones, kShadows},
    // 9 Low Mist
    {60.0f, 12.0f, 50.0f, 100.0f, 50.0f, 0.5f, 5.0f, 0.0f,
     50.0f, 1.7f, 120.0f, 40.0f, {0, 0, 0}, {230, 235, 240}, 0.0f, 0.0f,
     100.0f, 0, 20.0f, 100.0f, 2, NB_FORM_FOG, 5,
     0.0f, 4.0f, 80.0f, 1200.0f, 4.0f, 150.0f, 0, kHighlights, kMidtones, kShadows},
};

// Rows must stay in step with preset_records: apply_preset takes both records for one preset
// number, so a row moved in one table alone would pair a look with another look's light.
const PresetLightRecord preset_light_records[kPresetCount] = {
    // sun colour, 0, sun brightness, upper shadow, lower shadow, 0 0, shadow brightness, softness
    {{255, 245, 225}, 0, 100.0f, {130, 170, 225}, {105, 105, 110}, {0, 0}, 100.0f, 50.0f},  // 2
    {{255, 245, 225}, 0, 100.0f, {130, 170, 225}, {105, 105, 110}, {0, 0}, 100.0f, 45.0f},  // 3
    {{255, 245, 225}, 0, 100.0f, {130, 170, 225}, {105, 105, 110}, {0, 0}, 100.0f, 50.0f},  // 4
    {{255, 245, 225}, 0, 100.0f, {130, 170, 225}, {105, 105, 110}, {0, 0}, 100.0f, 50.0f},  // 5
    {{226, 222, 229}, 0, 194.25f, {182, 210, 255}, {144, 167, 220}, {0, 0}, 153.5f, 70.75f},  // 6
    {{241, 236, 255}, 0, 148.0f, {141, 163, 240}, {114, 118, 206}, {0, 0}, 200.0f, 56.0f},  // 7
    {{255, 255, 255}, 0, 100.0f, {160, 160, 165}, {90, 90, 95}, {0, 0}, 60.0f, 70.0f},  // 8
    {{255, 250, 240}, 0, 0.0f, {110, 125, 150}, {110, 125, 150}, {0, 0}, 160.0f, 80.0f},  // 9
};
// clang-format on

const PresetRecord* preset_record(int preset) {
  // Preset 2 gives index 0 and preset 9 gives index 7. The popup's "Custom" value 1 falls below
  // the range and gives null, so callers have to test the result.
  if (preset < kFirstPreset || preset > kLastPreset) return nullptr;
  return &preset_records[preset - kFirstPreset];
}

const PresetLightRecord* preset_light_record(int preset) {
  if (preset < kFirstPreset || preset > kLastPreset) return nullptr;
  return &preset_light_records[preset - kFirstPreset];
}

// A 16th-power mean that changes smoothly where the smaller of the two sizes switches, unlike a
// plain minimum. The radii 1837 and 1488 of Cumulus Trio give a ratio of 0.81, whose 16th power is
// about 0.034, so the result is 1488 x 1.042, about 1551. Equal sizes come back exactly.
double smooth_min(double a, double b) {
  if (a == b) return a;
  const double lo = std::min(a, b);
  const double hi = std::max(a, b);
  // The ratio below has no use for zero or negative sizes, so these fall back to the plain
  // minimum.
  if (lo <= 0.0 || hi <= 0.0) return lo;
  return lo * std::pow(2.0 / (std::pow(lo / hi, 16.0) + 1.0), 1.0 / 16.0);
}

void apply_preset(ParamAccess& params, int preset) {
  const PresetRecord* rp = preset_record(preset);
  const PresetLightRecord* lp = preset_light_record(preset);
  // Both records are fetched before the first write, so an unknown preset changes nothing rather
  // than leaving half a look.
  if (rp == nullptr || lp == nullptr) return;
  const PresetRecord& R = *rp;
  const PresetLightRecord& L = *lp;

  // Formation and size.
  params.set_popup(P_OUTPUT, R.output);
  // The popup counts from 1: item 2 is fog, which is the value build_render_params compares with,
  // and not the NB_FORM constant itself.
  params.set_popup(P_FORMATION, R.formation == NB_FORM_FOG ? 2 : 1);
  params.set_float(P_COUNT, R.count);
  // Still relative to the preset's camera. place_cloud_after_preset must overwrite these three, or
  // the cloud stands in the wrong place for any other view.
  params.set_float(P_POSITION_X, R.position_x);
  params.set_float(P_POSITION_Y, R.position_y);
  params.set_float(P_POSITION_Z, R.position_z);
  params.set_float(P_RADIUS_X, R.radius_x);
  params.set_float(P_RADIUS_Y, R.radius_y);
  params.set_float(P_RADIUS_Z, R.radius_z);

  // The look's camera, material, motion, sun, sky and style.
  params.set_float(P_ANGLE_OF_VIEW, R.angle_of_view);
  params.set_float(P_TILT, R.tilt);
  params.set_float(P_ALTITUDE, R.altitude);
  params.set_float(P_COVERAGE, R.coverage);
  params.set_float(P_DENSITY, R.density);
  params.set_float(P_SCALE, R.scale);
  params.set_float(P_DETAIL, R.detail);
  params.set_float(P_EDGE_SOFTNESS, R.edge_softness);
  params.set_float(P_WIND_SPEED, R.wind_speed);
  params.set_float(P_EVOLUTION_SPEED, R.evolution_speed);
  params.set_angle(P_SUN_DIRECTION, degrees_to_fixed(R.sun_direction));
  params.set_float(P_SUN_ELEVATION, R.sun_elevation);
  params.set_color(P_ZENITH_COLOR, R.zenith_color);
  params.set_color(P_HORIZON_COLOR, R.horizon_color);
  params.set_float(P_HAZE, R.haze);
  params.set_float(P_SUN_GLOW, R.sun_glow);
  params.set_float(P_SHADING_CONTRAST, R.shading_contrast);
  params.set_float(P_SHADING_STEPS, R.shading_steps);
  params.set_float(P_SHADING_SMOOTHNESS, R.shading_smoothness);
  params.set_float(P_SATURATION, R.saturation);

  // Fixed material values; only Low Mist thins out with height.
  params.set_float(P_BASE_FLATNESS, 100.0);
  // The test is on the preset number, not on a table column, so a look added after Low Mist would
  // take over its falloff through kLastPreset.
  params.set_float(P_HEIGHT_FALLOFF, preset == kLastPreset ? 70.0 : 0.0);
  params.set_color(P_FOG_COLOR, kWhite);

  // The hidden compatibility switches: a preset always brings the current rules.
  params.set_float(P_TEXTURE_ANCHOR, smooth_min(R.radius_x, R.radius_z));
  // Equal to the Scale written above, so the cloud starts with its scale and its anchor in
  // agreement.
  params.set_float(P_SCALE_ANCHOR, R.scale);
  // At 0.5 or more, build_render_params measures the noise evolution by smooth_min of the two
  // horizontal radii, the same size stored as the texture anchor above.
  params.set_float(P_PUFF_RULE, 1.0);
  params.set_float(P_LAYER_FIT, 1.0);
  params.set_float(P_SIZE_DENSITY, 1.0);
  params.set_float(P_TILT_RULE, 1.0);

  // Lighting.
  params.set_color(P_SUN_COLOR, L.sun_color);
  params.set_float(P_SUN_BRIGHTNESS, L.sun_brightness);
  params.set_color(P_LOWER_SHADOW_COLOR, L.lower_shadow_color);
  params.set_color(P_UPPER_SHADOW_COLOR, L.upper_shadow_color);
  params.set_float(P_SHADOW_BRIGHTNESS, L.shadow_brightness);
  params.set_float(P_SOFTNESS, L.softness);
  params.set_float(P_BACKLIGHT_GLOW, 50.0);
  params.set_float(P_INNER_LIGHT, 60.0);
  // Has no effect while the light model is on, since build_render_params then derives hardness as
  // 100 - Softness. It counts once the user turns the model off.
  params.set_float(P_HARDNESS, 50.0);
  params.set_checkbox(P_LIGHT_MODEL, true);

  // Sky.
  params.set_color(P_GROUND_TINT, kWhite);
  params.set_float(P_HORIZON_HEIGHT, 0.0);
  params.set_float(P_HORIZON_BLUR, 0.0);
  params.set_checkbox(P_SUN_DISC, true);
  params.set_float(P_SUN_DISC_SIZE, 100.0);

  // Flat colours: reset, then the look's own palette where it has one.
  const bool flat = R.flat_colors != 0;
  // Brights and darktones have no column in the record, so they return to the defaults even for a
  // look that brings its own palette.
  params.set_checkbox(P_FLAT_COLORS, flat);
  params.set_color(P_HIGHLIGHTS, flat ? R.highlights : kHighlights);
  params.set_color(P_BRIGHTS, kBrights);
  params.set_color(P_MIDTONES, flat ? R.midtones : kMidtones);
  params.set_color(P_DARKTONES, kDarktones);
  params.set_color(P_SHADOWS, flat ? R.shadows : kShadows);
}

// Builds a camera frame from the comp camera or, without one, from the record's angle of view,
// tilt and altitude. It then splits the record's position into right, up and forward parts and
// adds these along the frame's axes to the camera position.
Vec3d preset_cloud_position(const PresetRecord& R, const PlacementCamera& camera,
                            double world_scale, double pan) {
  // Keeps a zero or negative World Scale from reaching the frame.
  const double ws = std::max(world_scale, 1e-6);

  CameraFrameInput in;
  double tilt = R.tilt;
  if (camera.has_camera) {
    const CompCamera& c = camera.camera;
    in.has_comp_camera = true;
    std::copy(c.matrix, c.matrix + 16, in.matrix);
    in.zoom = c.zoom;
    in.plane_width = static_cast<int>(c.width);
    in.plane_height = static_cast<int>(c.height);
    // Height over width, so a 1920 x 1080 comp gives 0.5625, the same value used when the width is
    // zero or there is no camera.
    in.aspect = c.width > 0 ? c.height / c.width : 0.5625;
    in.reference_zoom = camera.reference_zoom;
    in.lens_camera = camera.lens_camera;
    // Clearing tilt here affects both the frame and the split of the position below; the two must
    // use the same angle or the cloud leaves its intended place in the picture.
    if (camera.tilt_rule_applies) tilt = 0.0;
  } else {
    in.aspect = 0.5625;
  }
  in.world_scale = ws;
  in.angle_of_view = R.angle_of_view;
  in.tilt = tilt;
  in.pan = pan;
  in.altitude = R.altitude;
  in.depth = -1.0;  // no dolly: the cloud is placed for the camera as it is
  in.dolly_limit = 0.0;

  // A scratch record: just its camera position and axes are read afterwards.
  NBParams frame{};
  build_camera_frame(frame, in);

  // The record's position, camera-relative at the preset's tilt, on the frame's axes.
  const double t = tilt * 3.14159265358979323846 / 180.0;
  // Cumulus sits 2600 - 100 = 2500 above its camera and 4700 ahead. At its tilt of 28 degrees that
  // gives up = 2207.4 - 2206.5, about 1, and forward = 4149.9 + 1173.7, about 5324, so the cloud
  // lies almost on the view axis.
  const double rel_y = double(R.position_y) - double(R.altitude);
  const double up = rel_y * std::cos(t) - double(R.position_z) * std::sin(t);
  const double forward = double(R.position_z) * std::cos(t) + rel_y * std::sin(t);
  const double right = R.position_x;

  double x = double(frame.camX) + double(frame.rightX) * right + double(frame.upX) * up +
             double(frame.fwdX) * forward;
  double y = double(frame.camY) + double(frame.rightY) * right + double(frame.upY) * up +
             double(frame.fwdY) * forward;
  double z = double(frame.camZ) + double(frame.rightZ) * right + double(frame.upZ) * up +
             double(frame.fwdZ) * forward;
  // Cumulus has a vertical radius of 1100, so its centre is never placed below 1150. Fog is left
  // where the frame puts it.
  if (R.formation == NB_FORM_HERO) y = std::max(y, double(R.radius_y) + 50.0);
  // Halves round upwards on both sides of zero: 2.5 becomes 3 and -2.5 becomes -2.
  return {std::floor(x + 0.5), std::floor(y + 0.5), std::floor(z + 0.5)};
}

ReferencePlane reference_plane_values(const ParamAccess& params, bool tilt_rule_applies) {
  ReferencePlane plane;
  plane.pan = params.value(P_PAN);
  // Set before depth, which is measured along the view this tilt describes.
  plane.tilt = tilt_rule_applies ? 0.0 : params.value(P_TILT);
  plane.depth = forward_distance(params.value(P_POSITION_X), params.value(P_POSITION_Y),
                                 params.value(P_POSITION_Z), params.value(P_ALTITUDE), plane.tilt,
                                 plane.pan);
  // build_render_params reads a size of zero as not set and a negative one as the built-in plane,
  // so a usable plane needs a positive radius.
  plane.size = std::max(std::max(params.value(P_RADIUS_X), params.value(P_RADIUS_Y)),
                        params.value(P_RADIUS_Z));
  return plane;
}

// The four values describe one view and have to be written together: depth means nothing under
// another tilt or pan.
void write_reference_plane(ParamAccess& params, const ReferencePlane& plane) {
  params.set_float(P_PLANE_DEPTH, plane.depth);
  params.set_float(P_PLANE_SIZE, plane.size);
  params.set_float(P_PLANE_TILT, plane.tilt);
  params.set_float(P_PLANE_PAN, plane.pan);
}
