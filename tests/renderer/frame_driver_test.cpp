// The CPU frame driver over whole frames: every world format and the GPU-layout fallback against a
// one-pixel-at-a-time twin of the GPU kernels (byte texels), the source-pixel rule, motion blur, the
// toon pass, thread counts, abort and a throwing abort callback, and the fallback's argument checks.
#include "renderer/frame_driver.h"

#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <atomic>
#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <mutex>
#include <set>
#include <stdexcept>
#include <thread>
#include <type_traits>
#include <vector>

#include "fixtures.h"
#include "frame_twin.h"

namespace {

const float kNaN = std::numeric_limits<float>::quiet_NaN();

// ---------------------------------------------------------------------------------------------------
// Set-up helpers

// The pretend machine of one test (hardware threads), put back afterwards.
class Machine {
 public:
  explicit Machine(int hw) { frame_testing::set_hardware_threads(hw); }
  ~Machine() {
    frame_testing::set_hardware_threads(-1);
    frame_testing::fail_thread_creation_after(-1);
  }
};

// For one test, the workers of every pass start only once the calling thread has polled the host:
// its first poll certainly comes before the workers could finish the rows.
class WorkersWaitForThePoll {
 public:
  WorkersWaitForThePoll() { frame_testing::hold_workers_until_polled(true); }
  ~WorkersWaitForThePoll() { frame_testing::hold_workers_until_polled(false); }
};

// The host's abort callback, scripted: answers 0 until its abort_at-th call (1-based), then 1, or
// throws at its throw_at-th call; records which threads called it.
struct AbortScript {
  int abort_at = 0;
  int throw_at = 0;
  std::atomic<int> calls{0};
  std::mutex m;
  std::set<std::thread::id> callers;
};

PF_Err scripted_abort(PF_ProgPtr ref) {
  AbortScript* s = reinterpret_cast<AbortScript*>(ref);
  const int n = s->calls.fetch_add(1) + 1;
  {
    std::lock_guard<std::mutex> lock(s->m);
    s->callers.insert(std::this_thread::get_id());
  }
  if (s->throw_at > 0 && n >= s->throw_at) throw std::runtime_error("abort callback failed");
  return (s->abort_at > 0 && n >= s->abort_at) ? PF_Interrupt_CANCEL : PF_Err_NONE;
}

struct Host {
  PF_InData in{};
  AbortScript script;
  Host() {
    in.inter.abort = scripted_abort;
    in.effect_ref = reinterpret_cast<PF_ProgPtr>(&script);
  }
};

enum Fx { kCumulus, kRotated, kFog, kAnime, kSkyOnly };

// A fixture's frame for an output of W x H pixels at (orgX, orgY) of a layer of layerW x layerH.
std::unique_ptr<RenderJob> make_job(Fx fx, int W, int H, int layerW, int layerH, int orgX = 0, int orgY = 0) {
  nbtest::Look look = nbtest::cumulus_look();
  if (fx == kRotated) look = nbtest::rotated_look();
  if (fx == kFog) look = nbtest::fog_look();
  if (fx == kAnime) look = nbtest::anime_cel_look();
  std::unique_ptr<RenderJob> job(new RenderJob);
  render_job_clear(*job);
  job->frame = nbtest::build(look, layerW, layerH);
  if (fx == kSkyOnly) job->frame.sigma = 0.0f;
  job->frame.orgX = orgX;
  job->frame.orgY = orgY;
  job->outRect = RenderJobRect{orgX, orgY, orgX + W, orgY + H};
  return job;
}

// Shutter samples that really differ from the frame (and from each other): wind moves the noise, the
// camera turns a little.
void add_samples(RenderJob& job, int n) {
  for (int i = 0; i < n; ++i) {
    NBParams S = job.frame;
    S.baseOffX += 40.0f * static_cast<float>(i + 1);
    S.detOffX += 40.0f * static_cast<float>(i + 1);
    S.fwdX += 0.01f * static_cast<float>(i + 1);
    job.samples[i] = S;
  }
}

// Twin frame (float4 BGRA, tight rows) of a job.
std::vector<float> twin(const RenderJob& job, int W, int H, const TwinSource& src = TwinSource(),
                        bool pass_one_only = false, TwinPasses* passes = nullptr) {
  const NoiseVolumes* v = get_noise_volumes();
  std::vector<float> out(static_cast<size_t>(W) * H * 4, kNaN);
  TwinPasses p = render_frame_twin(job, v->base, v->detail, src, out.data(), W, H, W, pass_one_only);
  if (passes != nullptr) *passes = p;
  return out;
}

// A host world of Pixel with pad_px pixels of slack per row, every byte set to a sentinel (NaN for
// float channels).
template <class Pixel>
struct World {
  std::vector<Pixel> mem;
  PF_EffectWorld w{};
  int W, H, row_px;
  World(int width, int height, int pad_px = 0) : W(width), H(height), row_px(width + pad_px) {
    mem.resize(static_cast<size_t>(row_px) * (height > 0 ? height : 1));
    fill_sentinel();
    w.data = mem.data();
    w.rowbytes = static_cast<A_long>(row_px * sizeof(Pixel));
    w.width = width;
    w.height = height;
  }
  void fill_sentinel() {
    if (std::is_same<Pixel, PF_PixelFloat>::value) {
      const float nan = kNaN;
      for (Pixel& p : mem) {
        float* f = reinterpret_cast<float*>(&p);
        for (int i = 0; i < 4; ++i) f[i] = nan;
      }
    } else {
      std::memset(static_cast<void*>(mem.data()), 0xA7, mem.size() * sizeof(Pixel));
    }
  }
  Pixel& at(int x, int y) { return mem[static_cast<size_t>(y) * row_px + x]; }
};

bool same_bits(float a, float b) { return std::memcmp(&a, &b, sizeof a) == 0; }

// Compares a float ARGB world with a BGRA frame pixel by pixel, bit for bit; rows in [row_lo, row_hi)
// only. Reports the first few differences.
::testing::AssertionResult float_world_equals(World<PF_PixelFloat>& w, const std::vector<float>& bgra,
                                              int row_lo = 0, int row_hi = -1) {
  if (row_hi < 0) row_hi = w.H;
  int bad = 0;
  std::string first;
  for (int y = row_lo; y < row_hi; ++y) {
    for (int x = 0; x < w.W; ++x) {
      const PF_PixelFloat& p = w.at(x, y);
      const float* q = &bgra[(static_cast<size_t>(y) * w.W + x) * 4];
      if (!same_bits(p.blue, q[0]) || !same_bits(p.green, q[1]) || !same_bits(p.red, q[2]) || !same_bits(p.alpha, q[3])) {
        if (bad++ < 3) {
          first += " (" + std::to_string(x) + "," + std::to_string(y) + "): world " + std::to_string(p.red) + " " +
                   std::to_string(p.green) + " " + std::to_string(p.blue) + " " + std::to_string(p.alpha) + " want " +
                   std::to_string(q[2]) + " " + std::to_string(q[1]) + " " + std::to_string(q[0]) + " " +
                   std::to_string(q[3]) + ";";
        }
      }
    }
  }
  if (bad == 0) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << bad << " pixels differ:" << first;
}

// Whether row y of a float world still holds the sentinel everywhere.
bool row_untouched(World<PF_PixelFloat>& w, int y) {
  for (int x = 0; x < w.W; ++x) {
    const PF_PixelFloat& p = w.at(x, y);
    if (!(std::isnan(p.alpha) && std::isnan(p.red) && std::isnan(p.green) && std::isnan(p.blue))) return false;
  }
  return true;
}

// Renders through the float instance, the way the smart render calls it.
void render_float(Host* host, const RenderJob& job, World<PF_PixelFloat>* input, World<PF_PixelFloat>& out) {
  render_frame_cpu<PF_PixelFloat>(host ? &host->in : nullptr, job, input ? &input->w : nullptr, &out.w,
                                  *get_noise_volumes_float());
}

// The host code a render leaves with (0 when it returns).
template <class Fn>
int code_of(Fn fn) {
  try {
    fn();
  } catch (int e) {
    return e;
  }
  return 0;
}

const int kW = 48, kH = 30;  // a small frame: every road renders it many times

// ---------------------------------------------------------------------------------------------------
// Every road renders the same frame.

TEST(FrameDriver, FloatWorldMatchesTheByteTexelTwin) {
  Machine machine(8);
  for (Fx fx : {kSkyOnly, kCumulus, kRotated, kFog, kAnime}) {
    auto job = make_job(fx, kW, kH, kW, kH);
    TwinPasses passes;
    const std::vector<float> want = twin(*job, kW, kH, TwinSource(), false, &passes);
    World<PF_PixelFloat> out(kW, kH);
    render_float(nullptr, *job, nullptr, out);
    EXPECT_TRUE(float_world_equals(out, want)) << "fixture " << fx;
    if (fx == kAnime) {
      EXPECT_TRUE(passes.toon);
      EXPECT_GT(passes.toon_touched, 0) << "the posterised fixture should have edges to smooth";
    }
  }
}

TEST(FrameDriver, OutputInsideALargerLayerUsesTheOrigin) {
  Machine machine(8);
  for (Fx fx : {kCumulus, kAnime}) {
    auto job = make_job(fx, 40, 20, 96, 64, 31, 22);
    const std::vector<float> want = twin(*job, 40, 20);
    World<PF_PixelFloat> out(40, 20);
    render_float(nullptr, *job, nullptr, out);
    EXPECT_TRUE(float_world_equals(out, want)) << "fixture " << fx;
  }
}

TEST(FrameDriver, GpuLayoutFallbackMatchesTheFloatWorld) {
  Machine machine(8);
  for (Fx fx : {kCumulus, kFog, kAnime}) {
    auto job = make_job(fx, kW, kH, kW, kH);
    World<PF_PixelFloat> world(kW, kH);
    render_float(nullptr, *job, nullptr, world);
    // A pitch wider than the frame: the slack stays as the caller left it.
    const int pitch = kW + 3;
    std::vector<float> dst(static_cast<size_t>(pitch) * kH * 4, kNaN);
    Host host;
    ASSERT_EQ(render_frame_cpu_fallback(&host.in, job.get(), nullptr, 0, 0, 0, 0, 0, 0, dst.data(), kW, kH, pitch), 0);
    std::vector<float> tight(static_cast<size_t>(kW) * kH * 4);
    bool slack_untouched = true;
    for (int y = 0; y < kH; ++y) {
      std::memcpy(&tight[static_cast<size_t>(y) * kW * 4], &dst[static_cast<size_t>(y) * pitch * 4], kW * 16);
      for (int k = kW * 4; k < pitch * 4; ++k) slack_untouched &= std::isnan(dst[static_cast<size_t>(y) * pitch * 4 + k]);
    }
    EXPECT_TRUE(float_world_equals(world, tight)) << "fixture " << fx;
    EXPECT_TRUE(slack_untouched);
  }
}

TEST(FrameDriver, IntegerWorldsAreTheFloatFrameQuantised) {
  Machine machine(8);
  for (Fx fx : {kCumulus, kAnime}) {
    auto job = make_job(fx, kW, kH, kW, kH);
    job->frame.colorSpace = NB_CS_DISPLAY;
    World<PF_PixelFloat> f(kW, kH);
    render_float(nullptr, *job, nullptr, f);
    World<PF_Pixel> b8(kW, kH, 2);
    render_frame_cpu<PF_Pixel>(nullptr, *job, nullptr, &b8.w, *get_noise_volumes_float());
    World<PF_Pixel16> b16(kW, kH, 1);
    render_frame_cpu<PF_Pixel16>(nullptr, *job, nullptr, &b16.w, *get_noise_volumes_float());
    int bad8 = 0, bad16 = 0;
    for (int y = 0; y < kH; ++y) {
      for (int x = 0; x < kW; ++x) {
        const PF_PixelFloat& p = f.at(x, y);
        const PF_Pixel& q = b8.at(x, y);
        const PF_Pixel16& r = b16.at(x, y);
        using nb_frame::Argb8;
        using nb_frame::Argb16;
        bad8 += q.alpha != Argb8::alpha(p.alpha) || q.red != Argb8::color(p.red) || q.green != Argb8::color(p.green) ||
                q.blue != Argb8::color(p.blue);
        bad16 += r.alpha != Argb16::alpha(p.alpha) || r.red != Argb16::color(p.red) ||
                 r.green != Argb16::color(p.green) || r.blue != Argb16::color(p.blue);
      }
      // The slack at the end of each row is not written.
      for (int x = kW; x < b8.row_px; ++x) EXPECT_EQ(b8.at(x, y).alpha, 0xA7);
      EXPECT_EQ(b16.at(kW, y).red, 0xA7A7);
    }
    EXPECT_EQ(bad8, 0) << "fixture " << fx;
    EXPECT_EQ(bad16, 0) << "fixture " << fx;
  }
}

TEST(FrameDriver, IdenticalFramesForOneThreeAndSevenThreads) {
  for (Fx fx : {kCumulus, kAnime}) {
    for (int samples : {0, 4}) {
      auto job = make_job(fx, kW, kH, kW, kH);
      add_samples(*job, samples);
      job->sampleCount = samples;
      std::vector<std::vector<PF_PixelFloat>> frames;
      for (int hw : {1, 4, 8}) {
        Machine machine(hw);
        World<PF_PixelFloat> out(kW, kH);
        render_float(nullptr, *job, nullptr, out);
        frames.push_back(out.mem);
      }
      EXPECT_EQ(std::memcmp(frames[0].data(), frames[1].data(), frames[0].size() * sizeof(PF_PixelFloat)), 0)
          << "fixture " << fx << " samples " << samples;
      EXPECT_EQ(std::memcmp(frames[0].data(), frames[2].data(), frames[0].size() * sizeof(PF_PixelFloat)), 0)
          << "fixture " << fx << " samples " << samples;
    }
  }
}

TEST(FrameDriver, SeveralFramesAtOnceShareNothingButTheVolumes) {
  // Host render threads run frame drivers side by side, each with its own workers.
  Machine machine(4);
  auto hero = make_job(kCumulus, kW, kH, kW, kH);
  auto toon = make_job(kAnime, kW, kH, kW, kH);
  const std::vector<float> want_hero = twin(*hero, kW, kH);
  const std::vector<float> want_toon = twin(*toon, kW, kH);
  World<PF_PixelFloat> a(kW, kH), b(kW, kH), c(kW, kH);
  std::thread t1([&] { render_float(nullptr, *hero, nullptr, a); });
  std::thread t2([&] { render_float(nullptr, *toon, nullptr, b); });
  render_float(nullptr, *toon, nullptr, c);
  t1.join();
  t2.join();
  EXPECT_TRUE(float_world_equals(a, want_hero));
  EXPECT_TRUE(float_world_equals(b, want_toon));
  EXPECT_TRUE(float_world_equals(c, want_toon));
}

// ---------------------------------------------------------------------------------------------------
// Motion blur

TEST(FrameDriver, MotionBlurSampleCounts) {
  Machine machine(8);
  for (Fx fx : {kCumulus, kAnime}) {
    auto single = make_job(fx, kW, kH, kW, kH);
    const std::vector<float> plain = twin(*single, kW, kH);
    for (int n : {0, 1, 2, 8}) {
      auto job = make_job(fx, kW, kH, kW, kH);
      add_samples(*job, 8);  // filled, but only the first n may be read
      job->sampleCount = n;
      TwinPasses passes;
      const std::vector<float> want = twin(*job, kW, kH, TwinSource(), false, &passes);
      World<PF_PixelFloat> out(kW, kH);
      render_float(nullptr, *job, nullptr, out);
      EXPECT_TRUE(float_world_equals(out, want)) << "fixture " << fx << " samples " << n;
      if (n < 2) {
        // Zero or one sample: the frame alone (and, posterised, with its toon pass).
        EXPECT_TRUE(float_world_equals(out, plain)) << "fixture " << fx << " samples " << n;
      } else {
        EXPECT_FALSE(float_world_equals(out, plain)) << "the samples differ from the frame";
        EXPECT_FALSE(passes.toon) << "no toon pass with motion blur";
      }
    }
  }
}

// ---------------------------------------------------------------------------------------------------
// The source pixel

// An input world of w x h float pixels whose colours and alpha vary with position.
void fill_input(World<PF_PixelFloat>& in) {
  for (int y = 0; y < in.H; ++y) {
    for (int x = 0; x < in.W; ++x) {
      PF_PixelFloat& p = in.at(x, y);
      p.red = 0.1f + 0.02f * static_cast<float>(x);
      p.green = 1.3f - 0.03f * static_cast<float>(y);  // above 1 and not clamped on reading
      p.blue = static_cast<float>((x * 7 + y * 3) % 11) / 10.0f;
      p.alpha = static_cast<float>((x + 2 * y) % 5) / 4.0f;
    }
  }
}

// The same input as float4 BGRA for the twin.
std::vector<float> as_bgra(World<PF_PixelFloat>& in) {
  std::vector<float> v(static_cast<size_t>(in.W) * in.H * 4);
  for (int y = 0; y < in.H; ++y) {
    for (int x = 0; x < in.W; ++x) {
      const PF_PixelFloat& p = in.at(x, y);
      float* q = &v[(static_cast<size_t>(y) * in.W + x) * 4];
      q[0] = p.blue;
      q[1] = p.green;
      q[2] = p.red;
      q[3] = p.alpha;
    }
  }
  return v;
}

TEST(FrameDriver, CompositeOnOriginalReadsTheInputUnderEachPixel) {
  Machine machine(8);
  // The input covers only part of the output: offset by (5, -3) and smaller, so pixels outside it
  // composite over transparent black.
  const int inW = 30, inH = 26;
  for (Fx fx : {kCumulus, kAnime}) {
    for (int cs : {NB_CS_DISPLAY, NB_CS_LINEAR}) {
      auto job = make_job(fx, kW, kH, kW, kH);
      job->frame.outMode = NB_OUT_OVER;
      job->frame.colorSpace = cs;
      job->needsInput = 1;
      job->inRect = RenderJobRect{5, -3, 5 + inW, -3 + inH};
      World<PF_PixelFloat> in(inW, inH, 2);
      fill_input(in);
      const std::vector<float> src = as_bgra(in);
      TwinSource ts;
      ts.px = src.data();
      ts.w = inW;
      ts.h = inH;
      ts.pitch = inW;
      ts.offX = 5;
      ts.offY = -3;
      TwinPasses passes;
      const std::vector<float> want = twin(*job, kW, kH, ts, false, &passes);
      World<PF_PixelFloat> out(kW, kH);
      render_float(nullptr, *job, &in, out);
      EXPECT_TRUE(float_world_equals(out, want)) << "fixture " << fx << " cs " << cs;
      // The same frame through the GPU-layout fallback, with the input as its source.
      std::vector<float> dst(static_cast<size_t>(kW) * kH * 4, kNaN);
      ASSERT_EQ(render_frame_cpu_fallback(nullptr, job.get(), src.data(), inW, inH, inW, 5, -3, 1, dst.data(), kW, kH,
                                          kW),
                0);
      EXPECT_TRUE(float_world_equals(out, dst)) << "fixture " << fx << " cs " << cs;
      // And it is not the frame without the input.
      const std::vector<float> bare = twin(*job, kW, kH);
      EXPECT_FALSE(float_world_equals(out, bare));
      if (fx == kAnime) {
        EXPECT_GT(passes.toon_touched, 0);
      }
    }
  }
}

TEST(FrameDriver, EightBitSourceReadsByOneOver255) {
  Machine machine(8);
  auto job = make_job(kCumulus, kW, kH, kW, kH);
  job->frame.outMode = NB_OUT_OVER;
  job->needsInput = 1;
  job->inRect = RenderJobRect{0, 0, kW, kH};
  World<PF_Pixel> in(kW, kH);
  std::vector<float> src(static_cast<size_t>(kW) * kH * 4);
  for (int y = 0; y < kH; ++y) {
    for (int x = 0; x < kW; ++x) {
      PF_Pixel& p = in.at(x, y);
      p.alpha = static_cast<A_u_char>((x * 37 + y * 11) & 0xff);
      p.red = static_cast<A_u_char>(x * 5);
      p.green = static_cast<A_u_char>(255 - y * 3);
      p.blue = static_cast<A_u_char>((x * y) & 0xff);
      float* q = &src[(static_cast<size_t>(y) * kW + x) * 4];
      q[0] = static_cast<float>(p.blue) * 0.003921569f;
      q[1] = static_cast<float>(p.green) * 0.003921569f;
      q[2] = static_cast<float>(p.red) * 0.003921569f;
      q[3] = static_cast<float>(p.alpha) * 0.003921569f;
    }
  }
  TwinSource ts;
  ts.px = src.data();
  ts.w = kW;
  ts.h = kH;
  ts.pitch = kW;
  const std::vector<float> want = twin(*job, kW, kH, ts);
  World<PF_Pixel> out(kW, kH);
  render_frame_cpu<PF_Pixel>(nullptr, *job, &in.w, &out.w, *get_noise_volumes_float());
  int bad = 0;
  for (int y = 0; y < kH; ++y) {
    for (int x = 0; x < kW; ++x) {
      const float* q = &want[(static_cast<size_t>(y) * kW + x) * 4];
      const PF_Pixel& p = out.at(x, y);
      bad += p.blue != nb_frame::Argb8::color(q[0]) || p.green != nb_frame::Argb8::color(q[1]) ||
             p.red != nb_frame::Argb8::color(q[2]) || p.alpha != nb_frame::Argb8::alpha(q[3]);
    }
  }
  EXPECT_EQ(bad, 0);
}

// A page the process may not touch: reading it would crash the test.
struct ForbiddenPage {
  void* p;
  size_t size;
  ForbiddenPage() : size(static_cast<size_t>(sysconf(_SC_PAGESIZE)) * 64) {
    p = mmap(nullptr, size, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  }
  ~ForbiddenPage() { munmap(p, size); }
};

TEST(FrameDriver, TheInputIsNotReadUnlessCompositingOverIt) {
  Machine machine(8);
  ForbiddenPage page;
  ASSERT_NE(page.p, MAP_FAILED);
  struct Case {
    int outMode;
    int needsInput;
  };
  // Other output modes never read it; nor does composite-on-original when no input was checked out.
  const Case cases[] = {{NB_OUT_SKY, 1}, {NB_OUT_ALPHA, 1}, {NB_OUT_OVER, 0}};
  for (const Case& c : cases) {
    auto job = make_job(kAnime, kW, kH, kW, kH);
    job->frame.outMode = c.outMode;
    job->needsInput = c.needsInput;
    job->inRect = RenderJobRect{0, 0, 8, 8};
    PF_EffectWorld in{};
    in.data = page.p;
    in.width = 8;
    in.height = 8;
    in.rowbytes = 8 * sizeof(PF_PixelFloat);
    World<PF_PixelFloat> out(kW, kH);
    render_frame_cpu<PF_PixelFloat>(nullptr, *job, &in, &out.w, *get_noise_volumes_float());
    EXPECT_TRUE(float_world_equals(out, twin(*job, kW, kH))) << "mode " << c.outMode;
    // The fallback: a source given, but not for this mode.
    std::vector<float> dst(static_cast<size_t>(kW) * kH * 4, kNaN);
    if (c.needsInput) {
      ASSERT_EQ(render_frame_cpu_fallback(nullptr, job.get(), static_cast<const float*>(page.p), 8, 8, 8, 0, 0, 1,
                                          dst.data(), kW, kH, kW),
                0);
      EXPECT_TRUE(float_world_equals(out, dst)) << "mode " << c.outMode;
    }
  }
}

TEST(FrameDriver, FallbackWithoutASourcePointerRendersWithoutSource) {
  Machine machine(8);
  auto job = make_job(kAnime, kW, kH, kW, kH);
  job->frame.outMode = NB_OUT_OVER;
  std::vector<float> dst(static_cast<size_t>(kW) * kH * 4, kNaN);
  ASSERT_EQ(render_frame_cpu_fallback(nullptr, job.get(), nullptr, 100, 100, 100, 0, 0, 1, dst.data(), kW, kH, kW), 0);
  const std::vector<float> want = twin(*job, kW, kH);
  EXPECT_EQ(std::memcmp(dst.data(), want.data(), dst.size() * sizeof(float)), 0);
}

// ---------------------------------------------------------------------------------------------------
// Abort and a failing abort callback

TEST(FrameDriver, AbortKeepsTheFinishedRowsAndSkipsTheToonPass) {
  Machine machine(1);  // one thread: the rows before the abort are exactly known
  auto job = make_job(kAnime, kW, kH, kW, kH);
  TwinPasses passes;
  const std::vector<float> full = twin(*job, kW, kH, TwinSource(), false, &passes);
  const std::vector<float> pass_one = twin(*job, kW, kH, TwinSource(), true);
  ASSERT_GT(passes.toon_touched, 0);
  const int chunks = (kH + 3) / 4;
  struct Case {
    int abort_at, throw_at, code, rows_done;
  };
  const Case cases[] = {
      {1, 0, 517, 4},               // abort after the first chunk
      {3, 0, 517, 12},              // after the third
      {chunks, 0, 517, kH},         // after the last chunk of pass one: pass two never starts
      {0, 2, 4, 8},                 // the callback throws: 4, the calling thread stops
      {0, chunks, 4, kH},           // ... also at the end of pass one: no pass two
  };
  for (const Case& c : cases) {
    Host host;
    host.script.abort_at = c.abort_at;
    host.script.throw_at = c.throw_at;
    World<PF_PixelFloat> out(kW, kH);
    const int code = code_of([&] { render_float(&host, *job, nullptr, out); });
    EXPECT_EQ(code, c.code) << c.abort_at << "/" << c.throw_at;
    EXPECT_EQ(host.script.calls.load(), c.rows_done / 4 + (c.rows_done % 4 != 0)) << "no polls after the stop";
    EXPECT_TRUE(float_world_equals(out, pass_one, 0, c.rows_done)) << c.abort_at << "/" << c.throw_at;
    for (int y = c.rows_done; y < kH; ++y) EXPECT_TRUE(row_untouched(out, y)) << "row " << y;
    EXPECT_FALSE(float_world_equals(out, full)) << "pass two must not have run";

    // The GPU-layout fallback returns the same codes and leaves the same rows.
    Host host2;
    host2.script.abort_at = c.abort_at;
    host2.script.throw_at = c.throw_at;
    std::vector<float> dst(static_cast<size_t>(kW) * kH * 4, kNaN);
    EXPECT_EQ(render_frame_cpu_fallback(&host2.in, job.get(), nullptr, 0, 0, 0, 0, 0, 0, dst.data(), kW, kH, kW), c.code);
    const size_t done = static_cast<size_t>(c.rows_done) * kW * 4;
    EXPECT_EQ(std::memcmp(dst.data(), pass_one.data(), done * sizeof(float)), 0);
    for (size_t i = done; i < dst.size(); ++i) ASSERT_TRUE(std::isnan(dst[i])) << i;
  }
}

TEST(FrameDriver, AbortOnManyThreadsLeavesWholeRows) {
  Machine machine(8);
  // The calling thread renders its chunk and aborts before any worker takes a row; the workers,
  // started after it, find the pass stopped.
  WorkersWaitForThePoll held;
  const int H = 400;
  auto job = make_job(kSkyOnly, kW, H, kW, H);
  const std::vector<float> want = twin(*job, kW, H);
  Host host;
  host.script.abort_at = 1;
  World<PF_PixelFloat> out(kW, H);
  const int code = code_of([&] { render_float(&host, *job, nullptr, out); });
  EXPECT_EQ(code, 517);
  EXPECT_EQ(host.script.calls.load(), 1) << "no poll after the abort";
  int done = 0;
  for (int y = 0; y < H; ++y) {
    if (row_untouched(out, y)) continue;
    ++done;
    EXPECT_TRUE(float_world_equals(out, want, y, y + 1)) << "row " << y << " is partly written";
  }
  EXPECT_EQ(done, 4) << "the calling thread's chunk, and no row after the abort";
  ASSERT_EQ(host.script.callers.size(), 1u);
  EXPECT_EQ(*host.script.callers.begin(), std::this_thread::get_id());
}

TEST(FrameDriver, ThrowingCallbackWithWorkersFinishesPassOneOnly) {
  // Three threads and 120 rows; the calling thread's first poll throws before the workers start:
  // they render every row it left, and the toon pass does not start.
  Machine machine(4);
  WorkersWaitForThePoll held;
  const int H = 120;
  auto job = make_job(kAnime, kW, H, kW, H);
  const std::vector<float> pass_one = twin(*job, kW, H, TwinSource(), true);
  const std::vector<float> full = twin(*job, kW, H);
  ASSERT_NE(std::memcmp(pass_one.data(), full.data(), full.size() * sizeof(float)), 0) << "no toon pass to skip";
  Host host;
  host.script.throw_at = 1;
  World<PF_PixelFloat> out(kW, H);
  const int code = code_of([&] { render_float(&host, *job, nullptr, out); });
  EXPECT_EQ(code, 4);
  EXPECT_EQ(host.script.calls.load(), 1);
  EXPECT_TRUE(float_world_equals(out, pass_one));
}

TEST(FrameDriver, OnlyTheCallingThreadPolls) {
  Machine machine(4);
  WorkersWaitForThePoll held;  // the calling thread takes at least one chunk
  const int H = 120;
  auto job = make_job(kAnime, kW, H, kW, H);
  Host host;
  World<PF_PixelFloat> out(kW, H);
  render_float(&host, *job, nullptr, out);
  EXPECT_GE(host.script.calls.load(), 1);
  EXPECT_LE(host.script.calls.load(), 2 * H / 4);  // at most one poll per chunk of each pass
  ASSERT_EQ(host.script.callers.size(), 1u);
  EXPECT_EQ(*host.script.callers.begin(), std::this_thread::get_id());
}

TEST(FrameDriver, AloneTheCallingThreadPollsAfterEveryChunkOfBothPasses) {
  Machine machine(1);
  const int H = 120;
  auto job = make_job(kAnime, kW, H, kW, H);
  Host host;
  World<PF_PixelFloat> out(kW, H);
  render_float(&host, *job, nullptr, out);
  EXPECT_EQ(host.script.calls.load(), 2 * H / 4) << "one poll per chunk of pass one and of the toon pass";
}

TEST(FrameDriver, WorkersThatCannotStartLeaveTheFrameToTheOthers) {
  auto job = make_job(kAnime, kW, kH, kW, kH);
  const std::vector<float> want = twin(*job, kW, kH);
  for (int limit : {0, 2}) {
    Machine machine(8);
    frame_testing::fail_thread_creation_after(limit);
    World<PF_PixelFloat> out(kW, kH);
    render_float(nullptr, *job, nullptr, out);
    EXPECT_TRUE(float_world_equals(out, want)) << "limit " << limit;
  }
}

// ---------------------------------------------------------------------------------------------------
// What the drivers are given

TEST(FrameDriver, FallbackRefusesBadArguments) {
  Machine machine(8);
  auto job = make_job(kCumulus, 8, 4, 8, 4);
  job->frame.outMode = NB_OUT_OVER;
  std::vector<float> dst(64 * 4, kNaN);
  std::vector<float> src(64 * 4, 0.5f);
  const std::uint32_t big = 0xffffffffu;
  struct Case {
    const char* what;
    bool job, dst;
    std::uint32_t in_w, in_h, in_pitch;
    int hasSrc;
    std::uint32_t w, h, pitch;
    int code;
  };
  const Case cases[] = {
      {"no job", false, true, 0, 0, 0, 0, 8, 4, 8, 516},
      {"no destination", true, false, 0, 0, 0, 0, 8, 4, 8, 516},
      {"pitch below width", true, true, 0, 0, 0, 0, 8, 4, 7, 516},
      {"extent overflows", true, true, 0, 0, 0, 0, 1, 0x7fffffffu, big, 516},
      {"width beyond int", true, true, 0, 0, 0, 0, 0x80000000u, 1, 0x80000000u, 516},
      {"height beyond int", true, true, 0, 0, 0, 0, 1, 0x80000000u, 1, 516},
      {"source pitch below width", true, true, 8, 4, 4, 1, 8, 4, 8, 516},
      {"source extent overflows", true, true, 1, 0x7fffffffu, big, 1, 8, 4, 8, 516},
      // A source that is not used is not checked.
      {"unused bad source", true, true, 8, 4, 4, 0, 8, 4, 8, 0},
      {"empty frame", true, true, 0, 0, 0, 0, 0, 0, 0, 0},
      {"zero rows", true, true, 0, 0, 0, 0, 8, 0, 8, 0},
  };
  for (const Case& c : cases) {
    std::fill(dst.begin(), dst.end(), kNaN);
    const int code = render_frame_cpu_fallback(nullptr, c.job ? job.get() : nullptr, src.data(), c.in_w, c.in_h,
                                               c.in_pitch, 0, 0, c.hasSrc, c.dst ? dst.data() : nullptr, c.w, c.h,
                                               c.pitch);
    EXPECT_EQ(code, c.code) << c.what;
    if (c.code != 0 || c.h == 0) {
      for (float v : dst) ASSERT_TRUE(std::isnan(v)) << c.what << ": nothing may be written";
    } else {
      for (size_t i = 0; i < 8 * 4 * 4; ++i) ASSERT_FALSE(std::isnan(dst[i])) << c.what;
    }
  }
}

TEST(FrameDriver, WorldsWhoseRowsOverlapAreRefused) {
  Machine machine(8);
  auto job = make_job(kCumulus, 8, 4, 8, 4);
  World<PF_PixelFloat> out(8, 4);
  out.w.rowbytes = 7 * sizeof(PF_PixelFloat);
  EXPECT_EQ(code_of([&] { render_frame_cpu<PF_PixelFloat>(nullptr, *job, nullptr, &out.w, *get_noise_volumes_float()); }),
            516);
  for (int y = 0; y < 4; ++y) EXPECT_TRUE(row_untouched(out, y));

  // An input world with overlapping rows, read only when compositing over it.
  job->frame.outMode = NB_OUT_OVER;
  job->needsInput = 1;
  World<PF_PixelFloat> in(8, 4);
  in.w.rowbytes = -static_cast<A_long>(8 * sizeof(PF_PixelFloat));
  World<PF_PixelFloat> out2(8, 4);
  EXPECT_EQ(code_of([&] { render_frame_cpu<PF_PixelFloat>(nullptr, *job, &in.w, &out2.w, *get_noise_volumes_float()); }),
            516);
  for (int y = 0; y < 4; ++y) EXPECT_TRUE(row_untouched(out2, y));
}

TEST(FrameDriver, EmptyWorldsRenderNothing) {
  Machine machine(8);
  auto job = make_job(kAnime, 8, 4, 8, 4);
  for (int w : {0, 8}) {
    World<PF_PixelFloat> out(w, w == 0 ? 4 : 0);
    EXPECT_NO_THROW(render_frame_cpu<PF_PixelFloat>(nullptr, *job, nullptr, &out.w, *get_noise_volumes_float()));
    for (const PF_PixelFloat& p : out.mem) EXPECT_TRUE(std::isnan(p.alpha));
  }
}

TEST(FrameDriver, FallbackReportsNoiseVolumesThatCannotBeBuiltAs4) {
  Machine machine(8);
  auto job = make_job(kCumulus, 8, 4, 8, 4);
  std::vector<float> dst(8 * 4 * 4, kNaN);
  noise_testing::reset();
  noise_testing::fail_allocation(1);
  EXPECT_EQ(render_frame_cpu_fallback(nullptr, job.get(), nullptr, 0, 0, 0, 0, 0, 0, dst.data(), 8, 4, 8), 4);
  for (float v : dst) ASSERT_TRUE(std::isnan(v));
  noise_testing::fail_allocation(0);
  // The next call builds them and renders.
  EXPECT_EQ(render_frame_cpu_fallback(nullptr, job.get(), nullptr, 0, 0, 0, 0, 0, 0, dst.data(), 8, 4, 8), 0);
  EXPECT_EQ(std::memcmp(dst.data(), twin(*job, 8, 4).data(), dst.size() * sizeof(float)), 0);
}

}  // namespace
