// An effect instance named so that the idle hook and the scripts can find it again later.
#ifndef NIMBRELLE_EFFECT_EFFECT_REF_H
#define NIMBRELLE_EFFECT_EFFECT_REF_H

#include <cstdint>

#include "host/pf_effect.h"

struct EffectRef {
  int32_t comp_item_id;  // the comp that holds the layer
  int32_t layer_index;   // from 1, in that comp
  int32_t layer_id;      // 0 when the host could not give it
  int32_t effect_index;  // from 1, among the layer's effects; 0 when unknown
};

// Names the instance the host is calling (through the stream of parameter `param`: the main
// effect passes 1, Sky Match 4). False when it cannot be named (its layer, comp, comp item ID or
// layer index cannot be had, a suite is missing, a host call throws), or without an AEGP
// registration; `out` is then left as it was. A layer ID or effect index the host cannot give is
// stored as 0 and the result is still true. Never throws.
bool identify_effect_instance(const PF_InData* in_data, EffectRef& out, PF_ParamIndex param);

#endif  // NIMBRELLE_EFFECT_EFFECT_REF_H
