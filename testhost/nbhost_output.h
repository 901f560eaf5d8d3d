// `nbhost render`'s output: which name fits which depth, and the two ways a frame is written (an
// 8- or 16-bit world as an RGBA PNG, a 32-bit one as a PFM of its linear red, green and blue): a
// regular file replaced whole, or a stream (standard output, a pipe, a device) written straight.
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

// The file a regular output's name stands for: symbolic links followed to the file they name (a
// link whose file is not there names the file it would make). False with the system's reason.
bool resolve_links(const std::string& path, std::string* file, std::string* why);

// Whether `path` is an output written straight rather than replaced whole: "-" (standard output),
// the file standard output already is (/dev/stdout, /proc/self/fd/1, its own name), or a file
// that is there and is neither a regular file nor a folder (a named pipe, a terminal, a device).
bool is_stream(const std::string& path);

// An output written straight: standard output, a named pipe, a terminal or a device. It is opened
// once (a named pipe's open waits for its reader) and written once; nothing else opens it, so a
// reader sees one whole image and then its end. Standard output carries the image alone: the
// process's standard output is pointed at standard error from then on, so that every report line
// goes there.
class StreamOutput {
 public:
  StreamOutput() = default;
  ~StreamOutput();
  StreamOutput(const StreamOutput&) = delete;
  StreamOutput& operator=(const StreamOutput&) = delete;

  // Opens `path` ("-": standard output); false with the system's reason.
  bool open(const std::string& path, std::string* why);
  // Writes the frame and closes the stream; false with the reason in *why.
  bool write(const PF_EffectWorld& w, int depth, std::string* why);

 private:
  int fd_ = -1;
};

// A regular output file about to be rendered into. Making it checks, before anything renders,
// that the file can be written (the folder is there and may be written, the name is no folder, a
// file that is there may be written): ok() says so, why() names the system's reason. The frame is
// written into a new temporary file of its own in the same folder (".NAME.XXXXXX"), flushed to
// disk and renamed over the name only when it is whole, so a reader of the name sees the old file
// or the new one, never a part, and of two renders to one name one whole file stays. Through a
// symbolic link the file the link names is replaced. The new file has the permissions a plain
// write gives: those of the file it replaces, or for a new file 0666 less the umask. A frame that
// is never written (a failed or stopped render, a failed write) removes its temporary file, and
// only that; a second stop signal removes it too. The name itself is never made or opened before
// the rename.
class PendingOutput {
 public:
  explicit PendingOutput(const std::string& path);
  ~PendingOutput();
  PendingOutput(const PendingOutput&) = delete;
  PendingOutput& operator=(const PendingOutput&) = delete;

  bool ok() const { return why_.empty(); }
  const std::string& why() const { return why_; }
  // The temporary file the frame goes into until it is whole.
  const std::string& temporary() const { return temp_; }
  // Writes the frame and puts it in place; false with the reason in *why (the temporary file is
  // removed then).
  bool write(const PF_EffectWorld& w, int depth, std::string* why);

 private:
  void discard();

  std::string file_;  // the file replaced: the name with its links followed
  std::string temp_;  // empty once renamed or removed
  std::string why_;
  int fd_ = -1;
};

}  // namespace nbhost_output

#endif  // NIMBRELLE_TESTHOST_NBHOST_OUTPUT_H
