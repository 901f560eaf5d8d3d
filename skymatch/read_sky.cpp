// Read Sky: the measurement (clear-sky colours at both ends of the sky area and, on request, a robust
// smooth model of the clear sky over blocks that tells the clouds apart and measures their lit and
// shadowed sides), then the result stage that tints and scales the base looks by how the
// measurements differ from the reference sky.
#include "skymatch/read_sky.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

#include "skymatch/sky_plate.h"

namespace {

struct Rgb {
  double r, g, b;
  double operator[](int k) const { return k == 0 ? r : k == 1 ? g : b; }
};

double luma(const Rgb& c) { return 0.2126 * c.r + 0.7152 * c.g + 0.0722 * c.b; }
double luma(const double* c) { return 0.2126 * c[0] + 0.7152 * c[1] + 0.0722 * c[2]; }
double max_channel(const Rgb& c) { return std::max(c.r, std::max(c.g, c.b)); }
Rgb scaled(const Rgb& c, double f) { return {c.r * f, c.g * f, c.b * f}; }
Rgb of(const double* c) { return {c[0], c[1], c[2]}; }

// The value that would stand at index k of `values` sorted ascending; `values` is reordered.
template <typename T>
T value_at(std::vector<T>& values, std::size_t k) {
  std::nth_element(values.begin(), values.begin() + static_cast<std::ptrdiff_t>(k), values.end());
  return values[k];
}

// ---- Result stage ------------------------------------------------------------------------------

// The reference measurements: a measured colour equal to its reference gives tint gains of 1.
const Rgb kRefZenith = {0.0911, 0.1943, 0.5409};
const Rgb kRefHorizon = {0.2141, 0.346, 0.6465};
const Rgb kRefLitCloud = {0.6741, 0.6997, 0.7515};
const Rgb kRefShadowCloud = {0.0496, 0.0617, 0.0917};
constexpr double kRefZenithLuma = 0.1973842;
constexpr double kRefHorizonLuma = 0.33965416;
constexpr double kRefHorizonRedToBlue = 0.33116782675947415;

// The base looks as 8-bit sRGB: the defaults of the colour parameters.
const unsigned char kBaseZenith[3] = {45, 95, 185};
const unsigned char kBaseHorizon[3] = {175, 205, 235};
const unsigned char kBaseSun[3] = {255, 245, 225};
const unsigned char kBaseUpperShadow[3] = {130, 170, 225};
const unsigned char kBaseLowerShadow[3] = {105, 105, 110};

constexpr int kSunLevels = 8;
constexpr int kShadowLevels = 7;
const double kSunBrightnessLevels[kSunLevels] = {25, 50, 75, 100, 150, 200, 300, 400};
const double kShadowBrightnessLevels[kShadowLevels] = {25, 50, 100, 150, 200, 300, 400};
// Luma of the clouds' lit side for a Sun Brightness (rows) and a Shadow Brightness (columns). Down
// every column the values rise strictly, which the inversion relies on.
const double kLitCloudLuminance[kSunLevels][kShadowLevels] = {
    {0.2282, 0.2675, 0.347, 0.432, 0.5216, 0.6854, 0.7996},
    {0.4014, 0.4238, 0.4689, 0.5262, 0.5967, 0.7299, 0.8254},
    {0.5617, 0.5712, 0.5903, 0.6239, 0.6733, 0.7735, 0.8501},
    {0.6864, 0.6902, 0.698, 0.7164, 0.7478, 0.8179, 0.8762},
    {0.8343, 0.8357, 0.8384, 0.8453, 0.8582, 0.8909, 0.9219},
    {0.9122, 0.9127, 0.9138, 0.9166, 0.9219, 0.9371, 0.953},
    {0.9751, 0.9752, 0.9754, 0.976, 0.9773, 0.9803, 0.9845},
    {0.9922, 0.9922, 0.9923, 0.9924, 0.9927, 0.9937, 0.9948},
};
// Read Sky always reports this Shadow Brightness; the Sun Brightness is read from its column.
constexpr double kReportedShadowBrightness = 100.0;

double srgb_encode(double x) {
  x = std::min(1.0, std::max(0.0, x));
  return x <= 0.0031308 ? 12.92 * x : 1.055 * std::pow(x, 1.0 / 2.4) - 0.055;
}

Rgb decode_srgb_triple(const unsigned char* bytes) {
  double c[3];
  for (int k = 0; k < 3; ++k) {
    const double v = bytes[k] / 255.0;
    c[k] = v <= 0.04045 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4);
  }
  return {c[0], c[1], c[2]};
}

void encode_bytes(const Rgb& c, unsigned char* out) {
  for (int k = 0; k < 3; ++k) out[k] = static_cast<unsigned char>(std::round(255.0 * srgb_encode(c[k])));
}

Rgb fit_under_one(const Rgb& c) {
  const double m = max_channel(c);
  return m > 1.0 ? scaled(c, 1.0 / m) : c;
}

// Compares the colour of a with that of b, each divided by its own luma.
Rgb chroma_gain(const Rgb& a, const Rgb& b, double x) {
  const double la = std::max(0.000001, luma(a)), lb = std::max(0.000001, luma(b));
  double g[3];
  for (int k = 0; k < 3; ++k) {
    g[k] = std::pow(std::max(0.0001, a[k] / la) / std::max(0.0001, b[k] / lb), x);
  }
  return {g[0], g[1], g[2]};
}

Rgb times(const Rgb& v, const Rgb& g) { return {v.r * g.r, v.g * g.g, v.b * g.b}; }

Rgb apply_gain_max_one(const Rgb& v, const Rgb& g) {
  const Rgb p = times(v, g);
  const double m = max_channel(p);
  return m > 1e-9 ? scaled(p, 1.0 / m) : v;
}

Rgb apply_gain_keep_luma(const Rgb& v, const Rgb& g) {
  Rgb p = times(v, g);
  const double lp = luma(p);
  if (lp > 1e-9) p = scaled(p, luma(v) / lp);
  return fit_under_one(p);
}

void derive_tinted_swatch(const Rgb& base, const Rgb& m, const Rgb& r, double x, unsigned char* out) {
  Rgb c = apply_gain_keep_luma(base, chroma_gain(m, r, x));
  const double f = std::pow(std::min(4.0, std::max(0.05, luma(m) / std::max(0.000001, luma(r)))), 0.8);
  encode_bytes(fit_under_one(scaled(c, f)), out);
}

void derive_lower_shadow(const Rgb& base, const Rgb& horizon, double exposure, unsigned char* out) {
  Rgb c = apply_gain_keep_luma(base, chroma_gain(horizon, kRefHorizon, 0.4));
  const double f = std::pow(std::min(4.0, std::max(0.05, exposure)), 0.8);
  encode_bytes(fit_under_one(scaled(c, f)), out);
}

// Sun Brightness from the luma of the clouds' lit side, through the column of the calibration table
// at the reported Shadow Brightness.
double calibrated_sun_brightness(double y) {
  const double* lv = kShadowBrightnessLevels;
  int j = 0;
  while (j < kShadowLevels - 2 && !(kReportedShadowBrightness <= lv[j + 1])) ++j;
  const double t =
      std::min(1.0, std::max(0.0, (kReportedShadowBrightness - lv[j]) / (lv[j + 1] - lv[j])));
  double col[kSunLevels];
  for (int i = 0; i < kSunLevels; ++i) {
    col[i] = (1.0 - t) * kLitCloudLuminance[i][j] + t * kLitCloudLuminance[i][j + 1];
  }
  if (y <= col[0]) return kSunBrightnessLevels[0] * y / col[0];
  if (y >= col[kSunLevels - 1]) return kSunBrightnessLevels[kSunLevels - 1];
  int k = 0;
  while (k < kSunLevels - 2 && !(y <= col[k + 1])) ++k;
  const double* sl = kSunBrightnessLevels;
  return sl[k] + (sl[k + 1] - sl[k]) * (y - col[k]) / std::max(0.000001, col[k + 1] - col[k]);
}

// ---- Measurement -------------------------------------------------------------------------------

struct SkyBlock {
  double color[3];
  int col, row;
};

constexpr int kBands = 32;
constexpr int kTerms = 10;
constexpr int kFitPasses = 8;

// The ten terms u^a v^b (a = 0..3, b = 0..3 - a) of the cubic sky model at a block, in the model's
// order, with u = 2 column / cols - 1 and v = 2 row / rows - 1. u depends on the column alone and v
// on the row, so their powers are worked out once per column and row.
class ModelTerms {
 public:
  ModelTerms(int cols, int rows)
      : u_pow_(4 * static_cast<std::size_t>(cols)), v_pow_(4 * static_cast<std::size_t>(rows)) {
    for (int c = 0; c < cols; ++c) fill(2.0 * c / cols - 1.0, &u_pow_[4 * static_cast<std::size_t>(c)]);
    for (int r = 0; r < rows; ++r) fill(2.0 * r / rows - 1.0, &v_pow_[4 * static_cast<std::size_t>(r)]);
  }
  void at(int col, int row, double* p) const {
    const double* u = &u_pow_[4 * static_cast<std::size_t>(col)];
    const double* v = &v_pow_[4 * static_cast<std::size_t>(row)];
    int n = 0;
    for (int a = 0; a <= 3; ++a) {
      for (int b = 0; b <= 3 - a; ++b) p[n++] = u[a] * v[b];
    }
  }

 private:
  static void fill(double x, double* powers) {
    for (int e = 0; e <= 3; ++e) powers[e] = std::pow(x, e);
  }
  std::vector<double> u_pow_, v_pow_;
};

// The model colour of a block from the fitted coefficients, each channel at least 0.00001.
void model_color(const double (&coef)[kTerms][3], const double* p, double* out) {
  for (int k = 0; k < 3; ++k) {
    double value = 0.0;
    for (int i = 0; i < kTerms; ++i) value += coef[i][k] * p[i];
    out[k] = std::max(0.00001, value);
  }
}

// Solves [M | rhs] (10 x 13, row-major) in place by Gauss-Jordan elimination with partial pivoting;
// a column whose pivot is below 1e-15 in magnitude is left as it is.
void gauss_jordan(double (&a)[kTerms][kTerms + 3]) {
  constexpr int kCols = kTerms + 3;
  for (int k = 0; k < kTerms; ++k) {
    int pivot = k;
    for (int r = k + 1; r < kTerms; ++r) {
      if (std::fabs(a[r][k]) > std::fabs(a[pivot][k])) pivot = r;
    }
    if (pivot != k) std::swap(a[pivot], a[k]);
    const double p = a[k][k];
    if (std::fabs(p) < 1e-15) continue;
    for (int c = 0; c < kCols; ++c) a[k][c] /= p;
    for (int r = 0; r < kTerms; ++r) {
      if (r == k) continue;
      const double f = a[r][k];
      if (f == 0.0) continue;
      for (int c = 0; c < kCols; ++c) a[r][c] -= f * a[k][c];
    }
  }
}

class Measurement {
 public:
  Measurement(const float* color, const unsigned char* sky, int width, int height)
      : color_(color), sky_(sky), W_(width), H_(height) {}

  // Fills zenith and horizon of `out`; returns 0 or message 6 or 7.
  int measure_clear_sky(ReadSkyResult& out);
  // Fills lit_cloud, shadow_cloud and clouds_found of `out`; returns 0 or message 6 or 8.
  int measure_clouds(ReadSkyResult& out);

 private:
  enum class End { kZenith, kHorizon };
  int mean_clear_sky_band(End end, double* out) const;
  double height_in_sky(std::size_t index) const {
    return static_cast<double>(static_cast<int>(index / static_cast<std::size_t>(W_)) - top_) / span_;
  }

  const float* color_;
  const unsigned char* sky_;
  int W_, H_;
  std::vector<std::size_t> sky_list_;  // pixel indices of the sky, in raster order
  std::vector<unsigned char> clear_;  // per entry of the sky list
  int top_ = 0, bottom_ = 0, span_ = 1;
};

int Measurement::measure_clear_sky(ReadSkyResult& out) {
  const std::size_t pixels = static_cast<std::size_t>(W_) * static_cast<std::size_t>(H_);
  top_ = H_;
  bottom_ = -1;
  sky_list_.reserve(static_cast<std::size_t>(
      std::count_if(sky_, sky_ + pixels, [](unsigned char s) { return s != 0; })));
  for (std::size_t i = 0; i < pixels; ++i) {
    if (sky_[i] == 0) continue;
    sky_list_.push_back(i);
    const int row = static_cast<int>(i / static_cast<std::size_t>(W_));
    top_ = std::min(top_, row);
    bottom_ = std::max(bottom_, row);
  }
  const std::size_t n = sky_list_.size();
  if (n < 400) return 6;
  span_ = std::max(1, bottom_ - top_);

  std::vector<float> saturation(n);
  for (std::size_t e = 0; e < n; ++e) {
    const float* c = color_ + 3 * sky_list_[e];
    const float mx = std::max(c[0], std::max(c[1], c[2]));
    const float mn = std::min(c[0], std::min(c[1], c[2]));
    saturation[e] = mx > 0.00001f ? 1.0f - mn / mx : 0.0f;
  }

  std::vector<float> work(saturation);
  const std::size_t k = static_cast<std::size_t>(0.9 * static_cast<double>(n));
  const bool overcast = value_at(work, k) < 0.12f;

  std::vector<unsigned char> band(n);
  std::size_t band_size[kBands] = {};
  for (std::size_t e = 0; e < n; ++e) {
    const double d = height_in_sky(sky_list_[e]);
    band[e] = static_cast<unsigned char>(std::min(kBands - 1, static_cast<int>(d * kBands)));
    ++band_size[band[e]];
  }
  std::vector<std::vector<float>> band_saturations(kBands);
  for (int b = 0; b < kBands; ++b) band_saturations[static_cast<std::size_t>(b)].reserve(band_size[b]);
  for (std::size_t e = 0; e < n; ++e) band_saturations[band[e]].push_back(saturation[e]);
  float band_median[kBands];
  for (int b = 0; b < kBands; ++b) {
    std::vector<float>& list = band_saturations[b];
    band_median[b] = list.empty() ? 0.0f : value_at(list, list.size() / 2);
  }
  clear_.assign(n, 0);
  for (std::size_t e = 0; e < n; ++e) {
    clear_[e] = overcast || saturation[e] >= band_median[band[e]] ? 1 : 0;
  }

  if (mean_clear_sky_band(End::kZenith, out.zenith) == 0) return 7;
  if (mean_clear_sky_band(End::kHorizon, out.horizon) == 0) return 7;
  return 0;
}

int Measurement::mean_clear_sky_band(End end, double* out) const {
  double f = 0.2;
  double sum[3];
  int count;
  for (;;) {
    sum[0] = sum[1] = sum[2] = 0.0;
    count = 0;
    for (std::size_t e = 0; e < sky_list_.size(); ++e) {
      if (clear_[e] == 0) continue;
      const double d = height_in_sky(sky_list_[e]);
      if (end == End::kZenith ? !(d <= f) : !(d >= 1.0 - f)) continue;
      const float* c = color_ + 3 * sky_list_[e];
      for (int k = 0; k < 3; ++k) sum[k] += c[k];
      ++count;
    }
    if (count >= 100 || f > 0.49) break;
    f += 0.15;
  }
  if (count > 0) {
    for (int k = 0; k < 3; ++k) out[k] = sum[k] / count;
  }
  return count;
}

int Measurement::measure_clouds(ReadSkyResult& out) {
  // Full-sky blocks of s x s pixels, row by row from the top.
  const int s = std::max(1, std::max(W_, H_) / 480);
  const int cols = W_ / s, rows = H_ / s;
  std::vector<std::int32_t> grid(static_cast<std::size_t>(cols) * static_cast<std::size_t>(rows), -1);
  std::vector<SkyBlock> blocks;
  blocks.reserve(grid.size());
  const double block_area = static_cast<double>(s) * s;
  for (int br = 0; br < rows; ++br) {
    for (int bc = 0; bc < cols; ++bc) {
      double sum[3] = {0.0, 0.0, 0.0};
      bool full = true;
      for (int y = br * s; y < (br + 1) * s && full; ++y) {
        const std::size_t row = static_cast<std::size_t>(y) * static_cast<std::size_t>(W_);
        for (int x = bc * s; x < (bc + 1) * s; ++x) {
          const std::size_t i = row + static_cast<std::size_t>(x);
          if (sky_[i] == 0) {
            full = false;
            break;
          }
          for (int k = 0; k < 3; ++k) sum[k] += color_[3 * i + static_cast<std::size_t>(k)];
        }
      }
      if (!full) continue;
      grid[static_cast<std::size_t>(br) * static_cast<std::size_t>(cols) + static_cast<std::size_t>(bc)] =
          static_cast<std::int32_t>(blocks.size());
      blocks.push_back({{sum[0] / block_area, sum[1] / block_area, sum[2] / block_area}, bc, br});
    }
  }
  const std::size_t m = blocks.size();
  if (m < 200) return 6;

  // Contrast against the 5 x 5 neighbourhood, clipping, and the starting weights.
  std::vector<double> contrast(m), weight(m);
  std::vector<unsigned char> clipped(m);
  std::vector<double> unclipped_contrasts;
  for (std::size_t b = 0; b < m; ++b) {
    const SkyBlock& blk = blocks[b];
    double mean[3] = {0.0, 0.0, 0.0};
    int q = 0;
    for (int r = std::max(0, blk.row - 2); r <= std::min(rows - 1, blk.row + 2); ++r) {
      for (int c = std::max(0, blk.col - 2); c <= std::min(cols - 1, blk.col + 2); ++c) {
        const std::int32_t idx =
            grid[static_cast<std::size_t>(r) * static_cast<std::size_t>(cols) + static_cast<std::size_t>(c)];
        if (idx < 0) continue;
        for (int k = 0; k < 3; ++k) mean[k] += blocks[static_cast<std::size_t>(idx)].color[k];
        ++q;
      }
    }
    double diff = 0.0;
    for (int k = 0; k < 3; ++k) diff += std::fabs(blk.color[k] - mean[k] / q);
    contrast[b] = diff / std::max(0.0001, luma(blk.color));
    clipped[b] = std::max(blk.color[0], std::max(blk.color[1], blk.color[2])) >= 0.99 ? 1 : 0;
    if (clipped[b] == 0) unclipped_contrasts.push_back(contrast[b]);
  }
  const double contrast_median =
      unclipped_contrasts.empty() ? 0.0 : value_at(unclipped_contrasts, unclipped_contrasts.size() / 2);
  for (std::size_t b = 0; b < m; ++b) {
    weight[b] = clipped[b] == 0 && contrast[b] <= contrast_median ? 1.0 : 0.0;
  }

  // Robust cubic model of the clear sky: weighted least squares re-weighted by Tukey's biweight.
  const ModelTerms terms(cols, rows);
  std::vector<double> residual(m), trusted;
  double coef[kTerms][3] = {};
  double sigma = 0.02;
  for (int pass = 0; pass < kFitPasses; ++pass) {
    double a[kTerms][kTerms + 3] = {};
    double p[kTerms];
    for (std::size_t b = 0; b < m; ++b) {
      const double w = weight[b];
      if (!(w > 0.0)) continue;
      terms.at(blocks[b].col, blocks[b].row, p);
      for (int i = 0; i < kTerms; ++i) {
        const double wp = w * p[i];
        for (int j = i; j < kTerms; ++j) a[i][j] += wp * p[j];  // the lower half mirrors it below
        for (int k = 0; k < 3; ++k) a[i][kTerms + k] += wp * blocks[b].color[k];
      }
    }
    for (int i = 0; i < kTerms; ++i) {
      for (int j = 0; j < i; ++j) a[i][j] = a[j][i];
      a[i][i] += 1e-9;
    }
    gauss_jordan(a);
    for (int i = 0; i < kTerms; ++i) {
      for (int k = 0; k < 3; ++k) coef[i][k] = a[i][kTerms + k];
    }

    trusted.clear();
    for (std::size_t b = 0; b < m; ++b) {
      double model[3];
      terms.at(blocks[b].col, blocks[b].row, p);
      model_color(coef, p, model);
      double worst = 0.0;
      for (int k = 0; k < 3; ++k) {
        worst = std::max(worst, std::fabs(std::log(std::max(0.00001, blocks[b].color[k]) / model[k])));
      }
      residual[b] = worst;
      if (weight[b] > 0.5) trusted.push_back(worst);
    }
    if (!trusted.empty()) sigma = std::max(0.02, 1.4826 * value_at(trusted, trusted.size() / 2));
    const double c = 4.0 * sigma;
    for (std::size_t b = 0; b < m; ++b) {
      const double t = residual[b] / c;
      weight[b] = t < 1.0 ? (1.0 - t * t) * (1.0 - t * t) : 0.0;
    }
  }

  // Sky, cloud or other, against the last pass's model.
  const bool loose = sigma > 0.1;
  const double threshold = std::max(0.1, 3.0 * sigma);
  std::vector<std::pair<double, std::size_t>> clouds;
  clouds.reserve(m);
  for (std::size_t b = 0; b < m; ++b) {
    if (!loose && residual[b] <= threshold) continue;
    double p[kTerms], model[3];
    terms.at(blocks[b].col, blocks[b].row, p);
    model_color(coef, p, model);
    const double* c = blocks[b].color;
    const double y = luma(c);
    const double ratio = y / std::max(0.000001, luma(model));
    const bool other = ratio < 0.15 || c[1] > 1.15 * std::max(c[0], c[2]) ||
                       (ratio < 0.6 && c[0] > 1.25 * c[2]);
    if (!other) clouds.emplace_back(y, b);
  }
  if (clouds.size() < 60) return 8;

  // The darkest quarter and the brightest tenth of the cloud blocks.
  std::sort(clouds.begin(), clouds.end());
  const std::size_t N = clouds.size();
  auto mean_color_range = [&](std::size_t first, std::size_t last, double* out_color) {
    double sum[3] = {0.0, 0.0, 0.0};
    for (std::size_t e = first; e < last; ++e) {
      for (int k = 0; k < 3; ++k) sum[k] += blocks[clouds[e].second].color[k];
    }
    const double count = static_cast<double>(std::max<std::size_t>(1, last - first));
    for (int k = 0; k < 3; ++k) out_color[k] = sum[k] / count;
  };
  mean_color_range(0, N / 4, out.shadow_cloud);
  mean_color_range(9 * N / 10, N, out.lit_cloud);
  out.clouds_found = true;
  return 0;
}

}  // namespace

void finish_read_sky(ReadSkyResult& result) {
  const Rgb bz = decode_srgb_triple(kBaseZenith);
  const Rgb bh = decode_srgb_triple(kBaseHorizon);
  const Rgb bs = decode_srgb_triple(kBaseSun);
  const Rgb bu = decode_srgb_triple(kBaseUpperShadow);
  const Rgb bl = decode_srgb_triple(kBaseLowerShadow);
  const Rgb Z = of(result.zenith), H = of(result.horizon);

  // Each channel of the base look times the measured-to-reference ratio of that channel.
  encode_bytes(fit_under_one({Z.r * bz.r / kRefZenith.r, Z.g * bz.g / kRefZenith.g,
                              Z.b * bz.b / kRefZenith.b}),
               result.zenith_rgb);
  encode_bytes(fit_under_one({H.r * bh.r / kRefHorizon.r, H.g * bh.g / kRefHorizon.g,
                              H.b * bh.b / kRefHorizon.b}),
               result.horizon_rgb);

  // How much brighter the measured sky is than the reference: geometric mean over both ends.
  const double exposure = std::sqrt(std::max(0.0001, luma(H) / kRefHorizonLuma) *
                                    std::max(0.0001, luma(Z) / kRefZenithLuma));
  double sun_brightness;
  if (result.clouds_found) {
    const Rgb L = of(result.lit_cloud), S = of(result.shadow_cloud);
    encode_bytes(apply_gain_max_one(bs, chroma_gain(L, kRefLitCloud, 1.3)), result.sun_rgb);
    sun_brightness = calibrated_sun_brightness(luma(L));
    if (luma(S) > 0.55 * luma(L)) {
      // A shadow side that is bright next to the lit side says little: take the sky's tints.
      derive_tinted_swatch(bu, Z, kRefZenith, 0.6, result.upper_shadow_rgb);
      derive_lower_shadow(bl, H, exposure, result.lower_shadow_rgb);
    } else {
      encode_bytes(apply_gain_keep_luma(bu, chroma_gain(S, kRefShadowCloud, 0.8)),
                   result.upper_shadow_rgb);
      const double k = std::max(
          0.2, (std::min(4.0, std::max(0.3, (luma(S) - 0.0141) / 0.0467)) - 0.35) / 0.65);
      encode_bytes(fit_under_one(scaled(apply_gain_keep_luma(bl, chroma_gain(S, kRefShadowCloud, 1.0)), k)),
                   result.lower_shadow_rgb);
    }
  } else {
    derive_tinted_swatch(bu, Z, kRefZenith, 0.6, result.upper_shadow_rgb);
    // The horizon's red-to-blue ratio against the reference's warms or cools the sun.
    const double w = std::min(6.0, std::max(0.4, (H.r / std::max(0.000001, H.b)) / kRefHorizonRedToBlue));
    encode_bytes(apply_gain_max_one(bs, {std::pow(w, 0.5), std::pow(w, 0.2), 1.0}), result.sun_rgb);
    sun_brightness = 100.0 * std::pow(exposure, 0.8);
    derive_lower_shadow(bl, H, exposure, result.lower_shadow_rgb);
  }
  result.sun_brightness = std::min(400.0, std::max(5.0, sun_brightness));
  result.shadow_brightness = std::min(400.0, std::max(5.0, kReportedShadowBrightness));
  result.ok = true;
}

ReadSkyResult read_sky(const float* color, const unsigned char* sky, int width, int height,
                       bool light_from_clouds) {
  ReadSkyResult result;
  if (width < 1 || height < 1) {
    result.message = sky_match_message(6);
    return result;
  }
  Measurement measurement(color, sky, width, height);
  int message = measurement.measure_clear_sky(result);
  if (message == 0 && light_from_clouds) message = measurement.measure_clouds(result);
  if (message != 0) {
    result.message = sky_match_message(message);
    return result;
  }
  finish_read_sky(result);
  return result;
}
