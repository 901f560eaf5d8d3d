// The Metal interface (metal_api.h) over the real framework, for the macOS deliverable. Compiled as
// Objective-C++ with automatic reference counting (-fobjc-arc) and linked with the Metal and
// Foundation frameworks; there is no Metal on the Linux build machine, so this file is not built
// there (metal_platform_cpu.cpp and the CPU implementation in cpu/ stand in for it).
//
// Each wrapper holds one strong reference to its framework object and is itself reference-counted
// by the interface; objects the framework hands out autoreleased (command buffers, encoders) are
// retained by their wrapper, so they outlive the autorelease scope they were made in.
#import <Foundation/Foundation.h>
#import <Metal/Metal.h>

#include <dispatch/dispatch.h>
#include <os/log.h>

#include <string>
#include <utility>

#include "gpu/metal/metal_api.h"

// The runtime's autorelease pool entry points (what @autoreleasepool compiles to), for a scope that
// opens in a constructor and closes in a destructor.
extern "C" void* objc_autoreleasePoolPush(void);
extern "C" void objc_autoreleasePoolPop(void* pool);

namespace mtl {
namespace {

class MacError final : public Error {
 public:
  explicit MacError(NSError* error)
      : text_(error.localizedDescription != nil ? error.localizedDescription.UTF8String : "") {}
  const char* localized_description() const override { return text_.c_str(); }

 private:
  std::string text_;
};

class MacBuffer final : public Buffer {
 public:
  explicit MacBuffer(id<MTLBuffer> buffer) : buffer_(buffer) {}
  std::size_t length() const override { return buffer_.length; }
  StorageMode storage_mode() const override { return static_cast<StorageMode>(buffer_.storageMode); }
  void* contents() override {
    const MTLStorageMode mode = buffer_.storageMode;
    return mode == MTLStorageModeShared || mode == MTLStorageModeManaged ? buffer_.contents : nullptr;
  }
  id<MTLBuffer> object() const { return buffer_; }

 private:
  id<MTLBuffer> buffer_;
};

id<MTLBuffer> buffer_object(Buffer* b) { return b != nullptr ? static_cast<MacBuffer*>(b)->object() : nil; }

class MacFunction final : public Function {
 public:
  explicit MacFunction(id<MTLFunction> function) : function_(function) {}
  id<MTLFunction> object() const { return function_; }

 private:
  id<MTLFunction> function_;
};

class MacLibrary final : public Library {
 public:
  explicit MacLibrary(id<MTLLibrary> library) : library_(library) {}
  Ref<Function> new_function(const char* name) override {
    if (name == nullptr) return nullptr;
    id<MTLFunction> f = [library_ newFunctionWithName:[NSString stringWithUTF8String:name]];
    if (f == nil) return nullptr;
    return Ref<Function>::adopt(new MacFunction(f));
  }

 private:
  id<MTLLibrary> library_;
};

class MacPipeline final : public ComputePipeline {
 public:
  explicit MacPipeline(id<MTLComputePipelineState> pipeline) : pipeline_(pipeline) {}
  unsigned long thread_execution_width() const override { return pipeline_.threadExecutionWidth; }
  unsigned long max_total_threads_per_threadgroup() const override {
    return pipeline_.maxTotalThreadsPerThreadgroup;
  }
  id<MTLComputePipelineState> object() const { return pipeline_; }

 private:
  id<MTLComputePipelineState> pipeline_;
};

class MacComputeEncoder final : public ComputeEncoder {
 public:
  explicit MacComputeEncoder(id<MTLComputeCommandEncoder> encoder) : encoder_(encoder) {}
  void set_pipeline(ComputePipeline* pipeline) override {
    [encoder_ setComputePipelineState:static_cast<MacPipeline*>(pipeline)->object()];
  }
  void set_buffer(Buffer* buffer, std::size_t offset, unsigned index) override {
    [encoder_ setBuffer:buffer_object(buffer) offset:offset atIndex:index];
  }
  void set_bytes(const void* bytes, std::size_t length, unsigned index) override {
    [encoder_ setBytes:bytes length:length atIndex:index];
  }
  void dispatch_threadgroups(Size groups, Size threads) override {
    [encoder_ dispatchThreadgroups:MTLSizeMake(groups.width, groups.height, groups.depth)
             threadsPerThreadgroup:MTLSizeMake(threads.width, threads.height, threads.depth)];
  }
  void end_encoding() override { [encoder_ endEncoding]; }

 private:
  id<MTLComputeCommandEncoder> encoder_;
};

class MacBlitEncoder final : public BlitEncoder {
 public:
  explicit MacBlitEncoder(id<MTLBlitCommandEncoder> encoder) : encoder_(encoder) {}
  void copy(Buffer* from, std::size_t from_offset, Buffer* to, std::size_t to_offset, std::size_t size) override {
    [encoder_ copyFromBuffer:buffer_object(from)
                sourceOffset:from_offset
                    toBuffer:buffer_object(to)
           destinationOffset:to_offset
                        size:size];
  }
  void end_encoding() override { [encoder_ endEncoding]; }

 private:
  id<MTLBlitCommandEncoder> encoder_;
};

class MacCommandBuffer final : public CommandBuffer {
 public:
  explicit MacCommandBuffer(id<MTLCommandBuffer> cb) : cb_(cb) {}
  Ref<ComputeEncoder> compute_encoder() override {
    id<MTLComputeCommandEncoder> e = [cb_ computeCommandEncoder];
    return e != nil ? Ref<ComputeEncoder>::adopt(new MacComputeEncoder(e)) : nullptr;
  }
  Ref<BlitEncoder> blit_encoder() override {
    id<MTLBlitCommandEncoder> e = [cb_ blitCommandEncoder];
    return e != nil ? Ref<BlitEncoder>::adopt(new MacBlitEncoder(e)) : nullptr;
  }
  void add_completed_handler(std::function<void(CommandBuffer&)> handler) override {
    // The block keeps its own copy of the handler (and whatever the handler holds) until the
    // framework destroys the block; the buffer it reports is wrapped anew, since this wrapper may
    // be gone by then.
    std::function<void(CommandBuffer&)> fn = std::move(handler);
    [cb_ addCompletedHandler:^(id<MTLCommandBuffer> done) {
      Ref<CommandBuffer> w = Ref<CommandBuffer>::adopt(new MacCommandBuffer(done));
      fn(*w);
    }];
  }
  void commit() override { [cb_ commit]; }
  CommandBufferStatus status() const override { return static_cast<CommandBufferStatus>(cb_.status); }
  Ref<Error> error() const override {
    NSError* e = cb_.error;
    return e != nil ? Ref<Error>::adopt(new MacError(e)) : nullptr;
  }

 private:
  id<MTLCommandBuffer> cb_;
};

class MacQueue final : public CommandQueue {
 public:
  explicit MacQueue(id<MTLCommandQueue> queue) : queue_(queue) {}
  Ref<CommandBuffer> command_buffer() override {
    id<MTLCommandBuffer> cb = [queue_ commandBuffer];
    return cb != nil ? Ref<CommandBuffer>::adopt(new MacCommandBuffer(cb)) : nullptr;
  }

 private:
  id<MTLCommandQueue> queue_;
};

MTLResourceOptions options_of(StorageMode mode) {
  return static_cast<MTLResourceOptions>(static_cast<NSUInteger>(mode) << MTLResourceStorageModeShift);
}

class MacDevice final : public Device {
 public:
  explicit MacDevice(id<MTLDevice> device) : device_(device) {}

  Ref<Library> new_library_with_source(const char* source, const CompileOptions& options, Ref<Error>* error) override {
    if (source == nullptr) return nullptr;
    MTLCompileOptions* o = [[MTLCompileOptions alloc] init];
    o.fastMathEnabled = options.fast_math_enabled ? YES : NO;
    NSError* e = nil;
    NSString* text = [NSString stringWithUTF8String:source];
    id<MTLLibrary> library = text != nil ? [device_ newLibraryWithSource:text options:o error:&e] : nil;
    if (library == nil) {
      if (error != nullptr && e != nil) *error = Ref<Error>::adopt(new MacError(e));
      return nullptr;
    }
    return Ref<Library>::adopt(new MacLibrary(library));
  }

  Ref<ComputePipeline> new_compute_pipeline(Function* function, Ref<Error>* error) override {
    if (function == nullptr) return nullptr;
    NSError* e = nil;
    id<MTLComputePipelineState> p =
        [device_ newComputePipelineStateWithFunction:static_cast<MacFunction*>(function)->object() error:&e];
    if (p == nil) {
      if (error != nullptr && e != nil) *error = Ref<Error>::adopt(new MacError(e));
      return nullptr;
    }
    return Ref<ComputePipeline>::adopt(new MacPipeline(p));
  }

  Ref<Buffer> new_buffer(std::size_t length, StorageMode mode) override {
    id<MTLBuffer> b = [device_ newBufferWithLength:length options:options_of(mode)];
    return b != nil ? Ref<Buffer>::adopt(new MacBuffer(b)) : nullptr;
  }

  Ref<Buffer> new_buffer_with_bytes(const void* bytes, std::size_t length, StorageMode mode) override {
    if (bytes == nullptr) return nullptr;
    id<MTLBuffer> b = [device_ newBufferWithBytes:bytes length:length options:options_of(mode)];
    return b != nil ? Ref<Buffer>::adopt(new MacBuffer(b)) : nullptr;
  }

 private:
  id<MTLDevice> device_;
};

class DispatchSemaphore final : public Semaphore {
 public:
  explicit DispatchSemaphore(dispatch_semaphore_t s) : s_(s) {}
  void signal() override { dispatch_semaphore_signal(s_); }
  bool wait_ns(std::int64_t timeout_ns) override {
    return dispatch_semaphore_wait(s_, dispatch_time(DISPATCH_TIME_NOW, timeout_ns)) == 0;
  }

 private:
  dispatch_semaphore_t s_;
};

}  // namespace

Ref<Semaphore> make_semaphore(long value) {
  dispatch_semaphore_t s = dispatch_semaphore_create(value);
  return s != nil ? Ref<Semaphore>::adopt(new DispatchSemaphore(s)) : nullptr;
}

Ref<Device> device_from_host(void* device) {
  if (device == nullptr) return nullptr;
  return Ref<Device>::adopt(new MacDevice((__bridge id<MTLDevice>)device));
}

Ref<CommandQueue> queue_from_host(void* queue) {
  if (queue == nullptr) return nullptr;
  return Ref<CommandQueue>::adopt(new MacQueue((__bridge id<MTLCommandQueue>)queue));
}

Ref<Buffer> buffer_from_host(void* buffer) {
  if (buffer == nullptr) return nullptr;
  return Ref<Buffer>::adopt(new MacBuffer((__bridge id<MTLBuffer>)buffer));
}

AutoreleaseScope::AutoreleaseScope() : pool_(objc_autoreleasePoolPush()) {}
AutoreleaseScope::~AutoreleaseScope() { objc_autoreleasePoolPop(pool_); }

bool system_log_default_enabled() { return os_log_type_enabled(OS_LOG_DEFAULT, OS_LOG_TYPE_DEFAULT); }

void system_log_gpu_failure(const char* text) {
  os_log(OS_LOG_DEFAULT, "Nimbrelle: GPU frame failed (%{public}s); rendered on the CPU instead.", text);
}

}  // namespace mtl
