// The libraries built into the CPU Metal device: the back end's Metal source of the generic pipelines
// (variant 0) and of the two formation variants, each compiled at build time from the text the
// back end assembles.
#include "gpu/metal/cpu/kernel_library.h"

extern const mtl_cpu::CompiledLibrary nb_metal_library_v0;
extern const mtl_cpu::CompiledLibrary nb_metal_library_v2;
extern const mtl_cpu::CompiledLibrary nb_metal_library_v3;

namespace mtl_cpu {

const CompiledLibrary* const* built_libraries(std::size_t* count) {
  static const CompiledLibrary* const libraries[] = {&nb_metal_library_v0, &nb_metal_library_v2,
                                                     &nb_metal_library_v3};
  *count = sizeof libraries / sizeof libraries[0];
  return libraries;
}

}  // namespace mtl_cpu
