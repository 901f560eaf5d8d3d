// Sky Match's command handlers, as SkyMatchMain dispatches them.
#ifndef NIMBRELLE_SKYMATCH_SKY_MATCH_HANDLERS_H
#define NIMBRELLE_SKYMATCH_SKY_MATCH_HANDLERS_H

#include "host/pf_effect.h"

PF_Err handle_sky_match_about(PF_InData* in_data, PF_OutData* out_data);
PF_Err handle_sky_match_global_setup(PF_InData* in_data, PF_OutData* out_data);
// Registers the custom UI only outside Premiere, and sets num_params only once every row has been
// added.
PF_Err setup_sky_match_params(PF_InData* in_data, PF_OutData* out_data);
// Returns PF_Err_NONE on every path; whether the event was used shows only in its evt_out_flags.
PF_Err handle_sky_match_event(PF_InData* in_data, PF_OutData* out_data, PF_ParamDef* params[],
                              void* event_extra);
PF_Err handle_sky_match_pre_render(PF_InData* in_data, PF_PreRenderExtra* extra);
PF_Err sky_match_smart_render(PF_InData* in_data, PF_OutData* out_data, PF_SmartRenderExtra* extra);

#endif  // NIMBRELLE_SKYMATCH_SKY_MATCH_HANDLERS_H
