/*
 * Writes an effect's parameters as text tables, one row per parameter. describe_params lists the
 * definitions (type, default, range, flags) from each slot's `added`, and describe_values lists
 * the current values from its `def`. Both go through for_each_row, so index, disk id and name read
 * the same in the two tables. value_text and same_value handle one parameter at a time, as text
 * and as a comparison.
 */
#include "testhost/param_listing.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace nbth {

// Gives the shortest decimal text that reads back as the same float, so 0.1f is "0.1" and not
// "0.100000001".
std::string short_float(float v) {
  char text[48];
  // The range test comes first: converting a float beyond long long (or NaN) is undefined.
  if (v < 1e15f && v > -1e15f && v == static_cast<float>(static_cast<long long>(v))) {
    // Whole numbers need this path: in the loop below 100 would stop at one digit as "1e+02",
    // which already reads back as 100.
    std::snprintf(text, sizeof text, "%lld", static_cast<long long>(v));
    return text;
  }
  // Nine significant digits are enough for any float. 12.5 goes through "1e+01" and "12" before
  // "12.5" reads back equal. A NaN equals nothing, so the loop runs out and the last text stands.
  for (int digits = 1; digits <= 9; ++digits) {
    std::snprintf(text, sizeof text, "%.*g", digits, static_cast<double>(v));
    if (std::strtof(text, nullptr) == v) break;
  }
  return text;
}

namespace {

std::string format(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
std::string format(const char* fmt, ...) {
  // The result holds at most 511 characters; vsnprintf cuts what is longer and still ends the
  // text.
  char text[512];
  va_list args;
  va_start(args, fmt);
  std::vsnprintf(text, sizeof text, fmt, args);
  va_end(args);
  return text;
}

// PF_Fixed is 16.16 fixed point, with 65536 standing for 1: 98304 gives "1.5".
std::string fixed_text(PF_Fixed v) { return short_float(static_cast<float>(v / 65536.0)); }

std::string color_text(const PF_Pixel& p) {
  return format("rgb %u, %u, %u", p.red, p.green, p.blue);
}

// The n-th item (from 1) of a popup's "a|b|c".
std::string popup_item(const std::string& items, long n) {
  // For "a|b|c" and n = 3, start moves from 0 to 2 to 4. An n past the last item gives "?", and an
  // n below 1 gives the first item, as the loop does not run.
  size_t start = 0;
  for (long i = 1; i < n; ++i) {
    start = items.find('|', start);
    if (start == std::string::npos) return "?";
    ++start;
  }
  // For the last item find returns npos; the count is then far too large and substr stops at the
  // end of the string.
  return items.substr(start, items.find('|', start) - start);
}

std::string items_text(const std::string& items) {
  std::string out;
  for (char c : items) out += c == '|' ? std::string(" | ") : std::string(1, c);
  return out;
}

// The text columns of one row; a string left empty leaves its column blank.
struct Line {
  std::string type, dflt, range;
};

// Reads the definition as it was added and not the current one, so a listing of defaults does not
// change when values are edited.
Line describe(const ParamSlot& slot) {
  const PF_ParamDef& d = slot.added;
  // With this flag the definition's value field holds what projects saved before the parameter
  // existed get, which may differ from the default; both are then shown.
  const bool old = (d.flags & PF_ParamFlag_USE_VALUE_FOR_OLD_PROJECTS) != 0;
  Line l;
  switch (d.param_type) {
    case PF_Param_FLOAT_SLIDER: {
      const PF_FloatSliderDef& f = d.u.fs_d;
      const char* pct = (f.display_flags & PF_ValueDisplayFlag_PERCENT) ? "%" : "";
      l.type = "float";
      l.dflt = short_float(f.dephault) + pct;
      if (old) l.dflt += " (old projects: " + short_float(static_cast<float>(f.value)) + pct + ")";
      // A percent slider from 0 to 100 with one decimal reads "0..100%, slider 0..100, 1 decimal".
      l.range = format("%s..%s%s, slider %s..%s, %d decimal%s", short_float(f.valid_min).c_str(),
                       short_float(f.valid_max).c_str(), pct, short_float(f.slider_min).c_str(),
                       short_float(f.slider_max).c_str(), f.precision, f.precision == 1 ? "" : "s");
      break;
    }
    case PF_Param_ANGLE:
      l.type = "angle";
      l.dflt = fixed_text(d.u.ad.dephault) + " deg";
      if (old) l.dflt += " (old projects: " + fixed_text(d.u.ad.value) + " deg)";
      break;
    case PF_Param_POPUP:
      l.type = "popup";
      l.dflt = format("%d \"%s\"", d.u.pd.dephault, popup_item(slot.names, d.u.pd.dephault).c_str());
      if (old) l.dflt += format(" (old projects: %d)", static_cast<int>(d.u.pd.value));
      // The count comes from the definition and the items from the slot's names. They are appended
      // outside format, so its length limit does not cut them here.
      l.range = format("%d items: ", d.u.pd.num_choices) + items_text(slot.names);
      break;
    case PF_Param_CHECKBOX:
      l.type = "checkbox";
      l.dflt = d.u.bd.dephault ? "on" : "off";
      if (old) l.dflt += std::string(" (old projects: ") + (d.u.bd.value ? "on" : "off") + ")";
      break;
    case PF_Param_COLOR:
      l.type = "colour";
      l.dflt = color_text(d.u.cd.dephault);
      break;
    case PF_Param_POINT:
      l.type = "point";
      // A point's default is a percentage of the layer, whereas value_text shows the current point
      // in pixels.
      l.dflt = fixed_text(d.u.td.x_dephault) + "%, " + fixed_text(d.u.td.y_dephault) + "%";
      l.range = d.u.td.restrict_bounds ? "inside the layer" : "";
      break;
    case PF_Param_BUTTON:
      l.type = "button";
      l.dflt = "\"" + slot.names + "\"";
      break;
    case PF_Param_NO_DATA:
      l.type = "no data";
      l.range = format("%d x %d pixels", d.ui_width, d.ui_height);
      break;
    case PF_Param_GROUP_START:
      l.type = "group";
      break;
    case PF_Param_GROUP_END:
      l.type = "group end";
      break;
    case PF_Param_LAYER:
      l.type = "layer";
      break;
    // Types without a case, PF_Param_SLIDER and PF_Param_FIX_SLIDER among them, are listed by
    // number, although value_text can show the values of those two.
    default:
      l.type = format("type %d", static_cast<int>(d.param_type));
      break;
  }
  return l;
}

std::string flag_words(const PF_ParamDef& d) {
  std::vector<std::string> words;
  if (d.flags & PF_ParamFlag_SUPERVISE) words.push_back("supervised");
  if (d.flags & PF_ParamFlag_COLLAPSE_TWIRLY) {
    // The same flag is worded by where it sits: "collapsed" for a group, "folded" for a single
    // parameter.
    words.push_back(d.param_type == PF_Param_GROUP_START ? "collapsed" : "folded");
  }
  if (d.flags & PF_ParamFlag_USE_VALUE_FOR_OLD_PROJECTS) words.push_back("old-projects value");
  if (d.flags & PF_ParamFlag_SKIP_REVEAL_WHEN_UNHIDDEN) words.push_back("no reveal");
  if (d.ui_flags & PF_PUI_INVISIBLE) words.push_back("hidden");
  if (d.ui_flags & PF_PUI_CONTROL) words.push_back("custom UI");
  std::string out;
  for (const std::string& w : words) out += (out.empty() ? "" : ", ") + w;
  return out;
}

// Walks the parameters in order, with the name each is shown under: indented inside its group, a
// group's end named after the group, the input layer by its role.
template <typename Row>
void for_each_row(const EffectInstance& instance, Row row) {
  // Holds the name of the open group from its start row to its end row, since the end row is named
  // after it. One name is kept, so rows are indented one level at most.
  std::string group;
  for (size_t i = 0; i < instance.params.size(); ++i) {
    const ParamSlot& slot = instance.params[i];
    const PF_ParamDef& d = slot.added;
    const bool in_group = !group.empty() && d.param_type != PF_Param_GROUP_END;
    std::string name = i == 0 ? "(input layer)" : std::string(in_group ? "  " : "") + slot.def.name;
    if (d.param_type == PF_Param_GROUP_END) name = "(end of " + group + ")";
    const std::string disk = i == 0 ? "-" : std::to_string(slot.disk_id);
    row(i, slot, disk, name);
    // Updated after the row call, so a group's own start row is not indented and its end row can
    // still use the name.
    if (d.param_type == PF_Param_GROUP_START) group = slot.def.name;
    if (d.param_type == PF_Param_GROUP_END) group.clear();
  }
}

// The padded columns leave spaces behind when the last ones are empty; they are dropped before the
// line break.
std::string trimmed(std::string line) {
  while (!line.empty() && line.back() == ' ') line.pop_back();
  return line + "\n";
}

// A double held by a float slider: a value that came from a float as that float's shortest text,
// anything else with ten significant digits.
std::string double_text(double v) {
  const float f = static_cast<float>(v);
  // 0.1f stored as a double is 0.100000001490116 and prints as "0.1", because it survives the trip
  // through float.
  if (static_cast<double>(f) == v) return short_float(f);
  return format("%.10g", v);
}

}  // namespace

std::string describe_params(const EffectInstance& instance) {
  std::string out = format("%s (%s): %zu parameters\n", instance.effect->name.c_str(),
                           instance.effect->match_name.c_str(), instance.params.size());
  // The column widths must match those of the row format below, or the headings drift from their
  // columns.
  out += format("%5s %5s  %-28s %-9s %-32s %s\n", "index", "disk", "name", "type", "default",
                "range, flags");
  for_each_row(instance, [&](size_t i, const ParamSlot& slot, const std::string& disk,
                             const std::string& name) {
    const Line l = describe(slot);
    std::string tail = l.range;
    // The input layer at index 0 is listed without flags.
    const std::string flags = i == 0 ? "" : flag_words(slot.added);
    if (!flags.empty()) tail += (tail.empty() ? "[" : "  [") + flags + "]";
    out += trimmed(format("%5zu %5s  %-28s %-9s %-32s %s", i, disk.c_str(), name.c_str(),
                          l.type.c_str(), l.dflt.c_str(), tail.c_str()));
  });
  return out;
}

std::string value_text(const ParamSlot& slot) {
  const PF_ParamDef& d = slot.def;
  const PF_ParamDefUnion& u = d.u;
  switch (d.param_type) {
    case PF_Param_FLOAT_SLIDER:
      // The number comes from the current definition, the percent sign from the one added.
      return double_text(u.fs_d.value) +
             ((slot.added.u.fs_d.display_flags & PF_ValueDisplayFlag_PERCENT) ? "%" : "");
    case PF_Param_SLIDER:
      return format("%d", static_cast<int>(u.sd.value));
    case PF_Param_FIX_SLIDER:
      return fixed_text(u.fd.value);
    case PF_Param_ANGLE:
      return fixed_text(u.ad.value) + " deg";
    case PF_Param_POPUP:
      return format("%d \"%s\"", static_cast<int>(u.pd.value), popup_item(slot.names, u.pd.value).c_str());
    case PF_Param_CHECKBOX:
      return u.bd.value ? "on" : "off";
    case PF_Param_COLOR:
      return color_text(u.cd.value);
    case PF_Param_POINT:
      return fixed_text(u.td.x_value) + ", " + fixed_text(u.td.y_value) + " px";
    default:
      // Groups, buttons, layers and other types without a value here give an empty text.
      return "";
  }
}

bool same_value(const PF_ParamDef& a, const PF_ParamDef& b) {
  // Must come first: the union members compared below are chosen by a's type alone.
  if (a.param_type != b.param_type) return false;
  const PF_ParamDefUnion& x = a.u;
  const PF_ParamDefUnion& y = b.u;
  switch (a.param_type) {
    case PF_Param_FLOAT_SLIDER:
      // An exact comparison with no tolerance, so two values that print alike can still differ.
      return x.fs_d.value == y.fs_d.value;
    case PF_Param_SLIDER:
      return x.sd.value == y.sd.value;
    case PF_Param_FIX_SLIDER:
      return x.fd.value == y.fd.value;
    case PF_Param_ANGLE:
      return x.ad.value == y.ad.value;
    case PF_Param_POPUP:
      return x.pd.value == y.pd.value;
    case PF_Param_CHECKBOX:
      return x.bd.value == y.bd.value;
    case PF_Param_COLOR:
      // Alpha counts here though color_text leaves it out, so two colours shown alike may be
      // unequal.
      return x.cd.value.alpha == y.cd.value.alpha && x.cd.value.red == y.cd.value.red &&
             x.cd.value.green == y.cd.value.green && x.cd.value.blue == y.cd.value.blue;
    case PF_Param_POINT:
      return x.td.x_value == y.td.x_value && x.td.y_value == y.td.y_value;
    default:
      // With no value to compare, two parameters of the same type are equal.
      return true;
  }
}

std::string describe_values(const EffectInstance& instance, const std::string& marks) {
  std::string out = format("  %5s %5s  %-28s %-9s %s\n", "index", "disk", "name", "type", "value");
  for_each_row(instance, [&](size_t i, const ParamSlot& slot, const std::string& disk,
                             const std::string& name) {
    // marks has one character per parameter index; rows beyond its end get a blank, so an empty
    // string marks nothing.
    const char mark = i < marks.size() ? marks[i] : ' ';
    // The mark and a space fill the two columns that the heading leaves blank at its start.
    out += trimmed(format("%c %5zu %5s  %-28s %-9s %s", mark, i, disk.c_str(), name.c_str(),
                          describe(slot).type.c_str(), value_text(slot).c_str()));
  });
  return out;
}

}  // namespace nbth
