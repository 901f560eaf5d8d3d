// The GPU kernels' per-pixel contract as a plain loop over a frame, with byte texels (see frame_twin.h).
#undef NB_FLOAT_TEX
#include "renderer/nb_shared.inl"

#include "frame_twin.h"

#include <cstring>
#include <vector>

namespace {

struct Px {
  float b, g, r, a;
};

// (sr, sg, sb, sa) of output pixel (x, y): zeros unless composited over an input that covers it.
void source_at(const NBParams& P, const TwinSource& s, int x, int y, float& sr, float& sg, float& sb, float& sa) {
  // The outputs are cleared before the early returns, so callers may pass uninitialised floats.
  sr = sg = sb = sa = 0.0f;
  if (s.px == nullptr || P.outMode != NB_OUT_OVER) return;
  // Widening before the subtraction keeps extreme offsets from overflowing int. With offX 10,
  // output x 12 reads input column 2, and x 9 gives -1, which counts as uncovered.
  const long long ix = (long long)x - s.offX;
  const long long iy = (long long)y - s.offY;
  if (ix < 0 || iy < 0 || ix >= s.w || iy >= s.h) return;
  // pitch counts pixels, so the factor 4 for the floats of a pixel comes last.
  const float* p = s.px + (iy * s.pitch + ix) * 4;
  sb = p[0];
  sg = p[1];
  sr = p[2];
  sa = p[3];
}

void store(float* dst, int pitch, int x, int y, nb_rgba f) {
  float* p = dst + ((long long)y * pitch + x) * 4;
  p[0] = f.b;
  p[1] = f.g;
  p[2] = f.r;
  p[3] = f.a;
}

}  // namespace

// Without blur each pixel is composited and stored directly, with toon records kept on the side
// for a second sweep; with blur the samples are summed per pixel and dst is written once, at the
// resolve.
TwinPasses render_frame_twin(const RenderJob& job, const nb_u8x4* base, const nb_u8x4* detail,
                             const TwinSource& src, float* dst, int W, int H, int pitch, bool pass_one_only) {
  const NBParams& P = job.frame;
  const int n = job.sampleCount;
  // A sampleCount of 0 or 1 takes the direct path, which reads job.frame and leaves job.samples
  // alone.
  const bool blur = n >= 2;
  const bool toon = P.posterize > 0 && !blur;
  std::vector<nb4> aux(toon ? (size_t)W * H * 2 : 0);
  TwinPasses passes;

  if (!blur) {
    for (int y = 0; y < H; ++y) {
      for (int x = 0; x < W; ++x) {
        // The origin shifts only the rendered coordinates; source_at and dst stay in frame-local x
        // and y.
        const nb_out o = nb_render_pixel(P, base, detail, x + P.orgX, y + P.orgY);
        float sr, sg, sb, sa;
        source_at(P, src, x, y, sr, sg, sb, sa);
        store(dst, pitch, x, y, nb_composite(P, o, sr, sg, sb, sa));
        if (toon) {
          // Records are packed by W, not pitch, two per pixel: with W 100, pixel (3, 2) owns
          // entries 406 and 407.
          const size_t i = ((size_t)y * W + x) * 2;
          nb_toon_record(P, o, sr, sg, sb, sa, aux[i], aux[i + 1]);
        }
      }
    }
  } else {
    // One accumulate pass per sample over the whole frame, in sample order, then the resolve pass.
    std::vector<nb4> acc((size_t)W * H);
    for (int k = 0; k < n; ++k) {
      const NBParams& S = job.samples[k];
      for (int y = 0; y < H; ++y) {
        for (int x = 0; x < W; ++x) {
          float sr, sg, sb, sa;
          source_at(S, src, x, y, sr, sg, sb, sa);
          const nb_out o = nb_render_pixel(S, base, detail, x + S.orgX, y + S.orgY);
          const nb_rgba l = nb_composite_lin(S, o, sr, sg, sb, sa);
          nb4& a = acc[(size_t)y * W + x];
          nb_mbacc sums;
          if (k == 0) {
            sums.r = sums.g = sums.b = sums.a = 0.0f;
          } else {
            sums.r = a.x;
            sums.g = a.y;
            sums.b = a.z;
            sums.a = a.w;
          }
          nb_mb_add(sums, l);
          a = nb4_make(sums.r, sums.g, sums.b, sums.a);
        }
      }
    }
    for (int y = 0; y < H; ++y) {
      for (int x = 0; x < W; ++x) {
        const nb4 a = acc[(size_t)y * W + x];
        nb_mbacc sums;
        sums.r = a.x;
        sums.g = a.y;
        sums.b = a.z;
        sums.a = a.w;
        // Encoding happens once, after the resolve, and uses the frame's own parameters instead of
        // a sample's.
        store(dst, pitch, x, y, nb_composite_enc(P, nb_mb_resolve(sums, n)));
      }
    }
  }

  // passes.toon stays false when the caller asked for pass one only, even if records were made.
  if (!toon || pass_one_only) return passes;
  passes.toon = true;
  // The toon pass rewrites dst in place, reading only the records of its neighbours.
  static const int dx[8] = {-1, 1, 0, 0, -1, 1, -1, 1};
  static const int dy[8] = {0, 0, -1, 1, -1, -1, 1, 1};
  for (int y = 0; y < H; ++y) {
    for (int x = 0; x < W; ++x) {
      const size_t i = ((size_t)y * W + x) * 2;
      const nb4 a = aux[i];
      const nb4 b = aux[i + 1];
      // With both w values negative the pixel keeps its pass-one result.
      if (a.w < 0.0f && b.w < 0.0f) continue;
      float sr, sg, sb, sa;
      source_at(P, src, x, y, sr, sg, sb, sa);
      float* d = dst + ((long long)y * pitch + x) * 4;
      nb_rgba own, line, edge;
      own.r = d[2], own.g = d[1], own.b = d[0], own.a = d[3];
      // Records hold colour in BGR order in x, y, z. The line colour borrows the pixel's current
      // alpha, while the edge gets its own.
      line.r = a.z, line.g = a.y, line.b = a.x, line.a = d[3];
      edge.r = b.z, edge.g = b.y, edge.b = b.x, edge.a = nb_toon_edge_alpha(P, b.w, sa);
      float nb[8], na[8];
      for (int k = 0; k < 8; ++k) {
        const int nx = x + dx[k], ny = y + dy[k];
        const bool in = nx >= 0 && ny >= 0 && nx < W && ny < H;
        // Neighbours beyond the frame read as -1, negative like the values skipped above: at x 0,
        // k 0 gives nx -1.
        nb[k] = in ? aux[((size_t)ny * W + nx) * 2].w : -1.0f;
        na[k] = in ? aux[((size_t)ny * W + nx) * 2 + 1].w : -1.0f;
      }
      const nb_rgba f = nb_toon_aa(P, own, line, a.w, nb, edge, b.w, na);
      // The comparison is bitwise over all four channels, so a change in alpha alone also counts.
      if (std::memcmp(&f, &own, sizeof f) != 0) ++passes.toon_touched;
      store(dst, pitch, x, y, f);
    }
  }
  return passes;
}
