// Parameter tables: one row per parameter, in the order parameter set-up adds them, with the disk ID
// the host stores it under, its type, name, values and flags. Disk IDs, types and defaults live in
// users' projects and the project scripts find parameters by disk ID, so no row may ever change.
//
// The main effect's table is also the one place its texts are written: the string table takes the
// parameter names, popup items and button labels from it (string_table.cpp), and parameter set-up
// builds the definitions from it (params_setup.cpp).
#ifndef NIMBRELLE_EFFECT_PARAM_TABLE_H
#define NIMBRELLE_EFFECT_PARAM_TABLE_H

#include <cstdint>

#include "effect/param_index.h"

enum class ParamType : uint8_t {
  Popup,
  Float,     // a slider with a 64-bit value and 32-bit ranges and default
  Angle,     // degrees
  Checkbox,  // no label beside the box
  Color,     // 8-bit RGB, alpha 255
  Point,     // default in percent of the layer
  Button,    // value 0, the label inside the button
  CustomUI,  // a no-data row the effect draws itself
  GroupStart,
  GroupEnd,
};

// Row flags.
enum : uint16_t {
  kRowSupervise = 1 << 0,   // the host sends user-changed-param when it changes
  kRowCollapsed = 1 << 1,   // a group starts collapsed, an angle's dial starts folded
  kRowOldValue = 1 << 2,    // a project saved before the parameter existed gets old_value
  kRowSkipReveal = 1 << 3,  // unhiding it does not scroll the panel to it
  kRowHidden = 1 << 4,      // state the effect writes itself, never shown
  kRowPercent = 1 << 5,     // a float shown as a percentage
};

// Custom-UI rows are this many pixels.
constexpr int16_t kCustomUIWidth = 166;
constexpr int16_t kCustomUIHeight = 40;

struct ParamRow {
  int32_t index;  // its ParamIndex: the row's position + 1
  int32_t disk_id;
  ParamType type;
  uint16_t flags;
  int32_t name_row;  // the string table row of the name; 0 for a literal of its effect
  const char* name;
  int32_t items_row;  // the string table row of the popup items or the button label
  const char* items;  // popup items separated by '|', or the button label
  double dflt;        // float, angle, popup item, checkbox 0/1, point x
  double dflt_y;      // point y
  double old_value;   // what old projects get (rows with kRowOldValue)
  float valid_min, valid_max, slider_min, slider_max;
  int16_t precision;  // decimals shown
  uint8_t red, green, blue;
};

// Builders of rows, so that the tables below read like a list of parameters.
namespace param_rows {

constexpr ParamRow base(int32_t i, int32_t disk, ParamType t, uint16_t flags, int32_t name_row,
                        const char* name) {
  return ParamRow{i, disk, t, flags, name_row, name, 0, nullptr, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
}

constexpr ParamRow popup(int32_t i, int32_t disk, int32_t name_row, const char* name,
                         int32_t items_row, const char* items, int32_t dflt, uint16_t flags) {
  ParamRow r = base(i, disk, ParamType::Popup, flags, name_row, name);
  r.items_row = items_row;
  r.items = items;
  r.dflt = r.old_value = dflt;
  return r;
}

constexpr ParamRow slider(int32_t i, int32_t disk, int32_t name_row, const char* name,
                          double dflt, float valid_min, float valid_max, float slider_min,
                          float slider_max, int16_t precision, uint16_t flags) {
  ParamRow r = base(i, disk, ParamType::Float, flags, name_row, name);
  r.dflt = r.old_value = dflt;
  r.valid_min = valid_min;
  r.valid_max = valid_max;
  r.slider_min = slider_min;
  r.slider_max = slider_max;
  r.precision = precision;
  return r;
}

constexpr ParamRow angle(int32_t i, int32_t disk, int32_t name_row, const char* name,
                         double degrees, uint16_t flags) {
  ParamRow r = base(i, disk, ParamType::Angle, flags, name_row, name);
  r.dflt = r.old_value = degrees;
  return r;
}

constexpr ParamRow checkbox(int32_t i, int32_t disk, int32_t name_row, const char* name, bool on,
                            uint16_t flags) {
  ParamRow r = base(i, disk, ParamType::Checkbox, flags, name_row, name);
  r.dflt = r.old_value = on ? 1 : 0;
  return r;
}

constexpr ParamRow color(int32_t i, int32_t disk, int32_t name_row, const char* name,
                         uint8_t red, uint8_t green, uint8_t blue, uint16_t flags) {
  ParamRow r = base(i, disk, ParamType::Color, flags, name_row, name);
  r.red = red;
  r.green = green;
  r.blue = blue;
  return r;
}

constexpr ParamRow point(int32_t i, int32_t disk, const char* name, double x_percent,
                         double y_percent, uint16_t flags) {
  ParamRow r = base(i, disk, ParamType::Point, flags, 0, name);
  r.dflt = r.old_value = x_percent;
  r.dflt_y = y_percent;
  return r;
}

constexpr ParamRow button(int32_t i, int32_t disk, int32_t name_row, const char* name,
                          int32_t label_row, const char* label, uint16_t flags) {
  ParamRow r = base(i, disk, ParamType::Button, flags, name_row, name);
  r.items_row = label_row;
  r.items = label;
  return r;
}

constexpr ParamRow custom_ui(int32_t i, int32_t disk, int32_t name_row, const char* name) {
  return base(i, disk, ParamType::CustomUI, 0, name_row, name);
}

constexpr ParamRow group_start(int32_t i, int32_t disk, int32_t name_row, const char* name,
                               uint16_t flags) {
  return base(i, disk, ParamType::GroupStart, flags, name_row, name);
}

constexpr ParamRow group_end(int32_t i, int32_t disk) {
  return base(i, disk, ParamType::GroupEnd, 0, 0, "");
}

// A row whose parameter came in a later version: old projects get `old` instead of the default.
constexpr ParamRow old_projects_get(ParamRow r, double old) {
  r.flags |= kRowOldValue;
  r.old_value = old;
  return r;
}

constexpr uint16_t S = kRowSupervise;
constexpr uint16_t F = kRowCollapsed;
constexpr uint16_t R = kRowSkipReveal;
constexpr uint16_t H = kRowHidden;
constexpr uint16_t PCT = kRowPercent;

}  // namespace param_rows

constexpr int kMainParamRows = P_NUM_PARAMS - 1;

// The main effect's 103 parameters (ParamIndex 1..103).
// clang-format off
inline constexpr ParamRow main_param_table[kMainParamRows] = {
  param_rows::popup(P_PRESET, 101, 3, "Preset", 4,
      "Custom|Cumulus|Towering Cumulus|Stratocumulus|Cumulus Trio|Anime Clouds|Anime Cel|"
      "Ground Fog|Low Mist", 2, param_rows::S),
  param_rows::popup(P_OUTPUT, 102, 5, "Output", 6,
      "Sky + Clouds|Clouds Only|Composite on Original", 1, param_rows::S),
  param_rows::popup(P_FORMATION, 111, 14, "Formation", 15, "Cloud|Ground Fog", 1, param_rows::S),
  param_rows::slider(P_COUNT, 112, 16, "Count", 1, 1, 8, 1, 8, 0, param_rows::S),
  param_rows::custom_ui(P_ALL_SETTINGS, 252, 78, "All Settings"),

  param_rows::group_start(P_TRANSFORM_START, 210, 25, "Transform", 0),
  param_rows::slider(P_POSITION_X, 211, 28, "Position X (m)", 0, -1000000, 1000000, -10000, 10000, 0, param_rows::S),
  param_rows::slider(P_POSITION_Y, 212, 29, "Position Y (m)", 2600, -1000000, 1000000, 100, 8000, 0, param_rows::S),
  param_rows::slider(P_POSITION_Z, 213, 30, "Position Z (m)", 4700, -1000000, 1000000, -10000, 20000, 0, param_rows::S),
  param_rows::slider(P_RADIUS_X, 214, 31, "Radius X (m)", 1364, 10, 100000, 100, 5000, 0, param_rows::S),
  param_rows::slider(P_RADIUS_Y, 215, 32, "Radius Y (m)", 1100, 1, 100000, 100, 3000, 0, param_rows::S),
  param_rows::slider(P_RADIUS_Z, 216, 33, "Radius Z (m)", 1364, 10, 100000, 100, 5000, 0, param_rows::S),
  param_rows::angle(P_ROTATION_X, 220, 34, "Rotation X", 0, param_rows::F),
  param_rows::angle(P_ROTATION_Y, 221, 35, "Rotation Y", 0, param_rows::F),
  param_rows::angle(P_ROTATION_Z, 222, 36, "Rotation Z", 0, param_rows::F),
  param_rows::button(P_NULL_OBJECT, 232, 26, "Null Object", 27, "Create Null", param_rows::S),
  param_rows::group_end(P_TRANSFORM_END, 229),

  param_rows::group_start(P_MATERIAL_START, 110, 13, "Material", 0),
  param_rows::slider(P_COVERAGE, 113, 17, "Coverage", 95.4473, 0, 100, 0, 100, 1, param_rows::S | param_rows::PCT),
  param_rows::slider(P_DENSITY, 117, 18, "Density", 264, 0, 1000, 0, 400, 1, param_rows::S | param_rows::PCT),
  param_rows::slider(P_SCALE, 118, 19, "Scale", 100, 10, 1000, 10, 1000, 1, param_rows::S | param_rows::PCT),
  param_rows::slider(P_DETAIL, 119, 20, "Detail", 85, 0, 100, 0, 100, 1, param_rows::S | param_rows::PCT),
  param_rows::slider(P_EDGE_SOFTNESS, 120, 21, "Edge Softness", 15, 0, 100, 0, 100, 1, param_rows::S | param_rows::PCT),
  param_rows::slider(P_BASE_FLATNESS, 233, 22, "Base Flatness", 100, 0, 100, 0, 100, 1, param_rows::S | param_rows::PCT),
  param_rows::slider(P_HEIGHT_FALLOFF, 242, 44, "Height Falloff", 0, 0, 100, 0, 100, 1, param_rows::S | param_rows::PCT),
  param_rows::color(P_FOG_COLOR, 243, 45, "Fog Color", 255, 255, 255, param_rows::S),
  param_rows::slider(P_RANDOM_SEED, 121, 23, "Random Seed", 0, 0, 1000, 0, 1000, 0, 0),
  param_rows::slider(P_TEXTURE_ANCHOR, 234, 24, "Texture Anchor (m)", 1364, 10, 100000, 10, 100000, 0, param_rows::H),
  param_rows::old_projects_get(
      param_rows::slider(P_SCALE_ANCHOR, 269, 101, "Scale Anchor", 100, 0, 1000, 0, 1000, 1, param_rows::H), 0),
  param_rows::old_projects_get(
      param_rows::slider(P_PUFF_RULE, 270, 102, "Puff Rule", 1, 0, 1, 0, 1, 0, param_rows::H), 0),
  param_rows::old_projects_get(
      param_rows::slider(P_LAYER_FIT, 271, 103, "Layer Fit", 1, 0, 1, 0, 1, 0, param_rows::H), 0),
  param_rows::old_projects_get(
      param_rows::slider(P_SIZE_DENSITY, 272, 104, "Size Density", 1, 0, 1, 0, 1, 0, param_rows::H), 0),
  param_rows::old_projects_get(
      param_rows::slider(P_PLANE_DEPTH, 273, 105, "Plane Depth", 0, -1000000, 1000000, -1000000, 1000000, 2, param_rows::H), 0),
  param_rows::old_projects_get(
      param_rows::slider(P_PLANE_SIZE, 274, 106, "Plane Size", -1, -1, 1000000, -1, 1000000, 2, param_rows::H), 0),
  param_rows::old_projects_get(
      param_rows::slider(P_PLANE_TILT, 275, 107, "Plane Tilt", 0, -1000, 1000, -1000, 1000, 2, param_rows::H), 0),
  param_rows::old_projects_get(
      param_rows::slider(P_PLANE_PAN, 276, 108, "Plane Pan", 0, -100000, 100000, -100000, 100000, 2, param_rows::H), 0),
  param_rows::custom_ui(P_MATERIAL_SETTINGS, 253, 79, "Material Settings"),
  param_rows::group_end(P_MATERIAL_END, 129),

  param_rows::group_start(P_MOTION_START, 130, 37, "Motion", param_rows::F),
  param_rows::slider(P_WIND_SPEED, 131, 38, "Wind Speed (m/s)", 25, 0, 2000, 0, 200, 1, param_rows::S),
  param_rows::angle(P_WIND_DIRECTION, 132, 39, "Wind Direction", 90, param_rows::F),
  param_rows::angle(P_EVOLUTION, 133, 40, "Evolution", 0, param_rows::F),
  param_rows::slider(P_EVOLUTION_SPEED, 134, 41, "Evolution Speed", 6, 0, 360, 0, 360, 1, param_rows::S),
  param_rows::custom_ui(P_MOTION_SETTINGS, 254, 80, "Motion Settings"),
  param_rows::group_end(P_MOTION_END, 139),

  param_rows::group_start(P_CAMERA_START, 140, 7, "Camera", param_rows::F),
  param_rows::slider(P_WORLD_SCALE, 142, 8, "World Scale (m/px)", 4, 0.001f, 1000, 0.1f, 10, 2, 0),
  param_rows::slider(P_ALTITUDE, 143, 12, "Altitude (m)", 100, 1, 30000, 1, 5000, 0, param_rows::S),
  param_rows::slider(P_TILT, 146, 10, "Tilt", 28, -90, 90, -90, 90, 1, param_rows::S),
  param_rows::angle(P_PAN, 147, 11, "Pan", 0, param_rows::F),
  param_rows::slider(P_ANGLE_OF_VIEW, 148, 9, "Angle of View", 60, 5, 150, 5, 150, 1, param_rows::S),
  param_rows::old_projects_get(
      param_rows::checkbox(P_LENS_MODEL, 244, 46, "Lens Model", true, param_rows::H), 0),
  param_rows::slider(P_CAMERA_LINK, 260, 93, "Camera Link", 0, 0, 1000000000, 0, 1000000000, 0, param_rows::H),
  param_rows::old_projects_get(
      param_rows::slider(P_TILT_RULE, 277, 94, "Tilt Rule", 1, 0, 1, 0, 1, 0, param_rows::H), 0),
  param_rows::button(P_CAMERA_LAYER, 259, 91, "Camera Layer", 92, "Create Camera", param_rows::S),
  param_rows::custom_ui(P_CAMERA_SETTINGS, 255, 81, "Camera Settings"),
  param_rows::group_end(P_CAMERA_END, 149),

  param_rows::group_start(P_LIGHTING_START, 150, 47, "Lighting", param_rows::F),
  param_rows::angle(P_SUN_DIRECTION, 151, 48, "Sun Direction", 210, param_rows::S | param_rows::F),
  param_rows::slider(P_SUN_ELEVATION, 152, 49, "Sun Elevation", 40, -15, 90, -15, 90, 1, param_rows::S),
  param_rows::color(P_SUN_COLOR, 153, 50, "Sun Color", 255, 245, 225, param_rows::S),
  param_rows::slider(P_SUN_BRIGHTNESS, 154, 51, "Sun Brightness", 100, 0, 400, 0, 200, 1, param_rows::S | param_rows::PCT),
  param_rows::color(P_LOWER_SHADOW_COLOR, 156, 53, "Lower Shadow Color", 105, 105, 110, param_rows::S),
  param_rows::color(P_UPPER_SHADOW_COLOR, 155, 52, "Upper Shadow Color", 130, 170, 225, param_rows::S),
  param_rows::slider(P_SHADOW_BRIGHTNESS, 157, 54, "Shadow Brightness", 100, 0, 400, 0, 200, 1, param_rows::S | param_rows::PCT),
  param_rows::slider(P_BACKLIGHT_GLOW, 158, 55, "Backlight Glow", 50, 0, 100, 0, 100, 1, param_rows::S | param_rows::R | param_rows::PCT),
  param_rows::slider(P_INNER_LIGHT, 159, 56, "Inner Light", 60, 0, 100, 0, 100, 1, param_rows::S | param_rows::R | param_rows::PCT),
  param_rows::slider(P_HARDNESS, 160, 57, "Hardness", 50, 0, 100, 0, 100, 1, param_rows::S | param_rows::R | param_rows::PCT),
  param_rows::slider(P_SOFTNESS, 161, 89, "Softness", 50, 0, 100, 0, 100, 1, param_rows::S | param_rows::R | param_rows::PCT),
  param_rows::old_projects_get(
      param_rows::checkbox(P_LIGHT_MODEL, 162, 90, "Light Model", true, param_rows::S | param_rows::H), 0),
  param_rows::custom_ui(P_LIGHTING_SETTINGS, 256, 82, "Lighting Settings"),
  param_rows::group_end(P_LIGHTING_END, 169),

  param_rows::group_start(P_SKY_START, 170, 58, "Sky", param_rows::F),
  param_rows::color(P_ZENITH_COLOR, 171, 59, "Zenith Color", 45, 95, 185, param_rows::S),
  param_rows::color(P_HORIZON_COLOR, 172, 60, "Horizon Color", 175, 205, 235, param_rows::S),
  param_rows::color(P_GROUND_TINT, 237, 61, "Ground Tint", 255, 255, 255, param_rows::S),
  param_rows::slider(P_HORIZON_HEIGHT, 238, 62, "Horizon Height", 0, -60, 60, -30, 30, 1, param_rows::S),
  param_rows::slider(P_HORIZON_BLUR, 235, 63, "Horizon Blur", 0, 0, 100, 0, 100, 1, param_rows::S | param_rows::PCT),
  param_rows::slider(P_HAZE, 173, 64, "Haze", 20, 0, 100, 0, 100, 1, param_rows::S | param_rows::PCT),
  param_rows::slider(P_SUN_GLOW, 174, 65, "Sun Glow", 40, 0, 100, 0, 100, 1, param_rows::S | param_rows::PCT),
  param_rows::checkbox(P_SUN_DISC, 236, 66, "Sun Disc", true, param_rows::S),
  param_rows::slider(P_SUN_DISC_SIZE, 239, 67, "Sun Disc Size", 100, 0, 2000, 0, 500, 1, param_rows::S | param_rows::PCT),
  param_rows::custom_ui(P_SKY_SETTINGS, 257, 83, "Sky Settings"),
  param_rows::group_end(P_SKY_END, 179),

  param_rows::group_start(P_STYLE_START, 180, 68, "Style", param_rows::F),
  param_rows::slider(P_SHADING_CONTRAST, 181, 69, "Shading Contrast", 100, 0, 300, 0, 300, 1, param_rows::S | param_rows::PCT),
  param_rows::slider(P_SHADING_STEPS, 182, 70, "Shading Steps", 0, 0, 12, 0, 12, 0, param_rows::S),
  param_rows::checkbox(P_FLAT_COLORS, 262, 95, "Flat Colors", false, param_rows::S),
  param_rows::color(P_HIGHLIGHTS, 264, 96, "Highlights", 255, 240, 215, param_rows::S),
  param_rows::color(P_BRIGHTS, 265, 97, "Brights", 255, 210, 160, param_rows::S),
  param_rows::color(P_MIDTONES, 266, 98, "Midtones", 140, 195, 255, param_rows::S),
  param_rows::color(P_DARKTONES, 267, 99, "Darktones", 105, 120, 210, param_rows::S),
  param_rows::color(P_SHADOWS, 268, 100, "Shadows", 75, 65, 150, param_rows::S),
  param_rows::slider(P_SHADING_SMOOTHNESS, 183, 71, "Shading Smoothness", 20, 0, 100, 0, 100, 1, param_rows::S | param_rows::PCT),
  param_rows::slider(P_SATURATION, 184, 72, "Saturation", 100, 0, 300, 0, 300, 1, param_rows::S | param_rows::PCT),
  param_rows::custom_ui(P_STYLE_SETTINGS, 258, 84, "Style Settings"),
  param_rows::group_end(P_STYLE_END, 189),

  param_rows::group_start(P_ADVANCED_START, 190, 73, "Advanced", param_rows::F),
  param_rows::popup(P_QUALITY, 191, 74, "Quality", 75, "Draft|Normal|High|Ultra", 2, 0),
  param_rows::popup(P_COLOR_SPACE, 193, 76, "Color Space", 77, "Display (sRGB)|Linear", 1, 0),
  param_rows::checkbox(P_MOTION_BLUR, 240, 42, "Motion Blur", false, 0),
  param_rows::checkbox(P_HIGHLIGHT_ROLLOFF, 241, 43, "Highlight Rolloff", true, 0),
  param_rows::group_end(P_ADVANCED_END, 199),
};
// clang-format on

// Checks that a slip in the table cannot get past the compiler: every row sits at its ParamIndex,
// disk IDs are unique and below 1000 (the scripts write them as four digits), groups open and close
// in pairs without nesting, and every row but a group end has a name that fits the host's 31
// characters.
namespace param_rows {

constexpr int text_length(const char* s) {
  int n = 0;
  while (s != nullptr && s[n] != '\0') ++n;
  return n;
}

constexpr bool table_is_sound(const ParamRow* rows, int count) {
  int depth = 0;
  for (int i = 0; i < count; ++i) {
    const ParamRow& r = rows[i];
    if (r.index != i + 1 || r.disk_id <= 0 || r.disk_id >= 1000) return false;
    for (int j = 0; j < i; ++j) {
      if (rows[j].disk_id == r.disk_id) return false;
    }
    if (r.type == ParamType::GroupStart && ++depth > 1) return false;
    if (r.type == ParamType::GroupEnd && --depth < 0) return false;
    const int name = text_length(r.name);
    if ((r.type == ParamType::GroupEnd) != (name == 0) || name > 31) return false;
  }
  return depth == 0;
}

}  // namespace param_rows

static_assert(param_rows::table_is_sound(main_param_table, kMainParamRows),
              "main effect parameter table");

#endif  // NIMBRELLE_EFFECT_PARAM_TABLE_H
