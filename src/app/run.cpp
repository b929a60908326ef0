#include "app/run.h"

#include "app/modules.h"
#include "app/native_window.h"
#include "app/server.h"
#include "app/startup.h"
#include "app/trust_bundle.h"
#include "app/window_shell.h"
#include "app_shell/background_work.h"
#include "app_shell/settings_store.h"
#include "app_shell/state.h"
#include "core/log.h"
#include "core/memory.h"
#include "core/numbers.h"

#include <signal.h>

#include <atomic>
#include <cstdlib>
#include <mutex>
#include <thread>

namespace vm {
namespace {

// Set by SIGINT or SIGTERM; the main loop (the headless wait or the window's loop) polls it and
// then stops the program the one clean way: windows closed, requests finished, server stopped.
std::atomic<bool> g_interrupted{false};

void on_interrupt(int) { g_interrupted = true; }

void install_stop_signals() {
  struct sigaction sa {};
  sa.sa_handler = on_interrupt;
  sigemptyset(&sa.sa_mask);
  sigaction(SIGINT, &sa, nullptr);
  sigaction(SIGTERM, &sa, nullptr);
}

bool headless_requested() {
  const char* h = std::getenv("VELLUMARK_HEADLESS");
  return h && std::string(h) == "1";
}

int configured_port() {
  const char* p = std::getenv("VELLUMARK_PORT");
  if (p && *p) {
    auto n = parse_number_text(p);
    if (n && *n >= 0 && *n < 65536) return static_cast<int>(*n);
  }
  return 8765;
}

}  // namespace

void startup_sequence() {
  // A peer that hangs up (a browser tab closed mid-reply, lp exiting before it read the whole
  // cut program) must fail that one write, not end the process. Children get the default back
  // (the process runner resets it).
  signal(SIGPIPE, SIG_IGN);
  static std::once_flag modules_once;
  std::call_once(modules_once, register_modules);
  StateLock lock = lock_state();
  reset_state(lock);
  fix_folders();
  lock.unlock();
  // Before any store is read: every outgoing call of the start-up already trusts the same file.
  install_trust_bundle();
  // Step 10 reads the secrets from the credential store (and moves those an older version left
  // in settings.json) before the lock is taken again: its calls may block on D-Bus, and no
  // credential-store call ever runs under the state lock.
  SettingsSecretsRead secrets = read_settings_secrets();
  lock = lock_state();
  stage_settings_secrets(lock, std::move(secrets));
  load_samples(lock);
  lock.unlock();
  // The start-up (an index rebuild above all) leaves large temporaries behind on the threads
  // that read the records; glibc would keep them for good.
  release_free_memory();
}

RunningServer::~RunningServer() {
  if (server) server->stop();
  if (thread.joinable()) thread.join();
}

std::unique_ptr<RunningServer> start_app(int port) {
  startup_sequence();
  auto rs = std::make_unique<RunningServer>();
  rs->server = std::make_unique<Server>();
  if (!rs->server->bind(port)) return nullptr;
  rs->port = rs->server->port();
  Server* s = rs->server.get();
  rs->thread = std::thread([s] { s->listen(); });
  s->wait_until_listening();
  return rs;
}

int run_program() {
  // Numbers never depend on the locale; the program keeps the "C" locale throughout (the
  // window shell keeps GTK from changing it).
  install_stop_signals();
  startup_sequence();
  int port = configured_port();
  std::string url = "http://127.0.0.1:" + std::to_string(port);
  // The window system is started before the server's threads: its start-up sets the web
  // view's environment, which is not safe while other threads read it.
  std::unique_ptr<WindowShell> shell;
  std::string shell_error = "the window was turned off (VELLUMARK_HEADLESS=1)";
  bool headless = headless_requested();
  if (!headless) shell = make_window_shell(shell_error);
  // A development run without a window serves the front end to any browser; the installed
  // program insists on its window (run_native_window says why it cannot open one).
  bool windowless = headless || (!shell && paths().development);
  log_line(std::string("Vellumark ") + APP_VERSION + "  " + url);
  if (!shell && !headless) log_line("No window: " + shell_error);
  Server server;
  if (!server.bind(port)) {
    log_line("Port " + std::to_string(port) + " already in use \u2014 reusing the shop UI already running.");
    if (windowless) {
      log_line("Already running at " + url);
      return 0;
    }
    // This process's window shows the instance that already serves the shop.
    return run_native_window(url, std::move(shell), shell_error, nullptr,
                             [] { return g_interrupted.load(); });
  }
  std::thread serving([&] { server.listen(); });
  server.wait_until_listening();
  start_background_work();
  // Stops the background work, then stops accepting, lets the requests in flight finish (their
  // stores are written by then), and waits for the server thread.
  auto stop_server = [&] {
    stop_background_work();
    server.stop();
    if (serving.joinable()) serving.join();
  };
  if (!windowless) {
    return run_native_window(url, std::move(shell), shell_error, stop_server,
                             [] { return g_interrupted.load(); });
  }
  while (!g_interrupted) std::this_thread::sleep_for(std::chrono::milliseconds(200));
  stop_server();
  return 0;
}

}  // namespace vm
