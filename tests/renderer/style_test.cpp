// Styling, compositing, sRGB encoding and motion-blur resolve of the shared renderer text.
//
// Reference values are worked out independently: by hand where the arithmetic is exact in single
// precision (pinned with EXPECT_EQ), otherwise from the defining formulas in double precision and
// compared with a tolerance.
#include "renderer/nb_shared.inl"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

namespace {

const float kNaN = std::numeric_limits<float>::quiet_NaN();
const float kInf = std::numeric_limits<float>::infinity();

// A zero-filled record with neutral styling: contrast and saturation 1, no bands, clouds only, linear.
NBParams style_params() {
  NBParams P;
  std::memset(&P, 0, sizeof P);
  P.contrast = 1.0f;
  P.saturation = 1.0f;
  P.outMode = NB_OUT_ALPHA;
  P.colorSpace = NB_CS_LINEAR;
  return P;
}

void set_palette(NBParams& P, int n, const nb3* colours, int count) {
  P.flatOn = 1;
  P.flatN = n;
  for (int i = 0; i < count; ++i) {
    P.flR[i] = colours[i].x;
    P.flG[i] = colours[i].y;
    P.flB[i] = colours[i].z;
  }
}

nb_out make_out(nb3 cloud, float alpha, nb3 sky) {
  nb_out o;
  o.cloud = cloud;
  o.alpha = alpha;
  o.sky = sky;
  o.other = nb3_make(0.0f, 0.0f, 0.0f);
  o.xb = -1.0f;
  o.xa = -1.0f;
  return o;
}

bool same_bits(float a, float b) { return std::memcmp(&a, &b, sizeof a) == 0; }

void expect_near3(nb3 v, double x, double y, double z, double tol, const char* what) {
  EXPECT_NEAR(v.x, x, tol) << what;
  EXPECT_NEAR(v.y, y, tol) << what;
  EXPECT_NEAR(v.z, z, tol) << what;
}

void expect_eq3(nb3 v, nb3 w, const char* what) {
  EXPECT_EQ(v.x, w.x) << what;
  EXPECT_EQ(v.y, w.y) << what;
  EXPECT_EQ(v.z, w.z) << what;
}

// IEC 61966-2-1 in double precision, the independent reference for the float forms.
double ref_encode(double c) {
  if (c <= 0.0) return 0.0;
  if (c <= 0.0031308) return 12.92 * c;
  return 1.055 * std::pow(c, 1.0 / 2.4) - 0.055;
}
double ref_decode(double c) {
  if (c <= 0.0) return 0.0;
  if (c <= 0.04045) return c / 12.92;
  return std::pow((c + 0.055) / 1.055, 2.4);
}
double ref_smoothstep(double e0, double e1, double x) {
  double t = (x - e0) / (e1 - e0);
  t = t < 0.0 ? 0.0 : (t > 1.0 ? 1.0 : t);
  return t * t * (3.0 - 2.0 * t);
}
double ref_luma(nb3 c) { return 0.2126 * c.x + 0.7152 * c.y + 0.0722 * c.z; }

// ---------------------------------------------------------------------------------------------------
// Luminance and broken-colour amount
// ---------------------------------------------------------------------------------------------------
TEST(StyleHelpers, LumaWeights) {
  EXPECT_EQ(nb_luma(nb3_make(1.0f, 0.0f, 0.0f)), 0.2126f);
  EXPECT_EQ(nb_luma(nb3_make(0.0f, 1.0f, 0.0f)), 0.7152f);
  EXPECT_EQ(nb_luma(nb3_make(0.0f, 0.0f, 1.0f)), 0.0722f);
  EXPECT_NEAR(nb_luma(nb3_make(1.0f, 1.0f, 1.0f)), 1.0f, 1e-6f);
  EXPECT_NEAR(nb_luma(nb3_make(0.2f, 0.5f, 0.9f)), 0.2126 * 0.2 + 0.7152 * 0.5 + 0.0722 * 0.9, 1e-6);
}

TEST(StyleHelpers, BrokenAmountRampsFromSoftness) {
  struct Case {
    float bandSoft, expected;
  };
  const Case cases[] = {{0.0f, 0.0f}, {0.3f, 0.0f}, {0.55f, 0.5f}, {0.8f, 1.0f},
                        {1.0f, 1.0f}, {-2.0f, 0.0f}, {kNaN, 0.0f}};
  for (const Case& c : cases) {
    NBParams P = style_params();
    P.bandSoft = c.bandSoft;
    EXPECT_NEAR(nb_broken_amount(P), c.expected, 1e-6f) << "bandSoft " << c.bandSoft;
  }
}

// ---------------------------------------------------------------------------------------------------
// sRGB transfer
// ---------------------------------------------------------------------------------------------------
TEST(Srgb, PlainFormsMatchTheStandardCurve) {
  const float values[] = {0.0f, 1e-6f, 0.001f, 0.0031308f, 0.0031309f, 0.01f, 0.04045f, 0.04046f,
                          0.1f, 0.214041f, 0.5f, 0.735357f, 0.9f, 1.0f, 1.5f, 8.0f};
  for (float c : values) {
    EXPECT_NEAR(nb_srgb_encode(c), ref_encode(c), 2e-6 * (1.0 + c)) << "encode " << c;
    EXPECT_NEAR(nb_srgb_decode(c), ref_decode(c), 2e-6 * (1.0 + ref_decode(c))) << "decode " << c;
  }
  // Well-known points of the curve.
  EXPECT_NEAR(nb_srgb_encode(0.5f), 0.735357f, 2e-6f);
  EXPECT_NEAR(nb_srgb_decode(0.5f), 0.214041f, 2e-6f);
  EXPECT_NEAR(nb_srgb_encode(1.0f), 1.0f, 2e-7f);
  EXPECT_NEAR(nb_srgb_decode(1.0f), 1.0f, 2e-7f);
}

TEST(Srgb, ThresholdsTakeTheLinearSegment) {
  // At the threshold itself the linear segment applies: the results are single products/quotients.
  EXPECT_EQ(nb_srgb_encode(0.0031308f), 12.92f * 0.0031308f);
  EXPECT_EQ(nb_srgb_decode(0.04045f), 0.04045f / 12.92f);
  EXPECT_EQ(nb_srgb_encode(0.001f), 12.92f * 0.001f);
  EXPECT_EQ(nb_srgb_decode(0.02f), 0.02f / 12.92f);
  // The two segments meet: just above the threshold the power segment continues the linear one.
  const float above_e = std::nextafter(0.0031308f, 1.0f);
  EXPECT_NEAR(nb_srgb_encode(above_e), nb_srgb_encode(0.0031308f), 1e-6f);
  EXPECT_GT(nb_srgb_encode(above_e), nb_srgb_encode(0.0031308f) - 1e-7f);
  const float above_d = std::nextafter(0.04045f, 1.0f);
  EXPECT_NEAR(nb_srgb_decode(above_d), nb_srgb_decode(0.04045f), 1e-6f);
}

TEST(Srgb, NonPositiveGivesZeroAndSignedFormsMirror) {
  const float negatives[] = {-0.0f, -1e-6f, -0.002f, -0.0031308f, -0.04045f, -0.3f, -1.0f, -4.0f};
  for (float c : negatives) {
    EXPECT_EQ(nb_srgb_encode(c), 0.0f) << c;
    EXPECT_EQ(nb_srgb_decode(c), 0.0f) << c;
  }
  const float values[] = {1e-6f, 0.002f, 0.0031308f, 0.02f, 0.04045f, 0.3f, 0.5f, 1.0f, 4.0f};
  for (float c : values) {
    EXPECT_EQ(nb_srgb_encode_s(c), nb_srgb_encode(c)) << c;
    EXPECT_EQ(nb_srgb_decode_s(c), nb_srgb_decode(c)) << c;
    EXPECT_EQ(nb_srgb_encode_s(-c), -nb_srgb_encode(c)) << c;
    EXPECT_EQ(nb_srgb_decode_s(-c), -nb_srgb_decode(c)) << c;
    EXPECT_LT(nb_srgb_encode_s(-c), 0.0f) << c;
  }
  EXPECT_EQ(nb_srgb_encode_s(0.0f), 0.0f);
  EXPECT_EQ(nb_srgb_decode_s(0.0f), 0.0f);
}

TEST(Srgb, DecodeUndoesEncode) {
  for (int k = -40; k <= 40; ++k) {
    const float c = (float)k * 0.05f;  // -2 .. 2, both segments and both signs
    EXPECT_NEAR(nb_srgb_decode_s(nb_srgb_encode_s(c)), c, 2e-6f * (1.0f + std::fabs(c))) << c;
  }
}

// ---------------------------------------------------------------------------------------------------
// OKLab
// ---------------------------------------------------------------------------------------------------
TEST(OkLab, PrimariesMatchPublishedValues) {
  struct Case {
    nb3 rgb;
    double L, a, b;
  };
  // The OKLab coordinates of the linear sRGB primaries and of white, as published with the transform.
  const Case cases[] = {
      {nb3_make(1.0f, 0.0f, 0.0f), 0.627955, 0.224863, 0.125846},
      {nb3_make(0.0f, 1.0f, 0.0f), 0.866440, -0.233888, 0.179498},
      {nb3_make(0.0f, 0.0f, 1.0f), 0.452014, -0.032457, -0.311528},
      {nb3_make(1.0f, 1.0f, 1.0f), 1.0, 0.0, 0.0},
      // Grey: lightness is the cube root of the luminance, with no chroma.
      {nb3_make(0.125f, 0.125f, 0.125f), 0.5, 0.0, 0.0},
  };
  for (const Case& c : cases) expect_near3(nb_oklab(c.rgb), c.L, c.a, c.b, 5e-6, "oklab");
  // Black is exactly the origin in both directions (the cube root of 0 is 0).
  expect_eq3(nb_oklab(nb3_make(0.0f, 0.0f, 0.0f)), nb3_make(0.0f, 0.0f, 0.0f), "black");
  expect_eq3(nb_oklab_inv(nb3_make(0.0f, 0.0f, 0.0f)), nb3_make(0.0f, 0.0f, 0.0f), "black inv");
}

TEST(OkLab, RoundTrip) {
  const nb3 colours[] = {
      nb3_make(1.0f, 0.0f, 0.0f),   nb3_make(0.0f, 1.0f, 0.0f),  nb3_make(0.0f, 0.0f, 1.0f),
      nb3_make(1.0f, 1.0f, 1.0f),   nb3_make(0.18f, 0.18f, 0.18f), nb3_make(0.9f, 0.6f, 0.2f),
      nb3_make(0.05f, 0.3f, 0.7f),  nb3_make(0.001f, 0.002f, 0.003f), nb3_make(2.5f, 1.2f, 0.4f),
  };
  for (const nb3& c : colours) {
    const nb3 r = nb_oklab_inv(nb_oklab(c));
    const double tol = 1e-6 + 1e-5 * (c.x + c.y + c.z);
    expect_near3(r, c.x, c.y, c.z, tol, "round trip");
  }
}

TEST(OkLab, NegativeValuesAreRaisedToZero) {
  // Negative cone responses: the cube root is taken of 0.
  expect_eq3(nb_oklab(nb3_make(-1.0f, -0.5f, -2.0f)), nb3_make(0.0f, 0.0f, 0.0f), "all negative");
  // A chroma beyond the gamut gives a negative channel in RGB, which the inverse raises to 0.
  const nb3 lab[] = {nb3_make(0.6f, 0.3f, 0.0f), nb3_make(0.5f, -0.3f, 0.2f), nb3_make(0.4f, 0.0f, -0.35f),
                     nb3_make(-0.2f, 0.0f, 0.0f)};
  for (const nb3& v : lab) {
    const nb3 r = nb_oklab_inv(v);
    EXPECT_GE(r.x, 0.0f);
    EXPECT_GE(r.y, 0.0f);
    EXPECT_GE(r.z, 0.0f);
    EXPECT_TRUE(r.x == 0.0f || r.y == 0.0f || r.z == 0.0f) << v.x << " " << v.y << " " << v.z;
  }
}

// ---------------------------------------------------------------------------------------------------
// Flat palette
// ---------------------------------------------------------------------------------------------------
const nb3 kPal[5] = {nb3_make(0.02f, 0.03f, 0.1f), nb3_make(0.1f, 0.2f, 0.5f), nb3_make(0.7f, 0.3f, 0.1f),
                     nb3_make(0.3f, 0.9f, 0.2f), nb3_make(0.95f, 0.9f, 0.8f)};

TEST(FlatPalette, StopsReturnTheStoredColoursExactly) {
  struct Case {
    int n;
    float t;
    int stop;
  };
  const Case cases[] = {{5, 0.0f, 0}, {5, 0.25f, 1}, {5, 0.5f, 2}, {5, 0.75f, 3}, {5, 1.0f, 4},
                        {3, 0.0f, 0}, {3, 0.5f, 1},  {3, 1.0f, 2}, {2, 0.0f, 0},  {2, 1.0f, 1},
                        // t is clamped into [0, 1]; NaN counts as 0.
                        {5, -3.0f, 0}, {5, 7.0f, 4}, {3, kNaN, 0}, {4, kInf, 3}, {4, -kInf, 0}};
  for (const Case& c : cases) {
    NBParams P = style_params();
    set_palette(P, c.n, kPal, 5);
    expect_eq3(nb_flat_palette(P, c.t), kPal[c.stop], "stop");
  }
}

TEST(FlatPalette, OneOrNoColourGivesTheFirstEverywhere) {
  for (int n : {-3, 0, 1}) {
    NBParams P = style_params();
    set_palette(P, n, kPal, 5);
    for (float t : {0.0f, 0.3f, 0.5f, 0.99f, 1.0f, 5.0f}) expect_eq3(nb_flat_palette(P, t), kPal[0], "first");
  }
}

TEST(FlatPalette, MoreThanFiveColoursBehaveAsFive) {
  NBParams P5 = style_params();
  set_palette(P5, 5, kPal, 5);
  for (int n : {6, 9, 1000}) {
    NBParams P = P5;
    P.flatN = n;
    for (int k = 0; k <= 20; ++k) {
      const float t = (float)k / 20.0f;
      const nb3 a = nb_flat_palette(P, t);
      const nb3 b = nb_flat_palette(P5, t);
      EXPECT_TRUE(same_bits(a.x, b.x) && same_bits(a.y, b.y) && same_bits(a.z, b.z)) << n << " " << t;
    }
  }
}

TEST(FlatPalette, BlendsInOkLab) {
  // Between black and white the OKLab lightness is linear in t, so the linear grey is t cubed: 0.125 at
  // the midpoint, not the 0.5 of a blend in linear RGB.
  const nb3 bw[3] = {nb3_make(0.0f, 0.0f, 0.0f), nb3_make(1.0f, 1.0f, 1.0f), nb3_make(1.0f, 0.0f, 0.0f)};
  struct Case {
    int n;
    float t;
    double grey;
  };
  const Case cases[] = {{2, 0.5f, 0.125}, {2, 0.25f, 0.015625}, {2, 0.75f, 0.421875},
                        {3, 0.25f, 0.125}, {3, 0.125f, 0.015625}};
  for (const Case& c : cases) {
    NBParams P = style_params();
    set_palette(P, c.n, bw, 3);
    expect_near3(nb_flat_palette(P, c.t), c.grey, c.grey, c.grey, 2e-5, "black to white");
  }
  // Between two different stops the blend stays inside the gamut and moves monotonically in lightness.
  NBParams P = style_params();
  set_palette(P, 5, kPal, 5);
  float prevL = nb_oklab(kPal[2]).x;
  for (int k = 1; k < 10; ++k) {
    const float t = 0.5f + 0.025f * (float)k;  // between stops 2 and 3
    const nb3 c = nb_flat_palette(P, t);
    EXPECT_GE(c.x, 0.0f);
    EXPECT_GE(c.y, 0.0f);
    EXPECT_GE(c.z, 0.0f);
    const float L = nb_oklab(c).x;
    EXPECT_GT(L, prevL - 1e-6f) << t;
    prevL = L;
  }
  EXPECT_LT(prevL, nb_oklab(kPal[3]).x + 1e-6f);
}

// ---------------------------------------------------------------------------------------------------
// nb_style_color and nb_style_alpha
// ---------------------------------------------------------------------------------------------------
const nb3 kSky = nb3_make(0.3f, 0.5f, 0.9f);

struct StyleResult {
  nb3 c;
  nb3 other;
  float xb;
};

// Calls nb_style_color with sentinels in the out-parameters so an unwritten one shows.
StyleResult style(const NBParams& P, nb3 c, float wobN = 0.5f, float dapN = 0.5f, float tmpN = 0.5f,
                  float hazeF = 0.0f) {
  StyleResult r;
  r.other = nb3_make(-7.0f, -8.0f, -9.0f);
  r.xb = -42.0f;
  r.c = nb_style_color(P, c, wobN, dapN, tmpN, kSky, hazeF, r.other, r.xb);
  return r;
}

const nb3 kColours[] = {nb3_make(0.2f, 0.4f, 0.6f), nb3_make(0.0f, 0.0f, 0.0f), nb3_make(1.7f, 0.9f, 3.0f),
                        nb3_make(-0.3f, 0.5f, 0.1f), nb3_make(0.5f, 0.5f, 0.5f), nb3_make(1e-30f, 2.0f, 0.0f)};

TEST(StyleColor, NeutralSettingsLeaveTheColourBitIdentical) {
  NBParams P = style_params();
  for (const nb3& c : kColours) {
    const StyleResult r = style(P, c, 0.1f, 0.9f, 0.3f, 0.7f);
    EXPECT_TRUE(same_bits(r.c.x, c.x) && same_bits(r.c.y, c.y) && same_bits(r.c.z, c.z));
    expect_eq3(r.other, nb3_make(-7.0f, -8.0f, -9.0f), "other untouched");
    EXPECT_EQ(r.xb, -42.0f);
  }
  // Even NaN passes through untouched: the non-finite check belongs to the encoder.
  const StyleResult r = style(P, nb3_make(kNaN, 0.5f, kInf));
  EXPECT_TRUE(std::isnan(r.c.x));
  EXPECT_EQ(r.c.z, kInf);
}

TEST(StyleColor, ContrastPivotsAboutHalf) {
  struct Case {
    float contrast;
    float in;
    float out;
  };
  // Exact in single precision: the pivot, negatives, and powers of two with integer exponents.
  const Case cases[] = {{2.0f, 0.5f, 0.5f},   {0.3f, 0.5f, 0.5f},   {3.7f, 0.5f, 0.5f},  {2.0f, -0.4f, 0.0f},
                        {0.5f, -1.0f, 0.0f},  {2.0f, 0.25f, 0.125f}, {2.0f, 1.0f, 2.0f}, {3.0f, 0.25f, 0.0625f},
                        {2.0f, 0.0f, 0.0f},   {0.0f, 0.1f, 0.5f}};
  for (const Case& c : cases) {
    NBParams P = style_params();
    P.contrast = c.contrast;
    const StyleResult r = style(P, nb3_make(c.in, c.in, c.in));
    expect_eq3(r.c, nb3_make(c.out, c.out, c.out), "contrast");
    EXPECT_EQ(r.xb, -42.0f);
  }
  // A general exponent, against the formula in double.
  NBParams P = style_params();
  P.contrast = 1.4f;
  const StyleResult r = style(P, nb3_make(0.2f, 0.7f, 1.3f));
  expect_near3(r.c, 0.5 * std::pow(0.4, 1.4f), 0.5 * std::pow(1.4, 1.4f), 0.5 * std::pow(2.6, 1.4f), 2e-6,
               "contrast 1.4");
}

TEST(StyleColor, SaturationMixesWithTheLumaGrey) {
  const nb3 c = nb3_make(0.2f, 0.4f, 0.6f);
  const double g = ref_luma(c);
  for (float sat : {0.0f, 0.5f, 1.6f, 2.0f}) {
    NBParams P = style_params();
    P.saturation = sat;
    const StyleResult r = style(P, c);
    expect_near3(r.c, g + (c.x - g) * sat, g + (c.y - g) * sat, g + (c.z - g) * sat, 2e-6, "saturation");
    // Luminance is kept whatever the saturation.
    EXPECT_NEAR(nb_luma(r.c), g, 2e-6);
    expect_eq3(r.other, nb3_make(-7.0f, -8.0f, -9.0f), "other untouched without bands");
  }
  // A grey colour stays grey (to rounding) at any saturation.
  NBParams P = style_params();
  P.saturation = 3.0f;
  const StyleResult r = style(P, nb3_make(0.3f, 0.3f, 0.3f));
  expect_near3(r.c, 0.3, 0.3, 0.3, 1e-6, "grey");
}

TEST(StyleColor, PosterisedBandsTakeTheBandLuminance) {
  // posterize 4, bandSoft 0 (edge half-width 0.02, no broken colour), neutral wobble: x = 4 lum - 0.5.
  struct Case {
    nb3 c;
    float wobN;
    double xb;      // band coordinate
    double q;       // luminance of the result
    double qo;      // luminance of the other band
  };
  const Case cases[] = {
      // x = 1.25: band 1 (centre luminance 0.375), other band above.
      {nb3_make(0.4375f, 0.4375f, 0.4375f), 0.5f, 1.25, 0.375, 0.625},
      // x = 1.75: past the band middle, the edge is passed; the other band is band 1 below.
      {nb3_make(0.5625f, 0.5625f, 0.5625f), 0.5f, 1.75, 0.625, 0.375},
      // Saturated luminance, x = 3.5 exactly on the middle of band 3: half-way through the edge, and
      // the other band is band 3 itself (not band 4).
      {nb3_make(2.0f, 2.0f, 2.0f), 0.5f, 3.5, 1.0, 0.875},
      // The wobble shifts x by (wobN - 0.5) 0.45.
      {nb3_make(0.4375f, 0.4375f, 0.4375f), 1.0f, 1.475, 0.375, 0.625},
      {nb3_make(0.4375f, 0.4375f, 0.4375f), 0.0f, 1.025, 0.375, 0.625},
      // Negative x is raised to 0: band 0, other band 1.
      {nb3_make(0.05f, 0.05f, 0.05f), 0.0f, 0.0, 0.125, 0.375},
  };
  for (const Case& c : cases) {
    NBParams P = style_params();
    P.posterize = 4;
    const StyleResult r = style(P, c.c, c.wobN);
    EXPECT_NEAR(r.xb, c.xb, 2e-6) << c.c.x << " wob " << c.wobN;
    EXPECT_NEAR(nb_luma(r.c), c.q, 2e-6) << c.c.x << " wob " << c.wobN;
    EXPECT_NEAR(nb_luma(r.other), c.qo, 2e-6) << c.c.x << " wob " << c.wobN;
  }
  // Hue is kept: the channels scale by one factor.
  NBParams P = style_params();
  P.posterize = 4;
  const nb3 c = nb3_make(0.8f, 0.4f, 0.2f);
  const StyleResult r = style(P, c);
  const double lum = ref_luma(c);  // 0.47060: x = 1.382, band 1, other band 2
  EXPECT_NEAR(r.xb, 4.0 * lum - 0.5, 2e-6);
  expect_near3(r.c, c.x * 0.375 / lum, c.y * 0.375 / lum, c.z * 0.375 / lum, 2e-6, "hue kept");
  expect_near3(r.other, c.x * 0.625 / lum, c.y * 0.625 / lum, c.z * 0.625 / lum, 2e-6, "other hue kept");
}

TEST(StyleColor, BandEdgeBlendFollowsSoftness) {
  // bandSoft 0.25: edge half-width mix(0.02, 0.5, 0.25) = 0.14, still no broken colour.
  NBParams P = style_params();
  P.posterize = 2;
  P.bandSoft = 0.25f;
  const double s = 0.02 + (0.5 - 0.02) * 0.25;
  for (float lum : {0.55f, 0.6f, 0.62f, 0.7f, 0.3f, 0.33f}) {
    const StyleResult r = style(P, nb3_make(lum, lum, lum));
    const double x = 2.0 * ref_luma(nb3_make(lum, lum, lum)) - 0.5;
    const double i = std::floor(x), f = x - i;
    const double fs = ref_smoothstep(0.5 - s, 0.5 + s, f);
    const double q = std::min(std::max((i + fs + 0.5) / 2.0, 0.25), 1.0);
    EXPECT_NEAR(nb_luma(r.c), q, 3e-6) << lum;
  }
}

TEST(StyleColor, DarkPixelsBecomeBlackInBands) {
  NBParams P = style_params();
  P.posterize = 3;
  for (const nb3& c : {nb3_make(0.0f, 0.0f, 0.0f), nb3_make(5e-5f, 5e-5f, 5e-5f), nb3_make(-1.0f, 0.1f, 0.0f)}) {
    const StyleResult r = style(P, c);
    expect_eq3(r.c, nb3_make(0.0f * c.x, 0.0f * c.y, 0.0f * c.z), "dark");
    expect_eq3(r.other, nb3_make(0.0f * c.x, 0.0f * c.y, 0.0f * c.z), "dark other");
    EXPECT_EQ(r.xb, 0.0f);
  }
}

TEST(StyleColor, FlatPaletteBands) {
  struct Case {
    int posterize;
    nb3 c;
    int stop;       // palette stop of the colour
    int otherStop;  // palette stop of the other colour
    float xb;
  };
  const Case cases[] = {
      // Black: x = 0, band 0 at palette position 0; the other band 1 at position 1/2.
      {3, nb3_make(0.0f, 0.0f, 0.0f), 0, 1, 0.0f},
      // Saturated: x = 2.5, band 2 half-way (position 1.25, clamped to 1); other band 2 (position 1).
      {3, nb3_make(3.0f, 3.0f, 3.0f), 2, 2, 2.5f},
      // One shading step uses palette position 1 for both colours, whatever the luminance.
      {1, nb3_make(0.0f, 0.0f, 0.0f), 2, 2, 0.0f},
      {1, nb3_make(3.0f, 3.0f, 3.0f), 2, 2, 0.5f},
  };
  for (const Case& c : cases) {
    NBParams P = style_params();
    P.posterize = c.posterize;
    set_palette(P, 3, kPal, 3);
    const StyleResult r = style(P, c.c);
    expect_eq3(r.c, kPal[c.stop], "flat colour");
    expect_eq3(r.other, kPal[c.otherStop], "flat other");
    EXPECT_EQ(r.xb, c.xb);
  }
  // Haze blends both palette colours toward the sky.
  NBParams P = style_params();
  P.posterize = 3;
  set_palette(P, 3, kPal, 3);
  const StyleResult r = style(P, nb3_make(0.0f, 0.0f, 0.0f), 0.5f, 0.5f, 0.5f, 0.25f);
  expect_near3(r.c, kPal[0].x + (kSky.x - kPal[0].x) * 0.25, kPal[0].y + (kSky.y - kPal[0].y) * 0.25,
               kPal[0].z + (kSky.z - kPal[0].z) * 0.25, 1e-6, "hazed colour");
  expect_near3(r.other, kPal[1].x + (kSky.x - kPal[1].x) * 0.25, kPal[1].y + (kSky.y - kPal[1].y) * 0.25,
               kPal[1].z + (kSky.z - kPal[1].z) * 0.25, 1e-6, "hazed other");
}

TEST(StyleColor, BrokenColourJittersValueAndTemperature) {
  const nb3 c = nb3_make(0.5f, 0.45f, 0.4f);
  NBParams P = style_params();
  P.posterize = 4;
  P.bandSoft = 0.8f;  // broken amount 1
  // Neutral noise: the broken colour changes nothing.
  const StyleResult base = style(P, c, 0.5f, 0.5f, 0.5f);
  struct Case {
    float dapN, tmpN;
  };
  for (const Case& k : {Case{1.0f, 1.0f}, Case{0.0f, 0.0f}, Case{0.8f, 0.25f}}) {
    const StyleResult r = style(P, c, 0.5f, k.dapN, k.tmpN);
    const double v = 1.0 + (k.dapN - 0.5) * 0.28, t = (k.tmpN - 0.5) * 0.28;
    expect_near3(r.c, base.c.x * v * (1.0 + t), base.c.y * v, base.c.z * v * (1.0 - t), 2e-6, "broken");
    expect_near3(r.other, base.other.x * v * (1.0 + t), base.other.y * v, base.other.z * v * (1.0 - t), 2e-6,
                 "broken other");
    EXPECT_EQ(r.xb, base.xb);
  }
  // Below a band softness of 0.3 the noise has no effect at all.
  P.bandSoft = 0.3f;
  const StyleResult a = style(P, c, 0.5f, 0.5f, 0.5f);
  const StyleResult b = style(P, c, 0.5f, 1.0f, 0.0f);
  expect_eq3(a.c, b.c, "no broken colour");
  expect_eq3(a.other, b.other, "no broken colour other");
}

TEST(StyleColor, SaturationAppliesToBothBandColours) {
  NBParams P = style_params();
  P.posterize = 4;
  P.saturation = 0.0f;
  const StyleResult r = style(P, nb3_make(0.8f, 0.4f, 0.2f));
  EXPECT_EQ(r.c.x, r.c.y);
  EXPECT_EQ(r.c.y, r.c.z);
  EXPECT_EQ(r.other.x, r.other.y);
  EXPECT_EQ(r.other.y, r.other.z);
  EXPECT_NEAR(r.c.x, 0.375, 2e-6);
  EXPECT_NEAR(r.other.x, 0.625, 2e-6);
}

TEST(StyleAlpha, WithoutBandsAlphaPassesThrough) {
  NBParams P = style_params();
  P.bandSoft = 0.9f;
  for (int poster : {0, -2}) {
    P.posterize = poster;
    for (float a : {0.0f, 0.1f, 0.35f, 0.9999f, 1.0f, 1.5f, -0.2f})
      EXPECT_TRUE(same_bits(nb_style_alpha(P, a, 0.9f), a)) << a;
  }
}

TEST(StyleAlpha, HardEdgeAtPointThreeFive) {
  struct Case {
    float bandSoft, dapN, a;
  };
  const Case cases[] = {
      {0.0f, 0.5f, 0.0f},  {0.0f, 0.5f, 0.2f},  {0.0f, 0.5f, 0.34f}, {0.0f, 0.5f, 0.35f}, {0.0f, 0.5f, 0.36f},
      {0.0f, 0.5f, 0.5f},  {0.0f, 0.9f, 0.34f}, {0.5f, 0.5f, 0.3f},  {0.8f, 1.0f, 0.65f}, {0.8f, 0.0f, 0.4f},
      {0.8f, 0.5f, 0.45f}, {1.0f, 0.2f, 0.1f},  {1.0f, 0.2f, 1.0f},
  };
  for (const Case& c : cases) {
    NBParams P = style_params();
    P.posterize = 3;
    P.bandSoft = c.bandSoft;
    const double bk = std::min(std::max((c.bandSoft - 0.3) / 0.5, 0.0), 1.0);
    const double s = (0.02 + (0.35 - 0.02) * c.bandSoft) * (1.0 + (c.dapN - 0.5) * 1.2 * bk);
    EXPECT_NEAR(nb_style_alpha(P, c.a, c.dapN), ref_smoothstep(0.35 - s, 0.35 + s, c.a), 3e-6)
        << c.bandSoft << " " << c.dapN << " " << c.a;
  }
  // Hard edge: fully clear well below, fully opaque well above.
  NBParams P = style_params();
  P.posterize = 1;
  EXPECT_EQ(nb_style_alpha(P, 0.3f, 0.5f), 0.0f);
  EXPECT_EQ(nb_style_alpha(P, 0.4f, 0.5f), 1.0f);
}

// ---------------------------------------------------------------------------------------------------
// Highlight shoulder
// ---------------------------------------------------------------------------------------------------
TEST(Shoulder, IdentityToTheKneeThenRollsOffTowardOne) {
  for (float x : {-3.0f, 0.0f, 0.2f, 0.59f, 0.6f}) EXPECT_EQ(nb_shoulder(x), x);
  struct Case {
    float x;
    double y;
  };
  const Case cases[] = {{1.0f, 0.6 + 0.4 * (1.0 - std::exp(-1.0))},  // about 0.853
                        {0.8f, 0.6 + 0.4 * (1.0 - std::exp(-0.5))},
                        {2.0f, 0.6 + 0.4 * (1.0 - std::exp(-3.5))}};
  for (const Case& c : cases) EXPECT_NEAR(nb_shoulder(c.x), c.y, 1e-6) << c.x;
  EXPECT_NEAR(nb_shoulder(1.0f), 0.853f, 5e-4f);
  // Approaches 1 without passing it, rising monotonically; slope 1 at the knee.
  float prev = 0.6f;
  for (int k = 1; k <= 100; ++k) {
    const float y = nb_shoulder(0.6f + 0.1f * (float)k);
    EXPECT_GE(y, prev);
    EXPECT_LE(y, 1.0f);
    prev = y;
  }
  EXPECT_EQ(nb_shoulder(1000.0f), 1.0f);
  EXPECT_NEAR((nb_shoulder(0.601f) - 0.6f) / 0.001f, 1.0f, 2e-3f);
}

// ---------------------------------------------------------------------------------------------------
// Compositing and encoding
// ---------------------------------------------------------------------------------------------------
struct Px {
  double r, g, b, a;
};

void expect_px(nb_rgba v, Px w, double tol, const char* what) {
  EXPECT_NEAR(v.r, w.r, tol) << what;
  EXPECT_NEAR(v.g, w.g, tol) << what;
  EXPECT_NEAR(v.b, w.b, tol) << what;
  EXPECT_NEAR(v.a, w.a, tol) << what;
}

TEST(Composite, OutputModesAndColourSpaces) {
  // Cloud colour below the knee, so the shoulder leaves it alone.
  const nb_out o = make_out(nb3_make(0.2f, 0.4f, 0.5f), 0.5f, nb3_make(0.1f, 0.3f, 0.9f));
  const float sr = 0.8f, sg = 0.6f, sb = 0.4f, sa = 0.5f;
  auto over = [&](double s, double cl, double alpha, double srcA) {
    const double a = alpha + srcA * (1.0 - alpha);
    return (cl * alpha + s * srcA * (1.0 - alpha)) / a;
  };
  struct Case {
    int mode, space;
    Px lin;  // expected linear result
  };
  // Source pixels are stored encoded in display space and linear in linear space.
  const double dr = ref_decode(sr), dg = ref_decode(sg), db = ref_decode(sb);
  const Case cases[] = {
      {NB_OUT_SKY, NB_CS_LINEAR, {0.15, 0.35, 0.7, 1.0}},
      {NB_OUT_SKY, NB_CS_DISPLAY, {0.15, 0.35, 0.7, 1.0}},
      {NB_OUT_ALPHA, NB_CS_LINEAR, {0.2, 0.4, 0.5, 0.5}},
      {NB_OUT_ALPHA, NB_CS_DISPLAY, {0.2, 0.4, 0.5, 0.5}},
      {NB_OUT_OVER, NB_CS_LINEAR, {over(sr, 0.2, 0.5, sa), over(sg, 0.4, 0.5, sa), over(sb, 0.5, 0.5, sa), 0.75}},
      {NB_OUT_OVER, NB_CS_DISPLAY, {over(dr, 0.2, 0.5, sa), over(dg, 0.4, 0.5, sa), over(db, 0.5, 0.5, sa), 0.75}},
      // An unknown mode is the clouds-only output.
      {0, NB_CS_LINEAR, {0.2, 0.4, 0.5, 0.5}},
      {9, NB_CS_DISPLAY, {0.2, 0.4, 0.5, 0.5}},
  };
  for (const Case& c : cases) {
    NBParams P = style_params();
    P.outMode = c.mode;
    P.colorSpace = c.space;
    const nb_rgba lin = nb_composite_lin(P, o, sr, sg, sb, sa);
    expect_px(lin, c.lin, 2e-6, "linear");
    const nb_rgba enc = nb_composite_enc(P, lin);
    Px e = c.lin;
    if (c.space == NB_CS_DISPLAY) e = Px{ref_encode(e.r), ref_encode(e.g), ref_encode(e.b), e.a};
    expect_px(enc, e, 3e-6, "encoded");
    const nb_rgba full = nb_composite(P, o, sr, sg, sb, sa);
    EXPECT_TRUE(same_bits(full.r, enc.r) && same_bits(full.g, enc.g) && same_bits(full.b, enc.b) &&
                same_bits(full.a, enc.a));
  }
}

TEST(Composite, OverTransparentEdges) {
  const nb_out clear = make_out(nb3_make(0.9f, 0.8f, 0.7f), 0.0f, nb3_make(0.1f, 0.3f, 0.9f));
  for (int space : {NB_CS_LINEAR, NB_CS_DISPLAY}) {
    NBParams P = style_params();
    P.outMode = NB_OUT_OVER;
    P.colorSpace = space;
    // Nothing over nothing is transparent black.
    const nb_rgba none = nb_composite(P, clear, 0.6f, 0.5f, 0.4f, 0.0f);
    expect_px(none, Px{0.0, 0.0, 0.0, 0.0}, 0.0, "nothing over nothing");
    // A clear cloud over an opaque source gives the source back (decoded and re-encoded in display).
    const nb_rgba src = nb_composite(P, clear, 0.6f, 0.02f, 1.0f, 1.0f);
    expect_px(src, Px{0.6, 0.02, 1.0, 1.0}, 2e-6, "clear over opaque");
    EXPECT_EQ(src.a, 1.0f);
    // An opaque cloud hides the source.
    const nb_out opaque = make_out(nb3_make(0.3f, 0.2f, 0.1f), 1.0f, nb3_make(0.1f, 0.3f, 0.9f));
    const nb_rgba hid = nb_composite_lin(P, opaque, 0.6f, 0.5f, 0.4f, 1.0f);
    expect_px(hid, Px{0.3, 0.2, 0.1, 1.0}, 1e-7, "opaque cloud");
    // Faint over faint: a = 0.1 + 0.2 (1 - 0.1) = 0.28, colours weighted by their coverage.
    P.colorSpace = NB_CS_LINEAR;
    const nb_out faint = make_out(nb3_make(0.5f, 0.2f, 0.0f), 0.1f, nb3_make(0.1f, 0.3f, 0.9f));
    const nb_rgba ff = nb_composite_lin(P, faint, 0.1f, 0.4f, 1.0f, 0.2f);
    expect_px(ff, Px{(0.05 + 0.018) / 0.28, (0.02 + 0.072) / 0.28, 0.18 / 0.28, 0.28}, 1e-6, "faint");
    // Just above the guard a tiny coverage still gives the coverage-weighted colour.
    const nb_out gone = make_out(nb3_make(0.5f, 0.2f, 0.0f), 0.0f, nb3_make(0.1f, 0.3f, 0.9f));
    const nb_rgba tiny = nb_composite_lin(P, gone, 0.25f, 0.5f, 0.75f, 4e-6f);
    expect_px(tiny, Px{0.25, 0.5, 0.75, 4e-6}, 1e-6, "tiny");
  }
}

TEST(Composite, NegativeChannels) {
  // Display space: a negative source channel keeps its sign through decode, over and encode.
  NBParams P = style_params();
  P.outMode = NB_OUT_OVER;
  P.colorSpace = NB_CS_DISPLAY;
  const nb_out clear = make_out(nb3_make(0.5f, 0.5f, 0.5f), 0.0f, nb3_make(0.1f, 0.3f, 0.9f));
  const nb_rgba o = nb_composite(P, clear, -0.2f, -0.01f, 0.5f, 1.0f);
  expect_px(o, Px{-0.2, -0.01, 0.5, 1.0}, 2e-6, "negative source");
  // In the other output modes a negative channel is encoded to 0 in display space and kept in linear.
  const nb_out neg = make_out(nb3_make(-0.3f, 0.2f, -1e-3f), 1.0f, nb3_make(-0.5f, 0.3f, 0.9f));
  for (int mode : {NB_OUT_SKY, NB_OUT_ALPHA}) {
    NBParams Q = style_params();
    Q.outMode = mode;
    Q.colorSpace = NB_CS_DISPLAY;
    const nb_rgba d = nb_composite(Q, neg, 0.0f, 0.0f, 0.0f, 0.0f);
    EXPECT_EQ(d.r, 0.0f);
    EXPECT_EQ(d.b, 0.0f);
    EXPECT_NEAR(d.g, ref_encode(0.2), 2e-6);
    Q.colorSpace = NB_CS_LINEAR;
    const nb_rgba l = nb_composite(Q, neg, 0.0f, 0.0f, 0.0f, 0.0f);
    EXPECT_NEAR(l.r, -0.3f, 1e-7f);
    EXPECT_NEAR(l.b, -1e-3f, 1e-7f);
  }
}

TEST(Composite, NonFiniteColourIsWrittenBlackWithItsAlpha) {
  struct Case {
    nb_rgba in;
    int space;
    int mode;
  };
  const Case cases[] = {
      {{kInf, 0.5f, 0.5f, 0.7f}, NB_CS_LINEAR, NB_OUT_ALPHA},
      {{0.5f, kNaN, 0.5f, 0.7f}, NB_CS_LINEAR, NB_OUT_ALPHA},
      {{0.5f, 0.5f, -kInf, 0.7f}, NB_CS_LINEAR, NB_OUT_OVER},
      {{kInf, 0.5f, 0.5f, 0.7f}, NB_CS_DISPLAY, NB_OUT_SKY},
      {{0.5f, kNaN, 0.5f, 0.7f}, NB_CS_DISPLAY, NB_OUT_ALPHA},
      {{0.5f, 0.5f, -kInf, 0.7f}, NB_CS_DISPLAY, NB_OUT_OVER},
      {{0.5f, 0.5f, kNaN, 0.7f}, NB_CS_DISPLAY, NB_OUT_OVER},
  };
  for (const Case& c : cases) {
    NBParams P = style_params();
    P.colorSpace = c.space;
    P.outMode = c.mode;
    const nb_rgba e = nb_composite_enc(P, c.in);
    EXPECT_EQ(e.r, 0.0f);
    EXPECT_EQ(e.g, 0.0f);
    EXPECT_EQ(e.b, 0.0f);
    EXPECT_EQ(e.a, 0.7f);
  }
  // The largest finite value is kept.
  NBParams P = style_params();
  const nb_rgba big = nb_composite_enc(P, nb_rgba{3.402823466e+38f, -3.402823466e+38f, 1.0f, 1.0f});
  EXPECT_EQ(big.r, 3.402823466e+38f);
  EXPECT_EQ(big.g, -3.402823466e+38f);
  // Through the whole composite: an infinite cloud channel without the shoulder comes out black.
  P.hlOff = 1;
  const nb_rgba w = nb_composite(P, make_out(nb3_make(kInf, 0.2f, 0.3f), 0.6f, kSky), 0.0f, 0.0f, 0.0f, 0.0f);
  EXPECT_EQ(w.r, 0.0f);
  EXPECT_EQ(w.g, 0.0f);
  EXPECT_EQ(w.a, 0.6f);
}

TEST(Composite, AlphaIsAlwaysDeliveredInUnitRange) {
  struct Case {
    float a, expected;
  };
  const Case cases[] = {{0.25f, 0.25f}, {1.5f, 1.0f}, {-0.5f, 0.0f}, {kNaN, 0.0f}, {kInf, 1.0f}, {-kInf, 0.0f}};
  for (int space : {NB_CS_LINEAR, NB_CS_DISPLAY}) {
    for (const Case& c : cases) {
      NBParams P = style_params();
      P.colorSpace = space;
      EXPECT_EQ(nb_composite_enc(P, nb_rgba{0.1f, 0.2f, 0.3f, c.a}).a, c.expected) << c.a;
    }
  }
}

TEST(Composite, ShoulderAppliesToCloudOnly) {
  const nb_out o = make_out(nb3_make(1.0f, 0.6f, 3.0f), 1.0f, nb3_make(2.0f, 2.0f, 2.0f));
  const double s1 = 0.6 + 0.4 * (1.0 - std::exp(-1.0));
  const double s3 = 0.6 + 0.4 * (1.0 - std::exp(-6.0));
  struct Case {
    int hlOff, flatOn;
    Px expected;
  };
  const Case cases[] = {{0, 0, {s1, 0.6, s3, 1.0}}, {1, 0, {1.0, 0.6, 3.0, 1.0}}, {0, 1, {1.0, 0.6, 3.0, 1.0}},
                        {1, 1, {1.0, 0.6, 3.0, 1.0}}};
  for (const Case& c : cases) {
    NBParams P = style_params();
    P.hlOff = c.hlOff;
    P.flatOn = c.flatOn;
    P.flatN = 1;
    expect_px(nb_composite_lin(P, o, 0.0f, 0.0f, 0.0f, 0.0f), c.expected, 1e-6, "shoulder");
  }
  // The sky is never rolled off: a clear pixel in sky mode is the sky exactly.
  NBParams P = style_params();
  P.outMode = NB_OUT_SKY;
  const nb_out clear = make_out(nb3_make(5.0f, 5.0f, 5.0f), 0.0f, nb3_make(2.0f, 1.5f, 0.9f));
  const nb_rgba l = nb_composite_lin(P, clear, 0.0f, 0.0f, 0.0f, 0.0f);
  EXPECT_EQ(l.r, 2.0f);
  EXPECT_EQ(l.g, 1.5f);
  EXPECT_EQ(l.b, 0.9f);
  EXPECT_EQ(l.a, 1.0f);
}

// ---------------------------------------------------------------------------------------------------
// Motion blur
// ---------------------------------------------------------------------------------------------------
nb_mbacc zero_acc() {
  nb_mbacc a;
  a.r = a.g = a.b = a.a = 0.0f;
  return a;
}

TEST(MotionBlur, SumsArePremultiplied) {
  nb_mbacc acc = zero_acc();
  nb_mb_add(acc, nb_rgba{1.0f, 0.5f, 0.25f, 0.5f});
  EXPECT_EQ(acc.r, 0.5f);
  EXPECT_EQ(acc.g, 0.25f);
  EXPECT_EQ(acc.b, 0.125f);
  EXPECT_EQ(acc.a, 0.5f);
  nb_mb_add(acc, nb_rgba{0.0f, 1.0f, 2.0f, 0.25f});
  EXPECT_EQ(acc.r, 0.5f);
  EXPECT_EQ(acc.g, 0.5f);
  EXPECT_EQ(acc.b, 0.625f);
  EXPECT_EQ(acc.a, 0.75f);
}

TEST(MotionBlur, Resolve) {
  struct Sample {
    float r, g, b, a;
  };
  struct Case {
    int n;
    Sample s[4];
    Px expected;
  };
  const Case cases[] = {
      // All transparent: nothing, whatever colours the samples carried.
      {3, {{0.9f, 0.5f, 0.1f, 0.0f}, {0.2f, 0.2f, 0.2f, 0.0f}, {1.0f, 1.0f, 1.0f, 0.0f}}, {0.0, 0.0, 0.0, 0.0}},
      // One opaque sample among four: its colour, with alpha 1/4.
      {4,
       {{0.9f, 0.5f, 0.1f, 0.0f}, {0.3f, 0.6f, 0.7f, 1.0f}, {1.0f, 1.0f, 1.0f, 0.0f}, {0.0f, 0.0f, 0.0f, 0.0f}},
       {0.3, 0.6, 0.7, 0.25}},
      // Two half-transparent samples: the alpha-weighted mean colour and the mean alpha.
      {2, {{1.0f, 0.0f, 0.0f, 0.5f}, {0.0f, 0.0f, 1.0f, 0.5f}}, {0.5, 0.0, 0.5, 0.5}},
      // Unequal alphas weight the colours: (0.2 * 1 + 0.6 * 0) / 0.8.
      {2, {{1.0f, 0.5f, 0.0f, 0.2f}, {0.0f, 0.5f, 1.0f, 0.6f}}, {0.25, 0.5, 0.75, 0.4}},
      // Opaque samples: the plain mean.
      {3, {{0.3f, 0.0f, 0.6f, 1.0f}, {0.6f, 0.3f, 0.0f, 1.0f}, {0.0f, 0.3f, 0.3f, 1.0f}}, {0.3, 0.2, 0.3, 1.0}},
  };
  for (const Case& c : cases) {
    nb_mbacc acc = zero_acc();
    for (int i = 0; i < c.n; ++i) nb_mb_add(acc, nb_rgba{c.s[i].r, c.s[i].g, c.s[i].b, c.s[i].a});
    expect_px(nb_mb_resolve(acc, c.n), c.expected, 1e-6, "resolve");
  }
  // The opaque-among-transparent case is exact: the colour is the sample's own.
  nb_mbacc acc = zero_acc();
  nb_mb_add(acc, nb_rgba{0.0f, 0.0f, 0.0f, 0.0f});
  nb_mb_add(acc, nb_rgba{0.3f, 0.6f, 0.7f, 1.0f});
  const nb_rgba r = nb_mb_resolve(acc, 8);
  EXPECT_EQ(r.r, 0.3f);
  EXPECT_EQ(r.g, 0.6f);
  EXPECT_EQ(r.b, 0.7f);
  EXPECT_EQ(r.a, 0.125f);
  // A vanishing accumulated alpha does not blow the colour up.
  nb_mbacc tiny = zero_acc();
  tiny.r = 1e-14f;
  tiny.a = 1e-13f;
  const nb_rgba t = nb_mb_resolve(tiny, 2);
  EXPECT_EQ(t.r, 0.0f);
  EXPECT_EQ(t.a, 5e-14f);
}

TEST(MotionBlur, AveragedFrameThroughTheEncoder) {
  // Two shutter samples in display sky mode: each composited linearly, averaged, then encoded once.
  NBParams P = style_params();
  P.outMode = NB_OUT_SKY;
  P.colorSpace = NB_CS_DISPLAY;
  const nb3 sky = nb3_make(0.2f, 0.3f, 0.8f);
  const nb_out a = make_out(nb3_make(0.5f, 0.5f, 0.5f), 1.0f, sky);
  const nb_out b = make_out(nb3_make(0.5f, 0.5f, 0.5f), 0.0f, sky);
  nb_mbacc acc = zero_acc();
  nb_mb_add(acc, nb_composite_lin(P, a, 0.0f, 0.0f, 0.0f, 0.0f));
  nb_mb_add(acc, nb_composite_lin(P, b, 0.0f, 0.0f, 0.0f, 0.0f));
  const nb_rgba f = nb_composite_enc(P, nb_mb_resolve(acc, 2));
  // Averaged in linear light, not in encoded values.
  expect_px(f, Px{ref_encode(0.35), ref_encode(0.4), ref_encode(0.65), 1.0}, 3e-6, "blurred");
}

}  // namespace
