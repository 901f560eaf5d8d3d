// `nbhost render`'s watch over a frame: the stop signals, and the progress line on a terminal.
//
// Ctrl-C (SIGINT), SIGTERM (kill, timeout) and SIGHUP (the terminal closed) answer the host's abort
// callback: the plug-in asks it after every chunk of rows its calling thread renders, so the first
// signal stops the frame at the next chunk and nbhost ends it cleanly, with the status a shell
// gives a command that signal ended (128 + its number: 130, 143, 129). A second one does not wait:
// it removes the temporary file the frame was going into (if any) and ends the process at once. A
// signal ignored from the start stays ignored.
//
// The same abort checks are all the host sees of a frame's progress: each one means the calling
// thread has finished another four rows, and that thread renders about one row in T, T being the
// threads the plug-in uses on this machine. How many checks a whole frame takes is therefore known
// only roughly before the first frame of a run ends (rows / 4 / T), and well after it (frames of a
// run are alike): the progress line shows the checks so far as a share of that, and the time so
// far. It is redrawn four times a second on the terminal and never written anywhere else.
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
// each unless it is ignored.
void catch_stop_signals();
// Whether a stop signal has come.
bool stop_requested();
// The first stop signal in words: "Ctrl-C", "SIGTERM" or "SIGHUP".
const char* stop_signal_text();
// The exit status of a render that signal stopped: 128 + its number.
int stopped_status();
// Ends the process with stopped_status(); the caller has written what it had to say.
[[noreturn]] void end_as_stopped();

// The file a second signal removes before it ends the process (`shown`: the name it says was not
// written, as a message shows it: the handler writes it as it is); clear_guarded_file() forgets it.
void guard_file(const std::string& path, const std::string& shown);
void clear_guarded_file();

// While a file is written in place, a second signal waits: ending then would leave the file neither
// the old one nor the new one. release_second_signal() ends the process at once if one came.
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
