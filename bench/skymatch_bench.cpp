// Cost of Sky Match's analyses on the largest plate the job runner renders (1280 x 720): Read Sky
// from the clear sky alone and with the cloud model, Find Sun, and the decoding of the rendered
// float world into the plate that they read.
#include <benchmark/benchmark.h>

#include <vector>

#include "skymatch/find_sun.h"
#include "skymatch/read_sky.h"
#include "skymatch/sky_plate.h"
#include "tests/skymatch/plate_kit.h"

namespace {

constexpr int kWidth = 1280;
constexpr int kHeight = 720;

void BM_ReadSky(benchmark::State& state) {
  const bool clouds = state.range(0) != 0;
  const SkyPlate plate = plate_kit::cloudy_sky(kWidth, kHeight);
  for (auto _ : state) {
    ReadSkyResult r = read_sky(plate.color.data(), plate.sky.data(), plate.width, plate.height, clouds);
    if (!r.ok || r.clouds_found != clouds) state.SkipWithError("the plate did not read as expected");
    benchmark::DoNotOptimize(r);
  }
}
BENCHMARK(BM_ReadSky)->ArgName("clouds")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

void BM_FindSun(benchmark::State& state) {
  const SkyPlate plate = plate_kit::sunny_sky(kWidth, kHeight, 955.7, 250.1, 540);
  for (auto _ : state) {
    FindSunResult r = find_sun(plate.color.data(), plate.sky.data(), plate.width, plate.height);
    if (!r.found || !r.clear_sun) state.SkipWithError("no clear sun found");
    benchmark::DoNotOptimize(r);
  }
}
BENCHMARK(BM_FindSun)->Unit(benchmark::kMillisecond);

void BM_DecodePlate(benchmark::State& state) {
  const std::vector<float> world = plate_kit::to_argb_world(plate_kit::cloudy_sky(kWidth, kHeight));
  SkyPlate plate;
  for (auto _ : state) {
    const int message = decode_plate(world.data(), 16 * kWidth, kWidth, kHeight, plate);
    if (message != 0) state.SkipWithError("the world did not decode");
    benchmark::DoNotOptimize(plate.color.data());
    benchmark::ClobberMemory();
  }
}
BENCHMARK(BM_DecodePlate)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
