// Effect instances in the simulated project: their parameter streams, a new instance's defaults, and
// the values of an instance saved in a project, older versions' projects included.
#include <cstdio>
#include <cstring>

#include "testhost/host.h"

namespace nbth {

std::string stream_match_name(const std::string& effect_match_name, A_long disk_id) {
  char id[16];
  std::snprintf(id, sizeof id, "-%04d", static_cast<int>(disk_id));
  return effect_match_name + id;
}

int EffectInstance::param_index(const std::string& match_name) const {
  for (size_t i = 1; i < params.size(); ++i) {
    if (params[i].match_name == match_name) return static_cast<int>(i);
  }
  return -1;
}

namespace {

// A point's default is in percent of the layer; its value is in layer pixels (16.16).
PF_Fixed percent_of(PF_Fixed percent, A_long size) {
  return static_cast<PF_Fixed>(static_cast<int64_t>(percent) * size / 100);
}

void take_default(PF_ParamDef& d, A_long width, A_long height) {
  PF_ParamDefUnion& u = d.u;
  switch (d.param_type) {
    case PF_Param_SLIDER:
      u.sd.value = u.sd.dephault;
      break;
    case PF_Param_FIX_SLIDER:
      u.fd.value = u.fd.dephault;
      break;
    case PF_Param_FLOAT_SLIDER:
      u.fs_d.value = u.fs_d.dephault;
      break;
    case PF_Param_ANGLE:
      u.ad.value = u.ad.dephault;
      break;
    case PF_Param_CHECKBOX:
      u.bd.value = u.bd.dephault;
      break;
    case PF_Param_COLOR:
      u.cd.value = u.cd.dephault;
      break;
    case PF_Param_POPUP:
      u.pd.value = u.pd.dephault;
      break;
    case PF_Param_POINT:
      u.td.x_value = percent_of(u.td.x_dephault, width);
      u.td.y_value = percent_of(u.td.y_dephault, height);
      break;
    default:
      break;
  }
}

// Copies the value (not the definition) of a saved parameter of the same type; false when the
// types differ and nothing was taken.
bool take_saved(PF_ParamDef& d, const PF_ParamDef& saved) {
  if (saved.param_type != d.param_type) return false;
  PF_ParamDefUnion& u = d.u;
  const PF_ParamDefUnion& s = saved.u;
  switch (d.param_type) {
    case PF_Param_SLIDER:
      u.sd.value = s.sd.value;
      break;
    case PF_Param_FIX_SLIDER:
      u.fd.value = s.fd.value;
      break;
    case PF_Param_FLOAT_SLIDER:
      u.fs_d.value = s.fs_d.value;
      break;
    case PF_Param_ANGLE:
      u.ad.value = s.ad.value;
      break;
    case PF_Param_CHECKBOX:
      u.bd.value = s.bd.value;
      break;
    case PF_Param_COLOR:
      u.cd.value = s.cd.value;
      break;
    case PF_Param_POPUP:
      u.pd.value = s.pd.value;
      break;
    case PF_Param_POINT:
      u.td.x_value = s.td.x_value;
      u.td.y_value = s.td.y_value;
      break;
    default:
      break;
  }
  return true;
}

}  // namespace

CommandResult Host::create_instance(EffectInstance& instance) {
  CommandResult r = params_setup(instance);
  std::lock_guard<std::recursive_mutex> lock(mu_);
  for (size_t i = 1; i < instance.params.size(); ++i) {
    take_default(instance.params[i].def, instance.width, instance.height);
    instance.params[i].take_from_def();
  }
  return r;
}

CommandResult Host::open_instance(EffectInstance& instance, const SavedParams& saved) {
  CommandResult r = params_setup(instance);
  std::lock_guard<std::recursive_mutex> lock(mu_);
  for (size_t i = 1; i < instance.params.size(); ++i) {
    PF_ParamDef& d = instance.params[i].def;
    auto it = saved.find(instance.params[i].disk_id);
    if (it != saved.end() && take_saved(d, it->second)) {
      instance.params[i].take_from_def();
      continue;
    }
    if (!(d.flags & PF_ParamFlag_USE_VALUE_FOR_OLD_PROJECTS)) {
      take_default(d, instance.width, instance.height);
    }
    instance.params[i].take_from_def();
    // Else the definition's own value stands: it is what the effect gives old projects. A saved
    // value of another type counts as not saved.
  }
  return r;
}

SavedParams Host::save_instance(const EffectInstance& instance) const {
  std::lock_guard<std::recursive_mutex> lock(mu_);
  SavedParams saved;
  for (size_t i = 1; i < instance.params.size(); ++i) {
    saved[instance.params[i].disk_id] = instance.params[i].def;
  }
  return saved;
}

}  // namespace nbth
