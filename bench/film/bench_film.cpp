// The film module's hot paths: the catalog payload (re-read the shop's file, merge, flatten),
// which every catalog screen and edit answers with, and the job cost that every nest reply and
// /api/state carries.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "app_shell/settings_store.h"
#include "app_shell/state.h"
#include "core/fs.h"
#include "film/film_catalog.h"
#include "film/job_cost.h"
#include "film/rolls.h"
#include "kits/job_state.h"

namespace {

using vm::Json;

// Appending avoids GCC 12's false -Wrestrict on `"literal" + std::to_string(n)` at -O2.
std::string named(const char* prefix, int n) {
  std::string out(prefix);
  out += std::to_string(n);
  return out;
}

// A temporary shop filled with a catalog, alive for one benchmark call. The caller takes the lock
// first and declares the Shop after it, so the folder is removed while the lock is still held.
struct Shop {
  std::filesystem::path dir;
  Shop(const vm::StateLock& lock, int brands, int films) {
    char tmpl[] = "/tmp/vellumark-bench-film-XXXXXX";
    dir = mkdtemp(tmpl);
    vm::Paths p;
    p.root = dir;
    p.static_dir = dir / "static";
    p.output = dir;
    vm::set_paths(p);
    vm::reset_state(lock);
    Json cat{{"version", "1"}, {"sizes", Json::array()}, {"common_sizes", {"S1", "S2"}},
             {"brands", Json::array()}};
    // Each brand has 8 lines of 6 shades: 5 brands make 240 line and shade pairs, 40 brands make
    // 1,920.
    for (int b = 0; b < brands; ++b) {
      Json lines = Json::array();
      for (int l = 0; l < 8; ++l) {
        Json prices = Json::object();
        // Keys are shade/size, such as "5/S1" at 105. Only S1 gets a price, so S2 and S3 are
        // listed without one.
        for (int v : {5, 15, 20, 35, 50, 70}) prices[named("", v) + "/S1"] = 100 + v;
        lines.push_back(Json{{"name", named("Line ", l)}, {"kind", "tint"},
                             {"vlts", {5, 15, 20, 35, 50, 70}}, {"sizes", {"S1", "S2", "S3"}},
                             {"list_prices", prices}, {"handle", "h"}});
      }
      cat["brands"].push_back(Json{{"name", named("Brand ", b)}, {"lines", lines}});
    }
    // Placed straight into the state, so it has to come after reset_state.
    vm::film_catalog_state(lock).builtin = cat;
    Json custom = vm::empty_custom_catalog();
    for (int f = 0; f < films; ++f) {
      // The moduli reach past the built-in catalog on purpose of coverage: with 5 brands, brand
      // numbers run to 9 and line numbers to 8, while the built-in ones stop at 4 and 7. The merge
      // thus meets both known and new names.
      custom["films"].push_back(Json{{"id", named("f", f)},
                                     {"brand", named("Brand ", f % (brands + 5))},
                                     {"line", named("Line ", f % 9)},
                                     {"vlt", f % 80}, {"sizes", {"S1"}}, {"list_price", 99.0},
                                     {"hidden", f % 7 == 0}, {"kind", "custom"}});
      if (f % 3 == 0) {
        std::string key = named("b:brand ", f % brands) + "|line 1|35";
        custom["hidden"].push_back(key);
        custom["updates"][key] = Json{{"brand", named("brand ", f % brands)},
                                      {"line", "line 1"}, {"vlt", 35}, {"hidden", true},
                                      {"sizes", {"S1", "S2"}}};
      }
    }
    // Saved once, complete, after set_paths has pointed the program at the temporary folder.
    vm::save_custom_catalog(lock, custom);
  }
  ~Shop() {
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
  }
};

void BM_CatalogPayload(benchmark::State& state) {
  vm::StateLock lock = vm::lock_state();
  // The first argument is the number of brands, the second the number of custom films.
  Shop shop(lock, static_cast<int>(state.range(0)), static_cast<int>(state.range(1)));
  size_t rows = 0;
  for (auto _ : state) {
    Json p = vm::catalog_payload(lock);
    rows = p["films"].size();
    benchmark::DoNotOptimize(p);
  }
  state.counters["rows"] = static_cast<double>(rows);
}
BENCHMARK(BM_CatalogPayload)->Args({5, 20})->Args({40, 300})->Unit(benchmark::kMillisecond);

void BM_JobCost(benchmark::State& state) {
  vm::StateLock lock = vm::lock_state();
  // One brand is the least that works once there are films, because the film loop takes f %
  // brands. With no films that loop does not run.
  Shop shop(lock, 1, 0);
  for (int i = 0; i < 50; ++i)
    vm::rolls_state(lock).rolls.push_back(Json{{"id", vm::next_roll_id(lock)},
                                               {"length_ft", 100.0},
                                               {"purchase_cost", 692.0},
                                               {"remaining_ft", 40.0},
                                               {"price_per_ft", nullptr},
                                               {"technology", "ceramic"}});
  // Written by hand, so it relies on next_roll_id numbering a fresh shop from ROLL-001. The active
  // roll is then the last of the 50.
  vm::rolls_state(lock).active_id = "ROLL-050";
  // The key "ceramic" has to match the technology given to the rolls above.
  vm::shop_settings(lock).set("price_book", Json{{"film_per_ft", {{"ceramic", 12.5}}}});
  // Set directly, so the cost has a used length without a nest being run.
  vm::current_job(lock).used_in = 87.25;
  for (auto _ : state) benchmark::DoNotOptimize(vm::job_cost(lock));
}
BENCHMARK(BM_JobCost)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
