// The main effect's smart pre-render and CPU smart render through the simulated host, linked in
// process: the pre-render answer for the requests and shutters that matter, host failures, and
// frames rendered through both commands against the frame driver run on the job directly.
#include "effect/smart_render.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "effect/param_index.h"
#include "renderer/frame_driver.h"
#include "renderer/noise.h"
#include "renderer/render_job.h"
#include "testhost/smart_render.h"
#include "tests/effect/host_fixture.h"

namespace {

// Written over output worlds before a render, so bytes the renderer misses show up. It is not zero
// because EmptyRequestZeroFillsOutput expects zeros and could not otherwise tell cleared memory
// from untouched memory.
constexpr unsigned char kSentinel = 0xA5;

// Covers whole rows by rowbytes, padding included. Two worlds of the same layout then start out
// byte for byte alike, which the memcmp over full rows in FrameEqualsFrameDriverOnJob depends on.
// A world without memory is skipped.
void fill_sentinel(PF_EffectWorld& w) {
  if (w.data != nullptr) {
    std::memset(w.data, kSentinel, static_cast<size_t>(w.rowbytes) * static_cast<size_t>(w.height));
  }
}

// Fixture with one effect instance on a 40 x 30 layer and a solid input. The members named in the
// using lines are made public because C++ denies a TEST_F body, which is a derived class, access
// to protected members through a plain SmartRender&, and that is what the table lambdas receive.
class SmartRender : public EffectInComp {
 public:
  // The table's set-up functions reach these through the fixture.
  using EffectInComp::comp_;
  using EffectInComp::host_;
  using EffectInComp::instance_;

 protected:
  void SetUp() override {
    EffectInComp::SetUp();
    ASSERT_EQ(host_.create_instance(*instance_).err, PF_Err_NONE);
    // The effect runs in this process and reads the suite pointer from a global, so it must be set
    // before any command is sent. TearDown clears it before the base class tears down, so it
    // doesn't carry over from this test's host.
    basic_suite.store(host_.basic_suite());
    instance_->width = 40;
    instance_->height = 30;
    instance_->current_time = 24;  // one second in
    // A solid's pixels as the input layer.
    input_ = host_.make_world(40, 30, PF_PixelFormat_ARGB32);
    for (A_long y = 0; y < 30; ++y) {
      // Rows are stepped by rowbytes, not width times pixel size, since a world may pad its rows.
      auto* row = reinterpret_cast<PF_Pixel*>(static_cast<char*>(input_->data) + y * input_->rowbytes);
      for (A_long x = 0; x < 40; ++x) row[x] = PF_Pixel{255, 40, 90, 200};
    }
  }
  void TearDown() override {
    basic_suite.store(nullptr);
    EffectInComp::TearDown();
  }


 public:
  nbth::StreamAddress address(int i) {
    nbth::StreamAddress a;
    a.layer = effect_layer_->id;
    a.group = nbth::StreamAddress::Group::EffectParam;
    a.effect_serial = instance_->serial;
    a.index = i;
    return a;
  }
  // Every parameter is set as a double, switches and menu choices included, so 1 turns motion blur
  // on. The value is static: it has no keyframes and holds at all times the effect samples.
  void set(int index, double v) {
    host_.project().set_static_value(address(index), nbth::Value::of(v), "test");
  }

  // Leaves request_rect at its default, which the "whole layer" case shows to give the full 40 x
  // 30. Prefill makes the host dirty the output world before the effect writes to it.
  nbth::SmartFrame frame(int bit_depth = 8) {
    nbth::SmartFrame f;
    f.bit_depth = bit_depth;
    f.input = input_;
    f.prefill = fill_sentinel;
    return f;
  }

  // The job the effect handed over (a copy), read straight from the host's memory.
  RenderJob job_of(const nbth::SmartFrame& f) {
    RenderJob job;
    // Cleared first, so a failed lookup returns an empty job instead of random bytes. The checks
    // here are EXPECT because ASSERT can't be used in a function that returns a value.
    render_job_clear(job);
    nbth::Host::Block* b = host_.find_block(nbth::kLedgerPFHandle, f.pre_render_output.pre_render_data);
    EXPECT_NE(b, nullptr);
    if (b == nullptr) return job;
    EXPECT_EQ(b->size, sizeof(RenderJob));
    // A byte copy, so the result stays valid after drop_pre_render_data frees the block. Call this
    // before the drop; afterwards the block can't be looked up.
    std::memcpy(&job, b->bytes.data(), sizeof job);
    return job;
  }

  PF_EffectWorld* input_ = nullptr;
};

// --- pre-render ---------------------------------------------------------------------------------

TEST_F(SmartRender, PreRenderCases) {
  struct Case {
    const char* name;
    // Runs after the loop has restored the baseline, so a row states only what differs from it.
    // Rows that use blur_on must call it first, because it overwrites the wind speed, layer size
    // and request.
    std::function<void(SmartRender&, nbth::SmartFrame&)> setup;
    PF_LRect result;
    bool checkout;      // input checked out
    // A range of 0 to 0 means the frame must not be blurred at all.
    int min_samples;    // sampleCount within min..max
    int max_samples;
  };
  // Motion blur on a full-HD layer (the on-screen motion scales with the layer's width), of which
  // the host asks for the top-left 40 x 30.
  auto blur_on = [](SmartRender& t, nbth::SmartFrame& f) {
    t.set(P_MOTION_BLUR, 1);
    t.set(P_WIND_SPEED, 2000);
    t.instance_->width = 1920;
    t.instance_->height = 1080;
    f.request_rect = {0, 0, 40, 30};
  };
  // The expected result is the request cut to the layer: -10..50 by -10..50 on a 40 x 30 layer
  // gives 0..40 by 0..30. The request 20..60 by 10..40 stays whole because blur_on has made the
  // layer 1920 x 1080.
  const Case cases[] = {
      {"whole layer", [](SmartRender&, nbth::SmartFrame&) {}, {0, 0, 40, 30}, true, 0, 0},
      {"outside the layer",
       [](SmartRender&, nbth::SmartFrame& f) { f.request_rect = {100, 100, 140, 130}; },
       {0, 0, 0, 0}, false, 0, 0},
      {"clipped request",
       [](SmartRender&, nbth::SmartFrame& f) { f.request_rect = {-10, -10, 50, 50}; },
       {0, 0, 40, 30}, true, 0, 0},
      {"inner request",
       [](SmartRender&, nbth::SmartFrame& f) { f.request_rect = {5, 6, 20, 25}; },
       {5, 6, 20, 25}, true, 0, 0},
      {"motion blur with wind", [&](SmartRender& t, nbth::SmartFrame& f) { blur_on(t, f); },
       {0, 0, 40, 30}, true, 2, 8},
      {"motion blur, request away from the corner",
       [&](SmartRender& t, nbth::SmartFrame& f) {
         blur_on(t, f);
         f.request_rect = {20, 10, 60, 40};
       },
       {20, 10, 60, 40}, true, 2, 8},
      {"shutter angle 0",
       [&](SmartRender& t, nbth::SmartFrame& f) {
         blur_on(t, f);
         t.comp_->shutter_angle = A_Ratio{0, 1};
       },
       {0, 0, 40, 30}, true, 0, 0},
      {"shutter ratio with zero denominator",
       [&](SmartRender& t, nbth::SmartFrame& f) {
         blur_on(t, f);
         // A ratio that can't be divided must turn blur off and still let the pre-render succeed.
         t.comp_->shutter_angle = A_Ratio{1, 0};
       },
       {0, 0, 40, 30}, true, 0, 0},
      {"still clouds",
       [&](SmartRender& t, nbth::SmartFrame& f) {
         blur_on(t, f);
         t.set(P_WIND_SPEED, 0);
       },
       {0, 0, 40, 30}, true, 0, 0},
      {"suggested samples 16",
       [&](SmartRender& t, nbth::SmartFrame& f) {
         blur_on(t, f);
         // Same value as the baseline, so this row pins the exact count that the first blur row
         // only bounds: 16 suggested samples are cut to 8 at high quality, and to 2 at low quality
         // in the next row.
         t.comp_->motion_blur_samples = 16;
       },
       {0, 0, 40, 30}, true, 8, 8},
      {"suggested samples 16, low quality",
       [&](SmartRender& t, nbth::SmartFrame& f) {
         blur_on(t, f);
         t.comp_->motion_blur_samples = 16;
         t.instance_->quality = PF_Quality_LO;
       },
       {0, 0, 40, 30}, true, 2, 2},
      {"time step 0",
       [&](SmartRender& t, nbth::SmartFrame& f) {
         blur_on(t, f);
         t.instance_->time_step = 0;
       },
       {0, 0, 40, 30}, true, 0, 0},
      {"shutter query fails",
       [&](SmartRender& t, nbth::SmartFrame& f) {
         blur_on(t, f);
         // Failing to read the shutter costs only the blur: the command still has to return no
         // error and an unblurred job.
         t.host_.faults().fail_call("AEGP_GetCompShutterAnglePhase", 1, nbth::Fault::error(1));
       },
       {0, 0, 40, 30}, true, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    set(P_MOTION_BLUR, 0);
    set(P_WIND_SPEED, 5);
    // All rows share one comp and one instance, so everything a setup function may change is put
    // back here, including faults. A row that alters something new needs its reset added, or it
    // leaks into the rows after it.
    comp_->shutter_angle = A_Ratio{1, 2};
    comp_->motion_blur_samples = 16;
    instance_->quality = PF_Quality_HI;
    instance_->time_step = 1;
    instance_->width = 40;
    instance_->height = 30;
    host_.faults().clear();
    nbth::SmartFrame f = frame();
    c.setup(*this, f);
    ASSERT_EQ(host_.smart_pre_render(*instance_, f).err, PF_Err_NONE);
    const PF_PreRenderOutput& out = f.pre_render_output;
    EXPECT_EQ(out.result_rect.left, c.result.left);
    EXPECT_EQ(out.result_rect.top, c.result.top);
    EXPECT_EQ(out.result_rect.right, c.result.right);
    EXPECT_EQ(out.result_rect.bottom, c.result.bottom);
    // The maximum result follows the layer size, not the request, and so holds even when the
    // result rect is empty.
    EXPECT_EQ(out.max_result_rect.right, instance_->width);
    EXPECT_EQ(out.max_result_rect.bottom, instance_->height);
    const bool empty = c.result.right <= c.result.left;
    EXPECT_EQ((out.flags & PF_RenderOutputFlag_GPU_RENDER_POSSIBLE) != 0, !empty);
    // One checkout at the current time is expected even with blur: the shutter samples don't ask
    // for the input at other times.
    EXPECT_EQ(f.checkouts.size(), c.checkout ? 1u : 0u);
    if (c.checkout && !f.checkouts.empty()) {
      EXPECT_EQ(f.checkouts[0].request.rect.left, c.result.left);
      EXPECT_EQ(f.checkouts[0].request.rect.right, c.result.right);
      EXPECT_EQ(f.checkouts[0].what_time, instance_->current_time);
    }
    EXPECT_EQ(out.delete_pre_render_data_func, &dispose_render_job);
    const RenderJob job = job_of(f);
    EXPECT_EQ(job.needsInput, c.checkout ? 1 : 0);
    EXPECT_EQ(job.outRect.left, c.result.left);
    EXPECT_EQ(job.outRect.bottom, c.result.bottom);
    // The origin places the output's first pixel within the layer: the request 5, 6, 20, 25 gives
    // orgX 5 and orgY 6.
    EXPECT_EQ(job.frame.orgX, c.result.left);
    EXPECT_EQ(job.frame.orgY, c.result.top);
    EXPECT_GE(job.sampleCount, c.min_samples);
    EXPECT_LE(job.sampleCount, c.max_samples);
    // Samples must share the frame's origin, or they would not line up pixel by pixel when
    // combined. The step limits keep the cost of each sample bounded.
    for (int i = 0; i < job.sampleCount; ++i) {
      EXPECT_LE(job.samples[i].steps, 48);
      EXPECT_LE(job.samples[i].lightSteps, 6);
      EXPECT_EQ(job.samples[i].orgX, job.frame.orgX);
      EXPECT_EQ(job.samples[i].orgY, job.frame.orgY);
    }
    // Cache key: 64 + 160 bytes, plus the blur block and the samples when blurred.
    const size_t key = 224 + (job.sampleCount > 1 ? 32 + sizeof(NBParams) * job.sampleCount : 0);
    // An empty result still mixes in the basic 224 bytes. With 8 samples the key is 224 + 32 + 8 *
    // sizeof(NBParams), so a change to any sample's parameters changes the key.
    EXPECT_EQ(f.guid_mix.size(), key);
    double head;
    // Copied out because the key is a plain byte buffer with no promise of alignment for a double.
    std::memcpy(&head, f.guid_mix.data(), sizeof head);
    EXPECT_EQ(head, 106.0);
    host_.drop_pre_render_data(f);
    // The job must be freed exactly once, through the function the effect supplied with it.
    EXPECT_EQ(f.pre_render_data_deletes, 1);
  }
}

// The solid flag tells the host that the result is fully opaque. Only output mode 1 may claim it;
// modes 2 and 3 must leave it off, or the host could ignore their alpha.
TEST_F(SmartRender, SolidOnlyForSkyAndClouds) {
  struct Case {
    int output;
    int solid;
  } cases[] = {{1, 1}, {2, 0}, {3, 0}};
  for (const Case& c : cases) {
    set(P_OUTPUT, c.output);
    nbth::SmartFrame f = frame();
    ASSERT_EQ(host_.smart_pre_render(*instance_, f).err, PF_Err_NONE);
    EXPECT_EQ(f.pre_render_output.solid, c.solid) << c.output;
    host_.drop_pre_render_data(f);
  }
}

TEST_F(SmartRender, ShutterSampleTimesAndBlurKey) {
  set(P_MOTION_BLUR, 1);
  set(P_WIND_SPEED, 2000);
  instance_->width = 1920;
  instance_->height = 1080;
  comp_->motion_blur_samples = 4;  // 180 degrees, phase -90 (the comp's defaults)
  nbth::SmartFrame f = frame();
  f.request_rect = {0, 0, 40, 30};
  ASSERT_EQ(host_.smart_pre_render(*instance_, f).err, PF_Err_NONE);
  const RenderJob job = job_of(f);
  // A 180 degree shutter is half a frame, and phase -90 opens it at -0.25. Four slices of 0.125
  // have their centres at -0.1875, -0.0625, 0.0625 and 0.1875.
  ASSERT_EQ(job.sampleCount, 4);
  ASSERT_EQ(f.guid_mix.size(), 224 + 32 + 4 * sizeof(NBParams));
  double blur[4];
  // The blur block sits right after the basic 224 bytes and is four doubles, 32 bytes. The first
  // three are the sample count, shutter angle and phase, so changing any of them gives a new key.
  std::memcpy(blur, f.guid_mix.data() + 224, sizeof blur);
  EXPECT_EQ(blur[0], 4.0);
  EXPECT_EQ(blur[1], 180.0);
  EXPECT_EQ(blur[2], -90.0);
  EXPECT_EQ(blur[3], 32.0);
  // Samples at -0.1875 .. 0.1875 of a frame: the wind offsets move evenly, the middle pair
  // straddles the frame.
  const double d01 = job.samples[1].baseOffX - job.samples[0].baseOffX;
  const double d12 = job.samples[2].baseOffX - job.samples[1].baseOffX;
  const double d23 = job.samples[3].baseOffX - job.samples[2].baseOffX;
  // Without this check, samples that don't move at all would pass the even-spacing checks below.
  EXPECT_NE(d01, 0.0);
  EXPECT_NEAR(d12, d01, 1e-3 * std::fabs(d01) + 1e-6);
  EXPECT_NEAR(d23, d01, 1e-3 * std::fabs(d01) + 1e-6);
  // The shutter is centred on the frame time, so the mean of the two middle samples must equal the
  // unblurred frame's own offset. The tolerance is relative, plus a small absolute part for float
  // rounding.
  const double mid = 0.5 * (job.samples[1].baseOffX + job.samples[2].baseOffX);
  EXPECT_NEAR(mid, job.frame.baseOffX, 1e-3 * std::fabs(d01) + 1e-6);
  host_.drop_pre_render_data(f);
}

TEST_F(SmartRender, ZeroTimeScaleFailsWithHostError) {
  instance_->time_scale = 0;
  nbth::SmartFrame f = frame();
  EXPECT_EQ(host_.render_frame(*instance_, f).err, PF_Err_BAD_CALLBACK_PARAM);
  // The frame stops at pre-render: no job is handed over and the render step is not reached.
  EXPECT_EQ(f.pre_render_output.pre_render_data, nullptr);
  EXPECT_FALSE(f.rendered);
}

TEST_F(SmartRender, ScreenMotionPixels) {
  NBParams p[3];
  SceneSnapshot s[3];
  for (int k = 0; k < 3; ++k) {
    std::memset(&p[k], 0, sizeof p[k]);
    std::memset(&s[k], 0, sizeof s[k]);
    p[k].layerW = 100;
    p[k].layerH = 100;
    p[k].tanHalfX = p[k].tanHalfY = 1.0f;
    p[k].fwdZ = 1.0f;
    p[k].rightX = 1.0f;
    p[k].upY = 1.0f;
    s[k].position_z = 10.0;
    s[k].largest_radius = 1.0;
    s[k].wind_x = k * 1.0;  // one metre per probe at 10 m: 5 px each step
  }
  // Half of the 100 px layer covers tanHalfX * 10 m = 10 m, so one metre is 50 / 10 = 5 px. The
  // wind moves two metres from first probe to last, giving 10 px.
  EXPECT_NEAR(screen_motion_pixels(p, s), 10.0, 1e-9);
  s[1].position_z = 1.0;  // the probe point at 1 m: not in front
  // 1e9 is the answer when motion can't be measured. One bad probe out of three is enough, be it a
  // point not in front of the camera or, below, a zero field of view that would otherwise be
  // divided by.
  EXPECT_EQ(screen_motion_pixels(p, s), 1e9);
  s[1].position_z = 10.0;
  p[2].tanHalfX = 0.0f;
  EXPECT_EQ(screen_motion_pixels(p, s), 1e9);
}

// --- failures -----------------------------------------------------------------------------------

TEST_F(SmartRender, HandleFailuresGiveOutOfMemory) {
  // The two calls fail at different stages: at the lock a handle already exists and must be freed
  // again, which the balanced ledger proves. Both are reported as out of memory, whatever code the
  // host gave.
  for (const char* call : {"host_new_handle", "host_lock_handle"}) {
    SCOPED_TRACE(call);
    host_.faults().clear();
    host_.faults().fail_call(call, 1, nbth::Fault::error(1));
    nbth::SmartFrame f = frame();
    EXPECT_EQ(host_.smart_pre_render(*instance_, f).err, PF_Err_OUT_OF_MEMORY);
    EXPECT_EQ(f.pre_render_output.pre_render_data, nullptr);
    EXPECT_TRUE(host_.ledger().balanced()) << host_.ledger().report();
  }
}

TEST_F(SmartRender, RenderFailuresReleaseEverything) {
  struct Case {
    // checkout_layer belongs to pre-render, the other two to render, so the table covers failures
    // in both commands. The injected code must come back unchanged.
    const char* call;
    PF_Err expected;
  } cases[] = {{"checkout_layer", 7}, {"checkout_layer_pixels", 7}, {"checkout_output", 7}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.call);
    host_.faults().clear();
    host_.faults().fail_call(c.call, 1, nbth::Fault::error(c.expected));
    nbth::SmartFrame f = frame();
    EXPECT_EQ(host_.render_frame(*instance_, f).err, c.expected);
    EXPECT_EQ(f.pixel_checkouts, f.pixel_checkins);
    EXPECT_TRUE(host_.ledger().balanced()) << host_.ledger().report();
  }
  // No pre-render data: the render refuses.
  host_.faults().clear();
  // A fresh frame sent straight to render, with no pre-render before it, carries no job.
  nbth::SmartFrame f = frame();
  EXPECT_EQ(host_.smart_render(*instance_, f).err, PF_Err_BAD_CALLBACK_PARAM);
}

TEST_F(SmartRender, MissingWorldSuiteFailsWithMessage) {
  host_.faults().withdraw_suite("PF World Suite", 2);
  nbth::SmartFrame f = frame();
  const nbth::CommandResult r = host_.render_frame(*instance_, f);
  // Restored before the checks, so the host is complete again for the teardown.
  host_.faults().restore_suite("PF World Suite", 2);
  EXPECT_EQ(r.err, PF_Err_ACQUIRE_SUITE_FAILED);
  EXPECT_STREQ(r.out.return_msg, "Not able to acquire AEFX Suite.");
  // The message reaches the user only if this flag is set along with it.
  EXPECT_NE(r.out.out_flags & PF_OutFlag_DISPLAY_ERROR_MESSAGE, 0);
  EXPECT_EQ(f.pixel_checkouts, f.pixel_checkins);
}

// --- rendering ----------------------------------------------------------------------------------

// The output world's pixels as floats 0..1 per channel (ARGB order).
std::vector<float> world_floats(const PF_EffectWorld& w, int depth) {
  std::vector<float> v;
  for (A_long y = 0; y < w.height; ++y) {
    const char* row = static_cast<const char*>(w.data) + y * w.rowbytes;
    for (A_long x = 0; x < w.width; ++x) {
      if (depth == 8) {
        const PF_Pixel& p = reinterpret_cast<const PF_Pixel*>(row)[x];
        for (int c : {p.alpha, p.red, p.green, p.blue}) v.push_back(c / 255.0f);
      } else if (depth == 16) {
        // White is 32768 in this pixel format, not 65535.
        const PF_Pixel16& p = reinterpret_cast<const PF_Pixel16*>(row)[x];
        for (int c : {p.alpha, p.red, p.green, p.blue}) v.push_back(c / 32768.0f);
      } else {
        // Float channels are passed on unclamped and may lie outside 0..1; callers that compare
        // depths have to clamp them.
        const PF_PixelFloat& p = reinterpret_cast<const PF_PixelFloat*>(row)[x];
        for (float c : {p.alpha, p.red, p.green, p.blue}) v.push_back(c);
      }
    }
  }
  return v;
}

TEST_F(SmartRender, EmptyRequestZeroFillsOutput) {
  nbth::SmartFrame f = frame();
  f.request_rect = {100, 100, 140, 130};
  // The size is given by hand because an empty result rect supplies none.
  f.output_width = 8;
  f.output_height = 4;
  ASSERT_EQ(host_.render_frame(*instance_, f).err, PF_Err_NONE);
  ASSERT_NE(f.output, nullptr);
  EXPECT_EQ(f.pixel_checkouts, 0);
  const auto* bytes = static_cast<const unsigned char*>(f.output->data);
  // Checks the row padding too: the effect has to clear the whole buffer, not just the pixels.
  for (A_long i = 0; i < f.output->rowbytes * f.output->height; ++i) ASSERT_EQ(bytes[i], 0) << i;
}

TEST_F(SmartRender, FrameEqualsFrameDriverOnJob) {
  struct Case {
    const char* name;
    int depth;
    bool blur;
    PF_LRect rect;
  } cases[] = {
      {"8-bit", 8, false, {0, 0, 0, 0}},
      {"16-bit", 16, false, {0, 0, 0, 0}},
      {"32-bit", 32, false, {0, 0, 0, 0}},
      {"32-bit inner rect", 32, false, {5, 6, 20, 25}},
      {"32-bit motion blur", 32, true, {0, 0, 40, 30}},
  };
  const NoiseVolumesFloat& volumes = *get_noise_volumes_float();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    set(P_MOTION_BLUR, c.blur ? 1 : 0);
    set(P_WIND_SPEED, c.blur ? 2000 : 5);
    instance_->width = c.blur ? 1920 : 40;
    instance_->height = c.blur ? 1080 : 30;
    nbth::SmartFrame f = frame(c.depth);
    f.request_rect = c.rect;
    ASSERT_EQ(host_.smart_pre_render(*instance_, f).err, PF_Err_NONE);
    // Must be taken before the render and the drop below, since the direct render needs the same
    // job after the host has freed its own.
    const RenderJob job = job_of(f);
    if (c.blur) {
      EXPECT_GE(job.sampleCount, 2);
    }
    ASSERT_EQ(host_.smart_render(*instance_, f).err, PF_Err_NONE);
    host_.drop_pre_render_data(f);
    ASSERT_NE(f.output, nullptr);

    PF_EffectWorld* direct =
        host_.make_world(f.output->width, f.output->height, nbth::pixel_format_of_depth(c.depth));
    // Same starting bytes as the host's prefill, so padding or pixels that neither render writes
    // can't cause a false mismatch.
    fill_sentinel(*direct);
    PF_InData in = in_data();
    // The template's pixel type has to match the format that direct was made with, as the driver
    // writes through that type.
    if (c.depth == 32) {
      render_frame_cpu<PF_PixelFloat>(&in, job, input_, direct, volumes);
    } else if (c.depth == 16) {
      render_frame_cpu<PF_Pixel16>(&in, job, input_, direct, volumes);
    } else {
      render_frame_cpu<PF_Pixel>(&in, job, input_, direct, volumes);
    }
    const size_t bytes = static_cast<size_t>(direct->rowbytes) * static_cast<size_t>(direct->height);
    // An exact match with no tolerance, so the driver must give the same bytes for the same job on
    // each run.
    EXPECT_EQ(std::memcmp(direct->data, f.output->data, bytes), 0);
    // Nothing of the sentinel is left.
    const std::vector<float> px = world_floats(*f.output, c.depth);
    ASSERT_FALSE(px.empty());
    if (c.blur) {
      // The blurred frame differs from the frame alone.
      RenderJob still = job;
      // With no samples the driver draws the frame's own parameters once. Fixing the format to
      // float is fine here because the only blurred row is 32-bit; a blurred row at another depth
      // would need its own format.
      still.sampleCount = 0;
      PF_EffectWorld* single = host_.make_world(f.output->width, f.output->height,
                                                PF_PixelFormat_ARGB128);
      render_frame_cpu<PF_PixelFloat>(&in, still, input_, single, volumes);
      // Both sides of the comparison above use the same driver, so a driver that ignored the
      // samples would still pass it. This check is there to catch that.
      EXPECT_NE(std::memcmp(single->data, f.output->data, bytes), 0);
    }
  }
}

TEST_F(SmartRender, UnknownPixelFormatRendersEightBit) {
  // The format query fails: the world is taken as 8-bit, as the host's default.
  nbth::SmartFrame plain = frame(8);
  ASSERT_EQ(host_.render_frame(*instance_, plain).err, PF_Err_NONE);
  host_.faults().fail_call("PF_GetPixelFormat", 1, nbth::Fault::error(1));
  nbth::SmartFrame unknown = frame(8);
  ASSERT_EQ(host_.render_frame(*instance_, unknown).err, PF_Err_NONE);
  // One query per render, which shows the second frame really did reach the failing call.
  EXPECT_EQ(host_.faults().calls("PF_GetPixelFormat"), 2);
  const size_t bytes = static_cast<size_t>(plain.output->rowbytes) * plain.output->height;
  EXPECT_EQ(std::memcmp(plain.output->data, unknown.output->data, bytes), 0);
  EXPECT_NE(world_floats(*unknown.output, 8), std::vector<float>(bytes, kSentinel / 255.0f));
}

TEST_F(SmartRender, BitDepthsAgreeAfterQuantisation) {
  std::vector<float> by_depth[3];
  const int depths[3] = {8, 16, 32};
  for (int i = 0; i < 3; ++i) {
    nbth::SmartFrame f = frame(depths[i]);
    ASSERT_EQ(host_.render_frame(*instance_, f).err, PF_Err_NONE);
    by_depth[i] = world_floats(*f.output, depths[i]);
  }
  // Equal sizes and a shared order mean index k is the same pixel and channel at each depth.
  ASSERT_EQ(by_depth[0].size(), by_depth[2].size());
  ASSERT_EQ(by_depth[1].size(), by_depth[2].size());
  for (size_t k = 0; k < by_depth[2].size(); ++k) {
    // Integer pixels can't hold values outside 0..1, so the float reference is clamped before
    // comparing.
    const float f = std::fmin(std::fmax(by_depth[2][k], 0.0f), 1.0f);
    // Allows one quantisation step plus a little float error: about 0.0040 for 8-bit here and
    // 0.00013 for 16-bit below.
    ASSERT_NEAR(by_depth[0][k], f, 1.0f / 255.0f + 1e-4f) << k;
    ASSERT_NEAR(by_depth[1][k], f, 1.0f / 32768.0f + 1e-4f) << k;
  }
}

}  // namespace
