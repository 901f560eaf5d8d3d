// The PiPL resources written beside the Windows deliverable: their structure, their exact bytes,
// and that they carry what global set-up declares.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "testhost/host.h"
#include "testhost/pipl_reader.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Pieces of the expected bytes, written the way they appear in the file.
Bytes raw(const std::string& s) { return Bytes(s.begin(), s.end()); }
// The parentheses pick the count-and-value constructor, so zeros(4) is four zero bytes; braces
// would list elements instead.
Bytes zeros(size_t n) { return Bytes(n, 0); }
// Joins the parts in order and puts nothing between them, so length bytes, terminators and padding
// must be spelled out by the caller.
Bytes cat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}
// A property header: '8BIM' and the key as stored (both reversed), ID 0, the length.
Bytes prop(const char* key_as_stored, uint8_t length) {
  // With a four-character key the header is 16 bytes, and the length goes out low byte first. It
  // is a single byte here, so a property can declare at most 255 bytes. It is not worked out from
  // the data that follows, so the two must be changed together.
  return cat({raw("MIB8"), raw(key_as_stored), zeros(4), Bytes{length, 0, 0, 0}});
}

// Data is padded to a multiple of four. "Nimbrelle" takes a length byte, 9 characters and 2 zeros,
// which makes 12; the 19-character match name and its length byte fill 20 exactly and need no
// padding.
const Bytes kMainPipl = cat({
    Bytes{0x01, 0x00},              // reserved = 1
    zeros(4),                       // version = 0
    Bytes{0x0D, 0, 0, 0},           // 13 properties
    prop("dnik", 4), raw("TKFe"),   // kind 'eFKT'
    prop("eman", 12), Bytes{9}, raw("Nimbrelle"), zeros(2),
    prop("gtac", 12), Bytes{9}, raw("Vantorell"), zeros(2),
    prop("4668", 12), raw("EffectMain"), zeros(2),  // NUL-terminated, padded
    prop("RVPe", 4), Bytes{2, 0, 0, 0},             // 2, 0
    prop("RVSe", 4), Bytes{13, 0, 29, 0},           // 13, 29
    prop("REVe", 4), Bytes{0x2B, 0x0E, 0x08, 0x00}, // 1.0.1 release build 43
    prop("FNIe", 2), Bytes{0, 0}, zeros(2),         // int16 0, padded to 4
    prop("OLGe", 4), Bytes{0x04, 0x80, 0x00, 0x06}, // out_flags 0x06008004
    prop("2LGe", 4), Bytes{0x0A, 0x14, 0x20, 0x0A}, // out_flags2 0x0A20140A
    prop("ANMe", 20), Bytes{19}, raw("VantorellNimbrelleH"),
    prop("LFea", 4), zeros(4),
    prop("LRUe", 4), zeros(4),  // empty URL
});

// The same 13 properties in the same order as the main effect. "SkyMatchMain" is already 12
// characters, but it still needs its NUL, so it grows by a whole group of four to 16.
const Bytes kSkyMatchPipl = cat({
    Bytes{0x01, 0x00}, zeros(4), Bytes{0x0D, 0, 0, 0},
    prop("dnik", 4), raw("TKFe"),
    prop("eman", 20), Bytes{19}, raw("Nimbrelle Sky Match"),
    prop("gtac", 12), Bytes{9}, raw("Vantorell"), zeros(2),
    prop("4668", 16), raw("SkyMatchMain"), zeros(4),
    prop("RVPe", 4), Bytes{2, 0, 0, 0},
    prop("RVSe", 4), Bytes{13, 0, 29, 0},
    prop("REVe", 4), Bytes{0x04, 0x06, 0x08, 0x00},  // 1.0.0 release build 4
    prop("FNIe", 2), zeros(4),
    prop("OLGe", 4), Bytes{0x00, 0x80, 0x00, 0x02},  // 0x02008000
    prop("2LGe", 4), Bytes{0x00, 0x14, 0x00, 0x08},  // 0x08001400
    prop("ANMe", 28), Bytes{26}, raw("VantorellNimbrelleSkyMatch"), zeros(1),
    prop("LFea", 4), zeros(4),
    prop("LRUe", 4), zeros(4),
});

// The tests index the result by position: 0 is the main effect and 1 is Sky Match.
std::vector<nbth::PiplResourceFile> resources() {
  return nbth::read_pipl_resources(NB_PLUGIN_WIN_PATH);
}

TEST(Pipl, TheWindowsDeliverableShipsOneResourcePerEffect) {
  const std::vector<nbth::PiplResourceFile> r = resources();
  // A fatal check, because the lines below index both entries.
  ASSERT_EQ(r.size(), 2u);
  EXPECT_EQ(r[0].id, 16000);
  EXPECT_EQ(r[1].id, 16001);
  EXPECT_EQ(r[0].language, 1033);
  EXPECT_EQ(r[1].language, 1033);
  // The macOS deliverable carries none.
  EXPECT_TRUE(nbth::read_pipl_resources(NB_PLUGIN_MAC_PATH).empty());
}

TEST(Pipl, BytesAreExactly) {
  const std::vector<nbth::PiplResourceFile> r = resources();
  ASSERT_EQ(r.size(), 2u);
  // 10 bytes up to and including the property count, 13 headers of 16 and 92 bytes of padded data
  // give 310. Sky Match has 112 bytes of data, hence 330. Checking the sizes of the expected bytes
  // catches a slip in the tables above before they are compared with the file.
  EXPECT_EQ(kMainPipl.size(), 310u);
  EXPECT_EQ(kSkyMatchPipl.size(), 330u);
  EXPECT_EQ(r[0].bytes, kMainPipl);
  EXPECT_EQ(r[1].bytes, kSkyMatchPipl);
}

TEST(Pipl, ParsesIntoTheRegistrationData) {
  // Holds only what differs between the two effects; values they share, such as the category, are
  // written into the checks below.
  struct Expected {
    const char* name;
    const char* entry;
    const char* match_name;
    uint32_t version, flags, flags2;
  };
  // The version word is the stored bytes 2B 0E 08 00 read low byte first. In its lower part
  // 0x0E2B, 0x2B is build 43, 0x600 marks a release and 0x800 is the third version number, 1. Sky
  // Match's 0x0604 lacks that last bit, so its third number is 0.
  const Expected expected[] = {
      {"Nimbrelle", "EffectMain", "VantorellNimbrelleH", 0x00080E2B, 0x06008004, 0x0A20140A},
      {"Nimbrelle Sky Match", "SkyMatchMain", "VantorellNimbrelleSkyMatch", 0x00080604,
       0x02008000, 0x08001400},
  };
  // Keys in reading order, not reversed as in the file, and listed in the order the properties are
  // stored. The loop compares by position, so a property that has moved fails even if none is
  // lost.
  const char* const keys[] = {"kind", "name", "catg", "8664", "ePVR", "eSVR", "eVER",
                              "eINF", "eGLO", "eGL2", "eMNA", "aeFL", "eURL"};
  const std::vector<nbth::PiplResourceFile> r = resources();
  ASSERT_EQ(r.size(), 2u);
  for (size_t i = 0; i < 2; ++i) {
    SCOPED_TRACE(expected[i].name);
    nbth::Pipl pipl;
    std::string error;
    ASSERT_TRUE(nbth::parse_pipl(r[i].bytes, &pipl, &error)) << error;
    EXPECT_EQ(pipl.reserved, 1);
    EXPECT_EQ(pipl.version, 0);
    ASSERT_EQ(pipl.properties.size(), 13u);
    for (size_t k = 0; k < 13; ++k) {
      const nbth::PiplProperty& p = pipl.properties[k];
      EXPECT_EQ(nbth::fourcc_text(p.key), keys[k]);
      EXPECT_EQ(p.id, 0);
      // Strings count their padding; only the lone 16-bit value does not.
      EXPECT_EQ(p.length % 4, keys[k] == std::string("eINF") ? 2u : 0u) << keys[k];
    }
    const auto data = [&](const char* key) { return pipl.find(PF_FourCC(key[0], key[1], key[2], key[3]))->data; };
    EXPECT_EQ(nbth::fourcc_text(nbth::pipl_u32(data("kind"), 0)), "eFKT");
    EXPECT_EQ(nbth::pipl_pascal_string(data("name")), expected[i].name);
    EXPECT_EQ(nbth::pipl_pascal_string(data("catg")), "Vantorell");
    EXPECT_EQ(nbth::pipl_c_string(data("8664")), expected[i].entry);
    EXPECT_EQ(nbth::pipl_pascal_string(data("eMNA")), expected[i].match_name);
    // Two 16-bit numbers share this property, and the second argument is the byte offset: for eSVR
    // the bytes 13, 0, 29, 0 give 13 at offset 0 and 29 at offset 2.
    EXPECT_EQ(nbth::pipl_i16(data("ePVR"), 0), 2);
    EXPECT_EQ(nbth::pipl_i16(data("ePVR"), 2), 0);
    EXPECT_EQ(nbth::pipl_i16(data("eSVR"), 0), 13);
    EXPECT_EQ(nbth::pipl_i16(data("eSVR"), 2), 29);
    EXPECT_EQ(nbth::pipl_u32(data("eVER"), 0), expected[i].version);
    EXPECT_EQ(nbth::pipl_i16(data("eINF"), 0), 0);
    EXPECT_EQ(nbth::pipl_u32(data("eGLO"), 0), expected[i].flags);
    EXPECT_EQ(nbth::pipl_u32(data("eGL2"), 0), expected[i].flags2);
    EXPECT_EQ(nbth::pipl_u32(data("aeFL"), 0), 0u);
    // Compares the raw bytes, so the padding after the empty string is checked as well as its
    // terminator.
    EXPECT_EQ(data("eURL"), Bytes(4, 0));
  }
}

// The PiPL repeats what global set-up declares (Sky Match's version word excepted: its PiPL
// carries the older third number).
TEST(Pipl, AgreesWithGlobalSetup) {
  nbth::Host host;
  nbth::Plugin& plugin = host.load(NB_PLUGIN_WIN_PATH);
  const std::vector<nbth::PiplResourceFile> r = resources();
  ASSERT_EQ(r.size(), 2u);
  // Must follow the order of both the resources and plugin.effects(), since one index is used for
  // all three.
  const char* const match_names[] = {"VantorellNimbrelleH", "VantorellNimbrelleSkyMatch"};
  for (size_t i = 0; i < 2; ++i) {
    nbth::Pipl pipl;
    ASSERT_TRUE(nbth::parse_pipl(r[i].bytes, &pipl, nullptr));
    const nbth::CommandResult setup = host.global_setup(host.apply(plugin, match_names[i]));
    const auto word = [&](const char* key) {
      return nbth::pipl_u32(pipl.find(PF_FourCC(key[0], key[1], key[2], key[3]))->data, 0);
    };
    // The cast makes both sides unsigned, so the flags are compared as bit patterns.
    EXPECT_EQ(word("eGLO"), static_cast<uint32_t>(setup.out.out_flags));
    EXPECT_EQ(word("eGL2"), static_cast<uint32_t>(setup.out.out_flags2));
    const uint32_t version = word("eVER");
    if (i == 0) {
      EXPECT_EQ(version, setup.out.my_version);
    } else {
      // Bit 11 is the lowest bit of the third version number: 0x00080604 with it set is
      // 0x00080E04, so set-up must report 1.0.1 build 4 where the resource says 1.0.0 build 4.
      EXPECT_EQ(version | (1u << 11), setup.out.my_version);
    }
    EXPECT_EQ(nbth::pipl_pascal_string(pipl.find(PF_FourCC('e', 'M', 'N', 'A'))->data),
              plugin.effects()[i].match_name);
    EXPECT_EQ(nbth::pipl_c_string(pipl.find(PF_FourCC('8', '6', '6', '4'))->data),
              plugin.effects()[i].entry_point_name);
  }
  // The host is still alive here, so the ledger must balance without the help of its destructor,
  // after set-up has run for both effects.
  EXPECT_TRUE(host.ledger().balanced()) << host.ledger().report();
}

}  // namespace
