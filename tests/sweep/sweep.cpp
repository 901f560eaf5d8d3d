#include "tests/sweep/sweep.h"

#include <gtest/gtest.h>

#include <cstdio>

namespace nbsweep {

namespace {

std::string fault_text(const nbth::Fault& f) {
  switch (f.kind) {
    case nbth::Fault::Kind::Error:
      return "error " + std::to_string(f.value);
    case nbth::Fault::Kind::ErrorHandingOut:
      return "error " + std::to_string(f.value) + " handing out";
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
        const bool throws = fault.kind != nbth::Fault::Kind::Error && fault.kind != nbth::Fault::Kind::ErrorHandingOut;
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

// The error answers a host knows; a failed call must come back as one of these (or as success,
// where the product goes on without what the call would have given).
bool host_answer(PF_Err err) {
  switch (err) {
    case PF_Err_NONE:
    case PF_Err_OUT_OF_MEMORY:
    case PF_Err_ACQUIRE_SUITE_FAILED:
    case PF_Err_INTERNAL_STRUCT_DAMAGED:
    case PF_Err_INVALID_INDEX:
    case PF_Err_UNRECOGNIZED_PARAM_TYPE:
    case PF_Err_INVALID_CALLBACK:
    case PF_Err_BAD_CALLBACK_PARAM:
      return true;
    default:
      return false;
  }
}

// The host calls that give something back (a suite, a handle, a stream, an effect reference, a
// frame, a checked-out parameter, a drawing object, the undo group). When one fails, the host keeps
// what the call was to give back, and there is no second way for the plug-in to hand it over; what
// the run must show then is that exactly that one thing stayed out and that everything else the
// plug-in held still came back (the failure did not stop the rest of its clean-up).
bool gives_back(const std::string& call) {
  static const char* const kCalls[] = {
      "ReleaseSuite", "AEGP_Dispose", "AEGP_DisposeCollection", "AEGP_DisposeEffect", "AEGP_DisposeMask",
      "AEGP_DisposeStream", "AEGP_DisposeStreamValue", "AEGP_FreeMemHandle", "AEGP_UnlockMemHandle",
      "AEGP_CheckinFrame", "AEGP_EndUndoGroup", "checkin_param", "checkin_layer_pixels", "host_dispose_handle",
      "host_unlock_handle", "DRAWBOT_ReleaseObject",
  };
  for (const char* c : kCalls) {
    if (call == c) return true;
  }
  return false;
}

// Everything the host handed out came back and every undo group was closed; after a failed give-back
// call, all but the one thing it was to give back.
void expect_given_back(nbth::Host& host, const nbsweep::Run& run) {
  const nbth::Project& project = host.project();
  if (!run.counting() && gives_back(run.call())) {
    int out = 0;
    for (const auto& item : host.ledger().open_items()) out += item.second;
    // (The plug-in may ask again, and a second call may give it back after all.)
    EXPECT_LE(out, 1) << run.label() << "\n" << host.ledger().report();
    EXPECT_TRUE(host.ledger().errors().empty()) << run.label() << "\n" << host.ledger().report();
    EXPECT_LE(project.undo_depth, run.call() == "AEGP_EndUndoGroup" ? 1 : 0) << run.label();
    EXPECT_TRUE(project.undo_errors.empty()) << run.label();
    return;
  }
  EXPECT_TRUE(host.ledger().balanced()) << run.label() << "\n" << host.ledger().report();
  EXPECT_EQ(project.undo_problems(), "") << run.label();
  EXPECT_EQ(project.undo_depth, 0) << run.label();
  EXPECT_TRUE(project.undo_errors.empty()) << run.label();
}

Stats sweep(const std::string& name, const std::function<void(Run&)>& scenario, const Options& options) {
  return Sweeper::run(name, scenario, options);
}

}  // namespace nbsweep
