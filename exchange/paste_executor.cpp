// The paste and link executor: runs a pending PasteRequest from the idle hook.
#include "exchange/paste_executor.h"

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "effect/param_host.h"
#include "effect/param_index.h"
#include "effect/param_table.h"
#include "exchange/clipboard.h"

namespace {

// Sky Match's counterparts of the main effect's parameters, by disk ID: Link ties these to Sky
// Match's own parameters, which carry the measured values.
struct SkyMatchCounterpart {
  int32_t main_disk_id;
  int32_t sky_match_param;
};
constexpr SkyMatchCounterpart kSkyMatchCounterparts[] = {
    {171, 4},  // Zenith Color
    {172, 5},  // Horizon Color
    {153, 6},  // Sun Color
    {154, 7},  // Sun Brightness
    {156, 8},  // Lower Shadow Color
    {155, 9},  // Upper Shadow Color
    {157, 10},  // Shadow Brightness
};

int32_t sky_match_counterpart(int32_t main_disk_id) {
  for (const SkyMatchCounterpart& c : kSkyMatchCounterparts) {
    if (c.main_disk_id == main_disk_id) return c.sky_match_param;
  }
  return 0;
}

constexpr int kLightingSlot = 3;
// Disk IDs of Position X, Y, Z (m), written after a slot's entries when it carries a position.
constexpr int32_t kPositionDiskIds[3] = {211, 212, 213};

// An effect reference the executor holds: disposed at the end of its scope unless given away.
class OwnedEffect {
 public:
  OwnedEffect(const AEGP_EffectSuite4* suite, AEGP_EffectRefH handle) noexcept
      : suite_(suite), handle_(handle) {}
  ~OwnedEffect() { reset(); }
  OwnedEffect(const OwnedEffect&) = delete;
  OwnedEffect& operator=(const OwnedEffect&) = delete;

  AEGP_EffectRefH get() const noexcept { return handle_; }
  AEGP_EffectRefH release() noexcept {
    AEGP_EffectRefH h = handle_;
    handle_ = nullptr;
    return h;
  }
  void reset() noexcept {
    if (handle_ == nullptr) return;
    AEGP_EffectRefH h = release();
    try {
      suite_->AEGP_DisposeEffect(h);
    } catch (...) {
    }
  }

 private:
  const AEGP_EffectSuite4* suite_;
  AEGP_EffectRefH handle_;
};

// The Light Model's value at layer time 0 before expressions, as the host stores it.
bool read_stored_value(HeldStreamValue& value, AEGP_StreamRefH stream) {
  const A_Time zero{0, 1};
  return value.read(plugin_id.load(), stream, AEGP_LTimeMode_LayerTime, zero, true);
}

// An undo group open for the rest of the scope, when the host opened it.
class ScopedUndoGroup {
 public:
  ScopedUndoGroup(const AEGP_UtilitySuite13* utility, const std::string& name)
      : utility_(utility), open_(utility->AEGP_StartUndoGroup(name.c_str()) == 0) {}
  ~ScopedUndoGroup() {
    if (!open_) return;
    try {
      utility_->AEGP_EndUndoGroup();
    } catch (...) {
    }
  }
  ScopedUndoGroup(const ScopedUndoGroup&) = delete;
  ScopedUndoGroup& operator=(const ScopedUndoGroup&) = delete;
  bool open() const noexcept { return open_; }

 private:
  const AEGP_UtilitySuite13* utility_;
  bool open_;
};

// The label of a settings row: the All row's, or its group's; rows are labelled in the parameter
// table by the same string-table rows as their groups.
const char* row_label(int32_t row) {
  for (const CopyGroup& g : copy_groups) {
    if (g.row == row) return main_param_table[row - 1].name;
  }
  return main_param_table[P_ALL_SETTINGS - 1].name;
}

void append_int(std::string& text, long long value) { text += std::to_string(value); }

void append_entry_value(std::string& text, const ClipboardEntry& e) {
  if (e.type == kEntryColor) {
    text += '[';
    for (int c = 0; c < 4; ++c) {
      if (c > 0) text += ',';
      append_js_number(text, e.value[c]);
    }
    text += ']';
  } else {
    append_js_number(text, e.value[0]);
  }
}

void append_group(std::string& text, const ClipboardSlot& slot, const CopyGroup& group) {
  text += "{src:{comp:";
  append_int(text, slot.owner.comp_item_id);
  text += ",layer:";
  append_int(text, slot.owner.layer_id);
  text += ",idx:";
  append_int(text, slot.owner.layer_index);
  text += ",fx:";
  append_int(text, slot.owner.effect_index);
  text += slot.from_sky_match ? ",sm:1},p:[" : "},p:[";
  bool first = true;
  for (int32_t i = 0; i < group.count && i < kClipboardEntries; ++i) {
    const ClipboardEntry& e = slot.entries[i];
    if (e.type == kEntryEmpty) continue;
    const CopyGroupParam& param = group.params[i];
    const int32_t counterpart = slot.from_sky_match ? sky_match_counterpart(param.disk_id) : 0;
    const bool linkable = param.linkable != 0 && (!slot.from_sky_match || counterpart != 0);
    if (!first) text += ',';
    first = false;
    text += '[';
    append_int(text, param.disk_id);
    text += ',';
    append_entry_value(text, e);
    text += param.look ? ",1" : ",0";
    text += linkable ? ",1" : ",0";
    if (counterpart != 0) {
      char name[48];
      std::snprintf(name, sizeof name, "%s-%04d", kSkyMatchEffectMatchName,
                    static_cast<int>(counterpart));
      text += ",'";
      text += name;
      text += '\'';
    }
    text += ']';
  }
  if (slot.has_position) {
    const double position[3] = {slot.position_x, slot.position_y, slot.position_z};
    for (int k = 0; k < 3; ++k) {
      if (!first) text += ',';
      first = false;
      text += '[';
      append_int(text, kPositionDiskIds[k]);
      text += ',';
      append_js_number(text, position[k]);
      text += ",1,0]";
    }
  }
  text += "]}";
}

// The Light Model the request pastes: 1 or 0 from the Lighting slot's checkbox entry, else -1.
int requested_light_model(const PasteRequest& r) {
  const ClipboardSlot& slot = r.slots[kLightingSlot];
  if (!slot.valid) return -1;
  const CopyGroup& group = copy_groups[kLightingSlot];
  int m = -1;
  for (int32_t i = 0; i < group.count && i < kClipboardEntries; ++i) {
    if (group.params[i].param != P_LIGHT_MODEL) continue;
    if (slot.entries[i].type == kEntryCheckbox) m = slot.entries[i].value[0] != 0.0 ? 1 : 0;
  }
  return m;
}

// Every light-model parameter shown. True when any flag changed.
bool show_light_model_params(SuiteHandler& suites, AEGP_EffectRefH effect) noexcept {
  bool changed = false;
  for (ParamIndex index : light_model_params) {
    if (set_param_stream_hidden(suites, effect, index, false)) changed = true;
  }
  return changed;
}

// Sets the target's Light Model to m in an undo group of the paste's name. True when the host took
// the value.
bool force_light_model(SuiteHandler& suites, const AEGP_UtilitySuite13* utility, AEGP_EffectRefH effect, int m,
                       const std::string& undo_name) {
  const StreamSuites s = acquire_stream_suites(suites);
  ScopedStreamRef stream(s.stream);
  if (s.stream->AEGP_GetNewEffectStreamByIndex(plugin_id.load(), effect, P_LIGHT_MODEL,
                                               stream.out()) != 0 ||
      stream.get() == nullptr) {
    return false;
  }
  HeldStreamValue value(s.stream);
  if (!read_stored_value(value, stream.get())) return false;
  value.value().val.one_d = m;
  ScopedUndoGroup undo(utility, undo_name);
  if (!undo.open()) return false;
  return s.stream->AEGP_SetStreamValue(plugin_id.load(), stream.get(), &value.value()) == 0;
}

// The suites of the Light Model steps, acquired before the job writes anything. False when the
// host lacks one: the steps are then left out, and the values are still pasted.
bool acquire_light_model_suites(SuiteHandler& suites, const AEGP_LayerSuite15** layers) noexcept {
  try {
    acquire_stream_suites(suites);
    suites.get<AEGP_KeyframeSuite5>();
    suites.get<AEGP_ProjSuite9>();
    suites.get<AEGP_ItemSuite14>();
    suites.get<AEGP_CompSuite26>();
    *layers = suites.get<AEGP_LayerSuite15>();
    return true;
  } catch (...) {
    return false;
  }
}

}  // namespace

void append_js_number(std::string& text, double value) {
  if (!std::isfinite(value)) {
    text += '0';
    return;
  }
  char buf[32];
  std::snprintf(buf, sizeof buf, "%.17g", value);
  text += buf;
}

std::string paste_undo_name(const PasteRequest& request) {
  return std::string(request.link ? "Link " : "Paste ") + row_label(request.row);
}

std::string build_paste_script(const PasteRequest& r) {
  std::string text = "(function(){\nvar R={comp:";
  append_int(text, r.target.comp_item_id);
  text += ",layer:";
  append_int(text, r.target.layer_index);
  text += ",fx:";
  append_int(text, r.target.effect_index);
  text += r.link ? ",link:true" : ",link:false";
  // The undo name is ours (a row label of the parameter table); it holds no quote or backslash.
  text += ",undo:'";
  text += paste_undo_name(r);
  text += "',groups:[";
  bool first = true;
  for (int s = 0; s < kClipboardSlots; ++s) {
    if (!r.slots[s].valid) continue;
    if (!first) text += ',';
    first = false;
    append_group(text, r.slots[s], copy_groups[s]);
  }
  text += "]};\n";
  text += paste_script_body;
  text += "\n})();";
  return text;
}

int32_t parse_paste_reply(const AEGP_MemorySuite1* memory, ScopedMemHandle& reply) noexcept {
  int32_t result = -1;
  try {
    AEGP_MemSize size = 0;
    void* data = nullptr;
    if (reply.get() != nullptr && memory->AEGP_GetMemHandleSize(reply.get(), &size) == 0 &&
        size >= 4 && memory->AEGP_LockMemHandle(reply.get(), &data) == 0) {
      char text[24] = {};
      if (data != nullptr) {
        std::memcpy(text, data, size < 23 ? static_cast<size_t>(size) : 23);
      }
      memory->AEGP_UnlockMemHandle(reply.get());
      if (std::strncmp(text, "ok ", 3) == 0 && text[3] >= '0' && text[3] <= '9') {
        // At most 20 digits follow; the count saturates rather than wrapping.
        long long n = 0;
        for (const char* c = text + 3; *c >= '0' && *c <= '9'; ++c) {
          n = n * 10 + (*c - '0');
          if (n > INT32_MAX) n = INT32_MAX;
        }
        result = static_cast<int32_t>(n);
      }
    }
  } catch (...) {
    result = -1;
  }
  reply.reset();
  return result;
}

bool effect_has_match_name(SuiteHandler& suites, AEGP_EffectRefH effect, const char* name) noexcept {
  try {
    const AEGP_EffectSuite4* effects = suites.get<AEGP_EffectSuite4>();
    AEGP_InstalledEffectKey key = 0;
    if (effects->AEGP_GetInstalledKeyFromLayerEffect(effect, &key) != 0) return false;
    char match_name[AEGP_MAX_EFFECT_MATCH_NAME_SIZE] = {};
    if (effects->AEGP_GetEffectMatchName(key, match_name) != 0) return false;
    match_name[AEGP_MAX_EFFECT_MATCH_NAME_SIZE - 1] = '\0';
    return std::strcmp(match_name, name) == 0;
  } catch (...) {
    return false;
  }
}

AEGP_EffectRefH find_effect_instance(SuiteHandler& suites, const EffectRef& ref,
                                     AEGP_LayerH* out_layer, const char* match_name) noexcept {
  if (out_layer != nullptr) *out_layer = nullptr;
  try {
    const auto* projects = suites.get<AEGP_ProjSuite9>();
    const auto* items = suites.get<AEGP_ItemSuite14>();
    const auto* comps = suites.get<AEGP_CompSuite26>();
    const auto* layers = suites.get<AEGP_LayerSuite15>();
    const auto* effects = suites.get<AEGP_EffectSuite4>();

    // Projects, items, comps and layers are the host's own objects: nothing of them is disposed.
    AEGP_ProjectH project = nullptr;
    if (projects->AEGP_GetProjectByIndex(0, &project) != 0 || project == nullptr) return nullptr;
    AEGP_ItemH item = nullptr;
    if (items->AEGP_GetFirstProjItem(project, &item) != 0) return nullptr;
    while (item != nullptr) {
      AEGP_ItemID id = 0;
      AEGP_ItemType type = AEGP_ItemType_NONE;
      if (items->AEGP_GetItemID(item, &id) != 0 || items->AEGP_GetItemType(item, &type) != 0) {
        return nullptr;
      }
      if (id == ref.comp_item_id && type == AEGP_ItemType_COMP) break;
      AEGP_ItemH next = nullptr;
      if (items->AEGP_GetNextProjItem(project, item, &next) != 0) return nullptr;
      item = next;
    }
    if (item == nullptr) return nullptr;

    AEGP_CompH comp = nullptr;
    if (comps->AEGP_GetCompFromItem(item, &comp) != 0 || comp == nullptr) return nullptr;
    A_long layer_count = 0;
    if (layers->AEGP_GetCompNumLayers(comp, &layer_count) != 0) return nullptr;
    if (ref.layer_index < 1 || ref.layer_index > layer_count) return nullptr;
    AEGP_LayerH layer = nullptr;
    if (layers->AEGP_GetCompLayerByIndex(comp, ref.layer_index - 1, &layer) != 0 || layer == nullptr) {
      return nullptr;
    }
    if (ref.layer_id != 0) {
      AEGP_LayerIDVal id = 0;
      if (layers->AEGP_GetLayerID(layer, &id) != 0) return nullptr;
      // The reference keeps the host's unsigned ID in a signed field.
      if (id != static_cast<AEGP_LayerIDVal>(ref.layer_id)) return nullptr;
    }

    A_long effect_count = 0;
    if (effects->AEGP_GetLayerNumEffects(layer, &effect_count) != 0) return nullptr;
    // The effect at the recorded index first, then every effect of the layer in order.
    auto try_index = [&](A_long index) -> AEGP_EffectRefH {
      AEGP_EffectRefH handle = nullptr;
      if (effects->AEGP_GetLayerEffectByIndex(plugin_id.load(), layer, index, &handle) != 0) {
        // A host that failed may still have handed something out; it is ours to give back.
        OwnedEffect stray(effects, handle);
        return nullptr;
      }
      OwnedEffect owned(effects, handle);
      if (handle == nullptr || !effect_has_match_name(suites, handle, match_name)) return nullptr;
      return owned.release();
    };
    AEGP_EffectRefH found = nullptr;
    if (ref.effect_index >= 1 && ref.effect_index <= effect_count) {
      found = try_index(ref.effect_index - 1);
    }
    for (A_long i = 0; found == nullptr && i < effect_count; ++i) found = try_index(i);
    if (found != nullptr && out_layer != nullptr) *out_layer = layer;
    return found;
  } catch (...) {
    return nullptr;
  }
}

double read_light_model(SuiteHandler& suites, AEGP_EffectRefH effect, A_long* keyframes) noexcept {
  if (keyframes != nullptr) *keyframes = -1;
  try {
    const StreamSuites s = acquire_stream_suites(suites);
    ScopedStreamRef stream(s.stream);
    if (s.stream->AEGP_GetNewEffectStreamByIndex(plugin_id.load(), effect, P_LIGHT_MODEL,
                                                 stream.out()) != 0 ||
        stream.get() == nullptr) {
      return -1.0;
    }
    if (keyframes != nullptr) {
      A_long count = 0;
      if (suites.get<AEGP_KeyframeSuite5>()->AEGP_GetStreamNumKFs(stream.get(), &count) == 0) {
        *keyframes = count;
      }
    }
    HeldStreamValue value(s.stream);
    if (!read_stored_value(value, stream.get())) return -1.0;
    // NaN compares unequal to zero, so it counts as on.
    return value.value().val.one_d != 0.0 ? 1.0 : 0.0;
  } catch (...) {
    return -1.0;
  }
}

void run_pending_paste() noexcept {
  if (!paste_request.pending) return;
  paste_request.pending = 0;
  light_watch_reset = true;
  try {
    const PasteRequest request = paste_request;
    const std::string undo_name = paste_undo_name(request);
    SuiteHandler suites(basic_suite.load());

    const int m = requested_light_model(request);
    const AEGP_LayerSuite15* layers = nullptr;
    const bool light_steps =
        request.slots[kLightingSlot].valid && acquire_light_model_suites(suites, &layers);
    // Only the Light Model steps' suites are taken up front. The script's own (utility, memory) are
    // taken where it runs, so a host without them still gets the panel put right before the job
    // ends there.

    paste_running = true;
    const clear_paste_running running;

    // Before: the four parameters shown, or already right when the target's Light Model is the
    // one being pasted, so that what the script writes is visible.
    bool flags_changed = false;
    double before = -1.0;
    if (light_steps) {
      OwnedEffect target(suites.get<AEGP_EffectSuite4>(),
                         find_effect_instance(suites, request.target, nullptr, kMainEffectMatchName));
      if (target.get() != nullptr) {
        before = read_light_model(suites, target.get(), nullptr);
        if (m >= 0 && before >= 0 && before == m) {
          flags_changed = apply_light_model_visibility(suites, target.get(), before != 0);
        } else {
          flags_changed = show_light_model_params(suites, target.get());
        }
        if (flags_changed) refresh_pending = true;
      }
    }

    // Both before the script runs: the reply and error handles it hands out are ours to free
    // through the memory suite, so without that suite the script is not run at all (a handle it
    // gave could never be given back). Without either suite the job ends here; the step before has
    // already given back everything it took. The step after opens its undo group through the same
    // utility suite.
    const AEGP_MemorySuite1* memory = suites.get<AEGP_MemorySuite1>();
    const AEGP_UtilitySuite13* utility = suites.get<AEGP_UtilitySuite13>();
    int32_t changed = -1;
    {
      const std::string text = build_paste_script(request);
      ScopedMemHandle reply(memory), error(memory);
      utility->AEGP_ExecuteScript(plugin_id.load(), text.c_str(), false, reply.out(), error.out());
      changed = parse_paste_reply(memory, reply);
    }

    // After: Light Model set to the pasted value when the script changed something and the user
    // has not animated it or locked the layer, then the visibility rule for what it holds.
    if (light_steps) {
      AEGP_LayerH layer = nullptr;
      OwnedEffect target(suites.get<AEGP_EffectSuite4>(),
                         find_effect_instance(suites, request.target, &layer, kMainEffectMatchName));
      if (target.get() != nullptr) {
        A_long keyframes = -1;
        double after = read_light_model(suites, target.get(), &keyframes);
        bool locked = false;
        AEGP_LayerFlags layer_flags = 0;
        if (layer != nullptr && layers->AEGP_GetLayerFlags(layer, &layer_flags) == 0) {
          locked = (layer_flags & AEGP_LayerFlag_LOCKED) != 0;
        }
        bool changed_here = false;
        if (!(m >= 0 && after < 0)) {
          if (m >= 0 && after != m && keyframes == 0 && changed > 0 && !locked &&
              force_light_model(suites, utility, target.get(), m, undo_name)) {
            after = m;
          }
          if (after >= 0) changed_here = apply_light_model_visibility(suites, target.get(), after != 0);
        }
        if (flags_changed || changed_here || after != before) refresh_pending = true;
      }
    }
  } catch (...) {
    // The job ends without a message; paste_running is already clear again.
  }
}
