/*
 * Builds the price book in layers: defaults from the labor setting and the film technologies, the
 * stored record over them, and a request over both. A save first turns the request into a plan
 * made on copies, so a refused value stops it before shop data changes. The packages are then
 * written, and after them the settings; if the second write fails, the first is undone. The
 * settings save uses the same plan but leaves writing the settings to its caller. Apart from this,
 * the last function picks the film roll for a job.
 */
#include "pricing/price_book.h"

#include <cmath>

#include "app_shell/errors.h"
#include "app_shell/settings_store.h"
#include "core/log.h"
#include "core/numbers.h"
#include "core/text.h"
#include "film/film_catalog.h"
#include "film/rolls.h"
#include "pricing/packages.h"

namespace vm {
namespace {

bool is_blank(const Json& v) {
  return v.is_null() || (v.is_string() && trim(v.get<std::string>()).empty());
}

// The result can be the argument itself, so the argument has to outlive it.
const Json& object_or_empty(const Json& v) {
  static const Json empty = Json::object();
  return v.is_object() ? v : empty;
}

// Per-foot and per-square-foot rates keep four decimals; charges keep cents.
double round_rate(double v) { return round_half_even(v, 4); }

// Takes the settings as an argument rather than reading the shop's own, so that a settings record
// still being edited can be planned against. Flat-glass labor starts out equal to labor: a setting
// of 90 gives 90 for both.
Json defaults_from(const StateLock& lock, const Json& settings_doc) {
  double labor = _num(member(settings_doc, "labor"), DEFAULT_LABOR);
  Json per_ft = Json::object();
  for (const auto& t : film_technologies(lock, true)) {
    std::string id = as_text(member(t, "id"));
    if (!id.empty()) per_ft[id] = DEFAULT_FILM_PER_FT;
  }
  return Json{{"labor", labor},
              {"film_per_ft", per_ft},
              {"architectural_per_sqft", DEFAULT_ARCH_PER_SQFT},
              {"architectural_labor", labor}};
}

// The four values of the price book: the defaults overlaid by the stored record.
Json effective_values(const StateLock& lock, const Json& settings_doc) {
  Json book = defaults_from(lock, settings_doc);
  const Json& stored = member(settings_doc, "price_book");
  if (!stored.is_object()) return book;
  if (!is_blank(member(stored, "labor")))
    book["labor"] = _num(stored["labor"], book["labor"].get<double>());
  const Json& per_ft = member(stored, "film_per_ft");
  // Stored keys are added even when the technology is no longer in the catalog, so its rate
  // survives a later save. A stored 0 means no rate was set and reads as 8.0.
  if (per_ft.is_object())
    for (auto it = per_ft.begin(); it != per_ft.end(); ++it) {
      double v = _num(it.value(), 0.0);
      book["film_per_ft"][it.key()] = v == 0.0 ? DEFAULT_FILM_PER_FT : v;
    }
  if (!is_blank(member(stored, "architectural_per_sqft")))
    book["architectural_per_sqft"] = _num(stored["architectural_per_sqft"], DEFAULT_ARCH_PER_SQFT);
  if (!is_blank(member(stored, "architectural_labor")))
    book["architectural_labor"] = _num(stored["architectural_labor"], book["labor"].get<double>());
  return book;
}

Json whole_or_null(const Json& v) {
  std::optional<double> n = read_number(v);
  // The bound keeps the cast within long long. The fraction is cut off, so 2.9 gives 2, while 0.4
  // becomes 0 and is reported as null, meaning no minimum of its own.
  if (!n || std::fabs(*n) >= 1e15) return nullptr;
  long long whole = static_cast<long long>(std::trunc(*n));
  return whole == 0 ? Json(nullptr) : Json(whole);
}

Json package_summaries(const Json& packages) {
  Json out = Json::array();
  if (!packages.is_array()) return out;
  for (const auto& p : packages) {
    if (!p.is_object()) continue;
    // Indexing a const object with a missing key is undefined, so value() tests the type first and
    // p[k] is reached just when the key is there. list_copy relies on the same order.
    auto object_copy = [&](const char* k) {
      return p.value(k, Json()).is_object() ? p[k] : Json::object();
    };
    auto list_copy = [&](const char* k) {
      return p.value(k, Json()).is_array() ? p[k] : Json::array();
    };
    out.push_back(Json{{"id", member(p, "id")},
                       {"name", member(p, "name")},
                       {"category", member(p, "category")},
                       {"prices", object_copy("prices")},
                       {"items", list_copy("items")},
                       {"match_tags", list_copy("match_tags")},
                       {"match_min", whole_or_null(member(p, "match_min"))}});
  }
  return out;
}

std::string trimmed_text(const Json& p, const char* key) { return trim(as_text(member(p, key))); }

// One element of a price book's `packages` list applied to `packages` (a working copy).
void apply_package_change(Json& packages, const Json& change) {
  std::string id = trimmed_text(change, "id");
  std::string name = trimmed_text(change, "name");
  // A change with neither id nor name cannot be tied to a package and is passed over without an
  // error.
  if (id.empty() && name.empty()) return;
  // A name without an id makes a new package, even when another package already has that name.
  if (id.empty()) id = new_package_id(packages);

  Json* target = nullptr;
  for (auto& p : packages)
    if (p.is_object() && trimmed_text(p, "id") == id) {
      target = &p;
      break;
    }
  // Used in refusal messages: the new name, else the stored one, else the id.
  const std::string shown = name.empty() ? (target ? as_text(member(*target, "name")) : id) : name;
  // Checked before the package changes.
  Json prices = Json::object();
  if (member(change, "prices").is_object()) prices = checked_prices(change["prices"], shown);
  std::optional<long long> min;
  if (has_member(change, "match_min")) min = read_match_min(change["match_min"]);

  // An id that no package has creates the package under that id. It starts with empty prices and
  // items, and the steps below fill it just as they would an existing one.
  if (!target) {
    std::string category = trimmed_text(change, "category");
    packages.push_back(Json{{"id", id},
                            {"name", name.empty() ? id : name},
                            {"category", category.empty() ? "Window Tint" : category},
                            {"description", as_text(member(change, "description"))},
                            {"prices", Json::object()},
                            {"items", Json::array()}});
    // Taken after push_back, which can move the records in the list.
    target = &packages.back();
  }
  Json& p = *target;
  if (!name.empty()) p["name"] = name;
  // Null leaves the stored category alone, while blank text sets it back to Window Tint.
  if (!member(change, "category").is_null()) {
    std::string category = trimmed_text(change, "category");
    p["category"] = category.empty() ? "Window Tint" : category;
  }
  if (!member(change, "description").is_null()) p["description"] = as_text(change["description"]);
  // A sent list replaces the stored items whole, so an empty list clears them. Blank entries are
  // dropped; the others keep their own spacing.
  if (member(change, "items").is_array()) {
    Json items = Json::array();
    for (const auto& item : change["items"]) {
      std::string text = as_text(item);
      if (!trim(text).empty()) items.push_back(text);
    }
    p["items"] = std::move(items);
  }
  // Prices merge by technology, unlike items: stored dyed 120 and carbon 150 with a sent carbon of
  // 160 give 120 and 160. A sent 0 is stored and means no price.
  if (!prices.empty()) {
    Json merged = member(p, "prices").is_object() ? p["prices"] : Json::object();
    for (auto it = prices.begin(); it != prices.end(); ++it) merged[it.key()] = it.value();
    p["prices"] = std::move(merged);
  }
  const Json& tags = member(change, "match_tags");
  // An empty list keeps the stored tags. A list of nothing but empty texts clears them, and the
  // last step then infers new ones.
  if (tags.is_array() && !tags.empty()) {
    Json kept = Json::array();
    for (const auto& t : tags)
      if (!as_text(t).empty()) kept.push_back(as_text(t));
    p["match_tags"] = std::move(kept);
  }
  if (min) p["match_min"] = *min;
  // Comes last, so that tags are inferred from the new name and description, and a minimum set
  // just above is kept.
  ensure_package_match_tags(p);
}

struct PriceBookPlan {
  Json packages;                // the whole new list
  Json stored;                  // labor, film_per_ft, architectural_per_sqft, architectural_labor
  std::optional<double> labor;  // the setting `labor`, when the request gave one
};

// Every value of the request checked and applied to copies; nothing of the shop changes here.
PriceBookPlan plan_price_book(const StateLock& lock, const Json& settings_doc,
                              const Json& payload) {
  // Starting from the values in force lets a request send one of them and keep the rest; the
  // stored record then holds all four.
  Json book = effective_values(lock, settings_doc);
  PriceBookPlan plan;
  const Json& p = object_or_empty(payload);
  if (has_member(p, "labor")) {
    double labor =
        round_money(read_price(p["labor"], book["labor"].get<double>(), "The labor charge", "75"));
    book["labor"] = labor;
    // Labor also exists as a setting of its own, so it is carried apart from the book to keep the
    // two equal after a save.
    plan.labor = labor;
  }
  if (member(p, "film_per_ft").is_object()) {
    for (auto it = p["film_per_ft"].begin(); it != p["film_per_ft"].end(); ++it) {
      double v = read_price(it.value(), 0.0, "The price per foot of " + it.key(), "8");
      // A blank or 0 rate goes back to 8.0 per foot; 7.12341 is kept as 7.1234.
      book["film_per_ft"][it.key()] = v == 0.0 ? DEFAULT_FILM_PER_FT : round_rate(v);
    }
  }
  if (has_member(p, "architectural_per_sqft"))
    book["architectural_per_sqft"] = round_rate(
        read_price(p["architectural_per_sqft"], book["architectural_per_sqft"].get<double>(),
                   "The flat-glass price per square foot", "8"));
  if (has_member(p, "architectural_labor"))
    book["architectural_labor"] =
        round_money(read_price(p["architectural_labor"], book["architectural_labor"].get<double>(),
                               "The flat-glass labor charge", "120"));

  plan.packages =
      pricing_state(lock).packages.is_array() ? pricing_state(lock).packages : Json::array();
  // Changes apply in the order sent, so a later one can edit a package an earlier one created. A
  // refusal in any of them throws away the whole plan.
  if (member(p, "packages").is_array())
    for (const auto& change : p["packages"])
      if (change.is_object()) apply_package_change(plan.packages, change);
  for (auto& pkg : plan.packages) ensure_package_match_tags(pkg);
  plan.stored = std::move(book);
  return plan;
}

// Stores the plan's packages; a failed write puts the old list back.
void commit_packages(const StateLock& lock, Json packages) {
  Json& list = pricing_state(lock).packages;
  // Needed for the way back, since the next line replaces the whole list before the file is
  // written.
  Json before = list;
  list = std::move(packages);
  try {
    save_packages(lock);
  } catch (const std::exception& e) {
    list = std::move(before);
    throw UserError(std::string("Could not save the price book: ") + e.what());
  }
}

}  // namespace

Json default_price_book(const StateLock& lock) {
  return defaults_from(lock, shop_settings(lock).doc());
}

Json price_book(const StateLock& lock) {
  Json book = effective_values(lock, shop_settings(lock).doc());
  book["packages"] = package_summaries(pricing_state(lock).packages);
  return book;
}

// A labor charge in the stored price book comes before the setting: 90 in the book and 75 in the
// setting give 90.
double price_book_labor(const StateLock& lock) {
  return effective_values(lock, shop_settings(lock).doc())["labor"].get<double>();
}

Json save_price_book(const StateLock& lock, const Json& payload) {
  ShopSettings& settings = shop_settings(lock);
  PriceBookPlan plan = plan_price_book(lock, settings.doc(), payload);
  // Kept here as well as in commit_packages, whose own copy is gone once the packages are written
  // and the settings write can still fail.
  Json old_packages = pricing_state(lock).packages;
  commit_packages(lock, std::move(plan.packages));

  Json old_book = settings.value("price_book");
  Json old_labor = settings.value("labor");
  settings.set("price_book", plan.stored);
  if (plan.labor) settings.set("labor", *plan.labor);
  try {
    save_settings_file(lock);
  } catch (const std::exception& e) {
    settings.set("price_book", old_book);
    settings.set("labor", old_labor);
    pricing_state(lock).packages = std::move(old_packages);
    // A failure while writing the old packages back is only logged, so that the caller gets the
    // error that started it. Memory holds the old list by then.
    try {
      save_packages(lock);
    } catch (const std::exception& again) {
      logf("price book: the old packages could not be written back: {}", again.what());
    }
    throw UserError(std::string("Could not save the price book: ") + e.what());
  }
  return price_book(lock);
}

void apply_price_book_to_settings(const StateLock& lock, Json& settings_record,
                                  const Json& payload) {
  // Planned against the record being saved, not the shop's current settings. A refusal or failed
  // package write throws before settings_record is touched; on success the packages are on disk
  // before the caller writes its settings.
  PriceBookPlan plan = plan_price_book(lock, settings_record, payload);
  commit_packages(lock, std::move(plan.packages));
  settings_record["price_book"] = plan.stored;
  if (plan.labor) settings_record["labor"] = *plan.labor;
}

// The pointer leads into the roll list, so use it while the lock is held and before rolls are
// added or removed.
Json* package_roll_for_technology(const StateLock& lock, const std::string& technology) {
  const std::string tech = _norm(technology);
  Json* generic = nullptr;
  Json* any = nullptr;
  for (auto& roll : rolls_state(lock).rolls) {
    if (!roll.is_object() || !(_num(member(roll, "remaining_ft"), 0.0) > 0.0)) continue;
    if (!any) any = &roll;
    std::string roll_tech = _norm(member(roll, "technology"));
    // Matches when either text contains the other, so "ceramic" finds "nano ceramic" and the
    // reverse. The first match in list order ends the search; the two fallbacks count only when
    // the loop finds none.
    if (!tech.empty() &&
        (roll_tech.find(tech) != std::string::npos || tech.find(roll_tech) != std::string::npos))
      return &roll;
    std::string kind = _norm(member(roll, "kind"));
    if (!generic && (kind == "tint" || kind == "window tint" || kind.empty())) generic = &roll;
  }
  return generic ? generic : any;
}

}  // namespace vm
