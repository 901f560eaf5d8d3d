// Compiles the shared renderer text once inside the renderer library, under the renderer's stricter
// warnings (-Wdouble-promotion, -Wfloat-conversion), so a double slipping into it fails the build
// even before a caller uses the function it is in.
#include "renderer/nb_shared.inl"
