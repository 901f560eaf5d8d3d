/*
 * Draws the effect panel's button rows and turns clicks on them into either a recorded job or a
 * clipboard copy. Events enter through handle_sky_match_event, which sends a draw to
 * draw_sky_match_buttons and a click to handle_click. An analysis button does no analysis here: it
 * only fills sky_match_request. A Copy button first claims the clipboard slots for its instance
 * and then writes into the slots of the main effect's matching settings rows, so copies from one
 * instance build on each other. The click and the later mouse release share
 * sky_match_button_state, which the drawing code reads to show the pressed button.
 */
#include "skymatch/sky_match_buttons.h"

#include "effect/param_index.h"
#include "exchange/settings_row_ui.h"
#include "host/aegp_scoped.h"
#include "host/aegp_suites.h"
#include "host/plugin_state.h"
#include "host/suite_handler.h"
#include "skymatch/sky_match_handlers.h"
#include "skymatch/sky_match_params.h"

const char* const sky_match_job_names[kSkyMatchKinds] = {"Read Sky", "Find Sun", "Find Camera"};

SkyMatchRequest sky_match_request = {0, {0, 0, 0, 0}, 1, 0, kSkyMatchReadSky};
SkyMatchButtonState sky_match_button_state = {nullptr, 0, kNoButton};

const char* const sky_match_button_labels[9] = {
    "Read Sky",
    "Copy Sky",
    "Find Sun",
    "Copy Sun",
    "Find Camera",
    "Copy Camera",
    "Then Paste in Nimbrelle: Lighting, Sky or All",
    "Then Paste in Nimbrelle: Lighting or All",
    "Then Paste in Nimbrelle: Camera or All",
};

SkyMatchKind sky_match_kind_index(SkyMatchKind kind) {
  return kind >= 0 && kind < kSkyMatchKinds ? kind : kSkyMatchReadSky;
}

bool is_sky_match_button_row(PF_ParamIndex index) {
  return index == SM_SKY_ROW || index == SM_SUN_ROW || index == SM_CAMERA_ROW;
}

namespace {

// A row's buttons as the shared hit test names them.
constexpr int32_t kAnalysisButton = kCopyButton;
// The shared row helpers know a button by these two numbers, and the label lookup 2 * r + button
// relies on them being 0 and 1.
constexpr int32_t kRowCopyButton = kPasteButton;

// A row other than Sun or Camera counts as Sky, so is_sky_match_button_row has to filter the
// event's index first, as handle_sky_match_event does.
SkyMatchKind kind_of_row(PF_ParamIndex row) {
  if (row == SM_SUN_ROW) return kSkyMatchFindSun;
  if (row == SM_CAMERA_ROW) return kSkyMatchFindCamera;
  return kSkyMatchReadSky;
}

// The clipboard slot of the main effect's settings row `row`.
ClipboardSlot& slot_of_row(int32_t row, const CopyGroup** group) {
  // The loop stops at the last slot without comparing it, so s stays below kClipboardSlots even
  // for a row that no earlier group has. One index serves both arrays: clipboard[s] holds the
  // values of copy_groups[s].
  int s = 0;
  while (s + 1 < kClipboardSlots && copy_groups[s].row != row) ++s;
  *group = &copy_groups[s];
  return clipboard[s];
}

// Layer and comp have to match as well as the effect index, because the first effect on two layers
// can have the same index.
bool same_owner(const ClipboardOwner& owner, const EffectRef& ref) {
  return owner.comp_item_id == ref.comp_item_id && owner.layer_id == ref.layer_id &&
         owner.effect_index == ref.effect_index;
}

ClipboardEntry float_entry(double value) { return ClipboardEntry{kEntryFloatSlider, {value, 0, 0, 0}}; }

// This instance, named for the clipboard; an instance that cannot be named copies with a zero owner.
EffectRef copying_instance(const PF_InData* in_data) {
  EffectRef ref{0, 0, 0, 0};
  identify_effect_instance(in_data, ref, SM_ZENITH_COLOR);
  return ref;
}

void copy_sun(const PF_InData* in_data, double x, double y) {
  // Claiming comes before any write: it may empty every slot, which would wipe entries stored
  // earlier.
  claim_clipboard_slots(copying_instance(in_data));
  const CopyGroup* group = nullptr;
  ClipboardSlot& slot = slot_of_row(P_LIGHTING_SETTINGS, &group);
  // Sun Direction and Sun Elevation are worked out from the sun point by Paste; only their types
  // are stored here.
  for (int32_t i = 0; i < group->count && i < kClipboardEntries; ++i) {
    // Entry i of a slot belongs to params[i] of its group. The other entries are left alone,
    // because Copy Sky fills this same lighting slot and its colours must survive a later Copy
    // Sun.
    if (group->params[i].param == P_SUN_DIRECTION) slot.entries[i].type = kEntryAngle;
    if (group->params[i].param == P_SUN_ELEVATION) slot.entries[i].type = kEntryFloatSlider;
  }
  slot.has_sun = 1;
  slot.sun_x = x;
  slot.sun_y = y;
  slot.valid = 1;
}

void copy_camera(const PF_InData* in_data, double x, double y, double angle_of_view) {
  claim_clipboard_slots(copying_instance(in_data));
  const CopyGroup* group = nullptr;
  ClipboardSlot& slot = slot_of_row(P_CAMERA_SETTINGS, &group);
  // Tilt (and Angle of View when it is known) are worked out from the horizon point by Paste; the
  // rest of the camera is not Sky Match's to say.
  for (int32_t i = 0; i < group->count && i < kClipboardEntries; ++i) {
    const int32_t param = group->params[i].param;
    // With an angle of view of 0 only Tilt gets a type; with 55 both Tilt and Angle of View do.
    // The numbers themselves travel in the slot's horizon and angle fields, not in the entries.
    const bool typed = param == P_TILT || (param == P_ANGLE_OF_VIEW && angle_of_view > 0.0);
    // Every entry is written, unlike in copy_sun, so copying again with the angle back at 0 also
    // removes the Angle of View type left by the copy before.
    slot.entries[i].type = typed ? kEntryFloatSlider : kEntryEmpty;
  }
  slot.has_horizon = 1;
  slot.horizon_x = x;
  slot.horizon_y = y;
  slot.angle_of_view = angle_of_view;
  slot.valid = 1;
}

// The value Copy Sky stores for main-effect parameter `param`; false for a parameter it leaves.
bool sky_entry(const PF_InData* in_data, PF_ParamDef* params[], int32_t param, ClipboardEntry* entry) {
  switch (param) {
    case P_SUN_COLOR:
      read_color_value(in_data, *params[SM_SUN_COLOR], *entry);
      return true;
    case P_SUN_BRIGHTNESS:
      *entry = float_entry(params[SM_SUN_BRIGHTNESS]->u.fs_d.value);
      return true;
    case P_LOWER_SHADOW_COLOR:
      read_color_value(in_data, *params[SM_LOWER_SHADOW_COLOR], *entry);
      return true;
    case P_UPPER_SHADOW_COLOR:
      read_color_value(in_data, *params[SM_UPPER_SHADOW_COLOR], *entry);
      return true;
    case P_SHADOW_BRIGHTNESS:
      *entry = float_entry(params[SM_SHADOW_BRIGHTNESS]->u.fs_d.value);
      return true;
    case P_SOFTNESS:
      // A plate's light is soft sky light: Paste sets the soft light model to match.
      *entry = float_entry(50.0);
      return true;
    case P_LIGHT_MODEL:
      *entry = ClipboardEntry{kEntryCheckbox, {1.0, 0, 0, 0}};
      return true;
    case P_ZENITH_COLOR:
      read_color_value(in_data, *params[SM_ZENITH_COLOR], *entry);
      return true;
    case P_HORIZON_COLOR:
      read_color_value(in_data, *params[SM_HORIZON_COLOR], *entry);
      return true;
    default:
      // The entry is not touched on this path, and copy_sky relies on the false to leave the
      // slot's entry as it is.
      return false;
  }
}

void copy_sky(const PF_InData* in_data, PF_ParamDef* params[]) {
  claim_clipboard_slots(copying_instance(in_data));
  // The values span two settings rows of the main effect, so one Copy Sky fills two slots.
  for (const int32_t row : {P_LIGHTING_SETTINGS, P_SKY_SETTINGS}) {
    const CopyGroup* group = nullptr;
    ClipboardSlot& slot = slot_of_row(row, &group);
    for (int32_t i = 0; i < group->count && i < kClipboardEntries; ++i) {
      ClipboardEntry entry{};
      // Parameters that sky_entry does not know keep what the claim left: empty in a fresh slot,
      // or the sun types from this instance's earlier Copy Sun.
      if (sky_entry(in_data, params, group->params[i].param, &entry)) slot.entries[i] = entry;
    }
    slot.valid = 1;
  }
}

void handle_click(PF_InData* in_data, PF_ParamDef* params[], PF_EventExtra* event) {
  PF_DoClickEventInfo& click = event->u.do_click;
  const int32_t hit = hit_test_row_buttons(event, click.screen_point);
  // A click anywhere in the row's control is the row's, whether or not it hits a button.
  event->evt_out_flags |= PF_EO_HANDLED_EVENT;
  // The second click of a double click is swallowed here, after being marked as handled, so a job
  // or copy does not run twice.
  if (hit == kNoButton || click.num_clicks > 1) return;
  const PF_ParamIndex row = event->effect_win.index;
  const SkyMatchKind kind = kind_of_row(row);
  try {
    if (hit == kAnalysisButton) {
      request_sky_match_job(in_data, params, kind);
    } else {
      copy_sky_match_values(in_data, params, kind);
    }
  } catch (...) {
    // The button still goes down and comes up again, whatever its action did.
  }
  // The state is recorded even when the action failed or threw, and it names the context because
  // the same row exists in every Sky Match instance.
  sky_match_button_state = SkyMatchButtonState{event->contextH, row, hit};
  // Asks the host for drag events. The last of them is what releases the button in
  // handle_sky_match_event; without it the button would stay down.
  click.send_drag = 1;
  invalidate_settings_row(in_data, event, false);
}

}  // namespace

void claim_clipboard_slots(const EffectRef& ref) {
  for (ClipboardSlot& slot : clipboard) {
    // A slot that an earlier claim emptied but no copy filled is still not valid, so it is reset
    // again here.
    if (slot.valid && slot.from_sky_match && same_owner(slot.owner, ref)) continue;
    slot.valid = 0;
    // Only the types are reset and old numbers remain in the values, so an entry's type decides
    // whether its value means anything.
    for (ClipboardEntry& e : slot.entries) e.type = kEntryEmpty;
    slot.from_sky_match = 1;
    slot.has_sun = 0;
    slot.has_horizon = 0;
    slot.owner = clipboard_owner(ref);
  }
}

void read_color_value(const PF_InData* in_data, const PF_ParamDef& def, ClipboardEntry& entry) {
  entry.type = kEntryColor;
  SuiteHandler suites(in_data->pica_basicP);
  read_color_param(suites, in_data, def, entry.value);
  // Set after the colour read, so alpha is 1 whatever the read left in the fourth value.
  entry.value[3] = 1.0;
}

bool read_point_in_comp(const PF_InData* in_data, PF_ParamIndex index, double* x, double* y) {
  try {
    const AEGP_PluginID id = plugin_id.load();
    SuiteHandler suites(in_data->pica_basicP);
    const auto* pf_interface = suites.get<AEGP_PFInterfaceSuite1>();
    const auto* layers = suites.get<AEGP_LayerSuite15>();
    const auto* comps = suites.get<AEGP_CompSuite26>();
    const auto* items = suites.get<AEGP_ItemSuite14>();
    const auto* effects = suites.get<AEGP_EffectSuite4>();
    const auto* streams = suites.get<AEGP_StreamSuite9>();

    AEGP_LayerH layer = nullptr;
    A_Time comp_time{0, 1};
    // The point's stream and the layer's transform are both sampled in comp time, so the effect's
    // own time is converted first.
    if (pf_interface->AEGP_GetEffectLayer(in_data->effect_ref, &layer) != 0 || layer == nullptr ||
        pf_interface->AEGP_ConvertEffectToCompTime(in_data->effect_ref, in_data->current_time,
                                                   in_data->time_scale, &comp_time) != 0) {
      return false;
    }
    AEGP_CompH comp = nullptr;
    AEGP_ItemH item = nullptr;
    A_long comp_w = 0, comp_h = 0;
    // The size check also protects the divisions by comp_w and comp_h below.
    if (layers->AEGP_GetLayerParentComp(layer, &comp) != 0 || comp == nullptr ||
        comps->AEGP_GetItemFromComp(comp, &item) != 0 || item == nullptr ||
        items->AEGP_GetItemDimensions(item, &comp_w, &comp_h) != 0 || comp_w < 1 || comp_h < 1) {
      return false;
    }

    // The holders are destroyed in reverse order on every return: the value, then the stream, then
    // the effect, so each handle outlives what was obtained through it.
    ScopedEffectRef effect(effects);
    if (pf_interface->AEGP_GetNewEffectForEffect(id, in_data->effect_ref, effect.out()) != 0 ||
        effect.get() == nullptr) {
      return false;
    }
    ScopedStreamRef stream(streams);
    if (streams->AEGP_GetNewEffectStreamByIndex(id, effect.get(), index, stream.out()) != 0 ||
        stream.get() == nullptr) {
      return false;
    }
    HeldStreamValue value(streams);
    if (!value.read(id, stream.get(), AEGP_LTimeMode_CompTime, comp_time, false)) return false;
    const double px = value.value().val.two_d.x;
    const double py = value.value().val.two_d.y;

    // The point in layer pixels through the layer's transform at that time (row vectors, z = 0).
    A_Matrix4 m{};
    // For an unrotated, unscaled layer moved by (100, 50) in a 1920 x 1080 comp, the point (860,
    // 490) lands on (960, 540) and gives 0.5, 0.5. A point outside the frame gives fractions below
    // 0 or above 1, which are kept. The outputs are written only after this last check.
    if (layers->AEGP_GetLayerToWorldXform(layer, &comp_time, &m) != 0) return false;
    *x = (m.mat[0][0] * px + m.mat[1][0] * py + m.mat[3][0]) / comp_w;
    *y = (m.mat[0][1] * px + m.mat[1][1] * py + m.mat[3][1]) / comp_h;
    return true;
  } catch (...) {
    return false;
  }
}

void request_sky_match_job(const PF_InData* in_data, PF_ParamDef* params[], SkyMatchKind kind) {
  if (plugin_id.load() == 0) return;
  EffectRef target{0, 0, 0, 0};
  // Unlike a copy, a job needs a named instance to run on later. On failure, a request that is
  // already pending stays unchanged.
  if (!identify_effect_instance(in_data, target, SM_ZENITH_COLOR)) return;
  sky_match_request.target = target;
  // Popup values count from 1: here 1 is "All Masks", and in Light From below 2 is "Clouds in the
  // Plate".
  sky_match_request.use_masks = params[SM_SKY_AREA]->u.pd.value == 1 ? 1 : 0;
  sky_match_request.light_from_clouds = params[SM_LIGHT_FROM]->u.pd.value == 2 ? 1 : 0;
  sky_match_request.kind = kind;
  sky_match_request.pending = 1;
}

bool copy_sky_match_values(const PF_InData* in_data, PF_ParamDef* params[], SkyMatchKind kind) {
  double x = 0.0, y = 0.0;
  switch (kind) {
    case kSkyMatchFindSun:
      if (!read_point_in_comp(in_data, SM_SUN_POSITION, &x, &y)) return false;
      copy_sun(in_data, x, y);
      break;
    case kSkyMatchFindCamera:
      if (!read_point_in_comp(in_data, SM_HORIZON, &x, &y)) return false;
      copy_camera(in_data, x, y, params[SM_ANGLE_OF_VIEW]->u.fs_d.value);
      break;
    // Read Sky and any kind out of range both end here, in line with sky_match_kind_index.
    default:
      copy_sky(in_data, params);
      break;
  }
  refresh_pending = true;
  return true;
}

void draw_sky_match_buttons(const PF_InData* in_data, PF_OutData*, PF_EventExtra* event) {
  SuiteHandler suites(in_data->pica_basicP);
  RowCanvas canvas{};
  if (!open_row_canvas(suites, event->contextH, &canvas)) return;
  const PF_ParamIndex row = event->effect_win.index;
  const SkyMatchKind r = kind_of_row(row);
  const PF_Rect& frame = event->effect_win.current_frame;
  for (const int32_t button : {kAnalysisButton, kRowCopyButton}) {
    // All three must match; the context keeps the same row of another instance from looking
    // pressed.
    const bool pressed = sky_match_button_state.context == event->contextH &&
                         sky_match_button_state.row == row && sky_match_button_state.pressed == button;
    // For the Camera row, r is 2: its Copy button takes label 2 * 2 + 1 = 5, "Copy Camera", and
    // the caption below is label 6 + 2 = 8.
    draw_row_button(canvas.suites, canvas.supplier, canvas.surface, canvas.app, row_button_rect(frame, button),
                    sky_match_button_labels[2 * r + button], pressed ? kButtonPressed : kButtonNormal,
                    canvas.font_size);
  }
  draw_row_hint(canvas.suites, canvas.supplier, canvas.surface, canvas.app, event,
                sky_match_button_labels[6 + r], canvas.font_size);
  event->evt_out_flags = PF_EO_HANDLED_EVENT;
}

PF_Err handle_sky_match_event(PF_InData* in_data, PF_OutData* out_data, PF_ParamDef* params[],
                              void* event_extra) {
  try {
    auto* event = static_cast<PF_EventExtra*>(event_extra);
    // Drags are handled before the area and row tests, because the mouse may be released away from
    // the row that was pressed.
    if (event->e_type == PF_Event_DRAG) {
      // The mouse went up: whatever was pressed comes up again.
      if (event->u.do_click.last_time && sky_match_button_state.pressed != kNoButton) {
        // Cleared before the redraw is requested, so the row is drawn with the button up.
        sky_match_button_state.pressed = kNoButton;
        invalidate_settings_row(in_data, event, true);
      }
      event->evt_out_flags |= PF_EO_HANDLED_EVENT;
      return PF_Err_NONE;
    }
    if (event->effect_win.area != PF_EA_CONTROL || !is_sky_match_button_row(event->effect_win.index)) {
      return PF_Err_NONE;
    }
    if (event->e_type == PF_Event_DRAW) {
      draw_sky_match_buttons(in_data, out_data, event);
    } else if (event->e_type == PF_Event_DO_CLICK) {
      handle_click(in_data, params, event);
    }
  } catch (...) {
    // A missing suite leaves the event as it was; nothing reaches the host.
  }
  return PF_Err_NONE;
}
