// Layer world transforms over the project model (see layer_world.h).
#include "testhost/layer_world.h"

namespace nbth {

namespace {

StreamAddress transform_address(const Layer& layer, TransformProp p) {
  return StreamAddress::transform(layer.id, p);
}

void read3(Project& project, const Layer& layer, TransformProp p, double t, double out[3]) {
  const Value v = project.value_at(transform_address(layer, p), t, false);
  for (int d = 0; d < 3; ++d) out[d] = v.v[d];
}

double read1(Project& project, const Layer& layer, TransformProp p, double t) {
  return project.value_at(transform_address(layer, p), t, false).v[0];
}

}  // namespace

LayerTransform transform_at(Project& project, const Layer& layer, double comp_seconds) {
  LayerTransform t;
  t.camera = layer.is_camera();
  // A camera counts as 3-D even when its layer's own switch is off.
  t.three_d = layer.three_d || t.camera;
  t.has_point_of_interest = t.camera && layer.point_of_interest;
  read3(project, layer, kAnchorPoint, comp_seconds, t.anchor);
  // value_at reads Position from its separated dimensions when they are in use.
  read3(project, layer, kPosition, comp_seconds, t.position);
  read3(project, layer, kScale, comp_seconds, t.scale);
  read3(project, layer, kOrientation, comp_seconds, t.orientation);
  t.rotation[0] = read1(project, layer, kRotateX, comp_seconds);
  t.rotation[1] = read1(project, layer, kRotateY, comp_seconds);
  t.rotation[2] = read1(project, layer, kRotateZ, comp_seconds);
  return t;
}

A_Matrix4 layer_to_world(Project& project, const Layer& layer, double comp_seconds) {
  const Comp* comp = project.comp_of(&layer);
  // Called for the starting layer and for its ancestors by ID. It captures by reference, so it
  // must not outlive this call.
  const LayerLookup lookup = [&](long id, LayerLink* link) -> bool {
    const Layer* l = nullptr;
    // The starting layer is used as passed in, without a search by ID or a comp check, since comp
    // was taken from it.
    if (id == static_cast<long>(layer.id)) {
      l = &layer;
    } else {
      const Comp* parent_comp = nullptr;
      l = project.layer(static_cast<AEGP_LayerIDVal>(id), &parent_comp);
      // Returning false reports that there is no such layer, both for an unknown ID and for a
      // layer found in another comp.
      if (l == nullptr || parent_comp != comp) return false;
    }
    link->transform = transform_at(project, *l, comp_seconds);
    // A parent ID of 0 means the layer has no parent.
    link->has_parent = l->parent != 0;
    link->parent = l->parent;
    return true;
  };
  // The ID and lookup arguments select the overload from transforms.h, not this function again.
  return nbth::layer_to_world(static_cast<long>(layer.id), lookup);
}

CameraPose camera_pose_at(Project& project, const Layer& layer, double comp_seconds) {
  // The override is returned as it is, so no streams or parents are read in that case.
  if (layer.camera) return layer.camera(comp_seconds);
  // Zeroed first, so the zoom stays 0 when the layer is not a camera.
  CameraPose pose{};
  pose.matrix = camera_matrix(layer_to_world(project, layer, comp_seconds));
  if (layer.is_camera()) {
    // The zoom stream is addressed as entry 0 of the layer's camera options.
    StreamAddress zoom;
    zoom.layer = layer.id;
    zoom.group = StreamAddress::Group::CameraOptions;
    zoom.index = 0;
    pose.zoom = project.value_at(zoom, comp_seconds, false).v[0];
  }
  return pose;
}

}  // namespace nbth
