// Renders each renderer test fixture into a PNG so a person can look at it:
//
//   nb_render_fixtures [out-dir] [width height [left top cols rows]]
//
// writes <out-dir>/<fixture>.png (the composite in the fixture's output mode, over mid grey where the
// output has alpha) and <out-dir>/<fixture>_alpha.png (the cloud alpha as grey levels) of a layer of
// width x height pixels, or of the window of it given by left, top, cols and rows (to look closely
// at a part of a large frame). Defaults: the current directory, 480 x 270, the whole layer.
#include "renderer/nb_shared.inl"

#include <png.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "fixtures.h"
#include "volumes.h"

namespace {

bool write_png(const std::string& path, int w, int h, int channels, const std::vector<unsigned char>& px) {
  FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) return false;
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png ? png_create_info_struct(png) : nullptr;
  if (!png || !info || setjmp(png_jmpbuf(png))) {
    png_destroy_write_struct(&png, &info);
    std::fclose(f);
    return false;
  }
  png_init_io(png, f);
  png_set_IHDR(png, info, (png_uint_32)w, (png_uint_32)h, 8, channels == 1 ? PNG_COLOR_TYPE_GRAY : PNG_COLOR_TYPE_RGB,
               PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  png_write_info(png, info);
  for (int y = 0; y < h; ++y) png_write_row(png, px.data() + (size_t)y * w * channels);
  png_write_end(png, nullptr);
  png_destroy_write_struct(&png, &info);
  return std::fclose(f) == 0;
}

unsigned char to8(float v) {
  v = v < 0.0f ? 0.0f : (v > 1.0f ? 1.0f : v);
  return (unsigned char)(v * 255.0f + 0.5f);
}

}  // namespace

int main(int argc, char** argv) {
  std::string dir = argc > 1 ? argv[1] : ".";
  int w = argc > 3 ? std::atoi(argv[2]) : 480;
  int h = argc > 3 ? std::atoi(argv[3]) : 270;
  int left = 0, top = 0, cols = w, rows = h;
  if (argc > 7) {
    left = std::atoi(argv[4]);
    top = std::atoi(argv[5]);
    cols = std::atoi(argv[6]);
    rows = std::atoi(argv[7]);
  }
  if (w <= 0 || h <= 0 || w > 8192 || h > 8192 || left < 0 || top < 0 || cols <= 0 || rows <= 0 ||
      cols > w - left || rows > h - top) {
    std::fprintf(stderr, "usage: %s [out-dir] [width height [left top cols rows]]  (sizes 1..8192, window inside)\n",
                 argv[0]);
    return 2;
  }
  const nbtest::Volumes& v = nbtest::volumes();
  nbtest::Fixture fx[8];
  nbtest::all_fixtures(w, h, fx);
  fx[4] = {"backlit", nbtest::build(nbtest::backlit_look(), w, h)};
  fx[5] = {"hand_hero", nbtest::hero_cumulus()};
  fx[6] = {"hand_fog", nbtest::ground_fog()};
  fx[7] = {"hand_fog_varied", nbtest::ground_fog_varied()};
  for (int i = 5; i < 8; ++i) {  // the hand-made records come at their own size: keep their view
    fx[i].P.tanHalfY = fx[i].P.tanHalfX * (float)h / (float)w;
    fx[i].P.layerW = w;
    fx[i].P.layerH = h;
  }
  unsigned threads = std::max(1u, std::thread::hardware_concurrency());
  int status = 0;
  for (const nbtest::Fixture& f : fx) {
    std::vector<unsigned char> rgb((size_t)cols * rows * 3), alpha((size_t)cols * rows);
    std::atomic<int> next{0};
    auto work = [&] {
      for (int y; (y = next.fetch_add(1)) < rows;) {
        for (int x = 0; x < cols; ++x) {
          nb_out o = nb_render_pixel(f.P, v.baseF, v.detF, left + x, top + y);
          nb_rgba c = nb_composite(f.P, o, 0.0f, 0.0f, 0.0f, 0.0f);
          // Outputs with alpha are shown over mid grey (display-encoded 0.5).
          float r = c.r * c.a + 0.5f * (1.0f - c.a), g = c.g * c.a + 0.5f * (1.0f - c.a),
                b = c.b * c.a + 0.5f * (1.0f - c.a);
          size_t i = (size_t)y * cols + x;
          rgb[3 * i] = to8(r);
          rgb[3 * i + 1] = to8(g);
          rgb[3 * i + 2] = to8(b);
          alpha[i] = to8(o.alpha);
        }
      }
    };
    std::vector<std::thread> pool;
    for (unsigned t = 1; t < threads; ++t) pool.emplace_back(work);
    work();
    for (std::thread& t : pool) t.join();
    std::string base = dir + "/" + f.name;
    if (!write_png(base + ".png", cols, rows, 3, rgb) || !write_png(base + "_alpha.png", cols, rows, 1, alpha)) {
      std::fprintf(stderr, "cannot write %s.png\n", base.c_str());
      status = 1;
    } else {
      std::printf("%s.png\n", base.c_str());
    }
  }
  return status;
}
