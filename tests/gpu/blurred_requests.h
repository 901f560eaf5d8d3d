// Motion-blurred frames of the main effect over requested rectangles anywhere in its layer, which
// every GPU road renders through smart pre-render and compares with the CPU road's frame of the same
// request. Each shutter sample is a parameter record of its own, and the GPU kernels place a sample's
// pixels by that record's origin; the CPU road places them by the frame's. So only requests that do
// not start at the layer's corner show whether the samples carry the frame's origin.
#pragma once

#include <gtest/gtest.h>

#include <cstring>

#include "renderer/render_job.h"
#include "testhost/host.h"
#include "testhost/smart_render.h"

namespace blurred_requests {

// A layer small enough for a few frames a test. On so few pixels the clouds cross enough of them
// within the comp's shutter for a blurred frame of several samples only with the strongest wind
// and frames a second long (the time step, at the host's 24 units a second).
constexpr A_long kLayerW = 48, kLayerH = 32;
constexpr double kWindSpeed = 2000;
constexpr A_long kFrameStep = 24;

struct Request {
  const char* name;
  PF_LRect rect;    // what the host asks for in smart pre-render
  PF_LRect result;  // the request clipped to the layer: the output world's rectangle
};

// A request that crosses the layer's edge reaches the effect as asked; the effect clips it, and the
// host then makes the output world of the clipped rectangle.
const Request kRequests[] = {
    {"at the origin", {0, 0, 24, 16}, {0, 0, 24, 16}},
    {"a band in the middle", {0, 13, 48, 19}, {0, 13, 48, 19}},
    {"the right half", {24, 0, 48, 32}, {24, 0, 48, 32}},
    {"across the right and bottom edges", {37, 21, 61, 45}, {37, 21, 48, 32}},
    {"across the top edge", {29, -7, 43, 9}, {29, 0, 43, 9}},
};

inline bool same_rect(const PF_LRect& a, const PF_LRect& b) {
  return a.left == b.left && a.top == b.top && a.right == b.right && a.bottom == b.bottom;
}

// The job a frame's pre-render handed over (a copy), read from the host's memory.
inline RenderJob job_of(nbth::Host& host, const nbth::SmartFrame& f) {
  RenderJob job;
  render_job_clear(job);
  nbth::Host::Block* b = host.find_block(nbth::kLedgerPFHandle, f.pre_render_output.pre_render_data);
  EXPECT_NE(b, nullptr);
  if (b != nullptr) std::memcpy(&job, b->bytes.data(), sizeof job);
  return job;
}

// Smart pre-render and smart render of `f` over the request `r` on a GPU road, and what the host
// and the effect made of the request: the request unclipped, the result and the output world the
// clipped rectangle, the frame's origin its corner, several shutter samples. *job: the job the
// pre-render handed over. Call it inside ASSERT_NO_FATAL_FAILURE.
inline void render_blurred_request(nbth::Host& host, nbth::EffectInstance& fx, nbth::SmartFrame& f, const Request& r,
                                   RenderJob* job) {
  ASSERT_EQ(host.smart_pre_render(fx, f).err, PF_Err_NONE);
  *job = job_of(host, f);
  testing::internal::CaptureStderr();
  const PF_Err err = host.smart_render(fx, f).err;
  host.drop_pre_render_data(f);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  ASSERT_EQ(err, PF_Err_NONE);
  EXPECT_TRUE(same_rect(f.request.rect, r.rect)) << "the request reaches the effect as asked";
  EXPECT_TRUE(same_rect(f.pre_render_output.result_rect, r.result));
  EXPECT_EQ(job->frame.orgX, r.result.left);
  EXPECT_EQ(job->frame.orgY, r.result.top);
  ASSERT_GE(job->sampleCount, 2);
  ASSERT_NE(f.output, nullptr);
  EXPECT_EQ(f.output->width, r.result.right - r.result.left);
  EXPECT_EQ(f.output->height, r.result.bottom - r.result.top);
}

// The CPU road's frame of the request: smart pre-render and smart render into a 32-bit world.
inline nbth::SmartFrame cpu_road_frame(nbth::Host& host, nbth::EffectInstance& fx, const PF_LRect& rect) {
  nbth::SmartFrame f;
  f.bit_depth = 32;
  f.request_rect = rect;
  EXPECT_EQ(host.render_frame(fx, f).err, PF_Err_NONE);
  return f;
}

// The pixels of a GPU world (float4 BGRA) that differ, bit for bit, from a CPU world's (float ARGB)
// of the same size; -1 when the sizes differ.
inline int differing_pixels(const PF_EffectWorld& gpu, const PF_EffectWorld& cpu) {
  if (gpu.width != cpu.width || gpu.height != cpu.height) return -1;
  int differing = 0;
  for (A_long y = 0; y < cpu.height; ++y) {
    const auto* g = reinterpret_cast<const float*>(static_cast<const char*>(gpu.data) + y * gpu.rowbytes);
    const auto* c = reinterpret_cast<const PF_PixelFloat*>(static_cast<const char*>(cpu.data) + y * cpu.rowbytes);
    for (A_long x = 0; x < cpu.width; ++x) {
      const float bgra[4] = {c[x].blue, c[x].green, c[x].red, c[x].alpha};
      if (std::memcmp(g + 4 * x, bgra, sizeof bgra) != 0) ++differing;
    }
  }
  return differing;
}

}  // namespace blurred_requests
