// The scripting object model and AEGP_ExecuteScript over it: programs change the project through
// the object model, and the main effect's own host calls (the camera code, parameter checkouts)
// read the result back; replies, errors, the ES3 limits, undo groups, value checks, objects whose
// target went away, and names that would break program text.
#include "testhost/project_scripts.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "effect/camera_host.h"
#include "effect/param_index.h"
#include "host/suite_handler.h"
#include "testhost/script_engine.h"
#include "tests/effect/host_fixture.h"

namespace {

// About 2666.67 pixels. The tests compare it with the zoom of a new camera and with the distance
// at which that camera stands from its comp.
constexpr double kZ50 = 1920 * 50.0 / 36.0;  // the 50 mm zoom of a 1920-wide comp

// The format must contain exactly one %ld. Text beyond 511 characters is cut off by snprintf
// rather than overrunning the buffer.
std::string fmt(const char* format, long a) {
  char buf[512];
  std::snprintf(buf, sizeof buf, format, a);
  return buf;
}

// The reply and error texts of a run through the suite, as the plug-in sees them.
struct SuiteReply {
  A_Err err = 0;
  // These tell a null handle from a handle to empty text, which the strings alone could not show.
  bool has_result = false, has_error = false;
  std::string result, error;
};

// Runs script programs against the fixture's comp and effect instance, then reads the outcome back
// through the project model, parameter checkouts or the camera code. Programs go either through
// the AEGP suite with execute, or straight to the script runner with run_ok, which is shorter
// where the suite's handles are not what is being tested.
class ProjectScripts : public EffectInComp {
 protected:
  // The base SetUp has to come first because it provides instance_, which is then created here so
  // that tests can check out its parameters.
  void SetUp() override {
    EffectInComp::SetUp();
    ASSERT_EQ(host_.create_instance(*instance_).err, PF_Err_NONE);
  }

  // Runs a program through AEGP_ExecuteScript, as the plug-in does, and frees what it hands back.
  SuiteReply execute(const std::string& program) {
    SuiteHandler suites(host_.basic_suite());
    const AEGP_UtilitySuite13* utility = suites.get<AEGP_UtilitySuite13>();
    const AEGP_MemorySuite1* memory = suites.get<AEGP_MemorySuite1>();
    AEGP_MemHandle result = nullptr, error = nullptr;
    SuiteReply out;
    // The program is passed as UTF-8, which is what false for the platform encoding means. Either
    // output handle may stay null, so both are tested before use.
    out.err = utility->AEGP_ExecuteScript(kPluginId, program.c_str(), false, &result, &error);
    // Copies the text while the handle is locked, then unlocks and frees it. The string owns its
    // bytes, so the reply outlives the host's memory.
    auto take = [&](AEGP_MemHandle h, std::string* text) {
      void* p = nullptr;
      EXPECT_EQ(memory->AEGP_LockMemHandle(h, &p), 0);
      *text = static_cast<const char*>(p);
      EXPECT_EQ(memory->AEGP_UnlockMemHandle(h), 0);
      EXPECT_EQ(memory->AEGP_FreeMemHandle(h), 0);
    };
    // Recorded before take runs, since the handles are freed by then and just the copied strings
    // remain.
    out.has_result = result != nullptr;
    out.has_error = error != nullptr;
    if (result != nullptr) take(result, &out.result);
    if (error != nullptr) take(error, &out.error);
    return out;
  }

  // A program run directly; the test fails when it throws.
  std::string run_ok(const std::string& program) {
    // A failing program marks the test as failed but the function still returns, so the caller's
    // comparison then reports the wrong reply as well.
    const nbth::ScriptReply r = nbth::run_project_script(host_, program);
    EXPECT_EQ(r.error, "") << program;
    return r.result;
  }

  std::string comp_var() const { return fmt("var c = app.project.itemByID(%ld);\n", static_cast<long>(comp_->item_id)); }

  // Counts project writes wherever they were logged, inside undo groups or outside them, so a test
  // can show that a program changed nothing.
  size_t writes() {
    size_t n = host_.project().writes_outside_undo.size();
    for (const nbth::UndoGroup& g : host_.project().undo_groups) n += g.writes.size();
    return n;
  }

  // A parameter of the main effect as a checkout at a comp time gives it (frames of 1/24 s).
  PF_ParamDef checkout(ParamIndex index, double seconds) {
    // Asks for the time as a whole number of 1/24 s steps, so 1 s is 24 / 24, and checks the
    // parameter in again before returning. Callers should read plain values out of the copy, as
    // the checkout itself is over.
    PF_InData in = in_data();
    PF_ParamDef def{};
    EXPECT_EQ(in.inter.checkout_param(in.effect_ref, index, static_cast<A_long>(std::lround(seconds * 24)), 1, 24, &def),
              PF_Err_NONE);
    EXPECT_EQ(in.inter.checkin_param(in.effect_ref, &def), PF_Err_NONE);
    return def;
  }

  // Rounds to the nearest 1/24 s: 10.5 s becomes 252 / 24.
  A_Time comp_time(double seconds) { return A_Time{static_cast<A_long>(std::lround(seconds * 24)), 24}; }
};

// --- end to end ---

TEST_F(ProjectScripts, ProgramChangesAreWhatThePluginReads) {
  // The program ends with an expression statement instead of a return, since the value of the last
  // statement is what the host hands back as the reply.
  const std::string program = comp_var() +
                              "app.beginUndoGroup(\"Build Shot\");\n"
                              "var cam = c.layers.addCamera(\"Shot Cam\", [960, 540]);\n"
                              "var n = c.layers.addNull();\n"
                              "n.threeDLayer = true;\n"
                              "n.property(\"ADBE Transform Group\").property(\"ADBE Position\").setValue([100, 200, 300]);\n"
                              "var fx = c.layer(\"Clouds\").property(\"ADBE Effect Parade\").property(1);\n"
                              "fx.property(\"VantorellNimbrelleH-0146\").setValue(12.5);\n"
                              "fx.property(\"Altitude (m)\").setValueAtTime(0, 100);\n"
                              "fx.property(\"Altitude (m)\").setValueAtTime(2, 300);\n"
                              "fx.property(\"VantorellNimbrelleH-0142\").expression = \"value * 2\";\n"
                              "app.endUndoGroup();\n"
                              "cam.index + \",\" + n.index + \",\" + c.numLayers + \",\" + n.name;\n";
  const SuiteReply reply = execute(program);
  EXPECT_EQ(reply.err, 0);
  EXPECT_TRUE(reply.has_result);
  EXPECT_FALSE(reply.has_error);
  // Each new layer goes on top. The camera was index 1 until the null was added above it, which
  // moved it to 2, with the effect's layer now third.
  EXPECT_EQ(reply.result, "2,1,3,Null 1");
  ASSERT_EQ(host_.project().scripts.size(), 1u);
  EXPECT_EQ(host_.project().scripts[0].reply.result, "2,1,3,Null 1");

  // The effect's camera code finds the new camera and takes it for an untouched 50 mm camera.
  ASSERT_EQ(comp_->layers.size(), 3u);
  // Scripts count layers from 1 and this vector from 0, both from the top, so script index 2 is
  // element 1.
  const nbth::Layer& cam = *comp_->layers[1];
  const nbth::Layer& null = *comp_->layers[0];
  SuiteHandler suites(host_.basic_suite());
  PF_InData in = in_data();
  // Starts as true so that the false expected below must have been written by the call.
  bool own = true;
  EXPECT_EQ(find_active_camera_layer(suites, &in, comp_time(1), &own), cam.id);
  EXPECT_FALSE(own);
  EXPECT_TRUE(user_camera_active(suites, &in, 1.0, comp_time(1)));
  EXPECT_NEAR(reference_zoom(suites, &in, 0), kZ50, 1e-6);
  // After the comp's end the camera is gone.
  EXPECT_EQ(find_active_camera_layer(suites, &in, comp_time(10.5), nullptr), 0u);

  // The parameters as checkouts give them: a static value, keys in between, an expression.
  EXPECT_DOUBLE_EQ(checkout(P_TILT, 1).u.fs_d.value, 12.5);
  EXPECT_DOUBLE_EQ(checkout(P_ALTITUDE, 0).u.fs_d.value, 100);
  // Halfway between the keys 100 at 0 s and 300 at 2 s. At 3 s, past the last key, the value holds
  // at 300.
  EXPECT_DOUBLE_EQ(checkout(P_ALTITUDE, 1).u.fs_d.value, 200);
  EXPECT_DOUBLE_EQ(checkout(P_ALTITUDE, 3).u.fs_d.value, 300);
  // The expression doubles the stored value, so a checkout giving 8 means that 4 is stored and
  // that checkouts evaluate expressions.
  EXPECT_DOUBLE_EQ(checkout(P_WORLD_SCALE, 1).u.fs_d.value, 8);

  // The null as the host makes one, then moved and made 3-D.
  EXPECT_EQ(null.name, "Null 1");
  EXPECT_TRUE(null.null_layer);
  EXPECT_TRUE(null.three_d);
  EXPECT_EQ(null.prop(nbth::kPosition).value, nbth::Value::of(100, 200, 300));
  // Setting the position leaves the anchor point at the null's own centre of (50, 50).
  EXPECT_EQ(null.prop(nbth::kAnchorPoint).value, nbth::Value::of(50, 50, 0));
  EXPECT_EQ(null.in_point, 0.0);
  EXPECT_EQ(null.out_point, 10.0);
  EXPECT_EQ(cam.prop(nbth::kAnchorPoint).value, nbth::Value::of(960, 540, 0));
  // The camera stands back from the comp plane by exactly its zoom, which shows layers at z = 0 at
  // their natural size. The centre given to addCamera becomes both its point of interest and its x
  // and y.
  EXPECT_EQ(cam.prop(nbth::kPosition).value, nbth::Value::of(960, 540, -kZ50));
  EXPECT_EQ(cam.zoom.value.v[0], kZ50);

  // Everything was one undo group.
  const nbth::Project& p = host_.project();
  ASSERT_EQ(p.undo_groups.size(), 1u);
  EXPECT_EQ(p.undo_groups[0].name, "Build Shot");
  EXPECT_TRUE(p.undo_groups[0].closed);
  // One write each for the camera, the null, its 3-D switch, its position, the tilt, the two
  // altitude keys and the expression. A new statement in the program that writes to the project
  // changes this count.
  EXPECT_EQ(p.undo_groups[0].writes.size(), 8u);
  EXPECT_TRUE(p.writes_outside_undo.empty());
  EXPECT_EQ(p.undo_problems(), "");
}

// The camera's name decides here: it is found as the active camera, yet reported as the effect's
// own, so it does not count as a user camera. The reply carries the layer id, which lets the test
// compare it without searching the comp.
TEST_F(ProjectScripts, OwnCameraNameIsRecognised) {
  const std::string reply =
      run_ok(comp_var() + "var k = c.layers.addCamera(\"Nimbrelle Camera\", [100, 50]); k.id;");
  SuiteHandler suites(host_.basic_suite());
  PF_InData in = in_data();
  // Starts as false, the opposite of what the call must write.
  bool own = false;
  EXPECT_EQ(std::to_string(find_active_camera_layer(suites, &in, comp_time(0), &own)), reply);
  EXPECT_TRUE(own);
  EXPECT_FALSE(user_camera_active(suites, &in, 1.0, comp_time(0)));
}

// --- replies ---

TEST_F(ProjectScripts, RepliesAndErrors) {
  struct Case {
    const char* program;
    const char* result;  // the reply, when the program ends normally
    const char* error;   // else the start of the error text
  };
  // The rows run in order on one host without changing the project, so the counts they read stay
  // put. Thrown Error objects arrive with their type in front, while a thrown string arrives as it
  // is. The rows on syntax and missing library functions hold programs to ES3, so code that a
  // newer engine would accept fails here too.
  const Case cases[] = {
      {"1 + 2", "3", nullptr},
      {"var s = 'a'; s + 'b'", "ab", nullptr},
      {"app.project.activeItem instanceof CompItem", "true", nullptr},
      {"app.project.numItems", "1", nullptr},
      {"var x;", "undefined", nullptr},
      {"throw new Error('boom')", nullptr, "Error: boom"},
      {"throw 'plain'", nullptr, "plain"},
      {"app.project.item(2)", nullptr, "Error: item index 2 is out of range"},
      {"app.project.activeItem.layer(0)", nullptr, "Error: layer index 0 is out of range"},
      {"new CompItem()", nullptr, "TypeError: CompItem objects cannot be created"},
      {"CompItem()", nullptr, "TypeError: CompItem objects cannot be created"},
      {"app.project.activeItem.layer(1).index = 3", nullptr, "Error: index is read-only"},
      // Syntax Duktape rejects itself, and syntax the host rejects that Duktape would run.
      {"var = 3;", nullptr, "SyntaxError"},
      {"let x = 1; x", nullptr, "SyntaxError: line 1: "},
      {"var f = (a) => a;\nf(1)", nullptr, "SyntaxError: line 1: "},
      {"var o = {a: 1,};", nullptr, "SyntaxError: line 1: "},
      // ES5 library additions are not there.
      {"JSON.stringify({a: 1})", nullptr, "ReferenceError"},
      {"[1, 2].map(function (x) { return x; })", nullptr, "TypeError"},
      {"Object.keys({})", nullptr, "TypeError"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.program);
    const SuiteReply r = execute(c.program);
    // The call itself succeeds even when the program throws. A caller has to look at the error
    // text, not at this code, to learn that a script failed.
    EXPECT_EQ(r.err, 0);
    // The project keeps a record of each run, so the newest one must agree with what came back
    // through the suite.
    const nbth::ScriptReply& kept = host_.project().scripts.back().reply;
    if (c.result != nullptr) {
      EXPECT_EQ(r.result, c.result);
      EXPECT_FALSE(r.has_error);
      EXPECT_EQ(kept.result, c.result);
    } else {
      // A failed program leaves no reply text, not even the value of a statement that ran before
      // the error.
      EXPECT_EQ(r.result, "");
      ASSERT_TRUE(r.has_error);
      // Searching backwards from position 0 can match just at the start, which makes this a prefix
      // test. The rest of the message is left open.
      EXPECT_EQ(r.error.rfind(c.error, 0), 0u) << r.error;
      EXPECT_EQ(kept.error, r.error);
    }
  }
}

TEST_F(ProjectScripts, RejectedSyntaxRunsNothing) {
  const std::string program = comp_var() + "c.layers.addNull();\nvar f = function () { let k = 1; return k; };";
  const nbth::ScriptReply r = nbth::run_project_script(host_, program);
  EXPECT_EQ(r.error.rfind("SyntaxError: line 3: ", 0), 0u) << r.error;
  // addNull stands before the rejected line, so a host that ran the program up to the error would
  // show two layers here.
  EXPECT_EQ(comp_->layers.size(), 1u);
  EXPECT_EQ(writes(), 0u);
}

TEST_F(ProjectScripts, RunawayProgramEndsWithAnError) {
  // The second program catches whatever is thrown inside its loop and carries on. The time limit
  // must therefore end the run in a way that a script's own catch cannot stop.
  for (const char* program : {"while (true) {}", "for (;;) { try { while (true) {} } catch (e) {} }"}) {
    SCOPED_TRACE(program);
    // The last argument shortens the time limit to 0.2 s, which keeps the test quick.
    const nbth::ScriptReply r = nbth::run_project_script(host_, program, 0.2);
    EXPECT_EQ(r.result, "");
    EXPECT_NE(r.error.find("timed out"), std::string::npos) << r.error;
  }
}

TEST_F(ProjectScripts, AlertsGoToTheProject) {
  // Alerts open no dialog; their texts are collected in call order. Numbers become text, and a
  // call with no argument is kept as undefined. The closing 7 shows that the alerts do not disturb
  // the reply.
  EXPECT_EQ(run_ok("alert('first'); alert(42); alert(); 7"), "7");
  EXPECT_EQ(host_.project().alerts, (std::vector<std::string>{"first", "42", "undefined"}));
}

// --- undo ---

TEST_F(ProjectScripts, UndoGroups) {
  // Each case states how the undo log should look once the program is over, whether it ended
  // normally or by a throw.
  struct Case {
    const char* what;
    const char* body;  // runs after `var c` (the comp) and `var L` (the effect's layer)
    bool throws;
    std::vector<std::string> groups;  // the groups recorded, in order
    size_t writes_in_last;            // writes in the last group
    size_t writes_outside;
    bool problem;  // undo_problems() reports something
  };
  // Nested groups count as the outer one: labels 1, 2 and 4 make three writes under Outer, and
  // Inner is not recorded. Writes with no group open are logged but are not a problem in
  // themselves, whereas a group left open or an end without a begin is.
  const Case cases[] = {
      {"writes inside a group", "app.beginUndoGroup('Rename'); L.name = 'Sky'; L.label = 3; app.endUndoGroup();", false,
       {"Rename"}, 2, 0, false},
      {"nested groups merge", "app.beginUndoGroup('Outer'); L.label = 1; app.beginUndoGroup('Inner'); L.label = 2; "
       "app.endUndoGroup(); L.label = 4; app.endUndoGroup();", false, {"Outer"}, 3, 0, false},
      {"try/finally closes the group on a throw",
       "app.beginUndoGroup('Fails'); try { L.label = 5; throw new Error('stop'); } finally { app.endUndoGroup(); }",
       true, {"Fails"}, 1, 0, false},
      {"left open", "app.beginUndoGroup('Open'); c.layers.addNull();", false, {"Open"}, 1, 0, true},
      {"left open by a throw", "app.beginUndoGroup('Thrown'); L.label = 6; throw new Error('out');", true,
       {"Thrown"}, 1, 0, true},
      {"no group", "L.label = 7; c.layers.addNull();", false, {}, 0, 2, false},
      {"an end with none open", "app.endUndoGroup();", false, {}, 0, 0, true},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    nbth::Project& p = host_.project();
    // All cases share one host, so the logs of the case before are cleared. The layers are not:
    // nulls from earlier cases stay in the comp.
    p.undo_log.clear();
    p.undo_groups.clear();
    p.undo_errors.clear();
    p.writes_outside_undo.clear();
    // The effect's layer stays at the bottom while nulls are added on top.
    const nbth::ScriptReply r =
        nbth::run_project_script(host_, comp_var() + "var L = c.layer(c.numLayers);\n" + k.body);
    EXPECT_EQ(!r.error.empty(), k.throws) << r.error;
    std::vector<std::string> names;
    for (const nbth::UndoGroup& g : p.undo_groups) {
      names.push_back(g.name);
      // Holds for the cases that leave a group open too, because the host closes it when the
      // program ends. What gives the mistake away is undo_problems, not an open group.
      EXPECT_TRUE(g.closed);
    }
    EXPECT_EQ(names, k.groups);
    // Cases without groups are skipped, since back() on an empty vector is undefined.
    if (!p.undo_groups.empty()) {
      EXPECT_EQ(p.undo_groups.back().writes.size(), k.writes_in_last);
    }
    EXPECT_EQ(p.writes_outside_undo.size(), k.writes_outside);
    // An unmatched end must not take the depth below zero, and a forgotten one must not leave it
    // above.
    EXPECT_EQ(p.undo_depth, 0);
    EXPECT_EQ(!p.undo_problems().empty(), k.problem) << p.undo_problems();
    // A group left open is reported by name. A stray end has no group to name, so that case is
    // left out.
    if (k.problem && !k.groups.empty()) {
      EXPECT_NE(p.undo_problems().find(k.groups.back()), std::string::npos) << p.undo_problems();
    }
  }
}

TEST_F(ProjectScripts, GroupOpenBeforeTheProgramStaysOpen) {
  // Stands for a plug-in that opens its own group before it runs a script.
  host_.project().begin_undo("Plug-in");
  EXPECT_EQ(run_ok("app.beginUndoGroup('Script'); app.project.activeItem.layer(1).label = 2; 'done'"), "done");
  // The program's own group merged into the open one and was closed by the host; the plug-in's
  // group is still open.
  EXPECT_EQ(host_.project().undo_depth, 1);
  // The script's group merged into the one already open, so there is one group and it holds the
  // label write.
  ASSERT_EQ(host_.project().undo_groups.size(), 1u);
  EXPECT_EQ(host_.project().undo_groups[0].writes.size(), 1u);
  // The script is still blamed for the group it left open, although the host closed it.
  ASSERT_EQ(host_.project().undo_errors.size(), 1u);
  EXPECT_NE(host_.project().undo_errors[0].find("left the undo group"), std::string::npos);
  // Closes the group opened at the top of this test.
  host_.project().end_undo();
}

// --- values ---

TEST_F(ProjectScripts, SetValueThenRead) {
  // A Sky Match instance on the same layer brings a point parameter.
  nbth::EffectInstance& sky = host_.apply(*plugin_, "VantorellNimbrelleSkyMatch");
  ASSERT_EQ(host_.create_instance(sky).err, PF_Err_NONE);
  // Attached after the main effect, so it is property 2 of the layer's effect group while the main
  // effect stays property 1.
  host_.project().attach_effect(*effect_layer_, sky);
  run_ok(comp_var() + "c.layers.addCamera('Cam', [960, 540]); var n = c.layers.addNull(); n.threeDLayer = true;");
  // Layers now: 1 the null, 2 the camera, 3 the effect's layer.
  struct Case {
    // The property and value texts are pasted into a program, so they must be valid script
    // expressions.
    const char* what;
    const char* property;  // an expression for the property, with c the comp
    const char* value;     // what is set
    const char* reads;     // value and valueAtTime(0) as text
  };
  // The rows build on each other in one place: setting a position with two numbers keeps the z
  // that the row before it set, so [11, 21] reads back as 11,21,30. The rotation of -720 shows
  // that whole turns are kept and not reduced to an angle within one circle.
  const Case cases[] = {
      {"float slider", "c.layer(3).property('ADBE Effect Parade').property(1).property('VantorellNimbrelleH-0146')",
       "-45.25", "-45.25"},
      {"angle", "c.layer(3).property('ADBE Effect Parade').property(1).property('Pan')", "123.25", "123.25"},
      {"checkbox", "c.layer(3).property('ADBE Effect Parade').property(1).property('VantorellNimbrelleH-0244')", "0",
       "0"},
      {"popup", "c.layer(3).property('ADBE Effect Parade').property(1).property('Output')", "3", "3"},
      {"colour", "c.layer(3).property('ADBE Effect Parade').property(1).property('Fog Color')", "[1, 0.2, 0.6, 1]",
       "1,0.2,0.6,1"},
      {"point", "c.layer(3).property('ADBE Effect Parade').property(2).property('Horizon')", "[320.5, 100]",
       "320.5,100"},
      {"position", "c.layer(1).property('ADBE Transform Group').property('ADBE Position')", "[10, 20, 30]",
       "10,20,30"},
      {"position, z kept", "c.layer(1).property('ADBE Transform Group').property('ADBE Position')", "[11, 21]",
       "11,21,30"},
      {"scale", "c.layer(1).transform.scale", "[50, 60, 70]", "50,60,70"},
      {"opacity", "c.layer(1).opacity", "25", "25"},
      {"z rotation", "c.layer(1).property('ADBE Transform Group').property('ADBE Rotate Z')", "-720", "-720"},
      {"zoom", "c.layer(2).property('ADBE Camera Options Group').property('ADBE Camera Zoom')", "1500", "1500"},
      {"point of interest", "c.layer(2).transform.pointOfInterest", "[1, 2, 3]", "1,2,3"},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    // Reads the value four ways: now, at 0 s after expressions, at 5 s before them, and whether it
    // varies over time. With no keys and no expression the three values must agree and the last
    // must be false.
    const std::string program = comp_var() + "var p = " + k.property + ";\np.setValue(" + k.value +
                                ");\nString(p.value) + '|' + String(p.valueAtTime(0, false)) + '|' + "
                                "String(p.valueAtTime(5, true)) + '|' + p.isTimeVarying";
    const std::string reads = k.reads;
    EXPECT_EQ(run_ok(program), reads + "|" + reads + "|" + reads + "|false");
  }
  // The checkouts agree.
  EXPECT_DOUBLE_EQ(checkout(P_TILT, 0).u.fs_d.value, -45.25);
  // Angles reach the effect as 16.16 fixed point: 123.25 x 65536 = 8077312, which is exact, so the
  // comparison needs no tolerance.
  EXPECT_EQ(checkout(P_PAN, 0).u.ad.value, static_cast<PF_Fixed>(123.25 * 65536));
  EXPECT_EQ(checkout(P_LENS_MODEL, 0).u.bd.value, 0);
  EXPECT_EQ(checkout(P_OUTPUT, 0).u.pd.value, 3);
  const PF_Pixel fog = checkout(P_FOG_COLOR, 0).u.cd.value;
  // Script colours run from 0 to 1 and the checkout gives bytes: 1 becomes 255, 0.2 becomes 51 and
  // 0.6 becomes 153.
  EXPECT_EQ(fog.red, 255);
  EXPECT_EQ(fog.green, 51);
  EXPECT_EQ(fog.blue, 153);
}

TEST_F(ProjectScripts, BadValuesRaiseAndChangeNothing) {
  nbth::EffectInstance& sky = host_.apply(*plugin_, "VantorellNimbrelleSkyMatch");
  ASSERT_EQ(host_.create_instance(sky).err, PF_Err_NONE);
  host_.project().attach_effect(*effect_layer_, sky);
  run_ok(comp_var() + "c.layers.addCamera('Cam', [960, 540]); c.layers.addNull();");
  // Taken after the setup, because adding the camera and the null are writes themselves.
  const size_t writes_before = writes();
  struct Case {
    const char* what;
    const char* property;
    const char* call;   // run on p
    const char* error;  // a part of the error text
  };
  // The layer order is the one the setup leaves: 1 the null, 2 the camera, 3 the effect's layer.
  const char* const kTilt = "c.layer(3).property('ADBE Effect Parade').property(1).property('Tilt')";
  const char* const kWorldScale = "c.layer(3).property('ADBE Effect Parade').property(1).property('VantorellNimbrelleH-0142')";
  const char* const kOutput = "c.layer(3).property('ADBE Effect Parade').property(1).property('Output')";
  const char* const kLens = "c.layer(3).property('ADBE Effect Parade').property(1).property('Lens Model')";
  const char* const kFog = "c.layer(3).property('ADBE Effect Parade').property(1).property('Fog Color')";
  const char* const kHorizon = "c.layer(3).property('ADBE Effect Parade').property(2).property('Horizon')";
  const char* const kPosition = "c.layer(1).property('ADBE Transform Group').property('ADBE Position')";
  // Property 6 of the main effect carries no value, so it serves for the cases where reading,
  // setting or adding an expression must raise.
  const char* const kGroupStart = "c.layer(3).property('ADBE Effect Parade').property(1).property(6)";
  // Types are checked strictly, with none of the conversions a script would normally make: '10',
  // [10] and true are all refused where a number is due. Keys pass the same range check as static
  // values. Non-finite numbers are refused as values and as key times. The expected texts are
  // fragments, so the wording around them may change.
  const Case cases[] = {
      {"slider above its range", kTilt, "p.setValue(90.5)", "value out of range"},
      {"slider below its range", kTilt, "p.setValue(-91)", "value out of range"},
      {"slider below its range, single precision", kWorldScale, "p.setValue(0.00099)", "value out of range"},
      {"slider key out of range", kTilt, "p.setValueAtTime(1, 1000)", "value out of range"},
      {"slider given a string", kTilt, "p.setValue('10')", "must be a number"},
      {"slider given an array", kTilt, "p.setValue([10])", "must be a number"},
      {"slider given NaN", kTilt, "p.setValue(NaN)", "finite"},
      {"slider given infinity", kTilt, "p.setValue(1/0)", "finite"},
      {"popup past its items", kOutput, "p.setValue(4)", "value out of range"},
      {"popup item 0", kOutput, "p.setValue(0)", "value out of range"},
      {"popup between items", kOutput, "p.setValue(1.5)", "value out of range"},
      {"checkbox 2", kLens, "p.setValue(2)", "value out of range"},
      {"checkbox true", kLens, "p.setValue(true)", "must be a number"},
      {"colour with 3 numbers", kFog, "p.setValue([1, 0, 0])", "4 dimensions"},
      {"colour above 1", kFog, "p.setValue([2, 0, 0, 1])", "value out of range"},
      {"colour with a string", kFog, "p.setValue([1, 0, '0', 1])", "array of numbers"},
      {"point with 3 numbers", kHorizon, "p.setValue([1, 2, 3])", "2 dimensions"},
      {"point given a number", kHorizon, "p.setValue(5)", "array"},
      {"position with 4 numbers", kPosition, "p.setValue([1, 2, 3, 4])", "3 dimensions"},
      {"position with 1 number", kPosition, "p.setValue([1])", "3 dimensions"},
      {"position with NaN", kPosition, "p.setValue([1, NaN, 3])", "finite"},
      {"position key at NaN", kPosition, "p.setValueAtTime(NaN, [1, 2, 3])", "finite"},
      {"opacity above 100", "c.layer(1).opacity", "p.setValue(101)", "value out of range"},
      {"no value", kGroupStart, "p.setValue(1)", "has no value"},
      {"no value to read", kGroupStart, "p.value", "has no value"},
      {"no expression", kGroupStart, "p.expression = 'value'", "has no value"},
      {"expression not a string", kTilt, "p.expression = 5", "must be a string"},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    // Gathers value, key count and expression as one text to compare before and after. The type is
    // tested first because reading the value of a property that has none raises an error, which
    // would fail this program instead of the one under test.
    const std::string read = comp_var() + "var p = " + k.property +
                             "; (p.propertyValueType == PropertyValueType.NO_VALUE ? 'none' : String(p.value)) + '|' + "
                             "p.numKeys + '|' + p.expression";
    const std::string before = run_ok(read);
    const nbth::ScriptReply r =
        nbth::run_project_script(host_, comp_var() + "var p = " + k.property + ";\n" + k.call + ";");
    EXPECT_NE(r.error.find(k.error), std::string::npos) << r.error;
    // The refused call must leave the value, the keys and the expression as they were; the next
    // check adds that no write was logged either.
    EXPECT_EQ(run_ok(read), before);
    EXPECT_EQ(writes(), writes_before);
  }
}

TEST_F(ProjectScripts, KeysAndExpressions) {
  // Put in front of each program below, because variables do not carry over from one run to the
  // next. Setting the start time to 1 s again is harmless and keeps comp time and layer time one
  // second apart.
  const std::string p = comp_var() + "var L = c.layer(1); L.startTime = 1;\n"
                                     "var t = L.property('ADBE Effect Parade').property(1).property('Tilt');\n";
  // Keys are set at comp times and kept in layer time; reading goes by comp time.
  EXPECT_EQ(run_ok(p + "t.setValueAtTime(2, 10); t.setValueAtTime(4, 30); t.setValueAtTime(2, 20);\n"
                       "[t.numKeys, t.keyTime(1), t.keyTime(2), t.keyValue(1), t.valueAtTime(3, true), t.isTimeVarying]"
                       ".join(',')"),
            "2,2,4,20,25,true");
  // Three calls but two keys: the second one at 2 s replaced the value 10 with 20. Halfway to the
  // key of 30 at 4 s, the value at 3 s is 25.
  ASSERT_EQ(instance_->params[P_TILT].keys.size(), 2u);
  // The key set at comp time 2 is stored at layer time 2 - 1 = 1. Code that reads the stored keys
  // directly has to allow for the layer's start.
  EXPECT_EQ(instance_->params[P_TILT].keys[0].time, 1.0);
  // setValue on a keyed property is an error; setValueAtTime is the way.
  const nbth::ScriptReply keyed = nbth::run_project_script(host_, p + "t.setValue(5);");
  EXPECT_NE(keyed.error.find("keyframes"), std::string::npos) << keyed.error;
  // The refused setValue left the keys alone.
  EXPECT_EQ(run_ok(p + "t.keyValue(2)"), "30");
  // Keys are numbered from 1 and there are two, so 3 is the first index out of range.
  const nbth::ScriptReply bad_key = nbth::run_project_script(host_, p + "t.keyTime(3);");
  EXPECT_NE(bad_key.error.find("key index 3 is out of range"), std::string::npos) << bad_key.error;

  // An expression: written and enabled, value after it, valueAtTime before it on request.
  comp_->current_time = 3.0;
  // At comp time 3 the keys give 25 and the expression makes it 26. The second argument of
  // valueAtTime picks the value before the expression when true, hence 26 and then 25.
  EXPECT_EQ(run_ok(p + "t.expression = 'value + 1';\n"
                       "[t.expressionEnabled, t.value, t.valueAtTime(3, false), t.valueAtTime(3, true), "
                       "t.expressionError === ''].join(',')"),
            "true,26,26,25,true");
  // Switching the expression off keeps its text, so it can be switched on again; the value goes
  // back to what the keys give.
  EXPECT_EQ(run_ok(p + "t.expressionEnabled = false; [t.expression, t.value].join(',')"), "value + 1,25");
  // An expression that fails to evaluate does not stop the script. The value falls back to the 25
  // from the keys, and expressionError carries a message.
  EXPECT_EQ(run_ok(p + "t.expressionEnabled = true; t.expression = 'thisLayer.nothing.here'; "
                       "[t.value, t.expressionError != ''].join(',')"),
            "25,true");
  // After this assignment the expression is no longer enabled and the keyed value shows again,
  // while the property still accepts a new expression.
  EXPECT_EQ(run_ok(p + "t.expression = ''; [t.expressionEnabled, t.value, t.canSetExpression].join(',')"),
            "false,25,true");
}

TEST_F(ProjectScripts, SeparatedPosition) {
  run_ok(comp_var() + "var n = c.layers.addNull(); n.threeDLayer = true;");
  // The suffixes _0 and _2 name the x and z dimensions. The objects are fetched whether or not the
  // position is separated at that moment; just writing to them depends on it.
  const std::string p = comp_var() + "var tg = c.layer(1).property('ADBE Transform Group');\n"
                                     "var pos = tg.property('ADBE Position'), x = tg.property('ADBE Position_0'),"
                                     " z = tg.property('ADBE Position_2');\n";
  // Separating hands the current position on to the dimensions, so nothing moves, and Position
  // still reads as all three together.
  EXPECT_EQ(run_ok(p + "pos.setValue([10, 20, 30]); pos.dimensionsSeparated = true;\n"
                       "[pos.dimensionsSeparated, x.value, z.value, pos.value].join('|')"),
            "true|10|30|10,20,30");
  const nbth::Layer& null = *comp_->layers[0];
  EXPECT_TRUE(null.position_separated);
  // While separated, Position itself cannot be set; its dimensions can.
  const nbth::ScriptReply refused = nbth::run_project_script(host_, p + "pos.setValue([1, 2, 3]);");
  EXPECT_NE(refused.error.find("separated"), std::string::npos) << refused.error;
  // x gets a static 50, y keeps its 20, and z runs from -5 at 0 s to 5 at 2 s, so it is 0 at 1 s.
  // One keyed dimension is enough for Position to count as varying over time.
  EXPECT_EQ(run_ok(p + "x.setValue(50); z.setValueAtTime(0, -5); z.setValueAtTime(2, 5);\n"
                       "[pos.value, pos.valueAtTime(1, false), pos.isTimeVarying].join('|')"),
            "50,20,-5|50,20,0|true");
  // Joined again: the values stay, and Position gets the dimensions' keys.
  EXPECT_EQ(run_ok(p + "pos.dimensionsSeparated = false;\n"
                       "[pos.dimensionsSeparated, pos.numKeys, pos.keyValue(1), pos.valueAtTime(1, false)].join('|')"),
            "false|2|50,20,-5|50,20,0");
  // Joining clears the flag that decides which of the two forms may be written, so the refusals
  // now swap: x is turned down and Position is open.
  EXPECT_FALSE(null.position_separated);
  const nbth::ScriptReply x_refused = nbth::run_project_script(host_, p + "x.setValue(1);");
  EXPECT_NE(x_refused.error.find("not separated"), std::string::npos) << x_refused.error;
  // The switch belongs to Position alone; a single dimension cannot turn it.
  const nbth::ScriptReply not_leader = nbth::run_project_script(host_, p + "x.dimensionsSeparated = true;");
  EXPECT_NE(not_leader.error.find("only be set on Position"), std::string::npos) << not_leader.error;
}

// --- the tree and the layers ---

TEST_F(ProjectScripts, PropertyTreeAndClasses) {
  // This runs again for every case and adds one more camera each time. The expectations still hold
  // because the newest camera is on top at index 1, and the layer with the effect is looked up by
  // name or as the last one.
  const std::string p = comp_var() + "var cam = c.layers.addCamera('Cam', [0, 0]); var L = c.layer('Clouds');\n"
                                     "var fx = L.property('ADBE Effect Parade').property('VantorellNimbrelleH');\n"
                                     "var tilt = fx.property(49);\n";
  struct Case {
    const char* expression;
    const char* reads;
  };
  // join() writes null and undefined as nothing, so a lookup that finds no property shows as an
  // empty place between commas. The comparisons with === require the host to hand out the same
  // script object each time the same target is reached, whichever path leads there. The camera has
  // no scale or opacity, so asking for them gives nothing instead of raising an error.
  const Case cases[] = {
      {"[c instanceof CompItem, c instanceof AVItem, c instanceof Item, c instanceof FootageItem].join()",
       "true,true,true,false"},
      {"[cam instanceof CameraLayer, cam instanceof AVLayer, L instanceof AVLayer, L instanceof Layer, "
       "L instanceof PropertyGroup].join()",
       "true,false,true,true,true"},
      {"[fx instanceof PropertyGroup, tilt instanceof Property, tilt instanceof PropertyBase, "
       "c.layers instanceof LayerCollection].join()",
       "true,true,true,true"},
      {"[c.typeName, c.name, c.width, c.height, c.pixelAspect, c.frameRate, c.duration].join()",
       "Composition,Comp 1,1920,1080,1,24,10"},
      {"[L.matchName, cam.matchName, L.numProperties, cam.numProperties].join()", "ADBE AV Layer,ADBE Camera Layer,2,2"},
      {"[L.property(1).matchName, L.property(2).name, cam.property(2).matchName].join()",
       "ADBE Effect Parade,Transform,ADBE Camera Options Group"},
      {"[fx.matchName, fx.name, fx.propertyIndex, fx.propertyDepth, fx.numProperties].join()",
       "VantorellNimbrelleH,Nimbrelle,1,2,103"},
      {"[tilt.name, tilt.matchName, tilt.propertyIndex, tilt.propertyDepth].join()",
       "Tilt,VantorellNimbrelleH-0146,49,3"},
      {"[tilt.propertyGroup() === fx, tilt.propertyGroup(2) === L.property('ADBE Effect Parade'), "
       "tilt.propertyGroup(3) === L, tilt.parentProperty === fx, tilt.propertyGroup(4)].join()",
       "true,true,true,true,"},
      {"[tilt.propertyValueType == PropertyValueType.OneD, L.position.propertyValueType == "
       "PropertyValueType.ThreeD_SPATIAL, fx.property('Fog Color').propertyValueType == PropertyValueType.COLOR, "
       "tilt.propertyType == PropertyType.PROPERTY, fx.propertyType == PropertyType.NAMED_GROUP].join()",
       "true,true,true,true,true"},
      {"var t = cam.property('ADBE Transform Group'); [t.numProperties, t.property(1).name, t.property('ADBE Scale'), "
       "t.property('Opacity'), cam.scale, cam.transform === t].join()",
       "9,Point of Interest,,,,true"},
      {"var t = L.transform; [t.numProperties, t.property(10).name, t.property('Z Rotation') === L.rotation, "
       "t.property('ADBE Position_1').propertyIndex].join()",
       "11,Rotation,false,4"},
      {"[L.property('no such group'), fx.property('no such parameter'), L.transform.property('ADBE Nothing')].join()",
       ",,"},
      {"[c.layer(1) === cam, c.layer('Clouds') === c.layer(c.numLayers), c.layer('nobody'), c.activeCamera === cam, "
       "cam.cameraOption.zoom.value == 1920 * 50 / 36].join()",
       "true,true,,true,true"},
      {"String(c) + String(cam) + String(tilt)", "[object CompItem][object CameraLayer][object Property]"},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.expression);
    EXPECT_EQ(run_ok(p + k.expression), k.reads);
  }
}

TEST_F(ProjectScripts, LayerAttributesAndOrder) {
  nbth::Layer& second = host_.project().add_solid(*comp_, "Back");  // index 1; Clouds is 2
  // The second number is -1 for the layer itself and otherwise the index of an effect on it.
  // Selecting an effect does not select its layer, so Clouds is reported as not selected.
  comp_->selection = {{second.id, -1}, {effect_layer_->id, 0}};
  const std::string p = comp_var();
  EXPECT_EQ(run_ok(p + "var s = c.selectedLayers; [s.length, s[0].name, c.layer(1).selected, c.layer(2).selected].join()"),
            "1,Back,true,false");
  // The lock is set before the 3-D switch, and the switch still takes effect. The in and out
  // points have to stay in order at each step, so the values are chosen to do so.
  EXPECT_EQ(run_ok(p + "var L = c.layer('Clouds'); L.startTime = 2; L.inPoint = 3; L.outPoint = 7; L.label = 9;"
                       "L.enabled = false; L.locked = true; L.threeDLayer = true;"
                       "[L.startTime, L.inPoint, L.outPoint, L.label, L.enabled, L.locked, L.threeDLayer, L.nullLayer,"
                       " L.containingComp === c, L.id].join()"),
            "2,3,7,9,false,true,true,false,true," + std::to_string(effect_layer_->id));
  // What scripts call enabled is the layer's video switch in the project model.
  EXPECT_FALSE(effect_layer_->video);
  EXPECT_EQ(effect_layer_->in_point, 3.0);
  // Bad values for attributes.
  for (const char* bad : {"L.label = 17", "L.label = 1.5", "L.inPoint = 7", "L.outPoint = 2", "L.threeDLayer = 1",
                          "L.name = 5", "L.parent = L", "L.parent = 3", "L.startTime = NaN"}) {
    SCOPED_TRACE(bad);
    // The bad in and out points depend on the span of 3 to 7 s set above: an in point of 7 would
    // leave no length, and an out point of 2 would lie before the in point. Any error text will do
    // here.
    const nbth::ScriptReply r = nbth::run_project_script(host_, p + "var L = c.layer('Clouds'); " + bad + ";");
    EXPECT_NE(r.error, "");
  }
  // Order: moveBefore / moveAfter within the comp.
  EXPECT_EQ(run_ok(p + "var n = c.layers.addNull(); var m = c.layers.addNull(5);\n"
                       "var names = function () { var o = []; for (var i = 1; i <= c.numLayers; i++) "
                       "o.push(c.layer(i).name); return o.join('/'); };\n"
                       "var a = names(); n.moveBefore(c.layer('Clouds')); var b = names(); n.moveAfter(c.layer('Clouds'));"
                       " var d = names(); m.moveToEnd(); [a, b, d, names(), m.outPoint].join(' ')"),
            "Null 2/Null 1/Back/Clouds Null 2/Back/Null 1/Clouds Null 2/Back/Clouds/Null 1 "
            "Back/Clouds/Null 1/Null 2 5");
}

TEST_F(ProjectScripts, ParentKeepsThePlaceOrJumps) {
  // Every run adds a fresh null at the same place, so n is a different layer each time, while the
  // parent of Clouds carries over from the run before.
  const std::string p = comp_var() +
                        "var L = c.layer('Clouds'); var n = c.layers.addNull();\n"
                        "n.property('ADBE Transform Group').property('ADBE Position').setValue([100, 50, 0]);\n";
  // The null moves children by (100, 50) - (50, 50): its position minus its anchor.
  EXPECT_EQ(run_ok(p + "L.parent = n; [L.parent === n, L.position.value].join('|')"), "true|910,540,0");
  // Clearing the parent gives back the 50 taken off before: 910 + 50 = 960. The parent cleared
  // here is the null of the previous run, not the new one.
  EXPECT_EQ(run_ok(p + "L.parent = null; [L.parent, L.position.value].join('|')"), "|960,540,0");
  // With a jump the stored position stays at 960 and the layer moves on screen by the parent's
  // offset instead.
  EXPECT_EQ(run_ok(p + "L.setParentWithJump(n); [L.parent === n, L.position.value].join('|')"), "true|960,540,0");
  // A rotating parent is beyond what the test host keeps in place.
  const nbth::ScriptReply r = nbth::run_project_script(host_, p + "L.setParentWithJump(null); n.rotation.setValue(30); L.parent = n;");
  // The message points to the call that does work with such a parent.
  EXPECT_NE(r.error.find("setParentWithJump"), std::string::npos) << r.error;
  // The first statement of that program cleared the parent, and the refused assignment must not
  // set the new one.
  EXPECT_EQ(effect_layer_->parent, 0u);
}

// --- objects whose target went away ---

TEST_F(ProjectScripts, ObjectsOfRemovedTargetsAreInvalid) {
  nbth::Layer& other = host_.project().add_solid(*comp_, "Other");
  // One engine is kept for the whole test, so that variables set in the first run still hold their
  // objects after the targets are gone. Separate calls of run_project_script would not carry them
  // over.
  nbth::ScriptEngine engine(2.0);
  nbth::bind_project_model(engine, host_);
  ASSERT_TRUE(engine.run("var c = app.project.activeItem; var L = c.layer('Other');"
                         "var pos = L.property('ADBE Transform Group').property('ADBE Position');"
                         "var C = c.layer('Clouds'); var fx = C.property('ADBE Effect Parade').property(1);"
                         "var tilt = fx.property('Tilt'); L.name + C.name")
                  .ok);
  // The layer goes (as the user deletes it) and the effect comes off its layer.
  auto& layers = comp_->layers;
  // The comp owns its layers, so erasing the entry destroys the layer. From here on the reference
  // other must not be used, and script objects that point to it must notice this without touching
  // it.
  layers.erase(std::find_if(layers.begin(), layers.end(), [&](const std::unique_ptr<nbth::Layer>& l) {
    return l.get() == &other;
  }));
  effect_layer_->effects.clear();
  // Covers reads, writes and child lookups on the removed layer, its property, the detached effect
  // and a parameter of it.
  for (const char* use : {"L.name", "L.index", "L.name = 'x'", "pos.value", "pos.setValue([1, 2, 3])",
                          "L.property('ADBE Transform Group')", "fx.name", "fx.numProperties", "tilt.value",
                          "tilt.setValue(1)", "tilt.expression = 'value'"}) {
    SCOPED_TRACE(use);
    const nbth::ScriptOutcome o = engine.run(use);
    EXPECT_FALSE(o.ok);
    // The whole text is compared, so the layer, property and effect objects must all fail with the
    // same message.
    EXPECT_EQ(o.error, "Error: Object is invalid");
  }
  // What is still there still works.
  const nbth::ScriptOutcome alive = engine.run("C.name + '/' + c.numLayers + '/' + C.property('ADBE Effect Parade').numProperties");
  EXPECT_TRUE(alive.ok);
  // One layer is left in the comp and no effects are left on it, as seen through objects made
  // before the removal.
  EXPECT_EQ(alive.value, "Clouds/1/0");
  // The failed setters logged nothing, and the removals above were made on the model directly,
  // which bypasses the log.
  EXPECT_EQ(writes(), 0u);
}

// --- names are data ---

TEST_F(ProjectScripts, AwkwardNamesRoundTrip) {
  // Holds quotes, a backslash, a line break and the line separator U+2028, which as UTF-8 is the
  // three bytes E2 80 A8 but one character in a script, at position 20 of 36. The tail would close
  // a string literal and call alert if the name were ever pasted into program text.
  const std::string awkward = "Say \"hi\" \\ it's\nnext\xE2\x80\xA8line');alert('x";
  effect_layer_->name = awkward;
  // The program finds the layer by the name it read, and hands the name back unchanged.
  EXPECT_EQ(run_ok(comp_var() + "var n = c.layer(1).name; [c.layer(n) === c.layer(1), n.length, "
                                "n.charCodeAt(20).toString(16), n].join('|')"),
            "true|36|2028|" + awkward);
  // An alert here would mean that part of the name had run as code.
  EXPECT_TRUE(host_.project().alerts.empty());
  // A name written by a program arrives byte for byte.
  EXPECT_EQ(run_ok(comp_var() + "c.layer(1).name = 'a\"b\\\\c\\nd\\u2028e\\'f'; c.layer(1).name.length"), "11");
  // The literal is split after \xA8 because the e that follows is a hex digit and would be read as
  // part of the escape. The name is 11 characters long but 13 bytes, since U+2028 takes three.
  EXPECT_EQ(effect_layer_->name, "a\"b\\c\nd\xE2\x80\xA8" "e'f");
  // The same text also finds the layer again, so writing a name and looking one up treat it alike.
  EXPECT_EQ(run_ok(comp_var() + "c.layer('a\"b\\\\c\\nd\\u2028e\\'f') === c.layer(1)"), "true");
  // Comp names too.
  comp_->name = awkward;
  // The name is held by both the comp and its project item, so the test sets the two together to
  // keep them in step.
  host_.project().item(comp_->item_id)->name = awkward;
  EXPECT_EQ(run_ok(comp_var() + "c.name"), awkward);
}

}  // namespace
