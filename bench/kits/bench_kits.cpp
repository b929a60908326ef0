// Latency of the kit routes over HTTP: POST /api/kit with all 12 pieces of the sample sedan, and
// POST /api/patterns/status for the same kit. The program runs in-process on a free loopback
// port with a temporary ROOT (the sample catalog and kits) and data folder. Each benchmark
// reports the p50 and p99 of its requests in milliseconds.
#include "app/run.h"
#include "core/json.h"

#include <benchmark/benchmark.h>
#include <httplib.h>
#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

// Posts to two kit routes of a program running in this process and works out percentiles from its
// own samples. main() makes the first call to app(), which fills a temporary folder from the
// sample resources, sets the environment and starts the server; both benchmarks then use that
// server's port. The id here must be one the sample catalog lists, because the selected pieces are
// looked up under it.
const char* KIT = "sample-sedan-2020";

struct App {
  fs::path tmp;
  std::unique_ptr<vm::RunningServer> server;

  // The folders are filled and the variables set before start_app(), so the server starts with the
  // sample files already in place.
  App() {
    char tmpl[] = "/tmp/vellumark-bench-XXXXXX";
    tmp = mkdtemp(tmpl);
    fs::path res = fs::path(VM_SOURCE_ROOT) / "resources";
    fs::create_directories(tmp / "root");
    fs::create_directories(tmp / "data");
    for (const char* r : {"static", "kits"})
      fs::copy(res / r, tmp / "root" / r, fs::copy_options::recursive);
    for (const char* r : {"catalog.json", "pattern_calibrations.json"})
      fs::copy_file(res / r, tmp / "root" / r);
    setenv("VELLUMARK_ROOT", (tmp / "root").c_str(), 1);
    setenv("VELLUMARK_DATA_DIR", (tmp / "data").c_str(), 1);
    server = vm::start_app(0);
  }
  ~App() {
    // Stops the server before its folder is deleted; left to the member's own destructor, it would
    // stop only after this body had run.
    server.reset();
    std::error_code ec;
    fs::remove_all(tmp, ec);
  }
};

App& app() {
  static App a;
  return a;
}

// Asks the program for its kits and selects every piece of the sample one. No reply, an unparsable
// body or a missing kit all end in \"{}\".
std::string all_pieces_body() {
  httplib::Client c("127.0.0.1", app().server->port);
  auto r = c.Get("/api/kits");
  vm::Json kits = vm::parse_json(r ? r->body : "").value_or(vm::Json::object());
  for (const auto& k : kits.value("kits", vm::Json::array()))
    if (k["id"] == KIT) return vm::dump_reply(vm::Json{{"kit_id", KIT}, {"selected", k["pieces"]}});
  return "{}";
}

void run_post(benchmark::State& state, const std::string& path, const std::string& body) {
  httplib::Client c("127.0.0.1", app().server->port);
  std::vector<double> ms;
  for (auto _ : state) {
    auto t0 = std::chrono::steady_clock::now();
    auto r = c.Post(path, body, "application/json");
    auto t1 = std::chrono::steady_clock::now();
    if (!r || r->status != 200) {
      state.SkipWithError("request failed");
      break;
    }
    ms.push_back(std::chrono::duration<double, std::milli>(t1 - t0).count());
  }
  // With no samples, size() - 1 in the percentile below would wrap around.
  if (ms.empty()) return;
  std::sort(ms.begin(), ms.end());
  // Takes the sample at p times the count in the sorted list: of 300, p50 is index 150 and p99
  // index 297. The min keeps the index inside the list for a p of 1.
  auto pct = [&](double p) { return ms[std::min(ms.size() - 1, static_cast<size_t>(p * ms.size()))]; };
  state.counters["p50_ms"] = pct(0.50);
  state.counters["p99_ms"] = pct(0.99);
}

void BM_PostKit12Pieces(benchmark::State& state) {
  // Fetched once and outside the timed loop, so the GET does not count.
  static const std::string body = all_pieces_body();
  run_post(state, "/api/kit", body);
}

void BM_PostPatternsStatus12Pieces(benchmark::State& state) {
  run_post(state, "/api/patterns/status", vm::dump_reply(vm::Json{{"kit_id", KIT}}));
}

BENCHMARK(BM_PostKit12Pieces)->Unit(benchmark::kMillisecond)->Iterations(300);
BENCHMARK(BM_PostPatternsStatus12Pieces)->Unit(benchmark::kMillisecond)->Iterations(300);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  // Builds the app before any benchmark runs and ends with status 1 if there is no server, so
  // run_post() can use the pointer unchecked.
  if (!app().server) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
