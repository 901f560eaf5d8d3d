// plugin_id and basic_suite are written by global set-up on the main thread and read by the
// plug-in's render-thread code. Render threads here ask the plug-in's own camera code whether a user
// camera is active: it names the camera through the project API with plugin_id, so the answer flips
// once registration has happened. Under ThreadSanitizer this also shows any unsynchronised access.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "effect/camera_host.h"
#include "linked_plugin.h"

namespace {

TEST(ProcessFlags, RenderThreadsSeeRegistrationOnceSetUpHasRun) {
  reset_plugin_process_state();
  nbth::Host host;
  nbth::Plugin& plugin = host.adopt(linked_plugin());
  nbth::EffectInstance& fx = host.apply(plugin, "VantorellNimbrelleH");
  nbth::Comp& comp = host.project().add_comp(1920, 1080);
  host.project().attach_effect(host.project().add_solid(comp, "Clouds"), fx);
  // The effect's own camera: only a plug-in that can read its name (registered, so with a plug-in
  // ID) knows it is not a user's camera.
  host.project().add_camera(comp, "Nimbrelle Camera");

  const PF_InData in = host.make_in_data(fx);
  const A_Time t{0, 24};
  std::atomic<bool> registered{false};
  std::atomic<bool> stop{false};
  std::atomic<int> wrong_after_registration{0}, calls_after_registration{0};
  std::vector<std::thread> renders;
  for (int i = 0; i < 3; ++i) {
    renders.emplace_back([&] {
      SuiteHandler suites(in.pica_basicP);
      while (!stop.load()) {
        const bool after = registered.load();
        const bool user = user_camera_active(suites, &in, 1.0, t);
        if (after) {
          ++calls_after_registration;
          if (user) ++wrong_after_registration;
        }
      }
    });
  }
  for (int i = 0; i < 50; ++i) {
    host.global_setup(host.apply(plugin, i % 2 ? "VantorellNimbrelleH" : "VantorellNimbrelleSkyMatch"));
    registered = true;
    host.idle();
  }
  // Let the render threads run a while after the last set-up too (within minutes: threads that
  // make no calls at all are stuck, not slow).
  const auto until = std::chrono::steady_clock::now() + std::chrono::minutes(5);
  while (calls_after_registration.load() < 200 && std::chrono::steady_clock::now() < until) std::this_thread::yield();
  stop = true;
  for (std::thread& th : renders) th.join();
  ASSERT_GE(calls_after_registration.load(), 200) << "the render threads stopped calling after registration";

  EXPECT_EQ(wrong_after_registration.load(), 0);
  EXPECT_NE(plugin_id.load(), 0u);
  EXPECT_EQ(basic_suite.load(), host.basic_suite());
  EXPECT_EQ(host.project().registrations.size(), 1u);
  EXPECT_EQ(host.project().idle_hooks.size(), 1u);
  EXPECT_TRUE(host.ledger().balanced()) << host.ledger().report();
  reset_plugin_process_state();
}

}  // namespace
