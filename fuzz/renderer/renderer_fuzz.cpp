// The per-pixel renderer on arbitrary NBParams records: a damaged record (pre-render data the host
// kept, a GPU upload gone wrong, a field a future set-up forgets) must render a few pixels without a
// crash, without undefined behaviour and in bounded time.
//
// Input (see renderer_input.h): a whole record, or one of the test fixtures with fields overwritten.
// Each input renders three pixels through the CPU product's road (the vector twins, on each lane
// width the processor has), through the plain scalar text and through that text with byte texels as
// the GPUs compile it, composites them and leaves their toon records, then renders a 3 x 2 frame of
// the record through the frame driver's float fallback (both passes: pixels, and the toon
// anti-aliasing of a posterised record).
#include "renderer/nb_shared.inl"

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "fuzz/renderer/renderer_input.h"
#include "renderer/frame_driver.h"
#include "renderer/noise.h"
#include "renderer/render_job.h"

// The plain scalar text (renderer_fuzz_scalar.cpp) and the text as the GPUs compile it, with byte
// texels (renderer_fuzz_gpu_text.cpp).
nb_out fuzz_scalar_render_pixel(const NBParams& P, const nb4f* base, const nb4f* detail, int lx, int ly);
void fuzz_gpu_text_pixel(const NBParams& P, int lx, int ly);

namespace {

const NoiseVolumesFloat* g_volumes = nullptr;

// The pixel's value through every later stage; a NaN is an answer here, only a fault is not.
void finish_pixel(const NBParams& P, const nb_out& o) {
  const nb_rgba over = nb_composite(P, o, 0.25f, 0.5f, 0.75f, 1.0f);
  const nb_rgba bare = nb_composite(P, o, 0.0f, 0.0f, 0.0f, 0.0f);
  nb4 line, edge;
  nb_toon_record(P, o, 0.25f, 0.5f, 0.75f, 1.0f, line, edge);
  volatile float sink = over.r + bare.a + line.w + edge.w;
  (void)sink;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  g_volumes = get_noise_volumes_float();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (g_volumes == nullptr) g_volumes = get_noise_volumes_float();
  NBParams P;
  unsigned flags = 0;
  if (!nbfuzz::record_from_input(data, size, P, flags)) return 0;

  int pixels[3][2];
  nbfuzz::probe_pixels(P, pixels);

  const int saved_width = nb_cpu_width;
  const bool avx2 = __builtin_cpu_supports("avx2");
  for (int width : {4, 8}) {
    if (width == 8 && !avx2) continue;
    nb_cpu_width = width;
    for (const auto& px : pixels) finish_pixel(P, nb_render_pixel(P, g_volumes->base, g_volumes->detail, px[0], px[1]));
  }
  nb_cpu_width = saved_width;
  for (const auto& px : pixels) {
    finish_pixel(P, fuzz_scalar_render_pixel(P, g_volumes->base, g_volumes->detail, px[0], px[1]));
    fuzz_gpu_text_pixel(P, px[0], px[1]);
  }

  // A 3 x 2 frame whose top-left is the record's origin. With the motion flag, two shutter samples:
  // the record and the record one step count further.
  std::vector<unsigned char> job_bytes(sizeof(RenderJob));
  RenderJob* job = reinterpret_cast<RenderJob*>(job_bytes.data());
  render_job_clear(*job);
  job->frame = P;
  job->outRect = RenderJobRect{0, 0, 3, 2};
  if ((flags & nbfuzz::kFlagMotion) != 0) {
    job->sampleCount = 2;
    job->samples[0] = P;
    job->samples[1] = P;
    job->samples[1].seed = static_cast<int>(static_cast<unsigned>(P.seed) + 1u);
  }
  constexpr std::uint32_t kW = 3, kH = 2;
  std::vector<float> src(kW * kH * 4, 0.5f), dst(kW * kH * 4, 0.0f);
  const int has_src = (flags & nbfuzz::kFlagSource) != 0 ? 1 : 0;
  render_frame_cpu_fallback(nullptr, job, src.data(), kW, kH, kW, 0, 0, has_src, dst.data(), kW, kH, kW);
  return 0;
}
