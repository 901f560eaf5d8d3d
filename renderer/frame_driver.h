// The CPU frame driver: renders one whole frame of a RenderJob on the CPU.
//
// render_frame_cpu serves the CPU smart render with the host's 8-bit, 16-bit and 32-bit float ARGB
// worlds; render_frame_cpu_fallback serves the GPU back ends when a GPU frame failed, rendering into
// host-visible float4 BGRA buffers laid out like the GPU's. Both run the same passes: pass one renders
// every pixel (one sample, or every shutter sample for motion blur) and, for a posterised frame
// without motion blur, leaves each pixel's toon record; pass two anti-aliases the band and alpha
// edges from those records. Each pass spreads its rows over threads with parallel_rows.
#ifndef NIMBRELLE_FRAME_DRIVER_H
#define NIMBRELLE_FRAME_DRIVER_H

#include <cstdint>

#include "host/pf_effect.h"
#include "renderer/frame_io.h"
#include "renderer/noise.h"
#include "renderer/render_job.h"
#include "renderer/row_threading.h"

// The host's abort callback as the row threading polls it; a host without one never cancels.
struct HostAbortPoll {
  const PF_InData* in_data;
  int operator()() const {
    if (in_data->inter.abort == nullptr) return 0;
    return in_data->inter.abort(in_data->effect_ref) != 0 ? 1 : 0;
  }
};

// Runs body(first, end) over the rows [0, rows) on the calling thread and (hardware threads - 2)
// workers; only the calling thread polls in_data's abort callback (none when in_data is null).
// Throws the integer 517 after an abort and 4 after an exception from the abort callback.
template <class Body>
void parallel_rows(const PF_InData* in_data, int rows, Body& body) {
  HostAbortPoll poll{in_data};
  nb_rows::run_rows(rows, body, in_data != nullptr ? &poll : nullptr);
}

// The frame driver is built twice from the same sources: the product's road (nb_road_main) and, for
// bench/frame_bench only, the plain scalar road of the shared text (nb_road_baseline: built with
// NB_CPU_SCALAR and without the vector instruction set), against which the product's speed and pixels
// are compared. The unqualified names are the road of the including build.
#if defined(NB_CPU_SCALAR)
#define NB_CPU_ROAD nb_road_baseline
#else
#define NB_CPU_ROAD nb_road_main
#endif

namespace nb_road_main {

// Renders job into output (a world of PF_Pixel, PF_Pixel16 or PF_PixelFloat pixels), compositing
// over input (same pixel type, or null) when the frame's output mode asks for it. Failures leave as
// thrown integer host codes: 517 (aborted), 4 (the abort callback threw), 516 (a world whose rows
// overlap).
template <class Pixel>
void render_frame_cpu(const PF_InData* in_data, const RenderJob& job, const PF_EffectWorld* input,
                      PF_EffectWorld* output, const NoiseVolumesFloat& volumes);

extern template void render_frame_cpu<PF_Pixel>(const PF_InData*, const RenderJob&, const PF_EffectWorld*,
                                                PF_EffectWorld*, const NoiseVolumesFloat&);
extern template void render_frame_cpu<PF_Pixel16>(const PF_InData*, const RenderJob&, const PF_EffectWorld*,
                                                  PF_EffectWorld*, const NoiseVolumesFloat&);
extern template void render_frame_cpu<PF_PixelFloat>(const PF_InData*, const RenderJob&,
                                                     const PF_EffectWorld*, PF_EffectWorld*,
                                                     const NoiseVolumesFloat&);

// Renders job into dst, float4 BGRA pixels (four floats each) with out_pitch pixels per row, reading
// src (same layout, in_pitch pixels per row, or null) at (x - inOffX, y - inOffY) when hasSrc is set
// and the frame composites over the input. Gets the noise volumes itself. Returns 0; 516 for a null
// job or dst, a pitch smaller than its width, or sizes whose extent does not fit in memory (nothing
// is written then); 517 after an abort and 4 after an exception from the abort callback (the rows
// finished before the stop keep their pixels); 4 for any other failure.
int render_frame_cpu_fallback(const PF_InData* in_data, const RenderJob* job, const float* src, std::uint32_t in_w,
                              std::uint32_t in_h, std::uint32_t in_pitch, std::int32_t inOffX, std::int32_t inOffY,
                              int hasSrc, float* dst, std::uint32_t out_w, std::uint32_t out_h,
                              std::uint32_t out_pitch);

}  // namespace nb_road_main

// The same two entry points on the baseline road (same instantiations; defined only in the bench).
namespace nb_road_baseline {
template <class Pixel>
void render_frame_cpu(const PF_InData* in_data, const RenderJob& job, const PF_EffectWorld* input,
                      PF_EffectWorld* output, const NoiseVolumesFloat& volumes);
int render_frame_cpu_fallback(const PF_InData* in_data, const RenderJob* job, const float* src, std::uint32_t in_w,
                              std::uint32_t in_h, std::uint32_t in_pitch, std::int32_t inOffX, std::int32_t inOffY,
                              int hasSrc, float* dst, std::uint32_t out_w, std::uint32_t out_h,
                              std::uint32_t out_pitch);
}  // namespace nb_road_baseline

using NB_CPU_ROAD::render_frame_cpu;
using NB_CPU_ROAD::render_frame_cpu_fallback;

#endif  // NIMBRELLE_FRAME_DRIVER_H
