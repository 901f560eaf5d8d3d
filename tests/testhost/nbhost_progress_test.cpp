// The arithmetic of `nbhost render`'s progress line, apart from any terminal: how many abort checks
// it expects of a frame before any frame of the run has ended, and the share it shows after some of
// them.
//
// The checks are the plug-in's (renderer/row_threading.h, run by the CPU frame driver's
// parallel_rows): a pass spreads its rows over T threads in all, T = hardware threads - 1 (1 on a
// machine of two or fewer, never more than the rows, at least 1), which take four rows at a time
// from one shared counter; only the calling thread polls the abort callback, once after each chunk
// it renders. With C = ceil(rows / 4) chunks, the calling thread's even share is ceil(C / T) chunks,
// and so many checks are expected; alone (T = 1) it renders and checks every chunk, exactly C.
//
// Also the stop signals' handler and the holds of the second signal, each in a child process of its
// own whose standard error is a socket that keeps the bounds of each write (SOCK_SEQPACKET): a
// message written in one write arrives as one, so a test sees what was written in how many writes.
// The child raises its signals itself (a signal raised on a thread that does not block it is
// handled before raise() returns), or the test sends them once it has seen what comes first.
#include "testhost/nbhost_progress.h"

#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <dirent.h>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "renderer/row_threading.h"
#include "stop_signals.h"

namespace {

using nbhost_progress::FrameProgress;

// The frame's line when it is not stopping.
std::string shown(long checks, long expected, double seconds = 1.5, const std::string& label = "frame 0") {
  return FrameProgress::line(label, checks, expected, seconds, false);
}

// One frame's expectation, worked out by hand: `threads` (T) and `chunks` (C) as the plug-in's
// row threading has them, and `checks` the calling thread's share, ceil(C / T).
struct Estimate {
  long rows;
  unsigned hw;
  int threads;
  long chunks;
  long checks;
  const char* why;
};

const Estimate kEstimates[] = {
    // The 480 x 270 frame of an eight-thread machine: rows not a multiple of four, chunks not of
    // the threads, so both round up.
    {270, 8, 7, 68, 10, "67 chunks of 4 rows and one of 2; 68 = 9 x 7 + 5, so the caller's share is 10"},
    {270, 4, 3, 68, 23, "68 = 22 x 3 + 2: 23"},
    {270, 3, 2, 68, 34, "three hardware threads leave two to render; 68 = 34 x 2"},
    {1080, 8, 7, 270, 39, "270 = 38 x 7 + 4: 39"},
    {1080, 4, 3, 270, 90, "270 = 90 x 3: nothing to round"},
    {30, 4, 3, 8, 3, "7 chunks of 4 and one of 2; 8 = 2 x 3 + 2: 3"},
    // One thread: the caller renders and checks every chunk.
    {270, 2, 1, 68, 68, "two hardware threads: the caller alone, 68 chunks, one check after each"},
    {270, 1, 1, 68, 68, "one hardware thread: the caller alone"},
    {270, 0, 1, 68, 68, "a machine that reports no count: the caller alone"},
    {5, 2, 1, 2, 2, "a chunk of 4 rows and one of 1"},
    {4, 2, 1, 1, 1, "one whole chunk"},
    // More threads than chunks: never more threads than rows, and the caller's share is one chunk.
    {5, 8, 5, 2, 1, "5 threads (one a row) for 2 chunks: the share rounds up to 1"},
    {40, 16, 15, 10, 1, "15 threads for 10 chunks"},
    {1, 8, 1, 1, 1, "one row: one thread, one chunk"},
    // No rows, no checks: the estimate is held at 1 so that a share can be taken of it.
    {0, 8, 1, 0, 1, "nothing to render"},
};

TEST(NbhostProgress, EstimatedChecksAreTheCallingThreadsShareOfTheChunks) {
  for (const Estimate& e : kEstimates) {
    SCOPED_TRACE(std::to_string(e.rows) + " rows, " + std::to_string(e.hw) + " hardware threads: " + e.why);
    // The hand-worked threads and chunks are the plug-in's own.
    EXPECT_EQ(nb_rows::thread_count_for(static_cast<int>(e.hw), static_cast<int>(e.rows)), e.threads);
    EXPECT_EQ((e.rows + nb_rows::kChunkRows - 1) / nb_rows::kChunkRows, e.chunks);
    EXPECT_EQ(FrameProgress::estimated_checks(e.rows, e.hw), e.checks);
  }
}

// Restores the machine's own hardware thread count however a test leaves.
struct Machine {
  explicit Machine(int hw) { frame_testing::set_hardware_threads(hw); }
  ~Machine() { frame_testing::set_hardware_threads(-1); }
  Machine(const Machine&) = delete;
  Machine& operator=(const Machine&) = delete;
};

// Where the calling thread renders alone, the estimate is exact: the plug-in's row threading, run
// for real, polls the abort callback as many times as the estimate says, once after each chunk.
TEST(NbhostProgress, AloneTheEstimateIsTheChecksThePluginMakes) {
  for (const Estimate& e : kEstimates) {
    if (e.threads != 1 || e.rows == 0) continue;
    SCOPED_TRACE(std::to_string(e.rows) + " rows, " + std::to_string(e.hw) + " hardware threads");
    const Machine machine(static_cast<int>(e.hw));
    std::vector<int> rendered(static_cast<size_t>(e.rows), 0);
    auto body = [&rendered](int first, int end) {
      for (int y = first; y < end; ++y) ++rendered[static_cast<size_t>(y)];
    };
    long polls = 0;
    auto poll = [&polls] {
      ++polls;
      return 0;
    };
    EXPECT_EQ(nb_rows::run_rows(static_cast<int>(e.rows), body, &poll), 1);
    EXPECT_EQ(polls, e.checks);
    EXPECT_EQ(polls, FrameProgress::estimated_checks(e.rows, e.hw));
    EXPECT_EQ(rendered, std::vector<int>(static_cast<size_t>(e.rows), 1));
  }
}

// The share the line shows once so many of a frame's checks have come, the expected checks being
// the estimate's; worked out by hand from the table above.
TEST(NbhostProgress, TheShareAfterSomeChecks) {
  const struct {
    long rows;
    unsigned hw;
    long checks;
    const char* line;
    const char* why;
  } cases[] = {
      {270, 8, 0, "frame 0: ~0% of rows, 1.5 s", "nothing yet"},
      {270, 8, 1, "frame 0: ~10% of rows, 1.5 s", "1 of 10"},
      {270, 8, 5, "frame 0: ~50% of rows, 1.5 s", "5 of 10"},
      {270, 8, 9, "frame 0: ~90% of rows, 1.5 s", "9 of 10"},
      {270, 8, 10, "frame 0: ~99% of rows, 1.5 s", "every expected check: held below 100 % until the frame ends"},
      {270, 8, 12, "frame 0: ~99% of rows, 1.5 s", "more checks than expected: still held"},
      {270, 2, 34, "frame 0: ~50% of rows, 1.5 s", "34 of 68, the caller alone"},
      {270, 2, 67, "frame 0: ~98% of rows, 1.5 s", "67 of 68 is 98.5 %, shown rounded down"},
      {1080, 8, 13, "frame 0: ~33% of rows, 1.5 s", "13 of 39"},
      {1080, 8, 26, "frame 0: ~66% of rows, 1.5 s", "26 of 39 is 66.7 %, shown rounded down"},
      {5, 8, 0, "frame 0: ~0% of rows, 1.5 s", "0 of 1"},
      {5, 8, 1, "frame 0: ~99% of rows, 1.5 s", "1 of 1: held"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.rows) + " rows, " + std::to_string(c.hw) + " hardware threads, " +
                 std::to_string(c.checks) + " checks: " + c.why);
    EXPECT_EQ(shown(c.checks, FrameProgress::estimated_checks(c.rows, c.hw)), c.line);
  }
}

// The line's own text: the share rounded down and held at 99 % from there on, the time to a
// tenth of a second, and the words of a frame that is stopping.
TEST(NbhostProgress, TheLinesText) {
  const struct {
    long checks, expected;
    double seconds;
    const char* label;
    const char* line;
  } cases[] = {
      {0, 10, 0.0, "frame 0", "frame 0: ~0% of rows, 0.0 s"},
      {2, 3, 12.34, "[2/5] frame 1", "[2/5] frame 1: ~66% of rows, 12.3 s"},
      {1, 3, 2.0, "frame 7", "frame 7: ~33% of rows, 2.0 s"},
      {989, 1000, 61.0, "frame 0", "frame 0: ~98% of rows, 61.0 s"},
      {990, 1000, 61.0, "frame 0", "frame 0: ~99% of rows, 61.0 s"},
      {999, 1000, 61.0, "frame 0", "frame 0: ~99% of rows, 61.0 s"},
      {1000, 1000, 61.0, "frame 0", "frame 0: ~99% of rows, 61.0 s"},
      {5000, 1000, 61.0, "frame 0", "frame 0: ~99% of rows, 61.0 s"},
      // No expectation to take a share of.
      {3, 0, 1.0, "frame 0", "frame 0: ~0% of rows, 1.0 s"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.checks) + " of " + std::to_string(c.expected));
    EXPECT_EQ(FrameProgress::line(c.label, c.checks, c.expected, c.seconds, false), c.line);
  }
  // Stopping: the share is no longer shown, whatever the checks.
  for (const long checks : {0L, 5L, 10L}) {
    EXPECT_EQ(FrameProgress::line("[3/4] frame 9", checks, 10, 2.0, true),
              "[3/4] frame 9: stopping at the next chunk of rows (Ctrl-C again quits at once), 2.0 s");
  }
}

// What a child process did: its exit status (-1 if it did not exit) and each write to its
// standard error, as written.
struct ChildRun {
  int status = -1;
  std::vector<std::string> writes;
};

// Runs `body` in a child process whose standard error is a socket that keeps the bounds of each
// write; the child exits 0 when `body` returns. `seen` is called with each write as it comes (and
// the child's pid), so that the test can answer it.
ChildRun run_child(const std::function<void()>& body,
                   const std::function<void(const std::string&, pid_t)>& seen = nullptr) {
  ChildRun run;
  int ends[2];
  if (socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, ends) != 0) return run;
  const pid_t child = fork();
  if (child == 0) {
    close(ends[0]);
    dup2(ends[1], STDERR_FILENO);
    stop_signals_as_in_the_foreground();
    body();
    _exit(0);
  }
  close(ends[1]);
  // Only a hung child takes this long.
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(120);
  for (;;) {
    pollfd p{ends[0], POLLIN, 0};
    if (poll(&p, 1, 200) == 0) {
      if (std::chrono::steady_clock::now() < until) continue;
      kill(child, SIGKILL);
      ADD_FAILURE() << "the child hung";
      break;
    }
    char buf[8192];
    const ssize_t n = recv(ends[0], buf, sizeof buf, 0);
    if (n <= 0) break;  // it ended
    run.writes.emplace_back(buf, static_cast<size_t>(n));
    if (seen) seen(run.writes.back(), child);
  }
  close(ends[0]);
  int status = 0;
  waitpid(child, &status, 0);
  run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return run;
}

void say(const char* text) { (void)!write(STDERR_FILENO, text, std::strlen(text)); }

namespace progress = nbhost_progress;

// The handlers do not restart an interrupted call: a blocked open, read or write comes back with
// EINTR, so that nbhost's waits can see a stop.
TEST(NbhostStopSignals, CallsAreNotRestarted) {
  const ChildRun run = run_child([] {
    progress::catch_stop_signals();
    for (const int sig : {SIGINT, SIGTERM, SIGHUP}) {
      struct sigaction sa {};
      sigaction(sig, nullptr, &sa);
      if (sa.sa_handler == SIG_DFL || sa.sa_handler == SIG_IGN) say("not caught\n");
      if ((sa.sa_flags & SA_RESTART) != 0) say("SA_RESTART\n");
    }
  });
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.writes, std::vector<std::string>{});
}

// The second signal ends the process at once with 128 + its number; the file it guards is removed,
// and the message comes in one write.
TEST(NbhostStopSignals, TheSecondEndsAtOnceInOneWrite) {
  const std::string temporary = ::testing::TempDir() + "nbhost_stop_signals_" + std::to_string(getpid());
  std::ofstream(temporary) << "part of a frame";
  const ChildRun run = run_child([&] {
    progress::catch_stop_signals();
    progress::guard_file(temporary, "out\\nname.png");
    raise(SIGTERM);
    say("stopping\n");  // the first only asks
    raise(SIGTERM);
    say("not ended\n");
  });
  EXPECT_EQ(run.status, 143);
  EXPECT_EQ(run.writes, (std::vector<std::string>{"stopping\n",
                                                  "\nnbhost: stopped at once (SIGTERM again); out\\nname.png was not written\n"}));
  EXPECT_FALSE(std::ifstream(temporary).good()) << "the temporary file stays";
  std::remove(temporary.c_str());
}

// What the end says of the frame's file, as guarded: the name that was not written (a file written
// in place, before it is cut), the name that was written, or nothing.
TEST(NbhostStopSignals, TheEndSaysWhatBecameOfTheFile) {
  const struct {
    const char* name;
    std::function<void()> guard;
    const char* said;
  } cases[] = {
      {"guard_name", [] { progress::guard_name("in place.png"); }, "; in place.png was not written"},
      {"guard_name, then written", [] { progress::guard_name("in place.png"); progress::mark_written(); },
       "; in place.png was written"},
      {"guard_file, then renamed",
       [] {
         progress::guard_file("/nonexistent/.x.png.abcdef", "x.png");
         progress::mark_written();
       },
       "; x.png was written"},
      {"nothing guarded", [] {}, ""},
      {"nothing written yet: marked written stays unsaid", [] { progress::mark_written(); }, ""},
      {"cleared", [] { progress::guard_name("x.png"); progress::clear_guarded_file(); }, ""},
      {"the second guard replaces the first",
       [] {
         progress::guard_name("first.png");
         progress::mark_written();
         progress::guard_name("second.png");
       },
       "; second.png was not written"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const ChildRun run = run_child([&] {
      progress::catch_stop_signals();
      c.guard();
      raise(SIGINT);
      raise(SIGINT);
    });
    EXPECT_EQ(run.status, 130);
    EXPECT_EQ(run.writes, std::vector<std::string>{std::string("\nnbhost: stopped at once (Ctrl-C again)") + c.said + "\n"});
  }
}

// While held, the second signal and every one after it wait; the release ends the process with the
// last one's status, saying the file was written where it was.
TEST(NbhostStopSignals, HeldSignalsWaitForTheRelease) {
  const struct {
    const char* name;
    std::vector<int> signals;
    int status;
    const char* said;
  } cases[] = {
      {"two", {SIGTERM, SIGTERM}, 143, "SIGTERM again"},
      {"three", {SIGTERM, SIGTERM, SIGTERM}, 143, "SIGTERM again"},
      {"four", {SIGHUP, SIGHUP, SIGHUP, SIGHUP}, 129, "SIGHUP again"},
      {"Ctrl-C, then SIGTERM", {SIGINT, SIGTERM}, 143, "SIGTERM"},
      {"Ctrl-C, SIGTERM, then SIGHUP", {SIGINT, SIGTERM, SIGHUP}, 129, "SIGHUP"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const ChildRun run = run_child([&] {
      progress::catch_stop_signals();
      progress::guard_name("out.png");
      progress::hold_second_signal();
      for (const int sig : c.signals) raise(sig);
      say("held on\n");
      progress::mark_written();
      progress::release_second_signal();
      say("not ended\n");
    });
    EXPECT_EQ(run.status, c.status);
    EXPECT_EQ(run.writes, (std::vector<std::string>{
                              "held on\n", std::string("\nnbhost: stopped at once (") + c.said + "); out.png was written\n"}));
  }
}

// Holds nest: only the outermost release ends the process.
TEST(NbhostStopSignals, HoldsNest) {
  const ChildRun run = run_child([] {
    progress::catch_stop_signals();
    progress::hold_second_signal();
    progress::hold_second_signal();
    raise(SIGINT);
    raise(SIGINT);
    progress::release_second_signal();
    say("inner released\n");
    progress::release_second_signal();
    say("not ended\n");
  });
  EXPECT_EQ(run.status, 130);
  EXPECT_EQ(run.writes, (std::vector<std::string>{"inner released\n", "\nnbhost: stopped at once (Ctrl-C again)\n"}));
}

// A first signal while held is only a stop request: the release goes on, and a second signal after
// it ends the process at once.
TEST(NbhostStopSignals, AFirstSignalWhileHeldOnlyAsks) {
  const ChildRun run = run_child([] {
    progress::catch_stop_signals();
    progress::hold_second_signal();
    raise(SIGTERM);
    progress::release_second_signal();
    say(progress::stop_requested() ? "stop requested\n" : "no stop\n");
    raise(SIGTERM);
    say("not ended\n");
  });
  EXPECT_EQ(run.status, 143);
  EXPECT_EQ(run.writes, (std::vector<std::string>{"stop requested\n", "\nnbhost: stopped at once (SIGTERM again)\n"}));
}

// Whether the thread `tid` of this process blocks every stop signal.
bool blocks_stop_signals(long tid) {
  std::ifstream status("/proc/self/task/" + std::to_string(tid) + "/status");
  std::string line;
  while (std::getline(status, line)) {
    unsigned long long mask = 0;
    if (std::sscanf(line.c_str(), "SigBlk: %llx", &mask) == 1) {
      for (const int sig : {SIGINT, SIGTERM, SIGHUP}) {
        if ((mask & (1ULL << (sig - 1))) == 0) return false;
      }
      return true;
    }
  }
  return false;
}

// The progress line on a "terminal" while two SIGTERMs come: the thread that draws it blocks the
// stop signals (the handler never runs on it), draws each line in one write, the line after the
// first signal says it is stopping, and the message of the second is one write, the last.
TEST(NbhostStopSignals, TheProgressLineNeverBreaksIntoTheEnd) {
  int sent = 0;
  std::string drawn;
  const ChildRun run = run_child(
      [] {
        progress::catch_stop_signals();
        progress::FrameProgress line(true);
        line.begin("frame 0", 1000);
        // The drawer is this process's other thread.
        const long self = syscall(SYS_gettid);
        DIR* tasks = opendir("/proc/self/task");
        for (dirent* e = tasks != nullptr ? readdir(tasks) : nullptr; e != nullptr; e = readdir(tasks)) {
          const long tid = std::atol(e->d_name);
          if (tid > 0 && tid != self && !blocks_stop_signals(tid)) say("the drawer may run the handler\n");
        }
        if (tasks != nullptr) closedir(tasks);
        for (;;) pause();
      },
      [&sent, &drawn](const std::string& written, pid_t child) {
        // A signal once anything is drawn, another once the line says it is stopping.
        drawn += written;
        if (sent == 0 || (sent == 1 && drawn.find("stopping at the next chunk of rows") != std::string::npos)) {
          ++sent;
          kill(child, SIGTERM);
        }
      });
  EXPECT_EQ(run.status, 143);
  ASSERT_GE(run.writes.size(), 3u);
  EXPECT_EQ(run.writes.back(), "\nnbhost: stopped at once (SIGTERM again)\n");
  bool stopping_drawn = false;
  for (size_t i = 0; i + 1 < run.writes.size(); ++i) {
    const std::string& w = run.writes[i];
    SCOPED_TRACE(w);
    EXPECT_EQ(w.rfind("\rframe 0: ", 0), 0u) << "not a whole drawn line";
    EXPECT_EQ(w.size() >= 3 ? w.substr(w.size() - 3) : w, "\x1b[K") << "not a whole drawn line";
    stopping_drawn = stopping_drawn ||
                     w.find(": stopping at the next chunk of rows (SIGTERM again quits at once), ") != std::string::npos;
  }
  EXPECT_TRUE(stopping_drawn);
}

}  // namespace
