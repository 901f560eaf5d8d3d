// Pixel I/O of the four frame formats and the toon buffers' allocation.
#include "renderer/frame_io.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <limits>

namespace {

// NaN compares false with everything, so a clamp gives a defined result for it only if its
// comparisons are ordered for that. It also serves as a prefill that no expected channel equals.
const float kNaN = std::numeric_limits<float>::quiet_NaN();
const float kInf = std::numeric_limits<float>::infinity();

// Assigns by member name, so the tests do not depend on the order in which nb_rgba declares its
// channels.
nb_rgba rgba(float r, float g, float b, float a) {
  nb_rgba c;
  c.r = r;
  c.g = g;
  c.b = b;
  c.a = a;
  return c;
}

TEST(PixelIO, EightBitWrite) {
  struct Case {
    float v;
    unsigned char stored;
  };
  // Values are clamped to 0..1, scaled by 255 and rounded, not truncated: 0.498 gives 126.99 and
  // stores 127, 0.5 gives 127.5 and stores 128. NaN must store 0.
  const Case cases[] = {{0.0f, 0},   {1.0f, 255},  {0.5f, 128}, {0.498f, 127}, {-1.0f, 0},
                        {2.0f, 255}, {kNaN, 0},    {kInf, 255}, {-kInf, 0},    {0.1f, 26}};
  for (const Case& c : cases) {
    // No case expects 9, so a channel that write_pixel leaves untouched fails the comparison.
    unsigned char px[4] = {9, 9, 9, 9};
    nb_frame::write_pixel<nb_frame::Argb8>(px, rgba(c.v, c.v, c.v, c.v));
    for (int i = 0; i < 4; ++i) EXPECT_EQ(px[i], c.stored) << "v " << c.v << " channel " << i;
  }
}

TEST(PixelIO, EightBitChannelOrderAndRead) {
  unsigned char px[4] = {0, 0, 0, 0};
  nb_frame::write_pixel<nb_frame::Argb8>(px, rgba(0.1f, 0.2f, 0.3f, 0.4f));
  // Four different inputs expose any swapped channels: 0.4 * 255 = 102 comes first as alpha, then
  // 25.5 rounds to 26, 51 stays, and 76.5 rounds to 77.
  const unsigned char want[4] = {102, 26, 51, 77};  // A, R, G, B
  EXPECT_EQ(std::memcmp(px, want, 4), 0);
  const unsigned char in[4] = {255, 0, 51, 128};
  const nb_rgba c = nb_frame::read_pixel<nb_frame::Argb8>(in);
  EXPECT_FLOAT_EQ(c.a, 1.0f);
  EXPECT_EQ(c.r, 0.0f);
  EXPECT_FLOAT_EQ(c.g, 0.2f);
  EXPECT_FLOAT_EQ(c.b, 128.0f / 255.0f);
  EXPECT_FLOAT_EQ(nb_frame::read_alpha<nb_frame::Argb8>(in), 1.0f);
}

TEST(PixelIO, SixteenBitWhiteIs32768) {
  struct Case {
    float v;
    std::uint16_t stored;
  };
  // The scale is 32768, not 65535, so 0.25 stores 8192. Input above 1 is clamped to 32768 even
  // though 1.5 * 32768 = 49152 would fit in 16 bits.
  const Case cases[] = {{1.0f, 32768}, {0.5f, 16384}, {0.0f, 0},      {-0.1f, 0}, {kNaN, 0},
                        {1.5f, 32768}, {kInf, 32768}, {0.25f, 8192}, {1.0f / 32768.0f, 1}};
  for (const Case& c : cases) {
    std::uint16_t px[4] = {7, 7, 7, 7};
    nb_frame::write_pixel<nb_frame::Argb16>(px, rgba(c.v, c.v, c.v, c.v));
    for (int i = 0; i < 4; ++i) EXPECT_EQ(px[i], c.stored) << "v " << c.v << " channel " << i;
  }
  // Stored values read by 2^-15 and are not clamped: above white reads above 1.
  const std::uint16_t in[4] = {32768, 16384, 65535, 0};
  const nb_rgba c = nb_frame::read_pixel<nb_frame::Argb16>(in);
  // Exact comparison is sound here, because dividing a 16-bit integer by a power of two loses
  // nothing in a float.
  EXPECT_EQ(c.a, 1.0f);
  EXPECT_EQ(c.r, 0.5f);
  EXPECT_EQ(c.g, 65535.0f / 32768.0f);
  EXPECT_EQ(c.b, 0.0f);
  std::uint16_t order[4] = {0, 0, 0, 0};
  nb_frame::write_pixel<nb_frame::Argb16>(order, rgba(0.25f, 0.5f, 0.75f, 1.0f));
  const std::uint16_t want[4] = {32768, 8192, 16384, 24576};
  EXPECT_EQ(std::memcmp(order, want, sizeof want), 0);
}

// Colour passes through unclamped, negative or above 1, while alpha is limited to 0..1 and a NaN
// alpha becomes 0.
TEST(PixelIO, FloatArgbKeepsColourAndClampsAlpha) {
  struct Case {
    nb_rgba in;
    float stored[4];  // A, R, G, B
  };
  const Case cases[] = {
      {rgba(1.5f, -0.25f, 0.5f, 0.75f), {0.75f, 1.5f, -0.25f, 0.5f}},
      {rgba(3.0f, 2.0f, 1.0f, 1.5f), {1.0f, 3.0f, 2.0f, 1.0f}},
      {rgba(0.1f, 0.2f, 0.3f, -0.5f), {0.0f, 0.1f, 0.2f, 0.3f}},
      {rgba(0.1f, 0.2f, 0.3f, kNaN), {0.0f, 0.1f, 0.2f, 0.3f}},
  };
  for (const Case& c : cases) {
    float px[4] = {kNaN, kNaN, kNaN, kNaN};
    nb_frame::write_pixel<nb_frame::ArgbFloat>(px, c.in);
    // A bytewise comparison is stricter than ==: it tells -0.0 from 0.0, so a clamped alpha has to
    // be positive zero.
    EXPECT_EQ(std::memcmp(px, c.stored, sizeof px), 0) << c.in.r << " " << c.in.a;
  }
  const float in[4] = {0.5f, 2.5f, -1.0f, 0.25f};
  const nb_rgba r = nb_frame::read_pixel<nb_frame::ArgbFloat>(in);
  EXPECT_EQ(r.a, 0.5f);
  EXPECT_EQ(r.r, 2.5f);
  EXPECT_EQ(r.g, -1.0f);
  EXPECT_EQ(r.b, 0.25f);
}

// Alpha sits last in this layout, so read_alpha must take index 3 here, where the ARGB formats
// take index 0.
TEST(PixelIO, GpuLayoutIsBgraAsComputed) {
  float px[4] = {kNaN, kNaN, kNaN, kNaN};
  nb_frame::write_pixel<nb_frame::BgraFloat4>(px, rgba(1.5f, -0.25f, 0.5f, 0.75f));
  const float want[4] = {0.5f, -0.25f, 1.5f, 0.75f};
  EXPECT_EQ(std::memcmp(px, want, sizeof px), 0);
  const nb_rgba back = nb_frame::read_pixel<nb_frame::BgraFloat4>(px);
  EXPECT_EQ(back.r, 1.5f);
  EXPECT_EQ(back.g, -0.25f);
  EXPECT_EQ(back.b, 0.5f);
  EXPECT_EQ(back.a, 0.75f);
  EXPECT_EQ(nb_frame::read_alpha<nb_frame::BgraFloat4>(px), 0.75f);
}

// ---------------------------------------------------------------------------------------------------
TEST(ToonBuffers, SaturatingSize) {
  const std::size_t M = SIZE_MAX;
  struct Case {
    std::size_t a, b, c, bytes;
  };
  // The shifts need a 64-bit size_t. 2^32 * 2^32 would wrap to 0 and must saturate instead; 2^31 *
  // 2^31 = 2^62 fits until the factor 32 makes it 2^67. 2^30 * 2^29 * 16 = 2^63 still fits and
  // must come back exact.
  const Case cases[] = {
      {1920, 1080, 32, 1920u * 1080u * 32u},
      {0, 1080, 32, 0},
      {std::size_t(1) << 32, std::size_t(1) << 32, 1, M},
      {std::size_t(1) << 31, std::size_t(1) << 31, 32, M},  // the product itself overflows
      {std::size_t(1) << 30, std::size_t(1) << 29, 16, std::size_t(1) << 63},
      {M, 1, 1, M},
  };
  for (const Case& c : cases) EXPECT_EQ(nb_frame::saturating_bytes(c.a, c.b, c.c), c.bytes) << c.a << "x" << c.b;
}

// The third argument of allocate decides whether the colour block exists; without it colour()
// stays null, even though the call succeeds.
TEST(ToonBuffers, AllocatesBothForCpuWorldsAndRecordsOnlyForGpuLayout) {
  nb_frame::ToonBuffers cpu;
  ASSERT_TRUE(cpu.allocate(64, 48, true));
  ASSERT_NE(cpu.records(), nullptr);
  ASSERT_NE(cpu.colour(), nullptr);
  // Touch every entry, so a short buffer shows under the address sanitizer.
  std::memset(cpu.records(), 0, 64 * 48 * sizeof(ToonRecord));
  std::memset(cpu.colour(), 0, 64 * 48 * sizeof(nb_rgba));
  nb_frame::ToonBuffers gpu;
  ASSERT_TRUE(gpu.allocate(64, 48, false));
  EXPECT_NE(gpu.records(), nullptr);
  EXPECT_EQ(gpu.colour(), nullptr);
  gpu.release();
  EXPECT_EQ(gpu.records(), nullptr);
}

TEST(ToonBuffers, ImpossibleSizesFailWithoutThrowing) {
  nb_frame::ToonBuffers b;
  // 2^31 - 1 squared, times 32 bytes, does not fit in 64 bits.
  EXPECT_FALSE(b.allocate(0x7fffffff, 0x7fffffff, true));
  EXPECT_EQ(b.records(), nullptr);
  EXPECT_EQ(b.colour(), nullptr);
  // SIZE_MAX is also what saturating_bytes returns on overflow, so a saturated size passed on to
  // this allocator gives null, not a block that is too small.
  EXPECT_EQ(nb_frame::nothrow_alloc(SIZE_MAX), nullptr);
}

// An allocator that fails from its n-th call on, to reach each failure path.
int g_calls = 0;
// Counts from 1: a value of 1 fails the first request, 2 lets one through and fails the next.
int g_fail_from = 0;
// Keeps its state in globals, so g_calls has to be reset before each scenario.
void* failing_alloc(std::size_t bytes) {
  ++g_calls;
  if (g_calls >= g_fail_from) return nullptr;
  return nb_frame::nothrow_alloc(bytes);
}

TEST(ToonBuffers, EitherAllocationFailingReleasesBoth) {
  for (int fail_from : {1, 2}) {
    // Without this reset the second pass would start at 1, fail on its first request and never
    // reach the path where only the second block fails.
    g_calls = 0;
    g_fail_from = fail_from;
    nb_frame::ToonBuffers b;
    EXPECT_FALSE(b.allocate(32, 16, true, failing_alloc)) << fail_from;
    EXPECT_EQ(b.records(), nullptr) << fail_from;  // the first block is not kept (LeakSanitizer checks it went)
    EXPECT_EQ(b.colour(), nullptr) << fail_from;
    // With fail_from 1 this also shows that allocate stops at the first failure and does not ask
    // for the second block.
    EXPECT_EQ(g_calls, fail_from);
  }
  // A failure of the colour copy does not matter when no colour copy is wanted.
  g_calls = 0;
  g_fail_from = 2;
  nb_frame::ToonBuffers records_only;
  EXPECT_TRUE(records_only.allocate(32, 16, false, failing_alloc));
  // A count of 1 proves the colour block was never requested, as opposed to requested and its
  // failure ignored.
  EXPECT_EQ(g_calls, 1);
}

TEST(ToonBuffers, ReallocatingReleasesTheOldBlocks) {
  nb_frame::ToonBuffers b;
  ASSERT_TRUE(b.allocate(8, 8, true));
  ASSERT_TRUE(b.allocate(4, 4, true));
  // A failed allocate does not keep the earlier contents: the 4 x 4 blocks are gone afterwards and
  // records() is null.
  ASSERT_FALSE(b.allocate(0x7fffffff, 0x7fffffff, false));
  EXPECT_EQ(b.records(), nullptr);
}

}  // namespace
