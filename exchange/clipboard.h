// The settings clipboard: six slots, one per settings group of the main effect, shared by every
// instance of both effects for the life of the process. The main effect's Copy buttons fill them
// from its parameters, Sky Match's Copy buttons from its analyses, and Paste and Link read them.
// Only the host's main thread touches them (custom-UI events and the idle hook), so there are no
// locks.
#ifndef NIMBRELLE_EXCHANGE_CLIPBOARD_H
#define NIMBRELLE_EXCHANGE_CLIPBOARD_H

#include <cstdint>

#include "effect/param_index.h"
#include "effect/effect_ref.h"
#include "host/pf_effect.h"
#include "host/suite_handler.h"

// One parameter of a settings group.
struct CopyGroupParam {
  int32_t param;     // its ParamIndex
  int32_t disk_id;   // what the scripts find its stream by
  uint8_t look;      // a change made by Paste or Link resets Preset to Custom
  uint8_t linkable;  // Link may tie it to the source by an expression
};

// A settings group: its row in the effect panel, the row's label and its parameters.
struct CopyGroup {
  int32_t row;    // ParamIndex of the group's settings row
  int32_t label;  // string-table ID of the row's label
  const CopyGroupParam* params;
  int32_t count;
};

constexpr int kClipboardSlots = 6;
// Entries a slot holds; a group has at most this many parameters.
constexpr int kClipboardEntries = 12;

// The six groups, in slot order: Material, Motion, Camera, Lighting, Sky, Style. The All Settings
// row (P_ALL_SETTINGS) stands for all six.
extern const CopyGroup copy_groups[kClipboardSlots];

// Types of a stored value: the host's parameter types, or empty.
enum : int32_t {
  kEntryEmpty = -1,
  kEntryAngle = PF_Param_ANGLE,               // 3, degrees
  kEntryCheckbox = PF_Param_CHECKBOX,         // 4, 0 or 1
  kEntryColor = PF_Param_COLOR,               // 5, red, green, blue, alpha from 0 to 1
  kEntryPopup = PF_Param_POPUP,               // 7, the item from 1
  kEntryFloatSlider = PF_Param_FLOAT_SLIDER,  // 10
};

// One stored value. A colour holds red, green, blue and alpha; every other type its value in the
// first double.
struct ClipboardEntry {
  int32_t type;
  double value[4];
};

// The instance that filled a slot. The same four numbers as an EffectRef, kept with the layer ID
// before the layer index.
struct ClipboardOwner {
  int32_t comp_item_id;
  int32_t layer_id;
  int32_t layer_index;
  int32_t effect_index;
};

inline ClipboardOwner clipboard_owner(const EffectRef& ref) {
  return ClipboardOwner{ref.comp_item_id, ref.layer_id, ref.layer_index, ref.effect_index};
}
inline EffectRef owner_effect_ref(const ClipboardOwner& owner) {
  return EffectRef{owner.comp_item_id, owner.layer_index, owner.layer_id, owner.effect_index};
}

// One slot. Values behind a cleared flag are left as they were and never read.
struct ClipboardSlot {
  uint8_t valid;
  ClipboardOwner owner;
  // Entry i belongs to parameter i of the slot's group; entries beyond the group's count are never
  // read.
  ClipboardEntry entries[kClipboardEntries];
  uint8_t from_sky_match;
  // The sun as a point in fractions of the comp's width and height, y downwards.
  uint8_t has_sun;
  double sun_x, sun_y;
  // A point on the horizon (the same kind of point) and the horizontal angle of view in degrees,
  // 0 when unknown.
  uint8_t has_horizon;
  double horizon_x, horizon_y, angle_of_view;
  // Values for Position X, Y, Z (m). Always clear in the clipboard itself: only a paste request's
  // copy of a slot sets it.
  uint8_t has_position;
  double position_x, position_y, position_z;
};

// Slot i belongs to copy_groups[i]. All zero at load; nothing clears it, and a slot keeps its data
// after its owner is deleted.
extern ClipboardSlot clipboard[kClipboardSlots];

// The Copy button of a settings row (`row`: P_ALL_SETTINGS or a group's settings row; any other
// value copies nothing). Names the calling instance (all zeros when it cannot be named, e.g. without
// an AEGP registration) and, for each slot of the row, reads the group's parameters from the
// parameter array the host passed in, stores them with that owner, clears from Sky Match, has sun,
// has horizon and has position, and sets valid. A slot is written whole or not at all. Never throws.
void copy_group_settings(const PF_InData* in_data, PF_ParamDef* params[], int32_t row);

// A colour parameter as red, green, blue and alpha from 0 to 1: the host's floating-point colour
// ("PF ColorParamSuite" 1) when it can give it, else the 8-bit channels over 255. A suite or call
// that fails or throws counts as not there. Never throws.
void read_color_param(SuiteHandler& suites, const PF_InData* in_data, const PF_ParamDef& def,
                      double out[4]) noexcept;

// Whether Paste and Link have something for a row: some slot that belongs to the row is valid (any
// valid slot for P_ALL_SETTINGS).
bool can_paste_group(int32_t row);

#endif  // NIMBRELLE_EXCHANGE_CLIPBOARD_H
