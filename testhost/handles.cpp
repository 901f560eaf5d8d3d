/*
 * Hands out opaque handles that are addresses of tokens, and turns them back into project objects.
 * The registry makes a token, or finds the interned one, and opens per-call handles in the ledger.
 * The resolve functions copy the token out through find, then look its ID up in the project on
 * each use, so an object that has been removed resolves to nothing. dispose retires the token and
 * then closes the ledger entry. One mutex guards the tokens, the reuse queue, the known addresses
 * and the interning map.
 */
#include "testhost/handles.h"

#include <algorithm>

#include "testhost/host.h"

namespace nbth {

const char* const kLedgerEffectRef = "AEGP effect reference";
const char* const kLedgerStreamRef = "AEGP stream reference";
const char* const kLedgerCollection = "AEGP collection";
const char* const kLedgerStreamValue = "AEGP stream value";
const char* const kLedgerMask = "AEGP mask reference";
const char* const kLedgerRenderOptions = "AEGP layer render options";
const char* const kLedgerFrameReceipt = "AEGP frame receipt";

// A mask stream shares the stream reference's ledger name, so it must be opened and closed under
// that name. Mask outlines and frame worlds fall to the default along with the interned kinds, and
// so have no ledger entry.
const char* HandleRegistry::ledger_kind(HandleKind kind) {
  switch (kind) {
    case HandleKind::EffectRef:
      return kLedgerEffectRef;
    case HandleKind::StreamRef:
    case HandleKind::MaskStream:
      return kLedgerStreamRef;
    case HandleKind::Mask:
      return kLedgerMask;
    case HandleKind::RenderOptions:
      return kLedgerRenderOptions;
    case HandleKind::FrameReceipt:
      return kLedgerFrameReceipt;
    case HandleKind::Collection:
      return kLedgerCollection;
    default:
      return nullptr;
  }
}

HandleToken* HandleRegistry::make(HandleToken token) {
  // Under mu_.
  if (retired_.size() > kReuseAfter) {
    // Reuse starts only when more than 4096 tokens wait: with 4096 queued a new slot is still
    // added, with 4097 the oldest is taken. Assigning the whole token also clears its disposed
    // mark, and its address is already in known_.
    HandleToken* t = retired_.front();
    retired_.pop_front();
    *t = std::move(token);
    return t;
  }
  // A deque's push_back leaves pointers to existing elements valid, which handles, known_ and
  // interned_ rely on; a vector would move the tokens.
  tokens_.push_back(std::move(token));
  HandleToken* t = &tokens_.back();
  known_.insert(t);
  return t;
}

void HandleRegistry::retire_token(HandleToken* t) {
  // Under mu_. What the token stood for (a rendered frame's pixels, a collection's entries) goes
  // now, not when the host does.
  t->disposed = true;
  t->payload.reset();
  // Swapping with an empty vector frees the storage, where clear() would keep the capacity in the
  // waiting slot.
  std::vector<CollectionEntry>().swap(t->entries);
  t->stream = StreamAddress();
  retired_.push_back(t);
}

size_t HandleRegistry::slots() const {
  std::lock_guard<std::mutex> lock(mu_);
  return tokens_.size();
}

void* HandleRegistry::intern(HandleKind kind, long id) {
  std::lock_guard<std::mutex> lock(mu_);
  // The kind is part of the key, so an item and a comp with the same ID get separate tokens.
  auto it = interned_.find({kind, id});
  if (it != interned_.end()) return it->second;
  HandleToken t;
  t.kind = kind;
  if (kind == HandleKind::Item || kind == HandleKind::Comp) t.item = static_cast<AEGP_ItemID>(id);
  if (kind == HandleKind::Layer) t.layer = static_cast<AEGP_LayerIDVal>(id);
  HandleToken* made = make(std::move(t));
  interned_[{kind, id}] = made;
  return made;
}

AEGP_ProjectH HandleRegistry::project() {
  return static_cast<AEGP_ProjectH>(intern(HandleKind::Project, 0));
}

AEGP_ItemH HandleRegistry::item(AEGP_ItemID id) {
  return static_cast<AEGP_ItemH>(intern(HandleKind::Item, id));
}

AEGP_CompH HandleRegistry::comp(AEGP_ItemID item_id) {
  return static_cast<AEGP_CompH>(intern(HandleKind::Comp, item_id));
}

AEGP_LayerH HandleRegistry::layer(AEGP_LayerIDVal id) {
  return static_cast<AEGP_LayerH>(intern(HandleKind::Layer, static_cast<long>(id)));
}

AEGP_EffectRefH HandleRegistry::new_effect_ref(int effect_serial) {
  HandleToken t;
  t.kind = HandleKind::EffectRef;
  t.effect_serial = effect_serial;
  t.disposable = true;
  HandleToken* made;
  {
    // The lock covers only the making of the token; the ledger is called after its release, here
    // and in the other functions that open or close entries.
    std::lock_guard<std::mutex> lock(mu_);
    made = make(std::move(t));
  }
  ledger_.open(kLedgerEffectRef, handle_name(made));
  return reinterpret_cast<AEGP_EffectRefH>(made);
}

AEGP_StreamRefH HandleRegistry::new_stream_ref(const StreamAddress& address) {
  HandleToken t;
  t.kind = HandleKind::StreamRef;
  t.stream = address;
  t.disposable = true;
  HandleToken* made;
  {
    std::lock_guard<std::mutex> lock(mu_);
    made = make(std::move(t));
  }
  ledger_.open(kLedgerStreamRef, handle_name(made));
  return reinterpret_cast<AEGP_StreamRefH>(made);
}

AEGP_Collection2H HandleRegistry::new_collection(std::vector<CollectionEntry> entries) {
  HandleToken t;
  t.kind = HandleKind::Collection;
  t.entries = std::move(entries);
  t.disposable = true;
  HandleToken* made;
  {
    std::lock_guard<std::mutex> lock(mu_);
    made = make(std::move(t));
  }
  ledger_.open(kLedgerCollection, handle_name(made));
  return reinterpret_cast<AEGP_Collection2H>(made);
}

void* HandleRegistry::new_handle(HandleToken token) {
  HandleToken* made;
  {
    std::lock_guard<std::mutex> lock(mu_);
    made = make(std::move(token));
  }
  const char* ledger = ledger_kind(made->kind);
  if (made->disposable && ledger != nullptr) ledger_.open(ledger, handle_name(made));
  return made;
}

void HandleRegistry::retire(const void* handle) {
  std::lock_guard<std::mutex> lock(mu_);
  if (handle == nullptr || known_.count(handle) == 0) return;
  auto* t = static_cast<HandleToken*>(const_cast<void*>(handle));
  // A token retired twice would be queued twice, and two later handles would then share one slot.
  if (t->disposed) return;
  // An interned token keeps its slot: its object is looked up by it for as long as the host lives.
  if (t->kind == HandleKind::Project || t->kind == HandleKind::Item || t->kind == HandleKind::Comp ||
      t->kind == HandleKind::Layer) {
    t->disposed = true;
    return;
  }
  retire_token(t);
}

bool HandleRegistry::find(const void* handle, HandleKind kind, HandleToken* token) const {
  if (handle == nullptr) return false;
  std::lock_guard<std::mutex> lock(mu_);
  // Only a known address is read: anything else may be any pointer at all.
  if (known_.count(handle) == 0) return false;
  const auto* t = static_cast<const HandleToken*>(handle);
  if (t->kind != kind || t->disposed) return false;
  // The caller gets a copy, so it can go on reading the IDs after the lock is released, even if
  // the token is disposed meanwhile.
  if (token != nullptr) *token = *t;
  return true;
}

// Success needs both the registry and the ledger to agree. The token must be known, of this kind,
// disposable and still live, and the ledger must close its entry. The ledger is asked even when
// the registry has already refused, so that the bad call is recorded. A kind without a ledger name
// returns false.
bool HandleRegistry::dispose(const void* handle, HandleKind kind) {
  bool ok = false;
  {
    std::lock_guard<std::mutex> lock(mu_);
    if (handle != nullptr && known_.count(handle) != 0) {
      auto* t = static_cast<HandleToken*>(const_cast<void*>(handle));
      if (t->kind == kind && t->disposable && !t->disposed) {
        retire_token(t);
        ok = true;
      }
    }
  }
  // The ledger's close fails for anything that was not handed out as this kind or came back
  // already, and keeps that as an error.
  const char* ledger = ledger_kind(kind);
  const bool closed = ledger != nullptr && ledger_.close(ledger, handle_name(handle));
  return ok && closed;
}

// --- resolving against the project ---

Item* resolve_item(Host& host, AEGP_ItemH handle) {
  HandleToken t;
  if (!host.handles().find(handle, HandleKind::Item, &t)) return nullptr;
  return host.project().item(t.item);
}

Comp* resolve_comp(Host& host, AEGP_CompH handle) {
  HandleToken t;
  if (!host.handles().find(handle, HandleKind::Comp, &t)) return nullptr;
  return host.project().comp(t.item);
}

Layer* resolve_layer(Host& host, AEGP_LayerH handle, Comp** comp) {
  HandleToken t;
  if (!host.handles().find(handle, HandleKind::Layer, &t)) return nullptr;
  Comp* c = nullptr;
  Layer* l = host.project().layer(t.layer, &c);
  // Written only when the layer is found; otherwise the caller's pointer keeps its old value.
  if (l != nullptr && comp != nullptr) *comp = c;
  return l;
}

bool resolve_project(Host& host, AEGP_ProjectH handle) {
  // A project token carries no ID to look up, so a live token of the right kind is enough.
  return host.handles().find(handle, HandleKind::Project, nullptr);
}

EffectInstance* resolve_effect(Host& host, AEGP_EffectRefH handle, Layer** layer) {
  HandleToken t;
  if (!host.handles().find(handle, HandleKind::EffectRef, &t)) return nullptr;
  Layer* l = host.project().layer_of_effect(t.effect_serial);
  EffectInstance* fx = host.project().effect(t.effect_serial);
  // Both lookups must succeed: the instance has to exist and still sit on a layer. *layer is left
  // alone on failure.
  if (l == nullptr || fx == nullptr) return nullptr;
  if (layer != nullptr) *layer = l;
  return fx;
}

bool resolve_stream(Host& host, AEGP_StreamRefH handle, StreamAddress* address) {
  HandleToken t;
  if (!host.handles().find(handle, HandleKind::StreamRef, &t)) return false;
  // The token holds only an address, so the stream's existence is checked again at each use.
  if (!host.project().stream_exists(t.stream)) return false;
  if (address != nullptr) *address = t.stream;
  return true;
}

}  // namespace nbth
