// The customer portal's part in project changes. The portal's room sets these hooks when it
// registers; while they are unset the portal counts as not configured and only the local
// change happens.
#pragma once

#include <functional>
#include <string>

#include "app_shell/state.h"
#include "core/json.h"

namespace vm {

struct ProjectPortalHooks {
  // Whether portal calls may be made (cloud address, key and the shop's portal switch).
  // Requires the state lock.
  std::function<bool(const StateLock&)> configured;
  // Pushes the project's saved progress (or inspection) to the portal. Called WITHOUT the state
  // lock (it talks to the cloud); the hook takes it for its own reads and commits. Gives the
  // reply fields of the portal part: progress {"ok", "portal_url", "error", "email",
  // "notified"} or {"ok", "portal_url", "error", "portal_configured": false} when the portal
  // could not be made; inspection {"error"}.
  std::function<Json(const std::string& project_id)> push_progress;
  std::function<Json(const std::string& project_id)> push_inspection;
};

void set_project_portal_hooks(ProjectPortalHooks hooks);
const ProjectPortalHooks& project_portal_hooks();
// configured is set and answers true.
bool project_portal_configured(const StateLock&);

}  // namespace vm
