// The Alt key (Option on macOS) as the operating system sees it at this moment, not as an event
// reported it: a settings row reads Link only while the key is still down when it is drawn.
#ifndef NIMBRELLE_EXCHANGE_ALT_KEY_H
#define NIMBRELLE_EXCHANGE_ALT_KEY_H

// Whether the key is down now.
bool alt_key_down();

#if !defined(_WIN32) && !defined(__APPLE__)
// Builds without a platform keyboard (the Linux builds the test host loads) ask this function
// instead; null, the state at load, means the key is never down.
using AltKeyProbe = bool (*)();
void set_alt_key_probe(AltKeyProbe probe);
#endif

#endif  // NIMBRELLE_EXCHANGE_ALT_KEY_H
