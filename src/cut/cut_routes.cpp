/*
 * Connects the HTTP paths for cutting to the functions that do the work: a handler picks fields
 * out of the payload, calls one of them and wraps the result as a JSON reply. Handlers that read
 * or change the current job themselves take the state lock first and pass it along. The others
 * leave any locking to the function they call.
 */
#include "cut/cut_routes.h"

#include "app_shell/errors.h"
#include "app_shell/router.h"
#include "core/text.h"
#include "cut/arch_job.h"
#include "cut/cut.h"
#include "cut/cut_program.h"
#include "plotter/settings.h"
#include "kits/job_state.h"
#include "kits/nest_fields.h"

namespace vm {
namespace {

Reply cut_route(const Request& req) { return json_reply(200, run_cut(req.payload)); }

Reply resend_route(const Request& req) {
  CutReply r = resend_cut(trim(as_text(member(req.payload, "cut_id"))));
  // The status comes from the CutReply instead of a fixed 200, so a refusal reaches the client
  // with its own code.
  return json_reply(r.status, r.body);
}

Reply record_route(const Request& req) {
  CutReply r = record_cut(trim(as_text(member(req.payload, "cut_id"))));
  return json_reply(r.status, r.body);
}

Reply new_job_route(const Request& req) {
  // Only a JSON true keeps the contact; the text "true" does not.
  const bool keep = member(req.payload, "keep_contact") == Json(true);
  StateLock lock = lock_state();
  return json_reply(200, start_new_job(lock, keep));
}

Reply knife_path_route(const Request&) {
  StateLock lock = lock_state();
  Json out{{"ok", true}};
  // Job and controls are read under one lock, so the path belongs to a matching pair.
  Json path = knife_path_json(current_job(lock), plotter_settings(lock).controls);
  // Puts the path's keys beside "ok" at the top level instead of nesting them.
  for (auto it = path.begin(); it != path.end(); ++it) out[it.key()] = std::move(it.value());
  return json_reply(200, out);
}

Reply test_square_route(const Request& req) {
  return json_reply(200, run_test_square(req.payload));
}

Reply arch_job_route(const Request& req) {
  std::string kind = trim(as_text(member(req.payload, "kind")));
  StateLock lock = lock_state();
  // The size and quantity parsing sits inside the try too, so a UserError from it also becomes a
  // 400, before any nesting starts.
  try {
    load_architectural_job(
        lock, _arch_size(member(req.payload, "width_in"), 36.0),
        _arch_size(member(req.payload, "height_in"), 48.0), _arch_qty(member(req.payload, "qty")),
        kind.empty() ? "residential" : kind, as_text(member(req.payload, "label")));
  } catch (const UserError& e) {
    return json_reply(400, Json{{"ok", false}, {"error", e.what()}});
  }
  // A tight nest of the panes is laid, and the reply written, without the lock.
  nest_tight_released(lock);
  // The job is looked up again through the lock handed in, because a reference taken before the
  // nest could be stale once the lock was released.
  Json reply = nest_reply_released(lock, [](const StateLock& l) {
    const Job& job = current_job(l);
    return Json{{"ok", true},
                {"job_mode", job.job_mode},
                {"arch_job", arch_job_json(job.arch_job)},
                {"vehicle", job.vehicle}};
  });
  return json_reply(200, reply);
}

}  // namespace

void register_cut_routes() {
  router().post("/api/cut", cut_route);
  router().post("/api/cut/resend", resend_route);
  router().post("/api/cut/record", record_route);
  router().post("/api/job/new", new_job_route);
  router().get("/api/cut/path", knife_path_route);
  router().post("/api/test-square", test_square_route);
  router().post("/api/arch-job", arch_job_route);
}

}  // namespace vm
