// Which deliverable this translation unit is built for. The two plug-ins are one source tree built
// twice: `Nimbrelle` keeps the Windows build's traits (CUDA back end, Alt-click, PiPL resources),
// `NimbrelleMac` the macOS build's (Metal back end, Option-click). The build defines exactly one of
// NB_PLATFORM_WIN and NB_PLATFORM_MAC for every plug-in source.
#ifndef NIMBRELLE_PLUGIN_PLATFORM_H
#define NIMBRELLE_PLUGIN_PLATFORM_H

#if defined(NB_PLATFORM_WIN) == defined(NB_PLATFORM_MAC)
#error "build a plug-in source with exactly one of NB_PLATFORM_WIN and NB_PLATFORM_MAC"
#endif

#endif  // NIMBRELLE_PLUGIN_PLATFORM_H
