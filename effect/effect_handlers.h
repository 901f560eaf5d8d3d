// The main effect's command handlers, as EffectMain dispatches them. Each returns the host error
// code or throws one as an integer; EffectMain maps whatever escapes.
#ifndef NIMBRELLE_EFFECT_EFFECT_HANDLERS_H
#define NIMBRELLE_EFFECT_EFFECT_HANDLERS_H

#include "host/pf_effect.h"

// About and global set-up (effect_main.cpp).
PF_Err handle_about(PF_InData* in_data, PF_OutData* out_data);
PF_Err handle_global_setup(PF_InData* in_data, PF_OutData* out_data);
// Global set-up under Premiere Pro, shared by both effects: declares nothing, registers nothing.
void global_setup_premiere(PF_InData* in_data);

// Parameter set-up (params_setup.cpp).
PF_Err handle_params_setup(PF_InData* in_data, PF_OutData* out_data, PF_ParamDef* params[]);

// Parameter changes and enable rules (param_changes.cpp).
PF_Err handle_user_changed_param(PF_InData* in_data, PF_OutData* out_data, PF_ParamDef* params[],
                                 PF_ParamIndex changed);
PF_Err handle_update_params_ui(PF_InData* in_data, PF_ParamDef* params[]);

// Smart pre-render and CPU smart render (smart_render.cpp).
PF_Err handle_smart_pre_render(PF_InData* in_data, PF_OutData* out_data, PF_PreRenderExtra* extra);
PF_Err handle_smart_render(PF_InData* in_data, PF_OutData* out_data, PF_SmartRenderExtra* extra);

// GPU smart render and device set-up/set-down: the CUDA back end in the Windows deliverable
// (gpu/cuda), the Metal back end in the macOS one (gpu/metal).
PF_Err cuda_smart_render(PF_InData* in_data, PF_OutData* out_data, PF_SmartRenderExtra* extra);
PF_Err cuda_device_setup(PF_InData* in_data, PF_OutData* out_data, PF_GPUDeviceSetupExtra* extra);
PF_Err cuda_device_setdown(PF_InData* in_data, PF_OutData* out_data,
                           PF_GPUDeviceSetdownExtra* extra);
PF_Err metal_smart_render(PF_InData* in_data, PF_OutData* out_data, PF_SmartRenderExtra* extra);
PF_Err metal_device_setup(PF_InData* in_data, PF_OutData* out_data, PF_GPUDeviceSetupExtra* extra);
PF_Err metal_device_setdown(PF_InData* in_data, PF_OutData* out_data,
                            PF_GPUDeviceSetdownExtra* extra);

#endif  // NIMBRELLE_EFFECT_EFFECT_HANDLERS_H
