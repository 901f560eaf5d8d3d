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
#include "testhost/nbhost_progress.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "renderer/row_threading.h"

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

}  // namespace
