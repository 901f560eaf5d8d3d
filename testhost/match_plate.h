// The plate workflow a person runs in the host: Sky Match on the plate's layer reads the sky, finds
// the sun and the camera (each through its row's button and the host's idle call), each row that
// found something is copied, and the main effect on a layer above pastes All Settings and shows
// its clouds composited on the plate. Used by `nbhost render --match-plate` and by tests.
#ifndef NIMBRELLE_TESTHOST_MATCH_PLATE_H
#define NIMBRELLE_TESTHOST_MATCH_PLATE_H

#include <cstdio>
#include <string>
#include <utility>
#include <vector>

#include "skymatch/find_camera.h"
#include "skymatch/sky_plate.h"
#include "testhost/host.h"

namespace nbth {

// Keeps the last plate an upstream render of the project gave the plug-in, decoded as Sky Match's
// job decodes it, so that a tool can work out how Find Camera decided on it (which horizon rule)
// without touching what the job wrote. Installs its hook on the project while it lives.
class FindCameraWatch {
 public:
  explicit FindCameraWatch(Project& project);
  ~FindCameraWatch();
  FindCameraWatch(const FindCameraWatch&) = delete;
  FindCameraWatch& operator=(const FindCameraWatch&) = delete;

  // Drops the plate kept so far.
  void forget() { have_ = false; }
  // Find Camera on the last plate, its sky narrowed by `layer`'s masks at the plate's time when
  // `use_masks` (Sky Area "All Masks"); false when no plate was rendered since forget().
  bool detail(const Layer& layer, bool use_masks, FindCameraDetail* detail) const;
  const SkyPlate& plate() const { return plate_; }

 private:
  Project& project_;
  SkyPlate plate_;
  double layer_seconds_ = 0.0;
  bool have_ = false;
};

// One Sky Match job as the workflow ran it.
struct PlateJob {
  const char* name = "";
  int row = 0;                    // Sky Match's row whose buttons run and copy it
  bool wrote = false;             // the job finished without a message (its undo step is there)
  std::string message;            // the alert (or info report) it showed instead
  bool copied = false;            // its Copy button was pressed
};

struct PlateMatch {
  EffectInstance* sky_match = nullptr;
  PlateJob jobs[3];               // Read Sky, Find Sun, Find Camera
  // The plate Find Camera analysed (plate pixels and the downsample factor) and how Find Camera
  // decides on it, worked out again here on the same pixels; rule none when no plate was rendered.
  int plate_width = 0, plate_height = 0, factor = 1;
  FindCameraDetail camera;
  bool pasted = false;            // Paste All Settings ran in the main effect
  std::string error;              // why the workflow could not run (empty when it ran)
};

// How Sky Match is set before its jobs run.
struct PlateMatchOptions {
  bool whole_layer = false;  // Sky Area "Whole Layer" (else "All Masks")
  bool clouds = false;       // Light From "Clouds in the Plate" (else "Sky")
  // Add masks put on the plate's layer, each through three or more points in layer pixels.
  std::vector<std::vector<std::pair<double, double>>> masks;
};

// Puts Sky Match on `plate` (a layer with pixels), runs the three jobs, copies the rows whose job
// wrote values (a row whose job failed keeps the main effect's own values), pastes All Settings into
// `main_fx` (set up and created on a layer above) and sets its Output to "Composite on Original".
PlateMatch match_plate(Host& host, Plugin& plugin, Layer& plate, EffectInstance& main_fx,
                       const PlateMatchOptions& options = PlateMatchOptions());

// What each job found (Sky Match's values, on a `width` x `height` layer) and what the main effect
// holds after the paste. Points are printed in the pixels of the image the layer shows, when that
// is `image_width` x `image_height` scaled to fill the layer (0: the layer's own pixels), and in
// percent of it.
void print_plate_match(FILE* to, const PlateMatch& match, const EffectInstance& main_fx, long width, long height,
                       long image_width = 0, long image_height = 0);

// The name of a horizon rule as the output shows it.
const char* horizon_rule_name(HorizonRule rule);

// What Find Camera left in Sky Match's Horizon and Angle of View (the point in layer pixels of a
// layer `height` high, printed times to_image_x and to_image_y: the pixels of the image the layer
// shows) and, when `detail` is given, the rule that decided and the edges it had.
void print_camera_values(FILE* to, const EffectInstance& sky_match, const FindCameraDetail* detail, long height,
                         double to_image_x = 1.0, double to_image_y = 1.0);

}  // namespace nbth

#endif  // NIMBRELLE_TESTHOST_MATCH_PLATE_H
