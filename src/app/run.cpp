#include "app/run.h"

#include "app/modules.h"
#include "app/server.h"
#include "app/startup.h"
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

std::atomic<bool> g_interrupted{false};

void on_interrupt(int) { g_interrupted = true; }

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
  // Numbers never depend on the locale; the program keeps the "C" locale throughout.
  startup_sequence();
  int port = configured_port();
  std::string url = "http://127.0.0.1:" + std::to_string(port);
  log_line(std::string("Vellumark ") + APP_VERSION + "  " + url);
  Server server;
  if (!server.bind(port)) {
    log_line("Port " + std::to_string(port) + " already in use \u2014 reusing the shop UI already running.");
    // No window shell in this build: the other instance serves the shop.
    log_line("Already running at " + url);
    return 0;
  }
  std::thread serving([&] { server.listen(); });
  server.wait_until_listening();
  start_background_work();
  struct sigaction sa {};
  sa.sa_handler = on_interrupt;
  sigaction(SIGINT, &sa, nullptr);
  sigaction(SIGTERM, &sa, nullptr);
  while (!g_interrupted) std::this_thread::sleep_for(std::chrono::milliseconds(200));
  stop_background_work();
  server.stop();
  serving.join();
  return 0;
}

}  // namespace vm
