// source_gen FILE VARIANT
//
// Build-time tool of the CPU Metal device: writes the Metal source the back end assembles for
// VARIANT (metal_source_text, the very function the plug-in calls) into FILE, for kernel_gen to
// compile. FILE is rewritten only when its text changes.
#include <cstdlib>
#include <iostream>
#include <string>

#include "gpu/metal/cpu/tool_files.h"
#include "gpu/metal/metal_source.h"

int main(int argc, char** argv) {
  if (argc != 3) {
    std::cerr << "usage: source_gen FILE VARIANT\n";
    return 1;
  }
  const std::string path = argv[1];
  const std::string text = metal_source_text(static_cast<unsigned>(std::strtoul(argv[2], nullptr, 10)));
  return mtl_cpu_tools::write_if_changed(path, text) ? 0 : 1;
}
