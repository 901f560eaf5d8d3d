// The camera model's host calls against the simulated host: the active camera layer, the effect's
// own camera names, the reference zoom, the tilt rule, the frame at UI time and the preset
// placement. Failures of the host select the documented fallbacks, and every handle and suite comes
// back.
#include "effect/camera_host.h"

#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <cstring>

#include "effect/presets.h"
#include "tests/effect/fake_params.h"
#include "tests/effect/host_fixture.h"

namespace {

constexpr double kPi = 3.14159265358979323846;
constexpr double kDeg = kPi / 180.0;
constexpr double kZ50 = 1920 * 50.0 / 36.0;  // the 50 mm zoom of a 1920-wide comp

// The camera parameters of a newly applied effect.
FakeParams new_instance_params() {
  FakeParams f;
  f.seed_float(P_WORLD_SCALE, 4);
  f.seed_float(P_ALTITUDE, 100);
  f.seed_float(P_TILT, 28);
  f.seed_angle(P_PAN, 0);
  f.seed_float(P_ANGLE_OF_VIEW, 60);
  f.seed_checkbox(P_LENS_MODEL, true);
  f.seed_float(P_CAMERA_LINK, 0);
  f.seed_float(P_TILT_RULE, 1);
  f.seed_float(P_LAYER_FIT, 1);
  f.seed_float(P_RADIUS_X, 1364);
  f.seed_float(P_RADIUS_Y, 1100);
  f.seed_float(P_RADIUS_Z, 1364);
  f.seed_float(P_PLANE_DEPTH, 0);
  f.seed_float(P_PLANE_SIZE, -1);
  f.seed_float(P_PLANE_TILT, 0);
  f.seed_float(P_PLANE_PAN, 0);
  return f;
}

// A still camera: identity orientation at (x, y, z) with a zoom.
std::function<nbth::CameraPose(double)> still(double x, double y, double z, double zoom) {
  const double r[3] = {1, 0, 0}, d[3] = {0, 1, 0}, v[3] = {0, 0, 1};
  const nbth::CameraPose pose = nbth::camera_pose(r, d, v, x, y, z, zoom);
  return [pose](double) { return pose; };
}

class CameraHost : public EffectInComp {
 protected:
  A_Time comp_time(double seconds) { return A_Time{static_cast<A_long>(seconds * 24), 24}; }
};

TEST_F(CameraHost, LayerByIndex) {
  nbth::Layer& cam = add_camera("Camera 1");  // index 0; the effect's layer is 1
  SuiteHandler suites(host_.basic_suite());
  AEGP_CompH comp = host_.handles().comp(comp_->item_id);
  AEGP_LayerH layer = reinterpret_cast<AEGP_LayerH>(1);
  EXPECT_EQ(layer_by_index(suites, comp, 0, &layer), 0);
  EXPECT_EQ(layer, host_.handles().layer(cam.id));
  EXPECT_EQ(layer_by_index(suites, comp, 1, &layer), 0);
  EXPECT_EQ(layer, host_.handles().layer(effect_layer_->id));
  for (A_long bad : {-1, 2, 1000, INT_MIN}) {
    layer = reinterpret_cast<AEGP_LayerH>(1);
    EXPECT_EQ(layer_by_index(suites, comp, bad, &layer), 1) << bad;
    EXPECT_EQ(layer, nullptr);
  }
  // The count cannot be read.
  host_.faults().fail_call("AEGP_GetCompNumLayers", 1, nbth::Fault::error(PF_Err_BAD_CALLBACK_PARAM));
  layer = reinterpret_cast<AEGP_LayerH>(1);
  EXPECT_EQ(layer_by_index(suites, comp, 0, &layer), 1);
  EXPECT_EQ(layer, nullptr);
  // The host's own answer passes through.
  host_.faults().fail_call("AEGP_GetCompLayerByIndex", 1, nbth::Fault::error(PF_Err_INVALID_INDEX));
  EXPECT_EQ(layer_by_index(suites, comp, 0, &layer), PF_Err_INVALID_INDEX);
}

TEST_F(CameraHost, OwnCameraNamesThroughTheHost) {
  struct Case {
    const char* name;
    bool own;
  };
  const Case cases[] = {{"Nimbrelle Camera", true},   {"Nimbrelle Camera 12", true},
                        {"Nimbrelle Camera 1x", false}, {"Nimbrelle Camera ", false},
                        {"Nimbrelle Camera3", false},   {"Camera 1", false},
                        {"Nimbrelle Caméra", false}};
  SuiteHandler suites(host_.basic_suite());
  for (const Case& c : cases) {
    nbth::Layer& cam = add_camera(c.name);
    EXPECT_EQ(is_own_camera_name(suites, host_.handles().layer(cam.id)), c.own) << c.name;
  }
  // Both name handles were handed out and freed each time.
  EXPECT_EQ(host_.ledger().opened(nbth::kLedgerMemHandle), 14);
  EXPECT_EQ(host_.ledger().outstanding(nbth::kLedgerMemHandle), 0);
}

TEST_F(CameraHost, OwnCameraNameFailures) {
  nbth::Layer& cam = add_camera("Nimbrelle Camera");
  const AEGP_LayerH layer = host_.handles().layer(cam.id);
  struct Case {
    const char* call;
    int nth;
  };
  // Each failure gives false, and the handles already given are freed.
  const Case cases[] = {{"AEGP_GetLayerName", 1}, {"AEGP_GetMemHandleSize", 1}, {"AEGP_LockMemHandle", 1}};
  for (const Case& c : cases) {
    SuiteHandler suites(host_.basic_suite());
    host_.faults().fail_call(c.call, c.nth, nbth::Fault::error(PF_Err_BAD_CALLBACK_PARAM));
    EXPECT_FALSE(is_own_camera_name(suites, layer)) << c.call;
    EXPECT_EQ(host_.ledger().outstanding(nbth::kLedgerMemHandle), 0) << c.call;
    EXPECT_EQ(host_.ledger().outstanding(nbth::kLedgerMemHandleLock), 0) << c.call;
  }
  // The plug-in is not registered with the project API: the host refuses the name.
  {
    SuiteHandler suites(host_.basic_suite());
    plugin_id = 0;
    EXPECT_FALSE(is_own_camera_name(suites, layer));
    plugin_id = kPluginId;
    EXPECT_TRUE(is_own_camera_name(suites, layer));
  }
  // A missing suite is not this function's to swallow: 516 goes to the caller.
  host_.faults().withdraw_suite("AEGP Memory Suite", 1);
  {
    SuiteHandler suites(host_.basic_suite());
    try {
      is_own_camera_name(suites, layer);
      ADD_FAILURE() << "no exception";
    } catch (PF_Err err) {
      EXPECT_EQ(err, PF_Err_BAD_CALLBACK_PARAM);
    }
  }
}

TEST_F(CameraHost, ActiveCameraLayer) {
  // From the top: a user camera switched off, an own camera not yet there, the user's active camera,
  // then an own camera below it (hidden by it).
  nbth::Layer& own_below = add_camera("Nimbrelle Camera");
  nbth::Layer& user = add_camera("Camera 1");
  nbth::Layer& later = add_camera("Nimbrelle Camera 2");
  later.in_point = 5.0;
  add_camera("Camera 2", /*video=*/false);

  SuiteHandler suites(host_.basic_suite());
  PF_InData in = in_data();
  bool own = true;
  EXPECT_EQ(find_active_camera_layer(suites, &in, comp_time(1), &own), user.id);
  EXPECT_FALSE(own);
  EXPECT_TRUE(any_camera_active(suites, &in, comp_time(1)));
  EXPECT_TRUE(user_camera_active(suites, &in, 1.0, comp_time(1)));
  EXPECT_TRUE(user_camera_active(suites, &in, 0.5, comp_time(1)));
  EXPECT_FALSE(user_camera_active(suites, &in, 0.49, comp_time(1)));  // the rule is off

  // From 5 s the own camera on top is active.
  EXPECT_EQ(find_active_camera_layer(suites, &in, comp_time(6), &own), later.id);
  EXPECT_TRUE(own);
  EXPECT_FALSE(user_camera_active(suites, &in, 1.0, comp_time(6)));

  // The user's camera switched off: the own camera below takes over.
  user.video = false;
  EXPECT_EQ(find_active_camera_layer(suites, &in, comp_time(1), &own), own_below.id);
  EXPECT_TRUE(own);
  EXPECT_EQ(find_active_camera_layer(suites, &in, comp_time(1), nullptr), own_below.id);

  // No camera active at all.
  own_below.video = false;
  own = true;
  EXPECT_EQ(find_active_camera_layer(suites, &in, comp_time(1), &own), 0u);
  EXPECT_FALSE(own);
  EXPECT_FALSE(any_camera_active(suites, &in, comp_time(1)));
  EXPECT_FALSE(user_camera_active(suites, &in, 1.0, comp_time(1)));
}

TEST_F(CameraHost, ActiveCameraLayerFailures) {
  nbth::Layer& user = add_camera("Camera 1");
  SuiteHandler suites(host_.basic_suite());
  PF_InData in = in_data();
  const nbth::Fault fail = nbth::Fault::error(PF_Err_BAD_CALLBACK_PARAM);

  // The first calls fail: no camera.
  for (const char* call : {"AEGP_GetEffectLayer", "AEGP_GetLayerParentComp", "AEGP_GetCompNumLayers"}) {
    host_.faults().fail_call(call, 1, fail);
    bool own = true;
    EXPECT_EQ(find_active_camera_layer(suites, &in, comp_time(1), &own), 0u) << call;
    EXPECT_FALSE(own);
    host_.faults().fail_call(call, 1, fail);
    EXPECT_FALSE(any_camera_active(suites, &in, comp_time(1))) << call;
  }
  // A layer that cannot be read is skipped: the camera below is found.
  nbth::Layer& top = add_camera("Camera 2");
  (void)top;
  for (const char* call : {"AEGP_GetCompLayerByIndex", "AEGP_GetLayerObjectType", "AEGP_IsVideoActive"}) {
    host_.faults().fail_call(call, 1, fail);
    EXPECT_EQ(find_active_camera_layer(suites, &in, comp_time(1), nullptr), user.id) << call;
  }
  // The ID cannot be read: 0, though the camera was found and its name read.
  host_.faults().fail_call("AEGP_GetLayerID", 1, fail);
  EXPECT_EQ(find_active_camera_layer(suites, &in, comp_time(1), nullptr), 0u);
  // A thrown host error and a missing suite are caught.
  host_.faults().fail_call("AEGP_GetLayerObjectType", 1, nbth::Fault::throw_int(PF_Err_INTERNAL_STRUCT_DAMAGED));
  EXPECT_EQ(find_active_camera_layer(suites, &in, comp_time(1), nullptr), 0u);
  host_.faults().fail_call("AEGP_GetLayerObjectType", 1, nbth::Fault::throw_other());
  EXPECT_FALSE(any_camera_active(suites, &in, comp_time(1)));
  host_.faults().withdraw_suite("AEGP Layer Suite", 15);
  SuiteHandler fresh(host_.basic_suite());
  EXPECT_EQ(find_active_camera_layer(fresh, &in, comp_time(1), nullptr), 0u);
  EXPECT_FALSE(any_camera_active(fresh, &in, comp_time(1)));
  EXPECT_FALSE(user_camera_active(fresh, &in, 1.0, comp_time(1)));
}

TEST_F(CameraHost, TiltRuleAtTheCurrentTime) {
  nbth::Layer& user = add_camera("Camera 1");
  user.in_point = 0.0;
  PF_InData in = in_data();
  EXPECT_TRUE(tilt_rule_applies(&in, 1.0));
  EXPECT_FALSE(tilt_rule_applies(&in, 0.0));  // old projects: the rule is off

  // The effect's layer starts 2 s before the comp: its time 0 is comp time -2 s, counted as 0,
  // where the camera is there.
  effect_layer_->start = -2.0;
  in = in_data();
  EXPECT_TRUE(tilt_rule_applies(&in, 1.0));
  user.in_point = 0.5;
  EXPECT_FALSE(tilt_rule_applies(&in, 1.0));

  // An own camera does not rule the tilt.
  user.in_point = 0.0;
  user.name = "Nimbrelle Camera 3";
  EXPECT_FALSE(tilt_rule_applies(&in, 1.0));

  // The time cannot be converted (a failure, or no time scale): the rule does not apply.
  user.name = "Camera 1";
  host_.faults().fail_call("AEGP_ConvertEffectToCompTime", 1, nbth::Fault::error(PF_Err_BAD_CALLBACK_PARAM));
  EXPECT_FALSE(tilt_rule_applies(&in, 1.0));
  in.time_scale = 0;
  EXPECT_FALSE(tilt_rule_applies(&in, 1.0));
  in = in_data();
  host_.faults().withdraw_suite("AEGP PF Interface Suite", 1);
  EXPECT_FALSE(tilt_rule_applies(&in, 1.0));
}

TEST_F(CameraHost, ReferenceZoom) {
  PF_InData in = in_data();
  {
    SuiteHandler suites(host_.basic_suite());
    EXPECT_EQ(reference_zoom(suites, &in, 0), -1.0) << "no camera";
  }

  // A user camera zooming from 2000 as it flies: the zoom at the start.
  nbth::Layer& user = add_camera("Camera 1");
  const double r[3] = {1, 0, 0}, d[3] = {0, 1, 0}, v[3] = {0, 0, 1};
  user.camera = [&](double t) { return nbth::camera_pose(r, d, v, 960 + 10 * t, 540, -2000, 2000 + 100 * t); };
  {
    SuiteHandler suites(host_.basic_suite());
    EXPECT_EQ(reference_zoom(suites, &in, 0), 2000.0);
    // Camera Link names this camera: the 50 mm zoom, even for a user camera.
    EXPECT_NEAR(reference_zoom(suites, &in, static_cast<A_long>(user.id)), kZ50, 1e-9);
    EXPECT_EQ(reference_zoom(suites, &in, static_cast<A_long>(user.id) + 1), 2000.0);
  }
  // The effect's own camera frames at 50 mm whatever its zoom.
  user.name = "Nimbrelle Camera";
  {
    SuiteHandler suites(host_.basic_suite());
    EXPECT_NEAR(reference_zoom(suites, &in, 0), kZ50, 1e-9);
  }
  user.name = "Camera 1";

  // An untouched camera made with a standard lens: its distance, even after its zoom was changed.
  struct Lens {
    double x, y, distance, zoom, expected;
  };
  const Lens lenses[] = {
      {960, 540, 1920 * 35 / 36.0, 3000, 1920 * 35 / 36.0},          // 35 mm
      {960, 540, 1920 * 200 / 36.0, 50, 1920 * 200 / 36.0},          // 200 mm
      {960.009, 539.991, 1920 * 15 / 36.0, 3000, 1920 * 15 / 36.0},  // within 0.01 px
      {960.02, 540, 1920 * 35 / 36.0, 3000, 3000},                   // moved: its zoom
      {960, 540, 1920 * 35 / 36.0 + 0.02, 3000, 3000},               // not a lens distance
      {960, 540, 5000, 3000, 3000},
  };
  for (const Lens& l : lenses) {
    user.camera = still(l.x, l.y, -l.distance, l.zoom);
    SuiteHandler suites(host_.basic_suite());
    EXPECT_NEAR(reference_zoom(suites, &in, 0), l.expected, 1e-9) << l.x << " " << l.distance;
  }
  // Sampled at the start, the middle and the last frame (10 s at 24 fps): a camera that moves
  // between the middle and the last frame is not still; one that moves only after it is.
  for (double move_at : {7.0, 9.99, 10.5}) {
    const nbth::CameraPose a = still(960, 540, -1866.6666666666667, 3000)(0);
    const nbth::CameraPose b = still(960, 540, -1900, 3000)(0);
    user.camera = [=](double t) { return t < move_at ? a : b; };
    SuiteHandler suites(host_.basic_suite());
    EXPECT_NEAR(reference_zoom(suites, &in, 0), move_at < 9.9584 ? 3000 : 1866.6666666666667, 1e-9)
        << move_at;
  }
}

TEST_F(CameraHost, ReferenceZoomFailuresAndHostileTimes) {
  nbth::Layer& own = add_camera("Nimbrelle Camera");
  own.camera = still(960, 540, -3000, 3000);
  PF_InData in = in_data();
  const nbth::Fault fail = nbth::Fault::error(PF_Err_BAD_CALLBACK_PARAM);

  // No suite or no time scale: no reference.
  in.time_scale = 0;
  {
    SuiteHandler suites(host_.basic_suite());
    EXPECT_EQ(reference_zoom(suites, &in, 0), -1.0);
  }
  in = in_data();
  // Any of the three samples failing, or giving an unusable camera: no reference.
  for (int nth = 1; nth <= 3; ++nth) {
    for (const char* call : {"AEGP_ConvertEffectToCompTime", "AEGP_GetEffectCameraMatrix"}) {
      host_.faults().fail_call(call, nth, fail);
      SuiteHandler suites(host_.basic_suite());
      EXPECT_EQ(reference_zoom(suites, &in, 0), -1.0) << call << " " << nth;
      host_.faults().clear_call(call);
    }
  }
  own.camera = still(960, 540, -3000, 0.001);
  {
    SuiteHandler suites(host_.basic_suite());
    EXPECT_EQ(reference_zoom(suites, &in, 0), -1.0) << "zoom 0.001";
  }
  comp_->width = 0;
  own.camera = still(960, 540, -3000, 3000);
  {
    SuiteHandler suites(host_.basic_suite());
    EXPECT_EQ(reference_zoom(suites, &in, 0), -1.0) << "zero comp width";
  }
  comp_->width = 1920;

  // The active-camera step cannot convert the time (4th conversion): it is skipped, so the own
  // camera does not give the 50 mm zoom; its zoom at the start does.
  host_.faults().fail_call("AEGP_ConvertEffectToCompTime", 4, fail);
  {
    SuiteHandler suites(host_.basic_suite());
    EXPECT_EQ(reference_zoom(suites, &in, 0), 3000.0);
  }
  host_.faults().clear_call("AEGP_ConvertEffectToCompTime");

  // Hostile times: a negative duration samples time 0 three times; a time step of INT_MIN does not
  // overflow the last sample time.
  in.total_time = -240;
  {
    SuiteHandler suites(host_.basic_suite());
    EXPECT_NEAR(reference_zoom(suites, &in, 0), kZ50, 1e-9);
  }
  in = in_data();
  in.time_step = INT_MIN;
  in.total_time = INT_MAX;
  {
    SuiteHandler suites(host_.basic_suite());
    EXPECT_NEAR(reference_zoom(suites, &in, 0), kZ50, 1e-9);
  }
  in = in_data();
  // Without the PF Interface suite: no reference.
  host_.faults().withdraw_suite("AEGP PF Interface Suite", 1);
  SuiteHandler suites(host_.basic_suite());
  EXPECT_EQ(reference_zoom(suites, &in, 0), -1.0);
}

TEST_F(CameraHost, FrameAtUiTimeWithoutCompCamera) {
  FakeParams params = new_instance_params();
  PF_InData in = in_data();
  NBParams out;
  std::memset(&out, 0x7F, sizeof out);
  CompCamera cam;
  std::memset(&cam, 0x7F, sizeof cam);
  EXPECT_FALSE(camera_frame_at_ui_time(&in, params, 28, 60, {0, 2600, 4700}, out, &cam));
  // Cleared, then the effect's own view: 100 m up, tilted 28 degrees, the layer's aspect.
  EXPECT_EQ(out.layerW, 0);
  EXPECT_EQ(out.cloudThick, 0.0f);
  EXPECT_FLOAT_EQ(out.camY, 100);
  EXPECT_FLOAT_EQ(out.fwdY, std::sin(28 * kDeg));
  EXPECT_FLOAT_EQ(out.tanHalfX, std::tan(30 * kDeg));
  EXPECT_FLOAT_EQ(out.tanHalfY, std::tan(30 * kDeg) * 1080 / 1920);
  for (double m : cam.matrix) EXPECT_EQ(m, 0.0);
  EXPECT_EQ(cam.zoom, 0.0);
  EXPECT_EQ(cam.width, 0.0);

  // The pixel aspect divides the layer's aspect; nonsense ratios count as square pixels.
  struct Par {
    PF_RationalScale par;
    double aspect;
  };
  const Par pars[] = {{{2, 1}, 1080.0 / 3840}, {{1, 0}, 1080.0 / 1920}, {{100, 1}, 1080.0 / 1920},
                      {{-2, 1}, 1080.0 / 1920}, {{1, 25}, 1080.0 / 1920}, {{1, 10}, 1080.0 / 192}};
  for (const Par& p : pars) {
    instance_->pixel_aspect_ratio = p.par;
    in = in_data();
    camera_frame_at_ui_time(&in, params, 28, 60, {0, 2600, 4700}, out, nullptr);
    EXPECT_FLOAT_EQ(out.tanHalfY, std::tan(30 * kDeg) * p.aspect) << p.par.num << "/" << p.par.den;
  }
  instance_->pixel_aspect_ratio = {1, 1};
  instance_->width = 0;  // an empty layer: no division by zero
  in = in_data();
  camera_frame_at_ui_time(&in, params, 28, 60, {0, 2600, 4700}, out, nullptr);
  EXPECT_FLOAT_EQ(out.tanHalfY, std::tan(30 * kDeg) * 1080);
}

TEST_F(CameraHost, FrameAtUiTimeFollowsTheOwnCamera) {
  // The camera Create Camera made, at the host's default place: the effect's own view, 50 mm
  // reference, no dolly.
  add_camera("Nimbrelle Camera");
  FakeParams params = new_instance_params();
  params.seed_checkbox(P_LENS_MODEL, false);
  PF_InData in = in_data();
  NBParams out;
  CompCamera cam;
  ASSERT_TRUE(camera_frame_at_ui_time(&in, params, 28, 60, {0, 2600, 4700}, out, &cam));
  EXPECT_NEAR(out.camX, 0, 1e-3);
  EXPECT_NEAR(out.camY, 100, 1e-3);
  EXPECT_NEAR(out.camZ, 0, 1e-3);
  EXPECT_FLOAT_EQ(out.fwdY, std::sin(28 * kDeg));  // an own camera leaves Tilt in force
  EXPECT_FLOAT_EQ(out.tanHalfX, std::tan(30 * kDeg));
  EXPECT_EQ(cam.zoom, kZ50);
  EXPECT_EQ(cam.width, 1920);
  EXPECT_EQ(cam.height, 1080);
  EXPECT_EQ(cam.matrix[14], -kZ50);

  // Lens Model on, and a camera layer is active: the 50 mm field of view.
  params.seed_checkbox(P_LENS_MODEL, true);
  camera_frame_at_ui_time(&in, params, 28, 60, {0, 2600, 4700}, out, nullptr);
  EXPECT_FLOAT_EQ(out.tanHalfX, 0.36f);

  // Layer Fit with a square layer: the layer's aspect wins.
  instance_->width = instance_->height = 1000;
  in = in_data();
  camera_frame_at_ui_time(&in, params, 28, 60, {0, 2600, 4700}, out, nullptr);
  EXPECT_FLOAT_EQ(out.tanHalfX, out.tanHalfY);
  params.seed_float(P_LAYER_FIT, 0);
  camera_frame_at_ui_time(&in, params, 28, 60, {0, 2600, 4700}, out, nullptr);
  EXPECT_FLOAT_EQ(out.tanHalfX, 0.36f);
  EXPECT_FLOAT_EQ(out.tanHalfY, 0.36f * 1080 / 1920);
  EXPECT_TRUE(host_.ledger().balanced()) << host_.ledger().report();
}

TEST_F(CameraHost, FrameAtUiTimeTiltRuleAndDolly) {
  // A user camera with a long lens (zoom 5000, standing 5000 px back): reference zoom 5000, so the
  // camera is dollied to keep the reference cloud's size.
  nbth::Layer& user = add_camera("Camera 1");
  user.camera = still(960, 540, -5000, 5000);
  FakeParams params = new_instance_params();
  params.seed_checkbox(P_LENS_MODEL, false);
  PF_InData in = in_data();
  NBParams out;

  struct Case {
    double plane_size, plane_depth, plane_tilt;
    double depth, limit, tilt;  // the plane the dolly refers to
  };
  const double cumulus_depth = 2500 * std::sin(28 * kDeg) + 4700 * std::cos(28 * kDeg);
  const Case cases[] = {
      {-1, 0, 0, cumulus_depth, 2046, 28},  // the built-in Cumulus reference
      {3000, 8000, 10, 8000, 4500, 10},     // the plane written after a preset
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.plane_size);
    params.seed_float(P_PLANE_SIZE, c.plane_size);
    params.seed_float(P_PLANE_DEPTH, c.plane_depth);
    params.seed_float(P_PLANE_TILT, c.plane_tilt);
    ASSERT_TRUE(camera_frame_at_ui_time(&in, params, 28, 60, {0, 2600, 4700}, out, nullptr));
    const double a = c.depth - std::max(std::min(c.limit, c.depth), 5000 * c.depth / kZ50);
    EXPECT_NEAR(out.camX, 0, 1e-2);
    EXPECT_NEAR(out.camY, 100 + a * std::sin(c.tilt * kDeg), 1e-2);
    EXPECT_NEAR(out.camZ, a * std::cos(c.tilt * kDeg), 1e-2);
    // The tilt rule: a user camera rules the vertical view.
    EXPECT_NEAR(out.fwdY, 0, 1e-7);
    EXPECT_FLOAT_EQ(out.tanHalfX, std::tan(30 * kDeg) * kZ50 / 5000);
  }

  // Plane Size 0 (old projects): the builder dollies along the current view with the cloud point's
  // depth (tilt 0 under the rule) and 1.5 x the largest radius.
  params.seed_float(P_PLANE_SIZE, 0);
  ASSERT_TRUE(camera_frame_at_ui_time(&in, params, 28, 60, {0, 2600, 4700}, out, nullptr));
  const double a = 4700 - std::max(std::min(2046.0, 4700.0), 5000 * 4700 / kZ50);
  EXPECT_NEAR(out.camY, 100, 1e-2);
  EXPECT_NEAR(out.camZ, a, 1e-2);

  // Without the rule, Tilt counts.
  params.seed_float(P_TILT_RULE, 0);
  camera_frame_at_ui_time(&in, params, 28, 60, {0, 2600, 4700}, out, nullptr);
  EXPECT_FLOAT_EQ(out.fwdY, std::sin(28 * kDeg));
}

TEST_F(CameraHost, FrameAtUiTimeUnusableHostCamera) {
  // A zero zoom, a zero comp size, no time scale, a failing or missing host: never NaN, no comp
  // camera, the effect's own view.
  nbth::Layer& cam = add_camera("Camera 1");
  FakeParams params = new_instance_params();
  struct Case {
    const char* what;
    std::function<void()> spoil, mend;
  };
  const Case cases[] = {
      {"zoom 0", [&] { cam.camera = still(960, 540, -2000, 0); }, [&] { cam.camera = nullptr; }},
      {"comp width 0", [&] { comp_->width = 0; }, [&] { comp_->width = 1920; }},
      {"comp height 0", [&] { comp_->height = 0; }, [&] { comp_->height = 1080; }},
      {"time scale 0", [&] { instance_->time_scale = 0; }, [&] { instance_->time_scale = 24; }},
      {"matrix call fails",
       [&] { host_.faults().fail_call("AEGP_GetEffectCameraMatrix", 1, nbth::Fault::error(PF_Err_BAD_CALLBACK_PARAM)); },
       [&] { host_.faults().clear_call("AEGP_GetEffectCameraMatrix"); }},
      {"matrix call throws",
       [&] { host_.faults().fail_call("AEGP_GetEffectCameraMatrix", 1, nbth::Fault::throw_bad_alloc()); },
       [&] { host_.faults().clear_call("AEGP_GetEffectCameraMatrix"); }},
      {"no PF Interface suite",
       [&] { host_.faults().withdraw_suite("AEGP PF Interface Suite", 1); },
       [&] { host_.faults().restore_suite("AEGP PF Interface Suite", 1); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    c.spoil();
    PF_InData in = in_data();
    NBParams out;
    CompCamera comp_camera;
    EXPECT_FALSE(camera_frame_at_ui_time(&in, params, 28, 60, {0, 2600, 4700}, out, &comp_camera));
    c.mend();
    EXPECT_EQ(comp_camera.zoom, 0.0);
    const float* f = &out.tanHalfX;
    for (int i = 0; i < 14; ++i) EXPECT_TRUE(std::isfinite(f[i])) << i;
    EXPECT_FLOAT_EQ(out.camY, 100);
    EXPECT_FLOAT_EQ(out.tanHalfX, std::tan(30 * kDeg));
  }
}

TEST_F(CameraHost, PresetPlacementAndReferencePlane) {
  FakeParams params = new_instance_params();
  params.seed_angle(P_PAN, 90);
  PF_InData in = in_data();

  // No camera: Cumulus turned with Pan 90.
  ASSERT_TRUE(choose_preset(&in, params, 2));
  EXPECT_EQ(params.value(P_POSITION_X), 4700.0);
  EXPECT_EQ(params.value(P_POSITION_Y), 2600.0);
  EXPECT_EQ(params.value(P_POSITION_Z), 0.0);
  EXPECT_EQ(params.p[P_POSITION_X].writes, 2);  // the record's value, then the placement
  // The plane: the cloud straight ahead of the view it was framed in.
  EXPECT_NEAR(params.value(P_PLANE_DEPTH), 2500 * std::sin(28 * kDeg) + 4700 * std::cos(28 * kDeg), 1e-6);
  EXPECT_EQ(params.value(P_PLANE_SIZE), 1364.0);
  EXPECT_EQ(params.value(P_PLANE_TILT), 28.0);
  EXPECT_EQ(params.value(P_PLANE_PAN), 90.0);
  EXPECT_EQ(params.p[P_PLANE_DEPTH].writes, 1);
  EXPECT_FALSE(choose_preset(&in, params, 1));  // "Custom" writes nothing
  EXPECT_EQ(params.p[P_PLANE_DEPTH].writes, 1);

  // A user camera moved 100 px right in a 960-wide comp (8 m a pixel): the cloud follows it; the
  // tilt rule levels the plane.
  comp_->width = 960;
  comp_->height = 540;
  nbth::Layer& user = add_camera("Camera 1");
  user.camera = still(580, 270, -960 * 50 / 36.0, 960 * 50 / 36.0);
  params.seed_angle(P_PAN, 0);
  ASSERT_TRUE(choose_preset(&in, params, 2));
  EXPECT_EQ(params.value(P_POSITION_X), 800.0);
  EXPECT_EQ(params.value(P_POSITION_Y), 2600.0);
  EXPECT_EQ(params.value(P_POSITION_Z), 4700.0);
  EXPECT_EQ(params.value(P_PLANE_TILT), 0.0);
  EXPECT_NEAR(params.value(P_PLANE_DEPTH), 4700, 1e-9);

  // Ground Fog is not lifted; a failing host means no camera.
  host_.faults().fail_call("AEGP_GetEffectCameraMatrix", 1, nbth::Fault::throw_int(PF_Err_OUT_OF_MEMORY));
  ASSERT_TRUE(choose_preset(&in, params, 8));
  EXPECT_EQ(params.value(P_POSITION_X), 0.0);
  EXPECT_EQ(params.value(P_POSITION_Y), 400 - 820 + 820.0);
  EXPECT_EQ(params.value(P_POSITION_Z), 200.0);
}

TEST(PFParamArray, ReadsAndWritesTheHostsDefinitions) {
  PF_ParamDef defs[5] = {};
  defs[0].param_type = PF_Param_FLOAT_SLIDER;
  defs[0].u.fs_d.value = 12.5;
  defs[1].param_type = PF_Param_ANGLE;
  defs[1].u.ad.value = 90 * 65536 + 32768;
  defs[2].param_type = PF_Param_POPUP;
  defs[2].u.pd.value = 3;
  defs[3].param_type = PF_Param_CHECKBOX;
  defs[3].u.bd.value = 1;
  defs[4].param_type = PF_Param_COLOR;
  defs[4].u.cd.value = PF_Pixel{7, 10, 20, 30};
  PF_ParamDef* params[5] = {&defs[0], &defs[1], &defs[2], &defs[3], &defs[4]};
  PFParamArray a(params);
  EXPECT_EQ(a.value(ParamIndex(0)), 12.5);
  EXPECT_EQ(a.value(ParamIndex(1)), 90.5);
  EXPECT_EQ(a.value(ParamIndex(2)), 3.0);
  EXPECT_EQ(a.value(ParamIndex(3)), 1.0);
  EXPECT_EQ(a.value(ParamIndex(4)), 0.0);  // a colour has no scalar value
  EXPECT_EQ(a.color(ParamIndex(4)), (ParamColor{10, 20, 30}));
  EXPECT_EQ(a.color(ParamIndex(0)), (ParamColor{0, 0, 0}));
  for (const PF_ParamDef& d : defs) EXPECT_EQ(d.uu.change_flags, 0);

  a.set_float(ParamIndex(0), -3.25);
  a.set_angle(ParamIndex(1), degrees_to_fixed(210));
  a.set_popup(ParamIndex(2), 2);
  a.set_checkbox(ParamIndex(3), false);
  a.set_color(ParamIndex(4), ParamColor{1, 2, 3});
  EXPECT_EQ(defs[0].u.fs_d.value, -3.25);
  EXPECT_EQ(defs[1].u.ad.value, 210 * 65536);
  EXPECT_EQ(defs[2].u.pd.value, 2);
  EXPECT_EQ(defs[3].u.bd.value, 0);
  EXPECT_EQ(defs[4].u.cd.value.alpha, 255);
  EXPECT_EQ(defs[4].u.cd.value.red, 1);
  EXPECT_EQ(defs[4].u.cd.value.blue, 3);
  for (const PF_ParamDef& d : defs) EXPECT_EQ(d.uu.change_flags, PF_ChangeFlag_CHANGED_VALUE);
}

TEST(DegreesToFixed, TruncatesAndSaturates) {
  EXPECT_EQ(degrees_to_fixed(210), 13762560);
  EXPECT_EQ(degrees_to_fixed(0.5 / 65536), 0);   // truncated
  EXPECT_EQ(degrees_to_fixed(-1.9 / 65536), -1);  // toward zero
  EXPECT_EQ(degrees_to_fixed(1e12), INT32_MAX);
  EXPECT_EQ(degrees_to_fixed(-1e12), INT32_MIN);
  EXPECT_EQ(degrees_to_fixed(std::nan("")), 0);
}

}  // namespace
