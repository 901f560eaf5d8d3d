// RenderJob: a flat record (its layout is pinned by the header's static asserts) whose rectangles
// hold 16-bit values.
#include "renderer/render_job.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <limits>

namespace {

// Each expected value is the input shifted by a multiple of 65536 into -32768..32767, so the
// conversion wraps and does not clamp: 70000 - 65536 = 4464, and 100000 - 131072 = -31072.
TEST(RenderJob, RectangleValuesAreNarrowedTo16Bits) {
  struct Case {
    int64_t in;
    int32_t stored;
  };
  const Case cases[] = {
      {0, 0},           {1, 1},          {-1, -1},         {32767, 32767},
      {-32768, -32768}, {32768, -32768}, {-32769, 32767},  {65535, -1},
      {65536, 0},       {70000, 4464},   {-70000, -4464},  {100000, -31072},
      {std::numeric_limits<int32_t>::max(), -1},            {std::numeric_limits<int32_t>::min(), 0},
      {(int64_t(1) << 40) + 5, 5},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(render_job_narrow16(c.in), c.stored) << c.in;
  }
  // One value past the 16-bit maximum flips the sign: right keeps 32767 while bottom, given 32768,
  // comes back as -32768.
  const RenderJobRect r = render_job_rect(-10, 40000, 32767, 32768);
  EXPECT_EQ(r.left, -10);
  EXPECT_EQ(r.top, 40000 - 65536);
  EXPECT_EQ(r.right, 32767);
  EXPECT_EQ(r.bottom, -32768);
}

TEST(RenderJob, EmptyRectangles) {
  struct Case {
    RenderJobRect r;
    bool empty;
  };
  // A rectangle is empty when right <= left or bottom <= top, so equal edges and reversed edges
  // both count. Negative coordinates alone do not: -5..-4 is one pixel wide.
  const Case cases[] = {
      {{0, 0, 0, 0}, true},    {{0, 0, 40, 30}, false}, {{5, 0, 5, 30}, true},
      {{0, 7, 40, 7}, true},   {{10, 0, 4, 30}, true},  {{0, 10, 40, 4}, true},
      {{-5, -5, -4, -4}, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(render_job_rect_empty(c.r), c.empty)
        << c.r.left << "," << c.r.top << "," << c.r.right << "," << c.r.bottom;
  }
  // A rectangle that only looked non-empty before narrowing is empty once stored.
  EXPECT_TRUE(render_job_rect_empty(render_job_rect(0, 0, 40000, 30)));
}

TEST(RenderJob, ClearZeroFillsEveryByte) {
  static RenderJob job;
  unsigned char* bytes = reinterpret_cast<unsigned char*>(&job);
  // A static object starts out zeroed, so without this fill a clear that did nothing would still
  // pass. Writing through bytes also dirties padding, which the count below includes.
  for (size_t i = 0; i < sizeof job; ++i) bytes[i] = 0xA5;
  render_job_clear(job);
  size_t nonzero = 0;
  for (size_t i = 0; i < sizeof job; ++i) nonzero += bytes[i] != 0;
  EXPECT_EQ(nonzero, 0u);
  EXPECT_EQ(job.sampleCount, 0);
  EXPECT_EQ(job.needsInput, 0);
}

}  // namespace
