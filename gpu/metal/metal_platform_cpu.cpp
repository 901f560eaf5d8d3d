// The platform services of the Metal interface where there is no Metal (Linux): the host's device,
// queue and GPU-world pointers are our own interface's objects (the test host's CPU device), the
// semaphore is a mutex and a condition variable, an autorelease scope has nothing to drain, and the
// system log is kept in memory for whoever wants to read it back.
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <string>
#include <vector>

#include "gpu/metal/metal_api.h"
#include "gpu/metal/metal_platform_cpu.h"

namespace mtl {
namespace {

class CondSemaphore final : public Semaphore {
 public:
  explicit CondSemaphore(long value) : count_(value) {}

  void signal() override {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      ++count_;
    }
    cv_.notify_one();
  }

  bool wait_ns(std::int64_t timeout_ns) override {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::nanoseconds(timeout_ns);
    std::unique_lock<std::mutex> lock(mutex_);
    if (!cv_.wait_until(lock, deadline, [this] { return count_ > 0; })) return false;
    --count_;
    return true;
  }

 private:
  std::mutex mutex_;
  std::condition_variable cv_;
  long count_;
};

struct MemoryLog {
  std::mutex mutex;
  std::vector<std::string> lines;
};

MemoryLog& memory_log() {
  static MemoryLog* log = new MemoryLog;  // lives to the end of the process, as the system's does
  return *log;
}

}  // namespace

Ref<Semaphore> make_semaphore(long value) {
  if (value < 0) return nullptr;
  return Ref<Semaphore>::adopt(new CondSemaphore(value));
}

Ref<Device> device_from_host(void* device) { return Ref<Device>::retain(static_cast<Device*>(device)); }
Ref<CommandQueue> queue_from_host(void* queue) {
  return Ref<CommandQueue>::retain(static_cast<CommandQueue*>(queue));
}
Ref<Buffer> buffer_from_host(void* buffer) { return Ref<Buffer>::retain(static_cast<Buffer*>(buffer)); }

AutoreleaseScope::AutoreleaseScope() : pool_(nullptr) {}
AutoreleaseScope::~AutoreleaseScope() = default;

bool system_log_default_enabled() { return true; }

void system_log_gpu_failure(const char* text) {
  char line[512];
  std::snprintf(line, sizeof line, "Nimbrelle: GPU frame failed (%s); rendered on the CPU instead.",
                text != nullptr ? text : "");
  MemoryLog& log = memory_log();
  std::lock_guard<std::mutex> lock(log.mutex);
  log.lines.emplace_back(line);
}

std::vector<std::string> system_log_lines() {
  MemoryLog& log = memory_log();
  std::lock_guard<std::mutex> lock(log.mutex);
  return log.lines;
}

}  // namespace mtl
