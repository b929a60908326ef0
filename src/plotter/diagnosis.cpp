/*
 * Diagnoses the path from the computer to the cutter and pairs each finding with repair steps for
 * the current system. plotter_diagnose settles which queue to prefer, diagnose resolves it to a
 * listed queue and runs the three checks on it, and check_record turns each CheckResult into JSON.
 * The checks do not depend on each other's results, so a failed one does not stop the next.
 * Afterwards the shared plotter status is marked outdated. The print system is asked again at
 * several points, so one diagnosis is not a single snapshot.
 */
#include "plotter/diagnosis.h"

#include "core/text.h"
#include "plotter/discovery.h"
#include "plotter/monitor.h"
#include "plotter/plotter.h"
#include "plotter/queue.h"
#include "plotter/settings.h"
#include "plotter/status.h"
#include "plotter/usb_probes.h"

#include <fmt/format.h>

#include <optional>

namespace vm {
namespace {

bool contains(const std::string& hay, std::string_view needle) {
  return hay.find(needle) != std::string::npos;
}

std::string or_text(const std::string& s, const char* fallback) { return s.empty() ? fallback : s; }

Json list_of(std::initializer_list<const char*> items) {
  Json out = Json::array();
  for (const char* i : items) out.push_back(i);
  return out;
}

// The fix list is attached to passed checks too, so a reader must look at `ok` first.
// `jobs_waiting` is left out when it is 0; a missing key means no count was reported, not that the
// record is broken.
Json check_record(const char* title, const CheckResult& r, Json fix) {
  Json rec{{"ok", r.ok}, {"title", title}, {"detail", r.detail}, {"fix", std::move(fix)}};
  if (r.jobs_waiting > 0) rec["jobs_waiting"] = r.jobs_waiting;
  return rec;
}

}  // namespace

// The three fix lists test Windows first, then "not Mac", so any other platform gets the Linux
// texts. os_name() decides in the same order, which keeps the fixes in step with the `os` field of
// the reply.
Json _fix_usb() {
  if (is_windows())
    return list_of({"Seat the USB cable on the cutter and the PC.", "Power the cutter on.",
                    "Open Devices and Printers and look for the cutter.",
                    "The port should be USB001 / USB00x, and the printer must not show Offline."});
  if (!is_mac())
    return list_of({"Seat the USB cable on the cutter and the computer.",
                    "Power the cutter on and wait until it finishes booting.",
                    "Run lpstat -v in a terminal: the cutter queue should show a usb:// device.",
                    "Plugged in, the cutter appears as /dev/usb/lp0 (group lp); a user who "
                    "sends to it directly must be in the lp group."});
  return list_of({"Seat the USB cable on the cutter and the Mac.",
                  "Power the cutter on and wait until it finishes booting.",
                  "Open System Settings \u2192 Printers & Scanners and confirm a USB cutter is "
                  "listed.",
                  "Add the cutter as a RAW queue (not a printer driver that rasterizes)."});
}

Json _fix_queue() {
  if (is_windows())
    return list_of({"Open Devices and Printers.", "Confirm the cutter queue exists and is not paused.",
                    "Right-click the printer \u2192 See what's printing, then resume if paused.",
                    "Status must not be Offline \u2014 re-plug USB if the queue vanished."});
  if (!is_mac())
    return list_of({"Open the CUPS web page at http://localhost:631 \u2192 Printers.",
                    "Select the cutter queue \u2014 it must exist, be idle and accept jobs.",
                    "Run lpstat -p in a terminal to see whether the queue is enabled, and "
                    "lpstat -o to list the jobs waiting in it.",
                    "If the queue is stopped or holds jobs, clear it here, or resume it on the "
                    "CUPS page (Resume Printer)."});
  return list_of({"Open System Settings \u2192 Printers & Scanners.",
                  "Select the cutter queue \u2014 it must exist and not be paused or offline.",
                  "If it is missing, add a RAW printer for the USB cutter.",
                  "If the queue is paused, resume it."});
}

Json _fix_raw() {
  if (is_windows())
    return list_of({"Add the cutter in Devices and Printers as Generic / Text Only.",
                    "Use the RAW protocol, not a GDI inkjet driver.",
                    "Set the port to USB00x (USB001, USB002, \u2026).",
                    "Do not leave the printer Offline."});
  if (!is_mac())
    return list_of({"The queue device should be usb://\u2026 (USB), not ipp:// for a network "
                    "printer.",
                    "Add the cutter on the CUPS web page http://localhost:631 (Administration "
                    "\u2192 Add Printer) as a RAW queue.",
                    "Choose Raw as the make and model; do not pick an inkjet or laser driver.",
                    "Send uses RAW HP-GL (lp -o raw)."});
  return list_of({"The queue connection should be usb://\u2026 (USB), not AirPrint/IPP for a laser.",
                  "Add the cutter in System Settings \u2192 Printers & Scanners as a RAW queue.",
                  "Do not pick an inkjet or laser driver.", "Send uses RAW HP-GL (lp -o raw)."});
}

// On Windows the queue is the way to the device, so without one the check fails at once. Elsewhere
// a chosen queue is judged by its URI and state, and with no queue a Mac is still probed for the
// bare device.
CheckResult _usb_device_check(const std::string& printer) {
  if (is_windows()) {
    if (printer.empty())
      return {false,
              "No cutter queue selected or detected. Plug in the USB cutter (USB00x) and pick it "
              "in Admin."};
    // One reading of the printer's record serves both the port and the offline test.
    WinPrinterInfo info = _win_printer_info(printer);
    std::string port = _win_port(printer, info);
    if (!_win_usb_port(port))
      return {false,
              fmt::format("{} is not on a USB00x port ({}).", printer, or_text(port, "no port"))};
    auto [off, why] = _win_offline(info);
    if (off) return {false, fmt::format("{} USB port {} reports {}.", printer, port, why)};
    return {true, fmt::format("{} on {}", printer, port)};
  }
  if (!printer.empty()) {
    std::string uri = printer_port(printer);
    std::string low = lower(uri);
    if (contains(low, "usb://") || low.rfind("usb", 0) == 0) {
      // Linux comes through here too, since Windows has already returned: the helper serves both
      // CUPS systems. Any state other than "connected" fails the check.
      QueueState s = _mac_queue_state(printer);
      return {s.state == "connected", s.detail};
    }
    // Linux has no Printers & Scanners; lpstat -v shows the device there.
    return {false, fmt::format("Selected queue {} is not USB ({}). A vinyl cutter should show "
                               "usb:// in {}.",
                               printer, or_text(uri, "no uri"),
                               is_mac() ? "Printers & Scanners" : "lpstat -v")};
  }
  // A pass here means a device is plugged in although no queue was found. The diagnosis as a whole
  // still fails, because _queue_check refuses an empty name; the detail text therefore leads the
  // shop on to picking or adding a queue.
  if (is_mac()) {
    std::vector<std::string> live = _mac_live_usb_uris();
    if (!live.empty())
      return {true, fmt::format("USB printer-class device present ({} live URI). Pick the RAW "
                                "cutter queue in Admin.",
                                live.size())};
    if (_mac_usb_printer_present())
      return {true,
              "USB printer-class device present. Add a RAW queue in System Settings \u2192 "
              "Printers & Scanners, then pick it in Admin."};
    return {false, "No USB cutter detected. Check the cable and that the cutter is powered on."};
  }
  return {false, "No USB cutter detected."};
}

CheckResult _queue_check(const std::string& printer) {
  if (printer.empty())
    return {false,
            "No print queue for the cutter. Add a RAW HP-GL vinyl/tint cutter queue and pick it in "
            "Admin."};
  if (is_windows()) {
    // _name_in ignores case when there is no exact match, so "usb plotter" counts as listed when
    // the system spells it "USB Plotter".
    if (!_name_in(list_printers(), printer))
      return {false, fmt::format("Queue {} is not in Devices and Printers.", printer)};
    WinPrinterInfo info = _win_printer_info(printer);
    if (!info.found) return {false, fmt::format("Could not open queue {}.", printer)};
    auto [off, why] = _win_offline(info);
    if (off) return {false, fmt::format("{} is {} \u2014 not idle.", printer, why)};
    // The status is a set of bits, so paused is tested with a mask and is found even when other
    // bits are set.
    if (info.status & _PRINTER_STATUS_PAUSED) return {false, fmt::format("{} is paused.", printer)};
    return {true, fmt::format("{} exists and is {}.", printer, why)};
  }
  // Under CUPS two things must hold: the queue is enabled and nothing waits in it. An enabled
  // queue with 2 jobs fails with "but has 2 job(s)", a disabled one with "and has 2 job(s)".
  QueueEnabled en = _mac_queue_enabled(printer);
  // Idle means no job waits: a held or stuck job would sit in front of the next cut.
  size_t jobs = _pending_jobs(printer).size();
  if (jobs == 0) return {en.enabled, fmt::format("{} is {}.", printer, en.why)};
  // The third value fills jobs_waiting, which check_record passes on to the reply; the other
  // results of this check leave it at 0.
  return {false,
          fmt::format("{} is {} {} {} job(s) waiting in it. Clear the queue to cancel them.",
                      printer, en.why, en.enabled ? "but has" : "and has", jobs),
          jobs};
}

// Judges by name and port text alone, without asking the queue anything. The order matters: firm
// signs of USB pass first, network schemes fail next, and the hint words in the name or port are
// the last resort.
CheckResult _looks_raw_hpgl(const std::string& name, const std::string& uri) {
  if (name.empty()) return {false, "No queue to inspect for RAW/HP-GL."};
  std::string low = lower(uri);
  if (contains(low, "usb://")) return {true, fmt::format("USB device URI ({})", uri)};
  std::string compacted;
  for (char c : upper(uri))
    if (!is_blank_char(c)) compacted += c;
  // Blanks are dropped and case is raised first, so "usb 001" becomes "USB001" and passes on the
  // digit at index 3. A bare "USB" does not: the size test refuses it and also guards that index.
  if (compacted.size() > 3 && compacted.rfind("USB", 0) == 0 && compacted[3] >= '0' &&
      compacted[3] <= '9')
    return {true, fmt::format("USB port ({})", uri)};
  if (is_windows() && _win_usb_port(uri)) return {true, fmt::format("Windows USB port ({})", uri)};
  for (const char* scheme : {"ipp://", "ipps://", "dnssd://", "http://"})
    if (contains(low, scheme))
      return {false, fmt::format("Network/driver queue, not RAW USB HP-GL ({})",
                                 uri.empty() ? name : uri)};
  bool cutter = _plotter_like(name, uri);
  // Both cutter-like results pass; the extra signs in the port just change the detail text.
  if (cutter && (contains(low, "usb") || contains(low, "raw") || low.rfind("file:", 0) == 0))
    return {true, fmt::format("Cutter-like RAW queue ({})", name)};
  if (cutter) return {true, fmt::format("Cutter-like queue ({})", name)};
  std::string shown = !uri.empty() ? uri : !name.empty() ? name : "no queue";
  return {false, fmt::format("Does not look like a RAW HP-GL USB cutter ({})", shown)};
}

// find_printer may settle on another queue when `preferred` is not listed, so the reply names the
// queue that was really checked, or null when there was none.
Json diagnose(std::string_view preferred) {
  std::optional<std::string> found = find_printer(preferred);
  std::string printer = found.value_or("");
  std::string uri = printer.empty() ? "" : printer_port(printer);
  Json checks = Json::array();
  checks.push_back(check_record("USB device present", _usb_device_check(printer), _fix_usb()));
  checks.push_back(
      check_record("Print queue exists and is idle", _queue_check(printer), _fix_queue()));
  checks.push_back(check_record("Looks RAW / HP-GL", _looks_raw_hpgl(printer, uri), _fix_raw()));
  // One failed check makes the whole diagnosis fail.
  bool ok = true;
  for (const auto& c : checks) ok = ok && c["ok"].get<bool>();
  return Json{{"ok", ok},
              {"printer", found ? Json(printer) : Json(nullptr)},
              {"os", os_name()},
              {"checks", checks}};
}

Json plotter_diagnose(std::string_view preferred) {
  // A preference of blanks alone counts as none and falls back to the saved queue.
  std::string queue = trim(preferred);
  if (queue.empty()) queue = saved_plotter_queue();
  Json d = diagnose(queue);
  // The shop looked at the cutter: the header shows what the diagnosis saw, not an older reading.
  refresh_plotter_status();
  // Stays null when everything passed; otherwise the loop stops at the earliest failure and copies
  // its whole record, fixes included.
  Json first = nullptr;
  for (const auto& c : d["checks"])
    if (!c["ok"].get<bool>()) {
      first = c;
      break;
    }
  // `ok` says that the diagnosis ran; whether the cutter passed is in `all_passed`.
  return Json{{"ok", true},         {"all_passed", d["ok"]}, {"printer", d["printer"]},
              {"os", d["os"]},      {"checks", d["checks"]}, {"first_failure", first}};
}

}  // namespace vm
