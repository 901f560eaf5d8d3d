// A test-only stand-in for the CUDA runtime functions the back end calls, linked in place of the
// real runtime: device memory is host memory, every call goes into a log, faults can be injected
// (the Nth allocation, the Nth copy, a launch of a given band and sample, the Nth synchronisation,
// the attribute query), and launches either run on the CPU grid emulator or are only recorded.
//
// One process-wide fake; reset() before each test. Calls may come from several threads.
#ifndef NIMBRELLE_TESTS_GPU_FAKE_CUDA_RUNTIME_H
#define NIMBRELLE_TESTS_GPU_FAKE_CUDA_RUNTIME_H

#include <cuda_runtime_api.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace fake_cuda {

struct Launch {
  std::string kernel;                // entry name, e.g. "NBAccumKernel_F2"
  dim3 grid, block;
  std::vector<std::uint32_t> words;  // the launch's unsigned 32-bit arguments, in order
  cudaError_t error = cudaSuccess;   // what the launch left for cudaGetLastError
  bool ran = false;                  // its threads ran

  // Band kernels end with (bandCount, band).
  std::uint32_t band() const { return words.empty() ? 0 : words.back(); }
  std::uint32_t band_count() const { return words.size() < 2 ? 0 : words[words.size() - 2]; }
};

// A launch that fails: the `occurrence`-th launch (from 0) of a kernel whose name contains
// `kernel` with band argument `band`; for the accumulate kernels the occurrence is the sample.
struct LaunchFault {
  std::string kernel;
  std::uint32_t band = 0;
  int occurrence = 0;
  cudaError_t error = cudaErrorLaunchFailure;
};

struct Config {
  int max_threads = 1024;          // what cudaFuncGetAttributes reports
  cudaError_t attributes_error = cudaSuccess;
  int fail_malloc_nth = 0;         // 1 = the first cudaMalloc from now; 0: none
  int fail_memcpy_nth = 0;
  int fail_sync_nth = 0;           // cudaStreamSynchronize
  cudaError_t sync_error = cudaErrorLaunchFailure;
  bool fail_device_sync = false;   // cudaDeviceSynchronize
  std::vector<LaunchFault> launch_faults;
  bool record_only = false;        // log launches without running them
};

// Forgets everything: log, launches, faults, counters; frees what is still allocated.
void reset();
// The configuration in force (change it between reset() and the code under test).
Config& config();

// "cudaMalloc 8388608", "cudaMemcpy H2D 8388608", "cudaFree 8388608" (the size the freed block was
// allocated with), "launch NBRenderKernel_F0", "cudaStreamSynchronize", "cudaDeviceSynchronize",
// "cudaFuncGetAttributes", "cudaGetLastError". Failed calls end in " -> <error code>".
std::vector<std::string> calls();
std::vector<Launch> launches();
int attribute_queries();
// Blocks allocated and not freed.
std::size_t live_allocations();

}  // namespace fake_cuda

#endif  // NIMBRELLE_TESTS_GPU_FAKE_CUDA_RUNTIME_H
