// The main effect's reactions to the user, end to end: the user edits a parameter in the simulated
// host, which sends user-changed-param and update-params-UI to the effect as the host does. Checked
// on what reaches the host: the PF_UpdateParamUI calls and the controls' UI flags, the values
// written back, the refresh request, the streams' hidden flags and the recorded script job. The
// effect's code is linked in process (and the built plug-in is loaded for the last test); every
// test ends with everything handed out given back.
#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstring>
#include <functional>
#include <iterator>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "effect/camera_host.h"
#include "effect/param_access.h"
#include "effect/param_host.h"
#include "effect/param_index.h"
#include "effect/script_request.h"
#include "plugin/aegp_registration.h"
#include "tests/effect/host_fixture.h"

namespace {

// The look parameters as the product lists them: ranges of ParamIndex.
std::set<int> look_rows() {
  const std::pair<int, int> ranges[] = {{2, 4},   {7, 12},  {19, 26}, {40, 40}, {43, 43}, {48, 49},
                                        {51, 51}, {59, 69}, {74, 82}, {86, 95}};
  std::set<int> rows;
  for (const auto& r : ranges)
    for (int i = r.first; i <= r.second; ++i) rows.insert(i);
  return rows;
}

// What choosing a look writes: its own 59 parameters (Position among them) and the reference plane.
const std::set<int> kPresetWrites = {
    2,  3,  4,  7,  8,  9,  10, 11, 12, 19, 20, 21, 22, 23, 24, 25, 26, 28, 29, 30, 31,
    32, 40, 43, 48, 49, 51, 54, 59, 60, 61, 62, 63, 64, 65, 66, 67, 68, 69, 70, 74, 75,
    76, 77, 78, 79, 80, 81, 82, 86, 87, 88, 89, 90, 91, 92, 93, 94, 95,  // the look
    33, 34, 35, 36};                                                     // the reference plane

// The controls the enable rules govern, in the order the rules visit them.
const int kGoverned[] = {P_SHADING_SMOOTHNESS, P_FLAT_COLORS, P_SHADOWS,     P_DARKTONES,
                         P_MIDTONES,           P_BRIGHTS,     P_HIGHLIGHTS,  P_BASE_FLATNESS,
                         P_HEIGHT_FALLOFF,     P_FOG_COLOR,   P_SUN_DISC_SIZE, P_TILT};

void reset_process_state() {
  refresh_pending = false;
  paste_running = false;
  light_watch_reset = false;
  script_request = ScriptRequest{};
}

class ParamChanges : public EffectInComp {
 protected:
  void SetUp() override {
    reset_process_state();
    EffectInComp::SetUp();
    ASSERT_EQ(host_.create_instance(*instance_).err, PF_Err_NONE);
    instance_->ui_updates.clear();
  }
  void TearDown() override {
    EffectInComp::TearDown();
    reset_process_state();
  }

  nbth::ParamSlot& slot(int i) { return instance_->params.at(static_cast<size_t>(i)); }
  double value(int i) { return slot(i).value.v[0]; }
  bool disabled(int i) { return (slot(i).def.ui_flags & PF_PUI_DISABLED) != 0; }
  bool hidden(int i) { return (slot(i).dyn_flags & AEGP_DynStreamFlag_HIDDEN) != 0; }
  nbth::StreamAddress address(int i) {
    nbth::StreamAddress a;
    a.layer = effect_layer_->id;
    a.group = nbth::StreamAddress::Group::EffectParam;
    a.effect_serial = instance_->serial;
    a.index = i;
    return a;
  }
  // Every parameter's value, to see what a command wrote.
  std::vector<nbth::Value> values() {
    std::vector<nbth::Value> out;
    for (const nbth::ParamSlot& s : instance_->params) out.push_back(s.value);
    return out;
  }
  nbth::CommandResult changed_param(int index) {
    PF_UserChangedParamExtra extra{index};
    return host_.command(*instance_, PF_Cmd_USER_CHANGED_PARAM, &extra);
  }
  nbth::CommandResult update_ui() { return host_.command(*instance_, PF_Cmd_UPDATE_PARAMS_UI); }
  nbth::CommandResult edit(int index, double v, std::vector<int>* changed = nullptr) {
    return host_.user_edit(*instance_, index, nbth::Value::of(v), changed);
  }
};

// --- the enable rules -------------------------------------------------------------------------

enum class CameraStep { None, AddUserCamera, AddOwnCameraOnTop, OwnCameraOff };

struct EnableStep {
  const char* name;
  std::vector<std::pair<int, double>> values;  // set on top of what the steps before left
  CameraStep camera;
  std::set<int> disabled;  // of kGoverned
};

// One instance walked through the rules; each step's expectation is complete, and the host is
// called only for the controls whose state differs from the step before.
TEST_F(ParamChanges, EnableRules) {
  const std::set<int> all_flat = {P_SHADOWS, P_DARKTONES, P_MIDTONES, P_BRIGHTS, P_HIGHLIGHTS};
  const std::set<int> no_toon = {P_SHADING_SMOOTHNESS, P_FLAT_COLORS, P_SHADOWS, P_DARKTONES,
                                 P_MIDTONES, P_BRIGHTS, P_HIGHLIGHTS, P_HEIGHT_FALLOFF, P_FOG_COLOR};
  auto with = [](std::set<int> s, std::initializer_list<int> more) {
    s.insert(more);
    return s;
  };
  auto plus = [](std::set<int> s, const std::set<int>& more) {
    s.insert(more.begin(), more.end());
    return s;
  };
  auto without = [](std::set<int> s, std::initializer_list<int> less) {
    for (int i : less) s.erase(i);
    return s;
  };
  const std::set<int> cloud_toon = {P_HEIGHT_FALLOFF, P_FOG_COLOR};
  const EnableStep steps[] = {
      {"a new instance", {}, CameraStep::None, no_toon},
      {"Shading Steps 0.4", {{P_SHADING_STEPS, 0.4}}, CameraStep::None, no_toon},
      {"Shading Steps 0.5", {{P_SHADING_STEPS, 0.5}}, CameraStep::None,
       without(no_toon, {P_SHADING_SMOOTHNESS, P_FLAT_COLORS})},
      {"Flat Colors on, one step", {{P_FLAT_COLORS, 1}}, CameraStep::None,
       with(cloud_toon, {P_SHADOWS, P_DARKTONES, P_MIDTONES, P_BRIGHTS})},
      {"Shading Steps 3 with Flat Colors", {{P_SHADING_STEPS, 3}}, CameraStep::None,
       with(cloud_toon, {P_DARKTONES, P_BRIGHTS})},
      {"Shading Steps 2.4", {{P_SHADING_STEPS, 2.4}}, CameraStep::None,
       with(cloud_toon, {P_DARKTONES, P_MIDTONES, P_BRIGHTS})},
      {"Shading Steps 3.5 (four)", {{P_SHADING_STEPS, 3.5}}, CameraStep::None,
       with(cloud_toon, {P_MIDTONES})},
      {"Shading Steps 12", {{P_SHADING_STEPS, 12}}, CameraStep::None, cloud_toon},
      {"Shading Steps far beyond the range", {{P_SHADING_STEPS, 1e300}}, CameraStep::None,
       cloud_toon},
      {"Shading Steps NaN", {{P_SHADING_STEPS, std::nan("")}}, CameraStep::None, no_toon},
      {"Flat Colors off at 12 steps", {{P_SHADING_STEPS, 12}, {P_FLAT_COLORS, 0}}, CameraStep::None,
       plus(cloud_toon, all_flat)},
      {"Formation Ground Fog", {{P_FORMATION, 2}}, CameraStep::None, with(all_flat, {P_BASE_FLATNESS})},
      {"Formation Cloud", {{P_FORMATION, 1}}, CameraStep::None, plus(cloud_toon, all_flat)},
      {"Sun Disc off", {{P_SUN_DISC, 0}}, CameraStep::None,
       with(plus(cloud_toon, all_flat), {P_SUN_DISC_SIZE})},
      {"Sun Disc on", {{P_SUN_DISC, 1}}, CameraStep::None, plus(cloud_toon, all_flat)},
      {"a user camera, Tilt Rule 1", {}, CameraStep::AddUserCamera,
       with(plus(cloud_toon, all_flat), {P_TILT})},
      {"Tilt Rule 0", {{P_TILT_RULE, 0}}, CameraStep::None, plus(cloud_toon, all_flat)},
      {"Tilt Rule 0.5", {{P_TILT_RULE, 0.5}}, CameraStep::None,
       with(plus(cloud_toon, all_flat), {P_TILT})},
      {"the effect's own camera above it", {}, CameraStep::AddOwnCameraOnTop,
       plus(cloud_toon, all_flat)},
      {"the own camera switched off", {}, CameraStep::OwnCameraOff,
       with(plus(cloud_toon, all_flat), {P_TILT})},
  };

  nbth::Layer* own_camera = nullptr;
  // What each governed control holds now: the flags the effect added it with.
  std::vector<PF_ParamUIFlags> flags;
  for (int i : kGoverned) flags.push_back(slot(i).def.ui_flags);
  for (int i : kGoverned) ASSERT_FALSE(disabled(i)) << i;

  for (const EnableStep& step : steps) {
    SCOPED_TRACE(step.name);
    for (const auto& [index, v] : step.values) slot(index).set(nbth::Value::of(v));
    switch (step.camera) {
      case CameraStep::None:
        break;
      case CameraStep::AddUserCamera:
        add_camera("Camera 1");
        break;
      case CameraStep::AddOwnCameraOnTop:
        own_camera = &add_camera("Nimbrelle Camera");
        break;
      case CameraStep::OwnCameraOff:
        own_camera->video = false;
        break;
    }
    // The calls the host must see: one per control whose state changes, in the rules' order.
    std::vector<std::pair<int, PF_ParamUIFlags>> want;
    for (size_t k = 0; k < std::size(kGoverned); ++k) {
      const bool off = step.disabled.count(kGoverned[k]) != 0;
      const PF_ParamUIFlags f = off ? (flags[k] | PF_PUI_DISABLED) : (flags[k] & ~PF_PUI_DISABLED);
      if (f != flags[k]) want.emplace_back(kGoverned[k], f);
      flags[k] = f;
    }
    instance_->ui_updates.clear();
    const int calls_before = host_.faults().calls("PF_UpdateParamUI");
    ASSERT_EQ(update_ui().err, PF_Err_NONE);
    EXPECT_EQ(instance_->ui_updates, want);
    EXPECT_EQ(host_.faults().calls("PF_UpdateParamUI") - calls_before, static_cast<int>(want.size()));
    for (int i : kGoverned) EXPECT_EQ(disabled(i), step.disabled.count(i) != 0) << "parameter " << i;
    // Nothing else is greyed out.
    for (int i = 1; i < P_NUM_PARAMS; ++i) {
      if (std::find(std::begin(kGoverned), std::end(kGoverned), i) == std::end(kGoverned)) {
        EXPECT_FALSE(disabled(i)) << "parameter " << i;
      }
    }
    // The same state again asks nothing of the host.
    instance_->ui_updates.clear();
    ASSERT_EQ(update_ui().err, PF_Err_NONE);
    EXPECT_TRUE(instance_->ui_updates.empty());
  }
}

// The rules' host failures: a missing PF Param Utils suite ends the command with 516, and a refused
// update stops the rules at that control and is the command's result.
TEST_F(ParamChanges, EnableRuleFailures) {
  host_.faults().withdraw_suite("PF Param Utils Suite", 3);
  EXPECT_EQ(update_ui().err, PF_Err_BAD_CALLBACK_PARAM);
  // User-changed-param runs the same rules and cannot go on without the suite either.
  EXPECT_EQ(changed_param(P_COVERAGE).err, PF_Err_BAD_CALLBACK_PARAM);
  EXPECT_EQ(edit(P_SHADING_STEPS, 2).err, PF_Err_BAD_CALLBACK_PARAM);
  EXPECT_TRUE(instance_->ui_updates.empty());
  // With the suite missing the command ends before the visibility rule.
  for (int i : light_model_params) EXPECT_FALSE(hidden(i)) << i;
  host_.faults().restore_suite("PF Param Utils Suite", 3);

  slot(P_SHADING_STEPS).set(nbth::Value::of(0));
  host_.faults().fail_call("PF_UpdateParamUI", 1, nbth::Fault::error(PF_Err_INTERNAL_STRUCT_DAMAGED));
  const int before = host_.faults().calls("PF_UpdateParamUI");
  EXPECT_EQ(update_ui().err, PF_Err_INTERNAL_STRUCT_DAMAGED);
  EXPECT_EQ(host_.faults().calls("PF_UpdateParamUI") - before, 1);
  EXPECT_FALSE(disabled(P_SHADING_SMOOTHNESS));  // refused, so not taken
  EXPECT_FALSE(disabled(P_FLAT_COLORS));          // never reached
  // The visibility rule still ran.
  EXPECT_TRUE(hidden(P_BACKLIGHT_GLOW));
  EXPECT_FALSE(hidden(P_SOFTNESS));
  // User-changed-param does not report the rules' errors.
  host_.faults().fail_call("PF_UpdateParamUI", 1, nbth::Fault::error(PF_Err_INTERNAL_STRUCT_DAMAGED));
  EXPECT_EQ(changed_param(P_COVERAGE).err, PF_Err_NONE);
  EXPECT_FALSE(disabled(P_SHADING_SMOOTHNESS));
  // And once the host takes updates again, the rules catch up.
  EXPECT_EQ(update_ui().err, PF_Err_NONE);
  EXPECT_TRUE(disabled(P_SHADING_SMOOTHNESS));
  EXPECT_TRUE(disabled(P_FLAT_COLORS));
}

// --- presets and the return to "Custom" -------------------------------------------------------

TEST_F(ParamChanges, ChoosingALookWritesItsParametersAndAsksForARefresh) {
  for (int preset = 2; preset <= 9; ++preset) {
    SCOPED_TRACE(preset);
    light_watch_reset = false;
    const int refreshes = host_.project().ui_refresh_requests;
    std::vector<int> changed;
    const nbth::CommandResult r = edit(P_PRESET, preset, &changed);
    ASSERT_EQ(r.err, PF_Err_NONE);
    EXPECT_EQ(std::set<int>(changed.begin(), changed.end()), kPresetWrites);
    EXPECT_EQ(changed.size(), kPresetWrites.size());
    EXPECT_NE(r.out.out_flags & PF_OutFlag_REFRESH_UI, 0);
    EXPECT_EQ(host_.project().ui_refresh_requests, refreshes + 1);
    EXPECT_TRUE(light_watch_reset);
    // The look stays chosen: its own writes do not turn it back to "Custom".
    EXPECT_EQ(value(P_PRESET), preset);
    // The cloud lands on whole metres.
    for (int i : {P_POSITION_X, P_POSITION_Y, P_POSITION_Z}) EXPECT_EQ(value(i), std::floor(value(i)));
    // The panel follows the new look at once.
    const bool fog = preset >= 8;
    EXPECT_EQ(value(P_FORMATION), fog ? 2 : 1);
    EXPECT_EQ(disabled(P_BASE_FLATNESS), fog);
    EXPECT_EQ(disabled(P_HEIGHT_FALLOFF), !fog);
    EXPECT_EQ(disabled(P_FOG_COLOR), !fog);
    EXPECT_EQ(disabled(P_SHADING_SMOOTHNESS), preset != 7);  // only "Anime Cel" has shading steps
    EXPECT_EQ(disabled(P_DARKTONES), true);
    EXPECT_EQ(disabled(P_MIDTONES), preset != 7);
  }
  // "Ground Fog" in a comp without a camera: its own view (Altitude 820, Tilt -5) carries the cloud
  // to the look's own camera-relative place, and the reference plane is taken from there.
  ASSERT_EQ(edit(P_PRESET, 8).err, PF_Err_NONE);
  EXPECT_EQ(value(P_POSITION_X), 0);
  EXPECT_EQ(value(P_POSITION_Y), 400);
  EXPECT_EQ(value(P_POSITION_Z), 200);
  EXPECT_EQ(value(P_OUTPUT), 2);
  const double t = -5 * 3.14159265358979323846 / 180;
  EXPECT_NEAR(value(P_PLANE_DEPTH), std::sin(t) * (400 - 820) + std::cos(t) * 200, 1e-9);
  EXPECT_EQ(value(P_PLANE_SIZE), 4000);
  EXPECT_EQ(value(P_PLANE_TILT), -5);
  EXPECT_EQ(value(P_PLANE_PAN), 0);
}

TEST_F(ParamChanges, CustomWritesNothing) {
  const std::vector<nbth::Value> before = values();
  std::vector<int> changed = {-1};
  const nbth::CommandResult r = edit(P_PRESET, 1, &changed);
  ASSERT_EQ(r.err, PF_Err_NONE);
  EXPECT_TRUE(changed.empty());
  EXPECT_EQ(r.out.out_flags & PF_OutFlag_REFRESH_UI, 0);
  EXPECT_EQ(host_.project().ui_refresh_requests, 0);
  EXPECT_FALSE(light_watch_reset);
  std::vector<nbth::Value> after = values();
  after[P_PRESET] = before[P_PRESET];
  EXPECT_EQ(after, before);
  EXPECT_EQ(value(P_PRESET), 1);
  // The enable rules still ran.
  EXPECT_TRUE(disabled(P_SHADING_SMOOTHNESS));

  // A look edit under "Custom" writes nothing either.
  changed = {-1};
  ASSERT_EQ(edit(P_COVERAGE, 50, &changed).err, PF_Err_NONE);
  EXPECT_TRUE(changed.empty());
  EXPECT_EQ(value(P_COVERAGE), 50);
  EXPECT_EQ(value(P_PRESET), 1);
}

// Every row of the table, edited under a named look: only the look parameters turn it to
// "Custom"; rows the host does not supervise never reach the effect.
TEST_F(ParamChanges, LookEditsTurnThePresetToCustom) {
  const std::set<int> looks = look_rows();
  for (int i = 2; i < P_NUM_PARAMS; ++i) {
    if (i == P_NULL_OBJECT || i == P_CAMERA_LAYER) continue;  // buttons: below
    SCOPED_TRACE(i);
    slot(P_PRESET).set(nbth::Value::of(3));
    std::vector<int> changed;
    // The value the user sets is the one it has: only the index matters to the handler.
    ASSERT_EQ(host_.user_edit(*instance_, i, slot(i).value, &changed).err, PF_Err_NONE);
    const bool look = looks.count(i) != 0;
    if (look) {
      EXPECT_NE(slot(i).def.flags & PF_ParamFlag_SUPERVISE, 0);
      EXPECT_EQ(changed, std::vector<int>{P_PRESET});
    } else {
      EXPECT_TRUE(changed.empty());
    }
    EXPECT_EQ(value(P_PRESET), look ? 1 : 3);
  }
}

TEST_F(ParamChanges, LookEditUnderAKeyedPresetSetsAKey) {
  // Preset keyed to "Cumulus" at 0 s and 2 s; the user is at 1 s.
  ASSERT_TRUE(host_.project().set_value_at(address(P_PRESET), 0.0, nbth::Value::of(2), "test"));
  ASSERT_TRUE(host_.project().set_value_at(address(P_PRESET), 2.0, nbth::Value::of(2), "test"));
  instance_->current_time = 24;
  std::vector<int> changed;
  ASSERT_EQ(edit(P_DENSITY, 300, &changed).err, PF_Err_NONE);
  EXPECT_EQ(changed, std::vector<int>{P_PRESET});
  const std::vector<nbth::Keyframe>& keys = slot(P_PRESET).keys;
  ASSERT_EQ(keys.size(), 3u);
  EXPECT_EQ(keys[0].time, 0.0);
  EXPECT_EQ(keys[0].value.v[0], 2);
  EXPECT_EQ(keys[1].time, 1.0);
  EXPECT_EQ(keys[1].value.v[0], 1);
  EXPECT_EQ(keys[2].time, 2.0);
  EXPECT_EQ(keys[2].value.v[0], 2);
  EXPECT_EQ(host_.project().value_at(address(P_PRESET), 1.0, false).v[0], 1);
}

// Values and indices no row of the table has: nothing is written, the enable rules run.
TEST_F(ParamChanges, UnknownIndicesAndPresetValues) {
  const std::vector<nbth::Value> before = values();
  bool first = true;
  for (int index : {-1, 0, int{P_NUM_PARAMS}, P_NUM_PARAMS + 1, 1000, INT_MIN, INT_MAX}) {
    SCOPED_TRACE(index);
    const nbth::CommandResult r = changed_param(index);
    EXPECT_EQ(r.err, PF_Err_NONE);
    EXPECT_EQ(r.out.out_flags & PF_OutFlag_REFRESH_UI, 0);
    EXPECT_EQ(values(), before);
    EXPECT_EQ(script_request.pending, 0);
    if (first) {
      EXPECT_FALSE(instance_->ui_updates.empty());  // the rules ran
    }
    first = false;
    EXPECT_TRUE(disabled(P_SHADING_SMOOTHNESS));
  }

  for (int preset : {0, 10, -5, 32767}) {
    SCOPED_TRACE(preset);
    slot(P_PRESET).set(nbth::Value::of(preset));
    slot(P_SHADING_STEPS).set(nbth::Value::of(4));
    const std::vector<nbth::Value> now = values();
    light_watch_reset = false;
    const nbth::CommandResult r = changed_param(P_PRESET);
    EXPECT_EQ(r.err, PF_Err_NONE);
    EXPECT_EQ(r.out.out_flags & PF_OutFlag_REFRESH_UI, 0);
    EXPECT_FALSE(light_watch_reset);
    EXPECT_EQ(values(), now);
    EXPECT_FALSE(disabled(P_SHADING_SMOOTHNESS));  // the rules ran
    slot(P_SHADING_STEPS).set(nbth::Value::of(0));
    // A look edit under a value that names no look still means "Custom".
    std::vector<int> changed;
    ASSERT_EQ(edit(P_HAZE, 30, &changed).err, PF_Err_NONE);
    EXPECT_EQ(changed, std::vector<int>{P_PRESET});
    EXPECT_EQ(value(P_PRESET), 1);
  }
}

// A host whose parameter array is shorter than the effect's table: the handlers touch none of it.
TEST_F(ParamChanges, ShortParameterArray) {
  PF_InData in = in_data();
  constexpr int kShort = 8;
  std::vector<PF_ParamDef> defs(kShort);
  for (int i = 0; i < kShort; ++i) defs[static_cast<size_t>(i)] = slot(i).def;
  std::vector<PF_ParamDef*> params;
  for (PF_ParamDef& d : defs) params.push_back(&d);
  in.num_params = kShort;
  PF_OutData out{};
  for (int index : {P_PRESET, P_COVERAGE, P_SHADING_STEPS, P_NULL_OBJECT, P_LIGHT_MODEL}) {
    SCOPED_TRACE(index);
    PF_UserChangedParamExtra extra{index};
    EXPECT_EQ(EffectMain(PF_Cmd_USER_CHANGED_PARAM, &in, &out, params.data(), nullptr, &extra),
              PF_Err_NONE);
  }
  EXPECT_EQ(EffectMain(PF_Cmd_UPDATE_PARAMS_UI, &in, &out, params.data(), nullptr, nullptr),
            PF_Err_NONE);
  EXPECT_EQ(update_param_enables(&in, params.data()), PF_Err_NONE);
  EXPECT_EQ(host_.faults().calls("PF_UpdateParamUI"), 0);
  EXPECT_EQ(out.out_flags, 0);
  EXPECT_EQ(script_request.pending, 0);
  for (int i : light_model_params) EXPECT_FALSE(hidden(i));
}

// --- the Light Model visibility rule ----------------------------------------------------------

TEST_F(ParamChanges, LightModelShowsAndHidesItsControls) {
  // A new instance: Light Model on, nothing hidden yet.
  ASSERT_EQ(update_ui().err, PF_Err_NONE);
  EXPECT_TRUE(hidden(P_BACKLIGHT_GLOW));
  EXPECT_TRUE(hidden(P_INNER_LIGHT));
  EXPECT_TRUE(hidden(P_HARDNESS));
  EXPECT_FALSE(hidden(P_SOFTNESS));
  EXPECT_TRUE(refresh_pending);
  // Hiding a control is no change the user can undo.
  EXPECT_TRUE(host_.project().undo_groups.empty());

  // In step: no change, no refresh.
  refresh_pending = false;
  ASSERT_EQ(update_ui().err, PF_Err_NONE);
  EXPECT_FALSE(refresh_pending);

  // The user turns it off (the row is hidden in the panel, but scripts and pastes set it).
  ASSERT_EQ(edit(P_LIGHT_MODEL, 0).err, PF_Err_NONE);
  EXPECT_FALSE(hidden(P_BACKLIGHT_GLOW));
  EXPECT_FALSE(hidden(P_INNER_LIGHT));
  EXPECT_FALSE(hidden(P_HARDNESS));
  EXPECT_TRUE(hidden(P_SOFTNESS));
  EXPECT_TRUE(refresh_pending);
  EXPECT_EQ(value(P_PRESET), 2);  // Light Model is no look parameter

  // One flag out of step is put right, and that alone asks for the refresh.
  refresh_pending = false;
  slot(P_INNER_LIGHT).dyn_flags |= AEGP_DynStreamFlag_HIDDEN;
  ASSERT_EQ(update_ui().err, PF_Err_NONE);
  EXPECT_FALSE(hidden(P_INNER_LIGHT));
  EXPECT_TRUE(refresh_pending);

  refresh_pending = false;
  ASSERT_EQ(edit(P_LIGHT_MODEL, 1).err, PF_Err_NONE);
  EXPECT_TRUE(hidden(P_BACKLIGHT_GLOW));
  EXPECT_FALSE(hidden(P_SOFTNESS));
  EXPECT_TRUE(refresh_pending);
}

struct LeaveAlone {
  const char* name;
  std::function<void(nbth::Host&)> arrange;
};

// Where the visibility rule must not run or cannot reach the streams, update-params-UI still
// applies the enable rules, succeeds, and leaves every hidden flag and the refresh request alone.
TEST_F(ParamChanges, VisibilityRuleLeftAlone) {
  const LeaveAlone cases[] = {
      {"Premiere Pro", [](nbth::Host& h) { h.set_application(PF_ApplId_PREMIERE); }},
      {"a paste running", [](nbth::Host&) { paste_running = true; }},
      {"no AEGP registration", [](nbth::Host&) { plugin_id = 0; }},
      {"the effect reference refused",
       [](nbth::Host& h) {
         h.faults().fail_call("AEGP_GetNewEffectForEffect", 1, nbth::Fault::error(PF_Err_BAD_CALLBACK_PARAM));
       }},
      {"the effect reference call throws",
       [](nbth::Host& h) { h.faults().fail_call("AEGP_GetNewEffectForEffect", 1, nbth::Fault::throw_int(7)); }},
      {"no Stream Suite", [](nbth::Host& h) { h.faults().withdraw_suite("AEGP Stream Suite", 9); }},
      {"no Dynamic Stream Suite",
       [](nbth::Host& h) { h.faults().withdraw_suite("AEGP Dynamic Stream Suite", 5); }},
      {"no Effect Suite", [](nbth::Host& h) { h.faults().withdraw_suite("AEGP Effect Suite", 4); }},
      {"no PF Interface Suite",
       [](nbth::Host& h) { h.faults().withdraw_suite("AEGP PF Interface Suite", 1); }},
      {"streams refused",
       [](nbth::Host& h) {
         h.faults().fail_call("AEGP_GetNewEffectStreamByIndex", 1,
                              nbth::Fault::error(PF_Err_BAD_CALLBACK_PARAM), true);
       }},
  };
  for (const LeaveAlone& c : cases) {
    SCOPED_TRACE(c.name);
    for (int i : light_model_params) slot(i).dyn_flags = 0;
    for (int i : kGoverned) slot(i).def.ui_flags &= ~PF_PUI_DISABLED;
    refresh_pending = false;
    c.arrange(host_);
    instance_->ui_updates.clear();
    EXPECT_EQ(update_ui().err, PF_Err_NONE);
    EXPECT_FALSE(instance_->ui_updates.empty());  // the enable rules ran
    EXPECT_TRUE(disabled(P_SHADING_SMOOTHNESS));
    for (int i : light_model_params) EXPECT_FALSE(hidden(i)) << i;
    EXPECT_FALSE(refresh_pending);
    // Put the host back as it was.
    host_.set_application(PF_ApplId_AFTER_EFFECTS);
    paste_running = false;
    plugin_id = kPluginId;
    host_.faults().clear();
    // And the rule runs again.
    ASSERT_EQ(update_ui().err, PF_Err_NONE);
    EXPECT_TRUE(hidden(P_BACKLIGHT_GLOW));
  }
}

// An instance on no layer has no AEGP effect: the rule cannot run, the command still succeeds.
TEST_F(ParamChanges, VisibilityRuleWithoutALayer) {
  nbth::EffectInstance& loose = host_.apply(*plugin_, "VantorellNimbrelleH");
  ASSERT_EQ(host_.create_instance(loose).err, PF_Err_NONE);
  EXPECT_EQ(host_.command(loose, PF_Cmd_UPDATE_PARAMS_UI).err, PF_Err_NONE);
  EXPECT_FALSE(loose.ui_updates.empty());
  for (int i : light_model_params) {
    EXPECT_EQ(loose.params[static_cast<size_t>(i)].dyn_flags & AEGP_DynStreamFlag_HIDDEN, 0);
  }
  EXPECT_FALSE(refresh_pending);
}

// set_param_stream_hidden itself: true only for a change the host confirms.
TEST_F(ParamChanges, StreamHiddenFlag) {
  struct Case {
    const char* name;
    const char* fail;  // the host call that fails, or null
    int nth;
    bool start_hidden, wish, result, end_hidden;
  };
  const Case cases[] = {
      {"hide", nullptr, 0, false, true, true, true},
      {"show", nullptr, 0, true, false, true, false},
      {"already hidden", nullptr, 0, true, true, false, true},
      {"already shown", nullptr, 0, false, false, false, false},
      {"no stream", "AEGP_GetNewEffectStreamByIndex", 1, false, true, false, false},
      {"flags unreadable", "AEGP_GetDynamicStreamFlags", 1, false, true, false, false},
      {"flag refused", "AEGP_SetDynamicStreamFlag", 1, false, true, false, false},
      {"read-back fails", "AEGP_GetDynamicStreamFlags", 2, false, true, false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    slot(P_HARDNESS).dyn_flags = c.start_hidden ? AEGP_DynStreamFlag_HIDDEN : 0;
    SuiteHandler suites(host_.basic_suite());
    const StreamSuites s = acquire_stream_suites(suites);
    AEGP_EffectRefH effect = nullptr;
    const PF_InData in = in_data();
    ASSERT_EQ(s.pf_interface->AEGP_GetNewEffectForEffect(kPluginId, in.effect_ref, &effect), 0);
    if (c.fail != nullptr) {
      host_.faults().fail_call(c.fail, c.nth, nbth::Fault::error(PF_Err_BAD_CALLBACK_PARAM));
    }
    const int sets = host_.faults().calls("AEGP_SetDynamicStreamFlag");
    EXPECT_EQ(set_param_stream_hidden(suites, effect, P_HARDNESS, c.wish), c.result);
    EXPECT_EQ(hidden(P_HARDNESS), c.end_hidden);
    if (c.start_hidden == c.wish) {
      EXPECT_EQ(host_.faults().calls("AEGP_SetDynamicStreamFlag"), sets);
    }
    host_.faults().clear();
    s.effect->AEGP_DisposeEffect(effect);
  }
  // A missing suite is false, not an exception.
  host_.faults().withdraw_suite("AEGP Dynamic Stream Suite", 5);
  SuiteHandler suites(host_.basic_suite());
  EXPECT_FALSE(set_param_stream_hidden(suites, nullptr, P_HARDNESS, true));
  EXPECT_THROW(acquire_stream_suites(suites), PF_Err);
}

// --- the two script buttons -------------------------------------------------------------------

TEST_F(ParamChanges, CreateNullRecordsTheJob) {
  // Without a comp camera the null gets no spot.
  ASSERT_EQ(changed_param(P_NULL_OBJECT).err, PF_Err_NONE);
  EXPECT_EQ(script_request.pending, 1);
  EXPECT_EQ(script_request.kind, kScriptCreateCloudNull);
  EXPECT_EQ(script_request.comp_item_id, static_cast<int32_t>(comp_->item_id));
  EXPECT_EQ(script_request.layer_index, 1);
  EXPECT_EQ(script_request.effect_index, 1);
  EXPECT_EQ(script_request.use_spot, 0);
  // The button returns before the enable rules: a new instance has controls they would grey out.
  EXPECT_TRUE(instance_->ui_updates.empty());
  EXPECT_FALSE(disabled(P_SHADING_SMOOTHNESS));

  // With a comp camera the null goes where the cloud shows through it.
  add_camera("Camera 1");  // on top: the effect's layer is now the second
  slot(P_POSITION_X).set(nbth::Value::of(300));
  slot(P_POSITION_Y).set(nbth::Value::of(1800));
  slot(P_POSITION_Z).set(nbth::Value::of(5200));
  slot(P_WORLD_SCALE).set(nbth::Value::of(2.5));
  slot(P_ANGLE_OF_VIEW).set(nbth::Value::of(45));
  script_request = ScriptRequest{};
  ASSERT_EQ(changed_param(P_NULL_OBJECT).err, PF_Err_NONE);
  EXPECT_EQ(script_request.pending, 1);
  EXPECT_EQ(script_request.layer_index, 2);
  ASSERT_EQ(script_request.use_spot, 1);

  std::vector<PF_ParamDef> defs;
  for (const nbth::ParamSlot& s : instance_->params) defs.push_back(s.def);
  std::vector<PF_ParamDef*> ptrs;
  for (PF_ParamDef& d : defs) ptrs.push_back(&d);
  PFParamArray params(ptrs.data());
  const PF_InData in = in_data();
  const Vec3d centre{300, 1800, 5200};
  NBParams frame;
  CompCamera camera;
  ASSERT_TRUE(camera_frame_at_ui_time(&in, params, 28, 45, centre, frame, &camera));
  Vec3d spot;
  ASSERT_TRUE(cloud_point_to_comp_space(frame, camera, centre, 2.5, spot));
  EXPECT_EQ(script_request.spot_x, spot.x);
  EXPECT_EQ(script_request.spot_y, spot.y);
  EXPECT_EQ(script_request.spot_z, spot.z);
  // In front of the comp camera, not at the comp's origin.
  EXPECT_GT(script_request.spot_z, camera.matrix[14]);
  EXPECT_NE(script_request.spot_x, 0.0);

  // Behind the camera there is no spot.
  slot(P_POSITION_Z).set(nbth::Value::of(-5000));
  slot(P_POSITION_Y).set(nbth::Value::of(100));
  ASSERT_EQ(changed_param(P_NULL_OBJECT).err, PF_Err_NONE);
  EXPECT_EQ(script_request.pending, 1);
  EXPECT_EQ(script_request.use_spot, 0);
}

TEST_F(ParamChanges, CreateCameraRecordsTheJob) {
  add_camera("Camera 1");
  ASSERT_EQ(changed_param(P_NULL_OBJECT).err, PF_Err_NONE);
  ASSERT_EQ(script_request.use_spot, 1);
  // A second press before the idle hook replaces the request.
  ASSERT_EQ(changed_param(P_CAMERA_LAYER).err, PF_Err_NONE);
  EXPECT_EQ(script_request.pending, 1);
  EXPECT_EQ(script_request.kind, kScriptCreateCamera);
  EXPECT_EQ(script_request.comp_item_id, static_cast<int32_t>(comp_->item_id));
  EXPECT_EQ(script_request.layer_index, 2);
  EXPECT_EQ(script_request.effect_index, 1);
  EXPECT_EQ(script_request.use_spot, 0);  // the camera job reads no spot
  EXPECT_TRUE(instance_->ui_updates.empty());

  // Pressed in the panel: the host's update-params-UI follows and applies the rules.
  script_request = ScriptRequest{};
  ASSERT_EQ(host_.user_edit(*instance_, P_CAMERA_LAYER, nbth::Value{}).err, PF_Err_NONE);
  EXPECT_EQ(script_request.pending, 1);
  EXPECT_EQ(script_request.kind, kScriptCreateCamera);
  EXPECT_TRUE(disabled(P_SHADING_SMOOTHNESS));
}

bool same_request(const ScriptRequest& a, const ScriptRequest& b) {
  return a.pending == b.pending && a.comp_item_id == b.comp_item_id && a.layer_index == b.layer_index &&
         a.effect_index == b.effect_index && a.kind == b.kind && a.use_spot == b.use_spot &&
         a.spot_x == b.spot_x && a.spot_y == b.spot_y && a.spot_z == b.spot_z;
}

// An instance that cannot be named queues nothing, and leaves a request still pending as it was.
TEST_F(ParamChanges, ButtonsOfAnInstanceThatCannotBeNamed) {
  add_camera("Camera 1");
  ASSERT_EQ(changed_param(P_NULL_OBJECT).err, PF_Err_NONE);
  const ScriptRequest pending = script_request;
  ASSERT_EQ(pending.pending, 1);
  ASSERT_EQ(pending.use_spot, 1);

  const LeaveAlone cases[] = {
      {"no AEGP registration", [](nbth::Host&) { plugin_id = 0; }},
      {"the layer refused",
       [](nbth::Host& h) {
         h.faults().fail_call("AEGP_GetEffectLayer", 1, nbth::Fault::error(PF_Err_BAD_CALLBACK_PARAM), true);
       }},
  };
  for (const LeaveAlone& c : cases) {
    SCOPED_TRACE(c.name);
    c.arrange(host_);
    for (int button : {P_NULL_OBJECT, P_CAMERA_LAYER}) {
      EXPECT_EQ(changed_param(button).err, PF_Err_NONE);
      EXPECT_TRUE(same_request(script_request, pending));
    }
    plugin_id = kPluginId;
    host_.faults().clear();
  }

  // The same with no request pending: nothing is queued.
  script_request = ScriptRequest{};
  plugin_id = 0;
  EXPECT_EQ(changed_param(P_NULL_OBJECT).err, PF_Err_NONE);
  EXPECT_EQ(changed_param(P_CAMERA_LAYER).err, PF_Err_NONE);
  EXPECT_EQ(script_request.pending, 0);
  plugin_id = kPluginId;
}

// --- one value at a time ----------------------------------------------------------------------

TEST_F(ParamChanges, CheckoutParamValue) {
  ASSERT_TRUE(host_.project().set_value_at(address(P_COVERAGE), 0.0, nbth::Value::of(10), "test"));
  ASSERT_TRUE(host_.project().set_value_at(address(P_COVERAGE), 2.0, nbth::Value::of(30), "test"));
  const PF_InData in = in_data();
  PF_ParamDef def;
  std::memset(&def, 0xAB, sizeof def);
  ASSERT_EQ(checkout_param_value(&in, ParamTime{24, 1, 24}, P_COVERAGE, &def), PF_Err_NONE);
  EXPECT_EQ(def.param_type, PF_Param_FLOAT_SLIDER);
  EXPECT_DOUBLE_EQ(def.u.fs_d.value, 20.0);
  EXPECT_EQ(host_.ledger().outstanding(nbth::kLedgerParamCheckout), 0);
  // Finer units of the same time give the same value.
  ASSERT_EQ(checkout_param_value(&in, ParamTime{240, 10, 240}, P_COVERAGE, &def), PF_Err_NONE);
  EXPECT_DOUBLE_EQ(def.u.fs_d.value, 20.0);

  // A refused checkout: its error, a cleared definition and nothing to check in.
  host_.faults().fail_call("checkout_param", 1, nbth::Fault::error(PF_Err_INVALID_INDEX));
  std::memset(&def, 0xAB, sizeof def);
  const int checkins = host_.faults().calls("checkin_param");
  EXPECT_EQ(checkout_param_value(&in, ParamTime{0, 1, 24}, P_COVERAGE, &def), PF_Err_INVALID_INDEX);
  const unsigned char zero[sizeof def] = {};
  EXPECT_EQ(std::memcmp(&def, zero, sizeof def), 0);
  EXPECT_EQ(host_.faults().calls("checkin_param"), checkins);
  EXPECT_EQ(host_.ledger().outstanding(nbth::kLedgerParamCheckout), 0);
}

// --- the built plug-in, as the host loads it --------------------------------------------------

TEST(ParamChangesBuiltPlugin, PresetLightModelAndButtons) {
  nbth::Host host;
  nbth::Plugin& plugin = host.load(NB_PLUGIN_WIN_PATH);
  nbth::EffectInstance& fx = host.apply(plugin, "VantorellNimbrelleH");
  ASSERT_EQ(host.global_setup(fx).err, PF_Err_NONE);
  ASSERT_EQ(host.project().registrations.size(), 1u);  // registered with the project API
  nbth::Comp& comp = host.project().add_comp(1920, 1080);
  nbth::Layer solid;
  solid.name = "Clouds";
  host.project().attach_effect(host.project().add_layer(comp, solid), fx);
  ASSERT_EQ(host.create_instance(fx).err, PF_Err_NONE);
  auto value = [&](int i) { return fx.params[static_cast<size_t>(i)].value.v[0]; };
  auto disabled = [&](int i) { return (fx.params[static_cast<size_t>(i)].def.ui_flags & PF_PUI_DISABLED) != 0; };
  auto hidden = [&](int i) {
    return (fx.params[static_cast<size_t>(i)].dyn_flags & AEGP_DynStreamFlag_HIDDEN) != 0;
  };

  // "Low Mist" through the panel.
  std::vector<int> changed;
  const nbth::CommandResult r = host.user_edit(fx, P_PRESET, nbth::Value::of(9), &changed);
  ASSERT_EQ(r.err, PF_Err_NONE);
  EXPECT_EQ(std::set<int>(changed.begin(), changed.end()), kPresetWrites);
  EXPECT_EQ(host.project().ui_refresh_requests, 1);
  EXPECT_EQ(value(P_PRESET), 9);
  EXPECT_EQ(value(P_COUNT), 5);
  EXPECT_EQ(value(P_HEIGHT_FALLOFF), 70);
  EXPECT_TRUE(disabled(P_BASE_FLATNESS));
  EXPECT_FALSE(disabled(P_FOG_COLOR));
  EXPECT_TRUE(disabled(P_SHADING_SMOOTHNESS));
  EXPECT_TRUE(hidden(P_BACKLIGHT_GLOW));
  EXPECT_FALSE(hidden(P_SOFTNESS));
  // The hidden flags changed: the idle hook refreshes the host's windows.
  const int refreshes = host.project().refresh_count;
  host.idle();
  EXPECT_EQ(host.project().refresh_count, refreshes + 1);

  ASSERT_EQ(host.user_edit(fx, P_LIGHT_MODEL, nbth::Value::of(0)).err, PF_Err_NONE);
  EXPECT_FALSE(hidden(P_BACKLIGHT_GLOW));
  EXPECT_TRUE(hidden(P_SOFTNESS));

  ASSERT_EQ(host.user_edit(fx, P_SHADING_STEPS, nbth::Value::of(3), &changed).err, PF_Err_NONE);
  EXPECT_EQ(changed, std::vector<int>{P_PRESET});
  EXPECT_EQ(value(P_PRESET), 1);
  EXPECT_FALSE(disabled(P_SHADING_SMOOTHNESS));

  // Create Null: queued by the button, run by the next idle call.
  const size_t scripts = host.project().scripts.size();
  ASSERT_EQ(host.user_edit(fx, P_NULL_OBJECT, nbth::Value{}).err, PF_Err_NONE);
  EXPECT_EQ(host.project().scripts.size(), scripts);
  host.idle();
  EXPECT_EQ(host.project().scripts.size(), scripts + 1);

  // Without the PF Param Utils suite the panel's upkeep fails with 516 once a control must change.
  fx.params[P_SHADING_STEPS].set(nbth::Value::of(0));
  host.faults().withdraw_suite("PF Param Utils Suite", 3);
  EXPECT_EQ(host.command(fx, PF_Cmd_UPDATE_PARAMS_UI).err, PF_Err_BAD_CALLBACK_PARAM);
  host.faults().restore_suite("PF Param Utils Suite", 3);
  EXPECT_TRUE(host.ledger().balanced()) << host.ledger().report();
}

}  // namespace
