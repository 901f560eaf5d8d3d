// Small render jobs for the Metal road's tests, built from the renderer's test looks, and what the
// CPU fallback renders for them.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

#include "renderer/frame_driver.h"
#include "renderer/render_job.h"
#include "tests/renderer/fixtures.h"

namespace metal_test {

// A job of the look's record over a layer of w x h, the output rectangle the whole layer; with
// `samples` >= 2, shutter samples whose wind moves the noise along x.
inline RenderJob job_of(const NBParams& look, int w, int h, int samples = 0) {
  RenderJob job;
  render_job_clear(job);
  job.frame = look;
  job.frame.orgX = 0;
  job.frame.orgY = 0;
  job.outRect = render_job_rect(0, 0, w, h);
  job.sampleCount = samples;
  for (int i = 0; i < samples; ++i) {
    job.samples[i] = job.frame;
    job.samples[i].baseOffX += 0.02f * static_cast<float>(i);
    job.samples[i].steps = std::min(job.samples[i].steps, kRenderJobSampleMaxSteps);
    job.samples[i].lightSteps = std::min(job.samples[i].lightSteps, kRenderJobSampleMaxLightSteps);
  }
  return job;
}

// Looks over a w x h layer: cumulus, rotated, fog, anime cel (posterised).
inline std::vector<NBParams> looks(int w, int h) {
  nbtest::Fixture f[4];
  nbtest::all_fixtures(w, h, f);
  return {f[0].P, f[1].P, f[2].P, f[3].P};
}

// An input layer of w x h float4 BGRA pixels (`pitch` per row) with a smooth pattern.
inline std::vector<float> input_pixels(int w, int h, int pitch) {
  std::vector<float> px(static_cast<std::size_t>(pitch) * h * 4, 0.0f);
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      float* p = &px[(static_cast<std::size_t>(y) * pitch + x) * 4];
      p[0] = 0.1f + 0.8f * static_cast<float>(x) / static_cast<float>(w);
      p[1] = 0.3f;
      p[2] = 0.9f - 0.5f * static_cast<float>(y) / static_cast<float>(h);
      p[3] = (x + y) % 3 == 0 ? 0.5f : 1.0f;
    }
  }
  return px;
}

// Output pixels not yet written (NaN), w x h with `pitch` pixels per row.
inline std::vector<float> sentinel(int pitch, int h) {
  return std::vector<float>(static_cast<std::size_t>(pitch) * h * 4, std::numeric_limits<float>::quiet_NaN());
}

// What render_frame_cpu_fallback writes for the job into a sentinel-filled buffer.
inline std::vector<float> cpu_reference(const RenderJob& job, const float* src, int in_w, int in_h, int in_pitch,
                                        int off_x, int off_y, int out_w, int out_h, int out_pitch) {
  std::vector<float> out = sentinel(out_pitch, out_h);
  const int r = render_frame_cpu_fallback(nullptr, &job, src, in_w, in_h, in_pitch, off_x, off_y, src != nullptr ? 1 : 0,
                                          out.data(), out_w, out_h, out_pitch);
  if (r != 0) out.clear();
  return out;
}

// Two float buffers equal bit for bit (NaN sentinels included).
inline bool same_bits(const float* a, const float* b, std::size_t count) {
  return std::memcmp(a, b, count * sizeof(float)) == 0;
}

}  // namespace metal_test
