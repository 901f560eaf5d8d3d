// Row threading of the CPU frame driver, with trivial row bodies: thread counts, chunking, which
// thread polls the host, abort and a throwing abort poll, failed thread creation.
#include "renderer/row_threading.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <mutex>
#include <set>
#include <stdexcept>
#include <thread>
#include <vector>

namespace {

// Sets the pretend machine for one test and puts the real one back afterwards.
class FakeMachine {
 public:
  explicit FakeMachine(int hw, int creation_limit = -1) {
    frame_testing::set_hardware_threads(hw);
    frame_testing::fail_thread_creation_after(creation_limit);
  }
  ~FakeMachine() {
    frame_testing::set_hardware_threads(-1);
    frame_testing::fail_thread_creation_after(-1);
  }
};

// A row body that counts how often each row was visited and which threads ran it.
struct CountingBody {
  explicit CountingBody(int rows) : visits(static_cast<size_t>(rows > 0 ? rows : 0)) {}
  void operator()(int first, int end) {
    calls.fetch_add(1);
    if (end - first < 1 || end - first > nb_rows::kChunkRows) bad_chunk.store(true);
    for (int y = first; y < end; ++y) visits[static_cast<size_t>(y)].fetch_add(1);
    std::lock_guard<std::mutex> lock(m);
    thread_ids.insert(std::this_thread::get_id());
  }
  int rows_visited_once() const {
    int n = 0;
    for (const auto& v : visits) n += (v.load() == 1);
    return n;
  }
  bool any_row_twice() const {
    for (const auto& v : visits)
      if (v.load() > 1) return true;
    return false;
  }
  std::vector<std::atomic<int>> visits;
  std::atomic<int> calls{0};
  std::atomic<bool> bad_chunk{false};
  std::mutex m;
  std::set<std::thread::id> thread_ids;
};

// For one test, the workers of every pass start only once the calling thread has polled (or left
// the pass), so a test with trivial rows cannot see the workers finish the pass before the caller
// gets a chunk.
class WorkersWaitForThePoll {
 public:
  WorkersWaitForThePoll() { frame_testing::hold_workers_until_polled(true); }
  ~WorkersWaitForThePoll() { frame_testing::hold_workers_until_polled(false); }
};

// Waits, spinning, until `done` holds; false if it has not within minutes (a thread that never
// came, not a slow one).
bool eventually(const std::function<bool()>& done) {
  const auto until = std::chrono::steady_clock::now() + std::chrono::minutes(5);
  while (!done()) {
    if (std::chrono::steady_clock::now() > until) return false;
    std::this_thread::yield();
  }
  return true;
}

// The host's abort poll as the frame driver sees it: answers 0 until its `abort_at`-th call (1-based)
// and then non-zero, or throws at its `throw_at`-th call; records the threads that call it.
struct ScriptedPoll {
  int abort_at = 0;
  int throw_at = 0;
  std::atomic<int> calls{0};
  std::mutex m;
  std::set<std::thread::id> callers;
  int operator()() {
    const int n = calls.fetch_add(1) + 1;
    {
      std::lock_guard<std::mutex> lock(m);
      callers.insert(std::this_thread::get_id());
    }
    if (throw_at > 0 && n >= throw_at) throw std::runtime_error("host callback failed");
    return abort_at > 0 && n >= abort_at ? 1 : 0;
  }
};

TEST(RowThreading, ThreadCountTable) {
  struct Case {
    int hw, rows, threads;
  };
  const Case cases[] = {
      {0, 8, 1},    {1, 8, 1},    {2, 8, 1},     {3, 8, 2},      {8, 3, 3},     {8, 1000, 7},
      {8, 1, 1},    {8, 0, 1},    {8, -5, 1},    {64, 1080, 63}, {3, 1, 1},     {-1, 8, 1},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(nb_rows::thread_count_for(c.hw, c.rows), c.threads) << "hw " << c.hw << " rows " << c.rows;
  }
}

TEST(RowThreading, EveryRowOnceOnTheExpectedNumberOfThreads) {
  struct Case {
    int hw, rows, threads;
  };
  const Case cases[] = {{0, 8, 1}, {1, 8, 1}, {2, 8, 1}, {3, 8, 2}, {8, 3, 3}, {8, 1000, 7}, {8, 1, 1}};
  for (const Case& c : cases) {
    FakeMachine machine(c.hw);
    CountingBody body(c.rows);
    ScriptedPoll poll;
    const int used = nb_rows::run_rows(c.rows, body, &poll);
    EXPECT_EQ(used, c.threads) << "hw " << c.hw << " rows " << c.rows;
    EXPECT_EQ(body.rows_visited_once(), c.rows) << "hw " << c.hw << " rows " << c.rows;
    EXPECT_FALSE(body.bad_chunk.load());
    EXPECT_LE(static_cast<int>(body.thread_ids.size()), c.threads);
    if (c.threads == 1) {
      // A one-thread pass runs entirely on the calling thread.
      ASSERT_EQ(body.thread_ids.size(), 1u);
      EXPECT_EQ(*body.thread_ids.begin(), std::this_thread::get_id());
    }
  }
}

TEST(RowThreading, NoRowsMeansNoCallAndNoError) {
  for (int rows : {0, -3}) {
    FakeMachine machine(8);
    CountingBody body(0);
    ScriptedPoll poll;
    EXPECT_NO_THROW(nb_rows::run_rows(rows, body, &poll));
    EXPECT_EQ(body.calls.load(), 0);
    EXPECT_EQ(poll.calls.load(), 0);
  }
}

TEST(RowThreading, OnlyTheCallingThreadPollsOncePerOwnChunk) {
  FakeMachine machine(8);
  const int rows = 1000;
  std::atomic<int> caller_chunks{0};
  const std::thread::id me = std::this_thread::get_id();
  std::vector<std::atomic<int>> visits(rows);
  WorkersWaitForThePoll held;
  auto body = [&](int first, int end) {
    if (std::this_thread::get_id() == me) caller_chunks.fetch_add(1);
    for (int y = first; y < end; ++y) visits[static_cast<size_t>(y)].fetch_add(1);
  };
  ScriptedPoll poll;
  EXPECT_EQ(nb_rows::run_rows(rows, body, &poll), 7);
  ASSERT_EQ(poll.callers.size(), 1u);
  EXPECT_EQ(*poll.callers.begin(), me);
  EXPECT_EQ(poll.calls.load(), caller_chunks.load());
  for (int y = 0; y < rows; ++y) EXPECT_EQ(visits[static_cast<size_t>(y)].load(), 1) << y;
}

TEST(RowThreading, NoPollWithoutHost) {
  FakeMachine machine(1);
  CountingBody body(40);
  ScriptedPoll* none = nullptr;
  EXPECT_EQ(nb_rows::run_rows(40, body, none), 1);
  EXPECT_EQ(body.rows_visited_once(), 40);
}

TEST(RowThreading, AbortOnOneThreadStopsAtOnce) {
  // One thread: the third poll (after rows 8..11) aborts; nothing after it is rendered.
  FakeMachine machine(1);
  CountingBody body(100);
  ScriptedPoll poll;
  poll.abort_at = 3;
  try {
    nb_rows::run_rows(100, body, &poll);
    FAIL() << "no abort";
  } catch (int code) {
    EXPECT_EQ(code, 517);
  }
  EXPECT_EQ(body.calls.load(), 3);
  for (int y = 0; y < 100; ++y) EXPECT_EQ(body.visits[static_cast<size_t>(y)].load(), y < 12 ? 1 : 0) << y;
}

// The pass's own loop, on threads of the test's: every worker holds inside its first chunk until
// the calling thread has aborted, and the calling thread polls only once all of them are inside
// one. Each thread finishes the chunk it had taken when the flag went up, and takes no more.
TEST(RowThreading, AbortStopsEveryThreadAtItsNextChunk) {
  const int rows = 4000, workers = 6;
  ScriptedPoll poll;
  poll.abort_at = 1;
  std::vector<std::atomic<int>> visits(rows);
  std::atomic<int> inside{0}, late_chunks{0};
  std::atomic<bool> stuck{false};
  const std::thread::id me = std::this_thread::get_id();
  const std::atomic<unsigned char>* stop = nullptr;
  auto body = [&](int first, int end) {
    if (stop->load() != 0) late_chunks.fetch_add(1);
    for (int y = first; y < end; ++y) visits[static_cast<size_t>(y)].fetch_add(1);
    if (std::this_thread::get_id() == me) {
      if (!eventually([&] { return inside.load() == workers; })) stuck.store(true);
    } else {
      inside.fetch_add(1);
      if (!eventually([&] { return stop->load() != 0; })) stuck.store(true);
    }
  };
  nb_rows::RowDispatch<decltype(body), ScriptedPoll> d(body, rows, &poll);
  stop = &d.stop;
  std::vector<std::thread> threads;
  for (int i = 0; i < workers; ++i) threads.emplace_back([&d] { nb_rows::row_worker(d, false); });
  nb_rows::row_worker(d, true);
  for (std::thread& t : threads) t.join();
  ASSERT_FALSE(stuck.load()) << "within minutes, the workers never all took a chunk, or the abort never came";
  EXPECT_EQ(nb_rows::pass_outcome(d.error.load() != 0, d.stop.load() != 0), 517);
  EXPECT_EQ(poll.calls.load(), 1);
  EXPECT_EQ(late_chunks.load(), 0);
  int done = 0;
  for (auto& v : visits) {
    EXPECT_LE(v.load(), 1);
    done += v.load();
  }
  EXPECT_EQ(done, (workers + 1) * nb_rows::kChunkRows) << "one chunk per thread";
}

// Through run_rows, with the workers held until the calling thread has polled: an abort at that
// poll leaves the pass with 517 and one chunk rendered, the calling thread's.
TEST(RowThreading, AbortAtTheFirstPollLeavesTheWorkersNothing) {
  FakeMachine machine(8);
  WorkersWaitForThePoll held;
  CountingBody body(4000);
  ScriptedPoll poll;
  poll.abort_at = 1;
  int code = 0;
  try {
    nb_rows::run_rows(4000, body, &poll);
  } catch (int c) {
    code = c;
  }
  EXPECT_EQ(code, 517);
  EXPECT_EQ(poll.calls.load(), 1);
  EXPECT_EQ(body.calls.load(), 1);
  ASSERT_EQ(body.thread_ids.size(), 1u);
  EXPECT_EQ(*body.thread_ids.begin(), std::this_thread::get_id());
  EXPECT_EQ(body.rows_visited_once(), nb_rows::kChunkRows);
}

// The test hook itself: held workers take no row before the calling thread's first poll, and then
// share the rest; without a host to poll they start as the calling thread leaves, so a pass still
// ends with every row once.
TEST(RowThreading, HeldWorkersStartAfterTheFirstPoll) {
  FakeMachine machine(8);
  WorkersWaitForThePoll held;
  const std::thread::id me = std::this_thread::get_id();
  ScriptedPoll poll;
  std::atomic<int> early{0};
  CountingBody counted(1000);
  auto body = [&](int first, int end) {
    if (std::this_thread::get_id() != me && poll.calls.load() == 0) early.fetch_add(1);
    counted(first, end);
  };
  EXPECT_EQ(nb_rows::run_rows(1000, body, &poll), 7);
  EXPECT_EQ(early.load(), 0) << "a worker took rows before the calling thread polled";
  EXPECT_EQ(counted.rows_visited_once(), 1000);
  EXPECT_FALSE(counted.any_row_twice());

  CountingBody alone(1000);
  ScriptedPoll* none = nullptr;
  EXPECT_EQ(nb_rows::run_rows(1000, alone, none), 7);
  EXPECT_EQ(alone.rows_visited_once(), 1000);
}

TEST(RowThreading, ThrowingPollOnOneThreadFailsWith4) {
  FakeMachine machine(2);
  CountingBody body(20);
  ScriptedPoll poll;
  poll.throw_at = 1;
  try {
    nb_rows::run_rows(20, body, &poll);
    FAIL() << "no error";
  } catch (int code) {
    EXPECT_EQ(code, 4);
  }
  EXPECT_EQ(body.calls.load(), 1);
  EXPECT_EQ(body.rows_visited_once(), 4);
}

TEST(RowThreading, ThrowingPollLetsTheWorkersFinishTheRows) {
  FakeMachine machine(8);
  const int rows = 2000;
  CountingBody body(rows);
  WorkersWaitForThePoll held;  // the calling thread's poll throws before a worker takes a row
  ScriptedPoll poll;
  poll.throw_at = 1;
  try {
    nb_rows::run_rows(rows, body, &poll);
    FAIL() << "no error";
  } catch (int code) {
    EXPECT_EQ(code, 4);
  }
  EXPECT_EQ(poll.calls.load(), 1);  // the calling thread stops taking rows after the exception
  EXPECT_EQ(body.rows_visited_once(), rows);
  EXPECT_FALSE(body.any_row_twice());
}

TEST(RowThreading, PassOutcomeTable) {
  struct Case {
    bool threw, stopped;
    int code;
  };
  // An exception from the poll wins over an abort.
  const Case cases[] = {{false, false, 0}, {false, true, 517}, {true, false, 4}, {true, true, 4}};
  for (const Case& c : cases) EXPECT_EQ(nb_rows::pass_outcome(c.threw, c.stopped), c.code);
}

TEST(RowThreading, ThreadsThatCannotBeCreatedLeaveTheWorkToTheOthers) {
  struct Case {
    int limit, threads;
  };
  const Case cases[] = {{0, 1}, {1, 2}, {3, 4}, {6, 7}, {100, 7}};
  for (const Case& c : cases) {
    FakeMachine machine(8, c.limit);
    CountingBody body(1000);
    ScriptedPoll poll;
    EXPECT_EQ(nb_rows::run_rows(1000, body, &poll), c.threads) << "limit " << c.limit;
    EXPECT_EQ(body.rows_visited_once(), 1000) << "limit " << c.limit;
    EXPECT_LE(static_cast<int>(body.thread_ids.size()), c.threads);
  }
}

TEST(RowThreading, LastChunkIsShort) {
  FakeMachine machine(1);
  std::vector<std::pair<int, int>> chunks;
  auto body = [&](int first, int end) { chunks.emplace_back(first, end); };
  ScriptedPoll poll;
  nb_rows::run_rows(10, body, &poll);
  const std::vector<std::pair<int, int>> expected = {{0, 4}, {4, 8}, {8, 10}};
  EXPECT_EQ(chunks, expected);
}

}  // namespace
