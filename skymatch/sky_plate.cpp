// The plate of a Sky Match job: decoding the rendered world, flattening and scan-converting mask
// outlines, and narrowing the sky map by the masks.
#include "skymatch/sky_plate.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <new>

namespace {

// Message n is entry n - 1. decode_plate and apply_plate_masks return these numbers as their
// failure codes, so inserting or reordering a text changes what those codes say.
const char* const kMessages[kSkyMatchMessageCount] = {
    "This layer could not be rendered at the current frame.\n\n"
    "Move to a frame where the layer is on, then try again.",
    "This layer's pixels could not be read at the current frame.\n\n"
    "Move to a frame where the layer is on, then try again.",
    "This layer is transparent or switched off at this frame.\n\n"
    "Move to a frame where the layer is visible, then try again.",
    "Every mask on this layer is set to None, so none of them marks the sky.\n\n"
    "Set a mask to Add (or Subtract), or set Sky Area to Whole Layer.",
    "The masks on this layer could not be read.\n\n"
    "Redraw them, or set Sky Area to Whole Layer.",
    "There is too little sky to read.\n\n"
    "Draw a larger mask around the sky, or set Sky Area to Whole Layer.",
    "No clear sky was found inside the mask.\n\n"
    "Draw the mask over open sky, away from the ground and buildings.",
    "No clouds were found inside the mask.\n\n"
    "Set Light From to Sky, or draw the mask over some clouds.",
    "There is no sky to search.\n\n"
    "Draw a larger mask around the sky, or set Sky Area to Whole Layer.",
    "This sky has no clear sun, so Sun Position was left where it was.\n\n"
    "Drag the Sun Position crosshair to where the light comes from (it can sit outside the frame), "
    "then click Copy Sun.",
    "No horizon was found, so Horizon was left where it was.\n\n"
    "Drag the Horizon crosshair onto the horizon (where the sky would meet flat ground), then click "
    "Copy Camera.",
    "Some values could not be written.\n\n"
    "If the layer is locked, unlock it; a control driven by an expression keeps the expression's "
    "value.",
};

constexpr std::size_t kBytesPerPixel = 16;  // alpha, red, green, blue as 32-bit floats

// One un-premultiplied, clamped channel through the sRGB decoding curve.
float decode_channel(float k, float channel) {
  // Clamping comes before the curve, so pow never gets a negative base and values above 1 flatten
  // to 1. Example: alpha 0.5 with a stored 0.25 gives k = 2 and c = 0.5, which decodes to about
  // 0.214.
  const float c = std::min(1.0f, std::max(0.0f, k * channel));
  const double d = c;
  return static_cast<float>(d <= 0.04045 ? d / 12.92 : std::pow((d + 0.055) / 1.055, 2.4));
}

}  // namespace

const char* sky_match_message(int number) {
  // The success code 0 therefore yields an empty text, as does any number beyond the table.
  if (number < 1 || number > kSkyMatchMessageCount) return "";
  return kMessages[number - 1];
}

int decode_plate(const void* base, std::ptrdiff_t row_bytes, int width, int height, SkyPlate& plate) {
  // Emptied first, so a plate refused with code 2 has zero size and apply_plate_masks will not
  // work on stale pixels.
  plate.width = 0;
  plate.height = 0;
  plate.color.clear();
  plate.sky.clear();
  if (base == nullptr || width < 1 || height < 1 || width > kMaxPlateSide || height > kMaxPlateSide) {
    return 2;
  }
  const std::size_t w = static_cast<std::size_t>(width);
  const std::size_t h = static_cast<std::size_t>(height);
  // Rows may be padded but not short: a width of 100 needs at least 1600 bytes. Bottom-up worlds
  // with negative row bytes are refused.
  if (row_bytes < 0 || static_cast<std::size_t>(row_bytes) < kBytesPerPixel * w) return 2;
  const std::size_t pixels = w * h;  // at most 30000 squared: fits in 64 bits
  if (pixels > std::numeric_limits<std::size_t>::max() / (3 * sizeof(float))) return 2;
  try {
    plate.color.resize(3 * pixels);
    plate.sky.resize(pixels);
  } catch (const std::bad_alloc&) {
    // Assigning new vectors gives the memory back, which clear() would not; the colour buffer may
    // already have been allocated when the sky map fails.
    plate.color = std::vector<float>();
    plate.sky = std::vector<unsigned char>();
    return 2;
  }

  const auto* bytes = static_cast<const unsigned char*>(base);
  const std::size_t stride = static_cast<std::size_t>(row_bytes);
  bool any_sky = false;
  for (std::size_t y = 0; y < h; ++y) {
    const unsigned char* row = bytes + y * stride;
    for (std::size_t x = 0; x < w; ++x) {
      float argb[4];
      // Copied out rather than read through a float pointer, since neither base nor the row stride
      // is checked for alignment.
      std::memcpy(argb, row + kBytesPerPixel * x, sizeof argb);
      const std::size_t i = y * w + x;
      float* rgb = &plate.color[3 * i];
      // One infinite or NaN channel rejects the whole pixel: it becomes black and not sky, so it
      // cannot spoil later sums.
      if (!std::isfinite(argb[0]) || !std::isfinite(argb[1]) || !std::isfinite(argb[2]) ||
          !std::isfinite(argb[3])) {
        rgb[0] = rgb[1] = rgb[2] = 0.0f;
        plate.sky[i] = 0;
        continue;
      }
      const float alpha = argb[0];
      // Nearly transparent pixels get k = 0 and so turn black instead of being divided by almost
      // nothing. They cannot be sky either, which needs alpha above 0.5.
      const float k = alpha > 0.0001f ? 1.0f / alpha : 0.0f;
      for (int c = 0; c < 3; ++c) rgb[c] = decode_channel(k, argb[1 + c]);
      plate.sky[i] = alpha > 0.5f ? 1 : 0;
      any_sky = any_sky || plate.sky[i] != 0;
    }
  }
  plate.width = width;
  plate.height = height;
  // With code 3 the plate is still fully decoded and keeps its size; only its sky map is all zero.
  return any_sky ? 0 : 3;
}

// Evaluates the cubic Bezier between two vertices, whose tangents are offsets from their own
// vertex. Dividing by the factor scales the outline down to the plate: with factor 2, (100, 60)
// becomes (50, 30).
void flatten_mask_segment(const MaskVertex& from, const MaskVertex& to, int factor,
                          MaskPolygon& polygon) {
  const double f = factor < 1 ? 1.0 : static_cast<double>(factor);
  const double p0x = from.x, p0y = from.y;
  const double p1x = p0x + from.tan_out_x, p1y = p0y + from.tan_out_y;
  const double p3x = to.x, p3y = to.y;
  const double p2x = p3x + to.tan_in_x, p2y = p3y + to.tan_in_y;
  for (int j = 0; j < kMaskSegmentPoints; ++j) {
    // t starts at 0 and stops short of 1: the end vertex is left to the next segment's first
    // point, so no point is doubled where segments meet.
    const double t = j / static_cast<double>(kMaskSegmentPoints);
    const double s = 1.0 - t;
    const double b0 = s * s * s, b1 = 3.0 * s * s * t, b2 = 3.0 * s * t * t, b3 = t * t * t;
    polygon.points.push_back({(b0 * p0x + b1 * p1x + b2 * p2x + b3 * p3x) / f,
                              (b0 * p0y + b1 * p1y + b2 * p2y + b3 * p3y) / f});
  }
}

bool mask_polygon_usable(const MaskPolygon& polygon) {
  if (polygon.points.size() < 3) return false;
  for (const PlatePoint& p : polygon.points) {
    if (!std::isfinite(p.x) || !std::isfinite(p.y)) return false;
  }
  return true;
}

// Scan-converts by the even-odd rule at pixel centres. It only ever sets bytes to 1, so several
// outlines drawn into one buffer form their union and the caller must zero it beforehand. False
// means a point was not finite and nothing was written.
bool fill_polygon_mask(const MaskPolygon& polygon, bool invert, int width, int height,
                       unsigned char* mask) {
  const std::vector<PlatePoint>& pts = polygon.points;
  for (const PlatePoint& p : pts) {
    if (!std::isfinite(p.x) || !std::isfinite(p.y)) return false;
  }
  if (width < 1 || height < 1 || mask == nullptr) return true;
  const std::size_t w = static_cast<std::size_t>(width);
  const std::size_t n = pts.size();
  std::vector<double> crossings;
  crossings.reserve(n);
  for (int y = 0; y < height; ++y) {
    const double yc = y + 0.5;
    crossings.clear();
    for (std::size_t j = 0; j < n; ++j) {
      const PlatePoint& a = pts[j];
      const PlatePoint& b = pts[j == 0 ? n - 1 : j - 1];
      // The uneven comparison counts a vertex lying exactly on the scan line once, and it skips
      // horizontal edges, whose zero height would otherwise be a divisor below.
      if ((a.y > yc) != (b.y > yc)) {
        // An edge from (2, 0) to (6, 4) crosses yc = 1.5 at 2 + 4 * 1.5 / 4 = 3.5.
        crossings.push_back(a.x + (b.x - a.x) * (yc - a.y) / (b.y - a.y));
      }
    }
    // Sorted so that k only has to move forward along the row.
    std::sort(crossings.begin(), crossings.end());
    unsigned char* row = mask + static_cast<std::size_t>(y) * w;
    std::size_t k = 0;  // crossings below the current pixel centre
    for (std::size_t x = 0; x < w; ++x) {
      const double xc = static_cast<double>(x) + 0.5;
      while (k < crossings.size() && crossings[k] < xc) ++k;
      // An odd count means inside. With crossings at 3.5 and 7.0, pixels 4, 5 and 6 are inside;
      // pixel 3 has its centre exactly on 3.5 and stays out.
      if (((k & 1) != 0) != invert) row[x] = 1;
    }
  }
  return true;
}

int apply_plate_masks(const std::vector<PlateMask>& masks, SkyPlate& plate) {
  // Without masks the sky map stays as decoded, so the whole visible layer counts as sky.
  if (masks.empty()) return 0;
  const std::size_t pixels = static_cast<std::size_t>(std::max(0, plate.width)) *
                             static_cast<std::size_t>(std::max(0, plate.height));
  if (pixels == 0 || plate.sky.size() != pixels) return 5;  // no decoded plate to mask
  std::vector<unsigned char> add(pixels, 0), subtract(pixels, 0);
  bool any_add = false, any_subtract = false;
  std::size_t none_count = 0;
  for (const PlateMask& m : masks) {
    // Skipped masks are not counted as None, so two None masks beside an unreadable one give code
    // 5, not 4.
    if (!m.readable || !mask_polygon_usable(m.polygon)) continue;
    if (m.mode == kMaskModeNone) {
      ++none_count;
      continue;
    }
    // Every mode other than None and Subtract is treated as Add.
    const bool sub = m.mode == kMaskModeSubtract;
    fill_polygon_mask(m.polygon, m.invert, plate.width, plate.height,
                      sub ? subtract.data() : add.data());
    (sub ? any_subtract : any_add) = true;
  }
  if (!any_add && !any_subtract) return none_count == masks.size() ? 4 : 5;
  for (std::size_t i = 0; i < pixels; ++i) {
    // Subtract wins whatever the order of the masks, and with no Add mask everything outside the
    // subtracted areas is kept.
    const bool keep = (!any_add || add[i] != 0) && (!any_subtract || subtract[i] == 0);
    // Masks only take sky away; a pixel that was too transparent when decoded never becomes sky.
    if (!keep) plate.sky[i] = 0;
  }
  return 0;
}
