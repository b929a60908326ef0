/*
 * Prices packages in a film technology against the active roll and turns the result into draft
 * estimates. quote_context reads the job cost, roll and labor price once, and quote_of derives the
 * quote of one package from them. The quick invoice writes a single quote as a new record; the
 * sync chooses packages, rebuilds the pricing lines and merges them with lines kept from the open
 * draft; the match preview prices a selection without storing an estimate. Lines are built in the
 * order package, labor, discount, because the discount is worked out from the lines already there.
 */
#include "pricing/quotes.h"

#include <algorithm>
#include <vector>

#include "app_shell/errors.h"
#include "app_shell/settings_store.h"
#include "core/log.h"
#include "core/numbers.h"
#include "core/text.h"
#include "core/time.h"
#include "crm/crm_state.h"
#include "film/film_catalog.h"
#include "film/film_labels.h"
#include "film/job_cost.h"
#include "film/rolls.h"
#include "kits/job_state.h"
#include "pricing/discount.h"
#include "pricing/estimate_records.h"
#include "pricing/matching.h"
#include "pricing/packages.h"
#include "pricing/price_book.h"

namespace vm {
namespace {

std::string text_of(const Json& obj, const char* key) { return as_text(member(obj, key)); }

// A yes/no of a request: true/false, numbers, and the words true/yes/on/1 (any case); `fallback`
// when the key is missing or null.
bool flag(const Json& payload, const char* key, bool fallback) {
  const Json& v = member(payload, key);
  if (v.is_null()) return fallback;
  if (v.is_boolean()) return v.get<bool>();
  if (v.is_number()) return _num(v, 0.0) != 0.0;
  std::string w = lower(trim(as_text(v)));
  // Other text, the empty string included, means false and not `fallback`: an `auto_package` of ""
  // turns matching off although its default is true.
  return w == "true" || w == "yes" || w == "on" || w == "1";
}

// `technology`, else `tech`, trimmed and lower-cased.
std::string requested_technology(const Json& payload) {
  // A blank `technology` counts as missing, so "  " with a `tech` of "Carbon" gives "carbon". The
  // lower-casing matters: technology_label and package_charge lower only the stored side of their
  // comparisons.
  std::string t = trim(text_of(payload, "technology"));
  if (t.empty()) t = trim(text_of(payload, "tech"));
  return lower(t);
}

// An id that is not listed, or is listed without a name, falls back to `tech` itself, so the line
// text still says which film was priced.
std::string technology_label(const StateLock& lock, const std::string& tech) {
  for (const auto& t : film_technologies(lock, true))
    if (lower(text_of(t, "id")) == tech && !text_of(t, "name").empty()) return text_of(t, "name");
  return tech;
}

// The pointer leads into the price book's own list, so it holds only while that list is unchanged;
// copy the package to keep it longer. Null for a blank id or an unknown one.
const Json* find_package(const StateLock& lock, const std::string& id) {
  const Json& packages = pricing_state(lock).packages;
  if (id.empty() || !packages.is_array()) return nullptr;
  for (const auto& p : packages)
    if (p.is_object() && as_text(member(p, "id")) == id) return &p;
  return nullptr;
}

// An exact key wins; only without one are the keys compared trimmed and lower-cased. With prices
// {"Carbon ": 300} and tech "carbon" the scan finds 300, but an added key "carbon" at 250 would be
// taken first. A missing package or price gives 0, not an error.
double package_charge(const Json* pkg, const std::string& tech) {
  if (!pkg) return 0.0;
  const Json& prices = member(*pkg, "prices");
  if (!prices.is_object()) return 0.0;
  if (prices.contains(tech)) return _num(prices[tech], 0.0);
  for (auto it = prices.begin(); it != prices.end(); ++it)
    if (lower(trim(it.key())) == tech) return _num(it.value(), 0.0);
  return 0.0;
}

// What every quote of one request shares: the technology, the job cost of the nest on the
// active roll and the price book's labor. Made once, so a sync of many lines reads the job
// cost and the technology list once.
struct QuoteContext {
  std::string tech;
  std::string tech_label;
  Json roll;  // the active roll, or null
  Json job_cost = Json::object();
  double film_cost = 0.0;
  double used_ft = 0.0;
  double labor_default = DEFAULT_LABOR;
};

QuoteContext quote_context(const StateLock& lock, const std::string& tech) {
  QuoteContext c;
  c.tech = tech;
  c.tech_label = technology_label(lock, tech);
  c.roll = active_roll_value(lock);
  // A quote must not fail because the nest has no cost. If job_cost throws, the film cost and used
  // length stay 0, so the profit of the quote equals its whole total.
  try {
    c.job_cost = job_cost(lock);
    // `cost` is read only when `film_cost` is missing or null; a `film_cost` of 0 is kept as a
    // real value.
    const Json& fc = member(c.job_cost, "film_cost");
    c.film_cost = _num(fc.is_null() ? member(c.job_cost, "cost") : fc, 0.0);
    c.used_ft = _num(member(c.job_cost, "used_ft"), 0.0);
  } catch (const std::exception& e) {
    logf("quote: no job cost: {}", e.what());
    c.job_cost = Json::object();
  }
  c.labor_default = price_book_labor(lock);
  return c;
}

// Charge and labor are rounded before they are added, so the parts shown add up to the total. A
// charge of 450 with labor of 120 gives 570, and a film cost of 82.50 leaves a profit of 487.50.
// `labor_default` is reported even when labor is left out, and the sync relies on that for its
// labor line.
Json quote_of(const StateLock& lock, const QuoteContext& c, const std::string& package_id,
              bool include_labor) {
  const Json* pkg = find_package(lock, package_id);
  const double charge = round_money(package_charge(pkg, c.tech));
  const double labor = include_labor ? round_money(c.labor_default) : 0.0;
  const double total = round_money(charge + labor);
  const std::string name = pkg ? text_of(*pkg, "name") : "";
  // Points into `c`, which outlives this call. Without an active roll it is null: `vlt_pct` is
  // then null too, and the label is made without a roll.
  const Json* roll = c.roll.is_object() ? &c.roll : nullptr;
  Json vlt = roll ? member(*roll, "vlt_pct") : Json();
  return Json{{"ok", true},
              {"package_id", package_id},
              {"package_name", name},
              {"technology", c.tech},
              {"technology_label", c.tech_label},
              {"vlt_pct", vlt},
              {"line_desc", pricing_line_desc(c.tech_label, name, roll)},
              {"package_charge", charge},
              {"include_labor", include_labor},
              {"labor", labor},
              {"labor_default", round_money(c.labor_default)},
              {"film_cost", round_money(c.film_cost)},
              {"used_ft", round_half_even(c.used_ft, 3)},
              {"total_charge", total},
              {"profit", round_money(total - c.film_cost)},
              {"job_cost", c.job_cost}};
}

// Amounts are added with their sign, so a negative line lowers the sum. A missing or unreadable
// amount counts as 0, and rounding happens once, at the end.
double sum_amounts(const Json& lines) {
  double sum = 0.0;
  if (lines.is_array())
    for (const auto& l : lines) sum += _num(member(l, "amount"), 0.0);
  return round_money(sum);
}

Json placed_names(const StateLock& lock) {
  Json names = Json::array();
  for (const auto& p : current_job(lock).placed) names.push_back(p.name);
  return names;
}

// The contact's first and last name, else its business.
std::string contact_display(const Json& contact) {
  std::string n = trim(trim(text_of(contact, "first")) + " " + trim(text_of(contact, "last")));
  return n.empty() ? trim(text_of(contact, "business")) : n;
}

std::string active_roll_id(const QuoteContext& c) {
  return c.roll.is_object() ? text_of(c.roll, "id") : "";
}
std::string active_film(const QuoteContext& c) {
  return c.roll.is_object() ? film_name(c.roll) : "";
}

// Stores through the estimates room; when that fails, the record's file alone. The error text
// of the second failure is given, or "" when the record was stored.
std::string store_record(const StateLock& lock, Json& rec) {
  const EstimateRecordOps& ops = estimate_record_ops();
  try {
    // `rec` is replaced by what persist returns, so callers must build totals and replies from
    // `rec` after this call and not from values saved earlier. When the second attempt succeeds,
    // the first failure shows only in the log.
    rec = ops.persist(lock, rec);
    return "";
  } catch (const std::exception& first) {
    logf("estimate {}: not stored with its document: {}", text_of(rec, "id"), first.what());
  }
  try {
    ops.store_plain(lock, rec);
    return "";
  } catch (const std::exception& e) {
    return e.what();
  }
}

bool is_draft(const Json& rec) {
  return rec.is_object() && lower(trim(text_of(rec, "status"))) == "draft";
}

// A non-empty `line_items` wins, then `lines`: with `line_items` [] and `lines` [a] the result is
// [a]. The reference points into `rec`, so do not change those keys while looping over it. The
// result may be something other than an array when neither key holds one.
const Json& lines_of(const Json& rec) {
  const Json& items = member(rec, "line_items");
  if (items.is_array() && !items.empty()) return items;
  const Json& lines = member(rec, "lines");
  if (lines.is_array()) return lines;
  return items;
}

// The plain sum is written first, then the optional hook may adjust the record. It receives only
// `rec`, so the caller must have put the lines there already, and must read `total` back instead
// of reusing its own sum.
void set_totals(Json& rec, const Json& lines) {
  double total = sum_amounts(lines);
  rec["subtotal"] = total;
  rec["total"] = total;
  const EstimateRecordOps& ops = estimate_record_ops();
  if (ops.apply_totals) ops.apply_totals(rec);
}

PricingReply refusal(const std::string& message) {
  return PricingReply{400, Json{{"ok", false}, {"error", message}}};
}

}  // namespace

std::string pricing_line_desc(std::string_view tech_label, std::string_view package_name,
                              const Json* roll) {
  std::string out = line_film_label(tech_label, roll);
  std::string name = trim(package_name);
  if (!name.empty()) out += " \u2014 " + name;
  return out;
}

Json pricing_quote(const StateLock& lock, const Json& payload) {
  QuoteContext c = quote_context(lock, requested_technology(payload));
  return quote_of(lock, c, trim(text_of(payload, "package_id")),
                  flag(payload, "include_labor", false));
}

PricingReply pricing_create_invoice(const StateLock& lock, const Json& payload) {
  const std::string package_id = trim(text_of(payload, "package_id"));
  const std::string tech = requested_technology(payload);
  // Only blank values are refused. A package id the price book does not know passes, and its film
  // line is written with an amount of 0.
  if (package_id.empty()) return refusal("Pick a package.");
  if (tech.empty()) return refusal("Pick a film technology.");
  const EstimateRecordOps& ops = estimate_record_ops();
  QuoteContext c = quote_context(lock, tech);
  Json quote = quote_of(lock, c, package_id, flag(payload, "include_labor", false));

  Json lines = Json::array();
  lines.push_back(Json{{"desc", quote["line_desc"]}, {"amount", quote["package_charge"]}});
  const double labor = quote["labor"].get<double>();
  // The package line is written even at 0, but labor needs both the request and a price other than
  // 0.
  if (quote["include_labor"].get<bool>() && labor != 0.0)
    lines.push_back(Json{{"desc", "Install labor"}, {"amount", labor}});
  // Comes after the labor line so that the discount sees both lines. A result that is not an
  // object means no discount, and a failure costs the draft its discount but does not stop it.
  try {
    Json discount = customer_discount_line(lock, lines);
    if (discount.is_object()) lines.push_back(std::move(discount));
  } catch (const std::exception& e) {
    logf("quick invoice: no customer discount: {}", e.what());
  }
  // Includes the discount line, which is why the record's own `discount` field below can stay 0.
  const double total = sum_amounts(lines);

  const CrmState& crm = crm_state(lock);
  Json contact = crm.contact.to_json();
  const std::string stamp = now_iso();
  Json rec{{"id", ops.new_id(lock)},
           {"status", "draft"},
           {"doc_kind", "estimate"},
           {"created", stamp},
           {"updated", stamp},
           {"source", "pricing"},
           {"package_id", package_id},
           {"package_name", quote["package_name"]},
           {"technology", tech},
           {"customer", contact_display(contact)},
           {"contact", contact},
           {"vehicle", current_job(lock).vehicle},
           {"vehicle_info", crm.decoded_vehicle.is_object() ? crm.decoded_vehicle : Json::object()},
           {"pieces", placed_names(lock)},
           {"roll_id", active_roll_id(c)},
           {"film", active_film(c)},
           {"used_ft", quote["used_ft"]},
           {"film_cost", quote["film_cost"]},
           {"sell_film", quote["package_charge"]},
           {"profit", quote["profit"]},
           {"margin", quote["profit"]},
           {"payment_link", ops.payment_link(lock)},
           {"terms_template", "standard"},
           {"terms_body", ops.standard_terms(lock)},
           {"line_items", lines},
           {"subtotal", total},
           {"discount", 0},
           {"tax_rate", 0},
           {"tax_amount", 0},
           {"total", total}};
  std::string error = store_record(lock, rec);
  if (!error.empty()) return refusal("Could not save invoice: " + error);
  return PricingReply{
      200, Json{{"ok", true}, {"estimate", rec}, {"quote", quote}, {"invoice", ops.summary(rec)}}};
}

// Works in a fixed order: technology, packages, then either clearing the draft or pricing,
// remembering the choices, merging and storing. A refusal for a missing technology or package
// match comes before any estimate is changed. The choices are saved before the estimate, so they
// remain even when storing it fails.
PricingReply pricing_sync_estimate(const StateLock& lock, const Json& payload) {
  const bool auto_package = flag(payload, "auto_package", true);
  const bool prefer_selection = flag(payload, "prefer_selection_match", true);
  const Json& job_selected = current_job(lock).selected;
  // An empty array in the request still counts as given and means nothing is selected; only a
  // missing value or one that is not an array falls back to the job's selection.
  const Json selected = member(payload, "selected").is_array() ? payload["selected"] : job_selected;
  ShopSettings& settings = shop_settings(lock);

  std::string tech = requested_technology(payload);
  if (tech.empty()) {
    const Json* roll = active_roll(lock);
    if (roll) tech = lower(trim(text_of(*roll, "technology")));
  }
  if (tech.empty())
    return refusal("Active roll has no film technology. Edit the roll and set Film technology.");

  // Must run before the matching and the lookup below, so that both work on the migrated packages.
  Json& packages = migrate_package_match_tags(lock);
  const EstimateRecordOps& ops = estimate_record_ops();

  std::string forced = trim(text_of(payload, "package_id"));
  if (forced.empty()) forced = trim(text_of(payload, "package"));
  Json chosen = Json::array();
  // With both flags on, matches beat a package named in the request: a request for p1 with pieces
  // that match p2 prices p2, and p1 is used only when nothing matches. With
  // `prefer_selection_match` off, a named package skips the matching altogether.
  if (auto_package && (forced.empty() || prefer_selection))
    chosen = match_packages_for_selection(selected, packages);
  if (!forced.empty() && !(auto_package && prefer_selection && !chosen.empty())) {
    if (const Json* pkg = find_package(lock, forced)) chosen = Json::array({*pkg});
  }
  // An id that is not in the price book still goes through as a bare entry. It gets a line with a
  // charge of 0 instead of the "no match" refusal.
  if (chosen.empty() && !forced.empty()) chosen = Json::array({Json{{"id", forced}}});

  QuoteContext c = quote_context(lock, tech);
  Json current = ops.current(lock);

  // Reached only when no package was named and none matched. An open draft may then lose its
  // pricing lines; without a draft to clear, the request is refused.
  if (chosen.empty()) {
    bool clear = false;
    if (is_draft(current)) {
      // With `prefer_selection_match` on, which is the default, a draft is cleared even if it
      // holds no pricing line. Otherwise its source or at least one line must show that pricing
      // wrote to it.
      clear = prefer_selection || lower(trim(text_of(current, "source"))) == "pricing";
      for (const auto& l : lines_of(current))
        if (l.is_object() && (is_pricing_line(l) || _is_auto_pricing_residue(l, current)))
          clear = true;
    }
    if (!clear)
      return refusal(
          "Select kit pieces that match a Pricing package, or pick a package in "
          "Pricing.");
    Json kept = Json::array();
    // Lines from pricing go in both modes. Following the selection is stricter: a line also has to
    // be explicitly marked as manual to stay.
    for (const auto& l : lines_of(current))
      if (l.is_object() && !is_pricing_line(l) && !_is_auto_pricing_residue(l, current) &&
          (!prefer_selection || _is_explicit_manual_line(l)))
        kept.push_back(l);
    Json rec = current;
    // Both keys are written because lines_of falls back to `lines` when `line_items` is empty.
    // With the old `lines` left in place, the removed lines would come back on the next read.
    rec["line_items"] = kept;
    rec["lines"] = kept;
    set_totals(rec, kept);
    rec["package_id"] = "";
    rec["package_name"] = "";
    rec["package_ids"] = Json::array();
    std::string error = store_record(lock, rec);
    if (!error.empty())
      logf("estimate {}: cleared lines not stored: {}", text_of(rec, "id"), error);
    const double total = _num(rec["total"], 0.0);
    Json cost = c.job_cost;
    cost["package_charge"] = 0;
    cost["job_total"] = total;
    cost["profit"] = round_money(total - c.film_cost);
    return PricingReply{200, Json{{"ok", true},
                                  {"estimate", rec},
                                  {"job_cost", cost},
                                  {"package_ids", Json::array()},
                                  {"cleared", true},
                                  {"message",
                                   "No Pricing match for current cuts \u2014 pricing "
                                   "lines cleared."}}};
  }

  // Without the key in the request, the last remembered choice decides. The outcome is written
  // back to the settings below, so one request with the key sets the default for later ones.
  const bool include_labor = has_member(payload, "include_labor")
                                 ? flag(payload, "include_labor", false)
                                 : truthy(settings.value("last_pricing_include_labor"));

  Json lines = Json::array();
  Json package_ids = Json::array();
  Json package_names = Json::array();
  Json reply_packages = Json::array();
  std::vector<std::string> descs;
  Json first_quote;
  double package_sum = 0.0;
  for (const auto& pkg : chosen) {
    const std::string id = text_of(pkg, "id");
    // Quoted without labor on purpose: labor is added once for the whole job after the loop, not
    // once per package.
    Json q = quote_of(lock, c, id, false);
    if (first_quote.is_null()) first_quote = q;
    std::string desc = text_of(q, "line_desc");
    if (desc.empty()) desc = text_of(pkg, "name");
    if (desc.empty()) desc = id;
    const double amount = round_money(q["package_charge"].get<double>());
    lines.push_back(Json{{"desc", desc},
                         {"amount", amount},
                         {"source", "pricing"},
                         {"package_id", id},
                         {"technology", tech}});
    package_sum += amount;
    descs.push_back(desc);
    std::string name = text_of(q, "package_name");
    if (name.empty()) name = text_of(pkg, "name");
    package_ids.push_back(id);
    package_names.push_back(name);
    reply_packages.push_back(Json{{"id", id}, {"name", name}});
  }
  package_sum = round_money(package_sum);
  if (include_labor) {
    // The first quote was made without labor, so its `labor` is 0 and `labor_default` normally
    // supplies the amount; the shop setting is asked only when that is 0 too. If it also gives 0,
    // no labor line is written.
    double labor = _num(first_quote["labor"], 0.0);
    if (labor == 0.0) labor = _num(first_quote["labor_default"], 0.0);
    if (labor == 0.0) labor = _num(settings.labor(), DEFAULT_LABOR);
    if (labor != 0.0)
      lines.push_back(Json{
          {"desc", "Install labor"}, {"amount", round_money(labor)}, {"source", "pricing-labor"}});
  }
  // Done before the kept lines are merged in, so the discount is worked out from package and labor
  // lines only, and manual lines do not change it.
  try {
    Json discount = customer_discount_line(lock, lines);
    if (discount.is_object()) lines.push_back(std::move(discount));
  } catch (const std::exception& e) {
    logf("pricing sync: no customer discount: {}", e.what());
  }
  const double priced_total = sum_amounts(lines);

  // Starts from the first package's quote and then overwrites what must cover the whole set.
  // Packages at 300 and 150 give a `package_charge` of 450 and a `line_desc` joined by " + ",
  // while `package_id` and `package_name` remain those of the first.
  Json quote = first_quote;
  std::string joined;
  for (const auto& d : descs) joined += (joined.empty() ? "" : " + ") + d;
  quote["package_ids"] = package_ids;
  quote["package_names"] = package_names;
  quote["package_charge"] = package_sum;
  quote["line_desc"] = joined;
  quote["total_charge"] = priced_total;
  quote["film_cost"] = round_money(c.film_cost);
  quote["profit"] = round_money(priced_total - c.film_cost);

  // There is a first entry because an empty `chosen` has already returned above.
  const std::string first_id = package_ids[0].get<std::string>();
  settings.set("last_pricing_package_id", first_id);
  settings.set("last_pricing_package_ids", package_ids);
  settings.set("last_pricing_include_labor", include_labor);
  settings.set("last_pricing_technology", tech);
  try {
    save_settings_file(lock);
  } catch (const std::exception& e) {
    logf("pricing sync: the last choices were not written to the settings: {}", e.what());
  }

  // Only a draft can be repriced; with any other current record a new draft gets its own id and
  // the current one is left alone. By default every open draft is repriced. With
  // `prefer_selection_match` off, it takes the same first package, a pricing source, a matching
  // line or `update_open_draft`.
  bool reprice = false;
  if (is_draft(current)) {
    reprice = prefer_selection || text_of(current, "package_id") == first_id ||
              lower(trim(text_of(current, "source"))) == "pricing" ||
              flag(payload, "update_open_draft", false);
    for (const auto& l : lines_of(current))
      if (l.is_object() &&
          (lower(trim(text_of(l, "source"))) == "pricing" || text_of(l, "package_id") == first_id))
        reprice = true;
  }
  Json rec;
  // New lines go first and the kept ones are appended, so a repriced draft shows package, labor
  // and discount ahead of the shop's own lines.
  Json all = lines;
  if (reprice) {
    rec = current;
    const std::string old_name = text_of(current, "package_name");
    for (const auto& l : lines_of(current)) {
      if (!l.is_object()) continue;
      bool keep;
      if (prefer_selection) {
        keep = _is_explicit_manual_line(l) && !is_pricing_line(l) &&
               !_is_auto_pricing_residue(l, current);
      } else {
        // Here unmarked lines may stay, so old package lines are also recognized by their text.
        // With the old name "Front Side Doors", "Carbon 15% — Front Side Doors" is dropped, but
        // "Front Side Doors touch-up" has no dash and is kept.
        std::string desc = text_of(l, "desc");
        bool names_old = !old_name.empty() && desc.find(" \u2014 ") != std::string::npos &&
                         desc.find(old_name) != std::string::npos;
        keep = !_is_auto_pricing_residue(l, current) && !is_pricing_line(l) && !names_old;
      }
      if (keep) all.push_back(l);
    }
  } else {
    const std::string stamp = now_iso();
    rec = Json{{"id", ops.new_id(lock)},       {"status", "draft"},
               {"doc_kind", "estimate"},       {"created", stamp},
               {"source", "pricing"},          {"payment_link", ops.payment_link(lock)},
               {"terms_template", "standard"}, {"terms_body", ops.standard_terms(lock)}};
  }

  // A draft that is already an invoice stays one and keeps its status as written; any other kind
  // becomes an estimate with status "draft".
  const bool invoice = lower(trim(text_of(rec, "doc_kind"))) == "invoice";
  rec["doc_kind"] = invoice ? "invoice" : "estimate";
  rec["updated"] = now_iso();
  if (!invoice) rec["status"] = "draft";
  rec["source"] = "pricing";
  rec["package_id"] = first_id;
  rec["package_name"] = first_quote["package_name"];
  rec["package_ids"] = package_ids;
  rec["technology"] = tech;
  rec["roll_id"] = active_roll_id(c);
  rec["film"] = active_film(c);
  rec["used_ft"] = quote["used_ft"];
  rec["film_cost"] = quote["film_cost"];
  rec["sell_film"] = package_sum;
  // Rests on `priced_total`, the lines made by this call. The reply's `job_cost` profit uses the
  // record's total instead: with 500 priced, 40 of manual lines and film at 80, the record says
  // 420 and, if the totals hook changes nothing, the reply says 460.
  rec["profit"] = quote["profit"];
  rec["margin"] = quote["profit"];
  rec["line_items"] = all;
  set_totals(rec, all);
  const CrmState& crm = crm_state(lock);
  Json contact = crm.contact.to_json();
  rec["contact"] = contact;
  std::string vehicle = current_job(lock).vehicle;
  // A job without a vehicle must not wipe the one on the draft. Contact, customer and pieces have
  // no such fallback and follow the current state.
  if (vehicle.empty()) vehicle = text_of(rec, "vehicle");
  rec["vehicle"] = vehicle;
  rec["pieces"] = placed_names(lock);
  rec["customer"] = contact_display(contact);

  std::string error = store_record(lock, rec);
  if (!error.empty()) return refusal("Could not save estimate: " + error);

  const double total = _num(rec["total"], priced_total);
  Json cost = c.job_cost;
  cost["package_charge"] = package_sum;
  cost["package_name"] = first_quote["package_name"];
  cost["technology"] = tech;
  cost["job_total"] = total;
  cost["sell_film"] = package_sum;
  cost["labor"] = include_labor ? first_quote["labor"] : member(c.job_cost, "labor");
  cost["profit"] = round_money(total - c.film_cost);
  cost["margin"] = cost["profit"];
  cost["profit_hint"] =
      "Profit = package price \u2212 film cost for the active roll. Labor is only counted if "
      "added as a line.";
  return PricingReply{200, Json{{"ok", true},
                                {"estimate", rec},
                                {"quote", quote},
                                {"job_cost", cost},
                                {"technology", tech},
                                {"package_id", first_id},
                                {"package_ids", package_ids},
                                {"packages", reply_packages}}};
}

// Unlike the sync, a missing technology is not refused, and labor is counted only when the request
// asks for it; the remembered choice is not used.
Json pricing_match_selection(const StateLock& lock, const Json& payload) {
  const Json selected =
      member(payload, "selected").is_array() ? payload["selected"] : current_job(lock).selected;
  std::string tech = requested_technology(payload);
  if (tech.empty()) {
    if (const Json* roll = active_roll(lock)) tech = lower(trim(text_of(*roll, "technology")));
  }
  Json& packages = migrate_package_match_tags(lock);
  Json lines = match_packages_for_selection(selected, packages);
  QuoteContext c = quote_context(lock, tech);

  Json matches = Json::array();
  Json priced = Json::array();  // the lines a sync would write, for the discount preview
  std::vector<std::string> left;
  if (selected.is_array())
    for (const auto& s : selected) left.push_back(as_text(s));
  double package_total = 0.0;
  for (const auto& line : lines) {
    const std::string id = text_of(line, "id");
    Json q = quote_of(lock, c, id, false);
    const double amount = q["package_charge"].get<double>();
    package_total += amount;
    // Each matched line must carry `_covered_pieces`. One entry is removed per covered piece, so
    // duplicates count separately: selecting A, A with one A covered leaves one A unpriced.
    for (const auto& name : line["_covered_pieces"]) {
      auto it = std::find(left.begin(), left.end(), as_text(name));
      if (it != left.end()) left.erase(it);
    }
    matches.push_back(Json{{"id", id},
                           {"name", member(line, "name")},
                           {"pieces", line["_covered_pieces"]},
                           {"amount", amount},
                           {"line_desc", q["line_desc"]}});
    priced.push_back(Json{{"amount", amount}});
  }
  double labor = 0.0;
  // Labor and discount depend on a match: a selection no package takes gives a total of 0, not a
  // bare labor charge.
  if (!lines.empty() && flag(payload, "include_labor", false)) {
    labor = round_money(c.labor_default);
    priced.push_back(Json{{"amount", labor}});
  }
  Json discount = lines.empty() ? Json() : customer_discount_line(lock, priced);
  if (discount.is_object()) priced.push_back(discount);
  return Json{
      {"ok", true},         {"technology", tech},   {"technology_label", c.tech_label},
      {"matches", matches}, {"unpriced", left},     {"package_total", round_money(package_total)},
      {"labor", labor},     {"discount", discount}, {"total", sum_amounts(priced)}};
}

}  // namespace vm
