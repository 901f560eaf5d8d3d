// Layer world transforms over the project model: a layer's transform streams at a comp time (after
// expressions) turned into the matrices of transforms.h. This is where the project model meets the
// pure transform maths; the layer-to-world and comp camera calls of the project API, and the
// expression engine's toWorld/fromWorld, all read layers through these three functions.
//
// Everything is read at one comp time: a parent's streams at the same comp time as its child's
// (each layer's keys are looked up in its own layer time by Project::value_at). A parent that is
// not in the child's comp counts as no parent, as the host only parents within a comp.
#ifndef NIMBRELLE_TESTHOST_LAYER_WORLD_H
#define NIMBRELLE_TESTHOST_LAYER_WORLD_H

#include "testhost/project.h"
#include "testhost/transforms.h"

namespace nbth {

// A layer's transform properties at a comp time: its streams after expressions (Position from its
// separated dimensions when separated), its 3-D switch, whether it is a camera and whether the
// camera has a point of interest (its anchor point stream).
LayerTransform transform_at(Project& project, const Layer& layer, double comp_seconds);

// A layer's own pixels to comp (world) space at a comp time, parents included.
A_Matrix4 layer_to_world(Project& project, const Layer& layer, double comp_seconds);

// A camera layer's pose at a comp time: the test's override (Layer::camera) when set; else the
// camera's world matrix with unit axis rows (camera_matrix) and its zoom stream after expressions.
// For a layer that is not a camera the matrix is still its normalised world matrix and the zoom is 0.
CameraPose camera_pose_at(Project& project, const Layer& layer, double comp_seconds);

}  // namespace nbth

#endif  // NIMBRELLE_TESTHOST_LAYER_WORLD_H
