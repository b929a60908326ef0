/*
 * Pulls an organization's jobs from the company portal and writes them into the shop's projects. A
 * pull copies the connection, organization and token under the state lock, lets go of it for the
 * network read, then takes it again to match jobs to projects by the stored portal job id. A
 * matched project is updated in place, and an unmatched job gets a new project at the front of the
 * list; both go through the same field copy, and one save ends the pull. Opening the portal in a
 * browser is a separate path that changes no projects.
 */
#include "cloud/jobs_sync.h"

#include <map>

#include "app_shell/settings_store.h"
#include "core/ids.h"
#include "core/numbers.h"
#include "core/text.h"
#include "core/time.h"
#include "crm/crm_state.h"
#include "crm/projects.h"
#include "invoices/desktop_open.h"

namespace vm {
namespace {

struct StageOf {
  const char* status;
  const char* stage;
  int percent;
};
// Looked up by status text, so the order of the rows does not matter. A status that is not listed,
// such as "cancelled", leaves a project's progress as it was.
constexpr StageOf PORTAL_STATUS_TO_PROGRESS[] = {
    {"draft", "Project Created", 10},  {"booked", "Approved", 40},
    {"in_shop", "Vehicle Received", 20}, {"cutting", "In Preparation", 55},
    {"ready", "Ready for Pickup", 97}, {"done", "Completed", 100},
    {"picked_up", "Completed", 100},
};

Json fail(const std::string& error, const std::string& code) {
  return Json{{"ok", false}, {"error", error}, {"code", code}};
}

std::string text_of(const Json& job, const char* key) { return trim(as_text(member(job, key))); }

// Builds the project without adding it to the list; sync_portal_jobs inserts it once the portal's
// fields have been copied in. Until then the reserved id is its only trace in the shared state.
Json new_portal_project(const StateLock& lock, const Json& job) {
  CrmState& s = crm_state(lock);
  const std::string now = now_iso();
  const std::string id = project_id(Clock::now(), [&](const std::string& cand) {
    if (s.reserved_project_ids.count(cand)) return true;
    for (const auto& p : s.projects)
      if (as_text(member(p, "id")) == cand) return true;
    return false;
  });
  // Reserved at once because the project is not in s.projects yet, so the search above could not
  // otherwise see that this id is taken.
  s.reserved_project_ids.insert(id);
  auto [first, last] = _split_customer_name(as_text(member(job, "customer_name")));
  std::string title = text_of(job, "title");
  const std::string email = text_of(job, "customer_email");
  return Json{{"id", id},
              {"created", now},
              {"updated", now},
              {"status", "draft"},
              {"customer", {{"first", first}, {"last", last}, {"business", ""}, {"email", email},
                            {"phone", text_of(job, "customer_phone")}, {"address", ""}, {"vin", ""}}},
              {"vehicle", {{"label", text_of(job, "vehicle_label")}}},
              {"package", {{"id", ""}, {"name", title.empty() ? "Portal job" : title}, {"category", ""},
                           {"description", ""}, {"items", Json::array()}}},
              {"technology", ""},
              {"roll_id", ""},
              {"roll_label", ""},
              {"total", 0},
              {"notes", as_text(member(job, "notes"))},
              {"approval_token", ""},
              {"portal_token", ""},
              {"portal_url", ""},
              {"email_notify_on_status", !email.empty()},
              {"progress", {{"stage", "Project Created"}, {"percent", 10}, {"note", ""}, {"updated", now}}},
              {"inspection", {{"status", "Not inspected"}, {"damage_notes", ""}, {"photos", Json::array()}, {"updated", now}}},
              {"estimate_ids", Json::array()},
              {"tech", ""},
              {"tech_id", ""},
              {"source", "company_portal"}};
}

}  // namespace

// Splits at the first blank after trimming: "Ana Maria Lopez" gives "Ana" and "Maria Lopez". A
// single word leaves the last name empty, and blank text gives two empty strings.
std::pair<std::string, std::string> _split_customer_name(const std::string& name) {
  const std::string t = trim(name);
  size_t i = 0;
  while (i < t.size() && !is_blank_char(t[i])) ++i;
  if (i >= t.size()) return {t, ""};
  return {t.substr(0, i), trim(t.substr(i))};
}

std::string portal_jobs_path(const std::string& organization_id) {
  return std::string(JOBS_PATH) + "?organization_id=" + rest_eq(organization_id) +
         "&select=" + PORTAL_JOB_COLUMNS + "&order=scheduled_date.asc.nullslast,created_at.desc";
}

// The problems found here come back as a reply with a code, not as an exception. The settings are
// checked first, so no call goes out with an empty organization or token.
Json fetch_portal_jobs(const CloudConnection& conn, const std::string& organization_id,
                       const std::string& access_token) {
  if (!conn.usable()) return fail("Shop Supabase URL/anon key missing.", "cloud_not_configured");
  const std::string org = trim(organization_id);
  if (org.empty())
    return fail("Set the portal Organization ID in Admin (your organization's UUID from the company portal).",
                "missing_org");
  const std::string token = trim(access_token);
  if (token.empty())
    return fail("Sign in / paste a portal session access token in Admin (OAuth comes later). Or pass "
                "access_token in the request body.",
                "missing_token");
  CloudCall call;
  call.method = "GET";
  call.path = portal_jobs_path(org);
  call.timeout = std::chrono::seconds(20);
  call.bearer = token;
  call.extra = {{"Content-Type", "application/json"}};
  CloudResult r = cloud_call(conn, call);
  if (!r.ok) {
    // An error text containing 401 or 403 becomes a request for a fresh token; other errors pass
    // through under portal_fetch_failed.
    if (r.error.find("401") != std::string::npos || r.error.find("403") != std::string::npos)
      return fail("Company portal sign-in failed: paste a fresh access token from the company portal in Admin.",
                  "portal_auth_failed");
    return fail(r.error, "portal_fetch_failed");
  }
  // An empty body counts as no jobs, so the pull succeeds with pulled 0. Any other body must be a
  // list.
  Json jobs = trim(r.body).empty() ? Json::array() : r.json();
  if (!jobs.is_array()) return fail("Unexpected portal response.", "portal_bad_response");
  return Json{{"ok", true}, {"jobs", jobs}};
}

// Mostly, a blank or missing portal value keeps what the project already has. Status is the
// exception: a blank one becomes "draft". The creating flag affects the last name alone.
Json& _apply_portal_job_fields(Json& project, const Json& job, bool creating) {
  const std::string now = now_iso();
  project_ensure_shape(project);
  project["portal_job_id"] = text_of(job, "id");
  project["portal_synced_at"] = now;
  project["updated"] = now;
  std::string status = lower(text_of(job, "status"));
  if (status.empty()) status = "draft";
  project["status"] = status;
  if (status != "cancelled")
    for (const auto& m : PORTAL_STATUS_TO_PROGRESS)
      if (status == m.status) {
        // Copied out first because the next statement replaces the whole progress object. With
        // "in_shop", the stage becomes "Vehicle Received" at 20 percent and the shop's note stays.
        const Json note = member(member(project, "progress"), "note");
        project["progress"] = Json{{"stage", m.stage}, {"percent", m.percent},
                                   {"note", note.is_null() ? Json("") : note}, {"updated", now}};
      }
  auto [first, last] = _split_customer_name(as_text(member(job, "customer_name")));
  const std::string email = text_of(job, "customer_email");
  const std::string phone = text_of(job, "customer_phone");
  if (!first.empty() || !last.empty() || !email.empty() || !phone.empty()) {
    // Starts from the stored customer, so keys the portal does not supply, such as address and
    // vin, survive the update.
    Json c = member(project, "customer").is_object() ? project["customer"] : Json::object();
    if (!first.empty()) c["first"] = first;
    // On an update, the one-word name "Ana" over a stored "Ana Lopez" keeps "Lopez". On creation
    // the last name is written even when empty.
    if (!last.empty() || creating) c["last"] = last;
    if (!email.empty()) c["email"] = email;
    if (!phone.empty()) c["phone"] = phone;
    project["customer"] = c;
  }
  const std::string label = text_of(job, "vehicle_label");
  if (!label.empty()) {
    project["vehicle_label"] = label;
    Json v = member(project, "vehicle").is_object() ? project["vehicle"] : Json::object();
    v["label"] = label;
    project["vehicle"] = v;
  }
  // A null or absent date is passed over, so clearing a date in the portal does not clear it here.
  for (const char* k : {"scheduled_date", "promised_at"})
    if (!member(job, k).is_null()) project[k] = job[k];
  if (!member(job, "notes").is_null()) project["notes"] = as_text(job["notes"]);
  // Sizes may arrive as numbers or as text: "54.5" is stored as the number 54.5, and text that
  // does not parse leaves the old value.
  for (const char* k : {"length_in", "width_in"}) {
    const Json& v = member(job, k);
    if (v.is_number()) project[k] = v.get<double>();
    else if (v.is_string())
      if (auto n = parse_number_text(v.get<std::string>())) project[k] = *n;
  }
  if (!text_of(job, "title").empty()) project["portal_title"] = text_of(job, "title");
  if (!text_of(job, "job_kind").empty()) project["job_kind"] = text_of(job, "job_kind");
  return project;
}

Json open_company_portal(const Json& payload) {
  std::string url = trim(as_text(member(payload, "url")));
  if (url.empty()) url = COMPANY_PORTAL_URL;
  if (!is_https_address(url)) return Json{{"ok", false}, {"error", "Portal URL must be https."}};
  DesktopOpen opened = open_in_browser(url);
  if (!opened.ok) return Json{{"ok", false}, {"error", "Could not open browser: " + opened.error}, {"url", url}};
  return Json{{"ok", true}, {"url", url}, {"message", "Opened shop portal in your browser."}};
}

Json sync_portal_jobs(const Json& payload) {
  CloudConnection conn;
  std::string org, token;
  {
    StateLock lock = lock_state();
    conn = cloud_connection(lock);
    const ShopSettings& s = shop_settings(lock);
    // A value in the request beats the saved setting, but a blank one falls back to it.
    org = has_member(payload, "organization_id") ? as_text(member(payload, "organization_id")) : "";
    if (trim(org).empty()) org = s.text("portal_organization_id");
    token = has_member(payload, "access_token") ? as_text(member(payload, "access_token")) : "";
    if (trim(token).empty()) token = s.text("portal_access_token");
    org = trim(org);
  }
  Json fetched = fetch_portal_jobs(conn, org, token);
  if (!truthy(member(fetched, "ok"))) {
    std::string err = as_text(member(fetched, "error"));
    std::string code = as_text(member(fetched, "code"));
    // Returned before the lock is taken again, so a failed fetch changes no project.
    return Json{{"ok", false}, {"pulled", 0}, {"created", 0}, {"updated", 0}, {"skipped", 0},
                {"errors", Json::array({err.empty() ? "Fetch failed" : err})},
                {"code", code.empty() ? "portal_sync_failed" : code}};
  }
  const Json& jobs = fetched["jobs"];
  int created = 0, updated = 0, skipped = 0;
  Json errors = Json::array();
  StateLock lock = lock_state();
  CrmState& s = crm_state(lock);
  std::map<std::string, std::string> index;  // portal job id -> project id
  // Built after the fetch because projects may have changed while the lock was free. emplace keeps
  // the first entry, so if two projects carry the same portal job id, the one nearer the front is
  // updated.
  for (const auto& p : s.projects) {
    const std::string jid = trim(as_text(member(p, "portal_job_id")));
    if (!jid.empty()) index.emplace(jid, as_text(member(p, "id")));
  }
  for (const auto& job : jobs) {
    const std::string jid = job.is_object() ? text_of(job, "id") : "";
    if (jid.empty()) {
      ++skipped;
      continue;
    }
    // A job that throws is noted under its portal id and the loop moves on, so the final reply can
    // say ok and still list errors.
    try {
      auto it = index.find(jid);
      Json* p = it == index.end() ? nullptr : project_find(lock, it->second);
      if (p) {
        _apply_portal_job_fields(*p, job, false);
        ++updated;
      } else {
        Json fresh = new_portal_project(lock, job);
        _apply_portal_job_fields(fresh, job, true);
        const std::string pid = as_text(fresh["id"]);
        // Each new project goes to the front, so new jobs A then B end up as B, A.
        s.projects.insert(s.projects.begin(), std::move(fresh));
        // Lets a job id repeated in the same reply update the project just created instead of
        // making a second one.
        index[jid] = pid;
        ++created;
      }
    } catch (const std::exception& e) {
      errors.push_back(jid + ": " + e.what());
    }
  }
  save_projects(lock);
  return Json{{"ok", true}, {"pulled", jobs.size()}, {"created", created}, {"updated", updated},
              {"skipped", skipped}, {"errors", errors}, {"organization_id", org}};
}

}  // namespace vm
