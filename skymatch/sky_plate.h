// The plate that Sky Match's analyses read: the layer rendered as the effect sees its input, decoded
// to linear colour with one sky byte per pixel, then narrowed by the layer's masks. Everything here
// works on plain buffers and includes no host header, so the decoding, the mask scan conversion and
// the analyses can be tested and timed on their own; the job runner does the host calls around them.
#ifndef NIMBRELLE_SKYMATCH_SKY_PLATE_H
#define NIMBRELLE_SKYMATCH_SKY_PLATE_H

#include <cstddef>
#include <cstdint>
#include <vector>

// Sky Match's messages by number (1..12): a first sentence, an empty line and one line of advice.
// Any other number gives an empty text.
constexpr int kSkyMatchMessageCount = 12;
const char* sky_match_message(int number);

// One job's plate.
struct SkyPlate {
  int width = 0;   // plate pixels after downsampling, at least 1 once decoded
  int height = 0;
  int factor = 1;  // plate pixel (x, y) covers layer pixels (x * factor, y * factor)
  // width * height triples (red, green, blue), row-major from the top row, linear light in 0..1.
  std::vector<float> color;
  // width * height bytes in the same order: 1 marks a sky pixel, 0 anything else.
  std::vector<unsigned char> sky;
  // The render time of the plate (layer time) as the host counts it: time_value / time_scale
  // seconds. Kept as plain integers so that the plate stays free of host types.
  int32_t time_value = 0;
  uint32_t time_scale = 1;
};

// The largest plate side decode_plate accepts; the host never renders a layer larger than this.
constexpr int kMaxPlateSide = 30000;

// Decodes a rendered 32-bit float world (per pixel four floats: alpha, red, green, blue, straight
// after each other; rows `row_bytes` apart from `base`) into plate.width, height, color and sky.
// A pixel with a non-finite value is black and not sky; otherwise the colour is un-premultiplied
// (alpha 0.0001 or less gives black), clamped to 0..1 and decoded from sRGB to linear, and the pixel
// is sky when its alpha is above 0.5. plate.factor and the time are left as they are.
//
// Returns the message number: 0 on success; 2 when the world cannot be read (no base, a side below 1
// or above kMaxPlateSide, row bytes below 16 x width, a size that does not fit in memory or cannot be
// allocated); 3 when no pixel is sky. On 2 the plate's buffers are left empty.
int decode_plate(const void* base, std::ptrdiff_t row_bytes, int width, int height, SkyPlate& plate);

// A point of a mask outline in plate pixels.
struct PlatePoint {
  double x, y;
};

// A closed polygon in plate pixels (layer coordinates divided by the factor); the closing edge runs
// from the last point back to the first.
struct MaskPolygon {
  std::vector<PlatePoint> points;
};

// One vertex of a mask outline in layer pixels, with its tangents relative to the vertex.
struct MaskVertex {
  double x, y;
  double tan_in_x, tan_in_y;
  double tan_out_x, tan_out_y;
};

// Points per Bezier segment of a flattened outline.
constexpr int kMaskSegmentPoints = 16;

// Appends the cubic segment from `from` (leaving along its outgoing tangent) to `to` (arriving along
// its incoming tangent) as 16 points at t = j / 16, j = 0..15, each divided by `factor` (below 1
// counts as 1). The end point t = 1 is the next segment's first point.
void flatten_mask_segment(const MaskVertex& from, const MaskVertex& to, int factor,
                          MaskPolygon& polygon);

// A polygon the rasteriser can use: at least three points, every coordinate finite (the crossings
// of an edge with a NaN or infinite end cannot be ordered).
bool mask_polygon_usable(const MaskPolygon& polygon);

// Even-odd scan conversion at pixel centres into `mask` (width x height bytes): a pixel inside the
// polygon (outside, when `invert`) gets 1; no byte is ever cleared, so masks of one kind unite.
// A polygon with a non-finite coordinate is rejected: nothing is written and the result is false.
bool fill_polygon_mask(const MaskPolygon& polygon, bool invert, int width, int height,
                       unsigned char* mask);

// Host mask modes the sky map tells apart; every other mode (Add, Intersect, Lighten, Darken,
// Difference) marks the sky the way Add does.
constexpr int kMaskModeNone = 0;
constexpr int kMaskModeAdd = 1;
constexpr int kMaskModeSubtract = 2;

// One mask of the layer as the job runner read it.
struct PlateMask {
  bool readable = false;  // the outline could be read at the plate time
  int mode = kMaskModeNone;  // the mode the mask had before the job switched it to None
  bool invert = false;
  MaskPolygon polygon;
};

// Narrows plate.sky by the layer's masks, one entry per mask of the layer. A mask that is not
// readable, or whose polygon is not usable, is skipped (it counts as neither drawn nor None); a None
// mask is counted and skipped; Subtract masks unite into one map and every other mode into another.
// A pixel stays sky when (no mask was added, or it lies in an added mask) and (no mask was
// subtracted, or it lies in none of them).
//
// Returns the message number: 0 when at least one mask was drawn, or when the layer has no mask (the
// sky map then stays as decoded); 4 when nothing was drawn and every mask is None; 5 when nothing was
// drawn otherwise. The sky map is not tested again here: a mask that leaves no sky is the analysis's
// to report.
int apply_plate_masks(const std::vector<PlateMask>& masks, SkyPlate& plate);

#endif  // NIMBRELLE_SKYMATCH_SKY_PLATE_H
