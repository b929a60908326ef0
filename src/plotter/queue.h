// Housekeeping of a stuck CUPS queue on macOS: its pending jobs, whether it is stuck, and the
// clear (cancel every job of that one queue, resume it, accept jobs again). On other systems
// the listing is empty, nothing is stuck and the clear is skipped.
// Thread rule: runs tools; never call with the state lock held.
#pragma once

#include "core/json.h"

#include <optional>
#include <string>
#include <string_view>

namespace vm {

// Exactly one existing queue for the CUPS tools, or nullopt: the given name (else the shop's
// queue) through find_printer, refused when it is a pattern or a name for every queue ("all",
// "-", "@", "*", or holding * ? [ ] { }) or begins with "-" (a tool would read an option).
std::optional<std::string> _cups_queue_name(std::string_view name);

// [{id, line}] of the queue's pending jobs (`lpstat -o NAME`); empty except on macOS.
Json plotter_queue_jobs(std::string_view queue);
// Pending jobs, or a status line that says disabled, paused, rejecting or held (macOS only).
bool plotter_queue_is_stuck(std::string_view queue);

}  // namespace vm
