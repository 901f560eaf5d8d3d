// The shared renderer text as the GPU kernels compile it: the plain scalar text sampling the noise
// volumes' bytes (no NB_FLOAT_TEX, so no vector twins either), run on the CPU. The renderer fuzz
// target renders every input through it as well.
#undef NB_FLOAT_TEX
#include "renderer/nb_shared.inl"

#include "renderer/noise.h"

#if defined(NB_CPU_SIMD)
#error "this unit must compile the plain scalar text"
#endif

// Renders one pixel with byte texels and takes it through the compositing and the toon record.
void fuzz_gpu_text_pixel(const NBParams& P, int lx, int ly) {
  static const NoiseVolumes* const v = get_noise_volumes();
  const nb_out o = nb_render_pixel(P, v->base, v->detail, lx, ly);
  const nb_rgba c = nb_composite(P, o, 0.25f, 0.5f, 0.75f, 1.0f);
  nb4 line, edge;
  nb_toon_record(P, o, 0.25f, 0.5f, 0.75f, 1.0f, line, edge);
  volatile float sink = c.r + c.a + line.w + edge.w;
  (void)sink;
}
