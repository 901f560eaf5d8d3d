// The once-per-process trace of a failed GPU frame. A GPU frame that fails after set-up is never
// shown to the user: it is rendered on the CPU instead, and only the first failure of the process
// (of either back end) leaves one line on the standard error stream.
#ifndef NIMBRELLE_HOST_GPU_FAILURE_H
#define NIMBRELLE_HOST_GPU_FAILURE_H

#include <atomic>
#include <cstddef>

// Set (0 to 1) by the first GPU failure of the process.
extern std::atomic<unsigned char> gpu_failure_logged;

// Size of a frame's GPU error text, terminator included; an empty text means no GPU error.
constexpr std::size_t kGpuErrorTextSize = 220;

// True for exactly one caller per process: the one whose failure turned gpu_failure_logged from 0
// to 1.
bool claim_gpu_failure_log() noexcept;

// The GPU failure line with `text` in it, on the standard error stream.
void print_gpu_failure_line(const char* text) noexcept;

#endif  // NIMBRELLE_HOST_GPU_FAILURE_H
