// The texts of failed GPU frames and the fallback after each: every frame renders in a process of
// its own (a death test), where it is the first GPU failure and so prints the line.
#include <cstdio>
#include <cstdlib>

#include "gpu/metal/metal_platform_cpu.h"
#include "tests/gpu/metal/metal_render.h"

namespace {

using mtl_cpu::Fault;
using namespace metal_test;

TEST_F(MetalRender, ErrorTextsAndTheFallback) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  const struct {
    const char* text;
    int samples;
    std::function<void()> fault;
  } cases[] = {
      {"no command queue", 0, [this] { devices_->drop_queue(0); }},
      {"noise buffers could not be allocated", 0, [this] { device().fail_buffers_of_length(0x800000); }},
      {"no motion-blur pipeline", 2, [this] { device().reject_function("NBResolveKernel"); }},
      {"no compute pipeline", 0,
       [this] {
         // A state whose render pipeline is gone (the generic one is never missing in a live state).
         held_ = mtl::Ref<mtl::ComputePipeline>::adopt(state().render_pipeline);
         state().render_pipeline = nullptr;
         device().reject_sources_containing("#define NB_STATIC_FORMATION");
       }},
      {"no motion-blur accumulator \\(16x10\\)", 2, [this] { device().fail_buffers_of_length(16 * 10 * 16); }},
      {"no command buffer", 0, [this] { device().script(1, Fault::no_command_buffer()); }},
      {"no compute encoder", 2, [this] { device().script(1, Fault::no_compute_encoder()); }},
      {"command buffer not finished after 0\\.5 s", 0, [this] { late_first_pass(); }},
      {"command buffer status 5: the GPU reset", 0,
       [this] { device().script(1, Fault::status_error("the GPU reset")); }},
      // A device's text with printf directives in it stays text.
      {"command buffer status 5: 100% done %s %n %%", 0,
       [this] { device().script(1, Fault::status_error("100% done %s %n %%")); }},
      {"command buffer status 5: fault 4", 2,
       [this] {
         for (unsigned long n = 1; n <= 4; ++n) device().script(n, Fault::status_error("fault " + std::to_string(n)));
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    const RenderJob j = job(0, 16, 10, c.samples);
    const std::string line =
        std::string("^Nimbrelle: GPU frame failed \\(") + c.text + "\\); rendered on the CPU instead\\.\n$";
    EXPECT_EXIT(
        {
          c.fault();
          PF_Err err = -1;
          const std::vector<float> out = render(j, &err);
          held_.reset();
          // The frame is the CPU's, and the line goes to the system log too.
          const auto log = mtl::system_log_lines();
          const bool ok = err == PF_Err_NONE && same(out, reference(j)) && log.size() == 1;
          std::fflush(stderr);
          std::_Exit(ok ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), line);
  }
}

}  // namespace

namespace {

// Devices that cannot compile the source: the line, filled with the reason, is printed once per
// process (and logged once), even when several devices fail and a frame fails later; the devices
// are declined.
TEST_F(MetalHost, ADeclinedDeviceLogsOncePerProcess) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        device(0).reject_sources_containing("NBRenderKernel");
        device(1).reject_sources_containing("NBRenderKernel");
        void* a = nullptr;
        void* b = nullptr;
        bool ok = setup(PF_GPU_Framework_METAL, &a, 0).err == PF_Err_NONE && a == nullptr;
        ok = ok && setup(PF_GPU_Framework_METAL, &b, 1).err == PF_Err_NONE && b == nullptr;
        // A frame that fails afterwards on a device that works falls back without a second line.
        devices_.reset();
        devices_ = std::make_unique<nbth::MetalDevices>(host_, 1);
        void* c = nullptr;
        ok = ok && setup(PF_GPU_Framework_METAL, &c, 0).err == PF_Err_NONE && c != nullptr;
        device().script(1, Fault::status_error("later"));
        nbth::SmartFrame f;
        const RenderJob j = job_of(looks(12, 8)[0], 12, 8);
        ok = ok && render_job(j, c, f).err == PF_Err_NONE;
        ok = ok && mtl::system_log_lines() ==
                       std::vector<std::string>{
                           "Nimbrelle: GPU frame failed (Metal kernel did not compile on this device); rendered on "
                           "the CPU instead."};
        std::fflush(stderr);
        std::_Exit(ok ? 0 : 1);
      },
      ::testing::ExitedWithCode(0),
      "^Nimbrelle: GPU frame failed \\(Metal kernel did not compile on this device\\); rendered on the CPU "
      "instead\\.\n$");
}

}  // namespace
