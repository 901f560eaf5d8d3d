// PNG files put together chunk by chunk, for plates that declare more than they hold.
#ifndef NIMBRELLE_TESTS_TESTHOST_PNG_CHUNKS_H
#define NIMBRELLE_TESTS_TESTHOST_PNG_CHUNKS_H

#include <zlib.h>

#include <cstddef>
#include <cstdint>
#include <fstream>
#include <string>
#include <vector>

namespace png_chunks {

// A chunk: its length, type, data and CRC.
inline void put_chunk(std::vector<char>& to, const char* type, const std::vector<unsigned char>& data) {
  std::vector<unsigned char> typed(type, type + 4);
  typed.insert(typed.end(), data.begin(), data.end());
  const uint32_t crc = static_cast<uint32_t>(crc32(0, typed.data(), static_cast<uInt>(typed.size())));
  const uint32_t length = static_cast<uint32_t>(data.size());
  for (int s = 24; s >= 0; s -= 8) to.push_back(static_cast<char>(length >> s));
  to.insert(to.end(), typed.begin(), typed.end());
  for (int s = 24; s >= 0; s -= 8) to.push_back(static_cast<char>(crc >> s));
}

inline std::vector<unsigned char> ihdr(uint32_t width, uint32_t height) {
  std::vector<unsigned char> d;
  for (uint32_t v : {width, height}) {
    for (int s = 24; s >= 0; s -= 8) d.push_back(static_cast<unsigned char>(v >> s));
  }
  for (unsigned char b : {8, 2, 0, 0, 0}) d.push_back(b);  // 8-bit RGB, not interlaced
  return d;
}

// A PNG that declares width x height 8-bit RGB pixels and holds `rows` rows of them (compressed;
// the stream is finished when `finished`), with IEND after when `iend`.
inline std::vector<char> declaring(uint32_t width, uint32_t height, unsigned rows, bool finished, bool iend) {
  std::vector<char> png = {'\x89', 'P', 'N', 'G', '\r', '\n', '\x1a', '\n'};
  put_chunk(png, "IHDR", ihdr(width, height));
  if (rows > 0) {
    // Each row: filter type 0, then mid-gray samples.
    const size_t row_bytes = 1 + 3 * static_cast<size_t>(width);
    std::vector<unsigned char> raw(rows * row_bytes, 0x80);
    for (size_t r = 0; r < rows; ++r) raw[r * row_bytes] = 0;
    std::vector<unsigned char> packed(compressBound(static_cast<uLong>(raw.size())));
    z_stream z{};
    deflateInit(&z, 9);
    z.next_in = raw.data();
    z.avail_in = static_cast<uInt>(raw.size());
    z.next_out = packed.data();
    z.avail_out = static_cast<uInt>(packed.size());
    deflate(&z, finished ? Z_FINISH : Z_SYNC_FLUSH);
    packed.resize(z.total_out);
    deflateEnd(&z);
    put_chunk(png, "IDAT", packed);
  }
  if (iend) put_chunk(png, "IEND", {});
  return png;
}

inline void write_file(const std::string& path, const std::vector<char>& bytes) {
  std::ofstream(path, std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

}  // namespace png_chunks

#endif  // NIMBRELLE_TESTS_TESTHOST_PNG_CHUNKS_H
