// The Sky Match job runner: runs a pending Read Sky, Find Sun or Find Camera from the idle hook.
#include "skymatch/job_runner.h"

#include "host/plugin_state.h"

// No Sky Match job can be pending yet: the buttons are not drawn.
void SM_RunPending() {}
