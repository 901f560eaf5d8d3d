// The main effect's reactions to parameter changes, and its enable rules.
#include "effect/effect_handlers.h"

// No parameter is supervised or greyed out yet.
PF_Err handle_user_changed_param(PF_InData*, PF_OutData*, PF_ParamDef*[], PF_ParamIndex) {
  return PF_Err_NONE;
}

PF_Err handle_update_params_ui(PF_InData*, PF_ParamDef*[]) { return PF_Err_NONE; }
