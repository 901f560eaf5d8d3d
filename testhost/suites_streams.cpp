// Streams of the simulated host's project served through the "AEGP Stream Suite", the "AEGP Dynamic
// Stream Suite" and the "AEGP Keyframe Suite": an effect's parameters as streams (by ParamIndex, 1
// and up) and the effect itself as their parent. Values are what the project holds
// (Project::value_at), writes go through Project::set_static_value and set_value_at, which record
// them in the open undo group.
#include <cmath>
#include <cstdio>
#include <cstring>

#include "testhost/host.h"
#include "testhost/masks.h"
#include "testhost/suite_util.h"

namespace nbth {

namespace {

// A stream value as the suites hand it out: scalars in the first double, colours as alpha, red,
// green, blue from 0 to 1.
void to_stream_value(ValueKind kind, const Value& v, AEGP_StreamVal2* out) {
  std::memset(out, 0, sizeof *out);
  switch (kind) {
    case ValueKind::OneD:
      out->one_d = v.v[0];
      break;
    case ValueKind::TwoD:
      out->two_d.x = v.v[0];
      out->two_d.y = v.v[1];
      break;
    case ValueKind::ThreeD:
      out->three_d.x = v.v[0];
      out->three_d.y = v.v[1];
      out->three_d.z = v.v[2];
      break;
    case ValueKind::Color:
      out->color.alphaF = v.v[3];
      out->color.redF = v.v[0];
      out->color.greenF = v.v[1];
      out->color.blueF = v.v[2];
      break;
    case ValueKind::None:
      break;
  }
}

// The reverse; false for a value that is not finite, which no stream holds.
bool from_stream_value(ValueKind kind, const AEGP_StreamVal2& in, Value* v) {
  switch (kind) {
    case ValueKind::OneD:
      *v = Value::of(in.one_d);
      break;
    case ValueKind::TwoD:
      *v = Value::of(in.two_d.x, in.two_d.y);
      break;
    case ValueKind::ThreeD:
      *v = Value::of(in.three_d.x, in.three_d.y, in.three_d.z);
      break;
    case ValueKind::Color:
      *v = Value::of(in.color.redF, in.color.greenF, in.color.blueF, in.color.alphaF);
      break;
    case ValueKind::None:
      return false;
  }
  for (double d : v->v) {
    if (!std::isfinite(d)) return false;
  }
  return true;
}

// The stream a handle names and its state, when it holds values. Call under the host's lock.
StreamState* valued_stream(Host& host, AEGP_StreamRefH handle, StreamAddress* address) {
  if (!resolve_stream(host, handle, address)) return nullptr;
  StreamState* st = host.project().stream_state(*address);
  return st != nullptr && st->kind != ValueKind::None ? st : nullptr;
}

// The host refuses to change a stream of a locked layer.
bool layer_locked(const Project& p, const StreamAddress& a) {
  const Layer* l = p.layer(a.layer);
  return l != nullptr && l->locked;
}

// --- AEGP Stream Suite 9 (and 10) ---

A_Err get_new_effect_stream_by_index(AEGP_PluginID plugin, AEGP_EffectRefH effect,
                                     PF_ParamIndex param_index, AEGP_StreamRefH* stream) {
  Host& host = Host::current();
  if (stream != nullptr) *stream = nullptr;
  if (const A_Err err = host.faults().enter("AEGP_GetNewEffectStreamByIndex")) return err;
  StreamAddress a;
  {
    std::lock_guard<std::recursive_mutex> lock(host.mutex());
    Layer* layer = nullptr;
    EffectInstance* fx = resolve_effect(host, effect, &layer);
    if (fx == nullptr || stream == nullptr || !host.project().has_registration(plugin)) {
      return PF_Err_BAD_CALLBACK_PARAM;
    }
    // Index 0 is the input layer, which is no stream.
    if (param_index < 1 || static_cast<size_t>(param_index) >= fx->params.size()) {
      return PF_Err_INVALID_INDEX;
    }
    a.layer = layer->id;
    a.group = StreamAddress::Group::EffectParam;
    a.effect_serial = fx->serial;
    a.index = param_index;
  }
  *stream = host.handles().new_stream_ref(a);
  return PF_Err_NONE;
}

// Mask streams are served with the masks (masks.cpp).
A_Err get_new_mask_stream(AEGP_PluginID plugin, AEGP_MaskRefH mask, A_long which, AEGP_StreamRefH* stream) {
  return new_mask_stream(Host::current(), plugin, mask, which, stream);
}

A_Err get_new_stream_value(AEGP_PluginID plugin, AEGP_StreamRefH stream, AEGP_LTimeMode mode,
                           const A_Time* time, A_Boolean pre_expression, AEGP_StreamValue2* value) {
  Host& host = Host::current();
  if (value != nullptr) std::memset(value, 0, sizeof *value);
  if (const A_Err err = host.faults().enter("AEGP_GetNewStreamValue")) return err;
  if (value == nullptr) return PF_Err_BAD_CALLBACK_PARAM;
  if (is_mask_stream(host, stream)) return mask_stream_value(host, plugin, stream, mode, time, value);
  {
    std::lock_guard<std::recursive_mutex> lock(host.mutex());
    Project& p = host.project();
    StreamAddress a;
    StreamState* st = valued_stream(host, stream, &a);
    if (st == nullptr || !p.has_registration(plugin)) return PF_Err_BAD_CALLBACK_PARAM;
    const ValueKind kind = st->kind;
    double t = 0.0;
    if (!comp_seconds_of(mode, time, p.layer(a.layer)->start, &t)) return PF_Err_BAD_CALLBACK_PARAM;
    // An expression may change the project while it runs; nothing of `st` is read after this.
    const Value v = p.value_at(a, t, pre_expression != 0);
    value->streamH = stream;
    to_stream_value(kind, v, &value->val);
  }
  host.ledger().open(kLedgerStreamValue, handle_name(stream));
  return PF_Err_NONE;
}

A_Err set_stream_value(AEGP_PluginID plugin, AEGP_StreamRefH stream, AEGP_StreamValue2* value) {
  Host& host = Host::current();
  if (const A_Err err = host.faults().enter("AEGP_SetStreamValue")) return err;
  if (value == nullptr) return PF_Err_BAD_CALLBACK_PARAM;
  std::lock_guard<std::recursive_mutex> lock(host.mutex());
  Project& p = host.project();
  StreamAddress a;
  StreamState* st = valued_stream(host, stream, &a);
  Value v;
  if (st == nullptr || !p.has_registration(plugin) || !from_stream_value(st->kind, value->val, &v) ||
      layer_locked(p, a)) {
    return PF_Err_BAD_CALLBACK_PARAM;
  }
  // A keyed stream's value is its keys': the host takes a static value only from a stream without
  // keyframes (keys are set through the Keyframe Suite).
  if (!st->keys.empty()) return PF_Err_BAD_CALLBACK_PARAM;
  return p.set_static_value(a, v, "AEGP_SetStreamValue") ? PF_Err_NONE : PF_Err_BAD_CALLBACK_PARAM;
}

A_Err dispose_stream_value(AEGP_StreamValue2* value) {
  Host& host = Host::current();
  if (const A_Err err = host.faults().enter("AEGP_DisposeStreamValue")) return err;
  if (value != nullptr) retire_mask_outline(host, *value);
  // Values are counted by their stream's handle; the ledger records one that was not handed out.
  const bool closed =
      host.ledger().close(kLedgerStreamValue, handle_name(value != nullptr ? value->streamH : nullptr));
  return value != nullptr && closed ? PF_Err_NONE : PF_Err_BAD_CALLBACK_PARAM;
}

A_Err dispose_stream(AEGP_StreamRefH stream) {
  Host& host = Host::current();
  if (const A_Err err = host.faults().enter("AEGP_DisposeStream")) return err;
  // A stream reference can be given back after its stream has left the project.
  const HandleKind kind = is_mask_stream(host, stream) ? HandleKind::MaskStream : HandleKind::StreamRef;
  return host.handles().dispose(stream, kind) ? PF_Err_NONE : PF_Err_BAD_CALLBACK_PARAM;
}

A_Err is_stream_timevarying(AEGP_StreamRefH stream, A_Boolean* varying) {
  Host& host = Host::current();
  if (const A_Err err = host.faults().enter("AEGP_IsStreamTimevarying")) return err;
  std::lock_guard<std::recursive_mutex> lock(host.mutex());
  StreamAddress a;
  if (varying == nullptr || !resolve_stream(host, stream, &a)) return PF_Err_BAD_CALLBACK_PARAM;
  // Keys or an enabled expression make a stream vary; a group or a stream without values does not.
  const StreamState* st = host.project().stream_state(a);
  *varying = st != nullptr && (!st->keys.empty() || st->has_expression()) ? 1 : 0;
  return PF_Err_NONE;
}

const AEGP_StreamSuite9 kStreamSuite9 = {get_new_effect_stream_by_index, get_new_mask_stream, get_new_stream_value,
                                         set_stream_value, dispose_stream_value, dispose_stream,
                                         is_stream_timevarying};
const AEGP_StreamSuite10 kStreamSuite10 = {get_new_effect_stream_by_index, get_new_mask_stream,
                                           get_new_stream_value, set_stream_value, dispose_stream_value,
                                           dispose_stream, is_stream_timevarying};

// --- AEGP Dynamic Stream Suite 5 ---

A_Err get_dynamic_stream_flags(AEGP_StreamRefH stream, AEGP_DynStreamFlags* flags) {
  Host& host = Host::current();
  if (const A_Err err = host.faults().enter("AEGP_GetDynamicStreamFlags")) return err;
  std::lock_guard<std::recursive_mutex> lock(host.mutex());
  StreamAddress a;
  if (flags == nullptr || !resolve_stream(host, stream, &a)) return PF_Err_BAD_CALLBACK_PARAM;
  // A group (the effect's own stream) carries no flags here.
  const StreamState* st = host.project().stream_state(a);
  if (st == nullptr) return PF_Err_BAD_CALLBACK_PARAM;
  *flags = st->dyn_flags;
  return PF_Err_NONE;
}

A_Err set_dynamic_stream_flag(AEGP_StreamRefH stream, AEGP_DynStreamFlags one_flag, A_Boolean undoable,
                              A_Boolean set) {
  Host& host = Host::current();
  if (const A_Err err = host.faults().enter("AEGP_SetDynamicStreamFlag")) return err;
  // One flag at a time, and only the ones the host has.
  const AEGP_DynStreamFlags known = AEGP_DynStreamFlag_ACTIVE_EYEBALL | AEGP_DynStreamFlag_HIDDEN |
                                    AEGP_DynStreamFlag_DISABLED | AEGP_DynStreamFlag_ELIDED;
  if (one_flag == 0 || (one_flag & (one_flag - 1)) != 0 || (one_flag & ~known) != 0) {
    return PF_Err_BAD_CALLBACK_PARAM;
  }
  std::lock_guard<std::recursive_mutex> lock(host.mutex());
  Project& p = host.project();
  StreamAddress a;
  if (!resolve_stream(host, stream, &a)) return PF_Err_BAD_CALLBACK_PARAM;
  StreamState* st = p.stream_state(a);
  if (st == nullptr) return PF_Err_BAD_CALLBACK_PARAM;
  if (set) {
    st->dyn_flags |= one_flag;
  } else {
    st->dyn_flags &= ~one_flag;
  }
  // Without undo (how the host sets hidden flags) the change is no project write at all.
  if (undoable) {
    char text[64];
    std::snprintf(text, sizeof text, " flag 0x%x %s", static_cast<unsigned>(one_flag), set ? "on" : "off");
    p.record_write("AEGP_SetDynamicStreamFlag: " + p.describe(a) + text);
  }
  return PF_Err_NONE;
}

A_Err get_new_parent_stream_ref(AEGP_PluginID plugin, AEGP_StreamRefH stream, AEGP_StreamRefH* parent) {
  Host& host = Host::current();
  if (parent != nullptr) *parent = nullptr;
  if (const A_Err err = host.faults().enter("AEGP_GetNewParentStreamRef")) return err;
  StreamAddress a;
  {
    std::lock_guard<std::recursive_mutex> lock(host.mutex());
    if (parent == nullptr || !resolve_stream(host, stream, &a) || !host.project().has_registration(plugin)) {
      return PF_Err_BAD_CALLBACK_PARAM;
    }
    // A parameter's parent is its effect; the groups above the effects are not modelled.
    if (a.group != StreamAddress::Group::EffectParam) return PF_Err_BAD_CALLBACK_PARAM;
    a.group = StreamAddress::Group::Effect;
    a.index = 0;
  }
  *parent = host.handles().new_stream_ref(a);
  return PF_Err_NONE;
}

A_Err get_stream_index_in_parent(AEGP_StreamRefH stream, A_long* index) {
  Host& host = Host::current();
  if (const A_Err err = host.faults().enter("AEGP_GetStreamIndexInParent")) return err;
  std::lock_guard<std::recursive_mutex> lock(host.mutex());
  StreamAddress a;
  if (index == nullptr || !resolve_stream(host, stream, &a)) return PF_Err_BAD_CALLBACK_PARAM;
  switch (a.group) {
    case StreamAddress::Group::Effect:
      // The effect among its layer's effects, from 0.
      *index = host.project().effect_index(a.effect_serial);
      return *index >= 0 ? PF_Err_NONE : PF_Err_BAD_CALLBACK_PARAM;
    case StreamAddress::Group::EffectParam:
      // A parameter among its effect's streams, from 0: the input layer is no stream.
      *index = a.index - 1;
      return PF_Err_NONE;
    default:
      return PF_Err_BAD_CALLBACK_PARAM;
  }
}

const AEGP_DynamicStreamSuite5 kDynamicStreamSuite = {get_dynamic_stream_flags, set_dynamic_stream_flag,
                                                      get_new_parent_stream_ref, get_stream_index_in_parent};

// --- AEGP Keyframe Suite 4 (and 5) ---

A_Err get_stream_num_kfs(AEGP_StreamRefH stream, A_long* count) {
  Host& host = Host::current();
  if (const A_Err err = host.faults().enter("AEGP_GetStreamNumKFs")) return err;
  std::lock_guard<std::recursive_mutex> lock(host.mutex());
  StreamAddress a;
  StreamState* st = valued_stream(host, stream, &a);
  if (st == nullptr || count == nullptr) return PF_Err_BAD_CALLBACK_PARAM;
  *count = static_cast<A_long>(st->keys.size());
  return PF_Err_NONE;
}

A_Err insert_keyframe(AEGP_StreamRefH stream, AEGP_LTimeMode mode, const A_Time* time,
                      AEGP_KeyframeIndex* key_index) {
  Host& host = Host::current();
  if (const A_Err err = host.faults().enter("AEGP_InsertKeyframe")) return err;
  if (key_index == nullptr) return PF_Err_BAD_CALLBACK_PARAM;
  std::lock_guard<std::recursive_mutex> lock(host.mutex());
  Project& p = host.project();
  StreamAddress a;
  if (valued_stream(host, stream, &a) == nullptr || layer_locked(p, a)) return PF_Err_BAD_CALLBACK_PARAM;
  const double start = p.layer(a.layer)->start;
  double t = 0.0;
  if (!comp_seconds_of(mode, time, start, &t)) return PF_Err_BAD_CALLBACK_PARAM;
  // The new key holds the value the stream has there before expressions.
  const Value v = p.value_at(a, t, true);
  const double layer_t = t - start;
  if (!p.set_value_at(a, layer_t, v, "AEGP_InsertKeyframe")) return PF_Err_BAD_CALLBACK_PARAM;
  const StreamState* st = p.stream_state(a);
  for (size_t k = 0; st != nullptr && k < st->keys.size(); ++k) {
    if (std::fabs(st->keys[k].time - layer_t) <= 1e-9) {
      *key_index = static_cast<AEGP_KeyframeIndex>(k);
      return PF_Err_NONE;
    }
  }
  return PF_Err_BAD_CALLBACK_PARAM;
}

A_Err set_keyframe_value(AEGP_StreamRefH stream, AEGP_KeyframeIndex key_index, const AEGP_StreamValue2* value) {
  Host& host = Host::current();
  if (const A_Err err = host.faults().enter("AEGP_SetKeyframeValue")) return err;
  if (value == nullptr) return PF_Err_BAD_CALLBACK_PARAM;
  std::lock_guard<std::recursive_mutex> lock(host.mutex());
  StreamAddress a;
  StreamState* st = valued_stream(host, stream, &a);
  Value v;
  if (st == nullptr || !from_stream_value(st->kind, value->val, &v) || layer_locked(host.project(), a)) {
    return PF_Err_BAD_CALLBACK_PARAM;
  }
  if (key_index < 0 || static_cast<size_t>(key_index) >= st->keys.size()) return PF_Err_INVALID_INDEX;
  const double layer_t = st->keys[static_cast<size_t>(key_index)].time;
  return host.project().set_value_at(a, layer_t, v, "AEGP_SetKeyframeValue") ? PF_Err_NONE
                                                                              : PF_Err_BAD_CALLBACK_PARAM;
}

const AEGP_KeyframeSuite4 kKeyframeSuite4 = {get_stream_num_kfs, insert_keyframe, set_keyframe_value};
const AEGP_KeyframeSuite5 kKeyframeSuite5 = {get_stream_num_kfs, insert_keyframe, set_keyframe_value};

}  // namespace

void install_stream_suites(Host& host) {
  host.serve(&kStreamSuite9);
  host.serve(&kStreamSuite10);
  host.serve(&kDynamicStreamSuite);
  host.serve(&kKeyframeSuite4);
  host.serve(&kKeyframeSuite5);
}

}  // namespace nbth
