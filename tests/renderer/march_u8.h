// The ray march built the way the GPUs sample the noise: RGBA8 texels converted per fetch, instead of
// the CPU product's float copy. Defined in march_u8.cpp, a translation unit compiled without
// NB_FLOAT_TEX. Include after renderer/nb_shared.inl.
#pragma once

// Renders layer pixels (x0 + i * step, y0 + j * step) for i < w, j < h into out[j * w + i].
void render_grid_u8(const NBParams& P, const nb_u8x4* base, const nb_u8x4* detail, int x0, int y0,
                    int step, int w, int h, nb_out* out);
