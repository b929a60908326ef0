// The merge of a published kit catalog into the shop's: 2,000 published kits into a shop catalog
// of 2,000 (1,500 ids in common, 250 kits the shop imported, 250 from an earlier feed), eight
// pieces a kit, under the state lock when an update commits. Also the merged catalog turned into
// its store text, as the update writes it.
#include <benchmark/benchmark.h>

#include "core/json.h"
#include "updates/catalog_merge.h"

namespace {

using vm::Json;

Json kit(const std::string& id, bool shop_local) {
  Json pieces = Json::array();
  for (int p = 0; p < 8; ++p)
    pieces.push_back(Json{{"name", "PIECE " + std::to_string(p)},
                          {"svg", "kits/" + id + "/piece-" + std::to_string(p) + ".svg"},
                          {"pattern_meta", {{"width_in", 30.5}, {"height_in", 20.25}}}});
  return Json{{"id", id}, {"label", "2024 Vehicle " + id}, {"year", "2024"}, {"make", "Make"},
              {"model", id}, {"shop_local", shop_local}, {"pieces", std::move(pieces)}};
}

struct Catalogs {
  Json remote = Json{{"version", "2025.07.01"}, {"pattern_pipeline", "founder-v1"}, {"kits", Json::array()}};
  Json shop = Json::array();
  Catalogs() {
    for (int i = 0; i < 2000; ++i) remote["kits"].push_back(kit("kit-" + std::to_string(i), false));
    for (int i = 500; i < 2000; ++i) shop.push_back(kit("kit-" + std::to_string(i), false));
    for (int i = 0; i < 250; ++i) shop.push_back(kit("shop-" + std::to_string(i), true));
    for (int i = 0; i < 250; ++i) shop.push_back(kit("gone-" + std::to_string(i), false));
  }
};

const Catalogs& catalogs() {
  static const Catalogs c;
  return c;
}

void BM_MergePublishedCatalog(benchmark::State& state) {
  const Catalogs& c = catalogs();
  const vm::MergeInputs in{"2025.07.01", "2024.05.01", "legacy-local-v1", "0.10.72"};
  size_t kits = 0;
  for (auto _ : state) {
    // The update hands its parsed download over; the copy made here is not timed.
    state.PauseTiming();
    Json remote = c.remote;
    state.ResumeTiming();
    Json merged = vm::_merge_ota_catalog(std::move(remote), c.shop, in);
    kits = merged["kits"].size();
    benchmark::DoNotOptimize(merged);
  }
  state.counters["kits_out"] = static_cast<double>(kits);  // 2,000 published + 250 imported
}
BENCHMARK(BM_MergePublishedCatalog)->Unit(benchmark::kMillisecond);

void BM_MergedCatalogStoreText(benchmark::State& state) {
  const Catalogs& c = catalogs();
  const Json merged = vm::_merge_ota_catalog(
      c.remote, c.shop, vm::MergeInputs{"2025.07.01", "2024.05.01", "", "0.10.72"});
  size_t bytes = 0;
  for (auto _ : state) {
    std::string text = vm::dump_store(merged, true);
    bytes = text.size();
    benchmark::DoNotOptimize(text);
  }
  state.counters["bytes"] = static_cast<double>(bytes);
}
BENCHMARK(BM_MergedCatalogStoreText)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
