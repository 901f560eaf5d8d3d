// Sky Match's parameters, buttons and pass-through rendering.
#include <algorithm>
#include <cstddef>
#include <cstring>

#include "effect/param_definitions.h"
#include "effect/render_checkout.h"
#include "host/suite_handler.h"
#include "skymatch/sky_match_handlers.h"
#include "skymatch/sky_match_params.h"

PF_Err setup_sky_match_params(PF_InData* in_data, PF_OutData* out_data) {
  const bool premiere = in_data->appl_id == PF_ApplId_PREMIERE;
  if (const PF_Err err =
          add_param_rows(in_data, sky_match_param_table, kSkyMatchParamRows, premiere)) {
    return err;
  }
  if (!premiere) {
    if (const PF_Err err = register_effect_custom_ui(in_data)) return err;
  }
  out_data->num_params = SM_NUM_PARAMS;
  return PF_Err_NONE;
}

// The plate passes through: the effect asks for its input exactly as the host asks for the output
// and answers with whatever the input can give.
PF_Err handle_sky_match_pre_render(PF_InData* in_data, PF_PreRenderExtra* extra) {
  const PF_RenderRequest& asked = extra->input->output_request;
  PF_RenderRequest request;
  std::memset(&request, 0, sizeof request);
  request.rect = asked.rect;
  request.field = asked.field;
  request.channel_mask = asked.channel_mask;
  request.preserve_rgb_of_zero_alpha = asked.preserve_rgb_of_zero_alpha;

  PF_CheckoutResult checkout;
  std::memset(&checkout, 0, sizeof checkout);
  if (const PF_Err err = extra->cb->checkout_layer(in_data->effect_ref, SM_INPUT, 0, &request,
                                                   in_data->current_time, in_data->time_step,
                                                   in_data->time_scale, &checkout)) {
    return err;
  }
  extra->output->result_rect = checkout.result_rect;
  extra->output->max_result_rect = checkout.max_result_rect;
  return PF_Err_NONE;
}

namespace {

// Copies the top-left part the two worlds share, row by row, each row addressed by its own world's
// row bytes. A row never reaches past either world's row length, whatever the host says the pixel
// size is.
void copy_shared_rect(const PF_EffectWorld& input, PF_EffectWorld& output, size_t bytes_per_pixel) {
  const A_long rows = std::min(input.height, output.height);
  const A_long columns = std::min(input.width, output.width);
  if (rows <= 0 || columns <= 0 || input.rowbytes <= 0 || output.rowbytes <= 0) return;
  const size_t row_bytes =
      std::min({static_cast<size_t>(columns) * bytes_per_pixel, static_cast<size_t>(input.rowbytes),
                static_cast<size_t>(output.rowbytes)});
  const auto* from = static_cast<const unsigned char*>(input.data);
  auto* to = static_cast<unsigned char*>(output.data);
  for (A_long y = 0; y < rows; ++y) {
    std::memcpy(to + static_cast<ptrdiff_t>(y) * output.rowbytes,
                from + static_cast<ptrdiff_t>(y) * input.rowbytes, row_bytes);
  }
}

size_t bytes_per_pixel_of(PF_PixelFormat format) {
  if (format == PF_PixelFormat_ARGB128) return 16;
  if (format == PF_PixelFormat_ARGB64) return 8;
  return 4;
}

}  // namespace

PF_Err sky_match_smart_render(PF_InData* in_data, PF_OutData* out_data, PF_SmartRenderExtra* extra) {
  PF_EffectWorld* input = nullptr;
  PF_EffectWorld* output = nullptr;
  InputCheckout checked_out(in_data, extra);
  PF_Err err = checked_out.checkout(&input);
  if (err == PF_Err_NONE) err = extra->cb->checkout_output(in_data->effect_ref, &output);

  if (err == PF_Err_NONE && input != nullptr && output != nullptr && input->data != nullptr &&
      output->data != nullptr) {
    SuiteHandler suites(in_data->pica_basicP);
    if (const PF_WorldSuite2* world_suite = suites.find<PF_WorldSuite2>()) {
      PF_PixelFormat format = PF_PixelFormat_ARGB32;
      // A format the host cannot tell would copy the wrong number of bytes: the frame fails
      // rather than showing a part of the plate as done.
      err = world_suite->PF_GetPixelFormat(output, &format);
      if (err == PF_Err_NONE) copy_shared_rect(*input, *output, bytes_per_pixel_of(format));
    } else {
      report_missing_pf_suite(in_data, out_data);
      err = PF_Err_ACQUIRE_SUITE_FAILED;
    }
  }

  // The input goes back (InputCheckout) even when the render failed after checking it out.
  return err;
}
