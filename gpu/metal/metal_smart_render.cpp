// GPU smart render on Metal: the frame's RenderJob is encoded as bands of rows, one command buffer
// per band (per band and shutter sample with motion blur), each waited for with a time limit; a toon
// pass follows plain posterised frames. Any failure of the GPU work leaves a text in gpu_error_text,
// and the frame is then rendered on the CPU into the same output buffer.
#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <limits>
#include <unistd.h>

#include "effect/effect_handlers.h"
#include "effect/gpu_frame.h"
#include "gpu/metal/metal_device_state.h"
#include "gpu/metal/metal_frame.h"
#include "gpu/metal/metal_pipelines.h"
#include "gpu/metal/metal_wait.h"
#include "host/gpu_failure.h"
#include "host/suite_handler.h"
#include "renderer/frame_driver.h"
#include "renderer/noise.h"

namespace {

void sleep_us(unsigned us) { usleep(us); }

constexpr std::uint32_t kBandPixels = 0x400000;  // about 4 Mi pixels per plain or toon band
constexpr std::uint32_t kWideFrame = 0x40000;    // wider than this: bands of 16 rows
constexpr std::size_t kBaseNoiseBytes = 0x800000;
constexpr std::size_t kDetailNoiseBytes = 0x20000;
static_assert(sizeof(NoiseVolumes::base) == kBaseNoiseBytes, "base noise bytes");
static_assert(sizeof(NoiseVolumes::detail) == kDetailNoiseBytes, "detail noise bytes");

// The text of a GPU failure; empty means none.
struct ErrorText {
  char text[kGpuErrorTextSize] = {0};
  bool empty() const { return text[0] == '\0'; }
  void clear() { text[0] = '\0'; }
  // The compiler checks each call's format against its arguments, and this file is built with
  // -Wformat-nonliteral, so the format is always a literal: a device's own text (its error
  // description) can only come in as an argument, never be read as a format.
  __attribute__((format(printf, 2, 3))) void set(const char* fmt, ...) {
    va_list args;
    va_start(args, fmt);
    std::vsnprintf(text, sizeof text, fmt, args);
    va_end(args);
  }
};

// a x b x c bytes, or false when that does not fit in a size_t.
bool product(std::size_t a, std::size_t b, std::size_t c, std::size_t& out) {
  const std::size_t max = std::numeric_limits<std::size_t>::max();
  if (a != 0 && b > max / a) return false;
  const std::size_t ab = a * b;
  if (ab != 0 && c > max / ab) return false;
  out = ab * c;
  return true;
}

// rows x pitch float4 pixels fit in a buffer of `length` bytes.
bool fits(std::uint32_t rows, std::uint32_t pitch, std::size_t length) {
  std::size_t bytes = 0;
  return product(rows, pitch, 16, bytes) && bytes <= length;
}

// Ensures the device holds the noise volumes (its first frame uploads them). Under the mutex.
void upload_noise(mtl::Device* device, MetalDeviceState& state) {
  std::lock_guard<std::mutex> lock(metal_pipeline_mutex());
  if (state.base_noise_buffer != nullptr && state.detail_noise_buffer != nullptr) return;
  if (state.base_noise_buffer != nullptr) state.base_noise_buffer->release();
  if (state.detail_noise_buffer != nullptr) state.detail_noise_buffer->release();
  state.base_noise_buffer = nullptr;
  state.detail_noise_buffer = nullptr;
  try {
    const NoiseVolumes* volumes = get_noise_volumes();
    state.base_noise_buffer =
        device->new_buffer_with_bytes(volumes->base, kBaseNoiseBytes, mtl::StorageMode::Shared).detach();
    state.detail_noise_buffer =
        device->new_buffer_with_bytes(volumes->detail, kDetailNoiseBytes, mtl::StorageMode::Shared).detach();
  } catch (...) {
    if (state.base_noise_buffer != nullptr) state.base_noise_buffer->release();
    if (state.detail_noise_buffer != nullptr) state.detail_noise_buffer->release();
    state.base_noise_buffer = nullptr;
    state.detail_noise_buffer = nullptr;
  }
}

// One frame's GPU work: what every band encodes with, and the outcome.
struct Frame {
  const PF_InData* in_data;
  const RenderJob* job;
  mtl::CommandQueue* queue;
  mtl::Buffer* src;
  mtl::Buffer* output;
  MetalDeviceState* state;
  NBGpuIO io;
  ErrorText error;
  PF_Err result = PF_Err_NONE;
  bool timed_out = false;
};

// A slot's binding: a buffer, or bytes.
struct Bind {
  unsigned slot;
  mtl::Buffer* buffer;
  const void* bytes;
  std::size_t length;
};

// How a command buffer ended: done, never made (no buffer or encoder), failed, or timed out.
enum class Outcome { Done, NotMade, Failed, TimedOut };

// One command buffer with one dispatch of `pipeline` over `rows` rows from io.bandY0, waited for.
// Writes the error text of anything that goes wrong.
Outcome run_pass(Frame& f, mtl::ComputePipeline& pipeline, std::uint32_t rows, const Bind* binds, std::size_t count) {
  mtl::Ref<mtl::CommandBuffer> cb = f.queue->command_buffer();
  if (!cb) {
    f.error.set("no command buffer");
    return Outcome::NotMade;
  }
  mtl::Ref<mtl::ComputeEncoder> enc = cb->compute_encoder();
  if (!enc) {
    f.error.set("no compute encoder");
    return Outcome::NotMade;
  }
  enc->set_pipeline(&pipeline);
  for (std::size_t i = 0; i < count; ++i) {
    if (binds[i].buffer != nullptr) {
      enc->set_buffer(binds[i].buffer, 0, binds[i].slot);
    } else {
      enc->set_bytes(binds[i].bytes, binds[i].length, binds[i].slot);
    }
  }
  const mtl::Size group = metal_threadgroup(pipeline);
  mtl::Size grid;
  grid.width = (f.io.out_w + group.width - 1) / group.width;
  grid.height = (rows + group.height - 1) / group.height;
  enc->dispatch_threadgroups(grid, group);
  enc->end_encoding();
  if (!commit_and_wait(*cb)) {
    f.error.set("command buffer not finished after %.1f s",
                static_cast<double>(metal_wait_limit_ns.load()) / 1e9);
    return Outcome::TimedOut;
  }
  mtl::Ref<mtl::Error> err = cb->error();
  if (cb->status() != mtl::CommandBufferStatus::Completed || err) {
    f.error.set("command buffer status %ld: %s", static_cast<long>(cb->status()),
                err ? err->localized_description() : "no error object");
    return Outcome::Failed;
  }
  return Outcome::Done;
}

bool host_aborted(const PF_InData* in_data) { return HostAbortPoll{in_data}() != 0; }

// Plain frame: one command buffer per band of R rows; abort is asked between bands.
void render_plain(Frame& f, mtl::ComputePipeline& render, mtl::Buffer* toon_record, std::uint32_t R) {
  mtl::Buffer* aux = toon_record != nullptr ? toon_record : f.state->dummy_aux_buffer;
  for (std::uint32_t y0 = 0; y0 < f.io.out_h && f.error.empty() && f.result == PF_Err_NONE; y0 += R) {
    const std::uint32_t rows = std::min(R, f.io.out_h - y0);
    f.io.bandY0 = y0;
    const Bind binds[] = {{0, f.src, nullptr, 0},
                          {1, f.output, nullptr, 0},
                          {2, f.state->base_noise_buffer, nullptr, 0},
                          {3, f.state->detail_noise_buffer, nullptr, 0},
                          {4, nullptr, &f.job->frame, sizeof(NBParams)},
                          {5, nullptr, &f.io, sizeof(NBGpuIO)},
                          {7, aux, nullptr, 0}};
    const Outcome o = run_pass(f, render, rows, binds, sizeof binds / sizeof binds[0]);
    if (o == Outcome::TimedOut) f.timed_out = true;
    if (o != Outcome::Done) break;
    if (static_cast<std::uint64_t>(y0) + rows < f.io.out_h && host_aborted(f.in_data)) f.result = PF_Interrupt_CANCEL;
  }
}

// Motion blur: per band of Rm rows, one command buffer per shutter sample accumulating into the
// two sum buffers in turn (a pass never writes the buffer it reads, so a repeated pass adds its
// sample once), then one that resolves the sums into the output.
void render_blur(Frame& f, mtl::ComputePipeline& accum, mtl::ComputePipeline& resolve, mtl::Buffer* sums[2],
                 std::uint32_t n, std::uint32_t Rm) {
  for (std::uint32_t y0 = 0; y0 < f.io.out_h && f.error.empty() && f.result == PF_Err_NONE; y0 += Rm) {
    const std::uint32_t rows = std::min(Rm, f.io.out_h - y0);
    f.io.bandY0 = y0;
    for (std::uint32_t j = 0; j <= n && f.error.empty() && f.result == PF_Err_NONE; ++j) {
      const std::uint32_t first = j == 0 ? 1u : 0u;
      const Bind accum_binds[] = {{0, f.src, nullptr, 0},
                                  {1, sums[j % 2], nullptr, 0},
                                  {7, sums[(j + 1) % 2], nullptr, 0},
                                  {2, f.state->base_noise_buffer, nullptr, 0},
                                  {3, f.state->detail_noise_buffer, nullptr, 0},
                                  {4, nullptr, j < n ? &f.job->samples[j] : nullptr, sizeof(NBParams)},
                                  {5, nullptr, &f.io, sizeof(NBGpuIO)},
                                  {6, nullptr, &first, sizeof first}};
      const Bind resolve_binds[] = {{0, sums[(n - 1) % 2], nullptr, 0},
                                    {1, f.output, nullptr, 0},
                                    {4, nullptr, &f.job->frame, sizeof(NBParams)},
                                    {5, nullptr, &f.io, sizeof(NBGpuIO)},
                                    {6, nullptr, &n, sizeof n}};
      for (int attempt = 1; attempt <= kBlurPassAttempts; ++attempt) {
        f.error.clear();
        const Outcome o = j < n ? run_pass(f, accum, rows, accum_binds, sizeof accum_binds / sizeof accum_binds[0])
                                : run_pass(f, resolve, rows, resolve_binds,
                                           sizeof resolve_binds / sizeof resolve_binds[0]);
        if (o == Outcome::TimedOut) f.timed_out = true;
        if (o != Outcome::Failed) break;
        // A buffer that ran and failed is paused after, and run again while attempts remain.
        metal_retry_sleep.load()(kBlurRetryPauseUs);
      }
      if (j < n && f.error.empty() && host_aborted(f.in_data)) f.result = PF_Interrupt_CANCEL;
    }
  }
}

// Toon anti-aliasing over the whole frame, after every band of the render pass.
void render_toon(Frame& f, mtl::ComputePipeline& toon, mtl::Buffer* toon_record, std::uint32_t R) {
  for (std::uint32_t y0 = 0; y0 < f.io.out_h && f.error.empty(); y0 += R) {
    const std::uint32_t rows = std::min(R, f.io.out_h - y0);
    f.io.bandY0 = y0;
    const Bind binds[] = {{0, f.src, nullptr, 0},
                          {1, f.output, nullptr, 0},
                          {4, nullptr, &f.job->frame, sizeof(NBParams)},
                          {5, nullptr, &f.io, sizeof(NBGpuIO)},
                          {7, toon_record, nullptr, 0}};
    if (run_pass(f, toon, rows, binds, sizeof binds / sizeof binds[0]) == Outcome::TimedOut) f.timed_out = true;
  }
}

// The GPU work of a frame whose buffers and device are in hand (steps after the noise upload).
void encode_frame(Frame& f, mtl::Device* device) {
  const RenderJob& job = *f.job;
  const std::uint32_t n = job.sampleCount >= 2 ? static_cast<std::uint32_t>(job.sampleCount) : 0u;
  const int v = job.frame.formation;
  const std::uint32_t R = metal_band_rows(f.io.out_w);
  const std::uint32_t Rm = metal_blur_band_rows(R);

  mtl::Ref<mtl::ComputePipeline> main, resolve, toon;
  mtl::Ref<mtl::Buffer> toon_record, sums[2];
  if (n >= 2) {
    main = frame_accum_pipeline(device, *f.state, v);
    resolve = frame_resolve_pipeline(device, *f.state);
    if (!main || !resolve) {
      f.error.set("no motion-blur pipeline");
      return;
    }
  } else {
    main = frame_render_pipeline(device, *f.state, v);
    if (job.frame.posterize > 0) {
      toon = frame_toon_pipeline(device, *f.state);
      std::size_t bytes = 0;
      if (toon && product(f.io.out_w, f.io.out_h, 32, bytes)) {
        toon_record = device->new_buffer(bytes, mtl::StorageMode::Private);
      }
      if (!toon_record) toon.reset();  // no toon pass, silently
    }
  }
  f.io.hasAux = toon_record ? 1u : 0u;
  if (!main) {
    f.error.set("no compute pipeline");
    return;
  }

  if (n >= 2) {
    std::size_t bytes = 0;
    if (product(f.io.out_w, f.io.out_h, 16, bytes)) {
      sums[0] = device->new_buffer(bytes, mtl::StorageMode::Private);
      sums[1] = device->new_buffer(bytes, mtl::StorageMode::Private);
    }
    if (!sums[0] || !sums[1]) {
      f.error.set("no motion-blur accumulator (%ux%u)", f.io.out_w, f.io.out_h);
      return;
    }
    mtl::Buffer* s[2] = {sums[0].get(), sums[1].get()};
    render_blur(f, *main, *resolve, s, n, Rm);
    return;
  }
  render_plain(f, *main, toon_record.get(), R);
  if (toon && f.result == PF_Err_NONE && f.error.empty()) render_toon(f, *toon, toon_record.get(), R);
}

}  // namespace

std::atomic<void (*)(unsigned)> metal_retry_sleep{sleep_us};

std::uint32_t metal_band_rows(std::uint32_t out_w) {
  if (out_w > kWideFrame) return 16;
  const std::uint32_t rows = kBandPixels / std::max<std::uint32_t>(out_w, 1) / 16u * 16u;
  return std::max<std::uint32_t>(rows, 16);
}

std::uint32_t metal_blur_band_rows(std::uint32_t band_rows) {
  if (band_rows < 64) return 16;
  return band_rows / 4u / 16u * 16u;
}

mtl::Size metal_threadgroup(const mtl::ComputePipeline& pipeline) {
  unsigned long w = pipeline.thread_execution_width();
  if (w == 0) w = 32;
  const unsigned long m = std::max<unsigned long>(pipeline.max_total_threads_per_threadgroup(), 1);
  mtl::Size group;
  if (m >= 256) {
    group.width = 16;
    group.height = 16;
    return group;
  }
  group.width = std::min(w, m);
  unsigned long h = std::min<unsigned long>(std::max<unsigned long>(m / group.width, 1), 16);
  while ((h & (h - 1)) != 0) h &= h - 1;  // the largest power of two not above it
  group.height = h;
  return group;
}

PF_Err metal_smart_render(PF_InData* in_data, PF_OutData* out_data, PF_SmartRenderExtra* extra) {
  if (extra->input == nullptr) return PF_Err_BAD_CALLBACK_PARAM;
  if (extra->input->what_gpu != PF_GPU_Framework_METAL) return PF_Err_NONE;

  GpuFrame frame(in_data, out_data, extra);  // given back last: input, job, then the suites
  PF_Err err = frame.open();
  if (err == PF_Err_NONE && frame.empty()) return PF_Err_NONE;
  PF_GPUDeviceInfo info;
  std::memset(&info, 0, sizeof info);
  if (err == PF_Err_NONE) err = frame.devices()->GetDeviceInfo(in_data->effect_ref, extra->input->device_index, &info);
  if (extra->input->gpu_data == nullptr) return PF_Err_INTERNAL_STRUCT_DAMAGED;
  if (err != PF_Err_NONE) return err;
  const RenderJob& job = frame.job();

  mtl::AutoreleaseScope pool;
  mtl::Ref<mtl::Device> device = mtl::device_from_host(info.devicePV);
  mtl::Ref<mtl::CommandQueue> queue = mtl::queue_from_host(info.command_queuePV);
  mtl::Ref<mtl::Buffer> out_buffer = mtl::buffer_from_host(frame.output_data());
  mtl::Ref<mtl::Buffer> in_buffer = mtl::buffer_from_host(frame.input_data());
  HandleLock state_lock(frame.handles(), static_cast<PF_Handle>(const_cast<void*>(extra->input->gpu_data)));
  auto* state = static_cast<MetalDeviceState*>(state_lock.get());
  if (state == nullptr || !device) return PF_Err_INTERNAL_STRUCT_DAMAGED;

  // The worlds' sizes come from the host: each must be a sound extent that fits the buffer it
  // describes before a kernel or the CPU writes a pixel of it.
  NBGpuIO io;
  if (!frame.describe(io)) return PF_Err_BAD_CALLBACK_PARAM;
  if (!fits(io.out_h, io.out_pitch, out_buffer->length())) return PF_Err_INTERNAL_STRUCT_DAMAGED;
  if (in_buffer && !fits(io.in_h, io.in_pitch, in_buffer->length())) return PF_Err_INTERNAL_STRUCT_DAMAGED;

  upload_noise(device.get(), *state);

  Frame f{in_data, &job, queue.get(), in_buffer ? in_buffer.get() : out_buffer.get(), out_buffer.get(), state, io,
          ErrorText()};

  if (!queue) {
    f.error.set("no command queue");
  } else {
    bool noise = false;
    {
      std::lock_guard<std::mutex> lock(metal_pipeline_mutex());
      noise = state->base_noise_buffer != nullptr && state->detail_noise_buffer != nullptr;
    }
    if (!noise) {
      f.error.set("noise buffers could not be allocated");
    } else {
      encode_frame(f, device.get());
    }
  }

  if (f.result == PF_Err_NONE && !f.error.empty()) {
    log_gpu_failure_once(f.error.text);
    f.result = metal_cpu_fallback(in_data, &job, device.get(), queue.get(), in_buffer.get(), out_buffer.get(), f.io,
                                  f.timed_out);
  }
  return f.result;
}
