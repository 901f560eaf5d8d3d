// The three functions a deliverable exports: the only names the host looks up in it.
#ifndef NIMBRELLE_PLUGIN_ENTRY_POINTS_H
#define NIMBRELLE_PLUGIN_ENTRY_POINTS_H

#include "host/pf_effect.h"

NB_EXPORT PF_Err PluginDataEntryFunction2(PF_PluginDataPtr inPtr, PF_PluginDataCB2 cb,
                                          SPBasicSuite* pica_basicP, const A_char* host_name,
                                          const A_char* host_version);
NB_EXPORT PF_Err EffectMain(PF_Cmd cmd, PF_InData* in_data, PF_OutData* out_data,
                            PF_ParamDef* params[], PF_LayerDef* output, void* extra);
NB_EXPORT PF_Err SkyMatchMain(PF_Cmd cmd, PF_InData* in_data, PF_OutData* out_data,
                              PF_ParamDef* params[], PF_LayerDef* output, void* extra);

#endif  // NIMBRELLE_PLUGIN_ENTRY_POINTS_H
