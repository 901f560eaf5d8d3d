// Names on nbhost's command line as its messages show them, and the names it gives frame files.
#ifndef NIMBRELLE_TESTHOST_NBHOST_NAMES_H
#define NIMBRELLE_TESTHOST_NBHOST_NAMES_H

#include <string>

// A typed name or value as a message echoes it: each control character (the C0 codes, DEL, and the
// C1 codes written as UTF-8) becomes a visible escape ("\n", "\t", "\r", "\x1b", "\u009b"), so that
// a name cannot move the cursor, recolour the terminal or start a line that looks like nbhost's
// own. Everything else, other UTF-8 text included, is kept as typed.
std::string escaped(const std::string& typed);

// The number a frame file carries before its extension: "_" and the frame's own number, four
// digits at least ("_0007", "_9999", "_10000", "_123456"). It depends on the frame alone, never on
// the run: the pieces of a sequence and a piece rendered again meet the same names, whatever range
// each run covered.
std::string frame_suffix(long frame);

#endif  // NIMBRELLE_TESTHOST_NBHOST_NAMES_H
