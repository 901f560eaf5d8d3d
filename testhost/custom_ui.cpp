/*
 * Stands in for the host's effect panel: it works out where each control sits, fills an event
 * record for it and sends that record to the effect as PF_Cmd_EVENT. The click, drag, draw and
 * cursor calls all build their record with make_event(), add the fields their event type needs and
 * pass it to send(). A frame set with set_frame() therefore affects the later records for that
 * index and the points click_button() computes.
 */
#include "testhost/custom_ui.h"

#include "testhost/drawbot.h"

namespace nbth {

namespace {

constexpr A_short kControlLeft = 16;
constexpr A_short kControlWidth = 166;
constexpr A_short kControlHeight = 40;
// One slot per parameter index, a little taller than a control, so that no two frames overlap.
constexpr A_short kRowPitch = 44;

}  // namespace

EffectPanel::EffectPanel(Host& host, EffectInstance& instance, const std::string& name)
    : host_(host), instance_(instance), context_(host.drawbot().new_context(name)) {}

PF_Rect EffectPanel::frame(int index) const {
  auto it = frames_.find(index);
  if (it != frames_.end()) return it->second;
  // Without an override the place follows from the index alone: index 1 gives top 48, bottom 88,
  // left 16 and right 182.
  const A_short top = static_cast<A_short>(4 + kRowPitch * index);
  return PF_Rect{kControlLeft, top, static_cast<A_short>(kControlLeft + kControlWidth),
                 static_cast<A_short>(top + kControlHeight)};
}

void EffectPanel::set_frame(int index, const PF_Rect& frame) { frames_[index] = frame; }

PF_EventExtra EffectPanel::make_event(int index, A_long type) const {
  PF_EventExtra e{};
  e.contextH = context_;
  e.e_type = type;
  e.effect_win.area = PF_EA_CONTROL;
  e.effect_win.index = index;
  e.effect_win.current_frame = frame(index);
  e.effect_win.param_title_frame = PF_Rect{0, e.effect_win.current_frame.top, kControlLeft,
                                           e.effect_win.current_frame.bottom};
  return e;
}

EventResult EffectPanel::send(const PF_EventExtra& event) {
  EventResult r;
  r.event = event;
  // The effect works on the copy inside the result, so its out-flags come back there and the
  // caller's record stays unchanged.
  r.command = host_.command(instance_, PF_Cmd_EVENT, &r.event);
  return r;
}

EventResult EffectPanel::click(int index, PF_Point at, A_long modifiers, A_long clicks) {
  PF_EventExtra e = make_event(index, PF_Event_DO_CLICK);
  e.u.do_click.screen_point = at;
  e.u.do_click.modifiers = modifiers;
  e.u.do_click.num_clicks = clicks;
  return send(e);
}

EventResult EffectPanel::click_button(int index, int button, A_long modifiers, A_long clicks) {
  const PF_Rect f = frame(index);
  // Any button other than 0 counts as the second. For a frame at left 16, button 1 starts at 103
  // and is clicked at x 142.
  const A_long left = f.left + (button == 0 ? 1 : 87);
  return click(index, PF_Point{left + 39, f.top + 12}, modifiers, clicks);
}

EventResult EffectPanel::drag(int index, PF_Point at, bool last) {
  PF_EventExtra e = make_event(index, PF_Event_DRAG);
  // A drag carries its data in the do_click member of the union, as a click does.
  e.u.do_click.screen_point = at;
  e.u.do_click.num_clicks = 1;
  e.u.do_click.last_time = last ? 1 : 0;
  return send(e);
}

EventResult EffectPanel::draw(int index) {
  PF_EventExtra e = make_event(index, PF_Event_DRAW);
  e.u.draw.update_rect = e.effect_win.current_frame;
  return send(e);
}

EventResult EffectPanel::adjust_cursor(int index, PF_Point at, A_long modifiers) {
  PF_EventExtra e = make_event(index, PF_Event_ADJUST_CURSOR);
  e.u.adjust_cursor.screen_point = at;
  e.u.adjust_cursor.modifiers = modifiers;
  return send(e);
}

std::vector<int> EffectPanel::controls() const {
  std::vector<int> out;
  std::lock_guard<std::recursive_mutex> lock(host_.mutex());
  // Parameter 0 is the effect's input layer, so the search starts at 1.
  for (size_t i = 1; i < instance_.params.size(); ++i) {
    if (instance_.params[i].def.ui_flags & PF_PUI_CONTROL) out.push_back(static_cast<int>(i));
  }
  return out;
}

}  // namespace nbth
