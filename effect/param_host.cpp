/*
 * Decides which of the main effect's controls are greyed out or hidden and carries that out
 * through the host. update_param_enables works on the parameter array and sends flag changes with
 * set_param_enabled, while apply_light_model_visibility goes through the effect's streams with
 * set_param_stream_hidden. Both paths compare the present flag with the wanted one first, so a
 * control already in the right state is not set again. The enable path returns host errors and
 * lets a missing suite throw; the stream path turns both into false.
 */
#include "effect/param_host.h"

#include <algorithm>
#include <cstring>
#include <iterator>

#include "effect/camera_host.h"
#include "effect/param_access.h"
#include "host/aegp_scoped.h"
#include "host/plugin_state.h"

static_assert(kLookParamCount == 52, "the look parameters are 52 rows of the parameter table");

namespace {

bool hidden_flag(AEGP_DynStreamFlags flags) { return (flags & AEGP_DynStreamFlag_HIDDEN) != 0; }

}  // namespace

// The binary search needs look_param_indices in ascending ParamIndex order; an entry out of place
// could be missed, and its changes would then leave Preset as it was.
bool is_look_param(int index) {
  return std::binary_search(std::begin(look_param_indices), std::end(look_param_indices),
                            static_cast<ParamIndex>(index));
}

// The clamped step count picks the row: 3 reads {0, 2, 4}, so slot 1 is unused; 12 is taken as 5
// and uses all slots.
bool flat_slot_used(int steps, int slot) {
  const FlatSlotRow& row = flat_slot_table[std::min(std::max(steps, 1), 5) - 1];
  for (int j = 0; j < row.count; ++j) {
    if (row.slots[j] == slot) return true;
  }
  return false;
}

PF_Err checkout_param_value(const PF_InData* in_data, const ParamTime& time, PF_ParamIndex index,
                            PF_ParamDef* def) {
  std::memset(def, 0, sizeof *def);
  const PF_Err err = in_data->inter.checkout_param(in_data->effect_ref, index, time.time,
                                                   time.time_step, time.time_scale, def);
  if (err != PF_Err_NONE) return err;
  // The value stays with the caller; the host gets its checkout back at once.
  PF_ParamDef copy = *def;
  in_data->inter.checkin_param(in_data->effect_ref, &copy);
  return PF_Err_NONE;
}

PF_Err set_param_enabled(const PF_InData* in_data, PF_ParamDef* params[], ParamIndex index,
                         bool enabled) {
  PF_ParamDef& def = *params[index];
  const PF_ParamUIFlags current = def.ui_flags;
  const PF_ParamUIFlags wanted =
      enabled ? (current & ~PF_PUI_DISABLED) : (current | PF_PUI_DISABLED);
  // The host redraws the panel on every update; an unchanged control costs it nothing.
  if (wanted == current) return PF_Err_NONE;

  // Changes go into a copy, so params keeps its flags if the host refuses. The copy also protects
  // the disk ID, since change_flags shares the uu union with id.
  PF_ParamDef copy = def;
  copy.uu.change_flags = PF_ChangeFlag_NONE;
  copy.ui_flags = wanted;
  // The collapse flag goes with every update, so a folded angle dial stays folded when the host
  // rebuilds the control.
  copy.flags |= PF_ParamFlag_COLLAPSE_TWIRLY;

  SuiteHandler suites(in_data->pica_basicP);
  const PF_ParamUtilsSuite3* utils = suites.get<PF_ParamUtilsSuite3>();
  const PF_Err err = utils->PF_UpdateParamUI(in_data->effect_ref, index, &copy);
  // Recorded only on success, so after an error the next call still sees a difference and tries
  // again.
  if (err == PF_Err_NONE) def.ui_flags = wanted;
  return err;
}

PF_Err update_param_enables(const PF_InData* in_data, PF_ParamDef* params[]) {
  // Every rule reads and writes rows of the effect's own table; a shorter array is not ours.
  if (in_data->num_params < P_NUM_PARAMS) return PF_Err_NONE;
  PFParamArray p(params);

  // Adding 0.5 before truncating rounds to the nearest step: 2.6 gives 3, while 0.4 gives 0 and
  // greys out the controls that need steps.
  const int steps = saturating_trunc(p.value(P_SHADING_STEPS) + 0.5);
  const bool toon = steps > 0;
  if (const PF_Err err = set_param_enabled(in_data, params, P_SHADING_SMOOTHNESS, toon)) return err;
  if (const PF_Err err = set_param_enabled(in_data, params, P_FLAT_COLORS, toon)) return err;

  const bool flat = toon && p.value(P_FLAT_COLORS) != 0.0;
  for (int slot = 0; slot < 5; ++slot) {
    // With 3 steps Shadows, Midtones and Highlights are enabled. With 0 steps flat is false, so
    // flat_slot_used, which would clamp 0 to 1, is not asked.
    const bool used = flat && flat_slot_used(steps, slot);
    if (const PF_Err err = set_param_enabled(in_data, params, flat_slot_params[slot], used)) {
      return err;
    }
  }

  // Popup values count from 1, so 2 is "Ground Fog".
  const bool fog = saturating_trunc(p.value(P_FORMATION)) == 2;
  if (const PF_Err err = set_param_enabled(in_data, params, P_BASE_FLATNESS, !fog)) return err;
  if (const PF_Err err = set_param_enabled(in_data, params, P_HEIGHT_FALLOFF, fog)) return err;
  if (const PF_Err err = set_param_enabled(in_data, params, P_FOG_COLOR, fog)) return err;

  const bool sun_disc = p.value(P_SUN_DISC) != 0.0;
  if (const PF_Err err = set_param_enabled(in_data, params, P_SUN_DISC_SIZE, sun_disc)) return err;

  // Under an active camera of the user's the comp camera sets the vertical view alone.
  const bool tilt_ruled = tilt_rule_applies(in_data, p.value(P_TILT_RULE));
  return set_param_enabled(in_data, params, P_TILT, !tilt_ruled);
}

StreamSuites acquire_stream_suites(SuiteHandler& suites) {
  StreamSuites s;
  s.pf_interface = suites.get<AEGP_PFInterfaceSuite1>();
  s.effect = suites.get<AEGP_EffectSuite4>();
  s.stream = suites.get<AEGP_StreamSuite9>();
  s.dynamic_stream = suites.get<AEGP_DynamicStreamSuite5>();
  return s;
}

bool set_param_stream_hidden(SuiteHandler& suites, AEGP_EffectRefH effect, PF_ParamIndex index,
                             bool hidden) noexcept {
  try {
    const StreamSuites s = acquire_stream_suites(suites);
    ScopedStreamRef stream(s.stream);
    if (s.stream->AEGP_GetNewEffectStreamByIndex(plugin_id.load(), effect, index, stream.out()) != 0 ||
        stream.get() == nullptr) {
      return false;
    }
    AEGP_DynStreamFlags flags = 0;
    if (s.dynamic_stream->AEGP_GetDynamicStreamFlags(stream.get(), &flags) != 0) return false;
    if (hidden_flag(flags) == hidden) return false;
    // Hiding a control is not a change the user can undo; the host sets it without an entry.
    if (s.dynamic_stream->AEGP_SetDynamicStreamFlag(stream.get(), AEGP_DynStreamFlag_HIDDEN, false,
                                                    hidden) != 0) {
      return false;
    }
    // Success is judged by reading the flag back, not by the set call's result alone; clearing
    // flags first keeps the earlier reading out of the answer.
    flags = 0;
    if (s.dynamic_stream->AEGP_GetDynamicStreamFlags(stream.get(), &flags) != 0) return false;
    return hidden_flag(flags) == hidden;
  } catch (...) {
    return false;
  }
}

bool apply_light_model_visibility(SuiteHandler& suites, AEGP_EffectRefH effect,
                                  bool light_model_on) noexcept {
  bool changed = false;
  // Each parameter is tried even when an earlier one fails, so true can mean that only some of the
  // four changed.
  for (ParamIndex index : light_model_params) {
    if (set_param_stream_hidden(suites, effect, index, light_model_param_hidden(index, light_model_on))) {
      changed = true;
    }
  }
  return changed;
}
