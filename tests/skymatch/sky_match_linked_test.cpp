// Sky Match's buttons and job runner with the plug-in's code linked in, where a test can read the
// clipboard and the pending request and set what no press can: the Copy hand-off slot by slot, the
// kind mapping, the downsample rule and the escaping of the alert's script.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "effect/param_index.h"
#include "exchange/clipboard.h"
#include "skymatch/job_runner.h"
#include "skymatch/sky_match_buttons.h"
#include "tests/exchange/linked_plugin.h"
#include "tests/skymatch/sky_match_stage.h"

namespace {

// Drives the Sky Match buttons through simulated effect panels and checks the globals the
// plug-in's own code leaves behind: clipboard, sky_match_request, refresh_pending and plugin_id.
// An analysis press only records a job, which stays pending until it is run, while a Copy press
// writes clipboard slots at once. Those globals outlive a test, so the fixture resets the
// clipboard and the request before each one. The last tests need no press: they call the
// downsample, alert and escaping functions directly and compare the alert as shown with the script
// text behind it.
constexpr AEGP_PluginID kPluginId = 0x4E42;

// Gives -1 when no copy group has the row. The tests index clipboard with the result unchecked, so
// they must pass rows that own a group.
int slot_of_row(int32_t row) {
  for (int s = 0; s < kClipboardSlots; ++s) {
    if (copy_groups[s].row == row) return s;
  }
  return -1;
}

// The entry of main-effect parameter `param` in the slot of `row`.
const ClipboardEntry& entry(int32_t row, int32_t param) {
  const int s = slot_of_row(row);
  for (int32_t i = 0; i < copy_groups[s].count; ++i) {
    if (copy_groups[s].params[i].param == param) return clipboard[s].entries[i];
  }
  ADD_FAILURE() << "no parameter " << param << " in row " << row;
  // ADD_FAILURE marks the test as failed without leaving the function, so a reference still has to
  // be returned. The entry is static because a local one would be gone by the time the caller
  // reads it.
  static const ClipboardEntry none{};
  return none;
}

class SkyMatchLinked : public ::testing::Test {
 protected:
  void SetUp() override {
    reset_plugin_process_state();
    sky_match_request = SkyMatchRequest{0, {0, 0, 0, 0}, 1, 0, kSkyMatchReadSky};
    sky_match_button_state = SkyMatchButtonState{nullptr, 0, -1};
    // slot is a reference, so sizeof gives the whole struct. Zeroing it removes entries left by an
    // earlier test, which would otherwise look like the work of this one's Copy.
    for (ClipboardSlot& slot : clipboard) std::memset(&slot, 0, sizeof slot);

    // Adopting the linked code, rather than loading a plug-in from a path as Stage does, makes the
    // globals read here the same ones the buttons write.
    plugin_ = &host_.adopt(linked_plugin());
    nbth::Project& p = host_.project();
    comp_ = &p.add_comp(2000, 1000);
    // A 1000 x 500 plate in the middle of the comp: layer (0, 0) is comp (500, 250).
    layer_ = &nbth::add_footage_layer(p, *comp_, "Plate", sm_stage::flat_pixels(1000, 500, 0.4f, 0.6f, 0.9f));
    fx_ = add_sky_match(*layer_);
    p.registrations.push_back({"Nimbrelle", kPluginId, nullptr});
    // Set by hand, as the fixture makes no global set-up call of its own. It matches the
    // registration pushed above; zero stands for having none.
    plugin_id = kPluginId;
    basic_suite = host_.basic_suite();
  }
  void TearDown() override {
    EXPECT_TRUE(host_.ledger().balanced()) << host_.ledger().report();
    EXPECT_EQ(host_.project().undo_problems(), "");
    reset_plugin_process_state();
    sky_match_request = SkyMatchRequest{0, {0, 0, 0, 0}, 1, 0, kSkyMatchReadSky};
  }

  // Applies, attaches and creates the instance in that order, then gives it a panel. Panels are
  // kept in order of adding, so the effect of a second call is reached with panel index 1.
  nbth::EffectInstance* add_sky_match(nbth::Layer& layer) {
    nbth::EffectInstance& fx = host_.apply(*plugin_, "VantorellNimbrelleSkyMatch");
    host_.project().attach_effect(layer, fx);
    EXPECT_EQ(host_.create_instance(fx).err, PF_Err_NONE);
    panels_.push_back(std::make_unique<nbth::EffectPanel>(host_, fx));
    return &fx;
  }
  nbth::EffectPanel& panel(size_t i = 0) { return *panels_.at(i); }
  void set(nbth::EffectInstance& fx, int index, const nbth::Value& v) {
    // ASSERT leaves only this helper, not the calling test, so a refused edit is reported while
    // the test runs on.
    ASSERT_EQ(host_.user_edit(fx, index, v).err, PF_Err_NONE);
  }
  // Button 0 is the row's analysis and button 1 its Copy. The closing drag call lets the button
  // go; the host is not idled, so a recorded job stays unrun.
  void press(int row, int button, size_t panel_index = 0) {
    panel(panel_index).click_button(row, button);
    panel(panel_index).drag(row, PF_Point{0, 0}, true);
  }

  nbth::Host host_;
  nbth::Plugin* plugin_ = nullptr;
  nbth::Comp* comp_ = nullptr;
  nbth::Layer* layer_ = nullptr;
  nbth::EffectInstance* fx_ = nullptr;
  // Declared after host_, so the panels are destroyed before the host they were built on. The
  // unique_ptr keeps each panel at a fixed address when the vector grows.
  std::vector<std::unique_ptr<nbth::EffectPanel>> panels_;
};

TEST_F(SkyMatchLinked, TheAnalysisButtonRecordsTheJobWithTheLayersSettings) {
  set(*fx_, SM_SKY_AREA, nbth::Value::of(2));
  set(*fx_, SM_LIGHT_FROM, nbth::Value::of(2));
  press(SM_CAMERA_ROW, 0);
  // Still pending, since nothing here runs the job. Both choices at 2 are resolved at the press:
  // no masks, and light from clouds.
  EXPECT_EQ(sky_match_request.pending, 1);
  EXPECT_EQ(sky_match_request.kind, kSkyMatchFindCamera);
  EXPECT_EQ(sky_match_request.use_masks, 0);
  EXPECT_EQ(sky_match_request.light_from_clouds, 1);
  EXPECT_EQ(sky_match_request.target.comp_item_id, static_cast<int32_t>(comp_->item_id));
  EXPECT_EQ(sky_match_request.target.layer_index, 1);
  EXPECT_EQ(sky_match_request.target.layer_id, static_cast<int32_t>(layer_->id));
  EXPECT_EQ(sky_match_request.target.effect_index, 1);
  EXPECT_FALSE(refresh_pending);

  // Without a registration the press records nothing.
  sky_match_request = SkyMatchRequest{0, {0, 0, 0, 0}, 1, 0, kSkyMatchReadSky};
  plugin_id = 0;
  press(SM_SUN_ROW, 0);
  EXPECT_EQ(sky_match_request.pending, 0);
  EXPECT_EQ(sky_match_request.kind, kSkyMatchReadSky);
}

TEST_F(SkyMatchLinked, CopySunStoresThePointInCompFractionsForPaste) {
  set(*fx_, SM_SUN_POSITION, nbth::Value::of(250, 125));
  press(SM_SUN_ROW, 1);
  const int s = slot_of_row(P_LIGHTING_SETTINGS);
  const ClipboardSlot& slot = clipboard[s];
  EXPECT_EQ(slot.valid, 1);
  EXPECT_EQ(slot.from_sky_match, 1);
  EXPECT_EQ(slot.has_sun, 1);
  // Layer point (250, 125) plus the layer's offset (500, 250) is comp point (750, 375), which is
  // then divided by the comp's 2000 x 1000.
  EXPECT_DOUBLE_EQ(slot.sun_x, 750.0 / 2000.0);
  EXPECT_DOUBLE_EQ(slot.sun_y, 375.0 / 1000.0);
  EXPECT_EQ(slot.owner.layer_id, static_cast<int32_t>(layer_->id));
  EXPECT_EQ(slot.owner.effect_index, 1);
  // Paste works out the two angles from the point; Copy gives them their types only.
  EXPECT_EQ(entry(P_LIGHTING_SETTINGS, P_SUN_DIRECTION).type, kEntryAngle);
  EXPECT_EQ(entry(P_LIGHTING_SETTINGS, P_SUN_ELEVATION).type, kEntryFloatSlider);
  EXPECT_EQ(entry(P_LIGHTING_SETTINGS, P_SUN_COLOR).type, kEntryEmpty);
  // Every other slot is claimed, empty and not valid.
  for (int i = 0; i < kClipboardSlots; ++i) {
    if (i == s) continue;
    EXPECT_EQ(clipboard[i].valid, 0) << i;
    EXPECT_EQ(clipboard[i].from_sky_match, 1) << i;
  }
  EXPECT_TRUE(refresh_pending);
}

TEST_F(SkyMatchLinked, CopyCameraTypesTiltAndAKnownAngleOfViewOnly) {
  // An angle of view of 0 means it is not known, so its entry stays empty; 47.5 gives it a type.
  // Horizon (500, 250) is the plate's centre, hence comp (1000, 500) and fractions of 0.5.
  for (double view : {0.0, 47.5}) {
    SCOPED_TRACE(view);
    set(*fx_, SM_HORIZON, nbth::Value::of(500, 250));
    set(*fx_, SM_ANGLE_OF_VIEW, nbth::Value::of(view));
    press(SM_CAMERA_ROW, 1);
    const ClipboardSlot& slot = clipboard[slot_of_row(P_CAMERA_SETTINGS)];
    EXPECT_EQ(slot.valid, 1);
    EXPECT_EQ(slot.has_horizon, 1);
    EXPECT_DOUBLE_EQ(slot.horizon_x, 0.5);
    EXPECT_DOUBLE_EQ(slot.horizon_y, 0.5);
    EXPECT_EQ(slot.angle_of_view, view);
    EXPECT_EQ(entry(P_CAMERA_SETTINGS, P_TILT).type, kEntryFloatSlider);
    EXPECT_EQ(entry(P_CAMERA_SETTINGS, P_ANGLE_OF_VIEW).type, view > 0 ? kEntryFloatSlider : kEntryEmpty);
    for (int32_t param : {P_WORLD_SCALE, P_ALTITUDE, P_PAN}) {
      EXPECT_EQ(entry(P_CAMERA_SETTINGS, param).type, kEntryEmpty) << param;
    }
  }
}

TEST_F(SkyMatchLinked, CopiesOfOneInstanceAddUpAndAnotherInstanceStartsAfresh) {
  set(*fx_, SM_SUN_COLOR, nbth::Value::of(1.0, 128 / 255.0, 0.0, 1.0));
  set(*fx_, SM_SUN_BRIGHTNESS, nbth::Value::of(123.4));
  press(SM_SUN_ROW, 1);
  // Copy Sky also fills the colour and brightness entries of the lighting slot. Coming from the
  // same instance, it must leave Copy Sun's part of that slot alone.
  press(SM_SKY_ROW, 1);
  const ClipboardSlot& lighting = clipboard[slot_of_row(P_LIGHTING_SETTINGS)];
  EXPECT_EQ(lighting.has_sun, 1);  // kept from Copy Sun
  EXPECT_EQ(entry(P_LIGHTING_SETTINGS, P_SUN_DIRECTION).type, kEntryAngle);
  const ClipboardEntry& sun = entry(P_LIGHTING_SETTINGS, P_SUN_COLOR);
  EXPECT_EQ(sun.type, kEntryColor);
  EXPECT_DOUBLE_EQ(sun.value[0], 1.0);
  // Near rather than equal: 128 / 255 has no exact single-precision form, and the colour is read
  // through floats.
  EXPECT_NEAR(sun.value[1], 128 / 255.0, 1e-6);
  EXPECT_EQ(sun.value[3], 1.0);
  EXPECT_EQ(entry(P_LIGHTING_SETTINGS, P_SUN_BRIGHTNESS).value[0], 123.4);
  EXPECT_EQ(entry(P_LIGHTING_SETTINGS, P_SOFTNESS).type, kEntryFloatSlider);
  EXPECT_EQ(entry(P_LIGHTING_SETTINGS, P_SOFTNESS).value[0], 50.0);
  EXPECT_EQ(entry(P_LIGHTING_SETTINGS, P_LIGHT_MODEL).type, kEntryCheckbox);
  EXPECT_EQ(entry(P_LIGHTING_SETTINGS, P_LIGHT_MODEL).value[0], 1.0);
  EXPECT_EQ(entry(P_LIGHTING_SETTINGS, P_BACKLIGHT_GLOW).type, kEntryEmpty);
  EXPECT_EQ(entry(P_SKY_SETTINGS, P_ZENITH_COLOR).type, kEntryColor);
  EXPECT_EQ(entry(P_SKY_SETTINGS, P_HAZE).type, kEntryEmpty);
  EXPECT_EQ(clipboard[slot_of_row(P_SKY_SETTINGS)].valid, 1);

  // A second Sky Match on the same layer: its first copy resets every slot to itself.
  add_sky_match(*layer_);
  press(SM_SKY_ROW, 1, 1);
  for (int i = 0; i < kClipboardSlots; ++i) {
    EXPECT_EQ(clipboard[i].owner.effect_index, 2) << i;
    EXPECT_EQ(clipboard[i].has_sun, 0) << i;
  }
  EXPECT_EQ(entry(P_LIGHTING_SETTINGS, P_SUN_DIRECTION).type, kEntryEmpty);
}

TEST_F(SkyMatchLinked, ACopyAfterTheMainEffectsCopyClaimsTheSlotAfresh) {
  nbth::Layer& solid = host_.project().add_solid(*comp_, "Clouds");
  nbth::EffectInstance& main_fx = host_.apply(*plugin_, "VantorellNimbrelleH");
  host_.project().attach_effect(solid, main_fx);
  ASSERT_EQ(host_.create_instance(main_fx).err, PF_Err_NONE);
  nbth::EffectPanel main_panel(host_, main_fx);
  main_panel.click_button(P_LIGHTING_SETTINGS, 0);
  // Asserted so that the check for an empty entry below cannot pass merely because the main effect
  // copied nothing.
  ASSERT_EQ(entry(P_LIGHTING_SETTINGS, P_HARDNESS).type, kEntryFloatSlider);
  press(SM_SUN_ROW, 1);
  EXPECT_EQ(entry(P_LIGHTING_SETTINGS, P_HARDNESS).type, kEntryEmpty);
  EXPECT_EQ(clipboard[slot_of_row(P_LIGHTING_SETTINGS)].owner.layer_id, static_cast<int32_t>(layer_->id));
}

TEST_F(SkyMatchLinked, ColoursFallBackToEightBitsAndAPointThatCannotBeReadCopiesNothing) {
  set(*fx_, SM_ZENITH_COLOR, nbth::Value::of(10 / 255.0, 20 / 255.0, 30 / 255.0, 1.0));
  // Without this suite the colour comes from its 8-bit form. The chosen channels are whole 255ths,
  // so that path gives them back exactly.
  host_.faults().withdraw_suite(kPFColorParamSuite, 1);
  press(SM_SKY_ROW, 1);
  host_.faults().restore_suite(kPFColorParamSuite, 1);
  const ClipboardEntry& zenith = entry(P_SKY_SETTINGS, P_ZENITH_COLOR);
  EXPECT_EQ(zenith.value[0], 10 / 255.0);
  EXPECT_EQ(zenith.value[2], 30 / 255.0);
  EXPECT_EQ(zenith.value[3], 1.0);

  // Copy Sun cannot place its point: nothing is claimed or written, and no refresh is asked for.
  refresh_pending = false;
  const ClipboardSlot before = clipboard[slot_of_row(P_LIGHTING_SETTINGS)];
  host_.faults().fail_call("AEGP_GetLayerToWorldXform", 1, nbth::Fault::error(PF_Err_BAD_CALLBACK_PARAM));
  press(SM_SUN_ROW, 1);
  // Compares the whole slot, owner included, so even a claim without new values would show.
  EXPECT_EQ(std::memcmp(&before, &clipboard[slot_of_row(P_LIGHTING_SETTINGS)], sizeof before), 0);
  EXPECT_FALSE(refresh_pending);
}

TEST_F(SkyMatchLinked, AKindOutsideTheThreeRunsAndIsNamedAsReadSky) {
  // A 10 x 10 plate: Read Sky finds too little sky (6) where Find Camera would find no horizon.
  layer_->pixels = sm_stage::flat_pixels(10, 10, 0.4f, 0.6f, 0.9f);
  layer_->width = layer_->height = 10;
  for (SkyMatchKind kind : {3, -1, 99}) {
    SCOPED_TRACE(kind);
    EXPECT_EQ(sky_match_kind_index(kind), kSkyMatchReadSky);
    host_.project().undo_groups.clear();
    host_.project().alerts.clear();
    press(SM_CAMERA_ROW, 0);
    // The press supplies a valid target; only the kind is then replaced, so nothing but the kind
    // is out of the ordinary in this run.
    sky_match_request.kind = kind;
    SM_RunPending();
    ASSERT_EQ(host_.project().undo_groups.size(), 1u);
    EXPECT_EQ(host_.project().undo_groups[0].name, "Read Sky");
    EXPECT_EQ(host_.project().alerts, (std::vector<std::string>{sm_stage::alert_text("Read Sky", 6)}));
  }
  for (SkyMatchKind kind : {0, 1, 2}) EXPECT_EQ(sky_match_kind_index(kind), kind);
}

TEST_F(SkyMatchLinked, TheDownsampleFactorBringsTheLongerSideTo1280) {
  struct Case {
    int64_t w, h;
    int factor;
  };
  // The factor is the longer side over 1280, rounded up and held to 1..32767: 1281 gives 2, while
  // 1280 * 32767 + 1 would give 32768 and is capped. INT64_MAX checks that the rounding does not
  // overflow.
  const Case cases[] = {{3840, 2160, 3}, {2560, 1440, 2}, {1281, 720, 2}, {1280, 720, 1}, {720, 1281, 2},
                        {0, 0, 1},       {-4, -9, 1},     {1, 1, 1},       {INT64_MAX, 5, 32767},
                        {1280 * 32767LL, 1, 32767}, {1280 * 32767LL + 1, 1, 32767}};
  for (const Case& c : cases) {
    EXPECT_EQ(plate_downsample_factor(c.w, c.h), c.factor) << c.w << " x " << c.h;
  }
}

TEST_F(SkyMatchLinked, TheAlertTextSurvivesTheScriptWhateverItHolds) {
  const std::string texts[] = {
      "plain",
      "two\n\nlines",
      "a \"quote\" and a \\ backslash",
      "carriage\rreturn, tab\tand bell\x07 and delete\x7f",
      std::string("a NUL-free \x01\x1f control run"),
      "line\xE2\x80\xA8separator and paragraph\xE2\x80\xA9separator",
      "other UTF-8 stays: \xC3\xA9\xE2\x82\xAC",
  };
  for (const std::string& t : texts) {
    SCOPED_TRACE(t);
    host_.project().alerts.clear();
    alert_sky_match(kSkyMatchFindSun, t.c_str());
    EXPECT_EQ(host_.project().alerts, (std::vector<std::string>{"Find Sun: " + t}));
    const std::string& script = host_.project().scripts.back().text;
    // Nothing but printable bytes and UTF-8 other than the two separators reaches the script.
    for (size_t i = 0; i < script.size(); ++i) {
      // Plain char may be signed, which would make the bytes of multi-byte UTF-8 negative and fail
      // the range check.
      const unsigned char c = static_cast<unsigned char>(script[i]);
      EXPECT_TRUE(c >= 0x20 && c != 0x7F) << "byte " << i;
    }
    // U+2028 and U+2029 end a line in JavaScript, and a string literal may not run across a line
    // end.
    EXPECT_EQ(script.find("\xE2\x80\xA8"), std::string::npos);
    EXPECT_EQ(script.find("\xE2\x80\xA9"), std::string::npos);
  }
  // The quote, backslash and line feed get short escapes; the carriage return and 0x01 take the
  // four-digit form.
  EXPECT_EQ(escape_script_string("a\"b\\c\nd\re\x01"), "a\\\"b\\\\c\\nd\\u000de\\u0001");
  EXPECT_TRUE(host_.project().info_reports.empty());

  // No script engine: the info report shows the text as it is.
  host_.faults().fail_call("AEGP_ExecuteScript", 1, nbth::Fault::error(PF_Err_BAD_CALLBACK_PARAM));
  // Kind 5 is named as Read Sky here as well, and the report gets the text without escapes.
  alert_sky_match(5, "Quote \"this\"\n");
  EXPECT_EQ(host_.project().info_reports, (std::vector<std::string>{"Read Sky: Quote \"this\"\n"}));
}

// Bytes that are not UTF-8 reach the script as U+FFFD: the script engine reads UTF-8 leniently, so
// an overlong form of '"' (C0 A2) passed through would end the string and run the rest as code.
TEST_F(SkyMatchLinked, AlertTextBytesThatAreNotUtf8BecomeReplacementCharacters) {
  const std::string kFffd = "\xEF\xBF\xBD";  // U+FFFD in UTF-8
  struct Case {
    const char* name;
    std::string text;
    std::string shown;  // what the alert shows after the job name
  };
  // Each byte that is not part of valid UTF-8 gives its own U+FFFD, so C0 A2 gives two and F4 90
  // 80 80 four. A sequence cut short must not swallow the quote after it. One literal is split
  // before its b, which would otherwise be read as another hex digit of the escape.
  const Case cases[] = {
      {"overlong quote", "x\xC0\xA2+alert(\xC0\xA2injected\xC0\xA2)+\xC0\xA2",
       "x" + kFffd + kFffd + "+alert(" + kFffd + kFffd + "injected" + kFffd + kFffd + ")+" + kFffd + kFffd},
      {"overlong backslash", "a\xC1\x9C\"b", "a" + kFffd + kFffd + "\"b"},
      {"overlong line end", "a\xE0\x80\x8A" "b", "a" + kFffd + kFffd + kFffd + "b"},
      {"stray continuation", "\x80\xBFok", kFffd + kFffd + "ok"},
      {"cut short at the end", "ab\xE2\x80", "ab" + kFffd + kFffd},
      {"cut short before a quote", "\xE2\x80\"", kFffd + kFffd + "\""},
      {"surrogate", "\xED\xA0\x80", kFffd + kFffd + kFffd},
      {"beyond U+10FFFF", "\xF4\x90\x80\x80", kFffd + kFffd + kFffd + kFffd},
      {"never a lead byte", "\xFE\xFF\xF8", kFffd + kFffd + kFffd},
      {"UTF-8 stays", "\xC3\xA9\xE2\x82\xAC\xEF\xBF\xBD", "\xC3\xA9\xE2\x82\xAC\xEF\xBF\xBD"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    host_.project().alerts.clear();
    alert_sky_match(kSkyMatchReadSky, c.text.c_str());
    EXPECT_EQ(host_.project().alerts, (std::vector<std::string>{"Read Sky: " + c.shown}));
  }
  // A character beyond U+FFFF is UTF-8 too, and stays as it is.
  EXPECT_EQ(escape_script_string("\xF0\x9F\x98\x80 \xF4\x8F\xBF\xBF"), "\xF0\x9F\x98\x80 \xF4\x8F\xBF\xBF");
  // In the script each replaced byte is a six-character ASCII escape; running the script turns it
  // into the character the alert shows.
  EXPECT_EQ(escape_script_string("q\xC0\xA2"), "q\\ufffd\\ufffd");
  EXPECT_TRUE(host_.project().info_reports.empty());
}

}  // namespace
