// What the CPU frame driver needs around the per-pixel renderer: the pixel I/O of each world format,
// the per-frame toon buffers, and pass two's gather of one pixel (toon_aa_pixel).
#ifndef NIMBRELLE_FRAME_IO_H
#define NIMBRELLE_FRAME_IO_H

#include <cstddef>
#include <cstdint>

#include "renderer/nb_shared.inl"

namespace nb_frame {

// ---------------------------------------------------------------------------------------------------
// Pixel I/O. Each format names its channel type, where R, G, B and A sit among the pixel's four
// channels, how a stored channel reads as a float and how a computed float is stored.
// ---------------------------------------------------------------------------------------------------

// 8-bit ARGB: A, R, G, B bytes.
struct Argb8 {
  typedef unsigned char Chan;
  static constexpr int kR = 1, kG = 2, kB = 3, kA = 0;
  static float read(Chan v) { return static_cast<float>(v) * 0.003921569f; }
  static Chan color(float v) { return static_cast<Chan>(static_cast<int>(nb_clamp(v, 0.0f, 1.0f) * 255.0f + 0.5f)); }
  static Chan alpha(float v) { return color(v); }
};

// 16-bit ARGB: A, R, G, B unsigned 16-bit channels; white is 32768 and stored values above it read
// above 1.
struct Argb16 {
  typedef std::uint16_t Chan;
  static constexpr int kR = 1, kG = 2, kB = 3, kA = 0;
  static float read(Chan v) { return static_cast<float>(v) * 3.0517578125e-05f; }  // 2^-15
  static Chan color(float v) { return static_cast<Chan>(static_cast<int>(nb_clamp(v, 0.0f, 1.0f) * 32768.0f + 0.5f)); }
  static Chan alpha(float v) { return color(v); }
};

// 32-bit float ARGB: colour is stored as computed (out-of-range values survive), alpha in [0, 1].
struct ArgbFloat {
  typedef float Chan;
  static constexpr int kR = 1, kG = 2, kB = 3, kA = 0;
  static float read(Chan v) { return v; }
  static Chan color(float v) { return v; }
  static Chan alpha(float v) { return nb_clamp(v, 0.0f, 1.0f); }
};

// float4 BGRA, the GPU buffers' layout: everything as computed (alpha is already in [0, 1]).
struct BgraFloat4 {
  typedef float Chan;
  static constexpr int kR = 2, kG = 1, kB = 0, kA = 3;
  static float read(Chan v) { return v; }
  static Chan color(float v) { return v; }
  static Chan alpha(float v) { return v; }
};

template <class F>
inline nb_rgba read_pixel(const typename F::Chan* p) {
  nb_rgba c;
  c.r = F::read(p[F::kR]);
  c.g = F::read(p[F::kG]);
  c.b = F::read(p[F::kB]);
  c.a = F::read(p[F::kA]);
  return c;
}

template <class F>
inline float read_alpha(const typename F::Chan* p) {
  return F::read(p[F::kA]);
}

template <class F>
inline void write_pixel(typename F::Chan* p, nb_rgba c) {
  p[F::kR] = F::color(c.r);
  p[F::kG] = F::color(c.g);
  p[F::kB] = F::color(c.b);
  p[F::kA] = F::alpha(c.a);
}

// ---------------------------------------------------------------------------------------------------
// Toon buffers: the ToonRecord per output pixel and (CPU worlds only) the encoded colour of every pixel
// before it was converted to the world's format. Taken without throwing; a size that does not fit in
// memory's address range saturates and fails, and a failure means the frame simply has no toon pass.
// ---------------------------------------------------------------------------------------------------

// a x b x c, or SIZE_MAX when the product does not fit.
std::size_t saturating_bytes(std::size_t a, std::size_t b, std::size_t c);

// The allocation the toon buffers use: null for SIZE_MAX (an impossible size) or when memory is
// short, never an exception. Blocks are released with ::operator delete.
typedef void* (*RawAlloc)(std::size_t bytes);
void* nothrow_alloc(std::size_t bytes);

class ToonBuffers {
 public:
  ToonBuffers() = default;
  ToonBuffers(const ToonBuffers&) = delete;
  ToonBuffers& operator=(const ToonBuffers&) = delete;
  ~ToonBuffers() { release(); }

  // Records for w x h pixels and, when colour_copy is set, the colour copy; false (and nothing held)
  // when either cannot be had. `alloc` is for tests that make an allocation fail.
  bool allocate(int w, int h, bool colour_copy, RawAlloc alloc = nothrow_alloc);
  void release();

  ToonRecord* records() const { return records_; }
  nb_rgba* colour() const { return colour_; }

 private:
  ToonRecord* records_ = nullptr;
  nb_rgba* colour_ = nullptr;
};

// Pass two of one pixel on the CPU: gathers the pixel's records and its eight neighbours' coordinates
// (-1 beyond the frame) and anti-aliases its pass-one colour `own`; srcA is the source pixel's alpha
// (0 when there is none).
nb_rgba toon_aa_pixel(const NBParams& P, const ToonRecord* recs, int W, int H, int x, int y, nb_rgba own,
                      float srcA);

}  // namespace nb_frame

#endif  // NIMBRELLE_FRAME_IO_H
