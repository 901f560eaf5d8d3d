// Paste resolution: a click on Paste or Link turns the clipboard into a pending request for the
// clicked row, and Sky Match's horizon, angle of view and sun into this instance's Tilt, Angle of
// View, Position, Sun Direction and Sun Elevation. The plug-in's code is linked in and the main
// effect sits on a layer of a comp in the simulated host; Sky Match's copies are put into the
// clipboard by hand, as its Copy buttons leave them. A click never changes the project or the
// clipboard, and every test ends with everything the host handed out given back.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "effect/camera_host.h"
#include "effect/effect_ref.h"
#include "effect/param_access.h"
#include "effect/param_index.h"
#include "exchange/clipboard.h"
#include "exchange/paste_request.h"
#include "linked_plugin.h"

namespace {

using nbth::Fault;
using nbth::Value;

constexpr AEGP_PluginID kPluginId = 0x4E42;
constexpr double kPi = 3.14159265358979323846;
constexpr double kDeg = kPi / 180.0;
constexpr double kZ50 = 1920 * 50.0 / 36.0;  // the 50 mm zoom of a 1920-wide comp
constexpr double kAspect = 1080.0 / 1920.0;   // the layer's, square pixels
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

constexpr int kMaterial = 0, kMotion = 1, kCamera = 2, kLighting = 3, kSky = 4, kStyle = 5;
// Entry positions in their groups.
constexpr int kTiltEntry = 2, kViewEntry = 4;         // Camera
constexpr int kSunDirEntry = 0, kSunElevEntry = 1;    // Lighting
constexpr int kSunColorEntry = 2, kSoftnessEntry = 10, kLightModelEntry = 11;

struct V3 {
  double x, y, z;
};
V3 operator+(V3 a, V3 b) { return {a.x + b.x, a.y + b.y, a.z + b.z}; }
V3 operator*(double k, V3 a) { return {k * a.x, k * a.y, k * a.z}; }
double dot(V3 a, V3 b) { return a.x * b.x + a.y * b.y + a.z * b.z; }

// The effect's own camera without a comp camera, as the camera model defines it: the test's own
// statement of it, independent of the code under test.
struct OwnView {
  double tx, ty;
  V3 origin, forward, right, up;
};
OwnView own_view(double tilt, double pan, double view, double altitude) {
  const double t = tilt * kDeg, p = pan * kDeg;
  OwnView v;
  v.tx = std::tan(view / 2 * kDeg);
  v.ty = v.tx * kAspect;
  v.origin = {0, std::max(1.0, altitude), 0};
  v.forward = {std::cos(t) * std::sin(p), std::sin(t), std::cos(t) * std::cos(p)};
  v.right = {std::cos(p), 0, -std::sin(p)};
  v.up = {-std::sin(t) * std::sin(p), std::cos(t), -std::sin(t) * std::cos(p)};
  return v;
}

// The point of the frame (fractions, y down) through which the camera sees direction `d`.
void point_seen_along(const OwnView& v, V3 d, double* x, double* y) {
  const double a = dot(d, v.forward);
  *x = (1 + dot(d, v.right) / (a * v.tx)) / 2;
  *y = (1 - dot(d, v.up) / (a * v.ty)) / 2;
}

// The tilt that levels the ray through a point at height y of the frame (no comp camera).
double level_tilt(double y, double view) {
  return std::atan((2 * y - 1) * std::tan(view / 2 * kDeg) * kAspect) / kDeg;
}

bool hundredths(double t) { return t == std::round(t * 100) / 100; }

bool same_entry(const ClipboardEntry& a, const ClipboardEntry& b) {
  return a.type == b.type && a.value[0] == b.value[0] && a.value[1] == b.value[1] &&
         a.value[2] == b.value[2] && a.value[3] == b.value[3];
}

bool same_owner(const ClipboardOwner& a, const ClipboardOwner& b) {
  return a.comp_item_id == b.comp_item_id && a.layer_id == b.layer_id &&
         a.layer_index == b.layer_index && a.effect_index == b.effect_index;
}

// Field by field (padding holds nothing); NaN equals NaN, so a slot compares equal to its copy.
bool same_double(double a, double b) { return a == b || (std::isnan(a) && std::isnan(b)); }
bool same_slot(const ClipboardSlot& a, const ClipboardSlot& b) {
  for (int i = 0; i < kClipboardEntries; ++i) {
    if (!same_entry(a.entries[i], b.entries[i])) return false;
  }
  return a.valid == b.valid && same_owner(a.owner, b.owner) && a.from_sky_match == b.from_sky_match &&
         a.has_sun == b.has_sun && same_double(a.sun_x, b.sun_x) && same_double(a.sun_y, b.sun_y) &&
         a.has_horizon == b.has_horizon && a.horizon_x == b.horizon_x &&
         a.horizon_y == b.horizon_y && a.angle_of_view == b.angle_of_view &&
         a.has_position == b.has_position && a.position_x == b.position_x &&
         a.position_y == b.position_y && a.position_z == b.position_z;
}

bool same_request(const PasteRequest& a, const PasteRequest& b) {
  for (int s = 0; s < kClipboardSlots; ++s) {
    if (!same_slot(a.slots[s], b.slots[s])) return false;
  }
  return a.pending == b.pending && a.link == b.link && a.row == b.row &&
         a.target.comp_item_id == b.target.comp_item_id &&
         a.target.layer_index == b.target.layer_index && a.target.layer_id == b.target.layer_id &&
         a.target.effect_index == b.target.effect_index;
}

// A request a click must leave alone when it does nothing.
PasteRequest sentinel_request() {
  PasteRequest r;
  std::memset(&r, 0, sizeof r);
  r.pending = 1;
  r.link = 1;
  r.row = P_STYLE_SETTINGS;
  r.target = EffectRef{-3, -4, -5, -6};
  for (ClipboardSlot& s : r.slots) {
    s.valid = 1;
    s.owner = ClipboardOwner{-7, -8, -9, -10};
    for (ClipboardEntry& e : s.entries) e = ClipboardEntry{kEntryFloatSlider, {99.5, 0, 0, 0}};
  }
  return r;
}

// The host's parameter array for one call: copies of the instance's definitions.
struct ParamArray {
  std::vector<PF_ParamDef> defs;
  std::vector<PF_ParamDef*> pointers;

  explicit ParamArray(const nbth::EffectInstance& fx) {
    for (const nbth::ParamSlot& slot : fx.params) defs.push_back(slot.def);
    for (PF_ParamDef& d : defs) pointers.push_back(&d);
    pointers.push_back(nullptr);
  }
  PF_ParamDef** get() { return pointers.data(); }
};

// A camera pose turned from the host's default one by angles about the comp's x, y and z axes
// (degrees), standing at the host's default place with the 50 mm zoom.
nbth::CameraPose turned_pose(double ax, double ay, double az) {
  const double a = ax * kDeg, b = ay * kDeg, c = az * kDeg;
  // Rows of Rx(a) Ry(b) Rz(c): an orthonormal set whatever the angles.
  const double rx[3][3] = {{1, 0, 0}, {0, std::cos(a), -std::sin(a)}, {0, std::sin(a), std::cos(a)}};
  const double ry[3][3] = {{std::cos(b), 0, std::sin(b)}, {0, 1, 0}, {-std::sin(b), 0, std::cos(b)}};
  const double rz[3][3] = {{std::cos(c), -std::sin(c), 0}, {std::sin(c), std::cos(c), 0}, {0, 0, 1}};
  double m1[3][3] = {}, m[3][3] = {};
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j)
      for (int k = 0; k < 3; ++k) m1[i][j] += rx[i][k] * ry[k][j];
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j)
      for (int k = 0; k < 3; ++k) m[i][j] += m1[i][k] * rz[k][j];
  return nbth::camera_pose(m[0], m[1], m[2], 960, 540, -kZ50, kZ50);
}

// A pose whose rows are given (right, down, view), at the default place.
nbth::CameraPose rows_pose(const double right[3], const double down[3], const double view[3]) {
  return nbth::camera_pose(right, down, view, 960, 540, -kZ50, kZ50);
}

class PasteRequestTest : public ::testing::Test {
 protected:
  void SetUp() override {
    reset_plugin_process_state();
    for (ClipboardSlot& slot : clipboard) std::memset(&slot, 0, sizeof slot);
    std::memset(&paste_request, 0, sizeof paste_request);
    plugin_ = &host_.adopt(linked_plugin());
    nbth::Project& project = host_.project();
    project.add_footage("Plate", 1920, 1080);
    comp_ = &project.add_comp(1920, 1080);
    clouds_ = &project.add_solid(*comp_, "Clouds");
    plate_ = &project.add_solid(*comp_, "Plate");
    sky_match_ = &host_.apply(*plugin_, "VantorellNimbrelleSkyMatch");
    ASSERT_EQ(host_.create_instance(*sky_match_).err, PF_Err_NONE);
    project.attach_effect(*plate_, *sky_match_);
    fx_ = &host_.apply(*plugin_, "VantorellNimbrelleH");
    ASSERT_EQ(host_.create_instance(*fx_).err, PF_Err_NONE);
    ASSERT_EQ(fx_->params.size(), static_cast<size_t>(P_NUM_PARAMS));
    project.attach_effect(*clouds_, *fx_);
    project.registrations.push_back({"Nimbrelle", kPluginId, nullptr});
    plugin_id = kPluginId;
  }

  void TearDown() override {
    EXPECT_TRUE(host_.ledger().balanced()) << host_.ledger().report();
    // A click changes nothing in the project: no script, no undo group, no write.
    nbth::Project& project = host_.project();
    EXPECT_EQ(project.undo_problems(), "");
    EXPECT_TRUE(project.undo_groups.empty());
    EXPECT_TRUE(project.writes_outside_undo.empty());
    EXPECT_TRUE(project.scripts.empty());
    reset_plugin_process_state();
  }

  void set(int p, double v) { fx_->params.at(static_cast<size_t>(p)).set(Value::of(v)); }
  double param(int p) const { return fx_->params.at(static_cast<size_t>(p)).value.v[0]; }

  // The instances' names as the project has them.
  ClipboardOwner owner_of(nbth::Layer& layer, nbth::EffectInstance& fx) {
    nbth::Project& project = host_.project();
    return ClipboardOwner{comp_->item_id, static_cast<int32_t>(layer.id), project.layer_index(layer) + 1,
                          project.effect_index(fx.serial) + 1};
  }
  ClipboardOwner sky_match_owner() { return owner_of(*plate_, *sky_match_); }

  // The click on Paste (or Link) of a row. The clipboard is checked to come out as it went in.
  void paste(int32_t row, bool link = false) {
    ClipboardSlot before[kClipboardSlots];
    std::memcpy(before, clipboard, sizeof before);
    ParamArray params(*fx_);
    const PF_InData in = host_.make_in_data(*fx_);
    paste_group_settings(&in, params.get(), row, link);
    for (int s = 0; s < kClipboardSlots; ++s) {
      EXPECT_TRUE(same_slot(clipboard[s], before[s])) << "Paste changed clipboard slot " << s;
    }
  }

  HorizonSolution solve(double hx, double hy, double view) {
    ParamArray params(*fx_);
    const PF_InData in = host_.make_in_data(*fx_);
    return solve_tilt_for_horizon(&in, params.get(), hx, hy, view);
  }

  // The camera at UI time with a tilt and a view, for a cloud at `p`, by the camera model.
  NBParams frame_at(double tilt, double view, V3 p) {
    ParamArray params(*fx_);
    const PFParamArray access(params.get());
    const PF_InData in = host_.make_in_data(*fx_);
    NBParams f;
    camera_frame_at_ui_time(&in, access, tilt, view, {p.x, p.y, p.z}, f, nullptr);
    return f;
  }

  // The vertical component of the unit ray through a point for the camera at a tilt, with the cloud
  // where the parameters have it.
  double elevation_through(double tilt, double view, double x, double y) {
    const NBParams f =
        frame_at(tilt, view, {param(P_POSITION_X), param(P_POSITION_Y), param(P_POSITION_Z)});
    const double k = (2 * x - 1) * f.tanHalfX, j = (1 - 2 * y) * f.tanHalfY;
    const V3 ray{f.fwdX + k * f.rightX + j * f.upX, f.fwdY + k * f.rightY + j * f.upY,
                 f.fwdZ + k * f.rightZ + j * f.upZ};
    return ray.y / std::sqrt(dot(ray, ray));
  }

  // Sky Match's Copy Camera: the Camera slot with Tilt marked, Angle of View marked only when it
  // found one, every other entry empty, and the horizon point.
  void sky_match_camera(double hx, double hy, double view) {
    ClipboardSlot& s = clipboard[kCamera];
    std::memset(&s, 0, sizeof s);
    for (ClipboardEntry& e : s.entries) e.type = kEntryEmpty;
    s.valid = 1;
    s.from_sky_match = 1;
    s.owner = sky_match_owner();
    s.entries[kTiltEntry].type = kEntryFloatSlider;
    if (view > 0) s.entries[kViewEntry].type = kEntryFloatSlider;
    s.has_horizon = 1;
    s.horizon_x = hx;
    s.horizon_y = hy;
    s.angle_of_view = view;
  }

  // Sky Match's Copy Sun, after a Copy Sky of the same instance when `with_sky`: the Lighting slot
  // with Sun Direction and Sun Elevation marked for Paste to compute, and the sun point.
  void sky_match_sun(double sx, double sy, bool with_sky = true) {
    ClipboardSlot& s = clipboard[kLighting];
    std::memset(&s, 0, sizeof s);
    for (ClipboardEntry& e : s.entries) e.type = kEntryEmpty;
    s.valid = 1;
    s.from_sky_match = 1;
    s.owner = sky_match_owner();
    s.entries[kSunDirEntry].type = kEntryAngle;
    s.entries[kSunElevEntry].type = kEntryFloatSlider;
    if (with_sky) {
      s.entries[kSunColorEntry] = ClipboardEntry{kEntryColor, {1.0, 0.9, 0.8, 1.0}};
      s.entries[kSoftnessEntry] = ClipboardEntry{kEntryFloatSlider, {50, 0, 0, 0}};
      s.entries[kLightModelEntry] = ClipboardEntry{kEntryCheckbox, {1, 0, 0, 0}};
    }
    s.has_sun = 1;
    s.sun_x = sx;
    s.sun_y = sy;
  }

  // Copies from the main effect into every slot.
  void main_effect_copy_all() {
    ParamArray params(*fx_);
    const PF_InData in = host_.make_in_data(*fx_);
    copy_group_settings(&in, params.get(), P_ALL_SETTINGS);
  }

  EffectRef fx_ref() {
    const ClipboardOwner o = owner_of(*clouds_, *fx_);
    return owner_effect_ref(o);
  }

  nbth::Layer& add_camera(const std::string& name, const nbth::CameraPose& pose) {
    nbth::Layer& cam = host_.project().add_camera(*comp_, name);
    cam.camera = [pose](double) { return pose; };
    return cam;
  }

  nbth::Host host_;
  nbth::Plugin* plugin_ = nullptr;
  nbth::Comp* comp_ = nullptr;
  nbth::Layer* clouds_ = nullptr;
  nbth::Layer* plate_ = nullptr;
  nbth::EffectInstance* sky_match_ = nullptr;
  nbth::EffectInstance* fx_ = nullptr;
};

// ---------------------------------------------------------------------------------------------------
// The request and its rows
// ---------------------------------------------------------------------------------------------------

TEST_F(PasteRequestTest, SnapshotKeepsOnlyTheClickedRowsSlots) {
  struct Row {
    int32_t row;
    bool link;
    int slots;  // bit s: slot s valid in the request
  };
  const Row rows[] = {
      {P_MATERIAL_SETTINGS, false, 1 << kMaterial}, {P_MOTION_SETTINGS, true, 1 << kMotion},
      {P_CAMERA_SETTINGS, false, 1 << kCamera},     {P_LIGHTING_SETTINGS, true, 1 << kLighting},
      {P_SKY_SETTINGS, false, 1 << kSky},           {P_STYLE_SETTINGS, true, 1 << kStyle},
      {P_ALL_SETTINGS, false, 0x3F},                {P_ALL_SETTINGS, true, 0x3F},
  };
  main_effect_copy_all();
  const EffectRef target = fx_ref();
  for (const Row& row : rows) {
    SCOPED_TRACE("row " + std::to_string(row.row) + (row.link ? " link" : " paste"));
    paste_request = sentinel_request();
    paste_request.pending = 0;
    paste(row.row, row.link);
    EXPECT_EQ(paste_request.pending, 1);
    EXPECT_EQ(paste_request.link, row.link ? 1 : 0);
    EXPECT_EQ(paste_request.row, row.row);
    EXPECT_EQ(paste_request.target.comp_item_id, target.comp_item_id);
    EXPECT_EQ(paste_request.target.layer_index, target.layer_index);
    EXPECT_EQ(paste_request.target.layer_id, target.layer_id);
    EXPECT_EQ(paste_request.target.effect_index, target.effect_index);
    for (int s = 0; s < kClipboardSlots; ++s) {
      SCOPED_TRACE("slot " + std::to_string(s));
      ClipboardSlot want = clipboard[s];
      want.valid = (row.slots >> s) & 1;
      // Without a horizon or a sun the slot is the clipboard's as it stands.
      EXPECT_TRUE(same_slot(paste_request.slots[s], want));
    }
  }
}

TEST_F(PasteRequestTest, AllSettingsLeavesAnEmptySlotEmpty) {
  main_effect_copy_all();
  clipboard[kMotion].valid = 0;
  clipboard[kStyle].valid = 0;
  paste(P_ALL_SETTINGS);
  for (int s = 0; s < kClipboardSlots; ++s) {
    EXPECT_EQ(paste_request.slots[s].valid, (s == kMotion || s == kStyle) ? 0 : 1) << s;
  }
}

TEST_F(PasteRequestTest, ASecondClickReplacesTheWholeRequest) {
  main_effect_copy_all();
  paste(P_ALL_SETTINGS, true);
  ASSERT_EQ(paste_request.slots[kStyle].valid, 1);
  paste(P_MOTION_SETTINGS, false);
  EXPECT_EQ(paste_request.pending, 1);
  EXPECT_EQ(paste_request.link, 0);
  EXPECT_EQ(paste_request.row, P_MOTION_SETTINGS);
  for (int s = 0; s < kClipboardSlots; ++s) EXPECT_EQ(paste_request.slots[s].valid, s == kMotion) << s;
}

// Without an AEGP registration, or when the instance cannot be named, the click does nothing: a
// request still pending from an earlier click stands as it was.
TEST_F(PasteRequestTest, NoRegistrationOrUnnamedInstanceDoesNothing) {
  struct Row {
    const char* what;
    std::function<void()> spoil, mend;
  };
  const Row rows[] = {
      {"not registered", [] { plugin_id = 0; }, [] { plugin_id = kPluginId; }},
      {"the effect's layer cannot be had",
       [&] { host_.faults().fail_call("AEGP_GetEffectLayer", 1, Fault::error(PF_Err_BAD_CALLBACK_PARAM)); },
       [&] { host_.faults().clear_call("AEGP_GetEffectLayer"); }},
      {"the layer index cannot be had",
       [&] { host_.faults().fail_call("AEGP_GetLayerIndex", 1, Fault::error(PF_Err_BAD_CALLBACK_PARAM)); },
       [&] { host_.faults().clear_call("AEGP_GetLayerIndex"); }},
      {"the comp's item throws",
       [&] { host_.faults().fail_call("AEGP_GetItemFromComp", 1, Fault::throw_int(PF_Err_OUT_OF_MEMORY)); },
       [&] { host_.faults().clear_call("AEGP_GetItemFromComp"); }},
      {"the layer suite is missing", [&] { host_.faults().withdraw_suite("AEGP Layer Suite", 11); },
       [&] { host_.faults().restore_suite("AEGP Layer Suite", 11); }},
  };
  main_effect_copy_all();
  sky_match_camera(0.5, 0.7, 40);
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    const PasteRequest before = sentinel_request();
    paste_request = before;
    row.spoil();
    paste(P_ALL_SETTINGS, true);
    row.mend();
    EXPECT_TRUE(same_request(paste_request, before));
    EXPECT_TRUE(host_.ledger().balanced()) << host_.ledger().report();
    // Mended, the same click makes a request.
    paste(P_ALL_SETTINGS, true);
    EXPECT_FALSE(same_request(paste_request, before));
    EXPECT_EQ(paste_request.row, P_ALL_SETTINGS);
  }
}

// A host call that throws while the click is being resolved: the click does nothing, and nothing
// comes out of it.
TEST_F(PasteRequestTest, AHostCallThrowingWhileResolvingLeavesTheRequestAlone) {
  sky_match_camera(0.5, 0.7, 40);
  // The camera reads at click time go through the reference zoom, whose reads a throwing host
  // escapes from.
  for (int nth : {2, 10}) {
    SCOPED_TRACE(nth);
    const PasteRequest before = sentinel_request();
    paste_request = before;
    host_.faults().fail_call("AEGP_GetEffectCameraMatrix", nth, Fault::throw_int(PF_Err_OUT_OF_MEMORY));
    paste(P_CAMERA_SETTINGS);
    host_.faults().clear_call("AEGP_GetEffectCameraMatrix");
    EXPECT_TRUE(same_request(paste_request, before));
  }
}

// ---------------------------------------------------------------------------------------------------
// Horizon: Tilt, Angle of View and the cloud's position
// ---------------------------------------------------------------------------------------------------

TEST_F(PasteRequestTest, AngleOfViewFromSkyMatch) {
  struct Row {
    double stored;  // Sky Match's angle of view; 0: it found none
    double view;    // the view pasted and solved with
    bool entry;     // the Angle of View entry is written
  };
  const Row rows[] = {
      {200, 150, true}, {3, 5, true},     {0, 60, false},   {150, 150, true},
      {5, 5, true},     {47.5, 47.5, true}, {1e300, 150, true},
  };
  ASSERT_EQ(param(P_ANGLE_OF_VIEW), 60);  // the target's own
  ASSERT_EQ(param(P_TILT), 28);
  for (const Row& row : rows) {
    SCOPED_TRACE(row.stored);
    sky_match_camera(0.5, 0.7, row.stored);
    paste(P_CAMERA_SETTINGS);
    const ClipboardSlot& cam = paste_request.slots[kCamera];
    ASSERT_EQ(cam.valid, 1);
    if (row.entry) {
      EXPECT_EQ(cam.entries[kViewEntry].type, kEntryFloatSlider);
      EXPECT_EQ(cam.entries[kViewEntry].value[0], row.view);
    } else {
      EXPECT_EQ(cam.entries[kViewEntry].type, kEntryEmpty);
      EXPECT_EQ(cam.entries[kViewEntry].value[0], 0.0);
    }
    // The tilt is solved with the view pasted: it levels the ray through the horizon point.
    const double tilt = cam.entries[kTiltEntry].value[0];
    EXPECT_EQ(cam.entries[kTiltEntry].type, kEntryFloatSlider);
    EXPECT_TRUE(hundredths(tilt)) << tilt;
    EXPECT_NEAR(tilt, level_tilt(0.7, row.view), 0.005 + 1e-4);
    // The horizon stays as Sky Match measured it, and the cloud's position is carried.
    EXPECT_EQ(cam.horizon_x, 0.5);
    EXPECT_EQ(cam.horizon_y, 0.7);
    EXPECT_EQ(cam.angle_of_view, row.stored);
    EXPECT_EQ(cam.has_position, 1);
    // The rest of the slot's entries stay empty.
    for (int i : {0, 1, 3}) EXPECT_EQ(cam.entries[i].type, kEntryEmpty) << i;
  }
}

// The solved tilt is a hundredth of a degree, and at it the ray through the horizon point is level:
// it points down a hundredth below and up a hundredth above.
TEST_F(PasteRequestTest, SolvedTiltLevelsTheHorizonPoint) {
  struct Camera {
    const char* what;
    std::function<void()> arrange;
  };
  const Camera cameras[] = {
      {"no comp camera", [] {}},
      {"a turned user camera, tilt rule off",
       [&] {
         set(P_TILT_RULE, 0);
         set(P_LENS_MODEL, 0);
         add_camera("Camera 1", turned_pose(-15, 25, 8));
       }},
      {"the effect's own camera, pitched down and rolled",
       [&] {
         set(P_LENS_MODEL, 0);
         add_camera("Nimbrelle Camera", turned_pose(20, -10, -12));
       }},
  };
  struct Point {
    double x, y, view;
  };
  const Point points[] = {{0.5, 0.5, 60}, {0.2, 0.9, 30}, {0.8, 0.15, 120}, {0.5, 0.35, 75},
                          {0.05, 0.62, 10}};
  for (const Camera& camera : cameras) {
    SCOPED_TRACE(camera.what);
    camera.arrange();
    set(P_PAN, 30);
    for (const Point& p : points) {
      SCOPED_TRACE(std::to_string(p.x) + ", " + std::to_string(p.y) + " at " + std::to_string(p.view));
      const HorizonSolution h = solve(p.x, p.y, p.view);
      EXPECT_TRUE(hundredths(h.tilt)) << h.tilt;
      ASSERT_GT(h.tilt, -90);
      ASSERT_LT(h.tilt, 90);
      EXPECT_NEAR(elevation_through(h.tilt, p.view, p.x, p.y), 0, 2e-4);
      EXPECT_LT(elevation_through(h.tilt - 0.01, p.view, p.x, p.y), 0);
      EXPECT_GT(elevation_through(h.tilt + 0.01, p.view, p.x, p.y), 0);
    }
  }
}

TEST_F(PasteRequestTest, SolvedTiltWithoutCompCameraMatchesTheLevellingAngle) {
  const double views[] = {5, 30, 60, 90, 150};
  const double heights[] = {0.0, 0.3, 0.5, 0.77, 1.0, 2.5};
  for (double view : views) {
    for (double y : heights) {
      const HorizonSolution h = solve(0.3, y, view);
      EXPECT_TRUE(hundredths(h.tilt)) << h.tilt;
      EXPECT_NEAR(h.tilt, level_tilt(y, view), 0.005 + 1e-4) << view << " " << y;
    }
  }
}

// When the ray is level or above at Tilt -90 the answer is -90; when it is level or below at 90, 90.
// Neither needs a search: far fewer camera frames are built than the 60 halvings would take.
TEST_F(PasteRequestTest, ExtremeTiltsAreTakenWithoutSearching) {
  struct Row {
    const char* what;
    std::function<void()> arrange;
    double horizon_y;
    double tilt;
  };
  const double right[3] = {1, 0, 0}, down[3] = {0, 0, 1}, view[3] = {0, -1, 0};
  const Row rows[] = {
      // The effect's own camera looking straight up: at Tilt -90 it looks level, and a point above
      // the centre is above the horizon.
      // A point ever so far above the frame (below it) is seen along the frame's up (down) direction,
      // which is level only at Tilt -90 (90).
      {"far above the frame", [] {}, -1e17, -90},
      {"far below the frame", [] {}, 1e17, 90},
      // Last: the camera stays.
      {"camera looking up", [&] { add_camera("Nimbrelle Camera", rows_pose(right, down, view)); }, 0.3, -90},
  };
  set(P_LENS_MODEL, 0);
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    row.arrange();
    if (row.tilt < 0) {
      ASSERT_GE(elevation_through(-90, 60, 0.5, row.horizon_y), 0);
    } else {
      ASSERT_LT(elevation_through(-90, 60, 0.5, row.horizon_y), 0);
      ASSERT_LE(elevation_through(90, 60, 0.5, row.horizon_y), 0);
    }
    const int reads = host_.faults().calls("AEGP_GetEffectCameraMatrix");
    const HorizonSolution h = solve(0.5, row.horizon_y, 60);
    EXPECT_EQ(h.tilt, row.tilt);
    EXPECT_LT(host_.faults().calls("AEGP_GetEffectCameraMatrix") - reads, 60);
  }
}

// The cloud keeps its place relative to the camera: its offset along the old camera's axes becomes
// the same offset along the new camera's.
TEST_F(PasteRequestTest, CloudIsReExpressedForTheNewCamera) {
  struct Row {
    const char* what;
    double tilt, pan, view;   // the target's current camera
    double hx, hy, new_view;  // the horizon and the view pasted
    double along, right, up;  // the cloud's offset in the current camera's axes
  };
  const Row rows[] = {
      {"level again", 20, 30, 60, 0.5, 0.5, 60, 4000, 200, 1500},
      {"to a horizon low in the frame", 28, 0, 60, 0.5, 0.7, 60, 4700, -300, 2000},
      {"with a new view", -10, 200, 45, 0.4, 0.2, 100, 6000, 500, 4000},
  };
  set(P_ALTITUDE, 250);
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    set(P_TILT, row.tilt);
    set(P_PAN, row.pan);
    set(P_ANGLE_OF_VIEW, row.view);
    const OwnView a = own_view(row.tilt, row.pan, row.view, 250);
    const V3 p = a.origin + row.along * a.forward + row.right * a.right + row.up * a.up;
    set(P_POSITION_X, p.x);
    set(P_POSITION_Y, p.y);
    set(P_POSITION_Z, p.z);
    const HorizonSolution h = solve(row.hx, row.hy, row.new_view);
    EXPECT_NEAR(h.tilt, level_tilt(row.hy, row.new_view), 0.005 + 1e-4);
    const OwnView b = own_view(h.tilt, row.pan, row.new_view, 250);
    const V3 want = b.origin + row.along * b.forward + row.right * b.right + row.up * b.up;
    ASSERT_GT(want.y - b.origin.y, 1.05 * 1100) << "the row must not need a lift";
    // Whole metres, the nearest to where the cloud belongs.
    for (const auto& c : {std::make_pair(h.position_x, want.x), std::make_pair(h.position_y, want.y),
                          std::make_pair(h.position_z, want.z)}) {
      EXPECT_EQ(c.first, std::floor(c.first));
      EXPECT_NEAR(c.first, c.second, 0.5 + 1e-3);
    }
  }
}

// The same under a comp camera that is turned and rolled, whose right axis turns with the tilt too:
// the cloud's offsets along the old camera's right, up and forward axes are its offsets along the
// new camera's.
TEST_F(PasteRequestTest, CloudIsReExpressedUnderARolledCompCamera) {
  set(P_TILT_RULE, 0);
  set(P_LENS_MODEL, 0);
  set(P_PAN, 15);
  set(P_TILT, 12);
  add_camera("Camera 1", turned_pose(-10, 20, 25));
  const NBParams a = frame_at(12, 60, {0, 0, 0});
  const V3 ao{a.camX, a.camY, a.camZ}, af{a.fwdX, a.fwdY, a.fwdZ}, ar{a.rightX, a.rightY, a.rightZ},
      au{a.upX, a.upY, a.upZ};
  const double along = 5000, right = -700, up = 5000;
  const V3 p = ao + along * af + right * ar + up * au;
  set(P_POSITION_X, p.x);
  set(P_POSITION_Y, p.y);
  set(P_POSITION_Z, p.z);
  const HorizonSolution h = solve(0.35, 0.1, 70);
  EXPECT_TRUE(hundredths(h.tilt));
  const NBParams b = frame_at(h.tilt, 70, p);
  const V3 bo{b.camX, b.camY, b.camZ}, bf{b.fwdX, b.fwdY, b.fwdZ}, br{b.rightX, b.rightY, b.rightZ},
      bu{b.upX, b.upY, b.upZ};
  // The right axis is not the same for both tilts, so the row tells the axes apart.
  ASSERT_LT(dot(ar, br), 0.99);
  const V3 d{h.position_x - bo.x, h.position_y - bo.y, h.position_z - bo.z};
  ASSERT_GT(d.y, 1.05 * 1100) << "the row must not need a lift";
  // Whole metres move each offset by less than a metre.
  EXPECT_NEAR(dot(d, br), right, 1.0);
  EXPECT_NEAR(dot(d, bu), up, 1.0);
  EXPECT_NEAR(dot(d, bf), along, 1.0);
}

TEST_F(PasteRequestTest, CloudIsLiftedClearOfTheCamera) {
  struct Row {
    const char* what;
    int formation;  // 1 Cloud, 2 Ground Fog
    double radius_y;
    V3 p, want;
  };
  // The camera stands at (0, 100, 0) and looks level before and after (Tilt 0, horizon at the
  // centre), so the cloud's place relative to it does not change; only the lift moves it.
  const Row rows[] = {
      {"10 m above: along the line of sight to 1155 m", 1, 1100, {40, 110, 5000}, {4620, 1255, 577500}},
      {"1154 m above: just too low", 1, 1100, {0, 1254, 2308}, {0, 1255, 2310}},
      {"1155 m above: clear", 1, 1100, {0, 1255, 2308}, {0, 1255, 2308}},
      {"well above", 1, 1100, {300, 2100, 4000}, {300, 2100, 4000}},
      {"a smaller cloud clears sooner", 1, 200, {0, 150, 1000}, {0, 310, 4200}},
      {"2 mm above: still along the line of sight", 1, 1100, {0, 100.002, 1}, {0, 1255, 577500}},
      {"level with the camera: straight up", 1, 1100, {300, 100, 4000}, {300, 1255, 4000}},
      {"half a millimetre above: straight up", 1, 1100, {7, 100.0005, 20}, {7, 1255, 20}},
      {"below the camera: straight up", 1, 1100, {300, -500, -4000}, {300, 1255, -4000}},
      {"fog 10 m above: not lifted", 2, 1100, {40, 110, 5000}, {40, 110, 5000}},
      {"fog below the camera: not lifted", 2, 1100, {300, -500, 4000}, {300, -500, 4000}},
      {"whole metres, halves up", 1, 1100, {-0.5, 2600.5, 4700.49}, {0, 2601, 4700}},
  };
  set(P_TILT, 0);
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    set(P_FORMATION, row.formation);
    set(P_RADIUS_Y, row.radius_y);
    set(P_POSITION_X, row.p.x);
    set(P_POSITION_Y, row.p.y);
    set(P_POSITION_Z, row.p.z);
    const HorizonSolution h = solve(0.5, 0.5, 60);
    EXPECT_EQ(h.tilt, 0.0);
    EXPECT_EQ(h.position_x, row.want.x);
    EXPECT_EQ(h.position_y, row.want.y);
    EXPECT_EQ(h.position_z, row.want.z);
  }
}

// With the tilt rule in force and a user camera active, the camera sets the vertical view: Tilt and
// Position are pasted as they are, though the request still carries them.
TEST_F(PasteRequestTest, TiltRuleKeepsTiltAndPosition) {
  struct Row {
    const char* camera;  // the active camera's name; null: none
    double tilt_rule;
    bool kept;
  };
  const Row rows[] = {
      {"Camera 1", 1, true},
      {"Camera 1", 0, false},          // the rule is off
      {"Nimbrelle Camera", 1, false},  // the effect's own camera does not rule the tilt
      {nullptr, 1, false},             // no camera
  };
  set(P_LENS_MODEL, 0);
  set(P_POSITION_X, 0.4);
  set(P_POSITION_Y, 110);  // low enough to be lifted when solved
  set(P_POSITION_Z, 5000.7);
  for (const Row& row : rows) {
    SCOPED_TRACE(std::string(row.camera ? row.camera : "no camera") + " rule " +
                 std::to_string(row.tilt_rule));
    set(P_TILT_RULE, row.tilt_rule);
    nbth::Layer* cam = nullptr;
    if (row.camera != nullptr) cam = &add_camera(row.camera, turned_pose(-5, 0, 0));
    sky_match_camera(0.5, 0.7, 200);
    paste(P_CAMERA_SETTINGS);
    const ClipboardSlot& slot = paste_request.slots[kCamera];
    ASSERT_EQ(slot.valid, 1);
    EXPECT_EQ(slot.has_position, 1);
    EXPECT_EQ(slot.entries[kViewEntry].value[0], 150.0);  // the view is pasted either way
    const double tilt = slot.entries[kTiltEntry].value[0];
    if (row.kept) {
      EXPECT_EQ(tilt, 28.0);
      EXPECT_EQ(slot.position_x, 0.4);
      EXPECT_EQ(slot.position_y, 110.0);
      EXPECT_EQ(slot.position_z, 5000.7);
    } else {
      EXPECT_NE(tilt, 28.0);
      EXPECT_TRUE(hundredths(tilt));
      // Re-expressed for the solved tilt, the cloud is too low and is lifted to 1155 m above the
      // camera (which stands at 100 m), in whole metres.
      EXPECT_EQ(slot.position_y, 1255.0);
      EXPECT_EQ(slot.position_z, std::floor(slot.position_z));
    }
    if (cam != nullptr) cam->video = false;  // gone for the next row
  }
}

// ---------------------------------------------------------------------------------------------------
// Sun
// ---------------------------------------------------------------------------------------------------

TEST_F(PasteRequestTest, SunPointBecomesDirectionAndElevation) {
  struct Row {
    double tilt, pan;            // the target's camera
    double direction, elevation;  // where the sun is seen
    double want_direction, want_elevation;
  };
  const Row rows[] = {
      {0, 0, 0, 20, 0, 20},
      {0, 0, -45, 10, 315, 10},      // a negative direction is stored from 0 to 360
      {0, 0, 30, -30, 30, -15},      // never lower than -15
      {0, 0, -10, -14.5, 350, -14.5},
      {28, 30, 50, 35, 50, 35},
      {28, 30, 10, 75, 10, 75},
      {-10, 200, -170, 5, 190, 5},
  };
  set(P_ANGLE_OF_VIEW, 60);
  for (const Row& row : rows) {
    SCOPED_TRACE(std::to_string(row.direction) + ", " + std::to_string(row.elevation));
    set(P_TILT, row.tilt);
    set(P_PAN, row.pan);
    const OwnView v = own_view(row.tilt, row.pan, 60, 100);
    const double d = row.direction * kDeg, e = row.elevation * kDeg;
    double x, y;
    point_seen_along(v, {std::cos(e) * std::sin(d), std::sin(e), std::cos(e) * std::cos(d)}, &x, &y);
    sky_match_sun(x, y);
    paste(P_LIGHTING_SETTINGS);
    const ClipboardSlot& slot = paste_request.slots[kLighting];
    ASSERT_EQ(slot.valid, 1);
    EXPECT_EQ(slot.entries[kSunDirEntry].type, kEntryAngle);
    EXPECT_NEAR(slot.entries[kSunDirEntry].value[0], row.want_direction, 1e-3);
    EXPECT_EQ(slot.entries[kSunElevEntry].type, kEntryFloatSlider);
    EXPECT_NEAR(slot.entries[kSunElevEntry].value[0], row.want_elevation, 1e-3);
    // Copy Sky's values in the same slot go with it.
    EXPECT_TRUE(same_entry(slot.entries[kSunColorEntry], clipboard[kLighting].entries[kSunColorEntry]));
    EXPECT_TRUE(same_entry(slot.entries[kLightModelEntry], clipboard[kLighting].entries[kLightModelEntry]));
    // No horizon: the position is not carried.
    EXPECT_EQ(slot.has_position, 0);
  }
}

// A sun whose ray gives no direction is left out of the paste; the rest of the request stands.
TEST_F(PasteRequestTest, ASunWithoutADirectionIsDropped) {
  struct Row {
    double x, y;
    bool kept;
  };
  const Row rows[] = {
      {0.5, 0.3, true},   {kNaN, 0.5, false},  {0.5, kNaN, false}, {kInf, 0.5, false},
      {0.5, -kInf, false}, {-kInf, kInf, false},
  };
  // A turned camera, so an infinite point makes infinite ray components (not 0 x infinity), whose
  // angles would be made up.
  set(P_TILT, 10);
  set(P_PAN, 30);
  for (const Row& row : rows) {
    SCOPED_TRACE(std::to_string(row.x) + ", " + std::to_string(row.y));
    main_effect_copy_all();
    sky_match_sun(row.x, row.y);
    sky_match_camera(0.5, 0.6, 0);
    paste(P_ALL_SETTINGS);
    EXPECT_EQ(paste_request.pending, 1);
    EXPECT_EQ(paste_request.slots[kLighting].valid, row.kept ? 1 : 0);
    for (int s : {kMaterial, kMotion, kCamera, kSky, kStyle}) EXPECT_EQ(paste_request.slots[s].valid, 1) << s;
    EXPECT_EQ(paste_request.slots[kCamera].has_position, 1);
    if (row.kept) {
      const ClipboardEntry& elev = paste_request.slots[kLighting].entries[kSunElevEntry];
      EXPECT_TRUE(std::isfinite(elev.value[0]));
    }
  }
}

// A Camera paste from Sky Match brings that same Sky Match's sun with it: the Lighting slot holding
// only Sun Direction and Sun Elevation, resolved for the camera the horizon gives.
TEST_F(PasteRequestTest, CameraPasteBringsTheSameSkyMatchsSun) {
  set(P_PAN, 30);
  ASSERT_EQ(param(P_TILT), 28);
  sky_match_camera(0.5, 0.7, 0);
  // The sun at the centre of the frame: it is seen straight ahead, so its elevation is the tilt.
  sky_match_sun(0.5, 0.5);
  paste(P_CAMERA_SETTINGS);
  const ClipboardSlot& cam = paste_request.slots[kCamera];
  const ClipboardSlot& sun = paste_request.slots[kLighting];
  ASSERT_EQ(cam.valid, 1);
  ASSERT_EQ(sun.valid, 1);
  const double tilt = cam.entries[kTiltEntry].value[0];
  EXPECT_NEAR(tilt, level_tilt(0.7, 60), 0.0051);
  EXPECT_EQ(sun.entries[kSunDirEntry].type, kEntryAngle);
  EXPECT_NEAR(sun.entries[kSunDirEntry].value[0], 30, 1e-3);
  EXPECT_EQ(sun.entries[kSunElevEntry].type, kEntryFloatSlider);
  EXPECT_NEAR(sun.entries[kSunElevEntry].value[0], tilt, 1e-3);
  for (int i = 2; i < kClipboardEntries; ++i) EXPECT_EQ(sun.entries[i].type, kEntryEmpty) << i;
  EXPECT_TRUE(same_owner(sun.owner, sky_match_owner()));
  EXPECT_EQ(sun.from_sky_match, 1);
  for (int s : {kMaterial, kMotion, kSky, kStyle}) EXPECT_EQ(paste_request.slots[s].valid, 0) << s;
}

// Which suns come along with a pasted horizon, and how the Lighting slot then reads.
TEST_F(PasteRequestTest, WhichSunComesAlong) {
  struct Row {
    const char* what;
    int32_t row;
    std::function<void(ClipboardSlot& cam, ClipboardSlot& light)> arrange;
    bool lighting;  // the Lighting slot is in the request
    bool sun_only;  // holding only the sun's entries
  };
  const Row rows[] = {
      {"the same Sky Match", P_CAMERA_SETTINGS, [](ClipboardSlot&, ClipboardSlot&) {}, true, true},
      {"the same instance at another layer index", P_CAMERA_SETTINGS,
       [](ClipboardSlot&, ClipboardSlot& l) { l.owner.layer_index += 3; }, true, true},
      {"another effect index", P_CAMERA_SETTINGS,
       [](ClipboardSlot&, ClipboardSlot& l) { l.owner.effect_index += 1; }, false, false},
      {"another layer ID", P_CAMERA_SETTINGS, [](ClipboardSlot&, ClipboardSlot& l) { l.owner.layer_id += 1; },
       false, false},
      {"another comp", P_CAMERA_SETTINGS, [](ClipboardSlot&, ClipboardSlot& l) { l.owner.comp_item_id += 1; },
       false, false},
      {"not from Sky Match", P_CAMERA_SETTINGS, [](ClipboardSlot&, ClipboardSlot& l) { l.from_sky_match = 0; },
       false, false},
      {"no sun", P_CAMERA_SETTINGS, [](ClipboardSlot&, ClipboardSlot& l) { l.has_sun = 0; }, false, false},
      {"Lighting slot empty", P_CAMERA_SETTINGS, [](ClipboardSlot&, ClipboardSlot& l) { l.valid = 0; }, false,
       false},
      {"no horizon pasted", P_CAMERA_SETTINGS, [](ClipboardSlot& c, ClipboardSlot&) { c.has_horizon = 0; },
       false, false},
      {"Lighting in the row: all of it", P_ALL_SETTINGS, [](ClipboardSlot&, ClipboardSlot&) {}, true, false},
      {"Lighting pasted alone", P_LIGHTING_SETTINGS, [](ClipboardSlot&, ClipboardSlot&) {}, true, false},
      {"Sky pasted: no horizon in the row", P_SKY_SETTINGS, [](ClipboardSlot&, ClipboardSlot&) {}, false,
       false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    main_effect_copy_all();
    sky_match_camera(0.5, 0.7, 0);
    sky_match_sun(0.5, 0.5);
    row.arrange(clipboard[kCamera], clipboard[kLighting]);
    paste(row.row);
    const ClipboardSlot& sun = paste_request.slots[kLighting];
    ASSERT_EQ(sun.valid, row.lighting ? 1 : 0);
    if (!row.lighting) continue;
    EXPECT_EQ(sun.entries[kSunDirEntry].type, kEntryAngle);
    EXPECT_EQ(sun.entries[kSunElevEntry].type, kEntryFloatSlider);
    for (int i = 2; i < kClipboardEntries; ++i) {
      if (row.sun_only) {
        EXPECT_EQ(sun.entries[i].type, kEntryEmpty) << i;
      } else {
        EXPECT_TRUE(same_entry(sun.entries[i], clipboard[kLighting].entries[i])) << i;
      }
    }
    // Resolved for the camera the pasted horizon gives when there is one, else the current one.
    const bool horizon = row.row == P_CAMERA_SETTINGS || row.row == P_ALL_SETTINGS;
    EXPECT_NEAR(sun.entries[kSunElevEntry].value[0], horizon ? level_tilt(0.7, 60) : 28.0, 0.0051);
  }
}

}  // namespace
