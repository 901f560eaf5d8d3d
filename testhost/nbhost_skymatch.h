// `nbhost skymatch`: Sky Match's jobs on an image, as a person would run them in the host. The image
// becomes a footage layer in a comp of its size with Sky Match on it (and the masks given, as
// polygons); the analysis buttons are pressed through the plug-in's event handler, the host idles
// so that each job runs, and the values each job wrote (or the alert it showed) are printed.
#ifndef NIMBRELLE_TESTHOST_NBHOST_SKYMATCH_H
#define NIMBRELLE_TESTHOST_NBHOST_SKYMATCH_H

#include <string>
#include <utility>
#include <vector>

#include "testhost/host.h"
#include "testhost/match_plate.h"
#include "testhost/plate_png.h"

namespace nbhost_skymatch {

extern const char* const kSynopsis;
extern const char* const kHelp;

// Whether a command-line word is one of skymatch's options.
bool is_option(const std::string& arg);
// Reads the option at argv[*i] with what it takes (--mask takes every "x,y" that follows) and
// leaves *i on the last word it used. 0, or 2 after a usage message.
int take_option(int argc, char** argv, int* i);
// Whether any skymatch option was given, and whether --job was.
bool any_option();
bool job_given();
// The Sky Area, Light From and masks the options ask for, for render --match-plate, on a layer
// that is the image scaled by scale_x and scale_y: mask points are the image's pixels, so they
// scale with it and keep to the same part of the picture at any comp size.
nbth::PlateMatchOptions plate_match_options(double scale_x, double scale_y);
// The command line once read: the image must be there (`empty`: it was given as an empty word). 0,
// or 2 after a usage message.
int check(const std::string& image, bool empty);

// Runs the jobs on an image named `name`, and prints what they wrote or showed. 0 when every job
// ran, 1 when one could not.
int run(nbth::Host& host, nbth::Plugin& plugin, const std::string& name, const nbth::PlateImage& image);

}  // namespace nbhost_skymatch

#endif  // NIMBRELLE_TESTHOST_NBHOST_SKYMATCH_H
