// In-process tests of the Metal road: the macOS deliverable's code linked into the test, an
// instance of the main effect in the simulated host, and the host's Metal devices (CPU
// implementation). Every test ends with everything handed out given back.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "gpu/metal/metal_device_state.h"
#include "renderer/render_job.h"
#include "testhost/gpu_road.h"
#include "testhost/host.h"
#include "testhost/metal_device.h"
#include "testhost/smart_render.h"
#include "tests/exchange/linked_plugin.h"

namespace metal_test {

class MetalHost : public ::testing::Test {
 protected:
  void SetUp() override {
    plugin_ = &host_.adopt(linked_plugin());
    instance_ = &host_.apply(*plugin_, "VantorellNimbrelleH");
    devices_ = std::make_unique<nbth::MetalDevices>(host_, 2);
  }

  void TearDown() override {
    devices_.reset();
    EXPECT_TRUE(host_.ledger().balanced()) << host_.ledger().report();
  }

  // GPU device set-up and set-down of device `index`, as the host sends them.
  nbth::CommandResult setup(PF_GPU_Framework what_gpu, void** gpu_data, A_u_long index = 0) {
    PF_GPUDeviceSetupInput input{what_gpu, index};
    PF_GPUDeviceSetupOutput output{};
    output.gpu_data = *gpu_data;
    PF_GPUDeviceSetupExtra extra{&input, &output};
    nbth::CommandResult r = host_.command(*instance_, PF_Cmd_GPU_DEVICE_SETUP, &extra);
    *gpu_data = output.gpu_data;
    return r;
  }
  nbth::CommandResult setdown(PF_GPU_Framework what_gpu, void* gpu_data, A_u_long index = 0) {
    PF_GPUDeviceSetdownInput input{gpu_data, what_gpu, index};
    PF_GPUDeviceSetdownExtra extra{&input};
    return host_.command(*instance_, PF_Cmd_GPU_DEVICE_SETDOWN, &extra);
  }

  // The device state in a gpu_data handle, looked at without locking it.
  MetalDeviceState* state_of(void* gpu_data) {
    nbth::Host::Block* b = host_.find_block(nbth::kLedgerPFHandle, gpu_data);
    return b == nullptr ? nullptr : reinterpret_cast<MetalDeviceState*>(b->bytes.data());
  }
  std::size_t handle_size(void* gpu_data) {
    nbth::Host::Block* b = host_.find_block(nbth::kLedgerPFHandle, gpu_data);
    return b == nullptr ? 0 : b->size;
  }

  mtl_cpu::CpuDevice& device(int index = 0) { return devices_->device(index); }

  // GPU smart render of `job` on Metal device `index`, whose set-up stored `gpu_data`. The job
  // reaches the effect as its pre-render data (as smart pre-render leaves it); the output is a GPU
  // world of the output rectangle's size with f.output_pitch pixels per row, filled with NaN first;
  // f.input, when set, is the input layer's GPU world.
  nbth::CommandResult render_job(const RenderJob& job, void* gpu_data, nbth::SmartFrame& f, A_u_long index = 0) {
    nbth::Host::Block* b = host_.new_block(nbth::kLedgerPFHandle, sizeof(RenderJob));
    std::memcpy(b->bytes.data(), &job, sizeof job);
    f.gpu = true;
    f.gpu_framework = PF_GPU_Framework_METAL;
    f.gpu_data = gpu_data;
    f.device_index = index;
    f.pre_render_output.pre_render_data = b;
    f.pre_render_output.result_rect = PF_LRect{job.outRect.left, job.outRect.top, job.outRect.right, job.outRect.bottom};
    if (job.needsInput != 0) {
      nbth::SmartFrame::LayerCheckout c{};
      f.checkouts.push_back(c);  // input 0, checkout 0
    }
    if (!f.prefill) {
      f.prefill = [](PF_EffectWorld& w) {
        float* p = static_cast<float*>(w.data);
        const std::size_t n = static_cast<std::size_t>(w.rowbytes) / 4u * static_cast<std::size_t>(w.height);
        for (std::size_t i = 0; i < n; ++i) p[i] = std::numeric_limits<float>::quiet_NaN();
      };
    }
    const nbth::CommandResult r = host_.smart_render(*instance_, f);
    host_.free_block(nbth::kLedgerPFHandle, b);
    return r;
  }

  // A world's pixels as floats, every row at its full pitch.
  static std::vector<float> pixels(const PF_EffectWorld* w) {
    const float* p = static_cast<const float*>(w->data);
    return std::vector<float>(p, p + static_cast<std::size_t>(w->rowbytes) / 4u * static_cast<std::size_t>(w->height));
  }

  // The input layer of `job` as a GPU world (`pad` pixels of padding per row) with a pattern.
  PF_EffectWorld* input_world(const RenderJob& job, A_long pad) {
    const A_long w = job.inRect.right - job.inRect.left, h = job.inRect.bottom - job.inRect.top;
    PF_EffectWorld* world = nbth::make_gpu_world(host_, w, h, w + pad);
    float* px = static_cast<float*>(world->data);
    for (A_long y = 0; y < h; ++y) {
      for (A_long x = 0; x < w; ++x) {
        float* p = px + (static_cast<std::size_t>(y) * static_cast<std::size_t>(w + pad) + static_cast<std::size_t>(x)) * 4;
        p[0] = 0.05f + 0.03f * static_cast<float>(x % 17);
        p[1] = 0.4f;
        p[2] = 0.9f - 0.04f * static_cast<float>(y % 13);
        p[3] = static_cast<float>((x * 5 + y * 3) % 7) / 6.0f;
      }
    }
    return world;
  }

  nbth::Host host_;
  nbth::Plugin* plugin_ = nullptr;
  nbth::EffectInstance* instance_ = nullptr;
  std::unique_ptr<nbth::MetalDevices> devices_;
};

}  // namespace metal_test
