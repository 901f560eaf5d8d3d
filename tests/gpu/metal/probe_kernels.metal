// Small kernels for testing the CPU Metal device itself, compiled for it like the back end's source.
#include <metal_stdlib>
using namespace metal;

struct ProbeSize {
  uint width;
  uint height;
  uint pad0;
  uint pad1;
};

// Each thread inside the size adds 1 to z of its element and records its position in x and y.
kernel void ProbeGrid(device float4* out [[buffer(0)]], constant ProbeSize& size [[buffer(3)]],
                      uint2 gid [[thread_position_in_grid]]) {
  if (gid.x >= size.width || gid.y >= size.height) return;
  device float4& p = out[gid.y * size.width + gid.x];
  p = float4(float(gid.x), float(gid.y), p.z + 1.0f, 0.0f);
}

// Copies in[i] to out[i] plus `add`, for the first `count` elements of a one-row grid.
kernel void ProbeAdd(device const float* in [[buffer(0)]], device float* out [[buffer(1)]],
                     constant float& add [[buffer(2)]], constant uint& count [[buffer(4)]],
                     uint2 gid [[thread_position_in_grid]]) {
  if (gid.x < count) out[gid.x] = in[gid.x] + add;
}
