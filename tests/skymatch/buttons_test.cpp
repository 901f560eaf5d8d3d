// Sky Match's three button rows end to end, in the built deliverables: what they draw, how a press
// looks, which presses record a job, and Copy Sun and Copy Sky handed to the main effect's Paste.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "effect/param_index.h"
#include "tests/skymatch/sky_match_stage.h"

namespace {

using nbth::DrawOp;
using sm_stage::alert_text;
using sm_stage::flat_pixels;
using sm_stage::Stage;

const char* const kWin = NB_PLUGIN_WIN_PATH;
const char* const kMac = NB_PLUGIN_MAC_PATH;

std::vector<DrawOp> draw(Stage& s, int row) {
  s.host().drawbot().clear_drawing();
  const nbth::EventResult r = s.panel().draw(row);
  EXPECT_EQ(r.event.evt_out_flags, PF_EO_HANDLED_EVENT);
  return s.host().drawbot().ops();
}

bool same_color(const DRAWBOT_ColorRGBA& a, const DRAWBOT_ColorRGBA& b) {
  return a.red == b.red && a.green == b.green && a.blue == b.blue && a.alpha == b.alpha;
}

TEST(SkyMatchButtons, EachRowDrawsItsTwoButtonsAndCaption) {
  struct Row {
    int index;
    const char* first;
    const char* second;
    const char* caption;
  };
  const Row rows[] = {
      {SM_SKY_ROW, "Read Sky", "Copy Sky", "Then Paste in Nimbrelle: Lighting, Sky or All"},
      {SM_SUN_ROW, "Find Sun", "Copy Sun", "Then Paste in Nimbrelle: Lighting or All"},
      {SM_CAMERA_ROW, "Find Camera", "Copy Camera", "Then Paste in Nimbrelle: Camera or All"},
  };
  for (const char* path : {kWin, kMac}) {
    Stage s(path, flat_pixels(16, 16, 0.4f, 0.6f, 0.9f));
    for (const Row& row : rows) {
      SCOPED_TRACE(row.first);
      const std::vector<DrawOp> ops = draw(s, row.index);
      ASSERT_EQ(ops.size(), 7u);
      EXPECT_EQ(ops[2].text_bytes(), row.first);
      EXPECT_EQ(ops[5].text_bytes(), row.second);
      EXPECT_EQ(ops[6].text_bytes(), row.caption);
      const PF_Rect f = s.panel().frame(row.index);
      EXPECT_EQ(ops[2].origin.x, f.left + 40.0f);  // centred in left+1 .. left+79
      EXPECT_EQ(ops[5].origin.x, f.left + 126.0f);  // centred in left+87 .. left+165
      EXPECT_EQ(ops[6].origin.x, f.left + 2.0f);
    }
    // Other parameters and other areas are not the rows'.
    s.host().drawbot().clear_drawing();
    PF_EventExtra title = s.panel().make_event(SM_SUN_ROW, PF_Event_DRAW);
    title.effect_win.area = PF_EA_PARAM_TITLE;
    EXPECT_EQ(s.panel().send(title).event.evt_out_flags, 0);
    EXPECT_EQ(s.panel().draw(SM_SUN_POSITION).event.evt_out_flags, 0);
    EXPECT_TRUE(s.host().drawbot().ops().empty());
    s.expect_clean();
  }
}

TEST(SkyMatchButtons, APressedButtonLooksPressedUntilTheMouseGoesUp) {
  Stage s(kWin, flat_pixels(16, 16, 0.4f, 0.6f, 0.9f));
  const DRAWBOT_ColorRGBA normal = draw(s, SM_SUN_ROW)[3].color;
  const nbth::EventResult click = s.panel().click_button(SM_SUN_ROW, 1);
  EXPECT_EQ(click.event.evt_out_flags, PF_EO_HANDLED_EVENT | PF_EO_UPDATE_NOW);
  EXPECT_EQ(click.event.u.do_click.send_drag, 1);
  // The row's own frame is redrawn.
  ASSERT_FALSE(s.project().invalidations.empty());
  EXPECT_FALSE(s.project().invalidations.back().whole);
  const std::vector<DrawOp> pressed = draw(s, SM_SUN_ROW);
  EXPECT_FALSE(same_color(pressed[3].color, normal));  // Copy Sun pressed
  EXPECT_TRUE(same_color(pressed[0].color, draw(s, SM_SUN_ROW)[0].color));
  // Another row of the same panel does not look pressed.
  EXPECT_TRUE(same_color(draw(s, SM_SKY_ROW)[3].color, normal));
  // A drag that is not the last keeps it; the mouse going up (anywhere) lets it go.
  s.panel().drag(SM_SUN_ROW, PF_Point{0, 0}, false);
  EXPECT_FALSE(same_color(draw(s, SM_SUN_ROW)[3].color, normal));
  const nbth::EventResult up = s.panel().drag(SM_CAMERA_ROW, PF_Point{500, 500}, true);
  EXPECT_EQ(up.event.evt_out_flags, PF_EO_HANDLED_EVENT | PF_EO_UPDATE_NOW);
  EXPECT_TRUE(s.project().invalidations.back().whole);
  EXPECT_TRUE(same_color(draw(s, SM_SUN_ROW)[3].color, normal));
  // A later mouse-up with nothing pressed is handled and redraws nothing.
  const size_t invalidations = s.project().invalidations.size();
  EXPECT_EQ(s.panel().drag(SM_SUN_ROW, PF_Point{0, 0}, true).event.evt_out_flags, PF_EO_HANDLED_EVENT);
  EXPECT_EQ(s.project().invalidations.size(), invalidations);
  s.expect_clean();
}

TEST(SkyMatchButtons, ClicksThatHitNoButtonOrComeTwiceDoNothingButAreHandled) {
  Stage s(kWin, flat_pixels(64, 64, 0.4f, 0.6f, 0.9f));
  const PF_Rect f = s.panel().frame(SM_SKY_ROW);
  const nbth::EventResult between = s.panel().click(SM_SKY_ROW, PF_Point{f.left + 80, f.top + 12});
  EXPECT_EQ(between.event.evt_out_flags, PF_EO_HANDLED_EVENT);
  const nbth::EventResult below = s.panel().click(SM_SKY_ROW, PF_Point{f.left + 20, f.top + 30});
  EXPECT_EQ(below.event.evt_out_flags, PF_EO_HANDLED_EVENT);
  const nbth::EventResult twice = s.panel().click_button(SM_SKY_ROW, 0, PF_Mod_NONE, 2);
  EXPECT_EQ(twice.event.evt_out_flags, PF_EO_HANDLED_EVENT);
  EXPECT_EQ(twice.event.u.do_click.send_drag, 0);
  s.host().idle();
  EXPECT_TRUE(s.project().undo_groups.empty());
  EXPECT_TRUE(s.project().upstream_renders.empty());
  EXPECT_TRUE(s.project().invalidations.empty());
  s.expect_clean();
}

TEST(SkyMatchButtons, OnlyTheLastPressBeforeTheIdleCallRuns) {
  Stage s(kWin, flat_pixels(16, 16, 0.4f, 0.6f, 0.9f));
  s.press(SM_SUN_ROW, 0);
  s.press(SM_CAMERA_ROW, 0);
  s.press(SM_SKY_ROW, 0);
  s.host().idle();
  s.host().idle();
  ASSERT_EQ(s.project().undo_groups.size(), 1u);
  EXPECT_EQ(s.project().undo_groups[0].name, "Read Sky");
  // 16 x 16 is too little sky to read.
  EXPECT_EQ(s.alerts(), (std::vector<std::string>{alert_text("Read Sky", 6)}));
  s.expect_clean();
}

TEST(SkyMatchButtons, SkyAreaAndLightFromAreTakenWhenTheButtonIsPressed) {
  // All masks None: "All Masks" says so, "Whole Layer" reads the layer; "Clouds in the Plate"
  // finds no clouds in an even sky, "Sky" needs none. The popups are read at the press, not later.
  struct Case {
    int sky_area, light_from;
    int message;  // 0: none
  };
  const Case cases[] = {{1, 1, 4}, {2, 1, 0}, {2, 2, 8}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.sky_area) + "/" + std::to_string(c.light_from));
    Stage s(kWin, flat_pixels(320, 180, 0.4f, 0.6f, 0.9f));
    nbth::add_mask(s.layer(), nbth::ellipse_mask(100, 60, 50, 50, PF_MaskMode_NONE));
    s.set(SM_SKY_AREA, nbth::Value::of(c.sky_area));
    s.set(SM_LIGHT_FROM, nbth::Value::of(c.light_from));
    s.press(SM_SKY_ROW, 0);
    s.set(SM_SKY_AREA, nbth::Value::of(3 - c.sky_area));
    s.set(SM_LIGHT_FROM, nbth::Value::of(3 - c.light_from));
    s.host().idle();
    if (c.message == 0) {
      EXPECT_TRUE(s.alerts().empty()) << s.alerts().front();
    } else {
      EXPECT_EQ(s.alerts(), (std::vector<std::string>{alert_text("Read Sky", c.message)}));
    }
    s.expect_clean();
  }
}

TEST(SkyMatchButtons, CopySunAndCopySkyArriveInTheMainEffectsPaste) {
  for (const char* path : {kWin, kMac}) {
    SCOPED_TRACE(path);
    Stage s(path, flat_pixels(1920, 1080, 0.4f, 0.6f, 0.9f));
    // The main effect on a solid of the same comp, with its own panel.
    nbth::Layer& solid = s.project().add_solid(s.comp(), "Clouds");
    nbth::EffectInstance& main_fx = s.host().apply(s.plugin(), "VantorellNimbrelleH");
    s.project().attach_effect(solid, main_fx);
    ASSERT_EQ(s.host().create_instance(main_fx).err, PF_Err_NONE);
    nbth::EffectPanel main_panel(s.host(), main_fx);

    // Sky Match's values as a job would have left them: the sun up and right of the centre.
    s.set(SM_SUN_POSITION, nbth::Value::of(1440, 270));
    s.set(SM_SUN_COLOR, nbth::Value::of(250 / 255.0, 200 / 255.0, 150 / 255.0, 1));
    s.set(SM_SUN_BRIGHTNESS, nbth::Value::of(150));
    s.set(SM_LOWER_SHADOW_COLOR, nbth::Value::of(10 / 255.0, 20 / 255.0, 30 / 255.0, 1));
    s.set(SM_UPPER_SHADOW_COLOR, nbth::Value::of(40 / 255.0, 50 / 255.0, 60 / 255.0, 1));
    s.set(SM_SHADOW_BRIGHTNESS, nbth::Value::of(80));
    s.set(SM_ZENITH_COLOR, nbth::Value::of(20 / 255.0, 60 / 255.0, 160 / 255.0, 1));
    s.set(SM_HORIZON_COLOR, nbth::Value::of(200 / 255.0, 210 / 255.0, 220 / 255.0, 1));
    s.press(SM_SUN_ROW, 1);
    s.press(SM_SKY_ROW, 1);
    // A copy asks for the host's windows to be redrawn.
    s.host().idle();
    EXPECT_EQ(s.project().refresh_count, 1);

    main_panel.click_button(P_ALL_SETTINGS, 1);
    s.host().idle();
    EXPECT_TRUE(s.alerts().empty());
    const auto main_value = [&](int index) {
      std::lock_guard<std::recursive_mutex> lock(s.host().mutex());
      return main_fx.params.at(static_cast<size_t>(index)).value;
    };
    const auto bytes = [&](int index) {
      const nbth::Value v = main_value(index);
      return std::vector<long>{std::lround(v.v[0] * 255), std::lround(v.v[1] * 255), std::lround(v.v[2] * 255)};
    };
    EXPECT_EQ(bytes(P_SUN_COLOR), (std::vector<long>{250, 200, 150}));
    EXPECT_EQ(bytes(P_LOWER_SHADOW_COLOR), (std::vector<long>{10, 20, 30}));
    EXPECT_EQ(bytes(P_UPPER_SHADOW_COLOR), (std::vector<long>{40, 50, 60}));
    EXPECT_EQ(bytes(P_ZENITH_COLOR), (std::vector<long>{20, 60, 160}));
    EXPECT_EQ(bytes(P_HORIZON_COLOR), (std::vector<long>{200, 210, 220}));
    EXPECT_EQ(main_value(P_SUN_BRIGHTNESS).v[0], 150.0);
    EXPECT_EQ(main_value(P_SHADOW_BRIGHTNESS).v[0], 80.0);
    EXPECT_EQ(main_value(P_SOFTNESS).v[0], 50.0);
    EXPECT_EQ(main_value(P_LIGHT_MODEL).v[0], 1.0);
    // The sun right of the view's centre and above it: a direction to the right of straight ahead,
    // an elevation above the horizon.
    const double direction = main_value(P_SUN_DIRECTION).v[0];
    EXPECT_GT(direction, 0.0);
    EXPECT_LT(direction, 90.0);
    EXPECT_GT(main_value(P_SUN_ELEVATION).v[0], 0.0);
    s.expect_clean();
  }
}

}  // namespace
