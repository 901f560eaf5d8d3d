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
