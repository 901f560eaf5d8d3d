// What the launch helpers share: the threads-per-block cache, the launch geometry and the tables
// the smart render picks its helpers from. The helpers themselves are in nb_cuda_kernels.cu.
#include "gpu/cuda/cuda_launch.h"

std::atomic<std::int32_t> kernel_max_threads[kEntryCount];

namespace {

constexpr std::uint32_t kGroupRows = 8;  // rows of one interleaved group

std::uint32_t ceil_div(std::uint64_t a, std::uint64_t b) {
  const std::uint64_t q = (a + b - 1) / b;
  // A grid dimension beyond 32 bits cannot be launched; the runtime refuses the saturated value.
  return q > UINT32_MAX ? UINT32_MAX : static_cast<std::uint32_t>(q);
}

// Block of an entry allowing m threads: `wide` columns when m is below `narrow_from`, else 16; as
// many rows as fit, at most max_rows; 1 row of m columns when not even one full row fits.
void block_shape(std::int32_t m, std::int32_t narrow_from, std::uint32_t max_rows, CudaLaunchGeometry& g) {
  g.bx = m >= narrow_from ? 16u : 32u;
  g.by = m > 0 ? static_cast<std::uint32_t>(m) / g.bx : 0u;
  if (g.by > max_rows) g.by = max_rows;
  if (g.by == 0) {
    g.by = 1;
    g.bx = m > 0 ? static_cast<std::uint32_t>(m) : 1u;
  }
}

}  // namespace

CudaLaunchGeometry cuda_band_geometry(std::int32_t m, std::uint32_t out_w, std::uint32_t out_h,
                                      std::uint32_t bandCount, std::uint32_t band) {
  CudaLaunchGeometry g;
  block_shape(m, 128, 8, g);
  // 64-bit counts, so that heights near 2^32 do not wrap (the host never hands out such worlds).
  const std::uint64_t groups = (static_cast<std::uint64_t>(out_h) + kGroupRows - 1) / kGroupRows;
  if (bandCount == 0 || band >= groups) return g;
  const std::uint64_t band_groups = (groups - band + bandCount - 1) / bandCount;
  g.gx = ceil_div(out_w, g.bx);
  g.gy = ceil_div(band_groups * kGroupRows, g.by);
  g.launch = true;
  return g;
}

CudaLaunchGeometry cuda_toon_geometry(std::int32_t m, std::uint32_t out_w, std::uint32_t out_h) {
  CudaLaunchGeometry g;
  block_shape(m, 256, 16, g);
  g.gx = ceil_div(out_w, g.bx);
  g.gy = ceil_div(out_h, g.by);
  g.launch = true;
  return g;
}

cudaError_t cuda_entry_limit(CudaEntry entry, const void* function, std::int32_t* m) {
  std::int32_t v = kernel_max_threads[entry].load();
  if (v <= 0) {
    cudaFuncAttributes attr{};
    const cudaError_t err = cudaFuncGetAttributes(&attr, function);
    if (err != cudaSuccess) return err;
    v = attr.maxThreadsPerBlock;
    kernel_max_threads[entry].exchange(v);
  }
  *m = v;
  return cudaSuccess;
}

const RenderLauncher render_launchers[4] = {launch_render_f0, launch_render_f0, launch_render_f2,
                                            launch_render_f3};
const AccumLauncher accum_launchers[4] = {launch_accum_f0, launch_accum_f0, launch_accum_f2, launch_accum_f3};
