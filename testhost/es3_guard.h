// A check that a program text keeps to the host's script language (ES3).
//
// The test host runs scripts in Duktape, which also accepts later syntax the host rejects (getters
// in object literals, reserved words as property names, trailing commas, ...). Running the plug-in's
// program texts through this scan keeps such syntax out of them even where Duktape would let it
// pass. The scan is token-based: string literals, comments and regular-expression literals are
// skipped as such, so their contents never count.
#ifndef NIMBRELLE_TESTHOST_ES3_GUARD_H
#define NIMBRELLE_TESTHOST_ES3_GUARD_H

#include <string>
#include <vector>

namespace nbth {

// The problems found, in text order, each as "line N: <construct>" (N counted from 1). Empty when
// the program keeps to ES3 syntax. Reported: arrow functions, let and const declarations, template
// strings, the ** operator, getters and setters in object literals, trailing commas in object and
// array literals, reserved words (ES3's list, future reserved words included) as property names
// after a dot, as object-literal keys or as identifiers, for-of loops, spread and rest `...`,
// default parameter values, shorthand properties, methods and computed keys in object literals,
// and unterminated literals or comments.
std::vector<std::string> es3_syntax_problems(const std::string& program);

}  // namespace nbth

#endif  // NIMBRELLE_TESTHOST_ES3_GUARD_H
