// Fault sweep of the main effect's scenarios: load and global set-up of the built deliverables,
// parameter set-up, a preset chosen on the panel, a CPU frame with motion blur, and a GPU frame on
// the CUDA road (the Windows deliverable's code on the emulated device images) and on the Metal road
// (the built macOS deliverable on CPU Metal devices). Each host call a scenario makes fails once,
// with an error code and with a thrown exception; every run must end with a host error code or the
// scenario's quiet outcome, with everything handed out given back, no undo group left open and the
// layers' masks as they were.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <set>
#include <string>
#include <vector>

#include "effect/param_host.h"
#include "gpu/metal/metal_device_state.h"
#include "effect/param_index.h"
#include "host/gpu_failure.h"
#include "renderer/render_job.h"
#include "testhost/gpu_road.h"
#include "testhost/host.h"
#include "testhost/masks.h"
#include "testhost/metal_device.h"
#include "testhost/smart_render.h"
#include "tests/exchange/linked_plugin.h"
// The CUDA road is swept where the emulated device images were built (the CUDA headers are there).
#if __has_include(<cuda_runtime_api.h>)
#define NB_SWEEP_CUDA 1
#include "tests/gpu/fake_cuda_runtime.h"
#endif
#include "tests/sweep/sweep.h"

namespace {

const char* const kMain = "VantorellNimbrelleH";

// Every host call fails once with an error code, and once by throwing (an allocation failure, and
// a host error code thrown as an integer).
const std::vector<nbth::Fault> kFaults = {nbth::Fault::error(PF_Err_OUT_OF_MEMORY),
                                          nbth::Fault::throw_bad_alloc(),
                                          nbth::Fault::throw_int(PF_Err_INTERNAL_STRUCT_DAMAGED)};

nbsweep::Options sweep_options() {
  nbsweep::Options o;
  o.faults = kFaults;
  return o;
}

// The codes a host takes as an effect's error.
bool host_error(PF_Err err) {
  static const std::set<PF_Err> codes = {PF_Err_OUT_OF_MEMORY,          PF_Err_ACQUIRE_SUITE_FAILED,
                                         PF_Err_INTERNAL_STRUCT_DAMAGED, PF_Err_INVALID_INDEX,
                                         PF_Err_UNRECOGNIZED_PARAM_TYPE, PF_Err_INVALID_CALLBACK,
                                         PF_Err_BAD_CALLBACK_PARAM,      PF_Interrupt_CANCEL};
  return codes.count(err) != 0;
}

// Every layer's mask modes, in project order.
std::vector<std::vector<A_long>> mask_modes(nbth::Project& project) {
  std::vector<std::vector<A_long>> out;
  for (nbth::Comp& comp : project.comps) {
    for (const auto& layer : comp.layers) {
      std::vector<A_long> modes;
      for (const nbth::LayerMask& m : layer->masks) modes.push_back(m.mode);
      out.push_back(modes);
    }
  }
  return out;
}

// The host calls that take something back from the plug-in. When the host refuses one, what it
// refused stays with the host's books: there is nothing the plug-in could hand back a second time.
const std::set<std::string> kGiveBackCalls = {
    "ReleaseSuite",       "checkin_param",         "checkin_layer_pixels", "host_dispose_handle",
    "host_unlock_handle", "AEGP_DisposeStream",    "AEGP_DisposeEffect",   "AEGP_DisposeStreamValue",
    "AEGP_DisposeMask",   "AEGP_DisposeCollection", "AEGP_FreeMemHandle",  "AEGP_UnlockMemHandle",
    "AEGP_CheckinFrame",  "DRAWBOT_ReleaseObject"};

int items_out(const nbth::Ledger& ledger) {
  int n = 0;
  for (const auto& item : ledger.open_items()) n += item.second;
  return n;
}

// How every run ends, whatever its result: the ledger balanced (but for the one thing a refused
// give-back left out, or one of kind `may_stay` when the scenario says so), no undo group open and
// no undo error, the masks as they were.
void expect_clean_end(nbth::Host& host, const nbsweep::Run& run,
                      const std::vector<std::vector<A_long>>& masks_before, const char* may_stay = nullptr) {
  if (!run.counting() && (kGiveBackCalls.count(run.call()) != 0 || may_stay != nullptr)) {
    EXPECT_TRUE(host.ledger().errors().empty()) << run.label() << "\n" << host.ledger().report();
    EXPECT_LE(items_out(host.ledger()), 1) << run.label() << "\n" << host.ledger().report();
    if (may_stay != nullptr && kGiveBackCalls.count(run.call()) == 0) {
      for (const auto& item : host.ledger().open_items()) {
        EXPECT_EQ(item.first.first, may_stay) << run.label() << "\n" << host.ledger().report();
      }
    }
  } else {
    EXPECT_TRUE(host.ledger().balanced()) << run.label() << "\n" << host.ledger().report();
  }
  EXPECT_EQ(host.project().undo_problems(), "") << run.label();
  EXPECT_EQ(mask_modes(host.project()), masks_before) << run.label();
}

// The result of a command: success on the counting run; on a faulty run a host error code, or
// success where the scenario has a quiet outcome for the failure.
void expect_result(PF_Err err, const nbsweep::Run& run, bool quiet_allowed) {
  if (run.counting()) {
    EXPECT_EQ(err, PF_Err_NONE) << run.label();
  } else if (err != PF_Err_NONE || !quiet_allowed) {
    EXPECT_TRUE(host_error(err)) << run.label() << ": returned " << err;
  }
}

// --- the built deliverables: load and global set-up ----------------------------------------------

// The code a failed registration of the effects came back with, from the host's message.
PF_Err registration_error(const std::string& what) {
  const std::string marker = " failed with ";
  const size_t at = what.rfind(marker);
  if (at == std::string::npos) return PF_Err_NONE;
  return static_cast<PF_Err>(std::strtol(what.c_str() + at + marker.size(), nullptr, 10));
}

void sweep_load_and_global_setup(const char* path, const char* name) {
  struct Declared {
    A_u_long version = 0;
    PF_OutFlags flags = 0;
    PF_OutFlags2 flags2 = 0;
  } declared;
  const nbsweep::Stats st = nbsweep::sweep(
      std::string("load and global set-up, ") + name,
      [&](nbsweep::Run& run) {
        nbth::Host host;
        nbth::Comp& comp = host.project().add_comp(1920, 1080);
        nbth::add_mask(host.project().add_solid(comp, "Clouds"), nbth::ellipse_mask(960, 540, 300, 200));
        const auto masks = mask_modes(host.project());
        run.arm(host);
        nbth::Plugin* plugin = nullptr;
        try {
          plugin = &host.load(path);
        } catch (const std::runtime_error& e) {
          // The host refused the registration of an effect; the entry point passed its code on.
          EXPECT_FALSE(run.counting()) << e.what();
          EXPECT_TRUE(host_error(registration_error(e.what()))) << run.label() << ": " << e.what();
        }
        PF_Err err = PF_Err_NONE;
        nbth::EffectInstance* fx = nullptr;
        if (plugin != nullptr) {
          fx = &host.apply(*plugin, kMain);
          const nbth::CommandResult r = host.global_setup(*fx);
          err = r.err;
          // AEGP registration is best effort: global set-up declares the effect all the same.
          expect_result(err, run, true);
          if (run.counting()) {
            declared = {r.out.my_version, r.out.out_flags, r.out.out_flags2};
            EXPECT_EQ(host.project().registrations.size(), 1u);
            EXPECT_EQ(host.project().idle_hooks.size(), 1u);
          } else if (err == PF_Err_NONE) {
            EXPECT_EQ(r.out.my_version, declared.version) << run.label();
            EXPECT_EQ(r.out.out_flags, declared.flags) << run.label();
            EXPECT_EQ(r.out.out_flags2, declared.flags2) << run.label();
          }
        }
        run.finish(host);
        if (fx != nullptr && err == PF_Err_NONE) {
          // A registration left undone is completed by the next global set-up.
          host.faults().clear();
          EXPECT_EQ(host.global_setup(*fx).err, PF_Err_NONE) << run.label();
          EXPECT_EQ(host.project().registrations.size(), 1u) << run.label();
          EXPECT_EQ(host.project().idle_hooks.size(), 1u) << run.label();
        }
        expect_clean_end(host, run, masks);
      },
      sweep_options());
  EXPECT_GT(st.runs, 0);
}

TEST(EffectSweep, LoadAndGlobalSetup) {
  sweep_load_and_global_setup(NB_PLUGIN_WIN_PATH, "Nimbrelle");
  sweep_load_and_global_setup(NB_PLUGIN_MAC_PATH, "NimbrelleMac");
}

// --- the Windows deliverable's code in process ---------------------------------------------------

// The main effect on a solid of a 1920 x 1080 comp with a camera, the solid masked, the plug-in
// loaded and registered as a host does it (global set-up through this host). Process-wide state of
// the linked code starts anew with each stage.
struct Stage {
  nbth::Host host;
  nbth::Plugin* plugin = nullptr;
  nbth::EffectInstance* fx = nullptr;
  nbth::Comp* comp = nullptr;
  nbth::Layer* layer = nullptr;

  Stage() {
    reset_plugin_process_state();
    plugin = &host.adopt(linked_plugin());
    comp = &host.project().add_comp(1920, 1080);
    host.project().add_camera(*comp, "Camera 1");
    layer = &host.project().add_solid(*comp, "Clouds");
    nbth::add_mask(*layer, nbth::ellipse_mask(960, 540, 300, 200));
    fx = &host.apply(*plugin, kMain);
    host.project().attach_effect(*layer, *fx);
    fx->width = 1920;
    fx->height = 1080;
    fx->current_time = 24;
  }
  ~Stage() { reset_plugin_process_state(); }

  bool set_up() {
    return host.global_setup(*fx).err == PF_Err_NONE && host.create_instance(*fx).err == PF_Err_NONE;
  }
  void set(int index, double v) {
    nbth::StreamAddress a;
    a.layer = layer->id;
    a.group = nbth::StreamAddress::Group::EffectParam;
    a.effect_serial = fx->serial;
    a.index = index;
    host.project().set_static_value(a, nbth::Value::of(v), "test");
  }
  nbth::Value value(int index) {
    nbth::StreamAddress a;
    a.layer = layer->id;
    a.group = nbth::StreamAddress::Group::EffectParam;
    a.effect_serial = fx->serial;
    a.index = index;
    return host.project().static_value(a);
  }
};

TEST(EffectSweep, ParameterSetup) {
  size_t params = 0;
  const nbsweep::Stats st = nbsweep::sweep(
      "parameter set-up",
      [&](nbsweep::Run& run) {
        Stage s;
        ASSERT_EQ(s.host.global_setup(*s.fx).err, PF_Err_NONE);
        const auto masks = mask_modes(s.host.project());
        run.arm(s.host);
        const PF_Err err = s.host.create_instance(*s.fx).err;
        run.finish(s.host);
        // Every parameter and the custom UI are the host's to refuse: no failure is quiet.
        expect_result(err, run, false);
        if (run.counting()) {
          params = s.fx->params.size();
          EXPECT_EQ(params, static_cast<size_t>(P_NUM_PARAMS));
          EXPECT_TRUE(s.fx->custom_ui_registered);
        }
        expect_clean_end(s.host, run, masks);
      },
      sweep_options());
  EXPECT_GT(st.runs, 0);
}

TEST(EffectSweep, PresetChoice) {
  // Stratus over the default look: user-changed-param on the Preset popup, then update-params-UI.
  const int kPreset = 5;
  std::vector<nbth::Value> look;
  const nbsweep::Stats st = nbsweep::sweep(
      "preset choice",
      [&](nbsweep::Run& run) {
        Stage s;
        ASSERT_TRUE(s.set_up());
        const auto masks = mask_modes(s.host.project());
        run.arm(s.host);
        const PF_Err err = s.host.user_edit(*s.fx, P_PRESET, nbth::Value::of(kPreset)).err;
        run.finish(s.host);
        // The placement reads the comp camera and the enable rules grey controls out; when either
        // fails the look is chosen all the same (the cloud placed without the camera, controls
        // left as they were). A missing suite fails the command.
        expect_result(err, run, true);
        std::vector<nbth::Value> now;
        for (ParamIndex i : look_param_indices) now.push_back(s.value(i));
        if (run.counting()) {
          look = now;
        } else if (err == PF_Err_NONE) {
          EXPECT_EQ(s.value(P_PRESET), nbth::Value::of(kPreset)) << run.label();
          for (size_t k = 0; k < kLookParamCount; ++k) {
            const ParamIndex i = look_param_indices[k];
            if (i == P_POSITION_X || i == P_POSITION_Y || i == P_POSITION_Z) continue;
            EXPECT_EQ(now[k], look[k]) << run.label() << ": parameter " << i;
          }
        }
        expect_clean_end(s.host, run, masks);
      },
      sweep_options());
  EXPECT_GT(st.runs, 0);
}

// --- frames ----------------------------------------------------------------------------------------

const float kNaN = std::numeric_limits<float>::quiet_NaN();

void fill_nan(PF_EffectWorld& w) {
  float* p = static_cast<float*>(w.data);
  const size_t n = static_cast<size_t>(w.rowbytes / 4) * static_cast<size_t>(w.height);
  for (size_t i = 0; i < n; ++i) p[i] = kNaN;
}

// Float pixels of a world's width that still hold the sentinel.
int unwritten(const PF_EffectWorld& w) {
  int n = 0;
  for (A_long y = 0; y < w.height; ++y) {
    const float* row = reinterpret_cast<const float*>(static_cast<const char*>(w.data) + y * w.rowbytes);
    for (A_long x = 0; x < w.width * 4; ++x) n += std::isnan(row[x]) ? 1 : 0;
  }
  return n;
}

// The faulty run's use of its call, counted from the start of the host.
struct FaultUse {
  int at_arm = 0;
  // Whether the failing use came between two readings of the call's count (from < use <= to).
  bool between(const nbsweep::Run& run, int from, int to) const {
    const int use = at_arm + run.nth();
    return !run.counting() && use > from && use <= to;
  }
};

// The job a frame's pre-render handed over, read from the host's memory.
RenderJob job_of(nbth::Host& host, const nbth::SmartFrame& f) {
  RenderJob job;
  render_job_clear(job);
  nbth::Host::Block* b = host.find_block(nbth::kLedgerPFHandle, f.pre_render_output.pre_render_data);
  if (b != nullptr && b->size == sizeof job) std::memcpy(&job, b->bytes.data(), sizeof job);
  return job;
}

// A 32 x 18 part of the layer: small, so that hundreds of runs stay quick.
constexpr A_long kFrameW = 32, kFrameH = 18;

TEST(EffectSweep, CpuFrameWithMotionBlur) {
  const nbsweep::Stats st = nbsweep::sweep(
      "CPU frame with motion blur",
      [&](nbsweep::Run& run) {
        Stage s;
        ASSERT_TRUE(s.set_up());
        // Clouds that move fast across the full-HD layer: the shutter is sampled.
        s.set(P_MOTION_BLUR, 1);
        s.set(P_WIND_SPEED, 2000);
        s.set(P_OUTPUT, 3);
        // Two shutter samples (besides the three probes): every sample checks out every parameter.
        s.comp->motion_blur_samples = 2;
        PF_EffectWorld* input = s.host.make_world(kFrameW, kFrameH, PF_PixelFormat_ARGB128);
        auto* px = static_cast<PF_PixelFloat*>(input->data);
        for (A_long i = 0; i < kFrameW * kFrameH; ++i) px[i] = PF_PixelFloat{0.5f, 0.2f, 0.4f, 0.8f};
        nbth::SmartFrame f;
        f.bit_depth = 32;
        f.request_rect = {0, 0, kFrameW, kFrameH};
        f.input = input;
        f.prefill = fill_nan;
        const auto masks = mask_modes(s.host.project());
        const FaultUse use{s.host.faults().calls(run.call())};
        run.arm(s.host);
        PF_Err err = s.host.smart_pre_render(*s.fx, f).err;
        if (err == PF_Err_NONE) {
          if (run.counting()) {
            EXPECT_GE(job_of(s.host, f).sampleCount, 2);
          }
          err = s.host.smart_render(*s.fx, f).err;
        }
        const int before_drop = s.host.faults().calls(run.call());
        s.host.drop_pre_render_data(f);
        const bool dispose_failed = use.between(run, before_drop, s.host.faults().calls(run.call()));
        run.finish(s.host);
        // The shutter, the camera and the reference zoom are read best effort (a frame without
        // blur, or without the camera, is rendered instead).
        expect_result(err, run, true);
        if (run.call() != "checkin_layer_pixels") {
          EXPECT_EQ(f.pixel_checkouts, f.pixel_checkins) << run.label();
        }
        if (err == PF_Err_NONE) {
          ASSERT_NE(f.output, nullptr) << run.label();
          // An output whose format the host cannot tell is taken as 8-bit, the host's default.
          if (run.counting() || run.call() != "PF_GetPixelFormat") {
            EXPECT_EQ(unwritten(*f.output), 0) << run.label();
          }
        }
        // The pre-render data's delete callback frees the job's handle through the handle suite;
        // a host that cannot give it the suite keeps the handle, as the callback has no other way.
        expect_clean_end(s.host, run, masks, dispose_failed ? nbth::kLedgerPFHandle : nullptr);
      },
      sweep_options());
  EXPECT_GT(st.runs, 0);
}

// A GPU frame's input layer: a float BGRA world of the frame's size with padded rows, one soft
// colour.
PF_EffectWorld* gpu_input(nbth::Host& host) {
  PF_EffectWorld* in = nbth::make_gpu_world(host, kFrameW, kFrameH, kFrameW + 3);
  float* p = static_cast<float*>(in->data);
  for (A_long y = 0; y < in->height; ++y) {
    for (A_long x = 0; x < in->width; ++x) {
      float* px = p + (static_cast<size_t>(y) * static_cast<size_t>(in->rowbytes / 16) + static_cast<size_t>(x)) * 4;
      px[0] = 0.4f;
      px[1] = 0.3f;
      px[2] = 0.2f;
      px[3] = 0.75f;
    }
  }
  return in;
}

// What both GPU roads check of a frame: device set-up, the frame, device set-down.
struct GpuRun {
  PF_Err setup = PF_Err_NONE, frame = PF_Err_NONE, setdown = PF_Err_NONE;
  bool rendered = false;
  bool dispose_failed = false;  // the fault fell on the pre-render data's delete callback
  bool setdown_failed = false;  // the fault fell on device set-down
  std::vector<char> device_data;  // the device's data as set-down was sent (a host handle's bytes)
};

GpuRun run_gpu_frame(nbth::Host& host, nbth::EffectInstance& fx, PF_GPU_Framework framework, nbth::SmartFrame& f,
                     const nbsweep::Run& run, const FaultUse& use) {
  GpuRun r;
  void* data = nullptr;
  r.setup = nbth::gpu_device_setup(host, fx, framework, &data).err;
  // A device whose set-up failed is not rendered on, nor set down.
  if (r.setup != PF_Err_NONE) return r;
  f.gpu = true;
  f.gpu_framework = framework;
  f.gpu_data = data;
  f.input = gpu_input(host);
  f.prefill = fill_nan;
  r.frame = host.smart_pre_render(fx, f).err;
  if (r.frame == PF_Err_NONE) {
    r.frame = host.smart_render(fx, f).err;
    r.rendered = true;
  }
  const int before_drop = host.faults().calls(run.call());
  host.drop_pre_render_data(f);
  r.dispose_failed = use.between(run, before_drop, host.faults().calls(run.call()));
  if (const nbth::Host::Block* b = host.find_block(nbth::kLedgerPFHandle, data)) r.device_data = b->bytes;
  const int before_setdown = host.faults().calls(run.call());
  r.setdown = nbth::gpu_device_setdown(host, fx, framework, data).err;
  r.setdown_failed = use.between(run, before_setdown, host.faults().calls(run.call()));
  return r;
}

// The checks of a GPU run: each command a host error or success; a frame that succeeded is whole
// (a GPU failure is rendered on the CPU into the same buffer; an input without device data is left
// out); the input checked back in.
void expect_gpu_run(const GpuRun& r, const nbth::SmartFrame& f, const nbsweep::Run& run) {
  expect_result(r.setup, run, true);
  expect_result(r.frame, run, true);
  expect_result(r.setdown, run, true);
  if (run.call() != "checkin_layer_pixels") {
    EXPECT_EQ(f.pixel_checkouts, f.pixel_checkins) << run.label();
  }
  if (run.counting()) {
    EXPECT_TRUE(r.rendered);
  }
  if (r.rendered && r.frame == PF_Err_NONE) {
    ASSERT_NE(f.output, nullptr) << run.label();
    EXPECT_EQ(unwritten(*f.output), 0) << run.label();
  }
}

#if defined(NB_SWEEP_CUDA)
TEST(EffectSweep, CudaFrame) {
  const nbsweep::Stats st = nbsweep::sweep(
      "GPU frame, CUDA (emulated device images)",
      [&](nbsweep::Run& run) {
        Stage s;
        ASSERT_TRUE(s.set_up());
        s.fx->width = kFrameW;
        s.fx->height = kFrameH;
        s.set(P_OUTPUT, 3);
        fake_cuda::reset();
        gpu_failure_logged.store(0);
        nbth::SmartFrame f;
        const auto masks = mask_modes(s.host.project());
        const FaultUse use{s.host.faults().calls(run.call())};
        run.arm(s.host);
        testing::internal::CaptureStderr();
        const GpuRun r = run_gpu_frame(s.host, *s.fx, PF_GPU_Framework_CUDA, f, run, use);
        const std::string printed = testing::internal::GetCapturedStderr();
        run.finish(s.host);
        expect_gpu_run(r, f, run);
        // Host faults are not GPU failures: nothing falls back to the CPU.
        EXPECT_EQ(printed, "") << run.label();
        if (run.counting()) {
          EXPECT_FALSE(fake_cuda::launches().empty());
        }
        EXPECT_EQ(fake_cuda::live_allocations(), 0u) << run.label();
        fake_cuda::reset();
        expect_clean_end(s.host, run, masks, r.dispose_failed ? nbth::kLedgerPFHandle : nullptr);
      },
      sweep_options());
  EXPECT_GT(st.runs, 0);
}

#endif  // NB_SWEEP_CUDA

// What a set-down that could not reach the device's data (no handle suite, no lock) leaves: the
// Metal objects the data holds. The test releases them after the run, so that the leak checker of
// the sanitizer builds watches everything else.
void release_device_objects(const std::vector<char>& data) {
  MetalDeviceState state;
  ASSERT_EQ(data.size(), sizeof state);
  std::memcpy(&state, data.data(), sizeof state);
  std::vector<mtl::Object*> objects = {state.render_pipeline, state.accum_pipeline, state.resolve_pipeline,
                                       state.toon_aa_pipeline, state.dummy_aux_buffer, state.base_noise_buffer,
                                       state.detail_noise_buffer};
  for (int i = 0; i < 4; ++i) {
    objects.push_back(state.render_variant_pipelines[i]);
    objects.push_back(state.accum_variant_pipelines[i]);
  }
  for (mtl::Object* o : objects) {
    if (o != nullptr) o->release();
  }
}

// The built macOS deliverable on one CPU Metal device, on a solid of a 32 x 18 comp with a camera.
// One copy of the deliverable serves every run: a fresh copy would build its noise volumes anew each
// time (a third of a second), too slow for hundreds of runs. So its process-wide state stays from
// the first run: it registered with the project API then, and each later host is told of that
// registration as a host remembers it.
TEST(EffectSweep, MetalFrame) {
  void* keep = dlopen(NB_PLUGIN_MAC_PATH, RTLD_NOW | RTLD_LOCAL);
  ASSERT_NE(keep, nullptr) << dlerror();
  nbth::Project::Registration registration{"", 0, nullptr};
  unsigned long host_buffers = 0;
  const nbsweep::Stats st = nbsweep::sweep(
      "GPU frame, Metal (built macOS deliverable, CPU Metal device)",
      [&](nbsweep::Run& run) {
        nbth::Host host;
        nbth::Plugin& plugin = host.adopt(nbth::Plugin::load(NB_PLUGIN_MAC_PATH, false));
        if (registration.id != 0) host.project().registrations.push_back(registration);
        nbth::Comp& comp = host.project().add_comp(kFrameW, kFrameH);
        host.project().add_camera(comp, "Camera 1");
        nbth::Layer& layer = host.project().add_solid(comp, "Clouds");
        nbth::add_mask(layer, nbth::ellipse_mask(16, 9, 10, 6));
        nbth::EffectInstance& fx = host.apply(plugin, kMain);
        host.project().attach_effect(layer, fx);
        fx.width = kFrameW;
        fx.height = kFrameH;
        fx.current_time = 24;
        ASSERT_EQ(host.global_setup(fx).err, PF_Err_NONE);
        ASSERT_EQ(host.project().registrations.size(), 1u);
        registration = host.project().registrations[0];
        ASSERT_EQ(host.create_instance(fx).err, PF_Err_NONE);
        const auto masks = mask_modes(host.project());
        nbth::SmartFrame f;
        GpuRun r;
        {
          nbth::MetalDevices devices(host, 1);
          const FaultUse use{host.faults().calls(run.call())};
          run.arm(host);
          r = run_gpu_frame(host, fx, PF_GPU_Framework_METAL, f, run, use);
          run.finish(host);
          // Set-down gave back the device's buffers: what is left are the host's own, over the
          // frame's worlds. A set-down that cannot have the handle suite, or the lock of the
          // device's handle, cannot reach what the handle holds.
          const bool unreachable = r.setdown_failed && (run.call() == "AcquireSuite" || run.call() == "host_lock_handle");
          if (unreachable) release_device_objects(r.device_data);
          if (run.counting()) {
            host_buffers = devices.device().buffers_alive();
            EXPECT_EQ(host_buffers, 2u);
          } else if (!unreachable) {
            EXPECT_LE(devices.device().buffers_alive(), host_buffers) << run.label();
          }
        }
        expect_gpu_run(r, f, run);
        // The device's handle stays with a set-down that could not have the handle suite.
        const bool handle_stays = r.dispose_failed || (r.setdown_failed && run.call() == "AcquireSuite");
        expect_clean_end(host, run, masks, handle_stays ? nbth::kLedgerPFHandle : nullptr);
      },
      sweep_options());
  EXPECT_GT(st.runs, 0);
  dlclose(keep);
}

}  // namespace
