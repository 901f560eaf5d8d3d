// The main effect's settings rows as custom-UI controls: each 166 x 40 row (All Settings and the six
// group rows) shows a Copy and a Paste button over a hint line; while the pointer rests on a row and
// Alt (Option on macOS) is held, Paste reads Link. Sky Match's button rows draw and hit-test with the
// same functions (draw_row_button, draw_row_hint, hit_test_row_buttons, open_row_canvas).
#ifndef NIMBRELLE_EXCHANGE_SETTINGS_ROW_UI_H
#define NIMBRELLE_EXCHANGE_SETTINGS_ROW_UI_H

#include <cstdint>

#include "host/drawbot_suites.h"
#include "host/pf_effect.h"
#include "host/pf_suites.h"
#include "host/suite_handler.h"

// The hover and press state of the main effect's rows. One record serves every instance and every
// row, so hovering a row of one instance resets the state of another.
struct RowButtonState {
  PF_ContextH context;  // the context of the row last clicked or hovered
  int32_t row;          // its ParamIndex
  uint8_t alt;          // Alt (Option) was held at the last click or cursor event
  int32_t pressed;      // kNoButton, kCopyButton or kPasteButton
};

// Buttons of a row, as hit_test_row_buttons names them.
enum : int32_t {
  kNoButton = -1,
  kCopyButton = 0,   // the first button (Copy; Sky Match's analysis button)
  kPasteButton = 1,  // the second button (Paste or Link; Sky Match's Copy)
};

// How a button is drawn.
enum : int32_t {
  kButtonNormal = 0,
  kButtonPressed = 1,
  kButtonDisabled = 2,
};

// The state at load: no context, row -1, no Alt, nothing pressed.
constexpr RowButtonState kRowButtonStateAtLoad = {nullptr, -1, 0, kNoButton};
extern RowButtonState row_button_state;

// The texts a settings row shows: the two buttons' labels (the second reads `link` instead of
// `paste` while Alt is held over the row) and the hint line. The front door hands them over from
// the string table.
struct SettingsRowLabels {
  const char* copy;
  const char* paste;
  const char* link;
  const char* hint;
};

// Whether a parameter is one of the main effect's settings rows (All Settings or a group's row).
bool is_settings_row(PF_ParamIndex row);

// The main effect's handler of the host's custom-UI event (PF_EventExtra). Always returns
// PF_Err_NONE: a failure inside (a missing suite among them) leaves the event unhandled.
PF_Err handle_settings_row_event(PF_InData* in_data, PF_OutData* out_data, PF_ParamDef* params[],
                                 void* event_extra, const SettingsRowLabels& labels);

// The draw event of one row. Throws the host error when a suite is missing; draws nothing (and
// leaves the out-flags) when the context has no drawing reference, supplier or surface.
void draw_settings_row(const PF_InData* in_data, PF_EventExtra* event, PF_ParamIndex row,
                       const SettingsRowLabels& labels);

// Which button of the event's control a point hits: kCopyButton for left+1 <= x < left+79,
// kPasteButton for left+87 <= x < left+165, both only for top+2 <= y < top+22 of the control's
// current frame; else kNoButton.
int32_t hit_test_row_buttons(const PF_EventExtra* event, PF_Point point);

// The rectangle of button kCopyButton or kPasteButton of a control whose frame is `frame`
// (78 x 20 each).
PF_LRect row_button_rect(const PF_Rect& frame, int32_t button);

// The four DRAWBOT suites a row draws with.
struct DrawbotSuites {
  const DRAWBOT_DrawbotSuite1* draw;
  const DRAWBOT_SupplierSuite1* supplier;
  const DRAWBOT_SurfaceSuite2* surface;
  const DRAWBOT_PathSuite1* path;
};

// Everything a row draws with: the suites, the host's theme colours, the context's supplier and
// surface and the font size (11, or the host's default when it gives one).
struct RowCanvas {
  DrawbotSuites suites;
  const PFAppSuite1* app;
  DRAWBOT_SupplierRef supplier;
  DRAWBOT_SurfaceRef surface;
  float font_size;
};

// Acquires the suites into `suites` (a missing one throws, as SuiteHandler::get does) and opens the
// drawing of a context. False, with nothing made, when the context has no drawing reference, or
// the reference no supplier or surface.
bool open_row_canvas(SuiteHandler& suites, PF_ContextH context, RowCanvas* canvas);

// A rounded button with a centred label of at most 31 characters, in the theme colours of `state`.
// Every DRAWBOT object made is released again, also when a call fails (then the host's error is
// thrown).
void draw_row_button(const DrawbotSuites& suites, DRAWBOT_SupplierRef supplier,
                     DRAWBOT_SurfaceRef surface, const PFAppSuite1* app, const PF_LRect& rect,
                     const char* label, int32_t state, float font_size);

// The hint line under a row's buttons: at most 63 characters, one size smaller than the labels,
// left-aligned, cut with an ellipsis to the row's width.
void draw_row_hint(const DrawbotSuites& suites, DRAWBOT_SupplierRef supplier,
                   DRAWBOT_SurfaceRef surface, const PFAppSuite1* app, const PF_EventExtra* event,
                   const char* text, float font_size);

// Asks the host to redraw the event's row (its current frame) or, with `whole_ui`, all of the
// context's custom UI, and marks the event handled and to be drawn now.
void invalidate_settings_row(const PF_InData* in_data, PF_EventExtra* event, bool whole_ui);

#endif  // NIMBRELLE_EXCHANGE_SETTINGS_ROW_UI_H
