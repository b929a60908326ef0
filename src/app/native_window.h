// The program as a desktop application: the main window on the local server's front end, its
// menu bar, and the windows of single invoices.
#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "app/window_shell.h"

namespace vm {

// The base address of the local server: "http://127.0.0.1:8765" until the main window starts,
// then the scheme and host of the address it was opened on. Any thread.
std::string _http_base();
// _http_base() + "/invoice?id=" + the trimmed id, every character but letters, digits and
// "-._~" percent-encoded (so "/" and blanks too).
std::string _invoice_window_url(const std::string& est_id);

// Whether the shell runs (invoice windows can be had). Any thread.
bool native_shell_running();

// Brings forward the open window of `est_id` or opens one with `title`. Any thread; the window
// work runs on the main thread. `shell` false: no shell runs (or it ended meanwhile).
struct InvoiceWindowResult {
  bool shell = false;
  bool native = false;
  bool reused = false;
  std::string error;  // why no window was made, when the shell runs
};
InvoiceWindowResult show_invoice_window(const std::string& est_id, const std::string& title);
// Destroys the invoice window of `est_id`, or every invoice window when it is empty; the ids
// whose window was destroyed. Any thread.
std::vector<std::string> close_invoice_windows(const std::string& est_id);

// The menu bar with every menu and item and its action (main thread actions).
std::vector<Menu> _build_native_menu();
// Creates the data folder when missing and opens it in the desktop's file manager.
void _open_output_folder();
// The icon file beside the program, or "".
std::string _window_icon_path();
// True when `url` answered a GET with a success status within `timeout` (0.4-second tries,
// 0.12 seconds apart).
bool _wait_http(const std::string& url,
                std::chrono::milliseconds timeout = std::chrono::seconds(4));
// Prints the message (a dialog too on systems that have one here).
void _alert(const std::string& msg, const std::string& title = "Vellumark");

#ifdef _WIN32
// Windows only (native_window_win.cpp); failures are ignored. Before the first window: the
// taskbar groups and labels the windows as this product.
void _set_windows_app_user_model_id();
// Gives the window (an HWND) the icon file, large and small, through WM_SETICON.
void _apply_windows_hwnd_icon(void* hwnd, const std::string& icon_path);
// A modal message box with the error icon and an OK button.
void _windows_error_box(const std::string& msg, const std::string& title);
// The running program's file.
std::filesystem::path _windows_program_file();
#endif

// Runs the windows on the main thread until the last one closed or `stop_requested` turned
// true (polled on the main thread), then calls `stop_server` (which stops the local server and
// waits for its requests to finish; may be empty when another instance serves). `shell` null:
// the alert with `shell_error`, the server stopped, status 1. Otherwise status 0.
int run_native_window(const std::string& url, std::unique_ptr<WindowShell> shell,
                      const std::string& shell_error, const std::function<void()>& stop_server,
                      const std::function<bool()>& stop_requested);

}  // namespace vm
