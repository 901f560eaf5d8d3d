// The CPU implementation of the Metal interface (gpu/metal/metal_api.h), for machines without Metal.
//
// A CpuDevice "compiles" a source text by finding the library that was compiled from exactly that
// text at build time (kernel_library.h); its buffers live in host memory; each of its queues runs
// the committed command buffers in order on a thread of its own, every thread of every dispatch on
// the CPU, then calls the completion handlers there. Like the framework's validation layer it fails
// a command buffer (status Error, with an error object) that dispatches without a pipeline, with a
// slot the kernel takes left unbound or too short, or with a threadgroup above the pipeline's
// maximum, that copies outside a buffer, or that is committed with an encoder still open.
//
// For tests it takes fault scripts (per command buffer: no buffer, no compute or blit encoder, a
// failed status with a description, a hang, a hold until the test lets it go), actions to run when
// a given command buffer is committed, compile rejection rules, allocation failures and pipeline
// limits, and keeps a journal of what it was asked to do.
#ifndef NIMBRELLE_GPU_METAL_CPU_METAL_CPU_H
#define NIMBRELLE_GPU_METAL_CPU_METAL_CPU_H

#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "gpu/metal/cpu/kernel_library.h"
#include "gpu/metal/metal_api.h"

namespace mtl_cpu {

// What happens to one command buffer.
struct Fault {
  enum Kind {
    None,
    NoCommandBuffer,   // the queue returns no buffer
    NoComputeEncoder,  // the buffer makes no compute encoder
    NoBlitEncoder,     // the buffer makes no blit encoder
    StatusError,       // the work runs, then the buffer ends with status Error and `description`
    Hang,              // never finishes and holds up its queue; its handlers never run
    Held,              // holds up its queue, as a hung buffer does, until the device lets held
                       // buffers go (release_held); then it runs and finishes as any other: a late
                       // buffer whose lateness is an event of the test's, not a length of time
  };
  Kind kind = None;
  std::string description;

  static Fault status_error(std::string text) { return Fault{StatusError, std::move(text)}; }
  static Fault hang() { return Fault{Hang, {}}; }
  static Fault held() { return Fault{Held, {}}; }
  static Fault no_command_buffer() { return Fault{NoCommandBuffer, {}}; }
  static Fault no_compute_encoder() { return Fault{NoComputeEncoder, {}}; }
  static Fault no_blit_encoder() { return Fault{NoBlitEncoder, {}}; }
};

// --- The journal ---------------------------------------------------------------------------------

struct SlotRecord {
  const void* buffer = nullptr;      // a bound buffer, or null
  std::size_t offset = 0;
  std::vector<unsigned char> bytes;  // bytes set at the slot (when no buffer is bound)
  bool bound = false;
};

struct DispatchRecord {
  std::string function;  // the pipeline's kernel
  std::string library;   // the tag of the library it came from
  SlotRecord slots[kBufferSlots];
  mtl::Size groups, threads;
};

struct BlitRecord {
  const void* from = nullptr;
  const void* to = nullptr;
  std::size_t from_offset = 0, to_offset = 0, size = 0;
};

struct CommandBufferRecord {
  unsigned long number = 0;  // 1-based, in the order the buffers were asked for
  std::vector<DispatchRecord> dispatches;
  std::vector<BlitRecord> blits;
  bool committed = false;
  bool finished = false;  // completed or failed (a hung buffer never finishes)
  mtl::CommandBufferStatus status = mtl::CommandBufferStatus::NotEnqueued;
  std::string error;
};

struct CompileRecord {
  std::string library;  // tag of the library matched, empty when none
  bool fast_math = false;
  bool ok = false;
};

struct ReleaseRecord {
  const void* object = nullptr;
  std::string what;  // "buffer" or "pipeline <kernel>/<library>"
};

class CpuDevice final : public mtl::Device {
 public:
  // A device that knows the libraries built into this program.
  static mtl::Ref<CpuDevice> make();
  ~CpuDevice() override;

  mtl::Ref<mtl::CommandQueue> new_command_queue();
  void add_library(const CompiledLibrary* library);
  // A buffer over `length` bytes the caller owns and keeps until the buffer is gone (a GPU world's
  // memory), in any storage mode; null for no memory.
  mtl::Ref<mtl::Buffer> wrap_memory(void* bytes, std::size_t length, mtl::StorageMode mode);

  // --- knobs and faults ---
  // What every pipeline reports: its SIMD width and largest threadgroup (defaults 32 and 1024).
  void set_pipeline_limits(unsigned long execution_width, unsigned long max_threads);
  // false: dispatches and copies are recorded but not run (the buffers complete at once).
  void set_execute(bool run);
  // A source containing `text` does not compile.
  void reject_sources_containing(const std::string& text);
  // The library has no such function / the pipeline of that kernel cannot be made.
  void reject_function(const std::string& name);
  void reject_pipeline(const std::string& name);
  // The nth buffer asked for (1-based, counting every new_buffer and new_buffer_with_bytes call)
  // is not made; buffers of exactly `length` bytes are not made.
  void fail_buffer_number(unsigned long nth);
  void fail_buffers_of_length(std::size_t length);
  // What happens to the nth command buffer asked for from any queue of the device (1-based).
  void script(unsigned long nth, Fault fault);
  // Runs `action` on the committing thread when the nth command buffer asked for (1-based) is
  // committed, before it joins its queue (once; a later call for the same buffer replaces it).
  void when_committed(unsigned long nth, std::function<void()> action);
  // Lets queues held up by hung buffers committed so far go on; those buffers stay unfinished and
  // their handlers are destroyed without running.
  void release_hung();
  // Lets the held buffers committed so far run (Fault::held), whether or not they have reached the
  // front of their queues yet.
  void release_held();
  // Held buffers at the front of their queues now, waiting to be let go.
  unsigned long held_waiting() const;
  // Waits until every committed buffer has finished or hung (a held buffer has not); false after
  // `timeout_ms`.
  bool wait_idle(int timeout_ms);

  // --- journal ---
  std::vector<CommandBufferRecord> command_buffers() const;
  std::vector<CompileRecord> compiles() const;
  std::vector<ReleaseRecord> releases() const;
  unsigned long buffers_alive() const;  // buffers made by the device and not yet destroyed
  void clear_journal();

  // --- mtl::Device ---
  mtl::Ref<mtl::Library> new_library_with_source(const char* source, const mtl::CompileOptions& options,
                                                  mtl::Ref<mtl::Error>* error) override;
  mtl::Ref<mtl::ComputePipeline> new_compute_pipeline(mtl::Function* function,
                                                      mtl::Ref<mtl::Error>* error) override;
  mtl::Ref<mtl::Buffer> new_buffer(std::size_t length, mtl::StorageMode mode) override;
  mtl::Ref<mtl::Buffer> new_buffer_with_bytes(const void* bytes, std::size_t length,
                                              mtl::StorageMode mode) override;

  struct Core;

 private:
  CpuDevice();
  std::shared_ptr<Core> core_;
};

// The bytes of any buffer of this implementation, whatever its storage mode (for tests that look
// into private buffers).
void* buffer_bytes(mtl::Buffer* buffer);

}  // namespace mtl_cpu

#endif  // NIMBRELLE_GPU_METAL_CPU_METAL_CPU_H
