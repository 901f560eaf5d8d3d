// Part of the shared renderer text; compiled only through nb_shared.inl.
//
// Lighting of the ray march: the phase lobes, the light march toward the sun, the shading of one
// sample (sun through three scattering octaves, sky and ground ambient, the optional light model)
// and the sky behind every ray.

// Henyey-Greenstein lobe without its 1/(4 pi) factor: exactly 1 for g = 0.
NB_INLINE float nb_hg(float c, float g) {
  float d = 1.0f + g * g - 2.0f * g * c;
  return (1.0f - g * g) / (d * nb_sqrtf(d));
}

// The same lobe scaled to 1 in its peak (c = 1), for the sun glow.
NB_INLINE float nb_hgn(float c, float g) {
  float d = 1.0f + g * g - 2.0f * g * c;
  float og = 1.0f - g;
  return og * og * og / (d * nb_sqrtf(d));
}

// Material between p and the sun: the integral of the hero density along the sun ray over
// `lightReach` (density x scene units). The steps double in length away from p (short near the
// sample where the shadowing detail matters, long far out) and together span exactly `lightReach`;
// each is sampled at its middle. hf is p's slab height fraction; a step whose middle leaves the
// slab adds nothing.
NB_INLINE float nb_light_march(NB_PARAMREF P, NB_TEXPTR baseTex, NB_TEXPTR detTex, nb3 p, float hf) {
#if defined(NB_CPU_SIMD)
  // The CPU product evaluates the steps four or eight at a time (nb_cpu_hero.inl), to the same bits.
  return nb_cpu_light_march(P, baseTex, detTex, p, hf);
#else
  int L = nb_light_step_count(P);
  if (L <= 0) return 0.0f;
  float invThick = 1.0f / P.cloudThick;
  // 2^L by doubling: exact, and the same on every target (no exp2 of the math library involved).
  float full = 1.0f;
  for (int i = 0; i < L; ++i) full = full * 2.0f;
  float norm = 1.0f / (full - 1.0f);
  nb3 sun = nb3_make(P.sunX, P.sunY, P.sunZ);
  float acc = 0.0f;
  float t = 0.0f;
  float w = 1.0f;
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
    acc = acc + nb_density(P, baseTex, detTex, ps, hfs, NB_HERO_LIGHT_DETAIL) * dl;
  }
  return acc;
#endif
}

// Rec. 709 luminance, the light model's measure of how bright a light is.
NB_INLINE float nb_lm_luma(nb3 c) { return 0.2126f * c.x + 0.7152f * c.y + 0.0722f * c.z; }

// Light scattered toward the camera by one sample, per unit of extinction weight.
// lightDepth: material toward the sun (density x scene units); cosSun: cosine between the view ray
// and the sun direction; hf: ambient height fraction (0 bottom, 1 top); skyDepth: material above a
// fog sample toward the sky, negative when there is none.
NB_INLINE nb3 nb_shade(NB_PARAMREF P, float lightDepth, float cosSun, float hf, float skyDepth) {
  float tau = P.sigmaL * lightDepth;
  // Powder darkening is strongest looking away from the sun.
  float pw = P.powderAmt * (0.5f - 0.5f * cosSun);

  // Three scattering octaves, each half as dense and half as forward-peaked as the one before; the
  // powder factor of an octave comes from the transmittance of the octave before it (exp(-2 tau)
  // for the first).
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
  nb3 sunLight = nb3_make(P.sunR, P.sunG, P.sunB) * lsun;

  nb3 amb = nb_mix3(nb3_make(P.gndR, P.gndG, P.gndB), nb3_make(P.skyR, P.skyG, P.skyB), hf);
  float occ;
  if (skyDepth >= 0.0f) {
    occ = nb_mix(0.45f, 1.0f, hf) * (0.3f + 0.7f * nb_expf(-0.6f * P.sigmaL * skyDepth));
  } else {
    occ = nb_mix(0.45f, 1.0f, hf) * (0.5f + 0.5f * nb_expf(-0.15f * tau));
  }

  // Light model: the stronger the sun against the reference ambient, the more the ambient is pulled
  // toward the reference sky and ground colours. Hero clouds only.
  if (P.lmOn != 0 && NB_FORMATION_OF(P) == NB_FORM_HERO) {
    nb3 ambR =
        nb_mix3(nb3_make(P.lrGndR, P.lrGndG, P.lrGndB), nb3_make(P.lrSkyR, P.lrSkyG, P.lrSkyB), hf);
    float s = nb_lm_luma(sunLight);
    float aR = nb_lm_luma(ambR);
    float x = nb_lm_luma(amb) / (aR + 1e-6f) - 1.0f;
    // Soft max(x, 0).
    float lift = 0.5f * (x + nb_sqrtf(x * x + NB_LM_D2));
    float k = aR * occ * (NB_LM_C + lift) + 1e-6f;
    float e = 1.0f - P.lmG;
    float w = P.lmG * s / nb_fmaxf(s * (P.lmG + e * e) + P.lmG * k, 1e-30f);
    amb = nb_mix3(amb, ambR, w);
  }
  return sunLight + amb * occ;
}

// Antiderivative (zero at s = 0) of the unblurred sky gradient over the elevation sine s: above the
// horizon hor + (zen - hor) s^0.42, below it hor (1 - gk smoothstep(0, 0.25, -s)).
NB_INLINE nb3 nb_sky_grad_int(nb3 hor, nb3 zen, nb3 gk, float s) {
  if (s >= 0.0f) {
    float p = nb_powf(s, 1.42f);
    return nb3_make(hor.x * s + (zen.x - hor.x) * p / 1.42f, hor.y * s + (zen.y - hor.y) * p / 1.42f,
                    hor.z * s + (zen.z - hor.z) * p / 1.42f);
  }
  float u = -s;
  float x = nb_fminf(4.0f * u, 1.0f);
  // Integral of the smoothstep over [0, u]: 0.25 (x^3 - x^4 / 2) inside the ramp, then linear.
  float ss = 0.25f * (x * x * x - 0.5f * (x * x * x * x)) + nb_fmaxf(u - 0.25f, 0.0f);
  return nb3_make(hor.x * (gk.x * ss - u), hor.y * (gk.y * ss - u), hor.z * (gk.z * ss - u));
}

// Sky colour of a unit view ray d: zenith-to-horizon gradient on the (optionally tilted) elevation,
// optionally blurred across the horizon, darkening toward the ground tint below it, plus the sun's
// glow and disc.
NB_INLINE nb3 nb_sky(NB_PARAMREF P, nb3 d) {
  float y = d.y;
  if (P.horShift != 0) {
    y = d.y * P.horCos - nb_sqrtf(nb_fmaxf(1.0f - d.y * d.y, 0.0f)) * P.horSin;
  }
  nb3 hor = nb3_make(P.horR, P.horG, P.horB);
  nb3 zen = nb3_make(P.zenR, P.zenG, P.zenB);
  nb3 colour;
  if (P.horBlur > 0.0f) {
    // Mean of the unblurred gradient over [y - w, y + w].
    float w = P.horBlur;
    nb3 gk = nb3_make(1.0f - 0.28f * P.gtR, 1.0f - 0.28f * P.gtG, 1.0f - 0.28f * P.gtB);
    colour = (nb_sky_grad_int(hor, zen, gk, y + w) - nb_sky_grad_int(hor, zen, gk, y - w)) *
             (0.5f / w);
  } else if (y >= 0.0f) {
    colour = nb_mix3(hor, zen, nb_powf(y, 0.42f));
  } else {
    float sm = nb_smoothstep(0.0f, 0.25f, -y);
    colour = hor * nb3_make(nb_mix(1.0f, 0.28f * P.gtR, sm), nb_mix(1.0f, 0.28f * P.gtG, sm),
                            nb_mix(1.0f, 0.28f * P.gtB, sm));
  }

  float cs = nb_dot(d, nb3_make(P.sunX, P.sunY, P.sunZ));
  float glow = P.sunGlow * (0.55f * nb_hgn(cs, 0.80f) + 0.45f * nb_hgn(cs, 0.985f));
  float disc = (P.hideSun != 0) ? 0.0f : nb_smoothstep(P.discA, P.discB, cs);
  return colour + nb3_make(P.sunR, P.sunG, P.sunB) * (0.6f * glow + disc);
}
