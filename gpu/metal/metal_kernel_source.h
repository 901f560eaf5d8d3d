// The Metal back end's kernel text: the NBGpuIO record and the four kernels (renderer/nb_kernels.inl
// followed by gpu/metal/metal_kernels.metal), embedded at build time as one NUL-terminated string.
// It is compiled after the shared renderer source, which must come first in the assembled text.
#ifndef NIMBRELLE_GPU_METAL_METAL_KERNEL_SOURCE_H
#define NIMBRELLE_GPU_METAL_METAL_KERNEL_SOURCE_H

extern const char metal_kernel_source[];

#endif  // NIMBRELLE_GPU_METAL_METAL_KERNEL_SOURCE_H
