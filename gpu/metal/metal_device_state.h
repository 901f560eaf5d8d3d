// Per-device state of the Metal back end, kept by the host in the handle that GPU device set-up
// hands back as the device's gpu_data, and the once-per-process GPU failure line.
#ifndef NIMBRELLE_GPU_METAL_METAL_DEVICE_STATE_H
#define NIMBRELLE_GPU_METAL_METAL_DEVICE_STATE_H

#include <cstdint>

#include "gpu/metal/metal_api.h"

// The contents of a host handle of exactly this size. Each object field holds one strong reference
// (null when empty); flags are 0 or 1. The lazy pipeline slots, their tried flags and the two noise
// buffers are read and written only under metal_pipeline_mutex (metal_pipelines.h); render_pipeline
// and dummy_aux_buffer are set once at set-up. The variant arrays are indexed by formation (2 and 3
// used).
struct MetalDeviceState {
  mtl::ComputePipeline* render_pipeline;  // NBRenderKernel, generic; never null in a live state
  mtl::ComputePipeline* render_variant_pipelines[4];
  std::int32_t render_variant_tried[4];
  mtl::ComputePipeline* accum_pipeline;  // NBAccumKernel, generic
  mtl::ComputePipeline* accum_variant_pipelines[4];
  std::int32_t accum_tried;
  std::int32_t accum_variant_tried[4];
  mtl::ComputePipeline* resolve_pipeline;  // NBResolveKernel
  std::int32_t resolve_tried;
  mtl::ComputePipeline* toon_aa_pipeline;  // NBToonAAKernel
  std::int32_t toon_aa_tried;
  mtl::Buffer* dummy_aux_buffer;     // 32 bytes, private: bound for the toon record a frame lacks
  mtl::Buffer* base_noise_buffer;    // 0x800000 bytes, shared, uploaded on the first frame
  mtl::Buffer* detail_noise_buffer;  // 0x20000 bytes, shared, uploaded with the base buffer
};

constexpr std::size_t kDummyAuxBytes = 32;

// Prints "Nimbrelle: GPU frame failed (<text>); rendered on the CPU instead." to the standard
// error stream, and to the system's default log, the first time a GPU failure of the process is
// reported (gpu_failure_logged, host/gpu_failure.h: a frame that fell back, or a kernel that did not
// compile at device set-up).
void log_gpu_failure_once(const char* text);

// Releases and clears every object of the state, in the order: render pipeline, base and detail
// noise buffers, the four render variants, accumulate, resolve, the four accumulate variants, toon,
// dummy buffer.
void release_metal_device_state(MetalDeviceState& state);

#endif  // NIMBRELLE_GPU_METAL_METAL_DEVICE_STATE_H
