// Both deliverables as the host loads them: registration, the command dispatch of both entry
// points, About, global set-up, Premiere Pro, AEGP registration once per process, the idle hook,
// exception mapping, and that everything handed out comes back.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "testhost/host.h"

namespace {

const char* const kMain = "VantorellNimbrelleH";
const char* const kSky = "VantorellNimbrelleSkyMatch";

// Runs each test against one plug-in file, whose path is the test parameter. GoogleTest builds a
// new fixture per test, so the host and its ledger, faults and project records start empty each
// time.
class FrontDoor : public ::testing::TestWithParam<const char*> {
 protected:
  void SetUp() override { plugin_ = &host_.load(GetParam()); }
  // Runs even after a failed ASSERT in the test body, so every test here also checks that what the
  // host handed out came back.
  void TearDown() override {
    EXPECT_TRUE(host_.ledger().balanced()) << host_.ledger().report();
  }
  // Not a plain accessor: each call applies the effect again. Keep the reference where several
  // steps must act on the same instance.
  nbth::EffectInstance& main() { return host_.apply(*plugin_, kMain); }
  nbth::EffectInstance& sky() { return host_.apply(*plugin_, kSky); }

  nbth::Host host_;
  nbth::Plugin* plugin_ = nullptr;
};

// Each TEST_P below runs twice, once for each of the two paths.
INSTANTIATE_TEST_SUITE_P(Deliverables, FrontDoor,
                         ::testing::Values(NB_PLUGIN_WIN_PATH, NB_PLUGIN_MAC_PATH));

TEST_P(FrontDoor, RegistersBothEffects) {
  const std::vector<nbth::EffectRegistration>& fx = plugin_->effects();
  // An ASSERT, because the loop below indexes both entries. The order counts too: the main effect
  // must come first.
  ASSERT_EQ(fx.size(), 2u);
  struct Expected {
    const char* name;
    const char* match_name;
    const char* entry;
  };
  const Expected expected[] = {{"Nimbrelle", kMain, "EffectMain"},
                               {"Nimbrelle Sky Match", kSky, "SkyMatchMain"}};
  for (size_t i = 0; i < 2; ++i) {
    SCOPED_TRACE(expected[i].name);
    EXPECT_EQ(fx[i].name, expected[i].name);
    EXPECT_EQ(fx[i].match_name, expected[i].match_name);
    EXPECT_EQ(fx[i].category, "Vantorell");
    EXPECT_EQ(fx[i].entry_point_name, expected[i].entry);
    EXPECT_NE(fx[i].entry, nullptr);
    EXPECT_EQ(fx[i].kind, PF_FourCC('e', 'F', 'K', 'T'));
    EXPECT_EQ(fx[i].api_version_major, 13);
    EXPECT_EQ(fx[i].api_version_minor, 29);
    EXPECT_EQ(fx[i].reserved_info, 8);
    EXPECT_EQ(fx[i].support_url, "");
  }
}

TEST_P(FrontDoor, SkyMatchIsRegisteredOnlyAfterTheMainEffect) {
  // The host refuses the first registration: the plug-in stops there and passes the error on.
  host_.faults().fail_call("PF_PluginDataCB2", 1, nbth::Fault::error(PF_Err_OUT_OF_MEMORY));
  // Loading has already registered both effects, so the empty list checked next also shows that
  // register_effects starts the list over instead of adding to it. The call number given to
  // fail_call counts from the moment the fault is set.
  EXPECT_EQ(plugin_->register_effects(host_.basic_suite()), PF_Err_OUT_OF_MEMORY);
  EXPECT_TRUE(plugin_->effects().empty());
  // The host refuses the second: the main effect is registered, the error is returned.
  host_.faults().fail_call("PF_PluginDataCB2", 2, nbth::Fault::error(PF_Err_INTERNAL_STRUCT_DAMAGED));
  EXPECT_EQ(plugin_->register_effects(host_.basic_suite()), PF_Err_INTERNAL_STRUCT_DAMAGED);
  ASSERT_EQ(plugin_->effects().size(), 1u);
  EXPECT_EQ(plugin_->effects()[0].match_name, kMain);
  // A callback that throws is not let through to the host.
  host_.faults().fail_call("PF_PluginDataCB2", 1, nbth::Fault::throw_bad_alloc());
  EXPECT_EQ(plugin_->register_effects(host_.basic_suite()), PF_Err_OUT_OF_MEMORY);
}

TEST_P(FrontDoor, ExportsOnlyTheEntryPoints) {
  for (const char* name : {"PluginDataEntryFunction2", "EffectMain", "SkyMatchMain"}) {
    EXPECT_NE(plugin_->symbol(name), nullptr) << name;
  }
  // A C++ function is exported under its mangled name, so looking up the plain name alone would
  // miss it. The last two entries cover that: _Z9ui_stringi is ui_string taking an int, with 9 as
  // the length of the name.
  for (const char* name : {"ui_string", "ui_strings", "register_aegp_plugin", "run_idle_jobs",
                           "plugin_id", "basic_suite", "handle_about", "handle_global_setup",
                           "_Z9ui_stringi", "_Z13run_idle_jobsP17_AEGP_GlobalRefconP15_AEGP_IdleRefconPi"}) {
    EXPECT_EQ(plugin_->symbol(name), nullptr) << name;
  }
}

// The commands that cannot run without the extra record, per entry point.
bool needs_extra(const std::string& match_name, PF_Cmd cmd) {
  // Compares text, not addresses, because match_name is a std::string. The main effect's set
  // contains all three of Sky Match's commands, 15, 23 and 24, and adds 13, 31, 32 and 33.
  if (match_name == kMain) {
    return cmd == 13 || cmd == 15 || cmd == 23 || cmd == 24 || cmd == 31 || cmd == 32 || cmd == 33;
  }
  return cmd == 15 || cmd == 23 || cmd == 24;
}

TEST_P(FrontDoor, CommandsWithoutExtraReturn516OnlyWhereTheyNeedIt) {
  std::vector<PF_Cmd> commands;
  // The range reaches below and beyond the commands the effects handle: 42 values from -1 to 40,
  // and then 1000, make 43 per effect. Unknown numbers must return 0, not an error.
  for (PF_Cmd c = -1; c <= 40; ++c) commands.push_back(c);
  commands.push_back(1000);
  for (const char* match_name : {kMain, kSky}) {
    nbth::EffectInstance& fx = host_.apply(*plugin_, match_name);
    for (PF_Cmd cmd : commands) {
      SCOPED_TRACE(std::string(match_name) + " command " + std::to_string(cmd));
      const nbth::CommandResult r = host_.command(fx, cmd, nullptr);
      EXPECT_EQ(r.err, needs_extra(match_name, cmd) ? PF_Err_BAD_CALLBACK_PARAM : PF_Err_NONE);
    }
  }
}

TEST_P(FrontDoor, UnhandledCommandsWithExtraReturn0) {
  // Any extra record at all: the commands below do not look at it.
  char extra[256] = {};
  // Left out are the seven commands that needs_extra lists for the main effect, for which a zeroed
  // buffer is no usable record, and also 0, 1, 4 and 14. The previous test sends all of these
  // without an extra record.
  std::vector<PF_Cmd> commands = {-1, 2, 3, 5, 6, 7, 8, 9, 10, 11, 12, 16, 17, 18, 19, 20, 21, 22,
                                  25, 26, 27, 28, 29, 30, 34, 35, 40, 1000};
  for (const char* match_name : {kMain, kSky}) {
    nbth::EffectInstance& fx = host_.apply(*plugin_, match_name);
    for (PF_Cmd cmd : commands) {
      SCOPED_TRACE(std::string(match_name) + " command " + std::to_string(cmd));
      EXPECT_EQ(host_.command(fx, cmd, extra).err, PF_Err_NONE);
    }
  }
  // Sky Match handles no GPU command.
  nbth::EffectInstance& fx = sky();
  for (PF_Cmd cmd : {PF_Cmd_SMART_RENDER_GPU, PF_Cmd_GPU_DEVICE_SETUP, PF_Cmd_GPU_DEVICE_SETDOWN}) {
    EXPECT_EQ(host_.command(fx, cmd, extra).err, PF_Err_NONE) << cmd;
  }
}

TEST_P(FrontDoor, AboutTexts) {
  char extra[16] = {};
  for (A_long app : {PF_ApplId_AFTER_EFFECTS, PF_ApplId_PREMIERE}) {
    host_.set_application(app);
    // Both casts are needed: the loop deduces one element type for the braced list, and nullptr
    // and a char array would give two different ones.
    for (void* x : {static_cast<void*>(nullptr), static_cast<void*>(extra)}) {
      const nbth::CommandResult m = host_.command(main(), PF_Cmd_ABOUT, x);
      EXPECT_EQ(m.err, PF_Err_NONE);
      // Lines are separated by a carriage return alone, and the adjacent literals join into one
      // string. The same text is expected under both applications, with or without an extra
      // record.
      EXPECT_STREQ(m.out.return_msg,
                   "Nimbrelle v1.0.1\rVolumetric clouds and ground fog, seen through your comp "
                   "camera.\rApply it to a comp-sized solid.");
      const nbth::CommandResult s = host_.command(sky(), PF_Cmd_ABOUT, x);
      EXPECT_EQ(s.err, PF_Err_NONE);
      EXPECT_STREQ(s.out.return_msg,
                   "Nimbrelle Sky Match v1.0.1\rReads a plate's sky, sun and camera for "
                   "Nimbrelle.\rApply it to the footage, then Copy and Paste into Nimbrelle.");
    }
  }
}

TEST_P(FrontDoor, GlobalSetupDeclaresVersionAndFlags) {
  const nbth::CommandResult m = host_.global_setup(main());
  EXPECT_EQ(m.err, PF_Err_NONE);
  // The two versions share 0x00080E00 and differ in the low byte, 0x2B here and 0x04 for Sky
  // Match. Every flag Sky Match declares is also declared here: taking 0x02008000 from 0x06008004
  // leaves 0x04000004 as the main effect's own bits in out_flags.
  EXPECT_EQ(m.out.my_version, 0x00080E2Bu);
  EXPECT_EQ(m.out.out_flags, 0x06008004);
  EXPECT_EQ(m.out.out_flags2, 0x0A20140A);
  const nbth::CommandResult s = host_.global_setup(sky());
  EXPECT_EQ(s.err, PF_Err_NONE);
  EXPECT_EQ(s.out.my_version, 0x00080E04u);
  EXPECT_EQ(s.out.out_flags, 0x02008000);
  EXPECT_EQ(s.out.out_flags2, 0x08001400);
  // Only the Premiere Pro path calls the cache-on-load suite, as the next test shows.
  EXPECT_TRUE(host_.project().cache_on_load_calls.empty());
}

TEST_P(FrontDoor, PremiereDeclaresNothingAndRegistersNothing) {
  host_.set_application(PF_ApplId_PREMIERE);
  // The main effect comes round a second time to show that the cache-on-load call is made at every
  // global set-up, not once per process.
  for (const char* match_name : {kMain, kSky, kMain}) {
    SCOPED_TRACE(match_name);
    nbth::EffectInstance& fx = host_.apply(*plugin_, match_name);
    const size_t calls = host_.project().cache_on_load_calls.size();
    const nbth::CommandResult r = host_.global_setup(fx);
    EXPECT_EQ(r.err, PF_Err_NONE);
    EXPECT_EQ(r.out.my_version, 0u);
    EXPECT_EQ(r.out.out_flags, 0);
    EXPECT_EQ(r.out.out_flags2, 0);
    // An ASSERT, since back() on an empty vector is undefined. Comparing with the size taken
    // before the set-up demands exactly one new call.
    ASSERT_EQ(host_.project().cache_on_load_calls.size(), calls + 1);
    EXPECT_EQ(host_.project().cache_on_load_calls.back().effect_ref, fx.effect_ref());
    EXPECT_EQ(host_.project().cache_on_load_calls.back().effect_available, 0);
  }
  EXPECT_TRUE(host_.project().registrations.empty());
  EXPECT_TRUE(host_.project().idle_hooks.empty());
  EXPECT_EQ(host_.faults().calls("AEGP_RegisterWithAEGP"), 0);
  // Without the cache-on-load suite global set-up still succeeds.
  host_.faults().withdraw_suite(kPFCacheOnLoadSuite, 1);
  EXPECT_EQ(host_.global_setup(main()).err, PF_Err_NONE);
  EXPECT_EQ(host_.global_setup(sky()).err, PF_Err_NONE);
}

TEST_P(FrontDoor, RegistersOncePerProcessWhicheverEffectComesFirst) {
  for (bool sky_first : {false, true}) {
    SCOPED_TRACE(sky_first ? "Sky Match first" : "main effect first");
    nbth::Host& host = host_;
    // A fresh copy of the plug-in: its process-wide state starts anew.
    nbth::Plugin& plugin = sky_first ? host.load(GetParam()) : *plugin_;
    // The host is shared by both passes and keeps its records, so counts are compared with this
    // one: 0 in the first pass, 1 in the second.
    const size_t before = host.project().registrations.size();
    nbth::EffectInstance& a = host.apply(plugin, sky_first ? kSky : kMain);
    nbth::EffectInstance& b = host.apply(plugin, sky_first ? kMain : kSky);
    EXPECT_EQ(host.global_setup(a).err, PF_Err_NONE);
    EXPECT_EQ(host.global_setup(b).err, PF_Err_NONE);
    // A third set-up, repeating the first effect: neither the other effect nor a repeat may
    // register again.
    EXPECT_EQ(host.global_setup(a).err, PF_Err_NONE);
    ASSERT_EQ(host.project().registrations.size(), before + 1);
    EXPECT_EQ(host.project().registrations.back().name, "Nimbrelle");
    EXPECT_EQ(host.project().registrations.back().refcon, nullptr);
    ASSERT_EQ(host.project().idle_hooks.size(), before + 1);
    EXPECT_EQ(host.project().idle_hooks.back().id, host.project().registrations.back().id);
    EXPECT_EQ(host.project().idle_hooks.back().refcon, nullptr);
  }
}

TEST_P(FrontDoor, FailedRegistrationIsRetriedAtTheNextGlobalSetup) {
  struct Case {
    const char* what;
    std::function<void(nbth::Host&)> fail_once;
    std::function<void(nbth::Host&)> restore;
    // Tells how far the first attempt got: 0 if it stopped before an ID was obtained, 1 if only
    // the idle hook is still lacking.
    size_t registrations_after_failure;
    int register_calls;  // AEGP_RegisterWithAEGP calls over both set-ups
  };
  // A fault from fail_call hits one call and is then spent, so those cases have nothing to
  // restore; a withdrawn suite stays away until restored. A refused registration still counts as a
  // call, hence 2 in the first case, while a missing utility suite prevents the call, hence 1.
  const Case cases[] = {
      {"registration fails",
       [](nbth::Host& h) {
         h.faults().fail_call("AEGP_RegisterWithAEGP", 1, nbth::Fault::error(PF_Err_OUT_OF_MEMORY));
       },
       [](nbth::Host&) {}, 0, 2},
      {"utility suite missing",
       [](nbth::Host& h) { h.faults().withdraw_suite(kAEGPUtilitySuite, 13); },
       [](nbth::Host& h) { h.faults().restore_suite(kAEGPUtilitySuite, 13); }, 0, 1},
      {"idle hook refused",
       [](nbth::Host& h) {
         h.faults().fail_call("AEGP_RegisterIdleHook", 1, nbth::Fault::error(PF_Err_OUT_OF_MEMORY));
       },
       [](nbth::Host&) {}, 1, 1},
      {"register suite missing",
       [](nbth::Host& h) { h.faults().withdraw_suite(kAEGPRegisterSuite, 6); },
       [](nbth::Host& h) { h.faults().restore_suite(kAEGPRegisterSuite, 6); }, 1, 1},
      {"host throws",
       [](nbth::Host& h) { h.faults().fail_call("AcquireSuite", 1, nbth::Fault::throw_other()); },
       [](nbth::Host&) {}, 0, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    nbth::Host& host = host_;
    // A fresh load per case, because a registration completed in the previous case would leave
    // nothing to retry.
    nbth::Plugin& plugin = host.load(GetParam());
    const size_t before = host.project().registrations.size();
    const int register_calls = host.faults().calls("AEGP_RegisterWithAEGP");
    c.fail_once(host);
    // The failed registration must not fail the command: global set-up returns 0 even when the
    // host throws.
    EXPECT_EQ(host.global_setup(host.apply(plugin, kMain)).err, PF_Err_NONE);
    EXPECT_EQ(host.project().registrations.size(), before + c.registrations_after_failure);
    // The registration count serves for the hooks as well, because each finished case adds exactly
    // one of both.
    EXPECT_EQ(host.project().idle_hooks.size(), before);
    c.restore(host);
    // The next global set-up, of either effect, completes the registration; an ID once obtained
    // is kept, so only the idle hook is asked for again.
    EXPECT_EQ(host.global_setup(host.apply(plugin, kSky)).err, PF_Err_NONE);
    EXPECT_EQ(host.project().registrations.size(), before + 1);
    EXPECT_EQ(host.project().idle_hooks.size(), before + 1);
    EXPECT_EQ(host.faults().calls("AEGP_RegisterWithAEGP"), register_calls + c.register_calls);
    EXPECT_EQ(host.project().idle_hooks.back().id, host.project().registrations.back().id);
  }
}

TEST_P(FrontDoor, IdleHookRunsQuietlyAndLeavesTheSleepHint) {
  EXPECT_EQ(host_.global_setup(main()).err, PF_Err_NONE);
  for (int i = 0; i < 3; ++i) {
    const std::vector<A_Err> results = host_.idle(37);
    // One result per registered hook, and the single global set-up above registered one.
    ASSERT_EQ(results.size(), 1u);
    EXPECT_EQ(results[0], 0);
    // The hook receives 37 as the sleep hint and must leave it as it was, on repeated calls too.
    EXPECT_EQ(host_.project().last_idle_sleep, 37);
  }
  // No job is pending: nothing is run or refreshed.
  EXPECT_EQ(host_.project().refresh_count, 0);
  EXPECT_TRUE(host_.project().scripts.empty());
  EXPECT_TRUE(host_.project().undo_log.empty());
}

TEST_P(FrontDoor, ExceptionsBecomeReturnValues) {
  // Under Premiere Pro global set-up acquires the cache-on-load suite outside any handler of its
  // own, so what the host throws there reaches the entry point.
  struct Case {
    const char* what;
    nbth::Fault fault;
    PF_Err expected;
  };
  // A thrown host integer comes back unchanged, even a negative one such as -3; the other two
  // kinds are mapped to fixed codes.
  const Case cases[] = {
      {"integer", nbth::Fault::throw_int(517), 517},
      {"another integer", nbth::Fault::throw_int(-3), -3},
      {"allocation failure", nbth::Fault::throw_bad_alloc(), PF_Err_OUT_OF_MEMORY},
      {"anything else", nbth::Fault::throw_other(), PF_Err_INTERNAL_STRUCT_DAMAGED},
  };
  host_.set_application(PF_ApplId_PREMIERE);
  for (const Case& c : cases) {
    for (const char* match_name : {kMain, kSky}) {
      SCOPED_TRACE(std::string(c.what) + " " + match_name);
      nbth::EffectInstance& fx = host_.apply(*plugin_, match_name);
      // Set after the effect is applied and anew for each one, so that call 1 is the acquisition
      // inside the global set-up that follows.
      host_.faults().fail_call("AcquireSuite", 1, c.fault);
      EXPECT_EQ(host_.global_setup(fx).err, c.expected);
    }
  }
}

}  // namespace
