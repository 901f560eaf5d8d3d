// Reading the PiPL resources of the Windows deliverable, as the host learns effects from them:
// the resource files written beside the plug-in, and a strict parser of their bytes.
#ifndef NIMBRELLE_TESTHOST_PIPL_READER_H
#define NIMBRELLE_TESTHOST_PIPL_READER_H

#include <cstdint>
#include <string>
#include <vector>

namespace nbth {

struct PiplProperty {
  uint32_t vendor = 0;
  uint32_t key = 0;
  int32_t id = 0;
  uint32_t length = 0;            // as the property says
  std::vector<uint8_t> data;      // `length` bytes
  std::vector<uint8_t> padding;   // what follows up to the next multiple of 4
};

struct Pipl {
  int16_t reserved = 0;
  int32_t version = 0;
  std::vector<PiplProperty> properties;

  const PiplProperty* find(uint32_t key) const;
};

// Parses a resource. False, with the reason, when the bytes are truncated, a vendor code is not
// '8BIM', padding is not zero, or bytes are left over after the counted properties.
bool parse_pipl(const std::vector<uint8_t>& bytes, Pipl* out, std::string* error);

// A four-character code as text ('kind').
std::string fourcc_text(uint32_t code);
// Readers of property data.
uint32_t pipl_u32(const std::vector<uint8_t>& data, size_t at);
int16_t pipl_i16(const std::vector<uint8_t>& data, size_t at);
// A length byte followed by the characters.
std::string pipl_pascal_string(const std::vector<uint8_t>& data);
// Characters up to the first NUL.
std::string pipl_c_string(const std::vector<uint8_t>& data);

struct PiplResourceFile {
  int id = 0;
  int language = 0;
  std::vector<uint8_t> bytes;
};
// The PiPL resources that ship beside a plug-in file, in resource ID order (none for a build
// without them).
std::vector<PiplResourceFile> read_pipl_resources(const std::string& plugin_path);

}  // namespace nbth

#endif  // NIMBRELLE_TESTHOST_PIPL_READER_H
