#include "tests/sweep/sweep.h"

#include <gtest/gtest.h>

#include <cstdio>

namespace nbsweep {

namespace {

std::string fault_text(const nbth::Fault& f) {
  switch (f.kind) {
    case nbth::Fault::Kind::Error:
      return "error " + std::to_string(f.value);
    case nbth::Fault::Kind::ThrowInt:
      return "throws " + std::to_string(f.value);
    case nbth::Fault::Kind::ThrowBadAlloc:
      return "throws bad_alloc";
    case nbth::Fault::Kind::ThrowOther:
      return "throws runtime_error";
  }
  return "?";
}

int failed_parts() {
  const ::testing::TestInfo* info = ::testing::UnitTest::GetInstance()->current_test_info();
  if (info == nullptr) return 0;
  const ::testing::TestResult* r = info->result();
  int n = 0;
  for (int i = 0; i < r->total_part_count(); ++i) {
    if (r->GetTestPartResult(i).failed()) ++n;
  }
  return n;
}

}  // namespace

std::string Run::label() const {
  if (counting_) return "counting run";
  return call_ + " #" + std::to_string(nth_) + ", " + fault_text(fault_);
}

void Run::arm(nbth::Host& host) {
  armed_ = true;
  at_arm_ = host.faults().call_counts();
  if (!counting_) host.faults().fail_call(call_, nth_, fault_);
}

void Run::finish(nbth::Host& host) {
  if (!counting_ || !armed_) return;
  made_.clear();
  for (const auto& [call, n] : host.faults().call_counts()) {
    auto it = at_arm_.find(call);
    const int before = it == at_arm_.end() ? 0 : it->second;
    if (n > before) made_[call] = n - before;
  }
}

struct Sweeper {
  static Stats run(const std::string& name, const std::function<void(Run&)>& scenario, const Options& options) {
    Stats st;
    Run counting;
    scenario(counting);
    if (!counting.armed_) {
      ADD_FAILURE() << name << ": the scenario never called arm";
      return st;
    }
    if (counting.made_.empty()) {
      ADD_FAILURE() << name << ": the scenario made no host calls between arm and finish";
      return st;
    }
    for (const auto& [call, n] : counting.made_) {
      if (options.skip.count(call)) continue;
      ++st.names;
      st.calls += n;
      for (const nbth::Fault& fault : options.faults) {
        const bool throws = fault.kind != nbth::Fault::Kind::Error;
        if (throws && !options.throwing_calls.empty() && !options.throwing_calls.count(call)) continue;
        for (int nth = 1; nth <= n; ++nth) {
          Run run;
          run.counting_ = false;
          run.call_ = call;
          run.nth_ = nth;
          run.fault_ = fault;
          const int before = failed_parts();
          scenario(run);
          ++st.runs;
          if (failed_parts() > before) ++st.failures;
        }
      }
    }
    std::printf("sweep %s: %d calls (%d names) swept, %d faulty runs, %d failed\n", name.c_str(), st.calls,
                st.names, st.runs, st.failures);
    std::fflush(stdout);
    return st;
  }
};

Stats sweep(const std::string& name, const std::function<void(Run&)>& scenario, const Options& options) {
  return Sweeper::run(name, scenario, options);
}

}  // namespace nbsweep
