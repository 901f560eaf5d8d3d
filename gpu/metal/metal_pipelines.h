// Compute pipelines of the Metal back end: compiling one kernel of one source variant, the lazily
// filled slots of each device's MetalDeviceState, and which pipelines a frame uses.
#ifndef NIMBRELLE_GPU_METAL_METAL_PIPELINES_H
#define NIMBRELLE_GPU_METAL_METAL_PIPELINES_H

#include <cstdint>
#include <mutex>

#include "gpu/metal/metal_api.h"
#include "gpu/metal/metal_device_state.h"

// Compiles the whole source of `variant` (0 generic, else that formation) on `device` with fast
// math off and makes the pipeline of `kernel` (NBRenderKernel, NBAccumKernel, NBResolveKernel or
// NBToonAAKernel). Null when the source does not compile, the kernel is missing or the pipeline
// cannot be made; the framework's error objects are dropped. Takes no lock.
mtl::Ref<mtl::ComputePipeline> compile_metal_pipeline(mtl::Device* device, unsigned variant, const char* kernel);

// The one process-wide mutex over every device state's lazy slots, tried flags and noise buffers.
std::mutex& metal_pipeline_mutex();

// The slot's pipeline, compiled on `device` on first use. A slot whose compile failed stays empty
// and is not tried again. The caller holds metal_pipeline_mutex (the compile runs under it).
mtl::ComputePipeline* get_lazy_pipeline(mtl::Device* device, mtl::ComputePipeline*& slot, std::int32_t& tried,
                                        const char* kernel, unsigned variant);

// The pipelines of a frame of formation `formation`, each with a reference of the caller's own
// (each takes metal_pipeline_mutex for its lookup):
// - plain frame: the variant render pipeline of a hero (2) or fog (3) frame, else or when that is
//   missing the generic one;
// - motion blur: the variant accumulate pipeline, else or when missing the generic one; and the
//   resolve pipeline;
// - toon pass: the toon pipeline.
mtl::Ref<mtl::ComputePipeline> frame_render_pipeline(mtl::Device* device, MetalDeviceState& state, int formation);
mtl::Ref<mtl::ComputePipeline> frame_accum_pipeline(mtl::Device* device, MetalDeviceState& state, int formation);
mtl::Ref<mtl::ComputePipeline> frame_resolve_pipeline(mtl::Device* device, MetalDeviceState& state);
mtl::Ref<mtl::ComputePipeline> frame_toon_pipeline(mtl::Device* device, MetalDeviceState& state);

#endif  // NIMBRELLE_GPU_METAL_METAL_PIPELINES_H
