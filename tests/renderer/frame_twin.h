// A whole frame rendered the way the GPU kernels do it, one pixel at a time on one thread, from RGBA8
// noise texels: the render pass (or the accumulate and resolve passes with motion blur) into float4
// BGRA pixels and a toon record buffer, then the toon pass. Defined in frame_twin.cpp, a translation
// unit compiled without NB_FLOAT_TEX; the frame driver's results are checked against it.
#pragma once

#include <cstdint>

#include "renderer/render_job.h"

struct TwinSource {
  const float* px = nullptr;  // float4 BGRA, or null
  int w = 0, h = 0, pitch = 0;
  int offX = 0, offY = 0;  // input pixel (x - offX, y - offY) lies under output pixel (x, y)
};

// What the twin leaves besides the frame, so tests can tell pass one from pass two.
struct TwinPasses {
  bool toon = false;       // the frame had a toon pass
  int toon_touched = 0;    // pixels whose colour pass two changed
};

// Renders job into dst (W x H float4 BGRA pixels, pitch pixels per row). With `pass_one_only` the
// toon pass is left out.
TwinPasses render_frame_twin(const RenderJob& job, const nb_u8x4* base, const nb_u8x4* detail,
                             const TwinSource& src, float* dst, int W, int H, int pitch,
                             bool pass_one_only = false);
