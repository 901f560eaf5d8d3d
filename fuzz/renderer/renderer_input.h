// How the renderer fuzz target reads its input, shared with the seed writer (make_seeds.cpp).
//
//   byte 0        flags: bit 0 renders the frame with two shutter samples, bit 1 composites it over a
//                 source; bits 2-4 choose the base record (one of kBaseCount test fixtures)
//   then either   the whole record, sizeof(NBParams) bytes (the base is not used), or
//                 patches of 5 bytes each over the base record: a field number (mod 206) and the
//                 field's four bytes, applied in order
//
// The record is never checked or repaired: the renderer must take any bytes.
#ifndef NIMBRELLE_FUZZ_RENDERER_INPUT_H
#define NIMBRELLE_FUZZ_RENDERER_INPUT_H

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "tests/renderer/fixtures.h"

namespace nbfuzz {

constexpr unsigned kFlagMotion = 1u << 0;
constexpr unsigned kFlagSource = 1u << 1;
constexpr int kBaseCount = 8;
constexpr int kFields = static_cast<int>(sizeof(NBParams) / 4);
constexpr size_t kPatchBytes = 5;
// The fixtures' layer: small, so the three probe pixels spread over the view.
constexpr int kLayerW = 64, kLayerH = 36;

// The base records: the four looks built from effect parameters, the backlit look and the three
// hand-made records (heroes, fog, varied fog), all at kLayerW x kLayerH.
inline NBParams base_record(int which) {
  NBParams P;
  switch (which % kBaseCount) {
    case 0: P = nbtest::build(nbtest::cumulus_look(), kLayerW, kLayerH); break;
    case 1: P = nbtest::build(nbtest::rotated_look(), kLayerW, kLayerH); break;
    case 2: P = nbtest::build(nbtest::fog_look(), kLayerW, kLayerH); break;
    case 3: P = nbtest::build(nbtest::anime_cel_look(), kLayerW, kLayerH); break;
    case 4: P = nbtest::build(nbtest::backlit_look(), kLayerW, kLayerH); break;
    case 5: P = nbtest::hero_cumulus(); break;
    case 6: P = nbtest::ground_fog(); break;
    default: P = nbtest::ground_fog_varied(); break;
  }
  return P;
}

// The base records, built once.
inline const NBParams& cached_base(int which) {
  static const struct Bases {
    NBParams P[kBaseCount];
    Bases() {
      for (int i = 0; i < kBaseCount; ++i) P[i] = base_record(i);
    }
  } bases;
  return bases.P[which % kBaseCount];
}

// The record and flags an input describes; false for an empty input.
inline bool record_from_input(const uint8_t* data, size_t size, NBParams& P, unsigned& flags) {
  if (size == 0) return false;
  flags = data[0];
  const uint8_t* rest = data + 1;
  const size_t n = size - 1;
  if (n >= sizeof(NBParams)) {
    std::memcpy(&P, rest, sizeof P);
    return true;
  }
  P = cached_base(static_cast<int>((flags >> 2) & 7u));
  unsigned char* bytes = reinterpret_cast<unsigned char*>(&P);
  for (size_t i = 0; i + kPatchBytes <= n; i += kPatchBytes) {
    const int field = rest[i] % kFields;
    std::memcpy(bytes + 4 * field, rest + i + 1, 4);
  }
  return true;
}

// Three pixels to render: the layer's first, its middle and its last, as the record states the
// layer (a damaged size gives whatever pixels it gives, within int).
inline void probe_pixels(const NBParams& P, int out[3][2]) {
  const int64_t w = P.layerW, h = P.layerH;
  out[0][0] = 0;
  out[0][1] = 0;
  out[1][0] = static_cast<int>(w / 2);
  out[1][1] = static_cast<int>(h / 2);
  out[2][0] = static_cast<int>(w > INT32_MIN ? w - 1 : w);
  out[2][1] = static_cast<int>(h > INT32_MIN ? h - 1 : h);
}

}  // namespace nbfuzz

#endif  // NIMBRELLE_FUZZ_RENDERER_INPUT_H
