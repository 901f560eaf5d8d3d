// What a smart render (CPU or GPU) holds while it renders a frame, released on every way out: the
// lock on the frame's pre-render data and the input layer's checked-out pixels.
#ifndef NIMBRELLE_EFFECT_RENDER_CHECKOUT_H
#define NIMBRELLE_EFFECT_RENDER_CHECKOUT_H

#include "host/pf_effect.h"
#include "host/pf_suites.h"

// Locks a PF handle for the scope; unlocks on every way out. The destructors below may run while an
// exception unwinds: a give-back the host refuses or throws out of is not retried, and nothing
// escapes them.
class HandleLock {
 public:
  HandleLock(const PF_HandleSuite2* suite, PF_Handle h)
      : suite_(suite), h_(h), p_(suite->host_lock_handle(h)) {}
  ~HandleLock() {
    if (p_ == nullptr) return;
    try {
      suite_->host_unlock_handle(h_);
    } catch (...) {
    }
  }
  HandleLock(const HandleLock&) = delete;
  HandleLock& operator=(const HandleLock&) = delete;
  void* get() const { return p_; }

 private:
  const PF_HandleSuite2* suite_;
  PF_Handle h_;
  void* p_;
};

// A handle the plug-in has to give back (one just made for the host's pre-render or device data, or
// a device's data at set-down), disposed on every way out (a lock or an unlock that throws included)
// until release() hands it on.
class NewHandle {
 public:
  NewHandle(const PF_HandleSuite2* suite, PF_Handle h) noexcept : suite_(suite), h_(h) {}
  ~NewHandle() {
    if (h_ == nullptr) return;
    try {
      suite_->host_dispose_handle(h_);
    } catch (...) {
    }
  }
  NewHandle(const NewHandle&) = delete;
  NewHandle& operator=(const NewHandle&) = delete;
  PF_Handle get() const noexcept { return h_; }
  PF_Handle release() noexcept {
    PF_Handle h = h_;
    h_ = nullptr;
    return h;
  }

 private:
  const PF_HandleSuite2* suite_;
  PF_Handle h_;
};

// Checks the input layer's pixels back in on every way out, when they were checked out: an output
// checkout, a suite or an allocation that throws after the input was checked out must not leave it
// with the effect.
class InputCheckout {
 public:
  InputCheckout(const PF_InData* in_data, const PF_SmartRenderExtra* extra) noexcept
      : in_data_(in_data), extra_(extra) {}
  ~InputCheckout() {
    if (!held_) return;
    try {
      extra_->cb->checkin_layer_pixels(in_data_->effect_ref, 0);
    } catch (...) {
    }
  }
  InputCheckout(const InputCheckout&) = delete;
  InputCheckout& operator=(const InputCheckout&) = delete;
  PF_Err checkout(PF_EffectWorld** world) {
    const PF_Err err = extra_->cb->checkout_layer_pixels(in_data_->effect_ref, 0, world);
    if (err == PF_Err_NONE) held_ = true;
    return err;
  }

 private:
  const PF_InData* in_data_;
  const PF_SmartRenderExtra* extra_;
  bool held_ = false;
};

#endif  // NIMBRELLE_EFFECT_RENDER_CHECKOUT_H
