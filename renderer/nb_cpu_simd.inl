// Part of the CPU side of the shim in nb_shared.inl; compiled only through it, and only for the CPU
// with float texels and SSE4.1 (NB_CPU_SIMD).
//
// A vector twin of nb_tex3: the three axes of the lattice position in one register and the eight-texel
// blend as four-channel vector lerps. Every lane performs exactly the scalar text's float operations in
// the same order (floor, subtract, multiply, subtract, floor, subtract; then a + (b - a) t per channel),
// so the sample is the same to the bit; tests/renderer compare the two on random and edge positions.
// The scalar text in nb_tex3 stays the definition (and is what CUDA, Metal and NB_CPU_SCALAR use).
#include <smmintrin.h>

// Lattice positions of p along x, y, z: lower and upper texel (wrapped into 0..n-1) and blend weights.
NB_INLINE void nb_cpu_tex_axes(const float* pxyz, int n, int* i0, int* i1, __m128& t) {
  const __m128 zero = _mm_setzero_ps();
  const __m128 one = _mm_set1_ps(1.0f);
  __m128 p = _mm_set_ps(0.0f, pxyz[2], pxyz[1], pxyz[0]);
  __m128 u = _mm_sub_ps(p, _mm_floor_ps(p));
  // !(u >= 0 && u <= 1): ordered compares are false for NaN, so a non-finite coordinate samples at 0.
  u = _mm_and_ps(u, _mm_and_ps(_mm_cmpge_ps(u, zero), _mm_cmple_ps(u, one)));
  __m128 f = _mm_sub_ps(_mm_mul_ps(u, _mm_set1_ps((float)n)), _mm_set1_ps(0.5f));
  __m128 x0f = _mm_floor_ps(f);
  t = _mm_sub_ps(f, x0f);
  // x0f lies in -1 .. n - 1 here, so the truncating conversion is exact (nb_ftoi_sat's value).
  __m128i x0 = _mm_cvttps_epi32(x0f);
  __m128i vn = _mm_set1_epi32(n);
  __m128i x1 = _mm_add_epi32(x0, _mm_set1_epi32(1));
  x0 = _mm_add_epi32(x0, _mm_and_si128(_mm_cmplt_epi32(x0, _mm_setzero_si128()), vn));
  x1 = _mm_sub_epi32(x1, _mm_and_si128(_mm_cmpgt_epi32(x1, _mm_set1_epi32(n - 1)), vn));
  _mm_storeu_si128(reinterpret_cast<__m128i*>(i0), x0);
  _mm_storeu_si128(reinterpret_cast<__m128i*>(i1), x1);
}

NB_INLINE __m128 nb_cpu_lerp4(__m128 a, __m128 b, __m128 t) { return _mm_add_ps(a, _mm_mul_ps(_mm_sub_ps(b, a), t)); }

NB_INLINE nb4 nb_cpu_tex3(const nb4f* tex, int n, nb3 p) {
  int i0[4], i1[4];
  __m128 t;
  const float pxyz[3] = {p.x, p.y, p.z};
  nb_cpu_tex_axes(pxyz, n, i0, i1, t);
  const nb_uint un = (nb_uint)n;
  const nb_uint x0 = (nb_uint)i0[0], x1 = (nb_uint)i1[0];
  const nb_uint r00 = ((nb_uint)i0[2] * un + (nb_uint)i0[1]) * un;
  const nb_uint r01 = ((nb_uint)i0[2] * un + (nb_uint)i1[1]) * un;
  const nb_uint r10 = ((nb_uint)i1[2] * un + (nb_uint)i0[1]) * un;
  const nb_uint r11 = ((nb_uint)i1[2] * un + (nb_uint)i1[1]) * un;
  const float* base = &tex[0].x;
  const __m128 tx = _mm_shuffle_ps(t, t, _MM_SHUFFLE(0, 0, 0, 0));
  const __m128 ty = _mm_shuffle_ps(t, t, _MM_SHUFFLE(1, 1, 1, 1));
  const __m128 tz = _mm_shuffle_ps(t, t, _MM_SHUFFLE(2, 2, 2, 2));
  __m128 a00 = nb_cpu_lerp4(_mm_loadu_ps(base + 4 * (size_t)(r00 + x0)), _mm_loadu_ps(base + 4 * (size_t)(r00 + x1)), tx);
  __m128 a10 = nb_cpu_lerp4(_mm_loadu_ps(base + 4 * (size_t)(r01 + x0)), _mm_loadu_ps(base + 4 * (size_t)(r01 + x1)), tx);
  __m128 a01 = nb_cpu_lerp4(_mm_loadu_ps(base + 4 * (size_t)(r10 + x0)), _mm_loadu_ps(base + 4 * (size_t)(r10 + x1)), tx);
  __m128 a11 = nb_cpu_lerp4(_mm_loadu_ps(base + 4 * (size_t)(r11 + x0)), _mm_loadu_ps(base + 4 * (size_t)(r11 + x1)), tx);
  __m128 b0 = nb_cpu_lerp4(a00, a10, ty);
  __m128 b1 = nb_cpu_lerp4(a01, a11, ty);
  nb4 r;
  _mm_storeu_ps(&r.x, nb_cpu_lerp4(b0, b1, tz));
  return r;
}

// A vector twin of nb_vnoise2's lattice hashes: the four corners' double hash in one register (the same
// wrapping 32-bit products, shifts and exclusive ors per lane), each converted to [0, 1) with the same
// conversion and product as nb_hash01. The interpolation stays in the scalar text.
NB_INLINE __m128i nb_cpu_hash_u4(__m128i x) {
  x = _mm_xor_si128(x, _mm_srli_epi32(x, 16));
  x = _mm_mullo_epi32(x, _mm_set1_epi32((int)0x7FEB352Du));
  x = _mm_xor_si128(x, _mm_srli_epi32(x, 15));
  x = _mm_mullo_epi32(x, _mm_set1_epi32((int)0x846CA68Bu));
  x = _mm_xor_si128(x, _mm_srli_epi32(x, 16));
  return x;
}

// h[0..3] = nb_hash01(nb_hash2i(x, y, seed)) for (ix, iy), (ix1, iy), (ix, iy1), (ix1, iy1).
NB_INLINE void nb_cpu_vnoise_corners(int ix, int iy, int ix1, int iy1, nb_uint seed, float* h) {
  const __m128i xs = _mm_set_epi32(ix1, ix, ix1, ix);
  const __m128i ys = _mm_set_epi32(iy1, iy1, iy, iy);
  __m128i k = _mm_xor_si128(_mm_mullo_epi32(xs, _mm_set1_epi32((int)0x9E3779B1u)),
                            _mm_mullo_epi32(ys, _mm_set1_epi32((int)0x85EBCA77u)));
  k = _mm_xor_si128(k, _mm_set1_epi32((int)(seed * 0xC2B2AE3Du)));
  k = nb_cpu_hash_u4(nb_cpu_hash_u4(k));
  k = _mm_and_si128(k, _mm_set1_epi32(0x00FFFFFF));
  _mm_storeu_ps(h, _mm_mul_ps(_mm_cvtepi32_ps(k), _mm_set1_ps(1.0f / 16777216.0f)));
}
