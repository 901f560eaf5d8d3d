#include "testhost/plate_png.h"

#include <fcntl.h>
#include <png.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>

namespace nbth {

namespace {

// The signature, then IHDR's length, type, width and height: enough to know the declared size.
constexpr size_t kSignatureBytes = 8;
constexpr size_t kHeadBytes = 24;

const char* const kEndsEarly = "the plate ends before its image data does";

// The file as libpng reads it: the head already read for the size check, then the rest.
struct Source {
  FILE* file = nullptr;
  unsigned char head[kHeadBytes] = {};
  size_t head_size = 0;
  size_t head_used = kSignatureBytes;  // libpng is told the signature was read
  bool ended = false;                  // the file ran out under a read
  int read_errno = 0;                  // the system's reason when a read failed
  std::string detail;                  // libpng's last error text
};

void read_bytes(png_structp png, png_bytep data, size_t length) {
  auto* s = static_cast<Source*>(png_get_io_ptr(png));
  const size_t from_head = std::min(length, s->head_size - s->head_used);
  std::memcpy(data, s->head + s->head_used, from_head);
  s->head_used += from_head;
  const size_t rest = length - from_head;
  if (rest > 0 && std::fread(data + from_head, 1, rest, s->file) != rest) {
    if (std::ferror(s->file) != 0) {
      s->read_errno = errno;
    } else {
      s->ended = true;
    }
    png_error(png, "Read Error");
  }
}

// libpng's errors end up here: keep the text and jump back to the decoder.
void on_error(png_structp png, png_const_charp message) {
  auto* s = static_cast<Source*>(png_get_error_ptr(png));
  s->detail = message != nullptr ? message : "unreadable PNG";
  png_longjmp(png, 1);
}
void on_warning(png_structp, png_const_charp) {}

// libpng's words for image data that stops short with the file's chunks still well formed: the
// end chunk before any image data, the image data chunks ending, or their compressed stream ending.
bool data_ran_out(const std::string& detail) {
  return detail == "IEND: out of place" || detail == "Not enough image data" ||
         detail == "Not enough compressed data" || detail == "IDAT: Not enough compressed data";
}

uint32_t big_endian(const unsigned char* p) {
  return (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | uint32_t{p[3]};
}

bool checked_product(size_t a, size_t b, size_t* out) { return !__builtin_mul_overflow(a, b, out); }

// The libpng read structures, given back however the decoder leaves.
struct ReadStructs {
  png_structp png = nullptr;
  png_infop info = nullptr;
  ~ReadStructs() { png_destroy_read_struct(&png, info != nullptr ? &info : nullptr, nullptr); }
};

// Where each pixel of an n-long side samples a side of `plate_side`: under its centre.
std::vector<uint32_t> nearest(size_t n, uint32_t plate_side) {
  std::vector<uint32_t> from(n);
  for (size_t i = 0; i < n; ++i) {
    from[i] = static_cast<uint32_t>((2 * uint64_t{i} + 1) * plate_side / (2 * uint64_t{n}));
  }
  return from;
}

}  // namespace

// Decodes the rows libpng hands over one at a time into the plate's rows that sample them.
class PlateDecoder {
 public:
  static bool decode(Source& source, long width, long height, PlateImage* plate, std::string* why);
};

bool PlateDecoder::decode(Source& source, long width, long height, PlateImage* plate, std::string* why) {
  ReadStructs rs;
  rs.png = png_create_read_struct(PNG_LIBPNG_VER_STRING, &source, on_error, on_warning);
  rs.info = rs.png != nullptr ? png_create_info_struct(rs.png) : nullptr;
  if (rs.png == nullptr || rs.info == nullptr) {
    *why = "out of memory";
    return false;
  }
  png_structp png = rs.png;
  png_infop info = rs.info;
  // A libpng error jumps back to the setjmp below. After that jump, a local of this function that
  // changed since setjmp has an indeterminate value unless it is volatile, and its destructor reads
  // it too. So what changes while the rows are read lives on the heap, in an object held by a
  // pointer set before setjmp and never changed: the error branch and the destructors read only
  // locals set before setjmp (that pointer, `rs`, the arguments) and objects outside this frame.
  struct Work {
    std::vector<unsigned char> row;
    std::vector<uint32_t> from_row, from_col;
    bool image_done = false;  // every row is in: only the chunks after the image data are left
  };
  const std::unique_ptr<Work> work(new Work);
  std::vector<unsigned char>& row = work->row;
  std::vector<uint32_t>& from_row = work->from_row;
  std::vector<uint32_t>& from_col = work->from_col;
  bool& image_done = work->image_done;
  if (setjmp(png_jmpbuf(png))) {
    if (source.read_errno != 0) {
      *why = std::string("the plate cannot be read: ") + std::strerror(source.read_errno);
    } else if (source.ended && work->image_done) {
      *why = "the plate ends after its image data, before its end chunk (libpng: " + source.detail + ")";
    } else if (source.ended || data_ran_out(source.detail)) {
      *why = std::string(kEndsEarly) + " (libpng: " + source.detail + ")";
    } else {
      *why = source.detail;
    }
    return false;
  }
  png_set_read_fn(png, &source, read_bytes);
  png_set_sig_bytes(png, static_cast<int>(kSignatureBytes));
  // A header that the size check could not see (IHDR not first) still meets the limit here.
  png_set_user_limits(png, kMaxPlateSide, kMaxPlateSide);
  png_read_info(png, info);
  const png_uint_32 plate_width = png_get_image_width(png, info);
  const png_uint_32 plate_height = png_get_image_height(png, info);
  const int bit_depth = png_get_bit_depth(png, info);
  const int color_type = png_get_color_type(png, info);
  if (color_type == PNG_COLOR_TYPE_PALETTE) png_set_palette_to_rgb(png);
  if (color_type == PNG_COLOR_TYPE_GRAY && bit_depth < 8) png_set_expand_gray_1_2_4_to_8(png);
  const bool transparency = png_get_valid(png, info, PNG_INFO_tRNS) != 0;
  if (transparency) png_set_tRNS_to_alpha(png);
  if (color_type == PNG_COLOR_TYPE_GRAY || color_type == PNG_COLOR_TYPE_GRAY_ALPHA) png_set_gray_to_rgb(png);
  const bool deep = bit_depth == 16;
  if ((color_type & PNG_COLOR_MASK_ALPHA) == 0 && !transparency) {
    png_set_filler(png, deep ? 0xFFFF : 0xFF, PNG_FILLER_AFTER);
  }
  // Interlaced plates are put together here, pass by pass, so no pass needs the whole image.
  png_read_update_info(png, info);
  const size_t sample_bytes = deep ? 2 : 1;
  size_t pixel_bytes = 0, row_bytes = 0;
  if (!checked_product(4, sample_bytes, &pixel_bytes) || !checked_product(plate_width, pixel_bytes, &row_bytes) ||
      png_get_rowbytes(png, info) != row_bytes) {
    *why = "unsupported PNG layout";
    return false;
  }

  const size_t out_width = width > 0 ? static_cast<size_t>(width) : plate_width;
  const size_t out_height = height > 0 ? static_cast<size_t>(height) : plate_height;
  size_t out_samples = 0;
  if (!checked_product(out_width, 4, &out_samples)) {
    *why = "the size to decode to is too large";
    return false;
  }
  plate->width = static_cast<long>(out_width);
  plate->height = static_cast<long>(out_height);
  plate->file_width = static_cast<long>(plate_width);
  plate->file_height = static_cast<long>(plate_height);
  plate->rows_.assign(out_height, std::vector<uint16_t>());
  from_row = nearest(out_height, plate_height);
  from_col = nearest(out_width, plate_width);
  row.resize(row_bytes);

  const bool adam7 = png_get_interlace_type(png, info) == PNG_INTERLACE_ADAM7;
  const int passes = adam7 ? 7 : 1;
  for (int pass = 0; pass < passes; ++pass) {
    // libpng skips the passes an image is too small to have pixels in.
    const png_uint_32 pass_rows = adam7 ? PNG_PASS_ROWS(plate_height, pass) : plate_height;
    const png_uint_32 pass_cols = adam7 ? PNG_PASS_COLS(plate_width, pass) : plate_width;
    if (pass_rows == 0 || pass_cols == 0) continue;
    for (png_uint_32 k = 0; k < pass_rows; ++k) {
      png_read_row(png, row.data(), nullptr);
      const uint32_t y = adam7 ? PNG_ROW_FROM_PASS_ROW(k, pass) : k;
      // The first plate row sampling this row; those after it that sample it too are copies of
      // it, made once every pass is in.
      const auto first = std::lower_bound(from_row.begin(), from_row.end(), y);
      if (first == from_row.end() || *first != y) continue;
      std::vector<uint16_t>& out = plate->rows_[static_cast<size_t>(first - from_row.begin())];
      if (out.empty()) out.resize(out_samples);
      for (size_t x = 0; x < out_width; ++x) {
        const uint32_t col = from_col[x];
        if (adam7 && !PNG_COL_IN_INTERLACE_PASS(col, pass)) continue;
        const size_t j = adam7 ? (col - PNG_PASS_START_COL(pass)) >> PNG_PASS_COL_SHIFT(pass) : col;
        const unsigned char* s = row.data() + j * pixel_bytes;
        uint16_t* d = out.data() + 4 * x;
        for (int c = 0; c < 4; ++c) {
          // 8-bit samples widen exactly (v * 257); 16-bit ones are big-endian.
          d[c] = deep ? static_cast<uint16_t>((s[2 * c] << 8) | s[2 * c + 1]) : static_cast<uint16_t>(s[c] * 257u);
        }
      }
    }
  }
  image_done = true;
  png_read_end(png, nullptr);
  for (size_t y = 1; y < out_height; ++y) {
    if (from_row[y] == from_row[y - 1]) plate->rows_[y] = plate->rows_[y - 1];
  }
  return true;
}

namespace {

bool size_in_range(long width, long height) {
  return width >= 0 && height >= 0 && (width == 0) == (height == 0) && width <= kMaxPlateSide &&
         height <= kMaxPlateSide;
}

}  // namespace

PlateFile::~PlateFile() {
  if (file_ != nullptr) std::fclose(file_);
}

bool PlateFile::open(const std::string& path, std::string* why) {
  if (file_ != nullptr) std::fclose(file_);
  file_ = nullptr;
  head_size_ = 0;
  spent_ = false;
  if (path == kStandardInput) {
    // A stream of its own over a copy of the descriptor: closing it leaves standard input open.
    const int fd = fcntl(STDIN_FILENO, F_DUPFD_CLOEXEC, 0);
    file_ = fd < 0 ? nullptr : fdopen(fd, "rb");
    if (file_ == nullptr) {
      const int err = errno;
      if (fd >= 0) close(fd);
      *why = std::strerror(err);
      return false;
    }
  } else {
    file_ = std::fopen(path.c_str(), "rbe");
    if (file_ == nullptr) {
      *why = std::strerror(errno);
      return false;
    }
  }
  head_size_ = std::fread(head_, 1, kHeadBytes, file_);
  if (std::ferror(file_) != 0) {
    *why = std::string("the plate cannot be read: ") + std::strerror(errno);
    return false;
  }
  return true;
}

bool PlateFile::declared_size(long* width, long* height) const {
  if (file_ == nullptr || head_size_ != kHeadBytes || png_sig_cmp(head_, 0, kSignatureBytes) != 0 ||
      std::memcmp(head_ + 12, "IHDR", 4) != 0) {
    return false;
  }
  *width = static_cast<long>(big_endian(head_ + 16));
  *height = static_cast<long>(big_endian(head_ + 20));
  return true;
}

bool PlateFile::decode(long width, long height, PlateImage* plate, std::string* why) {
  *plate = PlateImage();
  if (!size_in_range(width, height)) {
    *why = "the size to decode to is out of range";
    return false;
  }
  if (file_ == nullptr || spent_) {
    *why = "the plate was not opened to be read";
    return false;
  }
  spent_ = true;
  static_assert(PlateFile::kHeadBytes == nbth::kHeadBytes, "the head read is the decoder's head");
  Source source;
  source.file = file_;
  std::memcpy(source.head, head_, head_size_);
  source.head_size = head_size_;
  if (png_sig_cmp(source.head, 0, std::min(source.head_size, kSignatureBytes)) != 0 || source.head_size == 0) {
    *why = "not a PNG file";
    return false;
  }
  if (source.head_size < kSignatureBytes) {
    *why = kEndsEarly;
    return false;
  }
  // The size the header declares, refused before libpng is given the file when it is too large.
  if (source.head_size == kHeadBytes && std::memcmp(source.head + 12, "IHDR", 4) == 0) {
    const uint32_t w = big_endian(source.head + 16);
    const uint32_t h = big_endian(source.head + 20);
    if (w > static_cast<uint32_t>(kMaxPlateSide) || h > static_cast<uint32_t>(kMaxPlateSide)) {
      char text[160];
      std::snprintf(text, sizeof text, "the plate is %u x %u pixels; nbhost reads plates of at most %ld pixels a side",
                    w, h, kMaxPlateSide);
      *why = text;
      return false;
    }
  }
  try {
    if (PlateDecoder::decode(source, width, height, plate, why)) return true;
  } catch (const std::bad_alloc&) {
    // The size it was being decoded to, and what that takes (8 bytes a pixel), when it got that far.
    *why = "out of memory";
    if (plate->width > 0 && plate->height > 0) {
      char text[128];
      std::snprintf(text, sizeof text, " decoding it at %ld x %ld pixels (%.1f MB)", plate->width, plate->height,
                    static_cast<double>(plate->width) * static_cast<double>(plate->height) * 8.0 / 1e6);
      *why += text;
    }
  }
  *plate = PlateImage();
  return false;
}

bool read_plate_png(const std::string& path, long width, long height, PlateImage* plate, std::string* why) {
  *plate = PlateImage();
  if (!size_in_range(width, height)) {
    *why = "the size to decode to is out of range";
    return false;
  }
  PlateFile file;
  return file.open(path, why) && file.decode(width, height, plate, why);
}

bool read_plate_size(const std::string& path, long* width, long* height) {
  PlateFile file;
  std::string why;
  return file.open(path, &why) && file.declared_size(width, height);
}

}  // namespace nbth
