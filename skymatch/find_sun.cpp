// Find Sun: box means of sky luminance over summed-area tables, the brightest box, and a weighted
// centre of the boxes near it that stand out from the rest of the sky.
#include "skymatch/find_sun.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace {

double luminance(const float* c) { return 0.2126 * c[0] + 0.7152 * c[1] + 0.0722 * c[2]; }

}  // namespace

FindSunResult find_sun(const float* color, const unsigned char* sky, int width, int height) {
  FindSunResult result;
  if (width < 4 || height < 4) return result;
  const std::size_t W = static_cast<std::size_t>(width);
  const std::size_t H = static_cast<std::size_t>(height);
  const long R = std::max(2, std::max(width, height) / 80);

  // The median of the sky luminances.
  const std::size_t n = static_cast<std::size_t>(std::count_if(
      sky, sky + W * H, [](unsigned char s) { return s != 0; }));
  if (n == 0) return result;
  double median;
  {
    std::vector<double> sky_lums;
    sky_lums.reserve(n);
    for (std::size_t i = 0; i < W * H; ++i) {
      if (sky[i] != 0) sky_lums.push_back(luminance(color + 3 * i));
    }
    const auto mid = sky_lums.begin() + static_cast<std::ptrdiff_t>(n / 2);
    std::nth_element(sky_lums.begin(), mid, sky_lums.end());
    median = *mid;
  }

  // Summed-area tables of sky luminance and sky-pixel count; row 0 and column 0 stay 0. The counts
  // are kept modulo 2^32: a box holds far fewer pixels than that, so its difference of four entries
  // is its count exactly.
  const std::size_t stride = W + 1;
  std::vector<double> sum_table(stride * (H + 1), 0.0);
  std::vector<uint32_t> count_table(stride * (H + 1), 0);
  for (std::size_t y = 0; y < H; ++y) {
    double row_sum = 0.0;
    uint32_t row_count = 0;
    for (std::size_t x = 0; x < W; ++x) {
      const std::size_t i = y * W + x;
      if (sky[i] != 0) {
        row_sum += luminance(color + 3 * i);
        ++row_count;
      }
      sum_table[(y + 1) * stride + x + 1] = sum_table[y * stride + x + 1] + row_sum;
      count_table[(y + 1) * stride + x + 1] = count_table[y * stride + x + 1] + row_count;
    }
  }

  // The mean sky luminance of the box around a sky pixel, clipped at the borders, when at least
  // half of the box is sky; otherwise the pixel does not count.
  auto box_mean = [&](long x, long y, double& mean) {
    if (sky[static_cast<std::size_t>(y) * W + static_cast<std::size_t>(x)] == 0) return false;
    const std::size_t x0 = static_cast<std::size_t>(std::max(0L, x - R));
    const std::size_t x1 = static_cast<std::size_t>(std::min<long>(width, x + R + 1));
    const std::size_t y0 = static_cast<std::size_t>(std::max(0L, y - R));
    const std::size_t y1 = static_cast<std::size_t>(std::min<long>(height, y + R + 1));
    const uint32_t count = count_table[y1 * stride + x1] - count_table[y0 * stride + x1] -
                           count_table[y1 * stride + x0] + count_table[y0 * stride + x0];
    if (static_cast<double>(count) < 0.5 * static_cast<double>((x1 - x0) * (y1 - y0))) return false;
    mean = (sum_table[y1 * stride + x1] - sum_table[y0 * stride + x1] - sum_table[y1 * stride + x0] +
            sum_table[y0 * stride + x0]) /
           count;
    return true;
  };

  // The brightest box in raster order; the first of equal ones wins.
  double best = -1.0;
  long bx = -1, by = -1;
  for (long y = 0; y < height; ++y) {
    for (long x = 0; x < width; ++x) {
      double mean;
      if (box_mean(x, y, mean) && mean > best) {
        best = mean;
        bx = x;
        by = y;
      }
    }
  }
  if (bx < 0) return result;

  // Weighted centre of the boxes within r of the best one that rise above T.
  const double r = 0.08 * width;
  const double T = best - 0.05 * (best - median);
  const long row0 = std::max(0L, static_cast<long>(std::trunc(by - r)));
  const long row1 = std::min<long>(height - 1, static_cast<long>(std::trunc(by + r)));
  const long col0 = std::max(0L, static_cast<long>(std::trunc(bx - r)));
  const long col1 = std::min<long>(width - 1, static_cast<long>(std::trunc(bx + r)));
  double sw = 0.0, swx = 0.0, swy = 0.0;
  for (long y = row0; y <= row1; ++y) {
    for (long x = col0; x <= col1; ++x) {
      const double dx = static_cast<double>(x - bx), dy = static_cast<double>(y - by);
      double mean;
      if (dx * dx + dy * dy > r * r || !box_mean(x, y, mean) || !(mean >= T)) continue;
      const double w = mean - T;
      sw += w;
      swx += w * static_cast<double>(x);
      swy += w * static_cast<double>(y);
    }
  }
  result.x = (sw > 0.0 ? swx / sw : static_cast<double>(bx)) + 0.5;
  result.y = (sw > 0.0 ? swy / sw : static_cast<double>(by)) + 0.5;
  // On a black sky the median is 0 and every pixel is "1.2 times" it: a sun must also stand above
  // the median, not merely equal it.
  result.clear_sun = best >= 1.2 * median && best > median;
  result.found = true;
  return result;
}
