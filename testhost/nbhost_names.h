// Names on nbhost's command line as its messages show them, and the names it gives frame files.
#ifndef NIMBRELLE_TESTHOST_NBHOST_NAMES_H
#define NIMBRELLE_TESTHOST_NBHOST_NAMES_H

#include <string>

// A typed name or value as a message echoes it: each control character (the C0 codes, DEL, and the
// C1 codes written as UTF-8) becomes a visible escape ("\n", "\t", "\r", "\x1b", "\u009b"), so that
// a name cannot move the cursor, recolour the terminal or start a line that looks like nbhost's
// own. Everything else, other UTF-8 text included, is kept as typed.
std::string escaped(const std::string& typed);

// The number a frame file of a run carries before its extension: "_" and the frame's position in
// the run (1-based), padded with zeros to the width of the run's last position, `count`, and to
// four digits at least, so that the names of a run sort in its order ("_0001" of 48, "_000001"
// of 100000).
std::string frame_suffix(long position, long count);

#endif  // NIMBRELLE_TESTHOST_NBHOST_NAMES_H
