// The CUDA GPU smart render through the simulated host, with the Windows deliverable's code linked
// in on the emulated device images and the fake runtime: device set-up and set-down, every failure
// of the frame with its code and whether the CPU fallback ran, the band budget, the abort between
// bands, the toon pass, and the device buffers freed in order on every way out.
#include <gtest/gtest.h>
#include <vector_functions.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "effect/param_index.h"
#include "gpu/cuda/cuda_backend.h"
#include "gpu/cuda/cuda_launch.h"
#include "host/gpu_failure.h"
#include "host/plugin_state.h"
#include "renderer/frame_driver.h"
#include "renderer/noise.h"
#include "testhost/gpu_road.h"
#include "testhost/smart_render.h"
#include "tests/effect/host_fixture.h"
#include "tests/gpu/blurred_requests.h"
#include "tests/gpu/fake_cuda_runtime.h"

namespace {

// Drives GPU frames through the simulated host and checks them in two ways: the pixels against a
// CPU render of the same job, and the fake runtime's log for which road was taken. A test sets
// parameters and faults, pre-renders, copies the job, renders, and then reads the output, the log
// and the launches. The job has to be copied before the pre-render data is dropped. Output buffers
// start as NaN so that pixels left unwritten show up. The fake's log and counters are shared by
// the whole process, so looping tests reset them for each case.
const float kNaN = std::numeric_limits<float>::quiet_NaN();
// The failure text goes between these two, and stderr is compared with the whole line, so extra
// output fails a test as well.
const char* const kLinePrefix = "Nimbrelle: GPU frame failed (";
const char* const kLineSuffix = "); rendered on the CPU instead.\n";

// Fills the row padding too: a row of 45 pixels at 16 bytes is 720 bytes, or 180 floats.
void fill_nan(PF_EffectWorld& w) {
  float* p = static_cast<float*>(w.data);
  const size_t n = static_cast<size_t>(w.rowbytes / 4) * static_cast<size_t>(w.height);
  for (size_t i = 0; i < n; ++i) p[i] = kNaN;
}

// host_, instance_ and the helpers are public because the set-up lambdas of the Failures table
// reach them through a GpuFrames reference, where protected access would not compile.
class GpuFrames : public EffectInComp {
 public:
  using EffectInComp::host_;
  using EffectInComp::instance_;

 protected:
  void SetUp() override {
    // The base comes first: the lines below use its host and instance.
    EffectInComp::SetUp();
    // A fatal failure here skips the test body, but TearDown still runs.
    ASSERT_EQ(host_.create_instance(*instance_).err, PF_Err_NONE);
    basic_suite.store(host_.basic_suite());
    instance_->width = 40;
    instance_->height = 30;
    instance_->current_time = 24;
    fake_cuda::reset();
    // Values stored by an earlier test would otherwise carry over into this one.
    for (auto& m : kernel_max_threads) m.store(0);
    // The failure line is printed once per process; zero lets the next failure print it again.
    gpu_failure_logged.store(0);
  }
  void TearDown() override {
    // Checked before reset(), which frees the blocks and would bring the count to zero.
    EXPECT_EQ(fake_cuda::live_allocations(), 0u);
    fake_cuda::reset();
    basic_suite.store(nullptr);
    EffectInComp::TearDown();
  }

 public:
  // A failed ASSERT returns from this helper only; the calling test goes on with its next line.
  void choose_preset(int preset) { ASSERT_EQ(host_.user_edit(*instance_, P_PRESET, nbth::Value::of(preset)).err, 0); }

  // A GPU frame; with `input`, the layer's pixels are a GPU world of their own.
  nbth::SmartFrame gpu_frame(bool input = false, A_long pitch = 0) {
    nbth::SmartFrame f;
    f.gpu = true;
    f.output_pitch = pitch;
    f.prefill = fill_nan;
    if (input) {
      PF_EffectWorld* in = nbth::make_gpu_world(host_, instance_->width, instance_->height, instance_->width + 3);
      float* p = static_cast<float*>(in->data);
      for (A_long y = 0; y < in->height; ++y) {
        for (A_long x = 0; x < in->width; ++x) {
          // Rows are stepped by rowbytes / 16, the pitch in pixels, not by the width, so the
          // padding is skipped.
          float* px = p + (static_cast<size_t>(y) * (in->rowbytes / 16) + x) * 4;
          // The values depend on column and row, so a shifted or transposed read changes the
          // frame. Pixel (3, 4) holds 0.2, 0.03, 0.08 and 7 % 5 / 4 = 0.5; the fourth channel
          // cycles through 0, 0.25, 0.5, 0.75 and 1.
          px[0] = 0.2f;
          px[1] = 0.01f * static_cast<float>(x);
          px[2] = 0.02f * static_cast<float>(y);
          px[3] = static_cast<float>((x + y) % 5) / 4.0f;
        }
      }
      f.input = in;
    }
    return f;
  }

  // The job the effect handed over, read from the host's memory.
  RenderJob job_of(const nbth::SmartFrame& f) { return blurred_requests::job_of(host_, f); }

  // The frame the CPU fallback renders for the job, in the output world's layout.
  std::vector<float> cpu_frame(const RenderJob& job, const nbth::SmartFrame& f) {
    const PF_EffectWorld& out = *f.output;
    const std::uint32_t pitch = static_cast<std::uint32_t>(out.rowbytes / 16);
    // Has the pitch of the output world, which same_frame relies on when it uses one row offset
    // for both buffers.
    std::vector<float> dst(static_cast<size_t>(pitch) * out.height * 4, kNaN);
    const PF_EffectWorld* in = f.input;
    // The job decides as well as the frame: a caller that clears needsInput gets the frame without
    // its input even though the input world exists.
    const bool has = in != nullptr && job.needsInput != 0;
    PF_InData in_data{};
    // The input's position is passed relative to the output: with the output's left edge at 9 and
    // the input's at 12, the offset is 3.
    EXPECT_EQ(render_frame_cpu_fallback(&in_data, &job, has ? static_cast<const float*>(in->data) : nullptr,
                                        has ? in->width : 0, has ? in->height : 0,
                                        has ? static_cast<std::uint32_t>(in->rowbytes / 16) : 0,
                                        job.inRect.left - job.outRect.left, job.inRect.top - job.outRect.top,
                                        has ? 1 : 0, dst.data(), out.width, out.height, pitch),
              0);
    return dst;
  }

  // Whether the output world holds `expected` in every pixel of its width (bitwise).
  static bool same_frame(const PF_EffectWorld& out, const std::vector<float>& expected) {
    // With a pitch of 45 and a width of 40, row 2 starts at float 360 and 640 bytes are compared;
    // the 5 padding pixels are left out. Comparing bytes tells 0 from -0 and lets equal NaN
    // patterns match.
    const size_t pitch = static_cast<size_t>(out.rowbytes / 16);
    for (A_long y = 0; y < out.height; ++y) {
      const size_t row = static_cast<size_t>(y) * pitch * 4;
      if (std::memcmp(static_cast<const float*>(out.data) + row, expected.data() + row,
                      static_cast<size_t>(out.width) * 16) != 0) {
        return false;
      }
    }
    return true;
  }
};

// Matches the whole entry, so a call that failed, whose entry ends in its error code, is not found
// by its plain text.
bool logged(const std::string& call) {
  const std::vector<std::string> c = fake_cuda::calls();
  return std::find(c.begin(), c.end(), call) != c.end();
}

// The sizes freed, in order, and the sizes of the allocations that succeeded, in order.
std::vector<std::string> frees() {
  std::vector<std::string> out;
  for (const std::string& c : fake_cuda::calls()) {
    // The 9 is the length of the prefix. Freeing an unknown pointer adds the word "unknown" to the
    // list, which then no longer equals allocations().
    if (c.rfind("cudaFree ", 0) == 0) out.push_back(c.substr(9));
  }
  return out;
}
// Failed allocations are left out because they have nothing to free. Comparing this list with
// frees() therefore checks both that nothing leaked and that blocks are freed in the order they
// were taken, not in reverse.
std::vector<std::string> allocations() {
  std::vector<std::string> out;
  for (const std::string& c : fake_cuda::calls()) {
    if (c.rfind("cudaMalloc ", 0) == 0 && c.find(" -> ") == std::string::npos) out.push_back(c.substr(11));
  }
  return out;
}

// Matches part of the name, so "NBAccumKernel" finds the entries of all formations. Launches that
// failed or were only recorded are included.
std::vector<fake_cuda::Launch> launches_of(const std::string& kernel_part) {
  std::vector<fake_cuda::Launch> out;
  for (const fake_cuda::Launch& l : fake_cuda::launches()) {
    if (l.kernel.find(kernel_part) != std::string::npos) out.push_back(l);
  }
  return out;
}

TEST_F(GpuFrames, DeviceSetUpDeclaresFloatGpuRenderingForCuda) {
  struct Case {
    PF_GPU_Framework what;
    bool declares;
  } cases[] = {{PF_GPU_Framework_CUDA, true}, {PF_GPU_Framework_METAL, false}, {PF_GPU_Framework_NONE, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    PF_GPUDeviceSetupInput input{c.what, 0};
    // A non-null start value shows that the null checked below was written by the command.
    PF_GPUDeviceSetupOutput output{reinterpret_cast<void*>(0x1234)};
    PF_GPUDeviceSetupExtra extra{&input, &output};
    const nbth::CommandResult r = host_.command(*instance_, PF_Cmd_GPU_DEVICE_SETUP, &extra);
    EXPECT_EQ(r.err, PF_Err_NONE);
    EXPECT_EQ(output.gpu_data, nullptr);
    // Compares the whole field, so for CUDA no other flag may be set with it.
    EXPECT_EQ(r.out.out_flags2 == PF_OutFlag2_SUPPORTS_GPU_RENDER_F32, c.declares);
    EXPECT_EQ(nbth::gpu_device_setdown(host_, *instance_, c.what).err, PF_Err_NONE);
  }
  EXPECT_TRUE(fake_cuda::calls().empty());  // nothing queried, nothing allocated
}

TEST_F(GpuFrames, OtherFrameworksAreNotRendered) {
  nbth::SmartFrame f = gpu_frame();
  ASSERT_EQ(host_.smart_pre_render(*instance_, f).err, PF_Err_NONE);
  // An unchanged count after the command shows that it returned before taking the Handle suite.
  const int before = host_.acquisitions("PF Handle Suite", 2);
  // Built by hand, with real pre-render data and null callbacks, so only the framework differs
  // from a frame that could be rendered.
  PF_SmartRenderInput input{};
  input.pre_render_data = f.pre_render_output.pre_render_data;
  input.what_gpu = PF_GPU_Framework_METAL;
  PF_SmartRenderExtra extra{&input, nullptr};
  EXPECT_EQ(host_.command(*instance_, PF_Cmd_SMART_RENDER_GPU, &extra).err, PF_Err_NONE);
  EXPECT_EQ(host_.acquisitions("PF Handle Suite", 2), before);
  // The command was sent directly, so the test drops the pre-render data itself.
  host_.drop_pre_render_data(f);
  EXPECT_TRUE(fake_cuda::calls().empty());
}

TEST_F(GpuFrames, NoPreRenderDataIsABadCallbackParameter) {
  // Zeroed, so pre_render_data is null, while the framework is the accepted one: the error can
  // only be about the data.
  PF_SmartRenderInput input{};
  input.what_gpu = PF_GPU_Framework_CUDA;
  PF_SmartRenderExtra extra{&input, nullptr};
  EXPECT_EQ(host_.command(*instance_, PF_Cmd_SMART_RENDER_GPU, &extra).err, PF_Err_BAD_CALLBACK_PARAM);
  EXPECT_TRUE(fake_cuda::calls().empty());
}

TEST_F(GpuFrames, FrameEqualsTheCpuFallback) {
  struct Case {
    const char* name;
    int preset;  // 0: the default
    bool input;
    A_long pitch;
  } cases[] = {
      {"default look", 0, false, 0},
      {"composited over a GPU input, padded rows", 0, true, 45},
      {"toon", 7, false, 0},
      {"toon over a GPU input", 7, true, 41},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fake_cuda::reset();
    // Preset 0 means no edit, and a chosen preset stays on the instance. The two default rows
    // therefore have to come before the toon rows.
    if (c.preset != 0) choose_preset(c.preset);
    set(P_OUTPUT, c.input ? 3 : 1);
    testing::internal::CaptureStderr();
    nbth::SmartFrame f = gpu_frame(c.input, c.pitch);
    ASSERT_EQ(host_.smart_pre_render(*instance_, f).err, PF_Err_NONE);
    // A copy, still usable for the comparison after the host's data is dropped.
    const RenderJob job = job_of(f);
    ASSERT_EQ(host_.smart_render(*instance_, f).err, PF_Err_NONE);
    host_.drop_pre_render_data(f);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    EXPECT_EQ(job.needsInput, c.input ? 1 : 0);
    // cpu_frame renders the job again from scratch, so both roads work from the same record and
    // input.
    EXPECT_TRUE(same_frame(*f.output, cpu_frame(job, f)));
    EXPECT_FALSE(logged("cudaDeviceSynchronize"));  // no fallback
    EXPECT_EQ(launches_of("NBToonAAKernel").size(), c.preset == 7 ? 1u : 0u);
    // One launch is one band: 40 x 30 is 1,200 pixels, below even the smallest budget in
    // BandsOfAFrame, 32,768.
    EXPECT_EQ(launches_of("NBRenderKernel_F2").size(), 1u);
    EXPECT_EQ(frees(), allocations());
  }
}

// A motion-blurred frame over requests anywhere in the layer, the edge-crossing ones included: on the
// GPU (every sample accumulated, no fallback) the same pixels as the CPU road's frame of the request.
TEST_F(GpuFrames, BlurredFramesOverAnyRequestEqualTheCpuRoad) {
  using namespace blurred_requests;
  set(P_OUTPUT, 1);
  set(P_MOTION_BLUR, 1);
  set(P_WIND_SPEED, kWindSpeed);
  instance_->width = kLayerW;
  instance_->height = kLayerH;
  instance_->time_step = kFrameStep;
  for (const Request& r : kRequests) {
    SCOPED_TRACE(r.name);
    fake_cuda::reset();
    nbth::SmartFrame f = gpu_frame();
    f.request_rect = r.rect;
    RenderJob job;
    // Stops the test if an assertion inside the helper fails; the job is read right after this.
    ASSERT_NO_FATAL_FAILURE(render_blurred_request(host_, *instance_, f, r, &job));
    // A band is resolved once, after its samples, so the resolve launches give the number of
    // bands.
    const size_t bands = launches_of("NBResolveKernel").size();
    EXPECT_GE(bands, 1u);
    // Each band accumulates every sample: 2 bands of 3 samples make 6 launches.
    EXPECT_EQ(launches_of("NBAccumKernel").size(), bands * static_cast<size_t>(job.sampleCount));
    EXPECT_FALSE(logged("cudaDeviceSynchronize"));  // no fallback
    EXPECT_EQ(frees(), allocations());

    const nbth::SmartFrame cpu = cpu_road_frame(host_, *instance_, r.rect);
    ASSERT_NE(cpu.output, nullptr);
    EXPECT_EQ(differing_pixels(*f.output, *cpu.output), 0);
  }
}

// Every way a GPU frame can fail, with its code and whether the frame was rendered on the CPU.
TEST_F(GpuFrames, Failures) {
  using Setup = std::function<void(GpuFrames&, nbth::SmartFrame&)>;
  // The two hooks differ in time. before_pre_render shapes the job, such as its samples or
  // rectangle; before_render adds a fault once the job exists, so that pre-render itself does not
  // hit it.
  struct Case {
    const char* name;
    Setup before_pre_render;  // may be null
    Setup before_render;      // may be null
    bool input;
    PF_Err expected;
    const char* gpu_error;  // the failure line's text; null: no line, no fallback
  };
  auto withdraw = [](const char* suite, int version) {
    // Captures by value because the returned function runs long after withdraw has returned.
    return [=](GpuFrames& t, nbth::SmartFrame&) { t.host_.faults().withdraw_suite(suite, version); };
  };
  auto fail = [](const char* call, PF_Err err) {
    return [=](GpuFrames& t, nbth::SmartFrame&) { t.host_.faults().fail_call(call, 1, nbth::Fault::error(err)); };
  };
  // Clouds that move across a full-size layer: shutter samples; a small part of it is rendered.
  const Setup blur = [](GpuFrames& t, nbth::SmartFrame& f) {
    // The full layer size is what the shutter samples are chosen for, while the request covers
    // only 48 x 32 = 1,536 pixels. That stays in one band, hence "launch 1/1" in the blurred rows.
    t.set(P_MOTION_BLUR, 1);
    t.set(P_WIND_SPEED, 2000);
    t.instance_->width = 1920;
    t.instance_->height = 1080;
    f.request_rect = {900, 500, 948, 532};
  };
  auto toon = [](GpuFrames& t, nbth::SmartFrame&) { t.choose_preset(7); };
  // The Nth-call faults depend on the order of the calls. Allocations and copies go base noise,
  // then detail noise; the third allocation is the motion-blur sums. The first synchronisation
  // belongs to the render pass and the second to the toon pass. A change of that order in the back
  // end moves these faults to other steps.
  const Case cases[] = {
      {"Handle suite missing", nullptr, withdraw("PF Handle Suite", 2), false, PF_Err_ACQUIRE_SUITE_FAILED, nullptr},
      {"GPU Device suite missing", nullptr, withdraw("PF GPU Device Suite", 1), false, PF_Err_ACQUIRE_SUITE_FAILED,
       nullptr},
      {"World suite missing", nullptr, withdraw("PF World Suite", 2), false, PF_Err_ACQUIRE_SUITE_FAILED, nullptr},
      {"job lock fails", nullptr, fail("host_lock_handle", 1), false, PF_Err_BAD_CALLBACK_PARAM, nullptr},
      {"empty output rectangle",
       [](GpuFrames&, nbth::SmartFrame& f) {
         // The request starts at (100, 100), outside the 40 x 30 layer, so nothing is left to
         // render.
         f.request_rect = {100, 100, 140, 130};
         f.output_width = 4;
         f.output_height = 4;
       },
       nullptr, false, PF_Err_NONE, nullptr},
      {"input checkout error", nullptr, fail("checkout_layer_pixels", 7), true, 7, nullptr},
      {"output checkout error", nullptr, fail("checkout_output", 9), false, 9, nullptr},
      {"no output world", nullptr, [](GpuFrames&, nbth::SmartFrame& f) { f.no_output_world = true; }, true,
       PF_Err_BAD_CALLBACK_PARAM, nullptr},
      {"pixel format query error", nullptr, fail("PF_GetPixelFormat", 11), false, 11, nullptr},
      {"not a 128-bit GPU world", nullptr,
       [](GpuFrames&, nbth::SmartFrame& f) { f.gpu_output_format = PF_PixelFormat_ARGB128; }, false,
       PF_Err_UNRECOGNIZED_PARAM_TYPE, nullptr},
      {"output device pointer error", nullptr, fail("GetGPUWorldData", 12), false, 12, nullptr},
      {"output device pointer null", nullptr,
       [](GpuFrames&, nbth::SmartFrame& f) {
         // Replaces the NaN fill: the output world exists and passes the earlier checks, but its
         // pointer is null.
         f.prefill = [](PF_EffectWorld& w) { w.data = nullptr; };
       },
       false, PF_Err_INTERNAL_STRUCT_DAMAGED, nullptr},
      {"input device pointer error: rendered without input", nullptr, fail("GetGPUWorldData", 3), true, PF_Err_NONE,
       nullptr},
      {"noise volumes unavailable", nullptr,
       [](GpuFrames&, nbth::SmartFrame&) {
         noise_testing::reset();
         noise_testing::fail_allocation(1);
       },
       false, PF_Err_OUT_OF_MEMORY, nullptr},
      {"base noise allocation", nullptr, [](GpuFrames&, nbth::SmartFrame&) { fake_cuda::config().fail_malloc_nth = 1; },
       false, PF_Err_NONE, "noise upload: out of memory"},
      {"detail noise allocation", nullptr,
       [](GpuFrames&, nbth::SmartFrame&) { fake_cuda::config().fail_malloc_nth = 2; }, false, PF_Err_NONE,
       "noise upload: out of memory"},
      {"base noise upload", nullptr, [](GpuFrames&, nbth::SmartFrame&) { fake_cuda::config().fail_memcpy_nth = 1; },
       false, PF_Err_NONE, "noise upload: invalid argument"},
      {"detail noise upload", nullptr, [](GpuFrames&, nbth::SmartFrame&) { fake_cuda::config().fail_memcpy_nth = 2; },
       false, PF_Err_NONE, "noise upload: invalid argument"},
      {"motion-blur sums allocation", blur,
       [](GpuFrames&, nbth::SmartFrame&) { fake_cuda::config().fail_malloc_nth = 3; }, false, PF_Err_NONE,
       "noise upload: out of memory"},
      {"render launch", nullptr,
       [](GpuFrames&, nbth::SmartFrame&) { fake_cuda::config().launch_faults.push_back({"NBRenderKernel", 0, 0}); },
       true, PF_Err_NONE, "launch 1/1: unspecified launch failure"},
      {"render synchronisation", nullptr, [](GpuFrames&, nbth::SmartFrame&) { fake_cuda::config().fail_sync_nth = 1; },
       false, PF_Err_NONE, "launch 1/1: unspecified launch failure"},
      {"accumulate launch", blur,
       [](GpuFrames&, nbth::SmartFrame&) { fake_cuda::config().launch_faults.push_back({"NBAccumKernel", 0, 1}); },
       false, PF_Err_NONE, "launch 1/1: unspecified launch failure"},
      {"resolve launch", blur,
       [](GpuFrames&, nbth::SmartFrame&) { fake_cuda::config().launch_faults.push_back({"NBResolveKernel", 0, 0}); },
       false, PF_Err_NONE, "launch 1/1: unspecified launch failure"},
      {"toon launch", toon,
       [](GpuFrames&, nbth::SmartFrame&) { fake_cuda::config().launch_faults.push_back({"NBToonAAKernel", 0, 0}); },
       false, PF_Err_NONE, "toon pass: unspecified launch failure"},
      {"toon synchronisation", toon,
       [](GpuFrames&, nbth::SmartFrame&) {
         fake_cuda::config().fail_sync_nth = 2;
         // A code other than the default shows that the line reports the error the synchronisation
         // returned. Its text is the fake's fallback string for codes it has no name for.
         fake_cuda::config().sync_error = cudaErrorIllegalAddress;
       },
       false, PF_Err_NONE, "toon pass: fake CUDA error"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case starts from the default look.
    choose_preset(2);
    set(P_MOTION_BLUR, 0);
    set(P_OUTPUT, c.input ? 3 : 1);
    // The blurred rows leave a 1920 x 1080 layer behind.
    instance_->width = 40;
    instance_->height = 30;
    fake_cuda::reset();
    // Without this only the first falling-back row would print its line.
    gpu_failure_logged.store(0);
    nbth::SmartFrame f = gpu_frame(c.input);
    if (c.before_pre_render) c.before_pre_render(*this, f);
    ASSERT_EQ(host_.smart_pre_render(*instance_, f).err, PF_Err_NONE);
    const RenderJob job = job_of(f);
    const std::string name = c.name;
    // Rows are picked by words in their names, here and further down, so renaming a row can switch
    // off its checks.
    if (name.find("accumulate") != std::string::npos || name.find("resolve") != std::string::npos ||
        name.find("motion-blur") != std::string::npos) {
      ASSERT_GE(job.sampleCount, 2);  // the row is about a blurred frame
    }
    if (c.before_render) c.before_render(*this, f);
    testing::internal::CaptureStderr();
    const nbth::CommandResult r = host_.smart_render(*instance_, f);
    const std::string err = testing::internal::GetCapturedStderr();
    // Faults are switched off before the comparison below, which renders on the CPU in this same
    // process.
    host_.faults().clear();
    noise_testing::fail_allocation(0);
    host_.drop_pre_render_data(f);

    EXPECT_EQ(r.err, c.expected);
    // Holds on the error ways out too: a layer checked out before the failure still has to be
    // checked in.
    EXPECT_EQ(f.pixel_checkouts, f.pixel_checkins);
    if (c.expected == PF_Err_ACQUIRE_SUITE_FAILED) {
      EXPECT_STREQ(r.out.return_msg, "Not able to acquire AEFX Suite.");
      EXPECT_NE(r.out.out_flags & PF_OutFlag_DISPLAY_ERROR_MESSAGE, 0);
    }
    const bool fallback = c.gpu_error != nullptr;
    EXPECT_EQ(err, fallback ? std::string(kLinePrefix) + c.gpu_error + kLineSuffix : std::string());
    EXPECT_EQ(gpu_failure_logged.load(), fallback ? 1 : 0);
    // The fallback renders on the host and uploads the whole output buffer in one copy, so a copy
    // of exactly this size marks it. An unpadded 40 x 30 output gives 640 x 30 = 19200 bytes.
    const std::string out_copy = "cudaMemcpy H2D " + std::to_string(f.output != nullptr ? f.output->rowbytes * f.output->height : 0);
    EXPECT_EQ(logged(out_copy), fallback);
    // Frames that end in an error without a fallback have no defined pixels, so they are not
    // compared.
    if (fallback || (c.expected == PF_Err_NONE && !render_job_rect_empty(job.outRect))) {
      ASSERT_NE(f.output, nullptr);
      // The frame is there: from the GPU, or rendered on the CPU into the same buffer.
      RenderJob expected_job = job;
      // The job was made with an input, but the GPU frame went on without it; the reference has to
      // do the same.
      if (std::string(c.name).find("without input") != std::string::npos) expected_job.needsInput = 0;
      EXPECT_TRUE(same_frame(*f.output, cpu_frame(expected_job, f)));
    }
    if (std::string(c.name) == "empty output rectangle") {
      EXPECT_EQ(f.output_checkouts, 0);  // the output is not even asked for
      EXPECT_TRUE(fake_cuda::calls().empty());
    }
    // Whatever was allocated went back, in the order it was taken.
    EXPECT_EQ(frees(), allocations());
    EXPECT_EQ(fake_cuda::live_allocations(), 0u);
  }
}

TEST_F(GpuFrames, ToonRecordAllocationFailureLeavesOutTheToonPass) {
  choose_preset(7);
  // The anti-aliased reference is rendered before the reset and the fault, with the same look and
  // size.
  nbth::SmartFrame full = gpu_frame();
  ASSERT_EQ(host_.render_frame(*instance_, full).err, PF_Err_NONE);
  ASSERT_EQ(launches_of("NBToonAAKernel").size(), 1u);

  fake_cuda::reset();
  fake_cuda::config().fail_malloc_nth = 3;  // base, detail, then the toon records
  testing::internal::CaptureStderr();
  nbth::SmartFrame f = gpu_frame();
  ASSERT_EQ(host_.render_frame(*instance_, f).err, PF_Err_NONE);
  // Losing the toon records does not count as a failed frame: no line is printed and no fallback
  // runs.
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  EXPECT_TRUE(launches_of("NBToonAAKernel").empty());
  EXPECT_FALSE(logged("cudaDeviceSynchronize"));
  EXPECT_EQ(allocations().size(), 2u);
  EXPECT_EQ(frees(), allocations());
  // The frame is pass one alone: complete, and different from the anti-aliased one.
  const float* a = static_cast<const float*>(f.output->data);
  const size_t n = static_cast<size_t>(f.output->rowbytes / 4) * f.output->height;
  // Counts over the whole buffer, which began as NaN, so a pixel that was not written would be
  // found.
  EXPECT_EQ(std::count_if(a, a + n, [](float v) { return std::isnan(v); }), 0);
  EXPECT_NE(std::memcmp(a, full.output->data, n * 4), 0);
}

// The budget is pixels per launch, and bands are the pixel count divided by it, rounded up: 1920 x
// 1080 is 2,073,600 pixels, and 2,073,600 / 131,072 = 15.8 gives 16. Halving the steps from 96 to
// 48 doubles the budget. It stays between 32,768 and 524,288 in these rows, and zero or negative
// step counts get the same budget as 1/1.
TEST(CudaBandBudget, BandsOfAFrame) {
  struct Case {
    std::uint32_t w, h;
    int steps, light_steps;
    std::uint64_t budget;
    std::uint32_t bands;
  } cases[] = {
      {1920, 1080, 96, 6, 131072, 16},   {1920, 1080, 1, 1, 524288, 4},  {1920, 1080, 48, 6, 262144, 8},
      {1920, 1080, 160, 8, 58982, 36},   {1920, 1080, 0, -3, 524288, 4}, {1920, 1080, 4000, 8, 32768, 64},
      {4000, 7, 160, 8, 58982, 1},       {100, 1, 96, 6, 131072, 1},     {1, 4096, 2000, 2000, 32768, 1},
      {64, 17, 96, 6, 131072, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.w << "x" << c.h << " " << c.steps << "/" << c.light_steps);
    EXPECT_EQ(cuda_pixel_budget(c.steps, c.light_steps), c.budget);
    EXPECT_EQ(cuda_band_count(c.w, c.h, c.steps, c.light_steps), c.bands);
  }
}

// Full-size frames launch band by band; the launches are recorded, not run.
TEST_F(GpuFrames, FullFramesLaunchTheirBands) {
  struct Case {
    int quality;
    A_long w, h;
    std::uint32_t bands;
  } cases[] = {{NB_QUAL_HIGH, 1920, 1080, 16}, {NB_QUAL_DRAFT, 1920, 1080, 4}, {NB_QUAL_HIGH, 1920, 7, 1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.w << "x" << c.h << " quality " << c.quality);
    set(P_QUALITY, c.quality);
    instance_->width = c.w;
    instance_->height = c.h;
    fake_cuda::reset();
    // Keeps the full-size frames cheap. No pixels are written, so only the launches can be
    // checked.
    fake_cuda::config().record_only = true;
    nbth::SmartFrame f = gpu_frame();
    ASSERT_EQ(host_.render_frame(*instance_, f).err, PF_Err_NONE);
    const std::vector<fake_cuda::Launch> l = launches_of("NBRenderKernel");
    // Fatal, because the loop below indexes the list by band.
    ASSERT_EQ(l.size(), c.bands);
    // Bands are launched in ascending order, and each launch carries the same total.
    for (std::uint32_t i = 0; i < c.bands; ++i) {
      EXPECT_EQ(l[i].band(), i);
      EXPECT_EQ(l[i].band_count(), c.bands);
    }
  }
}

TEST_F(GpuFrames, AbortBetweenBandsEndsTheFrame) {
  set(P_QUALITY, NB_QUAL_DRAFT);
  instance_->width = 1920;
  instance_->height = 1080;
  fake_cuda::config().record_only = true;
  int polls = 0;
  // Cancels at the first poll. Since one launch is still expected, the poll has to come after band
  // 0 rather than before it.
  host_.set_abort([&]() { return ++polls >= 1 ? PF_Interrupt_CANCEL : PF_Err_NONE; });
  testing::internal::CaptureStderr();
  nbth::SmartFrame f = gpu_frame();
  EXPECT_EQ(host_.render_frame(*instance_, f).err, PF_Interrupt_CANCEL);
  host_.set_abort(nullptr);
  // An abort is not a GPU failure: it prints nothing and starts no CPU fallback, and the host's
  // code is returned as it came.
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  // Once cancelled, the host is not asked again on the way out.
  EXPECT_EQ(polls, 1);
  const std::vector<fake_cuda::Launch> l = launches_of("NBRenderKernel");
  ASSERT_EQ(l.size(), 1u);
  EXPECT_EQ(l[0].band_count(), 4u);
  EXPECT_EQ(l[0].band(), 0u);
  EXPECT_FALSE(logged("cudaDeviceSynchronize"));
  EXPECT_EQ(frees(), allocations());
}

// A failing accumulate launch in band 3 of 10: the band's later samples and its resolve are skipped,
// no later band is launched, and the frame goes to the CPU (which the host aborts here at once).
TEST_F(GpuFrames, FailedAccumulateNamesItsBand) {
  set(P_QUALITY, NB_QUAL_HIGH);  // 131,072 pixels per launch
  set(P_MOTION_BLUR, 1);
  set(P_WIND_SPEED, 2000);
  instance_->width = 1280;
  // 1,280,000 / 131,072 = 9.8, rounded up to 10.
  instance_->height = 1000;  // 1,280,000 pixels: 10 bands
  fake_cuda::config().record_only = true;
  // Both numbers count from 0: band 2 is the third band and occurrence 1 its second sample. Fault
  // rules also apply to launches that are only recorded.
  fake_cuda::config().launch_faults.push_back({"NBAccumKernel", 2, 1});
  int polls = 0;
  // Two polls between the bands that went through; the CPU fallback's first poll aborts it.
  host_.set_abort([&]() { return ++polls > 2 ? PF_Interrupt_CANCEL : PF_Err_NONE; });
  testing::internal::CaptureStderr();
  nbth::SmartFrame f = gpu_frame();
  // Pre-render and render are separate here so that the sample count can be read between them.
  ASSERT_EQ(host_.smart_pre_render(*instance_, f).err, PF_Err_NONE);
  const RenderJob job = job_of(f);
  ASSERT_GE(job.sampleCount, 2);
  const nbth::CommandResult r = host_.smart_render(*instance_, f);
  host_.drop_pre_render_data(f);
  host_.set_abort(nullptr);
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            std::string(kLinePrefix) + "launch 3/10: unspecified launch failure" + kLineSuffix);
  EXPECT_EQ(r.err, PF_Interrupt_CANCEL);  // what the aborted CPU fallback returned
  const std::vector<fake_cuda::Launch> accum = launches_of("NBAccumKernel");
  const std::vector<fake_cuda::Launch> resolve = launches_of("NBResolveKernel");
  // Bands 0 and 1 run all their samples and band 2 stops at its second: with 4 samples that is 2 x
  // 4 + 2 = 10 launches.
  ASSERT_EQ(accum.size(), 2u * static_cast<size_t>(job.sampleCount) + 2u);
  // Only the two complete bands are resolved.
  EXPECT_EQ(resolve.size(), 2u);
  EXPECT_EQ(accum.back().band(), 2u);
  EXPECT_EQ(accum.back().band_count(), 10u);
  EXPECT_NE(accum.back().error, cudaSuccess);
  // Covers all kernels, so no launch of any kind went past the failing band.
  for (const fake_cuda::Launch& l : fake_cuda::launches()) EXPECT_LE(l.band(), 2u);
  EXPECT_EQ(frees(), allocations());
}

// The failure line is printed by the first failure of the process only; later failures still fall
// back to the CPU.
TEST_F(GpuFrames, FailureLineOncePerProcess) {
  for (int i = 0; i < 3; ++i) {
    // Restarts the allocation counter, so the first allocation fails in each round.
    // gpu_failure_logged is deliberately left alone between rounds.
    fake_cuda::reset();
    fake_cuda::config().fail_malloc_nth = 1;
    testing::internal::CaptureStderr();
    nbth::SmartFrame f = gpu_frame();
    EXPECT_EQ(host_.render_frame(*instance_, f).err, PF_Err_NONE);
    const std::string err = testing::internal::GetCapturedStderr();
    // Round 0 prints the line; rounds 1 and 2 print nothing.
    EXPECT_EQ(err.empty(), i > 0) << err;
    // The upload of the whole output shows that the fallback ran in the silent rounds as well.
    EXPECT_TRUE(logged("cudaMemcpy H2D " + std::to_string(f.output->rowbytes * f.output->height)));
  }
}

}  // namespace
