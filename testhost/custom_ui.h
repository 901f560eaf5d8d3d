// An effect's custom-UI controls as the host's effect panel shows them: one custom-UI context per
// panel (its drawing reference is the DRAWBOT recorder's), a frame for each control, and the
// PF_Cmd_EVENT commands the host sends for clicks, drags, draws and cursor moves, with the event
// record as the effect left it.
#ifndef NIMBRELLE_TESTHOST_CUSTOM_UI_H
#define NIMBRELLE_TESTHOST_CUSTOM_UI_H

#include <map>
#include <string>
#include <vector>

#include "host/pf_effect.h"
#include "testhost/host.h"

namespace nbth {

struct EventResult {
  CommandResult command;
  PF_EventExtra event{};  // as the effect left it (out-flags, send_drag)
};

class EffectPanel {
 public:
  // The panel of one instance, with a new context of its own.
  EffectPanel(Host& host, EffectInstance& instance, const std::string& name = "Effect Controls");

  PF_ContextH context() const { return context_; }
  EffectInstance& instance() { return instance_; }

  // Where the control of parameter `index` sits: 166 x 40 at the left of the panel, rows laid out
  // 44 pixels apart per parameter index, unless set_frame() moved it.
  PF_Rect frame(int index) const;
  void set_frame(int index, const PF_Rect& frame);

  // An event record for the control of `index` in the control area, as the host fills one.
  PF_EventExtra make_event(int index, A_long type) const;
  // Sends any event record.
  EventResult send(const PF_EventExtra& event);

  // A click at a point of the panel, and a click at the centre of button 0 or 1 of a settings-style
  // row (78 x 20 at left+1 and left+87, top+2).
  EventResult click(int index, PF_Point at, A_long modifiers = PF_Mod_NONE, A_long clicks = 1);
  EventResult click_button(int index, int button, A_long modifiers = PF_Mod_NONE, A_long clicks = 1);
  // A drag of the click that started in the control of `index`; `last` when the mouse went up.
  EventResult drag(int index, PF_Point at, bool last);
  EventResult draw(int index);
  EventResult adjust_cursor(int index, PF_Point at, A_long modifiers = PF_Mod_NONE);

  // The parameters that have a custom-UI control in the panel (PF_PUI_CONTROL), in order.
  std::vector<int> controls() const;

 private:
  Host& host_;
  EffectInstance& instance_;
  PF_ContextH context_;
  std::map<int, PF_Rect> frames_;
};

}  // namespace nbth

#endif  // NIMBRELLE_TESTHOST_CUSTOM_UI_H
