// The CPU fallback of a failed GPU frame: the host still needs a finished output buffer in device
// memory, so the frame is rendered on the CPU into host memory laid out like the GPU world and
// copied over the device output.
#include <cstddef>
#include <memory>
#include <new>

#include "gpu/cuda/cuda_backend.h"
#include "renderer/frame_driver.h"

namespace {

// A zero-filled host plane of `pitch` x `rows` float4 pixels; throws std::bad_alloc when the size
// does not fit in memory.
struct HostPlane {
  std::unique_ptr<float[]> px;
  std::size_t bytes = 0;

  HostPlane(std::uint32_t pitch, std::uint32_t rows) {
    std::size_t n = 0;
    if (__builtin_mul_overflow(static_cast<std::size_t>(pitch), static_cast<std::size_t>(rows), &n) ||
        __builtin_mul_overflow(n, static_cast<std::size_t>(16), &bytes)) {
      throw std::bad_alloc();
    }
    px.reset(new float[n * 4]());
  }
};

int fallback(const PF_InData* in_data, const RenderJob* job, const float4* src, float4* dst, const NBGpuIO& IO) {
  if (dst == nullptr) return PF_Err_INTERNAL_STRUCT_DAMAGED;
  // The failure that brought the frame here must not fail the copies.
  cudaGetLastError();

  // The columns between out_w and the pitch stay zero and go back with the rest.
  HostPlane out(IO.out_pitch, IO.out_h);

  std::unique_ptr<HostPlane> in;
  if (IO.hasSrc != 0 && src != nullptr) {
    in.reset(new HostPlane(IO.in_pitch, IO.in_h));
    if (cudaDeviceSynchronize() != cudaSuccess) return PF_Err_INTERNAL_STRUCT_DAMAGED;
    if (in->bytes != 0 && cudaMemcpy(in->px.get(), src, in->bytes, cudaMemcpyDeviceToHost) != cudaSuccess) {
      return PF_Err_INTERNAL_STRUCT_DAMAGED;
    }
  }

  const int err = render_frame_cpu_fallback(in_data, job, in ? in->px.get() : nullptr, IO.in_w, IO.in_h,
                                            IO.in_pitch, IO.inOffX, IO.inOffY, in ? 1 : 0, out.px.get(),
                                            IO.out_w, IO.out_h, IO.out_pitch);
  if (err != PF_Err_NONE) return err;

  if (out.bytes != 0 && cudaMemcpy(dst, out.px.get(), out.bytes, cudaMemcpyHostToDevice) != cudaSuccess) {
    return PF_Err_INTERNAL_STRUCT_DAMAGED;
  }
  return PF_Err_NONE;
}

}  // namespace

int cuda_cpu_fallback(const PF_InData* in_data, const RenderJob* job, const float4* src, float4* dst,
                      const NBGpuIO& IO) {
  try {
    return fallback(in_data, job, src, dst, IO);
  } catch (...) {
    return PF_Err_OUT_OF_MEMORY;
  }
}
