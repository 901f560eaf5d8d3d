// The project model: values and keyframes, items, comps, layers, effects on layers, streams by
// address, and the undo log.
#include "testhost/project.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "testhost/expressions.h"
#include "testhost/host.h"

namespace nbth {

// Keeps the simulated host's project in memory and serves reads and writes of layer and effect
// values by stream address. An address resolves through param_slot or layer_stream to a
// StreamState; value_at interpolates its keys in layer time and then passes the result to the
// expression engine, while write_value chooses between the static value and a key. Successful
// value and expression writes end in record_write, which files a line of text under the open undo
// group or in writes_outside_undo. A layer has to go through add_layer before attach_effect,
// because the effect's times are worked out from the comp that holds the layer.
const char* const kTransformMatchNames[kTransformPropCount] = {
    "ADBE Anchor Point", "ADBE Position",    "ADBE Position_0", "ADBE Position_1",
    "ADBE Position_2",   "ADBE Scale",       "ADBE Orientation", "ADBE Rotate X",
    "ADBE Rotate Y",     "ADBE Rotate Z",    "ADBE Opacity"};
// Runs parallel to kTransformMatchNames: the Layer constructor reads both with the same
// TransformProp index, so a new property needs an entry at the same place in each.
const char* const kTransformDisplayNames[kTransformPropCount] = {
    "Anchor Point", "Position",   "X Position", "Y Position", "Z Position", "Scale",
    "Orientation",  "X Rotation", "Y Rotation", "Z Rotation", "Opacity"};
const char* const kEffectParadeMatchName = "ADBE Effect Parade";
const char* const kTransformGroupMatchName = "ADBE Transform Group";
const char* const kCameraOptionsMatchName = "ADBE Camera Options Group";
const char* const kCameraZoomMatchName = "ADBE Camera Zoom";

// The count also tells writers which of the four components are live; they zero the rest. None
// gives 0, so such a stream keeps no component.
int dimensions(ValueKind kind) {
  switch (kind) {
    case ValueKind::OneD:
      return 1;
    case ValueKind::TwoD:
      return 2;
    case ValueKind::ThreeD:
      return 3;
    case ValueKind::Color:
      return 4;
    case ValueKind::None:
      break;
  }
  return 0;
}

// --- keyframes ---

namespace {

// Keys closer than this (seconds) are one key.
constexpr double kSameTime = 1e-9;

}  // namespace

// The static value counts only while there are no keys. Before the first key and after the last
// one the end values hold, with no extrapolation. Relies on keys being sorted by time, which
// set_key maintains.
Value StreamState::keyed(double t, const Value& static_value) const {
  if (keys.empty()) return static_value;
  // Written as a negation so that a NaN time also lands here and takes the first key's value.
  if (!(t > keys.front().time)) return keys.front().value;
  if (!(t < keys.back().time)) return keys.back().value;
  for (size_t i = 1; i < keys.size(); ++i) {
    if (t < keys[i].time) {
      const Keyframe& a = keys[i - 1];
      const Keyframe& b = keys[i];
      if (hold_keys) return a.value;
      const double span = b.time - a.time;
      // Linear blend: with keys 10 at 1 s and 20 at 3 s, t = 1.5 gives f = 0.25 and a value of
      // 12.5. The span test avoids a division by zero.
      const double f = span > 0 ? (t - a.time) / span : 0.0;
      Value v;
      for (int d = 0; d < 4; ++d) v.v[d] = a.value.v[d] + (b.value.v[d] - a.value.v[d]) * f;
      return v;
    }
  }
  return keys.back().value;
}

// Keeps keys sorted and returns the index of the key written. A key within kSameTime has its value
// replaced but keeps its own time. A NaN time must not get this far: it would fail both
// comparisons and be appended; set_value_at turns it away.
int StreamState::set_key(double t, const Value& value) {
  for (size_t i = 0; i < keys.size(); ++i) {
    if (std::fabs(keys[i].time - t) <= kSameTime) {
      keys[i].value = value;
      return static_cast<int>(i);
    }
    // The first key later than t marks the insertion point: adding 2 to keys at 1 and 3 inserts at
    // index 1 and moves the later key to index 2.
    if (t < keys[i].time) {
      keys.insert(keys.begin() + static_cast<long>(i), Keyframe{t, value});
      return static_cast<int>(i);
    }
  }
  keys.push_back(Keyframe{t, value});
  return static_cast<int>(keys.size() - 1);
}

// --- parameter values ---

namespace {

// Float to integer, saturating, NaN to 0: values here may come from a script.
A_long saturate_long(double v) {
  if (!(v == v)) return 0;
  // Both bounds are tested before the cast, because converting an out-of-range double to an
  // integer is undefined in C++.
  if (v >= 2147483647.0) return 2147483647;
  if (v <= -2147483648.0) return -2147483647 - 1;
  return static_cast<A_long>(v);
}

// Halves round upward, not away from zero: 2.5 becomes 3 and -2.5 becomes -2.
A_long round_long(double v) { return saturate_long(std::floor(v + 0.5)); }

// 16.16 fixed point: 1.5 becomes 98304. Values of 32768 and above saturate instead of wrapping to
// negative.
PF_Fixed to_fixed(double v) { return round_long(v * 65536.0); }

// Maps 0..1 to 0..255 and clamps outside it; 0.5 becomes 128. The negated test also sends NaN to
// 0.
A_u_char to_byte(double v) {
  if (!(v > 0)) return 0;
  if (v >= 1) return 255;
  return static_cast<A_u_char>(std::floor(v * 255.0 + 0.5));
}

}  // namespace

// Types that are not listed have no value a stream could carry, and the setters refuse streams of
// kind None.
ValueKind param_value_kind(PF_ParamType type) {
  switch (type) {
    case PF_Param_SLIDER:
    case PF_Param_FIX_SLIDER:
    case PF_Param_FLOAT_SLIDER:
    case PF_Param_ANGLE:
    case PF_Param_CHECKBOX:
    case PF_Param_POPUP:
      return ValueKind::OneD;
    case PF_Param_POINT:
      return ValueKind::TwoD;
    case PF_Param_COLOR:
      return ValueKind::Color;
    default:
      return ValueKind::None;
  }
}

// Turns the parameter's stored form into plain doubles: fixed-point fields are divided by 65536
// and colour bytes by 255, giving red, green, blue, alpha in 0..1. set_param_value does the
// reverse.
Value param_value(const PF_ParamDef& def) {
  const PF_ParamDefUnion& u = def.u;
  switch (def.param_type) {
    case PF_Param_SLIDER:
      return Value::of(u.sd.value);
    case PF_Param_FIX_SLIDER:
      return Value::of(u.fd.value / 65536.0);
    case PF_Param_FLOAT_SLIDER:
      return Value::of(u.fs_d.value);
    case PF_Param_ANGLE:
      return Value::of(u.ad.value / 65536.0);
    case PF_Param_CHECKBOX:
      return Value::of(u.bd.value ? 1.0 : 0.0);
    case PF_Param_POPUP:
      return Value::of(u.pd.value);
    case PF_Param_POINT:
      return Value::of(u.td.x_value / 65536.0, u.td.y_value / 65536.0);
    case PF_Param_COLOR:
      return Value::of(u.cd.value.red / 255.0, u.cd.value.green / 255.0, u.cd.value.blue / 255.0,
                       u.cd.value.alpha / 255.0);
    default:
      return Value{};
  }
}

// Can lose precision, since each field is rounded to what its storage holds. Types without a value
// leave def untouched.
void set_param_value(PF_ParamDef& def, const Value& v) {
  PF_ParamDefUnion& u = def.u;
  switch (def.param_type) {
    case PF_Param_SLIDER:
      u.sd.value = round_long(v.v[0]);
      break;
    case PF_Param_FIX_SLIDER:
      u.fd.value = to_fixed(v.v[0]);
      break;
    case PF_Param_FLOAT_SLIDER:
      u.fs_d.value = v.v[0];
      break;
    case PF_Param_ANGLE:
      u.ad.value = to_fixed(v.v[0]);
      break;
    case PF_Param_CHECKBOX:
      u.bd.value = v.v[0] != 0.0 ? 1 : 0;
      break;
    case PF_Param_POPUP:
      // Clamped before narrowing to A_short, where 70000 would otherwise wrap; it is stored as
      // 32767.
      u.pd.value = static_cast<A_short>(std::min<A_long>(std::max<A_long>(round_long(v.v[0]), -32768), 32767));
      break;
    case PF_Param_POINT:
      u.td.x_value = to_fixed(v.v[0]);
      u.td.y_value = to_fixed(v.v[1]);
      break;
    case PF_Param_COLOR:
      u.cd.value.red = to_byte(v.v[0]);
      u.cd.value.green = to_byte(v.v[1]);
      u.cd.value.blue = to_byte(v.v[2]);
      u.cd.value.alpha = to_byte(v.v[3]);
      break;
    default:
      break;
  }
}

// Updates two copies together: value in doubles and def in the form the effect reads. Sliders,
// checkboxes and popups are rounded first so both copies agree; fixed-point and colour parameters
// keep full precision in value. Setting a slider to 2.6 stores 3 in both, while a fixed slider at
// 0.1 keeps 0.1 in value and 6554 in def.
void ParamSlot::set(const Value& v) {
  Value q = v;
  switch (def.param_type) {
    case PF_Param_SLIDER:
      q = Value::of(round_long(v.v[0]));
      break;
    case PF_Param_CHECKBOX:
      q = Value::of(v.v[0] != 0.0 ? 1.0 : 0.0);
      break;
    case PF_Param_POPUP:
      q = Value::of(std::min<A_long>(std::max<A_long>(round_long(v.v[0]), -32768), 32767));
      break;
    case PF_Param_POINT:
      q = Value::of(v.v[0], v.v[1]);
      break;
    case PF_Param_COLOR:
      break;
    default:
      // The remaining one-number types drop the other three components. A type without a value is
      // cleared only if the slot's own kind is None too; otherwise all four components are kept.
      if (param_value_kind(def.param_type) == ValueKind::OneD) q = Value::of(v.v[0]);
      else if (kind == ValueKind::None) q = Value{};
      break;
  }
  value = q;
  set_param_value(def, q);
}

// --- layers ---

Layer::Layer() {
  // Sized up front so that prop() can index any TransformProp on a new layer.
  transform.resize(kTransformPropCount);
  for (int p = 0; p < kTransformPropCount; ++p) {
    Stream& s = transform[static_cast<size_t>(p)];
    s.match_name = kTransformMatchNames[p];
    s.name = kTransformDisplayNames[p];
    switch (p) {
      case kAnchorPoint:
      case kPosition:
      case kOrientation:
        s.kind = ValueKind::ThreeD;
        break;
      case kScale:
        s.kind = ValueKind::ThreeD;
        s.value = Value::of(100, 100, 100);
        break;
      case kOpacity:
        s.kind = ValueKind::OneD;
        s.value = Value::of(100);
        break;
      // Covers the three separated position dimensions and the three rotations, each a single
      // number left at its default.
      default:
        s.kind = ValueKind::OneD;
        break;
    }
  }
  zoom.match_name = kCameraZoomMatchName;
  zoom.name = "Zoom";
  zoom.kind = ValueKind::OneD;
}

// --- project ---

Project::Project() { expression_engine = evaluate_expression; }

bool Project::has_registration(AEGP_PluginID id) const {
  for (const Registration& r : registrations) {
    if (r.id == id) return true;
  }
  return false;
}

// A comp is two linked records: the Item found by id, and the Comp it points to. The item holds a
// raw pointer, so comps must not relocate its elements as it grows.
Comp& Project::add_comp(A_long width, A_long height, const std::string& name) {
  items.emplace_back();
  Item& item = items.back();
  item.id = static_cast<AEGP_ItemID>(next_item_id++);
  item.type = AEGP_ItemType_COMP;
  item.name = name.empty() ? "Comp " + std::to_string(item.id) : name;
  item.width = width;
  item.height = height;
  comps.emplace_back();
  Comp& c = comps.back();
  c.item_id = item.id;
  c.name = item.name;
  c.width = width;
  c.height = height;
  item.comp = &c;
  // Zero means no active item, so the first comp added becomes active and later ones leave it
  // alone.
  if (active_item == 0) active_item = item.id;
  return c;
}

Item& Project::add_footage(const std::string& name, A_long width, A_long height, AEGP_ItemType type) {
  items.emplace_back();
  Item& item = items.back();
  item.id = static_cast<AEGP_ItemID>(next_item_id++);
  item.type = type;
  item.name = name;
  item.width = width;
  item.height = height;
  return item;
}

// Assigns a new id and fills in what the caller left at its default, then takes ownership of the
// layer. A position or anchor of all zeros counts as not given and is replaced by a centred one.
Layer& Project::add_layer(Comp& comp, Layer layer, bool at_top) {
  layer.id = next_layer_id++;
  if (layer.is_camera()) {
    layer.three_d = true;
    // A zoom of 0 asks for this default: a comp 1920 wide gets about 2666.67.
    if (layer.zoom.value.v[0] == 0.0) layer.zoom.value = Value::of(comp.width * 50.0 / 36.0);
    const double z = layer.zoom.value.v[0];
    Value& pos = layer.prop(kPosition).value;
    // Places the camera one zoom distance in front of the comp's plane at z = 0, over its centre:
    // 1920 by 1080 with zoom 1000 gives (960, 540, -1000). The anchor point below goes to the same
    // centre at z = 0.
    if (pos == Value{}) pos = Value::of(comp.width / 2.0, comp.height / 2.0, -z);
    Value& poi = layer.prop(kAnchorPoint).value;
    if (poi == Value{}) poi = Value::of(comp.width / 2.0, comp.height / 2.0, 0);
  } else {
    // The size is filled in only if both sides are zero: 100 by 100 for a null, else the source
    // item's size, else the comp's.
    if (layer.width == 0 && layer.height == 0) {
      if (layer.null_layer) {
        layer.width = layer.height = 100;
      } else if (const Item* src = item(layer.source_item)) {
        layer.width = src->width;
        layer.height = src->height;
      } else {
        layer.width = comp.width;
        layer.height = comp.height;
      }
    }
    Value& anchor = layer.prop(kAnchorPoint).value;
    if (anchor == Value{}) anchor = Value::of(layer.width / 2.0, layer.height / 2.0, 0);
    Value& pos = layer.prop(kPosition).value;
    if (pos == Value{}) pos = Value::of(comp.width / 2.0, comp.height / 2.0, 0);
  }
  // Seeds the separated X, Y and Z from the combined position, so a layer read either way starts
  // at the same place.
  for (int d = 0; d < 3; ++d) {
    layer.prop(static_cast<TransformProp>(kPositionX + d)).value =
        Value::of(layer.prop(kPosition).value.v[d]);
  }
  // Each layer lives in its own heap block, so the returned reference stays valid when the layer
  // list grows or is reordered.
  auto owned = std::make_unique<Layer>(std::move(layer));
  Layer& added = *owned;
  comp.layers.insert(at_top ? comp.layers.begin() : comp.layers.end(), std::move(owned));
  return added;
}

Layer& Project::add_solid(Comp& comp, const std::string& name) {
  Layer l;
  l.name = name;
  l.source_name = name;
  l.width = comp.width;
  l.height = comp.height;
  return add_layer(comp, std::move(l));
}

// Leaves the size at zero so that add_layer picks the null layer's size.
Layer& Project::add_null(Comp& comp, const std::string& name) {
  Layer l;
  l.name = name;
  l.null_layer = true;
  l.three_d = true;
  return add_layer(comp, std::move(l));
}

Layer& Project::add_camera(Comp& comp, const std::string& name, double zoom) {
  Layer l;
  l.name = name;
  l.type = AEGP_ObjectType_CAMERA;
  l.zoom.value = Value::of(zoom);
  return add_layer(comp, std::move(l));
}

// new_index is where the layer ends up, counted after it has been taken out: in A, B, C, moving A
// to 2 gives B, C, A. An unknown id or an index past the end changes nothing and returns false.
bool Project::move_layer(AEGP_LayerIDVal id, size_t new_index) {
  Comp* c = nullptr;
  Layer* l = layer(id, &c);
  if (l == nullptr || new_index >= c->layers.size()) return false;
  const int from = layer_index(*l);
  // Ownership is moved out first, because erasing the slot would otherwise destroy the layer.
  std::unique_ptr<Layer> moved = std::move(c->layers[static_cast<size_t>(from)]);
  c->layers.erase(c->layers.begin() + from);
  c->layers.insert(c->layers.begin() + static_cast<long>(new_index), std::move(moved));
  return true;
}

Item* Project::item(AEGP_ItemID id) {
  // Id 0 stands for "no item", so it matches nothing.
  if (id == 0) return nullptr;
  for (Item& i : items) {
    if (i.id == id) return &i;
  }
  return nullptr;
}

// Null both for an unknown id and for an item that has no comp, such as footage.
Comp* Project::comp(AEGP_ItemID item_id) {
  Item* i = item(item_id);
  return i != nullptr ? i->comp : nullptr;
}

// On a miss comp_out is left as the caller set it, unlike in the const overload, which writes
// null.
Layer* Project::layer(AEGP_LayerIDVal id, Comp** comp_out) {
  if (id == 0) return nullptr;
  for (Comp& c : comps) {
    for (auto& l : c.layers) {
      if (l->id == id) {
        if (comp_out != nullptr) *comp_out = &c;
        return l.get();
      }
    }
  }
  return nullptr;
}

// The cast only shares the search, which modifies nothing.
const Layer* Project::layer(AEGP_LayerIDVal id, const Comp** comp_out) const {
  Comp* c = nullptr;
  const Layer* l = const_cast<Project*>(this)->layer(id, &c);
  if (comp_out != nullptr) *comp_out = c;
  return l;
}

Comp* Project::comp_of(const Layer* l) {
  if (l == nullptr) return nullptr;
  for (Comp& c : comps) {
    for (const auto& x : c.layers) {
      if (x.get() == l) return &c;
    }
  }
  return nullptr;
}

// The position within the layer's own comp, 0 being the top; -1 if no comp holds this object.
int Project::layer_index(const Layer& l) const {
  for (const Comp& c : comps) {
    for (size_t i = 0; i < c.layers.size(); ++i) {
      if (c.layers[i].get() == &l) return static_cast<int>(i);
    }
  }
  return -1;
}

// The topmost visible camera wins. The time range is half open: with in 1 and out 3, the camera is
// active at 1 but no longer at 3. Null means that no camera applies.
const Layer* Project::active_camera(const Comp& comp, double t) const {
  for (const auto& l : comp.layers) {
    if (l->is_camera() && l->video && l->in_point <= t && t < l->out_point) return l.get();
  }
  return nullptr;
}

// --- effects ---

void Project::attach_effect(Layer& l, EffectInstance& instance) {
  // Only a pointer is kept, so the caller must keep the instance alive while it is registered. The
  // layer itself stores just the serial.
  instances[instance.serial] = &instance;
  l.effects.push_back(instance.serial);
  // The commands describe the layer and the comp's current time, in the layer's own time.
  if (const Comp* c = comp_of(&l)) {
    const double scale = static_cast<double>(instance.time_scale);
    if (l.width > 0 && l.height > 0) {
      instance.width = l.width;
      instance.height = l.height;
    }
    // Layer time in units of time_scale: comp time 2 s, layer start 0.5 s and a scale of 30 give
    // 45. It is negative before the layer starts.
    instance.current_time = round_long((c->current_time - l.start) * scale);
    instance.total_time = round_long(c->duration * scale);
  }
}

EffectInstance* Project::effect(int serial) {
  auto it = instances.find(serial);
  return it == instances.end() ? nullptr : it->second;
}

Layer* Project::layer_of_effect(int serial, Comp** comp_out) {
  for (Comp& c : comps) {
    for (auto& l : c.layers) {
      if (std::find(l->effects.begin(), l->effects.end(), serial) != l->effects.end()) {
        if (comp_out != nullptr) *comp_out = &c;
        return l.get();
      }
    }
  }
  return nullptr;
}

// The position in the effect stack of whichever layer holds the serial, or -1.
int Project::effect_index(int serial) const {
  for (const Comp& c : comps) {
    for (const auto& l : c.layers) {
      auto it = std::find(l->effects.begin(), l->effects.end(), serial);
      if (it != l->effects.end()) return static_cast<int>(it - l->effects.begin());
    }
  }
  return -1;
}

// --- streams ---

namespace {

// The parameter slot of an EffectParam address, or null.
ParamSlot* param_slot(Project& p, const StreamAddress& a) {
  if (a.group != StreamAddress::Group::EffectParam) return nullptr;
  Layer* l = p.layer(a.layer);
  // The effect has to sit on the addressed layer; a serial known to the project but applied
  // elsewhere does not resolve.
  if (l == nullptr || std::find(l->effects.begin(), l->effects.end(), a.effect_serial) == l->effects.end()) {
    return nullptr;
  }
  EffectInstance* fx = p.effect(a.effect_serial);
  // Index 0 is refused because an effect's parameter 0 is its input layer, not a stream.
  if (fx == nullptr || a.index < 1 || static_cast<size_t>(a.index) >= fx->params.size()) return nullptr;
  return &fx->params[static_cast<size_t>(a.index)];
}

// The layer stream of a Transform or CameraOptions address, or null.
Stream* layer_stream(Project& p, const StreamAddress& a) {
  Layer* l = p.layer(a.layer);
  if (l == nullptr) return nullptr;
  if (a.group == StreamAddress::Group::Transform) {
    if (a.index < 0 || a.index >= kTransformPropCount) return nullptr;
    return &l->prop(static_cast<TransformProp>(a.index));
  }
  if (a.group == StreamAddress::Group::CameraOptions) {
    // Zoom is the one camera option modelled, at index 0, and it exists only on cameras.
    return (l->is_camera() && a.index == 0) ? &l->zoom : nullptr;
  }
  return nullptr;
}

}  // namespace

// An Effect address names the effect as a whole and has no StreamState, so it is checked
// separately from the streams.
bool Project::stream_exists(const StreamAddress& a) const {
  auto& self = const_cast<Project&>(*this);
  if (a.group == StreamAddress::Group::Effect) {
    Layer* l = self.layer(a.layer);
    return l != nullptr && std::find(l->effects.begin(), l->effects.end(), a.effect_serial) != l->effects.end();
  }
  return param_slot(self, a) != nullptr || layer_stream(self, a) != nullptr;
}

// The two lookups accept different address groups, so at most one can succeed. An Effect address
// gives null.
StreamState* Project::stream_state(const StreamAddress& a) {
  if (ParamSlot* s = param_slot(*this, a)) return s;
  return layer_stream(*this, a);
}

Value Project::static_value(const StreamAddress& a) const {
  auto& self = const_cast<Project&>(*this);
  if (const ParamSlot* s = param_slot(self, a)) return s->value;
  const Stream* s = layer_stream(self, a);
  if (s == nullptr) return Value{};
  // While the dimensions are separated they are the authority, so the combined position is
  // assembled from them.
  if (a.group == StreamAddress::Group::Transform && a.index == kPosition) {
    const Layer* l = self.layer(a.layer);
    if (l->position_separated) {
      return Value::of(l->prop(kPositionX).value.v[0], l->prop(kPositionY).value.v[0],
                       l->prop(kPositionZ).value.v[0]);
    }
  }
  return s->value;
}

namespace {

// 17 significant digits let a double be read back exactly. At least one number is written, even
// for zero dimensions.
std::string value_text(const Value& v, int dims) {
  std::string out;
  char buf[40];
  for (int d = 0; d < std::max(dims, 1); ++d) {
    std::snprintf(buf, sizeof buf, d ? ",%.17g" : "%.17g", v.v[d]);
    out += buf;
  }
  return out;
}

}  // namespace

// Writes the static value even if the stream has keys, in which case keyed() goes on ignoring it;
// write_value makes that choice. Returns false, and logs nothing, if the address does not resolve
// or is not writable.
bool Project::set_static_value(const StreamAddress& a, const Value& v, const std::string& source) {
  if (ParamSlot* s = param_slot(*this, a)) {
    if (s->kind == ValueKind::None) return false;
    s->set(v);
    // Logs the value as stored, after rounding, so 2.6 written to a slider shows up as 3.
    record_write(source + ": " + describe(a) + " = " + value_text(s->value, dimensions(s->kind)));
    return true;
  }
  Stream* s = layer_stream(*this, a);
  if (s == nullptr) return false;
  Layer* l = layer(a.layer);
  if (a.group == StreamAddress::Group::Transform) {
    // Position and its separated dimensions: only the one in use can be written, and the other
    // follows so both always describe the same place.
    if (a.index == kPosition && l->position_separated) return false;
    if (a.index >= kPositionX && a.index <= kPositionZ && !l->position_separated) return false;
  }
  s->value = v;
  for (int d = dimensions(s->kind); d < 4; ++d) s->value.v[d] = 0;
  if (a.group == StreamAddress::Group::Transform && a.index == kPosition) {
    for (int d = 0; d < 3; ++d) l->prop(static_cast<TransformProp>(kPositionX + d)).value = Value::of(v.v[d]);
  } else if (a.group == StreamAddress::Group::Transform && a.index >= kPositionX && a.index <= kPositionZ) {
    // The offset from kPositionX is the component to update: writing Y changes component 1 of the
    // combined position. This needs the X, Y and Z indices to be consecutive.
    l->prop(kPosition).value.v[a.index - kPositionX] = v.v[0];
  }
  record_write(source + ": " + describe(a) + " = " + value_text(s->value, dimensions(s->kind)));
  return true;
}

// The time is in the layer's own seconds, whereas value_at takes comp seconds. A NaN time is
// refused because it would break the order of the keys.
bool Project::set_value_at(const StreamAddress& a, double layer_seconds, const Value& v,
                           const std::string& source) {
  StreamState* st = stream_state(a);
  if (st == nullptr || st->kind == ValueKind::None || !(layer_seconds == layer_seconds)) return false;
  if (a.group == StreamAddress::Group::Transform) {
    const Layer* l = layer(a.layer);
    if (a.index == kPosition && l->position_separated) return false;
    if (a.index >= kPositionX && a.index <= kPositionZ && !l->position_separated) return false;
  }
  Value q = v;
  if (ParamSlot* s = param_slot(*this, a)) {
    // Keys hold what the parameter can hold.
    ParamSlot probe = *s;
    // set() runs on a copy, so the rounding is obtained without changing the parameter's static
    // value or its def.
    probe.set(v);
    q = probe.value;
  }
  for (int d = dimensions(st->kind); d < 4; ++d) q.v[d] = 0;
  st->set_key(layer_seconds, q);
  char when[40];
  std::snprintf(when, sizeof when, "%.17g", layer_seconds);
  record_write(source + ": " + describe(a) + " key at " + when + " = " + value_text(q, dimensions(st->kind)));
  return true;
}

// An unkeyed stream stays unkeyed: its static value changes and layer_seconds is ignored. Once
// there is a key, the write sets or replaces one at that time.
bool Project::write_value(const StreamAddress& a, double layer_seconds, const Value& v,
                          const std::string& source) {
  StreamState* st = stream_state(a);
  if (st == nullptr) return false;
  return st->keys.empty() ? set_static_value(a, v, source) : set_value_at(a, layer_seconds, v, source);
}

// Takes comp time and subtracts the layer's start: comp second 5 on a layer starting at 2 reads
// the keys at 3. An address that does not resolve yields a default Value.
Value Project::value_at(const StreamAddress& a, double comp_seconds, bool pre_expression) {
  const Layer* l = layer(a.layer);
  StreamState* st = stream_state(a);
  if (l == nullptr || st == nullptr) return Value{};
  const double layer_t = comp_seconds - l->start;
  Value v;
  // Each dimension goes through value_at again, so its own keys and expression take effect in the
  // combined position.
  if (a.group == StreamAddress::Group::Transform && a.index == kPosition && l->position_separated) {
    for (int d = 0; d < 3; ++d) {
      StreamAddress dim = a;
      dim.index = kPositionX + d;
      v.v[d] = value_at(dim, comp_seconds, pre_expression).v[0];
    }
    return v;
  }
  v = st->keyed(layer_t, static_value(a));
  if (pre_expression || !st->has_expression()) return v;
  // The expression may read this very stream (through valueAtTime or another stream that reads
  // it); a bounded depth turns such a loop into an error rather than a crash.
  if (!expression_engine || expression_depth >= 16) {
    // The failure is noted on the stream and the caller still gets the value from before the
    // expression.
    st->expression_error = expression_engine ? "expression recursion too deep" : "no expression engine";
    return v;
  }
  // Starts as the keyed value, so components the engine leaves alone keep it.
  Value out = v;
  std::string error;
  // The counter belongs to the project, not to the stream, so a loop running through several
  // streams is caught as well.
  ++expression_depth;
  const bool ok = expression_engine(*this, a, comp_seconds, &out, &error);
  --expression_depth;
  // The engine may have changed the project under us; look the stream up again.
  st = stream_state(a);
  if (st == nullptr) return v;
  if (!ok) {
    st->expression_error = error.empty() ? "expression failed" : error;
    return v;
  }
  // A success wipes the error left by an earlier evaluation.
  st->expression_error.clear();
  for (int d = dimensions(st->kind); d < 4; ++d) out.v[d] = 0;
  return out;
}

// Stores the text without evaluating it, so a mistake in it surfaces only when value_at runs it.
// Empty text switches the expression off whatever enabled says.
bool Project::set_expression(const StreamAddress& a, const std::string& text, bool enabled,
                             const std::string& source) {
  StreamState* st = stream_state(a);
  if (st == nullptr || st->kind == ValueKind::None) return false;
  st->expression = text;
  st->expression_enabled = enabled && !text.empty();
  st->expression_error.clear();
  record_write(source + ": " + describe(a) + " expression " + (st->expression_enabled ? "on" : "off") +
               " = " + text);
  return true;
}

// Builds the path used in the log, such as "Title/ADBE Opacity", or layer, effect#serial and
// parameter for effects. It also works for addresses that do not resolve, falling back to ids,
// "effect" or "?".
std::string Project::describe(const StreamAddress& a) const {
  const Layer* l = layer(a.layer);
  std::string out = l != nullptr ? l->name : "layer " + std::to_string(a.layer);
  switch (a.group) {
    case StreamAddress::Group::Transform:
      out += "/";
      out += (a.index >= 0 && a.index < kTransformPropCount) ? kTransformMatchNames[a.index] : "?";
      break;
    case StreamAddress::Group::CameraOptions:
      out += "/";
      out += kCameraZoomMatchName;
      break;
    case StreamAddress::Group::EffectParam:
    case StreamAddress::Group::Effect: {
      auto it = instances.find(a.effect_serial);
      out += "/";
      out += it != instances.end() && it->second->effect != nullptr ? it->second->effect->match_name : "effect";
      out += "#" + std::to_string(a.effect_serial);
      if (a.group == StreamAddress::Group::EffectParam) {
        const EffectInstance* fx = it != instances.end() ? it->second : nullptr;
        if (fx != nullptr && a.index >= 1 && static_cast<size_t>(a.index) < fx->params.size()) {
          out += "/" + fx->params[static_cast<size_t>(a.index)].match_name;
        } else {
          out += "/" + std::to_string(a.index);
        }
      }
      break;
    }
  }
  return out;
}

// --- undo ---

void Project::begin_undo(const std::string& name) {
  undo_log.push_back("begin " + name);
  // Only the outermost begin opens a group. Nested ones raise the depth, and their names appear
  // only in undo_log.
  if (undo_depth == 0) undo_groups.push_back(UndoGroup{name, {}, false});
  ++undo_depth;
}

bool Project::end_undo() {
  undo_log.push_back("end");
  // An end without a begin is recorded as an error and the depth stays at 0, so later groups still
  // pair up.
  if (undo_depth == 0) {
    undo_errors.push_back("end of an undo group with none open");
    return false;
  }
  // The group closes with the outermost end; inner ends only lower the depth.
  if (--undo_depth == 0) undo_groups.back().closed = true;
  return true;
}

// While the depth is above zero the last group is the open one, so nested writes all gather there.
void Project::record_write(const std::string& what) {
  if (undo_depth > 0 && !undo_groups.empty()) {
    undo_groups.back().writes.push_back(what);
  } else {
    writes_outside_undo.push_back(what);
  }
}

// Reports pairing errors only; an empty string means that begins and ends match. Writes made
// outside a group are not mentioned.
std::string Project::undo_problems() const {
  std::string out;
  for (const std::string& e : undo_errors) out += e + "\n";
  if (undo_depth != 0) out += std::to_string(undo_depth) + " undo group(s) left open\n";
  return out;
}

// --- cameras ---

CameraPose default_camera_pose(const Comp& comp, A_FpLong zoom) {
  // Looks straight along +z at the comp's centre from zoom units in front of the z = 0 plane, as
  // add_layer places a camera by default.
  const double right[3] = {1, 0, 0}, down[3] = {0, 1, 0}, view[3] = {0, 0, 1};
  return camera_pose(right, down, view, comp.width / 2.0, comp.height / 2.0, -zoom, zoom);
}

// The first three rows hold the camera's axes and the last row its position, the layout for points
// written as row vectors. The axes are copied as given, without normalising.
CameraPose camera_pose(const double right[3], const double down[3], const double view[3],
                       double x, double y, double z, A_FpLong zoom) {
  // Zeroes the matrix first, which leaves the fourth column at 0 in the three axis rows.
  CameraPose p{};
  for (int c = 0; c < 3; ++c) {
    p.matrix.mat[0][c] = right[c];
    p.matrix.mat[1][c] = down[c];
    p.matrix.mat[2][c] = view[c];
  }
  p.matrix.mat[3][0] = x;
  p.matrix.mat[3][1] = y;
  p.matrix.mat[3][2] = z;
  p.matrix.mat[3][3] = 1;
  p.zoom = zoom;
  return p;
}

}  // namespace nbth
