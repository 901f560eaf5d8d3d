// GPU smart render of the macOS deliverable through its entry point in the simulated host, on the
// CPU Metal device: the frame's command buffers, bindings and bands, retries, time-outs, abort, the
// toon pass, the error texts and the fallback, and the pixels against the CPU frame driver; and the
// effect's own blurred frames, from smart pre-render on, against the CPU road's.
#include <atomic>
#include <cmath>
#include <cstdlib>
#include <thread>

#include "effect/param_index.h"
#include "gpu/metal/metal_pipelines.h"
#include "host/plugin_state.h"
#include "tests/effect/host_fixture.h"
#include "tests/gpu/blurred_requests.h"
#include "tests/gpu/gpu_jobs.h"
#include "tests/gpu/metal/metal_render.h"

namespace {

using mtl_cpu::Fault;
using namespace metal_test;

// --- Pixels ---------------------------------------------------------------------------------------

TEST_F(MetalRender, PixelsEqualTheCpuFallbackOnTheJobTable) {
  for (const gpu_jobs::Job& j : gpu_jobs::kJobs) {
    SCOPED_TRACE(j.name);
    // Each job on a fresh device; a "generic" one on a device whose compiler rejects the variants.
    EXPECT_EQ(setdown(PF_GPU_Framework_METAL, gpu_data_).err, PF_Err_NONE);
    // Dropped first because a plain assignment would build the new devices while the old ones were
    // still alive.
    devices_.reset();
    devices_ = std::make_unique<nbth::MetalDevices>(host_, 1);
    // The text has no number, so it matches the define of each variant. Set-up must still succeed
    // after it, as the generic pipeline it compiles is the one these jobs run on.
    if (j.generic) device().reject_sources_containing("#define NB_STATIC_FORMATION");
    ASSERT_EQ(setup(PF_GPU_Framework_METAL, &gpu_data_).err, PF_Err_NONE);

    const std::unique_ptr<RenderJob> job = gpu_jobs::make_job(j);
    nbth::SmartFrame f;
    f.output_pitch = j.pitch;
    std::vector<float> in;
    // The input gets 2 pixels of padding per row, so a kernel that took the width for the pitch
    // would read the wrong pixels. The copy in `in` feeds the CPU reference.
    if (j.input) {
      f.input = input_world(*job, 2);
      in = pixels(f.input);
    }
    PF_Err err = -1;
    const std::vector<float> out = render(*job, &err, &f);
    ASSERT_EQ(err, PF_Err_NONE);
    // The offsets place the input relative to the output's corner: an input whose left edge is at
    // 5, with the output's at 0, has an x offset of 5. The pitch of width + 2 repeats the padding
    // given to input_world.
    const std::vector<float> want =
        cpu_reference(*job, j.input ? in.data() : nullptr, f.input ? f.input->width : 0, f.input ? f.input->height : 0,
                      f.input ? f.input->width + 2 : 0, job->inRect.left - job->outRect.left,
                      job->inRect.top - job->outRect.top, j.W, j.H, j.pitch);
    // cpu_reference returns an empty buffer when the CPU driver reports an error; checked here so
    // that it does not pass for a difference in pixels.
    ASSERT_FALSE(want.empty());
    // Both buffers began as the same NaN bits, so comparing bits also catches a write into the
    // padding. A float comparison could not, because NaN never equals itself.
    EXPECT_TRUE(same(out, want)) << "the frame, and the padding left as it was";
    // It was the GPU's frame: every command buffer completed, every dispatch from the expected library.
    const auto records = buffers();
    ASSERT_FALSE(records.empty());
    for (const auto& r : records) {
      EXPECT_EQ(r.status, mtl::CommandBufferStatus::Completed);
      EXPECT_TRUE(r.blits.empty());
      for (const auto& d : r.dispatches) {
        // Just the render and accumulate kernels are taken from a formation's own library; resolve
        // and toon come from library 0 in a frame of any formation.
        const bool variant_kernel = d.function == "NBRenderKernel" || d.function == "NBAccumKernel";
        EXPECT_EQ(d.library, variant_kernel && !j.generic ? std::to_string(job->frame.formation) : "0") << d.function;
      }
    }
  }
}

// A dispatch renders the rows from its band's first row: the band's rows of the frame, no others.
TEST_F(MetalRender, ABandDispatchRendersTheRowsFromItsFirstRow) {
  const RenderJob j = job(0, 12, 14);
  const std::vector<float> want = reference(j);
  mtl::Device* d = &device();
  mtl::Ref<mtl::ComputePipeline> p = frame_render_pipeline(d, state(), 2);
  // 12 x 14 pixels of four floats, 16 bytes each. Shared storage lets the test fill the buffer and
  // read it back through contents().
  mtl::Ref<mtl::Buffer> out = d->new_buffer(12 * 14 * 16, mtl::StorageMode::Shared);
  float* px = static_cast<float*>(out->contents());
  for (std::size_t i = 0; i < 12u * 14u * 4u; ++i) px[i] = std::numeric_limits<float>::quiet_NaN();
  const NoiseVolumes* v = get_noise_volumes();
  mtl::Ref<mtl::Buffer> base = d->new_buffer_with_bytes(v->base, sizeof v->base, mtl::StorageMode::Shared);
  mtl::Ref<mtl::Buffer> detail = d->new_buffer_with_bytes(v->detail, sizeof v->detail, mtl::StorageMode::Shared);
  NBGpuIO io;
  std::memset(&io, 0, sizeof io);
  io.out_w = 12;
  io.out_h = 14;
  io.out_pitch = 12;
  // Row 5 is not a multiple of 16, unlike the first rows the render itself uses, so the test shows
  // that the kernel simply counts its rows from bandY0.
  io.bandY0 = 5;
  mtl::Ref<mtl::CommandBuffer> cb = devices_->queue()->command_buffer();
  mtl::Ref<mtl::ComputeEncoder> e = cb->compute_encoder();
  e->set_pipeline(p.get());
  // The memset left hasSrc and hasAux at 0, so the output stands in the source slot and the dummy
  // buffer in slot 7, the same bindings a whole frame without input gets.
  e->set_buffer(out.get(), 0, 0);
  e->set_buffer(out.get(), 0, 1);
  e->set_buffer(base.get(), 0, 2);
  e->set_buffer(detail.get(), 0, 3);
  e->set_bytes(&j.frame, sizeof j.frame, 4);
  e->set_bytes(&io, sizeof io, 5);
  e->set_buffer(state().dummy_aux_buffer, 0, 7);
  // 3 groups of 4 columns cover the width of 12; 1 group of 4 rows, counted from bandY0 = 5,
  // covers 5, 6, 7 and 8.
  e->dispatch_threadgroups({3, 1, 1}, {4, 4, 1});  // rows 5 to 8
  e->end_encoding();
  // The pixels may be read through contents() once the command buffer has completed, not before.
  ASSERT_TRUE(commit_and_wait(*cb));
  ASSERT_EQ(cb->status(), mtl::CommandBufferStatus::Completed);
  for (int y = 0; y < 14; ++y) {
    const bool band = y >= 5 && y < 9;
    for (int x = 0; x < 12; ++x) {
      const float* got = px + (y * 12 + x) * 4;
      if (band) {
        EXPECT_TRUE(same_bits(got, &want[(y * 12 + x) * 4], 4)) << x << "," << y;
      } else {
        // A kernel that ignored bandY0 would write rows 0 to 3 and fail here as well as in the
        // band.
        EXPECT_TRUE(std::isnan(got[0])) << x << "," << y;
      }
    }
  }
}

// --- The effect's frames, from smart pre-render on -------------------------------------------------

// The main effect on a layer of a comp (whose shutter gives motion blur), with Metal device 0 set up.
class MetalInComp : public EffectInComp {
 protected:
  void SetUp() override {
    EffectInComp::SetUp();
    ASSERT_EQ(host_.create_instance(*instance_).err, PF_Err_NONE);
    basic_suite.store(host_.basic_suite());  // the pre-render data's delete callback uses it
    devices_ = std::make_unique<nbth::MetalDevices>(host_, 1);
    ASSERT_EQ(nbth::gpu_device_setup(host_, *instance_, PF_GPU_Framework_METAL, &gpu_data_).err, PF_Err_NONE);
    ASSERT_NE(gpu_data_, nullptr);
  }
  void TearDown() override {
    // TearDown runs even when an ASSERT ended SetUp early, and then there may be no device data to
    // set down.
    if (gpu_data_ != nullptr) {
      EXPECT_EQ(nbth::gpu_device_setdown(host_, *instance_, PF_GPU_Framework_METAL, gpu_data_).err, PF_Err_NONE);
    }
    // The devices were made on host_, so they go before the base fixture takes its own things
    // down.
    devices_.reset();
    // The pointer belongs to this test's host and must not be left behind for the next test.
    basic_suite.store(nullptr);
    EffectInComp::TearDown();
  }


  // A GPU frame of the request on device 0, its output filled with NaN first.
  nbth::SmartFrame gpu_frame(const PF_LRect& rect) const {
    nbth::SmartFrame f;
    f.gpu = true;
    f.gpu_framework = PF_GPU_Framework_METAL;
    f.gpu_data = gpu_data_;
    f.request_rect = rect;
    f.prefill = [](PF_EffectWorld& w) {
      float* p = static_cast<float*>(w.data);
      // Counts by rowbytes rather than width, so the padding of each row is filled too; a pixel is
      // four floats and a float 4 bytes.
      const std::size_t n = static_cast<std::size_t>(w.rowbytes) / 4u * static_cast<std::size_t>(w.height);
      for (std::size_t i = 0; i < n; ++i) p[i] = std::numeric_limits<float>::quiet_NaN();
    };
    return f;
  }

  std::unique_ptr<nbth::MetalDevices> devices_;
  void* gpu_data_ = nullptr;
};

// A motion-blurred frame over requests anywhere in the layer, the edge-crossing ones included: on the
// device (every pass completed, no fallback) the same pixels as the CPU road's frame of the request.
TEST_F(MetalInComp, BlurredFramesOverAnyRequestEqualTheCpuRoad) {
  using namespace blurred_requests;
  set(P_OUTPUT, 1);
  set(P_MOTION_BLUR, 1);
  set(P_WIND_SPEED, kWindSpeed);
  instance_->width = kLayerW;
  instance_->height = kLayerH;
  instance_->time_step = kFrameStep;
  for (const Request& r : kRequests) {
    SCOPED_TRACE(r.name);
    // The counts below are for one request, so the command buffers of the previous one have to go.
    devices_->device().clear_journal();
    nbth::SmartFrame f = gpu_frame(r.rect);
    RenderJob job;
    // An ASSERT inside the helper returns from the helper alone. This wrapper ends the test too,
    // before it uses a job that was not filled in.
    ASSERT_NO_FATAL_FAILURE(render_blurred_request(host_, *instance_, f, r, &job));
    std::size_t accumulates = 0, resolves = 0;
    for (const auto& b : devices_->device().command_buffers()) {
      EXPECT_EQ(b.status, mtl::CommandBufferStatus::Completed);
      EXPECT_TRUE(b.blits.empty()) << "nothing copied in by a fallback";
      for (const auto& d : b.dispatches) {
        accumulates += d.function == "NBAccumKernel" ? 1u : 0u;
        resolves += d.function == "NBResolveKernel" ? 1u : 0u;
      }
    }
    EXPECT_GE(resolves, 1u);
    // A band has one resolve and one accumulate per sample, so the number of resolves is the
    // number of bands. With 2 bands of 4 samples that is 2 resolves and 8 accumulates; a retried
    // pass would break the equation.
    EXPECT_EQ(accumulates, resolves * static_cast<std::size_t>(job.sampleCount));

    const nbth::SmartFrame cpu = cpu_road_frame(host_, *instance_, r.rect);
    ASSERT_NE(cpu.output, nullptr);
    EXPECT_EQ(differing_pixels(*f.output, *cpu.output), 0);
  }
}

// --- Command buffers, bands and bindings ----------------------------------------------------------

TEST_F(MetalRender, AFullHdFrameIsOneBand) {
  const RenderJob j = job(0, 1920, 1080);
  nbth::SmartFrame f;
  // The device records the work without running it, so this test checks bindings and sizes and
  // says nothing about pixels.
  const auto records = recorded(j, f);
  // At a width of 1920 a band may have 2176 rows, more than the 1080 of the frame.
  ASSERT_EQ(records.size(), 1u);
  ASSERT_EQ(records[0].dispatches.size(), 1u);
  const auto& d = records[0].dispatches[0];
  EXPECT_EQ(d.function, "NBRenderKernel");
  EXPECT_EQ(d.library, "2");
  mtl::Buffer* out = devices_->buffer_of(f.output);
  EXPECT_EQ(d.slots[0].buffer, out) << "no input: the output in the source slot";
  EXPECT_EQ(d.slots[1].buffer, out);
  EXPECT_EQ(d.slots[2].buffer, state().base_noise_buffer);
  EXPECT_EQ(d.slots[3].buffer, state().detail_noise_buffer);
  EXPECT_EQ(std::memcmp(d.slots[4].bytes.data(), &j.frame, sizeof j.frame), 0);
  const NBGpuIO io = bytes_as<NBGpuIO>(d.slots[5].bytes);
  // bytes_as fills a short record with zeros and cuts a long one, so a wrong size would go
  // unnoticed without this check.
  EXPECT_EQ(d.slots[5].bytes.size(), 48u);
  EXPECT_EQ(io.out_w, 1920u);
  EXPECT_EQ(io.out_h, 1080u);
  EXPECT_EQ(io.out_pitch, 1920u);
  EXPECT_EQ(io.hasSrc, 0u);
  EXPECT_EQ(io.hasAux, 0u);
  EXPECT_EQ(io.bandY0, 0u);
  EXPECT_FALSE(d.slots[6].bound);
  EXPECT_EQ(d.slots[7].buffer, state().dummy_aux_buffer);
  EXPECT_EQ(d.threads.width, 16u);
  EXPECT_EQ(d.threads.height, 16u);
  EXPECT_EQ(d.groups.width, 120u);
  EXPECT_EQ(d.groups.height, 68u);  // 1080 / 16 rounded up
  EXPECT_EQ(abort_calls_.load(), 0) << "a frame of one band never asks";
}

// 1920 x 1080 with 4 samples: 2 bands (544 and 536 rows), each of 4 accumulate and 1 resolve
// command buffers; the passes alternate the two sum buffers.
TEST_F(MetalRender, MotionBlurIsOneCommandBufferPerBandAndSample) {
  const RenderJob j = job(0, 1920, 1080, 4);
  nbth::SmartFrame f;
  const auto records = recorded(j, f);
  ASSERT_EQ(records.size(), 10u);
  mtl::Buffer* out = devices_->buffer_of(f.output);
  // The first pass writes slot 1 and reads slot 7; these two buffers are the pair that the later
  // passes are checked against.
  const void* sums[2] = {records[0].dispatches.at(0).slots[1].buffer, records[0].dispatches.at(0).slots[7].buffer};
  EXPECT_NE(sums[0], sums[1]);
  EXPECT_NE(sums[0], nullptr);
  for (int band = 0; band < 2; ++band) {
    for (int pass = 0; pass <= 4; ++pass) {
      SCOPED_TRACE(testing::Message() << "band " << band << ", pass " << pass);
      // Each band takes five command buffers in a row, so band 1, pass 2 is record 1 * 5 + 2 = 7.
      const auto& r = records[static_cast<std::size_t>(band * 5 + pass)];
      ASSERT_EQ(r.dispatches.size(), 1u);
      const auto& d = r.dispatches[0];
      const NBGpuIO io = bytes_as<NBGpuIO>(d.slots[5].bytes);
      EXPECT_EQ(io.bandY0, band == 0 ? 0u : 544u);
      EXPECT_EQ(d.groups.height, 34u);  // 544 / 16, and 536 / 16 rounded up
      EXPECT_EQ(d.groups.width, 120u);
      if (pass < 4) {
        EXPECT_EQ(d.function, "NBAccumKernel");
        EXPECT_EQ(d.library, "2");
        EXPECT_EQ(d.slots[0].buffer, out);
        // Passes 0 and 2 write sums[0], passes 1 and 3 write sums[1], and each reads what the one
        // before it wrote. With 4 samples the last write goes to sums[1], which is why the resolve
        // reads that one.
        EXPECT_EQ(d.slots[1].buffer, sums[pass % 2]) << "written";
        EXPECT_EQ(d.slots[7].buffer, sums[(pass + 1) % 2]) << "read";
        EXPECT_EQ(d.slots[2].buffer, state().base_noise_buffer);
        EXPECT_EQ(d.slots[3].buffer, state().detail_noise_buffer);
        EXPECT_EQ(std::memcmp(d.slots[4].bytes.data(), &j.samples[pass], sizeof(NBParams)), 0);
        // Slot 6 is 1 for the first pass of a band. The bands share the two sum buffers, so at
        // band 1, pass 0 the buffer in the read slot still holds the sums of band 0.
        EXPECT_EQ(bytes_as<std::uint32_t>(d.slots[6].bytes), pass == 0 ? 1u : 0u);
      } else {
        EXPECT_EQ(d.function, "NBResolveKernel");
        EXPECT_EQ(d.slots[0].buffer, sums[1]) << "the last sums";
        EXPECT_EQ(d.slots[1].buffer, out);
        EXPECT_EQ(std::memcmp(d.slots[4].bytes.data(), &j.frame, sizeof(NBParams)), 0);
        // The resolve gets the sample count in the slot where the accumulate passes have their
        // first-pass flag.
        EXPECT_EQ(bytes_as<std::uint32_t>(d.slots[6].bytes), 4u);
      }
    }
  }
  // 2 bands of 4 passes. The answer is asked after the last sample of a band too, before its
  // resolve.
  EXPECT_EQ(abort_calls_.load(), 8) << "after every accumulate pass";
}

TEST_F(MetalRender, TheAbortAnswerIsAskedBetweenBandsAndNeverFallsBack) {
  // 4 Mi / 32000 is 131.07, rounded down to 128, so the 132 rows split into 128 and 4; the 4 rows
  // still need one group of 16.
  const RenderJob j = job(0, 32000, 132);  // bands of 128 rows: 2 bands
  nbth::SmartFrame f;
  const auto records = recorded(j, f);
  ASSERT_EQ(records.size(), 2u);
  EXPECT_EQ(bytes_as<NBGpuIO>(records[1].dispatches.at(0).slots[5].bytes).bandY0, 128u);
  EXPECT_EQ(records[1].dispatches.at(0).groups.height, 1u);
  EXPECT_EQ(abort_calls_.load(), 1) << "between the bands, not after the last";

  abort_answer_ = 1;
  nbth::SmartFrame g;
  PF_Err err = -1;
  // The device still records without executing, so the GPU leaves the output alone and a pixel
  // other than NaN could come from the CPU alone.
  const std::vector<float> out = render(j, &err, &g);
  EXPECT_EQ(err, PF_Interrupt_CANCEL);
  // The journal was not cleared: two buffers are from the first render and one is from this one.
  EXPECT_EQ(buffers().size(), 3u) << "one band, then nothing: no second band, no fallback";
  EXPECT_TRUE(std::isnan(out[0])) << "the CPU wrote nothing";
}

TEST_F(MetalRender, AnAbortDuringMotionBlurEndsTheFrameWith517) {
  abort_answer_ = 1;
  const RenderJob j = job(0, 16, 10, 3);
  PF_Err err = -1;
  const std::vector<float> out = render(j, &err);
  EXPECT_EQ(err, PF_Interrupt_CANCEL);
  // The answer is asked after sample 0, so samples 1 and 2 are not committed.
  EXPECT_EQ(buffers().size(), 1u);
  EXPECT_TRUE(std::isnan(out[0])) << "no resolve, no fallback";
}

// --- Retries and time-outs ------------------------------------------------------------------------

// A failed accumulate pass runs again, after a 20 ms pause; since a pass never writes the sums it
// reads, the sample is added once and the frame stays on the GPU.
TEST_F(MetalRender, AFailedPassIsRetriedAndTheFrameStaysOnTheGpu) {
  // Command buffers are counted from 1: number 1 is sample 0 and number 2 is sample 1.
  device().script(2, Fault::status_error("the GPU reset"));  // sample 1's first attempt
  const RenderJob j = job(0, 16, 10, 3);
  expect_reference_frame(j);
  const auto records = buffers();
  ASSERT_EQ(records.size(), 5u) << "3 samples, 1 repeat, 1 resolve; no fallback";
  EXPECT_EQ(records[1].status, mtl::CommandBufferStatus::Error);
  // The repeat writes the same sum buffer as the failed attempt and so overwrites whatever that
  // left there. Swapping the buffers after a failure would make it read those unfinished sums.
  EXPECT_EQ(records[2].dispatches.at(0).slots[1].buffer, records[1].dispatches.at(0).slots[1].buffer);
  EXPECT_EQ(sleeps.load(), 1);
  EXPECT_EQ(slept_us.load(), 20000u);
}

TEST_F(MetalRender, FourFailuresInARowFallBackAfterFourPauses) {
  // Buffers 2 to 5 are the four attempts of sample 1; each gets its own error text, "fault 1" to
  // "fault 4".
  for (unsigned long n = 2; n <= 5; ++n) device().script(n, Fault::status_error("fault " + std::to_string(n - 1)));
  const RenderJob j = job(0, 16, 10, 3);
  expect_reference_frame(j);
  // The fallback adds no command buffer here: the failed ones have already ended, so there is
  // nothing to drain, unlike after a time-out.
  EXPECT_EQ(buffers().size(), 5u) << "sample 0, then four attempts of sample 1; no more";
  // The fourth failure is followed by a pause as well, although no fifth attempt comes: 4 x 20,000
  // us = 80,000 us.
  EXPECT_EQ(sleeps.load(), 4);
  EXPECT_EQ(slept_us.load(), 80000u);
}

TEST_F(MetalRender, ATimeOutFallsBackAtOnce) {
  late_first_pass();
  const RenderJob j = job(0, 16, 10, 3);
  expect_reference_frame(j);
  const auto records = buffers();
  // Committing the empty second buffer is what releases the first, so a fallback that skipped the
  // drain would leave the first one unfinished.
  ASSERT_EQ(records.size(), 2u) << "the timed-out pass, then the queue's drain; no retry";
  EXPECT_TRUE(records[0].finished) << "done before the CPU wrote the output";
  EXPECT_TRUE(records[1].dispatches.empty());
  EXPECT_EQ(sleeps.load(), 0);
}

// A queue that never drains after a time-out: the CPU cannot write the shared output safely.
TEST_F(MetalRender, ATimeOutOnAHungQueueGives512) {
  // This limit holds for the render's wait and for the drain's. late_first_pass would raise the
  // second to the hang guard, and the test would sit there for five minutes. TearDown lets the
  // hung buffer go.
  metal_wait_limit_ns = kShortRenderWaitNs;
  device().script(1, Fault::hang());
  const RenderJob j = job(0, 16, 10);
  PF_Err err = -1;
  const std::vector<float> out = render(j, &err);
  EXPECT_EQ(err, PF_Err_INTERNAL_STRUCT_DAMAGED);
  EXPECT_TRUE(std::isnan(out[0]));
}

// --- The toon pass --------------------------------------------------------------------------------

TEST_F(MetalRender, APosterisedFrameHasAToonPassOverItsRecords) {
  const RenderJob j = job(3, 20, 12);
  ASSERT_GT(j.frame.posterize, 0);
  expect_reference_frame(j);
  const auto records = buffers();
  ASSERT_EQ(records.size(), 2u);
  const auto& render_pass = records[0].dispatches.at(0);
  const auto& toon_pass = records[1].dispatches.at(0);
  EXPECT_EQ(render_pass.function, "NBRenderKernel");
  EXPECT_EQ(toon_pass.function, "NBToonAAKernel");
  // The render pass leaves its records in slot 7 and the toon pass reads them from there, so both
  // must be given the same buffer.
  EXPECT_EQ(render_pass.slots[7].buffer, toon_pass.slots[7].buffer);
  EXPECT_NE(render_pass.slots[7].buffer, state().dummy_aux_buffer);
  EXPECT_EQ(bytes_as<NBGpuIO>(render_pass.slots[5].bytes).hasAux, 1u);
}

TEST_F(MetalRender, WithoutARecordOrAToonPipelineThereIsNoToonPass) {
  const RenderJob j = job(3, 20, 12);
  for (int c = 0; c < 2; ++c) {
    SCOPED_TRACE(c == 0 ? "no record buffer" : "no toon pipeline");
    // A fresh device and state for each case: the fault of the first case must not reach the
    // second, and the toon slot has to start out untried.
    EXPECT_EQ(setdown(PF_GPU_Framework_METAL, gpu_data_).err, PF_Err_NONE);
    devices_.reset();
    devices_ = std::make_unique<nbth::MetalDevices>(host_, 1);
    ASSERT_EQ(setup(PF_GPU_Framework_METAL, &gpu_data_).err, PF_Err_NONE);
    // The records take 32 bytes per pixel, 7680 in all. The output needs 16 per pixel, 3840, so
    // the fault by length does not hit it.
    if (c == 0) device().fail_buffers_of_length(20 * 12 * 32);
    if (c == 1) device().reject_function("NBToonAAKernel");
    PF_Err err = -1;
    const std::vector<float> out = render(j, &err);
    EXPECT_EQ(err, PF_Err_NONE);
    // The CPU reference includes the toon pass, so a frame without it has to differ. The render
    // still counts as a success.
    EXPECT_FALSE(same(out, reference(j))) << "the edges are not anti-aliased";
    const auto records = buffers();
    ASSERT_EQ(records.size(), 1u);
    const auto& d = records[0].dispatches.at(0);
    EXPECT_EQ(d.slots[7].buffer, state().dummy_aux_buffer);
    // Settled before the render pass is encoded: without a toon pipeline the kernel is not told to
    // write records either.
    EXPECT_EQ(bytes_as<NBGpuIO>(d.slots[5].bytes).hasAux, 0u);
  }
}

TEST_F(MetalRender, MotionBlurWithPosteriseHasNoToonPass) {
  RenderJob j = job(3, 16, 10, 2);
  // Guards the test itself: without posterising there would be no toon pass to leave out.
  ASSERT_GT(j.frame.posterize, 0);
  expect_reference_frame(j);
  for (const auto& r : buffers()) {
    for (const auto& d : r.dispatches) EXPECT_NE(d.function, "NBToonAAKernel");
  }
  EXPECT_EQ(state().toon_aa_tried, 0) << "not even compiled";
}

// --- Failures without a fallback ------------------------------------------------------------------

TEST_F(MetalRender, FailuresBeforeTheGpuWork) {
  const RenderJob j = job(0, 16, 10);
  RenderJob empty = j;
  // Left equals right, so the rectangle is empty although it is 4 rows high.
  empty.outRect = render_job_rect(5, 5, 5, 9);
  const struct {
    const char* name;
    std::function<void(nbth::SmartFrame&, RenderJob&)> arrange;
    PF_Err result;
    bool output_made;
  } cases[] = {
      {"another framework", [](nbth::SmartFrame& f, RenderJob&) { f.gpu_framework = PF_GPU_Framework_CUDA; }, 0,
       false},
      {"empty output rectangle", [&](nbth::SmartFrame&, RenderJob& r) { r = empty; }, 0, false},
      {"a world of another format",
       [](nbth::SmartFrame& f, RenderJob&) { f.gpu_output_format = PF_PixelFormat_ARGB128; }, 514, true},
      {"no device data", [](nbth::SmartFrame& f, RenderJob&) { f.gpu_data = nullptr; }, 512, true},
      {"the output's buffer cannot be had",
       [this](nbth::SmartFrame&, RenderJob&) { host_.faults().fail_call("GetGPUWorldData", 1, nbth::Fault::error(515)); },
       515, true},
      {"the device record cannot be had",
       [this](nbth::SmartFrame&, RenderJob&) { host_.faults().fail_call("GetDeviceInfo", 1, nbth::Fault::error(515)); },
       515, true},
      {"the device state cannot be locked",
       [this](nbth::SmartFrame&, RenderJob&) {
         // The first lock in a smart render goes through and the second fails. The count depends
         // on the order in which the effect locks its handles; a lock added ahead of this one
         // would move the fault elsewhere.
         host_.faults().fail_call("host_lock_handle", 2, nbth::Fault::error(1));
       },
       512, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    nbth::SmartFrame f;
    // The frame is put together by hand because render_job sets the framework and the device data
    // itself and would undo what arrange changed.
    f.gpu = true;
    f.gpu_framework = PF_GPU_Framework_METAL;
    f.gpu_data = gpu_data_;
    RenderJob r = j;
    c.arrange(f, r);
    nbth::Host::Block* b = host_.new_block(nbth::kLedgerPFHandle, sizeof(RenderJob));
    std::memcpy(b->bytes.data(), &r, sizeof r);
    f.pre_render_output.pre_render_data = b;
    // Stays 16 x 10 even in the case with the empty rectangle, so it is the effect that has to
    // notice it, from the job's own outRect.
    f.pre_render_output.result_rect = PF_LRect{0, 0, 16, 10};
    const nbth::CommandResult res = host_.smart_render(*instance_, f);
    host_.free_block(nbth::kLedgerPFHandle, b);
    // A fault that was not reached must not carry over into the next case.
    host_.faults().clear();
    EXPECT_EQ(res.err, c.result);
    // The two cases that succeed without work return before an output is asked for; the others
    // fail after it was made.
    EXPECT_EQ(f.output != nullptr, c.output_made);
    EXPECT_TRUE(buffers().empty()) << "no GPU work";
  }
  // No pre-render data: 516.
  nbth::SmartFrame f;
  f.gpu = true;
  f.gpu_framework = PF_GPU_Framework_METAL;
  f.gpu_data = gpu_data_;
  EXPECT_EQ(host_.smart_render(*instance_, f).err, PF_Err_BAD_CALLBACK_PARAM);
}

// The host's buffer for a world must hold the world's rows x pitch float4 pixels. One that is
// shorter, for the output or the input, ends the frame with 512 before anything is written: no GPU
// work, no fallback, the output's sentinel untouched. A buffer of exactly that length renders.
TEST_F(MetalRender, ABufferShorterThanItsWorldIsRefusedBeforeAByteIsWritten) {
  const gpu_jobs::Job& padded = gpu_jobs::kJobs[1];  // over an input, padded rows
  // The cases below are written for the table's second job; this stops the test if the table is
  // reordered.
  ASSERT_TRUE(padded.input);
  const std::unique_ptr<RenderJob> job = gpu_jobs::make_job(padded);
  struct Case {
    const char* name;
    std::size_t output_short, input_short;  // bytes missing from each buffer
    PF_Err result;
  } cases[] = {
      {"output one byte short", 1, 0, PF_Err_INTERNAL_STRUCT_DAMAGED},
      {"output one pixel short", 16, 0, PF_Err_INTERNAL_STRUCT_DAMAGED},
      {"output one row short", std::size_t(padded.pitch) * 16, 0, PF_Err_INTERNAL_STRUCT_DAMAGED},
      {"input one byte short", 0, 1, PF_Err_INTERNAL_STRUCT_DAMAGED},
      {"input one row short", 0, std::size_t(padded.W - 5 + 2) * 16, PF_Err_INTERNAL_STRUCT_DAMAGED},
      {"both exactly long enough", 0, 0, PF_Err_NONE},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    device().clear_journal();
    nbth::SmartFrame f;
    f.output_pitch = padded.pitch;
    f.input = input_world(*job, 2);
    // The row length used in the case "input one row short": the input is 5 pixels narrower than
    // the output and has 2 pixels of padding.
    ASSERT_EQ(static_cast<std::size_t>(f.input->rowbytes), std::size_t(padded.W - 5 + 2) * 16) << "the input's row";
    const std::vector<float> input_before = pixels(f.input);
    const std::size_t input_length = static_cast<std::size_t>(f.input->rowbytes) * static_cast<std::size_t>(f.input->height);
    // Changes the length of the buffer and leaves the world's own rowbytes and height as they
    // were, which is the mismatch the render has to notice.
    devices_->set_length(f.input, input_length - c.input_short);
    std::vector<float> sentinel;
    // render_job keeps a prefill that is already set. This one runs once the output world exists,
    // the first moment its buffer can be shortened, and it also keeps a copy of the contents to
    // compare with.
    f.prefill = [&](PF_EffectWorld& w) {
      float* p = static_cast<float*>(w.data);
      const std::size_t n = static_cast<std::size_t>(w.rowbytes) / 4u * static_cast<std::size_t>(w.height);
      for (std::size_t i = 0; i < n; ++i) p[i] = std::numeric_limits<float>::quiet_NaN();
      sentinel.assign(p, p + n);
      // n counts floats, so n * 4 is the full length in bytes.
      devices_->set_length(&w, n * 4u - c.output_short);
    };
    PF_Err err = -1;
    const std::vector<float> out = render(*job, &err, &f);
    EXPECT_EQ(err, c.result);
    // Shows that the prefill ran; otherwise the output would not have been shortened and the case
    // would test nothing.
    ASSERT_FALSE(sentinel.empty());
    EXPECT_EQ(out.size(), static_cast<std::size_t>(padded.pitch) * static_cast<std::size_t>(padded.H) * 4u);
    EXPECT_TRUE(same(pixels(f.input), input_before));
    if (c.result != PF_Err_NONE) {
      EXPECT_TRUE(same(out, sentinel)) << "not a byte of the output written";
      EXPECT_TRUE(buffers().empty()) << "no GPU work";
    } else {
      EXPECT_FALSE(same(out, sentinel));
      EXPECT_FALSE(buffers().empty());
    }
  }
}

TEST_F(MetalRender, AMissingSuiteIsReported) {
  for (const char* suite : {kPFHandleSuite, kPFGPUDeviceSuite, kPFWorldSuite}) {
    SCOPED_TRACE(suite);
    // The GPU device suite is asked for in version 1 and the other two in version 2; withdrawing
    // another version would not make the effect fail.
    const int version = std::string(suite) == kPFGPUDeviceSuite ? 1 : 2;
    host_.faults().withdraw_suite(suite, version);
    nbth::SmartFrame f;
    EXPECT_EQ(render_job(job(0, 16, 10), gpu_data_, f).err, PF_Err_ACQUIRE_SUITE_FAILED);
    EXPECT_NE(f.render.out.out_flags & PF_OutFlag_DISPLAY_ERROR_MESSAGE, 0);
    EXPECT_STREQ(f.render.out.return_msg, "Not able to acquire AEFX Suite.");
    // Given back so that the next round fails on its own suite, and so that the set-down in
    // TearDown finds them all.
    host_.faults().restore_suite(suite, version);
  }
}

// --- Threads and devices --------------------------------------------------------------------------

// Two threads render the first motion-blurred frame at once: the accumulate and resolve pipelines
// are compiled once.
TEST_F(MetalRender, TwoThreadsCompileTheMotionBlurPipelinesOnce) {
  const RenderJob j = job(0, 16, 10, 2);
  const std::vector<float> want = reference(j);
  PF_Err errs[2] = {-1, -1};
  std::vector<float> outs[2];
  // Each thread has its own result and output; what they share is the device state with its lazy
  // slots.
  std::thread a([&] { outs[0] = render(j, &errs[0]); });
  std::thread b([&] { outs[1] = render(j, &errs[1]); });
  a.join();
  b.join();
  for (int i = 0; i < 2; ++i) {
    EXPECT_EQ(errs[i], PF_Err_NONE);
    EXPECT_TRUE(same(outs[i], want));
  }
  std::vector<std::string> compiled;
  for (const auto& c : device().compiles()) compiled.push_back(c.library);
  // Formation 2 gives the accumulate pipeline from library 2. Were a slot tested and filled
  // without a lock, both threads could find it empty and the list would have repeats.
  EXPECT_EQ(compiled, (std::vector<std::string>{"0", "2", "0"})) << "set-up's render, accumulate, resolve";
}

TEST_F(MetalRender, NoiseVolumesAreUploadedOncePerDevice) {
  const RenderJob j = job(2, 12, 8);
  PF_Err err = -1;
  render(j, &err);
  ASSERT_EQ(err, PF_Err_NONE);
  mtl::Buffer* base = state().base_noise_buffer;
  mtl::Buffer* detail = state().detail_noise_buffer;
  ASSERT_TRUE(base && detail);
  EXPECT_EQ(base->length(), 0x800000u);
  EXPECT_EQ(detail->length(), 0x20000u);
  EXPECT_EQ(base->storage_mode(), mtl::StorageMode::Shared);
  const NoiseVolumes* v = get_noise_volumes();
  EXPECT_EQ(std::memcmp(base->contents(), v->base, 0x800000), 0);
  EXPECT_EQ(std::memcmp(detail->contents(), v->detail, 0x20000), 0);
  render(j, &err);
  // The second frame must find the slots filled and keep the same buffers; another upload would
  // put new ones in their place.
  EXPECT_EQ(state().base_noise_buffer, base);
  EXPECT_EQ(state().detail_noise_buffer, detail);
}

// The host's worlds in private storage: the GPU writes them directly, the fallback through a copy.
TEST_F(MetalRender, PrivateWorlds) {
  // Set before the render because the output world is made during it.
  devices_->set_default_storage(mtl::StorageMode::Private);
  const RenderJob j = job(1, 14, 9);
  expect_reference_frame(j);
  // The first frame was command buffer 1, so number 2 is the single render pass of the second
  // frame.
  device().script(2, Fault::status_error("x"));
  expect_reference_frame(j);
  const auto records = buffers();
  // The good frame, the failed pass and the copy. A plain render pass is not repeated the way an
  // accumulate pass is: one failure leads straight to the fallback.
  ASSERT_EQ(records.size(), 3u);
  EXPECT_EQ(records[2].blits.size(), 1u) << "the frame reached the buffer through a copy";
}

}  // namespace
