// Housekeeping of a stuck CUPS queue (macOS and Linux): its pending jobs, whether it is stuck,
// and the clear (cancel every job of that one queue, resume it, accept jobs again). Windows has
// no pending-jobs listing here and its clear is skipped; only macOS clears a stuck queue by
// itself before a cut.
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

// True when the name may be given to a CUPS tool as one queue: not empty, no blanks around it,
// not a name for every queue ("all", "-", "@", "*"), no pattern characters (* ? [ ] { }), and
// not beginning with "-".
bool _one_queue_name(std::string_view name);

// [{id, line}] of the queue's pending jobs (`lpstat -o NAME`, standard output only); empty on
// Windows, for an unresolvable queue or on any failure.
Json plotter_queue_jobs(std::string_view queue);
// The same for a queue already resolved (no second lookup); empty unless _one_queue_name.
Json _pending_jobs(const std::string& queue);
// Every line with a word of `lpstat -o` output, as {id: first word, line: trimmed line}.
Json _parse_queue_jobs(std::string_view out);
// Pending jobs, or a status line that says disabled, paused, rejecting or held (macOS only).
bool plotter_queue_is_stuck(std::string_view queue);

// The clear's message: "Cleared {queue}: {before} job(s) canceled · queue enabled." when every
// step exited 0 and no job is left; otherwise "Could not fully clear {queue}: " and what went
// wrong (jobs still waiting, each failed step), so a failed clear never reads as a success.
std::string _clear_message(const std::string& queue, size_t before, size_t after,
                           const Json& steps);

}  // namespace vm
