// Part of the CPU side of the shared renderer text; compiled only through nb_shared.inl, and only with
// NB_CPU_SIMD (the CPU product with float texels and SSE4.1).
//
// Four-wide twin of nb_fog_density: four points in one call, one per lane, as the view march's
// look-ahead asks for them (nb_cpu_march.inl). Each lane performs exactly the float operations of the
// scalar text in the same order; the texel samples, the detail erosion and the library calls (expf,
// powf) run lane by lane through the scalar text itself. tests/renderer/cpu_simd_test.cpp proves the
// twin equal to the scalar text.

// nb_fmaxf per lane: the larger, and the other operand when one is NaN.
NB_INLINE __m128 nb_c4_fmax(__m128 a, __m128 b) {
  return _mm_blendv_ps(_mm_max_ps(a, b), a, _mm_cmpunord_ps(b, b));
}
// nb_fminf per lane.
NB_INLINE __m128 nb_c4_fmin(__m128 a, __m128 b) {
  return _mm_blendv_ps(_mm_min_ps(a, b), a, _mm_cmpunord_ps(b, b));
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
    __m128 hh = nb_c4_fmax(_mm_div_ps(_mm_sub_ps(_mm_set1_ps(k), d), _mm_set1_ps(k)), zero);
    __m128 Hn = _mm_add_ps(nb_c4_fmax(h, H),
                           _mm_mul_ps(_mm_mul_ps(_mm_mul_ps(hh, hh), _mm_set1_ps(k)), _mm_set1_ps(0.25f)));
    H = _mm_blendv_ps(H, Hn, in);
  }
  return _mm_mul_ps(_mm_set1_ps(P.heroRy[0]), H);
}

// nb_fog_density(P, baseTex, detTex, (px[j], py[j], pz[j]), withDetail) for the lanes j < 4 set in
// `lanes`, into out; lanes not set read nothing and give 0.
NB_INLINE void nb_cpu_fog_density4m(NB_PARAMREF P, NB_TEXPTR baseTex, NB_TEXPTR detTex, const float* px,
                                    const float* py, const float* pz, int withDetail, int lanes, float* out) {
  const __m128 one = _mm_set1_ps(1.0f), half = _mm_set1_ps(0.5f), zero = _mm_setzero_ps();
  __m128 X = _mm_loadu_ps(px), Y = _mm_loadu_ps(py), Z = _mm_loadu_ps(pz);
  if (P.rotOn) {
    __m128 dx = _mm_sub_ps(X, _mm_set1_ps(P.bsX));
    __m128 dy = _mm_sub_ps(Y, _mm_set1_ps(P.bsY));
    __m128 dz = _mm_sub_ps(Z, _mm_set1_ps(P.bsZ));
    __m128 r[3];
    const float bs[3] = {P.bsX, P.bsY, P.bsZ};
    for (int row = 0; row < 3; ++row) {
      r[row] = _mm_add_ps(_mm_add_ps(_mm_add_ps(_mm_set1_ps(bs[row]), _mm_mul_ps(_mm_set1_ps(P.rotM[3 * row]), dx)),
                                     _mm_mul_ps(_mm_set1_ps(P.rotM[3 * row + 1]), dy)),
                          _mm_mul_ps(_mm_set1_ps(P.rotM[3 * row + 2]), dz));
    }
    X = r[0];
    Y = r[1];
    Z = r[2];
  }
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
  float xs[4], ys[4], zs[4];
  _mm_storeu_ps(xs, X);
  _mm_storeu_ps(ys, Y);
  _mm_storeu_ps(zs, Z);

  // Thin tail above the fog top.
  __m128 tail = zero;
  if (P.fogTailA > 0.0f) {
    __m128 edge = nb_c4_sat(_mm_div_ps(_mm_mul_ps(_mm_set1_ps(3.0f), Htop), _mm_set1_ps(P.heroRy[0])));
    __m128 topFade = _mm_sub_ps(one, nb_c4_smooth(0.6f, 1.0f, _mm_div_ps(hy, _mm_set1_ps(P.fogTailTop))));
    float hys[4], ex[4], blob[4];
    _mm_storeu_ps(hys, hy);
    int m = _mm_movemask_ps(live);
    for (int j = 0; j < 4; ++j) {
      if (!(m & (1 << j))) {
        ex[j] = 0.0f;
        blob[j] = 0.0f;
        continue;
      }
      nb3 tp = nb3_make((xs[j] + P.baseOffX) * P.baseFreq * 0.35f + 0.71f,
                        (ys[j] + P.baseOffY) * P.baseFreq * 0.35f + 0.13f,
                        (zs[j] + P.baseOffZ) * P.baseFreq * 0.35f + 0.47f);
      blob[j] = nb_tex3(baseTex, NB_BASE_N, nb_fog_tilt(P, tp)).x;
      ex[j] = nb_expf(-hys[j] * P.fogTailInvH);
    }
    tail = _mm_mul_ps(
        _mm_mul_ps(_mm_mul_ps(_mm_mul_ps(_mm_set1_ps(P.fogTailA * (0.45f + 0.55f * P.coverage)), _mm_loadu_ps(ex)),
                              edge),
                   topFade),
        _mm_add_ps(_mm_set1_ps(0.4f), _mm_mul_ps(_mm_set1_ps(1.2f), _mm_loadu_ps(blob))));
    tail = _mm_and_ps(tail, live);
  }

  __m128 hf = _mm_div_ps(hy, Htop);
  __m128 stop = _mm_and_ps(live, _mm_cmpge_ps(hf, _mm_set1_ps(NB_FOG_HF_MAX)));
  res = _mm_blendv_ps(res, tail, stop);
  live = _mm_andnot_ps(stop, live);
  int m = _mm_movemask_ps(live);
  if (m == 0) {
    _mm_storeu_ps(out, res);
    return;
  }
  __m128 hfAbs = _mm_div_ps(hy, _mm_set1_ps(P.heroRy[0]));
  const float type = P.cloudType;
  const float ky = nb_mix(1.4f, 0.35f, type);

  // Base volume (and the coverage patches), lane by lane through the scalar text.
  __m128 tb[4];
  float pw[4], cl[4], hm[4];
  for (int j = 0; j < 4; ++j) {
    if (!(m & (1 << j))) {
      tb[j] = zero;
      pw[j] = 0.0f;
      cl[j] = 0.0f;
      hm[j] = 0.0f;
      continue;
    }
    nb3 bp = nb3_make((xs[j] + P.baseOffX) * P.baseFreq, (ys[j] + P.baseOffY) * P.baseFreq * ky,
                      (zs[j] + P.baseOffZ) * P.baseFreq);
    nb4 b4 = nb_tex3(baseTex, NB_BASE_N, nb_fog_tilt(P, bp));
    tb[j] = _mm_loadu_ps(&b4.x);
    nb3 bp2 = nb_base_pos2(bp);
    float covL = P.coverage;
    if (P.fogVar != 0) {
      bp2 = nb3_make((0.8f * bp.x + 0.6f * bp.z) * 0.41f + 0.137f, 0.41f * bp.y + 0.371f,
                     (0.8f * bp.z - 0.6f * bp.x) * 0.41f + 0.229f);
      float qx = (xs[j] + P.baseOffX) * P.fogPatchFreq;
      float qz = (zs[j] + P.baseOffZ) * P.fogPatchFreq;
      float patch =
          nb_tex3(baseTex, NB_BASE_N,
                  nb_fog_tilt(P, nb3_make(0.6f * qx - 0.8f * qz + 0.53f, 0.61f, 0.8f * qx + 0.6f * qz + 0.19f)))
              .x;
      covL = nb_fminf(P.coverage * (0.25f + 1.25f * nb_smoothstep(0.25f, 0.75f, patch)), 1.0f);
    }
    cl[j] = covL;
    pw[j] = nb_tex3(baseTex, NB_BASE_N, nb_fog_tilt(P, bp2)).x;
    hm[j] = withDetail != 0 ? nb_fog_detail(P, detTex, nb3_make(xs[j], ys[j], zs[j]), ky) : 0.5f;
  }
  _MM_TRANSPOSE4_PS(tb[0], tb[1], tb[2], tb[3]);
  const __m128 Bx = tb[0], By = tb[1], Bz = tb[2], Bw = tb[3];
  const __m128 covL = _mm_loadu_ps(cl);
  __m128 base = nb_c4_sat(_mm_mul_ps(
      _mm_sub_ps(nb_c4_mix(Bx, _mm_loadu_ps(pw), _mm_set1_ps(0.35f)), _mm_set1_ps(0.12f)), _mm_set1_ps(1.32f)));
  __m128 lowFBM = _mm_add_ps(_mm_add_ps(_mm_mul_ps(_mm_set1_ps(0.625f), By), _mm_mul_ps(_mm_set1_ps(0.25f), Bz)),
                             _mm_mul_ps(_mm_set1_ps(0.125f), Bw));
  base = nb_c4_remap01(base, _mm_mul_ps(_mm_sub_ps(one, lowFBM), _mm_set1_ps(0.35f)));

  const float kTop = nb_mix(NB_FOG_K_FLAT, NB_FOG_K_TALL, type);
  __m128 wob = _mm_add_ps(_mm_mul_ps(_mm_sub_ps(Bx, half), _mm_set1_ps(0.8f)),
                          _mm_mul_ps(_mm_sub_ps(lowFBM, half), _mm_set1_ps(0.35f)));
  const __m128 hiMod = _mm_loadu_ps(hm);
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
    envM = _mm_mul_ps(nb_c4_smooth(0.0f, NB_FOG_ENV_W, a), _mm_sub_ps(one, nb_c4_smooth(0.75f, 1.0f, hfAbs)));
  } else {
    float hfa[4], ex[4];
    _mm_storeu_ps(hfa, hfAbs);
    for (int j = 0; j < 4; ++j) ex[j] = (m & (1 << j)) ? nb_expf(-NB_FOG_FALL_K * P.fogFall * hfa[j]) : 0.0f;
    envM = _mm_mul_ps(_mm_mul_ps(nb_c4_smooth(0.0f, NB_FOG_ENV_W, a),
                                 _mm_sub_ps(one, nb_c4_smooth(nb_mix(0.75f, 0.2f, P.fogFall), 1.0f, hfAbs))),
                      _mm_loadu_ps(ex));
  }
  stop = _mm_and_ps(live, _mm_cmple_ps(envM, zero));
  res = _mm_blendv_ps(res, tail, stop);
  live = _mm_andnot_ps(stop, live);

  const __m128 cov = _mm_add_ps(_mm_set1_ps(0.55f), _mm_mul_ps(_mm_set1_ps(0.4f), covL));
  __m128 shape = nb_c4_sat(_mm_mul_ps(nb_c4_remap01(_mm_mul_ps(base, envM), _mm_sub_ps(one, cov)),
                                      _mm_add_ps(half, _mm_mul_ps(half, cov))));
  __m128 pool = _mm_mul_ps(
      _mm_mul_ps(_mm_mul_ps(_mm_sub_ps(one, nb_c4_smooth(0.0f, NB_FOG_POOL_H, hf)),
                            _mm_set1_ps(NB_FOG_POOL_A + NB_FOG_POOL_B * (1.0f - type))),
                 covL),
      envM);
  shape = _mm_add_ps(shape, _mm_mul_ps(pool, _mm_sub_ps(one, shape)));
  stop = _mm_and_ps(live, _mm_cmple_ps(shape, zero));
  res = _mm_blendv_ps(res, tail, stop);
  live = _mm_andnot_ps(stop, live);
  if (withDetail == 0) {
    res = _mm_blendv_ps(res, nb_c4_sat(_mm_add_ps(shape, tail)), live);
    _mm_storeu_ps(out, res);
    return;
  }

  // Erosion by the detail noise.
  __m128 wTop = nb_c4_mix(_mm_set1_ps(0.8f), _mm_set1_ps(1.15f), nb_c4_smooth(0.5f, 1.0f, hfAbs));
  __m128 fin = nb_c4_sat(nb_c4_remap01(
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
