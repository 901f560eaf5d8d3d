// The main effect's settings rows as custom-UI controls: hit testing, clicks, drags, cursor moves
// with and without Alt, and the drawing the DRAWBOT recorder of the simulated host sees. The
// plug-in's code is linked in (so a test can hold Alt down and read the row state) and driven
// through EffectMain with the host's event records; the last tests load the built deliverables.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "effect/param_index.h"
#include "exchange/alt_key.h"
#include "exchange/clipboard.h"
#include "exchange/paste_request.h"
#include "exchange/settings_row_ui.h"
#include "linked_plugin.h"
#include "testhost/custom_ui.h"
#include "testhost/drawbot.h"

namespace {

using nbth::DrawOp;
using nbth::DrawPathOp;
using nbth::EventResult;
using nbth::Withhold;

// SetUp puts the same id into the host's list of registrations and into the plug-in's own
// plugin_id. The two must agree, so both take it from here.
constexpr AEGP_PluginID kPluginId = 0x4E42;
// The order counts: LoadedRow compares the panel's list of custom-UI controls with this array
// element by element, so a row that moves in the parameter list has to move here too. The other
// tests only loop over it.
constexpr int32_t kRows[] = {P_ALL_SETTINGS,      P_MATERIAL_SETTINGS, P_MOTION_SETTINGS,
                             P_CAMERA_SETTINGS,   P_LIGHTING_SETTINGS, P_SKY_SETTINGS,
                             P_STYLE_SETTINGS};

// The Alt key as the operating system would report it at draw time.
bool g_alt_down = false;
// A plain function over a global, so a test can change the key between an event and the draw that
// follows. It is separate from the modifiers an event carries: a row reads Link only when both the
// Alt stored from an event and this probe say so, and a test that wants Link sets both.
bool alt_probe() { return g_alt_down; }

// Finds the clipboard slot whose copy group belongs to the row, or -1 if no group names it.
// fill_slot_of asserts on the -1, while owner_made_up and several tests index the clipboard with
// the result directly, so they must pass a row that has a slot of its own.
int slot_of_row(int32_t row) {
  for (int s = 0; s < kClipboardSlots; ++s) {
    if (copy_groups[s].row == row) return s;
  }
  return -1;
}

// An absolute tolerance, wide enough for float rounding at the coordinates used here, a few
// hundred pixels at most. A NaN on either side makes the comparison false, so a NaN coordinate
// fails the test.
bool near(float a, float b) { return std::fabs(a - b) <= 1e-4f; }

// The rounded rectangle a button of `r` should be outlined with: corners inset half a pixel,
// radius 3, control points 1.3431 from each corner along the edges.
std::vector<DrawPathOp> expected_outline(const PF_LRect& r) {
  // The half-pixel inset lets a stroke one pixel wide cover whole pixels instead of straddling
  // two. For the rectangle {14, 202, 92, 222} it gives x from 14.5 to 91.5 and y from 202.5 to
  // 221.5.
  const float x0 = r.left + 0.5f, x1 = r.right - 0.5f, y0 = r.top + 0.5f, y1 = r.bottom - 0.5f;
  // The usual cubic approximation of a quarter circle puts the control points 0.5523 of the radius
  // away from the ends of the arc, so measured from the corner they lie at 3 * (1 - 0.5523) =
  // 1.3431.
  const float k = 1.3431f;
  using K = DrawPathOp::Kind;
  // Starts just right of the top left corner and runs clockwise on screen, where y grows
  // downwards: one edge, then one corner, four times over. expect_path compares by position, so a
  // path with the same shape but another starting point or direction does not match.
  return {
      {K::Move, {{x0 + 3, y0}}},
      {K::Line, {{x1 - 3, y0}}},
      {K::Bezier, {{x1 - k, y0}, {x1, y0 + k}, {x1, y0 + 3}}},
      {K::Line, {{x1, y1 - 3}}},
      {K::Bezier, {{x1, y1 - k}, {x1 - k, y1}, {x1 - 3, y1}}},
      {K::Line, {{x0 + 3, y1}}},
      {K::Bezier, {{x0 + k, y1}, {x0, y1 - k}, {x0, y1 - 3}}},
      {K::Line, {{x0, y0 + 3}}},
      {K::Bezier, {{x0, y0 + k}, {x0 + k, y0}, {x0 + 3, y0}}},
      {K::Close, {}},
  };
}

// Compares kind and coordinates element by element. The size check is fatal because the loop
// indexes both vectors; it leaves only this helper, and the calling test goes on with its own
// checks.
void expect_path(const nbth::DrawPath& got, const std::vector<DrawPathOp>& want) {
  ASSERT_EQ(got.size(), want.size());
  for (size_t i = 0; i < want.size(); ++i) {
    SCOPED_TRACE("path element " + std::to_string(i));
    EXPECT_EQ(got[i].kind, want[i].kind);
    // A Bezier carries two control points and an end point, a Close carries none, and Move and
    // Line carry one. Limiting the comparison to these keeps the unused entries of p out of it.
    const int points = want[i].kind == DrawPathOp::Kind::Bezier
                           ? 3
                           : (want[i].kind == DrawPathOp::Kind::Close ? 0 : 1);
    for (int p = 0; p < points; ++p) {
      EXPECT_TRUE(near(got[i].p[p].x, want[i].p[p].x)) << got[i].p[p].x << " vs " << want[i].p[p].x;
      EXPECT_TRUE(near(got[i].p[p].y, want[i].p[p].y)) << got[i].p[p].y << " vs " << want[i].p[p].y;
    }
  }
}

// Channels from 0 to 1, the scale of the DRAWBOT colours they are compared with. Alpha is left out
// because the theme gives none; expect_color asks for 1 instead.
struct Rgb {
  float r, g, b;
};

// Fixture for the tests that drive the linked plug-in. Its globals (row_button_state,
// paste_request, clipboard, plugin_id) live as long as the process, so each test has to start from
// a known state and leave one behind, or its result would depend on the order of the tests.
class SettingsRowTest : public ::testing::Test {
 protected:
  // Clears the plug-in's global state first, then builds the host side in order of dependence:
  // plug-in, composition, layer, effect instance, panel. If the instance cannot be created the
  // fatal assertion ends SetUp, and googletest skips the test body but still runs TearDown.
  void SetUp() override {
    reset_plugin_process_state();
    row_button_state = kRowButtonStateAtLoad;
    paste_request = PasteRequest{};
    // Zeroing the whole slot sets valid to 0, which is what disables Paste. Tests that loop over
    // cases repeat this line so that a Copy from one case cannot enable Paste in the next.
    for (ClipboardSlot& slot : clipboard) std::memset(&slot, 0, sizeof slot);
    g_alt_down = false;
    set_alt_key_probe(&alt_probe);

    plugin_ = &host_.adopt(linked_plugin());
    nbth::Project& project = host_.project();
    comp_ = &project.add_comp(1920, 1080);
    clouds_ = &project.add_solid(*comp_, "Clouds");
    fx_ = &host_.apply(*plugin_, "VantorellNimbrelleH");
    ASSERT_EQ(host_.create_instance(*fx_).err, PF_Err_NONE);
    // The instance now sits on a layer of a composition, and with the registration and plugin_id
    // below, Copy finds the plug-in registered. LoadedRow does without the registration.
    project.attach_effect(*clouds_, *fx_);
    project.registrations.push_back({"Nimbrelle", kPluginId, nullptr});
    plugin_id = kPluginId;
    panel_ = std::make_unique<nbth::EffectPanel>(host_, *fx_);
  }

  // Runs after each test of the fixture, so each of them also proves that no drawing object stayed
  // alive, that the recorder refused nothing and that the host's ledger balances. A test that
  // acquires a suite itself must therefore release it.
  void TearDown() override {
    EXPECT_EQ(host_.drawbot().live_objects(), 0);
    // The streamed part is evaluated only when the expectation fails, so front() is not called on
    // an empty list.
    EXPECT_TRUE(host_.drawbot().errors().empty()) << host_.drawbot().errors().front();
    EXPECT_TRUE(host_.ledger().balanced()) << host_.ledger().report();
    // Takes the probe away again, so that nothing run later in the process reads g_alt_down
    // through a test's leftover setting.
    set_alt_key_probe(nullptr);
    row_button_state = kRowButtonStateAtLoad;
    paste_request = PasteRequest{};
    reset_plugin_process_state();
  }

  // A theme colour as the host gives it, through its own App suite.
  Rgb theme(PF_App_ColorType type) {
    // Acquire and release are paired here because TearDown checks the ledger. The call also leaves
    // its mark in the host's app_colors_read list, which matters to a test that inspects that
    // list.
    const void* suite = nullptr;
    EXPECT_EQ(host_.basic_suite()->AcquireSuite(kPFAppSuite, kPFAppSuiteVersion1, &suite), kSPNoError);
    PF_App_Color c{};
    EXPECT_EQ(static_cast<const PFAppSuite1*>(suite)->PF_AppGetColor(type, &c), PF_Err_NONE);
    host_.basic_suite()->ReleaseSuite(kPFAppSuite, kPFAppSuiteVersion1);
    // The theme's channels are 16-bit, so 65535 becomes 1.0 and 0 stays 0.
    return Rgb{c.red / 65535.0f, c.green / 65535.0f, c.blue / 65535.0f};
  }
  // Compares for exact equality, not with near: the plug-in has to arrive at the very same float
  // as theme() does for the same channel. Alpha must be fully opaque.
  void expect_color(const DRAWBOT_ColorRGBA& got, PF_App_ColorType type) {
    const Rgb want = theme(type);
    EXPECT_EQ(got.red, want.r) << "colour " << type;
    EXPECT_EQ(got.green, want.g) << "colour " << type;
    EXPECT_EQ(got.blue, want.b) << "colour " << type;
    EXPECT_EQ(got.alpha, 1.0f);
  }

  // A Copy of a row from this instance, made without the row's buttons, with a made-up owner: a
  // second Copy into the slot would show by rewriting it.
  void fill_slot_of(int32_t row) {
    // The parameter definitions are copied first and their addresses taken in a second loop.
    // Taking them while defs still grows would leave dangling pointers as soon as the vector moves
    // its storage.
    std::vector<PF_ParamDef> defs;
    for (const nbth::ParamSlot& slot : fx_->params) defs.push_back(slot.def);
    std::vector<PF_ParamDef*> pointers;
    for (PF_ParamDef& d : defs) pointers.push_back(&d);
    // Terminates the pointer list with a null entry after the last parameter.
    pointers.push_back(nullptr);
    const PF_InData in = host_.make_in_data(*fx_);
    // Calls the copy routine directly instead of sending a click, so row_button_state and the list
    // of invalidations stay untouched and a test can check both for the effect of its own events.
    copy_group_settings(&in, pointers.data(), row);
    const int s = slot_of_row(row);
    ASSERT_GE(s, 0);
    ASSERT_EQ(clipboard[s].valid, 1);
    // Written after the Copy, which filled in a real owner. The slot stays valid with its copied
    // values; only the owner becomes recognisable.
    clipboard[s].owner = kMadeUpOwner;
  }
  // Four different negative numbers, so that a genuine owner is not mistaken for it and swapped
  // fields would show. owner_made_up spells out the same four values, so a change here needs one
  // there.
  static constexpr ClipboardOwner kMadeUpOwner = {-7, -8, -9, -10};
  // True as long as nothing has been copied into the row's slot since fill_slot_of. Checking valid
  // would not do, because a second Copy leaves it at 1.
  bool owner_made_up(int32_t row) {
    const ClipboardOwner& o = clipboard[slot_of_row(row)].owner;
    return o.comp_item_id == -7 && o.layer_id == -8 && o.layer_index == -9 && o.effect_index == -10;
  }

  // Draws one row and returns what it drew.
  std::vector<DrawOp> draw_row(int32_t row, EventResult* result = nullptr) {
    // Starts from an empty recording, so the operations returned belong to this draw alone.
    host_.drawbot().clear_drawing();
    EventResult r = panel_->draw(row);
    EXPECT_EQ(r.command.err, PF_Err_NONE);
    if (result != nullptr) *result = r;
    // Filtered by the panel's context, which keeps the drawing of a second panel on the same host
    // out of the result.
    return host_.drawbot().ops_of(panel_->context());
  }

  // The second button's label of a row as drawn now.
  std::string second_label(int32_t row) {
    // Really draws the row, so the label depends on row_button_state and on the Alt probe at this
    // moment, not on what they were at the last event.
    const std::vector<DrawOp> ops = draw_row(row);
    // A row that draws fully makes seven operations: fill, stroke and text for each of the two
    // buttons, then the hint. Any other count comes back as a readable text, which fails the
    // caller's comparison and shows the count, instead of indexing past the end.
    if (ops.size() != 7) return "<" + std::to_string(ops.size()) + " operations>";
    // The second button's operations start at 3, and its text is the third of them: 3 + 2 = 5.
    return ops[5].text_bytes();
  }

  // A point in the middle of a row (on neither button).
  PF_Point inside(int32_t row) const {
    const PF_Rect f = panel_->frame(row);
    // Misses the buttons both ways: 83 lies in the gap between them (79 to 86), and 30 lies below
    // their bottom edge at 22.
    return PF_Point{f.left + 83, f.top + 30};
  }

  // Compares all four fields, so a handler that rewrites just one of them, such as the remembered
  // row, is caught.
  bool same_state(const RowButtonState& a, const RowButtonState& b) {
    return a.context == b.context && a.row == b.row && a.alt == b.alt && a.pressed == b.pressed;
  }

  // A click that the row took as its own and did nothing else with: no press, no paste request,
  // no redraw, the state as it was before.
  void expect_click_only_handled(const EventResult& r, const RowButtonState& before) {
    // Expects the list of invalidations to have been empty before the click, since it is not
    // cleared here. The caller passes the state it set beforehand; one that differs from what the
    // click would store makes the check sharper.
    EXPECT_EQ(r.command.err, PF_Err_NONE);
    EXPECT_EQ(r.event.evt_out_flags, PF_EO_HANDLED_EVENT);
    EXPECT_EQ(r.event.u.do_click.send_drag, 0);
    EXPECT_TRUE(same_state(row_button_state, before));
    EXPECT_EQ(paste_request.pending, 0);
    EXPECT_TRUE(host_.project().invalidations.empty());
  }

  // Declared first and so destroyed last: the pointers below refer to objects the host's side
  // holds, and panel_, declared last, goes before the host it was built on.
  nbth::Host host_;
  nbth::Plugin* plugin_ = nullptr;
  nbth::Comp* comp_ = nullptr;
  nbth::Layer* clouds_ = nullptr;
  nbth::EffectInstance* fx_ = nullptr;
  std::unique_ptr<nbth::EffectPanel> panel_;
};

// ---------------------------------------------------------------------------------------------------
// Hit testing
// ---------------------------------------------------------------------------------------------------

TEST(RowHitTest, ButtonEdges) {
  // A frame away from the origin, so that a test against fixed coordinates shows.
  PF_EventExtra e{};
  e.effect_win.current_frame = PF_Rect{37, 91, 37 + 166, 91 + 40};
  // The cases are offsets from this corner, while the hit test receives absolute points and has to
  // take the frame from the event.
  const A_long L = 37, T = 91;
  struct Case {
    A_long dx, dy;
    int32_t want;
  };
  // Right and bottom edges are exclusive. Across, the 166 pixels divide into 1 of margin, 78 for
  // Copy (1 to 78), a gap of 8 (79 to 86), 78 for Paste (87 to 164) and 1 of margin. Down, a
  // button covers 2 to 21, 20 pixels. Each edge is tried on both of its sides.
  const Case cases[] = {
      {0, 12, kNoButton},  {1, 12, kCopyButton},  {78, 12, kCopyButton}, {79, 12, kNoButton},
      {86, 12, kNoButton}, {87, 12, kPasteButton}, {164, 12, kPasteButton}, {165, 12, kNoButton},
      {-1, 12, kNoButton},
      // The top and bottom edges, for each button.
      {40, 1, kNoButton},  {40, 2, kCopyButton},  {40, 21, kCopyButton}, {40, 22, kNoButton},
      {120, 1, kNoButton}, {120, 2, kPasteButton}, {120, 21, kPasteButton}, {120, 22, kNoButton},
      // The hint line under the buttons is no button.
      {40, 30, kNoButton}, {120, 39, kNoButton},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(hit_test_row_buttons(&e, PF_Point{L + c.dx, T + c.dy}), c.want)
        << "left+" << c.dx << ", top+" << c.dy;
  }
}

// The rectangles used for drawing must agree with the hit test above. From a frame at 37, 91, Copy
// starts at 37 + 1 = 38 and ends at 38 + 78 = 116, Paste starts at 37 + 87 = 124, and both run
// from 91 + 2 = 93 to 113. Offset 78 is x 115, still inside; offset 79 is x 116, the exclusive
// right edge.
TEST(RowHitTest, ButtonRectangles) {
  const PF_Rect frame{37, 91, 37 + 166, 91 + 40};
  const PF_LRect copy = row_button_rect(frame, kCopyButton);
  const PF_LRect paste = row_button_rect(frame, kPasteButton);
  EXPECT_EQ(copy.left, 38);
  EXPECT_EQ(copy.top, 93);
  EXPECT_EQ(copy.right, 116);
  EXPECT_EQ(copy.bottom, 113);
  EXPECT_EQ(paste.left, 124);
  EXPECT_EQ(paste.top, 93);
  EXPECT_EQ(paste.right, 202);
  EXPECT_EQ(paste.bottom, 113);
}

TEST(RowHitTest, SettingsRows) {
  for (int32_t row : kRows) EXPECT_TRUE(is_settings_row(row)) << row;
  // These are bare indices, not names. If the parameter list is renumbered so that one of them
  // becomes a settings row, this list has to change as well.
  for (int32_t other : {0, 1, 4, 6, 36, 38, 57, 97, 104, 3, 11, 13}) {
    EXPECT_FALSE(is_settings_row(other)) << other;
  }
}

// ---------------------------------------------------------------------------------------------------
// The recorder the drawing tests rely on
// ---------------------------------------------------------------------------------------------------

TEST(DrawbotRecorder, CatchesObjectsKeptReleasedTwiceOrUsedAfterRelease) {
  // Uses a host of its own and no plug-in. The other drawing tests trust the recorder to notice a
  // leak or a misuse; here the misuse is committed on purpose to show that it is noticed. The
  // fixture cannot serve, because its TearDown demands an empty error list.
  nbth::Host host;
  PF_ContextH context = host.drawbot().new_context("panel");
  // Each call adds one acquisition to the ledger. The lambda does not release, so the end of the
  // test has to give back every suite under the version it was acquired with.
  auto acquire = [&](const char* name, int32_t version) {
    const void* suite = nullptr;
    EXPECT_EQ(host.basic_suite()->AcquireSuite(name, version, &suite), kSPNoError);
    return suite;
  };
  auto custom_ui = static_cast<const PF_EffectCustomUISuite1*>(
      acquire(kPFEffectCustomUISuite, kPFEffectCustomUISuiteVersion1));
  auto draw = static_cast<const DRAWBOT_DrawbotSuite1*>(
      acquire(kDRAWBOT_DrawSuite, kDRAWBOT_DrawSuite_Version1));
  auto supplier_suite = static_cast<const DRAWBOT_SupplierSuite1*>(
      acquire(kDRAWBOT_SupplierSuite, kDRAWBOT_SupplierSuite_Version1));
  auto surface_suite = static_cast<const DRAWBOT_SurfaceSuite2*>(
      acquire(kDRAWBOT_SurfaceSuite, kDRAWBOT_SurfaceSuite_Version2));

  DRAWBOT_DrawRef ref = nullptr;
  // The reference leads to both the supplier, which makes objects, and the surface, which is drawn
  // on. Everything below needs these three, hence the fatal assertions.
  ASSERT_EQ(custom_ui->PF_GetDrawingReference(context, &ref), PF_Err_NONE);
  DRAWBOT_SupplierRef supplier = nullptr;
  DRAWBOT_SurfaceRef surface = nullptr;
  ASSERT_EQ(draw->GetSupplier(ref, &supplier), kSPNoError);
  ASSERT_EQ(draw->GetSurface(ref, &surface), kSPNoError);
  const DRAWBOT_ColorRGBA red{1, 0, 0, 1};
  DRAWBOT_PenRef pen = nullptr;
  DRAWBOT_PathRef path = nullptr;
  ASSERT_EQ(supplier_suite->NewPen(supplier, &red, 2.0f, &pen), kSPNoError);
  ASSERT_EQ(supplier_suite->NewPath(supplier, &path), kSPNoError);
  // Kept: the ledger shows both.
  EXPECT_EQ(host.drawbot().live_objects(), 2);
  // The recorder's count of live objects and the ledger's outstanding count are kept separately;
  // both must say 2, one pen and one path.
  EXPECT_EQ(host.ledger().outstanding(nbth::kLedgerDrawbotObject), 2);
  EXPECT_TRUE(host.drawbot().errors().empty());

  // The first release is legitimate and succeeds. The handle value is kept in pen, so the next
  // calls can present it again.
  EXPECT_EQ(supplier_suite->ReleaseObject(reinterpret_cast<DRAWBOT_ObjectRef>(pen)), kSPNoError);
  // Released twice, or used after release: refused and recorded.
  EXPECT_NE(supplier_suite->ReleaseObject(reinterpret_cast<DRAWBOT_ObjectRef>(pen)), kSPNoError);
  // The path is still alive here, so the released pen is the one reason to refuse the stroke.
  EXPECT_NE(surface_suite->StrokePath(surface, pen, path), kSPNoError);
  // A pen where a brush belongs.
  EXPECT_NE(surface_suite->FillPath(surface, reinterpret_cast<DRAWBOT_BrushRef>(path), path, 1),
            kSPNoError);
  // One error for each of the three refusals: the second release, the stroke with the released
  // pen, and the fill that was handed the path's handle as its brush.
  EXPECT_EQ(host.drawbot().errors().size(), 3u);
  // A refused call must not appear as drawing, or a test that counts operations would accept a
  // misuse.
  EXPECT_TRUE(host.drawbot().ops().empty());
  // The refused calls did not use up the path, so its single release still succeeds and both
  // counts fall to 0.
  EXPECT_EQ(supplier_suite->ReleaseObject(reinterpret_cast<DRAWBOT_ObjectRef>(path)), kSPNoError);
  EXPECT_EQ(host.drawbot().live_objects(), 0);
  EXPECT_EQ(host.ledger().outstanding(nbth::kLedgerDrawbotObject), 0);
  // These three suites were acquired at version 1. The surface suite was acquired at version 2 and
  // is released separately below.
  for (const char* name : {kPFEffectCustomUISuite, kDRAWBOT_DrawSuite, kDRAWBOT_SupplierSuite}) {
    host.basic_suite()->ReleaseSuite(name, 1);
  }
  host.basic_suite()->ReleaseSuite(kDRAWBOT_SurfaceSuite, 2);
  EXPECT_EQ(host.ledger().outstanding(nbth::kLedgerSuite), 0);
}

// ---------------------------------------------------------------------------------------------------
// Clicks
// ---------------------------------------------------------------------------------------------------

TEST_F(SettingsRowTest, ClickEdgesThroughTheHandler) {
  // A click at left+79 hits nothing; at left+78 Copy; at left+87 Paste.
  panel_->set_frame(P_CAMERA_SETTINGS, PF_Rect{21, 305, 21 + 166, 305 + 40});
  // The frame was moved away from the panel's own layout, so the handler passes only if it
  // measures from the frame the event carries.
  const PF_Rect f = panel_->frame(P_CAMERA_SETTINGS);
  fill_slot_of(P_SKY_SETTINGS);  // so that only a Copy makes the Camera slot valid
  const int cam = slot_of_row(P_CAMERA_SETTINGS);

  EventResult r = panel_->click(P_CAMERA_SETTINGS, PF_Point{f.left + 79, f.top + 12});
  EXPECT_EQ(r.command.err, PF_Err_NONE);
  EXPECT_EQ(r.event.evt_out_flags, PF_EO_HANDLED_EVENT);
  // A click in the gap is still reported as handled, yet it copies nothing and presses nothing.
  EXPECT_EQ(clipboard[cam].valid, 0);
  EXPECT_EQ(row_button_state.pressed, kNoButton);

  r = panel_->click(P_CAMERA_SETTINGS, PF_Point{f.left + 78, f.top + 12});
  EXPECT_EQ(clipboard[cam].valid, 1);
  EXPECT_EQ(row_button_state.pressed, kCopyButton);

  // Clears the press left by the Copy, so that the next expectation can be met only by the Paste
  // click. Paste is enabled by now because the Copy has filled the Camera slot.
  row_button_state = kRowButtonStateAtLoad;
  r = panel_->click(P_CAMERA_SETTINGS, PF_Point{f.left + 87, f.top + 12});
  EXPECT_EQ(row_button_state.pressed, kPasteButton);
  EXPECT_EQ(paste_request.pending, 1);
}

// One click to replay. The modifiers are those the event carries; the Alt probe is not touched by
// the tests that use this type.
struct ClickCase {
  const char* name;
  int32_t row;
  int button;
  A_long modifiers;
};

TEST_F(SettingsRowTest, CopyClickWithAndWithoutAlt) {
  const ClickCase cases[] = {
      {"Camera", P_CAMERA_SETTINGS, kCopyButton, PF_Mod_NONE},
      {"Camera with Alt", P_CAMERA_SETTINGS, kCopyButton, PF_Mod_OPT_ALT_KEY},
      {"Sky with Alt and Shift", P_SKY_SETTINGS, kCopyButton, PF_Mod_OPT_ALT_KEY | PF_Mod_SHIFT_KEY},
      {"All, Shift only", P_ALL_SETTINGS, kCopyButton, PF_Mod_SHIFT_KEY},
  };
  for (const ClickCase& c : cases) {
    SCOPED_TRACE(c.name);
    // Starts every case with empty slots, no press and no recorded invalidation. Without that, the
    // slot filled by the first Camera case would make the second one pass even if it copied
    // nothing.
    for (ClipboardSlot& slot : clipboard) std::memset(&slot, 0, sizeof slot);
    row_button_state = kRowButtonStateAtLoad;
    host_.project().invalidations.clear();

    const EventResult r = panel_->click_button(c.row, c.button, c.modifiers);
    EXPECT_EQ(r.command.err, PF_Err_NONE);
    // Copy copies the row's groups, whatever the modifiers.
    for (int s = 0; s < kClipboardSlots; ++s) {
      // All Settings stands for every slot, another row for the slots whose group names it. The
      // slots outside the row are checked as well, so a Copy that spills over fails.
      const bool want = c.row == P_ALL_SETTINGS || copy_groups[s].row == c.row;
      EXPECT_EQ(clipboard[s].valid, want ? 1 : 0) << "slot " << s;
    }
    // Derived from the event alone: g_alt_down stays false throughout, so a handler that took Alt
    // from the probe would fail the Alt cases. Shift must not count as Alt, neither alone nor
    // combined with it.
    const bool alt = (c.modifiers & PF_Mod_OPT_ALT_KEY) != 0;
    EXPECT_TRUE(same_state(row_button_state,
                           RowButtonState{panel_->context(), c.row, uint8_t(alt ? 1 : 0), kCopyButton}));
    // Asks the host to go on sending drag events. They are how the handler learns that the mouse
    // went up and the press is over.
    EXPECT_EQ(r.event.u.do_click.send_drag, 1);
    EXPECT_EQ(r.event.evt_out_flags, PF_EO_HANDLED_EVENT | PF_EO_UPDATE_NOW);
    // A Copy may enable every row's Paste: the whole UI is redrawn.
    ASSERT_EQ(host_.project().invalidations.size(), 1u);
    EXPECT_TRUE(host_.project().invalidations[0].whole);
    EXPECT_EQ(host_.project().invalidations[0].context, panel_->context());
    // A Copy makes no paste request.
    EXPECT_EQ(paste_request.pending, 0);
  }
}

TEST_F(SettingsRowTest, PasteClickWithAndWithoutAlt) {
  // The Ctrl case shows that another modifier does not turn Paste into Link; only the Alt bit sets
  // the link flag.
  const ClickCase cases[] = {
      {"Paste on Camera", P_CAMERA_SETTINGS, kPasteButton, PF_Mod_NONE},
      {"Link on Camera", P_CAMERA_SETTINGS, kPasteButton, PF_Mod_OPT_ALT_KEY},
      {"Paste on All", P_ALL_SETTINGS, kPasteButton, PF_Mod_CMD_CTRL_KEY},
      {"Link on Lighting", P_LIGHTING_SETTINGS, kPasteButton, PF_Mod_OPT_ALT_KEY},
  };
  for (const ClickCase& c : cases) {
    SCOPED_TRACE(c.name);
    for (ClipboardSlot& slot : clipboard) std::memset(&slot, 0, sizeof slot);
    // Filled by a Copy of the row from this instance.
    panel_->click_button(c.row, kCopyButton);
    // Removes what the preparing Copy click left behind: its press, its place and its invalidation
    // of the whole UI. What is found afterwards comes from the click under test.
    row_button_state = kRowButtonStateAtLoad;
    paste_request = PasteRequest{};
    host_.project().invalidations.clear();

    const EventResult r = panel_->click_button(c.row, c.button, c.modifiers);
    EXPECT_EQ(r.command.err, PF_Err_NONE);
    const bool alt = (c.modifiers & PF_Mod_OPT_ALT_KEY) != 0;
    // The click does not paste by itself but leaves a request that names the row and says whether
    // to paste or to link. The row is the one clicked, All Settings included, not a list of slots.
    EXPECT_EQ(paste_request.pending, 1);
    EXPECT_EQ(paste_request.link, alt ? 1 : 0);
    EXPECT_EQ(paste_request.row, c.row);
    EXPECT_TRUE(same_state(row_button_state,
                           RowButtonState{panel_->context(), c.row, uint8_t(alt ? 1 : 0), kPasteButton}));
    EXPECT_EQ(r.event.u.do_click.send_drag, 1);
    EXPECT_EQ(r.event.evt_out_flags, PF_EO_HANDLED_EVENT | PF_EO_UPDATE_NOW);
    // Only this row is redrawn, by its current frame.
    ASSERT_EQ(host_.project().invalidations.size(), 1u);
    // A Paste click changes the look of one button only, unlike a Copy, so the handler hands the
    // host the row's frame and the rest of the panel is left alone.
    const nbth::Project::Invalidation& inv = host_.project().invalidations[0];
    EXPECT_FALSE(inv.whole);
    const PF_Rect f = panel_->frame(c.row);
    EXPECT_EQ(inv.rect.left, f.left);
    EXPECT_EQ(inv.rect.top, f.top);
    EXPECT_EQ(inv.rect.right, f.right);
    EXPECT_EQ(inv.rect.bottom, f.bottom);
  }
}

TEST_F(SettingsRowTest, DoubleClickIsHandledAndDoesNothingElse) {
  fill_slot_of(P_CAMERA_SETTINGS);
  // Deliberately unlike anything a plain click on Camera would store: another row, and Alt set. If
  // the handler wrote the state before looking at the number of clicks, same_state would notice.
  const RowButtonState before{panel_->context(), P_SKY_SETTINGS, 1, kNoButton};
  for (int button : {kCopyButton, kPasteButton}) {
    SCOPED_TRACE(button);
    row_button_state = before;
    // The last argument is the number of clicks, so the event arrives as the second click of a
    // double click, on a button that is enabled.
    const EventResult r = panel_->click_button(P_CAMERA_SETTINGS, button, PF_Mod_NONE, 2);
    expect_click_only_handled(r, before);
  }
  // Nothing was copied either: only the slot filled above is valid, and its owner was not rewritten.
  for (int s = 0; s < kClipboardSlots; ++s) {
    EXPECT_EQ(clipboard[s].valid, s == slot_of_row(P_CAMERA_SETTINGS) ? 1 : 0) << s;
  }
  // The slot was valid before the click too, so the flag alone could not show a repeated Copy; the
  // untouched owner does.
  EXPECT_TRUE(owner_made_up(P_CAMERA_SETTINGS));
}

TEST_F(SettingsRowTest, ClickOnDisabledPasteLeavesEverything) {
  // Only the Sky slot holds something: Paste on Camera is disabled, on Sky and All it is not.
  fill_slot_of(P_SKY_SETTINGS);
  // Another row than the one clicked, so a handler that stores the place before it finds Paste
  // disabled would be caught.
  const RowButtonState before{panel_->context(), P_MOTION_SETTINGS, 0, kNoButton};
  // Disabled means disabled for Link as well: Alt must not open a way around the empty slot.
  for (A_long modifiers : {PF_Mod_NONE, PF_Mod_OPT_ALT_KEY}) {
    SCOPED_TRACE(modifiers);
    row_button_state = before;
    const EventResult r = panel_->click_button(P_CAMERA_SETTINGS, kPasteButton, modifiers);
    expect_click_only_handled(r, before);
  }
  // The same click on a row that has something is taken.
  panel_->click_button(P_ALL_SETTINGS, kPasteButton, PF_Mod_OPT_ALT_KEY);
  // One valid slot, here Sky, is enough to enable Paste on All Settings, although the other slots
  // are still empty.
  EXPECT_EQ(paste_request.pending, 1);
  EXPECT_EQ(paste_request.link, 1);
  EXPECT_EQ(row_button_state.pressed, kPasteButton);
}

TEST_F(SettingsRowTest, EventsOutsideTheRowsControlsAreLeftAlone) {
  struct Case {
    const char* name;
    A_long area;
    int index;
    A_long type;
  };
  // Each case has one thing wrong: the area is not the control, the parameter is not a settings
  // row, or the event type is not one the rows answer. The rest of the event would be acceptable.
  const Case cases[] = {
      {"click on the row's title", PF_EA_PARAM_TITLE, P_CAMERA_SETTINGS, PF_Event_DO_CLICK},
      {"click on a parameter that is no row", PF_EA_CONTROL, P_COVERAGE, PF_Event_DO_CLICK},
      {"draw of the title", PF_EA_PARAM_TITLE, P_CAMERA_SETTINGS, PF_Event_DRAW},
      {"draw of another control", PF_EA_CONTROL, P_PRESET, PF_Event_DRAW},
      {"cursor over the title", PF_EA_PARAM_TITLE, P_CAMERA_SETTINGS, PF_Event_ADJUST_CURSOR},
      {"a key on a row", PF_EA_CONTROL, P_CAMERA_SETTINGS, PF_Event_KEYDOWN},
      {"a new context", PF_EA_CONTROL, P_CAMERA_SETTINGS, PF_Event_NEW_CONTEXT},
  };
  fill_slot_of(P_CAMERA_SETTINGS);
  // Holds a press, so a handler that ended presses before checking whose event it is would change
  // the state and fail.
  const RowButtonState before{panel_->context(), P_SKY_SETTINGS, 1, kCopyButton};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    row_button_state = before;
    host_.drawbot().clear_drawing();
    PF_EventExtra e = panel_->make_event(c.index, c.type);
    e.effect_win.area = c.area;
    const PF_Rect f = panel_->frame(c.index);
    // Inside the Copy button, as a single click with Alt. If the area or the index were ignored,
    // the click cases would copy and press, and the changed state and owner would show it.
    e.u.do_click.screen_point = PF_Point{f.left + 40, f.top + 12};
    e.u.do_click.num_clicks = 1;
    e.u.do_click.modifiers = PF_Mod_OPT_ALT_KEY;
    const EventResult r = panel_->send(e);
    EXPECT_EQ(r.command.err, PF_Err_NONE);
    // Zero, not handled: the host must be free to treat these events in its own way.
    EXPECT_EQ(r.event.evt_out_flags, 0);
    EXPECT_TRUE(same_state(row_button_state, before));
    EXPECT_TRUE(host_.drawbot().ops().empty());
    EXPECT_TRUE(host_.project().invalidations.empty());
  }
  EXPECT_TRUE(owner_made_up(P_CAMERA_SETTINGS));
}

TEST_F(SettingsRowTest, ClickBetweenTheButtonsIsHandledOnly) {
  const PF_Rect f = panel_->frame(P_STYLE_SETTINGS);
  // One point for each way to miss: 82 is in the gap between the buttons, 30 is on the hint line,
  // and the frame's own corner lies one pixel left of and two pixels above the Copy button.
  for (PF_Point at : {PF_Point{f.left + 82, f.top + 12}, PF_Point{f.left + 40, f.top + 30},
                      PF_Point{f.left, f.top}}) {
    const EventResult r = panel_->click(P_STYLE_SETTINGS, at);
    EXPECT_EQ(r.event.evt_out_flags, PF_EO_HANDLED_EVENT);
    EXPECT_EQ(r.event.u.do_click.send_drag, 0);
  }
  for (const ClipboardSlot& slot : clipboard) EXPECT_EQ(slot.valid, 0);
  EXPECT_EQ(row_button_state.pressed, kNoButton);
  // Still the value from load. A click that hits no button does not even record which row it was
  // on; cursor moves and accepted clicks do that.
  EXPECT_EQ(row_button_state.row, -1);
}

// ---------------------------------------------------------------------------------------------------
// Drags
// ---------------------------------------------------------------------------------------------------

TEST_F(SettingsRowTest, DragsUntilTheMouseGoesUp) {
  // Any button will do for a press. Copy is used because it needs no filled slot.
  panel_->click_button(P_MOTION_SETTINGS, kCopyButton);
  ASSERT_EQ(row_button_state.pressed, kCopyButton);
  host_.project().invalidations.clear();

  // A drag in the middle of the press: handled, the button stays pressed, nothing redrawn.
  EventResult r = panel_->drag(P_MOTION_SETTINGS, inside(P_MOTION_SETTINGS), false);
  // No redraw is requested, since the look of the button has not changed.
  EXPECT_EQ(r.event.evt_out_flags, PF_EO_HANDLED_EVENT);
  EXPECT_EQ(row_button_state.pressed, kCopyButton);
  EXPECT_TRUE(host_.project().invalidations.empty());
  // The press still draws pressed.
  std::vector<DrawOp> ops = draw_row(P_MOTION_SETTINGS);
  ASSERT_EQ(ops.size(), 7u);
  // Operation 0 is the fill of the Copy button. The drag point was outside that button and it
  // still draws pressed: the look follows the stored press, not the position of the mouse.
  expect_color(ops[0].color, PF_App_Color_BUTTON_PRESSED_FILL);

  // The last drag, reported to whatever control the mouse is over (here not a row): the press
  // ends and the whole UI is redrawn.
  PF_EventExtra e = panel_->make_event(P_COVERAGE, PF_Event_DRAG);
  // With no control area and an index that is not a settings row, the usual filter would ignore
  // this event. The end of a drag therefore has to be recognised before that filter, or the button
  // would stay pressed when the mouse goes up elsewhere.
  e.effect_win.area = PF_EA_NONE;
  e.u.do_click.last_time = 1;
  r = panel_->send(e);
  EXPECT_EQ(r.event.evt_out_flags, PF_EO_HANDLED_EVENT | PF_EO_UPDATE_NOW);
  // The press is cleared but the row is kept, so the next cursor event over the same row still
  // counts as the same place.
  EXPECT_EQ(row_button_state.pressed, kNoButton);
  // The rest of the state stays.
  EXPECT_EQ(row_button_state.row, P_MOTION_SETTINGS);
  ASSERT_EQ(host_.project().invalidations.size(), 1u);
  EXPECT_TRUE(host_.project().invalidations[0].whole);
  ops = draw_row(P_MOTION_SETTINGS);
  ASSERT_EQ(ops.size(), 7u);
  expect_color(ops[0].color, PF_App_Color_BUTTON_FILL);

  // A last drag with nothing pressed is only handled.
  host_.project().invalidations.clear();
  // The press has already ended, so there is nothing to redraw. The event is still claimed, as
  // other drags are.
  r = panel_->drag(P_MOTION_SETTINGS, inside(P_MOTION_SETTINGS), true);
  EXPECT_EQ(r.event.evt_out_flags, PF_EO_HANDLED_EVENT);
  EXPECT_TRUE(host_.project().invalidations.empty());
}

// ---------------------------------------------------------------------------------------------------
// Cursor moves and Alt
// ---------------------------------------------------------------------------------------------------

TEST_F(SettingsRowTest, AltOverARowRedrawsItWithLink) {
  fill_slot_of(P_CAMERA_SETTINGS);
  // Resting on the row without Alt: stored, nothing redrawn.
  EventResult r = panel_->adjust_cursor(P_CAMERA_SETTINGS, inside(P_CAMERA_SETTINGS));
  // The flags stay 0 although the state was updated, because storing the place alone changes
  // nothing on screen.
  EXPECT_EQ(r.event.evt_out_flags, 0);
  EXPECT_TRUE(same_state(row_button_state, RowButtonState{panel_->context(), P_CAMERA_SETTINGS, 0, kNoButton}));
  EXPECT_TRUE(host_.project().invalidations.empty());
  // Again, with nothing changed: nothing.
  r = panel_->adjust_cursor(P_CAMERA_SETTINGS, inside(P_CAMERA_SETTINGS));
  EXPECT_EQ(r.event.evt_out_flags, 0);
  EXPECT_TRUE(host_.project().invalidations.empty());

  // Alt goes down over the row: the row (not the whole UI) is redrawn, and reads Link.
  g_alt_down = true;
  // The modifier makes the handler store Alt and ask for a redraw; the probe set above lets the
  // draw confirm it. With either one missing the label would remain Paste.
  r = panel_->adjust_cursor(P_CAMERA_SETTINGS, inside(P_CAMERA_SETTINGS), PF_Mod_OPT_ALT_KEY);
  EXPECT_EQ(r.event.evt_out_flags, PF_EO_HANDLED_EVENT | PF_EO_UPDATE_NOW);
  EXPECT_TRUE(same_state(row_button_state, RowButtonState{panel_->context(), P_CAMERA_SETTINGS, 1, kNoButton}));
  ASSERT_EQ(host_.project().invalidations.size(), 1u);
  EXPECT_FALSE(host_.project().invalidations[0].whole);
  EXPECT_EQ(host_.project().invalidations[0].rect.top, panel_->frame(P_CAMERA_SETTINGS).top);
  EXPECT_EQ(second_label(P_CAMERA_SETTINGS), "Link");
  // Other rows read Paste.
  EXPECT_EQ(second_label(P_SKY_SETTINGS), "Paste");

  // Alt goes up over the row: redrawn again, Paste.
  g_alt_down = false;
  host_.project().invalidations.clear();
  r = panel_->adjust_cursor(P_CAMERA_SETTINGS, inside(P_CAMERA_SETTINGS), PF_Mod_NONE);
  // Same row before and after, so one row's frame is enough. Only a change of place while Alt was
  // or is down calls for the whole UI.
  ASSERT_EQ(host_.project().invalidations.size(), 1u);
  EXPECT_FALSE(host_.project().invalidations[0].whole);
  EXPECT_EQ(row_button_state.alt, 0);
  EXPECT_EQ(second_label(P_CAMERA_SETTINGS), "Paste");
}

TEST_F(SettingsRowTest, AltHeldIntoAnotherRowRedrawsTheWholeUI) {
  g_alt_down = true;
  panel_->adjust_cursor(P_CAMERA_SETTINGS, inside(P_CAMERA_SETTINGS), PF_Mod_OPT_ALT_KEY);
  // No slot has been filled in this test, so Paste is disabled here. The label follows Alt
  // regardless of whether the button can be used.
  ASSERT_EQ(second_label(P_CAMERA_SETTINGS), "Link");
  host_.project().invalidations.clear();

  const EventResult r =
      panel_->adjust_cursor(P_LIGHTING_SETTINGS, inside(P_LIGHTING_SETTINGS), PF_Mod_OPT_ALT_KEY);
  EXPECT_EQ(r.event.evt_out_flags, PF_EO_HANDLED_EVENT | PF_EO_UPDATE_NOW);
  ASSERT_EQ(host_.project().invalidations.size(), 1u);
  // Two rows change their labels, the one that was left and the one entered. Redrawing only the
  // new row's frame would leave Link standing on the old one.
  EXPECT_TRUE(host_.project().invalidations[0].whole);
  EXPECT_TRUE(same_state(row_button_state, RowButtonState{panel_->context(), P_LIGHTING_SETTINGS, 1, kNoButton}));
  // The first row shows Paste again, the new one Link.
  EXPECT_EQ(second_label(P_CAMERA_SETTINGS), "Paste");
  EXPECT_EQ(second_label(P_LIGHTING_SETTINGS), "Link");

  // The same row of another panel (another instance's context) is another place too.
  nbth::EffectPanel other(host_, *fx_, "Other panel");
  // The new panel shows the same instance but has a context of its own, and the stored state
  // compares the context as well as the row.
  host_.project().invalidations.clear();
  other.adjust_cursor(P_LIGHTING_SETTINGS, inside(P_LIGHTING_SETTINGS), PF_Mod_OPT_ALT_KEY);
  ASSERT_EQ(host_.project().invalidations.size(), 1u);
  EXPECT_TRUE(host_.project().invalidations[0].whole);
  EXPECT_EQ(host_.project().invalidations[0].context, other.context());
  // second_label draws the first panel's row. The state now names the other panel's context, so
  // here the row is back to Paste although row, stored Alt and key are all as before.
  EXPECT_EQ(second_label(P_LIGHTING_SETTINGS), "Paste");
}

TEST_F(SettingsRowTest, MovingWithoutAltStoresThePlaceOnly) {
  // The first move gives the state a place to leave. The second then changes the row while Alt is
  // up before and after, so no label on screen is out of date.
  panel_->adjust_cursor(P_CAMERA_SETTINGS, inside(P_CAMERA_SETTINGS));
  const EventResult r = panel_->adjust_cursor(P_SKY_SETTINGS, inside(P_SKY_SETTINGS));
  EXPECT_EQ(r.event.evt_out_flags, 0);
  EXPECT_TRUE(host_.project().invalidations.empty());
  EXPECT_TRUE(same_state(row_button_state, RowButtonState{panel_->context(), P_SKY_SETTINGS, 0, kNoButton}));
}

TEST_F(SettingsRowTest, AltReleasedWhileMovingRedrawsTheWholeUI) {
  g_alt_down = true;
  panel_->adjust_cursor(P_CAMERA_SETTINGS, inside(P_CAMERA_SETTINGS), PF_Mod_OPT_ALT_KEY);
  g_alt_down = false;
  host_.project().invalidations.clear();
  // Row and Alt change in one event. The old row still shows Link on screen, and its frame is not
  // the one in this event, so the redraw has to cover the whole UI.
  panel_->adjust_cursor(P_SKY_SETTINGS, inside(P_SKY_SETTINGS), PF_Mod_NONE);
  ASSERT_EQ(host_.project().invalidations.size(), 1u);
  EXPECT_TRUE(host_.project().invalidations[0].whole);
  EXPECT_TRUE(same_state(row_button_state, RowButtonState{panel_->context(), P_SKY_SETTINGS, 0, kNoButton}));
}

TEST_F(SettingsRowTest, CursorEventEndsAPress) {
  fill_slot_of(P_SKY_SETTINGS);
  // Leaves Sky as the stored row with Alt at 0, so the cursor event below differs from the state
  // in nothing but the press.
  panel_->click_button(P_SKY_SETTINGS, kPasteButton);
  ASSERT_EQ(row_button_state.pressed, kPasteButton);
  host_.project().invalidations.clear();
  // Same row, same Alt: still redrawn, because the press ends.
  panel_->adjust_cursor(P_SKY_SETTINGS, inside(P_SKY_SETTINGS));
  // A cursor event over a row implies that the mouse is no longer held, so it ends the press even
  // if the last drag event did not arrive.
  EXPECT_EQ(row_button_state.pressed, kNoButton);
  ASSERT_EQ(host_.project().invalidations.size(), 1u);
  EXPECT_FALSE(host_.project().invalidations[0].whole);
}

TEST_F(SettingsRowTest, AltStoredButReleasedBeforeTheDrawReadsPaste) {
  g_alt_down = true;
  panel_->adjust_cursor(P_MOTION_SETTINGS, inside(P_MOTION_SETTINGS), PF_Mod_OPT_ALT_KEY);
  ASSERT_EQ(row_button_state.alt, 1);
  g_alt_down = false;
  // Stored Alt 1 with the key up gives Paste, and below, stored Alt 0 with the key down gives
  // Paste too. The draw needs both, which keeps a stale stored Alt from showing Link after the key
  // was let go elsewhere.
  EXPECT_EQ(second_label(P_MOTION_SETTINGS), "Paste");
  // The key down at draw time without the stored Alt (never reported over the row) reads Paste
  // as well.
  row_button_state.alt = 0;
  g_alt_down = true;
  EXPECT_EQ(second_label(P_MOTION_SETTINGS), "Paste");
}

TEST_F(SettingsRowTest, AltClickPressesLinkAndDrawsItPressed) {
  fill_slot_of(P_LIGHTING_SETTINGS);
  g_alt_down = true;
  panel_->click_button(P_LIGHTING_SETTINGS, kPasteButton, PF_Mod_OPT_ALT_KEY);
  const std::vector<DrawOp> ops = draw_row(P_LIGHTING_SETTINGS);
  ASSERT_EQ(ops.size(), 7u);
  EXPECT_EQ(ops[5].text_bytes(), "Link");
  // Operation 3 is the fill of the second button and operation 0 that of the first. The press
  // belongs to the second button whether it reads Paste or Link.
  expect_color(ops[3].color, PF_App_Color_BUTTON_PRESSED_FILL);
  expect_color(ops[0].color, PF_App_Color_BUTTON_FILL);
}

// ---------------------------------------------------------------------------------------------------
// The drawing
// ---------------------------------------------------------------------------------------------------

TEST_F(SettingsRowTest, DrawsTwoRoundedButtonsAndTheHint) {
  panel_->set_frame(P_SKY_SETTINGS, PF_Rect{13, 200, 13 + 166, 200 + 40});
  fill_slot_of(P_SKY_SETTINGS);
  EventResult r;
  const std::vector<DrawOp> ops = draw_row(P_SKY_SETTINGS, &r);
  EXPECT_EQ(r.event.evt_out_flags, PF_EO_HANDLED_EVENT);
  ASSERT_EQ(ops.size(), 7u);
  // The order is part of the look: the fill comes first, because drawn later it would cover the
  // outline and the label.
  const DrawOp::Kind kinds[] = {DrawOp::Kind::Fill, DrawOp::Kind::Stroke, DrawOp::Kind::Text,
                                DrawOp::Kind::Fill, DrawOp::Kind::Stroke, DrawOp::Kind::Text,
                                DrawOp::Kind::Text};
  for (size_t i = 0; i < ops.size(); ++i) EXPECT_EQ(ops[i].kind, kinds[i]) << i;

  const PF_Rect frame = panel_->frame(P_SKY_SETTINGS);
  // Worked out from the frame at 13, 200: Copy from 13 + 1 = 14 to 92, Paste from 13 + 87 = 100 to
  // 178, both from 202 to 222. They are written as numbers, so the test does not lean on
  // row_button_rect.
  const PF_LRect copy{14, 202, 92, 222};
  const PF_LRect paste{100, 202, 178, 222};
  for (int b = 0; b < 2; ++b) {
    SCOPED_TRACE(b == 0 ? "Copy" : "Paste");
    const PF_LRect& rect = b == 0 ? copy : paste;
    // Each button takes three consecutive operations, so button b starts at 3 * b.
    const DrawOp& fill = ops[3 * b];
    const DrawOp& stroke = ops[3 * b + 1];
    const DrawOp& text = ops[3 * b + 2];
    expect_path(fill.path, expected_outline(rect));
    expect_path(stroke.path, expected_outline(rect));
    EXPECT_EQ(fill.fill_type, kDRAWBOT_FillType_Winding);
    EXPECT_EQ(stroke.pen_width, 1.0f);
    expect_color(fill.color, PF_App_Color_BUTTON_FILL);
    expect_color(stroke.color, PF_App_Color_BUTTON_FRAME);
    expect_color(text.color, PF_App_Color_BUTTON_TEXT);
    EXPECT_EQ(text.text_bytes(), b == 0 ? "Copy" : "Paste");
    EXPECT_EQ(text.alignment, kDRAWBOT_TextAlignment_Center);
    EXPECT_EQ(text.truncation, kDRAWBOT_TextTruncation_None);
    EXPECT_EQ(text.font_size, 11.0f);
    EXPECT_TRUE(near(text.origin.x, (rect.left + rect.right) / 2.0f));
    // The origin is the baseline. Letters are reckoned as 0.72 of the font size high and centred
    // in the button's 20 pixels: at size 11 that is 7.92, so the baseline sits (20 + 7.92) / 2 =
    // 13.96 below the top, at 215.96.
    EXPECT_TRUE(near(text.origin.y, rect.top + (20 + 0.72f * 11) / 2.0f)) << text.origin.y;
  }
  const DrawOp& hint = ops[6];
  EXPECT_EQ(hint.text_bytes(), "Alt-click Paste to link");
  expect_color(hint.color, PF_App_Color_HINT_TEXT);
  EXPECT_EQ(hint.font_size, 10.0f);
  EXPECT_EQ(hint.alignment, kDRAWBOT_TextAlignment_Left);
  EXPECT_EQ(hint.truncation, kDRAWBOT_TextTruncation_EndEllipsis);
  // The frame's width of 166 less the 2 pixels by which the hint is set in from the left. A longer
  // text ends in an ellipsis there instead of running out of the row.
  EXPECT_EQ(hint.truncation_width, 164.0f);
  EXPECT_TRUE(near(hint.origin.x, frame.left + 2.0f));
  // The hint's line starts 24 below the top of the frame. At size 10 the letters are 7.2 high, so
  // the baseline is 200 + 24 + (7.2 + 16) / 2 - 2 = 233.6.
  EXPECT_TRUE(near(hint.origin.y, frame.top + 24 + (0.72f * 10 + 16) / 2.0f - 2.0f)) << hint.origin.y;
}

TEST_F(SettingsRowTest, DrawSetsTheOutFlagsToHandledOnly) {
  // Whatever the record held before, a drawn row answers "handled" and nothing else; a row that
  // cannot be drawn leaves the record as it was.
  for (A_long before : {A_long(0), A_long(PF_EO_UPDATE_NOW), A_long(PF_EO_ALWAYS_UPDATE | PF_EO_NEVER_UPDATE)}) {
    SCOPED_TRACE(before);
    PF_EventExtra e = panel_->make_event(P_MATERIAL_SETTINGS, PF_Event_DRAW);
    // One record serves both sends. The second expects the starting value again, so the panel must
    // work on a copy of the event and not write the result back into e.
    e.evt_out_flags = before;
    EXPECT_EQ(panel_->send(e).event.evt_out_flags, PF_EO_HANDLED_EVENT);
    // Without a surface the row cannot be drawn, and the starting flags must come back unchanged.
    // That includes 0, so the handler may not mark the event before it knows that it can draw.
    host_.drawbot().withhold_surface(Withhold::Null);
    EXPECT_EQ(panel_->send(e).event.evt_out_flags, before);
    host_.drawbot().withhold_surface(Withhold::None);
  }
}

TEST_F(SettingsRowTest, ButtonColoursByState) {
  struct Case {
    const char* name;
    bool slot_valid;
    RowButtonState state;  // context filled in below
    bool same_context;
    int32_t copy_state, paste_state;
  };
  // The last two cases isolate the parts of the comparison: the press counts only if both the row
  // and the context match. A press also hides nothing about the other button, which shows normal
  // or disabled by its own slot.
  const Case cases[] = {
      {"nothing to paste", false, kRowButtonStateAtLoad, false, kButtonNormal, kButtonDisabled},
      {"something to paste", true, kRowButtonStateAtLoad, false, kButtonNormal, kButtonNormal},
      {"Copy pressed", true, {nullptr, P_CAMERA_SETTINGS, 0, kCopyButton}, true, kButtonPressed,
       kButtonNormal},
      {"Copy pressed, nothing to paste", false, {nullptr, P_CAMERA_SETTINGS, 0, kCopyButton}, true,
       kButtonPressed, kButtonDisabled},
      {"Paste pressed", true, {nullptr, P_CAMERA_SETTINGS, 0, kPasteButton}, true, kButtonNormal,
       kButtonPressed},
      {"pressed on another row", true, {nullptr, P_SKY_SETTINGS, 0, kCopyButton}, true,
       kButtonNormal, kButtonNormal},
      {"pressed in another panel", false, {nullptr, P_CAMERA_SETTINGS, 0, kCopyButton}, false,
       kButtonNormal, kButtonDisabled},
  };
  // These three arrays are indexed by button state, so their entries must stand in the order of
  // kButtonNormal, kButtonPressed and kButtonDisabled.
  const PF_App_ColorType fills[] = {PF_App_Color_BUTTON_FILL, PF_App_Color_BUTTON_PRESSED_FILL,
                                    PF_App_Color_BUTTON_DISABLED_FILL};
  const PF_App_ColorType frames[] = {PF_App_Color_BUTTON_FRAME, PF_App_Color_BUTTON_PRESSED_FRAME,
                                     PF_App_Color_BUTTON_DISABLED_FRAME};
  const PF_App_ColorType texts[] = {PF_App_Color_BUTTON_TEXT, PF_App_Color_BUTTON_PRESSED_TEXT,
                                    PF_App_Color_BUTTON_DISABLED_TEXT};
  nbth::EffectPanel elsewhere(host_, *fx_, "Elsewhere");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    for (ClipboardSlot& slot : clipboard) std::memset(&slot, 0, sizeof slot);
    if (c.slot_valid) fill_slot_of(P_CAMERA_SETTINGS);
    row_button_state = c.state;
    // The panel's context does not exist yet when the table is written down as constants, so the
    // cases hold null and receive it here. The state at load names no row and keeps its own
    // context.
    if (c.state.row >= 0) row_button_state.context = c.same_context ? panel_->context() : elsewhere.context();
    // Starts the list of colour reads afresh, so that it holds only what the next draw asks for.
    host_.project().app_colors_read.clear();
    const std::vector<DrawOp> ops = draw_row(P_CAMERA_SETTINGS);
    // Taken before the checks below read the theme themselves.
    const std::vector<PF_App_ColorType> read = host_.project().app_colors_read;
    ASSERT_EQ(ops.size(), 7u);
    const int32_t states[2] = {c.copy_state, c.paste_state};
    for (int b = 0; b < 2; ++b) {
      expect_color(ops[3 * b].color, fills[states[b]]);
      expect_color(ops[3 * b + 1].color, frames[states[b]]);
      expect_color(ops[3 * b + 2].color, texts[states[b]]);
    }
    // The colours come from the host's theme: fill, frame and text of each button, then the hint.
    const std::vector<PF_App_ColorType> asked = {fills[states[0]], frames[states[0]], texts[states[0]],
                                                 fills[states[1]], frames[states[1]], texts[states[1]],
                                                 PF_App_Color_HINT_TEXT};
    // The exact sequence, repeats included: with both buttons normal, the fill colour is asked for
    // twice. A change that cached colours or read them in another order would have to change this
    // expectation.
    EXPECT_EQ(read, asked);
    // Drawing never changes the state.
    EXPECT_EQ(row_button_state.pressed, c.state.pressed);
  }
}

TEST_F(SettingsRowTest, FontSizeFromTheSupplier) {
  struct Case {
    const char* name;
    std::optional<float> host_size;
    float label_size;
  };
  // Only a size above 0 is used as given; no answer, 0, a negative size and NaN all fall back to
  // 11. NaN matters because each comparison with it is false, so a test for "not positive" written
  // as size <= 0 would let it through.
  const Case cases[] = {
      {"none given", std::nullopt, 11.0f},
      {"13 given", 13.0f, 13.0f},
      {"9.5 given", 9.5f, 9.5f},
      {"0 given", 0.0f, 11.0f},
      {"negative given", -4.0f, 11.0f},
      {"NaN given", std::nanf(""), 11.0f},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    host_.drawbot().set_default_font_size(c.host_size);
    const std::vector<DrawOp> ops = draw_row(P_ALL_SETTINGS);
    ASSERT_EQ(ops.size(), 7u);
    EXPECT_EQ(ops[2].font_size, c.label_size);
    EXPECT_EQ(ops[5].font_size, c.label_size);
    // The hint is one point smaller than the labels whatever the source of the size, so 9.5 gives
    // 8.5.
    EXPECT_EQ(ops[6].font_size, c.label_size - 1.0f);
    const PF_Rect f = panel_->frame(P_ALL_SETTINGS);
    // The positions follow the size actually used. At 13 the label's baseline is 2 + (20 + 9.36) /
    // 2 = 16.68 below the top of the frame, and the hint's, at size 12, is 24 + (8.64 + 16) / 2 -
    // 2 = 34.32 below it.
    EXPECT_TRUE(near(ops[2].origin.y, f.top + 2 + (20 + 0.72f * c.label_size) / 2.0f));
    EXPECT_TRUE(near(ops[6].origin.y, f.top + 24 + (0.72f * (c.label_size - 1) + 16) / 2.0f - 2.0f));
  }
}

TEST_F(SettingsRowTest, LabelsAndHintAreCutAndWidened) {
  // Long texts through the handler itself, as a front door with other texts would hand them.
  struct Case {
    size_t label_length, hint_length;
  };
  // A label keeps at most 31 characters and the hint at most 63. The lengths sit just below, at
  // and just above these limits, well past them, and at zero, where all seven operations must
  // still be made.
  const Case cases[] = {{30, 62}, {31, 63}, {32, 64}, {45, 100}, {0, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.label_length) + "/" + std::to_string(c.hint_length));
    std::string label, hint;
    // Running letters instead of one repeated letter, so that text taken from the wrong offset
    // would differ and not merely have the right length.
    for (size_t i = 0; i < c.label_length; ++i) label += static_cast<char>('a' + i % 26);
    for (size_t i = 0; i < c.hint_length; ++i) hint += static_cast<char>('A' + i % 26);
    // The structure holds bare pointers into label and hint, so both strings must stay alive and
    // unchanged until the handler returns. The three button labels are equal, so it does not
    // matter which one a button picks.
    const SettingsRowLabels labels{label.c_str(), label.c_str(), label.c_str(), hint.c_str()};
    PF_EventExtra e = panel_->make_event(P_STYLE_SETTINGS, PF_Event_DRAW);
    PF_InData in = host_.make_in_data(*fx_);
    host_.drawbot().clear_drawing();
    // Called below EffectMain so that the test can supply its own texts. A draw gets by without
    // output data and parameters, which is why null is passed for both.
    EXPECT_EQ(handle_settings_row_event(&in, nullptr, nullptr, &e, labels), PF_Err_NONE);
    const std::vector<DrawOp> ops = host_.drawbot().ops_of(panel_->context());
    ASSERT_EQ(ops.size(), 7u);
    // substr returns the whole string when it is shorter than the limit, so one expression covers
    // the cut, the exact and the empty case.
    EXPECT_EQ(ops[2].text_bytes(), label.substr(0, 31));
    EXPECT_EQ(ops[5].text_bytes(), label.substr(0, 31));
    EXPECT_EQ(ops[6].text_bytes(), hint.substr(0, 63));
    // The cut hint is still drawn with the ellipsis truncation to the row's width.
    EXPECT_EQ(ops[6].truncation, kDRAWBOT_TextTruncation_EndEllipsis);
    EXPECT_EQ(ops[6].truncation_width, 164.0f);
  }

  // Each byte becomes one UTF-16 unit of the same value, also above 127.
  const char high[] = "Caf\xE9 \xFF";
  const SettingsRowLabels labels{high, high, high, high};
  PF_EventExtra e = panel_->make_event(P_STYLE_SETTINGS, PF_Event_DRAW);
  PF_InData in = host_.make_in_data(*fx_);
  host_.drawbot().clear_drawing();
  handle_settings_row_event(&in, nullptr, nullptr, &e, labels);
  const std::vector<DrawOp> ops = host_.drawbot().ops_of(panel_->context());
  ASSERT_EQ(ops.size(), 7u);
  // The bytes have to be widened as unsigned values. Where char is signed, a direct conversion
  // would turn 0xE9 into 0xFFE9 instead of 0x00E9.
  EXPECT_EQ(ops[2].text, std::u16string(u"Caf\u00E9 \u00FF"));
  EXPECT_EQ(ops[6].text, std::u16string(u"Caf\u00E9 \u00FF"));
}

TEST_F(SettingsRowTest, EveryObjectMadeIsReleased) {
  fill_slot_of(P_CAMERA_SETTINGS);
  for (int32_t row : kRows) {
    SCOPED_TRACE(row);
    // The ledger's count of opened objects runs on through the whole test, so each row is measured
    // as a difference.
    const int before = host_.ledger().opened(nbth::kLedgerDrawbotObject);
    const std::vector<DrawOp> ops = draw_row(row);
    EXPECT_EQ(ops.size(), 7u);
    // Per button a path, a fill brush, a pen, a font and a text brush; a font and a brush for the
    // hint.
    EXPECT_EQ(host_.ledger().opened(nbth::kLedgerDrawbotObject) - before, 12);
    EXPECT_EQ(host_.ledger().outstanding(nbth::kLedgerDrawbotObject), 0);
    // Five objects for each of two buttons and two for the hint make 12, and each is released
    // once. The recorder's call count can be compared directly, because draw_row clears the
    // recording first.
    EXPECT_EQ(host_.drawbot().calls_to("ReleaseObject"), 12);
  }
  // The suites went back too.
  EXPECT_EQ(host_.ledger().outstanding(nbth::kLedgerSuite), 0);
}

TEST_F(SettingsRowTest, AFailingDrawingCallStillReleasesEverything) {
  // Each DRAWBOT call that makes or draws, failing on a use in the middle of the row: the drawing
  // stops, the event is not marked handled, nothing reaches the host, and every object made so far
  // is released.
  struct Case {
    const char* call;
    int nth;
  };
  // The numbers pick the failing use. A row has one pen per button, so NewPen 1 fails in Copy and
  // NewPen 2 in Paste; an outline has four curves, so BezierTo 5 is the first of the second
  // button; the third DrawString is the hint. The amount already made differs from case to case.
  const Case cases[] = {
      {"DRAWBOT_NewPath", 2},    {"DRAWBOT_NewBrush", 3}, {"DRAWBOT_NewPen", 1},
      {"DRAWBOT_NewPen", 2},     {"DRAWBOT_NewDefaultFont", 3}, {"DRAWBOT_FillPath", 2},
      {"DRAWBOT_StrokePath", 1}, {"DRAWBOT_DrawString", 2}, {"DRAWBOT_DrawString", 3},
      {"DRAWBOT_BezierTo", 5},   {"DRAWBOT_Close", 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.call) + " #" + std::to_string(c.nth));
    host_.faults().fail_call(c.call, c.nth, nbth::Fault::error(PF_Err_OUT_OF_MEMORY));
    EventResult r;
    draw_row(P_MOTION_SETTINGS, &r);
    // Removed before the next round, so that each case meets its own failure and no other.
    host_.faults().clear_call(c.call);
    EXPECT_EQ(r.command.err, PF_Err_NONE);
    // An error leaves the flags at 0 even when part of the row was already drawn: the event counts
    // as handled only once the row is complete.
    EXPECT_EQ(r.event.evt_out_flags, 0);
    EXPECT_EQ(host_.ledger().outstanding(nbth::kLedgerDrawbotObject), 0);
    EXPECT_EQ(host_.drawbot().live_objects(), 0);
    EXPECT_EQ(host_.ledger().outstanding(nbth::kLedgerSuite), 0);
  }
  // A call that throws out of the host is taken the same way.
  host_.faults().fail_call("DRAWBOT_NewBrush", 2, nbth::Fault::throw_int(PF_Err_INTERNAL_STRUCT_DAMAGED));
  EventResult r;
  draw_row(P_MOTION_SETTINGS, &r);
  host_.faults().clear_call("DRAWBOT_NewBrush");
  // A C++ exception must not cross the plug-in's entry point. It ends here like any other drawing
  // error, and the objects made before it are released as well.
  EXPECT_EQ(r.command.err, PF_Err_NONE);
  EXPECT_EQ(r.event.evt_out_flags, 0);
  EXPECT_EQ(host_.drawbot().live_objects(), 0);
}

TEST_F(SettingsRowTest, MissingReferenceSupplierOrSurfaceDrawsNothing) {
  struct Case {
    const char* name;
    Withhold reference, supplier, surface;
  };
  // One link of the chain is broken at a time, once with an error and once with success but a null
  // result. The null cases show that the result is checked too, not just the error code.
  const Case cases[] = {
      {"reference fails", Withhold::Error, Withhold::None, Withhold::None},
      {"reference null", Withhold::Null, Withhold::None, Withhold::None},
      {"supplier fails", Withhold::None, Withhold::Error, Withhold::None},
      {"supplier null", Withhold::None, Withhold::Null, Withhold::None},
      {"surface fails", Withhold::None, Withhold::None, Withhold::Error},
      {"surface null", Withhold::None, Withhold::None, Withhold::Null},
  };
  fill_slot_of(P_CAMERA_SETTINGS);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // All three settings are written in every round, which also undoes the one from the round
    // before.
    host_.drawbot().withhold_reference(c.reference);
    host_.drawbot().withhold_supplier(c.supplier);
    host_.drawbot().withhold_surface(c.surface);
    EventResult r;
    const std::vector<DrawOp> ops = draw_row(P_CAMERA_SETTINGS, &r);
    EXPECT_EQ(r.command.err, PF_Err_NONE);
    // A failed draw must stay silent. An error message here would come up again with each redraw
    // of the panel.
    EXPECT_EQ(r.command.out.return_msg[0], '\0');
    EXPECT_EQ(r.command.out.out_flags & PF_OutFlag_DISPLAY_ERROR_MESSAGE, 0);
    EXPECT_EQ(r.event.evt_out_flags, 0);
    EXPECT_TRUE(ops.empty());
    // Counts from the start of the test, not of the round. It can be 0 because fill_slot_of draws
    // nothing and no earlier round got as far as making an object, so the successful draw has to
    // stay at the end.
    EXPECT_EQ(host_.ledger().opened(nbth::kLedgerDrawbotObject), 0);
  }
  // Given again, the row draws.
  host_.drawbot().withhold_reference(Withhold::None);
  host_.drawbot().withhold_supplier(Withhold::None);
  host_.drawbot().withhold_surface(Withhold::None);
  EXPECT_EQ(draw_row(P_CAMERA_SETTINGS).size(), 7u);
}

TEST_F(SettingsRowTest, MissingSuiteDrawsNothing) {
  struct Case {
    const char* name;
    int32_t version;
  };
  // Every suite a draw uses. The last one supplies the theme's colours, and without it the row is
  // left out entirely instead of drawn in substitute colours.
  const Case cases[] = {
      {kDRAWBOT_DrawSuite, kDRAWBOT_DrawSuite_Version1},
      {kDRAWBOT_SupplierSuite, kDRAWBOT_SupplierSuite_Version1},
      {kDRAWBOT_SurfaceSuite, kDRAWBOT_SurfaceSuite_Version2},
      {kDRAWBOT_PathSuite, kDRAWBOT_PathSuite_Version1},
      {kPFEffectCustomUISuite, kPFEffectCustomUISuiteVersion1},
      {kPFAppSuite, kPFAppSuiteVersion1},
  };
  fill_slot_of(P_CAMERA_SETTINGS);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    host_.faults().withdraw_suite(c.name, c.version);
    EventResult r;
    const std::vector<DrawOp> ops = draw_row(P_CAMERA_SETTINGS, &r);
    // Given back before the checks, so that a suite withdrawn for one case is there again for the
    // next.
    host_.faults().restore_suite(c.name, c.version);
    EXPECT_EQ(r.command.err, PF_Err_NONE);
    EXPECT_EQ(r.command.out.return_msg[0], '\0');
    EXPECT_EQ(r.event.evt_out_flags, 0);
    EXPECT_TRUE(ops.empty());
    // No object was ever made, so the suites must all be in hand before the first one is created.
    EXPECT_EQ(host_.ledger().opened(nbth::kLedgerDrawbotObject), 0);
    // Suites acquired before the missing one was asked for have to be released on the way out.
    EXPECT_EQ(host_.ledger().outstanding(nbth::kLedgerSuite), 0);
  }
}

TEST_F(SettingsRowTest, MissingAppSuiteAtAClickStillCopies) {
  // The redraw cannot be asked for, but the click has done its work and nothing reaches the host.
  host_.faults().withdraw_suite(kPFAppSuite, kPFAppSuiteVersion1);
  const EventResult r = panel_->click_button(P_CAMERA_SETTINGS, kCopyButton);
  host_.faults().restore_suite(kPFAppSuite, kPFAppSuiteVersion1);
  EXPECT_EQ(r.command.err, PF_Err_NONE);
  // Copying and storing the press come first, and the request for a redraw last. Its failure
  // therefore takes nothing back.
  EXPECT_EQ(clipboard[slot_of_row(P_CAMERA_SETTINGS)].valid, 1);
  EXPECT_EQ(row_button_state.pressed, kCopyButton);
  // The flag goes with a redraw that was really requested, so it stays clear when the invalidation
  // failed.
  EXPECT_EQ(r.event.evt_out_flags & PF_EO_UPDATE_NOW, 0);
  EXPECT_TRUE(host_.project().invalidations.empty());
}

TEST_F(SettingsRowTest, EventWithoutExtraRecord) {
  PF_InData in = host_.make_in_data(*fx_);
  PF_OutData out{};
  // The missing event record is answered with an error code, since the handler would otherwise
  // read through a null pointer. Here the error does reach the host, unlike the drawing failures
  // above.
  EXPECT_EQ(EffectMain(PF_Cmd_EVENT, &in, &out, nullptr, nullptr, nullptr), PF_Err_BAD_CALLBACK_PARAM);
}

// ---------------------------------------------------------------------------------------------------
// A picture for a person: each state of a row as an SVG document
// ---------------------------------------------------------------------------------------------------

int count_of(const std::string& text, const std::string& what) {
  // Moves on by one character after each match, so overlapping occurrences would count separately.
  // The patterns used below cannot overlap themselves.
  int n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

TEST_F(SettingsRowTest, RowStatesAsSvg) {
  // Written where NB_ROW_SVG_DIR says, else into the test's temporary folder.
  const char* dir_env = std::getenv("NB_ROW_SVG_DIR");
  // googletest's temporary folder already ends in a separator, whereas the variable may not, so a
  // slash is added only to the latter. The folder has to exist, as opening a file does not create
  // one.
  const std::string dir = dir_env != nullptr ? std::string(dir_env) + "/" : ::testing::TempDir();
  struct Case {
    const char* file;
    bool slot_valid;
    RowButtonState state;
    bool alt_down;
    const char* second_label;
  };
  // One file per look a maintainer may want to see. The Alt case needs the stored Alt in the state
  // and the key held down as well, or it would draw Paste.
  const Case cases[] = {
      {"row_normal.svg", true, kRowButtonStateAtLoad, false, "Paste"},
      {"row_copy_pressed.svg", true, {nullptr, P_CAMERA_SETTINGS, 0, kCopyButton}, false, "Paste"},
      {"row_paste_pressed.svg", true, {nullptr, P_CAMERA_SETTINGS, 0, kPasteButton}, false, "Paste"},
      {"row_alt_link.svg", true, {nullptr, P_CAMERA_SETTINGS, 1, kNoButton}, true, "Link"},
      {"row_paste_disabled.svg", false, kRowButtonStateAtLoad, false, "Paste"},
  };
  const PF_Rect f = panel_->frame(P_CAMERA_SETTINGS);
  // A margin of 4 pixels around the row, so that the outlines are not cut off at the edge of the
  // picture. The casts are needed because the sums are int and braces do not allow narrowing to
  // the rectangle's short fields.
  const PF_Rect view{static_cast<A_short>(f.left - 4), static_cast<A_short>(f.top - 4),
                     static_cast<A_short>(f.right + 4), static_cast<A_short>(f.bottom + 4)};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    for (ClipboardSlot& slot : clipboard) std::memset(&slot, 0, sizeof slot);
    if (c.slot_valid) fill_slot_of(P_CAMERA_SETTINGS);
    row_button_state = c.state;
    if (c.state.row >= 0) row_button_state.context = panel_->context();
    g_alt_down = c.alt_down;
    const std::vector<DrawOp> ops = draw_row(P_CAMERA_SETTINGS);
    ASSERT_EQ(ops.size(), 7u);
    const std::string svg = nbth::DrawbotRecorder::svg(ops, view);
    // Two filled and two stroked outlines with four curves each, three texts.
    EXPECT_EQ(count_of(svg, "<path"), 4);
    // Four paths with four rounded corners each give 16 curve commands. The labels and the hint
    // contain no space followed by a capital C, so the texts do not add to the count.
    EXPECT_EQ(count_of(svg, " C"), 16);
    EXPECT_EQ(count_of(svg, "<text"), 3);
    EXPECT_NE(svg.find(">Copy</text>"), std::string::npos);
    EXPECT_NE(svg.find(std::string(">") + c.second_label + "</text>"), std::string::npos);
    EXPECT_NE(svg.find(">Alt-click Paste to link</text>"), std::string::npos);
    EXPECT_NE(svg.find("text-anchor=\"middle\""), std::string::npos);
    // The temporary stream closes at the end of the statement, so the file is complete before the
    // next state is drawn. A file is written even if one of the expectations above it failed,
    // which lets a person look at the faulty picture.
    std::ofstream(dir + c.file) << svg;
  }
}

// ---------------------------------------------------------------------------------------------------
// Through the built deliverables
// ---------------------------------------------------------------------------------------------------

class LoadedRow : public ::testing::TestWithParam<std::pair<const char*, const char*>> {};

// Runs once per built plug-in. The parameter is a pair: the path to load and the hint text
// expected from it. The loaded module has its own globals, which the test cannot reach, so the
// clipboard's state is judged by the drawing alone.
TEST_P(LoadedRow, CopyThenDrawEnablesPaste) {
  nbth::Host host;
  nbth::Plugin& plugin = host.load(GetParam().first);
  nbth::EffectInstance& fx = host.apply(plugin, "VantorellNimbrelleH");
  ASSERT_EQ(host.create_instance(fx).err, PF_Err_NONE);
  nbth::EffectPanel panel(host, fx);
  // The rows are the panel's custom-UI controls.
  EXPECT_EQ(panel.controls(), std::vector<int>(std::begin(kRows), std::end(kRows)));

  std::vector<DrawOp> ops;
  // Keeps the result in ops outside the lambda, so each draw replaces the previous one. Anything
  // to be compared across draws must be saved first.
  auto draw = [&](int row) {
    host.drawbot().clear_drawing();
    const EventResult r = panel.draw(row);
    EXPECT_EQ(r.command.err, PF_Err_NONE);
    EXPECT_EQ(r.event.evt_out_flags, PF_EO_HANDLED_EVENT);
    ops = host.drawbot().ops_of(panel.context());
  };
  draw(P_SKY_SETTINGS);
  ASSERT_EQ(ops.size(), 7u);
  EXPECT_EQ(ops[2].text_bytes(), "Copy");
  EXPECT_EQ(ops[5].text_bytes(), "Paste");
  EXPECT_EQ(ops[6].text_bytes(), GetParam().second);
  // Nothing has been copied in this freshly loaded plug-in, so operation 3, the fill of the Paste
  // button, shows the disabled colour. It is copied out because the next draw overwrites ops.
  const DRAWBOT_ColorRGBA disabled_fill = ops[3].color;

  // Copy on All Settings (the plug-in is not registered with the project API: Copy still fills
  // the slots) enables Paste on every row.
  const EventResult r = panel.click_button(P_ALL_SETTINGS, 0);
  EXPECT_EQ(r.event.evt_out_flags, PF_EO_HANDLED_EVENT | PF_EO_UPDATE_NOW);
  EXPECT_EQ(r.event.u.do_click.send_drag, 1);
  // Sends the end of the drag that the click asked for, so no button is left pressed when the row
  // is drawn again. The position does not matter for a last drag.
  panel.drag(P_ALL_SETTINGS, PF_Point{0, 0}, true);
  draw(P_SKY_SETTINGS);
  ASSERT_EQ(ops.size(), 7u);
  EXPECT_NE(ops[3].color.red, disabled_fill.red);
  // Copy is in its normal state here, so an equal fill means that Paste has become normal too, and
  // not merely different from disabled. It is checked on the Sky row, although the Copy was made
  // on All Settings.
  EXPECT_EQ(ops[3].color.red, ops[0].color.red);
  EXPECT_EQ(host.drawbot().live_objects(), 0);
  EXPECT_TRUE(host.drawbot().errors().empty());
  EXPECT_TRUE(host.ledger().balanced()) << host.ledger().report();
}

// The two builds differ in the name of the key in the hint, so each path is paired with its own
// text. Both run through the same simulated host, and the paths come in as macros from the build.
INSTANTIATE_TEST_SUITE_P(
    Deliverables, LoadedRow,
    ::testing::Values(std::make_pair(NB_PLUGIN_WIN_PATH, "Alt-click Paste to link"),
                      std::make_pair(NB_PLUGIN_MAC_PATH, "Option-click Paste to link")));

}  // namespace
