// Reading a fuzz input as a stream of small decisions, shared by Sky Match's fuzz targets. Past the
// end of the input every read gives zero, so any byte string is a whole input.
#ifndef NIMBRELLE_FUZZ_SKYMATCH_FUZZ_INPUT_H
#define NIMBRELLE_FUZZ_SKYMATCH_FUZZ_INPUT_H

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>

namespace nbfuzz {

// A property of the code under test that does not hold: the fuzzer records it as a crash.
[[noreturn]] inline void fail(const char* what, const char* file, int line) {
  std::fprintf(stderr, "%s:%d: property does not hold: %s\n", file, line, what);
  std::abort();
}

#define NB_FUZZ_CHECK(cond)                                   \
  do {                                                        \
    if (!(cond)) ::nbfuzz::fail(#cond, __FILE__, __LINE__);   \
  } while (0)

class Input {
 public:
  Input(const uint8_t* data, size_t size) : data_(data), size_(size) {}

  size_t left() const { return size_ - at_; }
  uint8_t byte() { return at_ < size_ ? data_[at_++] : 0; }
  // A whole number in lo..hi from one byte.
  int in_range(int lo, int hi) { return lo + byte() % (hi - lo + 1); }
  bool flag() { return (byte() & 1) != 0; }
  template <typename T>
  T raw() {
    unsigned char b[sizeof(T)] = {};
    for (size_t i = 0; i < sizeof(T); ++i) b[i] = byte();
    T v;
    std::memcpy(&v, b, sizeof v);
    return v;
  }
  // The rest of the input, for a stream that repeats it (see Cycle).
  const uint8_t* rest() const { return data_ + at_; }
  void skip_all() { at_ = size_; }

 private:
  const uint8_t* data_;
  size_t size_;
  size_t at_ = 0;
};

// A byte stream that runs over a block of the input again and again, so that a short input still
// fills a whole plate, with repeating structure (stripes and edges) the analyses react to. An empty
// block gives zeros.
class Cycle {
 public:
  Cycle(const uint8_t* data, size_t size) : data_(data), size_(size) {}
  uint8_t byte() {
    if (size_ == 0) return 0;
    const uint8_t b = data_[at_];
    at_ = at_ + 1 == size_ ? 0 : at_ + 1;
    return b;
  }
  float raw_float() {
    unsigned char b[4];
    for (unsigned char& c : b) c = byte();
    float v;
    std::memcpy(&v, b, sizeof v);
    return v;
  }

 private:
  const uint8_t* data_;
  size_t size_;
  size_t at_ = 0;
};

// Values a float pixel channel should be tried with besides ordinary ones.
inline float special_float(uint8_t k) {
  const float table[] = {
      std::numeric_limits<float>::quiet_NaN(),
      -std::numeric_limits<float>::quiet_NaN(),
      std::numeric_limits<float>::infinity(),
      -std::numeric_limits<float>::infinity(),
      std::numeric_limits<float>::max(),
      -std::numeric_limits<float>::max(),
      std::numeric_limits<float>::denorm_min(),
      std::numeric_limits<float>::min(),
      -0.0f,
      0.0f,
      1.0f,
      0.5f,
      0.0001f,
      0.00011f,
      1e30f,
      -1.0f,
  };
  return table[k % (sizeof table / sizeof table[0])];
}

// One float pixel channel in the encoding `mode` picks: 0, the raw bits of four bytes; 1, a byte
// over 255; 2, a special value or a byte over 255; 3, mixed by the byte itself.
inline float pixel_channel(Cycle& c, int mode) {
  switch (mode & 3) {
    case 0:
      return c.raw_float();
    case 1:
      return c.byte() / 255.0f;
    case 2: {
      const uint8_t b = c.byte();
      return b >= 0xF0 ? special_float(b) : b / 239.0f;
    }
    default: {
      const uint8_t b = c.byte();
      if (b < 0xC0) return b / 191.0f;
      if (b < 0xE0) return special_float(b);
      return c.raw_float();
    }
  }
}

// A coordinate for a mask outline or polygon: mostly small steps around the plate (so shapes cover
// pixels), sometimes a special value, sometimes any double at all.
inline double coordinate(Input& in, double scale) {
  const uint8_t b = in.byte();
  if (b < 0xE0) return (static_cast<int>(b) - 0x30) * 0.5 * scale;
  if (b < 0xF0) {
    const double table[] = {
        std::numeric_limits<double>::quiet_NaN(),
        std::numeric_limits<double>::infinity(),
        -std::numeric_limits<double>::infinity(),
        std::numeric_limits<double>::max(),
        -std::numeric_limits<double>::max(),
        1e300,
        -1e300,
        1e154,
        std::numeric_limits<double>::denorm_min(),
        -0.0,
        0.5,
        1e-300,
        4294967296.0,
        -2147483649.0,
        9.2233720368547758e18,
        0.49999999999999994,
    };
    return table[b & 15];
  }
  return in.raw<double>();
}

}  // namespace nbfuzz

#endif  // NIMBRELLE_FUZZ_SKYMATCH_FUZZ_INPUT_H
