// Small pieces the AEGP suites of the simulated host share: host times, and the checks every call
// makes of what the caller passed.
#ifndef NIMBRELLE_TESTHOST_SUITE_UTIL_H
#define NIMBRELLE_TESTHOST_SUITE_UTIL_H

#include <cmath>

#include "host/aegp_suites.h"

namespace nbth {

// A host time in seconds; false for a missing time or a zero scale, which has no meaning.
inline bool seconds_of(const A_Time* t, double* seconds) {
  if (t == nullptr || t->scale == 0) return false;
  *seconds = static_cast<double>(t->value) / static_cast<double>(t->scale);
  return true;
}

// A comp time in seconds from a time given in layer or comp time for a layer that starts at
// `layer_start`; false for an unknown mode or a time without meaning.
inline bool comp_seconds_of(AEGP_LTimeMode mode, const A_Time* t, double layer_start, double* seconds) {
  if (mode != AEGP_LTimeMode_LayerTime && mode != AEGP_LTimeMode_CompTime) return false;
  if (!seconds_of(t, seconds)) return false;
  if (mode == AEGP_LTimeMode_LayerTime) *seconds += layer_start;
  return true;
}

// Float to A_long, saturating, NaN to 0.
inline A_long saturate_long(double v) {
  if (!(v == v)) return 0;
  if (v >= 2147483647.0) return 2147483647;
  if (v <= -2147483648.0) return -2147483647 - 1;
  return static_cast<A_long>(v);
}

}  // namespace nbth

#endif  // NIMBRELLE_TESTHOST_SUITE_UTIL_H
