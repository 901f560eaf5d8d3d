// Part of the shared renderer text; compiled only through nb_shared.inl.
//
// Hero cloud density: up to NB_MAX_HERO ellipsoidal envelopes (towering types grow up to three lobes
// on their upper flanks), a noisy flattened base, a vertical profile, and a body carved from the base
// volume and eroded at its edges by the detail volume. The fog formation hands off to nb_fog_density.

#if NB_TURRET_MODE != 5
#error "only the eased lobe lowering (NB_TURRET_MODE 5) is implemented"
#endif

// How far the cloud base sinks, as a fraction, for a base flatness (0 sinks the most, 1 not at all).
NB_INLINE float nb_base_drop(float flat) {
  float u = 1.0f - flat;
  float u3 = u * u * u;
  return (0.30f * u + 0.325f * (u3 * u3)) * (1.6f * NB_BASE_DROP_SCALE);
}

// Largest base drop allowed for a hero of height ry and half-extents rx, rz: slender clouds may sink
// less than wide ones. Piecewise linear in the aspect ratio; a knot itself gives its own value exactly.
// A group of heroes may sink 0.10 more.
NB_INLINE float nb_base_dropmax(float ry, float rx, float rz, int group) {
  float x = ry / (0.5f * (rx + rz));
  float d;
  if (x <= 0.50f) {
    d = 0.80f;
  } else if (x < 0.88f) {
    d = 0.80f + (x - 0.50f) * (-0.02f / 0.38f);
  } else if (x < 1.20f) {
    d = 0.78f + (x - 0.88f) * (-0.15f / 0.32f);
  } else if (x < 1.61f) {
    d = 0.63f + (x - 1.20f) * (-0.10f / 0.41f);
  } else if (x < 2.00f) {
    d = 0.53f + (x - 1.61f) * (-0.07f / 0.39f);
  } else if (x < 2.64f) {
    d = 0.46f + (x - 2.00f) * (-0.06f / 0.64f);
  } else if (x < 3.64f) {
    d = 0.40f + (x - 2.64f) * (-0.025f / 1.00f);
  } else if (x < 4.00f) {
    d = 0.375f + (x - 3.64f) * (-0.015f / 0.36f);
  } else {
    d = 0.36f;  // also a NaN ratio of a damaged record
  }
  if (group != 0) d = d + 0.10f;
  return d;
}

// Coverage fill curve: linear, with a quadratic boost above 0.85 so full coverage closes the gaps.
NB_INLINE float nb_cov_fill(float v) {
  float k = nb_fmaxf(v - 0.85f, 0.0f);
  return 0.3f + 0.5f * v + 6.6666667f * (k * k);
}

// 2-D value noise on the integer lattice, smoothly interpolated; values in [0, 1).
NB_INLINE float nb_vnoise2(float x, float y, nb_uint seed) {
  float fx = nb_floorf(x);
  float fy = nb_floorf(y);
  float tx = x - fx;
  float ty = y - fy;
  tx = tx * tx * (3.0f - 2.0f * tx);
  ty = ty * ty * (3.0f - 2.0f * ty);
  int ix = nb_ftoi_sat(fx);
  int iy = nb_ftoi_sat(fy);
  // The neighbour index wraps like the hash's own arithmetic instead of overflowing a signed int.
  int ix1 = (int)((nb_uint)ix + 1u);
  int iy1 = (int)((nb_uint)iy + 1u);
#if defined(NB_CPU_SIMD)
  float hc[4];
  nb_cpu_vnoise_corners(ix, iy, ix1, iy1, seed, hc);
  float h00 = hc[0];
  float h10 = hc[1];
  float h01 = hc[2];
  float h11 = hc[3];
#else
  float h00 = nb_hash01(nb_hash2i(ix, iy, seed));
  float h10 = nb_hash01(nb_hash2i(ix1, iy, seed));
  float h01 = nb_hash01(nb_hash2i(ix, iy1, seed));
  float h11 = nb_hash01(nb_hash2i(ix1, iy1, seed));
#endif
  float a = h00 + (h10 - h00) * tx;
  float b = h01 + (h11 - h01) * tx;
  return a + (b - a) * ty;
}

// Three octaves of nb_vnoise2, each turned and shifted against the previous; weights sum to 1.
NB_INLINE float nb_fbm2(float x, float y, nb_uint seed) {
  float v = nb_vnoise2(x, y, seed) * 0.5714286f;
  float x1 = 1.62f * x - 1.18f * y + 17.1f;
  float y1 = 1.18f * x + 1.62f * y + 9.7f;
  v = v + nb_vnoise2(x1, y1, seed + 1u) * 0.2857143f;
  float x2 = 1.62f * x1 - 1.18f * y1 + 3.3f;
  float y2 = 1.18f * x1 + 1.62f * y1 + 31.9f;
  v = v + nb_vnoise2(x2, y2, seed + 2u) * 0.1428571f;
  return v;
}

// Detail erosion value at local point p for the height fraction hf: the raw detail noise at the base,
// blended into its inverse by hf 0.1 so the top erodes into billows and the base into wisps.
NB_INLINE float nb_hero_detail(NB_PARAMREF P, NB_TEXPTR detTex, nb3 p, float hf) {
  nb3 dp = nb3_make((p.x + P.detOffX) * P.detFreq + P.detShiftX, (p.y + P.detOffY) * P.detFreq + P.detShiftY,
                    (p.z + P.detOffZ) * P.detFreq + P.detShiftZ);
  nb4 d3 = nb_tex3(detTex, NB_DET_N, dp);
  float hi = nb_octaves3(d3.x, d3.y, d3.z);
  nb4 d4 = nb_tex3(detTex, NB_DET_N, nb_det_pos2(dp));
  float hi2 = nb_octaves3(d4.x, d4.y, d4.z);
  float k = nb_saturate(10.0f * hf);
  float m1 = nb_mix(hi, 1.0f - hi, k);
  float m2 = nb_mix(hi2, 1.0f - hi2, k);
  return 0.6f * m1 + 0.4f * m2;
}

// Lobe controls derived from cloudType: towering clouds (above 0.85) grow lobes 0 and 2, the most
// towering (above 0.95) lobe 1 as well.
struct nb_lobe_ctl {
  float w;      // lobe weight, 0 at cloudType 0.85, 1 at 1.0
  float lobe3;  // eased control of lobe 1
  int n;        // lobes to visit: 3, or 0 without lobes
};

NB_INLINE nb_lobe_ctl nb_hero_lobe_ctl(float cloudType) {
  nb_lobe_ctl c;
  c.w = nb_saturate((cloudType - 0.85f) / 0.15f);
  c.n = c.w > 0.0f ? 3 : 0;
  float t = 1.0f - nb_saturate((cloudType - 0.95f) * 20.0f);
  c.lobe3 = 1.0f - t * t * t;
  return c;
}

// Whether lobe k exists under the controls c.
NB_INLINE int nb_hero_lobe_on(nb_lobe_ctl c, int k) { return k < c.n && !(k == 1 && c.lobe3 <= 0.0f); }

// Centre and radius (return value) of lobe k of hero i whose envelope has centre height cy and
// vertical semi-axis vr. A lobe whose control is low is lowered into the body and rises to its full
// height as the control reaches 1.
NB_INLINE float nb_hero_lobe(NB_PARAMREF P, int i, int k, nb_lobe_ctl c, float cy, float vr, NB_REF(nb3) lc) {
  nb_uint hs = (nb_uint)P.seed * 131u + (nb_uint)i * 17u + (nb_uint)k * 7u + 101u;
  float h0 = nb_hash01(nb_hash_u(hs));
  float h1 = nb_hash01(nb_hash_u(hs + 1u));
  float h2 = nb_hash01(nb_hash_u(hs + 2u));
  float az = (((float)k + 0.5f + 0.6f * (h0 - 0.5f)) / 3.0f) * 6.2831853f + 1.3f * h2;
  float el = 0.35f + 0.45f * h1;
  float rm = 0.5f * (P.heroRx[i] + P.heroRz[i]);
  float rl = rm * (0.45f + 0.20f * h2) * (0.7f + 0.3f * c.w);
  float lx = P.heroX[i] + 0.55f * P.heroRx[i] * nb_cosf(el) * nb_cosf(az);
  float ly = cy + 0.55f * vr * nb_sinf(el);
  float lz = P.heroZ[i] + 0.55f * P.heroRz[i] * nb_cosf(el) * nb_sinf(az);
  float tk = (k == 1) ? c.lobe3 : nb_saturate(1.5f * c.w);
  float t = 1.0f - tk;
  float tr = 1.0f - t * t * t;
  float lyHide = cy + 0.835f * vr - 1.35f * rl - 0.25f * vr;
  if (lyHide < ly) ly = ly - (1.0f - tr) * (ly - lyHide);
  lc = nb3_make(lx, ly, lz);
  return rl;
}

// Envelope value at local point p: 1 at a hero's centre, 0 on its ellipsoid (or lobe) surface,
// negative outside; the largest over all heroes, whose index goes to best (ties keep the lower index).
// -1 with best 0 when no hero is in use.
NB_INLINE float nb_hero_env(NB_PARAMREF P, nb3 p, nb_lobe_ctl c, NB_REF(int) best) {
  float e = -1.0f;
  best = 0;
  int n = nb_hero_n(P);
  for (int i = 0; i < n; ++i) {
    float H = P.heroRy[i];
    float cy = P.heroY[i] + 0.35f * H;
    float vr = 0.65f * H * (1.0f - 0.20f * c.w);
    float ei = 1.0f - nb_length(nb3_make((p.x - P.heroX[i]) / P.heroRx[i], (p.y - cy) / vr,
                                         (p.z - P.heroZ[i]) / P.heroRz[i]));
    for (int k = 0; k < c.n; ++k) {
      if (!nb_hero_lobe_on(c, k)) continue;
      nb3 lc;
      float rl = nb_hero_lobe(P, i, k, c, cy, vr, lc);
      float el2 = 1.0f - nb_length(nb3_make(p.x - lc.x, (p.y - lc.y) / 1.35f, p.z - lc.z)) / rl;
      ei = nb_fmaxf(ei, el2);
    }
    if (ei > e) {
      e = ei;
      best = i;
    }
  }
  return e;
}

// Noisy base height of hero `best` under local point p: a slow 2-D noise anchored to the scene plus
// a per-hero offset, scaled by the hero's height (flatter types vary more).
NB_INLINE float nb_hero_base_y(NB_PARAMREF P, nb3 p, int best) {
  float Hb = P.heroRy[best];
  float amp = 0.05f + 0.10f * (1.0f - P.cloudType);
  float bw = 1.0f / (0.6f * nb_fminf(P.heroRx[best], P.heroRz[best]));
  nb_uint seed = (nb_uint)P.seed;
  float nb = nb_fbm2((p.x + P.baseOffX) * bw + P.anchStX * bw * P.anchZm1,
                     (p.z + P.baseOffZ) * bw + P.anchStZ * bw * P.anchZm1, seed * 31u + 7u);
  float per = nb_hash01(nb_hash_u(seed * 977u + (nb_uint)best * 13u + 3u)) - 0.5f;
  return P.heroY[best] + ((nb - 0.5f) * 1.6f + per * 0.6f) * amp * Hb;
}

// Density at world point p, 0 (empty) to 1. hf is the caller's slab height fraction: the hero path
// computes its own and the fog path has no use for it. withDetail 0 gives the cheaper detail-free
// estimate, never below the full value's envelope, used for probing. Early exits run from cheapest to
// dearest: envelope, base and top, profile, base volume, detail pre-test, then the detail volume.
NB_INLINE float nb_density(NB_PARAMREF P, NB_TEXPTR baseTex, NB_TEXPTR detTex, nb3 p, float hf, int withDetail) {
  (void)hf;
  if (NB_FORMATION_OF(P) == NB_FORM_FOG) return nb_fog_density(P, baseTex, detTex, p, withDetail);
  if (P.rotOn) p = nb_hero_local(P, p);

  nb_lobe_ctl lobes = nb_hero_lobe_ctl(P.cloudType);
  int best;
  float e = nb_hero_env(P, p, lobes, best);
  if (e < NB_HERO_ENV_CUT) return 0.0f;

  // Base and top of the best hero; baseLo is the base after the allowed drop.
  float Hb = P.heroRy[best];
  float baseY = nb_hero_base_y(P, p, best);
  float top = P.heroY[best] + Hb;
  float hfT = (p.y - baseY) / (top - baseY);
  float baseLo = baseY - nb_base_drop(P.baseFlat) *
                             nb_base_dropmax(Hb, P.heroRx[best], P.heroRz[best], P.count > 1 ? 1 : 0) *
                             P.heroHmax;
  float hfB = (p.y - baseLo) / (top - baseLo);
  if (hfB <= 0.0f || hfT >= 1.0f) return 0.0f;

  // Vertical profile: a soft base (sharper for towering types) and a rounded top.
  float grad = nb_smoothstep(0.0f, 0.06f + 0.12f * (1.0f - P.cloudType), hfB) *
               (1.0f - nb_smoothstep(0.7f + 0.25f * P.cloudType, 1.0f, hfT));
  float hfs = hfB;
  if (grad <= 0.0005f) return 0.0f;
  float cov = nb_cov_fill(P.coverage);
  float envE = e;

  nb3 bp = nb3_make((p.x + P.baseOffX) * P.baseFreq + P.baseShiftX, (p.y + P.baseOffY) * P.baseFreq + P.baseShiftY,
                    (p.z + P.baseOffZ) * P.baseFreq + P.baseShiftZ);
  nb4 b4 = nb_tex3(baseTex, NB_BASE_N, bp);
  float pw2 = nb_tex3(baseTex, NB_BASE_N, nb_base_pos2(bp)).x;
  float lowFBM;
  float base = nb_body_noise(b4, pw2, lowFBM);

  // The stylised (posterised) look takes broader, rounder shapes from the low octaves.
  int stylised = P.posterize > 0;
  if (stylised) base = nb_mix(base, b4.y, 0.55f);
  base = base * grad;

  // Envelope edge, roughened by the noise and, with detail, by the detail volume.
  float wob = stylised ? (b4.y - 0.5f) * 0.9f + (b4.x - 0.5f) * 0.25f
                       : (b4.x - 0.5f) * 0.8f + (lowFBM - 0.5f) * 0.35f;
  float ds = stylised ? 0.15f : 0.4f;
  float hiMod;
  if (withDetail != 0) {
    // Even the largest detail lift cannot reach the envelope: skip the detail reads.
    if (envE + wob + 0.5f * ds * P.detailAmt < -1e-4f) return 0.0f;
    hiMod = nb_hero_detail(P, detTex, p, hfs);
    wob = wob + (hiMod - 0.5f) * ds * P.detailAmt;
  } else {
    hiMod = 0.0f;
    wob = wob + 0.5f * ds * P.detailAmt;  // the largest lift the detail term can add
  }
  float envM = nb_smoothstep(0.0f, 0.28f, envE + wob);
  if (envM <= 0.0f) return 0.0f;
  base = base * envM;

  // Coverage; a softer edge exponent also shifts the threshold so softness keeps the cloud's amount.
  float softShift = 0.0f;
#if NB_SOFT_KEEPS_AMOUNT
  float x = P.softExp - 1.0f;
  softShift = NB_SOFT_K1 * x + NB_SOFT_K2 * (x * x);
#endif
  base = nb_remap(base, 1.0f - cov - softShift, 1.0f, 0.0f, 1.0f) * (0.5f + 0.5f * cov);
  if (base <= 0.0f) return 0.0f;
  if (withDetail == 0) return nb_saturate(base);

  float fin = nb_saturate(nb_remap(base, hiMod * P.detailAmt * 0.5f, 1.0f, 0.0f, 1.0f));
  if (fin <= 0.0f) return 0.0f;
  return nb_powf_soft(fin, P.softExp);
}
