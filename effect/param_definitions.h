// Parameter set-up from a parameter table: each row becomes a host parameter definition, added in
// table order. Shared by both effects.
#ifndef NIMBRELLE_EFFECT_PARAM_DEFINITIONS_H
#define NIMBRELLE_EFFECT_PARAM_DEFINITIONS_H

#include "effect/param_table.h"
#include "host/pf_effect.h"

// The host definition of one row, from a cleared definition. Under Premiere Pro the effect draws no
// custom UI, so its custom-UI rows and buttons are added hidden.
PF_ParamDef make_param_def(const ParamRow& row, bool premiere);

// Adds the rows in order with add_param at index -1 (append); the first error ends the set-up and
// is returned, and no further row is added.
PF_Err add_param_rows(const PF_InData* in_data, const ParamRow* rows, int count, bool premiere);

// Registers the effect's custom UI: events in the Effect Controls panel only, no comp, layer or
// preview UI.
PF_Err register_effect_custom_ui(const PF_InData* in_data);

#endif  // NIMBRELLE_EFFECT_PARAM_DEFINITIONS_H
