// Noise volumes for the renderer tests: bytes as the GPUs sample them and the float copy the CPU
// samples. Synthetic, tileable stand-ins.
#pragma once

#include <cmath>
#include <vector>

namespace nbtest {

struct Volumes {
  const nb_u8x4* base;
  const nb_u8x4* det;
  const nb4f* baseF;
  const nb4f* detF;
};

inline const Volumes& volumes() {
  static std::vector<nb_u8x4> base, det;
  static std::vector<nb4f> baseF, detF;
  static Volumes v = [] {
    auto fill = [](int n, std::vector<nb_u8x4>& b, std::vector<nb4f>& f) {
      b.resize((size_t)n * n * n);
      f.resize(b.size());
      const double tau = 6.283185307179586;
      for (int z = 0; z < n; ++z)
        for (int y = 0; y < n; ++y)
          for (int x = 0; x < n; ++x) {
            double px = (x + 0.5) / n, py = (y + 0.5) / n, pz = (z + 0.5) / n;
            double c[4];
            for (int k = 0; k < 4; ++k) {
              double fq = 2.0 * (k + 1);
              c[k] = 0.5 + 0.25 * std::sin(tau * fq * px + k) * std::cos(tau * fq * pz - k) +
                     0.2 * std::sin(tau * (fq + 1.0) * py + 0.5 * k) +
                     0.05 * std::sin(tau * 3.0 * (fq + 2.0) * (px + py + pz));
            }
            size_t i = ((size_t)z * n + y) * n + x;
            unsigned char* t = &b[i].x;
            for (int k = 0; k < 4; ++k) {
              double u = c[k] < 0.0 ? 0.0 : (c[k] > 1.0 ? 1.0 : c[k]);
              t[k] = (unsigned char)std::lround(u * 255.0);
            }
            f[i].x = (float)b[i].x * NB_INV255;
            f[i].y = (float)b[i].y * NB_INV255;
            f[i].z = (float)b[i].z * NB_INV255;
            f[i].w = (float)b[i].w * NB_INV255;
          }
    };
    fill(NB_BASE_N, base, baseF);
    fill(NB_DET_N, det, detF);
    return Volumes{base.data(), det.data(), baseF.data(), detF.data()};
  }();
  return v;
}

}  // namespace nbtest
