// The tight nest against the standard one on the sample kits (every piece, read at the files'
// own scale) and on generated kits of 5 to 40 pieces, at 40 and 60 in. Counters per nest:
//   tight_in, standard_in     used length of each nest, inches
//   vs_standard               tight_in / standard_in (goal on the sample kits: at most 0.8)
//   area_bound_in             the pieces' true area / usable width, inches
//   vs_area_bound             tight_in / area_bound_in (goal on sedan, SUV, pickup: at most 1.35)
//   tight_mode                1 when the tight nest was used, 0 when it fell back to the standard
// The time per iteration is one whole tight nest on one core (goal: under 100 ms for 20 pieces).

#include <benchmark/benchmark.h>

#include <cmath>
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
