// The CPU implementation of the Metal interface; see metal_cpu.h.
#include "gpu/metal/cpu/metal_cpu.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <map>
#include <mutex>
#include <new>
#include <thread>

namespace mtl_cpu {

using mtl::CommandBufferStatus;
using mtl::Ref;
using mtl::StorageMode;

// Buffers above this size are refused, as a device refuses buffers above its maximum length.
constexpr std::size_t kMaxBufferLength = std::size_t(1) << 32;
// set_bytes takes at most this much, as the framework does.
constexpr std::size_t kMaxSetBytes = 4096;

// The state one device shares with its queues, command buffers, buffers, libraries and pipelines.
// Each of them holds it by shared_ptr, so they can still journal and count after the CpuDevice
// itself is gone. The mutex guards the plain fields. The atomic counters are read and changed
// without it.
struct CpuDevice::Core {
  mutable std::mutex mutex;
  std::vector<const CompiledLibrary*> libraries;
  unsigned long exec_width = 32;
  unsigned long max_threads = 1024;
  bool execute = true;
  std::vector<std::string> rejected_sources;
  std::vector<std::string> rejected_functions;
  std::vector<std::string> rejected_pipelines;
  std::vector<unsigned long> failing_buffer_numbers;
  std::vector<std::size_t> failing_buffer_lengths;
  // Keyed by command buffer number, counted from 1 over all queues of the device. An entry stays
  // after use, but numbers only grow, so it applies to one buffer at most.
  std::map<unsigned long, Fault> scripts;
  unsigned long buffers_asked = 0;
  unsigned long command_buffers_asked = 0;
  std::atomic<unsigned long> buffers_alive{0};
  std::atomic<unsigned long> hung_releases{0};
  std::atomic<unsigned long> held_releases{0};
  std::atomic<unsigned long> held_waiting{0};
  std::map<unsigned long, std::function<void()>> commit_actions;

  // In flight: committed and not yet finished or hung.
  std::condition_variable idle_cv;
  // Raised in commit() and lowered exactly once per buffer: by finish(), by run() when the buffer
  // hangs, or by the queue's destructor for buffers it never started. wait_idle() waits for it to
  // reach zero.
  unsigned long in_flight = 0;

  // Record n - 1 belongs to command buffer n. command_buffer() takes the number and appends the
  // record under one lock to keep it so, and nothing removes entries.
  std::vector<CommandBufferRecord> cb_records;
  std::vector<CompileRecord> compile_records;
  std::vector<ReleaseRecord> release_records;

  // Takes the mutex, which is not recursive, so no buffer or pipeline may be released while the
  // caller holds it. The object's address is kept only as an identity and may dangle later.
  void note_release(const void* object, std::string what) {
    std::lock_guard<std::mutex> lock(mutex);
    release_records.push_back(ReleaseRecord{object, std::move(what)});
  }
  template <class F>
  void with_record(unsigned long number, F&& f) {
    // f runs with the mutex held, so it must be short and must not call anything that locks the
    // core again, such as note_release(). A number outside the records is ignored.
    std::lock_guard<std::mutex> lock(mutex);
    if (number >= 1 && number <= cb_records.size()) f(cb_records[number - 1]);
  }
  void finished_one() {
    {
      std::lock_guard<std::mutex> lock(mutex);
      --in_flight;
    }
    // The lock is dropped before the notification, so a woken waiter does not run straight into a
    // mutex that is still held.
    idle_cv.notify_all();
  }
};

namespace {

class CpuError final : public mtl::Error {
 public:
  explicit CpuError(std::string text) : text_(std::move(text)) {}
  // The pointer leads into text_ and is valid only while the error lives, which is why finish()
  // copies the text into a std::string for the journal.
  const char* localized_description() const override { return text_.c_str(); }

 private:
  std::string text_;
};

Ref<mtl::Error> make_error(std::string text) { return Ref<mtl::Error>::adopt(new CpuError(std::move(text))); }

// Memory is either allocated by the device and freed with the buffer, or the caller's, which is
// never freed here and must outlive the buffer and the commands that use it.
class CpuBuffer final : public mtl::Buffer {
 public:
  // Over memory of its own (`owned`), or over the caller's `bytes`.
  CpuBuffer(std::shared_ptr<CpuDevice::Core> core, std::unique_ptr<unsigned char[]> owned, unsigned char* bytes,
            std::size_t length, StorageMode mode)
      : core_(std::move(core)), owned_(std::move(owned)), bytes_(owned_ ? owned_.get() : bytes), length_(length),
        mode_(mode) {
    core_->buffers_alive.fetch_add(1);
  }
  ~CpuBuffer() override { core_->buffers_alive.fetch_sub(1); }

  void release() noexcept override {
    // Journals each call of release(), not only the last one. The note has to come first, because
    // the object and its core_ may be gone once the base release returns.
    core_->note_release(this, "buffer");
    mtl::Buffer::release();
  }
  std::size_t length() const override { return length_; }
  StorageMode storage_mode() const override { return mode_; }
  // Only shared and managed buffers show their memory to the host. For other modes the caller gets
  // null although the bytes exist, as with memory the CPU cannot reach on a real device.
  void* contents() override {
    return mode_ == StorageMode::Shared || mode_ == StorageMode::Managed ? bytes_ : nullptr;
  }
  // The memory whatever the storage mode, for kernels, copies and initial contents, which must
  // work on buffers whose contents() is null.
  unsigned char* bytes() { return bytes_; }

 private:
  std::shared_ptr<CpuDevice::Core> core_;
  // Must be declared before bytes_: members are initialised in declaration order, and the
  // constructor picks the value of bytes_ by looking at owned_.
  std::unique_ptr<unsigned char[]> owned_;
  unsigned char* bytes_;
  std::size_t length_;
  StorageMode mode_;
};

// Points into a compiled library and owns nothing, so it stays usable after the CpuLibrary it came
// from is released, as long as the compiled library itself remains.
class CpuFunction final : public mtl::Function {
 public:
  CpuFunction(const CompiledLibrary* library, const KernelEntry* kernel) : library(library), kernel(kernel) {}
  const CompiledLibrary* library;
  const KernelEntry* kernel;
};

class CpuLibrary final : public mtl::Library {
 public:
  CpuLibrary(std::shared_ptr<CpuDevice::Core> core, const CompiledLibrary* library)
      : core_(std::move(core)), library_(library) {}

  // Looks the name up in the library's kernel table. A rejected name and an unknown one give the
  // same null result, and a rejection applies to every library of the device.
  Ref<mtl::Function> new_function(const char* name) override {
    if (name == nullptr) return nullptr;
    {
      std::lock_guard<std::mutex> lock(core_->mutex);
      const auto& rejected = core_->rejected_functions;
      if (std::find(rejected.begin(), rejected.end(), name) != rejected.end()) return nullptr;
    }
    for (std::size_t i = 0; i < library_->kernel_count; ++i) {
      if (std::strcmp(library_->kernels[i].name, name) == 0) {
        return Ref<mtl::Function>::adopt(new CpuFunction(library_, &library_->kernels[i]));
      }
    }
    return nullptr;
  }

 private:
  std::shared_ptr<CpuDevice::Core> core_;
  const CompiledLibrary* library_;
};

// The limits are copied in when the pipeline is made, so a later set_pipeline_limits() changes new
// pipelines only.
class CpuPipeline final : public mtl::ComputePipeline {
 public:
  CpuPipeline(std::shared_ptr<CpuDevice::Core> core, const CompiledLibrary* library, const KernelEntry* kernel,
              unsigned long width, unsigned long max_threads)
      : library(library), kernel(kernel), core_(std::move(core)), width_(width), max_threads_(max_threads) {}

  void release() noexcept override {
    core_->note_release(this, std::string("pipeline ") + kernel->name + "/" + library->tag);
    mtl::ComputePipeline::release();
  }
  unsigned long thread_execution_width() const override { return width_; }
  unsigned long max_total_threads_per_threadgroup() const override { return max_threads_; }

  const CompiledLibrary* library;
  const KernelEntry* kernel;

 private:
  std::shared_ptr<CpuDevice::Core> core_;
  unsigned long width_, max_threads_;
};

// One encoded command, holding references to what it uses, as a command buffer retains its
// resources until it has finished.
struct Slot {
  // A slot is filled from a buffer or from copied bytes, not both: setting one clears the other,
  // and run_dispatch() takes the buffer whenever there is one.
  Ref<mtl::Buffer> buffer;
  std::size_t offset = 0;
  std::vector<unsigned char> bytes;
  // Kept apart from the contents because set_bytes() with length zero binds a slot that has
  // neither a buffer nor bytes.
  bool bound = false;
};

// is_dispatch tells which group of fields counts. A command with an encode_error is still queued,
// so that the mistake surfaces as the command buffer's error when it runs.
struct Command {
  bool is_dispatch = true;
  // dispatch
  Ref<mtl::ComputePipeline> pipeline;
  Slot slots[kBufferSlots];
  mtl::Size groups, threads;
  // copy
  Ref<mtl::Buffer> from, to;
  std::size_t from_offset = 0, to_offset = 0, size = 0;
  // set when the encoding itself was wrong
  std::string encode_error;
};

class CpuCommandBuffer;

// The queue's state, shared by the queue object, its buffers and its thread.
struct QueueCore {
  // Guards pending and stop. It is separate from the core's mutex, so the queue's thread can sleep
  // on cv without holding up the device.
  std::mutex mutex;
  std::condition_variable cv;
  // The references keep a committed buffer alive until it has run, even if the caller drops its
  // own right after commit().
  std::deque<Ref<CpuCommandBuffer>> pending;
  bool stop = false;
};

// The status goes from NotEnqueued to Committed in commit(), then to Scheduled and to Completed or
// Error on the queue's thread. A hung buffer stays Committed for good. mutex_ guards the commands,
// handlers, error and encoder count, while the status is atomic so that status() can be polled
// without a lock.
class CpuCommandBuffer final : public mtl::CommandBuffer {
 public:
  CpuCommandBuffer(std::shared_ptr<CpuDevice::Core> core, std::shared_ptr<QueueCore> queue,
                   unsigned long number, Fault fault)
      : core_(std::move(core)), queue_(std::move(queue)), number_(number), fault_(std::move(fault)) {}

  Ref<mtl::ComputeEncoder> compute_encoder() override;
  Ref<mtl::BlitEncoder> blit_encoder() override;

  // Handlers run on the queue's thread in the order they were added, with no lock held, so they
  // may call back into the buffer or the device.
  void add_completed_handler(std::function<void(mtl::CommandBuffer&)> handler) override {
    std::lock_guard<std::mutex> lock(mutex_);
    handlers_.push_back(std::move(handler));
  }

  void commit() override {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      // A second commit does nothing. Without this the buffer would enter the queue twice and be
      // counted in flight twice.
      if (committed_) return;
      committed_ = true;
    }
    // A release from now on lets a hung or held buffer go, even one that has not reached the front
    // of its queue by then.
    if (fault_.kind == Fault::Hang) releases_at_commit_ = core_->hung_releases.load();
    // Read before the commit action runs, so a release made by that action already counts. With
    // the count at 0 here and release_held() called from the action, run() finds 1, sees a
    // difference and does not wait.
    if (fault_.kind == Fault::Held) releases_at_commit_ = core_->held_releases.load();
    status_.store(CommandBufferStatus::Committed);
    core_->with_record(number_, [](CommandBufferRecord& r) {
      r.committed = true;
      r.status = CommandBufferStatus::Committed;
    });
    std::function<void()> action;
    {
      std::lock_guard<std::mutex> lock(core_->mutex);
      // Counted before the buffer is queued: the queue's thread could otherwise finish it and
      // lower the count before it was raised.
      ++core_->in_flight;
      auto it = core_->commit_actions.find(number_);
      if (it != core_->commit_actions.end()) {
        // Moved out and erased, so it runs once, and called after the lock is gone, so it may call
        // the device's own methods, which take the same mutex.
        action = std::move(it->second);
        core_->commit_actions.erase(it);
      }
    }
    if (action) action();
    {
      std::lock_guard<std::mutex> lock(queue_->mutex);
      // Queued only after the action has returned, so the action sees the buffer committed but not
      // yet started.
      queue_->pending.push_back(Ref<CpuCommandBuffer>::retain(this));
    }
    queue_->cv.notify_all();
  }

  CommandBufferStatus status() const override { return status_.load(); }
  Ref<mtl::Error> error() const override {
    std::lock_guard<std::mutex> lock(mutex_);
    return error_;
  }

  // --- for the encoders ---
  void add_command(Command c) {
    std::lock_guard<std::mutex> lock(mutex_);
    commands_.push_back(std::move(c));
  }
  // An encoder counts as open from its construction until end_encoding() or its destruction.
  // execute_all() refuses to run a buffer whose count is not zero.
  void encoder_opened() {
    std::lock_guard<std::mutex> lock(mutex_);
    ++open_encoders_;
  }
  void encoder_ended() {
    std::lock_guard<std::mutex> lock(mutex_);
    --open_encoders_;
  }
  bool committed() const;
  unsigned long number() const { return number_; }
  CpuDevice::Core& core() { return *core_; }

  // --- for the queue's thread ---
  void run(const std::atomic<bool>& stop);

 private:
  std::string execute_all();
  void finish(CommandBufferStatus status, Ref<mtl::Error> error);

  std::shared_ptr<CpuDevice::Core> core_;
  std::shared_ptr<QueueCore> queue_;
  unsigned long number_;
  Fault fault_;
  mutable std::mutex mutex_;
  std::vector<Command> commands_;
  std::vector<std::function<void(mtl::CommandBuffer&)>> handlers_;
  int open_encoders_ = 0;
  bool committed_ = false;
  // run() waits until the matching device counter differs from this value, so only releases made
  // after the commit matter.
  unsigned long releases_at_commit_ = 0;  // the device's hung or held releases when committed
  std::atomic<CommandBufferStatus> status_{CommandBufferStatus::NotEnqueued};
  Ref<mtl::Error> error_;
};

// What both kinds of encoder share: the buffer they encode into, which counts them open until they
// end (or go).
template <class Interface>
class CpuEncoder : public Interface {
 public:
  // The encoder keeps its command buffer alive. The buffer knows its encoders only by count, so
  // there is no reference cycle.
  explicit CpuEncoder(Ref<CpuCommandBuffer> cb) : cb_(std::move(cb)) { cb_->encoder_opened(); }
  ~CpuEncoder() override {
    // An encoder dropped without end_encoding() still closes here. ended_ keeps the count from
    // being lowered twice.
    if (!ended_) cb_->encoder_ended();
  }
  void end_encoding() override {
    if (ended_) return;
    ended_ = true;
    cb_->encoder_ended();
  }

 protected:
  Ref<CpuCommandBuffer> cb_;
  bool ended_ = false;
};

class CpuComputeEncoder final : public CpuEncoder<mtl::ComputeEncoder> {
 public:
  using CpuEncoder::CpuEncoder;

  void set_pipeline(mtl::ComputePipeline* pipeline) override {
    pipeline_ = Ref<mtl::ComputePipeline>::retain(pipeline);
  }
  // The binding stays for all later dispatches of this encoder until it is replaced. A null buffer
  // unbinds the slot, and the offset is checked only when the dispatch runs.
  void set_buffer(mtl::Buffer* buffer, std::size_t offset, unsigned index) override {
    if (index >= kBufferSlots) {
      // The call cannot report failure, so the message is kept and goes into each later dispatch
      // of this encoder. It is not cleared by a later correct call.
      bad_ = "set_buffer: slot " + std::to_string(index) + " does not exist";
      return;
    }
    Slot& s = slots_[index];
    s.buffer = Ref<mtl::Buffer>::retain(buffer);
    s.offset = offset;
    s.bytes.clear();
    s.bound = buffer != nullptr;
  }
  void set_bytes(const void* bytes, std::size_t length, unsigned index) override {
    if (index >= kBufferSlots || length > kMaxSetBytes || (bytes == nullptr && length != 0)) {
      bad_ = "set_bytes: slot " + std::to_string(index) + " with " + std::to_string(length) + " bytes";
      return;
    }
    Slot& s = slots_[index];
    s.buffer.reset();
    s.offset = 0;
    const auto* p = static_cast<const unsigned char*>(bytes);
    // Copied at once, so the caller may reuse its memory as soon as the call returns.
    s.bytes.assign(p, p + length);
    s.bound = true;
  }
  void dispatch_threadgroups(mtl::Size groups, mtl::Size threads) override {
    Command c;
    c.is_dispatch = true;
    c.pipeline = pipeline_;
    // Each command takes its own copy of the bindings. If slot 3 is changed between two
    // dispatches, the first still runs with the old buffer and the second with the new one.
    for (unsigned i = 0; i < kBufferSlots; ++i) c.slots[i] = slots_[i];
    c.groups = groups;
    c.threads = threads;
    // An ended encoder takes precedence over an earlier bad binding. An empty text means the
    // encoding was fine.
    c.encode_error = ended_ ? "dispatch after end_encoding" : bad_;

    // The journal entry is made at encoding time, so it also shows dispatches that later fail or
    // are never run. Its buffer pointers are identities only and do not keep the buffers alive.
    DispatchRecord r;
    if (auto* p = static_cast<CpuPipeline*>(pipeline_.get())) {
      r.function = p->kernel->name;
      r.library = p->library->tag;
    }
    for (unsigned i = 0; i < kBufferSlots; ++i) {
      r.slots[i].buffer = slots_[i].buffer.get();
      r.slots[i].offset = slots_[i].offset;
      r.slots[i].bytes = slots_[i].bytes;
      r.slots[i].bound = slots_[i].bound;
    }
    r.groups = groups;
    r.threads = threads;
    cb_->core().with_record(cb_->number(), [&](CommandBufferRecord& rec) { rec.dispatches.push_back(std::move(r)); });
    cb_->add_command(std::move(c));
  }

 private:
  Ref<mtl::ComputePipeline> pipeline_;
  Slot slots_[kBufferSlots];
  std::string bad_;
};

class CpuBlitEncoder final : public CpuEncoder<mtl::BlitEncoder> {
 public:
  using CpuEncoder::CpuEncoder;
  // Ranges and null buffers are not checked here. run_copy() does that, so a mistake shows up as
  // the command buffer's error.
  void copy(mtl::Buffer* from, std::size_t from_offset, mtl::Buffer* to, std::size_t to_offset,
            std::size_t size) override {
    Command c;
    c.is_dispatch = false;
    c.from = Ref<mtl::Buffer>::retain(from);
    c.to = Ref<mtl::Buffer>::retain(to);
    c.from_offset = from_offset;
    c.to_offset = to_offset;
    c.size = size;
    if (ended_) c.encode_error = "copy after end_encoding";
    BlitRecord r{from, to, from_offset, to_offset, size};
    cb_->core().with_record(cb_->number(), [&](CommandBufferRecord& rec) { rec.blits.push_back(r); });
    cb_->add_command(std::move(c));
  }
};

bool CpuCommandBuffer::committed() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return committed_;
}

Ref<mtl::ComputeEncoder> CpuCommandBuffer::compute_encoder() {
  // No encoder is given once the buffer is committed, since the queue's thread may already have
  // taken its commands.
  if (fault_.kind == Fault::NoComputeEncoder || committed()) return nullptr;
  return Ref<mtl::ComputeEncoder>::adopt(new CpuComputeEncoder(Ref<CpuCommandBuffer>::retain(this)));
}

Ref<mtl::BlitEncoder> CpuCommandBuffer::blit_encoder() {
  if (fault_.kind == Fault::NoBlitEncoder || committed()) return nullptr;
  return Ref<mtl::BlitEncoder>::adopt(new CpuBlitEncoder(Ref<CpuCommandBuffer>::retain(this)));
}

// An unchecked cast: the buffer must be one this device made. buffer_bytes() is the checked form.
unsigned char* bytes_of(mtl::Buffer* b) { return static_cast<CpuBuffer*>(b)->bytes(); }

// Runs one dispatch; returns the validation error, or an empty text.
std::string run_dispatch(const Command& c) {
  // The checks run from the pipeline to the threadgroup size to the slots, and the first failure
  // is reported before any thread of the dispatch has run.
  auto* pipeline = static_cast<CpuPipeline*>(c.pipeline.get());
  if (pipeline == nullptr) return "dispatch without a compute pipeline";
  const KernelEntry& k = *pipeline->kernel;
  const unsigned long per_group = c.threads.width * c.threads.height * c.threads.depth;
  if (per_group == 0) return "dispatch with an empty threadgroup";
  // The limit is for one threadgroup, not the whole grid: groups of 8 by 4 threads count as 32,
  // however many groups there are.
  if (per_group > pipeline->max_total_threads_per_threadgroup()) {
    return "threadgroup of " + std::to_string(per_group) + " threads exceeds the pipeline's maximum of " +
           std::to_string(pipeline->max_total_threads_per_threadgroup());
  }
  // A KernelThread receives only x and y, so there is no way to pass a third coordinate.
  if (c.threads.depth != 1 || c.groups.depth != 1) return "three-dimensional dispatches are not supported";

  Binding bindings[kBufferSlots];
  for (unsigned i = 0; i < kBufferSlots; ++i) {
    const Slot& s = c.slots[i];
    // Only slots the kernel names are checked. With slots_used equal to 5, slots 0 and 2 must be
    // bound and whatever sits in the others is ignored.
    if ((k.slots_used >> i & 1u) == 0) continue;
    if (!s.bound) return std::string("kernel ") + k.name + ": buffer slot " + std::to_string(i) + " is not bound";
    if (s.buffer) {
      // An offset equal to the length passes and leaves zero bytes, which suits a pointer argument
      // but fails the length check below for a record.
      if (s.offset > s.buffer->length()) return "buffer offset beyond the buffer at slot " + std::to_string(i);
      bindings[i].data = bytes_of(s.buffer.get()) + s.offset;
      bindings[i].length = s.buffer->length() - s.offset;
    } else {
      bindings[i].data = const_cast<unsigned char*>(s.bytes.data());
      bindings[i].length = s.bytes.size();
    }
    // Reference arguments need a whole record. A 256-byte buffer bound at offset 240 leaves 16
    // bytes, so a 32-byte record is refused, while a pointer argument has a minimum of 0 and
    // passes.
    if (bindings[i].length < k.min_length[i]) {
      return std::string("kernel ") + k.name + ": slot " + std::to_string(i) + " holds " +
             std::to_string(bindings[i].length) + " bytes, the argument needs " + std::to_string(k.min_length[i]);
    }
  }
  // Groups and threads are flattened into one grid: 4 by 2 groups of 8 by 1 threads give a width
  // of 32 and a height of 2, hence 64 calls. They run one after another on the queue's thread, row
  // by row, and a grid with no groups runs nothing and succeeds.
  const unsigned long width = c.groups.width * c.threads.width;
  const unsigned long height = c.groups.height * c.threads.height;
  for (unsigned long y = 0; y < height; ++y) {
    for (unsigned long x = 0; x < width; ++x) {
      k.run(bindings, static_cast<unsigned>(x), static_cast<unsigned>(y));
    }
  }
  return std::string();
}

std::string run_copy(const Command& c) {
  if (!c.from || !c.to) return "copy without a buffer";
  // Each offset is tested first so that the subtraction after it cannot wrap, and subtracting
  // avoids an overflowing offset + size. Copying 20 bytes from offset 90 of a 100-byte buffer
  // fails because 20 exceeds the 10 that remain.
  if (c.from_offset > c.from->length() || c.size > c.from->length() - c.from_offset ||
      c.to_offset > c.to->length() || c.size > c.to->length() - c.to_offset) {
    return "copy outside a buffer";
  }
  // memmove, because both ends may be the same buffer with overlapping ranges.
  std::memmove(bytes_of(c.to.get()) + c.to_offset, bytes_of(c.from.get()) + c.from_offset, c.size);
  return std::string();
}

// Runs the commands in encoding order and stops at the first error, returning its text. What
// earlier commands wrote stays written.
std::string CpuCommandBuffer::execute_all() {
  std::vector<Command> commands;
  int open = 0;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // Taken out under the lock and run without it, so status(), error() and the encoders' calls do
    // not wait for the kernels.
    commands.swap(commands_);
    open = open_encoders_;
  }
  if (open != 0) return "committed with an encoder still open";
  bool execute;
  {
    std::lock_guard<std::mutex> lock(core_->mutex);
    execute = core_->execute;
  }
  for (const Command& c : commands) {
    if (!c.encode_error.empty()) return c.encode_error;
    // With execution switched off, encoding errors are still reported, but the checks in
    // run_dispatch() and run_copy() are skipped along with the work.
    if (!execute) continue;
    std::string e = c.is_dispatch ? run_dispatch(c) : run_copy(c);
    if (!e.empty()) return e;
  }
  return std::string();  // the commands, and the references they hold, go here
}

void CpuCommandBuffer::finish(CommandBufferStatus status, Ref<mtl::Error> error) {
  std::vector<std::function<void(mtl::CommandBuffer&)>> handlers;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // The error is stored before the status, so a thread that sees Error in status() finds the
    // error already set.
    error_ = error;
    handlers.swap(handlers_);
  }
  // Status and journal are final before the handlers run, so a handler sees the same result as
  // anyone asking later.
  status_.store(status);
  const std::string text = error ? error->localized_description() : "";
  core_->with_record(number_, [&](CommandBufferRecord& r) {
    r.finished = true;
    r.status = status;
    r.error = text;
  });
  for (auto& h : handlers) h(*this);
  // The handlers' captures are destroyed before the buffer stops counting as in flight. When
  // wait_idle() succeeds, the handlers have returned and what they held has been let go.
  handlers.clear();
  core_->finished_one();
}

void CpuCommandBuffer::run(const std::atomic<bool>& stop) {
  if (fault_.kind == Fault::Hang) {
    // Held up until the device lets hung buffers go or the queue goes away; never finishes.
    {
      std::lock_guard<std::mutex> lock(core_->mutex);
      // A hung buffer no longer counts as in flight, so wait_idle() does not wait for it. It does
      // occupy the queue's thread, so buffers committed behind it on the same queue wait and still
      // count.
      --core_->in_flight;
    }
    core_->idle_cv.notify_all();
    while (!stop.load() && core_->hung_releases.load() == releases_at_commit_) {
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    // The handlers are moved out and destroyed after the lock is released, since destroying their
    // captures can run other code. They are never called.
    std::vector<std::function<void(mtl::CommandBuffer&)>> dropped;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      dropped.swap(handlers_);
      commands_.clear();
    }
    return;
  }
  if (fault_.kind == Fault::Held) {
    // Held up until the device lets held buffers go (or the queue goes away), then run as usual.
    core_->held_waiting.fetch_add(1);
    // If the queue goes away the wait ends too, but the buffer then still runs and calls its
    // handlers, and the queue's destructor waits for that unless it is on this same thread.
    while (!stop.load() && core_->held_releases.load() == releases_at_commit_) {
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    core_->held_waiting.fetch_sub(1);
  }
  // Only the live status shows Scheduled. The journal keeps Committed until finish().
  status_.store(CommandBufferStatus::Scheduled);
  const std::string problem = execute_all();
  // The commands have been carried out by now, so a scripted failure leaves their results in
  // memory. Its description takes precedence over a real problem.
  if (fault_.kind == Fault::StatusError) {
    finish(CommandBufferStatus::Error, make_error(fault_.description));
  } else if (!problem.empty()) {
    finish(CommandBufferStatus::Error, make_error(problem));
  } else {
    finish(CommandBufferStatus::Completed, nullptr);
  }
}

// Each queue has one thread, so its buffers run one at a time in commit order, while buffers of
// different queues may run at the same time.
class CpuQueue final : public mtl::CommandQueue {
 public:
  explicit CpuQueue(std::shared_ptr<CpuDevice::Core> core)
      : core_(std::move(core)), queue_(std::make_shared<QueueCore>()), stop_(std::make_shared<std::atomic<bool>>(false)) {
    // Captures the shared states and not the queue object, because the thread can outlive the
    // object when the destructor detaches it.
    thread_ = std::thread([q = queue_, stop = stop_] {
      for (;;) {
        Ref<CpuCommandBuffer> cb;
        {
          std::unique_lock<std::mutex> lock(q->mutex);
          q->cv.wait(lock, [&] { return q->stop || !q->pending.empty(); });
          // Stop is tested before pending, so nothing more is started once the destructor has
          // begun.
          if (q->stop) break;
          cb = std::move(q->pending.front());
          q->pending.pop_front();
        }
        cb->run(*stop);
      }
    });
  }

  ~CpuQueue() override {
    std::deque<Ref<CpuCommandBuffer>> left;
    {
      std::lock_guard<std::mutex> lock(queue_->mutex);
      queue_->stop = true;
      left.swap(queue_->pending);
    }
    // Two flags are needed: the one in QueueCore ends the wait for work, and this one is polled by
    // run() so that a hung or held buffer lets the thread go.
    stop_->store(true);
    queue_->cv.notify_all();
    // The last reference to the queue may be dropped inside a completion handler, which runs on
    // this very thread. A thread cannot join itself, so it is detached and leaves its loop once
    // the current buffer returns.
    if (thread_.get_id() == std::this_thread::get_id()) {
      thread_.detach();
    } else {
      thread_.join();
    }
    // Buffers that never ran stay unfinished; their handlers go with them.
    for (std::size_t i = 0; i < left.size(); ++i) core_->finished_one();
  }

  Ref<mtl::CommandBuffer> command_buffer() override {
    unsigned long number;
    Fault fault;
    {
      std::lock_guard<std::mutex> lock(core_->mutex);
      // The number is used up and a record made even when the script then refuses the buffer, so
      // later numbers do not depend on the outcome.
      number = ++core_->command_buffers_asked;
      auto it = core_->scripts.find(number);
      if (it != core_->scripts.end()) fault = it->second;
      CommandBufferRecord r;
      r.number = number;
      core_->cb_records.push_back(std::move(r));
    }
    if (fault.kind == Fault::NoCommandBuffer) return nullptr;
    return Ref<mtl::CommandBuffer>::adopt(new CpuCommandBuffer(core_, queue_, number, std::move(fault)));
  }

 private:
  std::shared_ptr<CpuDevice::Core> core_;
  std::shared_ptr<QueueCore> queue_;
  std::shared_ptr<std::atomic<bool>> stop_;
  std::thread thread_;
};

bool contains(const std::vector<std::string>& list, const std::string& s) {
  return std::find(list.begin(), list.end(), s) != list.end();
}

}  // namespace

CpuDevice::CpuDevice() : core_(std::make_shared<Core>()) {
  std::size_t n = 0;
  const CompiledLibrary* const* libs = built_libraries(&n);
  for (std::size_t i = 0; i < n; ++i) core_->libraries.push_back(libs[i]);
}

CpuDevice::~CpuDevice() = default;

Ref<CpuDevice> CpuDevice::make() { return Ref<CpuDevice>::adopt(new CpuDevice()); }

Ref<mtl::CommandQueue> CpuDevice::new_command_queue() {
  return Ref<mtl::CommandQueue>::adopt(new CpuQueue(core_));
}

// The pointer is stored, not the contents, so the library must outlive the device and the
// functions and pipelines made from it.
void CpuDevice::add_library(const CompiledLibrary* library) {
  std::lock_guard<std::mutex> lock(core_->mutex);
  core_->libraries.push_back(library);
}

void CpuDevice::set_pipeline_limits(unsigned long execution_width, unsigned long max_threads) {
  std::lock_guard<std::mutex> lock(core_->mutex);
  core_->exec_width = execution_width;
  core_->max_threads = max_threads;
}

void CpuDevice::set_execute(bool run) {
  std::lock_guard<std::mutex> lock(core_->mutex);
  core_->execute = run;
}

void CpuDevice::reject_sources_containing(const std::string& text) {
  std::lock_guard<std::mutex> lock(core_->mutex);
  core_->rejected_sources.push_back(text);
}

void CpuDevice::reject_function(const std::string& name) {
  std::lock_guard<std::mutex> lock(core_->mutex);
  core_->rejected_functions.push_back(name);
}

void CpuDevice::reject_pipeline(const std::string& name) {
  std::lock_guard<std::mutex> lock(core_->mutex);
  core_->rejected_pipelines.push_back(name);
}

// Counts calls of new_buffer() from 1, including those made through new_buffer_with_bytes() and
// those that fail. Wrapped memory is not counted.
void CpuDevice::fail_buffer_number(unsigned long nth) {
  std::lock_guard<std::mutex> lock(core_->mutex);
  core_->failing_buffer_numbers.push_back(nth);
}

void CpuDevice::fail_buffers_of_length(std::size_t length) {
  std::lock_guard<std::mutex> lock(core_->mutex);
  core_->failing_buffer_lengths.push_back(length);
}

// The fault is copied into the command buffer when it is created, so it must be set before that. A
// second call for the same number replaces the first.
void CpuDevice::script(unsigned long nth, Fault fault) {
  std::lock_guard<std::mutex> lock(core_->mutex);
  core_->scripts[nth] = std::move(fault);
}

// Must be set before the buffer is committed. The action runs once, on the thread that calls
// commit().
void CpuDevice::when_committed(unsigned long nth, std::function<void()> action) {
  std::lock_guard<std::mutex> lock(core_->mutex);
  core_->commit_actions[nth] = std::move(action);
}

// Frees every hung buffer committed so far, including those still waiting in a queue. Buffers
// committed afterwards record the new count and wait for the next call.
void CpuDevice::release_hung() { core_->hung_releases.fetch_add(1); }

void CpuDevice::release_held() { core_->held_releases.fetch_add(1); }

// Counts only held buffers that have reached the front of their queue and are waiting there, so a
// caller can tell that one has really been held up.
unsigned long CpuDevice::held_waiting() const { return core_->held_waiting.load(); }

// Returns false if buffers are still in flight when the time is up. Hung buffers do not count once
// their queue has reached them.
bool CpuDevice::wait_idle(int timeout_ms) {
  std::unique_lock<std::mutex> lock(core_->mutex);
  return core_->idle_cv.wait_for(lock, std::chrono::milliseconds(timeout_ms),
                                 [this] { return core_->in_flight == 0; });
}

// A copy taken under the lock: a steady snapshot that later work does not change.
std::vector<CommandBufferRecord> CpuDevice::command_buffers() const {
  std::lock_guard<std::mutex> lock(core_->mutex);
  return core_->cb_records;
}

std::vector<CompileRecord> CpuDevice::compiles() const {
  std::lock_guard<std::mutex> lock(core_->mutex);
  return core_->compile_records;
}

std::vector<ReleaseRecord> CpuDevice::releases() const {
  std::lock_guard<std::mutex> lock(core_->mutex);
  return core_->release_records;
}

unsigned long CpuDevice::buffers_alive() const { return core_->buffers_alive.load(); }

void CpuDevice::clear_journal() {
  std::lock_guard<std::mutex> lock(core_->mutex);
  // Command buffer numbers index the records, so those stay; the others start again.
  core_->compile_records.clear();
  core_->release_records.clear();
}

// Nothing is compiled: the text must equal, byte for byte, the source of a library the device
// holds. Every attempt is journaled, failed ones with an empty library name.
Ref<mtl::Library> CpuDevice::new_library_with_source(const char* source, const mtl::CompileOptions& options,
                                                     Ref<mtl::Error>* error) {
  CompileRecord record;
  record.fast_math = options.fast_math_enabled;
  std::string problem;
  const CompiledLibrary* found = nullptr;
  {
    std::lock_guard<std::mutex> lock(core_->mutex);
    if (source == nullptr) {
      problem = "no source";
    } else {
      for (const std::string& r : core_->rejected_sources) {
        if (std::strstr(source, r.c_str()) != nullptr) problem = "the compiler rejected the source";
      }
      if (problem.empty()) {
        for (const CompiledLibrary* lib : core_->libraries) {
          // The search goes on after a match, so of two libraries with the same text the one added
          // last is used, and add_library() can replace a built-in one.
          if (std::strcmp(lib->source, source) == 0) found = lib;
        }
        if (found == nullptr) problem = "the source is not one this device was built with";
      }
    }
    record.library = found != nullptr && problem.empty() ? found->tag : "";
    record.ok = problem.empty();
    core_->compile_records.push_back(record);
  }
  if (!problem.empty()) {
    if (error != nullptr) *error = make_error(problem);
    return nullptr;
  }
  return Ref<mtl::Library>::adopt(new CpuLibrary(core_, found));
}

Ref<mtl::ComputePipeline> CpuDevice::new_compute_pipeline(mtl::Function* function, Ref<mtl::Error>* error) {
  // An unchecked cast: the function must come from a library of this device. Null is allowed and
  // is treated as a rejection.
  auto* f = static_cast<CpuFunction*>(function);
  unsigned long width, max_threads;
  bool rejected;
  {
    std::lock_guard<std::mutex> lock(core_->mutex);
    width = core_->exec_width;
    max_threads = core_->max_threads;
    // The null test comes first and keeps f->kernel from being read through a null pointer.
    rejected = f == nullptr || contains(core_->rejected_pipelines, f->kernel->name);
  }
  if (rejected) {
    if (error != nullptr) *error = make_error("the pipeline could not be made");
    return nullptr;
  }
  return Ref<mtl::ComputePipeline>::adopt(new CpuPipeline(core_, f->library, f->kernel, width, max_threads));
}

Ref<mtl::Buffer> CpuDevice::new_buffer(std::size_t length, StorageMode mode) {
  {
    std::lock_guard<std::mutex> lock(core_->mutex);
    // Counted before any check, so a refused request uses up a number too.
    const unsigned long n = ++core_->buffers_asked;
    if (std::find(core_->failing_buffer_numbers.begin(), core_->failing_buffer_numbers.end(), n) !=
            core_->failing_buffer_numbers.end() ||
        std::find(core_->failing_buffer_lengths.begin(), core_->failing_buffer_lengths.end(), length) !=
            core_->failing_buffer_lengths.end()) {
      return nullptr;
    }
  }
  if (length == 0 || length > kMaxBufferLength) return nullptr;
  // The trailing parentheses zero the memory, and nothrow turns a failed allocation into the null
  // result callers get for every other refusal.
  std::unique_ptr<unsigned char[]> bytes(new (std::nothrow) unsigned char[length]());
  if (!bytes) return nullptr;
  return Ref<mtl::Buffer>::adopt(new CpuBuffer(core_, std::move(bytes), nullptr, length, mode));
}

// The caller's memory is used in place, so kernels write straight into it. The maximum length and
// the scripted buffer failures do not apply here.
Ref<mtl::Buffer> CpuDevice::wrap_memory(void* bytes, std::size_t length, StorageMode mode) {
  if (bytes == nullptr || length == 0) return nullptr;
  return Ref<mtl::Buffer>::adopt(
      new CpuBuffer(core_, nullptr, static_cast<unsigned char*>(bytes), length, mode));
}

Ref<mtl::Buffer> CpuDevice::new_buffer_with_bytes(const void* bytes, std::size_t length, StorageMode mode) {
  if (bytes == nullptr) return nullptr;
  Ref<mtl::Buffer> b = new_buffer(length, mode);
  // Writes through bytes() and not contents(), which is null for private buffers.
  if (b) std::memcpy(static_cast<CpuBuffer*>(b.get())->bytes(), bytes, length);
  return b;
}

// Gives the memory in every storage mode, so results in private buffers can be read. Null, or a
// buffer of another implementation, gives null.
void* buffer_bytes(mtl::Buffer* buffer) {
  auto* b = dynamic_cast<CpuBuffer*>(buffer);
  return b != nullptr ? b->bytes() : nullptr;
}

}  // namespace mtl_cpu
