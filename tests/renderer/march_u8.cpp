// The shared renderer text compiled with byte texels (see march_u8.h).
#undef NB_FLOAT_TEX
#include "renderer/nb_shared.inl"

#include "march_u8.h"

void render_grid_u8(const NBParams& P, const nb_u8x4* base, const nb_u8x4* detail, int x0, int y0,
                    int step, int w, int h, nb_out* out) {
  for (int j = 0; j < h; ++j)
    for (int i = 0; i < w; ++i) out[j * w + i] = nb_render_pixel(P, base, detail, x0 + i * step, y0 + j * step);
}
