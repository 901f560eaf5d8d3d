/*
 * Plays the host application that effect plug-ins run against, for one Host per process. Plug-ins
 * call in through C function pointers that carry no host argument, so the callbacks and suite
 * functions find it through a process-wide pointer set by the constructor. A plug-in is adopted,
 * an effect is applied to make an instance, and command() calls the entry point with copies of the
 * parameters, then writes flagged changes back to the slots or project. The recursive mutex guards
 * the shared maps and the project, and is let go before plug-in code runs from command() or
 * idle(). The ledger pairs what is handed out with what comes back.
 */
#include "testhost/host.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <stdexcept>

#include "testhost/drawbot.h"
#include "testhost/host_errors.h"

namespace nbth {

// Blocks keep the pointer to their kind text rather than a copy, so these texts must live as long
// as the program. find_block() compares them by content, so each must stay distinct.
const char* const kLedgerSuite = "suite";
const char* const kLedgerPFHandle = "PF handle";
const char* const kLedgerPFHandleLock = "PF handle lock";
const char* const kLedgerMemHandle = "AEGP memory handle";
const char* const kLedgerMemHandleLock = "AEGP memory handle lock";
const char* const kLedgerParamCheckout = "parameter checkout";
const char* const kLedgerUndoGroup = "undo group";

namespace {

// Read without a lock, so a Host is to be made and destroyed while no other thread is inside a
// callback.
Host* g_host = nullptr;

// Acquire and release must build the same text for the ledger to pair them: name "Some Suite" with
// version 2 gives "Some Suite v2".
std::string suite_key(const char* name, int32_t version) {
  return std::string(name) + " v" + std::to_string(version);
}

// The serial keeps two instances of the same effect apart in the ledger, as in "Blur#1" and
// "Blur#2".
std::string instance_name(const EffectInstance& instance) {
  return instance.effect->match_name + "#" + std::to_string(instance.serial);
}

// --- in-data callbacks ---

// The value of parameter `index` (1 and up) of an instance at a layer time, after expressions: its
// stream in the project when the instance is applied to a layer, else the slot's own keys and static
// value. Call under the host's lock.
Value param_value_at(Project& project, const EffectInstance& instance, int index, double layer_seconds) {
  const ParamSlot& slot = instance.params[static_cast<size_t>(index)];
  if (const Layer* layer = project.layer_of_effect(instance.serial)) {
    // The project is asked in time that includes the layer's start: 2.0 s into a layer that starts
    // at 1.5 s is looked up at 3.5 s.
    return project.value_at(StreamAddress::param(layer->id, instance.serial, index),
                            layer_seconds + layer->start, false);
  }
  return slot.keyed(layer_seconds, slot.value);
}

}  // namespace

// Unlike the read in param_value_at(), the project write is given the layer time itself, without
// the layer's start added. `index` is not checked here, so the caller must pass one the instance
// has.
void write_param_value(Project& project, EffectInstance& instance, int index, double layer_seconds,
                       const Value& v, const std::string& source) {
  ParamSlot& slot = instance.params[static_cast<size_t>(index)];
  if (const Layer* layer = project.layer_of_effect(instance.serial)) {
    project.write_value(StreamAddress::param(layer->id, instance.serial, index), layer_seconds, v, source);
  } else if (slot.keys.empty()) {
    slot.set(v);
  } else {
    // set() runs on a copy, so the slot's own static value and definition stay as they are while
    // the key gets the value in the form the parameter type can hold.
    ParamSlot probe = slot;  // keys hold what the parameter can hold
    probe.set(v);
    slot.set_key(layer_seconds, probe.value);
  }
}

namespace {

// The definition is built in a local copy, so a refused checkout leaves `*param` untouched. Only a
// successful one opens a ledger entry, which cb_checkin_param() later closes. The fault plan is
// asked before the arguments are looked at, as in the other callbacks.
PF_Err cb_checkout_param(PF_ProgPtr effect_ref, PF_ParamIndex index, A_long what_time,
                         A_long time_step, A_u_long time_scale, PF_ParamDef* param) {
  Host& host = Host::current();
  if (const PF_Err err = host.faults().enter("checkout_param")) return err;
  EffectInstance* instance = host.instance_of(effect_ref);
  // A time without a scale has no meaning; the host refuses rather than divide by it.
  if (instance == nullptr || param == nullptr || time_scale == 0) return PF_Err_BAD_CALLBACK_PARAM;
  PF_ParamDef def;
  std::function<void(PF_ParamDef&, A_long, A_long, A_u_long)> at_time;
  {
    std::lock_guard<std::recursive_mutex> lock(host.mutex());
    if (index < 0 || static_cast<size_t>(index) >= instance->params.size()) {
      return PF_Err_INVALID_INDEX;
    }
    const ParamSlot& slot = instance->params[static_cast<size_t>(index)];
    def = slot.def;
    // The function is copied under the lock so that it can be called after the lock is released,
    // without reaching into the slot again.
    at_time = slot.at_time;
    if (index >= 1 && slot.kind != ValueKind::None) {
      // A time of 48 at a scale of 24 is 2.0 seconds into the layer. Parameter 0, the input layer,
      // has no stream and skips this.
      const double t = static_cast<double>(what_time) / static_cast<double>(time_scale);
      set_param_value(def, param_value_at(host.project(), *instance, index, t));
    }
  }
  *param = def;
  // Runs last, on the caller's copy, so it can replace the value taken from the stream.
  if (at_time) at_time(*param, what_time, time_step, time_scale);
  host.ledger().open(kLedgerParamCheckout, instance_name(*instance));
  return PF_Err_NONE;
}

// Nothing in `*param` is read or written; only the count for the instance matters. A check-in with
// no open checkout is answered with an error.
PF_Err cb_checkin_param(PF_ProgPtr effect_ref, PF_ParamDef* param) {
  Host& host = Host::current();
  if (const PF_Err err = host.faults().enter("checkin_param")) return err;
  EffectInstance* instance = host.instance_of(effect_ref);
  if (instance == nullptr || param == nullptr) return PF_Err_BAD_CALLBACK_PARAM;
  // A copy of the checked-out definition may come back, so checkouts are counted per instance.
  return host.ledger().close(kLedgerParamCheckout, instance_name(*instance))
             ? PF_Err_NONE
             : PF_Err_BAD_CALLBACK_PARAM;
}

PF_Err cb_add_param(PF_ProgPtr effect_ref, PF_ParamIndex index, PF_ParamDefPtr def) {
  Host& host = Host::current();
  if (const PF_Err err = host.faults().enter("add_param")) return err;
  EffectInstance* instance = host.instance_of(effect_ref);
  if (instance == nullptr || def == nullptr) return PF_Err_BAD_CALLBACK_PARAM;
  std::lock_guard<std::recursive_mutex> lock(host.mutex());
  // An index of -1 means "append"; any other must be the next free position. Command set-up has
  // already put the input layer at 0, so the first added parameter may pass -1 or 1. A negative
  // index other than -1 turns into a huge size and is refused.
  if (index != -1 && static_cast<size_t>(index) != instance->params.size()) {
    return PF_Err_INVALID_INDEX;
  }
  instance->params.emplace_back();
  ParamSlot& slot = instance->params.back();
  // Copied as raw bytes because a plain struct assignment need not carry the padding over.
  std::memcpy(&slot.added, def, sizeof slot.added);
  slot.def = *def;
  slot.def.name[PF_MAX_EFFECT_PARAM_NAME_LEN] = '\0';
  slot.kind = param_value_kind(def->param_type);
  slot.hold_keys = def->param_type == PF_Param_CHECKBOX || def->param_type == PF_Param_POPUP;
  slot.value = param_value(slot.def);
  // Saved apart from the definition because the same union word is overwritten with change flags
  // once UI commands run.
  slot.disk_id = def->uu.id;
  slot.match_name = stream_match_name(instance->effect->match_name, def->uu.id);
  // The definition's texts belong to the plug-in; the host keeps its own copies.
  const A_char** text = nullptr;
  switch (def->param_type) {
    case PF_Param_POPUP:
      text = &slot.def.u.pd.namesptr;
      break;
    case PF_Param_BUTTON:
      text = &slot.def.u.button_d.namesptr;
      break;
    case PF_Param_CHECKBOX:
      text = &slot.def.u.bd.nameptr;
      break;
    default:
      break;
  }
  if (text != nullptr && *text != nullptr) {
    // The definition then points into this slot's own string. That holds because the slots sit in
    // a deque, where adding at the end does not move earlier elements; a container that moved them
    // could leave the pointer dangling.
    slot.names = *text;
    *text = slot.names.c_str();
  }
  return PF_Err_NONE;
}

PF_Err cb_abort(PF_ProgPtr effect_ref) {
  Host& host = Host::current();
  if (const PF_Err err = host.faults().enter("abort")) return err;
  if (host.instance_of(effect_ref) == nullptr) return PF_Err_BAD_CALLBACK_PARAM;
  return host.abort_answer();
}

PF_Err cb_progress(PF_ProgPtr effect_ref, A_long, A_long) {
  Host& host = Host::current();
  if (const PF_Err err = host.faults().enter("progress")) return err;
  return host.instance_of(effect_ref) == nullptr ? PF_Err_BAD_CALLBACK_PARAM : PF_Err_NONE;
}

PF_Err cb_register_ui(PF_ProgPtr effect_ref, PF_CustomUIInfo* info) {
  Host& host = Host::current();
  if (const PF_Err err = host.faults().enter("register_ui")) return err;
  EffectInstance* instance = host.instance_of(effect_ref);
  if (instance == nullptr || info == nullptr) return PF_Err_BAD_CALLBACK_PARAM;
  std::lock_guard<std::recursive_mutex> lock(host.mutex());
  instance->custom_ui = *info;
  instance->custom_ui_registered = true;
  return PF_Err_NONE;
}

// `buffer` must have room for PF_MAX_EFFECT_MSG_LEN characters plus the terminator. Longer text is
// cut, and the result is the number of characters stored, not the length the full text would have
// had.
__attribute__((format(printf, 2, 3))) A_long host_sprintf(A_char* buffer, const A_char* format,
                                                           ...) {
  char text[4096];
  va_list args;
  va_start(args, format);
  std::vsnprintf(text, sizeof text, format, args);
  va_end(args);
  // Everything the plug-in formats goes into a message of at most PF_MAX_EFFECT_MSG_LEN.
  size_t n = std::strlen(text);
  if (n > static_cast<size_t>(PF_MAX_EFFECT_MSG_LEN)) n = PF_MAX_EFFECT_MSG_LEN;
  std::memcpy(buffer, text, n);
  buffer[n] = '\0';
  return static_cast<A_long>(n);
}

PF_UtilCallbacks g_utils = {host_sprintf};

}  // namespace

// Uses the address alone and never reads through it, so it also works for a handle that is unknown
// or already freed.
std::string handle_name(const void* handle) {
  char text[32];
  std::snprintf(text, sizeof text, "%p", handle);
  return text;
}

Host::Host() {
  if (g_host != nullptr) {
    std::fprintf(stderr, "nbth::Host: only one host at a time\n");
    std::abort();
  }
  g_host = this;
  basic_.AcquireSuite = &Host::acquire_suite;
  basic_.ReleaseSuite = &Host::release_suite;
  basic_.IsEqual = [](const char* a, const char* b) -> A_Boolean {
    return a != nullptr && b != nullptr && std::strcmp(a, b) == 0;
  };
  basic_.AllocateBlock = [](size_t size, void** block) -> SPErr {
    // At least one byte is requested, since malloc(0) may return null and would then look like a
    // lack of memory.
    if (block == nullptr) return kSPSuiteNotFoundError;
    *block = std::malloc(size == 0 ? 1 : size);
    return *block == nullptr ? PF_Err_OUT_OF_MEMORY : kSPNoError;
  };
  basic_.FreeBlock = [](void* block) -> SPErr {
    std::free(block);
    return kSPNoError;
  };
  drawbot_ = std::make_unique<DrawbotRecorder>();
  install_default_suites(*this);
}

Host::~Host() {
  // Instances refer to their plug-ins' registrations, so they go first; the plug-ins are unloaded
  // after everything that could call into them.
  instances_.clear();
  // These are the blocks still held when the host goes. They are deleted directly, without closing
  // their ledger entries.
  for (Block* b : blocks_) delete b;
  blocks_.clear();
  plugins_.clear();
  // Cleared last, so code that runs while the plug-ins are unloaded can still reach
  // Host::current().
  g_host = nullptr;
}

Host& Host::current() {
  if (g_host == nullptr) {
    std::fprintf(stderr, "nbth: a host callback ran with no Host alive\n");
    std::abort();
  }
  return *g_host;
}

Host* Host::current_or_null() { return g_host; }

// Keeps only the pointer, so the table must outlive its use by the plug-ins. Serving the same name
// and version again replaces the earlier table.
void Host::serve(const char* name, int32_t version, const void* table) {
  std::lock_guard<std::recursive_mutex> lock(mu_);
  suites_[{name, version}] = table;
}

bool Host::serves(const std::string& name, int32_t version) const {
  std::lock_guard<std::recursive_mutex> lock(mu_);
  return suites_.count({name, version}) != 0;
}

// Counts successful acquisitions over the host's life; releasing a suite does not lower it.
int Host::acquisitions(const std::string& name, int32_t version) const {
  std::lock_guard<std::recursive_mutex> lock(mu_);
  auto it = acquisitions_.find({name, version});
  return it == acquisitions_.end() ? 0 : it->second;
}

// The output is set to null first, so each later refusal leaves null behind. The fault plan may
// fail the call or withdraw the suite before the table is looked up, and neither case is counted
// or entered in the ledger.
SPErr Host::acquire_suite(const char* name, int32_t version, const void** suite) {
  Host& host = current();
  if (suite == nullptr || name == nullptr) return kSPSuiteNotFoundError;
  *suite = nullptr;
  if (const SPErr err = host.faults_.enter("AcquireSuite")) return err;
  if (host.faults_.withdrawn(name, version)) return kSPSuiteNotFoundError;
  {
    std::lock_guard<std::recursive_mutex> lock(host.mu_);
    auto it = host.suites_.find({name, version});
    if (it == host.suites_.end()) return kSPSuiteNotFoundError;
    *suite = it->second;
    ++host.acquisitions_[{name, version}];
  }
  host.ledger_.open(kLedgerSuite, suite_key(name, version));
  return kSPNoError;
}

SPErr Host::release_suite(const char* name, int32_t version) {
  Host& host = current();
  if (name == nullptr) return kSPSuiteNotFoundError;
  if (const SPErr err = host.faults_.enter("ReleaseSuite")) return err;
  return host.ledger_.close(kLedgerSuite, suite_key(name, version)) ? kSPNoError
                                                                     : kSPSuiteNotFoundError;
}

Plugin& Host::load(const std::string& path) { return adopt(Plugin::load(path, true)); }

// Registration comes before the plug-in is stored, so one that fails is destroyed with the
// argument and never listed. The returned reference survives later loads because the vector holds
// pointers, not the plug-ins themselves.
Plugin& Host::adopt(std::unique_ptr<Plugin> plugin) {
  const PF_Err err = plugin->register_effects(&basic_);
  if (err != PF_Err_NONE) {
    throw std::runtime_error("registration of " + plugin->path() + " failed with " +
                             std::to_string(err));
  }
  std::lock_guard<std::recursive_mutex> lock(mu_);
  plugins_.push_back(std::move(plugin));
  return *plugins_.back();
}

std::vector<const Plugin*> Host::plugins() const {
  std::lock_guard<std::recursive_mutex> lock(mu_);
  std::vector<const Plugin*> out;
  for (const auto& p : plugins_) out.push_back(p.get());
  return out;
}

// Both checks come before the instance is made, so a throw leaves no half-built record. No command
// is sent here: the caller still has to run the set-up commands.
EffectInstance& Host::apply(const Plugin& plugin, const std::string& match_name) {
  const EffectRegistration* effect = plugin.effect(match_name);
  if (effect == nullptr) throw std::runtime_error("no effect registered as " + match_name);
  if (effect->entry == nullptr) {
    throw std::runtime_error(match_name + ": entry point " + effect->entry_point_name +
                             " not found");
  }
  std::lock_guard<std::recursive_mutex> lock(mu_);
  // The instance's address serves as its effect_ref and is stored in two more places, so it must
  // not change. A deque keeps its elements in place when it grows at the end.
  instances_.emplace_back();
  EffectInstance& instance = instances_.back();
  instance.effect = effect;
  // Taken after the instance was added, so serials start at 1.
  instance.serial = static_cast<int>(instances_.size());
  live_instances_.insert(&instance);
  project_.instances[instance.serial] = &instance;
  return instance;
}

// The reference is only compared with the known addresses, never followed, so a null or unknown
// one gives null instead of a bad read.
EffectInstance* Host::instance_of(PF_ProgPtr effect_ref) {
  auto* instance = reinterpret_cast<EffectInstance*>(effect_ref);
  std::lock_guard<std::recursive_mutex> lock(mu_);
  return live_instances_.count(instance) != 0 ? instance : nullptr;
}

// A snapshot taken at the time of the call: later changes to the instance do not show in it.
// `num_params` counts the input layer too, so it is 1 at the start of parameter set-up.
PF_InData Host::make_in_data(EffectInstance& instance) {
  PF_InData in{};
  in.inter.checkout_param = cb_checkout_param;
  in.inter.checkin_param = cb_checkin_param;
  in.inter.add_param = cb_add_param;
  in.inter.abort = cb_abort;
  in.inter.progress = cb_progress;
  in.inter.register_ui = cb_register_ui;
  in.utils = &g_utils;
  in.effect_ref = instance.effect_ref();
  in.quality = instance.quality;
  in.version_major = PF_PLUG_IN_VERSION;
  in.version_minor = PF_PLUG_IN_SUBVERS;
  in.appl_id = appl_id_;
  in.num_params = static_cast<A_long>(instance.params.size());
  in.current_time = instance.current_time;
  in.time_step = instance.time_step;
  in.total_time = instance.total_time;
  in.local_time_step = instance.time_step;
  in.time_scale = instance.time_scale;
  in.width = instance.width;
  in.height = instance.height;
  in.downsample_x = PF_RationalScale{1, 1};
  in.downsample_y = PF_RationalScale{1, 1};
  in.pixel_aspect_ratio = instance.pixel_aspect_ratio;
  in.pica_basicP = &basic_;
  return in;
}

// Works in stages: copy the definitions with their current values, register the full-precision
// colours, call the entry point, drop the colours, then store what the command declared or
// changed. The lock is held for the stages that touch shared state but not for the entry call, so
// callbacks from other threads can take it.
CommandResult Host::command(EffectInstance& instance, PF_Cmd cmd, void* extra,
                            PF_LayerDef* output) {
  const bool ui_command = cmd == PF_Cmd_USER_CHANGED_PARAM || cmd == PF_Cmd_UPDATE_PARAMS_UI ||
                          cmd == PF_Cmd_EVENT;
  // The effect sees copies of its definitions holding the values at the instance's current time,
  // as the host hands them; what it changes reaches the project only through the change flags.
  std::vector<PF_ParamDef> defs;
  double layer_seconds = 0.0;
  {
    std::lock_guard<std::recursive_mutex> lock(mu_);
    if (cmd == PF_Cmd_PARAMS_SETUP) {
      // The host owns parameter 0, the layer the effect is applied to.
      instance.params.clear();
      instance.params.emplace_back();
      ParamSlot& layer = instance.params.back();
      layer.def.param_type = PF_Param_LAYER;
      instance.custom_ui_registered = false;
    }
    // With a zero scale there is no current time, so the definitions keep the static values they
    // already hold.
    if (instance.time_scale != 0) {
      layer_seconds = static_cast<double>(instance.current_time) / static_cast<double>(instance.time_scale);
    }
    defs.reserve(instance.params.size());
    for (size_t i = 0; i < instance.params.size(); ++i) {
      const ParamSlot& slot = instance.params[i];
      defs.push_back(slot.def);
      if (i >= 1 && slot.kind != ValueKind::None && instance.time_scale != 0) {
        set_param_value(defs.back(), param_value_at(project_, instance, static_cast<int>(i), layer_seconds));
      }
      // In the UI commands the definitions' first word carries what the effect changes.
      if (ui_command) defs.back().uu.change_flags = PF_ChangeFlag_NONE;
    }
  }
  PF_InData in = make_in_data(instance);
  std::vector<PF_ParamDef*> params;
  // These pointers, and the keys of `command_colors_`, are addresses inside `defs`, so `defs` must
  // not grow or shrink from here until the command has ended.
  for (PF_ParamDef& d : defs) params.push_back(&d);
  params.push_back(nullptr);
  {
    std::lock_guard<std::recursive_mutex> lock(mu_);
    // The copies' colours at full precision: the stream's value, not the 8-bit channels.
    for (size_t i = 1; i < defs.size() && i < instance.params.size(); ++i) {
      if (defs[i].param_type != PF_Param_COLOR) continue;
      command_colors_[&defs[i]] = instance.time_scale != 0
                                      ? param_value_at(project_, instance, static_cast<int>(i), layer_seconds)
                                      : instance.params[i].value;
    }
  }
  CommandResult result;
  result.err = instance.effect->entry(cmd, &in, &result.out, params.data(), output, extra);
  {
    std::lock_guard<std::recursive_mutex> lock(mu_);
    // The addresses may be reused by a later command's copies, so an entry left behind could be
    // taken for the colour of another parameter. Erasing one that was never registered does
    // nothing.
    for (const PF_ParamDef& d : defs) command_colors_.erase(&d);
  }
  // Recorded whatever error code the command returned.
  if (cmd == PF_Cmd_GLOBAL_SETUP) instance.declared = result.out;
  if (ui_command) write_back_changes(instance, defs, layer_seconds);
  return result;
}

// Found by address, so the caller must pass the very definition from the command's params array; a
// copy of it is not recognised.
bool Host::command_color(const PF_ParamDef* def, Value* color) const {
  std::lock_guard<std::recursive_mutex> lock(mu_);
  auto it = command_colors_.find(def);
  if (it == command_colors_.end()) return false;
  *color = it->second;
  return true;
}

// Runs even when the command returned an error, since command() does not look at the result first.
// Flags are copied for every matched slot, the input layer included, but values only for flagged
// parameters that have a value and still have the same type.
void Host::write_back_changes(EffectInstance& instance, const std::vector<PF_ParamDef>& defs,
                              double layer_seconds) {
  std::lock_guard<std::recursive_mutex> lock(mu_);
  // Only the parameters both the copies and the instance still have are matched.
  const size_t n = std::min(defs.size(), instance.params.size());
  for (size_t i = 0; i < n; ++i) {
    ParamSlot& slot = instance.params[i];
    const PF_ParamDef& d = defs[i];
    // The flags stay readable on the slot after the command.
    slot.def.uu.change_flags = d.uu.change_flags;
    if (i == 0 || !(d.uu.change_flags & PF_ChangeFlag_CHANGED_VALUE) || slot.kind == ValueKind::None ||
        d.param_type != slot.def.param_type) {
      continue;
    }
    // A value the effect changed lands as a key at the current time when its stream is keyed, else
    // as the static value.
    write_param_value(project_, instance, static_cast<int>(i), layer_seconds, param_value(d),
                      instance_name(instance));
  }
}

// The hooks and registrations are copied so that the hooks run without the lock and may install
// others without disturbing this loop; a hook added meanwhile first runs at the next call.
std::vector<A_Err> Host::idle(A_long max_sleep_ms) {
  std::vector<Project::IdleHookEntry> hooks;
  std::vector<Project::Registration> registrations;
  {
    std::lock_guard<std::recursive_mutex> lock(mu_);
    hooks = project_.idle_hooks;
    registrations = project_.registrations;
  }
  std::vector<A_Err> results;
  for (const Project::IdleHookEntry& h : hooks) {
    AEGP_GlobalRefcon global_refcon = nullptr;
    for (const Project::Registration& r : registrations) {
      // Hooks are tied to their plug-in's global refcon by registration id. If several entries
      // share an id the last one wins, and with no match the hook gets null.
      if (r.id == h.id) global_refcon = r.refcon;
    }
    // Each hook starts from the caller's limit, not from the previous hook's answer. The project
    // keeps the answer of the last hook run.
    A_long sleep = max_sleep_ms;
    results.push_back(h.hook(global_refcon, h.refcon, &sleep));
    std::lock_guard<std::recursive_mutex> lock(mu_);
    project_.last_idle_sleep = sleep;
  }
  return results;
}

// The block's address is the handle. Returns null when memory runs out, with nothing registered or
// entered in the ledger; the pointer is declared outside the try so that a block whose bytes could
// not be allocated is still deleted.
Host::Block* Host::new_block(const char* kind, size_t size) {
  Block* b = nullptr;
  try {
    b = new Block();
    b->kind = kind;
    b->size = size;
    // `size` keeps the requested 0 while one zeroed byte is allocated, so the data pointer is
    // usable even for an empty block.
    b->bytes.assign(size == 0 ? 1 : size, 0);
  } catch (const std::bad_alloc&) {
    delete b;
    return nullptr;
  }
  {
    std::lock_guard<std::recursive_mutex> lock(mu_);
    blocks_.insert(b);
  }
  ledger_.open(kind, handle_name(b));
  return b;
}

Host::Block* Host::find_block(const char* kind, const void* handle) {
  std::lock_guard<std::recursive_mutex> lock(mu_);
  // The set is searched by address before anything is read through the handle. The kind must match
  // too, so a PF handle passed where an AEGP memory handle is expected is not found.
  auto it = blocks_.find(static_cast<Block*>(const_cast<void*>(handle)));
  if (it == blocks_.end() || std::strcmp((*it)->kind, kind) != 0) return nullptr;
  return *it;
}

void Host::free_block(const char* kind, const void* handle) {
  Block* b = find_block(kind, handle);
  // Unknown or already freed: the ledger records the bad return.
  ledger_.close(kind, handle_name(handle));
  if (b == nullptr) return;
  {
    std::lock_guard<std::recursive_mutex> lock(mu_);
    blocks_.erase(b);
  }
  delete b;
}

// "abc" gives a handle of size 4. Null comes back when the block cannot be allocated.
AEGP_MemHandle Host::new_mem_handle(const std::string& bytes) {
  // The text and its terminator; the handle's size counts both.
  Block* b = new_block(kLedgerMemHandle, bytes.size() + 1);
  if (b == nullptr) return nullptr;
  std::memcpy(b->bytes.data(), bytes.c_str(), bytes.size() + 1);
  return reinterpret_cast<AEGP_MemHandle>(b);
}

PF_EffectWorld* Host::make_world(A_long width, A_long height, PF_PixelFormat format, const char* role) {
  A_long bytes_per_pixel = 4;
  if (format == PF_PixelFormat_ARGB64) bytes_per_pixel = 8;
  if (format == PF_PixelFormat_ARGB128 || format == PF_PixelFormat_GPU_BGRA128) bytes_per_pixel = 16;
  // A 1920 x 1080 ARGB64 world takes 1920 * 1080 * 8 = 16588800 bytes. Negative sides count as 0,
  // which leaves the storage empty and the data pointer null.
  const size_t bytes = static_cast<size_t>(std::max<A_long>(width, 0)) * static_cast<size_t>(std::max<A_long>(height, 0)) *
                       static_cast<size_t>(bytes_per_pixel);
  // The pixels first: a world that cannot have them leaves no record behind.
  std::vector<unsigned char> storage;
  try {
    storage.assign(bytes, 0);
  } catch (const std::bad_alloc&) {
    const std::string item = "the " + world_size_text(width, height, format) + " " +
                             (role != nullptr && role[0] != '\0' ? std::string(role) + " " : std::string()) + "world";
    throw OutOfMemory(item, bytes);
  }
  std::lock_guard<std::recursive_mutex> lock(mu_);
  worlds_.emplace_back();
  HostWorld& w = worlds_.back();
  w.format = format;
  w.storage = std::move(storage);
  w.world.data = w.storage.empty() ? nullptr : w.storage.data();
  w.world.width = width;
  w.world.height = height;
  // Rows are packed without padding: 1920 pixels of 8 bytes make 15360 bytes per row.
  w.world.rowbytes = width * bytes_per_pixel;
  w.world.world_flags = PF_WorldFlag_WRITEABLE | (format == PF_PixelFormat_ARGB64 ? PF_WorldFlag_DEEP : 0);
  w.world.pix_aspect_ratio = PF_RationalScale{1, 1};
  // Points back at the record, which is sound because list elements do not move when other worlds
  // are added or released.
  w.world.reserved_host = &w;
  return &w.world;
}

// Compares addresses only, so a pointer the host does not know gives false without being read.
bool Host::release_world(const PF_EffectWorld* world) {
  std::lock_guard<std::recursive_mutex> lock(mu_);
  for (auto it = worlds_.begin(); it != worlds_.end(); ++it) {
    if (&it->world == world) {
      worlds_.erase(it);
      return true;
    }
  }
  return false;
}

// `format` is written only when the world is found; on false it keeps what the caller put there.
bool Host::world_format(const PF_EffectWorld* world, PF_PixelFormat* format) const {
  std::lock_guard<std::recursive_mutex> lock(mu_);
  for (const HostWorld& w : worlds_) {
    if (&w.world == world) {
      *format = w.format;
      return true;
    }
  }
  return false;
}

}  // namespace nbth
