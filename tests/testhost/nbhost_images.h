// What nbhost wrote, read back: files as bytes, whole PNGs, a stream of PNGs back to back, and the
// temporary files it leaves (or should not leave) in a folder.
#ifndef NIMBRELLE_TESTS_TESTHOST_NBHOST_IMAGES_H
#define NIMBRELLE_TESTS_TESTHOST_NBHOST_IMAGES_H

#include <png.h>

#include <cstdint>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "nbhost_files.h"

inline std::string file_text(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

inline void write_text(const std::string& path, const std::string& text) {
  std::ofstream out(path, std::ios::binary);
  out << text;
}

// Whether `bytes` are one whole 8-bit RGBA PNG of width x height that libpng reads to its end,
// with nothing after its end.
inline bool whole_png(const std::string& bytes, int width, int height) {
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_memory(&image, bytes.data(), bytes.size())) return false;
  image.format = PNG_FORMAT_RGBA;
  std::vector<unsigned char> pixels(PNG_IMAGE_SIZE(image));
  const bool read = png_image_finish_read(&image, nullptr, pixels.data(), 0, nullptr) != 0;
  const bool sized = static_cast<int>(image.width) == width && static_cast<int>(image.height) == height;
  // The last chunk is IEND and the file ends with it.
  const bool ends = bytes.size() >= 12 && bytes.compare(bytes.size() - 8, 4, "IEND") == 0;
  return read && sized && ends;
}

// A stream of PNGs back to back cut into its files by their chunks (signature, then length, type,
// data and CRC up to IEND). Whatever follows the last whole one, or does not start as a PNG, is
// returned last as it is, so that it shows.
inline std::vector<std::string> split_pngs(const std::string& bytes) {
  static const std::string kSignature("\x89PNG\r\n\x1a\n", 8);
  std::vector<std::string> files;
  size_t at = 0;
  while (at < bytes.size()) {
    size_t end = std::string::npos;
    if (bytes.compare(at, kSignature.size(), kSignature) == 0) {
      for (size_t chunk = at + kSignature.size(); chunk + 12 <= bytes.size();) {
        const auto* p = reinterpret_cast<const unsigned char*>(bytes.data() + chunk);
        const uint64_t length = (uint64_t{p[0]} << 24) | (uint64_t{p[1]} << 16) | (uint64_t{p[2]} << 8) | p[3];
        const uint64_t next = chunk + 12 + length;
        if (next > bytes.size()) break;
        if (bytes.compare(chunk + 4, 4, "IEND") == 0) {
          end = static_cast<size_t>(next);
          break;
        }
        chunk = static_cast<size_t>(next);
      }
    }
    if (end == std::string::npos) {
      files.push_back(bytes.substr(at));
      break;
    }
    files.push_back(bytes.substr(at, end - at));
    at = end;
  }
  return files;
}

// The names in a folder that are nbhost's temporary files (".NAME.XXXXXX").
inline std::vector<std::string> hidden_entries(const std::string& dir) {
  std::vector<std::string> hidden;
  for (const std::string& n : folder_entries(dir)) {
    if (!n.empty() && n[0] == '.') hidden.push_back(n);
  }
  return hidden;
}

#endif  // NIMBRELLE_TESTS_TESTHOST_NBHOST_IMAGES_H
