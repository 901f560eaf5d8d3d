// The plug-in's standing with the host's project API: registration once per process, the idle hook
// that runs every project job on the host's main thread, and the process-wide flags through which
// the UI commands of both effects, the jobs and the watcher talk to each other.
#ifndef NIMBRELLE_EXCHANGE_AEGP_REGISTRATION_H
#define NIMBRELLE_EXCHANGE_AEGP_REGISTRATION_H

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

// The minimum time between two window refreshes served by the idle hook.
constexpr int64_t kRefreshIntervalNs = 250000000;

// The product name the plug-in registers under.
#define NB_AEGP_PLUGIN_NAME "Nimbrelle"

// Called at the end of both effects' global set-up (not under Premiere Pro). Keeps the basic suite,
// then, until it has succeeded once, registers with AEGP and installs the idle hook. A registration
// that fails is tried again at the next global set-up. Never throws.
void register_aegp_plugin(const PF_InData* in_data) noexcept;

// The idle hook. Always returns 0; the host's sleep hint and both refcons are left alone.
A_Err run_idle_jobs(AEGP_GlobalRefcon global_refcon, AEGP_IdleRefcon idle_refcon,
                    A_long* max_sleep) noexcept;

// The monotonic clock the idle hook and the watcher read, in nanoseconds.
int64_t steady_clock_ns() noexcept;

// One job of the idle hook. Jobs run in the order of idle_jobs(); each clears its own pending flag
// before it works, and a job that throws does not stop the ones after it.
struct IdleJob {
  const char* name;
  void (*run)();
};
// The jobs after the window refresh, in their fixed order.
const IdleJob* idle_jobs(int* count) noexcept;
// Runs a list of jobs in order, swallowing what each one throws.
void run_idle_job_list(const IdleJob* jobs, int count) noexcept;

// Serves a pending window refresh when the throttle allows it (`now` in steady-clock ns).
void serve_window_refresh(const SPBasicSuite* basic, int64_t now) noexcept;

// The jobs, each owned by its subsystem.
void run_pending_paste();            // paste and link executor (paste_executor.cpp)
void watch_light_model_visibility();  // Light Model watcher (light_model_watcher.cpp)
void SM_RunPending();                // Sky Match job runner (skymatch/job_runner.cpp)
void run_pending_script();           // Create Camera / Create Cloud Null (script_job.cpp)

#endif  // NIMBRELLE_EXCHANGE_AEGP_REGISTRATION_H
