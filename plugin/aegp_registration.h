// The plug-in's registration with the host's project API, once per process, and the idle hook that
// runs every project job on the host's main thread, in a fixed order.
#ifndef NIMBRELLE_PLUGIN_AEGP_REGISTRATION_H
#define NIMBRELLE_PLUGIN_AEGP_REGISTRATION_H

#include <cstdint>

#include "host/plugin_state.h"

// The minimum time between two window refreshes served by the idle hook.
constexpr int64_t kRefreshIntervalNs = 250000000;

// The product name the plug-in registers under.
#define NB_AEGP_PLUGIN_NAME "Nimbrelle"

// Called at the end of both effects' global set-up (not under Premiere Pro). Keeps the basic suite,
// then, until it has succeeded once, registers with AEGP and installs the idle hook. A registration
// that fails is tried again at the next global set-up. Never throws.
void register_aegp_plugin(const PF_InData* in_data) noexcept;

// The idle hook. Always returns 0; the host's sleep hint and both refcons are left alone. A call
// made while its jobs are running (from inside a job's script) does nothing at all.
A_Err run_idle_jobs(AEGP_GlobalRefcon global_refcon, AEGP_IdleRefcon idle_refcon,
                    A_long* max_sleep) noexcept;

// One job of the idle hook. Jobs run in the order of idle_jobs(); each clears its own pending flag
// before it works, and a job that throws does not stop the ones after it.
struct IdleJob {
  const char* name;
  void (*run)();
};
// The jobs after the window refresh, in their fixed order.
const IdleJob* idle_jobs(int* count) noexcept;
// Runs a list of jobs in order, swallowing what each one throws. A call made while a list is
// already running (the host calling the idle hook from inside a job's script) runs nothing.
void run_idle_job_list(const IdleJob* jobs, int count) noexcept;
// Whether a job list is running now.
bool idle_job_list_running() noexcept;

// Serves a pending window refresh when the throttle allows it (`now` in steady-clock ns).
void serve_window_refresh(const SPBasicSuite* basic, int64_t now) noexcept;

#endif  // NIMBRELLE_PLUGIN_AEGP_REGISTRATION_H
