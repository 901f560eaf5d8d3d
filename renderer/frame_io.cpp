#include "renderer/frame_io.h"

#include <cstdint>
#include <new>

namespace nb_frame {

std::size_t saturating_bytes(std::size_t a, std::size_t b, std::size_t c) {
  std::size_t ab = 0;
  std::size_t abc = 0;
  if (__builtin_mul_overflow(a, b, &ab) || __builtin_mul_overflow(ab, c, &abc)) return SIZE_MAX;
  return abc;
}

void* nothrow_alloc(std::size_t bytes) {
  // A saturated size is never handed to the allocator: it cannot succeed, and some allocators treat
  // such a request as a fatal error rather than returning null.
  if (bytes == SIZE_MAX) return nullptr;
  return ::operator new(bytes, std::nothrow);
}

bool ToonBuffers::allocate(int w, int h, bool colour_copy, RawAlloc alloc) {
  release();
  const std::size_t uw = w > 0 ? static_cast<std::size_t>(w) : 0;
  const std::size_t uh = h > 0 ? static_cast<std::size_t>(h) : 0;
  // One byte at least, so an empty frame still gets a buffer to point at.
  std::size_t rec_bytes = saturating_bytes(uw, uh, sizeof(ToonRecord));
  if (rec_bytes == 0) rec_bytes = 1;
  records_ = static_cast<ToonRecord*>(alloc(rec_bytes));
  if (records_ == nullptr) return false;
  if (colour_copy) {
    std::size_t col_bytes = saturating_bytes(uw, uh, sizeof(nb_rgba));
    if (col_bytes == 0) col_bytes = 1;
    colour_ = static_cast<nb_rgba*>(alloc(col_bytes));
    if (colour_ == nullptr) {
      release();
      return false;
    }
  }
  return true;
}

void ToonBuffers::release() {
  ::operator delete(records_);
  ::operator delete(colour_);
  records_ = nullptr;
  colour_ = nullptr;
}

nb_rgba toon_aa_pixel(const NBParams& P, const ToonRecord* recs, int W, int H, int x, int y, nb_rgba own,
                      float srcA) {
  const std::int64_t w = W;
  const ToonRecord& self = recs[static_cast<std::int64_t>(y) * w + x];
  nb_rgba oLine;
  oLine.r = self.line.z;
  oLine.g = self.line.y;
  oLine.b = self.line.x;
  oLine.a = own.a;
  nb_rgba oEdge;
  oEdge.r = self.edge.z;
  oEdge.g = self.edge.y;
  oEdge.b = self.edge.x;
  oEdge.a = nb_toon_edge_alpha(P, self.edge.w, srcA);

  // Neighbour order: left, right, up, down, up-left, up-right, down-left, down-right.
  static const int kDx[8] = {-1, 1, 0, 0, -1, 1, -1, 1};
  static const int kDy[8] = {0, 0, -1, 1, -1, -1, 1, 1};
  float nb[8];
  float na[8];
  for (int k = 0; k < 8; ++k) {
    const int nx = x + kDx[k];
    const int ny = y + kDy[k];
    if (nx < 0 || nx >= W || ny < 0 || ny >= H) {
      nb[k] = -1.0f;
      na[k] = -1.0f;
      continue;
    }
    const ToonRecord& r = recs[static_cast<std::int64_t>(ny) * w + nx];
    nb[k] = r.line.w;
    na[k] = r.edge.w;
  }
  return nb_toon_aa(P, own, oLine, self.line.w, nb, oEdge, self.edge.w, na);
}

}  // namespace nb_frame
