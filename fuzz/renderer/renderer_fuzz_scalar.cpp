// The plain scalar text of the renderer (NB_CPU_SCALAR: no vector twins), the text the CUDA and Metal
// kernels compile, with the CPU's float texels: the fuzz target renders every input through it too,
// so a bound that only one road keeps shows.
#define NB_CPU_SCALAR 1
#include "renderer/nb_shared.inl"

#if defined(NB_CPU_SIMD)
#error "this unit must compile the plain scalar text"
#endif

nb_out fuzz_scalar_render_pixel(const NBParams& P, const nb4f* base, const nb4f* detail, int lx, int ly) {
  return nb_render_pixel(P, base, detail, lx, ly);
}
