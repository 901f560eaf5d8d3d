// The simulated host's project model: what the plug-in did to the application and the project
// through the project API and through scripts, and what the test wants it to see.
//
// One source of truth per value: a layer's transform and camera options and every effect
// parameter are streams (a static value, keyframes, an expression, dynamic flags). The AEGP
// suites, the parameter checkouts of the effect API, the script engine's object model and the
// expression engine all read and write the same streams through the functions below.
//
// Objects are found by ID, never by address: items (and so comps) by item ID, layers by layer ID,
// effect instances by their serial. The suites hand out handles that name objects by ID and
// resolve them on every call, so a handle to something deleted or of the wrong kind fails.
//
// Times: comps and layers keep comp seconds; a layer's own time is comp time minus its start
// time; keyframes are stored in layer time, as the host stores them.
#ifndef NIMBRELLE_TESTHOST_PROJECT_H
#define NIMBRELLE_TESTHOST_PROJECT_H

#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "host/aegp_suites.h"
#include "host/pf_suites.h"

namespace nbth {

struct EffectInstance;  // host.h

// ---------------------------------------------------------------------------------------------------
// Values and streams
// ---------------------------------------------------------------------------------------------------

// What a stream holds. Colours are red, green, blue, alpha from 0 to 1.
enum class ValueKind { None, OneD, TwoD, ThreeD, Color };
int dimensions(ValueKind kind);  // 0, 1, 2, 3, 4

struct Value {
  double v[4] = {0, 0, 0, 0};
  static Value of(double a, double b = 0, double c = 0, double d = 0) { return Value{{a, b, c, d}}; }
  bool operator==(const Value& o) const {
    return v[0] == o.v[0] && v[1] == o.v[1] && v[2] == o.v[2] && v[3] == o.v[3];
  }
  bool operator!=(const Value& o) const { return !(*this == o); }
};

struct Keyframe {
  double time;  // layer seconds
  Value value;
};

// Everything a stream holds except its static value, which its owner keeps (see Stream and
// ParamSlot).
struct StreamState {
  ValueKind kind = ValueKind::None;
  std::vector<Keyframe> keys;  // sorted by time, at most one per time
  std::string expression;
  bool expression_enabled = false;
  // The last evaluation's error ("" when it evaluated); an expression that fails gives the value
  // before expressions, as the host does, and keeps its error here.
  std::string expression_error;
  AEGP_DynStreamFlags dyn_flags = 0;
  // Discrete values (checkboxes, popups) hold from one key to the next instead of blending.
  bool hold_keys = false;

  bool has_expression() const { return expression_enabled && !expression.empty(); }
  // The value before expressions at a layer time: the static value without keys; with keys, linear
  // between them (or held, for discrete values) and held before the first and after the last.
  Value keyed(double layer_seconds, const Value& static_value) const;
  // Adds a key at a layer time or replaces the one there; returns its index (0-based).
  int set_key(double layer_seconds, const Value& value);
};

// A stream that keeps its own static value: transform and camera options.
struct Stream : StreamState {
  std::string match_name;  // "ADBE Position"
  std::string name;        // "Position"
  Value value;
};

// The transform group of a layer and the camera options group, by position in Layer::transform.
enum TransformProp {
  kAnchorPoint,  // a camera's Point of Interest
  kPosition,
  kPositionX,  // the separated dimensions, read when Position is separated
  kPositionY,
  kPositionZ,
  kScale,
  kOrientation,
  kRotateX,
  kRotateY,
  kRotateZ,
  kOpacity,
  kTransformPropCount
};
// Host match names, in TransformProp order ("ADBE Anchor Point", ..., "ADBE Opacity").
extern const char* const kTransformMatchNames[kTransformPropCount];
extern const char* const kTransformDisplayNames[kTransformPropCount];
// Group match names the scripts find groups by.
extern const char* const kEffectParadeMatchName;     // "ADBE Effect Parade"
extern const char* const kTransformGroupMatchName;   // "ADBE Transform Group"
extern const char* const kCameraOptionsMatchName;    // "ADBE Camera Options Group"
extern const char* const kCameraZoomMatchName;       // "ADBE Camera Zoom"

// A stream named by IDs, the way handles, scripts and expressions name one.
struct StreamAddress {
  enum class Group {
    Transform,      // index: a TransformProp
    CameraOptions,  // index: 0, the zoom
    EffectParam,    // index: a ParamIndex (1 and up) of effect `effect`
    Effect,         // the effect's own group (no value): the parent of its parameters
  };
  AEGP_LayerIDVal layer = 0;
  Group group = Group::Transform;
  int effect_serial = 0;  // EffectParam and Effect: the instance's serial
  int index = 0;

  static StreamAddress transform(AEGP_LayerIDVal layer, TransformProp p) {
    return StreamAddress{layer, Group::Transform, 0, p};
  }
  static StreamAddress param(AEGP_LayerIDVal layer, int effect_serial, int index) {
    return StreamAddress{layer, Group::EffectParam, effect_serial, index};
  }
};

// ---------------------------------------------------------------------------------------------------
// Items, comps, layers
// ---------------------------------------------------------------------------------------------------

// What a script run gives back: its result text, an error text, and the call's own error code.
struct ScriptReply {
  std::string result;
  std::string error;
  A_Err err = 0;
  bool result_handle = true;  // false: the host hands back no result handle
};

// What a camera layer shows at a comp time: the host's camera matrix (rows: the camera's right,
// down and viewing axes in comp space, then its position in comp pixels) and its zoom.
struct CameraPose {
  A_Matrix4 matrix;
  A_FpLong zoom;
};

// One vertex of a mask outline in layer pixels, its tangents relative to the vertex.
struct OutlineVertex {
  double x, y;
  double in_x, in_y;    // incoming tangent
  double out_x, out_y;  // outgoing tangent
};

// A mask of a layer (masks.cpp serves them).
struct LayerMask {
  int id = 0;  // names the mask in handles; given by add_mask, unique in its layer
  std::string name;
  A_long mode = 1;  // PF_MaskMode: 0 None, 1 Add, 2 Subtract, 3 and up the others
  bool invert = false;
  bool closed = true;
  std::vector<OutlineVertex> outline;
  // The outline at a layer time, for an animated mask; wins over `outline` when set.
  std::function<std::vector<OutlineVertex>(double layer_seconds)> outline_at;
};

// A layer's own pixels as the host renders it upstream of its effects (upstream_render.cpp):
// premultiplied float ARGB, row-major from the top.
struct LayerPixels {
  A_long width = 0, height = 0;
  std::vector<PF_PixelFloat> argb;
};

// A layer of a comp. Times are comp seconds.
struct Layer {
  AEGP_LayerIDVal id = 0;
  std::string name;         // UTF-8; handed out as UTF-16
  std::string source_name;  // UTF-8; empty for cameras and nulls
  AEGP_ItemID source_item = 0;  // the footage or solid item; 0 for cameras and nulls
  AEGP_ObjectType type = AEGP_ObjectType_AV;
  bool null_layer = false;
  bool three_d = false;
  bool video = true;   // the video switch
  bool locked = false;
  int label = 0;
  AEGP_LayerIDVal parent = 0;  // 0: no parent
  double start = 0.0;  // comp time of the layer's time 0
  double in_point = -1e9, out_point = 1e9;  // the layer is there for in_point <= t < out_point
  // Width and height of the layer's source in pixels (anchor defaults, masks, toWorld).
  A_long width = 0, height = 0;
  // The transform group (TransformProp order) and, for cameras, the zoom. A camera with a point
  // of interest looks at its anchor point.
  std::vector<Stream> transform;
  bool position_separated = false;
  Stream zoom;
  bool point_of_interest = true;
  // Effects applied to the layer, top first, by instance serial.
  std::vector<int> effects;
  // A test's own camera pose at a comp time; when set it wins over the camera's streams.
  std::function<CameraPose(double comp_seconds)> camera;
  // Masks, first to last; add_mask() numbers them.
  std::vector<LayerMask> masks;
  int next_mask_id = 1;
  // What an upstream render of the layer shows (scaled to its size when that differs); null: a
  // transparent layer.
  std::shared_ptr<const LayerPixels> pixels;

  Layer();
  Stream& prop(TransformProp p) { return transform[static_cast<size_t>(p)]; }
  const Stream& prop(TransformProp p) const { return transform[static_cast<size_t>(p)]; }
  bool is_camera() const { return type == AEGP_ObjectType_CAMERA; }
};

// A composition: its item, size, timing and layers, index 0 at the top.
struct Comp {
  AEGP_ItemID item_id = 0;
  std::string name;
  A_long width = 1920, height = 1080;
  double pixel_aspect = 1.0;
  double frame_duration = 1.0 / 24.0;
  double duration = 10.0;
  double current_time = 0.0;
  A_Ratio shutter_angle{1, 2};   // of a full turn: 180 degrees
  A_Ratio shutter_phase{-1, 4};  // -90 degrees
  A_long motion_blur_samples = 16;
  // The selection: layers, and effects of layers (effect >= 0: that effect's 0-based index).
  struct Selected {
    AEGP_LayerIDVal layer;
    int effect = -1;
  };
  std::vector<Selected> selection;
  // Index 0 at the top. Each layer keeps its address while it lives, whatever moves around it.
  std::vector<std::unique_ptr<Layer>> layers;
  Layer& layer_at(size_t index) { return *layers.at(index); }
};

// A project item: a comp, a footage or solid, or a folder.
struct Item {
  AEGP_ItemID id = 0;
  AEGP_ItemType type = AEGP_ItemType_NONE;
  std::string name;
  A_long width = 0, height = 0;
  Comp* comp = nullptr;  // comps only
};

// One undo group as the host recorded it: its name and what was written inside it.
struct UndoGroup {
  std::string name;
  std::vector<std::string> writes;
  bool closed = false;
};

struct Project {
  struct Registration {
    std::string name;
    AEGP_PluginID id;
    AEGP_GlobalRefcon refcon;
  };
  struct IdleHookEntry {
    AEGP_PluginID id;
    AEGP_IdleHook hook;
    AEGP_IdleRefcon refcon;
  };
  struct ScriptRun {
    AEGP_PluginID id;
    std::string text;
    bool platform_encoding;
    ScriptReply reply;
  };
  struct Invalidation {
    PF_ContextH context;
    bool whole;  // no rectangle: the whole custom UI
    PF_Rect rect;
  };
  struct CacheOnLoadCall {
    PF_ProgPtr effect_ref;
    A_long effect_available;
  };

  Project();
  Project(const Project&) = delete;
  Project& operator=(const Project&) = delete;

  std::vector<Registration> registrations;
  std::vector<IdleHookEntry> idle_hooks;
  // The sleep hint (ms) as the last idle hook left it.
  A_long last_idle_sleep = -1;
  std::vector<ScriptRun> scripts;
  // Answers each script run in place of the script engine when set (a test's canned replies).
  std::function<ScriptReply(const std::string& text)> script_engine;
  std::vector<std::string> info_reports;  // ReportInfo and ReportInfoUnicode (as UTF-8)
  std::vector<std::string> alerts;        // alert() of scripts
  int refresh_count = 0;                  // PF_RefreshAllWindows calls
  // Upstream renders of layers (AEGP_RenderAndCheckoutLayerFrame), in call order.
  struct UpstreamRender {
    AEGP_LayerIDVal layer = 0;
    double layer_seconds = 0.0;
    A_short downsample_x = 1, downsample_y = 1;
    A_long world_type = 0;           // AEGP_WorldType asked for
    A_long width = 0, height = 0;    // the world made
    std::vector<A_long> mask_modes;  // the layer's mask modes while it rendered
  };
  std::vector<UpstreamRender> upstream_renders;
  // The frames the host could not check out for lack of memory (AEGP_RenderAndCheckoutLayerFrame
  // answered PF_Err_OUT_OF_MEMORY), each as what it could not make: "the 1280 x 720 32-bit frame
  // of layer \"sky.png\" (14.7 MB)".
  std::vector<std::string> checkouts_out_of_memory;
  // Shown each upstream render's pixels as the plug-in will read them (float ARGB rows `row_bytes`
  // apart), for a tool or test that looks at the plate a job analysed.
  std::function<void(const UpstreamRender& render, const void* base, size_t row_bytes)> watch_upstream_world;
  // What the world suite reports of a rendered frame; a test may change it (a host that renders a
  // world of another type or size, or without pixels) before the plug-in reads the frame.
  struct WorldReport {
    A_long type = 0;  // AEGP_WorldType
    A_long width = 0, height = 0;
    A_u_long row_bytes = 0;
    bool has_pixels = true;
  };
  std::function<void(WorldReport&)> report_upstream_world;
  int ui_refresh_requests = 0;            // PF_OutFlag_REFRESH_UI raised by UI commands
  std::vector<Invalidation> invalidations;
  std::vector<PF_App_ColorType> app_colors_read;  // PF_AppGetColor calls, by colour type
  std::vector<CacheOnLoadCall> cache_on_load_calls;

  // --- undo ---
  // Undo groups as "begin NAME" and "end" entries, in call order.
  std::vector<std::string> undo_log;
  // The groups in the order they were opened. The host merges a group opened inside another into
  // the outer one (it is logged, not nested); `undo_errors` records an end with none open.
  std::vector<UndoGroup> undo_groups;
  int undo_depth = 0;
  std::vector<std::string> undo_errors;
  // Project changes made while no undo group was open (hidden flags excepted: the host sets them
  // without undo).
  std::vector<std::string> writes_outside_undo;
  void begin_undo(const std::string& name);
  bool end_undo();  // false when none was open
  // Records a change to the project in the open group, or in writes_outside_undo.
  void record_write(const std::string& what);
  // Empty when every group was closed and nothing went wrong; else what did.
  std::string undo_problems() const;

  // --- items, comps, layers ---
  // Held in deques and only ever added at the end, so references stay valid while the object
  // lives.
  std::deque<Item> items;
  std::deque<Comp> comps;
  AEGP_ItemID active_item = 0;  // 0: none
  AEGP_ItemID next_item_id = 1;
  AEGP_LayerIDVal next_layer_id = 101;

  bool has_registration(AEGP_PluginID id) const;
  // A new comp item (named "Comp N" unless given a name).
  Comp& add_comp(A_long width, A_long height, const std::string& name = "");
  // A footage or solid item.
  Item& add_footage(const std::string& name, A_long width, A_long height,
                    AEGP_ItemType type = AEGP_ItemType_FOOTAGE);
  // Adds a layer at the top (or the bottom) of a comp and gives it the next layer ID. The layer's
  // anchor point defaults to the centre of its size when the test left it at zero and the
  // position to the comp centre unless set; cameras get the comp's default zoom.
  Layer& add_layer(Comp& comp, Layer layer, bool at_top = true);
  // A solid layer of the comp's size, a 3-D null (100 x 100) and a camera, as the host makes them.
  Layer& add_solid(Comp& comp, const std::string& name);
  Layer& add_null(Comp& comp, const std::string& name);
  Layer& add_camera(Comp& comp, const std::string& name, double zoom = 0.0 /* 0: the 50 mm zoom */);
  // Moves a layer to a 0-based index of its comp.
  bool move_layer(AEGP_LayerIDVal id, size_t new_index);

  Item* item(AEGP_ItemID id);
  Comp* comp(AEGP_ItemID item_id);
  Layer* layer(AEGP_LayerIDVal id, Comp** comp = nullptr);
  const Layer* layer(AEGP_LayerIDVal id, const Comp** comp = nullptr) const;
  // The comp a layer belongs to, or null when the layer is not in the project.
  Comp* comp_of(const Layer* layer);
  // 0-based index of a layer in its comp, or -1.
  int layer_index(const Layer& layer) const;
  // The camera layer that is active at a comp time: the topmost camera whose video is on and that
  // is there at that time; null when there is none.
  const Layer* active_camera(const Comp& comp, double comp_seconds) const;

  // --- effects on layers ---
  // The host's effect instances by serial (filled by Host::apply).
  std::map<int, EffectInstance*> instances;
  // Puts an instance on a layer (at the bottom of its effects).
  void attach_effect(Layer& layer, EffectInstance& instance);
  EffectInstance* effect(int serial);
  // The layer an instance is applied to, or null.
  Layer* layer_of_effect(int serial, Comp** comp = nullptr);
  // 0-based index of an instance among its layer's effects, or -1.
  int effect_index(int serial) const;

  // --- streams ---
  // The stream at an address: its state and its static value; false when the address names
  // nothing (or a group without a value).
  bool stream_exists(const StreamAddress& a) const;
  StreamState* stream_state(const StreamAddress& a);
  Value static_value(const StreamAddress& a) const;
  // Writes the static value (parameters are quantised as the host keeps them: integers, fixed
  // point, 0..1 colours). Records the write.
  bool set_static_value(const StreamAddress& a, const Value& v, const std::string& source);
  // Sets a key at a layer time (the stream becomes keyed, as a script's setValueAtTime makes
  // it). Records the write.
  bool set_value_at(const StreamAddress& a, double layer_seconds, const Value& v,
                    const std::string& source);
  // A value as the host writes one the effect changed: a key at the layer time when the stream
  // has keys, else the static value.
  bool write_value(const StreamAddress& a, double layer_seconds, const Value& v,
                   const std::string& source);
  // The value at a comp time, before or after expressions.
  Value value_at(const StreamAddress& a, double comp_seconds, bool pre_expression);
  // Writes an expression (and enables it when non-empty). Records the write.
  bool set_expression(const StreamAddress& a, const std::string& text, bool enabled,
                      const std::string& source);
  // A readable name for the log ("Clouds/ADBE Position", "Clouds/Nimbrelle#1/0142").
  std::string describe(const StreamAddress& a) const;

  // The expression engine: evaluates the stream's enabled expression at a comp time into `out`
  // (which holds the value before expressions on entry); false with an error text when it fails.
  // Installed by the host; without one, expressions count as failing.
  std::function<bool(Project&, const StreamAddress&, double comp_seconds, Value* out,
                     std::string* error)>
      expression_engine;
  // Expression evaluations under way, so one that reads itself fails rather than recursing.
  int expression_depth = 0;
};

// The parameter value a definition holds, as its stream's value (sliders, angles, popups and
// checkboxes in the first double; points in layer pixels; colours 0..1), and the reverse.
ValueKind param_value_kind(PF_ParamType type);
Value param_value(const PF_ParamDef& def);
void set_param_value(PF_ParamDef& def, const Value& v);

// The host's default camera for a comp: no rotation, centred, `zoom` pixels in front of the comp
// plane (the host's own camera stands at the 50 mm zoom, width x 50 / 36).
CameraPose default_camera_pose(const Comp& comp, A_FpLong zoom);
// A camera pose from its rotation rows (right, down, view) and position.
CameraPose camera_pose(const double right[3], const double down[3], const double view[3],
                       double x, double y, double z, A_FpLong zoom);

}  // namespace nbth

#endif  // NIMBRELLE_TESTHOST_PROJECT_H
