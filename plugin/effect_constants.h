// What the two effects tell the host about themselves: names, registration data, version words and
// flag words. Global set-up, registration and the PiPL generator all read them from here, so the
// PiPL can never disagree with what global set-up declares.
#ifndef NIMBRELLE_PLUGIN_EFFECT_CONSTANTS_H
#define NIMBRELLE_PLUGIN_EFFECT_CONSTANTS_H

#include "host/pf_effect.h"

// The product's version as shown in the About texts.
constexpr int kProductMajor = 1;
constexpr int kProductMinor = 0;
constexpr int kProductBugFix = 1;

constexpr const char* kVendorCategory = "Vantorell";
constexpr const char* kSupportUrl = "";
// Registration's reserved info word.
constexpr A_long kRegistrationReservedInfo = 8;

// The main effect.
constexpr const char* kMainEffectName = "Nimbrelle";
constexpr const char* kMainEffectMatchName = "VantorellNimbrelleH";
constexpr const char* kMainEffectEntryPoint = "EffectMain";
constexpr A_u_long kMainEffectVersion = PF_VERSION(1, 0, 1, PF_Stage_RELEASE, 43);  // 0x00080E2B
constexpr PF_OutFlags kMainEffectOutFlags = PF_OutFlag_NON_PARAM_VARY | PF_OutFlag_CUSTOM_UI |
                                            PF_OutFlag_DEEP_COLOR_AWARE |
                                            PF_OutFlag_SEND_UPDATE_PARAMS_UI;
constexpr PF_OutFlags2 kMainEffectOutFlags2 =
    PF_OutFlag2_I_USE_3D_CAMERA | PF_OutFlag2_PARAM_GROUP_START_COLLAPSED_FLAG |
    PF_OutFlag2_SUPPORTS_SMART_RENDER | PF_OutFlag2_FLOAT_COLOR_AWARE |
    PF_OutFlag2_I_MIX_GUID_DEPENDENCIES | PF_OutFlag2_SUPPORTS_GPU_RENDER_F32 |
    PF_OutFlag2_SUPPORTS_THREADED_RENDERING;

// Sky Match. Its PiPL carries an older version word (third number 0) than its global set-up
// declares; hosts have always seen both, so both stay.
constexpr const char* kSkyMatchName = "Nimbrelle Sky Match";
constexpr const char* kSkyMatchMatchName = "VantorellNimbrelleSkyMatch";
constexpr const char* kSkyMatchEntryPoint = "SkyMatchMain";
constexpr A_u_long kSkyMatchVersion = PF_VERSION(1, 0, 1, PF_Stage_RELEASE, 4);      // 0x00080E04
constexpr A_u_long kSkyMatchPiplVersion = PF_VERSION(1, 0, 0, PF_Stage_RELEASE, 4);  // 0x00080604
constexpr PF_OutFlags kSkyMatchOutFlags = PF_OutFlag_CUSTOM_UI | PF_OutFlag_DEEP_COLOR_AWARE;
constexpr PF_OutFlags2 kSkyMatchOutFlags2 = PF_OutFlag2_SUPPORTS_SMART_RENDER |
                                            PF_OutFlag2_FLOAT_COLOR_AWARE |
                                            PF_OutFlag2_SUPPORTS_THREADED_RENDERING;

static_assert(kMainEffectVersion == 0x00080E2B, "main effect version word");
static_assert(kMainEffectOutFlags == 0x06008004, "main effect out_flags");
static_assert(kMainEffectOutFlags2 == 0x0A20140A, "main effect out_flags2");
static_assert(kSkyMatchVersion == 0x00080E04, "Sky Match version word");
static_assert(kSkyMatchPiplVersion == 0x00080604, "Sky Match PiPL version word");
static_assert(kSkyMatchOutFlags == 0x02008000, "Sky Match out_flags");
static_assert(kSkyMatchOutFlags2 == 0x08001400, "Sky Match out_flags2");

#endif  // NIMBRELLE_PLUGIN_EFFECT_CONSTANTS_H
