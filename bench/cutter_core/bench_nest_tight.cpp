// The tight nest against the standard one on the sample kits (every piece, read at the files'
// own scale) and on generated kits of 5 to 40 pieces, at 40 and 60 in. Counters per nest:
//   tight_in, standard_in     used length of each nest, inches
//   vs_standard               tight_in / standard_in (goal on the sample kits: at most 0.8)
//   area_bound_in             the pieces' true area / usable width, inches
//   vs_area_bound             tight_in / area_bound_in (goal on sedan, SUV, pickup: at most 1.35)
//   tight_mode                1 when the tight nest was used, 0 when it fell back to the standard
//   line_bound_in             no nest that keeps the sills on their edges is shorter (below;
//                             0 when there are too many edge pieces to try every choice)
//   vs_line_bound             tight_in / line_bound_in
//   goal_in                   0.8 × standard_in, the length the 20 % saving asks for
//   goal_out_of_reach         1 when line_bound_in > goal_in: then no nest that keeps the
//                             factory edges reaches the goal (the pickup at 40 in: 145.90 > 140)
// The time per iteration is one whole tight nest on one core (goal: under 100 ms for 20 pieces).

#include <benchmark/benchmark.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "cutter_core/nest.h"
#include "nest_kits.h"

namespace {

using namespace vm::cutter;

double true_area(const NestPieces& pieces) {
  double total = 0.0;
  for (const NestPiece& p : pieces) {
    for (const Polyline& line : p.segments) {
      double a = 0.0;
      for (std::size_t i = 0; i + 1 < line.size(); ++i) {
        a += line[i].x * line[i + 1].y - line[i + 1].x * line[i].y;
      }
      total += std::fabs(a) / 2.0;
    }
  }
  return total;
}

// Total length of the stretches of closed outlines inside along the line y = t (even-odd).
double inside_along(const Polylines& g, double t) {
  std::vector<double> xs;
  double total = 0.0;
  for (const Polyline& l : g) {
    xs.clear();
    for (std::size_t i = 0; i + 1 < l.size(); ++i) {
      const Point a = l[i];
      const Point b = l[i + 1];
      if ((a.y > t) == (b.y > t)) continue;
      xs.push_back(a.x + (t - a.y) / (b.y - a.y) * (b.x - a.x));
    }
    std::sort(xs.begin(), xs.end());
    for (std::size_t i = 0; i + 1 < xs.size(); i += 2) total += xs[i + 1] - xs[i];
  }
  return total;
}

// A lower bound on the length of any nest that keeps on a factory edge every sill the standard
// nest puts there. Such a piece lies as oriented on the near edge or turned over on the far one;
// every line along the roll within the usable width meets the pieces in stretches that do not
// overlap and keep the gap, so the usable length is at least their total plus the gaps on every
// line, whichever edge each piece takes. The bound is the least, over the edge choices, of the
// largest such total over 400 lines (plus both margins). The edge choices are tried
// exhaustively: with more than 16 such pieces there is no bound (0).
double line_bound(const NestPieces& pieces, double roll_width, double margin) {
  std::vector<std::size_t> index;
  const NestResult s = _nest_factory_edge_indexed(pieces, roll_width, margin, index);
  const double usable = roll_width - 2.0 * margin;
  constexpr int LINES = 400;
  std::vector<std::array<std::vector<double>, 2>> on;  // per piece: near, far
  for (std::size_t k = 0; k < s.placed.size(); ++k) {
    if (s.placed[k].sill == Sill::inner) continue;
    const Polylines o = orient_sill_to_min_y(pieces[index[k]].segments).segments;
    std::array<std::vector<double>, 2> row{std::vector<double>(LINES), std::vector<double>(LINES)};
    for (int j = 0; j < LINES; ++j) {
      const double y = usable * (j + 0.5) / LINES;
      row[0][j] = inside_along(o, y);
      row[1][j] = inside_along(o, usable - y);  // turned over: its sill at the far margin
    }
    on.push_back(std::move(row));
  }
  const std::size_t n = on.size();
  auto worst_line = [&](auto side_of) {
    double worst = 0.0;
    for (int j = 0; j < LINES; ++j) {
      double sum = 0.0;
      int count = 0;
      for (std::size_t i = 0; i < n; ++i) {
        const double c = side_of(i, j);
        if (c > 0.0) {
          sum += c;
          ++count;
        }
      }
      if (count > 1) sum += (count - 1) * NEST_PIECE_GAP;
      worst = std::max(worst, sum);
    }
    return worst;
  };
  if (n > 16) return 0.0;
  double best = std::numeric_limits<double>::infinity();
  for (std::uint32_t mask = 0; mask < (1u << n); ++mask) {
    best =
        std::min(best, worst_line([&](std::size_t i, int j) { return on[i][mask >> i & 1][j]; }));
  }
  return best + 2.0 * margin;
}

void tight_nest(benchmark::State& state, const NestPieces& pieces, double roll_width) {
  NestResult r;
  for (auto _ : state) {
    r = nest_tight(pieces, roll_width, NEST_DEFAULT_MARGIN);
    benchmark::DoNotOptimize(r.used);
  }
  const double bound = true_area(pieces) / (roll_width - 2 * NEST_DEFAULT_MARGIN);
  state.counters["pieces"] = static_cast<double>(pieces.size());
  state.counters["tight_in"] = r.used;
  state.counters["standard_in"] = r.standard_used;
  state.counters["vs_standard"] = r.used / r.standard_used;
  state.counters["area_bound_in"] = bound;
  state.counters["vs_area_bound"] = r.used / bound;
  state.counters["tight_mode"] = r.mode == NestMode::tight ? 1.0 : 0.0;
  const double lines = line_bound(pieces, roll_width, NEST_DEFAULT_MARGIN);
  state.counters["line_bound_in"] = lines;
  state.counters["vs_line_bound"] = lines > 0.0 ? r.used / lines : 0.0;
  const double goal = 0.8 * r.standard_used;
  state.counters["goal_in"] = goal;
  state.counters["goal_out_of_reach"] = lines > goal ? 1.0 : 0.0;
}

const bool registered = [] {
  for (const double w : {40.0, 60.0}) {
    for (const std::string& id : vm::testing::sample_kit_ids()) {
      const NestPieces pieces = vm::testing::sample_kit(VM_SOURCE_ROOT, id);
      benchmark::RegisterBenchmark(("BM_TightNest/" + id + "/" + std::to_string(int(w))).c_str(),
                                   [pieces, w](benchmark::State& s) { tight_nest(s, pieces, w); })
          ->Unit(benchmark::kMillisecond);
    }
    for (const int n : vm::testing::generated_kit_sizes()) {
      const NestPieces pieces = vm::testing::generated_kit(n);
      benchmark::RegisterBenchmark(
          ("BM_TightNest/generated-" + std::to_string(n) + "/" + std::to_string(int(w))).c_str(),
          [pieces, w](benchmark::State& s) { tight_nest(s, pieces, w); })
          ->Unit(benchmark::kMillisecond);
    }
  }
  return true;
}();

// The standard nest of the same 20-piece kit, for scale.
void BM_StandardNestGenerated20(benchmark::State& state) {
  const NestPieces pieces = vm::testing::generated_kit(20);
  for (auto _ : state) benchmark::DoNotOptimize(nest_aabb(pieces, 60.0, NEST_DEFAULT_MARGIN));
}
BENCHMARK(BM_StandardNestGenerated20)->Unit(benchmark::kMillisecond);

}  // namespace
