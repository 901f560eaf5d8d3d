#include "exchange/settings_row_ui.h"

#include <cmath>
#include <memory>

#include "effect/param_index.h"
#include "exchange/alt_key.h"
#include "exchange/clipboard.h"
#include "exchange/paste_request.h"

RowButtonState row_button_state = kRowButtonStateAtLoad;

namespace {

// Button geometry relative to the control's frame.
constexpr int32_t kButtonTop = 2;
constexpr int32_t kButtonBottom = 22;
constexpr int32_t kButtonLeft[2] = {1, 87};
constexpr int32_t kButtonRight[2] = {79, 165};

// Corners: radius 3, each one cubic Bezier whose control points lie this far from the corner
// along the two edges.
constexpr float kCornerRadius = 3.0f;
constexpr float kCornerControl = 1.3431f;

// Text: a label's baseline sits this fraction of the font size below the centre line.
constexpr float kAscentFactor = 0.72f;
constexpr int kMaxLabelChars = 31;
constexpr int kMaxHintChars = 63;
constexpr float kDefaultFontSize = 11.0f;

// Theme colours of a button by state: fill, frame, text.
struct ButtonColors {
  PF_App_ColorType fill, frame, text;
};
constexpr ButtonColors kButtonColors[3] = {
    {PF_App_Color_BUTTON_FILL, PF_App_Color_BUTTON_FRAME, PF_App_Color_BUTTON_TEXT},
    {PF_App_Color_BUTTON_PRESSED_FILL, PF_App_Color_BUTTON_PRESSED_FRAME,
     PF_App_Color_BUTTON_PRESSED_TEXT},
    {PF_App_Color_BUTTON_DISABLED_FILL, PF_App_Color_BUTTON_DISABLED_FRAME,
     PF_App_Color_BUTTON_DISABLED_TEXT},
};

// A DRAWBOT call that failed ends the drawing with the host's error.
void check(SPErr err) {
  if (err != kSPNoError) throw_host_error(err);
}

// One object a supplier made, released through it on every path.
class Owned {
 public:
  Owned(const DRAWBOT_SupplierSuite1* suite, void* ref) : suite_(suite), ref_(ref) {}
  ~Owned() {
    // A release that fails or throws must not stop the other objects from being released.
    try {
      suite_->ReleaseObject(static_cast<DRAWBOT_ObjectRef>(ref_));
    } catch (...) {
    }
  }
  Owned(const Owned&) = delete;
  Owned& operator=(const Owned&) = delete;

 private:
  const DRAWBOT_SupplierSuite1* suite_;
  void* ref_;
};

// Makes an object with `make` (which writes it into `*out`); a failure, or success without an
// object, throws. The object is owned by `holder` from the moment it exists.
template <typename Ref, typename Make>
Ref make_object(const DRAWBOT_SupplierSuite1* suite, Make&& make, std::unique_ptr<Owned>& holder) {
  Ref ref = nullptr;
  const SPErr err = make(&ref);
  if (ref != nullptr) holder.reset(new Owned(suite, ref));
  check(err);
  if (ref == nullptr) throw_host_error(PF_Err_INTERNAL_STRUCT_DAMAGED);
  return ref;
}

// A theme colour as DRAWBOT wants it: 16-bit channels scaled to 0..1, opaque. A colour the host
// cannot give stays black.
DRAWBOT_ColorRGBA theme_color(const PFAppSuite1* app, PF_App_ColorType type) {
  PF_App_Color c{0, 0, 0};
  if (app->PF_AppGetColor(type, &c) != PF_Err_NONE) c = PF_App_Color{0, 0, 0};
  return DRAWBOT_ColorRGBA{c.red / 65535.0f, c.green / 65535.0f, c.blue / 65535.0f, 1.0f};
}

// Text for DRAWBOT: at most `max_chars` bytes, each widened to one UTF-16 unit, NUL-terminated.
struct WideText {
  DRAWBOT_UTF16Char units[kMaxHintChars + 1];
};
WideText widen(const char* text, int max_chars) {
  WideText w{};
  int n = 0;
  if (text != nullptr) {
    for (; n < max_chars && text[n] != '\0'; ++n) {
      w.units[n] = static_cast<DRAWBOT_UTF16Char>(static_cast<unsigned char>(text[n]));
    }
  }
  w.units[n] = 0;
  return w;
}

void draw_text(const DrawbotSuites& suites, DRAWBOT_SupplierRef supplier,
               DRAWBOT_SurfaceRef surface, const DRAWBOT_ColorRGBA& color, float font_size,
               const WideText& text, DRAWBOT_PointF32 origin, DRAWBOT_TextAlignment alignment,
               DRAWBOT_TextTruncation truncation, float truncation_width) {
  const DRAWBOT_SupplierSuite1* sup = suites.supplier;
  std::unique_ptr<Owned> font_owner, brush_owner;
  DRAWBOT_FontRef font = make_object<DRAWBOT_FontRef>(
      sup, [&](DRAWBOT_FontRef* out) { return sup->NewDefaultFont(supplier, font_size, out); },
      font_owner);
  DRAWBOT_BrushRef brush = make_object<DRAWBOT_BrushRef>(
      sup, [&](DRAWBOT_BrushRef* out) { return sup->NewBrush(supplier, &color, out); },
      brush_owner);
  check(suites.surface->DrawString(surface, brush, font, text.units, &origin, alignment, truncation,
                                   truncation_width));
}

// The rounded outline of a button, inset half a pixel so that a one-pixel frame falls on whole
// pixels.
void trace_rounded_rect(const DRAWBOT_PathSuite1* ps, DRAWBOT_PathRef path, const PF_LRect& r) {
  const float x0 = static_cast<float>(r.left) + 0.5f;
  const float x1 = static_cast<float>(r.right) - 0.5f;
  const float y0 = static_cast<float>(r.top) + 0.5f;
  const float y1 = static_cast<float>(r.bottom) - 0.5f;
  const float rad = kCornerRadius;
  const float k = kCornerControl;
  auto curve = [&](DRAWBOT_PointF32 c1, DRAWBOT_PointF32 c2, DRAWBOT_PointF32 end) {
    check(ps->BezierTo(path, &c1, &c2, &end));
  };
  check(ps->MoveTo(path, x0 + rad, y0));
  check(ps->LineTo(path, x1 - rad, y0));
  curve({x1 - k, y0}, {x1, y0 + k}, {x1, y0 + rad});
  check(ps->LineTo(path, x1, y1 - rad));
  curve({x1, y1 - k}, {x1 - k, y1}, {x1 - rad, y1});
  check(ps->LineTo(path, x0 + rad, y1));
  curve({x0 + k, y1}, {x0, y1 - k}, {x0, y1 - rad});
  check(ps->LineTo(path, x0, y0 + rad));
  curve({x0, y0 + k}, {x0 + k, y0}, {x0 + rad, y0});
  check(ps->Close(path));
}

bool alt_held(A_long modifiers) { return (modifiers & PF_Mod_OPT_ALT_KEY) != 0; }

bool same_place(const PF_EventExtra* event) {
  return event->contextH == row_button_state.context &&
         event->effect_win.index == row_button_state.row;
}

void handle_click(PF_InData* in_data, PF_ParamDef* params[], PF_EventExtra* event) {
  const PF_ParamIndex row = event->effect_win.index;
  PF_DoClickEventInfo& click = event->u.do_click;
  const int32_t hit = hit_test_row_buttons(event, click.screen_point);
  // A click anywhere in the row's control is the row's, whether or not it hits a button.
  event->evt_out_flags |= PF_EO_HANDLED_EVENT;
  if (hit == kNoButton || click.num_clicks > 1) return;
  const bool alt = alt_held(click.modifiers);
  if (hit == kCopyButton) {
    copy_group_settings(in_data, params, row);
  } else {
    // Nothing to paste: the disabled button ignores the click and keeps the state it had.
    if (!can_paste_group(row)) return;
    paste_group_settings(in_data, params, row, alt);
  }
  row_button_state = RowButtonState{event->contextH, row, static_cast<uint8_t>(alt ? 1 : 0), hit};
  click.send_drag = 1;
  // A Copy may enable every row's Paste; a Paste changes only this row.
  invalidate_settings_row(in_data, event, hit == kCopyButton);
}

void handle_adjust_cursor(PF_InData* in_data, PF_EventExtra* event) {
  const bool alt_now = alt_held(event->u.adjust_cursor.modifiers);
  const bool moved = !same_place(event);
  if (row_button_state.pressed == kNoButton && alt_now == (row_button_state.alt != 0)) {
    if (!moved) return;
    if (!alt_now) {
      // Nothing on screen depends on where a pointer without Alt rests.
      row_button_state.context = event->contextH;
      row_button_state.row = event->effect_win.index;
      return;
    }
  }
  // The look changes: Alt went down or up over this row, a pressed button comes up, or Alt is held
  // into another row (then the whole UI, so that the row that showed Link goes back to Paste).
  row_button_state = RowButtonState{event->contextH, event->effect_win.index,
                                    static_cast<uint8_t>(alt_now ? 1 : 0), kNoButton};
  invalidate_settings_row(in_data, event, moved);
}

}  // namespace

bool is_settings_row(PF_ParamIndex row) {
  if (row == P_ALL_SETTINGS) return true;
  for (const CopyGroup& group : copy_groups) {
    if (group.row == row) return true;
  }
  return false;
}

int32_t hit_test_row_buttons(const PF_EventExtra* event, PF_Point point) {
  const PF_Rect& frame = event->effect_win.current_frame;
  const int64_t x = point.h;
  const int64_t y = point.v;
  if (y < frame.top + kButtonTop || y >= frame.top + kButtonBottom) return kNoButton;
  for (int32_t b = kCopyButton; b <= kPasteButton; ++b) {
    if (x >= frame.left + kButtonLeft[b] && x < frame.left + kButtonRight[b]) return b;
  }
  return kNoButton;
}

PF_LRect row_button_rect(const PF_Rect& frame, int32_t button) {
  const int32_t b = button == kPasteButton ? 1 : 0;
  return PF_LRect{frame.left + kButtonLeft[b], frame.top + kButtonTop, frame.left + kButtonRight[b],
                  frame.top + kButtonBottom};
}

bool open_row_canvas(SuiteHandler& suites, PF_ContextH context, RowCanvas* canvas) {
  canvas->suites.draw = suites.get<DRAWBOT_DrawbotSuite1>();
  canvas->suites.supplier = suites.get<DRAWBOT_SupplierSuite1>();
  canvas->suites.surface = suites.get<DRAWBOT_SurfaceSuite2>();
  canvas->suites.path = suites.get<DRAWBOT_PathSuite1>();
  canvas->app = suites.get<PFAppSuite1>();
  const PF_EffectCustomUISuite1* custom_ui = suites.get<PF_EffectCustomUISuite1>();

  DRAWBOT_DrawRef reference = nullptr;
  if (custom_ui->PF_GetDrawingReference(context, &reference) != PF_Err_NONE || reference == nullptr) {
    return false;
  }
  canvas->supplier = nullptr;
  canvas->surface = nullptr;
  if (canvas->suites.draw->GetSupplier(reference, &canvas->supplier) != kSPNoError ||
      canvas->supplier == nullptr) {
    return false;
  }
  if (canvas->suites.draw->GetSurface(reference, &canvas->surface) != kSPNoError ||
      canvas->surface == nullptr) {
    return false;
  }
  canvas->font_size = kDefaultFontSize;
  float host_size = 0.0f;
  if (canvas->suites.supplier->GetDefaultFontSize(canvas->supplier, &host_size) == kSPNoError &&
      std::isfinite(host_size) && host_size > 0.0f) {
    canvas->font_size = host_size;
  }
  return true;
}

void draw_row_button(const DrawbotSuites& suites, DRAWBOT_SupplierRef supplier,
                     DRAWBOT_SurfaceRef surface, const PFAppSuite1* app, const PF_LRect& rect,
                     const char* label, int32_t state, float font_size) {
  const ButtonColors& colors = kButtonColors[state >= 0 && state <= 2 ? state : kButtonNormal];
  const DRAWBOT_ColorRGBA fill = theme_color(app, colors.fill);
  const DRAWBOT_ColorRGBA frame = theme_color(app, colors.frame);
  const DRAWBOT_ColorRGBA text = theme_color(app, colors.text);

  const DRAWBOT_SupplierSuite1* sup = suites.supplier;
  {
    std::unique_ptr<Owned> path_owner, brush_owner, pen_owner;
    DRAWBOT_PathRef path = make_object<DRAWBOT_PathRef>(
        sup, [&](DRAWBOT_PathRef* out) { return sup->NewPath(supplier, out); }, path_owner);
    trace_rounded_rect(suites.path, path, rect);
    DRAWBOT_BrushRef brush = make_object<DRAWBOT_BrushRef>(
        sup, [&](DRAWBOT_BrushRef* out) { return sup->NewBrush(supplier, &fill, out); },
        brush_owner);
    check(suites.surface->FillPath(surface, brush, path, kDRAWBOT_FillType_Winding));
    DRAWBOT_PenRef pen = make_object<DRAWBOT_PenRef>(
        sup, [&](DRAWBOT_PenRef* out) { return sup->NewPen(supplier, &frame, 1.0f, out); },
        pen_owner);
    check(suites.surface->StrokePath(surface, pen, path));
  }

  const float left = static_cast<float>(rect.left);
  const float right = static_cast<float>(rect.right);
  const float top = static_cast<float>(rect.top);
  const float bottom = static_cast<float>(rect.bottom);
  const DRAWBOT_PointF32 origin{(left + right) / 2.0f,
                                top + (bottom - top + kAscentFactor * font_size) / 2.0f};
  draw_text(suites, supplier, surface, text, font_size, widen(label, kMaxLabelChars), origin,
            kDRAWBOT_TextAlignment_Center, kDRAWBOT_TextTruncation_None, 0.0f);
}

void draw_row_hint(const DrawbotSuites& suites, DRAWBOT_SupplierRef supplier,
                   DRAWBOT_SurfaceRef surface, const PFAppSuite1* app, const PF_EventExtra* event,
                   const char* text, float font_size) {
  const PF_Rect& frame = event->effect_win.current_frame;
  const float size = font_size - 1.0f;
  const float left = static_cast<float>(frame.left);
  const float top = static_cast<float>(frame.top);
  const DRAWBOT_PointF32 origin{left + 2.0f, top + 24.0f + (kAscentFactor * size + 16.0f) / 2.0f - 2.0f};
  const float width = static_cast<float>(static_cast<int32_t>(frame.right) - frame.left - 2);
  draw_text(suites, supplier, surface, theme_color(app, PF_App_Color_HINT_TEXT), size,
            widen(text, kMaxHintChars), origin, kDRAWBOT_TextAlignment_Left,
            kDRAWBOT_TextTruncation_EndEllipsis, width);
}

void draw_settings_row(const PF_InData* in_data, PF_EventExtra* event, PF_ParamIndex row,
                       const SettingsRowLabels& labels) {
  SuiteHandler suites(in_data->pica_basicP);
  RowCanvas canvas{};
  if (!open_row_canvas(suites, event->contextH, &canvas)) return;

  const bool hovered = same_place(event);
  const int32_t copy_state =
      hovered && row_button_state.pressed == kCopyButton ? kButtonPressed : kButtonNormal;
  // Link only while Alt is still down now: a stored Alt whose key went up since reads Paste.
  const bool link = hovered && row_button_state.alt != 0 && alt_key_down();
  int32_t paste_state = kButtonDisabled;
  if (hovered && row_button_state.pressed == kPasteButton) {
    paste_state = kButtonPressed;
  } else if (can_paste_group(row)) {
    paste_state = kButtonNormal;
  }

  const PF_Rect& frame = event->effect_win.current_frame;
  draw_row_button(canvas.suites, canvas.supplier, canvas.surface, canvas.app,
                  row_button_rect(frame, kCopyButton), labels.copy, copy_state, canvas.font_size);
  draw_row_button(canvas.suites, canvas.supplier, canvas.surface, canvas.app,
                  row_button_rect(frame, kPasteButton), link ? labels.link : labels.paste,
                  paste_state, canvas.font_size);
  draw_row_hint(canvas.suites, canvas.supplier, canvas.surface, canvas.app, event, labels.hint,
                canvas.font_size);
  event->evt_out_flags = PF_EO_HANDLED_EVENT;
}

void invalidate_settings_row(const PF_InData* in_data, PF_EventExtra* event, bool whole_ui) {
  SuiteHandler suites(in_data->pica_basicP);
  const PFAppSuite1* app = suites.get<PFAppSuite1>();
  app->PF_InvalidateRect(event->contextH, whole_ui ? nullptr : &event->effect_win.current_frame);
  event->evt_out_flags |= PF_EO_HANDLED_EVENT | PF_EO_UPDATE_NOW;
}

PF_Err handle_settings_row_event(PF_InData* in_data, PF_OutData* /*out_data*/,
                                 PF_ParamDef* params[], void* event_extra,
                                 const SettingsRowLabels& labels) {
  PF_EventExtra* event = static_cast<PF_EventExtra*>(event_extra);
  if (event == nullptr) return PF_Err_NONE;
  try {
    if (event->e_type == PF_Event_DRAG) {
      // Drags come to whatever control the click started in, so they are taken before the row
      // test. Only the last one (the mouse went up) changes anything.
      if (!event->u.do_click.last_time || row_button_state.pressed == kNoButton) {
        event->evt_out_flags |= PF_EO_HANDLED_EVENT;
        return PF_Err_NONE;
      }
      row_button_state.pressed = kNoButton;
      invalidate_settings_row(in_data, event, true);
      return PF_Err_NONE;
    }
    if (event->effect_win.area != PF_EA_CONTROL || !is_settings_row(event->effect_win.index)) {
      return PF_Err_NONE;
    }
    switch (event->e_type) {
      case PF_Event_DO_CLICK:
        handle_click(in_data, params, event);
        break;
      case PF_Event_DRAW:
        draw_settings_row(in_data, event, event->effect_win.index, labels);
        break;
      case PF_Event_ADJUST_CURSOR:
        handle_adjust_cursor(in_data, event);
        break;
      default:
        break;
    }
  } catch (...) {
    // Nothing reaches the host from here: the event stays as far as it got.
  }
  return PF_Err_NONE;
}
