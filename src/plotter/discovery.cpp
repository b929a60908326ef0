/*
 * Picks the cutter's queue from what the print system lists and passes finished bytes to it. The
 * same choice exists in two forms: one asks for ports as it goes, the other works on a
 * QueueListing read beforehand. Both rest on _name_in and _plotter_like, and a change to the order
 * of preference must be made in both.
 */
#include "plotter/discovery.h"

#include "app_shell/errors.h"
#include "app_shell/state.h"
#include "core/text.h"
#include "plotter/print_system.h"

namespace vm {

bool is_windows() { return starts_with_icase(platform_name(), "win"); }
bool is_mac() { return platform_name() == "Mac"; }
std::string os_name() { return is_windows() ? "Windows" : is_mac() ? "Mac" : "Linux"; }

std::vector<std::string> list_printers() { return print_system()->list_printers(); }

std::string printer_port(const std::string& name) {
  if (name.empty()) return "";
  return print_system()->printer_port(name);
}

bool _looks_plotter_text(std::string_view text) {
  std::string low = lower(text);
  for (const char* key : _PLOT_KEYS)
    if (low.find(key) != std::string::npos) return true;
  return false;
}

bool _plotter_like(std::string_view name, std::string_view port) {
  std::string joined(name);
  // The space keeps the end of the name and the start of the port from running together into a
  // false hint word.
  joined += ' ';
  joined += port;
  return _looks_plotter_text(joined);
}

std::optional<std::string> _name_in(const std::vector<std::string>& names, std::string_view want) {
  if (want.empty()) return std::nullopt;
  // The exact pass covers the whole list first: with "cutter" and "Cutter" both listed, asking for
  // "Cutter" gives the second, not the first that matches without case.
  for (const auto& n : names)
    if (n == want) return n;
  std::string low = lower(want);
  for (const auto& n : names)
    if (lower(n) == low) return n;
  return std::nullopt;
}

std::optional<std::string> find_printer(std::string_view preferred) {
  std::vector<std::string> names = list_printers();
  if (auto hit = _name_in(names, preferred)) return hit;
  for (const auto& n : names)
    if (iequals(n, PRINTER_NAME)) return n;
  // Ports are asked for one queue at a time and just at this last stage, so an earlier hit costs
  // no port lookup.
  for (const auto& n : names)
    if (_plotter_like(n, printer_port(n))) return n;
  return std::nullopt;
}

std::string QueueListing::port(const std::string& name) const {
  auto it = ports.find(name);
  return it != ports.end() ? it->second : "";
}

QueueListing read_queue_listing() {
  // Held for both calls, so names and ports come from the same print system.
  std::shared_ptr<PrintSystem> system = print_system();
  QueueListing l;
  l.names = system->list_printers();
  l.ports = system->printer_ports(l.names);
  return l;
}

std::optional<std::string> find_printer(const QueueListing& listing, std::string_view preferred) {
  if (auto hit = _name_in(listing.names, preferred)) return hit;
  for (const auto& n : listing.names)
    if (iequals(n, PRINTER_NAME)) return n;
  for (const auto& n : listing.names)
    if (_plotter_like(n, listing.port(n))) return n;
  return std::nullopt;
}

Json list_queues(const QueueListing& listing) {
  Json rows = Json::array();
  for (const auto& n : listing.names) {
    std::string port = listing.port(n);
    rows.push_back(Json{{"name", n}, {"uri", port}, {"hint", _plotter_like(n, port)}});
  }
  return rows;
}

Json list_queues() {
  Json rows = Json::array();
  for (const auto& n : list_printers()) {
    std::string port = printer_port(n);
    rows.push_back(Json{{"name", n}, {"uri", port}, {"hint", _plotter_like(n, port)}});
  }
  return rows;
}

std::string send_raw(std::string_view data, const std::string& doc_name,
                     const std::string& printer) {
  std::string target = printer;
  // A named printer is used as given, without checking that it is listed; detection runs just for
  // an empty name.
  if (target.empty()) target = find_printer().value_or("");
  if (target.empty()) throw UserError(NO_PLOTTER_QUEUE_ERROR);
  print_system()->send_raw(data, doc_name, target);
  return target;
}

}  // namespace vm
