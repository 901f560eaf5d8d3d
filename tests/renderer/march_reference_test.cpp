// The march's control flow against a second, plainly written march: coarse probing and the step back
// on a hit, the return to coarse stepping after four empty fine samples, the posterised entry
// refinement (and its empty case, which stays fine), light reuse with and without accumulation,
// termination on opacity, haze, the style noise and the result fields. The segment, step-plan,
// jitter and fog-light helpers have their own tables in march_test.cpp and are shared here; what this
// file pins is the state machine around them, bit for bit, including the order of every float
// operation.
#include "renderer/nb_shared.inl"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "fixtures.h"
#include "volumes.h"

namespace {

// How often each branch of the march ran over a table of pixels, so the comparison is known to have
// gone through all of them.
struct Paths {
  long coarseHits = 0, stepBackClamped = 0, backToCoarse = 0, refinements = 0, refinementEmpty = 0,
       terminated = 0, gridAdvance = 0, lightReuse = 0, clouded = 0;
};

float maxf(float a, float b) { return a > b ? a : b; }
float minf(float a, float b) { return a < b ? a : b; }
bool inside01(float hf) { return 0.0f < hf && hf < 1.0f; }

float height_at(const NBParams& P, nb3 cam, nb3 d, float t) {
  return P.rotOn != 0 ? nb_hero_local_y(P, cam + d * t) : P.camY + d.y * t;
}

nb_out reference_pixel(const NBParams& P, const nb4f* base, const nb4f* det, int lx, int ly, Paths& n) {
  const float ndcX = (((float)lx + 0.5f) / (float)P.layerW) * 2.0f - 1.0f;
  const float ndcY = 1.0f - (((float)ly + 0.5f) / (float)P.layerH) * 2.0f;
  const nb3 d = nb_normalize(nb3_make(P.fwdX, P.fwdY, P.fwdZ) +
                             nb3_make(P.rightX, P.rightY, P.rightZ) * (ndcX * P.tanHalfX) +
                             nb3_make(P.upX, P.upY, P.upZ) * (ndcY * P.tanHalfY));
  const nb3 sky = nb_sky(P, d);
  nb_out r;
  r.cloud = sky;
  r.alpha = 0.0f;
  r.sky = sky;
  r.other = nb3_make(0.0f, 0.0f, 0.0f);
  r.xb = -1.0f;
  r.xa = -1.0f;
  if (P.sigma <= 0.0f) return r;

  const nb3 cam = nb3_make(P.camX, P.camY, P.camZ);
  const bool fog = P.formation == NB_FORM_FOG;
  float t0, t1, segLen, anchor;
  if (fog) {
    nb_fog_segment(P, cam, d, t0, t1);
    segLen = t1 - t0;
    anchor = t0;
  } else {
    float s0, s1;
    nb_hero_sphere_segment(P, cam, d, s0, s1);
    if (s1 <= s0) return r;
    nb_hero_segment(P, cam, d, t0, t1);
    t0 = maxf(t0, s0);
    t1 = minf(t1, s1);
    segLen = s1 - s0;
    anchor = s0;
  }
  if (t1 <= t0) return r;

  const nb_march_steps st = nb_march_step_sizes(P, segLen, fog ? 0 : 1);
  const float dtF = st.dtF, dtC = st.dtC;
  const float jitter = nb_march_jitter(P, lx, ly, fog ? 0 : 1);
  const float cosSun = nb_dot(d, nb3_make(P.sunX, P.sunY, P.sunZ));
  const float invThick = 1.0f / P.cloudThick;

  float t = anchor + jitter * dtC;
  if (!fog && t < t0) {
    t = t + (std::floor((t0 - t) / dtC) + 1.0f) * dtC;
    ++n.gridAdvance;
  }
  float tDone = anchor;
  float T = 1.0f, distAcc = 0.0f, lastLd = 0.0f, skipAcc = 0.0f;
  nb3 L = nb3_make(0.0f, 0.0f, 0.0f);
  bool fine = false, wasDense = false, haveLd = false;
  int emptyRun = 0;
  // One empty fine sample: count it, force a fresh light depth next time, and advance.
  auto empty_sample = [&](bool mayLeaveFine) {
    ++emptyRun;
    if (P.lightSkipAcc != 0) skipAcc = 1.0f;
    if (mayLeaveFine && emptyRun >= 4) {
      fine = false;
      ++n.backToCoarse;
    }
    t = t + dtF;
    tDone = t;
  };

  for (int iter = 0; iter < st.maxIter && t < t1; ++iter) {
    float h = height_at(P, cam, d, t);
    float hf = (h - P.cloudBottom) * invThick;
    if (!fine) {
      const float probe = inside01(hf) ? nb_density(P, base, det, cam + d * t, hf, 0) : 0.0f;
      if (probe > 0.0005f) {
        ++n.coarseHits;
        if (t - dtC < tDone) ++n.stepBackClamped;
        fine = true;
        emptyRun = 0;
        t = maxf(t - dtC, tDone) + jitter * dtF;
      } else {
        t = t + dtC;
      }
      continue;
    }
    nb3 p = cam + d * t;
    float dens = inside01(hf) ? nb_density(P, base, det, p, hf, 1) : 0.0f;
    if (dens <= 0.0005f) {
      wasDense = false;
      empty_sample(true);
      continue;
    }
    if (P.posterize > 0 && !wasDense) {
      ++n.refinements;
      float ta = t - dtF, tb = t;
      for (int k = 0; k < 4; ++k) {
        const float tm = (ta + tb) / 2.0f;
        const float hfm = (height_at(P, cam, d, tm) - P.cloudBottom) * invThick;
        const float dm = inside01(hfm) ? nb_density(P, base, det, cam + d * tm, hfm, 1) : 0.0f;
        (dm > 0.0005f ? tb : ta) = tm;
      }
      t = (ta + tb) / 2.0f + dtF / 2.0f;
      if (t >= t1) break;
      h = height_at(P, cam, d, t);
      hf = (h - P.cloudBottom) * invThick;
      p = cam + d * t;
      dens = inside01(hf) ? nb_density(P, base, det, p, hf, 1) : 0.0f;
      if (dens <= 0.0005f) {
        ++n.refinementEmpty;
        empty_sample(false);
        continue;
      }
    }
    emptyRun = 0;
    wasDense = true;
    const float Tstep = std::exp(-(dens * P.sigma) * dtF);
    const float wgt = T * (1.0f - Tstep);
    const bool fresh = (P.lightSkipAcc != 0 ? skipAcc + wgt : wgt) >= P.lightSkipW;
    float ld = lastLd;
    if (fresh || !haveLd) {
      ld = fog ? nb_fog_light(P, base, det, p, dens, hf) : nb_light_march(P, base, det, p, hf);
      lastLd = ld;
      haveLd = true;
      skipAcc = 0.0f;
    } else {
      skipAcc = skipAcc + wgt;
      ++n.lightReuse;
    }
    float hfA = hf;
    if (!fog && P.rotOn != 0) {
      hfA = nb_saturate((p.y - P.ambBottom) * P.ambInvThick);
    } else if (!fog) {
      hfA = nb_saturate((h - P.shadeBottom) * (1.0f / P.shadeThick));
    } else if (P.fogTailA > 0.0f) {
      hfA = nb_saturate((h - P.cloudBottom) / P.fogCrestThick);
    }
    float skyD = -1.0f;
    if (fog && P.fogVar == 1) {
      const float above = P.heroRy[0] - hf * P.cloudThick;
      skyD = above > 0.0f ? above * dens : 0.0f;
    }
    L = L + nb_shade(P, ld, cosSun, hfA, skyD) * wgt;
    distAcc = distAcc + wgt * t;
    T = T * Tstep;
    if (T < 0.01f) {
      ++n.terminated;
      break;
    }
    t = t + dtF;
    tDone = t;
  }

  float alpha = 1.0f - T;
  if (alpha < 1e-4f) return r;
  ++n.clouded;
  nb3 c = L * (1.0f / alpha);
  if (fog && P.fogTintOn == 1) c = nb3_make(c.x * P.fogTR, c.y * P.fogTG, c.z * P.fogTB);
  if (T < 0.01f) alpha = 1.0f;
  const float meanDist = distAcc / alpha;
  const float hazeF = 1.0f - std::exp(-meanDist * P.hazeK);
  c = nb_mix3(c, sky, hazeF);
  float wobN = 0.5f, dapN = 0.5f, tmpN = 0.5f;
  if (P.posterize > 0) {
    const nb3 pm = cam + d * meanDist;
    const float wf = 4.0f / maxf(meanDist, 50.0f);
    const float qx = pm.x + P.detOffX, qy = pm.y + P.detOffY, qz = pm.z + P.detOffZ;
    wobN = nb_tex3(det, 32, nb3_make(qx * wf * 0.4f + 0.5f, qy * wf * 1.2f + 0.25f, qz * wf * 0.4f + 0.75f)).x;
    const nb4 w5 = nb_tex3(det, 32, nb3_make(qx * wf * 0.9f + 0.13f, qy * wf * 2.2f + 0.61f, qz * wf * 0.9f + 0.37f));
    dapN = w5.y;
    tmpN = w5.z;
  }
  c = nb_style_color(P, c, wobN, dapN, tmpN, sky, hazeF, r.other, r.xb);
  if (P.posterize > 0) r.xa = alpha;
  r.alpha = nb_style_alpha(P, alpha, dapN);
  r.cloud = c;
  return r;
}

TEST(MarchReference, EveryBranchAgreesBitForBit) {
  const nbtest::Volumes& v = nbtest::volumes();
  nbtest::Fixture fx[4];
  nbtest::all_fixtures(96, 54, fx);
  struct Case {
    std::string name;
    NBParams P;
  };
  std::vector<Case> cases;
  for (const nbtest::Fixture& f : fx) {
    cases.push_back({f.name, f.P});
    NBParams P = f.P;
    P.posterize = P.posterize > 0 ? 0 : 3;  // the entry refinement on the heroes and the fog
    cases.push_back({std::string(f.name) + ", posterisation toggled", P});
    P = f.P;
    P.lightSkipAcc = 0;  // reuse decided by each sample's own weight
    cases.push_back({std::string(f.name) + ", no skip accumulation", P});
  }
  {
    NBParams P = fx[0].P;  // camera inside the bounding sphere: the grid starts at 0
    P.camX = P.bsX;
    P.camY = P.bsY;
    P.camZ = P.bsZ;
    cases.push_back({"cumulus, camera at the sphere centre", P});
    P = fx[0].P;  // an ambient height range of its own, apart from the slab
    P.shadeBottom = P.cloudBottom + 0.25f * P.cloudThick;
    P.shadeThick = 0.5f * P.cloudThick;
    cases.push_back({"cumulus, own ambient range", P});
    P = fx[3].P;
    P.steps = 8;  // long fine steps: an entry refinement that finds nothing
    cases.push_back({"anime_cel, steps 8", P});
    P = fx[2].P;  // camera inside the fog, hazed and tinted
    P.camX = P.heroX[0];
    P.camY = P.cloudBottom + 0.3f * P.heroRy[0];
    P.camZ = P.heroZ[0] - 1.5f * P.heroRz[0];
    P.hazeK = 1e-4f;
    P.fogTintOn = 1;
    P.fogTR = 0.5f;
    P.fogTG = 0.7f;
    P.fogTB = 1.2f;
    cases.push_back({"fog, camera inside, haze and tint", P});
    P = fx[2].P;
    P.steps = 96;  // two fog light probes
    P.fogVar = 0;
    P.fogTailA = 0.0f;
    cases.push_back({"fog, steps 96, no variation or tail", P});
  }

  Paths n;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    for (int y = 0; y < c.P.layerH; y += 2)
      for (int x = 0; x < c.P.layerW; x += 2) {
        const nb_out want = reference_pixel(c.P, v.baseF, v.detF, x, y, n);
        const nb_out got = nb_render_pixel(c.P, v.baseF, v.detF, x, y);
        ASSERT_EQ(std::memcmp(&want, &got, sizeof want), 0)
            << "pixel " << x << "," << y << ": alpha " << got.alpha << " vs " << want.alpha << ", cloud "
            << got.cloud.x << " vs " << want.cloud.x;
      }
  }
  EXPECT_GT(n.clouded, 1000);
  EXPECT_GT(n.coarseHits, 0);
  EXPECT_GT(n.stepBackClamped, 0);
  EXPECT_GT(n.backToCoarse, 0);
  EXPECT_GT(n.refinements, 0);
  EXPECT_GT(n.refinementEmpty, 0);
  EXPECT_GT(n.terminated, 0);
  EXPECT_GT(n.gridAdvance, 0);
  EXPECT_GT(n.lightReuse, 0);
}

}  // namespace
