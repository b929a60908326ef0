#include "kits/register.h"

#include "app_shell/router.h"
#include "app_shell/startup_steps.h"
#include "app_shell/state.h"
#include "kits/catalog.h"
#include "kits/job.h"
#include "kits/kits_routes.h"
#include "kits/nest_fields.h"

namespace vm {

void register_kits() {
  register_kits_routes();
  register_startup_step(StartupPhase::catalog, 19, "kit_catalog", load_catalog_file);
  register_startup_step(StartupPhase::reload_kit, 19, "kit_reload", [] {
    Json& s = STATE();
    load_kit(s["kit_id"], s["selected"]);
  });
  register_state_fields({"roll_width", "used", "pieces", "kits", "catalog_version", "kit_id",
                         "selected", "vehicle", "placed", "pattern_status"},
                        [] {
                          const Json& s = STATE();
                          Json names = Json::array();
                          for (const auto& p : s["pieces"])
                            names.push_back(p.is_object() ? p.value("name", Json("")) : p);
                          return Json{{"roll_width", s["roll_width"]},
                                      {"used", s["used"]},
                                      {"pieces", names},
                                      {"kits", kit_summaries()},
                                      {"catalog_version", local_pattern_version()},
                                      {"kit_id", s["kit_id"]},
                                      {"selected", s["selected"]},
                                      {"vehicle", s["vehicle"]},
                                      {"placed", segs_json(s.value("placed", Json::array()))},
                                      {"pattern_status", pattern_status_rows()}};
                        });
}

}  // namespace vm
