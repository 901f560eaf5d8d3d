// Several frames of the main effect rendered at once on several threads, as a host with threaded
// rendering does: each frame's pre-render data is its own, and each frame equals the same frame
// rendered alone.
#include <gtest/gtest.h>

#include <cstring>
#include <thread>
#include <vector>

#include "effect/param_index.h"
#include "testhost/smart_render.h"
#include "tests/effect/host_fixture.h"

namespace {

// Renders the same six frames twice through one shared effect instance, first one after another,
// then with one thread per frame, and requires identical output bytes. The fixture publishes the
// host's basic suite before any render and clears it before the base teardown. Results are only
// compared once all threads have joined.
class SmartRenderThreaded : public EffectInComp {
 protected:
  void SetUp() override {
    EffectInComp::SetUp();
    ASSERT_EQ(host_.create_instance(*instance_).err, PF_Err_NONE);
    basic_suite.store(host_.basic_suite());
    instance_->width = 48;
    instance_->height = 32;
  }
  void TearDown() override {
    basic_suite.store(nullptr);
    EffectInComp::TearDown();
  }
};

TEST_F(SmartRenderThreaded, FramesOnSeveralThreadsMatchSerialFrames) {
  constexpr int kFrames = 6;
  // Left, top, right, bottom within the 48 by 32 layer. The last rectangle starts at -4, so it
  // also covers an area outside the layer.
  const PF_LRect rects[kFrames] = {{0, 0, 48, 32}, {0, 0, 24, 16}, {24, 16, 48, 32},
                                   {8, 4, 40, 28}, {0, 16, 48, 32}, {-4, -4, 20, 12}};
  auto make = [&](int i) {
    nbth::SmartFrame f;
    // Frames 0, 2 and 4 render at 32 bits and 1, 3 and 5 at 8, so both depths run concurrently.
    f.bit_depth = i % 2 == 0 ? 32 : 8;
    f.request_rect = rects[i];
    f.prefill = [](PF_EffectWorld& w) {
      // Fills whole rows, padding included, because the final memcmp spans rowbytes and would
      // otherwise compare indeterminate bytes.
      std::memset(w.data, 0xA5, static_cast<size_t>(w.rowbytes) * static_cast<size_t>(w.height));
    };
    return f;
  };
  std::vector<nbth::SmartFrame> serial, threaded;
  for (int i = 0; i < kFrames; ++i) {
    serial.push_back(make(i));
    threaded.push_back(make(i));
  }
  for (int i = 0; i < kFrames; ++i) {
    ASSERT_EQ(host_.render_frame(*instance_, serial[static_cast<size_t>(i)]).err, PF_Err_NONE);
  }
  // Sized up front so each thread writes its own element without reallocation; -1 fails the check
  // if no result is stored.
  std::vector<PF_Err> errs(kFrames, -1);
  std::vector<std::thread> threads;
  for (int i = 0; i < kFrames; ++i) {
    threads.emplace_back([&, i] {
      errs[static_cast<size_t>(i)] = host_.render_frame(*instance_, threaded[static_cast<size_t>(i)]).err;
    });
  }
  for (std::thread& t : threads) t.join();
  for (int i = 0; i < kFrames; ++i) {
    SCOPED_TRACE(i);
    const nbth::SmartFrame& a = serial[static_cast<size_t>(i)];
    const nbth::SmartFrame& b = threaded[static_cast<size_t>(i)];
    ASSERT_EQ(errs[static_cast<size_t>(i)], PF_Err_NONE);
    EXPECT_EQ(b.pre_render_data_deletes, 1);
    EXPECT_EQ(b.pixel_checkouts, b.pixel_checkins);
    ASSERT_NE(a.output, nullptr);
    ASSERT_NE(b.output, nullptr);
    ASSERT_EQ(a.output->width, b.output->width);
    ASSERT_EQ(a.output->height, b.output->height);
    EXPECT_EQ(std::memcmp(a.output->data, b.output->data,
                          static_cast<size_t>(a.output->rowbytes) * a.output->height),
              0);
  }
}

}  // namespace
