/*
 * Holds the kit catalog in memory, fills it from JSON, writes it back and turns it into the
 * replies that list the kits. Loading starts from an empty KitCatalog, chooses between two files,
 * reads either accepted form through apply_catalog and then asks the registered fallback for a
 * version if none was found. Callers pass the state lock to reach the one shared catalog, and the
 * fallback has to be registered before a load that should use it.
 */
#include "kits/catalog.h"

#include "app_shell/errors.h"
#include "core/fs.h"
#include "core/log.h"
#include "core/text.h"
#include "kits/version_stamp.h"

namespace vm {
namespace {

StateSlot<KitCatalog> g_catalog;

// The function-local static is built on first use, so another source file can register the
// fallback without depending on the order in which globals are initialized.
std::function<std::string(const StateLock&)>& version_fallback() {
  static std::function<std::string(const StateLock&)> fn;
  return fn;
}

// The catalog file's contents, or nullopt when it does not parse as an object or an array.
std::optional<Json> read_catalog(const fs::path& file) {
  auto bytes = read_file(file);
  if (!bytes) return std::nullopt;
  std::optional<Json> v = parse_json(*bytes);
  // A bare string or number is valid JSON but has no catalog form, so it counts as unreadable.
  if (!v || !(v->is_object() || v->is_array())) return std::nullopt;
  return v;
}

// Remembers a broken data-folder file so that the next catalog save keeps it aside.
void remember_broken(const fs::path& file) { (void)_load_json(file, Json()); }

void apply_catalog(KitCatalog& c, const Json& data) {
  // A bare array has no place for a version, so c.version stays empty here and load_catalog_file
  // can fill it from the fallback.
  if (data.is_array()) {
    c.pattern_pipeline = "legacy-local-v1";
    c.kits = data;
    return;
  }
  std::string version = as_text(data.value("version", Json()));
  c.version = version.empty() ? as_text(data.value("catalog_version", Json())) : version;
  Json pipeline = data.value("pattern_pipeline", Json());
  c.pattern_pipeline = pipeline.is_null() ? std::string("legacy-local-v1") : as_text(pipeline);
  // A present `kits` key wins over `catalog` even when its value is unusable: {"kits": null,
  // "catalog": [...]} gives no kits.
  Json kits = data.contains("kits") ? data["kits"] : data.value("catalog", Json::array());
  c.kits = kits.is_array() ? kits : Json::array();
}

}  // namespace

KitCatalog& kit_catalog(const StateLock& lock) { return g_catalog.get(lock); }

bool founder_regime(const StateLock& lock) {
  return kit_catalog(lock).pattern_pipeline == "founder-v1";
}

void set_catalog_version_fallback(std::function<std::string(const StateLock&)> fn) {
  version_fallback() = std::move(fn);
}

void load_catalog_file(const StateLock& lock) {
  KitCatalog& c = kit_catalog(lock);
  const fs::path shop = data_file("catalog.json");
  const fs::path builtin = paths().root / "catalog.json";
  std::error_code ec;
  const bool shop_exists = fs::exists(shop, ec);
  const fs::path file = shop_exists ? shop : builtin;
  // Reset first, so kits or a version from an earlier load cannot survive when no file exists or
  // nothing parses.
  c = KitCatalog{};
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
  if (data) apply_catalog(c, *data);
  // Also reached when nothing parsed, but not when the file is missing, because of the early
  // return. An unset std::function tests false; calling it would throw.
  if (c.version.empty() && version_fallback()) c.version = version_fallback()(lock);
}

void save_catalog_file(const StateLock& lock) {
  const KitCatalog& c = kit_catalog(lock);
  // Empty fields are replaced in the written copy alone; the catalog in memory keeps its empty
  // value.
  Json out = Json{{"version", c.version.empty() ? std::string(APP_VERSION) : c.version},
                  {"pattern_pipeline", c.pattern_pipeline.empty() ? std::string("legacy-local-v1")
                                                                  : c.pattern_pipeline},
                  {"kits", c.kits.is_array() ? c.kits : Json::array()}};
  // Always the data folder's file, the one load_catalog_file prefers and pattern updates write:
  // a development run that saved beside the program lost the shop's kits at the next start
  // once the data folder held a catalog (after any pattern update).
  save_store(data_file("catalog.json"), out, true);
}

std::string local_pattern_version(const StateLock& lock) {
  // The file is read again because its version can differ from the one in memory. A missing or
  // broken file adds no candidate, which leaves the version in memory to decide.
  std::vector<std::string> candidates{kit_catalog(lock).version};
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

Json kit_summaries(const StateLock& lock) {
  Json out = Json::array();
  for (const auto& kit : kit_catalog(lock).kits) {
    if (!kit.is_object()) continue;
    Json names = Json::array();
    const Json& pieces = member(kit, "pieces");
    // A piece that is not an object still adds an empty name, so piece_count equals the length of
    // the stored list.
    if (pieces.is_array())
      for (const auto& p : pieces) names.push_back(p.is_object() ? p.value("name", Json("")) : Json(""));
    out.push_back(Json{{"id", kit.value("id", Json(""))},
                       {"label", kit.value("label", Json(""))},
                       {"year", as_text(kit.value("year", Json()))},
                       {"make", as_text(kit.value("make", Json()))},
                       {"model", as_text(kit.value("model", Json()))},
                       {"piece_count", names.size()},
                       {"pieces", names}});
    if (member(kit, "shop_local") == Json(true)) out.back()["shop_local"] = true;
  }
  return out;
}

// Field names, order and defaults must stay in step with kit_summaries, since both describe the
// same reply.
std::string kit_summaries_text(const StateLock& lock) {
  std::string out = "[";
  bool first = true;
  // Writes its own leading comma, so it must follow a field already written; `id` opens the object
  // without one.
  auto text = [&](const char* key, const Json& kit) {
    out += ", \"";
    out += key;
    out += "\": ";
    append_json_string(out, as_text(member(kit, key)));
  };
  for (const auto& kit : kit_catalog(lock).kits) {
    if (!kit.is_object()) continue;
    if (!first) out += ", ";
    first = false;
    // or_empty returns a reference, so the default needs storage that outlives the call; a
    // temporary would dangle.
    static const Json empty_text = "";
    auto or_empty = [&](const char* key) -> const Json& {
      auto it = kit.find(key);
      return it != kit.end() ? *it : empty_text;
    };
    out += "{\"id\": ";
    append_reply(out, or_empty("id"));
    out += ", \"label\": ";
    append_reply(out, or_empty("label"));
    text("year", kit);
    text("make", kit);
    text("model", kit);
    const Json& pieces = member(kit, "pieces");
    const size_t count = pieces.is_array() ? pieces.size() : 0;
    out += ", \"piece_count\": ";
    append_json_int(out, static_cast<long long>(count));
    out += ", \"pieces\": [";
    for (size_t i = 0; i < count; ++i) {
      if (i) out += ", ";
      const Json& p = pieces[i];
      auto name = p.is_object() ? p.find("name") : p.end();
      append_reply(out, p.is_object() && name != p.end() ? *name : empty_text);
    }
    out += ']';
    if (member(kit, "shop_local") == Json(true)) out += ", \"shop_local\": true";
    out += '}';
  }
  out += ']';
  return out;
}

// The scan stops at the first match. With the ids a, (none), b, asking for a succeeds, while
// asking for b throws at the second entry.
const Json* find_kit(const StateLock& lock, const std::string& kit_id) {
  for (const auto& kit : kit_catalog(lock).kits) {
    if (!kit.is_object() || !kit.contains("id") || kit["id"].is_null())
      throw UserError("A kit in the catalog has no id.");
    if (as_text(kit["id"]) == kit_id) return &kit;
  }
  return nullptr;
}

}  // namespace vm
