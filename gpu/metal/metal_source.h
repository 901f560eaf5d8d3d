// The Metal source the macOS deliverable compiles at run time: the shared renderer text and the
// kernel text (both stored in the deliverable as strings), wrapped in one of two format texts.
#ifndef NIMBRELLE_GPU_METAL_METAL_SOURCE_H
#define NIMBRELLE_GPU_METAL_METAL_SOURCE_H

#include <string>

#include "gpu/metal/metal_kernel_source.h"

// The shared renderer text (renderer/nb_shared.inl with the files it includes for every target
// written in place; the CPU-only includes stay as they are, skipped by the Metal compiler), embedded
// at build time.
extern const char nb_shared_source[];

// The two format texts: [0] for the generic pipelines (variant 0), [1] for the formation variants.
// The arguments are NB_FAST_POW (always 0), the variant (second text only), the shared source and
// the kernel source.
extern const char* const metal_source_template[2];

// The whole source of a pipeline of `variant` (0 generic, else NB_STATIC_FORMATION = variant).
std::string metal_source_text(unsigned variant);

#endif  // NIMBRELLE_GPU_METAL_METAL_SOURCE_H
