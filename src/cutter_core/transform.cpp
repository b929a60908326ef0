/*
 * Reduces an SVG transform text to one affine matrix, and multiplies and applies such matrices.
 * parse_transform scans for a name followed by arguments in parentheses, function_matrix builds
 * the matrix of each function it knows, and compose folds that into the running product. No state
 * is kept between calls.
 */
#include "cutter_core/transform.h"

#include <cmath>
#include <numbers>
#include <string>
#include <vector>

#include "cutter_core/numbers.h"

namespace vm::cutter {

// Order matters: translate by 10 composed with scale by 2 gives a = 2 and e = 10, so x = 3 maps to
// 16. With the operands swapped, e becomes 20 and the same x maps to 26.
Matrix compose(const Matrix& m1, const Matrix& m2) {
  return Matrix{
      m1.a * m2.a + m1.c * m2.b,
      m1.b * m2.a + m1.d * m2.b,
      m1.a * m2.c + m1.c * m2.d,
      m1.b * m2.c + m1.d * m2.d,
      m1.a * m2.e + m1.c * m2.f + m1.e,
      m1.b * m2.e + m1.d * m2.f + m1.f,
  };
}

Point apply(const Matrix& m, Point p) {
  return Point{m.a * p.x + m.c * p.y + m.e, m.b * p.x + m.d * p.y + m.f};
}

namespace {

bool is_letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_blank(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
}

std::string lower(std::string_view s) {
  std::string out(s);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

constexpr double DEG_TO_RAD = std::numbers::pi / 180.0;

// The matrix of one function, or nullopt when the function does not count.
bool function_matrix(const std::string& name, const std::vector<double>& v, Matrix& out) {
  if (name == "matrix") {
    // Fewer than six numbers drop the function; numbers after the sixth are ignored.
    if (v.size() < 6) return false;
    out = Matrix{v[0], v[1], v[2], v[3], v[4], v[5]};
    return true;
  }
  if (name == "translate") {
    out = Matrix{1, 0, 0, 1, v.size() > 0 ? v[0] : 0.0, v.size() > 1 ? v[1] : 0.0};
    return true;
  }
  if (name == "scale") {
    const double sx = v.size() > 0 ? v[0] : 1.0;
    // A single factor scales both axes.
    const double sy = v.size() > 1 ? v[1] : sx;
    out = Matrix{sx, 0, 0, sy, 0, 0};
    return true;
  }
  if (name == "rotate") {
    const double a = (v.size() > 0 ? v[0] : 0.0) * DEG_TO_RAD;
    const double ca = std::cos(a);
    const double sa = std::sin(a);
    if (v.size() < 3) {
      out = Matrix{ca, sa, -sa, ca, 0, 0};
    } else {
      const double cx = v[1];
      const double cy = v[2];
      // The shift keeps (cx, cy) fixed. For 90 degrees about (10, 0) it is (10, -10), so (10, 0)
      // turns to (0, 10) and lands back on (10, 0).
      out = Matrix{ca, sa, -sa, ca, cx - ca * cx + sa * cy, cy - sa * cx - ca * cy};
    }
    return true;
  }
  return false;
}

}  // namespace

Matrix parse_transform(std::string_view s) {
  Matrix running;
  std::size_t pos = 0;
  while (pos < s.size()) {
    if (!is_letter(s[pos])) {
      ++pos;
      continue;
    }
    // A function is a run of letters, optional blanks, "(", arguments up to the first ")".
    const std::size_t name_start = pos;
    while (pos < s.size() && is_letter(s[pos])) ++pos;
    const std::string_view name = s.substr(name_start, pos - name_start);
    std::size_t open = pos;
    while (open < s.size() && is_blank(s[open])) ++open;
    // pos already stands past the name, so the scan goes on from there and cannot loop on the same
    // letters.
    if (open >= s.size() || s[open] != '(') continue;
    const std::size_t close = s.find(')', open + 1);
    if (close == std::string_view::npos) break;  // no later function can be complete either
    const std::vector<double> args = numbers(s.substr(open + 1, close - open - 1));
    Matrix m;
    // An unknown function leaves the product alone, but its arguments are still skipped below.
    if (function_matrix(lower(name), args, m)) running = compose(running, m);
    pos = close + 1;
  }
  return running;
}

}  // namespace vm::cutter
