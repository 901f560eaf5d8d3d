// The CUDA kernels' launch helpers. Each helper turns one kernel launch into a fixed computation: a
// block shape from the entry's own limit of threads per block (asked once per process and kept in
// kernel_max_threads), a grid that covers one interleaved band of 8-row groups (the whole frame for
// the toon pass), the argument list with NBParams and NBGpuIO copied by value, and the launch error
// as the result. The helpers live beside their entries in the three device images
// (nb_cuda_kernels.cu); the smart render picks the band helpers through two tables indexed by the
// formation variant.
//
// Every pointer is a device pointer; the helpers do not wait for the kernel.
#ifndef NIMBRELLE_GPU_CUDA_CUDA_LAUNCH_H
#define NIMBRELLE_GPU_CUDA_CUDA_LAUNCH_H

#include <cuda_runtime_api.h>

#include <atomic>
#include <cstdint>

struct NBParams;
struct NBGpuIO;

// The eight entry points, as the slots of kernel_max_threads.
enum CudaEntry : int {
  kEntryToonAA = 0,
  kEntryResolve,
  kEntryAccumF0,
  kEntryRenderF0,
  kEntryAccumF2,
  kEntryRenderF2,
  kEntryAccumF3,
  kEntryRenderF3,
  kEntryCount
};

// Each entry's maximum threads per block as the runtime reports it; 0 until it has been read.
// Written by atomic exchange, so a reader sees 0 or the whole value.
extern std::atomic<std::int32_t> kernel_max_threads[kEntryCount];

// The launch shape of one helper call.
struct CudaLaunchGeometry {
  std::uint32_t bx = 1, by = 1;  // block
  std::uint32_t gx = 0, gy = 0;  // grid
  bool launch = false;           // false: nothing to launch (a band past the frame)
};

// Block and grid of a band launch for an entry allowing m threads per block: block 16 (m >= 128)
// or 32 wide and m / width rows high, at most 8 (1 x 1 when m is 0 or less); the grid covers the
// band's 8-row groups (band, band + bandCount, ... below (out_h + 7) / 8) over the whole width.
// No launch when the band starts at or past the last group.
CudaLaunchGeometry cuda_band_geometry(std::int32_t m, std::uint32_t out_w, std::uint32_t out_h,
                                      std::uint32_t bandCount, std::uint32_t band);
// The toon pass's: block 16 (m >= 256) or 32 wide, at most 16 high; the grid covers the frame.
CudaLaunchGeometry cuda_toon_geometry(std::int32_t m, std::uint32_t out_w, std::uint32_t out_h);

// The entry's threads-per-block limit from the cache, or asked of the runtime (and cached) when the
// cache holds 0. Returns the query's error, leaving the cache as it was.
cudaError_t cuda_entry_limit(CudaEntry entry, const void* function, std::int32_t* m);

// --- The launch helpers: 0 (cudaSuccess) or the launch error. threads, when given, receives the
// --- block's thread count.
int launch_render_f0(const float4* src, float4* dst, float4* aux, const uchar4* baseTex, const uchar4* detTex,
                     const NBParams* P, const NBGpuIO* IO, std::uint32_t bandCount, std::uint32_t band,
                     std::uint32_t* threads = nullptr);
int launch_render_f2(const float4* src, float4* dst, float4* aux, const uchar4* baseTex, const uchar4* detTex,
                     const NBParams* P, const NBGpuIO* IO, std::uint32_t bandCount, std::uint32_t band,
                     std::uint32_t* threads = nullptr);
int launch_render_f3(const float4* src, float4* dst, float4* aux, const uchar4* baseTex, const uchar4* detTex,
                     const NBParams* P, const NBGpuIO* IO, std::uint32_t bandCount, std::uint32_t band,
                     std::uint32_t* threads = nullptr);
int launch_accum_f0(const float4* src, float4* acc, const uchar4* baseTex, const uchar4* detTex, const NBParams* P,
                    const NBGpuIO* IO, std::uint32_t first, std::uint32_t bandCount, std::uint32_t band,
                    std::uint32_t* threads = nullptr);
int launch_accum_f2(const float4* src, float4* acc, const uchar4* baseTex, const uchar4* detTex, const NBParams* P,
                    const NBGpuIO* IO, std::uint32_t first, std::uint32_t bandCount, std::uint32_t band,
                    std::uint32_t* threads = nullptr);
int launch_accum_f3(const float4* src, float4* acc, const uchar4* baseTex, const uchar4* detTex, const NBParams* P,
                    const NBGpuIO* IO, std::uint32_t first, std::uint32_t bandCount, std::uint32_t band,
                    std::uint32_t* threads = nullptr);
int launch_resolve(const float4* acc, float4* dst, const NBParams* P, const NBGpuIO* IO, std::uint32_t n,
                   std::uint32_t bandCount, std::uint32_t band, std::uint32_t* threads = nullptr);
int launch_toon_aa(const float4* src, float4* dst, const float4* aux, const NBParams* P, const NBGpuIO* IO);

typedef int (*RenderLauncher)(const float4*, float4*, float4*, const uchar4*, const uchar4*, const NBParams*,
                              const NBGpuIO*, std::uint32_t, std::uint32_t, std::uint32_t*);
typedef int (*AccumLauncher)(const float4*, float4*, const uchar4*, const uchar4*, const NBParams*, const NBGpuIO*,
                             std::uint32_t, std::uint32_t, std::uint32_t, std::uint32_t*);

// Indexed by the formation variant v (0 to 3): v 0 and 1 take the generic image's entries, 2 the
// hero-only image's and 3 the fog-only image's.
extern const RenderLauncher render_launchers[4];
extern const AccumLauncher accum_launchers[4];

#endif  // NIMBRELLE_GPU_CUDA_CUDA_LAUNCH_H
