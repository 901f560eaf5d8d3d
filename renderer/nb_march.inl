// Part of the shared renderer text; compiled only through nb_shared.inl.
//
// The per-pixel ray march: camera ray and sky, the stretch of the ray that can hold cloud or fog,
// adaptive coarse/fine stepping with light reuse and early termination, then haze and the stylised
// look. One call renders one layer pixel for one frame or shutter sample.

// ---------------------------------------------------------------------------------------------------
// Pixel noise
// ---------------------------------------------------------------------------------------------------

// Interleaved gradient noise: a cheap per-pixel value in [0, 1) whose neighbours differ a lot, so the
// start jitter of adjacent hero rays breaks up banding instead of drawing it.
NB_INLINE float nb_ign(int x, int y) {
  return nb_fract(52.9829189f * nb_fract(0.06711056f * (float)x + 0.00583715f * (float)y));
}

// ---------------------------------------------------------------------------------------------------
// Segments: where along the ray (t, scene units, d a unit vector) cloud or fog can be.
// ---------------------------------------------------------------------------------------------------

// Interval of the ray inside the heroes' bounding sphere; [0, 0] when missed or behind the camera.
NB_INLINE void nb_hero_sphere_segment(NB_PARAMREF P, nb3 cam, nb3 d, NB_REF(float) t0,
                                      NB_REF(float) t1) {
  t0 = 0.0f;
  t1 = 0.0f;
  nb3 o = cam - nb3_make(P.bsX, P.bsY, P.bsZ);
  float b = nb_dot(o, d);
  float c = nb_dot(o, o) - P.bsR * P.bsR;
  float disc = b * b - c;
  if (!(disc > 0.0f)) return;  // also a NaN from a degenerate record
  float sq = nb_sqrtf(disc);
  float tf = -b + sq;
  if (tf <= 0.0f) return;  // sphere behind the camera
  float tn = -b - sq;
  t0 = tn > 0.0f ? tn : 0.0f;  // camera inside the sphere starts at 0
  t1 = tf;
}

// Interval of the ray through the union of the heroes' bounding ellipsoids, from the nearest entry to
// the farthest exit (gaps between heroes included); [0, 0] when every ellipsoid is missed.
NB_INLINE void nb_hero_segment(NB_PARAMREF P, nb3 cam, nb3 d, NB_REF(float) t0, NB_REF(float) t1) {
  t0 = 0.0f;
  t1 = 0.0f;
  nb3 o = cam;
  nb3 dd = d;
  if (P.rotOn != 0) {
    o = nb_hero_local(P, cam);
    dd = nb_hero_local_dir(P, d);
  }
  float lobeW = nb_saturate((P.cloudType - 0.85f) / 0.15f);
  int lobes = lobeW > 0.0f ? 1 : 0;
  float tn = 3.0e38f;
  float tf = -3.0e38f;
  int hit = 0;
  int n = P.count < NB_MAX_HERO ? P.count : NB_MAX_HERO;
  for (int i = 0; i < n; ++i) {
    float H = P.heroRy[i];
    float vr = 0.65f * H * (1.0f - 0.20f * lobeW);
    float ax = NB_HERO_BOUND_MUL * P.heroRx[i];
    float ay = NB_HERO_BOUND_MUL * vr;
    float az = NB_HERO_BOUND_MUL * P.heroRz[i];
    if (lobes != 0) {
      // Lobes sit on the upper flanks and can poke out of the plain envelope's bound.
      float rm = 0.5f * (P.heroRx[i] + P.heroRz[i]);
      ax = nb_fmaxf(ax, 0.55f * P.heroRx[i] + 0.75f * rm);
      ay = nb_fmaxf(ay, 0.55f * vr + 0.95f * rm);
      az = nb_fmaxf(az, 0.55f * P.heroRz[i] + 0.75f * rm);
    }
    float cy = P.heroY[i] + 0.35f * H;
    nb3 os = nb3_make((o.x - P.heroX[i]) / ax, (o.y - cy) / ay, (o.z - P.heroZ[i]) / az);
    nb3 ds = nb3_make(dd.x / ax, dd.y / ay, dd.z / az);
    float qa = nb_dot(ds, ds);
    float qb = nb_dot(os, ds);
    float qc = nb_dot(os, os) - 1.0f;
    float disc = qb * qb - qa * qc;
    if (!(disc > 0.0f) || !(qa > 0.0f)) continue;
    float sq = nb_sqrtf(disc);
    float ta = (-qb - sq) / qa;
    float tb = (-qb + sq) / qa;
    if (tb <= 0.0f) continue;
    hit = 1;
    tn = nb_fminf(tn, ta);
    tf = nb_fmaxf(tf, tb);
  }
  if (hit != 0) {
    t0 = tn > 0.0f ? tn : 0.0f;
    t1 = tf;
  }
}

// Narrows [ta, tb] to where o + d t lies between lo and hi on one axis; 1 when something is left.
// A ray (nearly) parallel to the slab keeps its interval when it runs inside, and loses it otherwise.
NB_INLINE int nb_slab_clip(float o, float d, float lo, float hi, NB_REF(float) ta, NB_REF(float) tb) {
  if (-1e-6f < d && d < 1e-6f) return (lo < o && o < hi) ? 1 : 0;
  float s1 = (lo - o) / d;
  float s2 = (hi - o) / d;
  float tmin = nb_fminf(s1, s2);
  float tmax = nb_fmaxf(s1, s2);
  ta = nb_fmaxf(ta, tmin);
  tb = nb_fminf(tb, tmax);
  return tb > ta ? 1 : 0;
}

// Interval of the ray through the fog box (the slab's height range over the fog's horizontal extent,
// in the cloud's local frame); [0, 0] when missed.
NB_INLINE void nb_fog_segment(NB_PARAMREF P, nb3 cam, nb3 d, NB_REF(float) t0, NB_REF(float) t1) {
  t0 = 0.0f;
  t1 = 0.0f;
  nb3 o = cam;
  nb3 dd = d;
  if (P.rotOn != 0) {
    o = nb_hero_local(P, cam);
    dd = nb_hero_local_dir(P, d);
  }
  float ta = 0.0f;
  float tb = 1.0e9f;
  if (nb_slab_clip(o.y, dd.y, P.cloudBottom, P.cloudBottom + P.cloudThick, ta, tb) == 0) return;
  if (nb_slab_clip(o.x, dd.x, P.fogX0, P.fogX1, ta, tb) == 0) return;
  if (nb_slab_clip(o.z, dd.z, P.fogZ0, P.fogZ1, ta, tb) == 0) return;
  if (tb <= 0.0f) return;
  t0 = ta;
  t1 = tb;
}

// ---------------------------------------------------------------------------------------------------
// Fog light
// ---------------------------------------------------------------------------------------------------

// Optical depth from a fog sample up to the top of the fog along the sun direction, estimated from
// the sample's own density and one or two detail-free probes on the slanted column toward the sun.
// The pieces below make up nb_fog_light; the CPU product evaluates the probes of several samples
// together (nb_cpu_march.inl) from the same pieces.

// Probes on the column: two at the High and Ultra step counts, one below.
NB_INLINE int nb_fog_light_probes(NB_PARAMREF P) { return P.steps < 96 ? 1 : 2; }

// Length of the column from a sample at slab height fraction hfSlab up to the fog's top.
NB_INLINE float nb_fog_light_col(NB_PARAMREF P, float hfSlab) {
  float above = nb_fmaxf(P.heroRy[0] - hfSlab * P.cloudThick, 0.0f);
  float sinEl = nb_fmaxf(P.sunY, 0.25f);  // a low sun would make the column endless
  return above / sinEl;
}

// Position of probe k on the column of length col above p.
NB_INLINE nb3 nb_fog_light_at(NB_PARAMREF P, nb3 p, float col, int k) {
  nb3 sun = nb3_make(P.sunX, P.sunY, P.sunZ);
  float f = nb_fog_light_probes(P) == 1 ? 0.5f : (k == 0 ? 0.3f : 0.7f);
  return p + sun * (f * col);
}

// The optical depth from the sample's density and the probes' densities d1 (and d2).
NB_INLINE float nb_fog_light_sum(NB_PARAMREF P, float col, float dens, float d1, float d2) {
  if (nb_fog_light_probes(P) == 1) return col * (0.5f * dens + 0.5f * d1);
  return col * (0.4f * dens + 0.35f * d1 + 0.25f * d2);
}

NB_INLINE float nb_fog_light(NB_PARAMREF P, NB_TEXPTR baseTex, NB_TEXPTR detTex, nb3 p, float dens,
                             float hfSlab) {
  float col = nb_fog_light_col(P, hfSlab);
  float d1 = nb_fog_density(P, baseTex, detTex, nb_fog_light_at(P, p, col, 0), 0);
  float d2 = 0.0f;
  if (nb_fog_light_probes(P) == 2) d2 = nb_fog_density(P, baseTex, detTex, nb_fog_light_at(P, p, col, 1), 0);
  return nb_fog_light_sum(P, col, dens, d1, d2);
}

// ---------------------------------------------------------------------------------------------------
// Step sizes and jitter
// ---------------------------------------------------------------------------------------------------

// The step plan of one march over a segment of length segLen.
struct nb_march_steps {
  int n;        // base step count; it also sets the iteration cap
  float dtF;    // fine step
  float dtC;    // coarse step (NB_COARSE_MUL fine steps)
  int maxIter;  // loop passes allowed
};

// k * steps, at most hi, without integer overflow for any steps.
NB_INLINE int nb_steps_cap(int steps, int k, int hi) {
  if (steps >= hi / k) return hi;
  if (steps < -(hi / k)) return -hi;  // only a degenerate record gets here
  return steps * k;
}

// Integer part of q, plus one, saturating (a degenerate q must not overflow the count).
NB_INLINE int nb_count_plus1(float q) {
  int n = nb_ftoi_sat(q);
  return n < 2147483647 ? n + 1 : n;
}

// Step counts for a segment: a base count per unit of `steps`, raised so that no step is longer than
// a fraction of the slab's thickness and, for heroes, no fine step is longer than the detail texture
// can resolve, each rule under its own cap. The fine step splits the segment into 2 N steps. With
// posterised shading the fine step follows segLen continuously (no integer parts) so that the band
// edges do not jump between neighbouring pixels; N stays integral for the iteration cap.
NB_INLINE nb_march_steps nb_march_step_sizes(NB_PARAMREF P, float segLen, int hero) {
  const int steps = nb_march_step_count(P);
  float stepsF = (float)steps;
  float maxStep;
  int cap;
  int n;
  if (hero != 0) {
    n = nb_ftoi_sat(stepsF * NB_HERO_STEP_MUL);
    maxStep = P.cloudThick * (1.0f / 12.0f);
    cap = nb_steps_cap(steps, 4, 512);
  } else {
    n = nb_ftoi_sat(stepsF * NB_FOG_STEP_MUL);
    maxStep = P.cloudThick * NB_FOG_STEP_DIV;
    // As built, the fog cap equals the base count, so the slab rule cannot raise a fog N.
    cap = nb_steps_cap(steps, 2, 512);
  }
  float slabQ = segLen / maxStep;
  int need = nb_count_plus1(slabQ);
  if (need > n) n = need < cap ? need : cap;

  float heroQ = 0.0f;
  int capH = 0;
  if (hero != 0) {
    float stepsPerTile = NB_HERO_STEPS_PER_DET * (stepsF / 48.0f);
    float heroStep = 1.0f / (P.detFreq * stepsPerTile);
    heroQ = segLen / (heroStep * NB_FINE_MUL);
    capH = nb_steps_cap(steps, 8, 1024);
    int needH = nb_count_plus1(heroQ);
    if (needH > n) n = needH < capH ? needH : capH;
  }

  nb_march_steps s;
  s.n = n;
  s.dtF = segLen / ((float)n * NB_FINE_MUL);
  if (P.posterize > 0) {
    float nf = stepsF * (hero != 0 ? NB_HERO_STEP_MUL : NB_FOG_STEP_MUL);
    if (slabQ > nf) nf = nb_fminf(slabQ, (float)cap);
    if (hero != 0 && heroQ > nf) nf = nb_fminf(heroQ, (float)capH);
    s.dtF = segLen / (nf * NB_FINE_MUL);
  }
  s.dtC = s.dtF * NB_COARSE_MUL;
  int it = nb_ftoi_sat((float)n * NB_FINE_MUL * NB_MAXITER_MUL);
  s.maxIter = it < 2147483647 - 32 ? it + 32 : 2147483647;
  return s;
}

// Start jitter of a pixel, in units of a step: spread over NB_JIT_SPAN of a step to hide banding,
// fixed at the middle of the step for the posterised look (its band edges must not shimmer).
NB_INLINE float nb_march_jitter(NB_PARAMREF P, int lx, int ly, int hero) {
  if (P.posterize > 0) return 0.5f;
  float noise01;
  if (hero == 0 && NB_FOG_DITHER != 0) {
    noise01 = nb_hash01(nb_hash2i(lx, ly, 7u));
  } else {
    noise01 = nb_ign(lx, ly);
  }
  return (0.5f - 0.5f * NB_JIT_SPAN) + NB_JIT_SPAN * noise01;
}

// ---------------------------------------------------------------------------------------------------
// The march
// ---------------------------------------------------------------------------------------------------

// Height of the ray point at t in the frame the slab is defined in.
NB_INLINE float nb_march_height(NB_PARAMREF P, nb3 cam, nb3 d, float t) {
  if (P.rotOn != 0) return nb_hero_local_y(P, cam + d * t);
  return P.camY + d.y * t;
}

// Density at p, or 0 outside the slab (0 < hf < 1).
NB_INLINE float nb_march_density(NB_PARAMREF P, NB_TEXPTR baseTex, NB_TEXPTR detTex, nb3 p, float hf,
                                 int withDetail) {
  if (hf > 0.0f && hf < 1.0f) return nb_density(P, baseTex, detTex, p, hf, withDetail);
  return 0.0f;
}

#if defined(NB_CPU_SIMD)
#include "nb_cpu_march.inl"
#endif

NB_INLINE nb_out nb_render_pixel(NB_PARAMREF P, NB_TEXPTR baseTex, NB_TEXPTR detTex, int lx, int ly) {
  // 1. Camera ray and sky.
  float ndcX = (((float)lx + 0.5f) / (float)P.layerW) * 2.0f - 1.0f;
  float ndcY = 1.0f - (((float)ly + 0.5f) / (float)P.layerH) * 2.0f;
  nb3 fwd = nb3_make(P.fwdX, P.fwdY, P.fwdZ);
  nb3 right = nb3_make(P.rightX, P.rightY, P.rightZ);
  nb3 up = nb3_make(P.upX, P.upY, P.upZ);
  nb3 d = nb_normalize(fwd + right * (ndcX * P.tanHalfX) + up * (ndcY * P.tanHalfY));
  nb3 sky = nb_sky(P, d);

  nb_out r;
  r.cloud = sky;
  r.alpha = 0.0f;
  r.sky = sky;
  r.other = nb3_make(0.0f, 0.0f, 0.0f);
  r.xb = -1.0f;
  r.xa = -1.0f;
  if (!(P.sigma > 0.0f)) return r;

  // 2. Segment.
  nb3 cam = nb3_make(P.camX, P.camY, P.camZ);
  const int hero = NB_FORMATION_OF(P) == NB_FORM_HERO ? 1 : 0;
  const int fog = NB_FORMATION_OF(P) == NB_FORM_FOG ? 1 : 0;
  float t0 = 0.0f;
  float t1 = 0.0f;
  float segLen = 0.0f;
  float heroS0 = 0.0f;
  if (fog != 0) {
    nb_fog_segment(P, cam, d, t0, t1);
    segLen = t1 - t0;
  } else if (hero != 0) {
    float s0, s1;
    nb_hero_sphere_segment(P, cam, d, s0, s1);
    if (!(s1 > s0)) return r;
    nb_hero_segment(P, cam, d, t0, t1);
    t0 = nb_fmaxf(t0, s0);
    t1 = nb_fminf(t1, s1);
    // The step plan follows the sphere's chord, so hero samples sit on one grid from the sphere
    // entry whatever part of it the hero interval keeps.
    segLen = s1 - s0;
    heroS0 = s0;
  }
  if (!(t1 > t0)) return r;

  // 3.-4. Step sizes and jitter.
  nb_march_steps st = nb_march_step_sizes(P, segLen, hero);
  const float dtF = st.dtF;
  const float dtC = st.dtC;
  const float jitter = nb_march_jitter(P, lx, ly, hero);

  // 5. Start.
  nb3 sun = nb3_make(P.sunX, P.sunY, P.sunZ);
  float cosSun = nb_dot(d, sun);
  float invThick = 1.0f / P.cloudThick;
  float invShade = 1.0f / P.shadeThick;
  float t;
  float tDone;
  if (hero != 0) {
    t = heroS0 + jitter * dtC;
    if (t < t0) t = t + (nb_floorf((t0 - t) / dtC) + 1.0f) * dtC;
    tDone = heroS0;
  } else {
    t = t0 + jitter * dtC;
    tDone = t0;
  }
  const int useAcc = P.lightSkipAcc;
#if defined(NB_CPU_SIMD)
  // The CPU product evaluates the march's densities several positions ahead (nb_cpu_march.inl).
  nb_cpu_ahead ahead;
  nb_cpu_ahead_init(ahead, cam, d, invThick, t1);
#endif

  // 6. March.
  float T = 1.0f;
  nb3 L = nb3_make(0.0f, 0.0f, 0.0f);
  float distAcc = 0.0f;
  int fine = 0;
  int emptyRun = 0;
  int wasDense = 0;
  float lastLd = 0.0f;
  int haveLd = 0;
  float skipAcc = 0.0f;
  for (int iter = 0; iter < st.maxIter && t < t1; ++iter) {
    float h = nb_march_height(P, cam, d, t);
    float hf = (h - P.cloudBottom) * invThick;

    if (fine == 0) {
      // Coarse probing without detail; on a hit, step back one coarse step (never behind what the
      // fine march has already covered) and re-enter finely.
#if defined(NB_CPU_SIMD)
      float probe = nb_cpu_ahead_probe(ahead, P, baseTex, detTex, t, dtC);
#else
      float probe = nb_march_density(P, baseTex, detTex, cam + d * t, hf, 0);
#endif
      if (probe > 0.0005f) {
        fine = 1;
        emptyRun = 0;
        float back = nb_fmaxf(t - dtC, tDone);
        t = back + jitter * dtF;
      } else {
        t = t + dtC;
      }
      continue;
    }

    if (hf <= 0.0f || hf >= 1.0f) {
      t = t + dtF;
      tDone = t;
      emptyRun = emptyRun + 1;
      wasDense = 0;
      if (useAcc != 0) skipAcc = 1.0f;
      if (emptyRun >= NB_EMPTY_RUN) fine = 0;
      continue;
    }

    nb3 p = cam + d * t;
#if defined(NB_CPU_SIMD)
    float dens = nb_cpu_ahead_fine(ahead, P, baseTex, detTex, t, dtF);
#else
    float dens = nb_density(P, baseTex, detTex, p, hf, 1);
#endif
    if (dens <= 0.0005f) {
      emptyRun = emptyRun + 1;
      wasDense = 0;
      if (useAcc != 0) skipAcc = 1.0f;
      if (emptyRun >= NB_EMPTY_RUN) fine = 0;
      t = t + dtF;
      tDone = t;
      continue;
    }

    if (P.posterize > 0 && wasDense == 0) {
      // Entry refinement: bisect the last fine step for the surface so that band edges follow the
      // cloud's outline instead of the step grid.
      float ta = t - dtF;
      float tb = t;
#if defined(NB_CPU_SIMD)
      nb_cpu_bisect(ahead, P, baseTex, detTex, 4, ta, tb);
#else
      for (int k = 0; k < 4; ++k) {
        float tm = (ta + tb) / 2.0f;
        float hfm = (nb_march_height(P, cam, d, tm) - P.cloudBottom) * invThick;
        float dm = nb_march_density(P, baseTex, detTex, cam + d * tm, hfm, 1);
        if (dm > 0.0005f) {
          tb = tm;
        } else {
          ta = tm;
        }
      }
#endif
      t = (ta + tb) / 2.0f + dtF / 2.0f;
      if (t >= t1) break;
      h = nb_march_height(P, cam, d, t);
      hf = (h - P.cloudBottom) * invThick;
      p = cam + d * t;
#if defined(NB_CPU_SIMD)
      dens = nb_cpu_ahead_fine(ahead, P, baseTex, detTex, t, dtF);
#else
      dens = nb_march_density(P, baseTex, detTex, p, hf, 1);
#endif
      if (dens <= 0.0005f) {
        // Stays fine whatever emptyRun has reached: the surface is within a step.
        emptyRun = emptyRun + 1;
        if (useAcc != 0) skipAcc = 1.0f;
        t = t + dtF;
        tDone = t;
        continue;
      }
    }

    emptyRun = 0;
    wasDense = 1;

    float Tstep = nb_expf(-(dens * P.sigma) * dtF);
    float wgt = T * (1.0f - Tstep);

    // Light: a fresh light depth unless the weight skipped since the last one is still negligible.
    int mustMarch = useAcc != 0 ? (skipAcc + wgt >= P.lightSkipW ? 1 : 0)
                                : (wgt >= P.lightSkipW ? 1 : 0);
    float ld;
    if (mustMarch != 0 || haveLd == 0) {
      if (fog != 0) {
#if defined(NB_CPU_SIMD)
        ld = nb_cpu_fog_light(ahead, P, baseTex, detTex, t, dtF, dens, hf);
#else
        ld = nb_fog_light(P, baseTex, detTex, p, dens, hf);
#endif
      } else {
        ld = nb_light_march(P, baseTex, detTex, p, hf);
      }
      lastLd = ld;
      haveLd = 1;
      skipAcc = 0.0f;
    } else {
      ld = lastLd;
      skipAcc = skipAcc + wgt;
    }

    // Height fraction of the ambient shading.
    float hfA;
    if (hero != 0) {
      if (P.rotOn != 0) {
        hfA = nb_saturate((p.y - P.ambBottom) * P.ambInvThick);  // world height when rotated
      } else {
        hfA = nb_saturate((h - P.shadeBottom) * invShade);
      }
    } else if (P.fogTailA > 0.0f) {
      hfA = nb_saturate((h - P.cloudBottom) / P.fogCrestThick);
    } else {
      hfA = hf;
    }

    // Fog with variation is darkened by the fog above the sample (sky occlusion).
    float skyD = -1.0f;
    if (fog != 0 && P.fogVar == 1) {
      float above = P.heroRy[0] - hf * P.cloudThick;
      skyD = above > 0.0f ? above * dens : 0.0f;
    }

#if defined(NB_CPU_SIMD)
    nb3 S = nb_cpu_shade(ahead, P, ld, cosSun, hfA, skyD);
#else
    nb3 S = nb_shade(P, ld, cosSun, hfA, skyD);
#endif
    L = L + S * wgt;
    distAcc = distAcc + wgt * t;
    T = T * Tstep;
    if (T < NB_TERM_T) break;
    t = t + dtF;
    tDone = t;
  }

  // 7. Resolve.
  float alpha = 1.0f - T;
  if (alpha < 1e-4f) return r;
  nb3 c = L * (1.0f / alpha);
  if (fog != 0 && P.fogTintOn == 1) c = nb3_make(c.x * P.fogTR, c.y * P.fogTG, c.z * P.fogTB);
#if NB_FAST_TERM
  if (T < NB_TERM_T) alpha = 1.0f;  // stopped on opacity: what is left behind would not show
#endif
  float meanDist = distAcc / alpha;
  float hazeF = 1.0f - nb_expf(-meanDist * P.hazeK);
  c = nb_mix3(c, sky, hazeF);

  float wobN = 0.5f;
  float dapN = 0.5f;
  float tmpN = 0.5f;
  if (P.posterize > 0) {
    // Style noise at the cloud's mean depth, scaled with distance so the brush stays screen-sized.
    nb3 pm = cam + d * meanDist;
    float wf = 4.0f / nb_fmaxf(meanDist, 50.0f);
    nb4 w4 = nb_tex3(detTex, NB_DET_N,
                     nb3_make((pm.x + P.detOffX) * wf * 0.4f + 0.5f, (pm.y + P.detOffY) * wf * 1.2f + 0.25f,
                              (pm.z + P.detOffZ) * wf * 0.4f + 0.75f));
    wobN = w4.x;
    nb4 w5 = nb_tex3(detTex, NB_DET_N,
                     nb3_make((pm.x + P.detOffX) * wf * 0.9f + 0.13f, (pm.y + P.detOffY) * wf * 2.2f + 0.61f,
                              (pm.z + P.detOffZ) * wf * 0.9f + 0.37f));
    dapN = w5.y;
    tmpN = w5.z;
  }
  c = nb_style_color(P, c, wobN, dapN, tmpN, sky, hazeF, r.other, r.xb);
  if (P.posterize > 0) r.xa = alpha;
  alpha = nb_style_alpha(P, alpha, dapN);
  r.cloud = c;
  r.alpha = alpha;
  return r;
}
