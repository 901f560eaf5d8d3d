// The Windows deliverable's code linked into a test, driven by the simulated host like the built
// plug-in, with its process-wide state reset before each test.
#ifndef NIMBRELLE_TESTS_EXCHANGE_LINKED_PLUGIN_H
#define NIMBRELLE_TESTS_EXCHANGE_LINKED_PLUGIN_H

#include "exchange/light_model_watcher.h"
#include "exchange/script_job.h"
#include "plugin/aegp_registration.h"
#include "plugin/entry_points.h"
#include "testhost/host.h"

inline void reset_plugin_process_state() {
  plugin_id.store(0);
  basic_suite.store(nullptr);
  idle_hook_registered = false;
  refresh_pending = false;
  last_refresh_time = 0;
  paste_running = false;
  light_watch_reset = false;
  script_request = ScriptRequest{};
  light_model_watch = LightModelWatch{};
  light_model_watch_clock = &steady_clock_ns;
}

inline std::unique_ptr<nbth::Plugin> linked_plugin() {
  return nbth::Plugin::linked({
      {"PluginDataEntryFunction2", reinterpret_cast<void*>(&PluginDataEntryFunction2)},
      {"EffectMain", reinterpret_cast<void*>(&EffectMain)},
      {"SkyMatchMain", reinterpret_cast<void*>(&SkyMatchMain)},
  });
}

#endif  // NIMBRELLE_TESTS_EXCHANGE_LINKED_PLUGIN_H
