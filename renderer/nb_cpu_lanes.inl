// Part of the CPU side of the shared renderer text; compiled only through nb_shared.inl, and only with
// NB_CPU_SIMD (the CPU product with float texels and SSE4.1).
//
// The vector operations of the lane-parallel twins, once for four lanes (SSE4.1, __m128) and once for
// eight (AVX2, __m256), under the same overloaded names, so that one text of a twin
// (nb_cpu_hero_lanes.inl) serves both widths. Each is one IEEE operation per lane, or a comparison,
// mask or integer operation; none rounds differently from the scalar text's operation it stands for.
// The eight-lane set is compiled for AVX2 and may only run where nb_cpu_width is 8.

// ---------------------------------------------------------------------------------------------------
// Four lanes
// ---------------------------------------------------------------------------------------------------
NB_INLINE __m128 nb_vadd(__m128 a, __m128 b) { return _mm_add_ps(a, b); }
NB_INLINE __m128 nb_vsub(__m128 a, __m128 b) { return _mm_sub_ps(a, b); }
NB_INLINE __m128 nb_vmul(__m128 a, __m128 b) { return _mm_mul_ps(a, b); }
NB_INLINE __m128 nb_vdiv(__m128 a, __m128 b) { return _mm_div_ps(a, b); }
NB_INLINE __m128 nb_vsqrt(__m128 a) { return _mm_sqrt_ps(a); }
NB_INLINE __m128 nb_vfloor(__m128 a) { return _mm_floor_ps(a); }
NB_INLINE __m128 nb_vand(__m128 a, __m128 b) { return _mm_and_ps(a, b); }
NB_INLINE __m128 nb_vor(__m128 a, __m128 b) { return _mm_or_ps(a, b); }
NB_INLINE __m128 nb_vandnot(__m128 m, __m128 a) { return _mm_andnot_ps(m, a); }  // a where m is clear
NB_INLINE __m128 nb_vblend(__m128 a, __m128 b, __m128 m) { return _mm_blendv_ps(a, b, m); }  // b where m
NB_INLINE __m128 nb_vlt(__m128 a, __m128 b) { return _mm_cmplt_ps(a, b); }
NB_INLINE __m128 nb_vle(__m128 a, __m128 b) { return _mm_cmple_ps(a, b); }
NB_INLINE __m128 nb_vgt(__m128 a, __m128 b) { return _mm_cmpgt_ps(a, b); }
NB_INLINE __m128 nb_vge(__m128 a, __m128 b) { return _mm_cmpge_ps(a, b); }
NB_INLINE __m128 nb_vnan(__m128 a) { return _mm_cmpunord_ps(a, a); }
NB_INLINE __m128 nb_vmax(__m128 a, __m128 b) { return _mm_max_ps(a, b); }  // b when either is NaN
NB_INLINE __m128 nb_vmin(__m128 a, __m128 b) { return _mm_min_ps(a, b); }  // b when either is NaN
NB_INLINE int nb_vmask(__m128 a) { return _mm_movemask_ps(a); }
NB_INLINE __m128i nb_vcvtt(__m128 a) { return _mm_cvttps_epi32(a); }
NB_INLINE __m128 nb_vcvt(__m128i a) { return _mm_cvtepi32_ps(a); }
NB_INLINE __m128 nb_vasf(__m128i a) { return _mm_castsi128_ps(a); }
NB_INLINE __m128i nb_vasi(__m128 a) { return _mm_castps_si128(a); }
NB_INLINE __m128i nb_viadd(__m128i a, __m128i b) { return _mm_add_epi32(a, b); }
NB_INLINE __m128i nb_vimul(__m128i a, __m128i b) { return _mm_mullo_epi32(a, b); }
NB_INLINE __m128i nb_vixor(__m128i a, __m128i b) { return _mm_xor_si128(a, b); }
NB_INLINE __m128i nb_viand(__m128i a, __m128i b) { return _mm_and_si128(a, b); }
NB_INLINE __m128i nb_vieq(__m128i a, __m128i b) { return _mm_cmpeq_epi32(a, b); }
template <int S>
NB_INLINE __m128i nb_visrl(__m128i a) {
  return _mm_srli_epi32(a, S);
}
NB_INLINE __m128i nb_viblend(__m128i a, __m128i b, __m128 m) { return _mm_blendv_epi8(a, b, _mm_castps_si128(m)); }
// Lane 0 in every lane.
NB_INLINE __m128i nb_vifirst(__m128i a) { return _mm_shuffle_epi32(a, 0); }

// Samples s[0..3] (one texel sample each) as four channel vectors.
NB_INLINE void nb_vsoa(const __m128* s, __m128* ch) {
  __m128 c0 = s[0], c1 = s[1], c2 = s[2], c3 = s[3];
  _MM_TRANSPOSE4_PS(c0, c1, c2, c3);
  ch[0] = c0;
  ch[1] = c1;
  ch[2] = c2;
  ch[3] = c3;
}
// Channel x of samples s[0..3].
NB_INLINE void nb_vfirst(const __m128* s, __m128& x) {
  x = _mm_movelh_ps(_mm_unpacklo_ps(s[0], s[1]), _mm_unpacklo_ps(s[2], s[3]));
}
// nb_tex3(tex, N, ...) of the four positions (x, y, z) into out[0..3] and of (x2, y2, z2) into out[4..7].
template <int N, bool MayReadBytes = true>
NB_INLINE void nb_vtex3x2(const nb4f* tex, __m128 x, __m128 y, __m128 z, __m128 x2, __m128 y2, __m128 z2,
                          __m128* out) {
  nb_c4p a, b;
  a.x = x;
  a.y = y;
  a.z = z;
  b.x = x2;
  b.y = y2;
  b.z = z2;
  nb_cpu_tex3x8<N, MayReadBytes>(tex, a, b, out);
}

// nb_tex3(tex, N, ...) of the four positions (x, y, z) into out[0..3].
template <int N>
NB_INLINE void nb_vtex3x1(const nb4f* tex, __m128 x, __m128 y, __m128 z, __m128* out) {
  nb_c4p a;
  a.x = x;
  a.y = y;
  a.z = z;
  nb_cpu_tex3x4<N>(tex, a, out);
}

// ---------------------------------------------------------------------------------------------------
// Eight lanes
// ---------------------------------------------------------------------------------------------------
NB_CPU_AVX2_BEGIN
NB_INLINE __m256 nb_vadd(__m256 a, __m256 b) { return _mm256_add_ps(a, b); }
NB_INLINE __m256 nb_vsub(__m256 a, __m256 b) { return _mm256_sub_ps(a, b); }
NB_INLINE __m256 nb_vmul(__m256 a, __m256 b) { return _mm256_mul_ps(a, b); }
NB_INLINE __m256 nb_vdiv(__m256 a, __m256 b) { return _mm256_div_ps(a, b); }
NB_INLINE __m256 nb_vsqrt(__m256 a) { return _mm256_sqrt_ps(a); }
NB_INLINE __m256 nb_vfloor(__m256 a) { return _mm256_floor_ps(a); }
NB_INLINE __m256 nb_vand(__m256 a, __m256 b) { return _mm256_and_ps(a, b); }
NB_INLINE __m256 nb_vor(__m256 a, __m256 b) { return _mm256_or_ps(a, b); }
NB_INLINE __m256 nb_vandnot(__m256 m, __m256 a) { return _mm256_andnot_ps(m, a); }
NB_INLINE __m256 nb_vblend(__m256 a, __m256 b, __m256 m) { return _mm256_blendv_ps(a, b, m); }
NB_INLINE __m256 nb_vlt(__m256 a, __m256 b) { return _mm256_cmp_ps(a, b, _CMP_LT_OQ); }
NB_INLINE __m256 nb_vle(__m256 a, __m256 b) { return _mm256_cmp_ps(a, b, _CMP_LE_OQ); }
NB_INLINE __m256 nb_vgt(__m256 a, __m256 b) { return _mm256_cmp_ps(a, b, _CMP_GT_OQ); }
NB_INLINE __m256 nb_vge(__m256 a, __m256 b) { return _mm256_cmp_ps(a, b, _CMP_GE_OQ); }
NB_INLINE __m256 nb_vnan(__m256 a) { return _mm256_cmp_ps(a, a, _CMP_UNORD_Q); }
NB_INLINE __m256 nb_vmax(__m256 a, __m256 b) { return _mm256_max_ps(a, b); }
NB_INLINE __m256 nb_vmin(__m256 a, __m256 b) { return _mm256_min_ps(a, b); }
NB_INLINE int nb_vmask(__m256 a) { return _mm256_movemask_ps(a); }
NB_INLINE __m256i nb_vcvtt(__m256 a) { return _mm256_cvttps_epi32(a); }
NB_INLINE __m256 nb_vcvt(__m256i a) { return _mm256_cvtepi32_ps(a); }
NB_INLINE __m256 nb_vasf(__m256i a) { return _mm256_castsi256_ps(a); }
NB_INLINE __m256i nb_vasi(__m256 a) { return _mm256_castps_si256(a); }
NB_INLINE __m256i nb_viadd(__m256i a, __m256i b) { return _mm256_add_epi32(a, b); }
NB_INLINE __m256i nb_vimul(__m256i a, __m256i b) { return _mm256_mullo_epi32(a, b); }
NB_INLINE __m256i nb_vixor(__m256i a, __m256i b) { return _mm256_xor_si256(a, b); }
NB_INLINE __m256i nb_viand(__m256i a, __m256i b) { return _mm256_and_si256(a, b); }
NB_INLINE __m256i nb_vieq(__m256i a, __m256i b) { return _mm256_cmpeq_epi32(a, b); }
template <int S>
NB_INLINE __m256i nb_visrl(__m256i a) {
  return _mm256_srli_epi32(a, S);
}
NB_INLINE __m256i nb_viblend(__m256i a, __m256i b, __m256 m) {
  return _mm256_blendv_epi8(a, b, _mm256_castps_si256(m));
}
NB_INLINE __m256i nb_vifirst(__m256i a) { return _mm256_broadcastd_epi32(_mm256_castsi256_si128(a)); }

NB_INLINE void nb_vsoa(const __m128* s, __m256* ch) {
  __m128 lo[4], hi[4];
  nb_vsoa(s, lo);
  nb_vsoa(s + 4, hi);
  for (int c = 0; c < 4; ++c) ch[c] = _mm256_set_m128(hi[c], lo[c]);
}
NB_INLINE void nb_vfirst(const __m128* s, __m256& x) {
  __m128 lo, hi;
  nb_vfirst(s, lo);
  nb_vfirst(s + 4, hi);
  x = _mm256_set_m128(hi, lo);
}
template <int N, bool MayReadBytes = true>
NB_INLINE void nb_vtex3x2(const nb4f* tex, __m256 x, __m256 y, __m256 z, __m256 x2, __m256 y2, __m256 z2,
                          __m128* out) {
  nb_c4p a, b;
  a.x = _mm256_castps256_ps128(x);
  a.y = _mm256_castps256_ps128(y);
  a.z = _mm256_castps256_ps128(z);
  b.x = _mm256_extractf128_ps(x, 1);
  b.y = _mm256_extractf128_ps(y, 1);
  b.z = _mm256_extractf128_ps(z, 1);
  nb_cpu_tex3x8_avx2<N, MayReadBytes>(tex, a, b, out);
  a.x = _mm256_castps256_ps128(x2);
  a.y = _mm256_castps256_ps128(y2);
  a.z = _mm256_castps256_ps128(z2);
  b.x = _mm256_extractf128_ps(x2, 1);
  b.y = _mm256_extractf128_ps(y2, 1);
  b.z = _mm256_extractf128_ps(z2, 1);
  nb_cpu_tex3x8_avx2<N, MayReadBytes>(tex, a, b, out + 8);
}
template <int N>
NB_INLINE void nb_vtex3x1(const nb4f* tex, __m256 x, __m256 y, __m256 z, __m128* out) {
  nb_c4p a, b;
  a.x = _mm256_castps256_ps128(x);
  a.y = _mm256_castps256_ps128(y);
  a.z = _mm256_castps256_ps128(z);
  b.x = _mm256_extractf128_ps(x, 1);
  b.y = _mm256_extractf128_ps(y, 1);
  b.z = _mm256_extractf128_ps(z, 1);
  nb_cpu_tex3x8_avx2<N>(tex, a, b, out);
}
NB_CPU_AVX2_END
