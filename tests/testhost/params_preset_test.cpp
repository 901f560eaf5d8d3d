// `nbhost params --preset NAME` run as a person runs it: the built command on the built plug-in. The
// listed values of two looks are checked against the looks' published values (written out here by
// hand), the marks against the set of parameters a preset writes, and an unknown name must fail and
// name the presets.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <set>
#include <sstream>
#include <string>

#include "nbhost_run.h"

namespace {

struct Row {
  char mark = '?';
  std::string line;
  std::string value;
};

// The listing's rows by parameter index. The value column starts where the header's "value" does.
std::map<int, Row> rows_of(const std::string& out) {
  std::map<int, Row> rows;
  std::istringstream in(out);
  std::string line;
  size_t value_col = std::string::npos;
  while (std::getline(in, line)) {
    if (value_col == std::string::npos) {
      if (line.find("index") != std::string::npos && line.find("disk") != std::string::npos) {
        value_col = line.find("value");
      }
      continue;
    }
    if (line.size() < 7) continue;
    Row row;
    row.mark = line[0];
    row.line = line;
    row.value = line.size() > value_col ? line.substr(value_col) : "";
    rows[std::atoi(line.substr(1, 6).c_str())] = row;
  }
  return rows;
}

// One listed value: a number (percent and degree signs aside), or, with `text`, exactly that text.
struct Want {
  int index;
  const char* name;
  double number;
  const char* text;
};

void check_values(const std::map<int, Row>& rows, const Want* wants, size_t count, const char* look) {
  for (size_t i = 0; i < count; ++i) {
    const Want& w = wants[i];
    auto it = rows.find(w.index);
    ASSERT_NE(it, rows.end()) << look << ": no row " << w.index;
    const Row& row = it->second;
    EXPECT_NE(row.line.find(w.name), std::string::npos) << look << ": " << row.line;
    if (w.text != nullptr) {
      EXPECT_EQ(row.value, w.text) << look << ": " << row.line;
    } else {
      EXPECT_NEAR(std::strtod(row.value.c_str(), nullptr), w.number, 1e-3) << look << ": " << row.line;
    }
  }
}

// Distance of a point in front of a camera at (0, altitude, 0) looking along tilt and pan (degrees).
double depth_along_view(double x, double y, double z, double altitude, double tilt, double pan) {
  const double t = tilt * M_PI / 180.0, p = pan * M_PI / 180.0;
  return std::sin(p) * std::cos(t) * x + std::sin(t) * (y - altitude) + std::cos(p) * std::cos(t) * z;
}

// What choosing a look writes: its own values, the fixed values every look writes, and the
// reference plane (Plane Depth, Size, Tilt, Pan) written after the cloud is placed.
const std::set<int> kWritten = {
    2,  3,  4,  7,  8,  9,  10, 11, 12, 19, 20, 21, 22, 23, 25, 28, 29, 40, 43, 48, 49,
    51, 59, 60, 61, 62, 63, 64, 65, 69, 74, 75, 79, 80, 86, 87, 88, 89, 91, 93, 94, 95,
    24, 26, 30, 31, 32, 54, 66, 67, 68, 70, 76, 77, 78, 81, 82, 90, 92,  // the same for every look
    33, 34, 35, 36};                                                     // the reference plane

void check_marks(const std::map<int, Row>& rows, const char* look) {
  EXPECT_EQ(rows.size(), 104u) << look;
  for (const auto& [index, row] : rows) {
    if (index == 1) {
      EXPECT_EQ(row.mark, '*') << look << ": the chosen look differs from the new instance's";
    } else if (kWritten.count(index) != 0) {
      EXPECT_TRUE(row.mark == '*' || row.mark == '=') << look << ": " << row.line;
    } else {
      EXPECT_EQ(row.mark, ' ') << look << ": not written by a look: " << row.line;
    }
  }
}

TEST(ParamsPreset, AnimeCel) {
  const CommandRun run = nbhost("params --preset \"Anime Cel\"");
  ASSERT_EQ(run.status, 0) << run.out;
  EXPECT_NE(run.out.find("preset 7 \"Anime Cel\""), std::string::npos) << run.out;
  EXPECT_NE(run.out.find("without a camera"), std::string::npos) << run.out;
  const std::map<int, Row> rows = rows_of(run.out);
  // Without a comp camera, at Pan 0, the cloud lands on the look's own camera-relative position; the
  // reference plane is its depth along the look's view (Altitude 100, Tilt 26, Pan 0).
  const Want wants[] = {
      {1, "Preset", 0, "7 \"Anime Cel\""},
      {2, "Output", 0, "1 \"Sky + Clouds\""},
      {4, "Count", 3, nullptr},
      {7, "Position X (m)", -600, nullptr},
      {8, "Position Y (m)", 2620, nullptr},
      {9, "Position Z (m)", 6040, nullptr},
      {10, "Radius X (m)", 1488, nullptr},
      {20, "Density", 440, nullptr},
      {22, "Detail", 25, nullptr},
      {28, "Texture Anchor (m)", 1488, nullptr},
      {33, "Plane Depth", depth_along_view(-600, 2620, 6040, 100, 26, 0), nullptr},
      {34, "Plane Size", 1488, nullptr},
      {35, "Plane Tilt", 26, nullptr},
      {49, "Tilt", 26, nullptr},
      {59, "Sun Direction", 200, nullptr},
      {61, "Sun Color", 0, "rgb 241, 236, 255"},
      {62, "Sun Brightness", 148, nullptr},
      {65, "Shadow Brightness", 200, nullptr},
      {87, "Shading Steps", 3, nullptr},
      {88, "Flat Colors", 0, "on"},
      {89, "Highlights", 0, "rgb 233, 235, 253"},
      {90, "Brights", 0, "rgb 255, 210, 160"},
      {93, "Shadows", 0, "rgb 96, 117, 248"},
  };
  check_values(rows, wants, sizeof wants / sizeof wants[0], "Anime Cel");
  check_marks(rows, "Anime Cel");
  EXPECT_EQ(rows.at(88).mark, '*');  // Flat Colors: off in a new instance
  EXPECT_EQ(rows.at(24).mark, '=');  // Base Flatness: written, 100 as before
}

TEST(ParamsPreset, LowMistAnyCase) {
  const CommandRun run = nbhost("params --preset \"low MIST\"");
  ASSERT_EQ(run.status, 0) << run.out;
  EXPECT_NE(run.out.find("preset 9 \"Low Mist\""), std::string::npos) << run.out;
  const std::map<int, Row> rows = rows_of(run.out);
  const Want wants[] = {
      {2, "Output", 0, "2 \"Clouds Only\""},
      {3, "Formation", 0, "2 \"Ground Fog\""},
      {4, "Count", 5, nullptr},
      {7, "Position X (m)", 0, nullptr},
      {8, "Position Y (m)", 4, nullptr},  // ground fog: not lifted to Radius Y + 50
      {9, "Position Z (m)", 80, nullptr},
      {11, "Radius Y (m)", 4, nullptr},
      {25, "Height Falloff", 70, nullptr},
      {28, "Texture Anchor (m)", 156.6411, nullptr},
      {33, "Plane Depth", 80, nullptr},
      {34, "Plane Size", 1200, nullptr},
      {40, "Wind Speed (m/s)", 0.5, nullptr},
      {48, "Altitude (m)", 1.7, nullptr},
      {62, "Sun Brightness", 0, nullptr},
      {74, "Zenith Color", 0, "rgb 0, 0, 0"},
      {75, "Horizon Color", 0, "rgb 230, 235, 240"},
      {88, "Flat Colors", 0, "off"},
  };
  check_values(rows, wants, sizeof wants / sizeof wants[0], "Low Mist");
  check_marks(rows, "Low Mist");
  EXPECT_EQ(rows.at(25).mark, '*');  // Height Falloff: 0 in a new instance
  EXPECT_EQ(rows.at(26).mark, '=');  // Fog Color: written, white as before
}

TEST(ParamsPreset, UnknownNameFailsAndListsThePresets) {
  const CommandRun run = nbhost("params --preset Cirrus");
  EXPECT_NE(run.status, 0) << run.out;
  EXPECT_EQ(run.out.find("index"), std::string::npos) << run.out;  // no listing
  for (const char* name : {"Cumulus", "Towering Cumulus", "Stratocumulus", "Cumulus Trio",
                           "Anime Clouds", "Anime Cel", "Ground Fog", "Low Mist"}) {
    EXPECT_NE(run.out.find("  " + std::string(name) + "\n"), std::string::npos) << name << "\n" << run.out;
  }
  // "Custom" is the popup's state after a manual change, not a look to choose.
  EXPECT_EQ(run.out.find("  Custom\n"), std::string::npos) << run.out;
  EXPECT_NE(nbhost("params --preset Custom").status, 0);
}

}  // namespace
