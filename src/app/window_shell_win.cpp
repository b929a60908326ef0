// The window shell on Windows: Win32 top-level windows, each with its own menu bar, each hosting
// a WebView2 controller. Win32 windows belong to the thread that made them: everything here runs
// on the main thread, except call_on_main and request_quit, which post to a message-only window.
// Compiled on Windows only, against the WebView2 SDK (WebView2.h, the WebView2 loader).
#include "app/window_shell.h"

#include "app/window_calls.h"
#include "app/window_links.h"
#include "core/desktop_open.h"
#include "core/log.h"
#include "core/win_text.h"

#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
// After windows.h:
#include <objbase.h>
#include <WebView2.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <stdexcept>
#include <thread>
#include <utility>

namespace vm {
namespace {

using Clock = std::chrono::steady_clock;

// Private message numbers from the WM_APP range. Both are posted to the message-only window and
// handled in message_proc; the shell's visible windows don't see them.
constexpr UINT WM_VM_QUEUE = WM_APP + 1;  // the queue of call_on_main holds work
constexpr UINT WM_VM_QUIT = WM_APP + 2;   // request_quit
// The repeating tick owns timer id 1. Ids for after() are counted up from TICK_TIMER + 1, so
// on_timer can tell the two kinds apart by number alone.
constexpr UINT_PTR TICK_TIMER = 1;
// Menu items are numbered upwards from here, in set_menu_bar and in build_menu_bar. Both must
// count the same way, since the number is all that WM_COMMAND brings back.
constexpr UINT FIRST_MENU_ID = 1000;
constexpr const wchar_t* WINDOW_CLASS = L"VellumarkWindow";
constexpr const wchar_t* MESSAGE_CLASS = L"VellumarkMessages";

// The page marks itself ready once its first draw is done; polled this often, this long.
constexpr std::chrono::milliseconds READY_POLL{50};
constexpr int READY_POLL_MAX = 1200;  // 60 seconds
constexpr const wchar_t* READY_SCRIPT =
    L"(document.body && document.body.dataset.ready) ? String(document.body.dataset.ready) : ''";
// Before any script of a page runs: the front end opens invoices in windows of their own.
constexpr const wchar_t* SHELL_MARK_SCRIPT = L"window.__vellumarkNativeShell = true;";
// How long the start waits for the WebView2 runtime to hand over its environment.
constexpr std::chrono::seconds ENVIRONMENT_LIMIT{30};

// A text WebView2 allocated (CoTaskMemAlloc), as UTF-8, freed.
std::string take_text(LPWSTR s) {
  std::string out = narrow(s);
  if (s) CoTaskMemFree(s);
  return out;
}

// Eight hex digits, zero-padded, the form in which Windows error codes are usually listed: E_FAIL
// gives "0x80004005".
std::string hresult_text(HRESULT hr) {
  char buf[32];
  std::snprintf(buf, sizeof(buf), "0x%08lX", static_cast<unsigned long>(hr));
  return buf;
}

// "Check for Updates…" with mnemonic 'U' becomes "Check for &Updates…" (a literal "&" doubled).
std::wstring mnemonic_label(const std::string& label, char mnemonic) {
  // Works byte by byte on the UTF-8 text, so the mnemonic has to be an ASCII character; bytes of
  // longer characters can't match one. The match is case-sensitive and takes the first hit. If the
  // character isn't in the label, the label simply gets no mnemonic.
  std::string out;
  // A mnemonic of 0 means none: it counts as placed from the start, so the loop only doubles
  // ampersands ("R&D" becomes "R&&D").
  bool placed = mnemonic == 0;
  for (char c : label) {
    if (c == '&') {
      out += "&&";
      continue;
    }
    if (!placed && c == mnemonic) {
      out += '&';
      placed = true;
    }
    out += c;
  }
  return widen(out);
}

// Web and mail addresses only (may_open_outside).
void open_outside(const std::string& uri) {
  if (!may_open_outside(uri)) return;
  ProcessResult r = open_with_desktop(uri);
  if (!r.ok()) log_line("Could not open the link: " + r.err);
}

// An owning reference to a COM object.
template <typename T>
class ComRef {
 public:
  // Copying is deleted, so each ComRef stands for exactly one reference and gives it back once. A
  // second reference has to be taken openly, through share().
  ComRef() = default;
  ~ComRef() { reset(); }
  ComRef(const ComRef&) = delete;
  ComRef& operator=(const ComRef&) = delete;
  ComRef(ComRef&& o) noexcept : p_(std::exchange(o.p_, nullptr)) {}
  ComRef& operator=(ComRef&& o) noexcept {
    if (this != &o) {
      reset();
      p_ = std::exchange(o.p_, nullptr);
    }
    return *this;
  }
  // Takes a new reference of `p`.
  static ComRef share(T* p) {
    // For pointers that are only lent, such as the arguments of a WebView2 callback: without the
    // AddRef the object could be gone once the callback returns.
    ComRef r;
    r.p_ = p;
    if (p) p->AddRef();
    return r;
  }
  void reset() {
    // The member is cleared before Release runs, so code reached from that Release finds an empty
    // ComRef, not a pointer on its way out.
    if (p_) std::exchange(p_, nullptr)->Release();
  }
  // For out-parameters that hand over a reference the caller then owns. The old object is released
  // first, because the callee overwrites the pointer without looking at it.
  T** put() {
    reset();
    return &p_;
  }
  T* get() const { return p_; }
  T* operator->() const { return p_; }
  explicit operator bool() const { return p_ != nullptr; }

 private:
  T* p_ = nullptr;
};

// A WebView2 callback around a function. Created with one reference, which ComRef holds.
template <typename Interface, typename... Args>
class Callback final : public Interface {
 public:
  // The count starts at 1 for the creator. WebView2 adds its own reference for as long as it needs
  // the callback, so the ComRef at the call site may go out of scope before Invoke happens.
  explicit Callback(std::function<HRESULT(Args...)> fn) : fn_(std::move(fn)) {}
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** out) override {
    if (!out) return E_POINTER;
    if (IsEqualIID(riid, IID_IUnknown) || IsEqualIID(riid, __uuidof(Interface))) {
      *out = static_cast<Interface*>(this);
      // COM rule: a pointer handed out by QueryInterface carries its own reference, which the
      // receiver releases.
      AddRef();
      return S_OK;
    }
    *out = nullptr;
    return E_NOINTERFACE;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return static_cast<ULONG>(InterlockedIncrement(&refs_)); }
  ULONG STDMETHODCALLTYPE Release() override {
    LONG n = InterlockedDecrement(&refs_);
    // The object frees itself, so it must be made with new, as make_callback does, and not be
    // touched after the last Release. The count is read from n, since refs_ no longer exists by
    // then.
    if (n == 0) delete this;
    return static_cast<ULONG>(n);
  }
  HRESULT STDMETHODCALLTYPE Invoke(Args... args) override { return fn_(args...); }

 private:
  std::function<HRESULT(Args...)> fn_;
  LONG refs_ = 1;
};

// Args can't be deduced from a lambda, so callers spell out the parameter types of the interface's
// Invoke after the interface itself. Fn is deduced.
template <typename Interface, typename... Args, typename Fn>
ComRef<Interface> make_callback(Fn&& fn) {
  // put() takes over the reference the new Callback is born with, so no AddRef follows.
  ComRef<Interface> r;
  *r.put() = new Callback<Interface, Args...>(std::function<HRESULT(Args...)>(std::forward<Fn>(fn)));
  return r;
}

// A window passes through these steps: create_window makes and shows the frame and asks for a
// controller; attach_view receives it later on the message loop, wires the events, navigates and
// runs the waiting scripts; poll_ready reports the finished page; WM_DESTROY leads to forget,
// which drops all state. Handlers keep the window's id, not a pointer to its Win, and look it up
// again, because the window may have closed in between. wins_ and by_hwnd_ are filled and emptied
// together.
class WinShell final : public WindowShell {
 public:
  WinShell(HINSTANCE instance, HWND messages, ComRef<ICoreWebView2Environment> env)
      : main_thread_(std::this_thread::get_id()),
        instance_(instance),
        messages_(messages),
        env_(std::move(env)) {
    // Lets the static message_proc find the shell. Until this is set, message_proc leaves
    // everything to DefWindowProcW.
    SetWindowLongPtrW(messages_, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));
  }

  ~WinShell() override {
    // The queue is closed before the windows go, then the user data is cleared before the message
    // window is destroyed, so that its last messages no longer reach this object.
    calls_.close();
    // windows() returns a copy of the ids. That matters because each DestroyWindow runs forget,
    // which erases from wins_ during this loop.
    for (WindowId id : windows()) destroy_quietly(id);
    SetWindowLongPtrW(messages_, GWLP_USERDATA, 0);
    DestroyWindow(messages_);
  }

  void set_default_menus(bool on) override { default_menus_ = on; }

  void set_menu_bar(std::vector<Menu> menus) override {
    menus_ = std::move(menus);
    // Item ids are given out in menu order and separators take none. With File (New, separator,
    // Quit) and Help (About), New is 1000, Quit 1001 and About 1002. build_menu_bar has to number
    // the same way. Windows already open keep the bar they were created with.
    actions_.clear();
    UINT next = FIRST_MENU_ID;
    for (const Menu& m : menus_)
      for (const MenuItem& item : m.items)
        if (!item.separator) actions_[next++] = item.action;
  }

  void set_icon(const std::string& path) override { icon_ = path; }

  WindowId create_window(const WindowSpec& spec) override {
    // Ids start at 1 and aren't reused, so 0 can mean "no window", and a late callback for a
    // closed window can't hit a newer one.
    WindowId id = next_id_++;
    // Sizes in a WindowSpec are in units of 1/96 inch and are scaled to pixels here: a width of
    // 1000 at 120 dpi becomes 1250.
    const UINT dpi = GetDpiForSystem();
    HWND hwnd = CreateWindowExW(0, WINDOW_CLASS, widen(spec.title).c_str(), WS_OVERLAPPEDWINDOW,
                                CW_USEDEFAULT, CW_USEDEFAULT, MulDiv(spec.width, dpi, 96),
                                MulDiv(spec.height, dpi, 96), nullptr, build_menu_bar(), instance_,
                                nullptr);
    if (!hwnd) throw std::runtime_error("the window could not be created (" +
                                        hresult_text(HRESULT_FROM_WIN32(GetLastError())) + ")");
    // The frame has to be in both maps and carry the shell pointer before ShowWindow, because the
    // WM_SHOWWINDOW sent from there is what triggers on_shown. Messages sent during
    // CreateWindowExW come too early for that and get the default handling.
    Win& w = wins_[id];
    w.spec = spec;
    w.hwnd = hwnd;
    by_hwnd_[hwnd] = id;
    SetWindowLongPtrW(hwnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));
    if (!icon_.empty()) {
      // The shell's own icon until the program sets its own once the window is shown.
      HANDLE icon = LoadImageW(nullptr, widen(icon_).c_str(), IMAGE_ICON, 0, 0, LR_LOADFROMFILE);
      if (icon) SendMessageW(hwnd, WM_SETICON, ICON_BIG, reinterpret_cast<LPARAM>(icon));
    }
    ShowWindow(hwnd, SW_SHOWNORMAL);
    UpdateWindow(hwnd);

    // The web view comes later, on the main loop; scripts asked for meanwhile wait for it.
    auto done = make_callback<ICoreWebView2CreateCoreWebView2ControllerCompletedHandler, HRESULT,
                              ICoreWebView2Controller*>(
        [this, id](HRESULT hr, ICoreWebView2Controller* controller) -> HRESULT {
          attach_view(id, hr, controller);
          return S_OK;
        });
    HRESULT hr = env_->CreateCoreWebView2Controller(hwnd, done.get());
    if (FAILED(hr)) {
      // This goes through WM_DESTROY and forget, so the maps are cleaned up and on_closed, if set,
      // runs before the exception leaves.
      DestroyWindow(hwnd);
      throw std::runtime_error("the web view could not be created (" + hresult_text(hr) + ")");
    }
    return id;
  }

  WindowId active_window() const override {
    // While a menu action runs, its window counts as the active one, whatever has the focus. The
    // action may have closed that window, hence the check in wins_.
    if (menu_target_ && wins_.count(menu_target_)) return menu_target_;
    auto it = by_hwnd_.find(GetActiveWindow());
    return it == by_hwnd_.end() ? 0 : it->second;
  }

  void run_script(WindowId id, const std::string& script,
                  std::function<void(const std::string& error)> done) override {
    Win& w = find(id);
    // No view yet means attach_view hasn't finished with this window. The script waits in pending
    // and runs, in order of arrival, once the view is there.
    if (!w.view) {
      w.pending.emplace_back(script, std::move(done));
      return;
    }
    execute(w, script, std::move(done));
  }

  void show(WindowId id) override {
    HWND h = find(id).hwnd;
    ShowWindow(h, SW_SHOW);
    SetForegroundWindow(h);
  }
  void restore(WindowId id) override {
    HWND h = find(id).hwnd;
    if (IsIconic(h)) ShowWindow(h, SW_RESTORE);
  }
  void minimize(WindowId id) override { ShowWindow(find(id).hwnd, SW_MINIMIZE); }
  // Only starts the Win32 destruction; the bookkeeping happens in forget, on WM_DESTROY, before
  // DestroyWindow returns.
  void destroy(WindowId id) override { DestroyWindow(find(id).hwnd); }

  std::vector<WindowId> windows() const override {
    std::vector<WindowId> ids;
    for (const auto& [id, w] : wins_) ids.push_back(id);
    return ids;
  }

  void* native_handle(WindowId id) const override {
    auto it = wins_.find(id);
    return it == wins_.end() ? nullptr : it->second.hwnd;
  }

  void run(std::function<void()> tick, std::chrono::milliseconds period) override {
    tick_ = std::move(tick);
    SetTimer(messages_, TICK_TIMER, static_cast<UINT>(period.count()), nullptr);
    // The loop ends by the WM_QUIT that forget posts when the last window closes. With no window
    // at the start, nothing would close, so the loop is skipped.
    if (!wins_.empty()) {
      // Tells forget and WM_VM_QUIT that a loop is there to end. A quit posted outside the loop
      // would stay in the thread's queue and end the next one at once.
      in_loop_ = true;
      MSG msg;
      while (GetMessageW(&msg, nullptr, 0, 0) > 0) {
        TranslateMessage(&msg);
        DispatchMessageW(&msg);
      }
      in_loop_ = false;
    }
    KillTimer(messages_, TICK_TIMER);
    calls_.close();
  }

  void after(std::chrono::milliseconds delay, std::function<void()> fn) override {
    // Win32 timers repeat; on_timer makes this one fire once by killing it first. A delay of zero
    // or less is raised to 1 ms.
    UINT_PTR timer = next_timer_++;
    timers_[timer] = std::move(fn);
    SetTimer(messages_, timer, static_cast<UINT>(std::max<long long>(delay.count(), 1)), nullptr);
  }

  void request_quit() override { PostMessageW(messages_, WM_VM_QUIT, 0, 0); }

  bool call_on_main(std::function<void()> fn, std::chrono::milliseconds limit) override {
    // The main thread runs fn directly: a call put in the queue is run by this same thread, when
    // it next handles WM_VM_QUEUE. The limit plays no part in this case.
    if (std::this_thread::get_id() == main_thread_) {
      fn();
      return true;
    }
    return calls_.post(std::move(fn), limit, [this] { PostMessageW(messages_, WM_VM_QUEUE, 0, 0); });
  }

  // The windows' messages (main thread).
  static LRESULT CALLBACK window_proc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
    auto* self = reinterpret_cast<WinShell*>(GetWindowLongPtrW(hwnd, GWLP_USERDATA));
    if (self) {
      // A window missing from by_hwnd_ is still being created or has already been through forget,
      // as with the WM_NCDESTROY that follows WM_DESTROY. Those messages get the default handling.
      auto it = self->by_hwnd_.find(hwnd);
      if (it != self->by_hwnd_.end()) return self->on_window_message(it->second, hwnd, msg, wp, lp);
    }
    return DefWindowProcW(hwnd, msg, wp, lp);
  }

  // The message-only window's messages: queued calls, the quit, the timers (main thread).
  static LRESULT CALLBACK message_proc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
    auto* self = reinterpret_cast<WinShell*>(GetWindowLongPtrW(hwnd, GWLP_USERDATA));
    if (!self) return DefWindowProcW(hwnd, msg, wp, lp);
    switch (msg) {
      case WM_VM_QUEUE:
        self->calls_.run_queued();
        return 0;
      case WM_VM_QUIT:
        // Closes the windows as if the user had, so each on_closed still runs. If this comes
        // before run, in_loop_ is false, no quit is posted, and run later finds no windows and
        // skips its loop.
        for (WindowId id : self->windows()) self->destroy_quietly(id);
        if (self->in_loop_) PostQuitMessage(0);
        return 0;
      case WM_TIMER:
        self->on_timer(static_cast<UINT_PTR>(wp));
        return 0;
      default:
        return DefWindowProcW(hwnd, msg, wp, lp);
    }
  }

 private:
  // State of one window, from create_window to forget. controller and view stay empty until
  // attach_view. References to a Win survive changes to other map entries, but end when its own
  // window is destroyed.
  struct Win {
    WindowSpec spec;
    HWND hwnd = nullptr;
    ComRef<ICoreWebView2Controller> controller;
    ComRef<ICoreWebView2> view;
    // Scripts asked for before the view existed, each with the function to tell about the outcome.
    std::vector<std::pair<std::string, std::function<void(const std::string&)>>> pending;
    // Set again at each navigation that is let through; poll_ready measures the load time from it.
    Clock::time_point load_start = Clock::now();
    int load_generation = 0;  // a newer load ends the polls of the older one
    bool shown = false;
  };
  // For calls from outside, where an unknown id is the caller's mistake and throws. Handlers use
  // lookup instead, since for them a closed window is normal.
  Win& find(WindowId id) {
    auto it = wins_.find(id);
    if (it == wins_.end()) throw std::runtime_error("no such window");
    return it->second;
  }
  Win* lookup(WindowId id) {
    auto it = wins_.find(id);
    return it == wins_.end() ? nullptr : &it->second;
  }

  void destroy_quietly(WindowId id) {
    if (Win* w = lookup(id)) DestroyWindow(w->hwnd);
  }

  void on_timer(UINT_PTR timer) {
    if (timer == TICK_TIMER) {
      if (tick_) tick_();
      return;
    }
    KillTimer(messages_, timer);
    auto it = timers_.find(timer);
    // A WM_TIMER already in the queue can still arrive after KillTimer; it finds no entry and is
    // ignored.
    if (it == timers_.end()) return;
    // Taken out of the map before it runs, so fn may call after() again, as poll_ready does,
    // without disturbing its own entry.
    std::function<void()> fn = std::move(it->second);
    timers_.erase(it);
    if (fn) fn();
  }

  // Each window gets its own menu bar (a Win32 menu belongs to one window); the item ids are
  // the same in all of them.
  HMENU build_menu_bar() {
    // The bar belongs to the window once CreateWindowExW has taken it, and each submenu to the bar
    // once appended; Windows destroys them along with the window.
    HMENU bar = CreateMenu();
    UINT next = FIRST_MENU_ID;
    for (const Menu& m : menus_) {
      HMENU sub = CreatePopupMenu();
      for (const MenuItem& item : m.items) {
        if (item.separator) {
          AppendMenuW(sub, MF_SEPARATOR, 0, nullptr);
        } else {
          // next moves on for real items only, in step with set_menu_bar, so the id leads to the
          // right entry in actions_.
          AppendMenuW(sub, MF_STRING, next++, mnemonic_label(item.label, item.mnemonic).c_str());
        }
      }
      AppendMenuW(bar, MF_POPUP, reinterpret_cast<UINT_PTR>(sub),
                  mnemonic_label(m.title, m.mnemonic).c_str());
    }
    return bar;
  }

  LRESULT on_window_message(WindowId id, HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
    switch (msg) {
      case WM_GETMINMAXINFO: {
        Win* w = lookup(id);
        if (w) {
          auto* info = reinterpret_cast<MINMAXINFO*>(lp);
          const UINT dpi = GetDpiForWindow(hwnd);
          // Windows wants pixels here, so the minimum is scaled by the dpi of the monitor the
          // window is on: 400 at 144 dpi becomes 600.
          info->ptMinTrackSize.x = MulDiv(w->spec.min_width, static_cast<int>(dpi), 96);
          info->ptMinTrackSize.y = MulDiv(w->spec.min_height, static_cast<int>(dpi), 96);
        }
        return 0;
      }
      case WM_SIZE:
        fit_view(id);
        return 0;
      case WM_DPICHANGED: {
        // Windows suggests a rectangle that suits the new dpi. Taking it changes the size, and the
        // WM_SIZE that follows fits the web view.
        const RECT* r = reinterpret_cast<const RECT*>(lp);
        SetWindowPos(hwnd, nullptr, r->left, r->top, r->right - r->left, r->bottom - r->top,
                     SWP_NOZORDER | SWP_NOACTIVATE);
        return 0;
      }
      case WM_SHOWWINDOW:
        if (wp) {
          Win* w = lookup(id);
          if (w && !w->shown) {
            // on_shown runs for the first showing only; hiding and showing again doesn't repeat
            // it. The flag is set before the call, so a nested show can't trigger it twice.
            w->shown = true;
            // A copy, because on_shown may close the window, which erases the Win that holds the
            // function being run.
            WindowSpec spec = w->spec;
            if (spec.on_shown) spec.on_shown(id);
          }
        }
        break;
      case WM_ACTIVATE:
        // The keyboard goes to the page, not to the frame around it.
        if (LOWORD(wp) != WA_INACTIVE) {
          Win* w = lookup(id);
          if (w && w->controller) w->controller->MoveFocus(COREWEBVIEW2_MOVE_FOCUS_REASON_PROGRAMMATIC);
        }
        break;
      case WM_COMMAND:
        // A high word of 0 marks a command from a menu; other sources go on to the default
        // handling.
        if (HIWORD(wp) == 0) {
          auto it = actions_.find(LOWORD(wp));
          if (it != actions_.end() && it->second) {
            // The window whose menu bar was used is the target of the action.
            menu_target_ = id;
            // An exception must not travel out through the Win32 dispatcher, so it ends in the
            // log. menu_target_ is reset on that path too.
            try {
              it->second();
            } catch (const std::exception& e) {
              log_line(std::string("menu action failed: ") + e.what());
            }
            menu_target_ = 0;
          }
          return 0;
        }
        break;
      case WM_CLOSE:
        DestroyWindow(hwnd);
        return 0;
      case WM_DESTROY:
        forget(id, hwnd);
        return 0;
      default:
        break;
    }
    return DefWindowProcW(hwnd, msg, wp, lp);
  }

  void forget(WindowId id, HWND hwnd) {
    auto it = wins_.find(id);
    if (it == wins_.end()) return;
    // The controller is closed while its parent window still exists.
    if (it->second.controller) it->second.controller->Close();
    // Copied out first: erasing the entry destroys the Win, and on_closed should find the window
    // already gone from windows().
    WindowSpec spec = it->second.spec;
    wins_.erase(it);
    by_hwnd_.erase(hwnd);
    if (spec.on_closed) spec.on_closed(id);
    // Checked after on_closed, so a window opened from there keeps the loop running.
    if (wins_.empty() && in_loop_) PostQuitMessage(0);
  }

  void fit_view(WindowId id) {
    Win* w = lookup(id);
    // WM_SIZE can arrive before the controller does. Nothing is lost by returning, since
    // attach_view calls this again.
    if (!w || !w->controller) return;
    RECT bounds;
    GetClientRect(w->hwnd, &bounds);
    w->controller->put_Bounds(bounds);
  }

  // Runs on the message loop once WebView2 has answered. Events are hooked up before Navigate, so
  // the first page already passes through them. If either the controller or its view is missing,
  // the window is destroyed, since it would have nothing to show.
  void attach_view(WindowId id, HRESULT hr, ICoreWebView2Controller* controller) {
    Win* w = lookup(id);
    if (!w) return;  // closed before its web view arrived
    if (FAILED(hr) || !controller) {
      log_line("The web view could not be created (" + hresult_text(hr) + ")");
      DestroyWindow(w->hwnd);
      return;
    }
    // The argument is only lent for the duration of the callback, so a reference of our own is
    // taken. Without it the controller would be released and the page would go with it.
    w->controller = ComRef<ICoreWebView2Controller>::share(controller);
    if (FAILED(controller->get_CoreWebView2(w->view.put())) || !w->view) {
      DestroyWindow(w->hwnd);
      return;
    }
    ComRef<ICoreWebView2Settings> settings;
    if (SUCCEEDED(w->view->get_Settings(settings.put())) && settings) {
      settings->put_AreDefaultContextMenusEnabled(default_menus_ ? TRUE : FALSE);
      settings->put_AreDevToolsEnabled(FALSE);
      settings->put_IsStatusBarEnabled(FALSE);
    }
    w->view->AddScriptToExecuteOnDocumentCreated(SHELL_MARK_SCRIPT, nullptr);

    // One token serves all registrations because no handler is removed one by one.
    EventRegistrationToken token;
    auto keys = make_callback<ICoreWebView2AcceleratorKeyPressedEventHandler,
                              ICoreWebView2Controller*, ICoreWebView2AcceleratorKeyPressedEventArgs*>(
        [this, id](ICoreWebView2Controller*, ICoreWebView2AcceleratorKeyPressedEventArgs* args) {
          on_key(id, args);
          return S_OK;
        });
    controller->add_AcceleratorKeyPressed(keys.get(), &token);
    auto starting = make_callback<ICoreWebView2NavigationStartingEventHandler, ICoreWebView2*,
                                  ICoreWebView2NavigationStartingEventArgs*>(
        [this, id](ICoreWebView2*, ICoreWebView2NavigationStartingEventArgs* args) {
          on_navigation_starting(id, args);
          return S_OK;
        });
    w->view->add_NavigationStarting(starting.get(), &token);
    auto completed = make_callback<ICoreWebView2NavigationCompletedEventHandler, ICoreWebView2*,
                                   ICoreWebView2NavigationCompletedEventArgs*>(
        [this, id](ICoreWebView2*, ICoreWebView2NavigationCompletedEventArgs* args) {
          BOOL ok = FALSE;
          args->get_IsSuccess(&ok);
          Win* win = lookup(id);
          if (ok && win && win->spec.on_ready) poll_ready(id, win->load_generation, 0);
          return S_OK;
        });
    w->view->add_NavigationCompleted(completed.get(), &token);
    auto popup = make_callback<ICoreWebView2NewWindowRequestedEventHandler, ICoreWebView2*,
                               ICoreWebView2NewWindowRequestedEventArgs*>(
        [this, id](ICoreWebView2*, ICoreWebView2NewWindowRequestedEventArgs* args) {
          LPWSTR raw = nullptr;
          args->get_Uri(&raw);
          // Marked as handled so that WebView2 doesn't open a popup of its own; on_new_window
          // decides what happens with the address.
          args->put_Handled(TRUE);
          on_new_window(id, take_text(raw));
          return S_OK;
        });
    w->view->add_NewWindowRequested(popup.get(), &token);

    fit_view(id);
    controller->put_IsVisible(TRUE);
    w->view->Navigate(widen(w->spec.url).c_str());
    if (GetActiveWindow() == w->hwnd)
      controller->MoveFocus(COREWEBVIEW2_MOVE_FOCUS_REASON_PROGRAMMATIC);
    // The list is moved out before anything runs. A done function that calls run_script finds the
    // view in place, so its script goes straight to execute and not into the list being walked.
    auto pending = std::move(w->pending);
    w->pending.clear();
    for (auto& [script, done] : pending) {
      try {
        // done is passed as a copy, because the catch below still needs it if the script can't
        // even be started.
        execute(*w, script, done);
      } catch (const std::exception& e) {
        if (done) done(e.what());
      }
    }
  }

  // Two ways to fail: if the script can't be started, this throws and done isn't called; if it
  // fails later, done gets the error text. An empty text means it ran. The script's own result is
  // dropped.
  void execute(Win& w, const std::string& script, std::function<void(const std::string&)> done) {
    auto handler = make_callback<ICoreWebView2ExecuteScriptCompletedHandler, HRESULT, LPCWSTR>(
        [done = std::move(done)](HRESULT hr, LPCWSTR) {
          if (done) done(FAILED(hr) ? "the script did not run (" + hresult_text(hr) + ")" : "");
          return S_OK;
        });
    HRESULT hr = w.view->ExecuteScript(widen(script).c_str(), handler.get());
    if (FAILED(hr)) throw std::runtime_error("the script did not run (" + hresult_text(hr) + ")");
  }

  // F10 and Alt with a letter reach the menu bar even while the page has the keyboard: the web
  // view would keep them otherwise.
  void on_key(WindowId id, ICoreWebView2AcceleratorKeyPressedEventArgs* args) {
    COREWEBVIEW2_KEY_EVENT_KIND kind;
    UINT key = 0;
    if (FAILED(args->get_KeyEventKind(&kind)) || FAILED(args->get_VirtualKey(&key))) return;
    // Keys pressed together with Alt, and F10, arrive as system keys; other keys stay with the
    // page.
    if (kind != COREWEBVIEW2_KEY_EVENT_KIND_SYSTEM_KEY_DOWN) return;
    Win* w = lookup(id);
    if (!w) return;
    LPARAM letter = 0;
    if (key == VK_F10) {
      letter = 0;
    } else if ((key >= 'A' && key <= 'Z') || (key >= '0' && key <= '9')) {
      // Virtual key codes of letters equal the ASCII capitals, and SC_KEYMENU takes the character:
      // Alt+U comes in as 'U' and is passed on as 'u'. With 0, as for F10, the menu bar is
      // activated without opening a menu.
      letter = static_cast<LPARAM>(std::tolower(static_cast<int>(key)));
    } else {
      return;
    }
    args->put_Handled(TRUE);
    // Posted, not sent: the menu runs a message loop of its own, which should start after this
    // WebView2 callback has returned.
    PostMessageW(w->hwnd, WM_SYSCOMMAND, SC_KEYMENU, letter);
  }

  // The windows show the local server's pages only. An address elsewhere (a payment link, the
  // maker's site) opens in the desktop's browser.
  void on_navigation_starting(WindowId id, ICoreWebView2NavigationStartingEventArgs* args) {
    LPWSTR raw = nullptr;
    args->get_Uri(&raw);
    std::string uri = take_text(raw);
    Win* w = lookup(id);
    if (!w) return;
    // Two addresses without an origin would compare as equal, so an empty origin is ruled out
    // first.
    bool ours = !link_origin(w->spec.url).empty() && link_origin(uri) == link_origin(w->spec.url);
    if (ours || is_inner_address(uri)) {
      w->load_start = Clock::now();
      // Polls still running for the previous page compare this number and stop, so they can't
      // report the new page as theirs.
      ++w->load_generation;
      return;
    }
    args->put_Cancel(TRUE);
    open_outside(uri);
  }

  // A page of the server asked for in a new window opens in one of ours.
  void on_new_window(WindowId id, const std::string& uri) {
    Win* w = lookup(id);
    if (!w) return;
    if (link_origin(uri) != link_origin(w->spec.url) || link_origin(uri).empty()) {
      if (!is_inner_address(uri)) open_outside(uri);
      return;
    }
    WindowSpec spec;
    spec.title = "Vellumark";
    if (w->view) {
      LPWSTR title = nullptr;
      if (SUCCEEDED(w->view->get_DocumentTitle(&title))) {
        std::string t = take_text(title);
        if (!t.empty()) spec.title = t;
      }
    }
    spec.url = uri;
    // The size is copied as it stands in the spec, not yet scaled, since create_window scales it.
    // The callbacks are not copied, so on_shown, on_ready and on_closed stay with the first
    // window.
    spec.width = w->spec.width;
    spec.height = w->spec.height;
    spec.min_width = w->spec.min_width;
    spec.min_height = w->spec.min_height;
    try {
      create_window(spec);
    } catch (const std::exception& e) {
      log_line(std::string("The window could not be opened: ") + e.what());
    }
  }

  // Asks the page for its ready mark and, if there is none, asks again after READY_POLL. polls
  // runs from 0 to 1200: up to 1201 questions with 1200 pauses of 50 ms between them, about 60
  // seconds, after which on_ready is silently left out. A closed window or a newer load also ends
  // it.
  void poll_ready(WindowId id, int generation, int polls) {
    Win* w = lookup(id);
    if (!w || !w->view || w->load_generation != generation || polls > READY_POLL_MAX) return;
    auto handler = make_callback<ICoreWebView2ExecuteScriptCompletedHandler, HRESULT, LPCWSTR>(
        [this, id, generation, polls](HRESULT hr, LPCWSTR json) {
          // The answer is JSON: a quoted text such as "1" or "".
          std::string mark = SUCCEEDED(hr) ? narrow(json) : "";
          // Takes off the JSON quotes: "1" in quotes gives 1, an empty quoted text gives nothing.
          // An answer without quotes, such as null, counts as not ready and leads to another poll.
          if (mark.size() >= 2 && mark.front() == '"' && mark.back() == '"')
            mark = mark.substr(1, mark.size() - 2);
          else
            mark.clear();
          Win* win = lookup(id);
          if (!win || win->load_generation != generation) return S_OK;
          if (!mark.empty()) {
            double ms =
                std::chrono::duration<double, std::milli>(Clock::now() - win->load_start).count();
            // Copied for the same reason as in WM_SHOWWINDOW: on_ready may close the window. The
            // time includes the wait for the poll that noticed the mark, so it can exceed the real
            // load time by about one interval.
            WindowSpec spec = win->spec;
            if (spec.on_ready) spec.on_ready(id, mark, ms);
            return S_OK;
          }
          after(READY_POLL, [this, id, generation, polls] { poll_ready(id, generation, polls + 1); });
          return S_OK;
        });
    w->view->ExecuteScript(READY_SCRIPT, handler.get());
  }

  std::thread::id main_thread_;
  HINSTANCE instance_;
  HWND messages_;
  ComRef<ICoreWebView2Environment> env_;
  std::map<WindowId, Win> wins_;
  std::map<HWND, WindowId> by_hwnd_;
  std::map<UINT, std::function<void()>> actions_;  // menu item id -> action
  std::map<UINT_PTR, std::function<void()>> timers_;
  // Starts above TICK_TIMER, so an after() timer can't be mistaken for the tick.
  UINT_PTR next_timer_ = TICK_TIMER + 1;
  WindowId next_id_ = 1;
  WindowId menu_target_ = 0;
  std::vector<Menu> menus_;
  std::string icon_;
  bool default_menus_ = true;
  bool in_loop_ = false;
  std::function<void()> tick_;
  WindowThreadCalls calls_;
};

// The web view's own files (profile, caches) live beside the data folder, never in it and never
// beside the program (which may be read-only).
std::wstring user_data_folder() {
  const char* base = std::getenv("LOCALAPPDATA");
  if (!base || !*base) return {};  // the runtime's default
  return widen(std::string(base) + "\\Vellumark.WebView2");
}

}  // namespace

// Prepares the thread (dpi awareness, COM), then the message window, then the WebView2
// environment, and builds the shell only when all are there. On failure it returns null with the
// reason in error. The calling thread becomes the shell's main thread.
std::unique_ptr<WindowShell> make_window_shell(std::string& error) {
  // The program keeps the "C" locale throughout; nothing here changes it.
  SetProcessDpiAwarenessContext(DPI_AWARENESS_CONTEXT_PER_MONITOR_AWARE_V2);
  HRESULT co = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
  // RPC_E_CHANGED_MODE means COM is already running on this thread in another mode; the start goes
  // on with that one.
  if (FAILED(co) && co != RPC_E_CHANGED_MODE) {
    error = "COM could not be started (" + hresult_text(co) + ")";
    return nullptr;
  }
  HINSTANCE instance = GetModuleHandleW(nullptr);
  WNDCLASSEXW wc{};
  wc.cbSize = sizeof(wc);
  wc.lpfnWndProc = WinShell::window_proc;
  wc.hInstance = instance;
  // IDC_ARROW is an integer resource id in either character set.
  wc.hCursor = LoadCursorW(nullptr, reinterpret_cast<LPCWSTR>(IDC_ARROW));
  wc.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_WINDOW + 1);
  wc.lpszClassName = WINDOW_CLASS;
  RegisterClassExW(&wc);
  WNDCLASSEXW mc{};
  mc.cbSize = sizeof(mc);
  mc.lpfnWndProc = WinShell::message_proc;
  mc.hInstance = instance;
  mc.lpszClassName = MESSAGE_CLASS;
  RegisterClassExW(&mc);
  // A child of HWND_MESSAGE: it isn't shown and only receives messages. The shell takes it over
  // and destroys it; until then each failure path below has to.
  HWND messages = CreateWindowExW(0, MESSAGE_CLASS, L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr,
                                  instance, nullptr);
  if (!messages) {
    error = "the window system cannot be reached";
    return nullptr;
  }

  // The environment arrives through the message loop; the start waits for it here, once. The
  // answer is kept in shared state: after a time-out it may still come.
  struct Answer {
    bool answered = false;
    HRESULT result = E_PENDING;
    ComRef<ICoreWebView2Environment> env;
  };
  auto answer = std::make_shared<Answer>();
  auto done = make_callback<ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler, HRESULT,
                            ICoreWebView2Environment*>(
      [answer](HRESULT hr, ICoreWebView2Environment* created) {
        answer->result = hr;
        if (SUCCEEDED(hr)) answer->env = ComRef<ICoreWebView2Environment>::share(created);
        answer->answered = true;
        return S_OK;
      });
  const std::wstring folder = user_data_folder();
  HRESULT hr = CreateCoreWebView2EnvironmentWithOptions(
      nullptr, folder.empty() ? nullptr : folder.c_str(), nullptr, done.get());
  if (SUCCEEDED(hr)) {
    const auto until = Clock::now() + ENVIRONMENT_LIMIT;
    MSG msg;
    // Messages must be pumped here, because the completed handler is delivered through this
    // thread's message loop; a plain wait would block the very answer it waits for.
    while (!answer->answered && Clock::now() < until) {
      if (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
        TranslateMessage(&msg);
        DispatchMessageW(&msg);
      } else {
        // Sleeps until a message comes, 50 ms at the most, so that the time limit is also checked
        // when nothing arrives.
        MsgWaitForMultipleObjects(0, nullptr, FALSE, 50, QS_ALLINPUT);
      }
    }
    hr = answer->answered ? answer->result : HRESULT_FROM_WIN32(ERROR_TIMEOUT);
  }
  ComRef<ICoreWebView2Environment> env = std::move(answer->env);
  // Success without an environment also counts as a failure; the message then shows E_FAIL, since
  // hr itself would read as success.
  if (FAILED(hr) || !env) {
    error = "the Microsoft Edge WebView2 Runtime is missing or did not start (" +
            hresult_text(FAILED(hr) ? hr : E_FAIL) + ")";
    DestroyWindow(messages);
    return nullptr;
  }
  return std::make_unique<WinShell>(instance, messages, std::move(env));
}

}  // namespace vm
