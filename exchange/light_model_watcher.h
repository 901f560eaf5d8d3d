// The Light Model watcher: keeps the light-model parameters' visibility right, from the idle hook.
//
// Backlight Glow, Inner Light, Hardness and Softness are shown or hidden by the hidden Light Model
// checkbox; the main effect applies that rule in its update-params-UI, which the host only sends
// when it redraws the effect panel. The watcher changes no flag itself: it looks at the cloud
// effects selected in the active comp and, when one has the wrong set hidden, asks the host to
// refresh all windows (at most once a second, at most three times for one unchanged situation).
// It polls every 250 ms while things change and every second once all has been quiet for 8 polls.
#ifndef NIMBRELLE_EXCHANGE_LIGHT_MODEL_WATCHER_H
#define NIMBRELLE_EXCHANGE_LIGHT_MODEL_WATCHER_H

#include <cstdint>

#include "host/aegp_suites.h"
#include "host/suite_handler.h"

// The watcher's memory between idle calls: one process-wide record, zero at load. Main thread only.
struct LightModelWatch {
  int64_t last_poll;        // clock time (ns) of the last poll
  int64_t last_refresh;     // clock time (ns) of the last refresh the watcher asked for
  uint64_t selection_hash;  // what the last poll examined
  uint64_t mismatch_hash;   // the mismatches the current refresh budget belongs to; 0: none
  int32_t quiet_polls;      // polls in a row with nothing to do, saturating at kWatchQuietPolls
  int32_t refreshes;        // refreshes asked for under mismatch_hash
};
extern LightModelWatch light_model_watch;

// Polling intervals, the quiet count that slows polling, the refresh spacing and budget.
constexpr int64_t kWatchFastIntervalNs = 250000000;
constexpr int64_t kWatchSlowIntervalNs = 1000000000;
constexpr int32_t kWatchQuietPolls = 8;
constexpr int64_t kWatchRefreshSpacingNs = 1000000000;
constexpr int32_t kWatchRefreshBudget = 3;
// At most this many selection items, and effects on each of their layers, are looked at per poll.
constexpr int kWatchMaxItems = 64;

// Every hash of the watcher starts from this value.
constexpr uint64_t kWatchHashStart = 0x14650fb0739d0383ull;

// FNV-1a over one 64-bit value: its eight bytes folded into h, least significant first.
constexpr uint64_t fnv1a_u64(uint64_t h, uint64_t v) {
  for (int i = 0; i < 8; ++i) {
    h ^= (v >> (8 * i)) & 0xffu;
    h *= 0x100000001b3ull;
  }
  return h;
}

// The clock the watcher reads, in nanoseconds: the steady clock unless a test puts its own here.
using LightModelWatchClock = int64_t (*)() noexcept;
extern LightModelWatchClock light_model_watch_clock;

// How many of the four light-model parameters of a main-effect instance have the wrong hidden
// flag for its Light Model value at comp time `comp_time`. `bits` gets bit 0 when Light Model is
// on and bit i+1 when light_model_params[i] is hidden. When Light Model cannot be read the answer
// is 0 with bits 0; a parameter whose flags cannot be read is left out. Never throws.
int light_model_visibility_state(SuiteHandler& suites, AEGP_EffectRefH effect,
                                 const A_Time& comp_time, uint32_t* bits) noexcept;

// One turn of the watcher; the idle hook calls it on every idle call. Never throws.
void watch_light_model_visibility() noexcept;

#endif  // NIMBRELLE_EXCHANGE_LIGHT_MODEL_WATCHER_H
