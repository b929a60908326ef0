/*
 * Answers the HTTP requests for projects, invoice inspections and technicians by turning payload
 * fields into calls on the CRM functions and their results into JSON replies. A handler takes the
 * state lock, finds its records, refuses with a 404 when a named one is missing, and builds the
 * reply while still holding the lock. The progress and inspection handlers work in two locked
 * parts with the portal push between them, so nothing found in the first part may be used in the
 * second. A UserError that a handler does not catch passes on to its caller.
 */
#include "crm/projects_routes.h"

#include "app_shell/errors.h"
#include "app_shell/router.h"
#include "core/text.h"
#include "crm/crm_state.h"
#include "crm/inspections.h"
#include "crm/job_linking.h"
#include "crm/project_ops.h"
#include "crm/project_portal.h"
#include "crm/projects.h"
#include "crm/techs.h"

namespace vm {
namespace {

Json refusal(const std::string& message) { return Json{{"ok", false}, {"error", message}}; }

std::string text_field(const Request& req, const char* key) {
  return trim(as_text(member(req.payload, key)));
}

// Without the price book the getter throws; catching that here lets the project list still be
// served, with no packages to choose from.
Json packages_or_empty(const StateLock& lock) {
  try {
    return project_pricing_ops().packages(lock);
  } catch (const UserError&) {
    return Json::array();
  }
}

// GET /api/projects
Reply projects_list_route(const Request&) {
  StateLock lock = lock_state();
  Json& list = crm_state(lock).projects;
  // A list that is not an array is replaced by an empty one so that the loop and the reply have an
  // array to work on. The shapes completed next stay in memory; this route does not write the
  // file.
  if (!list.is_array()) list = Json::array();
  for (auto& p : list) project_ensure_shape(p);
  return json_reply(200, Json{{"ok", true},
                              {"projects", list},
                              {"packages", packages_or_empty(lock)},
                              {"progress_stages", progress_stages_json()}});
}

// A refused item quantity or total leaves as a UserError before anything is stored, so a reply
// from here means that the project was saved.
Reply projects_create_route(const Request& req) {
  StateLock lock = lock_state();
  const Json& p = create_project(lock, req.payload);
  return json_reply(200, Json{{"ok", true}, {"project", p}});
}

Reply projects_create_from_cut_route(const Request& req) {
  StateLock lock = lock_state();
  const Json& p = create_project_from_cut(lock, req.payload);
  return json_reply(200, Json{{"ok", true}, {"project", p}});
}

// The local change under the lock; the portal push (a cloud call) without it.
Reply projects_progress_route(const Request& req) {
  const std::string id = text_field(req, "id");
  // Unlike the id, the stage is not trimmed, and the lookup wants the exact name: a trailing blank
  // or other letter case gives the 400 for an unknown stage.
  const std::string stage = as_text(member(req.payload, "stage"));
  const Json note = member(req.payload, "note");
  {
    StateLock lock = lock_state();
    Json* p = project_find(lock, id);
    if (!p) return json_reply(404, refusal("Project not found."));
    Json local = project_update_progress(lock, *p, stage, note);
    if (!truthy(member(local, "ok"))) return json_reply(400, local);
    // Both the switch and the hook are tested, since calling an unset function would throw. The
    // stage is already saved here, so a shop without a portal gets its 200 at once.
    if (!project_portal_configured(lock) || !project_portal_hooks().push_progress)
      return json_reply(200, Json{{"ok", true},
                                  {"project", *p},
                                  {"portal_url", ""},
                                  {"portal_configured", false}});
  }
  Json portal = project_portal_hooks().push_progress(id);
  StateLock lock = lock_state();
  // The list may have changed while the lock was free, so the project is found again by id; if it
  // is gone, the reply carries null in its place.
  const Json* p = project_find(lock, id);
  // A portal reply without "ok" counts as success. With "ok" false the status is 400 although the
  // stage change stays saved, and the reply still shows the project with its new stage beside the
  // portal's error.
  const bool ok = !has_member(portal, "ok") || truthy(member(portal, "ok"));
  Json reply{{"ok", ok}, {"project", p ? *p : Json()}};
  if (portal.is_object())
    for (auto it = portal.begin(); it != portal.end(); ++it)
      if (it.key() != "ok") reply[it.key()] = it.value();
  return json_reply(ok ? 200 : 400, reply);
}

Reply projects_link_invoice_route(const Request& req) {
  // The project may be named by id or, when that is empty, by project_id.
  std::string id = text_field(req, "id");
  if (id.empty()) id = text_field(req, "project_id");
  const std::string eid = text_field(req, "estimate_id");
  StateLock lock = lock_state();
  Json* p = project_find(lock, id);
  if (!p) return json_reply(404, refusal("Project not found."));
  const ProjectEstimateOps& ops = project_estimate_ops();
  Json est = ops.load(lock, eid);
  if (!est.is_object()) return json_reply(404, refusal("Invoice not found."));
  Json linked = link_project_estimate(lock, *p, std::move(est), true);
  sync_inspection_to_estimates(lock, *p);
  // Linking and the sync that follows can each store the estimate again, so it is read back last
  // to show its final state. The record from the link step stands in if the load gives none.
  Json stored = ops.load(lock, eid);
  return json_reply(200, Json{{"ok", true},
                              {"project", *p},
                              {"estimate", stored.is_object() ? stored : linked},
                              {"linked_invoices", (*p)["estimate_ids"]}});
}

// An addition to the project routes: who works on the job.
Reply projects_assign_tech_route(const Request& req) {
  const std::string id = text_field(req, "id");
  const std::string tech_id = text_field(req, "tech_id");
  StateLock lock = lock_state();
  Json* p = project_find(lock, id);
  if (!p) return json_reply(404, refusal("Project not found."));
  // Done before the assignment so that the save inside project_assign_tech also writes the
  // completed shape.
  project_ensure_shape(*p);
  project_assign_tech(lock, *p, tech_id);
  return json_reply(200, Json{{"ok", true}, {"project", *p}});
}

// Saves the inspection under the lock and only notes there whether a push is due; the push itself
// runs after the lock is released. A portal error does not change the status: the reply is 200
// with the message in "error", because the inspection is already stored.
Reply projects_inspection_route(const Request& req) {
  const std::string id = text_field(req, "id");
  const Json inspection = member(req.payload, "inspection");
  Json linked;
  bool push = false;
  {
    StateLock lock = lock_state();
    Json* p = project_find(lock, id);
    if (!p) return json_reply(404, refusal("Project not found."));
    linked = save_project_inspection(lock, *p, inspection);
    push = project_portal_configured(lock) && project_portal_hooks().push_inspection;
  }
  // Without a portal the push fails the way making one would; the local save stands.
  std::string portal_error = "Portal not configured yet.";
  if (push) portal_error = as_text(member(project_portal_hooks().push_inspection(id), "error"));
  // Taken again for the reply, which reads the project afresh so that a portal_url set by the push
  // is included.
  StateLock lock = lock_state();
  const Json* p = project_find(lock, id);
  return json_reply(200, Json{{"ok", true},
                              {"project", p ? *p : Json()},
                              {"portal_url", p ? as_text(member(*p, "portal_url")) : ""},
                              {"linked_invoices", linked},
                              {"error", portal_error}});
}

// GET /api/invoices/inspection?id=
Reply invoice_inspection_get_route(const Request& req) {
  const std::string id = trim(req.param("id"));
  StateLock lock = lock_state();
  const ProjectEstimateOps& ops = project_estimate_ops();
  Json est = ops.load(lock, id);
  // Checked before the inspection is resolved and the summary made, as both work on an estimate
  // record.
  if (!est.is_object()) return json_reply(404, refusal("Invoice not found."));
  Json insp = resolve_invoice_inspection(lock, est);
  return json_reply(200, Json{{"ok", true},
                              {"estimate", est},
                              {"invoice", ops.summary(est)},
                              {"inspection", insp}});
}

Reply invoice_inspection_save_route(const Request& req) {
  const std::string id = text_field(req, "id");
  StateLock lock = lock_state();
  Json est = project_estimate_ops().load(lock, id);
  if (!est.is_object()) return json_reply(404, refusal("Invoice not found."));
  return json_reply(200, save_invoice_inspection(lock, est, member(req.payload, "inspection"),
                                                 text_field(req, "project_id")));
}

// The estimate is checked before the project, so when both are unknown the reply names the
// invoice. The inspection is resolved from the record the link returned, not from est, which has
// been moved away.
Reply invoice_link_job_route(const Request& req) {
  const std::string id = text_field(req, "id");
  StateLock lock = lock_state();
  Json est = project_estimate_ops().load(lock, id);
  if (!est.is_object()) return json_reply(404, refusal("Invoice not found."));
  Json* p = project_find(lock, text_field(req, "project_id"));
  if (!p) return json_reply(404, refusal("Project not found."));
  Json rec = link_project_estimate(lock, *p, std::move(est), true);
  Json insp = resolve_invoice_inspection(lock, rec);
  return json_reply(200,
                    Json{{"ok", true}, {"estimate", rec}, {"project", *p}, {"inspection", insp}});
}

Reply invoice_create_job_route(const Request& req) {
  const std::string id = text_field(req, "id");
  StateLock lock = lock_state();
  const ProjectEstimateOps& ops = project_estimate_ops();
  Json est = id.empty() ? Json() : ops.load(lock, id);
  // An empty id and an id that names no stored estimate both fall back to the current estimate;
  // the request is refused only when there is none either.
  if (!est.is_object()) est = ops.current(lock);
  if (!est.is_object()) return json_reply(400, refusal("Invoice not found."));
  const std::string eid = as_text(member(est, "id"));
  Json p = create_project_from_estimate(lock, est, as_text(member(req.payload, "notes")));
  // Creating the job linked the estimate and stored it again, so est is out of date by now. It
  // serves only when the store has no record under its id.
  Json stored = ops.load(lock, eid);
  if (!stored.is_object()) stored = est;
  Json insp = resolve_invoice_inspection(lock, stored);
  return json_reply(
      200, Json{{"ok", true}, {"project", p}, {"estimate", stored}, {"inspection", insp}});
}

Reply techs_list_route(const Request&) {
  StateLock lock = lock_state();
  return json_reply(200, Json{{"ok", true}, {"techs", tech_public_list(lock)}});
}

// A refused technician becomes a 400 with the message. On success the whole list goes back with
// the saved entry, so the caller needs no second request.
Reply techs_save_route(const Request& req) {
  StateLock lock = lock_state();
  Json t;
  try {
    t = upsert_tech(lock, req.payload);
  } catch (const UserError& e) {
    return json_reply(400, refusal(e.what()));
  }
  return json_reply(200, Json{{"ok", true}, {"tech", t}, {"techs", tech_public_list(lock)}});
}

Reply techs_delete_route(const Request& req) {
  StateLock lock = lock_state();
  // The status is 200 whenever delete_tech returns, so the caller has to read the outcome from the
  // body.
  return json_reply(200, delete_tech(lock, as_text(member(req.payload, "id"))));
}

}  // namespace

// The invoice inspection path is registered twice, GET to read and POST to save, so a change to
// the path has to be made in both lines.
void register_project_routes() {
  router().get("/api/projects", projects_list_route);
  router().post("/api/projects/create", projects_create_route);  // customer, vehicle, package, ...
  router().post("/api/projects/progress", projects_progress_route);  // id, stage, note
  router().post("/api/projects/create-from-cut", projects_create_from_cut_route);  // force_new, ...
  router().post("/api/projects/link-invoice", projects_link_invoice_route);  // id, estimate_id
  router().post("/api/projects/assign-tech", projects_assign_tech_route);    // id, tech_id
  router().post("/api/projects/inspection", projects_inspection_route);      // id, inspection
  router().get("/api/invoices/inspection", invoice_inspection_get_route);    // ?id=
  router().post("/api/invoices/inspection", invoice_inspection_save_route);  // id, inspection
  router().post("/api/invoices/link-job", invoice_link_job_route);      // id, project_id
  router().post("/api/invoices/create-job", invoice_create_job_route);  // id, notes
  router().get("/api/techs", techs_list_route);
  router().post("/api/techs/save", techs_save_route);      // id, name, active
  router().post("/api/techs/delete", techs_delete_route);  // id
}

}  // namespace vm
