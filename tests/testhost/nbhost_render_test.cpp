// `nbhost render` run as a child process: the files it writes for each depth, runs of frames, the
// comp camera, a plate under the effect, its messages for bad input, the plug-in it finds beside
// itself and the private copy of the plug-in it leaves behind (none).
#include <dirent.h>
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <png.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include "nbhost_files.h"
#include "nbhost_run.h"
#include "tests/testhost/png_chunks.h"

namespace {

namespace fs = std::filesystem;

std::vector<unsigned char> file_bytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<unsigned char>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

uint32_t be32(const std::vector<unsigned char>& b, size_t at) {
  return (uint32_t(b[at]) << 24) | (uint32_t(b[at + 1]) << 16) | (uint32_t(b[at + 2]) << 8) | b[at + 3];
}

// Words of a command line for a trace, each in brackets, their control characters as C escapes.
std::string shown_words(const std::vector<std::string>& words) {
  std::string s;
  for (const std::string& w : words) {
    s += "[";
    for (char c : w) {
      if (static_cast<unsigned char>(c) < 0x20) {
        char code[8];
        std::snprintf(code, sizeof code, "\\x%02x", static_cast<unsigned char>(c));
        s += code;
      } else {
        s += c;
      }
    }
    s += "] ";
  }
  return s;
}

// An 8-bit PNG as straight RGBA bytes; empty on failure.
struct Image {
  int width = 0, height = 0;
  std::vector<unsigned char> rgba;
  const unsigned char* at(int x, int y) const { return &rgba[(size_t(y) * size_t(width) + size_t(x)) * 4]; }
};

Image read_png8(const std::string& path) {
  Image img;
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_file(&image, path.c_str())) return img;
  image.format = PNG_FORMAT_RGBA;
  std::vector<unsigned char> pixels(PNG_IMAGE_SIZE(image));
  if (!png_image_finish_read(&image, nullptr, pixels.data(), 0, nullptr)) return img;
  img.width = static_cast<int>(image.width);
  img.height = static_cast<int>(image.height);
  img.rgba = std::move(pixels);
  return img;
}

// Writes a PNG of a colour type and bit depth; `sample(x, y, channel)` gives each stored sample
// (for a palette image: the index; the palette is `palette`, RGB triples).
bool write_plate(const std::string& path, int width, int height, int color_type, int bit_depth,
                 const std::function<unsigned(int x, int y, int channel)>& sample,
                 const std::vector<png_color>& palette = {}) {
  FILE* f = std::fopen(path.c_str(), "wb");
  if (f == nullptr) return false;
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png_create_info_struct(png);
  const int channels = color_type == PNG_COLOR_TYPE_RGB ? 3
                       : color_type == PNG_COLOR_TYPE_RGBA ? 4
                       : color_type == PNG_COLOR_TYPE_GRAY_ALPHA ? 2
                                                               : 1;
  const size_t bytes = bit_depth == 16 ? 2 : 1;
  std::vector<unsigned char> row(size_t(width) * channels * bytes);
  if (setjmp(png_jmpbuf(png))) {
    png_destroy_write_struct(&png, &info);
    std::fclose(f);
    return false;
  }
  png_init_io(png, f);
  png_set_IHDR(png, info, width, height, bit_depth, color_type, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
               PNG_FILTER_TYPE_DEFAULT);
  if (!palette.empty()) png_set_PLTE(png, info, palette.data(), static_cast<int>(palette.size()));
  png_write_info(png, info);
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      for (int c = 0; c < channels; ++c) {
        const unsigned v = sample(x, y, c);
        unsigned char* d = &row[(size_t(x) * channels + c) * bytes];
        if (bytes == 2) {
          d[0] = static_cast<unsigned char>(v >> 8);
          d[1] = static_cast<unsigned char>(v & 0xFF);
        } else {
          d[0] = static_cast<unsigned char>(v);
        }
      }
    }
    png_write_row(png, row.data());
  }
  png_write_end(png, nullptr);
  png_destroy_write_struct(&png, &info);
  return std::fclose(f) == 0;
}

// Checks an 8- or 16-bit PNG's header: size, bit depth, RGBA.
void expect_png(const std::string& path, int width, int height, int depth) {
  const std::vector<unsigned char> b = file_bytes(path);
  ASSERT_GE(b.size(), 33u) << path;
  EXPECT_EQ(std::string(b.begin() + 1, b.begin() + 4), "PNG");
  EXPECT_EQ(std::string(b.begin() + 12, b.begin() + 16), "IHDR");
  EXPECT_EQ(be32(b, 16), uint32_t(width));
  EXPECT_EQ(be32(b, 20), uint32_t(height));
  EXPECT_EQ(b[24], depth);
  EXPECT_EQ(b[25], 6);  // RGBA
  // And libpng reads the whole image.
  const Image img = read_png8(path);
  EXPECT_EQ(img.width, width) << path;
  EXPECT_EQ(img.height, height) << path;
}

TEST(NbhostRender, WritesTheImage) {
  struct Case {
    const char* args;
    const char* file;
    int width, height, depth;
  } cases[] = {
      {"--size 64x36", "r8.png", 64, 36, 8},
      {"--size 40x24 --depth 16 --preset \"Towering Cumulus\" --set \"Output=Clouds Only\"", "r16.png", 40,
       24, 16},
      {"--size 32x20 --depth 32 --time 1.5 --set \"Motion Blur=on\"", "r32.pfm", 32, 20, 32},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args);
    const std::string path = process_folder() + c.file;
    std::remove(path.c_str());
    const CommandRun r = nbhost(std::string("render ") + c.args + " -o " + path);
    ASSERT_EQ(r.status, 0) << r.out;
    EXPECT_NE(r.out.find("rendered in"), std::string::npos) << r.out;
    // Without --preset, the Cumulus look.
    if (std::string(c.args).find("--preset") == std::string::npos) {
      EXPECT_NE(r.out.find("preset Cumulus"), std::string::npos) << r.out;
    }
    const std::vector<unsigned char> b = file_bytes(path);
    if (c.depth == 32) {
      const std::string header = "PF\n" + std::to_string(c.width) + " " + std::to_string(c.height) + "\n-1.0\n";
      ASSERT_GE(b.size(), header.size());
      EXPECT_EQ(std::string(b.begin(), b.begin() + static_cast<long>(header.size())), header);
      EXPECT_EQ(b.size(), header.size() + size_t(c.width) * c.height * 3 * sizeof(float));
    } else {
      expect_png(path, c.width, c.height, c.depth);
    }
    std::remove(path.c_str());
  }
}

// A run of frames writes one numbered file per frame (its frame number, the extension kept), each
// frame at frame / fps seconds: the same bytes as the single frame rendered at that time.
TEST(NbhostRender, FramesWriteNumberedFilesAtFrameOverFps) {
  const std::string dir = fresh_folder("frames");
  const CommandRun run = nbhost("render --size 64x36 --frames 2..4 --fps 2 -o " + dir + "/run.png");
  ASSERT_EQ(run.status, 0) << run.out;
  std::vector<std::string> names = folder_entries(dir);
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"run_0002.png", "run_0003.png", "run_0004.png"})) << run.out;
  for (const std::string& n : names) expect_png(dir + "/" + n, 64, 36, 8);
  // One line per frame (no terminal here), then the sum.
  for (const char* line : {"run_0002.png: frame 2, time 1 s: rendered in", "run_0003.png: frame 3, time 1.5 s: rendered in",
                           "run_0004.png: frame 4, time 2 s: rendered in", "3 frames (2..4 at 2 fps): 64 x 36"}) {
    EXPECT_NE(run.out.find(line), std::string::npos) << line << "\n" << run.out;
  }

  struct Single {
    const char* time;
    const char* frame_file;
  } singles[] = {{"1", "run_0002.png"}, {"1.5", "run_0003.png"}, {"2", "run_0004.png"}};
  for (const Single& s : singles) {
    SCOPED_TRACE(s.time);
    const std::string single = dir + "/single.png";
    const CommandRun one = nbhost(std::string("render --size 64x36 --time ") + s.time + " -o " + single);
    ASSERT_EQ(one.status, 0) << one.out;
    EXPECT_EQ(file_bytes(single), file_bytes(dir + "/" + s.frame_file));
  }
  // Time moves on from frame to frame.
  EXPECT_NE(file_bytes(dir + "/run_0002.png"), file_bytes(dir + "/run_0004.png"));
  // The same sequence rendered in two pieces, split anywhere, is the same files.
  const std::string pieces = fresh_folder("frames_in_pieces");
  for (const char* frames : {"2..2", "3..4"}) {
    const CommandRun piece = nbhost(std::string("render --size 64x36 --fps 2 --frames ") + frames + " -o " + pieces + "/run.png");
    ASSERT_EQ(piece.status, 0) << piece.out;
  }
  EXPECT_EQ(folder_entries(pieces), names);
  for (const std::string& n : names) EXPECT_EQ(file_bytes(pieces + "/" + n), file_bytes(dir + "/" + n)) << n;
}

TEST(NbhostRender, FrameFilesKeepTheExtensionAsGiven) {
  const std::string dir = fresh_folder("frame_names");
  fs::create_directories(dir + "/a.b");
  struct Case {
    std::string out;
    std::vector<std::string> files;  // in dir
    const char* depth;
  } cases[] = {
      {"clip.pfm", {"clip_0000.pfm", "clip_0001.pfm"}, "32"},
      {"noext", {"noext_0000", "noext_0001"}, "8"},
      {"a.b/frame", {"a.b/frame_0000", "a.b/frame_0001"}, "8"},
      {"x.final.png", {"x.final_0000.png", "x.final_0001.png"}, "16"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.out);
    const CommandRun run =
        nbhost(std::string("render --size 16x8 --depth ") + c.depth + " --frames 0..1 -o " + dir + "/" + c.out);
    ASSERT_EQ(run.status, 0) << run.out;
    for (const std::string& f : c.files) EXPECT_TRUE(fs::is_regular_file(dir + "/" + f)) << f << "\n" << run.out;
    EXPECT_FALSE(fs::exists(dir + "/" + c.out));
  }
}

// A frame's file carries the frame's own number, four digits at least, and nothing of the run: runs
// on either side of 9999 and one across it, into one folder, meet the same four names (no second
// spelling of a frame with a leading zero), each frame's file the same bytes whichever run wrote it.
TEST(NbhostRender, AFramesNameIsItsOwn) {
  const std::string dir = fresh_folder("own_names");
  const std::vector<std::string> all{"f_10000.png", "f_10001.png", "f_9998.png", "f_9999.png"};
  const struct {
    const char* frames;
    std::vector<std::string> after;  // the folder after the run, sorted
  } runs[] = {
      {"9998..9999", {"f_9998.png", "f_9999.png"}},
      {"10000..10001", all},
      {"9998..10001", all},
  };
  std::map<std::string, std::vector<unsigned char>> first_written;
  for (const auto& run : runs) {
    SCOPED_TRACE(run.frames);
    const CommandRun r = nbhost(std::string("render --size 4x4 --frames ") + run.frames + " -o " + dir + "/f.png");
    ASSERT_EQ(r.status, 0) << r.out;
    EXPECT_EQ(folder_entries(dir), run.after) << r.out;
    for (const std::string& name : run.after) {
      const std::vector<unsigned char> bytes = file_bytes(dir + "/" + name);
      const auto seen = first_written.emplace(name, bytes);
      EXPECT_EQ(bytes, seen.first->second) << name;
    }
  }
  // The report names each frame's file as it was written.
  const CommandRun r = nbhost("render --size 4x4 --frames 9998..10001 -o " + dir + "/f.png");
  for (const char* line : {"/f_9998.png: frame 9998, ", "/f_9999.png: frame 9999, ", "/f_10000.png: frame 10000, ",
                           "/f_10001.png: frame 10001, "}) {
    EXPECT_NE(r.out.find(dir + line), std::string::npos) << line << "\n" << r.out;
  }
}

// Every name of a run is judged before anything renders: a folder in the place of any frame's
// file, the last one's too, stops the run before its first frame, naming that file (rendering ten
// thousand frames would prove nothing more). The name judged is the frame's own.
TEST(NbhostRender, EveryFramesNameIsJudgedFirst) {
  const struct {
    const char* frames;
    const char* folder;  // a folder where that frame's file would go
  } cases[] = {
      {"5..9998", "f_0006.png"},      {"5..9999", "f_9999.png"},        {"0..10000", "f_0001.png"},
      {"0..10000", "f_10000.png"},    {"99990..100001", "f_99999.png"}, {"99990..100001", "f_100001.png"},
      {"1..99999", "f_0001.png"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.frames) + " " + c.folder);
    const std::string dir = fresh_folder("judged_names");
    fs::create_directories(dir + "/" + c.folder);
    const CommandRun r = nbhost(std::string("render --size 1x1 --frames ") + c.frames + " -o " + dir + "/f.png");
    EXPECT_EQ(r.status, 1) << r.out;
    EXPECT_EQ(r.out, "nbhost: cannot write " + dir + "/" + c.folder + ": Is a directory\n");
    EXPECT_EQ(folder_entries(dir), (std::vector<std::string>{c.folder})) << r.out;
  }
}

// A rate with decimals is held exactly: frame k at k / 29.97 s.
TEST(NbhostRender, FractionalFrameRate) {
  const std::string dir = fresh_folder("fps");
  const CommandRun run = nbhost("render --size 16x8 --frames 0..1 --fps 29.97 -o " + dir + "/f.png");
  ASSERT_EQ(run.status, 0) << run.out;
  EXPECT_NE(run.out.find("frame 1, time 0.0333667 s"), std::string::npos) << run.out;
}

// Mean of a channel over an image.
double mean_channel(const Image& img, int channel) {
  double sum = 0;
  for (int y = 0; y < img.height; ++y)
    for (int x = 0; x < img.width; ++x) sum += img.at(x, y)[channel];
  return img.width * img.height > 0 ? sum / (img.width * img.height) : 0.0;
}

// The comp camera: a tilted one looks up (sky) or down (ground); the sky is blue at the zenith, red
// at the horizon, the effect's own tilt level.
TEST(NbhostRender, CameraTiltLooksUpWhenPositive) {
  const std::string dir = fresh_folder("camera");
  const std::string sky =
      "--size 64x36 --set \"Tilt=0\" --set \"Zenith Color=0,0,255\" --set \"Horizon Color=255,0,0\" ";
  struct Case {
    const char* camera;
    const char* file;
  } cases[] = {{"", "none.png"}, {"--camera 40,0,89", "up.png"}, {"--camera -40,0,89", "down.png"},
               {"--camera 0,40,89", "right.png"}};
  for (const Case& c : cases) {
    const CommandRun run = nbhost("render " + sky + c.camera + " -o " + dir + "/" + c.file);
    ASSERT_EQ(run.status, 0) << c.camera << "\n" << run.out;
  }
  const Image none = read_png8(dir + "/none.png"), up = read_png8(dir + "/up.png"),
              down = read_png8(dir + "/down.png"), right = read_png8(dir + "/right.png");
  ASSERT_EQ(up.width, 64);
  ASSERT_EQ(down.width, 64);
  // Looking up fills the frame with the zenith's blue; looking down sees the ground, no sky.
  EXPECT_GT(mean_channel(up, 2), mean_channel(none, 2) + 20) << "blue up " << mean_channel(up, 2);
  EXPECT_GT(mean_channel(up, 2), mean_channel(down, 2) + 100);
  EXPECT_LT(mean_channel(down, 2), mean_channel(none, 2) - 20);
  // A camera changes the picture; panning moves the cloud sideways.
  EXPECT_NE(file_bytes(dir + "/none.png"), file_bytes(dir + "/right.png"));
  EXPECT_NE(file_bytes(dir + "/up.png"), file_bytes(dir + "/right.png"));
}

// The plate is the layer's pixels: with "Composite on Original" the output shows it wherever no
// cloud covers it, at the pixel where it is. Each plate pixel's colour is its position's, so a
// pixel that matches is the plate's own pixel there.
TEST(NbhostRender, PlateShowsThroughCompositeOnOriginal) {
  const std::string dir = fresh_folder("plate");
  const int w = 64, h = 36;
  // The 8-bit colour of plate pixel (x, y).
  auto red = [](int x) { return unsigned(4 * x); };
  auto green = [](int y) { return unsigned(7 * y); };
  std::vector<png_color> palette(256);
  for (int i = 0; i < 256; ++i) palette[size_t(i)] = png_color{png_byte(i), png_byte(255 - i), 40};
  struct Plate {
    const char* name;
    int color_type, bit_depth;
    std::function<unsigned(int, int, int)> sample;
    std::function<void(int, int, unsigned char*)> expect;  // the RGB the output shows there
  } plates[] = {
      {"rgb8.png", PNG_COLOR_TYPE_RGB, 8, [&](int x, int y, int c) { return c == 0 ? red(x) : c == 1 ? green(y) : 128u; },
       [&](int x, int y, unsigned char* e) { e[0] = red(x), e[1] = green(y), e[2] = 128; }},
      {"rgba8.png", PNG_COLOR_TYPE_RGBA, 8,
       [&](int x, int y, int c) { return c == 0 ? red(x) : c == 1 ? green(y) : c == 2 ? 60u : 255u; },
       [&](int x, int y, unsigned char* e) { e[0] = red(x), e[1] = green(y), e[2] = 60; }},
      // 16-bit samples: the 8-bit value times 257, plus a remainder that rounds away.
      {"rgb16.png", PNG_COLOR_TYPE_RGB, 16,
       [&](int x, int y, int c) { return (c == 0 ? red(x) : c == 1 ? green(y) : 200u) * 257u + 100u; },
       [&](int x, int y, unsigned char* e) { e[0] = red(x), e[1] = green(y), e[2] = 200; }},
      {"gray8.png", PNG_COLOR_TYPE_GRAY, 8, [&](int x, int, int) { return red(x); },
       [&](int x, int, unsigned char* e) { e[0] = e[1] = e[2] = static_cast<unsigned char>(red(x)); }},
      {"palette.png", PNG_COLOR_TYPE_PALETTE, 8, [&](int x, int y, int) { return unsigned(x * 3 + y) % 256u; },
       [&](int x, int y, unsigned char* e) {
         const png_color& p = palette[size_t((x * 3 + y) % 256)];
         e[0] = p.red, e[1] = p.green, e[2] = p.blue;
       }},
  };
  const std::string composite = " --set \"Output=Composite on Original\"";
  const CommandRun plain = nbhost("render --size 64x36" + composite + " -o " + dir + "/solid.png");
  ASSERT_EQ(plain.status, 0) << plain.out;
  for (const Plate& p : plates) {
    SCOPED_TRACE(p.name);
    const std::string plate = dir + "/" + p.name;
    ASSERT_TRUE(write_plate(plate, w, h, p.color_type, p.bit_depth, p.sample,
                            p.color_type == PNG_COLOR_TYPE_PALETTE ? palette : std::vector<png_color>{}));
    const std::string out = dir + "/out_" + p.name;
    // No --size: the comp takes the plate's size.
    const CommandRun run = nbhost("render --plate " + plate + composite + " -o " + out);
    ASSERT_EQ(run.status, 0) << run.out;
    EXPECT_NE(run.out.find("64 x 36"), std::string::npos) << run.out;
    const Image img = read_png8(out);
    ASSERT_EQ(img.width, w);
    ASSERT_EQ(img.height, h);
    EXPECT_NE(file_bytes(out), file_bytes(dir + "/solid.png"));
    int shown = 0;
    for (int y = 0; y < h; ++y) {
      for (int x = 0; x < w; ++x) {
        unsigned char e[3];
        p.expect(x, y, e);
        const unsigned char* o = img.at(x, y);
        // The plate passes through the effect's colour handling; allow a level of rounding.
        if (std::abs(o[0] - e[0]) <= 1 && std::abs(o[1] - e[1]) <= 1 && std::abs(o[2] - e[2]) <= 1 && o[3] == 255) {
          ++shown;
        }
      }
    }
    // The cloud covers the middle; the plate shows around it.
    EXPECT_GT(shown, w * h / 5) << shown << " plate pixels shown";
    EXPECT_LT(shown, w * h) << "no cloud over the plate";
  }
}

// With --size the plate is scaled to the comp, each pixel taking the plate pixel under its centre.
TEST(NbhostRender, PlateScaledToTheSize) {
  const std::string dir = fresh_folder("plate_scaled");
  const std::string plate = dir + "/plate.png";
  ASSERT_TRUE(write_plate(plate, 128, 72, PNG_COLOR_TYPE_RGB, 8,
                          [](int x, int y, int c) { return c == 0 ? unsigned(2 * x) : c == 1 ? unsigned(3 * y) : 90u; }));
  const CommandRun run =
      nbhost("render --size 64x36 --plate " + plate + " --set \"Output=Composite on Original\" -o " + dir + "/out.png");
  ASSERT_EQ(run.status, 0) << run.out;
  const Image img = read_png8(dir + "/out.png");
  ASSERT_EQ(img.width, 64);
  ASSERT_EQ(img.height, 36);
  int shown = 0;
  for (int y = 0; y < 36; ++y) {
    for (int x = 0; x < 64; ++x) {
      // Output pixel (x, y) has its centre over plate pixel (2x + 1, 2y + 1).
      const int e[3] = {2 * (2 * x + 1), 3 * (2 * y + 1), 90};
      const unsigned char* o = img.at(x, y);
      if (std::abs(o[0] - e[0]) <= 1 && std::abs(o[1] - e[1]) <= 1 && std::abs(o[2] - e[2]) <= 1) ++shown;
    }
  }
  EXPECT_GT(shown, 64 * 36 / 5) << shown;
}

// A plate that stops short, however large it says it is, or says it is larger than a layer can be,
// is refused in words (libpng's own after them) and nothing is written; skymatch reads its image
// the same way.
TEST(NbhostRender, PlatesThatStopShortOrAreTooLarge) {
  const std::string dir = fresh_folder("plate_liar");
  const std::string liar = dir + "/liar.png", huge = dir + "/huge.png";
  // The liar declares what any machine can hold: a size the machine's memory cannot hold is refused
  // from the header before the decoder meets the missing rows (nbhost_memory_test.cpp).
  png_chunks::write_file(liar, png_chunks::declaring(4000, 4000, 1, true, true));
  png_chunks::write_file(huge, png_chunks::declaring(40000, 40000, 1, true, true));
  const std::string out = " -o " + dir + "/out.png";
  const std::string ends = "the plate ends before its image data does (libpng: Not enough image data)\n";
  struct Case {
    std::string args;
    std::string says;
  } cases[] = {
      {"render --plate " + liar + out, "nbhost: cannot read the plate " + liar + ": " + ends},
      {"render --size 192x108 --plate " + liar + out, "nbhost: cannot read the plate " + liar + ": " + ends},
      {"render --plate " + liar + " --match-plate" + out, "nbhost: cannot read the plate " + liar + ": " + ends},
      {"render --size 192x108 --plate " + huge + out,
       "nbhost: cannot read the plate " + huge +
           ": the plate is 40000 x 40000 pixels; nbhost reads plates of at most 30000 pixels a side\n"},
      {"skymatch " + liar, "nbhost: cannot read the image " + liar + ": " + ends},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args);
    const CommandRun r = nbhost(c.args);
    EXPECT_EQ(r.status, 1) << r.out;
    EXPECT_EQ(r.out, c.says);
    EXPECT_FALSE(fs::exists(dir + "/out.png"));
  }
}

TEST(NbhostRender, BadInputIsAClearError) {
  const std::string dir = fresh_folder("bad");
  const std::string out = " -o " + dir + "/bad.png";
  {
    std::ofstream text(dir + "/not_a_png.png");
    text << "just text\n";
  }
  // A PNG cut short after its header: libpng fails inside reading it.
  ASSERT_TRUE(write_plate(dir + "/cut.png", 64, 36, PNG_COLOR_TYPE_RGB, 8, [](int x, int y, int c) {
    return unsigned(x * 5 + y * 3 + c * 70) % 256u;
  }));
  fs::resize_file(dir + "/cut.png", 80);
  struct Case {
    std::string args;
    int status;
    std::string says;
    bool usage = true;  // a mistake of exit status 2 found by reading the command line: the usage
                        // lines follow (names the effect does not have are found later, and the
                        // message lists the names it has instead)
  } cases[] = {
      {"render --set \"No Such Thing=1\"" + out, 2, "no parameter named \"No Such Thing\"", false},
      {"render --set \"No Such Thing=1\"" + out, 2, "  Motion Blur\n", false},  // lists the valid names
      {"render --set \"Output=Sky Only\"" + out, 2, "\"Clouds Only\"", false},
      {"render --set \"Motion Blur=maybe\"" + out, 2, "on or off", false},
      {"render --set \"Output\"" + out, 2, "no parameter named \"Output\"", false},
      {"render --preset Stratus9" + out, 2, "no preset named \"Stratus9\"", false},
      {"params --preset Stratus9", 2, "no preset named \"Stratus9\"", false},
      {"params NoSuchEffect", 2, "no effect named \"NoSuchEffect\"; the effects are:\n", false},
      {"render NoSuchEffect" + out, 2, "the plug-in has no effect named \"NoSuchEffect\"; the effects are:\n", false},
      {"params --preset Cumulus NoSuchEffect", 2, "no effect named \"NoSuchEffect\"; the effects are:\n", false},
      // The effects, as EFFECT may name them, for every command that takes one.
      {"params NoSuchEffect", 2, "are:\n  Nimbrelle (VantorellNimbrelleH)\n  Nimbrelle Sky Match (VantorellNimbrelleSkyMatch)\n", false},
      {"render NoSuchEffect" + out, 2, "are:\n  Nimbrelle (VantorellNimbrelleH)\n  Nimbrelle Sky Match (VantorellNimbrelleSkyMatch)\n", false},
      {"params --preset Cumulus NoSuchEffect", 2,
       "are:\n  Nimbrelle (VantorellNimbrelleH)\n  Nimbrelle Sky Match (VantorellNimbrelleSkyMatch)\n", false},
      {"effects NoSuchEffect", 2,
       "no effect named \"NoSuchEffect\"; the effects are:\n  Nimbrelle (VantorellNimbrelleH)\n", false},
      {"about NoSuchEffect", 2,
       "no effect named \"NoSuchEffect\"; the effects are:\n  Nimbrelle (VantorellNimbrelleH)\n", false},
      {"setup NoSuchEffect", 2,
       "no effect named \"NoSuchEffect\"; the effects are:\n  Nimbrelle (VantorellNimbrelleH)\n", false},
      {"params --preset Cumulus VantorellNimbrelleSkyMatch", 2,
       "no effect named \"VantorellNimbrelleSkyMatch\" has a Preset popup", false},
      {"render VantorellNimbrelleSkyMatch" + out, 2, "Sky Match has no Preset popup", false},
      // Numbers are decimal, as `params` prints them.
      {"render --set \"Density=0x10\"" + out, 2, "bad value \"0x10\" for Density; it takes a number from 0 to 1000", false},
      {"render --set \"Density=inf\"" + out, 2, "bad value \"inf\" for Density", false},
      {"render --set \"Density=nan\"" + out, 2, "bad value \"nan\" for Density", false},
      {"render --set \"Density=5abc\"" + out, 2, "bad value \"5abc\" for Density", false},
      {"render --set \"Density= 5\"" + out, 2, "bad value \" 5\" for Density", false},
      {"render --set \"Density=.\"" + out, 2, "bad value \".\" for Density", false},
      {"render --set \"Density=1e\"" + out, 2, "bad value \"1e\" for Density", false},
      {"render --set \"Density=1e999\"" + out, 2, "bad value \"1e999\" for Density", false},
      {"render --set \"Output=0x2\"" + out, 2, "bad value \"0x2\" for Output", false},
      // An unnamed row (the end of a group) is no parameter.
      {"render --set \"=5\"" + out, 2, "no parameter named \"\"", false},
      {"render --time 0x10" + out, 2, "bad --time \"0x10\""},
      {"render --time 1,5" + out, 2, "bad --time \"1,5\""},
      {"render --plate " + dir + "/not_a_png.png" + out, 1, "cannot read the plate"},
      {"render --plate " + dir + "/not_a_png.png" + out, 1, "not a PNG file"},
      {"render --plate " + dir + "/missing.png" + out, 1, "No such file"},
      {"render --plate " + dir + "/cut.png" + out, 1, "cannot read the plate " + dir + "/cut.png: "},
      {"render --size 0x10" + out, 2, "bad --size"},
      {"render --size 64" + out, 2, "bad --size"},
      {"render --depth 12" + out, 2, "bad --depth"},
      {"render --time -1" + out, 2, "bad --time"},
      {"render --time nan" + out, 2, "bad --time"},
      {"render", 2, "render needs -o"},
      {"params --size 64x36", 2, "render options go with render only"},
      {"about --preset Cumulus", 2, "--preset goes with params and render only"},
      {"frobnicate", 2, "unknown command \"frobnicate\""},
      {"params Nimbrelle extra", 2, "unexpected argument \"extra\""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args);
    const CommandRun r = nbhost(c.args);
    EXPECT_EQ(r.status, c.status) << r.out;
    EXPECT_NE(r.out.find(c.says), std::string::npos) << r.out;
    EXPECT_EQ(r.out.rfind("nbhost: ", 0), 0u) << r.out;  // the message comes first
    EXPECT_EQ(r.out.find("\nusage: nbhost") != std::string::npos, c.status == 2 && c.usage) << r.out;
    // A list of names has no blank line.
    EXPECT_EQ(r.out.find("\n  \n"), std::string::npos) << r.out;
    EXPECT_FALSE(fs::exists(dir + "/bad.png"));
  }
}

// EFFECT limits effects, about and setup to that effect, by name or match name.
TEST(NbhostRender, EffectLimitsTheListingCommands) {
  const struct {
    const char* command;
    const char* main_says;  // a line only the main effect's part has
    const char* sky_says;   // a line only Sky Match's part has
  } cases[] = {
      {"effects", "entry point  EffectMain", "entry point  SkyMatchMain"},
      {"about", "Volumetric clouds", "Reads a plate's sky"},
      {"setup", "Nimbrelle: ok", "Nimbrelle Sky Match: ok"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.command);
    const CommandRun all = nbhost(c.command);
    EXPECT_EQ(all.status, 0) << all.out;
    EXPECT_NE(all.out.find(c.main_says), std::string::npos) << all.out;
    EXPECT_NE(all.out.find(c.sky_says), std::string::npos) << all.out;
    for (const char* effect : {"\"Nimbrelle Sky Match\"", "VantorellNimbrelleSkyMatch"}) {
      const CommandRun sky = nbhost(std::string(c.command) + " " + effect);
      EXPECT_EQ(sky.status, 0) << sky.out;
      EXPECT_EQ(sky.out.find(c.main_says), std::string::npos) << sky.out;
      EXPECT_NE(sky.out.find(c.sky_says), std::string::npos) << sky.out;
    }
    const CommandRun main_only = nbhost(std::string(c.command) + " VantorellNimbrelleH");
    EXPECT_EQ(main_only.status, 0) << main_only.out;
    EXPECT_NE(main_only.out.find(c.main_says), std::string::npos) << main_only.out;
    EXPECT_EQ(main_only.out.find(c.sky_says), std::string::npos) << main_only.out;
  }
}

// Numbers typed in decimal in every form `params` prints: whole, with a point, with an exponent.
TEST(NbhostRender, DecimalNumbersAreTaken) {
  const std::string out = " -o " + process_folder() + "decimal.png";
  for (const char* value : {"16", "+16", "16.", ".5", "0.5", "1e1", "1.5E+1", "2e-1", "-0"}) {
    SCOPED_TRACE(value);
    const CommandRun r = nbhost(std::string("render --size 4x4 --set \"Density=") + value + "\"" + out);
    EXPECT_EQ(r.status, 0) << r.out;
  }
}

// The report names the look the effect ended up with, as its Preset popup shows it.
TEST(NbhostRender, ReportsThePresetTheEffectEndedUpWith) {
  const std::string out = " -o " + process_folder() + "look.png";
  const struct {
    const char* args;
    const char* look;
  } cases[] = {
      {"", "preset Cumulus,"},
      {"--set \"Preset=Ground Fog\"", "preset Ground Fog,"},
      {"--preset \"Low Mist\" --set \"Preset=Stratocumulus\"", "preset Stratocumulus,"},
      {"--set \"Density=5\"", "preset Custom (from Cumulus),"},
      {"--set \"Preset=Ground Fog\" --set \"Density=5\"", "preset Custom (from Ground Fog),"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args);
    const CommandRun r = nbhost(std::string("render --size 8x8 ") + c.args + out);
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_NE(r.out.find(c.look), std::string::npos) << r.out;
  }
  // The frame is Ground Fog's, as the report says.
  const std::string dir = fresh_folder("look");
  ASSERT_EQ(nbhost("render --size 32x18 --set \"Preset=Ground Fog\" -o " + dir + "/set.png").status, 0);
  ASSERT_EQ(nbhost("render --size 32x18 --preset \"Ground Fog\" -o " + dir + "/preset.png").status, 0);
  EXPECT_EQ(file_bytes(dir + "/set.png"), file_bytes(dir + "/preset.png"));
}

// Whether the output can be written is known before anything renders, with the system's reason;
// a file that cannot be written whole is not left behind.
TEST(NbhostRender, OutputThatCannotBeWritten) {
  const std::string dir = fresh_folder("unwritable");
  fs::create_directories(dir + "/folder.png");
  std::ofstream(dir + "/file").close();
  // /dev/full can be opened, so its frame renders before the write fails.
  struct Case {
    std::string args;
    std::string says;
  } cases[] = {
      {"-o " + dir + "/missing/x.png",
       "nbhost: cannot write " + dir + "/missing/x.png: cannot make a file in the folder " + dir + "/missing: No such file or directory\n"},
      {"--frames 0..1 -o " + dir + "/missing/x.png",
       "nbhost: cannot write " + dir + "/missing/x_0000.png: cannot make a file in the folder " + dir + "/missing: No such file or directory\n"},
      {"-o " + dir + "/folder.png", "nbhost: cannot write " + dir + "/folder.png: Is a directory\n"},
      {"-o " + dir + "/file/x.png", "nbhost: cannot write " + dir + "/file/x.png: Not a directory\n"},
      {"-o /dev/full", "nbhost: cannot write /dev/full: No space left on device\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args);
    const CommandRun r = nbhost("render --size 16x8 " + c.args);
    EXPECT_EQ(r.status, 1) << r.out;
    EXPECT_EQ(r.out, c.says);
  }
  EXPECT_EQ(folder_entries(dir), (std::vector<std::string>{"file", "folder.png"}));
}

// A file that was there stays as it was when the render fails before writing it; one that was
// not there is not left behind.
TEST(NbhostRender, AFailedRenderLeavesNoFile) {
  const std::string dir = fresh_folder("failed");
  {
    std::ofstream old(dir + "/old.png");
    old << "an earlier frame\n";
  }
  for (const std::string name : {"old.png", "new.png"}) {
    SCOPED_TRACE(name);
    const CommandRun r = nbhost("render --size 8x8 --set \"No Such=1\" -o " + dir + "/" + name);
    EXPECT_EQ(r.status, 2) << r.out;
  }
  EXPECT_EQ(folder_entries(dir), std::vector<std::string>{"old.png"});
  const std::vector<unsigned char> old = file_bytes(dir + "/old.png");
  EXPECT_EQ(std::string(old.begin(), old.end()), "an earlier frame\n");
}

// The name says the format: a 32-bit frame is PFM and an 8- or 16-bit one PNG; anything else is a
// mistake on the command line, refused before anything runs.
TEST(NbhostRender, TheOutputNameSaysTheFormat) {
  const std::string dir = fresh_folder("formats");
  struct Case {
    const char* depth;
    const char* name;
    const char* says;  // empty: written
  } cases[] = {
      {"32", "x.png", "-o \"DIR/x.png\": 32-bit frames are written as PFM; give a name ending in .pfm"},
      {"32", "x.exr", "-o \"DIR/x.exr\": 32-bit frames are written as PFM; give a name ending in .pfm"},
      {"8", "x.pfm", "-o \"DIR/x.pfm\": 8-bit frames are written as PNG; give a name ending in .png (or --depth 32 for a PFM)"},
      {"16", "x.jpg", "-o \"DIR/x.jpg\": 16-bit frames are written as PNG; give a name ending in .png (or --depth 32 for a PFM)"},
      {"32", "x.PFM", ""},
      {"8", "x.PNG", ""},
      {"32", "noext", ""},
      {"8", ".pfm", ""},  // a name that starts with a dot has no extension
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.depth) + " " + c.name);
    const CommandRun r = nbhost(std::string("render --size 8x8 --depth ") + c.depth + " -o " + dir + "/" + c.name);
    if (*c.says == '\0') {
      EXPECT_EQ(r.status, 0) << r.out;
      EXPECT_TRUE(fs::is_regular_file(dir + "/" + c.name));
      continue;
    }
    std::string says = c.says;
    says.replace(says.find("DIR"), 3, dir);
    EXPECT_EQ(r.status, 2) << r.out;
    EXPECT_EQ(r.out.rfind("nbhost: " + says + "\nusage: nbhost render", 0), 0u) << r.out;
    EXPECT_FALSE(fs::exists(dir + "/" + c.name));
  }
}

// Mistakes on the command line are refused before anything runs: a message, the usage line, 2.
TEST(NbhostRender, OptionsLackingTheirValue) {
  const char* cases[][2] = {
      {"params --preset", "--preset needs a value"},
      {"render -o", "-o needs a value"},
      {"render --set", "--set needs a value"},
      {"render --size", "--size needs a value"},
      {"render --depth", "--depth needs a value"},
      {"render --time", "--time needs a value"},
      {"render --frames", "--frames needs a value"},
      {"render --frames 0..2 --fps", "--fps needs a value"},
      {"render --camera", "--camera needs a value"},
      {"render --plate", "--plate needs a value"},
      {"--plugin", "--plugin needs a value"},
      // An option where the value should be: the value was left out.
      {"render --set -o x.png", "--set needs a value"},
      {"render -o --size 8x8", "-o needs a value"},
      {"render --bogus -o x.png", "unknown option --bogus"},
      {"-x params", "unknown option -x"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c[0]);
    const CommandRun r = nbhost(c[0]);
    EXPECT_EQ(r.status, 2) << r.out;
    EXPECT_EQ(r.out.rfind(std::string("nbhost: ") + c[1] + "\n", 0), 0u) << r.out;
    EXPECT_NE(r.out.find("\nusage: nbhost"), std::string::npos) << r.out;
  }
  EXPECT_FALSE(fs::exists("x.png"));
}

TEST(NbhostRender, BadFramesFpsAndCamera) {
  const std::string out = " -o " + process_folder() + "never.png";
  const char* cases[][2] = {
      {"--frames 5..2", "LAST comes before FIRST"},
      {"--frames a..b", "bad --frames \"a..b\""},
      {"--frames 1-3", "bad --frames \"1-3\""},
      {"--frames 3", "bad --frames \"3\""},
      {"--frames 0..", "bad --frames \"0..\""},
      {"--frames -1..3", "bad --frames \"-1..3\""},
      {"--frames +1..3", "bad --frames \"+1..3\""},
      {"--frames 0..100000", "at most 100000 frames"},
      {"--frames 99999999999999999999..99999999999999999999", "bad --frames"},
      {"--frames 2147483000..2147483001 --fps 24", "past the host's time range"},
      {"--frames 0..2 --fps 0", "bad --fps \"0\""},
      {"--frames 0..2 --fps -24", "bad --fps \"-24\""},
      {"--frames 0..2 --fps 1001", "bad --fps \"1001\""},
      {"--frames 0..2 --fps abc", "bad --fps \"abc\""},
      {"--frames 0..2 --fps nan", "bad --fps \"nan\""},
      {"--frames 0..2 --fps 29.9701", "at most three decimals"},
      {"--frames 0..2 --fps 0.0001", "bad --fps"},
      {"--time 1 --frames 0..2", "--time and --frames cannot go together"},
      {"--fps 24", "--fps goes with --frames"},
      {"--camera 1,2", "bad --camera \"1,2\""},
      {"--camera 1,2,3,4", "bad --camera"},
      {"--camera a,b,c", "bad --camera"},
      // The effect takes a zoom of 0.001 or less for no camera at all.
      {"--camera 10,0,0", "bad --camera \"10,0,0\": the effect treats a zoom of 0.001 or less as no camera"},
      {"--camera 10,0,0.001", "bad --camera \"10,0,0.001\": the effect treats a zoom of 0.001 or less as no camera"},
      {"--camera 10,0,1e-3", "the effect treats a zoom of 0.001 or less as no camera"},
      {"--camera 10,0,0.0005", "the effect treats a zoom of 0.001 or less as no camera"},
      {"--camera 10,0,-2667", "the effect treats a zoom of 0.001 or less as no camera"},
      {"--camera 10,0,10000001", "bad --camera \"10,0,10000001\": give TILT,PAN,ZOOM"},
      {"--camera 10,0,nan", "bad --camera"},
      {"--camera inf,0,2667", "bad --camera"},
      {"--camera 10,,2667", "bad --camera"},
      {"--camera 10,0,2667x", "bad --camera"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c[0]);
    const CommandRun r = nbhost(std::string("render --size 8x8 ") + c[0] + out);
    EXPECT_EQ(r.status, 2) << r.out;
    EXPECT_NE(r.out.find(c[1]), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("\nusage: nbhost render"), std::string::npos) << r.out;
  }
}

// A zoom just above the effect's limit is a camera: the frame renders.
TEST(NbhostRender, ZoomJustAboveTheLimitRenders) {
  const std::string dir = fresh_folder("zoom");
  for (const char* zoom : {"0.0011", "0.001001", "2667"}) {
    SCOPED_TRACE(zoom);
    const CommandRun r = nbhost(std::string("render --size 8x8 --camera 0,0,") + zoom + " -o " + dir + "/z.png");
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_TRUE(fs::is_regular_file(dir + "/z.png"));
    fs::remove(dir + "/z.png");
  }
}

// An empty word where a path or a name goes (a script's unset variable) is a mistake, never passed
// over: exit 2, the option (or the word's place) named, the usage line of what was being written.
TEST(NbhostRender, EmptyValuesAreMistakes) {
  const std::string dir = fresh_folder("empty");
  const std::string out = dir + "/out.png";
  const std::string plate = dir + "/plate.png";
  ASSERT_TRUE(write_plate(plate, 8, 8, PNG_COLOR_TYPE_RGB, 8, [](int, int, int) { return 100u; }));
  const std::string render = "usage: nbhost render", general = "usage: nbhost [", skymatch = "usage: nbhost skymatch";
  struct Case {
    std::vector<std::string> words;
    std::string says;
    std::string usage;
  } cases[] = {
      {{"render", "--size", "8x8", "--plate", "", "-o", out}, "--plate has an empty value: give IMAGE.png", render},
      {{"render", "--size", "8x8", "-o", ""}, "-o has an empty value: give OUT.png", render},
      {{"--plugin", "", "effects"}, "--plugin has an empty value: give FILE", general},
      {{"--plugin", "", "render", "-o", out}, "--plugin has an empty value: give FILE", render},
      {{"render", "--preset", "", "-o", out}, "--preset has an empty value: give NAME", render},
      {{"params", "--preset", ""}, "--preset has an empty value: give NAME", general},
      {{"render", "--set", "", "-o", out}, "--set has an empty value: give \"Name=value\"", render},
      {{"render", "--size", "", "-o", out}, "--size has an empty value: give WxH", render},
      {{"render", "--depth", "", "-o", out}, "--depth has an empty value: give 8|16|32", render},
      {{"render", "--time", "", "-o", out}, "--time has an empty value: give SECONDS", render},
      {{"render", "--frames", "", "-o", out}, "--frames has an empty value: give FIRST..LAST", render},
      {{"render", "--frames", "0..1", "--fps", "", "-o", out}, "--fps has an empty value: give N", render},
      {{"render", "--camera", "", "-o", out}, "--camera has an empty value: give TILT,PAN,ZOOM", render},
      {{"render", "", "-o", out}, "EFFECT is an empty word: give an effect's name or match name", render},
      {{"render", "-o", out, ""}, "EFFECT is an empty word: give an effect's name or match name", render},
      {{"params", ""}, "EFFECT is an empty word: give an effect's name or match name", general},
      {{"about", ""}, "EFFECT is an empty word: give an effect's name or match name", general},
      {{"", "params"}, "the command is an empty word", general},
      {{"skymatch", ""}, "IMAGE.png is an empty word: give the image (nbhost skymatch IMAGE.png)", skymatch},
      {{"skymatch", plate, "--job", ""}, "--job has an empty value: give read-sky, find-sun, find-camera or all",
       skymatch},
      {{"skymatch", plate, "--sky-area", ""}, "--sky-area has an empty value: give whole or masks", skymatch},
      {{"skymatch", plate, "--light-from", ""}, "--light-from has an empty value: give sky or clouds", skymatch},
      {{"skymatch", plate, "--mask", ""}, "--mask needs three or more points x,y (image pixels), 0 given", skymatch},
      {{"render", "--plate", plate, "--match-plate", "--sky-area", "", "-o", out},
       "--sky-area has an empty value: give whole or masks", skymatch},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(shown_words(c.words));
    const CommandRun r = nbhost_words(c.words);
    EXPECT_EQ(r.status, 2) << r.out;
    EXPECT_EQ(r.out.rfind("nbhost: " + c.says + "\n" + c.usage, 0), 0u) << r.out;
    EXPECT_FALSE(fs::exists(out));
  }
}

// A name or value typed on the command line comes back in messages with its control characters
// escaped: it cannot clear the screen, recolour it or start a line of its own.
TEST(NbhostRender, TypedNamesAreEchoedWithControlCharactersEscaped) {
  const std::string dir = fresh_folder("escapes");
  const std::string out = dir + "/out.png";
  const std::string plate = dir + "/plate.png";
  ASSERT_TRUE(write_plate(plate, 8, 8, PNG_COLOR_TYPE_RGB, 8, [](int, int, int) { return 100u; }));
  // Clears the screen, turns red, and forges a line.
  const std::string evil = "\x1b[2J\x1b[31mX\tY\nnbhost: FORGED";
  const std::string seen = "\\x1b[2J\\x1b[31mX\\tY\\nnbhost: FORGED";
  struct Case {
    std::vector<std::string> words;
    int status;
    std::string says;  // follows "nbhost: "
  } cases[] = {
      {{"render", "--size", "8x8", "--preset", evil, "-o", out}, 2, "no preset named \"" + seen + "\""},
      {{"params", "--preset", evil}, 2, "no preset named \"" + seen + "\""},
      {{"params", evil}, 2, "no effect named \"" + seen + "\""},
      {{"render", "--size", "8x8", evil, "-o", out}, 2, "the plug-in has no effect named \"" + seen + "\""},
      {{"params", "--preset", "Cumulus", evil}, 2, "no effect named \"" + seen + "\""},
      {{"render", "--size", "8x8", "--set", evil + "=1", "-o", out}, 2, "no parameter named \"" + seen + "\""},
      {{"render", "--size", "8x8", "--set", "Density=" + evil, "-o", out}, 2, "bad value \"" + seen + "\" for Density"},
      {{"render", "--size", "8x8", "--plate", dir + "/" + evil, "-o", out}, 1,
       "cannot read the plate " + dir + "/" + seen + ": "},
      {{"render", "--size", evil, "-o", out}, 2, "bad --size \"" + seen + "\""},
      {{"render", "--camera", evil, "-o", out}, 2, "bad --camera \"" + seen + "\""},
      {{"render", "--size", "8x8", "-o", dir + "/" + evil + ".jpg"}, 2, "-o \"" + dir + "/" + seen + ".jpg\""},
      {{"render", "--size", "8x8", "-o", dir + "/no/" + evil + ".png"}, 1, "cannot write " + dir + "/no/" + seen},
      {{"render", "--size", "8x8", "--frames", "0..1", "-o", dir + "/no/" + evil + ".png"}, 1,
       "cannot write " + dir + "/no/" + seen + "_0000.png"},
      {{"--" + evil}, 2, "unknown option --" + seen},
      {{evil}, 2, "unknown command \"" + seen + "\""},
      {{"params", "Nimbrelle", evil}, 2, "unexpected argument \"" + seen + "\""},
      {{"--plugin", dir + "/" + evil, "effects"}, 1, "cannot read " + dir + "/" + seen + ": No such file"},
      {{"skymatch", dir + "/" + evil}, 1, "cannot read the image " + dir + "/" + seen + ": "},
      {{"skymatch", plate, "--job", evil}, 2, "bad --job \"" + seen + "\""},
      {{"skymatch", plate, "--mask", "0,0", evil + ",1", "1,1"}, 2, "bad --mask point \"" + seen + ",1\""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(shown_words(c.words));
    const CommandRun r = nbhost_words(c.words);
    EXPECT_EQ(r.status, c.status) << r.out;
    EXPECT_NE(r.out.find("nbhost: " + c.says), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find('\x1b'), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find('\t'), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find("\nnbhost: FORGED"), std::string::npos) << r.out;
    EXPECT_FALSE(fs::exists(out));
  }
  // The image's name in skymatch's report.
  const std::string named = dir + "/a\x1b[31mb.png";
  fs::copy_file(plate, named);
  const CommandRun r = nbhost_words({"skymatch", named, "--job", "read-sky"});
  EXPECT_NE(r.out.find("a\\x1b[31mb.png: 8 x 8"), std::string::npos) << r.out;
  EXPECT_EQ(r.out.find('\x1b'), std::string::npos) << r.out;
}

// The plug-in's private copy lives in a folder under TMPDIR while it loads; nbhost leaves none
// behind, whether the plug-in loads, fails to load, lacks its entry point or is not there.
TEST(NbhostRender, LeavesNoPrivateCopyBehind) {
  // A shared library that is no plug-in: libpng, which this test links.
  Dl_info libpng{};
  ASSERT_NE(dladdr(reinterpret_cast<void*>(&png_get_libpng_ver), &libpng), 0);
  ASSERT_NE(libpng.dli_fname, nullptr);
  const std::string dir = fresh_folder("tmp_cleanup");
  {
    std::ofstream text(dir + "/text.so");
    text << "not a shared library\n";
  }
  std::ofstream(dir + "/empty.so").close();
  // A plug-in that does not load is named as it was typed, with the loader's reason, never by the
  // private copy's name.
  struct Case {
    std::string args;
    int status;
    std::string says;
  } cases[] = {
      {"--plugin " + dir + "/text.so effects", 1, "nbhost: cannot load " + dir + "/text.so: "},
      {"--plugin " + dir + "/empty.so effects", 1, "nbhost: cannot load " + dir + "/empty.so: "},
      {"--plugin " + dir + "/missing.so effects", 1, "nbhost: cannot read " + dir + "/missing.so: No such file"},
      {"--plugin " + std::string(libpng.dli_fname) + " effects", 1,
       "nbhost: " + std::string(libpng.dli_fname) + " exports no PluginDataEntryFunction2"},
      {"render --size 8x8 --set \"No Such Thing=1\" -o " + dir + "/x.png", 2, "no parameter named"},
      {"render --size 8x8 -o " + dir + "/ok.png", 0, "rendered in"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args);
    const std::string tmp = fresh_folder("tmpdir");
    const CommandRun r = nbhost(c.args, "TMPDIR=" + tmp);
    EXPECT_EQ(r.status, c.status) << r.out;
    EXPECT_NE(r.out.find(c.says), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find(tmp), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find("nbth-"), std::string::npos) << r.out;
    EXPECT_EQ(folder_entries(tmp), std::vector<std::string>{}) << r.out;
  }
}

// The plug-in is loaded from a private copy in a folder under TMPDIR: a TMPDIR where that folder
// cannot be made is named, with the system's reason, and nothing is rendered.
TEST(NbhostRender, AnUnusableTmpdirIsNamedWithTheReason) {
  const std::string dir = fresh_folder("bad_tmpdir");
  std::ofstream(dir + "/file").close();
  fs::create_directories(dir + "/read_only");
  fs::permissions(dir + "/read_only", fs::perms::owner_read | fs::perms::owner_exec);
  struct Case {
    std::string tmpdir;
    std::string reason;
    bool refused_to_root;  // root may write in any folder
  } cases[] = {
      {dir + "/file", "Not a directory", true},
      {dir + "/missing", "No such file or directory", true},
      {dir + "/read_only", "Permission denied", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.tmpdir);
    if (!c.refused_to_root && geteuid() == 0) continue;
    for (const char* command : {"effects", "render --size 8x8 -o OUT"}) {
      std::string args = command;
      if (args.find("OUT") != std::string::npos) args.replace(args.find("OUT"), 3, dir + "/out.png");
      const CommandRun r = nbhost(args, "TMPDIR=" + c.tmpdir);
      EXPECT_EQ(r.status, 1) << r.out;
      EXPECT_NE(r.out.find("nbhost: cannot load "), std::string::npos) << r.out;
      EXPECT_NE(r.out.find(": cannot make a folder for its private copy in TMPDIR " + c.tmpdir + ": " + c.reason + "\n"),
                std::string::npos)
          << r.out;
      EXPECT_FALSE(fs::exists(dir + "/out.png"));
    }
  }
  fs::permissions(dir + "/read_only", fs::perms::owner_all);
}

// nbhost finds the plug-ins at <its folder>/../plugins, wherever the build folder is.
TEST(NbhostRender, FindsThePluginsBesideItself) {
  const std::string tree = fresh_folder("moved_build");
  fs::create_directories(tree + "/testhost");
  fs::copy_file(NBHOST_PATH, tree + "/testhost/nbhost");
  fs::permissions(tree + "/testhost/nbhost", fs::perms::owner_all, fs::perm_options::add);
  const std::string bare = fresh_folder("bare_build");
  fs::create_directories(bare + "/testhost");
  fs::copy_file(NBHOST_PATH, bare + "/testhost/nbhost");
  fs::permissions(bare + "/testhost/nbhost", fs::perms::owner_all, fs::perm_options::add);
  fs::copy(NB_PLUGIN_DIR, tree + "/plugins");

  const std::string moved = tree + "/testhost/nbhost";
  const std::string alone = bare + "/testhost/nbhost";
  struct Case {
    std::string command;
    int status;
    std::string says;
  } cases[] = {
      {moved + " effects", 0, "VantorellNimbrelleH"},
      // The PiPL resources are read beside the plug-in it loaded.
      {moved + " effects", 0, "PiPL 16000"},
      {moved + " --mac setup", 0, "ok"},
      {alone + " effects", 1, "cannot read " + bare + "/plugins/Nimbrelle.so"},
      {alone + " --mac effects", 1, "cannot read " + bare + "/plugins/NimbrelleMac.so"},
      // --plugin still names any file.
      {alone + " --plugin " + tree + "/plugins/Nimbrelle.so effects", 0, "VantorellNimbrelleH"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.command);
    const CommandRun r = run_command(c.command);
    EXPECT_EQ(r.status, c.status) << r.out;
    EXPECT_NE(r.out.find(c.says), std::string::npos) << r.out;
  }
  // The moved build renders the same frame as the build itself.
  const CommandRun a = run_command(moved + " render --size 16x8 -o " + tree + "/moved.png");
  const CommandRun b = nbhost("render --size 16x8 -o " + tree + "/here.png");
  ASSERT_EQ(a.status, 0) << a.out;
  ASSERT_EQ(b.status, 0) << b.out;
  EXPECT_EQ(file_bytes(tree + "/moved.png"), file_bytes(tree + "/here.png"));
}

TEST(NbhostRender, HelpAndDefaults) {
  const CommandRun help = nbhost("--help");
  EXPECT_EQ(help.status, 0) << help.out;
  for (const char* part : {"--frames FIRST..LAST", "--camera TILT,PAN,ZOOM", "--plate IMAGE.png", "positive looks up",
                           "scaled to it", "OUT_0000.png ... OUT_0047.png", "frame k's own number, four digits at least",
                           "written in place", "only this user's or the folder owner's", "PNGs (PFMs) back to back",
                           "the effect treats 0.001 or less as no camera", "in the plate's pixels at any --size",
                           "left empty (\"\") is a mistake", "private copy in a new folder under TMPDIR",
                           "renamed over OUT", "-o -                 the image to standard output",
                           "a lease is waited for", "extended attributes", "One signal also ends any wait",
                           "  128 + N  a render stopped by signal N: 130 Ctrl-C (SIGINT), 143 SIGTERM, 129 SIGHUP\n"}) {
    EXPECT_NE(help.out.find(part), std::string::npos) << part;
  }
  const CommandRun none = nbhost("");
  EXPECT_EQ(none.status, 2) << none.out;
  EXPECT_NE(none.out.find("usage: nbhost"), std::string::npos) << none.out;
}

}  // namespace
