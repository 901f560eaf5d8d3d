// The CPU implementation of the Metal interface: compiling by text, buffers, dispatches over every
// thread of the grid, copies, validation, completion handlers and the fault scripts.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "gpu/metal/cpu/metal_cpu.h"
#include "tests/gpu/metal/device_waits.h"

// Declared outside the unnamed namespace on purpose: inside it, the name would refer to a separate
// object with internal linkage that nothing defines. The `extern` matters as well, because a const
// object at namespace scope is otherwise local to its own file.
extern const mtl_cpu::CompiledLibrary nb_metal_probe_library;

namespace {

using mtl::CommandBufferStatus;
using mtl::Ref;
using mtl::StorageMode;
using mtl_cpu::CpuDevice;
using mtl_cpu::Fault;
using metal_test::kHangGuardMs;

// Bound as bytes at slot 3 of ProbeGrid. The record is 16 bytes, padding included: the "record
// shorter than its type" case below binds an 8-byte buffer here, enough for width and height
// alone, and expects it to be refused.
struct ProbeSize {
  unsigned width, height, pad0, pad1;
};

// GoogleTest builds a new fixture object for each test, so the device's command buffer numbers,
// buffer counts, journals and fault scripts start afresh. Tests depend on that when they script
// "buffer 1" or count the buffers asked for.
class CpuDeviceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Has to come before the first pipeline() call, which compiles this library's source text on
    // the device.
    device_->add_library(&nb_metal_probe_library);
    queue_ = device_->new_command_queue();
  }
  void TearDown() override {
    // TearDown also runs after a failed ASSERT, when a scripted buffer may still block the queue.
    // Both kinds are let go before the wait; otherwise wait_idle would use up the whole hang guard
    // and report a second failure.
    device_->release_hung();
    device_->release_held();
    EXPECT_TRUE(device_->wait_idle(kHangGuardMs)) << "the device's buffers did not finish after they were let go";
  }

  // Goes through library, function and pipeline, and returns null at the first step that fails, so
  // a test can check a refusal at any stage with one call. The library is compiled again on each
  // call, and the error texts are dropped because null is passed for them.
  Ref<mtl::ComputePipeline> pipeline(const char* kernel) {
    mtl::CompileOptions options;
    options.fast_math_enabled = false;
    Ref<mtl::Library> lib = device_->new_library_with_source(nb_metal_probe_library.source, options, nullptr);
    if (!lib) return nullptr;
    Ref<mtl::Function> f = lib->new_function(kernel);
    if (!f) return nullptr;
    return device_->new_compute_pipeline(f.get(), nullptr);
  }

  // One ProbeGrid dispatch over a w x h buffer; returns the finished command buffer.
  Ref<mtl::CommandBuffer> grid(mtl::Buffer* out, unsigned w, unsigned h, mtl::Size groups, mtl::Size threads) {
    // Null if the kernel was refused. The tests that use grid() leave ProbeGrid available.
    Ref<mtl::ComputePipeline> p = pipeline("ProbeGrid");
    Ref<mtl::CommandBuffer> cb = queue_->command_buffer();
    Ref<mtl::ComputeEncoder> enc = cb->compute_encoder();
    enc->set_pipeline(p.get());
    enc->set_buffer(out, 0, 0);
    const ProbeSize size{w, h, 0, 0};
    // `size` is a local that is gone before the caller commits, so this relies on set_bytes taking
    // the bytes at the call and not keeping the pointer.
    enc->set_bytes(&size, sizeof size, 3);
    enc->dispatch_threadgroups(groups, threads);
    enc->end_encoding();
    // The work is encoded but not yet committed. The caller commits it, directly or through
    // finish(), and can add handlers or commit another buffer first.
    return cb;
  }

  // Commits `cb` and waits for its completion handler; false if it has not run within `timeout_ms`
  // (by default the hang guard: a buffer that has not finished by then never will).
  static bool finish(mtl::CommandBuffer& cb, int timeout_ms = kHangGuardMs) {
    struct Done {
      std::mutex m;
      std::condition_variable cv;
      int count = 0;
    };
    // Shared with the handler because the handler can outlive this call. In the hung buffer test
    // finish() gives up after 100 ms and the handler runs later, once the queue is released; state
    // on this stack frame would be gone by then.
    auto done = std::make_shared<Done>();
    // Added before the commit, since a committed buffer may finish at once and Metal takes
    // completion handlers only up to the commit.
    cb.add_completed_handler([done](mtl::CommandBuffer&) {
      std::lock_guard<std::mutex> lock(done->m);
      ++done->count;
      done->cv.notify_all();
    });
    cb.commit();
    std::unique_lock<std::mutex> lock(done->m);
    // The predicate is tested under the lock before the first sleep, so a handler that ran between
    // commit() and here is not missed. The result of wait_for is not needed: the count is read
    // again below with the lock still held.
    done->cv.wait_for(lock, std::chrono::milliseconds(timeout_ms), [&] { return done->count > 0; });
    // On a timeout the count is 0. A handler that had already been called twice gives 2 and fails
    // as well.
    return done->count == 1;
  }

  // Waits (within the hang guard) until `done` holds; false if it never did.
  static bool eventually(const std::function<bool()>& done) {
    // The steady clock is used so that a change of the system time can neither shorten nor stretch
    // the wait.
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(kHangGuardMs);
    while (!done()) {
      // Reached only after done() has just returned false, so the condition is tested at least
      // once however late the thread gets to run.
      if (std::chrono::steady_clock::now() > until) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
  }

  // Declared before queue_, so it is destroyed after it: members go in reverse order of
  // declaration.
  Ref<CpuDevice> device_ = CpuDevice::make();
  Ref<mtl::CommandQueue> queue_;
};

TEST_F(CpuDeviceTest, CompilesOnlyTheTextsItWasBuiltWith) {
  mtl::CompileOptions options;
  options.fast_math_enabled = false;
  Ref<mtl::Error> error;
  EXPECT_TRUE(device_->new_library_with_source(nb_metal_probe_library.source, options, &error));
  EXPECT_FALSE(error);
  // A single trailing space leaves the program's meaning alone but changes its text, which shows
  // that the whole text has to match.
  const std::string other = std::string(nb_metal_probe_library.source) + " ";
  EXPECT_FALSE(device_->new_library_with_source(other.c_str(), options, &error));
  ASSERT_TRUE(error);
  EXPECT_STRNE(error->localized_description(), "");

  // The same source compiled a few lines up, so the failure that follows comes from this rule.
  // Fast math is switched on only to make the third journal entry tell itself apart from the first
  // two.
  device_->reject_sources_containing("ProbeAdd");
  options.fast_math_enabled = true;
  EXPECT_FALSE(device_->new_library_with_source(nb_metal_probe_library.source, options, nullptr));

  // Failed attempts are journalled too: the matching text, the altered text and the rejected text
  // give three entries in call order.
  const auto compiles = device_->compiles();
  ASSERT_EQ(compiles.size(), 3u);
  EXPECT_TRUE(compiles[0].ok);
  EXPECT_EQ(compiles[0].library, "probe");
  EXPECT_FALSE(compiles[0].fast_math);
  EXPECT_FALSE(compiles[1].ok);
  EXPECT_FALSE(compiles[2].ok);
  EXPECT_TRUE(compiles[2].fast_math);
}

TEST_F(CpuDeviceTest, FunctionsAndPipelines) {
  EXPECT_TRUE(pipeline("ProbeGrid"));
  EXPECT_FALSE(pipeline("NoSuchKernel"));
  // Set before the pipeline is made, as the limits are read back from a pipeline created
  // afterwards.
  device_->set_pipeline_limits(16, 64);
  Ref<mtl::ComputePipeline> p = pipeline("ProbeAdd");
  ASSERT_TRUE(p);
  EXPECT_EQ(p->thread_execution_width(), 16u);
  EXPECT_EQ(p->max_total_threads_per_threadgroup(), 64u);
  // ProbeAdd was built just above, so the null below is the work of this rule, at the last step of
  // pipeline(). reject_function makes ProbeGrid fail one step earlier, at the function lookup.
  device_->reject_pipeline("ProbeAdd");
  EXPECT_FALSE(pipeline("ProbeAdd"));
  device_->reject_function("ProbeGrid");
  EXPECT_FALSE(pipeline("ProbeGrid"));
}

TEST_F(CpuDeviceTest, Buffers) {
  Ref<mtl::Buffer> shared = device_->new_buffer(64, StorageMode::Shared);
  Ref<mtl::Buffer> priv = device_->new_buffer(64, StorageMode::Private);
  ASSERT_TRUE(shared && priv);
  EXPECT_EQ(shared->length(), 64u);
  EXPECT_EQ(shared->storage_mode(), StorageMode::Shared);
  ASSERT_NE(shared->contents(), nullptr);
  const std::vector<unsigned char> zeros(64, 0);
  EXPECT_EQ(std::memcmp(shared->contents(), zeros.data(), 64), 0);
  EXPECT_EQ(priv->contents(), nullptr) << "private storage is not CPU-visible";
  // Private storage has no contents() pointer; buffer_bytes is the CPU implementation's own way to
  // reach its memory.
  EXPECT_NE(mtl_cpu::buffer_bytes(priv.get()), nullptr);
  EXPECT_FALSE(device_->new_buffer(0, StorageMode::Shared));

  const float bytes[4] = {1, 2, 3, 4};
  Ref<mtl::Buffer> copy = device_->new_buffer_with_bytes(bytes, sizeof bytes, StorageMode::Shared);
  ASSERT_TRUE(copy);
  EXPECT_EQ(std::memcmp(copy->contents(), bytes, sizeof bytes), 0);

  // Buffers asked for so far: 4 (the zero-length one counts). The 6th fails, and any of 100 bytes.
  device_->fail_buffer_number(6);
  // The two rules act independently. Requests 5, 6 and 7 are of 8 bytes and only number 6 fails,
  // so the count rule strikes once; request 8 is of 100 bytes and fails for its length.
  device_->fail_buffers_of_length(100);
  EXPECT_TRUE(device_->new_buffer(8, StorageMode::Shared));
  EXPECT_FALSE(device_->new_buffer(8, StorageMode::Shared));
  EXPECT_TRUE(device_->new_buffer(8, StorageMode::Shared));
  EXPECT_FALSE(device_->new_buffer(100, StorageMode::Private));
  // shared, priv and copy. The two 8-byte buffers that succeeded were temporaries, released at the
  // end of their own statements.
  EXPECT_EQ(device_->buffers_alive(), 3u);

  // Declared before the buffer that wraps it, so the buffer is released first and does not outlive
  // the memory it points to.
  std::vector<float> mine(4, 7.0f);
  Ref<mtl::Buffer> over = device_->wrap_memory(mine.data(), mine.size() * sizeof(float), StorageMode::Shared);
  ASSERT_TRUE(over);
  // The same address, not just equal values: wrapping makes no copy, so writes on either side show
  // on the other.
  EXPECT_EQ(over->contents(), mine.data());
}

TEST_F(CpuDeviceTest, DispatchRunsEveryThreadOfTheGridOnce) {
  // 10 x 3 inside a grid of 3 x 2 groups of 4 x 2 threads (12 x 4 threads).
  Ref<mtl::Buffer> out = device_->new_buffer(10 * 3 * 16, StorageMode::Shared);
  // The grid has 12 x 4 = 48 threads for 30 pixels, so 18 threads fall outside the image. The
  // buffer has room for exactly the 30 pixels of 16 bytes.
  Ref<mtl::CommandBuffer> cb = grid(out.get(), 10, 3, {3, 2, 1}, {4, 2, 1});
  ASSERT_TRUE(finish(*cb));
  EXPECT_EQ(cb->status(), CommandBufferStatus::Completed);
  EXPECT_FALSE(cb->error());
  const float* px = static_cast<const float*>(out->contents());
  for (unsigned y = 0; y < 3; ++y) {
    for (unsigned x = 0; x < 10; ++x) {
      // Four floats a pixel, rows of 10 pixels: pixel (3, 2) starts at float (2 * 10 + 3) * 4 =
      // 92.
      const float* p = px + (y * 10 + x) * 4;
      EXPECT_EQ(p[0], static_cast<float>(x));
      EXPECT_EQ(p[1], static_cast<float>(y));
      EXPECT_EQ(p[2], 1.0f) << "thread (" << x << ", " << y << ") ran once";
    }
  }
  const auto records = device_->command_buffers();
  ASSERT_EQ(records.size(), 1u);
  ASSERT_EQ(records[0].dispatches.size(), 1u);
  const auto& d = records[0].dispatches[0];
  EXPECT_EQ(d.function, "ProbeGrid");
  EXPECT_EQ(d.library, "probe");
  // Slot 0 was bound as a buffer and is recorded by its address; slot 3 was bound by set_bytes and
  // is recorded as a copy of the bytes.
  EXPECT_EQ(d.slots[0].buffer, out.get());
  EXPECT_EQ(d.slots[3].bytes.size(), sizeof(ProbeSize));
  EXPECT_EQ(d.groups.width, 3u);
  EXPECT_EQ(d.threads.height, 2u);
  EXPECT_TRUE(records[0].finished);
}

// What the validation layer refuses: each case fails its command buffer with a text.
TEST_F(CpuDeviceTest, InvalidWorkFailsTheCommandBuffer) {
  // Exactly 2 x 2 pixels of 16 bytes, matching `size` below, so the cases do not fail for want of
  // room in the output.
  Ref<mtl::Buffer> out = device_->new_buffer(64, StorageMode::Shared);
  Ref<mtl::Buffer> small = device_->new_buffer(8, StorageMode::Shared);
  Ref<mtl::ComputePipeline> p = pipeline("ProbeGrid");
  const ProbeSize size{2, 2, 0, 0};
  const struct {
    const char* name;
    // Encodes into the buffer; returns an encoder to keep open until the commit, if any.
    std::function<Ref<mtl::ComputeEncoder>(mtl::CommandBuffer&)> encode;
    const char* text;
  } cases[] = {
      {"threadgroup above the maximum",
       [&](mtl::CommandBuffer& cb) {
         // The limits stay on the device for the later cases. `p` was made before the change, and
         // those cases ask for at most 2 x 2 threads a group, well under 64.
         device_->set_pipeline_limits(32, 64);
         Ref<mtl::ComputePipeline> limited = pipeline("ProbeGrid");
         Ref<mtl::ComputeEncoder> e = cb.compute_encoder();
         e->set_pipeline(limited.get());
         e->set_buffer(out.get(), 0, 0);
         e->set_bytes(&size, sizeof size, 3);
         // The limit applies to the product of the dimensions: 16 * 8 * 1 = 128 threads against
         // 64, though no single dimension exceeds it.
         e->dispatch_threadgroups({1, 1, 1}, {16, 8, 1});
         e->end_encoding();
         return nullptr;
       },
       "exceeds the pipeline's maximum of 64"},
      {"unbound slot",
       [&](mtl::CommandBuffer& cb) {
         Ref<mtl::ComputeEncoder> e = cb.compute_encoder();
         e->set_pipeline(p.get());
         e->set_bytes(&size, sizeof size, 3);
         e->dispatch_threadgroups({1, 1, 1}, {2, 2, 1});
         e->end_encoding();
         return nullptr;
       },
       "buffer slot 0 is not bound"},
      {"record shorter than its type",
       [&](mtl::CommandBuffer& cb) {
         Ref<mtl::ComputeEncoder> e = cb.compute_encoder();
         e->set_pipeline(p.get());
         e->set_buffer(out.get(), 0, 0);
         e->set_buffer(small.get(), 0, 3);
         e->dispatch_threadgroups({1, 1, 1}, {2, 2, 1});
         e->end_encoding();
         return nullptr;
       },
       "slot 3 holds 8 bytes"},
      {"no pipeline",
       [&](mtl::CommandBuffer& cb) {
         Ref<mtl::ComputeEncoder> e = cb.compute_encoder();
         e->dispatch_threadgroups({1, 1, 1}, {1, 1, 1});
         e->end_encoding();
         return nullptr;
       },
       "without a compute pipeline"},
      {"encoder left open",
       [&](mtl::CommandBuffer& cb) {
         Ref<mtl::ComputeEncoder> e = cb.compute_encoder();
         e->set_pipeline(p.get());
         // Handing the reference out keeps the encoder alive and open past the end of the lambda,
         // until the commit.
         return e;
       },
       "encoder still open"},
      {"copy outside a buffer",
       [&](mtl::CommandBuffer& cb) {
         Ref<mtl::BlitEncoder> b = cb.blit_encoder();
         // 16 bytes fit in the 64-byte source but not in the 8-byte destination, so it is the
         // destination's range that is refused.
         b->copy(out.get(), 0, small.get(), 0, 16);
         b->end_encoding();
         return nullptr;
       },
       "copy outside a buffer"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Ref<mtl::CommandBuffer> cb = queue_->command_buffer();
    // Has to stay in scope over finish(), which commits; for the other cases it is null.
    Ref<mtl::ComputeEncoder> open = c.encode(*cb);
    // Refused work still calls its completion handler. The failure shows in the status and error,
    // not as a timeout.
    ASSERT_TRUE(finish(*cb));
    EXPECT_EQ(cb->status(), CommandBufferStatus::Error);
    ASSERT_TRUE(cb->error());
    EXPECT_NE(std::string(cb->error()->localized_description()).find(c.text), std::string::npos)
        << cb->error()->localized_description();
  }
}

TEST_F(CpuDeviceTest, CopiesBetweenStorageModes) {
  Ref<mtl::Buffer> from = device_->new_buffer(32, StorageMode::Shared);
  Ref<mtl::Buffer> priv = device_->new_buffer(32, StorageMode::Private);
  Ref<mtl::Buffer> back = device_->new_buffer(32, StorageMode::Shared);
  // The values run from 1 to 32, so no source byte is 0 and a 0 in the result means a byte that
  // was not written.
  for (int i = 0; i < 32; ++i) static_cast<unsigned char*>(from->contents())[i] = static_cast<unsigned char>(i + 1);
  Ref<mtl::CommandBuffer> cb = queue_->command_buffer();
  Ref<mtl::BlitEncoder> b = cb->blit_encoder();
  // Bytes 8 to 31 hold 9 to 32 and land at the start of the private buffer. The second copy puts
  // them at 4 to 27 of `back`, so r[4] is 9, r[27] is 32, and the bytes on either side stay 0. It
  // needs the first copy to have run.
  b->copy(from.get(), 8, priv.get(), 0, 24);
  b->copy(priv.get(), 0, back.get(), 4, 24);
  b->end_encoding();
  ASSERT_TRUE(finish(*cb));
  EXPECT_EQ(cb->status(), CommandBufferStatus::Completed);
  const auto* r = static_cast<const unsigned char*>(back->contents());
  EXPECT_EQ(r[0], 0);
  EXPECT_EQ(r[4], 9);
  EXPECT_EQ(r[27], 32);
  EXPECT_EQ(r[28], 0);
}

TEST_F(CpuDeviceTest, CommandBuffersRunInCommitOrderAndCallEachHandlerOnce) {
  Ref<mtl::ComputePipeline> add = pipeline("ProbeAdd");
  Ref<mtl::Buffer> a = device_->new_buffer(4 * sizeof(float), StorageMode::Shared);
  Ref<mtl::Buffer> b = device_->new_buffer(4 * sizeof(float), StorageMode::Shared);
  const unsigned count = 4;
  std::vector<Ref<mtl::CommandBuffer>> cbs;
  auto order = std::make_shared<std::vector<int>>();
  auto mutex = std::make_shared<std::mutex>();
  // b = a + 1, a = b + 1, b = a + 1: only in order does b end at 3.
  for (int i = 0; i < 3; ++i) {
    Ref<mtl::CommandBuffer> cb = queue_->command_buffer();
    Ref<mtl::ComputeEncoder> e = cb->compute_encoder();
    const float one = 1.0f;
    e->set_pipeline(add.get());
    // The buffers swap roles each round: slot 0 is read and slot 1 written. From zeros, b becomes
    // 1, a becomes 2 and b becomes 3. Were the last two rounds exchanged, b would end at 1.
    e->set_buffer(i % 2 == 0 ? a.get() : b.get(), 0, 0);
    e->set_buffer(i % 2 == 0 ? b.get() : a.get(), 0, 1);
    e->set_bytes(&one, sizeof one, 2);
    e->set_bytes(&count, sizeof count, 4);
    e->dispatch_threadgroups({1, 1, 1}, {4, 1, 1});
    e->end_encoding();
    cb->add_completed_handler([order, mutex, i](mtl::CommandBuffer&) {
      std::lock_guard<std::mutex> lock(*mutex);
      order->push_back(i);
    });
    cb->commit();
    cbs.push_back(cb);
  }
  // The wait has to cover the handlers as well as the work, because `order` is read right after it
  // without taking the mutex.
  ASSERT_TRUE(device_->wait_idle(kHangGuardMs)) << "the three buffers did not finish";
  EXPECT_EQ(*order, (std::vector<int>{0, 1, 2}));
  for (int i = 0; i < 4; ++i) EXPECT_EQ(static_cast<const float*>(b->contents())[i], 3.0f);
}

// The fault scripts, by command buffer number.
TEST_F(CpuDeviceTest, FaultScripts) {
  Ref<mtl::Buffer> out = device_->new_buffer(4 * 16, StorageMode::Shared);
  // Numbers start at 1 and count the requests made of the queue, not the commits: the refused
  // request below uses up number 1, and buffers 2 and 3 are not committed at all.
  device_->script(1, Fault::no_command_buffer());
  device_->script(2, Fault::no_compute_encoder());
  device_->script(3, Fault::no_blit_encoder());
  device_->script(4, Fault::status_error("the GPU reset"));
  EXPECT_FALSE(queue_->command_buffer());
  Ref<mtl::CommandBuffer> cb2 = queue_->command_buffer();
  ASSERT_TRUE(cb2);
  // The fault takes away one kind of encoder only. The same buffer still gives a blit encoder, and
  // number 3 shows the reverse.
  EXPECT_FALSE(cb2->compute_encoder());
  EXPECT_TRUE(cb2->blit_encoder());
  Ref<mtl::CommandBuffer> cb3 = queue_->command_buffer();
  EXPECT_FALSE(cb3->blit_encoder());
  EXPECT_TRUE(cb3->compute_encoder());

  // Number 4 fails after its work ran.
  Ref<mtl::CommandBuffer> cb4 = grid(out.get(), 2, 2, {1, 1, 1}, {2, 2, 1});
  ASSERT_TRUE(finish(*cb4));
  EXPECT_EQ(cb4->status(), CommandBufferStatus::Error);
  ASSERT_TRUE(cb4->error());
  EXPECT_STREQ(cb4->error()->localized_description(), "the GPU reset");
  // Float 2 of the first pixel is 1 once its thread has run, so the results are in memory although
  // the buffer reports an error.
  EXPECT_EQ(static_cast<const float*>(out->contents())[2], 1.0f);
}

TEST_F(CpuDeviceTest, AHungBufferNeverFinishesAndHoldsUpItsQueue) {
  Ref<mtl::Buffer> out = device_->new_buffer(4 * 16, StorageMode::Shared);
  device_->script(1, Fault::hang());
  Ref<mtl::CommandBuffer> hung = grid(out.get(), 2, 2, {1, 1, 1}, {2, 2, 1});
  Ref<mtl::CommandBuffer> next = grid(out.get(), 2, 2, {1, 1, 1}, {2, 2, 1});
  auto ran = std::make_shared<std::atomic<int>>(0);
  hung->add_completed_handler([ran](mtl::CommandBuffer&) { ran->fetch_add(1); });
  hung->commit();
  // Cannot fail on a slow machine; on a broken queue the next buffer would finish meanwhile.
  EXPECT_FALSE(finish(*next, 100)) << "the queue waits behind the hung buffer";
  EXPECT_EQ(hung->status(), CommandBufferStatus::Committed);
  // Lets the queue go past the hung buffer without completing it. `next` was already committed
  // inside finish(), so waiting for the device is enough and it must not be committed again.
  device_->release_hung();
  ASSERT_TRUE(device_->wait_idle(kHangGuardMs)) << "the buffer behind the hung one did not finish";
  EXPECT_EQ(next->status(), CommandBufferStatus::Completed);
  EXPECT_EQ(ran->load(), 0) << "a hung buffer's handler never runs";
  EXPECT_EQ(static_cast<const float*>(out->contents())[2], 1.0f) << "only the second buffer's work ran";
  const auto records = device_->command_buffers();
  // Records stand in commit order, and the hung buffer's stays unfinished even after the release.
  EXPECT_FALSE(records[0].finished);
  EXPECT_TRUE(records[1].finished);
}

// A held buffer holds up its queue until the device lets it go, then runs and finishes as any other,
// its handlers included.
TEST_F(CpuDeviceTest, AHeldBufferRunsOnceLetGo) {
  Ref<mtl::Buffer> out = device_->new_buffer(4 * 16, StorageMode::Shared);
  device_->script(1, Fault::held());
  Ref<mtl::CommandBuffer> held = grid(out.get(), 2, 2, {1, 1, 1}, {2, 2, 1});
  Ref<mtl::CommandBuffer> next = queue_->command_buffer();
  auto ran = std::make_shared<std::atomic<int>>(0);
  held->add_completed_handler([ran](mtl::CommandBuffer&) { ran->fetch_add(1); });
  held->commit();
  next->commit();
  // The count reaches 1 when the queue has arrived at the held buffer. Without this wait the
  // checks below could pass merely because the queue had not got that far.
  ASSERT_TRUE(eventually([&] { return device_->held_waiting() == 1; }))
      << "the held buffer never reached the front of its queue";
  EXPECT_EQ(static_cast<const float*>(out->contents())[2], 0.0f) << "its work ran while it was held";
  EXPECT_EQ(held->status(), CommandBufferStatus::Committed);
  EXPECT_EQ(next->status(), CommandBufferStatus::Committed) << "the queue waits behind the held buffer";
  EXPECT_EQ(ran->load(), 0);
  device_->release_held();
  ASSERT_TRUE(device_->wait_idle(kHangGuardMs)) << "the held buffer did not finish after it was let go";
  EXPECT_EQ(held->status(), CommandBufferStatus::Completed);
  EXPECT_EQ(next->status(), CommandBufferStatus::Completed);
  EXPECT_EQ(ran->load(), 1);
  EXPECT_EQ(static_cast<const float*>(out->contents())[2], 1.0f);
  EXPECT_EQ(device_->held_waiting(), 0u);
}

// A release counts for every buffer committed before it, also those still behind others in their
// queue: a hung or held buffer let go before its queue reached it does not wait for another.
TEST_F(CpuDeviceTest, AReleaseLetsGoBuffersStillInTheQueue) {
  // The two kinds alternate, so a release that covered only the front buffer, or only one kind,
  // would leave something blocking `last`. That one is number 4 and has no script.
  device_->script(1, Fault::hang());
  device_->script(2, Fault::held());
  device_->script(3, Fault::hang());
  Ref<mtl::CommandBuffer> front = queue_->command_buffer();
  Ref<mtl::CommandBuffer> held = queue_->command_buffer();
  Ref<mtl::CommandBuffer> hung = queue_->command_buffer();
  Ref<mtl::CommandBuffer> last = queue_->command_buffer();
  front->commit();
  held->commit();
  hung->commit();
  // The queue is at `front` or not even there yet: the other two are surely still waiting in it.
  device_->release_held();
  device_->release_hung();
  // The buffer behind all three runs once none of them waits any more.
  EXPECT_TRUE(finish(*last)) << "a buffer let go before its queue reached it still held the queue up";
  EXPECT_EQ(held->status(), CommandBufferStatus::Completed);
  EXPECT_EQ(hung->status(), CommandBufferStatus::Committed) << "a hung buffer never finishes";
}

TEST_F(CpuDeviceTest, ReleasesAreJournalled) {
  Ref<mtl::ComputePipeline> p = pipeline("ProbeAdd");
  Ref<mtl::Buffer> b = device_->new_buffer(16, StorageMode::Private);
  // Kept as bare addresses to compare with the journal after the objects are gone; they are not
  // dereferenced.
  const void* pp = p.get();
  const void* bp = b.get();
  // Drops whatever was recorded while the pipeline was being built, so that exactly the two resets
  // below are counted.
  device_->clear_journal();
  // Released in the opposite order to creation, so the journal has to follow the releases to pass.
  b.reset();
  p.reset();
  const auto releases = device_->releases();
  ASSERT_EQ(releases.size(), 2u);
  EXPECT_EQ(releases[0].object, bp);
  EXPECT_EQ(releases[0].what, "buffer");
  EXPECT_EQ(releases[1].object, pp);
  EXPECT_EQ(releases[1].what, "pipeline ProbeAdd/probe");
}

}  // namespace
