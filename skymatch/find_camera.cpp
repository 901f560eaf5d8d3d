// Find Camera: straight edges grouped by vanishing point give the horizon line and, where the
// geometry allows, the focal length; four horizon rules are tried in a fixed order.
#include "skymatch/find_camera.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <limits>

#include "skymatch/line_segments.h"

namespace {

constexpr double kPi = 3.14159265358979323846;
constexpr double kDegree = kPi / 180.0;
// Tolerance of the inlier test of every fit in find_camera.
constexpr double kFitTolerance = kPi / 90.0;

// Truncation toward zero that saturates instead of overflowing.
int trunc_to_int(double v) {
  if (!(v > static_cast<double>(std::numeric_limits<int>::min()))) return std::numeric_limits<int>::min();
  if (!(v < static_cast<double>(std::numeric_limits<int>::max()))) return std::numeric_limits<int>::max();
  return static_cast<int>(v);
}

// The plate's normalised frame: the centre at the origin, the longer half-side 1, y downward.
struct Frame {
  double half_w, half_h, s;
  double nx(double x) const { return (x - half_w) / s; }
  double ny(double y) const { return (y - half_h) / s; }
};

LineObservation observe(const LineSegment& seg, const Frame& f) {
  const double x1 = f.nx(seg.x1), y1 = f.ny(seg.y1), x2 = f.nx(seg.x2), y2 = f.ny(seg.y2);
  const double l = std::hypot(x2 - x1, y2 - y1);
  LineObservation o;
  o.a = (y1 - y2) / l;
  o.b = (x2 - x1) / l;
  o.c = -(o.a * x1 + o.b * y1);
  o.weight = seg.length;
  o.dx = (x2 - x1) / l;
  o.dy = (y2 - y1) / l;
  o.mx = (x1 + x2) / 2.0;
  o.my = (y1 + y2) / 2.0;
  return o;
}

// Whether the segment of `o` points at `p` within `tolerance` radians, seen from its midpoint. A
// point on the midpoint itself gives no direction and never passes.
bool is_inlier(const LineObservation& o, const VanishingPoint& p, double tolerance) {
  const double ux = p.x - p.w * o.mx, uy = p.y - p.w * o.my;
  const double len = std::hypot(ux, uy);
  const double angle = len < 1e-12 ? kPi : std::asin(std::min(1.0, std::fabs(ux * o.dy - uy * o.dx) / len));
  return angle < tolerance;
}

double inlier_weight(const std::vector<LineObservation>& obs, const std::vector<int>& indices,
                     const VanishingPoint& p, double tolerance) {
  double score = 0.0;
  for (int k : indices) {
    if (is_inlier(obs[k], p, tolerance)) score += obs[k].weight;
  }
  return score;
}

void collect_inliers(const std::vector<LineObservation>& obs, const std::vector<int>& indices,
                     const VanishingPoint& p, double tolerance, std::vector<int>& out) {
  out.clear();
  for (int k : indices) {
    if (is_inlier(obs[k], p, tolerance)) out.push_back(k);
  }
}

// The point nearest, in the least-squares sense, to the inliers' lines: the eigenvector of the
// smallest eigenvalue of the sum of weight * l l^T.
VanishingPoint least_squares_point(const std::vector<LineObservation>& obs, const std::vector<int>& inliers) {
  double m[3][3] = {};
  for (int k : inliers) {
    const double l[3] = {obs[k].a, obs[k].b, obs[k].c};
    for (int r = 0; r < 3; ++r) {
      for (int c = 0; c < 3; ++c) m[r][c] += obs[k].weight * l[r] * l[c];
    }
  }
  double v[3][3];
  jacobi_eigen_3x3(m, v);
  int k = m[0][0] > m[1][1] ? 1 : 0;
  if (m[k][k] > m[2][2]) k = 2;
  return {v[0][k], v[1][k], v[2][k]};
}

// A fit counts when it gathers enough weight and at least three lines.
struct Fit {
  VanishingPoint point;
  std::vector<int> inliers;
  double score = 0.0;
  bool holds = false;
};

Fit run_fit(const std::vector<LineObservation>& obs, const std::vector<int>& indices, double threshold) {
  Fit f;
  f.score = fit_vanishing_point(obs, indices, kFitTolerance, f.point, f.inliers);
  f.holds = f.score >= threshold && f.inliers.size() >= 3;
  return f;
}

bool is_finite(const VanishingPoint& p) { return std::fabs(p.w) > 0.001 * std::hypot(p.x, p.y); }

struct Line {
  double a = 0.0, b = 0.0, c = 0.0;
};

bool sky_at(const unsigned char* sky, int width, int height, int x, int y) {
  return x >= 0 && x < width && y >= 0 && y < height && sky[static_cast<size_t>(y) * width + x] != 0;
}

// Most of the segment lies on sky pixels: an edge inside the sky (clouds), not one the ground or a
// building makes.
bool lies_in_sky(const LineSegment& seg, const unsigned char* sky, int width, int height) {
  int on_sky = 0;
  for (int k = 0; k <= 4; ++k) {
    const double t = k / 4.0;
    on_sky += sky_at(sky, width, height, trunc_to_int(seg.x1 + t * (seg.x2 - seg.x1)),
                     trunc_to_int(seg.y1 + t * (seg.y2 - seg.y1)));
  }
  return on_sky >= 3;
}

// Rule 1: the longest segment of at least a fifth of the width, level within 4 degrees, with sky
// just above it (2 % of the height) along at least 60 % of the samples that fall on the plate.
int level_segment_under_sky(const std::vector<LineSegment>& segs, const unsigned char* sky, int width,
                            int height) {
  const double level = 4.0 * kDegree;
  const double lift = 0.02 * height;
  int best = -1;
  for (size_t i = 0; i < segs.size(); ++i) {
    const LineSegment& s = segs[i];
    if (s.length < 0.2 * width) continue;
    const double dir = std::atan2(s.y2 - s.y1, s.x2 - s.x1);
    if (!(std::fabs(dir) <= level || std::fabs(dir) >= kPi - level)) continue;
    int inside = 0, on_sky = 0;
    for (int k = 0; k <= 20; ++k) {
      const int x = trunc_to_int(s.x1 + k * (s.x2 - s.x1) / 20.0);
      const int y = trunc_to_int(s.y1 + k * (s.y2 - s.y1) / 20.0 - lift);
      if (x < 0 || x >= width || y < 0 || y >= height) continue;
      ++inside;
      on_sky += sky[static_cast<size_t>(y) * width + x] != 0;
    }
    if (inside < 1 || on_sky < 0.6 * inside) continue;
    if (best < 0 || s.length > segs[best].length) best = static_cast<int>(i);
  }
  return best;
}

// Rule 4: the upper median, over the columns that have sky, of each column's lowest sky row; only
// when more than 30 % of the columns have sky. Returns -1 otherwise.
int lowest_sky_row(const unsigned char* sky, int width, int height) {
  std::vector<int> rows;
  for (int x = 0; x < width; ++x) {
    for (int y = height - 1; y >= 0; --y) {
      if (sky[static_cast<size_t>(y) * width + x] != 0) {
        rows.push_back(y);
        break;
      }
    }
  }
  if (rows.size() <= static_cast<size_t>(trunc_to_int(0.3 * width))) return -1;
  const size_t mid = rows.size() / 2;
  std::nth_element(rows.begin(), rows.begin() + static_cast<std::ptrdiff_t>(mid), rows.end());
  return rows[mid];
}

}  // namespace

void jacobi_eigen_3x3(double m[3][3], double vectors[3][3]) {
  for (int r = 0; r < 3; ++r) {
    for (int c = 0; c < 3; ++c) vectors[r][c] = r == c ? 1.0 : 0.0;
  }
  static const int kPairs[3][2] = {{0, 1}, {0, 2}, {1, 2}};
  for (int sweep = 0; sweep < 30; ++sweep) {
    for (const auto& pair : kPairs) {
      const int p = pair[0], q = pair[1];
      if (std::fabs(m[p][q]) < 1e-15) continue;
      // The rotation J (c on p and q's diagonal, s at (p, q), -s at (q, p)) for which J^T M J has
      // a zero at (p, q).
      const double theta = 0.5 * std::atan2(2.0 * m[p][q], m[q][q] - m[p][p]);
      const double c = std::cos(theta), s = std::sin(theta);
      for (int k = 0; k < 3; ++k) {  // M J
        const double mkp = m[k][p], mkq = m[k][q];
        m[k][p] = c * mkp - s * mkq;
        m[k][q] = s * mkp + c * mkq;
      }
      for (int k = 0; k < 3; ++k) {  // J^T (M J)
        const double mpk = m[p][k], mqk = m[q][k];
        m[p][k] = c * mpk - s * mqk;
        m[q][k] = s * mpk + c * mqk;
      }
      for (int k = 0; k < 3; ++k) {  // V J
        const double vkp = vectors[k][p], vkq = vectors[k][q];
        vectors[k][p] = c * vkp - s * vkq;
        vectors[k][q] = s * vkp + c * vkq;
      }
    }
  }
}

double fit_vanishing_point(const std::vector<LineObservation>& observations, const std::vector<int>& indices,
                           double tolerance, VanishingPoint& point, std::vector<int>& inliers) {
  point = VanishingPoint{};
  inliers.clear();
  const size_t n = indices.size();
  if (n < 2) return 0.0;

  // Candidates from random pairs: four times the number of unordered pairs, at most 4000.
  const uint64_t budget = std::min<uint64_t>(4000, 2 * static_cast<uint64_t>(n) * (n - 1));
  uint32_t state = 12345u;
  double best_score = 0.0;
  VanishingPoint best;
  for (uint64_t pair = 0; pair < budget; ++pair) {
    state = state * 1664525u + 1013904223u;
    const int i = indices[(state >> 8) % n];
    state = state * 1664525u + 1013904223u;
    const int j = indices[(state >> 8) % n];
    if (i == j) continue;
    const LineObservation& li = observations[i];
    const LineObservation& lj = observations[j];
    VanishingPoint cand{li.b * lj.c - li.c * lj.b, li.c * lj.a - li.a * lj.c, li.a * lj.b - li.b * lj.a};
    const double len = std::sqrt(cand.x * cand.x + cand.y * cand.y + cand.w * cand.w);
    if (len > 0.0) {
      cand = {cand.x / len, cand.y / len, cand.w / len};
    } else {
      continue;  // parallel-identical lines: no point
    }
    const double score = inlier_weight(observations, indices, cand, tolerance);
    if (score > best_score) {
      best_score = score;
      best = cand;
    }
  }
  if (!(best_score > 0.0)) return 0.0;

  // Least-squares refinement over the current inliers; a refined point that keeps at least 90 % of
  // the best candidate's weight replaces it.
  VanishingPoint current = best;
  std::vector<int> round_inliers;
  for (int round = 0; round < 2; ++round) {
    collect_inliers(observations, indices, current, tolerance, round_inliers);
    if (round_inliers.size() < 2) break;
    const VanishingPoint refined = least_squares_point(observations, round_inliers);
    if (inlier_weight(observations, round_inliers, refined, tolerance) >= 0.9 * best_score) {
      current = refined;
    } else {
      break;  // the next round would refine the same point again
    }
  }
  point = current;
  collect_inliers(observations, indices, current, tolerance, inliers);
  double score = 0.0;
  for (int k : inliers) score += observations[k].weight;
  return score;
}

FindCameraResult find_camera(const float* color, const unsigned char* sky, int width, int height,
                             FindCameraDetail* detail) {
  FindCameraResult result;
  FindCameraDetail info;
  // A plate one pixel wide or high has no gradient and so no edges, but its sky map can still
  // give the horizon by the sky's lower edge.
  if (color == nullptr || sky == nullptr || width < 1 || height < 1) {
    if (detail != nullptr) *detail = info;
    return result;
  }
  const Frame frame{width / 2.0, height / 2.0, std::max(width, height) / 2.0};

  std::vector<LineSegment> found;
  find_line_segments(color, width, height, found);
  info.segments = static_cast<int>(found.size());

  // The sky map tells ground from sky only when it marks some of the plate but not nearly all.
  size_t n_sky = 0;
  const size_t count = static_cast<size_t>(width) * static_cast<size_t>(height);
  for (size_t i = 0; i < count; ++i) n_sky += sky[i] != 0;
  const bool sky_filter = n_sky >= 1 && static_cast<double>(n_sky) < std::trunc(0.9 * static_cast<double>(count));

  std::vector<LineSegment> segs;
  for (const LineSegment& s : found) {
    if (!(sky_filter && lies_in_sky(s, sky, width, height))) segs.push_back(s);
  }
  std::vector<LineObservation> obs;
  obs.reserve(segs.size());
  for (const LineSegment& s : segs) obs.push_back(observe(s, frame));
  info.observations = static_cast<int>(obs.size());

  std::vector<int> vertical, other;
  const double steep = std::cos(25.0 * kDegree);
  double total_weight = 0.0;
  for (size_t k = 0; k < obs.size(); ++k) {
    (std::fabs(obs[k].dy) > steep ? vertical : other).push_back(static_cast<int>(k));
    total_weight += obs[k].weight;
  }
  const double threshold = std::max(0.04 * total_weight, 4.0 * std::max(16.0, 0.02 * std::max(width, height)));

  const Fit v = run_fit(obs, vertical, threshold);
  const Fit h1 = run_fit(obs, other, threshold);
  Fit h2;
  if (h1.holds) {
    std::vector<uint8_t> taken(obs.size(), 0);
    for (int k : h1.inliers) taken[k] = 1;
    std::vector<int> rest;
    for (int k : other) {
      if (!taken[k]) rest.push_back(k);
    }
    h2 = run_fit(obs, rest, threshold);
  }

  info.horizontal_fits = int(h1.holds) + int(h2.holds);
  info.vertical_fit = v.holds;

  Line horizon;
  double f2 = 0.0;  // squared focal length in normalised units, when known
  const int level = level_segment_under_sky(segs, sky, width, height);
  if (level >= 0) {
    horizon = {obs[level].a, obs[level].b, obs[level].c};
    info.rule = HorizonRule::level_segment;
  }
  if (info.rule == HorizonRule::none && h1.holds && h2.holds && is_finite(h1.point) && is_finite(h2.point) &&
      h1.inliers.size() >= 4 && h2.inliers.size() >= 4) {
    const double p1x = h1.point.x / h1.point.w, p1y = h1.point.y / h1.point.w;
    const double p2x = h2.point.x / h2.point.w, p2y = h2.point.y / h2.point.w;
    const double dot = p1x * p2x + p1y * p2y;
    const double tilt = std::fabs(std::atan2(p2y - p1y, p2x - p1x));
    // Two horizontal directions more than 90 degrees apart, on a level line.
    if (dot < 0.0 && (tilt < 4.0 * kDegree || tilt > 176.0 * kDegree)) {
      horizon = {p1y - p2y, p2x - p1x, 0.0};
      horizon.c = -(horizon.a * p1x + horizon.b * p1y);
      f2 = -dot;
      info.rule = HorizonRule::two_vanishing_points;
    }
  }
  if (info.rule == HorizonRule::none && h1.holds && is_finite(h1.point) && h1.inliers.size() >= 5 &&
      h1.score >= 0.15 * width) {
    const double p1y = h1.point.y / h1.point.w;
    if (std::fabs(p1y) < 1.5) {
      horizon = {0.0, 1.0, -p1y};
      info.rule = HorizonRule::one_vanishing_point;
    }
  }
  if (info.rule == HorizonRule::none && sky_filter) {
    const int m = lowest_sky_row(sky, width, height);
    if (m >= 0) {
      horizon = {0.0, 1.0, -frame.ny(m + 0.5)};
      info.rule = HorizonRule::sky_edge;
    }
  }

  if (info.rule != HorizonRule::none && std::fabs(horizon.b) > 1e-9) {
    result.found = true;
    result.horizon_x = frame.half_w;
    result.horizon_y = frame.half_h - (horizon.c / horizon.b) * frame.s;
  }

  // Without a focal length from two horizontal directions, the vertical vanishing point gives one:
  // for an upright camera the frame centre lies between the horizon and the zenith (or nadir)
  // point, on the same side of the horizon as that point, and f^2 = r |d| with r the point's
  // distance from the centre and d the centre's distance from the horizon.
  if (!(f2 > 0.0) && info.rule != HorizonRule::none && v.holds && is_finite(v.point)) {
    const double vx = v.point.x / v.point.w, vy = v.point.y / v.point.w;
    const double r = std::hypot(vx, vy);
    const double d = horizon.c / std::hypot(horizon.a, horizon.b);
    const double side = horizon.a * vx + horizon.b * vy + horizon.c;
    if (side * d > 0.0 && std::fabs(d) > 0.001) {
      f2 = r * std::fabs(d);
      info.angle_from_vertical = true;
    }
  }
  if (f2 > 0.0) {
    const double focal = std::sqrt(f2) * frame.s;
    const double angle = 2.0 * std::atan(frame.half_w / focal) / kDegree;
    info.angle_estimate = angle;
    if (angle >= 15.0 && angle <= 120.0) result.angle_of_view = angle;
  }
  if (detail != nullptr) *detail = info;
  return result;
}
