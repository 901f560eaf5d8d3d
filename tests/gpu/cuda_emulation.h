// A CPU grid emulator for the CUDA device images: included before gpu/cuda/nb_cuda_kernels.cu, it
// lets g++ compile that file unchanged. It brings CUDA's vector types (from the toolkit's host
// headers), makes __global__ and __device__ plain, gives each CPU thread its own blockIdx,
// threadIdx, blockDim and gridDim, and defines NB_CUDA_LAUNCH as a call into the fake runtime
// (fake_cuda_runtime.h), which logs the launch and runs every thread of the grid on the CPU.
#ifndef NIMBRELLE_TESTS_GPU_CUDA_EMULATION_H
#define NIMBRELLE_TESTS_GPU_CUDA_EMULATION_H

#define NB_CUDA_EMULATION 1
#define __global__
#define __device__

#include <cuda_runtime_api.h>
#include <vector_functions.h>

#include <cstdint>
#include <functional>
#include <type_traits>
#include <vector>

extern thread_local uint3 blockIdx;
extern thread_local uint3 threadIdx;
extern thread_local dim3 blockDim;
extern thread_local dim3 gridDim;

namespace nb_emu {

// The 32-bit unsigned arguments of a launch, in order (band kernels end with bandCount, band).
inline void collect_word(std::vector<std::uint32_t>& out, unsigned int v) { out.push_back(v); }
template <class T>
inline void collect_word(std::vector<std::uint32_t>&, const T&) {}
template <class... A>
std::vector<std::uint32_t> words(const A&... a) {
  std::vector<std::uint32_t> out;
  (collect_word(out, a), ...);
  return out;
}

// Logs the launch; unless the fake refuses it (its configuration, or an injected fault, leaving the
// error for cudaGetLastError) or only records, runs `thread` once for every thread of the grid.
void launch(const char* kernel, dim3 grid, dim3 block, std::vector<std::uint32_t> words,
            const std::function<void()>& thread);

}  // namespace nb_emu

// The entry's name after macro expansion (the variant entries are spelled through a macro).
#define NB_EMU_NAME(kernel) NB_EMU_NAME_TEXT(kernel)
#define NB_EMU_NAME_TEXT(kernel) #kernel
#define NB_CUDA_LAUNCH(kernel, grid, block, args) \
  nb_emu::launch(NB_EMU_NAME(kernel), (grid), (block), nb_emu::words args, [&]() { kernel args; })

#endif  // NIMBRELLE_TESTS_GPU_CUDA_EMULATION_H
