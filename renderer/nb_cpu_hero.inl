// Part of the CPU side of the shared renderer text; compiled only through nb_shared.inl, and only with
// NB_CPU_SIMD (the CPU product with float texels and SSE4.1).
//
// The lane-parallel twins of the hero density and of the light march (nb_cpu_hero_lanes.inl) and of
// the fog density (nb_cpu_fog_lanes.inl), built four lanes wide with SSE4.1 and eight lanes wide with
// AVX2, and the entry points that take the processor's road (nb_cpu_width). The light march evaluates
// its steps' densities together, one step per lane; the view march hands in the positions it looks
// ahead to (nb_cpu_march.inl).
#include "nb_cpu_lanes.inl"

#define NB_W 4
#define NB_VF __m128
#define NB_VI __m128i
#define NB_VSET(x) _mm_set1_ps(x)
#define NB_VISET(x) _mm_set1_epi32(x)
#define NB_VLOAD(p) _mm_loadu_ps(p)
#define NB_VSTORE(p, v) _mm_storeu_ps((p), (v))
#define NB_VISTORE(p, v) _mm_storeu_si128(reinterpret_cast<__m128i*>(p), (v))
#define NB_VLANEBIT _mm_set_epi32(8, 4, 2, 1)
#define NB_LNAME(name) name##_w4
#include "nb_cpu_hero_lanes.inl"
#include "nb_cpu_fog_lanes.inl"
#undef NB_W
#undef NB_VF
#undef NB_VI
#undef NB_VSET
#undef NB_VISET
#undef NB_VLOAD
#undef NB_VSTORE
#undef NB_VISTORE
#undef NB_VLANEBIT
#undef NB_LNAME

NB_CPU_AVX2_BEGIN
#define NB_W 8
#define NB_VF __m256
#define NB_VI __m256i
#define NB_VSET(x) _mm256_set1_ps(x)
#define NB_VISET(x) _mm256_set1_epi32(x)
#define NB_VLOAD(p) _mm256_loadu_ps(p)
#define NB_VSTORE(p, v) _mm256_storeu_ps((p), (v))
#define NB_VISTORE(p, v) _mm256_storeu_si256(reinterpret_cast<__m256i*>(p), (v))
#define NB_VLANEBIT _mm256_set_epi32(128, 64, 32, 16, 8, 4, 2, 1)
#define NB_LNAME(name) name##_w8
#include "nb_cpu_hero_lanes.inl"
#include "nb_cpu_fog_lanes.inl"
#undef NB_W
#undef NB_VF
#undef NB_VI
#undef NB_VSET
#undef NB_VISET
#undef NB_VLOAD
#undef NB_VSTORE
#undef NB_VISTORE
#undef NB_VLANEBIT
#undef NB_LNAME
NB_CPU_AVX2_END

// The hero density of nb_cpu_width points (px[j], py[j], pz[j]), for the lanes set in `lanes`.
NB_INLINE void nb_cpu_hero_density(NB_PARAMREF P, NB_TEXPTR baseTex, NB_TEXPTR detTex, const float* px,
                                   const float* py, const float* pz, int withDetail, int lanes, float* out) {
  if (nb_cpu_width == 8) {
    nb_cpu_hero_density_w8(P, baseTex, detTex, px, py, pz, withDetail, lanes, out);
  } else {
    nb_cpu_hero_density_w4(P, baseTex, detTex, px, py, pz, withDetail, lanes, out);
  }
}

// The fog density of nb_cpu_width points (px[j], py[j], pz[j]), for the lanes set in `lanes`.
NB_INLINE void nb_cpu_fog_density(NB_PARAMREF P, NB_TEXPTR baseTex, NB_TEXPTR detTex, const float* px,
                                  const float* py, const float* pz, int withDetail, int lanes, float* out) {
  if (nb_cpu_width == 8) {
    nb_cpu_fog_density_w8(P, baseTex, detTex, px, py, pz, withDetail, lanes, out);
  } else {
    nb_cpu_fog_density_w4(P, baseTex, detTex, px, py, pz, withDetail, lanes, out);
  }
}

// nb_light_march on the processor's road.
NB_INLINE float nb_cpu_light_march(NB_PARAMREF P, NB_TEXPTR baseTex, NB_TEXPTR detTex, nb3 p, float hf) {
  if (nb_cpu_width == 8) return nb_cpu_light_march_w8(P, baseTex, detTex, p, hf);
  return nb_cpu_light_march_w4(P, baseTex, detTex, p, hf);
}
