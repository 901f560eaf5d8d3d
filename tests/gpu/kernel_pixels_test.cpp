// What the CUDA kernels compute, run on the CPU grid emulator through the launch helpers the smart
// render uses (band by band, then the toon pass), against the CPU frame driver's GPU-layout fallback
// on the same job: the frames agree bit for bit. The CUDA fallback into device buffers (device
// memory is host memory on the fake runtime) gives the same frame again.
#include <gtest/gtest.h>
#include <vector_functions.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <vector>

#include "gpu/cuda/cuda_backend.h"
#include "gpu/cuda/cuda_launch.h"
#include "renderer/frame_driver.h"
#include "renderer/noise.h"
#include "tests/gpu/fake_cuda_runtime.h"
#include "tests/gpu/gpu_jobs.h"

namespace {

using gpu_jobs::Job;
using gpu_jobs::kJobs;
using gpu_jobs::make_job;

const float kNaN = std::numeric_limits<float>::quiet_NaN();

// The input plane of a job: in_w x in_h float4 BGRA pixels, 2 pixels of padding per row.
struct Input {
  std::vector<float4> px;
  std::uint32_t w = 0, h = 0, pitch = 0;
  std::int32_t offX = 0, offY = 0;
};

Input make_input(const RenderJob& job) {
  Input in;
  in.w = static_cast<std::uint32_t>(job.inRect.right - job.inRect.left);
  in.h = static_cast<std::uint32_t>(job.inRect.bottom - job.inRect.top);
  in.pitch = in.w + 2;
  in.offX = job.inRect.left - job.outRect.left;
  in.offY = job.inRect.top - job.outRect.top;
  in.px.assign(static_cast<size_t>(in.pitch) * in.h, make_float4(kNaN, kNaN, kNaN, kNaN));
  for (std::uint32_t y = 0; y < in.h; ++y) {
    for (std::uint32_t x = 0; x < in.w; ++x) {
      const float a = static_cast<float>((x * 7 + y * 3) % 11) / 10.0f;
      in.px[y * in.pitch + x] = make_float4(0.1f + 0.02f * static_cast<float>(x), 0.3f,
                                            0.05f * static_cast<float>(y), a);
    }
  }
  return in;
}

NBGpuIO io_of(const Job& j, const Input* in) {
  NBGpuIO io{};
  io.out_w = static_cast<std::uint32_t>(j.W);
  io.out_h = static_cast<std::uint32_t>(j.H);
  io.out_pitch = static_cast<std::uint32_t>(j.pitch);
  if (in != nullptr) {
    io.hasSrc = 1;
    io.in_w = in->w;
    io.in_h = in->h;
    io.in_pitch = in->pitch;
    io.inOffX = in->offX;
    io.inOffY = in->offY;
  }
  return io;
}

// The frame as the smart render launches it, band by band, on the emulator. With `pass_one`, the
// toon pass is left out.
std::vector<float4> emulated_frame(const Job& j, const RenderJob& job, const Input* in, bool pass_one = false) {
  const NoiseVolumes& v = *get_noise_volumes();
  const uchar4* base = reinterpret_cast<const uchar4*>(v.base);
  const uchar4* detail = reinterpret_cast<const uchar4*>(v.detail);
  NBGpuIO io = io_of(j, in);
  std::vector<float4> dst(static_cast<size_t>(j.pitch) * j.H, make_float4(kNaN, kNaN, kNaN, kNaN));
  const bool blur = job.sampleCount >= 2;
  // Device memory starts out as anything: the records and sums must not depend on it.
  std::vector<float4> aux, acc;
  if (!blur && job.frame.posterize > 0) {
    aux.assign(static_cast<size_t>(j.W) * j.H * 2, make_float4(7.0f, 7.0f, 7.0f, 7.0f));
    io.hasAux = 1;
  }
  if (blur) acc.assign(static_cast<size_t>(j.W) * j.H, make_float4(kNaN, 3.0f, kNaN, 5.0f));
  const int variant = j.generic ? 0 : job.frame.formation;
  const float4* src = in != nullptr ? in->px.data() : dst.data();
  for (std::uint32_t band = 0; band < j.bands; ++band) {
    if (blur) {
      for (int s = 0; s < job.sampleCount; ++s) {
        EXPECT_EQ(accum_launchers[variant](src, acc.data(), base, detail, &job.samples[s], &io, s == 0 ? 1 : 0,
                                           j.bands, band, nullptr),
                  0);
      }
      EXPECT_EQ(launch_resolve(acc.data(), dst.data(), &job.frame, &io, job.sampleCount, j.bands, band), 0);
    } else {
      EXPECT_EQ(render_launchers[variant](src, dst.data(), aux.empty() ? nullptr : aux.data(), base, detail,
                                          &job.frame, &io, j.bands, band, nullptr),
                0);
    }
  }
  if (!aux.empty() && !pass_one) {
    EXPECT_EQ(launch_toon_aa(src, dst.data(), aux.data(), &job.frame, &io), 0);
  }
  return dst;
}

// The CPU frame driver's GPU-layout frame of the job, rows of j.pitch pixels.
std::vector<float4> cpu_frame(const Job& j, const RenderJob& job, const Input* in) {
  std::vector<float4> dst(static_cast<size_t>(j.pitch) * j.H, make_float4(kNaN, kNaN, kNaN, kNaN));
  PF_InData in_data{};
  const int err = render_frame_cpu_fallback(
      &in_data, &job, in != nullptr ? &in->px[0].x : nullptr, in != nullptr ? in->w : 0, in != nullptr ? in->h : 0,
      in != nullptr ? in->pitch : 0, in != nullptr ? in->offX : 0, in != nullptr ? in->offY : 0, in != nullptr ? 1 : 0,
      &dst[0].x, static_cast<std::uint32_t>(j.W), static_cast<std::uint32_t>(j.H), static_cast<std::uint32_t>(j.pitch));
  EXPECT_EQ(err, 0);
  return dst;
}

bool same_bits(const float4& a, const float4& b) { return std::memcmp(&a, &b, sizeof a) == 0; }

// Pixels of the frame (not the padding) that differ between two frames of j.pitch-pixel rows.
int differing_pixels(const Job& j, const std::vector<float4>& a, const std::vector<float4>& b) {
  int n = 0;
  for (int y = 0; y < j.H; ++y) {
    for (int x = 0; x < j.W; ++x) {
      if (!same_bits(a[static_cast<size_t>(y) * j.pitch + x], b[static_cast<size_t>(y) * j.pitch + x])) ++n;
    }
  }
  return n;
}

class KernelPixels : public ::testing::Test {
 protected:
  void SetUp() override {
    fake_cuda::reset();
    for (auto& m : kernel_max_threads) m.store(0);
  }
  void TearDown() override { fake_cuda::reset(); }
};

TEST_F(KernelPixels, EmulatedKernelsEqualTheCpuFallbackBitForBit) {
  for (const Job& j : kJobs) {
    SCOPED_TRACE(j.name);
    const std::unique_ptr<RenderJob> job = make_job(j);
    std::unique_ptr<Input> in;
    if (j.input) in.reset(new Input(make_input(*job)));
    const std::vector<float4> gpu = emulated_frame(j, *job, in.get());
    const std::vector<float4> cpu = cpu_frame(j, *job, in.get());
    EXPECT_EQ(differing_pixels(j, gpu, cpu), 0);
    for (int y = 0; y < j.H; ++y) {
      for (int x = 0; x < j.pitch; ++x) {
        const float4 p = gpu[static_cast<size_t>(y) * j.pitch + x];
        if (x < j.W) {
          ASSERT_FALSE(std::isnan(p.x) || std::isnan(p.y) || std::isnan(p.z) || std::isnan(p.w)) << x << "," << y;
        } else {
          ASSERT_TRUE(std::isnan(p.x)) << "padding written at " << x << "," << y;
        }
      }
    }
    // The toon pass did real work where there is one.
    if (job->frame.posterize > 0 && job->sampleCount < 2) {
      EXPECT_GT(differing_pixels(j, gpu, emulated_frame(j, *job, in.get(), true)), 0);
    }
    // The shutter samples count: the blurred frame is not the frame alone.
    if (job->sampleCount >= 2) {
      RenderJob still = *job;
      still.sampleCount = 0;
      EXPECT_GT(differing_pixels(j, gpu, cpu_frame(j, still, in.get())), 0);
    }
  }
}

TEST_F(KernelPixels, FallbackIntoDeviceBuffersEqualsBoth) {
  for (const Job& j : kJobs) {
    SCOPED_TRACE(j.name);
    const std::unique_ptr<RenderJob> job = make_job(j);
    std::unique_ptr<Input> in;
    if (j.input) in.reset(new Input(make_input(*job)));
    const std::vector<float4> cpu = cpu_frame(j, *job, in.get());
    fake_cuda::reset();
    // Device buffers: on the fake runtime device memory is host memory.
    std::vector<float4> device_out(static_cast<size_t>(j.pitch) * j.H, make_float4(kNaN, kNaN, kNaN, kNaN));
    PF_InData in_data{};
    ASSERT_EQ(cuda_cpu_fallback(&in_data, job.get(), in ? in->px.data() : nullptr, device_out.data(),
                                io_of(j, in.get())),
              0);
    EXPECT_EQ(differing_pixels(j, device_out, cpu), 0);
    // The padding of each row comes back as zeros.
    for (int y = 0; y < j.H; ++y) {
      for (int x = j.W; x < j.pitch; ++x) {
        const float4 p = device_out[static_cast<size_t>(y) * j.pitch + x];
        EXPECT_TRUE(p.x == 0.0f && p.y == 0.0f && p.z == 0.0f && p.w == 0.0f) << x << "," << y;
      }
    }
    const std::vector<std::string> calls = fake_cuda::calls();
    const bool read_input = std::find(calls.begin(), calls.end(), "cudaDeviceSynchronize") != calls.end();
    EXPECT_EQ(read_input, j.input);
  }
}

}  // namespace
