// Sky Match's plate and analyses on arbitrary small plates: the bytes decide the plate's size (up to
// 64 x 64), its pixels (NaN, infinities and the largest floats included), its sky map, the layer's
// masks (vertex counts, huge and non-finite coordinates, modes, invert) and the Light From choice.
// Read Sky's result stage also runs on its own, from the first bytes of the pixels taken as
// measurements of any value.
//
// Two roads into the analyses:
//  - decoded: a 32-bit float world goes through decode_plate and apply_plate_masks, as the job runner
//    does; the analyses then see what they are promised (channels in 0..1, sky bytes 0 or 1), and
//    their results are checked against what their headers say;
//  - raw: the analyses get the colour floats and sky bytes as they come. Nothing promises them such
//    a plate, so only what any input must give is required: no crash, no undefined behaviour, an
//    end in bounded time.
#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "fuzz/skymatch/fuzz_input.h"
#include "skymatch/find_camera.h"
#include "skymatch/find_sun.h"
#include "skymatch/line_segments.h"
#include "skymatch/read_sky.h"
#include "skymatch/sky_plate.h"

namespace {

constexpr int kMaxSide = 64;
constexpr int kMaxMasks = 4;
constexpr int kMaxVertices = 12;

using nbfuzz::Cycle;
using nbfuzz::Input;

// The masks of the layer, outlines flattened as the job runner flattens them: segment k runs from
// vertex k to vertex k + 1, the closing one of a closed outline back to vertex 0.
std::vector<PlateMask> read_masks(Input& in, int factor) {
  std::vector<PlateMask> masks(static_cast<size_t>(in.in_range(0, kMaxMasks)));
  const int modes[] = {kMaskModeNone, kMaskModeAdd, kMaskModeSubtract, 4 /* Intersect */};
  for (PlateMask& m : masks) {
    const uint8_t bits = in.byte();
    m.readable = (bits & 1) == 0;  // most masks can be read
    m.invert = (bits & 2) != 0;
    const bool open = (bits & 4) != 0;
    m.mode = modes[(bits >> 3) & 3];
    const int n = in.in_range(0, kMaxVertices);
    std::vector<MaskVertex> v(static_cast<size_t>(n));
    const double scale = factor < 1 ? 1.0 : factor;  // outlines come in layer pixels
    for (MaskVertex& p : v) {
      p.x = nbfuzz::coordinate(in, scale);
      p.y = nbfuzz::coordinate(in, scale);
      const bool curved = in.flag();
      p.tan_in_x = curved ? nbfuzz::coordinate(in, scale) : 0.0;
      p.tan_in_y = curved ? nbfuzz::coordinate(in, scale) : 0.0;
      p.tan_out_x = curved ? nbfuzz::coordinate(in, scale) : 0.0;
      p.tan_out_y = curved ? nbfuzz::coordinate(in, scale) : 0.0;
    }
    const int segments = open ? std::max(0, n - 1) : n;
    for (int s = 0; s < segments; ++s) {
      const int next = (!open && s + 1 == segments) ? 0 : s + 1;
      flatten_mask_segment(v[static_cast<size_t>(s)], v[static_cast<size_t>(next)], factor, m.polygon);
    }
    NB_FUZZ_CHECK(m.polygon.points.size() == static_cast<size_t>(segments) * kMaskSegmentPoints);
  }
  return masks;
}

bool finite_in(double v, double lo, double hi) { return std::isfinite(v) && v >= lo && v <= hi; }

// The analyses; `promised` when the plate is one the job runner would hand them.
void run_analyses(const SkyPlate& plate, bool light_from_clouds, bool promised) {
  const int w = plate.width, h = plate.height;
  const float* color = plate.color.data();
  const unsigned char* sky = plate.sky.data();

  const ReadSkyResult rs = read_sky(color, sky, w, h, light_from_clouds);
  if (rs.ok) {
    NB_FUZZ_CHECK(rs.message.empty());
  } else {
    NB_FUZZ_CHECK(rs.message == sky_match_message(6) || rs.message == sky_match_message(7) ||
                  rs.message == sky_match_message(8));
  }
  NB_FUZZ_CHECK(!rs.clouds_found || light_from_clouds);
  if (rs.ok) {
    // The result stage clamps both brightnesses whatever it was given.
    NB_FUZZ_CHECK(rs.sun_brightness >= 5.0 && rs.sun_brightness <= 400.0);
    NB_FUZZ_CHECK(rs.shadow_brightness == 100.0);
  }

  const FindSunResult sun = find_sun(color, sky, w, h);
  if (promised && sun.found) {
    // A luminance-weighted centre of pixel centres inside the plate.
    NB_FUZZ_CHECK(finite_in(sun.x, 0.0, w) && finite_in(sun.y, 0.0, h));
  }

  std::vector<LineSegment> segs;
  find_line_segments(color, w, h, segs);
  if (promised) {
    const double min_length = std::max(16.0, 0.02 * std::max(w, h));
    for (const LineSegment& s : segs) {
      NB_FUZZ_CHECK(std::isfinite(s.length) && s.length >= min_length);
      // The ends lie on the region's axis, at most its thickness away from its pixels.
      const double margin = std::max(3.0, 0.1 * s.length) + 1.0;
      NB_FUZZ_CHECK(finite_in(s.x1, -margin, w + margin) && finite_in(s.y1, -margin, h + margin));
      NB_FUZZ_CHECK(finite_in(s.x2, -margin, w + margin) && finite_in(s.y2, -margin, h + margin));
    }
  }

  FindCameraDetail detail;
  const FindCameraResult cam = find_camera(color, sky, w, h, &detail);
  NB_FUZZ_CHECK(detail.horizontal_fits >= 0 && detail.horizontal_fits <= 2);
  NB_FUZZ_CHECK(detail.observations <= detail.segments);
  NB_FUZZ_CHECK(!cam.found || detail.rule != HorizonRule::none);
  NB_FUZZ_CHECK(cam.angle_of_view == 0.0 || (cam.angle_of_view >= 15.0 && cam.angle_of_view <= 120.0));
  if (cam.found) NB_FUZZ_CHECK(cam.horizon_x == w / 2.0);
  if (promised) {
    NB_FUZZ_CHECK(detail.segments == static_cast<int>(segs.size()));
    if (cam.found) NB_FUZZ_CHECK(std::isfinite(cam.horizon_y));
  }
}

// Read Sky's result stage on its own, from measurements of any value (NaN, infinities, negative
// and huge ones included): it always completes, and clamps both brightnesses.
void run_result_stage(Cycle& values, bool clouds) {
  ReadSkyResult r;
  for (double* field : {r.zenith, r.horizon, r.lit_cloud, r.shadow_cloud}) {
    for (int k = 0; k < 3; ++k) field[k] = nbfuzz::pixel_channel(values, 3);
  }
  r.clouds_found = clouds;
  finish_read_sky(r);
  NB_FUZZ_CHECK(r.ok);
  NB_FUZZ_CHECK(r.sun_brightness >= 5.0 && r.sun_brightness <= 400.0);
  NB_FUZZ_CHECK(r.shadow_brightness == 100.0);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Input in(data, size);
  const int w = in.in_range(1, kMaxSide);
  const int h = in.in_range(1, kMaxSide);
  const uint8_t mode = in.byte();
  const bool raw = (mode & 1) != 0;
  const bool light_from_clouds = (mode & 2) != 0;
  const int encoding = (mode >> 2) & 3;
  const int pad_floats = (mode >> 4) & 3;  // extra floats at the end of each row of the world
  const int factor = in.in_range(0, 8);    // 0 stands for a factor below 1
  std::vector<PlateMask> masks = read_masks(in, factor);
  Cycle pixels(in.rest(), in.left());
  {
    Cycle measured(in.rest(), in.left());
    run_result_stage(measured, light_from_clouds);
  }
  in.skip_all();

  const size_t count = static_cast<size_t>(w) * static_cast<size_t>(h);
  SkyPlate plate;
  if (raw) {
    plate.width = w;
    plate.height = h;
    plate.color.resize(3 * count);
    plate.sky.resize(count);
    for (size_t i = 0; i < count; ++i) {
      for (int c = 0; c < 3; ++c) plate.color[3 * i + static_cast<size_t>(c)] = nbfuzz::pixel_channel(pixels, encoding);
      plate.sky[i] = pixels.byte();
    }
  } else {
    // A world of alpha, red, green, blue floats, rows padded as a host may pad them.
    const size_t row_floats = 4 * static_cast<size_t>(w) + static_cast<size_t>(pad_floats);
    std::vector<float> world(row_floats * static_cast<size_t>(h), -7.0f);
    for (int y = 0; y < h; ++y) {
      for (int x = 0; x < w; ++x) {
        float* p = &world[static_cast<size_t>(y) * row_floats + 4 * static_cast<size_t>(x)];
        for (int c = 0; c < 4; ++c) p[c] = nbfuzz::pixel_channel(pixels, encoding);
      }
    }
    const int decoded = decode_plate(world.data(), static_cast<std::ptrdiff_t>(row_floats * sizeof(float)), w, h, plate);
    NB_FUZZ_CHECK(decoded == 0 || decoded == 3);
    NB_FUZZ_CHECK(plate.width == w && plate.height == h);
    NB_FUZZ_CHECK(plate.color.size() == 3 * count && plate.sky.size() == count);
    for (size_t i = 0; i < count; ++i) {
      const size_t y = i / static_cast<size_t>(w), x = i % static_cast<size_t>(w);
      const float* p = &world[y * row_floats + 4 * x];
      const bool finite = std::isfinite(p[0]) && std::isfinite(p[1]) && std::isfinite(p[2]) && std::isfinite(p[3]);
      NB_FUZZ_CHECK(plate.sky[i] == ((finite && p[0] > 0.5f) ? 1 : 0));
      for (int c = 0; c < 3; ++c) {
        const float v = plate.color[3 * i + static_cast<size_t>(c)];
        NB_FUZZ_CHECK(v >= 0.0f && v <= 1.0f);
        if (!finite) NB_FUZZ_CHECK(v == 0.0f);
      }
    }
    NB_FUZZ_CHECK((decoded == 3) == (std::count(plate.sky.begin(), plate.sky.end(), 1) == 0));
  }
  plate.factor = factor < 1 ? 1 : factor;

  // The masks narrow the sky map and never widen it.
  const std::vector<unsigned char> before = plate.sky;
  const int masked = apply_plate_masks(masks, plate);
  NB_FUZZ_CHECK(masked == 0 || masked == 4 || masked == 5);
  NB_FUZZ_CHECK(plate.sky.size() == before.size());
  if (masks.empty() || masked != 0) NB_FUZZ_CHECK(plate.sky == before);
  for (size_t i = 0; i < count; ++i) NB_FUZZ_CHECK(plate.sky[i] == before[i] || plate.sky[i] == 0);

  run_analyses(plate, light_from_clouds, !raw);
  return 0;
}
