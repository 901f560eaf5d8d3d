// The paste and link executor, end to end: a request filled the way a Paste or Link click fills it
// (from the clipboard that Copy filled, or by hand for Sky Match), run by the simulated host's idle
// hook, whose script engine runs the program against the project model and whose expression engine
// evaluates the links it writes. Also the pieces on their own: the program text, the undo names, the
// reply parser, the instance lookup and the Light Model steps around the script.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "effect/param_host.h"
#include "effect/param_index.h"
#include "effect/param_table.h"
#include "exchange/clipboard.h"
#include "exchange/light_model_watcher.h"
#include "exchange/paste_executor.h"
#include "exchange/paste_request.h"
#include "host/aegp_scoped.h"
#include "linked_plugin.h"
#include "skymatch/sky_match_params.h"

namespace {

using nbth::Fault;
using nbth::Value;

const char* const kMain = "VantorellNimbrelleH";
const char* const kSkyMatch = "VantorellNimbrelleSkyMatch";

constexpr int kCameraSlot = 2;
constexpr int kLightingSlot = 3;
constexpr int kSkySlot = 4;

// The host's parameter array for one call: copies of the instance's definitions.
struct ParamArray {
  std::vector<PF_ParamDef> defs;
  std::vector<PF_ParamDef*> pointers;

  explicit ParamArray(const nbth::EffectInstance& fx) {
    for (const nbth::ParamSlot& slot : fx.params) defs.push_back(slot.def);
    for (PF_ParamDef& d : defs) pointers.push_back(&d);
    pointers.push_back(nullptr);
  }
  PF_ParamDef** get() { return pointers.data(); }
};

// The test's own escaping of a name in an expression (UTF-8 in and out): backslash and double
// quote escaped, control characters as \n, \r, \t, \b, \f or \u00XX, U+2028 and U+2029 as \u
// escapes.
std::string literal_of(const std::string& name) {
  std::string out = "\"";
  for (size_t i = 0; i < name.size(); ++i) {
    const unsigned char c = static_cast<unsigned char>(name[i]);
    if (c == '"' || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c == '\n') {
      out += "\\n";
    } else if (c == '\r') {
      out += "\\r";
    } else if (c == '\t') {
      out += "\\t";
    } else if (c < 0x20) {
      char buf[8];
      std::snprintf(buf, sizeof buf, "\\u%04x", c);
      out += buf;
    } else if (name.compare(i, 3, "\xE2\x80\xA8") == 0 || name.compare(i, 3, "\xE2\x80\xA9") == 0) {
      out += name[i + 2] == '\xA8' ? "\\u2028" : "\\u2029";
      i += 2;
    } else {
      out += static_cast<char>(c);
    }
  }
  return out + "\"";
}

std::string param_match_name(const char* effect, int disk_id) {
  char id[8];
  std::snprintf(id, sizeof id, "-%04d", disk_id);
  return std::string(effect) + id;
}

int popup_items(const ParamRow& row) {
  int n = 1;
  for (const char* c = row.items; c != nullptr && *c != '\0'; ++c) n += *c == '|';
  return n;
}

class PasteExecutor : public ::testing::Test {
 protected:
  void SetUp() override {
    reset_plugin_process_state();
    paste_request = PasteRequest{};
    for (ClipboardSlot& slot : clipboard) std::memset(&slot, 0, sizeof slot);
    plugin_ = &host_.adopt(linked_plugin());
    ASSERT_EQ(host_.global_setup(host_.apply(*plugin_, kMain)).err, PF_Err_NONE);
    ASSERT_NE(plugin_id.load(), 0u);
    // Another item first, so the comp is not the project's first item.
    project().add_footage("Plate", 1920, 1080);
    comp_ = &project().add_comp(1920, 1080, "Main");
  }
  void TearDown() override {
    EXPECT_TRUE(host_.ledger().balanced()) << host_.ledger().report();
    EXPECT_EQ(project().undo_problems(), "");
    EXPECT_FALSE(paste_running);
    reset_plugin_process_state();
    paste_request = PasteRequest{};
  }

  nbth::Project& project() { return host_.project(); }

  // A solid added below the comp's other layers.
  nbth::Layer& add_solid(nbth::Comp& comp, const std::string& name) {
    nbth::Layer& l = project().add_solid(comp, name);
    project().move_layer(l.id, comp.layers.size() - 1);
    return l;
  }
  // A newly applied effect (its defaults) below the layer's other effects.
  nbth::EffectInstance& add_effect(nbth::Layer& layer, const char* match_name = kMain,
                                   const std::string& name = "") {
    nbth::EffectInstance& fx = host_.apply(*plugin_, match_name);
    EXPECT_EQ(host_.create_instance(fx).err, PF_Err_NONE);
    fx.name = name;
    project().attach_effect(layer, fx);
    return fx;
  }

  EffectRef ref_of(const nbth::EffectInstance& fx) {
    nbth::Comp* c = nullptr;
    const nbth::Layer* l = project().layer_of_effect(fx.serial, &c);
    return EffectRef{c->item_id, project().layer_index(*l) + 1, static_cast<int32_t>(l->id),
                     project().effect_index(fx.serial) + 1};
  }
  nbth::StreamAddress param(const nbth::EffectInstance& fx, int index) {
    return nbth::StreamAddress::param(project().layer_of_effect(fx.serial)->id, fx.serial, index);
  }
  nbth::Comp& comp_of(const nbth::EffectInstance& fx) {
    nbth::Comp* c = nullptr;
    project().layer_of_effect(fx.serial, &c);
    return *c;
  }
  // After expressions at the comp's current time.
  Value value(const nbth::EffectInstance& fx, int index) {
    return project().value_at(param(fx, index), comp_of(fx).current_time, false);
  }
  Value base_value(const nbth::EffectInstance& fx, int index) {
    return project().value_at(param(fx, index), comp_of(fx).current_time, true);
  }
  void set(const nbth::EffectInstance& fx, int index, const Value& v) {
    ASSERT_TRUE(project().set_static_value(param(fx, index), v, "test"));
  }
  nbth::StreamState& stream(const nbth::EffectInstance& fx, int index) {
    return *project().stream_state(param(fx, index));
  }
  bool hidden(const nbth::EffectInstance& fx, int index) {
    return (stream(fx, index).dyn_flags & AEGP_DynStreamFlag_HIDDEN) != 0;
  }
  void set_hidden(const nbth::EffectInstance& fx, int index, bool on) {
    AEGP_DynStreamFlags& f = stream(fx, index).dyn_flags;
    f = on ? (f | AEGP_DynStreamFlag_HIDDEN) : (f & ~AEGP_DynStreamFlag_HIDDEN);
  }
  // Hidden flags of the four light-model parameters as bits 0..3.
  int hidden_bits(const nbth::EffectInstance& fx) {
    int bits = 0;
    for (int i = 0; i < 4; ++i) bits |= hidden(fx, light_model_params[i]) ? 1 << i : 0;
    return bits;
  }

  // Gives every parameter of a group a value of its own, away from the defaults, that Copy
  // stores exactly (colours on 8-bit steps, angles on fixed-point steps). `k` varies the values.
  void give_group_values(const nbth::EffectInstance& fx, int slot, int k) {
    const CopyGroup& g = copy_groups[slot];
    for (int32_t i = 0; i < g.count; ++i) {
      const int p = g.params[i].param;
      const ParamRow& row = main_param_table[p - 1];
      switch (row.type) {
        case ParamType::Float:
          set(fx, p, Value::of(row.valid_min + (row.valid_max - row.valid_min) * (0.3 + 0.01 * (k + i))));
          break;
        case ParamType::Angle:
          set(fx, p, Value::of(10.5 + k + i));
          break;
        case ParamType::Color:
          set(fx, p, Value::of((20 + k + i) / 255.0, (90 + k) / 255.0, (160 + i) / 255.0, 1.0));
          break;
        case ParamType::Popup: {
          const int n = popup_items(row);
          set(fx, p, Value::of(n >= 2 ? 1 + (k + i) % n : 1));
          break;
        }
        case ParamType::Checkbox:
          set(fx, p, Value::of(k % 2));
          break;
        default:
          FAIL() << "parameter " << p << " has a type Copy does not store";
      }
    }
  }

  void copy_from(const nbth::EffectInstance& fx, int32_t row) {
    ParamArray params(fx);
    const PF_InData in = host_.make_in_data(const_cast<nbth::EffectInstance&>(fx));
    copy_group_settings(&in, params.get(), row);
  }

  // The request a click on `row` of `target` records: the clipboard reduced to the row's slots.
  void request(int32_t row, bool link, const nbth::EffectInstance& target) {
    PasteRequest r{};
    r.pending = 1;
    r.link = link ? 1 : 0;
    r.row = row;
    r.target = ref_of(target);
    for (int s = 0; s < kClipboardSlots; ++s) {
      r.slots[s] = clipboard[s];
      if (row != P_ALL_SETTINGS && copy_groups[s].row != row) r.slots[s].valid = 0;
    }
    paste_request = r;
  }

  // One idle call; the script's reply ("<no script>" when none ran).
  std::string run() {
    const size_t before = project().scripts.size();
    EXPECT_EQ(host_.idle(), std::vector<A_Err>{0});
    EXPECT_EQ(paste_request.pending, 0);
    EXPECT_FALSE(paste_running);
    if (project().scripts.size() != before + 1) return "<no script>";
    const nbth::ScriptReply& reply = project().scripts.back().reply;
    EXPECT_EQ(reply.error, "") << "reply: " << reply.result;
    return reply.result;
  }

  // How many parameters of a group differ between two instances (before expressions).
  int differing(const nbth::EffectInstance& a, const nbth::EffectInstance& b, int slot) {
    int n = 0;
    const CopyGroup& g = copy_groups[slot];
    for (int32_t i = 0; i < g.count; ++i) {
      if (base_value(a, g.params[i].param) != base_value(b, g.params[i].param)) ++n;
    }
    return n;
  }
  void expect_group_equal(const nbth::EffectInstance& a, const nbth::EffectInstance& b, int slot) {
    const CopyGroup& g = copy_groups[slot];
    for (int32_t i = 0; i < g.count; ++i) {
      const int p = g.params[i].param;
      const Value va = base_value(a, p), vb = base_value(b, p);
      // Copy reads colours through the host's single-precision colour call.
      const double tolerance = main_param_table[p - 1].type == ParamType::Color ? 1e-7 : 1e-9;
      for (int c = 0; c < 4; ++c) {
        EXPECT_NEAR(vb.v[c], va.v[c], tolerance) << "parameter " << p << " [" << c << "]";
      }
    }
  }

  size_t undo_groups() { return project().undo_groups.size(); }

  // The Light Model watcher gone quiet (slow polling, its refresh budget spent) on a clock at which
  // no poll is due: after an idle call its counts show whether something asked it to start over,
  // which only a paste or a preset does.
  static void quiet_watcher() {
    light_model_watch = LightModelWatch{};
    light_model_watch.quiet_polls = kWatchQuietPolls;
    light_model_watch.refreshes = kWatchRefreshBudget;
    light_model_watch_clock = []() noexcept -> int64_t { return 1; };
  }
  static void expect_watcher_restarted(bool restarted) {
    EXPECT_FALSE(light_watch_reset);
    EXPECT_EQ(light_model_watch.last_poll, 0);
    EXPECT_EQ(light_model_watch.quiet_polls, restarted ? 0 : kWatchQuietPolls);
    EXPECT_EQ(light_model_watch.refreshes, restarted ? 0 : kWatchRefreshBudget);
  }

  nbth::Host host_;
  nbth::Plugin* plugin_ = nullptr;
  nbth::Comp* comp_ = nullptr;
};

// --- Paste -----------------------------------------------------------------------------------------

TEST_F(PasteExecutor, PasteLightingWritesTheSourceValuesInOneUndoGroupAndASecondPasteChangesNothing) {
  nbth::Layer& la = add_solid(*comp_, "A");
  nbth::Layer& lb = add_solid(*comp_, "B");
  nbth::EffectInstance& a = add_effect(la);
  nbth::EffectInstance& b = add_effect(lb);
  give_group_values(a, kLightingSlot, 3);
  ASSERT_EQ(base_value(a, P_LIGHT_MODEL).v[0], 1.0);
  set(a, P_LIGHT_MODEL, Value::of(0));
  const int expected = differing(a, b, kLightingSlot);
  ASSERT_EQ(expected, copy_groups[kLightingSlot].count);
  const Value other_group_before = base_value(b, P_COVERAGE);
  ASSERT_EQ(base_value(b, P_PRESET).v[0], 2.0);

  copy_from(a, P_LIGHTING_SETTINGS);
  request(P_LIGHTING_SETTINGS, false, b);
  const size_t groups = undo_groups(), outside = project().writes_outside_undo.size();
  quiet_watcher();
  EXPECT_EQ(run(), "ok " + std::to_string(expected));
  // The paste sent the watcher back to fast polling with a fresh budget, in the same idle call.
  expect_watcher_restarted(true);

  expect_group_equal(a, b, kLightingSlot);
  EXPECT_EQ(base_value(b, P_COVERAGE), other_group_before);
  // Look parameters changed: the settings are no longer the preset's.
  EXPECT_EQ(base_value(b, P_PRESET).v[0], 1.0);
  ASSERT_EQ(undo_groups(), groups + 1);
  EXPECT_EQ(project().undo_groups.back().name, "Paste Lighting Settings");
  EXPECT_TRUE(project().undo_groups.back().closed);
  // Every pasted parameter and Preset were written inside it.
  EXPECT_EQ(project().undo_groups.back().writes.size(), static_cast<size_t>(expected) + 1);
  EXPECT_EQ(project().writes_outside_undo.size(), outside);
  // Light Model is now off: Backlight Glow, Inner Light and Hardness shown, Softness hidden.
  EXPECT_EQ(hidden_bits(b), 0b1000);

  request(P_LIGHTING_SETTINGS, false, b);
  quiet_watcher();
  EXPECT_EQ(run(), "ok 0");
  expect_watcher_restarted(true);
  ASSERT_EQ(undo_groups(), groups + 2);
  EXPECT_EQ(project().undo_groups.back().name, "Paste Lighting Settings");
  EXPECT_EQ(project().undo_groups.back().writes, std::vector<std::string>{});
  expect_group_equal(a, b, kLightingSlot);
}

TEST_F(PasteExecutor, NothingRunsWithoutAPendingRequest) {
  nbth::EffectInstance& b = add_effect(add_solid(*comp_, "B"));
  copy_from(b, P_ALL_SETTINGS);
  request(P_ALL_SETTINGS, false, b);
  paste_request.pending = 0;
  const size_t scripts = project().scripts.size();
  quiet_watcher();
  EXPECT_EQ(host_.idle(), std::vector<A_Err>{0});
  EXPECT_EQ(project().scripts.size(), scripts);
  expect_watcher_restarted(false);
}

// Only a parameter with look set turns Preset back to Custom.
TEST_F(PasteExecutor, OnlyALookChangeResetsPreset) {
  struct Case {
    int param;
    int slot;
    int32_t row;
    bool resets;
  };
  const Case cases[] = {
      {P_COVERAGE, 0, P_MATERIAL_SETTINGS, true},
      {P_TILT, kCameraSlot, P_CAMERA_SETTINGS, true},
      {P_WORLD_SCALE, kCameraSlot, P_CAMERA_SETTINGS, false},
      {P_PAN, kCameraSlot, P_CAMERA_SETTINGS, false},
      {P_WIND_DIRECTION, 1, P_MOTION_SETTINGS, false},
      {P_SCALE_ANCHOR, 0, P_MATERIAL_SETTINGS, false},
  };
  nbth::EffectInstance& a = add_effect(add_solid(*comp_, "A"));
  nbth::EffectInstance& b = add_effect(add_solid(*comp_, "B"));
  for (const Case& c : cases) {
    SCOPED_TRACE(main_param_table[c.param - 1].name);
    set(b, P_PRESET, Value::of(4));
    const Value before = base_value(b, c.param);
    const ParamRow& row = main_param_table[c.param - 1];
    const Value changed =
        row.type == ParamType::Popup   ? Value::of(before.v[0] == 1 ? 2 : 1)
        : row.type == ParamType::Angle ? Value::of(before.v[0] + 17.25)
                                       : Value::of(row.valid_min + (row.valid_max - row.valid_min) * 0.37);
    ASSERT_NE(changed, before);
    set(a, c.param, changed);
    ASSERT_EQ(differing(a, b, c.slot), 1);
    copy_from(a, c.row);
    request(c.row, false, b);
    EXPECT_EQ(run(), "ok 1");
    EXPECT_EQ(base_value(b, c.param), changed);
    EXPECT_EQ(base_value(b, P_PRESET).v[0], c.resets ? 1.0 : 4.0);
    set(a, c.param, before);
    set(b, c.param, before);
  }
}

TEST_F(PasteExecutor, AKeyframedParameterGetsAKeyAtTheCompTime) {
  nbth::EffectInstance& a = add_effect(add_solid(*comp_, "A"));
  nbth::Layer& lb = add_solid(*comp_, "B");
  nbth::EffectInstance& b = add_effect(lb);
  comp_->current_time = 2.0;
  ASSERT_TRUE(project().set_value_at(param(b, P_TILT), 0.0, Value::of(5), "test"));
  ASSERT_TRUE(project().set_value_at(param(b, P_TILT), 4.0, Value::of(15), "test"));
  set(a, P_TILT, Value::of(33));
  copy_from(a, P_CAMERA_SETTINGS);
  request(P_CAMERA_SETTINGS, false, b);
  EXPECT_EQ(run(), "ok 1");
  ASSERT_EQ(stream(b, P_TILT).keys.size(), 3u);
  EXPECT_EQ(stream(b, P_TILT).keys[1].time, 2.0);
  EXPECT_EQ(base_value(b, P_TILT).v[0], 33.0);
}

// --- Link ------------------------------------------------------------------------------------------

TEST_F(PasteExecutor, LinkTiesTheCameraGroupToTheSourceWithinAndAcrossComps) {
  struct Case {
    const char* what;
    bool other_comp;
    bool same_layer;  // the target is a second instance on the source's layer
  };
  const Case cases[] = {
      {"same comp", false, false}, {"other comp", true, false}, {"second instance on the layer", false, true}};
  const int camera_params[] = {P_WORLD_SCALE, P_ALTITUDE, P_TILT, P_PAN, P_ANGLE_OF_VIEW};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    nbth::Comp& source_comp = c.other_comp ? project().add_comp(1280, 720, "Sky Comp") : *comp_;
    nbth::Layer& la = add_solid(source_comp, std::string("Source ") + c.what);
    nbth::EffectInstance& a = add_effect(la, kMain, c.same_layer ? "Nimbrelle" : "");
    nbth::EffectInstance& b = c.same_layer ? add_effect(la, kMain, "Nimbrelle 2")
                                           : add_effect(add_solid(*comp_, std::string("Target ") + c.what));
    give_group_values(a, kCameraSlot, 1);
    const int expected = differing(a, b, kCameraSlot);
    ASSERT_EQ(expected, 5);

    copy_from(a, P_CAMERA_SETTINGS);
    request(P_CAMERA_SETTINGS, true, b);
    const size_t groups = undo_groups();
    EXPECT_EQ(run(), "ok 5");
    ASSERT_EQ(undo_groups(), groups + 1);
    EXPECT_EQ(project().undo_groups.back().name, "Link Camera Settings");

    // Two instances of one match name on the source's layer: the source goes by its name.
    const std::string base = (c.other_comp ? "comp(\"Sky Comp\")" : std::string("thisComp")) +
                             ".layer(" + literal_of(la.name) + ").effect(" +
                             (c.same_layer ? literal_of(a.name) : std::string("\"VantorellNimbrelleH\"")) + ")";
    for (int p : camera_params) {
      const int disk = main_param_table[p - 1].disk_id;
      EXPECT_EQ(stream(b, p).expression, base + "(\"" + param_match_name(kMain, disk) + "\")");
      EXPECT_TRUE(stream(b, p).expression_enabled);
      // The value under the expression is the source's too, and the link reads the source.
      EXPECT_EQ(base_value(b, p), base_value(a, p));
      EXPECT_EQ(value(b, p), value(a, p));
      EXPECT_EQ(stream(b, p).expression_error, "");
    }
    EXPECT_EQ(base_value(b, P_PRESET).v[0], 1.0);
    // The link keeps following the source.
    set(a, P_TILT, Value::of(-12.5));
    set(a, P_ALTITUDE, Value::of(4321));
    EXPECT_EQ(value(b, P_TILT).v[0], -12.5);
    EXPECT_EQ(value(b, P_ALTITUDE).v[0], 4321.0);

    // Linking again changes nothing.
    request(P_CAMERA_SETTINGS, true, b);
    set(a, P_TILT, base_value(b, P_TILT));
    set(a, P_ALTITUDE, base_value(b, P_ALTITUDE));
    EXPECT_EQ(run(), "ok 0");
  }
}

TEST_F(PasteExecutor, LinkToItselfSkipsEveryGroup) {
  nbth::EffectInstance& a = add_effect(add_solid(*comp_, "A"));
  give_group_values(a, kCameraSlot, 2);
  copy_from(a, P_ALL_SETTINGS);
  // The instance changed since Copy: a Paste would write, a Link to itself must not.
  set(a, P_TILT, Value::of(-3));
  request(P_ALL_SETTINGS, true, a);
  EXPECT_EQ(run(), "ok 0");
  EXPECT_EQ(project().undo_groups.back().writes, std::vector<std::string>{});
  EXPECT_EQ(base_value(a, P_TILT).v[0], -3.0);
  for (int p = 1; p < P_NUM_PARAMS; ++p) EXPECT_EQ(stream(a, p).expression, "") << p;
}

TEST_F(PasteExecutor, LinkFromAGoneSourcePastesValues) {
  nbth::Layer& la = add_solid(*comp_, "A");
  nbth::EffectInstance& a = add_effect(la);
  nbth::EffectInstance& b = add_effect(add_solid(*comp_, "B"));
  give_group_values(a, kCameraSlot, 4);
  copy_from(a, P_CAMERA_SETTINGS);
  // The source layer's ID no longer matches anything.
  clipboard[kCameraSlot].owner.layer_id = 99999;
  request(P_CAMERA_SETTINGS, true, b);
  EXPECT_EQ(run(), "ok 5");
  expect_group_equal(a, b, kCameraSlot);
  EXPECT_EQ(stream(b, P_TILT).expression, "");
}

TEST_F(PasteExecutor, TwoSourceEffectsOfOneMatchNameAreTellApartByName) {
  nbth::Layer& la = add_solid(*comp_, "A");
  nbth::EffectInstance& decoy = add_effect(la, kMain, "Nimbrelle");
  nbth::EffectInstance& a = add_effect(la, kMain, "Nimbrelle 2");
  nbth::EffectInstance& b = add_effect(add_solid(*comp_, "B"));
  give_group_values(a, kCameraSlot, 5);
  give_group_values(decoy, kCameraSlot, 9);
  copy_from(a, P_CAMERA_SETTINGS);
  request(P_CAMERA_SETTINGS, true, b);
  EXPECT_EQ(run(), "ok 5");
  EXPECT_EQ(stream(b, P_TILT).expression,
            "thisComp.layer(\"A\").effect(\"Nimbrelle 2\")(\"VantorellNimbrelleH-0146\")");
  EXPECT_EQ(value(b, P_TILT), value(a, P_TILT));
  EXPECT_NE(value(b, P_TILT), value(decoy, P_TILT));
}

TEST_F(PasteExecutor, TwoLayersOfOneNameAreTellApartByIndex) {
  nbth::Layer& decoy_layer = add_solid(*comp_, "Twin");
  nbth::EffectInstance& decoy = add_effect(decoy_layer);
  nbth::Layer& la = add_solid(*comp_, "Twin");
  nbth::EffectInstance& a = add_effect(la);
  nbth::EffectInstance& b = add_effect(add_solid(*comp_, "B"));
  give_group_values(a, kCameraSlot, 5);
  give_group_values(decoy, kCameraSlot, 8);
  copy_from(a, P_CAMERA_SETTINGS);
  request(P_CAMERA_SETTINGS, true, b);
  EXPECT_EQ(run(), "ok 5");
  EXPECT_EQ(stream(b, P_TILT).expression,
            "thisComp.layer(" + std::to_string(project().layer_index(la) + 1) +
                ").effect(\"VantorellNimbrelleH\")(\"VantorellNimbrelleH-0146\")");
  EXPECT_EQ(value(b, P_TILT), value(a, P_TILT));
}

// Names from the project reach the expression only as escaped string literals: the link finds
// exactly its source, and nothing in a name runs (the program's alert() would record it).
TEST_F(PasteExecutor, HostileNamesStillLinkToExactlyTheSource) {
  const std::vector<std::string> names = {
      "quote \" inside",     "back\\slash",      "line\nfeed",        "carriage\rreturn",
      "ls\xE2\x80\xA8sep",   "ps\xE2\x80\xA9sep", "\");x(\"",           "*/ comment",
      "// comment",          "\\\"",              "\");alert(\"pwned\");(\"", "tab\tand\x01",
      "\" + alert(1) + \"",  "x\\",
  };
  int k = 0;
  for (const std::string& name : names) {
    SCOPED_TRACE(literal_of(name));
    ++k;
    nbth::Comp& source_comp = project().add_comp(1920, 1080, name + " comp");
    // Decoys: what a name cut short at its first quote or line break would find.
    nbth::Layer& decoy_layer = add_solid(source_comp, "");
    nbth::EffectInstance& decoy = add_effect(decoy_layer);
    give_group_values(decoy, kCameraSlot, 20 + k);
    nbth::Layer& la = add_solid(source_comp, name);
    add_effect(la, kMain, "");
    nbth::EffectInstance& a = add_effect(la, kMain, name);
    nbth::EffectInstance& b = add_effect(add_solid(*comp_, "Target " + std::to_string(k)));
    give_group_values(a, kCameraSlot, k);

    copy_from(a, P_CAMERA_SETTINGS);
    request(P_CAMERA_SETTINGS, true, b);
    EXPECT_EQ(run(), "ok 5");
    EXPECT_EQ(stream(b, P_TILT).expression, "comp(" + literal_of(source_comp.name) + ").layer(" +
                                                literal_of(name) + ").effect(" + literal_of(name) +
                                                ")(\"VantorellNimbrelleH-0146\")");
    EXPECT_EQ(value(b, P_TILT), value(a, P_TILT));
    EXPECT_EQ(stream(b, P_TILT).expression_error, "");
    set(a, P_TILT, Value::of(-40 + k));
    EXPECT_EQ(value(b, P_TILT).v[0], -40.0 + k);
    EXPECT_EQ(project().alerts, std::vector<std::string>{});
  }
}

// A Paste drops the links a Link wrote (recognised with any literal or index in them), and leaves
// every other expression in place, writing only the value under it.
TEST_F(PasteExecutor, PasteRemovesLinkExpressionsAndKeepsOthers) {
  struct Case {
    const char* expression;
    bool link;
  };
  const Case cases[] = {
      {"thisComp.layer(\"A\").effect(\"VantorellNimbrelleH\")(\"VantorellNimbrelleH-0113\")", true},
      {"comp(\"Other \\\" Comp\").layer(3).effect(\"Nimbrelle 2\")(\"VantorellNimbrelleH-0113\")", true},
      {"  \n thisComp.layer(12).effect(2)(7)\n ", true},
      {"thisComp.layer(\"a)\\\"b\").effect(\"\").effect(\"x\")", false},
      {"thisComp.layer(\"A\").effect(\"E\")(\"M\") + 1", false},
      {"thisComp.layer(\"A\").effect(\"E\")(\"M\");", false},
      {"comp(\"x\" + y).layer(1).effect(1)(1)", false},
      {"thisComp.layer('A').effect('E')('M')", false},
      {"thisComp.layer(name).effect(\"E\")(\"M\")", false},
      {"comp(\"C\").layer(1).effect(1)", false},
      {"thisComp.layer(1.5).effect(1)(1)", false},
      {"thisComp.layer(-1).effect(1)(1)", false},
      {"alert(1);thisComp.layer(\"A\").effect(\"E\")(\"M\")", false},
      {"value * 2", false},
  };
  nbth::EffectInstance& a = add_effect(add_solid(*comp_, "A"));
  nbth::EffectInstance& b = add_effect(add_solid(*comp_, "B"));
  int k = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.expression);
    ++k;
    set(a, P_COVERAGE, Value::of(10 + k));
    set(a, P_DENSITY, Value::of(5 + k));
    ASSERT_TRUE(project().set_expression(param(b, P_COVERAGE), c.expression, true, "test"));
    copy_from(a, P_MATERIAL_SETTINGS);
    request(P_MATERIAL_SETTINGS, false, b);
    EXPECT_EQ(run(), "ok 2");
    EXPECT_EQ(base_value(b, P_COVERAGE).v[0], 10.0 + k);
    EXPECT_EQ(base_value(b, P_DENSITY).v[0], 5.0 + k);
    if (c.link) {
      EXPECT_FALSE(stream(b, P_COVERAGE).has_expression());
    } else {
      EXPECT_EQ(stream(b, P_COVERAGE).expression, c.expression);
      EXPECT_TRUE(stream(b, P_COVERAGE).expression_enabled);
    }
    EXPECT_EQ(project().alerts, std::vector<std::string>{});
  }
}

TEST_F(PasteExecutor, PasteOverAFreshLinkRemovesItAndCountsTheRemoval) {
  nbth::Layer& la = add_solid(*comp_, "A");
  nbth::EffectInstance& a = add_effect(la);
  nbth::EffectInstance& b = add_effect(add_solid(*comp_, "B"));
  give_group_values(a, kCameraSlot, 6);
  copy_from(a, P_CAMERA_SETTINGS);
  request(P_CAMERA_SETTINGS, true, b);
  ASSERT_EQ(run(), "ok 5");
  // The values under the links are already the source's: only the links go.
  request(P_CAMERA_SETTINGS, false, b);
  EXPECT_EQ(run(), "ok 5");
  for (int p : {P_WORLD_SCALE, P_ALTITUDE, P_TILT, P_PAN, P_ANGLE_OF_VIEW}) {
    EXPECT_FALSE(stream(b, p).has_expression()) << p;
    EXPECT_EQ(value(b, p), base_value(a, p)) << p;
  }
}

// Sky Match's Copy Sky leaves Lighting and Sky slots that a Link ties to Sky Match's own
// parameters, for the seven values it measures; Softness and Light Model are pasted as values.
TEST_F(PasteExecutor, LinkAllSettingsFromSkyMatchLinksItsSevenMeasuredValues) {
  nbth::Layer& plate = add_solid(*comp_, "Plate");
  nbth::EffectInstance& sm = add_effect(plate, kSkyMatch);
  nbth::EffectInstance& b = add_effect(add_solid(*comp_, "B"));
  ASSERT_EQ(sm.params[SM_ZENITH_COLOR].match_name, "VantorellNimbrelleSkyMatch-0004");
  ASSERT_EQ(sm.params[SM_SHADOW_BRIGHTNESS].match_name, "VantorellNimbrelleSkyMatch-0010");
  set(sm, SM_ZENITH_COLOR, Value::of(0.1, 0.2, 0.6, 1));
  set(sm, SM_HORIZON_COLOR, Value::of(0.7, 0.75, 0.8, 1));
  set(sm, SM_SUN_COLOR, Value::of(1, 0.9, 0.7, 1));
  set(sm, SM_SUN_BRIGHTNESS, Value::of(140));
  set(sm, SM_LOWER_SHADOW_COLOR, Value::of(0.3, 0.3, 0.35, 1));
  set(sm, SM_UPPER_SHADOW_COLOR, Value::of(0.4, 0.5, 0.7, 1));
  set(sm, SM_SHADOW_BRIGHTNESS, Value::of(100));
  set(b, P_SOFTNESS, Value::of(20));
  set(b, P_LIGHT_MODEL, Value::of(0));

  // What Copy Sky leaves: the two slots claimed by this Sky Match, with its measured values.
  const ClipboardOwner owner{comp_->item_id, static_cast<int32_t>(plate.id),
                             project().layer_index(plate) + 1, project().effect_index(sm.serial) + 1};
  for (int s : {kLightingSlot, kSkySlot}) {
    ClipboardSlot& slot = clipboard[s];
    slot = ClipboardSlot{};
    slot.valid = 1;
    slot.owner = owner;
    slot.from_sky_match = 1;
    for (ClipboardEntry& e : slot.entries) e.type = kEntryEmpty;
  }
  auto put = [&](int slot, int param, int32_t type, const Value& v) {
    const CopyGroup& g = copy_groups[slot];
    for (int32_t i = 0; i < g.count; ++i) {
      if (g.params[i].param == param) {
        clipboard[slot].entries[i] = ClipboardEntry{type, {v.v[0], v.v[1], v.v[2], v.v[3]}};
        return;
      }
    }
    FAIL() << "no parameter " << param << " in slot " << slot;
  };
  put(kLightingSlot, P_SUN_COLOR, kEntryColor, base_value(sm, SM_SUN_COLOR));
  put(kLightingSlot, P_SUN_BRIGHTNESS, kEntryFloatSlider, base_value(sm, SM_SUN_BRIGHTNESS));
  put(kLightingSlot, P_LOWER_SHADOW_COLOR, kEntryColor, base_value(sm, SM_LOWER_SHADOW_COLOR));
  put(kLightingSlot, P_UPPER_SHADOW_COLOR, kEntryColor, base_value(sm, SM_UPPER_SHADOW_COLOR));
  put(kLightingSlot, P_SHADOW_BRIGHTNESS, kEntryFloatSlider, base_value(sm, SM_SHADOW_BRIGHTNESS));
  put(kLightingSlot, P_SOFTNESS, kEntryFloatSlider, Value::of(50));
  put(kLightingSlot, P_LIGHT_MODEL, kEntryCheckbox, Value::of(1));
  put(kSkySlot, P_ZENITH_COLOR, kEntryColor, base_value(sm, SM_ZENITH_COLOR));
  put(kSkySlot, P_HORIZON_COLOR, kEntryColor, base_value(sm, SM_HORIZON_COLOR));

  request(P_ALL_SETTINGS, true, b);
  EXPECT_EQ(run(), "ok 9");
  EXPECT_EQ(project().undo_groups.back().name, "Link All Settings");
  struct Linked {
    int param;
    int sm_param;
  };
  const Linked linked[] = {{P_ZENITH_COLOR, SM_ZENITH_COLOR},
                           {P_HORIZON_COLOR, SM_HORIZON_COLOR},
                           {P_SUN_COLOR, SM_SUN_COLOR},
                           {P_SUN_BRIGHTNESS, SM_SUN_BRIGHTNESS},
                           {P_LOWER_SHADOW_COLOR, SM_LOWER_SHADOW_COLOR},
                           {P_UPPER_SHADOW_COLOR, SM_UPPER_SHADOW_COLOR},
                           {P_SHADOW_BRIGHTNESS, SM_SHADOW_BRIGHTNESS}};
  for (const Linked& l : linked) {
    SCOPED_TRACE(main_param_table[l.param - 1].name);
    EXPECT_EQ(stream(b, l.param).expression,
              "thisComp.layer(\"Plate\").effect(\"VantorellNimbrelleSkyMatch\")(\"" +
                  param_match_name(kSkyMatch, l.sm_param) + "\")");
    EXPECT_EQ(value(b, l.param), value(sm, l.sm_param));
  }
  EXPECT_EQ(base_value(b, P_SOFTNESS).v[0], 50.0);
  EXPECT_EQ(base_value(b, P_LIGHT_MODEL).v[0], 1.0);
  EXPECT_FALSE(stream(b, P_SOFTNESS).has_expression());
  EXPECT_FALSE(stream(b, P_LIGHT_MODEL).has_expression());
  // The links follow what Sky Match measures next.
  set(sm, SM_SUN_BRIGHTNESS, Value::of(77));
  EXPECT_EQ(value(b, P_SUN_BRIGHTNESS).v[0], 77.0);
}

// --- the program text ------------------------------------------------------------------------------

TEST(PasteScriptText, RequestObjectIsWrittenByteForByte) {
  PasteRequest r{};
  r.pending = 1;
  r.link = 1;
  r.row = P_ALL_SETTINGS;
  r.target = EffectRef{7, 3, 205, 2};
  ClipboardSlot& camera = r.slots[kCameraSlot];
  camera.valid = 1;
  camera.owner = ClipboardOwner{4, 101, 1, 1};
  for (ClipboardEntry& e : camera.entries) e = ClipboardEntry{kEntryEmpty, {9, 9, 9, 9}};
  camera.entries[0] = ClipboardEntry{kEntryFloatSlider, {1.5, 0, 0, 0}};   // World Scale
  camera.entries[2] = ClipboardEntry{kEntryFloatSlider, {12.25, 0, 0, 0}};  // Tilt
  camera.entries[3] = ClipboardEntry{kEntryFloatSlider, {-0.1, 0, 0, 0}};   // Pan
  camera.has_position = 1;
  camera.position_x = 1;
  camera.position_y = -2.5;
  camera.position_z = 1e300;
  ClipboardSlot& lighting = r.slots[kLightingSlot];
  lighting.valid = 1;
  lighting.from_sky_match = 1;
  lighting.owner = ClipboardOwner{9, -1, 2, 0};
  for (ClipboardEntry& e : lighting.entries) e = ClipboardEntry{kEntryEmpty, {9, 9, 9, 9}};
  lighting.entries[0] = ClipboardEntry{kEntryAngle, {std::nan(""), 0, 0, 0}};       // Sun Direction
  lighting.entries[1] = ClipboardEntry{kEntryFloatSlider, {-HUGE_VAL, 0, 0, 0}};    // Sun Elevation
  lighting.entries[2] = ClipboardEntry{kEntryColor, {1, 0.5, 0.25, 1}};             // Sun Color
  lighting.entries[10] = ClipboardEntry{kEntryFloatSlider, {50, 0, 0, 0}};          // Softness
  lighting.entries[11] = ClipboardEntry{kEntryCheckbox, {1, 0, 0, 0}};              // Light Model
  // A slot not valid in the request is not written, whatever it holds.
  r.slots[kSkySlot] = lighting;
  r.slots[kSkySlot].valid = 0;

  const std::string expected =
      "(function(){\nvar R={comp:7,layer:3,fx:2,link:true,undo:'Link All Settings',groups:["
      "{src:{comp:4,layer:101,idx:1,fx:1},p:[[142,1.5,0,1],[146,12.25,1,1],"
      "[147,-0.10000000000000001,0,1],[211,1,1,0],[212,-2.5,1,0],[213,1.0000000000000001e+300,1,0]]},"
      "{src:{comp:9,layer:-1,idx:2,fx:0,sm:1},p:[[151,0,1,0],[152,0,1,0],"
      "[153,[1,0.5,0.25,1],1,1,'VantorellNimbrelleSkyMatch-0006'],[161,50,1,0],[162,1,0,0]]}"
      "]};\n" +
      std::string(paste_script_body) + "\n})();";
  EXPECT_EQ(build_paste_script(r), expected);

  r.link = 0;
  r.row = P_SKY_SETTINGS;
  for (ClipboardSlot& s : r.slots) s.valid = 0;
  EXPECT_EQ(build_paste_script(r),
            "(function(){\nvar R={comp:7,layer:3,fx:2,link:false,undo:'Paste Sky Settings',groups:["
            "]};\n" + std::string(paste_script_body) + "\n})();");
}

TEST(PasteScriptText, UndoNamesFollowTheRowAndTheClick) {
  struct Case {
    int32_t row;
    const char* paste;
    const char* link;
  };
  const Case cases[] = {
      {P_ALL_SETTINGS, "Paste All Settings", "Link All Settings"},
      {P_MATERIAL_SETTINGS, "Paste Material Settings", "Link Material Settings"},
      {P_MOTION_SETTINGS, "Paste Motion Settings", "Link Motion Settings"},
      {P_CAMERA_SETTINGS, "Paste Camera Settings", "Link Camera Settings"},
      {P_LIGHTING_SETTINGS, "Paste Lighting Settings", "Link Lighting Settings"},
      {P_SKY_SETTINGS, "Paste Sky Settings", "Link Sky Settings"},
      {P_STYLE_SETTINGS, "Paste Style Settings", "Link Style Settings"},
      // Not a settings row: the All row's label.
      {P_TILT, "Paste All Settings", "Link All Settings"},
  };
  for (const Case& c : cases) {
    PasteRequest r{};
    r.row = c.row;
    EXPECT_EQ(paste_undo_name(r), c.paste);
    r.link = 1;
    EXPECT_EQ(paste_undo_name(r), c.link);
  }
}

TEST(PasteScriptText, NumbersAreShortestRoundTripTextAndNonFiniteIsZero) {
  struct Case {
    double v;
    const char* text;
  };
  const Case cases[] = {{0.0, "0"},        {-0.0, "-0"},        {42.0, "42"},
                        {-7.0, "-7"},      {0.5, "0.5"},        {0.1, "0.10000000000000001"},
                        {1e21, "1e+21"},   {HUGE_VAL, "0"},     {-HUGE_VAL, "0"},
                        {std::nan(""), "0"}, {2147483647.0, "2147483647"}};
  for (const Case& c : cases) {
    std::string text = "[";
    append_js_number(text, c.v);
    EXPECT_EQ(text, std::string("[") + c.text);
  }
}

TEST(PasteScriptText, BodyIsAsciiAndUsesTheSharedEscaper) {
  const std::string body = paste_script_body;
  for (char c : body) ASSERT_LT(static_cast<unsigned char>(c), 0x80u);
  EXPECT_NE(body.find("function JSON_Q("), std::string::npos);
}

// --- the reply ------------------------------------------------------------------------------------

TEST_F(PasteExecutor, ReplyParsesToTheCountOrMinusOneAndIsAlwaysFreed) {
  struct Case {
    const char* what;
    bool handle;
    std::string text;
    int32_t count;
  };
  const Case cases[] = {
      {"ok alone", true, "ok", -1},
      {"ok and a letter", true, "ok x", -1},
      {"ok 12", true, "ok 12", 12},
      {"ok 0", true, "ok 0", 0},
      {"trailing text", true, "ok 7 more", 7},
      {"negative", true, "ok -1", -1},
      {"capitals", true, "OK 3", -1},
      {"leading blank", true, " ok 3", -1},
      {"two blanks", true, "ok  3", -1},
      {"target gone", true, "no effect", -1},
      {"empty", true, "", -1},
      {"no handle", false, "", -1},
      {"beyond 32 bits", true, "ok 99999999999999999999", INT32_MAX},
      {"beyond the 23 bytes read", true, "ok 12345678901234567890123", INT32_MAX},
  };
  SuiteHandler suites(host_.basic_suite());
  const AEGP_MemorySuite1* memory = suites.get<AEGP_MemorySuite1>();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ScopedMemHandle reply(memory);
    if (c.handle) *reply.out() = host_.new_mem_handle(c.text);
    EXPECT_EQ(parse_paste_reply(memory, reply), c.count);
    EXPECT_EQ(reply.get(), nullptr);
  }
  // A reply whose size or bytes cannot be had counts as no reply, and is still freed.
  struct Fail {
    const char* call;
    Fault fault;
  };
  const Fail fails[] = {{"AEGP_GetMemHandleSize", Fault::error(PF_Err_BAD_CALLBACK_PARAM)},
                        {"AEGP_LockMemHandle", Fault::error(PF_Err_BAD_CALLBACK_PARAM)},
                        {"AEGP_LockMemHandle", Fault::throw_int(512)},
                        {"AEGP_GetMemHandleSize", Fault::throw_bad_alloc()}};
  for (const Fail& f : fails) {
    SCOPED_TRACE(f.call);
    host_.faults().fail_call(f.call, 1, f.fault);
    ScopedMemHandle reply(memory);
    *reply.out() = host_.new_mem_handle("ok 4");
    EXPECT_EQ(parse_paste_reply(memory, reply), -1);
    EXPECT_EQ(reply.get(), nullptr);
    host_.faults().clear_call(f.call);
  }
}

// --- finding an instance ------------------------------------------------------------------------

TEST_F(PasteExecutor, FindEffectInstanceChecksEveryPartOfTheName) {
  nbth::Layer& top = add_solid(*comp_, "Top");
  nbth::Layer& l = add_solid(*comp_, "Clouds");
  nbth::EffectInstance& sm = add_effect(l, kSkyMatch);
  nbth::EffectInstance& first = add_effect(l);
  nbth::EffectInstance& second = add_effect(l, kMain, "Nimbrelle 2");
  (void)top;
  const EffectRef ref = ref_of(second);
  struct Case {
    const char* what;
    EffectRef ref;
    const char* match_name;
    const nbth::EffectInstance* found;
  };
  const Case cases[] = {
      {"exact", ref, kMain, &second},
      {"unknown effect index: the first main effect", {ref.comp_item_id, ref.layer_index, ref.layer_id, 0}, kMain, &first},
      {"index of another effect", {ref.comp_item_id, ref.layer_index, ref.layer_id, 1}, kMain, &first},
      {"index past the end", {ref.comp_item_id, ref.layer_index, ref.layer_id, 9}, kMain, &first},
      {"Sky Match by its match name", {ref.comp_item_id, ref.layer_index, ref.layer_id, 3}, kSkyMatch, &sm},
      {"no layer ID: any layer at the index", {ref.comp_item_id, ref.layer_index, 0, 3}, kMain, &second},
      {"wrong layer ID", {ref.comp_item_id, ref.layer_index, ref.layer_id + 1, 3}, kMain, nullptr},
      {"layer index 0", {ref.comp_item_id, 0, ref.layer_id, 3}, kMain, nullptr},
      {"layer index past the end", {ref.comp_item_id, 3, ref.layer_id, 3}, kMain, nullptr},
      {"the footage item's ID", {1, ref.layer_index, ref.layer_id, 3}, kMain, nullptr},
      {"no such item", {999, ref.layer_index, ref.layer_id, 3}, kMain, nullptr},
      {"no effect of that match name", ref, "VantorellOther", nullptr},
  };
  ASSERT_EQ(project().item(1)->type, AEGP_ItemType_FOOTAGE);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    SuiteHandler suites(host_.basic_suite());
    AEGP_LayerH layer = reinterpret_cast<AEGP_LayerH>(1);
    const AEGP_EffectRefH effect = find_effect_instance(suites, c.ref, &layer, c.match_name);
    if (c.found == nullptr) {
      EXPECT_EQ(effect, nullptr);
      EXPECT_EQ(layer, nullptr);
      continue;
    }
    ASSERT_NE(effect, nullptr);
    ASSERT_NE(layer, nullptr);
    // Which instance: through its stream, whose parent's index is the effect's.
    const auto* effects = suites.get<AEGP_EffectSuite4>();
    const auto* layers = suites.get<AEGP_LayerSuite15>();
    A_long index = -1;
    EXPECT_EQ(layers->AEGP_GetLayerIndex(layer, &index), 0);
    EXPECT_EQ(index, project().layer_index(l));
    {
      ScopedStreamRef s(suites.get<AEGP_StreamSuite9>()), parent(suites.get<AEGP_StreamSuite9>());
      ASSERT_EQ(suites.get<AEGP_StreamSuite9>()->AEGP_GetNewEffectStreamByIndex(plugin_id.load(), effect, 1, s.out()), 0);
      ASSERT_EQ(suites.get<AEGP_DynamicStreamSuite5>()->AEGP_GetNewParentStreamRef(plugin_id.load(), s.get(), parent.out()), 0);
      A_long fx_index = -1;
      ASSERT_EQ(suites.get<AEGP_DynamicStreamSuite5>()->AEGP_GetStreamIndexInParent(parent.get(), &fx_index), 0);
      EXPECT_EQ(fx_index, project().effect_index(c.found->serial));
    }
    EXPECT_TRUE(effect_has_match_name(suites, effect, c.match_name));
    effects->AEGP_DisposeEffect(effect);
  }
}

TEST_F(PasteExecutor, FindEffectInstanceGivesEverythingBackWhenAHostCallFails) {
  nbth::Layer& l = add_solid(*comp_, "Clouds");
  add_effect(l, kSkyMatch);
  nbth::EffectInstance& fx = add_effect(l);
  const char* calls[] = {"AEGP_GetProjectByIndex", "AEGP_GetFirstProjItem", "AEGP_GetNextProjItem",
                         "AEGP_GetItemID",         "AEGP_GetItemType",      "AEGP_GetCompFromItem",
                         "AEGP_GetCompNumLayers",  "AEGP_GetCompLayerByIndex", "AEGP_GetLayerID",
                         "AEGP_GetLayerNumEffects", "AEGP_GetLayerEffectByIndex",
                         "AEGP_GetInstalledKeyFromLayerEffect", "AEGP_GetEffectMatchName"};
  // An error that still hands out the call's object (a reference the search must give back).
  for (const char* call : calls) {
    for (const Fault& fault : {Fault::error(PF_Err_BAD_CALLBACK_PARAM), Fault::error_handing_out(PF_Err_BAD_CALLBACK_PARAM),
                               Fault::throw_int(512), Fault::throw_bad_alloc()}) {
      SCOPED_TRACE(call);
      host_.faults().fail_call(call, 1, fault, true);
      {
        SuiteHandler suites(host_.basic_suite());
        AEGP_LayerH layer = nullptr;
        EXPECT_EQ(find_effect_instance(suites, ref_of(fx), &layer, kMain), nullptr);
        EXPECT_EQ(layer, nullptr);
      }
      host_.faults().clear_call(call);
      EXPECT_TRUE(host_.ledger().balanced()) << host_.ledger().report();
    }
  }
  // Only the look at the recorded index fails, handing its reference out: the search goes on over
  // the layer's effects, finds the instance, and the failed call's reference is given back.
  host_.faults().fail_call("AEGP_GetLayerEffectByIndex", 1, Fault::error_handing_out(PF_Err_BAD_CALLBACK_PARAM));
  const int looks = host_.faults().calls("AEGP_GetLayerEffectByIndex");
  {
    SuiteHandler suites(host_.basic_suite());
    const AEGP_EffectRefH found = find_effect_instance(suites, ref_of(fx), nullptr, kMain);
    ASSERT_NE(found, nullptr);
    EXPECT_EQ(host_.faults().calls("AEGP_GetLayerEffectByIndex") - looks, 3) << "the recorded index, then 0 and 1";
    EXPECT_EQ(host_.ledger().outstanding(nbth::kLedgerEffectRef), 1) << host_.ledger().report();
    suites.get<AEGP_EffectSuite4>()->AEGP_DisposeEffect(found);
  }
  EXPECT_TRUE(host_.ledger().balanced()) << host_.ledger().report();
}

TEST_F(PasteExecutor, ReadLightModelGivesOnOffOrUnreadable) {
  nbth::EffectInstance& fx = add_effect(add_solid(*comp_, "Clouds"));
  struct Case {
    const char* what;
    double value;
    bool keyed;
    const char* failing_call;
    double result;
    A_long keys;
  };
  const Case cases[] = {
      {"on", 1, false, nullptr, 1.0, 0},
      {"off", 0, false, nullptr, 0.0, 0},
      {"keyed on", 1, true, nullptr, 1.0, 2},
      {"no stream", 1, false, "AEGP_GetNewEffectStreamByIndex", -1.0, -1},
      {"no value", 1, true, "AEGP_GetNewStreamValue", -1.0, 2},
      {"no key count", 0, false, "AEGP_GetStreamNumKFs", 0.0, -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    stream(fx, P_LIGHT_MODEL).keys.clear();
    set(fx, P_LIGHT_MODEL, Value::of(c.value));
    if (c.keyed) {
      ASSERT_TRUE(project().set_value_at(param(fx, P_LIGHT_MODEL), 0, Value::of(c.value), "test"));
      ASSERT_TRUE(project().set_value_at(param(fx, P_LIGHT_MODEL), 3, Value::of(1 - c.value), "test"));
    }
    if (c.failing_call != nullptr) host_.faults().fail_call(c.failing_call, 1, Fault::error(PF_Err_BAD_CALLBACK_PARAM));
    SuiteHandler suites(host_.basic_suite());
    const AEGP_EffectRefH effect = find_effect_instance(suites, ref_of(fx), nullptr, kMain);
    ASSERT_NE(effect, nullptr);
    A_long keys = 99;
    EXPECT_EQ(read_light_model(suites, effect, &keys), c.result);
    EXPECT_EQ(keys, c.keys);
    suites.get<AEGP_EffectSuite4>()->AEGP_DisposeEffect(effect);
    if (c.failing_call != nullptr) host_.faults().clear_call(c.failing_call);
  }
}

// --- Light Model around the script -------------------------------------------------------------

// The script answers with a canned reply and writes nothing, so what happens to Light Model is
// the executor's own doing.
TEST_F(PasteExecutor, LightModelStepsAroundTheScript) {
  struct Case {
    const char* what;
    double target_light_model;
    int pasted;  // the Light Model entry: 1, 0, or -1 for none
    bool keyed;
    bool locked;
    bool target_found;
    const char* reply;
    int hidden_during_script;  // bits of light_model_params hidden while the script ran
    double light_model_after;
    int hidden_after;
    bool extra_undo_group;
  };
  const Case cases[] = {
      {"differs: forced", 1, 0, false, false, true, "ok 3", 0b0000, 0, 0b1000, true},
      {"differs, turned on", 0, 1, false, false, true, "ok 1", 0b0000, 1, 0b0111, true},
      {"already the pasted value", 0, 0, false, false, true, "ok 3", 0b1000, 0, 0b1000, false},
      {"keyframed", 1, 0, true, false, true, "ok 3", 0b0000, 1, 0b0111, false},
      {"locked", 1, 0, false, true, true, "ok 3", 0b0000, 1, 0b0111, false},
      {"script changed nothing", 1, 0, false, false, true, "ok 0", 0b0000, 1, 0b0111, false},
      {"target gone for the script", 1, 0, false, false, true, "no effect", 0b0000, 1, 0b0111, false},
      {"no Light Model in the paste", 1, -1, false, false, true, "ok 3", 0b0000, 1, 0b0111, false},
      {"target not found", 1, 0, false, false, false, "ok 3", 0b0101, 1, 0b0101, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    nbth::Layer& lb = add_solid(*comp_, std::string("B ") + c.what);
    nbth::EffectInstance& b = add_effect(lb);
    set(b, P_LIGHT_MODEL, Value::of(c.target_light_model));
    if (c.keyed) {
      ASSERT_TRUE(project().set_value_at(param(b, P_LIGHT_MODEL), 0, Value::of(c.target_light_model), "test"));
      ASSERT_TRUE(project().set_value_at(param(b, P_LIGHT_MODEL), 5, Value::of(c.target_light_model), "test"));
    }
    lb.locked = c.locked;
    // A panel out of step with Light Model before the paste.
    for (int i = 0; i < 4; ++i) set_hidden(b, light_model_params[i], i % 2 == 0);

    ClipboardSlot& slot = clipboard[kLightingSlot];
    slot = ClipboardSlot{};
    slot.valid = 1;
    for (ClipboardEntry& e : slot.entries) e.type = kEntryEmpty;
    slot.entries[0] = ClipboardEntry{kEntryAngle, {45, 0, 0, 0}};
    if (c.pasted >= 0) slot.entries[11] = ClipboardEntry{kEntryCheckbox, {double(c.pasted), 0, 0, 0}};
    request(P_LIGHTING_SETTINGS, false, b);
    if (!c.target_found) paste_request.target.layer_id += 1000;

    int during = -1;
    bool running = false;
    project().script_engine = [&](const std::string&) {
      during = hidden_bits(b);
      running = paste_running;
      nbth::ScriptReply r;
      r.result = c.reply;
      return r;
    };
    const size_t groups = undo_groups();
    refresh_pending = false;
    EXPECT_EQ(run(), c.reply);
    project().script_engine = nullptr;

    EXPECT_TRUE(running);
    EXPECT_EQ(during, c.hidden_during_script);
    EXPECT_EQ(base_value(b, P_LIGHT_MODEL).v[0], c.light_model_after);
    EXPECT_EQ(hidden_bits(b), c.hidden_after);
    EXPECT_EQ(refresh_pending, c.hidden_after != 0b0101 || c.light_model_after != c.target_light_model);
    if (c.extra_undo_group) {
      ASSERT_EQ(undo_groups(), groups + 1);
      EXPECT_EQ(project().undo_groups.back().name, "Paste Lighting Settings");
      EXPECT_EQ(project().undo_groups.back().writes.size(), 1u);
    } else {
      EXPECT_EQ(undo_groups(), groups);
    }
  }
}

// The real script with the real Light Model: a paste of a Lighting group that turns Light Model on
// leaves the panel showing Softness only.
TEST_F(PasteExecutor, PastedLightModelLeavesTheRightParametersShown) {
  nbth::EffectInstance& a = add_effect(add_solid(*comp_, "A"));
  nbth::EffectInstance& b = add_effect(add_solid(*comp_, "B"));
  set(a, P_LIGHT_MODEL, Value::of(1));
  set(a, P_SUN_ELEVATION, Value::of(33));
  set(b, P_LIGHT_MODEL, Value::of(0));
  for (int i = 0; i < 3; ++i) set_hidden(b, light_model_params[i], false);
  set_hidden(b, P_SOFTNESS, true);
  copy_from(a, P_LIGHTING_SETTINGS);
  request(P_LIGHTING_SETTINGS, false, b);
  refresh_pending = false;
  EXPECT_EQ(run(), "ok 2");
  EXPECT_EQ(base_value(b, P_LIGHT_MODEL).v[0], 1.0);
  EXPECT_EQ(hidden_bits(b), 0b0111);
  EXPECT_TRUE(refresh_pending);
}

// --- failures ------------------------------------------------------------------------------------

TEST_F(PasteExecutor, AFailingOrThrowingStepEndsTheJobAndGivesEverythingBack) {
  struct Case {
    const char* call;
    Fault fault;
    bool script_runs;
  };
  const Case cases[] = {
      {"AEGP_ExecuteScript", Fault::error(PF_Err_BAD_CALLBACK_PARAM), false},
      {"AEGP_ExecuteScript", Fault::throw_int(512), false},
      {"AEGP_ExecuteScript", Fault::throw_bad_alloc(), false},
      {"AEGP_GetLayerFlags", Fault::throw_other(), true},
      {"AEGP_GetNewStreamValue", Fault::throw_bad_alloc(), true},
      {"AEGP_GetLayerEffectByIndex", Fault::throw_int(516), true},
      {"AEGP_SetDynamicStreamFlag", Fault::throw_int(512), true},
      {"AEGP_GetDynamicStreamFlags", Fault::error(PF_Err_BAD_CALLBACK_PARAM), true},
      {"AEGP_GetMemHandleSize", Fault::throw_other(), true},
      {"AEGP_LockMemHandle", Fault::error(PF_Err_BAD_CALLBACK_PARAM), true},
      {"AEGP_StartUndoGroup", Fault::throw_int(512), true},
      {"AEGP_SetStreamValue", Fault::throw_int(512), true},
      {"AEGP_GetStreamNumKFs", Fault::throw_bad_alloc(), true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.call);
    nbth::EffectInstance& b = add_effect(add_solid(*comp_, std::string("B ") + c.call));
    set(b, P_LIGHT_MODEL, Value::of(1));
    ClipboardSlot& slot = clipboard[kLightingSlot];
    slot = ClipboardSlot{};
    slot.valid = 1;
    for (ClipboardEntry& e : slot.entries) e.type = kEntryEmpty;
    slot.entries[11] = ClipboardEntry{kEntryCheckbox, {0, 0, 0, 0}};
    request(P_LIGHTING_SETTINGS, false, b);
    // The script writes nothing and claims a change, so every step after it runs too.
    bool running = false;
    project().script_engine = [&](const std::string&) {
      running = paste_running;
      nbth::ScriptReply r;
      r.result = "ok 1";
      return r;
    };
    host_.faults().fail_call(c.call, 1, c.fault, true);
    const size_t scripts = project().scripts.size();
    EXPECT_EQ(host_.idle(), std::vector<A_Err>{0});
    host_.faults().clear_call(c.call);
    project().script_engine = nullptr;
    EXPECT_EQ(project().scripts.size() - scripts, c.script_runs ? 1u : 0u);
    EXPECT_EQ(running, c.script_runs);
    EXPECT_FALSE(paste_running);
    EXPECT_EQ(paste_request.pending, 0);
    EXPECT_TRUE(host_.ledger().balanced()) << host_.ledger().report();
    EXPECT_EQ(project().undo_problems(), "");
  }
}

// A host without one of the job's suites. The Light Model steps need the stream suites and the
// Keyframe, Project, Item, Comp and Layer suites, taken before the first of them; the script needs
// the Utility suite to run and the Memory suite to free its reply, taken where it runs. Without a
// Light Model suite the values are still pasted, with neither step; without a script suite the step
// before the script still runs and the job ends where the script would have run, with everything
// the step took given back. The target has Light Model on and a panel out of step with it, the
// paste carries Light Model off, and the script answers "ok 1" without writing, so each step shows
// on its own: the step before shows all four parameters, the step after forces Light Model off
// (in an undo group of its own) and hides Softness only.
TEST_F(PasteExecutor, MissingSuites) {
  struct Case {
    const char* suite;  // null: none missing
    int32_t version;
    bool step_before;  // the Light Model step before the script
    bool script_runs;
    bool step_after;  // the Light Model step after it
  };
  const Case cases[] = {
      {nullptr, 0, true, true, true},
      {kAEGPUtilitySuite, kAEGPUtilitySuiteVersion13, true, false, false},
      {kAEGPMemorySuite, kAEGPMemorySuiteVersion1, true, false, false},
      {kAEGPPFInterfaceSuite, kAEGPPFInterfaceSuiteVersion1, false, true, false},
      {kAEGPEffectSuite, kAEGPEffectSuiteVersion4, false, true, false},
      {kAEGPStreamSuite, kAEGPStreamSuiteVersion9, false, true, false},
      {kAEGPDynamicStreamSuite, kAEGPDynamicStreamSuiteVersion5, false, true, false},
      {kAEGPKeyframeSuite, kAEGPKeyframeSuiteVersion5, false, true, false},
      {kAEGPProjSuite, kAEGPProjSuiteVersion9, false, true, false},
      {kAEGPItemSuite, kAEGPItemSuiteVersion14, false, true, false},
      {kAEGPCompSuite, kAEGPCompSuiteVersion26, false, true, false},
      {kAEGPLayerSuite, kAEGPLayerSuiteVersion15, false, true, false},
  };
  constexpr int kOutOfStep = 0b0101;
  for (const Case& c : cases) {
    const std::string what = c.suite != nullptr ? c.suite : "none missing";
    SCOPED_TRACE(what);
    nbth::EffectInstance& b = add_effect(add_solid(*comp_, "B " + what));
    set(b, P_LIGHT_MODEL, Value::of(1));
    for (int i = 0; i < 4; ++i) set_hidden(b, light_model_params[i], ((kOutOfStep >> i) & 1) != 0);
    ClipboardSlot& slot = clipboard[kLightingSlot];
    slot = ClipboardSlot{};
    slot.valid = 1;
    for (ClipboardEntry& e : slot.entries) e.type = kEntryEmpty;
    slot.entries[11] = ClipboardEntry{kEntryCheckbox, {0, 0, 0, 0}};
    request(P_LIGHTING_SETTINGS, false, b);

    int during = -1;
    bool running = false;
    project().script_engine = [&](const std::string&) {
      during = hidden_bits(b);
      running = paste_running;
      nbth::ScriptReply r;
      r.result = "ok 1";
      return r;
    };
    const size_t scripts = project().scripts.size(), groups = undo_groups();
    refresh_pending = false;
    quiet_watcher();
    if (c.suite != nullptr) host_.faults().withdraw_suite(c.suite, c.version);
    EXPECT_EQ(host_.idle(), std::vector<A_Err>{0});
    if (c.suite != nullptr) host_.faults().restore_suite(c.suite, c.version);
    project().script_engine = nullptr;

    // The request was taken and the job started, whatever it went without.
    EXPECT_EQ(paste_request.pending, 0);
    expect_watcher_restarted(true);
    EXPECT_EQ(project().scripts.size() - scripts, c.script_runs ? 1u : 0u);
    EXPECT_EQ(running, c.script_runs);
    EXPECT_EQ(during, !c.script_runs ? -1 : c.step_before ? 0b0000 : kOutOfStep);
    EXPECT_EQ(hidden_bits(b), c.step_after ? 0b1000 : c.step_before ? 0b0000 : kOutOfStep);
    EXPECT_EQ(base_value(b, P_LIGHT_MODEL).v[0], c.step_after ? 0.0 : 1.0);
    EXPECT_EQ(undo_groups() - groups, c.step_after ? 1u : 0u);
    // Either step that changed a flag asks for a redraw.
    EXPECT_EQ(refresh_pending, c.step_before || c.step_after);
    EXPECT_FALSE(paste_running);
    EXPECT_TRUE(host_.ledger().balanced()) << host_.ledger().report();
    EXPECT_EQ(project().undo_problems(), "");
  }
}

}  // namespace
