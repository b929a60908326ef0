/*
 * Turns a queue name into one connection record by combining what the print system says of the
 * queue with what is seen on the USB cable. Both connection_status forms pick the queue through
 * find_printer and meet in status_of, differing in where the port comes from. On Windows the
 * spooler's flags are judged first and then the port name; elsewhere the lpstat answer, the back
 * end's live URIs and the serial probe are weighed together in _mac_queue_state. No reading is
 * kept between calls.
 */
#include "plotter/status.h"

#include "core/text.h"
#include "plotter/discovery.h"
#include "plotter/usb_probes.h"

#include <fmt/format.h>

#include <optional>

namespace vm {
namespace {

// Case counts here, so callers fold the text to lower or upper case first.
bool contains(const std::string& hay, std::string_view needle) {
  return hay.find(needle) != std::string::npos;
}

// Both flags derive from the state word, so at most one is true and neither can contradict it.
Json status_record(const std::string& state, const Json& printer, const std::string& detail) {
  return Json{{"connected", state == "connected"},
              {"checking", state == "connecting"},
              {"state", state},
              {"printer", printer},
              {"detail", detail}};
}

std::string or_text(const std::string& s, const char* fallback) { return s.empty() ? fallback : s; }

}  // namespace

QueueEnabled _queue_enabled_from_text(std::string_view lpstat_p) {
  std::string out = lower(lpstat_p);
  if (contains(out, "disabled")) return {false, "disabled"};
  if (contains(out, "is idle") || contains(out, "is printing") || contains(out, "enabled"))
    return {true, "online"};
  // Must come before the catch-all below, which would read an "unknown printer" message as a
  // present queue.
  if (contains(out, "unknown printer") || contains(out, "non-existent")) return {false, "missing"};
  // Text in some other wording still counts as an enabled queue; blank output does not.
  if (!trim(out).empty()) return {true, "present"};
  return {false, "missing"};
}

QueueEnabled _mac_queue_enabled(const std::string& name) {
  if (name.empty()) return {false, "no queue"};
  // A refused name never reaches the command line and reads the same as a queue that does not
  // exist.
  if (!_safe_queue_arg(name)) return {false, "missing"};
  return _queue_enabled_from_text(_run({"lpstat", "-p", name}, 2.0));
}

QueueState _mac_queue_state(const std::string& name) {
  if (name.empty()) return {"disconnected", "no queue"};
  return _mac_queue_state(name, printer_port(name));
}

QueueState _mac_queue_state(const std::string& name, const std::string& uri) {
  if (name.empty()) return {"disconnected", "no queue"};
  QueueEnabled en = _mac_queue_enabled(name);
  std::string low = lower(uri);
  bool usb_like = contains(low, "usb://") || low.rfind("usb", 0) == 0;
  if (!usb_like) {
    if (en.enabled) return {"disconnected", fmt::format("{} not USB ({})", name, or_text(uri, "no uri"))};
    return {"disconnected", fmt::format("{} {}", name, en.why)};
  }
  std::vector<std::string> live_uris = _mac_live_usb_uris();
  std::string serial = _uri_serial(uri);
  bool serial_seen = !serial.empty() && _usb_serial_seen(serial);
  // Filled on first use, so a reading that never asks for the printer-class check does not pay for
  // it.
  std::optional<bool> present_cache;
  auto present = [&] {
    if (!present_cache) present_cache = _usb_printer_present();
    return *present_cache;
  };
  bool live = _uri_matches(uri, live_uris);
  // Debian installs the USB back end for root only; a desktop user then reads the cable from
  // sysfs: the URI's serial on a device beside a printer-class interface.
  if (!live && !is_mac() && !_usb_backend_runnable()) live = serial_seen && present();

  if (live && en.enabled) {
    // The URI match ignores the query, so two cutters of one model look alike: a queue for
    // ?serial=A1 also matches a plugged-in ?serial=B2. The serial probe tells them apart. A URI
    // without a serial passes on the match alone.
    if (!serial.empty() && !serial_seen) {
      // No printer-class device at all reads as unplugged; if there is one, another device may be
      // on the cable and the detail names the serial instead.
      if (!present()) return {"disconnected", fmt::format("{} USB unplugged ({})", name, uri)};
      return {"disconnected", fmt::format("{} USB serial missing ({})", name, serial)};
    }
    return {"connected", fmt::format("{} USB live", name)};
  }
  if (live) return {"connecting", fmt::format("{} USB seen but queue {}", name, en.why)};
  // The serial can show up before the back end lists the URI; this is the freshly plugged case,
  // reported as connecting.
  if (en.enabled && serial_seen) return {"connecting", fmt::format("{} USB appearing", name)};
  return {"disconnected", fmt::format("{} USB unplugged ({})", name, uri)};
}

std::pair<bool, std::string> _mac_queue_live(const std::string& name) {
  // A queue that is still connecting gives false here, with its detail kept.
  QueueState s = _mac_queue_state(name);
  return {s.state == "connected", s.detail};
}

WinPrinterInfo _win_printer_info(const std::string& name) {
  if (name.empty()) return {};
  return print_system()->printer_info(name);
}

bool _win_usb_port(std::string_view port) {
  std::string up = upper(port);
  // Blanks are dropped for the prefix test, so "U SB001" passes as well as "USB001"; the second
  // test finds USB anywhere in the name.
  std::string compacted;
  for (char c : up)
    if (!is_blank_char(c)) compacted += c;
  return compacted.rfind("USB", 0) == 0 || contains(up, "USB");
}

// The values are bit flags that can be set together, and the first hit gives the reason: status
// 0x82 holds both offline (0x80) and error (0x2) and reads "offline".
std::pair<bool, std::string> _win_offline(const WinPrinterInfo& info) {
  if (info.attributes & _PRINTER_ATTRIBUTE_WORK_OFFLINE) return {true, "work-offline"};
  if (info.status & _PRINTER_STATUS_OFFLINE) return {true, "offline"};
  if (info.status & _PRINTER_STATUS_ERROR) return {true, "error"};
  if (info.status & _PRINTER_STATUS_NOT_AVAILABLE) return {true, "not-available"};
  return {false, "online"};
}

std::string _win_port(const std::string& printer, const WinPrinterInfo& info) {
  if (!info.port.empty()) return info.port;
  return printer_port(printer);
}

namespace {

// `port_of` gives a queue's port: a lookup of its own, or the listing's.
template <typename PortOf>
Json status_of(const std::optional<std::string>& printer, std::string_view preferred,
               PortOf&& port_of) {
  if (!printer) {
    // With no queue found, the record names the one asked for, or null when there was no
    // preference.
    Json asked = preferred.empty() ? Json(nullptr) : Json(std::string(preferred));
    return status_record("disconnected", asked, "No plotter queue");
  }
  const std::string& name = *printer;
  if (is_windows()) {
    WinPrinterInfo info = _win_printer_info(name);
    // The port lookup runs only when the spooler gave no port.
    std::string port = !info.port.empty() ? info.port : port_of(name);
    auto [off, why] = _win_offline(info);
    // Flags come before the port, since a USB port name alone does not show that the cutter is
    // reachable. This branch never yields "connecting".
    if (off)
      return status_record("disconnected", name,
                           fmt::format("{} on {} ({})", name, or_text(port, "(none)"), why));
    if (_win_usb_port(port))
      return status_record("connected", name, fmt::format("{} on {} ({})", name, port, why));
    return status_record("disconnected", name,
                         fmt::format("{} on {}", name, or_text(port, "(none)")));
  }
  QueueState s = _mac_queue_state(name, port_of(name));
  return status_record(s.state, name, s.detail);
}

}  // namespace

Json connection_status(std::string_view preferred) {
  return status_of(find_printer(preferred), preferred,
                   [](const std::string& name) { return printer_port(name); });
}

Json connection_status(const QueueListing& listing, std::string_view preferred) {
  return status_of(find_printer(listing, preferred), preferred,
                   [&](const std::string& name) { return listing.port(name); });
}

}  // namespace vm
