// The host's side of a GPU smart render, as both GPU back ends open a frame: the three suites, the
// locked RenderJob, the input layer and the output world (checked out; the output in the 128-bit
// GPU format), the worlds' device data, and the NBGpuIO they describe. Everything is given back on
// every way out: the input checked back in, the job unlocked, then the suites released.
#ifndef NIMBRELLE_EFFECT_GPU_FRAME_H
#define NIMBRELLE_EFFECT_GPU_FRAME_H

#include <climits>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>

#include "effect/render_checkout.h"
#include "host/suite_handler.h"
#include "renderer/render_job.h"
// The kernel text needs the shared renderer text before it (render_job.h brings it).
#include "renderer/nb_kernels.inl"

class GpuFrame {
 public:
  GpuFrame(PF_InData* in_data, PF_OutData* out_data, PF_SmartRenderExtra* extra)
      : in_data_(in_data), out_data_(out_data), extra_(extra), suites_(in_data->pica_basicP) {}
  GpuFrame(const GpuFrame&) = delete;
  GpuFrame& operator=(const GpuFrame&) = delete;

  // The host's steps, in order: the Handle, GPU Device and World suites (a missing one reports the
  // host's message and throws 13); the job (516 without one or when it cannot be locked); an empty
  // output rectangle ends here with 0 and empty(); the input when the job needs it and the output
  // (their checkout errors, 516 for no output); the output's pixel format (its error, 514 for any
  // but the GPU format); the device data of the input (an error only drops the input) and of the
  // output (its error, 512 for none).
  PF_Err open() {
    handles_ = get_render_suite<PF_HandleSuite2>(suites_, in_data_, out_data_);
    devices_ = get_render_suite<PF_GPUDeviceSuite1>(suites_, in_data_, out_data_);
    worlds_ = get_render_suite<PF_WorldSuite2>(suites_, in_data_, out_data_);

    if (extra_->cb == nullptr || extra_->input->pre_render_data == nullptr) return PF_Err_BAD_CALLBACK_PARAM;
    job_lock_.reset(new HandleLock(handles_, static_cast<PF_Handle>(extra_->input->pre_render_data)));
    if (job_lock_->get() == nullptr) return PF_Err_BAD_CALLBACK_PARAM;
    job_ = static_cast<const RenderJob*>(job_lock_->get());
    if (render_job_rect_empty(job_->outRect)) {
      empty_ = true;
      return PF_Err_NONE;
    }

    input_checkout_.reset(new InputCheckout(in_data_, extra_));
    if (job_->needsInput != 0) {
      if (const PF_Err err = input_checkout_->checkout(&input_)) return err;
    }
    if (const PF_Err err = extra_->cb->checkout_output(in_data_->effect_ref, &output_)) return err;
    if (output_ == nullptr) return PF_Err_BAD_CALLBACK_PARAM;

    PF_PixelFormat format = 0;
    if (const PF_Err err = worlds_->PF_GetPixelFormat(output_, &format)) return err;
    if (format != PF_PixelFormat_GPU_BGRA128) return PF_Err_UNRECOGNIZED_PARAM_TYPE;

    if (input_ != nullptr && devices_->GetGPUWorldData(in_data_->effect_ref, input_, &input_data_) != PF_Err_NONE) {
      input_data_ = nullptr;  // the frame renders without its input
    }
    if (const PF_Err err = devices_->GetGPUWorldData(in_data_->effect_ref, output_, &output_data_)) return err;
    if (output_data_ == nullptr) return PF_Err_INTERNAL_STRUCT_DAMAGED;
    return PF_Err_NONE;
  }

  // The dispatch record the worlds describe (zero-filled first): the output's size and pitch and,
  // when the input and its device data exist, the input's and its offset from the output. False
  // when a world's rows overlap or its extent does not fit the kernels' 32-bit counts.
  bool describe(NBGpuIO& io) const {
    std::memset(&io, 0, sizeof io);
    if (!world_extent(*output_, io.out_w, io.out_h, io.out_pitch)) return false;
    if (has_input()) {
      if (!world_extent(*input_, io.in_w, io.in_h, io.in_pitch)) return false;
      io.hasSrc = 1;
      io.inOffX = job_->inRect.left - job_->outRect.left;
      io.inOffY = job_->inRect.top - job_->outRect.top;
    }
    return true;
  }

  bool empty() const { return empty_; }
  const RenderJob& job() const { return *job_; }
  // The input world and its device data, both there, or neither.
  bool has_input() const { return input_ != nullptr && input_data_ != nullptr; }
  PF_EffectWorld* input() const { return has_input() ? input_ : nullptr; }
  void* input_data() const { return has_input() ? input_data_ : nullptr; }
  PF_EffectWorld* output() const { return output_; }
  void* output_data() const { return output_data_; }
  const PF_HandleSuite2* handles() const { return handles_; }
  const PF_GPUDeviceSuite1* devices() const { return devices_; }

  // w x h float4 pixels with row bytes / 16 (rounded toward zero) per row: false when the rows
  // overlap, the pitch does not fit in 32 bits or the extent not in the address space.
  static bool world_extent(const PF_EffectWorld& w, std::uint32_t& width, std::uint32_t& height,
                           std::uint32_t& pitch) {
    if (w.width <= 0 || w.height <= 0 || w.rowbytes < 0) return false;
    const std::int64_t p = w.rowbytes / 16;
    if (p < w.width || p > INT32_MAX) return false;
    std::int64_t bytes = 0;
    if (__builtin_mul_overflow(p * 16, static_cast<std::int64_t>(w.height), &bytes) || bytes > PTRDIFF_MAX) {
      return false;
    }
    width = static_cast<std::uint32_t>(w.width);
    height = static_cast<std::uint32_t>(w.height);
    pitch = static_cast<std::uint32_t>(p);
    return true;
  }

 private:
  PF_InData* in_data_;
  PF_OutData* out_data_;
  PF_SmartRenderExtra* extra_;
  SuiteHandler suites_;  // released last
  const PF_HandleSuite2* handles_ = nullptr;
  const PF_GPUDeviceSuite1* devices_ = nullptr;
  const PF_WorldSuite2* worlds_ = nullptr;
  std::unique_ptr<HandleLock> job_lock_;  // unlocked after the input is checked back in
  std::unique_ptr<InputCheckout> input_checkout_;
  const RenderJob* job_ = nullptr;
  bool empty_ = false;
  PF_EffectWorld* input_ = nullptr;
  PF_EffectWorld* output_ = nullptr;
  void* input_data_ = nullptr;
  void* output_data_ = nullptr;
};

#endif  // NIMBRELLE_EFFECT_GPU_FRAME_H
