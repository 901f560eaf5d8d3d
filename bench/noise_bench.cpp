// Cost of building the noise volumes: the whole generation (once per process in the product, on the
// first render that needs the volumes) and the float copy the CPU renderer samples.
#include "renderer/noise.h"

#include <benchmark/benchmark.h>

#include <memory>
#include <thread>

namespace {

// Whole generation with the given hardware thread count (0: the machine's).
void BM_GenerateNoiseVolumes(benchmark::State& state) {
  const int threads = (int)state.range(0);
  noise_testing::set_hardware_threads(threads > 0 ? threads : -1);
  std::unique_ptr<NoiseVolumes> v(new NoiseVolumes);
  for (auto _ : state) {
    generate_noise_volumes(*v);
    benchmark::DoNotOptimize(v->base[12345].x);
    benchmark::ClobberMemory();
  }
  noise_testing::set_hardware_threads(-1);
  state.counters["threads"] = threads > 0 ? threads : (double)std::thread::hardware_concurrency();
}
BENCHMARK(BM_GenerateNoiseVolumes)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();

// One slice of each volume on one thread (the unit of work the generation spreads).
template <void (*Slice)(NoiseScratch&, int), int N>
void BM_NoiseSlice(benchmark::State& state) {
  NoiseScratch s;
  noise_scratch_init(s);
  int z = 0;
  for (auto _ : state) {
    Slice(s, z);
    z = (z + 1) % N;
    benchmark::ClobberMemory();
  }
}
BENCHMARK_TEMPLATE(BM_NoiseSlice, noise_base_slice, NB_BASE_N)->Unit(benchmark::kMicrosecond);
BENCHMARK_TEMPLATE(BM_NoiseSlice, noise_detail_slice, NB_DET_N)->Unit(benchmark::kMicrosecond);

// The same slice evaluated texel by texel through the plain noise functions (every cell hashed for
// every texel): what the table-driven rows save.
void BM_NoiseBaseSliceDirect(benchmark::State& state) {
  const int n = NB_BASE_N;
  std::unique_ptr<float[]> out(new float[4 * size_t(n) * n]);
  int z = 0;
  for (auto _ : state) {
    const float pz = ((float)z + 0.5f) / (float)n;
    for (int y = 0; y < n; ++y)
      for (int x = 0; x < n; ++x) {
        const float px = ((float)x + 0.5f) / (float)n;
        const float py = ((float)y + 0.5f) / (float)n;
        float w[5];
        for (int k = 0; k < 5; ++k) {
          const int p = 4 << k;
          const float fp = (float)p;
          w[k] = nb_saturate(1.0f -
                             worley_noise_tiled(px * fp, py * fp, pz * fp, p, 20903u + (nb_uint)k));
        }
        const float pf = perlin_fbm_tiled(px, py, pz);
        const float w0 = worley_fbm(w, 5, 0);
        float* o = out.get() + 4 * (size_t(y) * n + x);
        o[0] = (1.0f - w0) * pf + w0;
        o[1] = worley_fbm(w, 5, 1);
        o[2] = worley_fbm(w, 5, 2);
        o[3] = worley_fbm(w, 5, 3);
      }
    z = (z + 1) % n;
    benchmark::DoNotOptimize(out.get());
    benchmark::ClobberMemory();
  }
}
BENCHMARK(BM_NoiseBaseSliceDirect)->Unit(benchmark::kMicrosecond);

// The working memory a generation starts with: zero-filled scratches and the lattice tables.
void BM_NoiseScratchInit(benchmark::State& state) {
  for (auto _ : state) {
    NoiseScratch s;
    noise_scratch_init(s);
    benchmark::DoNotOptimize(s.base.get());
  }
}
BENCHMARK(BM_NoiseScratchInit)->Unit(benchmark::kMillisecond)->UseRealTime();

// The float copy of the bytes.
void BM_NoiseFloatCopy(benchmark::State& state) {
  const NoiseVolumes* v = get_noise_volumes();
  for (auto _ : state) {
    std::unique_ptr<NoiseVolumesFloat> f = make_noise_volumes_float(*v);
    benchmark::DoNotOptimize(f->base[777].y);
  }
}
BENCHMARK(BM_NoiseFloatCopy)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
