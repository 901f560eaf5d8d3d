// The paste and link executor: runs a pending PasteRequest from the idle hook.
#include "exchange/paste_executor.h"

#include "host/plugin_state.h"

// No paste can be pending yet: Paste and Link are not recorded by any button so far.
void run_pending_paste() {}
