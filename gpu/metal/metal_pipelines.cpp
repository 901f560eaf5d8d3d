// Compute pipelines of the Metal back end; see metal_pipelines.h.
#include "gpu/metal/metal_pipelines.h"

#include <cstdlib>
#include <string>

#include "gpu/metal/metal_source.h"

// Gives each frame its own references to the compute pipelines it needs. The frame functions run
// their choice inside locked, which holds the mutex while get_lazy_pipeline reads a slot or fills
// it through compile_metal_pipeline. The slots and tried flags live in the device state, so later
// frames on that device reuse the result, a failure included. The first use of a slot compiles
// under the mutex, and lookups for other devices wait too.
mtl::Ref<mtl::ComputePipeline> compile_metal_pipeline(mtl::Device* device, unsigned variant, const char* kernel) {
  if (device == nullptr || kernel == nullptr) return nullptr;
  const std::string source = metal_source_text(variant);
  mtl::CompileOptions options;
  options.fast_math_enabled = false;
  // Every call compiles the whole source anew; nothing is logged about a failure.
  mtl::Ref<mtl::Error> error;
  mtl::Ref<mtl::Library> library = device->new_library_with_source(source.c_str(), options, &error);
  if (!library) return nullptr;
  mtl::Ref<mtl::Function> function = library->new_function(kernel);
  if (!function) return nullptr;
  return device->new_compute_pipeline(function.get(), &error);
}

namespace {

std::mutex* pipeline_mutex = nullptr;

// The mutex is made when the plug-in loads and destroyed at process exit.
struct PipelineMutexLifetime {
  PipelineMutexLifetime() {
    pipeline_mutex = new std::mutex;
    std::atexit([] {
      mtl::AutoreleaseScope pool;
      delete pipeline_mutex;
      pipeline_mutex = nullptr;
    });
  }
} pipeline_mutex_lifetime;

}  // namespace

// Usable only between the constructor above and the exit handler; outside that span the pointer is
// null.
std::mutex& metal_pipeline_mutex() { return *pipeline_mutex; }

mtl::ComputePipeline* get_lazy_pipeline(mtl::Device* device, mtl::ComputePipeline*& slot, std::int32_t& tried,
                                        const char* kernel, unsigned variant) {
  // The slot is tested before the flag because tried is also 1 after a success; in the other order
  // a filled slot would yield null.
  if (slot != nullptr) return slot;
  if (tried != 0) return nullptr;
  // detach hands the reference to the raw slot, which owns it from then on.
  slot = compile_metal_pipeline(device, variant, kernel).detach();
  // Set after the compile, so an exception while the source text is built leaves the slot open to
  // another try.
  tried = 1;
  return slot;
}

namespace {

// Also guards the array index: a formation of -1 is turned away here before the cast to unsigned.
bool has_variant(int formation) { return formation == 2 || formation == 3; }

// One lookup under the mutex; the frame keeps its own reference.
template <class Lookup>
mtl::Ref<mtl::ComputePipeline> locked(Lookup lookup) {
  std::lock_guard<std::mutex> lock(metal_pipeline_mutex());
  // The new reference is taken before the lock is released.
  return mtl::Ref<mtl::ComputePipeline>::retain(lookup());
}

}  // namespace

mtl::Ref<mtl::ComputePipeline> frame_render_pipeline(mtl::Device* device, MetalDeviceState& state, int formation) {
  return locked([&]() -> mtl::ComputePipeline* {
    if (has_variant(formation)) {
      const unsigned v = static_cast<unsigned>(formation);
      mtl::ComputePipeline* p = get_lazy_pipeline(device, state.render_variant_pipelines[v],
                                                  state.render_variant_tried[v], "NBRenderKernel", v);
      if (p != nullptr) return p;
    }
    // Unlike the other slots, this one is returned as it stands and never compiled here.
    return state.render_pipeline;
  });
}

mtl::Ref<mtl::ComputePipeline> frame_accum_pipeline(mtl::Device* device, MetalDeviceState& state, int formation) {
  return locked([&]() -> mtl::ComputePipeline* {
    if (has_variant(formation)) {
      const unsigned v = static_cast<unsigned>(formation);
      mtl::ComputePipeline* p = get_lazy_pipeline(device, state.accum_variant_pipelines[v],
                                                  state.accum_variant_tried[v], "NBAccumKernel", v);
      if (p != nullptr) return p;
    }
    // A fog frame whose variant 3 failed lands here with its own slot and flag, so the generic
    // kernel still gets its one try.
    return get_lazy_pipeline(device, state.accum_pipeline, state.accum_tried, "NBAccumKernel", 0);
  });
}

mtl::Ref<mtl::ComputePipeline> frame_resolve_pipeline(mtl::Device* device, MetalDeviceState& state) {
  return locked([&] {
    return get_lazy_pipeline(device, state.resolve_pipeline, state.resolve_tried, "NBResolveKernel", 0);
  });
}

mtl::Ref<mtl::ComputePipeline> frame_toon_pipeline(mtl::Device* device, MetalDeviceState& state) {
  return locked([&] {
    return get_lazy_pipeline(device, state.toon_aa_pipeline, state.toon_aa_tried, "NBToonAAKernel", 0);
  });
}
