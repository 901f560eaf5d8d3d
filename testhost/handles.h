// The handles the simulated host's project API hands out.
//
// A handle names an object by ID, never by address: its value is the address of a token the host
// owns ({kind, IDs}), and every suite call looks the token up and then the object it names. Token
// memory stays the host's, so a stale handle is recognised by its address rather than read as
// freed memory; a pointer that is no token, a token of another kind, a disposed token or a token
// whose object has left the project all fail the call. A disposed token lets go of what it held
// at once, and its slot is handed out again only after kReuseAfter more tokens were disposed (a
// handle used that long after it was given back is the one case not told apart): the plug-in
// takes several references per frame, and a run of any length holds the same memory.
//
// Projects, items, comps and layers are interned: one token per object, which the caller never
// disposes. Effect references, stream references and collections get a new token per hand-out;
// each is opened in the ledger when handed out and closed when disposed, so a test sees the ones
// never given back, and disposing one twice (or disposing a handle of another kind) is recorded
// there as an error.
#ifndef NIMBRELLE_TESTHOST_HANDLES_H
#define NIMBRELLE_TESTHOST_HANDLES_H

#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <utility>
#include <vector>

#include "host/aegp_suites.h"
#include "testhost/ledger.h"
#include "testhost/project.h"

namespace nbth {

class Host;

// Ledger kinds of what the project API hands out per call.
extern const char* const kLedgerEffectRef;    // an AEGP_EffectRefH
extern const char* const kLedgerStreamRef;    // an AEGP_StreamRefH
extern const char* const kLedgerCollection;   // an AEGP_Collection2H
extern const char* const kLedgerStreamValue;  // a value of GetNewStreamValue, by its stream handle
extern const char* const kLedgerMask;           // an AEGP_MaskRefH
extern const char* const kLedgerRenderOptions;  // an AEGP_LayerRenderOptionsH
extern const char* const kLedgerFrameReceipt;   // an AEGP_FrameReceiptH (a checked-out frame)

enum class HandleKind {
  Project, Item, Comp, Layer, EffectRef, StreamRef, Collection,
  // The plate road (masks.cpp, upstream_render.cpp): a layer's mask, a mask's stream (a stream
  // reference in the ledger), the outline value of one (freed with the stream value), render
  // options, a checked-out frame and its world (which goes with the frame).
  Mask, MaskStream, MaskOutline, RenderOptions, FrameReceipt, World
};

// One entry of a collection, by IDs: a layer, or effect `effect` (0-based) of a layer.
struct CollectionEntry {
  AEGP_CollectionItemType type = AEGP_CollectionItemType_NONE;
  AEGP_LayerIDVal layer = 0;
  int effect = -1;
};

struct HandleToken {
  HandleKind kind = HandleKind::Project;
  AEGP_ItemID item = 0;           // Item, Comp: the item ID
  AEGP_LayerIDVal layer = 0;      // Layer
  int effect_serial = 0;          // EffectRef: the instance's serial
  StreamAddress stream;           // StreamRef
  std::vector<CollectionEntry> entries;  // Collection
  int mask_id = 0;                // Mask, MaskStream: the mask's ID in layer `layer`
  // MaskOutline, RenderOptions, FrameReceipt, World: what the handle stands for, shared by every
  // copy of the token (so a copy from find() can change it).
  std::shared_ptr<void> payload;
  bool disposable = false;        // handed out per call
  bool disposed = false;
};

class HandleRegistry {
 public:
  explicit HandleRegistry(Ledger& ledger) : ledger_(ledger) {}
  HandleRegistry(const HandleRegistry&) = delete;
  HandleRegistry& operator=(const HandleRegistry&) = delete;

  // The interned handle of an object (made on first use).
  AEGP_ProjectH project();
  AEGP_ItemH item(AEGP_ItemID id);
  AEGP_CompH comp(AEGP_ItemID item_id);
  AEGP_LayerH layer(AEGP_LayerIDVal id);

  // A new handle per call, opened in the ledger.
  AEGP_EffectRefH new_effect_ref(int effect_serial);
  AEGP_StreamRefH new_stream_ref(const StreamAddress& address);
  AEGP_Collection2H new_collection(std::vector<CollectionEntry> entries);
  // A new handle of any kind; opened in the ledger when `token.disposable` and its kind has a
  // ledger kind.
  void* new_handle(HandleToken token);
  // Marks a handle that is not given back by itself (an outline value, a frame's world) as gone,
  // without the ledger.
  void retire(const void* handle);

  // A copy of the token behind a handle when it is a live token of that kind; false for null, a
  // pointer that is no token, another kind, or a disposed token. Says nothing about whether the
  // object it names is still in the project (see the resolve_* functions).
  bool find(const void* handle, HandleKind kind, HandleToken* token) const;
  // Gives back a handle handed out per call. The ledger records one that is unknown, of another
  // kind or given back twice; false then.
  bool dispose(const void* handle, HandleKind kind);

  // The ledger kind of a per-call handle kind (null for interned kinds).
  static const char* ledger_kind(HandleKind kind);

  // How many disposed tokens wait before their slots are used again.
  static constexpr size_t kReuseAfter = 4096;
  // The token slots the registry holds, live, disposed or waiting to be used again.
  size_t slots() const;

 private:
  HandleToken* make(HandleToken token);
  void* intern(HandleKind kind, long id);
  // Marks a token gone, lets go of what it held and queues its slot. Under mu_.
  void retire_token(HandleToken* t);

  Ledger& ledger_;
  mutable std::mutex mu_;
  std::deque<HandleToken> tokens_;  // never shrinks while the host lives; slots are reused
  std::deque<HandleToken*> retired_;  // disposed tokens, the oldest first
  std::set<const void*> known_;
  std::map<std::pair<HandleKind, long>, HandleToken*> interned_;
};

// The objects handles name, looked up in the host's project. Null (or false) when the handle does
// not resolve or its object is no longer in the project. Call under the host's lock.
Item* resolve_item(Host& host, AEGP_ItemH handle);
Comp* resolve_comp(Host& host, AEGP_CompH handle);
Layer* resolve_layer(Host& host, AEGP_LayerH handle, Comp** comp = nullptr);
bool resolve_project(Host& host, AEGP_ProjectH handle);
// An effect reference whose instance is still applied to a layer.
EffectInstance* resolve_effect(Host& host, AEGP_EffectRefH handle, Layer** layer = nullptr);
// A stream reference whose stream is still in the project.
bool resolve_stream(Host& host, AEGP_StreamRefH handle, StreamAddress* address);

}  // namespace nbth

#endif  // NIMBRELLE_TESTHOST_HANDLES_H
