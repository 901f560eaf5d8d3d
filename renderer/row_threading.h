// Row threading for the CPU frame driver: one pass over a frame spreads its rows over the calling
// thread and (hardware threads - 1) - 1 worker threads, four rows at a time from one atomic counter.
//
// Only the calling thread talks to the host: after each of its chunks it polls the abort callback.
// An abort stops every thread at its next chunk and the pass fails with 517; an exception from the
// abort poll stops the calling thread, the workers finish the remaining rows, and the pass fails
// with 4. Threads are created and joined inside one call; nothing is pooled.
#ifndef NIMBRELLE_ROW_THREADING_H
#define NIMBRELLE_ROW_THREADING_H

#include <atomic>
#include <memory>
#include <new>
#include <thread>

namespace nb_rows {

// Host codes the pass leaves with (thrown as plain integers, like every error inside the product).
constexpr int kErrPollThrew = 4;    // the abort poll threw
constexpr int kErrAborted = 517;    // the user cancelled
constexpr int kChunkRows = 4;

// Threads in all (the calling thread included) for a pass of `rows` rows on `hw` hardware threads:
// one thread fewer than the machine has, all work on the caller for two processors or fewer, never
// more threads than rows, and at least one.
int thread_count_for(int hw, int rows);

// The machine's hardware thread count, or the value a test has set.
int hardware_threads();

// Whether worker `index` (0-based) of a pass may be created (always, unless a test says otherwise).
bool may_create_worker(int index);

// Whether the workers of a pass wait for the calling thread's first poll (never, unless a test
// says otherwise: frame_testing::hold_workers_until_polled).
bool workers_wait_for_first_poll();

// How a pass ends once every thread has been joined: an exception from the abort poll (4) wins
// over an abort (517); 0 means the rows ran out normally.
inline int pass_outcome(bool poll_threw, bool stopped) {
  if (poll_threw) return kErrPollThrew;
  if (stopped) return kErrAborted;
  return 0;
}

// The shared state of one pass. Every thread works on the one instance; `poll` is the host's abort
// poll, present only when the host gave in-data (it answers non-zero to cancel and may throw).
template <class Body, class Poll>
struct RowDispatch {
  std::atomic<unsigned char> stop{0};
  std::atomic<int> next{0};
  int chunk = kChunkRows;
  int rows = 0;
  Body& body;
  Poll* poll = nullptr;
  std::atomic<unsigned char> error{0};
  // Test hook (frame_testing::hold_workers_until_polled): the workers start once the calling
  // thread has polled and acted on the answer, or has left the pass.
  bool hold_workers = false;
  std::atomic<unsigned char> workers_go{0};

  RowDispatch(Body& b, int r, Poll* p) : rows(r), body(b), poll(p) {}
};

// Test hook: lets held workers start once the calling thread has polled, or as it leaves the pass
// by whatever way (no host to poll, rows run out, an exception from a row).
template <class Body, class Poll>
struct WorkerRelease {
  RowDispatch<Body, Poll>& d;
  bool active;
  void now() {
    if (!active) return;
    d.workers_go.store(1, std::memory_order_release);
    active = false;
  }
  ~WorkerRelease() { now(); }
};

template <class Body, class Poll>
void row_worker(RowDispatch<Body, Poll>& d, bool polling) {
  if (d.hold_workers && !polling) {
    while (d.workers_go.load(std::memory_order_acquire) == 0) std::this_thread::yield();
  }
  WorkerRelease<Body, Poll> release{d, d.hold_workers && polling};
  while (d.stop.load(std::memory_order_acquire) == 0) {
    const int first = d.next.fetch_add(d.chunk, std::memory_order_relaxed);
    // A counter that ran past INT_MAX wraps to a negative value: there is nothing left there either.
    if (first >= d.rows || first < 0) break;
    const int end = (d.rows - first < d.chunk) ? d.rows : first + d.chunk;
    d.body(first, end);
    if (polling && d.poll != nullptr) {
      int answer = 0;
      try {
        answer = (*d.poll)();
      } catch (...) {
        d.error.exchange(1, std::memory_order_acq_rel);
        break;
      }
      if (answer != 0) {
        d.stop.exchange(1, std::memory_order_acq_rel);
        break;
      }
      release.now();
    }
  }
}

// Joins whatever was created, on every path out of the pass.
class WorkerSet {
 public:
  explicit WorkerSet(int capacity)
      : threads_(capacity > 0 ? new (std::nothrow) std::thread[capacity] : nullptr),
        capacity_(threads_ ? capacity : 0) {}
  WorkerSet(const WorkerSet&) = delete;
  WorkerSet& operator=(const WorkerSet&) = delete;
  ~WorkerSet() {
    for (int i = 0; i < count_; ++i) {
      if (threads_[i].joinable()) threads_[i].join();
    }
  }

  // Starts fn on a new thread; false (and nothing started) when the thread or its start-up state
  // cannot be made.
  template <class Fn>
  bool start(Fn fn) {
    if (count_ >= capacity_ || !may_create_worker(count_)) return false;
    try {
      threads_[count_] = std::thread(fn);
    } catch (...) {
      return false;
    }
    ++count_;
    return true;
  }
  int count() const { return count_; }

 private:
  std::unique_ptr<std::thread[]> threads_;
  int capacity_;
  int count_ = 0;
};

// Runs body(first, end) over [0, rows) on thread_count_for(hw, rows) threads and returns how many
// threads took part (the calling thread included); throws kErrPollThrew or kErrAborted as above.
// `poll` may be null (no host to ask).
template <class Body, class Poll>
int run_rows(int rows, Body& body, Poll* poll) {
  if (rows <= 0) return 1;
  const int wanted = thread_count_for(hardware_threads(), rows);
  RowDispatch<Body, Poll> d(body, rows, poll);
  int used = 1;
  {
    d.hold_workers = workers_wait_for_first_poll();  // before any worker starts
    WorkerSet workers(wanted - 1);
    for (int i = 0; i < wanted - 1; ++i) {
      if (!workers.start([&d] { row_worker(d, false); })) break;
    }
    used += workers.count();
    row_worker(d, true);
  }  // joins the workers
  const int outcome = pass_outcome(d.error.load(std::memory_order_acquire) != 0,
                                  d.stop.load(std::memory_order_acquire) != 0);
  if (outcome != 0) throw outcome;
  return used;
}

}  // namespace nb_rows

// Hooks for tests: they change how the row threading behaves so that its thread counts and failure
// paths can be exercised for real. Production code never calls them.
namespace frame_testing {
// The hardware thread count the row threading sees (0 included, as the platform may report it); a
// negative value restores the platform's.
void set_hardware_threads(int n);
// Passes cannot create workers beyond the first n (0: none); a negative value disarms.
void fail_thread_creation_after(int n);
// true: the workers of each pass start only once the calling thread has taken a chunk, polled the
// host and acted on its answer (or has left the pass without polling), so that a test sees the
// calling thread's first poll land before the workers can finish the rows, however the threads are
// scheduled. An abort or an exception at that poll leaves the workers nothing to do.
void hold_workers_until_polled(bool on);
}  // namespace frame_testing

#endif  // NIMBRELLE_ROW_THREADING_H
