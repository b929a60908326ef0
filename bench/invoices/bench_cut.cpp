// A cut end to end against a real CUPS scheduler: POST /api/cut of a four-piece nest, from the
// request to the reply (program, send through lp, film, estimate, index, plotter payload).
// Needs CUPS_SERVER and VM_CUT_QUEUE (bench/invoices/run.sh sets both); skipped otherwise.
#include "app/run.h"
#include "core/fs.h"
#include "core/json.h"

#include <benchmark/benchmark.h>
#include <httplib.h>

#include <cstdlib>
#include <filesystem>

namespace {

namespace fs = std::filesystem;

// An unset variable reads as empty, because a std::string must not be built from a null pointer.
// Callers therefore treat unset and empty alike.
std::string env_or(const char* name) {
  const char* v = std::getenv(name);
  return v ? v : "";
}

// One viewBox unit is one inch: rect_svg(18, 12) is 18in by 12in with viewBox 0 0 18 12.
std::string rect_svg(int w, int h) {
  std::string W = std::to_string(w), H = std::to_string(h);
  return "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"" + W + "in\" height=\"" + H +
         "in\" viewBox=\"0 0 " + W + " " + H + "\"><path d=\"M0,0 L" + W + ",0 L" + W + "," + H +
         " L0," + H + " Z\"/></svg>";
}

void BM_CutEndToEnd(benchmark::State& state) {
  std::string queue = env_or("VM_CUT_QUEUE");
  // SkipWithError only marks the run and does not leave the function, so the return is needed.
  if (env_or("CUPS_SERVER").empty() || queue.empty()) {
    state.SkipWithError("CUPS_SERVER / VM_CUT_QUEUE not set (run bench/invoices/run.sh)");
    return;
  }
  char tmpl[] = "/tmp/vellumark-bench-cut-XXXXXX";
  fs::path dir = mkdtemp(tmpl);
  fs::path data = dir / "data";
  fs::create_directories(data / "kits" / "b");
  vm::Json pieces = vm::Json::array();
  for (const char* name : {"A", "B", "C", "D"}) {
    // The file goes under the data folder, and the catalog entry names it relative to that folder,
    // as in kits/b/A.svg.
    vm::atomic_write(data / "kits" / "b" / (std::string(name) + ".svg"), rect_svg(18, 12));
    pieces.push_back({{"name", name}, {"svg", std::string("kits/b/") + name + ".svg"}});
  }
  fs::create_directories(data / "estimates");
  vm::atomic_write(data / "catalog.json",
                   vm::dump_store({{"version", "1"},
                                   {"kits", {{{"id", "b"}, {"label", "Bench"}, {"pieces", pieces}}}}}));
  vm::atomic_write(data / "plotter.json",
                   vm::dump_store({{"queue", queue}, {"language", "hpgl"}, {"units_per_inch", 1016},
                                   {"origin", ""}}));
  // A long roll keeps the feet from running out over the runs.
  vm::Json roll = {{"id", "ROLL-001"}, {"active", true}, {"brand", "Bench"}, {"width_in", 40.0},
                   {"length_ft", 100000.0}, {"remaining_ft", 100000.0}, {"price_per_ft", 8.0}};
  // active_id must equal the id of the roll above for the cut to have an active roll.
  vm::atomic_write(data / "rolls.json",
                   vm::dump_store({{"active_id", "ROLL-001"}, {"rolls", vm::Json::array({roll})}}));
  fs::create_directories(dir / "root");
  // Both variables are set before start_app so that the program works in the temporary folder. The
  // final 1 replaces values already in the environment.
  setenv("VELLUMARK_ROOT", (dir / "root").c_str(), 1);
  setenv("VELLUMARK_DATA_DIR", data.c_str(), 1);
  // Port 0 asks for a free port; the client below reads the actual one from app->port.
  auto app = vm::start_app(0);
  if (!app) {
    state.SkipWithError("no server");
    return;
  }
  httplib::Client c("127.0.0.1", app->port);
  c.set_read_timeout(120, 0);
  // Loads the four pieces once, outside the timing. The cuts below send an empty object and rely
  // on this nest.
  auto kit = c.Post("/api/kit", R"({"kit_id": "b", "selected": ["A", "B", "C", "D"]})",
                    "application/json");
  if (!kit || kit->status != 200) {
    state.SkipWithError("kit load failed");
    return;
  }
  for (auto _ : state) {
    auto res = c.Post("/api/cut", "{}", "application/json");
    // The null test comes first, as a failed request has no response to read. Position 1 means
    // "ok": true directly follows the opening brace, so a match deeper in the reply does not
    // count.
    if (!res || res->status != 200 || res->body.find("\"ok\": true") != 1) {
      state.SkipWithError("cut failed");
      // Leaves the loop but not the function, so the cleanup below still runs.
      break;
    }
  }
  // The app is destroyed before its folder is removed, so it is not left running on deleted files.
  app.reset();
  std::error_code ec;
  fs::remove_all(dir, ec);
}
// Each pass sends a real job to the queue, so the fixed count also limits how many jobs a run
// submits.
BENCHMARK(BM_CutEndToEnd)->Unit(benchmark::kMillisecond)->Iterations(20);

}  // namespace

BENCHMARK_MAIN();
