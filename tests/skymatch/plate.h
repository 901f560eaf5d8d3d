// Plates and output worlds for Sky Match's pass-through tests: a host world filled with a pattern in
// which every byte of every row differs from its neighbours, and the checks that an output holds
// the plate's top-left part and the host's sentinel everywhere else.
#ifndef NIMBRELLE_TESTS_SKYMATCH_PLATE_H
#define NIMBRELLE_TESTS_SKYMATCH_PLATE_H

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>

#include "testhost/host.h"
#include "testhost/smart_render.h"

// Every output byte starts as this: 255 in 8 bits, 65535 (beyond white) in 16, NaN in float.
constexpr unsigned char kSentinel = 0xFF;

inline int bytes_per_pixel(int bit_depth) { return bit_depth == 32 ? 16 : bit_depth == 16 ? 8 : 4; }

inline unsigned char plate_byte(A_long x_byte, A_long y) {
  return static_cast<unsigned char>((x_byte * 31 + y * 17 + 1) % 251);
}

// A plate of the host's at a bit depth. `row_width` > width leaves unused bytes at each row's end
// (the world's rows are longer than its pixels), filled with the sentinel.
inline PF_EffectWorld* make_plate(nbth::Host& host, A_long width, A_long height, int bit_depth,
                                  A_long row_width = 0) {
  const A_long stored = std::max(row_width, width);
  PF_EffectWorld* w = host.make_world(stored, height, nbth::pixel_format_of_depth(bit_depth));
  w->width = width;
  auto* bytes = static_cast<unsigned char*>(w->data);
  for (A_long y = 0; y < height; ++y) {
    for (A_long x = 0; x < w->rowbytes; ++x) {
      bytes[y * w->rowbytes + x] = x < width * bytes_per_pixel(bit_depth) ? plate_byte(x, y) : kSentinel;
    }
  }
  return w;
}

inline void fill_sentinel(PF_EffectWorld& w) {
  if (w.data != nullptr) std::memset(w.data, kSentinel, static_cast<size_t>(w.rowbytes) * w.height);
}

// The output holds the plate's bytes in the first `copied_bytes` bytes of its first `copied_h`
// rows and the sentinel in every other byte of its rows. Stops at the first wrong byte.
inline void expect_copied_bytes(const PF_EffectWorld& out, A_long copied_bytes, A_long copied_h) {
  ASSERT_NE(out.data, nullptr);
  const auto* bytes = static_cast<const unsigned char*>(out.data);
  for (A_long y = 0; y < out.height; ++y) {
    for (A_long x = 0; x < out.rowbytes; ++x) {
      const bool inside = y < copied_h && x < copied_bytes;
      const unsigned char want = inside ? plate_byte(x, y) : kSentinel;
      if (bytes[y * out.rowbytes + x] != want) {
        FAIL() << "byte " << x << " of row " << y << " is " << int(bytes[y * out.rowbytes + x])
               << ", not " << int(want) << (inside ? " (copied)" : " (left alone)");
      }
    }
  }
}

// The same for the top-left `copied_w` x `copied_h` pixels at a bit depth.
inline void expect_copied(const PF_EffectWorld& out, A_long copied_w, A_long copied_h,
                          int bit_depth) {
  expect_copied_bytes(out, copied_w * bytes_per_pixel(bit_depth), copied_h);
}

#endif  // NIMBRELLE_TESTS_SKYMATCH_PLATE_H
