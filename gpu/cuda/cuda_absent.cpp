// The Windows deliverable's GPU commands in a build without the CUDA device images (no nvcc, or a
// sanitizer build, which does not rebuild device code): device set-up declares nothing, so the host
// never offers the effect a GPU render.
#include "effect/effect_handlers.h"

PF_Err cuda_device_setup(PF_InData*, PF_OutData*, PF_GPUDeviceSetupExtra*) { return PF_Err_NONE; }
PF_Err cuda_device_setdown(PF_InData*, PF_OutData*, PF_GPUDeviceSetdownExtra*) {
  return PF_Err_NONE;
}
PF_Err cuda_smart_render(PF_InData*, PF_OutData*, PF_SmartRenderExtra*) { return PF_Err_NONE; }
