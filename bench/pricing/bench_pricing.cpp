// Pricing's hot paths: matching a 20-piece selection against a price book of 200 packages (every
// selection change on the cutting screen), and re-pricing an open draft of 50 lines (every
// estimate pricing sync: match, quote, keep the shop's lines, store the record and its index).
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "app/run.h"
#include "app_shell/state.h"
#include "core/fs.h"
#include "kits/job_state.h"
#include "pricing/estimate_records.h"
#include "pricing/matching.h"
#include "pricing/packages.h"
#include "pricing/quotes.h"

namespace {

using vm::Json;

// Times package matching alone, then the re-pricing of a stored draft inside a running app.
// Matching needs no app: it works on a 200-package book and a 20-piece selection built here as
// plain JSON. Re-pricing makes a temporary folder, starts an app on it, puts the same book and
// five pieces into its state and stores a 50-line draft, which each pass prices again under the
// state lock.
std::string named(const char* prefix, int n) {
  std::string out(prefix);
  out += std::to_string(n);
  return out;
}

// The nine built-in packages and 191 of the shop's own, named like the ones shops make.
Json price_book_of_200() {
  Json packages = vm::builtin_packages();
  const char* words[] = {"Front",      "Rear",    "Quarter", "Vent",
                         "Windshield", "Sunroof", "Door",    "Back Glass"};
  // The loop is bounded by the size of the book, not by i, so the total stays 200 if the number of
  // built-in packages changes. With nine of them, i runs from 0 to 190.
  for (int i = 0; packages.size() < 200; ++i) {
    std::string name = named(words[i % 8], i);
    // Multiples of three become packages and the rest specials: i = 0 gives \"Front0 Package\", i
    // = 1 \"Rear1 Special\" and i = 9 \"Rear9 Package\".
    name += i % 3 ? " Special" : " Package";
    packages.push_back(Json{{"id", named("pkg-", i)},
                            {"name", name},
                            {"description", "Shop package"},
                            {"prices", {{"carbon", 100 + i}, {"ceramic", 150 + i}}}});
  }
  return packages;
}

Json twenty_pieces() {
  const char* names[] = {"LEFT FRONT ROLLUP",
                         "RIGHT FRONT ROLLUP",
                         "LEFT REAR DOOR",
                         "RIGHT REAR DOOR",
                         "LEFT REAR QUARTER",
                         "RIGHT REAR QUARTER",
                         "BACK GLASS",
                         "WINDSHIELD",
                         "WINDSHIELD BANNER",
                         "SUNROOF",
                         "LEFT FRONT VENT",
                         "RIGHT FRONT VENT",
                         "LEFT BACK GLASS",
                         "RIGHT BACK GLASS",
                         "CENTER BACK GLASS",
                         "BACK GLASS DEFROSTER",
                         "HOOD",
                         "LEFT SIDE WINDOW",
                         "RR DOOR",
                         "LF DOOR"};
  Json out = Json::array();
  for (const char* n : names) out.push_back(n);
  return out;
}

// Both inputs are built before the loop and reused, so each pass times the same match and nothing
// else.
void BM_Match20PiecesAgainst200Packages(benchmark::State& state) {
  Json packages = price_book_of_200();
  Json selected = twenty_pieces();
  size_t lines = 0;
  for (auto _ : state) {
    Json out = vm::match_packages_for_selection(selected, packages);
    lines = out.size();
    benchmark::DoNotOptimize(out);
  }
  state.counters["lines"] = static_cast<double>(lines);
}
BENCHMARK(BM_Match20PiecesAgainst200Packages)->Unit(benchmark::kMicrosecond);

// No iteration count is fixed, so the library may call this function several times while it looks
// for one. Each call therefore makes its own folder and app and removes both at the end;
// everything outside the loop is untimed.
void BM_RepriceDraftOf50Lines(benchmark::State& state) {
  char tmpl[] = "/tmp/vellumark-bench-pricing-XXXXXX";
  std::filesystem::path dir = mkdtemp(tmpl);
  std::filesystem::create_directories(dir / "root");
  std::filesystem::create_directories(dir / "data");
  // Overwriting matters here: a repeated call has a new folder, and the variables still name the
  // one the last call removed.
  setenv("VELLUMARK_ROOT", (dir / "root").c_str(), 1);
  setenv("VELLUMARK_DATA_DIR", (dir / "data").c_str(), 1);
  auto app = vm::start_app(0);
  size_t lines = 0;
  {
    // Held only to the end of this block, so the lock is free again before the timed loop takes
    // its own.
    vm::StateLock lock = vm::lock_state();
    vm::pricing_state(lock).packages = price_book_of_200();
    Json selected = Json::array();
    for (const char* n :
         {"LEFT FRONT ROLLUP", "RIGHT FRONT ROLLUP", "BACK GLASS", "WINDSHIELD", "SUNROOF"})
      selected.push_back(n);
    vm::current_job(lock).selected = selected;
    // 45 lines of the shop's own and 5 of earlier pricing: a sync keeps the 45 and rebuilds
    // the rest, so every run re-prices a draft of the same size.
    Json items = Json::array();
    // The source field tells the two groups apart: these 45 are \"manual\", with amounts from 10
    // to 54, and the five after them are \"pricing\".
    for (int i = 0; i < 45; ++i)
      items.push_back(
          Json{{"desc", named("Shop item ", i)}, {"amount", 10.0 + i}, {"source", "manual"}});
    for (int i = 0; i < 5; ++i)
      items.push_back(
          Json{{"desc", "Carbon \u2014 old"}, {"amount", 100.0}, {"source", "pricing"}});
    Json rec{{"id", "EST-20240101-000000"},
             {"status", "draft"},
             {"doc_kind", "estimate"},
             {"created", "2024-01-01T00:00:00+00:00"},
             {"line_items", items}};
    // Stores the draft while the lock is still held, so the book, the selection and the record are
    // all in place before the first sync.
    vm::estimate_record_ops().persist(lock, rec);
  }
  for (auto _ : state) {
    // Taken afresh in each pass and released at its end, so the cost of locking is part of the
    // measured time.
    vm::StateLock lock = vm::lock_state();
    vm::PricingReply r = vm::pricing_sync_estimate(lock, Json{{"include_labor", false}});
    if (r.status != 200) {
      state.SkipWithError(r.body.dump().c_str());
      // Leaves the loop and not the function, so the app is still stopped and the folder removed
      // after a failure.
      break;
    }
    lines = r.body["estimate"]["line_items"].size();
  }
  state.counters["lines"] = static_cast<double>(lines);
  // The app must be gone before its folder is deleted, and the local pointer would otherwise keep
  // it alive until the function returns.
  app.reset();
  std::error_code ec;
  std::filesystem::remove_all(dir, ec);
}
BENCHMARK(BM_RepriceDraftOf50Lines)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
