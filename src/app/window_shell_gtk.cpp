// The window shell on Linux: GTK 3 windows, each with its own menu bar above a WebKitGTK view.
// GTK is single-threaded: everything here runs on the main thread except call_on_main and
// request_quit, which hand their work to the main loop through g_idle_add (thread-safe).
#include "app/window_shell.h"

#include "app/window_calls.h"
#include "app/window_links.h"
#include "core/desktop_open.h"
#include "core/log.h"

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <unistd.h>

#include <filesystem>
#include <map>
#include <stdexcept>
#include <thread>

namespace vm {
namespace {

using Clock = std::chrono::steady_clock;

// The page marks itself ready once its first draw is done; polled this often, this long.
constexpr guint READY_POLL_MS = 50;
constexpr int READY_POLL_MAX = 1200;  // 60 seconds
constexpr const char* READY_SCRIPT =
    "(document.body && document.body.dataset.ready) ? String(document.body.dataset.ready) : ''";
// Before any script of a page runs: the front end opens invoices in windows of their own.
constexpr const char* SHELL_MARK_SCRIPT = "window.__vellumarkNativeShell = true;";

// "Check for Updates…" with mnemonic 'U' becomes "Check for _Updates…" (a literal "_" doubled).
std::string mnemonic_label(const std::string& label, char mnemonic) {
  std::string out;
  bool placed = mnemonic == 0;
  for (char c : label) {
    if (c == '_') {
      out += "__";
      continue;
    }
    if (!placed && c == mnemonic) {
      out += '_';
      placed = true;
    }
    out += c;
  }
  return out;
}

std::string error_text(GError* e) {
  std::string text = e && e->message ? e->message : "unknown error";
  if (e) g_error_free(e);
  return text;
}

// Set before GTK and WebKit start: WebKit's web and network processes inherit them. A value the
// user set stays.
void prepare_webkit_environment() {
  std::error_code ec;
  bool render_node = false;
  for (const auto& e : std::filesystem::directory_iterator("/dev/dri", ec)) {
    if (e.path().filename().string().rfind("renderD", 0) == 0) render_node = true;
  }
  if (!render_node) {
    // No GPU (Xvfb, a virtual machine): WebKit's DMA-BUF renderer would draw nothing, so it
    // falls back to shared memory.
    setenv("WEBKIT_DISABLE_DMABUF_RENDERER", "1", 0);
    // GDK probes GLX when it opens the display, and WebKit asks EGL which GPU device the web
    // process should use. Without a GPU both load Mesa's software rasterizer and LLVM into this
    // process only to learn that there is none (about 50 MB resident). Named here, the device
    // (none) needs no asking; the web process still draws with the rasterizer.
    setenv("GDK_GL", "disable", 0);
    setenv("WEBKIT_WEB_RENDER_DEVICE_FILE", "/dev/null", 0);
  }
  // The shop's pages run little script: JavaScriptCore's interpreter serves them as fast, and
  // the JIT compilers with their code cost the web process about 10 MB.
  setenv("JSC_useJIT", "false", 0);
}

class GtkShell final : public WindowShell {
 public:
  GtkShell() : main_thread_(std::this_thread::get_id()) {
    ucm_ = webkit_user_content_manager_new();
    WebKitUserScript* mark = webkit_user_script_new(
        SHELL_MARK_SCRIPT, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
        WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
    webkit_user_content_manager_add_script(ucm_, mark);
    webkit_user_script_unref(mark);
    settings_ = webkit_settings_new();
    // The Edit menu runs the document's cut/copy/paste commands from script.
    webkit_settings_set_javascript_can_access_clipboard(settings_, TRUE);
    webkit_settings_set_enable_developer_extras(settings_, FALSE);
    // The shop's pages draw little: painted on the CPU, with no GL compositing of layers and
    // their textures. (The web process still opens the GL driver: WebKit needs its display.)
    webkit_settings_set_hardware_acceleration_policy(settings_,
                                                     WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
    // Nothing the shop's pages use; each would only cost memory once a page touched it.
    webkit_settings_set_enable_webgl(settings_, FALSE);
    webkit_settings_set_enable_webaudio(settings_, FALSE);
    webkit_settings_set_enable_media(settings_, FALSE);
    webkit_settings_set_enable_mediasource(settings_, FALSE);
    webkit_settings_set_enable_media_stream(settings_, FALSE);
    webkit_settings_set_enable_encrypted_media(settings_, FALSE);
    webkit_settings_set_enable_webrtc(settings_, FALSE);
    // A page left behind (a reload, an invoice's own navigation) is not kept alive for "Back".
    webkit_settings_set_enable_page_cache(settings_, FALSE);

    // Pages come from the local server: no cache of other sites is worth the memory.
    webkit_web_context_set_cache_model(webkit_web_context_get_default(),
                                       WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);
  }

  ~GtkShell() override {
    calls_.close();
    for (WindowId id : windows()) destroy_quietly(id);
    g_object_unref(settings_);
    g_object_unref(ucm_);
  }

  void set_default_menus(bool on) override { default_menus_ = on; }
  void set_menu_bar(std::vector<Menu> menus) override { menus_ = std::move(menus); }
  void set_icon(const std::string& path) override { icon_ = path; }

  WindowId create_window(const WindowSpec& spec) override {
    WindowId id = next_id_++;
    Win w;
    w.spec = spec;
    w.window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    if (!w.window) throw std::runtime_error("the window could not be created");
    GtkWindow* win = GTK_WINDOW(w.window);
    gtk_window_set_title(win, spec.title.c_str());
    gtk_window_set_default_size(win, spec.width, spec.height);
    GdkGeometry geometry{};
    geometry.min_width = spec.min_width;
    geometry.min_height = spec.min_height;
    gtk_window_set_geometry_hints(win, nullptr, &geometry, GDK_HINT_MIN_SIZE);
    if (!icon_.empty()) gtk_window_set_icon_from_file(win, icon_.c_str(), nullptr);

    // Every view shares the first one's web process: one process for all windows.
    WebKitWebView* related = nullptr;
    for (auto& [other, ow] : wins_) {
      related = ow.view;
      break;
    }
    w.view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "user-content-manager", ucm_,
                                          "settings", settings_, "related-view", related,
                                          nullptr));
    GtkWidget* box = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
    gtk_box_pack_start(GTK_BOX(box), build_menu_bar(id), FALSE, FALSE, 0);
    gtk_box_pack_start(GTK_BOX(box), GTK_WIDGET(w.view), TRUE, TRUE, 0);
    gtk_container_add(GTK_CONTAINER(w.window), box);

    auto* tag = new WinTag{this, id};
    g_signal_connect_data(w.window, "destroy", G_CALLBACK(on_destroy), tag,
                          [](gpointer p, GClosure*) { delete static_cast<WinTag*>(p); },
                          GConnectFlags(0));
    g_signal_connect(w.window, "map-event", G_CALLBACK(on_map), tag);
    g_signal_connect(w.view, "load-changed", G_CALLBACK(on_load_changed), tag);
    g_signal_connect(w.view, "context-menu", G_CALLBACK(on_context_menu), tag);
    g_signal_connect(w.view, "decide-policy", G_CALLBACK(on_decide_policy), tag);
    wins_.emplace(id, w);
    webkit_web_view_load_uri(w.view, spec.url.c_str());
    gtk_widget_show_all(w.window);
    gtk_widget_grab_focus(GTK_WIDGET(w.view));
    return id;
  }

  WindowId active_window() const override {
    if (menu_target_ && wins_.count(menu_target_)) return menu_target_;
    for (const auto& [id, w] : wins_)
      if (gtk_window_is_active(GTK_WINDOW(w.window))) return id;
    return 0;
  }

  void run_script(WindowId id, const std::string& script,
                  std::function<void(const std::string& error)> done) override {
    Win& w = find(id);
    auto* callback = new std::function<void(const std::string&)>(std::move(done));
    webkit_web_view_evaluate_javascript(w.view, script.c_str(), -1, nullptr, nullptr, nullptr,
                                        on_script_done, callback);
  }

  void show(WindowId id) override { gtk_window_present(GTK_WINDOW(find(id).window)); }
  void restore(WindowId id) override { gtk_window_deiconify(GTK_WINDOW(find(id).window)); }
  void minimize(WindowId id) override { gtk_window_iconify(GTK_WINDOW(find(id).window)); }
  void destroy(WindowId id) override { gtk_widget_destroy(find(id).window); }

  std::vector<WindowId> windows() const override {
    std::vector<WindowId> ids;
    for (const auto& [id, w] : wins_) ids.push_back(id);
    return ids;
  }

  void* native_handle(WindowId id) const override {
    auto it = wins_.find(id);
    return it == wins_.end() ? nullptr : it->second.window;
  }

  void run(std::function<void()> tick, std::chrono::milliseconds period) override {
    tick_ = std::move(tick);
    guint timer = g_timeout_add(static_cast<guint>(period.count()), on_tick, this);
    if (!wins_.empty()) {
      in_loop_ = true;
      gtk_main();
      in_loop_ = false;
    }
    g_source_remove(timer);
    calls_.close();
  }

  void after(std::chrono::milliseconds delay, std::function<void()> fn) override {
    auto* held = new std::function<void()>(std::move(fn));
    g_timeout_add_full(
        G_PRIORITY_DEFAULT, static_cast<guint>(delay.count()),
        [](gpointer p) -> gboolean {
          (*static_cast<std::function<void()>*>(p))();
          return G_SOURCE_REMOVE;
        },
        held, [](gpointer p) { delete static_cast<std::function<void()>*>(p); });
  }

  void request_quit() override {
    g_idle_add(
        [](gpointer p) -> gboolean {
          auto* self = static_cast<GtkShell*>(p);
          for (WindowId id : self->windows()) self->destroy_quietly(id);
          if (self->in_loop_) gtk_main_quit();
          return G_SOURCE_REMOVE;
        },
        this);
  }

  bool call_on_main(std::function<void()> fn, std::chrono::milliseconds limit) override {
    if (std::this_thread::get_id() == main_thread_) {
      fn();
      return true;
    }
    return calls_.post(std::move(fn), limit, [this] { g_idle_add(on_queued, this); });
  }

 private:
  struct Win {
    WindowSpec spec;
    GtkWidget* window = nullptr;
    WebKitWebView* view = nullptr;
    Clock::time_point load_start = Clock::now();
    int load_generation = 0;  // a newer load ends the polls of the older one
  };
  struct WinTag {
    GtkShell* shell;
    WindowId id;
  };
  struct ItemTag {
    GtkShell* shell;
    WindowId id;
    std::function<void()> action;
  };
  struct ReadyPoll {
    GtkShell* shell;
    WindowId id;
    int generation;
    int polls = 0;
  };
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
    if (Win* w = lookup(id)) gtk_widget_destroy(w->window);
  }

  GtkWidget* build_menu_bar(WindowId id) {
    GtkWidget* bar = gtk_menu_bar_new();
    for (const Menu& m : menus_) {
      GtkWidget* top = gtk_menu_item_new_with_mnemonic(mnemonic_label(m.title, m.mnemonic).c_str());
      GtkWidget* sub = gtk_menu_new();
      for (const MenuItem& item : m.items) {
        GtkWidget* entry = item.separator ? gtk_separator_menu_item_new()
                                          : gtk_menu_item_new_with_mnemonic(
                                                mnemonic_label(item.label, item.mnemonic).c_str());
        if (!item.separator && item.action) {
          auto* tag = new ItemTag{this, id, item.action};
          g_signal_connect_data(entry, "activate", G_CALLBACK(on_item), tag,
                                [](gpointer p, GClosure*) { delete static_cast<ItemTag*>(p); },
                                GConnectFlags(0));
        }
        gtk_menu_shell_append(GTK_MENU_SHELL(sub), entry);
      }
      gtk_menu_item_set_submenu(GTK_MENU_ITEM(top), sub);
      gtk_menu_shell_append(GTK_MENU_SHELL(bar), top);
    }
    return bar;
  }

  static void on_item(GtkMenuItem*, gpointer p) {
    auto* tag = static_cast<ItemTag*>(p);
    // The window whose menu bar was used is the target of the action.
    tag->shell->menu_target_ = tag->id;
    try {
      tag->action();
    } catch (const std::exception& e) {
      log_line(std::string("menu action failed: ") + e.what());
    }
    tag->shell->menu_target_ = 0;
  }

  static void on_destroy(GtkWidget*, gpointer p) {
    auto* tag = static_cast<WinTag*>(p);
    GtkShell* self = tag->shell;
    auto it = self->wins_.find(tag->id);
    if (it == self->wins_.end()) return;
    WindowSpec spec = it->second.spec;
    self->wins_.erase(it);
    if (spec.on_closed) spec.on_closed(tag->id);
    if (self->wins_.empty() && self->in_loop_) gtk_main_quit();
  }

  static gboolean on_map(GtkWidget*, GdkEvent*, gpointer p) {
    auto* tag = static_cast<WinTag*>(p);
    if (Win* w = tag->shell->lookup(tag->id)) {
      if (w->spec.on_shown) w->spec.on_shown(tag->id);
    }
    return FALSE;
  }

  static void on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer p) {
    auto* tag = static_cast<WinTag*>(p);
    Win* w = tag->shell->lookup(tag->id);
    if (!w) return;
    if (event == WEBKIT_LOAD_STARTED) {
      w->load_start = Clock::now();
      ++w->load_generation;
    } else if (event == WEBKIT_LOAD_FINISHED && w->spec.on_ready) {
      auto* poll = new ReadyPoll{tag->shell, tag->id, w->load_generation};
      poll_ready(poll);
    }
  }

  static void poll_ready(ReadyPoll* poll) {
    Win* w = poll->shell->lookup(poll->id);
    if (!w || w->load_generation != poll->generation || ++poll->polls > READY_POLL_MAX) {
      delete poll;
      return;
    }
    webkit_web_view_evaluate_javascript(w->view, READY_SCRIPT, -1, nullptr, nullptr, nullptr,
                                        on_ready_answer, poll);
  }

  static void on_ready_answer(GObject* view, GAsyncResult* result, gpointer p) {
    auto* poll = static_cast<ReadyPoll*>(p);
    GError* err = nullptr;
    JSCValue* value =
        webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(view), result, &err);
    std::string mark;
    if (value) {
      gchar* text = jsc_value_to_string(value);
      if (text) mark = text;
      g_free(text);
      g_object_unref(value);
    } else if (err) {
      g_error_free(err);
    }
    Win* w = poll->shell->lookup(poll->id);
    if (w && w->load_generation == poll->generation && !mark.empty()) {
      double ms = std::chrono::duration<double, std::milli>(Clock::now() - w->load_start).count();
      WindowSpec spec = w->spec;
      WindowId id = poll->id;
      delete poll;
      spec.on_ready(id, mark, ms);
      return;
    }
    g_timeout_add(READY_POLL_MS,
                  [](gpointer q) -> gboolean {
                    poll_ready(static_cast<ReadyPoll*>(q));
                    return G_SOURCE_REMOVE;
                  },
                  poll);
  }

  static void on_script_done(GObject* view, GAsyncResult* result, gpointer p) {
    std::unique_ptr<std::function<void(const std::string&)>> done(
        static_cast<std::function<void(const std::string&)>*>(p));
    GError* err = nullptr;
    JSCValue* value =
        webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(view), result, &err);
    if (value) g_object_unref(value);
    std::string failure = err ? error_text(err) : "";
    if (*done) (*done)(failure);
  }

  // With the default menus off, the page's context menu keeps its editing entries only.
  static gboolean on_context_menu(WebKitWebView*, WebKitContextMenu* menu, GdkEvent*,
                                  WebKitHitTestResult*, gpointer p) {
    auto* tag = static_cast<WinTag*>(p);
    if (tag->shell->default_menus_) return FALSE;
    std::vector<WebKitContextMenuItem*> drop;
    for (GList* l = webkit_context_menu_get_items(menu); l; l = l->next) {
      auto* item = static_cast<WebKitContextMenuItem*>(l->data);
      switch (webkit_context_menu_item_get_stock_action(item)) {
        case WEBKIT_CONTEXT_MENU_ACTION_CUT:
        case WEBKIT_CONTEXT_MENU_ACTION_COPY:
        case WEBKIT_CONTEXT_MENU_ACTION_PASTE:
        case WEBKIT_CONTEXT_MENU_ACTION_DELETE:
        case WEBKIT_CONTEXT_MENU_ACTION_SELECT_ALL:
        case WEBKIT_CONTEXT_MENU_ACTION_SPELLING_GUESS:
        case WEBKIT_CONTEXT_MENU_ACTION_NO_GUESSES_FOUND:
        case WEBKIT_CONTEXT_MENU_ACTION_IGNORE_SPELLING:
        case WEBKIT_CONTEXT_MENU_ACTION_LEARN_SPELLING:
        case WEBKIT_CONTEXT_MENU_ACTION_INSERT_EMOJI:
        case WEBKIT_CONTEXT_MENU_ACTION_PASTE_AS_PLAIN_TEXT:
          break;
        default:
          drop.push_back(item);
      }
    }
    for (auto* item : drop) webkit_context_menu_remove(menu, item);
    // Separators left at either end or doubled are noise; no entry at all means no menu.
    bool any = false;
    for (GList* l = webkit_context_menu_get_items(menu); l; l = l->next) {
      if (!webkit_context_menu_item_is_separator(static_cast<WebKitContextMenuItem*>(l->data)))
        any = true;
    }
    return any ? FALSE : TRUE;
  }

  // The windows show the local server's pages only. An address elsewhere (a payment link, the
  // maker's site) opens in the desktop's browser; a page of the server asked for in a new window
  // opens in one of ours.
  static gboolean on_decide_policy(WebKitWebView* view, WebKitPolicyDecision* decision,
                                   WebKitPolicyDecisionType type, gpointer p) {
    if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) return FALSE;
    auto* tag = static_cast<WinTag*>(p);
    auto* nav = WEBKIT_NAVIGATION_POLICY_DECISION(decision);
    WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(nav);
    WebKitURIRequest* request = webkit_navigation_action_get_request(action);
    std::string uri = webkit_uri_request_get_uri(request) ? webkit_uri_request_get_uri(request) : "";
    Win* w = tag->shell->lookup(tag->id);
    std::string origin = w ? link_origin(w->spec.url) : "";
    bool ours = !origin.empty() && link_origin(uri) == origin;
    bool inner = is_inner_address(uri);
    if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && (ours || inner)) return FALSE;
    webkit_policy_decision_ignore(decision);
    if (ours && w) {
      WindowSpec spec;
      spec.title = webkit_web_view_get_title(view) ? webkit_web_view_get_title(view) : "Vellumark";
      spec.url = uri;
      spec.width = w->spec.width;
      spec.height = w->spec.height;
      spec.min_width = w->spec.min_width;
      spec.min_height = w->spec.min_height;
      tag->shell->create_window(spec);
    } else if (!inner) {
      open_outside(uri);
    }
    return TRUE;
  }

  // Web and mail addresses only (may_open_outside).
  static void open_outside(const std::string& uri) {
    if (!may_open_outside(uri)) return;
    // Off the main thread: the opener may take a moment, the windows must not wait for it.
    std::thread([uri] {
      ProcessResult r = open_with_desktop(uri);
      if (!r.ok()) log_line("Could not open the link: " + (r.err.empty() ? std::string("xdg-open failed") : r.err));
    }).detach();
  }

  static gboolean on_tick(gpointer p) {
    auto* self = static_cast<GtkShell*>(p);
    if (self->tick_) self->tick_();
    return G_SOURCE_CONTINUE;
  }

  static gboolean on_queued(gpointer p) {
    static_cast<GtkShell*>(p)->calls_.run_queued();
    return G_SOURCE_REMOVE;
  }

 private:
  std::thread::id main_thread_;
  WebKitUserContentManager* ucm_ = nullptr;
  WebKitSettings* settings_ = nullptr;
  std::map<WindowId, Win> wins_;
  WindowId next_id_ = 1;
  WindowId menu_target_ = 0;
  std::vector<Menu> menus_;
  std::string icon_;
  bool default_menus_ = true;
  bool in_loop_ = false;
  std::function<void()> tick_;
  WindowThreadCalls calls_;
};

}  // namespace

std::unique_ptr<WindowShell> make_window_shell(std::string& error) {
  // Numbers are never written or read in the user's locale: GTK must not switch the process
  // away from the "C" locale.
  gtk_disable_setlocale();
  prepare_webkit_environment();
  if (!gtk_init_check(nullptr, nullptr)) {
    error = "the window system cannot be reached (no display)";
    return nullptr;
  }
  return std::make_unique<GtkShell>();
}

}  // namespace vm

// Sanitizer builds: the GTK, GLib, fontconfig and WebKit libraries keep allocations for the
// life of the process by design; their leaks at exit are not the program's.
extern "C" const char* __lsan_default_suppressions() {
  return "leak:libgtk-3.so\nleak:libgdk-3.so\nleak:libglib-2.0.so\nleak:libgobject-2.0.so\n"
         "leak:libgio-2.0.so\nleak:libfontconfig.so\nleak:libwebkit2gtk-4.1.so\n"
         "leak:libjavascriptcoregtk-4.1.so\nleak:libpango-1.0.so\nleak:libpangoft2-1.0.so\n"
         "leak:libcairo.so\nleak:libatk-bridge-2.0.so\nleak:libatspi.so\nleak:libgdk_pixbuf-2.0.so\n"
         "leak:libEGL\nleak:libharfbuzz.so\nleak:libdbus-1.so\n";
}

extern "C" const char* __lsan_default_options() { return "print_suppressions=0"; }
