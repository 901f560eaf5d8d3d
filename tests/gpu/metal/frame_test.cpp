// How the Metal smart render cuts a frame: band heights and threadgroup shapes.
#include <gtest/gtest.h>

#include <algorithm>

#include "gpu/metal/metal_frame.h"

namespace {

class LimitsPipeline final : public mtl::ComputePipeline {
 public:
  LimitsPipeline(unsigned long width, unsigned long max) : width_(width), max_(max) {}
  unsigned long thread_execution_width() const override { return width_; }
  unsigned long max_total_threads_per_threadgroup() const override { return max_; }

 private:
  unsigned long width_, max_;
};

TEST(MetalFrame, BandHeights) {
  const struct {
    std::uint32_t out_w, R, Rm;
  } cases[] = {
      {1920, 2176, 544},      // 4 Mi / 1920 = 2184.5, down to a multiple of 16; a quarter of it
      {3840, 1088, 272},      //
      {262144, 16, 16},       // 4 Mi / 262,144 = 16 exactly: the widest frame of computed bands
      {262145, 16, 16},       // wider: bands of 16 rows
      {1000000, 16, 16},      //
      {0, 0x400000, 0x100000},  // no width counts as 1
      {1, 0x400000, 0x100000},
      {70000, 48, 16},        // 59.9 rows: 48, below 64 so motion-blur bands of 16
      {65536, 64, 16},        // 64 rows: a quarter is 16
      {100, 41936, 10480},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.out_w);
    const std::uint32_t R = metal_band_rows(c.out_w);
    EXPECT_EQ(R, c.R);
    EXPECT_EQ(R % 16u, 0u);
    EXPECT_EQ(metal_blur_band_rows(R), c.Rm);
  }
}

TEST(MetalFrame, ThreadgroupShapes) {
  const struct {
    unsigned long width, max;  // what the pipeline reports
    unsigned long tw, th;      // the threadgroup
  } cases[] = {
      {32, 1024, 16, 16},  // 256 threads or more: 16 x 16
      {32, 256, 16, 16},
      {0, 1024, 16, 16},
      {32, 128, 32, 4},  // 128 / 32 = 4
      {32, 64, 32, 2},
      {32, 32, 32, 1},
      {8, 128, 8, 16},   // 16, the most
      {0, 128, 32, 4},   // a width of 0 counts as 32
      // Heights that would not divide a band round down to a power of two.
      {32, 192, 32, 4},  // 6
      {32, 96, 32, 2},   // 3
      {16, 240, 16, 8},  // 15
      {16, 208, 16, 8},  // 13
      {8, 80, 8, 8},     // 10
      // Never more threads than the pipeline takes.
      {32, 16, 16, 1},
      {64, 48, 48, 1},
      {32, 0, 1, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.width << " wide, at most " << c.max);
    const auto p = mtl::Ref<LimitsPipeline>::adopt(new LimitsPipeline(c.width, c.max));
    const mtl::Size g = metal_threadgroup(*p);
    EXPECT_EQ(g.width, c.tw);
    EXPECT_EQ(g.height, c.th);
    EXPECT_EQ(g.depth, 1u);
    EXPECT_LE(g.width * g.height, std::max<unsigned long>(c.max, 1));
    // The height divides every band the render cuts (all multiples of 16).
    EXPECT_EQ(16u % g.height, 0u);
  }
}

}  // namespace
