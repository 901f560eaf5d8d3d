/*
 * Checks the whole text against a decimal grammar by hand, and only then has strtod convert it.
 */
#include "testhost/nbhost_numbers.h"

#include <cmath>
#include <cstdlib>

bool parse_number(const std::string& text, double* out) {
  const auto digits_from = [&text](size_t* i) {
    const size_t start = *i;
    while (*i < text.size() && text[*i] >= '0' && text[*i] <= '9') ++*i;
    return *i - start;
  };
  size_t i = 0;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) ++i;
  size_t mantissa = digits_from(&i);
  if (i < text.size() && text[i] == '.') {
    ++i;
    mantissa += digits_from(&i);
  }
  // Digits on both sides of the point count together: "5." and ".5" pass, "." and "+" fail.
  if (mantissa == 0) return false;
  if (i < text.size() && (text[i] == 'e' || text[i] == 'E')) {
    ++i;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) ++i;
    if (digits_from(&i) == 0) return false;
  }
  if (i != text.size()) return false;
  const double v = std::strtod(text.c_str(), nullptr);
  // As with each earlier failure, *out keeps its old value.
  if (!std::isfinite(v)) return false;  // beyond a double ("1e999")
  *out = v;
  return true;
}
