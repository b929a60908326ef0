#include "crm/project_portal.h"

namespace vm {
namespace {

// Set at registration, before the server starts; read-only afterwards.
ProjectPortalHooks& slot() {
  static ProjectPortalHooks hooks;
  return hooks;
}

}  // namespace

void set_project_portal_hooks(ProjectPortalHooks hooks) { slot() = std::move(hooks); }
const ProjectPortalHooks& project_portal_hooks() { return slot(); }

bool project_portal_configured(const StateLock& lock) {
  const ProjectPortalHooks& h = slot();
  return h.configured && h.configured(lock);
}

}  // namespace vm
