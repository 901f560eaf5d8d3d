/*
 * Finds the resource files named after a plug-in in its folder, loads their raw bytes, and
 * separately turns such bytes into a list of properties. The parser walks the buffer once with a
 * running offset, using the little-endian readers for every number. Those readers and the string
 * readers also serve callers that interpret a property's data afterwards, so they tolerate short
 * input by themselves.
 */
#include "testhost/pipl_reader.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>

namespace nbth {

// The first match wins when a key occurs twice. The pointer goes into `properties`, so changing
// that vector can invalidate it.
const PiplProperty* Pipl::find(uint32_t key) const {
  for (const PiplProperty& p : properties) {
    if (p.key == key) return &p;
  }
  return nullptr;
}

uint32_t pipl_u32(const std::vector<uint8_t>& d, size_t at) {
  // Too few bytes read as 0, which a caller cannot tell from a stored 0; parse_pipl therefore
  // checks sizes before reading.
  if (at + 4 > d.size()) return 0;
  return static_cast<uint32_t>(d[at]) | (static_cast<uint32_t>(d[at + 1]) << 8) |
         (static_cast<uint32_t>(d[at + 2]) << 16) | (static_cast<uint32_t>(d[at + 3]) << 24);
}

int16_t pipl_i16(const std::vector<uint8_t>& d, size_t at) {
  if (at + 2 > d.size()) return 0;
  return static_cast<int16_t>(static_cast<uint16_t>(d[at] | (d[at + 1] << 8)));
}

std::string pipl_pascal_string(const std::vector<uint8_t>& d) {
  if (d.empty()) return std::string();
  // A length byte larger than the data is cut to what is there: 5 followed by two characters gives
  // those two.
  const size_t n = std::min<size_t>(d[0], d.size() - 1);
  return std::string(d.begin() + 1, d.begin() + 1 + static_cast<std::ptrdiff_t>(n));
}

std::string pipl_c_string(const std::vector<uint8_t>& d) {
  auto end = std::find(d.begin(), d.end(), uint8_t{0});
  return std::string(d.begin(), end);
}

std::string fourcc_text(uint32_t code) {
  // The high byte comes first, so 0x3842494D gives "8BIM", although the file stores those bytes in
  // reverse.
  std::string s;
  for (int shift = 24; shift >= 0; shift -= 8) s += static_cast<char>((code >> shift) & 0xFF);
  return s;
}

// `out` is assigned only on success, so a failed parse leaves it as it was; `error` may be null.
bool parse_pipl(const std::vector<uint8_t>& bytes, Pipl* out, std::string* error) {
  const auto fail = [&](const std::string& why) {
    if (error != nullptr) *error = why;
    return false;
  };
  if (bytes.size() < 10) return fail("header truncated");
  Pipl p;
  p.reserved = pipl_i16(bytes, 0);
  p.version = static_cast<int32_t>(pipl_u32(bytes, 2));
  const uint32_t count = pipl_u32(bytes, 6);
  size_t at = 10;
  for (uint32_t i = 0; i < count; ++i) {
    if (at + 16 > bytes.size()) return fail("property " + std::to_string(i) + " header truncated");
    PiplProperty prop;
    prop.vendor = pipl_u32(bytes, at);
    prop.key = pipl_u32(bytes, at + 4);
    prop.id = static_cast<int32_t>(pipl_u32(bytes, at + 8));
    prop.length = pipl_u32(bytes, at + 12);
    at += 16;
    if (prop.vendor != 0x3842494Du) {  // '8BIM'
      return fail("property " + std::to_string(i) + " vendor " + fourcc_text(prop.vendor));
    }
    // Rounds up to a multiple of 4: length 5 occupies 8 bytes, the last 3 being padding.
    const size_t stored = (static_cast<size_t>(prop.length) + 3) / 4 * 4;
    // The header check above keeps `at` within the buffer, so this subtraction cannot wrap.
    if (stored > bytes.size() - at) {
      return fail("property '" + fourcc_text(prop.key) + "' data truncated");
    }
    prop.data.assign(bytes.begin() + static_cast<std::ptrdiff_t>(at),
                     bytes.begin() + static_cast<std::ptrdiff_t>(at + prop.length));
    prop.padding.assign(bytes.begin() + static_cast<std::ptrdiff_t>(at + prop.length),
                        bytes.begin() + static_cast<std::ptrdiff_t>(at + stored));
    for (uint8_t b : prop.padding) {
      if (b != 0) return fail("property '" + fourcc_text(prop.key) + "' padding not zero");
    }
    at += stored;
    p.properties.push_back(std::move(prop));
  }
  if (at != bytes.size()) return fail(std::to_string(bytes.size() - at) + " bytes after the properties");
  *out = std::move(p);
  return true;
}

std::vector<PiplResourceFile> read_pipl_resources(const std::string& plugin_path) {
  namespace fs = std::filesystem;
  const fs::path plugin(plugin_path);
  const std::string prefix = plugin.stem().string() + ".PiPL.";
  std::vector<PiplResourceFile> out;
  // With an error code, a folder that cannot be opened gives an empty list instead of an
  // exception.
  std::error_code ec;
  for (const fs::directory_entry& entry : fs::directory_iterator(plugin.parent_path(), ec)) {
    const std::string name = entry.path().filename().string();
    if (name.compare(0, prefix.size(), prefix) != 0) continue;
    // <stem>.PiPL.<id>.<language>
    const std::string rest = name.substr(prefix.size());
    const size_t dot = rest.find('.');
    if (dot == std::string::npos) continue;
    PiplResourceFile r;
    // std::stoi throws on text without a leading number or out of int range; such files are
    // skipped.
    try {
      r.id = std::stoi(rest.substr(0, dot));
      r.language = std::stoi(rest.substr(dot + 1));
    } catch (...) {
      continue;
    }
    std::ifstream in(entry.path(), std::ios::binary);
    r.bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    out.push_back(std::move(r));
  }
  // Files sharing an ID in different languages have no guaranteed order among themselves.
  std::sort(out.begin(), out.end(),
            [](const PiplResourceFile& a, const PiplResourceFile& b) { return a.id < b.id; });
  return out;
}

}  // namespace nbth
