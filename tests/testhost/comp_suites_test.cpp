// The simulated host's comps, layers and cameras as the PF Interface and Layer suites serve them.
#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <string>

#include "host/suite_handler.h"
#include "testhost/host.h"
#include "tests/testhost/quiet_plugin.h"

namespace {

class CompSuites : public ::testing::Test {
 protected:
  void SetUp() override {
    plugin_ = &host_.adopt(quiet_plugin::make());
    fx_ = &host_.apply(*plugin_, "TestQuiet");
    host_.project().registrations.push_back({"Test", kId, nullptr});
    comp_ = &host_.project().add_comp(1280, 720);
    nbth::Layer solid;
    solid.name = "Solid";
    solid.source_name = "Grey Solid 1";
    solid.start = 2.0;
    layer_ = &host_.project().add_layer(*comp_, solid);
    host_.project().attach_effect(*layer_, *fx_);
    pfi_ = suites_.get<AEGP_PFInterfaceSuite1>();
    layers_ = suites_.get<AEGP_LayerSuite15>();
    memory_ = suites_.get<AEGP_MemorySuite1>();
  }
  void TearDown() override {
    suites_.release_all();
    EXPECT_TRUE(host_.ledger().balanced()) << host_.ledger().report();
  }

  // A layer name through the suite, as UTF-16 units; the handles are freed.
  std::u16string name_of(AEGP_LayerH layer, bool source = false) {
    AEGP_MemHandle name = nullptr, source_name = nullptr;
    EXPECT_EQ(layers_->AEGP_GetLayerName(kId, layer, &name, &source_name), 0);
    AEGP_MemHandle h = source ? source_name : name;
    AEGP_MemSize size = 0;
    void* p = nullptr;
    EXPECT_EQ(memory_->AEGP_GetMemHandleSize(h, &size), 0);
    EXPECT_EQ(memory_->AEGP_LockMemHandle(h, &p), 0);
    std::u16string text(size / 2, u'\0');
    std::memcpy(&text[0], p, text.size() * 2);
    memory_->AEGP_UnlockMemHandle(h);
    memory_->AEGP_FreeMemHandle(name);
    memory_->AEGP_FreeMemHandle(source_name);
    return text;
  }

  static constexpr AEGP_PluginID kId = 77;
  nbth::Host host_;
  SuiteHandler suites_{host_.basic_suite()};
  nbth::Plugin* plugin_ = nullptr;
  nbth::EffectInstance* fx_ = nullptr;
  nbth::Comp* comp_ = nullptr;
  nbth::Layer* layer_ = nullptr;
  const AEGP_PFInterfaceSuite1* pfi_ = nullptr;
  const AEGP_LayerSuite15* layers_ = nullptr;
  const AEGP_MemorySuite1* memory_ = nullptr;
};

TEST_F(CompSuites, EffectTimeIsLayerTime) {
  A_Time t{};
  // The layer starts 2 s into the comp: effect time 24/24 is comp time 72/24.
  ASSERT_EQ(pfi_->AEGP_ConvertEffectToCompTime(fx_->effect_ref(), 24, 24, &t), 0);
  EXPECT_EQ(t.value, 72);
  EXPECT_EQ(t.scale, 24u);
  ASSERT_EQ(pfi_->AEGP_ConvertEffectToCompTime(fx_->effect_ref(), -96, 24, &t), 0);
  EXPECT_EQ(t.value, -48);
  // Saturated rather than wrapped.
  ASSERT_EQ(pfi_->AEGP_ConvertEffectToCompTime(fx_->effect_ref(), INT_MAX, 24, &t), 0);
  EXPECT_EQ(t.value, INT_MAX);
  // No time scale, no layer, no instance: refused.
  EXPECT_NE(pfi_->AEGP_ConvertEffectToCompTime(fx_->effect_ref(), 24, 0, &t), 0);
  EXPECT_NE(pfi_->AEGP_ConvertEffectToCompTime(reinterpret_cast<PF_ProgPtr>(&t), 24, 24, &t), 0);
  layer_->effects.clear();
  EXPECT_NE(pfi_->AEGP_ConvertEffectToCompTime(fx_->effect_ref(), 24, 24, &t), 0);
  AEGP_LayerH layer = reinterpret_cast<AEGP_LayerH>(1);
  EXPECT_NE(pfi_->AEGP_GetEffectLayer(fx_->effect_ref(), &layer), 0);
  EXPECT_EQ(layer, nullptr);
}

TEST_F(CompSuites, CameraMatrixOfTheActiveCamera) {
  A_Matrix4 m{};
  A_FpLong zoom = -1;
  A_short w = 0, h = 0;
  const A_Time t{48, 24};
  // No camera layer: a zero matrix and zoom, the comp's size.
  ASSERT_EQ(pfi_->AEGP_GetEffectCameraMatrix(fx_->effect_ref(), &t, &m, &zoom, &w, &h), 0);
  EXPECT_EQ(zoom, 0.0);
  EXPECT_EQ(m.mat[3][2], 0.0);
  EXPECT_EQ(w, 1280);
  EXPECT_EQ(h, 720);

  // A camera without a pose stands at the 50 mm default; a camera above it that is switched off
  // does not count; one that has a pose answers with it at the time asked.
  nbth::Layer cam;
  cam.type = AEGP_ObjectType_CAMERA;
  host_.project().add_layer(*comp_, cam);
  cam.video = false;
  host_.project().add_layer(*comp_, cam);
  ASSERT_EQ(pfi_->AEGP_GetEffectCameraMatrix(fx_->effect_ref(), &t, &m, &zoom, &w, &h), 0);
  EXPECT_DOUBLE_EQ(zoom, 1280 * 50 / 36.0);
  EXPECT_EQ(m.mat[0][0], 1.0);
  EXPECT_EQ(m.mat[3][0], 640.0);
  EXPECT_EQ(m.mat[3][1], 360.0);
  EXPECT_DOUBLE_EQ(m.mat[3][2], -1280 * 50 / 36.0);

  cam.video = true;
  cam.in_point = 1.0;
  cam.camera = [](double s) {
    const double r[3] = {1, 0, 0}, d[3] = {0, 1, 0}, v[3] = {0, 0, 1};
    return nbth::camera_pose(r, d, v, 100 * s, 0, 0, 1000 + s);
  };
  host_.project().add_layer(*comp_, cam);
  ASSERT_EQ(pfi_->AEGP_GetEffectCameraMatrix(fx_->effect_ref(), &t, &m, &zoom, &w, &h), 0);
  EXPECT_EQ(zoom, 1002.0);
  EXPECT_EQ(m.mat[3][0], 200.0);
  // Before its in point the default camera below it is active again.
  const A_Time early{12, 24};
  ASSERT_EQ(pfi_->AEGP_GetEffectCameraMatrix(fx_->effect_ref(), &early, &m, &zoom, &w, &h), 0);
  EXPECT_DOUBLE_EQ(zoom, 1280 * 50 / 36.0);
  // A comp time without a scale is refused.
  const A_Time bad{12, 0};
  EXPECT_NE(pfi_->AEGP_GetEffectCameraMatrix(fx_->effect_ref(), &bad, &m, &zoom, &w, &h), 0);
  // The effect's own reference: only for a registered plug-in, and given back.
  AEGP_EffectRefH effect = reinterpret_cast<AEGP_EffectRefH>(1);
  EXPECT_NE(pfi_->AEGP_GetNewEffectForEffect(kId + 1, fx_->effect_ref(), &effect), 0);
  EXPECT_EQ(effect, nullptr);
  ASSERT_EQ(pfi_->AEGP_GetNewEffectForEffect(kId, fx_->effect_ref(), &effect), 0);
  EXPECT_EQ(host_.ledger().outstanding(nbth::kLedgerEffectRef), 1);
  EXPECT_EQ(suites_.get<AEGP_EffectSuite4>()->AEGP_DisposeEffect(effect), 0);
}

TEST_F(CompSuites, LayersOfAComp) {
  nbth::Layer cam;
  cam.name = "Top";
  cam.type = AEGP_ObjectType_CAMERA;
  cam.locked = true;
  nbth::Layer& top = host_.project().add_layer(*comp_, cam);
  cam.name = "Bottom";
  cam.type = AEGP_ObjectType_NONE;
  nbth::Layer& bottom = host_.project().add_layer(*comp_, cam, /*at_top=*/false);
  EXPECT_NE(top.id, bottom.id);
  EXPECT_NE(top.id, layer_->id);

  AEGP_LayerH effect_layer = nullptr;
  ASSERT_EQ(pfi_->AEGP_GetEffectLayer(fx_->effect_ref(), &effect_layer), 0);
  AEGP_CompH comp = nullptr;
  ASSERT_EQ(layers_->AEGP_GetLayerParentComp(effect_layer, &comp), 0);
  A_long n = 0;
  ASSERT_EQ(layers_->AEGP_GetCompNumLayers(comp, &n), 0);
  ASSERT_EQ(n, 3);
  const nbth::Layer* order[3] = {&top, layer_, &bottom};
  for (A_long i = 0; i < n; ++i) {
    AEGP_LayerH l = nullptr;
    ASSERT_EQ(layers_->AEGP_GetCompLayerByIndex(comp, i, &l), 0);
    EXPECT_EQ(l, host_.handles().layer(order[i]->id));
    A_long index = -1;
    EXPECT_EQ(layers_->AEGP_GetLayerIndex(l, &index), 0);
    EXPECT_EQ(index, i);
    AEGP_LayerIDVal id = 0;
    EXPECT_EQ(layers_->AEGP_GetLayerID(l, &id), 0);
    EXPECT_EQ(id, order[i]->id);
  }
  AEGP_LayerH l = reinterpret_cast<AEGP_LayerH>(1);
  EXPECT_NE(layers_->AEGP_GetCompLayerByIndex(comp, 3, &l), 0);
  EXPECT_EQ(l, nullptr);
  // A layer's handle is no comp's.
  EXPECT_NE(layers_->AEGP_GetCompNumLayers(reinterpret_cast<AEGP_CompH>(host_.handles().layer(top.id)), &n), 0);

  const AEGP_LayerH top_h = host_.handles().layer(top.id);
  AEGP_ObjectType type = AEGP_ObjectType_NONE;
  EXPECT_EQ(layers_->AEGP_GetLayerObjectType(top_h, &type), 0);
  EXPECT_EQ(type, AEGP_ObjectType_CAMERA);
  AEGP_LayerFlags flags = 0;
  EXPECT_EQ(layers_->AEGP_GetLayerFlags(top_h, &flags), 0);
  EXPECT_EQ(flags, AEGP_LayerFlag_VIDEO_ACTIVE | AEGP_LayerFlag_LOCKED);

  // Video activity in comp time and in layer time (the effect's layer starts at 2 s and is there
  // from 3 s).
  layer_->in_point = 3.0;
  const AEGP_LayerH solid = host_.handles().layer(layer_->id);
  A_Boolean active = 2;
  const A_Time t{48, 24};  // 2 s
  EXPECT_EQ(layers_->AEGP_IsVideoActive(solid, AEGP_LTimeMode_CompTime, &t, &active), 0);
  EXPECT_EQ(active, 0);
  EXPECT_EQ(layers_->AEGP_IsVideoActive(solid, AEGP_LTimeMode_LayerTime, &t, &active), 0);
  EXPECT_EQ(active, 1);
  const A_Time bad{48, 0};
  EXPECT_NE(layers_->AEGP_IsVideoActive(solid, AEGP_LTimeMode_CompTime, &bad, &active), 0);
  // Unknown layer handles are refused.
  A_Time not_a_layer{0, 1};
  EXPECT_NE(layers_->AEGP_GetLayerObjectType(reinterpret_cast<AEGP_LayerH>(&not_a_layer), &type), 0);
}

TEST_F(CompSuites, LayerNamesAreUtf16) {
  // "Wolke ☁" and a character beyond the basic plane (a surrogate pair).
  layer_->name = "Wolke \xE2\x98\x81 \xF0\x9F\x8C\xA4";
  const std::u16string name = name_of(host_.handles().layer(layer_->id));
  EXPECT_EQ(name, std::u16string(u"Wolke \u2601 \U0001F324") + u'\0');
  EXPECT_EQ(name_of(host_.handles().layer(layer_->id), true), std::u16string(u"Grey Solid 1") + u'\0');
  // Only a registered plug-in may ask.
  AEGP_MemHandle n = reinterpret_cast<AEGP_MemHandle>(1), s = reinterpret_cast<AEGP_MemHandle>(1);
  EXPECT_NE(layers_->AEGP_GetLayerName(kId + 1, host_.handles().layer(layer_->id), &n, &s), 0);
  EXPECT_EQ(n, nullptr);
  EXPECT_EQ(s, nullptr);
  // Either handle may be left out.
  EXPECT_EQ(layers_->AEGP_GetLayerName(kId, host_.handles().layer(layer_->id), &n, nullptr), 0);
  memory_->AEGP_FreeMemHandle(n);
}

}  // namespace
