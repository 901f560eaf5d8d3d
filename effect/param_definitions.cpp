/*
 * Turns rows of a parameter table into host parameter definitions and hands them to the host one
 * by one. add_param_rows builds each definition afresh with make_param_def, which fills the fields
 * common to all types first and then the union member for the row's type. Nothing is kept between
 * calls, and popup and button texts are passed by pointer, not copied.
 */
#include "effect/param_definitions.h"

#include <cstring>

#include "effect/param_access.h"

namespace {

// The switch has no default, so a compiler that checks enum switches can point out a type left out
// here; the return below it serves only values outside the enum.
PF_ParamType host_type(ParamType t) {
  switch (t) {
    case ParamType::Popup:
      return PF_Param_POPUP;
    case ParamType::Float:
      return PF_Param_FLOAT_SLIDER;
    case ParamType::Angle:
      return PF_Param_ANGLE;
    case ParamType::Checkbox:
      return PF_Param_CHECKBOX;
    case ParamType::Color:
      return PF_Param_COLOR;
    case ParamType::Point:
      return PF_Param_POINT;
    case ParamType::Button:
      return PF_Param_BUTTON;
    case ParamType::CustomUI:
      return PF_Param_NO_DATA;
    case ParamType::GroupStart:
      return PF_Param_GROUP_START;
    case ParamType::GroupEnd:
      return PF_Param_GROUP_END;
  }
  return PF_Param_RESERVED;
}

// Counts separators plus one: "Cloud|Ground Fog" has one '|' and gives 2. An empty text still
// gives 1, and a null pointer must not get here.
A_short popup_choices(const char* items) {
  A_short n = 1;
  for (const char* c = items; *c != '\0'; ++c) {
    if (*c == '|') ++n;
  }
  return n;
}

// Degrees, or a point's percent, as the host's 16.16 fixed value.
PF_Fixed to_fixed(double v) { return saturating_trunc(v * 65536.0); }

}  // namespace

PF_ParamDef make_param_def(const ParamRow& row, bool premiere) {
  PF_ParamDef def;
  std::memset(&def, 0, sizeof def);
  def.uu.id = row.disk_id;
  def.param_type = host_type(row.type);
  // strncpy writes no terminator for a name as long as the limit, so the end of such a name rests
  // on the memset above.
  std::strncpy(def.name, row.name, PF_MAX_EFFECT_PARAM_NAME_LEN);

  if (row.flags & kRowSupervise) def.flags |= PF_ParamFlag_SUPERVISE;
  if (row.flags & kRowCollapsed) def.flags |= PF_ParamFlag_COLLAPSE_TWIRLY;
  if (row.flags & kRowOldValue) def.flags |= PF_ParamFlag_USE_VALUE_FOR_OLD_PROJECTS;
  if (row.flags & kRowSkipReveal) def.flags |= PF_ParamFlag_SKIP_REVEAL_WHEN_UNHIDDEN;
  if (row.flags & kRowHidden) def.ui_flags |= PF_PUI_INVISIBLE;

  // The value is what old projects get; for rows without kRowOldValue it equals the default.
  switch (row.type) {
    case ParamType::Popup:
      def.u.pd.value = static_cast<A_long>(row.old_value);
      def.u.pd.dephault = static_cast<A_short>(row.dflt);
      def.u.pd.num_choices = popup_choices(row.items);
      def.u.pd.namesptr = row.items;
      break;
    case ParamType::Float: {
      PF_FloatSliderDef& fs = def.u.fs_d;
      // Value and default part ways for rows with kRowOldValue: Scale Anchor gets value 0 and
      // default 100.
      fs.value = row.old_value;
      fs.dephault = static_cast<PF_FpShort>(row.dflt);
      fs.valid_min = row.valid_min;
      fs.valid_max = row.valid_max;
      fs.slider_min = row.slider_min;
      fs.slider_max = row.slider_max;
      fs.precision = row.precision;
      fs.display_flags = (row.flags & kRowPercent) ? PF_ValueDisplayFlag_PERCENT : 0;
      break;
    }
    case ParamType::Angle:
      // In 16.16 form 210 degrees becomes 210 * 65536 = 13762560.
      def.u.ad.value = to_fixed(row.old_value);
      def.u.ad.dephault = to_fixed(row.dflt);
      break;
    case ParamType::Checkbox:
      def.u.bd.value = row.old_value != 0 ? 1 : 0;
      def.u.bd.dephault = row.dflt != 0 ? 1 : 0;
      def.u.bd.nameptr = "";
      break;
    case ParamType::Color:
      // old_value is not read for colours: value and default are both the row's RGB.
      def.u.cd.value = PF_Pixel{255, row.red, row.green, row.blue};
      def.u.cd.dephault = def.u.cd.value;
      break;
    case ParamType::Point:
      def.u.td.x_dephault = to_fixed(row.dflt);
      def.u.td.y_dephault = to_fixed(row.dflt_y);
      def.u.td.x_value = def.u.td.x_dephault;
      def.u.td.y_value = def.u.td.y_dephault;
      def.u.td.restrict_bounds = 0;
      break;
    case ParamType::Button:
      def.u.button_d.value = 0;
      def.u.button_d.namesptr = row.items;
      if (premiere) def.ui_flags |= PF_PUI_INVISIBLE;
      break;
    case ParamType::CustomUI:
      def.ui_flags |= premiere ? PF_PUI_INVISIBLE : PF_PUI_CONTROL;
      def.ui_width = kCustomUIWidth;
      def.ui_height = kCustomUIHeight;
      break;
    case ParamType::GroupStart:
    case ParamType::GroupEnd:
      break;
  }
  return def;
}

// Append order decides the indices: with the input layer at 0, row i becomes parameter i + 1,
// which is what ParamIndex counts on.
PF_Err add_param_rows(const PF_InData* in_data, const ParamRow* rows, int count, bool premiere) {
  for (int i = 0; i < count; ++i) {
    PF_ParamDef def = make_param_def(rows[i], premiere);
    if (const PF_Err err = in_data->inter.add_param(in_data->effect_ref, -1, &def)) return err;
  }
  return PF_Err_NONE;
}

PF_Err register_effect_custom_ui(const PF_InData* in_data) {
  PF_CustomUIInfo ui;
  std::memset(&ui, 0, sizeof ui);
  ui.events = PF_CustomEFlag_EFFECT;
  return in_data->inter.register_ui(in_data->effect_ref, &ui);
}
