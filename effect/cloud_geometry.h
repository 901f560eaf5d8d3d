// The cloud's shape in NBParams: hero ellipsoids laid out by a seeded hash, their bounding sphere,
// the height slab the march clips to, the fog box, the rotation of the cloud frame and the noise
// frequencies and anchors that tie the texture to the cloud's size. Lengths in metres.
#ifndef NIMBRELLE_EFFECT_CLOUD_GEOMETRY_H
#define NIMBRELLE_EFFECT_CLOUD_GEOMETRY_H

#include <cstdint>

#include "renderer/nb_shared.inl"

struct CloudGeometryInput {
  double position_x = 0.0, position_y = 0.0, position_z = 0.0;
  double radius_x = 0.0, radius_y = 0.0, radius_z = 0.0;
  double scale = 1.0;           // Scale / 100, or 0.01 when Scale is 1 or less
  double wind_x = 0.0, wind_z = 0.0;  // wind travel of this time
  double cloud_type = static_cast<double>(0.8f);  // cloudType as stored, widened
  double rotation_x = 0.0, rotation_y = 0.0, rotation_z = 0.0;  // degrees
  double base_flat = 1.0;       // Base Flatness / 100
  double texture_anchor = 0.0;  // metres; 0 or less: none
  double scale_anchor = 0.0;    // Scale Anchor / 100; 0 or less: none (old projects)
  bool puff_rule = false;
  bool size_density = false;
};

// Hash of the hero layout: a value in [0, 1) from the low 24 bits of a three-round integer mixer.
float placement_hash(uint32_t x);

// Reads seed, count, formation, sigma, sigmaL, the noise offsets and their evolution parts from
// `P`, which must be filled before; writes the geometry fields (and may rewrite the noise offsets,
// sigma and sigmaL). Double precision throughout; fields are rounded to float when stored and later
// steps read the stored values.
void build_cloud_geometry(NBParams& P, const CloudGeometryInput& in);

#endif  // NIMBRELLE_EFFECT_CLOUD_GEOMETRY_H
