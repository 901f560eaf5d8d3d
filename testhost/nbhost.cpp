// nbhost: drive the Nimbrelle plug-ins from the command line through the simulated host.
//
//   nbhost [--mac | --plugin FILE] [--premiere] [--preset NAME] COMMAND [EFFECT]
//
// Commands:
//   effects   the effects the plug-in registers, and its PiPL resources when it ships them
//   about     each effect's About text
//   setup     global set-up of each effect: the version and flag words it declares
//   params    each effect's parameters (or only EFFECT's, by name or match name): index, disk ID,
//             name, type, default, range and flags
//   params --preset NAME
//             the values of a new instance of the effect with the Preset popup after choosing the
//             preset NAME (as the popup shows it, any case) in a comp without a camera, each value
//             marked when the preset wrote it. The user picks the item as in the effect panel: the
//             host sets the popup and sends the plug-in user-changed-param of Preset, and the
//             plug-in's own handler writes the preset's values.
//
//   render [--preset NAME] [--set "Parameter Name=value"]... [--size WxH] [--depth 8|16|32]
//          [--time SECONDS] -o OUT.png
//             one frame of the main effect on a solid filling a comp of that size (default
//             1920 x 1080, preset Cumulus), through smart pre-render and smart render of the loaded
//             plug-in: an 8- or 16-bit PNG, or for 32 bits a PFM of linear floats (OUT's extension is
//             kept as given). Parameter names are those `params` lists; numbers, popup items by name
//             or number, checkboxes as on/off, colours as R,G,B in 0..255.
//
// --premiere runs the commands as Premiere Pro (application ID 'PrMr').
#include <dlfcn.h>
#include <png.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cctype>
#include <cstring>
#include <exception>
#include <functional>
#include <string>
#include <vector>

#include "testhost/host.h"
#include "testhost/param_listing.h"
#include "testhost/pipl_reader.h"
#include "testhost/smart_render.h"

namespace {

struct Options {
  std::string plugin = NB_PLUGIN_WIN_PATH;
  bool premiere = false;
  std::string effect;  // the effect a command is limited to (name or match name); empty: all
  bool with_preset = false;  // params --preset NAME
  std::string preset;
  // render
  std::vector<std::string> sets;  // "Parameter Name=value"
  long width = 1920, height = 1080;
  int depth = 8;
  double seconds = 0.0;
  std::string out;
};
Options g_options;

bool selected(const nbth::EffectRegistration& e) {
  return g_options.effect.empty() || g_options.effect == e.name || g_options.effect == e.match_name;
}

std::string version_text(A_u_long v) {
  char text[64];
  std::snprintf(text, sizeof text, "%u.%u.%u stage %u build %u (0x%08X)", v >> 19, (v >> 15) & 0xF,
                (v >> 11) & 0xF, (v >> 9) & 0x3, v & 0x1FF, v);
  return text;
}

// The host's message text, its line breaks ('\r') shown as new lines.
std::string message_lines(const char* msg) {
  std::string s(msg);
  for (char& c : s) {
    if (c == '\r') c = '\n';
  }
  return s;
}

int cmd_effects(nbth::Host& host, nbth::Plugin& plugin) {
  (void)host;
  for (const nbth::EffectRegistration& e : plugin.effects()) {
    std::printf("%s\n  match name   %s\n  category     %s\n  entry point  %s%s\n  API version  %d.%d\n",
                e.name.c_str(), e.match_name.c_str(), e.category.c_str(),
                e.entry_point_name.c_str(), e.entry != nullptr ? "" : " (not exported)",
                e.api_version_major, e.api_version_minor);
  }
  const std::vector<nbth::PiplResourceFile> resources = nbth::read_pipl_resources(plugin.path());
  for (const nbth::PiplResourceFile& r : resources) {
    nbth::Pipl pipl;
    std::string error;
    std::printf("PiPL %d (language %d), %zu bytes: ", r.id, r.language, r.bytes.size());
    if (!nbth::parse_pipl(r.bytes, &pipl, &error)) {
      std::printf("unreadable: %s\n", error.c_str());
      continue;
    }
    std::printf("%zu properties\n", pipl.properties.size());
    for (const nbth::PiplProperty& p : pipl.properties) {
      std::printf("  %s  %2u bytes ", nbth::fourcc_text(p.key).c_str(), p.length);
      const std::string key = nbth::fourcc_text(p.key);
      if (key == "name" || key == "catg" || key == "eMNA") {
        std::printf(" \"%s\"", nbth::pipl_pascal_string(p.data).c_str());
      } else if (key == "8664") {
        std::printf(" \"%s\"", nbth::pipl_c_string(p.data).c_str());
      } else if (key == "kind") {
        std::printf(" '%s'", nbth::fourcc_text(nbth::pipl_u32(p.data, 0)).c_str());
      } else if (key == "eVER") {
        std::printf(" %s", version_text(nbth::pipl_u32(p.data, 0)).c_str());
      } else if (p.length == 4) {
        std::printf(" 0x%08X", nbth::pipl_u32(p.data, 0));
      }
      std::printf("\n");
    }
  }
  return 0;
}

int cmd_about(nbth::Host& host, nbth::Plugin& plugin) {
  int status = 0;
  for (const nbth::EffectRegistration& e : plugin.effects()) {
    nbth::EffectInstance& fx = host.apply(plugin, e.match_name);
    const nbth::CommandResult r = host.about(fx);
    if (r.err != PF_Err_NONE) {
      std::printf("%s: about failed with %d\n", e.name.c_str(), r.err);
      status = 1;
      continue;
    }
    std::printf("%s\n\n", message_lines(r.out.return_msg).c_str());
  }
  return status;
}

int cmd_setup(nbth::Host& host, nbth::Plugin& plugin) {
  int status = 0;
  for (const nbth::EffectRegistration& e : plugin.effects()) {
    nbth::EffectInstance& fx = host.apply(plugin, e.match_name);
    const nbth::CommandResult r = host.global_setup(fx);
    std::printf("%s: %s\n  version    %s\n  out_flags  0x%08X\n  out_flags2 0x%08X\n",
                e.name.c_str(), r.err == PF_Err_NONE ? "ok" : "failed",
                version_text(r.out.my_version).c_str(), static_cast<unsigned>(r.out.out_flags),
                static_cast<unsigned>(r.out.out_flags2));
    if (r.err != PF_Err_NONE) status = 1;
  }
  std::printf("AEGP registrations: %zu, idle hooks: %zu\n", host.project().registrations.size(),
              host.project().idle_hooks.size());
  return status;
}

std::string lower(std::string s) {
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

// The items of a popup's "a|b|c", the first one at index 0.
std::vector<std::string> popup_items(const std::string& names) {
  std::vector<std::string> items;
  size_t start = 0;
  for (;;) {
    const size_t bar = names.find('|', start);
    items.push_back(names.substr(start, bar - start));
    if (bar == std::string::npos) return items;
    start = bar + 1;
  }
}

// The index of an instance's Preset popup, or -1 when its effect has none.
int preset_popup(const nbth::EffectInstance& fx) {
  for (size_t i = 1; i < fx.params.size(); ++i) {
    const PF_ParamDef& d = fx.params[i].def;
    if (d.param_type == PF_Param_POPUP && std::strcmp(d.name, "Preset") == 0) return static_cast<int>(i);
  }
  return -1;
}

// A new instance of the effect with the Preset popup, on a solid in a 1920 x 1080 comp that has no
// camera, its parameters at their defaults; null (with a message) when no selected effect has one.
nbth::EffectInstance* new_instance_with_presets(nbth::Host& host, nbth::Plugin& plugin) {
  for (const nbth::EffectRegistration& e : plugin.effects()) {
    if (!selected(e)) continue;
    nbth::EffectInstance& fx = host.apply(plugin, e.match_name);
    host.global_setup(fx);
    nbth::Comp& comp = host.project().add_comp(fx.width, fx.height);
    nbth::Layer solid;
    solid.name = "Solid";
    host.project().attach_effect(host.project().add_layer(comp, solid), fx);
    const nbth::CommandResult r = host.create_instance(fx);
    if (r.err != PF_Err_NONE) {
      std::fprintf(stderr, "nbhost: parameter set-up of %s failed with %d\n", e.name.c_str(), r.err);
      return nullptr;
    }
    if (preset_popup(fx) >= 0) return &fx;
  }
  std::fprintf(stderr, "nbhost: no effect%s%s has a Preset popup\n",
               g_options.effect.empty() ? "" : " named ", g_options.effect.c_str());
  return nullptr;
}

// params --preset NAME: the user picks the preset in a new instance; the listing shows every value
// afterwards, `*` where it differs from the new instance's and `=` where the preset wrote the value
// the instance already had.
int cmd_params_preset(nbth::Host& host, nbth::Plugin& plugin) {
  nbth::EffectInstance* fx = new_instance_with_presets(host, plugin);
  if (fx == nullptr) return 1;
  const int popup = preset_popup(*fx);
  const std::vector<std::string> items = popup_items(fx->params[popup].names);
  // The looks are the items after the first: that one ("Custom") is the state a manual change
  // leaves, not a look to choose.
  int preset = 0;
  for (int item = 2; item <= static_cast<int>(items.size()); ++item) {
    if (lower(items[item - 1]) == lower(g_options.preset)) preset = item;
  }
  if (preset == 0) {
    std::fprintf(stderr, "nbhost: no preset named \"%s\"; the presets are:\n", g_options.preset.c_str());
    for (int item = 2; item <= static_cast<int>(items.size()); ++item) {
      std::fprintf(stderr, "  %s\n", items[item - 1].c_str());
    }
    return 1;
  }

  std::vector<PF_ParamDef> fresh;
  for (const nbth::ParamSlot& slot : fx->params) fresh.push_back(slot.def);

  // The user picks the item in the effect panel; the plug-in's Preset handler does the rest.
  std::vector<int> changed;
  const nbth::CommandResult r = host.user_edit(*fx, popup, nbth::Value::of(preset), &changed);
  if (r.err != PF_Err_NONE) {
    std::fprintf(stderr, "nbhost: choosing the preset failed with %d\n", r.err);
    return 1;
  }
  const char* how = "applied by the plug-in's Preset handler";

  std::string marks(fx->params.size(), ' ');
  for (size_t i = 1; i < fx->params.size(); ++i) {
    if (!nbth::same_value(fx->params[i].def, fresh[i])) marks[i] = '*';
  }
  for (int i : changed) {
    if (i != popup && marks[static_cast<size_t>(i)] == ' ') marks[static_cast<size_t>(i)] = '=';
  }
  std::printf("%s (%s), preset %d \"%s\" chosen in a new instance in a %d x %d comp without a camera:\n"
              "%s.\n* the value differs from the new instance's, = the preset wrote the same value\n",
              fx->effect->name.c_str(), fx->effect->match_name.c_str(), preset,
              items[preset - 1].c_str(), static_cast<int>(fx->width), static_cast<int>(fx->height), how);
  std::printf("%s", nbth::describe_values(*fx, marks).c_str());
  return 0;
}

int cmd_params(nbth::Host& host, nbth::Plugin& plugin) {
  if (g_options.with_preset) return cmd_params_preset(host, plugin);
  int status = 0;
  bool any = false;
  for (const nbth::EffectRegistration& e : plugin.effects()) {
    if (!selected(e)) continue;
    if (any) std::printf("\n");
    any = true;
    nbth::EffectInstance& fx = host.apply(plugin, e.match_name);
    host.global_setup(fx);
    const nbth::CommandResult r = host.create_instance(fx);
    std::printf("%s", nbth::describe_params(fx).c_str());
    if (r.err != PF_Err_NONE) {
      std::printf("parameter set-up failed with %d\n", r.err);
      status = 1;
    } else {
      std::printf("num_params %d; custom UI %s\n", r.out.num_params,
                  fx.custom_ui_registered ? "registered" : "not registered");
    }
  }
  if (!any) {
    std::fprintf(stderr, "nbhost: no effect named %s\n", g_options.effect.c_str());
    return 1;
  }
  return status;
}

// --- render ---

// The parameter of `fx` named `name` (as `params` lists it), or -1.
int param_named(const nbth::EffectInstance& fx, const std::string& name) {
  for (size_t i = 1; i < fx.params.size(); ++i) {
    if (name == fx.params[i].def.name) return static_cast<int>(i);
  }
  return -1;
}

bool parse_number(const std::string& text, double* out) {
  if (text.empty()) return false;
  char* end = nullptr;
  const double v = std::strtod(text.c_str(), &end);
  if (end == nullptr || *end != '\0' || !std::isfinite(v)) return false;
  *out = v;
  return true;
}

// The value `text` means for parameter definition `d`; false with a message naming what is valid.
bool parse_param_value(const nbth::ParamSlot& slot, const std::string& text, nbth::Value* v,
                       std::string* valid) {
  const PF_ParamDef& d = slot.def;
  double x = 0;
  char range[160];
  switch (d.param_type) {
    case PF_Param_FLOAT_SLIDER:
      std::snprintf(range, sizeof range, "a number from %g to %g", d.u.fs_d.valid_min, d.u.fs_d.valid_max);
      *valid = range;
      if (!parse_number(text, &x) || x < d.u.fs_d.valid_min || x > d.u.fs_d.valid_max) return false;
      *v = nbth::Value::of(x);
      return true;
    case PF_Param_SLIDER:
      std::snprintf(range, sizeof range, "a whole number from %d to %d", static_cast<int>(d.u.sd.valid_min),
                    static_cast<int>(d.u.sd.valid_max));
      *valid = range;
      if (!parse_number(text, &x) || x != std::floor(x) || x < d.u.sd.valid_min || x > d.u.sd.valid_max) {
        return false;
      }
      *v = nbth::Value::of(x);
      return true;
    case PF_Param_ANGLE:
      *valid = "an angle in degrees from -1000000 to 1000000";
      if (!parse_number(text, &x) || std::fabs(x) > 1e6) return false;
      *v = nbth::Value::of(x);
      return true;
    case PF_Param_CHECKBOX:
      *valid = "on or off";
      if (text == "on" || text == "1") {
        *v = nbth::Value::of(1);
      } else if (text == "off" || text == "0") {
        *v = nbth::Value::of(0);
      } else {
        return false;
      }
      return true;
    case PF_Param_POPUP: {
      const std::vector<std::string> items = popup_items(slot.names);
      *valid = "one of:";
      for (size_t i = 0; i < items.size(); ++i) {
        if (items[i] == "(-") continue;
        *valid += " \"" + items[i] + "\"";
      }
      *valid += ", or its number 1.." + std::to_string(items.size());
      for (size_t i = 0; i < items.size(); ++i) {
        if (lower(items[i]) == lower(text) && items[i] != "(-") {
          *v = nbth::Value::of(static_cast<double>(i + 1));
          return true;
        }
      }
      if (parse_number(text, &x) && x == std::floor(x) && x >= 1 && x <= static_cast<double>(items.size())) {
        *v = nbth::Value::of(x);
        return true;
      }
      return false;
    }
    case PF_Param_COLOR: {
      *valid = "R,G,B with each from 0 to 255";
      double c[3];
      size_t start = 0;
      for (int k = 0; k < 3; ++k) {
        const size_t comma = text.find(',', start);
        if ((k < 2) != (comma != std::string::npos)) return false;
        const std::string part = text.substr(start, k < 2 ? comma - start : std::string::npos);
        if (!parse_number(part, &c[k]) || c[k] < 0 || c[k] > 255) return false;
        start = comma + 1;
      }
      *v = nbth::Value::of(c[0] / 255.0, c[1] / 255.0, c[2] / 255.0, 1.0);
      return true;
    }
    default:
      *valid = "nothing: nbhost cannot set this kind of parameter";
      return false;
  }
}

bool write_png(const PF_EffectWorld& w, int depth, const std::string& path) {
  FILE* f = std::fopen(path.c_str(), "wb");
  if (f == nullptr) return false;
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png != nullptr ? png_create_info_struct(png) : nullptr;
  if (png == nullptr || info == nullptr) {
    png_destroy_write_struct(&png, info != nullptr ? &info : nullptr);
    std::fclose(f);
    return false;
  }
  const size_t channel_bytes = depth == 16 ? 2 : 1;
  std::vector<unsigned char> row(static_cast<size_t>(w.width) * 4 * channel_bytes);
  if (setjmp(png_jmpbuf(png))) {
    png_destroy_write_struct(&png, &info);
    std::fclose(f);
    return false;
  }
  png_init_io(png, f);
  png_set_IHDR(png, info, static_cast<png_uint_32>(w.width), static_cast<png_uint_32>(w.height), depth == 16 ? 16 : 8,
               PNG_COLOR_TYPE_RGB_ALPHA, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
               PNG_FILTER_TYPE_DEFAULT);
  png_write_info(png, info);
  for (A_long y = 0; y < w.height; ++y) {
    const char* src = static_cast<const char*>(w.data) + static_cast<size_t>(y) * static_cast<size_t>(w.rowbytes);
    for (A_long x = 0; x < w.width; ++x) {
      unsigned char* dst = &row[static_cast<size_t>(x) * 4 * channel_bytes];
      if (depth == 16) {
        const PF_Pixel16& p = reinterpret_cast<const PF_Pixel16*>(src)[x];
        const unsigned channels[4] = {p.red, p.green, p.blue, p.alpha};
        for (int c = 0; c < 4; ++c) {
          // The host's 16-bit range is 0..32768; PNG's is 0..65535. Big-endian samples.
          const unsigned v = std::min(32768u, channels[c]) * 65535u / 32768u;
          dst[2 * c] = static_cast<unsigned char>(v >> 8);
          dst[2 * c + 1] = static_cast<unsigned char>(v & 0xFF);
        }
      } else {
        const PF_Pixel& p = reinterpret_cast<const PF_Pixel*>(src)[x];
        dst[0] = p.red;
        dst[1] = p.green;
        dst[2] = p.blue;
        dst[3] = p.alpha;
      }
    }
    png_write_row(png, row.data());
  }
  png_write_end(png, nullptr);
  png_destroy_write_struct(&png, &info);
  return std::fclose(f) == 0;
}

// A PFM (colour, little-endian, rows from the bottom) of the float world's red, green and blue.
bool write_pfm(const PF_EffectWorld& w, const std::string& path) {
  FILE* f = std::fopen(path.c_str(), "wb");
  if (f == nullptr) return false;
  std::fprintf(f, "PF\n%d %d\n-1.0\n", static_cast<int>(w.width), static_cast<int>(w.height));
  std::vector<float> row(static_cast<size_t>(w.width) * 3);
  bool ok = true;
  for (A_long y = w.height - 1; y >= 0 && ok; --y) {
    const auto* src = reinterpret_cast<const PF_PixelFloat*>(static_cast<const char*>(w.data) +
                                                              static_cast<size_t>(y) * static_cast<size_t>(w.rowbytes));
    for (A_long x = 0; x < w.width; ++x) {
      row[3 * static_cast<size_t>(x)] = src[x].red;
      row[3 * static_cast<size_t>(x) + 1] = src[x].green;
      row[3 * static_cast<size_t>(x) + 2] = src[x].blue;
    }
    ok = std::fwrite(row.data(), sizeof(float), row.size(), f) == row.size();
  }
  return std::fclose(f) == 0 && ok;
}

int cmd_render(nbth::Host& host, nbth::Plugin& plugin) {
  const Options& opt = g_options;
  const nbth::EffectRegistration* main_effect = nullptr;
  for (const nbth::EffectRegistration& e : plugin.effects()) {
    if (!selected(e)) continue;
    main_effect = &e;
    break;
  }
  if (main_effect == nullptr) {
    std::fprintf(stderr, "nbhost: the plug-in has no effect to render\n");
    return 1;
  }
  nbth::EffectInstance& fx = host.apply(plugin, main_effect->match_name);
  fx.width = static_cast<A_long>(opt.width);
  fx.height = static_cast<A_long>(opt.height);
  host.global_setup(fx);
  nbth::Comp& comp = host.project().add_comp(fx.width, fx.height);
  // The comp's current time: the frame the commands describe.
  comp.current_time = opt.seconds;
  comp.duration = std::max(comp.duration, opt.seconds + 1.0);
  nbth::Layer solid;
  solid.name = "Solid";
  host.project().attach_effect(host.project().add_layer(comp, solid), fx);
  const nbth::CommandResult created = host.create_instance(fx);
  if (created.err != PF_Err_NONE) {
    std::fprintf(stderr, "nbhost: parameter set-up failed with %d\n", created.err);
    return 1;
  }
  const int popup = preset_popup(fx);
  if (popup < 0) {
    std::fprintf(stderr, "nbhost: %s has no Preset popup\n", main_effect->name.c_str());
    return 1;
  }
  const std::vector<std::string> items = popup_items(fx.params[popup].names);
  int preset = 0;
  for (int item = 2; item <= static_cast<int>(items.size()); ++item) {
    if (lower(items[item - 1]) == lower(opt.preset)) preset = item;
  }
  if (preset == 0) {
    std::fprintf(stderr, "nbhost: no preset named \"%s\"; the presets are:\n", opt.preset.c_str());
    for (int item = 2; item <= static_cast<int>(items.size()); ++item) {
      std::fprintf(stderr, "  %s\n", items[item - 1].c_str());
    }
    return 1;
  }
  nbth::CommandResult r = host.user_edit(fx, popup, nbth::Value::of(preset));
  if (r.err != PF_Err_NONE) {
    std::fprintf(stderr, "nbhost: choosing the preset failed with %d\n", r.err);
    return 1;
  }
  for (const std::string& set : opt.sets) {
    const size_t eq = set.find('=');
    const std::string name = set.substr(0, eq);
    const int index = eq == std::string::npos ? -1 : param_named(fx, name);
    if (index < 0) {
      std::fprintf(stderr, "nbhost: no parameter named \"%s\" (--set takes \"Parameter Name=value\"); the parameters are:\n",
                   name.c_str());
      for (size_t i = 1; i < fx.params.size(); ++i) std::fprintf(stderr, "  %s\n", fx.params[i].def.name);
      return 1;
    }
    nbth::Value v;
    std::string valid;
    if (!parse_param_value(fx.params[static_cast<size_t>(index)], set.substr(eq + 1), &v, &valid)) {
      std::fprintf(stderr, "nbhost: bad value \"%s\" for %s; it takes %s\n", set.substr(eq + 1).c_str(),
                   name.c_str(), valid.c_str());
      return 1;
    }
    r = host.user_edit(fx, index, v);
    if (r.err != PF_Err_NONE) {
      std::fprintf(stderr, "nbhost: setting %s failed with %d\n", name.c_str(), r.err);
      return 1;
    }
  }

  // The solid: opaque black, at the frame's depth.
  const PF_PixelFormat format = nbth::pixel_format_of_depth(opt.depth);
  nbth::SmartFrame frame;
  frame.bit_depth = opt.depth;
  frame.input = host.make_world(fx.width, fx.height, format);
  for (A_long y = 0; y < fx.height; ++y) {
    char* row = static_cast<char*>(frame.input->data) + static_cast<size_t>(y) * static_cast<size_t>(frame.input->rowbytes);
    for (A_long x = 0; x < fx.width; ++x) {
      if (opt.depth == 32) {
        reinterpret_cast<PF_PixelFloat*>(row)[x] = PF_PixelFloat{1.0f, 0.0f, 0.0f, 0.0f};
      } else if (opt.depth == 16) {
        reinterpret_cast<PF_Pixel16*>(row)[x] = PF_Pixel16{32768, 0, 0, 0};
      } else {
        reinterpret_cast<PF_Pixel*>(row)[x] = PF_Pixel{255, 0, 0, 0};
      }
    }
  }
  const auto start = std::chrono::steady_clock::now();
  r = host.render_frame(fx, frame);
  const double ms =
      std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
  if (r.err != PF_Err_NONE || frame.output == nullptr) {
    std::fprintf(stderr, "nbhost: the render failed with %d%s%s\n", r.err, r.out.return_msg[0] ? ": " : "",
                 r.out.return_msg);
    return 1;
  }
  const bool written = opt.depth == 32 ? write_pfm(*frame.output, opt.out)
                                       : write_png(*frame.output, opt.depth, opt.out);
  if (!written) {
    std::fprintf(stderr, "nbhost: cannot write %s\n", opt.out.c_str());
    return 1;
  }
  std::printf("%s: %d x %d, %d-bit, preset %s, time %g s: rendered in %.1f ms\n", opt.out.c_str(),
              static_cast<int>(frame.output->width), static_cast<int>(frame.output->height), opt.depth,
              items[preset - 1].c_str(), fx.current_time / static_cast<double>(fx.time_scale), ms);
  return 0;
}

struct Command {
  const char* name;
  const char* help;
  int (*run)(nbth::Host&, nbth::Plugin&);
};

const Command kCommands[] = {
    {"effects", "the registered effects and the PiPL resources", cmd_effects},
    {"about", "each effect's About text", cmd_about},
    {"setup", "global set-up of each effect: version and flag words", cmd_setup},
    {"params", "each effect's parameters (or EFFECT's): disk ID, type, default, range;\n"
               "           with --preset NAME, the values after choosing that preset in a new\n"
               "           instance (in a comp without a camera), each one the preset wrote marked",
     cmd_params},
    {"render", "one frame of the main effect through smart pre-render and smart render:\n"
               "           render [--preset NAME] [--set \"Name=value\"]... [--size WxH]\n"
               "           [--depth 8|16|32] [--time SECONDS] -o OUT.png",
     cmd_render},
};

int usage() {
  std::fprintf(stderr,
               "usage: nbhost [--mac | --plugin FILE] [--premiere] [--preset NAME] COMMAND [EFFECT]\n"
               "       nbhost render [--preset NAME] [--set \"Name=value\"]... [--size WxH] [--depth 8|16|32] "
               "[--time SECONDS] -o OUT.png\n\n"
               "commands:\n");
  for (const Command& c : kCommands) std::fprintf(stderr, "  %-8s %s\n", c.name, c.help);
  std::fprintf(stderr, "\nThe default plug-in is %s.\n", NB_PLUGIN_WIN_PATH);
  return 2;
}

}  // namespace

// A render option's value, or null after a usage message when it is missing.
const char* option_value(int argc, char** argv, int* i) {
  if (*i + 1 >= argc) {
    std::fprintf(stderr, "nbhost: %s needs a value\n", argv[*i]);
    return nullptr;
  }
  return argv[++*i];
}

int main(int argc, char** argv) {
  Options& opt = g_options;
  std::string command;
  bool render_options = false;
  bool have_out = false;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--mac") {
      opt.plugin = NB_PLUGIN_MAC_PATH;
    } else if (arg == "--plugin" && i + 1 < argc) {
      opt.plugin = argv[++i];
    } else if (arg == "--preset") {
      const char* v = option_value(argc, argv, &i);
      if (v == nullptr) return usage();
      opt.with_preset = true;
      opt.preset = v;
    } else if (arg == "--premiere") {
      opt.premiere = true;
    } else if (arg == "-h" || arg == "--help") {
      return usage();
    } else if (arg == "--set" || arg == "--size" || arg == "--depth" || arg == "--time" || arg == "-o") {
      const char* v = option_value(argc, argv, &i);
      if (v == nullptr) return usage();
      render_options = true;
      const std::string value = v;
      if (arg == "--set") {
        opt.sets.push_back(value);
      } else if (arg == "-o") {
        opt.out = value;
        have_out = !value.empty();
      } else if (arg == "--size") {
        char* end = nullptr;
        const long w = std::strtol(value.c_str(), &end, 10);
        long h = 0;
        bool ok = end != value.c_str() && (*end == 'x' || *end == 'X');
        if (ok) {
          const char* hs = end + 1;
          h = std::strtol(hs, &end, 10);
          ok = end != hs && *end == '\0';
        }
        // The host's layers are at most 30000 pixels a side.
        if (!ok || w < 1 || h < 1 || w > 30000 || h > 30000) {
          std::fprintf(stderr, "nbhost: bad --size \"%s\": give WxH, each from 1 to 30000\n", v);
          return 1;
        }
        opt.width = w;
        opt.height = h;
      } else if (arg == "--depth") {
        if (value != "8" && value != "16" && value != "32") {
          std::fprintf(stderr, "nbhost: bad --depth \"%s\": give 8, 16 or 32\n", v);
          return 1;
        }
        opt.depth = std::atoi(v);
      } else {
        char* end = nullptr;
        const double s = std::strtod(v, &end);
        // Host times are 32-bit counts of 1/24 s.
        if (end == v || *end != '\0' || !std::isfinite(s) || s < 0 || s > 80000000.0) {
          std::fprintf(stderr, "nbhost: bad --time \"%s\": give seconds from 0 to 80000000\n", v);
          return 1;
        }
        opt.seconds = s;
      }
    } else if (command.empty()) {
      command = arg;
    } else if (opt.effect.empty()) {
      opt.effect = arg;
    } else {
      return usage();
    }
  }
  if (command == "render") {
    if (!have_out) {
      std::fprintf(stderr, "nbhost: render needs -o OUT.png\n");
      return usage();
    }
    if (!opt.with_preset) opt.preset = "Cumulus";
  } else if (opt.with_preset && command != "params") {
    return usage();
  } else if (render_options) {
    return usage();
  }
  for (const Command& c : kCommands) {
    if (command != c.name) continue;
    try {
      nbth::Host host;
      if (opt.premiere) host.set_application(PF_ApplId_PREMIERE);
      nbth::Plugin& plugin = host.load(opt.plugin);
      // A render leaves the plug-in's process-wide caches (its noise volumes) built; keep the
      // library mapped until the process ends, as a host does, so they stay its own until exit.
      if (command == "render") dlopen(opt.plugin.c_str(), RTLD_NOW | RTLD_NOLOAD | RTLD_NODELETE);
      return c.run(host, plugin);
    } catch (const std::exception& e) {
      std::fprintf(stderr, "nbhost: %s\n", e.what());
      return 1;
    }
  }
  return usage();
}
