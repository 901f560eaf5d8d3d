// The fake CUDA runtime and the CPU grid emulator behind it (see fake_cuda_runtime.h and
// cuda_emulation.h).
// The emulator's header first: it settles how the CUDA headers see __global__ and __device__.
#include "tests/gpu/cuda_emulation.h"

#include "tests/gpu/fake_cuda_runtime.h"

#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>

// Runs kernel launches on the CPU and answers the runtime calls from host memory. Everything but
// the four thread-local kernel variables lives in one State, which the runtime functions and
// launch() lock while they count, log and apply the configured faults. launch() has no return
// value: it leaves its error in last_error, where cudaGetLastError picks it up and clears it. The
// grid loop runs on the calling thread after the lock is released, so host threads can emulate
// launches side by side, each with its own blockIdx and threadIdx.
thread_local uint3 blockIdx;
thread_local uint3 threadIdx;
thread_local dim3 blockDim;
thread_local dim3 gridDim;

namespace fake_cuda {
namespace {

// blocks maps each live pointer to the size asked for. The counters run from the last reset(), and
// the Nth-call faults are compared with them.
struct State {
  std::mutex mu;
  Config config;
  std::vector<std::string> calls;
  std::vector<Launch> launches;
  std::map<void*, std::size_t> blocks;
  int mallocs = 0, memcpys = 0, syncs = 0, queries = 0;
  cudaError_t last_error = cudaSuccess;
};

// Built on first use, so the fake works whatever the order of static initialisation.
State& state() {
  static State s;
  return s;
}

// Logs a call and, when it failed, its code; returns the code.
cudaError_t logged(State& s, std::string what, cudaError_t err) {
  // The caller holds s.mu. last_error is not touched here; callers that need it set it themselves.
  if (err != cudaSuccess) what += " -> " + std::to_string(static_cast<int>(err));
  s.calls.push_back(what);
  return err;
}

// The fault rule a launch matches, if any: the rule's occurrence counts earlier launches of the
// same kernel and band.
const LaunchFault* launch_fault(const State& s, const Launch& l) {
  // The first matching rule wins. Its kernel is matched as part of the name, while earlier
  // launches are counted by the full name, failed ones included. The current launch is not in the
  // list yet, so occurrence 1 hits the second launch of that kernel and band.
  for (const LaunchFault& f : s.config.launch_faults) {
    if (l.kernel.find(f.kernel) == std::string::npos || l.band() != f.band) continue;
    int earlier = 0;
    for (const Launch& p : s.launches) {
      if (p.kernel == l.kernel && p.band() == l.band()) ++earlier;
    }
    if (earlier == f.occurrence) return &f;
  }
  return nullptr;
}

}  // namespace

void reset() {
  State& s = state();
  std::lock_guard<std::mutex> lock(s.mu);
  // The keys are the only record of the blocks, so they are freed before the map is cleared.
  for (auto& b : s.blocks) std::free(b.first);
  s.blocks.clear();
  s.config = Config{};
  s.calls.clear();
  s.launches.clear();
  s.mallocs = s.memcpys = s.syncs = s.queries = 0;
  s.last_error = cudaSuccess;
}

// Hands out a reference without the lock, so change it only while no other thread is in the
// runtime. The reference stays valid across reset(), which assigns in place.
Config& config() { return state().config; }

std::vector<std::string> calls() {
  // The returned copy is made before the lock is released.
  std::lock_guard<std::mutex> lock(state().mu);
  return state().calls;
}

std::vector<Launch> launches() {
  std::lock_guard<std::mutex> lock(state().mu);
  return state().launches;
}

int attribute_queries() {
  std::lock_guard<std::mutex> lock(state().mu);
  return state().queries;
}

std::size_t live_allocations() {
  std::lock_guard<std::mutex> lock(state().mu);
  return state().blocks.size();
}

}  // namespace fake_cuda

namespace nb_emu {

void launch(const char* kernel, dim3 grid, dim3 block, std::vector<std::uint32_t> words,
            const std::function<void()>& thread) {
  using namespace fake_cuda;
  State& s = state();
  Launch l;
  l.kernel = kernel;
  l.grid = grid;
  l.block = block;
  l.words = std::move(words);
  {
    std::lock_guard<std::mutex> lock(s.mu);
    // A device takes at most 1024 threads per block, whatever the entry's own limit.
    const unsigned long long threads = 1ull * block.x * block.y * block.z;
    // A shape refused here does not consult the fault rules, but it is still recorded and counts
    // as an earlier launch.
    if (grid.x == 0 || grid.y == 0 || grid.z == 0 || threads == 0 || threads > 1024) {
      l.error = cudaErrorInvalidConfiguration;
    } else if (const LaunchFault* f = launch_fault(s, l)) {
      l.error = f->error;
    }
    // With record_only, faults still apply: a launch can fail without any launch being run.
    l.ran = l.error == cudaSuccess && !s.config.record_only;
    // A launch that succeeds leaves an earlier error pending.
    if (l.error != cudaSuccess) s.last_error = l.error;
    logged(s, "launch " + l.kernel, l.error);
    s.launches.push_back(l);
  }
  if (!l.ran) return;
  gridDim = grid;
  blockDim = block;
  // Each emulated thread runs to its end before the next starts, so a kernel thread cannot wait
  // for a later one.
  for (unsigned bz = 0; bz < grid.z; ++bz) {
    for (unsigned by = 0; by < grid.y; ++by) {
      for (unsigned bx = 0; bx < grid.x; ++bx) {
        blockIdx = make_uint3(bx, by, bz);
        for (unsigned tz = 0; tz < block.z; ++tz) {
          for (unsigned ty = 0; ty < block.y; ++ty) {
            for (unsigned tx = 0; tx < block.x; ++tx) {
              threadIdx = make_uint3(tx, ty, tz);
              thread();
            }
          }
        }
      }
    }
  }
}

}  // namespace nb_emu

// ---------------------------------------------------------------------------------------------------
// The runtime functions the back end calls
// ---------------------------------------------------------------------------------------------------
using fake_cuda::logged;
using fake_cuda::state;
using fake_cuda::State;

extern "C" {

cudaError_t cudaMalloc(void** p, size_t bytes) {
  State& s = state();
  std::lock_guard<std::mutex> lock(s.mu);
  *p = nullptr;
  const std::string what = "cudaMalloc " + std::to_string(bytes);
  // The counter goes up first and starts at 1, so a setting of 0 matches no call.
  if (++s.mallocs == s.config.fail_malloc_nth || bytes == SIZE_MAX) {
    s.last_error = cudaErrorMemoryAllocation;
    return logged(s, what, cudaErrorMemoryAllocation);
  }
  // One byte for a request of zero gives a real pointer to use as key; the recorded size stays 0.
  void* b = std::malloc(bytes == 0 ? 1 : bytes);
  if (b == nullptr) {
    s.last_error = cudaErrorMemoryAllocation;
    return logged(s, what, cudaErrorMemoryAllocation);
  }
  // Fresh device memory holds whatever was there: make that visible rather than zero.
  std::memset(b, 0xA5, bytes);
  s.blocks[b] = bytes;
  *p = b;
  return logged(s, what, cudaSuccess);
}

cudaError_t cudaFree(void* p) {
  State& s = state();
  std::lock_guard<std::mutex> lock(s.mu);
  auto it = s.blocks.find(p);
  // Null, foreign and already freed pointers stop here, before std::free.
  if (it == s.blocks.end()) return logged(s, "cudaFree unknown", cudaErrorInvalidValue);
  const std::size_t bytes = it->second;
  std::free(p);
  s.blocks.erase(it);
  return logged(s, "cudaFree " + std::to_string(bytes), cudaSuccess);
}

cudaError_t cudaMemcpy(void* dst, const void* src, size_t bytes, cudaMemcpyKind kind) {
  State& s = state();
  std::lock_guard<std::mutex> lock(s.mu);
  const char* dir = kind == cudaMemcpyHostToDevice ? "H2D" : kind == cudaMemcpyDeviceToHost ? "D2H" : "other";
  const std::string what = std::string("cudaMemcpy ") + dir + " " + std::to_string(bytes);
  // A failed copy leaves dst as it was.
  if (++s.memcpys == s.config.fail_memcpy_nth) {
    s.last_error = cudaErrorInvalidValue;
    return logged(s, what, cudaErrorInvalidValue);
  }
  std::memcpy(dst, src, bytes);
  return logged(s, what, cudaSuccess);
}

cudaError_t cudaStreamSynchronize(cudaStream_t) {
  State& s = state();
  std::lock_guard<std::mutex> lock(s.mu);
  // Launches finish before launch() returns, so there is nothing to wait for. The failure is only
  // returned, not kept in last_error.
  if (++s.syncs == s.config.fail_sync_nth) return logged(s, "cudaStreamSynchronize", s.config.sync_error);
  return logged(s, "cudaStreamSynchronize", cudaSuccess);
}

cudaError_t cudaDeviceSynchronize(void) {
  State& s = state();
  std::lock_guard<std::mutex> lock(s.mu);
  return logged(s, "cudaDeviceSynchronize", s.config.fail_device_sync ? cudaErrorLaunchFailure : cudaSuccess);
}

cudaError_t cudaGetLastError(void) {
  State& s = state();
  std::lock_guard<std::mutex> lock(s.mu);
  const cudaError_t err = s.last_error;
  s.last_error = cudaSuccess;
  // Pushed directly rather than through logged(): the code belongs to an earlier call, and a
  // suffix would make this one look failed.
  s.calls.push_back("cudaGetLastError");
  return err;
}

const char* cudaGetErrorString(cudaError_t err) {
  switch (err) {
    case cudaSuccess:
      return "no error";
    case cudaErrorInvalidValue:
      return "invalid argument";
    case cudaErrorMemoryAllocation:
      return "out of memory";
    case cudaErrorInvalidConfiguration:
      return "invalid configuration argument";
    case cudaErrorLaunchFailure:
      return "unspecified launch failure";
    case cudaErrorNoDevice:
      return "no CUDA-capable device is detected";
    default:
      return "fake CUDA error";
  }
}

cudaError_t cudaFuncGetAttributes(cudaFuncAttributes* attr, const void*) {
  State& s = state();
  std::lock_guard<std::mutex> lock(s.mu);
  // Counted before the error check, so failed queries count too. The kernel argument is ignored:
  // one limit serves all kernels.
  ++s.queries;
  if (s.config.attributes_error != cudaSuccess) {
    return logged(s, "cudaFuncGetAttributes", s.config.attributes_error);
  }
  std::memset(attr, 0, sizeof *attr);
  attr->maxThreadsPerBlock = s.config.max_threads;
  return logged(s, "cudaFuncGetAttributes", cudaSuccess);
}

}  // extern "C"
