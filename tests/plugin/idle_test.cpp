// AEGP registration, the idle hook's job order, its throttled window refresh and the script job,
// with the plug-in's code linked in and driven by the simulated host.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "effect/param_index.h"
#include "exchange/light_model_watcher.h"
#include "exchange/paste_executor.h"
#include "exchange/paste_request.h"
#include "skymatch/job_runner.h"
#include "tests/exchange/linked_plugin.h"

namespace {

class Idle : public ::testing::Test {
 protected:
  void SetUp() override {
    reset_plugin_process_state();
    plugin_ = &host_.adopt(linked_plugin());
  }
  void TearDown() override {
    EXPECT_TRUE(host_.ledger().balanced()) << host_.ledger().report();
    reset_plugin_process_state();
  }
  void register_plugin() {
    ASSERT_EQ(host_.global_setup(host_.apply(*plugin_, "VantorellNimbrelleH")).err, PF_Err_NONE);
    ASSERT_NE(plugin_id.load(), 0u);
    ASSERT_EQ(host_.project().idle_hooks.size(), 1u);
  }

  nbth::Host host_;
  nbth::Plugin* plugin_ = nullptr;
};

TEST_F(Idle, JobsAfterTheRefreshRunInTheirFixedOrder) {
  int count = 0;
  const IdleJob* jobs = idle_jobs(&count);
  ASSERT_EQ(count, 4);
  const char* const expected[] = {"run_pending_paste", "watch_light_model_visibility",
                                  "SM_RunPending", "run_pending_script"};
  void (*const functions[])() = {run_pending_paste, watch_light_model_visibility, SM_RunPending,
                                 run_pending_script};
  for (int i = 0; i < count; ++i) {
    EXPECT_STREQ(jobs[i].name, expected[i]);
    EXPECT_EQ(jobs[i].run, functions[i]) << expected[i];
  }
}

std::vector<std::string> g_ran;

TEST_F(Idle, EveryJobRunsInOrderEvenAfterOneThrows) {
  g_ran.clear();
  const IdleJob jobs[] = {
      {"a", [] { g_ran.push_back("a"); }},
      {"b", [] {
         g_ran.push_back("b");
         throw 516;
       }},
      {"c", [] {
         g_ran.push_back("c");
         throw std::bad_alloc();
       }},
      {"d", [] { g_ran.push_back("d"); }},
  };
  run_idle_job_list(jobs, 4);
  EXPECT_EQ(g_ran, (std::vector<std::string>{"a", "b", "c", "d"}));
}

// Jobs that call the list again from inside themselves, as a host does that runs idle hooks from
// a script's event loop. Each re-enters once at most, so a missing guard shows as extra runs
// rather than endless recursion.
const IdleJob* g_list = nullptr;
int g_list_count = 0;
int g_depth = 0;
std::vector<bool> g_running_seen;

void reenter_list_once() {
  if (g_depth > 0) return;
  ++g_depth;
  run_idle_job_list(g_list, g_list_count);
  --g_depth;
}

TEST_F(Idle, AJobListIsNotRunAgainFromInsideOneOfItsJobs) {
  g_ran.clear();
  g_running_seen.clear();
  g_depth = 0;
  static const IdleJob jobs[] = {
      {"a",
       [] {
         g_ran.push_back("a");
         g_running_seen.push_back(idle_job_list_running());
         reenter_list_once();
       }},
      {"b",
       [] {
         g_ran.push_back("b");
         reenter_list_once();
         throw 516;
       }},
      {"c", [] { g_ran.push_back("c"); }},
  };
  g_list = jobs;
  g_list_count = 3;
  EXPECT_FALSE(idle_job_list_running());
  run_idle_job_list(jobs, 3);
  EXPECT_EQ(g_ran, (std::vector<std::string>{"a", "b", "c"}));
  EXPECT_EQ(g_running_seen, std::vector<bool>{true});
  // The flag is down again after a run in which a job threw, and the next run runs everything.
  EXPECT_FALSE(idle_job_list_running());
  run_idle_job_list(jobs, 3);
  EXPECT_EQ(g_ran, (std::vector<std::string>{"a", "b", "c", "a", "b", "c"}));
  EXPECT_FALSE(idle_job_list_running());
}

// A host may call idle hooks from inside a script's event loop. Here the hook is called from inside
// each job that runs a script, after the user recorded another request of that job: nothing runs
// underneath (not the job again, not the watcher, not a due refresh), the request waits, and the
// next idle call serves it all. A script call that throws leaves the hook working as well.
TEST_F(Idle, IdleHookCalledFromInsideAScriptRunsNothing) {
  register_plugin();
  const auto record_paste = [] {
    PasteRequest r{};
    r.pending = 1;
    r.row = P_CAMERA_SETTINGS;
    r.target = EffectRef{1, 1, 0, 1};
    paste_request = r;
  };
  const auto record_script = [] {
    script_request = ScriptRequest{1, 7, 2, 1, kScriptCreateCamera, 0, 0.0, 0.0, 0.0};
  };
  struct Case {
    const char* what;
    std::function<void()> record;
    std::function<bool()> pending;
    bool pasting;  // the job holds paste_running while its script runs
    bool throws;   // the script call throws once the inner idle call has returned
  };
  const Case cases[] = {
      {"paste", record_paste, [] { return paste_request.pending != 0; }, true, false},
      {"paste, the script call throws", record_paste, [] { return paste_request.pending != 0; },
       true, true},
      {"script job", record_script, [] { return script_request.pending != 0; }, false, false},
      {"script job, the script call throws", record_script,
       [] { return script_request.pending != 0; }, false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    struct Inside {
      std::vector<A_Err> results;
      bool list_running = false, pending = false, paste_running = false, watch_reset = false;
      bool refresh_pending = false;
      int refreshes = 0;
    } inside;
    int engine_calls = 0;
    host_.project().script_engine = [&](const std::string&) {
      if (++engine_calls == 1) {
        c.record();
        // Things the watcher and the refresh would take at once if they ran in here.
        light_watch_reset = true;
        refresh_pending = true;
        last_refresh_time = 0;
        const int refreshes = host_.project().refresh_count;
        inside.list_running = idle_job_list_running();
        inside.results = host_.idle();
        inside.pending = c.pending();
        inside.paste_running = paste_running;
        inside.watch_reset = light_watch_reset;
        inside.refresh_pending = refresh_pending;
        inside.refreshes = host_.project().refresh_count - refreshes;
        if (c.throws) throw 516;
      }
      nbth::ScriptReply reply;
      reply.result = "ok 0";
      return reply;
    };
    light_watch_reset = false;
    refresh_pending = false;
    c.record();
    const int refreshes = host_.project().refresh_count;
    EXPECT_EQ(host_.idle(), std::vector<A_Err>{0});
    EXPECT_EQ(inside.results, std::vector<A_Err>{0});
    EXPECT_TRUE(inside.list_running);
    EXPECT_EQ(engine_calls, 1);
    EXPECT_TRUE(inside.pending);
    EXPECT_EQ(inside.paste_running, c.pasting);
    EXPECT_TRUE(inside.watch_reset);
    EXPECT_TRUE(inside.refresh_pending);
    EXPECT_EQ(inside.refreshes, 0);
    EXPECT_FALSE(idle_job_list_running());
    EXPECT_FALSE(paste_running);
    EXPECT_TRUE(c.pending());

    // The next idle call runs the waiting request, serves the refresh and lets the watcher in.
    EXPECT_EQ(host_.idle(), std::vector<A_Err>{0});
    EXPECT_EQ(engine_calls, 2);
    EXPECT_FALSE(c.pending());
    EXPECT_EQ(host_.project().refresh_count, refreshes + 1);
    EXPECT_FALSE(light_watch_reset);
    EXPECT_FALSE(idle_job_list_running());
  }
  host_.project().script_engine = nullptr;
  paste_request = PasteRequest{};
}

TEST_F(Idle, NothingRunsWithoutABasicSuiteOrAPluginId) {
  register_plugin();
  const AEGP_PluginID id = plugin_id.load();
  const SPBasicSuite* basic = basic_suite.load();
  for (int which = 0; which < 2; ++which) {
    SCOPED_TRACE(which == 0 ? "no plug-in ID" : "no basic suite");
    plugin_id.store(which == 0 ? 0 : id);
    basic_suite.store(which == 0 ? basic : nullptr);
    refresh_pending = true;
    script_request.pending = 1;
    A_long sleep = 21;
    EXPECT_EQ(run_idle_jobs(nullptr, nullptr, &sleep), 0);
    EXPECT_EQ(sleep, 21);
    EXPECT_TRUE(refresh_pending);
    EXPECT_EQ(script_request.pending, 1);
    EXPECT_EQ(host_.project().refresh_count, 0);
    EXPECT_TRUE(host_.project().scripts.empty());
  }
}

TEST_F(Idle, RefreshWaitsForTheIntervalSinceTheLastOne) {
  register_plugin();
  const int64_t last = 5000000000;
  struct Case {
    bool pending;
    int64_t now;
    bool refresh;
  };
  const Case cases[] = {
      {false, last + 10 * kRefreshIntervalNs, false},
      {true, last + kRefreshIntervalNs - 1, false},
      {true, last + kRefreshIntervalNs, true},
      {true, last + 3 * kRefreshIntervalNs, true},
      {true, last - 1, false},  // a clock behind the last refresh is not an interval passed
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.now - last);
    refresh_pending = c.pending;
    last_refresh_time = last;
    const int before = host_.project().refresh_count;
    serve_window_refresh(host_.basic_suite(), c.now);
    EXPECT_EQ(host_.project().refresh_count, before + (c.refresh ? 1 : 0));
    EXPECT_EQ(refresh_pending, c.pending && !c.refresh);
    EXPECT_EQ(last_refresh_time, c.refresh ? c.now : last);
  }
}

TEST_F(Idle, SeveralRequestsBetweenRefreshesCauseOneRefresh) {
  register_plugin();
  refresh_pending = true;
  const int64_t t0 = steady_clock_ns();
  host_.idle();
  const int64_t t1 = steady_clock_ns();
  ASSERT_EQ(host_.project().refresh_count, 1);
  EXPECT_FALSE(refresh_pending);
  EXPECT_GE(last_refresh_time, t0);
  EXPECT_LE(last_refresh_time, t1);
  const int64_t served = last_refresh_time;

  // Requests soon after: they wait. (Only judged while the clock has not yet moved 250 ms on.)
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  refresh_pending = true;
  host_.idle();
  refresh_pending = true;
  host_.idle();
  if (steady_clock_ns() - served < kRefreshIntervalNs) {
    EXPECT_EQ(host_.project().refresh_count, 1);
    EXPECT_TRUE(refresh_pending);
  }
  // The first idle call at least 250 ms after the last refresh serves them, once.
  while (steady_clock_ns() - served < kRefreshIntervalNs) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  host_.idle();
  host_.idle();
  EXPECT_EQ(host_.project().refresh_count, 2);
  EXPECT_FALSE(refresh_pending);
  EXPECT_GE(last_refresh_time, served + kRefreshIntervalNs);
}

TEST_F(Idle, RefreshWithoutTheSuiteIsDroppedQuietly) {
  register_plugin();
  host_.faults().withdraw_suite(kPFAdvAppSuite, 2);
  refresh_pending = true;
  EXPECT_EQ(host_.idle(), std::vector<A_Err>{0});
  EXPECT_FALSE(refresh_pending);
  EXPECT_NE(last_refresh_time, 0);
  EXPECT_EQ(host_.project().refresh_count, 0);
  // A failing refresh call is swallowed as well.
  host_.faults().restore_suite(kPFAdvAppSuite, 2);
  host_.faults().fail_call("PF_RefreshAllWindows", 1, nbth::Fault::throw_int(4));
  refresh_pending = true;
  last_refresh_time = 0;
  EXPECT_EQ(host_.idle(), std::vector<A_Err>{0});
  EXPECT_FALSE(refresh_pending);
}

TEST_F(Idle, ScriptJobRunsAPendingRequestOnce) {
  register_plugin();
  host_.project().script_engine = [](const std::string&) {
    nbth::ScriptReply reply;
    reply.result = "ok";
    reply.error = "a warning";
    return reply;
  };
  host_.idle();
  EXPECT_TRUE(host_.project().scripts.empty());
  for (uint8_t kind : {kScriptCreateCamera, kScriptCreateCloudNull}) {
    SCOPED_TRACE(static_cast<int>(kind));
    const size_t before = host_.project().scripts.size();
    script_request = ScriptRequest{1, 7, 2, 1, kind, 1, 10.0, 20.0, 30.0};
    host_.idle();
    EXPECT_EQ(script_request.pending, 0);
    ASSERT_EQ(host_.project().scripts.size(), before + 1);
    const nbth::Project::ScriptRun& run = host_.project().scripts.back();
    EXPECT_EQ(run.id, plugin_id.load());
    EXPECT_FALSE(run.platform_encoding);
    host_.idle();
    EXPECT_EQ(host_.project().scripts.size(), before + 1);
  }
  // Reply and error texts were handed out and freed again.
  EXPECT_EQ(host_.ledger().opened(nbth::kLedgerMemHandle), 4);
}

TEST_F(Idle, FailingScriptJobsClearTheRequestAndLeakNothing) {
  struct Case {
    const char* what;
    std::function<void(nbth::Host&)> arrange;
    size_t scripts_run;
  };
  const Case cases[] = {
      {"script call fails",
       [](nbth::Host& h) {
         h.project().script_engine = [](const std::string&) {
           nbth::ScriptReply r;
           r.err = PF_Err_INTERNAL_STRUCT_DAMAGED;
           r.result = "";
           r.error = "SyntaxError";
           return r;
         };
       },
       1},
      {"host refuses the call",
       [](nbth::Host& h) { h.faults().fail_call("AEGP_ExecuteScript", 1, nbth::Fault::error(516)); },
       0},
      {"host throws", [](nbth::Host& h) {
         h.faults().fail_call("AEGP_ExecuteScript", 1, nbth::Fault::throw_other());
       }, 0},
      {"no reply handles",
       [](nbth::Host& h) {
         h.project().script_engine = [](const std::string&) {
           nbth::ScriptReply r;
           r.result_handle = false;
           return r;
         };
       },
       1},
      {"memory suite missing",
       [](nbth::Host& h) { h.faults().withdraw_suite(kAEGPMemorySuite, 1); }, 0},
      {"utility suite missing",
       [](nbth::Host& h) { h.faults().withdraw_suite(kAEGPUtilitySuite, 13); }, 0},
      {"freeing the reply fails",
       [](nbth::Host& h) {
         h.project().script_engine = [](const std::string&) {
           nbth::ScriptReply r;
           r.result = "ok";
           r.error = "e";
           return r;
         };
         h.faults().fail_call("AEGP_FreeMemHandle", 1, nbth::Fault::throw_int(512));
       },
       1},
  };
  register_plugin();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    host_.faults().clear();
    host_.project().script_engine = nullptr;
    c.arrange(host_);
    const size_t before = host_.project().scripts.size();
    script_request = ScriptRequest{1, 7, 2, 1, kScriptCreateCamera, 0, 0.0, 0.0, 0.0};
    EXPECT_EQ(host_.idle(), std::vector<A_Err>{0});
    EXPECT_EQ(script_request.pending, 0);
    EXPECT_EQ(host_.project().scripts.size(), before + c.scripts_run);
    if (std::string(c.what) != "freeing the reply fails") {
      EXPECT_EQ(host_.ledger().outstanding(nbth::kLedgerMemHandle), 0) << host_.ledger().report();
    }
  }
  // The handle whose release threw on purpose is the only one the host still holds.
  EXPECT_EQ(host_.ledger().outstanding(nbth::kLedgerMemHandle), 1);
  host_.ledger().clear();
}

TEST_F(Idle, PremiereKeepsTheBasicSuiteButRegistersNothing) {
  host_.set_application(PF_ApplId_PREMIERE);
  for (const char* match_name : {"VantorellNimbrelleH", "VantorellNimbrelleSkyMatch"}) {
    SCOPED_TRACE(match_name);
    reset_plugin_process_state();
    EXPECT_EQ(host_.global_setup(host_.apply(*plugin_, match_name)).err, PF_Err_NONE);
    EXPECT_EQ(basic_suite.load(), host_.basic_suite());
    EXPECT_EQ(plugin_id.load(), 0u);
    EXPECT_FALSE(idle_hook_registered);
  }
  EXPECT_TRUE(host_.project().registrations.empty());
  // register_aegp_plugin itself stops before registering under Premiere Pro.
  reset_plugin_process_state();
  PF_InData in = host_.make_in_data(host_.apply(*plugin_, "VantorellNimbrelleH"));
  register_aegp_plugin(&in);
  EXPECT_EQ(basic_suite.load(), host_.basic_suite());
  EXPECT_TRUE(host_.project().registrations.empty());
  EXPECT_EQ(host_.faults().calls("AcquireSuite"), 2);  // the two cache-on-load acquisitions
}

TEST_F(Idle, GlobalSetupKeepsTheLatestBasicSuite) {
  register_plugin();
  EXPECT_EQ(basic_suite.load(), host_.basic_suite());
  // A later set-up with another basic suite (here: none) replaces it, registration or not.
  PF_InData in = host_.make_in_data(host_.apply(*plugin_, "VantorellNimbrelleSkyMatch"));
  in.pica_basicP = nullptr;
  register_aegp_plugin(&in);
  EXPECT_EQ(basic_suite.load(), nullptr);
  EXPECT_NE(plugin_id.load(), 0u);
}

}  // namespace
