// The Light Model watcher: keeps the four light-model parameters' visibility right from the idle
// hook.
#include "exchange/aegp_registration.h"

// Nothing is watched yet.
void watch_light_model_visibility() {}
