// Waiting for a command buffer with a time limit, and the CPU render of a frame whose GPU work failed
// into the host's Metal buffers.
#ifndef NIMBRELLE_GPU_METAL_METAL_WAIT_H
#define NIMBRELLE_GPU_METAL_METAL_WAIT_H

#include <atomic>
#include <cstdint>

#include "gpu/metal/metal_api.h"
#include "host/pf_effect.h"
#include "renderer/render_job.h"
// The kernel text needs the shared renderer text before it (render_job.h brings it).
#include "renderer/nb_kernels.inl"

// How long commit_and_wait waits: 10 s. Only tests shorten it, so that a hung command buffer does not
// hold them for the whole limit.
constexpr std::int64_t kCommandBufferWaitNs = 10000000000LL;
extern std::atomic<std::int64_t> metal_wait_limit_ns;

// Commits `cb` and waits for it to finish; true when it did within the limit. The status and error
// are the caller's to look at. A buffer that timed out is abandoned, not cancelled: its completion
// handler signals a semaphore nobody waits for any more.
bool commit_and_wait(mtl::CommandBuffer& cb);

// Commits an empty command buffer on `queue` and waits for it: true when it completed in time, so
// that all work committed to the queue before it has finished.
bool drain_queue(mtl::CommandQueue* queue);

// Renders the frame on the CPU into `output` (float4 BGRA as `io` describes it), whatever its storage
// mode: the input is read in place when shared (after the queue has drained) or through a shared
// staging copy, and the output is written in place when shared or through a staging buffer copied
// over it on the GPU. `gpu_timed_out`: the GPU work ended by a time-out, so an abandoned command
// buffer may still write the output; the queue must drain before the CPU writes a shared output.
// Returns 0, 4 (no output staging buffer), 512 (no output buffer, an input that cannot be made
// readable, a buffer smaller than its size, the copy back or the drain failing) or the CPU render's
// code.
int metal_cpu_fallback(const PF_InData* in_data, const RenderJob* job, mtl::Device* device,
                       mtl::CommandQueue* queue, mtl::Buffer* input, mtl::Buffer* output, const NBGpuIO& io,
                       bool gpu_timed_out);

#endif  // NIMBRELLE_GPU_METAL_METAL_WAIT_H
