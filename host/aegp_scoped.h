// Owners of the AEGP objects the host hands out, so each is disposed on every path, exceptions
// included. A disposal the host refuses is not retried: nothing more can be done with the object,
// and the other objects must still be given back.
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

// An AEGP object disposed at the end of its scope by its suite's dispose function.
template <typename Suite, typename Handle, A_Err (*Suite::*Dispose)(Handle)>
class ScopedAegpObject {
 public:
  explicit ScopedAegpObject(const Suite* suite) noexcept : suite_(suite) {}
  ~ScopedAegpObject() {
    if (handle_ == nullptr) return;
    try {
      (suite_->*Dispose)(handle_);
    } catch (...) {
    }
  }
  ScopedAegpObject(const ScopedAegpObject&) = delete;
  ScopedAegpObject& operator=(const ScopedAegpObject&) = delete;

  // Where a host call writes the object.
  Handle* out() noexcept { return &handle_; }
  Handle get() const noexcept { return handle_; }

 private:
  const Suite* suite_;
  Handle handle_ = nullptr;
};

// An effect reference (AEGP_GetNewEffectForEffect, AEGP_GetLayerEffectByIndex).
using ScopedEffectRef =
    ScopedAegpObject<AEGP_EffectSuite4, AEGP_EffectRefH, &AEGP_EffectSuite4::AEGP_DisposeEffect>;
// A stream reference (AEGP_GetNewEffectStreamByIndex, AEGP_GetNewParentStreamRef).
using ScopedStreamRef =
    ScopedAegpObject<AEGP_StreamSuite9, AEGP_StreamRefH, &AEGP_StreamSuite9::AEGP_DisposeStream>;

// A stream value the host hands out (AEGP_GetNewStreamValue), disposed at the end of its scope once
// it was read.
class HeldStreamValue {
 public:
  explicit HeldStreamValue(const AEGP_StreamSuite9* suite) noexcept : suite_(suite), value_() {}
  ~HeldStreamValue() {
    if (!filled_) return;
    try {
      suite_->AEGP_DisposeStreamValue(&value_);
    } catch (...) {
    }
  }
  HeldStreamValue(const HeldStreamValue&) = delete;
  HeldStreamValue& operator=(const HeldStreamValue&) = delete;

  // Reads the stream's value at a time; false when the host refuses (nothing is held then).
  bool read(AEGP_PluginID id, AEGP_StreamRefH stream, AEGP_LTimeMode mode, const A_Time& time,
            bool pre_expression) {
    if (filled_) return false;
    if (suite_->AEGP_GetNewStreamValue(id, stream, mode, &time, pre_expression ? 1 : 0, &value_) != 0) {
      return false;
    }
    filled_ = true;
    return true;
  }
  AEGP_StreamValue2& value() noexcept { return value_; }
  const AEGP_StreamValue2& value() const noexcept { return value_; }

 private:
  const AEGP_StreamSuite9* suite_;
  AEGP_StreamValue2 value_;
  bool filled_ = false;
};

#endif  // NIMBRELLE_HOST_AEGP_SCOPED_H
