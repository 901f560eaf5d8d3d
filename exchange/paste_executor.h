// The paste and link executor: runs a pending PasteRequest from the idle hook. The values are
// written by a host script, one request object R (the target and every value, built here) followed
// by a fixed body (paste_script.js), inside one undo group. Around the script the executor keeps
// the target's Light Model checkbox and the visibility of the four parameters that follow it
// consistent. The instance lookup is shared with Sky Match's job runner.
#ifndef NIMBRELLE_EXCHANGE_PASTE_EXECUTOR_H
#define NIMBRELLE_EXCHANGE_PASTE_EXECUTOR_H

#include <cstdint>
#include <string>

#include "effect/effect_ref.h"
#include "exchange/paste_request.h"
#include "host/aegp_scoped.h"
#include "host/aegp_suites.h"
#include "host/plugin_state.h"
#include "host/suite_handler.h"

// The script body that follows R, embedded from exchange/paste_script.js.
extern const char paste_script_body[];

// Match names of the two effects; a parameter's is the effect's, "-" and its disk ID in four digits.
inline constexpr const char kMainEffectMatchName[] = "VantorellNimbrelleH";
inline constexpr const char kSkyMatchEffectMatchName[] = "VantorellNimbrelleSkyMatch";

// The idle hook's paste job: takes the pending request (if any) and writes it. Never throws;
// failures end the job silently, and paste_running is clear again when it returns.
void run_pending_paste() noexcept;

// The whole program for a request: "(function(){\nvar R={...};\n", the body, "\n})();".
std::string build_paste_script(const PasteRequest& request);

// "Link " or "Paste " followed by the clicked row's label ("All Settings" for the All row and for
// a row that is no settings row).
std::string paste_undo_name(const PasteRequest& request);

// The count of changed parameters in a reply "ok N", or -1 for anything else (no handle, fewer
// than 4 bytes, a handle that cannot be locked, any other text). The reply is freed on every path:
// `reply` is empty afterwards.
int32_t parse_paste_reply(const AEGP_MemorySuite1* memory, ScopedMemHandle& reply) noexcept;

// The effect instance an EffectRef names, with the given effect match name: the comp item with
// that ID, the layer at that index (whose ID must match when the reference carries one), then the
// effect at the recorded index when it has the match name, else the layer's first that has it.
// The caller disposes the result; null when there is none or any host call fails or throws.
// `out_layer`, when given, is cleared first and receives the layer on success.
AEGP_EffectRefH find_effect_instance(SuiteHandler& suites, const EffectRef& ref,
                                     AEGP_LayerH* out_layer, const char* match_name) noexcept;

// Whether the effect's installed match name (read into 48 bytes) equals `name`. False when it
// cannot be read. Never throws.
bool effect_has_match_name(SuiteHandler& suites, AEGP_EffectRefH effect, const char* name) noexcept;

// Appends a number as the scripts read it: "%.17g", infinities and NaN as 0.
void append_js_number(std::string& text, double value);

// The main effect's Light Model at layer time 0 before expressions: 1.0 when non-zero (NaN counts
// as non-zero), 0.0 when zero, -1.0 when it cannot be read. `keyframes`, when given, receives the
// stream's keyframe count, or -1 when that cannot be read. Never throws.
double read_light_model(SuiteHandler& suites, AEGP_EffectRefH effect, A_long* keyframes) noexcept;

// Clears paste_running when the scope that set it ends, on every path.
class clear_paste_running {
 public:
  clear_paste_running() = default;
  ~clear_paste_running() { paste_running = false; }
  clear_paste_running(const clear_paste_running&) = delete;
  clear_paste_running& operator=(const clear_paste_running&) = delete;
};

#endif  // NIMBRELLE_EXCHANGE_PASTE_EXECUTOR_H
