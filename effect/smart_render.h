// Smart pre-render and the CPU smart render of the main effect: the pieces beside the two command
// handlers (effect_handlers.h) that other code and the tests reach.
#ifndef NIMBRELLE_EFFECT_SMART_RENDER_H
#define NIMBRELLE_EFFECT_SMART_RENDER_H

#include "effect/scene_setup.h"
#include "renderer/nb_shared.inl"

// The host's delete callback of a frame's pre-render data (a PF_Handle holding a RenderJob).
void dispose_render_job(void* handle);

// The largest on-screen path, in pixels, of points on the cloud across the shutter, from three
// probes at shutter open, middle and close; 1e9 when a point is not in front of a probe camera.
double screen_motion_pixels(const NBParams probes[3], const SceneSnapshot snapshots[3]);

#endif  // NIMBRELLE_EFFECT_SMART_RENDER_H
