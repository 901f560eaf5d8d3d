// Straight edges of a plate: blurred sRGB luminance, a gradient per 2 x 2 block, regions grown from
// the strongest gradients down over neighbours whose edge direction stays close to the region's,
// and a principal-axis fit that keeps long, thin, dense regions.
#include "skymatch/line_segments.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <memory>

namespace {

constexpr double kPi = 3.14159265358979323846;
// Gradients at or below this (blurred sRGB luminance per pixel) are not edges.
constexpr float kMinMagnitude = 0.02f;
constexpr int kBins = 1024;
// A neighbour joins a region when its edge direction is within this of the region's.
constexpr double kJoinTolerance = kPi / 8.0;
constexpr size_t kMinRegionPixels = 10;

// A work buffer left uninitialised: every entry is written before it is read, and zero-filling
// plate-sized buffers costs more than the passes that fill them.
template <typename T>
std::unique_ptr<T[]> scratch(size_t count) {
  return std::unique_ptr<T[]>(new T[count]);
}

// Wraps an angle difference into [-pi, pi] by whole turns.
double wrap_angle(double a) {
  while (a > kPi) a -= 2.0 * kPi;
  while (a < -kPi) a += 2.0 * kPi;
  return a;
}

// Linear luminance, sRGB-encoded, so that an edge's strength follows what the eye sees of it.
std::unique_ptr<float[]> encoded_luminance(const float* color, size_t count) {
  std::unique_ptr<float[]> lum = scratch<float>(count);
  for (size_t i = 0; i < count; ++i) {
    const float* c = color + 3 * i;
    const double y = 0.2126 * c[0] + 0.7152 * c[1] + 0.0722 * c[2];
    const double e = y <= 0.0031308 ? y * 12.92 : 1.055 * std::pow(std::min(y, 1.0), 1.0 / 2.4) - 0.055;
    lum[i] = static_cast<float>(e);
  }
  return lum;
}

// 1 2 1 / 2 4 2 / 1 2 1 over 16; rows and columns beyond the plate repeat its edge.
std::unique_ptr<float[]> blur_3x3(const float* src, int width, int height) {
  std::unique_ptr<float[]> out = scratch<float>(static_cast<size_t>(width) * static_cast<size_t>(height));
  for (int y = 0; y < height; ++y) {
    const float* up = &src[static_cast<size_t>(std::max(0, y - 1)) * width];
    const float* mid = &src[static_cast<size_t>(y) * width];
    const float* down = &src[static_cast<size_t>(std::min(height - 1, y + 1)) * width];
    for (int x = 0; x < width; ++x) {
      const int l = std::max(0, x - 1), r = std::min(width - 1, x + 1);
      const float sum = up[l] + 2.0f * up[x] + up[r] + 2.0f * mid[l] + 4.0f * mid[x] + 2.0f * mid[r] +
                        down[l] + 2.0f * down[x] + down[r];
      out[static_cast<size_t>(y) * width + x] = sum / 16.0f;
    }
  }
  return out;
}

struct Gradient {
  size_t count = 0;
  std::unique_ptr<float[]> magnitude;
  std::unique_ptr<float[]> angle;  // direction along the edge, radians
};

// One sample per 2 x 2 block, stored at the block's top-left pixel; the last row and column hold 0.
Gradient block_gradient(const float* blurred, int width, int height) {
  Gradient g;
  g.count = static_cast<size_t>(width) * static_cast<size_t>(height);
  g.magnitude = scratch<float>(g.count);
  g.angle = scratch<float>(g.count);
  for (int y = 0; y < height; ++y) {
    const size_t last = static_cast<size_t>(y) * width + (width - 1);
    g.magnitude[last] = 0.0f;
    g.angle[last] = 0.0f;
  }
  std::fill(&g.magnitude[(static_cast<size_t>(height) - 1) * width], &g.magnitude[0] + g.count, 0.0f);
  std::fill(&g.angle[(static_cast<size_t>(height) - 1) * width], &g.angle[0] + g.count, 0.0f);
  for (int y = 0; y + 1 < height; ++y) {
    const float* row = &blurred[static_cast<size_t>(y) * width];
    const float* next = row + width;
    for (int x = 0; x + 1 < width; ++x) {
      const float tl = row[x], tr = row[x + 1], bl = next[x], br = next[x + 1];
      const float gx = (tr + br - tl - bl) / 2.0f;
      const float gy = (bl + br - tl - tr) / 2.0f;
      const size_t i = static_cast<size_t>(y) * width + x;
      g.magnitude[i] = std::sqrt(gx * gx + gy * gy);
      g.angle[i] = std::atan2(gx, -gy);
    }
  }
  return g;
}

// Indices of the edge pixels ordered for seeding: from the strongest of 1024 magnitude bins down,
// ascending index within a bin.
int bin_of(float magnitude, float largest) {
  const float t = magnitude / largest * 1023.0f;
  return t < 1023.0f ? static_cast<int>(t) : 1023;  // also catches a NaN ratio
}

std::vector<uint32_t> seed_order(const float* magnitude, size_t count, float largest) {
  std::vector<size_t> counts(kBins, 0);
  for (size_t i = 0; i < count; ++i) {
    if (magnitude[i] > kMinMagnitude) ++counts[bin_of(magnitude[i], largest)];
  }
  // Counting sort, strongest bin first.
  std::vector<size_t> start(kBins, 0);
  size_t at = 0;
  for (int b = kBins - 1; b >= 0; --b) {
    start[b] = at;
    at += counts[b];
  }
  std::vector<uint32_t> order(at);
  for (size_t i = 0; i < count; ++i) {
    if (magnitude[i] > kMinMagnitude) order[start[bin_of(magnitude[i], largest)]++] = static_cast<uint32_t>(i);
  }
  return order;
}

struct Region {
  std::vector<uint32_t> pixels;
  double angle = 0.0;  // the mean edge direction of its pixels
};

// Grows the region of `seed` breadth first. Pixels that join are marked used.
void grow_region(uint32_t seed, int width, int height, const Gradient& g, std::vector<uint8_t>& used,
                 Region& region) {
  region.pixels.clear();
  region.pixels.push_back(seed);
  used[seed] = 1;
  double theta = g.angle[seed];
  double sx = std::cos(theta), sy = std::sin(theta);
  for (size_t k = 0; k < region.pixels.size(); ++k) {
    const int px = static_cast<int>(region.pixels[k] % static_cast<uint32_t>(width));
    const int py = static_cast<int>(region.pixels[k] / static_cast<uint32_t>(width));
    for (int dy = -1; dy <= 1; ++dy) {
      for (int dx = -1; dx <= 1; ++dx) {
        const int nx = px + dx, ny = py + dy;
        if (nx < 0 || nx > width - 2 || ny < 0 || ny > height - 2) continue;
        const uint32_t q = static_cast<uint32_t>(ny) * static_cast<uint32_t>(width) + static_cast<uint32_t>(nx);
        if (used[q] || !(g.magnitude[q] > kMinMagnitude)) continue;
        if (std::fabs(wrap_angle(g.angle[q] - theta)) > kJoinTolerance) continue;
        used[q] = 1;
        region.pixels.push_back(q);
        sx += std::cos(static_cast<double>(g.angle[q]));
        sy += std::sin(static_cast<double>(g.angle[q]));
        theta = std::atan2(sy, sx);
      }
    }
  }
  region.angle = theta;
}

// The region's principal axis, weighted by gradient magnitude; appends the segment when the region
// is long, thin and dense enough.
void fit_segment(const Region& region, int width, const Gradient& g, double min_length,
                 std::vector<LineSegment>& out) {
  const uint32_t w = static_cast<uint32_t>(width);
  double sw = 0.0, swx = 0.0, swy = 0.0;
  for (uint32_t p : region.pixels) {
    const double m = g.magnitude[p];
    sw += m;
    swx += m * (p % w);
    swy += m * (p / w);
  }
  const double cx = swx / sw, cy = swy / sw;
  double ixx = 0.0, iyy = 0.0, ixy = 0.0;
  for (uint32_t p : region.pixels) {
    const double m = g.magnitude[p];
    const double ex = (p % w) - cx, ey = (p / w) - cy;
    ixx += m * ey * ey;
    iyy += m * ex * ex;
    ixy -= m * ex * ey;
  }
  // The axis of least inertia, taken from the better-conditioned row of the tensor.
  const double lambda = ((ixx + iyy) - std::sqrt((ixx - iyy) * (ixx - iyy) + 4.0 * ixy * ixy)) / 2.0;
  double phi = std::fabs(ixx) > std::fabs(iyy) ? std::atan2(lambda - ixx, ixy) : std::atan2(ixy, lambda - iyy);
  if (std::fabs(wrap_angle(phi - region.angle)) > kPi / 2.0) phi += kPi;
  const double dx = std::cos(phi), dy = std::sin(phi);

  double amin = 0.0, amax = 0.0, cmin = 0.0, cmax = 0.0;
  bool first = true;
  for (uint32_t p : region.pixels) {
    const double ex = (p % w) - cx, ey = (p / w) - cy;
    const double along = dx * ex + dy * ey;
    const double across = dx * ey - dy * ex;
    if (first) {
      amin = amax = along;
      cmin = cmax = across;
      first = false;
    } else {
      amin = std::min(amin, along);
      amax = std::max(amax, along);
      cmin = std::min(cmin, across);
      cmax = std::max(cmax, across);
    }
  }
  const double length = amax - amin;
  if (length < min_length) return;
  const double thickness = std::max(1.0, cmax - cmin);
  if (thickness > std::max(3.0, 0.1 * length)) return;
  if (static_cast<double>(region.pixels.size()) / (thickness * length) < 0.5) return;
  out.push_back({cx + amin * dx, cy + amin * dy, cx + amax * dx, cy + amax * dy, length});
}

}  // namespace

void find_line_segments(const float* color, int width, int height, std::vector<LineSegment>& out) {
  // A gradient needs a 2 x 2 block; the pixel indices below are 32-bit.
  if (color == nullptr || width < 2 || height < 2) return;
  if (static_cast<uint64_t>(width) * static_cast<uint64_t>(height) > UINT32_MAX) return;
  const size_t count = static_cast<size_t>(width) * static_cast<size_t>(height);

  const Gradient g = block_gradient(blur_3x3(encoded_luminance(color, count).get(), width, height).get(), width, height);

  float largest = 0.0f;
  for (size_t i = 0; i < count; ++i) largest = std::max(largest, g.magnitude[i]);
  if (!(largest > kMinMagnitude)) return;

  const std::vector<uint32_t> seeds = seed_order(g.magnitude.get(), count, largest);
  const double min_length = std::max(16.0, 0.02 * std::max(width, height));
  std::vector<uint8_t> used(count, 0);
  Region region;
  for (uint32_t seed : seeds) {
    if (used[seed]) continue;
    grow_region(seed, width, height, g, used, region);
    // Small regions are dropped, and their pixels stay used: they neither seed nor join later.
    if (region.pixels.size() < kMinRegionPixels) continue;
    fit_segment(region, width, g, min_length, out);
  }
}
