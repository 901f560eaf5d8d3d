// Whole 1920 x 1080 frames through the CPU frame driver into a float world, from the hand-made test
// fixtures: sky only, hero cumulus, ground fog, low mist, the posterised look with its toon pass, and
// the hero with 8 motion-blur samples; at the default thread count and on one thread. Also the hero at
// each quality level and over 1 to 7 threads. The noise volumes are built before anything is timed.
//
// Every run of one frame must give the same pixels: each run's output digest is checked against the
// first run of that frame, and a mismatch fails the benchmark.
//
//   frame_bench [--png-dir=DIR] [benchmark flags]
//   frame_bench --side-by-side [--threads=1,7] [--fixtures=hero_cumulus,ground_fog,...] [--repeat=N]
//               [--rows=FIRST:END] [--road=both|new|baseline] [--width=4|8]
//
// --side-by-side renders each fixture at each thread count with the baseline road (the frame driver
// built from the same shared text with the plain scalar code, see renderer/CMakeLists.txt) and with
// the product's road, alternating, --repeat times each (default 1), and prints one table row per
// fixture and thread count: the best process CPU time per frame of each road, their ratio, and
// whether the two frames are the same to the bit. --rows renders only that band of the frame's rows
// (the layer stays 1920 x 1080), for quicker runs. It exits 1 when any digest differs. --road=new or
// --road=baseline renders that road alone (no ratio, no digest check), for a profiler's sake.
// --width=4 makes the product's vector twins take the SSE4.1 road on a processor with AVX2 (8, the AVX2
// road, is taken by default where the processor has it).
//
// With --png-dir each fixture's frame is also written once to DIR/<fixture>.png (8-bit sRGB; where the
// output has alpha, over mid grey) before the benchmarks run.
#include "renderer/frame_driver.h"

#include <benchmark/benchmark.h>
#include <png.h>
#include <time.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "tests/renderer/fixtures.h"

namespace {

constexpr int kW = 1920;
constexpr int kH = 1080;

enum Fixture { kSky, kHero, kFog, kMist, kToon, kHeroBlur, kFixtureCount };
const char* const kNames[kFixtureCount] = {"sky_only", "hero_cumulus",    "ground_fog",
                                           "low_mist", "posterised_toon", "hero_blur8"};

std::unique_ptr<RenderJob> make_job(Fixture f, int steps = 0, int light_steps = 0) {
  nbtest::Look look = nbtest::cumulus_look();
  if (f == kFog) look = nbtest::fog_look();
  if (f == kMist) look = nbtest::low_mist_look();
  if (f == kToon) look = nbtest::anime_cel_look();
  if (steps > 0) {
    look.steps = steps;
    look.lightSteps = light_steps;
  }
  std::unique_ptr<RenderJob> job(new RenderJob);
  render_job_clear(*job);
  job->frame = nbtest::build(look, kW, kH);
  if (f == kSky) job->frame.sigma = 0.0f;
  job->outRect = RenderJobRect{0, 0, kW, kH};
  if (f == kHeroBlur) {
    // A shutter over which the wind carries the noise 60 m and the camera pans slightly, as the
    // pre-render builds samples: each with its own record.
    const int n = 8;
    for (int i = 0; i < n; ++i) {
      NBParams S = job->frame;
      const float t = (static_cast<float>(i) + 0.5f) / static_cast<float>(n) - 0.5f;
      S.baseOffX += 60.0f * t;
      S.detOffX += 60.0f * t;
      S.fwdX += 0.004f * t;
      job->samples[i] = S;
    }
    job->sampleCount = n;
  }
  return job;
}

// A float ARGB world of the frame's size.
struct FloatWorld {
  std::vector<PF_PixelFloat> px;
  PF_EffectWorld w{};
  FloatWorld() : px(static_cast<size_t>(kW) * kH) {
    w.data = px.data();
    w.width = kW;
    w.height = kH;
    w.rowbytes = kW * static_cast<A_long>(sizeof(PF_PixelFloat));
  }
  void poison() {
    const float nan = std::nanf("");
    for (PF_PixelFloat& p : px) p.alpha = p.red = p.green = p.blue = nan;
  }
};

std::uint64_t digest(const FloatWorld& f) {
  std::uint64_t h = 1469598103934665603ull;  // FNV-1a over the pixel bytes
  const unsigned char* b = reinterpret_cast<const unsigned char*>(f.px.data());
  const size_t n = f.px.size() * sizeof(PF_PixelFloat);
  for (size_t i = 0; i < n; ++i) {
    h ^= b[i];
    h *= 1099511628211ull;
  }
  return h;
}

// CPU time of the whole process (every thread), in milliseconds: unlike wall time it hardly moves when
// other work competes for the cores, so it is the figure to compare on a busy machine.
double process_cpu_ms() {
  timespec ts{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
  return static_cast<double>(ts.tv_sec) * 1e3 + static_cast<double>(ts.tv_nsec) * 1e-6;
}

// The machine's one-minute load average, reported beside each figure so a busy machine shows.
double load_average() {
  double l = -1.0;
  if (FILE* f = std::fopen("/proc/loadavg", "r")) {
    if (std::fscanf(f, "%lf", &l) != 1) l = -1.0;
    std::fclose(f);
  }
  return l;
}

// The first digest of every frame; later runs must match it.
std::mutex g_digest_mutex;
std::map<std::string, std::uint64_t> g_digests;

bool digest_matches(const std::string& key, std::uint64_t d) {
  std::lock_guard<std::mutex> lock(g_digest_mutex);
  auto it = g_digests.find(key);
  if (it == g_digests.end()) {
    g_digests[key] = d;
    return true;
  }
  return it->second == d;
}

// Renders job `runs` times at `threads` threads in all (0: the machine's default) and reports
// milliseconds per frame and nanoseconds per pixel.
void run_frames(benchmark::State& state, const RenderJob& job, const std::string& key, int threads) {
  const NoiseVolumesFloat& volumes = *get_noise_volumes_float();
  // threads in all = hardware threads - 1, the calling thread included; one thread = a machine of one.
  frame_testing::set_hardware_threads(threads <= 0 ? -1 : (threads == 1 ? 1 : threads + 1));
  FloatWorld out;
  double total_ms = 0.0;
  double total_cpu_ms = 0.0;
  std::uint64_t last_digest = 0;
  for (auto _ : state) {
    state.PauseTiming();
    out.poison();
    state.ResumeTiming();
    const double c0 = process_cpu_ms();
    const auto t0 = std::chrono::steady_clock::now();
    render_frame_cpu<PF_PixelFloat>(nullptr, job, nullptr, &out.w, volumes);
    const auto t1 = std::chrono::steady_clock::now();
    total_cpu_ms += process_cpu_ms() - c0;
    total_ms += std::chrono::duration<double, std::milli>(t1 - t0).count();
    state.PauseTiming();
    last_digest = digest(out);
    if (!digest_matches(key, last_digest)) {
      state.SkipWithError("frame digest differs from the first run of this frame");
      break;
    }
    state.ResumeTiming();
  }
  frame_testing::set_hardware_threads(-1);
  state.counters["ms_per_frame"] = benchmark::Counter(total_ms, benchmark::Counter::kAvgIterations);
  state.counters["ns_per_px"] =
      benchmark::Counter(total_ms * 1e6 / (static_cast<double>(kW) * kH), benchmark::Counter::kAvgIterations);
  state.counters["cpu_ms_per_frame"] = benchmark::Counter(total_cpu_ms, benchmark::Counter::kAvgIterations);
  state.counters["load"] = load_average();
  // The digest's low 32 bits, so runs in separate processes can be compared too.
  state.counters["digest32"] = static_cast<double>(last_digest & 0xffffffffu);
  state.counters["threads"] = threads <= 0 ? nb_rows::thread_count_for(nb_rows::hardware_threads(), kH) : threads;
}

// Fixture x thread count (0: default).
void BM_Frame(benchmark::State& state) {
  const Fixture f = static_cast<Fixture>(state.range(0));
  const int threads = static_cast<int>(state.range(1));
  auto job = make_job(f);
  state.SetLabel(kNames[f]);
  run_frames(state, *job, kNames[f], threads);
}
BENCHMARK(BM_Frame)
    ->ArgsProduct({{kSky, kHero, kFog, kMist, kToon, kHeroBlur}, {0}})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(2);
// One thread: a frame takes from seconds to minutes, so one run each.
BENCHMARK(BM_Frame)
    ->ArgsProduct({{kSky, kHero, kFog, kMist, kToon, kHeroBlur}, {1}})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(1);

// The hero at Draft, Normal, High and Ultra quality, default thread count.
void BM_HeroQuality(benchmark::State& state) {
  static const int kSteps[4] = {24, 48, 96, 160};
  static const int kLight[4] = {4, 6, 6, 8};
  static const char* const kLevel[4] = {"draft", "normal", "high", "ultra"};
  const int q = static_cast<int>(state.range(0));
  auto job = make_job(kHero, kSteps[q], kLight[q]);
  state.SetLabel(kLevel[q]);
  run_frames(state, *job, std::string("hero_") + kLevel[q], 0);
}
BENCHMARK(BM_HeroQuality)->DenseRange(0, 3)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(2);

// The hero on 1 to 7 threads in all.
void BM_HeroThreads(benchmark::State& state) {
  auto job = make_job(kHero);
  run_frames(state, *job, kNames[kHero], static_cast<int>(state.range(0)));
}
BENCHMARK(BM_HeroThreads)->DenseRange(1, 7)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);

// ---------------------------------------------------------------------------------------------------
// Frames to look at

bool write_png(const std::string& path, const std::vector<unsigned char>& rgb) {
  FILE* f = std::fopen(path.c_str(), "wb");
  if (f == nullptr) return false;
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png != nullptr ? png_create_info_struct(png) : nullptr;
  if (png == nullptr || info == nullptr || setjmp(png_jmpbuf(png))) {
    png_destroy_write_struct(&png, &info);
    std::fclose(f);
    return false;
  }
  png_init_io(png, f);
  png_set_IHDR(png, info, kW, kH, 8, PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
               PNG_FILTER_TYPE_DEFAULT);
  png_write_info(png, info);
  for (int y = 0; y < kH; ++y) png_write_row(png, rgb.data() + static_cast<size_t>(y) * kW * 3);
  png_write_end(png, nullptr);
  png_destroy_write_struct(&png, &info);
  std::fclose(f);
  return true;
}

unsigned char to_byte(float v) {
  if (!(v > 0.0f)) return 0;
  if (v >= 1.0f) return 255;
  return static_cast<unsigned char>(v * 255.0f + 0.5f);
}

int write_frames(const std::string& dir) {
  const NoiseVolumesFloat& volumes = *get_noise_volumes_float();
  for (int i = 0; i < kFixtureCount; ++i) {
    auto job = make_job(static_cast<Fixture>(i));
    FloatWorld out;
    out.poison();
    render_frame_cpu<PF_PixelFloat>(nullptr, *job, nullptr, &out.w, volumes);
    // Display-encoded colour; over mid grey (sRGB 0.5) where the frame is not opaque.
    std::vector<unsigned char> rgb(static_cast<size_t>(kW) * kH * 3);
    for (size_t p = 0; p < out.px.size(); ++p) {
      const PF_PixelFloat& q = out.px[p];
      const float a = q.alpha;
      rgb[p * 3 + 0] = to_byte(q.red * a + 0.5f * (1.0f - a));
      rgb[p * 3 + 1] = to_byte(q.green * a + 0.5f * (1.0f - a));
      rgb[p * 3 + 2] = to_byte(q.blue * a + 0.5f * (1.0f - a));
    }
    const std::string path = dir + "/" + kNames[i] + ".png";
    if (!write_png(path, rgb)) {
      std::fprintf(stderr, "cannot write %s\n", path.c_str());
      return 1;
    }
    std::printf("wrote %s\n", path.c_str());
  }
  return 0;
}

// ---------------------------------------------------------------------------------------------------
// Side by side: the baseline road against the product's road

std::vector<std::string> split(const std::string& s) {
  std::vector<std::string> out;
  size_t at = 0;
  while (at <= s.size()) {
    const size_t comma = s.find(',', at);
    const size_t end = comma == std::string::npos ? s.size() : comma;
    if (end > at) out.push_back(s.substr(at, end - at));
    at = end + 1;
  }
  return out;
}

// One road's render of job into out at `threads` threads in all; returns the process CPU milliseconds.
double timed_render(bool baseline, const RenderJob& job, FloatWorld& out, int threads,
                    const NoiseVolumesFloat& volumes) {
  frame_testing::set_hardware_threads(threads == 1 ? 1 : threads + 1);
  out.poison();
  const double c0 = process_cpu_ms();
  if (baseline) {
    nb_road_baseline::render_frame_cpu<PF_PixelFloat>(nullptr, job, nullptr, &out.w, volumes);
  } else {
    nb_road_main::render_frame_cpu<PF_PixelFloat>(nullptr, job, nullptr, &out.w, volumes);
  }
  const double ms = process_cpu_ms() - c0;
  frame_testing::set_hardware_threads(-1);
  return ms;
}

enum Roads { kBoth, kNewOnly, kBaselineOnly };

int side_by_side(const std::vector<int>& threads, const std::vector<std::string>& fixtures, int repeat, int row0,
                 int row1, Roads roads) {
  const NoiseVolumesFloat& volumes = *get_noise_volumes_float();
  std::printf("side by side: baseline road (plain scalar text) vs product road (%d lanes), process "
              "CPU ms per frame, best of %d; rows %d..%d of %d; load %.1f at start\n",
              nb_cpu_width, repeat, row0, row1, kH, load_average());
  std::printf("%-16s %7s %12s %12s %7s %7s %6s\n", "fixture", "threads", "baseline_ms", "new_ms", "ratio",
              "digest", "load");
  int bad = 0;
  for (const std::string& name : fixtures) {
    int f = -1;
    for (int i = 0; i < kFixtureCount; ++i) {
      if (name == kNames[i]) f = i;
    }
    if (f < 0) {
      std::fprintf(stderr, "unknown fixture %s\n", name.c_str());
      return 2;
    }
    auto job = make_job(static_cast<Fixture>(f));
    // A band of rows: the output rectangle starts at row0 of the layer.
    const int rows = row1 - row0;
    job->frame.orgY = row0;
    for (int i = 0; i < job->sampleCount; ++i) job->samples[i].orgY = row0;
    job->outRect = RenderJobRect{0, row0, kW, row1};
    for (int t : threads) {
      FloatWorld base_out, new_out;
      base_out.w.height = rows;
      new_out.w.height = rows;
      double best_base = 1e300, best_new = 1e300;
      for (int r = 0; r < repeat; ++r) {
        if (roads != kNewOnly) best_base = std::min(best_base, timed_render(true, *job, base_out, t, volumes));
        if (roads != kBaselineOnly) best_new = std::min(best_new, timed_render(false, *job, new_out, t, volumes));
      }
      if (roads != kBoth) {
        std::printf("%-16s %7d %12.0f %12.0f %7s %7s %6.1f\n", name.c_str(), t, roads == kNewOnly ? 0.0 : best_base,
                    roads == kNewOnly ? best_new : 0.0, "-", "-", load_average());
        std::fflush(stdout);
        continue;
      }
      const bool same = std::memcmp(base_out.px.data(), new_out.px.data(),
                                    static_cast<size_t>(rows) * kW * sizeof(PF_PixelFloat)) == 0;
      if (!same) ++bad;
      std::printf("%-16s %7d %12.0f %12.0f %7.2f %7s %6.1f\n", name.c_str(), t, best_base, best_new,
                  best_base / best_new, same ? "same" : "DIFFER", load_average());
      std::fflush(stdout);
    }
  }
  return bad == 0 ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  std::string png_dir;
  std::vector<char*> rest;
  bool sbs = false;
  std::vector<int> sbs_threads = {1, 7};
  std::vector<std::string> sbs_fixtures = {"hero_cumulus", "ground_fog", "low_mist", "posterised_toon",
                                           "hero_blur8"};
  int sbs_repeat = 1, sbs_row0 = 0, sbs_row1 = kH;
  Roads sbs_roads = kBoth;
  for (int i = 0; i < argc; ++i) {
    if (std::strncmp(argv[i], "--png-dir=", 10) == 0) {
      png_dir = argv[i] + 10;
    } else if (std::strcmp(argv[i], "--side-by-side") == 0) {
      sbs = true;
    } else if (std::strncmp(argv[i], "--threads=", 10) == 0) {
      sbs_threads.clear();
      for (const std::string& t : split(argv[i] + 10)) sbs_threads.push_back(std::max(1, std::atoi(t.c_str())));
    } else if (std::strncmp(argv[i], "--fixtures=", 11) == 0) {
      sbs_fixtures = split(argv[i] + 11);
    } else if (std::strncmp(argv[i], "--repeat=", 9) == 0) {
      sbs_repeat = std::max(1, std::atoi(argv[i] + 9));
    } else if (std::strncmp(argv[i], "--width=", 8) == 0) {
      const int w = std::atoi(argv[i] + 8);
      if (w != 4 && w != 8) {
        std::fprintf(stderr, "--width=4 or 8\n");
        return 2;
      }
      if (w == 8 && nb_cpu_width != 8) {
        std::fprintf(stderr, "this processor has no AVX2\n");
        return 2;
      }
      nb_cpu_width = w;
    } else if (std::strncmp(argv[i], "--road=", 7) == 0) {
      const std::string road = argv[i] + 7;
      if (road == "new") {
        sbs_roads = kNewOnly;
      } else if (road == "baseline") {
        sbs_roads = kBaselineOnly;
      } else if (road != "both") {
        std::fprintf(stderr, "--road=both, new or baseline\n");
        return 2;
      }
    } else if (std::strncmp(argv[i], "--rows=", 7) == 0) {
      if (std::sscanf(argv[i] + 7, "%d:%d", &sbs_row0, &sbs_row1) != 2 || sbs_row0 < 0 || sbs_row1 > kH ||
          sbs_row1 <= sbs_row0) {
        std::fprintf(stderr, "--rows=FIRST:END with 0 <= FIRST < END <= %d\n", kH);
        return 2;
      }
    } else {
      rest.push_back(argv[i]);
    }
  }
  if (sbs) return side_by_side(sbs_threads, sbs_fixtures, sbs_repeat, sbs_row0, sbs_row1, sbs_roads);
  int n = static_cast<int>(rest.size());
  benchmark::Initialize(&n, rest.data());
  if (benchmark::ReportUnrecognizedArguments(n, rest.data())) return 1;
  // The noise volumes are built once per process; never inside a timed region.
  get_noise_volumes_float();
  if (!png_dir.empty() && write_frames(png_dir) != 0) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
