// Part of the CPU side of the shared renderer text; included by nb_cpu_hero.inl once per lane width
// (NB_W 4 with SSE4.1, NB_W 8 with AVX2), never on its own.
//
// The lane-parallel twin of the hero density and of the light march that sums it: NB_W points in one
// call, one per lane. Each lane performs exactly the float operations of the scalar text (nb_density,
// nb_hero_env, nb_hero_base_y, nb_fbm2, nb_vnoise2, nb_hero_detail, nb_light_march) in the same order;
// the per-hero terms and the library calls (powf) run lane by lane through the scalar text itself,
// the texel samples go in batches (nb_cpu_simd.inl). tests/renderer/cpu_simd_test.cpp proves both
// widths equal to the scalar text.
//
// The includer defines NB_W, NB_VF and NB_VI (the float and integer vector types), NB_VSET(x) and
// NB_VISET(x) (every lane x), NB_VLOAD(p), NB_VSTORE(p, v), NB_VISTORE(p, v) (unaligned, NB_W lanes),
// NB_VLANEBIT (lane j holds 1 << j) and NB_LNAME(name) (name with the width's suffix).

// nb_saturate per lane: below 0 and NaN give 0.
NB_INLINE NB_VF nb_l_sat(NB_VF v) {
  const NB_VF one = NB_VSET(1.0f);
  return nb_vblend(nb_vand(v, nb_vge(v, NB_VSET(0.0f))), one, nb_vgt(v, one));
}
NB_INLINE NB_VF nb_l_smooth(float e0, float e1, NB_VF x) {
  NB_VF t = nb_l_sat(nb_vdiv(nb_vsub(x, NB_VSET(e0)), NB_VSET(e1 - e0)));
  return nb_vmul(nb_vmul(t, t), nb_vsub(NB_VSET(3.0f), nb_vmul(NB_VSET(2.0f), t)));
}
NB_INLINE NB_VF nb_l_mix(NB_VF a, NB_VF b, NB_VF t) { return nb_vadd(a, nb_vmul(nb_vsub(b, a), t)); }
// nb_remap(v, lo, 1, 0, 1) with a per-lane lo.
NB_INLINE NB_VF nb_l_remap01(NB_VF v, NB_VF lo) {
  const NB_VF one = NB_VSET(1.0f);
  NB_VF d = nb_vsub(one, lo);
  NB_VF r = nb_vadd(NB_VSET(0.0f), nb_vmul(nb_vdiv(nb_vsub(v, lo), d), one));
  return nb_vandnot(nb_vlt(d, NB_VSET(1e-6f)), r);
}
// nb_fmaxf and nb_fminf per lane: the other operand when one is NaN.
NB_INLINE NB_VF nb_l_fmax(NB_VF a, NB_VF b) { return nb_vblend(nb_vmax(a, b), a, nb_vnan(b)); }
NB_INLINE NB_VF nb_l_fmin(NB_VF a, NB_VF b) { return nb_vblend(nb_vmin(a, b), a, nb_vnan(b)); }
// nb_ftoi_sat per lane.
NB_INLINE NB_VI nb_l_ftoi(NB_VF v) {
  NB_VI r = nb_vcvtt(v);  // INT_MIN for NaN and out of range
  r = nb_viblend(r, NB_VISET(2147483647), nb_vge(v, NB_VSET(2147483648.0f)));
  return nb_vasi(nb_vandnot(nb_vnan(v), nb_vasf(r)));
}
NB_INLINE NB_VI nb_l_hash_u(NB_VI x) {
  x = nb_vixor(x, nb_visrl<16>(x));
  x = nb_vimul(x, NB_VISET((int)0x7FEB352Du));
  x = nb_vixor(x, nb_visrl<15>(x));
  x = nb_vimul(x, NB_VISET((int)0x846CA68Bu));
  x = nb_vixor(x, nb_visrl<16>(x));
  return x;
}
// nb_hash01(nb_hash2i(x, y, seed)) per lane.
NB_INLINE NB_VF nb_l_hash01(NB_VI x, NB_VI y, nb_uint seed) {
  NB_VI k = nb_vixor(nb_vimul(x, NB_VISET((int)0x9E3779B1u)), nb_vimul(y, NB_VISET((int)0x85EBCA77u)));
  k = nb_vixor(k, NB_VISET((int)(seed * 0xC2B2AE3Du)));
  k = nb_viand(nb_l_hash_u(nb_l_hash_u(k)), NB_VISET(0x00FFFFFF));
  return nb_vmul(nb_vcvt(k), NB_VSET(1.0f / 16777216.0f));
}
// nb_vnoise2 per lane. The lattice is coarse against the points of one call, so they mostly share
// one cell; its four corner hashes are then worked out once.
NB_INLINE NB_VF nb_l_vnoise2(NB_VF x, NB_VF y, nb_uint seed) {
  const NB_VF three = NB_VSET(3.0f), two = NB_VSET(2.0f);
  NB_VF fx = nb_vfloor(x);
  NB_VF fy = nb_vfloor(y);
  NB_VF tx = nb_vsub(x, fx);
  NB_VF ty = nb_vsub(y, fy);
  tx = nb_vmul(nb_vmul(tx, tx), nb_vsub(three, nb_vmul(two, tx)));
  ty = nb_vmul(nb_vmul(ty, ty), nb_vsub(three, nb_vmul(two, ty)));
  NB_VI ix = nb_l_ftoi(fx);
  NB_VI iy = nb_l_ftoi(fy);
  NB_VF h00, h10, h01, h11;
  if (nb_vmask(nb_vasf(nb_viand(nb_vieq(ix, nb_vifirst(ix)), nb_vieq(iy, nb_vifirst(iy))))) == (1 << NB_W) - 1) {
    int cx[NB_W], cy[NB_W];
    NB_VISTORE(cx, ix);
    NB_VISTORE(cy, iy);
    float hc[4];
    nb_cpu_vnoise_corners(cx[0], cy[0], (int)((nb_uint)cx[0] + 1u), (int)((nb_uint)cy[0] + 1u), seed, hc);
    h00 = NB_VSET(hc[0]);
    h10 = NB_VSET(hc[1]);
    h01 = NB_VSET(hc[2]);
    h11 = NB_VSET(hc[3]);
  } else {
    NB_VI ix1 = nb_viadd(ix, NB_VISET(1));
    NB_VI iy1 = nb_viadd(iy, NB_VISET(1));
    h00 = nb_l_hash01(ix, iy, seed);
    h10 = nb_l_hash01(ix1, iy, seed);
    h01 = nb_l_hash01(ix, iy1, seed);
    h11 = nb_l_hash01(ix1, iy1, seed);
  }
  NB_VF a = nb_l_mix(h00, h10, tx);
  NB_VF b = nb_l_mix(h01, h11, tx);
  return nb_l_mix(a, b, ty);
}
NB_INLINE NB_VF nb_l_fbm2(NB_VF x, NB_VF y, nb_uint seed) {
  const NB_VF c162 = NB_VSET(1.62f), c118 = NB_VSET(1.18f);
  NB_VF v = nb_vmul(nb_l_vnoise2(x, y, seed), NB_VSET(0.5714286f));
  NB_VF x1 = nb_vadd(nb_vsub(nb_vmul(c162, x), nb_vmul(c118, y)), NB_VSET(17.1f));
  NB_VF y1 = nb_vadd(nb_vadd(nb_vmul(c118, x), nb_vmul(c162, y)), NB_VSET(9.7f));
  v = nb_vadd(v, nb_vmul(nb_l_vnoise2(x1, y1, seed + 1u), NB_VSET(0.2857143f)));
  NB_VF x2 = nb_vadd(nb_vsub(nb_vmul(c162, x1), nb_vmul(c118, y1)), NB_VSET(3.3f));
  NB_VF y2 = nb_vadd(nb_vadd(nb_vmul(c118, x1), nb_vmul(c162, y1)), NB_VSET(31.9f));
  v = nb_vadd(v, nb_vmul(nb_l_vnoise2(x2, y2, seed + 2u), NB_VSET(0.1428571f)));
  return v;
}
// nb_octaves3 of channels x, y, z of NB_W samples, one per lane.
NB_INLINE NB_VF nb_l_octaves3(const __m128* s, NB_VF /*width*/) {
  NB_VF ch[4];
  nb_vsoa(s, ch);
  return nb_vadd(nb_vadd(nb_vmul(NB_VSET(0.625f), ch[0]), nb_vmul(NB_VSET(0.25f), ch[1])),
                 nb_vmul(NB_VSET(0.125f), ch[2]));
}
// nb_hero_local per lane.
NB_INLINE void nb_l_hero_local(NB_PARAMREF P, NB_VF& X, NB_VF& Y, NB_VF& Z) {
  const NB_VF dx = nb_vsub(X, NB_VSET(P.bsX));
  const NB_VF dy = nb_vsub(Y, NB_VSET(P.bsY));
  const NB_VF dz = nb_vsub(Z, NB_VSET(P.bsZ));
  NB_VF r[3];
  const float bs[3] = {P.bsX, P.bsY, P.bsZ};
  for (int row = 0; row < 3; ++row) {
    r[row] = nb_vadd(nb_vadd(nb_vadd(NB_VSET(bs[row]), nb_vmul(NB_VSET(P.rotM[3 * row]), dx)),
                             nb_vmul(NB_VSET(P.rotM[3 * row + 1]), dy)),
                     nb_vmul(NB_VSET(P.rotM[3 * row + 2]), dz));
  }
  X = r[0];
  Y = r[1];
  Z = r[2];
}

// nb_density(P, baseTex, detTex, (px[j], py[j], pz[j]), hf, withDetail) for the lanes j < NB_W set in
// `lanes` (a bit mask), hero formation, into out; lanes not set give 0 (their texels may be read, as
// any position is safe to sample).
NB_INLINE void NB_LNAME(nb_cpu_hero_density)(NB_PARAMREF P, NB_TEXPTR baseTex, NB_TEXPTR detTex, const float* px,
                                             const float* py, const float* pz, int withDetail, int lanes,
                                             float* out) {
  const NB_VF one = NB_VSET(1.0f), half = NB_VSET(0.5f), zero = NB_VSET(0.0f);
  NB_VF X = NB_VLOAD(px), Y = NB_VLOAD(py), Z = NB_VLOAD(pz);
  if (P.rotOn) nb_l_hero_local(P, X, Y, Z);

  // Envelope and best hero.
  nb_lobe_ctl lobes = nb_hero_lobe_ctl(P.cloudType);
  NB_VF e = NB_VSET(-1.0f);
  NB_VI best = NB_VISET(0);
  int n = nb_hero_n(P);
  for (int i = 0; i < n; ++i) {
    float H = P.heroRy[i];
    float cy = P.heroY[i] + 0.35f * H;
    float vr = 0.65f * H * (1.0f - 0.20f * lobes.w);
    NB_VF qx = nb_vdiv(nb_vsub(X, NB_VSET(P.heroX[i])), NB_VSET(P.heroRx[i]));
    NB_VF qy = nb_vdiv(nb_vsub(Y, NB_VSET(cy)), NB_VSET(vr));
    NB_VF qz = nb_vdiv(nb_vsub(Z, NB_VSET(P.heroZ[i])), NB_VSET(P.heroRz[i]));
    NB_VF ei = nb_vsub(one, nb_vsqrt(nb_vadd(nb_vadd(nb_vmul(qx, qx), nb_vmul(qy, qy)), nb_vmul(qz, qz))));
    for (int k = 0; k < lobes.n; ++k) {
      if (!nb_hero_lobe_on(lobes, k)) continue;
      nb3 lc;
      float rl = nb_hero_lobe(P, i, k, lobes, cy, vr, lc);
      NB_VF lx = nb_vsub(X, NB_VSET(lc.x));
      NB_VF ly = nb_vdiv(nb_vsub(Y, NB_VSET(lc.y)), NB_VSET(1.35f));
      NB_VF lz = nb_vsub(Z, NB_VSET(lc.z));
      NB_VF len = nb_vsqrt(nb_vadd(nb_vadd(nb_vmul(lx, lx), nb_vmul(ly, ly)), nb_vmul(lz, lz)));
      ei = nb_l_fmax(ei, nb_vsub(one, nb_vdiv(len, NB_VSET(rl))));
    }
    NB_VF gt = nb_vgt(ei, e);
    e = nb_vblend(e, ei, gt);
    best = nb_viblend(best, NB_VISET(i), gt);
  }
  NB_VF dead = nb_vlt(e, NB_VSET(NB_HERO_ENV_CUT));
  dead = nb_vor(dead, nb_vasf(nb_vieq(nb_viand(NB_VISET(lanes), NB_VLANEBIT), NB_VISET(0))));
  if (nb_vmask(dead) == (1 << NB_W) - 1) {
    NB_VSTORE(out, zero);
    return;
  }

  // The best hero's own terms, lane by lane through the scalar text.
  int b[NB_W];
  NB_VISTORE(b, best);
  float hb[NB_W], hy[NB_W], bwl[NB_W], per[NB_W], drop[NB_W];
  const nb_uint seed = (nb_uint)P.seed;
  const float dropBase = nb_base_drop(P.baseFlat);
  for (int j = 0; j < NB_W; ++j) {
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
  const NB_VF Hb = NB_VLOAD(hb), HY = NB_VLOAD(hy), BW = NB_VLOAD(bwl);
  const float amp = 0.05f + 0.10f * (1.0f - P.cloudType);
  NB_VF fx = nb_vadd(nb_vmul(nb_vadd(X, NB_VSET(P.baseOffX)), BW), nb_vmul(nb_vmul(NB_VSET(P.anchStX), BW), NB_VSET(P.anchZm1)));
  NB_VF fz = nb_vadd(nb_vmul(nb_vadd(Z, NB_VSET(P.baseOffZ)), BW), nb_vmul(nb_vmul(NB_VSET(P.anchStZ), BW), NB_VSET(P.anchZm1)));
  NB_VF nbv = nb_l_fbm2(fx, fz, seed * 31u + 7u);
  NB_VF baseY = nb_vadd(
      HY, nb_vmul(nb_vmul(nb_vadd(nb_vmul(nb_vsub(nbv, half), NB_VSET(1.6f)), nb_vmul(NB_VLOAD(per), NB_VSET(0.6f))),
                          NB_VSET(amp)),
                  Hb));
  NB_VF top = nb_vadd(HY, Hb);
  NB_VF hfT = nb_vdiv(nb_vsub(Y, baseY), nb_vsub(top, baseY));
  NB_VF baseLo = nb_vsub(baseY, NB_VLOAD(drop));
  NB_VF hfB = nb_vdiv(nb_vsub(Y, baseLo), nb_vsub(top, baseLo));
  dead = nb_vor(dead, nb_vor(nb_vle(hfB, zero), nb_vge(hfT, one)));

  NB_VF grad = nb_vmul(nb_l_smooth(0.0f, 0.06f + 0.12f * (1.0f - P.cloudType), hfB),
                       nb_vsub(one, nb_l_smooth(0.7f + 0.25f * P.cloudType, 1.0f, hfT)));
  dead = nb_vor(dead, nb_vle(grad, NB_VSET(0.0005f)));
  const float cov = nb_cov_fill(P.coverage);

  // Base volume: the points and their coarser second positions in one batch, unless every lane is
  // already empty.
  if (nb_vmask(dead) == (1 << NB_W) - 1) {
    NB_VSTORE(out, zero);
    return;
  }
  __m128 tb[2 * NB_W];
  {
    const NB_VF bx = nb_vadd(nb_vmul(nb_vadd(X, NB_VSET(P.baseOffX)), NB_VSET(P.baseFreq)), NB_VSET(P.baseShiftX));
    const NB_VF by = nb_vadd(nb_vmul(nb_vadd(Y, NB_VSET(P.baseOffY)), NB_VSET(P.baseFreq)), NB_VSET(P.baseShiftY));
    const NB_VF bz = nb_vadd(nb_vmul(nb_vadd(Z, NB_VSET(P.baseOffZ)), NB_VSET(P.baseFreq)), NB_VSET(P.baseShiftZ));
    const NB_VF c41 = NB_VSET(0.41f);
    nb_vtex3x2<NB_BASE_N, false>(baseTex, bx, by, bz, nb_vadd(nb_vmul(c41, bx), NB_VSET(0.137f)),
                          nb_vadd(nb_vmul(c41, by), NB_VSET(0.371f)), nb_vadd(nb_vmul(c41, bz), NB_VSET(0.229f)), tb);
  }
  NB_VF B[4], PW2;
  nb_vsoa(tb, B);
  nb_vfirst(tb + NB_W, PW2);
  const NB_VF Bx = B[0], By = B[1], Bz = B[2], Bw = B[3];
  NB_VF base = nb_l_sat(nb_vmul(nb_vsub(nb_l_mix(Bx, PW2, NB_VSET(0.35f)), NB_VSET(0.12f)), NB_VSET(1.32f)));
  NB_VF lowFBM = nb_vadd(nb_vadd(nb_vmul(NB_VSET(0.625f), By), nb_vmul(NB_VSET(0.25f), Bz)), nb_vmul(NB_VSET(0.125f), Bw));
  base = nb_l_remap01(base, nb_vmul(nb_vsub(one, lowFBM), NB_VSET(0.35f)));
  const int stylised = P.posterize > 0;
  if (stylised) base = nb_l_mix(base, By, NB_VSET(0.55f));
  base = nb_vmul(base, grad);
  NB_VF wob = stylised ? nb_vadd(nb_vmul(nb_vsub(By, half), NB_VSET(0.9f)), nb_vmul(nb_vsub(Bx, half), NB_VSET(0.25f)))
                       : nb_vadd(nb_vmul(nb_vsub(Bx, half), NB_VSET(0.8f)), nb_vmul(nb_vsub(lowFBM, half), NB_VSET(0.35f)));
  const float ds = stylised ? 0.15f : 0.4f;
  const NB_VF envE = e;
  NB_VF hiMod = zero;
  if (withDetail != 0) {
    dead = nb_vor(dead, nb_vlt(nb_vadd(nb_vadd(envE, wob), NB_VSET(0.5f * ds * P.detailAmt)), NB_VSET(-1e-4f)));
    if (nb_vmask(dead) == (1 << NB_W) - 1) {
      NB_VSTORE(out, zero);
      return;
    }
    // Detail erosion (nb_hero_detail): both detail samples of every point in one batch.
    const NB_VF dx = nb_vadd(nb_vmul(nb_vadd(X, NB_VSET(P.detOffX)), NB_VSET(P.detFreq)), NB_VSET(P.detShiftX));
    const NB_VF dy = nb_vadd(nb_vmul(nb_vadd(Y, NB_VSET(P.detOffY)), NB_VSET(P.detFreq)), NB_VSET(P.detShiftY));
    const NB_VF dz = nb_vadd(nb_vmul(nb_vadd(Z, NB_VSET(P.detOffZ)), NB_VSET(P.detFreq)), NB_VSET(P.detShiftZ));
    const NB_VF c29 = NB_VSET(2.9f);
    __m128 d[2 * NB_W];
    nb_vtex3x2<NB_DET_N>(detTex, dx, dy, dz, nb_vadd(nb_vmul(c29, dx), NB_VSET(0.31f)),
                         nb_vadd(nb_vmul(c29, dy), NB_VSET(0.17f)), nb_vadd(nb_vmul(c29, dz), NB_VSET(0.43f)), d);
    const NB_VF hi = nb_l_octaves3(d, zero);
    const NB_VF hi2 = nb_l_octaves3(d + NB_W, zero);
    const NB_VF k = nb_l_sat(nb_vmul(NB_VSET(10.0f), hfB));
    const NB_VF m1 = nb_l_mix(hi, nb_vsub(one, hi), k);
    const NB_VF m2 = nb_l_mix(hi2, nb_vsub(one, hi2), k);
    hiMod = nb_vadd(nb_vmul(NB_VSET(0.6f), m1), nb_vmul(NB_VSET(0.4f), m2));
    wob = nb_vadd(wob, nb_vmul(nb_vmul(nb_vsub(hiMod, half), NB_VSET(ds)), NB_VSET(P.detailAmt)));
  } else {
    wob = nb_vadd(wob, NB_VSET(0.5f * ds * P.detailAmt));  // the largest lift the detail term can add
  }
  NB_VF envM = nb_l_smooth(0.0f, 0.28f, nb_vadd(envE, wob));
  dead = nb_vor(dead, nb_vle(envM, zero));
  base = nb_vmul(base, envM);

  float softShift = 0.0f;
#if NB_SOFT_KEEPS_AMOUNT
  float sx = P.softExp - 1.0f;
  softShift = NB_SOFT_K1 * sx + NB_SOFT_K2 * (sx * sx);
#endif
  base = nb_vmul(nb_l_remap01(base, NB_VSET(1.0f - cov - softShift)), NB_VSET(0.5f + 0.5f * cov));
  dead = nb_vor(dead, nb_vle(base, zero));
  if (withDetail == 0) {
    NB_VSTORE(out, nb_vandnot(dead, nb_l_sat(base)));
    return;
  }
  NB_VF fin = nb_l_sat(nb_l_remap01(base, nb_vmul(nb_vmul(hiMod, NB_VSET(P.detailAmt)), half)));
  dead = nb_vor(dead, nb_vle(fin, zero));
  const int live = ((1 << NB_W) - 1) & ~nb_vmask(dead);
  float fv[NB_W];
  NB_VSTORE(fv, fin);
  for (int j = 0; j < NB_W; ++j) out[j] = (live & (1 << j)) ? nb_powf_soft(fv[j], P.softExp) : 0.0f;
}

// nb_light_march with its steps' densities NB_W at a time; the sum runs in step order as in the text.
NB_INLINE float NB_LNAME(nb_cpu_light_march)(NB_PARAMREF P, NB_TEXPTR baseTex, NB_TEXPTR detTex, nb3 p, float hf) {
  int L = nb_light_step_count(P);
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
  float qx[NB_W], qy[NB_W], qz[NB_W], qdl[NB_W], qhf[NB_W], dens[NB_W];
  int m = 0;
  // The collected steps' densities, added in step order.
  auto flush = [&]() {
    for (int j = m; j < NB_W; ++j) {  // idle lanes repeat the first point; their results are not used
      qx[j] = qx[0];
      qy[j] = qy[0];
      qz[j] = qz[0];
    }
    if (hero) {
      NB_LNAME(nb_cpu_hero_density)(P, baseTex, detTex, qx, qy, qz, NB_HERO_LIGHT_DETAIL, (1 << m) - 1, dens);
    } else {
      for (int j = 0; j < m; ++j) {
        dens[j] = nb_density(P, baseTex, detTex, nb3_make(qx[j], qy[j], qz[j]), qhf[j], NB_HERO_LIGHT_DETAIL);
      }
    }
    for (int j = 0; j < m; ++j) acc = acc + dens[j] * qdl[j];
    m = 0;
  };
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
    if (m == NB_W) flush();
  }
  if (m > 0) flush();
  return acc;
}
