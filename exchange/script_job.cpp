// The idle hook's script job: runs a pending Create Camera or Create Cloud Null request.
#include <cmath>
#include <cstdio>

#include "exchange/script_job.h"
#include "host/aegp_scoped.h"
#include "host/plugin_state.h"
#include "host/suite_handler.h"

bool format_script_request(const ScriptRequest& r, char* text, size_t size) {
  const char* format =
      r.kind == kScriptCreateCamera ? create_camera_script : create_cloud_null_script;
  // A spot that is not a finite point counts as no spot: printf would write "nan" or "inf" into
  // the program, where they are not numbers.
  const bool spot = r.use_spot != 0 && std::isfinite(r.spot_x) && std::isfinite(r.spot_y) &&
                    std::isfinite(r.spot_z);
  // Both programs get every argument, each with the type its conversion names: the three IDs and
  // the use-spot flag as long (%ld), the spot as double (%.17g). The camera program reads the
  // first three.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
#pragma GCC diagnostic ignored "-Wformat-security"
#pragma GCC diagnostic ignored "-Wformat-extra-args"
  const int n = std::snprintf(text, size, format, static_cast<long>(r.comp_item_id),
                              static_cast<long>(r.layer_index), static_cast<long>(r.effect_index),
                              spot ? 1L : 0L, spot ? r.spot_x : 0.0, spot ? r.spot_y : 0.0,
                              spot ? r.spot_z : 0.0);
#pragma GCC diagnostic pop
  return n >= 0 && static_cast<size_t>(n) < size;
}

void run_pending_script() {
  if (!script_request.pending) return;
  script_request.pending = 0;
  try {
    const ScriptRequest request = script_request;
    char text[kScriptTextSize];
    if (!format_script_request(request, text, sizeof text)) return;
    SuiteHandler suites(basic_suite.load());
    const AEGP_UtilitySuite13* utility = suites.get<AEGP_UtilitySuite13>();
    // The memory suite is acquired before the script runs, so its reply can always be freed.
    const AEGP_MemorySuite1* memory = suites.get<AEGP_MemorySuite1>();
    ScopedMemHandle reply(memory), error(memory);
    // The reply is not read: the programs' outcome shows in the project.
    utility->AEGP_ExecuteScript(plugin_id.load(), text, false, reply.out(), error.out());
  } catch (...) {
  }
}
