// The main effect's UI string table, built into each deliverable.
#include "effect/string_table.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <string>

namespace {

// Checks the UI string table both directly, through its rows, and through the lookup function that
// callers use. The structural test ties each row's position to its id, which is what lets an id
// serve as an index. The others cover ids outside the table, exact texts, name lengths and the one
// text that depends on the platform.
TEST(StringTable, EveryRowCarriesItsIdAndATerminatedText) {
  ASSERT_EQ(kStringTableRows, 109);
  for (int n = 0; n < kStringTableRows; ++n) {
    EXPECT_EQ(ui_strings[n].id, n);
    EXPECT_NE(std::memchr(ui_strings[n].text, '\0', sizeof ui_strings[n].text), nullptr) << n;
    // Compares addresses, not characters: a valid id must yield the table's own storage.
    EXPECT_EQ(ui_string(n), ui_strings[n].text) << n;
  }
}

TEST(StringTable, EdgeIds) {
  // Row 0 is the empty text of the table itself; ids outside the table give an empty string.
  EXPECT_EQ(ui_string(0), ui_strings[0].text);
  EXPECT_STREQ(ui_string(0), "");
  // With 109 rows the last valid id is 108, so 109 is the first past the end; the extremes and
  // negatives probe the lower bound too.
  for (int id : {-1, 109, 110, 1000, INT_MIN, INT_MAX, -109}) {
    ASSERT_NE(ui_string(id), nullptr) << id;
    EXPECT_STREQ(ui_string(id), "") << id;
  }
  EXPECT_STREQ(ui_string(108), "Plane Pan");
}

TEST(StringTable, Rows) {
  struct Row {
    int id;
    const char* text;
  };
  const Row rows[] = {
      {1, "Nimbrelle"},
      {2, "Hero cloud generator: raymarched Perlin-Worley hero clouds and ground fog with a physical "
          "sky and light model, from photographic to anime."},
      {3, "Preset"},
      {4, "Custom|Cumulus|Towering Cumulus|Stratocumulus|Cumulus Trio|Anime Clouds|Anime Cel|"
          "Ground Fog|Low Mist"},
      {6, "Sky + Clouds|Clouds Only|Composite on Original"},
      {8, "World Scale (m/px)"},
      {15, "Cloud|Ground Fog"},
      {24, "Texture Anchor (m)"},
      {27, "Create Null"},
      {38, "Wind Speed (m/s)"},
      {52, "Upper Shadow Color"},
      {53, "Lower Shadow Color"},
      {75, "Draft|Normal|High|Ultra"},
      {77, "Display (sRGB)|Linear"},
      {78, "All Settings"},
      {79, "Material Settings"},
      {80, "Motion Settings"},
      {81, "Camera Settings"},
      {82, "Lighting Settings"},
      {83, "Sky Settings"},
      {84, "Style Settings"},
      {85, "Copy"},
      {86, "Paste"},
      {87, "Link"},
      {89, "Softness"},
      {92, "Create Camera"},
      {93, "Camera Link"},
      {100, "Shadows"},
      {101, "Scale Anchor"},
  };
  for (const Row& r : rows) EXPECT_STREQ(ui_string(r.id), r.text) << r.id;
}

TEST(StringTable, NamesFitTheHostsNameField) {
  // Parameter names are copied into a 32-byte field; popup items and long texts are not names.
  for (int n = 3; n < kStringTableRows; ++n) {
    // Starts at row 3 because row 2 is the long description, which would fail the length limit.
    const std::string text = ui_string(n);
    // A '|' separates popup items; row 88 is the link hint, whose text has its own test.
    if (text.find('|') != std::string::npos || n == 88) continue;
    // 31 characters plus the terminator fill the 32-byte field exactly.
    EXPECT_LE(text.size(), 31u) << n << " " << text;
  }
}

TEST(StringTable, LinkHintNamesThePlatformsModifier) {
#if defined(NB_PLATFORM_WIN)
  EXPECT_STREQ(ui_string(88), "Alt-click Paste to link");
#else
  EXPECT_STREQ(ui_string(88), "Option-click Paste to link");
#endif
}

}  // namespace
