// The noise volumes for the renderer tests and the fixture images: the product's own bytes (as the
// GPUs sample them) and the float copy the CPU samples.
#pragma once

#include "renderer/noise.h"

namespace nbtest {

struct Volumes {
  const nb_u8x4* base;
  const nb_u8x4* det;
  const nb4f* baseF;
  const nb4f* detF;
};

inline const Volumes& volumes() {
  static const Volumes v = [] {
    const NoiseVolumes* b = get_noise_volumes();
    const NoiseVolumesFloat* f = get_noise_volumes_float();
    return Volumes{b->base, b->detail, f->base, f->detail};
  }();
  return v;
}

}  // namespace nbtest
