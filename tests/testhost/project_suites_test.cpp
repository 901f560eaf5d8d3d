// The project API of the simulated host over its project model: items, comps, layers and effects
// found by ID and index; effect parameters as streams, read and written through the AEGP calls and
// through parameter checkouts alike; dynamic flags, undo groups, handles that went stale or are of
// the wrong kind, and a failure of every call. A small effect written here, with one parameter of
// each type, is applied to a layer that starts one second into its comp, so layer and comp times
// differ.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <iterator>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "host/suite_handler.h"
#include "testhost/host.h"

namespace {

using nbth::Value;
using nbth::ValueKind;

// Drives the simulated host through its suite function tables and compares what the calls answer
// with the model objects behind them. A fixture builds a host with one comp, one solid layer and
// one applied effect, and fetches the suites; small helpers take handles, read and write values
// and make parameter checkouts. Whatever a test takes it has to give back, because TearDown
// demands a balanced ledger; a test that returns something wrong on purpose ends with
// expect_bad_returns instead. The effect's entry point reaches into a test through the global
// g_changed, which runs while the host executes a command. SetUp registers kId by hand, so kId + 1
// serves as a plug-in the host does not know.
constexpr AEGP_PluginID kId = 0x77;
// Longer than the host's 48-byte match name buffer.
constexpr const char* kLongMatchName = "TestStreamsWithAMatchNameMuchLongerThanTheHostKeepsForIt";

// Parameter indices of the test effect.
enum { P_AMOUNT = 1, P_TURN, P_ENABLE, P_MODE, P_TINT, P_SPOT, P_RESET, P_COUNT };

// What the effect does on user-changed-param; set by the tests.
std::function<PF_Err(PF_ParamDef* params[])> g_changed;

// Builds a parameter definition whose other fields are zero until the caller sets them. The disk
// ID shows up again in the host's record of writes: ID 11 on the effect TestStreams is reported as
// TestStreams-0011. The name is copied without a length check, so it has to fit the array in the
// definition, terminator included.
PF_ParamDef def_of(PF_ParamType type, const char* name, A_long disk_id) {
  PF_ParamDef d;
  std::memset(&d, 0, sizeof d);
  d.param_type = type;
  d.uu.id = disk_id;
  std::strcpy(d.name, name);
  return d;
}

// Answers two commands and returns success for the rest. For a changed parameter it hands the
// host's own params array to g_changed, so what a test's lambda writes there is what the host sees
// when the command returns. For the setup it adds seven parameters, whose order must match the
// enum above.
PF_Err streams_entry(PF_Cmd cmd, PF_InData* in, PF_OutData*, PF_ParamDef* params[], PF_LayerDef*, void*) {
  if (cmd == PF_Cmd_USER_CHANGED_PARAM) return g_changed ? g_changed(params) : PF_Err_NONE;
  if (cmd != PF_Cmd_PARAMS_SETUP) return PF_Err_NONE;
  PF_ParamDef amount = def_of(PF_Param_FLOAT_SLIDER, "Amount", 11);
  // Tests rely on this default: 10 is what they expect of an Amount nobody has written. The range
  // from -1000 to 1000 leaves room for the values they write, such as 42.
  amount.u.fs_d.dephault = 10;
  amount.u.fs_d.valid_min = -1000;
  amount.u.fs_d.valid_max = 1000;
  PF_ParamDef turn = def_of(PF_Param_ANGLE, "Turn", 12);
  PF_ParamDef enable = def_of(PF_Param_CHECKBOX, "Enable", 13);
  enable.u.bd.nameptr = "On";
  PF_ParamDef mode = def_of(PF_Param_POPUP, "Mode", 14);
  // Popup values count from 1, so the default 1 is A and the value 3 is C; 0 is no choice.
  mode.u.pd.num_choices = 3;
  mode.u.pd.dephault = 1;
  mode.u.pd.namesptr = "A|B|C";
  PF_ParamDef tint = def_of(PF_Param_COLOR, "Tint", 15);
  // The pixel's fields run alpha, red, green, blue, so this is an opaque orange: red 255, green
  // 128, blue 0.
  tint.u.cd.dephault = PF_Pixel{255, 255, 128, 0};
  PF_ParamDef spot = def_of(PF_Param_POINT, "Spot", 16);
  // A point's default is a percentage in 16.16 fixed point. 50 << 16 is 50.0, so on the 640 x 360
  // layer the default lands at 320, 180.
  spot.u.td.x_dephault = 50 << 16;
  spot.u.td.y_dephault = 50 << 16;
  PF_ParamDef reset = def_of(PF_Param_BUTTON, "Reset", 17);
  reset.u.button_d.namesptr = "Reset";
  // The position in this list decides the parameter index: index 0 is the input layer, so Amount
  // becomes 1 and Reset 7. Changing the order without changing the enum would make the tests
  // address the wrong parameters. -1 appends at the end, and the first failure ends the setup.
  for (PF_ParamDef* d : {&amount, &turn, &enable, &mode, &tint, &spot, &reset}) {
    if (PF_Err err = in->inter.add_param(in->effect_ref, -1, d)) return err;
  }
  return PF_Err_NONE;
}

// Reports two effects to the host, both with StreamsMain as entry point, so they have the same
// parameters and behaviour and differ only in name and match name. The second exists for the match
// name that does not fit the host's buffer. If the first is refused, the second is not offered.
PF_Err streams_register(PF_PluginDataPtr inPtr, PF_PluginDataCB2 cb, SPBasicSuite*, const A_char*,
                        const A_char*) {
  // The callback takes strings of unsigned characters, while literals are plain char; the cast
  // changes the pointer's type and leaves the bytes as they are.
  const auto u = [](const char* s) { return reinterpret_cast<const A_u_char*>(s); };
  if (PF_Err err = cb(inPtr, u("Streams"), u("TestStreams"), u("Test"), u("StreamsMain"),
                      PF_FourCC('e', 'F', 'K', 'T'), 13, 29, 0, u(""))) {
    return err;
  }
  // The result of the last callback is the result of the registration, so a refusal of the long
  // name is reported as well.
  return cb(inPtr, u("Long"), u(kLongMatchName), u("Test"), u("StreamsMain"), PF_FourCC('e', 'F', 'K', 'T'),
            13, 29, 0, u(""));
}

// A stream value as a caller fills one, field by field (colours: alpha, red, green, blue).
AEGP_StreamValue2 stream_value(ValueKind kind, const Value& v) {
  // Everything starts at zero, the stream handle included. A caller that needs the handle in the
  // value has to fill it in afterwards, as write() does; the keyframe tests pass the value without
  // it.
  AEGP_StreamValue2 s;
  std::memset(&s, 0, sizeof s);
  switch (kind) {
    case ValueKind::OneD:
      s.val.one_d = v.v[0];
      break;
    case ValueKind::TwoD:
      s.val.two_d.x = v.v[0];
      s.val.two_d.y = v.v[1];
      break;
    case ValueKind::ThreeD:
      s.val.three_d.x = v.v[0];
      s.val.three_d.y = v.v[1];
      s.val.three_d.z = v.v[2];
      break;
    case ValueKind::Color:
      // The model orders a colour red, green, blue, alpha, while the suite's struct puts alpha
      // first, so the fields are set by name. Copying the four numbers across in order would put
      // red into alpha.
      s.val.color.redF = v.v[0];
      s.val.color.greenF = v.v[1];
      s.val.color.blueF = v.v[2];
      s.val.color.alphaF = v.v[3];
      break;
    case ValueKind::None:
      break;
  }
  return s;
}

// The inverse of stream_value. The suite's value is a union with no mark of which member is in
// use, so the caller has to pass the kind that belongs to the stream; a wrong kind would read the
// bytes of another member. It takes just the union, which is all a test needs after the stream
// value has been given back.
Value value_of(ValueKind kind, const AEGP_StreamVal2& s) {
  switch (kind) {
    case ValueKind::OneD:
      return Value::of(s.one_d);
    case ValueKind::TwoD:
      return Value::of(s.two_d.x, s.two_d.y);
    case ValueKind::ThreeD:
      return Value::of(s.three_d.x, s.three_d.y, s.three_d.z);
    case ValueKind::Color:
      return Value::of(s.color.redF, s.color.greenF, s.color.blueF, s.color.alphaF);
    case ValueKind::None:
      break;
  }
  return Value{};
}

// Prints four components whatever the kind, so unused ones appear as well. std::to_string gives
// six decimals: two values that differ by less than that can look alike in a failure message
// although the exact comparison rejected them.
std::string text_of(const Value& v) {
  return "(" + std::to_string(v.v[0]) + ", " + std::to_string(v.v[1]) + ", " + std::to_string(v.v[2]) +
         ", " + std::to_string(v.v[3]) + ")";
}

// Gives each test a fresh host with the same small project: a 640 x 360 comp, the solid Sky in it
// starting at one second, and TestStreams as effect 0 of that layer. The model pointers are there
// so that tests can change or inspect the project behind the suites' back, while the suite
// pointers are the way a plug-in would go.
class ProjectSuites : public ::testing::Test {
 protected:
  // Builds the project from the outside in: plug-in, registration, comp, layer, effect, instance,
  // suites. An ASSERT that fails here keeps the test's body from running, so the tests can use the
  // pointers without checking them; TearDown still runs.
  void SetUp() override {
    // The callback is global and outlives a fixture, so it is cleared before the host sends this
    // test's first commands.
    g_changed = nullptr;
    // The functions are handed over by name instead of being loaded from a library. StreamsMain
    // must be spelled as streams_register reports it, since that string is how the host gets from
    // a registered effect to its entry point.
    plugin_ = &host_.adopt(nbth::Plugin::linked({
        {"PluginDataEntryFunction2", reinterpret_cast<void*>(&streams_register)},
        {"StreamsMain", reinterpret_cast<void*>(&streams_entry)},
    }));
    // Entered straight into the model, which makes kId acceptable to the calls that check the
    // caller's ID without going through AEGP_RegisterWithAEGP.
    host_.project().registrations.push_back({"Test", kId, nullptr});
    comp_ = &host_.project().add_comp(640, 360);
    layer_ = &host_.project().add_solid(*comp_, "Sky");
    // From here on layer time and comp time differ by one second: layer time 1 is comp time 2. A
    // call that mixes up the two modes gives a visibly different answer on a keyed stream.
    layer_->start = 1.0;
    // Applied to the layer first, so its defaults are the layer's (a point's is half of it).
    fx_ = &host_.apply(*plugin_, "TestStreams");
    host_.project().attach_effect(*layer_, *fx_);
    ASSERT_EQ(host_.create_instance(*fx_).err, PF_Err_NONE);
    // P_COUNT is 8: the input layer at index 0 and the seven parameters. With that established,
    // the tests index fx_->params directly by parameter index.
    ASSERT_EQ(fx_->params.size(), static_cast<size_t>(P_COUNT));
    // The suite type names the version as well, so each line asks for one particular function
    // table. The pointers are good until release_all, after which a test must make no more calls
    // through them.
    util_ = suites_.get<AEGP_UtilitySuite13>();
    proj_ = suites_.get<AEGP_ProjSuite9>();
    items_ = suites_.get<AEGP_ItemSuite14>();
    comps_ = suites_.get<AEGP_CompSuite26>();
    collections_ = suites_.get<AEGP_CollectionSuite2>();
    layers_ = suites_.get<AEGP_LayerSuite15>();
    effects_ = suites_.get<AEGP_EffectSuite4>();
    streams_ = suites_.get<AEGP_StreamSuite9>();
    dynamic_ = suites_.get<AEGP_DynamicStreamSuite5>();
    keys_ = suites_.get<AEGP_KeyframeSuite4>();
    pfi_ = suites_.get<AEGP_PFInterfaceSuite1>();
  }

  // Runs after the test's body, also when an ASSERT ended it early. An early exit skips the
  // disposals at the end of the test, so an unbalanced ledger can be a consequence of an earlier
  // failure and not the cause.
  void TearDown() override {
    // The suites go back first, because an acquired suite is itself something that is out; asking
    // the ledger before this would report them.
    suites_.release_all();
    // The tests' lambdas capture local variables by reference, and those are gone by now. Clearing
    // the callback keeps a later command from writing through them.
    g_changed = nullptr;
    EXPECT_TRUE(host_.ledger().balanced()) << host_.ledger().report();
  }

  // The end of a test that gives back something wrong on purpose: once the suites are released
  // nothing may be out, and the ledger must have recorded exactly `n` bad returns, which are then
  // cleared.
  void expect_bad_returns(size_t n) {
    suites_.release_all();
    EXPECT_TRUE(host_.ledger().open_items().empty()) << host_.ledger().report();
    EXPECT_EQ(host_.ledger().errors().size(), n) << host_.ledger().report();
    // TearDown still runs after this and requires a balanced ledger. Without the clearing, the bad
    // returns a test made on purpose would fail it there.
    host_.ledger().clear();
  }

  // Looks the handle up by layer ID on each call. Layer handles are not handed out for keeps: the
  // tests compare them for equality and do not dispose them.
  AEGP_LayerH layer_h() { return host_.handles().layer(layer_->id); }

  // Takes a new reference to the effect at a place on the layer, 0 being fx_. The caller owns it
  // and must pass it to AEGP_DisposeEffect, or TearDown finds it still out. A failure is reported
  // without stopping the test, and the result is then not usable.
  AEGP_EffectRefH effect_ref(A_long index = 0) {
    AEGP_EffectRefH e = nullptr;
    EXPECT_EQ(effects_->AEGP_GetLayerEffectByIndex(kId, layer_h(), index, &e), PF_Err_NONE);
    return e;
  }

  // Takes a new stream reference for a parameter, which the caller disposes in addition to the
  // effect reference it came from. The index counts as the effect's does, with the input layer at
  // 0, so the P_ constants can be passed as they are.
  AEGP_StreamRefH stream(AEGP_EffectRefH effect, PF_ParamIndex index) {
    AEGP_StreamRefH s = nullptr;
    EXPECT_EQ(streams_->AEGP_GetNewEffectStreamByIndex(kId, effect, index, &s), PF_Err_NONE);
    return s;
  }

  // A stream's value through the suite; the value is given back.
  Value read(AEGP_StreamRefH s, ValueKind kind, AEGP_LTimeMode mode, A_Time t, bool pre_expression = false) {
    AEGP_StreamValue2 v;
    EXPECT_EQ(streams_->AEGP_GetNewStreamValue(kId, s, mode, &t, pre_expression, &v), PF_Err_NONE);
    // The value must name the stream it was read from, since the dispose call gets nothing but the
    // value.
    EXPECT_EQ(v.streamH, s);
    EXPECT_EQ(streams_->AEGP_DisposeStreamValue(&v), PF_Err_NONE);
    // Read after the value was given back. For the kinds used here the numbers sit in the struct
    // itself, so the local copy is still readable.
    return value_of(kind, v.val);
  }

  // Returns the error instead of checking it, because several tests expect the write to be
  // refused, for example on a keyed or a disposed stream.
  A_Err write(AEGP_StreamRefH s, ValueKind kind, const Value& value) {
    AEGP_StreamValue2 v = stream_value(kind, value);
    v.streamH = s;
    return streams_->AEGP_SetStreamValue(kId, s, &v);
  }

  // A parameter checked out as the effect would, and checked in again.
  PF_ParamDef checkout(PF_ParamIndex index, A_long time, A_u_long scale) {
    // Built anew for every checkout, so the callbacks come with the state the instance has now.
    // The time is in layer time and the time step is fixed at 1.
    PF_InData in = host_.make_in_data(*fx_);
    PF_ParamDef d;
    std::memset(&d, 0, sizeof d);
    EXPECT_EQ(in.inter.checkout_param(fx_->effect_ref(), index, time, 1, scale, &d), PF_Err_NONE);
    EXPECT_EQ(in.inter.checkin_param(fx_->effect_ref(), &d), PF_Err_NONE);
    // The definition was copied into a local, so its value outlasts the checkin. Checking in
    // before returning leaves no checkout open in the ledger.
    return d;
  }

  // The definition of a parameter holding a value, as the host would hand it out.
  PF_ParamDef holding(PF_ParamIndex index, const Value& v) {
    // Works on a copy, so the effect's own definition stays as it is. Passing the expected value
    // through a definition gives it the same rounding a checkout has: a colour channel of 0.25 is
    // 63.75 of 255, which a byte cannot hold, so comparing a checkout with the raw value would
    // fail.
    PF_ParamDef d = fx_->param(index);
    nbth::set_param_value(d, v);
    return d;
  }

  // Names a parameter's stream the way the project model does, by layer ID, effect serial and
  // parameter index, for the tests that go to the model directly instead of through a stream
  // reference.
  nbth::StreamAddress address(PF_ParamIndex index) {
    nbth::StreamAddress a;
    a.layer = layer_->id;
    a.group = nbth::StreamAddress::Group::EffectParam;
    a.effect_serial = fx_->serial;
    a.index = index;
    return a;
  }

  // Declared ahead of suites_, which is built from it. Members are destroyed in reverse order, so
  // the suite handler goes before the host it took the suites from.
  nbth::Host host_;
  SuiteHandler suites_{host_.basic_suite()};
  // The model pointers own nothing: they point at objects that host_ keeps. Tests add, move and
  // erase other layers while using layer_, so the model has to keep a layer at its address through
  // such changes.
  nbth::Plugin* plugin_ = nullptr;
  nbth::Comp* comp_ = nullptr;
  nbth::Layer* layer_ = nullptr;
  nbth::EffectInstance* fx_ = nullptr;
  // Function tables lent by the host, filled at the end of SetUp and given back by release_all in
  // TearDown or in expect_bad_returns.
  const AEGP_UtilitySuite13* util_ = nullptr;
  const AEGP_ProjSuite9* proj_ = nullptr;
  const AEGP_ItemSuite14* items_ = nullptr;
  const AEGP_CompSuite26* comps_ = nullptr;
  const AEGP_CollectionSuite2* collections_ = nullptr;
  const AEGP_LayerSuite15* layers_ = nullptr;
  const AEGP_EffectSuite4* effects_ = nullptr;
  const AEGP_StreamSuite9* streams_ = nullptr;
  const AEGP_DynamicStreamSuite5* dynamic_ = nullptr;
  const AEGP_KeyframeSuite4* keys_ = nullptr;
  const AEGP_PFInterfaceSuite1* pfi_ = nullptr;
};

// One row per parameter type: two values and the value halfway between them.
struct TypeCase {
  // Goes into the failure trace, so that a mismatch inside the loops tells which parameter type it
  // belongs to.
  const char* name;
  PF_ParamIndex index;
  ValueKind kind;
  // In the keyed test a is the key at layer time 0, b the key at 2, and mid what must be read at
  // 1. The static test writes b, which differs from the default in every row.
  Value a, b, mid;
  bool hold = false;  // discrete values hold from key to key
};
// The button has no row because it has no value to read or write. The numbers have exact binary
// forms, halves, quarters and eighths included, so interpolated results can be compared without a
// tolerance: the colour's green goes from 0.5 to 0.25 by way of 0.375. For the two held types the
// middle is the first value.
const TypeCase kTypes[] = {
    {"float slider", P_AMOUNT, ValueKind::OneD, Value::of(10), Value::of(30), Value::of(20)},
    {"angle", P_TURN, ValueKind::OneD, Value::of(0), Value::of(90), Value::of(45)},
    {"checkbox", P_ENABLE, ValueKind::OneD, Value::of(0), Value::of(1), Value::of(0), true},
    {"popup", P_MODE, ValueKind::OneD, Value::of(1), Value::of(3), Value::of(1), true},
    {"colour", P_TINT, ValueKind::Color, Value::of(0, 0.5, 1, 1), Value::of(1, 0.25, 0, 0.5),
     Value::of(0.5, 0.375, 0.5, 0.75)},
    {"point", P_SPOT, ValueKind::TwoD, Value::of(0, 0), Value::of(100, 50), Value::of(50, 25)},
};

// ---------------------------------------------------------------------------------------------------
// Items, comps, layers, effects
// ---------------------------------------------------------------------------------------------------

TEST_F(ProjectSuites, ItemsAndCompsByIDAndIndex) {
  // Added after the fixture's comp, which makes it the second item of the walk below. Its size
  // differs from the comp's, so an answer about the wrong item shows.
  nbth::Item& plate = host_.project().add_footage("Plate", 100, 50);
  comp_->current_time = 1.5;
  AEGP_ProjectH project = nullptr;
  ASSERT_EQ(proj_->AEGP_GetProjectByIndex(0, &project), PF_Err_NONE);
  // Preset to something that is not null. If the refused call left its output alone, the check for
  // null below would fail; this way it shows that the call cleared it. The same device is used
  // throughout the tests.
  AEGP_ProjectH none = reinterpret_cast<AEGP_ProjectH>(1);
  EXPECT_NE(proj_->AEGP_GetProjectByIndex(1, &none), PF_Err_NONE);  // one project is open
  EXPECT_EQ(none, nullptr);

  // The items in project order: the comp, then the footage, then no more.
  AEGP_ItemH first = nullptr, second = nullptr, third = reinterpret_cast<AEGP_ItemH>(1);
  ASSERT_EQ(items_->AEGP_GetFirstProjItem(project, &first), PF_Err_NONE);
  ASSERT_EQ(items_->AEGP_GetNextProjItem(project, first, &second), PF_Err_NONE);
  // The walk ends with a success and a null item, not with an error, so a caller's loop has to
  // stop on the null.
  ASSERT_EQ(items_->AEGP_GetNextProjItem(project, second, &third), PF_Err_NONE);
  EXPECT_EQ(third, nullptr);
  struct Expect {
    AEGP_ItemH item;
    AEGP_ItemID id;
    AEGP_ItemType type;
    A_long w, h;
  };
  // The IDs come from the model, so each handle is tied back to the object it should stand for and
  // not just to a plausible type.
  for (const Expect& e : {Expect{first, comp_->item_id, AEGP_ItemType_COMP, 640, 360},
                          Expect{second, plate.id, AEGP_ItemType_FOOTAGE, 100, 50}}) {
    AEGP_ItemID id = 0;
    AEGP_ItemType type = AEGP_ItemType_NONE;
    A_long w = 0, h = 0;
    EXPECT_EQ(items_->AEGP_GetItemID(e.item, &id), PF_Err_NONE);
    EXPECT_EQ(id, e.id);
    EXPECT_EQ(items_->AEGP_GetItemType(e.item, &type), PF_Err_NONE);
    EXPECT_EQ(type, e.type);
    EXPECT_EQ(items_->AEGP_GetItemDimensions(e.item, &w, &h), PF_Err_NONE);
    EXPECT_EQ(w, e.w);
    EXPECT_EQ(h, e.h);
  }
  // Pins the constant's number. The comparisons above would pass with any number on which the test
  // and the host agree.
  EXPECT_EQ(AEGP_ItemType_COMP, 2);

  // The active item is the comp, at its current time.
  AEGP_ItemH active = nullptr;
  ASSERT_EQ(items_->AEGP_GetActiveItem(&active), PF_Err_NONE);
  EXPECT_EQ(active, first);
  A_Time now{};
  ASSERT_EQ(items_->AEGP_GetItemCurrentTime(active, &now), PF_Err_NONE);
  // Stops the test before the division below in case the host returned a time with a zero scale.
  ASSERT_NE(now.scale, 0u);
  // Compares the ratio, not the two fields, so the host may pick its scale freely: 36/24 and 3/2
  // are both 1.5.
  EXPECT_EQ(static_cast<double>(now.value) / now.scale, 1.5);

  // Comp and item lead to each other, and to the comp the effect's layer is in.
  AEGP_CompH comp = nullptr;
  ASSERT_EQ(comps_->AEGP_GetCompFromItem(active, &comp), PF_Err_NONE);
  AEGP_ItemH back = nullptr;
  ASSERT_EQ(comps_->AEGP_GetItemFromComp(comp, &back), PF_Err_NONE);
  // Comparing the handles themselves works because the host gives out one handle per object; going
  // to the comp and back must end at the same pointer.
  EXPECT_EQ(back, active);
  AEGP_CompH parent = nullptr;
  ASSERT_EQ(layers_->AEGP_GetLayerParentComp(layer_h(), &parent), PF_Err_NONE);
  EXPECT_EQ(parent, comp);
  AEGP_CompH not_a_comp = reinterpret_cast<AEGP_CompH>(1);
  EXPECT_NE(comps_->AEGP_GetCompFromItem(second, &not_a_comp), PF_Err_NONE);  // footage has none
  EXPECT_EQ(not_a_comp, nullptr);

  // The two ratios have no number in common and one is negative, so swapped outputs, swapped
  // halves or a lost sign would be noticed. The denominators are unsigned, hence the u in the
  // comparisons.
  comp_->shutter_angle = A_Ratio{3, 4};
  comp_->shutter_phase = A_Ratio{-1, 8};
  comp_->motion_blur_samples = 7;
  A_Ratio angle{}, phase{};
  ASSERT_EQ(comps_->AEGP_GetCompShutterAnglePhase(comp, &angle, &phase), PF_Err_NONE);
  EXPECT_EQ(angle.num, 3);
  EXPECT_EQ(angle.den, 4u);
  EXPECT_EQ(phase.num, -1);
  EXPECT_EQ(phase.den, 8u);
  A_long samples = 0;
  ASSERT_EQ(comps_->AEGP_GetCompSuggestedMotionBlurSamples(comp, &samples), PF_Err_NONE);
  EXPECT_EQ(samples, 7);

  // The same comp through the older versions of the suites.
  const auto* items10 = suites_.get<AEGP_ItemSuite10>();
  const auto* comps9 = suites_.get<AEGP_CompSuite9>();
  const auto* layers11 = suites_.get<AEGP_LayerSuite11>();
  AEGP_CompH comp9 = nullptr;
  ASSERT_EQ(comps9->AEGP_GetCompFromItem(first, &comp9), PF_Err_NONE);
  EXPECT_EQ(comp9, comp);
  A_long n = 0;
  EXPECT_EQ(layers11->AEGP_GetCompNumLayers(comp9, &n), PF_Err_NONE);
  EXPECT_EQ(n, 1);
  AEGP_ItemID id = 0;
  EXPECT_EQ(items10->AEGP_GetItemID(first, &id), PF_Err_NONE);
  EXPECT_EQ(id, comp_->item_id);
}

TEST_F(ProjectSuites, NoActiveItemAndAnEmptyAnswerAreNoErrors) {
  // 0 means that no item is active. The call still succeeds, so a caller has to test the handle as
  // well as the error before using it.
  host_.project().active_item = 0;
  AEGP_ItemH item = reinterpret_cast<AEGP_ItemH>(1);
  EXPECT_EQ(items_->AEGP_GetActiveItem(&item), PF_Err_NONE);
  EXPECT_EQ(item, nullptr);
  // A camera has no source item; a layer of a footage item has.
  nbth::Layer& camera = host_.project().add_camera(*comp_, "Camera 1");
  // Set to non-null again, since the call before left it null and a second null would otherwise
  // prove nothing.
  item = reinterpret_cast<AEGP_ItemH>(1);
  EXPECT_EQ(layers_->AEGP_GetLayerSourceItem(host_.handles().layer(camera.id), &item), PF_Err_NONE);
  EXPECT_EQ(item, nullptr);
  nbth::Item& plate = host_.project().add_footage("Plate", 100, 50);
  // A template for add_layer, linked to its footage by item ID. The layer in the comp is the one
  // add_layer returns; its ID is what the handle is looked up with.
  nbth::Layer footage;
  footage.name = "Plate";
  footage.source_item = plate.id;
  nbth::Layer& l = host_.project().add_layer(*comp_, footage);
  ASSERT_EQ(layers_->AEGP_GetLayerSourceItem(host_.handles().layer(l.id), &item), PF_Err_NONE);
  AEGP_ItemID id = 0;
  EXPECT_EQ(items_->AEGP_GetItemID(item, &id), PF_Err_NONE);
  EXPECT_EQ(id, plate.id);
}

TEST_F(ProjectSuites, LayersByIndexAndID) {
  // A new layer goes in on top, so the null takes index 0 and pushes Sky down to 1. Only the null
  // is locked, which the flag checks at the end depend on.
  nbth::Layer& top = host_.project().add_null(*comp_, "Null 1");
  top.locked = true;
  AEGP_CompH comp = host_.handles().comp(comp_->item_id);
  A_long n = 0;
  ASSERT_EQ(layers_->AEGP_GetCompNumLayers(comp, &n), PF_Err_NONE);
  ASSERT_EQ(n, 2);
  const nbth::Layer* order[] = {&top, layer_};
  // Goes from index to handle, then from the handle to ID and index, so both directions must agree
  // with the order expected of the model.
  for (A_long i = 0; i < n; ++i) {
    AEGP_LayerH l = nullptr;
    ASSERT_EQ(layers_->AEGP_GetCompLayerByIndex(comp, i, &l), PF_Err_NONE);
    EXPECT_EQ(l, host_.handles().layer(order[i]->id));  // one handle per layer
    AEGP_LayerIDVal id = 0;
    EXPECT_EQ(layers_->AEGP_GetLayerID(l, &id), PF_Err_NONE);
    EXPECT_EQ(id, order[i]->id);
    A_long index = -1;
    EXPECT_EQ(layers_->AEGP_GetLayerIndex(l, &index), PF_Err_NONE);
    EXPECT_EQ(index, i);
  }
  // Indices follow the layer when it moves; the handle still names it.
  ASSERT_TRUE(host_.project().move_layer(top.id, 1));
  // With two layers, moving the top one to index 1 swaps them. The handle is tied to the layer's
  // ID, so it now answers with the new index.
  A_long index = -1;
  EXPECT_EQ(layers_->AEGP_GetLayerIndex(host_.handles().layer(top.id), &index), PF_Err_NONE);
  EXPECT_EQ(index, 1);
  AEGP_LayerFlags flags = 0;
  EXPECT_EQ(layers_->AEGP_GetLayerFlags(host_.handles().layer(top.id), &flags), PF_Err_NONE);
  // Compares with the bit's number as well as its name. Masking keeps the other flags of the layer
  // out of the comparison; Sky, which is not locked, must give 0 for the same bit.
  EXPECT_EQ(flags & AEGP_LayerFlag_LOCKED, 0x20);
  EXPECT_EQ(layers_->AEGP_GetLayerFlags(layer_h(), &flags), PF_Err_NONE);
  EXPECT_EQ(flags & AEGP_LayerFlag_LOCKED, 0);

  // The effect's layer, found from the effect.
  AEGP_LayerH effect_layer = nullptr;
  // Starts from the reference the effect receives in its own commands, which is a different type
  // from the AEGP effect reference. What comes back is a layer handle, so there is nothing to
  // dispose.
  ASSERT_EQ(pfi_->AEGP_GetEffectLayer(fx_->effect_ref(), &effect_layer), PF_Err_NONE);
  EXPECT_EQ(effect_layer, layer_h());
}

TEST_F(ProjectSuites, LayerToWorldFollowsThePositionStream) {
  A_Matrix4 m{};
  // 24/24 is one second. The position has no keys, so the time does not affect the matrix, but it
  // must be a valid time all the same.
  const A_Time t{24, 24};
  // A 2-D solid of the comp's size at the comp centre: its pixels are the comp's.
  ASSERT_EQ(layers_->AEGP_GetLayerToWorldXform(layer_h(), &t, &m), PF_Err_NONE);
  // The solid turns and scales nothing, so the diagonal is 1. Row 3 holds the translation, here
  // the comp's centre less the layer's own centre: 320 - 320 and 180 - 180.
  EXPECT_EQ(m.mat[0][0], 1.0);
  EXPECT_EQ(m.mat[3][0], 0.0);
  EXPECT_EQ(m.mat[3][1], 0.0);
  // The group is left at its default, as this is a stream of the layer itself and not of an
  // effect; address() cannot be used for it.
  nbth::StreamAddress position;
  position.layer = layer_->id;
  position.index = nbth::kPosition;
  ASSERT_TRUE(host_.project().set_static_value(position, Value::of(400, 200, 0), "test"));
  ASSERT_EQ(layers_->AEGP_GetLayerToWorldXform(layer_h(), &t, &m), PF_Err_NONE);
  // The layer's centre, at 320, 180 in its own pixels, now sits at 400, 200 in the comp, so its
  // corner moves by 400 - 320 = 80 and 200 - 180 = 20.
  EXPECT_EQ(m.mat[3][0], 80.0);
  EXPECT_EQ(m.mat[3][1], 20.0);
  // A scale of 0 makes 24/0, which is no time. The call has to refuse it even though this layer's
  // matrix would be the same at any time.
  const A_Time bad{24, 0};
  EXPECT_NE(layers_->AEGP_GetLayerToWorldXform(layer_h(), &bad, &m), PF_Err_NONE);
}

TEST_F(ProjectSuites, SelectionAsACollection) {
  nbth::Layer& other = host_.project().add_null(*comp_, "Null 1");
  // Pairs of layer ID and effect index, with -1 for the layer itself. Of the five entries three
  // can be resolved: Sky, its effect 0, and the null. The other two must be dropped without
  // failing the call.
  comp_->selection = {{layer_->id, -1}, {layer_->id, 0}, {other.id, -1},
                      // Not part of the selection any more: a layer gone, an effect index too far.
                      {9999, -1}, {layer_->id, 3}};
  AEGP_Collection2H c = nullptr;
  EXPECT_NE(comps_->AEGP_GetNewCollectionFromCompSelection(kId + 1, host_.handles().comp(comp_->item_id), &c),
            PF_Err_NONE);  // an unregistered plug-in
  EXPECT_EQ(c, nullptr);
  ASSERT_EQ(comps_->AEGP_GetNewCollectionFromCompSelection(kId, host_.handles().comp(comp_->item_id), &c),
            PF_Err_NONE);
  // A collection counts as out from here until it is disposed.
  EXPECT_EQ(host_.ledger().outstanding(nbth::kLedgerCollection), 1);
  A_u_long n = 0;
  ASSERT_EQ(collections_->AEGP_GetCollectionNumItems(c, &n), PF_Err_NONE);
  ASSERT_EQ(n, 3u);
  AEGP_CollectionItemV2 item;
  ASSERT_EQ(collections_->AEGP_GetCollectionItemByIndex(c, 0, &item), PF_Err_NONE);
  // Checks the bare number for a layer item, and below 3 for an effect item; the third item is
  // compared through the named constant, which ties the name to the same numbers.
  EXPECT_EQ(item.type, 1);
  EXPECT_EQ(item.u.layer.layerH, layer_h());
  ASSERT_EQ(collections_->AEGP_GetCollectionItemByIndex(c, 1, &item), PF_Err_NONE);
  EXPECT_EQ(item.type, 3);
  // An effect item does not carry an effect reference. It names the layer and a place on it, so
  // the caller would fetch and later dispose a reference of its own.
  EXPECT_EQ(item.u.effect.layerH, layer_h());
  EXPECT_EQ(item.u.effect.index, 0);
  ASSERT_EQ(collections_->AEGP_GetCollectionItemByIndex(c, 2, &item), PF_Err_NONE);
  EXPECT_EQ(item.type, AEGP_CollectionItemType_LAYER);
  EXPECT_EQ(item.u.layer.layerH, host_.handles().layer(other.id));
  EXPECT_EQ(item.stream_refH, nullptr);
  // Indices run from 0 to 2 here, so 3 is the first one past the end.
  EXPECT_NE(collections_->AEGP_GetCollectionItemByIndex(c, 3, &item), PF_Err_NONE);
  EXPECT_EQ(collections_->AEGP_DisposeCollection(c), PF_Err_NONE);
  // Once given back it is gone: reading it or giving it back again fails, and the ledger says so.
  EXPECT_NE(collections_->AEGP_GetCollectionNumItems(c, &n), PF_Err_NONE);
  // Of the two failures only this one is a bad return. Reading a collection that is gone is
  // refused but does not go into the ledger's errors, so the count below is 1 and not 2.
  EXPECT_NE(collections_->AEGP_DisposeCollection(c), PF_Err_NONE);
  expect_bad_returns(1);
}

TEST_F(ProjectSuites, EffectsOfALayerAndTheirMatchNames) {
  // Created first and attached afterwards, the other way round from SetUp. It becomes effect 1 of
  // the layer.
  nbth::EffectInstance& second = host_.apply(*plugin_, kLongMatchName);
  ASSERT_EQ(host_.create_instance(second).err, PF_Err_NONE);
  host_.project().attach_effect(*layer_, second);
  A_long n = 0;
  ASSERT_EQ(effects_->AEGP_GetLayerNumEffects(layer_h(), &n), PF_Err_NONE);
  ASSERT_EQ(n, 2);
  AEGP_EffectRefH bad = reinterpret_cast<AEGP_EffectRefH>(1);
  // A negative index, the first one past the two effects, and one far beyond.
  for (A_long index : {-1, 2, 100}) {
    EXPECT_NE(effects_->AEGP_GetLayerEffectByIndex(kId, layer_h(), index, &bad), PF_Err_NONE) << index;
    EXPECT_EQ(bad, nullptr);
  }
  EXPECT_NE(effects_->AEGP_GetLayerEffectByIndex(kId + 1, layer_h(), 0, &bad), PF_Err_NONE);

  struct Case {
    A_long index;
    std::string match_name;  // as the host's 48 bytes hold it
  };
  // The long name has 56 characters. The buffer holds 48 bytes, one of them the terminator, so 47
  // characters survive and the kept name ends in HostK. A comparison of a full match name with
  // what the host returns would fail for such an effect.
  const Case cases[] = {{0, "TestStreams"}, {1, std::string(kLongMatchName).substr(0, 47)}};
  AEGP_InstalledEffectKey keys[2] = {0, 0};
  for (const Case& c : cases) {
    AEGP_EffectRefH e = effect_ref(c.index);
    AEGP_InstalledEffectKey key = 0;
    ASSERT_EQ(effects_->AEGP_GetInstalledKeyFromLayerEffect(e, &key), PF_Err_NONE);
    keys[c.index] = key;
    // The array is larger than the 48 bytes promised to the call and is filled with a marker. The
    // byte at index 48 is the first beyond the promise, and it must still be the marker
    // afterwards.
    char name[64];
    std::memset(name, 'x', sizeof name);
    ASSERT_EQ(effects_->AEGP_GetEffectMatchName(key, name), PF_Err_NONE);
    EXPECT_EQ(std::string(name), c.match_name);
    EXPECT_EQ(name[AEGP_MAX_EFFECT_MATCH_NAME_SIZE], 'x');  // nothing beyond the 48 bytes
    EXPECT_EQ(effects_->AEGP_DisposeEffect(e), PF_Err_NONE);
  }
  // The two effects share one entry point, yet each has an installed key of its own.
  EXPECT_NE(keys[0], keys[1]);
  char name[64];
  // A made-up number well away from the two keys just seen.
  EXPECT_NE(effects_->AEGP_GetEffectMatchName(keys[0] + keys[1] + 1000, name), PF_Err_NONE);

  // The effect's own reference names the same effect.
  AEGP_EffectRefH own = nullptr;
  // This is a new reference and not a view of the effect's own, so the ledger counts it and it has
  // to be disposed like one found by index.
  ASSERT_EQ(pfi_->AEGP_GetNewEffectForEffect(kId, second.effect_ref(), &own), PF_Err_NONE);
  AEGP_InstalledEffectKey key = 0;
  EXPECT_EQ(effects_->AEGP_GetInstalledKeyFromLayerEffect(own, &key), PF_Err_NONE);
  EXPECT_EQ(key, keys[1]);
  EXPECT_EQ(host_.ledger().outstanding(nbth::kLedgerEffectRef), 1);
  EXPECT_EQ(effects_->AEGP_DisposeEffect(own), PF_Err_NONE);

  // A host that fails the call and hands the reference out all the same: the error, and a
  // reference of the effect asked for that is out until it is disposed.
  host_.faults().fail_call("AEGP_GetLayerEffectByIndex", 1, nbth::Fault::error_handing_out(PF_Err_INVALID_INDEX));
  AEGP_EffectRefH stray = nullptr;
  // Index 1 is valid, so the error can only come from the injected fault.
  EXPECT_EQ(effects_->AEGP_GetLayerEffectByIndex(kId, layer_h(), 1, &stray), PF_Err_INVALID_INDEX);
  ASSERT_NE(stray, nullptr);
  EXPECT_EQ(effects_->AEGP_GetInstalledKeyFromLayerEffect(stray, &key), PF_Err_NONE);
  EXPECT_EQ(key, keys[1]);
  EXPECT_EQ(host_.ledger().outstanding(nbth::kLedgerEffectRef), 1);
  EXPECT_EQ(effects_->AEGP_DisposeEffect(stray), PF_Err_NONE);
  // The plain error hands out nothing.
  host_.faults().fail_call("AEGP_GetLayerEffectByIndex", 1, nbth::Fault::error(PF_Err_INVALID_INDEX));
  EXPECT_EQ(effects_->AEGP_GetLayerEffectByIndex(kId, layer_h(), 1, &stray), PF_Err_INVALID_INDEX);
  // The variable still held the reference disposed above, so a null here shows that the failing
  // call wrote its output.
  EXPECT_EQ(stray, nullptr);
  EXPECT_EQ(host_.ledger().outstanding(nbth::kLedgerEffectRef), 0);
}

// ---------------------------------------------------------------------------------------------------
// Parameters as streams
// ---------------------------------------------------------------------------------------------------

TEST_F(ProjectSuites, StaticValuesAgreeWithCheckouts) {
  AEGP_EffectRefH e = effect_ref();
  for (const TypeCase& c : kTypes) {
    SCOPED_TRACE(c.name);
    // A stream per row, disposed at the end of the row; the effect reference is shared by all
    // rows.
    AEGP_StreamRefH s = stream(e, c.index);
    // The default would read the same everywhere without any write having worked, so b, which
    // differs from it, is the value written.
    ASSERT_EQ(write(s, c.kind, c.b), PF_Err_NONE);
    // The model holds what was written, colours in red, green, blue, alpha order.
    EXPECT_EQ(fx_->params[static_cast<size_t>(c.index)].value, c.b) << text_of(fx_->params[c.index].value);
    // 2 is neither of the two answers, so the comparison with 0 shows that the call wrote the
    // flag.
    A_Boolean varying = 2;
    EXPECT_EQ(streams_->AEGP_IsStreamTimevarying(s, &varying), PF_Err_NONE);
    EXPECT_EQ(varying, 0);
    // The same value at any time, in either time mode, and in every checkout.
    for (A_long frame : {-24, 0, 36, 240}) {
      for (AEGP_LTimeMode mode : {AEGP_LTimeMode_LayerTime, AEGP_LTimeMode_CompTime}) {
        // For -24/24 this asks at one second before zero, for 240/24 at ten seconds. Without keys
        // the second between layer and comp time must make no difference either.
        const Value v = read(s, c.kind, mode, A_Time{frame, 24});
        EXPECT_EQ(v, c.b) << frame << " " << text_of(v);
      }
      const PF_ParamDef d = checkout(c.index, frame, 24);
      // Compares definition with definition, because a checkout carries a colour in bytes and an
      // angle in fixed point, coarser than the stream's doubles.
      EXPECT_EQ(nbth::param_value(d), nbth::param_value(holding(c.index, c.b))) << frame;
    }
    EXPECT_EQ(streams_->AEGP_DisposeStream(s), PF_Err_NONE);
  }
  EXPECT_EQ(effects_->AEGP_DisposeEffect(e), PF_Err_NONE);
  // Written outside an undo group, each write is on record as such.
  EXPECT_EQ(host_.project().writes_outside_undo.size(), std::size(kTypes));
}

TEST_F(ProjectSuites, ColourAndPointFieldsAreTheHosts) {
  AEGP_EffectRefH e = effect_ref();
  AEGP_StreamRefH tint = stream(e, P_TINT);
  AEGP_StreamRefH spot = stream(e, P_SPOT);
  // The default colour {alpha 255, red 255, green 128, blue 0} comes out as 0..1 fields.
  AEGP_StreamValue2 v;
  const A_Time t{0, 1};
  // The value has to be given back through AEGP_DisposeStreamValue once its fields have been
  // checked, even though they are plain numbers.
  ASSERT_EQ(streams_->AEGP_GetNewStreamValue(kId, tint, AEGP_LTimeMode_LayerTime, &t, false, &v), PF_Err_NONE);
  EXPECT_EQ(v.val.color.alphaF, 1.0);
  EXPECT_EQ(v.val.color.redF, 1.0);
  EXPECT_EQ(v.val.color.greenF, 128 / 255.0);
  EXPECT_EQ(v.val.color.blueF, 0.0);
  EXPECT_EQ(streams_->AEGP_DisposeStreamValue(&v), PF_Err_NONE);
  // The point's default is half the layer (640 x 360), in layer pixels.
  ASSERT_EQ(streams_->AEGP_GetNewStreamValue(kId, spot, AEGP_LTimeMode_LayerTime, &t, false, &v), PF_Err_NONE);
  EXPECT_EQ(v.val.two_d.x, 320.0);
  EXPECT_EQ(v.val.two_d.y, 180.0);
  EXPECT_EQ(streams_->AEGP_DisposeStreamValue(&v), PF_Err_NONE);
  // A colour written through the fields reaches the definition as bytes.
  v = stream_value(ValueKind::Color, Value::of(0.2, 0.4, 0.6, 1.0));
  // The handle inside v is null at this point, since stream_value zeroes it; the stream to write
  // is the one passed as an argument. The bytes follow from the fractions: 0.2 x 255 = 51, 0.4 x
  // 255 = 102, 0.6 x 255 = 153.
  ASSERT_EQ(streams_->AEGP_SetStreamValue(kId, tint, &v), PF_Err_NONE);
  EXPECT_EQ(fx_->param(P_TINT).u.cd.value.red, 51);
  EXPECT_EQ(fx_->param(P_TINT).u.cd.value.green, 102);
  EXPECT_EQ(fx_->param(P_TINT).u.cd.value.blue, 153);
  EXPECT_EQ(fx_->param(P_TINT).u.cd.value.alpha, 255);
  // Values no stream holds are refused.
  v.val.color.greenF = std::nan("");
  // One component that is not a number is enough to refuse the whole value, and the colour written
  // before must remain, green at 102.
  EXPECT_NE(streams_->AEGP_SetStreamValue(kId, tint, &v), PF_Err_NONE);
  EXPECT_EQ(fx_->param(P_TINT).u.cd.value.green, 102);
  EXPECT_EQ(streams_->AEGP_DisposeStream(tint), PF_Err_NONE);
  EXPECT_EQ(streams_->AEGP_DisposeStream(spot), PF_Err_NONE);
  EXPECT_EQ(effects_->AEGP_DisposeEffect(e), PF_Err_NONE);
}

// The float colour call answers with the stream's full-precision colour for a definition the host
// handed to the running command; a copy the effect made only has its 8-bit channels.
TEST_F(ProjectSuites, FloatColourOfAHandedOutDefinitionIsTheStreams) {
  AEGP_EffectRefH e = effect_ref();
  AEGP_StreamRefH s = stream(e, P_TINT);
  // 0.3 and 0.9 fall between two byte steps, so the precise colour and its 8-bit form can be told
  // apart.
  ASSERT_EQ(write(s, ValueKind::Color, Value::of(0.3, 0.6, 0.9, 1.0)), PF_Err_NONE);
  EXPECT_EQ(streams_->AEGP_DisposeStream(s), PF_Err_NONE);
  EXPECT_EQ(effects_->AEGP_DisposeEffect(e), PF_Err_NONE);
  const PF_ColorParamSuite1* colors = suites_.get<PF_ColorParamSuite1>();
  // The errors start at -1, so if the command never reached the lambda the assertions below fail
  // instead of comparing colours nobody filled in.
  PF_PixelFloat handed{}, copied{};
  PF_Err handed_err = -1, copied_err = -1;
  // Runs inside the command sent below, while the host's params array is valid. The first question
  // passes the host's own definition, the second a copy at another address with the same contents;
  // the address is what lets the host tell which stream is meant.
  g_changed = [&](PF_ParamDef* params[]) {
    handed_err = colors->PF_GetFloatingPointColorFromColorDef(fx_->effect_ref(), params[P_TINT], &handed);
    PF_ParamDef copy = *params[P_TINT];
    copied_err = colors->PF_GetFloatingPointColorFromColorDef(fx_->effect_ref(), &copy, &copied);
    return PF_Err_NONE;
  };
  // The entry point does not look at the extra data, so it does not matter that it names Amount
  // while the lambda looks at Tint.
  PF_UserChangedParamExtra extra{P_AMOUNT};
  ASSERT_EQ(host_.command(*fx_, PF_Cmd_USER_CHANGED_PARAM, &extra).err, PF_Err_NONE);
  ASSERT_EQ(handed_err, PF_Err_NONE);
  // The stream keeps doubles and the call returns floats, so the exact expectation is the literal
  // rounded to float once.
  EXPECT_EQ(handed.red, 0.3f);
  EXPECT_EQ(handed.green, 0.6f);
  EXPECT_EQ(handed.blue, 0.9f);
  EXPECT_EQ(handed.alpha, 1.0f);
  ASSERT_EQ(copied_err, PF_Err_NONE);
  EXPECT_EQ(copied.red, 77 / 255.0f);  // 0.3 x 255 = 76.5, kept as 77
  EXPECT_EQ(copied.green, 153 / 255.0f);
  EXPECT_EQ(copied.blue, 230 / 255.0f);
}

TEST_F(ProjectSuites, KeyedValuesAgreeWithCheckouts) {
  AEGP_EffectRefH e = effect_ref();
  for (const TypeCase& c : kTypes) {
    SCOPED_TRACE(c.name);
    // A reference to the live slot in the model, so each check below sees what the calls before it
    // have done.
    const nbth::ParamSlot& slot = fx_->params[static_cast<size_t>(c.index)];
    AEGP_StreamRefH s = stream(e, c.index);
    // Keys at layer time 0 (given in layer time) and 2 (given as comp time 3: the layer starts at 1).
    AEGP_KeyframeIndex k0 = -1, k1 = -1;
    // 72/24 is three seconds. Given in comp time, it becomes layer time 3 - 1 = 2, which is where
    // the key must land.
    const A_Time zero{0, 24}, three{72, 24};
    ASSERT_EQ(keys_->AEGP_InsertKeyframe(s, AEGP_LTimeMode_LayerTime, &zero, &k0), PF_Err_NONE);
    EXPECT_EQ(slot.keys.at(0).value, slot.value);  // a new key holds the value there
    ASSERT_EQ(keys_->AEGP_InsertKeyframe(s, AEGP_LTimeMode_CompTime, &three, &k1), PF_Err_NONE);
    // Indices count the keys in time order. The second key comes later than the first, so k0 stays
    // valid; a key inserted before it would shift the indices.
    EXPECT_EQ(k0, 0);
    EXPECT_EQ(k1, 1);
    A_long n = 0;
    EXPECT_EQ(keys_->AEGP_GetStreamNumKFs(s, &n), PF_Err_NONE);
    EXPECT_EQ(n, 2);
    ASSERT_EQ(slot.keys.size(), 2u);
    EXPECT_EQ(slot.keys[1].time, 2.0);
    // The keys were inserted holding the static value and get their own values in a second step,
    // addressed by index.
    AEGP_StreamValue2 va = stream_value(c.kind, c.a), vb = stream_value(c.kind, c.b);
    ASSERT_EQ(keys_->AEGP_SetKeyframeValue(s, k0, &va), PF_Err_NONE);
    ASSERT_EQ(keys_->AEGP_SetKeyframeValue(s, k1, &vb), PF_Err_NONE);
    // The two keys have indices 0 and 1, so 2 is the first that does not exist. The exact error is
    // checked here, not just that there is one.
    EXPECT_EQ(keys_->AEGP_SetKeyframeValue(s, 2, &vb), PF_Err_INVALID_INDEX);
    A_Boolean varying = 0;
    EXPECT_EQ(streams_->AEGP_IsStreamTimevarying(s, &varying), PF_Err_NONE);
    EXPECT_EQ(varying, 1);
    // A keyed stream takes no static value.
    EXPECT_NE(write(s, c.kind, c.a), PF_Err_NONE);

    struct When {
      A_long value;
      A_u_long scale;
      Value expected;
    };
    // Layer times: before the first key, on it, halfway, on the last, after it.
    const When times[] = {{-24, 24, c.a}, {0, 24, c.a}, {1, 1, c.mid}, {1000, 500, c.b}, {120, 24, c.b}};
    for (const When& w : times) {
      // Used in the failure messages only; the calls get the value and scale as they stand. The
      // rows reach their times with different scales: 1000/500 is two seconds, the place of the
      // last key.
      const double seconds = static_cast<double>(w.value) / w.scale;
      const Value layer_v = read(s, c.kind, AEGP_LTimeMode_LayerTime, A_Time{w.value, w.scale});
      EXPECT_EQ(layer_v, w.expected) << seconds << " " << text_of(layer_v);
      // Adding the scale to the value adds exactly one second, whatever the scale: layer time 1/1
      // becomes comp time 2/1, and -24/24 becomes 0/24.
      const A_Time comp_t{static_cast<A_long>(w.value + w.scale), w.scale};  // one second later
      EXPECT_EQ(read(s, c.kind, AEGP_LTimeMode_CompTime, comp_t), w.expected) << seconds;
      const PF_ParamDef d = checkout(c.index, w.value, w.scale);
      // The expectation is made from what the stream returned, so the two routes are held against
      // each other as well as against the row's value.
      EXPECT_EQ(nbth::param_value(d), nbth::param_value(holding(c.index, layer_v))) << seconds;
    }
    // A quarter of the way, read both ways at once.
    const Value quarter = read(s, c.kind, AEGP_LTimeMode_LayerTime, A_Time{12, 24});
    for (int d = 0; d < 4; ++d) {
      // For Amount that is 10 + (30 - 10) x 0.25 = 15, and for the point 25, 12.5. The checkbox
      // and the popup hold, so they still show the first key's value.
      EXPECT_EQ(quarter.v[d], c.hold ? c.a.v[d] : c.a.v[d] + (c.b.v[d] - c.a.v[d]) * 0.25);
    }
    EXPECT_EQ(nbth::param_value(checkout(c.index, 12, 24)), nbth::param_value(holding(c.index, quarter)));
    EXPECT_EQ(streams_->AEGP_DisposeStream(s), PF_Err_NONE);
  }
  EXPECT_EQ(effects_->AEGP_DisposeEffect(e), PF_Err_NONE);
}

TEST_F(ProjectSuites, TimesWithoutAScaleAreRefused) {
  AEGP_EffectRefH e = effect_ref();
  AEGP_StreamRefH s = stream(e, P_AMOUNT);
  AEGP_StreamValue2 v;
  const A_Time bad{24, 0};
  const A_Time good{24, 24};
  EXPECT_NE(streams_->AEGP_GetNewStreamValue(kId, s, AEGP_LTimeMode_LayerTime, &bad, false, &v), PF_Err_NONE);
  // No time at all is refused as well, not taken as zero.
  EXPECT_NE(streams_->AEGP_GetNewStreamValue(kId, s, AEGP_LTimeMode_CompTime, nullptr, false, &v), PF_Err_NONE);
  EXPECT_NE(streams_->AEGP_GetNewStreamValue(kId, s, 7, &good, false, &v), PF_Err_NONE);  // no such mode
  EXPECT_NE(streams_->AEGP_GetNewStreamValue(kId + 1, s, AEGP_LTimeMode_LayerTime, &good, false, &v),
            PF_Err_NONE);  // an unregistered plug-in
  AEGP_KeyframeIndex k = -1;
  EXPECT_NE(keys_->AEGP_InsertKeyframe(s, AEGP_LTimeMode_LayerTime, &bad, &k), PF_Err_NONE);
  // The refused insert must not leave a key behind, which would turn the parameter into a keyed
  // one.
  EXPECT_TRUE(fx_->params[P_AMOUNT].keys.empty());
  PF_InData in = host_.make_in_data(*fx_);
  PF_ParamDef d;
  // The scale is the argument after the time step, here 0. This is the effect's side of the API,
  // and it answers with an exact code.
  EXPECT_EQ(in.inter.checkout_param(fx_->effect_ref(), P_AMOUNT, 24, 1, 0, &d), PF_Err_BAD_CALLBACK_PARAM);
  A_Boolean active = 0;
  EXPECT_NE(layers_->AEGP_IsVideoActive(layer_h(), AEGP_LTimeMode_CompTime, &bad, &active), PF_Err_NONE);
  // Neither a value nor a checkout is out.
  EXPECT_EQ(host_.ledger().outstanding(nbth::kLedgerStreamValue), 0);
  EXPECT_EQ(host_.ledger().outstanding(nbth::kLedgerParamCheckout), 0);
  EXPECT_EQ(streams_->AEGP_DisposeStream(s), PF_Err_NONE);
  EXPECT_EQ(effects_->AEGP_DisposeEffect(e), PF_Err_NONE);
}

TEST_F(ProjectSuites, ValuesBeforeAndAfterExpressions) {
  // Stands in for an expression interpreter: it receives the value from before the expression in
  // out, replaces it, and returns true for success. It does not read the text set below but
  // computes the same formula in C++, from the time in comp seconds.
  host_.project().expression_engine = [](nbth::Project&, const nbth::StreamAddress&, double comp_seconds,
                                         Value* out, std::string*) {
    out->v[0] = out->v[0] * 2 + comp_seconds;
    return true;
  };
  ASSERT_TRUE(host_.project().set_expression(address(P_AMOUNT), "value * 2 + time", true, "test"));
  AEGP_EffectRefH e = effect_ref();
  AEGP_StreamRefH s = stream(e, P_AMOUNT);
  A_Boolean varying = 0;
  EXPECT_EQ(streams_->AEGP_IsStreamTimevarying(s, &varying), PF_Err_NONE);
  EXPECT_EQ(varying, 1);  // an expression alone makes it vary
  // Layer time 1 is comp time 2.
  EXPECT_EQ(read(s, ValueKind::OneD, AEGP_LTimeMode_LayerTime, A_Time{24, 24}, true), Value::of(10));
  // 10 x 2 + 2 = 22: the time asked for is layer time 1, and the engine is given comp time 2. Had
  // the layer time been passed on, it would be 21.
  EXPECT_EQ(read(s, ValueKind::OneD, AEGP_LTimeMode_LayerTime, A_Time{24, 24}, false), Value::of(22));
  EXPECT_EQ(checkout(P_AMOUNT, 24, 24).u.fs_d.value, 22.0);
  // The effect's commands see the value after expressions too.
  fx_->current_time = 48;
  double seen = 0;
  g_changed = [&](PF_ParamDef* params[]) {
    seen = params[P_AMOUNT]->u.fs_d.value;
    return PF_Err_NONE;
  };
  PF_UserChangedParamExtra extra{P_AMOUNT};
  EXPECT_EQ(host_.command(*fx_, PF_Cmd_USER_CHANGED_PARAM, &extra).err, PF_Err_NONE);
  EXPECT_EQ(seen, 23.0);
  EXPECT_EQ(streams_->AEGP_DisposeStream(s), PF_Err_NONE);
  EXPECT_EQ(effects_->AEGP_DisposeEffect(e), PF_Err_NONE);
}

TEST_F(ProjectSuites, AChangedValueLandsAsAKeyWhenKeyedElseStatic) {
  // The effect sets Amount and Mode, but flags only Amount as changed.
  double seen = 0;
  // Reads the value before overwriting it, so seen tells what the host put into the params for
  // this command. The flag on Amount is what asks the host to take the new value over; Mode is
  // changed without one.
  g_changed = [&](PF_ParamDef* params[]) {
    seen = params[P_AMOUNT]->u.fs_d.value;
    params[P_AMOUNT]->u.fs_d.value = 42;
    params[P_AMOUNT]->uu.change_flags = PF_ChangeFlag_CHANGED_VALUE;
    params[P_MODE]->u.pd.value = 3;
    return PF_Err_NONE;
  };
  PF_UserChangedParamExtra extra{P_AMOUNT};
  fx_->current_time = 24;  // layer time 1

  // Static: the static value changes.
  ASSERT_EQ(host_.command(*fx_, PF_Cmd_USER_CHANGED_PARAM, &extra).err, PF_Err_NONE);
  // The default, as nothing has written the parameter yet.
  EXPECT_EQ(seen, 10.0);
  EXPECT_EQ(fx_->params[P_AMOUNT].value, Value::of(42));
  EXPECT_TRUE(fx_->params[P_AMOUNT].keys.empty());
  EXPECT_EQ(fx_->param(P_AMOUNT).u.fs_d.value, 42.0);
  EXPECT_EQ(fx_->param(P_AMOUNT).uu.change_flags, PF_ChangeFlag_CHANGED_VALUE);  // readable afterwards
  EXPECT_EQ(fx_->param(P_MODE).uu.change_flags, PF_ChangeFlag_NONE);
  EXPECT_EQ(fx_->param(P_MODE).u.pd.value, 1);  // not flagged: not taken
  ASSERT_EQ(host_.project().writes_outside_undo.size(), 1u);
  // The record names the parameter by the effect's match name and its four-digit disk ID, then the
  // value written.
  EXPECT_NE(host_.project().writes_outside_undo[0].find("TestStreams-0011 = 42"), std::string::npos)
      << host_.project().writes_outside_undo[0];

  // Keyed: a key at the current time, the static value untouched.
  AEGP_EffectRefH e = effect_ref();
  AEGP_StreamRefH s = stream(e, P_AMOUNT);
  // Keys at layer times 0 and 2, with the values 10 and 30.
  for (const A_long frame : {0, 48}) {
    AEGP_KeyframeIndex k = -1;
    const A_Time t{frame, 24};
    ASSERT_EQ(keys_->AEGP_InsertKeyframe(s, AEGP_LTimeMode_LayerTime, &t, &k), PF_Err_NONE);
    AEGP_StreamValue2 v = stream_value(ValueKind::OneD, Value::of(frame == 0 ? 10 : 30));
    ASSERT_EQ(keys_->AEGP_SetKeyframeValue(s, k, &v), PF_Err_NONE);
  }
  // The same lambda and the same current time as before. What differs is that Amount now has keys,
  // so the 42 has to go to a key at layer time 1.
  ASSERT_EQ(host_.command(*fx_, PF_Cmd_USER_CHANGED_PARAM, &extra).err, PF_Err_NONE);
  // Halfway from 10 to 30. The static 42 left by the first command plays no part once there are
  // keys.
  EXPECT_EQ(seen, 20.0);  // the effect saw the value at its current time
  const nbth::ParamSlot& slot = fx_->params[P_AMOUNT];
  ASSERT_EQ(slot.keys.size(), 3u);
  // The new key sorts between the two that were there, so it takes index 1 and the former second
  // key moves to 2.
  EXPECT_EQ(slot.keys[1].time, 1.0);
  EXPECT_EQ(slot.keys[1].value, Value::of(42));
  EXPECT_EQ(slot.value, Value::of(42));  // from the first command
  EXPECT_EQ(read(s, ValueKind::OneD, AEGP_LTimeMode_LayerTime, A_Time{24, 24}), Value::of(42));
  // 36/24 is 1.5 seconds, halfway between the new key with 42 at 1 and the key with 30 at 2, which
  // gives 36.
  EXPECT_EQ(read(s, ValueKind::OneD, AEGP_LTimeMode_LayerTime, A_Time{36, 24}), Value::of(36));
  EXPECT_EQ(checkout(P_AMOUNT, 36, 24).u.fs_d.value, 36.0);
  EXPECT_EQ(streams_->AEGP_DisposeStream(s), PF_Err_NONE);
  EXPECT_EQ(effects_->AEGP_DisposeEffect(e), PF_Err_NONE);
}

TEST_F(ProjectSuites, AChangedValueOfAnInstanceOnNoLayerStaysOnItsSlot) {
  // Applied but not attached to a layer, so it has no comp time and no place in the project.
  nbth::EffectInstance& loose = host_.apply(*plugin_, "TestStreams");
  ASSERT_EQ(host_.create_instance(loose).err, PF_Err_NONE);
  g_changed = [](PF_ParamDef* params[]) {
    // An angle in a definition is in 16.16 fixed point, so 45 << 16 is 45 degrees; the slot holds
    // the plain number.
    params[P_TURN]->u.ad.value = 45 << 16;
    params[P_TURN]->uu.change_flags = PF_ChangeFlag_CHANGED_VALUE;
    return PF_Err_NONE;
  };
  PF_UserChangedParamExtra extra{P_TURN};
  ASSERT_EQ(host_.command(loose, PF_Cmd_USER_CHANGED_PARAM, &extra).err, PF_Err_NONE);
  EXPECT_EQ(loose.params[P_TURN].value, Value::of(45));
  // The keys are set on the slot directly, with times in seconds, as the stream calls need an
  // effect that sits on a layer.
  loose.params[P_TURN].set_key(0, Value::of(0));
  loose.params[P_TURN].set_key(2, Value::of(90));
  loose.current_time = 12;  // half a second
  ASSERT_EQ(host_.command(loose, PF_Cmd_USER_CHANGED_PARAM, &extra).err, PF_Err_NONE);
  ASSERT_EQ(loose.params[P_TURN].keys.size(), 3u);
  EXPECT_EQ(loose.params[P_TURN].keys[1].time, 0.5);
  // Interpolation alone would give 22.5 at half a second, so the 45 can only come from the effect.
  // The keys at 0 and 2 remain on either side of it.
  EXPECT_EQ(loose.params[P_TURN].keys[1].value, Value::of(45));
  // Nothing of it is a project write: the instance is in no project yet.
  EXPECT_TRUE(host_.project().writes_outside_undo.empty());
}

// ---------------------------------------------------------------------------------------------------
// Dynamic flags, parents, undo
// ---------------------------------------------------------------------------------------------------

TEST_F(ProjectSuites, DynamicFlagsAndTheParentEffect) {
  nbth::EffectInstance& second = host_.apply(*plugin_, "TestStreams");
  ASSERT_EQ(host_.create_instance(second).err, PF_Err_NONE);
  host_.project().attach_effect(*layer_, second);
  // The second effect is used on purpose: its place on the layer is 1, which a parent index stuck
  // at 0 would not match.
  AEGP_EffectRefH e = effect_ref(1);
  // The button has a stream too (no value, but flags).
  AEGP_StreamRefH reset = stream(e, P_RESET);
  AEGP_StreamRefH mode = stream(e, P_MODE);
  AEGP_StreamRefH none = reinterpret_cast<AEGP_StreamRefH>(1);
  EXPECT_EQ(streams_->AEGP_GetNewEffectStreamByIndex(kId, e, 0, &none), PF_Err_INVALID_INDEX);  // the input layer
  EXPECT_EQ(none, nullptr);
  // P_COUNT is 8, one past the last parameter, the button at 7.
  EXPECT_EQ(streams_->AEGP_GetNewEffectStreamByIndex(kId, e, P_COUNT, &none), PF_Err_INVALID_INDEX);

  // Parent and index: the parameter's parent is its effect, whose index is its place on the layer.
  AEGP_StreamRefH parent = nullptr;
  // The parent is a new reference too, and is disposed with the others at the end.
  ASSERT_EQ(dynamic_->AEGP_GetNewParentStreamRef(kId, mode, &parent), PF_Err_NONE);
  A_long index = -1;
  EXPECT_EQ(dynamic_->AEGP_GetStreamIndexInParent(parent, &index), PF_Err_NONE);
  EXPECT_EQ(index, 1);
  EXPECT_EQ(dynamic_->AEGP_GetStreamIndexInParent(mode, &index), PF_Err_NONE);
  // The index in the parent starts at 0 with the first parameter and leaves out the input layer,
  // so it is one less than the parameter index: Mode is 4 in the effect and 3 here.
  EXPECT_EQ(index, P_MODE - 1);
  AEGP_StreamValue2 v;
  const A_Time t{0, 1};
  // An effect as a whole and a button have no value, and asking for one is an error. The failed
  // calls hand out nothing to dispose.
  EXPECT_NE(streams_->AEGP_GetNewStreamValue(kId, parent, AEGP_LTimeMode_LayerTime, &t, false, &v), PF_Err_NONE);
  EXPECT_NE(streams_->AEGP_GetNewStreamValue(kId, reset, AEGP_LTimeMode_LayerTime, &t, false, &v), PF_Err_NONE);

  // Hidden without undo: the flag is set and nothing is a write outside undo.
  AEGP_DynStreamFlags flags = -1;
  EXPECT_EQ(dynamic_->AEGP_GetDynamicStreamFlags(reset, &flags), PF_Err_NONE);
  EXPECT_EQ(flags, 0);
  for (AEGP_StreamRefH s : {reset, mode}) {
    // The last two arguments are whether the change can be undone and whether the flag is set or
    // cleared.
    ASSERT_EQ(dynamic_->AEGP_SetDynamicStreamFlag(s, AEGP_DynStreamFlag_HIDDEN, false, true), PF_Err_NONE);
    EXPECT_EQ(dynamic_->AEGP_GetDynamicStreamFlags(s, &flags), PF_Err_NONE);
    EXPECT_EQ(flags, 2);
  }
  EXPECT_EQ(second.params[P_RESET].dyn_flags, 2);
  EXPECT_EQ(fx_->params[P_RESET].dyn_flags, 0);  // the other instance's stream is another stream
  EXPECT_TRUE(host_.project().writes_outside_undo.empty());
  ASSERT_EQ(dynamic_->AEGP_SetDynamicStreamFlag(mode, AEGP_DynStreamFlag_HIDDEN, false, false), PF_Err_NONE);
  // Clearing works on the flag and stream named; the button stays hidden.
  EXPECT_EQ(second.params[P_MODE].dyn_flags, 0);
  EXPECT_TRUE(host_.project().writes_outside_undo.empty());
  // With undo it is a write like any other: outside a group, and inside one.
  ASSERT_EQ(dynamic_->AEGP_SetDynamicStreamFlag(mode, AEGP_DynStreamFlag_DISABLED, true, true), PF_Err_NONE);
  EXPECT_EQ(host_.project().writes_outside_undo.size(), 1u);
  ASSERT_EQ(util_->AEGP_StartUndoGroup("Disable"), PF_Err_NONE);
  // Clears the flag set just before, now within a group. The count of writes outside therefore
  // stays at 1 and the group gets its single write.
  ASSERT_EQ(dynamic_->AEGP_SetDynamicStreamFlag(mode, AEGP_DynStreamFlag_DISABLED, true, false), PF_Err_NONE);
  ASSERT_EQ(util_->AEGP_EndUndoGroup(), PF_Err_NONE);
  EXPECT_EQ(host_.project().writes_outside_undo.size(), 1u);
  ASSERT_EQ(host_.project().undo_groups.size(), 1u);
  EXPECT_EQ(host_.project().undo_groups[0].writes.size(), 1u);
  // One known flag at a time.
  for (AEGP_DynStreamFlags bad : {0, 3, 0x10, -1}) {
    EXPECT_NE(dynamic_->AEGP_SetDynamicStreamFlag(mode, bad, false, true), PF_Err_NONE) << bad;
  }
  // The refused flags changed nothing. Accepting -1, for instance, would have set every bit.
  EXPECT_EQ(second.params[P_MODE].dyn_flags, 0);
  // The effect's own stream has no parent here.
  EXPECT_NE(dynamic_->AEGP_GetNewParentStreamRef(kId, parent, &none), PF_Err_NONE);
  for (AEGP_StreamRefH s : {reset, mode, parent}) EXPECT_EQ(streams_->AEGP_DisposeStream(s), PF_Err_NONE);
  EXPECT_EQ(effects_->AEGP_DisposeEffect(e), PF_Err_NONE);
}

TEST_F(ProjectSuites, UndoGroupsMergeWhenNestedAndHoldTheirWrites) {
  AEGP_EffectRefH e = effect_ref();
  AEGP_StreamRefH s = stream(e, P_AMOUNT);
  ASSERT_EQ(util_->AEGP_StartUndoGroup("Outer"), PF_Err_NONE);
  // The first of four writes the outer group has to hold: this one, the one in the inner group,
  // the key inserted there, and the key's value changed after the inner end.
  ASSERT_EQ(write(s, ValueKind::OneD, Value::of(1)), PF_Err_NONE);
  ASSERT_EQ(util_->AEGP_StartUndoGroup("Inner"), PF_Err_NONE);
  ASSERT_EQ(write(s, ValueKind::OneD, Value::of(2)), PF_Err_NONE);
  AEGP_KeyframeIndex k = -1;
  const A_Time t{0, 1};
  ASSERT_EQ(keys_->AEGP_InsertKeyframe(s, AEGP_LTimeMode_LayerTime, &t, &k), PF_Err_NONE);
  ASSERT_EQ(util_->AEGP_EndUndoGroup(), PF_Err_NONE);
  // One group is still open in the ledger: the inner end gave back the inner group, not the outer.
  EXPECT_EQ(host_.ledger().outstanding(nbth::kLedgerUndoGroup), 1);
  AEGP_StreamValue2 v = stream_value(ValueKind::OneD, Value::of(3));
  // From the insert on the stream is keyed and takes no static value, so the value is changed
  // through its key.
  ASSERT_EQ(keys_->AEGP_SetKeyframeValue(s, k, &v), PF_Err_NONE);
  ASSERT_EQ(util_->AEGP_EndUndoGroup(), PF_Err_NONE);
  const nbth::Project& p = host_.project();
  ASSERT_EQ(p.undo_groups.size(), 1u);  // the inner group is part of the outer one
  EXPECT_EQ(p.undo_groups[0].name, "Outer");
  EXPECT_TRUE(p.undo_groups[0].closed);
  EXPECT_EQ(p.undo_groups[0].writes.size(), 4u);
  EXPECT_TRUE(p.writes_outside_undo.empty());
  // The log keeps each begin and end as called, although the nesting leaves a single group to
  // undo.
  EXPECT_EQ(p.undo_log, (std::vector<std::string>{"begin Outer", "begin Inner", "end", "end"}));
  EXPECT_EQ(p.undo_problems(), "");
  // A write after the group is outside it.
  ASSERT_EQ(keys_->AEGP_SetKeyframeValue(s, k, &v), PF_Err_NONE);
  EXPECT_EQ(p.writes_outside_undo.size(), 1u);
  EXPECT_EQ(streams_->AEGP_DisposeStream(s), PF_Err_NONE);
  EXPECT_EQ(effects_->AEGP_DisposeEffect(e), PF_Err_NONE);
}

TEST_F(ProjectSuites, AnEndWithoutABeginIsRecorded) {
  // The stray end fails, and it is noted twice: among the project's undo errors and as a bad
  // return in the ledger.
  EXPECT_NE(util_->AEGP_EndUndoGroup(), PF_Err_NONE);
  EXPECT_EQ(host_.project().undo_errors.size(), 1u);
  EXPECT_NE(host_.project().undo_problems(), "");
  // The depth stays at 0. Had it gone to -1, the next begin would bring it to 0 and the new group
  // would not count as open.
  EXPECT_EQ(host_.project().undo_depth, 0);
  // A group opened afterwards is a group of its own, not closed by the stray end.
  ASSERT_EQ(util_->AEGP_StartUndoGroup("Later"), PF_Err_NONE);
  EXPECT_EQ(host_.project().undo_depth, 1);
  ASSERT_EQ(util_->AEGP_EndUndoGroup(), PF_Err_NONE);
  EXPECT_TRUE(host_.project().undo_groups.back().closed);
  expect_bad_returns(1);  // the stray end's
}

// ---------------------------------------------------------------------------------------------------
// Stale and wrong handles
// ---------------------------------------------------------------------------------------------------

TEST_F(ProjectSuites, ADisposedStreamIsRefused) {
  AEGP_EffectRefH e = effect_ref();
  AEGP_StreamRefH s = stream(e, P_AMOUNT);
  ASSERT_EQ(streams_->AEGP_DisposeStream(s), PF_Err_NONE);
  AEGP_StreamValue2 v;
  const A_Time t{0, 1};
  EXPECT_NE(streams_->AEGP_GetNewStreamValue(kId, s, AEGP_LTimeMode_LayerTime, &t, false, &v), PF_Err_NONE);
  A_Boolean varying = 0;
  EXPECT_NE(streams_->AEGP_IsStreamTimevarying(s, &varying), PF_Err_NONE);
  AEGP_DynStreamFlags flags = 0;
  EXPECT_NE(dynamic_->AEGP_GetDynamicStreamFlags(s, &flags), PF_Err_NONE);
  // Refused before the value is touched, so the parameter keeps its default 10.
  EXPECT_NE(write(s, ValueKind::OneD, Value::of(5)), PF_Err_NONE);
  EXPECT_EQ(fx_->params[P_AMOUNT].value, Value::of(10));
  // The uses of the stream above merely fail; giving it back a second time is the one thing the
  // ledger records, hence one bad return below.
  EXPECT_NE(streams_->AEGP_DisposeStream(s), PF_Err_NONE);  // twice
  EXPECT_EQ(effects_->AEGP_DisposeEffect(e), PF_Err_NONE);
  expect_bad_returns(1);
}

TEST_F(ProjectSuites, AnEffectRemovedFromItsLayerIsRefused) {
  AEGP_EffectRefH e = effect_ref();
  AEGP_StreamRefH s = stream(e, P_AMOUNT);
  // Takes the effect off the layer in the model while e and s are still out. The instance itself
  // lives on in the host, so fx_ can still be used below.
  layer_->effects.clear();
  AEGP_InstalledEffectKey key = 0;
  EXPECT_NE(effects_->AEGP_GetInstalledKeyFromLayerEffect(e, &key), PF_Err_NONE);
  AEGP_StreamRefH again = reinterpret_cast<AEGP_StreamRefH>(1);
  EXPECT_NE(streams_->AEGP_GetNewEffectStreamByIndex(kId, e, P_AMOUNT, &again), PF_Err_NONE);
  EXPECT_EQ(again, nullptr);
  // Its streams went with it.
  AEGP_StreamValue2 v;
  const A_Time t{0, 1};
  EXPECT_NE(streams_->AEGP_GetNewStreamValue(kId, s, AEGP_LTimeMode_LayerTime, &t, false, &v), PF_Err_NONE);
  AEGP_KeyframeIndex k = -1;
  EXPECT_NE(keys_->AEGP_InsertKeyframe(s, AEGP_LTimeMode_LayerTime, &t, &k), PF_Err_NONE);
  EXPECT_TRUE(fx_->params[P_AMOUNT].keys.empty());
  AEGP_EffectRefH own = reinterpret_cast<AEGP_EffectRefH>(1);
  // The effect's own reference still names a living instance, but with no layer around it there is
  // nothing to make an AEGP reference to.
  EXPECT_NE(pfi_->AEGP_GetNewEffectForEffect(kId, fx_->effect_ref(), &own), PF_Err_NONE);
  EXPECT_EQ(own, nullptr);
  // What was handed out can still be given back.
  EXPECT_EQ(streams_->AEGP_DisposeStream(s), PF_Err_NONE);
  EXPECT_EQ(effects_->AEGP_DisposeEffect(e), PF_Err_NONE);
}

TEST_F(ProjectSuites, ALayerDeletedFromItsCompIsRefused) {
  nbth::Layer& doomed = host_.project().add_null(*comp_, "Null 1");
  // Copied before the layer is erased, because the reference to it is dangling afterwards.
  const AEGP_LayerIDVal doomed_id = doomed.id;
  const AEGP_LayerH h = host_.handles().layer(doomed_id);
  A_long index = -1;
  ASSERT_EQ(layers_->AEGP_GetLayerIndex(h, &index), PF_Err_NONE);
  // Erased in the model, not through a call, so nobody tells the handle. The host has to notice at
  // the next use that the layer is no longer there, without touching the destroyed object.
  comp_->layers.erase(comp_->layers.begin() + index);  // the layer object is gone
  AEGP_LayerIDVal id = 0;
  EXPECT_NE(layers_->AEGP_GetLayerID(h, &id), PF_Err_NONE);
  EXPECT_NE(layers_->AEGP_GetLayerIndex(h, &index), PF_Err_NONE);
  A_long n = -1;
  EXPECT_NE(effects_->AEGP_GetLayerNumEffects(h, &n), PF_Err_NONE);
  AEGP_EffectRefH e = reinterpret_cast<AEGP_EffectRefH>(1);
  EXPECT_NE(effects_->AEGP_GetLayerEffectByIndex(kId, h, 0, &e), PF_Err_NONE);
  EXPECT_EQ(e, nullptr);
  AEGP_CompH c = reinterpret_cast<AEGP_CompH>(1);
  EXPECT_NE(layers_->AEGP_GetLayerParentComp(h, &c), PF_Err_NONE);
  EXPECT_EQ(c, nullptr);
  A_Matrix4 m;
  const A_Time t{0, 1};
  EXPECT_NE(layers_->AEGP_GetLayerToWorldXform(h, &t, &m), PF_Err_NONE);
  // The layer that stayed is still found by its handle.
  EXPECT_EQ(layers_->AEGP_GetLayerID(layer_h(), &id), PF_Err_NONE);
  EXPECT_EQ(id, layer_->id);
}

TEST_F(ProjectSuites, HandlesOfTheWrongKindAreRefused) {
  AEGP_EffectRefH e = effect_ref();
  AEGP_StreamRefH s = stream(e, P_AMOUNT);
  const AEGP_CompH comp = host_.handles().comp(comp_->item_id);
  const AEGP_ItemH item = host_.handles().item(comp_->item_id);
  // Its address serves as a pointer that is valid memory but was not given out by the host.
  int foreign = 0;
  A_long n = 0;
  // A layer as a comp, a comp as an item, an item as a layer, a stream as an effect, and back.
  EXPECT_NE(layers_->AEGP_GetCompNumLayers(reinterpret_cast<AEGP_CompH>(layer_h()), &n), PF_Err_NONE);
  AEGP_ItemType type = 0;
  EXPECT_NE(items_->AEGP_GetItemType(reinterpret_cast<AEGP_ItemH>(comp), &type), PF_Err_NONE);
  // The comp's item handle and its comp handle come from the same ID but are different handles:
  // the item calls take this one and refuse the other.
  EXPECT_EQ(items_->AEGP_GetItemType(item, &type), PF_Err_NONE);
  EXPECT_NE(effects_->AEGP_GetLayerNumEffects(reinterpret_cast<AEGP_LayerH>(item), &n), PF_Err_NONE);
  AEGP_StreamRefH other = nullptr;
  EXPECT_NE(streams_->AEGP_GetNewEffectStreamByIndex(kId, reinterpret_cast<AEGP_EffectRefH>(s), 1, &other),
            PF_Err_NONE);
  A_Boolean varying = 0;
  EXPECT_NE(streams_->AEGP_IsStreamTimevarying(reinterpret_cast<AEGP_StreamRefH>(e), &varying), PF_Err_NONE);
  A_u_long count = 0;
  EXPECT_NE(collections_->AEGP_GetCollectionNumItems(reinterpret_cast<AEGP_Collection2H>(s), &count),
            PF_Err_NONE);
  // Not a handle at all, and none.
  EXPECT_NE(layers_->AEGP_GetCompNumLayers(reinterpret_cast<AEGP_CompH>(&foreign), &n), PF_Err_NONE);
  EXPECT_NE(layers_->AEGP_GetCompNumLayers(nullptr, &n), PF_Err_NONE);
  AEGP_ProjectH project = nullptr;
  ASSERT_EQ(proj_->AEGP_GetProjectByIndex(0, &project), PF_Err_NONE);
  AEGP_ItemH first = nullptr;
  EXPECT_NE(items_->AEGP_GetFirstProjItem(reinterpret_cast<AEGP_ProjectH>(comp), &first), PF_Err_NONE);
  // Given back as the wrong kind: refused, and the ledger has it (three bad returns).
  EXPECT_NE(streams_->AEGP_DisposeStream(reinterpret_cast<AEGP_StreamRefH>(e)), PF_Err_NONE);
  EXPECT_NE(effects_->AEGP_DisposeEffect(reinterpret_cast<AEGP_EffectRefH>(layer_h())), PF_Err_NONE);
  EXPECT_NE(collections_->AEGP_DisposeCollection(reinterpret_cast<AEGP_Collection2H>(&foreign)), PF_Err_NONE);
  // The right ones are untouched by all that.
  EXPECT_EQ(streams_->AEGP_IsStreamTimevarying(s, &varying), PF_Err_NONE);
  EXPECT_EQ(streams_->AEGP_DisposeStream(s), PF_Err_NONE);
  EXPECT_EQ(effects_->AEGP_DisposeEffect(e), PF_Err_NONE);
  expect_bad_returns(3);
}

// ---------------------------------------------------------------------------------------------------
// Every call fails once
// ---------------------------------------------------------------------------------------------------

TEST_F(ProjectSuites, EveryCallFailsAsToldAndLeavesNothingOut) {
  const auto* memory = suites_.get<AEGP_MemorySuite1>();
  const auto* reg = suites_.get<AEGP_RegisterSuite6>();
  // The calls are compared with exactly this code, so a refusal for some other reason does not
  // pass for the injected fault.
  const A_Err kFault = PF_Err_INTERNAL_STRUCT_DAMAGED;
  comp_->selection = {{layer_->id, -1}};
  // What the calls work on, handed out before the sweep and given back after it.
  AEGP_ProjectH project = nullptr;
  ASSERT_EQ(proj_->AEGP_GetProjectByIndex(0, &project), PF_Err_NONE);
  // These three need no disposal. The effect, the stream, the collection, the value and the memory
  // handle do, and are given back after the sweep.
  const AEGP_ItemH item = host_.handles().item(comp_->item_id);
  const AEGP_CompH comp = host_.handles().comp(comp_->item_id);
  const AEGP_LayerH layer = layer_h();
  AEGP_EffectRefH effect = effect_ref();
  AEGP_StreamRefH s = stream(effect, P_AMOUNT);
  AEGP_Collection2H collection = nullptr;
  ASSERT_EQ(comps_->AEGP_GetNewCollectionFromCompSelection(kId, comp, &collection), PF_Err_NONE);
  AEGP_StreamValue2 value;
  const A_Time t{0, 24};
  ASSERT_EQ(streams_->AEGP_GetNewStreamValue(kId, s, AEGP_LTimeMode_LayerTime, &t, false, &value), PF_Err_NONE);
  // Made by the host directly, so the memory calls have a live handle to work on.
  AEGP_MemHandle mem = host_.new_mem_handle("text");
  AEGP_InstalledEffectKey key = 0;
  ASSERT_EQ(effects_->AEGP_GetInstalledKeyFromLayerEffect(effect, &key), PF_Err_NONE);

  // Outputs of the calls.
  AEGP_PluginID id = 0;
  AEGP_MemHandle m1 = nullptr, m2 = nullptr;
  AEGP_MemSize size = 0;
  void* ptr = nullptr;
  AEGP_LayerH layer_out = nullptr;
  AEGP_EffectRefH effect_out = nullptr;
  A_Time time_out{};
  A_Matrix4 matrix{};
  A_FpLong zoom = 0;
  A_short w16 = 0, h16 = 0;
  AEGP_ProjectH project_out = nullptr;
  AEGP_ItemH item_out = nullptr;
  AEGP_ItemType type = 0;
  AEGP_ItemID item_id = 0;
  A_long w = 0, h = 0, n = 0;
  AEGP_CompH comp_out = nullptr;
  A_Ratio angle{}, phase{};
  AEGP_Collection2H collection_out = nullptr;
  A_u_long count = 0;
  AEGP_CollectionItemV2 entry;
  AEGP_LayerIDVal layer_id = 0;
  AEGP_LayerFlags flags = 0;
  AEGP_ObjectType object_type = 0;
  A_Boolean b = 0;
  AEGP_InstalledEffectKey key_out = 0;
  char match_name[AEGP_MAX_EFFECT_MATCH_NAME_SIZE];
  AEGP_StreamRefH stream_out = nullptr;
  AEGP_StreamValue2 value_out;
  // 5 differs from the default 10, so a write that got through in spite of the fault would show in
  // the check at the end.
  AEGP_StreamValue2 to_write = stream_value(ValueKind::OneD, Value::of(5));
  AEGP_DynStreamFlags dyn = 0;
  AEGP_KeyframeIndex key_index = 0;
  // The terminating 0 is written out, since an array built from single characters has none of its
  // own.
  const A_UTF16Char unicode[] = {'h', 'i', 0};
  const PF_ProgPtr fx = fx_->effect_ref();

  // Pairs a call with the name the fault table knows it by, so each string must match the function
  // its lambda calls. The fault strikes before the call does its work, which is what allows the
  // order: the dispose rows sit in the middle, yet later rows still use the same handles. For the
  // same reason some arguments need not make sense, such as the null mask or key 0 of a stream
  // without keys.
  const std::vector<std::pair<const char*, std::function<A_Err()>>> calls = {
      {"AEGP_RegisterWithAEGP", [&] { return util_->AEGP_RegisterWithAEGP(nullptr, "Again", &id); }},
      {"AEGP_StartUndoGroup", [&] { return util_->AEGP_StartUndoGroup("Sweep"); }},
      {"AEGP_EndUndoGroup", [&] { return util_->AEGP_EndUndoGroup(); }},
      {"AEGP_ExecuteScript", [&] { return util_->AEGP_ExecuteScript(kId, "1", false, &m1, &m2); }},
      {"AEGP_ReportInfo", [&] { return util_->AEGP_ReportInfo(kId, "info"); }},
      {"AEGP_ReportInfoUnicode", [&] { return util_->AEGP_ReportInfoUnicode(kId, unicode); }},
      {"AEGP_RegisterIdleHook",
       [&] {
         // The hook is there to fill the argument; the registration fails, so it is not kept.
         return reg->AEGP_RegisterIdleHook(kId, [](AEGP_GlobalRefcon, AEGP_IdleRefcon, A_long*) -> A_Err { return 0; },
                                           nullptr);
       }},
      {"AEGP_GetMemHandleSize", [&] { return memory->AEGP_GetMemHandleSize(mem, &size); }},
      {"AEGP_LockMemHandle", [&] { return memory->AEGP_LockMemHandle(mem, &ptr); }},
      {"AEGP_UnlockMemHandle", [&] { return memory->AEGP_UnlockMemHandle(mem); }},
      {"AEGP_FreeMemHandle", [&] { return memory->AEGP_FreeMemHandle(mem); }},
      {"AEGP_GetEffectLayer", [&] { return pfi_->AEGP_GetEffectLayer(fx, &layer_out); }},
      {"AEGP_GetNewEffectForEffect", [&] { return pfi_->AEGP_GetNewEffectForEffect(kId, fx, &effect_out); }},
      {"AEGP_ConvertEffectToCompTime", [&] { return pfi_->AEGP_ConvertEffectToCompTime(fx, 0, 24, &time_out); }},
      {"AEGP_GetEffectCameraMatrix",
       [&] { return pfi_->AEGP_GetEffectCameraMatrix(fx, &t, &matrix, &zoom, &w16, &h16); }},
      {"AEGP_GetProjectByIndex", [&] { return proj_->AEGP_GetProjectByIndex(0, &project_out); }},
      {"AEGP_GetFirstProjItem", [&] { return items_->AEGP_GetFirstProjItem(project, &item_out); }},
      {"AEGP_GetNextProjItem", [&] { return items_->AEGP_GetNextProjItem(project, item, &item_out); }},
      {"AEGP_GetActiveItem", [&] { return items_->AEGP_GetActiveItem(&item_out); }},
      {"AEGP_GetItemType", [&] { return items_->AEGP_GetItemType(item, &type); }},
      {"AEGP_GetItemID", [&] { return items_->AEGP_GetItemID(item, &item_id); }},
      {"AEGP_GetItemCurrentTime", [&] { return items_->AEGP_GetItemCurrentTime(item, &time_out); }},
      {"AEGP_GetItemDimensions", [&] { return items_->AEGP_GetItemDimensions(item, &w, &h); }},
      {"AEGP_GetCompFromItem", [&] { return comps_->AEGP_GetCompFromItem(item, &comp_out); }},
      {"AEGP_GetItemFromComp", [&] { return comps_->AEGP_GetItemFromComp(comp, &item_out); }},
      {"AEGP_GetCompShutterAnglePhase", [&] { return comps_->AEGP_GetCompShutterAnglePhase(comp, &angle, &phase); }},
      {"AEGP_GetCompSuggestedMotionBlurSamples",
       [&] { return comps_->AEGP_GetCompSuggestedMotionBlurSamples(comp, &n); }},
      {"AEGP_GetNewCollectionFromCompSelection",
       [&] { return comps_->AEGP_GetNewCollectionFromCompSelection(kId, comp, &collection_out); }},
      {"AEGP_GetCollectionNumItems", [&] { return collections_->AEGP_GetCollectionNumItems(collection, &count); }},
      {"AEGP_GetCollectionItemByIndex",
       [&] { return collections_->AEGP_GetCollectionItemByIndex(collection, 0, &entry); }},
      {"AEGP_DisposeCollection", [&] { return collections_->AEGP_DisposeCollection(collection); }},
      {"AEGP_GetCompNumLayers", [&] { return layers_->AEGP_GetCompNumLayers(comp, &n); }},
      {"AEGP_GetCompLayerByIndex", [&] { return layers_->AEGP_GetCompLayerByIndex(comp, 0, &layer_out); }},
      {"AEGP_GetLayerIndex", [&] { return layers_->AEGP_GetLayerIndex(layer, &n); }},
      {"AEGP_GetLayerParentComp", [&] { return layers_->AEGP_GetLayerParentComp(layer, &comp_out); }},
      {"AEGP_GetLayerID", [&] { return layers_->AEGP_GetLayerID(layer, &layer_id); }},
      {"AEGP_GetLayerName", [&] { return layers_->AEGP_GetLayerName(kId, layer, &m1, &m2); }},
      {"AEGP_GetLayerFlags", [&] { return layers_->AEGP_GetLayerFlags(layer, &flags); }},
      {"AEGP_GetLayerObjectType", [&] { return layers_->AEGP_GetLayerObjectType(layer, &object_type); }},
      {"AEGP_IsVideoActive", [&] { return layers_->AEGP_IsVideoActive(layer, AEGP_LTimeMode_CompTime, &t, &b); }},
      {"AEGP_GetLayerSourceItem", [&] { return layers_->AEGP_GetLayerSourceItem(layer, &item_out); }},
      {"AEGP_GetLayerToWorldXform", [&] { return layers_->AEGP_GetLayerToWorldXform(layer, &t, &matrix); }},
      {"AEGP_GetLayerNumEffects", [&] { return effects_->AEGP_GetLayerNumEffects(layer, &n); }},
      {"AEGP_GetLayerEffectByIndex", [&] { return effects_->AEGP_GetLayerEffectByIndex(kId, layer, 0, &effect_out); }},
      {"AEGP_GetInstalledKeyFromLayerEffect",
       [&] { return effects_->AEGP_GetInstalledKeyFromLayerEffect(effect, &key_out); }},
      {"AEGP_GetEffectMatchName", [&] { return effects_->AEGP_GetEffectMatchName(key, match_name); }},
      {"AEGP_DisposeEffect", [&] { return effects_->AEGP_DisposeEffect(effect); }},
      {"AEGP_GetNewEffectStreamByIndex",
       [&] { return streams_->AEGP_GetNewEffectStreamByIndex(kId, effect, P_AMOUNT, &stream_out); }},
      {"AEGP_GetNewMaskStream", [&] { return streams_->AEGP_GetNewMaskStream(kId, nullptr, 0, &stream_out); }},
      {"AEGP_GetNewStreamValue",
       [&] { return streams_->AEGP_GetNewStreamValue(kId, s, AEGP_LTimeMode_LayerTime, &t, false, &value_out); }},
      {"AEGP_SetStreamValue", [&] { return streams_->AEGP_SetStreamValue(kId, s, &to_write); }},
      {"AEGP_DisposeStreamValue", [&] { return streams_->AEGP_DisposeStreamValue(&value); }},
      {"AEGP_DisposeStream", [&] { return streams_->AEGP_DisposeStream(s); }},
      {"AEGP_IsStreamTimevarying", [&] { return streams_->AEGP_IsStreamTimevarying(s, &b); }},
      {"AEGP_GetDynamicStreamFlags", [&] { return dynamic_->AEGP_GetDynamicStreamFlags(s, &dyn); }},
      {"AEGP_SetDynamicStreamFlag",
       [&] { return dynamic_->AEGP_SetDynamicStreamFlag(s, AEGP_DynStreamFlag_HIDDEN, false, true); }},
      {"AEGP_GetNewParentStreamRef", [&] { return dynamic_->AEGP_GetNewParentStreamRef(kId, s, &stream_out); }},
      {"AEGP_GetStreamIndexInParent", [&] { return dynamic_->AEGP_GetStreamIndexInParent(s, &n); }},
      {"AEGP_GetStreamNumKFs", [&] { return keys_->AEGP_GetStreamNumKFs(s, &n); }},
      {"AEGP_InsertKeyframe",
       [&] { return keys_->AEGP_InsertKeyframe(s, AEGP_LTimeMode_LayerTime, &t, &key_index); }},
      {"AEGP_SetKeyframeValue", [&] { return keys_->AEGP_SetKeyframeValue(s, 0, &to_write); }},
  };
  const nbth::Project& p = host_.project();
  // Counted, not expected to be empty, because SetUp already entered one registration.
  const size_t registrations = p.registrations.size();
  for (const auto& c : calls) {
    SCOPED_TRACE(c.first);
    // Taken by copy before the call, so the comparison afterwards covers which items are out and
    // not just how many.
    const auto before = host_.ledger().open_items();
    // Some of these calls were already made while the test was set up, so the check is for one
    // more than before.
    const int entered = host_.faults().calls(c.first);
    host_.faults().fail_call(c.first, 1, nbth::Fault::error(kFault));
    EXPECT_EQ(c.second(), kFault);
    // Removes whatever is left of the fault, so it cannot reach the disposals after the sweep.
    host_.faults().clear_call(c.first);
    EXPECT_EQ(host_.faults().calls(c.first), entered + 1);
    // Nothing handed out, nothing taken back, nothing recorded as wrong.
    EXPECT_EQ(host_.ledger().open_items(), before) << host_.ledger().report();
    EXPECT_TRUE(host_.ledger().errors().empty()) << host_.ledger().report();
  }
  // Nothing was done either.
  EXPECT_EQ(p.registrations.size(), registrations);
  // A begin or end that failed must not reach the log. An end without an open group would
  // otherwise have been recorded as an error as well.
  EXPECT_TRUE(p.undo_log.empty());
  EXPECT_TRUE(p.scripts.empty());
  EXPECT_TRUE(p.info_reports.empty());
  EXPECT_TRUE(p.idle_hooks.empty());
  EXPECT_TRUE(p.writes_outside_undo.empty());
  EXPECT_EQ(fx_->params[P_AMOUNT].value, Value::of(10));
  EXPECT_EQ(fx_->params[P_AMOUNT].dyn_flags, 0);
  EXPECT_TRUE(fx_->params[P_AMOUNT].keys.empty());

  // Everything the sweep worked on still works and comes back.
  EXPECT_EQ(streams_->AEGP_DisposeStreamValue(&value), PF_Err_NONE);
  EXPECT_EQ(streams_->AEGP_DisposeStream(s), PF_Err_NONE);
  EXPECT_EQ(collections_->AEGP_DisposeCollection(collection), PF_Err_NONE);
  EXPECT_EQ(effects_->AEGP_DisposeEffect(effect), PF_Err_NONE);
  EXPECT_EQ(memory->AEGP_FreeMemHandle(mem), PF_Err_NONE);
}

}  // namespace
