// The job table every GPU road renders and compares with the CPU frame driver's GPU-layout fallback:
// small frames of the renderer's test looks (hero, rotated hero, fog, posterised), with and without
// an input to composite over, padded rows, an origin inside a larger layer, and motion blur.
#pragma once

#include <cstdint>
#include <memory>

#include "renderer/render_job.h"
#include "tests/renderer/fixtures.h"

namespace gpu_jobs {

enum class Look { kCumulus, kRotated, kFog, kAnime };

struct Job {
  const char* name;
  Look look;
  int W, H, pitch;         // output size and row pitch in pixels
  int layerW, layerH;      // the layer the output lies in, at (orgX, orgY)
  int orgX, orgY;
  int samples;             // shutter samples; below 2: none
  bool input;              // composite over an input plane
  std::uint32_t bands;     // CUDA: bands the frame is launched in
  bool generic;            // render with the generic image or pipeline whatever the formation
};

const Job kJobs[] = {
    {"hero", Look::kCumulus, 24, 16, 24, 24, 16, 0, 0, 0, false, 1, false},
    {"hero over input, padded rows, 3 bands", Look::kCumulus, 22, 17, 27, 40, 30, 9, 7, 0, true, 3, false},
    {"hero on the generic image", Look::kCumulus, 16, 16, 16, 16, 16, 0, 0, 0, false, 2, true},
    {"rotated hero inside a larger layer, 3 bands", Look::kRotated, 20, 24, 20, 64, 48, 30, 12, 0, false, 3, false},
    {"fog", Look::kFog, 20, 18, 20, 20, 18, 0, 0, 0, false, 2, false},
    {"fog over input on the generic image", Look::kFog, 18, 12, 21, 18, 12, 0, 0, 0, true, 1, true},
    {"hero motion blur, 2 bands", Look::kCumulus, 20, 12, 20, 20, 12, 0, 0, 3, false, 2, false},
    {"fog motion blur over input, padded", Look::kFog, 16, 10, 19, 16, 10, 0, 0, 2, true, 1, false},
    {"toon", Look::kAnime, 24, 16, 24, 24, 16, 0, 0, 0, false, 1, false},
    {"toon over input, padded rows, 3 bands", Look::kAnime, 21, 18, 25, 21, 18, 0, 0, 0, true, 3, false},
    {"toon with motion blur (no toon pass)", Look::kAnime, 16, 10, 16, 16, 10, 0, 0, 2, false, 2, false},
};

inline std::unique_ptr<RenderJob> make_job(const Job& j) {
  nbtest::Look look = nbtest::cumulus_look();
  if (j.look == Look::kRotated) look = nbtest::rotated_look();
  if (j.look == Look::kFog) look = nbtest::fog_look();
  if (j.look == Look::kAnime) look = nbtest::anime_cel_look();
  look.steps = 24;  // small frames in little time; every road runs the same record
  if (j.input) look.outMode = NB_OUT_OVER;
  std::unique_ptr<RenderJob> job(new RenderJob);
  render_job_clear(*job);
  job->frame = nbtest::build(look, j.layerW, j.layerH);
  job->frame.orgX = j.orgX;
  job->frame.orgY = j.orgY;
  job->outRect = RenderJobRect{j.orgX, j.orgY, j.orgX + j.W, j.orgY + j.H};
  if (j.input) {
    job->needsInput = 1;
    job->inRect = RenderJobRect{j.orgX + 3, j.orgY - 2, j.orgX + 3 + j.W - 5, j.orgY - 2 + j.H};
  }
  for (int i = 0; i < j.samples; ++i) {
    NBParams S = job->frame;
    S.baseOffX += 40.0f * static_cast<float>(i + 1);
    S.detOffX += 40.0f * static_cast<float>(i + 1);
    S.fwdX += 0.01f * static_cast<float>(i + 1);
    if (S.steps > 48) S.steps = 48;
    job->samples[i] = S;
  }
  job->sampleCount = j.samples;
  return job;
}

}  // namespace gpu_jobs
