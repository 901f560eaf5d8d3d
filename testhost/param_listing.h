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

// A float as its shortest decimal text that reads back as the same float ("95.4473", "0.001").
std::string short_float(float v);

}  // namespace nbth

#endif  // NIMBRELLE_TESTHOST_PARAM_LISTING_H
