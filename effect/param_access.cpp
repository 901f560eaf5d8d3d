#include "effect/param_access.h"

int32_t saturating_trunc(double v) {
  if (!(v == v)) return 0;
  if (v >= 2147483647.0) return INT32_MAX;
  if (v <= -2147483648.0) return INT32_MIN;
  return static_cast<int32_t>(v);
}

int32_t degrees_to_fixed(double degrees) { return saturating_trunc(degrees * 65536.0); }
