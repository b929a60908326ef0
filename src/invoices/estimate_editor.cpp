/*
 * Merges the fields of an editor request into a stored estimate, recomputes its totals and saves
 * it, all under the state lock the caller holds. The whole body is checked first, then the target
 * record is chosen, and the fields present in the body are copied over it. Totals come after the
 * last field and persisting after the totals, so the saved record and the reply agree. Refusals
 * return a status with an error text and save nothing.
 */
#include "invoices/estimate_editor.h"

#include <optional>

#include "app_shell/settings_store.h"
#include "core/numbers.h"
#include "core/text.h"
#include "core/time.h"
#include "invoices/records.h"
#include "invoices/terms.h"

namespace vm {
namespace {

// A number when the value is present, not null and not "", and readable; else nothing.
std::optional<double> optional_number(const Json& item, const char* key) {
  auto it = item.find(key);
  if (it == item.end() || it->is_null()) return std::nullopt;
  // An emptied input arrives as "" and counts as absent, not as zero; the string test must come
  // first because get_ref throws on other types.
  if (it->is_string() && it->get_ref<const std::string&>().empty()) return std::nullopt;
  return read_number(*it);
}

// Builds a stored line from desc, qty, price and amount alone, so other keys the editor sends are
// dropped.
Json editor_line(const Json& raw) {
  const Json item = raw.is_object() ? raw : Json::object();
  std::optional<double> qty = optional_number(item, "qty");
  std::optional<double> price = optional_number(item, "price");
  double amount = _parse_money(item.value("amount", Json()), 0.0);
  // Quantity and price together override the sent amount: qty 3 and price 19.99 store 59.97 even
  // if amount says 50. The test is for presence, not value, so qty 0 with price 20 stores 0. With
  // just one of them, the sent amount stands.
  if (qty && price) amount = round_money(*price * *qty);
  Json line = {{"desc", as_text(item.value("desc", Json()))}, {"amount", amount}};
  if (qty) line["qty"] = *qty;
  if (price) line["price"] = *price;
  return line;
}

// Limits on what the editor may put into a record. The store form indents every level, so an
// unchecked nested value in a 40 KB request once made an 800 MB file.
constexpr size_t MAX_LINES = 500;
constexpr size_t MAX_SHORT_TEXT = 500;    // characters: names, contact fields, a line's text
constexpr size_t MAX_LONG_TEXT = 20000;   // characters: notes, terms

// Null counts as scalar here, so a null field passes the checks below.
bool is_scalar(const Json& v) { return !v.is_object() && !v.is_array(); }

// "" when `v` can be kept as a text field of at most `max` characters, else why not.
std::string text_problem(const Json& v, const char* what, size_t max) {
  if (!is_scalar(v)) return std::string(what) + " must be text.";
  // The limit counts characters rather than bytes, so accented text gets the same room as plain
  // ASCII. Numbers, booleans and null have no length to check.
  if (v.is_string() && utf8_length(v.get_ref<const std::string&>()) > max)
    return std::string(what) + " can be at most " + std::to_string(max) + " characters.";
  return "";
}

// The shapes the record's fields have: checked before anything changes, so a refused save
// leaves the record as it was.
std::string body_problem(const Json& body) {
  // Lookups below are guarded by this because operator[] on a const Json must not be given a
  // missing key.
  auto has = [&](const char* k) { return body.contains(k); };
  if (has("line_items") && body["line_items"].is_array()) {
    const Json& lines = body["line_items"];
    if (lines.size() > MAX_LINES)
      return "An estimate holds at most " + std::to_string(MAX_LINES) + " lines.";
    for (const auto& item : lines) {
      if (!item.is_object()) return "Each line must have a description and an amount.";
      for (const char* k : {"qty", "price", "amount"})
        if (item.contains(k) && !is_scalar(item[k])) return "Line amounts must be numbers.";
      if (item.contains("desc"))
        if (auto p = text_problem(item["desc"], "A line's description", MAX_SHORT_TEXT); !p.empty())
          return p;
    }
  }
  // Contact keys are not restricted to a fixed list, so every value is checked, whatever its key.
  if (has("contact") && body["contact"].is_object())
    for (auto it = body["contact"].begin(); it != body["contact"].end(); ++it)
      if (auto p = text_problem(it.value(), "Contact fields", MAX_SHORT_TEXT); !p.empty()) return p;
  struct Field {
    const char* key;
    const char* what;
    size_t max;
  };
  for (const Field& f : {Field{"vehicle", "Vehicle", MAX_SHORT_TEXT},
                         Field{"tech", "Technician", MAX_SHORT_TEXT},
                         Field{"tech_id", "Technician id", MAX_SHORT_TEXT},
                         Field{"terms_template", "Terms template", MAX_SHORT_TEXT},
                         Field{"discount_type", "Discount type", MAX_SHORT_TEXT},
                         Field{"status", "Status", MAX_SHORT_TEXT},
                         Field{"notes", "Notes", MAX_LONG_TEXT},
                         Field{"job_notes", "Job notes", MAX_LONG_TEXT},
                         Field{"terms_body", "Terms", MAX_LONG_TEXT}})
    if (has(f.key))
      if (auto p = text_problem(body[f.key], f.what, f.max); !p.empty()) return p;
  for (const char* k : {"amount_paid", "deposit", "tax_rate", "tax_amount", "discount_value",
                        "due_date"})
    if (has(k) && !is_scalar(body[k])) return "Amounts and dates must be plain values.";
  return "";
}

}  // namespace

OpReply save_estimate_from_editor(const StateLock& lock, const Json& body_in) {
  const Json body = body_in.is_object() ? body_in : Json::object();
  ShopSettings& settings = shop_settings(lock);
  std::string id = trim(as_text(body.value("id", Json())));
  // "id" wins; "estimate_id" is read when "id" is missing or blank.
  if (id.empty()) id = trim(as_text(body.value("estimate_id", Json())));
  if (std::string problem = body_problem(body); !problem.empty())
    return {400, Json{{"ok", false}, {"error", problem}}};
  Json rec = current_estimate(lock);
  if (!id.empty()) {
    // An id that names no record must not send its edits to whichever record is current (a
    // deleted or mistyped invoice would otherwise change another customer's).
    Json stored = load_estimate_record(lock, id);
    // Returning here, ahead of set_current_estimate, keeps an unknown id from changing which
    // record is current.
    if (!stored.is_object()) return {404, Json{{"ok", false}, {"error", "Estimate not found."}}};
    rec = stored;
    set_current_estimate(lock, rec);
  }
  if (!rec.is_object()) return {400, Json{{"ok", false}, {"error", "No estimate yet."}}};

  auto has = [&](const char* k) { return body.contains(k); };
  auto text = [&](const char* k) { return as_text(body[k]); };
  // An empty list leaves the stored lines alone, so a save cannot remove the last line; a
  // non-empty list replaces them all.
  if (has("line_items") && body["line_items"].is_array() && !body["line_items"].empty()) {
    Json lines = Json::array();
    for (const auto& item : body["line_items"]) lines.push_back(editor_line(item));
    rec["line_items"] = std::move(lines);
  }
  // The body's value is ignored: the key's presence just asks for the shop's own link to be copied
  // in.
  if (has("payment_link")) rec["payment_link"] = shop_job_payment_link(lock);
  if (has("terms_template")) {
    std::string t = text("terms_template");
    rec["terms_template"] = t.empty() ? "custom" : t;
  }
  if (has("terms_body")) rec["terms_body"] = text("terms_body");
  if (has("tech")) {
    rec["tech"] = text("tech");
    // The technician is also kept in the shop settings, outside this record.
    settings.set("last_tech", rec["tech"]);
  }
  if (has("tech_id")) {
    rec["tech_id"] = text("tech_id");
    settings.set("last_tech_id", rec["tech_id"]);
  }
  // A blank status keeps the one already stored.
  if (has("status") && !trim(text("status")).empty())
    rec["status"] = _normalize_invoice_status(body["status"]);
  if (has("due_date")) rec["due_date"] = utf8_prefix(trim(text("due_date")), 32);
  for (const char* k : {"amount_paid", "deposit"})
    if (has(k)) rec[k] = _parse_money(body[k], 0.0);
  for (const char* k : {"notes", "job_notes"})
    if (has(k)) rec[k] = text(k);
  if (has("contact") && body["contact"].is_object()) {
    // Indexing a missing contact creates a null, which this turns into an object before the fields
    // are merged. Keys the body leaves out keep their stored values.
    if (!rec["contact"].is_object()) rec["contact"] = Json::object();
    for (auto it = body["contact"].begin(); it != body["contact"].end(); ++it)
      rec["contact"][it.key()] = it.value();
    // The customer name is derived again from the merged contact, so the two stay in step even
    // when the body sends part of the contact.
    rec["customer"] = customer_name(rec["contact"]);
  }
  if (has("vehicle")) rec["vehicle"] = text("vehicle");
  for (const char* k : {"tax_rate", "tax_amount"})
    if (has(k)) rec[k] = _parse_money(body[k], 0.0);
  // Type and value are replaced as a pair: sending one without the other resets the missing one to
  // an empty type or 0.
  if (has("discount_type") || has("discount_value")) {
    rec["discount_type"] = has("discount_type") ? text("discount_type") : std::string();
    rec["discount_value"] = has("discount_value") ? _parse_money(body["discount_value"], 0.0) : 0.0;
  }

  rec["updated"] = now_iso();
  auto rate = read_number(rec.value("tax_rate", Json()));
  // The rate is read from the record, not the body, so a rate saved earlier still counts when this
  // request omits it. The flag is false for a missing, unreadable or zero rate.
  apply_estimate_totals(rec, rate && *rate != 0.0);
  // The reply carries the record as persist_estimate returns it, not the copy edited above.
  rec = persist_estimate(lock, std::move(rec));
  return {200, Json{{"ok", true}, {"estimate", rec}}};
}

}  // namespace vm
