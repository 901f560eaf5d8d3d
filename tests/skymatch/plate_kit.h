// Plates with a known truth for Sky Match's analyses: gradient skies of a known zenith and horizon
// colour, discs and glows at known centres, lit and shadowed cloud blocks, ground, seeded noise, and
// masks as polygons. Everything is painted in linear light straight into a SkyPlate, so a test knows
// exactly what an analysis was given; to_argb_world turns a plate into the float world the host would
// render, for tests that go through the decoding or the host.
#ifndef NIMBRELLE_TESTS_SKYMATCH_PLATE_KIT_H
#define NIMBRELLE_TESTS_SKYMATCH_PLATE_KIT_H

#include <cstdint>
#include <vector>

#include "skymatch/sky_plate.h"

namespace plate_kit {

// A linear-light colour.
struct Rgb {
  double r, g, b;
};

Rgb scaled(const Rgb& c, double f);
double luma(const Rgb& c);  // Rec. 709

// The reference measurements Read Sky is calibrated against: a plate whose clear sky measures these
// gives the default colours.
extern const Rgb kRefZenith;
extern const Rgb kRefHorizon;
extern const Rgb kRefLitCloud;
extern const Rgb kRefShadowCloud;

// A width x height plate, black and with no sky pixel.
SkyPlate blank(int width, int height);

// The colour of pixel (x, y), and setting it (clamped to 0..1 as a decoded plate is).
Rgb pixel(const SkyPlate& plate, int x, int y);
void set_pixel(SkyPlate& plate, int x, int y, const Rgb& c);

// Paints rows top .. bottom - 1 (clipped to the plate) as sky and marks them sky. The first `hold`
// of those rows (a fraction) keep the zenith colour, the last `hold` keep the horizon colour, and
// the rows between blend linearly, so that Read Sky's zenith and horizon ends (a fifth of the sky
// each) see exactly the two colours when hold is 0.2 or more.
void gradient_sky(SkyPlate& plate, const Rgb& zenith, const Rgb& horizon, int top, int bottom,
                  double hold = 0.25);

// The whole plate as sky of the reference colours (zenith above, horizon below).
SkyPlate reference_sky(int width, int height);

// Every pixel whose centre lies within `radius` of (cx, cy) gets `color`; the sky map is left alone.
void disc(SkyPlate& plate, double cx, double cy, double radius, const Rgb& color);
// Adds `amount` x exp(-(d / falloff)^2) to every pixel, d the distance of its centre from (cx, cy).
void glow(SkyPlate& plate, double cx, double cy, double falloff, const Rgb& amount);

// Fills the rectangle of columns x0 .. x1 - 1 and rows y0 .. y1 - 1 (clipped) with `color`; the sky
// map is left alone. Cloud blocks are painted this way: the lit side in one colour, the shadowed
// side in another.
void fill_rect(SkyPlate& plate, int x0, int y0, int x1, int y1, const Rgb& color);
// A cloud: its upper part (`lit_fraction` of its rows) lit, the rest in shadow.
void cloud(SkyPlate& plate, int x0, int y0, int x1, int y1, const Rgb& lit, const Rgb& shadow,
           double lit_fraction = 0.5);

// Rows from `row` down become ground of `color`; `in_sky` says whether they stay in the sky map.
void ground(SkyPlate& plate, int row, const Rgb& color, bool in_sky = false);

// Marks the rectangle's pixels sky (true) or not sky (false).
void mark_sky(SkyPlate& plate, int x0, int y0, int x1, int y1, bool sky);

// Adds uniform noise in -amplitude .. amplitude to every channel of every pixel, the same for a seed.
void noise(SkyPlate& plate, double amplitude, uint32_t seed);
// The same inside a rectangle (clipped): texture for a cloud, grain for one part of the sky.
void noise_rect(SkyPlate& plate, int x0, int y0, int x1, int y1, double amplitude, uint32_t seed);

int sky_count(const SkyPlate& plate);

// Ready-made scenes, also timed by the benchmarks.
// The reference blend from zenith (top) to horizon over the upper three quarters, lightly grained,
// ground below outside the sky map, and twelve textured clouds over about a third of the sky: lit
// on top in kRefLitCloud (texture 0.02), shadowed below in kRefShadowCloud (texture 0.01). Laid out
// for 1280 x 720 and scaled to other sizes.
SkyPlate cloudy_sky(int width, int height);
// A sky with a white sun disc and its glow centred at (cx, cy), ground from `ground_row` down outside
// the sky map, and a little noise; the disc's radius is max(width, height) / 90 + 1.
SkyPlate sunny_sky(int width, int height, double cx, double cy, int ground_row);

// Polygons in plate pixels.
MaskPolygon rectangle(double x0, double y0, double x1, double y1);
MaskPolygon regular_polygon(double cx, double cy, double radius, int corners, double turn = 0.0);
MaskPolygon polygon(std::vector<PlatePoint> points);
PlateMask mask(const MaskPolygon& polygon, int mode, bool invert = false);
PlateMask unreadable_mask(int mode);

// The plate as the host renders it: per pixel four floats alpha, red, green, blue, colours
// sRGB-encoded and premultiplied by alpha. Alpha is `sky_alpha` on sky pixels and `other_alpha`
// elsewhere. Rows are `row_floats` floats apart (at least 4 x width; 0 means exactly that); floats
// past a row's pixels hold NaN, so a reader that strays there sees it.
std::vector<float> to_argb_world(const SkyPlate& plate, float sky_alpha = 1.0f,
                                 float other_alpha = 0.0f, int row_floats = 0);

}  // namespace plate_kit

#endif  // NIMBRELLE_TESTS_SKYMATCH_PLATE_KIT_H
