// The PiPL parser the host reads resources with: it accepts the format and rejects damage.
#include "testhost/pipl_reader.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;

// Ten bytes: the leading 1 is read back as `reserved`, and the property count is the low byte of
// the little-endian field at offset 6.
Bytes header(uint8_t count) { return Bytes{1, 0, 0, 0, 0, 0, count, 0, 0, 0}; }
// '8BIM', key 'name' (stored reversed), ID 0, then the length.
Bytes property(uint8_t length, Bytes data, const char* vendor = "MIB8") {
  Bytes b(vendor, vendor + 4);
  for (char c : std::string("eman")) b.push_back(static_cast<uint8_t>(c));
  b.insert(b.end(), {0, 0, 0, 0, length, 0, 0, 0});
  b.insert(b.end(), data.begin(), data.end());
  return b;
}
Bytes cat(Bytes a, const Bytes& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

TEST(PiplReader, ReadsPropertiesAndTheirPadding) {
  // Three bytes of data take one zero to reach a multiple of four; four bytes take none.
  const Bytes bytes =
      cat(cat(header(2), property(3, {2, 'h', 'i', 0})), property(4, {1, 2, 3, 4}));
  nbth::Pipl p;
  std::string error;
  ASSERT_TRUE(nbth::parse_pipl(bytes, &p, &error)) << error;
  EXPECT_EQ(p.reserved, 1);
  ASSERT_EQ(p.properties.size(), 2u);
  EXPECT_EQ(nbth::fourcc_text(p.properties[0].key), "name");
  EXPECT_EQ(p.properties[0].length, 3u);
  EXPECT_EQ(p.properties[0].data, (Bytes{2, 'h', 'i'}));
  EXPECT_EQ(p.properties[0].padding, Bytes{0});
  EXPECT_EQ(nbth::pipl_pascal_string(p.properties[0].data), "hi");
  EXPECT_EQ(nbth::pipl_u32(p.properties[1].data, 0), 0x04030201u);
  // Both properties carry the key "name" (0x6E616D65), so a lookup must return the first; "kind"
  // (0x6B696E64) is absent and gives null.
  EXPECT_EQ(p.find(0x6E616D65u), &p.properties[0]);
  EXPECT_EQ(p.find(0x6B696E64u), nullptr);
}

TEST(PiplReader, RejectsDamage) {
  struct Case {
    const char* what;
    Bytes bytes;
  };
  // Each entry breaks one rule: "data truncated" declares 8 bytes but holds 4, and "padding not
  // zero" declares 2, so the 9 falls in the padding.
  const Case cases[] = {
      {"header truncated", Bytes{1, 0, 0, 0}},
      {"property header truncated", cat(header(1), Bytes{'M', 'I', 'B', '8'})},
      {"data truncated", cat(header(1), property(8, {1, 2, 3, 4}))},
      {"padding missing", cat(header(1), property(3, {1, 2, 3}))},
      {"vendor", cat(header(1), property(4, {1, 2, 3, 4}, "XXXX"))},
      {"padding not zero", cat(header(1), property(2, {1, 2, 9, 0}))},
      {"count too high", cat(header(2), property(4, {1, 2, 3, 4}))},
      {"bytes left over", cat(cat(header(1), property(4, {1, 2, 3, 4})), Bytes{0, 0, 0, 0})},
  };
  for (const Case& c : cases) {
    // Fresh for each case, so an earlier message cannot satisfy the check for a non-empty error.
    nbth::Pipl p;
    std::string error;
    EXPECT_FALSE(nbth::parse_pipl(c.bytes, &p, &error)) << c.what;
    EXPECT_FALSE(error.empty()) << c.what;
  }
}

TEST(PiplReader, DataReadersStayInsideTheData) {
  // A number that does not fit in the data reads as 0.
  EXPECT_EQ(nbth::pipl_u32(Bytes{1, 2, 3}, 0), 0u);
  EXPECT_EQ(nbth::pipl_i16(Bytes{0xFF, 0xFF}, 0), -1);
  EXPECT_EQ(nbth::pipl_i16(Bytes{0xFF}, 0), 0);
  // The length byte claims 200 characters, but only the two present are returned.
  EXPECT_EQ(nbth::pipl_pascal_string(Bytes{200, 'a', 'b'}), "ab");
  EXPECT_EQ(nbth::pipl_pascal_string(Bytes{}), "");
  EXPECT_EQ(nbth::pipl_c_string(Bytes{'a', 'b'}), "ab");
  EXPECT_EQ(nbth::fourcc_text(0x6546544Bu), "eFTK");
}

}  // namespace
