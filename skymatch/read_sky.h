// Read Sky: measures a plate's clear sky near the top and the bottom of the sky area and, with Light
// From "Clouds in the Plate", the lit and the shadowed side of its clouds; then turns the
// measurements into the five colours and two brightnesses that Sky Match writes into its parameters.
// A pure function of the plate: no host call, no process state.
#ifndef NIMBRELLE_SKYMATCH_READ_SKY_H
#define NIMBRELLE_SKYMATCH_READ_SKY_H

#include <string>

struct ReadSkyResult {
  // True once the measurement and the result stage have both completed; only then are the values
  // below written into the parameters.
  bool ok = false;
  // Empty, or on failure the text of Sky Match message 6, 7 or 8 (sky_match_message).
  std::string message;
  bool clouds_found = false;  // the cloud pass ran and found at least 60 cloud blocks
  // Measurements, linear R, G, B.
  double zenith[3] = {0.0, 0.0, 0.0};        // clear sky near the top of the sky area
  double horizon[3] = {0.0, 0.0, 0.0};       // clear sky near its bottom
  double lit_cloud[3] = {0.0, 0.0, 0.0};     // mean of the brightest tenth of the cloud blocks
  double shadow_cloud[3] = {0.0, 0.0, 0.0};  // mean of the darkest quarter of the cloud blocks
  // The parameter values: 8-bit sRGB colours and brightnesses in percent.
  unsigned char zenith_rgb[3] = {0, 0, 0};
  unsigned char horizon_rgb[3] = {0, 0, 0};
  unsigned char sun_rgb[3] = {0, 0, 0};
  unsigned char lower_shadow_rgb[3] = {0, 0, 0};
  unsigned char upper_shadow_rgb[3] = {0, 0, 0};
  double sun_brightness = 0.0;
  double shadow_brightness = 0.0;
};

// `color` holds width * height linear RGB float triples and `sky` width * height bytes (non-zero:
// sky), both row-major from the top row, as SkyPlate keeps them. An allocation failure throws
// std::bad_alloc.
ReadSkyResult read_sky(const float* color, const unsigned char* sky, int width, int height,
                       bool light_from_clouds);

// The result stage on its own, from the measured fields of `result` (zenith, horizon and, with
// clouds_found, lit_cloud and shadow_cloud): sets the colour bytes, both brightnesses and ok.
// read_sky runs it after a successful measurement.
void finish_read_sky(ReadSkyResult& result);

#endif  // NIMBRELLE_SKYMATCH_READ_SKY_H
