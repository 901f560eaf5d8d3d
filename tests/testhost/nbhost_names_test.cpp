// How nbhost echoes a typed name (its control characters escaped) and how it numbers the files of
// a run of frames (as wide as the run's last position, so that they sort).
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

// The number is the frame's own, as wide as the run's last frame number, four digits at least.
TEST(NbhostNames, FrameNumbersAreTheFramesPaddedToTheLast) {
  const struct {
    long frame, last;
    const char* suffix;
  } cases[] = {
      {0, 0, "_0000"},          {0, 47, "_0000"},          {47, 47, "_0047"},
      {5, 9, "_0005"},          {1, 9999, "_0001"},        {9999, 9999, "_9999"},
      {0, 10000, "_00000"},     {9999, 10000, "_09999"},   {10000, 10000, "_10000"},
      {99990, 100001, "_099990"}, {100001, 100001, "_100001"}, {123, 1000000, "_0000123"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.frame) + " of ..." + std::to_string(c.last));
    EXPECT_EQ(frame_suffix(c.frame, c.last), c.suffix);
  }
  // The names of a run sort in its order.
  for (long last : {9L, 9999L, 10000L, 100000L}) {
    std::vector<std::string> names;
    for (long k = 0; k <= last; k += std::max(1L, last / 997)) names.push_back(frame_suffix(k, last));
    names.push_back(frame_suffix(last, last));
    EXPECT_TRUE(std::is_sorted(names.begin(), names.end())) << last;
  }
  // Below frame 10000 a run split anywhere names its frames as the whole run does.
  for (long split : {1L, 5L, 47L, 5000L}) {
    EXPECT_EQ(frame_suffix(split - 1, split - 1), frame_suffix(split - 1, 9999)) << split;
  }
}

}  // namespace
