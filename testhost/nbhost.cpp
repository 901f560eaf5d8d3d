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
// --premiere runs the commands as Premiere Pro (application ID 'PrMr').
#include <cstdio>
#include <cctype>
#include <cstring>
#include <exception>
#include <functional>
#include <string>
#include <vector>

#include "testhost/host.h"
#include "testhost/param_listing.h"
#include "testhost/pipl_reader.h"

namespace {

struct Options {
  std::string plugin = NB_PLUGIN_WIN_PATH;
  bool premiere = false;
  std::string effect;  // the effect a command is limited to (name or match name); empty: all
  bool with_preset = false;  // params --preset NAME
  std::string preset;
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
};

int usage() {
  std::fprintf(stderr,
               "usage: nbhost [--mac | --plugin FILE] [--premiere] [--preset NAME] COMMAND [EFFECT]\n\n"
               "commands:\n");
  for (const Command& c : kCommands) std::fprintf(stderr, "  %-8s %s\n", c.name, c.help);
  std::fprintf(stderr, "\nThe default plug-in is %s.\n", NB_PLUGIN_WIN_PATH);
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  Options& opt = g_options;
  std::string command;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--mac") {
      opt.plugin = NB_PLUGIN_MAC_PATH;
    } else if (arg == "--plugin" && i + 1 < argc) {
      opt.plugin = argv[++i];
    } else if (arg == "--preset" && i + 1 < argc) {
      opt.with_preset = true;
      opt.preset = argv[++i];
    } else if (arg == "--premiere") {
      opt.premiere = true;
    } else if (arg == "-h" || arg == "--help") {
      return usage();
    } else if (command.empty()) {
      command = arg;
    } else if (opt.effect.empty()) {
      opt.effect = arg;
    } else {
      return usage();
    }
  }
  if (opt.with_preset && command != "params") return usage();
  for (const Command& c : kCommands) {
    if (command != c.name) continue;
    try {
      nbth::Host host;
      if (opt.premiere) host.set_application(PF_ApplId_PREMIERE);
      nbth::Plugin& plugin = host.load(opt.plugin);
      return c.run(host, plugin);
    } catch (const std::exception& e) {
      std::fprintf(stderr, "nbhost: %s\n", e.what());
      return 1;
    }
  }
  return usage();
}
