// Owners of the AEGP objects the host hands out, so each is disposed on every path, exceptions
// included. One owner per kind of object; later kinds (streams, effect references, collections,
// render options, frames) follow the same pattern.
#ifndef NIMBRELLE_HOST_AEGP_SCOPED_H
#define NIMBRELLE_HOST_AEGP_SCOPED_H

#include "host/aegp_suites.h"

// A memory handle (a script reply, an error text, a name) freed at the end of its scope.
class ScopedMemHandle {
 public:
  explicit ScopedMemHandle(const AEGP_MemorySuite1* memory) noexcept : memory_(memory) {}
  ~ScopedMemHandle() { reset(); }
  ScopedMemHandle(const ScopedMemHandle&) = delete;
  ScopedMemHandle& operator=(const ScopedMemHandle&) = delete;

  // Where a host call writes the handle.
  AEGP_MemHandle* out() noexcept {
    reset();
    return &handle_;
  }
  AEGP_MemHandle get() const noexcept { return handle_; }
  void reset() noexcept {
    if (handle_ != nullptr) {
      AEGP_MemHandle h = handle_;
      handle_ = nullptr;
      try {
        memory_->AEGP_FreeMemHandle(h);
      } catch (...) {
      }
    }
  }

 private:
  const AEGP_MemorySuite1* memory_;
  AEGP_MemHandle handle_ = nullptr;
};

#endif  // NIMBRELLE_HOST_AEGP_SCOPED_H
