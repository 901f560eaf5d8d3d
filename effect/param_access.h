// The effect's parameters as the presets and the camera model read and write them: one value per
// ParamIndex. The host hands parameters over as an array of definitions whose value lives in a
// different member per type; this interface hides that, so the code that fills and reads values does
// not depend on the host's record layout and can be tested on a plain table.
#ifndef NIMBRELLE_EFFECT_PARAM_ACCESS_H
#define NIMBRELLE_EFFECT_PARAM_ACCESS_H

#include <cstdint>

#include "effect/param_index.h"
#include "host/pf_effect.h"

// An 8-bit sRGB colour as a colour parameter holds it; alpha is always written as 255.
struct ParamColor {
  uint8_t red, green, blue;
};

inline bool operator==(ParamColor a, ParamColor b) {
  return a.red == b.red && a.green == b.green && a.blue == b.blue;
}
inline bool operator!=(ParamColor a, ParamColor b) { return !(a == b); }

class ParamAccess {
 public:
  virtual ~ParamAccess() = default;

  // A float slider's value; an angle in degrees; a popup's item (from 1) or a checkbox's 0 or 1.
  virtual double value(ParamIndex index) const = 0;
  virtual ParamColor color(ParamIndex index) const = 0;

  // Writes. Each one marks the parameter as changed so that the host takes the new value.
  virtual void set_float(ParamIndex index, double value) = 0;
  virtual void set_angle(ParamIndex index, int32_t fixed_16_16) = 0;  // degrees x 65536
  virtual void set_popup(ParamIndex index, int32_t item) = 0;
  virtual void set_checkbox(ParamIndex index, bool on) = 0;
  virtual void set_color(ParamIndex index, ParamColor color) = 0;
};

// The host's parameter array. Reads follow each definition's type; writes go to the member of the
// kind written and raise PF_ChangeFlag_CHANGED_VALUE in the definition's change flags, which the
// host reads back after user-changed-param.
class PFParamArray : public ParamAccess {
 public:
  explicit PFParamArray(PF_ParamDef* params[]) : params_(params) {}

  double value(ParamIndex index) const override;
  ParamColor color(ParamIndex index) const override;
  void set_float(ParamIndex index, double value) override;
  void set_angle(ParamIndex index, int32_t fixed_16_16) override;
  void set_popup(ParamIndex index, int32_t item) override;
  void set_checkbox(ParamIndex index, bool on) override;
  void set_color(ParamIndex index, ParamColor color) override;

 private:
  PF_ParamDef& def(ParamIndex index) const { return *params_[index]; }
  static void mark_changed(PF_ParamDef& d) { d.uu.change_flags |= PF_ChangeFlag_CHANGED_VALUE; }

  PF_ParamDef** params_;
};

// Degrees as the host's 16.16 fixed angle: degrees x 65536, truncated toward zero. NaN gives 0 and
// values beyond the 32-bit range give the nearest bound, so no value can make the conversion undefined.
int32_t degrees_to_fixed(double degrees);

// A host double converted to int the same way: truncated, NaN 0, saturated at the int range.
int32_t saturating_trunc(double v);

// A definition's number: a slider's value, an angle in degrees, a popup's item or a checkbox's
// state; 0 for any other type.
double param_def_number(const PF_ParamDef& d);

#endif  // NIMBRELLE_EFFECT_PARAM_ACCESS_H
