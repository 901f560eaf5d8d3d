// The Metal framework as the Metal back end uses it: devices, queues, libraries compiled from source,
// compute pipelines, buffers, command buffers with compute and blit encoders and completion
// handlers, counting semaphores with a deadline, autorelease scopes and the system log.
//
// This is our own small interface, named by what the back end needs, not a copy of the framework's
// headers. Two implementations sit behind it: on macOS a thin Objective-C++ adapter over the real
// framework (metal_macos.mm), on Linux a CPU implementation that runs the kernels of the assembled
// Metal source on the CPU (cpu/). The back end talks only to this header.
//
// Objects are reference-counted like the framework's: an object starts with one reference, owned by
// whoever made it; every call below that hands out an object hands out one reference of its own
// (wrapped in a Ref), and the caller releases it when done. Buffers, pipelines and the other objects
// may be used from several threads; an encoder and a command buffer belong to one thread at a time.
#ifndef NIMBRELLE_GPU_METAL_METAL_API_H
#define NIMBRELLE_GPU_METAL_METAL_API_H

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>

namespace mtl {

class Object {
 public:
  Object(const Object&) = delete;
  Object& operator=(const Object&) = delete;

  // Adds a reference; release drops one and destroys the object with the last.
  virtual void retain() noexcept { refs_.fetch_add(1, std::memory_order_relaxed); }
  virtual void release() noexcept {
    if (refs_.fetch_sub(1, std::memory_order_acq_rel) == 1) delete this;
  }

 protected:
  Object() = default;
  virtual ~Object() = default;

 private:
  std::atomic<long> refs_{1};
};

// One reference to an object, released when the Ref goes.
template <class T>
class Ref {
 public:
  Ref() noexcept = default;
  Ref(std::nullptr_t) noexcept {}
  // Takes over a reference the caller owns (an object just made).
  static Ref adopt(T* p) noexcept {
    Ref r;
    r.p_ = p;
    return r;
  }
  // Adds a reference of its own to an object someone else owns.
  static Ref retain(T* p) noexcept {
    if (p != nullptr) p->retain();
    return adopt(p);
  }
  Ref(const Ref& o) noexcept : p_(o.p_) {
    if (p_ != nullptr) p_->retain();
  }
  Ref(Ref&& o) noexcept : p_(o.p_) { o.p_ = nullptr; }
  template <class U>
  Ref(Ref<U>&& o) noexcept : p_(o.detach()) {}
  Ref& operator=(Ref o) noexcept {
    T* old = p_;
    p_ = o.p_;
    o.p_ = old;
    return *this;
  }
  ~Ref() { reset(); }

  void reset() noexcept {
    if (p_ != nullptr) {
      T* p = p_;
      p_ = nullptr;
      p->release();
    }
  }
  // Hands the reference to the caller, who now owns it.
  T* detach() noexcept {
    T* p = p_;
    p_ = nullptr;
    return p;
  }
  T* get() const noexcept { return p_; }
  T* operator->() const noexcept { return p_; }
  T& operator*() const noexcept { return *p_; }
  explicit operator bool() const noexcept { return p_ != nullptr; }

 private:
  T* p_ = nullptr;
};

// Storage modes of a buffer, numbered as the framework numbers them. Only shared buffers have
// contents the CPU can read and write.
enum class StorageMode : unsigned {
  Shared = 0,
  Managed = 1,
  Private = 2,
  Memoryless = 3,
};

// A command buffer's life, numbered as the framework numbers it.
enum class CommandBufferStatus : long {
  NotEnqueued = 0,
  Enqueued = 1,
  Committed = 2,
  Scheduled = 3,
  Completed = 4,
  Error = 5,
};

struct Size {
  unsigned long width = 1, height = 1, depth = 1;
};

class Error : public Object {
 public:
  virtual const char* localized_description() const = 0;
};

class Buffer : public Object {
 public:
  virtual std::size_t length() const = 0;
  virtual StorageMode storage_mode() const = 0;
  // The bytes as the CPU sees them; null unless the storage is CPU-visible.
  virtual void* contents() = 0;
};

class Function : public Object {};

class Library : public Object {
 public:
  // The kernel function of that name, or null.
  virtual Ref<Function> new_function(const char* name) = 0;
};

class ComputePipeline : public Object {
 public:
  // The SIMD group width the pipeline runs at, and the largest threadgroup it accepts.
  virtual unsigned long thread_execution_width() const = 0;
  virtual unsigned long max_total_threads_per_threadgroup() const = 0;
};

class ComputeEncoder : public Object {
 public:
  virtual void set_pipeline(ComputePipeline* pipeline) = 0;
  virtual void set_buffer(Buffer* buffer, std::size_t offset, unsigned index) = 0;
  // Copies `length` bytes now; the kernel sees them as constant data at `index`.
  virtual void set_bytes(const void* bytes, std::size_t length, unsigned index) = 0;
  // Runs the pipeline over `groups` threadgroups of `threads` threads each.
  virtual void dispatch_threadgroups(Size groups, Size threads) = 0;
  virtual void end_encoding() = 0;
};

class BlitEncoder : public Object {
 public:
  virtual void copy(Buffer* from, std::size_t from_offset, Buffer* to, std::size_t to_offset,
                    std::size_t size) = 0;
  virtual void end_encoding() = 0;
};

class CommandBuffer : public Object {
 public:
  // An encoder for this buffer, or null when the buffer cannot make one.
  virtual Ref<ComputeEncoder> compute_encoder() = 0;
  virtual Ref<BlitEncoder> blit_encoder() = 0;
  // Called once on a thread of the implementation's choice when the buffer has finished (completed
  // or failed); never for a buffer that does not finish. The handler is destroyed after it ran, or
  // with the buffer.
  virtual void add_completed_handler(std::function<void(CommandBuffer&)> handler) = 0;
  virtual void commit() = 0;
  virtual CommandBufferStatus status() const = 0;
  // The error of a failed buffer, or null.
  virtual Ref<Error> error() const = 0;
};

class CommandQueue : public Object {
 public:
  // A new command buffer, or null. Buffers run in the order they are committed.
  virtual Ref<CommandBuffer> command_buffer() = 0;
};

struct CompileOptions {
  bool fast_math_enabled = true;  // the framework's default; the back end turns it off
};

class Device : public Object {
 public:
  // Compiles `source` (Metal shading language). Null on a compile error; `error`, when given,
  // receives the error object.
  virtual Ref<Library> new_library_with_source(const char* source, const CompileOptions& options,
                                               Ref<Error>* error) = 0;
  virtual Ref<ComputePipeline> new_compute_pipeline(Function* function, Ref<Error>* error) = 0;
  // A buffer of `length` bytes (zero-filled for shared storage), or null.
  virtual Ref<Buffer> new_buffer(std::size_t length, StorageMode mode) = 0;
  // A buffer holding a copy of `bytes`, or null.
  virtual Ref<Buffer> new_buffer_with_bytes(const void* bytes, std::size_t length,
                                            StorageMode mode) = 0;
};

// Counting semaphore with a deadline.
class Semaphore : public Object {
 public:
  virtual void signal() = 0;
  // Waits until the semaphore is signalled or `timeout_ns` nanoseconds from now have passed; true
  // when it was signalled.
  virtual bool wait_ns(std::int64_t timeout_ns) = 0;
};

// --- Platform services, one definition per implementation -----------------------------------------

// A semaphore holding `value`, or null.
Ref<Semaphore> make_semaphore(long value);

// The objects the host hands over as plain pointers (its device record's device and command queue,
// a GPU world's buffer), each with a reference of the caller's own; null for a null pointer.
Ref<Device> device_from_host(void* device);
Ref<CommandQueue> queue_from_host(void* queue);
Ref<Buffer> buffer_from_host(void* buffer);

// Objects the framework hands out without a reference of the caller's are kept until the innermost
// scope on the thread closes.
class AutoreleaseScope {
 public:
  AutoreleaseScope();
  ~AutoreleaseScope();
  AutoreleaseScope(const AutoreleaseScope&) = delete;
  AutoreleaseScope& operator=(const AutoreleaseScope&) = delete;

 private:
  // The framework's autorelease pool; the CPU implementation keeps no pool.
  [[maybe_unused]] void* pool_;
};

// The system's default log: whether it takes messages of the default level, and the back end's one
// message, the failure text being a public argument.
bool system_log_default_enabled();
void system_log_gpu_failure(const char* text);

}  // namespace mtl

#endif  // NIMBRELLE_GPU_METAL_METAL_API_H
