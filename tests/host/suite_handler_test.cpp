// The suite handler: acquisition by name and version, release on every path, the errors for a
// missing suite, and the mapping of exceptions at entry points.
#include "host/suite_handler.h"

#include <gtest/gtest.h>

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <functional>
#include <stdexcept>
#include <string>

#include "testhost/host.h"

namespace {

// The host's printing, marked so a test can see the message went through it.
A_long marked_sprintf(A_char* buffer, const A_char* format, ...) {
  // The prefix is exactly 10 characters, so the formatted text starts at buffer + 10 and
  // overwrites the prefix's terminator. The limit of 200 counts from there, terminator included,
  // so the buffer must have room for 210 characters.
  std::strcpy(buffer, "via host: ");
  va_list args;
  va_start(args, format);
  std::vsnprintf(buffer + 10, 200, format, args);
  va_end(args);
  return 0;
}

// Gives the host code that f throws, or -1 if f returns normally, so an expected code must not be
// -1. Only PF_Err is caught: an exception of another type leaves this function and fails the test
// in GoogleTest.
int thrown_code(const std::function<void()>& f) {
  try {
    f();
  } catch (PF_Err e) {
    return e;
  }
  return -1;
}

TEST(SuiteHandler, AcquiresOncePerHandlerAndReleasesAtScopeEnd) {
  nbth::Host host;
  {
    SuiteHandler suites(host.basic_suite());
    const PF_HandleSuite2* a = suites.get<PF_HandleSuite2>();
    const PF_HandleSuite2* b = suites.get<PF_HandleSuite2>();
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(a, b);
    EXPECT_NE(suites.get<AEGP_UtilitySuite13>(), nullptr);
    // Two get calls but one acquisition: the second is answered from what the handler already
    // holds. The two suites outstanding on the next line are the handle suite and the utility
    // suite.
    EXPECT_EQ(host.acquisitions(kPFHandleSuite, 2), 1);
    EXPECT_EQ(host.ledger().outstanding(nbth::kLedgerSuite), 2);
  }
  EXPECT_EQ(host.ledger().outstanding(nbth::kLedgerSuite), 0);
  EXPECT_TRUE(host.ledger().balanced()) << host.ledger().report();
}

TEST(SuiteHandler, VersionIsPartOfTheName) {
  nbth::Host host;
  SuiteHandler suites(host.basic_suite());
  EXPECT_EQ(suites.try_acquire(kPFHandleSuite, 1), nullptr);
  EXPECT_EQ(suites.try_acquire("PF Handle Suite ", 2), nullptr);
  EXPECT_NE(suites.try_acquire(kPFHandleSuite, 2), nullptr);
}

// In each case the utility suite is acquired first and the register suite then fails, so the throw
// happens with a suite held. The handler lives inside the lambda: unwinding destroys it before the
// ledger is checked.
TEST(SuiteHandler, MissingSuiteThrows516AndReleasesWhatWasAcquired) {
  struct Case {
    const char* what;
    std::function<void(nbth::Host&)> arrange;
  };
  const Case cases[] = {
      {"withdrawn", [](nbth::Host& h) { h.faults().withdraw_suite(kAEGPRegisterSuite, 6); }},
      {"AcquireSuite fails",
       [](nbth::Host& h) { h.faults().fail_call("AcquireSuite", 2, nbth::Fault::error(1)); }},
      // The host says it acquired the suite but hands out no table: unusable, yet acquired, so
      // it must go back.
      {"acquired as a null pointer", [](nbth::Host& h) { h.serve(kAEGPRegisterSuite, 6, nullptr); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // A new host per case keeps faults and acquisition counts apart, so the second AcquireSuite
    // call is the register suite's.
    nbth::Host host;
    c.arrange(host);
    EXPECT_EQ(thrown_code([&] {
                SuiteHandler suites(host.basic_suite());
                suites.get<AEGP_UtilitySuite13>();
                suites.get<AEGP_RegisterSuite6>();
              }),
              PF_Err_BAD_CALLBACK_PARAM);
    EXPECT_EQ(host.acquisitions(kAEGPUtilitySuite, 13), 1);
    EXPECT_TRUE(host.ledger().balanced()) << host.ledger().report();
  }
  // find() of a suite acquired as a null pointer: null, and the suite given back.
  nbth::Host host;
  host.serve(kAEGPRegisterSuite, 6, nullptr);
  {
    SuiteHandler suites(host.basic_suite());
    EXPECT_EQ(suites.find<AEGP_RegisterSuite6>(), nullptr);
    EXPECT_EQ(host.acquisitions(kAEGPRegisterSuite, 6), 1);
    // Checked while the handler is still alive, so find itself must have given the suite back;
    // leaving it to the destructor would show 1 here.
    EXPECT_EQ(host.ledger().outstanding(nbth::kLedgerSuite), 0) << host.ledger().report();
  }
  EXPECT_TRUE(host.ledger().balanced()) << host.ledger().report();
}

TEST(SuiteHandler, FindGivesNullInsteadOfThrowing) {
  nbth::Host host;
  host.faults().withdraw_suite(kPFAdvAppSuite, 2);
  SuiteHandler suites(host.basic_suite());
  EXPECT_EQ(suites.find<PF_AdvAppSuite2>(), nullptr);
  host.faults().restore_suite(kPFAdvAppSuite, 2);
  // The same handler found nothing a moment ago, so a miss must not be remembered: the next find
  // asks the host again.
  EXPECT_NE(suites.find<PF_AdvAppSuite2>(), nullptr);
}

TEST(SuiteHandler, NoBasicSuiteMeansEverySuiteIsMissing) {
  SuiteHandler suites(nullptr);
  EXPECT_EQ(suites.find<PF_HandleSuite2>(), nullptr);
  EXPECT_EQ(thrown_code([&] { suites.get<PF_HandleSuite2>(); }), PF_Err_BAD_CALLBACK_PARAM);
}

TEST(SuiteHandler, ReleaseFailureDoesNotStopTheOtherReleases) {
  nbth::Host host;
  {
    SuiteHandler suites(host.basic_suite());
    suites.get<PF_HandleSuite2>();
    suites.get<PF_WorldSuite2>();
    suites.get<AEGP_MemorySuite1>();
    // Newest first: the memory suite's release throws, the other two still go back.
    host.faults().fail_call("ReleaseSuite", 1, nbth::Fault::throw_other());
  }
  // The handler's destructor has run by now and kept the exception inside, since nothing in this
  // test catches it.
  const auto open = host.ledger().open_items();
  ASSERT_EQ(open.size(), 1u) << host.ledger().report();
  EXPECT_EQ(open.begin()->first.second, "AEGP Memory Suite v1");
}

TEST(SuiteHandler, RenderSuiteMissingShowsTheMessageAndThrows13) {
  nbth::Host host;
  host.faults().withdraw_suite(kPFWorldSuite, 2);
  PF_InData in{};
  PF_UtilCallbacks utils{};
  utils.sprintf = marked_sprintf;
  in.utils = &utils;
  PF_OutData out{};
  // One flag is set beforehand so that the check below can tell adding the error flag from
  // overwriting out_flags.
  out.out_flags = PF_OutFlag_NON_PARAM_VARY;
  SuiteHandler suites(host.basic_suite());
  EXPECT_EQ(thrown_code([&] { get_render_suite<PF_WorldSuite2>(suites, &in, &out); }),
            PF_Err_ACQUIRE_SUITE_FAILED);
  EXPECT_EQ(out.out_flags, PF_OutFlag_NON_PARAM_VARY | PF_OutFlag_DISPLAY_ERROR_MESSAGE);
  EXPECT_STREQ(out.return_msg, "via host: Not able to acquire AEFX Suite.");
  // Without out-data there is nowhere to write, but the command still fails with 13.
  EXPECT_EQ(thrown_code([&] { get_render_suite<PF_WorldSuite2>(suites, &in, nullptr); }),
            PF_Err_ACQUIRE_SUITE_FAILED);
  // A present suite is simply returned.
  EXPECT_NE(get_render_suite<PF_HandleSuite2>(suites, &in, &out), nullptr);
}

TEST(GuardEntryPoint, MapsWhatEscapes) {
  struct Case {
    const char* what;
    // A lambda that only throws has to spell out its return type: deduced as void, it would not
    // convert to this function type.
    std::function<PF_Err()> body;
    PF_Err expected;
  };
  // A handler matches an arithmetic type exactly, with no conversion, so 5L is not taken for host
  // code 5 and ends as 512. std::bad_array_new_length derives from std::bad_alloc and so shares
  // the result 4.
  const Case cases[] = {
      {"result passes through", [] { return PF_Err(7); }, 7},
      {"thrown host code", []() -> PF_Err { throw PF_Err(517); }, 517},
      {"thrown 516", []() -> PF_Err { throw_host_error(PF_Err_BAD_CALLBACK_PARAM); }, 516},
      {"allocation failure", []() -> PF_Err { throw std::bad_alloc(); }, 4},
      {"array allocation failure", []() -> PF_Err { throw std::bad_array_new_length(); }, 4},
      {"standard exception", []() -> PF_Err { throw std::runtime_error("x"); }, 512},
      {"other integer type", []() -> PF_Err { throw 5L; }, 512},
      {"text", []() -> PF_Err { throw "text"; }, 512},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(guard_entry_point(c.body), c.expected);
  }
}

}  // namespace
