/*
 * Turns a customer's standing discount into a negative document line, and classifies lines by
 * their markers and wording. The job's customer is looked up under the state lock, with the
 * contact record as fallback; the record and the lines then go through a calculation that needs no
 * lock. The classifiers compare a trimmed, lowercased source first. The residue test goes on to
 * guess from the description when the markers settle nothing.
 */
#include "pricing/discount.h"

#include <algorithm>
#include <initializer_list>

#include "core/numbers.h"
#include "core/text.h"
#include "crm/crm_state.h"
#include "crm/customers.h"

namespace vm {
namespace {

// A number 0 or false is not blank: it counts as a value that was set, and so stops the fallback
// to another key.
bool is_blank(const Json& v) {
  return v.is_null() || (v.is_string() && trim(v.get<std::string>()).empty());
}

std::string text_of(const Json& obj, const char* key) { return as_text(member(obj, key)); }

// The job's customer in the customer list: the one its id names, else the one the contact
// belongs to by the customer room's identity rules (the same rule that files the job under that
// customer). The one place that reads the list.
const Json* find_job_customer(const StateLock& lock, const std::string& id, const Json& contact) {
  if (!id.empty())
    if (const Json* c = find_customer(lock, id)) return c;
  return match_customer(lock, contact);
}

double number_or_zero(const Json& v) { return _num(v, 0.0); }

// The first of the keys that is not null or blank, read as a number (0 when unreadable).
double first_number(const Json& c, std::initializer_list<const char*> keys) {
  // The first filled key decides even when it holds 0: a discount_amount of 0 beside a
  // standing_discount_amount of 25 gives 0.
  for (const char* k : keys)
    if (!is_blank(member(c, k))) return number_or_zero(c[k]);
  return 0.0;
}

std::string source_of(const Json& line) { return lower(trim(text_of(line, "source"))); }

bool is_manual_source(const std::string& s) {
  return s == "manual" || s == "custom" || s == "shop" || s == "shop-manual";
}

bool non_empty(const Json& v) {
  if (v.is_null()) return false;
  if (v.is_array() || v.is_object()) return !v.empty();
  return !trim(as_text(v)).empty();
}

}  // namespace

Json _active_customer_record(const StateLock& lock) {
  const CrmState& crm = crm_state(lock);
  Json contact = crm.contact.to_json();
  // The contact's own id wins; the job's customer_id is used only when that one is blank.
  std::string id = trim(crm.contact.id());
  if (id.empty()) id = trim(crm.customer_id);
  const Json* found = find_job_customer(lock, id, contact);
  return found ? *found : contact;
}

Json customer_discount_line(const StateLock& lock, const Json& lines) {
  return discount_line_for_customer(_active_customer_record(lock), lines);
}

Json discount_line_for_customer(const Json& customer, const Json& lines) {
  if (!customer.is_object()) return nullptr;
  // A customer's own percent overrides the standing one even at 0: 0 with a standing 10 gives no
  // percent, while a blank with a standing 10 gives 10.
  double pct = is_blank(member(customer, "discount_percent"))
                   ? number_or_zero(member(customer, "standing_discount_percent"))
                   : number_or_zero(customer["discount_percent"]);
  double flat = first_number(customer, {"discount_amount", "standing_discount_amount"});
  // discount_flat is the last resort, also when the keys above gave zero or a negative number.
  if (flat <= 0.0 && !is_blank(member(customer, "discount_flat")))
    flat = number_or_zero(customer["discount_flat"]);

  double base = 0.0;
  if (lines.is_array())
    for (const auto& l : lines) {
      // Negative lines stay out of the base, so a discount already on the document does not shrink
      // it: 100, 50 and -15 give 150.
      double a = number_or_zero(member(l, "amount"));
      if (a > 0.0) base += a;
    }
  base = round_money(base);

  double discount = 0.0;
  std::string text;
  // A percent wins over a flat amount; the two are not added. 15 percent of 200 takes off 30.
  if (pct > 0.0) {
    // A percent above 100 would take more than the lines are worth: the discount stops at them.
    discount = std::min(round_money(base * pct / 100.0), base);
    text = "Customer discount (" + short_number(pct) + "%)";
  } else if (flat > 0.0) {
    // A flat 50 on lines worth 30 takes off 30, while the text still names the configured 50.
    discount = round_money(std::min(flat, base));
    text = "Customer discount ($" + short_number(flat) + ")";
  } else {
    return nullptr;
  }
  // Without positive lines the base is 0 and no line is made, rather than one of zero.
  if (!(discount > 0.0)) return nullptr;
  // Only the first name that is filled in goes into the text.
  for (const char* k : {"business", "company", "name"}) {
    std::string who = trim(text_of(customer, k));
    if (who.empty()) continue;
    text += " \u2014 " + who;
    break;
  }
  return Json{{"desc", text},
              {"amount", round_money(-discount)},
              {"source", "pricing-discount"},
              {"customer_id", trim(text_of(customer, "id"))},
              {"discount_percent", pct > 0.0 ? Json(pct) : Json(nullptr)},
              {"discount_amount", flat > 0.0 ? Json(flat) : Json(nullptr)}};
}

bool _is_explicit_manual_line(const Json& line) {
  if (!line.is_object()) return false;
  if (is_manual_source(source_of(line))) return true;
  const Json& manual = member(line, "manual");
  const Json& shop = member(line, "shop_added");
  return (manual.is_boolean() && manual.get<bool>()) || (shop.is_boolean() && shop.get<bool>());
}

bool is_pricing_line(const Json& line) {
  // The prefix test takes in "pricing-discount", so the line built above counts as a pricing line
  // too.
  if (!line.is_object()) return false;
  return source_of(line).starts_with("pricing") || non_empty(member(line, "package_id"));
}

bool _is_auto_pricing_residue(const Json& line, const Json& rec) {
  if (!line.is_object()) return false;
  const std::string source = source_of(line);
  if (source.starts_with("pricing") || source == "auto" || source == "package") return true;
  if (non_empty(member(line, "package_id")) || non_empty(member(line, "package_ids"))) return true;
  // A technology counts only on a line without a source here, since "auto" and "package" have
  // already returned; a manual line is not caught by it.
  if (non_empty(member(line, "technology")) &&
      (source.empty() || source == "auto" || source == "package"))
    return true;
  std::string text = trim(text_of(line, "desc"));
  if (text.empty()) text = trim(text_of(line, "description"));
  if (text.empty()) return false;
  const std::string low = lower(text);
  static const char* const TECHS[] = {"carbon",      "ceramic", "hybrid", "dyed",
                                      "crystalline", "ir",      "nano"};
  // This test runs whatever the source is. The package name is compared with its case kept, the
  // technologies in lower case: "Sedan — Ceramic" matches through " — ceramic".
  if (text.find(" \u2014 ") != std::string::npos) {
    std::string pkg = text_of(rec, "package_name");
    if (!pkg.empty() && text.find(pkg) != std::string::npos) return true;
    for (const char* t : TECHS) {
      std::string em = std::string("\u2014 ") + t, dash = std::string("- ") + t;
      if (low.ends_with(em) || low.ends_with(dash) ||
          low.find(std::string(" \u2014 ") + t) != std::string::npos)
        return true;
    }
  }
  static const char* const WORDS[] = {
      "front side",       "rear side", "back glass",   "rear glass",    "windshield",
      "front windshield", "sunroof",   "full vehicle", "two door",      "four door",
      "rollup",           "roll-up",   "side windows", "install labor", "customer discount"};
  // These are substring matches, so "Rear glass, tinted" is caught by "rear glass". Lines with a
  // manual source are exempt, as a shop may well type such words itself.
  if (!is_manual_source(source))
    for (const char* w : WORDS)
      if (low.find(w) != std::string::npos) return true;
  return false;
}

}  // namespace vm
