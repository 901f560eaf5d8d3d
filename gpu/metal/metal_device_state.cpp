// GPU device set-up and set-down of the Metal back end, and the once-per-process failure line.
#include "gpu/metal/metal_device_state.h"

#include <cstring>

#include "effect/effect_handlers.h"
#include "effect/render_checkout.h"
#include "gpu/metal/metal_pipelines.h"
#include "host/gpu_failure.h"
#include "host/suite_handler.h"

void log_gpu_failure_once(const char* text) {
  if (!claim_gpu_failure_log()) return;
  if (text == nullptr) text = "";
  print_gpu_failure_line(text);
  if (mtl::system_log_default_enabled()) mtl::system_log_gpu_failure(text);
}

namespace {

template <class T>
void release_field(T*& field) {
  if (field != nullptr) {
    T* object = field;
    field = nullptr;
    object->release();
  }
}

}  // namespace

void release_metal_device_state(MetalDeviceState& s) {
  release_field(s.render_pipeline);
  release_field(s.base_noise_buffer);
  release_field(s.detail_noise_buffer);
  for (auto& p : s.render_variant_pipelines) release_field(p);
  release_field(s.accum_pipeline);
  release_field(s.resolve_pipeline);
  for (auto& p : s.accum_variant_pipelines) release_field(p);
  release_field(s.toon_aa_pipeline);
  release_field(s.dummy_aux_buffer);
}

PF_Err metal_device_setup(PF_InData* in_data, PF_OutData* out_data, PF_GPUDeviceSetupExtra* extra) {
  if (extra->input == nullptr || extra->output == nullptr) return PF_Err_BAD_CALLBACK_PARAM;
  if (extra->input->what_gpu != PF_GPU_Framework_METAL) return PF_Err_NONE;

  SuiteHandler suites(in_data->pica_basicP);
  const auto* handles = get_render_suite<PF_HandleSuite2>(suites, in_data, out_data);
  const auto* gpu = get_render_suite<PF_GPUDeviceSuite1>(suites, in_data, out_data);

  PF_GPUDeviceInfo info;
  std::memset(&info, 0, sizeof info);
  if (const PF_Err err = gpu->GetDeviceInfo(in_data->effect_ref, extra->input->device_index, &info)) return err;

  mtl::AutoreleaseScope pool;
  mtl::Ref<mtl::Device> device = mtl::device_from_host(info.devicePV);
  mtl::Ref<mtl::ComputePipeline> pipeline = compile_metal_pipeline(device.get(), 0, "NBRenderKernel");
  if (!pipeline) {
    // The host then renders the effect on the CPU on this device.
    log_gpu_failure_once("Metal kernel did not compile on this device");
    return PF_Err_NONE;
  }
  // Without the placeholder the frames could not bind their toon-record slot: a device that cannot
  // spare 32 bytes is out of memory.
  mtl::Ref<mtl::Buffer> dummy = device->new_buffer(kDummyAuxBytes, mtl::StorageMode::Private);
  if (!dummy) return PF_Err_OUT_OF_MEMORY;

  NewHandle h(handles, handles->host_new_handle(sizeof(MetalDeviceState)));
  if (h.get() == nullptr) return PF_Err_OUT_OF_MEMORY;
  auto* state = static_cast<MetalDeviceState*>(handles->host_lock_handle(h.get()));
  if (state == nullptr) return PF_Err_OUT_OF_MEMORY;
  std::memset(state, 0, sizeof *state);
  state->render_pipeline = pipeline.detach();
  state->dummy_aux_buffer = dummy.detach();
  try {
    handles->host_unlock_handle(h.get());
  } catch (...) {
    // The handle goes back (NewHandle), and the objects it held with it.
    release_metal_device_state(*state);
    throw;
  }

  extra->output->gpu_data = h.release();
  out_data->out_flags2 = PF_OutFlag2_SUPPORTS_GPU_RENDER_F32;
  return PF_Err_NONE;
}

PF_Err metal_device_setdown(PF_InData* in_data, PF_OutData* out_data, PF_GPUDeviceSetdownExtra* extra) {
  if (extra->input == nullptr) return PF_Err_BAD_CALLBACK_PARAM;
  if (extra->input->what_gpu != PF_GPU_Framework_METAL || extra->input->gpu_data == nullptr) return PF_Err_NONE;

  SuiteHandler suites(in_data->pica_basicP);
  const auto* handles = get_render_suite<PF_HandleSuite2>(suites, in_data, out_data);
  // The device's handle goes back on every way out, a lock or an unlock that throws included.
  NewHandle h_owned(handles, static_cast<PF_Handle>(extra->input->gpu_data));
  const PF_Handle h = h_owned.get();
  {
    mtl::AutoreleaseScope pool;
    if (auto* state = static_cast<MetalDeviceState*>(handles->host_lock_handle(h))) {
      release_metal_device_state(*state);
      handles->host_unlock_handle(h);
    }
  }
  handles->host_dispose_handle(h_owned.release());
  return PF_Err_NONE;
}
