// Masks of layers, served through the Layer Mask Suite, the Mask Outline Suite and the mask streams
// of the Stream Suite. Handles name a mask by its layer's ID and its own ID, so a mask deleted or
// moved to another index is still found (or found gone) by what it is.
#include "testhost/masks.h"

#include <cmath>
#include <cstring>
#include <memory>
#include <string>

#include "testhost/suite_util.h"

namespace nbth {

namespace {

// What an outline value holds: the outline as it was at the time it was read.
struct OutlineSnapshot {
  bool closed = true;
  // Held by value, so later edits to the mask do not change an outline already read.
  std::vector<OutlineVertex> vertices;
};

// The mask a handle names, with its layer. Call under the host's lock.
LayerMask* resolve_mask(Host& host, const void* handle, HandleKind kind, Layer** layer = nullptr) {
  // The layer and mask are looked up afresh on each call, because the handle holds only their IDs.
  // The pointer returned leads into the layer's own list, so it must not be kept past the lock or
  // past a change to that list.
  HandleToken t;
  // The kind must match too: a mask stream handle is not accepted where a mask handle is wanted,
  // though both name a mask.
  if (!host.handles().find(handle, kind, &t)) return nullptr;
  Layer* l = host.project().layer(t.layer);
  if (l == nullptr) return nullptr;
  for (LayerMask& m : l->masks) {
    if (m.id == t.mask_id) {
      // Written only when the mask is found, so callers must test the returned mask before they
      // use the layer.
      if (layer != nullptr) *layer = l;
      return &m;
    }
  }
  return nullptr;
}

std::string describe_mask(const Layer& layer, const LayerMask& mask) {
  // A mask without a name is shown by its ID, as in "Solid/Mask 3".
  return layer.name + "/" + (mask.name.empty() ? "Mask " + std::to_string(mask.id) : mask.name);
}

// The outline of an outline value. Call under the host's lock.
const OutlineSnapshot* resolve_outline(Host& host, AEGP_MaskOutlineValH handle) {
  HandleToken t;
  if (!host.handles().find(handle, HandleKind::MaskOutline, &t)) return nullptr;
  // The cast relies on mask_stream_value, which stores an OutlineSnapshot as the payload of
  // MaskOutline handles. The plain pointer has no share in the payload, so it is good only while
  // the payload is still held elsewhere.
  return static_cast<const OutlineSnapshot*>(t.payload.get());
}

// --- AEGP Layer Mask Suite 7 ---

A_Err get_layer_num_masks(AEGP_LayerH layer, A_long* count) {
  Host& host = Host::current();
  // An error from the fault point ends the call before the arguments are checked or the project is
  // read. The other suite functions here do the same.
  if (const A_Err err = host.faults().enter("AEGP_GetLayerNumMasks")) return err;
  std::lock_guard<std::recursive_mutex> lock(host.mutex());
  Layer* l = resolve_layer(host, layer);
  if (l == nullptr || count == nullptr) return PF_Err_BAD_CALLBACK_PARAM;
  *count = static_cast<A_long>(l->masks.size());
  return PF_Err_NONE;
}

A_Err get_layer_mask_by_index(AEGP_LayerH layer, AEGP_MaskIndex index, AEGP_MaskRefH* mask) {
  Host& host = Host::current();
  // Cleared before the fault point, so the caller gets a null handle on each failure path.
  if (mask != nullptr) *mask = nullptr;
  if (const A_Err err = host.faults().enter("AEGP_GetLayerMaskByIndex")) return err;
  // The token is filled under the host's lock and turned into a handle after the lock is released.
  // That works because it carries IDs and no pointers into the project.
  HandleToken t;
  {
    std::lock_guard<std::recursive_mutex> lock(host.mutex());
    Layer* l = resolve_layer(host, layer);
    if (l == nullptr || mask == nullptr) return PF_Err_BAD_CALLBACK_PARAM;
    // With two masks, indexes 0 and 1 pass, while -1 and 2 are refused.
    if (index < 0 || static_cast<size_t>(index) >= l->masks.size()) return PF_Err_INVALID_INDEX;
    t.kind = HandleKind::Mask;
    t.layer = l->id;
    // Storing the ID instead of the index keeps the handle on this mask if the order changes.
    t.mask_id = l->masks[static_cast<size_t>(index)].id;
    t.disposable = true;
  }
  *mask = static_cast<AEGP_MaskRefH>(host.handles().new_handle(std::move(t)));
  return PF_Err_NONE;
}

A_Err dispose_mask(AEGP_MaskRefH mask) {
  Host& host = Host::current();
  if (const A_Err err = host.faults().enter("AEGP_DisposeMask")) return err;
  // Gives up the handle only; the mask stays on its layer. A handle that is not a live mask handle
  // is reported as a bad parameter.
  return host.handles().dispose(mask, HandleKind::Mask) ? PF_Err_NONE : PF_Err_BAD_CALLBACK_PARAM;
}

A_Err get_mask_invert(AEGP_MaskRefH mask, A_Boolean* invert) {
  Host& host = Host::current();
  if (const A_Err err = host.faults().enter("AEGP_GetMaskInvert")) return err;
  std::lock_guard<std::recursive_mutex> lock(host.mutex());
  const LayerMask* m = resolve_mask(host, mask, HandleKind::Mask);
  if (m == nullptr || invert == nullptr) return PF_Err_BAD_CALLBACK_PARAM;
  *invert = m->invert ? 1 : 0;
  return PF_Err_NONE;
}

A_Err set_mask_invert(AEGP_MaskRefH mask, A_Boolean invert) {
  Host& host = Host::current();
  if (const A_Err err = host.faults().enter("AEGP_SetMaskInvert")) return err;
  std::lock_guard<std::recursive_mutex> lock(host.mutex());
  Layer* l = nullptr;
  LayerMask* m = resolve_mask(host, mask, HandleKind::Mask, &l);
  // The null test must come first, since l is set only when the mask was found. Masks on a locked
  // layer can be read but not written.
  if (m == nullptr || l->locked) return PF_Err_BAD_CALLBACK_PARAM;
  m->invert = invert != 0;
  // Recorded after the change, so the entry shows the new state; refused calls leave no entry.
  host.project().record_write("AEGP_SetMaskInvert: " + describe_mask(*l, *m) + " = " +
                              (m->invert ? "on" : "off"));
  return PF_Err_NONE;
}

A_Err get_mask_mode(AEGP_MaskRefH mask, PF_MaskMode* mode) {
  Host& host = Host::current();
  if (const A_Err err = host.faults().enter("AEGP_GetMaskMode")) return err;
  std::lock_guard<std::recursive_mutex> lock(host.mutex());
  const LayerMask* m = resolve_mask(host, mask, HandleKind::Mask);
  if (m == nullptr || mode == nullptr) return PF_Err_BAD_CALLBACK_PARAM;
  *mode = m->mode;
  return PF_Err_NONE;
}

A_Err set_mask_mode(AEGP_MaskRefH mask, PF_MaskMode mode) {
  Host& host = Host::current();
  if (const A_Err err = host.faults().enter("AEGP_SetMaskMode")) return err;
  // Both ends of the range are accepted. A mode outside it is refused before the mask is looked
  // up.
  if (mode < PF_MaskMode_NONE || mode > PF_MaskMode_DIFFERENCE) return PF_Err_BAD_CALLBACK_PARAM;
  std::lock_guard<std::recursive_mutex> lock(host.mutex());
  Layer* l = nullptr;
  LayerMask* m = resolve_mask(host, mask, HandleKind::Mask, &l);
  if (m == nullptr || l->locked) return PF_Err_BAD_CALLBACK_PARAM;
  m->mode = mode;
  host.project().record_write("AEGP_SetMaskMode: " + describe_mask(*l, *m) + " = " + std::to_string(mode));
  return PF_Err_NONE;
}

// The entries are matched to the suite's members by position, so their order must follow the
// struct's declaration.
const AEGP_LayerMaskSuite7 kLayerMaskSuite = {get_layer_num_masks, get_layer_mask_by_index, dispose_mask,
                                              get_mask_invert,     set_mask_invert,         get_mask_mode,
                                              set_mask_mode};

// --- AEGP Mask Outline Suite 5 ---

A_Err is_mask_outline_open(AEGP_MaskOutlineValH outline, A_Boolean* open) {
  Host& host = Host::current();
  if (const A_Err err = host.faults().enter("AEGP_IsMaskOutlineOpen")) return err;
  std::lock_guard<std::recursive_mutex> lock(host.mutex());
  const OutlineSnapshot* o = resolve_outline(host, outline);
  if (o == nullptr || open == nullptr) return PF_Err_BAD_CALLBACK_PARAM;
  *open = o->closed ? 0 : 1;
  return PF_Err_NONE;
}

A_Err get_mask_outline_num_segments(AEGP_MaskOutlineValH outline, A_long* count) {
  Host& host = Host::current();
  if (const A_Err err = host.faults().enter("AEGP_GetMaskOutlineNumSegments")) return err;
  std::lock_guard<std::recursive_mutex> lock(host.mutex());
  const OutlineSnapshot* o = resolve_outline(host, outline);
  if (o == nullptr || count == nullptr) return PF_Err_BAD_CALLBACK_PARAM;
  // Four vertices make 4 segments when closed, since the last joins the first, and 3 when open. An
  // open outline with no vertices gives 0, not -1.
  const A_long n = static_cast<A_long>(o->vertices.size());
  *count = o->closed ? n : (n > 0 ? n - 1 : 0);
  return PF_Err_NONE;
}

A_Err get_mask_outline_vertex_info(AEGP_MaskOutlineValH outline, AEGP_VertexIndex which,
                                   AEGP_MaskVertex* vertex) {
  Host& host = Host::current();
  if (const A_Err err = host.faults().enter("AEGP_GetMaskOutlineVertexInfo")) return err;
  std::lock_guard<std::recursive_mutex> lock(host.mutex());
  const OutlineSnapshot* o = resolve_outline(host, outline);
  if (o == nullptr || vertex == nullptr) return PF_Err_BAD_CALLBACK_PARAM;
  // The limit is the number of vertices, not of segments: an open outline with 4 vertices has 3
  // segments, yet index 3 is valid.
  if (which < 0 || static_cast<size_t>(which) >= o->vertices.size()) return PF_Err_INVALID_INDEX;
  const OutlineVertex& v = o->vertices[static_cast<size_t>(which)];
  *vertex = AEGP_MaskVertex{v.x, v.y, v.in_x, v.in_y, v.out_x, v.out_y};
  return PF_Err_NONE;
}

// Matched to the suite's members by position, like the table above.
const AEGP_MaskOutlineSuite5 kMaskOutlineSuite = {is_mask_outline_open, get_mask_outline_num_segments,
                                                  get_mask_outline_vertex_info};

}  // namespace

// --- mask streams (through the Stream Suite) ---

A_Err new_mask_stream(Host& host, AEGP_PluginID plugin, AEGP_MaskRefH mask, A_long which,
                      AEGP_StreamRefH* stream) {
  if (stream != nullptr) *stream = nullptr;
  if (const A_Err err = host.faults().enter("AEGP_GetNewMaskStream")) return err;
  HandleToken t;
  {
    std::lock_guard<std::recursive_mutex> lock(host.mutex());
    Layer* l = nullptr;
    const LayerMask* m = resolve_mask(host, mask, HandleKind::Mask, &l);
    // The plug-in must be registered with the project, which the mask suite's own calls do not ask
    // for.
    if (m == nullptr || stream == nullptr || !host.project().has_registration(plugin)) {
      return PF_Err_BAD_CALLBACK_PARAM;
    }
    // Only the outline is modelled; the other mask streams are refused, visibly.
    if (which != AEGP_MaskStream_OUTLINE) return PF_Err_BAD_CALLBACK_PARAM;
    // The stream handle names the same layer and mask as the mask handle but under its own kind,
    // and does not refer back to that mask handle.
    t.kind = HandleKind::MaskStream;
    t.layer = l->id;
    t.mask_id = m->id;
    t.disposable = true;
  }
  *stream = static_cast<AEGP_StreamRefH>(host.handles().new_handle(std::move(t)));
  return PF_Err_NONE;
}

bool is_mask_stream(Host& host, AEGP_StreamRefH stream) {
  // Checks the handle alone. A stream whose mask has since been deleted still answers true here,
  // and mask_stream_value then refuses it.
  return host.handles().find(stream, HandleKind::MaskStream, nullptr);
}

A_Err mask_stream_value(Host& host, AEGP_PluginID plugin, AEGP_StreamRefH stream, AEGP_LTimeMode mode,
                        const A_Time* time, AEGP_StreamValue2* value) {
  if (value == nullptr) return PF_Err_BAD_CALLBACK_PARAM;
  HandleToken t;
  {
    std::lock_guard<std::recursive_mutex> lock(host.mutex());
    Layer* l = nullptr;
    const LayerMask* m = resolve_mask(host, stream, HandleKind::MaskStream, &l);
    double comp_t = 0.0;
    // The order matters: l->start may be read only once the mask, and with it the layer, has been
    // found.
    if (m == nullptr || !host.project().has_registration(plugin) ||
        !comp_seconds_of(mode, time, l->start, &comp_t)) {
      return PF_Err_BAD_CALLBACK_PARAM;
    }
    auto snapshot = std::make_shared<OutlineSnapshot>();
    snapshot->closed = m->closed;
    // outline_at takes seconds from the layer's start: with a start of 2 and a comp time of 5 it
    // is asked for 3. Without that function the fixed outline is used at all times. Whether the
    // outline is closed does not vary with time.
    snapshot->vertices = m->outline_at ? m->outline_at(comp_t - l->start) : m->outline;
    t.kind = HandleKind::MaskOutline;
    t.payload = std::move(snapshot);
  }
  value->streamH = stream;
  value->val.mask = static_cast<AEGP_MaskOutlineValH>(host.handles().new_handle(std::move(t)));
  // The entry is opened under the stream's name, not the outline's, so the matching close must
  // give the same kind and stream name.
  host.ledger().open(kLedgerStreamValue, handle_name(stream));
  return PF_Err_NONE;
}

void retire_mask_outline(Host& host, const AEGP_StreamValue2& value) {
  // The kind is checked first, so a value whose handle is not a live mask outline is left alone.
  // The ledger entry for the value is not closed here.
  if (host.handles().find(value.val.mask, HandleKind::MaskOutline, nullptr)) {
    host.handles().retire(value.val.mask);
  }
}

// --- helpers for tests and nbhost ---

LayerMask& add_mask(Layer& layer, LayerMask mask) {
  // Any ID the caller set is replaced. The counter only moves forward here, so a new mask does not
  // take over the ID of one added earlier, and an old handle cannot land on it.
  mask.id = layer.next_mask_id++;
  layer.masks.push_back(std::move(mask));
  // Use the reference before the layer's list of masks changes again, as adding another may move
  // the elements.
  return layer.masks.back();
}

LayerMask polygon_mask(const std::vector<std::pair<double, double>>& points, A_long mode, bool invert) {
  LayerMask m;
  m.mode = mode;
  m.invert = invert;
  // Zero tangents on both sides of each vertex make straight edges. The points keep the order
  // given.
  for (const auto& p : points) m.outline.push_back(OutlineVertex{p.first, p.second, 0, 0, 0, 0});
  return m;
}

LayerMask ellipse_mask(double cx, double cy, double rx, double ry, A_long mode, bool invert) {
  // A quarter circle as one cubic: handles of 4/3 (sqrt 2 - 1) of the radius.
  const double k = 4.0 / 3.0 * (std::sqrt(2.0) - 1.0);
  LayerMask m;
  m.mode = mode;
  m.invert = invert;
  // Each row is x, y, then the in and out tangents as offsets from the vertex. The two are
  // opposite, which keeps the curve smooth through the point. With rx = 100, k is about 0.5523 and
  // the top vertex has tangents of -55.2 and 55.2 in x.
  m.outline = {
      {cx, cy - ry, -k * rx, 0, k * rx, 0},   // top, running clockwise on screen
      {cx + rx, cy, 0, -k * ry, 0, k * ry},   // right
      {cx, cy + ry, k * rx, 0, -k * rx, 0},   // bottom
      {cx - rx, cy, 0, k * ry, 0, -k * ry},   // left
  };
  return m;
}

std::vector<A_long> mask_modes(const Layer& layer) {
  std::vector<A_long> modes;
  // The modes come out in the layer's mask order, one for each mask, so positions match mask
  // indexes.
  for (const LayerMask& m : layer.masks) modes.push_back(m.mode);
  return modes;
}

void install_mask_suites(Host& host) {
  // The host is given addresses, not temporaries: both tables are constants at namespace scope and
  // last as long as the program.
  host.serve(&kLayerMaskSuite);
  host.serve(&kMaskOutlineSuite);
}

}  // namespace nbth
