// `nbhost render`'s watch over a frame: the stop signals, and the progress line on a terminal.
//
// Ctrl-C (SIGINT), SIGTERM (kill, timeout) and SIGHUP (the terminal closed) answer the host's abort
// callback: the plug-in asks it after every chunk of rows its calling thread renders, so the first
// signal stops the frame at the next chunk and nbhost ends it cleanly, with the status a shell
// gives a command that signal ended (128 + its number: 130, 143, 129). A second one does not wait
// for the plug-in: it removes the temporary file the frame was going into (if any), says in one
// write what became of the frame's file, and ends the process at once; only while a file changes
// (written in place, renamed over) does it wait until the file is whole. A signal ignored from the
// start stays ignored.
//
// The same abort checks are all the host sees of a frame's progress: each one means the calling
// thread has finished another four rows, and that thread renders about one row in T, T being the
// threads the plug-in uses on this machine. How many checks a whole frame takes is therefore known
// only roughly before the first frame of a run ends (rows / 4 / T), and well after it (frames of a
// run are alike): the progress line shows the checks so far as a share of that, and the time so
// far. It is redrawn four times a second on the terminal and never written anywhere else. The
// thread that draws it never runs the signal handler (it blocks the stop signals), draws each line
// with one write, and draws nothing once the end at once has begun: no line lands after (or
// inside) the second signal's message.
#ifndef NIMBRELLE_TESTHOST_NBHOST_PROGRESS_H
#define NIMBRELLE_TESTHOST_NBHOST_PROGRESS_H

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>

namespace nbhost_progress {

// Catches SIGINT, SIGTERM and SIGHUP from now on (first: a stop request; second: the end at once),
// each unless it is ignored. The handler does not restart system calls (no SA_RESTART): a call a
// stop signal interrupts comes back with EINTR, so that a wait on a file or a pipe can see the stop.
void catch_stop_signals();
// Whether a stop signal has come.
bool stop_requested();
// The first stop signal in words: "Ctrl-C", "SIGTERM" or "SIGHUP".
const char* stop_signal_text();
// The exit status of a render that signal stopped: 128 + its number.
int stopped_status();
// Ends the process with stopped_status(); the caller has written what it had to say.
[[noreturn]] void end_as_stopped();

// What a second signal says of the frame's file (and removes), as it ends the process at once.
// `shown` is the name as a message shows it (escaped by the caller: the handler writes it as it
// is). Each call replaces what the one before armed.
// - guard_file: the frame is going into the temporary file `path`; the handler removes it and says
//   "SHOWN was not written".
// - guard_name: nothing to remove (a file written in place, before it is cut); the handler says
//   "SHOWN was not written".
// - mark_written: the guarded name holds the whole frame now (renamed over it, or written in place
//   to the end); the handler removes nothing and says "SHOWN was written" (nothing guarded: nothing
//   is said).
// - clear_guarded_file: nothing is guarded; the handler names no file.
void guard_file(const std::string& path, const std::string& shown);
void guard_name(const std::string& shown);
void mark_written();
void clear_guarded_file();

// While a file changes (written in place, renamed over), the second signal and any after it wait:
// ending then would leave the file neither the old one nor the new one, or say the wrong thing of
// it. release_second_signal() ends the process at once (128 + that signal's number, and the
// message, "was written" if mark_written() came meanwhile) if one came. Holds nest: only the
// outermost release ends. Called from one thread only (nbhost's main thread).
void hold_second_signal();
void release_second_signal();

// The progress line of one frame at a time, drawn on standard error while a frame renders.
class FrameProgress {
 public:
  // `terminal`: whether to draw at all (off a terminal this only counts).
  explicit FrameProgress(bool terminal);
  ~FrameProgress();
  FrameProgress(const FrameProgress&) = delete;
  FrameProgress& operator=(const FrameProgress&) = delete;

  // A frame of `rows` rows begins; `label` starts its line ("frame 0", "[2/5] frame 1").
  void begin(const std::string& label, long rows);
  // The plug-in asked the abort callback once more.
  void count_check() { checks_.fetch_add(1, std::memory_order_relaxed); }
  // The frame is over (`rendered`: whole, so its checks are what the next frame expects): stop
  // drawing and clear the line, so that the next text starts a clean line.
  void end(bool rendered = false);

  // The checks a frame of `rows` rows takes by the estimate above, before any frame has ended.
  static long estimated_checks(long rows, unsigned hw);
  // The line after `checks` of `expected` abort checks and `seconds`; `stopping` once a stop
  // signal came. The share stays below 100 % until the frame is done.
  static std::string line(const std::string& label, long checks, long expected, double seconds, bool stopping);

 private:
  void draw_loop();

  const bool terminal_;
  std::string label_;
  long expected_ = 1;
  long last_frame_checks_ = 0;  // of the last frame rendered whole; 0: none yet
  std::atomic<long> checks_{0};
  std::chrono::steady_clock::time_point start_;
  std::mutex mu_;
  std::condition_variable wake_;
  bool running_ = false;
  std::thread drawer_;
};

}  // namespace nbhost_progress

#endif  // NIMBRELLE_TESTHOST_NBHOST_PROGRESS_H
