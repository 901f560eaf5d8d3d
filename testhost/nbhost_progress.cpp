#include "testhost/nbhost_progress.h"

#include <pthread.h>
#include <signal.h>
#include <stdio_ext.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <initializer_list>

namespace nbhost_progress {

namespace {

// Everything the signal handler touches: lock-free atomics and fixed buffers, written by the
// main thread only while the second signal is held (so no handler is reading them).
static_assert(std::atomic<int>::is_always_lock_free, "the signal handler needs lock-free atomics");
std::atomic<int> g_signals{0};      // stop signals so far
std::atomic<int> g_first_signal{0};  // the first one's number

// What the second signal says of the frame's file: nothing; the temporary file g_guarded (removed)
// was not written; the name was not written; the name was written.
constexpr int kNoGuard = 0, kGuardFile = 1, kGuardName = 2, kGuardWritten = 3;
std::atomic<int> g_guard{kNoGuard};
char g_guarded[PATH_MAX + 1];  // the file to remove
char g_shown[PATH_MAX + 1];    // the name the message says

const int kStopSignals[] = {SIGINT, SIGTERM, SIGHUP};

const char* signal_text(int sig) { return sig == SIGTERM ? "SIGTERM" : sig == SIGHUP ? "SIGHUP" : "Ctrl-C"; }

// Whether a second signal ends the process at once: kFree; kHeld while a file changes; kPending
// when one came while held; kEnding once the end at once has begun (one thread ends the process,
// nothing else is drawn or armed).
constexpr int kFree = 0, kHeld = 1, kPending = 2, kEnding = 3;
std::atomic<int> g_second{kFree};
std::atomic<int> g_pending_signal{0};
int g_hold_depth = 0;  // the main thread's nested holds

// Progress lines being drawn right now (the handshake with the end at once: a line is drawn only
// while this is up and the end has not begun, and the end waits until it is down).
std::atomic<int> g_drawing{0};

// Writes it all, through short writes and interruptions; async-signal-safe. Nothing to do when the
// terminal is gone.
void write_all(const char* text, size_t n) {
  while (n > 0) {
    const ssize_t done = write(STDERR_FILENO, text, n);
    if (done < 0 && errno == EINTR) continue;
    if (done <= 0) return;
    text += done;
    n -= static_cast<size_t>(done);
  }
}

// The second signal's message, built whole before its one write: another thread's text cannot
// land inside it.
char g_message[PATH_MAX + 128];

struct Message {
  size_t n = 0;
  void add(const char* text) {
    for (; *text != '\0' && n < sizeof g_message; ++text) g_message[n++] = *text;
  }
};

// The end at once; only async-signal-safe calls. The caller has set g_second to kEnding.
[[noreturn]] void end_at_once(int sig) {
  // No progress line starts from here on; one being drawn is let finish, so that none lands after
  // (or inside) the message.
  while (g_drawing.load() != 0) {
    const timespec pause_a_little{0, 1000000};
    nanosleep(&pause_a_little, nullptr);
  }
  const int guard = g_guard.load();
  if (guard == kGuardFile) unlink(g_guarded);
  Message m;
  m.add("\nnbhost: stopped at once (");
  m.add(signal_text(sig));
  m.add(sig == g_first_signal.load() ? " again)" : ")");
  if (guard != kNoGuard) {
    m.add("; ");
    m.add(g_shown);
    m.add(guard == kGuardWritten ? " was written" : " was not written");
  }
  m.add("\n");
  write_all(g_message, m.n);
  _exit(128 + sig);
}

// Another thread ends the process at once: wait for it.
[[noreturn]] void wait_for_the_end() {
  for (;;) pause();
}

extern "C" void on_stop_signal(int sig) {
  const int saved_errno = errno;
  int none = 0;
  g_first_signal.compare_exchange_strong(none, sig);
  if (g_signals.fetch_add(1) == 0) {  // the first: the next abort check answers it
    errno = saved_errno;
    return;
  }
  // The second, and any after: no waiting for the plug-in, unless a file is changing.
  g_pending_signal.store(sig);
  int state = g_second.load();
  for (;;) {
    if (state == kFree) {
      if (g_second.compare_exchange_strong(state, kEnding)) end_at_once(sig);
    } else if (state == kHeld) {
      if (g_second.compare_exchange_strong(state, kPending)) break;
    } else if (state == kPending) {
      break;  // held already: the release ends the process
    } else {
      wait_for_the_end();  // kEnding: another thread's handler is ending it
    }
  }
  errno = saved_errno;
}

// The stop signals, to block on a thread.
sigset_t stop_signal_set() {
  sigset_t set;
  sigemptyset(&set);
  for (const int sig : kStopSignals) sigaddset(&set, sig);
  return set;
}

// The stop signals blocked on the calling thread while this lives (and on threads it starts).
class StopSignalsBlocked {
 public:
  StopSignalsBlocked() {
    const sigset_t set = stop_signal_set();
    pthread_sigmask(SIG_BLOCK, &set, &was_);
  }
  ~StopSignalsBlocked() { pthread_sigmask(SIG_SETMASK, &was_, nullptr); }
  StopSignalsBlocked(const StopSignalsBlocked&) = delete;
  StopSignalsBlocked& operator=(const StopSignalsBlocked&) = delete;

 private:
  sigset_t was_;
};

// Draws text of the progress line in one write, unless the end at once has begun. The calling
// thread has the stop signals blocked: the handler must not wait on a draw of its own thread.
bool draw(const char* text, size_t n) {
  g_drawing.fetch_add(1);
  const bool ending = g_second.load() == kEnding;
  if (!ending) write_all(text, n);
  g_drawing.fetch_sub(1);
  return !ending;
}

// Arms what a second signal says of the frame's file: the buffers are written while the second
// signal is held, the kind last.
void arm_guard(int kind, const std::string* path, const std::string& shown) {
  hold_second_signal();
  g_guard.store(kNoGuard);
  if (path == nullptr || path->size() <= PATH_MAX) {
    if (path != nullptr) std::memcpy(g_guarded, path->c_str(), path->size() + 1);
    const size_t n = std::min(shown.size(), static_cast<size_t>(PATH_MAX));
    std::memcpy(g_shown, shown.data(), n);
    g_shown[n] = '\0';
    g_guard.store(kind);
  }
  release_second_signal();
}

// How many threads the plug-in spreads a frame of `rows` rows over on a machine of `hw` hardware
// threads: one fewer than the machine has (all on the calling thread for two or fewer), never
// more than the rows, at least one.
long render_threads(unsigned hw, long rows) {
  long threads = hw <= 2 ? 1 : static_cast<long>(hw) - 1;
  if (threads > rows) threads = rows;
  return threads < 1 ? 1 : threads;
}

}  // namespace

void catch_stop_signals() {
  struct sigaction sa {};
  sa.sa_handler = on_stop_signal;
  sa.sa_mask = stop_signal_set();  // one handler at a time on a thread
  // No SA_RESTART: a blocked open, read or write comes back with EINTR, so that its wait sees the
  // stop (a file written in place holds the second signal instead, until it is whole).
  sa.sa_flags = 0;
  for (const int sig : kStopSignals) {
    // A signal ignored from the start (a background job of a script, nohup) stays ignored: it is
    // not meant for this process then.
    struct sigaction was {};
    if (sigaction(sig, nullptr, &was) == 0 && was.sa_handler == SIG_IGN) continue;
    sigaction(sig, &sa, nullptr);
  }
}

bool stop_requested() { return g_signals.load() != 0; }

const char* stop_signal_text() { return signal_text(g_first_signal.load()); }

int stopped_status() {
  const int sig = g_first_signal.load();
  return 128 + (sig != 0 ? sig : SIGINT);
}

void end_as_stopped() {
  // A report a stop cut short (standard output a pipe nobody reads) is dropped, not written
  // again: that write would wait again, with no signal left to end it.
  for (FILE* f : {stdout, stderr}) {
    if (std::ferror(f)) {
      __fpurge(f);
    } else {
      std::fflush(f);
    }
  }
  _exit(stopped_status());
}

void guard_file(const std::string& path, const std::string& shown) { arm_guard(kGuardFile, &path, shown); }

void guard_name(const std::string& shown) { arm_guard(kGuardName, nullptr, shown); }

void mark_written() {
  int armed = g_guard.load();
  while ((armed == kGuardFile || armed == kGuardName) && !g_guard.compare_exchange_weak(armed, kGuardWritten)) {
  }
}

void clear_guarded_file() { g_guard.store(kNoGuard); }

void hold_second_signal() {
  if (g_hold_depth++ > 0) return;
  // Free before the outermost hold (a second signal then ends at once); a handler on another
  // thread may be ending the process already.
  int state = kFree;
  if (!g_second.compare_exchange_strong(state, kHeld) && state == kEnding) wait_for_the_end();
}

void release_second_signal() {
  if (g_hold_depth == 0 || --g_hold_depth > 0) return;
  for (;;) {
    int state = g_second.load();
    if (state == kHeld) {
      if (g_second.compare_exchange_strong(state, kFree)) return;
    } else if (state == kPending) {
      // Ended here, out of a handler: no handler may interrupt the end on this thread (it would
      // wait for this very thread to end the process).
      const sigset_t set = stop_signal_set();
      sigset_t was;
      pthread_sigmask(SIG_BLOCK, &set, &was);
      if (g_second.compare_exchange_strong(state, kEnding)) end_at_once(g_pending_signal.load());
      pthread_sigmask(SIG_SETMASK, &was, nullptr);
    } else if (state == kEnding) {
      wait_for_the_end();  // a handler on another thread ends it
    } else {
      return;  // nothing was held
    }
  }
}

FrameProgress::FrameProgress(bool terminal) : terminal_(terminal) {}

FrameProgress::~FrameProgress() { end(); }

long FrameProgress::estimated_checks(long rows, unsigned hw) {
  const long threads = render_threads(hw, rows);
  const long chunks = (rows + 3) / 4;
  const long checks = (chunks + threads - 1) / threads;
  return checks < 1 ? 1 : checks;
}

void FrameProgress::begin(const std::string& label, long rows) {
  end();
  label_ = label;
  expected_ = last_frame_checks_ > 0 ? last_frame_checks_
                                     : estimated_checks(rows, std::thread::hardware_concurrency());
  checks_.store(0);
  start_ = std::chrono::steady_clock::now();
  if (!terminal_) return;
  running_ = true;
  // The drawer never runs the stop signals' handler: it starts with them blocked (a thread starts
  // with its creator's mask), so that no handler can interrupt it mid-line.
  const StopSignalsBlocked blocked;
  drawer_ = std::thread([this] { draw_loop(); });
}

void FrameProgress::end(bool rendered) {
  if (rendered) last_frame_checks_ = checks_.load();
  if (!drawer_.joinable()) return;
  {
    std::lock_guard<std::mutex> lock(mu_);
    running_ = false;
  }
  wake_.notify_all();
  drawer_.join();
  // The line cleared as it was drawn: in one write, never after the end at once has begun.
  const StopSignalsBlocked blocked;
  static const char kClear[] = "\r\033[K";
  draw(kClear, sizeof kClear - 1);
}

std::string FrameProgress::line(const std::string& label, long checks, long expected, double seconds,
                                bool stopping) {
  char text[256];
  if (stopping) {
    std::snprintf(text, sizeof text, "%s: stopping at the next chunk of rows (%s again quits at once), %.1f s",
                  label.c_str(), stop_signal_text(), seconds);
    return text;
  }
  const double share = expected > 0 ? 100.0 * static_cast<double>(checks) / static_cast<double>(expected) : 0.0;
  const int percent = share >= 99.0 ? 99 : static_cast<int>(share);
  std::snprintf(text, sizeof text, "%s: ~%d%% of rows, %.1f s", label.c_str(), percent, seconds);
  return text;
}

void FrameProgress::draw_loop() {
  // Blocked from its start already (begin()); said again so that the thread is never one the
  // handler can run on, whoever starts it.
  const sigset_t set = stop_signal_set();
  pthread_sigmask(SIG_BLOCK, &set, nullptr);
  std::unique_lock<std::mutex> lock(mu_);
  while (running_) {
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start_).count();
    const std::string text =
        line(label_, checks_.load(std::memory_order_relaxed), expected_, seconds, stop_requested());
    // "\r", the line and "\033[K" in one buffer, drawn in one write.
    char drawn[320];
    const int n = std::snprintf(drawn, sizeof drawn, "\r%s\033[K", text.c_str());
    if (n > 0 && !draw(drawn, std::min(static_cast<size_t>(n), sizeof drawn - 1))) return;
    wake_.wait_for(lock, std::chrono::milliseconds(250), [this] { return !running_; });
  }
}

}  // namespace nbhost_progress
