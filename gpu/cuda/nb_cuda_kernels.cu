// One CUDA device image: the kernel entry points over the bodies of renderer/nb_kernels.inl and the
// launch helpers that start them. Compiled three times into the Windows deliverable:
//   NB_STATIC_FORMATION not defined: NBToonAAKernel, NBResolveKernel, NBAccumKernel_F0,
//                                    NBRenderKernel_F0 (the formation is read from the record);
//   NB_STATIC_FORMATION 2:           NBAccumKernel_F2, NBRenderKernel_F2 (hero clouds only);
//   NB_STATIC_FORMATION 3:           NBAccumKernel_F3, NBRenderKernel_F3 (ground fog only).
//
// Render, accumulate and resolve threads map grid row gy to frame row nb_band_row(gy, bandCount,
// band): a launch covers the interleaved 8-row groups of one band. The toon entry covers the whole
// frame. Threads beyond the output do nothing.
//
// The tests also compile this file with g++ through a grid emulator, which defines NB_CUDA_LAUNCH
// and the thread indices.
#include "gpu/cuda/cuda_launch.h"
#include "renderer/nb_shared.inl"
#include "renderer/nb_kernels.inl"

#if defined(__CUDACC__)
// The launch on the default stream; a configuration the runtime refuses skips the launch, and the
// error surfaces through cudaGetLastError.
#define NB_CUDA_LAUNCH(kernel, grid, block, args) kernel<<<(grid), (block), 0, 0>>> args
#endif

#if !defined(NB_STATIC_FORMATION)
#define NB_VARIANT_ENTRY(name) name##_F0
#define NB_VARIANT_HELPER(name) name##_f0
#define NB_RENDER_SLOT kEntryRenderF0
#define NB_ACCUM_SLOT kEntryAccumF0
#elif NB_STATIC_FORMATION == 2
#define NB_VARIANT_ENTRY(name) name##_F2
#define NB_VARIANT_HELPER(name) name##_f2
#define NB_RENDER_SLOT kEntryRenderF2
#define NB_ACCUM_SLOT kEntryAccumF2
#elif NB_STATIC_FORMATION == 3
#define NB_VARIANT_ENTRY(name) name##_F3
#define NB_VARIANT_HELPER(name) name##_f3
#define NB_RENDER_SLOT kEntryRenderF3
#define NB_ACCUM_SLOT kEntryAccumF3
#else
#error "NB_STATIC_FORMATION is 2 (hero) or 3 (fog) when defined"
#endif

// The pixel column and grid row of the calling thread.
#define NB_THREAD_X (blockIdx.x * blockDim.x + threadIdx.x)
#define NB_THREAD_GY (blockIdx.y * blockDim.y + threadIdx.y)

// The volumes arrive as CUDA's uchar4; the shared text reads them as its texel type (the same type
// in device code, a layout twin in the emulator's CPU build).
#define NB_TEX(p) ((NB_TEXPTR)(const void*)(p))

// ---------------------------------------------------------------------------------------------------
// Entry points
// ---------------------------------------------------------------------------------------------------
extern "C" __global__ void NB_VARIANT_ENTRY(NBRenderKernel)(const float4* src, float4* dst, float4* aux,
                                                            const uchar4* baseTex, const uchar4* detTex,
                                                            NBParams P, NBGpuIO IO, unsigned int bandCount,
                                                            unsigned int band) {
  nb_kernel_render(NB_THREAD_X, nb_band_row(NB_THREAD_GY, bandCount, band), src, dst, aux, aux != 0,
                   NB_TEX(baseTex), NB_TEX(detTex), P, IO);
}

extern "C" __global__ void NB_VARIANT_ENTRY(NBAccumKernel)(const float4* src, float4* acc, const uchar4* baseTex,
                                                           const uchar4* detTex, NBParams P, NBGpuIO IO,
                                                           unsigned int first, unsigned int bandCount,
                                                           unsigned int band) {
  nb_kernel_accum(NB_THREAD_X, nb_band_row(NB_THREAD_GY, bandCount, band), src, acc, acc, NB_TEX(baseTex),
                  NB_TEX(detTex), P, IO, first);
}

#if !defined(NB_STATIC_FORMATION)
extern "C" __global__ void NBResolveKernel(const float4* acc, float4* dst, NBParams P, NBGpuIO IO, unsigned int n,
                                           unsigned int bandCount, unsigned int band) {
  nb_kernel_resolve(NB_THREAD_X, nb_band_row(NB_THREAD_GY, bandCount, band), acc, dst, P, IO, n);
}

extern "C" __global__ void NBToonAAKernel(const float4* src, float4* dst, const float4* aux, NBParams P,
                                          NBGpuIO IO) {
  nb_kernel_toon_aa(NB_THREAD_X, NB_THREAD_GY, src, dst, aux, P, IO);
}
#endif

// ---------------------------------------------------------------------------------------------------
// Launch helpers
// ---------------------------------------------------------------------------------------------------
namespace {

// Steps shared by the band helpers: the entry's limit (asked once), the block (reported through
// `threads`) and the band's grid. Returns the query's error, cudaErrorInvalidValue for a band count
// of 0, else cudaSuccess with g.launch false when the band lies past the frame.
int band_launch_geometry(CudaEntry entry, const void* function, const NBGpuIO* IO, std::uint32_t bandCount,
                         std::uint32_t band, std::uint32_t* threads, CudaLaunchGeometry& g) {
  std::int32_t m = 0;
  const cudaError_t err = cuda_entry_limit(entry, function, &m);
  if (err != cudaSuccess) return err;
  g = cuda_band_geometry(m, IO->out_w, IO->out_h, bandCount, band);
  if (threads != nullptr) *threads = g.bx * g.by;
  if (bandCount == 0) return cudaErrorInvalidValue;
  return cudaSuccess;
}

}  // namespace

int NB_VARIANT_HELPER(launch_render)(const float4* src, float4* dst, float4* aux, const uchar4* baseTex,
                                     const uchar4* detTex, const NBParams* P, const NBGpuIO* IO,
                                     std::uint32_t bandCount, std::uint32_t band, std::uint32_t* threads) {
  CudaLaunchGeometry g;
  const int err = band_launch_geometry(NB_RENDER_SLOT, (const void*)NB_VARIANT_ENTRY(NBRenderKernel), IO,
                                       bandCount, band, threads, g);
  if (err != cudaSuccess || !g.launch) return err;
  NB_CUDA_LAUNCH(NB_VARIANT_ENTRY(NBRenderKernel), dim3(g.gx, g.gy, 1), dim3(g.bx, g.by, 1),
                 (src, dst, aux, baseTex, detTex, *P, *IO, bandCount, band));
  return (int)cudaGetLastError();
}

int NB_VARIANT_HELPER(launch_accum)(const float4* src, float4* acc, const uchar4* baseTex, const uchar4* detTex,
                                    const NBParams* P, const NBGpuIO* IO, std::uint32_t first,
                                    std::uint32_t bandCount, std::uint32_t band, std::uint32_t* threads) {
  CudaLaunchGeometry g;
  const int err = band_launch_geometry(NB_ACCUM_SLOT, (const void*)NB_VARIANT_ENTRY(NBAccumKernel), IO,
                                       bandCount, band, threads, g);
  if (err != cudaSuccess || !g.launch) return err;
  NB_CUDA_LAUNCH(NB_VARIANT_ENTRY(NBAccumKernel), dim3(g.gx, g.gy, 1), dim3(g.bx, g.by, 1),
                 (src, acc, baseTex, detTex, *P, *IO, first, bandCount, band));
  return (int)cudaGetLastError();
}

#if !defined(NB_STATIC_FORMATION)
int launch_resolve(const float4* acc, float4* dst, const NBParams* P, const NBGpuIO* IO, std::uint32_t n,
                   std::uint32_t bandCount, std::uint32_t band, std::uint32_t* threads) {
  CudaLaunchGeometry g;
  const int err = band_launch_geometry(kEntryResolve, (const void*)NBResolveKernel, IO, bandCount, band,
                                       threads, g);
  if (err != cudaSuccess || !g.launch) return err;
  NB_CUDA_LAUNCH(NBResolveKernel, dim3(g.gx, g.gy, 1), dim3(g.bx, g.by, 1),
                 (acc, dst, *P, *IO, n, bandCount, band));
  return (int)cudaGetLastError();
}

int launch_toon_aa(const float4* src, float4* dst, const float4* aux, const NBParams* P, const NBGpuIO* IO) {
  std::int32_t m = 0;
  const cudaError_t err = cuda_entry_limit(kEntryToonAA, (const void*)NBToonAAKernel, &m);
  if (err != cudaSuccess) return err;
  const CudaLaunchGeometry g = cuda_toon_geometry(m, IO->out_w, IO->out_h);
  NB_CUDA_LAUNCH(NBToonAAKernel, dim3(g.gx, g.gy, 1), dim3(g.bx, g.by, 1), (src, dst, aux, *P, *IO));
  return (int)cudaGetLastError();
}
#endif
