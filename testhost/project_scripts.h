// The test host's scripting object model: the part of the host's ExtendScript DOM our plug-in's
// programs use, bound to the project model, and the runner AEGP_ExecuteScript uses.
//
// Every script object names its model object by ID (item ID, layer ID, effect serial, stream
// address) and looks it up again on every access, so an object whose target has gone raises
// "Object is invalid". The same model object always gives the same script object within one run,
// so `===` compares them. Every change goes through the Project functions, so it lands in the open
// undo group (or in the writes outside undo). Each binding holds the host's lock while it touches
// the project; the program runs without it.
//
// What the programs see:
//   app                 project, beginUndoGroup(name), endUndoGroup()
//   alert(text)         appends String(text) to Project::alerts
//   app.project         numItems, item(i) (1-based), itemByID(id) (null when unknown), activeItem
//   items               id, name (rw), typeName ("Composition", "Footage", "Folder");
//                       footage and comps: width, height
//   comps               pixelAspect, frameDuration, frameRate, duration, time (the current time),
//                       numLayers, layer(index | name) (1-based; a bad index throws, an unknown name
//                       gives null), layers, activeCamera (or null), selectedLayers
//   comp.layers         length, addCamera(name, [x, y]), addNull([duration])
//   layers              id, index, name (rw), parent (rw, keeps the layer's place; see
//                       setParentWithJump), threeDLayer (rw, not on cameras), label (rw, 0..16),
//                       startTime, inPoint, outPoint (rw), enabled (rw), locked (rw), nullLayer,
//                       matchName, containingComp, source, width, height, selected,
//                       moveBefore/moveAfter(layer), moveToBeginning(), moveToEnd(),
//                       setParentWithJump(layer | null), and the property-group members below
//   property groups     numProperties, property(index | name | match name), name, matchName,
//                       propertyIndex, propertyDepth, propertyGroup([n]), parentProperty,
//                       propertyType; on a layer and its transform group: anchorPoint, position,
//                       xPosition, yPosition, zPosition, scale, orientation, xRotation, yRotation,
//                       zRotation, rotation, opacity, pointOfInterest; layer.transform;
//                       cameraOption (cameras) and its zoom
//   properties          value, valueAtTime(t[, preExpression]), setValue(v), setValueAtTime(t, v),
//                       numKeys, keyTime(i), keyValue(i), expression (rw), expressionEnabled (rw),
//                       expressionError, dimensionsSeparated (rw on Position), isTimeVarying,
//                       canSetExpression, propertyValueType, and the members every property has
//   constructors        Item, AVItem, CompItem, FootageItem, FolderItem, Layer, AVLayer,
//                       CameraLayer, LightLayer, PropertyBase, Property, PropertyGroup,
//                       LayerCollection: for instanceof; calling them fails
//   enumerations        PropertyValueType, PropertyType (our own numbers)
//
// A layer's property tree: an AV layer has "ADBE Effect Parade" then "ADBE Transform Group"; a
// camera "ADBE Transform Group" then "ADBE Camera Options Group"; a light the transform group.
// Effects are the parade's properties (top first); an effect's properties are its parameters,
// property(i) being ParamIndex i. A transform group holds the model's transform streams (cameras
// have no Scale or Opacity).
#ifndef NIMBRELLE_TESTHOST_PROJECT_SCRIPTS_H
#define NIMBRELLE_TESTHOST_PROJECT_SCRIPTS_H

#include <string>

#include "testhost/project.h"

namespace nbth {

class Host;
class ScriptEngine;

// The time budget of a program run through AEGP_ExecuteScript.
constexpr double kProjectScriptTimeBudgetSeconds = 5.0;

// Defines the object model on a fresh engine's global object, bound to the host's project. The
// host must outlive the engine.
void bind_project_model(ScriptEngine& engine, Host& host);

// Runs a program as AEGP_ExecuteScript does when no canned replies are set: the ES3 syntax check
// first (problems give an error "SyntaxError: ..." and nothing runs), then the program in a fresh
// engine bound to the project. The result is the completion value as text; a thrown error gives
// its text in `error` and an empty result. err stays 0 for script errors, as the host's
// ExecuteScript returns success for them. Undo groups the program leaves open are closed, each
// one recorded in Project::undo_errors.
ScriptReply run_project_script(Host& host, const std::string& program,
                               double time_budget_seconds = kProjectScriptTimeBudgetSeconds);

}  // namespace nbth

#endif  // NIMBRELLE_TESTHOST_PROJECT_SCRIPTS_H
