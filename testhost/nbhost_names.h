// Names on nbhost's command line as its messages show them, and the names it gives frame files.
#ifndef NIMBRELLE_TESTHOST_NBHOST_NAMES_H
#define NIMBRELLE_TESTHOST_NBHOST_NAMES_H

#include <string>

// A typed name or value as a message echoes it: each control character (the C0 codes, DEL, and the
// C1 codes written as UTF-8) becomes a visible escape ("\n", "\t", "\r", "\x1b", "\u009b"), so that
// a name cannot move the cursor, recolour the terminal or start a line that looks like nbhost's
// own. Everything else, other UTF-8 text included, is kept as typed.
std::string escaped(const std::string& typed);

// The number a frame file of a run carries before its extension: "_" and the frame's number,
// padded with zeros to the width of the run's last frame number, `last`, and to four digits at
// least, so that the names of a run sort in its order and the pieces of a sequence rendered in
// parts carry the same names as the whole ("_0047" of 0..47, "_099999" of 99990..100001).
std::string frame_suffix(long frame, long last);

#endif  // NIMBRELLE_TESTHOST_NBHOST_NAMES_H
