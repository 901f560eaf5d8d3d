// An effect instance's parameters as a person reads them: one line per parameter with its index,
// disk ID, name (indented inside its group), type, default and range, and what the host is told
// about it (supervised, hidden, old projects' value...). Used by `nbhost params`.
#ifndef NIMBRELLE_TESTHOST_PARAM_LISTING_H
#define NIMBRELLE_TESTHOST_PARAM_LISTING_H

#include <string>

#include "testhost/host.h"

namespace nbth {

// The listing of an instance after parameter set-up, a header line first.
std::string describe_params(const EffectInstance& instance);

// The values an instance holds now, one line per parameter after a column header: a one-character
// mark (`marks[i]`, blank when `marks` is shorter), index, disk ID, name, type and value.
std::string describe_values(const EffectInstance& instance, const std::string& marks);

// A parameter's current value as text ("95.4473%", "2 \"Clouds Only\"", "rgb 255, 245, 225",
// "90 deg"); empty for the kinds that hold no value (groups, buttons, custom UI).
std::string value_text(const ParamSlot& slot);

// Whether two definitions of one parameter hold the same value (of the member their type uses).
bool same_value(const PF_ParamDef& a, const PF_ParamDef& b);

// A float as its shortest decimal text that reads back as the same float ("95.4473", "0.001").
std::string short_float(float v);

}  // namespace nbth

#endif  // NIMBRELLE_TESTHOST_PARAM_LISTING_H
