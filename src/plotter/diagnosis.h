// The shop-floor diagnosis: three ordered checks (USB device present, print queue exists and
// is idle, queue looks like RAW HP-GL), each with a detail text and the fixes for the shop's
// system. Thread rule: runs tools; never call with the state lock held.
#pragma once

#include "core/json.h"

#include <string>
#include <string_view>

namespace vm {

struct CheckResult {
  bool ok = false;
  std::string detail;
  size_t jobs_waiting = 0;  // the queue check under CUPS: jobs held in the queue
};

// The fix lists for the current system: the Windows, macOS or Linux lists.
Json _fix_usb();
Json _fix_queue();
Json _fix_raw();

// `printer` is "" when no queue was found.
CheckResult _usb_device_check(const std::string& printer);
CheckResult _queue_check(const std::string& printer);
CheckResult _looks_raw_hpgl(const std::string& name, const std::string& uri);

// {ok, printer, os, checks} for the queue find_printer(preferred) picks.
Json diagnose(std::string_view preferred);
// The diagnosis reply {ok: true, all_passed, printer, os, checks, first_failure}; the queue is
// `preferred` when given, else the shop's saved queue. A queue check that found jobs waiting
// carries `jobs_waiting` (their count), which the Admin screen offers to clear. The shared
// plotter status is read afresh afterwards.
Json plotter_diagnose(std::string_view preferred);

}  // namespace vm
