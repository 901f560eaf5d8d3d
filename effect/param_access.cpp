/*
 * Moves numbers between the host's parameter definitions and plain doubles, integers and colours.
 * Reads pick the member by the definition's own type, while writes trust the caller's choice of
 * setter and then flag the definition as changed. Angles cross as 16.16 fixed point, so reading
 * divides by 65536.
 */
#include "effect/param_access.h"

int32_t saturating_trunc(double v) {
  // NaN must go first: it fails both range tests below and would reach the cast, which is
  // undefined for it.
  if (!(v == v)) return 0;
  if (v >= 2147483647.0) return INT32_MAX;
  if (v <= -2147483648.0) return INT32_MIN;
  return static_cast<int32_t>(v);
}

// 45.5 degrees gives 2981888; 32768 degrees would give 2147483648, one past the range, and is
// stored as 2147483647.
int32_t degrees_to_fixed(double degrees) { return saturating_trunc(degrees * 65536.0); }

double param_def_number(const PF_ParamDef& d) {
  switch (d.param_type) {
    case PF_Param_FLOAT_SLIDER:
      return d.u.fs_d.value;
    case PF_Param_ANGLE:
      return d.u.ad.value / 65536.0;
    case PF_Param_POPUP:
      return d.u.pd.value;
    case PF_Param_CHECKBOX:
      return d.u.bd.value;
    case PF_Param_SLIDER:
      return d.u.sd.value;
    case PF_Param_FIX_SLIDER:
      return d.u.fd.value / 65536.0;
    default:
      return 0.0;
  }
}

double PFParamArray::value(ParamIndex index) const { return param_def_number(def(index)); }

ParamColor PFParamArray::color(ParamIndex index) const {
  const PF_ParamDef& d = def(index);
  // Any other type reads as black, so its value member is never interpreted as a colour.
  if (d.param_type != PF_Param_COLOR) return ParamColor{0, 0, 0};
  return ParamColor{d.u.cd.value.red, d.u.cd.value.green, d.u.cd.value.blue};
}

// The type is not checked here, so the index must name a float slider.
void PFParamArray::set_float(ParamIndex index, double value) {
  PF_ParamDef& d = def(index);
  d.u.fs_d.value = value;
  mark_changed(d);
}

void PFParamArray::set_angle(ParamIndex index, int32_t fixed_16_16) {
  PF_ParamDef& d = def(index);
  d.u.ad.value = fixed_16_16;
  mark_changed(d);
}

void PFParamArray::set_popup(ParamIndex index, int32_t item) {
  PF_ParamDef& d = def(index);
  d.u.pd.value = item;
  mark_changed(d);
}

void PFParamArray::set_checkbox(ParamIndex index, bool on) {
  PF_ParamDef& d = def(index);
  d.u.bd.value = on ? 1 : 0;
  mark_changed(d);
}

void PFParamArray::set_color(ParamIndex index, ParamColor color) {
  PF_ParamDef& d = def(index);
  d.u.cd.value.alpha = 255;
  d.u.cd.value.red = color.red;
  d.u.cd.value.green = color.green;
  d.u.cd.value.blue = color.blue;
  mark_changed(d);
}
