// Generation of the noise volumes and the process-wide instances of them.
//
// Everything is evaluated in single precision in a fixed order, and no value depends on which
// thread computes it, so the bytes are the same for any thread count. The slices read per-octave
// lattice tables and per-row distance terms instead of hashing every cell for every texel; those
// shortcuts compute the very same floats as worley_noise_tiled / perlin_noise_tiled (the tests hold
// them to it).
#include "renderer/noise.h"

#include <atomic>
#include <cstring>
#include <cstdlib>
#include <exception>
#include <mutex>
#include <new>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#if defined(__linux__)
#include <sys/mman.h>
#endif

const float perlin_gradients[12][3] = {
    {1.0f, 1.0f, 0.0f}, {-1.0f, 1.0f, 0.0f}, {1.0f, -1.0f, 0.0f}, {-1.0f, -1.0f, 0.0f},
    {1.0f, 0.0f, 1.0f}, {-1.0f, 0.0f, 1.0f}, {1.0f, 0.0f, -1.0f}, {-1.0f, 0.0f, -1.0f},
    {0.0f, 1.0f, 1.0f}, {0.0f, -1.0f, 1.0f}, {0.0f, 1.0f, -1.0f}, {0.0f, -1.0f, -1.0f},
};

namespace {

// Octaves of the two volumes.
const int kBaseWorleyOctaves = 5;    // periods 4 x 2^k
const int kBasePerlinOctaves = 4;    // periods 4 x 2^k
const int kDetailWorleyOctaves = 4;  // periods 2 x 2^k
const nb_uint kBaseWorleySeed = 20903u;
const nb_uint kBasePerlinSeed = 11291u;
const nb_uint kBasePerlinSeedStep = 131u;
const nb_uint kDetailWorleySeed = 32317u;

// Salts of a feature point's y and z offsets.
const nb_uint kFeatureSaltY = 0x68E31DA4u;
const nb_uint kFeatureSaltZ = 0xB5297A4Du;

const int kHistogramBins = 4096;

// ---- test hooks
// ----------------------------------------------------------------------------------
std::atomic<int> g_hardware_threads_override{-1};
std::atomic<int> g_fail_allocation_countdown{0};
std::atomic<int> g_thread_creation_limit{-1};
std::atomic<unsigned> g_generations_started{0};
std::atomic<unsigned> g_unbuilt_callers{0};
std::function<void()> g_generation_hook;  // guarded by g_build_mutex

// ---- process-wide instances
// ----------------------------------------------------------------------
NoiseVolumes g_volumes;
std::atomic<bool> g_built{false};
std::mutex g_build_mutex;

#if defined(NB_FLOAT_TEX)
std::atomic<NoiseVolumesFloat*> g_float{nullptr};
std::mutex g_float_mutex;  // taken before g_build_mutex, never after
void release_float_copy() {
#if defined(NB_CPU_SIMD)
  nb_cpu_base_with_bytes = nullptr;
#endif
  delete g_float.exchange(nullptr);
}
// The float copy lives until the host unloads the plug-in (or the process ends), and goes with it:
// no render can be running by then.
struct FloatCopyOwner {
  ~FloatCopyOwner() { release_float_copy(); }
} g_float_owner;
#endif

unsigned hardware_threads() {
  int n = g_hardware_threads_override.load(std::memory_order_relaxed);
  if (n >= 0) return (unsigned)n;
  return std::thread::hardware_concurrency();
}

// Every allocation of generation memory passes here first, so a test can make one of them fail.
void allocation_checkpoint() {
  int n = g_fail_allocation_countdown.load();
  while (n > 0) {
    if (g_fail_allocation_countdown.compare_exchange_weak(n, n - 1)) {
      if (n == 1) throw std::bad_alloc();
      return;
    }
  }
}

template <class T>
std::unique_ptr<T[]> allocate(size_t count) {
  allocation_checkpoint();
  return std::unique_ptr<T[]>(new T[count]);
}

// i modulo p in 0 .. p - 1, also for negative i. Lattice coordinates are almost always within one
// period of the range, which needs no division.
inline int wrap_mod(int i, int p) {
  if (i >= 0) {
    if (i < p) return i;
    if (i - p < p) return i - p;
  } else if (i >= -p) {
    return i + p;
  }
  int r = i % p;
  return r < 0 ? r + p : r;
}

inline int floor_to_int(float v) { return nb_ftoi_sat(nb_floorf(v)); }

// Coordinate in the unit cube of the centre of texel i of n.
inline float lattice_coordinate(int i, int n) { return ((float)i + 0.5f) / (float)n; }

inline float fade(float t) { return ((6.0f * t - 15.0f) * t + 10.0f) * (t * t * t); }

// One axis of a Perlin lookup: the lattice coordinates below and above v, wrapped into the period,
// the fraction of v past the lower one and its fade weight.
struct PerlinAxis {
  int i0, i1;
  float f, u;
};

inline PerlinAxis perlin_axis(float v, int period) {
  float vf = nb_floorf(v);
  int i = nb_ftoi_sat(vf);
  PerlinAxis a;
  a.i0 = wrap_mod(i, period);
  a.i1 = wrap_mod(i + 1, period);
  a.f = v - vf;
  a.u = fade(a.f);
  return a;
}

// Gradient noise from its three axes; gradient(i, j, k) is the gradient index of the wrapped
// lattice corner (i, j, k). The eight corner values are blended along x, then y, then z.
template <class Gradient>
inline float perlin_core(const PerlinAxis& ax, const PerlinAxis& ay, const PerlinAxis& az,
                         Gradient gradient) {
  auto corner = [&](int i, int j, int k, float dx, float dy, float dz) {
    const float* g = perlin_gradients[gradient(i, j, k)];
    return g[0] * (ax.f - dx) + g[1] * (ay.f - dy) + g[2] * (az.f - dz);
  };
  float n000 = corner(ax.i0, ay.i0, az.i0, 0.0f, 0.0f, 0.0f);
  float n100 = corner(ax.i1, ay.i0, az.i0, 1.0f, 0.0f, 0.0f);
  float n010 = corner(ax.i0, ay.i1, az.i0, 0.0f, 1.0f, 0.0f);
  float n110 = corner(ax.i1, ay.i1, az.i0, 1.0f, 1.0f, 0.0f);
  float n001 = corner(ax.i0, ay.i0, az.i1, 0.0f, 0.0f, 1.0f);
  float n101 = corner(ax.i1, ay.i0, az.i1, 1.0f, 0.0f, 1.0f);
  float n011 = corner(ax.i0, ay.i1, az.i1, 0.0f, 1.0f, 1.0f);
  float n111 = corner(ax.i1, ay.i1, az.i1, 1.0f, 1.0f, 1.0f);
  float a00 = nb_mix(n000, n100, ax.u);
  float a10 = nb_mix(n010, n110, ax.u);
  float a01 = nb_mix(n001, n101, ax.u);
  float a11 = nb_mix(n011, n111, ax.u);
  float b0 = nb_mix(a00, a10, ay.u);
  float b1 = nb_mix(a01, a11, ay.u);
  return nb_mix(b0, b1, az.u);
}

inline int perlin_period(int octave) { return 4 << octave; }
inline nb_uint perlin_seed(int octave) {
  return kBasePerlinSeed + kBasePerlinSeedStep * (nb_uint)octave;
}
inline float perlin_amplitude(int octave) { return 1.0f / (float)(1 << octave); }

// The octave sum of the base volume's Perlin noise mapped to 0..1.
inline float perlin_fbm_finish(float sum, float total) {
  return nb_saturate(((sum / total) * 0.5f) * 1.6f + 0.5f);
}

// The scratch is zero-filled, and the lattice tables filled, on all threads: on a cold heap the
// first touch of 32 MB of pages costs about as much as the noise itself.
void zero_fill_parallel(float* p, size_t count, int parts) {
  const size_t per = (count + size_t(parts) - 1) / size_t(parts);
  parallel_slices(parts, [&](int i) {
    size_t b = per * size_t(i);
    size_t e = b + per < count ? b + per : count;
    for (size_t j = b; j < e; ++j) p[j] = 0.0f;
  });
}

void fill_worley_lattice(WorleyLattice& l, nb_uint seed) {
  const int period = l.period;
  parallel_slices(period, [&](int k) {
    float* o = l.offset.get() + 3 * size_t(k) * period * period;
    for (int j = 0; j < period; ++j)
      for (int i = 0; i < period; ++i) {
        nb_uint h = lattice_hash((nb_uint)i, (nb_uint)j, (nb_uint)k, seed);
        *o++ = nb_hash01(h);
        *o++ = nb_hash01(h ^ kFeatureSaltY);
        *o++ = nb_hash01(h ^ kFeatureSaltZ);
      }
  });
}

void fill_perlin_lattice(PerlinLattice& l, nb_uint seed) {
  const int period = l.period;
  parallel_slices(period, [&](int k) {
    unsigned char* g = l.gradient.get() + size_t(k) * period * period;
    for (int j = 0; j < period; ++j)
      for (int i = 0; i < period; ++i)
        *g++ = (unsigned char)(lattice_hash((nb_uint)i, (nb_uint)j, (nb_uint)k, seed) % 12u);
  });
}

void allocate_worley_lattice(WorleyLattice& l, int period) {
  l.period = period;
  l.offset = allocate<float>(3 * size_t(period) * period * period);
}

void allocate_perlin_lattice(PerlinLattice& l, int period) {
  l.period = period;
  l.gradient = allocate<unsigned char>(size_t(period) * period * period);
}

// Largest period of any Worley octave, and the most cells a row search can reach along x.
const int kMaxWorleyPeriod = 64;
const int kRowCells = kMaxWorleyPeriod + 2;

// The x coordinates of a row's texels in the lattice units of one octave, their lattice cells and
// Perlin axes: the same for every row of a volume, so worked out once per slice.
struct RowPositions {
  int n;
  float x[NB_BASE_N];
  int cell[NB_BASE_N];
  PerlinAxis axis[NB_BASE_N];
};

void row_positions(RowPositions& row, int n, int period) {
  row.n = n;
  for (int i = 0; i < n; ++i) {
    row.x[i] = lattice_coordinate(i, n) * (float)period;
    row.cell[i] = floor_to_int(row.x[i]);
    row.axis[i] = perlin_axis(row.x[i], period);
  }
}

// One row (fixed y and z) of one Worley octave, as the slices store it: out[x] = clamp to [0, 1] of
// 1 - worley_noise_tiled(p.x P, p.y P, p.z P, P, seed) for the n texels of the row, the same
// floats.
//
// Along a row the nine (j, k) cell columns around (y, z) are fixed, so each cell's feature x and
// its squared y and z distances are computed once per row, and the squared distance is then formed
// exactly as the direct search forms it, (dx dx + dy dy) + dz dz.
//
// A column's cells all lie beyond the faces of the centre cell that separate them from (y, z), so
// (by by + bz bz), with by and bz the distances to those faces, is a lower bound of every squared
// distance in the column; it is computed with the same roundings, which cannot reverse an
// inequality. Columns are searched by rising bound, and once a bound reaches the nearest distance
// found, no remaining cell can be nearer: the minimum is the one the full search finds.
void worley_row(const WorleyLattice& l, const RowPositions& row, float py, float pz, float* out) {
  struct Cell {
    float fx, dy2, dz2;
  };
  const int period = l.period;
  const float fperiod = (float)period;
  const float y = py * fperiod;
  const float z = pz * fperiod;
  const int cy = floor_to_int(y);
  const int cz = floor_to_int(z);
  const int row_cells = period + 2;  // i = -1 .. period

  Cell cells[9][kRowCells];
  float bound[9];
  int order[9];
  for (int c = 0; c < 9; ++c) {
    const int dj = c % 3 - 1;
    const int dk = c / 3 - 1;
    const int j = cy + dj;
    const int k = cz + dk;
    const float* lattice =
        l.offset.get() + 3 * (size_t(wrap_mod(k, period)) * period + wrap_mod(j, period)) * period;
    for (int a = 0; a < row_cells; ++a) {
      const int i = a - 1;
      const float* o = lattice + 3 * (i < 0 ? period - 1 : (i == period ? 0 : i));
      float dy = ((float)j + o[1]) - y;
      float dz = ((float)k + o[2]) - z;
      cells[c][a].fx = (float)i + o[0];
      cells[c][a].dy2 = dy * dy;
      cells[c][a].dz2 = dz * dz;
    }
    float by = dj < 0 ? (float)cy - y : (dj > 0 ? (float)(cy + 1) - y : 0.0f);
    float bz = dk < 0 ? (float)cz - z : (dk > 0 ? (float)(cz + 1) - z : 0.0f);
    bound[c] = by * by + bz * bz;
    int s = c;
    for (; s > 0 && bound[order[s - 1]] > bound[c]; --s) order[s] = order[s - 1];
    order[s] = c;
  }

  for (int xi = 0; xi < row.n; ++xi) {
    const float x = row.x[xi];
    const int a0 = row.cell[xi];  // entry a holds cell i = a - 1, so cells cx - 1 .. cx + 1
    float best = 1e9f;
    for (int s = 0; s < 9; ++s) {
      const int c = order[s];
      if (bound[c] >= best) break;
      const Cell* cell = &cells[c][a0];
      const float dx0 = cell[0].fx - x;
      const float dx1 = cell[1].fx - x;
      const float dx2 = cell[2].fx - x;
      const float d0 = (dx0 * dx0 + cell[0].dy2) + cell[0].dz2;
      const float d1 = (dx1 * dx1 + cell[1].dy2) + cell[1].dz2;
      const float d2 = (dx2 * dx2 + cell[2].dy2) + cell[2].dz2;
      float m = d1 < d0 ? d1 : d0;
      m = d2 < m ? d2 : m;
      best = m < best ? m : best;
    }
    out[xi] = nb_saturate(1.0f - nb_sqrtf(best));
  }
}

// One row of the base volume's Perlin octave sum: out[x] = perlin_fbm_tiled(p.x, p.y, p.z), the
// same floats, with the y and z axes of every octave worked out once per row.
void perlin_fbm_row(const PerlinLattice* lattices, const RowPositions* rows, float py, float pz,
                    float* out) {
  const int n = rows[0].n;
  float sum[NB_BASE_N];
  for (int x = 0; x < n; ++x) sum[x] = 0.0f;
  float total = 0.0f;
  for (int k = 0; k < kBasePerlinOctaves; ++k) {
    const PerlinLattice& l = lattices[k];
    const int period = l.period;
    const float fperiod = (float)period;
    const float amplitude = perlin_amplitude(k);
    const PerlinAxis ay = perlin_axis(py * fperiod, period);
    const PerlinAxis az = perlin_axis(pz * fperiod, period);
    const unsigned char* g = l.gradient.get();
    for (int x = 0; x < n; ++x) {
      float v = perlin_core(rows[k].axis[x], ay, az, [&](int i, int j, int kk) {
        return g[(size_t(kk) * period + j) * period + i];
      });
      sum[x] += amplitude * v;
    }
    total += amplitude;
  }
  for (int x = 0; x < n; ++x) out[x] = perlin_fbm_finish(sum[x], total);
}

}  // namespace

// ---------------------------------------------------------------------------------------------------
// Noise functions
// ---------------------------------------------------------------------------------------------------

nb_uint lattice_hash(nb_uint ix, nb_uint iy, nb_uint iz, nb_uint seed) {
  return nb_hash_u((ix * 0x9E3779B1u) ^ (iy * 0x85EBCA77u) ^ (iz * 0xC2B2AE3Du) ^
                   (seed * 0x27D4EB2Fu));
}

float perlin_noise_tiled(float x, float y, float z, int period, nb_uint seed) {
  return perlin_core(perlin_axis(x, period), perlin_axis(y, period), perlin_axis(z, period),
                     [&](int i, int j, int k) {
                       return lattice_hash((nb_uint)i, (nb_uint)j, (nb_uint)k, seed) % 12u;
                     });
}

float worley_noise_tiled(float x, float y, float z, int period, nb_uint seed) {
  int cx = floor_to_int(x);
  int cy = floor_to_int(y);
  int cz = floor_to_int(z);
  float best = 1e9f;
  for (int k = cz - 1; k <= cz + 1; ++k)
    for (int j = cy - 1; j <= cy + 1; ++j)
      for (int i = cx - 1; i <= cx + 1; ++i) {
        nb_uint h = lattice_hash((nb_uint)wrap_mod(i, period), (nb_uint)wrap_mod(j, period),
                                 (nb_uint)wrap_mod(k, period), seed);
        // The feature point sits in the unwrapped cell.
        float fx = (float)i + nb_hash01(h);
        float fy = (float)j + nb_hash01(h ^ kFeatureSaltY);
        float fz = (float)k + nb_hash01(h ^ kFeatureSaltZ);
        float dx = fx - x;
        float dy = fy - y;
        float dz = fz - z;
        float d2 = dx * dx + dy * dy + dz * dz;
        if (d2 < best) best = d2;
      }
  return nb_sqrtf(best);
}

float perlin_fbm_tiled(float px, float py, float pz) {
  float sum = 0.0f;
  float total = 0.0f;
  for (int k = 0; k < kBasePerlinOctaves; ++k) {
    const int period = perlin_period(k);
    const float fperiod = (float)period;
    const float amplitude = perlin_amplitude(k);
    sum += amplitude *
           perlin_noise_tiled(px * fperiod, py * fperiod, pz * fperiod, period, perlin_seed(k));
    total += amplitude;
  }
  return perlin_fbm_finish(sum, total);
}

float worley_fbm(const float* w, int count, int first) {
  static const float weights[3] = {0.625f, 0.25f, 0.125f};
  float sum = 0.0f;
  float used = 0.0f;
  for (int i = 0; i < 3; ++i) {
    int octave = first + i;
    if (octave >= count) break;
    sum += weights[i] * w[octave];
    used += weights[i];
  }
  if (used == 0.0f) return 0.0f;
  return sum / used;
}

// ---------------------------------------------------------------------------------------------------
// Slices
// ---------------------------------------------------------------------------------------------------

void noise_scratch_init(NoiseScratch& s) {
  // Everything is allocated before anything is computed, so a failure costs nothing.
  s.base = allocate<float>(4 * NB_BASE_TEXELS);
  s.detail = allocate<float>(4 * NB_DET_TEXELS);
  for (int k = 0; k < kBaseWorleyOctaves; ++k) allocate_worley_lattice(s.base_worley[k], 4 << k);
  for (int k = 0; k < kBasePerlinOctaves; ++k)
    allocate_perlin_lattice(s.base_perlin[k], perlin_period(k));
  for (int k = 0; k < kDetailWorleyOctaves; ++k)
    allocate_worley_lattice(s.detail_worley[k], 2 << k);

  zero_fill_parallel(s.base.get(), 4 * NB_BASE_TEXELS, NB_BASE_N);
  zero_fill_parallel(s.detail.get(), 4 * NB_DET_TEXELS, NB_DET_N);
  for (int k = 0; k < kBaseWorleyOctaves; ++k)
    fill_worley_lattice(s.base_worley[k], kBaseWorleySeed + (nb_uint)k);
  for (int k = 0; k < kBasePerlinOctaves; ++k)
    fill_perlin_lattice(s.base_perlin[k], perlin_seed(k));
  for (int k = 0; k < kDetailWorleyOctaves; ++k)
    fill_worley_lattice(s.detail_worley[k], kDetailWorleySeed + (nb_uint)k);
}

void noise_base_slice(NoiseScratch& s, int z) {
  const int n = NB_BASE_N;
  const float pz = lattice_coordinate(z, n);
  // Octave k of the Worley and of the Perlin noise have the same period, 4 x 2^k.
  RowPositions rows[kBaseWorleyOctaves];
  for (int k = 0; k < kBaseWorleyOctaves; ++k) row_positions(rows[k], n, s.base_worley[k].period);
  float w[kBaseWorleyOctaves][NB_BASE_N];
  float pf[NB_BASE_N];
  for (int y = 0; y < n; ++y) {
    const float py = lattice_coordinate(y, n);
    for (int k = 0; k < kBaseWorleyOctaves; ++k)
      worley_row(s.base_worley[k], rows[k], py, pz, w[k]);
    perlin_fbm_row(s.base_perlin, rows, py, pz, pf);
    float* out = s.base.get() + 4 * ((size_t(z) * n + y) * n);
    for (int x = 0; x < n; ++x) {
      float wt[kBaseWorleyOctaves];
      for (int k = 0; k < kBaseWorleyOctaves; ++k) wt[k] = w[k][x];
      float w0 = worley_fbm(wt, kBaseWorleyOctaves, 0);
      out[4 * x + 0] = (1.0f - w0) * pf[x] + w0;
      out[4 * x + 1] = worley_fbm(wt, kBaseWorleyOctaves, 1);
      out[4 * x + 2] = worley_fbm(wt, kBaseWorleyOctaves, 2);
      out[4 * x + 3] = worley_fbm(wt, kBaseWorleyOctaves, 3);
    }
  }
}

void noise_detail_slice(NoiseScratch& s, int z) {
  const int n = NB_DET_N;
  const float pz = lattice_coordinate(z, n);
  RowPositions rows[kDetailWorleyOctaves];
  for (int k = 0; k < kDetailWorleyOctaves; ++k)
    row_positions(rows[k], n, s.detail_worley[k].period);
  float w[kDetailWorleyOctaves][NB_DET_N];
  for (int y = 0; y < n; ++y) {
    const float py = lattice_coordinate(y, n);
    for (int k = 0; k < kDetailWorleyOctaves; ++k)
      worley_row(s.detail_worley[k], rows[k], py, pz, w[k]);
    float* out = s.detail.get() + 4 * ((size_t(z) * n + y) * n);
    for (int x = 0; x < n; ++x) {
      float wt[kDetailWorleyOctaves];
      for (int k = 0; k < kDetailWorleyOctaves; ++k) wt[k] = w[k][x];
      out[4 * x + 0] = worley_fbm(wt, kDetailWorleyOctaves, 0);
      out[4 * x + 1] = worley_fbm(wt, kDetailWorleyOctaves, 1);
      out[4 * x + 2] = worley_fbm(wt, kDetailWorleyOctaves, 2);
      out[4 * x + 3] = 1.0f;  // not used: the detail A byte is always 255
    }
  }
}

// ---------------------------------------------------------------------------------------------------
// Normalisation
// ---------------------------------------------------------------------------------------------------

float histogram_percentile(const uint32_t* histogram, uint64_t total, double q) {
  double t = (double)total * q;
  uint64_t target = 0;
  if (t >= 18446744073709551616.0) return 1.0f;  // beyond any count
  if (t > 0.0) target = (uint64_t)t;
  uint64_t running = 0;
  for (int b = 0; b < kHistogramBins; ++b) {
    running += histogram[b];
    if (running >= target) return (float)b / 4095.0f;
  }
  return 1.0f;
}

void normalize_noise_channel(const float* scratch, int channel, nb_u8x4* out, size_t count) {
  std::unique_ptr<uint32_t[]> histogram = allocate<uint32_t>(kHistogramBins);
  for (int b = 0; b < kHistogramBins; ++b) histogram[b] = 0;
  for (size_t j = 0; j < count; ++j) {
    int bin = nb_ftoi_sat(scratch[4 * j + size_t(channel)] * 4095.0f + 0.5f);
    if (bin < 0) bin = 0;
    if (bin > kHistogramBins - 1) bin = kHistogramBins - 1;
    histogram[bin]++;
  }
  float lo = histogram_percentile(histogram.get(), count, 0.01);
  float hi = histogram_percentile(histogram.get(), count, 0.99);
  if (hi - lo < 1e-4f) {
    lo = 0.0f;
    hi = 1.0f;
  }
  const float scale = 1.0f / (hi - lo);
  unsigned char* bytes = reinterpret_cast<unsigned char*>(out);
  for (size_t j = 0; j < count; ++j) {
    float v = nb_saturate((scratch[4 * j + size_t(channel)] - lo) * scale);
    bytes[4 * j + size_t(channel)] = (unsigned char)nb_ftoi_sat(v * 255.0f + 0.5f);
  }
}

// ---------------------------------------------------------------------------------------------------
// Generation and the process-wide instances
// ---------------------------------------------------------------------------------------------------

void parallel_slices(int slices, const std::function<void(int)>& fn) {
  if (slices <= 0) return;
  unsigned hw = hardware_threads();
  if (hw < 1) hw = 1;
  const int workers = (unsigned)slices < hw ? slices : (int)hw;

  std::atomic<int> next{0};
  std::mutex error_mutex;
  std::exception_ptr error;
  auto run = [&]() {
    try {
      for (int z = next.fetch_add(1); z < slices; z = next.fetch_add(1)) fn(z);
    } catch (...) {
      std::lock_guard<std::mutex> lock(error_mutex);
      if (!error) error = std::current_exception();
    }
  };

  std::vector<std::thread> threads;
  try {
    threads.reserve(size_t(workers - 1));
    for (int i = 1; i < workers; ++i) {
      int limit = g_thread_creation_limit.load(std::memory_order_relaxed);
      if (limit >= 0 && (int)threads.size() >= limit)
        throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again));
      threads.emplace_back(run);
    }
  } catch (const std::exception&) {
    // No more workers: the threads already running and this one share the remaining slices.
  }
  run();
  for (std::thread& t : threads) t.join();
  if (error) std::rethrow_exception(error);
}

void generate_noise_volumes(NoiseVolumes& out) {
  NoiseScratch s;
  noise_scratch_init(s);
  parallel_slices(NB_BASE_N, [&](int z) { noise_base_slice(s, z); });
  parallel_slices(NB_DET_N, [&](int z) { noise_detail_slice(s, z); });
  for (int c = 0; c < 4; ++c) normalize_noise_channel(s.base.get(), c, out.base, NB_BASE_TEXELS);
  for (int c = 0; c < 3; ++c) normalize_noise_channel(s.detail.get(), c, out.detail, NB_DET_TEXELS);
  for (size_t j = 0; j < NB_DET_TEXELS; ++j) out.detail[j].w = 255;
}

const NoiseVolumes* get_noise_volumes() {
  if (g_built.load(std::memory_order_acquire)) return &g_volumes;
  g_unbuilt_callers.fetch_add(1);
  // A mutex and a flag rather than a once flag: a failed generation must leave the initialiser open
  // for the next caller, and waiters must wake when it fails, which not every once flag gets right.
  std::lock_guard<std::mutex> lock(g_build_mutex);
  if (!g_built.load(std::memory_order_relaxed)) {
    g_generations_started.fetch_add(1);
    if (g_generation_hook) g_generation_hook();
    generate_noise_volumes(g_volumes);
    g_built.store(true, std::memory_order_release);
  }
  return &g_volumes;
}

#if defined(NB_FLOAT_TEX)
void* NoiseVolumesFloat::operator new(size_t size) {
#if defined(__linux__)
  // Whole huge pages, asked for before the first touch so the pages are huge from the start; where
  // the system declines, the memory is ordinary and works the same.
  const size_t page = size_t(2) << 20;
  const size_t bytes = (size + page - 1) / page * page;
  void* p = nullptr;
  if (posix_memalign(&p, page, bytes) != 0) throw std::bad_alloc();
  (void)madvise(p, bytes, MADV_HUGEPAGE);
  return p;
#else
  return ::operator new(size);
#endif
}

void NoiseVolumesFloat::operator delete(void* p) noexcept {
#if defined(__linux__)
  std::free(p);
#else
  ::operator delete(p);
#endif
}

std::unique_ptr<NoiseVolumesFloat> make_noise_volumes_float(const NoiseVolumes& v) {
  allocation_checkpoint();
  std::unique_ptr<NoiseVolumesFloat> f(new NoiseVolumesFloat);
  auto convert = [](const nb_u8x4* in, nb4f* out, size_t count) {
    for (size_t i = 0; i < count; ++i) {
      out[i].x = (float)in[i].x * NB_INV255;
      out[i].y = (float)in[i].y * NB_INV255;
      out[i].z = (float)in[i].z * NB_INV255;
      out[i].w = (float)in[i].w * NB_INV255;
    }
  };
  // One slice per task, the detail volume last: the copy is mostly first touches of fresh pages.
  const size_t slice = size_t(NB_BASE_N) * NB_BASE_N;
  parallel_slices(NB_BASE_N + 1, [&](int z) {
    if (z < NB_BASE_N) {
      convert(v.base + slice * size_t(z), f->base + slice * size_t(z), slice);
      std::memcpy(f->base_bytes + slice * size_t(z), v.base + slice * size_t(z), slice * sizeof(nb_u8x4));
    } else
      convert(v.detail, f->detail, NB_DET_TEXELS);
  });
  return f;
}

const NoiseVolumesFloat* get_noise_volumes_float() {
  NoiseVolumesFloat* p = g_float.load(std::memory_order_acquire);
  if (p) return p;
  std::lock_guard<std::mutex> lock(g_float_mutex);
  p = g_float.load(std::memory_order_relaxed);
  if (!p) {
    p = make_noise_volumes_float(*get_noise_volumes()).release();
#if defined(NB_CPU_SIMD)
    nb_cpu_base_with_bytes = p->base;
#endif
    g_float.store(p, std::memory_order_release);
  }
  return p;
}
#endif

namespace noise_testing {

void set_hardware_threads(int n) { g_hardware_threads_override.store(n < 0 ? -1 : n); }
void fail_allocation(int nth) { g_fail_allocation_countdown.store(nth < 0 ? 0 : nth); }
void fail_thread_creation_after(int n) { g_thread_creation_limit.store(n < 0 ? -1 : n); }

void set_generation_hook(std::function<void()> hook) {
  std::lock_guard<std::mutex> lock(g_build_mutex);
  g_generation_hook = std::move(hook);
}

unsigned generations_started() { return g_generations_started.load(); }
unsigned unbuilt_callers() { return g_unbuilt_callers.load(); }

void reset() {
#if defined(NB_FLOAT_TEX)
  std::lock_guard<std::mutex> float_lock(g_float_mutex);
  release_float_copy();
#endif
  std::lock_guard<std::mutex> lock(g_build_mutex);
  g_built.store(false);
}

}  // namespace noise_testing
