// The Light Model watcher: keeps the four light-model parameters' visibility right from the idle
// hook.
#include "exchange/light_model_watcher.h"

#include "host/plugin_state.h"

// Nothing is watched yet.
void watch_light_model_visibility() {}
