// Records whose step counts are damaged (pre-render data gone bad, a garbled upload): the march and
// the light march hold each count to its limit (NB_STEPS_MAX, NB_LIGHT_STEPS_MAX), so such a record
// renders like one at the limit instead of keeping a pixel busy for minutes, and a record within the
// limits is untouched.
#include "renderer/nb_shared.inl"

#include <gtest/gtest.h>

#include <cstring>

#include "fixtures.h"
#include "volumes.h"

namespace {

constexpr int kIntMax = 2147483647;
constexpr int kIntMin = -2147483647 - 1;

bool same_bits(const nb_out& a, const nb_out& b) { return std::memcmp(&a, &b, sizeof a) == 0; }

TEST(DamagedRecord, TheLimitsLieAboveEveryQuality) {
  // Ultra asks 160 march steps and 8 light steps; the vector road's tests go to 11 light steps.
  EXPECT_EQ(NB_STEPS_MAX, 512);
  EXPECT_EQ(NB_LIGHT_STEPS_MAX, 16);
  NBParams P = nbtest::zero_params();
  for (int s : {kIntMin, -1, 0, 12, 160, 511, 512}) {
    P.steps = s;
    EXPECT_EQ(nb_march_step_count(P), s);
  }
  for (int s : {513, 100000, kIntMax}) {
    P.steps = s;
    EXPECT_EQ(nb_march_step_count(P), 512);
  }
  for (int l : {kIntMin, 0, 8, 11, 16}) {
    P.lightSteps = l;
    EXPECT_EQ(nb_light_step_count(P), l);
  }
  for (int l : {17, 127, 128, kIntMax}) {
    P.lightSteps = l;
    EXPECT_EQ(nb_light_step_count(P), 16);
  }
}

// A step count above the limit plans the march as the limit does: the same N, fine and coarse
// steps and loop passes, whatever the rule that decides N.
TEST(DamagedRecord, StepPlanAboveTheLimitIsThePlanAtTheLimit) {
  struct Row {
    const char* what;
    int hero, posterize;
    float cloudThick, detFreq, segLen;
  };
  const Row rows[] = {
      {"hero, base count", 1, 0, 1200.0f, 1e-5f, 1000.0f},
      {"hero, slab rule", 1, 0, 10.0f, 1e-5f, 30000.0f},
      {"hero, detail rule", 1, 0, 1200.0f, 0.5f, 1000.0f},
      {"hero, posterised", 1, 3, 10.0f, 0.5f, 30000.0f},
      {"fog", 0, 0, 900.0f, 0.1f, 50000.0f},
      {"fog, posterised", 0, 2, 1.0f, 0.1f, 50000.0f},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.what);
    NBParams P = nbtest::zero_params();
    P.posterize = r.posterize;
    P.cloudThick = r.cloudThick;
    P.detFreq = r.detFreq;
    P.steps = 512;
    const nb_march_steps limit = nb_march_step_sizes(P, r.segLen, r.hero);
    EXPECT_LE(limit.maxIter, 1024 * 4 + 32);
    for (int steps : {513, 4096, kIntMax}) {
      P.steps = steps;
      const nb_march_steps s = nb_march_step_sizes(P, r.segLen, r.hero);
      EXPECT_EQ(s.n, limit.n) << steps;
      EXPECT_EQ(s.dtF, limit.dtF) << steps;
      EXPECT_EQ(s.dtC, limit.dtC) << steps;
      EXPECT_EQ(s.maxIter, limit.maxIter) << steps;
    }
  }
}

// The first pixel of a fixture (scanning every fourth pixel of every fourth row) that shows cloud.
bool cloudy_pixel(const NBParams& P, int& x, int& y) {
  const nbtest::Volumes& v = nbtest::volumes();
  for (y = 0; y < P.layerH; y += 4) {
    for (x = 0; x < P.layerW; x += 4) {
      if (nb_render_pixel(P, v.baseF, v.detF, x, y).alpha > 0.2f) return true;
    }
  }
  return false;
}

// Whole pixels: before the limits, a record asking INT_MAX steps marched until its loop cap of
// INT_MAX passes (the step stalls on a far segment) and INT_MAX light steps per sample; now each such
// pixel is the pixel of the record at the limits, to the bit.
TEST(DamagedRecord, PixelsOfDamagedCountsAreThePixelsAtTheLimits) {
  const nbtest::Volumes& v = nbtest::volumes();
  struct Row {
    const char* name;
    NBParams P;
  } rows[] = {
      {"cumulus", nbtest::build(nbtest::cumulus_look(), 64, 36)},
      {"fog", nbtest::build(nbtest::fog_look(), 64, 36)},
      {"anime cel (posterised)", nbtest::build(nbtest::anime_cel_look(), 64, 36)},
  };
  struct Damage {
    int steps, lightSteps;
    int limit_steps, limit_light;
  } damages[] = {
      {kIntMax, 6, 512, 6},
      {48, kIntMax, 48, 16},
      {kIntMax, kIntMax, 512, 16},
      {600, 200, 512, 16},
  };
  for (Row& r : rows) {
    SCOPED_TRACE(r.name);
    int x = 0, y = 0;
    ASSERT_TRUE(cloudy_pixel(r.P, x, y)) << "the fixture must show cloud somewhere";
    for (const Damage& d : damages) {
      SCOPED_TRACE(testing::Message() << "steps " << d.steps << " light steps " << d.lightSteps);
      NBParams damaged = r.P, limit = r.P;
      damaged.steps = d.steps;
      damaged.lightSteps = d.lightSteps;
      limit.steps = d.limit_steps;
      limit.lightSteps = d.limit_light;
      const nb_out want = nb_render_pixel(limit, v.baseF, v.detF, x, y);
      EXPECT_GT(want.alpha, 0.0f);
      EXPECT_TRUE(same_bits(nb_render_pixel(damaged, v.baseF, v.detF, x, y), want));
    }
  }
}

// The light march alone: a damaged count measures the material of NB_LIGHT_STEPS_MAX steps.
TEST(DamagedRecord, LightMarchOfADamagedCountIsTheMarchAtTheLimit) {
  const nbtest::Volumes& v = nbtest::volumes();
  NBParams P = nbtest::hero_cumulus();
  const nb3 inside = nb3_make(P.heroX[0], P.cloudBottom + 0.3f * P.cloudThick, P.heroZ[0]);
  P.lightSteps = 16;
  const float want = nb_light_march(P, v.baseF, v.detF, inside, 0.3f);
  EXPECT_GT(want, 0.0f);
  for (int l : {17, 1000, kIntMax}) {
    P.lightSteps = l;
    const float got = nb_light_march(P, v.baseF, v.detF, inside, 0.3f);
    EXPECT_EQ(std::memcmp(&got, &want, sizeof got), 0) << l << ": " << got << " vs " << want;
  }
}

}  // namespace
