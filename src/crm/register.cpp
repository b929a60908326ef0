/*
 * Hooks the customer, project, inspection and technician code into the application shell. Routes
 * are registered first, then two steps of the stores start-up phase, then a callback that builds
 * this room's state fields from CrmState while the caller holds the state lock.
 */
#include "crm/register.h"

#include "app_shell/router.h"
#include "app_shell/startup_steps.h"
#include "crm/crm_routes.h"
#include "crm/crm_state.h"
#include "crm/projects.h"
#include "crm/projects_routes.h"

namespace vm {

void register_crm() {
  register_crm_routes();
  register_project_routes();
  register_startup_step(StartupPhase::stores, 14, "customers, projects, inspections, techs",
                        load_crm_stores);
  register_startup_step(StartupPhase::stores, 16, "customer completion", complete_customers);
  register_state_fields(
      {{26, "customer"},
       {27, "decoded_vehicle"},
       {31, "progress_stages"},
       {33, "customers"},
       {34, "projects"},
       {36, "inspections"},
       {37, "techs"}},
      [](const StateLock& lock) {
        // A decoded_vehicle that holds no object goes out as {}, so readers of the state get an
        // object either way.
        const CrmState& s = crm_state(lock);
        return Json{
            {"customer", s.contact.to_json()},
            {"decoded_vehicle", s.decoded_vehicle.is_object() ? s.decoded_vehicle : Json::object()},
            {"progress_stages", progress_stages_json()},
            {"customers", s.customers},
            {"projects", s.projects},
            {"inspections", s.inspections},
            {"techs", s.techs}};
      });
}

}  // namespace vm
