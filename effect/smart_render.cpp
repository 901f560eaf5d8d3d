// Smart pre-render and the CPU smart render of the main effect. Pre-render builds one RenderJob per
// frame (the frame's NBParams and, for motion blur, up to eight shutter samples), declares the
// result rectangles, mixes the frame's non-parameter dependencies into the host's cache key and
// hands the job over in a host handle; smart render locks that handle and runs the CPU frame driver.
#include "effect/smart_render.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstring>

#include "effect/camera_host.h"
#include "effect/effect_handlers.h"
#include "effect/param_access.h"
#include "effect/param_host.h"
#include "effect/param_index.h"
#include "effect/render_checkout.h"
#include "host/plugin_state.h"
#include "host/suite_handler.h"
#include "renderer/frame_driver.h"
#include "renderer/noise.h"
#include "renderer/render_job.h"

namespace {

// Bounds every index into the job's samples array, so it must not exceed the length of that array
// in RenderJob.
constexpr int kMaxShutterSamples = 8;
// Length of screen path, in pixels, that one shutter sample may cover: a 6 pixel path asks for 4
// samples.
constexpr double kPixelsPerSample = 1.5;
// Stands for motion that cannot be projected. It is large enough that samples_for_motion asks for
// far more than eight samples, so the cap decides the count and blur is kept.
constexpr double kNotInFront = 1e9;

// The parameter's number at `time`, or `fallback` when the checkout fails.
double param_number(const PF_InData* in_data, const ParamTime& time, ParamIndex index,
                    double fallback) {
  PF_ParamDef def;
  if (checkout_param_value(in_data, time, index, &def) != PF_Err_NONE) return fallback;
  return param_def_number(def);
}

// The default angle of 0 doubles as the failure value, so each early exit of comp_shutter switches
// blur off.
struct Shutter {
  double angle = 0.0;  // degrees; not above 0: no motion blur
  double phase = 0.0;  // degrees
  A_long suggested_samples = 0;
};

// The comp's shutter, as the host reports it for the effect's layer. Any failure gives angle 0.
Shutter comp_shutter(SuiteHandler& suites, const PF_InData* in_data) {
  Shutter s;
  try {
    const auto* pfi = suites.get<AEGP_PFInterfaceSuite1>();
    const auto* layers = suites.get<AEGP_LayerSuite15>();
    const auto* comps = suites.get<AEGP_CompSuite26>();
    AEGP_LayerH layer = nullptr;
    if (pfi->AEGP_GetEffectLayer(in_data->effect_ref, &layer) != 0 || layer == nullptr) return s;
    AEGP_CompH comp = nullptr;
    if (layers->AEGP_GetLayerParentComp(layer, &comp) != 0 || comp == nullptr) return s;
    A_Ratio angle{0, 0}, phase{0, 0};
    if (comps->AEGP_GetCompShutterAnglePhase(comp, &angle, &phase) == 0 && angle.den != 0 &&
        phase.den != 0) {
      // The host's ratio is taken as a fraction of a full turn: 1/2 becomes 180 degrees. A zero
      // denominator skips both values and leaves the angle at 0.
      s.angle = static_cast<double>(angle.num) * 360.0 / static_cast<double>(angle.den);
      s.phase = static_cast<double>(phase.num) * 360.0 / static_cast<double>(phase.den);
    }
    A_long samples = 0;
    // Without a suggested count the shutter stays usable; 0 makes build_motion_samples start from
    // its own maximum.
    if (comps->AEGP_GetCompSuggestedMotionBlurSamples(comp, &samples) != 0) samples = 0;
    s.suggested_samples = samples;
  } catch (...) {
    // A fresh Shutter drops whatever was already filled in before the exception.
    return Shutter{};
  }
  return s;
}

// ceil(pixels / 1.5) as an int: NaN gives 0 (the motion cannot be measured: no blur) and values
// beyond the int range give INT_MAX.
int samples_for_motion(double pixels) {
  if (std::isnan(pixels)) return 0;
  const double t = std::ceil(pixels / kPixelsPerSample);
  // Tested before the cast, because converting a double outside the int range is undefined. An
  // ordinary value such as 4 pixels gives ceil(2.67) = 3.
  if (t >= static_cast<double>(INT_MAX)) return INT_MAX;
  if (t <= 0.0) return 0;
  return static_cast<int>(t);
}

// Builds the frame's shutter samples into the job; leaves sampleCount 0 when there is no blur.
void build_motion_samples(const PF_InData* in_data, SuiteHandler& suites, double ref_zoom,
                          const SceneSnapshot& frame_snap, RenderJob& job, Shutter& shutter_out) {
  const Shutter shutter = comp_shutter(suites, in_data);
  shutter_out = shutter;
  if (!(shutter.angle > 0.0) || in_data->time_step == 0) return;

  int n = shutter.suggested_samples > 0 ? static_cast<int>(std::min<A_long>(
                                              shutter.suggested_samples, kMaxShutterSamples))
                                        : kMaxShutterSamples;
  // Low quality keeps a quarter of the samples, rounded up: 8 becomes 2, while 4 becomes 1, which
  // the test for fewer than two below turns into no blur.
  if (frame_snap.low_quality) n = std::min((n + 3) / 4, 64);

  auto build_at = [&](double offset_degrees, NBParams& out, SceneSnapshot& snap) -> bool {
    ParamTime t{};
    if (!shutter_param_time(in_data->current_time, in_data->time_step, in_data->time_scale,
                            offset_degrees, t)) {
      return false;
    }
    // build_render_params expects a zeroed record. Clearing the whole struct also fixes any
    // padding bytes, which matters because the samples are later mixed into the cache key as raw
    // memory.
    std::memset(&out, 0, sizeof out);
    std::memset(&snap, 0, sizeof snap);
    return build_render_params(in_data, suites, t, ref_zoom, out, snap) == PF_Err_NONE;
  };

  NBParams probes[3];
  SceneSnapshot probe_snaps[3];
  bool probes_ok = true;
  for (int k = 0; k < 3 && probes_ok; ++k) {
    // Probes sit at the shutter's opening, middle and close: phase -90 with angle 180 gives -90, 0
    // and 90 degrees. The first failure ends the loop and leads to no blur.
    probes_ok = build_at(shutter.phase + shutter.angle * k / 2.0, probes[k], probe_snaps[k]);
  }
  const int t = probes_ok ? samples_for_motion(screen_motion_pixels(probes, probe_snaps)) : 0;
  // Measured motion can only lower the count, so a slow scene costs fewer samples than the comp's
  // setting allows. Below two samples the plain frame record is used instead.
  n = std::min(n, t);
  if (n < 2) return;

  for (int i = 0; i < n; ++i) {
    SceneSnapshot snap;
    // Each sample takes the centre of an equal slice of the shutter: phase -90, angle 180 and n =
    // 4 give -67.5, -22.5, 22.5 and 67.5 degrees. A failure returns before sampleCount is set, so
    // a partly filled array is never counted as blur.
    if (!build_at(shutter.phase + (i + 0.5) * shutter.angle / n, job.samples[i], snap)) return;
  }
  job.sampleCount = n;
  for (int i = 0; i < n; ++i) {
    // The per-sample step limits are applied here, before the caller mixes the samples into the
    // cache key, so the key describes the values that are rendered.
    job.samples[i].steps = std::min(job.samples[i].steps, kRenderJobSampleMaxSteps);
    job.samples[i].lightSteps = std::min(job.samples[i].lightSteps, kRenderJobSampleMaxLightSteps);
  }
}

// A host without the mix-in callback is not an error: the key then simply gains nothing.
PF_Err mix_in(PF_PreRenderExtra* extra, const PF_InData* in_data, const void* bytes, size_t size) {
  if (extra->cb->GuidMixInPtr == nullptr) return PF_Err_NONE;
  return extra->cb->GuidMixInPtr(in_data->effect_ref, static_cast<A_u_long>(size), bytes);
}

}  // namespace

// Projects a 3 by 3 grid of points, spanning the cloud's centre plus and minus its largest radius,
// through each probe's camera and returns the longest screen path in pixels. The grid directions
// come from the first probe for all three times, so a turning camera shows up as motion instead of
// turning the grid with it. A NaN result means the motion could not be measured.
double screen_motion_pixels(const NBParams probes[3], const SceneSnapshot snapshots[3]) {
  const NBParams& p0 = probes[0];
  const double right0[3] = {p0.rightX, p0.rightY, p0.rightZ};
  const double up0[3] = {p0.upX, p0.upY, p0.upZ};
  double largest = 0.0;
  for (int i = -1; i <= 1; ++i) {
    for (int j = -1; j <= 1; ++j) {
      double sx[3], sy[3];
      for (int k = 0; k < 3; ++k) {
        const NBParams& p = probes[k];
        const SceneSnapshot& s = snapshots[k];
        const double r = s.largest_radius;
        // Position, wind travel and radius are those of probe k, so drift and growth of the cloud
        // count as motion as well as camera moves.
        const double point[3] = {s.position_x + s.wind_x + right0[0] * (j * r) + up0[0] * (i * r),
                                 s.position_y + right0[1] * (j * r) + up0[1] * (i * r),
                                 s.position_z + s.wind_z + right0[2] * (j * r) + up0[2] * (i * r)};
        const double d[3] = {point[0] - p.camX, point[1] - p.camY, point[2] - p.camZ};
        const double depth = p.fwdX * d[0] + p.fwdY * d[1] + p.fwdZ * d[2];
        // Written so that NaN fails the test too.
        if (!(depth > 1.0) || !(p.tanHalfX > 0.0f) || !(p.tanHalfY > 0.0f)) return kNotInFront;
        const double rx = p.rightX * d[0] + p.rightY * d[1] + p.rightZ * d[2];
        const double uy = p.upX * d[0] + p.upY * d[1] + p.upZ * d[2];
        // Offset over tangent times depth runs from -1 to 1 across the view, and half the layer
        // width turns it into pixels: 0.5 on a 1920 wide layer is 480 pixels from the centre. Only
        // differences are used later, so the centre offset and the upward y axis do not matter.
        sx[k] = rx / (p.tanHalfX * depth) * 0.5 * p.layerW;
        sy[k] = uy / (p.tanHalfY * depth) * 0.5 * p.layerH;
      }
      // Summing both halves catches motion that returns to its start: positions 0, 10, 0 give 20
      // pixels, where the end points alone would give 0.
      const double path = std::hypot(sx[1] - sx[0], sy[1] - sy[0]) +
                          std::hypot(sx[2] - sx[1], sy[2] - sy[1]);
      // A comparison with NaN is false, so NaN needs its own test to reach the result.
      if (path > largest || std::isnan(path)) largest = path;
      if (std::isnan(largest)) return largest;
    }
  }
  return largest;
}

// The host calls this with only the handle, so the suites come from the process-wide basic_suite
// instead of an in_data. Exceptions stop here and do not unwind into the host.
void dispose_render_job(void* handle) {
  if (handle == nullptr) return;
  const SPBasicSuite* basic = basic_suite.load();
  if (basic == nullptr) return;
  try {
    SuiteHandler suites(basic);
    const auto* handles = suites.find<PF_HandleSuite2>();
    if (handles != nullptr) handles->host_dispose_handle(static_cast<PF_Handle>(handle));
  } catch (...) {
  }
}

// Order matters: the frame record supplies the layer size for the rectangles and the snapshot for
// the blur and the cache key, and the job is copied into the host handle only once it is complete.
// An error before that point leaves no handle behind for the host.
PF_Err handle_smart_pre_render(PF_InData* in_data, PF_OutData* /*out_data*/,
                               PF_PreRenderExtra* extra) {
  if (extra->input == nullptr || extra->output == nullptr || extra->cb == nullptr ||
      extra->cb->checkout_layer == nullptr) {
    return PF_Err_BAD_CALLBACK_PARAM;
  }
  SuiteHandler suites(in_data->pica_basicP);
  RenderJob job;
  render_job_clear(job);

  const ParamTime frame_time{in_data->current_time, in_data->time_step, in_data->time_scale};
  // Adding 0.5 before truncating rounds a stored number such as 11.9999 to 12. A failed checkout
  // gives 0.
  const A_long link_id = saturating_trunc(param_number(in_data, frame_time, P_CAMERA_LINK, 0.0) + 0.5);

  double ref_zoom = -1.0;
  try {
    // An exception here does not fail the frame; the set-up continues with -1 as the reference
    // zoom.
    ref_zoom = reference_zoom(suites, in_data, link_id);
  } catch (...) {
    ref_zoom = -1.0;
  }

  SceneSnapshot frame_snap;
  std::memset(&frame_snap, 0, sizeof frame_snap);
  if (const PF_Err err = build_render_params(in_data, suites, frame_time, ref_zoom, job.frame, frame_snap)) {
    return err;
  }

  Shutter shutter;
  if (param_number(in_data, frame_time, P_MOTION_BLUR, 0.0) != 0.0) {
    build_motion_samples(in_data, suites, ref_zoom, frame_snap, job, shutter);
  }

  // Rectangles: the request clipped to the layer.
  const PF_LRect layer{0, 0, job.frame.layerW, job.frame.layerH};
  const PF_LRect& req = extra->input->output_request.rect;
  // A request from -100 to 2000 on a 1920 wide layer becomes 0 to 1920. A request wholly outside
  // the layer comes out with its edges crossed, which the next test catches and replaces by one
  // zero rectangle.
  PF_LRect result{std::max<A_long>(0, req.left), std::max<A_long>(0, req.top),
                  std::min<A_long>(req.right, layer.right),
                  std::min<A_long>(req.bottom, layer.bottom)};
  const bool empty = result.right <= result.left || result.bottom <= result.top;
  if (empty) result = PF_LRect{0, 0, 0, 0};

  if (!empty) {
    PF_RenderRequest in_req = extra->input->output_request;
    in_req.rect = result;
    PF_CheckoutResult in_result;
    std::memset(&in_result, 0, sizeof in_result);
    // Index 0 is the layer the effect is applied to. Only the clipped area is requested, and
    // nothing at all for an empty result.
    if (const PF_Err err = extra->cb->checkout_layer(in_data->effect_ref, 0, 0, &in_req,
                                                    in_data->current_time, in_data->time_step,
                                                    in_data->time_scale, &in_result)) {
      return err;
    }
    const PF_LRect& r = in_result.result_rect;
    // An input without pixels leaves needsInput unset, and smart render then passes the renderer a
    // null input.
    if (r.right > r.left && r.bottom > r.top) {
      job.needsInput = 1;
      job.inRect = render_job_rect(r.left, r.top, r.right, r.bottom);
    }
  }

  PF_PreRenderOutput& out = *extra->output;
  out.result_rect = result;
  out.max_result_rect = layer;
  out.solid = frame_snap.output == 1 ? 1 : 0;
  job.outRect = render_job_rect(result.left, result.top, result.right, result.bottom);
  // The set-up leaves the origin at 0 because the rectangle is known only now; the result's top
  // left corner is in layer coordinates.
  job.frame.orgX = result.left;
  job.frame.orgY = result.top;

  // The cache key: what the frame depends on beyond its parameters' values.
  const double look[8] = {106.0,
                          frame_snap.wind_x,
                          frame_snap.wind_z,
                          frame_snap.evolution,
                          job.frame.lightSkipAcc == 0 ? 2.0 : 0.0,
                          frame_snap.low_quality ? 1.0 : 0.0,
                          static_cast<double>(job.frame.lightSkipW),
                          static_cast<double>(job.frame.baseFlat)};
  if (const PF_Err err = mix_in(extra, in_data, look, sizeof look)) return err;
  double camera[20] = {};
  // Slot 17 tells a usable comp camera from none; without one, slots 0 to 18 stay zero.
  if (frame_snap.has_comp_camera) {
    std::memcpy(camera, frame_snap.camera_matrix, sizeof frame_snap.camera_matrix);
    camera[16] = frame_snap.camera_zoom;
    camera[17] = 1.0;
    camera[18] = ref_zoom;
  }
  camera[19] = frame_snap.lens_camera ? 1.0 : 0.0;
  if (const PF_Err err = mix_in(extra, in_data, camera, sizeof camera)) return err;
  if (job.sampleCount > 1) {
    const double blur[4] = {static_cast<double>(job.sampleCount), shutter.angle, shutter.phase, 32.0};
    if (const PF_Err err = mix_in(extra, in_data, blur, sizeof blur)) return err;
    // The samples still have a zero origin here, so the requested rectangle does not enter the key
    // through them.
    if (const PF_Err err = mix_in(extra, in_data, job.samples,
                                  sizeof(NBParams) * static_cast<size_t>(job.sampleCount))) {
      return err;
    }
  }

  if (!empty) out.flags |= PF_RenderOutputFlag_GPU_RENDER_POSSIBLE;
  // Done after the mixing above, so that samples and frame share one origin without changing the
  // key.
  for (int i = 0; i < job.sampleCount; ++i) {
    job.samples[i].orgX = job.frame.orgX;
    job.samples[i].orgY = job.frame.orgY;
  }

  const auto* handles = suites.get<PF_HandleSuite2>();
  NewHandle h(handles, handles->host_new_handle(sizeof(RenderJob)));
  if (h.get() == nullptr) return PF_Err_OUT_OF_MEMORY;
  void* p = handles->host_lock_handle(h.get());
  if (p == nullptr) return PF_Err_OUT_OF_MEMORY;
  // A byte copy into host memory, so RenderJob must stay trivially copyable and must not own
  // memory.
  std::memcpy(p, &job, sizeof job);
  handles->host_unlock_handle(h.get());
  // From here the host owns the handle and frees it through dispose_render_job; before this, an
  // early return leaves it to the NewHandle.
  out.pre_render_data = h.release();
  out.delete_pre_render_data_func = dispose_render_job;
  return PF_Err_NONE;
}

// Reads the job in place, so the handle must stay locked until the renderer returns. The lock is
// declared before the input checkout and is therefore destroyed after it.
PF_Err handle_smart_render(PF_InData* in_data, PF_OutData* out_data, PF_SmartRenderExtra* extra) {
  if (extra->input == nullptr || extra->cb == nullptr || extra->input->pre_render_data == nullptr ||
      extra->cb->checkout_output == nullptr || extra->cb->checkout_layer_pixels == nullptr ||
      extra->cb->checkin_layer_pixels == nullptr) {
    return PF_Err_BAD_CALLBACK_PARAM;
  }
  SuiteHandler suites(in_data->pica_basicP);
  const auto* handles = suites.get<PF_HandleSuite2>();
  const PF_Handle h = static_cast<PF_Handle>(extra->input->pre_render_data);
  HandleLock lock(handles, h);
  if (lock.get() == nullptr) return PF_Err_BAD_CALLBACK_PARAM;
  const RenderJob& job = *static_cast<const RenderJob*>(lock.get());
  const bool empty = render_job_rect_empty(job.outRect);

  InputCheckout input_checkout(in_data, extra);
  PF_EffectWorld* input = nullptr;
  if (job.needsInput != 0) {
    if (const PF_Err err = input_checkout.checkout(&input)) return err;
  }
  PF_EffectWorld* output = nullptr;
  const PF_Err out_err = extra->cb->checkout_output(in_data->effect_ref, &output);
  if (out_err != PF_Err_NONE) return out_err;
  if (output == nullptr) return PF_Err_BAD_CALLBACK_PARAM;

  // Missing pixel memory is acceptable only when there is nothing to draw.
  if (output->data == nullptr) return empty ? PF_Err_NONE : PF_Err_BAD_CALLBACK_PARAM;
  if (empty) {
    // Only sizes the host could have allocated are cleared.
    if (output->rowbytes > 0 && output->height > 0) {
      // Both factors are widened before multiplying, since a float world of 30000 by 30000 pixels
      // takes about 14.4 billion bytes.
      std::memset(output->data, 0,
                  static_cast<size_t>(output->rowbytes) * static_cast<size_t>(output->height));
    }
    return PF_Err_NONE;
  }

  const NoiseVolumesFloat& volumes = *get_noise_volumes_float();
  const auto* worlds = get_render_suite<PF_WorldSuite2>(suites, in_data, out_data);
  PF_PixelFormat format = PF_PixelFormat_ARGB32;
  // The format is set again on failure because the call may have written to it; such a world is
  // drawn as 8-bit.
  if (worlds->PF_GetPixelFormat(output, &format) != PF_Err_NONE) format = PF_PixelFormat_ARGB32;
  // The names count bits per pixel over four channels: 128 is float, 64 is 16-bit, and any other
  // format takes the 8-bit path.
  if (format == PF_PixelFormat_ARGB128) {
    render_frame_cpu<PF_PixelFloat>(in_data, job, input, output, volumes);
  } else if (format == PF_PixelFormat_ARGB64) {
    render_frame_cpu<PF_Pixel16>(in_data, job, input, output, volumes);
  } else {
    render_frame_cpu<PF_Pixel>(in_data, job, input, output, volumes);
  }
  return PF_Err_NONE;
}
