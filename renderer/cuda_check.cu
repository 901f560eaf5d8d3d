// Device-code compile check of the shared renderer text: instantiates its functions in a kernel so
// nvcc compiles them for real (unused static functions would be dropped unchecked).
#include "renderer/nb_shared.inl"

extern "C" __global__ void nb_cuda_check_kernel(NBParams P, const nb_u8x4* tex, float* out) {
  const int i = (int)(blockIdx.x * blockDim.x + threadIdx.x);
  nb3 p = nb3_make(out[0] * (float)i, out[1], out[2]);
  nb4 s = nb_tex3(tex, NB_BASE_N, p);
  nb3 q = nb_hero_local(P, nb_normalize(p));
  nb3 d = nb_hero_local_dir(P, q);
  float h = nb_hash01(nb_hash_u(nb_hash2i(i, P.seed, (nb_uint)P.seed)));
  float v = nb_smoothstep(0.0f, 1.0f, nb_saturate(s.x)) + nb_remap(s.y, 0.0f, 1.0f, 0.0f, 2.0f) +
            nb_clamp(nb_fract(h), 0.0f, 1.0f) + nb_hero_local_y(P, d) + nb_mix(s.z, s.w, h) +
            (float)nb_ftoi_sat(s.x * 100.0f) + nb_length(nb_mix3(q, d, h));
  // Both formations of the density field, with and without detail.
  NBParams F = P;
  F.formation = NB_FORM_FOG;
  NBParams H = P;
  H.formation = NB_FORM_HERO;
  v += nb_density(H, tex, tex, p, h, i & 1) + nb_density(F, tex, tex, q, h, (i >> 1) & 1) +
       nb_fog_density(P, tex, tex, d, i & 1);
  // Lighting: the light march toward the sun, the shading of a sample and the sky.
  float depth = nb_light_march(H, tex, tex, p, h);
  nb3 sky = nb_sky(P, nb_normalize(d));
  nb3 lit = nb_shade(P, depth, nb_dot(d, q), h, s.y - 0.5f);
  v = v + sky.x + sky.y + sky.z + lit.x + lit.y + lit.z;
  // Styling, compositing and motion-blur resolve.
  nb_out o;
  o.cloud = q;
  o.alpha = s.w;
  o.sky = d;
  o.other = nb3_make(0.0f, 0.0f, 0.0f);
  o.xb = -1.0f;
  o.xa = -1.0f;
  o.cloud = nb_style_color(P, o.cloud, s.x, s.y, s.z, o.sky, h, o.other, o.xb);
  o.alpha = nb_style_alpha(P, o.alpha, s.y);
  nb_rgba f = nb_composite(P, o, s.x, s.y, s.z, s.w);
  nb_mbacc acc;
  acc.r = 0.0f;
  acc.g = 0.0f;
  acc.b = 0.0f;
  acc.a = 0.0f;
  nb_mb_add(acc, nb_composite_lin(P, o, s.x, s.y, s.z, s.w));
  nb_rgba m = nb_composite_enc(P, nb_mb_resolve(acc, P.steps));
  out[i] = v + f.r + f.g + f.b + f.a + m.r + m.a;
}

// The whole pixel: ray march, styling and compositing, as the render kernels call them. Built once
// generic (formation read from the record: both formations' code) and once per formation-specialised
// image (NB_STATIC_FORMATION 2 and 3).
extern "C" __global__ void nb_cuda_check_render(NBParams P, const nb_u8x4* base, const nb_u8x4* det,
                                                float* out) {
  const int x = (int)(blockIdx.x * blockDim.x + threadIdx.x);
  const int y = (int)blockIdx.y;
  nb_out o = nb_render_pixel(P, base, det, x + P.orgX, y + P.orgY);
  nb_rgba c = nb_composite(P, o, 0.0f, 0.0f, 0.0f, 0.0f);
  const int i = 4 * (y * P.layerW + x);
  out[i] = c.r;
  out[i + 1] = c.g;
  out[i + 2] = c.b;
  out[i + 3] = c.a + o.xa + o.xb + o.other.x;
}
