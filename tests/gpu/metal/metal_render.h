// A main-effect instance in the simulated host with its Metal device 0 set up, for GPU smart
// renders of hand-made jobs; the retry pause is counted instead of slept.
#pragma once

#include <algorithm>
#include <atomic>
#include <cstring>
#include <vector>

#include "gpu/metal/metal_frame.h"
#include "gpu/metal/metal_wait.h"
#include "tests/gpu/metal/device_waits.h"
#include "tests/gpu/metal/metal_host.h"
#include "tests/gpu/metal/metal_jobs.h"

namespace metal_test {

inline std::atomic<int> sleeps{0};
inline std::atomic<unsigned> slept_us{0};
inline void count_sleep(unsigned us) {
  sleeps.fetch_add(1);
  slept_us.fetch_add(us);
}

constexpr std::int64_t kShortRenderWaitNs = 500000000;  // 0.5 s

template <class T>
inline T bytes_as(const std::vector<unsigned char>& b) {
  T v;
  std::memset(&v, 0, sizeof v);
  std::memcpy(&v, b.data(), std::min(sizeof v, b.size()));
  return v;
}

inline bool same(const std::vector<float>& a, const std::vector<float>& b) {
  return a.size() == b.size() && same_bits(a.data(), b.data(), a.size());
}

class MetalRender : public MetalHost {
 protected:
  void SetUp() override {
    MetalHost::SetUp();
    ASSERT_EQ(setup(PF_GPU_Framework_METAL, &gpu_data_).err, PF_Err_NONE);
    ASSERT_NE(gpu_data_, nullptr);
    sleeps = 0;
    slept_us = 0;
    saved_sleep_ = metal_retry_sleep.load();
    metal_retry_sleep = count_sleep;
    host_.set_abort([this] {
      abort_calls_.fetch_add(1);
      return abort_answer_.load();
    });
  }
  void TearDown() override {
    devices_->device().release_hung();
    devices_->device().release_held();
    EXPECT_TRUE(devices_->device().wait_idle(kHangGuardMs))
        << "the device's buffers did not finish after they were let go";
    EXPECT_EQ(setdown(PF_GPU_Framework_METAL, gpu_data_).err, PF_Err_NONE);
    held_.reset();
    metal_retry_sleep = saved_sleep_;
    metal_wait_limit_ns = kCommandBufferWaitNs;
    MetalHost::TearDown();
  }
  // The frame's first pass times out under the short limit, and finishes once the fallback's drain
  // of the queue has begun: late, whatever the machine's load.
  void late_first_pass() {
    metal_wait_limit_ns = kShortRenderWaitNs;
    hold_first_buffer_until_the_drain(device());
  }

  // A job of look `look` (0 cumulus, 1 rotated, 2 fog, 3 anime) over w x h.
  static RenderJob job(int look, int w, int h, int samples = 0) { return job_of(looks(w, h)[look], w, h, samples); }

  // Renders `job` and returns the output's pixels; `result` receives the render's result.
  std::vector<float> render(const RenderJob& j, PF_Err* result, nbth::SmartFrame* frame = nullptr) {
    nbth::SmartFrame local;
    nbth::SmartFrame& f = frame != nullptr ? *frame : local;
    *result = render_job(j, gpu_data_, f).err;
    return f.output != nullptr ? pixels(f.output) : std::vector<float>();
  }

  // Renders `j` and expects the frame the CPU frame driver renders for it, whichever road it took.
  void expect_reference_frame(const RenderJob& j) {
    PF_Err err = -1;
    const std::vector<float> out = render(j, &err);
    EXPECT_EQ(err, PF_Err_NONE);
    EXPECT_TRUE(same(out, reference(j)));
  }

  // Renders `j` on a device that records its work without running it; the command buffers so far.
  std::vector<mtl_cpu::CommandBufferRecord> recorded(const RenderJob& j, nbth::SmartFrame& f) {
    device().set_execute(false);
    PF_Err err = -1;
    render(j, &err, &f);
    EXPECT_EQ(err, PF_Err_NONE);
    return buffers();
  }

  std::vector<float> reference(const RenderJob& j) const {
    const int w = j.outRect.right - j.outRect.left, h = j.outRect.bottom - j.outRect.top;
    return cpu_reference(j, nullptr, 0, 0, 0, 0, 0, w, h, w);
  }

  std::vector<mtl_cpu::CommandBufferRecord> buffers() { return device().command_buffers(); }
  MetalDeviceState& state() { return *state_of(gpu_data_); }

  void* gpu_data_ = nullptr;
  void (*saved_sleep_)(unsigned) = nullptr;
  mtl::Ref<mtl::ComputePipeline> held_;  // a pipeline a test took out of the state
  std::atomic<int> abort_calls_{0};
  std::atomic<PF_Err> abort_answer_{0};
};


}  // namespace metal_test
