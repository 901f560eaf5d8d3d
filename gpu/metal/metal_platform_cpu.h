// What the Linux platform layer of the Metal interface keeps for tests to read back.
#ifndef NIMBRELLE_GPU_METAL_METAL_PLATFORM_CPU_H
#define NIMBRELLE_GPU_METAL_METAL_PLATFORM_CPU_H

#include <string>
#include <vector>

namespace mtl {

// Every message written to the system log so far, oldest first, as the log would show it.
std::vector<std::string> system_log_lines();

}  // namespace mtl

#endif  // NIMBRELLE_GPU_METAL_METAL_PLATFORM_CPU_H
