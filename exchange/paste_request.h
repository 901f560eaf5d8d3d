// Paste and Link: a click on Paste (or Link) in a settings row does not change the project. It builds
// a PasteRequest, a snapshot of the clipboard reduced to the clicked row's groups, with Sky Match's
// horizon, angle of view and sun turned into this instance's camera terms at click time. The idle
// hook's paste executor writes it later, through a host script, in one undo group.
#ifndef NIMBRELLE_EXCHANGE_PASTE_REQUEST_H
#define NIMBRELLE_EXCHANGE_PASTE_REQUEST_H

#include <cstdint>

#include "effect/effect_ref.h"
#include "exchange/clipboard.h"
#include "host/pf_effect.h"

struct PasteRequest {
  uint8_t pending;
  uint8_t link;  // the click held Alt (Option on macOS)
  int32_t row;   // ParamIndex of the clicked settings row
  EffectRef target;  // the instance whose Paste was clicked
  // Snapshots of the six clipboard slots, in copy_groups order; a slot Paste must not write is
  // marked not valid.
  ClipboardSlot slots[kClipboardSlots];
};

// The one pending request; a second click before the idle hook runs it replaces it whole.
extern PasteRequest paste_request;

// The Paste/Link click of a settings row, called only when can_paste_group(row) is true. Does nothing
// without an AEGP registration or when the instance cannot be named. Never throws.
void paste_group_settings(const PF_InData* in_data, PF_ParamDef* params[], int32_t row, bool link);

// The Tilt that puts the horizon point (fractions of the comp, y downwards) on the horizon with the
// given angle of view, to hundredths of a degree, and the cloud's Position X/Y/Z re-expressed for
// that camera (in whole metres, lifted clear of the camera unless the formation is ground fog).
// While the tilt rule applies, the current Tilt and Position as they are. A host call that throws
// passes to the caller.
struct HorizonSolution {
  double tilt;
  double position_x, position_y, position_z;
};
HorizonSolution solve_tilt_for_horizon(const PF_InData* in_data, PF_ParamDef* params[], double horizon_x,
                                       double horizon_y, double angle_of_view);

#endif  // NIMBRELLE_EXCHANGE_PASTE_REQUEST_H
