// Sky Match's jobs end to end: the built deliverable in the simulated host, a plate layer with
// masks, the buttons pressed in the effect panel and the job run by the host's idle call. What the
// job wrote, what it showed, the renders it asked for and the undo log are read back from the host.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "tests/skymatch/sky_match_stage.h"

namespace {

using sm_stage::alert_text;
using sm_stage::flat_pixels;
using sm_stage::pixels_of;
using sm_stage::Stage;

const char* const kWin = NB_PLUGIN_WIN_PATH;
const char* const kMac = NB_PLUGIN_MAC_PATH;

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// A sky of the reference colours with sun discs of a given brightness (linear) at given centres.
struct Disc {
  double x, y, radius, level;
};
SkyPlate sky_with(int w, int h, const std::vector<Disc>& discs) {
  SkyPlate p = plate_kit::reference_sky(w, h);
  for (const Disc& d : discs) plate_kit::disc(p, d.x, d.y, d.radius, {d.level, d.level, d.level});
  return p;
}

// Sky Match's defaults, which a job that shows a message leaves alone.
void expect_defaults(Stage& s) {
  EXPECT_EQ(s.rgb(SM_ZENITH_COLOR), (std::vector<int>{45, 95, 185}));
  EXPECT_EQ(s.rgb(SM_SUN_COLOR), (std::vector<int>{255, 245, 225}));
  EXPECT_EQ(s.value(SM_SUN_BRIGHTNESS).v[0], 100.0);
  const nbth::Layer& l = s.layer();
  EXPECT_EQ(s.value(SM_SUN_POSITION).v[0], l.width / 2.0);
  EXPECT_EQ(s.value(SM_SUN_POSITION).v[1], l.height / 2.0);
  EXPECT_EQ(s.value(SM_ANGLE_OF_VIEW).v[0], 0.0);
}

void set_sky_area_whole_layer(Stage& s) { s.set(SM_SKY_AREA, nbth::Value::of(2)); }

TEST(SkyMatchJob, DownsampleFactorFollowsTheSourceOrTheLayer) {
  struct Case {
    const char* what;
    A_long w, h;
    bool sourceless;  // a layer without a source item, of the comp's size
    int factor;
  };
  const Case cases[] = {
      {"3840 x 2160 footage", 3840, 2160, false, 3},
      {"2560 x 1440 footage", 2560, 1440, false, 2},
      {"1281 x 720 footage", 1281, 720, false, 2},
      {"1280 x 720 footage", 1280, 720, false, 1},
      {"720 x 1280 portrait footage", 720, 1280, false, 1},
      {"layer without a source in a 1280 x 720 comp", 1280, 720, true, 1},
      // Without its own size the layer would be rendered whole: 3000 x 2000 pixels at factor 1.
      {"layer without a source in a 3000 x 2000 comp", 3000, 2000, true, 3},
  };
  // The sun sits at (0.75, 0.25) of the layer in every case.
  const SkyPlate small = sky_with(128, 72, {{96, 18, 3, 1.0}});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::unique_ptr<Stage> s;
    if (c.sourceless) {
      s = std::make_unique<Stage>(kWin, pixels_of(small), c.w, c.h, true);
    } else {
      s = std::make_unique<Stage>(kWin, pixels_of(small));
      s->layer().width = c.w;
      s->layer().height = c.h;
      s->project().item(s->layer().source_item)->width = c.w;
      s->project().item(s->layer().source_item)->height = c.h;
    }
    s->run(SM_SUN_ROW);
    ASSERT_EQ(s->project().upstream_renders.size(), 1u);
    const nbth::Project::UpstreamRender& r = s->project().upstream_renders[0];
    EXPECT_EQ(r.downsample_x, c.factor);
    EXPECT_EQ(r.downsample_y, c.factor);
    EXPECT_EQ(r.world_type, AEGP_WorldType_32);
    EXPECT_EQ(r.width, (c.w + c.factor - 1) / c.factor);
    EXPECT_TRUE(s->alerts().empty()) << s->alerts().front();
    // Sun Position comes back in layer pixels, whatever the factor.
    const double cell = c.w / 128.0;  // one pixel of the small plate, in layer pixels
    EXPECT_NEAR(s->value(SM_SUN_POSITION).v[0], 0.75 * c.w, 1.5 * cell + c.factor);
    EXPECT_NEAR(s->value(SM_SUN_POSITION).v[1], 0.25 * c.h, 1.5 * cell + c.factor);
    s->expect_clean();
  }
}

// One pixel kind as the host renders it: its alpha and its premultiplied red (green and blue are
// premultiplied white).
struct Decoy {
  const char* what;
  float alpha;
  float red;
  bool is_sky;
};

std::shared_ptr<nbth::LayerPixels> with_decoy(const SkyPlate& plate, const Decoy& d, double cx, double cy,
                                              double radius) {
  auto px = pixels_of(plate);
  for (A_long y = 0; y < px->height; ++y) {
    for (A_long x = 0; x < px->width; ++x) {
      if (std::hypot(x + 0.5 - cx, y + 0.5 - cy) > radius) continue;
      px->argb[static_cast<size_t>(y * px->width + x)] = PF_PixelFloat{d.alpha, d.red, d.alpha, d.alpha};
    }
  }
  return px;
}

TEST(SkyMatchJob, DecodingDecidesWhatIsSky) {
  // A real sun on the left and a brighter decoy on the right that only counts when it is sky.
  const Decoy decoys[] = {
      {"alpha just above one half is sky (the decoy wins)", 0.50001f, 0.50001f, true},
      {"alpha one half is not sky", 0.5f, 0.5f, false},
      {"alpha 0.0001 is not sky", 0.0001f, 0.0001f, false},
      {"a NaN channel makes an opaque pixel black and not sky", 1.0f, static_cast<float>(kNaN), false},
  };
  const SkyPlate plate = sky_with(320, 180, {{80, 60, 5, 0.7}});
  for (const Decoy& d : decoys) {
    SCOPED_TRACE(d.what);
    Stage s(kWin, with_decoy(plate, d, 240, 60, 8));
    s.run(SM_SUN_ROW);
    EXPECT_TRUE(s.alerts().empty()) << s.alerts().front();
    EXPECT_NEAR(s.value(SM_SUN_POSITION).v[0], d.is_sky ? 240 : 80, 2.0);
    EXPECT_NEAR(s.value(SM_SUN_POSITION).v[1], 60, 2.0);
    s.expect_clean();
  }
  // The same kinds over the whole layer leave no sky at all.
  for (const Decoy& d : decoys) {
    if (d.is_sky) continue;
    SCOPED_TRACE(std::string("whole layer: ") + d.what);
    Stage s(kWin, with_decoy(plate, d, 160, 90, 1000));
    s.run(SM_SUN_ROW);
    EXPECT_EQ(s.alerts(), (std::vector<std::string>{alert_text("Find Sun", 3)}));
    s.expect_clean();
  }
}

TEST(SkyMatchJob, MasksNarrowTheSkyAndComeBackInTheirModes) {
  // A brighter sun A on the left and a dimmer one B on the right.
  const SkyPlate plate = sky_with(320, 180, {{70, 60, 5, 1.0}, {250, 60, 5, 0.75}});
  struct Case {
    const char* what;
    std::vector<nbth::LayerMask> masks;
    bool whole_layer;
    double sun_x;
  };
  const Case cases[] = {
      {"no masks: the whole layer", {}, false, 70},
      {"a Subtract mask alone removes its inside", {nbth::polygon_mask({{40, 20}, {100, 20}, {100, 100}, {40, 100}}, PF_MaskMode_SUBTRACT)}, false, 250},
      {"an inverted Add mask keeps only its outside", {nbth::ellipse_mask(70, 60, 30, 30, PF_MaskMode_ADD, true)}, false, 250},
      {"an Add ellipse keeps its inside", {nbth::ellipse_mask(250, 60, 40, 40)}, false, 250},
      {"a None mask beside an Add mask counts for nothing", {nbth::ellipse_mask(70, 60, 30, 30, PF_MaskMode_NONE), nbth::ellipse_mask(250, 60, 40, 40, PF_MaskMode_DIFFERENCE)}, false, 250},
      {"Whole Layer ignores the masks", {nbth::polygon_mask({{40, 20}, {100, 20}, {100, 100}, {40, 100}}, PF_MaskMode_SUBTRACT)}, true, 70},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Stage s(kWin, pixels_of(plate));
    for (const nbth::LayerMask& m : c.masks) nbth::add_mask(s.layer(), m);
    const std::vector<A_long> modes = nbth::mask_modes(s.layer());
    if (c.whole_layer) set_sky_area_whole_layer(s);
    s.run(SM_SUN_ROW);
    EXPECT_TRUE(s.alerts().empty()) << s.alerts().front();
    EXPECT_NEAR(s.value(SM_SUN_POSITION).v[0], c.sun_x, 2.0);
    // Every mask was None while the layer rendered, and has its mode back now.
    ASSERT_EQ(s.project().upstream_renders.size(), 1u);
    EXPECT_EQ(s.project().upstream_renders[0].mask_modes, std::vector<A_long>(modes.size(), PF_MaskMode_NONE));
    EXPECT_EQ(nbth::mask_modes(s.layer()), modes);
    s.expect_clean();
  }
}

TEST(SkyMatchJob, AnAnimatedMaskIsReadAtThePlateTime) {
  // The comp stands at 3 s and the layer starts at 1 s: the plate is layer time 2 s, where the
  // mask has moved from sun A to sun B.
  const SkyPlate plate = sky_with(320, 180, {{70, 60, 5, 1.0}, {250, 60, 5, 0.75}});
  Stage s(kWin, pixels_of(plate), 1920, 1080, 3.0);
  s.layer().start = 1.0;
  nbth::LayerMask m = nbth::ellipse_mask(70, 60, 40, 40);
  const std::vector<nbth::OutlineVertex> at_a = m.outline;
  m.outline_at = [at_a](double t) {
    std::vector<nbth::OutlineVertex> v = at_a;
    for (nbth::OutlineVertex& p : v) p.x += 90.0 * t;  // 180 pixels right at 2 s
    return v;
  };
  nbth::add_mask(s.layer(), m);
  s.run(SM_SUN_ROW);
  EXPECT_TRUE(s.alerts().empty()) << s.alerts().front();
  EXPECT_NEAR(s.value(SM_SUN_POSITION).v[0], 250, 2.0);
  s.expect_clean();
}

// A job that ends with a message: the setup, the row pressed, the message expected.
struct MessageCase {
  const char* what;
  std::function<std::unique_ptr<Stage>()> make;
  int row;
  int message;
};

std::unique_ptr<Stage> stage_of(const SkyPlate& plate) { return std::make_unique<Stage>(kWin, pixels_of(plate)); }

TEST(SkyMatchJob, EachMessageWithItsTextAndNothingWritten) {
  const SkyPlate sky = sky_with(320, 180, {{160, 40, 5, 1.0}});
  const auto with = [&sky](std::function<void(Stage&)> setup) {
    return [&sky, setup]() {
      auto s = stage_of(sky);
      setup(*s);
      return s;
    };
  };
  const auto fail = [](const char* call, nbth::Fault f) {
    return [call, f](Stage& s) { s.host().faults().fail_call(call, 1, f); };
  };
  const auto report = [](std::function<void(nbth::Project::WorldReport&)> change) {
    return [change](Stage& s) { s.project().report_upstream_world = change; };
  };
  const nbth::Fault err = nbth::Fault::error(PF_Err_BAD_CALLBACK_PARAM);
  const auto square = [](double x0, double y0, double x1, double y1, A_long mode) {
    return nbth::polygon_mask({{x0, y0}, {x1, y0}, {x1, y1}, {x0, y1}}, mode);
  };
  const MessageCase cases[] = {
      {"no render options", with(fail("AEGP_NewFromUpstreamOfEffect", err)), SM_SKY_ROW, 1},
      {"the render fails", with(fail("AEGP_RenderAndCheckoutLayerFrame", err)), SM_SUN_ROW, 1},
      {"the world's pixels cannot be had", with(fail("AEGP_GetBaseAddr32", err)), SM_SUN_ROW, 2},
      {"a world without pixels", with(report([](nbth::Project::WorldReport& r) { r.has_pixels = false; })), SM_SUN_ROW, 2},
      {"an 8-bit world", with(report([](nbth::Project::WorldReport& r) { r.type = AEGP_WorldType_8; })), SM_SUN_ROW, 2},
      {"rows shorter than their pixels", with(report([](nbth::Project::WorldReport& r) { r.row_bytes = 16u * static_cast<A_u_long>(r.width) - 4u; })), SM_SUN_ROW, 2},
      {"a world of no width", with(report([](nbth::Project::WorldReport& r) { r.width = 0; })), SM_SUN_ROW, 2},
      {"an allocation that fails while the plate is read", with(fail("AEGP_GetBaseAddr32", nbth::Fault::throw_bad_alloc())), SM_SKY_ROW, 2},
      {"the layer is switched off", with([](Stage& s) { s.layer().video = false; }), SM_SKY_ROW, 3},
      {"every mask None", with([&square](Stage& s) {
         nbth::add_mask(s.layer(), square(0, 0, 100, 100, PF_MaskMode_NONE));
         nbth::add_mask(s.layer(), square(50, 0, 300, 100, PF_MaskMode_NONE));
       }), SM_SKY_ROW, 4},
      {"a mask without points and a None mask", with([](Stage& s) {
         nbth::add_mask(s.layer(), nbth::polygon_mask({}));
         nbth::LayerMask none = nbth::ellipse_mask(100, 50, 20, 20, PF_MaskMode_NONE);
         nbth::add_mask(s.layer(), none);
       }), SM_SUN_ROW, 5},
      {"a mask with a NaN tangent", with([](Stage& s) {
         nbth::LayerMask m = nbth::ellipse_mask(160, 90, 80, 60);
         m.outline[2].out_x = kNaN;
         nbth::add_mask(s.layer(), m);
       }), SM_SUN_ROW, 5},
      {"a mask with an infinite vertex", with([](Stage& s) {
         nbth::LayerMask m = nbth::ellipse_mask(160, 90, 80, 60);
         m.outline[1].y = std::numeric_limits<double>::infinity();
         nbth::add_mask(s.layer(), m);
       }), SM_SUN_ROW, 5},
      {"a mask outline that cannot be read", with([&square, &fail, &err](Stage& s) {
         nbth::add_mask(s.layer(), square(0, 0, 200, 100, PF_MaskMode_ADD));
         fail("AEGP_GetNewMaskStream", err)(s);
       }), SM_SUN_ROW, 5},
      {"too little sky inside the mask", with([&square](Stage& s) { nbth::add_mask(s.layer(), square(10, 10, 25, 25, PF_MaskMode_ADD)); }),
       SM_SKY_ROW, 6},
      {"no clouds to take the light from", [] {
         auto s = stage_of(plate_kit::reference_sky(320, 180));
         s->set(SM_LIGHT_FROM, nbth::Value::of(2));
         return s;
       }, SM_SKY_ROW, 8},
      {"a mask that leaves no sky to search", with([&square](Stage& s) { nbth::add_mask(s.layer(), square(400, 0, 500, 50, PF_MaskMode_ADD)); }),
       SM_SUN_ROW, 9},
      {"an even sky without a clear sun", [] { return std::make_unique<Stage>(kWin, flat_pixels(320, 180, 0.4f, 0.6f, 0.9f)); },
       SM_SUN_ROW, 10},
      {"a black sky", [] { return std::make_unique<Stage>(kWin, flat_pixels(320, 180, 0, 0, 0)); }, SM_SUN_ROW, 10},
      {"a plate too small for a horizon", [] { return std::make_unique<Stage>(kWin, flat_pixels(1, 1, 0.4f, 0.6f, 0.9f)); },
       SM_CAMERA_ROW, 11},
  };
  const char* const jobs[] = {"", "", "", "Read Sky", "", "", "", "", "", "", "", "Find Sun", "", "Find Camera"};
  for (const MessageCase& c : cases) {
    SCOPED_TRACE(c.what);
    std::unique_ptr<Stage> s = c.make();
    const std::vector<A_long> modes = nbth::mask_modes(s->layer());
    s->run(c.row);
    EXPECT_EQ(s->alerts(), (std::vector<std::string>{alert_text(jobs[c.row], c.message)}));
    expect_defaults(*s);
    EXPECT_EQ(nbth::mask_modes(s->layer()), modes);
    ASSERT_EQ(s->project().undo_groups.size(), 1u);
    EXPECT_EQ(s->project().undo_groups[0].name, jobs[c.row]);
    s->host().faults().clear();
    s->expect_clean();
  }
}

TEST(SkyMatchJob, ALockedLayerKeepsItsValuesAndSaysSo) {
  const SkyPlate sky = sky_with(320, 180, {{160, 40, 5, 1.0}});
  for (int row : {SM_SKY_ROW, SM_SUN_ROW}) {
    Stage s(kWin, pixels_of(sky));
    s.layer().locked = true;
    s.run(row);
    EXPECT_EQ(s.alerts(), (std::vector<std::string>{alert_text(row == SM_SKY_ROW ? "Read Sky" : "Find Sun", 12)}));
    expect_defaults(s);
    s.expect_clean();
  }
}

TEST(SkyMatchJob, AFailedWriteKeepsTheOthersInsideTheJobsUndoStep) {
  // The second value written (Horizon Color) is refused, or a stream call of its write throws; the
  // other six are written and the job says that one was not, rather than ending half-written in
  // silence.
  SkyPlate plate = plate_kit::blank(320, 180);
  plate_kit::gradient_sky(plate, {0.2, 0.3, 0.6}, {0.4, 0.5, 0.7}, 0, 180);
  struct Case {
    const char* call;
    nbth::Fault fault;
  };
  const Case cases[] = {
      {"AEGP_SetStreamValue", nbth::Fault::error(PF_Err_BAD_CALLBACK_PARAM)},
      {"AEGP_SetStreamValue", nbth::Fault::throw_int(PF_Err_INTERNAL_STRUCT_DAMAGED)},
      {"AEGP_SetStreamValue", nbth::Fault::throw_bad_alloc()},
      {"AEGP_GetStreamNumKFs", nbth::Fault::throw_other()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.call);
    Stage s(kWin, pixels_of(plate));
    s.host().faults().fail_call(c.call, 2, c.fault);
    s.run(SM_SKY_ROW);
    EXPECT_EQ(s.alerts(), (std::vector<std::string>{alert_text("Read Sky", 12)}));
    EXPECT_NE(s.rgb(SM_ZENITH_COLOR), (std::vector<int>{45, 95, 185}));
    EXPECT_EQ(s.rgb(SM_HORIZON_COLOR), (std::vector<int>{175, 205, 235}));
    ASSERT_EQ(s.project().undo_groups.size(), 1u);
    EXPECT_EQ(s.project().undo_groups[0].name, "Read Sky");
    EXPECT_EQ(s.project().undo_groups[0].writes.size(), 6u);
    EXPECT_TRUE(s.project().writes_outside_undo.empty());
    s.expect_clean();
  }
}

TEST(SkyMatchJob, OneUndoStepNamedAfterTheJobHoldsMasksAndWrites) {
  const SkyPlate plate = sky_with(320, 180, {{70, 60, 5, 1.0}});
  Stage s(kWin, pixels_of(plate));
  nbth::add_mask(s.layer(), nbth::ellipse_mask(100, 60, 90, 50));
  nbth::add_mask(s.layer(), nbth::ellipse_mask(10, 10, 5, 5, PF_MaskMode_NONE));
  s.project().undo_log.clear();
  s.run(SM_SUN_ROW);
  ASSERT_EQ(s.project().undo_groups.size(), 1u);
  const nbth::UndoGroup& g = s.project().undo_groups[0];
  EXPECT_EQ(g.name, "Find Sun");
  EXPECT_TRUE(g.closed);
  // The Add mask off, back on, then the one write; the None mask is never touched.
  ASSERT_EQ(g.writes.size(), 3u);
  EXPECT_EQ(g.writes[0], "AEGP_SetMaskMode: Plate/Mask 1 = 0");
  EXPECT_EQ(g.writes[1], "AEGP_SetMaskMode: Plate/Mask 1 = 1");
  EXPECT_NE(g.writes[2].find("AEGP_SetStreamValue: Plate/VantorellNimbrelleSkyMatch#"), std::string::npos) << g.writes[2];
  EXPECT_NE(g.writes[2].find("VantorellNimbrelleSkyMatch-0013"), std::string::npos) << g.writes[2];
  EXPECT_EQ(s.project().undo_log, (std::vector<std::string>{"begin Find Sun", "end"}));
  EXPECT_TRUE(s.project().writes_outside_undo.empty());
  s.expect_clean();
}

TEST(SkyMatchJob, AKeyedParameterGetsAKeyAtThePlateTime) {
  const SkyPlate plate = sky_with(320, 180, {{240, 45, 5, 1.0}});
  Stage s(kWin, pixels_of(plate), 1920, 1080, 3.0);
  s.layer().start = 1.0;
  {
    std::lock_guard<std::recursive_mutex> lock(s.host().mutex());
    nbth::ParamSlot& p = s.fx().params.at(SM_SUN_POSITION);
    p.set_key(0.0, nbth::Value::of(10, 10));
    p.set_key(4.0, nbth::Value::of(20, 20));
  }
  s.run(SM_SUN_ROW);
  EXPECT_TRUE(s.alerts().empty()) << s.alerts().front();
  std::lock_guard<std::recursive_mutex> lock(s.host().mutex());
  const std::vector<nbth::Keyframe>& keys = s.fx().params.at(SM_SUN_POSITION).keys;
  ASSERT_EQ(keys.size(), 3u);
  EXPECT_EQ(keys[0].value, nbth::Value::of(10, 10));
  EXPECT_DOUBLE_EQ(keys[1].time, 2.0);  // layer time of the plate
  EXPECT_NEAR(keys[1].value.v[0], 240, 2.0);
  EXPECT_NEAR(keys[1].value.v[1], 45, 2.0);
  EXPECT_EQ(keys[2].value, nbth::Value::of(20, 20));
  s.expect_clean();
}

TEST(SkyMatchJob, AThrowInsideTheJobEndsItQuietlyWithEverythingGivenBack) {
  const SkyPlate plate = sky_with(320, 180, {{70, 60, 5, 1.0}});
  const char* const calls[] = {
      // while the masks are switched off: the first mask is off already
      "AEGP_SetMaskMode",
      "AEGP_RenderAndCheckoutLayerFrame",
      "AEGP_GetMaskOutlineNumSegments",
      "AEGP_GetReceiptWorld",
  };
  for (const char* call : calls) {
    for (const nbth::Fault& f : {nbth::Fault::throw_int(PF_Err_INTERNAL_STRUCT_DAMAGED), nbth::Fault::throw_other()}) {
      SCOPED_TRACE(call);
      Stage s(kWin, pixels_of(plate));
      for (int i = 0; i < 3; ++i) nbth::add_mask(s.layer(), nbth::ellipse_mask(100 + i, 60, 90, 50));
      s.host().faults().fail_call(call, std::string(call) == "AEGP_SetMaskMode" ? 2 : 1, f);
      s.run(SM_SUN_ROW);
      EXPECT_TRUE(s.alerts().empty());
      EXPECT_EQ(nbth::mask_modes(s.layer()), std::vector<A_long>(3, PF_MaskMode_ADD));
      ASSERT_EQ(s.project().undo_groups.size(), 1u);
      EXPECT_TRUE(s.project().undo_groups[0].closed);
      s.host().faults().clear();
      s.expect_clean();
      // The request was taken: the next idle call does nothing.
      s.host().idle();
      EXPECT_EQ(s.project().undo_groups.size(), 1u);
    }
  }
}

TEST(SkyMatchJob, MasksAndTheEffectComeBackWhateverCallAroundThemFails) {
  // One Add mask. Its mode is read and switched off first (the first layer-mask calls), read with
  // its outline next, and switched back last; the effect is held from before the undo group starts
  // until after it ends.
  const SkyPlate plate = sky_with(320, 180, {{70, 60, 5, 1.0}});
  struct Case {
    const char* what;
    const char* call;
    int nth;
    nbth::Fault fault;
  };
  const Case cases[] = {
      {"the switch back refused", "AEGP_SetMaskMode", 2, nbth::Fault::error(PF_Err_OUT_OF_MEMORY)},
      {"the switch back throws", "AEGP_SetMaskMode", 2, nbth::Fault::throw_int(PF_Err_INTERNAL_STRUCT_DAMAGED)},
      {"the mask count refused at the switch back", "AEGP_GetLayerNumMasks", 3, nbth::Fault::error(PF_Err_OUT_OF_MEMORY)},
      {"the mask count throws at the switch back", "AEGP_GetLayerNumMasks", 3, nbth::Fault::throw_bad_alloc()},
      {"the mask refused at the switch back", "AEGP_GetLayerMaskByIndex", 3, nbth::Fault::error(PF_Err_OUT_OF_MEMORY)},
      {"the mask throws at the switch back", "AEGP_GetLayerMaskByIndex", 3, nbth::Fault::throw_bad_alloc()},
      {"the undo group's start throws", "AEGP_StartUndoGroup", 1, nbth::Fault::throw_bad_alloc()},
      {"the undo group's end throws", "AEGP_EndUndoGroup", 1, nbth::Fault::throw_int(PF_Err_INTERNAL_STRUCT_DAMAGED)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Stage s(kWin, pixels_of(plate));
    nbth::add_mask(s.layer(), nbth::ellipse_mask(100, 60, 90, 50));
    s.host().faults().fail_call(c.call, c.nth, c.fault);
    s.run(SM_SUN_ROW);
    s.host().faults().clear();
    EXPECT_EQ(nbth::mask_modes(s.layer()), std::vector<A_long>{PF_MaskMode_ADD});
    if (std::string(c.call) == "AEGP_EndUndoGroup") {
      // The one thing the failed call was to give back stays with the host; the effect came back.
      const auto open = s.host().ledger().open_items();
      ASSERT_EQ(open.size(), 1u) << s.host().ledger().report();
      EXPECT_EQ(open.begin()->first.first, nbth::kLedgerUndoGroup);
      EXPECT_TRUE(s.host().ledger().errors().empty());
    } else {
      s.expect_clean();
    }
  }
}

TEST(SkyMatchJob, TheAlertIsAScriptWithTheTextEscapedOrElseAnInfoReport) {
  const std::string text = alert_text("Find Sun", 10);
  {
    Stage s(kWin, flat_pixels(320, 180, 0.4f, 0.6f, 0.9f));
    s.run(SM_SUN_ROW);
    ASSERT_EQ(s.alerts(), (std::vector<std::string>{text}));
    ASSERT_FALSE(s.project().scripts.empty());
    std::string escaped = text;
    for (size_t at = escaped.find('\n'); at != std::string::npos; at = escaped.find('\n', at + 2)) {
      escaped.replace(at, 1, "\\n");
    }
    EXPECT_EQ(s.project().scripts.back().text, "alert(\"" + escaped + "\", \"Nimbrelle Sky Match\");");
    EXPECT_FALSE(s.project().scripts.back().platform_encoding);
    EXPECT_TRUE(s.project().info_reports.empty());
    s.expect_clean();
  }

  // A host that cannot run the script shows the same text in its info report.
  Stage t(kMac, flat_pixels(320, 180, 0.4f, 0.6f, 0.9f));
  t.host().faults().fail_call("AEGP_ExecuteScript", 1, nbth::Fault::error(PF_Err_BAD_CALLBACK_PARAM));
  t.run(SM_SUN_ROW);
  EXPECT_TRUE(t.alerts().empty());
  EXPECT_EQ(t.project().info_reports, (std::vector<std::string>{text}));
  t.expect_clean();
}

TEST(SkyMatchJob, ReadSkyWritesItsSevenValues) {
  for (const char* path : {kWin, kMac}) {
    SCOPED_TRACE(path);
    // The reference sky above ground, which is no sky.
    SkyPlate plate = plate_kit::blank(320, 180);
    plate_kit::gradient_sky(plate, plate_kit::kRefZenith, plate_kit::kRefHorizon, 0, 150);
    plate_kit::ground(plate, 150, {0.05, 0.04, 0.03});
    Stage s(path, pixels_of(plate));
    s.run(SM_SKY_ROW);
    EXPECT_TRUE(s.alerts().empty()) << s.alerts().front();
    // The reference sky gives the defaults back, brightness 100.
    EXPECT_EQ(s.rgb(SM_ZENITH_COLOR), (std::vector<int>{45, 95, 185}));
    EXPECT_EQ(s.rgb(SM_HORIZON_COLOR), (std::vector<int>{175, 205, 235}));
    EXPECT_EQ(s.value(SM_SUN_BRIGHTNESS).v[0], 100.0);
    ASSERT_EQ(s.project().undo_groups.size(), 1u);
    EXPECT_EQ(s.project().undo_groups[0].writes.size(), 7u);
    s.expect_clean();
  }
}

}  // namespace
