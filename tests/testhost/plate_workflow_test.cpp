// The whole plate workflow through the simulated host: a plate the main effect rendered itself
// (a sky of known colours with its sun disc at a known direction and elevation, clouds, a camera of
// known tilt and angle of view) goes through Sky Match's Read Sky, Find Sun and Find Camera, each
// row is copied, and the main effect on a layer above pastes All Settings. Its sun, sky colours and
// tilt must come back near the truth the plate was made from.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <vector>

#include "effect/param_index.h"
#include "skymatch/sky_match_params.h"
#include "testhost/host.h"
#include "testhost/match_plate.h"
#include "testhost/smart_render.h"
#include "testhost/upstream_render.h"

namespace {

constexpr A_long kWidth = 480, kHeight = 270;

// What a plate is made from. The sun sits clear of the clouds, and its disc is drawn four times
// its usual size: Find Sun takes the brightest box of 1/80 of the width, which a backlit cloud rim
// outshines when the disc is only a few pixels across.
struct Truth {
  const char* name;
  double tilt, view;                      // the camera
  double sun_direction, sun_elevation;    // degrees
  int zenith[3], horizon[3];              // sRGB bytes
  HorizonRule rule;                       // the rule that finds its horizon
  // How far Read Sky's colours may lie from the truth, in steps of 255 per channel. Read Sky fits
  // its own model of the gradient to the sky the plate shows and carries it to the zenith and the
  // horizon; that model is not the renderer's, and the less of the sky's height the plate shows,
  // the further it has to carry it.
  double color_tolerance;
  // The plate stays opaque below the horizon (the renderer's own ground) and an Add mask drawn
  // around the sky, down to the horizon, tells Sky Match where the sky is.
  bool masked;
};
const Truth kTruths[] = {
    // The top of the frame at about 54 degrees of elevation; the sky's edge is one long level line.
    {"evening sky, looking up", 25.0, 90.0, 325.0, 15.0, {90, 60, 140}, {235, 170, 110},
     HorizonRule::level_segment, 30.0, false},
    // The top at about 33 degrees; clouds break the sky's edge, so the lowest sky row decides.
    {"day sky, nearly level", 12.0, 70.0, 20.0, 8.0, {10, 40, 110}, {220, 210, 200}, HorizonRule::sky_edge, 45.0,
     false},
    // As above with the mask's lower edge for the sky's (the sky under 90 % of the plate, so the
    // sky's edge may decide).
    {"day sky, masked", 12.0, 70.0, 20.0, 8.0, {10, 40, 110}, {220, 210, 200}, HorizonRule::sky_edge, 45.0, true},
};

nbth::Value rgb_value(const int c[3]) { return nbth::Value::of(c[0] / 255.0, c[1] / 255.0, c[2] / 255.0, 1.0); }

// The row of the horizon for the truth camera: the centre column's ray F + (1 - 2y) ty U is level
// where sin(tilt) + (1 - 2y) ty cos(tilt) = 0, with ty the vertical half-angle tangent.
double horizon_row(const Truth& t) {
  const double ty = std::tan(t.view * M_PI / 360.0) * kHeight / kWidth;
  return kHeight * 0.5 * (1.0 + std::tan(t.tilt * M_PI / 180.0) / ty);
}

void edit(nbth::Host& host, nbth::EffectInstance& fx, int index, const nbth::Value& v) {
  ASSERT_EQ(host.user_edit(fx, index, v).err, PF_Err_NONE) << "parameter " << index;
}

// The main effect renders sky and clouds for the truth; below the horizon the plate is transparent
// (the ground keyed out), so the layer's alpha marks the sky as a plate's would.
std::shared_ptr<nbth::LayerPixels> render_truth_plate(nbth::Host& host, nbth::Plugin& plugin, const Truth& t) {
  nbth::EffectInstance& fx = host.apply(plugin, plugin.effects().front().match_name);
  fx.width = kWidth;
  fx.height = kHeight;
  EXPECT_EQ(host.global_setup(fx).err, PF_Err_NONE);
  nbth::Comp& comp = host.project().add_comp(kWidth, kHeight);
  host.project().attach_effect(host.project().add_solid(comp, "Truth"), fx);
  EXPECT_EQ(host.create_instance(fx).err, PF_Err_NONE);
  edit(host, fx, P_TILT, nbth::Value::of(t.tilt));
  edit(host, fx, P_ANGLE_OF_VIEW, nbth::Value::of(t.view));
  edit(host, fx, P_SUN_DIRECTION, nbth::Value::of(t.sun_direction));
  edit(host, fx, P_SUN_ELEVATION, nbth::Value::of(t.sun_elevation));
  edit(host, fx, P_ZENITH_COLOR, rgb_value(t.zenith));
  edit(host, fx, P_HORIZON_COLOR, rgb_value(t.horizon));
  edit(host, fx, P_SUN_DISC_SIZE, nbth::Value::of(400.0));

  nbth::SmartFrame frame;
  frame.bit_depth = 32;
  frame.input = host.make_world(kWidth, kHeight, nbth::pixel_format_of_depth(32));
  const nbth::CommandResult r = host.render_frame(fx, frame);
  EXPECT_EQ(r.err, PF_Err_NONE);
  auto px = std::make_shared<nbth::LayerPixels>();
  if (r.err != PF_Err_NONE || frame.output == nullptr) return px;
  const PF_EffectWorld& out = *frame.output;
  px->width = kWidth;
  px->height = kHeight;
  px->argb.resize(static_cast<size_t>(kWidth) * kHeight);
  const double ground = horizon_row(t);
  for (A_long y = 0; y < kHeight; ++y) {
    const auto* row = reinterpret_cast<const PF_PixelFloat*>(static_cast<const char*>(out.data) + y * out.rowbytes);
    for (A_long x = 0; x < kWidth; ++x) {
      PF_PixelFloat p = row[x];
      p.alpha = 1.0f;
      p.red = std::min(1.0f, std::max(0.0f, p.red));
      p.green = std::min(1.0f, std::max(0.0f, p.green));
      p.blue = std::min(1.0f, std::max(0.0f, p.blue));
      if (!t.masked && y + 0.5 > ground) p = PF_PixelFloat{0.0f, 0.0f, 0.0f, 0.0f};
      px->argb[static_cast<size_t>(y) * kWidth + static_cast<size_t>(x)] = p;
    }
  }
  return px;
}

int byte_of(double channel) { return static_cast<int>(std::lround(channel * 255.0)); }

TEST(PlateWorkflow, MatchedMainEffectComesBackToTheTruth) {
  for (const Truth& t : kTruths) {
    SCOPED_TRACE(t.name);
    nbth::Host host;
    nbth::Plugin& plugin = host.load(NB_PLUGIN_WIN_PATH);
    const std::shared_ptr<nbth::LayerPixels> pixels = render_truth_plate(host, plugin, t);
    ASSERT_EQ(pixels->argb.size(), static_cast<size_t>(kWidth) * kHeight);

    // The comp a person builds: the plate, and above it a layer with the main effect at its
    // defaults but for the lens: Find Camera sees a single level edge here, which gives a horizon
    // but no angle, so the paste keeps the target's own Angle of View.
    nbth::Comp& comp = host.project().add_comp(kWidth, kHeight);
    nbth::Layer& plate = nbth::add_footage_layer(host.project(), comp, "Plate", pixels);
    nbth::EffectInstance& fx = host.apply(plugin, plugin.effects().front().match_name);
    fx.width = kWidth;
    fx.height = kHeight;
    host.project().attach_effect(host.project().add_solid(comp, "Clouds"), fx);
    ASSERT_EQ(host.create_instance(fx).err, PF_Err_NONE);
    edit(host, fx, P_ANGLE_OF_VIEW, nbth::Value::of(t.view));
    const auto param = [&fx](int index) { return fx.params.at(static_cast<size_t>(index)).value; };
    // The defaults are far enough from every truth that a paste that did not happen shows.
    ASSERT_GT(std::fabs(param(P_TILT).v[0] - t.tilt), 2.0);
    ASSERT_GT(std::fabs(param(P_SUN_ELEVATION).v[0] - t.sun_elevation), 5.0);

    nbth::PlateMatchOptions options;
    if (t.masked) {
      const double h = horizon_row(t);
      options.masks.push_back({{-10.0, -10.0}, {kWidth + 10.0, -10.0}, {kWidth + 10.0, h}, {-10.0, h}});
    }
    const nbth::PlateMatch match = nbth::match_plate(host, plugin, plate, fx, options);
    ASSERT_EQ(match.error, "");
    for (const nbth::PlateJob& job : match.jobs) {
      EXPECT_TRUE(job.wrote) << job.name << ": " << job.message;
      EXPECT_TRUE(job.copied) << job.name;
    }
    ASSERT_TRUE(match.pasted);
    EXPECT_EQ(match.camera.rule, t.rule) << nbth::horizon_rule_name(match.camera.rule);
    EXPECT_EQ(match.factor, 1);
    EXPECT_EQ(param(P_OUTPUT).v[0], 3.0);  // "Composite on Original"

    // Sky Match's horizon against the geometry (layer pixels), and the tilt solved from it: a pixel
    // of horizon moves the tilt by about a fifth of a degree at this size.
    const nbth::Value horizon = match.sky_match->params[SM_HORIZON].value;
    EXPECT_NEAR(horizon.v[1], horizon_row(t), 1.5);
    EXPECT_NEAR(param(P_TILT).v[0], t.tilt, 0.3);
    EXPECT_EQ(param(P_ANGLE_OF_VIEW).v[0], t.view);

    // Find Sun is within a plate pixel of the disc's centre, well under half a degree here.
    double direction_error = std::fmod(param(P_SUN_DIRECTION).v[0] - t.sun_direction + 540.0, 360.0) - 180.0;
    EXPECT_NEAR(direction_error, 0.0, 0.5);
    EXPECT_NEAR(param(P_SUN_ELEVATION).v[0], t.sun_elevation, 0.5);

    // The colours arrive as Sky Match wrote them, near the truth.
    const nbth::Value sm_zenith = match.sky_match->params[SM_ZENITH_COLOR].value;
    const nbth::Value sm_horizon = match.sky_match->params[SM_HORIZON_COLOR].value;
    const nbth::Value zenith = param(P_ZENITH_COLOR), low = param(P_HORIZON_COLOR);
    for (int k = 0; k < 3; ++k) {
      EXPECT_EQ(byte_of(zenith.v[k]), byte_of(sm_zenith.v[k])) << "channel " << k;
      EXPECT_EQ(byte_of(low.v[k]), byte_of(sm_horizon.v[k])) << "channel " << k;
      EXPECT_NEAR(zenith.v[k] * 255.0, t.zenith[k], t.color_tolerance) << "zenith channel " << k;
      EXPECT_NEAR(low.v[k] * 255.0, t.horizon[k], t.color_tolerance) << "horizon channel " << k;
    }
    if (HasFailure()) nbth::print_plate_match(stdout, match, fx, kWidth, kHeight);
  }
}

}  // namespace
