// The test host's expression engine: expressions on effect parameters and layer streams, evaluated
// in Duktape against the project model, checked against values worked by hand from the host's
// transform conventions (transforms.h).
#include "testhost/expressions.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <ostream>
#include <string>
#include <vector>

#include "testhost/host.h"

namespace nbth {
// Values print as their numbers in failure messages.
void PrintTo(const Value& v, std::ostream* os) {
  *os << "(" << v.v[0] << ", " << v.v[1] << ", " << v.v[2] << ", " << v.v[3] << ")";
}
}  // namespace nbth

namespace {

using nbth::EffectInstance;
using nbth::Layer;
using nbth::StreamAddress;
using nbth::Value;

constexpr double kTol = 1e-9;
constexpr double kPi = 3.14159265358979323846;

PF_ParamDef def_of(PF_ParamType type, const char* name, A_long disk_id) {
  PF_ParamDef d;
  std::memset(&d, 0, sizeof d);
  d.param_type = type;
  d.uu.id = disk_id;
  std::strcpy(d.name, name);
  return d;
}

// Both test effects have these parameters (indices 1..6).
enum Param { kPosX = 1, kPosY, kPosZ, kZenith, kSpot, kEnabled };

PF_Err fx_entry(PF_Cmd cmd, PF_InData* in, PF_OutData*, PF_ParamDef*[], PF_LayerDef*, void*) {
  if (cmd != PF_Cmd_PARAMS_SETUP) return 0;
  PF_ParamDef x = def_of(PF_Param_FLOAT_SLIDER, "Position X", 142);
  PF_ParamDef y = def_of(PF_Param_FLOAT_SLIDER, "Position Y", 143);
  PF_ParamDef z = def_of(PF_Param_FLOAT_SLIDER, "Position Z", 144);
  PF_ParamDef color = def_of(PF_Param_COLOR, "Zenith Color", 7);
  PF_ParamDef spot = def_of(PF_Param_POINT, "Spot", 1000);
  PF_ParamDef enabled = def_of(PF_Param_CHECKBOX, "Enabled", 9);
  for (PF_ParamDef* d : {&x, &y, &z, &color, &spot, &enabled}) {
    if (PF_Err err = in->inter.add_param(in->effect_ref, -1, d)) return err;
  }
  return 0;
}

PF_Err fx_register(PF_PluginDataPtr inPtr, PF_PluginDataCB2 cb, SPBasicSuite*, const A_char*, const A_char*) {
  const auto u = [](const char* s) { return reinterpret_cast<const A_u_char*>(s); };
  if (PF_Err err = cb(inPtr, u("Nimbrelle"), u("VantorellNimbrelleH"), u("Test"), u("FxMain"),
                      PF_FourCC('e', 'F', 'K', 'T'), 13, 29, 0, u(""))) {
    return err;
  }
  return cb(inPtr, u("Nimbrelle Sky Match"), u("VantorellNimbrelleSkyMatch"), u("Test"), u("FxMain"),
            PF_FourCC('e', 'F', 'K', 'T'), 13, 29, 0, u(""));
}

// A JavaScript string literal for a UTF-8 text, escaped as a script author would write it.
std::string js_literal(const std::string& s) {
  std::string out = "\"";
  for (size_t i = 0; i < s.size(); ++i) {
    const char c = s[i];
    if (c == '"' || c == '\\') {
      out += '\\';
      out += c;
    } else if (s.compare(i, 3, "\xE2\x80\xA8") == 0) {
      out += "\\u2028";
      i += 2;
    } else {
      out += c;
    }
  }
  return out + "\"";
}

// Main (1000 x 800), top to bottom: Probe (3-D null), Linked (solid with Nimbrelle), Effects Host
// (solid with Nimbrelle and Nimbrelle Sky Match), Cloud Null (3-D null parented to Plate, starting
// at 1 s, position keyed), Plate (2-D solid 200 x 100, anchor (100, 50) at (500, 400), scaled
// 200 % x 50 %, turned 90 degrees). Other: Reader (solid with Nimbrelle).
//
// The null's anchor point (50, 50, 0) at position (px, 20) in plate space lands at
// (515, 200 + 2 px) in comp space (worked out in layer_world_test.cpp): px is 10 at comp 1 s, 20 at
// 2 s, 30 at 3 s.
class Expressions : public ::testing::Test {
 protected:
  void SetUp() override {
    plugin_ = &host_.adopt(nbth::Plugin::linked({
        {"PluginDataEntryFunction2", reinterpret_cast<void*>(&fx_register)},
        {"FxMain", reinterpret_cast<void*>(&fx_entry)},
    }));
    nbth::Project& p = project();
    main_ = &p.add_comp(1000, 800, "Main");
    plate_ = &p.add_solid(*main_, "Plate");
    plate_->width = 200;
    plate_->height = 100;
    set(transform(*plate_, nbth::kAnchorPoint), Value::of(100, 50, 0));
    set(transform(*plate_, nbth::kPosition), Value::of(500, 400, 0));
    set(transform(*plate_, nbth::kScale), Value::of(200, 50, 100));
    set(transform(*plate_, nbth::kRotateZ), Value::of(90));
    null_ = &p.add_null(*main_, "Cloud Null");
    null_->parent = plate_->id;
    null_->start = 1.0;
    key(transform(*null_, nbth::kPosition), 0.0, Value::of(10, 20, 0));
    key(transform(*null_, nbth::kPosition), 2.0, Value::of(30, 20, 0));
    fx_host_ = &p.add_solid(*main_, "Effects Host");
    fx_ = &add_effect(*fx_host_, "VantorellNimbrelleH");
    sky_ = &add_effect(*fx_host_, "VantorellNimbrelleSkyMatch");
    linked_layer_ = &p.add_solid(*main_, "Linked");
    linked_ = &add_effect(*linked_layer_, "VantorellNimbrelleH");
    probe_ = &p.add_null(*main_, "Probe");
    other_ = &p.add_comp(640, 480, "Other");
    reader_ = &add_effect(p.add_solid(*other_, "Reader"), "VantorellNimbrelleH");

    set(param(*fx_, kPosX), Value::of(12.5));
    set(param(*fx_, kPosY), Value::of(7.25));
    set(param(*sky_, kPosY), Value::of(99));
    set(param(*sky_, kEnabled), Value::of(1));
    set(param(*sky_, kZenith), Value::of(0.25, 0.5, 0.75, 1.0));
  }

  nbth::Project& project() { return host_.project(); }

  EffectInstance& add_effect(Layer& layer, const std::string& match_name) {
    EffectInstance& fx = host_.apply(*plugin_, match_name);
    EXPECT_EQ(host_.create_instance(fx).err, PF_Err_NONE);
    project().attach_effect(layer, fx);
    return fx;
  }

  StreamAddress transform(const Layer& l, nbth::TransformProp p) {
    StreamAddress a;
    a.layer = l.id;
    a.group = StreamAddress::Group::Transform;
    a.index = p;
    return a;
  }
  StreamAddress param(const EffectInstance& fx, int index) {
    StreamAddress a;
    a.layer = project().layer_of_effect(fx.serial)->id;
    a.group = StreamAddress::Group::EffectParam;
    a.effect_serial = fx.serial;
    a.index = index;
    return a;
  }
  void set(const StreamAddress& a, const Value& v) { ASSERT_TRUE(project().set_static_value(a, v, "test")); }
  void key(const StreamAddress& a, double layer_seconds, const Value& v) {
    ASSERT_TRUE(project().set_value_at(a, layer_seconds, v, "test"));
  }
  // Sets an expression on a stream and reads the stream after expressions at a comp time.
  Value eval(const StreamAddress& a, const std::string& expression, double comp_seconds) {
    EXPECT_TRUE(project().set_expression(a, expression, true, "test"));
    return project().value_at(a, comp_seconds, false);
  }
  const std::string& error(const StreamAddress& a) { return project().stream_state(a)->expression_error; }
  // The 1-based index of a layer in its comp, as expressions count.
  int index_of(const Layer& l) { return project().layer_index(l) + 1; }

  nbth::Host host_;
  nbth::Plugin* plugin_ = nullptr;
  nbth::Comp* main_ = nullptr;
  nbth::Comp* other_ = nullptr;
  Layer* plate_ = nullptr;
  Layer* null_ = nullptr;
  Layer* fx_host_ = nullptr;
  Layer* linked_layer_ = nullptr;
  Layer* probe_ = nullptr;
  EffectInstance* fx_ = nullptr;
  EffectInstance* sky_ = nullptr;
  EffectInstance* linked_ = nullptr;
  EffectInstance* reader_ = nullptr;
};

TEST_F(Expressions, TheProjectUsesThisEngine) {
  nbth::Project fresh;
  ASSERT_TRUE(static_cast<bool>(fresh.expression_engine));
  EXPECT_EQ(eval(param(*linked_, kPosX), "time * 3", 2.0), Value::of(6));
  EXPECT_EQ(error(param(*linked_, kPosX)), "");
}

// The follow expression our effect writes: the null's anchor point in comp space drives Position
// X, Y and Z, and the point parameter takes x and y.
TEST_F(Expressions, FollowExpressionTracksTheNullAndItsParent) {
  const char* const follow = "var n = thisComp.layer(\"Cloud Null\"); var p = n.toWorld(n.anchorPoint); ";
  const StreamAddress x = param(*linked_, kPosX), y = param(*linked_, kPosY), z = param(*linked_, kPosZ);
  const StreamAddress spot = param(*linked_, kSpot);
  ASSERT_TRUE(project().set_expression(x, std::string(follow) + "p[0]", true, "test"));
  ASSERT_TRUE(project().set_expression(y, std::string(follow) + "p[1]", true, "test"));
  ASSERT_TRUE(project().set_expression(z, std::string(follow) + "p[2]", true, "test"));
  ASSERT_TRUE(project().set_expression(spot, std::string(follow) + "[p[0], p[1]]", true, "test"));
  const auto expect_at = [&](double t, double wx, double wy, const std::string& what) {
    EXPECT_NEAR(project().value_at(x, t, false).v[0], wx, kTol) << what;
    EXPECT_NEAR(project().value_at(y, t, false).v[0], wy, kTol) << what;
    EXPECT_NEAR(project().value_at(z, t, false).v[0], 0.0, kTol) << what;
    const Value s = project().value_at(spot, t, false);
    EXPECT_NEAR(s.v[0], wx, kTol) << what;
    EXPECT_NEAR(s.v[1], wy, kTol) << what;
    for (const StreamAddress& a : {x, y, z, spot}) EXPECT_EQ(error(a), "") << what;
  };
  expect_at(1.0, 515, 220, "first key");
  expect_at(2.0, 515, 240, "between the keys");
  expect_at(3.0, 515, 260, "last key");
  // The null moves: its last key now at (50, 20), so px is 30 at comp 2 s.
  key(transform(*null_, nbth::kPosition), 2.0, Value::of(50, 20, 0));
  expect_at(2.0, 515, 260, "null moved");
  // Its parent moves 100 px right, then turns to 180 degrees: (px - 100, -30) scaled is
  // (-140, -15), turned (140, 15), plus (600, 400).
  set(transform(*plate_, nbth::kPosition), Value::of(600, 400, 0));
  expect_at(2.0, 615, 260, "parent moved");
  set(transform(*plate_, nbth::kRotateZ), Value::of(180));
  expect_at(2.0, 740, 415, "parent turned");
  // The parent's own rotation driven by an expression counts too.
  ASSERT_TRUE(project().set_expression(transform(*plate_, nbth::kRotateZ), "90", true, "test"));
  expect_at(2.0, 615, 260, "parent rotation from an expression");
}

// Link expressions by layer index and by name, in the same comp and across comps, and parameter
// lookups by match name, display name and index.
TEST_F(Expressions, LinkExpressionsFindEffectParameters) {
  const std::string host_index = std::to_string(index_of(*fx_host_));
  const struct {
    std::string expression;
    double want;
  } cases[] = {
      {"thisComp.layer(" + host_index + ").effect(\"Nimbrelle\")(\"VantorellNimbrelleH-0142\")", 12.5},
      {"thisComp.layer(\"Effects Host\").effect(\"Nimbrelle\")(\"VantorellNimbrelleH-0142\")", 12.5},
      {"thisComp.layer(\"Effects Host\").effect(\"Nimbrelle\")(\"Position X\")", 12.5},
      {"thisComp.layer(\"Effects Host\").effect(\"VantorellNimbrelleH\")(\"Position Y\")", 7.25},
      {"thisComp.layer(\"Effects Host\").effect(1)(2)", 7.25},
      {"thisComp.layer(\"Effects Host\").effect(\"Nimbrelle\").param(\"VantorellNimbrelleH-0143\")", 7.25},
      {"thisComp.layer(\"Effects Host\").effect(\"Nimbrelle Sky Match\")(\"Position Y\")", 99},
      {"thisComp.layer(\"Effects Host\").effect(2)(\"VantorellNimbrelleSkyMatch-0143\")", 99},
      {"thisComp.layer(\"Effects Host\").effect(\"Nimbrelle Sky Match\")(\"Enabled\")", 1},
      {"thisComp.layer(\"Effects Host\").effect(\"Nimbrelle\")(\"Enabled\")", 0},
      {"comp(\"Main\").layer(\"Effects Host\").effect(\"Nimbrelle\")(\"Position X\") * 2", 25},
      {"thisComp.layer(\"Effects Host\").effect(\"Nimbrelle\").numProperties", 6},
      {"thisComp.layer(\"Effects Host\").effect(2).name == \"Nimbrelle Sky Match\"", 1},
      {"thisProperty.propertyGroup(1).matchName == \"VantorellNimbrelleH\"", 1},
      {"thisProperty.propertyGroup(1)(\"Position Y\") + 1", 1},
      {"thisProperty.propertyGroup(2).numProperties", 1},
      {"thisProperty.propertyGroup(3).name == \"Linked\"", 1},
      {"thisProperty.name == \"Position X\" && thisProperty.matchName == \"VantorellNimbrelleH-0142\"", 1},
  };
  const StreamAddress target = param(*linked_, kPosX);
  for (const auto& c : cases) {
    EXPECT_EQ(eval(target, c.expression, 0.0).v[0], c.want) << c.expression << ": " << error(target);
    EXPECT_EQ(error(target), "") << c.expression;
  }

  // A colour across comps, by comp name, layer name, effect name and parameter display name.
  const StreamAddress color = param(*reader_, kZenith);
  const Value got =
      eval(color,
           "comp(\"Main\").layer(\"Plate\").index && "
           "comp(\"Main\").layer(\"Effects Host\").effect(\"Nimbrelle Sky Match\")(\"Zenith Color\")",
           0.0);
  EXPECT_EQ(got, Value::of(0.25, 0.5, 0.75, 1.0)) << error(color);
  // And by layer index from the other comp.
  const StreamAddress far = param(*reader_, kPosX);
  EXPECT_EQ(
      eval(far,
           "comp(\"Main\").layer(" + host_index + ").effect(\"Nimbrelle\")(\"VantorellNimbrelleH-0142\")",
           0.0),
      Value::of(12.5))
      << error(far);

  // The linked value is the source after its own expression.
  ASSERT_TRUE(project().set_expression(param(*fx_, kPosX), "value * 2 + time", true, "test"));
  EXPECT_EQ(project().value_at(far, 1.0, false), Value::of(26)) << error(far);
  // And it follows the source when the source changes.
  set(param(*fx_, kPosX), Value::of(-4));
  EXPECT_EQ(project().value_at(far, 1.0, false), Value::of(-7)) << error(far);
}

// Every failure keeps the value before expressions and records why.
TEST_F(Expressions, FailuresKeepThePreExpressionValue) {
  const StreamAddress target = param(*linked_, kPosX);
  set(target, Value::of(3.5));
  const struct {
    std::string expression;
    const char* fragment;  // in the error text
  } cases[] = {
      {"var = ;", "SyntaxError"},
      {"throw new Error(\"no cloud today\")", "no cloud today"},
      {"thisComp.layer(\"Nobody\").position[0]", "Nobody"},
      {"thisComp.layer(99).position[0]", "99"},
      {"thisComp.layer(\"Effects Host\").effect(\"Nope\")(1)", "Nope"},
      {"thisComp.layer(\"Effects Host\").effect(\"Nimbrelle\")(\"Nope\")", "Nope"},
      {"thisComp.layer(\"Effects Host\").effect(\"Nimbrelle\")(7)", "7"},
      {"comp(\"Nowhere\").numLayers", "Nowhere"},
      {"thisComp.activeCamera.cameraOption.zoom", "camera"},
      {"thisComp.layer(\"Plate\").parent.index", "parent"},
      {"thisComp.layer(\"Plate\").cameraOption.zoom", "not a camera"},
      {"thisComp.layer(\"Plate\").xPosition", "separated"},
      {"[1, 2, 3]", "dimension 1, not 3"},
      {"\"12\"", "a string"},
      {"var x = 1;", "undefined"},
      {"[\"1\"]", "not a number"},
      {"0 / 0", "finite"},
      {"1 / 0", "finite"},
      {"thisComp.layer(\"Linked\").effect(\"Nimbrelle\")(\"Position X\") + 1", "own value"},
      {"thisComp.layer(\"Linked\").effect(1)(1).valueAtTime(time - 1)", "own value"},
      {"x.y.z", "ReferenceError"},
      {"Object.keys({})", "TypeError"},  // not in the host's language
  };
  for (const auto& c : cases) {
    EXPECT_EQ(eval(target, c.expression, 1.0), Value::of(3.5)) << c.expression;
    EXPECT_NE(error(target).find(c.fragment), std::string::npos)
        << c.expression << " gave the error \"" << error(target) << "\"";
  }
  // A valid expression clears the error.
  EXPECT_EQ(eval(target, "value + 1", 1.0), Value::of(4.5));
  EXPECT_EQ(error(target), "");

  // Dimension counts: a colour takes 4 numbers, a point 2, a 3-D layer's position 3 and a 2-D
  // layer's position 2 or 3.
  const StreamAddress color = param(*linked_, kZenith);
  set(color, Value::of(0.5, 0.5, 0.5, 1));
  for (const char* wrong : {"1", "[1, 0, 0]", "[1, 0, 0, 1, 1]"}) {
    EXPECT_EQ(eval(color, wrong, 0.0), Value::of(0.5, 0.5, 0.5, 1)) << wrong;
    EXPECT_NE(error(color).find("dimension"), std::string::npos) << wrong << ": " << error(color);
  }
  EXPECT_EQ(eval(color, "[1, 0, 0, 1]", 0.0), Value::of(1, 0, 0, 1));
  const StreamAddress spot = param(*linked_, kSpot);
  EXPECT_NE(eval(spot, "[1, 2, 3]", 0.0), Value::of(1, 2)) << "a point takes 2 numbers";
  EXPECT_NE(error(spot), "");
  const StreamAddress null_pos = transform(*null_, nbth::kPosition);
  EXPECT_EQ(eval(null_pos, "[1, 2]", 1.0), Value::of(10, 20, 0)) << "a 3-D layer's position takes 3";
  EXPECT_NE(error(null_pos), "");
  const StreamAddress plate_pos = transform(*plate_, nbth::kPosition);
  set(plate_pos, Value::of(500, 400, 7));
  EXPECT_EQ(eval(plate_pos, "[1, 2]", 0.0), Value::of(1, 2, 7)) << error(plate_pos);
  EXPECT_EQ(eval(plate_pos, "[1, 2, 3]", 0.0), Value::of(1, 2, 3)) << error(plate_pos);

  // Called directly, a failure leaves the value alone and says why.
  ASSERT_TRUE(project().set_expression(target, "throw 5", true, "test"));
  Value v = Value::of(8);
  std::string why;
  EXPECT_FALSE(nbth::evaluate_expression(project(), target, 0.0, &v, &why));
  EXPECT_EQ(v, Value::of(8));
  EXPECT_EQ(why, "5");
}

// Two expressions reading each other: both fail, each keeping its own value.
TEST_F(Expressions, CyclesFailOnEveryStreamOfTheCycle) {
  const StreamAddress a = param(*fx_, kPosZ), b = param(*linked_, kPosZ);
  set(a, Value::of(1));
  set(b, Value::of(2));
  ASSERT_TRUE(project().set_expression(
      a, "thisComp.layer(\"Linked\").effect(\"Nimbrelle\")(\"Position Z\") + 10", true, "test"));
  ASSERT_TRUE(project().set_expression(
      b, "thisComp.layer(\"Effects Host\").effect(\"Nimbrelle\")(\"Position Z\") + 20", true, "test"));
  EXPECT_EQ(project().value_at(a, 0.0, false), Value::of(1));
  EXPECT_NE(error(a), "");
  EXPECT_EQ(project().value_at(b, 0.0, false), Value::of(2));
  EXPECT_NE(error(b), "");
  // Break the cycle: both evaluate again.
  ASSERT_TRUE(project().set_expression(b, "value * 3", true, "test"));
  EXPECT_EQ(project().value_at(a, 0.0, false), Value::of(16)) << error(a);
  EXPECT_EQ(error(a), "");
  EXPECT_EQ(error(b), "");
}

// Properties read at `time` or at another time; thisProperty and `value` read the value before
// expressions.
TEST_F(Expressions, ValuesAtOtherTimes) {
  const StreamAddress target = param(*linked_, kPosX);
  key(target, 0.0, Value::of(0));
  key(target, 4.0, Value::of(40));
  const struct {
    const char* expression;
    double time;
    double want;
  } cases[] = {
      {"thisComp.layer(\"Cloud Null\").position[0]", 2.0, 20},
      {"thisComp.layer(\"Cloud Null\").position.valueAtTime(3)[0]", 2.0, 30},
      {"thisComp.layer(\"Cloud Null\").position.valueAtTime(0)[0]", 2.0, 10},  // held before its keys
      {"thisComp.layer(\"Cloud Null\").position.value[0]", 1.5, 15},
      {"thisComp.layer(\"Cloud Null\").toWorld([50, 50, 0], 3)[1]", 1.0, 260},
      {"thisComp.layer(\"Cloud Null\").position.numKeys", 0.0, 2},
      {"thisComp.layer(\"Cloud Null\").position.key(2).time", 0.0, 3},  // layer 2 s, comp 3 s
      {"thisComp.layer(\"Cloud Null\").position.key(2).value[0]", 0.0, 30},
      {"value + 1", 2.0, 21},
      {"thisProperty.value", 3.0, 30},
      {"thisProperty.valueAtTime(time - 1)", 2.0, 10},
      {"thisProperty.numKeys", 0.0, 2},
      {"time", 2.5, 2.5},
  };
  for (const auto& c : cases) {
    EXPECT_NEAR(eval(target, c.expression, c.time).v[0], c.want, kTol)
        << c.expression << ": " << error(target);
    EXPECT_EQ(error(target), "") << c.expression;
  }
  // Another stream's expression is evaluated at the time asked for.
  ASSERT_TRUE(project().set_expression(param(*fx_, kPosY), "time * 100", true, "test"));
  EXPECT_EQ(eval(target, "thisComp.layer(\"Effects Host\").effect(1)(2).valueAtTime(0.5)", 2.0),
            Value::of(50))
      << error(target);
}

// Comps, layers and property objects as the expression sees them.
TEST_F(Expressions, CompAndLayerAttributes) {
  const StreamAddress target = transform(*probe_, nbth::kRotateZ);
  const struct {
    std::string expression;
    double want;
  } cases[] = {
      {"thisComp.numLayers", 5},
      {"thisComp.width + thisComp.height / 1000", 1000.8},
      {"thisComp.frameDuration * 24", 1},
      {"thisComp.duration", 10},
      {"thisComp.pixelAspect", 1},
      {"thisComp.name == \"Main\"", 1},
      {"comp(\"Other\").numLayers", 1},
      {"thisComp.layer(\"Cloud Null\").index", static_cast<double>(index_of(*null_))},
      {"thisLayer.index", static_cast<double>(index_of(*probe_))},
      {"thisLayer.name == \"Probe\"", 1},
      {"thisComp.layer(\"Cloud Null\").hasParent", 1},
      {"thisComp.layer(\"Plate\").hasParent", 0},
      {"thisComp.layer(\"Cloud Null\").parent.index", static_cast<double>(index_of(*plate_))},
      {"thisComp.layer(\"Cloud Null\").startTime", 1},
      {"thisComp.layer(\"Plate\").width * 1000 + thisComp.layer(\"Plate\").height", 200100},
      {"thisComp.layer(\"Plate\").rotation * 2", 180},
      {"thisComp.layer(\"Plate\").transform.rotation + 1", 91},
      {"thisComp.layer(\"Plate\").rotationZ - thisComp.layer(\"Plate\").zRotation", 0},
      {"typeof thisComp.layer(\"Plate\").rotation == \"object\"", 1},  // a Number object
      {"thisComp.layer(\"Plate\").rotation == 90", 1},
      {"thisComp.layer(\"Plate\").scale[0] + thisComp.layer(\"Plate\").scale[1]", 250},
      {"thisComp.layer(\"Plate\").scale.length", 2},             // a 2-D layer
      {"thisComp.layer(\"Cloud Null\").anchorPoint.length", 3},  // a 3-D layer
      {"thisComp.layer(\"Plate\").opacity", 100},
      {"thisComp.layer(\"Plate\").position.propertyGroup(2).name == \"Plate\"", 1},
      {"thisComp.layer(\"Plate\").position.propertyGroup(1).rotation", 90},
      {"thisComp.layer(\"Plate\").position.name == \"Position\"", 1},
      {"thisComp.layer(\"Plate\").position.matchName == \"ADBE Position\"", 1},
      {"thisComp.layer(\"Plate\").position instanceof Array", 1},
      {"thisComp.layer(\"Plate\").position.slice(0, 1)[0]", 500},  // Array methods still there
      {"thisLayer.orientation[2]", 0},
  };
  for (const auto& c : cases) {
    EXPECT_NEAR(eval(target, c.expression, 2.0).v[0], c.want, kTol) << c.expression << ": " << error(target);
    EXPECT_EQ(error(target), "") << c.expression;
  }
}

// Layer space to comp space and back, and the comp's active camera.
TEST_F(Expressions, WorldMappingAndCamera) {
  const StreamAddress target = transform(*probe_, nbth::kOrientation);
  const struct {
    const char* expression;
    double x, y, z;
  } cases[] = {
      {"var n = thisComp.layer(\"Cloud Null\"); n.toWorld(n.anchorPoint)", 515, 240, 0},
      {"var n = thisComp.layer(\"Cloud Null\"); n.fromWorld(n.toWorld([1, 2, 3]))", 1, 2, 3},
      {"thisComp.layer(\"Cloud Null\").fromWorld([515, 240, 0])", 50, 50, 0},
      {"thisComp.layer(\"Cloud Null\").toWorldVec([1, 0, 0])", 0, 2, 0},
      {"thisComp.layer(\"Cloud Null\").fromWorldVec([0, 2, 0])", 1, 0, 0},
      // A 2-D layer maps 2 numbers to 2.
      {"var p = thisComp.layer(\"Plate\").toWorld([100, 50]); p.concat([p.length])", 500, 400, 2},
      // A 2-D point of a 3-D layer maps to 3 numbers.
      {"thisComp.layer(\"Cloud Null\").toWorld([50, 50])", 515, 240, 0},
  };
  for (const auto& c : cases) {
    const Value v = eval(target, c.expression, 2.0);
    EXPECT_NEAR(v.v[0], c.x, kTol) << c.expression << ": " << error(target);
    EXPECT_NEAR(v.v[1], c.y, kTol) << c.expression;
    EXPECT_NEAR(v.v[2], c.z, kTol) << c.expression;
    EXPECT_EQ(error(target), "") << c.expression;
  }

  Layer& cam = project().add_camera(*main_, "Camera 1", 1234);
  const StreamAddress zoom_target = param(*linked_, kPosX);
  EXPECT_EQ(eval(zoom_target, "thisComp.activeCamera.cameraOption.zoom", 0.0), Value::of(1234))
      << error(zoom_target);
  EXPECT_EQ(eval(zoom_target, "thisComp.activeCamera.name == \"Camera 1\"", 0.0), Value::of(1));
  ASSERT_TRUE(project().set_static_value(transform(cam, nbth::kAnchorPoint), Value::of(1, 2, 3), "test"));
  EXPECT_EQ(eval(zoom_target, "var c = thisComp.activeCamera; c.pointOfInterest[2]", 0.0), Value::of(3));
  cam.video = false;  // no longer the active camera
  EXPECT_EQ(eval(zoom_target, "thisComp.activeCamera.cameraOption.zoom", 0.0), Value::of(0));
  EXPECT_NE(error(zoom_target).find("camera"), std::string::npos) << error(zoom_target);
}

// The vector helpers, with arrays and with property objects.
TEST_F(Expressions, VectorHelpers) {
  const StreamAddress three = transform(*probe_, nbth::kOrientation);
  const StreamAddress one = param(*linked_, kPosX);
  const struct {
    const char* expression;
    int dims;
    double x, y, z;
  } cases[] = {
      {"add([1, 2, 3], [4, 5, 6])", 3, 5, 7, 9},
      {"add([1, 2], [4, 5, 6])", 3, 5, 7, 6},
      {"sub([1, 2, 3], [4, 5, 6])", 3, -3, -3, -3},
      {"mul([1, 2, 3], 2)", 3, 2, 4, 6},
      {"mul(2, [1, 2, 3])", 3, 2, 4, 6},
      {"div([2, 4, 6], 4)", 3, 0.5, 1, 1.5},
      {"normalize([3, 0, 4])", 3, 0.6, 0, 0.8},
      {"cross([1, 0, 0], [0, 1, 0])", 3, 0, 0, 1},
      {"cross([0, 1, 0], [1, 0, 0])", 3, 0, 0, -1},
      {"clamp([-1, 5, 2], 0, 3)", 3, 0, 3, 2},
      {"clamp([-1, 5, 2], [0, 6, 0], [1, 7, 1])", 3, 0, 6, 1},
      {"add(thisComp.layer(\"Cloud Null\").position, [1, 1, 1])", 3, 21, 21, 1},
      {"sub(thisComp.layer(\"Cloud Null\").position, thisComp.layer(\"Cloud Null\").anchorPoint)", 3, -30,
       -30, 0},
      {"add(1, 2)", 1, 3, 0, 0},
      {"mul(3, 4)", 1, 12, 0, 0},
      {"length([3, 4])", 1, 5, 0, 0},
      {"length([1, 1], [4, 5])", 1, 5, 0, 0},
      {"dot([1, 2, 3], [4, 5, 6])", 1, 32, 0, 0},
      {"clamp(5, 3, 0)", 1, 3, 0, 0},
      {"clamp(thisComp.layer(\"Plate\").rotation, 0, 45)", 1, 45, 0, 0},
      {"radiansToDegrees(Math.PI / 2)", 1, 90, 0, 0},
      {"degreesToRadians(180)", 1, kPi, 0, 0},
      {"length(thisComp.layer(\"Plate\").scale)", 1, std::sqrt(200.0 * 200.0 + 50.0 * 50.0), 0, 0},
  };
  for (const auto& c : cases) {
    const StreamAddress& target = c.dims == 3 ? three : one;
    const Value v = eval(target, c.expression, 2.0);
    EXPECT_EQ(error(target), "") << c.expression;
    EXPECT_NEAR(v.v[0], c.x, kTol) << c.expression;
    EXPECT_NEAR(v.v[1], c.y, kTol) << c.expression;
    EXPECT_NEAR(v.v[2], c.z, kTol) << c.expression;
  }
  EXPECT_EQ(eval(one, "mul([1], [2])", 0.0), Value::of(0));
  EXPECT_NE(error(one).find("TypeError"), std::string::npos) << error(one);
}

// Names with quotes, backslashes, U+2028 and text that looks like program code reach the script
// as data: a layer or comp is found by exactly its own name.
TEST_F(Expressions, NamesAreDataNotProgramText) {
  const std::string tricky[] = {
      "Say \"hi\" \\ to 'them'",
      "line\xE2\x80\xA8separator",
      "\"); throw new Error(\"spliced\"); (\"",
      "back\\slash\\",
  };
  const StreamAddress reader = param(*linked_, kPosX);
  double rotation = 10;
  for (const std::string& name : tricky) {
    Layer& l = project().add_solid(*main_, name);
    ASSERT_TRUE(project().set_static_value(transform(l, nbth::kRotateZ), Value::of(rotation), "test"));
    const std::string lit = js_literal(name);
    // By a literal a script author wrote, and by the name the model hands out.
    EXPECT_EQ(eval(reader, "thisComp.layer(" + lit + ").rotation * 1", 0.0), Value::of(rotation))
        << name << ": " << error(reader);
    EXPECT_EQ(eval(reader, "thisComp.layer(" + std::to_string(index_of(l)) + ").name == " + lit, 0.0),
              Value::of(1))
        << name << ": " << error(reader);
    // On the layer itself: its own name finds it again.
    const StreamAddress own = transform(l, nbth::kOpacity);
    EXPECT_EQ(eval(own, "thisComp.layer(thisLayer.name).index == thisLayer.index", 0.0), Value::of(1))
        << name << ": " << error(own);
    rotation += 10;
  }
  // U+2028 is one character of the name.
  EXPECT_EQ(
      eval(reader,
           "var s = thisComp.layer(" + js_literal(tricky[1]) + ").name; s.charCodeAt(4) * 100 + s.length",
           0.0),
      Value::of(0x2028 * 100 + 14))
      << error(reader);
  // A comp with such a name.
  other_->name = tricky[0];
  const StreamAddress far = param(*reader_, kPosX);
  EXPECT_EQ(eval(far, "comp(thisComp.name).numLayers + comp(" + js_literal(tricky[0]) + ").width", 0.0),
            Value::of(641))
      << error(far);
}

// A runaway expression ends with an error, caught or not.
TEST_F(Expressions, RunawayExpressionsEndWithAnError) {
  project().expression_engine = nbth::expression_engine_with_budget(0.2);
  const StreamAddress target = param(*linked_, kPosX);
  set(target, Value::of(2));
  for (const char* runaway : {"while (true) {}", "try { for (;;) {} } catch (e) {} 1",
                              "function f() { for (;;) { try { while (true) {} } catch (e) {} } } f()"}) {
    EXPECT_EQ(eval(target, runaway, 0.0), Value::of(2)) << runaway;
    EXPECT_NE(error(target).find("timed out"), std::string::npos) << runaway << ": " << error(target);
  }
}

}  // namespace
