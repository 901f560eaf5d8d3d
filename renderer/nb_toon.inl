// Part of the shared renderer text; compiled only through nb_shared.inl.
//
// Toon anti-aliasing. The anime look cuts shading into hard bands and alpha into a hard edge, and
// hard edges alias. Pass one leaves a ToonRecord per pixel: the band coordinate xb with the colour the
// pixel would have in the neighbouring band, and the alpha coordinate xa with the colour on the other
// side of the alpha edge. Pass two smooths each coordinate over the eight neighbours, estimates how far
// across the edge the pixel's footprint lies and re-blends between the pixel's colour and the recorded
// alternative. The CPU frame driver and the GPU kernels share the record layout and these functions.

// Two float4 per output pixel, at index (y W + x) in records (the GPU aux buffer's (y W + x) x 2 in
// float4 units): line = (B, G, R, xb) and edge = (B, G, R, xa); (0, 0, 0, -1) when the coordinate is
// negative.
struct ToonRecord {
  nb4 line;
  nb4 edge;
};

// Neighbour order of the eight-value arrays: left, right, up, down, up-left, up-right, down-left,
// down-right (rows run from the top of the frame down); -1 marks a neighbour outside the frame.
#define NB_TOON_LEFT 0
#define NB_TOON_RIGHT 1
#define NB_TOON_UP 2
#define NB_TOON_DOWN 3

// The alpha coordinate of the alpha edge, and the lower limit of alpha for a pixel to take part in
// band smoothing (fainter cloud has no readable band).
#define NB_TOON_EDGE_X 0.35f
#define NB_TOON_FAINT_X 0.2f

// The pixel composited with the neighbouring band's colour in place of its own.
NB_INLINE nb_rgba nb_toon_other_line(NB_PARAMREF P, nb_out o, float sr, float sg, float sb, float sa) {
  nb_out t = o;
  t.cloud = o.other;
  return nb_composite(P, t, sr, sg, sb, sa);
}

// The pixel composited from the other side of the alpha edge: the background when the pixel is
// inside the cloud, full cloud when it is outside.
NB_INLINE nb_rgba nb_toon_other_edge(NB_PARAMREF P, nb_out o, float sr, float sg, float sb, float sa) {
  nb_out t = o;
  t.alpha = (o.xa >= NB_TOON_EDGE_X) ? 0.0f : 1.0f;
  return nb_composite(P, t, sr, sg, sb, sa);
}

// Alpha of the edge colour: full cloud is opaque; the background is as opaque as the background is
// (the sky is opaque, the layer's own pixel has its alpha, clouds-only output is transparent).
NB_INLINE float nb_toon_edge_alpha(NB_PARAMREF P, float xa, float srcA) {
  if (xa < NB_TOON_EDGE_X) return 1.0f;
  if (P.outMode == NB_OUT_SKY) return 1.0f;
  if (P.outMode == NB_OUT_OVER) return nb_saturate(srcA);
  return 0.0f;
}

// Pass one's record of a pixel: both alternatives, each with its coordinate, or (0, 0, 0, -1).
NB_INLINE void nb_toon_record(NB_PARAMREF P, nb_out o, float sr, float sg, float sb, float sa,
                              NB_REF(nb4) line, NB_REF(nb4) edge) {
  line = nb4_make(0.0f, 0.0f, 0.0f, -1.0f);
  edge = nb4_make(0.0f, 0.0f, 0.0f, -1.0f);
  if (o.xb >= 0.0f) {
    nb_rgba f = nb_toon_other_line(P, o, sr, sg, sb, sa);
    line = nb4_make(f.b, f.g, f.r, o.xb);
  }
  if (o.xa >= 0.0f) {
    nb_rgba f = nb_toon_other_edge(P, o, sr, sg, sb, sa);
    edge = nb4_make(f.b, f.g, f.r, o.xa);
  }
}

// A 4-2-1 tent filter of the coordinate v over its present neighbours (value 0 or more); g receives
// the gradient magnitude from the four direct neighbours.
NB_INLINE float nb_toon_field(float v, NB_NBPTR n, NB_REF(float) g) {
  float gx = 0.0f;
  float gy = 0.0f;
  float sum = 4.0f * v;
  float wsum = 4.0f;
  if (n[NB_TOON_LEFT] >= 0.0f) {
    gx = nb_fabsf(v - n[NB_TOON_LEFT]);
    sum = sum + 2.0f * n[NB_TOON_LEFT];
    wsum = wsum + 2.0f;
  }
  if (n[NB_TOON_RIGHT] >= 0.0f) {
    gx = nb_fmaxf(gx, nb_fabsf(n[NB_TOON_RIGHT] - v));
    sum = sum + 2.0f * n[NB_TOON_RIGHT];
    wsum = wsum + 2.0f;
  }
  if (n[NB_TOON_UP] >= 0.0f) {
    gy = nb_fabsf(v - n[NB_TOON_UP]);
    sum = sum + 2.0f * n[NB_TOON_UP];
    wsum = wsum + 2.0f;
  }
  if (n[NB_TOON_DOWN] >= 0.0f) {
    gy = nb_fmaxf(gy, nb_fabsf(n[NB_TOON_DOWN] - v));
    sum = sum + 2.0f * n[NB_TOON_DOWN];
    wsum = wsum + 2.0f;
  }
  for (int k = 4; k < 8; ++k) {
    if (n[k] >= 0.0f) {
      sum = sum + n[k];
      wsum = wsum + 1.0f;
    }
  }
  g = nb_sqrtf(gx * gx + gy * gy);
  return sum / wsum;
}

// The anti-aliased pixel: own is the pixel's encoded colour from pass one, oLine the neighbouring
// band's colour, oEdge the colour across the alpha edge with its alpha (nb_toon_edge_alpha); xb and
// xa are the pixel's coordinates, nb and na its neighbours' (eight each, -1 when absent).
NB_INLINE nb_rgba nb_toon_aa(NB_PARAMREF P, nb_rgba own, nb_rgba oLine, float xb, NB_NBPTR nb,
                             nb_rgba oEdge, float xa, NB_NBPTR na) {
  nb_rgba cur = own;

  // Band edges, unless the pixel is faint cloud.
  if (xb >= 0.0f && (xa < 0.0f || xa >= NB_TOON_FAINT_X)) {
    // Neighbours more than one band away, or on faint alpha, say nothing about this band edge.
    float nbf[8];
    for (int k = 0; k < 8; ++k) {
      const float v = nb[k];
      const int keep = (v >= 0.0f) && (nb_fabsf(v - xb) <= 1.0f) && (na[k] < 0.0f || na[k] >= NB_TOON_FAINT_X);
      nbf[k] = keep ? v : -1.0f;
    }
    float g = 0.0f;
    const float xs = nb_toon_field(xb, nbf, g);
    const float s = nb_mix(0.02f, 0.5f, P.bandSoft);
    const float i = nb_floorf(xb);
    const float f = xb - i;
    const float fs = nb_smoothstep(0.5f - s, 0.5f + s, f);  // the blend pass one used
    const float sp = nb_fmaxf(s, 0.5f * g);
    const float fn = nb_smoothstep(0.5f - sp, 0.5f + sp, nb_clamp(xs - i, 0.0f, 1.0f));
    if (nb_fabsf(fn - fs) > 1e-6f) {
      // Separate the two band colours mixed in the pixel, then re-blend them at the smoothed position.
      const nb3 o3 = nb3_make(cur.r, cur.g, cur.b);
      const nb3 l3 = nb3_make(oLine.r, oLine.g, oLine.b);
      nb3 c1;
      nb3 ci;
      if (f < 0.5f) {  // the other band is the upper one
        c1 = l3;
        const float d = nb_fmaxf(1.0f - fs, 0.25f);
        const nb3 num = o3 - c1 * fs;
        ci = nb3_make(num.x / d, num.y / d, num.z / d);
      } else {  // the other band is the lower one
        ci = l3;
        const float d = nb_fmaxf(fs, 0.25f);
        const nb3 num = o3 - ci * (1.0f - fs);
        c1 = nb3_make(num.x / d, num.y / d, num.z / d);
      }
      const nb3 c = ci + (c1 - ci) * fn;
      cur.r = c.x;
      cur.g = c.y;
      cur.b = c.z;
    }
  }

  // Alpha edge, on the colour the band part left.
  if (xa >= 0.0f) {
    float g = 0.0f;
    const float as = nb_toon_field(xa, na, g);
    const float s = nb_mix(0.02f, 0.35f, P.bandSoft);
    const float A = nb_smoothstep(NB_TOON_EDGE_X - s, NB_TOON_EDGE_X + s, xa);
    const float sp = nb_fmaxf(s, 0.5f * g);
    const float An = nb_smoothstep(NB_TOON_EDGE_X - sp, NB_TOON_EDGE_X + sp, as);
    if (nb_fabsf(An - A) > 1e-6f) {
      // Work premultiplied: split the pixel into its cloud and background parts, then re-mix.
      const nb3 po = nb3_make(cur.r, cur.g, cur.b) * cur.a;
      const nb3 pe = nb3_make(oEdge.r, oEdge.g, oEdge.b) * oEdge.a;
      nb3 pcl;
      nb3 pbg;
      float acl;
      float abg;
      if (xa >= NB_TOON_EDGE_X) {  // the edge colour is the background
        pbg = pe;
        abg = oEdge.a;
        const float k = 1.0f / nb_fmaxf(A, 0.1f);
        pcl = (po - pbg * (1.0f - A)) * k;
        acl = (cur.a - abg * (1.0f - A)) * k;
      } else {  // the edge colour is full cloud
        pcl = pe;
        acl = oEdge.a;
        const float k = 1.0f / nb_fmaxf(1.0f - A, 0.1f);
        pbg = (po - pcl * A) * k;
        abg = (cur.a - acl * A) * k;
      }
      const nb3 pn = pbg + (pcl - pbg) * An;
      const float an = nb_saturate(abg + (acl - abg) * An);
      if (an > 1e-6f) {
        cur.r = pn.x / an;
        cur.g = pn.y / an;
        cur.b = pn.z / an;
      }
      cur.a = an;
    }
  }
  return cur;
}
