/*
 * Keeps the shop's flat-rate packages as open JSON records in one list behind the state lock, with
 * packages.json as its copy on disk. load_packages must fill the list before
 * migrate_package_match_tags can repair it, or the built-in packages would be added to an empty
 * list. Edits from the shop check their input first, change the list in memory, then write the
 * whole file, and put the old list back when the write throws. Tags drive the rest: a record
 * without them gets tags from its name and description, and a missing minimum count follows from
 * those tags.
 */
#include "pricing/packages.h"

#include <cmath>

#include "app_shell/errors.h"
#include "core/crypto.h"
#include "core/fs.h"
#include "core/log.h"
#include "core/numbers.h"
#include "core/text.h"

namespace vm {
namespace {

// Reached through pricing_state, whose lock argument makes callers hold the state lock.
StateSlot<PricingState> g_pricing;

Json package(const char* id, const char* name, const char* desc, Json tags, int min, Json prices) {
  return Json{{"id", id},
              {"name", name},
              {"category", "Window Tint"},
              {"description", desc},
              {"match_tags", std::move(tags)},
              {"match_min", min},
              {"prices", std::move(prices)}};
}

// Dollars per technology, in the built-in order dyed, carbon, ceramic, metalized, ppf.
Json prices(int dyed, int carbon, int ceramic, int metalized, int ppf) {
  return Json{{"dyed", dyed},
              {"carbon", carbon},
              {"ceramic", ceramic},
              {"metalized", metalized},
              {"ppf", ppf}};
}

// Gives a reference into the static list, or to a static null for an unknown id, so the result
// outlives the call either way.
const Json& builtin(const std::string& id) {
  for (const auto& p : builtin_packages())
    if (p["id"] == id) return p;
  static const Json none;
  return none;
}

// The number 0 is not blank, so a price or minimum of 0 counts as given.
bool is_blank(const Json& v) {
  return v.is_null() || (v.is_string() && trim(v.get<std::string>()).empty());
}

// Ids are compared trimmed throughout, so " pkg-1" and "pkg-1" name the same package.
std::string id_of(const Json& p) { return trim(as_text(member(p, "id"))); }

}  // namespace

PricingState& pricing_state(const StateLock& lock) { return g_pricing.get(lock); }

// Built once on first use. The ids are the keys by which migrate_package_match_tags finds a shop's
// copy: changing one here makes the migration append a second package beside the old one.
const Json& builtin_packages() {
  static const Json list = Json::array(
      {package("default-front-doors", "Front Side Doors", "Two front side windows",
               Json::array({"front_doors"}), 2, prices(120, 150, 200, 150, 0)),
       package("default-sunstrip", "Sunstrip", "Windshield sunstrip / banner",
               Json::array({"sunstrip"}), 1, prices(80, 100, 125, 100, 0)),
       package("default-front-windshield", "Front Windshield", "Full front windshield",
               Json::array({"windshield"}), 1, prices(160, 200, 275, 220, 0)),
       package("default-back-glass", "Back Glass", "Rear back glass / backlight",
               Json::array({"back_glass"}), 1, prices(160, 200, 275, 200, 0)),
       package("default-back-glass-sliders", "Back Glass Sliders",
               "Left/right truck back glass sliders (F-250 etc.)",
               Json::array({"back_glass_slider"}), 1, prices(80, 100, 140, 100, 0)),
       package("default-pano", "Back Glass Front / Pano",
               "Back glass front, panoramic roof, or sunroof glass",
               Json::array({"pano", "back_glass_front"}), 1, prices(160, 200, 275, 200, 0)),
       package("default-rear-doors", "Rear Side Doors", "Two rear side rollups / doors",
               Json::array({"rear_doors"}), 2, prices(120, 150, 200, 150, 0)),
       package("default-rear-quarters", "Rear Quarters", "Left + right rear quarter glass",
               Json::array({"rear_quarters"}), 2, prices(100, 125, 175, 125, 0)),
       package("default-rear-package", "Full Rear Package",
               "Rear doors + rear quarters + back glass",
               Json::array({"rear_doors", "rear_quarters", "back_glass"}), 3,
               prices(300, 375, 500, 375, 0))});
  return list;
}

Json default_packages() {
  Json out = Json::array();
  for (const char* id : {"default-front-doors", "default-front-windshield", "default-rear-package"})
    out.push_back(builtin(id));
  return out;
}

// An empty list counts as a new shop, so a shop that deleted its last package has the three
// defaults again after the next start. The list is set before the write, so if save_packages
// throws, memory already holds the defaults.
void load_packages(const StateLock& lock) {
  Json& packages = pricing_state(lock).packages;
  Json stored = _load_json(data_file("packages.json"), Json::array());
  packages = stored.is_array() ? stored : Json::array();
  if (packages.empty()) {
    packages = default_packages();
    save_packages(lock);
  }
}

void save_packages(const StateLock& lock) {
  const Json& packages = pricing_state(lock).packages;
  save_store(data_file("packages.json"), packages.is_array() ? packages : Json::array());
}

// Draws ids until one is free, comparing each with the whole list. The caller has to add the
// package before asking for another id, because nothing is reserved here.
std::string new_package_id(const Json& packages) {
  for (;;) {
    std::string id = "pkg-" + uuid4_hex().substr(0, 10);
    bool taken = false;
    if (packages.is_array())
      for (const auto& p : packages) taken = taken || id_of(p) == id;
    if (!taken) return id;
  }
}

namespace {

// Empty entries are dropped, so a stored list of [""] counts as having no tags and the callers
// infer them.
Tags stored_tags(const Json& p) {
  Tags tags;
  const Json& list = member(p, "match_tags");
  if (!list.is_array()) return tags;
  for (const auto& t : list) {
    std::string s = as_text(t);
    if (!s.empty()) tags.push_back(std::move(s));
  }
  return tags;
}

}  // namespace

// Leaves the record as it is: inferred tags are worked out again on each call until
// ensure_package_match_tags stores them.
Tags package_tags(const Json& p) {
  Tags tags = stored_tags(p);
  if (!tags.empty()) return tags;
  return infer_package_tags(as_text(member(p, "name")), as_text(member(p, "description")));
}

// A record whose words imply no tag stays untagged and gives false. A stored minimum is kept, even
// 0; a blank one comes from the new tags, so exactly front_doors gives 2.
bool ensure_package_match_tags(Json& p) {
  if (!p.is_object() || !stored_tags(p).empty()) return false;
  Tags tags = infer_package_tags(as_text(member(p, "name")), as_text(member(p, "description")));
  if (tags.empty()) return false;
  p["match_tags"] = tags;
  if (is_blank(member(p, "match_min"))) p["match_min"] = match_min_for_tags(tags);
  return true;
}

int _package_match_min(const Json& p, const Tags& tags) {
  std::optional<double> stored = read_number(member(p, "match_min"));
  // The bound keeps the cast within int, and NaN fails it too. The fraction is cut off: 2.7 gives
  // 2, while 0.5 becomes 0 and falls through to the minimum of the tags.
  if (stored && std::fabs(*stored) < 1e9) {
    int whole = static_cast<int>(std::trunc(*stored));
    if (whole != 0) return whole;
  }
  return match_min_for_tags(tags);
}

int _package_match_min(const Json& p) { return _package_match_min(p, package_tags(p)); }

Json& migrate_package_match_tags(const StateLock& lock) {
  Json& packages = pricing_state(lock).packages;
  bool changed = false;
  if (!packages.is_array()) {
    packages = Json::array();
    changed = true;
  }
  for (const auto& b : builtin_packages()) {
    const std::string id = b["id"].get<std::string>();
    // Looked up afresh for each built-in package, because push_back below can move the records and
    // leave an older pointer dangling.
    Json* found = nullptr;
    for (auto& p : packages)
      if (p.is_object() && id_of(p) == id) {
        found = &p;
        break;
      }
    if (!found) {
      packages.push_back(Json{{"id", id},
                              {"category", "Window Tint"},
                              {"match_tags", b["match_tags"]},
                              {"match_min", b["match_min"]},
                              {"name", b["name"]},
                              {"description", b["description"]},
                              {"prices", b["prices"]}});
      changed = true;
      continue;
    }
    Json& p = *found;
    // Tags and minimum are replaced together here, so the minimum fits the built-in tags;
    // ensure_package_match_tags, by contrast, keeps a stored minimum.
    if (stored_tags(p).empty()) {
      p["match_tags"] = b["match_tags"];
      p["match_min"] = b["match_min"];
      changed = true;
    }
    // These three once shipped without a carbon price; a shop that never set one gets the
    // built-in prices back.
    if (id == "default-front-doors" || id == "default-back-glass" ||
        id == "default-back-glass-sliders") {
      const Json& stored = member(p, "prices");
      if (_num(member(stored, "carbon"), 0.0) == 0.0) {
        // Built-in prices win for their five technologies and other keys stay. Front doors stored
        // as dyed 130 and an own key at 90 end with dyed 120, carbon 150 and the own key still 90.
        Json merged = stored.is_object() ? stored : Json::object();
        for (auto it = b["prices"].begin(); it != b["prices"].end(); ++it)
          merged[it.key()] = it.value();
        p["prices"] = std::move(merged);
        changed = true;
      }
    }
  }
  // The call stands before "|| changed" on purpose: the other way round, short-circuiting would
  // skip the remaining packages after the first change.
  for (auto& p : packages) changed = ensure_package_match_tags(p) || changed;
  if (changed) {
    // The repaired list stays usable in memory after a failed write, and the next successful save
    // stores it, since a save writes the whole list.
    try {
      save_packages(lock);
    } catch (const std::exception& e) {
      logf("packages: the built-in packages were restored in memory but not saved: {}", e.what());
    }
  }
  return packages;
}

double read_price(const Json& value, double fallback, const std::string& what,
                  const std::string& example) {
  if (is_blank(value)) return fallback;
  // true, false, lists and objects skip this test and reach the refusal below. Text goes through
  // the same number reader, so "150" and 150 are treated alike.
  if (value.is_number() || value.is_string()) {
    std::optional<double> n = read_number(value);
    if (n && std::isfinite(*n) && *n >= 0.0) return *n;
  }
  std::string shown = value.is_string() ? trim(value.get<std::string>()) : as_text(value);
  throw UserError(what + " must be a number of 0 or more, such as " + example + " (\u201c" +
                  utf8_prefix(shown, 40) + "\u201d is not).");
}

Json checked_prices(const Json& prices, const std::string& name) {
  if (!prices.is_object())
    throw UserError("The prices of " + name + " must be given per film technology.");
  // Prices go into a new object, so a refusal halfway leaves the caller's object unchanged. The
  // technology's key is part of the message, which tells the shop which price to correct.
  Json out = Json::object();
  for (auto it = prices.begin(); it != prices.end(); ++it) {
    std::string what = "The " + it.key() + " price of " + name;
    out[it.key()] = round_money(read_price(it.value(), 0.0, what));
  }
  return out;
}

std::optional<long long> read_match_min(const Json& value) {
  if (is_blank(value)) return std::nullopt;
  std::optional<double> n;
  if (value.is_number() || value.is_string()) n = read_number(value);
  // The empty case is tested first, so the later reads of n are valid. NaN fails the comparison
  // with its own truncation and infinity fails the upper bound; 2.0 and "2" pass, 2.5 and 1001 are
  // refused.
  if (!n || *n < 0.0 || *n != std::trunc(*n) || *n > 1000.0)
    throw UserError(
        "The minimum count of pieces must be a whole number of 1 or more, such as 2 "
        "(\u201c" +
        utf8_prefix(value.is_string() ? trim(value.get<std::string>()) : as_text(value), 40) +
        "\u201d is not).");
  long long whole = static_cast<long long>(*n);
  return whole == 0 ? 1 : whole;
}

Json save_package(const StateLock& lock, const Json& record) {
  if (!record.is_object()) throw UserError("No package to save.");
  Json& packages = pricing_state(lock).packages;
  if (!packages.is_array()) packages = Json::array();
  Json rec = record;
  std::string id = id_of(rec);
  // Points into the list, so nothing may be added to or removed from it before the merge below.
  Json* existing = nullptr;
  if (!id.empty())
    for (auto& p : packages)
      if (p.is_object() && id_of(p) == id) {
        existing = &p;
        break;
      }

  // Checked before anything changes: a refused package leaves the list and the file alone.
  std::string name = trim(as_text(member(rec, "name")));
  // An edit may leave the name out and keep the stored one, but a name sent blank is refused for
  // old and new packages alike.
  if (has_member(rec, "name") || !existing) {
    if (name.empty()) throw UserError("Give the package a name, such as Front Side Doors.");
    rec["name"] = name;
  }
  // With an empty name, existing cannot be null here: a new package without a name has already
  // been refused.
  std::string shown = name.empty() ? as_text(member(*existing, "name")) : name;
  if (has_member(rec, "prices") && !rec["prices"].is_null())
    rec["prices"] = checked_prices(rec["prices"], shown);
  if (has_member(rec, "match_min")) {
    // A blank minimum is erased from the record, so that the merge leaves the stored minimum in
    // place instead of overwriting it with a blank.
    std::optional<long long> min = read_match_min(rec["match_min"]);
    if (min)
      rec["match_min"] = *min;
    else
      rec.erase("match_min");
  }

  if (id.empty()) id = new_package_id(packages);
  rec["id"] = id;
  if (stored_tags(rec).empty()) {
    Tags tags =
        infer_package_tags(as_text(member(rec, "name")), as_text(member(rec, "description")));
    if (!tags.empty()) {
      rec["match_tags"] = tags;
      if (is_blank(member(rec, "match_min"))) rec["match_min"] = _package_match_min(rec, tags);
    }
  }

  // Copied before the first change, so the catch block can restore the list whole, whether a
  // record was merged or added.
  Json before = packages;
  Json stored;
  if (existing) {
    for (auto it = rec.begin(); it != rec.end(); ++it) (*existing)[it.key()] = it.value();
    // Runs after the merge, when stored and sent words are together, so a name already stored can
    // still supply tags that the sent record alone could not.
    ensure_package_match_tags(*existing);
    stored = *existing;
  } else {
    ensure_package_match_tags(rec);
    packages.push_back(rec);
    stored = rec;
  }
  try {
    save_packages(lock);
  } catch (...) {
    pricing_state(lock).packages = std::move(before);
    throw;
  }
  return stored;
}

void delete_package(const StateLock& lock, const std::string& id) {
  Json& packages = pricing_state(lock).packages;
  if (!packages.is_array()) packages = Json::array();
  const std::string wanted = trim(id);
  // The copy has to come before the loop, which moves the kept records out of the list and leaves
  // empty values behind.
  Json before = packages;
  Json kept = Json::array();
  // A blank id removes nothing, not even records whose own id is blank; the list is still written.
  for (auto& p : packages)
    if (wanted.empty() || !(p.is_object() && id_of(p) == wanted)) kept.push_back(std::move(p));
  packages = std::move(kept);
  try {
    save_packages(lock);
  } catch (...) {
    packages = std::move(before);
    throw;
  }
}

}  // namespace vm
