// The mask scan conversion Sky Match narrows its plates with: fill_polygon_mask and
// mask_polygon_usable on arbitrary polygons (any number of points up to 96, coordinates small,
// huge, denormal, infinite or NaN) over plates up to 64 x 64, and flatten_mask_segment on arbitrary
// vertices. Checked against what sky_plate.h promises:
//  - a polygon with a non-finite coordinate is refused and nothing is written;
//  - no byte is ever cleared (masks of one kind unite);
//  - a pixel is filled exactly when the even-odd rule puts its centre inside (outside when
//    inverted): counted here directly, edge by edge, without the sorted walk the product uses;
//  - the plain and the inverted fill of one polygon split the plate between them;
//  - a flattened segment is 16 points, the first the start vertex over the factor.
#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "fuzz/skymatch/fuzz_input.h"
#include "skymatch/sky_plate.h"

namespace {

constexpr int kMaxSide = 64;
constexpr int kMaxPoints = 96;

using nbfuzz::Input;

// Even-odd at the centre of pixel (x, y) by counting the crossings left of it; `known` is false
// when a crossing is NaN (the edge overflowed), where no order and so no answer is defined.
bool inside_by_count(const std::vector<PlatePoint>& pts, int x, int y, bool& known) {
  const double xc = x + 0.5, yc = y + 0.5;
  const size_t n = pts.size();
  bool inside = false;
  known = true;
  for (size_t j = 0; j < n; ++j) {
    const PlatePoint& a = pts[j];
    const PlatePoint& b = pts[j == 0 ? n - 1 : j - 1];
    if ((a.y > yc) == (b.y > yc)) continue;
    const double cx = a.x + (b.x - a.x) * (yc - a.y) / (b.y - a.y);
    if (std::isnan(cx)) known = false;
    if (cx < xc) inside = !inside;
  }
  return inside;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Input in(data, size);
  const int w = in.in_range(1, kMaxSide);
  const int h = in.in_range(1, kMaxSide);
  const bool invert = in.flag();
  const uint8_t prefill = in.byte();  // which pixels are already set before the fill

  // Flattening: 16 points, the first at the start vertex divided by the factor (below 1: 1).
  {
    const int factor = in.in_range(-2, 9);
    MaskVertex a{}, b{};
    for (double* v : {&a.x, &a.y, &a.tan_in_x, &a.tan_in_y, &a.tan_out_x, &a.tan_out_y, &b.x, &b.y,
                      &b.tan_in_x, &b.tan_in_y, &b.tan_out_x, &b.tan_out_y}) {
      *v = nbfuzz::coordinate(in, 1.0);
    }
    MaskPolygon flat;
    flat.points.push_back({1.0, 2.0});
    flatten_mask_segment(a, b, factor, flat);
    NB_FUZZ_CHECK(flat.points.size() == 1 + static_cast<size_t>(kMaskSegmentPoints));
    NB_FUZZ_CHECK(flat.points[0].x == 1.0 && flat.points[0].y == 2.0);
    const double f = factor < 1 ? 1.0 : factor;
    const bool finite = std::isfinite(a.x) && std::isfinite(a.y) && std::isfinite(a.tan_out_x) &&
                        std::isfinite(a.tan_out_y) && std::isfinite(b.x) && std::isfinite(b.y) &&
                        std::isfinite(b.tan_in_x) && std::isfinite(b.tan_in_y);
    if (finite && std::isfinite(a.x + a.tan_out_x) && std::isfinite(a.y + a.tan_out_y) &&
        std::isfinite(b.x + b.tan_in_x) && std::isfinite(b.y + b.tan_in_y)) {
      NB_FUZZ_CHECK(flat.points[1].x == a.x / f && flat.points[1].y == a.y / f);
    }
  }

  MaskPolygon polygon;
  const int n = in.in_range(0, kMaxPoints);
  const double scale = in.in_range(1, 4) / 2.0;
  for (int k = 0; k < n; ++k) {
    const double x = nbfuzz::coordinate(in, scale);
    const double y = nbfuzz::coordinate(in, scale);
    polygon.points.push_back({x, y});
  }
  bool all_finite = true;
  for (const PlatePoint& p : polygon.points) all_finite = all_finite && std::isfinite(p.x) && std::isfinite(p.y);
  NB_FUZZ_CHECK(mask_polygon_usable(polygon) == (all_finite && polygon.points.size() >= 3));

  const size_t count = static_cast<size_t>(w) * static_cast<size_t>(h);
  std::vector<unsigned char> before(count);
  for (size_t i = 0; i < count; ++i) before[i] = ((prefill >> (i % 8)) & 1) != 0 && (i / 8) % 3 == prefill % 3;
  std::vector<unsigned char> mask = before;
  const bool drawn = fill_polygon_mask(polygon, invert, w, h, mask.data());
  NB_FUZZ_CHECK(drawn == all_finite);
  if (!drawn) {
    NB_FUZZ_CHECK(mask == before);
    return 0;
  }

  std::vector<unsigned char> plain(count, 0), inverted(count, 0);
  NB_FUZZ_CHECK(fill_polygon_mask(polygon, false, w, h, plain.data()));
  NB_FUZZ_CHECK(fill_polygon_mask(polygon, true, w, h, inverted.data()));
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      const size_t i = static_cast<size_t>(y) * static_cast<size_t>(w) + static_cast<size_t>(x);
      NB_FUZZ_CHECK(mask[i] <= 1 && plain[i] <= 1 && inverted[i] <= 1);
      NB_FUZZ_CHECK(mask[i] == (before[i] | (invert ? inverted[i] : plain[i])));
      NB_FUZZ_CHECK(plain[i] + inverted[i] == 1);
      bool known = true;
      const bool inside = inside_by_count(polygon.points, x, y, known);
      if (known) NB_FUZZ_CHECK(plain[i] == (inside ? 1 : 0));
    }
  }
  return 0;
}
