// The simulated host's GPU road, as the host drives an effect that declared 32-bit float GPU
// rendering: GPU device set-up and set-down (commands 32 and 33), the "PF GPU Device Suite"
// (version 1), and GPU worlds. A GPU smart render is a SmartFrame with `gpu` set
// (smart_render.h): the host sends command 31 for CUDA, and the output world (and the input world
// the test makes with make_gpu_world) holds float BGRA pixels in the 128-bit GPU format.
//
// There is no GPU here: a GPU world's "device memory" is host memory, which GetGPUWorldData hands
// out. The real CUDA runtime refuses such pointers (it finds no driver before it looks at them);
// the tests' fake runtime reads and writes them as device memory.
#ifndef NIMBRELLE_TESTHOST_GPU_ROAD_H
#define NIMBRELLE_TESTHOST_GPU_ROAD_H

#include "host/pf_effect.h"
#include "testhost/host.h"

namespace nbth {

// Serves "PF GPU Device Suite" 1: one device of the CUDA framework; GetGPUWorldData gives a GPU
// world's pixels and refuses any other world with 516 (fault name "GetGPUWorldData").
void install_gpu_suites(Host& host);

// A GPU world of width x height float BGRA pixels with `pitch` pixels per row (0: the width), each
// row's padding beyond the width included in its memory. Zero-filled; owned by the host. `format`
// lets a test hand the effect a world of another format in its place.
PF_EffectWorld* make_gpu_world(Host& host, A_long width, A_long height, A_long pitch = 0,
                               PF_PixelFormat format = PF_PixelFormat_GPU_BGRA128);

// GPU device set-up of device `device_index` of framework `what_gpu`; `gpu_data`, when given,
// receives what the effect stored as the device's data.
CommandResult gpu_device_setup(Host& host, EffectInstance& instance, PF_GPU_Framework what_gpu,
                               void** gpu_data = nullptr, A_u_long device_index = 0);
// GPU device set-down of that device, handing back its data.
CommandResult gpu_device_setdown(Host& host, EffectInstance& instance, PF_GPU_Framework what_gpu,
                                 void* gpu_data = nullptr, A_u_long device_index = 0);

}  // namespace nbth

#endif  // NIMBRELLE_TESTHOST_GPU_ROAD_H
