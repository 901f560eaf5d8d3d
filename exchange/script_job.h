// The idle hook's script job: formats and runs a pending Create Camera or Create Cloud Null request.
#ifndef NIMBRELLE_EXCHANGE_SCRIPT_JOB_H
#define NIMBRELLE_EXCHANGE_SCRIPT_JOB_H

#include <cstddef>

#include "effect/script_request.h"

// The two programs as printf formats: three long integers (comp item ID, layer index, effect
// index), then for the null one long integer (use spot) and three "%.17g" numbers.
extern const char create_camera_script[];
extern const char create_cloud_null_script[];

// The formatted program holds at most this many bytes, terminator included.
constexpr size_t kScriptTextSize = 8741;

// Formats the request's program into `text`. A spot with a non-finite coordinate is formatted as
// no spot (use spot 0, spot 0, 0, 0). False when it would not fit (it is then not run).
bool format_script_request(const ScriptRequest& request, char* text, size_t size);

// Runs the pending request, if any, through the host's script execution (idle hook job).
void run_pending_script();

#endif  // NIMBRELLE_EXCHANGE_SCRIPT_JOB_H
