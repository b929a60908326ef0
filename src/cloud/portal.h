// The customer progress portal: the program's side of the cloud function `project-api` (one
// action per call), the portal record of a project (its token and the customer's address), the
// progress and inspection pushes, status e-mails sent by the cloud, the portal's activity with
// the customer's approvals and messages, sending a project for approval (the approval e-mail
// goes through the shop's own mail) and reading the approval back.
//
// Thread rule: every function here is called WITHOUT the state lock: it copies what it needs
// under a short lock, calls the cloud unlocked and commits under the lock again. Replies that
// name a project carry "not_found": true when the id names none (the routes answer 404).
#pragma once

#include <string>

#include "app_shell/state.h"
#include "cloud/cloud_api.h"
#include "core/json.h"

namespace vm {

// {"ok": false, "error": "Portal not configured yet.", "code": "portal_not_configured",
// "portal_configured": false}
Json portal_not_configured();
// The shop identity sent with every snapshot and e-mail (requires the lock); no secret.
Json shop_portal_branding(const StateLock&);
// The notify toggle when set, else whether the customer has an e-mail.
bool project_cloud_notify_wanted(const Json& p);
// The customer's address of a portal token.
std::string portal_address(const CloudConnection&, const std::string& token);

// One action of the portal function; the reply object, or {"ok": false, "error"}.
Json project_cloud_request(const CloudConnection&, const std::string& action, Json payload);

Json project_ensure_portal(const std::string& id);
Json project_push_progress(const std::string& id);
Json project_push_inspection(const std::string& id);
// POST /api/projects/send-update: the reply and its status.
Json project_send_update(const std::string& id, int& status);
Json project_fetch_activity(const std::string& id);
Json project_send_for_approval(const std::string& id);
Json project_status_sync(const std::string& id);
Json portal_resend_status();
// The Admin screen's connection check (POST /api/cloud/test): one call of the portal function
// with the address and key of the body (checked as the settings save checks them), else the
// saved ones. {"ok": true, "url", "resend_configured", "from", "message"} or {"ok": false,
// "error", "url"}, the error naming what failed in the shop's words.
Json cloud_connection_test(const Json& payload);

}  // namespace vm
