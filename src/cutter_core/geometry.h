#pragma once
// Value types of the cutting geometry. Units are inches in the engine (x to the right, y downward,
// as in SVG; in roll coordinates X runs along the roll and Y across it). Plotter units appear only
// inside the HP-GL encoder.

#include <span>
#include <vector>

namespace vm::cutter {

/// A point; inches once a pattern has been read (user units inside the SVG reader).
struct Point {
  double x = 0.0;
  double y = 0.0;
  friend bool operator==(const Point&, const Point&) = default;
};

/// An ordered run of points cut as one stroke. A closed shape repeats its first point at the end.
/// Polylines produced by the reader hold at least two points.
using Polyline = std::vector<Point>;
using Polylines = std::vector<Polyline>;

/// The segment list of one piece (or of a whole nest): the list the encoder takes.
using Segments = Polylines;

/// Axis-aligned extent of a set of points, inches.
struct Bounds {
  double min_x = 0.0;
  double min_y = 0.0;
  double max_x = 0.0;
  double max_y = 0.0;
  double width() const { return max_x - min_x; }
  double height() const { return max_y - min_y; }
  friend bool operator==(const Bounds&, const Bounds&) = default;
};

/// Euclidean distance.
double dist(Point a, Point b);

/// Smallest and largest x and y over every point of every polyline.
/// Throws CutterError("No geometry.") when there is no point at all.
Bounds bounds(const Polylines& segs);

/// The same geometry shifted by (-smallest x, -smallest y), so both minima become 0.
/// Throws CutterError("No geometry.") when there is no point at all.
Polylines normalize_to_origin(const Polylines& segs);

/// Every point of every polyline, in order (a closing point that repeats the first is kept).
std::vector<Point> all_points(const Polylines& segs);

}  // namespace vm::cutter
