// The expression engine of the test host (see expressions.h for the context it offers).
//
// Object model: comps, layers, transform groups and camera options are plain objects that carry
// the ID they stand for in a hidden property and inherit accessors from a prototype made once per
// evaluation, so reading `layer.position` looks the stream up in the model at that moment.
// Property objects are Number objects or Arrays whose prototype (inheriting from Number.prototype
// or Array.prototype) carries the property methods. An effect is a native function (so that
// fx("name") works), made once per effect instance and evaluation.
#include "testhost/expressions.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <stdexcept>
#include <vector>

#include "testhost/host.h"
#include "testhost/layer_world.h"
#include "testhost/script_engine.h"

namespace nbth {

namespace {

// --- evaluations under way (cycle detection) ---

struct Frame {
  // Part of the identity of an evaluation: equal addresses in two projects are different streams.
  const Project* project;
  StreamAddress address;
  // Set by a nested evaluation that comes back to a stream further out, and read by the owner of
  // the frame once its script has ended.
  bool cyclic;
};

// The evaluations this thread is inside, outermost first. Nested evaluations start from
// Project::value_at, which a property read inside another evaluation calls.
thread_local std::vector<Frame> t_frames;

// The effect serial is compared for the two effect groups alone; for transform and camera streams
// it says nothing, so a differing value there must not hide a cycle.
bool same_address(const StreamAddress& a, const StreamAddress& b) {
  if (a.layer != b.layer || a.group != b.group || a.index != b.index) return false;
  const bool effect = a.group == StreamAddress::Group::EffectParam || a.group == StreamAddress::Group::Effect;
  return !effect || a.effect_serial == b.effect_serial;
}

// Keeps a stream on the thread's evaluation list for as long as the guard lives, early returns and
// exceptions included. It remembers an index and not a pointer, as a nested push_back may move the
// frames.
class FrameGuard {
 public:
  FrameGuard(const Project& p, const StreamAddress& a) : index_(t_frames.size()) {
    t_frames.push_back(Frame{&p, a, false});
  }
  // Cuts the list back to its length before this guard, which fits guards being destroyed in
  // reverse order.
  ~FrameGuard() { t_frames.resize(index_); }
  bool cyclic() const { return t_frames[index_].cyclic; }
  FrameGuard(const FrameGuard&) = delete;
  FrameGuard& operator=(const FrameGuard&) = delete;

 private:
  size_t index_;
};

// --- one evaluation ---

struct Eval {
  // The native functions bound into the engine capture a plain pointer to this object, so it has
  // to stay where it is for as long as scripts can run. evaluate() keeps both on its stack.
  Project& project;
  ScriptEngine& engine;
  // The stream whose expression is running; thisProperty and the plain `value` are made from it.
  StreamAddress self;
  // Comp seconds, the default for reads that are given no time.
  double time;
};

// Hidden keys (unreachable from script code) and stash slots.
const char* const kLayerKey = DUK_HIDDEN_SYMBOL("nbx_layer");
// Marks comp objects, as the layer key marks layers; this_comp refuses objects without it.
const char* const kCompKey = DUK_HIDDEN_SYMBOL("nbx_comp");
const char* const kGroupKey = DUK_HIDDEN_SYMBOL("nbx_group");
const char* const kSerialKey = DUK_HIDDEN_SYMBOL("nbx_serial");
const char* const kIndexKey = DUK_HIDDEN_SYMBOL("nbx_index");
// 1 when the property object reads its stream before expressions, 0 otherwise.
const char* const kPreKey = DUK_HIDDEN_SYMBOL("nbx_pre");
// The stash is reachable from C code only, so the slot names need no hidden prefix.
const char* const kLayerProto = "nbx_layer_proto";
const char* const kTransformProto = "nbx_transform_proto";
const char* const kCameraOptionProto = "nbx_camera_option_proto";
const char* const kCompProto = "nbx_comp_proto";
const char* const kPropNumberProto = "nbx_prop_number_proto";
const char* const kPropArrayProto = "nbx_prop_array_proto";
// Holds an object that maps an effect's serial, as text, to its function object.
const char* const kEffects = "nbx_effects";
// The built-ins the result conversion calls, saved before any expression code runs so that an
// expression cannot replace them.
const char* const kToString = "nbx_object_to_string";
const char* const kNumberValueOf = "nbx_number_value_of";
const char* const kBooleanValueOf = "nbx_boolean_value_of";

// For things that are missing. Wrong types go through type_fail and bad indexes or lengths through
// range_fail. All three are noreturn, so the code after a failed check can use the pointer or
// value without an else.
[[noreturn]] void fail(const std::string& message) {
  throw_script_error(ScriptErrorKind::Error, message);
}
[[noreturn]] void type_fail(const std::string& message) {
  throw_script_error(ScriptErrorKind::TypeError, message);
}
[[noreturn]] void range_fail(const std::string& message) {
  throw_script_error(ScriptErrorKind::RangeError, message);
}

std::string number_text(double v) {
  char buf[40];
  // 17 significant digits are enough to tell any two doubles apart, at the price of texts such as
  // 0.10000000000000001 for 0.1. The longest result has 24 characters, well within the buffer.
  std::snprintf(buf, sizeof buf, "%.17g", v);
  return buf;
}

// Quotes a name for an error text.
std::string quoted(const std::string& s) {
  return "\"" + s + "\"";
}

// Leaves exactly one more value on the stack, undefined when the slot was not filled. The stash
// itself is removed from beneath it.
void push_stash_slot(duk_context* ctx, const char* slot) {
  duk_push_global_stash(ctx);
  duk_get_prop_string(ctx, -1, slot);
  duk_remove(ctx, -2);
}

void put_hidden_number(duk_context* ctx, duk_idx_t obj, const char* key, double v) {
  // A relative index such as -1 would mean the pushed number after the next line, so it is made
  // absolute first.
  obj = duk_normalize_index(ctx, obj);
  duk_push_number(ctx, v);
  duk_put_prop_string(ctx, obj, key);
}

// A hidden number of the object at idx; false when it has none.
bool get_hidden_number(duk_context* ctx, duk_idx_t idx, const char* key, double* out) {
  // Asked first because reading a property of undefined or null would raise an error of its own,
  // and `this` can be either when a script detaches a function.
  if (!duk_is_object(ctx, idx)) return false;
  duk_get_prop_string(ctx, idx, key);
  const bool ok = duk_is_number(ctx, -1) != 0;
  if (ok) *out = duk_get_number(ctx, -1);
  // Popped on both paths, so the stack is as it was whatever the result.
  duk_pop(ctx);
  return ok;
}

// Object.prototype.toString of a value ("[object Number]"), through the saved built-in.
std::string class_of(duk_context* ctx, duk_idx_t idx) {
  idx = duk_normalize_index(ctx, idx);
  push_stash_slot(ctx, kToString);
  duk_dup(ctx, idx);
  // Calls the saved function with the value as `this`; a toString defined by the object itself is
  // not consulted.
  duk_call_method(ctx, 0);
  std::string out = duk_safe_to_string(ctx, -1);
  duk_pop(ctx);
  return out;
}

// A number, a boolean (0 or 1), or a Number or Boolean object (a 1-D property included), read
// without running any script code. False for anything else.
bool read_scalar(duk_context* ctx, duk_idx_t idx, double* out) {
  // The saved function and a copy of the value are pushed further down, which would shift a
  // relative index.
  idx = duk_normalize_index(ctx, idx);
  if (duk_is_number(ctx, idx)) {
    *out = duk_get_number(ctx, idx);
    return true;
  }
  if (duk_is_boolean(ctx, idx)) {
    *out = duk_get_boolean(ctx, idx) ? 1.0 : 0.0;
    return true;
  }
  // Multi-dimensional properties are arrays and effects are functions, so neither reads as a
  // scalar. Strings stop here as well: "5" is not converted.
  if (!duk_is_object(ctx, idx) || duk_is_array(ctx, idx) || duk_is_function(ctx, idx)) return false;
  // The class text tells Number and Boolean objects apart from others even though a 1-D property
  // has a prototype of its own.
  const std::string cls = class_of(ctx, idx);
  const char* slot = cls == "[object Number]"    ? kNumberValueOf
                     : cls == "[object Boolean]" ? kBooleanValueOf
                                                 : nullptr;
  // Another kind of object, a layer for instance, is refused and not converted through a valueOf
  // of its own.
  if (slot == nullptr) return false;
  push_stash_slot(ctx, slot);
  duk_dup(ctx, idx);
  duk_call_method(ctx, 0);
  *out = duk_is_boolean(ctx, -1) ? (duk_get_boolean(ctx, -1) ? 1.0 : 0.0) : duk_get_number(ctx, -1);
  duk_pop(ctx);
  return true;
}

// The type of a value for an error text.
std::string type_name(duk_context* ctx, duk_idx_t idx) {
  switch (duk_get_type(ctx, idx)) {
    case DUK_TYPE_UNDEFINED:
      return "undefined";
    case DUK_TYPE_NULL:
      return "null";
    case DUK_TYPE_STRING:
      return "a string";
    case DUK_TYPE_OBJECT:
      if (duk_is_array(ctx, idx)) return "an array";
      if (duk_is_function(ctx, idx)) return "a function";
      return "an object";
    // Callers ask for a name after read_scalar has refused the value, so plain numbers and
    // booleans do not get here.
    default:
      return "a value of another type";
  }
}

// A vector argument: an array of at most `max` numbers (elements as read_scalar reads them). Runs
// inside a native call, so a wrong one raises a script error.
std::vector<double> require_vector(duk_context* ctx, duk_idx_t idx, const char* what, size_t max) {
  idx = duk_normalize_index(ctx, idx);
  if (!duk_is_array(ctx, idx)) type_fail(std::string(what) + " must be an array of numbers");
  const duk_size_t n = duk_get_length(ctx, idx);
  // The length is compared before any element is read, so a huge array costs nothing but the
  // error.
  if (n > max) {
    range_fail(std::string(what) + " has " + std::to_string(n) + " numbers, at most " + std::to_string(max) +
               " expected");
  }
  std::vector<double> v;
  for (duk_size_t i = 0; i < n; ++i) {
    duk_get_prop_index(ctx, idx, static_cast<duk_uarridx_t>(i));
    double x = 0;
    const bool ok = read_scalar(ctx, -1, &x);
    duk_pop(ctx);
    // One bad element refuses the whole vector. An empty array passes and gives an empty vector; a
    // caller that needs a minimum must test for it.
    if (!ok) type_fail(std::string(what) + " must be an array of numbers");
    v.push_back(x);
  }
  return v;
}

double require_scalar(duk_context* ctx, duk_idx_t idx, const char* what) {
  double v = 0;
  // Takes what read_scalar takes, so a 1-D property can be given wherever a number is expected,
  // for example as an index or a time.
  if (!read_scalar(ctx, idx, &v)) type_fail(std::string(what) + " must be a number");
  return v;
}

// An optional time argument (comp seconds); `time` when left out.
double time_argument(duk_context* ctx, duk_idx_t idx, const Eval& ev) {
  // An explicit undefined counts as left out, but null does not: it goes to require_scalar and
  // raises a type error.
  if (duk_get_top(ctx) <= idx || duk_is_undefined(ctx, idx)) return ev.time;
  return require_scalar(ctx, idx, "time");
}

// --- the model as the script sees it ---

Layer& layer_by_id(Eval& ev, double id) {
  // Script objects carry the ID and not a pointer, so the layer is searched for at each access and
  // a removed one gives an error.
  Layer* l = ev.project.layer(static_cast<AEGP_LayerIDVal>(id));
  if (l == nullptr) fail("the layer is no longer in the project");
  return *l;
}

// The layer `this` stands for (a layer, its transform group or camera options).
Layer& this_layer(duk_context* ctx, Eval& ev) {
  duk_push_this(ctx);
  double id = 0;
  const bool ok = get_hidden_number(ctx, -1, kLayerKey, &id);
  // The stack is restored before the check, so the native function's own indexes stay right.
  duk_pop(ctx);
  if (!ok) type_fail("not a layer");
  return layer_by_id(ev, id);
}

Comp& this_comp(duk_context* ctx, Eval& ev) {
  duk_push_this(ctx);
  double id = 0;
  const bool ok = get_hidden_number(ctx, -1, kCompKey, &id);
  duk_pop(ctx);
  // Reached when a comp function is called on something else, such as a layer or a plain object.
  if (!ok) type_fail("not a comp");
  Comp* c = ev.project.comp(static_cast<AEGP_ItemID>(id));
  if (c == nullptr) fail("the comp is no longer in the project");
  return *c;
}

// A plain object standing for a layer (or one of its groups) with the given prototype.
void push_layer_object(duk_context* ctx, const Layer& l, const char* proto) {
  // Layers, transform groups and camera options differ in their prototype alone; the hidden layer
  // ID is the same, which is why this_layer serves all three.
  const duk_idx_t obj = duk_push_object(ctx);
  put_hidden_number(ctx, obj, kLayerKey, l.id);
  push_stash_slot(ctx, proto);
  duk_set_prototype(ctx, obj);
}

void push_layer(duk_context* ctx, const Layer& l) {
  push_layer_object(ctx, l, kLayerProto);
}

void push_comp(duk_context* ctx, const Comp& c) {
  const duk_idx_t obj = duk_push_object(ctx);
  put_hidden_number(ctx, obj, kCompKey, c.item_id);
  // The getters live on the shared prototype, so making a comp object costs one object and one
  // number.
  push_stash_slot(ctx, kCompProto);
  duk_set_prototype(ctx, obj);
}

// The parent of a layer when it is in the same comp, else null.
const Layer* parent_of(Project& p, const Layer& l) {
  // 0 stands for no parent.
  if (l.parent == 0) return nullptr;
  Comp* own = p.comp_of(&l);
  Comp* theirs = nullptr;
  const Layer* parent = p.layer(l.parent, &theirs);
  // A parent found in another comp is treated as none: hasParent is then false and `parent` raises
  // an error.
  return parent != nullptr && theirs == own ? parent : nullptr;
}

// Whether the layer or one of its parents is 3-D (cameras are).
bool in_three_d(Project& p, const Layer& l) {
  const Layer* at = &l;
  // The depth limit ends the walk even if the parent links form a loop.
  for (int depth = 0; at != nullptr && depth <= kMaxParentDepth; ++depth) {
    if (at->three_d || at->is_camera()) return true;
    // Climbs by parent_of, so a link into another comp ends the walk.
    at = parent_of(p, *at);
  }
  return false;
}

// --- streams as properties ---

StreamAddress transform_address(const Layer& l, TransformProp p) {
  return StreamAddress::transform(l.id, p);
}

// How many numbers a property reads as: a 2-D layer's anchor point, position and scale have 2.
int property_dims(Project& p, const StreamAddress& a) {
  StreamState* st = p.stream_state(a);
  if (st == nullptr) fail("the property is no longer in the project");
  // 0 dimensions marks a stream without numbers to read; it is refused here, so later code can
  // count on at least one.
  const int dims = dimensions(st->kind);
  if (dims == 0) fail("the property " + quoted(p.describe(a)) + " has no value");
  if (a.group == StreamAddress::Group::Transform &&
      (a.index == kAnchorPoint || a.index == kPosition || a.index == kScale)) {
    const Layer* l = p.layer(a.layer);
    // Cameras keep all their dimensions, whatever their three_d flag says.
    if (l != nullptr && !l->three_d && !l->is_camera()) return 2;
  }
  return dims;
}

void push_plain_value(duk_context* ctx, const Value& v, int dims) {
  // One dimension gives a primitive number, more give an array. Neither has the property methods;
  // push_property adds those.
  if (dims == 1) {
    duk_push_number(ctx, v.v[0]);
    return;
  }
  push_number_array(ctx, std::vector<double>(v.v, v.v + dims));
}

Value read_stream(Eval& ev, const StreamAddress& a, double t, bool pre_expression) {
  // Tested ahead of the read so that a stream that has gone gives the script a clear error.
  if (ev.project.stream_state(a) == nullptr) fail("the property is no longer in the project");
  // With pre_expression false this may run the expression of the stream being read, and so enter
  // evaluate() again on this thread.
  return ev.project.value_at(a, t, pre_expression);
}

// A property object: the value at `time` (before expressions with pre_expression) as a Number
// object or an Array, with the property prototype and its address in hidden properties.
void push_property(duk_context* ctx, Eval& ev, const StreamAddress& a, bool pre_expression) {
  const int dims = property_dims(ev.project, a);
  // The number inside the object is taken now, at the evaluation's time; the `value` getter and
  // valueAtTime read the stream again through the stored address.
  push_plain_value(ctx, read_stream(ev, a, ev.time, pre_expression), dims);
  // A primitive number can hold neither a prototype nor hidden properties, so it is wrapped in a
  // Number object.
  if (dims == 1) duk_to_object(ctx, -1);
  const duk_idx_t obj = duk_get_top_index(ctx);
  // The new prototype inherits from the built-in one, so arithmetic, indexing and array methods
  // keep working on the result.
  push_stash_slot(ctx, dims == 1 ? kPropNumberProto : kPropArrayProto);
  duk_set_prototype(ctx, obj);
  put_hidden_number(ctx, obj, kLayerKey, a.layer);
  put_hidden_number(ctx, obj, kGroupKey, static_cast<double>(a.group));
  put_hidden_number(ctx, obj, kSerialKey, a.effect_serial);
  put_hidden_number(ctx, obj, kIndexKey, a.index);
  // Travels with the object, so later reads from it stay on the same side of the expression as
  // this one.
  put_hidden_number(ctx, obj, kPreKey, pre_expression ? 1 : 0);
}

// The stream `this` stands for.
StreamAddress this_property(duk_context* ctx, bool* pre_expression) {
  duk_push_this(ctx);
  double layer = 0, group = 0, serial = 0, index = 0, pre = 0;
  // All five keys are needed to rebuild an address. A layer object has the layer key alone and is
  // therefore refused.
  const bool ok = get_hidden_number(ctx, -1, kLayerKey, &layer) &&
                  get_hidden_number(ctx, -1, kGroupKey, &group) &&
                  get_hidden_number(ctx, -1, kSerialKey, &serial) &&
                  get_hidden_number(ctx, -1, kIndexKey, &index) && get_hidden_number(ctx, -1, kPreKey, &pre);
  duk_pop(ctx);
  if (!ok) type_fail("not a property");
  StreamAddress a;
  a.layer = static_cast<AEGP_LayerIDVal>(layer);
  a.group = static_cast<StreamAddress::Group>(static_cast<int>(group));
  a.effect_serial = static_cast<int>(serial);
  a.index = static_cast<int>(index);
  *pre_expression = pre != 0;
  return a;
}

std::string property_name(Project& p, const StreamAddress& a, bool match_name) {
  if (a.group == StreamAddress::Group::EffectParam) {
    EffectInstance* fx = p.effect(a.effect_serial);
    // Slot 0 is not open to scripts; valid indexes run from 1 to the number of slots minus 1.
    if (fx == nullptr || a.index < 1 || static_cast<size_t>(a.index) >= fx->params.size()) {
      fail("the property is no longer in the project");
    }
    const ParamSlot& slot = fx->params[static_cast<size_t>(a.index)];
    return match_name ? slot.match_name : std::string(slot.def.name);
  }
  Layer* l = p.layer(a.layer);
  if (l == nullptr) fail("the property is no longer in the project");
  const Stream& s =
      a.group == StreamAddress::Group::CameraOptions ? l->zoom : l->prop(static_cast<TransformProp>(a.index));
  return match_name ? s.match_name : s.name;
}

// --- effects ---

// The serial of a layer's effect by 1-based index, effect name or effect match name.
int find_effect(duk_context* ctx, Eval& ev, const Layer& l, duk_idx_t idx) {
  // A string is always taken as a name, so "1" looks for an effect called 1 and not for the first
  // one.
  if (duk_is_string(ctx, idx)) {
    const std::string name = require_string(ctx, idx, "effect name");
    for (int serial : l.effects) {
      const EffectInstance* fx = ev.project.effect(serial);
      if (fx != nullptr && fx->effect != nullptr &&
          (fx->display_name() == name || fx->effect->match_name == name)) {
        // The first match in the layer's order wins when two effects share a name.
        return serial;
      }
    }
    fail("layer " + quoted(l.name) + " has no effect named " + quoted(name));
  }
  const double n = require_scalar(ctx, idx, "effect name or index");
  // Written as a negated range so that NaN fails it as well. The floor test refuses fractions such
  // as 1.5.
  if (!(n >= 1 && n <= static_cast<double>(l.effects.size())) || n != std::floor(n)) {
    range_fail("layer " + quoted(l.name) + " has no effect " + number_text(n));
  }
  // Scripts count from 1: effect 2 is element 1.
  return l.effects[static_cast<size_t>(n) - 1];
}

// A parameter property of an effect by 1-based parameter index, display name or match name.
void push_effect_param(duk_context* ctx, Eval& ev, int serial, duk_idx_t idx) {
  // Found again by serial at each call, since the script may have kept the effect function from
  // earlier in the evaluation.
  Layer* l = ev.project.layer_of_effect(serial);
  EffectInstance* fx = ev.project.effect(serial);
  if (l == nullptr || fx == nullptr) fail("the effect is no longer in the project");
  const std::string effect_name = fx->effect != nullptr ? fx->display_name() : "effect";
  int index = -1;
  if (duk_is_string(ctx, idx)) {
    const std::string name = require_string(ctx, idx, "parameter name");
    index = fx->param_index(name);
    // The search by display name runs only if param_index found nothing. It starts at 1 to leave
    // out slot 0, and the first match ends it.
    for (size_t i = 1; index < 0 && i < fx->params.size(); ++i) {
      if (name == fx->params[i].def.name) index = static_cast<int>(i);
    }
    if (index < 0) fail(quoted(effect_name) + " has no parameter named " + quoted(name));
  } else {
    const double n = require_scalar(ctx, idx, "parameter name or index");
    // The upper bound is exclusive because of slot 0: with 4 slots the valid indexes are 1, 2 and
    // 3.
    if (!(n >= 1 && n < static_cast<double>(fx->params.size())) || n != std::floor(n)) {
      range_fail(quoted(effect_name) + " has no parameter " + number_text(n));
    }
    index = static_cast<int>(n);
  }
  StreamAddress a;
  a.layer = l->id;
  a.group = StreamAddress::Group::EffectParam;
  a.effect_serial = serial;
  a.index = index;
  // Read after expressions, so a parameter driven by an expression of its own starts a nested
  // evaluation here.
  push_property(ctx, ev, a, false);
}

// Takes the value from the top of the stack and makes it a read-only property of obj. It is
// defined and not assigned, since assignment cannot change the `name` of a function object.
void def_value(duk_context* ctx, duk_idx_t obj, const char* key) {
  obj = duk_normalize_index(ctx, obj);
  duk_push_string(ctx, key);
  // duk_def_prop wants the key first and the value above it, while the caller has already pushed
  // the value.
  duk_insert(ctx, -2);  // key below the value
  duk_def_prop(ctx, obj,
               DUK_DEFPROP_HAVE_VALUE | DUK_DEFPROP_FORCE | DUK_DEFPROP_CLEAR_WRITABLE |
                   DUK_DEFPROP_SET_ENUMERABLE | DUK_DEFPROP_SET_CONFIGURABLE);
}

// The callable effect object of an instance, made on first use in this evaluation.
void push_effect(duk_context* ctx, Eval& ev, int serial) {
  // The cache makes two lookups of the same effect give the same object, so comparing them in a
  // script holds and properties set on one are seen on the other.
  push_stash_slot(ctx, kEffects);
  const std::string key = std::to_string(serial);
  if (duk_get_prop_string(ctx, -1, key.c_str())) {
    // Found: drops the cache from beneath the function, leaving the function alone.
    duk_remove(ctx, -2);
    return;
  }
  // Removes the undefined of the failed lookup; the cache stays on the stack until the new
  // function is stored in it.
  duk_pop(ctx);
  EffectInstance* fx = ev.project.effect(serial);
  if (fx == nullptr) fail("the effect is no longer in the project");
  Eval* e = &ev;
  // Captures the serial and not the instance pointer, so each call checks that the effect still
  // exists.
  const NativeFunction lookup = [e, serial](duk_context* c) -> duk_ret_t {
    if (duk_get_top(c) < 1) type_fail("a parameter name or index is needed");
    push_effect_param(c, *e, serial, 0);
    return 1;
  };
  ev.engine.push_function(lookup, DUK_VARARGS);
  const duk_idx_t obj = duk_get_top_index(ctx);
  push_string(ctx, fx->effect != nullptr ? fx->display_name() : "");
  def_value(ctx, obj, "name");
  push_string(ctx, fx->effect != nullptr ? fx->effect->match_name : "");
  def_value(ctx, obj, "matchName");
  // Leaves out slot 0, so the count is also the highest index that scripts can use: 4 slots give
  // 3.
  duk_push_number(ctx, static_cast<double>(fx->params.size()) - 1);
  def_value(ctx, obj, "numProperties");
  put_hidden_number(ctx, obj, kSerialKey, serial);
  // The same lookup under a second name, so fx("x") and fx.param("x") give the same property.
  ev.engine.define_function(obj, "param", lookup);
  duk_dup(ctx, obj);
  // The stack is cache, function, copy at this point, so -3 is the cache.
  duk_put_prop_string(ctx, -3, key.c_str());  // into the cache
  duk_remove(ctx, -2);                        // the cache
}

// The layer's effects group as propertyGroup(2) of a parameter gives it.
void push_effects_group(duk_context* ctx, const Layer& l) {
  const duk_idx_t obj = duk_push_object(ctx);
  push_string(ctx, "Effects");
  def_value(ctx, obj, "name");
  push_string(ctx, kEffectParadeMatchName);
  def_value(ctx, obj, "matchName");
  // Counted when the group object is made, not on each read.
  duk_push_number(ctx, static_cast<double>(l.effects.size()));
  def_value(ctx, obj, "numProperties");
  put_hidden_number(ctx, obj, kLayerKey, l.id);
}

// --- building the context ---

void def_getter(ScriptEngine& engine, duk_idx_t obj, const char* name, NativeFunction fn) {
  duk_context* ctx = engine.ctx();
  obj = duk_normalize_index(ctx, obj);
  duk_push_string(ctx, name);
  // The getter takes no arguments; it finds its object through `this`, so one function serves all
  // objects with the prototype.
  engine.push_function(std::move(fn), 0);
  // No setter is defined, so an assignment from a script does not change the value or reach the
  // model.
  duk_def_prop(ctx, obj,
               DUK_DEFPROP_HAVE_GETTER | DUK_DEFPROP_SET_CONFIGURABLE | DUK_DEFPROP_CLEAR_ENUMERABLE);
}

// Pushes a new object whose prototype is the stash slot `base` (or Object.prototype when null)
// and keeps it in the stash as `slot`; leaves it on the stack.
duk_idx_t new_proto(duk_context* ctx, const char* slot, const char* base_global) {
  // The caller gets the object on the stack and has to pop it when the members are in place; the
  // stash keeps it alive after that.
  const duk_idx_t obj = duk_push_object(ctx);
  if (base_global != nullptr) {
    // `base_global` names a built-in constructor: "Array" makes the new object inherit from
    // Array.prototype. That is also what makes `instanceof Array` true for property arrays, on
    // which the vector helpers rely.
    duk_get_global_string(ctx, base_global);
    duk_get_prop_string(ctx, -1, "prototype");
    duk_remove(ctx, -2);
    duk_set_prototype(ctx, obj);
  }
  duk_push_global_stash(ctx);
  duk_dup(ctx, obj);
  duk_put_prop_string(ctx, -2, slot);
  duk_pop(ctx);
  return obj;
}

void save_builtin(duk_context* ctx, const char* global, const char* method, const char* slot) {
  duk_push_global_stash(ctx);
  duk_get_global_string(ctx, global);
  duk_get_prop_string(ctx, -1, "prototype");
  duk_get_prop_string(ctx, -1, method);
  // The stack is stash, constructor, prototype, method, so -4 is the stash. Storing takes the
  // method off and the pop below removes the other three.
  duk_put_prop_string(ctx, -4, slot);
  duk_pop_3(ctx);
}

void bind_transform_proto(Eval& ev) {
  ScriptEngine& engine = ev.engine;
  duk_context* ctx = engine.ctx();
  Eval* e = &ev;
  const duk_idx_t proto = new_proto(ctx, kTransformProto, nullptr);
  struct Named {
    const char* name;
    TransformProp prop;
  };
  // Several names share a stream: rotation, rotationZ and zRotation are all the Z rotation, and
  // pointOfInterest is the anchor point stream under its camera name.
  static const Named kProps[] = {
      {"anchorPoint", kAnchorPoint}, {"pointOfInterest", kAnchorPoint},
      {"position", kPosition},       {"scale", kScale},
      {"orientation", kOrientation}, {"rotationX", kRotateX},
      {"rotationY", kRotateY},       {"rotationZ", kRotateZ},
      {"xRotation", kRotateX},       {"yRotation", kRotateY},
      {"zRotation", kRotateZ},       {"rotation", kRotateZ},
      {"opacity", kOpacity},
  };
  for (const Named& n : kProps) {
    const TransformProp prop = n.prop;
    // Worked out once while binding; the getter uses it to refuse pointOfInterest on layers that
    // are not cameras, while anchorPoint stays open to all.
    const bool poi = std::string(n.name) == "pointOfInterest";
    def_getter(engine, proto, n.name, [e, prop, poi](duk_context* c) -> duk_ret_t {
      Layer& l = this_layer(c, *e);
      if (poi && !l.is_camera()) fail("layer " + quoted(l.name) + " is not a camera");
      push_property(c, *e, transform_address(l, prop), false);
      return 1;
    });
  }
  static const Named kSeparated[] = {
      {"xPosition", kPositionX}, {"yPosition", kPositionY}, {"zPosition", kPositionZ}};
  for (const Named& n : kSeparated) {
    const TransformProp prop = n.prop;
    def_getter(engine, proto, n.name, [e, prop](duk_context* c) -> duk_ret_t {
      Layer& l = this_layer(c, *e);
      // The three single-axis streams are offered only while the layer's position is separated;
      // otherwise the script gets an error.
      if (!l.position_separated) fail("the position of layer " + quoted(l.name) + " is not separated");
      push_property(c, *e, transform_address(l, prop), false);
      return 1;
    });
  }
  // Off the stack, but the stash slot still holds it.
  duk_pop(ctx);

  // Camera options have a prototype of their own, so zoom is not found on the layer itself but
  // through cameraOption.
  const duk_idx_t camera = new_proto(ctx, kCameraOptionProto, nullptr);
  def_getter(engine, camera, "zoom", [e](duk_context* c) -> duk_ret_t {
    Layer& l = this_layer(c, *e);
    StreamAddress a;
    a.layer = l.id;
    a.group = StreamAddress::Group::CameraOptions;
    a.index = 0;
    push_property(c, *e, a, false);
    return 1;
  });
  duk_pop(ctx);
}

void bind_layer_proto(Eval& ev) {
  ScriptEngine& engine = ev.engine;
  duk_context* ctx = engine.ctx();
  Eval* e = &ev;
  // Layers inherit the transform properties: layer.position and layer.transform.position agree.
  const duk_idx_t proto = duk_push_object(ctx);
  // Needs the slot that bind_transform_proto fills, so that function has to run first.
  push_stash_slot(ctx, kTransformProto);
  duk_set_prototype(ctx, proto);
  duk_push_global_stash(ctx);
  // Done by hand and not with new_proto, because the base here is a stash slot and not a built-in
  // constructor.
  duk_dup(ctx, proto);
  duk_put_prop_string(ctx, -2, kLayerProto);
  duk_pop(ctx);

  def_getter(engine, proto, "name", [e](duk_context* c) -> duk_ret_t {
    push_string(c, this_layer(c, *e).name);
    return 1;
  });
  def_getter(engine, proto, "index", [e](duk_context* c) -> duk_ret_t {
    // layer_index counts from 0, scripts count from 1, matching what thisComp.layer(n) takes.
    duk_push_number(c, e->project.layer_index(this_layer(c, *e)) + 1);
    return 1;
  });
  def_getter(engine, proto, "hasParent", [e](duk_context* c) -> duk_ret_t {
    duk_push_boolean(c, parent_of(e->project, this_layer(c, *e)) != nullptr);
    return 1;
  });
  def_getter(engine, proto, "parent", [e](duk_context* c) -> duk_ret_t {
    Layer& l = this_layer(c, *e);
    const Layer* parent = parent_of(e->project, l);
    // A script can ask hasParent first to avoid this error.
    if (parent == nullptr) fail("layer " + quoted(l.name) + " has no parent");
    push_layer(c, *parent);
    return 1;
  });
  struct LayerNumber {
    const char* name;
    // A plain function pointer is enough, as the lambdas in the table capture nothing.
    double (*get)(const Layer&);
  };
  static const LayerNumber kNumbers[] = {
      {"startTime", [](const Layer& l) { return l.start; }},
      {"inPoint", [](const Layer& l) { return l.in_point; }},
      {"outPoint", [](const Layer& l) { return l.out_point; }},
      {"width", [](const Layer& l) { return static_cast<double>(l.width); }},
      {"height", [](const Layer& l) { return static_cast<double>(l.height); }},
  };
  for (const LayerNumber& n : kNumbers) {
    double (*get)(const Layer&) = n.get;
    def_getter(engine, proto, n.name, [e, get](duk_context* c) -> duk_ret_t {
      duk_push_number(c, get(this_layer(c, *e)));
      return 1;
    });
  }
  def_getter(engine, proto, "transform", [e](duk_context* c) -> duk_ret_t {
    push_layer_object(c, this_layer(c, *e), kTransformProto);
    return 1;
  });
  def_getter(engine, proto, "cameraOption", [e](duk_context* c) -> duk_ret_t {
    Layer& l = this_layer(c, *e);
    // Checked while making the group, so the zoom getter behind it can assume a camera.
    if (!l.is_camera()) fail("layer " + quoted(l.name) + " is not a camera");
    push_layer_object(c, l, kCameraOptionProto);
    return 1;
  });
  engine.define_function(proto, "effect", [e](duk_context* c) -> duk_ret_t {
    Layer& l = this_layer(c, *e);
    if (duk_get_top(c) < 1) type_fail("an effect name or index is needed");
    // find_effect gives a serial or raises an error, so push_effect always gets one that was on
    // the layer.
    push_effect(c, *e, find_effect(c, *e, l, 0));
    return 1;
  });
  // Layer space to comp space and back.
  struct World {
    const char* name;
    bool inverse, vector;
  };
  // Four functions from two flags: `inverse` goes from comp space back to layer space, `vector`
  // picks transform_vector over transform_point.
  static const World kWorld[] = {{"toWorld", false, false},
                                 {"fromWorld", true, false},
                                 {"toWorldVec", false, true},
                                 {"fromWorldVec", true, true}};
  for (const World& w : kWorld) {
    const bool inverse = w.inverse, vector = w.vector;
    const std::string name = w.name;
    engine.define_function(proto, w.name, [e, inverse, vector, name](duk_context* c) -> duk_ret_t {
      Layer& l = this_layer(c, *e);
      if (duk_get_top(c) < 1) type_fail(name + " needs a point");
      const std::vector<double> p = require_vector(c, 0, "point", 3);
      // require_vector set the upper limit of 3; the lower one is tested here, as an empty or
      // one-number array would leave the read of p[1] below without an element.
      if (p.size() < 2) range_fail(name + " needs 2 or 3 numbers");
      // The optional second argument; without it the layer's transform at the evaluation's time is
      // used.
      const double t = time_argument(c, 1, *e);
      A_Matrix4 m = layer_to_world(e->project, l, t);
      if (inverse) {
        bool ok = false;
        m = invert_affine(m, &ok);
        // A transform that cannot be inverted, such as a scale of 0, gives an error and no
        // coordinates.
        if (!ok) fail("layer " + quoted(l.name) + " has no inverse transform at " + number_text(t) + " s");
      }
      // A missing third number counts as 0.
      const double in[3] = {p[0], p[1], p.size() > 2 ? p[2] : 0.0};
      double out[3];
      if (vector) {
        transform_vector(m, in, out);
      } else {
        transform_point(m, in, out);
      }
      // Two numbers come back only when two were given and neither the layer nor its parents are
      // 3-D. On a flat layer [10, 20] gives two and [10, 20, 0] gives three.
      const size_t n = (p.size() == 3 || in_three_d(e->project, l)) ? 3 : 2;
      push_number_array(c, std::vector<double>(out, out + n));
      return 1;
    });
  }
  duk_pop(ctx);
}

void bind_comp_proto(Eval& ev) {
  ScriptEngine& engine = ev.engine;
  duk_context* ctx = engine.ctx();
  Eval* e = &ev;
  const duk_idx_t proto = new_proto(ctx, kCompProto, nullptr);
  def_getter(engine, proto, "name", [e](duk_context* c) -> duk_ret_t {
    push_string(c, this_comp(c, *e).name);
    return 1;
  });
  struct CompNumber {
    const char* name;
    double (*get)(const Comp&);
  };
  // Each entry is read from the comp at the moment of the access, through the function in the
  // table.
  static const CompNumber kNumbers[] = {
      {"numLayers", [](const Comp& c) { return static_cast<double>(c.layers.size()); }},
      {"width", [](const Comp& c) { return static_cast<double>(c.width); }},
      {"height", [](const Comp& c) { return static_cast<double>(c.height); }},
      {"pixelAspect", [](const Comp& c) { return c.pixel_aspect; }},
      {"frameDuration", [](const Comp& c) { return c.frame_duration; }},
      {"duration", [](const Comp& c) { return c.duration; }},
  };
  for (const CompNumber& n : kNumbers) {
    double (*get)(const Comp&) = n.get;
    def_getter(engine, proto, n.name, [e, get](duk_context* c) -> duk_ret_t {
      duk_push_number(c, get(this_comp(c, *e)));
      return 1;
    });
  }
  def_getter(engine, proto, "activeCamera", [e](duk_context* c) -> duk_ret_t {
    Comp& comp = this_comp(c, *e);
    // The camera is chosen for the evaluation's own time, even if the script goes on to read
    // properties at another.
    const Layer* camera = e->project.active_camera(comp, e->time);
    if (camera == nullptr) {
      fail("comp " + quoted(comp.name) + " has no active camera at " + number_text(e->time) + " s");
    }
    push_layer(c, *camera);
    return 1;
  });
  engine.define_function(proto, "layer", [e](duk_context* c) -> duk_ret_t {
    Comp& comp = this_comp(c, *e);
    if (duk_get_top(c) < 1) type_fail("a layer name or index is needed");
    // As with effects, a string is a name and anything else must be a whole number from 1 to the
    // layer count.
    if (duk_is_string(c, 0)) {
      const std::string name = require_string(c, 0, "layer name");
      for (const auto& l : comp.layers) {
        // With equal names the layer that stands first in the comp is given.
        if (l->name == name) {
          push_layer(c, *l);
          return 1;
        }
      }
      fail("comp " + quoted(comp.name) + " has no layer named " + quoted(name));
    }
    const double n = require_scalar(c, 0, "layer name or index");
    // NaN fails both comparisons and is refused together with 0, fractions and numbers past the
    // last layer.
    if (!(n >= 1 && n <= static_cast<double>(comp.layers.size())) || n != std::floor(n)) {
      range_fail("comp " + quoted(comp.name) + " has no layer " + number_text(n));
    }
    push_layer(c, *comp.layers[static_cast<size_t>(n) - 1]);
    return 1;
  });
  duk_pop(ctx);
}

void bind_property_protos(Eval& ev) {
  ScriptEngine& engine = ev.engine;
  duk_context* ctx = engine.ctx();
  Eval* e = &ev;
  // Slots and bases belong together by position: the number prototype inherits from Number, the
  // array prototype from Array.
  const char* const slots[2] = {kPropNumberProto, kPropArrayProto};
  const char* const bases[2] = {"Number", "Array"};
  // Both prototypes get the same members, so a script uses a 1-D and a multi-dimensional property
  // alike.
  for (int k = 0; k < 2; ++k) {
    const duk_idx_t proto = new_proto(ctx, slots[k], bases[k]);
    def_getter(engine, proto, "value", [e](duk_context* c) -> duk_ret_t {
      bool pre = false;
      const StreamAddress a = this_property(c, &pre);
      // Gives a plain number or array without the property methods, and reads the stream anew at
      // each access.
      push_plain_value(c, read_stream(*e, a, e->time, pre), property_dims(e->project, a));
      return 1;
    });
    engine.define_function(proto, "valueAtTime", [e](duk_context* c) -> duk_ret_t {
      bool pre = false;
      const StreamAddress a = this_property(c, &pre);
      if (duk_get_top(c) < 1) type_fail("valueAtTime needs a time");
      const double t = require_scalar(c, 0, "time");
      // The object's own pre-expression flag is passed on. That lets an expression call
      // thisProperty.valueAtTime(time - 1) without running itself again.
      push_plain_value(c, read_stream(*e, a, t, pre), property_dims(e->project, a));
      return 1;
    });
    def_getter(engine, proto, "numKeys", [e](duk_context* c) -> duk_ret_t {
      bool pre = false;
      StreamState* st = e->project.stream_state(this_property(c, &pre));
      if (st == nullptr) fail("the property is no longer in the project");
      // Counts the keys of the stream itself; an expression on it makes no difference.
      duk_push_number(c, static_cast<double>(st->keys.size()));
      return 1;
    });
    engine.define_function(proto, "key", [e](duk_context* c) -> duk_ret_t {
      bool pre = false;
      const StreamAddress a = this_property(c, &pre);
      StreamState* st = e->project.stream_state(a);
      const Layer* l = e->project.layer(a.layer);
      if (st == nullptr || l == nullptr) fail("the property is no longer in the project");
      // A missing argument becomes 0, which the range test below then refuses.
      const double n = duk_get_top(c) < 1 ? 0 : require_scalar(c, 0, "key index");
      if (!(n >= 1 && n <= static_cast<double>(st->keys.size())) || n != std::floor(n)) {
        range_fail("the property has no key " + number_text(n));
      }
      const Keyframe& key = st->keys[static_cast<size_t>(n) - 1];
      const duk_idx_t obj = duk_push_object(c);
      // Key times are stored relative to the layer's start, while scripts work in comp seconds: a
      // key at 1.5 on a layer starting at 2 is given as 3.5.
      duk_push_number(c, key.time + l->start);
      duk_put_prop_string(c, obj, "time");
      // The stored value of the key, cut to the same number of dimensions as the property reads
      // with.
      push_plain_value(c, key.value, property_dims(e->project, a));
      duk_put_prop_string(c, obj, "value");
      duk_push_number(c, n);
      duk_put_prop_string(c, obj, "index");
      return 1;
    });
    def_getter(engine, proto, "name", [e](duk_context* c) -> duk_ret_t {
      bool pre = false;
      push_string(c, property_name(e->project, this_property(c, &pre), false));
      return 1;
    });
    def_getter(engine, proto, "matchName", [e](duk_context* c) -> duk_ret_t {
      bool pre = false;
      push_string(c, property_name(e->project, this_property(c, &pre), true));
      return 1;
    });
    engine.define_function(proto, "propertyGroup", [e](duk_context* c) -> duk_ret_t {
      bool pre = false;
      const StreamAddress a = this_property(c, &pre);
      // Left out or undefined means one level up.
      const double n = duk_get_top(c) < 1 || duk_is_undefined(c, 0) ? 1 : require_scalar(c, 0, "level");
      Layer* l = e->project.layer(a.layer);
      if (l == nullptr) fail("the property is no longer in the project");
      // A parameter has three levels above it: 1 is its effect, 2 the effects group, 3 the layer.
      // Other properties have two: their group, then the layer.
      if (a.group == StreamAddress::Group::EffectParam) {
        if (n == 1) {
          push_effect(c, *e, a.effect_serial);
          return 1;
        }
        if (n == 2) {
          push_effects_group(c, *l);
          return 1;
        }
        if (n == 3) {
          push_layer(c, *l);
          return 1;
        }
      } else {
        if (n == 1) {
          push_layer_object(
              c, *l, a.group == StreamAddress::Group::CameraOptions ? kCameraOptionProto : kTransformProto);
          return 1;
        }
        if (n == 2) {
          push_layer(c, *l);
          return 1;
        }
      }
      // Other levels end here, including 0 and fractions such as 1.5. range_fail does not return,
      // so the function needs no return value after it.
      range_fail("propertyGroup(" + number_text(n) + ") is beyond the property's layer");
    });
    duk_pop(ctx);
  }
}

// The vector helpers, in the script language itself: they take property objects (Number objects
// and Arrays) as they take numbers and arrays. Program text of ours; nothing from the project is
// in it.
const char* const kVectorHelpers = R"js(
(function (g) {
  function num(x, what) {
    if (typeof x == 'number') return x;
    if (typeof x == 'boolean' || x instanceof Number || x instanceof Boolean) return Number(x);
    throw new TypeError(what + ': a number or an array of numbers is needed');
  }
  function scalar(a) { return !(a instanceof Array); }
  function vec(a, what) {
    if (scalar(a)) return [num(a, what)];
    var out = [];
    for (var i = 0; i < a.length; i++) out.push(num(a[i], what));
    return out;
  }
  function zip(a, b, f, what) {
    var u = vec(a, what), w = vec(b, what), n = Math.max(u.length, w.length), out = [];
    for (var i = 0; i < n; i++) out.push(f(i < u.length ? u[i] : 0, i < w.length ? w[i] : 0));
    return out;
  }
  function shaped(out, a, b) { return scalar(a) && scalar(b) ? out[0] : out; }
  function len(v) {
    var s = 0;
    for (var i = 0; i < v.length; i++) s += v[i] * v[i];
    return Math.sqrt(s);
  }
  function scaled(v, k) {
    var out = [];
    for (var i = 0; i < v.length; i++) out.push(v[i] * k);
    return out;
  }
  g.add = function (a, b) { return shaped(zip(a, b, function (x, y) { return x + y; }, 'add'), a, b); };
  g.sub = function (a, b) { return shaped(zip(a, b, function (x, y) { return x - y; }, 'sub'), a, b); };
  g.mul = function (a, b) {
    if (scalar(a) && scalar(b)) return num(a, 'mul') * num(b, 'mul');
    if (scalar(a)) { var t = a; a = b; b = t; }
    if (!scalar(b)) throw new TypeError('mul: one argument must be a number');
    return scaled(vec(a, 'mul'), num(b, 'mul'));
  };
  g.div = function (a, b) {
    if (!scalar(b)) throw new TypeError('div: the divisor must be a number');
    if (scalar(a)) return num(a, 'div') / num(b, 'div');
    return scaled(vec(a, 'div'), 1 / num(b, 'div'));
  };
  g.length = function (a, b) {
    if (arguments.length > 1) return len(zip(a, b, function (x, y) { return x - y; }, 'length'));
    return len(vec(a, 'length'));
  };
  g.normalize = function (a) {
    var v = vec(a, 'normalize');
    return scaled(v, 1 / len(v));
  };
  g.dot = function (a, b) {
    var p = zip(a, b, function (x, y) { return x * y; }, 'dot'), s = 0;
    for (var i = 0; i < p.length; i++) s += p[i];
    return s;
  };
  g.cross = function (a, b) {
    var u = vec(a, 'cross'), w = vec(b, 'cross');
    if (u.length > 3 || w.length > 3) throw new TypeError('cross: vectors of at most 3 numbers are needed');
    while (u.length < 3) u.push(0);
    while (w.length < 3) w.push(0);
    return [u[1] * w[2] - u[2] * w[1], u[2] * w[0] - u[0] * w[2], u[0] * w[1] - u[1] * w[0]];
  };
  g.clamp = function (value, limit1, limit2) {
    function at(l, i) {
      return scalar(l) ? num(l, 'clamp') : num(l[i < l.length ? i : l.length - 1], 'clamp');
    }
    function one(x, i) {
      var a = at(limit1, i), b = at(limit2, i);
      return Math.min(Math.max(x, Math.min(a, b)), Math.max(a, b));
    }
    if (scalar(value)) return one(num(value, 'clamp'), 0);
    var v = vec(value, 'clamp');
    for (var i = 0; i < v.length; i++) v[i] = one(v[i], i);
    return v;
  };
  g.radiansToDegrees = function (r) { return num(r, 'radiansToDegrees') * 180 / Math.PI; };
  g.degreesToRadians = function (d) { return num(d, 'degreesToRadians') * Math.PI / 180; };
})(this);
)js";

// Sets up the whole context on a fresh engine.
void bind_context(Eval& ev, const Layer& layer, const Comp& comp, const Value& pre) {
  ScriptEngine& engine = ev.engine;
  duk_context* ctx = engine.ctx();
  // Has to come before the helpers and the expression run, because read_scalar and class_of depend
  // on these slots and must get the genuine functions.
  save_builtin(ctx, "Object", "toString", kToString);
  save_builtin(ctx, "Number", "valueOf", kNumberValueOf);
  save_builtin(ctx, "Boolean", "valueOf", kBooleanValueOf);
  duk_push_global_stash(ctx);
  // An empty effect cache. The engine is new for each evaluation, so effect objects are not shared
  // between evaluations.
  duk_push_object(ctx);
  duk_put_prop_string(ctx, -2, kEffects);
  duk_pop(ctx);
  // The order counts: the layer prototype inherits from the transform prototype, and the objects
  // made further down need all of the slots filled.
  bind_transform_proto(ev);
  bind_layer_proto(ev);
  bind_comp_proto(ev);
  bind_property_protos(ev);

  const ScriptOutcome helpers = engine.run(kVectorHelpers, "vector helpers");
  // A failure here is thrown as a C++ exception, which evaluate() turns into an ordinary failed
  // evaluation.
  if (!helpers.ok) throw std::runtime_error("expression helpers: " + helpers.error);

  // Stays on the stack while the globals are set; after each pushed value it is at -2.
  duk_push_global_object(ctx);
  duk_push_number(ctx, ev.time);
  duk_put_prop_string(ctx, -2, "time");
  // `value` is the number or array handed in by the caller, as a plain value. It is fixed for the
  // evaluation and costs no further read of the model.
  push_plain_value(ctx, pre, property_dims(ev.project, ev.self));
  duk_put_prop_string(ctx, -2, "value");
  // True asks for the value before expressions. With false, reading this stream would start the
  // same expression again and be taken as a cycle.
  push_property(ctx, ev, ev.self, true);
  duk_put_prop_string(ctx, -2, "thisProperty");
  push_layer(ctx, layer);
  duk_put_prop_string(ctx, -2, "thisLayer");
  push_comp(ctx, comp);
  duk_put_prop_string(ctx, -2, "thisComp");
  Eval* e = &ev;
  // -1 is the global object, so comp("name") can be called without a prefix.
  engine.define_function(
      -1, "comp",
      [e](duk_context* c) -> duk_ret_t {
        const std::string name = require_string(c, 0, "comp name");
        // The first comp with the name wins when several share it.
        for (const Comp& comp : e->project.comps) {
          if (comp.name == name) {
            push_comp(c, comp);
            return 1;
          }
        }
        fail("the project has no comp named " + quoted(name));
      },
      1);
  duk_pop(ctx);
}

// The completion value as numbers, read inside a protected call (the reads call built-ins only).
struct Completion {
  std::vector<double> values;
  // Tells 5 from [5], which both leave one number in `values` but are not accepted by the same
  // streams.
  bool scalar = false;
  // Not empty when the value cannot be used; `values` may then hold the elements read before the
  // bad one.
  std::string error;
};

// Called through duk_safe_call with the completion value at index 0. Unusable values are noted in
// the Completion and not thrown, so an error out of the call itself means that Duktape failed.
duk_ret_t read_completion(duk_context* ctx, void* udata) {
  auto* out = static_cast<Completion*>(udata);
  double x = 0;
  // Tried first, so a 1-D property or a boolean counts as a number: `true` gives 1.
  if (read_scalar(ctx, 0, &x)) {
    out->scalar = true;
    out->values.push_back(x);
    return 0;
  }
  if (!duk_is_array(ctx, 0)) {
    out->error = "expression result must be a number or an array of numbers, not " + type_name(ctx, 0);
    return 0;
  }
  const duk_size_t n = duk_get_length(ctx, 0);
  // A Value has four slots. The test precedes the loop, so a long array is not read at all.
  if (n > 4) {
    out->error = "expression result must be of dimension 4 at most, not " + std::to_string(n);
    return 0;
  }
  for (duk_size_t i = 0; i < n; ++i) {
    duk_get_prop_index(ctx, 0, static_cast<duk_uarridx_t>(i));
    // Elements follow the same rule as a single result, so an array of 1-D properties such as [a,
    // b] works.
    const bool ok = read_scalar(ctx, -1, &x);
    if (!ok) {
      out->error =
          "expression result element " + std::to_string(i) + " is " + type_name(ctx, -1) + ", not a number";
      duk_pop(ctx);
      return 0;
    }
    duk_pop(ctx);
    out->values.push_back(x);
  }
  return 0;
}

// On entry *inout holds the value before the expression, and it is written only on success. Each
// failure leaves it alone and returns false, with the message in *error when the caller wants one.
bool evaluate(double budget, Project& project, const StreamAddress& a, double comp_seconds, Value* inout,
              std::string* error) {
  const auto failed = [error](const std::string& message) {
    if (error != nullptr) *error = message;
    return false;
  };
  StreamState* st = project.stream_state(a);
  Comp* comp = nullptr;
  // Also gives the comp the layer is in, which becomes thisComp.
  Layer* layer = project.layer(a.layer, &comp);
  if (st == nullptr || layer == nullptr || comp == nullptr) return failed("no such property");
  if (!st->has_expression()) return failed("the property has no enabled expression");
  const int stream_dims = dimensions(st->kind);
  // Streams without numbers are turned away before an engine is built.
  if (stream_dims == 0) return failed("the property has no value");

  // This stream already under evaluation on this thread: the expressions from that one to here
  // form a cycle, and every one of them fails.
  for (size_t i = 0; i < t_frames.size(); ++i) {
    // If A reads B and B reads A, the frames are A and B when A is asked for again: i is 0 and
    // both are marked. If C had started it all by reading A, its frame would lie before i and stay
    // unmarked.
    if (t_frames[i].project == &project && same_address(t_frames[i].address, a)) {
      for (size_t j = i; j < t_frames.size(); ++j) t_frames[j].cyclic = true;
      return failed("the expression of " + project.describe(a) + " refers to its own value");
    }
  }
  // Must come after the search above, which would otherwise find this very evaluation.
  FrameGuard frame(project, a);
  const std::string text = st->expression;  // a copy: nested evaluations may touch the stream
  // A copy kept apart from *inout: it feeds the script's `value` and later fills the components
  // the result does not give.
  const Value pre = *inout;
  // Outside the try block, which is fine because the two conditions it raises errors for, a
  // missing stream and 0 dimensions, were ruled out above.
  const int read_dims = property_dims(project, a);

  Completion result;
  try {
    // A new engine for each evaluation, so globals set by one expression are not seen by another.
    // A nested evaluation gets an engine of its own too.
    ScriptEngine engine(budget);
    Eval ev{project, engine, a, comp_seconds};
    bind_context(ev, *layer, *comp, pre);
    std::string thrown;
    // On success the completion value stays on top of the engine's stack for the call below.
    if (!engine.eval_to_stack(text, &thrown, "expression")) return failed(thrown);
    duk_context* ctx = engine.ctx();
    // One argument in, the completion value, and one result out, which is the error value when the
    // call fails.
    if (duk_safe_call(ctx, read_completion, &result, 1, 1) != DUK_EXEC_SUCCESS) {
      return failed("expression result: " + std::string(duk_safe_to_string(ctx, -1)));
    }
  } catch (const std::exception& e) {
    return failed(e.what());
  }
  // Asked after the script has ended, because the script may have caught the error of the inner
  // read and gone on to a result. A member of a cycle fails even then.
  if (frame.cyclic()) return failed("the expression of " + project.describe(a) + " depends on its own value");
  if (!result.error.empty()) return failed(result.error);

  const int got = static_cast<int>(result.values.size());
  // A plain number fits 1-D streams only; an array may have the stream's full size or the size it
  // reads with. For a stream of 3 numbers that reads as 2, both [7, 8] and [7, 8, 9] are accepted.
  const bool fits = result.scalar ? stream_dims == 1 : (got == stream_dims || got == read_dims);
  if (!fits) {
    return failed("expression result must be of dimension " + std::to_string(read_dims) + ", not " +
                  std::to_string(result.scalar ? 1 : got));
  }
  // Starting from the earlier value keeps what the result leaves out: with [1, 2, 3] before and
  // [7, 8] as the result, the outcome is [7, 8, 3].
  Value out = pre;
  for (int d = 0; d < got; ++d) {
    // Infinity and NaN, for example from a division by zero in the script, are refused and not
    // stored in the model.
    if (!std::isfinite(result.values[static_cast<size_t>(d)])) {
      return failed("expression result is not a finite number");
    }
    out.v[d] = result.values[static_cast<size_t>(d)];
  }
  // Slots beyond the stream's dimensions are set to 0, so leftovers from the input do not show up
  // in the result.
  for (int d = stream_dims; d < 4; ++d) out.v[d] = 0;
  *inout = out;
  return true;
}

}  // namespace

bool evaluate_expression(Project& project, const StreamAddress& a, double comp_seconds, Value* inout,
                         std::string* error) {
  // The standard entry, with the fixed time budget; the budget goes to the script engine, and a
  // nested evaluation through here starts with a full one.
  return evaluate(kExpressionTimeBudgetSeconds, project, a, comp_seconds, inout, error);
}

std::function<bool(Project&, const StreamAddress&, double, Value*, std::string*)>
expression_engine_with_budget(double seconds) {
  // `seconds` is copied into the function, so the result can be stored and called after this one
  // has returned.
  return [seconds](Project& project, const StreamAddress& a, double comp_seconds, Value* inout,
                   std::string* error) { return evaluate(seconds, project, a, comp_seconds, inout, error); };
}

}  // namespace nbth
