// Choosing the cutter's queue, the hint words, the listing parsers and the send's failures.
#include "app_shell/errors.h"
#include "app_shell/state.h"
#include "core/fs.h"
#include "plotter/discovery.h"
#include "plotter/print_system.h"
#include "recorded_spooler.h"

#include <gtest/gtest.h>

namespace vm::testing {
namespace {

// Runs the queue choice, the listing parsers and the raw send on queues held in memory. Tests that
// need queues hand them to use(), which installs them as the print system for the free functions,
// and then check the answers, or the counters and sent jobs the fake keeps. The parser tests pass
// their text straight in. Both overrides, print system and platform, outlive a test object, so
// TearDown puts them back and the next test starts from the real ones.
class DiscoveryTest : public ::testing::Test {
 protected:
  void TearDown() override {
    set_print_system_override(nullptr);
    set_platform_override("");
  }
  // Returns the very object it installs, so a test can read port_lookups, listings and sent after
  // the calls it checks.
  std::shared_ptr<RecordedSpooler> use(std::vector<RecordedQueue> queues) {
    auto s = std::make_shared<RecordedSpooler>(std::move(queues));
    set_print_system_override(s);
    return s;
  }
};

// The cases pin the order of the rules: the preferred name, exact before any case; then a queue
// called USB Plotter in any case; then the first queue with a hint word in its name or port. A
// preferred name that is not listed is not handed back, which the last case shows with an empty
// listing.
TEST_F(DiscoveryTest, FindPrinterTakesTheFirstRuleThatYieldsAQueue) {
  struct Case {
    std::vector<RecordedQueue> queues;
    const char* preferred;
    const char* want;  // nullptr: no queue
  } cases[] = {
      // rule 2 in the system's spelling
      {{{"HP LaserJet", "ipp://10.0.0.5/ipp"}, {"usb plotter", "USB001"}}, "", "usb plotter"},
      // rule 1 ignoring case, then exact before case-insensitive
      {{{"USB_Plotter", "USB001"}}, "usb_plotter", "USB_Plotter"},
      {{{"USB_Plotter", "USB001"}, {"usb_plotter", "USB002"}}, "usb_plotter", "usb_plotter"},
      // a vanished preference falls through; rule 2 comes before the hint rule
      {{{"Graphtec CE6000", "USB001"}, {"USB Plotter", "USB002"}}, "Gone Cutter", "USB Plotter"},
      // the port alone makes a queue qualify
      {{{"Office", "ipp://10.0.0.5/ipp"}, {"Front Desk", "usb://VEVOR/B1350?serial=1"}}, "",
       "Front Desk"},
      {{{"HP LaserJet", "ipp://10.0.0.5/ipp"}}, "", nullptr},
      {{}, "USB Plotter", nullptr},
  };
  for (auto& c : cases) {
    use(c.queues);
    auto got = find_printer(c.preferred);
    // A null want means that no queue may be found; that branch also prints the queue that came
    // back against expectation.
    if (c.want)
      EXPECT_EQ(got.value_or("<none>"), c.want) << c.preferred;
    else
      EXPECT_FALSE(got.has_value()) << c.preferred << " gave " << got.value_or("");
  }
}

// Name and port are judged queue by queue, not all names first, or Shop Plotter would win by its
// name. Office costs one lookup and fails, Desk costs the second and qualifies by its port, so the
// count is 2 and the last two queues are not asked for a port.
TEST_F(DiscoveryTest, HintSearchStopsAtTheFirstPortThatQualifies) {
  auto s = use({{"Office", "ipp://10.0.0.5/ipp"}, {"Desk", "usb://Roland/GX-24"},
                {"Shop Plotter", "USB003"}, {"Back", "LPT1:"}});
  EXPECT_EQ(find_printer("").value_or(""), "Desk");
  EXPECT_EQ(s->port_lookups, 2);
}

// The misses matter as much as the hits: HP LaserJet and the Brother HL port come close to the
// HP-GL hint but must not count as cutters. A hint is also found inside a percent-encoded port.
TEST_F(DiscoveryTest, PlotterLikeMatchesHintWordsInNameOrPort) {
  struct Case {
    const char* name;
    const char* port;
    bool want;
  } cases[] = {
      {"Office GCC Expert", "", true},      {"Front Desk", "usb://ROLAND/GX-24", true},
      {"VEVOR B 1350", "", true},           {"Shop", "usb://Maker/HP-GL%20Device", true},
      {"HP LaserJet", "ipp://10.0.0.5", false}, {"Brother", "usb://Brother/HL-L2350DW", false},
      {"", "", false},
  };
  for (const auto& c : cases) EXPECT_EQ(_plotter_like(c.name, c.port), c.want) << c.name;
}

// Only case is ignored. An underscore and a blank stay different, and an empty name finds nothing,
// so an unset preference cannot pick a queue.
TEST_F(DiscoveryTest, NameLookupKeepsTheSystemSpelling) {
  std::vector<std::string> names = {"Cutter", "USB_Plotter"};
  EXPECT_EQ(_name_in(names, "usb_PLOTTER").value_or(""), "USB_Plotter");
  EXPECT_FALSE(_name_in(names, "").has_value());
  EXPECT_FALSE(_name_in(names, "USB Plotter").has_value());
}

// The dumped text is compared, so the order of the keys counts as well as their values. Front Desk
// gets its hint from the port alone.
TEST_F(DiscoveryTest, QueueRowsCarryPortAndHintInListingOrder) {
  use({{"HP LaserJet", "ipp://10.0.0.5/ipp"}, {"Front Desk", "usb://VEVOR/B1350"}});
  EXPECT_EQ(dump_reply(list_queues()),
            R"([{"name": "HP LaserJet", "uri": "ipp://10.0.0.5/ipp", "hint": false}, )"
            R"({"name": "Front Desk", "uri": "usb://VEVOR/B1350", "hint": true}])");
}

TEST_F(DiscoveryTest, ListingParserIgnoresLinesThatDoNotNameAPrinter) {
  auto text = read_file(std::string(VM_TEST_DATA) + "/plotter/lpstat_p_mac.txt");
  // Stops the test when the fixture cannot be read, since the next statement dereferences the
  // optional.
  ASSERT_TRUE(text);
  EXPECT_EQ(_lpstat_printer_names(*text),
            (std::vector<std::string>{"Graphtec_CE6000", "Cutter", "USB_Plotter"}));
}

// The URI has colons of its own, so cutting at a later one would lose its scheme. Text without a
// colon is taken whole, and blanks and the newline at the ends are trimmed in both cases.
TEST_F(DiscoveryTest, PortParserSplitsAtTheFirstColonOnly) {
  EXPECT_EQ(_lpstat_device_uri("device for Cutter: usb://Roland/GX-24?serial=A1  \n"),
            "usb://Roland/GX-24?serial=A1");
  EXPECT_EQ(_lpstat_device_uri("  ///tmp/out.plt \n"), "///tmp/out.plt");
  EXPECT_EQ(_lpstat_device_uri(""), "");
}

// The line for ab:c also starts with "device for ab:", so ab must not take it and has to get its
// own later line. Of the two lines for Cutter the first one wins. Class_A appears only in an error
// message and so gets no entry.
TEST_F(DiscoveryTest, OneDeviceListingGivesEveryQueueItsOwnLine) {
  std::string out =
      "device for Cutter: usb://Roland/GX-24?serial=A1\n"
      "device for ab:c: socket://10.0.0.9:9100\n"
      "device for ab: ///tmp/ab.out\n"
      "device for all: ipp://10.0.0.5/all\n"
      "device for Cutter: ipp://later/line\n"
      "lpstat: Invalid destination name in list \"Class_A\".\n";
  std::map<std::string, std::string> uris =
      _lpstat_device_uris(out, {"Cutter", "ab", "ab:c", "all", "Class_A"});
  // each line read as a lookup of that queue alone reads it; a queue without a line is left out
  std::map<std::string, std::string> want = {
      {"Cutter", "usb://Roland/GX-24?serial=A1"},
      {"ab:c", _lpstat_device_uri("device for ab:c: socket://10.0.0.9:9100")},
      {"ab", "///tmp/ab.out"},
      {"all", "ipp://10.0.0.5/all"}};
  EXPECT_EQ(uris, want);
  // Here the whole line comes back with its prefix, not just the URI, and "all" is a queue name
  // like the others.
  EXPECT_EQ(_lpstat_own_device_line(out, "all").value_or(""), "device for all: ipp://10.0.0.5/all");
  EXPECT_FALSE(_lpstat_own_device_line(out, "Class_A").has_value());
}

TEST_F(DiscoveryTest, AListingReadOnceAnswersAsTheLookupsDo) {
  auto s = use({{"HP LaserJet", "ipp://10.0.0.5/ipp"}, {"Shop", "usb://Roland/GX-24"},
                {"Front Desk", "usb://VEVOR/B1350"}});
  QueueListing l = read_queue_listing();
  // Checked before the live lookups below, which may list the queues again and raise the count.
  EXPECT_EQ(s->listings, 1);
  EXPECT_EQ(dump_reply(list_queues(l)), dump_reply(list_queues()));
  // The three preferences stand for none, one that differs from a listed name only in case, and
  // one that is gone.
  for (const char* preferred : {"", "shop", "Gone"})
    EXPECT_EQ(find_printer(l, preferred), find_printer(preferred)) << preferred;
  // Pins a real answer, because the loop above would also pass if both forms were wrong in the
  // same way.
  EXPECT_EQ(find_printer(l, "").value_or(""), "Shop");
}

TEST_F(DiscoveryTest, SendGoesToTheGivenOrDetectedQueueUnchanged) {
  auto s = use({{"HP LaserJet", "ipp://x"}, {"USB Plotter", "USB001"}});
  // The length is given because the data holds a zero byte, where a plain C string would end: nine
  // characters of HP-GL, the zero and 0xff make 11.
  std::string data("IN;PU0,0;\0\xff", 11);
  EXPECT_EQ(send_raw(data, "Test Square", ""), "USB Plotter");
  // A name given by the caller is not checked against the listing; it goes to the print system as
  // it stands.
  EXPECT_EQ(send_raw(data, "Vellumark", "Not Listed"), "Not Listed");
  ASSERT_EQ(s->sent.size(), 2u);
  EXPECT_EQ(s->sent[0].data, data);
  EXPECT_EQ(s->sent[0].doc_name, "Test Square");
  EXPECT_EQ(s->sent[1].printer, "Not Listed");
}

// With no name given and none detected, the send throws UserError, and its text is pinned word for
// word. FAIL() leaves the test if nothing was thrown.
TEST_F(DiscoveryTest, SendWithoutAnyQueueFailsWithTheNoQueueMessage) {
  use({});
  EXPECT_FALSE(find_printer("").has_value());
  try {
    send_raw("IN;", "Vellumark", "");
    FAIL() << "no error";
  } catch (const UserError& e) {
    EXPECT_STREQ(e.what(),
                 "No plotter queue. Add a RAW HP-GL vinyl/tint cutter in CUPS (Mac) or as a "
                 "Windows RAW printer, then pick it in Admin. Not GDI, not inkjet.");
  }
}

// No spooler override is installed here, so the calls reach the program's own Windows branch:
// reading gives empty answers, while sending to a named queue throws.
TEST_F(DiscoveryTest, WindowsWithoutTheSpoolerListsNothingAndCannotSend) {
  set_platform_override("Windows");
  EXPECT_TRUE(is_windows());
  EXPECT_TRUE(list_printers().empty());
  EXPECT_EQ(printer_port("USB Plotter"), "");
  try {
    send_raw("IN;", "Vellumark", "USB Plotter");
    FAIL() << "no error";
  } catch (const std::runtime_error& e) {
    EXPECT_NE(std::string(e.what()).find("Win32 spooler"), std::string::npos) << e.what();
  }
  // Without a name the queue search comes first and finds nothing, so the caller gets the
  // UserError rather than the spooler's error.
  EXPECT_THROW(send_raw("IN;", "Vellumark", ""), UserError);
}

// win32 counts as Windows and is also reported under that name; Linux is neither of the two flags.
TEST_F(DiscoveryTest, PlatformWordsFollowTheSystemName) {
  struct Case {
    const char* platform;
    bool win, mac;
    const char* os;
  } cases[] = {{"Windows", true, false, "Windows"},
               {"win32", true, false, "Windows"},
               {"Mac", false, true, "Mac"},
               {"Linux", false, false, "Linux"}};
  for (const auto& c : cases) {
    set_platform_override(c.platform);
    EXPECT_EQ(is_windows(), c.win) << c.platform;
    EXPECT_EQ(is_mac(), c.mac) << c.platform;
    EXPECT_EQ(os_name(), c.os) << c.platform;
  }
}

}  // namespace
}  // namespace vm::testing
