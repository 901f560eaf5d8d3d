// Part of the CPU side of the shared renderer text; compiled only through nb_shared.inl, and only with
// NB_CPU_SIMD (the CPU product with float texels and SSE4.1).
//
// Four-wide twin of nb_fog_density: four points in one call, one per lane, as the view march's
// look-ahead asks for them (nb_cpu_march.inl). Each lane performs exactly the float operations of the
// scalar text in the same order; the library calls (expf, powf) run lane by lane through the scalar
// text itself and the texel samples go in batches (nb_cpu_simd.inl). tests/renderer/cpu_simd_test.cpp
// proves the twin equal to the scalar text.

// Channel x of four samples.
NB_INLINE __m128 nb_l_first4(const __m128* s) {
  __m128 x;
  nb_vfirst(s, x);
  return x;
}
// nb_base_pos2 per lane.
NB_INLINE void nb_c4_base_pos2(const nb_c4p& bp, NB_REF(nb_c4p) q) {
  q.x = _mm_add_ps(_mm_mul_ps(_mm_set1_ps(0.41f), bp.x), _mm_set1_ps(0.137f));
  q.y = _mm_add_ps(_mm_mul_ps(_mm_set1_ps(0.41f), bp.y), _mm_set1_ps(0.371f));
  q.z = _mm_add_ps(_mm_mul_ps(_mm_set1_ps(0.41f), bp.z), _mm_set1_ps(0.229f));
}
// nb_det_pos2 per lane.
NB_INLINE void nb_c4_det_pos2(const nb_c4p& dp, NB_REF(nb_c4p) q) {
  q.x = _mm_add_ps(_mm_mul_ps(_mm_set1_ps(2.9f), dp.x), _mm_set1_ps(0.31f));
  q.y = _mm_add_ps(_mm_mul_ps(_mm_set1_ps(2.9f), dp.y), _mm_set1_ps(0.17f));
  q.z = _mm_add_ps(_mm_mul_ps(_mm_set1_ps(2.9f), dp.z), _mm_set1_ps(0.43f));
}
// The lanes of a 4-bit mask as a vector mask.
NB_INLINE __m128 nb_c4_lanes(int lanes) {
  return _mm_castsi128_ps(_mm_cmpgt_epi32(_mm_and_si128(_mm_set1_epi32(lanes), _mm_set_epi32(8, 4, 2, 1)),
                                          _mm_setzero_si128()));
}

// nb_fog_top per lane.
NB_INLINE __m128 nb_c4_fog_top(NB_PARAMREF P, __m128 X, __m128 Z) {
  const __m128 one = _mm_set1_ps(1.0f), zero = _mm_setzero_ps();
  if (P.count <= 1) {
    __m128 u = _mm_div_ps(_mm_sub_ps(X, _mm_set1_ps(P.heroX[0])), _mm_set1_ps(P.heroRx[0]));
    __m128 w = _mm_div_ps(_mm_sub_ps(Z, _mm_set1_ps(P.heroZ[0])), _mm_set1_ps(P.heroRz[0]));
    __m128 r2 = _mm_add_ps(_mm_mul_ps(u, u), _mm_mul_ps(w, w));
    __m128 h = _mm_mul_ps(_mm_set1_ps(P.heroRy[0]), _mm_sqrt_ps(_mm_sub_ps(one, r2)));
    return _mm_and_ps(h, _mm_cmplt_ps(r2, one));
  }
  const float inv = 1.0f / P.heroRy[0];
  const float k = NB_FOG_UNION_K;
  __m128 H = zero;
  int n = nb_hero_n(P);
  for (int i = 0; i < n; ++i) {
    __m128 u = _mm_div_ps(_mm_sub_ps(X, _mm_set1_ps(P.heroX[i])), _mm_set1_ps(P.heroRx[i]));
    __m128 w = _mm_div_ps(_mm_sub_ps(Z, _mm_set1_ps(P.heroZ[i])), _mm_set1_ps(P.heroRz[i]));
    __m128 r2 = _mm_add_ps(_mm_mul_ps(u, u), _mm_mul_ps(w, w));
    __m128 in = _mm_cmplt_ps(r2, one);
    if (_mm_movemask_ps(in) == 0) continue;
    __m128 h = _mm_mul_ps(_mm_mul_ps(_mm_set1_ps(P.heroRy[i]), _mm_sqrt_ps(_mm_sub_ps(one, r2))), _mm_set1_ps(inv));
    __m128 d = _mm_andnot_ps(_mm_set1_ps(-0.0f), _mm_sub_ps(h, H));
    __m128 hh = nb_l_fmax(_mm_div_ps(_mm_sub_ps(_mm_set1_ps(k), d), _mm_set1_ps(k)), zero);
    __m128 Hn = _mm_add_ps(nb_l_fmax(h, H),
                           _mm_mul_ps(_mm_mul_ps(_mm_mul_ps(hh, hh), _mm_set1_ps(k)), _mm_set1_ps(0.25f)));
    H = _mm_blendv_ps(H, Hn, in);
  }
  return _mm_mul_ps(_mm_set1_ps(P.heroRy[0]), H);
}

// nb_fog_tilt per lane.
NB_INLINE nb_c4p nb_c4_fog_tilt(NB_PARAMREF P, const nb_c4p& q) {
  if (P.fogVar == 0) return q;
  nb_c4p r;
  r.x = _mm_add_ps(_mm_sub_ps(_mm_mul_ps(_mm_set1_ps(0.8529246f), q.x), _mm_mul_ps(_mm_set1_ps(0.1761930f), q.y)),
                   _mm_mul_ps(_mm_set1_ps(0.4914017f), q.z));
  r.y = _mm_sub_ps(_mm_add_ps(_mm_mul_ps(_mm_set1_ps(0.3931453f), q.x), _mm_mul_ps(_mm_set1_ps(0.8360956f), q.y)),
                   _mm_mul_ps(_mm_set1_ps(0.3825975f), q.z));
  r.z = _mm_add_ps(_mm_add_ps(_mm_mul_ps(_mm_set1_ps(-0.3434478f), q.x), _mm_mul_ps(_mm_set1_ps(0.5195191f), q.y)),
                   _mm_mul_ps(_mm_set1_ps(0.7823960f), q.z));
  return r;
}

// nb_fog_detail per lane, both detail samples of the four points in one batch.
NB_INLINE __m128 nb_c4_fog_detail(NB_PARAMREF P, NB_TEXPTR detTex, __m128 X, __m128 Y, __m128 Z, float ky) {
  nb_c4p dp, dp2;
  dp.x = _mm_mul_ps(_mm_add_ps(X, _mm_set1_ps(P.detOffX)), _mm_set1_ps(P.detFreq));
  dp.y = _mm_mul_ps(_mm_mul_ps(_mm_add_ps(Y, _mm_set1_ps(P.detOffY)), _mm_set1_ps(P.detFreq)), _mm_set1_ps(ky));
  dp.z = _mm_mul_ps(_mm_add_ps(Z, _mm_set1_ps(P.detOffZ)), _mm_set1_ps(P.detFreq));
  nb_c4_det_pos2(dp, dp2);
  __m128 d[8];
  nb_cpu_tex3x8<NB_DET_N>(detTex, nb_c4_fog_tilt(P, dp), nb_c4_fog_tilt(P, dp2), d);
  const __m128 one = _mm_set1_ps(1.0f);
  return _mm_add_ps(_mm_mul_ps(_mm_set1_ps(0.6f), _mm_sub_ps(one, nb_l_octaves3(d, one))),
                    _mm_mul_ps(_mm_set1_ps(0.4f), _mm_sub_ps(one, nb_l_octaves3(d + 4, one))));
}

// nb_fog_density(P, baseTex, detTex, (px[j], py[j], pz[j]), withDetail) for the lanes j < 4 set in
// `lanes`, into out; lanes not set give 0 (their texels may be read, as any position is safe to sample).
NB_INLINE void nb_cpu_fog_density4m(NB_PARAMREF P, NB_TEXPTR baseTex, NB_TEXPTR detTex, const float* px,
                                    const float* py, const float* pz, int withDetail, int lanes, float* out) {
  const __m128 one = _mm_set1_ps(1.0f), half = _mm_set1_ps(0.5f), zero = _mm_setzero_ps();
  __m128 X = _mm_loadu_ps(px), Y = _mm_loadu_ps(py), Z = _mm_loadu_ps(pz);
  if (P.rotOn) nb_l_hero_local(P, X, Y, Z);
  // Lanes still to compute (live) and lanes whose value is already settled (at `res`).
  __m128 live = nb_c4_lanes(lanes);
  __m128 res = zero;
  __m128 Htop = nb_c4_fog_top(P, X, Z);
  __m128 hy = _mm_sub_ps(Y, _mm_set1_ps(P.cloudBottom));
  live = _mm_andnot_ps(_mm_or_ps(_mm_cmple_ps(Htop, one), _mm_cmple_ps(hy, zero)), live);
  if (_mm_movemask_ps(live) == 0) {
    _mm_storeu_ps(out, zero);
    return;
  }
  // The texel samples a lane may need, in batches: the tail's blob (lanes live so far), then, for the
  // lanes that get past the height test, the base sample, its coarser second sample and, with fog
  // variation, the coverage patch.
  const float ky = nb_mix(1.4f, 0.35f, P.cloudType);
  const int tailOn = P.fogTailA > 0.0f;
  __m128 hf = _mm_div_ps(hy, Htop);
  __m128 stop = _mm_and_ps(live, _mm_cmpge_ps(hf, _mm_set1_ps(NB_FOG_HF_MAX)));
  int m = _mm_movemask_ps(_mm_andnot_ps(stop, live));
  __m128 tb[8];   // base samples of the four points, then their second samples
  __m128 tq[8];   // blob samples, then patch samples
  if (m != 0) {
    nb_c4p bp, bp2;
    bp.x = _mm_mul_ps(_mm_add_ps(X, _mm_set1_ps(P.baseOffX)), _mm_set1_ps(P.baseFreq));
    bp.y = _mm_mul_ps(_mm_mul_ps(_mm_add_ps(Y, _mm_set1_ps(P.baseOffY)), _mm_set1_ps(P.baseFreq)), _mm_set1_ps(ky));
    bp.z = _mm_mul_ps(_mm_add_ps(Z, _mm_set1_ps(P.baseOffZ)), _mm_set1_ps(P.baseFreq));
    if (P.fogVar != 0) {
      const __m128 c41 = _mm_set1_ps(0.41f), c8 = _mm_set1_ps(0.8f), c6 = _mm_set1_ps(0.6f);
      bp2.x = _mm_add_ps(_mm_mul_ps(_mm_add_ps(_mm_mul_ps(c8, bp.x), _mm_mul_ps(c6, bp.z)), c41), _mm_set1_ps(0.137f));
      bp2.y = _mm_add_ps(_mm_mul_ps(c41, bp.y), _mm_set1_ps(0.371f));
      bp2.z = _mm_add_ps(_mm_mul_ps(_mm_sub_ps(_mm_mul_ps(c8, bp.z), _mm_mul_ps(c6, bp.x)), c41), _mm_set1_ps(0.229f));
    } else {
      nb_c4_base_pos2(bp, bp2);
    }
    nb_cpu_tex3x8<NB_BASE_N>(baseTex, nb_c4_fog_tilt(P, bp), nb_c4_fog_tilt(P, bp2), tb);
  }
  const int wantPatch = m != 0 && P.fogVar != 0;
  if (tailOn || wantPatch) {
    nb_c4p tp, qp;
    if (tailOn) {
      const __m128 k = _mm_set1_ps(0.35f);
      tp.x = _mm_add_ps(_mm_mul_ps(_mm_mul_ps(_mm_add_ps(X, _mm_set1_ps(P.baseOffX)), _mm_set1_ps(P.baseFreq)), k),
                        _mm_set1_ps(0.71f));
      tp.y = _mm_add_ps(_mm_mul_ps(_mm_mul_ps(_mm_add_ps(Y, _mm_set1_ps(P.baseOffY)), _mm_set1_ps(P.baseFreq)), k),
                        _mm_set1_ps(0.13f));
      tp.z = _mm_add_ps(_mm_mul_ps(_mm_mul_ps(_mm_add_ps(Z, _mm_set1_ps(P.baseOffZ)), _mm_set1_ps(P.baseFreq)), k),
                        _mm_set1_ps(0.47f));
      tp = nb_c4_fog_tilt(P, tp);
    }
    if (wantPatch) {
      const __m128 qx = _mm_mul_ps(_mm_add_ps(X, _mm_set1_ps(P.baseOffX)), _mm_set1_ps(P.fogPatchFreq));
      const __m128 qz = _mm_mul_ps(_mm_add_ps(Z, _mm_set1_ps(P.baseOffZ)), _mm_set1_ps(P.fogPatchFreq));
      const __m128 c6 = _mm_set1_ps(0.6f), c8 = _mm_set1_ps(0.8f);
      qp.x = _mm_add_ps(_mm_sub_ps(_mm_mul_ps(c6, qx), _mm_mul_ps(c8, qz)), _mm_set1_ps(0.53f));
      qp.y = _mm_set1_ps(0.61f);
      qp.z = _mm_add_ps(_mm_add_ps(_mm_mul_ps(c8, qx), _mm_mul_ps(c6, qz)), _mm_set1_ps(0.19f));
      qp = nb_c4_fog_tilt(P, qp);
    }
    if (tailOn && wantPatch) {
      nb_cpu_tex3x8<NB_BASE_N>(baseTex, tp, qp, tq);
    } else if (tailOn) {
      nb_cpu_tex3x4<NB_BASE_N>(baseTex, tp, tq);
    } else {
      nb_cpu_tex3x4<NB_BASE_N>(baseTex, qp, tq + 4);
    }
  }

  // Thin tail above the fog top.
  __m128 tail = zero;
  if (tailOn) {
    __m128 edge = nb_l_sat(_mm_div_ps(_mm_mul_ps(_mm_set1_ps(3.0f), Htop), _mm_set1_ps(P.heroRy[0])));
    __m128 topFade = _mm_sub_ps(one, nb_l_smooth(0.6f, 1.0f, _mm_div_ps(hy, _mm_set1_ps(P.fogTailTop))));
    float hys[4], ex[4];
    _mm_storeu_ps(hys, hy);
    const int mt = _mm_movemask_ps(live);
    for (int j = 0; j < 4; ++j) ex[j] = (mt & (1 << j)) ? nb_expf(-hys[j] * P.fogTailInvH) : 0.0f;
    tail = _mm_mul_ps(
        _mm_mul_ps(_mm_mul_ps(_mm_mul_ps(_mm_set1_ps(P.fogTailA * (0.45f + 0.55f * P.coverage)), _mm_loadu_ps(ex)),
                              edge),
                   topFade),
        _mm_add_ps(_mm_set1_ps(0.4f), _mm_mul_ps(_mm_set1_ps(1.2f), nb_l_first4(tq))));
    tail = _mm_and_ps(tail, live);
  }

  res = _mm_blendv_ps(res, tail, stop);
  live = _mm_andnot_ps(stop, live);
  if (m == 0) {
    _mm_storeu_ps(out, res);
    return;
  }
  __m128 hfAbs = _mm_div_ps(hy, _mm_set1_ps(P.heroRy[0]));
  const float type = P.cloudType;

  __m128 covL = _mm_set1_ps(P.coverage);
  if (P.fogVar != 0) {
    const __m128 patch = nb_l_first4(tq + 4);
    covL = nb_l_fmin(_mm_mul_ps(covL, _mm_add_ps(_mm_set1_ps(0.25f),
                                                  _mm_mul_ps(_mm_set1_ps(1.25f), nb_l_smooth(0.25f, 0.75f, patch)))),
                      one);
  }
  const __m128 PW2 = nb_l_first4(tb + 4);
  _MM_TRANSPOSE4_PS(tb[0], tb[1], tb[2], tb[3]);
  const __m128 Bx = tb[0], By = tb[1], Bz = tb[2], Bw = tb[3];
  __m128 base = nb_l_sat(
      _mm_mul_ps(_mm_sub_ps(nb_l_mix(Bx, PW2, _mm_set1_ps(0.35f)), _mm_set1_ps(0.12f)), _mm_set1_ps(1.32f)));
  __m128 lowFBM = _mm_add_ps(_mm_add_ps(_mm_mul_ps(_mm_set1_ps(0.625f), By), _mm_mul_ps(_mm_set1_ps(0.25f), Bz)),
                             _mm_mul_ps(_mm_set1_ps(0.125f), Bw));
  base = nb_l_remap01(base, _mm_mul_ps(_mm_sub_ps(one, lowFBM), _mm_set1_ps(0.35f)));

  const float kTop = nb_mix(NB_FOG_K_FLAT, NB_FOG_K_TALL, type);
  __m128 wob = _mm_add_ps(_mm_mul_ps(_mm_sub_ps(Bx, half), _mm_set1_ps(0.8f)),
                          _mm_mul_ps(_mm_sub_ps(lowFBM, half), _mm_set1_ps(0.35f)));
  const __m128 hiMod = withDetail != 0 ? nb_c4_fog_detail(P, detTex, X, Y, Z, ky) : half;
  if (withDetail != 0) {
    wob = _mm_add_ps(wob, _mm_mul_ps(_mm_mul_ps(_mm_sub_ps(hiMod, half), _mm_set1_ps(0.4f)), _mm_set1_ps(P.detailAmt)));
  } else {
    wob = _mm_add_ps(wob, _mm_set1_ps(0.5f * 0.4f * P.detailAmt));
  }

  // Envelope.
  __m128 a = _mm_sub_ps(_mm_add_ps(_mm_mul_ps(_mm_sub_ps(one, hf), _mm_set1_ps(kTop)), wob),
                        _mm_set1_ps(NB_FOG_WOB_MAX));
  __m128 envM;
  if (P.fogFall <= 0.0f) {
    envM = _mm_mul_ps(nb_l_smooth(0.0f, NB_FOG_ENV_W, a), _mm_sub_ps(one, nb_l_smooth(0.75f, 1.0f, hfAbs)));
  } else {
    float hfa[4], ex[4];
    _mm_storeu_ps(hfa, hfAbs);
    for (int j = 0; j < 4; ++j) ex[j] = (m & (1 << j)) ? nb_expf(-NB_FOG_FALL_K * P.fogFall * hfa[j]) : 0.0f;
    envM = _mm_mul_ps(_mm_mul_ps(nb_l_smooth(0.0f, NB_FOG_ENV_W, a),
                                 _mm_sub_ps(one, nb_l_smooth(nb_mix(0.75f, 0.2f, P.fogFall), 1.0f, hfAbs))),
                      _mm_loadu_ps(ex));
  }
  stop = _mm_and_ps(live, _mm_cmple_ps(envM, zero));
  res = _mm_blendv_ps(res, tail, stop);
  live = _mm_andnot_ps(stop, live);

  const __m128 cov = _mm_add_ps(_mm_set1_ps(0.55f), _mm_mul_ps(_mm_set1_ps(0.4f), covL));
  __m128 shape = nb_l_sat(_mm_mul_ps(nb_l_remap01(_mm_mul_ps(base, envM), _mm_sub_ps(one, cov)),
                                      _mm_add_ps(half, _mm_mul_ps(half, cov))));
  __m128 pool = _mm_mul_ps(
      _mm_mul_ps(_mm_mul_ps(_mm_sub_ps(one, nb_l_smooth(0.0f, NB_FOG_POOL_H, hf)),
                            _mm_set1_ps(NB_FOG_POOL_A + NB_FOG_POOL_B * (1.0f - type))),
                 covL),
      envM);
  shape = _mm_add_ps(shape, _mm_mul_ps(pool, _mm_sub_ps(one, shape)));
  stop = _mm_and_ps(live, _mm_cmple_ps(shape, zero));
  res = _mm_blendv_ps(res, tail, stop);
  live = _mm_andnot_ps(stop, live);
  if (withDetail == 0) {
    res = _mm_blendv_ps(res, nb_l_sat(_mm_add_ps(shape, tail)), live);
    _mm_storeu_ps(out, res);
    return;
  }

  // Erosion by the detail noise.
  __m128 wTop = nb_l_mix(_mm_set1_ps(0.8f), _mm_set1_ps(1.15f), nb_l_smooth(0.5f, 1.0f, hfAbs));
  __m128 fin = nb_l_sat(nb_l_remap01(
      shape, _mm_mul_ps(_mm_mul_ps(_mm_mul_ps(hiMod, _mm_set1_ps(P.detailAmt)), _mm_set1_ps(NB_FOG_ERODE)), wTop)));
  stop = _mm_and_ps(live, _mm_cmple_ps(fin, zero));
  res = _mm_blendv_ps(res, tail, stop);
  live = _mm_andnot_ps(stop, live);
  m = _mm_movemask_ps(live);
  float fv[4], tv[4], rv[4];
  _mm_storeu_ps(fv, fin);
  _mm_storeu_ps(tv, tail);
  _mm_storeu_ps(rv, res);
  for (int j = 0; j < 4; ++j) {
    if (!(m & (1 << j))) continue;
    if (tv[j] > 0.0f) {
      rv[j] = nb_saturate(nb_powf_soft(fv[j], P.softExp) + tv[j]);
    } else {
      rv[j] = nb_powf_soft(fv[j], P.softExp);
    }
  }
  _mm_storeu_ps(out, _mm_loadu_ps(rv));
}
