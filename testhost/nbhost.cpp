// nbhost: drive the Nimbrelle plug-ins from the command line through the simulated host.
//
//   nbhost [--mac | --plugin FILE] [--premiere] [--preset NAME] COMMAND [EFFECT]
//
// The plug-in is the build's own: nbhost looks for it beside itself in the build tree
// (<folder of nbhost>/../plugins/Nimbrelle.so, NimbrelleMac.so with --mac), so a build folder
// can be moved or copied whole; --plugin FILE loads another file.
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
//          [--time SECONDS | --frames FIRST..LAST [--fps N]] [--camera TILT,PAN,ZOOM]
//          [--plate IMAGE.png [--match-plate]] -o OUT.png
//             frames of the main effect on a layer filling a comp of that size (default
//             1920 x 1080, preset Cumulus), through smart pre-render and smart render of the loaded
//             plug-in: 8- or 16-bit PNGs, or for 32 bits PFMs of linear floats (OUT's extension must
//             be the format's, or none). A file is written whole or not at all: into a temporary
//             file beside it, renamed over OUT once flushed; `-o -`, a pipe, a terminal or a
//             device are written straight, once. On a terminal a line inside each frame shows its
//             progress; Ctrl-C, SIGTERM and SIGHUP stop the render. See kRenderHelp below.
//
//   skymatch IMAGE.png [--job read-sky|find-sun|find-camera|all] [--sky-area whole|masks]
//            [--mask x,y x,y x,y ...]... [--light-from sky|clouds]
//             Sky Match's jobs on the image (a footage layer in a comp of its size), run through
//             the plug-in's buttons and idle hook; prints what they wrote or showed. See
//             nbhost_skymatch.h.
//
// --premiere runs the commands as Premiere Pro (application ID 'PrMr').
//
// Exit status: 0 done, 1 the work failed (a plug-in that does not load, a render that fails, a file
// or standard output that cannot be read or written), 2 a mistake in what was typed (the command
// line, a -o that is the plate, or a parameter, preset or effect name or a value the effect does
// not have), 128 + N a render stopped by signal N: 130 Ctrl-C (SIGINT), 143 SIGTERM, 129 SIGHUP.
#include <dlfcn.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cfloat>
#include <csignal>
#include <cstdarg>
#include <chrono>
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cctype>
#include <cstring>
#include <exception>
#include <functional>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "testhost/host.h"
#include "testhost/host_errors.h"
#include "testhost/match_plate.h"
#include "testhost/nbhost_names.h"
#include "testhost/nbhost_memory.h"
#include "testhost/nbhost_output.h"
#include "testhost/nbhost_numbers.h"
#include "testhost/nbhost_progress.h"
#include "testhost/nbhost_skymatch.h"
#include "testhost/param_listing.h"
#include "testhost/pipl_reader.h"
#include "testhost/plate_png.h"
#include "testhost/smart_render.h"
#include "testhost/upstream_render.h"

namespace {

// Exit status: the work failed (1); what was typed is wrong (2), found by the parser or, for the
// names of parameters, presets and effects and the values given them, once the plug-in is loaded.
constexpr int kFailed = 1;
constexpr int kTypedMistake = 2;

struct Options {
  std::string plugin;  // --plugin FILE (wins over --mac); empty: the build's own, beside nbhost
  bool mac = false;    // --mac: the macOS build's plug-in
  bool premiere = false;
  std::string effect;  // the effect a command is limited to (name or match name); empty: all
  bool with_preset = false;  // params --preset NAME
  std::string preset;
  // render
  std::vector<std::string> sets;  // "Parameter Name=value"
  long width = 1920, height = 1080;
  bool have_size = false;
  int depth = 8;
  bool have_time = false;
  double seconds = 0.0;
  // --frames FIRST..LAST at --fps: frame k at k / fps seconds, held as host time k * time_step of
  // time_scale (fps = time_scale / time_step exactly).
  bool have_frames = false, have_fps = false;
  long first_frame = 0, last_frame = 0;
  double fps = 24.0;
  A_u_long time_scale = 24;
  A_long time_step = 1;
  bool have_camera = false;
  double tilt = 0.0, pan = 0.0, zoom = 0.0;
  std::string plate;
  bool match_plate = false;
  std::string out;
};
Options g_options;
// The render's output when it is written straight (standard output, a pipe, a device), opened
// before anything renders; null for a regular file, replaced whole frame by frame.
std::unique_ptr<nbhost_output::StreamOutput> g_stream;
// Why a report line could not be written, when that ended the command early (0: it did not).
int g_report_error = 0;

bool selected(const nbth::EffectRegistration& e) {
  return g_options.effect.empty() || g_options.effect == e.name || g_options.effect == e.match_name;
}

// An EFFECT that names none of the plug-in's effects: `lead` ("no effect named"), the name, and the
// effects there are, as EFFECT may name them. A mistake in what was typed.
int no_effect_named(const nbth::Plugin& plugin, const char* lead) {
  std::fprintf(stderr, "nbhost: %s \"%s\"; the effects are:\n", lead, escaped(g_options.effect).c_str());
  for (const nbth::EffectRegistration& e : plugin.effects()) {
    std::fprintf(stderr, "  %s (%s)\n", e.name.c_str(), e.match_name.c_str());
  }
  return kTypedMistake;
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

// Whether EFFECT (when given) names one of the plug-in's effects.
bool any_selected(const nbth::Plugin& plugin) {
  for (const nbth::EffectRegistration& e : plugin.effects()) {
    if (selected(e)) return true;
  }
  return false;
}

int cmd_effects(nbth::Host& host, nbth::Plugin& plugin) {
  (void)host;
  if (!any_selected(plugin)) return no_effect_named(plugin, "no effect named");
  for (const nbth::EffectRegistration& e : plugin.effects()) {
    if (!selected(e)) continue;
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
  if (!any_selected(plugin)) return no_effect_named(plugin, "no effect named");
  int status = 0;
  for (const nbth::EffectRegistration& e : plugin.effects()) {
    if (!selected(e)) continue;
    nbth::EffectInstance& fx = host.apply(plugin, e.match_name);
    const nbth::CommandResult r = host.about(fx);
    if (r.err != PF_Err_NONE) {
      std::printf("%s: about failed: %s\n", e.name.c_str(), nbth::error_text(r.err).c_str());
      status = 1;
      continue;
    }
    std::printf("%s\n\n", message_lines(r.out.return_msg).c_str());
  }
  return status;
}

int cmd_setup(nbth::Host& host, nbth::Plugin& plugin) {
  if (!any_selected(plugin)) return no_effect_named(plugin, "no effect named");
  int status = 0;
  for (const nbth::EffectRegistration& e : plugin.effects()) {
    if (!selected(e)) continue;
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
nbth::EffectInstance* new_instance_with_presets(nbth::Host& host, nbth::Plugin& plugin, int* status) {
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
      std::fprintf(stderr, "nbhost: parameter set-up of %s failed: %s\n", e.name.c_str(),
                   nbth::error_text(r.err).c_str());
      *status = kFailed;
      return nullptr;
    }
    if (preset_popup(fx) >= 0) return &fx;
  }
  if (!g_options.effect.empty()) {
    bool any = false;
    for (const nbth::EffectRegistration& e : plugin.effects()) any = any || selected(e);
    *status = kTypedMistake;
    if (!any) {
      no_effect_named(plugin, "no effect named");
    } else {
      std::fprintf(stderr, "nbhost: no effect named \"%s\" has a Preset popup\n", escaped(g_options.effect).c_str());
    }
    return nullptr;
  }
  std::fprintf(stderr, "nbhost: no effect has a Preset popup\n");
  *status = kFailed;
  return nullptr;
}

// params --preset NAME: the user picks the preset in a new instance; the listing shows every value
// afterwards, `*` where it differs from the new instance's and `=` where the preset wrote the value
// the instance already had.
int cmd_params_preset(nbth::Host& host, nbth::Plugin& plugin) {
  int status = 1;
  nbth::EffectInstance* fx = new_instance_with_presets(host, plugin, &status);
  if (fx == nullptr) return status;
  const int popup = preset_popup(*fx);
  const std::vector<std::string> items = popup_items(fx->params[popup].names);
  // The looks are the items after the first: that one ("Custom") is the state a manual change
  // leaves, not a look to choose.
  int preset = 0;
  for (int item = 2; item <= static_cast<int>(items.size()); ++item) {
    if (lower(items[item - 1]) == lower(g_options.preset)) preset = item;
  }
  if (preset == 0) {
    std::fprintf(stderr, "nbhost: no preset named \"%s\"; the presets are:\n", escaped(g_options.preset).c_str());
    for (int item = 2; item <= static_cast<int>(items.size()); ++item) {
      std::fprintf(stderr, "  %s\n", items[item - 1].c_str());
    }
    return kTypedMistake;
  }

  std::vector<PF_ParamDef> fresh;
  for (const nbth::ParamSlot& slot : fx->params) fresh.push_back(slot.def);

  // The user picks the item in the effect panel; the plug-in's Preset handler does the rest.
  std::vector<int> changed;
  const nbth::CommandResult r = host.user_edit(*fx, popup, nbth::Value::of(preset), &changed);
  if (r.err != PF_Err_NONE) {
    std::fprintf(stderr, "nbhost: choosing the preset failed: %s\n", nbth::error_text(r.err).c_str());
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
      std::printf("parameter set-up failed: %s\n", nbth::error_text(r.err).c_str());
      status = 1;
    } else {
      std::printf("num_params %d; custom UI %s\n", r.out.num_params,
                  fx.custom_ui_registered ? "registered" : "not registered");
    }
  }
  if (!any) return no_effect_named(plugin, "no effect named");
  return status;
}

// --- render ---

// The parameter of `fx` named `name` (as `params` lists it), or -1. Rows without a name (the ends
// of groups) are no parameters a person can name.
int param_named(const nbth::EffectInstance& fx, const std::string& name) {
  if (name.empty()) return -1;
  for (size_t i = 1; i < fx.params.size(); ++i) {
    if (name == fx.params[i].def.name) return static_cast<int>(i);
  }
  return -1;
}


// The value `text` means for parameter definition `d`; false with a message naming what is valid.
bool parse_param_value(const nbth::ParamSlot& slot, const std::string& text, nbth::Value* v,
                       std::string* valid) {
  const PF_ParamDef& d = slot.def;
  double x = 0;
  char range[160];
  switch (d.param_type) {
    case PF_Param_FLOAT_SLIDER: {
      const PF_FloatSliderDef& f = d.u.fs_d;
      *valid = "a number from " + nbth::short_float(f.valid_min) + " to " + nbth::short_float(f.valid_max);
      // The limits are floats: the number is compared as the float it becomes, so that each limit
      // as `params` prints it is in range (the double 0.001 is below the float 0.001f). Beyond the
      // float range a number has no float to become.
      if (!parse_number(text, &x) || std::fabs(x) > FLT_MAX) return false;
      const float typed = static_cast<float>(x);
      if (typed < f.valid_min || typed > f.valid_max) return false;
      // The value itself stays the number typed, kept within the limits it was found in.
      *v = nbth::Value::of(std::min(std::max(x, static_cast<double>(f.valid_min)), static_cast<double>(f.valid_max)));
      return true;
    }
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

// --- the plate ---

// A plate (or skymatch's image) as messages name it: `what` and its name, or "from standard input"
// for "-".
std::string plate_words(const std::string& what, const std::string& name) {
  return what + (name == nbth::PlateFile::kStandardInput ? " from standard input" : " " + escaped(name));
}

// The footage item a plate becomes is named as the host names footage: by its file's name.
std::string footage_name(const std::string& plate) {
  if (plate == nbth::PlateFile::kStandardInput) return "standard input";
  return plate.substr(plate.find_last_of('/') + 1);
}

// A render a stop signal ended before any frame rendered, in a wait that signal cut short (a
// named pipe's reader, a file's lease, a plate from a quiet pipe): `what` follows the signal's name.
int stopped_before_rendering(const std::string& what) {
  std::fprintf(stderr, "nbhost: render stopped by %s%s\n", nbhost_progress::stop_signal_text(), what.c_str());
  return nbhost_progress::stopped_status();
}

// A read of the plate that a stop signal cut short is the stop, not a plate that cannot be read.
int plate_stopped() { return stopped_before_rendering(" while the plate was read: nothing written"); }

// Fills a host world with the plate, decoded at the world's size, or with opaque black when there
// is no plate.
void fill_layer(PF_EffectWorld& w, int depth, const nbth::PlateImage* plate) {
  for (A_long y = 0; y < w.height; ++y) {
    char* row = static_cast<char*>(w.data) + static_cast<size_t>(y) * static_cast<size_t>(w.rowbytes);
    for (A_long x = 0; x < w.width; ++x) {
      uint16_t c[4] = {0, 0, 0, 65535};  // red, green, blue, alpha
      if (plate != nullptr) {
        const uint16_t* s = plate->pixel(x, y);
        std::copy(s, s + 4, c);
      }
      if (depth == 32) {
        reinterpret_cast<PF_PixelFloat*>(row)[x] =
            PF_PixelFloat{c[3] / 65535.0f, c[0] / 65535.0f, c[1] / 65535.0f, c[2] / 65535.0f};
      } else if (depth == 16) {
        // The host's 16-bit range is 0..32768.
        auto to16 = [](uint16_t v) { return static_cast<A_u_short>((v * 32768u + 32767u) / 65535u); };
        reinterpret_cast<PF_Pixel16*>(row)[x] = PF_Pixel16{to16(c[3]), to16(c[0]), to16(c[1]), to16(c[2])};
      } else {
        auto to8 = [](uint16_t v) { return static_cast<A_u_char>((v * 255u + 32767u) / 65535u); };
        reinterpret_cast<PF_Pixel*>(row)[x] = PF_Pixel{to8(c[3]), to8(c[0]), to8(c[1]), to8(c[2])};
      }
    }
  }
}

// --- render ---

// The plate (decoded at the layer's size) as a layer's pixels.
std::shared_ptr<nbth::LayerPixels> plate_pixels(const nbth::PlateImage& plate) {
  return nbth::make_layer_pixels(static_cast<A_long>(plate.width), static_cast<A_long>(plate.height),
                                 [&](A_long x, A_long y) {
                                   const uint16_t* s = plate.pixel(x, y);
                                   return nbth::StraightPixel{s[0] / 65535.0f, s[1] / 65535.0f, s[2] / 65535.0f,
                                                              s[3] / 65535.0f};
                                 });
}

// The file of frame `frame`: OUT with _0047 before its extension, the frame's own number (four
// digits at least). The name is the frame's alone, so a sequence rendered in pieces, or a piece
// rendered again, meets the same files whatever range each run covered.
std::string numbered_path(const std::string& out, long frame) {
  const std::string number = frame_suffix(frame);
  const std::string ext = nbhost_output::extension_of(out);
  if (ext.empty()) return out + number;
  return out.substr(0, out.size() - ext.size() - 1) + number + "." + ext;
}

// Hands a rendered output world back to the host, pixels and record. The host keeps every world
// it makes until it goes; a run of many frames would otherwise hold all of them.
void release_pixels(PF_EffectWorld* w) {
  if (w != nullptr) nbth::Host::current().release_world(w);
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
    if (!opt.effect.empty()) return no_effect_named(plugin, "the plug-in has no effect named");
    std::fprintf(stderr, "nbhost: the plug-in has no effect to render\n");
    return kFailed;
  }

  // The plate is opened once and read once, its header now and its pixels from the same stream
  // below: a pipe or standard input cannot be read twice.
  nbth::PlateFile plate_file;
  if (!opt.plate.empty()) {
    std::string why;
    if (!plate_file.open(opt.plate, &why)) {
      if (nbhost_progress::stop_requested()) return plate_stopped();
      std::fprintf(stderr, "nbhost: cannot read %s: %s\n", plate_words("the plate", opt.plate).c_str(), why.c_str());
      return kFailed;
    }
  }
  // What the frames will hold is known before anything is decoded or made: a size this process
  // cannot hold is refused now, not after the memory ran out. A plate without --size gives the
  // comp its size from its header (one that cannot be read, or larger than any layer, is left to
  // the decoder to name).
  {
    long comp_width = opt.width, comp_height = opt.height;
    if (opt.plate.empty() || opt.have_size ||
        (plate_file.declared_size(&comp_width, &comp_height) && comp_width <= nbth::kMaxPlateSide &&
         comp_height <= nbth::kMaxPlateSide)) {
      const std::string refused = nbhost_memory::refusal(
          "a " + std::to_string(comp_width) + " x " + std::to_string(comp_height) + " " + std::to_string(opt.depth) +
              "-bit render" + (opt.plate.empty() ? "" : opt.match_plate ? " with --match-plate" : " of the plate"),
          nbhost_memory::render_budget(comp_width, comp_height, opt.depth, !opt.plate.empty(), opt.match_plate),
          nbhost_memory::available());
      if (!refused.empty()) {
        std::fprintf(stderr, "%s\n", refused.c_str());
        return kFailed;
      }
    }
  }

  // Without --size a plate sets the comp's size; with it, the plate is decoded scaled to fill the
  // comp.
  nbth::PlateImage plate;
  if (!opt.plate.empty()) {
    std::string why;
    if (!plate_file.decode(opt.have_size ? opt.width : 0, opt.have_size ? opt.height : 0, &plate, &why)) {
      if (nbhost_progress::stop_requested()) return plate_stopped();
      std::fprintf(stderr, "nbhost: cannot read %s: %s\n", plate_words("the plate", opt.plate).c_str(), why.c_str());
      return 1;
    }
  }
  const bool plate_sized = !opt.plate.empty() && !opt.have_size;
  const A_long width = static_cast<A_long>(plate_sized ? plate.width : opt.width);
  const A_long height = static_cast<A_long>(plate_sized ? plate.height : opt.height);

  // The frames: one at --time, or FIRST..LAST. Times are host times of the instance's time scale.
  const A_u_long time_scale = opt.have_frames ? opt.time_scale : 24;
  const A_long time_step = opt.have_frames ? opt.time_step : 1;
  long first = opt.first_frame, last = opt.last_frame;
  if (!opt.have_frames) first = last = std::lround(opt.seconds * time_scale);
  const auto seconds_of = [&](long frame) {
    return static_cast<double>(frame) * time_step / static_cast<double>(time_scale);
  };

  nbth::EffectInstance& fx = host.apply(plugin, main_effect->match_name);
  fx.width = width;
  fx.height = height;
  fx.time_scale = time_scale;
  fx.time_step = time_step;
  host.global_setup(fx);
  nbth::Comp& comp = host.project().add_comp(width, height);
  comp.frame_duration = static_cast<double>(time_step) / static_cast<double>(time_scale);
  // The comp's current time: the frame the commands describe.
  comp.current_time = seconds_of(first);
  comp.duration = std::max(comp.duration, seconds_of(last + 1));
  nbth::Layer layer;
  nbth::Layer* plate_layer = nullptr;
  if (opt.match_plate) {
    // The plate (as scaled to the comp) as footage for Sky Match, the main effect on a layer above:
    // its input there is what lies below, the plate.
    plate_layer = &nbth::add_footage_layer(host.project(), comp, footage_name(opt.plate), plate_pixels(plate));
    layer.name = "Clouds";
  } else if (opt.plate.empty()) {
    layer.name = "Solid";
  } else {
    // A footage layer of the plate's pixels (as scaled to the comp).
    const std::string name = footage_name(opt.plate);
    layer.name = layer.source_name = name;
    layer.source_item = host.project().add_footage(name, width, height).id;
  }
  host.project().attach_effect(host.project().add_layer(comp, layer), fx);
  const nbth::CommandResult created = host.create_instance(fx);
  if (created.err != PF_Err_NONE) {
    std::fprintf(stderr, "nbhost: parameter set-up failed: %s\n", nbth::error_text(created.err).c_str());
    return 1;
  }
  const int popup = preset_popup(fx);
  if (popup < 0) {
    std::fprintf(stderr, "nbhost: %s has no Preset popup\n", main_effect->name.c_str());
    return opt.effect.empty() ? kFailed : kTypedMistake;
  }
  const std::vector<std::string> items = popup_items(fx.params[popup].names);
  int preset = 0;
  for (int item = 2; item <= static_cast<int>(items.size()); ++item) {
    if (lower(items[item - 1]) == lower(opt.preset)) preset = item;
  }
  if (preset == 0) {
    std::fprintf(stderr, "nbhost: no preset named \"%s\"; the presets are:\n", escaped(opt.preset).c_str());
    for (int item = 2; item <= static_cast<int>(items.size()); ++item) {
      std::fprintf(stderr, "  %s\n", items[item - 1].c_str());
    }
    return kTypedMistake;
  }
  nbth::CommandResult r = host.user_edit(fx, popup, nbth::Value::of(preset));
  if (r.err != PF_Err_NONE) {
    std::fprintf(stderr, "nbhost: choosing the preset failed: %s\n", nbth::error_text(r.err).c_str());
    return 1;
  }
  if (plate_layer != nullptr) {
    // Mask points are the plate's pixels; the layer is the plate scaled to the comp.
    const nbth::PlateMatch match = nbth::match_plate(
        host, plugin, *plate_layer, fx,
        nbhost_skymatch::plate_match_options(static_cast<double>(width) / static_cast<double>(plate.file_width),
                                             static_cast<double>(height) / static_cast<double>(plate.file_height)));
    if (!match.error.empty()) {
      std::fprintf(stderr, "nbhost: %s\n", match.error.c_str());
      return 1;
    }
    // Printed in the plate's pixels, as the --mask points are typed, at any --size.
    nbth::print_plate_match(stdout, match, fx, width, height, static_cast<long>(plate.file_width),
                            static_cast<long>(plate.file_height));
    // A job that showed its message because the host could not check out the layer's frame for
    // lack of memory did not meet a plate it cannot read: the run failed.
    const std::vector<std::string>& short_of_memory = host.project().checkouts_out_of_memory;
    if (!short_of_memory.empty()) {
      std::fflush(stdout);
      std::fprintf(stderr, "nbhost: the host ran out of memory checking out %s for Sky Match\n",
                   short_of_memory.front().c_str());
      return kFailed;
    }
  }
  for (const std::string& set : opt.sets) {
    const size_t eq = set.find('=');
    const std::string name = set.substr(0, eq);
    const int index = eq == std::string::npos ? -1 : param_named(fx, name);
    if (index < 0) {
      std::fprintf(stderr, "nbhost: no parameter named \"%s\" (--set takes \"Parameter Name=value\"); the parameters are:\n",
                   escaped(name).c_str());
      for (size_t i = 1; i < fx.params.size(); ++i) {
        if (fx.params[i].def.name[0] != '\0') std::fprintf(stderr, "  %s\n", fx.params[i].def.name);
      }
      return kTypedMistake;
    }
    nbth::Value v;
    std::string valid;
    if (!parse_param_value(fx.params[static_cast<size_t>(index)], set.substr(eq + 1), &v, &valid)) {
      std::fprintf(stderr, "nbhost: bad value \"%s\" for %s; it takes %s\n", escaped(set.substr(eq + 1)).c_str(),
                   escaped(name).c_str(), valid.c_str());
      return kTypedMistake;
    }
    r = host.user_edit(fx, index, v);
    if (r.err != PF_Err_NONE) {
      std::fprintf(stderr, "nbhost: setting %s failed: %s\n", escaped(name).c_str(), nbth::error_text(r.err).c_str());
      return kFailed;
    }
    if (index == popup) preset = static_cast<int>(v.v[0]);
  }
  // The look the effect ended up with, as its Preset popup shows it: --set may have chosen another
  // preset, and a change of another parameter turns the popup to Custom (the look it started from
  // is named then).
  const auto item_text = [&items](long item) {
    return item >= 1 && item <= static_cast<long>(items.size()) ? items[static_cast<size_t>(item - 1)]
                                                                : "item " + std::to_string(item);
  };
  const long shown = static_cast<long>(fx.params[static_cast<size_t>(popup)].def.u.pd.value);
  std::string look = item_text(shown);
  if (shown == 1 && preset != 1) look += " (from " + item_text(preset) + ")";

  if (opt.have_camera) {
    // A camera as the host makes one (centred, zoom pixels in front of the comp, looking along +z),
    // turned by X Rotation (positive: the view rises) and Y Rotation (positive: toward +x).
    nbth::Layer& camera = host.project().add_camera(comp, "Camera 1", opt.zoom);
    camera.prop(nbth::kRotateX).value = nbth::Value::of(opt.tilt);
    camera.prop(nbth::kRotateY).value = nbth::Value::of(opt.pan);
  }

  // The layer's pixels, the same for every frame.
  PF_EffectWorld* input = host.make_world(fx.width, fx.height, nbth::pixel_format_of_depth(opt.depth), "input");
  fill_layer(*input, opt.depth, opt.plate.empty() ? nullptr : &plate);
  // The input world holds the plate now.
  plate = nbth::PlateImage();

  const long count = last - first + 1;
  const bool terminal = isatty(STDERR_FILENO) != 0;
  // The plug-in's abort checks: counted for the progress line, and answered "stop" after Ctrl-C.
  nbhost_progress::FrameProgress progress(terminal);
  host.set_abort([&progress] {
    progress.count_check();
    return nbhost_progress::stop_requested() ? PF_Interrupt_CANCEL : PF_Err_NONE;
  });
  struct AbortReset {
    nbth::Host& host;
    ~AbortReset() { host.set_abort(nullptr); }
  } abort_reset{host};
  // A stopped render: the frame in hand is not written (its temporary file removed), earlier ones
  // stay. The plug-in answers a stop with the host's abort code; any other answer is named.
  const auto stopped = [&](long frame_number, const std::string& path, bool during, long written,
                           PF_Err answer = PF_Interrupt_CANCEL) {
    std::string says = std::string("nbhost: render stopped by ") + nbhost_progress::stop_signal_text();
    if (opt.have_frames) says += (during ? " in frame " : " before frame ") + std::to_string(frame_number);
    if (during || !opt.have_frames) says += ": " + escaped(path) + " not written";
    if (opt.have_frames) {
      says += (during ? "; " : ": ") + std::to_string(written) + " of " + std::to_string(count) + " frames written";
    }
    if (answer != PF_Interrupt_CANCEL) says += " (the frame ended with " + nbth::error_text(answer) + ")";
    std::fprintf(stderr, "%s\n", says.c_str());
    return nbhost_progress::stopped_status();
  };
  // A frame's name that could not be opened or written: a stop that cut the wait or the write short
  // is said as a stop (a stream keeps what it took), anything else with its reason.
  const auto cannot_write = [&](long frame_number, const std::string& path, const std::string& why, bool during,
                                long written) {
    if (nbhost_progress::stop_requested()) return stopped(frame_number, path, during, written);
    std::fprintf(stderr, "nbhost: cannot write %s: %s\n", escaped(path).c_str(), why.c_str());
    return kFailed;
  };
  double total_ms = 0.0;
  for (long frame_number = first; frame_number <= last; ++frame_number) {
    const long position = frame_number - first + 1;
    // The name the frame goes to, as the messages say it: a stream named by -o takes every frame.
    const std::string path = opt.out == "-"                          ? "standard output"
                             : opt.have_frames && g_stream == nullptr ? numbered_path(opt.out, frame_number)
                                                                      : opt.out;
    if (nbhost_progress::stop_requested()) return stopped(frame_number, path, false, position - 1);
    // Where the frame goes is settled before it renders, so that a frame is never rendered for
    // nothing: a frame's name that is a stream (a pipe, a device) is opened now, and a regular
    // file's temporary file is made now (it goes again if the frame is not written).
    std::unique_ptr<nbhost_output::StreamOutput> frame_stream;
    std::unique_ptr<nbhost_output::PendingOutput> pending;
    if (g_stream == nullptr) {
      std::string file, why;
      if (!nbhost_output::resolve_links(path, &file, &why)) return cannot_write(frame_number, path, why, false, position - 1);
      if (nbhost_output::is_stream(path)) {
        frame_stream = std::make_unique<nbhost_output::StreamOutput>();
        // A named pipe without a reader, or a file under a lease, is waited for until a stop.
        if (!frame_stream->open(path, &why)) return cannot_write(frame_number, path, why, false, position - 1);
      } else {
        pending = std::make_unique<nbhost_output::PendingOutput>(path);
        if (!pending->ok()) return cannot_write(frame_number, path, pending->why(), false, position - 1);
      }
    }
    fx.current_time = static_cast<A_long>(frame_number * time_step);
    comp.current_time = seconds_of(frame_number);
    nbth::SmartFrame frame;
    frame.bit_depth = opt.depth;
    frame.input = input;
    progress.begin((opt.have_frames ? "[" + std::to_string(position) + "/" + std::to_string(count) + "] " : std::string()) +
                       "frame " + std::to_string(frame_number),
                   fx.height);
    const auto start = std::chrono::steady_clock::now();
    r = host.render_frame(fx, frame);
    const double ms =
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    progress.end(r.err == PF_Err_NONE && !nbhost_progress::stop_requested());
    if (r.err != PF_Err_NONE || frame.output == nullptr) {
      release_pixels(frame.output);
      if (nbhost_progress::stop_requested()) return stopped(frame_number, path, true, position - 1, r.err);
      if (!frame.out_of_memory.empty()) {
        std::fprintf(stderr, "nbhost: the render of frame %ld failed: %s\n", frame_number, frame.out_of_memory.c_str());
        return kFailed;
      }
      std::fprintf(stderr, "nbhost: the render of frame %ld failed: %s%s%s\n", frame_number,
                   r.err != PF_Err_NONE ? nbth::error_text(r.err).c_str() : "no output world",
                   r.out.return_msg[0] ? ": " : "", r.out.return_msg);
      return kFailed;
    }
    std::string why;
    // A stream of the run's own stays open for the next frame; a frame's own stream is closed now.
    bool written = false;
    if (g_stream != nullptr) {
      written = g_stream->write(*frame.output, opt.depth, &why);
    } else if (frame_stream != nullptr) {
      written = frame_stream->write(*frame.output, opt.depth, &why) && frame_stream->close(&why);
    } else {
      written = pending->write(*frame.output, opt.depth, &why);
    }
    const int out_width = static_cast<int>(frame.output->width);
    const int out_height = static_cast<int>(frame.output->height);
    release_pixels(frame.output);
    // A write a stop cut short: a pipe nobody reads, a lock another render holds.
    if (!written) return cannot_write(frame_number, path, why, true, position - 1);
    total_ms += ms;
    const double seconds = static_cast<double>(fx.current_time) / static_cast<double>(fx.time_scale);
    // A file that could not be replaced whole as a plain write would leave it was written in place.
    const std::string in_place =
        pending != nullptr && pending->in_place() ? "; written in place: " + pending->in_place_reason() : "";
    if (!opt.have_frames) {
      std::printf("%s: %d x %d, %d-bit, preset %s, time %g s: rendered in %.1f ms%s\n", escaped(path).c_str(),
                  out_width, out_height, opt.depth, look.c_str(), seconds, ms, in_place.c_str());
    } else if (terminal) {
      // One line, rewritten for each frame.
      std::fprintf(stderr, "\r[%ld/%ld] frame %ld: %.1f ms, %.0f rows/s -> %s%s\033[K", position, count,
                   frame_number, ms, ms > 0 ? out_height * 1000.0 / ms : 0.0, escaped(path).c_str(),
                   in_place.empty() ? "" : " (in place)");
      std::fflush(stderr);
    } else {
      std::printf("%s: frame %ld, time %g s: rendered in %.1f ms (%.0f rows/s)%s\n", escaped(path).c_str(), frame_number,
                  seconds, ms, ms > 0 ? out_height * 1000.0 / ms : 0.0, in_place.c_str());
      // A report nobody can read any more (a closed pipe, a full disk) ends the run: main() says why.
      // One nobody reads ends it at a stop signal.
      if (std::fflush(stdout) != 0) {
        g_report_error = errno;
        if (nbhost_progress::stop_requested()) return stopped(frame_number + 1, path, false, position);
        return kFailed;
      }
    }
    if (opt.have_frames && frame_number == last) {
      if (terminal) std::fprintf(stderr, "\n");
      std::printf("%ld frame%s (%ld..%ld at %g fps): %d x %d, %d-bit, preset %s: rendered in %.1f ms, %.1f ms a frame\n",
                  count, count == 1 ? "" : "s", first, last, opt.fps, out_width, out_height, opt.depth,
                  look.c_str(), total_ms, total_ms / static_cast<double>(count));
    }
  }
  // A stream that takes the run is closed once every frame is in it.
  if (g_stream != nullptr) {
    std::string why;
    if (!g_stream->close(&why)) {
      std::fprintf(stderr, "nbhost: cannot write %s: %s\n", opt.out == "-" ? "standard output" : escaped(opt.out).c_str(),
                   why.c_str());
      return kFailed;
    }
  }
  return 0;
}

// skymatch IMAGE.png: the image's pixels to Sky Match's jobs.
int cmd_skymatch(nbth::Host& host, nbth::Plugin& plugin) {
  const std::string& image = g_options.effect;
  // Opened once and read once, as a plate is.
  nbth::PlateFile image_file;
  std::string why;
  if (!image_file.open(image, &why)) {
    std::fprintf(stderr, "nbhost: cannot read %s: %s\n", plate_words("the image", image).c_str(), why.c_str());
    return 1;
  }
  // Refused before decoding when the image is larger than this process can hold (one larger than
  // any layer is the decoder's to refuse).
  long image_width = 0, image_height = 0;
  if (image_file.declared_size(&image_width, &image_height) && image_width <= nbth::kMaxPlateSide &&
      image_height <= nbth::kMaxPlateSide) {
    const std::string refused = nbhost_memory::refusal(
        "Sky Match on a " + std::to_string(image_width) + " x " + std::to_string(image_height) + " image",
        nbhost_memory::skymatch_budget(image_width, image_height), nbhost_memory::available());
    if (!refused.empty()) {
      std::fprintf(stderr, "%s\n", refused.c_str());
      return kFailed;
    }
  }
  nbth::PlateImage plate;
  if (!image_file.decode(0, 0, &plate, &why)) {
    std::fprintf(stderr, "nbhost: cannot read %s: %s\n", plate_words("the image", image).c_str(), why.c_str());
    return 1;
  }
  const std::string name = footage_name(image);
  return nbhost_skymatch::run(host, plugin, name, plate);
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
    {"render", "frames of the main effect through smart pre-render and smart render (below)", cmd_render},
    {"skymatch", "Sky Match's jobs on an image: the values they write (below)", cmd_skymatch},
};

const char* const kSynopsis = "nbhost [--mac | --plugin FILE] [--premiere] [--preset NAME] COMMAND [EFFECT]";
const char* const kRenderSynopsis =
    "nbhost render [--preset NAME] [--set \"Name=value\"]... [--size WxH] [--depth 8|16|32]\n"
    "              [--time SECONDS | --frames FIRST..LAST [--fps N]] [--camera TILT,PAN,ZOOM]\n"
    "              [--plate IMAGE.png [--match-plate]] -o OUT.png";

const char* const kRenderHelp =
    "render options:\n"
    "  --preset NAME        the look from the Preset popup (default Cumulus)\n"
    "  --set \"Name=value\"   a parameter as `params` names it: decimal numbers, popup items by name or\n"
    "                       number, checkboxes on/off, colours R,G,B in 0..255; repeatable\n"
    "  --size WxH           the comp's size (default 1920x1080, or the plate's); frames that need\n"
    "                       more than the machine's memory (or ulimit -v) are refused (exit 1)\n"
    "  --depth 8|16|32      8- or 16-bit PNG, or 32-bit float PFM (linear)\n"
    "  --time SECONDS       the frame's time (default 0), on the host's 1/24 s grid\n"
    "  --frames FIRST..LAST frames FIRST to LAST (whole numbers, at most 100000 frames) at --fps N\n"
    "                       (default 24; 0 < N <= 1000, at most three decimals): frame k at k/N s,\n"
    "                       written as OUT_k.png (--frames 0..47: OUT_0000.png ... OUT_0047.png;\n"
    "                       frame k's own number, four digits at least: OUT_9999.png,\n"
    "                       OUT_10000.png, whatever the run), so a sequence rendered in pieces is\n"
    "                       one sequence; into a stream (below), back to back\n"
    "  --camera TILT,PAN,ZOOM\n"
    "                       a comp camera, centred ZOOM pixels in front of the comp as the host's\n"
    "                       own: TILT is its X Rotation in degrees (positive looks up), PAN its\n"
    "                       Y Rotation (positive turns right), ZOOM its zoom in pixels, above\n"
    "                       0.001 (the effect treats 0.001 or less as no camera)\n"
    "  --plate IMAGE.png    a footage layer of the PNG's pixels (8 or 16 bits; gray and palette\n"
    "                       images become RGB; at most 30000 pixels a side) in place of the black\n"
    "                       solid, for the Output \"Composite on Original\"; without --size the\n"
    "                       comp takes the plate's size, with --size the plate is scaled to it\n"
    "                       (nearest pixel) as it is read, so a large plate costs no more memory\n"
    "                       than the comp. IMAGE.png may be - (standard input), a pipe or\n"
    "                       /dev/stdin: every plate is read once, start to end, its header first\n"
    "                       (cat shot.png | nbhost render --plate - -o out.png)\n"
    "  --match-plate        the plate workflow: Sky Match on the plate reads its sky, finds its sun\n"
    "                       and camera; each row that found something is copied, and the main\n"
    "                       effect, on a layer above, pastes All Settings (before --set) and\n"
    "                       composites on the plate; what each job found is printed, the sun and\n"
    "                       the horizon in the plate's pixels at any --size, as --mask points are\n"
    "                       typed. Sky Match's --sky-area, --mask and --light-from (below) set it up\n"
    "  -o OUT.png           the file to write: .png for 8 and 16 bits, .pfm for 32 (or no\n"
    "                       extension). nbhost writes where a shell's > can, leaves the file >\n"
    "                       leaves, and opens OUT as > does (a lease is waited for; OUT/ names a\n"
    "                       folder). It decides before rendering how: it replaces OUT whole (a new\n"
    "                       temporary file beside it, .OUT.png.XXXXXX, flushed to disk and\n"
    "                       renamed over OUT, so a reader sees the old file or the new one; a frame\n"
    "                       not written removes only its temporary file) where the new file can be\n"
    "                       what > would leave: the folder may be written, OUT is no mount point,\n"
    "                       and OUT's owner, group, mode (set-id bits too), extended attributes\n"
    "                       and ACL can be carried over (a new file is made 0666, so the umask or\n"
    "                       the folder's default ACL applies; a hard link to the old file keeps\n"
    "                       the old image). Where who may do what forbids that, a file that may be\n"
    "                       written is written in place once the frame is whole (locked, cut,\n"
    "                       written, flushed), and the report says \"written in place\" and why;\n"
    "                       otherwise nothing renders and the reason is named (exit 1), as for a\n"
    "                       folder with no room for a new file, the old OUT kept whole. Links are\n"
    "                       followed as protected symlinks are: in a sticky folder anyone may\n"
    "                       write (/tmp), only this user's or the folder owner's. OUT may not be\n"
    "                       the plate (by any name): that is refused before anything renders.\n"
    "  -o -                 the image to standard output; every report line then goes to standard\n"
    "                       error. A named pipe, a terminal or a device (and the file standard\n"
    "                       output is, as /dev/stdout) is also opened once and written straight;\n"
    "                       a named pipe's open waits for its reader before the render begins. A\n"
    "                       stream takes every frame of a run, PNGs (PFMs) back to back:\n"
    "                       nbhost render --frames 0..47 -o - | ffmpeg -f image2pipe -i - c.mp4\n"
    "\n"
    "  On a terminal, a line inside each frame shows about how many of its rows are done and the\n"
    "  time so far. The host sees the plug-in check for a stop after every 4 rows of its calling\n"
    "  thread, which renders about one row in T (T: the threads it uses here, one fewer than the\n"
    "  machine has): the share is that estimate (in a run, after its first frame: the share of\n"
    "  the checks the frame before took), held below 100 % until the frame is done.\n"
    "  Ctrl-C, SIGTERM (kill, timeout) and SIGHUP (the terminal closed) stop the render at the\n"
    "  plug-in's next check: the frame in hand is not written and leaves no file (the frames of a\n"
    "  run written before it stay), and nbhost exits with status 128 + the signal: 130 for\n"
    "  Ctrl-C, 143 for SIGTERM, 129 for SIGHUP. One signal also ends any wait: a named pipe's\n"
    "  reader, a pipe nobody reads, a lease, a lock. A second signal ends it at once, its temporary\n"
    "  file removed. A signal ignored when nbhost starts (nohup, a background job) stays ignored.\n";

// The usage hint after a command-line mistake: the synopsis of what was being written. The
// message is one line; what it echoes of the command line is shown with its control characters
// escaped.
int usage_error(bool render, const char* format, ...) __attribute__((format(printf, 2, 3)));
int usage_error(bool render, const char* format, ...) {
  va_list args;
  va_start(args, format);
  va_list again;
  va_copy(again, args);
  const int n = std::vsnprintf(nullptr, 0, format, args);
  va_end(args);
  std::vector<char> text(static_cast<size_t>(std::max(n, 0)) + 1);
  std::vsnprintf(text.data(), text.size(), format, again);
  va_end(again);
  std::fprintf(stderr, "nbhost: %s\nusage: %s\nTry 'nbhost --help' for more.\n", escaped(text.data()).c_str(),
               render ? kRenderSynopsis : kSynopsis);
  return 2;
}

void help(FILE* to) {
  std::fprintf(to, "usage: %s\n       %s\n       %s\n\ncommands:\n", kSynopsis, kRenderSynopsis,
               nbhost_skymatch::kSynopsis);
  for (const Command& c : kCommands) std::fprintf(to, "  %-8s %s\n", c.name, c.help);
  std::fprintf(to,
               "\n%s\n%s\n"
               "options:\n"
               "  An option's value or a name left empty (\"\") is a mistake in what was typed. Names\n"
               "  and values echoed in messages show their control characters as escapes (\\n, \\x1b).\n"
               "  --mac                the macOS build's plug-in (NimbrelleMac.so)\n"
               "  --plugin FILE        load FILE; by default the plug-in beside nbhost in its build\n"
               "                       folder, <folder of nbhost>/../plugins/Nimbrelle.so. It is loaded\n"
               "                       from a private copy in a new folder under TMPDIR (or /tmp),\n"
               "                       which must be a folder a library can be loaded from (not noexec)\n"
               "  --premiere           run as Premiere Pro\n"
               "\nexit status:\n"
               "  0        done\n"
               "  1        the work failed: the plug-in does not load, a render fails, a file cannot be\n"
               "           read or written, or standard output cannot take the image or the report\n"
               "  2        a mistake in what was typed: an option, a -o that is the plate, or a\n"
               "           parameter, preset or effect name or value the effect does not have\n"
               "  128 + N  a render stopped by signal N: 130 Ctrl-C (SIGINT), 143 SIGTERM, 129 SIGHUP\n",
               kRenderHelp, nbhost_skymatch::kHelp);
}

// --- the command line ---

// The folder part of a path ("/a/b/c" -> "/a/b"), "/" for a file at the root, "." for none.
std::string folder_of(const std::string& path) {
  const size_t slash = path.find_last_of('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

// Where the build puts a plug-in (`file`) relative to nbhost at `exe`: build/testhost/nbhost and
// build/plugins/Nimbrelle.so.
std::string plugin_beside(const std::string& exe, const std::string& file) {
  const std::string build = folder_of(folder_of(exe));
  return (build == "/" ? "" : build) + "/plugins/" + file;
}

// This process's executable, resolved by the kernel; empty (with errno) when it cannot be read.
std::string own_executable() {
  std::vector<char> buf(4096);
  for (;;) {
    const ssize_t n = readlink("/proc/self/exe", buf.data(), buf.size());
    if (n < 0) return std::string();
    if (static_cast<size_t>(n) < buf.size()) return std::string(buf.data(), static_cast<size_t>(n));
    if (buf.size() >= (1u << 20)) {
      errno = ENAMETOOLONG;
      return std::string();
    }
    buf.resize(buf.size() * 2);
  }
}

// A whole number 0 <= v <= max written with digits only.
bool parse_count(const std::string& text, long max, long* out) {
  if (text.empty() || text.size() > 12) return false;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
  }
  const long long v = std::strtoll(text.c_str(), nullptr, 10);
  if (v > max) return false;
  *out = static_cast<long>(v);
  return true;
}

// "A,B,C": three finite numbers.
bool parse_triple(const std::string& text, double out[3]) {
  size_t start = 0;
  for (int k = 0; k < 3; ++k) {
    const size_t comma = text.find(',', start);
    if ((k < 2) != (comma != std::string::npos)) return false;
    if (!parse_number(text.substr(start, k < 2 ? comma - start : std::string::npos), &out[k])) return false;
    start = comma + 1;
  }
  return true;
}

long long gcd(long long a, long long b) {
  while (b != 0) {
    const long long t = a % b;
    a = b;
    b = t;
  }
  return a;
}

constexpr long kMaxFrames = 100000;

// The smallest zoom the effect takes for a camera is above this one (its camera model's limit).
constexpr double kMinCameraZoom = 0.001;

// The options nbhost knows; `value`: it takes the next argument as its value, `takes` what the
// synopsis calls it.
struct OptionSpec {
  const char* name;
  bool value;
  bool render;  // a render option
  const char* takes;
};
const OptionSpec kOptions[] = {
    {"--mac", false, false, ""},
    {"--plugin", true, false, "FILE"},
    {"--premiere", false, false, ""},
    {"--preset", true, false, "NAME"},
    {"-h", false, false, ""},
    {"--help", false, false, ""},
    {"--set", true, true, "\"Name=value\""},
    {"--size", true, true, "WxH"},
    {"--depth", true, true, "8|16|32"},
    {"--time", true, true, "SECONDS"},
    {"--frames", true, true, "FIRST..LAST"},
    {"--fps", true, true, "N"},
    {"--camera", true, true, "TILT,PAN,ZOOM"},
    {"--plate", true, true, "IMAGE.png"},
    {"-o", true, true, "OUT.png"},
    {"--match-plate", false, true, ""},
};

const OptionSpec* option_named(const std::string& name) {
  for (const OptionSpec& o : kOptions) {
    if (name == o.name) return &o;
  }
  return nullptr;
}

// Reads a render option's value into g_options; 0, or 2 after a usage message.
int take_render_value(const std::string& arg, const std::string& value) {
  Options& opt = g_options;
  const char* v = value.c_str();
  if (arg == "--set") {
    opt.sets.push_back(value);
  } else if (arg == "-o") {
    opt.out = value;
  } else if (arg == "--plate") {
    opt.plate = value;
  } else if (arg == "--match-plate") {
    opt.match_plate = true;
  } else if (arg == "--size") {
    char* end = nullptr;
    const long w = std::strtol(v, &end, 10);
    long h = 0;
    bool ok = end != v && (*end == 'x' || *end == 'X');
    if (ok) {
      const char* hs = end + 1;
      h = std::strtol(hs, &end, 10);
      ok = end != hs && *end == '\0';
    }
    // The host's layers are at most 30000 pixels a side.
    if (!ok || w < 1 || h < 1 || w > 30000 || h > 30000) {
      return usage_error(true, "bad --size \"%s\": give WxH, each from 1 to 30000", v);
    }
    opt.width = w;
    opt.height = h;
    opt.have_size = true;
  } else if (arg == "--depth") {
    if (value != "8" && value != "16" && value != "32") {
      return usage_error(true, "bad --depth \"%s\": give 8, 16 or 32", v);
    }
    opt.depth = std::atoi(v);
  } else if (arg == "--time") {
    double s = 0;
    // Host times are 32-bit counts of 1/24 s.
    if (!parse_number(value, &s) || s < 0 || s > 80000000.0) {
      return usage_error(true, "bad --time \"%s\": give seconds from 0 to 80000000", v);
    }
    opt.seconds = s;
    opt.have_time = true;
  } else if (arg == "--frames") {
    const size_t dots = value.find("..");
    long a = 0, b = 0;
    if (dots == std::string::npos || !parse_count(value.substr(0, dots), LONG_MAX, &a) ||
        !parse_count(value.substr(dots + 2), LONG_MAX, &b)) {
      return usage_error(true, "bad --frames \"%s\": give FIRST..LAST, whole numbers from 0 (e.g. 0..47)", v);
    }
    if (b < a) return usage_error(true, "bad --frames \"%s\": LAST comes before FIRST", v);
    if (b - a + 1 > kMaxFrames) {
      return usage_error(true, "bad --frames \"%s\": at most %ld frames in one run", v, kMaxFrames);
    }
    opt.first_frame = a;
    opt.last_frame = b;
    opt.have_frames = true;
  } else if (arg == "--fps") {
    double fps = 0;
    // The rate becomes the host's time scale over time step, exactly: N to three decimals.
    const bool number = parse_number(value, &fps) && fps > 0 && fps <= 1000;
    const double millis = number ? std::round(fps * 1000.0) : 0.0;
    if (!number || millis < 1 || std::fabs(millis - fps * 1000.0) > 1e-6 * millis) {
      return usage_error(true, "bad --fps \"%s\": give frames per second above 0, at most 1000, to at most three decimals", v);
    }
    const long long scale = static_cast<long long>(millis);
    const long long g = gcd(scale, 1000);
    opt.fps = fps;
    opt.time_scale = static_cast<A_u_long>(scale / g);
    opt.time_step = static_cast<A_long>(1000 / g);
    opt.have_fps = true;
  } else if (arg == "--camera") {
    double c[3];
    if (!parse_triple(value, c) || std::fabs(c[0]) > 1e6 || std::fabs(c[1]) > 1e6 || c[2] > 1e7) {
      return usage_error(true,
                         "bad --camera \"%s\": give TILT,PAN,ZOOM: angles in degrees (up to 1000000 either way) and "
                         "a zoom in pixels above 0.001 and at most 10000000",
                         v);
    }
    // The effect takes a camera whose zoom is 0.001 or less for no camera at all: the frame would
    // be rendered as without --camera.
    if (!(c[2] > kMinCameraZoom)) {
      return usage_error(true,
                         "bad --camera \"%s\": the effect treats a zoom of 0.001 or less as no camera; give a "
                         "zoom in pixels above 0.001",
                         v);
    }
    opt.tilt = c[0];
    opt.pan = c[1];
    opt.zoom = c[2];
    opt.have_camera = true;
  }
  return 0;
}

// The command line's work; main() checks standard output after it.
int run(int argc, char** argv) {
  Options& opt = g_options;
  std::string command;
  bool have_command = false, have_effect = false, empty_image = false;
  bool render_options = false;
  bool render_context = false;  // the usage hint shows render's synopsis
  for (int i = 1; i < argc; ++i) render_context = render_context || std::strcmp(argv[i], "render") == 0;

  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (nbhost_skymatch::is_option(arg)) {
      if (const int status = nbhost_skymatch::take_option(argc, argv, &i)) return status;
      continue;
    }
    const OptionSpec* o = option_named(arg);
    if (o == nullptr) {
      if (arg.size() > 1 && arg[0] == '-') return usage_error(render_context, "unknown option %s", arg.c_str());
      // An empty word is a name left out (a script's unset variable), never one to pass over.
      if (!have_command) {
        if (arg.empty()) return usage_error(render_context, "the command is an empty word");
        command = arg;
        have_command = true;
      } else if (!have_effect) {
        have_effect = true;
        if (arg.empty() && command == "skymatch") {
          empty_image = true;  // said with skymatch's usage once the command line is read
        } else if (arg.empty()) {
          return usage_error(render_context, "EFFECT is an empty word: give an effect's name or match name");
        }
        opt.effect = arg;
      } else {
        return usage_error(render_context, "unexpected argument \"%s\"", arg.c_str());
      }
      continue;
    }
    std::string value;
    if (o->value) {
      // A value that is itself one of the options means the value was left out.
      if (i + 1 >= argc || option_named(argv[i + 1]) != nullptr) {
        return usage_error(render_context || o->render, "%s needs a value", arg.c_str());
      }
      value = argv[++i];
      if (value.empty()) {
        return usage_error(render_context || o->render, "%s has an empty value: give %s", arg.c_str(), o->takes);
      }
    }
    if (arg == "-h" || arg == "--help") {
      help(stdout);
      return 0;
    } else if (arg == "--mac") {
      opt.mac = true;
    } else if (arg == "--plugin") {
      opt.plugin = value;
    } else if (arg == "--premiere") {
      opt.premiere = true;
    } else if (arg == "--preset") {
      opt.with_preset = true;
      opt.preset = value;
    } else {
      render_options = true;
      if (const int status = take_render_value(arg, value)) return status;
    }
  }

  if (command.empty()) {
    help(stderr);
    return 2;
  }
  const Command* chosen = nullptr;
  for (const Command& c : kCommands) {
    if (command == c.name) chosen = &c;
  }
  if (chosen == nullptr) return usage_error(render_context, "unknown command \"%s\"", command.c_str());
  if (command == "render") {
    if (opt.out.empty()) return usage_error(true, "render needs -o OUT.png");
    if (opt.have_time && opt.have_frames) return usage_error(true, "--time and --frames cannot go together");
    if (opt.have_fps && !opt.have_frames) return usage_error(true, "--fps goes with --frames");
    if (opt.have_frames) {
      // Every frame's host time, and the comp's duration past the last, must be 32-bit counts.
      const long long ticks = (static_cast<long long>(opt.last_frame) + 1) * opt.time_step;
      if (ticks > INT32_MAX || (static_cast<long long>(opt.last_frame) + 1) * opt.time_step / opt.time_scale > 80000000) {
        return usage_error(true, "bad --frames: frame %ld at %g fps is past the host's time range", opt.last_frame,
                           opt.fps);
      }
    }
    if (!opt.with_preset) opt.preset = "Cumulus";
    if (opt.match_plate && opt.plate.empty()) return usage_error(true, "--match-plate needs --plate IMAGE.png");
    if (!nbhost_output::name_fits_depth(opt.out, opt.depth)) {
      if (opt.depth == 32) {
        return usage_error(true, "-o \"%s\": 32-bit frames are written as PFM; give a name ending in .pfm",
                           opt.out.c_str());
      }
      return usage_error(true, "-o \"%s\": %d-bit frames are written as PNG; give a name ending in .png (or --depth 32 for a PFM)",
                         opt.out.c_str(), opt.depth);
    }
  } else if (render_options) {
    return usage_error(render_context, "render options go with render only");
  }
  if (command == "skymatch") {
    if (const int status = nbhost_skymatch::check(opt.effect, empty_image)) return status;
  } else if (command == "render" && opt.match_plate && nbhost_skymatch::any_option()) {
    if (nbhost_skymatch::job_given()) return usage_error(true, "--match-plate runs every job; --job goes with skymatch only");
  } else if (nbhost_skymatch::any_option()) {
    // render takes Sky Match's set-up only for the plate workflow.
    const char* first = nullptr;
    for (int i = argc - 1; i >= 1; --i) {
      if (nbhost_skymatch::is_option(argv[i])) first = argv[i];
    }
    if (command == "render" && std::strcmp(first, "--job") != 0) {
      return usage_error(true, "%s needs --match-plate (render --plate IMAGE.png --match-plate %s ...)", first, first);
    }
    return usage_error(render_context, "skymatch options go with skymatch only");
  }
  if (opt.with_preset && command != "params" && command != "render") {
    return usage_error(false, "--preset goes with params and render only");
  }

  if (opt.plugin.empty()) {
    const std::string exe = own_executable();
    if (exe.empty()) {
      std::fprintf(stderr, "nbhost: cannot find where nbhost is (/proc/self/exe: %s); give --plugin FILE\n",
                   std::strerror(errno));
      return 1;
    }
    opt.plugin = plugin_beside(exe, opt.mac ? "NimbrelleMac.so" : "Nimbrelle.so");
  }

  if (command == "render") {
    // Every name of the run is judged before anything loads: a link that is not followed, or a
    // folder where a frame would go, is refused now. A stream named by -o (standard output, a
    // pipe, a device) takes the whole run, so no numbered name is made from it.
    std::string file, why;
    if (opt.out != "-" && !nbhost_output::resolve_links(opt.out, &file, &why)) {
      std::fprintf(stderr, "nbhost: cannot write %s: %s\n", escaped(opt.out).c_str(), why.c_str());
      return kFailed;
    }
    const bool run_stream = nbhost_output::is_stream(opt.out);
    std::vector<std::string> outs;  // the names written, in order (when -o is a stream, that alone)
    if (run_stream || !opt.have_frames) {
      outs.push_back(opt.out);
    } else {
      for (long frame = opt.first_frame; frame <= opt.last_frame; ++frame) {
        outs.push_back(numbered_path(opt.out, frame));
      }
    }
    // The plate is never written over: no output of the run may be the plate's file, by any name.
    // `--plate -` is standard input, whatever a file named "-" holds. A terminal or a socket that is
    // both standard input and standard output is no conflict: what is written to it never comes
    // back as what is read.
    struct stat plate_file {};
    const bool plate_stdin = opt.plate == nbth::PlateFile::kStandardInput;
    if (!opt.plate.empty() &&
        (plate_stdin ? fstat(STDIN_FILENO, &plate_file) : stat(opt.plate.c_str(), &plate_file)) == 0 &&
        !S_ISCHR(plate_file.st_mode) && !S_ISSOCK(plate_file.st_mode)) {
      for (const std::string& out : outs) {
        struct stat st {};
        const int found = out == "-" ? fstat(STDOUT_FILENO, &st) : stat(out.c_str(), &st);
        if (found == 0 && st.st_dev == plate_file.st_dev && st.st_ino == plate_file.st_ino) {
          return usage_error(true, "-o \"%s\" is the plate being read (%s); give the render another name",
                             out == "-" ? "-" : out.c_str(), plate_stdin ? "standard input" : opt.plate.c_str());
        }
      }
    }
    for (size_t i = run_stream ? outs.size() : 0; i < outs.size(); ++i) {
      struct stat st {};
      if (nbhost_output::resolve_links(outs[i], &file, &why) && stat(file.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
        why = std::strerror(EISDIR);
      }
      if (!why.empty()) {
        std::fprintf(stderr, "nbhost: cannot write %s: %s\n", escaped(outs[i]).c_str(), why.c_str());
        return kFailed;
      }
    }
    // Whether the (first) output can be written is known before anything loads or renders. A
    // stream that takes the run is opened now, once (a named pipe waits here for its reader); a
    // regular file is checked as its frame will be written, by making and removing a temporary
    // file beside it (or opening the file, when it will be written in place). The stop signals are
    // caught first, so that none leaves that file behind and one ends any wait here with the
    // status of a stopped render. A frame's own name that is a stream is opened when its frame
    // comes.
    nbhost_progress::catch_stop_signals();
    const std::string shown = opt.out == "-" ? "standard output" : escaped(outs.front());
    if (run_stream) {
      g_stream = std::make_unique<nbhost_output::StreamOutput>();
      if (!g_stream->open(opt.out, &why)) {
        if (nbhost_progress::stop_requested()) return stopped_before_rendering(": " + shown + " not written");
        std::fprintf(stderr, "nbhost: cannot write %s: %s\n", shown.c_str(), why.c_str());
        return kFailed;
      }
    } else if (!nbhost_output::is_stream(outs.front())) {
      const nbhost_output::PendingOutput probe(outs.front());
      if (!probe.ok()) {
        if (nbhost_progress::stop_requested()) return stopped_before_rendering(": " + shown + " not written");
        std::fprintf(stderr, "nbhost: cannot write %s: %s\n", shown.c_str(), probe.why().c_str());
        return kFailed;
      }
    }
  }

  int status = 0;
  try {
    nbth::Host host;
    if (opt.premiere) host.set_application(PF_ApplId_PREMIERE);
    nbth::Plugin& plugin = host.load(opt.plugin);
    // A render leaves the plug-in's process-wide caches (its noise volumes) built; keep the
    // library mapped until the process ends, as a host does, so they stay its own until exit. The
    // library was loaded from a private copy: that copy's name is the one the loader knows.
    if (command == "render") {
      Dl_info where{};
      void* entry = plugin.symbol("PluginDataEntryFunction2");
      if (entry != nullptr && dladdr(entry, &where) != 0 && where.dli_fname != nullptr) {
        dlopen(where.dli_fname, RTLD_NOW | RTLD_NOLOAD | RTLD_NODELETE);
      }
    }
    status = chosen->run(host, plugin);
  } catch (const std::bad_alloc& e) {
    // The host names what it could not make; any other allocation is only known to have failed.
    std::fprintf(stderr, "nbhost: %s\n", dynamic_cast<const nbth::OutOfMemory*>(&e) != nullptr ? e.what() : "out of memory");
    status = 1;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "nbhost: %s\n", escaped(e.what()).c_str());
    status = 1;
  }
  // Stopped by a signal: once the host is gone, end as that signal ends a program.
  if (nbhost_progress::stop_requested() && status == nbhost_progress::stopped_status()) {
    nbhost_progress::end_as_stopped();
  }
  return status;
}

}  // namespace

int main(int argc, char** argv) {
  // A reader that went away, or a file grown past the size limit (ulimit -f), is a write that
  // fails and is said as such, never a silent end: the write returns EPIPE or EFBIG instead.
  std::signal(SIGPIPE, SIG_IGN);
  std::signal(SIGXFSZ, SIG_IGN);
  const int status = run(argc, argv);
  // The report lines are part of the work: standard output that could not take them all (a full
  // disk, a closed pipe) fails the command.
  errno = 0;
  if (std::fflush(stdout) != 0 || std::ferror(stdout)) {
    if (errno == 0) errno = g_report_error;
    if (nbhost_progress::stop_requested()) {
      // A report nobody reads was waited for until a stop: the render itself is done.
      std::fprintf(stderr, "nbhost: stopped by %s while the report waited to be read\n",
                   nbhost_progress::stop_signal_text());
      return nbhost_progress::stopped_status();
    }
    // The reason is known when the last flush failed; an earlier failed write left only the mark.
    std::fprintf(stderr, "nbhost: cannot write to standard output%s%s\n", errno != 0 ? ": " : "",
                 errno != 0 ? std::strerror(errno) : "");
    return status == 0 ? kFailed : status;
  }
  return status;
}
