// A plug-in as the simulated host sees it: a loaded shared library (or, for in-process unit tests,
// functions linked into the test), the effects it registered through PluginDataEntryFunction2 and
// the entry point of each, looked up by the name it registered.
#ifndef NIMBRELLE_TESTHOST_PLUGIN_H
#define NIMBRELLE_TESTHOST_PLUGIN_H

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "host/pf_effect.h"

namespace nbth {

struct EffectRegistration {
  std::string name;
  std::string match_name;
  std::string category;
  std::string entry_point_name;
  std::string support_url;
  A_long kind = 0;
  A_long api_version_major = 0;
  A_long api_version_minor = 0;
  A_long reserved_info = 0;
  PF_EffectEntryFunc entry = nullptr;  // resolved from entry_point_name
};

class Plugin {
 public:
  // Loads a built plug-in with dlopen. With `fresh`, a private copy of the file is loaded, so its
  // process-wide state starts anew even when this process already loaded the same file.
  // Throws std::runtime_error when it cannot be loaded.
  static std::unique_ptr<Plugin> load(const std::string& path, bool fresh = true);
  // A plug-in whose functions are linked into the test itself, by symbol name.
  static std::unique_ptr<Plugin> linked(std::map<std::string, void*> symbols);
  ~Plugin();
  Plugin(const Plugin&) = delete;
  Plugin& operator=(const Plugin&) = delete;

  // An exported symbol, or null.
  void* symbol(const std::string& name) const;
  const std::string& path() const { return path_; }

  // Calls PluginDataEntryFunction2 as the host does at start-up and records each effect it
  // registers (the callback fails when the fault "PF_PluginDataCB2" is injected). Returns the
  // entry function's result.
  PF_Err register_effects(SPBasicSuite* basic);
  const std::vector<EffectRegistration>& effects() const { return effects_; }
  const EffectRegistration* effect(const std::string& match_name) const;

 private:
  Plugin() = default;
  static PF_Err registration_callback(PF_PluginDataPtr inPtr, const A_u_char* name,
                                      const A_u_char* match_name, const A_u_char* category,
                                      const A_u_char* entry_point_name, A_long kind,
                                      A_long api_version_major, A_long api_version_minor,
                                      A_long reserved_info, const A_u_char* support_url);

  std::string path_;
  void* dl_ = nullptr;
  std::map<std::string, void*> linked_;
  std::vector<EffectRegistration> effects_;
};

}  // namespace nbth

#endif  // NIMBRELLE_TESTHOST_PLUGIN_H
