// The CUDA launch helpers on the fake runtime: block and grid of every helper, the band mapping of
// rows, coverage of the frame by the bands, and the once-per-process threads-per-block cache.
#include "gpu/cuda/cuda_launch.h"

#include <gtest/gtest.h>
#include <vector_functions.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

#include "renderer/nb_shared.inl"
#include "renderer/nb_kernels.inl"
#include "tests/gpu/fake_cuda_runtime.h"

namespace {

// A slot holding 0 means the limit of that entry has not been asked yet, so storing 0 makes the
// next launch query the runtime again. The slots last for the whole process and would otherwise
// carry one test's limit into the next.
void clear_limit_cache() {
  for (auto& m : kernel_max_threads) m.store(0);
}

// The cache is cleared on both sides of each test: a limit of 64 left behind would change the
// block shape from 16 x 8 to 32 x 2 in whatever runs next. The fake runtime is reset in SetUp,
// which drops the launches and faults of an earlier test.
class Launch : public ::testing::Test {
 protected:
  void SetUp() override {
    fake_cuda::reset();
    clear_limit_cache();
  }
  void TearDown() override { clear_limit_cache(); }
};

// Sizes and pitch are in pixels. Value-initialization leaves hasSrc, hasAux and the input fields
// at 0, so the record describes a frame with neither an input plane nor aux records.
NBGpuIO io_of(std::uint32_t w, std::uint32_t h, std::uint32_t pitch) {
  NBGpuIO io{};
  io.out_w = w;
  io.out_h = h;
  io.out_pitch = pitch;
  return io;
}

// The block's thread count must not exceed the entry's limit m. At m = 128 a band block is 16 x 8
// = 128 threads, while the toon block drops from 16 x 16 to 32 x 4, also 128. At 64 both become 32
// x 2. Limits of 0 and below fall back to a single thread, so the grid division never sees a zero
// block side.
TEST(LaunchGeometry, BlockFromTheEntrysLimit) {
  struct Case {
    std::int32_t m;
    std::uint32_t band_bx, band_by, toon_bx, toon_by;
  } cases[] = {
      {1024, 16, 8, 16, 16}, {512, 16, 8, 16, 16}, {256, 16, 8, 16, 16}, {128, 16, 8, 32, 4},
      {64, 32, 2, 32, 2},    {32, 32, 1, 32, 1},   {16, 16, 1, 16, 1},   {1, 1, 1, 1, 1},
      {0, 1, 1, 1, 1},       {-5, 1, 1, 1, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.m);
    const CudaLaunchGeometry b = cuda_band_geometry(c.m, 100, 100, 1, 0);
    EXPECT_EQ(b.bx, c.band_bx);
    EXPECT_EQ(b.by, c.band_by);
    const CudaLaunchGeometry t = cuda_toon_geometry(c.m, 100, 100);
    EXPECT_EQ(t.bx, c.toon_bx);
    EXPECT_EQ(t.by, c.toon_by);
    // The toon pass takes no band arguments: it covers the whole frame in one launch.
    EXPECT_TRUE(t.launch);
  }
}

// Rows are dealt to bands in groups of 8, group g going to band g % bands, and the grid is rounded
// up to whole blocks. For 1080 rows in 16 bands, band 3 holds groups 3, 19, ... 131, which is 9,
// and band 15 holds 15, 31, ... 127, which is 8. The width of 30 needs 2 blocks of 16.
TEST(LaunchGeometry, GridOfABand) {
  struct Case {
    std::uint32_t w, h, bands, band;
    bool launch;
    std::uint32_t gx, gy;
  } cases[] = {
      // 17 rows are 3 groups; band 1 of 2 holds group 1 alone: one grid row of blocks 8 high.
      {30, 17, 2, 1, true, 2, 1},
      {30, 17, 2, 0, true, 2, 2},
      // 20 rows are 3 groups: bands 3 and up launch nothing.
      {30, 20, 1, 0, true, 2, 3},
      {30, 20, 4, 2, true, 2, 1},
      {30, 20, 4, 3, false, 0, 0},
      {30, 20, 5, 7, false, 0, 0},
      // 1920 x 1080 in 16 bands: 135 groups, band 3 holds 9 of them.
      {1920, 1080, 16, 3, true, 120, 9},
      {1920, 1080, 16, 15, true, 120, 8},
      {1920, 1080, 1, 0, true, 120, 135},
      {7, 5, 1, 0, true, 1, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.w << "x" << c.h << " band " << c.band << "/" << c.bands);
    const CudaLaunchGeometry g = cuda_band_geometry(1024, c.w, c.h, c.bands, c.band);
    EXPECT_EQ(g.launch, c.launch);
    // The grid size has a meaning only when there is something to launch, so it is left unchecked
    // otherwise.
    if (c.launch) {
      EXPECT_EQ(g.gx, c.gx);
      EXPECT_EQ(g.gy, c.gy);
    }
  }
}

// A thread row gy of a band's grid maps to frame row (gy / 8) * 8 * bands + band * 8 + gy % 8. For
// gy = 8, 3 bands, band 1: 24 + 8 + 0 = 32. With one band the mapping is the identity.
TEST(LaunchGeometry, BandRowMapping) {
  struct Case {
    std::uint32_t gy, bands, band, row;
  } cases[] = {
      {0, 1, 0, 0},   {5, 1, 0, 5},    {17, 1, 0, 17},  {0, 3, 0, 0},   {7, 3, 0, 7},
      {8, 3, 0, 24},  {15, 3, 0, 31},  {0, 3, 1, 8},    {7, 3, 1, 15},  {8, 3, 1, 32},
      {0, 2, 1, 8},   {7, 2, 1, 15},   {3, 16, 15, 123},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(nb_band_row(c.gy, c.bands, c.band), c.row) << c.gy << " " << c.bands << " " << c.band;
  }
}

// Every thread of every band's grid, mapped to its pixel: each pixel of the frame is owned exactly
// once, whatever the size, band count and block shape.
TEST(LaunchGeometry, BandsCoverEveryPixelOnce) {
  const std::uint32_t sizes[][2] = {{1, 1}, {7, 5}, {13, 17}, {40, 30}, {33, 64}, {100, 9}};
  const std::uint32_t band_counts[] = {1, 2, 3, 5, 8};
  // These limits give band blocks of 16 x 8, 32 x 2, 16 x 1 and 1 x 1. The heights all divide the
  // group of 8 rows, so a block never straddles two groups.
  const std::int32_t limits[] = {1024, 64, 16, 0};
  for (const auto& s : sizes) {
    for (std::uint32_t bands : band_counts) {
      for (std::int32_t m : limits) {
        SCOPED_TRACE(::testing::Message() << s[0] << "x" << s[1] << " bands " << bands << " m " << m);
        std::vector<int> owned(s[0] * s[1], 0);
        for (std::uint32_t band = 0; band < bands; ++band) {
          const CudaLaunchGeometry g = cuda_band_geometry(m, s[0], s[1], bands, band);
          // A small frame has fewer groups than bands: 7 x 5 is one group, so of 8 bands only band
          // 0 launches.
          if (!g.launch) continue;
          for (std::uint32_t ty = 0; ty < g.gy * g.by; ++ty) {
            for (std::uint32_t tx = 0; tx < g.gx * g.bx; ++tx) {
              const std::uint32_t y = nb_band_row(ty, bands, band);
              // Grids are rounded up to whole blocks, so some threads fall outside the frame: at
              // width 13 with blocks 16 wide, columns 13 to 15 own no pixel. Without this test
              // they would be counted against the next row or past the end of the vector.
              if (tx < s[0] && y < s[1]) ++owned[y * s[0] + tx];
            }
          }
        }
        // A count of 0 is a gap between bands, and 2 or more is an overlap.
        for (std::uint32_t i = 0; i < owned.size(); ++i) ASSERT_EQ(owned[i], 1) << "pixel " << i;
      }
    }
  }
}

// The resolve kernel run band by band on the emulator writes every pixel of the frame and nothing
// in the padding between the width and the pitch.
TEST_F(Launch, ResolveBandsWriteTheFrameAndNotThePadding) {
  const float kNaN = std::numeric_limits<float>::quiet_NaN();
  const std::uint32_t sizes[][3] = {{13, 17, 16}, {40, 30, 41}, {5, 9, 5}};
  for (const auto& s : sizes) {
    for (std::uint32_t bands : {1u, 2u, 3u}) {
      SCOPED_TRACE(::testing::Message() << s[0] << "x" << s[1] << " pitch " << s[2] << " bands " << bands);
      const NBGpuIO io = io_of(s[0], s[1], s[2]);
      NBParams P;
      std::memset(&P, 0, sizeof P);
      P.outMode = NB_OUT_SKY;
      P.colorSpace = NB_CS_LINEAR;
      // The sums are packed at the frame width while the output rows use the pitch: 13 x 17 with
      // pitch 16 is 221 sums and 272 output pixels.
      std::vector<float4> acc(s[0] * s[1], make_float4(0.25f, 0.5f, 0.125f, 1.0f));
      // NaN marks pixels not yet written. It compares unequal to everything, so a frame pixel that
      // was skipped fails the check of w against 1.
      std::vector<float4> dst(s[2] * s[1], make_float4(kNaN, kNaN, kNaN, kNaN));
      for (std::uint32_t band = 0; band < bands; ++band) {
        ASSERT_EQ(launch_resolve(acc.data(), dst.data(), &P, &io, 1, bands, band), 0);
      }
      for (std::uint32_t y = 0; y < s[1]; ++y) {
        for (std::uint32_t x = 0; x < s[2]; ++x) {
          const float4 p = dst[y * s[2] + x];
          if (x < s[0]) {
            EXPECT_EQ(p.w, 1.0f) << x << "," << y;
          } else {
            EXPECT_TRUE(std::isnan(p.x) && std::isnan(p.w)) << x << "," << y;
          }
        }
      }
    }
  }
}

// Each helper's grid and block as launched, and the band arguments it passes.
TEST_F(Launch, HelpersLaunchTheirGeometry) {
  fake_cuda::config().record_only = true;
  const NBGpuIO io = io_of(1920, 1080, 1920);
  NBParams P;
  std::memset(&P, 0, sizeof P);
  struct Case {
    const char* kernel;
    // The lambdas capture nothing, so they convert to plain function pointers, giving helpers with
    // different parameter lists one signature.
    int (*launch)(const NBGpuIO&, const NBParams&, std::uint32_t*);
    // The expected values follow from 1080 rows being 135 groups of 8: band 3 of 16 gets 9 groups,
    // band 1 of 2 gets 67 and band 0 of 2 gets 68. The toon grid is 1080 / 16 rounded up, also 68.
    // The thread count is bx * by, 16 * 8 = 128.
    std::uint32_t gx, gy, bx, by, threads;
  } cases[] = {
      {"NBRenderKernel_F0",
       [](const NBGpuIO& io, const NBParams& p, std::uint32_t* t) {
         return launch_render_f0(nullptr, nullptr, nullptr, nullptr, nullptr, &p, &io, 16, 3, t);
       },
       120, 9, 16, 8, 128},
      {"NBRenderKernel_F2",
       [](const NBGpuIO& io, const NBParams& p, std::uint32_t* t) {
         return launch_render_f2(nullptr, nullptr, nullptr, nullptr, nullptr, &p, &io, 16, 3, t);
       },
       120, 9, 16, 8, 128},
      {"NBRenderKernel_F3",
       [](const NBGpuIO& io, const NBParams& p, std::uint32_t* t) {
         return launch_render_f3(nullptr, nullptr, nullptr, nullptr, nullptr, &p, &io, 16, 3, t);
       },
       120, 9, 16, 8, 128},
      {"NBAccumKernel_F0",
       [](const NBGpuIO& io, const NBParams& p, std::uint32_t* t) {
         // The three numbers are the first-sample flag, the band count and the band.
         return launch_accum_f0(nullptr, nullptr, nullptr, nullptr, &p, &io, 1, 2, 1, t);
       },
       120, 67, 16, 8, 128},
      {"NBAccumKernel_F2",
       [](const NBGpuIO& io, const NBParams& p, std::uint32_t* t) {
         return launch_accum_f2(nullptr, nullptr, nullptr, nullptr, &p, &io, 1, 2, 1, t);
       },
       120, 67, 16, 8, 128},
      {"NBAccumKernel_F3",
       [](const NBGpuIO& io, const NBParams& p, std::uint32_t* t) {
         return launch_accum_f3(nullptr, nullptr, nullptr, nullptr, &p, &io, 1, 2, 1, t);
       },
       120, 67, 16, 8, 128},
      {"NBResolveKernel",
       [](const NBGpuIO& io, const NBParams& p, std::uint32_t* t) {
         // Here the numbers are the sample count, the band count and the band.
         return launch_resolve(nullptr, nullptr, &p, &io, 4, 2, 0, t);
       },
       120, 68, 16, 8, 128},
      {"NBToonAAKernel",
       [](const NBGpuIO& io, const NBParams& p, std::uint32_t*) {
         // This helper has no thread-count output, so the caller's initial 0 is what the table
         // expects.
         return launch_toon_aa(nullptr, nullptr, nullptr, &p, &io);
       },
       120, 68, 16, 16, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.kernel);
    // Resetting per case empties the launch record, so the single launch found below belongs to
    // this helper.
    fake_cuda::reset();
    // Set again after the reset, because the helpers are given null buffers and the kernel bodies
    // must not run.
    fake_cuda::config().record_only = true;
    std::uint32_t threads = 0;
    ASSERT_EQ(c.launch(io, P, &threads), 0);
    EXPECT_EQ(threads, c.threads);
    const std::vector<fake_cuda::Launch> l = fake_cuda::launches();
    ASSERT_EQ(l.size(), 1u);
    EXPECT_EQ(l[0].kernel, c.kernel);
    EXPECT_EQ(l[0].grid.x, c.gx);
    EXPECT_EQ(l[0].grid.y, c.gy);
    EXPECT_EQ(l[0].grid.z, 1u);
    EXPECT_EQ(l[0].block.x, c.bx);
    EXPECT_EQ(l[0].block.y, c.by);
    EXPECT_EQ(l[0].block.z, 1u);
  }
}

// The 20 rows are 3 groups, and with one band a band index of 3 or 5 starts past the last of them.
// That counts as success, not an error, so a caller can loop over more bands than the frame fills.
TEST_F(Launch, BandPastTheFrameLaunchesNothing) {
  const NBGpuIO io = io_of(30, 20, 30);
  NBParams P;
  std::memset(&P, 0, sizeof P);
  std::uint32_t threads = 0;
  EXPECT_EQ(launch_render_f0(nullptr, nullptr, nullptr, nullptr, nullptr, &P, &io, 1, 3, &threads), 0);
  // The block's thread count is reported even though nothing was launched.
  EXPECT_EQ(threads, 128u);
  EXPECT_EQ(launch_accum_f2(nullptr, nullptr, nullptr, nullptr, &P, &io, 1, 1, 3), 0);
  EXPECT_EQ(launch_resolve(nullptr, nullptr, &P, &io, 2, 1, 5), 0);
  EXPECT_TRUE(fake_cuda::launches().empty());
  // A band count of 0 names no band: refused, nothing launched.
  EXPECT_EQ(launch_render_f3(nullptr, nullptr, nullptr, nullptr, nullptr, &P, &io, 0, 0), cudaErrorInvalidValue);
  EXPECT_TRUE(fake_cuda::launches().empty());
}

TEST_F(Launch, LimitIsAskedOncePerEntry) {
  fake_cuda::config().record_only = true;
  fake_cuda::config().max_threads = 64;
  const NBGpuIO io = io_of(64, 64, 64);
  NBParams P;
  std::memset(&P, 0, sizeof P);
  for (int i = 0; i < 3; ++i) {
    ASSERT_EQ(launch_render_f0(nullptr, nullptr, nullptr, nullptr, nullptr, &P, &io, 1, 0), 0);
  }
  // Three launches share one query: the first fills the slot and the other two read it.
  EXPECT_EQ(fake_cuda::attribute_queries(), 1);
  EXPECT_EQ(kernel_max_threads[kEntryRenderF0].load(), 64);
  // Another entry has its own slot.
  ASSERT_EQ(launch_resolve(nullptr, nullptr, &P, &io, 2, 1, 0), 0);
  EXPECT_EQ(fake_cuda::attribute_queries(), 2);
  EXPECT_EQ(kernel_max_threads[kEntryResolve].load(), 64);
  EXPECT_EQ(kernel_max_threads[kEntryRenderF2].load(), 0);
  // The cached limit shapes the later launches as well: all four recorded blocks are 32 x 2, which
  // is the 64 threads allowed.
  for (const fake_cuda::Launch& l : fake_cuda::launches()) {
    EXPECT_EQ(l.block.x, 32u);
    EXPECT_EQ(l.block.y, 2u);
  }
}

TEST_F(Launch, FailedQueryLaunchesNothingAndLeavesTheCacheEmpty) {
  fake_cuda::config().record_only = true;
  fake_cuda::config().attributes_error = cudaErrorInvalidDeviceFunction;
  const NBGpuIO io = io_of(64, 64, 64);
  NBParams P;
  std::memset(&P, 0, sizeof P);
  // A value no block here would give, to show that a failed query leaves the caller's output
  // untouched.
  std::uint32_t threads = 77;
  EXPECT_EQ(launch_accum_f3(nullptr, nullptr, nullptr, nullptr, &P, &io, 1, 1, 0, &threads),
            cudaErrorInvalidDeviceFunction);
  EXPECT_EQ(launch_toon_aa(nullptr, nullptr, nullptr, &P, &io), cudaErrorInvalidDeviceFunction);
  EXPECT_EQ(threads, 77u);
  EXPECT_TRUE(fake_cuda::launches().empty());
  EXPECT_EQ(kernel_max_threads[kEntryAccumF3].load(), 0);
  EXPECT_EQ(kernel_max_threads[kEntryToonAA].load(), 0);
  // The next launch asks again.
  fake_cuda::config().attributes_error = cudaSuccess;
  EXPECT_EQ(launch_accum_f3(nullptr, nullptr, nullptr, nullptr, &P, &io, 1, 1, 0), 0);
  // Two failed queries and this one. A failure is not cached, so a passing error does not disable
  // the entry for the rest of the process.
  EXPECT_EQ(fake_cuda::attribute_queries(), 3);
  EXPECT_EQ(kernel_max_threads[kEntryAccumF3].load(), 1024);
  EXPECT_EQ(fake_cuda::launches().size(), 1u);
}

// The fault strikes only the second launch of this kernel: band 0 succeeds, band 1 returns the
// error, and the same call repeated succeeds.
TEST_F(Launch, LaunchErrorIsTheResult) {
  fake_cuda::config().record_only = true;
  fake_cuda::config().launch_faults.push_back({"NBRenderKernel_F2", 1, 0, cudaErrorLaunchOutOfResources});
  const NBGpuIO io = io_of(64, 64, 64);
  NBParams P;
  std::memset(&P, 0, sizeof P);
  EXPECT_EQ(launch_render_f2(nullptr, nullptr, nullptr, nullptr, nullptr, &P, &io, 2, 0), 0);
  EXPECT_EQ(launch_render_f2(nullptr, nullptr, nullptr, nullptr, nullptr, &P, &io, 2, 1),
            cudaErrorLaunchOutOfResources);
  // cudaGetLastError cleared it: the next launch is clean.
  EXPECT_EQ(launch_render_f2(nullptr, nullptr, nullptr, nullptr, nullptr, &P, &io, 2, 1), 0);
}

// The index is the formation, or 0 for the generic variant. Formation 1 has no image of its own
// and shares the launcher of index 0. Both tables must keep the same order, since one index is
// used for either.
TEST(LaunchTables, VariantsPickTheirImages) {
  EXPECT_EQ(render_launchers[0], &launch_render_f0);
  EXPECT_EQ(render_launchers[1], &launch_render_f0);
  EXPECT_EQ(render_launchers[2], &launch_render_f2);
  EXPECT_EQ(render_launchers[3], &launch_render_f3);
  EXPECT_EQ(accum_launchers[0], &launch_accum_f0);
  EXPECT_EQ(accum_launchers[1], &launch_accum_f0);
  EXPECT_EQ(accum_launchers[2], &launch_accum_f2);
  EXPECT_EQ(accum_launchers[3], &launch_accum_f3);
}

// Pins the size and byte offsets of the record passed to the kernels, so that moving or resizing a
// field shows up here. Bytes are little-endian: in_pitch starts at 20 with its low byte 0x04, and
// inOffY = -2 is 0xFFFFFFFE, giving 0xFE at 28 and 0xFF at 31.
TEST(GpuIO, RecordLayout) {
  EXPECT_EQ(sizeof(NBGpuIO), 48u);
  NBGpuIO io{};
  io.in_pitch = 0x01020304u;
  io.inOffY = -2;
  io.hasAux = 1;
  unsigned char bytes[48];
  std::memcpy(bytes, &io, sizeof io);
  EXPECT_EQ(bytes[20], 0x04);
  EXPECT_EQ(bytes[28], 0xFE);
  EXPECT_EQ(bytes[31], 0xFF);
  EXPECT_EQ(bytes[40], 1);
}

}  // namespace
