#include "kits/nest_adjust_routes.h"

#include <cmath>
#include <optional>
#include <string>

#include "app_shell/errors.h"
#include "app_shell/router.h"
#include "core/numbers.h"
#include "core/text.h"
#include "cutter_core/errors.h"
#include "cutter_core/nest_adjust.h"
#include "kits/nest_fields.h"

namespace vm {
namespace {

Reply refused(const std::string& why) {
  return json_reply(400, Json{{"ok", false}, {"error", why}, {"code", "move_refused"}});
}

std::optional<double> inches_of(const Request& req, const char* key) {
  Json v = member(req.payload, key);
  if (v.is_null() || v.is_boolean()) return std::nullopt;
  std::optional<double> n = read_number(v);
  if (n && !std::isfinite(*n)) return std::nullopt;
  return n;
}

// Request: `index` (the piece's place in `placed`), `name` (when given, it must still be the
// piece at that place), `action` ("slide", "other_edge" or "turn"), and for a slide `x` (the
// new smallest X, inches) and optionally `y` (the new smallest Y). A move that fits becomes the
// job's nest (the cut sends it; used length and cost follow) and the reply is `ok` true with
// the NestFields; a refused move answers 400 with the reason in `error` and changes nothing.
Reply adjust_route(const Request& req) {
  const std::optional<double> index = inches_of(req, "index");
  const std::string action = lower(trim(as_text(member(req.payload, "action"))));
  cutter::NestMove move;
  if (action == "slide" || action.empty()) {
    move.kind = cutter::NestMoveKind::slide;
    const std::optional<double> x = inches_of(req, "x");
    if (!x) return refused("A move along the roll needs the new position in inches.");
    move.x = *x;
    if (has_member(req.payload, "y") && !member(req.payload, "y").is_null()) {
      move.y = inches_of(req, "y");
      if (!move.y) return refused("A move across the roll needs the new position in inches.");
    }
  } else if (action == "other_edge") {
    move.kind = cutter::NestMoveKind::other_edge;
  } else if (action == "turn") {
    move.kind = cutter::NestMoveKind::quarter_turn;
  } else {
    return refused("Unknown move: use slide, other_edge or turn.");
  }

  StateLock lock = lock_state();
  Job& job = current_job(lock);
  if (!index || *index < 0 || std::trunc(*index) != *index ||
      *index >= static_cast<double>(job.placed.size()))
    return refused("That piece is not in the nest; the nest may have changed. Try again.");
  move.index = static_cast<std::size_t>(*index);
  if (has_member(req.payload, "name") &&
      as_text(member(req.payload, "name")) != job.placed[move.index].name)
    return refused("The nest changed since it was drawn; try the move again.");
  cutter::NestAdjustment r;
  try {
    r = cutter::adjust_nest(job.placed, move, job.roll_width_in, job.margin_in);
  } catch (const cutter::CutterError& e) {
    throw UserError(e.what());
  }
  if (!r.ok) return refused(r.refusal);
  job.placed = std::move(r.placed);
  job.used_in = r.used;
  job.nest_adjusted = true;
  Json reply = nest_reply_released(lock, [](const StateLock&) { return Json{{"ok", true}}; });
  return json_reply(200, reply);
}

}  // namespace

void register_nest_adjust_routes() { router().post("/api/nest/adjust", adjust_route); }

}  // namespace vm
