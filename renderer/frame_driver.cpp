#include "renderer/frame_driver.h"

#include <cstddef>
#include <cstdint>
#include <new>

namespace {

using nb_frame::ArgbFloat;
using nb_frame::Argb16;
using nb_frame::Argb8;
using nb_frame::BgraFloat4;

// Whether h rows of w pixels of px_bytes each, row_bytes apart, are a sane plane: rows that do not
// overlap, and a byte extent that fits in the address space. Empty planes always are.
bool plane_fits(std::int64_t w, std::int64_t h, std::int64_t row_bytes, std::int64_t px_bytes) {
  if (w <= 0 || h <= 0) return true;
  if (w > INT32_MAX || h > INT32_MAX) return false;  // rows and columns are counted in int
  const std::int64_t row_extent = w * px_bytes;   // w <= 2^31, px_bytes <= 16: no overflow
  if (row_bytes < row_extent) return false;
  std::int64_t span = 0;
  std::int64_t extent = 0;
  if (__builtin_mul_overflow(h - 1, row_bytes, &span) || __builtin_add_overflow(span, row_extent, &extent)) {
    return false;
  }
  return extent <= static_cast<std::int64_t>(PTRDIFF_MAX);
}

// One frame of one pixel format: everything the two row bodies read, fixed before pass one starts.
template <class F>
struct FrameRun {
  typedef typename F::Chan Chan;

  const RenderJob* job = nullptr;
  const nb4f* base = nullptr;
  const nb4f* detail = nullptr;
  int samples = 0;  // shutter samples in use; below 2 renders `frame` alone

  // Source: pixel (x - inOffX, y - inOffY) of a in_w x in_h plane, read only when hasSrc.
  bool hasSrc = false;
  const unsigned char* src = nullptr;
  std::int64_t src_row_bytes = 0;
  std::int64_t in_w = 0, in_h = 0;
  std::int64_t inOffX = 0, inOffY = 0;

  unsigned char* dst = nullptr;
  std::int64_t dst_row_bytes = 0;
  int W = 0, H = 0;

  ToonRecord* recs = nullptr;  // toon records, only for a posterised frame without motion blur
  nb_rgba* colour = nullptr;   // CPU worlds: each pixel's colour before conversion to the world

  Chan* out_row(int y) const { return reinterpret_cast<Chan*>(dst + static_cast<std::int64_t>(y) * dst_row_bytes); }

  // The source row of output row y, or null when the row lies outside the input (or there is none).
  const Chan* src_row(int y) const {
    if (!hasSrc) return nullptr;
    const std::int64_t iy = y - inOffY;
    if (iy < 0 || iy >= in_h) return nullptr;
    return reinterpret_cast<const Chan*>(src + iy * src_row_bytes);
  }

  // The source pixel of output column x on a source row, or null outside the input.
  const Chan* src_px(const Chan* row, int x) const {
    if (row == nullptr) return nullptr;
    const std::int64_t ix = x - inOffX;
    if (ix < 0 || ix >= in_w) return nullptr;
    return row + ix * 4;
  }

  void render_rows(int first, int end) const {
    const NBParams& P = job->frame;
    for (int y = first; y < end; ++y) {
      Chan* out = out_row(y);
      const Chan* srow = src_row(y);
      // Layer pixel of the output pixel; 32-bit wrap-around, as on the GPUs.
      const int py = static_cast<int>(static_cast<std::uint32_t>(y) + static_cast<std::uint32_t>(P.orgY));
      const std::int64_t row_index = static_cast<std::int64_t>(y) * W;
      for (int x = 0; x < W; ++x) {
        float sr = 0.0f, sg = 0.0f, sb = 0.0f, sa = 0.0f;
        if (const Chan* s = src_px(srow, x)) {
          const nb_rgba c = nb_frame::read_pixel<F>(s);
          sr = c.r;
          sg = c.g;
          sb = c.b;
          sa = c.a;
        }
        const int px = static_cast<int>(static_cast<std::uint32_t>(x) + static_cast<std::uint32_t>(P.orgX));
        nb_rgba f;
        if (samples < 2) {
          const nb_out o = nb_render_pixel(P, base, detail, px, py);
          f = nb_composite(P, o, sr, sg, sb, sa);
          if (recs != nullptr) {
            ToonRecord& r = recs[row_index + x];
            nb_toon_record(P, o, sr, sg, sb, sa, r.line, r.edge);
            if (colour != nullptr) colour[row_index + x] = f;
          }
        } else {
          // Every sample at the frame's pixel position with its own parameters, summed in linear
          // light; the frame's parameters encode the average.
          nb_mbacc acc;
          acc.r = acc.g = acc.b = acc.a = 0.0f;
          for (int i = 0; i < samples; ++i) {
            const NBParams& S = job->samples[i];
            const nb_out o = nb_render_pixel(S, base, detail, px, py);
            nb_mb_add(acc, nb_composite_lin(S, o, sr, sg, sb, sa));
          }
          f = nb_composite_enc(P, nb_mb_resolve(acc, samples));
        }
        nb_frame::write_pixel<F>(out + static_cast<std::int64_t>(x) * 4, f);
      }
    }
  }

  void toon_aa_rows(int first, int end) const {
    const NBParams& P = job->frame;
    for (int y = first; y < end; ++y) {
      Chan* out = out_row(y);
      const Chan* srow = src_row(y);
      const std::int64_t row_index = static_cast<std::int64_t>(y) * W;
      for (int x = 0; x < W; ++x) {
        const ToonRecord& r = recs[row_index + x];
        if (r.line.w < 0.0f && r.edge.w < 0.0f) continue;  // nothing posterised here
        Chan* o = out + static_cast<std::int64_t>(x) * 4;
        const nb_rgba own = colour != nullptr ? colour[row_index + x] : nb_frame::read_pixel<F>(o);
        const Chan* s = src_px(srow, x);
        const float srcA = s != nullptr ? nb_frame::read_alpha<F>(s) : 0.0f;
        nb_frame::write_pixel<F>(o, nb_frame::toon_aa_pixel(P, recs, W, H, x, y, own, srcA));
      }
    }
  }
};

// The two passes of one frame. colour_copy: pass two takes each pixel's own colour from a copy made
// in pass one (CPU worlds, whose stored values are quantised or clamped) rather than from the output.
template <class F>
void run_frame(const PF_InData* in_data, FrameRun<F>& run, bool colour_copy) {
  const RenderJob& job = *run.job;
  int samples = job.sampleCount;
  if (samples > kRenderJobSampleSlots) samples = kRenderJobSampleSlots;  // never read past the record
  run.samples = samples;

  nb_frame::ToonBuffers toon;  // freed on every way out
  if (job.frame.posterize > 0 && job.sampleCount <= 1 && toon.allocate(run.W, run.H, colour_copy)) {
    run.recs = toon.records();
    run.colour = toon.colour();
  }

  const FrameRun<F>& r = run;
  auto render = [&r](int first, int end) { r.render_rows(first, end); };
  parallel_rows(in_data, run.H, render);
  if (run.recs != nullptr) {
    auto toon_aa = [&r](int first, int end) { r.toon_aa_rows(first, end); };
    parallel_rows(in_data, run.H, toon_aa);
  }
}

// The world formats and their pixel I/O.
template <class Pixel>
struct WorldFormat;
template <>
struct WorldFormat<PF_Pixel> {
  typedef Argb8 F;
};
template <>
struct WorldFormat<PF_Pixel16> {
  typedef Argb16 F;
};
template <>
struct WorldFormat<PF_PixelFloat> {
  typedef ArgbFloat F;
};

static_assert(sizeof(PF_Pixel) == 4 && offsetof(PF_Pixel, alpha) == 0 && offsetof(PF_Pixel, blue) == 3,
              "8-bit worlds are A, R, G, B bytes");
static_assert(sizeof(PF_Pixel16) == 8 && offsetof(PF_Pixel16, alpha) == 0 && offsetof(PF_Pixel16, red) == 2,
              "16-bit worlds are A, R, G, B 16-bit channels");
static_assert(sizeof(PF_PixelFloat) == 16 && offsetof(PF_PixelFloat, alpha) == 0 &&
                  offsetof(PF_PixelFloat, green) == 8,
              "float worlds are A, R, G, B floats");

}  // namespace

namespace NB_CPU_ROAD {

template <class Pixel>
void render_frame_cpu(const PF_InData* in_data, const RenderJob& job, const PF_EffectWorld* input,
                      PF_EffectWorld* output, const NoiseVolumesFloat& volumes) {
  typedef typename WorldFormat<Pixel>::F F;
  const std::int64_t px_bytes = sizeof(Pixel);
  if (output == nullptr) throw static_cast<int>(PF_Err_BAD_CALLBACK_PARAM);
  const int W = output->width > 0 ? output->width : 0;
  const int H = output->height > 0 ? output->height : 0;
  if (W == 0 || H == 0) return;
  if (output->data == nullptr || !plane_fits(W, H, output->rowbytes, px_bytes)) {
    throw static_cast<int>(PF_Err_BAD_CALLBACK_PARAM);
  }

  FrameRun<F> run;
  run.job = &job;
  run.base = volumes.base;
  run.detail = volumes.detail;
  run.dst = static_cast<unsigned char*>(output->data);
  run.dst_row_bytes = output->rowbytes;
  run.W = W;
  run.H = H;
  run.inOffX = static_cast<std::int64_t>(job.inRect.left) - job.outRect.left;
  run.inOffY = static_cast<std::int64_t>(job.inRect.top) - job.outRect.top;
  run.hasSrc = job.frame.outMode == NB_OUT_OVER && input != nullptr && input->data != nullptr &&
               job.needsInput != 0;
  if (input != nullptr) {
    run.in_w = input->width > 0 ? input->width : 0;
    run.in_h = input->height > 0 ? input->height : 0;
  }
  if (run.hasSrc) {
    if (!plane_fits(run.in_w, run.in_h, input->rowbytes, px_bytes)) throw static_cast<int>(PF_Err_BAD_CALLBACK_PARAM);
    run.src = static_cast<const unsigned char*>(input->data);
    run.src_row_bytes = input->rowbytes;
  }
  run_frame(in_data, run, true);
}

template void render_frame_cpu<PF_Pixel>(const PF_InData*, const RenderJob&, const PF_EffectWorld*, PF_EffectWorld*,
                                         const NoiseVolumesFloat&);
template void render_frame_cpu<PF_Pixel16>(const PF_InData*, const RenderJob&, const PF_EffectWorld*,
                                           PF_EffectWorld*, const NoiseVolumesFloat&);
template void render_frame_cpu<PF_PixelFloat>(const PF_InData*, const RenderJob&, const PF_EffectWorld*,
                                              PF_EffectWorld*, const NoiseVolumesFloat&);

int render_frame_cpu_fallback(const PF_InData* in_data, const RenderJob* job, const float* src, std::uint32_t in_w,
                              std::uint32_t in_h, std::uint32_t in_pitch, std::int32_t inOffX, std::int32_t inOffY,
                              int hasSrc, float* dst, std::uint32_t out_w, std::uint32_t out_h,
                              std::uint32_t out_pitch) {
  if (job == nullptr || dst == nullptr) return PF_Err_BAD_CALLBACK_PARAM;
  const std::int64_t px_bytes = 16;
  // Rows that overlap, or an extent beyond the address space, would have rows written twice at once
  // or addresses that wrap: refuse them before anything is written.
  if (!plane_fits(out_w, out_h, static_cast<std::int64_t>(out_pitch) * px_bytes, px_bytes)) {
    return PF_Err_BAD_CALLBACK_PARAM;
  }
  const bool has = hasSrc != 0 && src != nullptr && job->frame.outMode == NB_OUT_OVER;
  if (has && !plane_fits(in_w, in_h, static_cast<std::int64_t>(in_pitch) * px_bytes, px_bytes)) {
    return PF_Err_BAD_CALLBACK_PARAM;
  }
  try {
    const NoiseVolumesFloat* volumes = get_noise_volumes_float();
    FrameRun<BgraFloat4> run;
    run.job = job;
    run.base = volumes->base;
    run.detail = volumes->detail;
    run.dst = reinterpret_cast<unsigned char*>(dst);
    run.dst_row_bytes = static_cast<std::int64_t>(out_pitch) * px_bytes;
    run.W = static_cast<int>(out_w);
    run.H = static_cast<int>(out_h);
    run.inOffX = inOffX;
    run.inOffY = inOffY;
    run.in_w = in_w;
    run.in_h = in_h;
    run.hasSrc = has;
    if (has) {
      run.src = reinterpret_cast<const unsigned char*>(src);
      run.src_row_bytes = static_cast<std::int64_t>(in_pitch) * px_bytes;
    }
    run_frame(in_data, run, false);
    return PF_Err_NONE;
  } catch (int code) {
    return code;
  } catch (...) {
    return PF_Err_OUT_OF_MEMORY;
  }
}

}  // namespace NB_CPU_ROAD
