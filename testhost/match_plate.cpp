/*
 * Runs Sky Match on a plate's layer through its panel buttons and the host's idle call, carries
 * the results into the main effect by Copy and Paste, and prints what came out. A button press
 * returns no result, so match_plate() judges each step by whether the project's logs (alerts, info
 * reports, undo groups, scripts) grew across it. While the jobs run, a FindCameraWatch keeps the
 * last plate rendered, and detail() repeats the camera analysis on a copy of it. The print
 * functions read the finished values back from the effect instances and change nothing.
 */
#include "testhost/match_plate.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <utility>
#include <vector>

#include "effect/param_index.h"
#include "skymatch/sky_match_params.h"
#include "testhost/custom_ui.h"
#include "testhost/masks.h"

namespace nbth {

namespace {

constexpr const char* kSkyMatch = "VantorellNimbrelleSkyMatch";
constexpr int kCompositeOnOriginal = 3;  // the main effect's Output popup
constexpr int kPasteButton = 1;          // a settings row's second button

// A button of a row pressed and let go.
void press(EffectPanel& panel, int row, int button) {
  panel.click_button(row, button);
  const PF_Rect f = panel.frame(row);
  panel.drag(row, PF_Point{static_cast<A_long>(f.left + 40), static_cast<A_long>(f.top + 12)}, true);
}

// Takes a channel in 0..1 and rounds to the nearest byte: 0.5 gives 127.5, which becomes 128.
int byte_of(double channel) { return static_cast<int>(std::lround(channel * 255.0)); }

void print_color(FILE* to, const char* name, const Value& v) {
  const int r = byte_of(v.v[0]), g = byte_of(v.v[1]), b = byte_of(v.v[2]);
  std::fprintf(to, "  %-20s %3d %3d %3d  #%02X%02X%02X\n", name, r, g, b, r, g, b);
}

// An index the instance does not have throws std::out_of_range. The reference points into the
// instance's own parameters, so it shows later edits too.
const Value& value_of(const EffectInstance& fx, int index) { return fx.params.at(static_cast<size_t>(index)).value; }

}  // namespace

FindCameraWatch::FindCameraWatch(Project& project) : project_(project) {
  // The hook captures `this`, so the watch must stay at one address, which the deleted copy
  // operations ensure. The project has a single slot for it: a second watch would replace the
  // first.
  project_.watch_upstream_world = [this](const Project::UpstreamRender& render, const void* base, size_t row_bytes) {
    plate_ = SkyPlate{};
    plate_.factor = std::max<int>(1, render.downsample_x);
    layer_seconds_ = render.layer_seconds;
    // Result 2 counts as no plate at all. A later render replaces the earlier one even then, so
    // have_ speaks for the last render only.
    have_ = decode_plate(base, static_cast<std::ptrdiff_t>(row_bytes), static_cast<int>(render.width),
                         static_cast<int>(render.height), plate_) != 2;
  };
}

FindCameraWatch::~FindCameraWatch() { project_.watch_upstream_world = nullptr; }

bool FindCameraWatch::detail(const Layer& layer, bool use_masks, FindCameraDetail* detail) const {
  if (!have_) return false;
  // Works on a copy because the masks narrow its sky; the kept plate stays whole for another call.
  SkyPlate plate = plate_;
  if (use_masks) {
    // The masks as the job reads them: each outline at the plate time, flattened segment by
    // segment into plate pixels, with the mode the mask has (the job has put it back by now).
    std::vector<PlateMask> masks;
    for (const LayerMask& m : layer.masks) {
      const std::vector<OutlineVertex> outline = m.outline_at ? m.outline_at(layer_seconds_) : m.outline;
      PlateMask pm;
      pm.mode = static_cast<int>(m.mode);
      pm.invert = m.invert;
      const size_t n = outline.size();
      // A closed outline of 4 vertices has 4 segments, the last from vertex 3 back to vertex 0
      // through the modulo below; an open one has 3. An empty outline has none, so n - 1 cannot
      // wrap and nothing is taken modulo zero.
      const size_t segments = m.closed ? n : (n > 0 ? n - 1 : 0);
      for (size_t s = 0; s < segments; ++s) {
        const OutlineVertex& a = outline[s];
        const OutlineVertex& b = outline[(s + 1) % n];
        flatten_mask_segment(MaskVertex{a.x, a.y, a.in_x, a.in_y, a.out_x, a.out_y},
                             MaskVertex{b.x, b.y, b.in_x, b.in_y, b.out_x, b.out_y}, plate.factor, pm.polygon);
      }
      // Fewer than three points enclose no area. Such a mask still joins the list, marked
      // unreadable, so that apply_plate_masks() sees every mask in its order.
      pm.readable = pm.polygon.points.size() >= 3;
      masks.push_back(std::move(pm));
    }
    if (apply_plate_masks(masks, plate) != 0) return false;
  }
  find_camera(plate.color.data(), plate.sky.data(), plate.width, plate.height, detail);
  return true;
}

const char* horizon_rule_name(HorizonRule rule) {
  switch (rule) {
    case HorizonRule::level_segment: return "1 (a long level edge with sky above it)";
    case HorizonRule::two_vanishing_points: return "2 (two horizontal vanishing points)";
    case HorizonRule::one_vanishing_point: return "3 (one horizontal vanishing point)";
    case HorizonRule::sky_edge: return "4 (the lowest sky row over the columns)";
    case HorizonRule::none: break;
  }
  return "none";
}

void print_camera_values(FILE* to, const EffectInstance& sky_match, const FindCameraDetail* detail, long height,
                         double to_image_x, double to_image_y) {
  // The point is in layer pixels and only the printed pixels are scaled; the percentage divides by
  // the layer's own height. With y = 270, a height of 1080 and to_image_y = 2, this prints 540.0
  // px and 25.0 %.
  const Value& p = value_of(sky_match, SM_HORIZON);
  std::fprintf(to, "  %-20s %.1f, %.1f px  (%.1f %% of the image from the top)\n", "Horizon", p.v[0] * to_image_x,
               p.v[1] * to_image_y,
               100.0 * p.v[1] / static_cast<double>(height));
  const double view = value_of(sky_match, SM_ANGLE_OF_VIEW).v[0];
  if (view > 0.0) {
    std::fprintf(to, "  %-20s %.1f degrees\n", "Angle of View", view);
  } else {
    std::fprintf(to, "  %-20s unknown (0)\n", "Angle of View");
  }
  if (detail == nullptr) return;
  std::fprintf(to, "  %-20s %s; %d edges, %d below the sky, %d horizontal vanishing point%s%s\n", "Decided by rule",
               horizon_rule_name(detail->rule), detail->segments, detail->observations, detail->horizontal_fits,
               detail->horizontal_fits == 1 ? "" : "s", detail->vertical_fit ? ", a vertical one" : "");
}

// An error found before sky_match is set leaves it null, and print_plate_match() then prints
// nothing. The result points at the instance host.apply() returned, so it is usable only while
// that instance lives.
PlateMatch match_plate(Host& host, Plugin& plugin, Layer& plate, EffectInstance& main_fx,
                       const PlateMatchOptions& options) {
  PlateMatch match;
  match.jobs[0] = PlateJob{"Read Sky", SM_SKY_ROW, false, "", false};
  match.jobs[1] = PlateJob{"Find Sun", SM_SUN_ROW, false, "", false};
  match.jobs[2] = PlateJob{"Find Camera", SM_CAMERA_ROW, false, "", false};
  if (plugin.effect(kSkyMatch) == nullptr) {
    match.error = "the plug-in has no Sky Match effect";
    return match;
  }
  Project& project = host.project();
  for (const auto& points : options.masks) add_mask(plate, polygon_mask(points));
  EffectInstance& sky = host.apply(plugin, kSkyMatch);
  project.attach_effect(plate, sky);
  CommandResult r = host.global_setup(sky);
  // Each step runs only if those before it succeeded, so r keeps the first error.
  if (r.err == PF_Err_NONE) r = host.create_instance(sky);
  // Popup values count from 1: item 2 is "Whole Layer" here and "Clouds in the Plate" in the next
  // line. Without the option the parameter keeps the value the new instance gave it.
  if (r.err == PF_Err_NONE && options.whole_layer) r = host.user_edit(sky, SM_SKY_AREA, Value::of(2));
  if (r.err == PF_Err_NONE && options.clouds) r = host.user_edit(sky, SM_LIGHT_FROM, Value::of(2));
  if (r.err != PF_Err_NONE) {
    match.error = "setting up Sky Match failed with " + std::to_string(r.err);
    return match;
  }
  // Set before the idle hook check, so a result with that error can still be printed, each job
  // shown as not run.
  match.sky_match = &sky;
  if (project.idle_hooks.empty()) {
    match.error = "Sky Match did not install its idle hook; its jobs cannot run";
    return match;
  }

  FindCameraWatch watch(project);
  EffectPanel sky_panel(host, sky);
  for (PlateJob& job : match.jobs) {
    // Only what is added past these sizes belongs to this job; entries from earlier jobs or from
    // before the call are left out.
    const size_t alerts = project.alerts.size();
    const size_t reports = project.info_reports.size();
    const size_t groups = project.undo_groups.size();
    // Forgetting before each job means that after the loop the watch holds a plate only if the
    // last job, Find Camera, rendered one.
    watch.forget();
    press(sky_panel, job.row, 0);
    host.idle();
    for (size_t i = alerts; i < project.alerts.size(); ++i) job.message += project.alerts[i];
    for (size_t i = reports; i < project.info_reports.size(); ++i) job.message += project.info_reports[i];
    // A message outweighs an undo group: a job that showed an alert counts as failed even if it
    // also recorded a step, and its row is not copied.
    job.wrote = job.message.empty() && project.undo_groups.size() > groups;
  }
  // When this fails, plate_width stays 0, which print_plate_match() takes as having no camera
  // detail to show.
  if (watch.detail(plate, !options.whole_layer, &match.camera)) {
    match.plate_width = watch.plate().width;
    match.plate_height = watch.plate().height;
    match.factor = watch.plate().factor;
  }

  // Copy each row that found something; successive Copy presses of one instance add up.
  for (PlateJob& job : match.jobs) {
    if (!job.wrote) continue;
    press(sky_panel, job.row, 1);
    job.copied = true;
  }

  // Paste All Settings in the main effect: the click builds the request, the next idle runs it.
  EffectPanel main_panel(host, main_fx);
  if (match.jobs[0].copied || match.jobs[1].copied || match.jobs[2].copied) {
    // The paste counts as done when the idle call leaves more scripts in the project's log than
    // there were before the press.
    const size_t scripts = project.scripts.size();
    press(main_panel, P_ALL_SETTINGS, kPasteButton);
    host.idle();
    match.pasted = project.scripts.size() > scripts;
  }
  // Set after the paste and whether or not there was one, so the main effect composites on the
  // plate even with its own values.
  r = host.user_edit(main_fx, P_OUTPUT, Value::of(kCompositeOnOriginal));
  if (r.err != PF_Err_NONE) match.error = "setting Output failed with " + std::to_string(r.err);
  return match;
}

void print_plate_match(FILE* to, const PlateMatch& match, const EffectInstance& main_fx, long width, long height,
                       long image_width, long image_height) {
  if (match.sky_match == nullptr) return;
  // Sky Match's points are the layer's pixels; the image's are what the user reads and types.
  const double to_image_x = image_width > 0 ? static_cast<double>(image_width) / static_cast<double>(width) : 1.0;
  // A 3840 x 2160 image on a 1920 x 1080 layer gives 2.0 both ways, so a sun at x = 960 on the
  // layer prints as 1920.0. An image size of 0 gives 1.0, the layer's own pixels.
  const double to_image_y = image_height > 0 ? static_cast<double>(image_height) / static_cast<double>(height) : 1.0;
  const EffectInstance& sky = *match.sky_match;
  for (const PlateJob& job : match.jobs) {
    std::fprintf(to, "%s:\n", job.name);
    if (!job.message.empty()) {
      std::fprintf(to, "  alert: ");
      for (char c : job.message) {
        std::fputc(c, to);
        // Nine spaces, the width of "  alert: ", line up the following lines of a message under
        // its first.
        if (c == '\n') std::fprintf(to, "         ");
      }
      std::fprintf(to, "\n");
    } else if (!job.wrote) {
      // Neither a message nor a new undo group: the idle call left no trace of this job.
      std::fprintf(to, "  the job did not run\n");
    } else if (job.row == SM_SKY_ROW) {
      print_color(to, "Zenith Color", value_of(sky, SM_ZENITH_COLOR));
      print_color(to, "Horizon Color", value_of(sky, SM_HORIZON_COLOR));
      print_color(to, "Sun Color", value_of(sky, SM_SUN_COLOR));
      std::fprintf(to, "  %-20s %.1f %%\n", "Sun Brightness", value_of(sky, SM_SUN_BRIGHTNESS).v[0]);
      print_color(to, "Lower Shadow Color", value_of(sky, SM_LOWER_SHADOW_COLOR));
      print_color(to, "Upper Shadow Color", value_of(sky, SM_UPPER_SHADOW_COLOR));
      std::fprintf(to, "  %-20s %.1f %%\n", "Shadow Brightness", value_of(sky, SM_SHADOW_BRIGHTNESS).v[0]);
    } else if (job.row == SM_SUN_ROW) {
      const Value& p = value_of(sky, SM_SUN_POSITION);
      std::fprintf(to, "  %-20s %.1f, %.1f px  (%.1f %%, %.1f %% of the image)\n", "Sun Position",
                   p.v[0] * to_image_x, p.v[1] * to_image_y, 100.0 * p.v[0] / static_cast<double>(width), 100.0 * p.v[1] / static_cast<double>(height));
    } else {
      print_camera_values(to, sky, match.plate_width > 0 ? &match.camera : nullptr, height, to_image_x, to_image_y);
    }
  }
  if (!match.pasted) {
    std::fprintf(to, "Nothing was pasted: no job found anything; the main effect keeps its own values\n");
    return;
  }
  std::fprintf(to, "Pasted All Settings into the main effect:\n");
  std::fprintf(to, "  %-20s %.2f degrees\n", "Tilt", value_of(main_fx, P_TILT).v[0]);
  std::fprintf(to, "  %-20s %.1f degrees\n", "Angle of View", value_of(main_fx, P_ANGLE_OF_VIEW).v[0]);
  std::fprintf(to, "  %-20s %.1f degrees\n", "Sun Direction", value_of(main_fx, P_SUN_DIRECTION).v[0]);
  std::fprintf(to, "  %-20s %.1f degrees\n", "Sun Elevation", value_of(main_fx, P_SUN_ELEVATION).v[0]);
  print_color(to, "Zenith Color", value_of(main_fx, P_ZENITH_COLOR));
  print_color(to, "Horizon Color", value_of(main_fx, P_HORIZON_COLOR));
  print_color(to, "Sun Color", value_of(main_fx, P_SUN_COLOR));
  std::fprintf(to, "  %-20s %.0f, %.0f, %.0f m\n", "Position", value_of(main_fx, P_POSITION_X).v[0],
               value_of(main_fx, P_POSITION_Y).v[0], value_of(main_fx, P_POSITION_Z).v[0]);
}

}  // namespace nbth
