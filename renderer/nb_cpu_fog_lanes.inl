// Part of the CPU side of the shared renderer text; included by nb_cpu_hero.inl once per lane width
// (NB_W 4 with SSE4.1, NB_W 8 with AVX2), never on its own, after nb_cpu_hero_lanes.inl of the same
// width (whose lane helpers it shares).
//
// The lane-parallel twin of nb_fog_density: NB_W points in one call, one per lane, as the view march's
// look-ahead asks for them (nb_cpu_march.inl). Each lane performs exactly the float operations of the
// scalar text in the same order; the library calls (expf, powf) run lane by lane through the scalar
// text itself and the texel samples go in batches (nb_cpu_simd.inl). tests/renderer/cpu_simd_test.cpp
// proves both widths equal to the scalar text.

// The lanes of a bit mask as a vector mask.
NB_INLINE NB_VF NB_LNAME(nb_l_lanes)(int lanes) {
  return nb_vasf(nb_vieq(nb_viand(NB_VISET(lanes), NB_VLANEBIT), NB_VLANEBIT));
}

// nb_fog_top per lane.
NB_INLINE NB_VF nb_l_fog_top(NB_PARAMREF P, NB_VF X, NB_VF Z) {
  const NB_VF one = NB_VSET(1.0f), zero = NB_VSET(0.0f);
  if (P.count <= 1) {
    NB_VF u = nb_vdiv(nb_vsub(X, NB_VSET(P.heroX[0])), NB_VSET(P.heroRx[0]));
    NB_VF w = nb_vdiv(nb_vsub(Z, NB_VSET(P.heroZ[0])), NB_VSET(P.heroRz[0]));
    NB_VF r2 = nb_vadd(nb_vmul(u, u), nb_vmul(w, w));
    NB_VF h = nb_vmul(NB_VSET(P.heroRy[0]), nb_vsqrt(nb_vsub(one, r2)));
    return nb_vand(h, nb_vlt(r2, one));
  }
  const float inv = 1.0f / P.heroRy[0];
  const float k = NB_FOG_UNION_K;
  NB_VF H = zero;
  int n = nb_hero_n(P);
  for (int i = 0; i < n; ++i) {
    NB_VF u = nb_vdiv(nb_vsub(X, NB_VSET(P.heroX[i])), NB_VSET(P.heroRx[i]));
    NB_VF w = nb_vdiv(nb_vsub(Z, NB_VSET(P.heroZ[i])), NB_VSET(P.heroRz[i]));
    NB_VF r2 = nb_vadd(nb_vmul(u, u), nb_vmul(w, w));
    NB_VF in = nb_vlt(r2, one);
    if (nb_vmask(in) == 0) continue;
    NB_VF h = nb_vmul(nb_vmul(NB_VSET(P.heroRy[i]), nb_vsqrt(nb_vsub(one, r2))), NB_VSET(inv));
    NB_VF d = nb_vandnot(NB_VSET(-0.0f), nb_vsub(h, H));
    NB_VF hh = nb_l_fmax(nb_vdiv(nb_vsub(NB_VSET(k), d), NB_VSET(k)), zero);
    NB_VF Hn = nb_vadd(nb_l_fmax(h, H), nb_vmul(nb_vmul(nb_vmul(hh, hh), NB_VSET(k)), NB_VSET(0.25f)));
    H = nb_vblend(H, Hn, in);
  }
  return nb_vmul(NB_VSET(P.heroRy[0]), H);
}

// nb_fog_tilt per lane, in place.
NB_INLINE void nb_l_fog_tilt(NB_PARAMREF P, NB_VF& x, NB_VF& y, NB_VF& z) {
  if (P.fogVar == 0) return;
  const NB_VF rx = nb_vadd(nb_vsub(nb_vmul(NB_VSET(0.8529246f), x), nb_vmul(NB_VSET(0.1761930f), y)),
                           nb_vmul(NB_VSET(0.4914017f), z));
  const NB_VF ry = nb_vsub(nb_vadd(nb_vmul(NB_VSET(0.3931453f), x), nb_vmul(NB_VSET(0.8360956f), y)),
                           nb_vmul(NB_VSET(0.3825975f), z));
  const NB_VF rz = nb_vadd(nb_vadd(nb_vmul(NB_VSET(-0.3434478f), x), nb_vmul(NB_VSET(0.5195191f), y)),
                           nb_vmul(NB_VSET(0.7823960f), z));
  x = rx;
  y = ry;
  z = rz;
}

// nb_fog_detail per lane, both detail samples of the points in one batch.
NB_INLINE NB_VF nb_l_fog_detail(NB_PARAMREF P, NB_TEXPTR detTex, NB_VF X, NB_VF Y, NB_VF Z, float ky) {
  NB_VF dx = nb_vmul(nb_vadd(X, NB_VSET(P.detOffX)), NB_VSET(P.detFreq));
  NB_VF dy = nb_vmul(nb_vmul(nb_vadd(Y, NB_VSET(P.detOffY)), NB_VSET(P.detFreq)), NB_VSET(ky));
  NB_VF dz = nb_vmul(nb_vadd(Z, NB_VSET(P.detOffZ)), NB_VSET(P.detFreq));
  // nb_det_pos2 per lane.
  NB_VF ex = nb_vadd(nb_vmul(NB_VSET(2.9f), dx), NB_VSET(0.31f));
  NB_VF ey = nb_vadd(nb_vmul(NB_VSET(2.9f), dy), NB_VSET(0.17f));
  NB_VF ez = nb_vadd(nb_vmul(NB_VSET(2.9f), dz), NB_VSET(0.43f));
  nb_l_fog_tilt(P, dx, dy, dz);
  nb_l_fog_tilt(P, ex, ey, ez);
  __m128 d[2 * NB_W];
  nb_vtex3x2<NB_DET_N>(detTex, dx, dy, dz, ex, ey, ez, d);
  const NB_VF one = NB_VSET(1.0f);
  return nb_vadd(nb_vmul(NB_VSET(0.6f), nb_vsub(one, nb_l_octaves3(d, one))),
                 nb_vmul(NB_VSET(0.4f), nb_vsub(one, nb_l_octaves3(d + NB_W, one))));
}

// nb_fog_density(P, baseTex, detTex, (px[j], py[j], pz[j]), withDetail) for the lanes j < NB_W set in
// `lanes`, into out; lanes not set give 0 (their texels may be read, as any position is safe to sample).
NB_INLINE void NB_LNAME(nb_cpu_fog_density)(NB_PARAMREF P, NB_TEXPTR baseTex, NB_TEXPTR detTex, const float* px,
                                            const float* py, const float* pz, int withDetail, int lanes,
                                            float* out) {
  const NB_VF one = NB_VSET(1.0f), half = NB_VSET(0.5f), zero = NB_VSET(0.0f);
  NB_VF X = NB_VLOAD(px), Y = NB_VLOAD(py), Z = NB_VLOAD(pz);
  if (P.rotOn) nb_l_hero_local(P, X, Y, Z);
  // Lanes still to compute (live) and lanes whose value is already settled (at `res`).
  NB_VF live = NB_LNAME(nb_l_lanes)(lanes);
  NB_VF res = zero;
  NB_VF Htop = nb_l_fog_top(P, X, Z);
  NB_VF hy = nb_vsub(Y, NB_VSET(P.cloudBottom));
  live = nb_vandnot(nb_vor(nb_vle(Htop, one), nb_vle(hy, zero)), live);
  if (nb_vmask(live) == 0) {
    NB_VSTORE(out, zero);
    return;
  }
  // The texel samples a lane may need, in batches: the tail's blob (lanes live so far), then, for the
  // lanes that get past the height test, the base sample, its coarser second sample and, with fog
  // variation, the coverage patch.
  const float ky = nb_mix(1.4f, 0.35f, P.cloudType);
  const int tailOn = P.fogTailA > 0.0f;
  NB_VF hf = nb_vdiv(hy, Htop);
  NB_VF stop = nb_vand(live, nb_vge(hf, NB_VSET(NB_FOG_HF_MAX)));
  int m = nb_vmask(nb_vandnot(stop, live));
  __m128 tb[2 * NB_W];  // base samples of the points, then their second samples
  __m128 tq[2 * NB_W];  // blob samples, then patch samples
  if (m != 0) {
    NB_VF bx = nb_vmul(nb_vadd(X, NB_VSET(P.baseOffX)), NB_VSET(P.baseFreq));
    NB_VF by = nb_vmul(nb_vmul(nb_vadd(Y, NB_VSET(P.baseOffY)), NB_VSET(P.baseFreq)), NB_VSET(ky));
    NB_VF bz = nb_vmul(nb_vadd(Z, NB_VSET(P.baseOffZ)), NB_VSET(P.baseFreq));
    const NB_VF c41 = NB_VSET(0.41f);
    NB_VF cx, cy, cz;
    if (P.fogVar != 0) {
      const NB_VF c8 = NB_VSET(0.8f), c6 = NB_VSET(0.6f);
      cx = nb_vadd(nb_vmul(nb_vadd(nb_vmul(c8, bx), nb_vmul(c6, bz)), c41), NB_VSET(0.137f));
      cy = nb_vadd(nb_vmul(c41, by), NB_VSET(0.371f));
      cz = nb_vadd(nb_vmul(nb_vsub(nb_vmul(c8, bz), nb_vmul(c6, bx)), c41), NB_VSET(0.229f));
    } else {
      // nb_base_pos2 per lane.
      cx = nb_vadd(nb_vmul(c41, bx), NB_VSET(0.137f));
      cy = nb_vadd(nb_vmul(c41, by), NB_VSET(0.371f));
      cz = nb_vadd(nb_vmul(c41, bz), NB_VSET(0.229f));
    }
    nb_l_fog_tilt(P, bx, by, bz);
    nb_l_fog_tilt(P, cx, cy, cz);
    nb_vtex3x2<NB_BASE_N>(baseTex, bx, by, bz, cx, cy, cz, tb);
  }
  const int wantPatch = m != 0 && P.fogVar != 0;
  if (tailOn || wantPatch) {
    NB_VF tx = zero, ty = zero, tz = zero, qx = zero, qy = zero, qz = zero;
    if (tailOn) {
      const NB_VF k = NB_VSET(0.35f);
      tx = nb_vadd(nb_vmul(nb_vmul(nb_vadd(X, NB_VSET(P.baseOffX)), NB_VSET(P.baseFreq)), k), NB_VSET(0.71f));
      ty = nb_vadd(nb_vmul(nb_vmul(nb_vadd(Y, NB_VSET(P.baseOffY)), NB_VSET(P.baseFreq)), k), NB_VSET(0.13f));
      tz = nb_vadd(nb_vmul(nb_vmul(nb_vadd(Z, NB_VSET(P.baseOffZ)), NB_VSET(P.baseFreq)), k), NB_VSET(0.47f));
      nb_l_fog_tilt(P, tx, ty, tz);
    }
    if (wantPatch) {
      const NB_VF ux = nb_vmul(nb_vadd(X, NB_VSET(P.baseOffX)), NB_VSET(P.fogPatchFreq));
      const NB_VF uz = nb_vmul(nb_vadd(Z, NB_VSET(P.baseOffZ)), NB_VSET(P.fogPatchFreq));
      const NB_VF c6 = NB_VSET(0.6f), c8 = NB_VSET(0.8f);
      qx = nb_vadd(nb_vsub(nb_vmul(c6, ux), nb_vmul(c8, uz)), NB_VSET(0.53f));
      qy = NB_VSET(0.61f);
      qz = nb_vadd(nb_vadd(nb_vmul(c8, ux), nb_vmul(c6, uz)), NB_VSET(0.19f));
      nb_l_fog_tilt(P, qx, qy, qz);
    }
    if (tailOn && wantPatch) {
      nb_vtex3x2<NB_BASE_N>(baseTex, tx, ty, tz, qx, qy, qz, tq);
    } else if (tailOn) {
      nb_vtex3x1<NB_BASE_N>(baseTex, tx, ty, tz, tq);
    } else {
      nb_vtex3x1<NB_BASE_N>(baseTex, qx, qy, qz, tq + NB_W);
    }
  }

  // Thin tail above the fog top.
  NB_VF tail = zero;
  if (tailOn) {
    NB_VF edge = nb_l_sat(nb_vdiv(nb_vmul(NB_VSET(3.0f), Htop), NB_VSET(P.heroRy[0])));
    NB_VF topFade = nb_vsub(one, nb_l_smooth(0.6f, 1.0f, nb_vdiv(hy, NB_VSET(P.fogTailTop))));
    float hys[NB_W], ex[NB_W];
    NB_VSTORE(hys, hy);
    const int mt = nb_vmask(live);
    for (int j = 0; j < NB_W; ++j) ex[j] = (mt & (1 << j)) ? nb_expf(-hys[j] * P.fogTailInvH) : 0.0f;
    NB_VF blob;
    nb_vfirst(tq, blob);
    tail = nb_vmul(nb_vmul(nb_vmul(nb_vmul(NB_VSET(P.fogTailA * (0.45f + 0.55f * P.coverage)), NB_VLOAD(ex)), edge),
                           topFade),
                   nb_vadd(NB_VSET(0.4f), nb_vmul(NB_VSET(1.2f), blob)));
    tail = nb_vand(tail, live);
  }

  res = nb_vblend(res, tail, stop);
  live = nb_vandnot(stop, live);
  if (m == 0) {
    NB_VSTORE(out, res);
    return;
  }
  NB_VF hfAbs = nb_vdiv(hy, NB_VSET(P.heroRy[0]));
  const float type = P.cloudType;

  NB_VF covL = NB_VSET(P.coverage);
  if (P.fogVar != 0) {
    NB_VF patch;
    nb_vfirst(tq + NB_W, patch);
    covL = nb_l_fmin(nb_vmul(covL, nb_vadd(NB_VSET(0.25f), nb_vmul(NB_VSET(1.25f), nb_l_smooth(0.25f, 0.75f, patch)))),
                     one);
  }
  NB_VF PW2;
  nb_vfirst(tb + NB_W, PW2);
  NB_VF B[4];
  nb_vsoa(tb, B);
  NB_VF base = nb_l_sat(nb_vmul(nb_vsub(nb_l_mix(B[0], PW2, NB_VSET(0.35f)), NB_VSET(0.12f)), NB_VSET(1.32f)));
  NB_VF lowFBM = nb_vadd(nb_vadd(nb_vmul(NB_VSET(0.625f), B[1]), nb_vmul(NB_VSET(0.25f), B[2])),
                         nb_vmul(NB_VSET(0.125f), B[3]));
  base = nb_l_remap01(base, nb_vmul(nb_vsub(one, lowFBM), NB_VSET(0.35f)));

  const float kTop = nb_mix(NB_FOG_K_FLAT, NB_FOG_K_TALL, type);
  NB_VF wob = nb_vadd(nb_vmul(nb_vsub(B[0], half), NB_VSET(0.8f)), nb_vmul(nb_vsub(lowFBM, half), NB_VSET(0.35f)));
  const NB_VF hiMod = withDetail != 0 ? nb_l_fog_detail(P, detTex, X, Y, Z, ky) : half;
  if (withDetail != 0) {
    wob = nb_vadd(wob, nb_vmul(nb_vmul(nb_vsub(hiMod, half), NB_VSET(0.4f)), NB_VSET(P.detailAmt)));
  } else {
    wob = nb_vadd(wob, NB_VSET(0.5f * 0.4f * P.detailAmt));
  }

  // Envelope.
  NB_VF a = nb_vsub(nb_vadd(nb_vmul(nb_vsub(one, hf), NB_VSET(kTop)), wob), NB_VSET(NB_FOG_WOB_MAX));
  NB_VF envM;
  if (P.fogFall <= 0.0f) {
    envM = nb_vmul(nb_l_smooth(0.0f, NB_FOG_ENV_W, a), nb_vsub(one, nb_l_smooth(0.75f, 1.0f, hfAbs)));
  } else {
    float hfa[NB_W], ex[NB_W];
    NB_VSTORE(hfa, hfAbs);
    for (int j = 0; j < NB_W; ++j) ex[j] = (m & (1 << j)) ? nb_expf(-NB_FOG_FALL_K * P.fogFall * hfa[j]) : 0.0f;
    envM = nb_vmul(nb_vmul(nb_l_smooth(0.0f, NB_FOG_ENV_W, a),
                           nb_vsub(one, nb_l_smooth(nb_mix(0.75f, 0.2f, P.fogFall), 1.0f, hfAbs))),
                   NB_VLOAD(ex));
  }
  stop = nb_vand(live, nb_vle(envM, zero));
  res = nb_vblend(res, tail, stop);
  live = nb_vandnot(stop, live);

  const NB_VF cov = nb_vadd(NB_VSET(0.55f), nb_vmul(NB_VSET(0.4f), covL));
  NB_VF shape =
      nb_l_sat(nb_vmul(nb_l_remap01(nb_vmul(base, envM), nb_vsub(one, cov)), nb_vadd(half, nb_vmul(half, cov))));
  NB_VF pool = nb_vmul(nb_vmul(nb_vmul(nb_vsub(one, nb_l_smooth(0.0f, NB_FOG_POOL_H, hf)),
                                       NB_VSET(NB_FOG_POOL_A + NB_FOG_POOL_B * (1.0f - type))),
                               covL),
                       envM);
  shape = nb_vadd(shape, nb_vmul(pool, nb_vsub(one, shape)));
  stop = nb_vand(live, nb_vle(shape, zero));
  res = nb_vblend(res, tail, stop);
  live = nb_vandnot(stop, live);
  if (withDetail == 0) {
    res = nb_vblend(res, nb_l_sat(nb_vadd(shape, tail)), live);
    NB_VSTORE(out, res);
    return;
  }

  // Erosion by the detail noise.
  NB_VF wTop = nb_l_mix(NB_VSET(0.8f), NB_VSET(1.15f), nb_l_smooth(0.5f, 1.0f, hfAbs));
  NB_VF fin = nb_l_sat(
      nb_l_remap01(shape, nb_vmul(nb_vmul(nb_vmul(hiMod, NB_VSET(P.detailAmt)), NB_VSET(NB_FOG_ERODE)), wTop)));
  stop = nb_vand(live, nb_vle(fin, zero));
  res = nb_vblend(res, tail, stop);
  live = nb_vandnot(stop, live);
  m = nb_vmask(live);
  float fv[NB_W], tv[NB_W], rv[NB_W];
  NB_VSTORE(fv, fin);
  NB_VSTORE(tv, tail);
  NB_VSTORE(rv, res);
  for (int j = 0; j < NB_W; ++j) {
    if (!(m & (1 << j))) continue;
    if (tv[j] > 0.0f) {
      rv[j] = nb_saturate(nb_powf_soft(fv[j], P.softExp) + tv[j]);
    } else {
      rv[j] = nb_powf_soft(fv[j], P.softExp);
    }
  }
  NB_VSTORE(out, NB_VLOAD(rv));
}
