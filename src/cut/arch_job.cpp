/*
 * Builds a flat-glass job from a width, a height and a count. The two readers turn request values
 * into usable numbers, and load_architectural_job makes one rectangle per pane, replaces the
 * current job's contents and has them nested. Panes and names are complete before the job is
 * touched, so a refused size leaves the previous job standing.
 */
#include "cut/arch_job.h"

#include <algorithm>
#include <cmath>

#include "app_shell/errors.h"
#include "core/numbers.h"
#include "core/text.h"
#include "kits/job_state.h"
#include "kits/nest_fields.h"

namespace vm {
namespace {

std::string kind_title(const std::string& kind) {
  std::string t = kind;
  if (!t.empty()) t[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(t[0])));
  return t;
}

LoadedPiece pane(const std::string& name, double width, double height, const std::string& kind) {
  // Only the drawn outline is held to at least 0.25 in; the size fields below keep the entered
  // values.
  const double w = std::max(0.25, width), h = std::max(0.25, height);
  LoadedPiece p;
  p.name = name;
  // The first corner is repeated at the end to close the outline.
  p.segments = {{{0.0, 0.0}, {w, 0.0}, {w, h}, {0.0, h}, {0.0, 0.0}}};
  p.source_width_in = width;
  p.source_height_in = height;
  p.width_in = width;
  p.height_in = height;
  p.calibrated = true;
  p.physical_units_explicit = true;
  p.scale_status = "shop-calibrated";
  p.scale_reason = "Architectural L\u00d7W rectangle (shop-entered inches).";
  p.job_kind = kind;
  return p;
}

}  // namespace

double _arch_size(const Json& value, double fallback) {
  auto n = read_number(value);
  // A boolean is turned away explicitly, so true cannot pass as a size of 1.
  if (!n || value.is_boolean()) return fallback;
  return *n;
}

int _arch_qty(const Json& value) {
  auto n = read_number(value);
  if (!n || value.is_boolean()) return 1;
  // Clamping happens before the cast, so a huge number cannot overflow int: 2.9 gives 2, 0.5 gives
  // 1 and 500 gives 20.
  double whole = std::trunc(*n);
  return static_cast<int>(std::clamp(whole, 1.0, static_cast<double>(ARCH_MAX_PANES)));
}

void load_architectural_job(const StateLock& lock, double width_in, double height_in, int qty,
                            const std::string& kind_in, const std::string& label_in) {
  std::string kind = lower(trim(kind_in));
  if (kind != "residential" && kind != "commercial" && kind != "architectural") kind = "residential";
  qty = std::clamp(qty, 1, ARCH_MAX_PANES);
  // The negated comparisons also catch NaN, which `<= 0` would let through.
  if (!(width_in > 0) || !(height_in > 0))
    throw UserError("Width and height must be greater than zero (inches).");
  const std::string title = kind_title(kind);
  const std::string size = short_number(width_in) + "\u00d7" + short_number(height_in) + " in";
  std::string label = trim(label_in);
  if (label.empty()) label = title + " " + size;

  LoadedPieces panes;
  Json names = Json::array();
  for (int i = 1; i <= qty; ++i) {
    // The running number keeps names distinct among panes of equal size; the same names form the
    // selection.
    std::string name = title + " pane " + std::to_string(i) + " (" + size + ")";
    panes.push_back(pane(name, width_in, height_in, kind));
    names.push_back(name);
  }
  Job& job = current_job(lock);
  job.job_mode = "architectural";
  job.kit_id.clear();
  job.vehicle = label;
  job.arch_job = ArchJob{kind, width_in, height_in, qty, label, /*entered=*/true};
  job.pieces = std::move(panes);
  job.selected = std::move(names);
  // Nesting comes last because it works on the current job, which must already hold the new panes
  // and selection.
  nest_standard_for_now(lock);
}

}  // namespace vm
