/*
 * Defines the process-wide state at its start values, unregistered and with nothing pending, plus
 * the monotonic clock that the refresh throttle is measured against.
 */
#include "host/plugin_state.h"

#include <chrono>

std::atomic<AEGP_PluginID> plugin_id{0};
std::atomic<const SPBasicSuite*> basic_suite{nullptr};
bool idle_hook_registered = false;
bool refresh_pending = false;
int64_t last_refresh_time = 0;
bool paste_running = false;
bool light_watch_reset = false;

int64_t steady_clock_ns() noexcept {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}
