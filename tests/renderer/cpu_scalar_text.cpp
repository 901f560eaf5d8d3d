// The plain scalar text of the renderer with float texels (see cpu_scalar_text.h).
#define NB_CPU_SCALAR 1
#include "renderer/nb_shared.inl"

#include "cpu_scalar_text.h"

#if defined(NB_CPU_SIMD)
#error "this unit must compile the plain scalar text"
#endif

// These wrappers give the scalar functions names of their own, so a test that also includes
// nb_shared.inl can call both builds side by side.
nb4 scalar_tex3(const nb4f* tex, int n, nb3 p) { return nb_tex3(tex, n, p); }
float scalar_vnoise2(float x, float y, nb_uint seed) { return nb_vnoise2(x, y, seed); }
float scalar_density(const NBParams& P, const nb4f* base, const nb4f* detail, nb3 p, float hf, int withDetail) {
  return nb_density(P, base, detail, p, hf, withDetail);
}
float scalar_light_march(const NBParams& P, const nb4f* base, const nb4f* detail, nb3 p, float hf) {
  return nb_light_march(P, base, detail, p, hf);
}
// The result comes back by value, so a caller can compare its bytes with the other build's pixel.
nb_out scalar_render_pixel(const NBParams& P, const nb4f* base, const nb4f* detail, int lx, int ly) {
  return nb_render_pixel(P, base, detail, lx, ly);
}
