// libFuzzer target: HP-GL encoder round trip. Polylines built from the input are encoded, the
// text is read back command by command, and every PU/PD coordinate must equal the point's
// inches × 1016 rounded half to even (computed here with nearbyint, independently of the
// encoder). Unreachable or non-finite geometry must be refused with a CutterError.
// Then the same polylines, split into pieces, go through the cut program with the cutter
// controls: all off it must be the plain encoder's bytes (or the same refusal); with controls
// chosen by the input it must refuse only with a CutterError, agree with its knife path, and
// keep a compensated path within the blade offset of the strokes.

#include <fuzzer/FuzzedDataProvider.h>

#include <cfenv>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "cutter_core/cut_program.h"
#include "cutter_core/errors.h"
#include "cutter_core/hpgl.h"

using namespace vm::cutter;

namespace {

[[noreturn]] void fail() { std::abort(); }

double coordinate(FuzzedDataProvider& in) {
  switch (in.ConsumeIntegralInRange<int>(0, 3)) {
    case 0:  // exact halves of a plotter unit, the rounding ties
      return (in.ConsumeIntegralInRange<int>(-200000, 200000) + 0.5) / 1016.0;
    case 1:  // a roll-sized range
      return in.ConsumeFloatingPointInRange<double>(-200.0, 200.0);
    case 2:  // anything, infinities and NaN included
      return in.ConsumeFloatingPoint<double>();
    default: {  // tiny steps, to exercise the 1e-9 in cleaning
      return in.ConsumeIntegralInRange<int>(-3, 3) * 4e-10;
    }
  }
}

struct Reader {
  std::string_view text;
  std::size_t pos = 0;

  void expect(std::string_view s) {
    if (text.substr(pos, s.size()) != s) fail();
    pos += s.size();
  }
  long long integer() {
    long long v = 0;
    const char* begin = text.data() + pos;
    const char* end = text.data() + text.size();
    if (begin < end && *begin == '+') fail();
    const auto [ptr, ec] = std::from_chars(begin, end, v);
    if (ec != std::errc() || ptr == begin) fail();
    const std::string_view digits(begin, static_cast<std::size_t>(ptr - begin));
    // No leading zeros, no "-0".
    const std::string_view body = digits.front() == '-' ? digits.substr(1) : digits;
    if ((body.size() > 1 && body.front() == '0') || digits == "-0") fail();
    pos += digits.size();
    return v;
  }
};

long long expected_units(double inches) {
  return static_cast<long long>(std::nearbyint(inches * 1016.0));
}

void expect_point(Reader& r, const Point& p) {
  if (r.integer() != expected_units(p.x)) fail();
  r.expect(",");
  if (r.integer() != expected_units(p.y)) fail();
}

double distance_to_strokes(Point p, const Polylines& strokes) {
  double best = INFINITY;
  for (const Polyline& l : strokes) {
    for (std::size_t i = 0; i < l.size(); ++i) {
      const Point a = l[i], b = l[i + 1 < l.size() ? i + 1 : i];
      const double dx = b.x - a.x, dy = b.y - a.y, len2 = dx * dx + dy * dy;
      double t = len2 > 0 ? ((p.x - a.x) * dx + (p.y - a.y) * dy) / len2 : 0.0;
      t = t < 0 ? 0 : (t > 1 ? 1 : t);
      best = std::fmin(best, std::hypot(p.x - a.x - t * dx, p.y - a.y - t * dy));
    }
  }
  return best;
}

void check_cut_program(const std::vector<Polylines>& pieces, const CutOptions& options) {
  KnifePath path;
  std::string program;
  try {
    path = knife_path(pieces, options);
    program = hpgl_cut_program(pieces, options);
  } catch (const CutterError&) {
    return;  // out of reach, before or after the controls' additions
  }
  std::string head = "IN;SP1;PU;";
  if (options.velocity_cm_s > 0) head += "VS" + std::to_string(int(options.velocity_cm_s)) + ";";
  if (options.force_g > 0) head += "FS" + std::to_string(int(options.force_g)) + ";";
  if (program != head + hpgl_from_segments(path.cuts()).substr(10)) fail();
  if (program.find_first_of(" \t\r\n") != std::string::npos) fail();
  Point knife{0, 0};
  for (const KnifeMove& m : path.moves) {
    if (m.points.size() < 2 || !(dist(m.points.front(), knife) <= 1e-9)) fail();
    knife = m.points.back();
  }
  if (options.weed_box || options.weed_lines) return;
  // The tip follows the strokes and any overcut, which runs along the strokes themselves (a
  // closed outline counts as closed when its ends lie within 1e-6 in, so allow that much).
  Polylines strokes;
  double scale = 1.0;
  for (const Polylines& piece : pieces) {
    for (const Polyline& line : piece) {
      strokes.push_back(line);
      for (const Point& p : line) {
        scale = std::fmax(scale, std::fmax(std::fabs(p.x), std::fabs(p.y)));
      }
    }
  }
  const double tolerance = options.blade_offset_in + 1e-6 + 1e-12 * scale;
  for (const Polyline& cut : path.cuts()) {
    for (const Point& p : cut) {
      if (distance_to_strokes(p, strokes) > tolerance) fail();
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  FuzzedDataProvider in(data, size);
  Polylines segs(in.ConsumeIntegralInRange<std::size_t>(0, 6));
  bool reachable = true;
  for (Polyline& line : segs) {
    line.resize(in.ConsumeIntegralInRange<std::size_t>(0, 12));
    for (Point& p : line) {
      p = Point{coordinate(in), coordinate(in)};
      for (const double v : {p.x, p.y}) {
        const double u = v * 1016.0;
        if (!std::isfinite(u) || std::fabs(std::nearbyint(u)) > PLOTTER_MAX_UNITS) {
          reachable = false;
        }
      }
    }
  }

  std::vector<Polylines> pieces(1);
  for (const Polyline& line : segs) {
    if (!pieces.back().empty() && in.ConsumeBool()) pieces.emplace_back();
    pieces.back().push_back(line);
  }
  CutOptions options;
  options.blade_offset_in = in.ConsumeFloatingPointInRange<double>(0.0, BLADE_OFFSET_MAX_IN);
  options.overcut_in = in.ConsumeFloatingPointInRange<double>(0.0, OVERCUT_MAX_IN);
  options.velocity_cm_s = in.ConsumeIntegralInRange<int>(0, VELOCITY_MAX_CM_S);
  options.force_g = in.ConsumeIntegralInRange<int>(0, FORCE_MAX_G);
  options.weed_box = in.ConsumeBool();
  options.weed_lines = in.ConsumeBool();
  options.optimize_order = in.ConsumeBool();
  check_cut_program(pieces, options);

  std::string out;
  try {
    out = hpgl_from_segments(segs);
  } catch (const CutterError&) {
    // Refusal is right only when some point was out of reach (its polyline may still have
    // been skipped, so reachable geometry must never be refused).
    if (reachable) fail();
    try {
      hpgl_cut_program(pieces, CutOptions{});
    } catch (const CutterError&) {
      return 0;
    }
    fail();
  }
  if (hpgl_cut_program(pieces, CutOptions{}) != out) fail();
  if (out.find_first_of(" \t\r\n") != std::string::npos) fail();

  Reader r{out};
  r.expect("IN;SP1;PU;");
  for (const Polyline& line : segs) {
    if (line.size() < 2) continue;
    std::vector<Point> kept{line.front()};
    for (std::size_t i = 1; i < line.size(); ++i) {
      if (!(std::hypot(line[i].x - kept.back().x, line[i].y - kept.back().y) <= 1e-9)) {
        kept.push_back(line[i]);
      }
    }
    if (kept.size() < 2) continue;
    r.expect("PU");
    expect_point(r, kept.front());
    r.expect(";PD");
    for (std::size_t i = 0; i < kept.size(); ++i) {
      if (i > 0) r.expect(",");
      expect_point(r, kept[i]);
    }
    r.expect(";PU");
    expect_point(r, kept.back());
    r.expect(";");
  }
  r.expect("SP0;");
  if (r.pos != out.size()) fail();
  return 0;
}
