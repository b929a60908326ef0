// The company jobs portal: opening it in the shop's browser (https addresses only) and pulling
// the organization's booked jobs into projects, one project per portal job, created on first
// sight and updated on every later pull. Nothing is ever sent back.
//
// Thread rule: open_company_portal and sync_portal_jobs are called WITHOUT the state lock (they
// run a tool or call the cloud); _apply_portal_job_fields requires it.
#pragma once

#include <string>
#include <utility>

#include "app_shell/state.h"
#include "cloud/cloud_api.h"
#include "core/json.h"

namespace vm {

inline constexpr const char* COMPANY_PORTAL_URL = "https://portal.vellumark.app/";
inline constexpr const char* PORTAL_JOB_COLUMNS =
    "id,organization_id,status,notes,title,promised_at,scheduled_date,"
    "length_in,width_in,job_kind,customer_name,customer_email,customer_phone,"
    "vehicle_label,source,vellumark_project_id,created_at,updated_at";

std::pair<std::string, std::string> _split_customer_name(const std::string& name);
// The jobs read's path and query, every value encoded.
std::string portal_jobs_path(const std::string& organization_id);
Json fetch_portal_jobs(const CloudConnection&, const std::string& organization_id,
                       const std::string& access_token);
Json& _apply_portal_job_fields(Json& project, const Json& job, bool creating);
Json open_company_portal(const Json& payload);
Json sync_portal_jobs(const Json& payload);

}  // namespace vm
