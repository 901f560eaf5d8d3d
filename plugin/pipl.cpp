/*
 * Turns an effect's names, version and flag words into the bytes of its PiPL resource.
 * main_effect_pipl and sky_match_pipl gather the constants, and build_pipl writes a 10-byte header
 * and then the properties in a fixed order through PiplWriter. Numbers are split into bytes by
 * shifting, low byte first, so the result does not depend on the byte order of the machine that
 * builds it.
 */
#include "plugin/pipl.h"

#include <cstring>
#include <stdexcept>

#include "plugin/effect_constants.h"

namespace {

class PiplWriter {
 public:
  // Keeps the low 16 bits only; going through unsigned makes the shift well defined for negative
  // values too.
  void int16(int32_t v) {
    const uint32_t u = static_cast<uint32_t>(v);
    bytes_.push_back(static_cast<uint8_t>(u & 0xFF));
    bytes_.push_back(static_cast<uint8_t>((u >> 8) & 0xFF));
  }
  void int32(uint32_t v) {
    for (int shift = 0; shift < 32; shift += 8) bytes_.push_back(static_cast<uint8_t>((v >> shift) & 0xFF));
  }
  // One property: header, then the data padded with zeros to a multiple of 4. `length` is what the
  // length field says (the padded size for strings; 2 for a lone 16-bit value).
  void property(A_long key, const std::vector<uint8_t>& data, uint32_t length) {
    int32(static_cast<uint32_t>(PF_FourCC('8', 'B', 'I', 'M')));
    int32(static_cast<uint32_t>(key));
    int32(0);
    int32(length);
    bytes_.insert(bytes_.end(), data.begin(), data.end());
    // Padding is counted from the data's own size, not from the buffer's position, which the
    // 2-byte first word sets off by two. Ten bytes of data get two zeros.
    for (size_t n = data.size(); n % 4 != 0; ++n) bytes_.push_back(0);
  }
  // Moves the buffer out, so this is the writer's last call.
  std::vector<uint8_t> take() { return std::move(bytes_); }

 private:
  std::vector<uint8_t> bytes_;
};

// For example 0x00080E2B becomes 2B 0E 08 00.
std::vector<uint8_t> le32(uint32_t v) {
  return {static_cast<uint8_t>(v & 0xFF), static_cast<uint8_t>((v >> 8) & 0xFF),
          static_cast<uint8_t>((v >> 16) & 0xFF), static_cast<uint8_t>((v >> 24) & 0xFF)};
}

// The first value comes first in the output: (2, 0) gives 02 00 00 00.
std::vector<uint8_t> le16_pair(int32_t a, int32_t b) {
  const uint32_t ua = static_cast<uint32_t>(a), ub = static_cast<uint32_t>(b);
  return {static_cast<uint8_t>(ua & 0xFF), static_cast<uint8_t>((ua >> 8) & 0xFF),
          static_cast<uint8_t>(ub & 0xFF), static_cast<uint8_t>((ub >> 8) & 0xFF)};
}

// Rounds up to a multiple of 4: 10 gives 13 / 4 * 4 = 12, and 12 stays 12. It must agree with the
// zeros that property() appends, or the length field would not match the data.
uint32_t padded(size_t n) { return static_cast<uint32_t>((n + 3) / 4 * 4); }

// A length byte followed by the characters.
std::vector<uint8_t> pascal_string(const char* s) {
  const size_t n = std::strlen(s);
  // The length has a single byte; without this check 256 would be stored as 0.
  if (n > 255) throw std::length_error("PiPL string longer than 255 characters");
  std::vector<uint8_t> out;
  out.push_back(static_cast<uint8_t>(n));
  out.insert(out.end(), s, s + n);
  return out;
}

// The closing zero counts towards the size: "EffectMain" makes 11 bytes, padded to 12.
std::vector<uint8_t> c_string(const char* s) {
  std::vector<uint8_t> out(s, s + std::strlen(s));
  out.push_back(0);
  return out;
}

}  // namespace

PiplEffect main_effect_pipl() {
  return PiplEffect{kMainEffectPiplId,   kMainEffectName,    kVendorCategory,
                    kMainEffectEntryPoint, kMainEffectMatchName, kMainEffectVersion,
                    kMainEffectOutFlags, kMainEffectOutFlags2};
}

// Takes kSkyMatchPiplVersion, not the kSkyMatchVersion of global set-up; the two differ on
// purpose.
PiplEffect sky_match_pipl() {
  return PiplEffect{kSkyMatchPiplId,   kSkyMatchName,      kVendorCategory,
                    kSkyMatchEntryPoint, kSkyMatchMatchName, kSkyMatchPiplVersion,
                    kSkyMatchOutFlags, kSkyMatchOutFlags2};
}

std::vector<uint8_t> build_pipl(const PiplEffect& e) {
  PiplWriter w;
  w.int16(1);   // reserved
  w.int32(0);   // version
  // Must equal the number of properties written below; adding or dropping one means changing it
  // too.
  w.int32(13);  // property count

  // Strings declare their padded size: "Nimbrelle" is 1 + 9 = 10 bytes and declares 12.
  const auto str = [&](A_long key, const std::vector<uint8_t>& s) { w.property(key, s, padded(s.size())); };
  const auto word = [&](A_long key, uint32_t v) { w.property(key, le32(v), 4); };

  word(PF_FourCC('k', 'i', 'n', 'd'), static_cast<uint32_t>(PF_Kind_EFFECT));
  str(PF_FourCC('n', 'a', 'm', 'e'), pascal_string(e.name));
  str(PF_FourCC('c', 'a', 't', 'g'), pascal_string(e.category));
  str(PF_FourCC('8', '6', '6', '4'), c_string(e.entry_point));
  w.property(PF_FourCC('e', 'P', 'V', 'R'), le16_pair(2, 0), 4);
  w.property(PF_FourCC('e', 'S', 'V', 'R'), le16_pair(PF_PLUG_IN_VERSION, PF_PLUG_IN_SUBVERS), 4);
  word(PF_FourCC('e', 'V', 'E', 'R'), e.version);
  // A lone 16-bit value: its length says 2, the data is padded to 4 so the next property stays
  // aligned.
  w.property(PF_FourCC('e', 'I', 'N', 'F'), {0, 0}, 2);
  word(PF_FourCC('e', 'G', 'L', 'O'), static_cast<uint32_t>(e.out_flags));
  word(PF_FourCC('e', 'G', 'L', '2'), static_cast<uint32_t>(e.out_flags2));
  str(PF_FourCC('e', 'M', 'N', 'A'), pascal_string(e.match_name));
  word(PF_FourCC('a', 'e', 'F', 'L'), 0);
  w.property(PF_FourCC('e', 'U', 'R', 'L'), {0, 0, 0, 0}, 4);  // the empty string, four zero bytes
  return w.take();
}

std::string pipl_file_name(const std::string& stem, int resource_id) {
  return stem + ".PiPL." + std::to_string(resource_id) + "." + std::to_string(kPiplLanguage);
}
