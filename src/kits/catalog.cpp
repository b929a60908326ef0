#include "kits/catalog.h"

#include "app_shell/errors.h"
#include "app_shell/state.h"
#include "core/fs.h"
#include "core/log.h"
#include "core/text.h"
#include "kits/version_stamp.h"

namespace vm {
namespace {

// The catalog file's contents, or nullopt when it does not parse as an object or an array.
std::optional<Json> read_catalog(const fs::path& file) {
  auto bytes = read_file(file);
  if (!bytes) return std::nullopt;
  std::optional<Json> v = parse_json(*bytes);
  if (!v || !(v->is_object() || v->is_array())) return std::nullopt;
  return v;
}

// Remembers a broken data-folder file so that the next catalog save keeps it aside.
void remember_broken(const fs::path& file) { (void)_load_json(file, Json()); }

void apply_catalog(const Json& data) {
  Json& s = STATE();
  if (data.is_array()) {
    s["catalog_pattern_pipeline"] = "legacy-local-v1";
    s["catalog"] = data;
    return;
  }
  std::string version = as_text(data.value("version", Json()));
  s["catalog_version"] = version.empty() ? as_text(data.value("catalog_version", Json())) : version;
  Json pipeline = data.value("pattern_pipeline", Json());
  s["catalog_pattern_pipeline"] =
      pipeline.is_null() ? std::string("legacy-local-v1") : as_text(pipeline);
  Json kits = data.contains("kits") ? data["kits"] : data.value("catalog", Json::array());
  s["catalog"] = kits.is_array() ? kits : Json::array();
}

}  // namespace

void load_catalog_file() {
  Json& s = STATE();
  const fs::path shop = data_file("catalog.json");
  const fs::path builtin = paths().root / "catalog.json";
  std::error_code ec;
  const bool shop_exists = fs::exists(shop, ec);
  const fs::path file = shop_exists ? shop : builtin;
  s["catalog_version"] = "";
  s["catalog"] = Json::array();
  s["catalog_pattern_pipeline"] = "legacy-local-v1";
  if (!fs::exists(file, ec)) return;
  std::optional<Json> data = read_catalog(file);
  if (!data && shop_exists) {
    remember_broken(shop);
    data = read_catalog(builtin);
    log_line(data ? "catalog: " + shop.string() +
                        " does not parse; using the built-in catalog beside the program"
                  : "catalog: " + shop.string() +
                        " does not parse and no built-in catalog is readable; no kits loaded");
  } else if (!data) {
    log_line("catalog: " + file.string() + " does not parse; no kits loaded");
  }
  if (data) apply_catalog(*data);
  if (as_text(s["catalog_version"]).empty()) {
    const Json& film = s.value("film_catalog_builtin", Json::object());
    if (film.is_object() && film.contains("version")) s["catalog_version"] = as_text(film["version"]);
  }
}

void save_catalog_file() {
  const Json& s = STATE();
  std::string version = as_text(s.value("catalog_version", Json()));
  std::string pipeline = as_text(s.value("catalog_pattern_pipeline", Json()));
  Json out = Json{{"version", version.empty() ? std::string(APP_VERSION) : version},
                  {"pattern_pipeline", pipeline.empty() ? std::string("legacy-local-v1") : pipeline},
                  {"kits", s.value("catalog", Json::array())}};
  fs::path file = paths().development ? paths().root / "catalog.json" : data_file("catalog.json");
  save_store(file, out, true);
}

std::string local_pattern_version() {
  std::vector<std::string> candidates{as_text(STATE().value("catalog_version", Json()))};
  const fs::path shop = data_file("catalog.json");
  std::error_code ec;
  if (fs::exists(shop, ec)) {
    auto bytes = read_file(shop);
    std::optional<Json> v = bytes ? parse_json(*bytes) : std::nullopt;
    if (v && v->is_object()) {
      std::string version = as_text(v->value("version", Json()));
      candidates.push_back(version.empty() ? as_text(v->value("catalog_version", Json()))
                                           : version);
    }
  }
  std::string newest = _newer_catalog_version(candidates);
  return newest.empty() ? "0" : newest;
}

Json kit_summaries() {
  Json out = Json::array();
  for (const auto& kit : STATE()["catalog"]) {
    if (!kit.is_object()) continue;
    Json names = Json::array();
    const Json pieces = kit.value("pieces", Json::array());
    if (pieces.is_array())
      for (const auto& p : pieces) names.push_back(p.is_object() ? p.value("name", Json("")) : Json(""));
    out.push_back(Json{{"id", kit.value("id", Json(""))},
                       {"label", kit.value("label", Json(""))},
                       {"year", as_text(kit.value("year", Json()))},
                       {"make", as_text(kit.value("make", Json()))},
                       {"model", as_text(kit.value("model", Json()))},
                       {"piece_count", names.size()},
                       {"pieces", names}});
  }
  return out;
}

const Json* find_kit(const std::string& kit_id) {
  for (const auto& kit : STATE()["catalog"]) {
    if (!kit.is_object() || !kit.contains("id") || kit["id"].is_null())
      throw UserError("A kit in the catalog has no id.");
    if (as_text(kit["id"]) == kit_id) return &kit;
  }
  return nullptr;
}

}  // namespace vm
