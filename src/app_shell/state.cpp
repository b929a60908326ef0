#include "app_shell/state.h"

#include <atomic>
#include <mutex>

namespace vm {
namespace {

Paths g_paths;
std::mutex g_platform_mutex;
std::string g_platform_override;

// The built-in cloud project; shops may point elsewhere through their settings.
constexpr const char* BUILTIN_CLOUD_URL = "https://vellumark-cloud.supabase.co";
constexpr const char* BUILTIN_CLOUD_KEY = "sb_publishable_Vellumark-desk-public-key-0001";

}  // namespace

std::recursive_mutex& state_mutex() {
  static std::recursive_mutex m;
  return m;
}

Json& STATE() {
  static Json state = Json::object();
  return state;
}

Json settings_defaults() {
  return Json{{"payment_link", ""},
              {"labor", 75.0},
              {"update_url", ""},
              {"supabase_url", BUILTIN_CLOUD_URL},
              {"supabase_anon_key", BUILTIN_CLOUD_KEY},
              {"smtp_from_name", ""},
              {"smtp_from_email", ""},
              {"smtp_host", ""},
              {"smtp_port", 587},
              {"smtp_security", "starttls"},
              {"smtp_user", ""},
              {"smtp_password", ""},
              {"smtp_provider", ""},
              {"smtp_auth_mode", "password"},
              {"google_oauth_client_id", ""},
              {"google_oauth_client_secret", ""},
              {"google_oauth_refresh_token", ""},
              {"google_oauth_access_token", ""},
              {"google_oauth_token_expiry", 0},
              {"google_oauth_email", ""},
              {"shop_location", ""},
              {"labor_radius_miles", 150},
              {"shop_lat", nullptr},
              {"shop_lon", nullptr},
              {"shop_name", ""},
              {"shop_address", ""},
              {"shop_phone", ""},
              {"shop_email", ""},
              {"shop_website", ""},
              {"invoice_accent", "#c2410c"},
              {"invoice_footer", ""},
              {"project_portal_enabled", true},
              {"portal_organization_id", ""},
              {"portal_access_token", ""}};
}

void reset_state() {
  Json s = Json::object();
  s["pieces"] = Json::array();
  s["placed"] = Json::array();
  s["used"] = 0.0;
  s["roll_width"] = 40.0;
  s["margin"] = 0.5;
  s["pattern_calibrations"] = Json::object();
  s["catalog"] = Json::array();
  s["catalog_version"] = "";
  s["catalog_pattern_pipeline"] = "legacy-local-v1";
  s["kit_id"] = "";
  s["vehicle"] = "";
  s["selected"] = Json::array();
  s["job_mode"] = "vehicle";
  s["arch_job"] = Json{{"kind", "residential"}, {"width_in", 36}, {"height_in", 48}, {"qty", 1},
                       {"label", ""}};
  s["customer"] = Json{{"first", ""}, {"last", ""},  {"business", ""}, {"email", ""},
                       {"phone", ""}, {"address", ""}, {"vin", ""}};
  s["customers"] = Json::array();
  s["decoded_vehicle"] = Json::object();
  s["inventory"] = Json{{"roll_id", "ROLL-001"}, {"film", "Window Tint"}, {"width_in", 40.0},
                        {"remaining_ft", 100.0}, {"price_per_ft", 8.0}};
  s["rolls"] = Json::array();
  s["active_roll_id"] = "";
  s["film_catalog"] = Json::object();
  s["film_catalog_builtin"] = Json::object();
  s["film_catalog_custom"] = Json{{"films", Json::array()}, {"hidden", Json::array()},
                                  {"updates", Json::object()}};
  s["pattern_requests"] = Json::array();
  s["projects"] = Json::array();
  s["packages"] = Json::array();
  s["inspections"] = Json::array();
  s["techs"] = Json::array();
  s["invoice_terms_templates"] = Json::object();
  s["plotter"] = Json{{"queue", ""}, {"language", "hpgl"}, {"units_per_inch", 1016},
                      {"origin", ""}};
  s["last_estimate"] = nullptr;
  s["invoice_index"] = Json::array();
  s["settings"] = settings_defaults();
  STATE() = std::move(s);
}

const Paths& paths() { return g_paths; }
void set_paths(Paths p) { g_paths = std::move(p); }

std::filesystem::path data_file(const std::string& name) { return g_paths.output / name; }

std::string platform_name() {
  {
    std::lock_guard<std::mutex> g(g_platform_mutex);
    if (!g_platform_override.empty()) return g_platform_override;
  }
#if defined(_WIN32)
  return "Windows";
#elif defined(__APPLE__)
  return "Mac";
#else
  return "Linux";
#endif
}

void set_platform_override(const std::string& name) {
  std::lock_guard<std::mutex> g(g_platform_mutex);
  g_platform_override = name;
}

}  // namespace vm
