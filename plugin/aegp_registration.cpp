#include "plugin/aegp_registration.h"

#include "exchange/light_model_watcher.h"
#include "exchange/paste_executor.h"
#include "exchange/script_job.h"
#include "host/suite_handler.h"
#include "skymatch/job_runner.h"

void register_aegp_plugin(const PF_InData* in_data) noexcept {
  try {
    basic_suite.store(in_data->pica_basicP);
    if (in_data->appl_id == PF_ApplId_PREMIERE || idle_hook_registered) return;
    SuiteHandler suites(in_data->pica_basicP);
    if (plugin_id.load() == 0) {
      AEGP_PluginID id = 0;
      // The error code is not looked at: the ID tells whether registration worked.
      suites.get<AEGP_UtilitySuite13>()->AEGP_RegisterWithAEGP(nullptr, NB_AEGP_PLUGIN_NAME, &id);
      plugin_id.store(id);
    }
    const AEGP_PluginID id = plugin_id.load();
    if (id == 0) return;
    if (suites.get<AEGP_RegisterSuite6>()->AEGP_RegisterIdleHook(id, run_idle_jobs, nullptr) ==
        PF_Err_NONE) {
      idle_hook_registered = true;
    }
  } catch (...) {
    // A missing suite leaves the plug-in unregistered until the next global set-up.
  }
}

void serve_window_refresh(const SPBasicSuite* basic, int64_t now) noexcept {
  if (!refresh_pending || now - last_refresh_time < kRefreshIntervalNs) return;
  refresh_pending = false;
  last_refresh_time = now;
  try {
    SuiteHandler suites(basic);
    if (const PF_AdvAppSuite2* adv = suites.find<PF_AdvAppSuite2>()) adv->PF_RefreshAllWindows();
  } catch (...) {
  }
}

const IdleJob* idle_jobs(int* count) noexcept {
  static const IdleJob jobs[] = {
      {"run_pending_paste", run_pending_paste},
      {"watch_light_model_visibility", watch_light_model_visibility},
      {"SM_RunPending", SM_RunPending},
      {"run_pending_script", run_pending_script},
  };
  *count = static_cast<int>(sizeof jobs / sizeof jobs[0]);
  return jobs;
}

namespace {

// Set while a job list runs. A host may call idle hooks from inside a script's event loop, that is
// from inside a job's AEGP_ExecuteScript; the jobs must not start again underneath themselves.
// Main thread only, like everything the jobs touch.
bool idle_jobs_running = false;

// Holds the flag for one run of the list and clears it on every way out.
class IdleJobsRunning {
 public:
  IdleJobsRunning() noexcept { idle_jobs_running = true; }
  ~IdleJobsRunning() { idle_jobs_running = false; }
  IdleJobsRunning(const IdleJobsRunning&) = delete;
  IdleJobsRunning& operator=(const IdleJobsRunning&) = delete;
};

}  // namespace

bool idle_job_list_running() noexcept { return idle_jobs_running; }

void run_idle_job_list(const IdleJob* jobs, int count) noexcept {
  if (idle_jobs_running) return;
  const IdleJobsRunning running;
  for (int i = 0; i < count; ++i) {
    try {
      jobs[i].run();
    } catch (...) {
      // Each job swallows its own failures; this only keeps a stray one from stopping the rest.
    }
  }
}

A_Err run_idle_jobs(AEGP_GlobalRefcon, AEGP_IdleRefcon, A_long*) noexcept {
  const SPBasicSuite* basic = basic_suite.load();
  if (basic == nullptr || plugin_id.load() == 0) return PF_Err_NONE;
  // Called again from inside a job (a script's event loop): the outer call is not done yet, so a
  // refresh its jobs asked for waits for the next idle call like any other.
  if (idle_job_list_running()) return PF_Err_NONE;
  serve_window_refresh(basic, steady_clock_ns());
  int count = 0;
  const IdleJob* jobs = idle_jobs(&count);
  run_idle_job_list(jobs, count);
  return PF_Err_NONE;
}
