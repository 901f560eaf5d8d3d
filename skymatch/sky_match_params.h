// Sky Match's parameters: what the analyses read from the plate, held where the main effect's Paste
// and Link find them by disk ID. Index 0 is the input layer. Its texts are its own literals, not rows
// of the main effect's string table.
#ifndef NIMBRELLE_SKYMATCH_SKY_MATCH_PARAMS_H
#define NIMBRELLE_SKYMATCH_SKY_MATCH_PARAMS_H

#include "effect/param_table.h"

enum SkyMatchParamIndex : int {
  SM_INPUT = 0,
  SM_SKY_AREA = 1,
  SM_LIGHT_FROM = 2,
  SM_SKY_ROW = 3,
  SM_ZENITH_COLOR = 4,
  SM_HORIZON_COLOR = 5,
  SM_SUN_COLOR = 6,
  SM_SUN_BRIGHTNESS = 7,
  SM_LOWER_SHADOW_COLOR = 8,
  SM_UPPER_SHADOW_COLOR = 9,
  SM_SHADOW_BRIGHTNESS = 10,
  SM_SUN_ROW = 11,
  SM_SUN_POSITION = 12,
  SM_CAMERA_ROW = 13,
  SM_HORIZON = 14,
  SM_ANGLE_OF_VIEW = 15,
  SM_NUM_PARAMS = 16
};

constexpr int kSkyMatchParamRows = SM_NUM_PARAMS - 1;

// Disk ID 1 is not used. The colour and brightness defaults are the main effect's defaults of the
// same names; an Angle of View of 0 means "not known".
// clang-format off
inline constexpr ParamRow sky_match_param_table[kSkyMatchParamRows] = {
  param_rows::popup(SM_SKY_AREA, 11, 0, "Sky Area", 0, "All Masks|Whole Layer", 1, 0),
  param_rows::popup(SM_LIGHT_FROM, 2, 0, "Light From", 0, "Sky|Clouds in the Plate", 1, 0),
  param_rows::custom_ui(SM_SKY_ROW, 3, 0, "Sky"),
  param_rows::color(SM_ZENITH_COLOR, 4, 0, "Zenith Color", 45, 95, 185, 0),
  param_rows::color(SM_HORIZON_COLOR, 5, 0, "Horizon Color", 175, 205, 235, 0),
  param_rows::color(SM_SUN_COLOR, 6, 0, "Sun Color", 255, 245, 225, 0),
  param_rows::slider(SM_SUN_BRIGHTNESS, 7, 0, "Sun Brightness", 100, 0, 400, 0, 200, 1, param_rows::PCT),
  param_rows::color(SM_LOWER_SHADOW_COLOR, 8, 0, "Lower Shadow Color", 105, 105, 110, 0),
  param_rows::color(SM_UPPER_SHADOW_COLOR, 9, 0, "Upper Shadow Color", 130, 170, 225, 0),
  param_rows::slider(SM_SHADOW_BRIGHTNESS, 10, 0, "Shadow Brightness", 100, 0, 400, 0, 200, 1, param_rows::PCT),
  param_rows::custom_ui(SM_SUN_ROW, 12, 0, "Sun"),
  param_rows::point(SM_SUN_POSITION, 13, "Sun Position", 50, 50, 0),
  param_rows::custom_ui(SM_CAMERA_ROW, 14, 0, "Camera"),
  param_rows::point(SM_HORIZON, 15, "Horizon", 50, 50, 0),
  param_rows::slider(SM_ANGLE_OF_VIEW, 16, 0, "Angle of View", 0, 0, 150, 0, 120, 1, 0),
};
// clang-format on

static_assert(param_rows::table_is_sound(sky_match_param_table, kSkyMatchParamRows),
              "Sky Match parameter table");

#endif  // NIMBRELLE_SKYMATCH_SKY_MATCH_PARAMS_H
