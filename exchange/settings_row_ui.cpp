// The main effect's settings rows (Copy, Paste and Link) as custom-UI controls.
#include "effect/effect_handlers.h"

// No row is drawn or clicked yet.
PF_Err handle_settings_row_event(PF_InData*, PF_OutData*, PF_ParamDef*[], void*) {
  return PF_Err_NONE;
}
