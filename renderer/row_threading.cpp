/*
 * Answers how many threads a row pass gets and how its workers may start, from the platform or
 * from process-wide atomics the test hooks store.
 */
#include "renderer/row_threading.h"

namespace {
// Set only by the test hooks at the end of this file.
std::atomic<int> g_hw_for_testing{-1};
std::atomic<int> g_creation_limit{-1};
std::atomic<bool> g_hold_workers{false};
}  // namespace

namespace nb_rows {

int thread_count_for(int hw, int rows) {
  // Zero, an unknown count, also gives 1; hw 8 gives 7, cut to 3 for 3 rows.
  int t = (hw <= 2) ? 1 : hw - 1;
  if (t > rows) t = rows;
  if (t < 1) t = 1;
  return t;
}

int hardware_threads() {
  const int forced = g_hw_for_testing.load(std::memory_order_relaxed);
  if (forced >= 0) return forced;
  const unsigned hw = std::thread::hardware_concurrency();
  // Clamped first, as a larger value would not fit an int.
  return hw > 0x7fffffffu ? 0x7fffffff : static_cast<int>(hw);
}

bool may_create_worker(int index) {
  const int limit = g_creation_limit.load(std::memory_order_relaxed);
  // Limit 2 admits workers 0 and 1.
  return limit < 0 || index < limit;
}

bool workers_wait_for_first_poll() { return g_hold_workers.load(std::memory_order_relaxed); }

}  // namespace nb_rows

namespace frame_testing {
void set_hardware_threads(int n) { g_hw_for_testing.store(n < 0 ? -1 : n); }
void fail_thread_creation_after(int n) { g_creation_limit.store(n < 0 ? -1 : n); }
// run_rows reads this once per pass, before creating workers.
void hold_workers_until_polled(bool on) { g_hold_workers.store(on); }
}  // namespace frame_testing
