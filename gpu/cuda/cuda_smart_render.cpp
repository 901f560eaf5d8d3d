// The CUDA GPU smart render and device set-up/set-down. The back end keeps no per-device state: the
// smart render takes the frame's RenderJob, uploads the noise volumes, runs the kernels band by band
// (every launch followed by a synchronisation, so the host's abort is asked between finished
// bands), and writes the frame into the host's GPU output world. A failure of the GPU work after
// set-up is absorbed: the frame is rendered on the CPU into the same buffer, and only the first
// failure of the process prints a line.
#include <cstdint>
#include <cstdio>

#include "effect/effect_handlers.h"
#include "effect/gpu_frame.h"
#include "gpu/cuda/cuda_backend.h"
#include "gpu/cuda/cuda_launch.h"
#include "host/gpu_failure.h"
#include "host/suite_handler.h"
#include "renderer/frame_driver.h"
#include "renderer/noise.h"

namespace {

constexpr std::uint64_t kLaunchWork = 0x4800000;  // pixels x steps x light steps per launch
constexpr std::uint64_t kMinBandPixels = 0x8000;
constexpr std::uint64_t kMaxBandPixels = 0x80000;
constexpr std::size_t kBaseBytes = sizeof(NoiseVolumes::base);
constexpr std::size_t kDetailBytes = sizeof(NoiseVolumes::detail);
static_assert(kBaseBytes == 0x800000 && kDetailBytes == 0x20000, "the volumes' device buffers");

// Frees the frame's device buffers on every way out.
struct FrameBuffersGuard {
  CudaFrameBuffers b;
  ~FrameBuffersGuard() { free_cuda_frame_buffers(b); }
};

// Bytes of out_w x out_h elements of `element` bytes; SIZE_MAX (which no allocation satisfies)
// when that does not fit.
std::size_t plane_bytes(std::uint32_t w, std::uint32_t h, std::size_t element) {
  std::size_t n = 0;
  if (__builtin_mul_overflow(static_cast<std::size_t>(w), static_cast<std::size_t>(h), &n) ||
      __builtin_mul_overflow(n, element, &n)) {
    return SIZE_MAX;
  }
  return n;
}

template <class T>
cudaError_t device_alloc(T** p, std::size_t bytes) {
  void* v = nullptr;
  const cudaError_t err = cudaMalloc(&v, bytes);
  *p = err == cudaSuccess ? static_cast<T*>(v) : nullptr;
  return err;
}

// Step by step, the device set-up of a frame: the two volumes, their upload, then the sums (motion
// blur) or the toon records (posterised, no blur). Writes the error text of the first failure; a
// toon record buffer that cannot be had only leaves the frame without the toon pass.
void set_up_frame_buffers(const RenderJob& job, const NoiseVolumes& volumes, const NBGpuIO& IO, CudaFrameBuffers& b,
                          char* error_text) {
  cudaError_t err = device_alloc(&b.base, kBaseBytes);
  if (err == cudaSuccess) err = device_alloc(&b.detail, kDetailBytes);
  if (err == cudaSuccess) err = cudaMemcpy(b.base, volumes.base, kBaseBytes, cudaMemcpyHostToDevice);
  if (err == cudaSuccess) err = cudaMemcpy(b.detail, volumes.detail, kDetailBytes, cudaMemcpyHostToDevice);
  if (err == cudaSuccess && job.sampleCount >= 2) {
    err = device_alloc(&b.acc, plane_bytes(IO.out_w, IO.out_h, 16));
  } else if (err == cudaSuccess && job.frame.posterize > 0) {
    if (device_alloc(&b.aux, plane_bytes(IO.out_w, IO.out_h, 32)) != cudaSuccess) cudaGetLastError();
  }
  if (err != cudaSuccess) std::snprintf(error_text, kGpuErrorTextSize, "noise upload: %s", cudaGetErrorString(err));
}

// The launch followed by a wait for it; the first error of the two.
cudaError_t launched(int launch_err) {
  if (launch_err != cudaSuccess) return static_cast<cudaError_t>(launch_err);
  return cudaStreamSynchronize(0);
}

// The bands of the frame, each followed by the abort poll while bands remain. Writes the error text
// of a failed launch or wait; returns 517 when the host aborted.
PF_Err run_bands(const PF_InData* in_data, const RenderJob& job, const CudaFrameBuffers& b, const float4* src,
                 float4* dst, const NBGpuIO& IO, char* error_text) {
  const NBParams& P = job.frame;
  const int v = (P.formation == NB_FORM_HERO || P.formation == NB_FORM_FOG) ? P.formation : 0;
  const RenderLauncher render = render_launchers[v];
  const AccumLauncher accum = accum_launchers[v];
  // Never past the record's sample slots, whatever the count says.
  const std::uint32_t n = static_cast<std::uint32_t>(job.sampleCount < kRenderJobSampleSlots ? job.sampleCount
                                                                                              : kRenderJobSampleSlots);
  const std::uint32_t count = cuda_band_count(IO.out_w, IO.out_h, P.steps, P.lightSteps);
  const HostAbortPoll abort_poll{in_data};
  std::uint32_t threads = 0;
  for (std::uint32_t i = 0; i < count; ++i) {
    cudaError_t err = cudaSuccess;
    if (job.sampleCount >= 2) {
      for (std::uint32_t j = 0; j < n && err == cudaSuccess; ++j) {
        err = launched(accum(src, b.acc, b.base, b.detail, &job.samples[j], &IO, j == 0 ? 1u : 0u, count, i,
                             &threads));
      }
      if (err == cudaSuccess) err = launched(launch_resolve(b.acc, dst, &P, &IO, n, count, i, &threads));
    } else {
      err = launched(render(src, dst, b.aux, b.base, b.detail, &P, &IO, count, i, &threads));
    }
    if (err != cudaSuccess) {
      std::snprintf(error_text, kGpuErrorTextSize, "launch %u/%u: %s", i + 1, count, cudaGetErrorString(err));
      return PF_Err_NONE;
    }
    if (i + 1 < count && abort_poll() != 0) return PF_Interrupt_CANCEL;
  }
  if (b.aux != nullptr) {
    const cudaError_t err = launched(launch_toon_aa(src, dst, b.aux, &P, &IO));
    if (err != cudaSuccess) {
      std::snprintf(error_text, kGpuErrorTextSize, "toon pass: %s", cudaGetErrorString(err));
    }
  }
  return PF_Err_NONE;
}

PF_Err smart_render(PF_InData* in_data, PF_OutData* out_data, PF_SmartRenderExtra* extra) {
  if (extra->input == nullptr) return PF_Err_BAD_CALLBACK_PARAM;
  if (extra->input->what_gpu != PF_GPU_Framework_CUDA) return PF_Err_NONE;

  GpuFrame frame(in_data, out_data, extra);  // given back last: input, job, then the suites
  if (const PF_Err err = frame.open()) return err;
  if (frame.empty()) return PF_Err_NONE;
  const RenderJob& job = frame.job();
  void* in_ptr = frame.input_data();
  void* out_ptr = frame.output_data();

  NBGpuIO IO{};
  char error_text[kGpuErrorTextSize] = "";
  cudaGetLastError();
  // Worlds whose rows overlap or whose extent does not fit the kernels' 32-bit counts are refused
  // before anything is written.
  if (!frame.describe(IO)) return PF_Err_BAD_CALLBACK_PARAM;

  const NoiseVolumes* volumes = nullptr;
  try {
    volumes = get_noise_volumes();
  } catch (...) {
    volumes = nullptr;
  }
  if (volumes == nullptr) return PF_Err_OUT_OF_MEMORY;

  FrameBuffersGuard buffers;
  set_up_frame_buffers(job, *volumes, IO, buffers.b, error_text);
  IO.hasAux = buffers.b.aux != nullptr ? 1u : 0u;

  const float4* src = IO.hasSrc != 0 ? static_cast<const float4*>(in_ptr) : static_cast<const float4*>(out_ptr);
  float4* dst = static_cast<float4*>(out_ptr);
  if (error_text[0] == '\0') {
    if (const PF_Err err = run_bands(in_data, job, buffers.b, src, dst, IO, error_text)) return err;
  }
  if (error_text[0] == '\0') return PF_Err_NONE;

  if (claim_gpu_failure_log()) print_gpu_failure_line(error_text);
  // The device buffers are still held while the CPU renders.
  return cuda_cpu_fallback(in_data, &job, IO.hasSrc != 0 ? static_cast<const float4*>(in_ptr) : nullptr, dst, IO);
}

}  // namespace

void free_cuda_frame_buffers(CudaFrameBuffers& buffers) noexcept {
  if (buffers.base != nullptr) cudaFree(buffers.base);
  if (buffers.detail != nullptr) cudaFree(buffers.detail);
  if (buffers.acc != nullptr) cudaFree(buffers.acc);
  if (buffers.aux != nullptr) cudaFree(buffers.aux);
  buffers = CudaFrameBuffers{};
}

std::uint64_t cuda_pixel_budget(int steps, int lightSteps) {
  const std::uint64_t s = steps > 1 ? static_cast<std::uint64_t>(steps) : 1u;
  const std::uint64_t l = lightSteps > 1 ? static_cast<std::uint64_t>(lightSteps) : 1u;
  std::uint64_t n = kLaunchWork / (s * l);
  if (n < kMinBandPixels) n = kMinBandPixels;
  if (n > kMaxBandPixels) n = kMaxBandPixels;
  return n;
}

std::uint32_t cuda_band_count(std::uint32_t out_w, std::uint32_t out_h, int steps, int lightSteps) {
  const std::uint64_t budget = cuda_pixel_budget(steps, lightSteps);
  const std::uint64_t pixels = static_cast<std::uint64_t>(out_w) * out_h;
  std::uint64_t count = (pixels + budget - 1) / budget;
  const std::uint64_t groups = (static_cast<std::uint64_t>(out_h) + 7) / 8;
  if (count > groups) count = groups;
  if (count < 1) count = 1;
  return static_cast<std::uint32_t>(count);
}

PF_Err cuda_device_setup(PF_InData* /*in_data*/, PF_OutData* out_data, PF_GPUDeviceSetupExtra* extra) {
  if (extra->output != nullptr) extra->output->gpu_data = nullptr;
  if (extra->input != nullptr && extra->input->what_gpu == PF_GPU_Framework_CUDA && out_data != nullptr) {
    out_data->out_flags2 = PF_OutFlag2_SUPPORTS_GPU_RENDER_F32;
  }
  return PF_Err_NONE;
}

PF_Err cuda_device_setdown(PF_InData* /*in_data*/, PF_OutData* /*out_data*/, PF_GPUDeviceSetdownExtra* /*extra*/) {
  return PF_Err_NONE;
}

PF_Err cuda_smart_render(PF_InData* in_data, PF_OutData* out_data, PF_SmartRenderExtra* extra) {
  return smart_render(in_data, out_data, extra);
}
