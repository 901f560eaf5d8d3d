/*
 * Keeps what the command line asks of skymatch in one process-wide record, g_options, then plays
 * the analysis jobs on an image and prints what came of them. take_option fills the record one
 * option at a time, so every option has to be read before plate_match_options or run uses it. run
 * builds a project holding the image as a layer, applies the effect, and for each job presses its
 * button and lets the host idle. It learns a job's outcome by comparing the lengths of the
 * project's logs before and after, and from that prints a message, the values, or that the job did
 * not run.
 */
#include "testhost/nbhost_skymatch.h"

#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "skymatch/sky_match_params.h"
#include "testhost/custom_ui.h"
#include "testhost/masks.h"
#include "testhost/match_plate.h"
#include "testhost/nbhost_names.h"
#include "testhost/nbhost_numbers.h"
#include "testhost/upstream_render.h"

namespace nbhost_skymatch {

const char* const kSynopsis =
    "nbhost skymatch IMAGE.png [--job read-sky|find-sun|find-camera|all] [--sky-area whole|masks]\n"
    "              [--mask x,y x,y x,y ...]... [--light-from sky|clouds]";

const char* const kHelp =
    "skymatch options:\n"
    "  --job JOB            read-sky (the Sky row's Read Sky), find-sun (the Sun row's Find Sun),\n"
    "                       find-camera (the Camera row's Find Camera) or all of them in that\n"
    "                       order (the default)\n"
    "  --sky-area AREA      masks: the sky inside the masks (Sky Area \"All Masks\", the default;\n"
    "                       without a mask that is the whole layer), whole: the whole layer\n"
    "  --mask x,y x,y ...   an Add mask through three or more points in image pixels (x right,\n"
    "                       y down from the top-left corner; with render --size they are scaled\n"
    "                       with the plate, so a mask covers the same part of it); repeatable\n"
    "  --light-from FROM    sky (the default) or clouds (Light From \"Clouds in the Plate\")\n"
    "  The values each job wrote are printed (colours as sRGB bytes and hex, the sun and the horizon\n"
    "  in image pixels, as --mask points are typed, and percent, the angle of view and the horizon\n"
    "  rule that decided), or the message it showed; a job that shows a message writes nothing. With\n"
    "  render --match-plate the options but --job set up Sky Match the same way, and what the jobs\n"
    "  found is printed in the same units: the plate's pixels at any --size, not the comp's.\n"
    "  IMAGE.png may be - (standard input) or a pipe: it is read once, as a plate is.\n";

namespace {

// One analysis: what --job calls it, the row whose first button runs it, the name it shows.
struct Job {
  const char* option;
  // Does double duty: run presses the button on this parameter's row, and print_values picks the
  // values to print by it.
  int row;
  const char* name;
};
// The table's order is the order in which the jobs run when --job names none. Options and run hold
// pointers into it, which stay valid because it is static.
const Job kJobs[] = {
    {"read-sky", SM_SKY_ROW, "Read Sky"},
    {"find-sun", SM_SUN_ROW, "Find Sun"},
    {"find-camera", SM_CAMERA_ROW, "Find Camera"},
};

// The defaults here are what a command line without skymatch options gets: the jobs in table
// order, the masked sky, and light from the sky.
struct Options {
  // Set as soon as an option is met, before its value is checked, so it is true after a bad option
  // too.
  bool any = false;
  std::vector<const Job*> jobs;  // empty: all
  bool job_given = false;
  bool whole_layer = false;
  bool clouds = false;
  // One inner list per --mask, each of three or more points, in image pixels and unscaled.
  std::vector<std::vector<std::pair<double, double>>> masks;
};
// Nothing resets this between calls: masks add up, while for the other options the last one given
// counts.
Options g_options;

// A one-line message with skymatch's usage; what it echoes of the command line is shown with its
// control characters escaped.
int usage_error(const char* format, ...) __attribute__((format(printf, 1, 2)));
int usage_error(const char* format, ...) {
  va_list args;
  va_start(args, format);
  // The first vsnprintf, which only measures, uses up args; the second one needs a copy taken
  // before that.
  va_list again;
  va_copy(again, args);
  const int n = std::vsnprintf(nullptr, 0, format, args);
  va_end(args);
  // One byte more than the measured length, for the terminator. If measuring fails (n negative)
  // the buffer is a single zero byte, so the message is empty.
  std::vector<char> text(static_cast<size_t>(n > 0 ? n : 0) + 1);
  std::vsnprintf(text.data(), text.size(), format, again);
  va_end(again);
  // Only the message is escaped. The synopsis goes in as it is, because escaping would spoil its
  // line break.
  std::fprintf(stderr, "nbhost: %s\nusage: %s\nTry 'nbhost --help' for more.\n", escaped(text.data()).c_str(),
               kSynopsis);
  // Returned so that callers can write "return usage_error(...)" and pass the usage status
  // straight on.
  return 2;
}

// "x,y": two decimal numbers of at most a million either way.
bool parse_point(const char* text, std::pair<double, double>* p) {
  // Splits at the first comma. On a false return *p is left as it was.
  const char* comma = std::strchr(text, ',');
  if (comma == nullptr) return false;
  double x = 0.0, y = 0.0;
  if (!parse_number(std::string(text, comma), &x) || !parse_number(std::string(comma + 1), &y)) return false;
  if (std::fabs(x) > 1e6 || std::fabs(y) > 1e6) return false;
  *p = {x, y};
  return true;
}

std::vector<int> bytes_of(const nbth::Value& v) {
  std::vector<int> b(3);
  // Rounds to the nearest byte rather than cutting: 0.5 gives 127.5 and so 128.
  for (int k = 0; k < 3; ++k) b[static_cast<size_t>(k)] = static_cast<int>(std::lround(v.v[k] * 255.0));
  return b;
}

void print_color(const char* name, const nbth::Value& v) {
  const std::vector<int> b = bytes_of(v);
  std::printf("  %-20s %3d %3d %3d  #%02X%02X%02X\n", name, b[0], b[1], b[2], b[0], b[1], b[2]);
}

// What a job left in the parameters it writes; for Find Camera also how it decided (`camera`).
void print_values(const Job& job, const nbth::EffectInstance& fx, long width, long height,
                  const FindCameraDetail* camera) {
  // at() throws on an index the effect does not have instead of reading past the list, and the
  // lambda returns a copy of the value.
  const auto value = [&fx](int index) { return fx.params.at(static_cast<size_t>(index)).value; };
  if (job.row == SM_SKY_ROW) {
    print_color("Zenith Color", value(SM_ZENITH_COLOR));
    print_color("Horizon Color", value(SM_HORIZON_COLOR));
    print_color("Sun Color", value(SM_SUN_COLOR));
    std::printf("  %-20s %.1f %%\n", "Sun Brightness", value(SM_SUN_BRIGHTNESS).v[0]);
    print_color("Lower Shadow Color", value(SM_LOWER_SHADOW_COLOR));
    print_color("Upper Shadow Color", value(SM_UPPER_SHADOW_COLOR));
    std::printf("  %-20s %.1f %%\n", "Shadow Brightness", value(SM_SHADOW_BRIGHTNESS).v[0]);
  } else if (job.row == SM_SUN_ROW) {
    const nbth::Value p = value(SM_SUN_POSITION);
    // The pixels are turned into a share of the image: x = 480 in an image 1920 wide is 25.0 %.
    std::printf("  %-20s %.1f, %.1f px  (%.1f %%, %.1f %% of the image)\n", "Sun Position", p.v[0], p.v[1],
                100.0 * p.v[0] / static_cast<double>(width), 100.0 * p.v[1] / static_cast<double>(height));
  } else if (job.row == SM_CAMERA_ROW) {
    // A null camera means that the deciding horizon rule could not be told; the values are printed
    // all the same.
    nbth::print_camera_values(stdout, fx, camera, height);
  }
}

// The text of an alert on one line per line, indented.
void print_alert(const std::string& text) {
  std::printf("  alert: ");
  for (char c : text) {
    std::fputc(c, stdout);
    // Nine spaces, the width of "  alert: ", so that the following lines start under the first.
    if (c == '\n') std::printf("         ");
  }
  std::printf("\n");
}

}  // namespace

// Has to name the same words as take_option, which has no error for an unknown one: it would
// swallow that word's value and return 0. Test a word here first.
bool is_option(const std::string& arg) {
  return arg == "--job" || arg == "--sky-area" || arg == "--mask" || arg == "--light-from";
}

bool any_option() { return g_options.any; }

bool job_given() { return g_options.job_given; }

nbth::PlateMatchOptions plate_match_options(double scale_x, double scale_y) {
  nbth::PlateMatchOptions o;
  o.whole_layer = g_options.whole_layer;
  o.clouds = g_options.clouds;
  // The points are scaled in this copy, so g_options stays in image pixels and a second call with
  // another scale is right too. With both scales 0.5, the point 400,300 becomes 200,150.
  o.masks = g_options.masks;
  for (auto& mask : o.masks) {
    for (auto& point : mask) point = {point.first * scale_x, point.second * scale_y};
  }
  return o;
}

// Moves *i only over the words it uses, so the caller's own step reaches the next word: "--mask
// 0,0 9,0 9,9" with *i = 2 leaves *i = 5.
int take_option(int argc, char** argv, int* i) {
  Options& opt = g_options;
  const std::string arg = argv[*i];
  opt.any = true;
  if (arg == "--mask") {
    std::vector<std::pair<double, double>> points;
    // Every word with a comma that follows is a point, whatever it starts with (no option has a
    // comma): "-x,0" or "0x10,5" is a bad point, not the end of the points.
    while (*i + 1 < argc && std::strchr(argv[*i + 1], ',') != nullptr) {
      std::pair<double, double> p;
      if (!parse_point(argv[*i + 1], &p)) {
        return usage_error("bad --mask point \"%s\": give x,y with decimal numbers of at most 1000000 either way",
                           argv[*i + 1]);
      }
      points.push_back(p);
      ++*i;
    }
    // Counted after the loop, so a --mask with no point behind it ends here as well, with 0 given.
    if (points.size() < 3) {
      return usage_error("--mask needs three or more points x,y (image pixels), %zu given", points.size());
    }
    opt.masks.push_back(std::move(points));
    return 0;
  }
  // A word starting with "-" is taken as the next option, so "--job --mask" reports a missing
  // value. An empty word passes this test, since its first character is the terminator, and gets
  // its own message below.
  if (*i + 1 >= argc || argv[*i + 1][0] == '-') return usage_error("%s needs a value", arg.c_str());
  const std::string value = argv[++*i];
  if (value.empty()) {
    return usage_error("%s has an empty value: give %s", arg.c_str(),
                       arg == "--job" ? "read-sky, find-sun, find-camera or all"
                       : arg == "--sky-area" ? "whole or masks"
                                             : "sky or clouds");
  }
  if (arg == "--job") {
    opt.job_given = true;
    // A later --job replaces an earlier one. For "all" the list is left empty, which run expands
    // to the whole table.
    opt.jobs.clear();
    if (value == "all") return 0;
    for (const Job& j : kJobs) {
      if (value == j.option) opt.jobs.push_back(&j);
    }
    // "all" has returned already, so an empty list here can only mean that no table entry matched.
    if (opt.jobs.empty()) return usage_error("bad --job \"%s\": give read-sky, find-sun, find-camera or all", value.c_str());
  } else if (arg == "--sky-area") {
    if (value != "whole" && value != "masks") {
      return usage_error("bad --sky-area \"%s\": give whole or masks", value.c_str());
    }
    opt.whole_layer = value == "whole";
  } else if (arg == "--light-from") {
    if (value != "sky" && value != "clouds") {
      return usage_error("bad --light-from \"%s\": give sky or clouds", value.c_str());
    }
    opt.clouds = value == "clouds";
  }
  return 0;
}

int check(const std::string& image, bool empty) {
  // Tested before image.empty(), so that an image given as an empty word gets this message and not
  // the one for a missing image.
  if (empty) return usage_error("IMAGE.png is an empty word: give the image (nbhost skymatch IMAGE.png)");
  if (image.empty()) return usage_error("skymatch needs an image: nbhost skymatch IMAGE.png");
  return 0;
}

int run(nbth::Host& host, nbth::Plugin& plugin, const std::string& name, const nbth::PlateImage& image) {
  const long width = image.width, height = image.height;
  const Options& opt = g_options;
  if (plugin.effect("VantorellNimbrelleSkyMatch") == nullptr) {
    std::fprintf(stderr, "nbhost: the plug-in has no Sky Match effect\n");
    return 1;
  }
  nbth::Project& project = host.project();
  // The comp has the image's size, so mask points typed in image pixels are used below without
  // scaling.
  nbth::Comp& comp = project.add_comp(static_cast<A_long>(width), static_cast<A_long>(height));
  const auto pixels = nbth::make_layer_pixels(
      static_cast<A_long>(width), static_cast<A_long>(height), [&](A_long x, A_long y) {
        // Four 16-bit channels per pixel, brought to 0..1: 65535 becomes 1.0.
        const uint16_t* p = image.pixel(x, y);
        return nbth::StraightPixel{p[0] / 65535.0f, p[1] / 65535.0f, p[2] / 65535.0f, p[3] / 65535.0f};
      });
  nbth::Layer& layer = nbth::add_footage_layer(project, comp, name, pixels);
  for (const auto& points : opt.masks) nbth::add_mask(layer, nbth::polygon_mask(points));

  nbth::EffectInstance& fx = host.apply(plugin, "VantorellNimbrelleSkyMatch");
  project.attach_effect(layer, fx);
  // The effect must be attached to the layer and set up before its parameters are edited. Each
  // step runs only if the one before succeeded, so r keeps the first error for the message.
  nbth::CommandResult r = host.global_setup(fx);
  if (r.err == PF_Err_NONE) r = host.create_instance(fx);
  // Popup items count from 1, and 2 is the choice other than the default. Without the option no
  // edit is made and the effect's own default stands.
  if (r.err == PF_Err_NONE && opt.whole_layer) r = host.user_edit(fx, SM_SKY_AREA, nbth::Value::of(2));
  if (r.err == PF_Err_NONE && opt.clouds) r = host.user_edit(fx, SM_LIGHT_FROM, nbth::Value::of(2));
  if (r.err != PF_Err_NONE) {
    std::fprintf(stderr, "nbhost: setting up Sky Match failed with %d\n", r.err);
    return 1;
  }
  if (project.idle_hooks.empty()) {
    std::fprintf(stderr, "nbhost: Sky Match did not install its idle hook; its jobs cannot run\n");
    return 1;
  }
  nbth::EffectPanel panel(host, fx);
  // The plate each job analyses, to tell which horizon rule Find Camera used.
  nbth::FindCameraWatch watch(project);

  std::printf("%s: %ld x %ld, Sky Area %s", escaped(name).c_str(), width, height,
              opt.whole_layer ? "Whole Layer" : "All Masks");
  if (!opt.masks.empty()) std::printf(" (%zu mask%s)", opt.masks.size(), opt.masks.size() == 1 ? "" : "s");
  std::printf(", Light From %s\n", opt.clouds ? "Clouds in the Plate" : "Sky");

  // A copy, because the stored options are left untouched: an empty list there goes on meaning all
  // jobs.
  std::vector<const Job*> jobs = opt.jobs;
  if (jobs.empty()) {
    for (const Job& j : kJobs) jobs.push_back(&j);
  }
  int status = 0;
  for (const Job* job : jobs) {
    // The lengths of the project's logs before the click. Whatever lies beyond them after the idle
    // belongs to this job: with 2 alerts before and 3 after, the one at index 2 is its message.
    const size_t alerts = project.alerts.size();
    const size_t reports = project.info_reports.size();
    const size_t renders = project.upstream_renders.size();
    const size_t groups = project.undo_groups.size();
    const size_t short_of_memory = project.checkouts_out_of_memory.size();
    watch.forget();
    // The user presses the row's first button and lets go; the host then idles.
    panel.click_button(job->row, 0);
    // The release point is measured from this row's own frame, so it follows the row wherever the
    // panel puts it.
    const PF_Rect f = panel.frame(job->row);
    panel.drag(job->row, PF_Point{f.left + 40, f.top + 12}, true);
    host.idle();

    std::printf("%s", job->name);
    if (project.upstream_renders.size() > renders) {
      // If the job rendered the plate more than once, this describes the last time.
      const nbth::Project::UpstreamRender& plate = project.upstream_renders.back();
      std::printf(" (plate %d x %d, downsample %d)", static_cast<int>(plate.width), static_cast<int>(plate.height),
                  static_cast<int>(plate.downsample_x));
    }
    std::printf(":\n");
    // The message, as an alert or (when the host cannot run the alert) an info report.
    std::vector<std::string> shown(project.alerts.begin() + static_cast<std::ptrdiff_t>(alerts), project.alerts.end());
    shown.insert(shown.end(), project.info_reports.begin() + static_cast<std::ptrdiff_t>(reports),
                 project.info_reports.end());
    if (project.checkouts_out_of_memory.size() > short_of_memory) {
      // The job's message blames the frame, but the host ran out of memory: after the message, say
      // so, and the run failed.
      for (const std::string& text : shown) print_alert(text);
      // Standard output is buffered and standard error is not; without the flush the error could
      // appear ahead of the message it explains.
      std::fflush(stdout);
      // The old length is the index of the first checkout that failed during this job.
      std::fprintf(stderr, "nbhost: the host ran out of memory checking out %s for %s\n",
                   project.checkouts_out_of_memory[short_of_memory].c_str(), job->name);
      // Gives up the jobs still to come, unlike a job that did not run, which only sets the
      // status.
      return 1;
    }
    // A message takes precedence over the undo groups, so no values are printed next to it.
    if (!shown.empty()) {
      for (const std::string& text : shown) print_alert(text);
    } else if (project.undo_groups.size() > groups) {
      FindCameraDetail camera;
      // The watch is asked only after Find Camera, and told whether the masks bounded the sky. If
      // it has no answer, camera stays unused and null is passed on.
      const bool decided = job->row == SM_CAMERA_ROW && watch.detail(layer, !opt.whole_layer, &camera);
      print_values(*job, fx, width, height, decided ? &camera : nullptr);
    } else {
      std::printf("  the job did not run\n");
      // Neither a message nor an undo group. The remaining jobs still run, and the failure shows
      // in the exit status.
      status = 1;
    }
  }
  // A job that showed a message counts as run, so the status can be 0 without any value written.
  return status;
}

}  // namespace nbhost_skymatch
