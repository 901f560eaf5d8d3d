// The simulated host's project model: what the plug-in did to the application and the project
// through the project API, and what the test wants it to see. The first model holds registration,
// idle hooks, undo groups, script execution, info reports, window refreshes and the cache-on-load
// calls. Later work grows it here (items, comps, layers, cameras, effects with parameter streams,
// keyframes, expressions) and serves it through more suites (see suite_catalog.cpp).
#ifndef NIMBRELLE_TESTHOST_PROJECT_H
#define NIMBRELLE_TESTHOST_PROJECT_H

#include <deque>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "host/aegp_suites.h"
#include "host/pf_suites.h"

namespace nbth {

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

// A layer of a comp. Times are comp seconds.
struct Layer {
  AEGP_LayerIDVal id = 0;
  std::string name;         // UTF-8; handed out as UTF-16
  std::string source_name;  // UTF-8; empty for cameras and nulls
  AEGP_ObjectType type = AEGP_ObjectType_AV;
  bool video = true;   // the video switch
  bool locked = false;
  double start = 0.0;  // comp time of the layer's time 0
  double in_point = -1e9, out_point = 1e9;  // the layer is there for in_point <= t < out_point
  // A camera's pose at a comp time; a camera layer without one stands at the comp's default view.
  std::function<CameraPose(double comp_seconds)> camera;
};

// A composition: its size and its layers, index 0 at the top.
struct Comp {
  A_long width = 1920, height = 1080;
  std::deque<Layer> layers;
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

  std::vector<Registration> registrations;
  std::vector<IdleHookEntry> idle_hooks;
  // The sleep hint (ms) as the last idle hook left it.
  A_long last_idle_sleep = -1;
  // Undo groups as "begin NAME" and "end" entries, in call order.
  std::vector<std::string> undo_log;
  int undo_depth = 0;
  std::vector<ScriptRun> scripts;
  // Answers each script run; by default every script replies "" without error.
  std::function<ScriptReply(const std::string& text)> script_engine;
  std::vector<std::string> info_reports;  // ReportInfo and ReportInfoUnicode (as UTF-8)
  int refresh_count = 0;                  // PF_RefreshAllWindows calls
  std::vector<Invalidation> invalidations;
  std::vector<CacheOnLoadCall> cache_on_load_calls;

  // --- Comps, layers and cameras ---
  // Held in deques and only ever added at either end, so handles to comps and layers stay valid.
  std::deque<Comp> comps;
  // The layer each effect instance is applied to, by effect_ref. An instance with none is not in
  // a comp: the project calls about its layer, comp and camera fail.
  std::map<const void*, Layer*> effect_layers;
  AEGP_LayerIDVal next_layer_id = 101;

  bool has_registration(AEGP_PluginID id) const;
  Comp& add_comp(A_long width, A_long height);
  // Adds a layer at the top (or the bottom) of a comp and gives it the next layer ID.
  Layer& add_layer(Comp& comp, Layer layer, bool at_top = true);
  // The comp a layer belongs to, or null when the layer is not in the project.
  Comp* comp_of(const Layer* layer);
  // The camera layer that is active at a comp time: the topmost camera whose video is on and that
  // is there at that time; null when there is none.
  const Layer* active_camera(const Comp& comp, double comp_seconds) const;
};

// The host's default camera for a comp: no rotation, centred, `zoom` pixels in front of the comp
// plane (the host's own camera stands at the 50 mm zoom, width x 50 / 36).
CameraPose default_camera_pose(const Comp& comp, A_FpLong zoom);
// A camera pose from its rotation rows (right, down, view) and position.
CameraPose camera_pose(const double right[3], const double down[3], const double view[3],
                       double x, double y, double z, A_FpLong zoom);

}  // namespace nbth

#endif  // NIMBRELLE_TESTHOST_PROJECT_H
