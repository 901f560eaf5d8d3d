// The simulated host's Metal devices: the GPU road of a macOS host, as it drives NimbrelleMac. The
// devices are the CPU implementation of the Metal interface (gpu/metal/cpu), which runs the kernels
// of the source the plug-in compiles on the CPU.
//
// While a MetalDevices lives, the host's "PF GPU Device Suite" (version 1) describes its devices:
// GetDeviceInfo gives the Metal framework, the device and a command queue of it; GetGPUWorldData
// gives, for a GPU world (gpu_road.h), a Metal buffer over the world's memory, in the storage mode
// the test chose (shared unless told). So the plug-in's GPU work and its CPU fallback land in the
// world's pixels, as on the CUDA road. Fault names: "GetDeviceCount", "GetDeviceInfo",
// "GetGPUWorldData".
#ifndef NIMBRELLE_TESTHOST_METAL_DEVICE_H
#define NIMBRELLE_TESTHOST_METAL_DEVICE_H

#include <map>
#include <vector>

#include "gpu/metal/cpu/metal_cpu.h"
#include "testhost/host.h"

namespace nbth {

class MetalDevices {
 public:
  MetalDevices(Host& host, int count = 1);
  // Lets buffers held up by hung or held ones go and waits for the queues, then stops serving.
  ~MetalDevices();
  MetalDevices(const MetalDevices&) = delete;
  MetalDevices& operator=(const MetalDevices&) = delete;

  mtl_cpu::CpuDevice& device(int index = 0) { return *devices_.at(static_cast<std::size_t>(index)); }
  mtl::CommandQueue* queue(int index = 0) { return queues_.at(static_cast<std::size_t>(index)).get(); }
  // The device record of device `index` names no command queue from now on.
  void drop_queue(int index = 0) { queues_.at(static_cast<std::size_t>(index)).reset(); }

  // Storage mode of the buffers handed out for GPU worlds: this world's, and every other's.
  void set_storage(const PF_EffectWorld* world, mtl::StorageMode mode) { storage_[world] = mode; }
  void set_default_storage(mtl::StorageMode mode) { default_storage_ = mode; }
  // The buffer handed out for this world from now on is `length` bytes long (at most the world's):
  // a host whose buffer is shorter than the world it describes.
  void set_length(const PF_EffectWorld* world, std::size_t length) { lengths_[world] = length; }
  // The buffer handed out for a world so far, or null.
  mtl::Buffer* buffer_of(const PF_EffectWorld* world) const;

  // --- for the suite ---
  static MetalDevices* current();
  PF_Err describe(A_u_long index, PF_GPUDeviceInfo* info);
  PF_Err world_buffer(PF_EffectWorld* world, void** buffer);
  int count() const { return static_cast<int>(devices_.size()); }

 private:
  Host& host_;
  std::vector<mtl::Ref<mtl_cpu::CpuDevice>> devices_;
  std::vector<mtl::Ref<mtl::CommandQueue>> queues_;
  std::map<const PF_EffectWorld*, mtl::StorageMode> storage_;
  std::map<const PF_EffectWorld*, std::size_t> lengths_;
  mtl::StorageMode default_storage_ = mtl::StorageMode::Shared;
  std::map<const PF_EffectWorld*, mtl::Ref<mtl::Buffer>> buffers_;
};

}  // namespace nbth

#endif  // NIMBRELLE_TESTHOST_METAL_DEVICE_H
