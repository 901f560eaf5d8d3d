// Part of the CPU side of the shared renderer text; compiled only through nb_march.inl, and only with
// NB_CPU_SIMD (the CPU product with float texels and SSE4.1).
//
// Look-ahead for the view march. The density at a ray position t is a pure function of t (the point
// cam + d t and its slab height fraction), so the march may be handed values computed ahead of time
// as long as each is the one the scalar text would compute at that t. When the march asks for the
// density at t, the look-ahead evaluates t and the next positions of the same stride (t + dt, then
// + dt again: the additions the march itself performs) in one lane-parallel call, four or eight lanes
// wide, and answers the following requests from them while their positions match to the bit. Whatever the march does in
// between (a step out of the slab, a switch between coarse and fine, a bisection, a stop) costs at
// most the unused lanes, never a different value. The shading of a sample is memoised the same way
// on its light depth, which the march reuses between light marches.
//
// tests/renderer/cpu_simd_test.cpp renders every fixture and random records through this road and
// the scalar text and compares them to the bit.

// Up to eight positions of one stride with their densities (probes without detail, fine steps with it).
struct nb_cpu_run {
  nb_uint tb[8];  // bits of each lane's t
  float dens[8];
  int n;          // lanes filled
  int k;          // next lane to hand out
  int w;          // lanes of the next fill
};

// The fog light's probe densities of up to eight samples of one stride (one or two probes each).
struct nb_cpu_light_run {
  nb_uint tb[8];  // bits of each sample's t
  float dm[8][2];
  int n;          // samples filled
  int k;          // next sample to hand out
  int w;          // samples of the next fill
};

struct nb_cpu_ahead {
  nb3 cam;
  nb3 d;
  float invThick;
  float t1;
  nb_cpu_run probe;
  nb_cpu_run fine;
  nb_cpu_light_run light;
  // The sun term of the last shading: valid when haveSun, for light depth ldBits.
  int haveSun;
  nb_uint ldBits;
  nb3 sunLight;
  float occSun;  // exp(-0.15 tau) of the ambient occlusion without sky depth
};

NB_INLINE nb_uint nb_cpu_bits(float v) {
  nb_uint u;
  __builtin_memcpy(&u, &v, sizeof u);
  return u;
}

NB_INLINE void nb_cpu_ahead_init(NB_REF(nb_cpu_ahead) a, nb3 cam, nb3 d, float invThick, float t1) {
  a.cam = cam;
  a.d = d;
  a.invThick = invThick;
  a.t1 = t1;
  a.probe.n = 0;
  a.probe.k = 0;
  a.probe.w = 4;
  a.fine.n = 0;
  a.fine.k = 0;
  a.fine.w = 4;
  a.light.n = 0;
  a.light.k = 0;
  a.light.w = 0;
  a.haveSun = 0;
  a.ldBits = 0u;
  a.sunLight = nb3_make(0.0f, 0.0f, 0.0f);
  a.occSun = 0.0f;
}

// nb_march_density(P, baseTex, detTex, cam + d ts[j], hf(ts[j]), withDetail) into out[j] for j < n, in
// one call of `width` lanes (4, or 8 on the AVX2 road; n <= width).
NB_INLINE void nb_cpu_march_densities(const nb_cpu_ahead& a, NB_PARAMREF P, NB_TEXPTR baseTex, NB_TEXPTR detTex,
                                      const float* ts, int n, int width, int withDetail, float* out) {
  float xs[8], ys[8], zs[8];
  int lanes = 0;
  for (int j = 0; j < n; ++j) {
    const float hf = (nb_march_height(P, a.cam, a.d, ts[j]) - P.cloudBottom) * a.invThick;
    const nb3 p = a.cam + a.d * ts[j];
    xs[j] = p.x;
    ys[j] = p.y;
    zs[j] = p.z;
    if (hf > 0.0f && hf < 1.0f) lanes |= 1 << j;
  }
  for (int j = n; j < width; ++j) {  // unused lanes repeat the first point and are not evaluated
    xs[j] = xs[0];
    ys[j] = ys[0];
    zs[j] = zs[0];
  }
  const int fog = NB_FORMATION_OF(P) == NB_FORM_FOG;
  if (width == 4) {
    if (fog) {
      nb_cpu_fog_density_w4(P, baseTex, detTex, xs, ys, zs, withDetail, lanes, out);
    } else {
      nb_cpu_hero_density_w4(P, baseTex, detTex, xs, ys, zs, withDetail, lanes, out);
    }
  } else if (fog) {
    nb_cpu_fog_density_w8(P, baseTex, detTex, xs, ys, zs, withDetail, lanes, out);
  } else {
    nb_cpu_hero_density_w8(P, baseTex, detTex, xs, ys, zs, withDetail, lanes, out);
  }
}

// The densities at t and the following positions t + dt, ... that lie before t1, into r: r.w positions
// (four, or eight on the AVX2 road).
NB_INLINE void nb_cpu_run_fill(NB_REF(nb_cpu_run) r, const nb_cpu_ahead& a, NB_PARAMREF P, NB_TEXPTR baseTex,
                               NB_TEXPTR detTex, float t, float dt, int withDetail) {
  float ts[8];
  int n = 0;
  float tk = t;
  for (int j = 0; j < r.w; ++j) {
    if (j > 0) {
      tk = tk + dt;
      if (!(tk < a.t1)) break;
    }
    ts[j] = tk;
    r.tb[j] = nb_cpu_bits(tk);
    n = j + 1;
  }
  nb_cpu_march_densities(a, P, baseTex, detTex, ts, n, r.w, withDetail, r.dens);
  r.n = n;
  r.k = 0;
}

// The march's entry refinement: `levels` bisection steps of [ta, tb] on the detailed density, as the
// scalar text takes them, two levels per call: the middle and both middles the next level may take.
NB_INLINE void nb_cpu_bisect(const nb_cpu_ahead& a, NB_PARAMREF P, NB_TEXPTR baseTex, NB_TEXPTR detTex, int levels,
                             NB_REF(float) ta, NB_REF(float) tb) {
  for (int k = 0; k < levels; k += 2) {
    const float tm = (ta + tb) / 2.0f;
    const float ts[3] = {tm, (ta + tm) / 2.0f, (tm + tb) / 2.0f};
    float dm[8];
    nb_cpu_march_densities(a, P, baseTex, detTex, ts, k + 1 < levels ? 3 : 1, 4, 1, dm);
    int next;
    if (dm[0] > 0.0005f) {
      tb = tm;
      next = 1;
    } else {
      ta = tm;
      next = 2;
    }
    if (k + 1 >= levels) break;
    if (dm[next] > 0.0005f) {
      tb = ts[next];
    } else {
      ta = ts[next];
    }
  }
}

// The density at t from r, refilled from t when no look-ahead lane holds t.
NB_INLINE float nb_cpu_run_at(NB_REF(nb_cpu_run) r, const nb_cpu_ahead& a, NB_PARAMREF P, NB_TEXPTR baseTex,
                               NB_TEXPTR detTex, float t, float dt, int withDetail) {
  const nb_uint b = nb_cpu_bits(t);
  for (int j = r.k; j < r.n; ++j) {
    if (r.tb[j] == b) {
      r.k = j + 1;
      return r.dens[j];
    }
  }
  // A run the march used to its end is likely followed by a long one: the next fill looks twice as
  // far ahead, up to the road's lanes. A run cut short (a hit, a switch between coarse and fine, the
  // end of the slab) starts over at four.
  const int maxW = nb_cpu_width;
  r.w = (r.n == r.w && r.k == r.n) ? (2 * r.w < maxW ? 2 * r.w : maxW) : 4;
  nb_cpu_run_fill(r, a, P, baseTex, detTex, t, dt, withDetail);
  r.k = 1;
  return r.dens[0];
}

// The coarse probe at t: nb_march_density(..., 0), strides of dtC.
NB_INLINE float nb_cpu_ahead_probe(NB_REF(nb_cpu_ahead) a, NB_PARAMREF P, NB_TEXPTR baseTex, NB_TEXPTR detTex,
                                   float t, float dtC) {
  return nb_cpu_run_at(a.probe, a, P, baseTex, detTex, t, dtC, 0);
}

// The fine density at t: nb_march_density(..., 1), strides of dtF.
NB_INLINE float nb_cpu_ahead_fine(NB_REF(nb_cpu_ahead) a, NB_PARAMREF P, NB_TEXPTR baseTex, NB_TEXPTR detTex,
                                  float t, float dtF) {
  return nb_cpu_run_at(a.fine, a, P, baseTex, detTex, t, dtF, 1);
}

// nb_fog_light(P, baseTex, detTex, cam + d t, dens, hfSlab) for the fine sample at t, whose slab height
// fraction the march has worked out as hfSlab. The probe densities depend on t alone, so those of the
// samples t + dtF, t + 2 dtF, ... the march is likely to light next are evaluated in the same call,
// the probes of all samples side by side in the lanes, and handed out while the samples' t match to
// the bit. Like the density runs, a run used to its end makes the next one twice as long.
NB_INLINE float nb_cpu_fog_light(NB_REF(nb_cpu_ahead) a, NB_PARAMREF P, NB_TEXPTR baseTex, NB_TEXPTR detTex,
                                 float t, float dtF, float dens, float hfSlab) {
  nb_cpu_light_run& r = a.light;
  const int np = nb_fog_light_probes(P);
  const nb_uint b = nb_cpu_bits(t);
  int at = -1;
  for (int j = r.k; j < r.n; ++j) {
    if (r.tb[j] == b) {
      at = j;
      break;
    }
  }
  if (at < 0) {
    const int cap = nb_cpu_width / np;
    const int start = 4 / np;
    r.w = (r.w > 0 && r.n == r.w && r.k == r.n) ? (2 * r.w < cap ? 2 * r.w : cap) : start;
    float xs[8], ys[8], zs[8];
    int n = 0;
    float tk = t;
    for (int j = 0; j < r.w; ++j) {
      if (j > 0) {
        tk = tk + dtF;
        if (!(tk < a.t1)) break;
      }
      const float hf = (nb_march_height(P, a.cam, a.d, tk) - P.cloudBottom) * a.invThick;
      const nb3 p = a.cam + a.d * tk;
      const float col = nb_fog_light_col(P, hf);
      for (int k = 0; k < np; ++k) {
        const nb3 q = nb_fog_light_at(P, p, col, k);
        xs[j * np + k] = q.x;
        ys[j * np + k] = q.y;
        zs[j * np + k] = q.z;
      }
      r.tb[j] = nb_cpu_bits(tk);
      n = j + 1;
    }
    const int used = n * np;
    const int width = used > 4 ? 8 : 4;
    for (int j = used; j < width; ++j) {  // unused lanes repeat the first probe and are not evaluated
      xs[j] = xs[0];
      ys[j] = ys[0];
      zs[j] = zs[0];
    }
    float out[8];
    if (width == 4) {
      nb_cpu_fog_density_w4(P, baseTex, detTex, xs, ys, zs, 0, (1 << used) - 1, out);
    } else {
      nb_cpu_fog_density_w8(P, baseTex, detTex, xs, ys, zs, 0, (1 << used) - 1, out);
    }
    for (int j = 0; j < n; ++j) {
      r.dm[j][0] = out[j * np];
      r.dm[j][1] = np == 2 ? out[j * np + 1] : 0.0f;
    }
    r.n = n;
    at = 0;
  }
  r.k = at + 1;
  return nb_fog_light_sum(P, nb_fog_light_col(P, hfSlab), dens, r.dm[at][0], r.dm[at][1]);
}

// nb_shade with its sun term (everything that depends on the light depth, given the pixel's record and
// view ray) kept from the last call of the same pixel with the same light depth; the rest is the
// scalar text's, operation for operation.
NB_INLINE nb3 nb_cpu_shade(NB_REF(nb_cpu_ahead) sa, NB_PARAMREF P, float lightDepth, float cosSun, float hf,
                           float skyDepth) {
  const nb_uint ldb = nb_cpu_bits(lightDepth);
  if (sa.haveSun == 0 || sa.ldBits != ldb) {
    float tau = P.sigmaL * lightDepth;
    float pw = P.powderAmt * (0.5f - 0.5f * cosSun);
    float beerPrev = nb_expf(-2.0f * tau);
    float a = 1.0f;
    float l1 = 0.0f;
    float lms = 0.0f;
    for (int n = 0; n < 3; ++n) {
      float beer = nb_expf(-tau * a);
      float powder = 1.0f - beerPrev;
      beerPrev = beer;
      float energy = beer * nb_mix(1.0f, 2.0f * powder, pw);
      float phase = 0.7f * nb_hg(cosSun, P.gForward * a) + 0.3f * nb_hg(cosSun, -0.2f * a);
      float term = a * energy * phase;
      if (n == 0) l1 = term;
      lms = lms + term;
      a = a * 0.5f;
    }
    float lsun = nb_mix(l1, lms, P.fluff);
    sa.sunLight = nb3_make(P.sunR, P.sunG, P.sunB) * lsun;
    sa.occSun = nb_expf(-0.15f * tau);
    sa.ldBits = ldb;
    sa.haveSun = 1;
  }
  const nb3 sunLight = sa.sunLight;

  nb3 amb = nb_mix3(nb3_make(P.gndR, P.gndG, P.gndB), nb3_make(P.skyR, P.skyG, P.skyB), hf);
  float occ;
  if (skyDepth >= 0.0f) {
    occ = nb_mix(0.45f, 1.0f, hf) * (0.3f + 0.7f * nb_expf(-0.6f * P.sigmaL * skyDepth));
  } else {
    occ = nb_mix(0.45f, 1.0f, hf) * (0.5f + 0.5f * sa.occSun);
  }

  if (P.lmOn != 0 && NB_FORMATION_OF(P) == NB_FORM_HERO) {
    nb3 ambR =
        nb_mix3(nb3_make(P.lrGndR, P.lrGndG, P.lrGndB), nb3_make(P.lrSkyR, P.lrSkyG, P.lrSkyB), hf);
    float s = nb_lm_luma(sunLight);
    float aR = nb_lm_luma(ambR);
    float x = nb_lm_luma(amb) / (aR + 1e-6f) - 1.0f;
    float lift = 0.5f * (x + nb_sqrtf(x * x + NB_LM_D2));
    float k = aR * occ * (NB_LM_C + lift) + 1e-6f;
    float e = 1.0f - P.lmG;
    float w = P.lmG * s / nb_fmaxf(s * (P.lmG + e * e) + P.lmG * k, 1e-30f);
    amb = nb_mix3(amb, ambR, w);
  }
  return sunLight + amb * occ;
}
