// The native window shell: top-level windows that show pages of the local server in the
// system's web view, with a native menu bar. One implementation per platform behind this
// interface, each compiled on its own system only: GTK 3 + WebKitGTK on Linux
// (window_shell_gtk.cpp), Win32 + WebView2 on Windows (window_shell_win.cpp), Cocoa + WKWebView
// on macOS (window_shell_mac.mm). A build without one gets none (make_window_shell gives nullptr
// and says why).
//
// Thread rule: every member runs on the main thread, except call_on_main and request_quit,
// which any thread may call.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace vm {

using WindowId = uint64_t;  // 0 is no window

struct WindowSpec {
  std::string title;
  std::string url;
  int width = 0, height = 0;          // the first size, in pixels
  int min_width = 0, min_height = 0;  // the smallest size the user may give it
  // Main thread. "shown": the window is on the screen. "closed": it is gone (closed by the user
  // or destroyed); the id names no window afterwards. "ready": a page finished loading and
  // its scripts marked themselves ready (`document.body.dataset.ready`), with that mark ("1",
  // or "error") and the milliseconds since the load began.
  std::function<void(WindowId)> on_shown;
  std::function<void(WindowId)> on_closed;
  std::function<void(WindowId, const std::string& mark, double ms)> on_ready;
};

// A menu bar entry. `mnemonic` is the letter of `label` that Alt (or the open menu) reaches it
// with; 0 for none.
struct MenuItem {
  std::string label;
  char mnemonic = 0;
  std::function<void()> action;  // main thread
  bool separator = false;
  // An editing item: "cut", "copy", "paste" or "selectAll". On macOS the web view performs it
  // itself (with its Command key), because a page's script may not reach the clipboard there;
  // elsewhere `action` runs.
  std::string edit_role;
  static MenuItem sep() { return MenuItem{"", 0, nullptr, true, ""}; }
};
struct Menu {
  std::string title;
  char mnemonic = 0;
  std::vector<MenuItem> items;
  // On macOS these items join the system's application menu; elsewhere the menu stands first
  // under its own title.
  bool application_menu = false;
};

class WindowShell {
 public:
  virtual ~WindowShell() = default;

  // The web view's own menus (the page's context menu beyond editing); on by default.
  virtual void set_default_menus(bool on) = 0;
  // The menu bar every window created afterwards shows, and the windows' icon file ("" for the
  // shell's default).
  virtual void set_menu_bar(std::vector<Menu> menus) = 0;
  virtual void set_icon(const std::string& path) = 0;

  // Throws std::runtime_error when the window cannot be made.
  virtual WindowId create_window(const WindowSpec& spec) = 0;
  // The window that has the keyboard focus, else the one whose menu bar is in use, else 0.
  virtual WindowId active_window() const = 0;
  // Each throws std::runtime_error when `id` names no open window. run_script runs `script` in
  // the window's page and calls `done` (when given) on the main thread once it ran, with "" or
  // the script's failure.
  virtual void run_script(WindowId id, const std::string& script,
                          std::function<void(const std::string& error)> done) = 0;
  virtual void show(WindowId id) = 0;
  virtual void restore(WindowId id) = 0;
  virtual void minimize(WindowId id) = 0;
  virtual void destroy(WindowId id) = 0;  // "closed" runs before it returns
  virtual std::vector<WindowId> windows() const = 0;
  // The system's own handle of the window (an HWND on Windows, an NSWindow on macOS, a
  // GtkWindow on Linux); nullptr when `id` names no open window.
  virtual void* native_handle(WindowId id) const = 0;

  // Runs the event loop until the last window closed or request_quit; `tick` runs on the main
  // thread about every `period` while it runs.
  virtual void run(std::function<void()> tick, std::chrono::milliseconds period) = 0;
  // Runs `fn` on the main thread after `delay`, when the loop still runs then.
  virtual void after(std::chrono::milliseconds delay, std::function<void()> fn) = 0;
  // Any thread: ends the loop soon (open windows are destroyed first).
  virtual void request_quit() = 0;
  // Any thread: runs `fn` on the main thread and waits for it. False when the loop does not run
  // (or stopped meanwhile) or `fn` did not finish within `limit`; `fn` then may never run, or
  // run later. On the main thread itself `fn` runs at once.
  virtual bool call_on_main(std::function<void()> fn, std::chrono::milliseconds limit) = 0;
};

// The shell of this platform and build, started (on the main thread, before any other thread
// of the program touches the window system); nullptr with `error` set when there is none (a
// build without the window component, or no display to open windows on).
std::unique_ptr<WindowShell> make_window_shell(std::string& error);

}  // namespace vm
