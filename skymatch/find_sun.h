// Find Sun: the brightest patch of a plate's sky, refined to a luminance-weighted centre, and whether
// it stands out enough to count as a clear sun. A pure function of the plate.
#ifndef NIMBRELLE_SKYMATCH_FIND_SUN_H
#define NIMBRELLE_SKYMATCH_FIND_SUN_H

struct FindSunResult {
  bool found = false;  // there was sky to search
  // The sun in plate pixels, the centre of pixel (i, j) being (i + 0.5, j + 0.5); meaningful only
  // when found.
  double x = 0.0;
  double y = 0.0;
  bool clear_sun = false;
};

// `color` holds width * height linear RGB float triples and `sky` width * height bytes (non-zero:
// sky), both row-major from the top row, as SkyPlate keeps them. An allocation failure throws
// std::bad_alloc.
FindSunResult find_sun(const float* color, const unsigned char* sky, int width, int height);

#endif  // NIMBRELLE_SKYMATCH_FIND_SUN_H
