// The estimate index at shop scale: 10,000 record files. Rebuilding the index, the start-up
// with and without index.json, and the editor's save while the index holds 10,000 rows.
#include "app/run.h"
#include "app_shell/state.h"
#include "core/fs.h"
#include "core/json.h"
#include "invoices/invoice_index.h"

#include <benchmark/benchmark.h>
#include <fmt/format.h>
#include <httplib.h>

#include <cstdlib>
#include <filesystem>

namespace {

namespace fs = std::filesystem;
// Runs the program's own index, start-up and save code against one generated folder of 10,000
// records. bench_dir() builds that folder on its first call and sets the environment variables
// that point the program at it, so each benchmark calls it before any vm:: function. The folder is
// shared for the whole process, so an index.json deleted or a record saved by one benchmark is
// there for the next. Four benchmarks call the code in process; the save goes over HTTP to an app
// started for it.
constexpr int RECORDS = 10000;

// The records' folder, made once and removed when the benchmarks end.
struct BenchFolder {
  fs::path dir;
  // The path is empty until bench_dir() has made the folder, and the error_code overload keeps a
  // failed removal from throwing out of a destructor at exit.
  ~BenchFolder() {
    std::error_code ec;
    if (!dir.empty()) fs::remove_all(dir, ec);
  }
};

fs::path bench_dir() {
  static BenchFolder folder;
  static fs::path dir = [] {
    // mkdtemp writes the chosen name over the X's, so this has to be a writable array and not a
    // pointer to a literal.
    char tmpl[] = "/tmp/vellumark-bench-invoices-XXXXXX";
    fs::path d = mkdtemp(tmpl);
    folder.dir = d;
    fs::create_directories(d / "data" / "estimates");
    fs::create_directories(d / "root");
    for (int i = 0; i < RECORDS; ++i) {
      // The day stops at 28, so it exists in every month, and the running number keeps ids unique
      // when dates repeat: i = 9999 gives month 4, day 4 and EST-20250404-009999.
      std::string id = fmt::format("EST-2025{:02d}{:02d}-{:06d}", 1 + i % 12, 1 + i % 28, i);
      // Every third record, from i = 0, is a draft estimate and the rest are open invoices: 3,334
      // and 6,666 of them.
      vm::Json rec = {
          {"id", id}, {"status", i % 3 ? "open" : "draft"}, {"doc_kind", i % 3 ? "invoice" : "estimate"},
          {"created", fmt::format("2025-{:02d}-{:02d}T09:{:02d}:00-05:00", 1 + i % 12, 1 + i % 28, i % 60)},
          {"tech", ""}, {"customer", fmt::format("Customer {}", i)},
          {"contact", {{"first", "Customer"}, {"last", std::to_string(i)}, {"email", "c@example.com"},
                       {"phone", "555-0100"}, {"vin", ""}}},
          {"vehicle", "2021 Ford F-150"},
          {"line_items", {{{"desc", "Geoshield Apex Ultra 5% \u2014 2.50 ft on ROLL-001"}, {"amount", 20.0}},
                          {{"desc", "Install labor"}, {"amount", 75.0}}}},
          {"subtotal", 95.0}, {"total", 95.0}};
      vm::atomic_write(d / "data" / "estimates" / (id + ".json"), vm::dump_store(rec));
    }
    // The last argument, 1, replaces values inherited from the shell, so a real data folder named
    // there is not used.
    setenv("VELLUMARK_ROOT", (d / "root").c_str(), 1);
    setenv("VELLUMARK_DATA_DIR", (d / "data").c_str(), 1);
    setenv("VELLUMARK_HEADLESS", "1", 1);
    return d;
  }();
  return dir;
}

void BM_IndexRebuild10k(benchmark::State& state) {
  bench_dir();
  // Runs before the loop, so the start-up itself is not part of the rebuild's time.
  vm::startup_sequence();
  for (auto _ : state) {
    size_t rows =
        vm::with_state([](const vm::StateLock& l) { return vm::rebuild_invoice_index(l).size(); });
    benchmark::DoNotOptimize(rows);
  }
  state.counters["records"] = RECORDS;
}
BENCHMARK(BM_IndexRebuild10k)->Unit(benchmark::kMillisecond)->Iterations(5);

// Writing index.json's text for 10,000 rows: once from the rows, then again with every row's
// text already written (what a save costs).
void BM_IndexText10k(benchmark::State& state) {
  bench_dir();
  vm::startup_sequence();
  // The rows are copied out while the state is held, so the timed loop works on its own vector and
  // needs no lock. Each row makes a round trip through JSON, and the dereference relies on
  // invoice_row() accepting what to_json() wrote.
  vm::InvoiceRows rows = vm::with_state([](const vm::StateLock& l) {
    vm::InvoiceRows copy;
    for (const auto& r : vm::invoice_index_rows(l)) copy.push_back(*vm::invoice_row(r.to_json()));
    return copy;
  });
  // The argument picks the case: 0 empties each row's index_text before every pass, with the timer
  // stopped, and 1 leaves the texts in place.
  const bool kept = state.range(0) != 0;
  size_t bytes = 0;
  for (auto _ : state) {
    if (!kept) {
      state.PauseTiming();
      for (auto& r : rows) r.index_text.clear();
      state.ResumeTiming();
    }
    bytes = vm::invoice_index_text(rows, "2025-03-01T09:05:09-05:00").size();
  }
  state.counters["MB"] = static_cast<double>(bytes) / 1e6;
}
BENCHMARK(BM_IndexText10k)->Arg(0)->Arg(1)->ArgNames({"kept"})->Unit(benchmark::kMillisecond);

void BM_StartupWithIndex10k(benchmark::State& state) {
  bench_dir();
  vm::startup_sequence();  // writes index.json once
  for (auto _ : state) vm::startup_sequence();
}
BENCHMARK(BM_StartupWithIndex10k)->Unit(benchmark::kMillisecond)->Iterations(5);

void BM_StartupWithoutIndex10k(benchmark::State& state) {
  // This call also makes the folder and sets the environment, so it must stay ahead of the loop.
  fs::path index = bench_dir() / "data" / "estimates" / "index.json";
  for (auto _ : state) {
    state.PauseTiming();
    // A start-up writes index.json again, so the file has to go before every pass and not just
    // once. Removing a file that is not there returns false without throwing.
    fs::remove(index);
    state.ResumeTiming();
    vm::startup_sequence();
  }
}
BENCHMARK(BM_StartupWithoutIndex10k)->Unit(benchmark::kMillisecond)->Iterations(5);

void BM_EstimateSaveWith10kRows(benchmark::State& state) {
  bench_dir();
  auto app = vm::start_app(0);
  if (!app) {
    state.SkipWithError("no server");
    return;
  }
  httplib::Client c("127.0.0.1", app->port);
  c.set_read_timeout(60, 0);
  int n = 0;
  for (auto _ : state) {
    // The counter gives each request its own note, \"note 0\" to \"note 49\", so no save repeats
    // the body before it.
    vm::Json body = {{"notes", fmt::format("note {}", n++)}, {"tax_rate", 8}};
    auto res = c.Post("/api/estimate/save", vm::dump_reply(body), "application/json");
    // A failed connection gives an empty result, which must be tested before its status is read.
    if (!res || res->status != 200) {
      state.SkipWithError("save failed");
      break;
    }
  }
}
BENCHMARK(BM_EstimateSaveWith10kRows)->Unit(benchmark::kMillisecond)->Iterations(50);

}  // namespace

BENCHMARK_MAIN();
