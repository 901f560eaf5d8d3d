// The fault sweep of Sky Match's jobs: Read Sky, Find Sun and Find Camera on a small plate with an
// Add mask around its sky, each through its row's button and the host's idle call, on the built
// deliverable loaded into a fresh simulated host per run. Every host call a job makes fails in turn,
// with an error code and then with a thrown exception. However a run fails, the commands answer
// with success or a host error, nothing the host handed out stays out, the job's undo group is
// closed, every mask has its mode back, and the job ends in one of the ways it is built to: it
// writes what the run without a fault wrote, or it shows one of its messages (only "could not write"
// may leave part of its values written, as its own test says), or it ends quietly having written
// nothing.
#include <gtest/gtest.h>

#include <cstddef>
#include <cstdio>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "effect/param_index.h"
#include "skymatch/sky_match_params.h"
#include "skymatch/sky_plate.h"
#include "testhost/masks.h"
#include "tests/skymatch/plate_kit.h"
#include "tests/skymatch/sky_match_stage.h"
#include "tests/sweep/sweep.h"

namespace {

using nbsweep::expect_given_back;
using nbsweep::host_answer;

using nbth::Fault;
using nbth::Value;

constexpr int kMessageWriteFailed = 12;

// A 160 x 90 plate: sky of the reference colours with a sun disc at (110, 25), ground from row 65
// down (transparent, so not sky). An Add mask around the sky down to the ground is on the layer and
// Sky Area is "All Masks", so each job switches the mask off, reads it and switches it back.
constexpr int kPlateW = 160, kPlateH = 90, kGroundRow = 65;
// The runs load the macOS deliverable: it builds Sky Match and the exchange from the same source as
// the Windows one and loads in a fraction of its time (no CUDA runtime), which thousands of runs
// multiply.

std::shared_ptr<const nbth::LayerPixels> small_plate() {
  static const std::shared_ptr<const nbth::LayerPixels> pixels =
      sm_stage::pixels_of(plate_kit::sunny_sky(kPlateW, kPlateH, 110.0, 25.0, kGroundRow));
  return pixels;
}

struct Job {
  const char* name;  // as its alert names it
  int row;
};
const Job kJobs[] = {
    {"Read Sky", SM_SKY_ROW},
    {"Find Sun", SM_SUN_ROW},
    {"Find Camera", SM_CAMERA_ROW},
};

std::vector<Value> values_of(sm_stage::Stage& s) {
  std::vector<Value> v;
  for (int i = 1; i < SM_NUM_PARAMS; ++i) v.push_back(s.value(i));
  return v;
}

// The messages the job may show, each as its alert text.
bool job_message(const char* job, const std::string& text, int* number) {
  for (int n = 1; n <= kMessageWriteFailed; ++n) {
    if (text == sm_stage::alert_text(job, n)) {
      *number = n;
      return true;
    }
  }
  return false;
}

void sweep_job(const Job& job) {
  // What the run without a fault wrote, for the faulty runs to compare with, and how the faulty
  // runs ended.
  std::vector<Value> written;
  std::map<std::string, int> endings;
  const nbsweep::Stats st = nbsweep::sweep(std::string("sky match ") + job.name, [&](nbsweep::Run& run) {
    sm_stage::Stage s(NB_PLUGIN_MAC_PATH, small_plate());
    nbth::add_mask(s.layer(), nbth::polygon_mask({{-5.0, -5.0}, {kPlateW + 5.0, -5.0},
                                                  {kPlateW + 5.0, kGroundRow}, {-5.0, kGroundRow}}));
    const std::vector<A_long> modes = nbth::mask_modes(s.layer());
    const std::vector<Value> before = values_of(s);
    nbth::Project& project = s.project();
    const size_t alerts = project.alerts.size(), reports = project.info_reports.size();
    const size_t groups = project.undo_groups.size();

    run.arm(s.host());
    const nbth::EventResult down = s.panel().click_button(job.row, 0);
    const PF_Rect f = s.panel().frame(job.row);
    const nbth::EventResult up = s.panel().drag(job.row, PF_Point{f.left + 40, f.top + 12}, true);
    const std::vector<A_Err> idle = s.host().idle();
    run.finish(s.host());
    s.host().faults().clear();

    EXPECT_TRUE(host_answer(down.command.err)) << run.label() << ": the click answered " << down.command.err;
    EXPECT_TRUE(host_answer(up.command.err)) << run.label() << ": the release answered " << up.command.err;
    for (const A_Err e : idle) EXPECT_TRUE(host_answer(e)) << run.label() << ": the idle hook answered " << e;
    expect_given_back(s.host(), run);
    EXPECT_EQ(s.host().drawbot().live_objects(), 0) << run.label();
    EXPECT_EQ(nbth::mask_modes(s.layer()), modes) << run.label() << ": the mask's mode did not come back";
    // Whatever the job did, it did inside its own undo group; only when the host would not open one
    // does the job go on without it.
    if (run.counting() || run.call() != "AEGP_StartUndoGroup" || run.fault().kind != Fault::Kind::Error) {
      EXPECT_TRUE(project.writes_outside_undo.empty()) << run.label() << ": " << project.writes_outside_undo.front();
    }

    std::vector<std::string> messages(project.alerts.begin() + static_cast<std::ptrdiff_t>(alerts),
                                      project.alerts.end());
    messages.insert(messages.end(), project.info_reports.begin() + static_cast<std::ptrdiff_t>(reports),
                    project.info_reports.end());
    const std::vector<Value> after = values_of(s);

    if (run.counting()) {
      EXPECT_TRUE(messages.empty()) << job.name << " on the plate: " << messages.front();
      EXPECT_NE(after, before) << job.name << " wrote nothing on the plate";
      EXPECT_EQ(project.undo_groups.size(), groups + 1) << job.name;
      written = after;
      return;
    }
    ASSERT_EQ(written.size(), after.size()) << run.label() << ": the counting run did not finish";
    ASSERT_LE(messages.size(), 1u) << run.label() << ": " << messages.front() << " / " << messages.back();
    int number = 0;
    if (!messages.empty()) {
      ASSERT_TRUE(job_message(job.name, messages.front(), &number))
          << run.label() << ": not one of the job's messages: " << messages.front();
    }
    ++endings[number != 0 ? "message " + std::to_string(number)
                          : after == written ? "wrote" : after == before ? "nothing written" : "other"];
    if (number == kMessageWriteFailed) {
      // Each value is the one the job found or the one it had.
      for (size_t i = 0; i < after.size(); ++i) {
        EXPECT_TRUE(after[i] == written[i] || after[i] == before[i]) << run.label() << ": parameter " << i + 1;
      }
    } else if (number != 0) {
      EXPECT_EQ(after, before) << run.label() << ": a job that shows message " << number << " writes nothing";
    } else {
      EXPECT_TRUE(after == written || after == before)
          << run.label() << ": a job without a message writes what it found or nothing";
    }
  }, {{Fault::error(PF_Err_OUT_OF_MEMORY), Fault::throw_bad_alloc(), Fault::throw_int(PF_Err_INTERNAL_STRUCT_DAMAGED)},
      {},
      {}});
  std::printf("  %s, faulty runs by ending:", job.name);
  for (const auto& [ending, n] : endings) std::printf(" %s %d;", ending.c_str(), n);
  std::printf("\n");
  EXPECT_GT(st.runs, 0);
  EXPECT_EQ(st.failures, 0);
}

// Sky Match's values handed to the main effect: Sky Match holds what its three jobs found on the
// plate, its three Copy buttons fill the clipboard, and the main effect on a layer above pastes All
// Settings (the click turns Sky Match's horizon and sun into the main effect's camera terms; the
// next idle call writes them in one undo group). The sweep covers either the Copy presses or the
// paste. Each Copy press is a step of its own, and Copy Sun and Copy Camera copy nothing when their
// point cannot be read, so a row may be left out; and the sun's direction and elevation are worked
// out for the camera the paste gives, so they depend on whether the camera row came too. What must
// hold is that each row arrives whole or not at all, with no message.
struct RowOfValues {
  const char* name;
  std::vector<int> params;  // of the main effect
};
const RowOfValues kPastedRows[] = {
    {"sky", {P_ZENITH_COLOR, P_HORIZON_COLOR, P_SUN_COLOR, P_LOWER_SHADOW_COLOR, P_UPPER_SHADOW_COLOR}},
    {"sun", {P_SUN_DIRECTION, P_SUN_ELEVATION}},
    {"camera", {P_TILT}},
};

// Sky Match's values as its jobs write them on the small plate (the jobs' own sweeps run them).
void set_found_values(sm_stage::Stage& s) {
  const struct {
    int param;
    Value value;
  } found[] = {
      {SM_ZENITH_COLOR, Value::of(30 / 255.0, 70 / 255.0, 150 / 255.0, 1.0)},
      {SM_HORIZON_COLOR, Value::of(190 / 255.0, 210 / 255.0, 230 / 255.0, 1.0)},
      {SM_SUN_COLOR, Value::of(250 / 255.0, 230 / 255.0, 200 / 255.0, 1.0)},
      {SM_LOWER_SHADOW_COLOR, Value::of(90 / 255.0, 95 / 255.0, 105 / 255.0, 1.0)},
      {SM_UPPER_SHADOW_COLOR, Value::of(140 / 255.0, 160 / 255.0, 200 / 255.0, 1.0)},
      {SM_SUN_POSITION, Value::of(110.0, 25.0)},
      {SM_HORIZON, Value::of(80.0, 65.0)},
  };
  nbth::Project& project = s.project();
  const AEGP_LayerIDVal layer = s.layer().id;
  for (const auto& f : found) {
    EXPECT_TRUE(project.set_static_value(nbth::StreamAddress::param(layer, s.fx().serial, f.param), f.value, "test"));
  }
}

void press_row(nbth::EffectPanel& panel, int row, int button, std::vector<PF_Err>& answers) {
  answers.push_back(panel.click_button(row, button).command.err);
  const PF_Rect f = panel.frame(row);
  answers.push_back(panel.drag(row, PF_Point{f.left + 40, f.top + 12}, true).command.err);
}

// The part of the hand-off a sweep covers.
enum class Part { copy, paste_click, paste_run };

void sweep_copy_paste(const char* name, Part part, const std::vector<Fault>& faults) {
  const nbsweep::Stats st = nbsweep::sweep(name, [&](nbsweep::Run& run) {
    sm_stage::Stage s(NB_PLUGIN_MAC_PATH, small_plate());
    nbth::Host& host = s.host();
    nbth::Project& project = s.project();
    set_found_values(s);
    nbth::EffectInstance& fx = host.apply(s.plugin(), "VantorellNimbrelleH");
    project.attach_effect(project.add_solid(s.comp(), "Clouds"), fx);
    ASSERT_EQ(host.global_setup(fx).err, PF_Err_NONE);
    ASSERT_EQ(host.create_instance(fx).err, PF_Err_NONE);
    nbth::EffectPanel main_panel(host, fx);
    const auto main_values = [&]() {
      std::vector<Value> v;
      std::lock_guard<std::recursive_mutex> lock(host.mutex());
      for (const nbth::ParamSlot& slot : fx.params) v.push_back(slot.value);
      return v;
    };
    const std::vector<Value> before = main_values();
    const size_t alerts = project.alerts.size(), groups = project.undo_groups.size();

    // One part is swept; the others run with nothing failing.
    std::vector<PF_Err> answers;
    if (part == Part::copy) run.arm(host);
    for (const Job& job : kJobs) press_row(s.panel(), job.row, 1, answers);
    if (part == Part::copy) {
      run.finish(host);
      host.faults().clear();
    } else {
      for (const PF_Err e : answers) ASSERT_EQ(e, PF_Err_NONE);
    }
    if (part == Part::paste_click) run.arm(host);
    press_row(main_panel, P_ALL_SETTINGS, 1, answers);
    if (part == Part::paste_click) {
      run.finish(host);
      host.faults().clear();
    }
    if (part == Part::paste_run) run.arm(host);
    const std::vector<A_Err> idle = host.idle();
    if (part == Part::paste_run) {
      run.finish(host);
      host.faults().clear();
    }

    for (const PF_Err e : answers) EXPECT_TRUE(host_answer(e)) << run.label() << ": a click answered " << e;
    for (const A_Err e : idle) EXPECT_TRUE(host_answer(e)) << run.label() << ": the idle hook answered " << e;
    expect_given_back(host, run);
    EXPECT_EQ(host.drawbot().live_objects(), 0) << run.label();
    EXPECT_EQ(project.alerts.size(), alerts) << run.label() << ": " << project.alerts.back();
    EXPECT_LE(project.undo_groups.size(), groups + 1) << run.label();

    // A colour may come through its 8-bit channels (Copy's fallback), a hair from its float value.
    const std::vector<Value> after = main_values();
    for (const RowOfValues& row : kPastedRows) {
      int changed = 0;
      for (int p : row.params) {
        const size_t i = static_cast<size_t>(p);
        changed += after[i] != before[i] ? 1 : 0;
      }
      const int n = static_cast<int>(row.params.size());
      if (run.counting()) {
        EXPECT_EQ(changed, n) << row.name << " row: " << changed << " of " << n << " parameters pasted";
      } else {
        EXPECT_TRUE(changed == 0 || changed == n)
            << run.label() << ": the " << row.name << " row came over in part (" << changed << " of " << n << ")";
      }
    }
  }, {faults, {}, {}});
  EXPECT_GT(st.runs, 0);
  EXPECT_EQ(st.failures, 0);
}

const std::vector<Fault> kAllFaults = {Fault::error(PF_Err_OUT_OF_MEMORY), Fault::throw_bad_alloc(),
                                       Fault::throw_int(PF_Err_INTERNAL_STRUCT_DAMAGED)};

TEST(SkyMatchSweep, CopyThreeRows) { sweep_copy_paste("sky match copy", Part::copy, kAllFaults); }

// The paste click works Sky Match's horizon into a tilt for the main effect's camera, reading the
// comp's camera again at each step of its search: well over a thousand host calls, nearly all the
// same few in a loop. Each of them fails with an error code here; a throw out of any of them ends
// in the one handler of the click, which the exchange sweep's clicks and the run below reach with
// both kinds of throw. That keeps this sweep to minutes under the sanitizers.
TEST(SkyMatchSweep, PasteClick) {
  sweep_copy_paste("sky match paste click", Part::paste_click, {Fault::error(PF_Err_OUT_OF_MEMORY)});
}

TEST(SkyMatchSweep, PasteRun) { sweep_copy_paste("sky match paste run", Part::paste_run, kAllFaults); }

TEST(SkyMatchSweep, ReadSky) { sweep_job(kJobs[0]); }
TEST(SkyMatchSweep, FindSun) { sweep_job(kJobs[1]); }
TEST(SkyMatchSweep, FindCamera) { sweep_job(kJobs[2]); }

}  // namespace
