// Part of the shared renderer text; compiled only through nb_shared.inl.
//
// Styling, compositing and encoding: what turns the march's raw cloud colour into the written pixel.
// nb_style_color / nb_style_alpha give the look (contrast, posterised shading bands with the optional
// flat palette, broken colour, saturation, the hard alpha edge); nb_composite_lin / nb_composite_enc
// apply the highlight shoulder, compose with the sky or the layer's own pixel and encode for the
// output colour space; nb_mb_add / nb_mb_resolve average motion-blur samples between those two.
// Nothing here reads the noise volumes or calls the density, fog or light code.

// A colour with straight (not premultiplied) alpha.
struct nb_rgba {
  float r, g, b, a;
};

// Motion-blur sums over the shutter samples of one pixel: premultiplied linear colour and alpha.
// The caller zeroes it before the first sample.
struct nb_mbacc {
  float r, g, b, a;
};

NB_INLINE nb_rgba nb_rgba_of(nb3 c, float a) {
  nb_rgba r;
  r.r = c.x;
  r.g = c.y;
  r.b = c.z;
  r.a = a;
  return r;
}

// Rec. 709 luminance of a linear colour.
NB_INLINE float nb_luma(nb3 c) { return 0.2126f * c.x + 0.7152f * c.y + 0.0722f * c.z; }

// How strongly the broken-colour jitter shows: nothing up to a band softness of 0.3, full at 0.8.
NB_INLINE float nb_broken_amount(NB_PARAMREF P) { return nb_saturate((P.bandSoft - 0.3f) / 0.5f); }

// ---------------------------------------------------------------------------------------------------
// OKLab (Ottosson's published matrices). The palette blends in it so that a ramp between two flat
// colours keeps an even perceived lightness instead of dipping through muddy mid-tones.
// ---------------------------------------------------------------------------------------------------
NB_INLINE nb3 nb_oklab(nb3 c) {
  float l = 0.4122214708f * c.x + 0.5363325363f * c.y + 0.0514459929f * c.z;
  float m = 0.2119034982f * c.x + 0.6806995451f * c.y + 0.1073969566f * c.z;
  float s = 0.0883024619f * c.x + 0.2817188376f * c.y + 0.6299787005f * c.z;
  // Out-of-gamut input can give negative cone responses; the cube root is taken of 0 instead.
  float l_ = nb_powf(nb_fmaxf(l, 0.0f), 1.0f / 3.0f);
  float m_ = nb_powf(nb_fmaxf(m, 0.0f), 1.0f / 3.0f);
  float s_ = nb_powf(nb_fmaxf(s, 0.0f), 1.0f / 3.0f);
  return nb3_make(0.2104542553f * l_ + 0.7936177850f * m_ - 0.0040720468f * s_,
                  1.9779984951f * l_ - 2.4285922050f * m_ + 0.4505937099f * s_,
                  0.0259040371f * l_ + 0.7827717662f * m_ - 0.8086757660f * s_);
}

NB_INLINE nb3 nb_oklab_inv(nb3 lab) {
  float l_ = lab.x + 0.3963377774f * lab.y + 0.2158037573f * lab.z;
  float m_ = lab.x - 0.1055613458f * lab.y - 0.0638541728f * lab.z;
  float s_ = lab.x - 0.0894841775f * lab.y - 1.2914855480f * lab.z;
  float l = l_ * l_ * l_;
  float m = m_ * m_ * m_;
  float s = s_ * s_ * s_;
  float r = 4.0767416621f * l - 3.3077115913f * m + 0.2309699292f * s;
  float g = -1.2684380046f * l + 2.6097574011f * m - 0.3413193965f * s;
  float b = -0.0041960863f * l - 0.7034186147f * m + 1.7076147010f * s;
  return nb3_make(nb_fmaxf(r, 0.0f), nb_fmaxf(g, 0.0f), nb_fmaxf(b, 0.0f));
}

NB_INLINE nb3 nb_flat_colour(NB_PARAMREF P, int i) { return nb3_make(P.flR[i], P.flG[i], P.flB[i]); }

// The flat palette at position t (0 darkest .. 1 brightest): the flatN stored colours spread evenly
// over [0, 1], blended in OKLab between neighbours. A position on a stop returns the stored colour
// exactly, without the round trip through OKLab.
NB_INLINE nb3 nb_flat_palette(NB_PARAMREF P, float t) {
  if (P.flatN <= 1) return nb_flat_colour(P, 0);
  int n = P.flatN < 5 ? P.flatN : 5;
  float x = nb_clamp(t, 0.0f, 1.0f) * (float)(n - 1);
  int i = nb_ftoi_sat(nb_floorf(x));
  if (i > n - 2) i = n - 2;
  float u = x - (float)i;
  if (u <= 0.0f) return nb_flat_colour(P, i);
  if (u >= 1.0f) return nb_flat_colour(P, i + 1);
  return nb_oklab_inv(nb_mix3(nb_oklab(nb_flat_colour(P, i)), nb_oklab(nb_flat_colour(P, i + 1)), u));
}

// ---------------------------------------------------------------------------------------------------
// Styling
// ---------------------------------------------------------------------------------------------------

// Mix toward the colour's own luminance grey (saturation 0 is grey, 1 unchanged).
NB_INLINE nb3 nb_apply_saturation(nb3 c, float saturation) {
  float grey = nb_luma(c);
  return nb3_make(grey + (c.x - grey) * saturation, grey + (c.y - grey) * saturation,
                  grey + (c.z - grey) * saturation);
}

// The styled cloud colour. c is the cloud colour after haze, wobN/dapN/tmpN three 0..1 noise values
// (band wobble, dapple, temperature), sky the ray's sky colour and hazeF the haze fraction. With
// posterised shading it also writes the colour of the neighbouring band into `other` and the
// continuous band coordinate into `xb` (both read by the toon anti-aliasing); otherwise it leaves
// them alone.
NB_INLINE nb3 nb_style_color(NB_PARAMREF P, nb3 c, float wobN, float dapN, float tmpN, nb3 sky,
                             float hazeF, NB_REF(nb3) other, NB_REF(float) xb) {
  // Contrast about a mid-grey pivot of 0.5; negative channels have no meaningful power and become 0.
  if (P.contrast != 1.0f) {
    c = nb3_make(0.5f * nb_powf(nb_fmaxf(c.x, 0.0f) / 0.5f, P.contrast),
                 0.5f * nb_powf(nb_fmaxf(c.y, 0.0f) / 0.5f, P.contrast),
                 0.5f * nb_powf(nb_fmaxf(c.z, 0.0f) / 0.5f, P.contrast));
  }
  const int poster = P.posterize > 0;
  nb3 oth = nb3_make(0.0f, 0.0f, 0.0f);
  if (poster) {
    float lum = nb_luma(c);
    float N = (float)P.posterize;
    float s = nb_mix(0.02f, 0.5f, P.bandSoft);
    float x = nb_saturate(lum) * N - 0.5f + (wobN - 0.5f) * 0.45f;
    if (x < 0.0f) x = 0.0f;
    float i = nb_floorf(x);
    float f = x - i;
    float fs = nb_smoothstep(0.5f - s, 0.5f + s, f);
    // The band the pixel would fall into across its nearer band edge.
    float io = f < 0.5f ? i + 1.0f : i;
    xb = x;
    if (P.flatOn) {
      float t = 1.0f;
      float to = 1.0f;
      if (N > 1.5f) {
        t = nb_fminf((i + fs) / (N - 1.0f), 1.0f);
        to = nb_fminf(io / (N - 1.0f), 1.0f);
      }
      c = nb_mix3(nb_flat_palette(P, t), sky, hazeF);
      oth = nb_mix3(nb_flat_palette(P, to), sky, hazeF);
    } else {
      // The colour keeps its hue and takes the band's luminance.
      float q = nb_clamp((i + fs + 0.5f) / N, 0.5f / N, 1.0f);
      float qo = nb_clamp((io + 0.5f) / N, 0.5f / N, 1.0f);
      float k = 0.0f;
      float ko = 0.0f;
      if (lum > 1e-4f) {
        k = q / lum;
        ko = qo / lum;
      }
      oth = c * ko;
      c = c * k;
    }
    // Broken colour: a painterly jitter of value and warm/cool temperature.
    float bk = nb_broken_amount(P);
    if (bk > 0.0f) {
      float v = 1.0f + (dapN - 0.5f) * 0.28f * bk;
      float t = (tmpN - 0.5f) * 0.28f * bk;
      c = nb3_make(c.x * v * (1.0f + t), c.y * v, c.z * v * (1.0f - t));
      oth = nb3_make(oth.x * v * (1.0f + t), oth.y * v, oth.z * v * (1.0f - t));
    }
  }
  if (P.saturation != 1.0f) {
    c = nb_apply_saturation(c, P.saturation);
    if (poster) oth = nb_apply_saturation(oth, P.saturation);
  }
  if (poster) other = oth;
  return c;
}

// The styled cloud alpha: with posterised shading a hard edge at alpha 0.35, softened by the band
// softness and varied by the dapple noise.
NB_INLINE float nb_style_alpha(NB_PARAMREF P, float a, float dapN) {
  if (P.posterize <= 0) return a;
  float s = nb_mix(0.02f, 0.35f, P.bandSoft) * (1.0f + (dapN - 0.5f) * 1.2f * nb_broken_amount(P));
  return nb_smoothstep(0.35f - s, 0.35f + s, a);
}

// ---------------------------------------------------------------------------------------------------
// sRGB transfer (IEC 61966-2-1). The plain forms map everything at or below 0 to 0; the _s forms keep
// the sign (-f(-c)), so values outside [0, 1] from a float source survive a decode/encode round trip.
// ---------------------------------------------------------------------------------------------------
NB_INLINE float nb_srgb_encode(float c) {
  if (c <= 0.0f) return 0.0f;
  if (c <= 0.0031308f) return 12.92f * c;
  return 1.055f * nb_powf(c, 1.0f / 2.4f) - 0.055f;
}
NB_INLINE float nb_srgb_decode(float c) {
  if (c <= 0.0f) return 0.0f;
  if (c <= 0.04045f) return c / 12.92f;
  return nb_powf((c + 0.055f) / 1.055f, 2.4f);
}
NB_INLINE float nb_srgb_encode_s(float c) { return c < 0.0f ? -nb_srgb_encode(-c) : nb_srgb_encode(c); }
NB_INLINE float nb_srgb_decode_s(float c) { return c < 0.0f ? -nb_srgb_decode(-c) : nb_srgb_decode(c); }

// Highlight shoulder: identity up to the knee, then an exponential roll-off toward 1 with slope 1 at
// the knee, so bright sunlit cloud keeps its shape instead of clipping.
NB_INLINE float nb_shoulder(float x) {
  const float k = NB_HL_KNEE;
  const float r = 1.0f - k;
  if (x <= k) return x;
  return k + r * (1.0f - nb_expf(-(x - k) / r));
}

// ---------------------------------------------------------------------------------------------------
// Compositing
// ---------------------------------------------------------------------------------------------------

// The pixel in linear light with straight alpha, by output mode: clouds over the sky (opaque), clouds
// over the layer's own pixel (sr, sg, sb, sa as stored; zeros when there is none), or clouds alone.
NB_INLINE nb_rgba nb_composite_lin(NB_PARAMREF P, nb_out o, float sr, float sg, float sb, float sa) {
  nb3 cloud = o.cloud;
#if NB_HL_SHOULDER
  // Flat palettes are exact colours the user picked: they are not rolled off.
  if (!(P.hlOff || P.flatOn)) {
    cloud = nb3_make(nb_shoulder(cloud.x), nb_shoulder(cloud.y), nb_shoulder(cloud.z));
  }
#endif
  const float alpha = o.alpha;
  if (P.outMode == NB_OUT_SKY) return nb_rgba_of(nb_mix3(o.sky, cloud, alpha), 1.0f);
  if (P.outMode == NB_OUT_OVER) {
    nb3 s = nb3_make(sr, sg, sb);
    if (P.colorSpace == NB_CS_DISPLAY) {
      s = nb3_make(nb_srgb_decode_s(sr), nb_srgb_decode_s(sg), nb_srgb_decode_s(sb));
    }
    const float a = alpha + sa * (1.0f - alpha);
    nb3 col = nb3_make(0.0f, 0.0f, 0.0f);
    if (a > 1e-6f) {
      col = nb3_make((cloud.x * alpha + s.x * sa * (1.0f - alpha)) / a,
                     (cloud.y * alpha + s.y * sa * (1.0f - alpha)) / a,
                     (cloud.z * alpha + s.z * sa * (1.0f - alpha)) / a);
    }
    return nb_rgba_of(col, a);
  }
  return nb_rgba_of(cloud, alpha);
}

NB_INLINE int nb_is_finite_mag(float v) { return nb_fabsf(v) <= NB_FINITE_MAX; }

// The linear pixel encoded for the output colour space. Non-finite colour becomes black (its alpha is
// kept) and alpha is always delivered in [0, 1]: this is the one place where such values are caught.
NB_INLINE nb_rgba nb_composite_enc(NB_PARAMREF P, nb_rgba l) {
  nb_rgba e = l;
  if (P.colorSpace == NB_CS_DISPLAY) {
    if (P.outMode == NB_OUT_OVER) {
      // The layer's own pixels may hold values outside [0, 1]; keep them through the round trip.
      e.r = nb_srgb_encode_s(l.r);
      e.g = nb_srgb_encode_s(l.g);
      e.b = nb_srgb_encode_s(l.b);
    } else {
      e.r = nb_srgb_encode(l.r);
      e.g = nb_srgb_encode(l.g);
      e.b = nb_srgb_encode(l.b);
    }
  }
  if (!(nb_is_finite_mag(e.r) && nb_is_finite_mag(e.g) && nb_is_finite_mag(e.b))) {
    e.r = 0.0f;
    e.g = 0.0f;
    e.b = 0.0f;
  }
  e.a = nb_saturate(l.a);
  return e;
}

NB_INLINE nb_rgba nb_composite(NB_PARAMREF P, nb_out o, float sr, float sg, float sb, float sa) {
  return nb_composite_enc(P, nb_composite_lin(P, o, sr, sg, sb, sa));
}

// ---------------------------------------------------------------------------------------------------
// Motion blur: shutter samples are summed premultiplied in linear light, then resolved to straight
// alpha; the mean alpha is the summed alpha over the sample count.
// ---------------------------------------------------------------------------------------------------
NB_INLINE void nb_mb_add(NB_REF(nb_mbacc) acc, nb_rgba l) {
  acc.r = acc.r + l.r * l.a;
  acc.g = acc.g + l.g * l.a;
  acc.b = acc.b + l.b * l.a;
  acc.a = acc.a + l.a;
}

NB_INLINE nb_rgba nb_mb_resolve(nb_mbacc acc, int n) {
  float inv = 0.0f;
  if (acc.a > 1e-12f) inv = 1.0f / acc.a;
  nb_rgba r;
  r.r = acc.r * inv;
  r.g = acc.g * inv;
  r.b = acc.b * inv;
  r.a = acc.a / (float)n;
  return r;
}
