// Every float parameter's limits, typed back as `nbhost params` prints them: each printed minimum and
// maximum is accepted by `render --set`, and the next float beyond each (printed so that it reads
// back as that float) is refused. The parameters keep their limits as floats, so a limit such as
// 0.001 is the float nearest 0.001, which lies above the double 0.001.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

#include "nbhost_files.h"
#include "nbhost_run.h"

namespace {

struct FloatParam {
  std::string name;
  std::string min_text, max_text;  // as `params` prints them
};

std::string trimmed(const std::string& s) {
  const size_t a = s.find_first_not_of(' ');
  const size_t b = s.find_last_not_of(' ');
  return a == std::string::npos ? std::string() : s.substr(a, b - a + 1);
}

// The float parameters of the main effect from `nbhost params`: the name column (indented inside
// groups) ends where the type column " float " begins; the range is "MIN..MAX[%], slider ...".
std::vector<FloatParam> float_params() {
  const CommandRun r = nbhost("params VantorellNimbrelleH");
  EXPECT_EQ(r.status, 0) << r.out;
  std::vector<FloatParam> params;
  std::istringstream lines(r.out);
  for (std::string line; std::getline(lines, line);) {
    const size_t type = line.find(" float ");
    if (type == std::string::npos || line.size() < 13) continue;
    // The range is the word before ", slider ".
    const size_t slider = line.find(", slider ", type);
    const size_t word = slider == std::string::npos ? std::string::npos : line.rfind(' ', slider);
    std::string range = word == std::string::npos ? std::string() : line.substr(word + 1, slider - word - 1);
    if (!range.empty() && range.back() == '%') range.pop_back();
    const size_t dots = range.find("..");
    if (dots == std::string::npos) {
      ADD_FAILURE() << "no range in: " << line;
      continue;
    }
    params.push_back(FloatParam{trimmed(line.substr(13, type - 13)), range.substr(0, dots), range.substr(dots + 2)});
  }
  return params;
}

// The shortest text that reads back as `v`.
std::string float_text(float v) {
  char text[48];
  for (int digits = 1; digits <= 9; ++digits) {
    std::snprintf(text, sizeof text, "%.*g", digits, static_cast<double>(v));
    if (std::strtof(text, nullptr) == v) break;
  }
  return text;
}

CommandRun set_values(const std::vector<std::string>& sets) {
  std::string args = "render --size 1x1";
  for (const std::string& s : sets) args += " --set \"" + s + "\"";
  return nbhost(args + " -o " + process_folder() + "limits.png");
}

TEST(NbhostFloatLimits, PrintedLimitsAreInRangeAndTheNextFloatOutIsNot) {
  const std::vector<FloatParam> params = float_params();
  ASSERT_GT(params.size(), 40u);
  bool tiny_limit = false;  // a limit whose float is above its double, as 0.001 is
  std::vector<std::string> mins, maxes;
  for (const FloatParam& p : params) {
    mins.push_back(p.name + "=" + p.min_text);
    maxes.push_back(p.name + "=" + p.max_text);
    tiny_limit = tiny_limit || static_cast<double>(std::strtof(p.min_text.c_str(), nullptr)) >
                                   std::strtod(p.min_text.c_str(), nullptr);
  }
  EXPECT_TRUE(tiny_limit) << "no limit of the kind this guards";
  // All minimums in one run and all maximums in another: each --set is checked as it is read.
  for (const auto* sets : {&mins, &maxes}) {
    const CommandRun r = set_values(*sets);
    EXPECT_EQ(r.status, 0) << r.out;
  }
  for (const FloatParam& p : params) {
    SCOPED_TRACE(p.name);
    const float lo = std::strtof(p.min_text.c_str(), nullptr);
    const float hi = std::strtof(p.max_text.c_str(), nullptr);
    const std::string below = float_text(std::nextafter(lo, -INFINITY));
    const std::string above = float_text(std::nextafter(hi, INFINITY));
    for (const std::string& value : {below, above}) {
      const CommandRun r = set_values({p.name + "=" + value});
      EXPECT_EQ(r.status, 2) << value << "\n" << r.out;
      EXPECT_EQ(r.out.rfind("nbhost: bad value \"" + value + "\" for " + p.name + "; it takes a number from " +
                                p.min_text + " to " + p.max_text + "\n",
                            0),
                0u)
          << r.out;
    }
  }
}

}  // namespace
