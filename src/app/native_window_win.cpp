// The Windows-only pieces of the desktop application: the taskbar identity, the window icon
// through the native handle, the error box and the program's own file. Compiled on Windows only.
#include "app/native_window.h"

#include "core/win_text.h"

#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
// After windows.h:
#include <shobjidl.h>

namespace vm {
namespace {

// The product's fixed identity on the taskbar (the maker's reverse domain and the product).
constexpr const wchar_t* APP_USER_MODEL_ID = L"app.vellumark.desk";

}  // namespace

void _set_windows_app_user_model_id() {
  SetCurrentProcessExplicitAppUserModelID(APP_USER_MODEL_ID);
}

void _apply_windows_hwnd_icon(void* hwnd, const std::string& icon_path) {
  HWND window = static_cast<HWND>(hwnd);
  if (!window || icon_path.empty()) return;
  const std::wstring file = widen(icon_path);
  // Image type icon (1), loaded from the file (16): once at its default size, once at 16 x 16.
  HANDLE large = LoadImageW(nullptr, file.c_str(), IMAGE_ICON, 0, 0, LR_LOADFROMFILE);
  HANDLE small = LoadImageW(nullptr, file.c_str(), IMAGE_ICON, 16, 16, LR_LOADFROMFILE);
  // WM_SETICON (128): the large icon (1) and the small one (0).
  if (large) SendMessageW(window, WM_SETICON, ICON_BIG, reinterpret_cast<LPARAM>(large));
  if (small) SendMessageW(window, WM_SETICON, ICON_SMALL, reinterpret_cast<LPARAM>(small));
}

void _windows_error_box(const std::string& msg, const std::string& title) {
  // Type 16: the error icon, with the OK button.
  MessageBoxW(nullptr, widen(msg).c_str(), widen(title).c_str(), MB_OK | MB_ICONERROR);
}

std::filesystem::path _windows_program_file() {
  std::wstring buf(32768, L'\0');
  DWORD n = GetModuleFileNameW(nullptr, buf.data(), static_cast<DWORD>(buf.size()));
  if (n == 0 || n >= buf.size()) return {};
  buf.resize(n);
  return std::filesystem::path(buf);
}

}  // namespace vm
