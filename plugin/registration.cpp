// Registration of both effects with the host.
#include "host/pf_effect.h"
#include "host/suite_handler.h"
#include "plugin/effect_constants.h"
#include "plugin/entry_points.h"

namespace {

// Changes only the pointer type, to the unsigned characters the callback takes; the text is not
// copied.
const A_u_char* u(const char* s) { return reinterpret_cast<const A_u_char*>(s); }

}  // namespace

// Describes the two effects to the host through its callback, one call each, main effect first.
// The first error is returned at once, so when Sky Match fails the main effect's call has already
// been made.
NB_EXPORT PF_Err PluginDataEntryFunction2(PF_PluginDataPtr inPtr, PF_PluginDataCB2 cb,
                                          SPBasicSuite* /*pica_basicP*/, const A_char* /*host_name*/,
                                          const A_char* /*host_version*/) {
  // Both registrations go through this pointer, so null is refused before either is tried.
  if (cb == nullptr) return PF_Err_BAD_CALLBACK_PARAM;
  return guard_entry_point([&]() -> PF_Err {
    // Sky Match is registered only when the main effect was.
    const PF_Err err = cb(inPtr, u(kMainEffectName), u(kMainEffectMatchName), u(kVendorCategory),
                          u(kMainEffectEntryPoint), PF_Kind_EFFECT, PF_PLUG_IN_VERSION,
                          PF_PLUG_IN_SUBVERS, kRegistrationReservedInfo, u(kSupportUrl));
    if (err != PF_Err_NONE) return err;
    return cb(inPtr, u(kSkyMatchName), u(kSkyMatchMatchName), u(kVendorCategory),
              u(kSkyMatchEntryPoint), PF_Kind_EFFECT, PF_PLUG_IN_VERSION, PF_PLUG_IN_SUBVERS,
              kRegistrationReservedInfo, u(kSupportUrl));
  });
}
