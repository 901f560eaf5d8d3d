// Comps, layers and cameras of the simulated host's project, served through the "AEGP PF Interface
// Suite" (an effect's layer, its comp time and the comp camera) and the "AEGP Layer Suite". Layers
// and comps are named by handles (handles.h), resolved on every call.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "testhost/host.h"
#include "testhost/layer_world.h"
#include "testhost/suite_util.h"

namespace nbth {

namespace {

// The layer an effect instance is applied to; null when the instance is unknown or not in a comp.
// Call under the host's lock.
Layer* effect_layer(Project& project, PF_ProgPtr effect_ref) {
  // Nothing is checked before the cast: the serial is read straight through effect_ref. Each
  // caller therefore has Host::instance_of accept the reference first, and a new caller has to do
  // the same.
  const auto* instance = reinterpret_cast<const EffectInstance*>(effect_ref);
  return project.layer_of_effect(instance->serial);
}

// Clamps to the range of a 16-bit A_short before narrowing, so a large size cannot wrap to a
// negative one: 1920 stays 1920, 40000 becomes 32767 and -5 becomes 0.
A_short plane_size(A_long v) { return static_cast<A_short>(std::min<A_long>(std::max<A_long>(v, 0), 32767)); }

// UTF-8 as UTF-16 code units.
std::u16string utf16_of(const std::string& s) {
  std::u16string out;
  // The step i += n at the end of the loop depends on the length of the sequence just read, so the
  // loop header has no increment of its own.
  for (size_t i = 0; i < s.size();) {
    const unsigned char b = static_cast<unsigned char>(s[i]);
    // A byte that starts no longer sequence passes through as one unit of its own value. This
    // covers ASCII, and also a lead byte standing at the very end of the string.
    uint32_t c = b;
    size_t n = 1;
    // The tests run from the longest sequence to the shortest, because a byte of 0xF0 or more
    // would also satisfy the two later ones. Each bound keeps the continuation bytes inside the
    // string. For example, E2 82 AC takes the three-byte branch and gives 0x2000 + 0x80 + 0x2C =
    // 0x20AC.
    if (b >= 0xF0 && i + 3 < s.size()) {
      c = ((b & 0x07u) << 18) | ((s[i + 1] & 0x3Fu) << 12) | ((s[i + 2] & 0x3Fu) << 6) | (s[i + 3] & 0x3Fu);
      n = 4;
    } else if (b >= 0xE0 && i + 2 < s.size()) {
      c = ((b & 0x0Fu) << 12) | ((s[i + 1] & 0x3Fu) << 6) | (s[i + 2] & 0x3Fu);
      n = 3;
    } else if (b >= 0xC0 && i + 1 < s.size()) {
      c = ((b & 0x1Fu) << 6) | (s[i + 1] & 0x3Fu);
      n = 2;
    }
    // Code points beyond 16 bits become a surrogate pair. 0x1F600 less 0x10000 is 0xF600; its
    // upper bits give 0xD800 + 0x3D = 0xD83D, and its low ten bits give 0xDC00 + 0x200 = 0xDE00.
    if (c >= 0x10000) {
      c -= 0x10000;
      out.push_back(static_cast<char16_t>(0xD800 + (c >> 10)));
      out.push_back(static_cast<char16_t>(0xDC00 + (c & 0x3FF)));
    } else {
      out.push_back(static_cast<char16_t>(c));
    }
    i += n;
  }
  return out;
}

// A memory handle holding a UTF-16 text and its terminator.
AEGP_MemHandle utf16_handle(Host& host, const std::string& utf8) {
  // The units are copied in the machine's own byte order. For "ab" the buffer holds four bytes of
  // text and one zero, which becomes a full two-byte terminator in the handle. An empty text still
  // gives a buffer of one byte, so taking &bytes[0] is valid.
  const std::u16string text = utf16_of(utf8);
  std::string bytes(text.size() * 2 + 1, '\0');  // new_mem_handle adds the terminator's other byte
  std::memcpy(&bytes[0], text.data(), text.size() * 2);
  return host.new_mem_handle(bytes);
}

// --- AEGP PF Interface Suite 1 ---

A_Err get_effect_layer(PF_ProgPtr effect_ref, AEGP_LayerH* layer) {
  Host& host = Host::current();
  // The result is cleared before the fault point, so a caller that ignores the error finds null
  // rather than an old handle. The other functions here that return handles do the same.
  if (layer != nullptr) *layer = nullptr;
  if (const A_Err err = host.faults().enter("AEGP_GetEffectLayer")) return err;
  // This test has to come before effect_layer, which reads through the reference without looking
  // at it.
  if (layer == nullptr || host.instance_of(effect_ref) == nullptr) return PF_Err_BAD_CALLBACK_PARAM;
  std::lock_guard<std::recursive_mutex> lock(host.mutex());
  Layer* l = effect_layer(host.project(), effect_ref);
  if (l == nullptr) return PF_Err_BAD_CALLBACK_PARAM;
  *layer = host.handles().layer(l->id);
  return PF_Err_NONE;
}

// Goes from the effect's own reference to its serial, and from the serial to an AEGP reference,
// the same kind that AEGP_GetLayerEffectByIndex hands out. The caller gives it back with
// AEGP_DisposeEffect.
A_Err get_new_effect_for_effect(AEGP_PluginID plugin, PF_ProgPtr effect_ref, AEGP_EffectRefH* effect) {
  Host& host = Host::current();
  if (effect != nullptr) *effect = nullptr;
  if (const A_Err err = host.faults().enter("AEGP_GetNewEffectForEffect")) return err;
  if (effect == nullptr || host.instance_of(effect_ref) == nullptr) return PF_Err_BAD_CALLBACK_PARAM;
  int serial = 0;
  {
    // The lock covers only the checks and the reading of the serial. The serial is copied out, so
    // the reference can be made after the lock is released.
    std::lock_guard<std::recursive_mutex> lock(host.mutex());
    if (!host.project().has_registration(plugin)) return PF_Err_BAD_CALLBACK_PARAM;
    serial = reinterpret_cast<const EffectInstance*>(effect_ref)->serial;
    // Only an effect applied to a layer has a reference in the project.
    if (host.project().layer_of_effect(serial) == nullptr) return PF_Err_BAD_CALLBACK_PARAM;
  }
  *effect = host.handles().new_effect_ref(serial);
  return PF_Err_NONE;
}

// An effect counts time from its layer's start, in units of 1/time_scale second, so the start is
// added in the same units. With time_scale 24 and a layer starting at 1.5 s, 48 becomes 48 + 36 =
// 84, which is 3.5 s of comp time.
A_Err convert_effect_to_comp_time(PF_ProgPtr effect_ref, A_long what_time, A_u_long time_scale,
                                  A_Time* comp_time) {
  Host& host = Host::current();
  if (const A_Err err = host.faults().enter("AEGP_ConvertEffectToCompTime")) return err;
  // Without a time scale a time has no meaning: the host refuses rather than divide by it.
  if (comp_time == nullptr || time_scale == 0 || host.instance_of(effect_ref) == nullptr) {
    return PF_Err_BAD_CALLBACK_PARAM;
  }
  std::lock_guard<std::recursive_mutex> lock(host.mutex());
  const Layer* l = effect_layer(host.project(), effect_ref);
  if (l == nullptr) return PF_Err_BAD_CALLBACK_PARAM;
  // The start is rounded to whole units, so the result keeps the caller's scale: 0.51 s at scale
  // 24 is 12.24 and counts as 12. The sum is formed in double, so it cannot overflow A_long before
  // saturate_long converts it.
  comp_time->value =
      saturate_long(static_cast<double>(what_time) + std::round(l->start * static_cast<double>(time_scale)));
  comp_time->scale = time_scale;
  return PF_Err_NONE;
}

// Gives the pose of the camera that is active at a comp time, with the size of the comp (not of
// the layer) as the view plane. Having no camera is a success, so a caller recognises that case by
// the zero zoom.
A_Err get_effect_camera_matrix(PF_ProgPtr effect_ref, const A_Time* comp_time, A_Matrix4* matrix,
                               A_FpLong* zoom, A_short* width, A_short* height) {
  Host& host = Host::current();
  if (const A_Err err = host.faults().enter("AEGP_GetEffectCameraMatrix")) return err;
  double t = 0.0;
  // The pointers and the time are checked before anything is written, so a refused call leaves all
  // four results as they were. seconds_of also fills t, which the camera lookup below needs.
  if (matrix == nullptr || zoom == nullptr || width == nullptr || height == nullptr ||
      !seconds_of(comp_time, &t) || host.instance_of(effect_ref) == nullptr) {
    return PF_Err_BAD_CALLBACK_PARAM;
  }
  std::lock_guard<std::recursive_mutex> lock(host.mutex());
  Project& project = host.project();
  Layer* l = effect_layer(project, effect_ref);
  if (l == nullptr) return PF_Err_BAD_CALLBACK_PARAM;
  // effect_layer gives null for an instance that is in no comp, so a layer that gets this far has
  // a comp to dereference.
  const Comp& comp = *project.comp_of(l);
  // The camera is looked up for time t and its pose is taken at the same t. Using two different
  // times could pair one camera's choice with another moment's position.
  const Layer* camera = project.active_camera(comp, t);
  CameraPose pose{};  // no active camera: a zero matrix and zoom
  if (camera != nullptr) pose = camera_pose_at(project, *camera, t);
  *matrix = pose.matrix;
  *zoom = pose.zoom;
  *width = plane_size(comp.width);
  *height = plane_size(comp.height);
  return PF_Err_NONE;
}

// The table is filled by position, so the functions must stand in the order of the suite struct's
// members. Two functions of the same signature could be swapped without the compiler noticing.
const AEGP_PFInterfaceSuite1 kPFInterfaceSuite = {get_effect_layer, get_new_effect_for_effect,
                                                  convert_effect_to_comp_time,
                                                  get_effect_camera_matrix};

// --- AEGP Layer Suite 15 (and 11) ---

A_Err get_comp_num_layers(AEGP_CompH comp, A_long* count) {
  Host& host = Host::current();
  if (const A_Err err = host.faults().enter("AEGP_GetCompNumLayers")) return err;
  std::lock_guard<std::recursive_mutex> lock(host.mutex());
  Comp* c = resolve_comp(host, comp);
  if (c == nullptr || count == nullptr) return PF_Err_BAD_CALLBACK_PARAM;
  *count = static_cast<A_long>(c->layers.size());
  return PF_Err_NONE;
}

// The index counts from 0 in the order of the comp's layers. With three layers, 0 to 2 succeed and
// 3 gives PF_Err_INVALID_INDEX, while a comp that does not resolve gives
// PF_Err_BAD_CALLBACK_PARAM, so a caller can tell the end of the list from a bad handle.
A_Err get_comp_layer_by_index(AEGP_CompH comp, A_long index, AEGP_LayerH* layer) {
  Host& host = Host::current();
  if (layer != nullptr) *layer = nullptr;
  if (const A_Err err = host.faults().enter("AEGP_GetCompLayerByIndex")) return err;
  std::lock_guard<std::recursive_mutex> lock(host.mutex());
  Comp* c = resolve_comp(host, comp);
  if (c == nullptr || layer == nullptr) return PF_Err_BAD_CALLBACK_PARAM;
  if (index < 0 || static_cast<size_t>(index) >= c->layers.size()) return PF_Err_INVALID_INDEX;
  *layer = host.handles().layer(c->layers[static_cast<size_t>(index)]->id);
  return PF_Err_NONE;
}

A_Err get_layer_index(AEGP_LayerH layer, A_long* index) {
  Host& host = Host::current();
  if (const A_Err err = host.faults().enter("AEGP_GetLayerIndex")) return err;
  std::lock_guard<std::recursive_mutex> lock(host.mutex());
  Layer* l = resolve_layer(host, layer);
  if (l == nullptr || index == nullptr) return PF_Err_BAD_CALLBACK_PARAM;
  *index = static_cast<A_long>(host.project().layer_index(*l));
  return PF_Err_NONE;
}

A_Err get_layer_parent_comp(AEGP_LayerH layer, AEGP_CompH* comp) {
  Host& host = Host::current();
  if (comp != nullptr) *comp = nullptr;
  if (const A_Err err = host.faults().enter("AEGP_GetLayerParentComp")) return err;
  std::lock_guard<std::recursive_mutex> lock(host.mutex());
  Comp* c = nullptr;
  // resolve_layer reports the comp that holds the layer through its third argument. The handle is
  // then made from item_id, because a comp is named by the id of its project item.
  if (resolve_layer(host, layer, &c) == nullptr || comp == nullptr) return PF_Err_BAD_CALLBACK_PARAM;
  *comp = host.handles().comp(c->item_id);
  return PF_Err_NONE;
}

A_Err get_layer_id(AEGP_LayerH layer, AEGP_LayerIDVal* id) {
  Host& host = Host::current();
  if (const A_Err err = host.faults().enter("AEGP_GetLayerID")) return err;
  std::lock_guard<std::recursive_mutex> lock(host.mutex());
  Layer* l = resolve_layer(host, layer);
  if (l == nullptr || id == nullptr) return PF_Err_BAD_CALLBACK_PARAM;
  *id = l->id;
  return PF_Err_NONE;
}

// Either result may be null when the caller wants only the other name. Each one returned is a
// separate memory handle.
A_Err get_layer_name(AEGP_PluginID plugin, AEGP_LayerH layer, AEGP_MemHandle* name,
                     AEGP_MemHandle* source_name) {
  Host& host = Host::current();
  if (name != nullptr) *name = nullptr;
  if (source_name != nullptr) *source_name = nullptr;
  if (const A_Err err = host.faults().enter("AEGP_GetLayerName")) return err;
  // Both names are copied while the lock is held, so the conversion and the allocation below run
  // without it and no longer depend on the layer.
  std::string layer_name, layer_source;
  {
    std::lock_guard<std::recursive_mutex> lock(host.mutex());
    Layer* l = resolve_layer(host, layer);
    if (l == nullptr || !host.project().has_registration(plugin)) return PF_Err_BAD_CALLBACK_PARAM;
    layer_name = l->name;
    layer_source = l->source_name;
  }
  if (name != nullptr) {
    *name = utf16_handle(host, layer_name);
    if (*name == nullptr) return PF_Err_OUT_OF_MEMORY;
  }
  if (source_name != nullptr) {
    *source_name = utf16_handle(host, layer_source);
    if (*source_name == nullptr) return PF_Err_OUT_OF_MEMORY;
  }
  return PF_Err_NONE;
}

// Only these two flags are reported; the other bits stay zero. A layer that is locked and has its
// video switched off gives AEGP_LayerFlag_LOCKED alone.
A_Err get_layer_flags(AEGP_LayerH layer, AEGP_LayerFlags* flags) {
  Host& host = Host::current();
  if (const A_Err err = host.faults().enter("AEGP_GetLayerFlags")) return err;
  std::lock_guard<std::recursive_mutex> lock(host.mutex());
  Layer* l = resolve_layer(host, layer);
  if (l == nullptr || flags == nullptr) return PF_Err_BAD_CALLBACK_PARAM;
  *flags = (l->video ? AEGP_LayerFlag_VIDEO_ACTIVE : 0) | (l->locked ? AEGP_LayerFlag_LOCKED : 0);
  return PF_Err_NONE;
}

A_Err get_layer_object_type(AEGP_LayerH layer, AEGP_ObjectType* type) {
  Host& host = Host::current();
  if (const A_Err err = host.faults().enter("AEGP_GetLayerObjectType")) return err;
  std::lock_guard<std::recursive_mutex> lock(host.mutex());
  Layer* l = resolve_layer(host, layer);
  if (l == nullptr || type == nullptr) return PF_Err_BAD_CALLBACK_PARAM;
  *type = l->type;
  return PF_Err_NONE;
}

// The time may be given in layer or comp terms, as mode says. It is brought to comp seconds first,
// because the in and out points are compared in comp time.
A_Err is_video_active(AEGP_LayerH layer, AEGP_LTimeMode mode, const A_Time* time, A_Boolean* active) {
  Host& host = Host::current();
  if (const A_Err err = host.faults().enter("AEGP_IsVideoActive")) return err;
  if (active == nullptr) return PF_Err_BAD_CALLBACK_PARAM;
  std::lock_guard<std::recursive_mutex> lock(host.mutex());
  Layer* l = resolve_layer(host, layer);
  double t = 0.0;
  // The null test must stay first, since the conversion reads l->start. The interval below
  // includes the in point and excludes the out point: a layer from 1 s to 3 s is active at 1 s and
  // no longer at 3 s.
  if (l == nullptr || !comp_seconds_of(mode, time, l->start, &t)) return PF_Err_BAD_CALLBACK_PARAM;
  *active = (l->video && l->in_point <= t && t < l->out_point) ? 1 : 0;
  return PF_Err_NONE;
}

// Cameras, lights and nulls have no source: a null item comes back, without an error.
A_Err get_layer_source_item(AEGP_LayerH layer, AEGP_ItemH* item) {
  Host& host = Host::current();
  if (item != nullptr) *item = nullptr;
  if (const A_Err err = host.faults().enter("AEGP_GetLayerSourceItem")) return err;
  std::lock_guard<std::recursive_mutex> lock(host.mutex());
  Layer* l = resolve_layer(host, layer);
  if (l == nullptr || item == nullptr) return PF_Err_BAD_CALLBACK_PARAM;
  // The handle is made only when the id names an item of the project. Otherwise the null stored at
  // the top stays as the answer.
  if (host.project().item(l->source_item) != nullptr) *item = host.handles().item(l->source_item);
  return PF_Err_NONE;
}

// The time is comp time and is used as it is, without taking the layer's start into account here,
// unlike in AEGP_IsVideoActive.
A_Err get_layer_to_world_xform(AEGP_LayerH layer, const A_Time* comp_time, A_Matrix4* xform) {
  Host& host = Host::current();
  if (const A_Err err = host.faults().enter("AEGP_GetLayerToWorldXform")) return err;
  double t = 0.0;
  if (xform == nullptr || !seconds_of(comp_time, &t)) return PF_Err_BAD_CALLBACK_PARAM;
  std::lock_guard<std::recursive_mutex> lock(host.mutex());
  Layer* l = resolve_layer(host, layer);
  if (l == nullptr) return PF_Err_BAD_CALLBACK_PARAM;
  *xform = layer_to_world(host.project(), *l, t);
  return PF_Err_NONE;
}

// Both versions of the suite are served by the same functions, so a change to one of them shows in
// both. As above, the order must match the struct.
const AEGP_LayerSuite15 kLayerSuite15 = {
    get_comp_num_layers, get_comp_layer_by_index, get_layer_index,       get_layer_parent_comp,
    get_layer_id,        get_layer_name,          get_layer_flags,       get_layer_object_type,
    is_video_active,     get_layer_source_item,   get_layer_to_world_xform};
const AEGP_LayerSuite11 kLayerSuite11 = {
    get_comp_num_layers, get_comp_layer_by_index, get_layer_index,       get_layer_parent_comp,
    get_layer_id,        get_layer_name,          get_layer_flags,       get_layer_object_type,
    is_video_active,     get_layer_source_item,   get_layer_to_world_xform};

}  // namespace

// The host is given addresses of tables with static storage, which stay valid for the whole run of
// the program.
void install_comp_suites(Host& host) {
  host.serve(&kPFInterfaceSuite);
  host.serve(&kLayerSuite15);
  host.serve(&kLayerSuite11);
}

}  // namespace nbth
