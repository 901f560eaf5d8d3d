// Hybrid-graphics drivers read this exported word from the Windows deliverable and, when it is 1,
// run the process's CUDA work on the discrete NVIDIA GPU rather than the integrated one.
#include <cstdint>

#include "host/pf_effect.h"

NB_EXPORT std::uint32_t NvOptimusEnablementCuda;
std::uint32_t NvOptimusEnablementCuda = 1;
