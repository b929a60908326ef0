#include "app/native_window.h"

#include "app_shell/outgoing.h"
#ifdef VM_HAS_APP_UPDATE
#include "app_update/pending.h"
#endif
#include "app_shell/state.h"
#include "core/desktop_open.h"
#include "core/fs.h"
#include "core/http_client.h"
#include "core/log.h"
#include "core/text.h"

#include <fmt/format.h>

#ifdef __APPLE__
#include <mach-o/dyld.h>
#endif

#include <atomic>
#include <map>
#include <mutex>
#include <thread>

namespace vm {
namespace {

using Clock = std::chrono::steady_clock;

// Taken when the program image starts, for the figure of start to page shown.
const Clock::time_point g_process_start = Clock::now();

// How long a request thread waits for the main thread to do its window work.
constexpr std::chrono::seconds WINDOW_CALL_LIMIT{10};
// How often the main loop looks whether a stop was asked for (a signal).
constexpr std::chrono::milliseconds STOP_POLL{100};

std::mutex g_base_mutex;  // guards g_http_base
std::string g_http_base = "http://127.0.0.1:8765";

// The running shell: set on the main thread while its loop runs, cleared before the server
// stops (so no request thread reaches it after) and before it is destroyed.
std::atomic<WindowShell*> g_shell{nullptr};

// The table of open invoice windows, estimate id -> window. Changed on the main thread (window
// work and the windows' "closed" events) and read from request threads, always under
// g_invoice_windows_lock. The lock is never held across a shell call: destroying a window runs
// its "closed" event, which takes the lock itself.
std::mutex g_invoice_windows_lock;
std::map<std::string, WindowId> g_invoice_windows;

void forget_invoice_window(const std::string& est_id, WindowId w) {
  std::lock_guard<std::mutex> hold(g_invoice_windows_lock);
  auto it = g_invoice_windows.find(est_id);
  if (it != g_invoice_windows.end() && it->second == w) g_invoice_windows.erase(it);
}

WindowId invoice_window_of(const std::string& est_id) {
  std::lock_guard<std::mutex> hold(g_invoice_windows_lock);
  auto it = g_invoice_windows.find(est_id);
  return it == g_invoice_windows.end() ? 0 : it->second;
}

std::string percent_encode_all(const std::string& text) {
  std::string out;
  for (unsigned char c : text) {
    bool unreserved = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                      c == '-' || c == '.' || c == '_' || c == '~';
    if (unreserved) {
      out += static_cast<char>(c);
    } else {
      out += fmt::format("%{:02X}", c);
    }
  }
  return out;
}

// "http://127.0.0.1:8765/anything" -> "http://127.0.0.1:8765".
std::string scheme_and_host(const std::string& url) {
  size_t scheme = url.find("://");
  if (scheme == std::string::npos) return url;
  size_t end = url.find_first_of("/?#", scheme + 3);
  return url.substr(0, end);
}

void set_http_base(const std::string& base) {
  std::lock_guard<std::mutex> hold(g_base_mutex);
  g_http_base = base;
}

// Runs `script` in the active window's page; nothing without one. Main thread.
void run_in_page(const std::string& script) {
  WindowShell* shell = g_shell.load();
  if (!shell) return;
  WindowId w = shell->active_window();
  if (!w) return;
  try {
    shell->run_script(w, script, [](const std::string& error) {
      if (!error.empty()) log_line("menu js failed: " + error);
    });
  } catch (const std::exception& e) {
    log_line(std::string("menu js failed: ") + e.what());
  }
}

// A downloaded installer waits to be installed when the program quits: the stored flag, and
// the file still in the pending folder.
bool install_pending_on_quit() {
  const fs::path out = paths().output;
  if (out.empty()) return false;
#ifdef VM_HAS_APP_UPDATE
  // Read without the module's mutex, which an install holds while it checks a large file: the
  // main thread must not wait for that, and the state file is only ever replaced whole.
  Json pending = app_update::pending_public(out, app_update::load_state(out));
  return member(pending, "install_on_restart") == Json(true);
#else
  Json st = _load_json(out / "app_update_state.json", Json::object());
  return st.is_object() && member(st, "install_on_restart") == Json(true) &&
         !as_text(member(st, "path")).empty();
#endif
}

// Quitting ends the program: every window goes, so the loop ends and the server stops. With an
// installer pending, the page's hook runs first and the windows go once it has run (or after
// a moment when the page does not answer).
void quit_program() {
  WindowShell* shell = g_shell.load();
  if (!shell) return;
  WindowId w = shell->active_window();
  if (!w) return;
  if (!install_pending_on_quit()) {
    shell->request_quit();
    return;
  }
  // Main thread only: the page's answer and the time limit both end up here.
  auto quitting = std::make_shared<bool>(false);
  auto quit_once = [shell, quitting] {
    if (*quitting) return;
    *quitting = true;
    shell->request_quit();
  };
  try {
    shell->run_script(w,
                      "try { if (typeof window.__vellumarkPendingInstall === 'function') "
                      "window.__vellumarkPendingInstall(); } catch (e) {} void 0;",
                      [quit_once](const std::string&) { quit_once(); });
  } catch (const std::exception&) {
    quit_once();
    return;
  }
  // The quit goes ahead even when the page never answers.
  shell->after(std::chrono::seconds(3), quit_once);
}

void on_active_window(const char* what, void (WindowShell::*op)(WindowId)) {
  WindowShell* shell = g_shell.load();
  if (!shell) return;
  WindowId w = shell->active_window();
  if (!w) return;
  try {
    (shell->*op)(w);
  } catch (const std::exception& e) {
    log_line(std::string(what) + " failed: " + e.what());
  }
}

void check_updates() {
  run_in_page("if (typeof window.checkUpdates === 'function') window.checkUpdates(true); void 0;");
}

void reload_workspace() { run_in_page("window.location.reload(); void 0;"); }

void edit_command(const char* command) {
  run_in_page(std::string("document.execCommand('") + command + "'); void 0;");
}

}  // namespace

std::string _http_base() {
  std::lock_guard<std::mutex> hold(g_base_mutex);
  return g_http_base;
}

std::string _invoice_window_url(const std::string& est_id) {
  return _http_base() + "/invoice?id=" + percent_encode_all(trim(est_id));
}

bool native_shell_running() { return g_shell.load() != nullptr; }

InvoiceWindowResult show_invoice_window(const std::string& est_id, const std::string& title) {
  InvoiceWindowResult none;
  WindowShell* shell = g_shell.load();
  if (!shell) return none;
  // Shared with the main-thread work, which may outlive this wait when the wait gives up.
  auto result = std::make_shared<InvoiceWindowResult>();
  result->shell = true;
  std::string url = _invoice_window_url(est_id);
  bool ran = shell->call_on_main(
      [shell, result, est_id, title, url] {
        if (WindowId w = invoice_window_of(est_id)) {
          try {
            shell->show(w);
            shell->restore(w);
            shell->run_script(w, "try { window.focus(); } catch (e) {} void 0;", nullptr);
            result->native = result->reused = true;
            return;
          } catch (const std::exception&) {
            forget_invoice_window(est_id, w);
          }
        }
        WindowSpec spec;
        spec.title = title;
        spec.url = url;
        spec.width = 1380;
        spec.height = 900;
        spec.min_width = 980;
        spec.min_height = 700;
        spec.on_closed = [est_id](WindowId w) { forget_invoice_window(est_id, w); };
        spec.on_ready = [est_id](WindowId, const std::string& mark, double ms) {
          log_line(fmt::format("Invoice window shown: {} ({}, {:.0f} ms)", est_id,
                               mark == "1" ? "ready" : mark, ms));
        };
        try {
          WindowId w = shell->create_window(spec);
          std::lock_guard<std::mutex> hold(g_invoice_windows_lock);
          g_invoice_windows[est_id] = w;
          result->native = true;
        } catch (const std::exception& e) {
          result->error = e.what();
        }
      },
      WINDOW_CALL_LIMIT);
  if (!ran) {
    if (!native_shell_running()) return none;
    InvoiceWindowResult late;
    late.shell = true;
    late.error = "The window did not open in time.";
    return late;
  }
  return *result;
}

std::vector<std::string> close_invoice_windows(const std::string& est_id) {
  WindowShell* shell = g_shell.load();
  if (!shell) return {};
  auto closed = std::make_shared<std::vector<std::string>>();
  std::string id = trim(est_id);
  bool ran = shell->call_on_main(
      [shell, closed, id] {
        std::vector<std::pair<std::string, WindowId>> targets;
        {
          std::lock_guard<std::mutex> hold(g_invoice_windows_lock);
          if (id.empty()) {
            targets.assign(g_invoice_windows.begin(), g_invoice_windows.end());
            g_invoice_windows.clear();
          } else if (auto it = g_invoice_windows.find(id); it != g_invoice_windows.end()) {
            targets.emplace_back(*it);
            g_invoice_windows.erase(it);
          }
        }
        for (const auto& [eid, w] : targets) {
          try {
            shell->destroy(w);
            closed->push_back(eid);
          } catch (const std::exception&) {
            // already gone
          }
        }
      },
      WINDOW_CALL_LIMIT);
  return ran ? *closed : std::vector<std::string>{};
}

std::vector<Menu> _build_native_menu() {
  Menu app{"Vellumark", 'm', {{"Check for Updates\u2026", 'U', check_updates}}, true};
  Menu file{"File",
            'F',
            {{"New Project", 'N',
              [] {
                run_in_page(
                    "if (typeof window.switchTab === 'function') window.switchTab('projects'); "
                    "if (typeof window.showToast === 'function') window.showToast(true, "
                    "'Projects', 'Choose a package to start a new project.'); void 0;");
              }},
             MenuItem::sep(),
             {"Open Data Folder", 'O',
              [] {
                // Off the main thread: the file manager may take a moment to answer.
                std::thread(_open_output_folder).detach();
              }},
             {"Reload Workspace", 'R', reload_workspace},
             MenuItem::sep(),
             {"Quit Vellumark", 'Q', quit_program}}};
  Menu edit{"Edit",
            'E',
            {{"Cut", 't', [] { edit_command("cut"); }, false, "cut"},
             {"Copy", 'C', [] { edit_command("copy"); }, false, "copy"},
             {"Paste", 'P', [] { edit_command("paste"); }, false, "paste"},
             MenuItem::sep(),
             {"Select All", 'A', [] { edit_command("selectAll"); }, false, "selectAll"}}};
  Menu view{"View", 'V', {{"Reload Workspace", 'R', reload_workspace}}};
  Menu window{"Window",
              'W',
              {{"Minimize", 'M', [] { on_active_window("minimize", &WindowShell::minimize); }},
               {"Close", 'C', [] { on_active_window("close", &WindowShell::destroy); }}}};
  Menu help{"Help",
            'H',
            {{"Vellumark Walkthrough", 'W',
              [] {
                run_in_page(
                    "if (typeof window.startVellumarkWalkthrough === 'function') "
                    "window.startVellumarkWalkthrough(); void 0;");
              }},
             MenuItem::sep(),
             {"Check for Updates\u2026", 'U', check_updates}}};
  return {app, file, edit, view, window, help};
}

void _open_output_folder() {
  try {
    const fs::path out = paths().output;
    fs::create_directories(out);
    ProcessResult r = open_with_desktop(out.string());
    if (!r.ok()) {
      std::string why = !r.started     ? "the file manager could not be started"
                        : r.timed_out  ? "the file manager did not answer in time"
                        : trim(r.err).empty() ? "the file manager refused it"
                                              : trim(r.err);
      log_line("Could not open data folder: " + why);
    }
  } catch (const std::exception& e) {
    log_line(std::string("Could not open data folder: ") + e.what());
  }
}

namespace {

// The running program file, or "" when the system does not say.
fs::path program_file() {
#if defined(_WIN32)
  return _windows_program_file();
#elif defined(__APPLE__)
  char buf[4096];
  uint32_t size = sizeof(buf);
  if (_NSGetExecutablePath(buf, &size) != 0) return {};
  std::error_code ec;
  fs::path p = fs::weakly_canonical(buf, ec);
  return ec ? fs::path(buf) : p;
#else
  std::error_code ec;
  fs::path exe = fs::read_symlink("/proc/self/exe", ec);
  return ec ? fs::path() : exe;
#endif
}

}  // namespace

std::string _window_icon_path() {
  std::vector<fs::path> folders;
  std::error_code ec;
  fs::path exe = program_file();
  if (!exe.empty()) {
#ifdef __APPLE__
    // In the application bundle the program is Contents/MacOS/<name>; its files lie in
    // Contents/Resources.
    folders.push_back(exe.parent_path().parent_path() / "Resources");
#endif
    folders.push_back(exe.parent_path());
    folders.push_back(exe.parent_path() / "_internal");
  }
  folders.push_back(paths().root);
#if defined(_WIN32)
  const std::vector<const char*> names{"vellumark.ico", "Vellumark.ico"};
#elif defined(__APPLE__)
  const std::vector<const char*> names{"vellumark.icns", "Vellumark.icns", "vellumark.png",
                                       "Vellumark.png",  "vellumark.ico",  "Vellumark.ico"};
#else
  const std::vector<const char*> names{"vellumark.png", "Vellumark.png", "vellumark.ico",
                                       "Vellumark.ico"};
#endif
  std::vector<std::string> seen;
  for (const fs::path& dir : folders) {
    if (dir.empty()) continue;
    std::string key = lower(dir.lexically_normal().string());
    bool dup = false;
    for (const auto& s : seen) dup = dup || s == key;
    if (dup) continue;
    seen.push_back(key);
    for (const char* name : names) {
      for (const fs::path& file : {dir / "assets" / name, dir / name}) {
        if (fs::is_regular_file(file, ec)) return file.string();
      }
    }
  }
  return "";
}

bool _wait_http(const std::string& url, std::chrono::milliseconds timeout) {
  const auto until = Clock::now() + timeout;
  HttpSetup setup = shop_http_setup();
  HttpLimits limits;
  limits.timeout = std::chrono::milliseconds(400);
  limits.max_bytes = 4096;
  for (;;) {
    HttpResponse r = http_get(setup, url, limits);
    if (r.status >= 200 && r.status < 400) return true;
    if (Clock::now() >= until) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(120));
  }
}

void _alert(const std::string& msg, const std::string& title) {
  log_line(title + ": " + msg);
#ifdef _WIN32
  _windows_error_box(msg, title);
#endif
}

int run_native_window(const std::string& url, std::unique_ptr<WindowShell> shell,
                      const std::string& shell_error, const std::function<void()>& stop_server,
                      const std::function<bool()>& stop_requested) {
  if (!shell) {
#if defined(_WIN32)
    const char* component = "the Microsoft Edge WebView2 Runtime";
#elif defined(__APPLE__)
    const char* component = "WebKit";
#else
    const char* component = "WebKitGTK 4.1";
#endif
    _alert(std::string("The Vellumark window could not be opened: the window component is "
                       "missing. No browser will be opened instead. Install the window component "
                       "(") +
           component + ") or rebuild the application. (" + shell_error + ")");
    if (stop_server) stop_server();
    return 1;
  }
#ifdef _WIN32
  _set_windows_app_user_model_id();
#endif
  _wait_http(url);  // the window opens either way
  std::string icon = _window_icon_path();
  shell->set_default_menus(false);
  shell->set_icon(icon);
  set_http_base(scheme_and_host(url));
  shell->set_menu_bar(_build_native_menu());

  WindowSpec main;
  main.title = "Vellumark";
  main.url = url;
  main.width = 1280;
  main.height = 820;
  main.min_width = 960;
  main.min_height = 640;
  main.on_ready = [](WindowId, const std::string& mark, double) {
    double ms = std::chrono::duration<double, std::milli>(Clock::now() - g_process_start).count();
    log_line(fmt::format("Main window shown: page {} {:.0f} ms after start",
                         mark == "1" ? "ready" : mark, ms));
  };
#ifdef _WIN32
  // The embedded web view can leave the taskbar showing its host's icon: the window gets the
  // program's own once it is on the screen.
  if (!icon.empty()) {
    WindowShell* s = shell.get();
    main.on_shown = [s, icon](WindowId w) { _apply_windows_hwnd_icon(s->native_handle(w), icon); };
  }
#endif
  int status = 0;
  try {
    shell->create_window(main);
  } catch (const std::exception& e) {
    _alert(std::string("The Vellumark window could not be opened: ") + e.what());
    status = 1;
  }
  if (status == 0) {
    g_shell = shell.get();
    WindowShell* s = shell.get();
    shell->run(
        [s, stop_requested, asked = false]() mutable {
          if (!asked && stop_requested && stop_requested()) {
            asked = true;
            s->request_quit();
          }
        },
        STOP_POLL);
    g_shell = nullptr;
  }
  {
    std::lock_guard<std::mutex> hold(g_invoice_windows_lock);
    g_invoice_windows.clear();
  }
  // Requests still running finish here; the shell stays alive until none can reach it.
  if (stop_server) stop_server();
  shell.reset();
  return status;
}

}  // namespace vm
