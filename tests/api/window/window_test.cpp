// The program with its window, on a virtual X server: the page shows, invoice windows open and
// close, the menus act (reached from the keyboard), screenshots are taken, and the program stops
// cleanly from the menu and on signals. Runs under xvfb-run (one server for the whole run).
#include "api_harness.h"
#include "program_run.h"
#include "x_close.h"

#include "core/process.h"
#include "core/text.h"

#include <clocale>
#include <regex>

namespace vm::testing {
namespace {

using namespace std::chrono_literals;

constexpr const char* SEED_ID = "EST-20250301-090509";
constexpr const char* PAGE_READY = "Main window shown: page ready";

ProcessResult tool(const std::vector<std::string>& argv) {
  ProcessOptions o;
  o.timeout = std::chrono::seconds(20);
  return run_process(argv, o);
}

// The X windows whose title matches `pattern` (an extended regular expression).
std::vector<std::string> windows_named(const std::string& pattern) {
  ProcessResult r = tool({"xdotool", "search", "--onlyvisible", "--name", pattern});
  std::vector<std::string> ids;
  for (const std::string& line : split_on(r.out, '\n'))
    if (!trim(line).empty()) ids.push_back(trim(line));
  return ids;
}

// Keys typed into the window named `pattern`, after giving it the keyboard.
void type_keys(const std::string& pattern, const std::vector<std::string>& keys) {
  std::vector<std::string> ids = windows_named(pattern);
  ASSERT_FALSE(ids.empty()) << pattern;
  ASSERT_TRUE(tool({"xdotool", "windowfocus", "--sync", ids.front()}).ok());
  for (const std::string& key : keys) {
    ASSERT_TRUE(tool({"xdotool", "key", "--clearmodifiers", key}).ok()) << key;
    std::this_thread::sleep_for(300ms);  // the menu opens before the next key
  }
}

fs::path shots_dir() {
  const char* d = std::getenv("VM_WINDOW_SHOTS");
  fs::path dir = d && *d ? fs::path(d) : fs::temp_directory_path() / "vellumark-window-shots";
  fs::create_directories(dir);
  return dir;
}

// A screenshot of the whole screen once the windows have finished drawing (two shots half a
// second apart alike); gives how many colours it holds (a blank screen has one).
int screenshot(const std::string& name) {
  fs::path file = shots_dir() / name;
  fs::path before = shots_dir() / ("before-" + name);
  for (int i = 0; i < 20; ++i) {
    ProcessResult shot = tool({"import", "-window", "root", file.string()});
    EXPECT_TRUE(shot.ok()) << shot.err;
    if (i > 0 && tool({"compare", "-metric", "AE", before.string(), file.string(), "null:"}).ok())
      break;
    fs::copy_file(file, before, fs::copy_options::overwrite_existing);
    std::this_thread::sleep_for(500ms);
  }
  fs::remove(before);
  ProcessResult colours = tool({"convert", file.string(), "-format", "%k", "info:"});
  return std::atoi(trim(colours.out).c_str());
}

bool has_gpu_render_node() {
  std::error_code ec;
  for (const auto& e : fs::directory_iterator("/dev/dri", ec))
    if (e.path().filename().string().rfind("renderD", 0) == 0) return true;
  return false;
}

class WindowTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_NE(std::getenv("DISPLAY"), nullptr) << "run under xvfb-run";
    tmp_ = make_temp_dir("vellumark-window");
    data_ = tmp_ / "data";
    // xdg-open's stand-in: writes down what it was asked to open.
    fs::create_directories(tmp_ / "bin");
    write_text(tmp_ / "bin" / "xdg-open",
               "#!/bin/sh\nprintf '%s\\n' \"$@\" >> \"" + (tmp_ / "opened").string() + "\"\n");
    fs::permissions(tmp_ / "bin" / "xdg-open", fs::perms::owner_all);
    port_ = free_port();
  }
  void TearDown() override {
    run_.reset();
    fs::remove_all(tmp_);
  }

  void start(std::map<std::string, std::string> env = {}) {
    const char* path = std::getenv("PATH");
    env["PATH"] = (tmp_ / "bin").string() + ":" + (path ? path : "");
    env["VELLUMARK_PORT"] = std::to_string(port_);
    if (!env.count("VELLUMARK_ROOT")) env["VELLUMARK_ROOT"] = (source_root() / "resources").string();
    env["VELLUMARK_DATA_DIR"] = data_.string();
    env.erase("VELLUMARK_HEADLESS");
    unsetenv("VELLUMARK_HEADLESS");
    run_ = std::make_unique<ProgramRun>(tmp_ / "log", env);
    ASSERT_TRUE(run_->started());
    ASSERT_TRUE(run_->wait_for_output(PAGE_READY)) << run_->output();
  }

  Json post(const std::string& path, const Json& body) {
    httplib::Client c("127.0.0.1", port_);
    c.set_read_timeout(30, 0);
    auto res = c.Post(path, dump_reply(body), "application/json");
    if (!res) return Json();
    auto j = parse_json(res->body);
    return j ? *j : Json();
  }

  // The program ended with status 0 and left its data folder whole.
  void expect_clean_exit(const std::string& how) {
    EXPECT_EQ(run_->wait_exit(), 0) << how << "\n" << run_->output();
    EXPECT_EQ(temp_files_below(data_), std::vector<std::string>{}) << how;
    EXPECT_EQ(broken_json_below(data_), std::vector<std::string>{}) << how;
    EXPECT_TRUE(windows_named("Vellumark").empty()) << how;
  }

  fs::path tmp_, data_;
  int port_ = 0;
  std::unique_ptr<ProgramRun> run_;
};

TEST_F(WindowTest, ShowsThePageOpensInvoicesRunsTheMenusAndQuitsFromTheMenu) {
  start();
  EXPECT_EQ(windows_named("^Vellumark$").size(), 1u);

  Json opened = post("/api/window/invoice", Json{{"id", SEED_ID}});
  EXPECT_EQ(opened["ok"], true) << opened;
  EXPECT_EQ(opened["native"], true) << opened;
  EXPECT_FALSE(opened.contains("reused"));
  EXPECT_EQ(opened["url"],
            "http://127.0.0.1:" + std::to_string(port_) + "/invoice?id=" + SEED_ID);
  ASSERT_TRUE(run_->wait_for_output(std::string("Invoice window shown: ") + SEED_ID + " (ready"))
      << run_->output();
  const std::string title = std::string("^Invoice · Dana Demo · ") + SEED_ID + "$";
  EXPECT_EQ(windows_named(title).size(), 1u);
  EXPECT_GT(screenshot("invoice-window.png"), 50);
  // Without a GPU only the web process draws: the program's own process has no GL driver (the
  // software rasterizer and LLVM) loaded.
  if (!has_gpu_render_node()) {
    std::string maps = file_text("/proc/" + std::to_string(run_->pid()) + "/maps");
    EXPECT_EQ(maps.find("/dri/"), std::string::npos);
    EXPECT_EQ(maps.find("libLLVM"), std::string::npos);
  }

  // Asked again: the same window comes forward.
  Json again = post("/api/window/invoice", Json{{"estimate_id", SEED_ID}});
  EXPECT_EQ(again["native"], true);
  EXPECT_EQ(again["reused"], true);
  EXPECT_EQ(windows_named(title).size(), 1u);

  Json closed = post("/api/window/invoice/close", Json{{"id", SEED_ID}});
  EXPECT_EQ(closed, (Json{{"ok", true}, {"closed", Json::array({SEED_ID})}, {"native", true}}));
  EXPECT_TRUE(windows_named(title).empty());
  Json none = post("/api/window/invoice/close", Json{{"id", SEED_ID}});
  EXPECT_EQ(none, (Json{{"ok", true}, {"closed", Json::array()}, {"native", false}}));

  // The menus from the keyboard: F10 opens the bar; Alt and the letter open a menu.
  type_keys("^Vellumark$", {"F10"});
  EXPECT_GT(screenshot("main-window-menu.png"), 50);
  type_keys("^Vellumark$", {"Escape", "Escape", "alt+f", "o"});  // File > Open Data Folder
  for (int i = 0; i < 100 && file_text(tmp_ / "opened").empty(); ++i)
    std::this_thread::sleep_for(50ms);
  EXPECT_EQ(file_text(tmp_ / "opened"), data_.string() + "\n");
  type_keys("^Vellumark$", {"alt+v", "r"});  // View > Reload Workspace
  EXPECT_TRUE(run_->wait_for_output(PAGE_READY, 2)) << run_->output();

  // A window closed by the user is forgotten: asking again opens a new one.
  post("/api/window/invoice", Json{{"id", SEED_ID}});
  ASSERT_TRUE(run_->wait_for_output(std::string("Invoice window shown: ") + SEED_ID, 2));
  type_keys(title, {"alt+w", "c"});  // Window > Close, in the invoice window
  for (int i = 0; i < 100 && !windows_named(title).empty(); ++i) std::this_thread::sleep_for(50ms);
  EXPECT_TRUE(windows_named(title).empty());
  Json fresh = post("/api/window/invoice", Json{{"id", SEED_ID}});
  EXPECT_EQ(fresh["native"], true);
  EXPECT_FALSE(fresh.contains("reused")) << fresh;

  // Quit from the menu with an invoice window still open: the program ends.
  type_keys("^Vellumark$", {"alt+f", "q"});
  expect_clean_exit("File > Quit Vellumark");
}

TEST_F(WindowTest, TheCloseButtonAndSignalsStopTheProgramCleanly) {
  struct Case {
    std::string how;
    int sig;  // 0: the window manager's close request on the main window
  } cases[] = {{"SIGTERM", SIGTERM}, {"SIGINT", SIGINT}, {"close button", 0}};
  for (const auto& c : cases) {
    start();
    Json opened = post("/api/window/invoice", Json{{"id", SEED_ID}});
    EXPECT_EQ(opened["native"], true) << c.how;
    Json roll = post("/api/rolls", Json{{"brand", c.how}, {"width_in", 30}, {"length_ft", 50}});
    EXPECT_EQ(roll["ok"], true) << c.how;
    if (c.sig) {
      run_->signal(c.sig);
    } else {
      // The close buttons of both windows, as a window manager sends them: the last one ends
      // the program.
      const std::string title = std::string("^Invoice · Dana Demo · ") + SEED_ID + "$";
      for (const std::string& name : {title, std::string("^Vellumark$")}) {
        std::vector<std::string> ids = windows_named(name);
        ASSERT_FALSE(ids.empty()) << name;
        EXPECT_TRUE(request_window_close(ids.front())) << name;
        for (int i = 0; i < 100 && !windows_named(name).empty(); ++i)
          std::this_thread::sleep_for(50ms);
      }
    }
    expect_clean_exit(c.how);
    EXPECT_NE(file_text(data_ / "rolls.json").find("\"" + c.how + "\""), std::string::npos);
    fs::remove_all(data_);
  }
}

// "Quit Vellumark" with a downloaded installer waiting: the page's hook runs before the windows
// go (here a page whose hook stores a roll, synchronously, so the store shows that it ran).
TEST_F(WindowTest, QuitRunsThePendingInstallHookOnlyWhenAnInstallerWaits) {
  const fs::path root = tmp_ / "root";
  write_text(root / "static" / "index.html",
             "<!DOCTYPE html><html><body><script>\n"
             "window.__vellumarkPendingInstall = function () {\n"
             "  var x = new XMLHttpRequest();\n"
             "  x.open('POST', '/api/rolls', false);\n"
             "  x.setRequestHeader('Content-Type', 'application/json');\n"
             "  x.send(JSON.stringify({brand: 'Hook ran', width_in: 30, length_ft: 50}));\n"
             "};\n"
             "document.body.dataset.ready = '1';\n"
             "</script></body></html>\n");
  for (bool pending : {true, false}) {
    const fs::path installer = data_ / "pending_app_update" / "Vellumark-update.deb";
    write_text(installer, "x");
    write_text(data_ / "app_update_state.json",
               pending ? dump_store(Json{{"version", "9.9.9"},
                                         {"path", installer.string()},
                                         {"install_on_restart", true}})
                       : std::string("{}"));
    start({{"VELLUMARK_ROOT", root.string()}});
    type_keys("^Vellumark$", {"alt+f", "q"});
    expect_clean_exit(pending ? "quit with an installer waiting" : "quit");
    bool ran = file_text(data_ / "rolls.json").find("Hook ran") != std::string::npos;
    EXPECT_EQ(ran, pending);
    fs::remove_all(data_);
  }
}

// The items that run script in the page call the page's functions: a page that writes each call
// down (as a roll named after it, synchronously) shows which ran, with what, in order.
TEST_F(WindowTest, MenuItemsCallThePageFunctions) {
  const fs::path root = tmp_ / "root";
  write_text(root / "static" / "index.html",
             "<!DOCTYPE html><html><body><script>\n"
             "function record(text) {\n"
             "  var x = new XMLHttpRequest();\n"
             "  x.open('POST', '/api/rolls', false);\n"
             "  x.setRequestHeader('Content-Type', 'application/json');\n"
             "  x.send(JSON.stringify({brand: text, width_in: 30, length_ft: 50}));\n"
             "}\n"
             "window.checkUpdates = function (manual) { record('checkUpdates ' + manual); };\n"
             "window.switchTab = function (name) { record('switchTab ' + name); };\n"
             "window.showToast = function (ok, title, text) {\n"
             "  record('showToast ' + ok + ' ' + title + ' ' + text); };\n"
             "window.startVellumarkWalkthrough = function () { record('walkthrough'); };\n"
             "document.execCommand = function (command) { record('edit ' + command); return true; };\n"
             "document.body.dataset.ready = '1';\n"
             "</script></body></html>\n");
  start({{"VELLUMARK_ROOT", root.string()}});
  struct Case {
    std::vector<std::string> keys;
    std::vector<std::string> calls;
  } cases[] = {
      {{"alt+m", "u"}, {"checkUpdates true"}},
      {{"alt+f", "n"},
       {"switchTab projects", "showToast true Projects Choose a package to start a new project."}},
      {{"alt+e", "t"}, {"edit cut"}},
      {{"alt+e", "c"}, {"edit copy"}},
      {{"alt+e", "p"}, {"edit paste"}},
      {{"alt+e", "a"}, {"edit selectAll"}},
      {{"alt+h", "w"}, {"walkthrough"}},
      {{"alt+h", "u"}, {"checkUpdates true"}},
  };
  httplib::Client c("127.0.0.1", port_);
  auto recorded = [&] {
    std::vector<std::string> brands;
    auto res = c.Get("/api/rolls");
    if (!res) return brands;
    auto j = parse_json(res->body);
    if (!j) return brands;
    for (const Json& roll : (*j)["rolls"]) brands.push_back(roll.value("brand", std::string()));
    return brands;
  };
  const size_t before = recorded().size();
  for (const auto& cs : cases) {
    size_t at = recorded().size();
    type_keys("^Vellumark$", cs.keys);
    std::vector<std::string> got;
    for (int i = 0; i < 100; ++i) {
      std::vector<std::string> all = recorded();
      got.assign(all.begin() + static_cast<long>(std::min(at, all.size())), all.end());
      if (got.size() >= cs.calls.size()) break;
      std::this_thread::sleep_for(50ms);
    }
    EXPECT_EQ(got, cs.calls) << cs.keys[0] << " " << cs.keys[1];
  }
  EXPECT_GT(recorded().size(), before);
  run_->signal(SIGTERM);
  expect_clean_exit("SIGTERM");
}

// The window system is started in the user's locale; no number the program writes or reads
// follows it.
TEST_F(WindowTest, ADecimalCommaLocaleChangesNoNumber) {
  ASSERT_NE(std::setlocale(LC_ALL, "de_DE.UTF-8"), nullptr)
      << "the de_DE.UTF-8 locale is missing (scripts/install-deps generates it)";
  std::setlocale(LC_ALL, "C");
  start({{"LANG", "de_DE.UTF-8"}, {"LC_ALL", "de_DE.UTF-8"}});
  Json made = post("/api/rolls", Json{{"brand", "Locale"},
                                      {"width_in", "36.5"},
                                      {"length_ft", "100.25"},
                                      {"price_per_ft", "8.75"},
                                      {"purchase_cost", "0.125"}});
  ASSERT_EQ(made["ok"], true) << made;
  const Json& roll = made["roll"];
  EXPECT_EQ(roll["width_in"], 36.5);
  EXPECT_EQ(roll["length_ft"], 100.25);
  EXPECT_EQ(roll["price_per_ft"], 8.75);
  EXPECT_EQ(roll["purchase_cost"], 0.12);
  EXPECT_EQ(roll["size_label"].get<std::string>().find(','), std::string::npos) << roll;
  // A decimal comma is no number here, whatever the locale says.
  Json comma = post("/api/rolls", Json{{"brand", "Comma"}, {"width_in", "36,5"}, {"length_ft", "10"}});
  EXPECT_EQ(comma["ok"], false) << comma;
  std::string store = file_text(data_ / "rolls.json");
  EXPECT_NE(store.find("\"width_in\": 36.5,"), std::string::npos) << store;
  EXPECT_NE(store.find("\"price_per_ft\": 8.75,"), std::string::npos) << store;
  EXPECT_FALSE(std::regex_search(store, std::regex("[0-9],[0-9]"))) << store;
  httplib::Client c("127.0.0.1", port_);
  auto state = c.Get("/api/state");
  ASSERT_TRUE(state);
  EXPECT_FALSE(std::regex_search(state->body, std::regex(": -?[0-9]+,[0-9]"))) << "comma in /api/state";
  run_->signal(SIGTERM);
  expect_clean_exit("SIGTERM");
}

}  // namespace
}  // namespace vm::testing
