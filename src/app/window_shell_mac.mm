// The window shell on macOS: Cocoa windows showing WKWebView, with the application's menu bar
// at the top of the screen. AppKit is single-threaded: everything here runs on the main thread
// except call_on_main and request_quit, which hand their work to the main queue. Compiled on
// macOS only, with automatic reference counting.
#include "app/window_shell.h"

#include "app/window_calls.h"
#include "app/window_links.h"
#include "core/desktop_open.h"
#include "core/log.h"

#import <Cocoa/Cocoa.h>
#import <WebKit/WebKit.h>

#include <map>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <thread>

namespace vm {
class MacShell;
}

// The target of one menu item: runs its action on the main thread.
@interface VMMenuAction : NSObject
- (instancetype)initWithAction:(std::function<void()>)action;
- (void)activate:(id)sender;
@end

// Each window's delegate: its closing and visibility, its page's navigations and new windows.
@interface VMWindowDelegate : NSObject <NSWindowDelegate, WKNavigationDelegate, WKUIDelegate>
@property(nonatomic, assign) vm::MacShell* shell;
@property(nonatomic, assign) uint64_t windowId;
@end

// The application's quit (its menu's Quit item, the Dock, a log-out) goes the program's one way:
// the windows close, the loop ends, the server stops.
@interface VMAppDelegate : NSObject <NSApplicationDelegate>
@property(nonatomic, assign) vm::MacShell* shell;
@end

// The page's context menu: with the default menus off, its editing entries only.
@interface VMWebView : WKWebView
@property(nonatomic, assign) BOOL defaultMenus;
@end

namespace vm {
namespace {

using Clock = std::chrono::steady_clock;

// The page marks itself ready once its first draw is done; polled this often, this long.
constexpr double READY_POLL_SECONDS = 0.05;
constexpr int READY_POLL_MAX = 1200;  // 60 seconds
NSString* const READY_SCRIPT =
    @"(document.body && document.body.dataset.ready) ? String(document.body.dataset.ready) : ''";
// Before any script of a page runs: the front end opens invoices in windows of their own.
NSString* const SHELL_MARK_SCRIPT = @"window.__vellumarkNativeShell = true;";

NSString* ns(const std::string& s) {
  NSString* out = [NSString stringWithUTF8String:s.c_str()];
  return out ? out : @"";
}
std::string text(NSString* s) { return s ? std::string([s UTF8String]) : std::string(); }

// Web and mail addresses only (may_open_outside).
void open_outside(const std::string& uri) {
  if (!may_open_outside(uri)) return;
  // Off the main thread: `open` may take a moment, the windows must not wait for it.
  std::thread([uri] {
    ProcessResult r = open_with_desktop(uri);
    if (!r.ok()) log_line("Could not open the link: " + (r.err.empty() ? std::string("open failed") : r.err));
  }).detach();
}

}  // namespace

class MacShell final : public WindowShell {
 public:
  MacShell() : main_thread_(std::this_thread::get_id()), alive_(std::make_shared<Alive>()) {
    alive_->shell = this;
    pool_ = [[WKProcessPool alloc] init];
    app_delegate_ = [[VMAppDelegate alloc] init];
    app_delegate_.shell = this;
    NSApp.delegate = app_delegate_;
  }

  ~MacShell() override {
    calls_.close();
    {
      std::lock_guard<std::mutex> hold(alive_->mutex);
      alive_->shell = nullptr;
    }
    for (WindowId id : windows()) destroy_quietly(id);
    NSApp.delegate = nil;
  }

  void set_default_menus(bool on) override { default_menus_ = on; }

  void set_menu_bar(std::vector<Menu> menus) override {
    menus_ = std::move(menus);
    targets_ = [NSMutableArray array];
    NSMenu* bar = [[NSMenu alloc] init];
    NSString* name = @"Vellumark";
    // The system's application menu: About, the program's own items, Services, Hide, Quit.
    NSMenu* app = [[NSMenu alloc] initWithTitle:name];
    [app addItemWithTitle:[@"About " stringByAppendingString:name]
                   action:@selector(orderFrontStandardAboutPanel:)
            keyEquivalent:@""];
    for (const Menu& m : menus_) {
      if (!m.application_menu) continue;
      [app addItem:[NSMenuItem separatorItem]];
      for (const MenuItem& item : m.items) [app addItem:make_item(item)];
    }
    [app addItem:[NSMenuItem separatorItem]];
    NSMenuItem* services = [app addItemWithTitle:@"Services" action:nil keyEquivalent:@""];
    NSMenu* servicesMenu = [[NSMenu alloc] initWithTitle:@"Services"];
    services.submenu = servicesMenu;
    NSApp.servicesMenu = servicesMenu;
    [app addItem:[NSMenuItem separatorItem]];
    [app addItemWithTitle:[@"Hide " stringByAppendingString:name]
                   action:@selector(hide:)
            keyEquivalent:@"h"];
    NSMenuItem* others = [app addItemWithTitle:@"Hide Others"
                                        action:@selector(hideOtherApplications:)
                                 keyEquivalent:@"h"];
    others.keyEquivalentModifierMask = NSEventModifierFlagOption | NSEventModifierFlagCommand;
    [app addItemWithTitle:@"Show All" action:@selector(unhideAllApplications:) keyEquivalent:@""];
    [app addItem:[NSMenuItem separatorItem]];
    [app addItemWithTitle:[@"Quit " stringByAppendingString:name]
                   action:@selector(terminate:)
            keyEquivalent:@"q"];
    NSMenuItem* appItem = [bar addItemWithTitle:name action:nil keyEquivalent:@""];
    appItem.submenu = app;

    for (const Menu& m : menus_) {
      if (m.application_menu) continue;
      NSMenu* sub = [[NSMenu alloc] initWithTitle:ns(m.title)];
      for (const MenuItem& item : m.items) [sub addItem:make_item(item)];
      NSMenuItem* top = [bar addItemWithTitle:ns(m.title) action:nil keyEquivalent:@""];
      top.submenu = sub;
      if (m.title == "Window") NSApp.windowsMenu = sub;
      if (m.title == "Help") NSApp.helpMenu = sub;
    }
    NSApp.mainMenu = bar;
  }

  void set_icon(const std::string& path) override {
    if (path.empty()) return;
    NSImage* image = [[NSImage alloc] initWithContentsOfFile:ns(path)];
    if (image) NSApp.applicationIconImage = image;
  }

  WindowId create_window(const WindowSpec& spec) override {
    WindowId id = next_id_++;
    NSWindowStyleMask style = NSWindowStyleMaskTitled | NSWindowStyleMaskClosable |
                              NSWindowStyleMaskMiniaturizable | NSWindowStyleMaskResizable;
    NSWindow* window =
        [[NSWindow alloc] initWithContentRect:NSMakeRect(0, 0, spec.width, spec.height)
                                    styleMask:style
                                      backing:NSBackingStoreBuffered
                                        defer:NO];
    if (!window) throw std::runtime_error("the window could not be created");
    window.releasedWhenClosed = NO;
    window.title = ns(spec.title);
    window.contentMinSize = NSMakeSize(spec.min_width, spec.min_height);

    WKWebViewConfiguration* config = [[WKWebViewConfiguration alloc] init];
    // Every view shares one process pool: one web process serves all windows.
    config.processPool = pool_;
    WKUserContentController* content = [[WKUserContentController alloc] init];
    [content addUserScript:[[WKUserScript alloc]
                                 initWithSource:SHELL_MARK_SCRIPT
                                  injectionTime:WKUserScriptInjectionTimeAtDocumentStart
                               forMainFrameOnly:YES]];
    config.userContentController = content;
    VMWebView* view = [[VMWebView alloc] initWithFrame:NSMakeRect(0, 0, spec.width, spec.height)
                                         configuration:config];
    view.defaultMenus = default_menus_ ? YES : NO;
    view.autoresizingMask = NSViewWidthSizable | NSViewHeightSizable;
    VMWindowDelegate* delegate = [[VMWindowDelegate alloc] init];
    delegate.shell = this;
    delegate.windowId = id;
    window.delegate = delegate;
    view.navigationDelegate = delegate;
    view.UIDelegate = delegate;
    window.contentView = view;

    Win& w = wins_[id];
    w.spec = spec;
    w.window = window;
    w.view = view;
    w.delegate = delegate;
    [window center];
    [window makeKeyAndOrderFront:nil];
    [window makeFirstResponder:view];
    [NSApp activateIgnoringOtherApps:YES];
    NSURL* url = [NSURL URLWithString:ns(spec.url)];
    if (url) [view loadRequest:[NSURLRequest requestWithURL:url]];
    return id;
  }

  WindowId active_window() const override {
    NSWindow* key = NSApp.keyWindow;
    NSWindow* main = NSApp.mainWindow;
    for (const auto& [id, w] : wins_)
      if (key && w.window == key) return id;
    for (const auto& [id, w] : wins_)
      if (main && w.window == main) return id;
    return 0;
  }

  void run_script(WindowId wid, const std::string& script,
                  std::function<void(const std::string& error)> done) override {
    Win& w = find(wid);
    auto callback = std::make_shared<std::function<void(const std::string&)>>(std::move(done));
    [w.view evaluateJavaScript:ns(script)
             completionHandler:^(id result, NSError* error) {
               (void)result;
               if (*callback) (*callback)(error ? text(error.localizedDescription) : "");
             }];
  }

  void show(WindowId id) override {
    [find(id).window makeKeyAndOrderFront:nil];
    [NSApp activateIgnoringOtherApps:YES];
  }
  void restore(WindowId id) override {
    NSWindow* window = find(id).window;
    if (window.miniaturized) [window deminiaturize:nil];
  }
  void minimize(WindowId id) override { [find(id).window miniaturize:nil]; }
  void destroy(WindowId id) override { [find(id).window close]; }

  std::vector<WindowId> windows() const override {
    std::vector<WindowId> ids;
    for (const auto& [id, w] : wins_) ids.push_back(id);
    return ids;
  }

  void* native_handle(WindowId id) const override {
    auto it = wins_.find(id);
    return it == wins_.end() ? nullptr : (__bridge void*)it->second.window;
  }

  void run(std::function<void()> tick, std::chrono::milliseconds period) override {
    tick_ = std::move(tick);
    MacShell* shell = this;
    NSTimer* timer = [NSTimer scheduledTimerWithTimeInterval:period.count() / 1000.0
                                                     repeats:YES
                                                       block:^(NSTimer* fired) {
                                                         (void)fired;
                                                         if (shell->tick_) shell->tick_();
                                                       }];
    if (!wins_.empty()) {
      in_loop_ = true;
      [NSApp run];
      in_loop_ = false;
    }
    [timer invalidate];
    calls_.close();
  }

  void after(std::chrono::milliseconds delay, std::function<void()> fn) override {
    auto held = std::make_shared<std::function<void()>>(std::move(fn));
    std::shared_ptr<Alive> alive = alive_;
    dispatch_after(dispatch_time(DISPATCH_TIME_NOW, static_cast<int64_t>(delay.count()) * NSEC_PER_MSEC),
                   dispatch_get_main_queue(), ^{
                     if (alive->running_shell()) (*held)();
                   });
  }

  void request_quit() override {
    std::shared_ptr<Alive> alive = alive_;
    dispatch_async(dispatch_get_main_queue(), ^{
      if (MacShell* shell = alive->running_shell()) shell->quit_now();
    });
  }

  bool call_on_main(std::function<void()> fn, std::chrono::milliseconds limit) override {
    if (std::this_thread::get_id() == main_thread_) {
      fn();
      return true;
    }
    std::shared_ptr<Alive> alive = alive_;
    return calls_.post(std::move(fn), limit, [alive] {
      dispatch_async(dispatch_get_main_queue(), ^{
        if (MacShell* shell = alive->running_shell()) shell->calls_.run_queued();
      });
    });
  }

  // From the delegates (main thread).
  void window_closed(WindowId id) {
    auto it = wins_.find(id);
    if (it == wins_.end()) return;
    WindowSpec spec = it->second.spec;
    it->second.view.navigationDelegate = nil;
    it->second.view.UIDelegate = nil;
    it->second.window.delegate = nil;
    // The window is in the middle of closing: it (with its view and delegate) is let go only on
    // the next turn of the loop.
    NSWindow* window = it->second.window;
    VMWebView* view = it->second.view;
    VMWindowDelegate* delegate = it->second.delegate;
    dispatch_async(dispatch_get_main_queue(), ^{
      (void)window;
      (void)view;
      (void)delegate;
    });
    wins_.erase(it);
    if (spec.on_closed) spec.on_closed(id);
    if (wins_.empty()) stop_loop();
  }

  void window_visible(WindowId id) {
    Win* w = lookup(id);
    if (!w || w->shown) return;
    w->shown = true;
    WindowSpec spec = w->spec;
    if (spec.on_shown) spec.on_shown(id);
  }

  void load_started(WindowId id) {
    if (Win* w = lookup(id)) {
      w->load_start = Clock::now();
      ++w->load_generation;
    }
  }

  void load_finished(WindowId id) {
    Win* w = lookup(id);
    if (w && w->spec.on_ready) poll_ready(id, w->load_generation, 0);
  }

  // The windows show the local server's pages only; an address elsewhere (a payment link, the
  // maker's site) opens in the desktop's browser.
  bool allow_navigation(WindowId id, const std::string& uri) {
    Win* w = lookup(id);
    if (!w) return false;
    bool ours = !link_origin(w->spec.url).empty() && link_origin(uri) == link_origin(w->spec.url);
    if (ours || is_inner_address(uri)) return true;
    open_outside(uri);
    return false;
  }

  // A page of the server asked for in a new window opens in one of ours.
  void new_window(WindowId id, const std::string& uri, const std::string& title) {
    Win* w = lookup(id);
    if (!w) return;
    if (link_origin(uri).empty() || link_origin(uri) != link_origin(w->spec.url)) {
      if (!is_inner_address(uri)) open_outside(uri);
      return;
    }
    WindowSpec spec;
    spec.title = title.empty() ? "Vellumark" : title;
    spec.url = uri;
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

  // The application was asked to quit (its own Quit item, the Dock, a log-out).
  void quit_now() {
    for (WindowId id : windows()) destroy_quietly(id);
    stop_loop();
  }

 private:
  struct Win {
    WindowSpec spec;
    NSWindow* window = nil;
    VMWebView* view = nil;
    VMWindowDelegate* delegate = nil;  // the window and view hold theirs weakly
    Clock::time_point load_start = Clock::now();
    int load_generation = 0;  // a newer load ends the polls of the older one
    bool shown = false;
  };
  // What the blocks on the main queue reach: the shell while it runs, nothing after.
  struct Alive {
    std::mutex mutex;  // guards shell
    MacShell* shell = nullptr;
    MacShell* running_shell() {
      std::lock_guard<std::mutex> hold(mutex);
      return shell;
    }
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
    if (Win* w = lookup(id)) [w->window close];
  }

  NSMenuItem* make_item(const MenuItem& item) {
    if (item.separator) return [NSMenuItem separatorItem];
    // Editing goes to the web view itself through the responder chain, with the usual keys.
    static const std::map<std::string, std::pair<SEL, NSString*>> edits{
        {"cut", {@selector(cut:), @"x"}},
        {"copy", {@selector(copy:), @"c"}},
        {"paste", {@selector(paste:), @"v"}},
        {"selectAll", {@selector(selectAll:), @"a"}}};
    auto edit = edits.find(item.edit_role);
    if (edit != edits.end())
      return [[NSMenuItem alloc] initWithTitle:ns(item.label)
                                        action:edit->second.first
                                 keyEquivalent:edit->second.second];
    VMMenuAction* target = [[VMMenuAction alloc] initWithAction:item.action];
    [targets_ addObject:target];
    NSMenuItem* entry = [[NSMenuItem alloc] initWithTitle:ns(item.label)
                                                   action:@selector(activate:)
                                            keyEquivalent:@""];
    entry.target = target;
    return entry;
  }

  void stop_loop() {
    if (!in_loop_) return;
    [NSApp stop:nil];
    // stop: takes effect once the loop handles an event: one is posted for it.
    NSEvent* wake = [NSEvent otherEventWithType:NSEventTypeApplicationDefined
                                       location:NSZeroPoint
                                  modifierFlags:0
                                      timestamp:0
                                   windowNumber:0
                                        context:nil
                                        subtype:0
                                          data1:0
                                          data2:0];
    [NSApp postEvent:wake atStart:NO];
  }

  void poll_ready(WindowId wid, int generation, int polls) {
    Win* w = lookup(wid);
    if (!w || w->load_generation != generation || polls > READY_POLL_MAX) return;
    std::shared_ptr<Alive> alive = alive_;
    [w->view evaluateJavaScript:READY_SCRIPT
              completionHandler:^(id result, NSError* error) {
                (void)error;
                MacShell* shell = alive->running_shell();
                if (!shell) return;
                Win* win = shell->lookup(wid);
                if (!win || win->load_generation != generation) return;
                std::string mark = [result isKindOfClass:[NSString class]] ? text(result) : "";
                if (!mark.empty()) {
                  double ms = std::chrono::duration<double, std::milli>(Clock::now() -
                                                                        win->load_start)
                                  .count();
                  WindowSpec spec = win->spec;
                  if (spec.on_ready) spec.on_ready(wid, mark, ms);
                  return;
                }
                dispatch_after(dispatch_time(DISPATCH_TIME_NOW,
                                             static_cast<int64_t>(READY_POLL_SECONDS * NSEC_PER_SEC)),
                               dispatch_get_main_queue(), ^{
                                 if (MacShell* s = alive->running_shell())
                                   s->poll_ready(wid, generation, polls + 1);
                               });
              }];
  }

  std::thread::id main_thread_;
  std::shared_ptr<Alive> alive_;
  WindowThreadCalls calls_;
  WKProcessPool* pool_ = nil;
  VMAppDelegate* app_delegate_ = nil;
  NSMutableArray* targets_ = nil;  // the menu items' targets (menus hold them weakly)
  std::map<WindowId, Win> wins_;
  WindowId next_id_ = 1;
  std::vector<Menu> menus_;
  bool default_menus_ = true;
  bool in_loop_ = false;
  std::function<void()> tick_;
};

std::unique_ptr<WindowShell> make_window_shell(std::string& error) {
  if (![NSThread isMainThread]) {
    error = "the window must be started on the main thread";
    return nullptr;
  }
  [NSApplication sharedApplication];
  if (![NSApp setActivationPolicy:NSApplicationActivationPolicyRegular]) {
    error = "the window system cannot be reached";
    return nullptr;
  }
  return std::make_unique<MacShell>();
}

}  // namespace vm

@implementation VMMenuAction {
  std::function<void()> _action;
}
- (instancetype)initWithAction:(std::function<void()>)action {
  if ((self = [super init])) _action = std::move(action);
  return self;
}
- (void)activate:(id)sender {
  (void)sender;
  if (!_action) return;
  try {
    _action();
  } catch (const std::exception& e) {
    vm::log_line(std::string("menu action failed: ") + e.what());
  }
}
@end

@implementation VMWindowDelegate
- (void)windowWillClose:(NSNotification*)notification {
  (void)notification;
  if (self.shell) self.shell->window_closed(self.windowId);
}
- (void)windowDidChangeOcclusionState:(NSNotification*)notification {
  NSWindow* window = notification.object;
  if (self.shell && (window.occlusionState & NSWindowOcclusionStateVisible))
    self.shell->window_visible(self.windowId);
}
- (void)webView:(WKWebView*)webView didStartProvisionalNavigation:(WKNavigation*)navigation {
  (void)webView;
  (void)navigation;
  if (self.shell) self.shell->load_started(self.windowId);
}
- (void)webView:(WKWebView*)webView didFinishNavigation:(WKNavigation*)navigation {
  (void)webView;
  (void)navigation;
  if (self.shell) self.shell->load_finished(self.windowId);
}
- (void)webView:(WKWebView*)webView
    decidePolicyForNavigationAction:(WKNavigationAction*)action
                    decisionHandler:(void (^)(WKNavigationActionPolicy))decisionHandler {
  (void)webView;
  std::string uri = vm::text(action.request.URL.absoluteString);
  bool allow = self.shell && self.shell->allow_navigation(self.windowId, uri);
  decisionHandler(allow ? WKNavigationActionPolicyAllow : WKNavigationActionPolicyCancel);
}
- (WKWebView*)webView:(WKWebView*)webView
    createWebViewWithConfiguration:(WKWebViewConfiguration*)configuration
               forNavigationAction:(WKNavigationAction*)action
                    windowFeatures:(WKWindowFeatures*)features {
  (void)configuration;
  (void)features;
  if (self.shell)
    self.shell->new_window(self.windowId, vm::text(action.request.URL.absoluteString),
                           vm::text(webView.title));
  return nil;  // the page gets no window of its own making
}
@end

@implementation VMAppDelegate
- (NSApplicationTerminateReply)applicationShouldTerminate:(NSApplication*)sender {
  (void)sender;
  if (self.shell) self.shell->quit_now();
  return NSTerminateCancel;
}
- (BOOL)applicationShouldTerminateAfterLastWindowClosed:(NSApplication*)sender {
  (void)sender;
  return NO;  // the shell ends its loop itself, then the server stops
}
@end

@implementation VMWebView
- (void)willOpenMenu:(NSMenu*)menu withEvent:(NSEvent*)event {
  [super willOpenMenu:menu withEvent:event];
  if (self.defaultMenus) return;
  for (NSMenuItem* item in [menu.itemArray copy]) {
    NSString* ident = item.identifier ? item.identifier : @"";
    BOOL editing = [ident containsString:@"Cut"] || [ident containsString:@"Copy"] ||
                   [ident containsString:@"Paste"] || [ident containsString:@"Spelling"] ||
                   [ident containsString:@"Guess"];
    if (!editing && !item.separatorItem) [menu removeItem:item];
  }
  // Separators left at either end or doubled are noise.
  while (menu.numberOfItems && [menu itemAtIndex:0].separatorItem) [menu removeItemAtIndex:0];
  while (menu.numberOfItems && [menu itemAtIndex:menu.numberOfItems - 1].separatorItem)
    [menu removeItemAtIndex:menu.numberOfItems - 1];
  for (NSInteger i = menu.numberOfItems - 1; i > 0; --i) {
    if ([menu itemAtIndex:i].separatorItem && [menu itemAtIndex:i - 1].separatorItem)
      [menu removeItemAtIndex:i];
  }
}
@end
