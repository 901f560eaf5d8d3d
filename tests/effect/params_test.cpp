// Both effects' parameter sets as the host sees them: the built deliverables loaded by the simulated
// host, every definition compared field by field (and byte by byte) with the expected tables in
// data/, which are written independently of the code. Also the invariants that catch slips, the
// Premiere Pro variants, failures in the middle of set-up, and the values a new instance and an
// instance from an older project start with.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "testhost/host.h"
#include "tests/effect/param_table_file.h"

namespace {

const char* const kMain = "VantorellNimbrelleH";
const char* const kSky = "VantorellNimbrelleSkyMatch";

struct EffectTable {
  const char* match_name;
  const char* file;
  int num_params;
};
const EffectTable kEffects[] = {
    {kMain, "main_params.tsv", 104},
    {kSky, "sky_match_params.tsv", 16},
};

PF_ParamType host_type(const std::string& t) {
  if (t == "layer") return PF_Param_LAYER;
  if (t == "popup") return PF_Param_POPUP;
  if (t == "float") return PF_Param_FLOAT_SLIDER;
  if (t == "angle") return PF_Param_ANGLE;
  if (t == "checkbox") return PF_Param_CHECKBOX;
  if (t == "color") return PF_Param_COLOR;
  if (t == "point") return PF_Param_POINT;
  if (t == "button") return PF_Param_BUTTON;
  if (t == "customui") return PF_Param_NO_DATA;
  if (t == "group_start") return PF_Param_GROUP_START;
  if (t == "group_end") return PF_Param_GROUP_END;
  ADD_FAILURE() << "unknown type " << t;
  return PF_Param_RESERVED;
}

PF_Fixed fixed(double v) { return static_cast<PF_Fixed>(v * 65536.0); }

// The definition a row asks for, from nothing but the row: every byte not named by the row is 0.
PF_ParamDef expected_def(const ExpectedParam& e, bool premiere) {
  PF_ParamDef d;
  std::memset(&d, 0, sizeof d);
  d.uu.id = e.disk_id;
  d.param_type = host_type(e.type);
  std::strncpy(d.name, e.name.c_str(), sizeof d.name - 1);
  if (e.has('S')) d.flags |= PF_ParamFlag_SUPERVISE;
  if (e.has('F')) d.flags |= 0x20;
  if (e.has('O')) d.flags |= PF_ParamFlag_USE_VALUE_FOR_OLD_PROJECTS;
  if (e.has('R')) d.flags |= PF_ParamFlag_SKIP_REVEAL_WHEN_UNHIDDEN;
  if (e.has('H')) d.ui_flags |= PF_PUI_INVISIBLE;
  if (e.has('U')) {
    d.ui_flags |= premiere ? PF_PUI_INVISIBLE : PF_PUI_CONTROL;
    d.ui_width = 166;
    d.ui_height = 40;
  }
  // A definition's value is what a project saved before the parameter existed gets: the old
  // projects' value where there is one, else the default.
  const double value = e.old.empty() ? e.default_number() : ExpectedParam::number(e.old);
  switch (d.param_type) {
    case PF_Param_POPUP:
      d.u.pd.value = static_cast<A_long>(value);
      d.u.pd.dephault = static_cast<A_short>(e.default_number());
      d.u.pd.num_choices = static_cast<A_short>(split_cells(e.items, '|').size());
      break;
    case PF_Param_FLOAT_SLIDER:
      d.u.fs_d.value = value;
      d.u.fs_d.dephault = static_cast<float>(e.default_number());
      d.u.fs_d.valid_min = static_cast<float>(e.valid_min);
      d.u.fs_d.valid_max = static_cast<float>(e.valid_max);
      d.u.fs_d.slider_min = static_cast<float>(e.slider_min);
      d.u.fs_d.slider_max = static_cast<float>(e.slider_max);
      d.u.fs_d.precision = static_cast<A_short>(e.precision);
      d.u.fs_d.display_flags = e.percent ? PF_ValueDisplayFlag_PERCENT : 0;
      break;
    case PF_Param_ANGLE:
      d.u.ad.value = fixed(value);
      d.u.ad.dephault = fixed(e.default_number());
      break;
    case PF_Param_CHECKBOX:
      d.u.bd.value = static_cast<A_long>(value);
      d.u.bd.dephault = static_cast<A_long>(e.default_number());
      break;
    case PF_Param_COLOR:
      d.u.cd.dephault = PF_Pixel{255, static_cast<A_u_char>(e.default_part(0)),
                                 static_cast<A_u_char>(e.default_part(1)),
                                 static_cast<A_u_char>(e.default_part(2))};
      d.u.cd.value = d.u.cd.dephault;
      break;
    case PF_Param_POINT:
      d.u.td.x_dephault = d.u.td.x_value = fixed(e.default_part(0));
      d.u.td.y_dephault = d.u.td.y_value = fixed(e.default_part(1));
      break;
    case PF_Param_BUTTON:
      if (premiere) d.ui_flags |= PF_PUI_INVISIBLE;
      break;
    default:
      break;
  }
  return d;
}

// The texts a definition points to, and the pointer itself (owned by the plug-in).
const A_char* const* text_field(const PF_ParamDef& d) {
  switch (d.param_type) {
    case PF_Param_POPUP:
      return &d.u.pd.namesptr;
    case PF_Param_BUTTON:
      return &d.u.button_d.namesptr;
    case PF_Param_CHECKBOX:
      return &d.u.bd.nameptr;
    default:
      return nullptr;
  }
}

// Compares what the plug-in added for row `e` with what the row asks for, field by field, then
// every byte (after the text pointers are checked by their texts).
void expect_definition(const nbth::ParamSlot& slot, const ExpectedParam& e, bool premiere) {
  SCOPED_TRACE("index " + std::to_string(e.index) + " " + e.name);
  const PF_ParamDef& got = slot.added;
  PF_ParamDef want = expected_def(e, premiere);
#define SAME(field) EXPECT_EQ(got.field, want.field) << #field
  SAME(uu.id);
  EXPECT_EQ(slot.disk_id, e.disk_id);
  SAME(param_type);
  EXPECT_STREQ(got.name, want.name);
  SAME(flags);
  SAME(ui_flags);
  SAME(ui_width);
  SAME(ui_height);
  switch (want.param_type) {
    case PF_Param_POPUP:
      SAME(u.pd.value);
      SAME(u.pd.dephault);
      SAME(u.pd.num_choices);
      break;
    case PF_Param_FLOAT_SLIDER:
      SAME(u.fs_d.value);
      SAME(u.fs_d.dephault);
      SAME(u.fs_d.valid_min);
      SAME(u.fs_d.valid_max);
      SAME(u.fs_d.slider_min);
      SAME(u.fs_d.slider_max);
      SAME(u.fs_d.precision);
      SAME(u.fs_d.display_flags);
      break;
    case PF_Param_ANGLE:
      SAME(u.ad.value);
      SAME(u.ad.dephault);
      break;
    case PF_Param_CHECKBOX:
      SAME(u.bd.value);
      SAME(u.bd.dephault);
      break;
    case PF_Param_COLOR:
      EXPECT_EQ(std::memcmp(&got.u.cd, &want.u.cd, sizeof want.u.cd), 0)
          << int(got.u.cd.dephault.red) << "," << int(got.u.cd.dephault.green) << ","
          << int(got.u.cd.dephault.blue) << " alpha " << int(got.u.cd.dephault.alpha);
      break;
    case PF_Param_POINT:
      SAME(u.td.x_dephault);
      SAME(u.td.y_dephault);
      SAME(u.td.x_value);
      SAME(u.td.y_value);
      EXPECT_EQ(got.u.td.restrict_bounds, 0);
      break;
    case PF_Param_BUTTON:
      EXPECT_EQ(got.u.button_d.value, 0);
      break;
    default:
      break;
  }
  // Popup items and button labels as the row gives them; a checkbox has no label.
  if (const A_char* const* text = text_field(want)) {
    const A_char* got_text = *text_field(got);
    ASSERT_NE(got_text, nullptr);
    EXPECT_STREQ(got_text, e.items.c_str());
    EXPECT_EQ(slot.names, e.items);
    // Every other byte, the unused parts of the name and of the value union included, is as a
    // cleared definition leaves it.
    *const_cast<const A_char**>(text) = got_text;
  }
  EXPECT_EQ(std::memcmp(&got, &want, sizeof want), 0) << "a byte outside the named fields differs";
#undef SAME
}

class Params : public ::testing::TestWithParam<const char*> {
 protected:
  void SetUp() override { plugin_ = &host_.load(GetParam()); }
  void TearDown() override { EXPECT_TRUE(host_.ledger().balanced()) << host_.ledger().report(); }

  nbth::EffectInstance& created(const char* match_name, nbth::CommandResult* r = nullptr) {
    nbth::EffectInstance& fx = host_.apply(*plugin_, match_name);
    const nbth::CommandResult result = host_.create_instance(fx);
    if (r != nullptr) *r = result;
    return fx;
  }

  nbth::Host host_;
  nbth::Plugin* plugin_ = nullptr;
};

INSTANTIATE_TEST_SUITE_P(Deliverables, Params,
                         ::testing::Values(NB_PLUGIN_WIN_PATH, NB_PLUGIN_MAC_PATH));

TEST_P(Params, EveryDefinitionMatchesItsTable) {
  for (const bool premiere : {false, true}) {
    for (const EffectTable& t : kEffects) {
      SCOPED_TRACE(std::string(t.match_name) + (premiere ? " under Premiere Pro" : ""));
      host_.set_application(premiere ? PF_ApplId_PREMIERE : PF_ApplId_AFTER_EFFECTS);
      const std::vector<ExpectedParam> table = read_param_table(t.file);
      ASSERT_EQ(table.size(), static_cast<size_t>(t.num_params));
      nbth::CommandResult r;
      nbth::EffectInstance& fx = created(t.match_name, &r);
      EXPECT_EQ(r.err, PF_Err_NONE);
      EXPECT_EQ(r.out.num_params, t.num_params);
      ASSERT_EQ(fx.params.size(), table.size());
      for (size_t i = 1; i < table.size(); ++i) {
        ASSERT_EQ(table[i].index, static_cast<int>(i));
        expect_definition(fx.params[i], table[i], premiere);
      }
      // The custom UI is registered for the Effect Controls panel alone, except under Premiere
      // Pro, where the effect draws none.
      EXPECT_EQ(fx.custom_ui_registered, !premiere);
      if (!premiere) {
        PF_CustomUIInfo want;
        std::memset(&want, 0, sizeof want);
        want.events = PF_CustomEFlag_EFFECT;
        EXPECT_EQ(std::memcmp(&fx.custom_ui, &want, sizeof want), 0);
      }
    }
  }
}

TEST_P(Params, StreamsCarryTheHostsMatchNames) {
  char expected[64];
  for (const EffectTable& t : kEffects) {
    SCOPED_TRACE(t.match_name);
    const std::vector<ExpectedParam> table = read_param_table(t.file);
    nbth::EffectInstance& fx = created(t.match_name);
    ASSERT_EQ(fx.params.size(), table.size());
    for (size_t i = 1; i < table.size(); ++i) {
      std::snprintf(expected, sizeof expected, "%s-%04d", t.match_name, table[i].disk_id);
      EXPECT_EQ(fx.params[i].match_name, expected);
      EXPECT_EQ(fx.param_index(expected), static_cast<int>(i)) << expected;
    }
  }
  // The names the project scripts use.
  nbth::EffectInstance& fx = created(kMain);
  EXPECT_EQ(fx.param_index("VantorellNimbrelleH-0142"), 47);  // World Scale
  EXPECT_EQ(fx.param_index("VantorellNimbrelleH-0101"), 1);   // Preset
  EXPECT_EQ(fx.param_index("VantorellNimbrelleH-0277"), 54);  // Tilt Rule
  nbth::EffectInstance& sky = created(kSky);
  EXPECT_EQ(sky.param_index("VantorellNimbrelleSkyMatch-0011"), 1);  // Sky Area
  EXPECT_EQ(sky.param_index("VantorellNimbrelleSkyMatch-0016"), 15);
  EXPECT_EQ(sky.param_index("VantorellNimbrelleSkyMatch-0001"), -1);  // disk ID 1 is not used
}

TEST_P(Params, InvariantsOfTheCapturedSets) {
  for (const bool premiere : {false, true}) {
    host_.set_application(premiere ? PF_ApplId_PREMIERE : PF_ApplId_AFTER_EFFECTS);
    for (const EffectTable& t : kEffects) {
      SCOPED_TRACE(std::string(t.match_name) + (premiere ? " under Premiere Pro" : ""));
      nbth::EffectInstance& fx = created(t.match_name);
      ASSERT_EQ(fx.params.size(), static_cast<size_t>(t.num_params));
      std::set<A_long> disk_ids;
      int depth = 0;
      for (size_t i = 1; i < fx.params.size(); ++i) {
        const PF_ParamDef& d = fx.params[i].added;
        SCOPED_TRACE("index " + std::to_string(i));
        // Disk IDs are what projects store and what the scripts name in four digits.
        EXPECT_TRUE(disk_ids.insert(d.uu.id).second) << "disk ID " << d.uu.id << " twice";
        EXPECT_GT(d.uu.id, 0);
        EXPECT_LT(d.uu.id, 1000);
        // Names are terminated inside the host's 32-byte field.
        const void* end = std::memchr(d.name, '\0', sizeof d.name);
        ASSERT_NE(end, nullptr);
        EXPECT_LE(std::strlen(d.name), 31u);
        if (d.param_type == PF_Param_GROUP_START) {
          EXPECT_EQ(depth, 0) << "groups do not nest";
          ++depth;
          EXPECT_GT(std::strlen(d.name), 0u);
        } else if (d.param_type == PF_Param_GROUP_END) {
          EXPECT_EQ(depth, 1) << "a group end without its start";
          --depth;
          EXPECT_STREQ(d.name, "");
        } else {
          EXPECT_GT(std::strlen(d.name), 0u);
        }
        // Only custom-UI rows are drawn by the effect, and only outside Premiere Pro.
        EXPECT_EQ((d.ui_flags & PF_PUI_CONTROL) != 0, d.param_type == PF_Param_NO_DATA && !premiere);
      }
      EXPECT_EQ(depth, 0);
    }
  }
}

TEST_P(Params, PremiereHidesOnlyTheCustomUIRowsAndButtons) {
  // Everything but the hidden UI is the same under both hosts: count, order, disk IDs, values.
  for (const EffectTable& t : kEffects) {
    SCOPED_TRACE(t.match_name);
    host_.set_application(PF_ApplId_AFTER_EFFECTS);
    nbth::EffectInstance& ae = created(t.match_name);
    host_.set_application(PF_ApplId_PREMIERE);
    nbth::EffectInstance& pr = created(t.match_name);
    ASSERT_EQ(ae.params.size(), pr.params.size());
    std::vector<int> hidden;
    for (size_t i = 1; i < ae.params.size(); ++i) {
      PF_ParamDef a = ae.params[i].added;
      const PF_ParamDef& p = pr.params[i].added;
      if ((p.ui_flags & PF_PUI_INVISIBLE) && !(a.ui_flags & PF_PUI_INVISIBLE)) {
        hidden.push_back(static_cast<int>(i));
        a.ui_flags = (a.ui_flags & ~PF_PUI_CONTROL) | PF_PUI_INVISIBLE;
      }
      EXPECT_EQ(std::memcmp(&a, &p, sizeof a), 0) << "index " << i;
    }
    if (std::string(t.match_name) == kMain) {
      EXPECT_EQ(hidden, (std::vector<int>{5, 16, 37, 44, 55, 56, 71, 83, 96}));
    } else {
      EXPECT_EQ(hidden, (std::vector<int>{3, 11, 13}));
    }
    EXPECT_FALSE(pr.custom_ui_registered);
  }
}

TEST_P(Params, AFailedAddEndsSetUpAtThatRow) {
  struct Case {
    const EffectTable* effect;
    int row;  // the add_param call that fails (1 = the first row)
    nbth::Fault fault;
    PF_Err expected;
  };
  const nbth::Fault out_of_memory = nbth::Fault::error(PF_Err_OUT_OF_MEMORY);
  const Case cases[] = {
      {&kEffects[0], 1, out_of_memory, PF_Err_OUT_OF_MEMORY},
      {&kEffects[0], 2, nbth::Fault::error(PF_Err_INVALID_INDEX), PF_Err_INVALID_INDEX},
      {&kEffects[0], 5, out_of_memory, PF_Err_OUT_OF_MEMORY},
      {&kEffects[0], 17, out_of_memory, PF_Err_OUT_OF_MEMORY},
      {&kEffects[0], 52, nbth::Fault::error(PF_Err_INTERNAL_STRUCT_DAMAGED),
       PF_Err_INTERNAL_STRUCT_DAMAGED},
      {&kEffects[0], 103, out_of_memory, PF_Err_OUT_OF_MEMORY},
      {&kEffects[0], 60, nbth::Fault::throw_int(PF_Interrupt_CANCEL), PF_Interrupt_CANCEL},
      {&kEffects[0], 61, nbth::Fault::throw_bad_alloc(), PF_Err_OUT_OF_MEMORY},
      {&kEffects[1], 1, out_of_memory, PF_Err_OUT_OF_MEMORY},
      {&kEffects[1], 8, out_of_memory, PF_Err_OUT_OF_MEMORY},
      {&kEffects[1], 15, nbth::Fault::error(PF_Err_INVALID_INDEX), PF_Err_INVALID_INDEX},
      {&kEffects[1], 12, nbth::Fault::throw_other(), PF_Err_INTERNAL_STRUCT_DAMAGED},
  };
  for (const bool premiere : {false, true}) {
    host_.set_application(premiere ? PF_ApplId_PREMIERE : PF_ApplId_AFTER_EFFECTS);
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.effect->match_name) + " row " + std::to_string(c.row) +
                   (premiere ? " under Premiere Pro" : ""));
      nbth::EffectInstance& fx = host_.apply(*plugin_, c.effect->match_name);
      const int calls = host_.faults().calls("add_param");
      host_.faults().fail_call("add_param", c.row, c.fault);
      const nbth::CommandResult r = host_.params_setup(fx);
      host_.faults().clear_call("add_param");
      EXPECT_EQ(r.err, c.expected);
      // The rows before it are in, nothing after it was tried, nothing more was done.
      EXPECT_EQ(host_.faults().calls("add_param") - calls, c.row);
      EXPECT_EQ(fx.params.size(), static_cast<size_t>(c.row));
      EXPECT_EQ(r.out.num_params, 0);
      EXPECT_FALSE(fx.custom_ui_registered);
      EXPECT_EQ(host_.faults().calls("register_ui"), 0);
    }
  }
}

TEST_P(Params, AFailedCustomUIRegistrationIsReturned) {
  for (const EffectTable& t : kEffects) {
    SCOPED_TRACE(t.match_name);
    nbth::EffectInstance& fx = host_.apply(*plugin_, t.match_name);
    host_.faults().fail_call("register_ui", 1, nbth::Fault::error(PF_Err_OUT_OF_MEMORY));
    const nbth::CommandResult r = host_.params_setup(fx);
    EXPECT_EQ(r.err, PF_Err_OUT_OF_MEMORY);
    EXPECT_EQ(fx.params.size(), static_cast<size_t>(t.num_params));  // every row was added
    EXPECT_EQ(r.out.num_params, 0);
  }
}

// The value of a parameter as a number, whatever its type (a colour as 0xRRGGBB, a point as x).
double value_of(const PF_ParamDef& d) {
  switch (d.param_type) {
    case PF_Param_FLOAT_SLIDER:
      return d.u.fs_d.value;
    case PF_Param_ANGLE:
      return d.u.ad.value / 65536.0;
    case PF_Param_POPUP:
      return d.u.pd.value;
    case PF_Param_CHECKBOX:
      return d.u.bd.value;
    case PF_Param_COLOR:
      return (d.u.cd.value.red << 16) | (d.u.cd.value.green << 8) | d.u.cd.value.blue;
    case PF_Param_POINT:
      return d.u.td.x_value / 65536.0;
    default:
      return 0;
  }
}

// What a row's value is as a number in the same form: its default, or its old projects' value.
double expected_value(const ExpectedParam& e, bool old_project, const nbth::EffectInstance& fx) {
  if (e.type == "color") {
    return (static_cast<int>(e.default_part(0)) << 16) | (static_cast<int>(e.default_part(1)) << 8) |
           static_cast<int>(e.default_part(2));
  }
  if (e.type == "point") return e.default_part(0) / 100.0 * fx.width;
  const double v = old_project && !e.old.empty() ? ExpectedParam::number(e.old) : e.default_number();
  // A slider's default is held in 32 bits.
  return e.type == "float" && !(old_project && !e.old.empty()) ? static_cast<float>(v) : v;
}

TEST_P(Params, ANewInstanceTakesTheDefaults) {
  for (const EffectTable& t : kEffects) {
    SCOPED_TRACE(t.match_name);
    const std::vector<ExpectedParam> table = read_param_table(t.file);
    nbth::EffectInstance& fx = created(t.match_name);
    ASSERT_EQ(fx.params.size(), table.size());
    for (size_t i = 1; i < table.size(); ++i) {
      EXPECT_EQ(value_of(fx.param(static_cast<int>(i))), expected_value(table[i], false, fx))
          << "index " << i << " " << table[i].name;
    }
  }
  // The rows that tell a new instance from an old project.
  nbth::EffectInstance& fx = created(kMain);
  EXPECT_EQ(fx.param(52).u.bd.value, 1);      // Lens Model on
  EXPECT_EQ(fx.param(70).u.bd.value, 1);      // Light Model on
  EXPECT_EQ(fx.param(54).u.fs_d.value, 1.0);  // Tilt Rule
  EXPECT_EQ(fx.param(34).u.fs_d.value, -1.0);  // Plane Size: the default cloud's plane
  // Sky Match: Angle of View unknown, both points at the centre of the layer.
  for (const std::pair<A_long, A_long>& size : {std::pair<A_long, A_long>{1920, 1080},
                                               std::pair<A_long, A_long>{1001, 333}}) {
    nbth::EffectInstance& sky = host_.apply(*plugin_, kSky);
    sky.width = size.first;
    sky.height = size.second;
    ASSERT_EQ(host_.create_instance(sky).err, PF_Err_NONE);
    EXPECT_EQ(sky.param(15).u.fs_d.value, 0.0);
    for (int point : {12, 14}) {
      EXPECT_EQ(sky.param(point).u.td.x_value, static_cast<PF_Fixed>(size.first * 65536LL / 2));
      EXPECT_EQ(sky.param(point).u.td.y_value, static_cast<PF_Fixed>(size.second * 65536LL / 2));
    }
  }
}

TEST_P(Params, AnOlderProjectTakesTheOldProjectValues) {
  for (const EffectTable& t : kEffects) {
    SCOPED_TRACE(t.match_name);
    const std::vector<ExpectedParam> table = read_param_table(t.file);
    // A project saved before the later parameters existed: it holds every other parameter, with
    // values of its own where the user changed them.
    nbth::EffectInstance& before = created(t.match_name);
    nbth::SavedParams saved = host_.save_instance(before);
    for (const ExpectedParam& e : table) {
      if (e.has('O')) saved.erase(e.disk_id);
    }
    int changed = 0;  // the last float slider
    for (const ExpectedParam& e : table) {
      if (e.type == "float") changed = e.index;
    }
    ASSERT_GT(changed, 0);
    saved.at(table[changed].disk_id).u.fs_d.value = 7.5;

    nbth::EffectInstance& fx = host_.apply(*plugin_, t.match_name);
    ASSERT_EQ(host_.open_instance(fx, saved).err, PF_Err_NONE);
    ASSERT_EQ(fx.params.size(), table.size());
    for (size_t i = 1; i < table.size(); ++i) {
      const double want = static_cast<int>(i) == changed ? 7.5 : expected_value(table[i], true, fx);
      EXPECT_EQ(value_of(fx.param(static_cast<int>(i))), want) << "index " << i << " " << table[i].name;
    }
  }
  // The rows of the main effect that exist for old projects.
  nbth::EffectInstance& fx = host_.apply(*plugin_, kMain);
  ASSERT_EQ(host_.open_instance(fx, nbth::SavedParams{}).err, PF_Err_NONE);
  EXPECT_EQ(fx.param(52).u.bd.value, 0);       // Lens Model off
  EXPECT_EQ(fx.param(70).u.bd.value, 0);       // Light Model off
  EXPECT_EQ(fx.param(54).u.fs_d.value, 0.0);   // Tilt Rule 0
  EXPECT_EQ(fx.param(34).u.fs_d.value, 0.0);   // Plane Size 0
  EXPECT_EQ(fx.param(29).u.fs_d.value, 0.0);   // Scale Anchor 0
  EXPECT_EQ(fx.param(19).u.fs_d.value, static_cast<double>(95.4473f));  // Coverage: its default
}

TEST_P(Params, AProjectOfThisVersionKeepsItsValues) {
  nbth::EffectInstance& before = created(kMain);
  nbth::SavedParams saved = host_.save_instance(before);
  saved.at(274).u.fs_d.value = 1250;  // Plane Size, as a preset writes it
  saved.at(162).u.bd.value = 0;       // Light Model off
  saved.at(101).u.pd.value = 8;       // Preset "Ground Fog"
  nbth::EffectInstance& fx = host_.apply(*plugin_, kMain);
  ASSERT_EQ(host_.open_instance(fx, saved).err, PF_Err_NONE);
  EXPECT_EQ(fx.param(34).u.fs_d.value, 1250.0);
  EXPECT_EQ(fx.param(70).u.bd.value, 0);
  EXPECT_EQ(fx.param(1).u.pd.value, 8);
  EXPECT_EQ(fx.param(52).u.bd.value, 1);  // Lens Model as saved: on
  EXPECT_EQ(fx.param(54).u.fs_d.value, 1.0);
}

}  // namespace
