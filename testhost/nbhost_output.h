// `nbhost render`'s output files: which name fits which depth, the writers, and a file being made
// that is either written whole or removed again.
#ifndef NIMBRELLE_TESTHOST_NBHOST_OUTPUT_H
#define NIMBRELLE_TESTHOST_NBHOST_OUTPUT_H

#include <string>

#include "host/pf_effect.h"

namespace nbhost_output {

// The extension of the file name at the end of `path`, without its dot; empty when it has none (a
// dot that starts the name, as in ".png", or sits in a folder name is no extension).
std::string extension_of(const std::string& path);

// Whether `path` names a file of the format a depth writes: 8 and 16 bits write PNG, 32 bits PFM.
// A name without an extension fits either; any other extension names another format.
bool name_fits_depth(const std::string& path, int depth);

// Writes an output world of `depth` bits (8 or 16: an RGBA PNG; 32: a PFM of its linear red, green
// and blue). False with the system's reason in *why.
bool write_frame(const PF_EffectWorld& w, int depth, const std::string& path, std::string* why);

// An output file about to be rendered into. Making it checks, before anything renders, that the
// file can be written (the folder is there, may be written, the name is no folder...): ok() says
// so, why() names the system's reason. A file that was not there is made empty now; if the frame
// is never written (a failed or stopped render, a failed write) it goes again, and a second Ctrl-C
// removes it too. A file that was there is left as it was until it is written.
class PendingOutput {
 public:
  explicit PendingOutput(std::string path);
  ~PendingOutput();
  PendingOutput(const PendingOutput&) = delete;
  PendingOutput& operator=(const PendingOutput&) = delete;

  bool ok() const { return why_.empty(); }
  const std::string& why() const { return why_; }
  // Writes the frame into the file; false with the reason in *why (the file is removed then).
  bool write(const PF_EffectWorld& w, int depth, std::string* why);

 private:
  void forget();

  std::string path_;
  std::string why_;
  bool remove_ = false;  // the file is ours to remove if the frame never gets written
};

}  // namespace nbhost_output

#endif  // NIMBRELLE_TESTHOST_NBHOST_OUTPUT_H
