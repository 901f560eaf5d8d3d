// Numbers typed on nbhost's command line.
#ifndef NIMBRELLE_TESTHOST_NBHOST_NUMBERS_H
#define NIMBRELLE_TESTHOST_NBHOST_NUMBERS_H

#include <string>

// A decimal number as `params` prints them: an optional sign, digits with at most one point (one
// digit at least), an optional exponent (e or E, an optional sign, digits), and nothing around
// it. strtod alone would also take hexadecimal ("0x10" is 16), "inf", "nan" and leading spaces.
bool parse_number(const std::string& text, double* out);

#endif  // NIMBRELLE_TESTHOST_NBHOST_NUMBERS_H
