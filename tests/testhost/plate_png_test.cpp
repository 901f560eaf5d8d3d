// PNG plates decoded row by row into the size they fill: the same pixels as decoding the whole
// image and then sampling it, for every colour type, depth and interlacing; files that stop short
// or declare too much are refused in words, and before anything the size of the declaration is
// made.
#include "testhost/plate_png.h"

#include <gtest/gtest.h>
#include <png.h>

#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <new>
#include <string>
#include <vector>

#include "tests/testhost/png_chunks.h"

namespace fs = std::filesystem;

// Every allocation through operator new, counted while a test asks: the decoder's own buffers are
// all made this way (libpng's few row-sized ones come from malloc).
namespace {
std::atomic<bool> g_counting{false};
std::atomic<size_t> g_largest{0};
std::atomic<size_t> g_total{0};
}  // namespace

void* operator new(size_t n) {
  if (g_counting.load(std::memory_order_relaxed)) {
    g_total += n;
    size_t seen = g_largest.load();
    while (n > seen && !g_largest.compare_exchange_weak(seen, n)) {
    }
  }
  void* p = std::malloc(n == 0 ? 1 : n);
  if (p == nullptr) throw std::bad_alloc();
  return p;
}
// The replacements pair with the operator new above, which takes its memory from malloc.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, size_t) noexcept { std::free(p); }
#pragma GCC diagnostic pop

namespace {

struct AllocationWindow {
  AllocationWindow() {
    g_largest = 0;
    g_total = 0;
    g_counting = true;
  }
  ~AllocationWindow() { g_counting = false; }
};

std::string fresh_folder(const std::string& name) {
  const fs::path dir = fs::temp_directory_path() / ("plate_png_" + name + "_" + std::to_string(::getpid()));
  fs::remove_all(dir);
  fs::create_directories(dir);
  return dir.string();
}

// A sample value of `bits` bits that differs from pixel to pixel and channel to channel.
unsigned sample(unsigned x, unsigned y, unsigned c, int bits) {
  uint32_t h = x * 73856093u ^ y * 19349663u ^ (c + 1) * 83492791u;
  h ^= h >> 13;
  h *= 0x5bd1e995u;
  h ^= h >> 15;
  return h & ((1u << bits) - 1u);
}

struct Layout {
  const char* name;
  int color_type;
  int bit_depth;
  bool trns;  // a tRNS chunk: transparent palette entries or one transparent colour
};

int channels_of(int color_type) {
  switch (color_type) {
    case PNG_COLOR_TYPE_GRAY: return 1;
    case PNG_COLOR_TYPE_GRAY_ALPHA: return 2;
    case PNG_COLOR_TYPE_RGB: return 3;
    case PNG_COLOR_TYPE_RGB_ALPHA: return 4;
    default: return 1;  // palette indices
  }
}

// Writes a plate of the layout, its samples from sample(); the transparent colour of a tRNS
// layout is the colour of pixel (0, 0), so it shows up.
bool write_plate(const std::string& path, const Layout& layout, unsigned width, unsigned height, bool interlaced) {
  FILE* f = std::fopen(path.c_str(), "wb");
  if (f == nullptr) return false;
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png_create_info_struct(png);
  if (setjmp(png_jmpbuf(png))) {
    png_destroy_write_struct(&png, &info);
    std::fclose(f);
    return false;
  }
  png_init_io(png, f);
  png_set_IHDR(png, info, width, height, layout.bit_depth, layout.color_type,
               interlaced ? PNG_INTERLACE_ADAM7 : PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
               PNG_FILTER_TYPE_DEFAULT);
  const int bits = layout.bit_depth;
  const int channels = channels_of(layout.color_type);
  if (layout.color_type == PNG_COLOR_TYPE_PALETTE) {
    std::vector<png_color> palette(1u << bits);
    for (unsigned i = 0; i < palette.size(); ++i) {
      palette[i] = png_color{static_cast<png_byte>(sample(i, 0, 0, 8)), static_cast<png_byte>(sample(i, 0, 1, 8)),
                             static_cast<png_byte>(sample(i, 0, 2, 8))};
    }
    png_set_PLTE(png, info, palette.data(), static_cast<int>(palette.size()));
    if (layout.trns) {
      std::vector<png_byte> alpha(palette.size() / 2 + 1);
      for (unsigned i = 0; i < alpha.size(); ++i) alpha[i] = static_cast<png_byte>(sample(i, 1, 3, 8));
      png_set_tRNS(png, info, alpha.data(), static_cast<int>(alpha.size()), nullptr);
    }
  } else if (layout.trns) {
    png_color_16 colour{};
    colour.gray = static_cast<png_uint_16>(sample(0, 0, 0, bits));
    colour.red = static_cast<png_uint_16>(sample(0, 0, 0, bits));
    colour.green = static_cast<png_uint_16>(sample(0, 0, 1, bits));
    colour.blue = static_cast<png_uint_16>(sample(0, 0, 2, bits));
    png_set_tRNS(png, info, nullptr, 0, &colour);
  }
  png_write_info(png, info);
  // Rows packed as the file holds them: samples of `bits` bits, most significant first.
  const size_t row_bytes = (static_cast<size_t>(width) * channels * bits + 7) / 8;
  std::vector<std::vector<png_byte>> rows(height, std::vector<png_byte>(row_bytes, 0));
  std::vector<png_bytep> pointers(height);
  for (unsigned y = 0; y < height; ++y) {
    for (unsigned x = 0; x < width; ++x) {
      for (int c = 0; c < channels; ++c) {
        unsigned v = sample(x, y, static_cast<unsigned>(c), bits);
        // The transparent colour sits at (0, 0) and on every seventh pixel.
        if (layout.trns && layout.color_type != PNG_COLOR_TYPE_PALETTE && (x + y) % 7 == 0) {
          v = sample(0, 0, static_cast<unsigned>(c), bits);
        }
        const size_t bit = (static_cast<size_t>(x) * channels + static_cast<size_t>(c)) * bits;
        if (bits == 16) {
          rows[y][bit / 8] = static_cast<png_byte>(v >> 8);
          rows[y][bit / 8 + 1] = static_cast<png_byte>(v & 0xFF);
        } else {
          rows[y][bit / 8] |= static_cast<png_byte>(v << (8 - bits - bit % 8));
        }
      }
    }
    pointers[y] = rows[y].data();
  }
  png_write_image(png, pointers.data());
  png_write_end(png, nullptr);
  png_destroy_write_struct(&png, &info);
  return std::fclose(f) == 0;
}

// The plate as it was read before decoding went row by row: the whole image through libpng's
// own interlace handling and expansion to 8- or 16-bit RGBA, then each pixel of width x height
// taking the plate pixel under its centre.
std::vector<uint16_t> whole_then_scaled(const std::string& path, unsigned to_width, unsigned to_height) {
  FILE* f = std::fopen(path.c_str(), "rb");
  png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png_create_info_struct(png);
  std::vector<png_byte> bytes;
  std::vector<png_bytep> rows;
  std::vector<uint16_t> out;
  if (setjmp(png_jmpbuf(png))) {
    png_destroy_read_struct(&png, &info, nullptr);
    std::fclose(f);
    return {};
  }
  png_init_io(png, f);
  png_read_info(png, info);
  const unsigned w = png_get_image_width(png, info), h = png_get_image_height(png, info);
  const bool deep = png_get_bit_depth(png, info) == 16;
  const int type = png_get_color_type(png, info);
  const bool trns = png_get_valid(png, info, PNG_INFO_tRNS) != 0;
  png_set_expand(png);
  png_set_gray_to_rgb(png);
  if ((type & PNG_COLOR_MASK_ALPHA) == 0 && !trns) png_set_add_alpha(png, deep ? 0xFFFF : 0xFF, PNG_FILLER_AFTER);
  png_set_interlace_handling(png);
  png_read_update_info(png, info);
  const size_t row_bytes = png_get_rowbytes(png, info);
  bytes.resize(row_bytes * h);
  rows.resize(h);
  for (unsigned y = 0; y < h; ++y) rows[y] = bytes.data() + y * row_bytes;
  png_read_image(png, rows.data());
  png_destroy_read_struct(&png, &info, nullptr);
  std::fclose(f);
  const unsigned width = to_width != 0 ? to_width : w;
  const unsigned height = to_height != 0 ? to_height : h;
  out.resize(static_cast<size_t>(width) * height * 4);
  for (unsigned y = 0; y < height; ++y) {
    const size_t py = (2 * static_cast<size_t>(y) + 1) * h / (2 * static_cast<size_t>(height));
    for (unsigned x = 0; x < width; ++x) {
      const size_t px = (2 * static_cast<size_t>(x) + 1) * w / (2 * static_cast<size_t>(width));
      for (size_t c = 0; c < 4; ++c) {
        const png_byte* s = rows[py] + (px * 4 + c) * (deep ? 2 : 1);
        out[(static_cast<size_t>(y) * width + x) * 4 + c] =
            deep ? static_cast<uint16_t>((s[0] << 8) | s[1]) : static_cast<uint16_t>(s[0] * 257u);
      }
    }
  }
  return out;
}

const Layout kLayouts[] = {
    {"rgb8", PNG_COLOR_TYPE_RGB, 8, false},           {"rgba8", PNG_COLOR_TYPE_RGB_ALPHA, 8, false},
    {"rgb16", PNG_COLOR_TYPE_RGB, 16, false},         {"rgba16", PNG_COLOR_TYPE_RGB_ALPHA, 16, false},
    {"gray1", PNG_COLOR_TYPE_GRAY, 1, false},         {"gray2", PNG_COLOR_TYPE_GRAY, 2, false},
    {"gray4", PNG_COLOR_TYPE_GRAY, 4, false},         {"gray8", PNG_COLOR_TYPE_GRAY, 8, false},
    {"gray16", PNG_COLOR_TYPE_GRAY, 16, false},       {"gray_alpha8", PNG_COLOR_TYPE_GRAY_ALPHA, 8, false},
    {"gray_alpha16", PNG_COLOR_TYPE_GRAY_ALPHA, 16, false},
    {"palette1", PNG_COLOR_TYPE_PALETTE, 1, false},   {"palette8", PNG_COLOR_TYPE_PALETTE, 8, false},
    {"palette4_trns", PNG_COLOR_TYPE_PALETTE, 4, true}, {"gray8_trns", PNG_COLOR_TYPE_GRAY, 8, true},
    {"gray2_trns", PNG_COLOR_TYPE_GRAY, 2, true},     {"rgb8_trns", PNG_COLOR_TYPE_RGB, 8, true},
    {"rgb16_trns", PNG_COLOR_TYPE_RGB, 16, true},
};

// Plate sizes down to those too small for some interlace passes, and sizes to decode to: its own
// (0 x 0), smaller, larger, and larger one way and smaller the other.
struct Size {
  unsigned width, height;
};
const Size kPlateSizes[] = {{1, 1}, {3, 2}, {9, 7}, {37, 23}};
const Size kDecodeSizes[] = {{0, 0}, {1, 1}, {5, 3}, {80, 51}, {40, 2}, {2, 29}};

TEST(PlatePng, RowByRowEqualsTheWholeImageScaled) {
  const std::string dir = fresh_folder("equal");
  for (const Layout& layout : kLayouts) {
    for (const bool interlaced : {false, true}) {
      for (const Size& plate_size : kPlateSizes) {
        const std::string path = dir + "/" + layout.name + (interlaced ? "_adam7" : "") + ".png";
        ASSERT_TRUE(write_plate(path, layout, plate_size.width, plate_size.height, interlaced)) << path;
        for (const Size& size : kDecodeSizes) {
          SCOPED_TRACE(std::string(layout.name) + (interlaced ? " interlaced " : " ") +
                       std::to_string(plate_size.width) + "x" + std::to_string(plate_size.height) + " to " +
                       std::to_string(size.width) + "x" + std::to_string(size.height));
          const std::vector<uint16_t> expected = whole_then_scaled(path, size.width, size.height);
          ASSERT_FALSE(expected.empty());
          nbth::PlateImage plate;
          std::string why;
          ASSERT_TRUE(nbth::read_plate_png(path, size.width, size.height, &plate, &why)) << why;
          const long width = size.width != 0 ? size.width : plate_size.width;
          const long height = size.height != 0 ? size.height : plate_size.height;
          ASSERT_EQ(plate.width, width);
          ASSERT_EQ(plate.height, height);
          EXPECT_EQ(plate.file_width, static_cast<long>(plate_size.width));
          EXPECT_EQ(plate.file_height, static_cast<long>(plate_size.height));
          std::vector<uint16_t> got;
          for (long y = 0; y < height; ++y) got.insert(got.end(), plate.row(y), plate.row(y) + 4 * width);
          ASSERT_EQ(got, expected);
        }
      }
    }
  }
  fs::remove_all(dir);
}

std::vector<char> bytes_of(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<char>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

TEST(PlatePng, AFileThatStopsShortSaysSo) {
  const std::string dir = fresh_folder("short");
  const Layout rgb8{"rgb8", PNG_COLOR_TYPE_RGB, 8, false};
  ASSERT_TRUE(write_plate(dir + "/whole.png", rgb8, 300, 200, false));
  ASSERT_TRUE(write_plate(dir + "/adam7.png", rgb8, 300, 200, true));
  const std::vector<char> whole = bytes_of(dir + "/whole.png");
  const std::vector<char> adam7 = bytes_of(dir + "/adam7.png");
  ASSERT_GT(whole.size(), 1000u);
  const std::string ends = "the plate ends before its image data does (libpng: ";
  struct Case {
    const char* name;
    std::vector<char> bytes;
    std::string says;
  } cases[] = {
      {"cut in its image data", std::vector<char>(whole.begin(), whole.begin() + whole.size() / 2), ends + "Read Error)"},
      {"interlaced, cut in its image data", std::vector<char>(adam7.begin(), adam7.begin() + adam7.size() / 2),
       ends + "Read Error)"},
      {"cut after its signature", std::vector<char>(whole.begin(), whole.begin() + 8), ends + "Read Error)"},
      {"cut in its signature", std::vector<char>(whole.begin(), whole.begin() + 5),
       "the plate ends before its image data does"},
      {"cut in its header", std::vector<char>(whole.begin(), whole.begin() + 20), ends + "Read Error)"},
      // The 138-byte liar: 20000 x 20000 declared, one row given, then the end chunk.
      {"one row of 20000 and the end", png_chunks::declaring(20000, 20000, 1, true, true), ends + "Not enough image data)"},
      {"one row, the stream unfinished", png_chunks::declaring(20000, 20000, 1, false, true), ends + "Not enough image data)"},
      {"no image data, the end", png_chunks::declaring(64, 64, 0, false, true), ends + "IEND: out of place)"},
      {"no image data, no end", png_chunks::declaring(64, 64, 0, false, false), ends + "Read Error)"},
      {"its image whole, its end cut off", std::vector<char>(whole.begin(), whole.end() - 12),
       "the plate ends after its image data, before its end chunk (libpng: Read Error)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = dir + "/cut.png";
    png_chunks::write_file(path, c.bytes);
    nbth::PlateImage plate;
    std::string why;
    EXPECT_FALSE(nbth::read_plate_png(path, 0, 0, &plate, &why));
    EXPECT_EQ(why, c.says);
    EXPECT_EQ(plate.width, 0);
  }
  fs::remove_all(dir);
}

// A header that declares more than the limit is refused from the header alone, before libpng
// reads further or any buffer of the declared size exists; one within it that holds a single row
// costs no more than that row, whatever it declares.
TEST(PlatePng, TheDeclaredSizeIsCheckedBeforeAnythingIsMade) {
  const std::string dir = fresh_folder("large");
  struct Case {
    uint32_t width, height;
    long decode_width, decode_height;
    std::string says;  // empty: within the limit, and the data runs out
  } cases[] = {
      {30001, 10, 0, 0, "the plate is 30001 x 10 pixels; nbhost reads plates of at most 30000 pixels a side"},
      {10, 30001, 0, 0, "the plate is 10 x 30001 pixels; nbhost reads plates of at most 30000 pixels a side"},
      {40000, 40000, 192, 108, "the plate is 40000 x 40000 pixels; nbhost reads plates of at most 30000 pixels a side"},
      {4294967295u, 1, 0, 0, "the plate is 4294967295 x 1 pixels; nbhost reads plates of at most 30000 pixels a side"},
      {30000, 30000, 0, 0, ""},
      {20000, 20000, 0, 0, ""},
      {20000, 20000, 192, 108, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.width) + " x " + std::to_string(c.height));
    const std::string path = dir + "/declared.png";
    png_chunks::write_file(path, png_chunks::declaring(c.width, c.height, c.says.empty() ? 1 : 0, true, true));
    nbth::PlateImage plate;
    std::string why;
    bool read = true;
    {
      AllocationWindow window;
      read = nbth::read_plate_png(path, c.decode_width, c.decode_height, &plate, &why);
    }
    EXPECT_FALSE(read);
    if (c.says.empty()) {
      EXPECT_EQ(why, "the plate ends before its image data does (libpng: Not enough image data)");
      // The table of rows, a row of the file and a decoded row or two.
      EXPECT_LT(g_total.load(), 2u << 20);
    } else {
      EXPECT_EQ(why, c.says);
      EXPECT_LT(g_total.load(), 4096u);
    }
  }
  fs::remove_all(dir);
}

// The size a header declares, read without decoding: the width, then the height, as the file has
// them (a plate that is not square tells the two apart); a file that is no PNG header gives none.
TEST(PlatePng, TheHeaderGivesTheWidthThenTheHeight) {
  const std::string dir = fresh_folder("header_size");
  const struct {
    uint32_t width, height;
  } kSizes[] = {{30000, 8}, {8, 30000}, {1920, 1080}, {1, 4294967295u}, {4294967295u, 2}, {64, 64}};
  for (const auto& size : kSizes) {
    SCOPED_TRACE(std::to_string(size.width) + " x " + std::to_string(size.height));
    const std::string path = dir + "/declared.png";
    png_chunks::write_file(path, png_chunks::declaring(size.width, size.height, 0, false, false));
    long width = -1, height = -1;
    ASSERT_TRUE(nbth::read_plate_size(path, &width, &height));
    EXPECT_EQ(width, static_cast<long>(size.width));
    EXPECT_EQ(height, static_cast<long>(size.height));
  }
  const std::vector<char> header = png_chunks::declaring(30000, 8, 0, false, false);
  const struct {
    const char* name;
    std::vector<char> bytes;
  } kNotHeaders[] = {
      {"empty", {}},
      {"text", std::vector<char>(40, 'x')},
      {"cut before the height", std::vector<char>(header.begin(), header.begin() + 22)},
      {"another chunk first", [&header] {
         std::vector<char> b = header;
         b[12] = 'g';  // "gHDR"
         return b;
       }()},
  };
  for (const auto& c : kNotHeaders) {
    SCOPED_TRACE(c.name);
    png_chunks::write_file(dir + "/not.png", c.bytes);
    long width = -1, height = -1;
    EXPECT_FALSE(nbth::read_plate_size(dir + "/not.png", &width, &height));
  }
  long width = -1, height = -1;
  EXPECT_FALSE(nbth::read_plate_size(dir + "/missing.png", &width, &height));
  fs::remove_all(dir);
}

// A plate at the limit is read; the file's size is kept beside the size it was decoded to.
TEST(PlatePng, APlateAtTheLimitIsRead) {
  const std::string dir = fresh_folder("limit");
  const Layout gray1{"gray1", PNG_COLOR_TYPE_GRAY, 1, false};
  ASSERT_TRUE(write_plate(dir + "/wide.png", gray1, 30000, 2, false));
  nbth::PlateImage plate;
  std::string why;
  ASSERT_TRUE(nbth::read_plate_png(dir + "/wide.png", 300, 2, &plate, &why)) << why;
  EXPECT_EQ(plate.file_width, 30000);
  EXPECT_EQ(plate.width, 300);
  const std::vector<uint16_t> expected = whole_then_scaled(dir + "/wide.png", 300, 2);
  for (long y = 0; y < 2; ++y) {
    EXPECT_EQ(std::vector<uint16_t>(plate.row(y), plate.row(y) + 4 * 300),
              std::vector<uint16_t>(expected.begin() + y * 1200, expected.begin() + (y + 1) * 1200));
  }
  fs::remove_all(dir);
}

TEST(PlatePng, NotAPlate) {
  const std::string dir = fresh_folder("not");
  struct Case {
    const char* name;
    std::vector<char> bytes;
    std::string says;
  } cases[] = {
      {"empty", {}, "not a PNG file"},
      {"text", {'h', 'e', 'l', 'l', 'o', ' ', 'p', 'n', 'g', '\n'}, "not a PNG file"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    png_chunks::write_file(dir + "/x.png", c.bytes);
    nbth::PlateImage plate;
    std::string why;
    EXPECT_FALSE(nbth::read_plate_png(dir + "/x.png", 0, 0, &plate, &why));
    EXPECT_EQ(why, c.says);
  }
  nbth::PlateImage plate;
  std::string why;
  EXPECT_FALSE(nbth::read_plate_png(dir + "/missing.png", 0, 0, &plate, &why));
  EXPECT_EQ(why, "No such file or directory");
  fs::remove_all(dir);
}

}  // namespace
