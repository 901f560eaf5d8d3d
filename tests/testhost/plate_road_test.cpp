// The simulated host's masks and upstream renders, as the Layer Mask, Mask Outline, Stream, Layer
// Render Options, Render and World suites serve them.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "host/aegp_plate_suites.h"
#include "host/suite_handler.h"
#include "testhost/host.h"
#include "testhost/masks.h"
#include "testhost/upstream_render.h"
#include "tests/testhost/quiet_plugin.h"

namespace {

// A 5 x 3 layer whose pixel (x, y) is opaque with red x / 10 and green y / 10.
nbth::StraightPixel ramp(A_long x, A_long y) {
  // Blue stays at 0.5 and alpha at 1, so the means in the render test depend on position alone:
  // the bottom right pixel (4, 2) has red 0.4 and green 0.2.
  return nbth::StraightPixel{static_cast<float>(x) / 10.0f, static_cast<float>(y) / 10.0f, 0.5f, 1.0f};
}

// Builds one comp holding a single footage layer with a quiet effect on it, then lets each test
// call the suite tables directly. TearDown adds two checks to every test: the host's ledger must
// balance and the undo log must show no problem, so a test has to dispose of the handles it takes
// and close the groups it opens.
class PlateRoad : public ::testing::Test {
 protected:
  void SetUp() override {
    plugin_ = &host_.adopt(quiet_plugin::make());
    fx_ = &host_.apply(*plugin_, "TestQuiet");
    // The project is given a registration under the same id that the tests pass to the suites as
    // their plug-in id.
    host_.project().registrations.push_back({"Test", kId, nullptr});
    comp_ = &host_.project().add_comp(640, 360);
    // Together with the layer start of 1 s below, this puts the effect's layer at 2 s of its own
    // time, which the render test reads back.
    comp_->current_time = 3.0;
    layer_ = &nbth::add_footage_layer(host_.project(), *comp_, "Plate", nbth::make_layer_pixels(5, 3, ramp));
    layer_->start = 1.0;
    host_.project().attach_effect(*layer_, *fx_);
    layer_h_ = host_.handles().layer(layer_->id);
    masks_ = suites_.get<AEGP_LayerMaskSuite7>();
    outlines_ = suites_.get<AEGP_MaskOutlineSuite5>();
    streams_ = suites_.get<AEGP_StreamSuite9>();
    options_ = suites_.get<AEGP_LayerRenderOptionsSuite2>();
    render_ = suites_.get<AEGP_RenderSuite8>();
    worlds_ = suites_.get<AEGP_WorldSuite3>();
  }
  void TearDown() override {
    // The handler gives its suites back before the ledger is read, so nothing it holds is
    // outstanding when the balance is checked.
    suites_.release_all();
    EXPECT_TRUE(host_.ledger().balanced()) << host_.ledger().report();
    EXPECT_EQ(host_.project().undo_problems(), "");
  }

  // Render options for the effect's layer at 32 bits and a downsample factor.
  AEGP_LayerRenderOptionsH float_options(A_short factor) {
    // The effect reference is needed just to make the options. It is disposed of right after, and
    // the options go on working without it.
    AEGP_EffectRefH fx = host_.handles().new_effect_ref(fx_->serial);
    AEGP_LayerRenderOptionsH o = nullptr;
    // EXPECT is used here because gtest's ASSERT macros return without a value and so cannot stand
    // in a function that returns a handle.
    EXPECT_EQ(options_->AEGP_NewFromUpstreamOfEffect(kId, fx, &o), 0);
    suites_.get<AEGP_EffectSuite4>()->AEGP_DisposeEffect(fx);
    EXPECT_EQ(options_->AEGP_SetWorldType(o, AEGP_WorldType_32), 0);
    EXPECT_EQ(options_->AEGP_SetDownsampleFactor(o, factor, factor), 0);
    return o;
  }

  static constexpr AEGP_PluginID kId = 77;
  // Must stay above suites_: members are built in the order of declaration, and suites_ takes the
  // host's basic suite in its initializer.
  nbth::Host host_;
  SuiteHandler suites_{host_.basic_suite()};
  nbth::Plugin* plugin_ = nullptr;
  nbth::EffectInstance* fx_ = nullptr;
  nbth::Comp* comp_ = nullptr;
  nbth::Layer* layer_ = nullptr;
  AEGP_LayerH layer_h_ = nullptr;
  // The suite tables are fetched in SetUp and belong to suites_; after release_all in TearDown
  // they must not be called.
  const AEGP_LayerMaskSuite7* masks_ = nullptr;
  const AEGP_MaskOutlineSuite5* outlines_ = nullptr;
  const AEGP_StreamSuite9* streams_ = nullptr;
  const AEGP_LayerRenderOptionsSuite2* options_ = nullptr;
  const AEGP_RenderSuite8* render_ = nullptr;
  const AEGP_WorldSuite3* worlds_ = nullptr;
};

TEST_F(PlateRoad, MasksByIndexWithModeAndInvert) {
  nbth::add_mask(*layer_, nbth::polygon_mask({{0, 0}, {4, 0}, {4, 2}}, PF_MaskMode_SUBTRACT, true));
  // No mode is passed here, and the mode list near the end of the test shows that the default is
  // ADD.
  nbth::add_mask(*layer_, nbth::ellipse_mask(2, 1, 2, 1));
  A_long count = 0;
  ASSERT_EQ(masks_->AEGP_GetLayerNumMasks(layer_h_, &count), 0);
  EXPECT_EQ(count, 2);
  AEGP_MaskRefH none = nullptr;
  // With two masks the valid indices are 0 and 1, so 2 is the first one refused, and the output
  // handle stays null.
  EXPECT_EQ(masks_->AEGP_GetLayerMaskByIndex(layer_h_, 2, &none), PF_Err_INVALID_INDEX);
  EXPECT_EQ(none, nullptr);

  AEGP_MaskRefH m = nullptr;
  ASSERT_EQ(masks_->AEGP_GetLayerMaskByIndex(layer_h_, 0, &m), 0);
  // Both outputs start at values other than the expected ones, so a call that returns 0 without
  // writing them fails the test.
  PF_MaskMode mode = -1;
  A_Boolean invert = 0;
  EXPECT_EQ(masks_->AEGP_GetMaskMode(m, &mode), 0);
  EXPECT_EQ(masks_->AEGP_GetMaskInvert(m, &invert), 0);
  EXPECT_EQ(mode, PF_MaskMode_SUBTRACT);
  EXPECT_EQ(invert, 1);

  // A mode change is a project write in the open undo group; a locked layer refuses it.
  host_.project().begin_undo("Test");
  // Of the three mode changes tried here this one alone succeeds; the next is refused for an
  // unknown mode and the last for the locked layer.
  EXPECT_EQ(masks_->AEGP_SetMaskMode(m, PF_MaskMode_NONE), 0);
  EXPECT_EQ(masks_->AEGP_SetMaskMode(m, 7), PF_Err_BAD_CALLBACK_PARAM);
  layer_->locked = true;
  EXPECT_NE(masks_->AEGP_SetMaskMode(m, PF_MaskMode_ADD), 0);
  layer_->locked = false;
  host_.project().end_undo();
  EXPECT_EQ(nbth::mask_modes(*layer_), (std::vector<A_long>{PF_MaskMode_NONE, PF_MaskMode_ADD}));
  ASSERT_EQ(host_.project().undo_groups.size(), 1u);
  // One entry for three calls: refused changes are not logged. The log counts masks from 1, so
  // index 0 appears as Mask 1, and the 0 at the end is the value of PF_MaskMode_NONE.
  EXPECT_EQ(host_.project().undo_groups[0].writes, (std::vector<std::string>{"AEGP_SetMaskMode: Plate/Mask 1 = 0"}));

  EXPECT_EQ(masks_->AEGP_DisposeMask(m), 0);
  // A disposed reference is no reference.
  EXPECT_NE(masks_->AEGP_GetMaskMode(m, &mode), 0);
}

TEST_F(PlateRoad, OutlinesClosedOpenAndOverTime) {
  nbth::LayerMask open = nbth::polygon_mask({{0, 0}, {4, 0}, {4, 2}});
  // Three points left open give two segments; closed, they would give three.
  open.closed = false;
  nbth::add_mask(*layer_, nbth::polygon_mask({{0, 0}, {4, 0}, {4, 2}, {0, 2}}));
  nbth::add_mask(*layer_, open);
  // A mask that moves right one pixel per second of layer time.
  nbth::LayerMask moving = nbth::polygon_mask({{0, 0}, {1, 0}, {1, 1}});
  // The first vertex has x equal to the time asked for, so reading x tells which layer time the
  // host used. The function returns three vertices like the fixed outline, which keeps the vertex
  // count taken from that outline below valid.
  moving.outline_at = [](double t) {
    return std::vector<nbth::OutlineVertex>{{t, 0, 0, 0, 0, 0}, {t + 1, 0, 0, 0, 0, 0}, {t + 1, 1, 0, 0, 0, 0}};
  };
  nbth::add_mask(*layer_, moving);

  struct Case {
    AEGP_MaskIndex mask;
    AEGP_LTimeMode mode;
    A_Time time;
    A_Boolean open;
    A_long segments;
    double first_x;
  };
  const Case cases[] = {
      {0, AEGP_LTimeMode_LayerTime, {0, 1}, 0, 4, 0.0},
      {1, AEGP_LTimeMode_LayerTime, {0, 1}, 1, 2, 0.0},
      {2, AEGP_LTimeMode_LayerTime, {3, 2}, 0, 3, 1.5},  // layer time 1.5 s
      {2, AEGP_LTimeMode_CompTime, {3, 2}, 0, 3, 0.5},   // comp 1.5 s is layer 0.5 s
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.mask);
    AEGP_MaskRefH m = nullptr;
    ASSERT_EQ(masks_->AEGP_GetLayerMaskByIndex(layer_h_, c.mask, &m), 0);
    AEGP_StreamRefH s = nullptr;
    // Of the mask streams, opacity is refused here while the outline stream is served.
    EXPECT_NE(streams_->AEGP_GetNewMaskStream(kId, m, AEGP_MaskStream_OPACITY, &s), 0);
    ASSERT_EQ(streams_->AEGP_GetNewMaskStream(kId, m, AEGP_MaskStream_OUTLINE, &s), 0);
    AEGP_StreamValue2 v{};
    ASSERT_EQ(streams_->AEGP_GetNewStreamValue(kId, s, c.mode, &c.time, 0, &v), 0);
    // 9 and -1 are values that no case expects, so outputs left unwritten are noticed.
    A_Boolean is_open = 9;
    A_long segments = -1;
    AEGP_MaskVertex first{};
    EXPECT_EQ(outlines_->AEGP_IsMaskOutlineOpen(v.val.mask, &is_open), 0);
    EXPECT_EQ(outlines_->AEGP_GetMaskOutlineNumSegments(v.val.mask, &segments), 0);
    EXPECT_EQ(outlines_->AEGP_GetMaskOutlineVertexInfo(v.val.mask, 0, &first), 0);
    EXPECT_EQ(is_open, c.open);
    EXPECT_EQ(segments, c.segments);
    EXPECT_DOUBLE_EQ(first.x, c.first_x);
    AEGP_MaskVertex past{};
    // One past the last vertex. The count comes from the vertex list because an open outline has
    // fewer segments than vertices: mask 1 has 3 vertices but 2 segments.
    const A_long count = static_cast<A_long>(layer_->masks[static_cast<size_t>(c.mask)].outline.size());
    EXPECT_EQ(outlines_->AEGP_GetMaskOutlineVertexInfo(v.val.mask, count, &past), PF_Err_INVALID_INDEX);
    // The handle is copied out before the disposal, so the check after it does not depend on what
    // the call leaves in v.
    const AEGP_MaskOutlineValH outline = v.val.mask;
    EXPECT_EQ(streams_->AEGP_DisposeStreamValue(&v), 0);
    // The outline went with its value.
    EXPECT_NE(outlines_->AEGP_GetMaskOutlineNumSegments(outline, &segments), 0);
    EXPECT_EQ(streams_->AEGP_DisposeStream(s), 0);
    EXPECT_EQ(masks_->AEGP_DisposeMask(m), 0);
  }
}

TEST_F(PlateRoad, RenderDownsamplesIntoAFloatWorld) {
  // The mask is there for the render record checked further down, which lists the mask modes in
  // force at the render.
  nbth::add_mask(*layer_, nbth::ellipse_mask(2, 1, 2, 1, PF_MaskMode_NONE));
  AEGP_EffectRefH fx = host_.handles().new_effect_ref(fx_->serial);
  AEGP_LayerRenderOptionsH o = nullptr;
  ASSERT_EQ(options_->AEGP_NewFromUpstreamOfEffect(kId, fx, &o), 0);
  suites_.get<AEGP_EffectSuite4>()->AEGP_DisposeEffect(fx);
  // The comp stands at 3 s, the layer starts at 1 s: layer time 2 s.
  A_Time t{};
  ASSERT_EQ(options_->AEGP_GetTime(o, &t), 0);
  // 2 s counted in units of 1/24 s is 48.
  EXPECT_EQ(t.value, 48);
  EXPECT_EQ(t.scale, 24u);
  // Only float worlds are rendered.
  AEGP_FrameReceiptH receipt = nullptr;
  // The options have not been set to 32 bits yet, so the render is refused and the receipt stays
  // null.
  EXPECT_NE(render_->AEGP_RenderAndCheckoutLayerFrame(o, nullptr, nullptr, &receipt), 0);
  EXPECT_EQ(receipt, nullptr);
  ASSERT_EQ(options_->AEGP_SetWorldType(o, AEGP_WorldType_32), 0);
  EXPECT_NE(options_->AEGP_SetDownsampleFactor(o, 0, 1), 0);
  ASSERT_EQ(options_->AEGP_SetDownsampleFactor(o, 2, 2), 0);
  ASSERT_EQ(render_->AEGP_RenderAndCheckoutLayerFrame(o, nullptr, nullptr, &receipt), 0);

  AEGP_WorldH world = nullptr;
  ASSERT_EQ(render_->AEGP_GetReceiptWorld(receipt, &world), 0);
  AEGP_WorldType type = 0;
  A_long w = 0, h = 0;
  A_u_long row_bytes = 0;
  PF_PixelFloat* base = nullptr;
  EXPECT_EQ(worlds_->AEGP_GetType(world, &type), 0);
  EXPECT_EQ(worlds_->AEGP_GetSize(world, &w, &h), 0);
  EXPECT_EQ(worlds_->AEGP_GetRowBytes(world, &row_bytes), 0);
  ASSERT_EQ(worlds_->AEGP_GetBaseAddr32(world, &base), 0);
  EXPECT_EQ(type, AEGP_WorldType_32);
  EXPECT_EQ(w, 3);  // ceil(5 / 2) x ceil(3 / 2)
  EXPECT_EQ(h, 2);
  // Three pixels of four 4-byte floats make 48 bytes, so the rows have no padding and base can be
  // indexed by pixel below.
  EXPECT_EQ(row_bytes, 48u);
  ASSERT_NE(base, nullptr);
  // Each world pixel is the mean of its block: pixel (1, 0) covers columns 2-3 of rows 0-1; the
  // last column and row cover what is left of the layer.
  EXPECT_FLOAT_EQ(base[1].red, 0.25f);
  // The mean of green 0 in row 0 and 0.1 in row 1.
  EXPECT_FLOAT_EQ(base[1].green, 0.05f);
  EXPECT_FLOAT_EQ(base[1].alpha, 1.0f);
  // Row 1, column 2 of the 3-pixel-wide world. Its block holds the single layer pixel (4, 2), so
  // the mean is that pixel unchanged instead of being thinned by empty neighbours.
  EXPECT_FLOAT_EQ(base[3 + 2].red, 0.4f);
  EXPECT_FLOAT_EQ(base[3 + 2].green, 0.2f);

  // The refused render above left no record, so just the successful one is counted.
  ASSERT_EQ(host_.project().upstream_renders.size(), 1u);
  const nbth::Project::UpstreamRender& r = host_.project().upstream_renders.back();
  EXPECT_EQ(r.downsample_x, 2);
  EXPECT_DOUBLE_EQ(r.layer_seconds, 2.0);
  EXPECT_EQ(r.mask_modes, (std::vector<A_long>{PF_MaskMode_NONE}));

  EXPECT_EQ(render_->AEGP_CheckinFrame(receipt), 0);
  // The world went with the frame.
  EXPECT_NE(worlds_->AEGP_GetSize(world, &w, &h), 0);
  EXPECT_EQ(options_->AEGP_Dispose(o), 0);
}

TEST_F(PlateRoad, RenderShowsNothingOfALayerThatIsOffAndReportsWhatTheTestSays) {
  // A layer that is switched off still renders without an error; its pixels come out transparent.
  layer_->video = false;
  host_.project().report_upstream_world = [](nbth::Project::WorldReport& r) {
    // Five pixels need 80 bytes, so each row gets 20 bytes of padding. Code that steps by width
    // instead of row bytes would read the wrong pixel.
    r.row_bytes = 100;  // padded rows
  };
  AEGP_LayerRenderOptionsH o = float_options(1);
  AEGP_FrameReceiptH receipt = nullptr;
  ASSERT_EQ(render_->AEGP_RenderAndCheckoutLayerFrame(o, nullptr, nullptr, &receipt), 0);
  AEGP_WorldH world = nullptr;
  ASSERT_EQ(render_->AEGP_GetReceiptWorld(receipt, &world), 0);
  A_u_long row_bytes = 0;
  PF_PixelFloat* base = nullptr;
  EXPECT_EQ(worlds_->AEGP_GetRowBytes(world, &row_bytes), 0);
  ASSERT_EQ(worlds_->AEGP_GetBaseAddr32(world, &base), 0);
  EXPECT_EQ(row_bytes, 100u);
  // Row 2 starts at 2 x 100 = 200 bytes. Its pixel 4 is the layer's bottom right one, which has
  // alpha 1 and red 0.4 when the layer is on.
  const auto* last_row = reinterpret_cast<const PF_PixelFloat*>(reinterpret_cast<const char*>(base) + 200);
  EXPECT_EQ(last_row[4].alpha, 0.0f);
  EXPECT_EQ(last_row[4].red, 0.0f);
  EXPECT_EQ(render_->AEGP_CheckinFrame(receipt), 0);

  // A failing render hands out nothing.
  host_.faults().fail_call("AEGP_RenderAndCheckoutLayerFrame", 1, nbth::Fault::error(PF_Err_OUT_OF_MEMORY));
  // Cleared first, since the receipt from the earlier render would otherwise hide whether the
  // failing call wrote one.
  receipt = nullptr;
  EXPECT_EQ(render_->AEGP_RenderAndCheckoutLayerFrame(o, nullptr, nullptr, &receipt), PF_Err_OUT_OF_MEMORY);
  EXPECT_EQ(receipt, nullptr);
  EXPECT_EQ(options_->AEGP_Dispose(o), 0);
}

}  // namespace
