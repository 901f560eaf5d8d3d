// The Light Model watcher: keeps the four light-model parameters' visibility right from the idle
// hook, by asking the host to redraw (which sends the main effect's update-params-UI, where the
// visibility rule lives) when a selected cloud effect has the wrong set of parameters hidden.
#include "exchange/light_model_watcher.h"

#include <algorithm>
#include <cstring>

#include "effect/param_host.h"
#include "effect/param_index.h"
#include "exchange/paste_executor.h"
#include "host/aegp_scoped.h"
#include "host/plugin_state.h"

LightModelWatch light_model_watch = {};
LightModelWatchClock light_model_watch_clock = &steady_clock_ns;

namespace {

using ScopedCollection = ScopedAegpObject<AEGP_CollectionSuite2, AEGP_Collection2H,
                                          &AEGP_CollectionSuite2::AEGP_DisposeCollection>;

// Signed host values go into the hashes widened with their sign, unsigned ones without.
uint64_t widen_signed(int32_t v) { return static_cast<uint64_t>(static_cast<int64_t>(v)); }
uint64_t widen_unsigned(uint32_t v) { return static_cast<uint64_t>(v); }

// The value of a stream after expressions at a comp time, disposed again at once. False when the
// host cannot give it.
bool read_scalar_at(const AEGP_StreamSuite9* stream_suite, AEGP_StreamRefH stream,
                    const A_Time& comp_time, double* out) {
  AEGP_StreamValue2 value;
  std::memset(&value, 0, sizeof value);
  if (stream_suite->AEGP_GetNewStreamValue(plugin_id.load(), stream, AEGP_LTimeMode_CompTime,
                                           &comp_time, false, &value) != 0) {
    return false;
  }
  *out = value.val.one_d;
  try {
    stream_suite->AEGP_DisposeStreamValue(&value);
  } catch (...) {
    // The value was read; a refused disposal changes nothing about it.
  }
  return true;
}

// Whether Light Model of an effect is on at a comp time; false when it cannot be read.
bool read_light_model(const StreamSuites& s, AEGP_EffectRefH effect, const A_Time& comp_time,
                      bool* on) {
  try {
    ScopedStreamRef stream(s.stream);
    if (s.stream->AEGP_GetNewEffectStreamByIndex(plugin_id.load(), effect, P_LIGHT_MODEL,
                                                 stream.out()) != 0 ||
        stream.get() == nullptr) {
      return false;
    }
    double v = 0.0;
    if (!read_scalar_at(s.stream, stream.get(), comp_time, &v)) return false;
    // NaN compares unequal to 0: it counts as on.
    *on = !(v == 0.0);
    return true;
  } catch (...) {
    return false;
  }
}

// The dynamic flags of parameter `index` of an effect; false when they cannot be read.
bool read_param_flags(const StreamSuites& s, AEGP_EffectRefH effect, PF_ParamIndex index,
                      AEGP_DynStreamFlags* flags) {
  try {
    ScopedStreamRef stream(s.stream);
    if (s.stream->AEGP_GetNewEffectStreamByIndex(plugin_id.load(), effect, index, stream.out()) != 0 ||
        stream.get() == nullptr) {
      return false;
    }
    *flags = 0;
    return s.dynamic_stream->AEGP_GetDynamicStreamFlags(stream.get(), flags) == 0;
  } catch (...) {
    return false;
  }
}

// The suites one poll needs, acquired together so a missing one ends the poll before any work.
struct WatchSuites {
  const AEGP_ItemSuite14* item;
  const AEGP_CompSuite26* comp;
  const AEGP_CollectionSuite2* collection;
  const AEGP_LayerSuite15* layer;
  StreamSuites streams;
};

WatchSuites acquire_watch_suites(SuiteHandler& suites) {
  WatchSuites w;
  w.item = suites.get<AEGP_ItemSuite14>();
  w.comp = suites.get<AEGP_CompSuite26>();
  w.collection = suites.get<AEGP_CollectionSuite2>();
  w.layer = suites.get<AEGP_LayerSuite15>();
  w.streams = acquire_stream_suites(suites);
  return w;
}

// What one poll saw: the hash of what it examined, the mismatch count and the mismatches' hash.
struct PollResult {
  uint64_t selection_hash = kWatchHashStart;
  int mismatches = 0;
  uint64_t mismatch_hash = 0;
};

// The cloud effects among the first effects of a layer: each one's mismatches go into `r`.
void examine_layer(SuiteHandler& suites, const WatchSuites& w, AEGP_LayerH layer,
                   int32_t layer_id, const A_Time& time, PollResult& r) {
  const AEGP_EffectSuite4* effect_suite = w.streams.effect;
  A_long count = 0;
  if (effect_suite->AEGP_GetLayerNumEffects(layer, &count) != 0) return;
  const A_long examined = std::min<A_long>(std::max<A_long>(count, 0), kWatchMaxItems);
  for (A_long j = 0; j < examined; ++j) {
    ScopedEffectRef effect(effect_suite);
    if (effect_suite->AEGP_GetLayerEffectByIndex(plugin_id.load(), layer, j, effect.out()) != 0 ||
        effect.get() == nullptr) {
      continue;
    }
    if (!effect_has_match_name(suites, effect.get(), kMainEffectMatchName)) continue;
    uint32_t bits = 0;
    const int wrong = light_model_visibility_state(suites, effect.get(), time, &bits);
    if (wrong <= 0) continue;
    r.mismatches += wrong;
    uint64_t m = r.mismatch_hash != 0 ? r.mismatch_hash : kWatchHashStart;
    m = fnv1a_u64(m, widen_signed(layer_id));
    m = fnv1a_u64(m, widen_signed(static_cast<int32_t>(j)));
    m = fnv1a_u64(m, widen_unsigned(bits));
    r.mismatch_hash = m;
  }
}

// Looks at the selection of the active comp. Host calls that fail leave out what they would have
// told; a thrown one ends the poll (it propagates).
PollResult poll_selection(SuiteHandler& suites, const WatchSuites& w) {
  PollResult r;
  AEGP_ItemH item = nullptr;
  if (w.item->AEGP_GetActiveItem(&item) != 0 || item == nullptr) return r;
  AEGP_ItemType type = AEGP_ItemType_NONE;
  if (w.item->AEGP_GetItemType(item, &type) != 0 || type != AEGP_ItemType_COMP) return r;
  AEGP_CompH comp = nullptr;
  if (w.comp->AEGP_GetCompFromItem(item, &comp) != 0 || comp == nullptr) return r;

  AEGP_ItemID item_id = 0;
  if (w.item->AEGP_GetItemID(item, &item_id) == 0) {
    r.selection_hash = fnv1a_u64(r.selection_hash, widen_unsigned(static_cast<uint32_t>(item_id)));
  }
  A_Time time{0, 1};
  if (w.item->AEGP_GetItemCurrentTime(item, &time) != 0 || time.scale == 0) time = A_Time{0, 1};

  ScopedCollection collection(w.collection);
  if (w.comp->AEGP_GetNewCollectionFromCompSelection(plugin_id.load(), comp, collection.out()) != 0 ||
      collection.get() == nullptr) {
    return r;
  }
  A_u_long n = 0;
  if (w.collection->AEGP_GetCollectionNumItems(collection.get(), &n) != 0) n = 0;
  r.selection_hash = fnv1a_u64(r.selection_hash, widen_unsigned(n));
  const A_u_long examined = std::min<A_u_long>(n, kWatchMaxItems);
  for (A_u_long i = 0; i < examined; ++i) {
    AEGP_CollectionItemV2 entry;
    std::memset(&entry, 0, sizeof entry);
    if (w.collection->AEGP_GetCollectionItemByIndex(collection.get(), i, &entry) != 0) continue;
    AEGP_LayerH layer = nullptr;
    int32_t effect_index = 0;
    if (entry.type == AEGP_CollectionItemType_LAYER) {
      layer = entry.u.layer.layerH;
    } else if (entry.type == AEGP_CollectionItemType_EFFECT) {
      layer = entry.u.effect.layerH;
      effect_index = entry.u.effect.index;
    }
    AEGP_LayerIDVal layer_id = 0;
    if (layer != nullptr && w.layer->AEGP_GetLayerID(layer, &layer_id) != 0) layer_id = 0;
    const int32_t signed_layer_id = static_cast<int32_t>(layer_id);
    r.selection_hash = fnv1a_u64(r.selection_hash, widen_signed(entry.type));
    r.selection_hash = fnv1a_u64(r.selection_hash, widen_signed(signed_layer_id));
    r.selection_hash = fnv1a_u64(r.selection_hash, widen_signed(effect_index));
    if (layer != nullptr) examine_layer(suites, w, layer, signed_layer_id, time, r);
  }
  return r;
}

void ask_for_refresh(SuiteHandler& suites) {
  try {
    if (const PF_AdvAppSuite2* adv = suites.find<PF_AdvAppSuite2>()) adv->PF_RefreshAllWindows();
  } catch (...) {
    // A redraw the host refuses is not retried before the next refresh is due.
  }
}

}  // namespace

int light_model_visibility_state(SuiteHandler& suites, AEGP_EffectRefH effect,
                                 const A_Time& comp_time, uint32_t* bits) noexcept {
  *bits = 0;
  StreamSuites s;
  try {
    s = acquire_stream_suites(suites);
  } catch (...) {
    return 0;
  }
  bool on = false;
  if (!read_light_model(s, effect, comp_time, &on)) return 0;
  uint32_t state = on ? 1u : 0u;
  int wrong = 0;
  for (int i = 0; i < 4; ++i) {
    AEGP_DynStreamFlags flags = 0;
    if (!read_param_flags(s, effect, light_model_params[i], &flags)) continue;
    const bool hidden = (flags & AEGP_DynStreamFlag_HIDDEN) != 0;
    if (hidden) state |= 1u << (i + 1);
    if (hidden != light_model_param_hidden(light_model_params[i], on)) ++wrong;
  }
  *bits = state;
  return wrong;
}

void watch_light_model_visibility() noexcept {
  LightModelWatch& watch = light_model_watch;
  if (light_watch_reset) {
    light_watch_reset = false;
    watch.quiet_polls = 0;
    watch.refreshes = 0;
  }
  const int64_t now = light_model_watch_clock();
  const int64_t interval =
      watch.quiet_polls < kWatchQuietPolls ? kWatchFastIntervalNs : kWatchSlowIntervalNs;
  // A clock behind the last poll has not reached the interval either.
  if (now - watch.last_poll < interval) return;
  watch.last_poll = now;

  try {
    SuiteHandler suites(basic_suite.load());
    const WatchSuites w = acquire_watch_suites(suites);
    const PollResult r = poll_selection(suites, w);

    if (r.selection_hash != watch.selection_hash) {
      watch.selection_hash = r.selection_hash;
      watch.quiet_polls = 0;
      watch.refreshes = 0;
      watch.mismatch_hash = 0;
    }
    if (r.mismatches == 0) {
      watch.quiet_polls = std::min(watch.quiet_polls + 1, kWatchQuietPolls);
      watch.refreshes = 0;
      watch.mismatch_hash = 0;
      return;
    }
    if (r.mismatch_hash != watch.mismatch_hash) {
      watch.mismatch_hash = r.mismatch_hash;
      watch.refreshes = 0;
      watch.quiet_polls = 0;
    } else if (watch.refreshes >= kWatchRefreshBudget) {
      // The budget for this situation is spent: it counts as quiet until something changes.
      watch.quiet_polls = std::min(watch.quiet_polls + 1, kWatchQuietPolls);
      return;
    }
    if (now - watch.last_refresh >= kWatchRefreshSpacingNs) {
      watch.last_refresh = now;
      ++watch.refreshes;
      ask_for_refresh(suites);
    }
  } catch (...) {
    // A suite the host cannot give, or a host call that threw, ends this poll; the next one is due
    // after the usual interval.
  }
}
