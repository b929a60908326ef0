// The cutter's connection state for the header pill: connected, connecting (a freshly plugged
// USB cutter being matched to its queue) or disconnected. Every call here asks the system
// afresh; the pill reads it through the status monitor (monitor.h), which shares one reading
// among callers for up to a second. Thread rule: runs tools; never call with the state lock held.
#pragma once

#include "core/json.h"
#include "plotter/discovery.h"
#include "plotter/print_system.h"

#include <string>
#include <string_view>
#include <utility>

namespace vm {

// The spooler's own constants (winspool.h), for builds and tests without it.
inline constexpr long long _PRINTER_STATUS_PAUSED = 0x1;
inline constexpr long long _PRINTER_STATUS_ERROR = 0x2;
inline constexpr long long _PRINTER_STATUS_OFFLINE = 0x80;
inline constexpr long long _PRINTER_STATUS_NOT_AVAILABLE = 0x1000;
inline constexpr long long _PRINTER_ATTRIBUTE_WORK_OFFLINE = 0x400;

// Whether a CUPS queue accepts work, with its reason word ("online", "disabled", "missing",
// "present", "no queue").
struct QueueEnabled {
  bool enabled = false;
  std::string why;
};
// Reads `lpstat -p NAME` output (any case).
QueueEnabled _queue_enabled_from_text(std::string_view lpstat_p);
QueueEnabled _mac_queue_enabled(const std::string& name);

struct QueueState {
  std::string state;  // "connected", "connecting" or "disconnected"
  std::string detail;
};
// The state of a CUPS queue from its device URI, its enabled state and the USB probes
// (macOS and Linux alike).
QueueState _mac_queue_state(const std::string& name);
// The same with the queue's device URI already looked up.
QueueState _mac_queue_state(const std::string& name, const std::string& uri);
// {state is connected, detail}.
std::pair<bool, std::string> _mac_queue_live(const std::string& name);

// Windows probes.
WinPrinterInfo _win_printer_info(const std::string& name);
bool _win_usb_port(std::string_view port);
// {off line, reason word}: "work-offline", "offline", "error", "not-available" or "online".
std::pair<bool, std::string> _win_offline(const WinPrinterInfo& info);
// The queue's port: the spooler's pPortName, else the port lookup, else "".
std::string _win_port(const std::string& printer, const WinPrinterInfo& info);

// {connected, checking, state, printer, detail} for the queue find_printer(preferred) picks.
Json connection_status(std::string_view preferred);
// The same on a listing already read (its ports stand for the port lookups).
Json connection_status(const QueueListing& listing, std::string_view preferred);

}  // namespace vm
