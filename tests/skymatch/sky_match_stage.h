// A comp with a plate layer and Sky Match on it, in the simulated host with a loaded deliverable:
// the buttons are pressed through the effect panel, the job runs in the host's idle call, and the
// test reads back the parameters, the alerts, the undo log and the renders the job asked for.
#ifndef NIMBRELLE_TESTS_SKYMATCH_SKY_MATCH_STAGE_H
#define NIMBRELLE_TESTS_SKYMATCH_SKY_MATCH_STAGE_H

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "skymatch/sky_match_params.h"
#include "skymatch/sky_plate.h"
#include "testhost/custom_ui.h"
#include "testhost/drawbot.h"
#include "testhost/host.h"
#include "testhost/masks.h"
#include "testhost/upstream_render.h"
#include "tests/skymatch/plate_kit.h"

namespace sm_stage {

constexpr const char* kSkyMatch = "VantorellNimbrelleSkyMatch";

// A plate-kit plate as the layer's pixels (premultiplied float ARGB, sRGB-encoded as a host renders
// footage): alpha `sky_alpha` on its sky pixels, `other_alpha` elsewhere.
inline std::shared_ptr<nbth::LayerPixels> pixels_of(const SkyPlate& plate, float sky_alpha = 1.0f,
                                                    float other_alpha = 0.0f) {
  const std::vector<float> world = plate_kit::to_argb_world(plate, sky_alpha, other_alpha);
  auto px = std::make_shared<nbth::LayerPixels>();
  px->width = plate.width;
  px->height = plate.height;
  px->argb.resize(static_cast<size_t>(plate.width) * static_cast<size_t>(plate.height));
  std::memcpy(px->argb.data(), world.data(), px->argb.size() * sizeof(PF_PixelFloat));
  return px;
}

// An opaque plate of one colour (sRGB 0..1, as the footage holds it).
inline std::shared_ptr<nbth::LayerPixels> flat_pixels(A_long w, A_long h, float r, float g, float b) {
  return nbth::make_layer_pixels(w, h, [=](A_long, A_long) { return nbth::StraightPixel{r, g, b, 1.0f}; });
}

// The job's message as the alert shows it.
inline std::string alert_text(const char* job, int message) {
  return std::string(job) + ": " + sky_match_message(message);
}

class Stage {
 public:
  // A comp of comp_w x comp_h with a footage layer showing `pixels`, Sky Match applied to it and
  // registered with the host (global set-up), the comp at `comp_seconds`.
  Stage(const char* plugin_path, std::shared_ptr<const nbth::LayerPixels> pixels, A_long comp_w = 1920,
        A_long comp_h = 1080, double comp_seconds = 0.0) {
    plugin_ = &host_.load(plugin_path);
    comp_ = &host_.project().add_comp(comp_w, comp_h);
    comp_->current_time = comp_seconds;
    layer_ = &nbth::add_footage_layer(host_.project(), *comp_, "Plate", std::move(pixels));
    setup_effect();
  }
  // The same with a layer that has no source item, of the comp's size.
  Stage(const char* plugin_path, std::shared_ptr<const nbth::LayerPixels> pixels, A_long comp_w, A_long comp_h,
        bool /*sourceless*/) {
    plugin_ = &host_.load(plugin_path);
    comp_ = &host_.project().add_comp(comp_w, comp_h);
    nbth::Layer l;
    l.name = "Shape";
    l.pixels = std::move(pixels);
    layer_ = &host_.project().add_layer(*comp_, std::move(l));
    setup_effect();
  }

  nbth::Host& host() { return host_; }
  nbth::Project& project() { return host_.project(); }
  nbth::Plugin& plugin() { return *plugin_; }
  nbth::Comp& comp() { return *comp_; }
  nbth::Layer& layer() { return *layer_; }
  nbth::EffectInstance& fx() { return *fx_; }
  nbth::EffectPanel& panel() { return *panel_; }

  // A button pressed and let go (0: the row's analysis, 1: its Copy).
  void press(int row, int button) {
    panel_->click_button(row, button);
    const PF_Rect f = panel_->frame(row);
    panel_->drag(row, PF_Point{f.left + 40, f.top + 12}, true);
  }
  // Presses the analysis button of a row and lets the host idle once.
  void run(int row) {
    press(row, 0);
    host_.idle();
  }

  // A parameter's value as the project holds it.
  nbth::Value value(int index) {
    std::lock_guard<std::recursive_mutex> lock(host_.mutex());
    return fx_->params.at(static_cast<size_t>(index)).value;
  }
  // A colour parameter as 8-bit channels.
  std::vector<int> rgb(int index) {
    const nbth::Value v = value(index);
    return {static_cast<int>(std::lround(v.v[0] * 255.0)), static_cast<int>(std::lround(v.v[1] * 255.0)),
            static_cast<int>(std::lround(v.v[2] * 255.0))};
  }
  void set(int index, const nbth::Value& v) { ASSERT_EQ(host_.user_edit(*fx_, index, v).err, PF_Err_NONE); }

  const std::vector<std::string>& alerts() { return host_.project().alerts; }
  // Every handle back, every undo group closed, nothing drawn left alive.
  void expect_clean() {
    EXPECT_TRUE(host_.ledger().balanced()) << host_.ledger().report();
    EXPECT_EQ(host_.project().undo_problems(), "");
    EXPECT_EQ(host_.drawbot().live_objects(), 0);
  }

 private:
  void setup_effect() {
    fx_ = &host_.apply(*plugin_, kSkyMatch);
    host_.project().attach_effect(*layer_, *fx_);
    EXPECT_EQ(host_.global_setup(*fx_).err, PF_Err_NONE);
    EXPECT_EQ(host_.create_instance(*fx_).err, PF_Err_NONE);
    panel_ = std::make_unique<nbth::EffectPanel>(host_, *fx_);
  }

  nbth::Host host_;
  nbth::Plugin* plugin_ = nullptr;
  nbth::Comp* comp_ = nullptr;
  nbth::Layer* layer_ = nullptr;
  nbth::EffectInstance* fx_ = nullptr;
  std::unique_ptr<nbth::EffectPanel> panel_;
};

}  // namespace sm_stage

#endif  // NIMBRELLE_TESTS_SKYMATCH_SKY_MATCH_STAGE_H
