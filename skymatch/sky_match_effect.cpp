// Sky Match's parameters, buttons and pass-through rendering.
#include "skymatch/sky_match_handlers.h"

// Sky Match's parameters, buttons and rendering are not declared yet.
PF_Err setup_sky_match_params(PF_InData*, PF_OutData*) { return PF_Err_NONE; }

PF_Err handle_sky_match_event(PF_InData*, PF_OutData*, PF_ParamDef*[], void*) { return PF_Err_NONE; }

PF_Err handle_sky_match_pre_render(PF_InData*, PF_PreRenderExtra*) { return PF_Err_NONE; }

PF_Err sky_match_smart_render(PF_InData*, PF_OutData*, PF_SmartRenderExtra*) { return PF_Err_NONE; }
