// Masks of layers in the simulated host: the "AEGP Layer Mask Suite" (masks by index, their mode and
// invert flag), the "AEGP Mask Outline Suite" (an outline's vertices with tangents) and the mask
// outline stream that the "AEGP Stream Suite" hands out for a mask (its value at a layer time, for
// animated masks too). Mask references and mask streams are counted in the ledger; an outline value
// lives until its stream value is disposed. Changing a mode is a project write (recorded in the
// open undo group) and is refused on a locked layer.
#ifndef NIMBRELLE_TESTHOST_MASKS_H
#define NIMBRELLE_TESTHOST_MASKS_H

#include <utility>
#include <vector>

#include "host/aegp_plate_suites.h"
#include "testhost/host.h"

namespace nbth {

// Adds a mask at the end of a layer's masks and gives it the next ID; returns it.
LayerMask& add_mask(Layer& layer, LayerMask mask);

// A closed mask through corner points (no tangents), and an ellipse of four Bezier segments (the
// host's own ellipse tool), both in layer pixels.
LayerMask polygon_mask(const std::vector<std::pair<double, double>>& points,
                       A_long mode = PF_MaskMode_ADD, bool invert = false);
LayerMask ellipse_mask(double cx, double cy, double rx, double ry, A_long mode = PF_MaskMode_ADD,
                       bool invert = false);

// The layer's mask modes, first to last.
std::vector<A_long> mask_modes(const Layer& layer);

void install_mask_suites(Host& host);

// The mask streams, for the Stream Suite (suites_streams.cpp). Each starts with the fault plan's
// entry of the Stream Suite function it serves.
A_Err new_mask_stream(Host& host, AEGP_PluginID plugin, AEGP_MaskRefH mask, A_long which,
                      AEGP_StreamRefH* stream);
// Whether a stream reference is a mask stream (then the three functions below serve it).
bool is_mask_stream(Host& host, AEGP_StreamRefH stream);
A_Err mask_stream_value(Host& host, AEGP_PluginID plugin, AEGP_StreamRefH stream, AEGP_LTimeMode mode,
                        const A_Time* time, AEGP_StreamValue2* value);
// The outline of a disposed value goes with it.
void retire_mask_outline(Host& host, const AEGP_StreamValue2& value);

}  // namespace nbth

#endif  // NIMBRELLE_TESTHOST_MASKS_H
