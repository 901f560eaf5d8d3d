// The PiPL resources of the Windows build: one per effect, repeating the registration data and the
// flag words. There is no resource compiler here, so the bytes are produced at build time by
// pipl_gen from the same constants that global set-up declares.
//
// Layout (little-endian): int16 1, int32 0, int32 property count, then per property the vendor
// code '8BIM', the key, int32 0, int32 data length and the data. Four-character codes are stored as
// 32-bit words, so their bytes read backwards. Data is padded with zero bytes to a multiple of 4;
// for strings the length counts the padding.
#ifndef NIMBRELLE_PLUGIN_PIPL_H
#define NIMBRELLE_PLUGIN_PIPL_H

#include <cstdint>
#include <string>
#include <vector>

#include "host/pf_effect.h"

constexpr int kMainEffectPiplId = 16000;
constexpr int kSkyMatchPiplId = 16001;
constexpr int kPiplLanguage = 1033;

struct PiplEffect {
  int resource_id;
  const char* name;
  const char* category;
  const char* entry_point;
  const char* match_name;
  A_u_long version;
  PF_OutFlags out_flags;
  PF_OutFlags2 out_flags2;
};

PiplEffect main_effect_pipl();
PiplEffect sky_match_pipl();

// The resource bytes of one effect.
std::vector<uint8_t> build_pipl(const PiplEffect& effect);

// The file name under which pipl_gen writes a resource beside the deliverable `stem`.
std::string pipl_file_name(const std::string& stem, int resource_id);

#endif  // NIMBRELLE_PLUGIN_PIPL_H
