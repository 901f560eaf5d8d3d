// The built macOS deliverable, loaded by the simulated host as a host loads it, on CPU Metal devices:
// device set-up and set-down, and a GPU frame whose pixels equal the same frame's on the CPU road.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>

#include "host/pf_suites.h"
#include "testhost/gpu_road.h"
#include "testhost/host.h"
#include "testhost/metal_device.h"
#include "testhost/smart_render.h"

namespace {

// The main effect of a freshly loaded copy of NimbrelleMac.so, on a 24 x 16 layer.
struct LoadedMac {
  nbth::Host host;
  nbth::Plugin* plugin = nullptr;
  nbth::EffectInstance* fx = nullptr;
  LoadedMac() {
    plugin = &host.load(NB_PLUGIN_MAC_PATH);
    fx = &host.apply(*plugin, "VantorellNimbrelleH");
    fx->width = 24;
    fx->height = 16;
    EXPECT_EQ(host.global_setup(*fx).err, PF_Err_NONE);
    EXPECT_EQ(host.create_instance(*fx).err, PF_Err_NONE);
  }
};

TEST(MetalDeliverable, GpuFrameOnTheMetalRoadEqualsTheCpuRoad) {
  LoadedMac e;
  {
    nbth::MetalDevices devices(e.host, 1);
    void* data = nullptr;
    const nbth::CommandResult setup = nbth::gpu_device_setup(e.host, *e.fx, PF_GPU_Framework_METAL, &data);
    ASSERT_EQ(setup.err, PF_Err_NONE);
    ASSERT_NE(data, nullptr);
    EXPECT_EQ(setup.out.out_flags2, PF_OutFlag2_SUPPORTS_GPU_RENDER_F32);

    nbth::SmartFrame gpu;
    gpu.gpu = true;
    gpu.gpu_framework = PF_GPU_Framework_METAL;
    gpu.gpu_data = data;
    gpu.prefill = [](PF_EffectWorld& w) {
      float* p = static_cast<float*>(w.data);
      for (std::size_t i = 0; i < static_cast<std::size_t>(w.rowbytes / 4) * w.height; ++i) {
        p[i] = std::numeric_limits<float>::quiet_NaN();
      }
    };
    ASSERT_EQ(e.host.render_frame(*e.fx, gpu).err, PF_Err_NONE);
    // It rendered on the device: its command buffers all completed, and there was a render pass.
    const auto records = devices.device().command_buffers();
    ASSERT_FALSE(records.empty());
    bool rendered = false;
    for (const auto& r : records) {
      EXPECT_EQ(r.status, mtl::CommandBufferStatus::Completed);
      for (const auto& d : r.dispatches) rendered = rendered || d.function == "NBRenderKernel";
    }
    EXPECT_TRUE(rendered);

    nbth::SmartFrame cpu;
    cpu.bit_depth = 32;
    ASSERT_EQ(e.host.render_frame(*e.fx, cpu).err, PF_Err_NONE);
    ASSERT_TRUE(gpu.output != nullptr && cpu.output != nullptr);
    ASSERT_EQ(gpu.output->width, cpu.output->width);
    ASSERT_EQ(gpu.output->height, cpu.output->height);
    int differing = 0;
    for (A_long y = 0; y < cpu.output->height; ++y) {
      const auto* g = reinterpret_cast<const float*>(static_cast<const char*>(gpu.output->data) + y * gpu.output->rowbytes);
      const auto* c = reinterpret_cast<const PF_PixelFloat*>(static_cast<const char*>(cpu.output->data) +
                                                             y * cpu.output->rowbytes);
      for (A_long x = 0; x < cpu.output->width; ++x) {
        // float4 BGRA against the host's float ARGB.
        const float bgra[4] = {c[x].blue, c[x].green, c[x].red, c[x].alpha};
        if (std::memcmp(g + 4 * x, bgra, sizeof bgra) != 0) ++differing;
      }
    }
    EXPECT_EQ(differing, 0);
    const unsigned long before = devices.device().buffers_alive();
    EXPECT_EQ(nbth::gpu_device_setdown(e.host, *e.fx, PF_GPU_Framework_METAL, data).err, PF_Err_NONE);
    // Set-down gave back the noise buffers and the placeholder; what is left is the host's own
    // buffer over the output world.
    EXPECT_EQ(before - devices.device().buffers_alive(), 3u);
    EXPECT_EQ(devices.device().buffers_alive(), 1u);
    EXPECT_NE(devices.buffer_of(gpu.output), nullptr);
  }
  EXPECT_TRUE(e.host.ledger().balanced()) << e.host.ledger().report();
}

}  // namespace
