// Flat-glass jobs: panes of house and office windows, entered as width, height and count, and
// nested, cut and invoiced like a vehicle job.
#pragma once

#include <string>

#include "app_shell/state.h"
#include "core/json.h"

namespace vm {

inline constexpr int ARCH_MAX_PANES = 20;

// Makes the flat-glass job current (job_mode "architectural", no kit, the label as vehicle,
// one rectangle per pane) and nests it (nest_standard_for_now: the route then lays a tight nest
// with nest_tight_released). `kind` other than residential, commercial or architectural counts
// as residential; `qty` is held to 1..20. Fails with "Width and height must be greater than
// zero (inches)." changing nothing.
void load_architectural_job(const StateLock&, double width_in, double height_in, int qty = 1,
                            const std::string& kind = "residential", const std::string& label = "");

// The request readings of POST /api/arch-job: missing, empty or unreadable sizes give 36.0 and
// 48.0; a count that is not a whole number after cutting toward zero gives 1.
double _arch_size(const Json& value, double fallback);
int _arch_qty(const Json& value);

}  // namespace vm
