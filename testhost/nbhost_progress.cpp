#include "testhost/nbhost_progress.h"

#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstring>

namespace nbhost_progress {

namespace {

// Everything the signal handler touches: lock-free atomics and fixed buffers, written by the
// main thread only while the buffers are not armed.
static_assert(std::atomic<int>::is_always_lock_free, "the signal handler needs lock-free atomics");
std::atomic<int> g_signals{0};      // stop signals so far
std::atomic<int> g_first_signal{0};  // the first one's number
std::atomic<int> g_guard_armed{0};
char g_guarded[PATH_MAX + 1];  // the file to remove
char g_shown[PATH_MAX + 1];    // the name said not written

const int kStopSignals[] = {SIGINT, SIGTERM, SIGHUP};

void say(const char* text) {
  // Nothing to do when the terminal is gone.
  const ssize_t n = write(STDERR_FILENO, text, std::strlen(text));
  (void)n;
}

const char* signal_text(int sig) { return sig == SIGTERM ? "SIGTERM" : sig == SIGHUP ? "SIGHUP" : "Ctrl-C"; }

// Whether a second signal ends the process at once: kFree; kHeld while a file is written in
// place; kPending when one came while held.
constexpr int kFree = 0, kHeld = 1, kPending = 2;
std::atomic<int> g_second{kFree};
std::atomic<int> g_pending_signal{0};

// The second signal's end: only async-signal-safe calls.
[[noreturn]] void end_at_once(int sig) {
  say("\nnbhost: stopped at once (");
  say(signal_text(sig));
  say(sig == g_first_signal.load() ? " again)" : ")");
  if (g_guard_armed.load() != 0) {
    unlink(g_guarded);
    say("; ");
    say(g_shown);
    say(" was not written");
  }
  say("\n");
  _exit(128 + sig);
}

extern "C" void on_stop_signal(int sig) {
  int none = 0;
  g_first_signal.compare_exchange_strong(none, sig);
  if (g_signals.fetch_add(1) == 0) return;  // the first: the next abort check answers it
  // The second: no waiting for the plug-in, unless a file is being written in place.
  g_pending_signal.store(sig);
  int held = kHeld;
  if (g_second.compare_exchange_strong(held, kPending)) return;
  if (held == kPending) return;
  end_at_once(sig);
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
  sigemptyset(&sa.sa_mask);
  for (const int sig : kStopSignals) sigaddset(&sa.sa_mask, sig);  // one handler at a time
  // Reads and writes in progress carry on: an output file is written whole or not at all.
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
  std::fflush(stdout);
  std::fflush(stderr);
  _exit(stopped_status());
}

void guard_file(const std::string& path, const std::string& shown) {
  g_guard_armed.store(0);
  if (path.size() > PATH_MAX) return;
  std::memcpy(g_guarded, path.c_str(), path.size() + 1);
  const size_t n = std::min(shown.size(), static_cast<size_t>(PATH_MAX));
  std::memcpy(g_shown, shown.data(), n);
  g_shown[n] = '\0';
  g_guard_armed.store(1);
}

void clear_guarded_file() { g_guard_armed.store(0); }

void hold_second_signal() { g_second.store(kHeld); }

void release_second_signal() {
  if (g_second.exchange(kFree) == kPending) end_at_once(g_pending_signal.load());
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
  std::fputs("\r\033[K", stderr);
  std::fflush(stderr);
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
  std::unique_lock<std::mutex> lock(mu_);
  while (running_) {
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start_).count();
    const std::string text =
        line(label_, checks_.load(std::memory_order_relaxed), expected_, seconds, stop_requested());
    std::fprintf(stderr, "\r%s\033[K", text.c_str());
    std::fflush(stderr);
    wake_.wait_for(lock, std::chrono::milliseconds(250), [this] { return !running_; });
  }
}

}  // namespace nbhost_progress
