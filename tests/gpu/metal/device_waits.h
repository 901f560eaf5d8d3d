// How the Metal tests wait for the CPU device: by its events, each wait bounded by a hang guard
// that only a broken device reaches, and late command buffers made late by the test's events
// rather than by a length of time a busy machine may not keep to.
#pragma once

#include <cstdint>

#include "gpu/metal/cpu/metal_cpu.h"
#include "gpu/metal/metal_wait.h"

namespace metal_test {

// Five minutes: the device is stuck, not slow.
constexpr int kHangGuardMs = 300000;
constexpr std::int64_t kHangGuardNs = static_cast<std::int64_t>(kHangGuardMs) * 1000000;

// Makes the device's first command buffer finish after its wait has given up, whatever the load:
// it is held until the next command buffer (the fallback's drain of the queue, which the time-out
// brings) is committed, and that lets it go. From then on every wait has the hang guard's limit,
// so the drain waits for the late buffer to finish. The wait for the first buffer keeps the short
// limit the test set.
inline void hold_first_buffer_until_the_drain(mtl_cpu::CpuDevice& device) {
  device.script(1, mtl_cpu::Fault::held());
  mtl_cpu::CpuDevice* d = &device;
  device.when_committed(2, [d] {
    metal_wait_limit_ns = kHangGuardNs;
    d->release_held();
  });
}

}  // namespace metal_test
