#include "testhost/param_listing.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace nbth {

std::string short_float(float v) {
  char text[48];
  if (v == static_cast<float>(static_cast<long long>(v)) && v < 1e15f && v > -1e15f) {
    std::snprintf(text, sizeof text, "%lld", static_cast<long long>(v));
    return text;
  }
  for (int digits = 1; digits <= 9; ++digits) {
    std::snprintf(text, sizeof text, "%.*g", digits, static_cast<double>(v));
    if (std::strtof(text, nullptr) == v) break;
  }
  return text;
}

namespace {

std::string format(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
std::string format(const char* fmt, ...) {
  char text[512];
  va_list args;
  va_start(args, fmt);
  std::vsnprintf(text, sizeof text, fmt, args);
  va_end(args);
  return text;
}

std::string fixed_text(PF_Fixed v) { return short_float(static_cast<float>(v / 65536.0)); }

std::string color_text(const PF_Pixel& p) {
  return format("rgb %u, %u, %u", p.red, p.green, p.blue);
}

// The n-th item (from 1) of a popup's "a|b|c".
std::string popup_item(const std::string& items, long n) {
  size_t start = 0;
  for (long i = 1; i < n; ++i) {
    start = items.find('|', start);
    if (start == std::string::npos) return "?";
    ++start;
  }
  return items.substr(start, items.find('|', start) - start);
}

std::string items_text(const std::string& items) {
  std::string out;
  for (char c : items) out += c == '|' ? std::string(" | ") : std::string(1, c);
  return out;
}

struct Line {
  std::string type, dflt, range;
};

Line describe(const ParamSlot& slot) {
  const PF_ParamDef& d = slot.added;
  const bool old = (d.flags & PF_ParamFlag_USE_VALUE_FOR_OLD_PROJECTS) != 0;
  Line l;
  switch (d.param_type) {
    case PF_Param_FLOAT_SLIDER: {
      const PF_FloatSliderDef& f = d.u.fs_d;
      const char* pct = (f.display_flags & PF_ValueDisplayFlag_PERCENT) ? "%" : "";
      l.type = "float";
      l.dflt = short_float(f.dephault) + pct;
      if (old) l.dflt += " (old projects: " + short_float(static_cast<float>(f.value)) + pct + ")";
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

}  // namespace

std::string describe_params(const EffectInstance& instance) {
  std::string out = format("%s (%s): %zu parameters\n", instance.effect->name.c_str(),
                           instance.effect->match_name.c_str(), instance.params.size());
  out += format("%5s %5s  %-28s %-9s %-32s %s\n", "index", "disk", "name", "type", "default",
                "range, flags");
  std::string group;
  for (size_t i = 0; i < instance.params.size(); ++i) {
    const ParamSlot& slot = instance.params[i];
    const PF_ParamDef& d = slot.added;
    const bool in_group = !group.empty() && d.param_type != PF_Param_GROUP_END;
    std::string name = i == 0 ? "(input layer)" : std::string(in_group ? "  " : "") + slot.def.name;
    if (d.param_type == PF_Param_GROUP_END) name = "(end of " + group + ")";
    const Line l = describe(slot);
    std::string disk = i == 0 ? "-" : std::to_string(slot.disk_id);
    std::string tail = l.range;
    const std::string flags = i == 0 ? "" : flag_words(d);
    if (!flags.empty()) tail += (tail.empty() ? "[" : "  [") + flags + "]";
    std::string line = format("%5zu %5s  %-28s %-9s %-32s %s", i, disk.c_str(), name.c_str(),
                              l.type.c_str(), l.dflt.c_str(), tail.c_str());
    while (!line.empty() && line.back() == ' ') line.pop_back();
    out += line + "\n";
    if (d.param_type == PF_Param_GROUP_START) group = slot.def.name;
    if (d.param_type == PF_Param_GROUP_END) group.clear();
  }
  return out;
}

}  // namespace nbth
