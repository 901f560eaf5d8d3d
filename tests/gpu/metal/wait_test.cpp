// commit_and_wait and the CPU fallback into Metal buffers of every storage mode.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <memory>

#include "gpu/metal/cpu/metal_cpu.h"
#include "gpu/metal/metal_wait.h"
#include "tests/gpu/metal/device_waits.h"
#include "tests/gpu/metal/metal_jobs.h"

extern const mtl_cpu::CompiledLibrary nb_metal_probe_library;

namespace {

using mtl::Ref;
using mtl::StorageMode;
using mtl_cpu::CpuDevice;
using mtl_cpu::Fault;
using namespace metal_test;

constexpr int W = 24, H = 14, PITCH = 27;  // output
constexpr int IW = 20, IH = 12, IPITCH = 22;  // input, placed at (2, 1) of the output
// The limit a hung buffer is waited for; the wait must give up well before 5 s (a twentieth of it),
// and long before the product's 10 s.
constexpr std::int64_t kShortWaitNs = 250000000;  // 0.25 s

class MetalWait : public ::testing::Test {
 protected:
  void SetUp() override {
    metal_wait_limit_ns = kShortWaitNs;
    device_->add_library(&nb_metal_probe_library);
    queue_ = device_->new_command_queue();
    NBParams look = looks(W, H)[3];  // posterised: the fallback's toon pass runs too
    look.outMode = NB_OUT_OVER;
    job_ = job_of(look, W, H);
    job_.needsInput = 1;
    job_.inRect = render_job_rect(2, 1, 2 + IW, 1 + IH);
    std::memset(&io_, 0, sizeof io_);
    io_.out_w = W;
    io_.out_h = H;
    io_.out_pitch = PITCH;
    io_.in_w = IW;
    io_.in_h = IH;
    io_.in_pitch = IPITCH;
    io_.inOffX = 2;
    io_.inOffY = 1;
    io_.hasSrc = 1;
    in_px_ = input_pixels(IW, IH, IPITCH);
    out_px_ = sentinel(PITCH, H);
  }
  void TearDown() override {
    device_->release_hung();
    device_->release_held();
    EXPECT_TRUE(device_->wait_idle(kHangGuardMs)) << "the device's buffers did not finish after they were let go";
    metal_wait_limit_ns = kCommandBufferWaitNs;
  }

  // Buffers over the test's pixels.
  Ref<mtl::Buffer> input(StorageMode mode) {
    return device_->wrap_memory(in_px_.data(), in_px_.size() * sizeof(float), mode);
  }
  Ref<mtl::Buffer> output(StorageMode mode) {
    return device_->wrap_memory(out_px_.data(), out_px_.size() * sizeof(float), mode);
  }
  int fallback(mtl::Buffer* in, mtl::Buffer* out, bool timed_out = false) {
    return metal_cpu_fallback(nullptr, &job_, device_.get(), queue_.get(), in, out, io_, timed_out);
  }
  std::vector<float> expected(bool with_input) const {
    return cpu_reference(job_, with_input ? in_px_.data() : nullptr, IW, IH, IPITCH, 2, 1, W, H, PITCH);
  }
  bool output_is(const std::vector<float>& want) const {
    return want.size() == out_px_.size() && same_bits(want.data(), out_px_.data(), want.size());
  }
  // The frame's pixels (the columns up to the width) as in `want`.
  bool frame_is(const std::vector<float>& want) const {
    if (want.size() != out_px_.size()) return false;
    for (int y = 0; y < H; ++y) {
      const std::size_t row = static_cast<std::size_t>(y) * PITCH * 4;
      if (!same_bits(want.data() + row, out_px_.data() + row, W * 4)) return false;
    }
    return true;
  }
  // Channel c of padding pixel (x, y), x >= W.
  float padding(int x, int y, int c) const { return out_px_[(static_cast<std::size_t>(y) * PITCH + x) * 4 + c]; }

  // A command buffer that scribbles over the output (the probe kernel writes its positions).
  Ref<mtl::CommandBuffer> scribble(mtl::Buffer* out) {
    mtl::CompileOptions options;
    Ref<mtl::Library> lib = device_->new_library_with_source(nb_metal_probe_library.source, options, nullptr);
    Ref<mtl::Function> f = lib->new_function("ProbeGrid");
    Ref<mtl::ComputePipeline> p = device_->new_compute_pipeline(f.get(), nullptr);
    Ref<mtl::CommandBuffer> cb = queue_->command_buffer();
    Ref<mtl::ComputeEncoder> e = cb->compute_encoder();
    const unsigned size[4] = {PITCH, H, 0, 0};
    e->set_pipeline(p.get());
    e->set_buffer(out, 0, 0);
    e->set_bytes(size, sizeof size, 3);
    e->dispatch_threadgroups({PITCH, H, 1}, {1, 1, 1});
    e->end_encoding();
    return cb;
  }

  Ref<CpuDevice> device_ = CpuDevice::make();
  Ref<mtl::CommandQueue> queue_;
  RenderJob job_;
  NBGpuIO io_;
  std::vector<float> in_px_, out_px_;
};

TEST_F(MetalWait, CommitAndWaitTellsWhetherTheBufferFinishedInTime) {
  Ref<mtl::CommandBuffer> quick = queue_->command_buffer();
  EXPECT_TRUE(commit_and_wait(*quick));
  EXPECT_EQ(quick->status(), mtl::CommandBufferStatus::Completed);

  device_->script(2, Fault::status_error("failed"));
  Ref<mtl::CommandBuffer> failing = queue_->command_buffer();
  EXPECT_TRUE(commit_and_wait(*failing)) << "a failed buffer has finished; its status is the caller's";

  device_->script(3, Fault::hang());
  Ref<mtl::CommandBuffer> hung = queue_->command_buffer();
  const auto start = std::chrono::steady_clock::now();
  EXPECT_FALSE(commit_and_wait(*hung));
  const auto waited = std::chrono::steady_clock::now() - start;
  EXPECT_GE(waited, std::chrono::nanoseconds(kShortWaitNs));
  EXPECT_LT(waited, std::chrono::seconds(5));
  device_->release_hung();

  // A buffer that finishes after the wait gave up signals a semaphore that is still there. The
  // device holds it until the wait has given up, then lets it go; its handlers (ours, then the
  // wait's) run once nothing but the queue holds the buffer.
  device_->script(4, Fault::held());
  Ref<mtl::CommandBuffer> late = queue_->command_buffer();
  auto handled = std::make_shared<std::atomic<int>>(0);
  late->add_completed_handler([handled](mtl::CommandBuffer&) { handled->fetch_add(1); });
  EXPECT_FALSE(commit_and_wait(*late));
  EXPECT_EQ(late->status(), mtl::CommandBufferStatus::Committed) << "still held when the wait gave up";
  late.reset();
  device_->release_held();
  ASSERT_TRUE(device_->wait_idle(kHangGuardMs)) << "the late buffer did not finish after it was let go";
  EXPECT_EQ(handled->load(), 1);
  const auto records = device_->command_buffers();
  ASSERT_EQ(records.size(), 4u);
  EXPECT_TRUE(records[3].finished);
  EXPECT_EQ(records[3].status, mtl::CommandBufferStatus::Completed);
}

// The four storage combinations: the frame reaches the host's buffer whatever its storage, through
// a drain or a staging copy on the input side and a staging copy on the output side.
TEST_F(MetalWait, FallbackIntoEveryStorageCombination) {
  const struct {
    StorageMode in, out;
    std::size_t command_buffers, blits;
  } cases[] = {
      {StorageMode::Shared, StorageMode::Shared, 1, 0},    // the drain
      {StorageMode::Private, StorageMode::Shared, 1, 1},   // input staging copy
      {StorageMode::Shared, StorageMode::Private, 2, 1},   // drain, copy back of the whole rows
      {StorageMode::Private, StorageMode::Private, 2, 2},  // both copies
  };
  const std::vector<float> want = expected(true);
  ASSERT_FALSE(want.empty());
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << "input " << static_cast<int>(c.in) << ", output " << static_cast<int>(c.out));
    out_px_ = sentinel(PITCH, H);
    const std::size_t before = device_->command_buffers().size();
    Ref<mtl::Buffer> in = input(c.in);
    Ref<mtl::Buffer> out = output(c.out);
    EXPECT_EQ(fallback(in.get(), out.get()), 0);
    EXPECT_TRUE(frame_is(want));
    // Through a staging buffer the padding of each row comes back as the staging buffer's zeros.
    if (c.out == StorageMode::Shared) {
      EXPECT_TRUE(std::isnan(padding(W, 3, 0)));
    } else {
      EXPECT_EQ(padding(PITCH - 1, H - 1, 3), 0.0f);
    }
    const auto records = device_->command_buffers();
    ASSERT_EQ(records.size() - before, c.command_buffers);
    std::size_t blits = 0;
    for (std::size_t i = before; i < records.size(); ++i) {
      blits += records[i].blits.size();
      EXPECT_TRUE(records[i].dispatches.empty());
    }
    EXPECT_EQ(blits, c.blits);
  }
}

TEST_F(MetalWait, WithoutSourceTheInputIsNotRead) {
  io_.hasSrc = 0;
  Ref<mtl::Buffer> in = input(StorageMode::Private);
  Ref<mtl::Buffer> out = output(StorageMode::Shared);
  EXPECT_EQ(fallback(in.get(), out.get()), 0);
  EXPECT_TRUE(device_->command_buffers().empty()) << "no drain, no copy";
  EXPECT_TRUE(output_is(expected(false)));
}

// Each failure leaves the output as it was.
TEST_F(MetalWait, FallbackFailures) {
  const struct {
    const char* name;
    StorageMode in, out;
    std::function<void(CpuDevice&)> fault;
    bool with_input, with_output;
    int result;
  } cases[] = {
      {"no output buffer", StorageMode::Shared, StorageMode::Shared, nullptr, true, false, 512},
      {"no command buffer to drain", StorageMode::Shared, StorageMode::Shared,
       [](CpuDevice& d) { d.script(1, Fault::no_command_buffer()); }, true, true, 512},
      {"the drain fails", StorageMode::Shared, StorageMode::Shared,
       [](CpuDevice& d) { d.script(1, Fault::status_error("x")); }, true, true, 512},
      {"no input staging buffer", StorageMode::Private, StorageMode::Shared,
       [](CpuDevice& d) { d.fail_buffers_of_length(IH * IPITCH * 16); }, true, true, 512},
      {"no blit encoder for the input", StorageMode::Private, StorageMode::Shared,
       [](CpuDevice& d) { d.script(1, Fault::no_blit_encoder()); }, true, true, 512},
      {"the input copy fails", StorageMode::Private, StorageMode::Shared,
       [](CpuDevice& d) { d.script(1, Fault::status_error("x")); }, true, true, 512},
      {"the input copy times out", StorageMode::Private, StorageMode::Shared,
       [](CpuDevice& d) { d.script(1, Fault::hang()); }, true, true, 512},
      {"no output staging buffer", StorageMode::Shared, StorageMode::Private,
       [](CpuDevice& d) { d.fail_buffers_of_length(H * PITCH * 16); }, true, true, 4},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    device_ = CpuDevice::make();
    queue_ = device_->new_command_queue();
    out_px_ = sentinel(PITCH, H);
    const std::vector<float> untouched = out_px_;
    if (c.fault) c.fault(*device_);
    Ref<mtl::Buffer> in = c.with_input ? input(c.in) : nullptr;
    Ref<mtl::Buffer> out = c.with_output ? output(c.out) : nullptr;
    EXPECT_EQ(fallback(in.get(), out.get()), c.result);
    EXPECT_TRUE(output_is(untouched));
    device_->release_hung();
  }
}

// Private output: the frame reaches the host's buffer only through the copy back; when that fails
// the result is 512 although the CPU render succeeded.
TEST_F(MetalWait, PrivateOutputCopyBackFailureIs512) {
  for (Fault f : {Fault::no_blit_encoder(), Fault::status_error("copy"), Fault::no_command_buffer()}) {
    SCOPED_TRACE(f.kind);
    device_ = CpuDevice::make();
    queue_ = device_->new_command_queue();
    out_px_ = sentinel(PITCH, H);
    io_.hasSrc = 0;
    device_->script(1, f);  // no input: the first command buffer is the copy back
    Ref<mtl::Buffer> out = output(StorageMode::Private);
    EXPECT_EQ(fallback(nullptr, out.get()), 512);
    if (f.kind != Fault::StatusError) {
      EXPECT_TRUE(output_is(sentinel(PITCH, H)));
    }
  }
}

TEST_F(MetalWait, SizesBeyondTheBuffersAreRefused) {
  Ref<mtl::Buffer> in = input(StorageMode::Shared);
  Ref<mtl::Buffer> out = output(StorageMode::Shared);
  io_.out_h = H + 1;  // one row more than the output buffer holds
  EXPECT_EQ(fallback(in.get(), out.get()), 512);
  io_.out_h = H;
  io_.in_pitch = 0x40000000;
  io_.in_h = 0x40000000;  // 2^60 pixels: the size does not fit
  EXPECT_EQ(fallback(in.get(), out.get()), 512);
  EXPECT_TRUE(output_is(sentinel(PITCH, H)));
}

// After a time-out a command buffer left running may still write the shared output: the fallback
// lets the queue drain first, so the late writes land before the CPU's, never after.
TEST_F(MetalWait, AfterATimeOutTheQueueDrainsBeforeASharedOutputIsWritten) {
  io_.hasSrc = 0;
  Ref<mtl::Buffer> out = output(StorageMode::Shared);
  // Held past its wait; the fallback's drain lets it go, and the CPU must wait for it.
  hold_first_buffer_until_the_drain(*device_);
  Ref<mtl::CommandBuffer> abandoned = scribble(out.get());
  EXPECT_FALSE(commit_and_wait(*abandoned));  // the GPU work timed out
  EXPECT_TRUE(output_is(sentinel(PITCH, H))) << "the held buffer ran before it was let go";
  EXPECT_EQ(fallback(nullptr, out.get(), true), 0);
  EXPECT_EQ(abandoned->status(), mtl::CommandBufferStatus::Completed) << "finished before the CPU wrote";
  // The frame is the CPU's; the padding holds what the probe wrote (its positions) before it.
  EXPECT_TRUE(frame_is(expected(false)));
  EXPECT_EQ(padding(PITCH - 1, 2, 0), static_cast<float>(PITCH - 1));
  EXPECT_EQ(padding(PITCH - 1, 2, 1), 2.0f);

  // A queue that never drains: the output cannot be written safely.
  metal_wait_limit_ns = kShortWaitNs;
  device_ = CpuDevice::make();
  device_->add_library(&nb_metal_probe_library);
  queue_ = device_->new_command_queue();
  out_px_ = sentinel(PITCH, H);
  out = output(StorageMode::Shared);
  device_->script(1, Fault::hang());
  Ref<mtl::CommandBuffer> stuck = scribble(out.get());
  EXPECT_FALSE(commit_and_wait(*stuck));
  EXPECT_EQ(fallback(nullptr, out.get(), true), 512);
  EXPECT_TRUE(output_is(sentinel(PITCH, H)));
}

}  // namespace
