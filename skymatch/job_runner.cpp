// The Sky Match job runner: the host calls around the plate (find the instance, masks, render,
// writes, undo, alert); the decoding, the masks' scan conversion and the analyses are free functions
// over plain buffers (sky_plate.h, read_sky.h, find_sun.h, find_camera.h).
#include "skymatch/job_runner.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <new>
#include <string>
#include <utility>
#include <vector>

#include "exchange/paste_executor.h"
#include "host/aegp_plate_suites.h"
#include "host/aegp_scoped.h"
#include "host/aegp_suites.h"
#include "host/plugin_state.h"
#include "host/suite_handler.h"
#include "skymatch/find_camera.h"
#include "skymatch/find_sun.h"
#include "skymatch/read_sky.h"
#include "skymatch/sky_match_params.h"
#include "skymatch/sky_plate.h"

namespace {

constexpr int kMessageRenderFailed = 1;
constexpr int kMessagePixelsUnreadable = 2;
constexpr int kMessageNoSkyToSearch = 9;
constexpr int kMessageNoClearSun = 10;
constexpr int kMessageNoHorizon = 11;
constexpr int kMessageWriteFailed = 12;

// The plate's longer side is brought to at most this many pixels.
constexpr int64_t kPlateLongSide = 1280;

constexpr char kAlertTitle[] = "Nimbrelle Sky Match";

// Every suite a job uses, acquired before the job touches the project: a suite the host does not
// have stops the job before anything is changed.
struct JobSuites {
  const AEGP_UtilitySuite13* utility;
  const AEGP_ItemSuite14* items;
  const AEGP_CompSuite26* comps;
  const AEGP_LayerSuite15* layers;
  const AEGP_EffectSuite4* effects;
  const AEGP_StreamSuite9* streams;
  const AEGP_KeyframeSuite5* keyframes;
  const AEGP_LayerMaskSuite7* masks;
  const AEGP_MaskOutlineSuite5* outlines;
  const AEGP_LayerRenderOptionsSuite2* render_options;
  const AEGP_RenderSuite8* render;
  const AEGP_WorldSuite3* worlds;
};

JobSuites acquire_job_suites(SuiteHandler& suites) {
  return JobSuites{suites.get<AEGP_UtilitySuite13>(),       suites.get<AEGP_ItemSuite14>(),
                   suites.get<AEGP_CompSuite26>(),          suites.get<AEGP_LayerSuite15>(),
                   suites.get<AEGP_EffectSuite4>(),         suites.get<AEGP_StreamSuite9>(),
                   suites.get<AEGP_KeyframeSuite5>(),       suites.get<AEGP_LayerMaskSuite7>(),
                   suites.get<AEGP_MaskOutlineSuite5>(),    suites.get<AEGP_LayerRenderOptionsSuite2>(),
                   suites.get<AEGP_RenderSuite8>(),         suites.get<AEGP_WorldSuite3>()};
}

using ScopedMask = ScopedAegpObject<AEGP_LayerMaskSuite7, AEGP_MaskRefH, &AEGP_LayerMaskSuite7::AEGP_DisposeMask>;

// Runs a function once when the scope ends, on every path; its exceptions are swallowed.
template <typename F>
class CallOnExit {
 public:
  explicit CallOnExit(F f) : f_(std::move(f)) {}
  ~CallOnExit() {
    try {
      f_();
    } catch (...) {
    }
  }
  CallOnExit(const CallOnExit&) = delete;
  CallOnExit& operator=(const CallOnExit&) = delete;

 private:
  F f_;
};

// What a job holds of the host until its end: the rendered frame, the render options, the open undo
// group and the effect. Gives back whatever is still held when the job ends, on every way out; each
// give-back is tried even when one before it failed or threw (errors swallowed).
class FinishSkyJob {
 public:
  explicit FinishSkyJob(const JobSuites& s, AEGP_EffectRefH effect) noexcept : s_(s), effect_(effect) {}
  ~FinishSkyJob() {
    try {
      if (receipt != nullptr) s_.render->AEGP_CheckinFrame(receipt);
    } catch (...) {
    }
    try {
      if (options != nullptr) s_.render_options->AEGP_Dispose(options);
    } catch (...) {
    }
    try {
      if (undo_open_) s_.utility->AEGP_EndUndoGroup();
    } catch (...) {
    }
    try {
      s_.effects->AEGP_DisposeEffect(effect_);
    } catch (...) {
    }
  }
  FinishSkyJob(const FinishSkyJob&) = delete;
  FinishSkyJob& operator=(const FinishSkyJob&) = delete;

  // The job's undo group is open from here on.
  void undo_opened() noexcept { undo_open_ = true; }

  AEGP_FrameReceiptH receipt = nullptr;
  AEGP_LayerRenderOptionsH options = nullptr;

 private:
  const JobSuites& s_;
  AEGP_EffectRefH effect_;
  bool undo_open_ = false;
};

// Saves the layer's masks' modes and switches them off: `modes` gets one 0 per mask of the layer,
// then each mask's mode as it is read, and every mask that is not None is switched to None. A mask
// that cannot be fetched, and a failed set, are skipped. The list is filled with zeros before the
// first switch, so a restore after a save that stopped half-way switches back exactly the masks it
// switched off.
void save_mask_modes(const JobSuites& s, AEGP_LayerH layer, std::vector<int>& modes) {
  A_long count = 0;
  if (s.masks->AEGP_GetLayerNumMasks(layer, &count) != 0 || count < 0) return;
  modes.assign(static_cast<size_t>(count), PF_MaskMode_NONE);
  for (size_t i = 0; i < modes.size(); ++i) {
    ScopedMask mask(s.masks);
    if (s.masks->AEGP_GetLayerMaskByIndex(layer, static_cast<AEGP_MaskIndex>(i), mask.out()) != 0 ||
        mask.get() == nullptr) {
      continue;
    }
    PF_MaskMode mode = PF_MaskMode_NONE;
    if (s.masks->AEGP_GetMaskMode(mask.get(), &mode) != 0) continue;
    modes[i] = mode;
    if (mode != PF_MaskMode_NONE) s.masks->AEGP_SetMaskMode(mask.get(), PF_MaskMode_NONE);
  }
}

// Gives each mask, up to the smaller of the layer's mask count and the list, whose saved mode is
// not None its mode back, and marks its entry None once it has it, so a second call tries only the
// masks still off. A host call that fails or throws leaves that mask for the next call; when the
// host cannot give the count, the list (the masks the save counted) says how many there are.
// Returns whether every mask has its mode back.
bool restore_mask_modes(const JobSuites& s, AEGP_LayerH layer, std::vector<int>& modes) noexcept {
  A_long count = -1;
  try {
    if (s.masks->AEGP_GetLayerNumMasks(layer, &count) != 0) count = -1;
  } catch (...) {
    count = -1;
  }
  const size_t n = count < 0 ? modes.size() : std::min(static_cast<size_t>(count), modes.size());
  bool all = true;
  for (size_t i = 0; i < n; ++i) {
    if (modes[i] == PF_MaskMode_NONE) continue;
    try {
      ScopedMask mask(s.masks);
      if (s.masks->AEGP_GetLayerMaskByIndex(layer, static_cast<AEGP_MaskIndex>(i), mask.out()) == 0 &&
          mask.get() != nullptr && s.masks->AEGP_SetMaskMode(mask.get(), modes[i]) == 0) {
        modes[i] = PF_MaskMode_NONE;
        continue;
      }
    } catch (...) {
    }
    all = false;
  }
  return all;
}

bool finite_vertex(const AEGP_MaskVertex& v) {
  return std::isfinite(v.x) && std::isfinite(v.y) && std::isfinite(v.tan_in_x) && std::isfinite(v.tan_in_y) &&
         std::isfinite(v.tan_out_x) && std::isfinite(v.tan_out_y);
}

// The outline of mask `index` at the plate time, flattened into plate pixels, with the mask's mode
// (Add when it cannot be read) and invert flag. False when the mask or its outline cannot be read,
// an outline vertex or tangent is not finite, or fewer than three points come out.
bool read_mask_polygon(const JobSuites& s, AEGP_LayerH layer, int index, const A_Time& plate_time,
                       int factor, MaskPolygon& polygon, int* mode, bool* invert) {
  const AEGP_PluginID id = plugin_id.load();
  ScopedMask mask(s.masks);
  if (s.masks->AEGP_GetLayerMaskByIndex(layer, index, mask.out()) != 0 || mask.get() == nullptr) return false;
  A_Boolean inverted = 0;
  *invert = s.masks->AEGP_GetMaskInvert(mask.get(), &inverted) == 0 && inverted != 0;
  PF_MaskMode read_mode = PF_MaskMode_ADD;
  if (s.masks->AEGP_GetMaskMode(mask.get(), &read_mode) != 0) read_mode = PF_MaskMode_ADD;
  *mode = read_mode;

  ScopedStreamRef stream(s.streams);
  if (s.streams->AEGP_GetNewMaskStream(id, mask.get(), AEGP_MaskStream_OUTLINE, stream.out()) != 0 ||
      stream.get() == nullptr) {
    return false;
  }
  HeldStreamValue value(s.streams);
  if (!value.read(id, stream.get(), AEGP_LTimeMode_LayerTime, plate_time, false)) return false;
  const AEGP_MaskOutlineValH outline = value.value().val.mask;
  A_Boolean open = 0;
  A_long segments = 0;
  if (s.outlines->AEGP_IsMaskOutlineOpen(outline, &open) != 0 ||
      s.outlines->AEGP_GetMaskOutlineNumSegments(outline, &segments) != 0) {
    return false;
  }
  polygon.points.clear();
  for (A_long seg = 0; seg < segments; ++seg) {
    // A closed outline's last segment runs back to vertex 0.
    const A_long next = (!open && seg + 1 == segments) ? 0 : seg + 1;
    AEGP_MaskVertex from{}, to{};
    if (s.outlines->AEGP_GetMaskOutlineVertexInfo(outline, seg, &from) != 0 ||
        s.outlines->AEGP_GetMaskOutlineVertexInfo(outline, next, &to) != 0) {
      return false;
    }
    // Crossings with an edge that has a NaN or infinite end cannot be ordered.
    if (!finite_vertex(from) || !finite_vertex(to)) return false;
    flatten_mask_segment(MaskVertex{from.x, from.y, from.tan_in_x, from.tan_in_y, from.tan_out_x, from.tan_out_y},
                         MaskVertex{to.x, to.y, to.tan_in_x, to.tan_in_y, to.tan_out_x, to.tan_out_y}, factor,
                         polygon);
  }
  return polygon.points.size() >= 3;
}

// The layer's masks as the plate sees them: each mask's outline, and the mode it had before the job
// switched it to None. No mask (or a count the host cannot give) leaves the list empty.
std::vector<PlateMask> read_plate_masks(const JobSuites& s, AEGP_LayerH layer, const std::vector<int>& saved_modes,
                                        const A_Time& plate_time, int factor) {
  std::vector<PlateMask> masks;
  A_long count = 0;
  if (s.masks->AEGP_GetLayerNumMasks(layer, &count) != 0 || count < 1) return masks;
  masks.resize(static_cast<size_t>(count));
  for (A_long i = 0; i < count; ++i) {
    PlateMask& m = masks[static_cast<size_t>(i)];
    int mode = PF_MaskMode_ADD;
    m.readable = read_mask_polygon(s, layer, i, plate_time, factor, m.polygon, &mode, &m.invert);
    // The mask reads None now; its own mode is the one saved before the job.
    m.mode = static_cast<size_t>(i) < saved_modes.size() ? saved_modes[static_cast<size_t>(i)] : mode;
  }
  return masks;
}

// The width and height the downsample factor is taken from: the layer's source item, or for a layer
// without one (a text or shape layer, which the host renders at its comp's size) its comp. 0 x 0
// when the host cannot give them.
void layer_render_size(const JobSuites& s, AEGP_LayerH layer, A_long* w, A_long* h) {
  *w = 0;
  *h = 0;
  AEGP_ItemH item = nullptr;
  if (s.layers->AEGP_GetLayerSourceItem(layer, &item) != 0) return;
  if (item == nullptr) {
    AEGP_CompH comp = nullptr;
    if (s.layers->AEGP_GetLayerParentComp(layer, &comp) != 0 || comp == nullptr ||
        s.comps->AEGP_GetItemFromComp(comp, &item) != 0 || item == nullptr) {
      return;
    }
  }
  if (s.items->AEGP_GetItemDimensions(item, w, h) != 0) *w = *h = 0;
}

// Decodes the checked-out frame into the plate. Returns the message: 2 when the world cannot be
// read as a 32-bit float world of at least one pixel (or its buffers cannot be had), 3 when nothing
// in it is sky.
int decode_rendered_frame(const JobSuites& s, AEGP_FrameReceiptH receipt, SkyPlate& plate) {
  AEGP_WorldH world = nullptr;
  AEGP_WorldType type = AEGP_WorldType_NONE;
  A_long width = 0, height = 0;
  A_u_long row_bytes = 0;
  PF_PixelFloat* base = nullptr;
  if (s.render->AEGP_GetReceiptWorld(receipt, &world) != 0 || world == nullptr ||
      s.worlds->AEGP_GetType(world, &type) != 0 || type != AEGP_WorldType_32 ||
      s.worlds->AEGP_GetSize(world, &width, &height) != 0 || s.worlds->AEGP_GetRowBytes(world, &row_bytes) != 0 ||
      s.worlds->AEGP_GetBaseAddr32(world, &base) != 0 || base == nullptr) {
    return kMessagePixelsUnreadable;
  }
  // decode_plate checks the size (each side at least 1) and that a row holds its pixels, and gives
  // message 2 when the buffers cannot be had.
  return decode_plate(base, static_cast<std::ptrdiff_t>(row_bytes), width, height, plate);
}

// What a successful job writes.
struct JobResult {
  ReadSkyResult sky;
  double point_x = 0.0, point_y = 0.0;  // Sun Position or Horizon, layer pixels
  double angle_of_view = 0.0;
};

// Runs the job's analysis over the plate. Returns the message number (0: success), or for Read
// Sky its own message text in `sky_message`.
int run_analysis(SkyMatchKind kind, bool light_from_clouds, const SkyPlate& plate, JobResult& result,
                 std::string& sky_message) {
  const double f = plate.factor;
  switch (kind) {
    case kSkyMatchFindSun: {
      const FindSunResult sun = find_sun(plate.color.data(), plate.sky.data(), plate.width, plate.height);
      if (!sun.found) return kMessageNoSkyToSearch;
      if (!sun.clear_sun) return kMessageNoClearSun;
      result.point_x = sun.x * f;
      result.point_y = sun.y * f;
      return 0;
    }
    case kSkyMatchFindCamera: {
      const FindCameraResult cam = find_camera(plate.color.data(), plate.sky.data(), plate.width, plate.height);
      if (!cam.found) return kMessageNoHorizon;
      result.point_x = cam.horizon_x * f;
      result.point_y = cam.horizon_y * f;
      result.angle_of_view = cam.angle_of_view;
      return 0;
    }
    default:
      result.sky = read_sky(plate.color.data(), plate.sky.data(), plate.width, plate.height, light_from_clouds);
      if (!result.sky.ok) sky_message = result.sky.message;
      return 0;
  }
}

// Stores a value in a stream: a key at the plate time when the stream has keys, else its static
// value. Success is the last host call succeeding.
bool set_stream_value_or_key(const JobSuites& s, AEGP_StreamRefH stream, const AEGP_StreamVal2& val,
                             const A_Time& plate_time) {
  AEGP_StreamValue2 value{};
  value.streamH = stream;
  value.val = val;
  A_long keys = 0;
  if (s.keyframes->AEGP_GetStreamNumKFs(stream, &keys) != 0 || keys < 1) {
    return s.streams->AEGP_SetStreamValue(plugin_id.load(), stream, &value) == 0;
  }
  AEGP_KeyframeIndex key = 0;
  if (s.keyframes->AEGP_InsertKeyframe(stream, AEGP_LTimeMode_LayerTime, &plate_time, &key) != 0) return false;
  return s.keyframes->AEGP_SetKeyframeValue(stream, key, &value) == 0;
}

// A host call that throws counts as a failed write, like one that returns an error: the job's other
// values are still written, and its message says that one was not.
bool write_param(const JobSuites& s, AEGP_EffectRefH effect, PF_ParamIndex index, const AEGP_StreamVal2& val,
                 const A_Time& plate_time) noexcept {
  try {
    ScopedStreamRef stream(s.streams);
    if (s.streams->AEGP_GetNewEffectStreamByIndex(plugin_id.load(), effect, index, stream.out()) != 0 ||
        stream.get() == nullptr) {
      return false;
    }
    return set_stream_value_or_key(s, stream.get(), val, plate_time);
  } catch (...) {
    return false;
  }
}

bool write_color_param(const JobSuites& s, AEGP_EffectRefH effect, PF_ParamIndex index, const unsigned char rgb[3],
                       const A_Time& plate_time) {
  AEGP_StreamVal2 val{};
  val.color = AEGP_ColorVal{1.0, rgb[0] / 255.0, rgb[1] / 255.0, rgb[2] / 255.0};
  return write_param(s, effect, index, val, plate_time);
}

bool write_point_param(const JobSuites& s, AEGP_EffectRefH effect, PF_ParamIndex index, double x, double y,
                       const A_Time& plate_time) {
  AEGP_StreamVal2 val{};
  val.two_d = AEGP_TwoDVal{x, y};
  return write_param(s, effect, index, val, plate_time);
}

bool write_float_param(const JobSuites& s, AEGP_EffectRefH effect, PF_ParamIndex index, double value,
                       const A_Time& plate_time) {
  AEGP_StreamVal2 val{};
  val.one_d = value;
  return write_param(s, effect, index, val, plate_time);
}

// A value to one decimal, halves away from zero.
double tenths(double v) { return std::round(10.0 * v) / 10.0; }

// The job's writes, each attempted even after one failed; false when any failed.
bool write_results(const JobSuites& s, AEGP_EffectRefH effect, SkyMatchKind kind, const JobResult& r,
                   const A_Time& t) {
  bool ok = true;
  const auto note = [&ok](bool written) { ok = ok && written; };
  switch (kind) {
    case kSkyMatchFindSun:
      note(write_point_param(s, effect, SM_SUN_POSITION, r.point_x, r.point_y, t));
      break;
    case kSkyMatchFindCamera:
      note(write_point_param(s, effect, SM_HORIZON, r.point_x, r.point_y, t));
      note(write_float_param(s, effect, SM_ANGLE_OF_VIEW, tenths(r.angle_of_view), t));
      break;
    default:
      note(write_color_param(s, effect, SM_ZENITH_COLOR, r.sky.zenith_rgb, t));
      note(write_color_param(s, effect, SM_HORIZON_COLOR, r.sky.horizon_rgb, t));
      note(write_color_param(s, effect, SM_SUN_COLOR, r.sky.sun_rgb, t));
      note(write_float_param(s, effect, SM_SUN_BRIGHTNESS, tenths(r.sky.sun_brightness), t));
      note(write_color_param(s, effect, SM_LOWER_SHADOW_COLOR, r.sky.lower_shadow_rgb, t));
      note(write_color_param(s, effect, SM_UPPER_SHADOW_COLOR, r.sky.upper_shadow_rgb, t));
      note(write_float_param(s, effect, SM_SHADOW_BRIGHTNESS, tenths(r.sky.shadow_brightness), t));
      break;
  }
  return ok;
}

// Steps 6 to 14 of a job: render the plate, decode and mask it, run the analysis, give the frame
// and the options back. Returns the message (0: none; -1: Read Sky's own text in `sky_message`).
int render_and_analyse(const JobSuites& s, const SkyMatchRequest& request, SkyMatchKind kind,
                       AEGP_EffectRefH effect, AEGP_LayerH layer, const std::vector<int>& saved_modes,
                       FinishSkyJob& held, JobResult& result, std::string& sky_message, A_Time& plate_time) {
  const AEGP_PluginID id = plugin_id.load();
  int message = 0;
  if (s.render_options->AEGP_NewFromUpstreamOfEffect(id, effect, &held.options) != 0 || held.options == nullptr) {
    held.options = nullptr;
    return kMessageRenderFailed;
  }
  A_long layer_w = 0, layer_h = 0;
  layer_render_size(s, layer, &layer_w, &layer_h);
  const int factor = plate_downsample_factor(layer_w, layer_h);
  if (s.render_options->AEGP_SetDownsampleFactor(held.options, static_cast<A_short>(factor),
                                                 static_cast<A_short>(factor)) != 0 ||
      s.render_options->AEGP_SetWorldType(held.options, AEGP_WorldType_32) != 0 ||
      s.render_options->AEGP_GetTime(held.options, &plate_time) != 0 || plate_time.scale == 0) {
    message = kMessageRenderFailed;
  }

  if (message == 0 && (s.render->AEGP_RenderAndCheckoutLayerFrame(held.options, nullptr, nullptr, &held.receipt) != 0 ||
                       held.receipt == nullptr)) {
    held.receipt = nullptr;
    message = kMessageRenderFailed;
  }

  if (message == 0) {
    try {
      SkyPlate plate;
      plate.factor = factor;
      plate.time_value = plate_time.value;
      plate.time_scale = plate_time.scale;
      message = decode_rendered_frame(s, held.receipt, plate);
      if (message == 0 && request.use_masks) {
        message = apply_plate_masks(read_plate_masks(s, layer, saved_modes, plate_time, factor), plate);
      }
      if (message == 0) message = run_analysis(kind, request.light_from_clouds != 0, plate, result, sky_message);
    } catch (const std::bad_alloc&) {
      // Buffers the plate or an analysis could not have: the pixels could not be read.
      message = kMessagePixelsUnreadable;
    }
  }

  if (held.receipt != nullptr) {
    s.render->AEGP_CheckinFrame(held.receipt);
    held.receipt = nullptr;
  }
  s.render_options->AEGP_Dispose(held.options);
  held.options = nullptr;
  return message;
}

void run_sky_match_job(const SkyMatchRequest& request) {
  const SPBasicSuite* basic = basic_suite.load();
  if (basic == nullptr || plugin_id.load() == 0) return;
  const SkyMatchKind kind = sky_match_kind_index(request.kind);
  SuiteHandler suites(basic);
  const JobSuites s = acquire_job_suites(suites);

  AEGP_LayerH layer = nullptr;
  AEGP_EffectRefH effect = find_effect_instance(suites, request.target, &layer, kSkyMatchEffectMatchName);
  if (effect == nullptr) return;
  if (layer == nullptr) {
    s.effects->AEGP_DisposeEffect(effect);
    return;
  }

  int message = 0;
  std::string sky_message;
  {
    // Holds the effect from before the undo group is asked for: a start that throws still gives
    // the effect back.
    FinishSkyJob finish(s, effect);
    if (s.utility->AEGP_StartUndoGroup(sky_match_job_names[kind]) == 0) finish.undo_opened();

    // Armed before the first mask is switched: whatever stops the save half-way, every mask it
    // switched off comes back on.
    std::vector<int> saved_modes;
    bool masks_restored = false;
    const auto restore_masks_once = [&]() {
      if (masks_restored) return;
      masks_restored = true;
      // A mask the host would not switch back at the first asking is asked once more: a mask left
      // None would change what the layer shows.
      if (!restore_mask_modes(s, layer, saved_modes)) restore_mask_modes(s, layer, saved_modes);
    };
    CallOnExit<decltype(restore_masks_once)> restore_on_exit(restore_masks_once);
    save_mask_modes(s, layer, saved_modes);

    JobResult result;
    A_Time plate_time{0, 1};
    message = render_and_analyse(s, request, kind, effect, layer, saved_modes, finish, result, sky_message, plate_time);
    restore_masks_once();

    if (message == 0 && sky_message.empty() && (kind != kSkyMatchReadSky || result.sky.ok)) {
      if (!write_results(s, effect, kind, result, plate_time)) message = kMessageWriteFailed;
    }

    // `finish` closes the undo group and gives the effect back here, each even when the other
    // fails or throws.
  }

  if (message != 0) {
    alert_sky_match(kind, sky_match_message(message));
  } else if (!sky_message.empty()) {
    alert_sky_match(kind, sky_message.c_str());
  }
}

void append_unicode_escape(std::string& out, unsigned code) {
  char text[8];
  std::snprintf(text, sizeof text, "\\u%04x", code);
  out += text;
}

// The length (2 to 4) of the well-formed UTF-8 sequence that starts at text[i], or 0 when none
// does: a stray continuation byte, a byte that never starts one, a sequence cut short, an overlong
// form, a surrogate code point or one beyond U+10FFFF. The script engine reads some of these as
// characters of their own (an overlong form of '"' as a quote), so none of them may pass through.
size_t utf8_sequence_length(const std::string& text, size_t i) {
  const unsigned char c = static_cast<unsigned char>(text[i]);
  size_t n;
  unsigned char low = 0x80, high = 0xBF;  // the second byte's range
  if (c >= 0xC2 && c <= 0xDF) {
    n = 2;
  } else if (c >= 0xE0 && c <= 0xEF) {
    n = 3;
    if (c == 0xE0) low = 0xA0;   // no overlong form
    if (c == 0xED) high = 0x9F;  // no surrogate
  } else if (c >= 0xF0 && c <= 0xF4) {
    n = 4;
    if (c == 0xF0) low = 0x90;   // no overlong form
    if (c == 0xF4) high = 0x8F;  // nothing beyond U+10FFFF
  } else {
    return 0;
  }
  if (text.size() - i < n) return 0;
  const unsigned char second = static_cast<unsigned char>(text[i + 1]);
  if (second < low || second > high) return 0;
  for (size_t k = 2; k < n; ++k) {
    const unsigned char b = static_cast<unsigned char>(text[i + k]);
    if (b < 0x80 || b > 0xBF) return 0;
  }
  return n;
}

}  // namespace

int plate_downsample_factor(int64_t width, int64_t height) {
  const int64_t longer = std::max<int64_t>({width, height, 0});
  const int64_t factor = std::max<int64_t>(1, longer / kPlateLongSide + (longer % kPlateLongSide != 0 ? 1 : 0));
  // The host takes the factor as a 16-bit number.
  return static_cast<int>(std::min<int64_t>(factor, 32767));
}

std::string escape_script_string(const std::string& text) {
  std::string out;
  out.reserve(text.size() + 16);
  for (size_t i = 0; i < text.size(); ++i) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    if (c == '\n') {
      out += "\\n";
    } else if (c == '"' || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c < 0x20 || c == 0x7F) {
      append_unicode_escape(out, c);
    } else if (c < 0x80) {
      out += static_cast<char>(c);
    } else if (const size_t n = utf8_sequence_length(text, i); n == 0) {
      // Not UTF-8: the replacement character, one per byte.
      append_unicode_escape(out, 0xFFFDu);
    } else if (n == 3 && c == 0xE2 && static_cast<unsigned char>(text[i + 1]) == 0x80 &&
               (static_cast<unsigned char>(text[i + 2]) == 0xA8 || static_cast<unsigned char>(text[i + 2]) == 0xA9)) {
      // U+2028 and U+2029 end a line inside a script string as a newline does.
      append_unicode_escape(out, static_cast<unsigned char>(text[i + 2]) == 0xA8 ? 0x2028u : 0x2029u);
      i += 2;
    } else {
      out.append(text, i, n);
      i += n - 1;
    }
  }
  return out;
}

void alert_sky_match(SkyMatchKind kind, const char* message) {
  try {
    const SPBasicSuite* basic = basic_suite.load();
    const AEGP_PluginID id = plugin_id.load();
    if (basic == nullptr || id == 0) return;
    const std::string text = std::string(sky_match_job_names[sky_match_kind_index(kind)]) + ": " +
                             (message != nullptr ? message : "");
    const std::string script =
        "alert(\"" + escape_script_string(text) + "\", \"" + kAlertTitle + "\");";
    SuiteHandler suites(basic);
    const auto* utility = suites.get<AEGP_UtilitySuite13>();
    const auto* memory = suites.get<AEGP_MemorySuite1>();
    ScopedMemHandle result(memory), error(memory);
    if (utility->AEGP_ExecuteScript(id, script.c_str(), 0, result.out(), error.out()) != 0) {
      utility->AEGP_ReportInfo(id, text.c_str());
    }
  } catch (...) {
    // Nothing more can be told.
  }
}

void SM_RunPending() {
  if (!sky_match_request.pending) return;
  // Cleared first: a job that fails is not run again.
  sky_match_request.pending = 0;
  const SkyMatchRequest request = sky_match_request;
  try {
    run_sky_match_job(request);
  } catch (...) {
    // An internal error (a host suite missing) ends the job without a message; the idle hook
    // carries on.
  }
}
