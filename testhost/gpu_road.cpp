/*
 * Serves a one-device GPU suite to the effect and drives its device set-up and set-down commands.
 * install_gpu_suites registers the table of three callbacks, each of which consults the fault plan
 * before it looks at its arguments. make_gpu_world supplies the worlds whose data pointer
 * get_gpu_world_data gives back, and the pointer stored at set-up is what a test passes on to
 * set-down.
 */
#include "testhost/gpu_road.h"

#include <cstring>

namespace nbth {
namespace {

PF_Err get_device_count(PF_ProgPtr, A_u_long* count) {
  Host& host = Host::current();
  if (const PF_Err err = host.faults().enter("GetDeviceCount")) return err;
  if (count == nullptr) return PF_Err_BAD_CALLBACK_PARAM;
  *count = 1;
  return PF_Err_NONE;
}

PF_Err get_device_info(PF_ProgPtr, A_u_long device_index, PF_GPUDeviceInfo* info) {
  Host& host = Host::current();
  if (const PF_Err err = host.faults().enter("GetDeviceInfo")) return err;
  if (info == nullptr || device_index != 0) return PF_Err_BAD_CALLBACK_PARAM;
  std::memset(info, 0, sizeof *info);
  info->device_framework = PF_GPU_Framework_CUDA;
  info->compatibleB = 1;
  return PF_Err_NONE;
}

PF_Err get_gpu_world_data(PF_ProgPtr, PF_EffectWorld* world, void** pix) {
  Host& host = Host::current();
  if (const PF_Err err = host.faults().enter("GetGPUWorldData")) return err;
  if (world == nullptr || pix == nullptr) return PF_Err_BAD_CALLBACK_PARAM;
  PF_PixelFormat format = 0;
  if (!host.world_format(world, &format) || format != PF_PixelFormat_GPU_BGRA128) {
    return PF_Err_BAD_CALLBACK_PARAM;
  }
  *pix = world->data;
  return PF_Err_NONE;
}

// The host is given this table's address, so it has static storage; the entries follow the suite's
// field order.
const PF_GPUDeviceSuite1 kGpuDeviceSuite = {get_device_count, get_device_info, get_gpu_world_data};

}  // namespace

void install_gpu_suites(Host& host) { host.serve(&kGpuDeviceSuite); }

PF_EffectWorld* make_gpu_world(Host& host, A_long width, A_long height, A_long pitch, PF_PixelFormat format) {
  // A pitch of 0, or any below the width, becomes the width: 100 wide with pitch 0 gives 100,
  // while 128 stays.
  if (pitch < width) pitch = width;
  // The world is made as wide as its pitch, so its memory holds every row's padding; then it takes
  // its own width.
  PF_EffectWorld* w = host.make_world(pitch, height, format);
  // Only the width changes: for 100 wide and pitch 128, the world was made for 128 pixels a row
  // and now reports 100.
  w->width = width;
  return w;
}

CommandResult gpu_device_setup(Host& host, EffectInstance& instance, PF_GPU_Framework what_gpu, void** gpu_data,
                               A_u_long device_index) {
  // These structures live on the stack, so the effect may use them only during the command.
  PF_GPUDeviceSetupInput input{what_gpu, device_index};
  PF_GPUDeviceSetupOutput output{};
  PF_GPUDeviceSetupExtra extra{&input, &output};
  CommandResult r = host.command(instance, PF_Cmd_GPU_DEVICE_SETUP, &extra);
  // Copied whatever the command returned; the zeroed output makes it null when the effect stored
  // nothing.
  if (gpu_data != nullptr) *gpu_data = output.gpu_data;
  return r;
}

CommandResult gpu_device_setdown(Host& host, EffectInstance& instance, PF_GPU_Framework what_gpu, void* gpu_data,
                                 A_u_long device_index) {
  PF_GPUDeviceSetdownInput input{gpu_data, what_gpu, device_index};
  PF_GPUDeviceSetdownExtra extra{&input};
  return host.command(instance, PF_Cmd_GPU_DEVICE_SETDOWN, &extra);
}

}  // namespace nbth
