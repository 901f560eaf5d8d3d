// The PF suites the simulated host serves.
#include <cstring>

#include "testhost/host.h"

namespace nbth {

namespace {

// Handles larger than this are refused, as a host that has run out of memory would.
constexpr A_HandleSize kMaxHandleSize = A_HandleSize(1) << 31;

// --- PF Handle Suite 2 ---

PF_Handle handle_new(A_HandleSize size) {
  // Null is the only sign of failure, for an injected fault as well as for a size over the limit.
  // The limit itself, 2^31 bytes, passes this test. It comes before the block is made, so an
  // absurd size never reaches the allocation.
  Host& host = Host::current();
  if (host.faults().enter("host_new_handle") != 0) return nullptr;
  if (size > kMaxHandleSize) return nullptr;
  return reinterpret_cast<PF_Handle>(host.new_block(kLedgerPFHandle, static_cast<size_t>(size)));
}

// Locking counts on the block and returns the address of the block's own bytes, not a copy. Locks
// nest: two calls leave the count at 2 and open two ledger entries, and each needs its own unlock.
void* handle_lock(PF_Handle h) {
  Host& host = Host::current();
  if (host.faults().enter("host_lock_handle") != 0) return nullptr;
  Host::Block* b = host.find_block(kLedgerPFHandle, h);
  // A handle that is not known leaves here, before the ledger is touched, so a failed lock leaves
  // no entry waiting for an unlock.
  if (b == nullptr) return nullptr;
  {
    std::lock_guard<std::recursive_mutex> lock(host.mutex());
    ++b->locks;
  }
  host.ledger().open(kLedgerPFHandleLock, handle_name(h));
  return b->bytes.data();
}

void handle_unlock(PF_Handle h) {
  Host& host = Host::current();
  // The function has no way to report an error, so the fault point's result is dropped and the
  // unlock goes ahead.
  host.faults().enter("host_unlock_handle");
  if (Host::Block* b = host.find_block(kLedgerPFHandle, h)) {
    std::lock_guard<std::recursive_mutex> lock(host.mutex());
    // The count stops at zero, so an extra unlock cannot drive it negative and throw off later
    // locks.
    if (b->locks > 0) --b->locks;
  }
  // This runs even when no block was found or its count was already zero, so an unlock without a
  // matching lock still reaches the ledger.
  host.ledger().close(kLedgerPFHandleLock, handle_name(h));
}

void handle_dispose(PF_Handle h) {
  Host& host = Host::current();
  host.faults().enter("host_dispose_handle");
  // Giving back null does nothing. Any other value goes to free_block under the PF handle kind,
  // whether or not it is still known.
  if (h == nullptr) return;
  host.free_block(kLedgerPFHandle, h);
}

A_HandleSize handle_size(PF_Handle h) {
  Host& host = Host::current();
  host.faults().enter("host_get_handle_size");
  Host::Block* b = host.find_block(kLedgerPFHandle, h);
  // An unknown handle reads as size 0, which looks the same as a handle that was made with no
  // bytes.
  return b == nullptr ? 0 : b->size;
}

const PF_HandleSuite2 kHandleSuite = {handle_new, handle_lock, handle_unlock, handle_dispose,
                                      handle_size};

// --- PF World Suite 2 ---

PF_Err get_pixel_format(const PF_EffectWorld* world, PF_PixelFormat* format) {
  Host& host = Host::current();
  if (const PF_Err err = host.faults().enter("PF_GetPixelFormat")) return err;
  if (world == nullptr || format == nullptr) return PF_Err_BAD_CALLBACK_PARAM;
  // world_format does both jobs: it fills in the format and says whether the host knows the world.
  // A world it does not know is therefore an error and not a default format.
  return host.world_format(world, format) ? PF_Err_NONE : PF_Err_BAD_CALLBACK_PARAM;
}

const PF_WorldSuite2 kWorldSuite = {get_pixel_format};

// --- PF Param Utils Suite 3 ---

PF_Err update_param_ui(PF_ProgPtr effect_ref, PF_ParamIndex index, const PF_ParamDef* def) {
  Host& host = Host::current();
  if (const PF_Err err = host.faults().enter("PF_UpdateParamUI")) return err;
  EffectInstance* instance = host.instance_of(effect_ref);
  if (instance == nullptr || def == nullptr) return PF_Err_BAD_CALLBACK_PARAM;
  // The lock is taken before the index is compared, so the parameter list is measured and changed
  // under the same lock.
  std::lock_guard<std::recursive_mutex> lock(host.mutex());
  if (index < 0 || static_cast<size_t>(index) >= instance->params.size()) {
    return PF_Err_INVALID_INDEX;
  }
  // Only ui_flags is taken over from the caller's definition. Changes to its value or other fields
  // are ignored.
  instance->params[static_cast<size_t>(index)].def.ui_flags = def->ui_flags;
  // Each accepted call is logged with its index and flags, even when the flags are the same as
  // before, so the list shows how often and in what order an effect asked for updates.
  instance->ui_updates.emplace_back(index, def->ui_flags);
  return PF_Err_NONE;
}

const PF_ParamUtilsSuite3 kParamUtilsSuite = {update_param_ui};

// --- PF ColorParamSuite 1 ---

PF_Err float_color(PF_ProgPtr effect_ref, const PF_ParamDef* def, PF_PixelFloat* color) {
  Host& host = Host::current();
  if (const PF_Err err = host.faults().enter("PF_GetFloatingPointColorFromColorDef")) return err;
  // The type is checked here because the fallback below reads u.cd, the member of the union that
  // holds a value only for a colour parameter.
  if (host.instance_of(effect_ref) == nullptr || def == nullptr || color == nullptr ||
      def->param_type != PF_Param_COLOR) {
    return PF_Err_BAD_CALLBACK_PARAM;
  }
  // A definition the host handed out carries the stream's full-precision colour; any other one
  // (a copy the effect made) only has its 8-bit channels.
  Value v;
  if (host.command_color(def, &v)) {
    // The full-precision value is stored as red, green, blue, alpha and is copied without scaling
    // or clamping, so components above 1 keep their value.
    color->red = static_cast<PF_FpShort>(v.v[0]);
    color->green = static_cast<PF_FpShort>(v.v[1]);
    color->blue = static_cast<PF_FpShort>(v.v[2]);
    color->alpha = static_cast<PF_FpShort>(v.v[3]);
    return PF_Err_NONE;
  }
  // Dividing by 255 maps the 8-bit range exactly onto 0 to 1: 255 gives 1.0 and 128 gives about
  // 0.502. The same colour read through a copied definition can therefore differ slightly from the
  // stream's.
  const PF_Pixel& p = def->u.cd.value;
  color->alpha = p.alpha / 255.0f;
  color->red = p.red / 255.0f;
  color->green = p.green / 255.0f;
  color->blue = p.blue / 255.0f;
  return PF_Err_NONE;
}

const PF_ColorParamSuite1 kColorParamSuite = {float_color};

// --- PF AE App Suite 1 ---

// The host's theme, one colour per PF_App_ColorType, no two alike so that a drawing shows which
// one it was given: a dark panel with grey buttons, blue pressed buttons and dimmed disabled ones.
const PF_App_Color kTheme[PF_App_Color_NUMTYPES] = {
    {0x2000, 0x2000, 0x2000}, {0x3200, 0x3200, 0x3200}, {0xC000, 0xC000, 0xC000},  // 0-2
    {0x4000, 0x4000, 0x4000}, {0x1800, 0x1800, 0x1800}, {0x3C00, 0x8C00, 0xF000},  // 3-5
    {0x1000, 0x1000, 0x1000},                                                      // 6
    {0x6A00, 0x6A00, 0x6A00}, {0x4400, 0x4400, 0x4400}, {0xD800, 0xD800, 0xD800},  // 7-9 button
    {0x3C01, 0x8C01, 0xF001}, {0x2C00, 0x5C00, 0x9C00}, {0xFFFF, 0xFFFE, 0xFFFF},  // 10-12
    {0x7000, 0x7000, 0x7000},                                                      // 13
    {0x5AA0, 0xA000, 0xFFFF}, {0x2A60, 0x64C0, 0xB400}, {0xFFFF, 0xFFFF, 0xFFFF},  // 14-16 pressed
    {0x1100, 0x2200, 0x3300}, {0x4400, 0x3300, 0x2200}, {0x5500, 0x1100, 0x1100},  // 17-19
    {0x1100, 0x5500, 0x1100}, {0x1100, 0x1100, 0x5500}, {0x6600, 0x6600, 0x1100},  // 20-22
    {0x9C00, 0x9C00, 0x9400},                                                      // 23 hint
    {0x1100, 0x6600, 0x6600}, {0x6600, 0x1100, 0x6600}, {0x2200, 0x2200, 0x1100},  // 24-26
    {0x1100, 0x2200, 0x2200},                                                      // 27
    {0x3A00, 0x3A00, 0x3A00}, {0x2E00, 0x2E00, 0x2E00}, {0x5C00, 0x5C00, 0x5C00},  // 28-30 disabled
};

PF_Err app_get_color(PF_App_ColorType type, PF_App_Color* color) {
  Host& host = Host::current();
  if (const PF_Err err = host.faults().enter("PF_AppGetColor")) return err;
  // The range check protects the table lookup below and also comes before the log, so a refused
  // type is not recorded as a colour that was read.
  if (color == nullptr || type < 0 || type >= PF_App_Color_NUMTYPES) {
    return PF_Err_BAD_CALLBACK_PARAM;
  }
  {
    std::lock_guard<std::recursive_mutex> lock(host.mutex());
    host.project().app_colors_read.push_back(type);
  }
  *color = kTheme[type];
  return PF_Err_NONE;
}

PF_Err invalidate_rect(PF_ContextH context, const PF_Rect* rect) {
  Host& host = Host::current();
  if (const PF_Err err = host.faults().enter("PF_InvalidateRect")) return err;
  std::lock_guard<std::recursive_mutex> lock(host.mutex());
  // A null rect asks for the whole context. This is kept as a flag of its own, because the empty
  // rect stored beside it could also be a real request. The second test keeps a null pointer from
  // being dereferenced.
  Project::Invalidation inv{context, rect == nullptr, rect == nullptr ? PF_Rect{} : *rect};
  host.project().invalidations.push_back(inv);
  return PF_Err_NONE;
}

const PFAppSuite1 kAppSuite = {app_get_color, invalidate_rect};

// --- PF AE Adv App Suite 2 ---

PF_Err refresh_all_windows() {
  Host& host = Host::current();
  if (const PF_Err err = host.faults().enter("PF_RefreshAllWindows")) return err;
  std::lock_guard<std::recursive_mutex> lock(host.mutex());
  // Nothing is drawn here. The count is the whole effect of the call, for a test to read
  // afterwards.
  ++host.project().refresh_count;
  return PF_Err_NONE;
}

const PF_AdvAppSuite2 kAdvAppSuite = {refresh_all_windows};

// --- PF Cache On Load Suite 1 ---

PF_Err set_no_cache_on_load(PF_ProgPtr effect_ref, A_long effect_available) {
  Host& host = Host::current();
  if (const PF_Err err = host.faults().enter("PF_SetNoCacheOnLoad")) return err;
  if (host.instance_of(effect_ref) == nullptr) return PF_Err_BAD_CALLBACK_PARAM;
  std::lock_guard<std::recursive_mutex> lock(host.mutex());
  // The value is stored as passed, together with the reference it came with. Repeated calls add
  // entries instead of replacing the earlier one.
  host.project().cache_on_load_calls.push_back({effect_ref, effect_available});
  return PF_Err_NONE;
}

const PF_CacheOnLoadSuite1 kCacheOnLoadSuite = {set_no_cache_on_load};

}  // namespace

// Each suite becomes reachable only through its line here, so a new table needs a serve call as
// well as its definition.
void install_pf_suites(Host& host) {
  host.serve(&kHandleSuite);
  host.serve(&kWorldSuite);
  host.serve(&kParamUtilsSuite);
  host.serve(&kColorParamSuite);
  host.serve(&kAppSuite);
  host.serve(&kAdvAppSuite);
  host.serve(&kCacheOnLoadSuite);
}

}  // namespace nbth
