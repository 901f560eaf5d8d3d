// The simulated host's parameter streams, new and reopened instances, and its smart-render
// protocol, driven by a small effect written here whose behaviour each test sets.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>

#include "testhost/host.h"
#include "testhost/param_listing.h"
#include "testhost/smart_render.h"

namespace {

// What the probe does in each command; set by the tests.
std::function<PF_Err(PF_InData*, PF_PreRenderExtra*)> g_pre_render;
std::function<PF_Err(PF_InData*, PF_SmartRenderExtra*)> g_render;
// Serves both UPDATE_PARAMS_UI and SMART_RENDER_GPU, and is the one hook that gets the parameter
// array. As with the other two, an empty function makes the probe answer 0.
std::function<PF_Err(PF_InData*, PF_ParamDef*[])> g_ui;

// Builds a definition from zeroed memory, so any flag, range or default the caller does not set is
// 0. The name is copied with strcpy and must fit the definition's fixed array. The disk ID goes
// into uu, the union that also holds change_flags once UI commands run.
PF_ParamDef def_of(PF_ParamType type, const char* name, A_long disk_id) {
  PF_ParamDef d;
  std::memset(&d, 0, sizeof d);
  d.param_type = type;
  d.uu.id = disk_id;
  std::strcpy(d.name, name);
  return d;
}

// The order of add_param calls fixes the indices the tests use: index 0 is the input layer, then
// Choice is 1, Later 2, Plain 3, Spot 4 and Tint 5. Adding a parameter anywhere but at the end
// shifts these, and any addition changes the counts of 6 and 5 checked below.
PF_Err probe_entry(PF_Cmd cmd, PF_InData* in, PF_OutData*, PF_ParamDef* params[], PF_LayerDef*,
                   void* extra) {
  switch (cmd) {
    case PF_Cmd_PARAMS_SETUP: {
      PF_ParamDef popup = def_of(PF_Param_POPUP, "Choice", 2);
      // The value differs from the default on purpose, so a test can tell which of the two the
      // host took. Popup choices count from 1, so default 3 means "C".
      popup.u.pd.value = 1;
      popup.u.pd.dephault = 3;
      popup.u.pd.num_choices = 3;
      popup.u.pd.namesptr = "A|B|C";
      PF_ParamDef later = def_of(PF_Param_FLOAT_SLIDER, "Later", 142);
      later.flags = PF_ParamFlag_USE_VALUE_FOR_OLD_PROJECTS;
      later.u.fs_d.value = -4;  // what old projects get
      later.u.fs_d.dephault = 2.5f;
      PF_ParamDef plain = def_of(PF_Param_FLOAT_SLIDER, "Plain", 143);
      plain.u.fs_d.value = -4;  // not flagged: old projects get the default like new instances
      plain.u.fs_d.dephault = 0.1f;
      PF_ParamDef point = def_of(PF_Param_POINT, "Spot", 1000);
      // Point defaults are percentages in 16.16 fixed point: 25 << 16 is 25 %, whatever the size
      // of the layer.
      point.u.td.x_dephault = 25 << 16;
      point.u.td.y_dephault = 75 << 16;
      PF_ParamDef color = def_of(PF_Param_COLOR, "Tint", 7);
      color.u.cd.dephault = PF_Pixel{255, 1, 2, 3};
      for (PF_ParamDef* d : {&popup, &later, &plain, &point, &color}) {
        // The first error ends the setup and goes back to the host, leaving the later parameters
        // unadded.
        if (PF_Err err = in->inter.add_param(in->effect_ref, -1, d)) return err;
      }
      return 0;
    }
    case PF_Cmd_SMART_PRE_RENDER:
      return g_pre_render ? g_pre_render(in, static_cast<PF_PreRenderExtra*>(extra)) : 0;
    case PF_Cmd_SMART_RENDER:
      return g_render ? g_render(in, static_cast<PF_SmartRenderExtra*>(extra)) : 0;
    case PF_Cmd_UPDATE_PARAMS_UI:
    case PF_Cmd_SMART_RENDER_GPU:
      return g_ui ? g_ui(in, params) : 0;
    default:
      return 0;
  }
}

// Registers the effect with two strings that must agree with the fixture: "TestProbe" is the match
// name passed to apply, and "ProbeMain" is the entry point name listed in the linked plugin's
// table.
PF_Err probe_register(PF_PluginDataPtr inPtr, PF_PluginDataCB2 cb, SPBasicSuite*, const A_char*,
                      const A_char*) {
  const auto u = [](const char* s) { return reinterpret_cast<const A_u_char*>(s); };
  return cb(inPtr, u("Probe"), u("TestProbe"), u("Test"), u("ProbeMain"),
            PF_FourCC('e', 'F', 'K', 'T'), 13, 29, 0, u(""));
}

class Probe : public ::testing::Test {
 protected:
  // The hooks are globals and outlive a test, while some tests store lambdas that capture locals
  // by reference. Clearing them first keeps a later test from calling into a stack frame that is
  // gone. The plugin has to be adopted before the effect can be applied.
  void SetUp() override {
    g_pre_render = nullptr;
    g_render = nullptr;
    g_ui = nullptr;
    plugin_ = &host_.adopt(nbth::Plugin::linked({
        {"PluginDataEntryFunction2", reinterpret_cast<void*>(&probe_register)},
        {"ProbeMain", reinterpret_cast<void*>(&probe_entry)},
    }));
    fx_ = &host_.apply(*plugin_, "TestProbe");
    // With these sizes the point default of 25 %, 75 % comes to (25.25, 30), so the x value also
    // shows that the fraction is kept.
    fx_->width = 101;
    fx_->height = 40;
  }
  nbth::Host host_;
  nbth::Plugin* plugin_ = nullptr;
  nbth::EffectInstance* fx_ = nullptr;
};

TEST(StreamMatchName, IsTheEffectsMatchNameAndFourDigits) {
  EXPECT_EQ(nbth::stream_match_name("VantorellNimbrelleH", 142), "VantorellNimbrelleH-0142");
  EXPECT_EQ(nbth::stream_match_name("X", 2), "X-0002");
  EXPECT_EQ(nbth::stream_match_name("X", 1000), "X-1000");
}

TEST_F(Probe, StreamsAreNamedAfterTheirDiskIDs) {
  ASSERT_EQ(host_.create_instance(*fx_).err, PF_Err_NONE);
  // Five parameters added by the probe plus the input layer at index 0, whose match name is empty.
  ASSERT_EQ(fx_->params.size(), 6u);
  EXPECT_EQ(fx_->params[0].match_name, "");
  EXPECT_EQ(fx_->params[1].match_name, "TestProbe-0002");
  EXPECT_EQ(fx_->params[2].match_name, "TestProbe-0142");
  EXPECT_EQ(fx_->params[4].match_name, "TestProbe-1000");
  EXPECT_EQ(fx_->param_index("TestProbe-0143"), 3);
  EXPECT_EQ(fx_->param_index("TestProbe-0099"), -1);
  EXPECT_EQ(fx_->params[2].disk_id, 142);
}

TEST_F(Probe, ANewInstanceTakesTheDefaults) {
  ASSERT_EQ(host_.create_instance(*fx_).err, PF_Err_NONE);
  EXPECT_EQ(fx_->param(1).u.pd.value, 3);
  EXPECT_EQ(fx_->param(2).u.fs_d.value, 2.5);
  // The default is stored as a float and the value as a double, so the expected number must be the
  // widened 0.1f; the double 0.1 would not compare equal.
  EXPECT_EQ(fx_->param(3).u.fs_d.value, static_cast<double>(0.1f));
  // A point's default is a percentage of the layer.
  EXPECT_EQ(fx_->param(4).u.td.x_value, static_cast<PF_Fixed>(101 * 65536LL / 4));
  EXPECT_EQ(fx_->param(4).u.td.y_value, 30 << 16);
  EXPECT_EQ(fx_->param(5).u.cd.value.blue, 3);
  EXPECT_EQ(fx_->param(5).u.cd.value.alpha, 255);
  // What the effect added stays as it was added.
  EXPECT_EQ(fx_->params[1].added.u.pd.value, 1);
  EXPECT_EQ(fx_->params[2].added.u.fs_d.value, -4.0);
}

TEST_F(Probe, AnOpenedInstanceTakesSavedValuesThenOldProjectValues) {
  // A second instance supplies the saved values, so fx_ has not been created when it is opened
  // from them.
  nbth::EffectInstance& saved_from = host_.apply(*plugin_, "TestProbe");
  ASSERT_EQ(host_.create_instance(saved_from).err, PF_Err_NONE);
  nbth::SavedParams saved = host_.save_instance(saved_from);
  ASSERT_EQ(saved.size(), 5u);
  // Saved values are keyed by disk ID, not by index. Erasing 142 and 143 imitates a project saved
  // before those two parameters existed.
  saved.at(2).u.pd.value = 2;
  saved.erase(142);
  saved.erase(143);
  saved.at(7).param_type = PF_Param_POPUP;  // a saved value of another type is not taken
  saved.at(7).u.cd.value.blue = 99;
  ASSERT_EQ(host_.open_instance(*fx_, saved).err, PF_Err_NONE);
  EXPECT_EQ(fx_->param(1).u.pd.value, 2);                              // saved
  EXPECT_EQ(fx_->param(2).u.fs_d.value, -4.0);                         // old projects' value
  EXPECT_EQ(fx_->param(3).u.fs_d.value, static_cast<double>(0.1f));    // default
  EXPECT_EQ(fx_->param(4).u.td.x_value, saved_from.param(4).u.td.x_value);
  EXPECT_EQ(fx_->param(5).u.cd.value.blue, 3);
}

TEST_F(Probe, UICommandsStartWithClearedChangeFlags) {
  ASSERT_EQ(host_.create_instance(*fx_).err, PF_Err_NONE);
  std::vector<A_long> seen;
  g_ui = [&](PF_InData*, PF_ParamDef* params[]) {
    seen.clear();
    // Since change_flags shares its storage with the disk ID, a host that did not clear it would
    // show 2 for the first added parameter here instead of 0.
    for (int i = 0; i < 6; ++i) seen.push_back(params[i]->uu.change_flags);
    params[1]->uu.change_flags = PF_ChangeFlag_CHANGED_VALUE;
    return PF_Err_NONE;
  };
  EXPECT_EQ(host_.command(*fx_, PF_Cmd_UPDATE_PARAMS_UI).err, PF_Err_NONE);
  EXPECT_EQ(seen, std::vector<A_long>(6, 0));
  EXPECT_EQ(fx_->param(1).uu.change_flags, PF_ChangeFlag_CHANGED_VALUE);  // the host reads it back
  EXPECT_EQ(fx_->params[1].disk_id, 2);  // the disk ID is kept apart
}

TEST_F(Probe, AFrameRunsThroughBothCommandsAndDropsItsData) {
  // The delete callback is a plain function pointer, so its lambda cannot capture; statics are how
  // it reaches the counter and the data. The counter is reset below because a static keeps its
  // value if the test is repeated in one process.
  static int deleted = 0;
  static int data = 7;
  deleted = 0;
  g_pre_render = [](PF_InData* in, PF_PreRenderExtra* x) -> PF_Err {
    PF_CheckoutResult r;
    // Checks out parameter 0 under checkout ID 3. The render hook must ask for its pixels by that
    // same ID, which is why its request for ID 4 is refused.
    if (PF_Err err = x->cb->checkout_layer(in->effect_ref, 0, 3, &x->input->output_request,
                                           in->current_time, in->time_step, in->time_scale, &r)) {
      return err;
    }
    if (PF_Err err = x->cb->GuidMixInPtr(in->effect_ref, 3, "abc")) return err;
    x->output->result_rect = r.result_rect;
    x->output->pre_render_data = &data;
    x->output->delete_pre_render_data_func = [](void* p) {
      EXPECT_EQ(p, &data);
      ++deleted;
    };
    return PF_Err_NONE;
  };
  g_render = [](PF_InData* in, PF_SmartRenderExtra* x) -> PF_Err {
    EXPECT_EQ(x->input->pre_render_data, &data);
    EXPECT_EQ(x->input->bitdepth, 16);
    PF_EffectWorld* input = nullptr;
    PF_EffectWorld* output = nullptr;
    PF_EffectWorld* again = nullptr;
    EXPECT_EQ(x->cb->checkout_layer_pixels(in->effect_ref, 4, &input), PF_Err_BAD_CALLBACK_PARAM);
    if (PF_Err err = x->cb->checkout_layer_pixels(in->effect_ref, 3, &input)) return err;
    if (PF_Err err = x->cb->checkout_output(in->effect_ref, &output)) return err;
    // A second checkout of the output succeeds and hands back the same world, yet still counts,
    // hence the 2 output checkouts expected below.
    EXPECT_EQ(x->cb->checkout_output(in->effect_ref, &again), PF_Err_NONE);
    EXPECT_EQ(again, output);
    EXPECT_EQ(x->cb->checkin_layer_pixels(in->effect_ref, 3), PF_Err_NONE);
    return PF_Err_NONE;
  };
  ASSERT_EQ(host_.create_instance(*fx_).err, PF_Err_NONE);
  nbth::SmartFrame f;
  f.bit_depth = 16;
  f.input = host_.make_world(80, 30, PF_PixelFormat_ARGB64);
  // Left 50, top 10, right 120, bottom 20. Cut to the 80 x 30 input this becomes 50 to 80 by 10 to
  // 20, and as pre-render returns it as its result, the output is 30 x 10.
  f.request_rect = PF_LRect{50, 10, 120, 20};
  EXPECT_EQ(host_.render_frame(*fx_, f).err, PF_Err_NONE);
  ASSERT_EQ(f.checkouts.size(), 1u);
  EXPECT_EQ(f.checkouts[0].checkout_id, 3);
  EXPECT_EQ(f.checkouts[0].result.result_rect.right, 80);  // the request cut to the input
  EXPECT_EQ(f.guid_mix, "abc");
  ASSERT_NE(f.output, nullptr);
  EXPECT_EQ(f.output->width, 30);
  EXPECT_EQ(f.output->height, 10);
  PF_PixelFormat format = 0;
  EXPECT_TRUE(host_.world_format(f.output, &format));
  EXPECT_EQ(format, PF_PixelFormat_ARGB64);
  // The refused request for ID 4 is not counted.
  EXPECT_EQ(f.pixel_checkouts, 1);
  EXPECT_EQ(f.pixel_checkins, 1);
  EXPECT_EQ(f.output_checkouts, 2);
  EXPECT_EQ(deleted, 1);
  host_.drop_pre_render_data(f);  // a frame's data is dropped once
  EXPECT_EQ(deleted, 1);
  EXPECT_TRUE(host_.ledger().balanced()) << host_.ledger().report();

  // A failed pre-render: no render, and the data it left is still dropped.
  g_pre_render = [](PF_InData*, PF_PreRenderExtra* x) -> PF_Err {
    x->output->pre_render_data = &data;
    x->output->delete_pre_render_data_func = [](void*) { ++deleted; };
    return PF_Interrupt_CANCEL;
  };
  nbth::SmartFrame failed;
  EXPECT_EQ(host_.render_frame(*fx_, failed).err, PF_Interrupt_CANCEL);
  EXPECT_FALSE(failed.rendered);
  // One deletion from the first frame and one from the cancelled one, as the static counter
  // carries on.
  EXPECT_EQ(deleted, 2);
}

TEST_F(Probe, CallbacksBelongToTheirFramesPhase) {
  ASSERT_EQ(host_.create_instance(*fx_).err, PF_Err_NONE);
  // Pre-render cannot check out pixels or the output, render cannot check out a layer, and only
  // the layer parameter can be checked out.
  // The callback tables live only as long as their command: keep copies.
  PF_SmartRenderCallbacks render_cb{};
  PF_PreRenderCallbacks pre_cb{};
  g_pre_render = [&](PF_InData* in, PF_PreRenderExtra* x) {
    pre_cb = *x->cb;
    PF_CheckoutResult r;
    // Parameter 1 is the popup, so it has no layer to check out.
    EXPECT_EQ(x->cb->checkout_layer(in->effect_ref, 1, 0, &x->input->output_request, 0, 1, 24, &r),
              PF_Err_BAD_CALLBACK_PARAM);
    // The address of a local stands in for an effect reference the host did not issue.
    EXPECT_EQ(x->cb->checkout_layer(reinterpret_cast<PF_ProgPtr>(&r), 0, 0,
                                    &x->input->output_request, 0, 1, 24, &r),
              PF_Err_BAD_CALLBACK_PARAM);
    // This valid checkout lets the frame go on to the render hook, where the remaining checks are.
    return x->cb->checkout_layer(in->effect_ref, 0, 0, &x->input->output_request, 0, 1, 24, &r);
  };
  g_render = [&](PF_InData* in, PF_SmartRenderExtra* x) {
    render_cb = *x->cb;
    PF_CheckoutResult r;
    EXPECT_EQ(pre_cb.checkout_layer(in->effect_ref, 0, 0, &x->input->output_request, 0, 1, 24, &r),
              PF_Err_BAD_CALLBACK_PARAM);
    // Checking in what was never checked out is the effect's fault, and the ledger keeps it.
    EXPECT_EQ(x->cb->checkin_layer_pixels(in->effect_ref, 0), PF_Err_BAD_CALLBACK_PARAM);
    return PF_Err_NONE;
  };
  nbth::SmartFrame f;
  f.input = host_.make_world(4, 4, PF_PixelFormat_ARGB32);
  EXPECT_EQ(host_.render_frame(*fx_, f).err, PF_Err_NONE);
  // Outside any frame nothing is served.
  PF_EffectWorld* w = nullptr;
  EXPECT_EQ(render_cb.checkout_output(fx_->effect_ref(), &w), PF_Err_BAD_CALLBACK_PARAM);
  EXPECT_EQ(render_cb.checkout_layer_pixels(fx_->effect_ref(), 0, &w), PF_Err_BAD_CALLBACK_PARAM);
  EXPECT_EQ(w, nullptr);
  // The stray check-in is the single entry: the refused checkouts return an error but add nothing
  // to the ledger.
  EXPECT_EQ(host_.ledger().errors().size(), 1u) << host_.ledger().report();
}

TEST_F(Probe, TheListingNamesEveryParameter) {
  ASSERT_EQ(host_.create_instance(*fx_).err, PF_Err_NONE);
  const std::string text = nbth::describe_params(*fx_);
  EXPECT_NE(text.find("Probe (TestProbe): 6 parameters"), std::string::npos) << text;
  EXPECT_NE(text.find("3 \"C\""), std::string::npos) << text;              // popup default
  EXPECT_NE(text.find("2.5 (old projects: -4)"), std::string::npos) << text;
  EXPECT_NE(text.find("25%, 75%"), std::string::npos) << text;
  EXPECT_NE(text.find("rgb 1, 2, 3"), std::string::npos) << text;
  EXPECT_NE(text.find(" 1000  Spot"), std::string::npos) << text;
}

// Widened to double, 0.1f prints as 0.10000000149..., but the text need only lead back to the same
// float, so "0.1" is enough. The cases also require plain digits without an exponent for 0.001 and
// 1000000000, and no trailing ".0".
TEST(ShortFloat, IsTheShortestTextOfTheSameFloat) {
  struct Case {
    float v;
    const char* text;
  };
  const Case cases[] = {{95.4473f, "95.4473"}, {0.001f, "0.001"}, {1000000000.0f, "1000000000"},
                        {-1.0f, "-1"},         {0.1f, "0.1"},     {0.0f, "0"}};
  for (const Case& c : cases) EXPECT_EQ(nbth::short_float(c.v), c.text);
}

}  // namespace
