// Parameter set-up of the main effect.
#include "effect/effect_handlers.h"

// The parameter set is not declared yet.
PF_Err handle_params_setup(PF_InData*, PF_OutData*, PF_ParamDef*[]) { return PF_Err_NONE; }
