// The shared renderer text compiled as the plain scalar text (NB_CPU_SCALAR: no vector twins), with
// float texels like the CPU product. Defined in cpu_scalar_text.cpp; cpu_simd_test.cpp compares the
// product's vector road against it. Include after renderer/nb_shared.inl.
#pragma once

nb4 scalar_tex3(const nb4f* tex, int n, nb3 p);
float scalar_vnoise2(float x, float y, nb_uint seed);
float scalar_density(const NBParams& P, const nb4f* base, const nb4f* detail, nb3 p, float hf, int withDetail);
float scalar_light_march(const NBParams& P, const nb4f* base, const nb4f* detail, nb3 p, float hf);
nb_out scalar_render_pixel(const NBParams& P, const nb4f* base, const nb4f* detail, int lx, int ly);
