// The cloud room's routes: pattern requests, the cloud values, the customer portal and the
// company jobs portal. Cloud calls run without the state lock (see portal.h, jobs_sync.h).
#include "app_shell/router.h"
#include "app_shell/settings_update.h"
#include "cloud/cloud_api.h"
#include "cloud/jobs_sync.h"
#include "cloud/pattern_requests.h"
#include "cloud/portal.h"
#include "core/text.h"
#include "core/time.h"
#include "crm/crm_state.h"
#include "crm/projects.h"

namespace vm {
namespace {

// The id in the body wins; a missing or blank one falls back to the request parameter. The result
// is empty when neither gives an id.
std::string project_id_of(const Request& req) {
  std::string id = trim(as_text(member(req.payload, "id")));
  if (id.empty()) id = trim(req.param("id"));
  return id;
}

// A body that is not an object, such as a list or plain text, becomes {}, so the code that reads
// it meets missing fields and not a wrong type.
Json object_payload(const Request& req) {
  return req.payload.is_object() ? req.payload : Json::object();
}

// 404 for an unknown project, else `ok_status` when the reply says ok, else `fail_status`.
Reply by_ok(const Json& reply, int fail_status = 400) {
  // Tested before ok, so fail_status never applies to an unknown project.
  if (truthy(member(reply, "not_found"))) return json_reply(404, Json{{"ok", false}, {"error", "Project not found."}});
  return json_reply(truthy(member(reply, "ok")) ? 200 : fail_status, reply);
}

Reply pattern_request_get(const Request&) {
  StateLock lock = lock_state();
  return json_reply(200, Json{{"ok", true}, {"requests", load_pattern_requests(lock)}});
}

// Decides whether a post to the shared address closes requests or files a new one.
// {"id":"a","close":true} closes, while {"close":true} without an id is taken as a filing. The
// status is trimmed and lowercased first, so " Closed " counts too.
bool wants_close(const Json& p) {
  const std::string status = lower(trim(as_text(member(p, "status"))));
  return truthy(member(p, "resolve")) || status == "resolved" || status == "closed" ||
         truthy(member(p, "all")) || (has_member(p, "id") && truthy(member(p, "close")));
}

Reply pattern_request_post(const Request& req) {
  const Json p = object_payload(req);
  if (wants_close(p)) {
    StateLock lock = lock_state();
    return json_reply(200, resolve_pattern_requests(lock, p));
  }
  // Called with no lock held, because add_pattern_request takes the state lock itself, releases it
  // and may then upload. It throws UserError when year, make or model is blank, and then nothing
  // below runs.
  Json rec = add_pattern_request(p);
  const Json& cloud = member(rec, "cloud");
  StateLock lock = lock_state();
  // The answer is 200 even when the upload failed, since the request is already stored by then;
  // cloud_ok carries the upload's outcome. A request that came back before any upload was tried
  // has no cloud object, and its error reads "missing".
  return json_reply(200, Json{{"ok", true},
                              {"request", rec},
                              {"requests", load_pattern_requests(lock)},
                              {"cloud_ok", member(cloud, "ok") == Json(true)},
                              {"cloud", cloud.is_object() ? cloud : Json{{"ok", false}, {"error", "missing"}}},
                              {"queued_local", true}});
}

Reply pattern_request_resolve(const Request& req) {
  StateLock lock = lock_state();
  return json_reply(200, resolve_pattern_requests(lock, object_payload(req)));
}

Reply cloud_get(const Request&) {
  StateLock lock = lock_state();
  Json pub = cloud_public(lock);
  Json r{{"ok", true}};
  // Copied in after ok is set, so a key of that name among the public values would replace it.
  for (auto it = pub.begin(); it != pub.end(); ++it) r[it.key()] = it.value();
  return json_reply(200, r);
}

Reply notify_toggle(const Request& req) {
  const std::string id = project_id_of(req);
  StateLock lock = lock_state();
  // The pointer leads into the shared projects, so the lock stays held through the edit, the save
  // and the building of the reply.
  Json* p = project_find(lock, id);
  if (!p) return json_reply(404, Json{{"ok", false}, {"error", "Project not found."}});
  project_ensure_shape(*p);
  (*p)["email_notify_on_status"] = truthy(member(req.payload, "enabled"));
  (*p)["updated"] = now_iso();
  save_projects(lock);
  return json_reply(200, Json{{"ok", true}, {"project", *p}});
}

Reply send_update(const Request& req) {
  int status = 200;
  Json reply = project_send_update(project_id_of(req), status);
  return json_reply(status, reply);
}

// Unlike by_ok, this sends a reply with ok false as 200; an unknown project is the one case that
// changes the status.
Reply status_sync(const Request& req) {
  Json reply = project_status_sync(project_id_of(req));
  if (truthy(member(reply, "not_found"))) return json_reply(404, Json{{"ok", false}, {"error", "Project not found."}});
  return json_reply(200, reply);
}

}  // namespace

void register_cloud_routes() {
  Router& r = router();
  r.get("/api/pattern-request", pattern_request_get);
  r.post("/api/pattern-request", pattern_request_post);
  r.post("/api/pattern-request/resolve", pattern_request_resolve);
  r.get("/api/cloud", cloud_get);
  r.post("/api/projects/portal", [](const Request& req) { return by_ok(project_ensure_portal(project_id_of(req))); });
  r.post("/api/projects/notify-toggle", notify_toggle);
  r.post("/api/projects/send-update", send_update);
  r.post("/api/projects/activity", [](const Request& req) { return by_ok(project_fetch_activity(project_id_of(req))); });
  r.post("/api/projects/send", [](const Request& req) { return by_ok(project_send_for_approval(project_id_of(req))); });
  r.post("/api/projects/approve-sync", status_sync);
  // Shares its handler with the POST above. A GET normally carries no body, so the id then comes
  // from the request parameter.
  r.get("/api/projects/status", status_sync);
  r.post("/api/cloud/test", [](const Request& req) {
    Json reply = cloud_connection_test(object_payload(req));
    return json_reply(truthy(member(reply, "ok")) ? 200 : 400, reply);
  });
  r.post("/api/portal/resend-status", [](const Request&) { return json_reply(200, portal_resend_status()); });
  r.post("/api/portal/open", [](const Request& req) {
    Json reply = open_company_portal(object_payload(req));
    return json_reply(truthy(member(reply, "ok")) ? 200 : 400, reply);
  });
  r.post("/api/portal/sync-jobs", [](const Request& req) {
    Json reply = sync_portal_jobs(object_payload(req));
    return json_reply(truthy(member(reply, "ok")) ? 200 : 400, reply);
  });
}

}  // namespace vm
