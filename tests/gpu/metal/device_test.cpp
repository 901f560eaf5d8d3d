// GPU device set-up and set-down of the macOS deliverable, through its entry point in the simulated
// host with Metal devices of the CPU implementation.
#include <cstring>
#include <vector>

#include "gpu/metal/metal_pipelines.h"
#include "host/pf_suites.h"
#include "tests/gpu/metal/metal_host.h"

namespace {

using metal_test::MetalHost;

// A marker that is neither null nor a real address. An output left alone can be told from one set
// to null, and it is compared but not meant to be dereferenced.
void* const kUntouched = reinterpret_cast<void*>(0x5eed);

TEST_F(MetalHost, OnlyTheMetalFrameworkIsSetUp) {
  for (PF_GPU_Framework f : std::vector<PF_GPU_Framework>{PF_GPU_Framework_NONE, PF_GPU_Framework_OPENCL, PF_GPU_Framework_CUDA, 7}) {
    SCOPED_TRACE(f);
    void* gpu_data = kUntouched;
    const nbth::CommandResult r = setup(f, &gpu_data);
    EXPECT_EQ(r.err, PF_Err_NONE);
    EXPECT_EQ(gpu_data, kUntouched);
    EXPECT_EQ(r.out.out_flags2, 0);
    // The marker goes in as the device data, so set-down has to turn the framework away before it
    // looks at the pointer.
    EXPECT_EQ(setdown(f, kUntouched).err, PF_Err_NONE);
  }
  // Covers the set-down calls as well: for these frameworks neither command gets as far as
  // acquiring the handle suite.
  EXPECT_EQ(host_.acquisitions(kPFHandleSuite, 2), 0) << "nothing touched";
  EXPECT_TRUE(device().compiles().empty());
}

TEST_F(MetalHost, SetUpCompilesTheRenderKernelAndKeepsTheStateInAHandle) {
  void* gpu_data = nullptr;
  const nbth::CommandResult r = setup(PF_GPU_Framework_METAL, &gpu_data);
  ASSERT_EQ(r.err, PF_Err_NONE);
  EXPECT_EQ(r.out.out_flags2, PF_OutFlag2_SUPPORTS_GPU_RENDER_F32);
  // The literal pins the bit itself, so a changed constant in the headers would not slip through.
  EXPECT_EQ(r.out.out_flags2, 0x2000000);
  ASSERT_NE(gpu_data, nullptr);
  EXPECT_EQ(handle_size(gpu_data), sizeof(MetalDeviceState));

  const auto compiles = device().compiles();
  ASSERT_EQ(compiles.size(), 1u);
  EXPECT_EQ(compiles[0].library, "0");
  EXPECT_FALSE(compiles[0].fast_math);

  // Everything nil or 0 but the render pipeline and the placeholder for the toon record.
  MetalDeviceState expected;
  // memset and not an initialiser, because memcmp below also compares padding bytes, which an
  // initialiser need not clear.
  std::memset(&expected, 0, sizeof expected);
  MetalDeviceState* s = state_of(gpu_data);
  ASSERT_NE(s, nullptr);
  ASSERT_NE(s->render_pipeline, nullptr);
  ASSERT_NE(s->dummy_aux_buffer, nullptr);
  EXPECT_EQ(s->dummy_aux_buffer->length(), 32u);
  EXPECT_EQ(s->dummy_aux_buffer->storage_mode(), mtl::StorageMode::Private);
  // The two live pointers are copied over, so the comparison says that every other byte of the
  // state is 0.
  expected.render_pipeline = s->render_pipeline;
  expected.dummy_aux_buffer = s->dummy_aux_buffer;
  EXPECT_EQ(std::memcmp(s, &expected, sizeof expected), 0);
  EXPECT_TRUE(device(1).compiles().empty()) << "only the offered device compiles";

  // Leaves only what set-down itself releases: first the render pipeline, then the placeholder
  // buffer.
  device().clear_journal();
  EXPECT_EQ(setdown(PF_GPU_Framework_METAL, gpu_data).err, PF_Err_NONE);
  const auto releases = device().releases();
  ASSERT_EQ(releases.size(), 2u);
  EXPECT_EQ(releases[0].what, "pipeline NBRenderKernel/0");
  EXPECT_EQ(releases[1].what, "buffer");
  EXPECT_EQ(device().buffers_alive(), 0u);
}

TEST_F(MetalHost, EachDeviceHasItsOwnState) {
  void* a = nullptr;
  void* b = nullptr;
  ASSERT_EQ(setup(PF_GPU_Framework_METAL, &a, 0).err, PF_Err_NONE);
  ASSERT_EQ(setup(PF_GPU_Framework_METAL, &b, 1).err, PF_Err_NONE);
  ASSERT_TRUE(a && b);
  EXPECT_NE(a, b);
  EXPECT_EQ(device(0).compiles().size(), 1u);
  EXPECT_EQ(device(1).compiles().size(), 1u);
  EXPECT_NE(state_of(a)->render_pipeline, state_of(b)->render_pipeline);
  EXPECT_EQ(setdown(PF_GPU_Framework_METAL, a, 0).err, PF_Err_NONE);
  EXPECT_EQ(setdown(PF_GPU_Framework_METAL, b, 1).err, PF_Err_NONE);
}

TEST_F(MetalHost, SetUpFailures) {
  // Each case breaks one step of set-up. A failed device query passes its own code, 515, through,
  // while a failed handle call with error 1 comes out as PF_Err_OUT_OF_MEMORY. The last case picks
  // out the placeholder by its length of 32 bytes.
  const struct {
    const char* name;
    std::function<void(nbth::Host&, mtl_cpu::CpuDevice&)> fault;
    PF_Err result;
    bool message;  // the host's "missing suite" message
  } cases[] = {
      {"handle suite missing", [](nbth::Host& h, mtl_cpu::CpuDevice&) { h.faults().withdraw_suite(kPFHandleSuite, 2); },
       PF_Err_ACQUIRE_SUITE_FAILED, true},
      {"GPU device suite missing",
       [](nbth::Host& h, mtl_cpu::CpuDevice&) { h.faults().withdraw_suite(kPFGPUDeviceSuite, 1); },
       PF_Err_ACQUIRE_SUITE_FAILED, true},
      {"device record query fails",
       [](nbth::Host& h, mtl_cpu::CpuDevice&) { h.faults().fail_call("GetDeviceInfo", 1, nbth::Fault::error(515)); },
       515, false},
      {"no handle", [](nbth::Host& h, mtl_cpu::CpuDevice&) { h.faults().fail_call("host_new_handle", 1, nbth::Fault::error(1)); },
       PF_Err_OUT_OF_MEMORY, false},
      {"handle cannot be locked",
       [](nbth::Host& h, mtl_cpu::CpuDevice&) { h.faults().fail_call("host_lock_handle", 1, nbth::Fault::error(1)); },
       PF_Err_OUT_OF_MEMORY, false},
      {"no placeholder buffer", [](nbth::Host&, mtl_cpu::CpuDevice& d) { d.fail_buffers_of_length(32); },
       PF_Err_OUT_OF_MEMORY, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    host_.faults().clear();
    // Reset first, because a plain assignment would build the new devices while the old ones were
    // still alive. New devices also drop the buffer rule and journals of the previous case.
    devices_.reset();
    devices_ = std::make_unique<nbth::MetalDevices>(host_, 1);
    c.fault(host_, device());
    void* gpu_data = nullptr;
    const nbth::CommandResult r = setup(PF_GPU_Framework_METAL, &gpu_data);
    EXPECT_EQ(r.err, c.result);
    EXPECT_EQ(gpu_data, nullptr);
    EXPECT_EQ(r.out.out_flags2, 0);
    EXPECT_EQ((r.out.out_flags & PF_OutFlag_DISPLAY_ERROR_MESSAGE) != 0, c.message);
    EXPECT_EQ(std::string(r.out.return_msg), c.message ? "Not able to acquire AEFX Suite." : "");
    EXPECT_EQ(device().buffers_alive(), 0u) << "nothing kept";
    // Also after the last case, so that no fault is left on the host when the fixture is taken
    // down.
    host_.faults().clear();
  }
}

// Unlike the failures above, a kernel that does not compile is no error to the host: the command
// succeeds, with no device data and no GPU flag.
TEST_F(MetalHost, ADeviceThatCannotCompileIsDeclined) {
  device().reject_sources_containing("NBRenderKernel");
  void* gpu_data = nullptr;
  const nbth::CommandResult r = setup(PF_GPU_Framework_METAL, &gpu_data);
  EXPECT_EQ(r.err, PF_Err_NONE);
  EXPECT_EQ(gpu_data, nullptr);
  EXPECT_EQ(r.out.out_flags2, 0) << "no GPU rendering declared for this device";
}

// Set-down releases every object of the state in the fixed order.
TEST_F(MetalHost, SetDownReleasesInOrder) {
  void* gpu_data = nullptr;
  ASSERT_EQ(setup(PF_GPU_Framework_METAL, &gpu_data).err, PF_Err_NONE);
  MetalDeviceState& s = *state_of(gpu_data);
  mtl::Device* d = &device();
  // Each call fills its own field of the state. The variants with argument 2 and 3 go to the
  // arrays, and the accumulation call with 0 fills accum_pipeline; the results are checked through
  // the state below.
  frame_render_pipeline(d, s, 2);
  frame_render_pipeline(d, s, 3);
  frame_accum_pipeline(d, s, 2);
  frame_accum_pipeline(d, s, 3);
  frame_accum_pipeline(d, s, 0);
  frame_resolve_pipeline(d, s);
  frame_toon_pipeline(d, s);
  // detach() hands the reference to the state, which set-down then releases. Without it the
  // temporary would free the buffer at the end of the statement.
  s.base_noise_buffer = d->new_buffer(0x800000, mtl::StorageMode::Shared).detach();
  s.detail_noise_buffer = d->new_buffer(0x20000, mtl::StorageMode::Shared).detach();
  // Read out before set-down, which takes the state away. The order is not that of creation: the
  // accumulation variants were made before accum_pipeline and resolve_pipeline but are released
  // after both.
  const std::vector<const void*> order = {
      s.render_pipeline,        s.base_noise_buffer,       s.detail_noise_buffer,     s.render_variant_pipelines[2],
      s.render_variant_pipelines[3], s.accum_pipeline,     s.resolve_pipeline,        s.accum_variant_pipelines[2],
      s.accum_variant_pipelines[3],  s.toon_aa_pipeline,   s.dummy_aux_buffer};
  for (const void* p : order) ASSERT_NE(p, nullptr);

  device().clear_journal();
  EXPECT_EQ(setdown(PF_GPU_Framework_METAL, gpu_data).err, PF_Err_NONE);
  std::vector<const void*> released;
  for (const auto& r : device().releases()) released.push_back(r.object);
  EXPECT_EQ(released, order);
  EXPECT_EQ(device().buffers_alive(), 0u);
}

TEST_F(MetalHost, SetDownOfNothingDoesNothing) {
  // Two separate ways out, both taken before any suite is acquired: the right framework with no
  // data, and another framework with data that must not be touched.
  EXPECT_EQ(setdown(PF_GPU_Framework_METAL, nullptr).err, PF_Err_NONE);
  EXPECT_EQ(setdown(PF_GPU_Framework_CUDA, kUntouched).err, PF_Err_NONE);
  EXPECT_EQ(host_.acquisitions(kPFHandleSuite, 2), 0);
}

TEST_F(MetalHost, SetDownWithoutTheHandleSuiteReportsIt) {
  void* gpu_data = nullptr;
  ASSERT_EQ(setup(PF_GPU_Framework_METAL, &gpu_data).err, PF_Err_NONE);
  host_.faults().withdraw_suite(kPFHandleSuite, 2);
  const nbth::CommandResult r = setdown(PF_GPU_Framework_METAL, gpu_data);
  EXPECT_EQ(r.err, PF_Err_ACQUIRE_SUITE_FAILED);
  EXPECT_NE(r.out.out_flags & PF_OutFlag_DISPLAY_ERROR_MESSAGE, 0);
  EXPECT_STREQ(r.out.return_msg, "Not able to acquire AEFX Suite.");
  host_.faults().restore_suite(kPFHandleSuite, 2);
  // The same data is set down again, so the failed attempt must have left the state whole and
  // still owned by the caller.
  EXPECT_EQ(setdown(PF_GPU_Framework_METAL, gpu_data).err, PF_Err_NONE);
}

}  // namespace
