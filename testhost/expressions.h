// The test host's expression engine: a stream's expression text run in Duktape with an expression
// context bound to the project model, its completion value taken as the stream's value.
//
// Each evaluation runs in a fresh ScriptEngine (the ES3 environment of script_engine.h) with a
// short time budget, so a runaway expression ends with an error. Expressions only read the
// project. Names from the project (layers, comps, effects, parameters) reach the script as string
// values, never as program text.
//
// The context:
//   time              the comp time in seconds
//   value             the stream's value before expressions (a number, or an array of numbers)
//   thisProperty      the stream as a property object (below); its value and valueAtTime() read
//                     the value before expressions, as `value` does
//   thisLayer         the stream's layer;  thisComp: its comp;  comp(name): a comp by name
//   add sub mul div length normalize cross dot clamp radiansToDegrees degreesToRadians
//                     vector helpers; arrays are vectors (a number counts as a 1-element vector)
// Comps: name, numLayers, width, height, pixelAspect, frameDuration, duration, layer(name | 1-based
//   index), activeCamera (the topmost camera there and on at `time`; reading it throws when the
//   comp has none).
// Layers: name, index (1-based), hasParent, parent (throws without one), startTime, inPoint,
//   outPoint, width, height, transform (a group with the properties below, which the layer also
//   has itself): anchorPoint, position, xPosition/yPosition/zPosition (separated position only),
//   scale, orientation, rotationX/Y/Z (also xRotation/yRotation/zRotation, and rotation for Z),
//   opacity, pointOfInterest (cameras: the anchor point stream); cameraOption.zoom (cameras);
//   effect(name | match name | 1-based index) returning a callable effect: fx(parameter display
//   name | parameter match name | 1-based parameter index) gives a parameter property, and
//   fx.param(...) does the same; fx.name, fx.matchName, fx.numProperties. toWorld(p[, t]),
//   fromWorld(p[, t]), toWorldVec(v[, t]), fromWorldVec(v[, t]) map layer space to comp space and
//   back through layer_world.h (p: 2 or 3 numbers, a missing z is 0; the result has 3 numbers when
//   p has 3 or the layer or one of its parents is 3-D, else 2; t defaults to `time`).
// Property objects: a 1-D property is a Number object and an n-D one an Array of numbers, holding
//   the value at `time` after expressions (other streams' expressions run through
//   Project::value_at, recursively), with methods valueAtTime(t) (comp seconds), key(n) ({time,
//   value, index}, 1-based), propertyGroup(n = 1) and accessors value, numKeys, name, matchName.
//   ES3 has no operator overloading: a 1-D property works in arithmetic through valueOf
//   (p * 2, p + 1 are numbers; p === 5 is false, as for any Number object), an n-D property is an
//   Array, so vector arithmetic goes through the helpers. For an effect parameter,
//   propertyGroup(1) is its effect, (2) the layer's effects group, (3) the layer; for a transform
//   property (1) is the transform group and (2) the layer.
// Dimensions: a 2-D layer's anchor point, position and scale read as 2 numbers (its stream keeps 3).
//
// The result: the completion value of the program. A number (a Number object, a boolean as 0 or 1)
// for a 1-D stream, an array with as many numbers as the stream has dimensions otherwise (a 2-D
// layer's anchor point, position and scale also take 2, the third keeps its value before
// expressions). Anything else, a thrown error, a syntax error, a non-finite number or a run over
// the time budget fails with an error text; Project::value_at then keeps the value before
// expressions and records the error on the stream.
//
// Cycles: an expression whose evaluation needs its own stream's value after expressions (through
// any property other than thisProperty and `value`, at any time, directly or through other
// streams' expressions) fails, and so does every expression on that cycle.
#ifndef NIMBRELLE_TESTHOST_EXPRESSIONS_H
#define NIMBRELLE_TESTHOST_EXPRESSIONS_H

#include <functional>
#include <string>

#include "testhost/project.h"

namespace nbth {

// The time budget of one evaluation (nested evaluations each get their own).
constexpr double kExpressionTimeBudgetSeconds = 1.0;

// Evaluates the enabled expression of the stream at `a` at a comp time. *inout holds the value
// before expressions on entry and the result on success; false with *error set when it fails
// (*inout is then unchanged). The project's default expression engine.
bool evaluate_expression(Project& project, const StreamAddress& a, double comp_seconds, Value* inout,
                         std::string* error);

// The same engine with another time budget per evaluation.
std::function<bool(Project&, const StreamAddress&, double, Value*, std::string*)>
expression_engine_with_budget(double seconds);

}  // namespace nbth

#endif  // NIMBRELLE_TESTHOST_EXPRESSIONS_H
