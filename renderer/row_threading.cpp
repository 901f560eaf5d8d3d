#include "renderer/row_threading.h"

namespace nb_rows {
namespace {
std::atomic<int> g_hw_for_testing{-1};
std::atomic<int> g_creation_limit{-1};
}  // namespace

int thread_count_for(int hw, int rows) {
  int t = (hw <= 2) ? 1 : hw - 1;
  if (t > rows) t = rows;
  if (t < 1) t = 1;
  return t;
}

int hardware_threads() {
  const int forced = g_hw_for_testing.load(std::memory_order_relaxed);
  if (forced >= 0) return forced;
  const unsigned hw = std::thread::hardware_concurrency();
  return hw > 0x7fffffffu ? 0x7fffffff : static_cast<int>(hw);
}

void set_hardware_threads_for_testing(int hw) { g_hw_for_testing.store(hw < 0 ? -1 : hw); }

void set_thread_creation_limit_for_testing(int n) { g_creation_limit.store(n < 0 ? -1 : n); }

bool may_create_worker(int index) {
  const int limit = g_creation_limit.load(std::memory_order_relaxed);
  return limit < 0 || index < limit;
}

}  // namespace nb_rows
