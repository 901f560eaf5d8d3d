// The CUDA back end's commands (Windows deliverable).
#include "effect/effect_handlers.h"

// Without a GPU back end, device set-up declares nothing, so the host never offers a GPU render.
PF_Err cuda_device_setup(PF_InData*, PF_OutData*, PF_GPUDeviceSetupExtra*) { return PF_Err_NONE; }
PF_Err cuda_device_setdown(PF_InData*, PF_OutData*, PF_GPUDeviceSetdownExtra*) {
  return PF_Err_NONE;
}
PF_Err cuda_smart_render(PF_InData*, PF_OutData*, PF_SmartRenderExtra*) { return PF_Err_NONE; }
