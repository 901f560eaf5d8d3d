// The Light Model watcher: keeps the light-model parameters' visibility right, from the idle hook.
#ifndef NIMBRELLE_EXCHANGE_LIGHT_MODEL_WATCHER_H
#define NIMBRELLE_EXCHANGE_LIGHT_MODEL_WATCHER_H

void watch_light_model_visibility();

#endif  // NIMBRELLE_EXCHANGE_LIGHT_MODEL_WATCHER_H
