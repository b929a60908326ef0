/*
 * Finds out whether a USB printer, a device URI or a serial number is on the cable. The probes
 * fetch text, from a tool through _run or from sysfs files, and pass it to parsing and matching
 * functions that work on whatever text they are given. The platform is chosen in
 * _usb_backend_path, _usb_printer_present and _usb_serial_seen. The only changeable shared state
 * is the three overrides, where empty means the platform's default; the getters return copies, so
 * the mutex is not held while a tool runs.
 */
#include "plotter/usb_probes.h"

#include "core/fs.h"
#include "core/text.h"
#include "plotter/discovery.h"
#include "plotter/print_system.h"

#include <unistd.h>

#include <mutex>
#include <regex>

namespace vm {
namespace {

// Guards the three overrides below.
std::mutex g_mutex;
std::string g_backend;
std::vector<std::string> g_ioreg;
std::filesystem::path g_sysfs;
// Built before main, so the status monitor's keeper thread never finds it destroyed at exit.
const std::regex g_printer_class("\"bInterfaceClass\"\\s*=\\s*7(?![0-9])");

// Strips quotes of either kind from both ends, whether or not they pair up.
std::string strip_quotes(std::string_view s) {
  size_t b = 0, e = s.size();
  while (b < e && (s[b] == '"' || s[b] == '\'')) ++b;
  while (e > b && (s[e - 1] == '"' || s[e - 1] == '\'')) --e;
  return std::string(s.substr(b, e - b));
}

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Percent-decoding; nullopt when an escape is malformed or the result is not UTF-8.
std::optional<std::string> percent_decode(std::string_view s) {
  std::string out;
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] != '%') {
      out += s[i];
      continue;
    }
    // Both hex digits must exist: "AB%4" has size 4 and its % at 2, so 2 + 2 >= 4 refuses it. A
    // "+" is left as it is, not read as a blank.
    if (i + 2 >= s.size()) return std::nullopt;
    int hi = hex_value(s[i + 1]), lo = hex_value(s[i + 2]);
    if (hi < 0 || lo < 0) return std::nullopt;
    out += static_cast<char>(hi * 16 + lo);
    // Steps over the two digits; the loop's own ++i then moves past the escape.
    i += 2;
  }
  if (!is_valid_utf8(out)) return std::nullopt;
  return out;
}

// Lets serials match across different punctuation: "AB-12 34" becomes "ab1234".
std::string compact(std::string_view s) {
  std::string out;
  for (char c : lower(s))
    if ((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')) out += c;
  return out;
}

// The text of a small sysfs attribute file, trimmed; "" when unreadable.
std::string read_attr(const std::filesystem::path& p) {
  auto s = read_file(p);
  // Sysfs values end in a newline, so without the trim "07" would never compare equal.
  return s ? trim(*s) : std::string();
}

}  // namespace

std::string _uri_key(std::string_view uri) {
  std::string key = lower(strip_quotes(trim(uri)));
  if (key.find(' ') != std::string::npos || key.find('\t') != std::string::npos) {
    if (key.find("://") != std::string::npos) {
      // A back-end line holds more than the URI, so the first word with a scheme is taken. Text
      // with blanks but no "://" stays whole.
      for (const auto& w : split_blank(key))
        if (w.find("://") != std::string::npos) {
          key = w;
          break;
        }
    }
  }
  size_t q = key.find('?');
  if (q != std::string::npos) key.resize(q);
  while (!key.empty() && key.back() == '/') key.pop_back();
  return key;
}

bool _uri_matches(std::string_view uri, const std::vector<std::string>& live) {
  std::string key = _uri_key(uri);
  // An empty key is contained in every string and would match any device, so it is refused here
  // and for the live URIs below.
  if (key.empty()) return false;
  for (const auto& l : live) {
    std::string lk = _uri_key(l);
    if (lk.empty()) continue;
    // Containment either way lets a URI with a longer path match its shorter form.
    if (lk == key || lk.find(key) != std::string::npos || key.find(lk) != std::string::npos)
      return true;
  }
  return false;
}

std::string _uri_serial(std::string_view uri) {
  // The parameter may follow "?" or any "&", also one that comes before the "?" or a second "?".
  for (size_t i = 0; i < uri.size(); ++i) {
    if (uri[i] != '?' && uri[i] != '&') continue;
    std::string_view rest = uri.substr(i + 1);
    // The name must directly follow the separator, so "?myserial=X" is passed over.
    if (!starts_with_icase(rest, "serial=")) continue;
    std::string_view raw = rest.substr(7);
    // With no further "&", find returns npos and the rest of the URI is kept. For
    // "?serial=A%201&interface=1" the raw value is "A%201", decoded to "A 1".
    raw = raw.substr(0, raw.find('&'));
    auto decoded = percent_decode(raw);
    // A value that cannot be decoded is used as written. The first serial parameter decides, even
    // when its value is empty.
    return decoded ? trim(*decoded) : trim(raw);
  }
  return "";
}

std::vector<std::string> _usb_backend_uris(std::string_view listing) {
  std::vector<std::string> uris;
  size_t start = 0;
  while (start < listing.size()) {
    size_t end = listing.find('\n', start);
    // The last line may lack a newline; start then moves past the end and the loop stops.
    if (end == std::string_view::npos) end = listing.size();
    std::string_view line = trim_view(listing.substr(start, end - start));
    start = end + 1;
    if (line.empty() || line.front() == '#') continue;
    for (const auto& w : split_blank(line))
      if (icontains(w, "usb://")) uris.push_back(w);
  }
  return uris;
}

bool _ioreg_shows_printer(std::string_view ioreg) {
  std::string text(ioreg);
  // The pattern refuses a digit after the 7, so a class of 70 is not taken for a printer.
  if (std::regex_search(text, g_printer_class)) return true;
  if (icontains(text, "usb printing support")) return true;
  return _looks_plotter_text(text);
}

bool _text_has_serial(std::string_view text, std::string_view serial) {
  std::string s = lower(trim(serial));
  // An empty serial would be found in any text, so it counts as not seen.
  if (s.empty() || text.empty()) return false;
  std::string low = lower(text);
  if (low.find(s) != std::string::npos) return true;
  std::string cs = compact(s);
  // Serial "AB-12" is found in "ab12" only in this form. A serial of punctuation alone compacts to
  // nothing and is refused for the same reason as an empty one.
  return !cs.empty() && compact(low).find(cs) != std::string::npos;
}

std::string _usb_backend_path() {
  {
    std::lock_guard<std::mutex> g(g_mutex);
    if (!g_backend.empty()) return g_backend;
  }
  return is_mac() ? _CUPS_USB_BACKEND : _LINUX_CUPS_USB_BACKEND;
}

void set_usb_backend_override(std::string path) {
  std::lock_guard<std::mutex> g(g_mutex);
  g_backend = std::move(path);
}

std::vector<std::string> _ioreg_command() {
  std::lock_guard<std::mutex> g(g_mutex);
  if (!g_ioreg.empty()) return g_ioreg;
  // -l prints the properties that hold the class and serial, and -w 0 keeps long lines from being
  // clipped, which could cut a serial short.
  return {"ioreg", "-p", "IOUSB", "-l", "-w", "0"};
}

void set_ioreg_command_override(std::vector<std::string> cmd) {
  std::lock_guard<std::mutex> g(g_mutex);
  g_ioreg = std::move(cmd);
}

std::filesystem::path _sysfs_usb_root() {
  std::lock_guard<std::mutex> g(g_mutex);
  return g_sysfs.empty() ? std::filesystem::path(_LINUX_SYSFS_USB) : g_sysfs;
}

void set_sysfs_usb_root_override(std::filesystem::path root) {
  std::lock_guard<std::mutex> g(g_mutex);
  g_sysfs = std::move(root);
}

bool _usb_backend_runnable() {
  std::string path = _usb_backend_path();
  std::error_code ec;
  // The file test is needed because access with X_OK also succeeds on a folder that may be
  // searched.
  return std::filesystem::is_regular_file(path, ec) && ::access(path.c_str(), X_OK) == 0;
}

// Used on Linux too, since the path is the platform's own.
std::vector<std::string> _mac_live_usb_uris() {
  std::string path = _usb_backend_path();
  std::error_code ec;
  if (!std::filesystem::exists(path, ec)) return {};
  return _usb_backend_uris(_run({path}, 2.0));
}

bool _mac_usb_printer_present() { return _ioreg_shows_printer(_run(_ioreg_command(), 2.0)); }

bool _mac_ioreg_has_serial(std::string_view serial) {
  // Checked first so that a blank serial does not start the tool.
  if (trim(serial).empty()) return false;
  std::string out = _run(_ioreg_command(), 2.0);
  if (trim(out).empty()) return false;
  return _text_has_serial(out, serial);
}

bool _linux_usb_printer_present() {
  std::error_code ec;
  // With the error code form, a missing folder gives an empty loop instead of an exception.
  for (const auto& entry : std::filesystem::directory_iterator(_sysfs_usb_root(), ec)) {
    // Device entries lack this file and read as "", so only interface entries can match. Sysfs
    // writes the class as two hex digits.
    if (read_attr(entry.path() / "bInterfaceClass") == "07") return true;
  }
  return false;
}

bool _linux_usb_has_serial(std::string_view serial) {
  if (trim(serial).empty()) return false;
  std::string text;
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator(_sysfs_usb_root(), ec)) {
    // Here it is the device entries that count; those without a serial add nothing to the text
    // searched below.
    std::string s = read_attr(entry.path() / "serial");
    if (!s.empty()) text += s + "\n";
  }
  return _text_has_serial(text, serial);
}

bool _usb_printer_present() {
  return is_mac() ? _mac_usb_printer_present() : _linux_usb_printer_present();
}

bool _usb_serial_seen(std::string_view serial) {
  return is_mac() ? _mac_ioreg_has_serial(serial) : _linux_usb_has_serial(serial);
}

}  // namespace vm
