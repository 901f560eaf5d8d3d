// The pending Create Camera / Create Cloud Null job: recorded by the main effect's two buttons,
// run by the idle hook. A new press overwrites a request that is still pending.
#ifndef NIMBRELLE_EFFECT_SCRIPT_REQUEST_H
#define NIMBRELLE_EFFECT_SCRIPT_REQUEST_H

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

#endif  // NIMBRELLE_EFFECT_SCRIPT_REQUEST_H
