// The Sky Match job runner: runs a pending Read Sky, Find Sun or Find Camera from the idle hook.
//
// One job: find the instance again, open one undo group named after the job, switch the layer's
// masks to None (remembering their modes), render the layer as the effect sees its input, decode it
// into the plate, narrow the sky by the masks (Sky Area "All Masks"), run the analysis, switch the
// masks back, write the results into Sky Match's own parameters, close the undo group and tell the
// user, with an alert, when something did not work.
#ifndef NIMBRELLE_SKYMATCH_JOB_RUNNER_H
#define NIMBRELLE_SKYMATCH_JOB_RUNNER_H

#include <cstdint>
#include <string>

#include "skymatch/sky_match_buttons.h"

// Takes the pending request, if any, and runs it. Never throws.
void SM_RunPending();

// The downsample factor of a layer of W x H pixels: the smallest whole factor (at least 1) that
// brings the longer side to 1280 pixels or fewer. Sides below 1 count as 0.
int plate_downsample_factor(int64_t width, int64_t height);

// `text` (UTF-8) as the body of a double-quoted script string: a newline becomes \n, a double quote
// and a backslash get a backslash, every other control character (and the line separators U+2028
// and U+2029, which end a line in the script engine) becomes a \u escape, and each byte that is not
// part of a well-formed UTF-8 sequence becomes \ufffd; all other bytes stay.
std::string escape_script_string(const std::string& text);

// Shows "<job name>: <message>" in an alert titled "Nimbrelle Sky Match", through a host script;
// when the host cannot run it, through its info report instead. Never throws.
void alert_sky_match(SkyMatchKind kind, const char* message);

#endif  // NIMBRELLE_SKYMATCH_JOB_RUNNER_H
