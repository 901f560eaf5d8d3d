// nbhost: drive the Nimbrelle plug-ins from the command line through the simulated host.
//
//   nbhost [--mac | --plugin FILE] COMMAND
//
// Commands:
//   effects   the effects the plug-in registers, and its PiPL resources when it ships them
//   about     each effect's About text
//   setup     global set-up of each effect: the version and flag words it declares
#include <cstdio>
#include <cstring>
#include <exception>
#include <functional>
#include <string>
#include <vector>

#include "testhost/host.h"
#include "testhost/pipl_reader.h"

namespace {

struct Options {
  std::string plugin = NB_PLUGIN_WIN_PATH;
};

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

struct Command {
  const char* name;
  const char* help;
  int (*run)(nbth::Host&, nbth::Plugin&);
};

const Command kCommands[] = {
    {"effects", "the registered effects and the PiPL resources", cmd_effects},
    {"about", "each effect's About text", cmd_about},
    {"setup", "global set-up of each effect: version and flag words", cmd_setup},
};

int usage() {
  std::fprintf(stderr, "usage: nbhost [--mac | --plugin FILE] COMMAND\n\ncommands:\n");
  for (const Command& c : kCommands) std::fprintf(stderr, "  %-8s %s\n", c.name, c.help);
  std::fprintf(stderr, "\nThe default plug-in is %s.\n", NB_PLUGIN_WIN_PATH);
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  Options opt;
  std::string command;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--mac") {
      opt.plugin = NB_PLUGIN_MAC_PATH;
    } else if (arg == "--plugin" && i + 1 < argc) {
      opt.plugin = argv[++i];
    } else if (arg == "-h" || arg == "--help") {
      return usage();
    } else if (command.empty()) {
      command = arg;
    } else {
      return usage();
    }
  }
  for (const Command& c : kCommands) {
    if (command != c.name) continue;
    try {
      nbth::Host host;
      nbth::Plugin& plugin = host.load(opt.plugin);
      return c.run(host, plugin);
    } catch (const std::exception& e) {
      std::fprintf(stderr, "nbhost: %s\n", e.what());
      return 1;
    }
  }
  return usage();
}
