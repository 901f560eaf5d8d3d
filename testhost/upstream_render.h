// The render of a layer as an effect sees its input, in the simulated host: the "AEGP Layer Render
// Options Suite" (options upstream of an effect, time, world type, downsample factor), the "AEGP
// Render Suite" (a synchronous render that checks out a frame, its world, the check-in) and the
// "AEGP World Suite" (the world's type, size, row bytes and float pixels).
//
// A render shows the layer's pixels (Layer::pixels, scaled to the layer's size when that differs),
// transparent where the layer has none, is switched off or is not there at the time; each
// factor x factor block of layer pixels becomes one world pixel (their mean), so a world is
// ceil(width / factor) x ceil(height / factor). Only 32-bit float worlds are rendered. Every render
// is logged in Project::upstream_renders with the layer's mask modes at that moment, and what the
// world suite reports of the frame can be changed by Project::report_upstream_world. Render options
// and checked-out frames are counted in the ledger.
#ifndef NIMBRELLE_TESTHOST_UPSTREAM_RENDER_H
#define NIMBRELLE_TESTHOST_UPSTREAM_RENDER_H

#include <functional>
#include <memory>
#include <string>

#include "host/aegp_plate_suites.h"
#include "testhost/host.h"

namespace nbth {

// Straight (not premultiplied) colour of one pixel, channels from 0 to 1.
struct StraightPixel {
  float red, green, blue, alpha;
};

// A layer's pixels from a function of the pixel's column and row (premultiplied as the host keeps
// them). Throws nbth::OutOfMemory (host_errors.h), naming them, when they cannot be had.
std::shared_ptr<LayerPixels> make_layer_pixels(A_long width, A_long height,
                                               const std::function<StraightPixel(A_long x, A_long y)>& at);

// A footage item of the pixels' size and a layer of it at the top of the comp, showing the pixels.
Layer& add_footage_layer(Project& project, Comp& comp, const std::string& name,
                         std::shared_ptr<const LayerPixels> pixels);

void install_render_suites(Host& host);

}  // namespace nbth

#endif  // NIMBRELLE_TESTHOST_UPSTREAM_RENDER_H
