// How the Metal smart render cuts a frame into command buffers: band heights, threadgroup shapes and
// the retry pause of motion-blur passes.
#ifndef NIMBRELLE_GPU_METAL_METAL_FRAME_H
#define NIMBRELLE_GPU_METAL_METAL_FRAME_H

#include <atomic>
#include <cstdint>

#include "gpu/metal/metal_api.h"

// Rows of a plain or toon band: about 4 Mi pixels, a multiple of 16 (at least 16); 16 for frames
// wider than 262,144 pixels.
std::uint32_t metal_band_rows(std::uint32_t out_w);
// Rows of a motion-blur band: a quarter of the plain band, a multiple of 16 (16 below 64 rows).
std::uint32_t metal_blur_band_rows(std::uint32_t band_rows);

// The threadgroup a dispatch with `pipeline` uses. Its height is a power of two of at most 16, so it
// divides every band height and no dispatch runs into the next band; it never holds more threads
// than the pipeline takes.
mtl::Size metal_threadgroup(const mtl::ComputePipeline& pipeline);

// Attempts of a motion-blur pass whose command buffer fails, and the pause after each failure.
constexpr int kBlurPassAttempts = 4;
constexpr unsigned kBlurRetryPauseUs = 20000;
// The pause itself (usleep); tests count the pauses instead.
extern std::atomic<void (*)(unsigned microseconds)> metal_retry_sleep;

#endif  // NIMBRELLE_GPU_METAL_METAL_FRAME_H
