// The paste and link executor: runs a pending PasteRequest from the idle hook.
#include "exchange/aegp_registration.h"

// No paste can be pending yet: Paste and Link are not recorded by any button so far.
void run_pending_paste() {}
