// Parameter set-up of the main effect.
#include "effect/effect_handlers.h"
#include "effect/param_definitions.h"

PF_Err handle_params_setup(PF_InData* in_data, PF_OutData* out_data, PF_ParamDef*[]) {
  const bool premiere = in_data->appl_id == PF_ApplId_PREMIERE;
  if (const PF_Err err = add_param_rows(in_data, main_param_table, kMainParamRows, premiere)) {
    return err;
  }
  if (!premiere) {
    if (const PF_Err err = register_effect_custom_ui(in_data)) return err;
  }
  out_data->num_params = P_NUM_PARAMS;
  return PF_Err_NONE;
}
