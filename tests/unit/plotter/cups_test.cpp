// Against the private CUPS scheduler of scripts/peers/cups (CUPS_SERVER): the real lpstat
// output, bytes at the device, the connection states with the macOS and Linux probes fed
// recorded outputs, held jobs in the diagnosis, and stuck queues cleared on macOS and Linux.
#include "app_shell/state.h"
#include "core/fs.h"
#include "core/process.h"
#include "plotter/diagnosis.h"
#include "plotter/discovery.h"
#include "plotter/monitor.h"
#include "plotter/plotter.h"
#include "plotter/print_system.h"
#include "plotter/queue.h"
#include "plotter/settings.h"
#include "plotter/status.h"
#include "plotter/usb_probes.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <thread>

namespace vm::testing {
namespace {

namespace fs = std::filesystem;

// Exercises the plotter code against a running print scheduler: finding queues, sending raw bytes,
// reading the connection state, diagnosing and clearing. Tests add their own queues with lpadmin,
// or use shared ones such as Front_Desk that the scheduler must already have. Overrides choose the
// platform and replace the USB probes with recorded outputs; they outlast a test, so TearDown
// resets them and removes the added queues. Results are compared with what lpstat reports or the
// device received. Without CUPS_SERVER the tests are skipped.
std::string env(const char* name) {
  const char* v = std::getenv(name);
  return v ? v : "";
}

// Sets a 20 second limit on each command. The exit status is returned unchecked, and several
// callers, TearDown among them, ignore it.
ProcessResult tool(const std::vector<std::string>& argv) {
  ProcessOptions o;
  o.timeout = std::chrono::seconds(20);
  return run_process(argv, o);
}

// Polls every 50 ms, because a job reaches its device some time after the send has returned. The
// steady clock keeps the deadline independent of changes to the system time.
template <typename F>
bool wait_for(F&& ok, int seconds = 30) {
  auto until = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
  while (std::chrono::steady_clock::now() < until) {
    if (ok()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  // One last try catches a condition that came true during the final sleep.
  return ok();
}

// Every byte value, then a cut program: what reaches the device must be exactly this.
std::string sample_program() {
  std::string data;
  // Zero bytes, line ends and values above 127 are where text handling would alter the stream. The
  // string keeps its own length, so the zero byte at the start does not cut it short.
  for (int i = 0; i < 256; ++i) data += static_cast<char>(i);
  data += "IN;SP1;PU0,0;PD1016,0,1016,1016,0,1016,0,0;PU;SP0;\r\n";
  return data;
}

class CupsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The skip returns from SetUp at once, leaving tmp_ and queues_ empty. TearDown still runs and
    // has to cope with that.
    if (env("CUPS_SERVER").empty()) GTEST_SKIP() << "CUPS_SERVER is not set (scripts/peers/cups)";
    ppd_ = env("VM_CUPS_PPD");
    devices_ = env("VM_CUPS_DEVICES");
    // mkdtemp writes the final name over the X characters, so this has to be a writable array and
    // not a pointer to a literal.
    char tmpl[] = "/tmp/vellumark-plotter-cups-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    tmp_ = tmpl;
    Paths p;
    p.output = tmp_;
    set_paths(p);
    StateLock lock = lock_state();
    reset_state(lock);
  }
  void TearDown() override {
    // Queues live in the scheduler and not in this process; left behind, they would turn up in the
    // listings of later tests.
    for (const auto& q : queues_) tool({"lpadmin", "-x", q});
    set_platform_override("");
    set_usb_backend_override("");
    set_ioreg_command_override({});
    set_sysfs_usb_root_override({});
    std::error_code ec;
    // An empty tmp_ means that SetUp stopped before making the folder. The error code keeps a
    // failed removal from throwing.
    if (!tmp_.empty()) fs::remove_all(tmp_, ec);
  }

  // A queue of this test only; its name sorts after the shared queues. "" = a file: device
  // that writes to <devices>/<name>.out.
  std::string add_queue(std::string uri = "", std::string name = "") {
    // The process id separates test programs running at the same time, and the count separates the
    // queues of one test: zz_4711_0, then zz_4711_1. The count starts again with each test, which
    // works because TearDown has removed the earlier queues.
    if (name.empty()) name = "zz_" + std::to_string(::getpid()) + "_" + std::to_string(queues_.size());
    if (uri.empty()) uri = "file://" + devices_ + "/" + name + ".out";
    // -E has to follow -p: there it enables the queue and lets it accept jobs, while in front it
    // would ask for encryption.
    ProcessResult r = tool({"lpadmin", "-p", name, "-E", "-v", uri, "-P", ppd_});
    EXPECT_EQ(r.exit_code, 0) << r.err;
    // Reached even when lpadmin failed, since EXPECT does not return, so TearDown tries to remove
    // the queue in any case.
    queues_.push_back(name);
    return name;
  }
  std::string device_file(const std::string& q) { return devices_ + "/" + q + ".out"; }

  // A stand-in tool that prints a recorded output (or nothing).
  std::string recorded_tool(const std::string& name, const std::string& text) {
    // The text goes into a file of its own and the script only prints it, so quotes and line ends
    // in a recording need no shell escaping. Calling this again with the same name replaces the
    // recording.
    fs::path data = tmp_ / (name + ".txt");
    std::ofstream(data) << text;
    fs::path script = tmp_ / name;
    std::ofstream(script) << "#!/bin/sh\ncat '" << data.string() << "'\n";
    // A newly written file is not executable, so the script could not be started without this.
    fs::permissions(script, fs::perms::owner_all | fs::perms::group_read | fs::perms::others_read);
    return script.string();
  }
  std::string fixture(const std::string& name) {
    // value() throws if the recording is missing, so a test never goes on with empty text in its
    // place.
    return read_file(std::string(VM_TEST_DATA) + "/plotter/" + name).value();
  }
  // A held job stays in the queue without printing, which keeps the number of waiting jobs steady
  // until something cancels them.
  void hold_jobs(const std::string& q, int n) {
    for (int i = 0; i < n; ++i) {
      ProcessOptions o;
      o.stdin_data = "IN;";
      o.timeout = std::chrono::seconds(20);
      EXPECT_EQ(run_process({"lp", "-d", q, "-H", "hold", "-o", "raw"}, o).exit_code, 0);
    }
  }
  std::string lpstat(const std::string& flag, const std::string& q) {
    return tool({"lpstat", flag, q}).out;
  }

  std::string ppd_, devices_;
  fs::path tmp_;
  std::vector<std::string> queues_;
};

TEST_F(CupsTest, ListingAndPortsComeFromTheRealTools) {
  std::vector<std::string> names = list_printers();
  for (const char* q : {"Front_Desk", "HP_LaserJet", "Net_Cutter", "Office_GCC_Expert", "USB_Plotter"})
    EXPECT_NE(std::find(names.begin(), names.end(), q), names.end()) << q;
  EXPECT_EQ(printer_port("Front_Desk"), "usb://VEVOR/Cutting%20Plotter?serial=VV0042");
  // CUPS prints a file: device as ///path
  EXPECT_EQ(printer_port("USB_Plotter"), "//" + devices_ + "/USB_Plotter.out");
  EXPECT_EQ(printer_port("No_Such_Queue"), "");
  // "-v" would be read as an option and list every device
  EXPECT_EQ(printer_port("-v"), "");
}

TEST_F(CupsTest, OneDeviceListingGivesThePortsOfTheLookupsOneByOne) {
  // The scheduler's own queues and this test's: other tests add and remove theirs meanwhile.
  std::vector<std::string> names = {"Front_Desk", "HP_LaserJet", "Net_Cutter", "Office_GCC_Expert",
                                    "USB_Plotter", "No_Such_Queue", "-v"};
  names.push_back(add_queue("usb://Roland/GX-24?serial=RS00123"));
  names.push_back(add_queue("socket://127.0.0.1:9/"));
  std::map<std::string, std::string> ports = make_cups_print_system()->printer_ports(names);
  // The unknown queue and "-v" must have entries too, with an empty port. The size is checked
  // first because ports[n] below would quietly create a missing entry and make it look like an
  // empty port.
  ASSERT_EQ(ports.size(), names.size());
  for (const auto& n : names) EXPECT_EQ(ports[n], printer_port(n)) << n;
  EXPECT_EQ(ports["Front_Desk"], "usb://VEVOR/Cutting%20Plotter?serial=VV0042");
}

TEST_F(CupsTest, DiscoveryOnTheRealScheduler) {
  // The request differs from the queue's name in case only, and the name comes back as the
  // scheduler spells it.
  EXPECT_EQ(find_printer("usb_plotter").value_or(""), "USB_Plotter");
  // no queue is named USB Plotter (CUPS has no blanks): the first hint, through its port
  EXPECT_EQ(find_printer("").value_or(""), "Front_Desk");
  // A requested queue that is not listed leads to the same detection as an empty request.
  EXPECT_EQ(find_printer("Vanished_Queue").value_or(""), "Front_Desk");
  Json rows = list_queues();
  // These flags catch a row that is absent altogether; the checks inside the loop would then
  // simply not run.
  bool laser = false, gcc = false;
  for (const auto& r : rows) {
    if (r["name"] == "HP_LaserJet") {
      laser = true;
      EXPECT_EQ(r["uri"], "ipp://127.0.0.1:9/printers/laser");
      EXPECT_EQ(r["hint"], false);
    }
    if (r["name"] == "Office_GCC_Expert") {
      gcc = true;
      EXPECT_EQ(r["hint"], true);
    }
  }
  EXPECT_TRUE(laser && gcc);
}

TEST_F(CupsTest, SendReachesAFileDeviceByteForByte) {
  std::string q = add_queue();
  std::string data = sample_program();
  EXPECT_EQ(send_raw(data, "Vellumark", q), q);
  // The wait is for at least the expected size, so surplus bytes end it too and then fail the
  // exact comparison below.
  ASSERT_TRUE(wait_for([&] { return read_file(device_file(q)).value_or("").size() >= data.size(); }))
      << lpstat("-p", q);
  EXPECT_EQ(read_file(device_file(q)).value(), data);
}

TEST_F(CupsTest, SendReachesTheSocketCutterByteForByte) {
  int port = std::atoi(env("VM_CUPS_CUTTER_PORT").c_str());
  // atoi gives 0 for an unset variable, so a missing port stops the test here.
  ASSERT_GT(port, 0);
  int srv = ::socket(AF_INET, SOCK_STREAM, 0);
  int one = 1;
  ::setsockopt(srv, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<uint16_t>(port));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::bind(srv, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  ASSERT_EQ(::listen(srv, 1), 0);
  std::string got;
  // Takes one connection and collects bytes until the other side closes it. The thread starts only
  // after the ASSERT checks on the socket: returning from the test with a thread still joinable
  // would end the program.
  std::thread cutter([&] {
    int c = ::accept(srv, nullptr, nullptr);
    if (c < 0) return;
    char buf[4096];
    ssize_t n;
    while ((n = ::read(c, buf, sizeof buf)) > 0) got.append(buf, static_cast<size_t>(n));
    ::close(c);
  });
  std::string data = sample_program();
  EXPECT_EQ(send_raw(data, "Vellumark", "Net_Cutter"), "Net_Cutter");
  // got is filled without a lock, so it may be read only after the join, which also ensures that
  // the whole stream has arrived.
  cutter.join();
  ::close(srv);
  EXPECT_EQ(got, data);
}

TEST_F(CupsTest, AFailingLpFailsTheSendAndOptionLikeNamesNeverReachIt) {
  try {
    send_raw("IN;", "Vellumark", "zz_no_such_queue");
    FAIL() << "no error";
  } catch (const std::runtime_error& e) {
    EXPECT_NE(std::string(e.what()).find("lp -d zz_no_such_queue -o raw failed with exit status"),
              std::string::npos)
        << e.what();
  }
  // lp would take "-h" as an option and not as a queue, so the name has to end in an error.
  EXPECT_THROW(send_raw("IN;", "Vellumark", "-h"), std::runtime_error);
  // lp gives up before reading a program larger than the pipe holds: the send fails, and the
  // broken pipe never ends the program.
  std::string big(1 << 20, ';');
  // 1 << 20 is 1,048,576 bytes, far more than the 64 KiB a Linux pipe usually holds, so data is
  // still being written when lp exits.
  EXPECT_THROW(send_raw(big, "Vellumark", "zz_no_such_queue"), std::runtime_error);
}

TEST_F(CupsTest, MacStatesFollowTheCableWithRecordedProbes) {
  set_platform_override("Mac");
  std::string uri = "usb://Roland/GX-24?serial=RS00123";
  std::string q = add_queue(uri);
  // This line carries no serial, so it fits any cutter of the model. The ioreg recording is what
  // tells whether RS00123 is the one plugged in.
  std::string listed = "direct usb://Roland/GX-24 \"Roland GX-24\" \"Roland GX-24\" \"\" \"\"\n";
  struct Case {
    const char* label;
    std::string backend, ioreg;
    bool disable;
    std::string state, detail;
  } cases[] = {
      {"plugged in", listed, fixture("ioreg_cutter.txt"), false, "connected", q + " USB live"},
      {"cable pulled", "", fixture("ioreg_keyboard.txt"), false, "disconnected",
       q + " USB unplugged (" + uri + ")"},
      {"listed but the serial is another printer's", listed, fixture("ioreg_other_printer.txt"),
       false, "disconnected", q + " USB serial missing (RS00123)"},
      {"listed, pulled serial, nothing else on USB", listed, fixture("ioreg_keyboard.txt"), false,
       "disconnected", q + " USB unplugged (" + uri + ")"},
      {"serial seen before the back end lists it", "", fixture("ioreg_cutter.txt"), false,
       "connecting", q + " USB appearing"},
      {"seen but disabled", listed, fixture("ioreg_cutter.txt"), true, "connecting",
       q + " USB seen but queue disabled"},
  };
  // One queue goes through all the cases, so each pass sets both probes and the enabled state anew
  // and inherits nothing from the case before.
  for (const auto& c : cases) {
    set_usb_backend_override(recorded_tool("usb", c.backend));
    set_ioreg_command_override({recorded_tool("ioreg", c.ioreg)});
    tool({c.disable ? "cupsdisable" : "cupsenable", q});
    Json s = connection_status(q);
    EXPECT_EQ(s["state"], c.state) << c.label;
    EXPECT_EQ(s["detail"], c.detail) << c.label;
    EXPECT_EQ(s["printer"], q);
    EXPECT_EQ(s["checking"], c.state == "connecting") << c.label;
    Json d = diagnose(q);
    EXPECT_EQ(d["os"], "Mac");
    // The first check passes for "connected" alone; a cutter that is still connecting fails it,
    // with the same detail text as the status.
    EXPECT_EQ(d["checks"][0]["ok"], c.state == "connected") << c.label;
    EXPECT_EQ(d["checks"][0]["detail"], c.detail) << c.label;
    // The queue's own state is reported apart from the cable: with the cable pulled, this check
    // still says the queue is online.
    EXPECT_EQ(d["checks"][1]["detail"], q + (c.disable ? " is disabled." : " is online."));
    EXPECT_EQ(d["checks"][2]["detail"], "USB device URI (" + uri + ")");
  }
}

TEST_F(CupsTest, IppQueueIsNotUsbAndFailsTheRawCheck) {
  set_platform_override("Mac");
  Json s = connection_status("HP_LaserJet");
  // An ipp queue has no USB cable to follow, so it counts as disconnected and the detail gives the
  // URI as the reason.
  EXPECT_EQ(s["state"], "disconnected");
  EXPECT_EQ(s["detail"], "HP_LaserJet not USB (ipp://127.0.0.1:9/printers/laser)");
  Json d = plotter_diagnose("HP_LaserJet");
  EXPECT_EQ(d["all_passed"], false);
  EXPECT_EQ(d["checks"][2]["detail"],
            "Network/driver queue, not RAW USB HP-GL (ipp://127.0.0.1:9/printers/laser)");
  // first_failure is a copy of the whole failing check, not its index or title.
  EXPECT_EQ(d["first_failure"], d["checks"][0]);
  EXPECT_EQ(d["checks"][0]["detail"],
            "Selected queue HP_LaserJet is not USB (ipp://127.0.0.1:9/printers/laser). A vinyl "
            "cutter should show usb:// in Printers & Scanners.");
}

TEST_F(CupsTest, LinuxReadsTheCableFromTheBackEndAndSysfs) {
  set_platform_override("Linux");
  std::string uri = "usb://Roland/GX-24?serial=RS00123";
  std::string q = add_queue(uri);
  fs::path sysfs = tmp_ / "sysfs";
  auto write = [](const fs::path& p, const std::string& text) {
    fs::create_directories(p.parent_path());
    std::ofstream(p) << text;
  };
  // In sysfs the device folder 1-1 holds the serial, and the interface folder 1-1:1.0 holds the
  // class. 07 is the USB printer class and 03 that of keyboards and mice, so 2-1 is a device that
  // must not be taken for a cutter.
  write(sysfs / "1-1" / "serial", "RS00123\n");
  write(sysfs / "1-1:1.0" / "bInterfaceClass", "07\n");
  write(sysfs / "2-1:1.0" / "bInterfaceClass", "03\n");
  set_sysfs_usb_root_override(sysfs);

  set_usb_backend_override(recorded_tool("usb", "direct " + uri + " \"Roland\" \"GX-24\" \"\" \"\"\n"));
  EXPECT_EQ(connection_status(q)["detail"], q + " USB live");
  // the back end no longer lists it and the device is gone from sysfs
  set_usb_backend_override(recorded_tool("usb", ""));
  // Both folders of the cutter go, as they would on unplugging. The class 03 interface stays, so
  // the tree is not empty and still must not count as a cutter.
  fs::remove_all(sysfs / "1-1");
  fs::remove_all(sysfs / "1-1:1.0");
  EXPECT_EQ(connection_status(q)["detail"], q + " USB unplugged (" + uri + ")");
  // a desktop user may not run the back end (Debian installs it for root only): sysfs decides
  write(sysfs / "1-1" / "serial", "RS00123\n");
  write(sysfs / "1-1:1.0" / "bInterfaceClass", "07\n");
  fs::path locked = tmp_ / "usb-root-only";
  std::ofstream(locked) << "#!/bin/sh\n";
  // Readable but without the execute bit, so the back end exists and yet cannot be started.
  fs::permissions(locked, fs::perms::owner_read);
  set_usb_backend_override(locked.string());
  // The case can be staged only where the file really cannot be run; elsewhere these checks are
  // left out.
  if (::access(locked.c_str(), X_OK) != 0) {
    Json s = connection_status(q);
    EXPECT_EQ(s["state"], "connected");
    EXPECT_EQ(s["detail"], q + " USB live");
  }
  // Linux clears its queues too (nothing waits here)
  Json clear = clear_selected_plotter_queue(q, "manual");
  EXPECT_FALSE(clear.contains("skipped"));
  // A queue with nothing waiting still counts as cleared, with 0 jobs in the message.
  EXPECT_EQ(clear["cleared"], true);
  EXPECT_EQ(clear["message"], "Cleared " + q + ": 0 job(s) canceled \u00b7 queue enabled.");
}

TEST_F(CupsTest, HeldJobsFailTheQueueCheckAndAreClearedOnMacAndLinux) {
  for (const char* platform : {"Mac", "Linux"}) {
    set_platform_override(platform);
    // Each platform gets a queue of its own, so the second pass does not depend on what the first
    // one left behind.
    std::string q = add_queue("usb://Roland/GX-24?serial=RS00123");
    hold_jobs(q, 2);
    Json jobs = plotter_queue_jobs(q);
    ASSERT_EQ(jobs.size(), 2u) << platform;
    // Job ids are the queue name, a dash and a number. rfind with position 0 matches at the very
    // start only, so this is a prefix test.
    EXPECT_EQ(jobs[0]["id"].get<std::string>().rfind(q + "-", 0), 0u);

    // Enabled but not idle: the count and the offer to clear them.
    Json check = diagnose(q)["checks"][1];
    EXPECT_EQ(check["title"], "Print queue exists and is idle");
    EXPECT_EQ(check["ok"], false) << platform;
    EXPECT_EQ(check["detail"],
              q + " is online but has 2 job(s) waiting in it. Clear the queue to cancel them.");
    EXPECT_EQ(check["jobs_waiting"], 2);

    // Disabling stops the printing and rejecting stops new jobs. They are separate switches, which
    // is why clearing needs both cupsenable and cupsaccept.
    tool({"cupsdisable", q});
    tool({"cupsreject", q});
    EXPECT_EQ(diagnose(q)["checks"][1]["detail"],
              q + " is disabled and has 2 job(s) waiting in it. Clear the queue to cancel them.");
    // Only macOS clears a stuck queue by itself before a cut.
    EXPECT_EQ(plotter_queue_is_stuck(q), std::string(platform) == "Mac") << platform;

    Json r = clear_selected_plotter_queue(q, "manual");
    EXPECT_EQ(r["ok"], true);
    EXPECT_EQ(r["cleared"], true);
    EXPECT_FALSE(r.contains("skipped"));
    EXPECT_EQ(r["queue"], q);
    EXPECT_EQ(r["reason"], "manual");
    EXPECT_EQ(r["jobs_before"], 2);
    EXPECT_EQ(r["jobs_after"], 0);
    EXPECT_EQ(r["message"], "Cleared " + q + ": 2 job(s) canceled \u00b7 queue enabled.");
    EXPECT_EQ(r["plotter"]["printer"], q);
    ASSERT_EQ(r["steps"].size(), 3u);
    // The order matters: if the queue were enabled before the cancel, waiting jobs could start to
    // reach the cutter.
    const char* cmds[] = {"cancel -a ", "cupsenable ", "cupsaccept "};
    for (int i = 0; i < 3; ++i) {
      EXPECT_EQ(r["steps"][i]["cmd"], cmds[i] + q);
      EXPECT_EQ(r["steps"][i]["rc"], 0) << r["steps"][i].dump();
    }
    // lpstat -o prints nothing for a queue without jobs, so the cancel is confirmed by the
    // scheduler and not only by the reply.
    EXPECT_EQ(lpstat("-o", q), "");
    EXPECT_NE(lpstat("-p", q).find("enabled"), std::string::npos);
    EXPECT_NE(lpstat("-a", q).find("accepting"), std::string::npos);
    EXPECT_FALSE(plotter_queue_is_stuck(q));
    Json after = diagnose(q)["checks"][1];
    EXPECT_EQ(after["ok"], true) << platform;
    EXPECT_EQ(after["detail"], q + " is online.");
    EXPECT_FALSE(after.contains("jobs_waiting"));
  }
}

TEST_F(CupsTest, WindowsNeitherListsNorClearsJobs) {
  std::string q = add_queue();
  hold_jobs(q, 1);
  set_platform_override("Windows");
  EXPECT_TRUE(_pending_jobs(q).empty());
  set_platform_override("Linux");
  // It is the same queue with the same held job, so the empty list above was due to the platform
  // and not to an empty queue.
  EXPECT_EQ(_pending_jobs(q).size(), 1u);
  tool({"cancel", "-a", q});
}

TEST_F(CupsTest, ADisabledQueueShowsOnceTheSharedReadingIsASecondOld) {
  set_platform_override("Linux");
  std::string q = add_queue();
  std::string uri = "//" + devices_ + "/" + q + ".out";
  long long ms = 0;
  // The monitor reads its time from ms, so the test moves the clock by hand and need not sleep. ms
  // is captured by reference and declared first, so it outlives the monitor.
  StatusMonitor m(gather_plotter_status,
                  [&] { return std::chrono::steady_clock::time_point(std::chrono::milliseconds(ms)); });
  m.set_keeper_enabled(false);
  StatusKey key = plotter_status_key(q);
  EXPECT_EQ(m.latest(key).status["detail"], q + " not USB (" + uri + ")");
  tool({"cupsdisable", q});
  // The queue is already disabled, but at 999 ms the reading taken at 0 is still handed out. At
  // exactly 1000 ms a new one is made, which shows the change.
  ms = 999;
  EXPECT_EQ(m.latest(key).status["detail"], q + " not USB (" + uri + ")");  // shared
  ms = 1000;
  PlotterStatus s = m.latest(key);
  EXPECT_EQ(s.status["detail"], q + " disabled");
  bool listed = false;
  for (const auto& row : s.queues) listed = listed || (row["name"] == q && row["uri"] == uri);
  EXPECT_TRUE(listed);
}

TEST_F(CupsTest, DisabledQueueWithoutJobsIsClearedBeforeTheNextCut) {
  std::string q = add_queue();
  // send_to_plotter takes no queue name, so the queue has to come from the saved settings.
  with_state([&](const StateLock& lock) { save_plotter_settings(lock, Json{{"queue", q}}); });
  tool({"cupsdisable", q});
  set_platform_override("Mac");
  // Being disabled is enough to count as stuck on macOS, even with no job waiting.
  EXPECT_TRUE(plotter_queue_is_stuck(q));
  std::string data = sample_program();
  // A disabled queue would keep the job and the device file would stay without it, so the bytes
  // arriving below show that the queue was enabled again before the send.
  EXPECT_EQ(send_to_plotter(data, "Vellumark"), q);
  ASSERT_TRUE(wait_for([&] { return read_file(device_file(q)).value_or("").size() >= data.size(); }))
      << lpstat("-p", q);
  EXPECT_EQ(read_file(device_file(q)).value(), data);
}

TEST_F(CupsTest, QueuesNamedForEveryQueueOrLikeOptionsAreNeverCleared) {
  set_platform_override("Mac");
  // The print tools can read "all" as every queue and "-x" as an option, so a command built from
  // either name could act on something other than this queue.
  for (const char* name : {"all", "-x"}) {
    // no hint word in the URI: another test auto-detecting meanwhile never picks it
    std::string q = add_queue("usb://Acme/Box?serial=ALL1", name);
    if (std::string(name) == "all") hold_jobs(q, 1);
    EXPECT_EQ(find_printer(q).value_or(""), q);  // it is listed...
    // lpstat -v all lists every device; the queue's own line gives its URI
    EXPECT_EQ(printer_port(q), std::string(name) == "all" ? "usb://Acme/Box?serial=ALL1" : "");
    EXPECT_FALSE(_cups_queue_name(q).has_value());  // ...and still never handed to the tools
    Json r = clear_selected_plotter_queue(q, "manual");
    // Comparing the serialised reply pins the order of its fields as well as their values.
    EXPECT_EQ(dump_reply(r),
              R"({"ok": false, "error": "No plotter queue selected.", "cleared": false})");
  }
  // The held job is still listed, so the refused clearing canceled nothing.
  EXPECT_NE(lpstat("-o", "all").find("all-"), std::string::npos);
  tool({"cancel", "-a", "all"});
}

TEST_F(CupsTest, AnUnlistedRequestClearsTheDetectedQueueInstead) {
  set_platform_override("Mac");
  // An unlisted name is not refused but resolved to the detected queue, so the queue acted on can
  // differ from the one requested.
  EXPECT_EQ(_cups_queue_name("Gone_Queue").value_or(""), "Front_Desk");
  // Blanks around the name and its case are ignored, and the listed spelling is returned.
  EXPECT_EQ(_cups_queue_name("  usb_plotter ").value_or(""), "USB_Plotter");
}

}  // namespace
}  // namespace vm::testing
