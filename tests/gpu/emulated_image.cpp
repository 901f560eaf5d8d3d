// One CUDA device image built for the CPU grid emulator: the same source as the deliverable's image,
// compiled by g++ (three times, with NB_STATIC_FORMATION unset, 2 and 3, like the real images).
#include "tests/gpu/cuda_emulation.h"

#include "gpu/cuda/nb_cuda_kernels.cu"
