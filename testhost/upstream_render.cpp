// Upstream renders of layers, served through the Layer Render Options Suite, the Render Suite and
// the World Suite. Options and frames are handles whose state they share with every copy of their
// token (HandleToken::payload); a frame's world handle goes with the frame at check-in.
#include "testhost/upstream_render.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <new>
#include <vector>

#include "testhost/host_errors.h"
#include "testhost/masks.h"
#include "testhost/suite_util.h"

namespace nbth {

namespace {

// What a render options handle stands for. The setters write into this one object, so a change
// made through a handle is seen by the next render from it. The type starts as 8-bit, which
// render_frame refuses: a caller has to choose AEGP_WorldType_32 before it asks for a frame.
struct RenderOptionsState {
  AEGP_LayerIDVal layer = 0;
  A_Time time{0, 1};  // layer time
  AEGP_WorldType type = AEGP_WorldType_8;
  A_short downsample_x = 1, downsample_y = 1;
};

// One checked-out frame, held jointly by its receipt token and its world token, so the pixels live
// as long as either does. The report is what the World Suite answers, and the storage is what was
// really rendered; the two may disagree on purpose.
struct RenderedFrame {
  Project::WorldReport report;
  std::vector<float> storage;  // the world's rows, `stride` bytes apart
  // Only the handle's value is kept here, not its token, so the frame does not own itself through
  // its world. Check-in needs it to retire the world.
  AEGP_WorldH world = nullptr;
};

// The returned pointer owns nothing: the local token copy ends with this function, so the state
// lives on only through the handle table. The callers use the pointer under the host's lock and do
// not keep it.
RenderOptionsState* resolve_options(Host& host, AEGP_LayerRenderOptionsH handle) {
  HandleToken t;
  if (!host.handles().find(handle, HandleKind::RenderOptions, &t)) return nullptr;
  return static_cast<RenderOptionsState*>(t.payload.get());
}

// The cast is unchecked, so kind must be one whose payload is a RenderedFrame;
// render_and_checkout_layer_frame stores one behind both the World and the FrameReceipt handle.
RenderedFrame* resolve_frame(Host& host, const void* handle, HandleKind kind) {
  HandleToken t;
  if (!host.handles().find(handle, kind, &t)) return nullptr;
  return static_cast<RenderedFrame*>(t.payload.get());
}

// The time scale of a comp's frames: its frame rate when that is whole, else the rate in
// thousandths of 1.001 (30000 for 29.97).
A_u_long time_scale_of(const Comp& comp) {
  // A comp without a positive frame duration counts as 24 fps, which also avoids a division by
  // zero.
  const double fps = comp.frame_duration > 0 ? 1.0 / comp.frame_duration : 24.0;
  // The tolerance absorbs the rounding error of the reciprocal, so a duration of 1/24 s gives
  // exactly 24. The lower bound of 1 keeps a rate that rounds to 0 here from becoming a zero
  // scale.
  if (std::fabs(fps - std::round(fps)) < 1e-6) return static_cast<A_u_long>(std::max(1.0, std::round(fps)));
  // A frame of 1001/30000 s gives 29.97003 * 1001 = 30000, so one frame is 1001 units long and
  // frame times stay whole numbers.
  return static_cast<A_u_long>(std::round(fps * 1001.0));
}

// One world pixel: the mean of the premultiplied layer pixels in its block, each looked up in the
// layer's pixels by the nearest pixel centre when their size differs from the layer's.
PF_PixelFloat block_mean(const LayerPixels& px, A_long layer_w, A_long layer_h, A_long x0, A_long y0,
                         A_long x1, A_long y1) {
  // Averaging premultiplied values weights each colour by its coverage, so transparent pixels do
  // not tint the mean.
  double sum[4] = {0, 0, 0, 0};
  for (A_long y = y0; y < y1; ++y) {
    // The centre of row y, (y + 0.5) / layer_h, scaled to the stored rows and truncated. With 4
    // layer rows over 2 stored rows, rows 0 to 3 read 0, 0, 1, 1. The result stays below px.height
    // because 2y + 1 is less than 2 * layer_h, and the 64-bit product keeps large sizes from
    // overflowing.
    const A_long sy = px.height == layer_h ? y : static_cast<A_long>((2 * int64_t(y) + 1) * px.height / (2 * int64_t(layer_h)));
    for (A_long x = x0; x < x1; ++x) {
      const A_long sx = px.width == layer_w ? x : static_cast<A_long>((2 * int64_t(x) + 1) * px.width / (2 * int64_t(layer_w)));
      const PF_PixelFloat& p = px.argb[static_cast<size_t>(sy) * static_cast<size_t>(px.width) + static_cast<size_t>(sx)];
      sum[0] += p.alpha;
      sum[1] += p.red;
      sum[2] += p.green;
      sum[3] += p.blue;
    }
  }
  // The count is that of the clipped block, so a narrow block at the right or bottom edge is not
  // darkened by pixels that do not exist. The block must not be empty; render_frame's rounded-up
  // sizes see to that.
  const double n = static_cast<double>(x1 - x0) * static_cast<double>(y1 - y0);
  return PF_PixelFloat{static_cast<float>(sum[0] / n), static_cast<float>(sum[1] / n),
                       static_cast<float>(sum[2] / n), static_cast<float>(sum[3] / n)};
}

// --- AEGP Layer Render Options Suite 2 ---

A_Err new_from_upstream_of_effect(AEGP_PluginID plugin, AEGP_EffectRefH effect, AEGP_LayerRenderOptionsH* options) {
  Host& host = Host::current();
  // Cleared before anything can fail, so an error leaves the caller with null and not with an old
  // handle.
  if (options != nullptr) *options = nullptr;
  // An injected fault is answered before the arguments are looked at, here and in the other suite
  // calls, so a test gets its chosen error even with bad arguments.
  if (const A_Err err = host.faults().enter("AEGP_NewFromUpstreamOfEffect")) return err;
  // Declared outside the locked block because the handle is made from it after the lock is
  // released.
  HandleToken t;
  {
    std::lock_guard<std::recursive_mutex> lock(host.mutex());
    Layer* layer = nullptr;
    if (resolve_effect(host, effect, &layer) == nullptr || options == nullptr ||
        !host.project().has_registration(plugin)) {
      return PF_Err_BAD_CALLBACK_PARAM;
    }
    const Comp& comp = *host.project().comp_of(layer);
    auto state = std::make_shared<RenderOptionsState>();
    state->layer = layer->id;
    state->time.scale = time_scale_of(comp);
    // Comp time to layer time, in units of the scale: at comp time 2 s, a layer starting at 0.5 s
    // with scale 24 gets 36. The value is negative when the layer starts after the current time.
    state->time.value = saturate_long(std::round((comp.current_time - layer->start) * state->time.scale));
    t.kind = HandleKind::RenderOptions;
    t.disposable = true;
    t.payload = std::move(state);
  }
  *options = static_cast<AEGP_LayerRenderOptionsH>(host.handles().new_handle(std::move(t)));
  return PF_Err_NONE;
}

A_Err set_time(AEGP_LayerRenderOptionsH options, A_Time time) {
  Host& host = Host::current();
  if (const A_Err err = host.faults().enter("AEGP_SetTime")) return err;
  std::lock_guard<std::recursive_mutex> lock(host.mutex());
  RenderOptionsState* s = resolve_options(host, options);
  // A zero scale is refused because render_frame divides by it.
  if (s == nullptr || time.scale == 0) return PF_Err_BAD_CALLBACK_PARAM;
  s->time = time;
  return PF_Err_NONE;
}

A_Err get_time(AEGP_LayerRenderOptionsH options, A_Time* time) {
  Host& host = Host::current();
  if (const A_Err err = host.faults().enter("AEGP_GetTime")) return err;
  std::lock_guard<std::recursive_mutex> lock(host.mutex());
  const RenderOptionsState* s = resolve_options(host, options);
  if (s == nullptr || time == nullptr) return PF_Err_BAD_CALLBACK_PARAM;
  *time = s->time;
  return PF_Err_NONE;
}

A_Err set_world_type(AEGP_LayerRenderOptionsH options, AEGP_WorldType type) {
  Host& host = Host::current();
  if (const A_Err err = host.faults().enter("AEGP_SetWorldType")) return err;
  std::lock_guard<std::recursive_mutex> lock(host.mutex());
  RenderOptionsState* s = resolve_options(host, options);
  // The 8- and 16-bit types are accepted here; it is the render that turns them down.
  if (s == nullptr || type < AEGP_WorldType_8 || type > AEGP_WorldType_32) return PF_Err_BAD_CALLBACK_PARAM;
  s->type = type;
  return PF_Err_NONE;
}

A_Err get_world_type(AEGP_LayerRenderOptionsH options, AEGP_WorldType* type) {
  Host& host = Host::current();
  if (const A_Err err = host.faults().enter("AEGP_GetWorldType")) return err;
  std::lock_guard<std::recursive_mutex> lock(host.mutex());
  const RenderOptionsState* s = resolve_options(host, options);
  if (s == nullptr || type == nullptr) return PF_Err_BAD_CALLBACK_PARAM;
  *type = s->type;
  return PF_Err_NONE;
}

A_Err set_downsample_factor(AEGP_LayerRenderOptionsH options, A_short x, A_short y) {
  Host& host = Host::current();
  if (const A_Err err = host.faults().enter("AEGP_SetDownsampleFactor")) return err;
  std::lock_guard<std::recursive_mutex> lock(host.mutex());
  RenderOptionsState* s = resolve_options(host, options);
  // Both factors are checked before either is stored, so a refused call changes nothing. Factors
  // of at least 1 keep the divisions in render_frame defined.
  if (s == nullptr || x < 1 || y < 1) return PF_Err_BAD_CALLBACK_PARAM;
  s->downsample_x = x;
  s->downsample_y = y;
  return PF_Err_NONE;
}

A_Err get_downsample_factor(AEGP_LayerRenderOptionsH options, A_short* x, A_short* y) {
  Host& host = Host::current();
  if (const A_Err err = host.faults().enter("AEGP_GetDownsampleFactor")) return err;
  std::lock_guard<std::recursive_mutex> lock(host.mutex());
  const RenderOptionsState* s = resolve_options(host, options);
  if (s == nullptr || x == nullptr || y == nullptr) return PF_Err_BAD_CALLBACK_PARAM;
  *x = s->downsample_x;
  *y = s->downsample_y;
  return PF_Err_NONE;
}

A_Err dispose_options(AEGP_LayerRenderOptionsH options) {
  Host& host = Host::current();
  if (const A_Err err = host.faults().enter("AEGP_Dispose")) return err;
  return host.handles().dispose(options, HandleKind::RenderOptions) ? PF_Err_NONE : PF_Err_BAD_CALLBACK_PARAM;
}

// Filled by position: the order must match the suite struct's members, since functions of the same
// signature could be swapped without a compile error.
const AEGP_LayerRenderOptionsSuite2 kRenderOptionsSuite = {
    new_from_upstream_of_effect, set_time,              get_time,     set_world_type, get_world_type,
    set_downsample_factor,       get_downsample_factor, dispose_options};

// --- AEGP Render Suite 8 ---

// Renders the frame the options describe into `frame`; an error code when it cannot. Call under the
// host's lock.
A_Err render_frame(Project& project, const RenderOptionsState& options, RenderedFrame& frame) {
  Comp* comp = nullptr;
  const Layer* layer = project.layer(options.layer, &comp);
  // The options keep only the layer's ID, so the layer is looked up anew for each render, and one
  // that no longer exists gives an error instead of a dangling pointer.
  if (layer == nullptr) return PF_Err_BAD_CALLBACK_PARAM;
  // Only float worlds are made here: the plug-in asks for nothing else.
  if (options.type != AEGP_WorldType_32) return PF_Err_BAD_CALLBACK_PARAM;
  const LayerPixels* px = layer->pixels.get();
  // The layer's own size wins and the pixels' size only fills in for a missing one. A layer with a
  // size but no pixels therefore still renders, as a transparent world.
  const A_long layer_w = layer->width > 0 ? layer->width : (px != nullptr ? px->width : 0);
  const A_long layer_h = layer->height > 0 ? layer->height : (px != nullptr ? px->height : 0);
  if (layer_w < 1 || layer_h < 1) return PF_Err_BAD_CALLBACK_PARAM;
  const A_long fx = options.downsample_x, fy = options.downsample_y;
  // Rounded up so that the leftover pixels get a world pixel too: 1920 at factor 7 gives (1920 +
  // 6) / 7 = 275 columns.
  const A_long w = (layer_w + fx - 1) / fx;
  const A_long h = (layer_h + fy - 1) / fy;

  Project::UpstreamRender log;
  log.layer = layer->id;
  log.layer_seconds = static_cast<double>(options.time.value) / static_cast<double>(options.time.scale);
  log.downsample_x = options.downsample_x;
  log.downsample_y = options.downsample_y;
  log.world_type = options.type;
  log.width = w;
  log.height = h;
  log.mask_modes = mask_modes(*layer);

  // The truthful report: 16 bytes a pixel (four floats) and no padding, so 1920 columns make rows
  // of 30720 bytes.
  frame.report = Project::WorldReport{AEGP_WorldType_32, w, h, static_cast<A_u_long>(w) * 16u, true};
  // The hook has to run before the storage is sized, because the row length it leaves in the
  // report sets the stride. The loops below keep using w and h, so a changed size in the report
  // does not affect what is rendered.
  if (project.report_upstream_world) project.report_upstream_world(frame.report);
  // The storage is the world as rendered; only the row length follows the report, so a host with
  // padded rows is what the report says while other lies in it stay lies.
  const size_t stride = std::max<size_t>(frame.report.row_bytes, static_cast<size_t>(w) * 16u);
  try {
    // Bytes rounded up to whole floats, as a reported row length need not be a multiple of 4: 1003
    // bytes need 251 floats. The zero fill is what makes an invisible layer and the row padding
    // transparent.
    frame.storage.assign((stride * static_cast<size_t>(h) + 3) / 4, 0.0f);
  } catch (const std::bad_alloc&) {
    // The failed allocation is noted by name, and the render is not logged in upstream_renders.
    project.checkouts_out_of_memory.push_back("the " + world_size_text(w, h, PF_PixelFormat_ARGB128) + " frame of layer \"" +
                                              layer->name + "\" (" + byte_size_text(stride * static_cast<uint64_t>(h)) + ")");
    return PF_Err_OUT_OF_MEMORY;
  }
  // Back from layer time to comp time, the reverse of the step in new_from_upstream_of_effect,
  // because the in and out points are compared in comp time.
  const double comp_t = layer->start + log.layer_seconds;
  // The out point is exclusive: a layer from 0 to 10 s is already gone at 10 s. An invisible layer
  // is no error; its world simply stays zero.
  const bool visible = layer->video && layer->in_point <= comp_t && comp_t < layer->out_point;
  if (visible && px != nullptr && px->width > 0 && px->height > 0) {
    auto* bytes = reinterpret_cast<unsigned char*>(frame.storage.data());
    for (A_long y = 0; y < h; ++y) {
      // Rows are found by byte offset because the stride may include padding that is not a whole
      // number of pixels.
      auto* row = reinterpret_cast<PF_PixelFloat*>(bytes + stride * static_cast<size_t>(y));
      for (A_long x = 0; x < w; ++x) {
        // The last block is cut at the layer's edge: at width 1920 and factor 7, column 274 covers
        // pixels 1918 and 1919 only.
        row[x] = block_mean(*px, layer_w, layer_h, x * fx, y * fy, std::min(layer_w, (x + 1) * fx),
                            std::min(layer_h, (y + 1) * fy));
      }
    }
  }
  // The watcher has to run before the log is moved into the list on the next line.
  if (project.watch_upstream_world) project.watch_upstream_world(log, frame.storage.data(), stride);
  project.upstream_renders.push_back(std::move(log));
  return PF_Err_NONE;
}

A_Err render_and_checkout_layer_frame(AEGP_LayerRenderOptionsH options, AEGP_RenderSuiteCheckForCancel cancel,
                                      AEGP_CancelRefcon refcon, AEGP_FrameReceiptH* receipt) {
  Host& host = Host::current();
  if (receipt != nullptr) *receipt = nullptr;
  if (const A_Err err = host.faults().enter("AEGP_RenderAndCheckoutLayerFrame")) {
    // An injected out-of-memory is recorded like a real one, but in general words, since the
    // options have not been resolved yet.
    if (err == PF_Err_OUT_OF_MEMORY) {
      std::lock_guard<std::recursive_mutex> lock(host.mutex());
      host.project().checkouts_out_of_memory.push_back("a frame of a layer");
    }
    return err;
  }
  if (receipt == nullptr) return PF_Err_BAD_CALLBACK_PARAM;
  if (cancel != nullptr) {
    A_Boolean cancelled = 0;
    // Cancelling is asked once, before any rendering and without the host's lock held. A callback
    // that fails counts as a cancel.
    if (cancel(refcon, &cancelled) != PF_Err_NONE || cancelled) return PF_Interrupt_CANCEL;
  }
  auto frame = std::make_shared<RenderedFrame>();
  {
    std::lock_guard<std::recursive_mutex> lock(host.mutex());
    const RenderOptionsState* s = resolve_options(host, options);
    if (s == nullptr) return PF_Err_BAD_CALLBACK_PARAM;
    // Handles are made only after the render succeeds, so a failure just drops the frame and
    // leaves nothing to check in.
    if (const A_Err err = render_frame(host.project(), *s, *frame)) return err;
  }
  HandleToken world;
  world.kind = HandleKind::World;
  // Unlike the receipt, this token is not marked disposable: the caller returns the receipt, and
  // checkin_frame retires the world with it.
  world.payload = frame;
  // Stored before the receipt exists, so that a receipt leads to its world from the start.
  frame->world = static_cast<AEGP_WorldH>(host.handles().new_handle(std::move(world)));
  HandleToken r;
  r.kind = HandleKind::FrameReceipt;
  r.disposable = true;
  r.payload = frame;
  *receipt = static_cast<AEGP_FrameReceiptH>(host.handles().new_handle(std::move(r)));
  return PF_Err_NONE;
}

A_Err checkin_frame(AEGP_FrameReceiptH receipt) {
  Host& host = Host::current();
  if (const A_Err err = host.faults().enter("AEGP_CheckinFrame")) return err;
  AEGP_WorldH world = nullptr;
  {
    std::lock_guard<std::recursive_mutex> lock(host.mutex());
    // The world has to be read first, because once the receipt is disposed of it no longer leads
    // to the frame.
    if (const RenderedFrame* f = resolve_frame(host, receipt, HandleKind::FrameReceipt)) world = f->world;
  }
  // A receipt that cannot be disposed of, such as one already checked in, stops here and no world
  // is retired.
  if (!host.handles().dispose(receipt, HandleKind::FrameReceipt)) return PF_Err_BAD_CALLBACK_PARAM;
  host.handles().retire(world);
  return PF_Err_NONE;
}

A_Err get_receipt_world(AEGP_FrameReceiptH receipt, AEGP_WorldH* world) {
  Host& host = Host::current();
  if (world != nullptr) *world = nullptr;
  if (const A_Err err = host.faults().enter("AEGP_GetReceiptWorld")) return err;
  std::lock_guard<std::recursive_mutex> lock(host.mutex());
  const RenderedFrame* f = resolve_frame(host, receipt, HandleKind::FrameReceipt);
  // Asking again gives the same world handle; no new one is made, so the caller has only the
  // receipt to give back.
  if (f == nullptr || world == nullptr) return PF_Err_BAD_CALLBACK_PARAM;
  *world = f->world;
  return PF_Err_NONE;
}

const AEGP_RenderSuite8 kRenderSuite = {render_and_checkout_layer_frame, checkin_frame, get_receipt_world};

// --- AEGP World Suite 3 ---

A_Err world_type(AEGP_WorldH world, AEGP_WorldType* type) {
  Host& host = Host::current();
  if (const A_Err err = host.faults().enter("AEGP_GetType")) return err;
  std::lock_guard<std::recursive_mutex> lock(host.mutex());
  const RenderedFrame* f = resolve_frame(host, world, HandleKind::World);
  // This and the next two calls answer from the report, so they repeat whatever
  // report_upstream_world put there, even where it differs from the storage.
  if (f == nullptr || type == nullptr) return PF_Err_BAD_CALLBACK_PARAM;
  *type = f->report.type;
  return PF_Err_NONE;
}

A_Err world_size(AEGP_WorldH world, A_long* width, A_long* height) {
  Host& host = Host::current();
  if (const A_Err err = host.faults().enter("AEGP_GetSize")) return err;
  std::lock_guard<std::recursive_mutex> lock(host.mutex());
  const RenderedFrame* f = resolve_frame(host, world, HandleKind::World);
  if (f == nullptr || width == nullptr || height == nullptr) return PF_Err_BAD_CALLBACK_PARAM;
  *width = f->report.width;
  *height = f->report.height;
  return PF_Err_NONE;
}

A_Err world_row_bytes(AEGP_WorldH world, A_u_long* row_bytes) {
  Host& host = Host::current();
  if (const A_Err err = host.faults().enter("AEGP_GetRowBytes")) return err;
  std::lock_guard<std::recursive_mutex> lock(host.mutex());
  const RenderedFrame* f = resolve_frame(host, world, HandleKind::World);
  if (f == nullptr || row_bytes == nullptr) return PF_Err_BAD_CALLBACK_PARAM;
  *row_bytes = f->report.row_bytes;
  return PF_Err_NONE;
}

A_Err world_base_addr32(AEGP_WorldH world, PF_PixelFloat** base) {
  Host& host = Host::current();
  if (base != nullptr) *base = nullptr;
  if (const A_Err err = host.faults().enter("AEGP_GetBaseAddr32")) return err;
  std::lock_guard<std::recursive_mutex> lock(host.mutex());
  RenderedFrame* f = resolve_frame(host, world, HandleKind::World);
  if (f == nullptr || base == nullptr) return PF_Err_BAD_CALLBACK_PARAM;
  // When the report says there are no pixels, the call still succeeds and the base stays null, so
  // a caller has to check the pointer as well as the error. The address points into the frame's
  // own storage and is valid only as long as the frame.
  if (f->report.has_pixels && !f->storage.empty()) *base = reinterpret_cast<PF_PixelFloat*>(f->storage.data());
  return PF_Err_NONE;
}

const AEGP_WorldSuite3 kWorldSuite = {world_type, world_size, world_row_bytes, world_base_addr32};

}  // namespace

std::shared_ptr<LayerPixels> make_layer_pixels(A_long width, A_long height,
                                               const std::function<StraightPixel(A_long x, A_long y)>& at) {
  auto px = std::make_shared<LayerPixels>();
  // Negative sizes count as 0, which gives an empty buffer and no call of the function.
  px->width = std::max<A_long>(width, 0);
  px->height = std::max<A_long>(height, 0);
  const size_t count = static_cast<size_t>(px->width) * static_cast<size_t>(px->height);
  try {
    px->argb.resize(count);
  } catch (const std::bad_alloc&) {
    throw OutOfMemory("the " + world_size_text(px->width, px->height, PF_PixelFormat_ARGB128) + " pixels of a layer",
                      static_cast<uint64_t>(count) * sizeof(PF_PixelFloat));
  }
  for (A_long y = 0; y < px->height; ++y) {
    for (A_long x = 0; x < px->width; ++x) {
      const StraightPixel s = at(x, y);
      // Premultiplied here so that block_mean can average directly: red 1 at alpha 0.5 is stored
      // as 0.5. Rows are packed without padding, the layout block_mean indexes.
      px->argb[static_cast<size_t>(y) * static_cast<size_t>(px->width) + static_cast<size_t>(x)] =
          PF_PixelFloat{s.alpha, s.red * s.alpha, s.green * s.alpha, s.blue * s.alpha};
    }
  }
  return px;
}

Layer& add_footage_layer(Project& project, Comp& comp, const std::string& name,
                         std::shared_ptr<const LayerPixels> pixels) {
  // The size is read before the pixels are moved into the layer. Without pixels it is 0 x 0, which
  // render_frame refuses.
  const A_long w = pixels != nullptr ? pixels->width : 0;
  const A_long h = pixels != nullptr ? pixels->height : 0;
  const Item& item = project.add_footage(name, w, h);
  Layer l;
  l.name = name;
  l.source_name = name;
  l.source_item = item.id;
  l.width = w;
  l.height = h;
  l.pixels = std::move(pixels);
  return project.add_layer(comp, std::move(l));
}

// The host is given the addresses of the tables, which are constants that last as long as the
// program.
void install_render_suites(Host& host) {
  host.serve(&kRenderOptionsSuite);
  host.serve(&kRenderSuite);
  host.serve(&kWorldSuite);
}

}  // namespace nbth
