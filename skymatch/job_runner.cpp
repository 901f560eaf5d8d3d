// The Sky Match job runner: runs a pending Read Sky, Find Sun or Find Camera from the idle hook.
#include "exchange/aegp_registration.h"

// No Sky Match job can be pending yet: the buttons are not drawn.
void SM_RunPending() {}
