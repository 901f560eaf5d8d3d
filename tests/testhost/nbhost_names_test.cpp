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

// The number is as wide as the run's frame count, four digits at least.
TEST(NbhostNames, FrameNumbersAreAsWideAsTheRun) {
  const struct {
    long position, count;
    const char* suffix;
  } cases[] = {
      {1, 1, "_0001"},          {1, 48, "_0001"},          {48, 48, "_0048"},
      {1, 9999, "_0001"},       {9999, 9999, "_9999"},     {1, 10000, "_00001"},
      {9999, 10000, "_09999"},  {10000, 10000, "_10000"},  {1, 99999, "_00001"},
      {1, 100000, "_000001"},   {99999, 100000, "_099999"}, {100000, 100000, "_100000"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.position) + " of " + std::to_string(c.count));
    EXPECT_EQ(frame_suffix(c.position, c.count), c.suffix);
  }
  // The names of a run sort in its order.
  for (long count : {9L, 9999L, 10000L, 100000L}) {
    std::vector<std::string> names;
    for (long k = 1; k <= count; k += std::max(1L, count / 997)) names.push_back(frame_suffix(k, count));
    names.push_back(frame_suffix(count, count));
    EXPECT_TRUE(std::is_sorted(names.begin(), names.end())) << count;
  }
}

}  // namespace
