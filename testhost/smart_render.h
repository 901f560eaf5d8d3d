// One frame of an effect through the host's smart-render protocol, as the simulated host drives it:
// the host asks for an output rectangle at a bit depth (smart pre-render), the effect checks out the
// input layer and answers with its result rectangle and pre-render data; then the host makes the
// output world and sends smart render, in which the effect checks out the input pixels and the
// output and checks the input back in; finally the host hands the pre-render data to its delete
// callback. The frame records every call the effect made, so a test can look at them afterwards.
//
// A frame belongs to the thread that renders it; several threads may render frames at once.
#ifndef NIMBRELLE_TESTHOST_SMART_RENDER_H
#define NIMBRELLE_TESTHOST_SMART_RENDER_H

#include <functional>
#include <string>
#include <vector>

#include "host/pf_effect.h"
#include "testhost/host.h"

namespace nbth {

// Ledger kind of a checked-out input layer's pixels.
extern const char* const kLedgerLayerPixels;

// The host's pixel format of a bit depth (8, 16 or 32), and back; 0 for anything else.
PF_PixelFormat pixel_format_of_depth(int bit_depth);
int bit_depth_of_format(PF_PixelFormat format);

struct SmartFrame {
  // --- What the host asks for ---
  int bit_depth = 8;  // 8, 16 or 32: the worlds' pixel format
  // The output rectangle, in layer pixels; all zero (the default): the whole layer.
  PF_LRect request_rect{0, 0, 0, 0};
  PF_Field field = 0;
  PF_ChannelMask channel_mask = 0xF;  // alpha, red, green, blue
  bool preserve_rgb_of_zero_alpha = false;
  // The input layer's pixels as rendered upstream of the effect: a world of the host's (see
  // Host::make_world) whose top-left is the layer's (0, 0). Null: the input gives no pixels.
  PF_EffectWorld* input = nullptr;
  // The output world's size; 0: the size of the result rectangle the effect answered.
  A_long output_width = 0, output_height = 0;
  // Fills the output world before the effect sees it (e.g. with a sentinel).
  std::function<void(PF_EffectWorld& output)> prefill;
  // A GPU frame (gpu_road.h): the host offers CUDA, sends GPU smart render (command 31) and makes
  // the output a GPU world (float BGRA, PF_PixelFormat_GPU_BGRA128) with output_pitch pixels per
  // row (0: its width); bit_depth is then not used.
  bool gpu = false;
  A_long output_pitch = 0;
  // The GPU framework the host offers (CUDA unless told; Metal: metal_device.h), and the device the
  // frame renders on: its index and what its GPU device set-up stored as its data.
  PF_GPU_Framework gpu_framework = PF_GPU_Framework_CUDA;
  const void* gpu_data = nullptr;
  A_u_long device_index = 0;
  PF_PixelFormat gpu_output_format = PF_PixelFormat_GPU_BGRA128;  // another one: a world it cannot take
  // The host answers the output checkout without error but with no world.
  bool no_output_world = false;

  // --- What the effect did ---
  PF_RenderRequest request{};  // the request the host sent (both commands carry it)
  struct LayerCheckout {
    PF_ParamIndex index;
    A_long checkout_id;
    PF_RenderRequest request;
    A_long what_time, time_step;
    A_u_long time_scale;
    PF_CheckoutResult result;  // what the host answered
  };
  std::vector<LayerCheckout> checkouts;  // checkout_layer calls in pre-render
  std::string guid_mix;                  // bytes mixed into the frame's cache key
  CommandResult pre_render;              // the pre-render command's result
  PF_PreRenderOutput pre_render_output{};
  bool rendered = false;  // smart render was sent
  CommandResult render;   // the render command's result
  PF_EffectWorld* output = nullptr;  // the output world, once the host has made it
  // When the output checkout failed for lack of memory (the host answered PF_Err_OUT_OF_MEMORY):
  // what the host could not make, "out of memory making the 1920 x 1080 32-bit output world
  // (33.2 MB)".
  std::string out_of_memory;
  int pixel_checkouts = 0, pixel_checkins = 0, output_checkouts = 0;
  int pre_render_data_deletes = 0;  // calls of the pre-render data's delete callback
};

}  // namespace nbth

#endif  // NIMBRELLE_TESTHOST_SMART_RENDER_H
