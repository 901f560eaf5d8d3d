// Device code with one double-precision multiply, the kind of slip (an unsuffixed literal) the PTX
// check must keep rejecting.
extern "C" __global__ void nb_ptx_f64_probe(const float* in, float* out) {
  out[threadIdx.x] = (float)(in[threadIdx.x] * 0.1);
}
