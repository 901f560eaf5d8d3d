// The CUDA back end of the Windows deliverable: GPU smart render over bands of rows, its device
// buffers, and the CPU fallback into the host's device buffers when the GPU work fails. The three
// commands themselves (cuda_device_setup, cuda_device_setdown, cuda_smart_render) are declared with
// the other handlers in effect/effect_handlers.h.
#ifndef NIMBRELLE_GPU_CUDA_CUDA_BACKEND_H
#define NIMBRELLE_GPU_CUDA_CUDA_BACKEND_H

#include <cuda_runtime_api.h>

#include <cstdint>

#include "host/pf_effect.h"
#include "renderer/render_job.h"
// After the shared text, which render_job.h brings.
#include "renderer/nb_kernels.inl"

// The device buffers of one GPU frame, owned by its smart-render call; null until allocated.
struct CudaFrameBuffers {
  uchar4* base = nullptr;    // base noise volume, 0x800000 bytes
  uchar4* detail = nullptr;  // detail noise volume, 0x20000 bytes
  float4* acc = nullptr;     // motion-blur sums, out_w x out_h float4 (frames with motion blur)
  float4* aux = nullptr;     // toon records, out_w x out_h x 2 float4 (posterised frames without blur)
};

// cudaFree on each buffer that is set, in the order base, detail, sums, toon records; all are null
// afterwards.
void free_cuda_frame_buffers(CudaFrameBuffers& buffers) noexcept;

// Pixels one launch may cover: 0x4800000 / (steps x lightSteps), each counted as at least 1, within
// 0x8000 .. 0x80000.
std::uint64_t cuda_pixel_budget(int steps, int lightSteps);
// Bands of a frame: enough for the budget, at most one per 8-row group, at least one.
std::uint32_t cuda_band_count(std::uint32_t out_w, std::uint32_t out_h, int steps, int lightSteps);

// Renders the job on the CPU into the host's device output buffer, reading the device input when
// IO.hasSrc is set and src is given. Returns 0; 512 without an output buffer or when a device
// wait or copy fails; the CPU render's own code (4, 517, 516) when it fails (nothing is copied
// then); 4 when host memory runs out.
int cuda_cpu_fallback(const PF_InData* in_data, const RenderJob* job, const float4* src, float4* dst,
                      const NBGpuIO& IO);

#endif  // NIMBRELLE_GPU_CUDA_CUDA_BACKEND_H
