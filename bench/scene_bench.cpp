// The main effect's per-frame work around the renderer, through the simulated host with the plug-in's
// code linked in process (an instance of the main effect on a 1920 x 1080 layer of a comp, the
// Cumulus preset applied through the panel, as a user would):
//
//  - BM_SceneSetup: one build_render_params call, as smart pre-render makes it for the frame, with
//    Wind Speed static (the preset's constant value), keyed (0 m/s at 0 s to 10 m/s at 4 s, then
//    held) or driven by an expression, at 0 s, 10 s and 10 minutes into the comp. Animated motion is
//    integrated from time 0 in quarter seconds (at most 4096 steps), one parameter checkout per step
//    and animated stream, so the checkouts per call (as the host counted them) are reported beside
//    the time.
//  - BM_HostRoad: one whole Normal-quality frame through the host's road (smart pre-render, smart
//    render, the pre-render data dropped) against render_frame_cpu alone on the job that pre-render
//    built, at the same thread count and into a world of the same depth. The two roads take turns at
//    going first. The benchmark fails when the two frames are not the same bytes, or when a trip
//    hands over another job than the first. The Time column is the host's road; the counters give
//    both roads, the difference and the ratio, in wall and in process CPU milliseconds.
//
// Wall time and the whole process's CPU time are both reported, with the load average: on a busy
// machine the CPU time is the steadier figure.
//
//   scene_bench [benchmark flags]
#include <benchmark/benchmark.h>
#include <time.h>

#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <string>

#include "effect/camera_host.h"
#include "effect/param_index.h"
#include "effect/scene_setup.h"
#include "host/plugin_state.h"
#include "plugin/entry_points.h"
#include "renderer/frame_driver.h"
#include "renderer/noise.h"
#include "testhost/host.h"
#include "testhost/smart_render.h"

namespace {

constexpr int kCumulus = 2;  // the Preset popup's first named look
constexpr AEGP_PluginID kPluginId = 0x4E42;

double process_cpu_ms() {
  timespec ts{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
  return static_cast<double>(ts.tv_sec) * 1e3 + static_cast<double>(ts.tv_nsec) * 1e-6;
}

double wall_ms() {
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// The machine's one-minute load average.
double load_average() {
  double l = -1.0;
  if (FILE* f = std::fopen("/proc/loadavg", "r")) {
    if (std::fscanf(f, "%lf", &l) != 1) l = -1.0;
    std::fclose(f);
  }
  return l;
}

std::uint64_t digest(const PF_EffectWorld& w) {
  std::uint64_t h = 1469598103934665603ull;  // FNV-1a over the rows' pixel bytes
  const size_t row_bytes = static_cast<size_t>(w.rowbytes);
  for (A_long y = 0; y < w.height; ++y) {
    const unsigned char* b = static_cast<const unsigned char*>(w.data) + static_cast<size_t>(y) * row_bytes;
    for (size_t i = 0; i < row_bytes; ++i) {
      h ^= b[i];
      h *= 1099511628211ull;
    }
  }
  return h;
}

// An instance of the main effect applied to a solid in a comp of the simulated host, with the plug-in
// registered with the project API (what global set-up would have done). One per benchmark run: the
// process has one host at a time.
class EffectInComp {
 public:
  EffectInComp() {
    std::map<std::string, void*> symbols = {
        {"PluginDataEntryFunction2", reinterpret_cast<void*>(&PluginDataEntryFunction2)},
        {"EffectMain", reinterpret_cast<void*>(&EffectMain)},
        {"SkyMatchMain", reinterpret_cast<void*>(&SkyMatchMain)}};
    plugin_ = &host_.adopt(nbth::Plugin::linked(symbols));
    instance_ = &host_.apply(*plugin_, "VantorellNimbrelleH");
    host_.project().registrations.push_back({"Nimbrelle", kPluginId, nullptr});
    plugin_id = kPluginId;
    basic_suite.store(host_.basic_suite());
    comp_ = &host_.project().add_comp(1920, 1080);
    nbth::Layer solid;
    solid.name = "Clouds";
    solid.source_name = "Sky Solid";
    layer_ = &host_.project().add_layer(*comp_, solid);
    host_.project().attach_effect(*layer_, *instance_);
    ok_ = host_.create_instance(*instance_).err == PF_Err_NONE &&
          host_.user_edit(*instance_, P_PRESET, nbth::Value::of(kCumulus)).err == PF_Err_NONE;
  }
  ~EffectInComp() {
    basic_suite.store(nullptr);
    plugin_id = 0;
  }
  EffectInComp(const EffectInComp&) = delete;
  EffectInComp& operator=(const EffectInComp&) = delete;

  // Whether the instance was made and took the preset.
  bool ok() const { return ok_; }

  nbth::StreamAddress address(int index) const {
    nbth::StreamAddress a;
    a.layer = layer_->id;
    a.group = nbth::StreamAddress::Group::EffectParam;
    a.effect_serial = instance_->serial;
    a.index = index;
    return a;
  }
  void set(int index, double v) { host_.project().set_static_value(address(index), nbth::Value::of(v), "bench"); }
  void key(int index, double seconds, double v) {
    host_.project().set_value_at(address(index), seconds, nbth::Value::of(v), "bench");
  }
  bool expression(int index, const std::string& text) {
    return host_.project().set_expression(address(index), text, true, "bench");
  }
  int checkouts() { return host_.faults().calls("checkout_param"); }

  nbth::Host host_;
  nbth::Plugin* plugin_ = nullptr;
  nbth::EffectInstance* instance_ = nullptr;
  nbth::Comp* comp_ = nullptr;
  nbth::Layer* layer_ = nullptr;

 private:
  bool ok_ = false;
};

// ---------------------------------------------------------------------------------------------------
// Scene set-up per frame

enum Wind { kStatic, kKeyed, kExpression, kWindCount };
const char* const kWindNames[kWindCount] = {"static", "keyed", "expression"};

// Wind kind x seconds into the comp.
void BM_SceneSetup(benchmark::State& state) {
  const Wind wind = static_cast<Wind>(state.range(0));
  const double seconds = static_cast<double>(state.range(1));
  state.SetLabel(std::string(kWindNames[wind]) + " wind, " + std::to_string(state.range(1)) + " s");
  EffectInComp fx;
  if (!fx.ok()) {
    state.SkipWithError("the instance could not be made with the Cumulus preset");
    return;
  }
  fx.set(P_WIND_DIRECTION, 90);
  if (wind == kKeyed) {
    fx.key(P_WIND_SPEED, 0.0, 0.0);
    fx.key(P_WIND_SPEED, 4.0, 10.0);
  } else if (wind == kExpression) {
    if (!fx.expression(P_WIND_SPEED, "5 + 5 * Math.sin(time)")) {
      state.SkipWithError("the expression was refused");
      return;
    }
  }
  const A_u_long scale = fx.instance_->time_scale;
  const ParamTime t{static_cast<A_long>(std::lround(seconds * static_cast<double>(scale))), fx.instance_->time_step,
                    scale};
  fx.instance_->current_time = t.time;
  PF_InData in = fx.host_.make_in_data(*fx.instance_);
  double zoom = -1.0;
  {
    SuiteHandler suites(fx.host_.basic_suite());
    zoom = reference_zoom(suites, &in, 0);
  }

  const int checkouts0 = fx.checkouts();
  const double cpu0 = process_cpu_ms();
  NBParams P;
  SceneSnapshot snap;
  std::memset(&snap, 0, sizeof snap);
  for (auto _ : state) {
    std::memset(&P, 0, sizeof P);
    // One handler per call, as each pre-render has its own.
    SuiteHandler suites(fx.host_.basic_suite());
    if (build_render_params(&in, suites, t, zoom, P, snap) != PF_Err_NONE) {
      state.SkipWithError("build_render_params failed");
      break;
    }
    benchmark::DoNotOptimize(P);
  }
  const double cpu_ms = process_cpu_ms() - cpu0;
  const double calls = static_cast<double>(state.iterations());
  const double checkouts = static_cast<double>(fx.checkouts() - checkouts0);

  // What was measured must be what the label says: keyed wind over 4 s and more travels 20 m in the
  // ramp and 10 m/s after it, which only the integration gives.
  if (wind == kKeyed && seconds >= 4.0) {
    const double expected = 20.0 + 10.0 * (seconds - 4.0);
    if (std::fabs(snap.wind_x - expected) > 1e-6 * expected) {
      state.SkipWithError("keyed wind did not integrate to the expected travel");
    }
  }
  if (!fx.host_.ledger().balanced()) state.SkipWithError(("host ledger not balanced: " + fx.host_.ledger().report()).c_str());

  if (calls > 0) {
    state.counters["checkouts"] = checkouts / calls;
    state.counters["cpu_us"] = cpu_ms * 1e3 / calls;
  }
  state.counters["wind_x_m"] = snap.wind_x;
  state.counters["load"] = load_average();
}
BENCHMARK(BM_SceneSetup)
    ->ArgsProduct({{kStatic, kKeyed, kExpression}, {0, 10, 600}})
    ->Unit(benchmark::kMicrosecond);

// ---------------------------------------------------------------------------------------------------
// The host's road against the frame driver alone

PF_PixelFormat format_of(int depth) { return nbth::pixel_format_of_depth(depth); }

void fill_input(PF_EffectWorld& w, int depth) {
  for (A_long y = 0; y < w.height; ++y) {
    char* row = static_cast<char*>(w.data) + static_cast<size_t>(y) * static_cast<size_t>(w.rowbytes);
    for (A_long x = 0; x < w.width; ++x) {
      if (depth == 32) {
        reinterpret_cast<PF_PixelFloat*>(row)[x] = PF_PixelFloat{1.0f, 0.15f, 0.35f, 0.8f};
      } else if (depth == 16) {
        reinterpret_cast<PF_Pixel16*>(row)[x] = PF_Pixel16{32768, 5000, 11000, 26000};
      } else {
        reinterpret_cast<PF_Pixel*>(row)[x] = PF_Pixel{255, 40, 90, 200};
      }
    }
  }
}

// Every byte of a world set to one pattern (NaN for float channels), so an unwritten pixel shows.
void poison(PF_EffectWorld& w) {
  std::memset(w.data, 0xFF, static_cast<size_t>(w.rowbytes) * static_cast<size_t>(w.height));
}

template <class Pixel>
void render_direct(const PF_InData* in, const RenderJob& job, const PF_EffectWorld* input, PF_EffectWorld* out) {
  render_frame_cpu<Pixel>(in, job, input, out, *get_noise_volumes_float());
}

// Layer width x height x bit depth x threads in all (0: the machine's default).
void BM_HostRoad(benchmark::State& state) {
  const A_long width = static_cast<A_long>(state.range(0));
  const A_long height = static_cast<A_long>(state.range(1));
  const int depth = static_cast<int>(state.range(2));
  const int threads = static_cast<int>(state.range(3));
  EffectInComp fx;
  if (!fx.ok()) {
    state.SkipWithError("the instance could not be made with the Cumulus preset");
    return;
  }
  fx.set(P_QUALITY, NB_QUAL_NORMAL);
  fx.set(P_MOTION_BLUR, 0);
  fx.instance_->width = width;
  fx.instance_->height = height;
  fx.instance_->current_time = 24;  // one second in
  // threads in all = hardware threads - 1, the calling thread included; one thread = a machine of one.
  frame_testing::set_hardware_threads(threads <= 0 ? -1 : (threads == 1 ? 1 : threads + 1));
  const int threads_used = nb_rows::thread_count_for(nb_rows::hardware_threads(), height);
  state.SetLabel(std::to_string(width) + "x" + std::to_string(height) + " " + std::to_string(depth) + "-bit, " +
                 std::to_string(threads_used) + " threads");

  PF_EffectWorld* input = fx.host_.make_world(width, height, format_of(depth));
  fill_input(*input, depth);
  // Output worlds made once, outside the timing: the host's allocation of a world is not the effect's.
  PF_EffectWorld* host_out = fx.host_.make_world(width, height, format_of(depth));
  PF_EffectWorld* direct_out = fx.host_.make_world(width, height, format_of(depth));

  // One frame through the host's road into host_out; `job` receives the job pre-render handed over
  // (copied outside the timing, before the host drops it). Adds to the totals; empty, or the failure.
  double host_ms = 0, host_cpu = 0, pre_ms = 0, direct_ms = 0, direct_cpu = 0;
  auto host_road = [&](RenderJob& job) -> std::string {
    poison(*host_out);
    nbth::SmartFrame f;
    f.bit_depth = depth;
    f.input = input;
    f.output = host_out;
    const double c0 = process_cpu_ms();
    const double w0 = wall_ms();
    const PF_Err pre_err = fx.host_.smart_pre_render(*fx.instance_, f).err;
    const double w_pre = wall_ms();
    const PF_Err render_err = pre_err == PF_Err_NONE ? fx.host_.smart_render(*fx.instance_, f).err : pre_err;
    const double w_render = wall_ms();
    const double c_render = process_cpu_ms();
    render_job_clear(job);
    nbth::Host::Block* block = fx.host_.find_block(nbth::kLedgerPFHandle, f.pre_render_output.pre_render_data);
    const bool have_job = block != nullptr && block->size == sizeof(RenderJob);
    if (have_job) std::memcpy(&job, block->bytes.data(), sizeof(RenderJob));
    const double c1 = process_cpu_ms();
    const double w1 = wall_ms();
    fx.host_.drop_pre_render_data(f);  // the block is gone after this
    const double w2 = wall_ms();
    const double c2 = process_cpu_ms();
    if (pre_err != PF_Err_NONE || render_err != PF_Err_NONE || !have_job) {
      return "the host's road failed: pre-render " + std::to_string(pre_err) + ", render " +
             std::to_string(render_err) + (have_job ? "" : ", no job handed over");
    }
    host_ms += (w_render - w0) + (w2 - w1);
    host_cpu += (c_render - c0) + (c2 - c1);
    pre_ms += w_pre - w0;
    return std::string();
  };
  // The frame driver alone on `job` into direct_out, with the in-data the host hands a command.
  auto direct_road = [&](const RenderJob& job) -> std::string {
    poison(*direct_out);
    const PF_InData in = fx.host_.make_in_data(*fx.instance_);
    const PF_EffectWorld* direct_input = job.needsInput != 0 ? input : nullptr;
    const double c0 = process_cpu_ms();
    const double w0 = wall_ms();
    try {
      if (depth == 32) {
        render_direct<PF_PixelFloat>(&in, job, direct_input, direct_out);
      } else if (depth == 16) {
        render_direct<PF_Pixel16>(&in, job, direct_input, direct_out);
      } else {
        render_direct<PF_Pixel>(&in, job, direct_input, direct_out);
      }
    } catch (int err) {
      return "render_frame_cpu failed with " + std::to_string(err);
    }
    direct_ms += wall_ms() - w0;
    direct_cpu += process_cpu_ms() - c0;
    return std::string();
  };

  // The job of this frame, from one untimed trip through the host's road; every timed trip must hand
  // over the same bytes.
  std::unique_ptr<RenderJob> job(new RenderJob), again(new RenderJob);
  std::string failure = host_road(*job);
  host_ms = host_cpu = pre_ms = 0;
  if (!failure.empty()) {
    frame_testing::set_hardware_threads(-1);
    state.SkipWithError(failure.c_str());
    return;
  }

  std::uint64_t host_digest = 0, direct_digest = 0;
  bool host_first = true;
  for (auto _ : state) {
    // The two roads take turns at going first, so neither always finds the caches warm.
    const double before = host_ms;
    if (host_first) {
      failure = host_road(*again);
      if (failure.empty()) failure = direct_road(*job);
    } else {
      failure = direct_road(*job);
      if (failure.empty()) failure = host_road(*again);
    }
    host_first = !host_first;
    if (failure.empty() && std::memcmp(job.get(), again.get(), sizeof(RenderJob)) != 0) {
      failure = "pre-render handed over a different job";
    }
    if (!failure.empty()) {
      state.SkipWithError(failure.c_str());
      break;
    }
    state.SetIterationTime((host_ms - before) * 1e-3);
    host_digest = digest(*host_out);
    direct_digest = digest(*direct_out);
    if (host_digest != direct_digest) {
      state.SkipWithError("the host's road and the frame driver gave different pixels");
      break;
    }
  }
  frame_testing::set_hardware_threads(-1);
  if (!fx.host_.ledger().balanced()) state.SkipWithError(("host ledger not balanced: " + fx.host_.ledger().report()).c_str());

  const double n = static_cast<double>(state.iterations());
  if (n > 0) {
    state.counters["host_ms"] = host_ms / n;
    state.counters["pre_render_ms"] = pre_ms / n;
    state.counters["direct_ms"] = direct_ms / n;
    state.counters["overhead_ms"] = (host_ms - direct_ms) / n;
    state.counters["ratio"] = direct_ms > 0 ? host_ms / direct_ms : 0.0;
    state.counters["host_cpu_ms"] = host_cpu / n;
    state.counters["direct_cpu_ms"] = direct_cpu / n;
    state.counters["overhead_cpu_ms"] = (host_cpu - direct_cpu) / n;
    state.counters["cpu_ratio"] = direct_cpu > 0 ? host_cpu / direct_cpu : 0.0;
  }
  state.counters["digest32"] = static_cast<double>(host_digest & 0xffffffffu);
  state.counters["threads"] = threads_used;
  state.counters["load"] = load_average();
}
// Full-HD frames take seconds on each road: two runs of each.
BENCHMARK(BM_HostRoad)
    ->Args({1920, 1080, 32, 0})
    ->Args({1920, 1080, 8, 0})
    ->Unit(benchmark::kMillisecond)
    ->UseManualTime()
    ->Iterations(2);
// A quarter of the pixels: more runs in the same time, and one thread, where threading noise is gone.
BENCHMARK(BM_HostRoad)
    ->Args({960, 540, 32, 0})
    ->Args({960, 540, 32, 1})
    ->Unit(benchmark::kMillisecond)
    ->UseManualTime()
    ->Iterations(4);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  // The noise volumes are built once per process; never inside a timed region.
  get_noise_volumes_float();
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
