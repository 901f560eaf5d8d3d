// Part of the CPU side of the shared renderer text; compiled only through nb_shared.inl, and only with
// NB_CPU_SIMD (the CPU product with float texels and SSE4.1).
//
// Four-wide twin of the light march toward the sun. The steps of one light march are independent of
// each other, so their hero densities are evaluated four at a time, one step per lane, and summed in
// step order afterwards. Each lane performs exactly the float operations of nb_density (hero, with
// detail) in the same order; the per-hero terms and the library calls run through the scalar text
// itself, and the texel samples go in batches (nb_cpu_simd.inl). tests/renderer/cpu_simd_test.cpp
// proves the twin equal to the scalar text.

NB_INLINE __m128 nb_c4_sat(__m128 v) {
  const __m128 one = _mm_set1_ps(1.0f);
  __m128 r = _mm_and_ps(v, _mm_cmpge_ps(v, _mm_setzero_ps()));  // below 0 and NaN give 0
  return _mm_blendv_ps(r, one, _mm_cmpgt_ps(v, one));
}
NB_INLINE __m128 nb_c4_smooth(float e0, float e1, __m128 x) {
  __m128 t = nb_c4_sat(_mm_div_ps(_mm_sub_ps(x, _mm_set1_ps(e0)), _mm_set1_ps(e1 - e0)));
  return _mm_mul_ps(_mm_mul_ps(t, t), _mm_sub_ps(_mm_set1_ps(3.0f), _mm_mul_ps(_mm_set1_ps(2.0f), t)));
}
NB_INLINE __m128 nb_c4_mix(__m128 a, __m128 b, __m128 t) { return _mm_add_ps(a, _mm_mul_ps(_mm_sub_ps(b, a), t)); }
// nb_remap(v, lo, 1, 0, 1) with a per-lane lo.
NB_INLINE __m128 nb_c4_remap01(__m128 v, __m128 lo) {
  const __m128 one = _mm_set1_ps(1.0f);
  __m128 d = _mm_sub_ps(one, lo);
  __m128 r = _mm_add_ps(_mm_setzero_ps(), _mm_mul_ps(_mm_div_ps(_mm_sub_ps(v, lo), d), one));
  return _mm_andnot_ps(_mm_cmplt_ps(d, _mm_set1_ps(1e-6f)), r);
}
// nb_ftoi_sat per lane.
NB_INLINE __m128i nb_c4_ftoi(__m128 v) {
  __m128i r = _mm_cvttps_epi32(v);  // INT_MIN for NaN and out of range
  r = _mm_castps_si128(_mm_blendv_ps(_mm_castsi128_ps(r), _mm_castsi128_ps(_mm_set1_epi32(2147483647)),
                                     _mm_cmpge_ps(v, _mm_set1_ps(2147483648.0f))));
  return _mm_andnot_si128(_mm_castps_si128(_mm_cmpunord_ps(v, v)), r);
}
// nb_hash01(nb_hash2i(x, y, seed)) per lane.
NB_INLINE __m128 nb_c4_hash01(__m128i x, __m128i y, nb_uint seed) {
  __m128i k = _mm_xor_si128(_mm_mullo_epi32(x, _mm_set1_epi32((int)0x9E3779B1u)),
                            _mm_mullo_epi32(y, _mm_set1_epi32((int)0x85EBCA77u)));
  k = _mm_xor_si128(k, _mm_set1_epi32((int)(seed * 0xC2B2AE3Du)));
  k = _mm_and_si128(nb_cpu_hash_u4(nb_cpu_hash_u4(k)), _mm_set1_epi32(0x00FFFFFF));
  return _mm_mul_ps(_mm_cvtepi32_ps(k), _mm_set1_ps(1.0f / 16777216.0f));
}
// nb_vnoise2 per lane.
NB_INLINE __m128 nb_c4_vnoise2(__m128 x, __m128 y, nb_uint seed) {
  const __m128 three = _mm_set1_ps(3.0f), two = _mm_set1_ps(2.0f);
  __m128 fx = _mm_floor_ps(x);
  __m128 fy = _mm_floor_ps(y);
  __m128 tx = _mm_sub_ps(x, fx);
  __m128 ty = _mm_sub_ps(y, fy);
  tx = _mm_mul_ps(_mm_mul_ps(tx, tx), _mm_sub_ps(three, _mm_mul_ps(two, tx)));
  ty = _mm_mul_ps(_mm_mul_ps(ty, ty), _mm_sub_ps(three, _mm_mul_ps(two, ty)));
  __m128i ix = nb_c4_ftoi(fx);
  __m128i iy = nb_c4_ftoi(fy);
  __m128i ix1 = _mm_add_epi32(ix, _mm_set1_epi32(1));
  __m128i iy1 = _mm_add_epi32(iy, _mm_set1_epi32(1));
  __m128 h00 = nb_c4_hash01(ix, iy, seed);
  __m128 h10 = nb_c4_hash01(ix1, iy, seed);
  __m128 h01 = nb_c4_hash01(ix, iy1, seed);
  __m128 h11 = nb_c4_hash01(ix1, iy1, seed);
  __m128 a = nb_c4_mix(h00, h10, tx);
  __m128 b = nb_c4_mix(h01, h11, tx);
  return nb_c4_mix(a, b, ty);
}
NB_INLINE __m128 nb_c4_fbm2(__m128 x, __m128 y, nb_uint seed) {
  const __m128 c162 = _mm_set1_ps(1.62f), c118 = _mm_set1_ps(1.18f);
  __m128 v = _mm_mul_ps(nb_c4_vnoise2(x, y, seed), _mm_set1_ps(0.5714286f));
  __m128 x1 = _mm_add_ps(_mm_sub_ps(_mm_mul_ps(c162, x), _mm_mul_ps(c118, y)), _mm_set1_ps(17.1f));
  __m128 y1 = _mm_add_ps(_mm_add_ps(_mm_mul_ps(c118, x), _mm_mul_ps(c162, y)), _mm_set1_ps(9.7f));
  v = _mm_add_ps(v, _mm_mul_ps(nb_c4_vnoise2(x1, y1, seed + 1u), _mm_set1_ps(0.2857143f)));
  __m128 x2 = _mm_add_ps(_mm_sub_ps(_mm_mul_ps(c162, x1), _mm_mul_ps(c118, y1)), _mm_set1_ps(3.3f));
  __m128 y2 = _mm_add_ps(_mm_add_ps(_mm_mul_ps(c118, x1), _mm_mul_ps(c162, y1)), _mm_set1_ps(31.9f));
  v = _mm_add_ps(v, _mm_mul_ps(nb_c4_vnoise2(x2, y2, seed + 2u), _mm_set1_ps(0.1428571f)));
  return v;
}

// nb_octaves3 of channels x, y, z of four samples, one per lane.
NB_INLINE __m128 nb_c4_octaves3(const __m128* s) {
  __m128 c0 = s[0], c1 = s[1], c2 = s[2], c3 = s[3];
  _MM_TRANSPOSE4_PS(c0, c1, c2, c3);
  return _mm_add_ps(_mm_add_ps(_mm_mul_ps(_mm_set1_ps(0.625f), c0), _mm_mul_ps(_mm_set1_ps(0.25f), c1)),
                    _mm_mul_ps(_mm_set1_ps(0.125f), c2));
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
// nb_hero_detail per lane, both detail samples of the four points in one batch.
NB_INLINE __m128 nb_c4_hero_detail(NB_PARAMREF P, NB_TEXPTR detTex, __m128 X, __m128 Y, __m128 Z, __m128 hf) {
  nb_c4p dp, dp2;
  dp.x = _mm_add_ps(_mm_mul_ps(_mm_add_ps(X, _mm_set1_ps(P.detOffX)), _mm_set1_ps(P.detFreq)), _mm_set1_ps(P.detShiftX));
  dp.y = _mm_add_ps(_mm_mul_ps(_mm_add_ps(Y, _mm_set1_ps(P.detOffY)), _mm_set1_ps(P.detFreq)), _mm_set1_ps(P.detShiftY));
  dp.z = _mm_add_ps(_mm_mul_ps(_mm_add_ps(Z, _mm_set1_ps(P.detOffZ)), _mm_set1_ps(P.detFreq)), _mm_set1_ps(P.detShiftZ));
  nb_c4_det_pos2(dp, dp2);
  __m128 d[8];
  nb_cpu_tex3x8<NB_DET_N>(detTex, dp, dp2, d);
  const __m128 hi = nb_c4_octaves3(d);
  const __m128 hi2 = nb_c4_octaves3(d + 4);
  const __m128 one = _mm_set1_ps(1.0f);
  const __m128 k = nb_c4_sat(_mm_mul_ps(_mm_set1_ps(10.0f), hf));
  const __m128 m1 = nb_c4_mix(hi, _mm_sub_ps(one, hi), k);
  const __m128 m2 = nb_c4_mix(hi2, _mm_sub_ps(one, hi2), k);
  return _mm_add_ps(_mm_mul_ps(_mm_set1_ps(0.6f), m1), _mm_mul_ps(_mm_set1_ps(0.4f), m2));
}

// nb_density(P, baseTex, detTex, (px[j], py[j], pz[j]), hf, withDetail) for the lanes j < 4 set in
// `lanes` (a 4-bit mask), hero formation, into out; lanes not set give 0 (their texels may be read, as
// any position is safe to sample).
NB_INLINE void nb_cpu_hero_density4m(NB_PARAMREF P, NB_TEXPTR baseTex, NB_TEXPTR detTex, const float* px,
                                     const float* py, const float* pz, int withDetail, int lanes, float* out) {
  const __m128 one = _mm_set1_ps(1.0f), half = _mm_set1_ps(0.5f);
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

  // Envelope and best hero.
  nb_lobe_ctl lobes = nb_hero_lobe_ctl(P.cloudType);
  __m128 e = _mm_set1_ps(-1.0f);
  __m128i best = _mm_setzero_si128();
  int n = nb_hero_n(P);
  for (int i = 0; i < n; ++i) {
    float H = P.heroRy[i];
    float cy = P.heroY[i] + 0.35f * H;
    float vr = 0.65f * H * (1.0f - 0.20f * lobes.w);
    __m128 qx = _mm_div_ps(_mm_sub_ps(X, _mm_set1_ps(P.heroX[i])), _mm_set1_ps(P.heroRx[i]));
    __m128 qy = _mm_div_ps(_mm_sub_ps(Y, _mm_set1_ps(cy)), _mm_set1_ps(vr));
    __m128 qz = _mm_div_ps(_mm_sub_ps(Z, _mm_set1_ps(P.heroZ[i])), _mm_set1_ps(P.heroRz[i]));
    __m128 ei = _mm_sub_ps(
        one, _mm_sqrt_ps(_mm_add_ps(_mm_add_ps(_mm_mul_ps(qx, qx), _mm_mul_ps(qy, qy)), _mm_mul_ps(qz, qz))));
    for (int k = 0; k < lobes.n; ++k) {
      if (!nb_hero_lobe_on(lobes, k)) continue;
      nb3 lc;
      float rl = nb_hero_lobe(P, i, k, lobes, cy, vr, lc);
      __m128 lx = _mm_sub_ps(X, _mm_set1_ps(lc.x));
      __m128 ly = _mm_div_ps(_mm_sub_ps(Y, _mm_set1_ps(lc.y)), _mm_set1_ps(1.35f));
      __m128 lz = _mm_sub_ps(Z, _mm_set1_ps(lc.z));
      __m128 len = _mm_sqrt_ps(_mm_add_ps(_mm_add_ps(_mm_mul_ps(lx, lx), _mm_mul_ps(ly, ly)), _mm_mul_ps(lz, lz)));
      __m128 el2 = _mm_sub_ps(one, _mm_div_ps(len, _mm_set1_ps(rl)));
      // fmaxf: the larger, and the other operand when one is NaN.
      __m128 m = _mm_max_ps(ei, el2);  // el2 when either is NaN
      ei = _mm_blendv_ps(m, ei, _mm_cmpunord_ps(el2, el2));
    }
    __m128 gt = _mm_cmpgt_ps(ei, e);
    e = _mm_blendv_ps(e, ei, gt);
    best = _mm_blendv_epi8(best, _mm_set1_epi32(i), _mm_castps_si128(gt));
  }
  __m128 dead = _mm_cmplt_ps(e, _mm_set1_ps(NB_HERO_ENV_CUT));
  dead = _mm_or_ps(dead, _mm_castsi128_ps(_mm_cmpeq_epi32(
                             _mm_and_si128(_mm_set1_epi32(lanes), _mm_set_epi32(8, 4, 2, 1)), _mm_setzero_si128())));

  // The best hero's own terms, lane by lane through the scalar text.
  int b[4];
  _mm_storeu_si128(reinterpret_cast<__m128i*>(b), best);
  float hb[4], hy[4], bwl[4], per[4], drop[4];
  const nb_uint seed = (nb_uint)P.seed;
  const float dropBase = nb_base_drop(P.baseFlat);
  for (int j = 0; j < 4; ++j) {
    const int i = b[j];
    if (j > 0 && i == b[j - 1]) {  // the same hero as the lane before (the usual case): same terms
      hb[j] = hb[j - 1];
      hy[j] = hy[j - 1];
      bwl[j] = bwl[j - 1];
      per[j] = per[j - 1];
      drop[j] = drop[j - 1];
      continue;
    }
    hb[j] = P.heroRy[i];
    hy[j] = P.heroY[i];
    bwl[j] = 1.0f / (0.6f * nb_fminf(P.heroRx[i], P.heroRz[i]));
    per[j] = nb_hash01(nb_hash_u(seed * 977u + (nb_uint)i * 13u + 3u)) - 0.5f;
    drop[j] = dropBase * nb_base_dropmax(hb[j], P.heroRx[i], P.heroRz[i], P.count > 1 ? 1 : 0) * P.heroHmax;
  }
  const __m128 Hb = _mm_loadu_ps(hb), HY = _mm_loadu_ps(hy), BW = _mm_loadu_ps(bwl);
  const float amp = 0.05f + 0.10f * (1.0f - P.cloudType);
  __m128 fx = _mm_add_ps(_mm_mul_ps(_mm_add_ps(X, _mm_set1_ps(P.baseOffX)), BW),
                         _mm_mul_ps(_mm_mul_ps(_mm_set1_ps(P.anchStX), BW), _mm_set1_ps(P.anchZm1)));
  __m128 fz = _mm_add_ps(_mm_mul_ps(_mm_add_ps(Z, _mm_set1_ps(P.baseOffZ)), BW),
                         _mm_mul_ps(_mm_mul_ps(_mm_set1_ps(P.anchStZ), BW), _mm_set1_ps(P.anchZm1)));
  __m128 nbv = nb_c4_fbm2(fx, fz, seed * 31u + 7u);
  __m128 baseY = _mm_add_ps(
      HY, _mm_mul_ps(_mm_mul_ps(_mm_add_ps(_mm_mul_ps(_mm_sub_ps(nbv, half), _mm_set1_ps(1.6f)),
                                           _mm_mul_ps(_mm_loadu_ps(per), _mm_set1_ps(0.6f))),
                                _mm_set1_ps(amp)),
                     Hb));
  __m128 top = _mm_add_ps(HY, Hb);
  __m128 hfT = _mm_div_ps(_mm_sub_ps(Y, baseY), _mm_sub_ps(top, baseY));
  __m128 baseLo = _mm_sub_ps(baseY, _mm_loadu_ps(drop));
  __m128 hfB = _mm_div_ps(_mm_sub_ps(Y, baseLo), _mm_sub_ps(top, baseLo));
  dead = _mm_or_ps(dead, _mm_or_ps(_mm_cmple_ps(hfB, _mm_setzero_ps()), _mm_cmpge_ps(hfT, one)));

  __m128 grad = _mm_mul_ps(nb_c4_smooth(0.0f, 0.06f + 0.12f * (1.0f - P.cloudType), hfB),
                           _mm_sub_ps(one, nb_c4_smooth(0.7f + 0.25f * P.cloudType, 1.0f, hfT)));
  dead = _mm_or_ps(dead, _mm_cmple_ps(grad, _mm_set1_ps(0.0005f)));
  const float cov = nb_cov_fill(P.coverage);

  // Base volume: the four points and their coarser second positions in one batch, unless every lane
  // is already empty.
  int live = 0xF & ~_mm_movemask_ps(dead);
  if (live == 0) {
    _mm_storeu_ps(out, _mm_setzero_ps());
    return;
  }
  __m128 tb[8];
  {
    nb_c4p bp, bp2;
    bp.x = _mm_add_ps(_mm_mul_ps(_mm_add_ps(X, _mm_set1_ps(P.baseOffX)), _mm_set1_ps(P.baseFreq)), _mm_set1_ps(P.baseShiftX));
    bp.y = _mm_add_ps(_mm_mul_ps(_mm_add_ps(Y, _mm_set1_ps(P.baseOffY)), _mm_set1_ps(P.baseFreq)), _mm_set1_ps(P.baseShiftY));
    bp.z = _mm_add_ps(_mm_mul_ps(_mm_add_ps(Z, _mm_set1_ps(P.baseOffZ)), _mm_set1_ps(P.baseFreq)), _mm_set1_ps(P.baseShiftZ));
    nb_c4_base_pos2(bp, bp2);
    nb_cpu_tex3x8<NB_BASE_N>(baseTex, bp, bp2, tb);
  }
  const __m128 PW2 = nb_c4_first(tb + 4);
  _MM_TRANSPOSE4_PS(tb[0], tb[1], tb[2], tb[3]);
  const __m128 Bx = tb[0], By = tb[1], Bz = tb[2], Bw = tb[3];
  __m128 base = nb_c4_sat(_mm_mul_ps(_mm_sub_ps(nb_c4_mix(Bx, PW2, _mm_set1_ps(0.35f)), _mm_set1_ps(0.12f)),
                                     _mm_set1_ps(1.32f)));
  __m128 lowFBM = _mm_add_ps(_mm_add_ps(_mm_mul_ps(_mm_set1_ps(0.625f), By), _mm_mul_ps(_mm_set1_ps(0.25f), Bz)),
                             _mm_mul_ps(_mm_set1_ps(0.125f), Bw));
  base = nb_c4_remap01(base, _mm_mul_ps(_mm_sub_ps(one, lowFBM), _mm_set1_ps(0.35f)));
  const int stylised = P.posterize > 0;
  if (stylised) base = nb_c4_mix(base, By, _mm_set1_ps(0.55f));
  base = _mm_mul_ps(base, grad);
  __m128 wob = stylised ? _mm_add_ps(_mm_mul_ps(_mm_sub_ps(By, half), _mm_set1_ps(0.9f)),
                                     _mm_mul_ps(_mm_sub_ps(Bx, half), _mm_set1_ps(0.25f)))
                        : _mm_add_ps(_mm_mul_ps(_mm_sub_ps(Bx, half), _mm_set1_ps(0.8f)),
                                     _mm_mul_ps(_mm_sub_ps(lowFBM, half), _mm_set1_ps(0.35f)));
  const float ds = stylised ? 0.15f : 0.4f;
  const __m128 envE = e;
  __m128 hiMod = _mm_setzero_ps();
  if (withDetail != 0) {
    dead = _mm_or_ps(dead, _mm_cmplt_ps(_mm_add_ps(_mm_add_ps(envE, wob), _mm_set1_ps(0.5f * ds * P.detailAmt)),
                                        _mm_set1_ps(-1e-4f)));

    // Detail erosion.
    live = 0xF & ~_mm_movemask_ps(dead);
    if (live == 0) {
      _mm_storeu_ps(out, _mm_setzero_ps());
      return;
    }
    hiMod = nb_c4_hero_detail(P, detTex, X, Y, Z, hfB);
    wob = _mm_add_ps(wob, _mm_mul_ps(_mm_mul_ps(_mm_sub_ps(hiMod, half), _mm_set1_ps(ds)), _mm_set1_ps(P.detailAmt)));
  } else {
    wob = _mm_add_ps(wob, _mm_set1_ps(0.5f * ds * P.detailAmt));  // the largest lift the detail term can add
  }
  __m128 envM = nb_c4_smooth(0.0f, 0.28f, _mm_add_ps(envE, wob));
  dead = _mm_or_ps(dead, _mm_cmple_ps(envM, _mm_setzero_ps()));
  base = _mm_mul_ps(base, envM);

  float softShift = 0.0f;
#if NB_SOFT_KEEPS_AMOUNT
  float sx = P.softExp - 1.0f;
  softShift = NB_SOFT_K1 * sx + NB_SOFT_K2 * (sx * sx);
#endif
  base = _mm_mul_ps(nb_c4_remap01(base, _mm_set1_ps(1.0f - cov - softShift)), _mm_set1_ps(0.5f + 0.5f * cov));
  dead = _mm_or_ps(dead, _mm_cmple_ps(base, _mm_setzero_ps()));
  if (withDetail == 0) {
    _mm_storeu_ps(out, _mm_andnot_ps(dead, nb_c4_sat(base)));
    return;
  }
  __m128 fin = nb_c4_sat(nb_c4_remap01(base, _mm_mul_ps(_mm_mul_ps(hiMod, _mm_set1_ps(P.detailAmt)), half)));
  dead = _mm_or_ps(dead, _mm_cmple_ps(fin, _mm_setzero_ps()));
  live = 0xF & ~_mm_movemask_ps(dead);
  float fv[4];
  _mm_storeu_ps(fv, fin);
  for (int j = 0; j < 4; ++j) out[j] = (live & (1 << j)) ? nb_powf_soft(fv[j], P.softExp) : 0.0f;
}

// All four lanes with detail, as the light march asks.
NB_INLINE void nb_cpu_hero_density4(NB_PARAMREF P, NB_TEXPTR baseTex, NB_TEXPTR detTex, const float* px,
                                    const float* py, const float* pz, float* out) {
  nb_cpu_hero_density4m(P, baseTex, detTex, px, py, pz, 1, 0xF, out);
}

// nb_light_march with its steps' densities four at a time; the sum runs in step order as in the text.
NB_INLINE float nb_cpu_light_march(NB_PARAMREF P, NB_TEXPTR baseTex, NB_TEXPTR detTex, nb3 p, float hf) {
  int L = P.lightSteps;
  if (L <= 0) return 0.0f;
  float invThick = 1.0f / P.cloudThick;
  float full = 1.0f;
  for (int i = 0; i < L; ++i) full = full * 2.0f;
  float norm = 1.0f / (full - 1.0f);
  nb3 sun = nb3_make(P.sunX, P.sunY, P.sunZ);
  const int hero = NB_FORMATION_OF(P) == NB_FORM_HERO && NB_HERO_LIGHT_DETAIL != 0;
  float acc = 0.0f;
  float t = 0.0f;
  float w = 1.0f;
  float qx[4], qy[4], qz[4], qdl[4], qhf[4], dens[4];
  int m = 0;
  for (int i = 0; i < L; ++i) {
    float dl = P.lightReach * w * norm;
    float ts = t + 0.5f * dl;
    t = t + dl;
    w = 2.0f * w;
    nb3 ps = p + sun * ts;
    float hfs;
    if (P.rotOn != 0) {
      hfs = (nb_hero_local_y(P, ps) - P.cloudBottom) * invThick;
    } else {
      hfs = hf + P.sunY * ts * invThick;
    }
    if (hfs <= 0.0f || hfs >= 1.0f) continue;
    qx[m] = ps.x;
    qy[m] = ps.y;
    qz[m] = ps.z;
    qhf[m] = hfs;
    qdl[m] = dl;
    ++m;
    if (m == 4) {
      for (int j = m; j < 4; ++j) {  // idle lanes repeat the first point; their results are not used
        qx[j] = qx[0];
        qy[j] = qy[0];
        qz[j] = qz[0];
      }
      if (hero) {
        nb_cpu_hero_density4(P, baseTex, detTex, qx, qy, qz, dens);
      } else {
        for (int j = 0; j < m; ++j) {
          dens[j] = nb_density(P, baseTex, detTex, nb3_make(qx[j], qy[j], qz[j]), qhf[j], NB_HERO_LIGHT_DETAIL);
        }
      }
      for (int j = 0; j < m; ++j) acc = acc + dens[j] * qdl[j];
      m = 0;
    }
  }
  if (m > 0) {
    for (int j = m; j < 4; ++j) {
      qx[j] = qx[0];
      qy[j] = qy[0];
      qz[j] = qz[0];
    }
    if (hero) {
      nb_cpu_hero_density4(P, baseTex, detTex, qx, qy, qz, dens);
    } else {
      for (int j = 0; j < m; ++j) {
        dens[j] = nb_density(P, baseTex, detTex, nb3_make(qx[j], qy[j], qz[j]), qhf[j], NB_HERO_LIGHT_DETAIL);
      }
    }
    for (int j = 0; j < m; ++j) acc = acc + dens[j] * qdl[j];
  }
  return acc;
}
