#include "invoices/invoice_index.h"

#include <algorithm>
#include <exception>
#include <system_error>
#include <utility>
#include <vector>

#include "core/fs.h"
#include "core/log.h"
#include "core/numbers.h"
#include "core/text.h"
#include "core/time.h"
#include "invoices/estimate_store.h"
#include "invoices/invoices_state.h"
#include "invoices/records.h"

namespace vm {
namespace {

std::string text_of(const Json& obj, const char* key) {
  return obj.is_object() ? as_text(obj.value(key, Json())) : std::string();
}

bool has_est_files() {
  std::error_code ec;
  for (const auto& e : fs::directory_iterator(EST_DIR(), ec)) {
    std::string name = e.path().filename().string();
    if (name.size() > 9 && name.rfind("EST-", 0) == 0 &&
        name.compare(name.size() - 5, 5, ".json") == 0)
      return true;
  }
  return false;
}

}  // namespace

fs::path EST_INDEX_PATH() { return EST_DIR() / "index.json"; }

Json _invoice_summary(const Json& rec) {
  if (!rec.is_object()) return nullptr;
  std::string id = trim(text_of(rec, "id"));
  if (id.empty()) return nullptr;
  const Json contact = rec.value("contact", Json::object());
  const Json info = rec.value("vehicle_info", Json());
  const Json insp = rec.value("inspection", Json::object());
  std::string created = text_of(rec, "created");
  std::string updated = text_of(rec, "updated");
  std::string customer = text_of(rec, "customer");
  if (customer.empty()) customer = customer_name(contact.is_object() ? contact : Json::object());
  std::string vin = text_of(contact, "vin");
  if (vin.empty()) vin = text_of(info, "vin");
  std::string vehicle = text_of(rec, "vehicle");
  Json parts = info.is_object() ? info : _vehicle_parts(vehicle);
  const Json& total = rec.value("total", Json());
  std::string insp_status = text_of(insp, "status");
  long long photos = 0;
  if (insp.is_object()) {
    auto n = read_number(insp.value("photo_count", Json()));
    if (n) photos = static_cast<long long>(*n);
  }
  std::string project_id = text_of(rec, "project_id");
  bool has_inspection =
      (!insp_status.empty() && insp_status != "Not inspected") || photos != 0 || !project_id.empty();
  return Json{{"id", id},
              {"status", _normalize_invoice_status(rec.value("status", Json()))},
              {"doc_kind", _infer_doc_kind(rec)},
              {"created", created},
              {"updated", updated.empty() ? created : updated},
              {"due_date", text_of(rec, "due_date")},
              {"customer", customer},
              {"email", text_of(contact, "email")},
              {"phone", text_of(contact, "phone")},
              {"vin", vin},
              {"vehicle", vehicle},
              {"year", text_of(parts, "year")},
              {"make", text_of(parts, "make")},
              {"model", text_of(parts, "model")},
              {"total", total.is_number() ? round_money(total.get<double>()) : 0.0},
              {"tech", text_of(rec, "tech")},
              {"film", text_of(rec, "film")},
              {"project_id", project_id},
              {"inspection_status", insp_status},
              {"inspection_photos", photos},
              {"has_inspection", has_inspection}};
}

namespace {

// Sorts the rows newest first, keeps them in memory and writes index.json. The rows are
// moved, never copied: an index of 10,000 rows is several megabytes.
void _write_index_rows(const StateLock& lock, Json rows) {
  std::vector<std::pair<std::string, size_t>> keys;
  keys.reserve(rows.size());
  for (size_t i = 0; i < rows.size(); ++i) keys.emplace_back(text_of(rows[i], "created"), i);
  std::stable_sort(keys.begin(), keys.end(),
                   [](const auto& x, const auto& y) { return x.first > y.first; });
  Json sorted = Json::array();
  for (const auto& k : keys) sorted.push_back(std::move(rows[k.second]));
  rows = std::move(sorted);
  Json file = {{"version", 1}, {"updated", now_iso()}};
  file["invoices"] = std::move(rows);
  std::exception_ptr failure;
  try {
    save_store(EST_INDEX_PATH(), file);
  } catch (...) {
    failure = std::current_exception();
  }
  invoice_index_rows(lock) = std::move(file["invoices"]);
  if (failure) std::rethrow_exception(failure);
}

}  // namespace

Json& invoice_index_rows(const StateLock& lock) {
  Json& rows = invoices_state(lock).index;
  if (!rows.is_array()) rows = Json::array();
  return rows;
}

const Json& save_invoice_index(const StateLock& lock, Json rows) {
  if (!rows.is_array()) rows = Json::array();
  _write_index_rows(lock, std::move(rows));
  return invoice_index_rows(lock);
}

const Json& save_invoice_index(const StateLock& lock) {
  Json rows = std::move(invoice_index_rows(lock));
  return save_invoice_index(lock, std::move(rows));
}

Json upsert_invoice_index(const StateLock& lock, const Json& rec) {
  Json row = _invoice_summary(rec);
  if (row.is_null()) return row;
  Json rows = std::move(invoice_index_rows(lock));
  if (!rows.is_array()) rows = Json::array();
  const std::string id = row["id"].get<std::string>();
  auto it = std::find_if(rows.begin(), rows.end(), [&](const Json& r) {
    if (!r.is_object()) return false;
    auto f = r.find("id");
    return f != r.end() && f->is_string() && f->get_ref<const std::string&>() == id;
  });
  if (it != rows.end())
    *it = row;
  else
    rows.insert(rows.begin(), row);
  _write_index_rows(lock, std::move(rows));
  return row;
}

const Json& rebuild_invoice_index(const StateLock& lock) {
  Json rows = Json::array();
  std::error_code ec;
  for (const auto& e : fs::directory_iterator(EST_DIR(), ec)) {
    const fs::path& p = e.path();
    if (p.extension() != ".json" || p.filename() == "index.json") continue;
    auto bytes = read_file(p);
    if (!bytes) continue;
    auto parsed = parse_json(*bytes);
    if (!parsed || !parsed->is_object()) continue;
    Json& rec = *parsed;
    if (trim(text_of(rec, "id")).empty()) continue;
    std::string st = _normalize_invoice_status(rec.value("status", Json()));
    if (!rec.contains("status") || rec["status"] != Json(st) || !rec.contains("tech")) {
      rec["status"] = st;
      if (!rec.contains("tech")) rec["tech"] = "";
      try {
        save_store(p, rec);
      } catch (const std::exception& ex) {
        logf("index rebuild: could not normalise {}: {}", p.filename().string(), ex.what());
      }
    }
    rows.push_back(_invoice_summary(rec));
  }
  return save_invoice_index(lock, std::move(rows));
}

const Json& load_invoice_index(const StateLock& lock, bool rebuild) {
  std::error_code ec;
  if (rebuild || !fs::exists(EST_INDEX_PATH(), ec)) return rebuild_invoice_index(lock);
  Json stored = _load_json(EST_INDEX_PATH(), Json());
  if (!stored.is_object() || !stored.contains("invoices") || !stored["invoices"].is_array())
    return rebuild_invoice_index(lock);
  Json rows = Json::array();
  for (auto& r : stored["invoices"])
    if (r.is_object() && !trim(text_of(r, "id")).empty()) rows.push_back(std::move(r));
  if (rows.empty() && has_est_files()) return rebuild_invoice_index(lock);
  invoice_index_rows(lock) = std::move(rows);
  return invoice_index_rows(lock);
}

void remove_from_invoice_index(const StateLock& lock, const std::string& id) {
  Json rows = std::move(invoice_index_rows(lock));
  if (!rows.is_array() || rows.empty()) {
    Json stored = _load_json(EST_INDEX_PATH(), Json());
    rows = (stored.is_object() && stored.contains("invoices") && stored["invoices"].is_array())
               ? stored["invoices"]
               : Json::array();
  }
  Json kept = Json::array();
  for (auto& r : rows)
    if (!(r.is_object() && text_of(r, "id") == id)) kept.push_back(std::move(r));
  save_invoice_index(lock, std::move(kept));
}

}  // namespace vm
