// In-process tests of the main effect's host calls: the plug-in's code linked into the test, an
// instance of the main effect applied to a layer of a comp in the simulated host, and the plug-in
// registered with the project API. Every test ends with everything handed out given back.
#ifndef NIMBRELLE_TESTS_EFFECT_HOST_FIXTURE_H
#define NIMBRELLE_TESTS_EFFECT_HOST_FIXTURE_H

#include <gtest/gtest.h>

#include <map>
#include <string>

#include "plugin/aegp_registration.h"
#include "plugin/entry_points.h"
#include "testhost/host.h"

class EffectInComp : public ::testing::Test {
 public:
  // Sets a parameter of the instance as a static value of its stream.
  void set(int index, double v) {
    nbth::StreamAddress a;
    a.layer = effect_layer_->id;
    a.group = nbth::StreamAddress::Group::EffectParam;
    a.effect_serial = instance_->serial;
    a.index = index;
    host_.project().set_static_value(a, nbth::Value::of(v), "test");
  }

 protected:
  static constexpr AEGP_PluginID kPluginId = 0x4E42;

  void SetUp() override {
    std::map<std::string, void*> symbols = {
        {"PluginDataEntryFunction2", reinterpret_cast<void*>(&PluginDataEntryFunction2)},
        {"EffectMain", reinterpret_cast<void*>(&EffectMain)},
        {"SkyMatchMain", reinterpret_cast<void*>(&SkyMatchMain)}};
    plugin_ = &host_.adopt(nbth::Plugin::linked(symbols));
    instance_ = &host_.apply(*plugin_, "VantorellNimbrelleH");
    // The plug-in as registered with the project API (what global set-up would have done).
    host_.project().registrations.push_back({"Nimbrelle", kPluginId, nullptr});
    plugin_id = kPluginId;
    comp_ = &host_.project().add_comp(1920, 1080);
    nbth::Layer solid;
    solid.name = "Clouds";
    solid.source_name = "Sky Solid";
    effect_layer_ = &host_.project().add_layer(*comp_, solid);
    host_.project().attach_effect(*effect_layer_, *instance_);
  }

  void TearDown() override {
    EXPECT_TRUE(host_.ledger().balanced()) << host_.ledger().report();
    plugin_id = 0;
  }

  // A camera layer added at the top of the comp (above everything added before).
  nbth::Layer& add_camera(const std::string& name, bool video = true) {
    nbth::Layer cam;
    cam.name = name;
    cam.type = AEGP_ObjectType_CAMERA;
    cam.video = video;
    return host_.project().add_layer(*comp_, cam);
  }

  PF_InData in_data() { return host_.make_in_data(*instance_); }

  nbth::Host host_;
  nbth::Plugin* plugin_ = nullptr;
  nbth::EffectInstance* instance_ = nullptr;
  nbth::Comp* comp_ = nullptr;
  nbth::Layer* effect_layer_ = nullptr;
};

#endif  // NIMBRELLE_TESTS_EFFECT_HOST_FIXTURE_H
