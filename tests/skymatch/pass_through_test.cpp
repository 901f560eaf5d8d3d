// Sky Match passes its plate through unchanged: pre-render asks for the input as the host asks for
// the output, render copies the part the two worlds share at 8, 16 and 32 bits and leaves the rest
// of the output as the host gave it. Both deliverables, loaded as the host loads them.
#include <gtest/gtest.h>

#include <string>

#include "testhost/host.h"
#include "testhost/smart_render.h"
#include "tests/skymatch/plate.h"

namespace {

const char* const kSky = "VantorellNimbrelleSkyMatch";

// Runs each test below once per plug-in path. gtest makes a new fixture for each test, so the
// host, the effect's settings and armed faults do not carry over from one test to the next. Within
// a test they do, which is why the loops set or undo them.
class PassThrough : public ::testing::TestWithParam<const char*> {
 protected:
  void SetUp() override {
    plugin_ = &host_.load(GetParam());
    fx_ = &host_.apply(*plugin_, kSky);
    ASSERT_EQ(host_.create_instance(*fx_).err, PF_Err_NONE);
  }
  // Runs after the test's own checks, so a test whose expectations all hold still fails when the
  // host's ledger does not balance.
  void TearDown() override { EXPECT_TRUE(host_.ledger().balanced()) << host_.ledger().report(); }

  // The common start of a frame. The sentinel lets expect_copied tell untouched output bytes from
  // copied ones, because plate_byte stays below 251 and so never equals 0xFF. A test that sets its
  // own prefill has to call fill_sentinel in it if it compares bytes afterwards.
  nbth::SmartFrame frame(PF_EffectWorld* plate, int bit_depth) {
    nbth::SmartFrame f;
    f.bit_depth = bit_depth;
    f.input = plate;
    f.prefill = fill_sentinel;
    return f;
  }

  nbth::Host host_;
  nbth::Plugin* plugin_ = nullptr;
  nbth::EffectInstance* fx_ = nullptr;
};

INSTANTIATE_TEST_SUITE_P(Deliverables, PassThrough,
                         ::testing::Values(NB_PLUGIN_WIN_PATH, NB_PLUGIN_MAC_PATH));

// Only the smaller width and the smaller height are shared. For the 20 x 9 plate in a 31 x 14
// output at 8 bits, bytes 0 to 79 of rows 0 to 8 must be the plate's, and the rest of those rows
// and all of rows 9 to 13 the sentinel.
TEST_P(PassThrough, CopiesTheSharedTopLeftAtEveryDepth) {
  struct Case {
    const char* what;
    A_long plate_w, plate_h;
    A_long out_w, out_h;  // 0: the size the pre-render answered
    A_long plate_row_width;  // > plate_w: rows longer than the pixels
  };
  const Case cases[] = {
      {"same size", 37, 23, 0, 0, 0},
      {"larger output keeps the host's pixels around the plate", 20, 9, 31, 14, 0},
      {"smaller output takes the top-left part", 40, 30, 13, 7, 0},
      {"wider but shorter output", 12, 20, 25, 6, 0},
      {"plate rows longer than its pixels", 15, 10, 0, 0, 22},
      {"one pixel", 1, 1, 0, 0, 0},
  };
  for (int depth : {8, 16, 32}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.what) + ", " + std::to_string(depth) + " bits");
      fx_->width = c.plate_w;
      fx_->height = c.plate_h;
      // A row width of 0 falls back to the plate's own width. With 22 for the 15-pixel plate each
      // row ends in 7 pixels of sentinel, and a copy that took the rows as packed would be shifted
      // from row 1 on.
      nbth::SmartFrame f = frame(make_plate(host_, c.plate_w, c.plate_h, depth, c.plate_row_width), depth);
      f.output_width = c.out_w;
      f.output_height = c.out_h;
      const nbth::CommandResult r = host_.render_frame(*fx_, f);
      ASSERT_EQ(r.err, PF_Err_NONE);
      ASSERT_NE(f.output, nullptr);
      const A_long out_w = c.out_w > 0 ? c.out_w : c.plate_w;
      const A_long out_h = c.out_h > 0 ? c.out_h : c.plate_h;
      EXPECT_EQ(f.output->width, out_w);
      EXPECT_EQ(f.output->height, out_h);
      expect_copied(*f.output, std::min(c.plate_w, out_w), std::min(c.plate_h, out_h), depth);
      EXPECT_EQ(f.pixel_checkouts, 1);
      EXPECT_EQ(f.pixel_checkins, 1);
      EXPECT_EQ(f.output_checkouts, 1);
    }
  }
}

TEST_P(PassThrough, OutputRowsLongerThanTheirPixelsAreAddressedByTheirOwnLength) {
  for (int depth : {8, 16, 32}) {
    SCOPED_TRACE(std::to_string(depth) + " bits");
    fx_->width = 10;
    fx_->height = 6;
    // Three lengths differ here: plate rows of 17 pixels, output rows of 14, and 9 visible pixels.
    // Stepping either world by the visible width or by the other's row length would put row 1 in
    // the wrong place.
    nbth::SmartFrame f = frame(make_plate(host_, 10, 6, depth, 17), depth);
    f.output_width = 14;  // the host's row is 14 pixels long, of which the world shows 9
    // fill_sentinel covers whole rows by rowbytes and expect_copied checks them to the same end,
    // so pixels 9 to 13 of each output row must come back untouched.
    f.prefill = [](PF_EffectWorld& w) {
      fill_sentinel(w);
      w.width = 9;
    };
    ASSERT_EQ(host_.render_frame(*fx_, f).err, PF_Err_NONE);
    expect_copied(*f.output, 9, 6, depth);
  }
}

TEST_P(PassThrough, APlateOfAnotherDepthIsNeverReadPastItsRows) {
  // The pixel size comes from the output world; a plate with shorter rows is copied no further
  // than its own rows reach.
  fx_->width = 10;
  fx_->height = 4;
  // Ten float pixels would need 160 bytes a row. The copy has to stop after 40, in the middle of
  // the third output pixel, so the check below counts bytes and not pixels.
  nbth::SmartFrame f = frame(make_plate(host_, 10, 4, 8), 32);
  ASSERT_EQ(host_.render_frame(*fx_, f).err, PF_Err_NONE);
  expect_copied_bytes(*f.output, 10 * 4, 4);  // the plate's 40-byte rows, not 10 float pixels
}

TEST_P(PassThrough, PreRenderAsksForTheInputAsTheHostAsksForTheOutput) {
  struct Case {
    const char* what;
    PF_LRect request;
    PF_LRect result;
    PF_Field field;
    PF_ChannelMask mask;
    bool preserve_rgb;
  };
  // Rectangles are left, top, right, bottom. The result is the request cut to the 64 x 48 layer:
  // {-8, 40, 80, 60} becomes {0, 40, 64, 48}, and a request that misses the layer becomes all
  // zeros. The all-zero request stands for the whole layer.
  const Case cases[] = {
      {"whole layer", {0, 0, 0, 0}, {0, 0, 64, 48}, 0, 0xF, false},
      {"a part", {10, 5, 30, 20}, {10, 5, 30, 20}, 1, 0x7, true},
      {"reaching outside the layer", {-8, 40, 80, 60}, {0, 40, 64, 48}, 2, 0xF, false},
      {"outside the layer", {100, 100, 120, 130}, {0, 0, 0, 0}, 0, 0x1, true},
  };
  fx_->width = 64;
  fx_->height = 48;
  // Three different values, so a checkout that mixed up time, step and scale would fail the checks
  // below.
  fx_->current_time = 36;
  fx_->time_step = 2;
  fx_->time_scale = 30;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    nbth::SmartFrame f = frame(make_plate(host_, 64, 48, 16), 16);
    f.request_rect = c.request;
    f.field = c.field;
    f.channel_mask = c.mask;
    f.preserve_rgb_of_zero_alpha = c.preserve_rgb;
    ASSERT_EQ(host_.smart_pre_render(*fx_, f).err, PF_Err_NONE);
    ASSERT_EQ(f.checkouts.size(), 1u);
    const nbth::SmartFrame::LayerCheckout& k = f.checkouts[0];
    EXPECT_EQ(k.index, 0);
    EXPECT_EQ(k.checkout_id, 0);
    EXPECT_EQ(std::memcmp(&k.request, &f.request, sizeof f.request), 0)
        << "the request is the host's, and nothing else is set in it";
    EXPECT_EQ(k.request.field, c.field);
    EXPECT_EQ(k.request.channel_mask, c.mask);
    EXPECT_EQ(k.request.preserve_rgb_of_zero_alpha, c.preserve_rgb ? 1 : 0);
    EXPECT_EQ(k.what_time, 36);
    EXPECT_EQ(k.time_step, 2);
    EXPECT_EQ(k.time_scale, 30u);
    // The answer is the input's: the result rectangle and the largest one, nothing else.
    const PF_PreRenderOutput& out = f.pre_render_output;
    EXPECT_EQ(std::memcmp(&out.result_rect, &c.result, sizeof c.result), 0);
    EXPECT_EQ(std::memcmp(&out.max_result_rect, &k.result.max_result_rect, sizeof c.result), 0);
    EXPECT_EQ(out.max_result_rect.right, 64);
    EXPECT_EQ(out.max_result_rect.bottom, 48);
    EXPECT_EQ(out.solid, 0);
    EXPECT_EQ(out.flags, 0);
    EXPECT_EQ(out.pre_render_data, nullptr);
    EXPECT_EQ(out.delete_pre_render_data_func, nullptr);
    EXPECT_TRUE(f.guid_mix.empty());
    // The render that follows fills exactly the result rectangle's size.
    ASSERT_EQ(host_.smart_render(*fx_, f).err, PF_Err_NONE);
    // The case outside the layer ends in a 0 x 0 output, which must still exist as a world.
    EXPECT_EQ(f.output->width, c.result.right - c.result.left);
    EXPECT_EQ(f.output->height, c.result.bottom - c.result.top);
  }
}

TEST_P(PassThrough, WorldsWithoutPixelsAreLeftAsTheHostGaveThem) {
  for (int depth : {8, 16, 32}) {
    SCOPED_TRACE(std::to_string(depth) + " bits");
    // No input pixels at all: the result is empty and so is the output world.
    nbth::SmartFrame none = frame(nullptr, depth);
    // Missing input pixels are no error, and the pixel checkout still has to be paired with one
    // check-in.
    EXPECT_EQ(host_.render_frame(*fx_, none).err, PF_Err_NONE);
    ASSERT_NE(none.output, nullptr);
    EXPECT_EQ(none.output->data, nullptr);
    EXPECT_EQ(none.pixel_checkins, 1);
    // An output world without pixel memory.
    fx_->width = 8;
    fx_->height = 8;
    nbth::SmartFrame f = frame(make_plate(host_, 8, 8, depth), depth);
    f.prefill = [](PF_EffectWorld& w) { w.data = nullptr; };
    EXPECT_EQ(host_.render_frame(*fx_, f).err, PF_Err_NONE);
    EXPECT_EQ(f.pixel_checkins, 1);
    // A plate world without pixel memory: the output keeps the host's contents.
    PF_EffectWorld* empty_plate = make_plate(host_, 8, 8, depth);
    empty_plate->data = nullptr;
    nbth::SmartFrame g = frame(empty_plate, depth);
    EXPECT_EQ(host_.render_frame(*fx_, g).err, PF_Err_NONE);
    expect_copied(*g.output, 0, 0, depth);
  }
}

TEST_P(PassThrough, FailuresAreReturnedAndTheInputAlwaysGoesBack) {
  struct Case {
    const char* what;
    const char* call;  // the host call that fails, or a suite withdrawn
    bool withdraw_world_suite;
    PF_Err expected;
    int output_asked;  // checkout_output calls
    int checkins;
  };
  // The two counts pin the order of the render. The input pixels come first, so their refusal
  // leaves no output request and nothing to check in, while each later failure finds the input
  // checked out and has to return it.
  const Case cases[] = {
      {"input pixels refused", "checkout_layer_pixels", false, PF_Err_OUT_OF_MEMORY, 0, 0},
      {"output refused", "checkout_output", false, PF_Err_OUT_OF_MEMORY, 1, 1},
      {"pixel format unknown", "PF_GetPixelFormat", false, PF_Err_OUT_OF_MEMORY, 1, 1},
      {"world suite missing", nullptr, true, PF_Err_ACQUIRE_SUITE_FAILED, 1, 1},
  };
  fx_->width = 6;
  fx_->height = 4;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    nbth::SmartFrame f = frame(make_plate(host_, 6, 4, 32), 32);
    // Pre-render runs before the fault is armed, so only the render meets it.
    ASSERT_EQ(host_.smart_pre_render(*fx_, f).err, PF_Err_NONE);
    if (c.call != nullptr) host_.faults().fail_call(c.call, 1, nbth::Fault::error(PF_Err_OUT_OF_MEMORY));
    if (c.withdraw_world_suite) host_.faults().withdraw_suite(kPFWorldSuite, 2);
    // The counter goes on from case to case, so the render's own share is the difference.
    const int asked = host_.faults().calls("checkout_output");
    const nbth::CommandResult r = host_.smart_render(*fx_, f);
    host_.faults().restore_suite(kPFWorldSuite, 2);
    EXPECT_EQ(r.err, c.expected);
    EXPECT_EQ(host_.faults().calls("checkout_output") - asked, c.output_asked);
    EXPECT_EQ(f.pixel_checkins, c.checkins);
    if (f.output != nullptr) expect_copied(*f.output, 0, 0, 32);  // nothing was copied
    // Only the missing suite leaves a message and asks the host to show it; the host's own error
    // codes come back alone.
    if (c.withdraw_world_suite) {
      EXPECT_STREQ(r.out.return_msg, "Not able to acquire AEFX Suite.");
      EXPECT_NE(r.out.out_flags & PF_OutFlag_DISPLAY_ERROR_MESSAGE, 0);
    } else {
      EXPECT_STREQ(r.out.return_msg, "");
      EXPECT_EQ(r.out.out_flags & PF_OutFlag_DISPLAY_ERROR_MESSAGE, 0);
    }
  }
  // Pre-render passes the checkout's failure on and answers nothing.
  nbth::SmartFrame f = frame(make_plate(host_, 6, 4, 8), 8);
  host_.faults().fail_call("checkout_layer", 1, nbth::Fault::error(PF_Interrupt_CANCEL));
  EXPECT_EQ(host_.smart_pre_render(*fx_, f).err, PF_Interrupt_CANCEL);
  const PF_LRect zero{0, 0, 0, 0};
  EXPECT_EQ(std::memcmp(&f.pre_render_output.result_rect, &zero, sizeof zero), 0);
  EXPECT_EQ(std::memcmp(&f.pre_render_output.max_result_rect, &zero, sizeof zero), 0);
}

TEST_P(PassThrough, AThrowAfterTheInputCheckoutStillChecksTheInputIn) {
  struct Case {
    const char* call;
    nbth::Fault fault;
    PF_Err expected;  // the entry point's answer to what was thrown
  };
  // Each fault strikes after the input checkout, hence one checkout and one check-in in every row.
  // A thrown int is returned as it is, bad_alloc becomes out of memory, and the throw of another
  // kind becomes the damaged-structure error.
  const Case cases[] = {
      {"checkout_output", nbth::Fault::throw_int(PF_Err_INTERNAL_STRUCT_DAMAGED), PF_Err_INTERNAL_STRUCT_DAMAGED},
      {"checkout_output", nbth::Fault::throw_bad_alloc(), PF_Err_OUT_OF_MEMORY},
      {"AcquireSuite", nbth::Fault::throw_other(), PF_Err_INTERNAL_STRUCT_DAMAGED},
      {"PF_GetPixelFormat", nbth::Fault::throw_int(PF_Err_OUT_OF_MEMORY), PF_Err_OUT_OF_MEMORY},
  };
  fx_->width = 6;
  fx_->height = 4;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.call);
    nbth::SmartFrame f = frame(make_plate(host_, 6, 4, 32), 32);
    ASSERT_EQ(host_.smart_pre_render(*fx_, f).err, PF_Err_NONE);
    host_.faults().fail_call(c.call, 1, c.fault);
    const nbth::CommandResult r = host_.smart_render(*fx_, f);
    // The first two rows fail the same call, so a fault left armed could reach the next case.
    host_.faults().clear_call(c.call);
    EXPECT_EQ(r.err, c.expected);
    EXPECT_EQ(f.pixel_checkouts, 1);
    EXPECT_EQ(f.pixel_checkins, 1);
  }
}

}  // namespace
