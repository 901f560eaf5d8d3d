// The process-wide plug-in state that several subsystems read: the plug-in's standing with the
// host's project API and the flags through which the UI commands of both effects, the idle hook's
// jobs and the watcher talk to each other. One copy per loaded deliverable.
#ifndef NIMBRELLE_HOST_PLUGIN_STATE_H
#define NIMBRELLE_HOST_PLUGIN_STATE_H

#include <atomic>
#include <cstdint>

#include "host/aegp_suites.h"
#include "host/pf_effect.h"

// The AEGP plug-in ID; 0 means not registered, and every feature that needs the project API then
// does nothing. Atomic because render threads read it.
extern std::atomic<AEGP_PluginID> plugin_id;
// The host's basic suite, kept at every global set-up; all AEGP suites are acquired through it.
// Atomic because render threads (the pre-render data's dispose callback) read it.
extern std::atomic<const SPBasicSuite*> basic_suite;

// The rest belong to the host's main thread (global set-up, UI commands, the idle hook).
extern bool idle_hook_registered;  // the idle hook is installed; later set-ups skip registration
extern bool refresh_pending;       // a redraw of all host windows is wanted
extern int64_t last_refresh_time;  // steady-clock ns of the last refresh the idle hook served
extern bool paste_running;         // a paste is writing into an effect instance
extern bool light_watch_reset;     // the Light Model watcher restarts its fast polling

// The monotonic clock the idle hook and the watcher read, in nanoseconds.
int64_t steady_clock_ns() noexcept;

#endif  // NIMBRELLE_HOST_PLUGIN_STATE_H
