// Reading a large PNG plate into a small and a full-HD comp: the time, and the process's peak
// resident memory after it (counter peak_rss_MB), which follows the comp and not the plate.
// The plate (default 20000 x 20000 8-bit RGB, --plate-side=N for another) is written once into
// TMPDIR (or /tmp) and removed at the end.
#include <benchmark/benchmark.h>
#include <png.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "testhost/plate_png.h"

namespace {

std::string g_plate;
unsigned g_side = 20000;

// A sky from deep blue at the top to pale at 60 %, dark ground below, a red ramp every 50th row,
// written row by row at the fastest compression.
bool write_plate(const std::string& path, unsigned side) {
  FILE* f = std::fopen(path.c_str(), "wb");
  if (f == nullptr) return false;
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png_create_info_struct(png);
  std::vector<png_byte> row(3 * static_cast<size_t>(side));
  if (setjmp(png_jmpbuf(png))) {
    png_destroy_write_struct(&png, &info);
    std::fclose(f);
    return false;
  }
  png_init_io(png, f);
  png_set_compression_level(png, 1);
  png_set_IHDR(png, info, side, side, 8, PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
               PNG_FILTER_TYPE_DEFAULT);
  png_write_info(png, info);
  for (unsigned y = 0; y < side; ++y) {
    const double t = y / (0.6 * side);
    for (unsigned x = 0; x < side; ++x) {
      png_byte* p = &row[3 * static_cast<size_t>(x)];
      if (y % 50 == 0) {
        p[0] = static_cast<png_byte>(x * 255ull / side);
        p[1] = p[2] = 0;
      } else if (t < 1.0) {
        p[0] = static_cast<png_byte>(40 + 130 * t);
        p[1] = static_cast<png_byte>(90 + 110 * t);
        p[2] = static_cast<png_byte>(180 + 55 * t);
      } else {
        p[0] = 60;
        p[1] = 55;
        p[2] = 50;
      }
    }
    png_write_row(png, row.data());
  }
  png_write_end(png, nullptr);
  png_destroy_write_struct(&png, &info);
  return std::fclose(f) == 0;
}

double peak_rss_mb() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return static_cast<double>(usage.ru_maxrss) / 1024.0;  // kilobytes on Linux
}

void read_into(benchmark::State& state, long width, long height) {
  for (auto _ : state) {
    nbth::PlateImage plate;
    std::string why;
    if (!nbth::read_plate_png(g_plate, width, height, &plate, &why)) {
      state.SkipWithError(why.c_str());
      return;
    }
    benchmark::DoNotOptimize(plate.row(0));
  }
  state.counters["peak_rss_MB"] = peak_rss_mb();
  state.counters["plate_side"] = g_side;
}

// The small comp first, so its peak is not the larger one's.
void BM_PlateInto192x108(benchmark::State& state) { read_into(state, 192, 108); }
void BM_PlateInto1920x1080(benchmark::State& state) { read_into(state, 1920, 1080); }
BENCHMARK(BM_PlateInto192x108)->Unit(benchmark::kMillisecond)->Iterations(2);
BENCHMARK(BM_PlateInto1920x1080)->Unit(benchmark::kMillisecond)->Iterations(2);

}  // namespace

int main(int argc, char** argv) {
  std::vector<char*> args;
  for (int i = 0; i < argc; ++i) {
    if (std::strncmp(argv[i], "--plate-side=", 13) == 0) {
      g_side = static_cast<unsigned>(std::strtoul(argv[i] + 13, nullptr, 10));
      if (g_side < 1 || g_side > static_cast<unsigned>(nbth::kMaxPlateSide)) {
        std::fprintf(stderr, "plate_bench: --plate-side takes 1 to %ld\n", nbth::kMaxPlateSide);
        return 2;
      }
    } else {
      args.push_back(argv[i]);
    }
  }
  int count = static_cast<int>(args.size());
  benchmark::Initialize(&count, args.data());
  const char* tmp = std::getenv("TMPDIR");
  g_plate = std::string(tmp != nullptr && *tmp != '\0' ? tmp : "/tmp") + "/plate_bench_" + std::to_string(getpid()) +
            ".png";
  if (!write_plate(g_plate, g_side)) {
    std::fprintf(stderr, "plate_bench: cannot write %s\n", g_plate.c_str());
    return 1;
  }
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  std::remove(g_plate.c_str());
  return 0;
}
