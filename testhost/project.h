// The simulated host's project model: what the plug-in did to the application and the project
// through the project API, and what the test wants it to see. The first model holds registration,
// idle hooks, undo groups, script execution, info reports, window refreshes and the cache-on-load
// calls. Later work grows it here (items, comps, layers, cameras, effects with parameter streams,
// keyframes, expressions) and serves it through more suites (see suite_catalog.cpp).
#ifndef NIMBRELLE_TESTHOST_PROJECT_H
#define NIMBRELLE_TESTHOST_PROJECT_H

#include <functional>
#include <string>
#include <vector>

#include "host/aegp_suites.h"
#include "host/pf_suites.h"

namespace nbth {

// What a script run gives back: its result text, an error text, and the call's own error code.
struct ScriptReply {
  std::string result;
  std::string error;
  A_Err err = 0;
  bool result_handle = true;  // false: the host hands back no result handle
};

struct Project {
  struct Registration {
    std::string name;
    AEGP_PluginID id;
    AEGP_GlobalRefcon refcon;
  };
  struct IdleHookEntry {
    AEGP_PluginID id;
    AEGP_IdleHook hook;
    AEGP_IdleRefcon refcon;
  };
  struct ScriptRun {
    AEGP_PluginID id;
    std::string text;
    bool platform_encoding;
  };
  struct Invalidation {
    PF_ContextH context;
    bool whole;  // no rectangle: the whole custom UI
    PF_Rect rect;
  };
  struct CacheOnLoadCall {
    PF_ProgPtr effect_ref;
    A_long effect_available;
  };

  std::vector<Registration> registrations;
  std::vector<IdleHookEntry> idle_hooks;
  // The sleep hint (ms) as the last idle hook left it.
  A_long last_idle_sleep = -1;
  // Undo groups as "begin NAME" and "end" entries, in call order.
  std::vector<std::string> undo_log;
  int undo_depth = 0;
  std::vector<ScriptRun> scripts;
  // Answers each script run; by default every script replies "" without error.
  std::function<ScriptReply(const std::string& text)> script_engine;
  std::vector<std::string> info_reports;  // ReportInfo and ReportInfoUnicode (as UTF-8)
  int refresh_count = 0;                  // PF_RefreshAllWindows calls
  std::vector<Invalidation> invalidations;
  std::vector<CacheOnLoadCall> cache_on_load_calls;
};

}  // namespace nbth

#endif  // NIMBRELLE_TESTHOST_PROJECT_H
