// File helpers of the CPU Metal device's build-time tools.
#ifndef NIMBRELLE_GPU_METAL_CPU_TOOL_FILES_H
#define NIMBRELLE_GPU_METAL_CPU_TOOL_FILES_H

#include <fstream>
#include <sstream>
#include <string>

namespace mtl_cpu_tools {

// The whole file, or false when it cannot be read.
inline bool read_file(const std::string& path, std::string& text) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  std::stringstream s;
  s << in.rdbuf();
  text = s.str();
  return true;
}

// Writes `text` to `path` unless the file holds it already, so that an unchanged output does not
// make its users build again. False when it cannot be written.
inline bool write_if_changed(const std::string& path, const std::string& text) {
  std::string old;
  if (read_file(path, old) && old == text) return true;
  std::ofstream out(path, std::ios::binary);
  out << text;
  return static_cast<bool>(out);
}

}  // namespace mtl_cpu_tools

#endif  // NIMBRELLE_GPU_METAL_CPU_TOOL_FILES_H
