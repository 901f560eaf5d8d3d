// Sky Match renders on several render threads at once: frames of one instance at every bit depth,
// each thread checking its own output.
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "testhost/host.h"
#include "testhost/smart_render.h"
#include "tests/skymatch/plate.h"

namespace {

TEST(PassThroughThreads, FramesRenderedAtOnceAreEachCopied) {
  nbth::Host host;
  nbth::Plugin& plugin = host.load(NB_PLUGIN_WIN_PATH);
  nbth::EffectInstance& fx = host.apply(plugin, "VantorellNimbrelleSkyMatch");
  fx.width = 48;
  fx.height = 32;
  ASSERT_EQ(host.create_instance(fx).err, PF_Err_NONE);
  // The plates are made up front: the test host's worlds are its own.
  const int kThreads = 4, kFrames = 6;
  std::vector<PF_EffectWorld*> plates;
  for (int t = 0; t < kThreads; ++t) plates.push_back(make_plate(host, 48, 32, 8 << (t % 3)));
  std::vector<std::thread> threads;
  std::atomic<int> failures{0};
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < kFrames; ++i) {
        nbth::SmartFrame f;
        f.bit_depth = 8 << (t % 3);
        f.input = plates[static_cast<size_t>(t)];
        f.output_width = 40 + i;
        f.prefill = fill_sentinel;
        if (host.render_frame(fx, f).err != PF_Err_NONE || f.output == nullptr) {
          ++failures;
          continue;
        }
        expect_copied(*f.output, 40 + i < 48 ? 40 + i : 48, 32, f.bit_depth);
      }
    });
  }
  for (std::thread& th : threads) th.join();
  EXPECT_EQ(failures.load(), 0);
  EXPECT_TRUE(host.ledger().balanced()) << host.ledger().report();
}

}  // namespace
