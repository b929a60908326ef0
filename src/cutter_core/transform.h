#pragma once
// Affine transforms of SVG pattern files.

#include <string_view>

#include "cutter_core/geometry.h"

namespace vm::cutter {

/// The SVG matrix (a, b, c, d, e, f): a point (x, y) maps to (a·x + c·y + e, b·x + d·y + f).
/// Default-constructed it is the identity.
struct Matrix {
  double a = 1.0;
  double b = 0.0;
  double c = 0.0;
  double d = 1.0;
  double e = 0.0;
  double f = 0.0;
  friend bool operator==(const Matrix&, const Matrix&) = default;
};

/// The product m1·m2: the matrix that applies m2 first, then m1.
Matrix compose(const Matrix& m1, const Matrix& m2);

/// The point mapped by m.
Point apply(const Matrix& m, Point p);

/// The matrix of an SVG `transform` attribute. The functions matrix, translate, scale and rotate
/// (any case) are taken left to right, each multiplied on the right of the running matrix, so the
/// right-most applies first to a point. Other functions (skewX, skewY) and text that is not a
/// function are ignored; an empty text gives the identity. Angles are degrees. Never fails.
Matrix parse_transform(std::string_view s);

}  // namespace vm::cutter
