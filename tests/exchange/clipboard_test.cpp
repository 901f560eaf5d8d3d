// The settings clipboard, the naming of an effect instance and the main effect's Copy, with the
// plug-in's code linked in and an instance of the main effect applied to a layer of a comp in the
// simulated host. The comp is not the project's first item, the layer not the comp's top layer and
// the effect not the layer's first, so every field of the instance's name tells something.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "effect/param_index.h"
#include "plugin/string_table.h"
#include "exchange/clipboard.h"
#include "effect/effect_ref.h"
#include "linked_plugin.h"

namespace {

using nbth::Fault;
using nbth::Value;

constexpr AEGP_PluginID kPluginId = 0x4E42;
constexpr int kAllSlots = (1 << kClipboardSlots) - 1;

// A recognisable slot, so a field Copy should not touch shows that it was left alone.
ClipboardSlot sentinel_slot() {
  ClipboardSlot s;
  std::memset(&s, 0, sizeof s);
  s.valid = 0;
  s.owner = ClipboardOwner{-7, -8, -9, -10};
  for (ClipboardEntry& e : s.entries) e = ClipboardEntry{99, {99.5, 98.5, 97.5, 96.5}};
  s.from_sky_match = 1;
  s.has_sun = 1;
  s.sun_x = 0.25;
  s.sun_y = 0.75;
  s.has_horizon = 1;
  s.horizon_x = 0.125;
  s.horizon_y = 0.625;
  s.angle_of_view = 47.5;
  s.has_position = 1;
  s.position_x = 11;
  s.position_y = 22;
  s.position_z = 33;
  return s;
}

void fill_clipboard_with_sentinels() {
  for (ClipboardSlot& slot : clipboard) slot = sentinel_slot();
}

// Field by field: the records' padding holds nothing.
bool same_entry(const ClipboardEntry& a, const ClipboardEntry& b) {
  return a.type == b.type && a.value[0] == b.value[0] && a.value[1] == b.value[1] &&
         a.value[2] == b.value[2] && a.value[3] == b.value[3];
}

bool same_owner(const ClipboardOwner& a, const ClipboardOwner& b) {
  return a.comp_item_id == b.comp_item_id && a.layer_id == b.layer_id &&
         a.layer_index == b.layer_index && a.effect_index == b.effect_index;
}

bool same_slot(const ClipboardSlot& a, const ClipboardSlot& b) {
  for (int i = 0; i < kClipboardEntries; ++i) {
    if (!same_entry(a.entries[i], b.entries[i])) return false;
  }
  return a.valid == b.valid && same_owner(a.owner, b.owner) && a.from_sky_match == b.from_sky_match &&
         a.has_sun == b.has_sun && a.sun_x == b.sun_x && a.sun_y == b.sun_y &&
         a.has_horizon == b.has_horizon && a.horizon_x == b.horizon_x &&
         a.horizon_y == b.horizon_y && a.angle_of_view == b.angle_of_view &&
         a.has_position == b.has_position && a.position_x == b.position_x &&
         a.position_y == b.position_y && a.position_z == b.position_z;
}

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
  PF_ParamDef& operator[](int index) { return defs.at(static_cast<size_t>(index)); }
};

int slot_of_row(int32_t row) {
  for (int s = 0; s < kClipboardSlots; ++s) {
    if (copy_groups[s].row == row) return s;
  }
  return -1;
}

class ClipboardTest : public ::testing::Test {
 protected:
  void SetUp() override {
    reset_plugin_process_state();
    for (ClipboardSlot& slot : clipboard) std::memset(&slot, 0, sizeof slot);
    plugin_ = &host_.adopt(linked_plugin());
    nbth::Project& project = host_.project();
    project.add_footage("Plate", 1920, 1080);
    project.add_footage("Logo", 400, 200);
    comp_ = &project.add_comp(1920, 1080);
    clouds_ = &project.add_solid(*comp_, "Clouds");
    // Added at the top: the cloud layer ends up third.
    project.add_null(*comp_, "Null 1");
    project.add_camera(*comp_, "Camera 1");
    sky_match_ = &host_.apply(*plugin_, "VantorellNimbrelleSkyMatch");
    ASSERT_EQ(host_.create_instance(*sky_match_).err, PF_Err_NONE);
    project.attach_effect(*clouds_, *sky_match_);
    fx_ = &host_.apply(*plugin_, "VantorellNimbrelleH");
    ASSERT_EQ(host_.create_instance(*fx_).err, PF_Err_NONE);
    ASSERT_EQ(fx_->params.size(), static_cast<size_t>(P_NUM_PARAMS));
    project.attach_effect(*clouds_, *fx_);
    // The plug-in as registered with the project API (what global set-up would have done).
    project.registrations.push_back({"Nimbrelle", kPluginId, nullptr});
    plugin_id = kPluginId;
  }

  void TearDown() override {
    EXPECT_TRUE(host_.ledger().balanced()) << host_.ledger().report();
    reset_plugin_process_state();
  }

  // The cloud instance's name as the project has it.
  ClipboardOwner project_owner() {
    nbth::Project& project = host_.project();
    return ClipboardOwner{comp_->item_id, static_cast<int32_t>(clouds_->id),
                          project.layer_index(*clouds_) + 1, project.effect_index(fx_->serial) + 1};
  }

  EffectRef identify(nbth::EffectInstance& fx, PF_ParamIndex param, bool* named) {
    const PF_InData in = host_.make_in_data(fx);
    EffectRef ref{-5, -5, -5, -5};
    *named = identify_effect_instance(&in, ref, param);
    return ref;
  }

  void copy(int32_t row) {
    ParamArray params(*fx_);
    copy(row, params);
  }
  void copy(int32_t row, ParamArray& params) {
    const PF_InData in = host_.make_in_data(*fx_);
    copy_group_settings(&in, params.get(), row);
  }

  // Gives every parameter of every group its own value, so an entry read from the wrong parameter
  // shows.
  void give_group_params_distinct_values() {
    for (const CopyGroup& g : copy_groups) {
      for (int32_t i = 0; i < g.count; ++i) {
        const int p = g.params[i].param;
        nbth::ParamSlot& slot = fx_->params.at(static_cast<size_t>(p));
        switch (slot.def.param_type) {
          case PF_Param_FLOAT_SLIDER:
            slot.set(Value::of(1000.25 + p));
            break;
          case PF_Param_ANGLE:
            slot.set(Value::of(p + 0.5));
            break;
          case PF_Param_CHECKBOX:
            slot.set(Value::of(p % 2));
            break;
          case PF_Param_COLOR:
            slot.set(Value::of(p / 255.0, (p + 1) / 255.0, (p + 2) / 255.0, 1.0));
            break;
          default:
            FAIL() << "parameter " << p << " has a type Copy cannot store";
        }
      }
    }
  }

  // Entry i of slot s, as Copy should have stored it from the instance's parameter.
  void expect_entry_from_param(int s, int i) {
    const int p = copy_groups[s].params[i].param;
    const PF_ParamDef& def = fx_->param(p);
    const nbth::ParamSlot& slot = fx_->params.at(static_cast<size_t>(p));
    const ClipboardEntry& e = clipboard[s].entries[i];
    SCOPED_TRACE("slot " + std::to_string(s) + " entry " + std::to_string(i) + " (parameter " +
                 std::to_string(p) + ")");
    ASSERT_EQ(e.type, def.param_type);
    if (def.param_type == PF_Param_COLOR) {
      // The host's floating-point colour of the parameter.
      const PF_Pixel& c = def.u.cd.value;
      EXPECT_EQ(e.value[0], static_cast<double>(c.red / 255.0f));
      EXPECT_EQ(e.value[1], static_cast<double>(c.green / 255.0f));
      EXPECT_EQ(e.value[2], static_cast<double>(c.blue / 255.0f));
      EXPECT_EQ(e.value[3], static_cast<double>(c.alpha / 255.0f));
    } else {
      EXPECT_EQ(e.value[0], slot.value.v[0]);
      EXPECT_EQ(e.value[1], 0.0);
      EXPECT_EQ(e.value[2], 0.0);
      EXPECT_EQ(e.value[3], 0.0);
    }
  }

  nbth::Host host_;
  nbth::Plugin* plugin_ = nullptr;
  nbth::Comp* comp_ = nullptr;
  nbth::Layer* clouds_ = nullptr;
  nbth::EffectInstance* sky_match_ = nullptr;
  nbth::EffectInstance* fx_ = nullptr;
};

// ---------------------------------------------------------------------------------------------------
// The groups
// ---------------------------------------------------------------------------------------------------

TEST(CopyGroups, RowsLabelsParametersAndFlags) {
  struct Expected {
    int32_t row;
    const char* label;
    std::vector<int32_t> params;
    const char* flags;  // per parameter: B look and linkable, L linkable only, N neither
  };
  const Expected expected[kClipboardSlots] = {
      {P_MATERIAL_SETTINGS, "Material Settings",
       {P_COVERAGE, P_DENSITY, P_SCALE, P_DETAIL, P_EDGE_SOFTNESS, P_BASE_FLATNESS,
        P_HEIGHT_FALLOFF, P_FOG_COLOR, P_SCALE_ANCHOR, P_PUFF_RULE, P_SIZE_DENSITY},
       "BBBBBBBBNNN"},
      {P_MOTION_SETTINGS, "Motion Settings", {P_WIND_SPEED, P_WIND_DIRECTION, P_EVOLUTION_SPEED}, "BLB"},
      {P_CAMERA_SETTINGS, "Camera Settings",
       {P_WORLD_SCALE, P_ALTITUDE, P_TILT, P_PAN, P_ANGLE_OF_VIEW}, "LBBLB"},
      {P_LIGHTING_SETTINGS, "Lighting Settings",
       {P_SUN_DIRECTION, P_SUN_ELEVATION, P_SUN_COLOR, P_SUN_BRIGHTNESS, P_LOWER_SHADOW_COLOR,
        P_UPPER_SHADOW_COLOR, P_SHADOW_BRIGHTNESS, P_BACKLIGHT_GLOW, P_INNER_LIGHT, P_HARDNESS,
        P_SOFTNESS, P_LIGHT_MODEL},
       "BBBBBBBBBBBN"},
      {P_SKY_SETTINGS, "Sky Settings",
       {P_ZENITH_COLOR, P_HORIZON_COLOR, P_GROUND_TINT, P_HORIZON_HEIGHT, P_HORIZON_BLUR, P_HAZE,
        P_SUN_GLOW, P_SUN_DISC, P_SUN_DISC_SIZE},
       "BBBBBBBBB"},
      {P_STYLE_SETTINGS, "Style Settings",
       {P_SHADING_CONTRAST, P_SHADING_STEPS, P_FLAT_COLORS, P_HIGHLIGHTS, P_BRIGHTS, P_MIDTONES,
        P_DARKTONES, P_SHADOWS, P_SHADING_SMOOTHNESS, P_SATURATION},
       "BBBBBBBBBB"},
  };
  for (int s = 0; s < kClipboardSlots; ++s) {
    const CopyGroup& g = copy_groups[s];
    const Expected& x = expected[s];
    SCOPED_TRACE(x.label);
    EXPECT_EQ(g.row, x.row);
    EXPECT_STREQ(ui_string(g.label), x.label);
    ASSERT_EQ(g.count, static_cast<int32_t>(x.params.size()));
    for (int32_t i = 0; i < g.count; ++i) {
      EXPECT_EQ(g.params[i].param, x.params[static_cast<size_t>(i)]) << i;
      const char f = x.flags[i];
      EXPECT_EQ(g.params[i].look, f == 'B' ? 1 : 0) << i;
      EXPECT_EQ(g.params[i].linkable, f == 'N' ? 0 : 1) << i;
    }
  }
  // The All Settings row is no group of its own, and Layer Fit belongs to none.
  EXPECT_STREQ(ui_string(kStrAllSettings), "All Settings");
  for (const CopyGroup& g : copy_groups) {
    EXPECT_NE(g.row, P_ALL_SETTINGS);
    for (int32_t i = 0; i < g.count; ++i) EXPECT_NE(g.params[i].param, P_LAYER_FIT);
  }
}

TEST(CopyGroups, OwnerKeepsTheLayerIdBeforeTheLayerIndex) {
  const EffectRef ref{31, 4, 505, 2};
  const ClipboardOwner owner = clipboard_owner(ref);
  EXPECT_EQ(owner.comp_item_id, 31);
  EXPECT_EQ(owner.layer_id, 505);
  EXPECT_EQ(owner.layer_index, 4);
  EXPECT_EQ(owner.effect_index, 2);
  const EffectRef back = owner_effect_ref(owner);
  EXPECT_EQ(back.comp_item_id, 31);
  EXPECT_EQ(back.layer_index, 4);
  EXPECT_EQ(back.layer_id, 505);
  EXPECT_EQ(back.effect_index, 2);
}

// ---------------------------------------------------------------------------------------------------
// Naming the instance
// ---------------------------------------------------------------------------------------------------

TEST_F(ClipboardTest, IdentifyNamesTheInstanceAsTheProjectHasIt) {
  const ClipboardOwner want = project_owner();
  // The fixture makes every field tell something.
  ASSERT_GT(want.comp_item_id, 1);
  ASSERT_EQ(want.layer_index, 3);
  ASSERT_NE(want.layer_id, 0);
  ASSERT_EQ(want.effect_index, 2);

  bool named = false;
  const EffectRef ref = identify(*fx_, P_PRESET, &named);
  ASSERT_TRUE(named);
  EXPECT_EQ(ref.comp_item_id, want.comp_item_id);
  EXPECT_EQ(ref.layer_index, want.layer_index);
  EXPECT_EQ(ref.layer_id, want.layer_id);
  EXPECT_EQ(ref.effect_index, want.effect_index);

  // Sky Match names itself through its Zenith Color: the first effect of the same layer.
  const EffectRef sm = identify(*sky_match_, 4, &named);
  ASSERT_TRUE(named);
  EXPECT_EQ(sm.comp_item_id, want.comp_item_id);
  EXPECT_EQ(sm.layer_index, want.layer_index);
  EXPECT_EQ(sm.layer_id, want.layer_id);
  EXPECT_EQ(sm.effect_index, 1);

  // Moving the layer and the effects changes the name accordingly.
  ASSERT_TRUE(host_.project().move_layer(clouds_->id, 0));
  std::swap(clouds_->effects[0], clouds_->effects[1]);
  const EffectRef moved = identify(*fx_, P_PRESET, &named);
  ASSERT_TRUE(named);
  EXPECT_EQ(moved.layer_index, 1);
  EXPECT_EQ(moved.effect_index, 1);
}

TEST_F(ClipboardTest, IdentifyWithoutARegistrationMakesNoHostCall) {
  plugin_id = 0;
  bool named = true;
  const EffectRef ref = identify(*fx_, P_PRESET, &named);
  EXPECT_FALSE(named);
  EXPECT_EQ(ref.comp_item_id, -5);
  EXPECT_EQ(ref.layer_index, -5);
  EXPECT_EQ(ref.layer_id, -5);
  EXPECT_EQ(ref.effect_index, -5);
  EXPECT_EQ(host_.faults().calls("AEGP_GetEffectLayer"), 0);
  EXPECT_EQ(host_.faults().calls("AEGP_GetNewEffectForEffect"), 0);
}

TEST_F(ClipboardTest, IdentifyOfAnInstanceOnNoLayerFails) {
  nbth::EffectInstance& loose = host_.apply(*plugin_, "VantorellNimbrelleH");
  ASSERT_EQ(host_.create_instance(loose).err, PF_Err_NONE);
  bool named = true;
  const EffectRef ref = identify(loose, P_PRESET, &named);
  EXPECT_FALSE(named);
  EXPECT_EQ(ref.comp_item_id, -5);
}

// Each host call identify makes, failing in turn: the calls that name the layer make it fail
// (false, the reference untouched); the layer ID and the effect index fall back to 0. Whatever
// fails, every stream and effect reference comes back.
TEST_F(ClipboardTest, IdentifyFailingAtEachHostCall) {
  struct Row {
    const char* call;
    bool named;
    bool layer_id;      // the layer ID is there
    bool effect_index;  // the effect index is there
  };
  const Row rows[] = {
      {"AEGP_GetEffectLayer", false, false, false},
      {"AEGP_GetLayerParentComp", false, false, false},
      {"AEGP_GetItemFromComp", false, false, false},
      {"AEGP_GetItemID", false, false, false},
      {"AEGP_GetLayerIndex", false, false, false},
      {"AEGP_GetLayerID", true, false, true},
      {"AEGP_GetNewEffectForEffect", true, true, false},
      {"AEGP_GetNewEffectStreamByIndex", true, true, false},
      {"AEGP_GetNewParentStreamRef", true, true, false},
      {"AEGP_GetStreamIndexInParent", true, true, false},
  };
  const ClipboardOwner want = project_owner();
  const Fault faults[] = {Fault::error(PF_Err_BAD_CALLBACK_PARAM), Fault::throw_int(PF_Err_INTERNAL_STRUCT_DAMAGED),
                          Fault::throw_bad_alloc()};
  for (int f = 0; f < 3; ++f) {
    const bool thrown = f > 0;
    for (const Row& row : rows) {
      SCOPED_TRACE(std::string(row.call) + (thrown ? " throwing" : " returning an error"));
      const int calls_before = host_.faults().calls(row.call);
      host_.faults().fail_call(row.call, 1, faults[f]);
      bool named = false;
      const EffectRef ref = identify(*fx_, P_PRESET, &named);
      host_.faults().clear_call(row.call);
      EXPECT_EQ(host_.faults().calls(row.call), calls_before + 1) << "the call was not made";
      // Whatever a host call throws, identify turns it into false.
      const bool expect_named = row.named && !thrown;
      ASSERT_EQ(named, expect_named);
      if (expect_named) {
        EXPECT_EQ(ref.comp_item_id, want.comp_item_id);
        EXPECT_EQ(ref.layer_index, want.layer_index);
        EXPECT_EQ(ref.layer_id, row.layer_id ? want.layer_id : 0);
        EXPECT_EQ(ref.effect_index, row.effect_index ? want.effect_index : 0);
      } else {
        EXPECT_EQ(ref.comp_item_id, -5);
        EXPECT_EQ(ref.layer_index, -5);
        EXPECT_EQ(ref.layer_id, -5);
        EXPECT_EQ(ref.effect_index, -5);
      }
      EXPECT_TRUE(host_.ledger().balanced()) << host_.ledger().report();
    }
  }
}

// A host that refuses to take a reference back keeps that one; the others still come back and the
// name is unaffected.
TEST_F(ClipboardTest, IdentifyGivesBackTheOtherReferencesWhenADisposalFails) {
  struct Row {
    const char* call;
    int nth;
    const char* kept_kind;
  };
  // The parent stream goes back first, then the parameter's stream, then the effect.
  const Row rows[] = {
      {"AEGP_DisposeStream", 1, nbth::kLedgerStreamRef},
      {"AEGP_DisposeStream", 2, nbth::kLedgerStreamRef},
      {"AEGP_DisposeEffect", 1, nbth::kLedgerEffectRef},
  };
  const ClipboardOwner want = project_owner();
  for (const bool thrown : {false, true}) {
    for (const Row& row : rows) {
      SCOPED_TRACE(std::string(row.call) + " #" + std::to_string(row.nth) + (thrown ? " throwing" : ""));
      host_.faults().fail_call(row.call, row.nth,
                               thrown ? Fault::throw_int(PF_Err_BAD_CALLBACK_PARAM)
                                      : Fault::error(PF_Err_BAD_CALLBACK_PARAM));
      const int stream_disposals = host_.faults().calls("AEGP_DisposeStream");
      const int effect_disposals = host_.faults().calls("AEGP_DisposeEffect");
      bool named = false;
      const EffectRef ref = identify(*fx_, P_PRESET, &named);
      host_.faults().clear_call(row.call);
      ASSERT_TRUE(named);
      EXPECT_EQ(ref.effect_index, want.effect_index);
      EXPECT_EQ(ref.layer_id, want.layer_id);
      // Every disposal was asked for, the refused one included.
      EXPECT_EQ(host_.faults().calls("AEGP_DisposeStream"), stream_disposals + 2);
      EXPECT_EQ(host_.faults().calls("AEGP_DisposeEffect"), effect_disposals + 1);
      // Only the refused reference is still out.
      const auto open = host_.ledger().open_items();
      ASSERT_EQ(open.size(), 1u) << host_.ledger().report();
      EXPECT_EQ(open.begin()->first.first, row.kept_kind);
      EXPECT_EQ(open.begin()->second, 1);
      EXPECT_TRUE(host_.ledger().errors().empty()) << host_.ledger().report();
      // The host kept it by its own refusal: forget it, so the next row starts even.
      host_.ledger().clear();
    }
  }
}

TEST_F(ClipboardTest, IdentifyFailsWhenASuiteIsMissing) {
  const std::pair<const char*, int32_t> suites[] = {
      {"AEGP PF Interface Suite", 1}, {"AEGP Layer Suite", 11},         {"AEGP Comp Suite", 9},
      {"AEGP Item Suite", 10},        {"AEGP Effect Suite", 4},         {"AEGP Stream Suite", 9},
      {"AEGP Dynamic Stream Suite", 5},
  };
  for (const auto& suite : suites) {
    SCOPED_TRACE(std::string(suite.first) + " " + std::to_string(suite.second));
    host_.faults().withdraw_suite(suite.first, suite.second);
    bool named = true;
    const EffectRef ref = identify(*fx_, P_PRESET, &named);
    host_.faults().restore_suite(suite.first, suite.second);
    EXPECT_FALSE(named);
    EXPECT_EQ(ref.comp_item_id, -5);
    EXPECT_TRUE(host_.ledger().balanced()) << host_.ledger().report();
  }
  // The suites at the versions named, not others: with them all back the instance is named.
  bool named = false;
  identify(*fx_, P_PRESET, &named);
  EXPECT_TRUE(named);
}

TEST_F(ClipboardTest, IdentifyThroughAParameterTheEffectDoesNotHaveLeavesTheEffectIndexUnknown) {
  bool named = false;
  const EffectRef ref = identify(*fx_, P_NUM_PARAMS + 5, &named);
  ASSERT_TRUE(named);
  EXPECT_EQ(ref.layer_index, project_owner().layer_index);
  EXPECT_EQ(ref.effect_index, 0);
}

// ---------------------------------------------------------------------------------------------------
// Copy
// ---------------------------------------------------------------------------------------------------

TEST_F(ClipboardTest, CopyFillsTheSlotsOfItsRowOnly) {
  struct Row {
    int32_t row;
    int slots;  // bit s: slot s is written
  };
  const Row rows[] = {
      {P_MATERIAL_SETTINGS, 1 << 0}, {P_MOTION_SETTINGS, 1 << 1}, {P_CAMERA_SETTINGS, 1 << 2},
      {P_LIGHTING_SETTINGS, 1 << 3}, {P_SKY_SETTINGS, 1 << 4},    {P_STYLE_SETTINGS, 1 << 5},
      {P_ALL_SETTINGS, kAllSlots},
      // Not a settings row: nothing.
      {P_PRESET, 0},                 {P_FOG_COLOR, 0},            {P_TRANSFORM_START, 0},
  };
  give_group_params_distinct_values();
  const ClipboardOwner want = project_owner();
  const ClipboardSlot sentinel = sentinel_slot();
  for (const Row& row : rows) {
    SCOPED_TRACE("row " + std::to_string(row.row));
    fill_clipboard_with_sentinels();
    copy(row.row);
    for (int s = 0; s < kClipboardSlots; ++s) {
      SCOPED_TRACE("slot " + std::to_string(s));
      const ClipboardSlot& slot = clipboard[s];
      if (!(row.slots & (1 << s))) {
        EXPECT_TRUE(same_slot(slot, sentinel)) << "an untouched slot changed";
        continue;
      }
      EXPECT_EQ(slot.valid, 1);
      EXPECT_EQ(slot.owner.comp_item_id, want.comp_item_id);
      EXPECT_EQ(slot.owner.layer_id, want.layer_id);
      EXPECT_EQ(slot.owner.layer_index, want.layer_index);
      EXPECT_EQ(slot.owner.effect_index, want.effect_index);
      EXPECT_EQ(slot.from_sky_match, 0);
      EXPECT_EQ(slot.has_sun, 0);
      EXPECT_EQ(slot.has_horizon, 0);
      EXPECT_EQ(slot.has_position, 0);
      // Values behind the cleared flags stay as they were.
      EXPECT_EQ(slot.sun_x, sentinel.sun_x);
      EXPECT_EQ(slot.sun_y, sentinel.sun_y);
      EXPECT_EQ(slot.horizon_x, sentinel.horizon_x);
      EXPECT_EQ(slot.horizon_y, sentinel.horizon_y);
      EXPECT_EQ(slot.angle_of_view, sentinel.angle_of_view);
      EXPECT_EQ(slot.position_x, sentinel.position_x);
      EXPECT_EQ(slot.position_y, sentinel.position_y);
      EXPECT_EQ(slot.position_z, sentinel.position_z);
      for (int i = 0; i < kClipboardEntries; ++i) {
        if (i < copy_groups[s].count) {
          expect_entry_from_param(s, i);
        } else {
          // Entries beyond the group are not the group's: left alone.
          EXPECT_TRUE(same_entry(slot.entries[i], sentinel.entries[i])) << "entry " << i;
        }
      }
    }
  }
}

TEST_F(ClipboardTest, CopyAllGivesEverySlotTheSameOwner) {
  copy(P_ALL_SETTINGS);
  const ClipboardOwner want = project_owner();
  for (const ClipboardSlot& slot : clipboard) {
    EXPECT_EQ(slot.valid, 1);
    EXPECT_TRUE(same_owner(slot.owner, want));
  }
}

// The parameter a Copy reads is the one in the array the host passed in, stored by its type.
TEST_F(ClipboardTest, CopyStoresEachParameterTypeAsItsEntryType) {
  struct Row {
    const char* what;
    PF_ParamType type;
    void (*fill)(PF_ParamDef&);
    int32_t entry_type;
    double value[4];
  };
  const Row rows[] = {
      {"angle 90", PF_Param_ANGLE, [](PF_ParamDef& d) { d.u.ad.value = 90 * 65536; }, kEntryAngle, {90.0, 0, 0, 0}},
      {"angle -37.5", PF_Param_ANGLE, [](PF_ParamDef& d) { d.u.ad.value = -37 * 65536 - 32768; }, kEntryAngle,
       {-37.5, 0, 0, 0}},
      {"checkbox on", PF_Param_CHECKBOX, [](PF_ParamDef& d) { d.u.bd.value = 1; }, kEntryCheckbox, {1, 0, 0, 0}},
      {"checkbox on, not 1", PF_Param_CHECKBOX, [](PF_ParamDef& d) { d.u.bd.value = 7; }, kEntryCheckbox,
       {1, 0, 0, 0}},
      {"checkbox off", PF_Param_CHECKBOX, [](PF_ParamDef& d) { d.u.bd.value = 0; }, kEntryCheckbox, {0, 0, 0, 0}},
      {"popup 3", PF_Param_POPUP, [](PF_ParamDef& d) { d.u.pd.value = 3; }, kEntryPopup, {3, 0, 0, 0}},
      {"float slider", PF_Param_FLOAT_SLIDER, [](PF_ParamDef& d) { d.u.fs_d.value = 12.345678901234; },
       kEntryFloatSlider, {12.345678901234, 0, 0, 0}},
      {"colour", PF_Param_COLOR, [](PF_ParamDef& d) { d.u.cd.value = PF_Pixel{255, 255, 128, 0}; }, kEntryColor,
       {1.0, static_cast<double>(128.0f / 255.0f), 0.0, 1.0}},
      {"integer slider", PF_Param_SLIDER, [](PF_ParamDef& d) { d.u.sd.value = 5; }, kEntryEmpty, {0, 0, 0, 0}},
      {"point", PF_Param_POINT, [](PF_ParamDef& d) { d.u.td.x_value = 3 << 16; }, kEntryEmpty, {0, 0, 0, 0}},
      {"button", PF_Param_BUTTON, [](PF_ParamDef&) {}, kEntryEmpty, {0, 0, 0, 0}},
  };
  // Wind Speed's place in the Motion group, which holds no colour of its own: every colour call
  // counted below is the row's.
  const int slot = slot_of_row(P_MOTION_SETTINGS);
  ASSERT_EQ(copy_groups[slot].params[0].param, P_WIND_SPEED);
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    fill_clipboard_with_sentinels();
    ParamArray params(*fx_);
    PF_ParamDef& d = params[P_WIND_SPEED];
    std::memset(&d.u, 0, sizeof d.u);
    d.param_type = row.type;
    row.fill(d);
    const int color_calls = host_.faults().calls("PF_GetFloatingPointColorFromColorDef");
    copy(P_MOTION_SETTINGS, params);
    const ClipboardEntry& e = clipboard[slot].entries[0];
    EXPECT_EQ(e.type, row.entry_type);
    for (int k = 0; k < 4; ++k) EXPECT_EQ(e.value[k], row.value[k]) << k;
    EXPECT_EQ(host_.faults().calls("PF_GetFloatingPointColorFromColorDef") - color_calls,
              row.type == PF_Param_COLOR ? 1 : 0);
    EXPECT_EQ(clipboard[slot].valid, 1);
  }
}

// When the host cannot give the floating-point colour, the 8-bit channels are divided by 255.
TEST_F(ClipboardTest, CopyFallsBackToTheEightBitColour) {
  struct Row {
    const char* what;
    std::function<void(nbth::FaultPlan&)> arrange;
    int calls;  // colour calls made
  };
  const Row rows[] = {
      {"suite withdrawn", [](nbth::FaultPlan& f) { f.withdraw_suite("PF ColorParamSuite", 1); }, 0},
      {"call failing",
       [](nbth::FaultPlan& f) {
         f.fail_call("PF_GetFloatingPointColorFromColorDef", 1, Fault::error(PF_Err_BAD_CALLBACK_PARAM));
       },
       1},
      {"call throwing an error code",
       [](nbth::FaultPlan& f) {
         f.fail_call("PF_GetFloatingPointColorFromColorDef", 1, Fault::throw_int(PF_Err_OUT_OF_MEMORY));
       },
       1},
      {"call running out of memory",
       [](nbth::FaultPlan& f) {
         f.fail_call("PF_GetFloatingPointColorFromColorDef", 1, Fault::throw_bad_alloc());
       },
       1},
  };
  const int slot = slot_of_row(P_MOTION_SETTINGS);
  const ClipboardOwner want = project_owner();
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    fill_clipboard_with_sentinels();
    ParamArray params(*fx_);
    PF_ParamDef& d = params[P_WIND_SPEED];
    std::memset(&d.u, 0, sizeof d.u);
    d.param_type = PF_Param_COLOR;
    d.u.cd.value = PF_Pixel{255, 255, 128, 0};  // alpha, red, green, blue
    const int color_calls = host_.faults().calls("PF_GetFloatingPointColorFromColorDef");
    row.arrange(host_.faults());
    copy(P_MOTION_SETTINGS, params);
    EXPECT_EQ(host_.faults().calls("PF_GetFloatingPointColorFromColorDef") - color_calls, row.calls);
    host_.faults().clear();
    const ClipboardEntry& e = clipboard[slot].entries[0];
    EXPECT_EQ(e.type, kEntryColor);
    EXPECT_EQ(e.value[0], 1.0);
    EXPECT_EQ(e.value[1], 128 / 255.0);
    EXPECT_EQ(e.value[2], 0.0);
    EXPECT_EQ(e.value[3], 1.0);
    // The rest of the Copy is not disturbed.
    EXPECT_EQ(clipboard[slot].valid, 1);
    EXPECT_EQ(clipboard[slot].owner.effect_index, want.effect_index);
    EXPECT_EQ(clipboard[slot].entries[2].type, kEntryFloatSlider);
    EXPECT_TRUE(host_.ledger().balanced()) << host_.ledger().report();
  }
}

TEST_F(ClipboardTest, CopyWithoutARegistrationStillFillsTheSlots) {
  give_group_params_distinct_values();
  fill_clipboard_with_sentinels();
  plugin_id = 0;
  copy(P_ALL_SETTINGS);
  EXPECT_EQ(host_.faults().calls("AEGP_GetEffectLayer"), 0);
  for (int s = 0; s < kClipboardSlots; ++s) {
    SCOPED_TRACE(s);
    const ClipboardSlot& slot = clipboard[s];
    EXPECT_EQ(slot.valid, 1);
    EXPECT_EQ(slot.owner.comp_item_id, 0);
    EXPECT_EQ(slot.owner.layer_id, 0);
    EXPECT_EQ(slot.owner.layer_index, 0);
    EXPECT_EQ(slot.owner.effect_index, 0);
    EXPECT_EQ(slot.from_sky_match, 0);
    for (int i = 0; i < copy_groups[s].count; ++i) expect_entry_from_param(s, i);
  }
}

// The owner a Copy stores is whatever identify could name: nothing when it fails, the partial name
// when only the layer ID or the effect index is missing.
TEST_F(ClipboardTest, CopyStoresTheOwnerIdentifyCouldGive) {
  struct Row {
    const char* failing;
    bool named, layer_id, effect_index;
  };
  const Row rows[] = {
      {"AEGP_GetEffectLayer", false, false, false},
      {"AEGP_GetLayerIndex", false, false, false},
      {"AEGP_GetLayerID", true, false, true},
      {"AEGP_GetStreamIndexInParent", true, true, false},
  };
  const ClipboardOwner want = project_owner();
  const int slot = slot_of_row(P_CAMERA_SETTINGS);
  for (const Row& row : rows) {
    SCOPED_TRACE(row.failing);
    fill_clipboard_with_sentinels();
    host_.faults().fail_call(row.failing, 1, Fault::error(PF_Err_BAD_CALLBACK_PARAM));
    copy(P_CAMERA_SETTINGS);
    host_.faults().clear_call(row.failing);
    const ClipboardOwner& o = clipboard[slot].owner;
    EXPECT_EQ(clipboard[slot].valid, 1);
    EXPECT_EQ(o.comp_item_id, row.named ? want.comp_item_id : 0);
    EXPECT_EQ(o.layer_index, row.named ? want.layer_index : 0);
    EXPECT_EQ(o.layer_id, row.layer_id ? want.layer_id : 0);
    EXPECT_EQ(o.effect_index, row.effect_index ? want.effect_index : 0);
    EXPECT_TRUE(host_.ledger().balanced()) << host_.ledger().report();
  }
}

// A Copy from the main effect takes over a slot that Sky Match filled.
TEST_F(ClipboardTest, CopyTakesOverASlotSkyMatchFilled) {
  const int lighting = slot_of_row(P_LIGHTING_SETTINGS);
  ClipboardSlot& slot = clipboard[lighting];
  slot.valid = 1;
  slot.from_sky_match = 1;
  slot.owner = ClipboardOwner{77, 88, 1, 1};
  slot.has_sun = 1;
  slot.sun_x = 0.4;
  for (ClipboardEntry& e : slot.entries) e.type = kEntryEmpty;
  copy(P_LIGHTING_SETTINGS);
  EXPECT_EQ(slot.from_sky_match, 0);
  EXPECT_EQ(slot.has_sun, 0);
  const ClipboardOwner want = project_owner();
  EXPECT_TRUE(same_owner(slot.owner, want));
  for (int i = 0; i < copy_groups[lighting].count; ++i) expect_entry_from_param(lighting, i);
}

// ---------------------------------------------------------------------------------------------------
// Paste availability
// ---------------------------------------------------------------------------------------------------

TEST_F(ClipboardTest, CanPasteGroup) {
  struct Row {
    int valid;  // bit s: slot s valid
    int32_t row;
    bool expected;
  };
  const Row rows[] = {
      {0, P_ALL_SETTINGS, false},
      {0, P_MATERIAL_SETTINGS, false},
      {1 << 4, P_MATERIAL_SETTINGS, false},  // only the Sky slot
      {1 << 4, P_ALL_SETTINGS, true},
      {1 << 4, P_SKY_SETTINGS, true},
      {1 << 0, P_MATERIAL_SETTINGS, true},
      {1 << 1, P_MOTION_SETTINGS, true},
      {1 << 2, P_CAMERA_SETTINGS, true},
      {1 << 2, P_MOTION_SETTINGS, false},
      {1 << 3, P_LIGHTING_SETTINGS, true},
      {1 << 5, P_STYLE_SETTINGS, true},
      {1 << 5, P_SKY_SETTINGS, false},
      {kAllSlots & ~(1 << 3), P_LIGHTING_SETTINGS, false},
      {kAllSlots & ~(1 << 3), P_ALL_SETTINGS, true},
      // Rows that are no settings row have nothing to paste.
      {kAllSlots, P_PRESET, false},
      {kAllSlots, P_COVERAGE, false},
      {kAllSlots, 0, false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE("valid " + std::to_string(row.valid) + " row " + std::to_string(row.row));
    fill_clipboard_with_sentinels();  // everything else in the slots set, valid clear
    for (int s = 0; s < kClipboardSlots; ++s) clipboard[s].valid = (row.valid >> s) & 1;
    EXPECT_EQ(can_paste_group(row.row), row.expected);
  }
}

TEST_F(ClipboardTest, CopyMakesItsRowPastable) {
  EXPECT_FALSE(can_paste_group(P_CAMERA_SETTINGS));
  EXPECT_FALSE(can_paste_group(P_ALL_SETTINGS));
  copy(P_CAMERA_SETTINGS);
  EXPECT_TRUE(can_paste_group(P_CAMERA_SETTINGS));
  EXPECT_TRUE(can_paste_group(P_ALL_SETTINGS));
  EXPECT_FALSE(can_paste_group(P_MATERIAL_SETTINGS));
  copy(P_ALL_SETTINGS);
  for (const CopyGroup& g : copy_groups) EXPECT_TRUE(can_paste_group(g.row)) << g.row;
}

}  // namespace
