// The suites every simulated host serves. To add a suite: declare it in host/ (with NB_SUITE_INFO),
// write its functions over the host's state in a suites_<area>.cpp here, each starting with
// `host.faults().enter("<function name>")` and opening/closing what it hands out in the ledger,
// then serve its table from that file's install function, called below.
#include "testhost/drawbot.h"
#include "testhost/gpu_road.h"
#include "testhost/host.h"
#include "testhost/masks.h"
#include "testhost/upstream_render.h"

namespace nbth {

void install_default_suites(Host& host) {
  install_pf_suites(host);
  install_aegp_suites(host);
  install_comp_suites(host);
  install_project_suites(host);
  install_stream_suites(host);
  install_gpu_suites(host);
  install_mask_suites(host);
  install_render_suites(host);
  install_drawbot_suites(host);
}

}  // namespace nbth
