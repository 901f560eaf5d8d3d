// Toon anti-aliasing: the record composites, the edge alpha, the tent-filtered field, the band and
// alpha re-blend, and the CPU gather over a record buffer.
#include "renderer/frame_io.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

namespace {

const float kNaN = std::numeric_limits<float>::quiet_NaN();

NBParams params(int outMode, int colorSpace = NB_CS_LINEAR, float bandSoft = 0.0f) {
  NBParams P;
  std::memset(&P, 0, sizeof P);
  P.outMode = outMode;
  P.colorSpace = colorSpace;
  P.bandSoft = bandSoft;
  P.hlOff = 1;  // keep the cloud colour as given, so expectations stay readable
  P.contrast = 1.0f;
  P.saturation = 1.0f;
  P.posterize = 4;
  return P;
}

nb_rgba rgba(float r, float g, float b, float a) {
  nb_rgba c;
  c.r = r;
  c.g = g;
  c.b = b;
  c.a = a;
  return c;
}

nb_out cloud_pixel(nb3 cloud, float alpha, nb3 sky, nb3 other, float xb, float xa) {
  nb_out o;
  o.cloud = cloud;
  o.alpha = alpha;
  o.sky = sky;
  o.other = other;
  o.xb = xb;
  o.xa = xa;
  return o;
}

void expect_same(nb_rgba a, nb_rgba b, const char* what) {
  EXPECT_EQ(std::memcmp(&a, &b, sizeof a), 0)
      << what << ": (" << a.r << ", " << a.g << ", " << a.b << ", " << a.a << ") vs (" << b.r << ", " << b.g
      << ", " << b.b << ", " << b.a << ")";
}

void expect_near(nb_rgba a, nb_rgba b, float tol, const char* what) {
  EXPECT_NEAR(a.r, b.r, tol) << what;
  EXPECT_NEAR(a.g, b.g, tol) << what;
  EXPECT_NEAR(a.b, b.b, tol) << what;
  EXPECT_NEAR(a.a, b.a, tol) << what;
}

// ---------------------------------------------------------------------------------------------------
TEST(ToonField, TentFilterAndGradient) {
  const float A = -1.0f;  // absent
  struct Case {
    float v;
    float n[8];
    float mean, g;
  };
  const Case cases[] = {
      {1.5f, {A, A, A, A, A, A, A, A}, 1.5f, 0.0f},           // nothing present: own value, no gradient
      {2.0f, {2, 2, 2, 2, 2, 2, 2, 2}, 2.0f, 0.0f},           // all equal
      {1.0f, {0, A, A, A, A, A, A, A}, 4.0f / 6.0f, 1.0f},    // left only: weight 2
      {1.0f, {0, 3, A, A, A, A, A, A}, 10.0f / 8.0f, 2.0f},   // gx is the larger of the two sides
      {0.0f, {3, A, 4, A, A, A, A, A}, 14.0f / 8.0f, 5.0f},   // g = sqrt(gx^2 + gy^2)
      {0.0f, {A, A, A, 4, A, A, A, A}, 8.0f / 6.0f, 4.0f},    // down alone sets gy
      {1.0f, {A, A, A, A, 2, 2, 2, 2}, 12.0f / 8.0f, 0.0f},   // diagonals weigh 1 and add no gradient
      {1.0f, {A, A, A, A, 5, A, A, A}, 9.0f / 5.0f, 0.0f},
      {1.0f, {kNaN, kNaN, A, A, kNaN, A, A, A}, 1.0f, 0.0f},  // NaN counts as absent
      {0.0f, {0, 0, 0, 0, 0, 0, 0, 0}, 0.0f, 0.0f},           // 0 is a present coordinate
  };
  for (const Case& c : cases) {
    float g = -7.0f;
    const float m = nb_toon_field(c.v, c.n, g);
    EXPECT_FLOAT_EQ(m, c.mean) << "v " << c.v << " n0 " << c.n[0];
    EXPECT_FLOAT_EQ(g, c.g) << "v " << c.v << " n0 " << c.n[0];
  }
}

TEST(ToonEdgeAlpha, ByOutputMode) {
  struct Case {
    int mode;
    float xa, srcA, alpha;
  };
  const Case cases[] = {
      {NB_OUT_SKY, 0.1f, 0.3f, 1.0f},    {NB_OUT_OVER, 0.1f, 0.3f, 1.0f},  {NB_OUT_ALPHA, 0.34f, 0.3f, 1.0f},
      {NB_OUT_SKY, 0.35f, 0.3f, 1.0f},   {NB_OUT_SKY, 0.9f, 0.0f, 1.0f},   {NB_OUT_OVER, 0.35f, 0.3f, 0.3f},
      {NB_OUT_OVER, 0.8f, 1.7f, 1.0f},   {NB_OUT_OVER, 0.8f, -0.5f, 0.0f}, {NB_OUT_OVER, 0.8f, kNaN, 0.0f},
      {NB_OUT_ALPHA, 0.35f, 0.9f, 0.0f}, {NB_OUT_ALPHA, 1.0f, 1.0f, 0.0f},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(nb_toon_edge_alpha(params(c.mode), c.xa, c.srcA), c.alpha) << "mode " << c.mode << " xa " << c.xa;
  }
}

TEST(ToonRecordComposites, OtherLineUsesTheOtherBandColour) {
  const nb3 sky = nb3_make(0.2f, 0.3f, 0.4f);
  const nb3 other = nb3_make(0.9f, 0.6f, 0.1f);
  const nb_out o = cloud_pixel(nb3_make(0.5f, 0.5f, 0.5f), 0.25f, sky, other, 1.3f, 0.25f);
  // Clouds only, linear: the composite is the other colour with the pixel's alpha.
  const nb_rgba a = nb_toon_other_line(params(NB_OUT_ALPHA), o, 0, 0, 0, 0);
  expect_same(a, rgba(0.9f, 0.6f, 0.1f, 0.25f), "clouds only");
  // Over the sky: the other colour mixed into the sky by the pixel's alpha, opaque.
  const nb_rgba s = nb_toon_other_line(params(NB_OUT_SKY), o, 0, 0, 0, 0);
  expect_near(s, rgba(0.2f + 0.7f * 0.25f, 0.3f + 0.3f * 0.25f, 0.4f - 0.3f * 0.25f, 1.0f), 1e-6f, "over sky");
}

TEST(ToonRecordComposites, OtherEdgeFlipsTheAlpha) {
  const nb3 sky = nb3_make(0.2f, 0.3f, 0.4f);
  const nb3 cloud = nb3_make(0.8f, 0.7f, 0.6f);
  // Inside the cloud (xa >= 0.35): the other side is the background.
  const nb_out inside = cloud_pixel(cloud, 0.9f, sky, nb3_make(0, 0, 0), 1.0f, 0.35f);
  expect_same(nb_toon_other_edge(params(NB_OUT_SKY), inside, 0, 0, 0, 0), rgba(0.2f, 0.3f, 0.4f, 1.0f), "sky bg");
  expect_same(nb_toon_other_edge(params(NB_OUT_ALPHA), inside, 0, 0, 0, 0), rgba(0.8f, 0.7f, 0.6f, 0.0f),
              "alpha bg");
  expect_same(nb_toon_other_edge(params(NB_OUT_OVER), inside, 0.1f, 0.2f, 0.3f, 0.5f),
              rgba(0.1f, 0.2f, 0.3f, 0.5f), "source bg");
  // Outside the edge (xa < 0.35): the other side is full cloud.
  const nb_out outside = cloud_pixel(cloud, 0.05f, sky, nb3_make(0, 0, 0), 1.0f, 0.2f);
  expect_same(nb_toon_other_edge(params(NB_OUT_SKY), outside, 0, 0, 0, 0), rgba(0.8f, 0.7f, 0.6f, 1.0f), "cloud");
  expect_same(nb_toon_other_edge(params(NB_OUT_OVER), outside, 0.1f, 0.2f, 0.3f, 0.5f),
              rgba(0.8f, 0.7f, 0.6f, 1.0f), "cloud over source");
}

TEST(ToonRecordComposites, RecordLayoutIsBgrAndCoordinate) {
  const nb3 sky = nb3_make(0.2f, 0.3f, 0.4f);
  const nb3 cloud = nb3_make(0.8f, 0.7f, 0.6f);
  const nb3 other = nb3_make(0.9f, 0.5f, 0.1f);
  const NBParams P = params(NB_OUT_ALPHA);
  struct Case {
    float xb, xa;
    nb4 line, edge;
  };
  const Case cases[] = {
      {-1.0f, -1.0f, nb4_make(0, 0, 0, -1), nb4_make(0, 0, 0, -1)},
      {2.4f, -1.0f, nb4_make(0.1f, 0.5f, 0.9f, 2.4f), nb4_make(0, 0, 0, -1)},
      {-1.0f, 0.6f, nb4_make(0, 0, 0, -1), nb4_make(0.6f, 0.7f, 0.8f, 0.6f)},
      {0.0f, 0.0f, nb4_make(0.1f, 0.5f, 0.9f, 0.0f), nb4_make(0.6f, 0.7f, 0.8f, 0.0f)},
  };
  for (const Case& c : cases) {
    const nb_out o = cloud_pixel(cloud, 0.5f, sky, other, c.xb, c.xa);
    nb4 line = nb4_make(9, 9, 9, 9);
    nb4 edge = nb4_make(9, 9, 9, 9);
    nb_toon_record(P, o, 0, 0, 0, 0, line, edge);
    EXPECT_EQ(std::memcmp(&line, &c.line, sizeof line), 0) << "xb " << c.xb;
    EXPECT_EQ(std::memcmp(&edge, &c.edge, sizeof edge), 0) << "xa " << c.xa;
  }
}

// ---------------------------------------------------------------------------------------------------
TEST(ToonAA, UnchangedWithoutUsefulNeighbours) {
  const float A = -1.0f;
  const float none[8] = {A, A, A, A, A, A, A, A};
  // Coordinates with short mantissas, so the filter's weighted sums of them are exact.
  const float same_b[8] = {1.375f, 1.375f, 1.375f, 1.375f, 1.375f, 1.375f, 1.375f, 1.375f};
  const float same_a[8] = {0.375f, 0.375f, 0.375f, 0.375f, 0.375f, 0.375f, 0.375f, 0.375f};
  const float far_b[8] = {3.0f, -1.0f, 0.2f, 2.5f, 3.0f, 3.0f, 0.1f, 2.46f};  // all more than one band away
  const float faint_a[8] = {0.1f, 0.1f, 0.1f, 0.1f, 0.1f, 0.1f, 0.1f, 0.1f};
  const float near_b[8] = {1.6f, 1.6f, 1.6f, 1.6f, 1.6f, 1.6f, 1.6f, 1.6f};
  struct Case {
    const char* what;
    float xb;
    const float* nb;
    float xa;
    const float* na;
  };
  const Case cases[] = {
      {"no neighbours", 1.45f, none, 0.36f, none},
      {"neighbours carry its own coordinates", 1.375f, same_b, 0.375f, same_a},
      {"band neighbours too far", 1.45f, far_b, -1.0f, none},
      {"band neighbours on faint alpha", 1.45f, near_b, 0.5f, faint_a},  // filtered; alpha field moves though
  };
  const nb_rgba own = rgba(0.31f, 0.52f, 0.73f, 0.8f);
  const nb_rgba line = rgba(0.9f, 0.1f, 0.2f, 0.8f);
  const nb_rgba edge = rgba(0.05f, 0.06f, 0.07f, 1.0f);
  for (float soft : {0.0f, 0.5f, 1.0f}) {
    for (int mode : {NB_OUT_SKY, NB_OUT_ALPHA, NB_OUT_OVER}) {
      const NBParams P = params(mode, NB_CS_LINEAR, soft);
      for (const Case& c : cases) {
        if (c.na == faint_a) continue;  // checked below: its alpha part does move
        expect_same(nb_toon_aa(P, own, line, c.xb, c.nb, edge, c.xa, c.na), own, c.what);
      }
    }
  }
  // Filtered band neighbours: only the alpha part acts, so the colour equals what the alpha part alone
  // makes of the pixel (the same call with a band coordinate that has no neighbours at all).
  const NBParams P = params(NB_OUT_SKY);
  expect_same(nb_toon_aa(P, own, line, 1.45f, near_b, edge, 0.5f, faint_a),
              nb_toon_aa(P, own, line, 1.45f, none, edge, 0.5f, faint_a), "faint neighbours filtered");
}

TEST(ToonAA, BandReblendAtTheEdgeMiddle) {
  // Hardest bands (fs is 0 or 1). A neighbour in the next band on one side puts the smoothed position
  // on the edge's middle, so the pixel becomes half of each band colour, whichever side it is on.
  const float A = -1.0f;
  const float na[8] = {A, A, A, A, A, A, A, A};
  const nb_rgba lower = rgba(0.2f, 0.4f, 0.6f, 1.0f);
  const nb_rgba upper = rgba(0.6f, 0.8f, 1.0f, 1.0f);
  struct Case {
    const char* what;
    float xb;
    float nb[8];
    nb_rgba own, line;
  };
  const Case cases[] = {
      // f = 0.45: pass one showed band i, the line colour is the upper band; right neighbour above.
      {"lower side", 1.45f, {A, 1.6f, A, A, A, A, A, A}, lower, upper},
      // f = 0.55: pass one showed band i + 1, the line colour is the lower band; left neighbour below.
      {"upper side", 1.55f, {1.4f, A, A, A, A, A, A, A}, upper, lower},
  };
  const NBParams P = params(NB_OUT_SKY);
  for (const Case& c : cases) {
    const nb_rgba r = nb_toon_aa(P, c.own, c.line, c.xb, c.nb, rgba(0, 0, 0, 1), -1.0f, na);
    expect_near(r, rgba(0.4f, 0.6f, 0.8f, 1.0f), 1e-6f, c.what);
  }
}

TEST(ToonAA, BandReblendRecoversMixedColours) {
  // With soft bands pass one mixed the two band colours by fs; the re-blend separates them again and
  // mixes by the smoothed position instead.
  const float A = -1.0f;
  const NBParams P = params(NB_OUT_SKY, NB_CS_LINEAR, 0.4f);  // s = 0.212
  const float s = nb_mix(0.02f, 0.5f, 0.4f);
  const nb3 ci = nb3_make(0.1f, 0.3f, 0.5f);
  const nb3 c1 = nb3_make(0.7f, 0.6f, 0.9f);
  for (float xb : {2.40f, 2.62f}) {
    const float f = xb - 2.0f;
    const float fs = nb_smoothstep(0.5f - s, 0.5f + s, f);
    const nb3 mixed = ci + (c1 - ci) * fs;
    const nb3 other = f < 0.5f ? c1 : ci;
    const float nb[8] = {xb - 0.3f, xb + 0.3f, A, A, A, A, A, A};
    const float na[8] = {A, A, A, A, A, A, A, A};
    // xs = xb (symmetric neighbours), g = 0.3: sp = max(s, 0.15) = s, so fn = fs: nothing to change.
    const nb_rgba flat = nb_toon_aa(P, rgba(mixed.x, mixed.y, mixed.z, 1), rgba(other.x, other.y, other.z, 1), xb,
                                    nb, rgba(0, 0, 0, 1), -1.0f, na);
    expect_near(flat, rgba(mixed.x, mixed.y, mixed.z, 1), 1e-6f, "symmetric neighbours");
    // One neighbour a band higher moves xs up; the result is the two colours mixed at the new fn.
    const float nb2[8] = {A, xb + 0.9f, A, A, A, A, A, A};
    const float xs = (4.0f * xb + 2.0f * (xb + 0.9f)) / 6.0f;
    const float sp = std::fmax(s, 0.45f);
    const float fn = nb_smoothstep(0.5f - sp, 0.5f + sp, nb_clamp(xs - 2.0f, 0.0f, 1.0f));
    const nb3 want = ci + (c1 - ci) * fn;
    const nb_rgba r = nb_toon_aa(P, rgba(mixed.x, mixed.y, mixed.z, 1), rgba(other.x, other.y, other.z, 1), xb,
                                 nb2, rgba(0, 0, 0, 1), -1.0f, na);
    expect_near(r, rgba(want.x, want.y, want.z, 1.0f), 2e-6f, "re-blended");
    EXPECT_GT(std::fabs(fn - fs), 0.01f);
  }
}

TEST(ToonAA, FaintCloudSkipsTheBandPart) {
  // xa in [0, 0.2): only the alpha part runs; with edge neighbours equal to xa it leaves the pixel.
  const float A = -1.0f;
  const float nb[8] = {A, 1.6f, A, A, A, A, A, A};
  const float solid[8] = {0.5f, 0.5f, 0.5f, 0.5f, 0.5f, 0.5f, 0.5f, 0.5f};
  const nb_rgba own = rgba(0.2f, 0.4f, 0.6f, 1.0f);
  const nb_rgba line = rgba(0.6f, 0.8f, 1.0f, 1.0f);
  const NBParams P = params(NB_OUT_SKY);
  for (float xa : {0.0f, 0.1f, 0.199f}) {
    float na[8];
    for (float& v : na) v = xa;
    expect_same(nb_toon_aa(P, own, line, 1.45f, nb, rgba(0, 0, 0, 1), xa, na), own, "faint");
  }
  // At 0.2 and above the band part acts.
  const nb_rgba r = nb_toon_aa(P, own, line, 1.45f, nb, rgba(0, 0, 0, 1), 0.5f, solid);
  expect_near(r, rgba(0.4f, 0.6f, 0.8f, 1.0f), 1e-6f, "solid");
}

TEST(ToonAA, AlphaEdgeByOutputMode) {
  const float A = -1.0f;
  const float nb[8] = {A, A, A, A, A, A, A, A};
  const nb3 C = nb3_make(0.9f, 0.8f, 0.7f);  // cloud
  const nb3 S = nb3_make(0.2f, 0.3f, 0.5f);  // sky
  // Inside pixel (xa 0.5, A = 1) next to a pixel at 0.2: as = 0.4, g = 0.3, sp = 0.15,
  // An = smoothstep(0.2, 0.5, 0.4).
  const float na[8] = {0.2f, A, A, A, A, A, A, A};
  const float An = nb_smoothstep(0.2f, 0.5f, (4.0f * 0.5f + 2.0f * 0.2f) / 6.0f);
  ASSERT_LT(An, 0.9f);

  // Clouds only: the background is transparent, so the edge loses alpha and keeps its colour.
  {
    const NBParams P = params(NB_OUT_ALPHA);
    const nb_rgba r = nb_toon_aa(P, rgba(C.x, C.y, C.z, 1), rgba(0, 0, 0, 1), -1.0f, nb,
                                 rgba(C.x, C.y, C.z, nb_toon_edge_alpha(P, 0.5f, 0)), 0.5f, na);
    expect_near(r, rgba(C.x, C.y, C.z, An), 1e-6f, "clouds only");
  }
  // Sky + clouds: both sides are opaque; only the colour moves toward the sky.
  {
    const NBParams P = params(NB_OUT_SKY);
    const nb_rgba r = nb_toon_aa(P, rgba(C.x, C.y, C.z, 1), rgba(0, 0, 0, 1), -1.0f, nb,
                                 rgba(S.x, S.y, S.z, nb_toon_edge_alpha(P, 0.5f, 0)), 0.5f, na);
    const nb3 want = S + (C - S) * An;
    expect_near(r, rgba(want.x, want.y, want.z, 1.0f), 1e-6f, "sky");
  }
  // Composite on original, outside pixel (xa 0.1, A = 0) over a half-transparent source: the edge
  // colour is full cloud; the smoothed pixel gains cloud and alpha.
  {
    const NBParams P = params(NB_OUT_OVER);
    const nb3 src = nb3_make(0.1f, 0.2f, 0.3f);
    const float sa = 0.5f;
    const float na2[8] = {A, 0.6f, A, A, A, A, A, A};
    const float An2 = nb_smoothstep(0.1f, 0.6f, (4.0f * 0.1f + 2.0f * 0.6f) / 6.0f);
    const nb_rgba r = nb_toon_aa(P, rgba(src.x, src.y, src.z, sa), rgba(0, 0, 0, 1), -1.0f, nb,
                                 rgba(C.x, C.y, C.z, nb_toon_edge_alpha(P, 0.1f, sa)), 0.1f, na2);
    const float an = sa + (1.0f - sa) * An2;
    const nb3 pn = src * sa + (C - src * sa) * An2;
    expect_near(r, rgba(pn.x / an, pn.y / an, pn.z / an, an), 1e-6f, "over source");
    EXPECT_GT(r.a, sa);
  }
}

TEST(ToonAA, FullyTransparentResultKeepsItsColour) {
  // Clouds only, an inside pixel whose smoothed alpha reaches 0: the colour is not divided by ~0.
  const float A = -1.0f;
  const float nb[8] = {A, A, A, A, A, A, A, A};
  const float na[8] = {0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f};
  const NBParams P = params(NB_OUT_ALPHA);
  const nb_rgba own = rgba(0.7f, 0.6f, 0.5f, 0.02f);
  const nb_rgba r = nb_toon_aa(P, own, rgba(0, 0, 0, 1), -1.0f, nb, rgba(0.7f, 0.6f, 0.5f, 0.0f), 0.36f, na);
  EXPECT_EQ(r.a, 0.0f);
  EXPECT_EQ(r.r, own.r);
  EXPECT_EQ(r.g, own.g);
  EXPECT_EQ(r.b, own.b);
}

// ---------------------------------------------------------------------------------------------------
// The CPU gather over a record buffer.

struct Grid {
  int W, H;
  std::vector<ToonRecord> recs;
  Grid(int w, int h) : W(w), H(h), recs(static_cast<size_t>(w * h)) {
    for (ToonRecord& r : recs) {
      r.line = nb4_make(0, 0, 0, -1);
      r.edge = nb4_make(0, 0, 0, -1);
    }
  }
  ToonRecord& at(int x, int y) { return recs[static_cast<size_t>(y * W + x)]; }
};

TEST(ToonAAPixel, GathersNeighboursInOrderAndTreatsTheFrameEdgeAsAbsent) {
  Grid g(4, 3);
  for (int y = 0; y < 3; ++y) {
    for (int x = 0; x < 4; ++x) {
      g.at(x, y).line = nb4_make(0.1f * x, 0.2f, 0.05f * y, 1.0f + 0.07f * x + 0.11f * y);
      g.at(x, y).edge = nb4_make(0.3f, 0.02f * x, 0.4f, 0.25f + 0.05f * x + 0.06f * y);
    }
  }
  const NBParams P = params(NB_OUT_OVER, NB_CS_LINEAR, 0.3f);
  const nb_rgba own = rgba(0.4f, 0.5f, 0.6f, 0.9f);
  const float srcA = 0.6f;
  static const int dx[8] = {-1, 1, 0, 0, -1, 1, -1, 1};
  static const int dy[8] = {0, 0, -1, 1, -1, -1, 1, 1};
  int corners_with_three = 0;
  for (int y = 0; y < 3; ++y) {
    for (int x = 0; x < 4; ++x) {
      float nb[8], na[8];
      int present = 0;
      for (int k = 0; k < 8; ++k) {
        const int nx = x + dx[k], ny = y + dy[k];
        const bool in = nx >= 0 && nx < 4 && ny >= 0 && ny < 3;
        nb[k] = in ? g.at(nx, ny).line.w : -1.0f;
        na[k] = in ? g.at(nx, ny).edge.w : -1.0f;
        present += in;
      }
      if (present == 3) ++corners_with_three;
      const ToonRecord& self = g.at(x, y);
      const nb_rgba oLine = rgba(self.line.z, self.line.y, self.line.x, own.a);
      const nb_rgba oEdge = rgba(self.edge.z, self.edge.y, self.edge.x, nb_toon_edge_alpha(P, self.edge.w, srcA));
      const nb_rgba want = nb_toon_aa(P, own, oLine, self.line.w, nb, oEdge, self.edge.w, na);
      expect_same(nb_frame::toon_aa_pixel(P, g.recs.data(), 4, 3, x, y, own, srcA), want, "gather");
    }
  }
  EXPECT_EQ(corners_with_three, 4);
}

TEST(ToonAAPixel, AlphaEdgeAtTheFrameBorderUsesOnlyInsideNeighbours) {
  // A corner pixel inside the cloud whose only neighbours are outside the edge: its alpha must drop;
  // the same pixel with the outside records moved beyond the frame (a 1 x 1 frame) stays as it was.
  Grid g(2, 2);
  g.at(0, 0).edge = nb4_make(0, 0, 0, 0.5f);
  g.at(1, 0).edge = nb4_make(0, 0, 0, 0.1f);
  g.at(0, 1).edge = nb4_make(0, 0, 0, 0.1f);
  g.at(1, 1).edge = nb4_make(0, 0, 0, 0.1f);
  const NBParams P = params(NB_OUT_ALPHA);
  const nb_rgba own = rgba(0.8f, 0.8f, 0.8f, 1.0f);
  const nb_rgba r = nb_frame::toon_aa_pixel(P, g.recs.data(), 2, 2, 0, 0, own, 0.0f);
  EXPECT_LT(r.a, 0.99f);
  Grid alone(1, 1);
  alone.at(0, 0).edge = nb4_make(0, 0, 0, 0.5f);
  expect_same(nb_frame::toon_aa_pixel(P, alone.recs.data(), 1, 1, 0, 0, own, 0.0f), own, "alone");
}

}  // namespace
