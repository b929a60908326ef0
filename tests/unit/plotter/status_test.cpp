// URI matching, the recorded outputs of the macOS USB back end and ioreg, the enabled-state
// reading, and the Windows status and diagnosis from recorded spooler status bits.
#include "app_shell/state.h"
#include "core/fs.h"
#include "plotter/diagnosis.h"
#include "plotter/discovery.h"
#include "plotter/queue.h"
#include "plotter/status.h"
#include "plotter/usb_probes.h"
#include "recorded_spooler.h"

#include <gtest/gtest.h>

namespace vm::testing {
namespace {

// Checks how recorded tool output and spooler bits become the plotter's status, diagnosis, fix
// lists and clear messages. The parsers get fixture text or literals directly, while the Windows
// tests install a recorded spooler and go through connection_status() and diagnose(). Both
// overrides are global, so a test without a fixture class resets them in its last lines. Messages
// are mostly compared whole, so a change of wording shows here. A missing fixture throws with its
// name instead of passing empty text to a parser.
std::string fixture(const std::string& name) {
  auto text = read_file(std::string(VM_TEST_DATA) + "/plotter/" + name);
  if (!text) throw std::runtime_error("missing fixture " + name);
  return *text;
}

// The key is the URI in lower case, without outer blanks, quotes, the query and a final slash.
// From a back-end line only the URI is taken, not the word before it or the quoted name after it.
TEST(UriTest, KeysCompareWithoutQueryQuotesAndTrailingSlashes) {
  EXPECT_EQ(_uri_key("  \"usb://Roland/GX-24/?serial=RS1\" "), "usb://roland/gx-24");
  EXPECT_EQ(_uri_key("direct usb://Roland/GX-24?serial=RS1 \"Roland GX-24\""),
            "usb://roland/gx-24");
  EXPECT_EQ(_uri_key("   "), "");
  EXPECT_TRUE(_uri_matches("usb://Roland/GX-24?serial=RS1", {"usb://roland/GX-24"}));
  // The empty candidate is passed over, and the second matches although it has a query and the
  // queue's URI has none.
  EXPECT_TRUE(_uri_matches("usb://Roland/GX-24", {"", "usb://Roland/GX-24?serial=RS1&x=1"}));
  EXPECT_FALSE(_uri_matches("usb://Roland/GX-24", {"usb://HP/LaserJet"}));
  // A queue without a URI matches no device.
  EXPECT_FALSE(_uri_matches("", {"usb://HP/LaserJet"}));
}

// In the second case interface=0 is passed over and SERIAL is found in spite of its case; its
// value decodes to AB-C with a blank on each side, which are trimmed, and the later serial is
// ignored. A broken escape such as %zz stays as written. reserial does not count, because the
// parameter name must begin right after its separator.
TEST(UriTest, SerialIsTheFirstSerialParameterDecoded) {
  struct Case {
    const char* uri;
    const char* want;
  } cases[] = {
      {"usb://Roland/GX-24?serial=RS00123", "RS00123"},
      {"usb://Roland/GX-24?interface=0&SERIAL=%20AB%2DC%20&serial=other", "AB-C"},
      {"usb://Roland/GX-24?serial=bad%zz", "bad%zz"},
      {"usb://Roland/GX-24", ""},
      {"usb://Roland/GX-24?reserial=1", ""},
      // any "&" starts a parameter, also without a "?" before it or after a second "?"
      {"usb://Roland/GX-24&serial=RS7", "RS7"},
      {"usb://Roland/GX-24?model=a?serial=RS8&x=1", "RS8"},
  };
  for (const auto& c : cases) EXPECT_EQ(_uri_serial(c.uri), c.want) << c.uri;
}

// The URIs keep their query and their percent escapes, since the serial is still to be read from
// them. A commented line gives nothing, even with a URI in it.
TEST(UsbProbeTest, BackEndListingGivesItsUsbUrisInOrder) {
  EXPECT_EQ(_usb_backend_uris(fixture("usb_backend_mac.txt")),
            (std::vector<std::string>{"usb://Roland/GX-24?serial=RS00123",
                                      "usb://HP/LaserJet%20P1102?serial=000000000Q8"}));
  EXPECT_TRUE(_usb_backend_uris("# direct usb://Roland/GX-24\n\n").empty());
}

// A printer of another make also counts as a printer here, so it takes the serial to tell the
// cutter from it.
TEST(UsbProbeTest, IoregShowsPrinterClassDevicesAndSerials) {
  EXPECT_TRUE(_ioreg_shows_printer(fixture("ioreg_cutter.txt")));
  EXPECT_TRUE(_ioreg_shows_printer(fixture("ioreg_other_printer.txt")));
  EXPECT_FALSE(_ioreg_shows_printer(fixture("ioreg_keyboard.txt")));
  EXPECT_TRUE(_ioreg_shows_printer("\"Product\" = \"USB Printing Support\""));
  EXPECT_TRUE(_text_has_serial(fixture("ioreg_cutter.txt"), "rs00123"));
  // Case, blanks and hyphens do not matter when serials are compared, so this spelling and the one
  // above both find the cutter.
  EXPECT_TRUE(_text_has_serial(fixture("ioreg_cutter.txt"), " RS-00123 "));
  EXPECT_FALSE(_text_has_serial(fixture("ioreg_other_printer.txt"), "RS00123"));
  // An empty serial must not match, though a plain search would find an empty string in any text.
  EXPECT_FALSE(_text_has_serial(fixture("ioreg_cutter.txt"), ""));
  EXPECT_FALSE(_text_has_serial("", "RS00123"));
}

// A line that says neither enabled nor disabled still counts as enabled, with the reason
// "present", so unfamiliar wording does not report a queue as stopped. Blank text counts as
// missing.
TEST(QueueEnabledTest, StatusLineReadsAsEnabledWithItsReason) {
  struct Case {
    const char* text;
    bool enabled;
    const char* why;
  } cases[] = {
      {"printer Cutter disabled since Mon Mar  3 09:14:02 2025 -\n\tPaused", false, "disabled"},
      {"printer Cutter is idle.  enabled since Mon", true, "online"},
      {"printer Cutter now printing Cutter-3.  enabled since Mon", true, "online"},
      {"lpstat: Unknown printer \"Cutter\".", false, "missing"},
      {"Cutter: non-existent", false, "missing"},
      {"printer Cutter waiting", true, "present"},
      {" \n ", false, "missing"},
  };
  for (const auto& c : cases) {
    QueueEnabled e = _queue_enabled_from_text(c.text);
    EXPECT_EQ(e.enabled, c.enabled) << c.text;
    EXPECT_EQ(e.why, c.why) << c.text;
  }
  // An empty queue name has a reason of its own, apart from a queue the system does not know.
  EXPECT_EQ(_mac_queue_enabled("").why, "no queue");
}

// When several bits are set the first reason wins, in the order work-offline, offline, error,
// not-available. The first two cases have the same status and differ only in the attribute. Paused
// is not an offline reason, nor is an attribute other than work-offline.
TEST(WindowsStatusTest, OfflineBitsInTheirOrderAndUsbPorts) {
  struct Case {
    long long status, attributes;
    bool off;
    const char* why;
  } cases[] = {
      {_PRINTER_STATUS_OFFLINE | _PRINTER_STATUS_ERROR, _PRINTER_ATTRIBUTE_WORK_OFFLINE, true,
       "work-offline"},
      {_PRINTER_STATUS_OFFLINE | _PRINTER_STATUS_ERROR, 0, true, "offline"},
      {_PRINTER_STATUS_ERROR | _PRINTER_STATUS_NOT_AVAILABLE, 0, true, "error"},
      {_PRINTER_STATUS_NOT_AVAILABLE, 0, true, "not-available"},
      {_PRINTER_STATUS_PAUSED, 0x40, false, "online"},
  };
  for (const auto& c : cases) {
    auto [off, why] = _win_offline({true, "USB001", c.status, c.attributes});
    EXPECT_EQ(off, c.off) << c.why;
    EXPECT_EQ(why, c.why);
  }
  EXPECT_TRUE(_win_usb_port("USB001"));
  // Case and blanks are ignored, and the next line shows that USB may also stand inside a longer
  // port name.
  EXPECT_TRUE(_win_usb_port(" usb 002"));
  EXPECT_TRUE(_win_usb_port("DOT4_USB_003"));
  EXPECT_FALSE(_win_usb_port("IP_192.168.1.20"));
  EXPECT_FALSE(_win_usb_port(""));
}

// Sets the platform and loads win_printers.json as the spooler, so the Windows logic runs on
// recorded bits whatever system the tests run on.
class WindowsRecordedTest : public ::testing::Test {
 protected:
  void SetUp() override {
    set_platform_override("Windows");
    set_print_system_override(
        RecordedSpooler::from_file(std::string(VM_TEST_DATA) + "/plotter/win_printers.json"));
  }
  void TearDown() override {
    set_print_system_override(nullptr);
    set_platform_override("");
  }
};

// A queue is connected only if its port is a USB port and no offline bit is set. Office Laser
// fails on the port, so its detail has no reason in brackets; the two offline cutters name theirs.
TEST_F(WindowsRecordedTest, ConnectionStatusFromRecordedStatusBits) {
  struct Case {
    const char* queue;
    const char* state;
    const char* detail;
  } cases[] = {
      // paused is still on the cable: green for the pill
      {"USB Plotter", "connected", "USB Plotter on USB001 (online)"},
      {"Vinyl Cutter", "disconnected", "Vinyl Cutter on USB002 (work-offline)"},
      {"Summa D60", "disconnected", "Summa D60 on USB003 (offline)"},
      {"Office Laser", "disconnected", "Office Laser on IP_192.168.1.20"},
  };
  for (const auto& c : cases) {
    Json s = connection_status(c.queue);
    EXPECT_EQ(s["state"], c.state) << c.queue;
    EXPECT_EQ(s["detail"], c.detail) << c.queue;
    EXPECT_EQ(s["printer"], c.queue);
    // The flag must agree with the state word, as both describe the same reading.
    EXPECT_EQ(s["connected"], std::string(c.state) == "connected");
    EXPECT_EQ(s["checking"], false);
  }
}

// A pause does not cut the cable, so the USB check still passes; it is the queue check that fails,
// and one failed check is enough to make the whole diagnosis not ok.
TEST_F(WindowsRecordedTest, DiagnosisOfAPausedQueueFailsOnlyTheQueueCheck) {
  Json d = diagnose("USB Plotter");
  EXPECT_EQ(d["ok"], false);
  EXPECT_EQ(d["os"], "Windows");
  // Stops here if the count is wrong, before the checks are read by index.
  ASSERT_EQ(d["checks"].size(), 3u);
  EXPECT_EQ(d["checks"][0]["title"], "USB device present");
  EXPECT_EQ(d["checks"][0]["ok"], true);
  EXPECT_EQ(d["checks"][0]["detail"], "USB Plotter on USB001");
  EXPECT_EQ(d["checks"][1]["title"], "Print queue exists and is idle");
  EXPECT_EQ(d["checks"][1]["ok"], false);
  EXPECT_EQ(d["checks"][1]["detail"], "USB Plotter is paused.");
  EXPECT_EQ(d["checks"][1]["fix"][2],
            "Right-click the printer \u2192 See what's printing, then resume if paused.");
  EXPECT_EQ(d["checks"][2]["title"], "Looks RAW / HP-GL");
  EXPECT_EQ(d["checks"][2]["detail"], "USB port (USB001)");
}

// An offline bit shows in both the USB and the queue check, each with its own wording. The network
// queue is the other way round: the queue itself is fine, while its port fails the USB and the RAW
// checks. The last queue passes everything, so its diagnosis is ok as a whole.
TEST_F(WindowsRecordedTest, DiagnosisDetailsForOfflineAndNetworkQueues) {
  Json off = diagnose("Vinyl Cutter");
  EXPECT_EQ(off["checks"][0]["detail"], "Vinyl Cutter USB port USB002 reports work-offline.");
  EXPECT_EQ(off["checks"][1]["detail"], "Vinyl Cutter is work-offline \u2014 not idle.");
  Json net = diagnose("Office Laser");
  EXPECT_EQ(net["checks"][0]["detail"], "Office Laser is not on a USB00x port (IP_192.168.1.20).");
  EXPECT_EQ(net["checks"][1]["detail"], "Office Laser exists and is online.");
  EXPECT_EQ(net["checks"][2]["ok"], false);
  EXPECT_EQ(net["checks"][2]["detail"],
            "Does not look like a RAW HP-GL USB cutter (IP_192.168.1.20)");
  Json good = diagnose("Graphtec CE6000");
  EXPECT_EQ(good["ok"], true);
  EXPECT_EQ(good["checks"][1]["detail"], "Graphtec CE6000 exists and is online.");
}

// The one listed queue is a laser printer without a hint, so it must not step in for the saved
// one. The status keeps the saved name, so the user sees which queue is gone, and the answer is
// the same on three platforms.
TEST(StatusTest, ASavedQueueThatVanishedIsDisconnectedUnderItsOwnName) {
  set_print_system_override(
      std::make_shared<RecordedSpooler>(std::vector<RecordedQueue>{{"HP LaserJet", "ipp://x/ipp"}}));
  for (const char* platform : {"Windows", "Mac", "Linux"}) {
    set_platform_override(platform);
    Json s = connection_status("Old Cutter");
    EXPECT_EQ(dump_reply(s),
              R"({"connected": false, "checking": false, "state": "disconnected", )"
              R"("printer": "Old Cutter", "detail": "No plotter queue"})")
        << platform;
    // With no saved name and nothing detected, the printer is null rather than an empty string.
    EXPECT_EQ(connection_status("")["printer"], nullptr);
  }
  set_platform_override("Mac");
  Json d = diagnose("Old Cutter");
  // The diagnosis differs from the status here: it names no printer, as there is no queue to
  // inspect.
  EXPECT_EQ(d["printer"], nullptr);
  EXPECT_EQ(d["checks"][1]["detail"],
            "No print queue for the cutter. Add a RAW HP-GL vinyl/tint cutter queue and pick it in "
            "Admin.");
  EXPECT_EQ(d["checks"][2]["detail"], "No queue to inspect for RAW/HP-GL.");
  set_print_system_override(nullptr);
  set_platform_override("");
}

// Each platform's advice must avoid the menus of the others: the Linux lists, for example, may not
// mention System Settings or Devices and Printers, but must name the CUPS page and the
// command-line tools.
TEST(FixListTest, EachSystemGetsItsOwnFixes) {
  struct Case {
    const char* platform;
    std::vector<const char*> first;  // the first text of the USB, queue and RAW lists
    std::vector<const char*> absent, present;
  } cases[] = {
      {"Windows",
       {"Seat the USB cable on the cutter and the PC.", "Open Devices and Printers.",
        "Add the cutter in Devices and Printers as Generic / Text Only."},
       {"Mac", "System Settings"},
       {}},
      {"Mac",
       {"Seat the USB cable on the cutter and the Mac.",
        "Open System Settings \u2192 Printers & Scanners.",
        "The queue connection should be usb://\u2026 (USB), not AirPrint/IPP for a laser."},
       {"localhost:631", "Devices and Printers"},
       {}},
      {"Linux",
       {"Seat the USB cable on the cutter and the computer.",
        "Open the CUPS web page at http://localhost:631 \u2192 Printers.",
        "The queue device should be usb://\u2026 (USB), not ipp:// for a network printer."},
       {"Mac", "System Settings", "Printers & Scanners", "AirPrint", "Devices and Printers"},
       {"http://localhost:631", "lpstat -v", "lpstat -p", "lpstat -o", "lp group", "USB cable",
        "lp -o raw"}},
  };
  for (const auto& c : cases) {
    set_platform_override(c.platform);
    // Built after the platform is set, because the lists depend on it.
    Json lists[] = {_fix_usb(), _fix_queue(), _fix_raw()};
    std::string all;
    for (int i = 0; i < 3; ++i) {
      ASSERT_EQ(lists[i].size(), 4u) << c.platform;
      EXPECT_EQ(lists[i][0], c.first[i]) << c.platform;
      // The texts are joined so that a word may stand in any of the three lists; the newline keeps
      // a match from running across two texts.
      for (const auto& t : lists[i]) all += t.get<std::string>() + "\n";
    }
    for (const char* word : c.absent) EXPECT_EQ(all.find(word), std::string::npos) << c.platform << ": " << word;
    for (const char* word : c.present) EXPECT_NE(all.find(word), std::string::npos) << c.platform << ": " << word;
  }
  set_platform_override("");
}

// A clear counts as done only if no job is left and no step failed. With 2 jobs before and 0
// after, 2 were canceled; with 1 left, the message says so even though the commands all returned
// 0. In the last case the queue is empty, but two failed steps still make it a failure.
TEST(ClearMessageTest, AClearThatDidNotWorkNeverReadsAsDone) {
  auto step = [](const char* cmd, int rc, const char* out) {
    return Json{{"cmd", cmd}, {"rc", rc}, {"out", out}};
  };
  Json ok3 = Json::array({step("cancel -a Q", 0, ""), step("cupsenable Q", 0, ""),
                          step("cupsaccept Q", 0, "")});
  // Holds both shapes of a failed step: one that ran and returned a nonzero status with output,
  // and one that only has an error text because it timed out. The message joins them and drops the
  // full stop from the tool's own output.
  Json refused = Json::array({step("cancel -a Q", 0, ""),
                              step("cupsenable Q", 1, "cupsenable: Forbidden."),
                              Json{{"cmd", "cupsaccept Q"}, {"error", "cupsaccept timed out after 8 s"}}});
  struct Case {
    size_t before, after;
    Json steps;
    const char* want;
  } cases[] = {
      {2, 0, ok3, "Cleared Q: 2 job(s) canceled \u00b7 queue enabled."},
      {0, 0, ok3, "Cleared Q: 0 job(s) canceled \u00b7 queue enabled."},
      {2, 1, ok3, "Could not fully clear Q: 1 job(s) still waiting."},
      {1, 0, refused,
       "Could not fully clear Q: cupsenable Q failed with exit status 1: cupsenable: Forbidden "
       "\u00b7 cupsaccept timed out after 8 s."},
  };
  for (const auto& c : cases) EXPECT_EQ(_clear_message("Q", c.before, c.after, c.steps), c.want);
}

// A USB address decides first, so even a Brother passes at this point. A network scheme comes next
// and fails a queue despite the cutter-like name Plotter Net. Only then does the name count, with
// a different wording for file: URIs and other ones. What is left fails, and the detail shows the
// name when there is no URI.
TEST(RawCheckTest, RulesInOrder) {
  struct Case {
    const char* name;
    const char* uri;
    bool ok;
    const char* detail;
  } cases[] = {
      {"Shop", "usb://Brother/HL", true, "USB device URI (usb://Brother/HL)"},
      {"Shop", "usb 003", true, "USB port (usb 003)"},
      {"Laser", "ipps://printer.local/ipp", false,
       "Network/driver queue, not RAW USB HP-GL (ipps://printer.local/ipp)"},
      {"Plotter Net", "http://10.0.0.2/cutter", false,
       "Network/driver queue, not RAW USB HP-GL (http://10.0.0.2/cutter)"},
      {"Office_GCC_Expert", "file:///dev/null", true, "Cutter-like RAW queue (Office_GCC_Expert)"},
      {"Office_GCC_Expert", "///tmp/out", true, "Cutter-like queue (Office_GCC_Expert)"},
      {"Brother", "", false, "Does not look like a RAW HP-GL USB cutter (Brother)"},
  };
  for (const auto& c : cases) {
    CheckResult r = _looks_raw_hpgl(c.name, c.uri);
    EXPECT_EQ(r.ok, c.ok) << c.uri;
    EXPECT_EQ(r.detail, c.detail);
  }
}

}  // namespace
}  // namespace vm::testing
