/*
 * Hands the kit code's entry points to the router, the start-up sequence and the shared state. The
 * functions passed here are callbacks: the two state-field callbacks take a StateLock and work
 * their values out from the current job and the catalog when called, so this code keeps no copy of
 * either.
 */
#include "kits/register.h"

#include "app_shell/router.h"
#include "app_shell/startup_steps.h"
#include "kits/catalog.h"
#include "kits/job.h"
#include "kits/kit_import.h"
#include "kits/kit_import_routes.h"
#include "kits/kits_routes.h"
#include "kits/nest_fields.h"

namespace vm {

void register_kits() {
  register_kits_routes();
  register_kit_import_routes();
  register_startup_step(StartupPhase::catalog, 19, "kit_catalog", load_catalog_file);
  // The wrapper drops the StateLock argument: remove_unfinished_kit_imports takes none, while a
  // step is called with one.
  register_startup_step(StartupPhase::catalog, 19, "kit import staging",
                        [](const StateLock&) { remove_unfinished_kit_imports(); });
  register_startup_step(StartupPhase::catalog, 19, "nest_mode", load_nest_mode_setting);
  register_startup_step(StartupPhase::reload_kit, 19, "kit_reload", reload_current_kit);
  // The names listed here and the keys of the object the callback returns are the same twelve; a
  // field added or renamed in one has to change in the other too.
  register_state_fields({{9, "roll_width"},
                         {10, "used"},
                         {11, "pieces"},
                         {12, "kits"},
                         {14, "catalog_version"},
                         {15, "kit_id"},
                         {16, "selected"},
                         {17, "vehicle"},
                         {18, "placed"},
                         {19, "pattern_status"},
                         {39, "job_mode"},
                         {40, "arch_job"}},
                        [](const StateLock& lock) {
                          // Read by reference under the caller's lock, so it must not be kept past
                          // this callback.
                          const Job& job = current_job(lock);
                          // The lists go in as text written from the job and the catalog, not
                          // as copies of JSON values.
                          return Json{{"roll_width", job.roll_width_in},
                                      {"used", job.used_in},
                                      {"pieces", piece_names_fragment(job)},
                                      {"kits", reply_fragment(kit_summaries_text(lock))},
                                      {"catalog_version", local_pattern_version(lock)},
                                      {"kit_id", job.kit_id},
                                      {"selected", reply_fragment(dump_reply(job.selected))},
                                      {"vehicle", job.vehicle},
                                      {"placed", placed_fragment(lock)},
                                      {"pattern_status", pattern_status_fragment(lock)},
                                      {"job_mode", job.job_mode},
                                      {"arch_job", arch_job_json(job.arch_job)}};
                        });
  // These four values come from nest_mode_fields as one object, so its keys have to match the
  // names registered here.
  register_state_fields(
      {{60, "nest_mode"}, {61, "standard_used"}, {62, "nest_adjusted"}, {63, "sill_kept"}},
      [](const StateLock& lock) { return nest_mode_fields(current_job(lock)); });
}

}  // namespace vm
