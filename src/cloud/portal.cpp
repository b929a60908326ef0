/*
 * Talks to the cloud portal function about one project at a time and writes its answers back into
 * the project list. Most operations copy the project, the connection and the shop identity under
 * the state lock (prepare), release it for the network call, then lock again and look the project
 * up afresh before touching it. The two pushes and the status e-mail first go through
 * project_ensure_portal, which gives the project a token. Approval runs separately: the cloud
 * issues the tokens and the address, the shop's own mail carries the link, and project_status_sync
 * later reads the decision back.
 */
#include "cloud/portal.h"

#include <cmath>
#include <cstdio>

#include "app_shell/settings_rules.h"
#include "app_shell/settings_store.h"
#include "core/text.h"
#include "core/time.h"
#include "crm/crm_state.h"
#include "crm/project_portal.h"
#include "crm/projects.h"
#include "invoices/branding.h"
#include "invoices/records.h"
#include "mail/shop_email.h"

namespace vm {
namespace {

// project_send_update tests the "not_found" member to tell a missing project from a failed portal
// call, since both have "ok": false.
Json not_found() { return Json{{"ok", false}, {"error", "Project not found."}, {"not_found", true}}; }

// The portal token wins; a project carrying only an approval token uses that one. Blanks count as
// no token, so callers need only test for empty.
std::string token_of(const Json& p) {
  std::string t = trim(as_text(member(p, "portal_token")));
  return t.empty() ? trim(as_text(member(p, "approval_token"))) : t;
}

std::string customer_email(const Json& p) {
  return trim(as_text(member(member(p, "customer"), "email")));
}

// Picks the members that portal_create sends; the project's other fields, its tokens among them,
// stay behind.
Json project_snapshot(const Json& p, const Json& shop) {
  Json s{{"id", member(p, "id")},           {"customer", member(p, "customer")},
         {"vehicle", member(p, "vehicle")}, {"package", member(p, "package")},
         {"total", member(p, "total")},     {"progress", member(p, "progress")},
         {"inspection", member(p, "inspection")}};
  // The keys built by shop_portal_branding all begin with "shop_", so none of them overwrites a
  // project member.
  for (auto it = shop.begin(); it != shop.end(); ++it) s[it.key()] = it.value();
  return s;
}

std::string status_or_draft(const Json& p) {
  std::string s = as_text(member(p, "status"));
  return s.empty() ? "draft" : s;
}

// A project found under the lock, completed, with the connection of the moment.
struct Prepared {
  // While this is false the other members hold only their defaults.
  bool found = false;
  // Needs both a usable connection and the portal setting.
  bool configured = false;
  CloudConnection conn;
  // A copy that may be read after the lock is released; changing it does not change the stored
  // project.
  Json project;
  Json shop;
};

// Completes the stored record in place before copying it, so the list and the copy have the same
// shape. The pointer into the list is not handed out, because it must not outlive the lock.
Prepared prepare(const StateLock& lock, const std::string& id) {
  Prepared pr;
  Json* p = project_find(lock, id);
  if (!p) return pr;
  pr.found = true;
  project_ensure_shape(*p);
  pr.project = *p;
  pr.conn = cloud_connection(lock);
  pr.configured = pr.conn.usable() && project_portal_configured(lock);
  pr.shop = shop_portal_branding(lock);
  return pr;
}

// Anything but a finite number prints as 0.00, while 1234.5 gives "1234.50". snprintf cuts an
// enormous value to the buffer instead of running past it.
std::string money2(const Json& v) {
  double d = v.is_number() ? v.get<double>() : 0.0;
  char buf[64];
  std::snprintf(buf, sizeof buf, "%.2f", std::isfinite(d) ? d : 0.0);
  return buf;
}

}  // namespace

// portal_resend_status recognises this reply by its "code", so that value must stay in step with
// the test there.
Json portal_not_configured() {
  return Json{{"ok", false},
              {"error", "Portal not configured yet."},
              {"code", "portal_not_configured"},
              {"portal_configured", false}};
}

// The invoice branding comes first for the name, phone and e-mail, but last for shop_notify_email.
// With one address in the branding and another in the settings, shop_email gets the first and
// shop_notify_email the second.
Json shop_portal_branding(const StateLock& lock) {
  const ShopSettings& s = shop_settings(lock);
  const InvoiceBranding b = invoice_branding(lock);
  auto first = [](std::initializer_list<std::string> xs) {
    for (const auto& x : xs)
      if (!trim(x).empty()) return trim(x);
    return std::string();
  };
  std::string name = first({b.shop_name, s.text("shop_name"), s.text("smtp_from_name")});
  // The name is the one member that is never empty; the others stay empty when no source has a
  // value.
  if (name.empty()) name = "Vellumark";
  return Json{{"shop_name", name},
              {"shop_phone", first({b.shop_phone, s.text("shop_phone")})},
              {"shop_email", first({b.shop_email, s.text("shop_email"), s.text("smtp_from_email")})},
              {"shop_notify_email",
               first({s.text("shop_email"), s.text("smtp_from_email"), b.shop_email})}};
}

// The presence of the key decides, so a toggle that is switched off wins even when the customer
// has an address.
bool project_cloud_notify_wanted(const Json& p) {
  if (p.is_object() && p.contains("email_notify_on_status")) return truthy(p["email_notify_on_status"]);
  return !customer_email(p).empty();
}

// Without a cloud address the link is empty, rather than a bare path that leads nowhere.
std::string portal_address(const CloudConnection& conn, const std::string& token) {
  if (conn.url.empty()) return "";
  return conn.url + PORTAL_FUNCTION_PATH + "?token=" + rest_value(token);
}

// The payload is taken by value because the action is written into it, replacing any "action" the
// caller put there. A reply in which the cloud itself says "ok": false is passed on unchanged.
Json project_cloud_request(const CloudConnection& conn, const std::string& action, Json payload) {
  if (!conn.usable()) return portal_not_configured();
  // Setting a key on an array or a string would throw, so such a payload is replaced by an empty
  // object.
  if (!payload.is_object()) payload = Json::object();
  payload["action"] = action;
  CloudCall call;
  call.path = PORTAL_FUNCTION_PATH;
  call.body = std::move(payload);
  // A call can block this long, which is why callers must have released the state lock.
  call.timeout = std::chrono::seconds(15);
  CloudResult r = cloud_call(conn, call);
  if (!r.ok) return Json{{"ok", false}, {"error", r.error}};
  Json body = r.json();
  // Callers add members such as "project" to the reply, so it has to be an object.
  if (!body.is_object()) return Json{{"ok", false}, {"error", "The cloud replied with no JSON object."}};
  return body;
}

// Can be repeated: a project that has a token causes no network call, and at most its missing
// address is rebuilt and saved. Only a project without a token leads to portal_create.
Json project_ensure_portal(const std::string& id) {
  Prepared pr;
  {
    StateLock lock = lock_state();
    pr = prepare(lock, id);
    if (!pr.found) return not_found();
    // Tested before the token, so a project that already has one still gets this reply while the
    // portal is not configured.
    if (!pr.configured) {
      Json r = portal_not_configured();
      r["project"] = pr.project;
      return r;
    }
    const std::string token = token_of(pr.project);
    if (!token.empty()) {
      // The lock has been held since prepare found this id, so the lookup succeeds again. It is
      // needed because prepare returned only a copy.
      Json* p = project_find(lock, id);
      if (trim(as_text(member(*p, "portal_url"))).empty()) {
        (*p)["portal_url"] = portal_address(pr.conn, token);
        save_projects(lock);
      }
      return Json{{"ok", true}, {"project", *p}, {"portal_url", (*p)["portal_url"]}};
    }
  }
  Json reply = project_cloud_request(pr.conn, "portal_create",
                                     Json{{"project", project_snapshot(pr.project, pr.shop)},
                                          {"shop", pr.shop}});
  // The list may have changed during the call, and the project may be gone, so nothing found
  // earlier can be reused.
  StateLock lock = lock_state();
  Json* p = project_find(lock, id);
  if (!p) return not_found();
  // A failed reply leaves the project without a token, and the next call tries to create the
  // portal again.
  if (truthy(member(reply, "ok"))) {
    (*p)["portal_token"] = as_text(member(reply, "portal_token"));
    (*p)["portal_url"] = as_text(member(reply, "portal_url"));
    save_projects(lock);
  }
  reply["project"] = *p;
  return reply;
}

// When the portal cannot be ensured, the answer is still "ok": true, with the reason in "error"
// and "portal_configured": false. A caller that wants to know whether the push went out must look
// at those members too.
Json project_push_progress(const std::string& id) {
  Json ensured = project_ensure_portal(id);
  if (!truthy(member(ensured, "ok"))) {
    const Json& p = member(ensured, "project");
    return Json{{"ok", true},
                {"portal_url", as_text(member(p, "portal_url"))},
                {"error", as_text(member(ensured, "error"))},
                {"portal_configured", false}};
  }
  Prepared pr;
  {
    StateLock lock = lock_state();
    // A second copy is needed because the token may have been stored only a moment ago by
    // project_ensure_portal.
    pr = prepare(lock, id);
    if (!pr.found) return not_found();
  }
  const std::string email = customer_email(pr.project);
  // A toggle that is on does not suffice: without an address, notify is false.
  const bool notify = project_cloud_notify_wanted(pr.project) && !email.empty();
  Json reply = project_cloud_request(pr.conn, "progress_update",
                                     Json{{"portal_token", token_of(pr.project)},
                                          {"progress", member(pr.project, "progress")},
                                          {"inspection", member(pr.project, "inspection")},
                                          {"status", status_or_draft(pr.project)},
                                          {"notify_email", notify},
                                          {"customer_email", email},
                                          {"shop", pr.shop}});
  StateLock lock = lock_state();
  Json* p = project_find(lock, id);
  if (p) save_projects(lock);
  const Json& email_obj = member(reply, "email");
  // A reply lacking "ok" counts as success here, unlike in the other functions. Failures made by
  // project_cloud_request do carry "ok": false, so they are not mistaken for it.
  return Json{{"ok", !has_member(reply, "ok") || truthy(member(reply, "ok"))},
              {"portal_url", p ? as_text(member(*p, "portal_url")) : ""},
              {"error", as_text(member(reply, "error"))},
              {"email", email_obj.is_object() ? email_obj : Json()},
              {"notified", notify}};
}

// Follows the same steps as project_push_progress, but a portal that cannot be ensured is a
// failure here, and the payload holds no e-mail members.
Json project_push_inspection(const std::string& id) {
  Json ensured = project_ensure_portal(id);
  if (!truthy(member(ensured, "ok"))) return Json{{"ok", false}, {"error", as_text(member(ensured, "error"))}};
  Prepared pr;
  {
    StateLock lock = lock_state();
    pr = prepare(lock, id);
    if (!pr.found) return not_found();
  }
  const std::string token = token_of(pr.project);
  // Ensuring can succeed without leaving a token, for instance when the cloud answers ok with an
  // empty portal_token.
  if (token.empty()) return Json{{"ok", false}, {"error", "Portal not ready."}};
  Json reply = project_cloud_request(pr.conn, "inspection_update",
                                     Json{{"portal_token", token},
                                          {"inspection", member(pr.project, "inspection")},
                                          {"progress", member(pr.project, "progress")},
                                          {"status", status_or_draft(pr.project)},
                                          {"shop", pr.shop}});
  return Json{{"ok", truthy(member(reply, "ok"))}, {"error", member(reply, "error")}};
}

// Every return path sets `status`, so the caller need not initialise it.
Json project_send_update(const std::string& id, int& status) {
  Json ensured = project_ensure_portal(id);
  // Must come before the general test: this reply also has "ok": false and would otherwise end as
  // 400.
  if (truthy(member(ensured, "not_found"))) {
    status = 404;
    return not_found();
  }
  if (!truthy(member(ensured, "ok"))) {
    status = 400;
    return ensured;
  }
  Prepared pr;
  {
    StateLock lock = lock_state();
    pr = prepare(lock, id);
    // The comma operator sets the status first and then returns the not-found reply.
    if (!pr.found) return status = 404, not_found();
  }
  Json result;
  const std::string email = customer_email(pr.project);
  // A missing address is a skip, not an error: "skipped" turns the status into 200 although "ok"
  // is false.
  if (email.empty()) {
    result = Json{{"ok", false},
                  {"error", "No customer email \u2014 portal link still works for walk-ins."},
                  {"code", "no_customer_email"},
                  {"skipped", true}};
  } else {
    const std::string stage = as_text(member(member(pr.project, "progress"), "stage"));
    const std::string note = as_text(member(member(pr.project, "progress"), "note"));
    // The comparison is exact, including case: "Completed" gives the kind "ready", "completed"
    // gives "status".
    const bool ready = stage == "Ready for Pickup" || stage == "Completed";
    result = project_cloud_request(pr.conn, "send_status_email",
                                   Json{{"portal_token", token_of(pr.project)},
                                        {"customer_email", email},
                                        {"stage", stage},
                                        {"note", note},
                                        {"kind", ready ? "ready" : "status"},
                                        {"shop", pr.shop}});
  }
  // The mail may already be out, so a project deleted meanwhile does not turn the result into not
  // found; it yields a null project and an empty address.
  StateLock lock = lock_state();
  const Json* p = project_find(lock, id);
  result["project"] = p ? *p : Json();
  result["portal_url"] = p ? as_text(member(*p, "portal_url")) : "";
  status = truthy(member(result, "ok")) || truthy(member(result, "skipped")) ? 200 : 400;
  return result;
}

// Only reads: no portal is created and nothing is saved. The project in the reply is the copy
// taken before the call.
Json project_fetch_activity(const std::string& id) {
  Prepared pr;
  {
    StateLock lock = lock_state();
    pr = prepare(lock, id);
    if (!pr.found) return not_found();
  }
  const std::string token = token_of(pr.project);
  Json reply;
  // Checked before the configuration, so a project that never had a portal gets empty lists even
  // when the portal is off. The null "resend_configured" says that nobody was asked.
  if (token.empty())
    reply = Json{{"ok", true}, {"activity", Json::array()}, {"messages", Json::array()}, {"resend_configured", nullptr}};
  else if (!pr.configured)
    reply = portal_not_configured();
  else
    reply = project_cloud_request(pr.conn, "activity_list", Json{{"portal_token", token}});
  reply["project"] = pr.project;
  return reply;
}

// The tokens and the pending status are saved before the mail is tried. If the mail fails, the
// project stays pending and the reply still carries the approval address, so the link can be
// passed on by other means.
Json project_send_for_approval(const std::string& id) {
  Prepared pr;
  Json settings;
  {
    StateLock lock = lock_state();
    pr = prepare(lock, id);
    if (!pr.found) return not_found();
    // Copied because the mail settings are examined after the lock is released.
    settings = shop_settings(lock).doc();
  }
  if (!pr.configured) {
    Json r = portal_not_configured();
    r["project"] = pr.project;
    return r;
  }
  if (customer_email(pr.project).empty())
    return Json{{"ok", false}, {"error", "Customer email is required before sending for approval."}};
  // Sends the whole project, not the reduced snapshot that portal_create gets.
  Json reply = project_cloud_request(pr.conn, "create", Json{{"project", pr.project}});
  if (!truthy(member(reply, "ok"))) return reply;
  Json project;
  {
    StateLock lock = lock_state();
    Json* p = project_find(lock, id);
    if (!p) return not_found();
    // Takes the reply's value, then the stored one, then the fallback. If the reply has only
    // approval_token "A1", a project without a portal token gets "A1" for both, while a stored
    // portal_token "P1" is kept.
    auto pick = [&](const char* key, const std::string& fallback) {
      std::string v = as_text(member(reply, key));
      if (v.empty()) v = as_text(member(*p, key));
      return v.empty() ? fallback : v;
    };
    const std::string approval_token = pick("approval_token", "");
    const std::string approval_url = pick("approval_url", "");
    (*p)["approval_token"] = approval_token;
    (*p)["portal_token"] = pick("portal_token", approval_token);
    (*p)["approval_url"] = approval_url;
    (*p)["portal_url"] = pick("portal_url", approval_url);
    (*p)["status"] = "pending_approval";
    (*p)["updated"] = now_iso();
    save_projects(lock);
    project = *p;
  }
  const std::string approval_url = as_text(project["approval_url"]);
  SendResult sent;
  if (!shop_smtp_configured(settings)) {
    sent.error = "Connect shop email in Admin to send approval emails.";
  } else {
    const Json& v = member(project, "vehicle");
    std::string vehicle;
    // Blank parts leave no stray space: year 2021, no make and model Coupe give "2021 Coupe".
    for (const char* k : {"year", "make", "model"}) {
      const std::string t = trim(as_text(member(v, k)));
      if (!t.empty()) vehicle += (vehicle.empty() ? "" : " ") + t;
    }
    const std::string pid = as_text(project["id"]);
    OutgoingMail mail;
    mail.to = customer_email(project);
    mail.subject = "Vellumark \u2014 Approval required for " + pid;
    mail.text = "Hi " + customer_name(member(project, "customer")) + ",\n\nYour Vellumark project " +
                pid + " is ready for your approval.\nVehicle: " + vehicle + "\nPackage: " +
                as_text(member(member(project, "package"), "name")) + "\nFilm: " +
                as_text(member(project, "roll_label")) + "\nTotal: $" +
                money2(member(project, "total")) +
                "\n\nApprove or decline the project here:\n" + approval_url + "\n";
    // The project is already saved as pending here, so an exception is turned into an ordinary
    // failure; letting it out would lose the reply with the address.
    try {
      sent = deliver_shop_email(mail);
    } catch (const std::exception& e) {
      sent.ok = false;
      sent.error = e.what();
    }
  }
  if (!sent.ok)
    return Json{{"ok", false},
                {"error", sent.error.empty() ? "Could not send approval email." : sent.error},
                {"approval_url", approval_url},
                {"project", project}};
  return Json{{"ok", true}, {"sent", true}, {"approval_url", approval_url}, {"project", project}};
}

// Looks at approval_token alone, not token_of: a project with only a portal has no decision to
// read and is returned unchanged with "ok": true.
Json project_status_sync(const std::string& id) {
  Prepared pr;
  {
    StateLock lock = lock_state();
    pr = prepare(lock, id);
    if (!pr.found) return not_found();
  }
  const std::string token = trim(as_text(member(pr.project, "approval_token")));
  if (token.empty()) return Json{{"ok", true}, {"project", pr.project}};
  Json reply = pr.configured ? project_cloud_request(pr.conn, "status", Json{{"approval_token", token}})
                             : portal_not_configured();
  StateLock lock = lock_state();
  Json* p = project_find(lock, id);
  if (!p) return not_found();
  const std::string status = trim(as_text(member(reply, "status")));
  // An error or an empty status leaves the project as it was. A good reply renews "updated" even
  // when the status is the same.
  if (truthy(member(reply, "ok")) && !status.empty()) {
    (*p)["status"] = status;
    (*p)["updated"] = now_iso();
    // A reply without a date keeps the one stored earlier.
    if (!member(reply, "approved_at").is_null()) (*p)["approved_at"] = reply["approved_at"];
    save_projects(lock);
  }
  const Json& err = member(reply, "error");
  return Json{{"ok", truthy(member(reply, "ok"))}, {"project", *p}, {"error", err.is_null() ? Json() : err}};
}

// "ok" is true on every path; whether e-mail works is told by "resend_configured", and a failed
// call by "error".
Json portal_resend_status() {
  CloudConnection conn;
  bool configured = false;
  {
    StateLock lock = lock_state();
    conn = cloud_connection(lock);
    configured = conn.usable() && project_portal_configured(lock);
  }
  Json reply = configured ? project_cloud_request(conn, "resend_status", Json::object()) : portal_not_configured();
  if (as_text(member(reply, "code")) == "portal_not_configured")
    return Json{{"ok", true},
                {"resend_configured", false},
                {"portal_configured", false},
                {"hint", "Enable Customer Progress portal and set RESEND_API_KEY in Supabase secrets."}};
  const bool resend = truthy(member(reply, "resend_configured"));
  Json out{{"ok", true},
           {"resend_configured", resend},
           {"from", as_text(member(reply, "from"))},
           {"portal_configured", configured},
           {"hint", resend ? "" : "Set RESEND_API_KEY and RESEND_FROM in the cloud function's secrets to send status emails."}};
  // A cloud that could not be asked is not one without e-mail: say why, so the hint is not
  // taken for the answer.
  if (!truthy(member(reply, "ok")) && !as_text(member(reply, "error")).empty()) out["error"] = reply["error"];
  return out;
}

// Stores nothing. Address and key fall back separately, so a newly typed key can be tried against
// the saved address.
Json cloud_connection_test(const Json& payload) {
  const std::string url = trim(as_text(member(payload, "supabase_url")));
  const std::string key = trim(as_text(member(payload, "supabase_anon_key")));
  if (auto why = cloud_url_refusal(url)) return Json{{"ok", false}, {"error", *why}};
  if (auto why = cloud_key_refusal(key)) return Json{{"ok", false}, {"error", *why}};
  CloudConnection conn;
  {
    StateLock lock = lock_state();
    conn = cloud_connection(lock);
  }
  if (!url.empty()) {
    conn.url = url;
    while (!conn.url.empty() && conn.url.back() == '/') conn.url.pop_back();
  }
  if (!key.empty()) conn.key = key;
  if (!conn.usable()) return Json{{"ok", false}, {"error", "Enter the cloud address and the publishable key."}};
  CloudCall call;
  call.path = PORTAL_FUNCTION_PATH;
  call.body = Json{{"action", "resend_status"}};
  call.timeout = std::chrono::seconds(15);
  // Calls cloud_call directly because project_cloud_request would drop the HTTP status that the
  // messages below depend on.
  const CloudResult r = cloud_call(conn, call);
  const std::string where = "The cloud project at " + conn.url;
  auto failed = [&](const std::string& error) { return Json{{"ok", false}, {"error", error}, {"url", conn.url}}; };
  // Runs from the particular to the general: 401, 403 and 404 have their own wording, 500 gives
  // "answered HTTP 500.", and a failure with status 0 means no HTTP answer came at all.
  if (r.status == 401 || r.status == 403)
    return failed(where + " refused the publishable key (HTTP " + std::to_string(r.status) + ").");
  if (r.status == 404) return failed(where + " has no project-api function (HTTP 404).");
  if (!r.ok && r.status) return failed(where + " answered HTTP " + std::to_string(r.status) + ".");
  if (!r.ok) return failed("Could not reach the cloud project at " + conn.url + ": " + r.error);
  const Json body = r.json();
  if (!body.is_object()) return failed(where + " answered, but not with JSON.");
  const bool resend = truthy(member(body, "resend_configured"));
  const std::string from = as_text(member(body, "from"));
  return Json{{"ok", true},
              {"url", conn.url},
              {"resend_configured", resend},
              {"from", from},
              {"message", resend ? "Connected. Status e-mails go out from " + (from.empty() ? std::string("the cloud") : from) + "."
                                 : std::string("Connected. Status e-mails are not set up in the cloud yet (RESEND_API_KEY).")}};
}

}  // namespace vm
