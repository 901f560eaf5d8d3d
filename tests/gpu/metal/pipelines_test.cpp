// Compiling pipelines, the lazy slots of a device state and the choice of a frame's pipelines.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "gpu/metal/cpu/metal_cpu.h"
#include "gpu/metal/metal_pipelines.h"

namespace {

using mtl::Ref;
using mtl_cpu::CpuDevice;

// Each test starts from its own CPU device and a device state in which just the generic render
// pipeline is filled. The tests ask for pipelines through compile_metal_pipeline,
// get_lazy_pipeline or the frame_ functions, then compare the result with the state's slots and
// with the device's journal of compiles and releases. The journal shows whether something was
// compiled once, again or not at all, so it is cleared wherever earlier compiles would blur the
// count.
class MetalPipelines : public ::testing::Test {
 protected:
  void SetUp() override {
    // state_ has no initialiser of its own; the null slots and the tried flags of 0 that the tests
    // start from are set here.
    std::memset(&state_, 0, sizeof state_);
    // detach() keeps the temporary Ref from dropping its reference at the end of the statement:
    // the raw slot holds it until TearDown releases the state.
    state_.render_pipeline = compile_metal_pipeline(device_.get(), 0, "NBRenderKernel").detach();
    ASSERT_NE(state_.render_pipeline, nullptr);
    // Without this the set-up's own compile would head the list that compiled() returns.
    device_->clear_journal();
  }
  // Runs before the fixture's members are destroyed, so the state lets go of its pipelines while
  // the device still exists.
  void TearDown() override { release_metal_device_state(state_); }

  // Compiles so far, as "tag" ("" for a rejected source).
  std::vector<std::string> compiled() const {
    std::vector<std::string> tags;
    for (const auto& c : device_->compiles()) tags.push_back(c.ok ? c.library : "");
    return tags;
  }

  // Clearing the journal wipes the compiles as well, so a test must read compiled() before it
  // calls this. The caller has to hold a reference to p, which must not be null.
  static std::string name_of(mtl::ComputePipeline* p, CpuDevice& d) {
    // The journal names a pipeline when it is released; take one reference and drop it.
    p->retain();
    d.clear_journal();
    p->release();
    const auto r = d.releases();
    return r.empty() ? "" : r.back().what;
  }

  Ref<CpuDevice> device_ = CpuDevice::make();
  MetalDeviceState state_;
};

TEST_F(MetalPipelines, CompileMakesEachKernelOfEachVariantWithFastMathOff) {
  for (unsigned variant : {0u, 2u, 3u}) {
    for (const char* kernel : {"NBRenderKernel", "NBAccumKernel", "NBResolveKernel", "NBToonAAKernel"}) {
      SCOPED_TRACE(testing::Message() << kernel << " " << variant);
      // Cleared on each round, so that the single compile expected below is this kernel's and not
      // an earlier one's.
      device_->clear_journal();
      Ref<mtl::ComputePipeline> p = compile_metal_pipeline(device_.get(), variant, kernel);
      ASSERT_TRUE(p);
      const auto compiles = device_->compiles();
      ASSERT_EQ(compiles.size(), 1u);
      EXPECT_TRUE(compiles[0].ok);
      // Fast math would let the compiler change floating-point results, and the frames are
      // compared with the CPU's bit for bit.
      EXPECT_FALSE(compiles[0].fast_math);
      EXPECT_EQ(compiles[0].library, std::to_string(variant));
      EXPECT_EQ(name_of(p.get(), *device_), std::string("pipeline ") + kernel + "/" + std::to_string(variant));
    }
  }
}

TEST_F(MetalPipelines, CompileFailuresGiveNoPipeline) {
  EXPECT_FALSE(compile_metal_pipeline(nullptr, 0, "NBRenderKernel"));
  EXPECT_FALSE(compile_metal_pipeline(device_.get(), 0, "NBMissingKernel"));
  EXPECT_FALSE(compile_metal_pipeline(device_.get(), 1, "NBRenderKernel")) << "no library was built for 1";
  device_->reject_pipeline("NBResolveKernel");
  EXPECT_FALSE(compile_metal_pipeline(device_.get(), 0, "NBResolveKernel"));
  // The rejection goes by source text: it hits variant 2, while variant 3 carries another number
  // and still compiles on the last line.
  device_->reject_sources_containing("#define NB_STATIC_FORMATION 2");
  EXPECT_FALSE(compile_metal_pipeline(device_.get(), 2, "NBRenderKernel"));
  EXPECT_TRUE(compile_metal_pipeline(device_.get(), 3, "NBRenderKernel"));
}

TEST_F(MetalPipelines, ALazySlotIsCompiledOnceWhateverTheOutcome) {
  // get_lazy_pipeline reads and writes the slot's pointer and flag, so it is called with the
  // pipeline mutex held. The tests below call the frame_ functions without taking it.
  std::lock_guard<std::mutex> lock(metal_pipeline_mutex());
  mtl::ComputePipeline* p = get_lazy_pipeline(device_.get(), state_.resolve_pipeline, state_.resolve_tried,
                                              "NBResolveKernel", 0);
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(state_.resolve_pipeline, p);
  EXPECT_EQ(state_.resolve_tried, 1);
  EXPECT_EQ(get_lazy_pipeline(device_.get(), state_.resolve_pipeline, state_.resolve_tried, "NBResolveKernel", 0), p);
  EXPECT_EQ(compiled().size(), 1u);

  device_->reject_function("NBToonAAKernel");
  EXPECT_EQ(get_lazy_pipeline(device_.get(), state_.toon_aa_pipeline, state_.toon_aa_tried, "NBToonAAKernel", 0),
            nullptr);
  EXPECT_EQ(state_.toon_aa_tried, 1);
  EXPECT_EQ(get_lazy_pipeline(device_.get(), state_.toon_aa_pipeline, state_.toon_aa_tried, "NBToonAAKernel", 0),
            nullptr);
  // One compile for the resolve slot and one for the first toon attempt. A null pointer with its
  // flag at 1 means a remembered failure; a second attempt would make this 3.
  EXPECT_EQ(compiled().size(), 2u) << "a failed slot is not tried again";
}

// A device whose compiler rejects the fog variant: the first fog frame tries it once and renders
// with the generic pipeline; later fog frames do not try again.
TEST_F(MetalPipelines, ARejectedVariantIsTriedOnceThenTheGenericPipelineServes) {
  device_->reject_sources_containing("#define NB_STATIC_FORMATION 3");
  for (int frame = 0; frame < 3; ++frame) {
    Ref<mtl::ComputePipeline> p = frame_render_pipeline(device_.get(), state_, 3);
    EXPECT_EQ(p.get(), state_.render_pipeline);
  }
  // Three frames leave one rejected entry. The generic pipeline they fell back to was compiled in
  // SetUp, before the journal was cleared.
  EXPECT_EQ(compiled(), std::vector<std::string>{""});
  EXPECT_EQ(state_.render_variant_tried[3], 1);
  EXPECT_EQ(state_.render_variant_pipelines[3], nullptr);

  // The hero variant compiles, once.
  Ref<mtl::ComputePipeline> hero = frame_render_pipeline(device_.get(), state_, 2);
  EXPECT_EQ(hero.get(), state_.render_variant_pipelines[2]);
  EXPECT_NE(hero.get(), state_.render_pipeline);
  EXPECT_EQ(frame_render_pipeline(device_.get(), state_, 2).get(), hero.get());
  EXPECT_EQ(compiled(), (std::vector<std::string>{"", "2"}));
}

TEST_F(MetalPipelines, ChoiceOfAFramesPipelines) {
  // Formations other than 2 and 3 use the generic pipelines and compile nothing for render.
  for (int v : {0, 1, 4, -1}) EXPECT_EQ(frame_render_pipeline(device_.get(), state_, v).get(), state_.render_pipeline);
  EXPECT_TRUE(compiled().empty());

  Ref<mtl::ComputePipeline> accum2 = frame_accum_pipeline(device_.get(), state_, 2);
  EXPECT_EQ(accum2.get(), state_.accum_variant_pipelines[2]);
  EXPECT_EQ(state_.accum_pipeline, nullptr) << "the generic one is not needed";
  Ref<mtl::ComputePipeline> accum0 = frame_accum_pipeline(device_.get(), state_, 0);
  EXPECT_EQ(accum0.get(), state_.accum_pipeline);
  device_->reject_sources_containing("#define NB_STATIC_FORMATION 3");
  // The generic pipeline is already there from formation 0, so this fallback adds just the
  // rejected compile to the journal.
  EXPECT_EQ(frame_accum_pipeline(device_.get(), state_, 3).get(), state_.accum_pipeline);
  Ref<mtl::ComputePipeline> resolve = frame_resolve_pipeline(device_.get(), state_);
  EXPECT_EQ(resolve.get(), state_.resolve_pipeline);
  Ref<mtl::ComputePipeline> toon = frame_toon_pipeline(device_.get(), state_);
  EXPECT_EQ(toon.get(), state_.toon_aa_pipeline);
  // In order: accumulate for 2, the generic accumulate, the rejected 3, resolve, toon. Checked
  // before name_of, which clears the journal.
  EXPECT_EQ(compiled(), (std::vector<std::string>{"2", "0", "", "0", "0"}));
  EXPECT_EQ(name_of(toon.get(), *device_), "pipeline NBToonAAKernel/0");
  EXPECT_EQ(name_of(resolve.get(), *device_), "pipeline NBResolveKernel/0");

  // The frame holds references of its own: the slots keep theirs.
  accum2.reset();
  EXPECT_NE(state_.accum_variant_pipelines[2], nullptr);
}

}  // namespace
