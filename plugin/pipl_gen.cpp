// Build-time tool: writes the PiPL resources of the Windows deliverable beside it.
//   pipl_gen OUTPUT_DIR STEM
#include <cstdio>
#include <string>

#include "plugin/pipl.h"

// Builds each effect's resource in memory and writes it to its own file in OUTPUT_DIR, which must
// already exist. Stops at the first file error with exit code 1.
int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: pipl_gen OUTPUT_DIR STEM\n");
    return 2;
  }
  const std::string dir = argv[1];
  const std::string stem = argv[2];
  for (const PiplEffect& effect : {main_effect_pipl(), sky_match_pipl()}) {
    const std::vector<uint8_t> bytes = build_pipl(effect);
    const std::string path = dir + "/" + pipl_file_name(stem, effect.resource_id);
    std::FILE* f = std::fopen(path.c_str(), "wb");
    if (f == nullptr) {
      std::perror(path.c_str());
      return 1;
    }
    const bool ok = std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
    // The file is closed even after a short write, and a failed close counts too, since buffered
    // bytes may reach the disk only then.
    if (std::fclose(f) != 0 || !ok) {
      std::fprintf(stderr, "pipl_gen: could not write %s\n", path.c_str());
      return 1;
    }
  }
  return 0;
}
