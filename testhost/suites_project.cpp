// The project, its items and comps, a comp's selection and the effects of layers, served through the
// "AEGP Proj Suite", "AEGP Item Suite", "AEGP Comp Suite", "AEGP Collection Suite" and "AEGP Effect
// Suite" over the simulated host's project model. Objects are named by handles (handles.h),
// resolved on every call.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "testhost/host.h"
#include "testhost/suite_util.h"

namespace nbth {

namespace {

// Installed effect keys start away from 0 and 1, so a key mistaken for an index shows.
constexpr AEGP_InstalledEffectKey kFirstInstalledKey = 0x1E00;

// The installed effects of the host, in the order the plug-ins registered them, and their keys.
// Call under the host's lock.
AEGP_InstalledEffectKey installed_key(Host& host, const EffectRegistration* effect) {
  // A key is the first key plus the effect's position over all plug-ins. If the first plug-in has
  // two effects, the first effect of the second one gets 0x1E02. Effects are matched by address,
  // so the pointer must be to the plug-in's own registration and not to a copy.
  AEGP_InstalledEffectKey key = kFirstInstalledKey;
  for (const Plugin* p : host.plugins()) {
    for (const EffectRegistration& e : p->effects()) {
      if (&e == effect) return key;
      ++key;
    }
  }
  // Zero means not found. It cannot be mistaken for a key, because keys start at
  // kFirstInstalledKey.
  return 0;
}

// The reverse of installed_key. It must walk the plug-ins and their effects in the same order, or
// a key would lead to a different effect than the one it was made for. A key outside the range
// matches nothing and gives null.
const EffectRegistration* installed_effect(Host& host, AEGP_InstalledEffectKey key) {
  AEGP_InstalledEffectKey k = kFirstInstalledKey;
  for (const Plugin* p : host.plugins()) {
    for (const EffectRegistration& e : p->effects()) {
      if (k == key) return &e;
      ++k;
    }
  }
  return nullptr;
}

// A comp time as the host hands it out: in frames of the comp when its frame rate is whole, else in
// thousandths of a frame.
A_Time comp_time_of(const Comp& c, double seconds) {
  // A comp without a usable frame duration counts as 24 frames a second, which also avoids
  // dividing by zero.
  const double fps = c.frame_duration > 0 ? 1.0 / c.frame_duration : 24.0;
  double scale = std::floor(fps + 0.5);
  // The small tolerance absorbs the rounding of 1 / frame_duration, so a comp at 25 fps keeps
  // scale 25 and 2 s becomes 50/25. With a frame duration of 1001/30000 the rate is about
  // 29.97003, so the scale becomes 29970.
  if (std::fabs(fps - scale) > 1e-9 || scale < 1) scale = std::floor(fps * 1000.0 + 0.5);
  // A rate so low that even its thousandths round to zero would leave a scale of 0, and a time
  // cannot be divided by that.
  if (scale < 1) scale = 1;
  // The time is rounded to the nearest unit of the scale and not cut off, so a time computed a
  // hair below a frame still lands on that frame.
  return A_Time{saturate_long(std::floor(seconds * scale + 0.5)), static_cast<A_u_long>(scale)};
}

// --- AEGP Proj Suite 9 ---

A_Err get_project_by_index(A_long index, AEGP_ProjectH* project) {
  Host& host = Host::current();
  if (project != nullptr) *project = nullptr;
  if (const A_Err err = host.faults().enter("AEGP_GetProjectByIndex")) return err;
  // The missing result pointer is tested before the index, so a call that is wrong in both ways
  // gives PF_Err_BAD_CALLBACK_PARAM.
  if (project == nullptr) return PF_Err_BAD_CALLBACK_PARAM;
  // The host has one project open.
  if (index != 0) return PF_Err_INVALID_INDEX;
  *project = host.handles().project();
  return PF_Err_NONE;
}

const AEGP_ProjSuite9 kProjSuite = {get_project_by_index};

// --- AEGP Item Suite 14 (and 10) ---

A_Err get_first_proj_item(AEGP_ProjectH project, AEGP_ItemH* item) {
  Host& host = Host::current();
  if (item != nullptr) *item = nullptr;
  if (const A_Err err = host.faults().enter("AEGP_GetFirstProjItem")) return err;
  std::lock_guard<std::recursive_mutex> lock(host.mutex());
  // Even an empty project needs a valid project handle: a bad handle is an error, and only a good
  // one can lead to the null item below.
  if (item == nullptr || !resolve_project(host, project)) return PF_Err_BAD_CALLBACK_PARAM;
  // An empty project: no item and no error.
  if (!host.project().items.empty()) *item = host.handles().item(host.project().items.front().id);
  return PF_Err_NONE;
}

// Together with AEGP_GetFirstProjItem this walks the project in list order until a null item comes
// back. No position is kept between calls; each one finds its place again from the item's id.
A_Err get_next_proj_item(AEGP_ProjectH project, AEGP_ItemH item, AEGP_ItemH* next) {
  Host& host = Host::current();
  if (next != nullptr) *next = nullptr;
  if (const A_Err err = host.faults().enter("AEGP_GetNextProjItem")) return err;
  std::lock_guard<std::recursive_mutex> lock(host.mutex());
  Item* i = resolve_item(host, item);
  if (next == nullptr || i == nullptr || !resolve_project(host, project)) return PF_Err_BAD_CALLBACK_PARAM;
  // After the last item: no item and no error.
  const auto& items = host.project().items;
  // The bound k + 1 < size leaves out the last item, which has no successor, and also holds for an
  // empty list, where size - 1 would wrap. With ids 7, 9 and 12, the item after 9 is 12, and 12
  // finds no match and leaves null.
  for (size_t k = 0; k + 1 < items.size(); ++k) {
    if (items[k].id == i->id) {
      *next = host.handles().item(items[k + 1].id);
      break;
    }
  }
  return PF_Err_NONE;
}

A_Err get_active_item(AEGP_ItemH* item) {
  Host& host = Host::current();
  if (item != nullptr) *item = nullptr;
  if (const A_Err err = host.faults().enter("AEGP_GetActiveItem")) return err;
  if (item == nullptr) return PF_Err_BAD_CALLBACK_PARAM;
  std::lock_guard<std::recursive_mutex> lock(host.mutex());
  // None active: no item and no error.
  const AEGP_ItemID id = host.project().active_item;
  // The stored id is looked up before a handle is made from it, so an id that names no item of the
  // project reads as nothing active.
  if (host.project().item(id) != nullptr) *item = host.handles().item(id);
  return PF_Err_NONE;
}

A_Err get_item_type(AEGP_ItemH item, AEGP_ItemType* type) {
  Host& host = Host::current();
  if (const A_Err err = host.faults().enter("AEGP_GetItemType")) return err;
  std::lock_guard<std::recursive_mutex> lock(host.mutex());
  Item* i = resolve_item(host, item);
  // The handle is resolved and the result pointer checked before anything is written, so on
  // failure the caller's variable keeps its old value. The getters that follow in this suite work
  // the same way.
  if (i == nullptr || type == nullptr) return PF_Err_BAD_CALLBACK_PARAM;
  *type = i->type;
  return PF_Err_NONE;
}

A_Err get_item_id(AEGP_ItemH item, AEGP_ItemID* id) {
  Host& host = Host::current();
  if (const A_Err err = host.faults().enter("AEGP_GetItemID")) return err;
  std::lock_guard<std::recursive_mutex> lock(host.mutex());
  Item* i = resolve_item(host, item);
  if (i == nullptr || id == nullptr) return PF_Err_BAD_CALLBACK_PARAM;
  *id = i->id;
  return PF_Err_NONE;
}

// The comp's current time is kept in seconds and leaves as a whole number over a scale, so it
// comes back rounded to the comp's own time units. At 25 fps, 1.01 s is handed out as 25/25.
A_Err get_item_current_time(AEGP_ItemH item, A_Time* time) {
  Host& host = Host::current();
  if (const A_Err err = host.faults().enter("AEGP_GetItemCurrentTime")) return err;
  std::lock_guard<std::recursive_mutex> lock(host.mutex());
  Item* i = resolve_item(host, item);
  if (i == nullptr || time == nullptr) return PF_Err_BAD_CALLBACK_PARAM;
  // Only a comp has a time of its own here; other items stand at their start.
  *time = i->comp != nullptr ? comp_time_of(*i->comp, i->comp->current_time) : A_Time{0, 1};
  return PF_Err_NONE;
}

A_Err get_item_dimensions(AEGP_ItemH item, A_long* width, A_long* height) {
  Host& host = Host::current();
  if (const A_Err err = host.faults().enter("AEGP_GetItemDimensions")) return err;
  std::lock_guard<std::recursive_mutex> lock(host.mutex());
  Item* i = resolve_item(host, item);
  // Either pointer missing fails the whole call. For a comp item the size comes from the comp, and
  // the width and height of the item itself are not consulted.
  if (i == nullptr || width == nullptr || height == nullptr) return PF_Err_BAD_CALLBACK_PARAM;
  *width = i->comp != nullptr ? i->comp->width : i->width;
  *height = i->comp != nullptr ? i->comp->height : i->height;
  return PF_Err_NONE;
}

// The two versions of the suite share these seven functions, listed by position in the order of
// the struct's members.
const AEGP_ItemSuite14 kItemSuite14 = {get_first_proj_item, get_next_proj_item,    get_active_item,
                                       get_item_type,       get_item_id,           get_item_current_time,
                                       get_item_dimensions};
const AEGP_ItemSuite10 kItemSuite10 = {get_first_proj_item, get_next_proj_item,    get_active_item,
                                       get_item_type,       get_item_id,           get_item_current_time,
                                       get_item_dimensions};

// --- AEGP Comp Suite 26 (and 9) ---

A_Err get_comp_from_item(AEGP_ItemH item, AEGP_CompH* comp) {
  Host& host = Host::current();
  if (comp != nullptr) *comp = nullptr;
  if (const A_Err err = host.faults().enter("AEGP_GetCompFromItem")) return err;
  std::lock_guard<std::recursive_mutex> lock(host.mutex());
  Item* i = resolve_item(host, item);
  // Only a comp item has a comp.
  if (i == nullptr || comp == nullptr || i->comp == nullptr) return PF_Err_BAD_CALLBACK_PARAM;
  *comp = host.handles().comp(i->id);
  return PF_Err_NONE;
}

A_Err get_item_from_comp(AEGP_CompH comp, AEGP_ItemH* item) {
  Host& host = Host::current();
  if (item != nullptr) *item = nullptr;
  if (const A_Err err = host.faults().enter("AEGP_GetItemFromComp")) return err;
  std::lock_guard<std::recursive_mutex> lock(host.mutex());
  Comp* c = resolve_comp(host, comp);
  if (c == nullptr || item == nullptr) return PF_Err_BAD_CALLBACK_PARAM;
  *item = host.handles().item(c->item_id);
  return PF_Err_NONE;
}

// Angle and phase are given as stored, as ratios that are neither reduced nor converted to degrees
// or seconds. Both pointers are required.
A_Err get_comp_shutter_angle_phase(AEGP_CompH comp, A_Ratio* angle, A_Ratio* phase) {
  Host& host = Host::current();
  if (const A_Err err = host.faults().enter("AEGP_GetCompShutterAnglePhase")) return err;
  std::lock_guard<std::recursive_mutex> lock(host.mutex());
  Comp* c = resolve_comp(host, comp);
  if (c == nullptr || angle == nullptr || phase == nullptr) return PF_Err_BAD_CALLBACK_PARAM;
  *angle = c->shutter_angle;
  *phase = c->shutter_phase;
  return PF_Err_NONE;
}

A_Err get_comp_suggested_motion_blur_samples(AEGP_CompH comp, A_long* samples) {
  Host& host = Host::current();
  if (const A_Err err = host.faults().enter("AEGP_GetCompSuggestedMotionBlurSamples")) return err;
  std::lock_guard<std::recursive_mutex> lock(host.mutex());
  Comp* c = resolve_comp(host, comp);
  if (c == nullptr || samples == nullptr) return PF_Err_BAD_CALLBACK_PARAM;
  *samples = c->motion_blur_samples;
  return PF_Err_NONE;
}

A_Err get_new_collection_from_comp_selection(AEGP_PluginID plugin, AEGP_CompH comp,
                                             AEGP_Collection2H* collection) {
  Host& host = Host::current();
  if (collection != nullptr) *collection = nullptr;
  if (const A_Err err = host.faults().enter("AEGP_GetNewCollectionFromCompSelection")) return err;
  // The entries are gathered under the lock and moved into the new collection after it is
  // released. The collection is thus a snapshot: selecting something else later does not change
  // its count or its order.
  std::vector<CollectionEntry> entries;
  {
    std::lock_guard<std::recursive_mutex> lock(host.mutex());
    Comp* c = resolve_comp(host, comp);
    if (c == nullptr || collection == nullptr || !host.project().has_registration(plugin)) {
      return PF_Err_BAD_CALLBACK_PARAM;
    }
    // What is selected now, in the order it was selected; a selected layer that has left the comp
    // (or an effect index its layer no longer has) is not part of the selection any more.
    for (const Comp::Selected& s : c->selection) {
      // The lookup is not limited to this comp, and reports through its second argument which comp
      // holds the layer. Comparing that with c drops a layer that still exists but now sits in
      // another comp.
      Comp* in = nullptr;
      const Layer* l = host.project().layer(s.layer, &in);
      if (l == nullptr || in != c) continue;
      CollectionEntry e;
      e.layer = s.layer;
      // A negative effect index means that the layer itself is selected. Otherwise the index must
      // still fit: on a layer with two effects, 1 is kept and 2 is skipped, which makes the
      // collection shorter without an error.
      if (s.effect >= 0) {
        if (static_cast<size_t>(s.effect) >= l->effects.size()) continue;
        e.type = AEGP_CollectionItemType_EFFECT;
        e.effect = s.effect;
      } else {
        e.type = AEGP_CollectionItemType_LAYER;
      }
      entries.push_back(e);
    }
  }
  *collection = host.handles().new_collection(std::move(entries));
  return PF_Err_NONE;
}

const AEGP_CompSuite26 kCompSuite26 = {get_comp_from_item, get_item_from_comp, get_comp_shutter_angle_phase,
                                       get_comp_suggested_motion_blur_samples,
                                       get_new_collection_from_comp_selection};
const AEGP_CompSuite9 kCompSuite9 = {get_comp_from_item, get_item_from_comp, get_comp_shutter_angle_phase,
                                     get_comp_suggested_motion_blur_samples,
                                     get_new_collection_from_comp_selection};

// --- AEGP Collection Suite 2 ---

A_Err get_collection_num_items(AEGP_Collection2H collection, A_u_long* count) {
  Host& host = Host::current();
  if (const A_Err err = host.faults().enter("AEGP_GetCollectionNumItems")) return err;
  // The token is filled into a local variable, and the project is not consulted, so the count is
  // that of the moment when the collection was made. Passing the kind makes a handle of another
  // sort fail.
  HandleToken t;
  if (count == nullptr || !host.handles().find(collection, HandleKind::Collection, &t)) {
    return PF_Err_BAD_CALLBACK_PARAM;
  }
  *count = static_cast<A_u_long>(t.entries.size());
  return PF_Err_NONE;
}

A_Err get_collection_item_by_index(AEGP_Collection2H collection, A_u_long index,
                                   AEGP_CollectionItemV2* item) {
  Host& host = Host::current();
  if (const A_Err err = host.faults().enter("AEGP_GetCollectionItemByIndex")) return err;
  HandleToken t;
  if (item == nullptr || !host.handles().find(collection, HandleKind::Collection, &t)) {
    return PF_Err_BAD_CALLBACK_PARAM;
  }
  // The index is unsigned, so one comparison is enough; a caller's -1 arrives as a huge number and
  // is refused here too.
  if (index >= t.entries.size()) return PF_Err_INVALID_INDEX;
  const CollectionEntry& e = t.entries[index];
  // The item holds a union of which only one member is set below. Clearing the whole first keeps
  // the caller's old bytes from showing through in the rest.
  std::memset(item, 0, sizeof *item);
  item->type = e.type;
  // The caller has to read type before it touches the union. In both cases the layer handle is
  // made from the id stored in the entry, without checking here that the layer still exists.
  if (e.type == AEGP_CollectionItemType_EFFECT) {
    item->u.effect.layerH = host.handles().layer(e.layer);
    item->u.effect.index = e.effect;
  } else {
    item->u.layer.layerH = host.handles().layer(e.layer);
  }
  item->stream_refH = nullptr;
  return PF_Err_NONE;
}

A_Err dispose_collection(AEGP_Collection2H collection) {
  Host& host = Host::current();
  // An injected fault returns before the collection is disposed, so after such an error the handle
  // is still open and still has to be given back.
  if (const A_Err err = host.faults().enter("AEGP_DisposeCollection")) return err;
  return host.handles().dispose(collection, HandleKind::Collection) ? PF_Err_NONE
                                                                   : PF_Err_BAD_CALLBACK_PARAM;
}

const AEGP_CollectionSuite2 kCollectionSuite = {get_collection_num_items, get_collection_item_by_index,
                                                dispose_collection};

// --- AEGP Effect Suite 4 ---

A_Err get_layer_num_effects(AEGP_LayerH layer, A_long* count) {
  Host& host = Host::current();
  if (const A_Err err = host.faults().enter("AEGP_GetLayerNumEffects")) return err;
  std::lock_guard<std::recursive_mutex> lock(host.mutex());
  Layer* l = resolve_layer(host, layer);
  // This count is the upper bound for AEGP_GetLayerEffectByIndex: with a count of 2, the indexes 0
  // and 1 are valid.
  if (l == nullptr || count == nullptr) return PF_Err_BAD_CALLBACK_PARAM;
  *count = static_cast<A_long>(l->effects.size());
  return PF_Err_NONE;
}

A_Err get_layer_effect_by_index(AEGP_PluginID plugin, AEGP_LayerH layer, AEGP_EffectIndex index,
                                AEGP_EffectRefH* effect) {
  Host& host = Host::current();
  if (effect != nullptr) *effect = nullptr;
  // This fault point has two forms. If it clears hand_out, the call fails at once with a null
  // reference. If it leaves it set, the call carries on, hands out a real reference and still
  // returns the error at the end, so a caller may own something even after a failure.
  bool hand_out = true;
  const A_Err fault = host.faults().enter("AEGP_GetLayerEffectByIndex", &hand_out);
  if (fault != 0 && !hand_out) return fault;
  int serial = 0;
  {
    std::lock_guard<std::recursive_mutex> lock(host.mutex());
    Layer* l = resolve_layer(host, layer);
    if (l == nullptr || effect == nullptr || !host.project().has_registration(plugin)) {
      return PF_Err_BAD_CALLBACK_PARAM;
    }
    // A bad layer or index is reported with its own error, even when a fault that still hands out
    // a reference is pending.
    if (index < 0 || static_cast<size_t>(index) >= l->effects.size()) return PF_Err_INVALID_INDEX;
    // The layer keeps serials in its effect list. The reference is built on the serial and not on
    // the index, so it goes on naming the same effect if the order of the list changes.
    serial = l->effects[static_cast<size_t>(index)];
  }
  *effect = host.handles().new_effect_ref(serial);
  return fault;
}

A_Err get_installed_key_from_layer_effect(AEGP_EffectRefH effect, AEGP_InstalledEffectKey* key) {
  Host& host = Host::current();
  if (const A_Err err = host.faults().enter("AEGP_GetInstalledKeyFromLayerEffect")) return err;
  std::lock_guard<std::recursive_mutex> lock(host.mutex());
  EffectInstance* fx = resolve_effect(host, effect);
  if (fx == nullptr || key == nullptr) return PF_Err_BAD_CALLBACK_PARAM;
  *key = installed_key(host, fx->effect);
  // If the effect is not among the installed ones, the caller's key has already been set to 0 and
  // the call reports an error.
  return *key != 0 ? PF_Err_NONE : PF_Err_BAD_CALLBACK_PARAM;
}

// Takes a key from AEGP_GetInstalledKeyFromLayerEffect. The key depends on the positions of the
// effects, so it is only good while the list of plug-ins stays as it was.
A_Err get_effect_match_name(AEGP_InstalledEffectKey key, A_char* match_name) {
  Host& host = Host::current();
  if (const A_Err err = host.faults().enter("AEGP_GetEffectMatchName")) return err;
  if (match_name == nullptr) return PF_Err_BAD_CALLBACK_PARAM;
  std::lock_guard<std::recursive_mutex> lock(host.mutex());
  const EffectRegistration* e = installed_effect(host, key);
  if (e == nullptr) return PF_Err_BAD_CALLBACK_PARAM;
  // The buffer holds AEGP_MAX_EFFECT_MATCH_NAME_SIZE bytes, terminator included.
  const size_t n = std::min(e->match_name.size(), static_cast<size_t>(AEGP_MAX_EFFECT_MATCH_NAME_SIZE - 1));
  // Only n bytes are copied and the terminator is written separately, because a shortened name
  // brings none of its own. A name as long as the buffer loses its last byte.
  std::memcpy(match_name, e->match_name.data(), n);
  match_name[n] = '\0';
  return PF_Err_NONE;
}

A_Err dispose_effect(AEGP_EffectRefH effect) {
  Host& host = Host::current();
  // A fault here leaves the reference open, as in AEGP_DisposeCollection.
  if (const A_Err err = host.faults().enter("AEGP_DisposeEffect")) return err;
  // An effect reference can be given back after its effect has left the layer.
  return host.handles().dispose(effect, HandleKind::EffectRef) ? PF_Err_NONE : PF_Err_BAD_CALLBACK_PARAM;
}

const AEGP_EffectSuite4 kEffectSuite = {get_layer_num_effects, get_layer_effect_by_index,
                                        get_installed_key_from_layer_effect, get_effect_match_name,
                                        dispose_effect};

}  // namespace

// The two versions of the item suite and of the comp suite are served as separate tables, so a
// plug-in can ask for either one.
void install_project_suites(Host& host) {
  host.serve(&kProjSuite);
  host.serve(&kItemSuite14);
  host.serve(&kItemSuite10);
  host.serve(&kCompSuite26);
  host.serve(&kCompSuite9);
  host.serve(&kCollectionSuite);
  host.serve(&kEffectSuite);
}

}  // namespace nbth
