// The simulated host serves render threads at once: suites, handles, fault counting and the
// ledger stay consistent.
#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "host/suite_handler.h"
#include "testhost/host.h"

namespace {

// Several threads share one host, each repeatedly acquiring the handle suite and taking a new
// handle from creation to disposal. Totals are checked only after the join, so a lost update shows
// as a wrong count.
TEST(HostThreads, SuitesAndHandlesFromSeveralThreads) {
  nbth::Host host;
  constexpr int kThreads = 4;
  constexpr int kRounds = 200;
  std::vector<std::thread> threads;
  // One slot per thread, sized before any starts, so the increments need no lock.
  std::vector<int> failures(kThreads, 0);
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < kRounds; ++i) {
        // A new handler each round: the expected 4 * 200 = 800 acquisitions depend on it.
        SuiteHandler suites(host.basic_suite());
        const PF_HandleSuite2* h = suites.get<PF_HandleSuite2>();
        PF_Handle handle = h->host_new_handle(64);
        auto* p = static_cast<unsigned char*>(h->host_lock_handle(handle));
        if (p == nullptr) {
          ++failures[t];
        } else {
          // Index 63 is the last of the 64 bytes requested.
          p[63] = static_cast<unsigned char>(t);
          h->host_unlock_handle(handle);
        }
        h->host_dispose_handle(handle);
      }
    });
  }
  for (std::thread& th : threads) th.join();
  for (int f : failures) EXPECT_EQ(f, 0);
  EXPECT_EQ(host.acquisitions(kPFHandleSuite, 2), kThreads * kRounds);
  EXPECT_EQ(host.faults().calls("host_new_handle"), kThreads * kRounds);
  EXPECT_EQ(host.ledger().opened(nbth::kLedgerPFHandle), kThreads * kRounds);
  EXPECT_TRUE(host.ledger().balanced()) << host.ledger().report();
}

}  // namespace
