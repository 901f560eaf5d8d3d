// Nimbrelle's per-pixel renderer: one source text compiled as ordinary C++ (both plug-ins), as CUDA
// device code (the Windows kernel images) and as Metal source (compiled at run time on macOS).
//
// Everything below the shim is written in the subset the three languages share: plain structs, free
// functions, fixed arrays, 32-bit float and integer arithmetic; no classes with methods, exceptions,
// allocation, recursion or library containers. Every float literal carries `f` and every formula is
// evaluated in the order written, so the three compilers produce the same per-pixel values (up to
// their math libraries); no build contracts a multiply and an add.
//
// The rest of the renderer lives in the files included at the end of this one, in dependency order.
// They are part of this text and are only ever compiled through it.
#ifndef NIMBRELLE_SHARED_INL
#define NIMBRELLE_SHARED_INL

// 1/255 in single precision; every target multiplies a texel byte by exactly this value.
#define NB_INV255 (1.0f / 255.0f)

// ---------------------------------------------------------------------------------------------------
// Per-target shim: the only part of the text that differs between the compilers.
// ---------------------------------------------------------------------------------------------------
#if defined(__METAL_VERSION__)

#include <metal_stdlib>
using namespace metal;

#define NB_INLINE static inline
#define NB_PARAMREF constant NBParams&
#define NB_REF(T) thread T&
#define NB_NBPTR thread const float*
#define NB_TEXPTR device const uchar4*

typedef float3 nb3;
typedef float4 nb4;
typedef uint nb_uint;
typedef uchar4 nb_u8x4;

#define nb3_make(x, y, z) float3((x), (y), (z))
#define nb4_make(x, y, z, w) float4((x), (y), (z), (w))
#define nb_mix3(a, b, t) mix((a), (b), (t))
#define nb_mix4(a, b, t) mix((a), (b), (t))

#define nb_expf(x) metal::precise::exp(x)
#define nb_powf(x, y) metal::precise::pow((x), (y))
#if NB_FAST_POW
#define nb_powf_soft(x, y) metal::fast::pow((x), (y))
#else
#define nb_powf_soft(x, y) metal::precise::pow((x), (y))
#endif
#define nb_log2f(x) metal::precise::log2(x)
#define nb_exp2f(x) metal::precise::exp2(x)
#define nb_sqrtf(x) metal::precise::sqrt(x)
#define nb_cosf(x) metal::precise::cos(x)
#define nb_sinf(x) metal::precise::sin(x)
#define nb_floorf(x) metal::floor(x)
#define nb_fabsf(x) metal::fabs(x)
#define nb_fminf(a, b) metal::fmin((a), (b))
#define nb_fmaxf(a, b) metal::fmax((a), (b))

#define nb_tex_fetch(t, i) (float4((t)[(i)]) * NB_INV255)

#else  // CUDA device code and the CPU share the plain-struct form of the shim

#if defined(__CUDACC__)
#define NB_INLINE static __device__ inline
#else
#include <math.h>
#define NB_INLINE static inline
#endif
#define NB_PARAMREF const NBParams&
#define NB_REF(T) T&
#define NB_NBPTR const float*

typedef unsigned int nb_uint;

struct nb3 {
  float x, y, z;
};
struct nb4 {
  float x, y, z, w;
};

#if defined(__CUDACC__)
typedef uchar4 nb_u8x4;
#else
struct nb_u8x4 {
  unsigned char x, y, z, w;
};
#endif

#if !defined(__CUDACC__)
// One texel of the CPU's float copy of the noise volumes.
struct nb4f {
  float x, y, z, w;
};
#endif

NB_INLINE nb3 nb3_make(float x, float y, float z) {
  nb3 r;
  r.x = x;
  r.y = y;
  r.z = z;
  return r;
}
NB_INLINE nb4 nb4_make(float x, float y, float z, float w) {
  nb4 r;
  r.x = x;
  r.y = y;
  r.z = z;
  r.w = w;
  return r;
}

NB_INLINE nb3 operator+(nb3 a, nb3 b) { return nb3_make(a.x + b.x, a.y + b.y, a.z + b.z); }
NB_INLINE nb3 operator-(nb3 a, nb3 b) { return nb3_make(a.x - b.x, a.y - b.y, a.z - b.z); }
NB_INLINE nb3 operator-(nb3 a) { return nb3_make(-a.x, -a.y, -a.z); }
NB_INLINE nb3 operator*(nb3 a, nb3 b) { return nb3_make(a.x * b.x, a.y * b.y, a.z * b.z); }
NB_INLINE nb3 operator*(nb3 a, float s) { return nb3_make(a.x * s, a.y * s, a.z * s); }
NB_INLINE nb3 operator*(float s, nb3 a) { return nb3_make(s * a.x, s * a.y, s * a.z); }
NB_INLINE nb3& operator+=(nb3& a, nb3 b) {
  a.x = a.x + b.x;
  a.y = a.y + b.y;
  a.z = a.z + b.z;
  return a;
}
NB_INLINE nb4 operator+(nb4 a, nb4 b) { return nb4_make(a.x + b.x, a.y + b.y, a.z + b.z, a.w + b.w); }
NB_INLINE nb4 operator-(nb4 a, nb4 b) { return nb4_make(a.x - b.x, a.y - b.y, a.z - b.z, a.w - b.w); }
NB_INLINE nb4 operator*(nb4 a, float s) { return nb4_make(a.x * s, a.y * s, a.z * s, a.w * s); }

NB_INLINE nb3 nb_mix3(nb3 a, nb3 b, float t) {
  return nb3_make(a.x + (b.x - a.x) * t, a.y + (b.y - a.y) * t, a.z + (b.z - a.z) * t);
}
NB_INLINE nb4 nb_mix4(nb4 a, nb4 b, float t) {
  return nb4_make(a.x + (b.x - a.x) * t, a.y + (b.y - a.y) * t, a.z + (b.z - a.z) * t,
                  a.w + (b.w - a.w) * t);
}

#define nb_expf(x) expf(x)
#define nb_powf(x, y) powf((x), (y))
#define nb_powf_soft(x, y) powf((x), (y))
#define nb_log2f(x) log2f(x)
#define nb_exp2f(x) exp2f(x)
#define nb_sqrtf(x) sqrtf(x)
#define nb_cosf(x) cosf(x)
#define nb_sinf(x) sinf(x)
#define nb_floorf(x) floorf(x)
#define nb_fabsf(x) fabsf(x)
#define nb_fminf(a, b) fminf((a), (b))
#define nb_fmaxf(a, b) fmaxf((a), (b))

// The texel type follows NB_FLOAT_TEX, not the compiler: the CPU product samples the pre-converted
// float copy, while a CPU build without the switch reads the RGBA8 bytes exactly as the GPUs do.
#if defined(NB_FLOAT_TEX)
#define NB_TEXPTR const nb4f*
NB_INLINE nb4 nb_tex_fetch(NB_TEXPTR t, nb_uint i) {
  nb4f v = t[i];
  return nb4_make(v.x, v.y, v.z, v.w);
}
#else
#define NB_TEXPTR const nb_u8x4*
NB_INLINE nb4 nb_tex_fetch(NB_TEXPTR t, nb_uint i) {
  nb_u8x4 v = t[i];
  return nb4_make((float)v.x, (float)v.y, (float)v.z, (float)v.w) * NB_INV255;
}
#endif

// The CPU product on x86-64 samples through a vector twin of nb_tex3 (nb_cpu_simd.inl). NB_CPU_SCALAR
// keeps the plain text, as a build without SSE4.1 does; both give the same samples to the bit.
#if defined(NB_FLOAT_TEX) && defined(__SSE4_1__) && !defined(NB_CPU_SCALAR)
#define NB_CPU_SIMD 1
#include "nb_cpu_simd.inl"
#endif

#endif  // shim

// ---------------------------------------------------------------------------------------------------
// Build switches and constants
// ---------------------------------------------------------------------------------------------------
// The formation-specialised CUDA images and Metal pipelines define NB_STATIC_FORMATION (2 or 3) so
// that only the hero or only the fog code is compiled; every formation test goes through this macro.
#if defined(NB_STATIC_FORMATION)
#define NB_FORMATION_OF(P) (NB_STATIC_FORMATION)
#else
#define NB_FORMATION_OF(P) ((P).formation)
#endif

#define NB_OUT_SKY 1
#define NB_OUT_ALPHA 2
#define NB_OUT_OVER 3
#define NB_CS_DISPLAY 1
#define NB_CS_LINEAR 2
#define NB_QUAL_DRAFT 1
#define NB_QUAL_NORMAL 2
#define NB_QUAL_HIGH 3
#define NB_QUAL_ULTRA 4
#define NB_BASE_N 128
#define NB_DET_N 32
#define NB_FORM_HERO 2
#define NB_FORM_FOG 3
#define NB_MAX_HERO 8
#define NB_FINITE_MAX 3.402823466e+38f

// Tunable constants: each may be set before this text is included; every build takes these values.
#ifndef NB_FAST_TERM
#define NB_FAST_TERM 1
#endif
#ifndef NB_TERM_FAST_T
#define NB_TERM_FAST_T 0.01f
#endif
#ifndef NB_BASE_DROP_SCALE
#define NB_BASE_DROP_SCALE 1.0f
#endif
#ifndef NB_TURRET_MODE
#define NB_TURRET_MODE 5
#endif
#ifndef NB_HERO_ENV_CUT
#define NB_HERO_ENV_CUT (-0.8f)
#endif
#ifndef NB_SOFT_KEEPS_AMOUNT
#define NB_SOFT_KEEPS_AMOUNT 1
#endif
#ifndef NB_SOFT_K1
#define NB_SOFT_K1 0.14f
#endif
#ifndef NB_SOFT_K2
#define NB_SOFT_K2 0.04f
#endif
#ifndef NB_FOG_ENV_W
#define NB_FOG_ENV_W 0.28f
#endif
#ifndef NB_FOG_K_FLAT
#define NB_FOG_K_FLAT 1.8f
#endif
#ifndef NB_FOG_K_TALL
#define NB_FOG_K_TALL 1.15f
#endif
#ifndef NB_FOG_ERODE
#define NB_FOG_ERODE 0.5f
#endif
#ifndef NB_FOG_WOB_MAX
#define NB_FOG_WOB_MAX 0.0f
#endif
#ifndef NB_FOG_UNION_K
#define NB_FOG_UNION_K 0.6f
#endif
#ifndef NB_FOG_HF_MAX
#define NB_FOG_HF_MAX 1.5f
#endif
#ifndef NB_FOG_FALL_K
#define NB_FOG_FALL_K 4.0f
#endif
#ifndef NB_FOG_POOL_H
#define NB_FOG_POOL_H 0.25f
#endif
#ifndef NB_FOG_POOL_A
#define NB_FOG_POOL_A 0.35f
#endif
#ifndef NB_FOG_POOL_B
#define NB_FOG_POOL_B 0.3f
#endif
#ifndef NB_FOG_STEP_DIV
#define NB_FOG_STEP_DIV (1.0f / 9.0f)
#endif
#ifndef NB_FOG_STEP_MUL
#define NB_FOG_STEP_MUL 2.0f
#endif
#ifndef NB_FOG_LIGHT_PROBES
#define NB_FOG_LIGHT_PROBES 1
#endif
#ifndef NB_FOG_DITHER
#define NB_FOG_DITHER 1
#endif
#ifndef NB_HERO_BOUND_MUL
#define NB_HERO_BOUND_MUL 1.5f
#endif
#ifndef NB_HERO_STEP_MUL
#define NB_HERO_STEP_MUL 2.0f
#endif
#ifndef NB_HERO_STEPS_PER_DET
#define NB_HERO_STEPS_PER_DET 40.0f
#endif
#ifndef NB_FINE_MUL
#define NB_FINE_MUL 2.0f
#endif
#ifndef NB_COARSE_MUL
#define NB_COARSE_MUL 3.0f
#endif
#ifndef NB_EMPTY_RUN
#define NB_EMPTY_RUN 4
#endif
#ifndef NB_JIT_SPAN
#define NB_JIT_SPAN 0.8f
#endif
#ifndef NB_MAXITER_MUL
#define NB_MAXITER_MUL 2.0f
#endif
#ifndef NB_LIGHT_SKIP_W
#define NB_LIGHT_SKIP_W 0.01f
#endif
#ifndef NB_LIGHT_SKIP_ACC
#define NB_LIGHT_SKIP_ACC 1
#endif
#ifndef NB_HERO_LIGHT_DETAIL
#define NB_HERO_LIGHT_DETAIL 1
#endif
#ifndef NB_LM_C
#define NB_LM_C 0.25f
#endif
#ifndef NB_LM_D2
#define NB_LM_D2 0.01f
#endif
#ifndef NB_HORBLUR_MAX
#define NB_HORBLUR_MAX 0.25f
#endif
#ifndef NB_HL_SHOULDER
#define NB_HL_SHOULDER 1
#endif
#ifndef NB_HL_KNEE
#define NB_HL_KNEE 0.60f
#endif

// The termination transmittance in force.
#if NB_FAST_TERM
#define NB_TERM_T NB_TERM_FAST_T
#endif

// ---------------------------------------------------------------------------------------------------
// NBParams: the renderer's whole input for one frame or shutter sample. 206 four-byte fields, no gaps,
// identical for the host compiler, nvcc and the Metal compiler (field n at byte 4n, 824 bytes).
// ---------------------------------------------------------------------------------------------------
struct NBParams {
  int layerW, layerH;  // 0-1
  int orgX, orgY;      // 2-3
  float tanHalfX, tanHalfY;  // 4-5
  float camX, camY, camZ;     // 6-8
  float fwdX, fwdY, fwdZ;     // 9-11
  float rightX, rightY, rightZ;  // 12-14
  float upX, upY, upZ;           // 15-17
  float cloudBottom;  // 18
  float cloudThick;   // 19
  float coverage;     // 20
  float cloudType;    // 21
  float baseFreq;     // 22
  float detFreq;      // 23
  float baseOffX, baseOffY, baseOffZ;  // 24-26
  float detOffX, detOffY, detOffZ;     // 27-29
  float detailAmt;     // 30
  float softExp;       // 31
  float sigma;         // 32
  float sigmaL;        // 33
  float lightReach;    // 34
  float lightSkipW;    // 35
  int lightSkipAcc;    // 36
  float baseFlat;      // 37
  float baseShiftX, baseShiftY, baseShiftZ;  // 38-40
  float detShiftX, detShiftY, detShiftZ;     // 41-43
  float anchStX;   // 44
  float anchStZ;   // 45
  float anchZm1;   // 46
  float evoBaseY;  // 47
  float evoDetX, evoDetY, evoDetZ;  // 48-50
  float shadeBottom;  // 51
  float shadeThick;   // 52
  float heroHmax;     // 53
  float sunX, sunY, sunZ;  // 54-56
  float sunR, sunG, sunB;  // 57-59
  float skyR, skyG, skyB;  // 60-62
  float gndR, gndG, gndB;  // 63-65
  float gForward;    // 66
  float fluff;       // 67
  float powderAmt;   // 68
  float zenR, zenG, zenB;  // 69-71
  float horR, horG, horB;  // 72-74
  float hazeK;       // 75
  float sunGlow;     // 76
  float contrast;    // 77
  float saturation;  // 78
  float bandSoft;    // 79
  int posterize;     // 80
  int steps;         // 81
  int lightSteps;    // 82
  int outMode;       // 83
  int colorSpace;    // 84
  int seed;          // 85
  int formation;     // 86
  int count;         // 87
  int _pad0;         // 88
  float heroX[NB_MAX_HERO];   // 89-96
  float heroY[NB_MAX_HERO];   // 97-104
  float heroZ[NB_MAX_HERO];   // 105-112
  float heroRx[NB_MAX_HERO];  // 113-120
  float heroRy[NB_MAX_HERO];  // 121-128
  float heroRz[NB_MAX_HERO];  // 129-136
  float bsX, bsY, bsZ, bsR;   // 137-140
  float rotM[9];              // 141-149
  int rotOn;                  // 150
  int _pad1;                  // 151
  float fogX0, fogX1, fogZ0, fogZ1;  // 152-155
  float ambBottom;    // 156
  float ambInvThick;  // 157
  float horBlur;      // 158
  int hideSun;        // 159
  float gtR, gtG, gtB;  // 160-162
  float horSin;       // 163
  float horCos;       // 164
  int horShift;       // 165
  float discA;        // 166
  float discB;        // 167
  int hlOff;          // 168
  float fogFall;      // 169
  int fogTintOn;      // 170
  float fogTR, fogTG, fogTB;  // 171-173
  int _pad3;          // 174
  int fogVar;         // 175
  float fogPatchFreq;   // 176
  float fogTailA;       // 177
  float fogTailInvH;    // 178
  float fogTailTop;     // 179
  float fogCrestThick;  // 180
  int lmOn;             // 181
  float lrSkyR, lrSkyG, lrSkyB;  // 182-184
  float lrGndR, lrGndG, lrGndB;  // 185-187
  float lmG;      // 188
  int flatOn;     // 189
  int flatN;      // 190
  float flR[5];   // 191-195
  float flG[5];   // 196-200
  float flB[5];   // 201-205
};

#if !defined(__METAL_VERSION__)
// The layout is shared bit for bit with the GPU kernels: pin it where a compiler can check it.
#define NB_FIELD_AT(f, n) static_assert(__builtin_offsetof(NBParams, f) == 4 * (n), "NBParams." #f)
static_assert(sizeof(NBParams) == 824, "NBParams must be 206 four-byte fields");
static_assert(sizeof(float) == 4 && sizeof(int) == 4, "NBParams fields are four bytes");
NB_FIELD_AT(tanHalfX, 4);
NB_FIELD_AT(camX, 6);
NB_FIELD_AT(cloudBottom, 18);
NB_FIELD_AT(baseOffX, 24);
NB_FIELD_AT(lightSkipAcc, 36);
NB_FIELD_AT(anchStX, 44);
NB_FIELD_AT(shadeBottom, 51);
NB_FIELD_AT(sunX, 54);
NB_FIELD_AT(zenR, 69);
NB_FIELD_AT(posterize, 80);
NB_FIELD_AT(formation, 86);
NB_FIELD_AT(count, 87);
NB_FIELD_AT(heroX, 89);
NB_FIELD_AT(heroRy, 121);
NB_FIELD_AT(bsX, 137);
NB_FIELD_AT(rotM, 141);
NB_FIELD_AT(rotOn, 150);
NB_FIELD_AT(fogX0, 152);
NB_FIELD_AT(horBlur, 158);
NB_FIELD_AT(discB, 167);
NB_FIELD_AT(hlOff, 168);
NB_FIELD_AT(_pad3, 174);
NB_FIELD_AT(fogCrestThick, 180);
NB_FIELD_AT(lmG, 188);
NB_FIELD_AT(flR, 191);
NB_FIELD_AT(flB, 201);
#undef NB_FIELD_AT
#endif

// Per-pixel result of the ray march.
struct nb_out {
  nb3 cloud;   // cloud or fog colour, linear, straight alpha; equals `sky` without cloud
  float alpha; // cloud opacity after the stylised alpha edge
  nb3 sky;     // sky colour of the ray
  nb3 other;   // colour of the neighbouring shading band, for the toon anti-aliasing
  float xb;    // continuous band coordinate of posterised cloud, -1 without
  float xa;    // alpha before the stylised edge when posterised, -1 otherwise
};

// ---------------------------------------------------------------------------------------------------
// Math helpers
// ---------------------------------------------------------------------------------------------------

// Float to int for every index and count the renderer derives from floats: truncates toward zero,
// NaN gives 0, values beyond the int range give the nearest bound. A plain conversion of an
// out-of-range float is undefined behaviour in C++ and differs between CPUs and GPUs.
NB_INLINE int nb_ftoi_sat(float v) {
  if (!(v == v)) return 0;
  if (v >= 2147483648.0f) return 2147483647;
  if (v < -2147483648.0f) return (-2147483647 - 1);
  return (int)v;
}

// The step counts a record may ask for. The march's loop passes and the light march's steps follow
// the record's counts, so a damaged count (pre-render data gone bad, a garbled upload) would keep a
// pixel busy for minutes. Each count is held to a limit far above every quality's (Ultra asks 160
// march steps and 8 light steps). At 512 march steps the base count (2 x 512) meets the detail
// rule's cap of 1024, so a damaged record's march runs no more loop passes than Ultra's worst case;
// a sane record is untouched.
#define NB_STEPS_MAX 512
#define NB_LIGHT_STEPS_MAX 16
NB_INLINE int nb_march_step_count(NB_PARAMREF P) { return P.steps < NB_STEPS_MAX ? P.steps : NB_STEPS_MAX; }
NB_INLINE int nb_light_step_count(NB_PARAMREF P) {
  return P.lightSteps < NB_LIGHT_STEPS_MAX ? P.lightSteps : NB_LIGHT_STEPS_MAX;
}

NB_INLINE float nb_dot(nb3 a, nb3 b) { return a.x * b.x + a.y * b.y + a.z * b.z; }
NB_INLINE float nb_length(nb3 a) { return nb_sqrtf(nb_dot(a, a)); }
NB_INLINE nb3 nb_normalize(nb3 a) {
  float len = nb_length(a);
  if (len <= 1e-12f) return a;
  return a * (1.0f / len);
}
NB_INLINE float nb_saturate(float v) {
  if (v > 1.0f) return 1.0f;
  if (v >= 0.0f) return v;
  return 0.0f;  // also NaN
}
NB_INLINE float nb_clamp(float v, float lo, float hi) {
  if (v > hi) return hi;
  if (v >= lo) return v;
  return lo;  // also NaN
}
NB_INLINE float nb_mix(float a, float b, float t) { return a + (b - a) * t; }
NB_INLINE float nb_smoothstep(float e0, float e1, float x) {
  float t = nb_saturate((x - e0) / (e1 - e0));
  return t * t * (3.0f - 2.0f * t);
}
NB_INLINE float nb_remap(float v, float lo, float hi, float nlo, float nhi) {
  float d = hi - lo;
  if (d < 1e-6f) return nlo;
  return nlo + (v - lo) / d * (nhi - nlo);
}
NB_INLINE float nb_fract(float v) { return v - nb_floorf(v); }

// ---------------------------------------------------------------------------------------------------
// Integer hashes (unsigned 32-bit, wrapping). Callers hash twice (nb_hash01(nb_hash_u(v))): the second
// pass of the mixer is part of the values the noise and the lobes are built from.
// ---------------------------------------------------------------------------------------------------
NB_INLINE nb_uint nb_hash_u(nb_uint x) {
  x ^= x >> 16;
  x *= 0x7FEB352Du;
  x ^= x >> 15;
  x *= 0x846CA68Bu;
  x ^= x >> 16;
  return x;
}
NB_INLINE float nb_hash01(nb_uint x) {
  return (float)(nb_hash_u(x) & 0x00FFFFFFu) * (1.0f / 16777216.0f);
}
NB_INLINE nb_uint nb_hash2i(int x, int y, nb_uint seed) {
  return nb_hash_u(((nb_uint)x * 0x9E3779B1u) ^ ((nb_uint)y * 0x85EBCA77u) ^ (seed * 0xC2B2AE3Du));
}

// ---------------------------------------------------------------------------------------------------
// Trilinear sample of a tileable N^3 volume; one unit of p spans the volume, texel i's centre is at
// (i + 0.5) / N, texel (x, y, z) is at index (z N + y) N + x.
// ---------------------------------------------------------------------------------------------------

// Lattice position along one axis: the lower texel, the upper texel (both wrapped into 0..N-1) and
// the blend weight. A non-finite coordinate samples as 0 so that no index can leave the volume.
NB_INLINE void nb_tex_axis(float p, int n, NB_REF(nb_uint) i0, NB_REF(nb_uint) i1, NB_REF(float) t) {
  float u = nb_fract(p);
  if (!(u >= 0.0f && u <= 1.0f)) u = 0.0f;
  float f = u * (float)n - 0.5f;
  float x0f = nb_floorf(f);
  t = f - x0f;
  int x0 = nb_ftoi_sat(x0f);  // -1 .. n - 1
  int x1 = x0 + 1;
  if (x0 < 0) x0 += n;
  if (x1 >= n) x1 -= n;
  i0 = (nb_uint)x0;
  i1 = (nb_uint)x1;
}

NB_INLINE nb4 nb_tex3(NB_TEXPTR tex, int n, nb3 p) {
#if defined(NB_CPU_SIMD)
  return nb_cpu_tex3(tex, n, p);
#else
  nb_uint x0, x1, y0, y1, z0, z1;
  float tx, ty, tz;
  nb_tex_axis(p.x, n, x0, x1, tx);
  nb_tex_axis(p.y, n, y0, y1, ty);
  nb_tex_axis(p.z, n, z0, z1, tz);
  nb_uint un = (nb_uint)n;
  nb_uint r0 = z0 * un;
  nb_uint r1 = z1 * un;
  nb4 c000 = nb_tex_fetch(tex, (r0 + y0) * un + x0);
  nb4 c100 = nb_tex_fetch(tex, (r0 + y0) * un + x1);
  nb4 c010 = nb_tex_fetch(tex, (r0 + y1) * un + x0);
  nb4 c110 = nb_tex_fetch(tex, (r0 + y1) * un + x1);
  nb4 c001 = nb_tex_fetch(tex, (r1 + y0) * un + x0);
  nb4 c101 = nb_tex_fetch(tex, (r1 + y0) * un + x1);
  nb4 c011 = nb_tex_fetch(tex, (r1 + y1) * un + x0);
  nb4 c111 = nb_tex_fetch(tex, (r1 + y1) * un + x1);
  nb4 a00 = nb_mix4(c000, c100, tx);
  nb4 a10 = nb_mix4(c010, c110, tx);
  nb4 a01 = nb_mix4(c001, c101, tx);
  nb4 a11 = nb_mix4(c011, c111, tx);
  nb4 b0 = nb_mix4(a00, a10, ty);
  nb4 b1 = nb_mix4(a01, a11, ty);
  return nb_mix4(b0, b1, tz);
#endif
}

// ---------------------------------------------------------------------------------------------------
// Rotation of the cloud frame about the bounding sphere's centre (rotM is world to local, row-major).
// ---------------------------------------------------------------------------------------------------
NB_INLINE nb3 nb_hero_local(NB_PARAMREF P, nb3 p) {
  float dx = p.x - P.bsX;
  float dy = p.y - P.bsY;
  float dz = p.z - P.bsZ;
  return nb3_make(P.bsX + P.rotM[0] * dx + P.rotM[1] * dy + P.rotM[2] * dz,
                  P.bsY + P.rotM[3] * dx + P.rotM[4] * dy + P.rotM[5] * dz,
                  P.bsZ + P.rotM[6] * dx + P.rotM[7] * dy + P.rotM[8] * dz);
}
NB_INLINE float nb_hero_local_y(NB_PARAMREF P, nb3 p) {
  if (P.rotOn == 0) return p.y;
  float dx = p.x - P.bsX;
  float dy = p.y - P.bsY;
  float dz = p.z - P.bsZ;
  return P.bsY + P.rotM[3] * dx + P.rotM[4] * dy + P.rotM[5] * dz;
}
NB_INLINE nb3 nb_hero_local_dir(NB_PARAMREF P, nb3 d) {
  return nb3_make(P.rotM[0] * d.x + P.rotM[1] * d.y + P.rotM[2] * d.z,
                  P.rotM[3] * d.x + P.rotM[4] * d.y + P.rotM[5] * d.z,
                  P.rotM[6] * d.x + P.rotM[7] * d.y + P.rotM[8] * d.z);
}

// ---------------------------------------------------------------------------------------------------
// The renderer proper, in dependency order.
// ---------------------------------------------------------------------------------------------------
#include "nb_fog.inl"
#include "nb_density.inl"
#if defined(NB_CPU_SIMD)
#include "nb_cpu_hero.inl"
#endif
#include "nb_light.inl"
#include "nb_style.inl"
#include "nb_march.inl"
#include "nb_toon.inl"

#endif  // NIMBRELLE_SHARED_INL
