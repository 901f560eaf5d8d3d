// RenderJob: the pre-render data of one frame of the main effect. Built once by smart pre-render,
// handed to the host as a byte copy in a handle of exactly its size, and from then on read-only:
// every road that renders the frame (CPU smart render, CUDA and Metal GPU renders, their CPU
// fallbacks) reads the same record, possibly on several render threads at once. Flat and
// pointer-free, so one copy moves it and the GPU back ends pass its NBParams by value.
#ifndef NIMBRELLE_RENDERER_RENDER_JOB_H
#define NIMBRELLE_RENDERER_RENDER_JOB_H

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "renderer/nb_shared.inl"

// A rectangle in layer pixels; right <= left or bottom <= top is empty. Each value is a 16-bit
// signed quantity kept in a 32-bit field (see render_job_rect).
struct RenderJobRect {
  int32_t left, top, right, bottom;
};

constexpr int kRenderJobSampleSlots = 64;  // room in the record
constexpr int kRenderJobMaxSamples = 8;    // at most this many are used
constexpr int kRenderJobSampleMaxSteps = 48;
constexpr int kRenderJobSampleMaxLightSteps = 6;

struct RenderJob {
  NBParams frame;         // the frame at its time; orgX, orgY = outRect left, top (full 32 bits)
  RenderJobRect inRect;   // the input layer's rectangle as checked out; all 0 unless needsInput
  RenderJobRect outRect;  // the clipped output request
  int32_t needsInput;     // 1 when the input was checked out with a non-empty rectangle
  int32_t sampleCount;    // shutter samples: 0 without motion blur, else 2..8
  NBParams samples[kRenderJobSampleSlots];  // only the first sampleCount are read
};

static_assert(sizeof(RenderJob) == 53600, "RenderJob is a fixed-size record");
static_assert(offsetof(RenderJob, frame) == 0, "RenderJob.frame");
static_assert(offsetof(RenderJob, inRect) == 824, "RenderJob.inRect");
static_assert(offsetof(RenderJob, outRect) == 840, "RenderJob.outRect");
static_assert(offsetof(RenderJob, needsInput) == 856, "RenderJob.needsInput");
static_assert(offsetof(RenderJob, sampleCount) == 860, "RenderJob.sampleCount");
static_assert(offsetof(RenderJob, samples) == 864, "RenderJob.samples");

// A value narrowed to 16 bits and sign-extended, as rectangle values are stored: coordinates
// outside -32768..32767 wrap.
inline int32_t render_job_narrow16(int64_t v) {
  const uint32_t low = static_cast<uint32_t>(static_cast<uint64_t>(v) & 0xFFFFu);
  return low >= 0x8000u ? static_cast<int32_t>(low) - 0x10000 : static_cast<int32_t>(low);
}

// A rectangle as the job stores it.
inline RenderJobRect render_job_rect(int64_t left, int64_t top, int64_t right, int64_t bottom) {
  return RenderJobRect{render_job_narrow16(left), render_job_narrow16(top),
                       render_job_narrow16(right), render_job_narrow16(bottom)};
}

inline bool render_job_rect_empty(const RenderJobRect& r) {
  return r.right <= r.left || r.bottom <= r.top;
}

// A zero-filled job: fields that are never set read 0.
inline void render_job_clear(RenderJob& job) { std::memset(&job, 0, sizeof job); }

#endif  // NIMBRELLE_RENDERER_RENDER_JOB_H
