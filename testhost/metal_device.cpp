/*
 * Serves the host's GPU device suite from Metal devices that run on the CPU. The suite's functions
 * receive no object of their own, so they reach the devices through one process-wide pointer,
 * which the constructor sets and the destructor clears. Each function asks the fault plan first,
 * so a test can make it fail. A world's buffer is made on the first request and kept, so its
 * storage mode and length must be set before that.
 */
#include "testhost/metal_device.h"

#include <cstring>
#include <stdexcept>

namespace nbth {
namespace {

MetalDevices* current_devices = nullptr;

PF_Err get_device_count(PF_ProgPtr, A_u_long* count) {
  Host& host = Host::current();
  if (const PF_Err err = host.faults().enter("GetDeviceCount")) return err;
  MetalDevices* d = MetalDevices::current();
  // The suite's table is static and outlives the devices; a call made after they are gone gets
  // this error.
  if (count == nullptr || d == nullptr) return PF_Err_BAD_CALLBACK_PARAM;
  *count = static_cast<A_u_long>(d->count());
  return PF_Err_NONE;
}

PF_Err get_device_info(PF_ProgPtr, A_u_long index, PF_GPUDeviceInfo* info) {
  Host& host = Host::current();
  if (const PF_Err err = host.faults().enter("GetDeviceInfo")) return err;
  MetalDevices* d = MetalDevices::current();
  if (d == nullptr) return PF_Err_BAD_CALLBACK_PARAM;
  return d->describe(index, info);
}

PF_Err get_gpu_world_data(PF_ProgPtr, PF_EffectWorld* world, void** pix) {
  Host& host = Host::current();
  if (const PF_Err err = host.faults().enter("GetGPUWorldData")) return err;
  MetalDevices* d = MetalDevices::current();
  if (d == nullptr) return PF_Err_BAD_CALLBACK_PARAM;
  return d->world_buffer(world, pix);
}

const PF_GPUDeviceSuite1 kMetalDeviceSuite = {get_device_count, get_device_info, get_gpu_world_data};

}  // namespace

MetalDevices::MetalDevices(Host& host, int count) : host_(host) {
  if (current_devices != nullptr) throw std::logic_error("one MetalDevices per host at a time");
  for (int i = 0; i < count; ++i) {
    devices_.push_back(mtl_cpu::CpuDevice::make());
    queues_.push_back(devices_.back()->new_command_queue());
  }
  // Published only once every device and queue exists, so an exception in the loop leaves no
  // pointer to a half-built object.
  current_devices = this;
  host_.serve(&kMetalDeviceSuite);
}

MetalDevices::~MetalDevices() {
  for (auto& d : devices_) {
    // Hung and held buffers are let go first; otherwise the wait below would run to its time
    // limit.
    d->release_hung();
    d->release_held();
    d->wait_idle(300000);  // minutes: only a stuck device takes that long, however busy the machine
  }
  std::lock_guard<std::recursive_mutex> lock(host_.mutex());
  current_devices = nullptr;
}

MetalDevices* MetalDevices::current() { return current_devices; }

mtl::Buffer* MetalDevices::buffer_of(const PF_EffectWorld* world) const {
  std::lock_guard<std::recursive_mutex> lock(host_.mutex());
  auto it = buffers_.find(world);
  return it == buffers_.end() ? nullptr : it->second.get();
}

PF_Err MetalDevices::describe(A_u_long index, PF_GPUDeviceInfo* info) {
  if (info == nullptr || index >= devices_.size()) return PF_Err_BAD_CALLBACK_PARAM;
  std::memset(info, 0, sizeof *info);
  info->device_framework = PF_GPU_Framework_METAL;
  info->compatibleB = 1;
  // What a macOS host hands over as plain pointers: on this machine, the interface's objects.
  info->devicePV = static_cast<mtl::Device*>(devices_[index].get());
  // Null once drop_queue() has been called for this device.
  info->command_queuePV = static_cast<mtl::CommandQueue*>(queues_[index].get());
  return PF_Err_NONE;
}

PF_Err MetalDevices::world_buffer(PF_EffectWorld* world, void** buffer) {
  if (world == nullptr || buffer == nullptr) return PF_Err_BAD_CALLBACK_PARAM;
  PF_PixelFormat format = 0;
  if (!host_.world_format(world, &format) || format != PF_PixelFormat_GPU_BGRA128) return PF_Err_BAD_CALLBACK_PARAM;
  std::lock_guard<std::recursive_mutex> lock(host_.mutex());
  // The first request inserts an empty entry. If wrapping the memory fails, the entry stays empty
  // and the next request tries again.
  mtl::Ref<mtl::Buffer>& b = buffers_[world];
  if (!b) {
    auto mode = storage_.find(world);
    std::size_t length = static_cast<std::size_t>(world->rowbytes) * static_cast<std::size_t>(world->height);
    auto shorter = lengths_.find(world);
    // A set length can only shorten: for 1600 bytes a row and 50 rows (80000), 60000 is used but
    // 90000 is ignored.
    if (shorter != lengths_.end() && shorter->second < length) length = shorter->second;
    b = devices_.front()->wrap_memory(world->data, length,
                                      mode == storage_.end() ? default_storage_ : mode->second);
  }
  *buffer = static_cast<mtl::Buffer*>(b.get());
  return b ? PF_Err_NONE : PF_Err_OUT_OF_MEMORY;
}

}  // namespace nbth
