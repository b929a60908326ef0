/*
 * Serves the kit list, loading a kit as the job, nesting it, and reporting or calibrating pattern
 * sizes. Loading and nesting work in phases: state is taken under the lock, the slow work runs
 * without it, and the result is committed under the lock again. The pattern handlers hold the lock
 * from start to end. After a calibration is stored or removed the kit is reloaded, and the status
 * rows in the reply come from the job as it stands then.
 */
#include "kits/kits_routes.h"

#include "app_shell/errors.h"
#include "app_shell/router.h"
#include "core/fs.h"
#include "core/numbers.h"
#include "core/text.h"
#include "cutter_core/errors.h"
#include "cutter_core/svg_reader.h"
#include "kits/catalog.h"
#include "kits/job.h"
#include "kits/nest_adjust_routes.h"
#include "kits/nest_fields.h"
#include "kits/resolve_svg.h"
#include "pattern_scale/calibration.h"
#include "pattern_scale/pattern_status.h"

namespace vm {
namespace {

// The request's kit id, or the current kit when it is missing or empty (requires the state
// lock).
std::string kit_id_or_current(const StateLock& lock, const Request& req) {
  // Trimmed first, so an id of blanks also means the current kit. The result can still be empty
  // when the job has no kit, which calibrate_route checks for.
  std::string id = trim(as_text(member(req.payload, "kit_id")));
  return id.empty() ? current_job(lock).kit_id : id;
}

// A size in inches: missing, null or empty counts 0; other text that is not a number fails.
double target_inches(const Request& req, const char* key) {
  // Giving 0 for a blank field lets calibrate_route answer with its own "required" message, while
  // text such as "abc" throws the message about numbers here.
  Json v = member(req.payload, key);
  if (v.is_null() || (v.is_string() && trim(v.get_ref<const std::string&>()).empty())) return 0.0;
  std::optional<double> n = read_number(v);
  if (!n) throw UserError("Target width and height must be numbers in inches.");
  return *n;
}

// The request's nest mode, when it names one: "tight", or "standard" for any other value.
std::optional<cutter::NestMode> requested_nest_mode(const Request& req) {
  // An absent key gives no value rather than standard, so callers leave the mode in force alone.
  if (!has_member(req.payload, "nest_mode")) return std::nullopt;
  return cutter::nest_mode_from_text(as_text(member(req.payload, "nest_mode")));
}

// For handlers that choose the status themselves instead of throwing: 400 for incomplete input,
// 404 for an unknown pattern.
Reply refusal(int status, const char* message) {
  return json_reply(status, Json{{"ok", false}, {"error", message}});
}

// Runs a library call whose geometry failures are meant for the technician.
template <typename F>
auto with_user_errors(F&& f) -> decltype(f()) {
  // A UserError passes through unchanged and a CutterError becomes a UserError with the same text.
  // Other exceptions leave as they are.
  try {
    return f();
  } catch (const UserError&) {
    throw;
  } catch (const cutter::CutterError& e) {
    throw UserError(e.what());
  }
}

Reply kits_route(const Request&) {
  StateLock lock = lock_state();
  return json_reply(200, Json{{"ok", true},
                              {"kits", kit_summaries(lock)},
                              {"catalog_version", local_pattern_version(lock)}});
}

// The kit's files are read and parsed and the reply is written without the state lock; the
// lock is held to find the kit, to make the loaded pieces the job, and to gather the reply.
Reply kit_route(const Request& req) {
  // Declared outside the locked block because it is filled under the first lock, completed without
  // one and moved into the job under the second.
  KitLoad load;
  {
    StateLock lock = lock_state();
    // Unlike kit_id_or_current, a kit_id that is present is passed on just as sent, without
    // trimming or falling back to the current kit.
    Json kit_id = has_member(req.payload, "kit_id") ? member(req.payload, "kit_id")
                                                    : Json(current_job(lock).kit_id);
    load = with_user_errors(
        [&] { return prepare_kit_load(lock, kit_id, member(req.payload, "selected")); });
  }
  read_kit_files(load);
  const std::optional<cutter::NestMode> mode = requested_nest_mode(req);
  // Other requests may have changed the job since the first lock was released. The kit to load was
  // fixed back then, so it still becomes the job.
  StateLock lock = lock_state();
  // Chosen before the job is made and nested, so both steps run with the requested mode in force.
  if (mode) choose_nest_mode(lock, *mode);
  with_user_errors([&] { finish_kit_load(lock, std::move(load), true); });
  nest_tight_released(lock);
  Json reply = nest_reply_released(lock, [](const StateLock& l) {
    const Job& job = current_job(l);
    return Json{
        {"ok", true}, {"kit_id", job.kit_id}, {"vehicle", job.vehicle}, {"job_mode", job.job_mode}};
  });
  return json_reply(200, reply);
}

// The nest is computed and written without the state lock, from a copy of the job's pieces;
// the lock is held to take the copy and to commit the nest (see commit_nest_snapshot).
Reply nest_route(const Request& req) {
  Json width = member(req.payload, "roll_width");
  std::optional<double> w;
  if (!width.is_null()) {
    // A boolean is refused before read_number sees it. A missing or null width is no error: w
    // stays empty and take_nest_snapshot is called without a width.
    w = width.is_boolean() ? std::nullopt : read_number(width);
    if (!w) throw UserError("Roll width must be a number of inches.");
  }
  const std::optional<cutter::NestMode> mode = requested_nest_mode(req);
  NestSnapshot snap = with_state([&](const StateLock& lock) {
    // Taken before the mode is chosen, so if this throws, the mode in force stays as it was.
    NestSnapshot s = take_nest_snapshot(lock, w);
    if (mode) {
      choose_nest_mode(lock, *mode);
      // The snapshot was copied before the mode changed, so its own mode must be set too, or this
      // run would nest with the old one.
      s.mode = *mode;
    }
    return s;
  });
  run_nest_snapshot(snap);
  StateLock lock = lock_state();
  commit_nest_snapshot(lock, std::move(snap));
  Json reply = nest_reply_released(lock, [](const StateLock&) { return Json{{"ok", true}}; });
  return json_reply(200, reply);
}

Reply status_route(const Request& req) {
  StateLock lock = lock_state();
  const std::string kit_id = kit_id_or_current(lock, req);
  // An unknown kit is not an error here: kit stays null, and the reply is still ok, with no rows
  // and an empty vehicle.
  const Json* kit = is_no_kit_id(kit_id) ? nullptr : find_kit(lock, kit_id);
  Json rows = Json::array();
  const bool founder = founder_regime(lock);
  if (kit && kit->contains("pieces") && (*kit)["pieces"].is_array()) {
    for (const auto& piece : (*kit)["pieces"]) {
      const std::string name = piece.is_object() ? as_text(piece.value("name", Json())) : "";
      // Caught for each piece, so one that cannot be resolved or measured gives a row with its
      // name and error while the other rows are still reported.
      try {
        fs::path path = resolve_svg(piece.is_object() ? as_text(piece.value("svg", Json())) : "");
        rows.push_back(_pattern_status(lock, kit_id, name, path, piece, founder).to_json());
      } catch (const std::exception& e) {
        rows.push_back(Json{{"name", name}, {"error", e.what()}});
      }
    }
  }
  Json vehicle = kit ? Json(as_text(kit->value("label", Json()))) : Json("");
  return json_reply(200, Json{{"ok", true},
                              {"kit_id", kit_id},
                              {"vehicle", vehicle},
                              {"patterns", std::move(rows)}});
}

Reply calibrate_route(const Request& req) {
  StateLock lock = lock_state();
  const std::string kit_id = kit_id_or_current(lock, req);
  const std::string name = trim(as_text(member(req.payload, "name")));
  const double tw = target_inches(req, "target_width_in");
  const double th = target_inches(req, "target_height_in");
  // Written as !(x > 0.0) so that NaN fails along with zero and negative sizes. A width of 12 with
  // a blank height gives th = 0.0 and is refused.
  if (kit_id.empty() || name.empty() || !(tw > 0.0) || !(th > 0.0))
    return refusal(400, "Pattern, target width, and target height are required.");
  const Json* kit = is_no_kit_id(kit_id) ? nullptr : find_kit(lock, kit_id);
  const Json* piece = nullptr;
  if (kit && kit->contains("pieces") && (*kit)["pieces"].is_array())
    for (const auto& p : (*kit)["pieces"])
      if (p.is_object() && p.contains("name") && as_text(p["name"]) == name) {
        // Points into the catalog's own record, so it may be used only while the lock is held. The
        // first piece of that name wins.
        piece = &p;
        break;
      }
  if (!piece) return refusal(404, "Pattern not found.");
  fs::path path = resolve_svg(as_text(piece->value("svg", Json())));
  PatternCalibration cal;
  try {
    cal = with_user_errors([&] { return measured_calibration(path, tw, th); });
  } catch (const UserError& e) {
    // Matched by its text, which must stay word for word what measured_calibration reports;
    // otherwise the error is rethrown instead of answered here.
    if (std::string(e.what()) == "Pattern has no measurable geometry.")
      return refusal(400, "Pattern has no measurable geometry.");
    throw;
  }
  Json record = cal.to_json();
  // Stored before the reload below, so that load_kit runs with the new calibration in place.
  store_pattern_calibration(lock, _pattern_key(kit_id, name), record);
  // A copy, so the selection handed to load_kit does not refer into the job that the load changes.
  const Json selected = current_job(lock).selected;
  with_user_errors([&] { load_kit(lock, kit_id, selected); });
  return json_reply(200, Json{{"ok", true},
                              {"calibration", record},
                              {"pattern_status", pattern_status_rows(current_job(lock))}});
}

Reply clear_calibration_route(const Request& req) {
  StateLock lock = lock_state();
  const std::string kit_id = kit_id_or_current(lock, req);
  const std::string name = trim(as_text(member(req.payload, "name")));
  // The kit and name are not looked up, so a calibration can be removed even when the catalog no
  // longer has that pattern.
  remove_pattern_calibration(lock, _pattern_key(kit_id, name));
  // Reloads the current kit even if the request named another one, and the rows below describe
  // that current job.
  with_user_errors([&] { reload_current_kit(lock); });
  return json_reply(200,
                    Json{{"ok", true}, {"pattern_status", pattern_status_rows(current_job(lock))}});
}

}  // namespace

void register_kits_routes() {
  router().get("/api/kits", kits_route);
  router().post("/api/kit", kit_route);
  router().post("/api/nest", nest_route);
  register_nest_adjust_routes();
  router().post("/api/patterns/status", status_route);
  router().post("/api/patterns/calibrate", calibrate_route);
  router().post("/api/patterns/clear-calibration", clear_calibration_route);
}

}  // namespace vm
