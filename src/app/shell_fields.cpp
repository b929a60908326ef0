#include "app/shell_fields.h"

#include "app_shell/router.h"
#include "app_shell/settings_store.h"
#include "app_shell/state.h"

namespace vm {

void register_shell_fields() {
  register_state_fields({"os", "app_version"}, [] {
    return Json{{"os", platform_name()}, {"app_version", APP_VERSION}};
  }, false);
  register_state_fields(
      {"roll_width", "used", "pieces", "kit_id", "selected", "vehicle", "inventory", "rolls",
       "customer", "decoded_vehicle", "last_estimate", "customers", "projects", "packages",
       "inspections", "techs", "job_mode", "arch_job"},
      [] {
        const Json& s = STATE();
        Json names = Json::array();
        for (const auto& p : s["pieces"])
          names.push_back(p.is_object() ? p.value("name", Json("")) : p);
        auto list = [&](const char* k) { return s.contains(k) ? s[k] : Json::array(); };
        Json decoded = s.value("decoded_vehicle", Json::object());
        Json arch = s.value("arch_job", Json::object());
        return Json{{"roll_width", s["roll_width"]},
                    {"used", s["used"]},
                    {"pieces", names},
                    {"kit_id", s["kit_id"]},
                    {"selected", s["selected"]},
                    {"vehicle", s["vehicle"]},
                    {"inventory", s["inventory"]},
                    {"rolls", s["rolls"]},
                    {"customer", s["customer"]},
                    {"decoded_vehicle", decoded.is_object() ? decoded : Json::object()},
                    {"last_estimate", s["last_estimate"]},
                    {"customers", list("customers")},
                    {"projects", list("projects")},
                    {"packages", list("packages")},
                    {"inspections", list("inspections")},
                    {"techs", list("techs")},
                    {"job_mode", s.value("job_mode", Json("vehicle"))},
                    {"arch_job", arch.is_object() ? arch : Json::object()}};
      });
  register_state_fields({"settings", "invoice_terms_templates"}, [] {
    // The public view: secret values are never sent.
    Json view = STATE()["settings"];
    for (const auto& k : secret_setting_keys())
      if (view.contains(k)) view[k] = "";
    return Json{{"settings", view}, {"invoice_terms_templates", STATE()["invoice_terms_templates"]}};
  });
}

}  // namespace vm
