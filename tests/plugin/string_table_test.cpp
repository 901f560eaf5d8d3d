// The main effect's UI string table, built into each deliverable.
#include "plugin/string_table.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <set>
#include <string>

#include "tests/effect/param_table_file.h"

namespace {

TEST(StringTable, EveryRowCarriesItsIdAndATerminatedText) {
  // Ids run from 0 to 108. Adding a text means changing this count, the full list in
  // EveryRowByteForByte and, unless a parameter names the new row, the starting set in
  // ParameterTextsAreTheParameterTablesTexts.
  ASSERT_EQ(kStringTableRows, 109);
  for (int n = 0; n < kStringTableRows; ++n) {
    // A row's id must equal its position, so a row can be neither left out nor inserted without
    // renumbering those after it.
    EXPECT_EQ(ui_strings[n].id, n);
    // The search is bounded by the size of the field, so a text that fills its row without a
    // terminator is found here rather than by a string function running on into the next row.
    EXPECT_NE(std::memchr(ui_strings[n].text, '\0', sizeof ui_strings[n].text), nullptr) << n;
    // This compares addresses, not characters: the lookup must hand out the row's own text, not a
    // copy of it.
    EXPECT_EQ(ui_string(n), ui_strings[n].text) << n;
  }
}

TEST(StringTable, EdgeIds) {
  // Row 0 is the empty text of the table itself; ids outside the table give an empty string.
  EXPECT_EQ(ui_string(0), ui_strings[0].text);
  EXPECT_STREQ(ui_string(0), "");
  // -1 and 109 lie just outside the range on either side, -109 would reach a valid row if its sign
  // or a remainder were mishandled, and INT_MIN and INT_MAX are where arithmetic on the id could
  // overflow.
  for (int id : {-1, 109, 110, 1000, INT_MIN, INT_MAX, -109}) {
    // Checked apart from the text, so that a null result is told from a wrong string and ends the
    // test at once.
    ASSERT_NE(ui_string(id), nullptr) << id;
    EXPECT_STREQ(ui_string(id), "") << id;
  }
  // The last valid id. Together with 109 in the loop above it pins the upper bound from both
  // sides.
  EXPECT_STREQ(ui_string(108), "Plane Pan");
}

TEST(StringTable, Rows) {
  struct Row {
    int id;
    const char* text;
  };
  // A selection looked up by id, so gaps are fine here. Adjacent literals are joined with nothing
  // between them, which is why the space before a closing quote matters. A '|' separates popup
  // items: row 15 holds two, "Cloud" and "Ground Fog".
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

// Every row, byte for byte: these texts are what users see in the effect panel, the settings rows
// and the undo names, and the scripts' group labels.
TEST(StringTable, EveryRowByteForByte) {
#if defined(NB_PLATFORM_WIN)
  // Row 88 is the one expected text that depends on the platform. It is chosen when the test is
  // compiled, so the test and the table it checks must be built for the same platform.
  const char* const kLinkHint = "Alt-click Paste to link";
#else
  const char* const kLinkHint = "Option-click Paste to link";
#endif
  struct Row {
    int id;
    const char* text;
  };
  // Unlike the selection above, this list must be complete and in id order, because the loop below
  // uses the position in it as the id.
  const Row rows[] = {
      {0, ""},
      {1, "Nimbrelle"},
      {2, "Hero cloud generator: raymarched Perlin-Worley hero clouds and ground fog with "
       "a physical sky and light model, from photographic to anime."},
      {3, "Preset"},
      {4, "Custom|Cumulus|Towering Cumulus|Stratocumulus|Cumulus Trio|Anime Clouds|Anime "
       "Cel|Ground Fog|Low Mist"},
      {5, "Output"},
      {6, "Sky + Clouds|Clouds Only|Composite on Original"},
      {7, "Camera"},
      {8, "World Scale (m/px)"},
      {9, "Angle of View"},
      {10, "Tilt"},
      {11, "Pan"},
      {12, "Altitude (m)"},
      {13, "Material"},
      {14, "Formation"},
      {15, "Cloud|Ground Fog"},
      {16, "Count"},
      {17, "Coverage"},
      {18, "Density"},
      {19, "Scale"},
      {20, "Detail"},
      {21, "Edge Softness"},
      {22, "Base Flatness"},
      {23, "Random Seed"},
      {24, "Texture Anchor (m)"},
      {25, "Transform"},
      {26, "Null Object"},
      {27, "Create Null"},
      {28, "Position X (m)"},
      {29, "Position Y (m)"},
      {30, "Position Z (m)"},
      {31, "Radius X (m)"},
      {32, "Radius Y (m)"},
      {33, "Radius Z (m)"},
      {34, "Rotation X"},
      {35, "Rotation Y"},
      {36, "Rotation Z"},
      {37, "Motion"},
      {38, "Wind Speed (m/s)"},
      {39, "Wind Direction"},
      {40, "Evolution"},
      {41, "Evolution Speed"},
      {42, "Motion Blur"},
      {43, "Highlight Rolloff"},
      {44, "Height Falloff"},
      {45, "Fog Color"},
      {46, "Lens Model"},
      {47, "Lighting"},
      {48, "Sun Direction"},
      {49, "Sun Elevation"},
      {50, "Sun Color"},
      {51, "Sun Brightness"},
      {52, "Upper Shadow Color"},
      {53, "Lower Shadow Color"},
      {54, "Shadow Brightness"},
      {55, "Backlight Glow"},
      {56, "Inner Light"},
      {57, "Hardness"},
      {58, "Sky"},
      {59, "Zenith Color"},
      {60, "Horizon Color"},
      {61, "Ground Tint"},
      {62, "Horizon Height"},
      {63, "Horizon Blur"},
      {64, "Haze"},
      {65, "Sun Glow"},
      {66, "Sun Disc"},
      {67, "Sun Disc Size"},
      {68, "Style"},
      {69, "Shading Contrast"},
      {70, "Shading Steps"},
      {71, "Shading Smoothness"},
      {72, "Saturation"},
      {73, "Advanced"},
      {74, "Quality"},
      {75, "Draft|Normal|High|Ultra"},
      {76, "Color Space"},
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
      {88, kLinkHint},
      {89, "Softness"},
      {90, "Light Model"},
      {91, "Camera Layer"},
      {92, "Create Camera"},
      {93, "Camera Link"},
      {94, "Tilt Rule"},
      {95, "Flat Colors"},
      {96, "Highlights"},
      {97, "Brights"},
      {98, "Midtones"},
      {99, "Darktones"},
      {100, "Shadows"},
      {101, "Scale Anchor"},
      {102, "Puff Rule"},
      {103, "Layer Fit"},
      {104, "Size Density"},
      {105, "Plane Depth"},
      {106, "Plane Size"},
      {107, "Plane Tilt"},
      {108, "Plane Pan"},
  };
  // Stops the test if the list and the table differ in length, so the loop cannot index past the
  // end of rows.
  ASSERT_EQ(sizeof rows / sizeof rows[0], static_cast<size_t>(kStringTableRows));
  for (int n = 0; n < kStringTableRows; ++n) {
    // Fatal, because one misplaced entry would make the text comparisons after it report the wrong
    // rows.
    ASSERT_EQ(rows[n].id, n);
    // Building a std::string makes this a comparison of characters, not of addresses. The row is
    // read directly and then through the lookup, so a fault in the table can be told from one in
    // ui_string.
    EXPECT_EQ(std::string(ui_strings[n].text), rows[n].text) << "row " << n;
    EXPECT_EQ(std::string(ui_string(n)), rows[n].text) << "row " << n;
  }
}

TEST(StringTable, NamesFitTheHostsNameField) {
  // Parameter names are copied into a 32-byte field; popup items and long texts are not names.
  for (int n = 3; n < kStringTableRows; ++n) {
    const std::string text = ui_string(n);
    // A '|' marks a popup item list; row 88 is the link hint. Neither is used as a parameter name.
    if (text.find('|') != std::string::npos || n == 88) continue;
    // 31 characters and the terminator fill the 32 bytes. The longest names now, such as "Shading
    // Smoothness", have 18.
    EXPECT_LE(text.size(), 31u) << n << " " << text;
  }
}

TEST(StringTable, ParameterTextsAreTheParameterTablesTexts) {
  // Every name, popup item list and button label of the expected parameter table is the text of
  // the row it names, and those rows together with the product's own (0-2) and the settings rows'
  // drawing (85-88) are the whole table.
  std::set<int> named = {0, 1, 2, 85, 86, 87, 88};
  // Checks both ways: each text in the file must match the row it names, and the rows named are
  // collected to show that none is left over.
  for (const ExpectedParam& p : read_param_table("main_params.tsv")) {
    SCOPED_TRACE("parameter " + std::to_string(p.index));
    // Row 0 is the table's empty text, so 0 in the file can mean that the parameter has no text
    // row; the same holds for items_row.
    if (p.text_row != 0) {
      EXPECT_STREQ(ui_string(p.text_row), p.name.c_str());
      // A set, so a row shared by several parameters counts once.
      named.insert(p.text_row);
    }
    if (p.items_row != 0) {
      EXPECT_STREQ(ui_string(p.items_row), p.items.c_str());
      named.insert(p.items_row);
    }
  }
  // Seven rows are there from the start, so the parameters must name the other 102. A row that
  // nothing uses leaves the set short, and an empty parameter list fails here with 7 against 109.
  EXPECT_EQ(named.size(), static_cast<size_t>(kStringTableRows));
}

TEST(StringTable, LinkHintNamesThePlatformsModifier) {
#if defined(NB_PLATFORM_WIN)
  EXPECT_STREQ(ui_string(88), "Alt-click Paste to link");
#else
  EXPECT_STREQ(ui_string(88), "Option-click Paste to link");
#endif
}

}  // namespace
