/*
 * Flattens Bézier curves and SVG elliptical arcs into points by evaluating them at evenly spaced
 * parameter values. The start point is left out of the results, so consecutive segments can be
 * appended to one polyline without doubled points. The Béziers take their step count from the
 * caller, while the arc derives its own from its size and sweep.
 */
#include "cutter_core/curves.h"

#include <algorithm>
#include <cmath>
#include <numbers>

#include "cutter_core/errors.h"

namespace vm::cutter {

// Weights the four points by the Bernstein polynomials, which sum to 1; at t = 0.5 they are 0.125,
// 0.375, 0.375 and 0.125. Computing t from i each time avoids accumulated error and makes the last
// t exactly 1, so the curve ends on p3.
std::vector<Point> cubic(Point p0, Point p1, Point p2, Point p3, int steps) {
  std::vector<Point> out;
  if (steps <= 0) return out;
  out.reserve(static_cast<std::size_t>(steps));
  for (int i = 1; i <= steps; ++i) {
    const double t = static_cast<double>(i) / steps;
    const double mt = 1.0 - t;
    const double a = mt * mt * mt;
    const double b = 3.0 * mt * mt * t;
    const double c = 3.0 * mt * t * t;
    const double d = t * t * t;
    out.push_back({a * p0.x + b * p1.x + c * p2.x + d * p3.x,
                   a * p0.y + b * p1.y + c * p2.y + d * p3.y});
  }
  return out;
}

std::vector<Point> quadratic(Point p0, Point p1, Point p2, int steps) {
  std::vector<Point> out;
  if (steps <= 0) return out;
  out.reserve(static_cast<std::size_t>(steps));
  for (int i = 1; i <= steps; ++i) {
    const double t = static_cast<double>(i) / steps;
    const double mt = 1.0 - t;
    const double a = mt * mt;
    const double b = 2.0 * mt * t;
    const double c = t * t;
    out.push_back({a * p0.x + b * p1.x + c * p2.x, a * p0.y + b * p1.y + c * p2.y});
  }
  return out;
}

namespace {

constexpr double DEG_TO_RAD = std::numbers::pi / 180.0;

// Signed angle from u to v, between -π and π, positive counter-clockwise; the vectors need not be
// unit length. (1, 0) to (0, 1) gives π/2.
double angle_between(double ux, double uy, double vx, double vy) {
  return std::atan2(ux * vy - uy * vx, ux * vx + uy * vy);
}

// Degrees modulo 360 into [0, 360), as a floored modulo.
double mod360(double deg) {
  // fmod keeps the sign of its input, so -90 stays -90 here and the next line makes it 270.
  double r = std::fmod(deg, 360.0);
  if (r != 0.0 && r < 0.0) r += 360.0;
  if (r == 0.0) r = 0.0;  // -0 becomes +0
  return r;
}

}  // namespace

std::vector<Point> arc_to_points(Point p0, double rx, double ry, double phi_deg, bool large,
                                 bool sweep, Point p1) {
  rx = std::fabs(rx);
  ry = std::fabs(ry);
  // Tested before the coincident ends, so a zero radius yields p1 even when p0 equals it.
  if (rx == 0.0 || ry == 0.0) return {p1};
  if (dist(p0, p1) <= 1e-12) return {};

  const double phi = mod360(phi_deg) * DEG_TO_RAD;
  const double cos_phi = std::cos(phi);
  const double sin_phi = std::sin(phi);
  // Half the chord, then rotated into the ellipse's own axes. With the chord's midpoint as origin,
  // p0 is (x1p, y1p) and p1 its negation.
  const double dx = (p0.x - p1.x) / 2.0;
  const double dy = (p0.y - p1.y) / 2.0;
  const double x1p = cos_phi * dx + sin_phi * dy;
  const double y1p = -sin_phi * dx + cos_phi * dy;

  const double x1p2 = x1p * x1p;
  const double y1p2 = y1p * y1p;
  const double lambda = x1p2 / (rx * rx) + y1p2 / (ry * ry);
  // Above 1 the ellipse is too small to reach both ends. Radii of 1 with ends 4 apart give lambda
  // 4, so both double and the arc becomes a half circle.
  if (lambda > 1.0) {
    const double s = std::sqrt(lambda);
    rx *= s;
    ry *= s;
  }

  const double rx2 = rx * rx;
  const double ry2 = ry * ry;
  // Two centres fit the ends and radii; the flags choose between them.
  const double sign = (large == sweep) ? -1.0 : 1.0;
  const double num = rx2 * ry2 - rx2 * y1p2 - ry2 * x1p2;
  const double den = rx2 * y1p2 + ry2 * x1p2;
  // After scaling, num is about zero and rounding can push it below; the clamp keeps the square
  // root from giving NaN.
  const double factor = den == 0.0 ? 0.0 : sign * std::sqrt(std::max(0.0, num) / den);
  const double cxp = factor * rx * y1p / ry;
  const double cyp = -factor * ry * x1p / rx;
  const double cx = cos_phi * cxp - sin_phi * cyp + (p0.x + p1.x) / 2.0;
  const double cy = sin_phi * cxp + cos_phi * cyp + (p0.y + p1.y) / 2.0;

  const double ux = (x1p - cxp) / rx;
  const double uy = (y1p - cyp) / ry;
  const double vx = (-x1p - cxp) / rx;
  const double vy = (-y1p - cyp) / ry;
  const double theta1 = angle_between(1.0, 0.0, ux, uy);
  double delta = angle_between(ux, uy, vx, vy);
  // The flag fixes the direction of travel: with sweep set, a delta of -π/2 becomes 3π/2.
  if (!sweep && delta > 0.0) delta -= 2.0 * std::numbers::pi;
  if (sweep && delta < 0.0) delta += 2.0 * std::numbers::pi;

  // The step count is an integer made from doubles: refuse what is not finite rather than
  // convert it (an infinite radius or end point makes every number here meaningless).
  const double raw_steps = std::fabs(delta) * std::max(rx, ry) / 5.0;
  if (!std::isfinite(raw_steps) || !std::isfinite(cx) || !std::isfinite(cy)) {
    throw CutterError("Malformed SVG path data.");
  }
  // The cap is compared as a double, so a huge value is never converted to int. A half turn at
  // radius 100 gives 62 steps; at radius 10 it gives 6, raised to 12.
  const int n = raw_steps >= ARC_MAX_STEPS
                    ? ARC_MAX_STEPS
                    : std::max(ARC_MIN_STEPS, static_cast<int>(raw_steps));

  std::vector<Point> out;
  out.reserve(static_cast<std::size_t>(n));
  for (int i = 1; i <= n; ++i) {
    const double theta = theta1 + delta * i / n;
    const double ct = std::cos(theta);
    const double st = std::sin(theta);
    // Rotates back and adds the centre. The last point comes from the angle, so it meets p1 only
    // within rounding.
    out.push_back({cx + rx * ct * cos_phi - ry * st * sin_phi,
                   cy + rx * ct * sin_phi + ry * st * cos_phi});
  }
  return out;
}

}  // namespace vm::cutter
