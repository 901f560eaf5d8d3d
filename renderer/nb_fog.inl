// Part of the shared renderer text; compiled only through nb_shared.inl.
//
// Ground fog density: a layer of fog on the bottom of the cloud slab whose top is a landscape of
// half-ellipsoid domes (one per hero ellipse of the ground plane) merged by a smooth union. Inside the
// domes the fog is carved from the base volume, pools near the ground, may thin with height, may be
// broken into patches and may trail a thin tail above its top.
//
// The small noise helpers at the top are shared with the hero density (nb_density.inl).

// Number of hero slots a loop may visit: `count` bounded by the arrays, so a damaged record can
// never index past them.
NB_INLINE int nb_hero_n(NB_PARAMREF P) {
  int n = P.count;
  if (n > NB_MAX_HERO) n = NB_MAX_HERO;
  return n;
}

// Three octaves packed into three channels of a texel, weighted 1/2 + 1/4 + 1/8 (normalised).
NB_INLINE float nb_octaves3(float a, float b, float c) { return 0.625f * a + 0.25f * b + 0.125f * c; }

// Position of the second, coarser base-volume sample that is mixed into the body noise.
NB_INLINE nb3 nb_base_pos2(nb3 bp) {
  return nb3_make(0.41f * bp.x + 0.137f, 0.41f * bp.y + 0.371f, 0.41f * bp.z + 0.229f);
}

// Position of the second, finer detail-volume octave.
NB_INLINE nb3 nb_det_pos2(nb3 dp) {
  return nb3_make(2.9f * dp.x + 0.31f, 2.9f * dp.y + 0.17f, 2.9f * dp.z + 0.43f);
}

// Body noise shared by heroes and fog: the base sample's R channel mixed with the coarser sample,
// contrast-stretched, then cut by the low-frequency sum of the G, B, A octaves (returned in lowFBM).
NB_INLINE float nb_body_noise(nb4 b4, float pw2, NB_REF(float) lowFBM) {
  float base = nb_saturate((nb_mix(b4.x, pw2, 0.35f) - 0.12f) * 1.32f);
  lowFBM = nb_octaves3(b4.y, b4.z, b4.w);
  return nb_remap(base, (1.0f - lowFBM) * 0.35f, 1.0f, 0.0f, 1.0f);
}

// Height of the fog top above cloudBottom at local (x, z); 0 outside every dome. Several domes merge
// by a smooth union in heights relative to heroRy[0]: where two of similar height meet, the top rises
// above both by up to NB_FOG_UNION_K / 4.
NB_INLINE float nb_fog_top(NB_PARAMREF P, float x, float z) {
  if (P.count <= 1) {
    float u = (x - P.heroX[0]) / P.heroRx[0];
    float w = (z - P.heroZ[0]) / P.heroRz[0];
    float r2 = u * u + w * w;
    if (r2 < 1.0f) return P.heroRy[0] * nb_sqrtf(1.0f - r2);
    return 0.0f;
  }
  float inv = 1.0f / P.heroRy[0];
  float k = NB_FOG_UNION_K;
  float H = 0.0f;
  int n = nb_hero_n(P);
  for (int i = 0; i < n; ++i) {
    float u = (x - P.heroX[i]) / P.heroRx[i];
    float w = (z - P.heroZ[i]) / P.heroRz[i];
    float r2 = u * u + w * w;
    if (r2 >= 1.0f) continue;
    float h = P.heroRy[i] * nb_sqrtf(1.0f - r2) * inv;
    float d = nb_fabsf(h - H);
    float hh = nb_fmaxf((k - d) / k, 0.0f);
    H = nb_fmaxf(h, H) + hh * hh * k * 0.25f;
  }
  return P.heroRy[0] * H;
}

// With fog variation the noise lattice is turned by a fixed rotation, so the fog's structure does not
// line up with the ground plane and the view axes.
NB_INLINE nb3 nb_fog_tilt(NB_PARAMREF P, nb3 q) {
  if (P.fogVar == 0) return q;
  return nb3_make(0.8529246f * q.x - 0.1761930f * q.y + 0.4914017f * q.z,
                  0.3931453f * q.x + 0.8360956f * q.y - 0.3825975f * q.z,
                  -0.3434478f * q.x + 0.5195191f * q.y + 0.7823960f * q.z);
}

// Detail erosion value of the fog at p (high where the detail noise is low), with the noise squeezed
// vertically by ky.
NB_INLINE float nb_fog_detail(NB_PARAMREF P, NB_TEXPTR detTex, nb3 p, float ky) {
  nb3 dp = nb3_make((p.x + P.detOffX) * P.detFreq, (p.y + P.detOffY) * P.detFreq * ky,
                    (p.z + P.detOffZ) * P.detFreq);
  nb4 d3 = nb_tex3(detTex, NB_DET_N, nb_fog_tilt(P, dp));
  float hi = nb_octaves3(d3.x, d3.y, d3.z);
  nb4 d4 = nb_tex3(detTex, NB_DET_N, nb_fog_tilt(P, nb_det_pos2(dp)));
  float hi2 = nb_octaves3(d4.x, d4.y, d4.z);
  return 0.6f * (1.0f - hi) + 0.4f * (1.0f - hi2);
}

// Fog density at world point p, 0 to 1. withDetail 0 skips the detail volume (probing estimate).
// Cheapest rejections first: outside every dome, below the slab, far above the dome (tail only).
NB_INLINE float nb_fog_density(NB_PARAMREF P, NB_TEXPTR baseTex, NB_TEXPTR detTex, nb3 p,
                               int withDetail) {
  if (P.rotOn) p = nb_hero_local(P, p);
  float Htop = nb_fog_top(P, p.x, p.z);
  if (Htop <= 1.0f) return 0.0f;
  float hy = p.y - P.cloudBottom;
  if (hy <= 0.0f) return 0.0f;

  // Thin tail above the fog top, fading toward the dome edges and out at fogTailTop.
  float tail = 0.0f;
  if (P.fogTailA > 0.0f) {
    float edge = nb_saturate(3.0f * Htop / P.heroRy[0]);
    float topFade = 1.0f - nb_smoothstep(0.6f, 1.0f, hy / P.fogTailTop);
    nb3 tp = nb3_make((p.x + P.baseOffX) * P.baseFreq * 0.35f + 0.71f,
                      (p.y + P.baseOffY) * P.baseFreq * 0.35f + 0.13f,
                      (p.z + P.baseOffZ) * P.baseFreq * 0.35f + 0.47f);
    float blob = nb_tex3(baseTex, NB_BASE_N, nb_fog_tilt(P, tp)).x;
    tail = P.fogTailA * (0.45f + 0.55f * P.coverage) * nb_expf(-hy * P.fogTailInvH) * edge * topFade *
           (0.4f + 1.2f * blob);
  }

  float hf = hy / Htop;
  if (hf >= NB_FOG_HF_MAX) return tail;
  float hfAbs = hy / P.heroRy[0];
  float type = P.cloudType;
  float ky = nb_mix(1.4f, 0.35f, type);

  nb3 bp = nb3_make((p.x + P.baseOffX) * P.baseFreq, (p.y + P.baseOffY) * P.baseFreq * ky,
                    (p.z + P.baseOffZ) * P.baseFreq);
  nb4 b4 = nb_tex3(baseTex, NB_BASE_N, nb_fog_tilt(P, bp));
  nb3 bp2 = nb_base_pos2(bp);
  float covL = P.coverage;
  if (P.fogVar != 0) {
    // Variation: the coarse sample is turned about the vertical, and the coverage is modulated by
    // large patches so that the fog breaks up over the ground.
    bp2 = nb3_make((0.8f * bp.x + 0.6f * bp.z) * 0.41f + 0.137f, 0.41f * bp.y + 0.371f,
                   (0.8f * bp.z - 0.6f * bp.x) * 0.41f + 0.229f);
    float px = (p.x + P.baseOffX) * P.fogPatchFreq;
    float pz = (p.z + P.baseOffZ) * P.fogPatchFreq;
    float patch =
        nb_tex3(baseTex, NB_BASE_N,
                nb_fog_tilt(P, nb3_make(0.6f * px - 0.8f * pz + 0.53f, 0.61f, 0.8f * px + 0.6f * pz + 0.19f)))
            .x;
    covL = nb_fminf(P.coverage * (0.25f + 1.25f * nb_smoothstep(0.25f, 0.75f, patch)), 1.0f);
  }
  float pw2 = nb_tex3(baseTex, NB_BASE_N, nb_fog_tilt(P, bp2)).x;
  float lowFBM;
  float base = nb_body_noise(b4, pw2, lowFBM);

  float kTop = nb_mix(NB_FOG_K_FLAT, NB_FOG_K_TALL, type);
  float wob = (b4.x - 0.5f) * 0.8f + (lowFBM - 0.5f) * 0.35f;
  float hiMod;
  if (withDetail != 0) {
    hiMod = nb_fog_detail(P, detTex, p, ky);
    wob = wob + (hiMod - 0.5f) * 0.4f * P.detailAmt;
  } else {
    // The largest lift the detail term could add, so the estimate never undercuts the full value.
    hiMod = 0.5f;
    wob = wob + 0.5f * 0.4f * P.detailAmt;
  }

  // Envelope: the dome top, roughened by the noise, and a fade toward the fog's full height.
  float a = (1.0f - hf) * kTop + wob - NB_FOG_WOB_MAX;
  float envM;
  if (P.fogFall <= 0.0f) {
    envM = nb_smoothstep(0.0f, NB_FOG_ENV_W, a) * (1.0f - nb_smoothstep(0.75f, 1.0f, hfAbs));
  } else {
    envM = nb_smoothstep(0.0f, NB_FOG_ENV_W, a) *
           (1.0f - nb_smoothstep(nb_mix(0.75f, 0.2f, P.fogFall), 1.0f, hfAbs)) *
           nb_expf(-NB_FOG_FALL_K * P.fogFall * hfAbs);
  }
  if (envM <= 0.0f) return tail;

  float cov = 0.55f + 0.4f * covL;
  float shape = nb_saturate(nb_remap(base * envM, 1.0f - cov, 1.0f, 0.0f, 1.0f) * (0.5f + 0.5f * cov));
  // Pooling: the fog thickens toward the ground, flat fog more so.
  float pool = (1.0f - nb_smoothstep(0.0f, NB_FOG_POOL_H, hf)) * (NB_FOG_POOL_A + NB_FOG_POOL_B * (1.0f - type)) *
               covL * envM;
  shape = shape + pool * (1.0f - shape);
  if (shape <= 0.0f) return tail;
  if (withDetail == 0) return nb_saturate(shape + tail);

  // Erosion by the detail noise, a little stronger toward the top of the fog.
  float wTop = nb_mix(0.8f, 1.15f, nb_smoothstep(0.5f, 1.0f, hfAbs));
  float fin = nb_saturate(nb_remap(shape, hiMod * P.detailAmt * NB_FOG_ERODE * wTop, 1.0f, 0.0f, 1.0f));
  if (fin <= 0.0f) return tail;
  if (tail > 0.0f) return nb_saturate(nb_powf_soft(fin, P.softExp) + tail);
  return nb_powf_soft(fin, P.softExp);
}
