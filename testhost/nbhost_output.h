// `nbhost render`'s output: which name fits which depth, and the ways a frame is written (an 8- or
// 16-bit world as an RGBA PNG, a 32-bit one as a PFM of its linear red, green and blue): a regular
// file replaced whole, a regular file written in place where replacing it would not leave the file
// a plain write leaves, or a stream (standard output, a pipe, a device) written straight.
#ifndef NIMBRELLE_TESTHOST_NBHOST_OUTPUT_H
#define NIMBRELLE_TESTHOST_NBHOST_OUTPUT_H

#include <sys/stat.h>

#include <cstdio>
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
// link whose file is not there names the file it would make). A link is followed only where a
// system with protected symbolic links follows it, whatever this machine's setting: in a sticky
// folder that anyone may write (/tmp), only a link of this user's or of the folder's owner's. False
// with the reason: the system's, or the link that is not followed and why.
bool resolve_links(const std::string& path, std::string* file, std::string* why);

// Whether `path` is an output written straight rather than replaced whole: "-" (standard output),
// the file standard output already is (/dev/stdout, /proc/self/fd/1, its own name), or a file
// that is there and is neither a regular file nor a folder (a named pipe, a terminal, a device),
// through links too. Its links are checked with resolve_links() first.
bool is_stream(const std::string& path);

// An output written straight: standard output, a named pipe, a terminal or a device. It is opened
// once, as a shell's `>` opens it (a named pipe's open waits for its reader), and takes every frame
// of a run, one after the other (PNGs or PFMs back to back, as image-pipe readers take them);
// nothing else opens it. A stop signal ends a wait in the open or a write: it fails then with
// EINTR's reason, and the stream keeps what it already took.
// Standard output carries the images alone: the process's standard output is pointed at standard
// error from then on, so that every report line goes there.
class StreamOutput {
 public:
  StreamOutput() = default;
  ~StreamOutput();
  StreamOutput(const StreamOutput&) = delete;
  StreamOutput& operator=(const StreamOutput&) = delete;

  // Opens `path` ("-": standard output); false with the system's reason.
  bool open(const std::string& path, std::string* why);
  // Writes one frame whole, so that a reader has it at once; false with the reason in *why.
  bool write(const PF_EffectWorld& w, int depth, std::string* why);
  // Closes the stream; false with the reason when what was written did not all reach it.
  bool close(std::string* why);

 private:
  int fd_ = -1;
};

// A regular output file about to be rendered into. Making it decides, in this one place and before
// anything renders, how the frame will reach the name; the writer does not decide again. The
// yardstick is a shell's `>`: where it works this works, where it is refused this is refused, and
// the file left is the one it leaves.
// - replaced whole, where the new file can be what `>` leaves: the name is no mount point, the
//   folder lets this process make a file there and replace the name, and the new file can be given
//   the owner, group, mode (less the set-id bits a write drops) and extended attributes (the ACL
//   among them) of the file that is there. That is settled on the new file before the render: a
//   temporary file of its own in the same folder (".NAME.XXXXXX"), flushed to disk and renamed over
//   the name only when it is whole, so a reader of the name sees the old file or the new one, never
//   a part. A new name gets mode 0666 at its making, so that the umask or the folder's default ACL
//   applies as it applies to `>`. A hard link to the old file keeps the old file.
// - written in place, where who may do what keeps the new file from being that (another user's
//   file in a sticky folder, an owner, group, mode or attribute a new file cannot be given here, a
//   mount point, a folder this user may not write): once the frame is rendered whole, the file is
//   locked against other writers, cut to nothing, written and flushed to disk. in_place() says so.
// - refused otherwise: ok() is false and why() names the reason (and the folder, when the folder
//   is what cannot be written). A folder without room for a new file (no space, no inode, no
//   quota) refuses the frame: the old file stays whole.
// Through a symbolic link the file the link names is written. A frame that is never written (a
// failed or stopped render, a failed write) removes its temporary file, and only that; a second
// stop signal removes it too. The name itself is never made or changed before the frame is whole,
// and a pipe, a device or a folder that takes the name meanwhile is never replaced.
class PendingOutput {
 public:
  explicit PendingOutput(const std::string& path);
  ~PendingOutput();
  PendingOutput(const PendingOutput&) = delete;
  PendingOutput& operator=(const PendingOutput&) = delete;

  bool ok() const { return why_.empty(); }
  const std::string& why() const { return why_; }
  // Whether the frame goes into the file in place, and why it is not replaced whole.
  bool in_place() const { return in_place_; }
  const std::string& in_place_reason() const { return in_place_reason_; }
  // The temporary file the frame goes into until it is whole (replaced whole only).
  const std::string& temporary() const { return temp_; }
  // Writes the frame and puts it in place; false with the reason in *why (the temporary file is
  // removed then).
  bool write(const PF_EffectWorld& w, int depth, std::string* why);

 private:
  void discard();
  // Chooses the road for the regular file that is there (`st`): true once chosen (or refused, with
  // why_ set); false when another file took the name meanwhile, to judge it again.
  bool choose_road(const struct stat& st);
  // Gives the temporary file what `>` would leave of the file open on `original` (`st`); *reason
  // says why it cannot have it (the file goes in place then), why_ an error that refuses the frame.
  void carry_over(int original, const struct stat& st, std::string* reason);
  // Makes the temporary file beside the file with `mode` (the umask and a default ACL apply);
  // false with the system's reason in *err.
  bool make_temporary(mode_t mode, int* err);

  std::string shown_;  // the name as messages show it, escaped
  std::string file_;  // the file written: the name with its links followed
  std::string temp_;  // empty once renamed or removed
  std::string why_;
  bool in_place_ = false;
  std::string in_place_reason_;
  int fd_ = -1;  // the temporary file, or the file itself when written in place
};

}  // namespace nbhost_output

#endif  // NIMBRELLE_TESTHOST_NBHOST_OUTPUT_H
