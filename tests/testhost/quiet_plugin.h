// A plug-in of one effect ("Quiet", match name "TestQuiet") that answers every command with
// success and does nothing else, linked into a test: an effect instance to put on a layer when a
// test is about the host's suites rather than about an effect.
#ifndef NIMBRELLE_TESTS_TESTHOST_QUIET_PLUGIN_H
#define NIMBRELLE_TESTS_TESTHOST_QUIET_PLUGIN_H

#include <memory>

#include "testhost/plugin.h"

namespace quiet_plugin {

inline PF_Err entry(PF_Cmd, PF_InData*, PF_OutData*, PF_ParamDef*[], PF_LayerDef*, void*) { return 0; }

inline PF_Err register_effects(PF_PluginDataPtr inPtr, PF_PluginDataCB2 cb, SPBasicSuite*, const A_char*,
                               const A_char*) {
  const auto u = [](const char* s) { return reinterpret_cast<const A_u_char*>(s); };
  return cb(inPtr, u("Quiet"), u("TestQuiet"), u("Test"), u("QuietMain"), PF_FourCC('e', 'F', 'K', 'T'), 13,
            29, 0, u(""));
}

inline std::unique_ptr<nbth::Plugin> make() {
  return nbth::Plugin::linked({
      {"PluginDataEntryFunction2", reinterpret_cast<void*>(&register_effects)},
      {"QuietMain", reinterpret_cast<void*>(&entry)},
  });
}

}  // namespace quiet_plugin

#endif  // NIMBRELLE_TESTS_TESTHOST_QUIET_PLUGIN_H
