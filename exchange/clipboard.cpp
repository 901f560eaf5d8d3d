#include "exchange/clipboard.h"

#include <cstddef>

#include "effect/param_table.h"
#include "host/pf_suites.h"
#include "host/suite_handler.h"

namespace {

// Parameters are written as ParamIndex and disk ID; `both` means look and linkable set, `neither`
// both clear.
constexpr CopyGroupParam both(int32_t param, int32_t disk_id) { return {param, disk_id, 1, 1}; }
constexpr CopyGroupParam linkable_only(int32_t param, int32_t disk_id) {
  return {param, disk_id, 0, 1};
}
constexpr CopyGroupParam neither(int32_t param, int32_t disk_id) { return {param, disk_id, 0, 0}; }

// clang-format off
constexpr CopyGroupParam kMaterialParams[] = {
  both(P_COVERAGE, 113), both(P_DENSITY, 117), both(P_SCALE, 118), both(P_DETAIL, 119),
  both(P_EDGE_SOFTNESS, 120), both(P_BASE_FLATNESS, 233), both(P_HEIGHT_FALLOFF, 242),
  both(P_FOG_COLOR, 243),
  neither(P_SCALE_ANCHOR, 269), neither(P_PUFF_RULE, 270), neither(P_SIZE_DENSITY, 272),
};
constexpr CopyGroupParam kMotionParams[] = {
  both(P_WIND_SPEED, 131), linkable_only(P_WIND_DIRECTION, 132), both(P_EVOLUTION_SPEED, 134),
};
constexpr CopyGroupParam kCameraParams[] = {
  linkable_only(P_WORLD_SCALE, 142), both(P_ALTITUDE, 143), both(P_TILT, 146),
  linkable_only(P_PAN, 147), both(P_ANGLE_OF_VIEW, 148),
};
constexpr CopyGroupParam kLightingParams[] = {
  both(P_SUN_DIRECTION, 151), both(P_SUN_ELEVATION, 152), both(P_SUN_COLOR, 153),
  both(P_SUN_BRIGHTNESS, 154), both(P_LOWER_SHADOW_COLOR, 156), both(P_UPPER_SHADOW_COLOR, 155),
  both(P_SHADOW_BRIGHTNESS, 157), both(P_BACKLIGHT_GLOW, 158), both(P_INNER_LIGHT, 159),
  both(P_HARDNESS, 160), both(P_SOFTNESS, 161),
  neither(P_LIGHT_MODEL, 162),
};
constexpr CopyGroupParam kSkyParams[] = {
  both(P_ZENITH_COLOR, 171), both(P_HORIZON_COLOR, 172), both(P_GROUND_TINT, 237),
  both(P_HORIZON_HEIGHT, 238), both(P_HORIZON_BLUR, 235), both(P_HAZE, 173), both(P_SUN_GLOW, 174),
  both(P_SUN_DISC, 236), both(P_SUN_DISC_SIZE, 239),
};
constexpr CopyGroupParam kStyleParams[] = {
  both(P_SHADING_CONTRAST, 181), both(P_SHADING_STEPS, 182), both(P_FLAT_COLORS, 262),
  both(P_HIGHLIGHTS, 264), both(P_BRIGHTS, 265), both(P_MIDTONES, 266), both(P_DARKTONES, 267),
  both(P_SHADOWS, 268), both(P_SHADING_SMOOTHNESS, 183), both(P_SATURATION, 184),
};
// clang-format on

template <size_t N>
constexpr int32_t count_of(const CopyGroupParam (&)[N]) {
  return static_cast<int32_t>(N);
}

}  // namespace

// Declared extern in the header, so this definition has external linkage.
constexpr CopyGroup copy_groups[kClipboardSlots] = {
    {P_MATERIAL_SETTINGS, 79, kMaterialParams, count_of(kMaterialParams)},
    {P_MOTION_SETTINGS, 80, kMotionParams, count_of(kMotionParams)},
    {P_CAMERA_SETTINGS, 81, kCameraParams, count_of(kCameraParams)},
    {P_LIGHTING_SETTINGS, 82, kLightingParams, count_of(kLightingParams)},
    {P_SKY_SETTINGS, 83, kSkyParams, count_of(kSkyParams)},
    {P_STYLE_SETTINGS, 84, kStyleParams, count_of(kStyleParams)},
};

namespace {

// The paste scripts find streams by these disk IDs, so the groups are checked against the parameter
// table when this file compiles: every group's row is a settings row labelled with the group's
// label; every parameter has its table disk ID and a type Copy can store, and sits before its group's
// row and after the previous group's; a group fits a slot.
constexpr const ParamRow& row_of(int32_t param) { return main_param_table[param - 1]; }

constexpr bool copyable(ParamType t) {
  return t == ParamType::Angle || t == ParamType::Checkbox || t == ParamType::Color ||
         t == ParamType::Popup || t == ParamType::Float;
}

constexpr bool groups_are_sound() {
  int32_t previous_row = P_ALL_SETTINGS;
  for (const CopyGroup& g : copy_groups) {
    if (g.row <= previous_row || g.row >= P_NUM_PARAMS) return false;
    if (row_of(g.row).type != ParamType::CustomUI || row_of(g.row).name_row != g.label) return false;
    if (g.count < 1 || g.count > kClipboardEntries) return false;
    int32_t previous_param = previous_row;
    for (int32_t i = 0; i < g.count; ++i) {
      const CopyGroupParam& p = g.params[i];
      if (p.param <= previous_param || p.param >= g.row) return false;
      if (row_of(p.param).disk_id != p.disk_id || !copyable(row_of(p.param).type)) return false;
      if (p.look > 1 || p.linkable > 1) return false;
      previous_param = p.param;
    }
    previous_row = g.row;
  }
  return true;
}
static_assert(groups_are_sound(), "settings groups against the parameter table");

// The fields of a slot keep the order in which the system describes them.
static_assert(offsetof(ClipboardSlot, valid) < offsetof(ClipboardSlot, owner) &&
                  offsetof(ClipboardSlot, owner) < offsetof(ClipboardSlot, entries) &&
                  offsetof(ClipboardSlot, entries) < offsetof(ClipboardSlot, from_sky_match) &&
                  offsetof(ClipboardSlot, from_sky_match) < offsetof(ClipboardSlot, has_sun) &&
                  offsetof(ClipboardSlot, has_sun) < offsetof(ClipboardSlot, sun_x) &&
                  offsetof(ClipboardSlot, sun_y) < offsetof(ClipboardSlot, has_horizon) &&
                  offsetof(ClipboardSlot, has_horizon) < offsetof(ClipboardSlot, horizon_x) &&
                  offsetof(ClipboardSlot, angle_of_view) < offsetof(ClipboardSlot, has_position) &&
                  offsetof(ClipboardSlot, has_position) < offsetof(ClipboardSlot, position_x),
              "clipboard slot field order");
static_assert(offsetof(ClipboardOwner, layer_id) < offsetof(ClipboardOwner, layer_index),
              "a slot's owner keeps the layer ID before the layer index");

}  // namespace

// A call that throws counts as a failed call.
void read_color_param(SuiteHandler& suites, const PF_InData* in_data, const PF_ParamDef& def,
                      double out[4]) noexcept {
  try {
    if (const PF_ColorParamSuite1* colors = suites.find<PF_ColorParamSuite1>()) {
      PF_PixelFloat c{};
      if (colors->PF_GetFloatingPointColorFromColorDef(in_data->effect_ref, &def, &c) ==
          PF_Err_NONE) {
        out[0] = c.red;
        out[1] = c.green;
        out[2] = c.blue;
        out[3] = c.alpha;
        return;
      }
    }
  } catch (...) {
  }
  const PF_Pixel& p = def.u.cd.value;
  out[0] = p.red / 255.0;
  out[1] = p.green / 255.0;
  out[2] = p.blue / 255.0;
  out[3] = p.alpha / 255.0;
}

namespace {

// One parameter as a stored value, by the type the host gives it.
ClipboardEntry read_entry(SuiteHandler& suites, const PF_InData* in_data, const PF_ParamDef& def) {
  ClipboardEntry e{kEntryEmpty, {0, 0, 0, 0}};
  switch (def.param_type) {
    case PF_Param_ANGLE:
      e.type = kEntryAngle;
      e.value[0] = def.u.ad.value / 65536.0;
      break;
    case PF_Param_CHECKBOX:
      e.type = kEntryCheckbox;
      e.value[0] = def.u.bd.value != 0 ? 1.0 : 0.0;
      break;
    case PF_Param_COLOR:
      e.type = kEntryColor;
      read_color_param(suites, in_data, def, e.value);
      break;
    case PF_Param_POPUP:
      e.type = kEntryPopup;
      e.value[0] = def.u.pd.value;
      break;
    case PF_Param_FLOAT_SLIDER:
      e.type = kEntryFloatSlider;
      e.value[0] = def.u.fs_d.value;
      break;
    default:
      break;
  }
  return e;
}

}  // namespace

ClipboardSlot clipboard[kClipboardSlots] = {};

void copy_group_settings(const PF_InData* in_data, PF_ParamDef* params[], int32_t row) {
  EffectRef ref{0, 0, 0, 0};
  // Copy goes on when the instance cannot be named: the slots then carry a zero owner.
  identify_effect_instance(in_data, ref, P_PRESET);
  const ClipboardOwner owner = clipboard_owner(ref);

  SuiteHandler suites(in_data->pica_basicP);
  for (int s = 0; s < kClipboardSlots; ++s) {
    const CopyGroup& group = copy_groups[s];
    if (row != P_ALL_SETTINGS && row != group.row) continue;
    ClipboardSlot slot = clipboard[s];
    for (int32_t i = 0; i < group.count && i < kClipboardEntries; ++i) {
      slot.entries[i] = read_entry(suites, in_data, *params[group.params[i].param]);
    }
    slot.owner = owner;
    slot.from_sky_match = 0;
    slot.has_sun = 0;
    slot.has_horizon = 0;
    slot.has_position = 0;
    slot.valid = 1;
    clipboard[s] = slot;
  }
}

bool can_paste_group(int32_t row) {
  for (int s = 0; s < kClipboardSlots; ++s) {
    if (clipboard[s].valid && (row == P_ALL_SETTINGS || copy_groups[s].row == row)) return true;
  }
  return false;
}
