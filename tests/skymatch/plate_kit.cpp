/*
 * Paints synthetic sky plates in linear colour, with a sky mark per pixel, and builds mask
 * polygons to go with them. A plate starts in blank, which sizes both arrays; the painters then
 * change it in place, so later calls cover earlier ones and their order matters. Colours are
 * clamped to 0..1 at every write. After blank, the marks change only through gradient_sky and
 * mark_sky, which ground also uses, so clouds and discs keep the mark beneath them. cloudy_sky and
 * sunny_sky chain these steps into scenes, and to_argb_world turns a finished plate into encoded,
 * premultiplied pixels.
 */
#include "tests/skymatch/plate_kit.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <utility>

namespace plate_kit {

// By luma() these four are about 0.197, 0.340, 0.698 and 0.061, so the lit cloud is brighter and
// the shadow cloud darker than any row of a gradient between the first two.
const Rgb kRefZenith = {0.0911, 0.1943, 0.5409};
const Rgb kRefHorizon = {0.2141, 0.346, 0.6465};
const Rgb kRefLitCloud = {0.6741, 0.6997, 0.7515};
const Rgb kRefShadowCloud = {0.0496, 0.0617, 0.0917};

namespace {

// The argument order matters for NaN: max(0.0, NaN) keeps its first argument, so NaN becomes 0.
float clamp01(double v) { return static_cast<float>(std::min(1.0, std::max(0.0, v))); }

std::size_t index(const SkyPlate& plate, int x, int y) {
  return static_cast<std::size_t>(y) * static_cast<std::size_t>(plate.width) +
         static_cast<std::size_t>(x);
}

// Clips a half-open rectangle to the plate; false when nothing is left.
bool clip(const SkyPlate& plate, int& x0, int& y0, int& x1, int& y1) {
  x0 = std::max(0, x0);
  y0 = std::max(0, y0);
  x1 = std::min(plate.width, x1);
  y1 = std::min(plate.height, y1);
  return x0 < x1 && y0 < y1;
}

double srgb_encode(double x) {
  x = std::min(1.0, std::max(0.0, x));
  return x <= 0.0031308 ? 12.92 * x : 1.055 * std::pow(x, 1.0 / 2.4) - 0.055;
}

}  // namespace

Rgb scaled(const Rgb& c, double f) { return {c.r * f, c.g * f, c.b * f}; }
double luma(const Rgb& c) { return 0.2126 * c.r + 0.7152 * c.g + 0.0722 * c.b; }

SkyPlate blank(int width, int height) {
  SkyPlate plate;
  plate.width = width;
  plate.height = height;
  const std::size_t n = static_cast<std::size_t>(width) * static_cast<std::size_t>(height);
  plate.color.assign(3 * n, 0.0f);
  plate.sky.assign(n, 0);
  return plate;
}

Rgb pixel(const SkyPlate& plate, int x, int y) {
  const float* c = &plate.color[3 * index(plate, x, y)];
  return {c[0], c[1], c[2]};
}

void set_pixel(SkyPlate& plate, int x, int y, const Rgb& c) {
  float* p = &plate.color[3 * index(plate, x, y)];
  p[0] = clamp01(c.r);
  p[1] = clamp01(c.g);
  p[2] = clamp01(c.b);
}

void gradient_sky(SkyPlate& plate, const Rgb& zenith, const Rgb& horizon, int top, int bottom,
                  double hold) {
  const int rows = bottom - top;
  for (int y = std::max(0, top); y < std::min(plate.height, bottom); ++y) {
    // Position of the row within the sky, 0 on its first row and 1 on its last.
    const double d = rows > 1 ? static_cast<double>(y - top) / (rows - 1) : 0.0;
    // hold is the share of the sky that stays flat at each end. With 0.25, d = 0.25 gives 0, 0.5
    // gives 0.5 and 0.75 gives 1. From 0.5 up the divisor would be zero or negative, so the sky
    // becomes a hard step at its middle.
    double t = hold < 0.5 ? (d - hold) / (1.0 - 2.0 * hold) : (d < 0.5 ? 0.0 : 1.0);
    t = std::min(1.0, std::max(0.0, t));
    const Rgb c = {zenith.r + (horizon.r - zenith.r) * t, zenith.g + (horizon.g - zenith.g) * t,
                   zenith.b + (horizon.b - zenith.b) * t};
    for (int x = 0; x < plate.width; ++x) {
      set_pixel(plate, x, y, c);
      plate.sky[index(plate, x, y)] = 1;
    }
  }
}

SkyPlate reference_sky(int width, int height) {
  SkyPlate plate = blank(width, height);
  gradient_sky(plate, kRefZenith, kRefHorizon, 0, height);
  return plate;
}

// Tests pixel centres, so the rim is hard: radius 1 around (10, 10) paints the four pixels that
// meet there.
void disc(SkyPlate& plate, double cx, double cy, double radius, const Rgb& color) {
  for (int y = 0; y < plate.height; ++y) {
    for (int x = 0; x < plate.width; ++x) {
      const double dx = x + 0.5 - cx, dy = y + 0.5 - cy;
      if (dx * dx + dy * dy <= radius * radius) set_pixel(plate, x, y, color);
    }
  }
}

void glow(SkyPlate& plate, double cx, double cy, double falloff, const Rgb& amount) {
  for (int y = 0; y < plate.height; ++y) {
    for (int x = 0; x < plate.width; ++x) {
      const double dx = x + 0.5 - cx, dy = y + 0.5 - cy;
      // At a distance of falloff about 37 % of the amount is added, at twice that about 2 %.
      // falloff must not be 0.
      const double k = std::exp(-(dx * dx + dy * dy) / (falloff * falloff));
      const Rgb c = pixel(plate, x, y);
      set_pixel(plate, x, y, {c.r + k * amount.r, c.g + k * amount.g, c.b + k * amount.b});
    }
  }
}

void fill_rect(SkyPlate& plate, int x0, int y0, int x1, int y1, const Rgb& color) {
  if (!clip(plate, x0, y0, x1, y1)) return;
  for (int y = y0; y < y1; ++y) {
    for (int x = x0; x < x1; ++x) set_pixel(plate, x, y, color);
  }
}

void cloud(SkyPlate& plate, int x0, int y0, int x1, int y1, const Rgb& lit, const Rgb& shadow,
           double lit_fraction) {
  // Split before clipping, so a cloud that hangs over the plate's border keeps its proportions:
  // rows 40 to 160 at 0.5 split at row 100.
  const int split = y0 + static_cast<int>(std::lround((y1 - y0) * lit_fraction));
  fill_rect(plate, x0, y0, x1, split, lit);
  fill_rect(plate, x0, split, x1, y1, shadow);
}

void ground(SkyPlate& plate, int row, const Rgb& color, bool in_sky) {
  fill_rect(plate, 0, row, plate.width, plate.height, color);
  mark_sky(plate, 0, row, plate.width, plate.height, in_sky);
}

void mark_sky(SkyPlate& plate, int x0, int y0, int x1, int y1, bool sky) {
  if (!clip(plate, x0, y0, x1, y1)) return;
  for (int y = y0; y < y1; ++y) {
    for (int x = x0; x < x1; ++x) plate.sky[index(plate, x, y)] = sky ? 1 : 0;
  }
}

void noise(SkyPlate& plate, double amplitude, uint32_t seed) {
  noise_rect(plate, 0, 0, plate.width, plate.height, amplitude, seed);
}

void noise_rect(SkyPlate& plate, int x0, int y0, int x1, int y1, double amplitude, uint32_t seed) {
  if (!clip(plate, x0, y0, x1, y1)) return;
  // Unsigned arithmetic wraps by definition here. The sequence starts at the clipped corner and
  // takes three draws per pixel, so the same seed on another rectangle gives other values at the
  // same pixel.
  uint32_t state = seed * 2654435761u + 1u;
  for (int y = y0; y < y1; ++y) {
    for (int x = x0; x < x1; ++x) {
      float* c = &plate.color[3 * index(plate, x, y)];
      for (int k = 0; k < 3; ++k) {
        state = state * 1664525u + 1013904223u;  // a plain LCG: the same numbers on every machine
        // Drops the low 8 bits, the least random ones of such a generator. u stays below 1, so the
        // shift runs from -amplitude up to just under +amplitude.
        const double u = (state >> 8) / static_cast<double>(1u << 24);  // 0 .. 1
        c[k] = clamp01(c[k] + amplitude * (2.0 * u - 1.0));
      }
    }
  }
}

int sky_count(const SkyPlate& plate) {
  return static_cast<int>(std::count_if(plate.sky.begin(), plate.sky.end(),
                                        [](unsigned char s) { return s != 0; }));
}

SkyPlate cloudy_sky(int width, int height) {
  // The layout is written for 1280 x 720 and scaled. Its two rows of six clouds end at x = 1215
  // and y = 410, clear of the ground at 540.
  const double sx = width / 1280.0, sy = height / 720.0;
  auto X = [sx](int x) { return static_cast<int>(std::lround(x * sx)); };
  auto Y = [sy](int y) { return static_cast<int>(std::lround(y * sy)); };
  SkyPlate plate = blank(width, height);
  gradient_sky(plate, kRefZenith, kRefHorizon, 0, Y(540), 0.0);
  ground(plate, Y(540), {0.05, 0.06, 0.03});
  // Comes before the clouds, which paint over it and then get noise of their own, stronger in the
  // upper half.
  noise(plate, 0.001, 11);
  for (int i = 0; i < 12; ++i) {
    const int x = 40 + (i % 6) * 205, y = 40 + (i / 6) * 250;
    cloud(plate, X(x), Y(y), X(x + 150), Y(y + 120), kRefLitCloud, kRefShadowCloud);
    noise_rect(plate, X(x), Y(y), X(x + 150), Y(y + 60), 0.02, 100 + static_cast<uint32_t>(i));
    noise_rect(plate, X(x), Y(y + 60), X(x + 150), Y(y + 120), 0.01, 200 + static_cast<uint32_t>(i));
  }
  return plate;
}

SkyPlate sunny_sky(int width, int height, double cx, double cy, int ground_row) {
  SkyPlate plate = blank(width, height);
  gradient_sky(plate, kRefZenith, kRefHorizon, 0, ground_row);
  ground(plate, ground_row, {0.05, 0.04, 0.03});
  const double size = std::max(width, height);
  // The glow also lightens the ground. The disc follows it to keep its exact colour, and the noise
  // lies over everything.
  glow(plate, cx, cy, size / 25.0, {0.35, 0.3, 0.2});
  disc(plate, cx, cy, size / 90.0 + 1.0, {1.0, 0.97, 0.9});
  noise(plate, 0.01, 7);
  return plate;
}

MaskPolygon rectangle(double x0, double y0, double x1, double y1) {
  return polygon({{x0, y0}, {x1, y0}, {x1, y1}, {x0, y1}});
}

MaskPolygon regular_polygon(double cx, double cy, double radius, int corners, double turn) {
  MaskPolygon p;
  const double pi = std::acos(-1.0);
  for (int i = 0; i < corners; ++i) {
    // With y downward the corners run clockwise on the plate: four corners, radius 10 and turn 0
    // around (50, 50) start at (60, 50) and go on to (50, 60).
    const double a = turn + 2.0 * pi * i / corners;
    p.points.push_back({cx + radius * std::cos(a), cy + radius * std::sin(a)});
  }
  return p;
}

MaskPolygon polygon(std::vector<PlatePoint> points) {
  MaskPolygon p;
  p.points = std::move(points);
  return p;
}

PlateMask mask(const MaskPolygon& polygon, int mode, bool invert) {
  PlateMask m;
  m.readable = true;
  m.mode = mode;
  m.invert = invert;
  m.polygon = polygon;
  return m;
}

PlateMask unreadable_mask(int mode) {
  PlateMask m;
  m.readable = false;
  m.mode = mode;
  return m;
}

std::vector<float> to_argb_world(const SkyPlate& plate, float sky_alpha, float other_alpha,
                                 int row_floats) {
  const int stride = std::max(row_floats, 4 * plate.width);
  // Floats past the pixels in a longer row stay NaN, which spreads through any sum that reads
  // them.
  std::vector<float> world(static_cast<std::size_t>(stride) * static_cast<std::size_t>(plate.height),
                           std::numeric_limits<float>::quiet_NaN());
  for (int y = 0; y < plate.height; ++y) {
    for (int x = 0; x < plate.width; ++x) {
      const std::size_t i = index(plate, x, y);
      const float a = plate.sky[i] != 0 ? sky_alpha : other_alpha;
      float* p = &world[static_cast<std::size_t>(y) * static_cast<std::size_t>(stride) +
                        4 * static_cast<std::size_t>(x)];
      p[0] = a;
      // Alpha multiplies the encoded value, not the linear one: linear 0.5 encodes to about 0.735,
      // and at alpha 0.5 about 0.368 is stored.
      for (int k = 0; k < 3; ++k) p[1 + k] = static_cast<float>(srgb_encode(plate.color[3 * i + k])) * a;
    }
  }
  return world;
}

}  // namespace plate_kit
