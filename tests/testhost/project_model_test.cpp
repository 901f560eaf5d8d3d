// The project model's own arithmetic: keyframe interpolation, parameter values as the host keeps
// them, and stream writes through addresses.
#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <limits>

#include "testhost/host.h"

namespace {

using nbth::Value;

TEST(ProjectModel, KeyframesBlendOrHold) {
  nbth::StreamState s;
  s.kind = nbth::ValueKind::TwoD;
  const Value static_value = Value::of(7, 8);
  EXPECT_EQ(s.keyed(3.0, static_value), static_value);  // no keys: the static value

  // Keys arrive out of order; one at an existing time replaces it.
  EXPECT_EQ(s.set_key(2.0, Value::of(20, 200)), 0);
  EXPECT_EQ(s.set_key(0.0, Value::of(0, 0)), 0);
  EXPECT_EQ(s.set_key(1.0, Value::of(99, 99)), 1);
  EXPECT_EQ(s.set_key(1.0, Value::of(10, 100)), 1);
  ASSERT_EQ(s.keys.size(), 3u);

  struct Case {
    double t;
    bool hold;
    Value want;
  };
  const Case cases[] = {
      {-5.0, false, Value::of(0, 0)},    {0.0, false, Value::of(0, 0)},
      {0.5, false, Value::of(5, 50)},    {1.0, false, Value::of(10, 100)},
      {1.25, false, Value::of(12.5, 125)}, {2.0, false, Value::of(20, 200)},
      {9.0, false, Value::of(20, 200)},  {0.5, true, Value::of(0, 0)},
      {1.999, true, Value::of(10, 100)}, {2.0, true, Value::of(20, 200)},
      {std::numeric_limits<double>::quiet_NaN(), false, Value::of(0, 0)},
  };
  for (const Case& c : cases) {
    s.hold_keys = c.hold;
    const Value got = s.keyed(c.t, static_value);
    EXPECT_EQ(got, c.want) << "t " << c.t << " hold " << c.hold << ": " << got.v[0] << "," << got.v[1];
  }
}

// A parameter keeps what its type can hold; the definition mirrors the stream value.
TEST(ProjectModel, ParameterValuesAsTheHostKeepsThem) {
  struct Case {
    PF_ParamType type;
    Value in;
    Value kept;
  };
  const double big = 1e300, nan = std::numeric_limits<double>::quiet_NaN();
  const Case cases[] = {
      {PF_Param_SLIDER, Value::of(2.6), Value::of(3)},
      {PF_Param_SLIDER, Value::of(big), Value::of(INT_MAX)},
      {PF_Param_SLIDER, Value::of(nan), Value::of(0)},
      {PF_Param_CHECKBOX, Value::of(0.2), Value::of(1)},
      {PF_Param_CHECKBOX, Value::of(0), Value::of(0)},
      {PF_Param_POPUP, Value::of(3.4), Value::of(3)},
      {PF_Param_POPUP, Value::of(-big), Value::of(-32768)},
      {PF_Param_FLOAT_SLIDER, Value::of(0.1, 5, 5, 5), Value::of(0.1)},
      {PF_Param_ANGLE, Value::of(-33.3), Value::of(-33.3)},
      {PF_Param_POINT, Value::of(10.25, -4.5, 9), Value::of(10.25, -4.5)},
      {PF_Param_COLOR, Value::of(0.3, 1.5, -1, 0.5), Value::of(0.3, 1.5, -1, 0.5)},
  };
  for (const Case& c : cases) {
    nbth::ParamSlot slot;
    slot.def.param_type = c.type;
    slot.kind = nbth::param_value_kind(c.type);
    slot.set(c.in);
    EXPECT_EQ(slot.value, c.kept) << "type " << c.type;
  }

  // The definition's view: fixed point, 8-bit colour channels (rounded, clamped).
  nbth::ParamSlot angle;
  angle.def.param_type = PF_Param_ANGLE;
  angle.set(Value::of(90.0));
  EXPECT_EQ(angle.def.u.ad.value, 90 * 65536);
  nbth::ParamSlot colour;
  colour.def.param_type = PF_Param_COLOR;
  colour.set(Value::of(0.5, 1.5, -1, 1));
  EXPECT_EQ(colour.def.u.cd.value.red, 128);
  EXPECT_EQ(colour.def.u.cd.value.green, 255);
  EXPECT_EQ(colour.def.u.cd.value.blue, 0);
  EXPECT_EQ(colour.def.u.cd.value.alpha, 255);
  nbth::ParamSlot point;
  point.def.param_type = PF_Param_POINT;
  point.set(Value::of(1e12, -1e12));  // saturates, never wraps
  EXPECT_EQ(point.def.u.td.x_value, INT_MAX);
  EXPECT_EQ(point.def.u.td.y_value, INT_MIN);
  // What the effect writes into a definition comes back as the same value.
  point.def.u.td.x_value = 3 * 65536 + 32768;
  point.take_from_def();
  EXPECT_EQ(point.value.v[0], 3.5);
}

// Writes through addresses: separated position, keyed writes and the undo log.
TEST(ProjectModel, StreamWritesByAddress) {
  nbth::Project p;
  nbth::Comp& comp = p.add_comp(1920, 1080, "Main");
  nbth::Layer& null_layer = p.add_null(comp, "Null 1");
  EXPECT_EQ(p.static_value({null_layer.id, nbth::StreamAddress::Group::Transform, 0, nbth::kPosition}),
            Value::of(960, 540, 0));
  EXPECT_EQ(null_layer.prop(nbth::kAnchorPoint).value, Value::of(50, 50, 0));

  const nbth::StreamAddress pos{null_layer.id, nbth::StreamAddress::Group::Transform, 0, nbth::kPosition};
  const nbth::StreamAddress px{null_layer.id, nbth::StreamAddress::Group::Transform, 0, nbth::kPositionX};
  p.begin_undo("Move");
  EXPECT_TRUE(p.set_static_value(pos, Value::of(1, 2, 3), "test"));
  EXPECT_FALSE(p.set_static_value(px, Value::of(5), "test"));  // not separated: X is not in use
  null_layer.position_separated = true;
  EXPECT_FALSE(p.set_static_value(pos, Value::of(4, 5, 6), "test"));
  EXPECT_TRUE(p.set_static_value(px, Value::of(5), "test"));
  EXPECT_EQ(p.value_at(pos, 0.0, true), Value::of(5, 2, 3));
  EXPECT_TRUE(p.set_value_at(px, 1.0, Value::of(15), "test"));
  EXPECT_TRUE(p.end_undo());
  EXPECT_EQ(p.value_at(pos, 0.0, true), Value::of(15, 2, 3));  // held before the only key
  // write_value keys a keyed stream and sets the static value of an unkeyed one.
  EXPECT_TRUE(p.write_value(px, 2.0, Value::of(25), "effect"));
  EXPECT_EQ(null_layer.prop(nbth::kPositionX).keys.size(), 2u);
  const nbth::StreamAddress rz{null_layer.id, nbth::StreamAddress::Group::Transform, 0, nbth::kRotateZ};
  EXPECT_TRUE(p.write_value(rz, 2.0, Value::of(30), "effect"));
  EXPECT_TRUE(null_layer.prop(nbth::kRotateZ).keys.empty());

  ASSERT_EQ(p.undo_groups.size(), 1u);
  EXPECT_EQ(p.undo_groups[0].name, "Move");
  EXPECT_EQ(p.undo_groups[0].writes.size(), 3u);
  EXPECT_EQ(p.writes_outside_undo.size(), 2u);
  EXPECT_TRUE(p.undo_problems().empty());
  EXPECT_FALSE(p.end_undo());
  EXPECT_FALSE(p.undo_problems().empty());

  // A layer that is gone names nothing.
  const nbth::StreamAddress gone{9999, nbth::StreamAddress::Group::Transform, 0, nbth::kPosition};
  EXPECT_FALSE(p.stream_exists(gone));
  EXPECT_FALSE(p.set_static_value(gone, Value::of(1, 1, 1), "test"));
}

}  // namespace
