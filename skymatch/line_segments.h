// Straight edges of a plate for Find Camera: a region-growing detector of aligned gradient pixels
// over the plate's blurred luminance. Free function over plain buffers; no host types.
#ifndef NIMBRELLE_SKYMATCH_LINE_SEGMENTS_H
#define NIMBRELLE_SKYMATCH_LINE_SEGMENTS_H

#include <vector>

// One straight edge in plate pixels (x the column, y the row from the top). A gradient sample sits
// at the integer coordinates of its 2 x 2 block's top-left pixel. The ends run along the edge's
// direction (the gradient turned a quarter turn), so the same edge with its light and dark sides
// swapped has its ends swapped. `length` is the distance between the ends.
struct LineSegment {
  double x1, y1, x2, y2;
  double length;
};

// Appends the plate's straight edges to `out` in the order they were accepted. `color` holds
// width * height linear RGB float triples, row-major from the top row, each channel in 0..1 (as the
// job runner decodes the plate). A plate smaller than 2 x 2, or without an edge stronger than 0.02
// in blurred sRGB luminance, appends nothing. Throws std::bad_alloc when the work buffers cannot be
// had.
void find_line_segments(const float* color, int width, int height, std::vector<LineSegment>& out);

#endif  // NIMBRELLE_SKYMATCH_LINE_SEGMENTS_H
