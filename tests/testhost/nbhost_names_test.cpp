// How nbhost echoes a typed name (its control characters escaped) and how it numbers the files of
// a run of frames (by each frame's own number, whatever the run).
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "testhost/nbhost_names.h"

namespace {

TEST(NbhostNames, ControlCharactersAreShownAsEscapes) {
  const struct {
    std::string typed;
    std::string shown;
  } cases[] = {
      {"Cumulus", "Cumulus"},
      {"", ""},
      {"a\nb", "a\\nb"},
      {"a\tb", "a\\tb"},
      {"a\rb", "a\\rb"},
      {"\x1b[2J\x1b[31mred", "\\x1b[2J\\x1b[31mred"},
      {std::string("nul\0end", 7), "nul\\x00end"},
      {"\x01\x1f\x7f", "\\x01\\x1f\\x7f"},
      {"bell\a", "bell\\x07"},
      // C1 controls as UTF-8 (U+009B is a control sequence introducer to some terminals).
      {"\xc2\x9b" "2J", "\\u009b2J"},
      {"\xc2\x80\xc2\x9f", "\\u0080\\u009f"},
      // Other UTF-8 text and the printable ASCII stay as typed.
      {"Wolke \xc3\xa9t\xc3\xa9 \xc2\xa0\xe2\x98\x81", "Wolke \xc3\xa9t\xc3\xa9 \xc2\xa0\xe2\x98\x81"},
      {" ~!\"#$%&'()*+,-./:;<=>?@[\\]^_`{|}", " ~!\"#$%&'()*+,-./:;<=>?@[\\]^_`{|}"},
      // A lone C2 at the end is no control.
      {"end\xc2", "end\xc2"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.shown);
    EXPECT_EQ(escaped(c.typed), c.shown);
  }
  // No control character survives, whatever the byte.
  std::string every;
  for (int b = 1; b < 256; ++b) every += static_cast<char>(b);
  const std::string s = escaped(every);
  for (char c : s) {
    const unsigned char u = static_cast<unsigned char>(c);
    EXPECT_FALSE(u < 0x20 || u == 0x7F) << int(u);
  }
}

// The number is the frame's own, four digits at least, and nothing of the run it is in: there is
// no run to give. Past 9999 it simply grows, as %04ld prints it; a negative number keeps its sign.
TEST(NbhostNames, FrameNumbersAreTheFramesOwn) {
  const struct {
    long frame;
    const char* suffix;
  } cases[] = {
      {0, "_0000"},      {7, "_0007"},      {47, "_0047"},       {999, "_0999"},
      {9998, "_9998"},   {9999, "_9999"},   {10000, "_10000"},   {10001, "_10001"},
      {99999, "_99999"}, {123456, "_123456"}, {2147483647, "_2147483647"}, {-7, "_-007"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.frame);
    EXPECT_EQ(frame_suffix(c.frame), c.suffix);
  }
  // Below frame 10000 the names sort in frame order.
  std::vector<std::string> names;
  for (long k = 0; k <= 9999; ++k) names.push_back(frame_suffix(k));
  EXPECT_TRUE(std::is_sorted(names.begin(), names.end()));
}

}  // namespace
