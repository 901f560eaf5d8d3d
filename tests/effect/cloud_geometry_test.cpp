// Cloud geometry: hero layout, bounding sphere, slab, fog box, rotation and noise anchoring.
#include "effect/cloud_geometry.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

#include "effect/presets.h"

namespace {

constexpr double kPi = 3.14159265358979323846;

NBParams record(int formation, int count, int seed) {
  NBParams P;
  std::memset(&P, 0, sizeof P);
  P.formation = formation;
  P.count = count;
  P.seed = seed;
  return P;
}

CloudGeometryInput cumulus() {
  CloudGeometryInput in;
  in.position_x = 0;
  in.position_y = 2600;
  in.position_z = 4700;
  in.radius_x = 1364;
  in.radius_y = 1100;
  in.radius_z = 1364;
  in.scale = 1.0;
  in.cloud_type = static_cast<double>(0.8f);
  in.base_flat = 1.0;
  in.texture_anchor = 1364;
  in.scale_anchor = 1.0;
  in.puff_rule = true;
  in.size_density = true;
  return in;
}

void set_offsets(NBParams& P, float bx, float by, float bz, float dx, float dy, float dz) {
  P.baseOffX = bx;
  P.baseOffY = by;
  P.baseOffZ = bz;
  P.detOffX = dx;
  P.detOffY = dy;
  P.detOffZ = dz;
}

TEST(PlacementHash, ValuesAndRange) {
  // Worked through the three mixing rounds by hand (low 24 bits over 2^24).
  EXPECT_EQ(placement_hash(0), 0.0f);
  EXPECT_EQ(placement_hash(1), 16075125.0f / 16777216.0f);
  EXPECT_EQ(placement_hash(12345), 2993942.0f / 16777216.0f);
  EXPECT_EQ(placement_hash(0xFFFFFFFFu), 8799156.0f / 16777216.0f);
  EXPECT_EQ(placement_hash(0x80000000u), 14227543.0f / 16777216.0f);
  for (uint32_t x = 0; x < 100000; x += 7) {
    const float h = placement_hash(x * 2654435761u);
    ASSERT_GE(h, 0.0f);
    ASSERT_LT(h, 1.0f);
  }
}

TEST(CloudGeometry, CountIsClampedAndWrittenBack) {
  struct Case {
    int count, expected;
  };
  const Case cases[] = {{0, 1}, {-4, 1}, {1, 1}, {5, 5}, {8, 8}, {12, 8}};
  for (int formation : {NB_FORM_HERO, NB_FORM_FOG}) {
    for (const Case& c : cases) {
      NBParams P = record(formation, c.count, 3);
      build_cloud_geometry(P, cumulus());
      EXPECT_EQ(P.count, c.expected) << c.count;
      for (int i = 0; i < NB_MAX_HERO; ++i) {
        if (i < c.expected) {
          EXPECT_GT(P.heroRx[i], 0.0f);
        } else {
          EXPECT_EQ(P.heroRx[i], 0.0f);
        }
      }
    }
  }
}

TEST(CloudGeometry, SingleHero) {
  NBParams P = record(NB_FORM_HERO, 1, 99);
  CloudGeometryInput in = cumulus();
  in.position_x = 100;
  in.wind_x = 10;
  in.wind_z = -20;
  build_cloud_geometry(P, in);
  EXPECT_EQ(P.heroX[0], 110.0f);
  EXPECT_EQ(P.heroY[0], 1500.0f);  // base = position y - Radius Y
  EXPECT_EQ(P.heroZ[0], 4680.0f);
  EXPECT_EQ(P.heroRx[0], 1364.0f);
  EXPECT_EQ(P.heroRy[0], 2200.0f);
  EXPECT_EQ(P.heroRz[0], 1364.0f);
  EXPECT_EQ(P.heroHmax, 2200.0f);
  EXPECT_EQ(P.bsX, 110.0f);
  EXPECT_EQ(P.bsY, 2600.0f);
  EXPECT_EQ(P.bsZ, 4680.0f);
  EXPECT_FLOAT_EQ(P.bsR, 1.4f * 1430.0f);  // 1.4 x max(1.3 Ry, Rx, Rz)
}

TEST(CloudGeometry, RadiiAreRaisedToTheirFloors) {
  struct Case {
    int formation;
    double rx, ry, rz;
    float heroRx, heroRy, heroRz;
  };
  const Case cases[] = {
      {NB_FORM_HERO, 5, 1100, 2, 10, 2200, 10},
      {NB_FORM_FOG, 4000, 0.5, 1500, 4000, 2, 1500},  // fog height floor 1
      {NB_FORM_HERO, 4000, 0.5, 1500, 4000, 20, 1500},  // cloud height floor 10
      {NB_FORM_FOG, -3, -1, 9.99, 10, 2, 10},
  };
  for (const Case& c : cases) {
    NBParams P = record(c.formation, 1, 0);
    CloudGeometryInput in = cumulus();
    in.radius_x = c.rx;
    in.radius_y = c.ry;
    in.radius_z = c.rz;
    build_cloud_geometry(P, in);
    EXPECT_EQ(P.heroRx[0], c.heroRx);
    EXPECT_EQ(P.heroRy[0], c.heroRy);
    EXPECT_EQ(P.heroRz[0], c.heroRz);
    EXPECT_EQ(P.heroY[0], float(2600 - c.heroRy / 2));
  }
}

TEST(CloudGeometry, HeroRowLayout) {
  // Cumulus Trio at seed 0 and 7, worked out by hand from the layout rule: a row across x with
  // hashed jitter and sizes 0.45 to 0.8.
  struct Hero {
    float x, z, rx, ry, rz;
  };
  struct Case {
    int seed;
    Hero h[3];
  };
  const Case cases[] = {
      {0,
       {{-2676.780517578125f, 4729.541015625f, 941.38623046875f, 1229.900390625f, 762.5382690429688f},
        {-418.731201171875f, 4255.33251953125f, 1075.8861083984375f, 1405.6214599609375f, 871.4852905273438f},
        {1729.920654296875f, 3561.61474609375f, 1255.328857421875f, 1640.0594482421875f, 1016.8369140625f}}},
      {7,
       {{-3367.849365234375f, 4864.1474609375f, 1169.692626953125f, 1528.1776123046875f, 947.4700927734375f},
        {-938.2996215820312f, 4385.21533203125f, 1151.1632080078125f, 1503.9693603515625f, 932.4609985351562f},
        {1273.5791015625f, 4094.451171875f, 1301.140625f, 1699.91162109375f, 1053.9451904296875f}}},
  };
  for (const Case& c : cases) {
    NBParams P = record(NB_FORM_HERO, 3, c.seed);
    CloudGeometryInput in = cumulus();
    in.position_x = -770;
    in.position_y = 1845;
    in.position_z = 5011;
    in.radius_x = 1837;
    in.radius_y = 1200;
    in.radius_z = 1488;
    build_cloud_geometry(P, in);
    for (int i = 0; i < 3; ++i) {
      SCOPED_TRACE(testing::Message() << "seed " << c.seed << " hero " << i);
      EXPECT_FLOAT_EQ(P.heroX[i], c.h[i].x);
      EXPECT_EQ(P.heroY[i], 645.0f);
      EXPECT_FLOAT_EQ(P.heroZ[i], c.h[i].z);
      EXPECT_FLOAT_EQ(P.heroRx[i], c.h[i].rx);
      EXPECT_FLOAT_EQ(P.heroRy[i], c.h[i].ry);
      EXPECT_FLOAT_EQ(P.heroRz[i], c.h[i].rz);
    }
    // The tallest hero sets Hmax; the centre is the mean of the heroes at half that height.
    EXPECT_FLOAT_EQ(P.heroHmax, c.h[2].ry);
    EXPECT_FLOAT_EQ(P.bsX, (c.h[0].x + c.h[1].x + c.h[2].x) / 3);
    EXPECT_FLOAT_EQ(P.bsY, 645.0f + c.h[2].ry / 2);
  }
}

TEST(CloudGeometry, SameSeedSameLayoutAndPositionMovesEverything) {
  NBParams a = record(NB_FORM_HERO, 5, 42);
  NBParams b = record(NB_FORM_HERO, 5, 42);
  NBParams c = record(NB_FORM_HERO, 5, 43);
  build_cloud_geometry(a, cumulus());
  build_cloud_geometry(b, cumulus());
  build_cloud_geometry(c, cumulus());
  EXPECT_EQ(std::memcmp(&a, &b, sizeof a), 0);
  EXPECT_NE(std::memcmp(a.heroX, c.heroX, sizeof a.heroX), 0);

  // Moving the cloud moves every hero and the sphere by the same amount; the hero texture stays
  // on the cloud: point + offset and the noise shifts do not change.
  NBParams m = record(NB_FORM_HERO, 5, 42);
  set_offsets(m, 17, -3, 5, 1, 2, 3);
  NBParams n = m;
  CloudGeometryInput in = cumulus();
  build_cloud_geometry(m, in);
  in.position_x += 500;
  in.position_y -= 200;
  in.position_z += 1000;
  build_cloud_geometry(n, in);
  for (int i = 0; i < 5; ++i) {
    EXPECT_NEAR(n.heroX[i] - m.heroX[i], 500, 1e-3);
    EXPECT_NEAR(n.heroY[i] - m.heroY[i], -200, 1e-3);
    EXPECT_NEAR(n.heroZ[i] - m.heroZ[i], 1000, 1e-3);
    EXPECT_NEAR(n.heroX[i] + n.baseOffX, m.heroX[i] + m.baseOffX, 1e-3);
    EXPECT_NEAR(n.heroZ[i] + n.detOffZ, m.heroZ[i] + m.detOffZ, 1e-3);
  }
  EXPECT_NEAR(n.bsX - m.bsX, 500, 1e-3);
  EXPECT_NEAR(n.bsY - m.bsY, -200, 1e-3);
  EXPECT_NEAR(n.bsZ - m.bsZ, 1000, 1e-3);
  EXPECT_EQ(n.bsR, m.bsR);
  EXPECT_NEAR(n.baseShiftX, m.baseShiftX, 1e-5 * std::fabs(m.baseShiftX) + 1e-6);
  EXPECT_NEAR(n.baseShiftY, m.baseShiftY, 1e-5 * std::fabs(m.baseShiftY) + 1e-6);
  EXPECT_NEAR(n.detShiftZ, m.detShiftZ, 1e-5 * std::fabs(m.detShiftZ) + 1e-6);
  EXPECT_NEAR(n.anchStX, m.anchStX, 1e-2);
}

TEST(CloudGeometry, NoiseAnchoring) {
  // Heroes at the default position leave the offsets alone; elsewhere the offsets carry the
  // distance to it. Fog is never anchored.
  struct Case {
    int formation;
    double px, py, pz;
    float dx, dy, dz;
  };
  const Case cases[] = {
      {NB_FORM_HERO, 0, 2600, 4700, 0, 0, 0},
      {NB_FORM_HERO, 100, 2000, 5000, -100, 600, -300},
      {NB_FORM_FOG, 100, 2000, 5000, 0, 0, 0},
  };
  for (const Case& c : cases) {
    NBParams P = record(c.formation, 1, 0);
    set_offsets(P, 1000, 2000, 3000, 10, 20, 30);
    CloudGeometryInput in = cumulus();
    in.position_x = c.px;
    in.position_y = c.py;
    in.position_z = c.pz;
    build_cloud_geometry(P, in);
    EXPECT_EQ(P.baseOffX, 1000 + c.dx);
    EXPECT_EQ(P.baseOffY, 2000 + c.dy);
    EXPECT_EQ(P.baseOffZ, 3000 + c.dz);
    EXPECT_EQ(P.detOffX, 10 + c.dx);
    EXPECT_EQ(P.detOffY, 20 + c.dy);
    EXPECT_EQ(P.detOffZ, 30 + c.dz);
  }
}

TEST(CloudGeometry, FogRing) {
  // Low Mist's five heroes: the first at the position with its full size, the others on a ring
  // of 0.6 to 1.05 radii around it at 0.5 to 0.9 of the size.
  NBParams P = record(NB_FORM_FOG, 5, 0);
  CloudGeometryInput in = cumulus();
  in.position_x = 0;
  in.position_y = 4;
  in.position_z = 80;
  in.radius_x = 1200;
  in.radius_y = 4;
  in.radius_z = 150;
  in.cloud_type = static_cast<double>(0.4f);
  build_cloud_geometry(P, in);
  EXPECT_EQ(P.heroX[0], 0.0f);
  EXPECT_EQ(P.heroZ[0], 80.0f);
  EXPECT_EQ(P.heroRx[0], 1200.0f);
  EXPECT_EQ(P.heroRy[0], 8.0f);
  for (int i = 1; i < 5; ++i) {
    const double ex = P.heroX[i] / 1200.0, ez = (P.heroZ[i] - 80.0) / 150.0;
    const double ring = std::sqrt(ex * ex + ez * ez);
    EXPECT_GE(ring, 0.6 - 1e-6) << i;
    EXPECT_LE(ring, 1.05 + 1e-6) << i;
    const double k = P.heroRx[i] / 1200.0;
    EXPECT_GE(k, 0.5) << i;
    EXPECT_LT(k, 0.9) << i;
    EXPECT_FLOAT_EQ(P.heroRy[i], float(k * 8));
    EXPECT_EQ(P.heroY[i], 0.0f);
  }
  // Worked out by hand: hero 1 of seed 0.
  EXPECT_FLOAT_EQ(P.heroX[1], 651.7225341796875f);
  EXPECT_FLOAT_EQ(P.heroZ[1], 149.6326904296875f);
  EXPECT_FLOAT_EQ(P.heroRx[1], 786.0693969726562f);

  // Slab: from the common base, 1.15 x Hmax thick for a group; fog box around every hero.
  EXPECT_EQ(P.cloudBottom, 0.0f);
  EXPECT_EQ(P.shadeBottom, 0.0f);
  EXPECT_EQ(P.shadeThick, 8.0f);
  EXPECT_EQ(P.lightReach, 0.0f);  // not written for fog
  float x0 = 1e30f, x1 = -1e30f, z0 = 1e30f, z1 = -1e30f;
  for (int i = 0; i < 5; ++i) {
    x0 = std::min(x0, P.heroX[i] - P.heroRx[i]);
    x1 = std::max(x1, P.heroX[i] + P.heroRx[i]);
    z0 = std::min(z0, P.heroZ[i] - P.heroRz[i]);
    z1 = std::max(z1, P.heroZ[i] + P.heroRz[i]);
  }
  EXPECT_FLOAT_EQ(P.fogX0, x0);
  EXPECT_FLOAT_EQ(P.fogX1, x1);
  EXPECT_FLOAT_EQ(P.fogZ0, z0);
  EXPECT_FLOAT_EQ(P.fogZ1, z1);
  EXPECT_EQ(P.baseShiftX, 0.0f);
  EXPECT_EQ(P.anchZm1, 0.0f);
}

TEST(CloudGeometry, FogGroupThicknessUsesTheSinglePrecisionFactor) {
  // Hmax x 1.1500000059604645 (1 + the 32-bit 0.15), multiplied in double and rounded once. For
  // Radius Y 2605.171 that is 5991.8935546875; the double 1.15, the float nearest 1.15 widened to
  // double and a float product all give 5991.89306640625. For Radius Y 3 the float nearest 1.15
  // and the float product give 6.8999996 instead of 6.9000001.
  struct Case {
    double ry;
    int count;
    float thick;
  };
  const Case cases[] = {
      {2605.171, 3, 5991.8935546875f},
      {3, 2, 6.900000095367432f},
      {2605.171, 1, float(2 * 2605.171)},  // a single fog hero: Hmax itself
  };
  for (const Case& c : cases) {
    NBParams P = record(NB_FORM_FOG, c.count, 0);
    CloudGeometryInput in = cumulus();
    in.radius_y = c.ry;
    build_cloud_geometry(P, in);
    EXPECT_EQ(P.heroHmax, float(2 * c.ry));
    EXPECT_EQ(P.cloudThick, c.thick) << c.ry << " x " << c.count;
  }
}

TEST(CloudGeometry, HeroSlab) {
  // Flat base: no sink; the skirt is ((1 - 0.8) x 0.1 + 0.05) x 1.1 = 0.077 of Hmax.
  NBParams P = record(NB_FORM_HERO, 1, 0);
  build_cloud_geometry(P, cumulus());
  EXPECT_FLOAT_EQ(P.shadeBottom, float(1500 - 0.077 * 2200));
  EXPECT_FLOAT_EQ(P.cloudBottom, float(1500 - 0.077 * 2200));
  EXPECT_FLOAT_EQ(P.shadeThick, float(2200 * 1.077));
  EXPECT_FLOAT_EQ(P.cloudThick, float(2200 * 1.077));
  EXPECT_EQ(P.fogX0, 0.0f);
  EXPECT_EQ(P.fogZ1, 0.0f);

  // Base Flatness 0: the base may sink by drop(0) x dropmax(ry/rx = 1.613) x Hmax, about
  // 1.0 x 0.5295 x 2200, and the renderer's own product of the same floats agrees.
  CloudGeometryInput in = cumulus();
  in.base_flat = 0.0;
  P = record(NB_FORM_HERO, 1, 0);
  build_cloud_geometry(P, in);
  const double sink = double(nb_base_drop(0.0f)) * double(nb_base_dropmax(2200.0f, 1364.0f, 1364.0f, 0)) * 2200.0;
  EXPECT_NEAR(sink, 1164.9, 0.5);
  EXPECT_FLOAT_EQ(P.cloudBottom, float(1500 - 0.077 * 2200 - sink));
  EXPECT_FLOAT_EQ(P.cloudThick, float(2200 * 1.077 + sink));
  EXPECT_FLOAT_EQ(P.shadeThick, float(2200 * 1.077));
  EXPECT_EQ(P.baseFlat, 0.0f);

  // A group sinks 0.10 more per unit of drop.
  NBParams G = record(NB_FORM_HERO, 2, 0);
  build_cloud_geometry(G, in);
  double most = 0;
  for (int i = 0; i < 2; ++i) {
    most = std::max(most, double(nb_base_drop(0.0f)) *
                              double(nb_base_dropmax(G.heroRy[i], G.heroRx[i], G.heroRz[i], 1)) *
                              double(G.heroHmax));
  }
  EXPECT_NEAR(G.cloudThick - G.shadeThick, most, 1e-3);
}

TEST(CloudGeometry, LightReach) {
  struct Case {
    double ry;
    bool size_density;
    float reach;
  };
  const Case cases[] = {
      {100, false, 300}, {1100, false, 1760}, {5000, false, 4000}, {5000, true, 8000}, {10, true, 300},
  };
  for (const Case& c : cases) {
    NBParams P = record(NB_FORM_HERO, 1, 0);
    CloudGeometryInput in = cumulus();
    in.radius_y = c.ry;
    in.size_density = c.size_density;
    build_cloud_geometry(P, in);
    EXPECT_EQ(P.lightReach, c.reach) << c.ry;
  }
}

TEST(CloudGeometry, NoRotation) {
  NBParams P = record(NB_FORM_HERO, 3, 1);
  P.ambBottom = 5;  // stale values are overwritten
  P.ambInvThick = 5;
  build_cloud_geometry(P, cumulus());
  const float identity[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
  for (int j = 0; j < 9; ++j) EXPECT_EQ(P.rotM[j], identity[j]);
  EXPECT_EQ(P.rotOn, 0);
  EXPECT_EQ(P.ambBottom, 0.0f);
  EXPECT_EQ(P.ambInvThick, 0.0f);
}

TEST(CloudGeometry, Rotation) {
  // rotM is world to local: the transpose of My Mx Mz.
  struct Case {
    double rx, ry, rz;
    float rot[9];
  };
  const Case cases[] = {
      {0, 90, 0, {0, 0, -1, 0, 1, 0, 1, 0, 0}},
      {90, 0, 0, {1, 0, 0, 0, 0, 1, 0, -1, 0}},
      {0, 0, 90, {0, 1, 0, -1, 0, 0, 0, 0, 1}},
      // Y after X: My Mx = [[0,1,0],[0,0,-1],[-1,0,0]], transposed.
      {90, 90, 0, {0, 0, -1, 1, 0, 0, 0, -1, 0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.rx << " " << c.ry << " " << c.rz);
    NBParams P = record(NB_FORM_HERO, 1, 0);
    CloudGeometryInput in = cumulus();
    in.rotation_x = c.rx;
    in.rotation_y = c.ry;
    in.rotation_z = c.rz;
    build_cloud_geometry(P, in);
    EXPECT_EQ(P.rotOn, 1);
    for (int j = 0; j < 9; ++j) EXPECT_NEAR(P.rotM[j], c.rot[j], 1e-7) << j;
  }

  // Rotation Y 90 keeps the vertical axis: the ambient range is the shading slab itself.
  NBParams P = record(NB_FORM_HERO, 1, 0);
  CloudGeometryInput in = cumulus();
  in.rotation_y = 90;
  build_cloud_geometry(P, in);
  EXPECT_FLOAT_EQ(P.ambBottom, P.shadeBottom);
  EXPECT_FLOAT_EQ(P.ambInvThick, 1.0f / P.shadeThick);

  // Rotation X 90 lays the cloud on its side: the height range is the depth extent 2 x 1364
  // around the centre.
  in = cumulus();
  in.rotation_x = 90;
  P = record(NB_FORM_HERO, 1, 0);
  build_cloud_geometry(P, in);
  EXPECT_NEAR(P.ambBottom, 2600 - 1364, 1e-2);
  EXPECT_FLOAT_EQ(P.ambInvThick, 1.0f / 2728.0f);
}

TEST(CloudGeometry, FogDensityAndFrequencies) {
  // Fog density becomes Density / 100 x 6 / Hmax per metre (the scene set-up passes
  // sigma = Density / 100 x 0.011 / s); Density 0 gives no density at all.
  struct Case {
    float sigma, sigmaL;
    double scale;
    float sigma_out, sigmaL_out;
  };
  const double H = 800;  // Radius Y 400
  const Case cases[] = {
      {0.011f, 0.022f, 1.0, float(0.011f / 0.011 * 6 / H), float(0.022f / 0.011 * 6 / H)},
      {0.022f, 0.022f, 2.0, float(2 * 0.022f / 0.011 * 6 / H), float(2 * 0.022f / 0.011 * 6 / H)},
      {0.0f, 0.5f, 1.0, 0.0f, 0.0f},
      {-1.0f, 0.5f, 1.0, 0.0f, 0.0f},
  };
  for (const Case& c : cases) {
    NBParams P = record(NB_FORM_FOG, 1, 0);
    P.sigma = c.sigma;
    P.sigmaL = c.sigmaL;
    CloudGeometryInput in = cumulus();
    in.radius_y = 400;
    in.scale = c.scale;
    build_cloud_geometry(P, in);
    EXPECT_FLOAT_EQ(P.sigma, c.sigma_out);
    EXPECT_FLOAT_EQ(P.sigmaL, c.sigmaL_out);
    // Frequencies follow the fog's height and Scale.
    EXPECT_FLOAT_EQ(P.baseFreq, float(1 / (H * 1.6 * c.scale)));
    EXPECT_FLOAT_EQ(P.detFreq, float(10 / (H * 1.6 * c.scale)));
  }
  // Tiny scales are floored at 0.05 for the frequencies only.
  NBParams P = record(NB_FORM_FOG, 1, 0);
  CloudGeometryInput in = cumulus();
  in.radius_y = 400;
  in.scale = 0.01;
  P.sigma = 1.1f;
  build_cloud_geometry(P, in);
  EXPECT_FLOAT_EQ(P.baseFreq, float(1 / (H * 1.6 * 0.05)));
  EXPECT_FLOAT_EQ(P.sigma, float(0.01 * double(1.1f) / 0.011 * 6 / H));
}

TEST(CloudGeometry, HeroFrequenciesAndAnchors) {
  struct Case {
    double rx, rz, T, A, scale;
    bool puff, size_density;
    double S;  // the size the noise follows
    double w;  // the anchor factor
    double sigma_mul;
  };
  const double sm = smooth_min(1837, 1488);
  const Case cases[] = {
      // Default cloud at its own anchor: nothing shifts.
      {1364, 1364, 1364, 1.0, 1.0, true, true, 1364, 0, 1},
      // Puff rule: the soft minimum; without it the plain minimum.
      {1837, 1488, 1364, 1.0, 1.0, true, true, sm, sm / 1364 - 1, 1364 / sm},
      {1837, 1488, 1364, 1.0, 1.0, false, false, 1488, 1488.0 / 1364 - 1, 1},
      // Scale against Scale Anchor.
      {1364, 1364, 1364, 0.5, 1.0, true, false, 1364, 1.0 / 0.5 - 1, 1},
      // Texture Anchor 0: anchZm1 0 and the size ratio is 1.
      {2000, 2000, 0, 1.0, 1.0, true, true, 2000, 0, 1},
      // Scale Anchor 0 (old projects): the factor is anchZm1.
      {2000, 2000, 1000, 0, 1.0, true, false, 2000, 1, 1},
      {2000, 2000, 0, 0, 1.0, true, false, 2000, 0, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.rx << " " << c.rz << " T " << c.T << " A " << c.A);
    NBParams P = record(NB_FORM_HERO, 1, 0);
    P.sigma = 0.011f;
    P.sigmaL = 0.05f;
    set_offsets(P, 100, 200, 300, 10, 20, 30);
    P.evoBaseY = 50;
    P.evoDetX = 1;
    P.evoDetY = 2;
    P.evoDetZ = 3;
    CloudGeometryInput in = cumulus();
    in.radius_x = c.rx;
    in.radius_z = c.rz;
    in.texture_anchor = c.T;
    in.scale_anchor = c.A;
    in.scale = c.scale;
    in.puff_rule = c.puff;
    in.size_density = c.size_density;
    build_cloud_geometry(P, in);
    EXPECT_FLOAT_EQ(P.baseFreq, float(1 / (c.S * 4.5)));
    EXPECT_FLOAT_EQ(P.detFreq, float(10 / (c.S * 4.5)));
    EXPECT_FLOAT_EQ(P.anchZm1, float(c.T > 0 ? c.S / c.T - 1 : 0));
    EXPECT_FLOAT_EQ(P.sigma, float(0.011f * c.sigma_mul));
    EXPECT_FLOAT_EQ(P.sigmaL, float(0.05f * c.sigma_mul));
    // The default position leaves the offsets; the shifts follow offset + centre.
    EXPECT_FLOAT_EQ(P.anchStX, 100 + P.bsX);
    EXPECT_FLOAT_EQ(P.anchStZ, 300 + P.bsZ);
    const double bf = P.baseFreq, df = P.detFreq;
    EXPECT_NEAR(P.baseShiftX, bf * c.w * (100 + P.bsX), 1e-5);
    EXPECT_NEAR(P.baseShiftY, bf * c.w * (200 + P.bsY - 50), 1e-5);
    EXPECT_NEAR(P.baseShiftZ, bf * c.w * (300 + P.bsZ), 1e-5);
    EXPECT_NEAR(P.detShiftX, df * c.w * (10 + P.bsX - 1), 1e-4);
    EXPECT_NEAR(P.detShiftY, df * c.w * (20 + P.bsY - 2), 1e-4);
    EXPECT_NEAR(P.detShiftZ, df * c.w * (30 + P.bsZ - 3), 1e-4);
  }
}

// Every point of a hero's envelope ellipsoid (centred 0.35 of its height above its base, with a
// vertical semi-axis of 0.65 of its height) lies inside the bounding sphere.
void expect_heroes_inside_sphere(const NBParams& P) {
  for (int i = 0; i < P.count; ++i) {
    const double cx = P.heroX[i], cy = P.heroY[i] + 0.35 * P.heroRy[i], cz = P.heroZ[i];
    const double ax = P.heroRx[i], ay = 0.65 * P.heroRy[i], az = P.heroRz[i];
    for (int a = 0; a <= 24; ++a) {
      const double th = kPi * a / 24;
      for (int b = 0; b < 48; ++b) {
        const double ph = 2 * kPi * b / 48;
        const double x = cx + ax * std::sin(th) * std::cos(ph) - P.bsX;
        const double y = cy + ay * std::cos(th) - P.bsY;
        const double z = cz + az * std::sin(th) * std::sin(ph) - P.bsZ;
        ASSERT_LE(std::sqrt(x * x + y * y + z * z), P.bsR) << "hero " << i;
      }
    }
  }
}

TEST(CloudGeometry, EveryPresetsHeroesLieInsideTheirSphere) {
  for (int preset = kFirstPreset; preset <= kLastPreset; ++preset) {
    const PresetRecord& R = *preset_record(preset);
    for (int seed = 0; seed < 64; ++seed) {
      SCOPED_TRACE(testing::Message() << "preset " << preset << " seed " << seed);
      NBParams P = record(R.formation, R.count, seed);
      CloudGeometryInput in;
      in.position_x = R.position_x;
      in.position_y = R.position_y;
      in.position_z = R.position_z;
      in.radius_x = R.radius_x;
      in.radius_y = R.radius_y;
      in.radius_z = R.radius_z;
      in.scale = R.scale / 100.0;
      in.cloud_type = static_cast<double>(R.formation == NB_FORM_FOG ? 0.4f : 0.8f);
      in.texture_anchor = smooth_min(R.radius_x, R.radius_z);
      in.scale_anchor = R.scale / 100.0;
      in.puff_rule = in.size_density = true;
      build_cloud_geometry(P, in);
      expect_heroes_inside_sphere(P);
    }
  }
}

}  // namespace
