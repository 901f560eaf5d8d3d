// The shared renderer text's foundation: record layout, helpers, hashes, volume sampling, rotation.
#include "renderer/nb_shared.inl"

#include <gtest/gtest.h>

#include <cmath>
#include <cstddef>
#include <cstring>
#include <limits>
#include <type_traits>
#include <vector>

namespace {

// Inputs for the edge cases below. NaN compares false with everything, itself included, so the
// result of a clamp on it depends on how its comparisons are written.
const float kNaN = std::numeric_limits<float>::quiet_NaN();
const float kInf = std::numeric_limits<float>::infinity();

TEST(NBParamsLayout, FieldOffsets) {
  // 824 bytes are 206 four-byte slots. A field added or removed changes this total even if the
  // offsets sampled below stay put.
  EXPECT_EQ(sizeof(NBParams), 824u);
  struct Row {
    size_t offset;
    size_t byte;
  };
  // Bytes as the GPU kernels and the host read them (field n at byte 4n).
  const Row rows[] = {
      {offsetof(NBParams, layerW), 0},        {offsetof(NBParams, orgY), 12},
      {offsetof(NBParams, tanHalfX), 16},     {offsetof(NBParams, camX), 24},
      {offsetof(NBParams, upZ), 68},          {offsetof(NBParams, cloudBottom), 72},
      {offsetof(NBParams, detFreq), 92},      {offsetof(NBParams, detOffZ), 116},
      {offsetof(NBParams, lightSkipAcc), 144}, {offsetof(NBParams, baseFlat), 148},
      {offsetof(NBParams, anchZm1), 184},     {offsetof(NBParams, evoDetZ), 200},
      {offsetof(NBParams, heroHmax), 212},    {offsetof(NBParams, sunX), 216},
      {offsetof(NBParams, gndB), 260},        {offsetof(NBParams, powderAmt), 272},
      {offsetof(NBParams, horB), 296},        {offsetof(NBParams, bandSoft), 316},
      {offsetof(NBParams, posterize), 320},   {offsetof(NBParams, colorSpace), 336},
      {offsetof(NBParams, seed), 340},        {offsetof(NBParams, formation), 344},
      {offsetof(NBParams, count), 348},       {offsetof(NBParams, _pad0), 352},
      {offsetof(NBParams, heroX), 356},       {offsetof(NBParams, heroY), 388},
      {offsetof(NBParams, heroZ), 420},       {offsetof(NBParams, heroRx), 452},
      {offsetof(NBParams, heroRy), 484},      {offsetof(NBParams, heroRz), 516},
      {offsetof(NBParams, bsX), 548},         {offsetof(NBParams, bsR), 560},
      {offsetof(NBParams, rotM), 564},        {offsetof(NBParams, rotOn), 600},
      {offsetof(NBParams, _pad1), 604},       {offsetof(NBParams, fogX0), 608},
      {offsetof(NBParams, fogZ1), 620},       {offsetof(NBParams, ambBottom), 624},
      {offsetof(NBParams, horBlur), 632},     {offsetof(NBParams, hideSun), 636},
      {offsetof(NBParams, gtR), 640},         {offsetof(NBParams, horSin), 652},
      {offsetof(NBParams, horShift), 660},    {offsetof(NBParams, discA), 664},
      {offsetof(NBParams, discB), 668},       {offsetof(NBParams, hlOff), 672},
      {offsetof(NBParams, fogFall), 676},     {offsetof(NBParams, fogTintOn), 680},
      {offsetof(NBParams, fogTB), 692},       {offsetof(NBParams, _pad3), 696},
      {offsetof(NBParams, fogVar), 700},      {offsetof(NBParams, fogPatchFreq), 704},
      {offsetof(NBParams, fogCrestThick), 720}, {offsetof(NBParams, lmOn), 724},
      {offsetof(NBParams, lrSkyR), 728},      {offsetof(NBParams, lrGndB), 748},
      {offsetof(NBParams, lmG), 752},         {offsetof(NBParams, flatOn), 756},
      {offsetof(NBParams, flatN), 760},       {offsetof(NBParams, flR), 764},
      {offsetof(NBParams, flG), 784},         {offsetof(NBParams, flB), 804},
  };
  for (const Row& r : rows) EXPECT_EQ(r.offset, r.byte);
}

// Every field of the record: its type, its first four-byte slot and its element count. The rows
// follow one another without a gap and fill the 824 bytes, so a field that is missing, doubled,
// resized or declared int where the kernels read float (or the other way round) fails here, even
// where every byte offset still comes out right.
enum FieldKind { kInt, kFloat };
// Describes a field from its declared type. This primary template serves scalars; a type that is
// neither int nor float leaves both flags false, so it matches neither FieldKind in the table
// test.
template <class T>
struct FieldShape {
  static constexpr size_t count = 1;
  static constexpr bool is_int = std::is_same<T, int>::value;
  static constexpr bool is_float = std::is_same<T, float>::value;
};
// Chosen for array fields, because decltype of a member such as heroX gives float[8]. The flags
// then describe the element type; the primary template would report one element that is neither
// int nor float.
template <class T, size_t N>
struct FieldShape<T[N]> {
  static constexpr size_t count = N;
  static constexpr bool is_int = std::is_same<T, int>::value;
  static constexpr bool is_float = std::is_same<T, float>::value;
};

TEST(NBParamsLayout, EveryFieldTypeSlotAndCount) {
  struct Row {
    const char* name;
    size_t offset, count;
    bool is_int, is_float;
    size_t slot, expected_count;
    FieldKind kind;
  };
// Builds one row from two sources: name, offset, count and type flags are taken from the struct by
// the compiler, while slot, n and kind are the expectations written by hand. Keeping the two apart
// is what lets the loop below find a disagreement.
#define F(f, slot, n, kind)                                                           \
  Row{#f,                                                                             \
      offsetof(NBParams, f),                                                          \
      FieldShape<decltype(NBParams::f)>::count,                                       \
      FieldShape<decltype(NBParams::f)>::is_int,                                      \
      FieldShape<decltype(NBParams::f)>::is_float,                                    \
      slot,                                                                           \
      n,                                                                              \
      kind}
  // Rows must stay in declaration order, since each slot has to equal the previous slot plus its
  // count. For example, heroX starts at slot 89 with 8 elements, so heroY must start at 97.
  // Inserting a field means renumbering every row after it.
  const Row rows[] = {
      F(layerW, 0, 1, kInt), F(layerH, 1, 1, kInt), F(orgX, 2, 1, kInt), F(orgY, 3, 1, kInt),
      F(tanHalfX, 4, 1, kFloat), F(tanHalfY, 5, 1, kFloat), F(camX, 6, 1, kFloat),
      F(camY, 7, 1, kFloat), F(camZ, 8, 1, kFloat), F(fwdX, 9, 1, kFloat), F(fwdY, 10, 1, kFloat),
      F(fwdZ, 11, 1, kFloat), F(rightX, 12, 1, kFloat), F(rightY, 13, 1, kFloat),
      F(rightZ, 14, 1, kFloat), F(upX, 15, 1, kFloat), F(upY, 16, 1, kFloat), F(upZ, 17, 1, kFloat),
      F(cloudBottom, 18, 1, kFloat), F(cloudThick, 19, 1, kFloat), F(coverage, 20, 1, kFloat),
      F(cloudType, 21, 1, kFloat), F(baseFreq, 22, 1, kFloat), F(detFreq, 23, 1, kFloat),
      F(baseOffX, 24, 1, kFloat), F(baseOffY, 25, 1, kFloat), F(baseOffZ, 26, 1, kFloat),
      F(detOffX, 27, 1, kFloat), F(detOffY, 28, 1, kFloat), F(detOffZ, 29, 1, kFloat),
      F(detailAmt, 30, 1, kFloat), F(softExp, 31, 1, kFloat), F(sigma, 32, 1, kFloat),
      F(sigmaL, 33, 1, kFloat), F(lightReach, 34, 1, kFloat), F(lightSkipW, 35, 1, kFloat),
      F(lightSkipAcc, 36, 1, kInt), F(baseFlat, 37, 1, kFloat), F(baseShiftX, 38, 1, kFloat),
      F(baseShiftY, 39, 1, kFloat), F(baseShiftZ, 40, 1, kFloat), F(detShiftX, 41, 1, kFloat),
      F(detShiftY, 42, 1, kFloat), F(detShiftZ, 43, 1, kFloat), F(anchStX, 44, 1, kFloat),
      F(anchStZ, 45, 1, kFloat), F(anchZm1, 46, 1, kFloat), F(evoBaseY, 47, 1, kFloat),
      F(evoDetX, 48, 1, kFloat), F(evoDetY, 49, 1, kFloat), F(evoDetZ, 50, 1, kFloat),
      F(shadeBottom, 51, 1, kFloat), F(shadeThick, 52, 1, kFloat), F(heroHmax, 53, 1, kFloat),
      F(sunX, 54, 1, kFloat), F(sunY, 55, 1, kFloat), F(sunZ, 56, 1, kFloat),
      F(sunR, 57, 1, kFloat), F(sunG, 58, 1, kFloat), F(sunB, 59, 1, kFloat),
      F(skyR, 60, 1, kFloat), F(skyG, 61, 1, kFloat), F(skyB, 62, 1, kFloat),
      F(gndR, 63, 1, kFloat), F(gndG, 64, 1, kFloat), F(gndB, 65, 1, kFloat),
      F(gForward, 66, 1, kFloat), F(fluff, 67, 1, kFloat), F(powderAmt, 68, 1, kFloat),
      F(zenR, 69, 1, kFloat), F(zenG, 70, 1, kFloat), F(zenB, 71, 1, kFloat),
      F(horR, 72, 1, kFloat), F(horG, 73, 1, kFloat), F(horB, 74, 1, kFloat),
      F(hazeK, 75, 1, kFloat), F(sunGlow, 76, 1, kFloat), F(contrast, 77, 1, kFloat),
      F(saturation, 78, 1, kFloat), F(bandSoft, 79, 1, kFloat), F(posterize, 80, 1, kInt),
      F(steps, 81, 1, kInt), F(lightSteps, 82, 1, kInt), F(outMode, 83, 1, kInt),
      F(colorSpace, 84, 1, kInt), F(seed, 85, 1, kInt), F(formation, 86, 1, kInt),
      F(count, 87, 1, kInt), F(_pad0, 88, 1, kInt), F(heroX, 89, 8, kFloat),
      F(heroY, 97, 8, kFloat), F(heroZ, 105, 8, kFloat), F(heroRx, 113, 8, kFloat),
      F(heroRy, 121, 8, kFloat), F(heroRz, 129, 8, kFloat), F(bsX, 137, 1, kFloat),
      F(bsY, 138, 1, kFloat), F(bsZ, 139, 1, kFloat), F(bsR, 140, 1, kFloat),
      F(rotM, 141, 9, kFloat), F(rotOn, 150, 1, kInt), F(_pad1, 151, 1, kInt),
      F(fogX0, 152, 1, kFloat), F(fogX1, 153, 1, kFloat), F(fogZ0, 154, 1, kFloat),
      F(fogZ1, 155, 1, kFloat), F(ambBottom, 156, 1, kFloat), F(ambInvThick, 157, 1, kFloat),
      F(horBlur, 158, 1, kFloat), F(hideSun, 159, 1, kInt), F(gtR, 160, 1, kFloat),
      F(gtG, 161, 1, kFloat), F(gtB, 162, 1, kFloat), F(horSin, 163, 1, kFloat),
      F(horCos, 164, 1, kFloat), F(horShift, 165, 1, kInt), F(discA, 166, 1, kFloat),
      F(discB, 167, 1, kFloat), F(hlOff, 168, 1, kInt), F(fogFall, 169, 1, kFloat),
      F(fogTintOn, 170, 1, kInt), F(fogTR, 171, 1, kFloat), F(fogTG, 172, 1, kFloat),
      F(fogTB, 173, 1, kFloat), F(_pad3, 174, 1, kInt), F(fogVar, 175, 1, kInt),
      F(fogPatchFreq, 176, 1, kFloat), F(fogTailA, 177, 1, kFloat), F(fogTailInvH, 178, 1, kFloat),
      F(fogTailTop, 179, 1, kFloat), F(fogCrestThick, 180, 1, kFloat), F(lmOn, 181, 1, kInt),
      F(lrSkyR, 182, 1, kFloat), F(lrSkyG, 183, 1, kFloat), F(lrSkyB, 184, 1, kFloat),
      F(lrGndR, 185, 1, kFloat), F(lrGndG, 186, 1, kFloat), F(lrGndB, 187, 1, kFloat),
      F(lmG, 188, 1, kFloat), F(flatOn, 189, 1, kInt), F(flatN, 190, 1, kInt),
      F(flR, 191, 5, kFloat), F(flG, 196, 5, kFloat), F(flB, 201, 5, kFloat),
  };
#undef F
  // The slot where the next row has to begin, carried from row to row.
  size_t next_slot = 0;
  for (const Row& r : rows) {
    // Checks the table against itself before the struct is compared with it, so a row left out or
    // entered twice is reported by the name of the row that follows the mistake.
    EXPECT_EQ(r.slot, next_slot) << r.name << ": the table skips or repeats a slot";
    EXPECT_EQ(r.offset, 4 * r.slot) << r.name;
    EXPECT_EQ(r.count, r.expected_count) << r.name;
    // Both flags are compared because one is not enough: an unsigned field listed as kFloat would
    // pass the is_int check and fail only on is_float.
    EXPECT_EQ(r.is_int, r.kind == kInt) << r.name;
    EXPECT_EQ(r.is_float, r.kind == kFloat) << r.name;
    // Advances by the expected count, not the measured one, so one resized field does not also set
    // off the contiguity check on the rows after it.
    next_slot = r.slot + r.expected_count;
  }
  // The last row, flB, starts at slot 201 with 5 elements and so ends at 206. Comparing 4 * 206
  // with sizeof then rules out a field or padding after it that the table does not list.
  EXPECT_EQ(next_slot, 206u);
  EXPECT_EQ(4 * next_slot, sizeof(NBParams));
}

// The colour groups take 12 bytes each and alpha follows cloud directly. A three-component type
// padded to 16 bytes would push alpha to 16 and fail here.
TEST(NBOut, FieldOrder) {
  EXPECT_EQ(offsetof(nb_out, cloud), 0u);
  EXPECT_EQ(offsetof(nb_out, alpha), 12u);
  EXPECT_EQ(offsetof(nb_out, sky), 16u);
  EXPECT_EQ(offsetof(nb_out, other), 28u);
  EXPECT_EQ(offsetof(nb_out, xb), 40u);
  EXPECT_EQ(offsetof(nb_out, xa), 44u);
}

TEST(Hash, KnownValues) {
  // Reference values from an independent evaluation of the mixer in arbitrary-precision integers.
  struct Row {
    nb_uint in, out;
  };
  // Zero maps to zero, so a zero input gets no scrambling from this mixer.
  const Row rows[] = {{0u, 0u},
                      {1u, 0x688990c0u},
                      {2u, 0xd1132181u},
                      {0xFFFFFFFFu, 0x6768824au},
                      {123456789u, 0xa8f1db88u}};
  for (const Row& r : rows) EXPECT_EQ(nb_hash_u(r.in), r.out) << r.in;

  EXPECT_EQ(nb_hash01(0u), 0.0f);
  // The expected numerator is the low 24 bits of nb_hash_u for the same input: 0x688990c0 keeps
  // 0x8990c0 = 9015488. A 24-bit integer divided by 2^24 is exact in single precision, which is
  // why these checks can demand equality.
  EXPECT_EQ(nb_hash01(1u), 9015488.0f / 16777216.0f);
  EXPECT_EQ(nb_hash01(123456789u), 15850376.0f / 16777216.0f);

  // Zero coordinates with a zero seed also hash to zero; the rows below use nonzero inputs to pin
  // how x, y and the seed are combined.
  EXPECT_EQ(nb_hash2i(0, 0, 0u), 0u);
  EXPECT_EQ(nb_hash2i(1, 2, 3u), 0xa99cd169u);
  EXPECT_EQ(nb_hash2i(-1, 5, 7u), 0x63d325f1u);  // negative coordinates are taken as unsigned
  EXPECT_EQ(nb_hash2i(-3, -4, 20903u), 0x9cc2088au);
}

TEST(Hash, Hash01StaysBelowOne) {
  // The largest value the mask can give is 0xFFFFFF / 2^24, which is below 1 in single precision.
  EXPECT_LT((float)0x00FFFFFFu * (1.0f / 16777216.0f), 1.0f);
  for (nb_uint i = 0; i < 200000u; ++i) {
    // The product wraps in unsigned arithmetic. The multiplier is odd, so all 200000 inputs stay
    // distinct while being scattered over the 32-bit range instead of covering only small numbers.
    float h = nb_hash01(i * 2654435761u);
    // ASSERT ends the test at the first bad value instead of reporting up to 200000 of them.
    ASSERT_GE(h, 0.0f);
    ASSERT_LT(h, 1.0f);
  }
}

TEST(MathHelpers, EdgeRules) {
  // The rule for NaN is that it lands on the low bound: 0 for nb_saturate and -2 for the nb_clamp
  // call below. Callers therefore get a usable number back, and rewriting the comparisons can
  // break that without changing any ordinary result.
  EXPECT_EQ(nb_saturate(kNaN), 0.0f);
  EXPECT_EQ(nb_saturate(-kInf), 0.0f);
  EXPECT_EQ(nb_saturate(kInf), 1.0f);
  EXPECT_EQ(nb_saturate(0.25f), 0.25f);
  EXPECT_EQ(nb_clamp(kNaN, -2.0f, 3.0f), -2.0f);
  EXPECT_EQ(nb_clamp(4.0f, -2.0f, 3.0f), 3.0f);
  EXPECT_EQ(nb_clamp(-5.0f, -2.0f, 3.0f), -2.0f);
  EXPECT_EQ(nb_clamp(1.5f, -2.0f, 3.0f), 1.5f);

  // A range narrower than 1e-6 (or reversed) maps everything to the new low end.
  EXPECT_EQ(nb_remap(123.0f, 1.0f, 1.0000005f, 7.0f, 9.0f), 7.0f);
  // The reversed range 2..1 has a width of -1, so the width is tested with its sign; testing its
  // absolute value would let this case through to the division.
  EXPECT_EQ(nb_remap(123.0f, 2.0f, 1.0f, 7.0f, 9.0f), 7.0f);
  // Halfway through 1..2 gives 10 + 0.5 * 10 = 15. In the next line t is 2, giving 10 + 2 * 10 =
  // 30.
  EXPECT_EQ(nb_remap(1.5f, 1.0f, 2.0f, 10.0f, 20.0f), 15.0f);
  EXPECT_EQ(nb_remap(3.0f, 1.0f, 2.0f, 10.0f, 20.0f), 30.0f);  // not clamped

  // A zero-length vector comes back as zero, where a plain division by its length would give NaN
  // in every component.
  nb3 z = nb_normalize(nb3_make(0.0f, 0.0f, 0.0f));
  EXPECT_EQ(z.x, 0.0f);
  EXPECT_EQ(z.y, 0.0f);
  EXPECT_EQ(z.z, 0.0f);
  // The length is 5, so the components are 3/5 and 4/5. Neither is exact in binary, hence the
  // comparison with a few units of rounding allowed.
  nb3 n = nb_normalize(nb3_make(3.0f, 0.0f, 4.0f));
  EXPECT_FLOAT_EQ(n.x, 0.6f);
  EXPECT_FLOAT_EQ(n.z, 0.8f);

  EXPECT_EQ(nb_smoothstep(0.0f, 1.0f, -1.0f), 0.0f);
  // At the midpoint t * t * (3 - 2t) is 0.25 * 2 = 0.5; the calls around it show that t is clamped
  // at both ends.
  EXPECT_EQ(nb_smoothstep(0.0f, 1.0f, 0.5f), 0.5f);
  EXPECT_EQ(nb_smoothstep(0.0f, 1.0f, 2.0f), 1.0f);
  EXPECT_EQ(nb_mix(2.0f, 4.0f, 1.5f), 5.0f);  // t is not clamped
  // The fraction is measured from the floor, not from zero: -0.25 - (-1) = 0.75.
  EXPECT_EQ(nb_fract(-0.25f), 0.75f);
  EXPECT_EQ(nb_fract(-1e-9f), 1.0f);  // a tiny negative value rounds up to exactly 1
}

TEST(MathHelpers, SaturatingFloatToInt) {
  struct Row {
    float in;
    int out;
  };
  // A plain C++ cast of NaN or an out-of-range float to int is undefined, so the results are fixed
  // here: NaN gives 0 and the rest clamp. No float equals 2147483647; the neighbours are
  // 2147483520 and 2147483648, and the latter must already clamp. In-range values truncate towards
  // zero.
  const Row rows[] = {{kNaN, 0},
                      {kInf, 2147483647},
                      {-kInf, -2147483647 - 1},
                      {3e9f, 2147483647},
                      {-3e9f, -2147483647 - 1},
                      {2147483648.0f, 2147483647},
                      {-2147483648.0f, -2147483647 - 1},
                      {2147483520.0f, 2147483520},  // largest float below 2^31
                      {7.9f, 7},
                      {-7.9f, -7},
                      {-0.0f, 0}};
  for (const Row& r : rows) EXPECT_EQ(nb_ftoi_sat(r.in), r.out) << r.in;
}

// A small float volume whose texel i holds (i, 2i, 3i, 4i) so every fetch is recognisable.
struct Volume {
  int n;
  std::vector<nb4f> texels;
  // The cast comes first so that the whole product is computed in size_t.
  explicit Volume(int edge) : n(edge), texels((size_t)edge * edge * edge) {
    for (size_t i = 0; i < texels.size(); ++i) {
      float v = (float)i;
      // Different multiples per channel mean that a swapped or repeated channel shows up as a
      // wrong factor. The volumes here are small enough for every index and its multiples to be
      // exact floats.
      texels[i] = nb4f{v, 2.0f * v, 3.0f * v, 4.0f * v};
    }
  }
  // x runs fastest, then y, then z: in a volume of edge 4, at(1, 2, 3) reads index (3 * 4 + 2) * 4
  // + 1 = 57. Coordinates are not wrapped, so callers pass 0..n-1.
  float at(int x, int y, int z) const { return texels[(size_t)((z * n + y) * n + x)].x; }
};

TEST(Tex3, TexelCentreIsExact) {
  Volume vol(4);
  for (int z = 0; z < 4; ++z)
    for (int y = 0; y < 4; ++y)
      for (int x = 0; x < 4; ++x) {
        // Texel x has its centre at (x + 0.5) / n. For x = 1 that is 0.375, and 0.375 * 4 - 0.5 is
        // exactly 1, so the neighbours get zero weight and the result can be compared for
        // equality.
        nb3 p = nb3_make((x + 0.5f) / 4.0f, (y + 0.5f) / 4.0f, (z + 0.5f) / 4.0f);
        nb4 s = nb_tex3(vol.texels.data(), 4, p);
        EXPECT_EQ(s.x, vol.at(x, y, z));
        EXPECT_EQ(s.w, 4.0f * vol.at(x, y, z));
      }
}

TEST(Tex3, OriginBlendsTheEightCorners) {
  Volume vol(4);
  // Coordinate 0 lies half a texel before the first centre, so each axis blends texel 3, reached
  // by wrapping, equally with texel 0. That gives eight corners of weight 1/8, with a mean of 1.5
  // * (1 + 4 + 16) = 31.5.
  nb4 s = nb_tex3(vol.texels.data(), 4, nb3_make(0.0f, 0.0f, 0.0f));
  float mean = 0.0f;
  for (int z : {0, 3})
    for (int y : {0, 3})
      for (int x : {0, 3}) mean += vol.at(x, y, z);
  mean /= 8.0f;
  EXPECT_FLOAT_EQ(s.x, mean);
}

TEST(Tex3, PeriodicInEveryAxis) {
  Volume vol(8);
  // Multiples of 1/8 stay exact when whole numbers are added, so both calls see the same fractions
  // and must agree bit for bit. They also fall midway between centres, 0.25 * 8 - 0.5 = 1.5, so
  // the blending is exercised as well as the wrapping.
  nb3 p = nb3_make(0.25f, 0.5f, 0.125f);
  nb4 a = nb_tex3(vol.texels.data(), 8, p);
  nb4 b = nb_tex3(vol.texels.data(), 8, nb3_make(p.x + 1.0f, p.y - 2.0f, p.z + 3.0f));
  EXPECT_EQ(std::memcmp(&a, &b, sizeof a), 0);
}

TEST(Tex3, FractOfOneWrapsToTheFirstTexel) {
  Volume vol(4);
  // fract(-1e-9) is exactly 1: the sample sits half a texel right of the last centre, halfway
  // between texel 3 and texel 0, and must not read texel 4.
  nb4 s = nb_tex3(vol.texels.data(), 4, nb3_make(-1e-9f, 0.125f, 0.125f));
  // y and z are 0.125, the centre of texel 0, so only x blends: 0.5 * (3 + 0) = 1.5.
  EXPECT_FLOAT_EQ(s.x, 0.5f * (vol.at(3, 0, 0) + vol.at(0, 0, 0)));
}

TEST(Tex3, NonFiniteCoordinatesStayInsideTheVolume) {
  // Under AddressSanitizer an index outside the 4^3 allocation would abort the test.
  Volume vol(4);
  // The two finite values are far outside the range of int, so they test the conversion to an
  // index just as the infinities do.
  const float bad[] = {kNaN, kInf, -kInf, 3e38f, -3e38f};
  for (float b : bad) {
    nb4 s = nb_tex3(vol.texels.data(), 4, nb3_make(b, b, b));
    // The texels themselves are finite, so a non-finite result would mean that a bad coordinate
    // had leaked into the blend weights.
    EXPECT_TRUE(std::isfinite(s.x)) << b;
    // Here only y is bad, which checks that one such axis is handled beside two ordinary ones.
    nb4 t = nb_tex3(vol.texels.data(), 4, nb3_make(0.3f, b, 0.7f));
    EXPECT_TRUE(std::isfinite(t.x)) << b;
  }
}

TEST(Rotation, LocalFrameAboutThePivot) {
  NBParams P;
  // Zeroing also leaves rotOn at 0, yet the first two results below are rotated: nb_hero_local and
  // nb_hero_local_dir apply rotM without needing the flag.
  std::memset(&P, 0, sizeof P);
  P.bsX = 10.0f;
  P.bsY = 20.0f;
  P.bsZ = 30.0f;
  // 90 degrees about y: local x = world z offset, local z = -world x offset.
  const float m[9] = {0.0f, 0.0f, 1.0f, 0.0f, 1.0f, 0.0f, -1.0f, 0.0f, 0.0f};
  std::memcpy(P.rotM, m, sizeof m);
  // The offset from the pivot is (1, 2, 3). The rows of rotM turn it into (3, 2, -1), and adding
  // the pivot back gives (13, 22, 29). Reading the matrix by columns would give x = 10 - 3 = 7
  // instead.
  nb3 l = nb_hero_local(P, nb3_make(11.0f, 22.0f, 33.0f));
  EXPECT_EQ(l.x, 13.0f);
  EXPECT_EQ(l.y, 22.0f);
  EXPECT_EQ(l.z, 29.0f);
  // A direction has no position, so the pivot is neither subtracted nor added: (1, 0, 0) simply
  // becomes (0, 0, -1).
  nb3 d = nb_hero_local_dir(P, nb3_make(1.0f, 0.0f, 0.0f));
  EXPECT_EQ(d.x, 0.0f);
  EXPECT_EQ(d.z, -1.0f);

  // With the 1 from the rotation above, both settings of rotOn would return 22 and the test could
  // not tell them apart. The matrix is no longer a pure rotation, which does not matter for this
  // check.
  P.rotM[4] = 0.5f;
  P.rotOn = 0;
  EXPECT_EQ(nb_hero_local_y(P, nb3_make(11.0f, 22.0f, 33.0f)), 22.0f);  // unrotated: world y
  P.rotOn = 1;
  EXPECT_EQ(nb_hero_local_y(P, nb3_make(11.0f, 22.0f, 33.0f)), 21.0f);  // 20 + 0.5 * 2
}

}  // namespace
