/*
 * Drives one effect frame through the pre-render and render commands and answers the callbacks the
 * effect makes meanwhile. render_frame sends pre-render, sends render only if that gave no error,
 * then drops the pre-render data. Each command function fills a zeroed input from the SmartFrame
 * and sets a thread-local record of host, instance, frame and phase. The callbacks get only an
 * effect_ref, so they find their frame through that record and refuse a call from the wrong phase.
 * What they hand out is noted in the frame, and pixel checkouts are also opened and closed in the
 * host's ledger.
 */
#include "testhost/smart_render.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "testhost/gpu_road.h"

namespace nbth {

const char* const kLedgerLayerPixels = "layer pixels checkout";

PF_PixelFormat pixel_format_of_depth(int bit_depth) {
  switch (bit_depth) {
    case 8:
      return PF_PixelFormat_ARGB32;
    case 16:
      return PF_PixelFormat_ARGB64;
    case 32:
      return PF_PixelFormat_ARGB128;
    default:
      return 0;
  }
}

int bit_depth_of_format(PF_PixelFormat format) {
  if (format == PF_PixelFormat_ARGB32) return 8;
  if (format == PF_PixelFormat_ARGB64) return 16;
  if (format == PF_PixelFormat_ARGB128) return 32;
  return 0;
}

namespace {

// The command now running. Layer checkout and GUID mixing are answered only in PreRender, the
// pixel and output callbacks only in Render.
enum class Phase { PreRender, Render };

// The frame this thread is rendering, while the host waits for the effect's command to return.
struct Active {
  Host* host;
  EffectInstance* instance;
  SmartFrame* frame;
  Phase phase;
};
// Per thread, so frames rendered at the same time do not see each other. Null while no command is
// under way on this thread.
thread_local Active* t_active = nullptr;

// Makes a frame the thread's active one and puts the previous one back on destruction, also when
// the command throws. That lets a render nested inside another on the same thread return to the
// outer frame. Not copyable, because t_active points into this object's own member.
class ActiveScope {
 public:
  ActiveScope(Host& host, EffectInstance& instance, SmartFrame& frame, Phase phase)
      : active_{&host, &instance, &frame, phase}, outer_(t_active) {
    t_active = &active_;
  }
  ~ActiveScope() { t_active = outer_; }
  ActiveScope(const ActiveScope&) = delete;
  ActiveScope& operator=(const ActiveScope&) = delete;

 private:
  Active active_;
  Active* outer_;
};

// The frame a callback belongs to: this thread's frame in the given phase, called with its
// instance's effect_ref; null otherwise.
Active* active_for(Host& host, PF_ProgPtr effect_ref, Phase phase) {
  Active* a = t_active;
  if (a == nullptr || a->host != &host || a->phase != phase) return nullptr;
  if (host.instance_of(effect_ref) != a->instance) return nullptr;
  return a;
}

// Rectangles that do not overlap, or only touch, give all zeros instead of negative extents. {-10,
// 20, 50, 120} with {0, 0, 100, 100} gives {0, 20, 50, 100}; {0, 0, 100, 100} with {100, 0, 200,
// 100} has left equal to right and gives {0, 0, 0, 0}.
PF_LRect intersection(const PF_LRect& a, const PF_LRect& b) {
  PF_LRect r{std::max(a.left, b.left), std::max(a.top, b.top), std::min(a.right, b.right),
             std::min(a.bottom, b.bottom)};
  if (r.left >= r.right || r.top >= r.bottom) return PF_LRect{0, 0, 0, 0};
  return r;
}

// Checkout and checkin must build the same text for the ledger to pair them. The serial keeps
// equal checkout ids of two instances apart.
std::string pixels_name(const Active& a, A_long checkout_id) {
  return a.instance->effect->match_name + "#" + std::to_string(a.instance->serial) + " checkout " +
         std::to_string(checkout_id);
}

// --- pre-render callbacks ---

PF_Err cb_checkout_layer(PF_ProgPtr effect_ref, PF_ParamIndex index, A_long checkout_id,
                         const PF_RenderRequest* req, A_long what_time, A_long time_step,
                         A_u_long time_scale, PF_CheckoutResult* checkout_result) {
  Host& host = Host::current();
  if (const PF_Err err = host.faults().enter("checkout_layer")) return err;
  Active* a = active_for(host, effect_ref, Phase::PreRender);
  if (a == nullptr || req == nullptr || checkout_result == nullptr) return PF_Err_BAD_CALLBACK_PARAM;
  {
    // The lock covers the read of the instance's parameters; the frame belongs to this thread and
    // needs none.
    std::lock_guard<std::recursive_mutex> lock(host.mutex());
    if (index < 0 || static_cast<size_t>(index) >= a->instance->params.size() ||
        a->instance->params[static_cast<size_t>(index)].def.param_type != PF_Param_LAYER) {
      return PF_Err_BAD_CALLBACK_PARAM;
    }
  }
  const PF_EffectWorld* input = a->frame->input;
  // Without an input the layer is empty: the checkout still succeeds and is recorded, with zero
  // rectangles and a zero reference size.
  const PF_LRect layer = input != nullptr ? PF_LRect{0, 0, input->width, input->height}
                                          : PF_LRect{0, 0, 0, 0};
  PF_CheckoutResult result;
  std::memset(&result, 0, sizeof result);
  // Only the part of the request that the layer covers. For a 100 x 80 layer, a request of {-10,
  // 0, 50, 50} gives {0, 0, 50, 50}, while max_result_rect stays {0, 0, 100, 80} whatever was
  // asked.
  result.result_rect = intersection(req->rect, layer);
  result.max_result_rect = layer;
  result.par = PF_RationalScale{1, 1};
  result.ref_width = layer.right;
  result.ref_height = layer.bottom;
  *checkout_result = result;
  a->frame->checkouts.push_back(
      {index, checkout_id, *req, what_time, time_step, time_scale, result});
  return PF_Err_NONE;
}

PF_Err cb_guid_mix_in(PF_ProgPtr effect_ref, A_u_long size, const void* buf) {
  Host& host = Host::current();
  if (const PF_Err err = host.faults().enter("GuidMixInPtr")) return err;
  Active* a = active_for(host, effect_ref, Phase::PreRender);
  if (a == nullptr || (buf == nullptr && size != 0)) return PF_Err_BAD_CALLBACK_PARAM;
  // The length comes from size, so zero bytes inside the data are kept. A null buffer gets here
  // only with size 0.
  a->frame->guid_mix.append(static_cast<const char*>(buf), size);
  return PF_Err_NONE;
}

// --- render callbacks ---

PF_Err cb_checkout_layer_pixels(PF_ProgPtr effect_ref, A_long checkout_id,
                                PF_EffectWorld** pixels) {
  Host& host = Host::current();
  if (const PF_Err err = host.faults().enter("checkout_layer_pixels")) return err;
  Active* a = active_for(host, effect_ref, Phase::Render);
  if (a == nullptr || pixels == nullptr) return PF_Err_BAD_CALLBACK_PARAM;
  // Only what pre-render checked out can be rendered.
  const std::vector<SmartFrame::LayerCheckout>& made = a->frame->checkouts;
  if (std::none_of(made.begin(), made.end(), [&](const SmartFrame::LayerCheckout& c) {
        return c.checkout_id == checkout_id;
      })) {
    return PF_Err_BAD_CALLBACK_PARAM;
  }
  *pixels = a->frame->input;
  // The input may be null, so the effect can get a null world with PF_Err_NONE. That still counts
  // and opens a ledger entry that a checkin has to close.
  ++a->frame->pixel_checkouts;
  host.ledger().open(kLedgerLayerPixels, pixels_name(*a, checkout_id));
  return PF_Err_NONE;
}

PF_Err cb_checkin_layer_pixels(PF_ProgPtr effect_ref, A_long checkout_id) {
  Host& host = Host::current();
  if (const PF_Err err = host.faults().enter("checkin_layer_pixels")) return err;
  Active* a = active_for(host, effect_ref, Phase::Render);
  if (a == nullptr) return PF_Err_BAD_CALLBACK_PARAM;
  // Counted before the ledger is asked, so a checkin without a matching checkout shows in the
  // count although it returns an error.
  ++a->frame->pixel_checkins;
  return host.ledger().close(kLedgerLayerPixels, pixels_name(*a, checkout_id))
             ? PF_Err_NONE
             : PF_Err_BAD_CALLBACK_PARAM;
}

// The first successful checkout makes the world and keeps it in the frame; later ones hand out the
// same world without filling it again.
PF_Err cb_checkout_output(PF_ProgPtr effect_ref, PF_EffectWorld** output) {
  Host& host = Host::current();
  if (const PF_Err err = host.faults().enter("checkout_output")) return err;
  Active* a = active_for(host, effect_ref, Phase::Render);
  if (a == nullptr || output == nullptr) return PF_Err_BAD_CALLBACK_PARAM;
  SmartFrame& f = *a->frame;
  if (f.no_output_world) {
    ++f.output_checkouts;
    *output = nullptr;
    return PF_Err_NONE;
  }
  if (f.output == nullptr) {
    const PF_LRect& r = f.pre_render_output.result_rect;
    // Width and height are chosen separately: a positive size set in the frame wins, otherwise the
    // result rectangle decides. Left 10 and right 110 give 100; an inverted rectangle gives 0, not
    // a negative size.
    const A_long width = f.output_width > 0 ? f.output_width : std::max<A_long>(r.right - r.left, 0);
    const A_long height =
        f.output_height > 0 ? f.output_height : std::max<A_long>(r.bottom - r.top, 0);
    // A world the host cannot have is its error code to the effect, as a host answers; what it
    // was stays with the frame for the one who asked for the frame.
    try {
      f.output = f.gpu ? make_gpu_world(host, width, height, f.output_pitch, f.gpu_output_format)
                       : host.make_world(width, height, pixel_format_of_depth(f.bit_depth), "output");
    } catch (const std::bad_alloc& e) {
      // f.output stays null and the checkout is not counted, so another call tries to make the
      // world again.
      f.out_of_memory = e.what();
      return PF_Err_OUT_OF_MEMORY;
    }
    if (f.prefill) f.prefill(*f.output);
  }
  ++f.output_checkouts;
  *output = f.output;
  return PF_Err_NONE;
}

}  // namespace

CommandResult Host::smart_pre_render(EffectInstance& instance, SmartFrame& frame) {
  PF_RenderRequest& req = frame.request;
  std::memset(&req, 0, sizeof req);
  const PF_LRect& r = frame.request_rect;
  // Only four zeros stand for the whole layer; another empty rectangle, such as {5, 5, 5, 5}, is
  // sent as it is.
  const bool whole_layer = r.left == 0 && r.top == 0 && r.right == 0 && r.bottom == 0;
  req.rect = whole_layer ? PF_LRect{0, 0, instance.width, instance.height} : r;
  req.field = frame.field;
  req.channel_mask = frame.channel_mask;
  req.preserve_rgb_of_zero_alpha = frame.preserve_rgb_of_zero_alpha ? 1 : 0;

  PF_PreRenderInput input;
  std::memset(&input, 0, sizeof input);
  input.output_request = req;
  input.bitdepth = static_cast<A_short>(frame.bit_depth);
  // gpu_framework defaults to CUDA even in a CPU frame, so the gpu flag decides what the effect is
  // told.
  input.what_gpu = frame.gpu ? frame.gpu_framework : PF_GPU_Framework_NONE;
  input.gpu_data = frame.gpu ? frame.gpu_data : nullptr;
  input.device_index = frame.device_index;
  PF_PreRenderOutput output;
  // Zeroed so that an effect which sets nothing leaves null data and a null delete callback, which
  // drop_pre_render_data takes as nothing to do.
  std::memset(&output, 0, sizeof output);
  PF_PreRenderCallbacks cb{cb_checkout_layer, cb_guid_mix_in};
  PF_PreRenderExtra extra{&input, &output, &cb};

  ActiveScope scope(*this, instance, frame, Phase::PreRender);
  frame.pre_render = command(instance, PF_Cmd_SMART_PRE_RENDER, &extra);
  // Copied after an error too, so render_frame can still delete data the effect set before
  // failing.
  frame.pre_render_output = output;
  return frame.pre_render;
}

// Needs smart_pre_render to have run on the same frame: the request and the pre-render data
// pointer sent here are the ones it stored.
CommandResult Host::smart_render(EffectInstance& instance, SmartFrame& frame) {
  PF_SmartRenderInput input;
  std::memset(&input, 0, sizeof input);
  input.output_request = frame.request;
  input.bitdepth = static_cast<A_short>(frame.bit_depth);
  input.pre_render_data = frame.pre_render_output.pre_render_data;
  input.what_gpu = frame.gpu ? frame.gpu_framework : PF_GPU_Framework_NONE;
  input.gpu_data = frame.gpu ? frame.gpu_data : nullptr;
  input.device_index = frame.device_index;
  PF_SmartRenderCallbacks cb{cb_checkout_layer_pixels, cb_checkin_layer_pixels, cb_checkout_output};
  PF_SmartRenderExtra extra{&input, &cb};

  ActiveScope scope(*this, instance, frame, Phase::Render);
  // Set before the command, so it means sent, not succeeded.
  frame.rendered = true;
  frame.render = command(instance, frame.gpu ? PF_Cmd_SMART_RENDER_GPU : PF_Cmd_SMART_RENDER, &extra);
  return frame.render;
}

void Host::drop_pre_render_data(SmartFrame& frame) {
  PF_PreRenderOutput& out = frame.pre_render_output;
  if (frame.pre_render_data_deletes > 0 || out.delete_pre_render_data_func == nullptr ||
      out.pre_render_data == nullptr) {
    return;
  }
  // Counted before the call; the check above then makes a second drop of this frame do nothing.
  ++frame.pre_render_data_deletes;
  out.delete_pre_render_data_func(out.pre_render_data);
}

CommandResult Host::render_frame(EffectInstance& instance, SmartFrame& frame) {
  CommandResult result = smart_pre_render(instance, frame);
  if (result.err == PF_Err_NONE) result = smart_render(instance, frame);
  // Runs whether or not either command failed, and only after render, which still reads the data.
  drop_pre_render_data(frame);
  return result;
}

}  // namespace nbth
