// The Light Model watcher, with the plug-in's code linked in, registered through global set-up and
// driven by the simulated host's idle loop. The watcher reads a clock of the test's (so no test
// waits or depends on how fast it runs); the host counts the window refreshes it asks for.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "effect/param_host.h"
#include "effect/param_index.h"
#include "exchange/light_model_watcher.h"
#include "host/aegp_scoped.h"
#include "linked_plugin.h"

namespace {

using nbth::Fault;
using nbth::Value;

constexpr int64_t kMs = 1000000;
constexpr int64_t kSecond = 1000 * kMs;

int64_t g_now = 0;
int64_t test_clock() noexcept { return g_now; }

// FNV-1a over bytes, one at a time: the reference the 64-bit fold is checked against.
uint64_t fnv1a_bytes(uint64_t h, const std::vector<uint8_t>& bytes) {
  for (uint8_t b : bytes) {
    h ^= b;
    h *= 0x100000001b3ull;
  }
  return h;
}

// The eight bytes of a value, least significant first, taken by division.
std::vector<uint8_t> bytes_of(uint64_t v) {
  std::vector<uint8_t> out;
  for (int i = 0; i < 8; ++i) {
    out.push_back(static_cast<uint8_t>(v % 256));
    v /= 256;
  }
  return out;
}

// A hash of several values, each folded in as its eight bytes by the reference.
uint64_t reference_hash(uint64_t h, const std::vector<uint64_t>& values) {
  for (uint64_t v : values) h = fnv1a_bytes(h, bytes_of(v));
  return h;
}

// Hidden-flag patterns over light_model_params (bit i: parameter i hidden).
constexpr uint32_t kRightWhenOn = 0x7;   // Backlight Glow, Inner Light, Hardness
constexpr uint32_t kRightWhenOff = 0x8;  // Softness
constexpr uint32_t kAllHidden = 0xF;

class Watcher : public ::testing::Test {
 public:
  void SetUp() override {
    reset_plugin_process_state();
    light_model_watch_clock = &test_clock;
    g_now = 100 * kSecond;
    plugin_ = &host_.adopt(linked_plugin());
    nbth::Project& project = host_.project();
    // An item ahead of the comp, so its item ID is not 1.
    project.add_footage("Plate", 1920, 1080);
    comp_ = &project.add_comp(1920, 1080);
    project.active_item = comp_->item_id;
    layer_ = &project.add_solid(*comp_, "Clouds");
    fx_ = &add_cloud(*layer_);
    ASSERT_EQ(host_.global_setup(*fx_).err, PF_Err_NONE);
    ASSERT_NE(plugin_id.load(), 0u);
    ASSERT_EQ(project.idle_hooks.size(), 1u);
  }
  void TearDown() override {
    EXPECT_TRUE(host_.ledger().balanced()) << host_.ledger().report();
    EXPECT_EQ(host_.project().undo_problems(), "");
    reset_plugin_process_state();
  }

  nbth::EffectInstance& add_cloud(nbth::Layer& layer) {
    nbth::EffectInstance& fx = host_.apply(*plugin_, "VantorellNimbrelleH");
    EXPECT_EQ(host_.create_instance(fx).err, PF_Err_NONE);
    host_.project().attach_effect(layer, fx);
    return fx;
  }
  // Another effect (Sky Match), which the watcher passes over.
  void add_other(nbth::Layer& layer) {
    host_.project().attach_effect(layer, host_.apply(*plugin_, "VantorellNimbrelleSkyMatch"));
  }

  // Light Model and the hidden flags of the four parameters, straight into the instance's streams.
  static void set_state(nbth::EffectInstance& fx, bool on, uint32_t hidden) {
    fx.params.at(P_LIGHT_MODEL).set(Value::of(on ? 1 : 0));
    for (int i = 0; i < 4; ++i) {
      nbth::ParamSlot& slot = fx.params.at(static_cast<size_t>(light_model_params[i]));
      if ((hidden >> i) & 1u) {
        slot.dyn_flags |= AEGP_DynStreamFlag_HIDDEN;
      } else {
        slot.dyn_flags &= ~AEGP_DynStreamFlag_HIDDEN;
      }
    }
  }

  void select_layer(const nbth::Layer& layer) { comp_->selection.push_back({layer.id, -1}); }
  void select_effect(const nbth::Layer& layer, int index) {
    comp_->selection.push_back({layer.id, index});
  }

  // One idle call at the current test time; true when the watcher polled in it.
  bool idle() {
    const int64_t before = light_model_watch.last_poll;
    EXPECT_EQ(host_.idle(), std::vector<A_Err>{0});
    return light_model_watch.last_poll != before;
  }
  bool idle_after(int64_t ns) {
    g_now += ns;
    return idle();
  }
  int refreshes() { return host_.project().refresh_count; }

  nbth::Host host_;
  nbth::Plugin* plugin_ = nullptr;
  nbth::Comp* comp_ = nullptr;
  nbth::Layer* layer_ = nullptr;
  nbth::EffectInstance* fx_ = nullptr;
};

TEST(WatcherHash, FoldMatchesAByteLoopAndAKnownValue) {
  // The reference itself against published FNV-1a 64 values.
  ASSERT_EQ(fnv1a_bytes(0xcbf29ce484222325ull, {'a'}), 0xaf63dc4c8601ec8cull);
  ASSERT_EQ(fnv1a_bytes(0xcbf29ce484222325ull, {'f', 'o', 'o', 'b', 'a', 'r'}),
            0x85944171f73967e8ull);
  const uint64_t starts[] = {kWatchHashStart, 0xcbf29ce484222325ull, 0};
  const uint64_t values[] = {0,
                             1,
                             0xff,
                             0x100,
                             0x0102030405060708ull,
                             0x8000000000000000ull,
                             ~0ull,
                             static_cast<uint64_t>(static_cast<int64_t>(-2))};
  for (uint64_t h : starts) {
    for (uint64_t v : values) {
      SCOPED_TRACE(testing::Message() << std::hex << h << " " << v);
      EXPECT_EQ(fnv1a_u64(h, v), fnv1a_bytes(h, bytes_of(v)));
    }
  }
  // Worked out by hand (by byte, from the start value): bytes 08 07 06 05 04 03 02 01.
  EXPECT_EQ(fnv1a_u64(kWatchHashStart, 0x0102030405060708ull), 0x361e2e8261da3acbull);
  EXPECT_EQ(kWatchHashStart, 0x14650fb0739d0383ull);
}

TEST_F(Watcher, VisibilityStateBitsAndCounts) {
  struct Case {
    bool on;
    uint32_t hidden;
    uint32_t bits;
    int wrong;
  };
  const Case cases[] = {
      {true, kRightWhenOn, 0x0F, 0},  {true, 0x0, 0x01, 3},         {true, kAllHidden, 0x1F, 1},
      {true, kRightWhenOff, 0x11, 4}, {true, 0x5, 0x0B, 1},         {false, kRightWhenOff, 0x10, 0},
      {false, 0x0, 0x00, 1},          {false, kAllHidden, 0x1E, 3}, {false, kRightWhenOn, 0x0E, 4},
      {false, 0x9, 0x12, 1},
  };
  SuiteHandler suites(host_.basic_suite());
  const StreamSuites s = acquire_stream_suites(suites);
  ScopedEffectRef effect(s.effect);
  ASSERT_EQ(s.effect->AEGP_GetLayerEffectByIndex(plugin_id.load(), host_.handles().layer(layer_->id),
                                                 0, effect.out()),
            PF_Err_NONE);
  const A_Time zero{0, 24};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.on << " hidden 0x" << std::hex << c.hidden);
    set_state(*fx_, c.on, c.hidden);
    uint32_t bits = 0xdead;
    EXPECT_EQ(light_model_visibility_state(suites, effect.get(), zero, &bits), c.wrong);
    EXPECT_EQ(bits, c.bits);
  }

  // Unreadable streams: Light Model gives 0 and no bits; a parameter's flags leave it out.
  struct Fail {
    const char* call;
    int nth;
    Fault fault;
    bool on;
    uint32_t hidden;
    uint32_t bits;
    int wrong;
  };
  const Fail fails[] = {
      {"AEGP_GetNewEffectStreamByIndex", 1, Fault::error(516), true, 0x0, 0x00, 0},
      {"AEGP_GetNewStreamValue", 1, Fault::error(516), true, 0x0, 0x00, 0},
      {"AEGP_GetNewStreamValue", 1, Fault::throw_int(4), false, kAllHidden, 0x00, 0},
      // The first flags read is Backlight Glow's, the fourth Softness's.
      {"AEGP_GetDynamicStreamFlags", 1, Fault::error(516), true, 0x0, 0x01, 2},
      {"AEGP_GetDynamicStreamFlags", 4, Fault::error(516), true, kAllHidden, 0x0F, 0},
      // Inner Light left out; Softness shown with Light Model off is still wrong.
      {"AEGP_GetNewEffectStreamByIndex", 3, Fault::throw_other(), false, 0x0, 0x00, 1},
      {"AEGP_GetNewEffectStreamByIndex", 5, Fault::error(516), false, 0x0, 0x00, 0},
  };
  for (const Fail& f : fails) {
    SCOPED_TRACE(testing::Message() << f.call << " #" << f.nth);
    set_state(*fx_, f.on, f.hidden);
    host_.faults().clear();
    host_.faults().fail_call(f.call, f.nth, f.fault);
    uint32_t bits = 0xdead;
    EXPECT_EQ(light_model_visibility_state(suites, effect.get(), zero, &bits), f.wrong);
    EXPECT_EQ(bits, f.bits);
  }
  host_.faults().clear();
}

TEST_F(Watcher, LightModelIsReadAfterExpressionsAtTheCompsCurrentTime) {
  // Hidden flags right for Light Model on: only an "off" reading is a mismatch.
  set_state(*fx_, false, kRightWhenOn);
  select_layer(*layer_);
  // The layer starts 2 s into the comp; Light Model is on at layer time 1 s only (comp time 3 s).
  layer_->start = 2.0;
  nbth::ParamSlot& lm = fx_->params.at(P_LIGHT_MODEL);
  lm.set_key(0.0, Value::of(0));
  lm.set_key(1.0, Value::of(1));
  lm.set_key(2.0, Value::of(0));
  comp_->current_time = 3.0;
  ASSERT_TRUE(idle());
  EXPECT_EQ(refreshes(), 0);
  EXPECT_EQ(light_model_watch.mismatch_hash, 0u);

  // The comp's time cannot be read: the watcher looks at comp time 0, where Light Model is off.
  host_.faults().fail_call("AEGP_GetItemCurrentTime", 1, Fault::error(516), true);
  ASSERT_TRUE(idle_after(250 * kMs));
  EXPECT_EQ(refreshes(), 1);
  host_.faults().clear();

  // An expression turns Light Model off whatever the keys and the static value say.
  lm.keys.clear();
  layer_->start = 0.0;
  set_state(*fx_, true, kRightWhenOn);
  lm.expression = "0";
  lm.expression_enabled = true;
  light_watch_reset = true;
  ASSERT_TRUE(idle_after(kSecond));
  EXPECT_EQ(refreshes(), 2);

  // An expression result of NaN (from an engine of the test's; the host's own refuses one) counts
  // as on: the flags are right, nothing is asked for.
  const auto engine = host_.project().expression_engine;
  host_.project().expression_engine = [](nbth::Project&, const nbth::StreamAddress&, double,
                                         Value* out, std::string*) {
    out->v[0] = std::nan("");
    return true;
  };
  light_model_watch = LightModelWatch{};
  g_now += 10 * kSecond;
  ASSERT_TRUE(idle());
  EXPECT_EQ(light_model_watch.mismatch_hash, 0u);
  EXPECT_EQ(refreshes(), 2);
  host_.project().expression_engine = engine;
  lm.expression_enabled = false;
}

TEST_F(Watcher, QuietPollingSlowsToOnceASecondAfterEightPolls) {
  struct Case {
    const char* what;
    std::function<void(Watcher&)> arrange;
  };
  const Case cases[] = {
      {"no active item", [](Watcher& t) { t.host_.project().active_item = 0; }},
      {"active item is footage",
       [](Watcher& t) {
         t.host_.project().active_item = t.host_.project().add_footage("Plate", 640, 480).id;
       }},
      {"nothing selected", [](Watcher&) {}},
      {"a layer without cloud effects",
       [](Watcher& t) { t.select_layer(t.host_.project().add_null(*t.comp_, "Null")); }},
      {"a cloud effect in the right state",
       [](Watcher& t) {
         set_state(*t.fx_, true, kRightWhenOn);
         t.select_layer(*t.layer_);
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    light_model_watch = LightModelWatch{};
    host_.project().active_item = comp_->item_id;
    comp_->selection.clear();
    c.arrange(*this);
    ASSERT_TRUE(idle());
    EXPECT_EQ(light_model_watch.quiet_polls, 1);
    // Fast: every 250 ms, not sooner.
    for (int poll = 2; poll <= 8; ++poll) {
      EXPECT_FALSE(idle_after(250 * kMs - 1));
      EXPECT_TRUE(idle_after(1));
      EXPECT_EQ(light_model_watch.quiet_polls, poll);
    }
    // Slow: once a second, and the count stays at 8.
    EXPECT_FALSE(idle_after(250 * kMs));
    EXPECT_FALSE(idle_after(750 * kMs - 1));
    EXPECT_TRUE(idle_after(1));
    EXPECT_TRUE(idle_after(kSecond));
    EXPECT_EQ(light_model_watch.quiet_polls, 8);
    EXPECT_EQ(refreshes(), 0);
    EXPECT_EQ(light_model_watch.refreshes, 0);
  }
}

TEST_F(Watcher, PollsAtTheFirstIdleCallAndNotWhileTheClockStandsBehind) {
  ASSERT_TRUE(idle());
  EXPECT_EQ(light_model_watch.last_poll, g_now);
  // A clock that went back counts as no interval passed.
  g_now -= 5 * kSecond;
  EXPECT_FALSE(idle());
  EXPECT_FALSE(idle_after(5 * kSecond + 249 * kMs));
  EXPECT_TRUE(idle_after(kMs));
}

TEST_F(Watcher, ChangingTheSelectionBringsFastPollingBack) {
  set_state(*fx_, true, kRightWhenOn);
  nbth::Layer& other = host_.project().add_null(*comp_, "Null");
  select_layer(*layer_);
  ASSERT_TRUE(idle());
  for (int i = 0; i < 7; ++i) ASSERT_TRUE(idle_after(250 * kMs));
  ASSERT_EQ(light_model_watch.quiet_polls, 8);
  ASSERT_FALSE(idle_after(250 * kMs));
  ASSERT_TRUE(idle_after(750 * kMs));

  struct Step {
    const char* what;
    std::function<void()> change;
  };
  const Step steps[] = {
      {"another layer selected", [&] { comp_->selection = {{other.id, -1}}; }},
      {"a layer added to the selection", [&] { select_layer(*layer_); }},
      {"an effect item instead of its layer", [&] { comp_->selection = {{layer_->id, 0}}; }},
      {"another comp made active",
       [&] {
         nbth::Comp& second = host_.project().add_comp(1280, 720);
         host_.project().active_item = second.item_id;
       }},
  };
  for (const Step& s : steps) {
    SCOPED_TRACE(s.what);
    // Back to slow polling first.
    for (int i = 0; i < 8; ++i) idle_after(kSecond);
    ASSERT_EQ(light_model_watch.quiet_polls, 8);
    ASSERT_FALSE(idle_after(250 * kMs));
    const uint64_t before = light_model_watch.selection_hash;
    s.change();
    // The change shows at the next (slow) poll, and from there polling is fast again.
    ASSERT_TRUE(idle_after(750 * kMs));
    EXPECT_NE(light_model_watch.selection_hash, before);
    EXPECT_EQ(light_model_watch.quiet_polls, 1);
    EXPECT_TRUE(idle_after(250 * kMs));
  }
  EXPECT_EQ(refreshes(), 0);
}

TEST_F(Watcher, ResetFlagRestartsFastPollingAndTheRefreshBudget) {
  select_layer(*layer_);
  set_state(*fx_, true, kRightWhenOn);
  ASSERT_TRUE(idle());
  for (int i = 0; i < 7; ++i) ASSERT_TRUE(idle_after(250 * kMs));
  ASSERT_EQ(light_model_watch.quiet_polls, 8);

  // Cleared at the next idle call even when no poll is due yet.
  light_watch_reset = true;
  EXPECT_FALSE(idle_after(100 * kMs));
  EXPECT_FALSE(light_watch_reset);
  EXPECT_EQ(light_model_watch.quiet_polls, 0);
  EXPECT_TRUE(idle_after(150 * kMs));
  EXPECT_EQ(light_model_watch.quiet_polls, 1);

  // A spent budget starts again after a reset.
  set_state(*fx_, true, kAllHidden);
  for (int i = 0; i < 3; ++i) ASSERT_TRUE(idle_after(kSecond));
  ASSERT_EQ(refreshes(), 3);
  for (int i = 0; i < 12; ++i) idle_after(250 * kMs);
  ASSERT_EQ(refreshes(), 3);
  light_watch_reset = true;
  g_now += kSecond;
  idle();
  EXPECT_EQ(refreshes(), 4);
  EXPECT_EQ(light_model_watch.refreshes, 1);
}

TEST_F(Watcher, AMismatchGetsThreeRefreshesASecondApartThenQuiet) {
  select_layer(*layer_);
  set_state(*fx_, true, kAllHidden);  // Softness hidden with Light Model on: one wrong
  // The refreshes asked for, by poll, every 250 ms: polling stays fast while the budget lasts,
  // then 8 polls count as quiet (polls 9 to 16).
  std::vector<int> refresh_polls;
  for (int poll = 0; poll <= 16; ++poll) {
    const int before = refreshes();
    ASSERT_TRUE(poll == 0 ? idle() : idle_after(250 * kMs));
    if (refreshes() != before) refresh_polls.push_back(poll);
  }
  EXPECT_EQ(refresh_polls, (std::vector<int>{0, 4, 8}));
  EXPECT_EQ(light_model_watch.refreshes, 3);
  EXPECT_EQ(light_model_watch.quiet_polls, 8);
  EXPECT_FALSE(idle_after(250 * kMs));
  for (int i = 0; i < 5; ++i) EXPECT_TRUE(idle_after(kSecond));
  EXPECT_EQ(refreshes(), 3);

  // Put right, the situation is quiet; broken the same way again, it gets a new budget.
  set_state(*fx_, true, kRightWhenOn);
  ASSERT_TRUE(idle_after(kSecond));
  EXPECT_EQ(light_model_watch.mismatch_hash, 0u);
  EXPECT_EQ(light_model_watch.refreshes, 0);
  set_state(*fx_, true, kAllHidden);
  ASSERT_TRUE(idle_after(kSecond));
  EXPECT_EQ(refreshes(), 4);
}

TEST_F(Watcher, AMismatchWaitsForASecondSinceTheLastRefresh) {
  select_layer(*layer_);
  set_state(*fx_, false, kAllHidden);
  struct Case {
    int64_t refreshed_before;  // how long before the first poll the last refresh was asked for
    int refresh_poll;          // the poll (every 250 ms from the first) that asks for the next one
  };
  const Case cases[] = {{250 * kMs, 3}, {250 * kMs - 1, 4}, {kSecond, 0}, {5 * kSecond, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.refreshed_before);
    light_model_watch = LightModelWatch{};
    g_now += 10 * kSecond;
    light_model_watch.last_refresh = g_now - c.refreshed_before;
    const int before = refreshes();
    for (int poll = 0; poll <= c.refresh_poll; ++poll) {
      ASSERT_TRUE(poll == 0 ? idle() : idle_after(250 * kMs));
      EXPECT_EQ(refreshes(), before + (poll == c.refresh_poll ? 1 : 0)) << poll;
    }
    EXPECT_EQ(light_model_watch.last_refresh, g_now);
    EXPECT_EQ(light_model_watch.refreshes, 1);
    EXPECT_EQ(light_model_watch.quiet_polls, 0);
  }
}

TEST_F(Watcher, ASecondMismatchingEffectRestartsTheBudget) {
  // Two cloud effects on the selected layer; the second is right at first.
  nbth::EffectInstance& second = add_cloud(*layer_);
  select_layer(*layer_);
  set_state(*fx_, true, kAllHidden);
  set_state(second, false, kRightWhenOff);
  ASSERT_TRUE(idle());
  for (int i = 0; i < 12; ++i) ASSERT_TRUE(idle_after(kSecond));
  ASSERT_EQ(refreshes(), 3);
  ASSERT_EQ(light_model_watch.quiet_polls, 8);
  const uint64_t first_hash = light_model_watch.mismatch_hash;
  const uint64_t selection = light_model_watch.selection_hash;

  // The second goes wrong too: the selection is the same, the mismatches are not. The next (slow)
  // poll refreshes and brings fast polling back.
  set_state(second, false, 0x0);
  ASSERT_TRUE(idle_after(kSecond));
  EXPECT_EQ(refreshes(), 4);
  EXPECT_EQ(light_model_watch.quiet_polls, 0);
  EXPECT_TRUE(idle_after(250 * kMs));
  for (int i = 0; i < 12; ++i) ASSERT_TRUE(idle_after(kSecond));
  EXPECT_EQ(refreshes(), 6);
  EXPECT_EQ(light_model_watch.selection_hash, selection);
  EXPECT_NE(light_model_watch.mismatch_hash, first_hash);

  // A different wrong set on the same effect is a new situation as well.
  set_state(second, true, 0x0);
  for (int i = 0; i < 12; ++i) ASSERT_TRUE(idle_after(kSecond));
  EXPECT_EQ(refreshes(), 9);
}

TEST_F(Watcher, HashesFollowWhatWasExamined) {
  // Layer: Sky Match at 0, a wrong cloud effect at 1, a right one at 2.
  nbth::Layer& layer = host_.project().add_solid(*comp_, "More Clouds");
  nbth::Layer& empty = host_.project().add_null(*comp_, "Null");
  add_other(layer);
  nbth::EffectInstance& wrong = add_cloud(layer);
  nbth::EffectInstance& right = add_cloud(layer);
  set_state(wrong, false, 0x1);  // Backlight Glow hidden, Softness shown: two wrong, bits 0b00010
  set_state(right, true, kRightWhenOn);
  set_state(*fx_, true, kRightWhenOn);
  const uint64_t item = static_cast<uint64_t>(comp_->item_id);
  const uint64_t id = layer.id;
  const uint64_t null_id = empty.id;
  const uint64_t once = reference_hash(kWatchHashStart, {id, 1, 0x2});

  struct Case {
    const char* what;
    std::vector<nbth::Comp::Selected> selection;
    uint64_t selection_hash;
    uint64_t mismatch_hash;
  };
  const Case cases[] = {
      {"nothing selected", {}, reference_hash(kWatchHashStart, {item, 0}), 0},
      {"the layer", {{layer.id, -1}}, reference_hash(kWatchHashStart, {item, 1, 1, id, 0}), once},
      {"a null, then the layer",
       {{empty.id, -1}, {layer.id, -1}},
       reference_hash(kWatchHashStart, {item, 2, 1, null_id, 0, 1, id, 0}),
       once},
      // Each effect item examines all of its layer's effects: the wrong one counts twice.
      {"two effect items of the layer",
       {{layer.id, 2}, {layer.id, 0}},
       reference_hash(kWatchHashStart, {item, 2, 3, id, 2, 3, id, 0}),
       reference_hash(once, {id, 1, 0x2})},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    light_model_watch = LightModelWatch{};
    comp_->selection = c.selection;
    const int before = refreshes();
    g_now += 10 * kSecond;
    ASSERT_TRUE(idle());
    EXPECT_EQ(light_model_watch.selection_hash, c.selection_hash);
    EXPECT_EQ(light_model_watch.mismatch_hash, c.mismatch_hash);
    EXPECT_EQ(refreshes(), before + (c.mismatch_hash != 0 ? 1 : 0));
    EXPECT_EQ(light_model_watch.refreshes, c.mismatch_hash != 0 ? 1 : 0);
  }
}

TEST_F(Watcher, SelectionItemsAfterTheSixtyFourthAreNotExamined) {
  set_state(*fx_, true, kAllHidden);
  std::vector<nbth::Layer*> nulls;
  for (int i = 0; i < 64; ++i) {
    nulls.push_back(&host_.project().add_null(*comp_, "Null " + std::to_string(i)));
  }
  for (int ahead : {63, 64}) {
    SCOPED_TRACE(ahead);
    light_model_watch = LightModelWatch{};
    comp_->selection.clear();
    for (int i = 0; i < ahead; ++i) select_layer(*nulls[static_cast<size_t>(i)]);
    select_layer(*layer_);
    const int before = refreshes();
    g_now += 10 * kSecond;
    ASSERT_TRUE(idle());
    // The 64th item is looked at; the 65th is not (though the count still goes into the hash).
    EXPECT_EQ(refreshes(), before + (ahead < 64 ? 1 : 0));
    EXPECT_EQ(light_model_watch.mismatch_hash != 0, ahead < 64);
  }
  // The unexamined item does not go into the selection hash: selecting another layer in its place
  // leaves the hash alone.
  const uint64_t hash = light_model_watch.selection_hash;
  comp_->selection.back() = {nulls[0]->id, -1};
  light_model_watch = LightModelWatch{};
  g_now += 10 * kSecond;
  ASSERT_TRUE(idle());
  EXPECT_EQ(light_model_watch.selection_hash, hash);
}

TEST_F(Watcher, EffectsAfterTheSixtyFourthOnALayerAreNotExamined) {
  for (int ahead : {63, 64}) {
    SCOPED_TRACE(ahead);
    nbth::Layer& layer = host_.project().add_solid(*comp_, "Busy " + std::to_string(ahead));
    for (int i = 0; i < ahead; ++i) add_other(layer);
    nbth::EffectInstance& fx = add_cloud(layer);
    set_state(fx, false, kAllHidden);
    light_model_watch = LightModelWatch{};
    comp_->selection = {{layer.id, -1}};
    const int before = refreshes();
    g_now += 10 * kSecond;
    ASSERT_TRUE(idle());
    EXPECT_EQ(refreshes(), before + (ahead < 64 ? 1 : 0));
    const uint64_t expected =
        ahead < 64 ? reference_hash(kWatchHashStart, {static_cast<uint64_t>(layer.id),
                                                      static_cast<uint64_t>(ahead), 0x1E})
                   : 0;
    EXPECT_EQ(light_model_watch.mismatch_hash, expected);
  }
}

TEST_F(Watcher, HostFailuresShrinkWhatIsExamined) {
  // The cloud effect is second on its layer, after Sky Match.
  nbth::Layer& layer = host_.project().add_solid(*comp_, "Second");
  add_other(layer);
  nbth::EffectInstance& fx = add_cloud(layer);
  set_state(fx, true, kAllHidden);
  const uint64_t item = static_cast<uint64_t>(comp_->item_id);
  const uint64_t id = layer.id;
  const uint64_t whole = reference_hash(kWatchHashStart, {item, 1, 1, id, 0});

  struct Case {
    const char* call;
    int nth;
    Fault fault;
    bool refresh;
    uint64_t selection_hash;  // 0: the poll ended before it looked at anything
  };
  const Case cases[] = {
      {"", 0, Fault::error(0), true, whole},
      {"AEGP_GetActiveItem", 1, Fault::error(516), false, kWatchHashStart},
      {"AEGP_GetItemType", 1, Fault::error(516), false, kWatchHashStart},
      {"AEGP_GetCompFromItem", 1, Fault::error(516), false, kWatchHashStart},
      {"AEGP_GetItemID", 1, Fault::error(516), true, reference_hash(kWatchHashStart, {1, 1, id, 0})},
      {"AEGP_GetNewCollectionFromCompSelection", 1, Fault::error(516), false,
       reference_hash(kWatchHashStart, {item})},
      {"AEGP_GetCollectionNumItems", 1, Fault::error(516), false,
       reference_hash(kWatchHashStart, {item, 0})},
      {"AEGP_GetCollectionItemByIndex", 1, Fault::error(516), false,
       reference_hash(kWatchHashStart, {item, 1})},
      {"AEGP_GetLayerID", 1, Fault::error(516), true, reference_hash(kWatchHashStart, {item, 1, 1, 0, 0})},
      {"AEGP_GetLayerNumEffects", 1, Fault::error(516), false, whole},
      // The first effect (Sky Match) is skipped, the cloud effect still examined; and the reverse.
      {"AEGP_GetLayerEffectByIndex", 1, Fault::error(516), true, whole},
      {"AEGP_GetLayerEffectByIndex", 2, Fault::error(516), false, whole},
      // The same, from a host that hands the reference out as it fails: it is given back.
      {"AEGP_GetLayerEffectByIndex", 1, Fault::error_handing_out(516), true, whole},
      {"AEGP_GetLayerEffectByIndex", 2, Fault::error_handing_out(516), false, whole},
      {"AEGP_GetEffectMatchName", 2, Fault::error(516), false, whole},
      {"AEGP_GetInstalledKeyFromLayerEffect", 2, Fault::error(516), false, whole},
      // A throwing match-name read leaves that effect out; any other host call that throws ends
      // the poll. Everything the host handed out is given back.
      {"AEGP_GetEffectMatchName", 2, Fault::throw_other(), false, whole},
      {"AEGP_GetLayerNumEffects", 1, Fault::throw_int(4), false, 0},
      {"AEGP_GetCollectionItemByIndex", 1, Fault::throw_bad_alloc(), false, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.call << " #" << c.nth);
    light_model_watch = LightModelWatch{};
    light_model_watch.selection_hash = 0x5eed;
    comp_->selection = {{layer.id, -1}};
    host_.faults().clear();
    if (c.nth > 0) host_.faults().fail_call(c.call, c.nth, c.fault);
    const int before = refreshes();
    g_now += 10 * kSecond;
    ASSERT_TRUE(idle());
    EXPECT_EQ(refreshes(), before + (c.refresh ? 1 : 0));
    EXPECT_EQ(light_model_watch.selection_hash, c.selection_hash != 0 ? c.selection_hash : 0x5eed);
    EXPECT_TRUE(host_.ledger().balanced()) << host_.ledger().report();
  }
  host_.faults().clear();
}

TEST_F(Watcher, AMissingSuiteEndsThePoll) {
  select_layer(*layer_);
  set_state(*fx_, true, kAllHidden);
  const char* const suites[][2] = {
      {kAEGPItemSuite, "14"},       {kAEGPCompSuite, "26"},          {kAEGPCollectionSuite, "2"},
      {kAEGPLayerSuite, "15"},      {kAEGPEffectSuite, "4"},         {kAEGPStreamSuite, "9"},
      {kAEGPDynamicStreamSuite, "5"},
  };
  for (const auto& s : suites) {
    SCOPED_TRACE(s[0]);
    light_model_watch = LightModelWatch{};
    const int version = std::stoi(s[1]);
    host_.faults().withdraw_suite(s[0], version);
    g_now += 10 * kSecond;
    ASSERT_TRUE(idle());
    EXPECT_EQ(refreshes(), 0);
    EXPECT_EQ(light_model_watch.selection_hash, 0u);
    EXPECT_EQ(light_model_watch.quiet_polls, 0);
    host_.faults().restore_suite(s[0], version);
  }
  // Without the refresh suite the watcher still spends its budget, and asks for nothing it
  // cannot get.
  light_model_watch = LightModelWatch{};
  host_.faults().withdraw_suite(kPFAdvAppSuite, 2);
  g_now += 10 * kSecond;
  ASSERT_TRUE(idle());
  EXPECT_EQ(refreshes(), 0);
  EXPECT_EQ(light_model_watch.refreshes, 1);
  EXPECT_EQ(light_model_watch.last_refresh, g_now);
  host_.faults().restore_suite(kPFAdvAppSuite, 2);
  // A refusing refresh is swallowed as well.
  host_.faults().fail_call("PF_RefreshAllWindows", 1, Fault::throw_int(4));
  ASSERT_TRUE(idle_after(kSecond));
  EXPECT_EQ(light_model_watch.refreshes, 2);
  host_.faults().clear();
}

}  // namespace
