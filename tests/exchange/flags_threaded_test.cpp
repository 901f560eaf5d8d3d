// plugin_id and basic_suite are read on render threads while the main thread's global set-ups
// write them; under ThreadSanitizer this shows any unsynchronised access.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "linked_plugin.h"

namespace {

TEST(ProcessFlags, RenderThreadsReadWhileSetUpWrites) {
  reset_plugin_process_state();
  nbth::Host host;
  nbth::Plugin& plugin = host.adopt(linked_plugin());
  std::atomic<bool> stop{false};
  std::atomic<int> bad{0};
  std::vector<std::thread> readers;
  for (int t = 0; t < 3; ++t) {
    readers.emplace_back([&] {
      while (!stop.load()) {
        const AEGP_PluginID id = plugin_id.load();
        const SPBasicSuite* basic = basic_suite.load();
        // Either not yet set, or exactly what the host handed out.
        if (basic != nullptr && basic != host.basic_suite()) ++bad;
        if (id != 0 && id < 0x4E42) ++bad;
      }
    });
  }
  for (int i = 0; i < 50; ++i) {
    host.global_setup(host.apply(plugin, i % 2 ? "VantorellNimbrelleH" : "VantorellNimbrelleSkyMatch"));
    host.idle();
  }
  stop = true;
  for (std::thread& t : readers) t.join();
  EXPECT_EQ(bad.load(), 0);
  EXPECT_EQ(host.project().registrations.size(), 1u);
  EXPECT_EQ(host.project().idle_hooks.size(), 1u);
  EXPECT_TRUE(host.ledger().balanced()) << host.ledger().report();
  reset_plugin_process_state();
}

}  // namespace
