// Naming the effect instance the host is calling, through the project API, so that the idle hook
// and the scripts can find it again after the call has returned.
#include "effect/effect_ref.h"

#include <cstdint>

#include "host/aegp_scoped.h"
#include "host/aegp_suites.h"
#include "host/plugin_state.h"
#include "host/suite_handler.h"

namespace {



// A 0-based index from the host as a 1-based one; 0 when the host's value is negative or has no
// successor in 32 bits.
int32_t one_based(A_long index) {
  if (index < 0 || index == INT32_MAX) return 0;
  return static_cast<int32_t>(index) + 1;
}

// The calling instance's position among its layer's effects, from 1: the stream of parameter
// `param`, whose parent stream is the effect, and that parent's index in its own parent. 0 when any
// step fails. Every reference it obtains is disposed on every path.
int32_t effect_index_of(SuiteHandler& suites, const PF_InData* in_data, AEGP_PluginID id,
                        PF_ParamIndex param) {
  // All three suites are acquired before any reference exists, so each one can be given back.
  const auto* effects = suites.get<AEGP_EffectSuite4>();
  const auto* streams = suites.get<AEGP_StreamSuite9>();
  const auto* dynamic = suites.get<AEGP_DynamicStreamSuite5>();
  const auto* pf_interface = suites.get<AEGP_PFInterfaceSuite1>();

  ScopedEffectRef effect(effects);
  if (pf_interface->AEGP_GetNewEffectForEffect(id, in_data->effect_ref, effect.out()) != 0 ||
      effect.get() == nullptr) {
    return 0;
  }
  ScopedStreamRef stream(streams);
  if (streams->AEGP_GetNewEffectStreamByIndex(id, effect.get(), param, stream.out()) != 0 ||
      stream.get() == nullptr) {
    return 0;
  }
  ScopedStreamRef parent(streams);
  if (dynamic->AEGP_GetNewParentStreamRef(id, stream.get(), parent.out()) != 0 ||
      parent.get() == nullptr) {
    return 0;
  }
  A_long index = -1;
  if (dynamic->AEGP_GetStreamIndexInParent(parent.get(), &index) != 0) return 0;
  return one_based(index);
}

}  // namespace

bool identify_effect_instance(const PF_InData* in_data, EffectRef& out, PF_ParamIndex param) {
  const AEGP_PluginID id = plugin_id.load();
  if (id == 0 || in_data == nullptr) return false;
  try {
    SuiteHandler suites(in_data->pica_basicP);
    const auto* pf_interface = suites.get<AEGP_PFInterfaceSuite1>();
    const auto* layers = suites.get<AEGP_LayerSuite11>();
    const auto* comps = suites.get<AEGP_CompSuite9>();
    const auto* items = suites.get<AEGP_ItemSuite10>();

    // Layers, comps and items are the host's own objects: nothing here is disposed.
    AEGP_LayerH layer = nullptr;
    if (pf_interface->AEGP_GetEffectLayer(in_data->effect_ref, &layer) != 0 || layer == nullptr) {
      return false;
    }
    AEGP_CompH comp = nullptr;
    if (layers->AEGP_GetLayerParentComp(layer, &comp) != 0 || comp == nullptr) return false;
    AEGP_ItemH item = nullptr;
    if (comps->AEGP_GetItemFromComp(comp, &item) != 0 || item == nullptr) return false;
    AEGP_ItemID item_id = 0;
    if (items->AEGP_GetItemID(item, &item_id) != 0) return false;

    A_long layer_index = -1;
    if (layers->AEGP_GetLayerIndex(layer, &layer_index) != 0) return false;
    const int32_t layer_number = one_based(layer_index);
    if (layer_number == 0) return false;

    // Without its ID the layer is still found by its index, so the instance is still named.
    AEGP_LayerIDVal layer_id = 0;
    if (layers->AEGP_GetLayerID(layer, &layer_id) != 0) layer_id = 0;

    const int32_t effect_index = effect_index_of(suites, in_data, id, param);

    // Written only now, so a caller that gets false still holds what it passed in.
    out.comp_item_id = item_id;
    out.layer_index = layer_number;
    // The host's unsigned ID keeps its 32 bits in the signed field.
    out.layer_id = static_cast<int32_t>(layer_id);
    out.effect_index = effect_index;
    return true;
  } catch (...) {
    return false;
  }
}
