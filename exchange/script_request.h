// The pending Create Camera / Create Cloud Null job: recorded by the main effect's two buttons,
// run by the idle hook. A new press overwrites a request that is still pending.
#ifndef NIMBRELLE_EXCHANGE_SCRIPT_REQUEST_H
#define NIMBRELLE_EXCHANGE_SCRIPT_REQUEST_H

#include <cstddef>
#include <cstdint>

struct ScriptRequest {
  uint8_t pending;
  int32_t comp_item_id;
  int32_t layer_index;   // from 1
  int32_t effect_index;  // from 1; 0 when unknown
  uint8_t kind;          // kScriptCreateCamera or kScriptCreateCloudNull
  int32_t use_spot;      // 1 when spot holds the cloud's comp-space point
  double spot_x, spot_y, spot_z;
};

constexpr uint8_t kScriptCreateCloudNull = 0;
constexpr uint8_t kScriptCreateCamera = 1;

extern ScriptRequest script_request;

// The two programs as printf formats: three long integers (comp item ID, layer index, effect
// index), then for the null one long integer (use spot) and three "%.17g" numbers.
extern const char create_camera_script[];
extern const char create_cloud_null_script[];

// The formatted program holds at most this many bytes, terminator included.
constexpr size_t kScriptTextSize = 8741;

// Formats the request's program into `text`. A spot with a non-finite coordinate is formatted as
// no spot (use spot 0, spot 0, 0, 0). False when it would not fit (it is then not run).
bool format_script_request(const ScriptRequest& request, char* text, size_t size);

#endif  // NIMBRELLE_EXCHANGE_SCRIPT_REQUEST_H
