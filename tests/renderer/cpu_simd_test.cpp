// The CPU product's vector road (the SSE4.1 and AVX2 twins in renderer/nb_cpu_*.inl)
// against the plain scalar text of the same renderer (cpu_scalar_text.cpp, built with NB_CPU_SCALAR):
// texel samples, value noise, densities, light marches and whole pixels must agree to the bit, on
// edge positions and on random positions, points and records. The scalar text is the definition; the twins may only be faster.
#include "renderer/nb_shared.inl"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <vector>

#include "cpu_scalar_text.h"
#include "fixtures.h"
#include "volumes.h"

namespace {

bool same_bits(const void* a, const void* b, size_t n) { return std::memcmp(a, b, n) == 0; }

#if defined(NB_CPU_SIMD)
constexpr bool kVectorRoad = true;
#else
constexpr bool kVectorRoad = false;
#endif

TEST(CpuSimd, TheProductBuildTakesTheVectorRoadOnX86) {
#if defined(__x86_64__)
  EXPECT_TRUE(kVectorRoad) << "the renderer's x86-64 build must compile the SSE4.1 twins";
#else
  GTEST_SKIP() << "no vector road on this processor";
#endif
}

// The vector twins run eight lanes with AVX2 where the processor has it and four with SSE4.1 otherwise
// (nb_cpu_width). Every comparison against the scalar text below runs on each road this processor can
// take.
class CpuSimdRoad : public ::testing::TestWithParam<int> {
 protected:
  void SetUp() override {
    saved_ = nb_cpu_width;
    if (GetParam() == 8 && !__builtin_cpu_supports("avx2")) GTEST_SKIP() << "no AVX2 on this processor";
    nb_cpu_width = GetParam();
  }
  void TearDown() override { nb_cpu_width = saved_; }

 private:
  int saved_ = 0;
};
INSTANTIATE_TEST_SUITE_P(Roads, CpuSimdRoad, ::testing::Values(4, 8),
                         [](const ::testing::TestParamInfo<int>& i) { return i.param == 8 ? "Avx2" : "Sse41"; });

TEST(CpuSimd, TheProductTakesAvx2ExactlyWhenTheProcessorHasIt) {
  __builtin_cpu_init();
  EXPECT_EQ(nb_cpu_width, __builtin_cpu_supports("avx2") ? 8 : 4);
}

// Edge coordinates of one axis: texel centres and the wrap, a fract that rounds to 1, signed zeros,
// huge and non-finite values.
const float kEdges[] = {0.0f,
                        -0.0f,
                        0.5f / 128.0f,
                        0.5f / 32.0f,
                        1.0f,
                        -1.0f,
                        std::nextafter(1.0f, 0.0f),
                        std::nextafter(0.0f, -1.0f),
                        -1e-30f,
                        -1e-8f,
                        0.25f,
                        0.999999f,
                        1e7f,
                        -1e7f,
                        3e38f,
                        -3e38f,
                        std::numeric_limits<float>::infinity(),
                        -std::numeric_limits<float>::infinity(),
                        std::numeric_limits<float>::quiet_NaN(),
                        std::numeric_limits<float>::denorm_min()};

TEST(CpuSimd, TexelSamplesAgreeOnEdgeAndRandomPositions) {
  const nbtest::Volumes& v = nbtest::volumes();
  struct Vol {
    const nb4f* tex;
    int n;
  } vols[2] = {{v.baseF, NB_BASE_N}, {v.detF, NB_DET_N}};
  for (const Vol& vol : vols) {
    int bad = 0, n = 0;
    for (float x : kEdges)
      for (float y : kEdges)
        for (float z : {kEdges[0], kEdges[6], kEdges[8], kEdges[16], kEdges[18], 0.37f}) {
          const nb3 p = nb3_make(x, y, z);
          const nb4 a = nb_tex3(vol.tex, vol.n, p);
          const nb4 b = scalar_tex3(vol.tex, vol.n, p);
          bad += !same_bits(&a, &b, sizeof a);
          ++n;
        }
    std::mt19937 rng(1234u + static_cast<unsigned>(vol.n));
    std::uniform_real_distribution<float> wide(-60.0f, 60.0f), expo(-30.0f, 30.0f);
    for (int i = 0; i < 40000; ++i) {
      nb3 p = nb3_make(wide(rng), wide(rng), wide(rng));
      if (i % 4 == 1) p = nb3_make(std::ldexp(wide(rng), (int)expo(rng)), std::ldexp(wide(rng), (int)expo(rng)),
                                   std::ldexp(wide(rng), (int)expo(rng)));
      const nb4 a = nb_tex3(vol.tex, vol.n, p);
      const nb4 b = scalar_tex3(vol.tex, vol.n, p);
      bad += !same_bits(&a, &b, sizeof a);
      ++n;
    }
    EXPECT_EQ(bad, 0) << "of " << n << " samples, volume edge " << vol.n;
  }
}

// The batches of four and eight positions against the scalar sample, lane by lane: the edge
// coordinates in every lane position, then random positions near and far from the origin.
TEST_P(CpuSimdRoad, TexelBatchesAgreeLaneByLane) {
  const nbtest::Volumes& v = nbtest::volumes();
  std::vector<nb3> pts;
  for (float x : kEdges)
    for (float y : kEdges) pts.push_back(nb3_make(x, y, kEdges[(pts.size() * 7) % (sizeof kEdges / sizeof kEdges[0])]));
  std::mt19937 rng(555u);
  std::uniform_real_distribution<float> wide(-60.0f, 60.0f), expo(-30.0f, 30.0f);
  for (int i = 0; i < 20000; ++i) {
    nb3 p = nb3_make(wide(rng), wide(rng), wide(rng));
    if (i % 4 == 1) p = nb3_make(std::ldexp(wide(rng), (int)expo(rng)), p.y, std::ldexp(wide(rng), (int)expo(rng)));
    pts.push_back(p);
  }
  while (pts.size() % 8 != 0) pts.push_back(nb3_make(0.1f, 0.2f, 0.3f));
  int bad = 0;
  for (int vol = 0; vol < 2; ++vol) {
    const nb4f* tex = vol == 0 ? v.baseF : v.detF;
    const int n = vol == 0 ? NB_BASE_N : NB_DET_N;
    for (size_t i = 0; i < pts.size(); i += 8) {
      float x[8], y[8], z[8];
      for (int j = 0; j < 8; ++j) {
        x[j] = pts[i + j].x;
        y[j] = pts[i + j].y;
        z[j] = pts[i + j].z;
      }
      nb_c4p a, b;
      a.x = _mm_loadu_ps(x);
      a.y = _mm_loadu_ps(y);
      a.z = _mm_loadu_ps(z);
      b.x = _mm_loadu_ps(x + 4);
      b.y = _mm_loadu_ps(y + 4);
      b.z = _mm_loadu_ps(z + 4);
      // The base volume of the process-wide copy is read from its bytes, and from its floats where
      // a caller asks for them; both must give the scalar fetch's texels.
      __m128 s8[8], s4[4], f8[8], f4[4];
      if (vol == 0) {
        nb_cpu_tex3x8<NB_BASE_N>(tex, a, b, s8);
        nb_cpu_tex3x4<NB_BASE_N>(tex, b, s4);
        nb_cpu_tex3x8<NB_BASE_N, false>(tex, a, b, f8);
        nb_cpu_tex3x4<NB_BASE_N, false>(tex, b, f4);
      } else {
        nb_cpu_tex3x8<NB_DET_N>(tex, a, b, s8);
        nb_cpu_tex3x4<NB_DET_N>(tex, b, s4);
        nb_cpu_tex3x8<NB_DET_N, false>(tex, a, b, f8);
        nb_cpu_tex3x4<NB_DET_N, false>(tex, b, f4);
      }
      for (int j = 0; j < 8; ++j) {
        const nb4 want = scalar_tex3(tex, n, pts[i + j]);
        bad += !same_bits(&s8[j], &want, sizeof want);
        bad += !same_bits(&f8[j], &want, sizeof want);
        if (j >= 4) bad += !same_bits(&s4[j - 4], &want, sizeof want);
        if (j >= 4) bad += !same_bits(&f4[j - 4], &want, sizeof want);
      }
    }
  }
  EXPECT_EQ(bad, 0) << "of " << pts.size() << " positions per volume";
}

TEST(CpuSimd, ValueNoiseAgreesAcrossTheIntegerRange) {
  std::mt19937 rng(99u);
  std::uniform_real_distribution<float> near(-1000.0f, 1000.0f), far(-4e9f, 4e9f);
  std::uniform_int_distribution<unsigned> seeds;
  int bad = 0;
  for (int i = 0; i < 60000; ++i) {
    // Near the origin, and far enough out that the lattice index saturates and its neighbour wraps.
    const float x = (i % 3 == 2) ? far(rng) : near(rng);
    const float y = (i % 5 == 4) ? far(rng) : near(rng);
    const nb_uint seed = seeds(rng);
    const float a = nb_vnoise2(x, y, seed);
    const float b = scalar_vnoise2(x, y, seed);
    bad += !same_bits(&a, &b, sizeof a);
  }
  for (float x : kEdges)
    for (float y : kEdges) {
      const float a = nb_vnoise2(x, y, 7u);
      const float b = scalar_vnoise2(x, y, 7u);
      bad += !same_bits(&a, &b, sizeof a);
    }
  EXPECT_EQ(bad, 0);
}

// A random record near one of the fixtures: camera, coverage, type (with lobes), posterised look,
// rotation, softness, seed, quality and light steps all moved.
NBParams random_record(std::mt19937& rng, int w, int h) {
  std::uniform_real_distribution<double> u01(0.0, 1.0);
  const nbtest::Look bases[4] = {nbtest::cumulus_look(), nbtest::rotated_look(), nbtest::fog_look(),
                                 nbtest::anime_cel_look()};
  nbtest::Look k = bases[rng() % 4];
  k.coverage = 40.0 + 60.0 * u01(rng);
  k.detail = 100.0 * u01(rng);
  k.edgeSoftness = 100.0 * u01(rng);
  k.baseFlatness = 100.0 * u01(rng);
  k.seed = static_cast<int>(rng() % 1000);
  k.tilt += 10.0 * (u01(rng) - 0.5);
  k.sunDir = 360.0 * u01(rng);
  k.sunElev = 5.0 + 80.0 * u01(rng);
  if (k.formation == NB_FORM_HERO && u01(rng) < 0.3) {
    k.rotX = 30.0 * (u01(rng) - 0.5);
    k.rotY = 90.0 * u01(rng);
  }
  k.shadingSteps = u01(rng) < 0.3 ? 2 + static_cast<int>(rng() % 4) : 0;
  k.steps = 8 + static_cast<int>(rng() % 40);
  k.lightSteps = 1 + static_cast<int>(rng() % 8);
  NBParams P = nbtest::build(k, w, h);
  if (P.formation == NB_FORM_HERO && u01(rng) < 0.4) P.cloudType = 0.85f + 0.15f * static_cast<float>(u01(rng));
  return P;
}

TEST_P(CpuSimdRoad, DensitiesAgreeOnRandomRecordsAndPoints) {
  const nbtest::Volumes& v = nbtest::volumes();
  std::mt19937 rng(4711u);
  std::uniform_real_distribution<float> u(-1.0f, 1.0f);
  int bad = 0, dense = 0;
  for (int r = 0; r < 40; ++r) {
    const NBParams P = random_record(rng, 64, 36);
    for (int i = 0; i < 3000; ++i) {
      // Points around the hero bounding sphere or over the fog box.
      nb3 p;
      if (P.formation == NB_FORM_FOG) {
        p = nb3_make(P.fogX0 + (P.fogX1 - P.fogX0) * (0.5f + 0.5f * u(rng)),
                     P.cloudBottom + P.heroRy[0] * (0.8f + 0.8f * u(rng)),
                     P.fogZ0 + (P.fogZ1 - P.fogZ0) * (0.5f + 0.5f * u(rng)));
      } else {
        p = nb3_make(P.bsX + P.bsR * u(rng), P.bsY + P.bsR * u(rng), P.bsZ + P.bsR * u(rng));
      }
      const float hf = (p.y - P.cloudBottom) / P.cloudThick;
      for (int det = 0; det < 2; ++det) {
        const float a = nb_density(P, v.baseF, v.detF, p, hf, det);
        const float b = scalar_density(P, v.baseF, v.detF, p, hf, det);
        bad += !same_bits(&a, &b, sizeof a);
        dense += b > 0.0005f;
      }
    }
  }
  EXPECT_EQ(bad, 0);
  EXPECT_GT(dense, 1000) << "too few points inside cloud for the comparison to mean much";
}

// The light march evaluates its steps four at a time: every step count from 1 to 8 (and a damaged
// record's 11), rotated frames, lobes, both formations, points inside and around the clouds.
TEST_P(CpuSimdRoad, LightMarchesAgreeForEveryStepCount) {
  const nbtest::Volumes& v = nbtest::volumes();
  std::mt19937 rng(77u);
  std::uniform_real_distribution<float> u(-1.0f, 1.0f);
  int bad = 0, lit = 0;
  for (int r = 0; r < 36; ++r) {
    NBParams P = random_record(rng, 64, 36);
    P.lightSteps = r < 32 ? 1 + r % 8 : 11;
    for (int i = 0; i < 600; ++i) {
      const nb3 p = nb3_make(P.bsX + 0.7f * P.bsR * u(rng), P.bsY + 0.7f * P.bsR * u(rng), P.bsZ + 0.7f * P.bsR * u(rng));
      const float hf = (p.y - P.cloudBottom) / P.cloudThick;
      const float a = nb_light_march(P, v.baseF, v.detF, p, hf);
      const float b = scalar_light_march(P, v.baseF, v.detF, p, hf);
      bad += !same_bits(&a, &b, sizeof a);
      lit += b > 0.0f;
    }
  }
  EXPECT_EQ(bad, 0);
  EXPECT_GT(lit, 2000) << "too few light marches through cloud for the comparison to mean much";
}

// A random ground fog record: one to three domes, with and without the variation (tilted noise and
// coverage patches), the height falloff and its tail, rotated or not.
NBParams random_fog_record(std::mt19937& rng, int w, int h) {
  std::uniform_real_distribution<double> u01(0.0, 1.0);
  nbtest::Look k = nbtest::fog_look();
  k.count = 1 + static_cast<int>(rng() % 3);
  k.coverage = 30.0 + 70.0 * u01(rng);
  k.detail = 100.0 * u01(rng);
  k.edgeSoftness = 100.0 * u01(rng);
  k.heightFalloff = u01(rng) < 0.4 ? 0.0 : 100.0 * u01(rng);
  k.lensModel = u01(rng) < 0.6;
  k.seed = static_cast<int>(rng() % 1000);
  k.sunElev = 5.0 + 80.0 * u01(rng);
  if (u01(rng) < 0.3) {
    k.rotX = 10.0 * (u01(rng) - 0.5);
    k.rotY = 90.0 * u01(rng);
  }
  k.steps = 8 + static_cast<int>(rng() % 120);
  return nbtest::build(k, w, h);
}

// The lane-parallel densities of the view march's look-ahead against the scalar nb_density, point by
// point: both formations, with and without detail, every subset of lanes (a lane left out must give
// 0).
TEST_P(CpuSimdRoad, LaneParallelDensitiesAgreeLaneByLane) {
  const nbtest::Volumes& v = nbtest::volumes();
  std::mt19937 rng(31337u);
  std::uniform_real_distribution<float> u(-1.0f, 1.0f);
  int bad = 0, dense[2] = {0, 0}, tails = 0;
  for (int r = 0; r < 60; ++r) {
    const bool fog = r % 2 == 0;
    NBParams P;
    if (fog) {
      P = r % 10 == 0 ? nbtest::ground_fog() : (r % 10 == 2 ? nbtest::ground_fog_varied() : random_fog_record(rng, 64, 36));
    } else {
      do {
        P = random_record(rng, 64, 36);
      } while (P.formation != NB_FORM_HERO);
    }
    // As many lanes as the road's width.
    const int width = nb_cpu_width;
    for (int i = 0; i < 500; ++i) {
      float xs[8], ys[8], zs[8];
      // Every other call the points follow each other along a short stretch of a ray, as the marches
      // hand them in (they then mostly share the base height's lattice cells).
      const bool ray = i % 2 == 1;
      const float dx = 30.0f * u(rng), dy = 10.0f * u(rng), dz = 30.0f * u(rng);
      for (int j = 0; j < width; ++j) {
        if (fog) {
          // Over the fog box, from below the ground to the top of the tail's slab.
          xs[j] = P.fogX0 + (P.fogX1 - P.fogX0) * (0.5f + 0.55f * u(rng));
          ys[j] = P.cloudBottom + (P.heroRy[0] + 0.5f * P.cloudThick) * (0.45f + 0.55f * u(rng));
          zs[j] = P.fogZ0 + (P.fogZ1 - P.fogZ0) * (0.5f + 0.55f * u(rng));
        } else if (ray && j > 0) {
          xs[j] = xs[j - 1] + dx;
          ys[j] = ys[j - 1] + dy;
          zs[j] = zs[j - 1] + dz;
        } else {
          xs[j] = P.bsX + P.bsR * u(rng);
          ys[j] = P.bsY + P.bsR * u(rng);
          zs[j] = P.bsZ + P.bsR * u(rng);
        }
      }
      const int all = (1 << width) - 1;
      const int lanes = i % 16 == 0 ? static_cast<int>(rng() % (all + 1)) : all;
      for (int det = 0; det < 2; ++det) {
        float out[8];
        if (fog) {
          nb_cpu_fog_density(P, v.baseF, v.detF, xs, ys, zs, det, lanes, out);
        } else {
          nb_cpu_hero_density(P, v.baseF, v.detF, xs, ys, zs, det, lanes, out);
        }
        for (int j = 0; j < width; ++j) {
          const nb3 p = nb3_make(xs[j], ys[j], zs[j]);
          const float hf = (p.y - P.cloudBottom) / P.cloudThick;
          const float want = (lanes & (1 << j)) ? scalar_density(P, v.baseF, v.detF, p, hf, det) : 0.0f;
          const bool same = same_bits(&out[j], &want, sizeof want);
          bad += !same;
          EXPECT_TRUE(same) << "record " << r << " point " << i << " lane " << j << " detail " << det << ": "
                            << out[j] << " vs " << want;
          if (!same) return;
          dense[fog ? 1 : 0] += want > 0.0005f;
          tails += fog && P.fogTailA > 0.0f && want > 0.0f && hf * P.cloudThick > P.heroRy[0];
        }
      }
    }
  }
  EXPECT_EQ(bad, 0);
  EXPECT_GT(dense[0], 1000) << "too few hero points inside cloud for the comparison to mean much";
  EXPECT_GT(dense[1], 1000) << "too few fog points inside fog for the comparison to mean much";
  EXPECT_GT(tails, 50) << "too few points in the fog's tail";
}

// The benchmark's frames (1920 x 1080 layer): a band of rows through the clouds of each, every
// seventh pixel, the product's road against the scalar text. The motion-blur frame's shutter samples
// shift the noise and the view, as frame_bench builds them.
TEST_P(CpuSimdRoad, BenchmarkFramesAgreeOnBandsOfRows) {
  const nbtest::Volumes& v = nbtest::volumes();
  struct Case {
    const char* name;
    nbtest::Look look;
    float shift;  // noise shift of a shutter sample, 0 for a plain frame
  } cases[] = {{"hero_cumulus", nbtest::cumulus_look(), 0.0f},
               {"ground_fog", nbtest::fog_look(), 0.0f},
               {"low_mist", nbtest::low_mist_look(), 0.0f},
               {"posterised_toon", nbtest::anime_cel_look(), 0.0f},
               {"hero_blur8 first sample", nbtest::cumulus_look(), -26.25f},
               {"hero_blur8 last sample", nbtest::cumulus_look(), 26.25f}};
  for (const Case& c : cases) {
    NBParams P = nbtest::build(c.look, 1920, 1080);
    if (c.shift != 0.0f) {
      P.baseOffX += c.shift;
      P.detOffX += c.shift;
      P.fwdX += 0.004f * (c.shift / 60.0f);
    }
    int bad = 0, clouded = 0, n = 0;
    for (int y = 260; y < 1080; y += 64)
      for (int x = y % 7; x < 1920; x += 7) {
        const nb_out a = nb_render_pixel(P, v.baseF, v.detF, x, y);
        const nb_out b = scalar_render_pixel(P, v.baseF, v.detF, x, y);
        const bool same = same_bits(&a, &b, sizeof a);
        bad += !same;
        clouded += b.alpha > 0.0f;
        ++n;
        EXPECT_TRUE(same) << c.name << " pixel " << x << "," << y;
        if (!same) return;
      }
    EXPECT_EQ(bad, 0) << c.name;
    EXPECT_GT(clouded, n / 10) << c.name << ": too few clouded pixels in the band";
  }
}

TEST_P(CpuSimdRoad, PixelsAgreeOnFixturesAndRandomRecords) {
  const nbtest::Volumes& v = nbtest::volumes();
  const int w = 48, h = 27;
  std::vector<NBParams> records;
  nbtest::Fixture fx[4];
  nbtest::all_fixtures(w, h, fx);
  for (const nbtest::Fixture& f : fx) records.push_back(f.P);
  std::mt19937 rng(2024u);
  for (int r = 0; r < 16; ++r) records.push_back(random_record(rng, w, h));
  records.push_back(nbtest::ground_fog());
  records.push_back(nbtest::ground_fog_varied());
  for (int r = 0; r < 8; ++r) records.push_back(random_fog_record(rng, w, h));
  int bad = 0, clouded = 0;
  for (size_t r = 0; r < records.size(); ++r) {
    const NBParams& P = records[r];
    // Every pixel of the fixtures, a sparser grid of the random records.
    const int step = r < 4 ? 1 : 3;
    for (int y = 0; y < h; y += step)
      for (int x = 0; x < w; x += step) {
        const nb_out a = nb_render_pixel(P, v.baseF, v.detF, x, y);
        const nb_out b = scalar_render_pixel(P, v.baseF, v.detF, x, y);
        const bool same = same_bits(&a, &b, sizeof a);
        bad += !same;
        clouded += b.alpha > 0.0f;
        EXPECT_TRUE(same) << "record " << r << " pixel " << x << "," << y;
        if (!same) return;
      }
  }
  EXPECT_EQ(bad, 0);
  EXPECT_GT(clouded, 500);
}

}  // namespace
