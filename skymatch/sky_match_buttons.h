// Sky Match's three button rows in the effect panel ("Sky", "Sun", "Camera"): each has an analysis
// button (Read Sky, Find Sun, Find Camera), which only records a job for the idle hook, and a Copy
// button, which hands Sky Match's own values to the settings clipboard for the main effect's Paste
// and Link. The rows draw and hit-test with the main effect's settings-row helpers.
#ifndef NIMBRELLE_SKYMATCH_SKY_MATCH_BUTTONS_H
#define NIMBRELLE_SKYMATCH_SKY_MATCH_BUTTONS_H

#include <cstdint>

#include "effect/effect_ref.h"
#include "exchange/clipboard.h"
#include "host/pf_effect.h"

// The kind of an analysis job; also the row it belongs to and the index into sky_match_job_names.
typedef int32_t SkyMatchKind;
enum : SkyMatchKind {
  kSkyMatchReadSky = 0,     // row "Sky" (parameter 3)
  kSkyMatchFindSun = 1,     // row "Sun" (parameter 11)
  kSkyMatchFindCamera = 2,  // row "Camera" (parameter 13)
};
constexpr int kSkyMatchKinds = 3;

// "Read Sky", "Find Sun", "Find Camera".
extern const char* const sky_match_job_names[kSkyMatchKinds];

// The kind a job is run, named and reported as: a kind outside 0..2 counts as Read Sky everywhere
// (undo name, alert title and the analysis run), so the three always agree.
SkyMatchKind sky_match_kind_index(SkyMatchKind kind);

// A job recorded by an analysis button and run by the idle hook. One slot: a second press before
// the idle hook runs replaces the first.
struct SkyMatchRequest {
  uint8_t pending;            // cleared by the job runner before it runs the job
  EffectRef target;           // the Sky Match instance whose button was pressed
  uint8_t use_masks;          // Sky Area "All Masks"
  uint8_t light_from_clouds;  // Light From "Clouds in the Plate"
  SkyMatchKind kind;
};
// Not pending, use_masks 1, light_from_clouds 0, Read Sky, at load. Main thread only.
extern SkyMatchRequest sky_match_request;

// Which button of which row looks pressed: from its click until the mouse goes up.
struct SkyMatchButtonState {
  PF_ContextH context;  // the control that holds the pressed button (null at load)
  PF_ParamIndex row;    // its row's parameter index (0 at load)
  int32_t pressed;      // -1 none (at load), 0 the analysis button, 1 Copy
};
extern SkyMatchButtonState sky_match_button_state;

// For row r (0 Sky, 1 Sun, 2 Camera): entry 2r is the first button's label, 2r + 1 the second's,
// 6 + r the row's caption.
extern const char* const sky_match_button_labels[9];

// Whether a parameter index is one of the three button rows.
bool is_sky_match_button_row(PF_ParamIndex index);

// Draws one row (the event's control): both buttons, the pressed one pressed, and the caption.
// Throws when a DRAWBOT suite is missing; draws nothing when the context has no drawing reference,
// supplier or surface.
void draw_sky_match_buttons(const PF_InData* in_data, PF_OutData* out_data, PF_EventExtra* event);

// The point parameter `index` of the calling instance at the current comp time, as fractions of the
// comp's width and height (y downwards), through the layer's transform. False, with the outputs
// left, when anything cannot be read. Never throws.
bool read_point_in_comp(const PF_InData* in_data, PF_ParamIndex index, double* x, double* y);

// Prepares the six clipboard slots for a copy from the instance `ref` names: a slot this instance
// already owns (valid, from Sky Match, same comp item ID, layer ID and effect index) is kept, every
// other slot starts again empty (not valid, all entries empty, from Sky Match, no sun, no horizon,
// owned by `ref`). Successive copies of one instance therefore add up.
void claim_clipboard_slots(const EffectRef& ref);

// A colour parameter as a clipboard entry: type colour, red, green and blue from the host's
// floating-point colour (the 8-bit channels over 255 when it cannot give it), alpha 1.
void read_color_value(const PF_InData* in_data, const PF_ParamDef& def, ClipboardEntry& entry);

// The analysis button of a row: records the job in sky_match_request, with Sky Area and Light From
// as the event's parameters hold them. Nothing without an AEGP registration or when the instance
// cannot be named.
void request_sky_match_job(const PF_InData* in_data, PF_ParamDef* params[], SkyMatchKind kind);

// The Copy button of a row (Copy Sky, Copy Sun, Copy Camera by kind). Returns whether it copied
// (Copy Sun and Copy Camera do nothing when their point cannot be read); a copy asks the idle hook
// to redraw the host's windows.
bool copy_sky_match_values(const PF_InData* in_data, PF_ParamDef* params[], SkyMatchKind kind);

#endif  // NIMBRELLE_SKYMATCH_SKY_MATCH_BUTTONS_H
