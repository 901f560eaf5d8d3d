// Part of the CPU side of the shim in nb_shared.inl; compiled only through it, and only for the CPU
// with float texels and SSE4.1 (NB_CPU_SIMD).
//
// Vector twins of nb_tex3 (one position, or batches of four and eight) and of nb_vnoise2's lattice
// hashes, and the choice between the SSE4.1 and AVX2 roads of the CPU product's vector twins.
#include <immintrin.h>

// Code between NB_CPU_AVX2_BEGIN and NB_CPU_AVX2_END is compiled for AVX2 (no FMA) and may only run
// where nb_cpu_width is 8.
#if defined(__clang__)
#define NB_CPU_AVX2_BEGIN _Pragma("clang attribute push(__attribute__((target(\"avx2\"))), apply_to = function)")
#define NB_CPU_AVX2_END _Pragma("clang attribute pop")
#else
#define NB_CPU_AVX2_BEGIN _Pragma("GCC push_options") _Pragma("GCC target(\"avx2\")")
#define NB_CPU_AVX2_END _Pragma("GCC pop_options")
#endif

// Lattice positions of four coordinates along axes of n texels, one coordinate per lane: lower and
// upper texel (wrapped into 0..n-1) and blend weights; nb_tex_axis lane by lane.
NB_INLINE void nb_c4_tex_axis(__m128 p, int n, __m128i& i0, __m128i& i1, __m128& t) {
  const __m128 zero = _mm_setzero_ps();
  const __m128 one = _mm_set1_ps(1.0f);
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
  i0 = _mm_add_epi32(x0, _mm_and_si128(_mm_cmplt_epi32(x0, _mm_setzero_si128()), vn));
  i1 = _mm_sub_epi32(x1, _mm_and_si128(_mm_cmpgt_epi32(x1, _mm_set1_epi32(n - 1)), vn));
}

NB_INLINE __m128 nb_cpu_lerp4(__m128 a, __m128 b, __m128 t) { return _mm_add_ps(a, _mm_mul_ps(_mm_sub_ps(b, a), t)); }

// The process-wide float copy of the base volume is followed directly by its bytes
// (NoiseVolumesFloat::base_bytes), and a fetch from that volume reads the bytes instead: a texel is 4
// bytes instead of 16, so the march's scattered reads touch a quarter of the memory. A byte becomes
// (float)byte * NB_INV255 (an exact conversion and one product), as the float copy was made, so the
// texel is the same to the bit. Any other volume (the detail volume, a test's float volume) is read
// as floats. Set when the process-wide copy is published, cleared before it goes.
inline const nb4f* nb_cpu_base_with_bytes = nullptr;

// Whether a fetch of a volume of edge N from tex reads the bytes that follow tex's floats. A caller
// that gains nothing from the smaller reads passes MayReadBytes = false: the hero's density is bound
// by its arithmetic, not by memory, and the conversion of each byte costs it more than it saves.
template <int N, bool MayReadBytes>
NB_INLINE bool nb_cpu_reads_bytes(const nb4f* tex) {
  return MayReadBytes && N == 128 && tex == nb_cpu_base_with_bytes;
}

// Where the texels of a volume of edge N start, as floats or bytes, and log2 of a texel's size.
template <int N, bool Bytes>
NB_INLINE const char* nb_cpu_texels(const nb4f* tex) {
  return Bytes ? reinterpret_cast<const char*>(tex + (size_t)N * N * N) : reinterpret_cast<const char*>(tex);
}
template <bool Bytes>
constexpr int nb_cpu_texel_shift() { return Bytes ? 2 : 4; }

NB_INLINE int nb_cpu_load32(const char* p) {
  int v;
  __builtin_memcpy(&v, p, 4);
  return v;
}

// One texel's four channels: from its four bytes or its four floats.
template <bool Bytes>
NB_INLINE __m128 nb_cpu_texel4(const char* p) {
  if (Bytes)
    return _mm_mul_ps(_mm_cvtepi32_ps(_mm_cvtepu8_epi32(_mm_cvtsi32_si128(nb_cpu_load32(p)))), _mm_set1_ps(NB_INV255));
  return _mm_loadu_ps(reinterpret_cast<const float*>(p));
}

// The trilinear blend of the eight texels at byte offsets o[0], o[stride], ... o[7 stride] (corners in
// nb_tex3's order: x fastest, then y, then z) with weights tx, ty, tz in every lane; nb_tex3's blend
// per channel.
template <bool Bytes>
NB_INLINE __m128 nb_cpu_blend8(const char* base, const nb_uint* o, int stride, __m128 tx, __m128 ty, __m128 tz) {
#define NB_TEXEL(c) nb_cpu_texel4<Bytes>(base + o[(c) * stride])
  __m128 a00 = nb_cpu_lerp4(NB_TEXEL(0), NB_TEXEL(1), tx);
  __m128 a10 = nb_cpu_lerp4(NB_TEXEL(2), NB_TEXEL(3), tx);
  __m128 a01 = nb_cpu_lerp4(NB_TEXEL(4), NB_TEXEL(5), tx);
  __m128 a11 = nb_cpu_lerp4(NB_TEXEL(6), NB_TEXEL(7), tx);
#undef NB_TEXEL
  return nb_cpu_lerp4(nb_cpu_lerp4(a00, a10, ty), nb_cpu_lerp4(a01, a11, ty), tz);
}

// A vector twin of nb_tex3: the three axes of the lattice position in one register and the eight-texel
// blend as four-channel vector lerps. Every lane performs exactly the scalar text's float operations in
// the same order (floor, subtract, multiply, subtract, floor, subtract; then a + (b - a) t per channel),
// so the sample is the same to the bit; tests/renderer compare the two on random and edge positions.
// The scalar text in nb_tex3 stays the definition (and is what CUDA, Metal and NB_CPU_SCALAR use).
NB_INLINE nb4 nb_cpu_tex3(const nb4f* tex, int n, nb3 p) {
  __m128i i0, i1;
  __m128 t;
  nb_c4_tex_axis(_mm_set_ps(0.0f, p.z, p.y, p.x), n, i0, i1, t);
  int a0[4], a1[4];
  _mm_storeu_si128(reinterpret_cast<__m128i*>(a0), i0);
  _mm_storeu_si128(reinterpret_cast<__m128i*>(a1), i1);
  const nb_uint un = (nb_uint)n;
  const nb_uint x0 = (nb_uint)a0[0], x1 = (nb_uint)a1[0];
  const nb_uint r00 = ((nb_uint)a0[2] * un + (nb_uint)a0[1]) * un;
  const nb_uint r01 = ((nb_uint)a0[2] * un + (nb_uint)a1[1]) * un;
  const nb_uint r10 = ((nb_uint)a1[2] * un + (nb_uint)a0[1]) * un;
  const nb_uint r11 = ((nb_uint)a1[2] * un + (nb_uint)a1[1]) * un;
  const nb_uint o[8] = {16u * (r00 + x0), 16u * (r00 + x1), 16u * (r01 + x0), 16u * (r01 + x1),
                        16u * (r10 + x0), 16u * (r10 + x1), 16u * (r11 + x0), 16u * (r11 + x1)};
  nb4 r;
  _mm_storeu_ps(&r.x, nb_cpu_blend8<false>(reinterpret_cast<const char*>(tex), o, 1, _mm_shuffle_ps(t, t, 0x00),
                                    _mm_shuffle_ps(t, t, 0x55), _mm_shuffle_ps(t, t, 0xAA)));
  return r;
}

// ---------------------------------------------------------------------------------------------------
// Batches of texel samples: four or eight positions of one volume in one call, one position per lane,
// each sample the same to the bit as nb_tex3 at that position. The lattice positions of all lanes are
// worked out together, the loads of all lanes are issued together, and with AVX2 two lanes' blends
// share a register. A position of any value (NaN and infinities included) gives in-range texels, so a
// lane whose result is not wanted may hold anything.
// ---------------------------------------------------------------------------------------------------

// Four positions, lane j of x, y, z being position j.
struct nb_c4p {
  __m128 x, y, z;
};

// log2 of a volume edge; edges are powers of two, so (z n + y) n + x is shifts and adds.
constexpr int nb_cpu_log2(int n) { return n <= 1 ? 0 : 1 + nb_cpu_log2(n / 2); }

// Byte offsets of the eight corners of each lane (o[c][lane]) for edge N.
template <int N, bool Bytes>
NB_INLINE void nb_c4_tex_offsets(__m128i x0, __m128i x1, __m128i y0, __m128i y1, __m128i z0, __m128i z1,
                                 nb_uint (*o)[4]) {
  static_assert((N & (N - 1)) == 0 && N > 1, "volume edges are powers of two");
  const int sh = nb_cpu_log2(N);
  const __m128i r00 = _mm_slli_epi32(_mm_add_epi32(_mm_slli_epi32(z0, sh), y0), sh);
  const __m128i r01 = _mm_slli_epi32(_mm_add_epi32(_mm_slli_epi32(z0, sh), y1), sh);
  const __m128i r10 = _mm_slli_epi32(_mm_add_epi32(_mm_slli_epi32(z1, sh), y0), sh);
  const __m128i r11 = _mm_slli_epi32(_mm_add_epi32(_mm_slli_epi32(z1, sh), y1), sh);
  const __m128i rows[4] = {r00, r01, r10, r11};
  for (int r = 0; r < 4; ++r) {
    _mm_storeu_si128(reinterpret_cast<__m128i*>(o[2 * r]),
                     _mm_slli_epi32(_mm_add_epi32(rows[r], x0), nb_cpu_texel_shift<Bytes>()));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(o[2 * r + 1]),
                     _mm_slli_epi32(_mm_add_epi32(rows[r], x1), nb_cpu_texel_shift<Bytes>()));
  }
}

// nb_tex3(tex, N, position j) into out[j], j < 4, with SSE4.1, from bytes or floats.
template <int N, bool Bytes>
NB_INLINE void nb_c4_tex3x4(const nb4f* tex, const nb_c4p& p, __m128* out) {
  __m128i x0, x1, y0, y1, z0, z1;
  __m128 tx, ty, tz;
  nb_c4_tex_axis(p.x, N, x0, x1, tx);
  nb_c4_tex_axis(p.y, N, y0, y1, ty);
  nb_c4_tex_axis(p.z, N, z0, z1, tz);
  nb_uint o[8][4];
  nb_c4_tex_offsets<N, Bytes>(x0, x1, y0, y1, z0, z1, o);
  const char* base = nb_cpu_texels<N, Bytes>(tex);
#define NB_LANE(j)                                                                 \
  out[j] = nb_cpu_blend8<Bytes>(base, &o[0][j], 4, _mm_shuffle_ps(tx, tx, (j) * 0x55),         \
                         _mm_shuffle_ps(ty, ty, (j) * 0x55), _mm_shuffle_ps(tz, tz, (j) * 0x55));
  NB_LANE(0)
  NB_LANE(1)
  NB_LANE(2)
  NB_LANE(3)
#undef NB_LANE
}

// nb_tex3(tex, N, position j) into out[j], j < 4, with SSE4.1.
template <int N, bool MayReadBytes = true>
NB_INLINE void nb_cpu_tex3x4(const nb4f* tex, const nb_c4p& p, __m128* out) {
  if (nb_cpu_reads_bytes<N, MayReadBytes>(tex))
    nb_c4_tex3x4<N, true>(tex, p, out);
  else
    nb_c4_tex3x4<N, false>(tex, p, out);
}

// nb_c4_tex_axis on eight lanes.
__attribute__((target("avx2"))) static inline void nb_c8_tex_axis(__m256 p, int n, __m256i& i0, __m256i& i1,
                                                                   __m256& t) {
  const __m256 zero = _mm256_setzero_ps();
  const __m256 one = _mm256_set1_ps(1.0f);
  __m256 u = _mm256_sub_ps(p, _mm256_floor_ps(p));
  u = _mm256_and_ps(u, _mm256_and_ps(_mm256_cmp_ps(u, zero, _CMP_GE_OQ), _mm256_cmp_ps(u, one, _CMP_LE_OQ)));
  __m256 f = _mm256_sub_ps(_mm256_mul_ps(u, _mm256_set1_ps((float)n)), _mm256_set1_ps(0.5f));
  __m256 x0f = _mm256_floor_ps(f);
  t = _mm256_sub_ps(f, x0f);
  __m256i x0 = _mm256_cvttps_epi32(x0f);
  __m256i vn = _mm256_set1_epi32(n);
  __m256i x1 = _mm256_add_epi32(x0, _mm256_set1_epi32(1));
  i0 = _mm256_add_epi32(x0, _mm256_and_si256(_mm256_cmpgt_epi32(_mm256_setzero_si256(), x0), vn));
  i1 = _mm256_sub_epi32(x1, _mm256_and_si256(_mm256_cmpgt_epi32(x1, _mm256_set1_epi32(n - 1)), vn));
}

__attribute__((target("avx2"))) static inline __m256 nb_c8_lerp(__m256 a, __m256 b, __m256 t) {
  return _mm256_add_ps(a, _mm256_mul_ps(_mm256_sub_ps(b, a), t));
}

// The texel at lo in the low half, the one at hi in the high half; nb_cpu_texel4 of each.
template <bool Bytes>
__attribute__((target("avx2"))) static inline __m256 nb_c8_texel_pair(const char* lo, const char* hi) {
  if (Bytes) {
    const __m128i two = _mm_insert_epi32(_mm_cvtsi32_si128(nb_cpu_load32(lo)), nb_cpu_load32(hi), 1);
    return _mm256_mul_ps(_mm256_cvtepi32_ps(_mm256_cvtepu8_epi32(two)), _mm256_set1_ps(NB_INV255));
  }
  return _mm256_loadu2_m128(reinterpret_cast<const float*>(hi), reinterpret_cast<const float*>(lo));
}

// nb_tex3(tex, N, ...) of a's positions into out[0..3] and of b's into out[4..7], with AVX2: the eight
// lattice positions in one register per axis, and lane j's blend beside lane j + 4's.
template <int N, bool Bytes>
__attribute__((target("avx2"), noinline)) static void nb_c8_tex3x8(const nb4f* tex, nb_c4p a, nb_c4p b,
                                                                          __m128* out) {
  static_assert((N & (N - 1)) == 0 && N > 1, "volume edges are powers of two");
  __m256i x0, x1, y0, y1, z0, z1;
  __m256 tx, ty, tz;
  nb_c8_tex_axis(_mm256_set_m128(b.x, a.x), N, x0, x1, tx);
  nb_c8_tex_axis(_mm256_set_m128(b.y, a.y), N, y0, y1, ty);
  nb_c8_tex_axis(_mm256_set_m128(b.z, a.z), N, z0, z1, tz);
  const int sh = nb_cpu_log2(N);
  const __m256i rows[4] = {_mm256_slli_epi32(_mm256_add_epi32(_mm256_slli_epi32(z0, sh), y0), sh),
                           _mm256_slli_epi32(_mm256_add_epi32(_mm256_slli_epi32(z0, sh), y1), sh),
                           _mm256_slli_epi32(_mm256_add_epi32(_mm256_slli_epi32(z1, sh), y0), sh),
                           _mm256_slli_epi32(_mm256_add_epi32(_mm256_slli_epi32(z1, sh), y1), sh)};
  nb_uint o[8][8];
  for (int r = 0; r < 4; ++r) {
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(o[2 * r]),
                        _mm256_slli_epi32(_mm256_add_epi32(rows[r], x0), nb_cpu_texel_shift<Bytes>()));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(o[2 * r + 1]),
                        _mm256_slli_epi32(_mm256_add_epi32(rows[r], x1), nb_cpu_texel_shift<Bytes>()));
  }
  const char* base = nb_cpu_texels<N, Bytes>(tex);
#define NB_TEXELS(c, j) nb_c8_texel_pair<Bytes>(base + o[c][j], base + o[c][(j) + 4])
#define NB_PAIR(j)                                                                                      \
  {                                                                                                     \
    const __m256 txj = _mm256_permute_ps(tx, (j) * 0x55);                                               \
    const __m256 tyj = _mm256_permute_ps(ty, (j) * 0x55);                                               \
    const __m256 tzj = _mm256_permute_ps(tz, (j) * 0x55);                                               \
    const __m256 a00 = nb_c8_lerp(NB_TEXELS(0, j), NB_TEXELS(1, j), txj);                               \
    const __m256 a10 = nb_c8_lerp(NB_TEXELS(2, j), NB_TEXELS(3, j), txj);                               \
    const __m256 a01 = nb_c8_lerp(NB_TEXELS(4, j), NB_TEXELS(5, j), txj);                               \
    const __m256 a11 = nb_c8_lerp(NB_TEXELS(6, j), NB_TEXELS(7, j), txj);                               \
    const __m256 r = nb_c8_lerp(nb_c8_lerp(a00, a10, tyj), nb_c8_lerp(a01, a11, tyj), tzj);             \
    out[j] = _mm256_castps256_ps128(r);                                                                 \
    out[(j) + 4] = _mm256_extractf128_ps(r, 1);                                                         \
  }
  NB_PAIR(0)
  NB_PAIR(1)
  NB_PAIR(2)
  NB_PAIR(3)
#undef NB_PAIR
#undef NB_TEXELS
}

// nb_tex3(tex, N, ...) of a's positions into out[0..3] and of b's into out[4..7], with AVX2.
template <int N, bool MayReadBytes = true>
__attribute__((target("avx2"))) static inline void nb_cpu_tex3x8_avx2(const nb4f* tex, const nb_c4p& a,
                                                                      const nb_c4p& b, __m128* out) {
  if (nb_cpu_reads_bytes<N, MayReadBytes>(tex))
    nb_c8_tex3x8<N, true>(tex, a, b, out);
  else
    nb_c8_tex3x8<N, false>(tex, a, b, out);
}

// The processor's road for the vector twins: 8 lanes (AVX2) or 4 (SSE4.1 only). Set once from the
// processor at load time; tests switch it to prove both roads give the same values. Never above what
// the processor has.
inline int nb_cpu_detect_width() {
  __builtin_cpu_init();
  return __builtin_cpu_supports("avx2") ? 8 : 4;
}
inline int nb_cpu_width = nb_cpu_detect_width();

// nb_tex3(tex, N, ...) of a's four positions into out[0..3] and of b's into out[4..7].
template <int N, bool MayReadBytes = true>
NB_INLINE void nb_cpu_tex3x8(const nb4f* tex, const nb_c4p& a, const nb_c4p& b, __m128* out) {
  if (nb_cpu_width == 8) {
    nb_cpu_tex3x8_avx2<N, MayReadBytes>(tex, a, b, out);
  } else {
    nb_cpu_tex3x4<N, MayReadBytes>(tex, a, out);
    nb_cpu_tex3x4<N, MayReadBytes>(tex, b, out + 4);
  }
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
