// The plotter module's public face for the cut and the shell: the send every cut and test
// square goes through, the payload the front end shows, and the queue clear.
//
// Thread rule: these run print-system tools; call them without the state lock held (they take
// it briefly to read the shop's settings). The payload's status and queue rows come from the
// status monitor (monitor.h): at most a second old, and read afresh after a send, a settings
// change, a queue clear or a diagnosis.
#pragma once

#include "core/json.h"

#include <optional>
#include <string>
#include <string_view>

namespace vm {

// find_printer of the saved queue (or of nothing when none is saved).
std::optional<std::string> selected_plotter_queue();

// Sends a cut program RAW to the shop's queue and gives the queue name used. On macOS a stuck
// queue is cleared first ("stuck-before-cut"); that step never stops the send. Throws as the
// send fails (a std::runtime_error whose message is meant for the user).
std::string send_to_plotter(std::string_view data, const std::string& doc_name = "Vellumark");

// The plotter payload: ok, printer, plotter_connected, plotter_checking, plotter_state,
// plotter_detail, queues, plotter, language, units_per_inch, gpgl_ready, gpgl_note.
Json plotter_payload();

// Clears the queue (nullopt / "" = the shop's queue) on macOS and Linux: cancel -a, cupsenable
// and cupsaccept on that one queue, each step recorded. On Windows the clear is skipped.
// `reason` is echoed: "manual", "stuck-before-cut" or "cut-failed". Gives the clear result;
// `ok` false only when no queue resolves.
Json clear_selected_plotter_queue(std::optional<std::string> queue = std::nullopt,
                                  const std::string& reason = "manual");

inline constexpr const char* GPGL_NOTE = "GPGL encoder coming \u2014 keep the cutter in HP-GL mode.";

}  // namespace vm
