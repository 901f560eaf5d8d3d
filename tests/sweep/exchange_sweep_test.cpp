// The fault sweep of the main effect's exchange: Copy, Paste and Link through the settings rows'
// buttons, and Create Camera and Create Null through their parameter buttons, each on the built
// deliverable loaded into a fresh simulated host per run. Every host call a scenario makes fails in
// turn, with an error code and then with a thrown exception. However a run fails, the commands
// answer with success or a host error, nothing the host handed out stays out, every undo group is
// closed, and the project holds either the whole change or none of it: a paste writes all its
// values in one script or writes nothing, a button makes its layer and its links or nothing.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <cstdio>
#include <string>
#include <vector>

#include "effect/param_index.h"
#include "testhost/custom_ui.h"
#include "testhost/host.h"
#include "tests/sweep/sweep.h"

namespace {

using nbsweep::expect_given_back;
using nbsweep::host_answer;

using nbth::Fault;
using nbth::Value;

constexpr const char* kMain = "VantorellNimbrelleH";
constexpr int kCopyButton = 0, kPasteButton = 1;

// The values the source effect gets, one or two per settings group, all linkable, each a value
// Copy stores exactly (colours on 8-bit steps, angles on fixed-point steps). Light Model stays at
// its default in both effects, so the steps around the paste script have nothing to set.
struct SourceValue {
  int param;
  Value value;
};
const SourceValue kSourceValues[] = {
    {P_COVERAGE, Value::of(60.0)},
    {P_WIND_SPEED, Value::of(40.0)},
    {P_TILT, Value::of(12.0)},
    {P_SUN_DIRECTION, Value::of(33.0)},
    {P_SUN_COLOR, Value::of(200 / 255.0, 120 / 255.0, 40 / 255.0, 1.0)},
    {P_ZENITH_COLOR, Value::of(20 / 255.0, 90 / 255.0, 160 / 255.0, 1.0)},
    {P_HAZE, Value::of(35.0)},
    {P_SATURATION, Value::of(150.0)},
};

// A comp with two layers, each with the main effect: A (the source, with kSourceValues) above B
// (the target, at its defaults). The plug-in is a fresh copy of a built deliverable, registered with
// the project API by global set-up. Both deliverables build the exchange from the same source; the
// macOS one loads in a fraction of the time the Windows one (with its CUDA runtime) takes, which
// hundreds of runs per scenario multiply, so the scenarios run on it but for Copy.
struct Stage {
  nbth::Host host;
  nbth::Plugin* plugin = nullptr;
  nbth::Comp* comp = nullptr;
  nbth::Layer* layer_a = nullptr;
  nbth::Layer* layer_b = nullptr;
  nbth::EffectInstance* a = nullptr;
  nbth::EffectInstance* b = nullptr;
  std::vector<Value> b_before;  // B's values of kSourceValues before the scenario

  explicit Stage(const char* deliverable = NB_PLUGIN_MAC_PATH) {
    plugin = &host.load(deliverable);
    nbth::Project& project = host.project();
    comp = &project.add_comp(1920, 1080, "Main");
    layer_b = &project.add_solid(*comp, "B");
    layer_a = &project.add_solid(*comp, "A");
    a = &host.apply(*plugin, kMain);
    b = &host.apply(*plugin, kMain);
    project.attach_effect(*layer_a, *a);
    project.attach_effect(*layer_b, *b);
    EXPECT_EQ(host.global_setup(*a).err, PF_Err_NONE);
    EXPECT_EQ(host.create_instance(*a).err, PF_Err_NONE);
    EXPECT_EQ(host.create_instance(*b).err, PF_Err_NONE);
    EXPECT_FALSE(project.idle_hooks.empty()) << "global set-up installed no idle hook";
    for (const SourceValue& s : kSourceValues) {
      EXPECT_TRUE(project.set_static_value(address(*a, s.param), s.value, "test"));
      b_before.push_back(base_value(*b, s.param));
      EXPECT_NE(b_before.back(), s.value) << "parameter " << s.param << " is already the source's in B";
    }
  }

  nbth::StreamAddress address(const nbth::EffectInstance& fx, int index) {
    return nbth::StreamAddress::param(host.project().layer_of_effect(fx.serial)->id, fx.serial, index);
  }
  Value base_value(const nbth::EffectInstance& fx, int index) {
    return host.project().value_at(address(fx, index), comp->current_time, true);
  }
  Value value(const nbth::EffectInstance& fx, int index) {
    return host.project().value_at(address(fx, index), comp->current_time, false);
  }
  const std::string& expression(const nbth::EffectInstance& fx, int index) {
    return host.project().stream_state(address(fx, index))->expression;
  }
};

// A settings-row button pressed and let go, as match_plate presses them.
PF_Err press(nbth::EffectPanel& panel, int row, int button, A_long modifiers = PF_Mod_NONE) {
  const nbth::EventResult down = panel.click_button(row, button, modifiers);
  const PF_Rect f = panel.frame(row);
  const nbth::EventResult up =
      panel.drag(row, PF_Point{static_cast<A_long>(f.left + 40), static_cast<A_long>(f.top + 12)}, true);
  return down.command.err != PF_Err_NONE ? down.command.err : up.command.err;
}

bool near(const Value& a, const Value& b, double tolerance) {
  for (int c = 0; c < 4; ++c) {
    if (!(std::fabs(a.v[c] - b.v[c]) <= tolerance)) return false;
  }
  return true;
}

std::string text_of(const Value& v) {
  char buf[96];
  std::snprintf(buf, sizeof buf, "(%.6g, %.6g, %.6g, %.6g)", v.v[0], v.v[1], v.v[2], v.v[3]);
  return buf;
}

// How B ended up against the source: every value pasted ("all"), none ("none"), or a mix (the
// values listed). With `linked`, a pasted value is one whose stream has an expression that gives the
// source's value; an unpasted one has no expression and its old value. Colours may come through
// their 8-bit channels (a copy whose floating-point colour read failed).
std::string outcome(Stage& st, bool linked) {
  int pasted = 0, kept = 0;
  std::string mix;
  for (size_t i = 0; i < sizeof kSourceValues / sizeof kSourceValues[0]; ++i) {
    const SourceValue& s = kSourceValues[i];
    const bool has_expression = !st.expression(*st.b, s.param).empty();
    const Value now = linked ? st.value(*st.b, s.param) : st.base_value(*st.b, s.param);
    const bool is_source = near(now, s.value, 0.5 / 255.0) && has_expression == linked;
    const bool is_before = !has_expression && st.base_value(*st.b, s.param) == st.b_before[i];
    if (is_source) {
      ++pasted;
    } else if (is_before) {
      ++kept;
    } else {
      mix += " parameter " + std::to_string(s.param) + " = " + text_of(now) +
             (has_expression ? " with expression " + st.expression(*st.b, s.param) : "");
    }
  }
  const int n = static_cast<int>(sizeof kSourceValues / sizeof kSourceValues[0]);
  if (pasted == n) return "all";
  if (kept == n) return "none";
  return "mixed (" + std::to_string(pasted) + " pasted, " + std::to_string(kept) + " kept)" + mix;
}

// What every run ends with, whatever failed.
void expect_host_whole(Stage& st, const nbsweep::Run& run) { expect_given_back(st.host, run); }

void expect_idle_answers(const std::vector<A_Err>& answers, const nbsweep::Run& run) {
  for (const A_Err e : answers) EXPECT_TRUE(host_answer(e)) << run.label() << ": the idle hook answered " << e;
}

// The swept part of a press or click: the action, then the idle call that runs the job it recorded.
// Both must answer as a host expects, and the host must have everything back.
void run_swept_action(Stage& stage, nbsweep::Run& run, const char* what, const std::function<PF_Err()>& action) {
  run.arm(stage.host);
  const PF_Err err = action();
  const std::vector<A_Err> idle = stage.host.idle();
  run.finish(stage.host);
  stage.host.faults().clear();
  EXPECT_TRUE(host_answer(err)) << run.label() << ": the " << what << " answered " << err;
  expect_idle_answers(idle, run);
  expect_host_whole(stage, run);
}

const std::vector<Fault> kFaults = {Fault::error(PF_Err_OUT_OF_MEMORY), Fault::throw_bad_alloc(),
                                    Fault::throw_int(PF_Err_INTERNAL_STRUCT_DAMAGED)};

nbsweep::Options sweep_options() {
  nbsweep::Options o;
  o.faults = kFaults;
  return o;
}

// --- Copy ------------------------------------------------------------------------------------------

// Copy All Settings in A with one host call failing, then (with nothing failing) Paste All Settings
// in B. Copy goes on without what a failed call would have given (a zero owner, a colour through its
// 8-bit channels), so the paste brings every value over; a copy that stored nothing leaves Paste
// with nothing to do. Never some values and not others.
TEST(ExchangeSweep, CopyAllSettings) {
  const nbsweep::Stats st = nbsweep::sweep("copy all settings", [](nbsweep::Run& run) {
    Stage stage(NB_PLUGIN_WIN_PATH);
    nbth::EffectPanel panel_a(stage.host, *stage.a);
    nbth::EffectPanel panel_b(stage.host, *stage.b);
    const size_t alerts = stage.host.project().alerts.size();
    run.arm(stage.host);
    const PF_Err err = press(panel_a, P_ALL_SETTINGS, kCopyButton);
    run.finish(stage.host);
    stage.host.faults().clear();
    EXPECT_TRUE(host_answer(err)) << run.label() << ": Copy answered " << err;
    expect_host_whole(stage, run);

    EXPECT_EQ(press(panel_b, P_ALL_SETTINGS, kPasteButton), PF_Err_NONE) << run.label();
    expect_idle_answers(stage.host.idle(), run);
    const std::string got = outcome(stage, false);
    if (run.counting()) {
      EXPECT_EQ(got, "all") << run.label();
    } else {
      EXPECT_TRUE(got == "all" || got == "none") << run.label() << ": " << got;
    }
    EXPECT_EQ(stage.host.project().alerts.size(), alerts) << run.label();
    expect_host_whole(stage, run);
  }, sweep_options());
  EXPECT_GT(st.runs, 0);
  EXPECT_EQ(st.failures, 0);
}

// --- Paste and Link --------------------------------------------------------------------------------

// A copied All Settings pasted (or, with Alt held, Option on macOS, linked) into B: the click records the request,
// the next idle call runs it through one script in one undo group. With one host call failing, the
// click and the idle hook answer as a host does, no message is shown, and B has every value or none.
void sweep_paste(const char* name, bool link) {
  int pasted = 0, kept = 0;
  const nbsweep::Stats st = nbsweep::sweep(name, [&](nbsweep::Run& run) {
    Stage stage;
    nbth::EffectPanel panel_a(stage.host, *stage.a);
    nbth::EffectPanel panel_b(stage.host, *stage.b);
    EXPECT_EQ(press(panel_a, P_ALL_SETTINGS, kCopyButton), PF_Err_NONE);
    const size_t alerts = stage.host.project().alerts.size();
    run_swept_action(stage, run, "click", [&] {
      return press(panel_b, P_ALL_SETTINGS, kPasteButton, link ? PF_Mod_OPT_ALT_KEY : PF_Mod_NONE);
    });
    const std::string got = outcome(stage, link);
    if (run.counting()) {
      EXPECT_EQ(got, "all") << run.label();
    } else {
      EXPECT_TRUE(got == "all" || got == "none") << run.label() << ": " << got;
      (got == "all" ? pasted : kept) += got == "all" || got == "none" ? 1 : 0;
    }
    // Paste and Link end without a message, whatever stopped them.
    EXPECT_EQ(stage.host.project().alerts.size(), alerts) << run.label();
    // The source is never written.
    for (const SourceValue& s : kSourceValues) {
      EXPECT_EQ(stage.base_value(*stage.a, s.param), s.value) << run.label() << ": source parameter " << s.param;
    }
  }, sweep_options());
  std::printf("  %s: %d faulty runs pasted every value, %d none\n", name, pasted, kept);
  EXPECT_GT(st.runs, 0);
  EXPECT_EQ(st.failures, 0);
}

TEST(ExchangeSweep, PasteAllSettings) { sweep_paste("paste all settings", false); }
TEST(ExchangeSweep, LinkAllSettings) { sweep_paste("link all settings", true); }

// --- Create Camera and Create Null -----------------------------------------------------------------

int cameras_in(const nbth::Comp& comp) {
  int n = 0;
  for (const auto& l : comp.layers) n += l->is_camera() ? 1 : 0;
  return n;
}
int nulls_in(const nbth::Comp& comp) {
  int n = 0;
  for (const auto& l : comp.layers) n += l->null_layer ? 1 : 0;
  return n;
}

// A press of Create Camera in B: the press records the job, the next idle call runs its program in
// one undo group. Either the comp has a new camera named for the effect that B's Camera Link names,
// or the comp and B are as they were.
TEST(ExchangeSweep, CreateCamera) {
  const nbsweep::Stats st = nbsweep::sweep("create camera", [](nbsweep::Run& run) {
    Stage stage;
    const size_t layers = stage.comp->layers.size();
    const Value link_before = stage.base_value(*stage.b, P_CAMERA_LINK);
    run_swept_action(stage, run, "press", [&] { return stage.host.user_edit(*stage.b, P_CAMERA_LAYER, Value::of(1)).err; });
    const bool made = stage.comp->layers.size() == layers + 1;
    if (run.counting()) {
      EXPECT_TRUE(made) << run.label();
    }
    if (made) {
      const nbth::Layer& cam = stage.comp->layer_at(0);
      ASSERT_TRUE(cam.is_camera()) << run.label();
      EXPECT_EQ(cam.name, "Nimbrelle Camera") << run.label();
      EXPECT_EQ(cameras_in(*stage.comp), 1) << run.label();
      EXPECT_EQ(stage.base_value(*stage.b, P_CAMERA_LINK).v[0], static_cast<double>(cam.id)) << run.label();
    } else {
      EXPECT_EQ(stage.comp->layers.size(), layers) << run.label();
      EXPECT_EQ(cameras_in(*stage.comp), 0) << run.label();
      EXPECT_EQ(stage.base_value(*stage.b, P_CAMERA_LINK), link_before) << run.label();
    }
  }, sweep_options());
  EXPECT_GT(st.runs, 0);
  EXPECT_EQ(st.failures, 0);
}

// A press of Create Null in B: either a null above B's layer that B's Position follows through
// expressions, or the comp and B as they were.
TEST(ExchangeSweep, CreateNull) {
  const nbsweep::Stats st = nbsweep::sweep("create null", [](nbsweep::Run& run) {
    Stage stage;
    const size_t layers = stage.comp->layers.size();
    run_swept_action(stage, run, "press", [&] { return stage.host.user_edit(*stage.b, P_NULL_OBJECT, Value::of(1)).err; });
    const bool made = stage.comp->layers.size() == layers + 1;
    if (run.counting()) {
      EXPECT_TRUE(made) << run.label();
    }
    const int b_index = stage.host.project().layer_index(*stage.layer_b);
    if (made) {
      EXPECT_EQ(nulls_in(*stage.comp), 1) << run.label();
      ASSERT_GE(b_index, 1) << run.label();
      EXPECT_TRUE(stage.comp->layer_at(static_cast<size_t>(b_index - 1)).null_layer) << run.label();
      for (int p : {P_POSITION_X, P_POSITION_Y, P_POSITION_Z}) {
        EXPECT_NE(stage.expression(*stage.b, p), "") << run.label() << ": parameter " << p;
      }
    } else {
      EXPECT_EQ(stage.comp->layers.size(), layers) << run.label();
      EXPECT_EQ(nulls_in(*stage.comp), 0) << run.label();
      for (int p : {P_POSITION_X, P_POSITION_Y, P_POSITION_Z}) {
        EXPECT_EQ(stage.expression(*stage.b, p), "") << run.label() << ": parameter " << p;
      }
    }
  }, sweep_options());
  EXPECT_GT(st.runs, 0);
  EXPECT_EQ(st.failures, 0);
}

}  // namespace
