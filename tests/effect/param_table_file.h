// The expected parameter tables, read from the hand-written files in tests/effect/data/. They are
// kept apart from the code on purpose: a slip in the effect's table must not be copied into the
// test's expectations.
//
// One row per parameter, tab-separated, "-" for an empty cell:
//   index, disk ID, type (layer, popup, float, angle, checkbox, color, point, button, customui,
//   group_start, group_end), name, string table row of the name, default (a number; on/off for a
//   checkbox; "r,g,b" for a colour; "x,y" in percent for a point), old projects' value, valid range
//   "min..max", slider range, precision, percent ("yes"), flags (letters separated by spaces: S
//   supervised, F collapsed/folded, O old projects' value, R skip reveal, H hidden, U custom UI),
//   string table row of the items or label, popup items or button label.
#ifndef NIMBRELLE_TESTS_EFFECT_PARAM_TABLE_FILE_H
#define NIMBRELLE_TESTS_EFFECT_PARAM_TABLE_FILE_H

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

struct ExpectedParam {
  int index = 0;
  int disk_id = 0;
  std::string type;
  std::string name;
  int text_row = 0;
  std::string dflt;
  std::string old;  // empty: none
  double valid_min = 0, valid_max = 0, slider_min = 0, slider_max = 0;
  int precision = 0;
  bool percent = false;
  std::string flags;
  int items_row = 0;
  std::string items;

  bool has(char flag) const { return flags.find(flag) != std::string::npos; }
  // The default (or the old projects' value) as a number; a checkbox's on is 1.
  static double number(const std::string& v) {
    if (v == "on") return 1;
    if (v == "off") return 0;
    return std::strtod(v.c_str(), nullptr);
  }
  double default_number() const { return number(dflt); }
  // The i-th comma-separated part of the default (a colour channel, a point coordinate).
  double default_part(int i) const {
    std::stringstream s(dflt);
    std::string part;
    for (int k = 0; k <= i; ++k) std::getline(s, part, ',');
    return std::strtod(part.c_str(), nullptr);
  }
};

inline std::vector<std::string> split_cells(const std::string& line, char sep) {
  std::vector<std::string> cells;
  std::stringstream s(line);
  std::string cell;
  while (std::getline(s, cell, sep)) cells.push_back(cell);
  return cells;
}

inline void parse_range(const std::string& cell, double* lo, double* hi) {
  if (cell == "-") return;
  const size_t dots = cell.find("..");
  if (dots == std::string::npos) throw std::runtime_error("bad range " + cell);
  *lo = std::strtod(cell.substr(0, dots).c_str(), nullptr);
  *hi = std::strtod(cell.substr(dots + 2).c_str(), nullptr);
}

// The rows of data/<file>, in file order.
inline std::vector<ExpectedParam> read_param_table(const std::string& file) {
  const std::string path = std::string(NB_TEST_DATA_DIR) + "/" + file;
  std::ifstream in(path);
  if (!in) throw std::runtime_error("cannot read " + path);
  std::vector<ExpectedParam> rows;
  std::string line;
  std::getline(in, line);  // the header
  while (std::getline(in, line)) {
    if (line.empty()) continue;
    const std::vector<std::string> c = split_cells(line, '\t');
    if (c.size() != 14) throw std::runtime_error("row with " + std::to_string(c.size()) + " cells: " + line);
    const auto text = [](const std::string& v) { return v == "-" ? std::string() : v; };
    const auto integer = [](const std::string& v) { return v == "-" ? 0 : std::atoi(v.c_str()); };
    ExpectedParam p;
    p.index = integer(c[0]);
    p.disk_id = integer(c[1]);
    p.type = c[2];
    p.name = text(c[3]);
    p.text_row = integer(c[4]);
    p.dflt = text(c[5]);
    p.old = text(c[6]);
    parse_range(c[7], &p.valid_min, &p.valid_max);
    parse_range(c[8], &p.slider_min, &p.slider_max);
    p.precision = integer(c[9]);
    p.percent = c[10] == "yes";
    p.flags = text(c[11]);
    p.items_row = integer(c[12]);
    p.items = text(c[13]);
    rows.push_back(p);
  }
  return rows;
}

#endif  // NIMBRELLE_TESTS_EFFECT_PARAM_TABLE_FILE_H
