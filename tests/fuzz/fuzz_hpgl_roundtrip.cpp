// libFuzzer target: HP-GL encoder round trip. Polylines built from the input are encoded, the
// text is read back command by command, and every PU/PD coordinate must equal the point's
// inches × 1016 rounded half to even (computed here with nearbyint, independently of the
// encoder). Unreachable or non-finite geometry must be refused with a CutterError.

#include <fuzzer/FuzzedDataProvider.h>

#include <cfenv>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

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

  std::string out;
  try {
    out = hpgl_from_segments(segs);
  } catch (const CutterError&) {
    // Refusal is right only when some point was out of reach (its polyline may still have
    // been skipped, so reachable geometry must never be refused).
    if (reachable) fail();
    return 0;
  }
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
