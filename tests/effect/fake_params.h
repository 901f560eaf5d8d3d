// A plain table of parameter values behind ParamAccess, recording for every write the kind of
// value written and that the parameter was marked changed.
#ifndef NIMBRELLE_TESTS_EFFECT_FAKE_PARAMS_H
#define NIMBRELLE_TESTS_EFFECT_FAKE_PARAMS_H

#include <cstdint>

#include "effect/param_access.h"

enum class ParamKind { Unset, Float, Angle, Popup, Checkbox, Color };

struct FakeParam {
  ParamKind kind = ParamKind::Unset;
  double number = 0.0;  // float, popup, checkbox
  int32_t fixed = 0;    // angle, 16.16
  ParamColor color{0, 0, 0};
  int writes = 0;       // writes through ParamAccess (each marks the parameter changed)
};

class FakeParams : public ParamAccess {
 public:
  FakeParam p[P_NUM_PARAMS];

  // Seeding does not count as a write.
  void seed_float(ParamIndex i, double v) { p[i].kind = ParamKind::Float; p[i].number = v; }
  void seed_angle(ParamIndex i, double deg) {
    p[i].kind = ParamKind::Angle; p[i].fixed = degrees_to_fixed(deg);
  }
  void seed_popup(ParamIndex i, int v) { p[i].kind = ParamKind::Popup; p[i].number = v; }
  void seed_checkbox(ParamIndex i, bool v) { p[i].kind = ParamKind::Checkbox; p[i].number = v; }
  void seed_color(ParamIndex i, ParamColor c) { p[i].kind = ParamKind::Color; p[i].color = c; }
  void clear_writes() {
    for (FakeParam& e : p) e.writes = 0;
  }

  double value(ParamIndex i) const override {
    return p[i].kind == ParamKind::Angle ? p[i].fixed / 65536.0 : p[i].number;
  }
  ParamColor color(ParamIndex i) const override { return p[i].color; }
  void set_float(ParamIndex i, double v) override {
    p[i].kind = ParamKind::Float; p[i].number = v; ++p[i].writes;
  }
  void set_angle(ParamIndex i, int32_t fixed) override {
    p[i].kind = ParamKind::Angle; p[i].fixed = fixed; ++p[i].writes;
  }
  void set_popup(ParamIndex i, int32_t item) override {
    p[i].kind = ParamKind::Popup; p[i].number = item; ++p[i].writes;
  }
  void set_checkbox(ParamIndex i, bool on) override {
    p[i].kind = ParamKind::Checkbox; p[i].number = on ? 1 : 0; ++p[i].writes;
  }
  void set_color(ParamIndex i, ParamColor c) override {
    p[i].kind = ParamKind::Color; p[i].color = c; ++p[i].writes;
  }
};

#endif  // NIMBRELLE_TESTS_EFFECT_FAKE_PARAMS_H
