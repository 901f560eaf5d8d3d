// A PNG plate read for a layer of a given size: decoded row by row straight into that size, so that
// memory follows the layer and not the size of the file. Used by `nbhost` for --plate and skymatch.
#ifndef NIMBRELLE_TESTHOST_PLATE_PNG_H
#define NIMBRELLE_TESTHOST_PLATE_PNG_H

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace nbth {

// The largest plate side read, in pixels: the host's largest layer. A plate without a size of its
// own to fill becomes a comp of its size, which the host holds to the same limit.
constexpr long kMaxPlateSide = 30000;

// A plate's pixels at the size they were decoded to: 16-bit straight RGBA (0..65535), rows from the
// top.
class PlateImage {
 public:
  long width = 0, height = 0;            // the size decoded to
  long file_width = 0, file_height = 0;  // the size the file declares

  const uint16_t* row(long y) const { return rows_[static_cast<size_t>(y)].data(); }
  const uint16_t* pixel(long x, long y) const { return row(y) + 4 * static_cast<size_t>(x); }

 private:
  friend class PlateDecoder;
  // One block per row, made when the file's data first reaches it: a file that declares more than
  // it holds costs no more than what it holds.
  std::vector<std::vector<uint16_t>> rows_;
};

// A plate opened to be read once, start to end: its header first (the size it declares, so that a
// size the process cannot hold is refused before anything is decoded), then its pixels from the
// same stream. A pipe or standard input can be read only once, so nothing opens the file again
// between the two; a file on disk is read the same way.
class PlateFile {
 public:
  // The name that means standard input.
  static constexpr const char* kStandardInput = "-";

  PlateFile() = default;
  ~PlateFile();
  PlateFile(const PlateFile&) = delete;
  PlateFile& operator=(const PlateFile&) = delete;

  // Opens `path` ("-": standard input, which stays open for the process) and reads its first
  // bytes, no more than the signature and the header chunk. False with the system's reason when it
  // cannot be opened or read.
  bool open(const std::string& path, std::string* why);
  // The size the header declares; false when the first bytes are not a PNG signature and its
  // header chunk (decode() then says what is wrong).
  bool declared_size(long* width, long* height) const;
  // Decodes the rest of the stream as read_plate_png() does. Once only: the stream is spent after.
  bool decode(long width, long height, PlateImage* plate, std::string* why);

 private:
  static constexpr size_t kHeadBytes = 24;  // the signature, then IHDR's length, type, width and height
  FILE* file_ = nullptr;
  unsigned char head_[kHeadBytes] = {};
  size_t head_size_ = 0;
  bool spent_ = false;
};

// Reads an 8- or 16-bit PNG of any colour type (palette and gray images become RGB, images without
// alpha get an opaque one, interlaced ones are put together) scaled nearest-pixel to width x height:
// each pixel takes the plate pixel under its centre. A width or height of 0 keeps the plate's own
// size. A plate larger than kMaxPlateSide a side is refused from its header, before anything is
// decoded. False with a reason a person can act on, libpng's own words after it where it has some.
bool read_plate_png(const std::string& path, long width, long height, PlateImage* plate, std::string* why);

// The size a PNG's header declares, read from its first bytes without decoding anything; false when
// the file cannot be read or does not start with a PNG signature and its header chunk.
bool read_plate_size(const std::string& path, long* width, long* height);

}  // namespace nbth

#endif  // NIMBRELLE_TESTHOST_PLATE_PNG_H
