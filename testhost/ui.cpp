// The user at the effect panel: an edit of one parameter, and the commands the host sends for it.
#include <stdexcept>
#include <string>

#include "testhost/host.h"

namespace nbth {

CommandResult Host::user_edit(EffectInstance& instance, int index, const Value& v,
                              std::vector<int>* changed) {
  if (changed != nullptr) changed->clear();
  bool supervised = false;
  {
    std::lock_guard<std::recursive_mutex> lock(mu_);
    if (index < 1 || static_cast<size_t>(index) >= instance.params.size()) {
      throw std::out_of_range("user_edit: the instance has no parameter " + std::to_string(index));
    }
    ParamSlot& slot = instance.params[static_cast<size_t>(index)];
    supervised = (slot.def.flags & PF_ParamFlag_SUPERVISE) != 0;
    // A button holds no value: pressing it only tells the effect.
    if (slot.kind != ValueKind::None) {
      const double layer_seconds =
          instance.time_scale != 0
              ? static_cast<double>(instance.current_time) / static_cast<double>(instance.time_scale)
              : 0.0;
      write_param_value(project_, instance, index, layer_seconds, v, "user");
    }
  }

  CommandResult result;
  bool sent_changed_param = false;
  if (supervised) {
    // What the effect marks changed is written back by command(); the host does not tell the
    // effect about its own changes.
    PF_UserChangedParamExtra extra{index};
    result = command(instance, PF_Cmd_USER_CHANGED_PARAM, &extra);
    sent_changed_param = true;
    std::lock_guard<std::recursive_mutex> lock(mu_);
    if (result.out.out_flags & PF_OutFlag_REFRESH_UI) ++project_.ui_refresh_requests;
    if (changed != nullptr) {
      for (size_t i = 1; i < instance.params.size(); ++i) {
        if (instance.params[i].def.uu.change_flags & PF_ChangeFlag_CHANGED_VALUE) {
          changed->push_back(static_cast<int>(i));
        }
      }
    }
  }

  // The host redraws the panel after every edit, whatever the effect answered.
  const CommandResult ui = command(instance, PF_Cmd_UPDATE_PARAMS_UI);
  {
    std::lock_guard<std::recursive_mutex> lock(mu_);
    if (ui.out.out_flags & PF_OutFlag_REFRESH_UI) ++project_.ui_refresh_requests;
  }
  if (!sent_changed_param) return ui;
  if (result.err == PF_Err_NONE) result.err = ui.err;
  return result;
}

}  // namespace nbth
