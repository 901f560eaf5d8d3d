// The idle hook's script job: runs a pending Create Camera or Create Cloud Null request.
#include <cstdio>

#include "exchange/aegp_registration.h"
#include "exchange/script_request.h"
#include "host/aegp_scoped.h"
#include "host/suite_handler.h"

ScriptRequest script_request = {};

bool format_script_request(const ScriptRequest& r, char* text, size_t size) {
  const char* format =
      r.kind == kScriptCreateCamera ? create_camera_script : create_cloud_null_script;
  // Both programs get every argument; the camera program reads the first three. The integers
  // are long in the program texts.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
#pragma GCC diagnostic ignored "-Wformat-security"
#pragma GCC diagnostic ignored "-Wformat-extra-args"
  const int n = std::snprintf(text, size, format, static_cast<long>(r.comp_item_id),
                              static_cast<long>(r.layer_index), static_cast<long>(r.effect_index),
                              static_cast<long>(r.use_spot), r.spot_x, r.spot_y, r.spot_z);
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
