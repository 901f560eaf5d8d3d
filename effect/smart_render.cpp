// Smart pre-render and the CPU smart render of the main effect.
#include "effect/effect_handlers.h"

// Frames are not rendered yet.
PF_Err handle_smart_pre_render(PF_InData*, PF_OutData*, PF_PreRenderExtra*) { return PF_Err_NONE; }

PF_Err handle_smart_render(PF_InData*, PF_OutData*, PF_SmartRenderExtra*) { return PF_Err_NONE; }
