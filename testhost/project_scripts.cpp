// The scripting object model over the project model (see project_scripts.h).
//
// Script objects are plain objects with hidden properties naming what they stand for (a node:
// its kind and up to four IDs) and a prototype per class; the members are accessors and methods
// on the prototypes, native functions that resolve the node in the model on every call. Objects
// are kept in a stash table by node, so one model object is one script object.
#include "testhost/project_scripts.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstdio>
#include <mutex>
#include <vector>

#include "testhost/es3_guard.h"
#include "testhost/host.h"
#include "testhost/layer_world.h"
#include "testhost/script_engine.h"

namespace nbth {

namespace {

// What the write log says changed a value.
const char* const kSource = "script";

// --- errors ---

[[noreturn]] void fail(const std::string& message) { throw_script_error(ScriptErrorKind::Error, message); }
// Raises the TypeError kind for an argument or receiver of the wrong type, where fail() raises a
// plain Error for a value or state that is not admitted. Being noreturn, it lets callers go on as
// if the check had passed, with no else branch.
[[noreturn]] void type_fail(const std::string& message) {
  throw_script_error(ScriptErrorKind::TypeError, message);
}
// Raised when a script object outlives what it names, such as a variable still holding a removed
// layer. The resolve functions below call it before they dereference a lookup that can come back
// null.
[[noreturn]] void invalid() { fail("Object is invalid"); }

// Seventeen significant digits are enough to tell any two doubles apart, so the text can serve
// inside object keys as well as in messages. Whole numbers print plainly (101 gives "101"), but
// 0.1 prints as 0.10000000000000001. The longest result has 24 characters, well within the buffer.
std::string number_text(double v) {
  char buf[40];
  std::snprintf(buf, sizeof buf, "%.17g", v);
  return buf;
}

// Adds quotation marks for messages and log entries and escapes nothing, so a name that itself
// holds a quotation mark shows it as it is.
std::string quoted(const std::string& s) { return "\"" + s + "\""; }

// --- nodes ---

enum class NodeKind { App = 1, Project, Item, Layers, Layer, Group, Property };

// The groups of a layer's property tree; the layer itself is the root.
enum GroupType { kRootGroup = 0, kEffectParade = 1, kTransformGroup = 2, kCameraOptionsGroup = 3, kEffectGroup = 4 };

// What a script object stands for. Item: a = item ID. Layers: a = comp item ID. Layer: a = layer
// ID. Group: a = layer ID, b = GroupType, c = effect serial. Property: a = layer ID,
// b = StreamAddress::Group, c = effect serial, d = index.
struct Node {
  NodeKind kind = NodeKind::App;
  // The IDs are doubles because they travel through script numbers. A double holds every 32-bit
  // integer exactly, so casting back to an ID type gives the number that went in. Fields a kind
  // does not use stay 0, which keeps the keys built from them equal for equal nodes.
  double a = 0, b = 0, c = 0, d = 0;
};

// Hidden symbols do not turn up when a script enumerates an object, and a script cannot reach them
// with an ordinary string key, so the identity of an object stays out of the script's way.
const char* const kKindKey = DUK_HIDDEN_SYMBOL("nbs_kind");
const char* const kIdKeys[4] = {DUK_HIDDEN_SYMBOL("nbs_a"), DUK_HIDDEN_SYMBOL("nbs_b"), DUK_HIDDEN_SYMBOL("nbs_c"),
                                DUK_HIDDEN_SYMBOL("nbs_d")};
// Stash slots: the object table and the class prototypes ("nbs_proto_<class>").
const char* const kObjectsSlot = "nbs_objects";

// The key joins the kind and all four IDs, so nodes that differ in one of them get separate script
// objects. Layer 101 gives "5:101:0:0:0" and its Position gives "7:101:0:0:1": kind 7, transform
// group 0, no effect serial, index 1.
std::string node_key(const Node& n) {
  return std::to_string(static_cast<int>(n.kind)) + ":" + number_text(n.a) + ":" + number_text(n.b) + ":" +
         number_text(n.c) + ":" + number_text(n.d);
}

// make_class() stores a prototype under this name, and push_node(), getter() and method() fetch it
// by the same name, so a class has to be made before anything else mentions it.
std::string proto_slot(const char* cls) { return std::string("nbs_proto_") + cls; }

// Leaves exactly one new value on the stack: the slot's content, or undefined when nothing was
// stored there. The stash itself is taken out from underneath it.
void push_stash_slot(duk_context* ctx, const std::string& slot) {
  duk_push_global_stash(ctx);
  duk_get_prop_string(ctx, -1, slot.c_str());
  duk_remove(ctx, -2);
}

// The node of the object at idx; false when it is not one of ours.
bool read_node(duk_context* ctx, duk_idx_t idx, Node* out) {
  if (!duk_is_object(ctx, idx)) return false;
  // A relative index such as -1 would point at the property value as soon as one is pushed, so it
  // is made absolute before the first push.
  idx = duk_normalize_index(ctx, idx);
  duk_get_prop_string(ctx, idx, kKindKey);
  const bool ok = duk_is_number(ctx, -1) != 0;
  // The output node is written only once the kind is known to be present, so a false return leaves
  // the caller's node as it was. The stack is back at its starting height on either way out.
  if (ok) out->kind = static_cast<NodeKind>(duk_get_int(ctx, -1));
  duk_pop(ctx);
  if (!ok) return false;
  double* ids[4] = {&out->a, &out->b, &out->c, &out->d};
  for (int i = 0; i < 4; ++i) {
    // An ID that is missing or not a number reads as 0, the same value a fresh Node has.
    duk_get_prop_string(ctx, idx, kIdKeys[i]);
    *ids[i] = duk_get_number_default(ctx, -1, 0);
    duk_pop(ctx);
  }
  return true;
}

// Every getter, setter and method starts here. A member used on something that carries no kind
// raises a TypeError; that includes the class prototypes themselves, since the hidden keys are put
// on instances in push_node() and not on prototypes.
Node this_node(duk_context* ctx) {
  duk_push_this(ctx);
  Node n;
  const bool ok = read_node(ctx, -1, &n);
  duk_pop(ctx);
  if (!ok) type_fail("not an object of the host's object model");
  return n;
}

// --- the model behind nodes (call these under the host's lock) ---

struct GroupRef {
  AEGP_LayerIDVal layer = 0;
  int type = kRootGroup;
  int serial = 0;
  // The serial counts only for effect groups. The other groups exist at most once in a layer, so
  // for them a differing serial does not make a different group.
  bool operator==(const GroupRef& o) const {
    return layer == o.layer && type == o.type && (type != kEffectGroup || serial == o.serial);
  }
};

// Compares what identifies a stream: the effect serial matters for effect parameters and is
// ignored for transform and camera streams, which belong to the layer itself.
bool same_address(const StreamAddress& x, const StreamAddress& y) {
  if (x.layer != y.layer || x.group != y.group || x.index != y.index) return false;
  return x.group != StreamAddress::Group::EffectParam || x.effect_serial == y.effect_serial;
}

// Footage, solid, null, text and shape layers list an Effects group; cameras and lights do not.
// children() and resolve_group() both ask this, so the group is listed exactly where an object for
// it resolves.
bool has_effect_parade(const Layer& l) { return l.type == AEGP_ObjectType_AV || l.type == AEGP_ObjectType_TEXT || l.type == AEGP_ObjectType_VECTOR; }

Node item_node(AEGP_ItemID id) { return Node{NodeKind::Item, static_cast<double>(id)}; }
Node layer_node(AEGP_LayerIDVal id) { return Node{NodeKind::Layer, static_cast<double>(id)}; }
// The root group is the layer, so it maps to the layer's own node. Without this, walking up from a
// property would end in a second script object for the same layer, and comparing it with the one
// from comp.layer() would give false.
Node group_node(const GroupRef& g) {
  if (g.type == kRootGroup) return layer_node(g.layer);
  return Node{NodeKind::Group, static_cast<double>(g.layer), static_cast<double>(g.type), static_cast<double>(g.serial)};
}
// The reverse of resolve_property(): the address is spread over the four IDs in the order layer,
// group, effect serial, index, and the two functions have to agree on that order.
Node property_node(const StreamAddress& a) {
  return Node{NodeKind::Property, static_cast<double>(a.layer), static_cast<double>(static_cast<int>(a.group)),
              static_cast<double>(a.effect_serial), static_cast<double>(a.index)};
}

// The result is a reference into the model, good for the current call under the lock. Script
// objects keep the ID instead and come back here on the next access.
Item& resolve_item(Project& p, const Node& n) {
  Item* i = p.item(static_cast<AEGP_ItemID>(n.a));
  if (i == nullptr) invalid();
  return *i;
}

// Also serves LayerCollection nodes, whose first ID is the comp's item ID just as it is for a comp
// item. An item that is not a comp has no Comp behind it and raises the invalid error.
Comp& resolve_comp(Project& p, const Node& n) {
  Comp* c = p.comp(static_cast<AEGP_ItemID>(n.a));
  if (c == nullptr) invalid();
  return *c;
}

// Hands back the owning comp from the same lookup when asked, so callers that need both do not
// search twice. The output is set only when the layer was found.
Layer& resolve_layer(Project& p, AEGP_LayerIDVal id, Comp** comp = nullptr) {
  Comp* c = nullptr;
  Layer* l = p.layer(id, &c);
  if (l == nullptr) invalid();
  if (comp != nullptr) *comp = c;
  return *l;
}

// The group a Layer or Group node stands for; raises "Object is invalid" when it is gone.
GroupRef resolve_group(Project& p, const Node& n) {
  GroupRef g;
  g.layer = static_cast<AEGP_LayerIDVal>(n.a);
  // A Layer node keeps the default type, the root group, so everything written for property groups
  // works on layers as well. Other kinds, such as a comp or the application, are refused with a
  // TypeError.
  if (n.kind == NodeKind::Group) {
    g.type = static_cast<int>(n.b);
    g.serial = static_cast<int>(n.c);
  } else if (n.kind != NodeKind::Layer) {
    type_fail("not a property group");
  }
  const Layer& l = resolve_layer(p, g.layer);
  switch (g.type) {
    case kRootGroup:
    case kTransformGroup:
      break;
    case kEffectParade:
      if (!has_effect_parade(l)) invalid();
      break;
    case kCameraOptionsGroup:
      if (!l.is_camera()) invalid();
      break;
    case kEffectGroup:
      // Two things must hold: the layer still lists the serial, and the instance still exists. An
      // effect that was taken off this layer therefore invalidates the script's object even if the
      // instance is alive somewhere else.
      if (std::find(l.effects.begin(), l.effects.end(), g.serial) == l.effects.end() || p.effect(g.serial) == nullptr) {
        invalid();
      }
      break;
    default:
      invalid();
  }
  return g;
}

// The existence check has to come before the address is handed out, because the callers index into
// effect parameters and transform names with it and do no range check of their own.
StreamAddress resolve_property(Project& p, const Node& n) {
  if (n.kind != NodeKind::Property) type_fail("not a property");
  StreamAddress a;
  a.layer = static_cast<AEGP_LayerIDVal>(n.a);
  a.group = static_cast<StreamAddress::Group>(static_cast<int>(n.b));
  a.effect_serial = static_cast<int>(n.c);
  a.index = static_cast<int>(n.d);
  if (!p.stream_exists(a)) invalid();
  return a;
}

// One member of a property group: a group or a property.
struct Child {
  // Says which of the two other fields counts. The unused one stays at its default, so members
  // must agree on this flag before their group or address can be compared.
  bool is_group;
  GroupRef group;
  StreamAddress address;
};

// The order of this list is the script's 1-based property numbering: property(), numProperties and
// propertyIndex all go through it, so reordering it renumbers properties for scripts. An AV layer
// has Effects at 1 and Transform at 2; a camera has Transform at 1 and Camera Options at 2.
std::vector<Child> children(Project& p, const GroupRef& g) {
  const Layer& l = resolve_layer(p, g.layer);
  std::vector<Child> out;
  auto add_group = [&](int type, int serial) {
    Child c{true, GroupRef{g.layer, type, serial}, StreamAddress{}};
    out.push_back(c);
  };
  auto add_property = [&](StreamAddress::Group group, int serial, int index) {
    StreamAddress a;
    a.layer = g.layer;
    a.group = group;
    a.effect_serial = serial;
    a.index = index;
    out.push_back(Child{false, GroupRef{}, a});
  };
  switch (g.type) {
    case kRootGroup:
      if (has_effect_parade(l)) add_group(kEffectParade, 0);
      add_group(kTransformGroup, 0);
      if (l.is_camera()) add_group(kCameraOptionsGroup, 0);
      break;
    case kEffectParade:
      for (int serial : l.effects) add_group(kEffectGroup, serial);
      break;
    case kTransformGroup:
      for (int t = 0; t < kTransformPropCount; ++t) {
        // Leaving these two out shifts what follows. Orientation is property 7 in an AV layer's
        // Transform group, where Scale is 6, but property 6 in a camera's. The separated X, Y and
        // Z positions are listed whether or not Position is separated.
        if (l.is_camera() && (t == kScale || t == kOpacity)) continue;
        add_property(StreamAddress::Group::Transform, 0, t);
      }
      break;
    case kCameraOptionsGroup:
      add_property(StreamAddress::Group::CameraOptions, 0, 0);
      break;
    case kEffectGroup: {
      const EffectInstance* fx = p.effect(g.serial);
      // Parameter 0 is the effect's input layer and not a property, so the loop starts at 1 and a
      // parameter's property number equals its parameter index. The null test in the condition
      // gives an empty list when the instance is missing.
      for (size_t i = 1; fx != nullptr && i < fx->params.size(); ++i) {
        add_property(StreamAddress::Group::EffectParam, g.serial, static_cast<int>(i));
      }
      break;
    }
    default:
      break;
  }
  return out;
}

// These are the names property() tries first. An effect group answers with the match name of its
// effect, so two copies of one effect on a layer share it, and a lookup by match name finds the
// upper one.
std::string group_match_name(Project& p, const GroupRef& g) {
  switch (g.type) {
    case kRootGroup: {
      const Layer& l = resolve_layer(p, g.layer);
      return l.is_camera() ? "ADBE Camera Layer" : l.type == AEGP_ObjectType_LIGHT ? "ADBE Light Layer" : "ADBE AV Layer";
    }
    case kEffectParade:
      return kEffectParadeMatchName;
    case kTransformGroup:
      return kTransformGroupMatchName;
    case kCameraOptionsGroup:
      return kCameraOptionsMatchName;
    case kEffectGroup: {
      const EffectInstance* fx = p.effect(g.serial);
      // Yields an empty text when the instance or its effect is missing, so building a list of
      // names does not fail on one member.
      return fx != nullptr && fx->effect != nullptr ? fx->effect->match_name : "";
    }
    default:
      return "";
  }
}

// The display name counterpart of group_match_name(). An effect's name comes from its instance, so
// two copies of the same effect can be told apart here where their match names cannot.
std::string group_name(Project& p, const GroupRef& g) {
  switch (g.type) {
    case kRootGroup:
      return resolve_layer(p, g.layer).name;
    case kEffectParade:
      return "Effects";
    case kTransformGroup:
      return "Transform";
    case kCameraOptionsGroup:
      return "Camera Options";
    case kEffectGroup: {
      const EffectInstance* fx = p.effect(g.serial);
      return fx != nullptr && fx->effect != nullptr ? fx->display_name() : "";
    }
    default:
      return "";
  }
}

std::string property_match_name(Project& p, const StreamAddress& a) {
  if (a.group == StreamAddress::Group::EffectParam) {
    // Dereferences without a check, which holds because the addresses come from resolve_property()
    // or children(), and both have already confirmed the instance and the index.
    return p.effect(a.effect_serial)->params[static_cast<size_t>(a.index)].match_name;
  }
  if (a.group == StreamAddress::Group::CameraOptions) return kCameraZoomMatchName;
  return kTransformMatchNames[a.index];
}

std::string property_name(Project& p, const StreamAddress& a) {
  if (a.group == StreamAddress::Group::EffectParam) {
    return p.effect(a.effect_serial)->params[static_cast<size_t>(a.index)].def.name;
  }
  const Layer& l = resolve_layer(p, a.layer);
  if (a.group == StreamAddress::Group::CameraOptions) return l.zoom.name;
  if (a.index == kAnchorPoint && l.is_camera()) return "Point of Interest";
  // A 2-D layer has one rotation and calls it "Rotation"; once the layer is 3-D the same stream
  // goes by its name from the table. A lookup by display name therefore depends on the 3-D switch,
  // while the match name stays the same.
  if (a.index == kRotateZ && !l.three_d && !l.is_camera()) return "Rotation";
  return kTransformDisplayNames[a.index];
}

// The group a group or a property sits in; false for a layer (the root).
bool parent_group(const Node& n, GroupRef* out) {
  const auto layer = static_cast<AEGP_LayerIDVal>(n.a);
  if (n.kind == NodeKind::Group) {
    const int type = static_cast<int>(n.b);
    *out = GroupRef{layer, type == kEffectGroup ? kEffectParade : kRootGroup, 0};
    return true;
  }
  if (n.kind == NodeKind::Property) {
    switch (static_cast<StreamAddress::Group>(static_cast<int>(n.b))) {
      case StreamAddress::Group::Transform:
        *out = GroupRef{layer, kTransformGroup, 0};
        break;
      case StreamAddress::Group::CameraOptions:
        *out = GroupRef{layer, kCameraOptionsGroup, 0};
        break;
      default:
        *out = GroupRef{layer, kEffectGroup, static_cast<int>(n.c)};
        break;
    }
    return true;
  }
  return false;
}

// The 1-based place of a child in its group's members.
int index_in(Project& p, const GroupRef& parent, const Child& me) {
  const std::vector<Child> members = children(p, parent);
  for (size_t i = 0; i < members.size(); ++i) {
    const Child& c = members[i];
    // A group and a property must not be compared: the half of a Child that is not in use holds
    // defaults and could match by accident.
    if (c.is_group != me.is_group) continue;
    if (c.is_group ? c.group == me.group : same_address(c.address, me.address)) return static_cast<int>(i) + 1;
  }
  invalid();
}

// The comp time a layer's properties are read at: its comp's current time.
double comp_time_of(Project& p, AEGP_LayerIDVal layer) {
  Comp* c = nullptr;
  resolve_layer(p, layer, &c);
  return c->current_time;
}

// --- values ---

// How many numbers a property's value has: its stream's dimensions (a 2-D layer's position keeps
// three numbers, as its stream does).
int value_dims(Project& p, const StreamAddress& a) {
  const StreamState* st = p.stream_state(a);
  // A stream without a value has 0 dimensions, as has an address that leads to no stream.
  return st == nullptr ? 0 : dimensions(st->kind);
}

// A single number goes to the script as a number and not as an array of one, matching what
// read_new_value() accepts back. A script can so pass a value it read straight to setValue.
void push_value(duk_context* ctx, const Value& v, int dims) {
  if (dims == 1) {
    duk_push_number(ctx, v.v[0]);
    return;
  }
  push_number_array(ctx, std::vector<double>(v.v, v.v + dims));
}

void require_finite(double v) {
  if (!std::isfinite(v)) fail("value must be a finite number");
}

// A value a script sets, checked against the property's kind: a number for 1-D, an array of
// exactly its dimensions otherwise ([x, y] accepted for a 3-D value, z kept from `keep`).
Value read_new_value(duk_context* ctx, duk_idx_t idx, int dims, const Value& keep) {
  Value v;
  if (dims == 1) {
    // A one-element array is refused here: setting Opacity to [50] raises a TypeError, setting it
    // to 50 works.
    if (!duk_is_number(ctx, idx)) type_fail("value must be a number");
    v.v[0] = duk_get_number(ctx, idx);
    require_finite(v.v[0]);
    return v;
  }
  if (!duk_is_array(ctx, idx)) type_fail("value must be an array of " + std::to_string(dims) + " numbers");
  const std::vector<double> xs = require_number_array(ctx, idx, "value");
  // Setting a 3-D position of (0, 0, -500) to [10, 20] gives (10, 20, -500). The short form is
  // admitted for three dimensions alone; two numbers for a colour, or three for a 2-D point, raise
  // an error that names both counts.
  const bool short_3d = dims == 3 && xs.size() == 2;
  if (xs.size() != static_cast<size_t>(dims) && !short_3d) {
    fail("value must have " + std::to_string(dims) + " dimensions, not " + std::to_string(xs.size()));
  }
  for (size_t i = 0; i < xs.size(); ++i) {
    require_finite(xs[i]);
    v.v[i] = xs[i];
  }
  if (short_3d) v.v[2] = keep.v[2];
  return v;
}

// Whether v is within [lo, hi] as a float slider keeps its bounds (single precision), without
// converting a double out of float range.
bool within_float(double v, float lo, float hi) {
  // Converting a double beyond float range to float is undefined in C++, so such values are turned
  // away before the cast.
  if (v > static_cast<double>(FLT_MAX) || v < -static_cast<double>(FLT_MAX)) return false;
  // The value is rounded the way the bounds were. A lower bound of 0.1 stored as a float is
  // slightly above the double 0.1, so comparing in double precision would reject a script that
  // sets exactly the minimum; after the cast the two are equal.
  const float f = static_cast<float>(v);
  return f >= lo && f <= hi;
}

// Raises "value out of range" when an effect parameter's definition does not admit the value.
void check_range(Project& p, const StreamAddress& a, const Value& v) {
  // Opacity is the one transform property with limits here. The others, and the camera's zoom,
  // pass with whatever finite value read_new_value() let through.
  if (a.group == StreamAddress::Group::Transform && a.index == kOpacity) {
    if (v.v[0] < 0 || v.v[0] > 100) fail("value out of range");
    return;
  }
  if (a.group != StreamAddress::Group::EffectParam) return;
  const PF_ParamDef& def = p.effect(a.effect_serial)->params[static_cast<size_t>(a.index)].def;
  const PF_ParamDefUnion& u = def.u;
  bool ok = true;
  switch (def.param_type) {
    case PF_Param_SLIDER:
      ok = v.v[0] >= u.sd.valid_min && v.v[0] <= u.sd.valid_max;
      break;
    case PF_Param_FIX_SLIDER:
      // Fixed sliders keep their bounds in 16.16 fixed point, so dividing by 65536 brings them to
      // the script's scale: a stored maximum of 6553600 admits values up to 100.
      ok = v.v[0] >= u.fd.valid_min / 65536.0 && v.v[0] <= u.fd.valid_max / 65536.0;
      break;
    case PF_Param_FLOAT_SLIDER:
      ok = within_float(v.v[0], u.fs_d.valid_min, u.fs_d.valid_max);
      break;
    case PF_Param_ANGLE:
      // An angle has a range only when its definition gives one.
      if (u.ad.valid_min < u.ad.valid_max) {
        ok = v.v[0] >= u.ad.valid_min / 65536.0 && v.v[0] <= u.ad.valid_max / 65536.0;
      }
      break;
    case PF_Param_CHECKBOX:
      ok = v.v[0] == 0 || v.v[0] == 1;
      break;
    case PF_Param_POPUP:
      // Popup values are 1-based and whole: with three choices 1, 2 and 3 pass, while 0, 4 and 1.5
      // raise.
      ok = v.v[0] == std::floor(v.v[0]) && v.v[0] >= 1 && v.v[0] <= u.pd.num_choices;
      break;
    case PF_Param_COLOR:
      for (int d = 0; d < 4; ++d) ok = ok && v.v[d] >= 0 && v.v[d] <= 1;
      break;
    default:
      // Kinds without a case, such as points, are not limited here.
      break;
  }
  if (!ok) fail("value out of range");
}

// Why the model refused to write a stream it holds: Position and its separated dimensions.
[[noreturn]] void refused(Project& p, const StreamAddress& a) {
  if (a.group == StreamAddress::Group::Transform) {
    if (a.index == kPosition) fail("Position cannot be set while its dimensions are separated");
    if (a.index >= kPositionX && a.index <= kPositionZ) {
      fail(property_name(p, a) + " cannot be set while Position's dimensions are not separated");
    }
  }
  fail("the property cannot be set");
}

// A valued stream of a property node, or an error naming what is asked of it.
StreamState& valued_stream(Project& p, const StreamAddress& a, const char* what) {
  // The caller's name for the operation starts the message, as in: setValue: the property "X" has
  // no value. Callers that need no state from it still call it for this check, before they read or
  // write.
  StreamState* st = p.stream_state(a);
  if (st == nullptr) invalid();
  if (st->kind == ValueKind::None) fail(std::string(what) + ": the property " + quoted(property_name(p, a)) + " has no value");
  return *st;
}

// --- separated dimensions ---

void separate_position(Project& p, Layer& l, bool separate) {
  // The streams are edited directly and not through the model's write calls, so the whole switch
  // shows in the write log as the single entry recorded at the end. Expressions stay where they
  // are on either path.
  Stream& pos = l.prop(kPosition);
  Stream* dims[3] = {&l.prop(kPositionX), &l.prop(kPositionY), &l.prop(kPositionZ)};
  if (separate) {
    // Each dimension takes its part of the value and of every key.
    for (int d = 0; d < 3; ++d) {
      dims[d]->value = Value::of(pos.value.v[d]);
      dims[d]->keys.clear();
      for (const Keyframe& k : pos.keys) dims[d]->keys.push_back(Keyframe{k.time, Value::of(k.value.v[d])});
    }
    // Emptied only after all three dimensions have copied their share. Position's static value is
    // left in place but is stale from now on; the way back rebuilds it from the dimensions.
    pos.keys.clear();
  } else {
    // Position gets a key wherever a dimension had one, holding all three there.
    std::vector<double> times;
    for (const Stream* s : dims) {
      for (const Keyframe& k : s->keys) times.push_back(k.time);
    }
    // Two dimensions with a key at the same time put that time in the list twice. This does no
    // harm, as set_key() replaces the key already there.
    std::sort(times.begin(), times.end());
    pos.value = Value::of(dims[0]->value.v[0], dims[1]->value.v[0], dims[2]->value.v[0]);
    pos.keys.clear();
    for (double t : times) {
      Value v;
      // Dimensions without a key at this time are interpolated. With X going from 0 at time 0 to
      // 100 at time 2, one Y key of 50 at time 1 and Z fixed at 5, Position gets (0, 50, 5), (50,
      // 50, 5) and (100, 50, 5) at times 0, 1 and 2.
      for (int d = 0; d < 3; ++d) v.v[d] = dims[d]->keyed(t, dims[d]->value).v[0];
      pos.set_key(t, v);
    }
    // The dimensions' keys go last, since the loop above still samples them for each new Position
    // key.
    for (Stream* s : dims) s->keys.clear();
  }
  l.position_separated = separate;
  StreamAddress a;
  a.layer = l.id;
  a.group = StreamAddress::Group::Transform;
  a.index = kPosition;
  p.record_write(std::string(kSource) + ": " + p.describe(a) + " dimensions separated = " + (separate ? "true" : "false"));
}

// --- layers ---

std::string layer_label(const Layer& l) { return quoted(l.name); }

// The label is taken from the layer as it is at this moment, so for a rename the caller has to
// record before it changes the name.
void record_layer_write(Project& p, const Layer& l, const std::string& what) {
  p.record_write(std::string(kSource) + ": layer " + layer_label(l) + " " + what);
}

// A layer argument: a layer object of the same comp as `self` (or, with allow_null, null).
Layer* layer_argument(duk_context* ctx, Project& p, duk_idx_t idx, const Comp* same_comp, bool allow_null) {
  // Just null stands for "no layer". Undefined falls through to the TypeError, so a misspelt
  // variable does not quietly remove a parent.
  if (allow_null && duk_is_null(ctx, idx)) return nullptr;
  Node n;
  if (!read_node(ctx, idx, &n) || n.kind != NodeKind::Layer) type_fail("a layer is expected");
  Comp* c = nullptr;
  Layer& l = resolve_layer(p, static_cast<AEGP_LayerIDVal>(n.a), &c);
  // Comps can be compared by address because the project keeps them at a stable place for as long
  // as they live.
  if (same_comp != nullptr && c != same_comp) fail("the layer is in another comp");
  return &l;
}

// Whether a matrix only moves points (no rotation or scale).
bool translation_only(const A_Matrix4& m) {
  for (int r = 0; r < 3; ++r) {
    for (int c = 0; c < 3; ++c) {
      if (std::fabs(m.mat[r][c] - (r == c ? 1.0 : 0.0)) > 1e-9) return false;
    }
  }
  return true;
}

// Parents a layer. With keep_place the layer keeps its place in the comp, as the host's `parent`
// does: the test host models that only where the old and new parents merely move their children
// (no rotation or scale) and the layer's position is a plain static value; anything else is an
// error rather than a silent jump.
void set_parent(Project& p, Comp& comp, Layer& l, Layer* parent, bool keep_place) {
  if (parent != nullptr) {
    if (parent == &l) fail("a layer cannot be its own parent");
    const Layer* at = parent;
    // Walks up from the new parent looking for the layer itself. If A hangs on B and B on C, then
    // parenting C to A visits A, then B, finds C as B's parent and raises. The depth limit ends
    // the walk even if the chain already loops. The checks run before the first write, so a
    // refused call changes nothing.
    for (int depth = 0; at != nullptr && depth <= kMaxParentDepth; ++depth) {
      if (at->parent == l.id) fail("the parent would make a parent loop");
      at = at->parent != 0 ? p.layer(at->parent) : nullptr;
    }
  }
  const Layer* old_parent = l.parent != 0 ? p.layer(l.parent) : nullptr;
  if (keep_place && old_parent != parent) {
    // The place is kept for this one moment: a parent that is animated is measured at the comp's
    // current time, and at other times the layer may stand elsewhere than before.
    const double t = comp.current_time;
    const A_Matrix4 from = old_parent != nullptr ? layer_to_world(p, *old_parent, t) : A_Matrix4{};
    const A_Matrix4 to = parent != nullptr ? layer_to_world(p, *parent, t) : A_Matrix4{};
    // With no parent there is no matrix to judge, and the empty one would fail the test as it is
    // all zeros; the null test in front covers that case.
    const bool from_moves = old_parent == nullptr || translation_only(from);
    const bool to_moves = parent == nullptr || translation_only(to);
    const StreamState& pos = l.position_separated ? static_cast<const StreamState&>(l.prop(kPositionX)) : l.prop(kPosition);
    // One shift added to a static value moves the layer as a whole. Keys would each need it, and
    // an expression would override it, so either one rules this path out. When the dimensions are
    // separated, all three streams are examined.
    const bool plain = l.position_separated ? (l.prop(kPositionX).keys.empty() && l.prop(kPositionY).keys.empty() &&
                                               l.prop(kPositionZ).keys.empty() && !l.prop(kPositionX).has_expression() &&
                                               !l.prop(kPositionY).has_expression() && !l.prop(kPositionZ).has_expression())
                                            : pos.keys.empty() && !pos.has_expression();
    if (!from_moves || !to_moves || !plain) {
      fail("the test host keeps a layer's place on parenting only for parents without rotation or scale and a "
           "static position; use setParentWithJump");
    }
    double shift[3];
    for (int d = 0; d < 3; ++d) {
      // Comp position is parent translation plus own position, so the difference between the two
      // parents goes into the layer. A layer at x = 10 under a parent at x = 100 that loses its
      // parent gets a shift of 100 and a new x of 110.
      shift[d] = (old_parent != nullptr ? from.mat[3][d] : 0.0) - (parent != nullptr ? to.mat[3][d] : 0.0);
    }
    StreamAddress a;
    a.layer = l.id;
    a.group = StreamAddress::Group::Transform;
    if (l.position_separated) {
      for (int d = 0; d < 3; ++d) {
        a.index = kPositionX + d;
        const Value v = p.static_value(a);
        // A dimension that does not move is not written, which keeps an unchanged axis out of the
        // write log. Position below is written as a whole, even when the shift is zero.
        if (shift[d] != 0) p.set_static_value(a, Value::of(v.v[0] + shift[d]), kSource);
      }
    } else {
      a.index = kPosition;
      const Value v = p.static_value(a);
      p.set_static_value(a, Value::of(v.v[0] + shift[0], v.v[1] + shift[1], v.v[2] + shift[2]), kSource);
    }
  }
  l.parent = parent != nullptr ? parent->id : 0;
  record_layer_write(p, l, "parent = " + (parent != nullptr ? layer_label(*parent) : std::string("none")));
}

// Moves a layer to a 0-based index of its comp.
void move_to(Project& p, Layer& l, size_t index) {
  // The model numbers layers from 0 and scripts number them from 1, so the log entry shows the
  // index as the script would read it from layer.index.
  if (!p.move_layer(l.id, index)) fail("the layer cannot be moved there");
  record_layer_write(p, l, "moved to index " + std::to_string(index + 1));
}

// --- script objects ---

// Pushes the script object of a node, making it (with the prototype of its class) the first
// time. Call under the host's lock.
void push_node(duk_context* ctx, Project& p, const Node& n) {
  // Looking the object up first is what makes comp.layer(1) === comp.layer(1) true, and it keeps
  // properties a script added to the object. A hit returns without asking the model whether the
  // node still exists; that is found out when a member of the object is used.
  const std::string key = node_key(n);
  push_stash_slot(ctx, kObjectsSlot);
  duk_get_prop_lstring(ctx, -1, key.data(), key.size());
  if (duk_is_object(ctx, -1)) {
    duk_remove(ctx, -2);
    return;
  }
  // A miss leaves undefined on top, which goes, while the table stays on the stack below the new
  // object until the end.
  duk_pop(ctx);
  const char* cls = "Object";
  switch (n.kind) {
    case NodeKind::App:
      cls = "Application";
      break;
    case NodeKind::Project:
      cls = "Project";
      break;
    case NodeKind::Item: {
      // The class is chosen from the model's type when the object is first made, and stays with
      // the object.
      const Item& i = resolve_item(p, n);
      cls = i.type == AEGP_ItemType_COMP ? "CompItem" : i.type == AEGP_ItemType_FOLDER ? "FolderItem" : "FootageItem";
      break;
    }
    case NodeKind::Layers:
      cls = "LayerCollection";
      break;
    case NodeKind::Layer: {
      const Layer& l = resolve_layer(p, static_cast<AEGP_LayerIDVal>(n.a));
      cls = l.is_camera() ? "CameraLayer" : l.type == AEGP_ObjectType_LIGHT ? "LightLayer" : "AVLayer";
      break;
    }
    case NodeKind::Group:
      cls = "PropertyGroup";
      break;
    case NodeKind::Property:
      cls = "Property";
      break;
  }
  const duk_idx_t obj = duk_push_object(ctx);
  duk_push_int(ctx, static_cast<int>(n.kind));
  duk_put_prop_string(ctx, obj, kKindKey);
  const double ids[4] = {n.a, n.b, n.c, n.d};
  for (int i = 0; i < 4; ++i) {
    duk_push_number(ctx, ids[i]);
    duk_put_prop_string(ctx, obj, kIdKeys[i]);
  }
  push_stash_slot(ctx, proto_slot(cls));
  duk_set_prototype(ctx, obj);
  duk_dup(ctx, obj);
  // Stores a second reference in the table, with the table at -3 below the object and its copy.
  // From then on the stash keeps the object alive for as long as the engine, even when the script
  // has dropped it.
  duk_put_prop_lstring(ctx, -3, key.data(), key.size());
  duk_remove(ctx, -2);  // the table
}

// --- binding helpers ---

using Lock = std::lock_guard<std::recursive_mutex>;

// A 1-based index argument in 1..count, or an error.
size_t index_argument(duk_context* ctx, duk_idx_t idx, size_t count, const char* what) {
  const double i = require_number(ctx, idx, what);
  // Written as a negated range so that NaN, for which both comparisons are false, is refused too.
  // With a count of 3, the values 0, 4 and 2.5 raise; with a count of 0 nothing passes. Callers
  // subtract 1 to index their vector.
  if (!(i >= 1 && i <= static_cast<double>(count)) || i != std::floor(i)) {
    fail(std::string(what) + " " + number_text(i) + " is out of range (1.." + std::to_string(count) + ")");
  }
  return static_cast<size_t>(i);
}

// For times and durations: infinity or NaN would otherwise spread into layer times and keys, where
// later comparisons no longer order properly.
double finite_argument(duk_context* ctx, duk_idx_t idx, const char* what) {
  const double v = require_number(ctx, idx, what);
  if (!std::isfinite(v)) fail(std::string(what) + " must be a finite number");
  return v;
}

// Installs the object model in one engine. The binder is a temporary that is gone when bind()
// returns, while the functions it registers live on in the engine, so they must not capture it:
// they hold the host's address and copies of names and handlers. The host has to outlive the
// engine for that reason.
class Binder {
 public:
  Binder(ScriptEngine& engine, Host& host) : engine_(engine), ctx_(engine.ctx()), host_(host) {}

  void bind();

 private:
  using Getter = std::function<void(duk_context*, Project&, const Node&)>;
  using Setter = std::function<void(duk_context*, Project&, const Node&)>;
  using Method = std::function<duk_ret_t(duk_context*, Project&, const Node&)>;

  // Makes a class: a constructor that cannot be called (for instanceof) and its prototype, which
  // inherits from the base class's.
  void make_class(const char* name, const char* base);
  // Members of a class's prototype. A getter pushes the value; a setter reads argument 0. An
  // accessor without a setter raises an error when assigned.
  void getter(const char* cls, const char* name, Getter get, Setter set = nullptr);
  // The handler pushes its result and returns how many values it pushed: 1, or 0 when the script
  // is to see undefined.
  void method(const char* cls, const char* name, Method fn);

  void bind_app();
  void bind_items();
  void bind_layers();
  void bind_groups();
  void bind_properties();
  void bind_enums();

  Project& project() { return host_.project(); }

  ScriptEngine& engine_;
  duk_context* ctx_;
  Host& host_;
};

void Binder::make_class(const char* name, const char* base) {
  // Copied into a string because the functions below keep it and run later, when the caller's
  // pointer need not be valid any more.
  const std::string cls = name;
  duk_push_global_object(ctx_);
  engine_.push_function([cls](duk_context*) -> duk_ret_t { type_fail(cls + " objects cannot be created by a script"); });
  const duk_idx_t ctor = duk_get_top_index(ctx_);
  const duk_idx_t proto = duk_push_object(ctx_);
  // The base class must have been made already. If its slot were still empty, undefined would be
  // set as the prototype and the class would silently lose the inherited members.
  if (base != nullptr) {
    push_stash_slot(ctx_, proto_slot(base));
    duk_set_prototype(ctx_, proto);
  }
  duk_dup(ctx_, ctor);
  duk_put_prop_string(ctx_, proto, "constructor");
  engine_.define_function(proto, "toString", [cls](duk_context* ctx) -> duk_ret_t {
    push_string(ctx, "[object " + cls + "]");
    return 1;
  }, 0);
  duk_push_global_stash(ctx_);
  duk_dup(ctx_, proto);
  // The stash copy is the one the C++ side uses. A script that overwrites the global class name
  // therefore does not change which prototype new objects get.
  duk_put_prop_string(ctx_, -2, proto_slot(name).c_str());
  duk_pop(ctx_);
  // From here the stack is taken down in order: the prototype goes into the constructor, the
  // constructor into the global object, and the last pop removes the global object.
  duk_put_prop_string(ctx_, ctor, "prototype");
  duk_put_prop_string(ctx_, -2, name);
  duk_pop(ctx_);
}

void Binder::getter(const char* cls, const char* name, Getter get, Setter set) {
  Host* host = &host_;
  const std::string member = name;
  push_stash_slot(ctx_, proto_slot(cls));
  duk_push_string(ctx_, name);
  engine_.push_function([host, get](duk_context* ctx) -> duk_ret_t {
    const Node n = this_node(ctx);
    // Taken for the length of one access and not for the whole script, so other threads get at the
    // project between a script's calls. The mutex is recursive, so a thread that already holds it
    // can come through here again.
    Lock lock(host->mutex());
    get(ctx, host->project(), n);
    return 1;
  }, 0);
  // A setter is installed even for a read-only member. Without one, an assignment in non-strict
  // script code would be ignored without a word; this way the script gets an error naming the
  // member.
  engine_.push_function([host, set, member](duk_context* ctx) -> duk_ret_t {
    if (!set) fail(member + " is read-only");
    const Node n = this_node(ctx);
    Lock lock(host->mutex());
    set(ctx, host->project(), n);
    return 0;
  }, 1);
  // At this point the stack holds prototype, name, getter and setter, which puts the prototype at
  // -4. The call takes the upper three, and the pop below removes the prototype.
  duk_def_prop(ctx_, -4, DUK_DEFPROP_HAVE_GETTER | DUK_DEFPROP_HAVE_SETTER | DUK_DEFPROP_SET_CONFIGURABLE |
                             DUK_DEFPROP_CLEAR_ENUMERABLE);
  duk_pop(ctx_);
}

void Binder::method(const char* cls, const char* name, Method fn) {
  Host* host = &host_;
  push_stash_slot(ctx_, proto_slot(cls));
  // The node is read from the script object before the lock is taken, since that touches the
  // script engine alone. The model is first looked at inside the handler.
  engine_.define_function(-1, name, [host, fn](duk_context* ctx) -> duk_ret_t {
    const Node n = this_node(ctx);
    Lock lock(host->mutex());
    return fn(ctx, host->project(), n);
  });
  duk_pop(ctx_);
}

void Binder::bind() {
  // The object table comes first because push_node() looks into it, and bind_app() already makes
  // the app object.
  duk_push_global_stash(ctx_);
  duk_push_object(ctx_);
  duk_put_prop_string(ctx_, -2, kObjectsSlot);
  duk_pop(ctx_);

  // Bases are made before the classes that inherit from them, and all classes before members are
  // added. Layer inherits from PropertyGroup, so matchName, property() and the transform shortcuts
  // work on layers without being bound a second time.
  make_class("Application", nullptr);
  make_class("Project", nullptr);
  make_class("Item", nullptr);
  make_class("AVItem", "Item");
  make_class("CompItem", "AVItem");
  make_class("FootageItem", "AVItem");
  make_class("FolderItem", "Item");
  make_class("LayerCollection", nullptr);
  make_class("PropertyBase", nullptr);
  make_class("PropertyGroup", "PropertyBase");
  make_class("Property", "PropertyBase");
  make_class("Layer", "PropertyGroup");
  make_class("AVLayer", "Layer");
  make_class("CameraLayer", "Layer");
  make_class("LightLayer", "Layer");

  bind_enums();
  bind_app();
  bind_items();
  bind_layers();
  bind_groups();
  bind_properties();
}

// Numbers of our own: scripts compare against the names.
enum PropertyValueTypeCode {
  kNoValue = 6101,
  kThreeDSpatial,
  kThreeD,
  kTwoDSpatial,
  kTwoD,
  kOneD,
  kColor,
  kCustomValue,
};
// The two lists start far enough apart not to meet: value types run from 6101 to 6108 and property
// types from 6201 to 6203, so a script that compares a code with a name from the wrong list gets
// false.
enum PropertyTypeCode { kPropertyType = 6201, kIndexedGroup, kNamedGroup };

void Binder::bind_enums() {
  const std::pair<const char*, int> value_types[] = {
      {"NO_VALUE", kNoValue}, {"ThreeD_SPATIAL", kThreeDSpatial}, {"ThreeD", kThreeD}, {"TwoD_SPATIAL", kTwoDSpatial},
      {"TwoD", kTwoD},        {"OneD", kOneD},                    {"COLOR", kColor},   {"CUSTOM_VALUE", kCustomValue}};
  const std::pair<const char*, int> types[] = {
      {"PROPERTY", kPropertyType}, {"INDEXED_GROUP", kIndexedGroup}, {"NAMED_GROUP", kNamedGroup}};
  duk_push_global_object(ctx_);
  duk_push_object(ctx_);
  for (const auto& t : value_types) {
    duk_push_int(ctx_, t.second);
    duk_put_prop_string(ctx_, -2, t.first);
  }
  duk_put_prop_string(ctx_, -2, "PropertyValueType");
  duk_push_object(ctx_);
  for (const auto& t : types) {
    duk_push_int(ctx_, t.second);
    duk_put_prop_string(ctx_, -2, t.first);
  }
  duk_put_prop_string(ctx_, -2, "PropertyType");
  duk_pop(ctx_);
}

void Binder::bind_app() {
  Host* host = &host_;
  // The undo calls: a group opened inside another merges into it (Project::begin_undo).
  method("Application", "beginUndoGroup", [](duk_context* ctx, Project& p, const Node&) -> duk_ret_t {
    // A missing name becomes an empty one; anything else the script passes is turned into text.
    p.begin_undo(duk_get_top(ctx) > 0 ? to_text(ctx, 0) : std::string());
    return 0;
  });
  method("Application", "endUndoGroup", [](duk_context*, Project& p, const Node&) -> duk_ret_t {
    // An end without an open group is not an error for the script. The call's false result is
    // dropped here, as the project keeps its own list of such mistakes for the test to look at.
    p.end_undo();
    return 0;
  });
  getter("Application", "project", [](duk_context* ctx, Project& p, const Node&) {
    push_node(ctx, p, Node{NodeKind::Project});
  });
  {
    // push_node() reads the model and so needs the lock, which the block gives back before the
    // next function is bound. The app object itself comes from the same table as the others, so it
    // is one object however it is reached.
    Lock lock(host->mutex());
    duk_push_global_object(ctx_);
    push_node(ctx_, project(), Node{NodeKind::App});
    duk_put_prop_string(ctx_, -2, "app");
    duk_pop(ctx_);
  }
  // A global function does not pass through method(), so it takes the lock itself. Nothing is
  // shown and nothing waits: the text is collected for the test to read.
  engine_.define_global_function("alert", [host](duk_context* ctx) -> duk_ret_t {
    const std::string text = duk_get_top(ctx) > 0 ? to_text(ctx, 0) : std::string("undefined");
    Lock lock(host->mutex());
    host->project().alerts.push_back(text);
    return 0;
  });

  getter("Project", "numItems", [](duk_context* ctx, Project& p, const Node&) {
    duk_push_number(ctx, static_cast<double>(p.items.size()));
  });
  method("Project", "item", [](duk_context* ctx, Project& p, const Node&) -> duk_ret_t {
    const size_t i = index_argument(ctx, 0, p.items.size(), "item index");
    push_node(ctx, p, item_node(p.items[i - 1].id));
    return 1;
  });
  method("Project", "itemByID", [](duk_context* ctx, Project& p, const Node&) -> duk_ret_t {
    const double id = require_number(ctx, 0, "item ID");
    // An ID of 0, a fraction such as 2.5 and an ID that no item has all answer null, so a script
    // can probe for an item. Project.item(), by contrast, raises for an index out of range.
    const Item* i = id >= 1 && id == std::floor(id) && id <= 4294967295.0 ? p.item(static_cast<AEGP_ItemID>(id)) : nullptr;
    if (i == nullptr) {
      duk_push_null(ctx);
    } else {
      push_node(ctx, p, item_node(i->id));
    }
    return 1;
  });
  getter("Project", "activeItem", [](duk_context* ctx, Project& p, const Node&) {
    // Covers both no active item (ID 0) and an active item that can no longer be found.
    if (p.item(p.active_item) == nullptr) {
      duk_push_null(ctx);
    } else {
      push_node(ctx, p, item_node(p.active_item));
    }
  });
}

void Binder::bind_items() {
  getter("Item", "id", [](duk_context* ctx, Project& p, const Node& n) {
    duk_push_number(ctx, resolve_item(p, n).id);
  });
  getter(
      "Item", "name", [](duk_context* ctx, Project& p, const Node& n) { push_string(ctx, resolve_item(p, n).name); },
      [](duk_context* ctx, Project& p, const Node& n) {
        Item& i = resolve_item(p, n);
        const std::string name = require_string(ctx, 0, "name");
        i.name = name;
        // A comp's name is held twice, in its item and in the comp, and both are changed together.
        // Messages and log entries about the comp use the second one.
        if (i.comp != nullptr) i.comp->name = name;
        p.record_write(std::string(kSource) + ": item " + std::to_string(i.id) + " name = " + name);
      });
  getter("Item", "typeName", [](duk_context* ctx, Project& p, const Node& n) {
    const Item& i = resolve_item(p, n);
    duk_push_string(ctx, i.type == AEGP_ItemType_COMP ? "Composition" : i.type == AEGP_ItemType_FOLDER ? "Folder" : "Footage");
  });
  getter("AVItem", "width", [](duk_context* ctx, Project& p, const Node& n) {
    const Item& i = resolve_item(p, n);
    // A comp's size is read from the comp itself; the item's own size answers for the other items.
    duk_push_number(ctx, i.comp != nullptr ? i.comp->width : i.width);
  });
  getter("AVItem", "height", [](duk_context* ctx, Project& p, const Node& n) {
    const Item& i = resolve_item(p, n);
    duk_push_number(ctx, i.comp != nullptr ? i.comp->height : i.height);
  });

  // --- comps ---
  getter("CompItem", "pixelAspect", [](duk_context* ctx, Project& p, const Node& n) {
    duk_push_number(ctx, resolve_comp(p, n).pixel_aspect);
  });
  getter("CompItem", "frameDuration", [](duk_context* ctx, Project& p, const Node& n) {
    duk_push_number(ctx, resolve_comp(p, n).frame_duration);
  });
  getter("CompItem", "frameRate", [](duk_context* ctx, Project& p, const Node& n) {
    // Derived on each read and not stored: a frame duration of 1/24 second gives 24.
    duk_push_number(ctx, 1.0 / resolve_comp(p, n).frame_duration);
  });
  getter("CompItem", "duration", [](duk_context* ctx, Project& p, const Node& n) {
    duk_push_number(ctx, resolve_comp(p, n).duration);
  });
  getter("CompItem", "time", [](duk_context* ctx, Project& p, const Node& n) {
    duk_push_number(ctx, resolve_comp(p, n).current_time);
  });
  getter("CompItem", "numLayers", [](duk_context* ctx, Project& p, const Node& n) {
    duk_push_number(ctx, static_cast<double>(resolve_comp(p, n).layers.size()));
  });
  method("CompItem", "layer", [](duk_context* ctx, Project& p, const Node& n) -> duk_ret_t {
    Comp& c = resolve_comp(p, n);
    // A string is taken as a name, even one that looks like a number: layer("2") looks for a layer
    // called 2. The search goes from the top, so of two layers with the same name the upper one is
    // found. An unknown name gives null, whereas a bad index raises.
    if (duk_is_string(ctx, 0)) {
      const std::string name = require_string(ctx, 0, "layer name");
      for (const auto& l : c.layers) {
        if (l->name == name) {
          push_node(ctx, p, layer_node(l->id));
          return 1;
        }
      }
      duk_push_null(ctx);
      return 1;
    }
    const size_t i = index_argument(ctx, 0, c.layers.size(), "layer index");
    push_node(ctx, p, layer_node(c.layers[i - 1]->id));
    return 1;
  });
  getter("CompItem", "layers", [](duk_context* ctx, Project& p, const Node& n) {
    push_node(ctx, p, Node{NodeKind::Layers, static_cast<double>(resolve_comp(p, n).item_id)});
  });
  getter("CompItem", "activeCamera", [](duk_context* ctx, Project& p, const Node& n) {
    const Comp& c = resolve_comp(p, n);
    const Layer* cam = p.active_camera(c, c.current_time);
    if (cam == nullptr) {
      duk_push_null(ctx);
    } else {
      push_node(ctx, p, layer_node(cam->id));
    }
  });
  getter("CompItem", "selectedLayers", [](duk_context* ctx, Project& p, const Node& n) {
    const Comp& c = resolve_comp(p, n);
    const duk_idx_t arr = duk_push_array(ctx);
    duk_uarridx_t k = 0;
    // In layer order, each layer once; an effect of a layer being selected does not select it.
    for (const auto& l : c.layers) {
      // The selection can list a layer more than once, or list just one of its effects. Walking
      // the layers and asking for a matching entry gives top to bottom order without repeats,
      // whatever order the selection was made in.
      const bool selected = std::any_of(c.selection.begin(), c.selection.end(), [&](const Comp::Selected& s) {
        return s.layer == l->id && s.effect < 0;
      });
      if (!selected) continue;
      push_node(ctx, p, layer_node(l->id));
      // The index advances for selected layers alone, so the array has no holes.
      duk_put_prop_index(ctx, arr, k++);
    }
  });

  // --- comp.layers ---
  getter("LayerCollection", "length", [](duk_context* ctx, Project& p, const Node& n) {
    duk_push_number(ctx, static_cast<double>(resolve_comp(p, n).layers.size()));
  });
  method("LayerCollection", "addCamera", [](duk_context* ctx, Project& p, const Node& n) -> duk_ret_t {
    Comp& c = resolve_comp(p, n);
    const std::string name = require_string(ctx, 0, "camera name");
    const std::vector<double> centre = require_number_array(ctx, 1, "centre point");
    if (centre.size() != 2) fail("centre point must have 2 dimensions, not " + std::to_string(centre.size()));
    // All arguments are checked before the camera is added, so a call that raises leaves the comp
    // as it was.
    for (double v : centre) require_finite(v);
    // A two-node camera at the 50 mm zoom looking at the centre point on the comp plane.
    const double z50 = c.width * 50.0 / 36.0;
    Layer& cam = p.add_camera(c, name, z50);
    cam.prop(kAnchorPoint).value = Value::of(centre[0], centre[1], 0);
    cam.prop(kPosition).value = Value::of(centre[0], centre[1], -z50);
    // The separated dimensions get the same numbers, so that they agree with Position from the
    // start.
    for (int d = 0; d < 3; ++d) cam.prop(static_cast<TransformProp>(kPositionX + d)).value = Value::of(cam.prop(kPosition).value.v[d]);
    // A layer made by the model covers practically all time by default; one made by a script spans
    // the comp.
    cam.in_point = 0;
    cam.out_point = c.duration;
    p.record_write(std::string(kSource) + ": comp " + quoted(c.name) + " add camera " + quoted(name));
    push_node(ctx, p, layer_node(cam.id));
    return 1;
  });
  method("LayerCollection", "addNull", [](duk_context* ctx, Project& p, const Node& n) -> duk_ret_t {
    Comp& c = resolve_comp(p, n);
    double duration = c.duration;
    // An undefined argument counts as left out and gives the comp's duration. One that is given
    // must be finite and above 0, which keeps the out point after the in point.
    if (duk_get_top(ctx) > 0 && !duk_is_undefined(ctx, 0)) {
      duration = finite_argument(ctx, 0, "duration");
      if (!(duration > 0)) fail("duration must be above 0");
    }
    std::string name;
    // Takes the lowest number that is free among the comp's layer names: with "Null 1" and "Null
    // 3" present the new one is "Null 2". The loop ends because a comp has a finite number of
    // layers.
    for (int k = 1;; ++k) {
      name = "Null " + std::to_string(k);
      const bool taken = std::any_of(c.layers.begin(), c.layers.end(), [&](const std::unique_ptr<Layer>& l) { return l->name == name; });
      if (!taken) break;
    }
    Layer& null = p.add_null(c, name);
    // The model's null is a 3-D layer, but scripts get a 2-D one and switch it over with
    // threeDLayer when they need depth.
    null.three_d = false;
    null.in_point = 0;
    null.out_point = duration;
    p.record_write(std::string(kSource) + ": comp " + quoted(c.name) + " add null " + quoted(name));
    push_node(ctx, p, layer_node(null.id));
    return 1;
  });
}

void Binder::bind_layers() {
  auto layer_of = [](Project& p, const Node& n) -> Layer& {
    // A member can be applied to another host object with call(). The first ID of a comp is an
    // item ID, so without this test it would be looked up as a layer ID and could hit an unrelated
    // layer.
    if (n.kind != NodeKind::Layer) type_fail("not a layer");
    return resolve_layer(p, static_cast<AEGP_LayerIDVal>(n.a));
  };
  getter("Layer", "id", [layer_of](duk_context* ctx, Project& p, const Node& n) {
    duk_push_number(ctx, layer_of(p, n).id);
  });
  getter("Layer", "index", [layer_of](duk_context* ctx, Project& p, const Node& n) {
    duk_push_number(ctx, p.layer_index(layer_of(p, n)) + 1);
  });
  getter(
      "Layer", "name", [layer_of](duk_context* ctx, Project& p, const Node& n) { push_string(ctx, layer_of(p, n).name); },
      [layer_of](duk_context* ctx, Project& p, const Node& n) {
        Layer& l = layer_of(p, n);
        const std::string name = require_string(ctx, 0, "name");
        // Recorded before the change so that the entry names the layer by its old name and gives
        // the new one as the value. The setters for other members change first and record
        // afterwards.
        record_layer_write(p, l, "name = " + quoted(name));
        l.name = name;
      });
  getter(
      "Layer", "parent",
      [layer_of](duk_context* ctx, Project& p, const Node& n) {
        const Layer& l = layer_of(p, n);
        const Comp* own = p.comp_of(&l);
        Comp* theirs = nullptr;
        const Layer* parent = l.parent != 0 ? p.layer(l.parent, &theirs) : nullptr;
        // A parent that has gone, or that sits in another comp, reads as none.
        if (parent == nullptr || theirs != own) {
          duk_push_null(ctx);
        } else {
          push_node(ctx, p, layer_node(parent->id));
        }
      },
      [layer_of](duk_context* ctx, Project& p, const Node& n) {
        Layer& l = layer_of(p, n);
        Comp* c = p.comp_of(&l);
        // Assigning null removes the parent, and the final true asks set_parent() to keep the
        // layer's place by adjusting its position. That can raise where setParentWithJump would
        // not.
        set_parent(p, *c, l, layer_argument(ctx, p, 0, c, true), true);
      });
  method("Layer", "setParentWithJump", [layer_of](duk_context* ctx, Project& p, const Node& n) -> duk_ret_t {
    Layer& l = layer_of(p, n);
    Comp* c = p.comp_of(&l);
    // Here, unlike in the parent setter, a missing or undefined argument also means no parent. The
    // layer's own position values are left alone, so it appears to jump by whatever the old and
    // new parents differ.
    Layer* parent = duk_get_top(ctx) == 0 || duk_is_undefined(ctx, 0) ? nullptr : layer_argument(ctx, p, 0, c, true);
    set_parent(p, *c, l, parent, false);
    return 0;
  });
  getter(
      "Layer", "label", [layer_of](duk_context* ctx, Project& p, const Node& n) { duk_push_number(ctx, layer_of(p, n).label); },
      [layer_of](duk_context* ctx, Project& p, const Node& n) {
        Layer& l = layer_of(p, n);
        const double v = require_number(ctx, 0, "label");
        // Labels are whole numbers from 0 to 16. The negated form turns NaN away as well.
        if (!(v >= 0 && v <= 16) || v != std::floor(v)) fail("value out of range");
        l.label = static_cast<int>(v);
        record_layer_write(p, l, "label = " + number_text(v));
      });
  getter(
      "Layer", "startTime", [layer_of](duk_context* ctx, Project& p, const Node& n) { duk_push_number(ctx, layer_of(p, n).start); },
      [layer_of](duk_context* ctx, Project& p, const Node& n) {
        Layer& l = layer_of(p, n);
        const double t = finite_argument(ctx, 0, "startTime");
        // The layer moves in time as a whole: its in and out points and keys (layer time) with it.
        const double shift = t - l.start;
        // The shift is worked out before the start is overwritten. A layer that starts at 2 and
        // runs from 3 to 8, moved to start at 5, then runs from 6 to 11. Its keys are stored
        // relative to the start and so need no change.
        l.start = t;
        l.in_point += shift;
        l.out_point += shift;
        record_layer_write(p, l, "startTime = " + number_text(t));
      });
  getter(
      "Layer", "inPoint", [layer_of](duk_context* ctx, Project& p, const Node& n) { duk_push_number(ctx, layer_of(p, n).in_point); },
      [layer_of](duk_context* ctx, Project& p, const Node& n) {
        Layer& l = layer_of(p, n);
        const double t = finite_argument(ctx, 0, "inPoint");
        // The span may not become empty or reversed, so the order of two assignments matters: to
        // move a layer from 0..5 to 6..9, a script sets outPoint first and inPoint second. The
        // opposite order raises.
        if (!(t < l.out_point)) fail("inPoint must be before outPoint");
        l.in_point = t;
        record_layer_write(p, l, "inPoint = " + number_text(t));
      });
  getter(
      "Layer", "outPoint", [layer_of](duk_context* ctx, Project& p, const Node& n) { duk_push_number(ctx, layer_of(p, n).out_point); },
      [layer_of](duk_context* ctx, Project& p, const Node& n) {
        Layer& l = layer_of(p, n);
        const double t = finite_argument(ctx, 0, "outPoint");
        if (!(t > l.in_point)) fail("outPoint must be after inPoint");
        l.out_point = t;
        record_layer_write(p, l, "outPoint = " + number_text(t));
      });
  getter(
      "Layer", "enabled", [layer_of](duk_context* ctx, Project& p, const Node& n) { duk_push_boolean(ctx, layer_of(p, n).video); },
      [layer_of](duk_context* ctx, Project& p, const Node& n) {
        Layer& l = layer_of(p, n);
        l.video = require_boolean(ctx, 0, "enabled");
        record_layer_write(p, l, std::string("enabled = ") + (l.video ? "true" : "false"));
      });
  getter(
      "Layer", "locked", [layer_of](duk_context* ctx, Project& p, const Node& n) { duk_push_boolean(ctx, layer_of(p, n).locked); },
      [layer_of](duk_context* ctx, Project& p, const Node& n) {
        Layer& l = layer_of(p, n);
        l.locked = require_boolean(ctx, 0, "locked");
        record_layer_write(p, l, std::string("locked = ") + (l.locked ? "true" : "false"));
      });
  getter("Layer", "nullLayer", [layer_of](duk_context* ctx, Project& p, const Node& n) {
    duk_push_boolean(ctx, layer_of(p, n).null_layer);
  });
  getter("Layer", "containingComp", [layer_of](duk_context* ctx, Project& p, const Node& n) {
    push_node(ctx, p, item_node(p.comp_of(&layer_of(p, n))->item_id));
  });
  getter("Layer", "selected", [layer_of](duk_context* ctx, Project& p, const Node& n) {
    const Layer& l = layer_of(p, n);
    const Comp* c = p.comp_of(&l);
    duk_push_boolean(ctx, std::any_of(c->selection.begin(), c->selection.end(), [&](const Comp::Selected& s) {
                       // An entry that names an effect of the layer does not count, the same rule
                       // comp.selectedLayers follows.
                       return s.layer == l.id && s.effect < 0;
                     }));
  });
  getter("Layer", "transform", [layer_of](duk_context* ctx, Project& p, const Node& n) {
    push_node(ctx, p, group_node(GroupRef{layer_of(p, n).id, kTransformGroup, 0}));
  });
  method("Layer", "moveBefore", [layer_of](duk_context* ctx, Project& p, const Node& n) -> duk_ret_t {
    Layer& l = layer_of(p, n);
    Layer* other = layer_argument(ctx, p, 0, p.comp_of(&l), false);
    if (other == &l) fail("a layer cannot move before itself");
    const int from = p.layer_index(l), to = p.layer_index(*other);
    // The target is an index after the move. Going from 1 to before the layer at 4, that layer
    // slides up to 3 when the first is lifted out, so 3 is the place directly above it. Going from
    // 4 to before 1, nothing above the target shifts and the answer is 1.
    move_to(p, l, static_cast<size_t>(from < to ? to - 1 : to));
    return 0;
  });
  method("Layer", "moveAfter", [layer_of](duk_context* ctx, Project& p, const Node& n) -> duk_ret_t {
    Layer& l = layer_of(p, n);
    Layer* other = layer_argument(ctx, p, 0, p.comp_of(&l), false);
    if (other == &l) fail("a layer cannot move after itself");
    const int from = p.layer_index(l), to = p.layer_index(*other);
    // The mirror case: from 1 to after the layer at 4, that layer slides up to 3 and the moved one
    // lands at 4. From 4 to after the layer at 1 the result is 2.
    move_to(p, l, static_cast<size_t>(from < to ? to : to + 1));
    return 0;
  });
  method("Layer", "moveToBeginning", [layer_of](duk_context*, Project& p, const Node& n) -> duk_ret_t {
    move_to(p, layer_of(p, n), 0);
    return 0;
  });
  method("Layer", "moveToEnd", [layer_of](duk_context*, Project& p, const Node& n) -> duk_ret_t {
    Layer& l = layer_of(p, n);
    // The comp holds at least this layer, so the subtraction cannot wrap below zero.
    move_to(p, l, p.comp_of(&l)->layers.size() - 1);
    return 0;
  });

  // --- AV layers ---
  getter(
      "AVLayer", "threeDLayer", [layer_of](duk_context* ctx, Project& p, const Node& n) { duk_push_boolean(ctx, layer_of(p, n).three_d); },
      [layer_of](duk_context* ctx, Project& p, const Node& n) {
        Layer& l = layer_of(p, n);
        // Changes the flag and no stream: position and the rotations keep their values and keys.
        // It also decides which display name the Z rotation answers to.
        l.three_d = require_boolean(ctx, 0, "threeDLayer");
        record_layer_write(p, l, std::string("threeDLayer = ") + (l.three_d ? "true" : "false"));
      });
  getter("AVLayer", "width", [layer_of](duk_context* ctx, Project& p, const Node& n) {
    duk_push_number(ctx, layer_of(p, n).width);
  });
  getter("AVLayer", "height", [layer_of](duk_context* ctx, Project& p, const Node& n) {
    duk_push_number(ctx, layer_of(p, n).height);
  });
  getter("AVLayer", "source", [layer_of](duk_context* ctx, Project& p, const Node& n) {
    const Layer& l = layer_of(p, n);
    // Cameras and nulls have no source item, and a source may have been removed; both read as
    // null.
    if (p.item(l.source_item) == nullptr) {
      duk_push_null(ctx);
    } else {
      push_node(ctx, p, item_node(l.source_item));
    }
  });
  getter("CameraLayer", "cameraOption", [layer_of](duk_context* ctx, Project& p, const Node& n) {
    push_node(ctx, p, group_node(GroupRef{layer_of(p, n).id, kCameraOptionsGroup, 0}));
  });
}

void Binder::bind_groups() {
  // --- members every property and group has ---
  getter("PropertyBase", "matchName", [](duk_context* ctx, Project& p, const Node& n) {
    if (n.kind == NodeKind::Property) {
      push_string(ctx, property_match_name(p, resolve_property(p, n)));
    } else {
      push_string(ctx, group_match_name(p, resolve_group(p, n)));
    }
  });
  getter("PropertyBase", "name", [](duk_context* ctx, Project& p, const Node& n) {
    if (n.kind == NodeKind::Property) {
      push_string(ctx, property_name(p, resolve_property(p, n)));
    } else {
      push_string(ctx, group_name(p, resolve_group(p, n)));
    }
  });
  getter("PropertyBase", "propertyIndex", [](duk_context* ctx, Project& p, const Node& n) {
    // A layer's place is its index in the comp, since its parent in the model is the comp and not
    // a property group.
    if (n.kind == NodeKind::Layer) {
      duk_push_number(ctx, p.layer_index(resolve_layer(p, static_cast<AEGP_LayerIDVal>(n.a))) + 1);
      return;
    }
    GroupRef parent;
    parent_group(n, &parent);
    // The flag is set from the node's kind, then the matching half is filled by the resolve
    // function, which also raises if the object has gone. The second effect of a layer gets 2, an
    // anchor point gets 1.
    Child me{n.kind == NodeKind::Group, GroupRef{}, StreamAddress{}};
    if (me.is_group) {
      me.group = resolve_group(p, n);
    } else {
      me.address = resolve_property(p, n);
    }
    duk_push_number(ctx, index_in(p, parent, me));
  });
  // Counts the steps up to the layer: the layer is 0, its groups are 1, effects and the transform
  // and camera properties are 2, effect parameters are 3. It reads the IDs alone, so the getter
  // below resolves the node first.
  auto depth_of = [](const Node& n) {
    if (n.kind == NodeKind::Layer) return 0;
    GroupRef parent;
    parent_group(n, &parent);
    int depth = 1;
    if (parent.type == kEffectParade) depth = 2;
    if (parent.type == kEffectGroup) depth = 3;
    if (parent.type == kTransformGroup || parent.type == kCameraOptionsGroup) depth = 2;
    return depth;
  };
  getter("PropertyBase", "propertyDepth", [depth_of](duk_context* ctx, Project& p, const Node& n) {
    if (n.kind == NodeKind::Property) {
      resolve_property(p, n);
    } else {
      resolve_group(p, n);
    }
    duk_push_number(ctx, depth_of(n));
  });
  // The group n levels up (1: the parent); null above the layer.
  auto push_ancestor = [](duk_context* ctx, Project& p, const Node& n, double levels) {
    // The walk below uses IDs and would happily climb from something that was deleted, so
    // existence is checked once at the start.
    if (n.kind == NodeKind::Property) {
      resolve_property(p, n);
    } else {
      resolve_group(p, n);
    }
    Node at = n;
    for (double k = 0; k < levels; ++k) {
      GroupRef parent;
      // From an effect parameter, 1 level gives the effect, 2 the Effects group, 3 the layer and 4
      // null.
      if (!parent_group(at, &parent)) {
        duk_push_null(ctx);
        return;
      }
      at = group_node(parent);
    }
    push_node(ctx, p, at);
  };
  method("PropertyBase", "propertyGroup", [push_ancestor](duk_context* ctx, Project& p, const Node& n) -> duk_ret_t {
    double levels = 1;
    if (duk_get_top(ctx) > 0 && !duk_is_undefined(ctx, 0)) {
      levels = require_number(ctx, 0, "countUp");
      // The negated range refuses NaN, and the floor test refuses fractions. The upper limit is
      // beyond the deepest chain, so going past the layer still yields null where the number is
      // sensible.
      if (!(levels >= 1 && levels <= 8) || levels != std::floor(levels)) fail("countUp " + number_text(levels) + " is out of range");
    }
    push_ancestor(ctx, p, n, levels);
    return 1;
  });
  getter("PropertyBase", "parentProperty", [push_ancestor](duk_context* ctx, Project& p, const Node& n) {
    push_ancestor(ctx, p, n, 1);
  });
  getter("PropertyBase", "propertyType", [](duk_context* ctx, Project& p, const Node& n) {
    if (n.kind == NodeKind::Property) {
      resolve_property(p, n);
      duk_push_int(ctx, kPropertyType);
      return;
    }
    const GroupRef g = resolve_group(p, n);
    // The Effects group is the indexed one, as its members come and go; the others, layers
    // included, have a fixed set of named members.
    duk_push_int(ctx, g.type == kEffectParade ? kIndexedGroup : kNamedGroup);
  });

  // --- groups ---
  getter("PropertyGroup", "numProperties", [](duk_context* ctx, Project& p, const Node& n) {
    duk_push_number(ctx, static_cast<double>(children(p, resolve_group(p, n)).size()));
  });
  method("PropertyGroup", "property", [](duk_context* ctx, Project& p, const Node& n) -> duk_ret_t {
    const GroupRef g = resolve_group(p, n);
    const std::vector<Child> members = children(p, g);
    auto push_child = [&](const Child& c) {
      push_node(ctx, p, c.is_group ? group_node(c.group) : property_node(c.address));
    };
    if (duk_is_string(ctx, 0)) {
      const std::string name = require_string(ctx, 0, "property name");
      // Match names first, then display names.
      for (int pass = 0; pass < 2; ++pass) {
        for (const Child& c : members) {
          const std::string candidate = c.is_group ? (pass == 0 ? group_match_name(p, c.group) : group_name(p, c.group))
                                                   : (pass == 0 ? property_match_name(p, c.address) : property_name(p, c.address));
          if (candidate == name) {
            push_child(c);
            return 1;
          }
        }
      }
      duk_push_null(ctx);
      return 1;
    }
    // Anything that is not a string has to be a number from 1 to the member count and raises
    // otherwise, whereas an unknown name gives null.
    push_child(members[index_argument(ctx, 0, members.size(), "property index") - 1]);
    return 1;
  });
  // Shortcuts of a layer and its transform group to the transform properties, and of a camera's
  // options group to its zoom. Undefined on other groups; null where the layer lacks the property.
  struct Shortcut {
    const char* name;
    int group;  // kTransformGroup or kCameraOptionsGroup
    int index;
  };
  const Shortcut shortcuts[] = {
      {"anchorPoint", kTransformGroup, kAnchorPoint}, {"pointOfInterest", kTransformGroup, kAnchorPoint},
      {"position", kTransformGroup, kPosition},       {"xPosition", kTransformGroup, kPositionX},
      {"yPosition", kTransformGroup, kPositionY},     {"zPosition", kTransformGroup, kPositionZ},
      {"scale", kTransformGroup, kScale},             {"orientation", kTransformGroup, kOrientation},
      {"xRotation", kTransformGroup, kRotateX},       {"yRotation", kTransformGroup, kRotateY},
      {"zRotation", kTransformGroup, kRotateZ},       {"rotation", kTransformGroup, kRotateZ},
      {"opacity", kTransformGroup, kOpacity},         {"zoom", kCameraOptionsGroup, 0},
  };
  for (const Shortcut& s : shortcuts) {
    // The shortcut is captured by value, because the table is a local array and is gone by the
    // time a script reads the property. Aliases such as anchorPoint and pointOfInterest lead to
    // the same node and so to the same script object.
    getter("PropertyGroup", s.name, [s](duk_context* ctx, Project& p, const Node& n) {
      const GroupRef g = resolve_group(p, n);
      const bool from_transform = s.group == kTransformGroup && (g.type == kRootGroup || g.type == kTransformGroup);
      const bool from_options = s.group == kCameraOptionsGroup && g.type == kCameraOptionsGroup;
      if (!from_transform && !from_options) {
        duk_push_undefined(ctx);
        return;
      }
      // Going through the member list applies its omissions here too: camera.scale gives null
      // because a camera's Transform group has no Scale, while effect.position gives undefined
      // because an effect is no transform group.
      for (const Child& c : children(p, GroupRef{g.layer, s.group, 0})) {
        if (!c.is_group && c.address.index == s.index) {
          push_node(ctx, p, property_node(c.address));
          return;
        }
      }
      duk_push_null(ctx);
    });
  }
}

void Binder::bind_properties() {
  getter("Property", "propertyValueType", [](duk_context* ctx, Project& p, const Node& n) {
    const StreamAddress a = resolve_property(p, n);
    const StreamState* st = p.stream_state(a);
    int code = kNoValue;
    switch (st->kind) {
      case ValueKind::OneD:
        code = kOneD;
        break;
      case ValueKind::TwoD:
        code = kTwoDSpatial;
        break;
      case ValueKind::ThreeD:
        // Among 3-D values, Anchor Point and Position count as spatial; Scale and Orientation, and
        // 3-D effect parameters, do not.
        code = a.group == StreamAddress::Group::Transform && (a.index == kAnchorPoint || a.index == kPosition) ? kThreeDSpatial : kThreeD;
        break;
      case ValueKind::Color:
        code = kColor;
        break;
      case ValueKind::None:
        if (a.group == StreamAddress::Group::EffectParam &&
            p.effect(a.effect_serial)->params[static_cast<size_t>(a.index)].def.param_type == PF_Param_ARBITRARY_DATA) {
          code = kCustomValue;
        }
        break;
    }
    duk_push_int(ctx, code);
  });
  getter("Property", "value", [](duk_context* ctx, Project& p, const Node& n) {
    const StreamAddress a = resolve_property(p, n);
    valued_stream(p, a, "value");
    // Reads at the comp's current time and after expressions, so the number can differ from the
    // one last set with setValue.
    push_value(ctx, p.value_at(a, comp_time_of(p, a.layer), false), value_dims(p, a));
  });
  method("Property", "valueAtTime", [](duk_context* ctx, Project& p, const Node& n) -> duk_ret_t {
    const StreamAddress a = resolve_property(p, n);
    valued_stream(p, a, "valueAtTime");
    const double t = finite_argument(ctx, 0, "time");
    // The time is in comp seconds. The second argument is optional and means "with expressions"
    // when left out.
    const bool pre = duk_get_top(ctx) > 1 && !duk_is_undefined(ctx, 1) ? require_boolean(ctx, 1, "preExpression") : false;
    push_value(ctx, p.value_at(a, t, pre), value_dims(p, a));
    return 1;
  });
  method("Property", "setValue", [](duk_context* ctx, Project& p, const Node& n) -> duk_ret_t {
    const StreamAddress a = resolve_property(p, n);
    StreamState& st = valued_stream(p, a, "setValue");
    const Value v = read_new_value(ctx, 0, dimensions(st.kind), p.static_value(a));
    // With keys the static value is no longer what the property shows, so setting it would seem to
    // do nothing; the script is told to use the other call. This and the range check come before
    // the write, so a failed call leaves the property as it was.
    if (!st.keys.empty()) fail("setValue cannot be used on a property with keyframes; use setValueAtTime");
    check_range(p, a, v);
    if (!p.set_static_value(a, v, kSource)) refused(p, a);
    return 0;
  });
  method("Property", "setValueAtTime", [](duk_context* ctx, Project& p, const Node& n) -> duk_ret_t {
    const StreamAddress a = resolve_property(p, n);
    StreamState& st = valued_stream(p, a, "setValueAtTime");
    const double t = finite_argument(ctx, 0, "time");
    const Layer& l = resolve_layer(p, a.layer);
    // The kept Z is what the keys give at that time, not the static value. A position whose Z runs
    // from 0 at time 0 to 100 at time 2 and is set to [10, 20] at layer time 1 gets (10, 20, 50),
    // so the depth movement survives.
    const Value keep = st.keyed(t - l.start, p.static_value(a));
    const Value v = read_new_value(ctx, 1, dimensions(st.kind), keep);
    check_range(p, a, v);
    // Scripts speak comp time and keys are stored in layer time. On a layer that starts at 2,
    // setting a value at time 5 makes a key at 3.
    if (!p.set_value_at(a, t - l.start, v, kSource)) refused(p, a);
    return 0;
  });
  getter("Property", "numKeys", [](duk_context* ctx, Project& p, const Node& n) {
    const StreamAddress a = resolve_property(p, n);
    const StreamState* st = p.stream_state(a);
    duk_push_number(ctx, static_cast<double>(st->keys.size()));
  });
  method("Property", "keyTime", [](duk_context* ctx, Project& p, const Node& n) -> duk_ret_t {
    const StreamAddress a = resolve_property(p, n);
    const StreamState* st = p.stream_state(a);
    const size_t i = index_argument(ctx, 0, st->keys.size(), "key index");
    // The reverse of the conversion in setValueAtTime: a key stored at 3 on a layer that starts at
    // 2 is reported as 5. With no keys the index check raises for every argument.
    duk_push_number(ctx, st->keys[i - 1].time + resolve_layer(p, a.layer).start);
    return 1;
  });
  method("Property", "keyValue", [](duk_context* ctx, Project& p, const Node& n) -> duk_ret_t {
    const StreamAddress a = resolve_property(p, n);
    const StreamState* st = p.stream_state(a);
    const size_t i = index_argument(ctx, 0, st->keys.size(), "key index");
    push_value(ctx, st->keys[i - 1].value, value_dims(p, a));
    return 1;
  });
  getter(
      "Property", "expression",
      [](duk_context* ctx, Project& p, const Node& n) { push_string(ctx, p.stream_state(resolve_property(p, n))->expression); },
      [](duk_context* ctx, Project& p, const Node& n) {
        const StreamAddress a = resolve_property(p, n);
        valued_stream(p, a, "expression");
        const std::string text = require_string(ctx, 0, "expression");
        // An empty text switches the expression off; any other text switches it on, even if the
        // old one had been disabled by hand.
        p.set_expression(a, text, !text.empty(), kSource);
      });
  getter(
      "Property", "expressionEnabled",
      [](duk_context* ctx, Project& p, const Node& n) {
        duk_push_boolean(ctx, p.stream_state(resolve_property(p, n))->expression_enabled);
      },
      [](duk_context* ctx, Project& p, const Node& n) {
        const StreamAddress a = resolve_property(p, n);
        StreamState& st = valued_stream(p, a, "expressionEnabled");
        const bool on = require_boolean(ctx, 0, "expressionEnabled");
        // A copy is taken because the reference leads into the very stream that set_expression()
        // writes, and the text must come through unchanged while only the switch moves.
        const std::string text = st.expression;
        p.set_expression(a, text, on, kSource);
      });
  getter("Property", "expressionError", [](duk_context* ctx, Project& p, const Node& n) {
    const StreamAddress a = resolve_property(p, n);
    const StreamState* st = p.stream_state(a);
    // A disabled or empty expression reports no error, even when an earlier evaluation left one
    // behind in the state.
    if (!st->has_expression()) {
      duk_push_string(ctx, "");
      return;
    }
    // The error of an evaluation at the comp's current time, so it describes the expression as
    // it stands now.
    p.value_at(a, comp_time_of(p, a.layer), false);
    // The evaluation above is run for the error text it leaves in the state, so its value is
    // dropped and the state is read afterwards.
    st = p.stream_state(a);
    push_string(ctx, st != nullptr ? st->expression_error : std::string());
  });
  getter("Property", "canSetExpression", [](duk_context* ctx, Project& p, const Node& n) {
    duk_push_boolean(ctx, p.stream_state(resolve_property(p, n))->kind != ValueKind::None);
  });
  getter("Property", "isTimeVarying", [](duk_context* ctx, Project& p, const Node& n) {
    const StreamAddress a = resolve_property(p, n);
    const StreamState* st = p.stream_state(a);
    // An enabled expression counts as varying whatever it computes, even a constant.
    bool varying = !st->keys.empty() || st->has_expression();
    if (a.group == StreamAddress::Group::Transform && a.index == kPosition) {
      const Layer& l = resolve_layer(p, a.layer);
      // While Position is separated its own keys are empty and the movement is in the three
      // dimension streams, so they are asked as well.
      for (int d = 0; l.position_separated && d < 3; ++d) {
        const Stream& s = l.prop(static_cast<TransformProp>(kPositionX + d));
        varying = varying || !s.keys.empty() || s.has_expression();
      }
    }
    duk_push_boolean(ctx, varying);
  });
  getter(
      "Property", "dimensionsSeparated",
      [](duk_context* ctx, Project& p, const Node& n) {
        const StreamAddress a = resolve_property(p, n);
        const bool leader = a.group == StreamAddress::Group::Transform && a.index == kPosition;
        // Other properties answer false here, but assigning to them raises.
        duk_push_boolean(ctx, leader && resolve_layer(p, a.layer).position_separated);
      },
      [](duk_context* ctx, Project& p, const Node& n) {
        const StreamAddress a = resolve_property(p, n);
        if (a.group != StreamAddress::Group::Transform || a.index != kPosition) {
          fail("dimensionsSeparated can only be set on Position");
        }
        const bool separate = require_boolean(ctx, 0, "dimensionsSeparated");
        Layer& l = resolve_layer(p, a.layer);
        // Assigning the current state must do nothing. Separating a second time would copy
        // Position's outdated value over the three dimensions and wipe their keys.
        if (separate != l.position_separated) separate_position(p, l, separate);
      });
}

// Closes the undo groups a program left open (beyond those open when it started), each one
// recorded as a problem.
void close_left_open(Project& p, int depth_at_start) {
  // Goes back to the depth found at the start and not to zero, so a group opened by the plug-in
  // around the script stays open. If the depth was 1 and the script leaves it at 3, two groups are
  // closed and two problems noted.
  while (p.undo_depth > depth_at_start) {
    const std::string name = p.undo_groups.empty() ? std::string() : p.undo_groups.back().name;
    p.undo_errors.push_back("a script left the undo group " + quoted(name) + " open");
    p.end_undo();
  }
}

}  // namespace

// The binder lives for this one statement; what it registered stays in the engine. It is meant for
// a fresh engine, since it starts with an empty object table.
void bind_project_model(ScriptEngine& engine, Host& host) { Binder(engine, host).bind(); }

ScriptReply run_project_script(Host& host, const std::string& program, double time_budget_seconds) {
  ScriptReply reply;
  // The program is checked against the older language first, since the engine itself accepts newer
  // syntax. On a problem nothing runs and no engine is made; all findings go into one text, as in
  // "SyntaxError: first; second".
  const std::vector<std::string> problems = es3_syntax_problems(program);
  if (!problems.empty()) {
    reply.error = "SyntaxError:";
    for (size_t i = 0; i < problems.size(); ++i) reply.error += (i == 0 ? " " : "; ") + problems[i];
    return reply;
  }
  int depth_at_start = 0;
  {
    Lock lock(host.mutex());
    // Read before the program starts, as it is the mark close_left_open() returns to. The lock is
    // released again at once and not held while the script runs.
    depth_at_start = host.project().undo_depth;
  }
  ScriptOutcome outcome;
  try {
    // A new engine for each run means that variables and changed globals do not carry over from
    // one script to the next. What persists is the project. The engine is destroyed at the end of
    // this block, before the undo groups are tidied up.
    ScriptEngine engine(time_budget_seconds);
    bind_project_model(engine, host);
    outcome = engine.run(program, "script");
  } catch (const std::exception& e) {
    // Trouble in setting up the engine or binding the model ends up in the reply like a script's
    // own error, and the undo clean-up below still takes place.
    outcome.ok = false;
    outcome.error = std::string("Error: ") + e.what();
  }
  {
    Lock lock(host.mutex());
    close_left_open(host.project(), depth_at_start);
  }
  if (outcome.ok) {
    reply.result = outcome.value;
  } else {
    // A failing script shows in the error text alone: the reply's error code stays 0, because the
    // call to run it did succeed.
    reply.error = outcome.error;
  }
  return reply;
}

}  // namespace nbth
