// A soak of the main effect's CPU smart render: many frames rendered on several host threads at once
// through smart pre-render and smart render (commands 23 and 24), with the built plug-in loaded by the
// simulated host as a host loads it. The process's memory is sampled while the threads are quiet, and
// the run fails when it grows once the run has settled, when any frame fails or looks wrong, or when
// the host's ledger is not balanced at the end.
//
//   soak [--frames=N] [--threads=T] [--size=WxH] [--warmup=N] [--every=N]
//        [--rss-slack-mib=X] [--heap-slack-kib=X] [--no-growth-check] [--plugin=PATH]
//
//   --frames   frames measured (500), after the warm-up
//   --threads  host render threads (4)
//   --size     the layer, rendered whole (320x180)
//   --warmup   frames per thread before the first sample (6: both instances at each depth): the
//              noise volumes, the row threads' pool and the allocator's arenas are built by then
//   --every    frames between two samples (100)
//   --plugin   the plug-in to load (the Windows deliverable of this build folder)
//
// The look is the Anime Cel preset (three shading steps: the toon look) on every frame. Each thread
// has two instances of the effect on layers of one comp, and renders them in turn:
//  - a blurred one: Motion Blur on, Wind Speed at its top (2000 m/s), the comp's 180-degree shutter;
//    every frame must carry at least two shutter samples and posterised shading;
//  - a still one: the same look without blur, whose frames run the frame driver's second pass (the
//    toon anti-aliasing of band and alpha edges, which the driver gives only to unblurred posterised
//    frames) with its per-frame record buffers.
// Frames take 8-, 16- and 32-bit worlds in turn. Each instance is rendered by its own thread, at a
// time that moves on by one frame per render (wrapping at the comp's end): the simulated host keeps
// the current time in the instance, so one instance cannot be at two times on two threads at once.
//
// Memory: at each sample every thread has finished its frames and waits (no frame is in flight),
// then VmRSS (/proc/self/status) and the allocator's bytes in use (mallinfo2: every arena, small and
// mapped blocks) are read. The growth judged is from the sample after the first --every frames to
// the last one: the first frames may still settle the allocator (the arenas of the row threads and of
// the host threads reach their working size), after that a frame must give back what it took. From
// both figures the simulated host's own keeping is taken off: it holds a token for every effect and
// stream reference it ever handed out (about 14 a frame), whose cost is measured at start-up. The
// run fails when RSS grew by more than --rss-slack-mib (4) or the bytes in use by more than
// --heap-slack-kib (256). Over the last 400 of 500 frames that is 640 bytes a frame in use; a
// frame's pre-render data alone is 52 KiB, its toon buffers 2.6 MiB at 320x180. Smaller leaks are
// the leak checker's business: a few frames under valgrind with --no-growth-check (its allocator is
// not the one measured here), e.g.
//   valgrind --leak-check=full --errors-for-leak-kinds=definite,indirect --error-exitcode=99
//     soak --frames=8 --size=320x12 --warmup=2 --every=4 --no-growth-check   (one command line)
// (320 pixels wide, so the wind still moves the clouds far enough on screen for two shutter samples).
//
// Exit status: 0 all well, 1 a frame failed or the ledger is not balanced, 2 memory grew, 64 usage.
#include <malloc.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "effect/param_index.h"
#include "renderer/render_job.h"
#include "testhost/handles.h"
#include "testhost/host.h"
#include "testhost/smart_render.h"

namespace {

constexpr int kAnimeCel = 7;          // the Preset popup's item
constexpr double kTopWindSpeed = 2000.0;  // m/s, the slider's top
constexpr int kDepths[3] = {32, 8, 16};

struct Options {
  int frames = 500;
  int threads = 4;
  int width = 320, height = 180;
  int warmup = 6;
  int every = 100;
  double rss_slack_mib = 4.0;
  double heap_slack_kib = 256.0;
  bool growth_check = true;
  std::string plugin = NB_PLUGIN_WIN_PATH;
};

const char* const kUsage =
    "usage: soak [--frames=N] [--threads=T] [--size=WxH] [--warmup=N] [--every=N]\n"
    "            [--rss-slack-mib=X] [--heap-slack-kib=X] [--no-growth-check] [--plugin=PATH]\n";

bool starts(const std::string& s, const char* prefix, std::string* rest) {
  const size_t n = std::strlen(prefix);
  if (s.compare(0, n, prefix) != 0) return false;
  *rest = s.substr(n);
  return true;
}

bool to_int(const std::string& s, int lo, int* out) {
  char* end = nullptr;
  const long v = std::strtol(s.c_str(), &end, 10);
  if (s.empty() || *end != '\0' || v < lo || v > 1000000) return false;
  *out = static_cast<int>(v);
  return true;
}

bool to_double(const std::string& s, double* out) {
  char* end = nullptr;
  const double v = std::strtod(s.c_str(), &end);
  if (s.empty() || *end != '\0' || !(v >= 0.0)) return false;
  *out = v;
  return true;
}

bool parse(int argc, char** argv, Options& o) {
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    std::string v;
    bool ok = true;
    if (starts(a, "--frames=", &v)) {
      ok = to_int(v, 1, &o.frames);
    } else if (starts(a, "--threads=", &v)) {
      ok = to_int(v, 1, &o.threads) && o.threads <= 64;
    } else if (starts(a, "--size=", &v)) {
      const size_t x = v.find('x');
      ok = x != std::string::npos && to_int(v.substr(0, x), 1, &o.width) && to_int(v.substr(x + 1), 1, &o.height) &&
           o.width <= 8192 && o.height <= 8192;
    } else if (starts(a, "--warmup=", &v)) {
      ok = to_int(v, 0, &o.warmup);
    } else if (starts(a, "--every=", &v)) {
      ok = to_int(v, 1, &o.every);
    } else if (starts(a, "--rss-slack-mib=", &v)) {
      ok = to_double(v, &o.rss_slack_mib);
    } else if (starts(a, "--heap-slack-kib=", &v)) {
      ok = to_double(v, &o.heap_slack_kib);
    } else if (a == "--help") {
      std::fputs(kUsage, stdout);
      std::exit(0);
    } else if (a == "--no-growth-check") {
      o.growth_check = false;
    } else if (starts(a, "--plugin=", &v)) {
      ok = !v.empty();
      o.plugin = v;
    } else {
      ok = false;
    }
    if (!ok) {
      std::fprintf(stderr, "soak: bad argument %s\n%s", a.c_str(), kUsage);
      return false;
    }
  }
  // Growth is judged from the sample after the first --every frames to the last one.
  if (o.growth_check && o.frames <= o.every) {
    std::fprintf(stderr, "soak: --frames must exceed --every to judge growth (or give --no-growth-check)\n%s", kUsage);
    return false;
  }
  return true;
}

// Resident memory of the process in KiB (VmRSS), or -1.
long rss_kib() {
  long kib = -1;
  if (FILE* f = std::fopen("/proc/self/status", "r")) {
    char line[256];
    while (std::fgets(line, sizeof line, f) != nullptr) {
      if (std::strncmp(line, "VmRSS:", 6) == 0) {
        kib = std::strtol(line + 6, nullptr, 10);
        break;
      }
    }
    std::fclose(f);
  }
  return kib;
}

// The allocator's bytes handed out and not yet freed, over every arena and mapped blocks.
std::uint64_t heap_in_use() {
  const struct mallinfo2 m = mallinfo2();
  return static_cast<std::uint64_t>(m.uordblks) + static_cast<std::uint64_t>(m.hblkhd);
}

double now_s() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

double mib(double kib) { return kib / 1024.0; }

// Pixel worlds: an input layer filled with one colour, outputs pre-filled with a sentinel.
void fill_input(PF_EffectWorld& w, int depth) {
  for (A_long y = 0; y < w.height; ++y) {
    char* row = static_cast<char*>(w.data) + static_cast<size_t>(y) * static_cast<size_t>(w.rowbytes);
    for (A_long x = 0; x < w.width; ++x) {
      if (depth == 32) {
        reinterpret_cast<PF_PixelFloat*>(row)[x] = PF_PixelFloat{1.0f, 0.2f, 0.45f, 0.85f};
      } else if (depth == 16) {
        reinterpret_cast<PF_Pixel16*>(row)[x] = PF_Pixel16{32768, 6500, 14700, 27800};
      } else {
        reinterpret_cast<PF_Pixel*>(row)[x] = PF_Pixel{255, 51, 115, 217};
      }
    }
  }
}

// Every byte 0xFF: NaN in every float channel.
void poison(PF_EffectWorld& w) {
  std::memset(w.data, 0xFF, static_cast<size_t>(w.rowbytes) * static_cast<size_t>(w.height));
}

// What is wrong with a rendered world, or empty: a float channel still NaN (unwritten), or no byte
// changed at all.
std::string check_output(const PF_EffectWorld& w, int depth) {
  bool changed = false;
  for (A_long y = 0; y < w.height; ++y) {
    const unsigned char* row =
        static_cast<const unsigned char*>(w.data) + static_cast<size_t>(y) * static_cast<size_t>(w.rowbytes);
    const size_t used = static_cast<size_t>(w.width) * static_cast<size_t>(depth == 32 ? 16 : depth == 16 ? 8 : 4);
    for (size_t i = 0; i < used; ++i) changed = changed || row[i] != 0xFF;
    if (depth == 32) {
      const float* px = reinterpret_cast<const float*>(row);
      for (A_long i = 0; i < w.width * 4; ++i) {
        if (std::isnan(px[i])) return "pixel " + std::to_string(i / 4) + " of row " + std::to_string(y) + " unwritten";
      }
    }
  }
  return changed ? std::string() : "the output was never written";
}

enum Mode { kBlurred, kStill, kModes };
const char* const kModeNames[kModes] = {"blurred", "still"};

// One host render thread: its two instances, their times, and its output worlds (one per depth).
struct Lane {
  nbth::EffectInstance* fx[kModes] = {nullptr, nullptr};
  A_long time[kModes] = {0, 0};
  PF_EffectWorld* out[3] = {nullptr, nullptr, nullptr};
  int frames[kModes] = {0, 0};
  int samples_min = 1 << 30, samples_max = 0;
};

struct Soak {
  Options opt;
  nbth::Host host;
  PF_EffectWorld* input[3] = {nullptr, nullptr, nullptr};
  std::vector<Lane> lanes;

  std::mutex mu;
  std::vector<std::string> failures;  // the first few, under mu
  std::atomic<int> failed{0};

  void fail(const std::string& what) {
    failed.fetch_add(1);
    std::lock_guard<std::mutex> lock(mu);
    if (failures.size() < 10) failures.push_back(what);
  }

  // One frame of lane `t`'s instance of mode `m`, into its world of depth index `d`; `serial` and `warm`
  // name it in failures.
  void frame(int t, Mode m, int d, long serial, bool warm) {
    Lane& lane = lanes[static_cast<size_t>(t)];
    nbth::EffectInstance& fx = *lane.fx[m];
    fx.current_time = lane.time[m];
    lane.time[m] = (lane.time[m] + 1) % fx.total_time;
    const int depth = kDepths[d];
    PF_EffectWorld* out = lane.out[d];
    poison(*out);

    nbth::SmartFrame f;
    f.bit_depth = depth;
    f.input = input[d];
    f.output = out;
    const std::string label = (warm ? "warm-up frame " : "frame ") + std::to_string(serial) + " (thread " + std::to_string(t) + ", " +
                              kModeNames[m] + ", " + std::to_string(depth) + "-bit, time " +
                              std::to_string(fx.current_time) + ")";
    const PF_Err pre = host.smart_pre_render(fx, f).err;
    int sample_count = -1, posterize = -1;
    if (pre == PF_Err_NONE) {
      // The job pre-render handed over, read while the host still holds it.
      std::lock_guard<std::recursive_mutex> lock(host.mutex());
      const nbth::Host::Block* b = host.find_block(nbth::kLedgerPFHandle, f.pre_render_output.pre_render_data);
      if (b != nullptr && b->size == sizeof(RenderJob)) {
        const RenderJob* job = reinterpret_cast<const RenderJob*>(b->bytes.data());
        sample_count = job->sampleCount;
        posterize = job->frame.posterize;
      }
    }
    const PF_Err ren = pre == PF_Err_NONE ? host.smart_render(fx, f).err : pre;
    host.drop_pre_render_data(f);
    ++lane.frames[m];

    if (pre != PF_Err_NONE || ren != PF_Err_NONE) {
      fail(label + ": pre-render " + std::to_string(pre) + ", render " + std::to_string(ren));
      return;
    }
    if (sample_count < 0) {
      fail(label + ": pre-render handed over no render job");
      return;
    }
    if (m == kBlurred) {
      lane.samples_min = std::min(lane.samples_min, sample_count);
      lane.samples_max = std::max(lane.samples_max, sample_count);
    }
    if (m == kBlurred && sample_count < 2) fail(label + ": " + std::to_string(sample_count) + " shutter samples");
    if (m == kStill && sample_count > 1) fail(label + ": blurred (" + std::to_string(sample_count) + " samples)");
    if (posterize <= 0) fail(label + ": shading not posterised (no toon look)");
    if (f.pre_render_data_deletes != 1 || f.pixel_checkouts != f.pixel_checkins || f.output_checkouts != 1) {
      fail(label + ": pre-render data deleted " + std::to_string(f.pre_render_data_deletes) + "x, input " +
           std::to_string(f.pixel_checkouts) + " out / " + std::to_string(f.pixel_checkins) + " in, output " +
           std::to_string(f.output_checkouts) + "x");
    }
    const std::string bad = check_output(*out, depth);
    if (!bad.empty()) fail(label + ": " + bad);
  }
};

// Sets a parameter as the user does at the panel; false on failure.
bool edit(nbth::Host& host, nbth::EffectInstance& fx, int index, double v) {
  return host.user_edit(fx, index, nbth::Value::of(v)).err == PF_Err_NONE;
}

// Handles of the project API the host has handed out so far, one per call (effect and stream
// references, collections...). The host keeps a token for each for as long as it lives, so that a
// stale handle is recognised: memory of the simulated host, not of the plug-in.
long host_tokens(nbth::Host& host) {
  long n = 0;
  for (const char* kind : {nbth::kLedgerEffectRef, nbth::kLedgerStreamRef, nbth::kLedgerCollection, nbth::kLedgerMask,
                           nbth::kLedgerRenderOptions, nbth::kLedgerFrameReceipt}) {
    n += host.ledger().opened(kind);
  }
  return n;
}

// What one such token costs the host's heap, measured: many effect references handed out and given
// back, the allocator's bytes in use before and after.
double host_token_bytes(nbth::Host& host) {
  constexpr int kTokens = 20000;
  const std::uint64_t before = heap_in_use();
  for (int i = 0; i < kTokens; ++i) {
    host.handles().dispose(host.handles().new_effect_ref(1), nbth::HandleKind::EffectRef);
  }
  return (static_cast<double>(heap_in_use()) - static_cast<double>(before)) / kTokens;
}

struct Sample {
  std::string label;
  long frames;
  long rss;
  std::uint64_t heap;
  long tokens;
  double wall;
};

}  // namespace

int main(int argc, char** argv) {
  Soak s;
  if (!parse(argc, argv, s.opt)) return 64;
  const Options& o = s.opt;
  nbth::Host& host = s.host;

  // The plug-in as the host loads it, its effect on 2 x threads solid layers of one comp.
  nbth::Plugin* plugin = nullptr;
  try {
    plugin = &host.load(o.plugin);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "soak: cannot load %s: %s\n", o.plugin.c_str(), e.what());
    return 1;
  }
  nbth::Comp& comp = host.project().add_comp(o.width, o.height);
  s.lanes.resize(static_cast<size_t>(o.threads));
  for (int t = 0; t < o.threads; ++t) {
    Lane& lane = s.lanes[static_cast<size_t>(t)];
    for (int m = 0; m < kModes; ++m) {
      nbth::EffectInstance& fx = host.apply(*plugin, "VantorellNimbrelleH");
      if (t == 0 && m == 0 && host.global_setup(fx).err != PF_Err_NONE) {
        std::fprintf(stderr, "soak: global set-up failed\n");
        return 1;
      }
      nbth::Layer solid;
      solid.name = "Clouds " + std::to_string(t) + kModeNames[m];
      host.project().attach_effect(host.project().add_layer(comp, solid), fx);
      fx.width = o.width;
      fx.height = o.height;
      const bool ok = host.create_instance(fx).err == PF_Err_NONE && edit(host, fx, P_PRESET, kAnimeCel) &&
                      (m == kStill || (edit(host, fx, P_MOTION_BLUR, 1) && edit(host, fx, P_WIND_SPEED, kTopWindSpeed)));
      if (!ok) {
        std::fprintf(stderr, "soak: the %s instance of thread %d could not be set up\n", kModeNames[m], t);
        return 1;
      }
      lane.fx[m] = &fx;
      // The threads start at different times of the comp.
      lane.time[m] = (t * 24 / o.threads) % fx.total_time;
    }
    for (int d = 0; d < 3; ++d) {
      lane.out[d] = host.make_world(o.width, o.height, nbth::pixel_format_of_depth(kDepths[d]));
    }
  }
  for (int d = 0; d < 3; ++d) {
    s.input[d] = host.make_world(o.width, o.height, nbth::pixel_format_of_depth(kDepths[d]));
    fill_input(*s.input[d], kDepths[d]);
  }

  // The host's own cost per handle, taken before anything is sampled; these tokens are left out of the
  // counts.
  const long tokens0 = host_tokens(host);
  const double token_bytes = host_token_bytes(host);
  const long tokens_measured = host_tokens(host) - tokens0;

  // The threads take frames from one counter until a phase's end, then wait for the next phase; the
  // main thread samples memory between phases, when no frame is in flight.
  std::mutex mu;
  std::condition_variable cv;
  long phase_end = 0;    // frames [0, phase_end) may be taken
  int phase = 0;         // bumped to start each phase
  int waiting = 0;       // threads done with the current phase
  bool quit = false;
  std::atomic<long> next{0};
  const long warmup_frames = static_cast<long>(o.warmup) * o.threads;

  auto worker = [&](int t) {
    int seen = 0;
    for (;;) {
      {
        std::unique_lock<std::mutex> lock(mu);
        cv.wait(lock, [&] { return quit || phase != seen; });
        if (quit) return;
        seen = phase;
      }
      for (;;) {
        const long k = next.fetch_add(1);
        if (k >= phase_end) break;
        const long j = k - warmup_frames;
        const Mode m = static_cast<Mode>(j % kModes);
        const int d = static_cast<int>((j / kModes) % 3);
        try {
          s.frame(t, m, d, j, false);
        } catch (const std::exception& e) {
          s.fail("frame " + std::to_string(j) + ": " + e.what());
        }
      }
      std::lock_guard<std::mutex> lock(mu);
      ++waiting;
      cv.notify_all();
    }
  };
  std::vector<std::thread> threads;
  std::vector<Sample> samples;
  auto run_phase = [&](long end) {
    {
      std::lock_guard<std::mutex> lock(mu);
      phase_end = end;
      waiting = 0;
      ++phase;
    }
    cv.notify_all();
    std::unique_lock<std::mutex> lock(mu);
    cv.wait(lock, [&] { return waiting == o.threads; });
    next.store(end);
  };
  auto sample = [&](const std::string& label, double t0) {
    samples.push_back({label, std::max(0L, next.load() - warmup_frames), rss_kib(), heap_in_use(),
                       host_tokens(host) - tokens_measured, now_s() - t0});
  };

  const double t_start = now_s();
  sample("loaded", t_start);
  // The warm-up: frame k goes to thread k % threads, so each renders its `warmup` frames (a shared
  // counter would let one thread take them all).
  if (o.warmup > 0) {
    std::vector<std::thread> warm;
    for (int t = 0; t < o.threads; ++t) {
      warm.emplace_back([&, t] {
        for (int i = 0; i < o.warmup; ++i) {
          const long k = static_cast<long>(i) * o.threads + t;
          const Mode m = static_cast<Mode>(i % kModes);
          const int d = static_cast<int>((i / kModes) % 3);
          try {
            s.frame(t, m, d, k, true);
          } catch (const std::exception& e) {
            s.fail("warm-up frame " + std::to_string(k) + ": " + e.what());
          }
        }
      });
    }
    for (std::thread& th : warm) th.join();
  }
  next.store(warmup_frames);
  for (Lane& lane : s.lanes) lane.frames[0] = lane.frames[1] = 0;
  for (int t = 0; t < o.threads; ++t) threads.emplace_back(worker, t);
  const double t0 = now_s();
  sample("after warm-up", t0);
  const long total = warmup_frames + o.frames;
  for (long end = warmup_frames + o.every; ; end += o.every) {
    const long stop = std::min(end, total);
    run_phase(stop);
    sample("", t0);
    if (stop == total) break;
  }
  const double wall = now_s() - t0;
  {
    std::lock_guard<std::mutex> lock(mu);
    quit = true;
  }
  cv.notify_all();
  for (std::thread& th : threads) th.join();

  // --- report ---
  std::printf("soak: %s\n", o.plugin.c_str());
  std::printf("%d frames of %dx%d on %d host threads (after %d warm-up frames per thread), Anime Cel, "
              "blurred and still instances in turn, 32/8/16-bit in turn\n\n",
              o.frames, o.width, o.height, o.threads, o.warmup);
  std::printf("%-14s %7s %9s %16s %12s %9s\n", "sample", "frames", "RSS MiB", "heap in use MiB", "host tokens",
              "wall s");
  for (const Sample& x : samples) {
    std::printf("%-14s %7ld %9.2f %16.3f %12ld %9.2f\n", x.label.c_str(), x.frames, mib(static_cast<double>(x.rss)),
                static_cast<double>(x.heap) / 1048576.0, x.tokens, x.wall);
  }
  std::printf("(host tokens: project API handles the simulated host keeps for its lifetime, %.0f bytes each)\n",
              token_bytes);
  std::printf("\n%-8s %8s %8s %8s %14s\n", "thread", "frames", "blurred", "still", "blur samples");
  long done = 0;
  for (int t = 0; t < o.threads; ++t) {
    const Lane& lane = s.lanes[static_cast<size_t>(t)];
    const int n = lane.frames[kBlurred] + lane.frames[kStill];
    done += n;
    const std::string range = lane.frames[kBlurred] > 0 && lane.samples_max > 0
                                  ? std::to_string(lane.samples_min) + ".." + std::to_string(lane.samples_max)
                                  : std::string("-");
    std::printf("%-8d %8d %8d %8d %14s\n", t, n, lane.frames[kBlurred], lane.frames[kStill], range.c_str());
  }
  std::printf("\nframes done %ld of %d, wall %.2f s (%.1f ms a frame, %.1f frames/s)\n", done, o.frames, wall,
              done > 0 ? wall * 1e3 / static_cast<double>(done) : 0.0, wall > 0 ? done / wall : 0.0);

  int status = 0;
  if (s.failed.load() > 0 || done != o.frames) {
    std::printf("FAILED: %d frame checks failed, %ld of %d frames done\n", s.failed.load(), done, o.frames);
    for (const std::string& f : s.failures) std::printf("  %s\n", f.c_str());
    status = 1;
  }
  if (!host.ledger().balanced()) {
    std::printf("FAILED: the host's ledger is not balanced:\n%s", host.ledger().report().c_str());
    status = 1;
  } else {
    std::printf("ledger balanced (%d handles, %d parameter checkouts, %d suite acquisitions in all)\n",
                host.ledger().opened(nbth::kLedgerPFHandle), host.ledger().opened(nbth::kLedgerParamCheckout),
                host.ledger().opened(nbth::kLedgerSuite));
  }

  // Growth from the sample after the first --every frames (the third sample) to the last, less what
  // the host's tokens handed out in between take.
  if (samples.size() >= 4) {
    const Sample& from = samples[2];
    const Sample& to = samples.back();
    const double host_kib = static_cast<double>(to.tokens - from.tokens) * token_bytes / 1024.0;
    const double rss_growth = mib(static_cast<double>(to.rss - from.rss) - host_kib);
    const double heap_growth = (static_cast<double>(to.heap) - static_cast<double>(from.heap)) / 1024.0 - host_kib;
    const double since_warmup = mib(static_cast<double>(to.rss - samples[1].rss));
    std::printf("RSS before %.2f MiB (after warm-up), after %.2f MiB: %+.2f MiB\n", mib(static_cast<double>(samples[1].rss)),
                mib(static_cast<double>(to.rss)), since_warmup);
    std::printf("from frame %ld to %ld, less the host's %ld new tokens (%.1f KiB):\n", from.frames, to.frames,
                to.tokens - from.tokens, host_kib);
    std::printf("  RSS %+.2f MiB (slack %.2f), heap in use %+.1f KiB (slack %.1f)\n", rss_growth, o.rss_slack_mib,
                heap_growth, o.heap_slack_kib);
    if (o.growth_check && (rss_growth > o.rss_slack_mib || heap_growth > o.heap_slack_kib)) {
      std::printf("FAILED: memory grew\n");
      if (status == 0) status = 2;
    }
  }
  if (status == 0) std::printf("OK\n");
  return status;
}
