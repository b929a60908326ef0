// Finding the cutter's print queue and handing it a finished cut program.
//
// No state of its own: every call asks the print system afresh. Thread rule: these run tools
// (or spooler calls); never call them with the state lock held.
#pragma once

#include "core/json.h"

#include <array>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vm {

// The queue name preferred when the shop has picked none.
inline constexpr const char* PRINTER_NAME = "USB Plotter";

// Hint words for cutters and their command languages, lower case, in matching order.
inline constexpr std::array<const char*, 17> _PLOT_KEYS = {
    "plotter", "vevor",   "b-1350", "b1350", "b 1350", "usb plotter", "graphtec", "roland", "gcc",
    "puma",    "mimaki",  "summa",  "vinyl", "cutter", "hpgl",        "hp-gl",    "gpgl"};

// The platform as the code asks for it (platform_name(), which tests may override).
bool is_windows();
bool is_mac();
// "Windows", "Mac" or "Linux".
std::string os_name();

// Queue names in the system's order; empty on any failure.
std::vector<std::string> list_printers();
// The queue's port (Windows) or device URI (CUPS); "" for an empty name or on any failure.
std::string printer_port(const std::string& name);

// True when any hint word occurs in "name port", lower-cased.
bool _plotter_like(std::string_view name, std::string_view port = "");
// True when any hint word occurs in the lower-cased text.
bool _looks_plotter_text(std::string_view text);

// The listed name equal to `want` (exactly, else ignoring case), in the system's spelling.
std::optional<std::string> _name_in(const std::vector<std::string>& names, std::string_view want);

// The cutter's queue: the preferred name when listed, else a queue named "USB Plotter" (any
// case), else the first queue that looks like a cutter by name or port; nullopt otherwise.
// An empty `preferred` means no preference.
std::optional<std::string> find_printer(std::string_view preferred = "");

// One row {name, uri, hint} per listed queue, in listing order.
Json list_queues();

// One reading of the print system: the queue names in listing order and the port of each, taken
// together (under CUPS one `lpstat -p` and one `lpstat -v`, whatever the number of queues).
struct QueueListing {
  std::vector<std::string> names;
  std::map<std::string, std::string> ports;  // name -> port, "" when unknown
  // The queue's port as printer_port gives it; "" for a name not read.
  std::string port(const std::string& name) const;
};
QueueListing read_queue_listing();
// find_printer and list_queues on a listing already read: the same answers, no tool runs.
std::optional<std::string> find_printer(const QueueListing& listing, std::string_view preferred);
Json list_queues(const QueueListing& listing);

// Sends the bytes RAW to `printer` (or, when empty, the auto-detected queue) and gives the
// queue that took them. Throws UserError when no queue is found, std::runtime_error with the
// system's reason when the send fails.
std::string send_raw(std::string_view data, const std::string& doc_name = "Vellumark",
                     const std::string& printer = "");

// The message of a send with no queue.
inline constexpr const char* NO_PLOTTER_QUEUE_ERROR =
    "No plotter queue. Add a RAW HP-GL vinyl/tint cutter in CUPS (Mac) or as a Windows RAW "
    "printer, then pick it in Admin. Not GDI, not inkjet.";

}  // namespace vm
