// The GPU kernels' bodies: what every render, accumulate, resolve and toon thread computes for its
// pixel, written once over the shared renderer text (nb_shared.inl, which must come first). The CUDA
// images wrap these bodies in their entry points (gpu/cuda/nb_cuda_kernels.cu, where each thread
// finds its row through the 8-row-group interleave of nb_band_row); the Metal back end appends this
// text, followed by its four kernels, to the shared source it compiles at run time
// (metal_kernel_source, gpu/metal/). The bodies take the pixel a thread owns and bail out when it
// lies beyond the output.
//
// Buffers: src and dst are float4 BGRA pixels (x blue, y green, z red, w alpha), out_pitch and
// in_pitch pixels per row; acc holds one nb_mbacc per output pixel at y * out_w + x; aux two toon
// records per output pixel at (y * out_w + x) * 2. Indices are computed in 64 bits.
#ifndef NIMBRELLE_KERNELS_INL
#define NIMBRELLE_KERNELS_INL

// ---------------------------------------------------------------------------------------------------
// Per-target shim of the kernel text: the pixel type and the address spaces of the buffers.
// ---------------------------------------------------------------------------------------------------
#if defined(__METAL_VERSION__)

typedef float4 nb_px4;
typedef long nb_i64;
#define nb_px4_make(x, y, z, w) float4((x), (y), (z), (w))
#define NB_PXIN device const float4*
#define NB_PXOUT device float4*
#define NB_IOREF constant NBGpuIO&

#elif defined(__CUDACC__) || defined(NB_CUDA_EMULATION)

// CUDA device code, and the CPU build of the CUDA entries that the tests run on a grid emulator
// (its header brings CUDA's vector types).
typedef float4 nb_px4;
typedef long long nb_i64;
#define nb_px4_make(x, y, z, w) make_float4((x), (y), (z), (w))
#define NB_PXIN const float4*
#define NB_PXOUT float4*
#define NB_IOREF const NBGpuIO&

#else

// A plain CPU build: the same layout as float4.
struct nb_px4 {
  float x, y, z, w;
};
typedef long long nb_i64;
NB_INLINE nb_px4 nb_px4_make(float x, float y, float z, float w) {
  nb_px4 r;
  r.x = x;
  r.y = y;
  r.z = z;
  r.w = w;
  return r;
}
#define NB_PXIN const nb_px4*
#define NB_PXOUT nb_px4*
#define NB_IOREF const NBGpuIO&

#endif

// ---------------------------------------------------------------------------------------------------
// NBGpuIO: the per-dispatch record both back ends fill (zero-filled first, so unset fields are 0).
// Twelve four-byte fields, 48 bytes, identical for the host compiler, nvcc and the Metal compiler.
// ---------------------------------------------------------------------------------------------------
struct NBGpuIO {
  nb_uint out_w;      // output width in pixels
  nb_uint out_h;      // output height in pixels
  nb_uint out_pitch;  // output row pitch in float4 pixels
  nb_uint in_w;       // input width; 0 without input
  nb_uint in_h;       // input height; 0 without input
  nb_uint in_pitch;   // input row pitch in float4 pixels; 0 without input
  int inOffX;         // subtracted from an output x to address the input
  int inOffY;         // subtracted from an output y to address the input
  nb_uint hasSrc;     // 1 when an input buffer is bound
  nb_uint bandY0;     // first output row of a Metal dispatch; the CUDA kernels never read it
  nb_uint hasAux;     // 1 when a real toon record buffer is bound
  nb_uint pad0;       // fills the record to 48 bytes
};

#if !defined(__METAL_VERSION__)
#define NB_IO_AT(f, b) static_assert(__builtin_offsetof(NBGpuIO, f) == (b), "NBGpuIO." #f)
static_assert(sizeof(NBGpuIO) == 48, "NBGpuIO is twelve four-byte fields");
NB_IO_AT(out_w, 0);
NB_IO_AT(out_h, 4);
NB_IO_AT(out_pitch, 8);
NB_IO_AT(in_w, 12);
NB_IO_AT(in_h, 16);
NB_IO_AT(in_pitch, 20);
NB_IO_AT(inOffX, 24);
NB_IO_AT(inOffY, 28);
NB_IO_AT(hasSrc, 32);
NB_IO_AT(bandY0, 36);
NB_IO_AT(hasAux, 40);
NB_IO_AT(pad0, 44);
#undef NB_IO_AT
#endif

// ---------------------------------------------------------------------------------------------------
// Thread to pixel
// ---------------------------------------------------------------------------------------------------

// CUDA's row of grid row gy in band `band` of `bandCount`: consecutive grid rows walk through the
// 8-row groups band, band + bandCount, band + 2 bandCount, ..., so every band spreads over the whole
// height of the frame. Unsigned 32-bit arithmetic.
NB_INLINE nb_uint nb_band_row(nb_uint gy, nb_uint bandCount, nb_uint band) {
  return ((gy / 8u) * bandCount + band) * 8u + (gy % 8u);
}

// Whether (x, y) lies inside the output.
NB_INLINE int nb_kernel_owns(NB_IOREF IO, nb_uint x, nb_uint y) { return x < IO.out_w && y < IO.out_h; }

// Element index of output pixel (x, y) in dst, and in the per-pixel acc and aux buffers.
NB_INLINE nb_i64 nb_kernel_dst_index(NB_IOREF IO, nb_uint x, nb_uint y) {
  return (nb_i64)y * (nb_i64)IO.out_pitch + (nb_i64)x;
}
NB_INLINE nb_i64 nb_kernel_pixel_index(NB_IOREF IO, nb_uint x, nb_uint y) {
  return (nb_i64)y * (nb_i64)IO.out_w + (nb_i64)x;
}

// Element index in src of the input pixel under output pixel (x, y), or -1 when the frame does not
// composite over its input or the input does not cover the pixel.
NB_INLINE nb_i64 nb_kernel_src_index(NB_PARAMREF P, NB_IOREF IO, nb_uint x, nb_uint y) {
  if (IO.hasSrc == 0u || P.outMode != NB_OUT_OVER) return -1;
  const nb_i64 ix = (nb_i64)x - (nb_i64)IO.inOffX;
  const nb_i64 iy = (nb_i64)y - (nb_i64)IO.inOffY;
  if (ix < 0 || iy < 0 || ix >= (nb_i64)IO.in_w || iy >= (nb_i64)IO.in_h) return -1;
  return iy * (nb_i64)IO.in_pitch + ix;
}

// The source pixel (sr, sg, sb, sa) of output pixel (x, y): (0, 0, 0, 0) where there is none.
NB_INLINE void nb_kernel_source(NB_PARAMREF P, NB_IOREF IO, NB_PXIN src, nb_uint x, nb_uint y,
                                NB_REF(float) sr, NB_REF(float) sg, NB_REF(float) sb, NB_REF(float) sa) {
  sr = 0.0f;
  sg = 0.0f;
  sb = 0.0f;
  sa = 0.0f;
  const nb_i64 i = nb_kernel_src_index(P, IO, x, y);
  if (i < 0) return;
  const nb_px4 p = src[i];
  sr = p.z;
  sg = p.y;
  sb = p.x;
  sa = p.w;
}

// The layer pixel of output pixel (x, y): the origin fields turn buffer coordinates into layer
// coordinates (32-bit wrap-around, as the CPU frame driver computes it).
NB_INLINE int nb_kernel_layer_x(NB_PARAMREF P, nb_uint x) { return (int)(x + (nb_uint)P.orgX); }
NB_INLINE int nb_kernel_layer_y(NB_PARAMREF P, nb_uint y) { return (int)(y + (nb_uint)P.orgY); }

NB_INLINE nb_px4 nb_kernel_bgra(nb_rgba f) { return nb_px4_make(f.b, f.g, f.r, f.a); }
NB_INLINE nb_px4 nb_kernel_px4(nb4 v) { return nb_px4_make(v.x, v.y, v.z, v.w); }

// ---------------------------------------------------------------------------------------------------
// The four kernels
// ---------------------------------------------------------------------------------------------------

// Render: renders and composites one pixel into dst and, for a posterised frame with a real record
// buffer (auxOk: the CUDA entry's aux pointer is not null), writes its two toon records.
NB_INLINE void nb_kernel_render(nb_uint x, nb_uint y, NB_PXIN src, NB_PXOUT dst, NB_PXOUT aux, int auxOk,
                                NB_TEXPTR baseTex, NB_TEXPTR detTex, NB_PARAMREF P, NB_IOREF IO) {
  if (!nb_kernel_owns(IO, x, y)) return;
  const nb_out o = nb_render_pixel(P, baseTex, detTex, nb_kernel_layer_x(P, x), nb_kernel_layer_y(P, y));
  float sr, sg, sb, sa;
  nb_kernel_source(P, IO, src, x, y, sr, sg, sb, sa);
  dst[nb_kernel_dst_index(IO, x, y)] = nb_kernel_bgra(nb_composite(P, o, sr, sg, sb, sa));
  if (P.posterize > 0 && IO.hasAux != 0u && auxOk != 0) {
    nb4 line;
    nb4 edge;
    nb_toon_record(P, o, sr, sg, sb, sa, line, edge);
    const nb_i64 k = nb_kernel_pixel_index(IO, x, y) * 2;
    aux[k] = nb_kernel_px4(line);
    aux[k + 1] = nb_kernel_px4(edge);
  }
}

// Coordinate of record `rec` (line 0, edge 1) of the neighbour (x + dx, y + dy) in the toon records; -1 beyond
// the frame.
#define NB_AUXW(aux, IO, x, y, dx, dy, rec)                                                          \
  (((nb_i64)(x) + (dx) < 0 || (nb_i64)(y) + (dy) < 0 || (nb_i64)(x) + (dx) >= (nb_i64)(IO).out_w || \
    (nb_i64)(y) + (dy) >= (nb_i64)(IO).out_h)                                                     \
       ? -1.0f                                                                                    \
       : (aux)[(((nb_i64)(y) + (dy)) * (nb_i64)(IO).out_w + (nb_i64)(x) + (dx)) * 2 + (rec)].w)

// Toon anti-aliasing, after the whole render pass: re-blends a posterised pixel's band and alpha
// edges from its own and its eight neighbours' records. dst is rewritten in place; only records
// are read from the neighbours, so threads do not race.
NB_INLINE void nb_kernel_toon_aa(nb_uint x, nb_uint y, NB_PXIN src, NB_PXOUT dst, NB_PXIN aux, NB_PARAMREF P,
                                 NB_IOREF IO) {
  if (!nb_kernel_owns(IO, x, y)) return;
  const nb_i64 i = nb_kernel_pixel_index(IO, x, y) * 2;
  const nb_px4 a = aux[i];
  const nb_px4 b = aux[i + 1];
  if (a.w < 0.0f && b.w < 0.0f) return;  // nothing posterised here
  float sa = 0.0f;
  const nb_i64 s = nb_kernel_src_index(P, IO, x, y);
  if (s >= 0) sa = src[s].w;
  const nb_i64 di = nb_kernel_dst_index(IO, x, y);
  const nb_px4 d = dst[di];
  nb_rgba own;
  own.r = d.z;
  own.g = d.y;
  own.b = d.x;
  own.a = d.w;
  nb_rgba line;
  line.r = a.z;
  line.g = a.y;
  line.b = a.x;
  line.a = d.w;
  nb_rgba edge;
  edge.r = b.z;
  edge.g = b.y;
  edge.b = b.x;
  edge.a = nb_toon_edge_alpha(P, b.w, sa);
  // Neighbours: left, right, up, down, up-left, up-right, down-left, down-right.
  float nb[8];
  float na[8];
  nb[0] = NB_AUXW(aux, IO, x, y, -1, 0, 0);
  nb[1] = NB_AUXW(aux, IO, x, y, 1, 0, 0);
  nb[2] = NB_AUXW(aux, IO, x, y, 0, -1, 0);
  nb[3] = NB_AUXW(aux, IO, x, y, 0, 1, 0);
  nb[4] = NB_AUXW(aux, IO, x, y, -1, -1, 0);
  nb[5] = NB_AUXW(aux, IO, x, y, 1, -1, 0);
  nb[6] = NB_AUXW(aux, IO, x, y, -1, 1, 0);
  nb[7] = NB_AUXW(aux, IO, x, y, 1, 1, 0);
  na[0] = NB_AUXW(aux, IO, x, y, -1, 0, 1);
  na[1] = NB_AUXW(aux, IO, x, y, 1, 0, 1);
  na[2] = NB_AUXW(aux, IO, x, y, 0, -1, 1);
  na[3] = NB_AUXW(aux, IO, x, y, 0, 1, 1);
  na[4] = NB_AUXW(aux, IO, x, y, -1, -1, 1);
  na[5] = NB_AUXW(aux, IO, x, y, 1, -1, 1);
  na[6] = NB_AUXW(aux, IO, x, y, -1, 1, 1);
  na[7] = NB_AUXW(aux, IO, x, y, 1, 1, 1);
  dst[di] = nb_kernel_bgra(nb_toon_aa(P, own, line, a.w, nb, edge, b.w, na));
}

// Accumulate: renders one shutter sample of a pixel (P is the sample's record) and adds it to the
// pixel's motion-blur sums. The sums start from zero when `first` is set, else they are read from
// accIn (Metal alternates two buffers; CUDA passes the same buffer as acc and accIn).
NB_INLINE void nb_kernel_accum(nb_uint x, nb_uint y, NB_PXIN src, NB_PXOUT acc, NB_PXIN accIn, NB_TEXPTR baseTex,
                               NB_TEXPTR detTex, NB_PARAMREF P, NB_IOREF IO, nb_uint first) {
  if (!nb_kernel_owns(IO, x, y)) return;
  float sr, sg, sb, sa;
  nb_kernel_source(P, IO, src, x, y, sr, sg, sb, sa);
  const nb_out o = nb_render_pixel(P, baseTex, detTex, nb_kernel_layer_x(P, x), nb_kernel_layer_y(P, y));
  const nb_rgba l = nb_composite_lin(P, o, sr, sg, sb, sa);
  const nb_i64 k = nb_kernel_pixel_index(IO, x, y);
  nb_mbacc sums;
  if (first != 0u) {
    sums.r = 0.0f;
    sums.g = 0.0f;
    sums.b = 0.0f;
    sums.a = 0.0f;
  } else {
    const nb_px4 s = accIn[k];
    sums.r = s.x;
    sums.g = s.y;
    sums.b = s.z;
    sums.a = s.w;
  }
  nb_mb_add(sums, l);
  acc[k] = nb_px4_make(sums.r, sums.g, sums.b, sums.a);
}

// Resolve: averages a pixel's n shutter samples and encodes it with the frame's record.
NB_INLINE void nb_kernel_resolve(nb_uint x, nb_uint y, NB_PXIN acc, NB_PXOUT dst, NB_PARAMREF P, NB_IOREF IO,
                                 nb_uint n) {
  if (!nb_kernel_owns(IO, x, y)) return;
  const nb_px4 s = acc[nb_kernel_pixel_index(IO, x, y)];
  nb_mbacc sums;
  sums.r = s.x;
  sums.g = s.y;
  sums.b = s.z;
  sums.a = s.w;
  dst[nb_kernel_dst_index(IO, x, y)] = nb_kernel_bgra(nb_composite_enc(P, nb_mb_resolve(sums, (int)n)));
}

#endif  // NIMBRELLE_KERNELS_INL
