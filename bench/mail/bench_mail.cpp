// E-mailing a document: its PDF printed by headless Chromium, one delivery with that PDF to
// the loopback SMTP server (STARTTLS, password login), and the whole POST /api/estimate/send
// (document, PDF, delivery, promotion) through the running program. The SMTP figures need
// scripts/peers/smtp (bench/mail/run.sh starts it); without VM_SMTP_HOST they are skipped.
#include "app/run.h"
#include "app_shell/state.h"
#include "core/fs.h"
#include "core/json.h"
#include "mail/pdf.h"
#include "mail/shop_email.h"

#include <benchmark/benchmark.h>
#include <fmt/format.h>
#include <httplib.h>

#include <cstdlib>
#include <filesystem>

namespace {

namespace fs = std::filesystem;
// Prints, mails and sends one generated invoice, each as its own benchmark. bench_dir() writes the
// invoice and the mail settings and points the program at them, and app() calls it before starting
// the server they share. Order matters: the PDF benchmark leaves bench.pdf in the shared folder
// and the SMTP one attaches that file. Both mail benchmarks are skipped when VM_SMTP_HOST is unset
// or empty.
const char* ID = "EST-20250301-090000";

// An unset variable comes back as an empty string, so callers test one case, and no std::string is
// built from a null pointer.
std::string env_or(const char* name) {
  const char* v = std::getenv(name);
  return v ? v : "";
}

struct BenchFolder {
  fs::path dir;
  ~BenchFolder() {
    std::error_code ec;
    if (!dir.empty()) fs::remove_all(dir, ec);
  }
};

// Used twice: written to settings.json for the running program, and passed straight to
// send_shop_email(). VM_SMTP_HOST acts only as a switch, since the address is fixed to loopback.
// Once it is set, the port variable must hold a number, or std::stoi throws.
vm::Json smtp_settings() {
  if (env_or("VM_SMTP_HOST").empty()) return vm::Json::object();
  return vm::Json{{"smtp_host", "127.0.0.1"},
                  {"smtp_port", std::stoi(env_or("VM_SMTP_STARTTLS_PORT"))},
                  {"smtp_security", "starttls"},
                  {"smtp_user", env_or("VM_SMTP_USER")},
                  {"smtp_password", env_or("VM_SMTP_PASSWORD")},
                  {"smtp_from_email", env_or("VM_SMTP_USER")},
                  {"smtp_from_name", "Bench Tint"}};
}

// A data folder with one ordinary invoice (twelve lines) and its document, made once.
fs::path bench_dir() {
  static BenchFolder folder;
  static fs::path dir = [] {
    char tmpl[] = "/tmp/vellumark-bench-mail-XXXXXX";
    fs::path d = mkdtemp(tmpl);
    folder.dir = d;
    fs::create_directories(d / "data" / "estimates");
    fs::create_directories(d / "root");
    // The direct delivery benchmark names this same path, root/cacert.pem, as its trust file, so
    // the two must change together.
    if (!env_or("VM_SMTP_CERT").empty()) fs::copy_file(env_or("VM_SMTP_CERT"), d / "root" / "cacert.pem");
    vm::Json lines = vm::Json::array();
    for (int i = 0; i < 12; ++i)
      lines.push_back({{"desc", fmt::format("Geoshield Apex Ultra 5% — piece {}", i + 1)}, {"amount", 20.0}});
    // The totals are written by hand and match the lines above: 12 lines of 20.0 make 240.0.
    vm::Json rec = {{"id", ID}, {"status", "open"}, {"doc_kind", "invoice"},
                    {"created", "2025-03-01T09:00:00-05:00"}, {"customer", "Ana Diaz"},
                    {"vehicle", "2021 Ford F-150"},
                    {"contact", {{"first", "Ana"}, {"last", "Diaz"}, {"email", "bench-ana@example.com"}}},
                    {"line_items", lines}, {"subtotal", 240.0}, {"total", 240.0}};
    vm::atomic_write(d / "data" / "estimates" / (std::string(ID) + ".json"), vm::dump_store(rec));
    vm::atomic_write(d / "data" / "settings.json", vm::dump_store(smtp_settings()));
    setenv("VELLUMARK_ROOT", (d / "root").c_str(), 1);
    setenv("VELLUMARK_DATA_DIR", (d / "data").c_str(), 1);
    setenv("VELLUMARK_HEADLESS", "1", 1);
    return d;
  }();
  return dir;
}

// The app, started once (its start-up writes the document of the current record).
vm::RunningServer* app() {
  // bench_dir() comes first because the environment must be set before the app starts. Its statics
  // are therefore complete before this one and are destroyed after it, so at exit the server goes
  // before its folder. A failed start is kept too: later calls return the same null.
  static std::unique_ptr<vm::RunningServer> running = [] {
    bench_dir();
    return vm::start_app(0);
  }();
  return running.get();
}

void BM_DocumentPdf(benchmark::State& state) {
  fs::path d = bench_dir();
  if (!app()) return state.SkipWithError("no server");
  httplib::Client c("127.0.0.1", app()->port);
  c.Get(fmt::format("/api/invoices/html?id={}", ID));  // writes X.html
  fs::path html = d / "data" / "estimates" / (std::string(ID) + ".html");
  uintmax_t bytes = 0;
  for (auto _ : state) {
    // Every pass overwrites the same file, and the last one stays for the SMTP benchmark.
    vm::PdfResult r = vm::html_file_to_pdf(html, d / "bench.pdf");
    if (!r.ok) return state.SkipWithError(r.error.c_str());
    bytes = r.bytes;
  }
  state.counters["pdf_kB"] = static_cast<double>(bytes) / 1e3;
}
// Wall time is what counts here, as the printing happens in the browser's process and this
// thread's CPU time would miss it.
BENCHMARK(BM_DocumentPdf)->Unit(benchmark::kMillisecond)->Iterations(5)->UseRealTime();

void BM_SendWithPdfToLoopbackSmtp(benchmark::State& state) {
  fs::path d = bench_dir();
  if (env_or("VM_SMTP_HOST").empty()) return state.SkipWithError("VM_SMTP_HOST not set");
  fs::path pdf = d / "bench.pdf";
  // Benchmarks run in the order they are registered, but a filter or a failed print can still
  // leave no PDF here.
  if (!fs::exists(pdf)) return state.SkipWithError("no PDF (BM_DocumentPdf runs first)");
  vm::MailTransportSetup setup;
  setup.trust_file = d / "root" / "cacert.pem";
  vm::OutgoingMail mail{"bench-ana@example.com", "Bench invoice", "Hi Ana,\n", "<p>Hi Ana</p>", {}, pdf};
  for (auto _ : state) {
    vm::SendResult r = vm::send_shop_email(smtp_settings(), mail, setup);
    if (!r.ok) return state.SkipWithError(r.error.c_str());
  }
}
BENCHMARK(BM_SendWithPdfToLoopbackSmtp)->Unit(benchmark::kMillisecond)->Iterations(20)->UseRealTime();

void BM_EstimateSendEndToEnd(benchmark::State& state) {
  if (env_or("VM_SMTP_HOST").empty()) return state.SkipWithError("VM_SMTP_HOST not set");
  if (!app()) return state.SkipWithError("no server");
  httplib::Client c("127.0.0.1", app()->port);
  // The reply comes only after the document, the PDF and the delivery, so the client waits up to
  // 120 seconds for it.
  c.set_read_timeout(120, 0);
  for (auto _ : state) {
    auto res = c.Post("/api/estimate/send", vm::dump_reply(vm::Json{{"id", ID}}), "application/json");
    // Status 200 alone does not count as sent: the body must also contain this exact text,
    // including the space after the colon. Otherwise the first 200 characters of the reply become
    // the error message.
    if (!res || res->status != 200 || res->body.find("\"sent\": true") == std::string::npos)
      return state.SkipWithError(res ? res->body.substr(0, 200).c_str() : "no reply");
  }
}
BENCHMARK(BM_EstimateSendEndToEnd)->Unit(benchmark::kMillisecond)->Iterations(5)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
