// The four Metal kernels of the renderer: thin entries over the bodies of renderer/nb_kernels.inl,
// which the embedded text carries just before them. Each thread owns pixel (gid.x, gid.y + bandY0);
// the numbers are the buffer slots the back end binds.

kernel void NBRenderKernel(device const float4* src [[buffer(0)]], device float4* dst [[buffer(1)]],
                           device const uchar4* baseTex [[buffer(2)]], device const uchar4* detTex [[buffer(3)]],
                           constant NBParams& P [[buffer(4)]], constant NBGpuIO& IO [[buffer(5)]],
                           device float4* aux [[buffer(7)]], uint2 gid [[thread_position_in_grid]]) {
  nb_kernel_render(gid.x, gid.y + IO.bandY0, src, dst, aux, 1, baseTex, detTex, P, IO);
}

kernel void NBToonAAKernel(device const float4* src [[buffer(0)]], device float4* dst [[buffer(1)]],
                           constant NBParams& P [[buffer(4)]], constant NBGpuIO& IO [[buffer(5)]],
                           device const float4* aux [[buffer(7)]], uint2 gid [[thread_position_in_grid]]) {
  nb_kernel_toon_aa(gid.x, gid.y + IO.bandY0, src, dst, aux, P, IO);
}

kernel void NBAccumKernel(device const float4* src [[buffer(0)]], device float4* acc [[buffer(1)]],
                          device const uchar4* baseTex [[buffer(2)]], device const uchar4* detTex [[buffer(3)]],
                          constant NBParams& P [[buffer(4)]], constant NBGpuIO& IO [[buffer(5)]],
                          constant uint& first [[buffer(6)]], device const float4* accIn [[buffer(7)]],
                          uint2 gid [[thread_position_in_grid]]) {
  nb_kernel_accum(gid.x, gid.y + IO.bandY0, src, acc, accIn, baseTex, detTex, P, IO, first);
}

kernel void NBResolveKernel(device const float4* acc [[buffer(0)]], device float4* dst [[buffer(1)]],
                            constant NBParams& P [[buffer(4)]], constant NBGpuIO& IO [[buffer(5)]],
                            constant uint& n [[buffer(6)]], uint2 gid [[thread_position_in_grid]]) {
  nb_kernel_resolve(gid.x, gid.y + IO.bandY0, acc, dst, P, IO, n);
}
