// Command-buffer wait and the CPU fallback into Metal buffers; see metal_wait.h.
#include "gpu/metal/metal_wait.h"

#include <limits>

#include "renderer/frame_driver.h"

std::atomic<std::int64_t> metal_wait_limit_ns{kCommandBufferWaitNs};

bool commit_and_wait(mtl::CommandBuffer& cb) {
  mtl::Ref<mtl::Semaphore> done = mtl::make_semaphore(0);
  if (!done) return false;
  // The handler holds its own reference to the semaphore: a buffer that finishes after we gave up
  // signals a semaphore that is still there.
  cb.add_completed_handler([done](mtl::CommandBuffer&) { done->signal(); });
  cb.commit();
  return done->wait_ns(metal_wait_limit_ns.load());
}

namespace {

bool completed_cleanly(mtl::CommandBuffer& cb) {
  return cb.status() == mtl::CommandBufferStatus::Completed && !cb.error();
}

// Copies `size` bytes of `from` over `to` on the GPU and waits for it.
bool blit_and_wait(mtl::CommandQueue* queue, mtl::Buffer* from, mtl::Buffer* to, std::size_t size) {
  if (queue == nullptr) return false;
  mtl::Ref<mtl::CommandBuffer> cb = queue->command_buffer();
  if (!cb) return false;
  mtl::Ref<mtl::BlitEncoder> blit = cb->blit_encoder();
  if (!blit) return false;
  blit->copy(from, 0, to, 0, size);
  blit->end_encoding();
  return commit_and_wait(*cb) && completed_cleanly(*cb);
}

// rows x pitch float4 pixels in bytes; false when it does not fit in a size_t.
bool plane_bytes(std::uint32_t rows, std::uint32_t pitch, std::size_t& bytes) {
  const unsigned long long n = static_cast<unsigned long long>(rows) * pitch;  // fits: 32 x 32 bits
  if (n > std::numeric_limits<std::size_t>::max() / 16u) return false;
  bytes = static_cast<std::size_t>(n) * 16u;
  return true;
}

}  // namespace

bool drain_queue(mtl::CommandQueue* queue) {
  if (queue == nullptr) return false;
  mtl::Ref<mtl::CommandBuffer> cb = queue->command_buffer();
  if (!cb) return false;
  return commit_and_wait(*cb) && cb->status() == mtl::CommandBufferStatus::Completed;
}

int metal_cpu_fallback(const PF_InData* in_data, const RenderJob* job, mtl::Device* device,
                       mtl::CommandQueue* queue, mtl::Buffer* input, mtl::Buffer* output, const NBGpuIO& io,
                       bool gpu_timed_out) {
  if (output == nullptr) return PF_Err_INTERNAL_STRUCT_DAMAGED;

  // The input, made readable by the CPU.
  const float* src = nullptr;
  mtl::Ref<mtl::Buffer> staging_in;
  bool drained = false;
  if (input != nullptr && io.hasSrc != 0) {
    std::size_t in_bytes = 0;
    if (device == nullptr || queue == nullptr || !plane_bytes(io.in_h, io.in_pitch, in_bytes) || in_bytes == 0 ||
        in_bytes > input->length()) {
      return PF_Err_INTERNAL_STRUCT_DAMAGED;
    }
    void* readable = nullptr;
    if (input->storage_mode() == mtl::StorageMode::Shared) {
      // Everything committed before has finished once an empty buffer has.
      if (!drain_queue(queue)) return PF_Err_INTERNAL_STRUCT_DAMAGED;
      drained = true;
      readable = input->contents();
    } else {
      staging_in = device->new_buffer(in_bytes, mtl::StorageMode::Shared);
      if (!staging_in || !blit_and_wait(queue, input, staging_in.get(), in_bytes)) {
        return PF_Err_INTERNAL_STRUCT_DAMAGED;
      }
      drained = true;
      readable = staging_in->contents();
    }
    if (readable == nullptr) return PF_Err_INTERNAL_STRUCT_DAMAGED;
    src = static_cast<const float*>(readable);
  }
  const int has_src = src != nullptr ? 1 : 0;
  const std::uint32_t in_w = has_src ? io.in_w : 0, in_h = has_src ? io.in_h : 0;
  const std::uint32_t in_pitch = has_src ? io.in_pitch : 0;
  const std::int32_t off_x = has_src ? io.inOffX : 0, off_y = has_src ? io.inOffY : 0;

  std::size_t out_bytes = 0;
  if (!plane_bytes(io.out_h, io.out_pitch, out_bytes) || out_bytes > output->length()) {
    return PF_Err_INTERNAL_STRUCT_DAMAGED;
  }

  if (output->storage_mode() == mtl::StorageMode::Shared) {
    // A command buffer abandoned by a time-out may still be writing this buffer: let the queue
    // drain before the CPU writes it.
    if (gpu_timed_out && !drained && !drain_queue(queue)) return PF_Err_INTERNAL_STRUCT_DAMAGED;
    auto* dst = static_cast<float*>(output->contents());
    if (dst == nullptr) return PF_Err_INTERNAL_STRUCT_DAMAGED;
    return render_frame_cpu_fallback(in_data, job, src, in_w, in_h, in_pitch, off_x, off_y, has_src, dst, io.out_w,
                                     io.out_h, io.out_pitch);
  }

  // Any other storage: render into a shared staging buffer and copy it over the output on the GPU,
  // behind whatever the queue still holds.
  if (device == nullptr) return PF_Err_OUT_OF_MEMORY;
  if (out_bytes == 0) return PF_Err_NONE;  // no pixels to render
  mtl::Ref<mtl::Buffer> staging_out = device->new_buffer(out_bytes, mtl::StorageMode::Shared);
  if (!staging_out || staging_out->contents() == nullptr) return PF_Err_OUT_OF_MEMORY;
  const int rendered = render_frame_cpu_fallback(in_data, job, src, in_w, in_h, in_pitch, off_x, off_y, has_src,
                                                 static_cast<float*>(staging_out->contents()), io.out_w, io.out_h,
                                                 io.out_pitch);
  if (rendered != PF_Err_NONE) return rendered;
  if (!blit_and_wait(queue, staging_out.get(), output, out_bytes)) return PF_Err_INTERNAL_STRUCT_DAMAGED;
  return PF_Err_NONE;
}
