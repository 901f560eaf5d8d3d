#include "exchange/alt_key.h"

#if defined(_WIN32)
#include <windows.h>

bool alt_key_down() {
  // The high bit is set while the key is down.
  return (static_cast<unsigned short>(GetAsyncKeyState(VK_MENU)) & 0x8000u) != 0;
}

#elif defined(__APPLE__)
#include <CoreGraphics/CoreGraphics.h>

bool alt_key_down() {
  // The Option (alternate) flag of the combined keyboard state of the session.
  const CGEventFlags flags = CGEventSourceFlagsState(kCGEventSourceStateCombinedSessionState);
  return (static_cast<unsigned long long>(flags) & 0x80000ull) != 0;
}

#else

namespace {
AltKeyProbe alt_key_probe = nullptr;
}  // namespace

bool alt_key_down() { return alt_key_probe != nullptr && alt_key_probe(); }

void set_alt_key_probe(AltKeyProbe probe) { alt_key_probe = probe; }

#endif
