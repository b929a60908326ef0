/*
 * Answers the invoice list and carries out the actions on a single record. Both forms of the list
 * run collect_listing, which reads each index row into RowFacts, applies the filters and keeps
 * pointers to the matching rows; the limit is applied only when the reply is written. A search
 * that misses a row's own text falls back on the text of the full record, which is cached in g_hub
 * until the write observer drops it. The record actions load the record by id, refuse when it is
 * not an object, and then show it, store a changed version, make it current or write its page.
 */
#include "invoices/hub.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <cmath>
#include <ctime>
#include <unordered_map>
#include <vector>

#include "core/fs.h"
#include "core/ids.h"
#include "core/numbers.h"
#include "core/text.h"
#include "core/time.h"
#include "crm/crm_state.h"
#include "invoices/invoice_index.h"
#include "invoices/records.h"
#include "kits/job_state.h"

namespace vm {
namespace {

// Search texts of full records: a query that matches no row's own text would otherwise read
// every record file. An entry is dropped whenever the record's file is written or removed.
struct HubCache {
  // Record id to the result of _invoice_haystack. Entries are added only by record_haystack, so a
  // record that no search had to open has none.
  std::unordered_map<std::string, std::string> haystacks;
};
StateSlot<HubCache> g_hub;

// An empty id stands for all records and clears the whole cache; otherwise only the entry of that
// id goes, and the next search that needs it loads the record again.
void forget_haystack(const StateLock& lock, const std::string& id) {
  auto& cache = g_hub.get(lock).haystacks;
  if (id.empty())
    cache.clear();
  else
    cache.erase(id);
}

// The comma expression registers the observer while static objects are initialised, before any
// request can fill the cache; the value true only gives the constant something to hold.
const bool g_hub_listens = (observe_estimate_writes(forget_haystack), true);

std::string text_of(const Json& obj, const char* key) { return as_text(member(obj, key)); }

// A range that runs past the end gives false, so callers may test positions without checking the
// length first.
bool digits(std::string_view s, size_t from, size_t n) {
  if (from + n > s.size()) return false;
  for (size_t i = from; i < from + n; ++i)
    if (!std::isdigit(static_cast<unsigned char>(s[i]))) return false;
  return true;
}

// Does no checking of its own: digits() must have accepted the same range before. "2024" builds up
// as 2, 20, 202, 2024.
int num_at(std::string_view s, size_t from, size_t n) {
  int v = 0;
  for (size_t i = from; i < from + n; ++i) v = v * 10 + (s[i] - '0');
  return v;
}

bool leap(int y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

// The month must be 1 to 12, as it indexes the table; ymd tests the month before it calls this.
int month_days(int y, int m) {
  static constexpr int D[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return m == 2 && leap(y) ? 29 : D[m - 1];
}

// Takes exactly ten characters. The length test comes first so that the fixed positions can be
// indexed, and the month test precedes month_days. "2024-02-29" is accepted, while "2023-02-29" is
// refused because that February has 28 days.
std::optional<CalendarDate> ymd(std::string_view s) {
  if (s.size() != 10 || !digits(s, 0, 4) || s[4] != '-' || !digits(s, 5, 2) || s[7] != '-' ||
      !digits(s, 8, 2))
    return std::nullopt;
  CalendarDate d{num_at(s, 0, 4), num_at(s, 5, 2), num_at(s, 8, 2)};
  if (d.year < 1 || d.month < 1 || d.month > 12 || d.day < 1 || d.day > month_days(d.year, d.month))
    return std::nullopt;
  return d;
}

// HH:MM[:SS[.fraction]] then nothing, "Z", or an offset ±HH:MM / ±HHMM / ±HH.
bool iso_time_ok(std::string_view t) {
  // The length is tested before t[2] is read; digits() has only shown that two characters exist.
  if (!digits(t, 0, 2) || t.size() < 5 || t[2] != ':' || !digits(t, 3, 2)) return false;
  if (num_at(t, 0, 2) > 23 || num_at(t, 3, 2) > 59) return false;
  size_t i = 5;
  if (i < t.size() && t[i] == ':') {
    if (!digits(t, i + 1, 2) || num_at(t, i + 1, 2) > 59) return false;
    // Steps over ":SS", so i is 8 when seconds are present and stays 5 when they are not.
    i += 3;
    if (i < t.size() && (t[i] == '.' || t[i] == ',')) {
      size_t j = i + 1;
      while (j < t.size() && std::isdigit(static_cast<unsigned char>(t[j]))) ++j;
      // A point or comma needs at least one digit after it: "10:20:30." is refused.
      if (j == i + 1) return false;
      i = j;
    }
  }
  // What is left must be a whole zone or nothing. Only its shape is tested, since the caller takes
  // the date from the first ten characters and never shifts it by the offset.
  std::string_view zone = t.substr(i);
  if (zone.empty() || zone == "Z" || zone == "z") return true;
  if (zone[0] != '+' && zone[0] != '-') return false;
  std::string_view z = zone.substr(1);
  if (z.size() == 2) return digits(z, 0, 2);
  if (z.size() == 4) return digits(z, 0, 4);
  if (z.size() == 5) return digits(z, 0, 2) && z[2] == ':' && digits(z, 3, 2);
  return false;
}

// Turns the filter's text into a day count from 1 to 1000000. "", "abc" and "7.5" give 30, "0" and
// "-3" give 1. The upper bound is applied before the cast, so the value fits an int.
int overdue_days_of(const std::string& text) {
  std::string t = trim(text);
  if (t.empty()) return 30;
  auto n = parse_number_text(t);
  if (!n || std::floor(*n) != *n) return 30;
  if (*n < 1) return 1;
  if (*n > 1e6) return 1000000;
  return static_cast<int>(*n);
}

// The search text of the record with this id, loaded once and kept until its file changes;
// null when the record cannot be loaded. The text lives in the cache (requires the state lock
// while it is read).
const std::string* record_haystack(const StateLock& lock, const std::string& id) {
  // The id comes from an index row, so it is checked to be a bare name before it is used to load a
  // record.
  if (id.empty() || !is_bare_name(id)) return nullptr;
  auto& cache = g_hub.get(lock).haystacks;
  auto it = cache.find(id);
  if (it != cache.end()) return &it->second;
  Json rec = load_estimate_record(lock, id);
  // A failed load is not cached, so the next search that reaches this id tries again.
  if (!rec.is_object()) return nullptr;
  // Entries of an unordered_map do not move when it grows, so the pointer stays good until this
  // entry is erased or the cache is cleared.
  return &(cache[id] = _invoice_haystack(rec));
}

}  // namespace

// Counts years from March, which puts the leap day at the end of a year, and splits them into eras
// of 400 years or 146097 days. For 1970-01-01: y is 1969, era 4, yoe 369, mp 10, doy 306 and doe
// 135080, so 584388 + 135080 - 719468 gives 0.
long CalendarDate::days() const {
  // Days from 1970-01-01 of the proleptic Gregorian calendar.
  int y = year - (month <= 2 ? 1 : 0);
  // Division truncates towards zero, so a negative year is lowered by 399 first to land in the era
  // below.
  long era = (y >= 0 ? y : y - 399) / 400;
  long yoe = y - era * 400;
  long mp = (month + 9) % 12;
  long doy = (153 * mp + 2) / 5 + day - 1;
  long doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + doe - 719468;
}

// Uses the system's time zone. tm_year counts from 1900 and tm_mon from 0, hence the two
// corrections.
CalendarDate today_local() {
  std::time_t t = std::time(nullptr);
  std::tm tm{};
  localtime_r(&t, &tm);
  return CalendarDate{tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday};
}

// A "T" anywhere makes the text a date-time, and then the "T" must be at index 10 and the time
// must be valid. Without one, whatever follows the tenth character is ignored: "2024-05-01 25:00"
// gives 1 May, but "2024-05-01T25:00" gives nothing.
std::optional<CalendarDate> _parse_iso_date(std::string_view value) {
  std::string_view t = trim_view(value);
  if (t.empty()) return std::nullopt;
  size_t tpos = t.find('T');
  if (tpos != std::string_view::npos) {
    if (tpos != 10) return std::nullopt;
    auto d = ymd(t.substr(0, 10));
    if (!d || !iso_time_ok(t.substr(11))) return std::nullopt;
    return d;
  }
  if (t.size() < 10) return std::nullopt;
  return ymd(t.substr(0, 10));
}

namespace {

// The fields of an index row the list reads, found in one pass over the row (a row has some
// twenty keys; looking each up by name would scan them again and again).
struct RowView {
  // id, customer, email, phone, vin, vehicle, year, make, model, tech, film (the row's search
  // text, in this order); null when absent
  std::array<const Json*, 11> hay{};
  // These stay null when the row lacks the key, as the entries of hay do.
  const Json* status = nullptr;
  const Json* created = nullptr;
  const Json* due_date = nullptr;
  const Json* total = nullptr;
};

// Stores pointers to the row's own values, so the view must not outlive the row. Keys that match
// no case are passed over.
RowView view_of(const Json& row) {
  RowView v;
  for (auto it = row.begin(); it != row.end(); ++it) {
    const std::string& k = it.key();
    const Json* value = &it.value();
    // Keys told apart by their length first: a row has some twenty of them.
    switch (k.size()) {
      case 2:
        if (k == "id") v.hay[0] = value;
        break;
      case 3:
        if (k == "vin") v.hay[4] = value;
        break;
      case 4:
        if (k == "year")
          v.hay[6] = value;
        else if (k == "make")
          v.hay[7] = value;
        else if (k == "tech")
          v.hay[9] = value;
        else if (k == "film")
          v.hay[10] = value;
        break;
      case 5:
        if (k == "email")
          v.hay[2] = value;
        else if (k == "phone")
          v.hay[3] = value;
        else if (k == "model")
          v.hay[8] = value;
        else if (k == "total")
          v.total = value;
        break;
      case 6:
        if (k == "status") v.status = value;
        break;
      case 7:
        if (k == "vehicle")
          v.hay[5] = value;
        else if (k == "created")
          v.created = value;
        break;
      case 8:
        if (k == "customer")
          v.hay[1] = value;
        else if (k == "due_date")
          v.due_date = value;
        break;
      default:
        break;
    }
  }
  return v;
}

// Lowers A to Z only and copies every other byte unchanged, so UTF-8 sequences stay whole. The
// string is grown once and then filled in place.
void append_lower(std::string& out, std::string_view s) {
  size_t at = out.size();
  out.resize(at + s.size());
  char* d = out.data() + at;
  for (char c : s) *d++ = (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

// A string value is viewed where it lies, without a copy. Other values are written into scratch,
// so each field needs a slot of its own, and the view ends when that slot is reused.
std::string_view text_view(const Json* v, std::string& scratch) {
  if (!v || v->is_null()) return {};
  if (v->is_string()) return v->get_ref<const std::string&>();
  scratch = as_text(*v);
  return scratch;
}

// What the list reads of a row, as text: from the typed fields, or from a row kept as read.
struct RowFacts {
  std::array<std::string_view, 11> hay{};  // in RowView's order; "" when absent
  std::string status;                      // normalised
  std::string_view created;
  std::string_view due_date;
  double total = 0.0;  // read as money
  // Slots 0 to 10 belong to hay, 11 to created and 12 to due_date.
  std::array<std::string, 13> scratch;     // texts of values that are not strings
};

// Reads a row into f from its raw JSON when it has one, else from the typed fields. Every field
// that is read later is set on both paths, which lets one RowFacts serve a whole loop. The views
// borrow from the row and from f.scratch, so they hold only until the next call or the end of the
// row.
void facts_of(const InvoiceRow& row, RowFacts& f) {
  if (row.raw) {
    RowView v = view_of(*row.raw);
    for (size_t i = 0; i < v.hay.size(); ++i) f.hay[i] = text_view(v.hay[i], f.scratch[i]);
    const Json* st = v.status;
    // Index rows hold normalised statuses; anything else is normalised again.
    f.status = (st && st->is_string() && is_invoice_status(st->get_ref<const std::string&>()))
                   ? st->get_ref<const std::string&>()
                   : _normalize_invoice_status(st ? *st : Json());
    f.created = text_view(v.created, f.scratch[11]);
    f.due_date = text_view(v.due_date, f.scratch[12]);
    f.total = _parse_money(v.total ? *v.total : Json(), 0.0);
    return;
  }
  f.hay = {row.id,   row.customer, row.email, row.phone, row.vin, row.vehicle,
           row.year, row.make,     row.model, row.tech,  row.film};
  f.status = is_invoice_status(row.status) ? row.status : _normalize_invoice_status(row.status);
  f.created = row.created;
  f.due_date = row.due_date;
  f.total = row.total;
}

// Joins the fields with one space each, so a query may run across neighbours: "2021 ford" matches
// a year followed by its make. An absent field still adds its space, which leaves two in a row.
std::string row_haystack(const RowFacts& f) {
  std::string out;
  out.reserve(160);
  for (size_t i = 0; i < f.hay.size(); ++i) {
    if (i) out += ' ';
    append_lower(out, f.hay[i]);
  }
  return out;
}

}  // namespace

// Wraps the JSON as a raw row so that it goes through the same facts_of path as the list. f
// borrows from kept, which therefore has to live until the text is built.
std::string invoice_row_haystack(const Json& row) {
  RowFacts f;
  InvoiceRow kept;
  kept.raw = row;
  facts_of(kept, f);
  return row_haystack(f);
}

// Reaches further than a row's text: the status, the contact's names and business and the pieces
// are found only here. Absent parts leave empty places between the spaces, and the whole is
// lowered once at the end.
std::string _invoice_haystack(const Json& rec) {
  const Json& contact = member(rec, "contact");
  const Json& info = member(rec, "vehicle_info");
  std::vector<std::string> parts = {text_of(rec, "id"), text_of(rec, "customer"),
                                    text_of(rec, "vehicle"), text_of(rec, "status"),
                                    text_of(rec, "tech")};
  for (const char* k : {"first", "last", "business", "email", "phone", "vin"})
    parts.push_back(text_of(contact, k));
  for (const char* k : {"year", "make", "model", "vin"}) parts.push_back(text_of(info, k));
  std::string pieces;
  const Json& ps = member(rec, "pieces");
  if (ps.is_array()) {
    for (size_t i = 0; i < ps.size(); ++i) {
      if (i) pieces += ' ';
      pieces += as_text(ps[i]);
    }
  }
  parts.push_back(pieces);
  parts.push_back(text_of(rec, "film"));
  std::string out;
  for (size_t i = 0; i < parts.size(); ++i) {
    if (i) out += ' ';
    out += parts[i];
  }
  return lower(out);
}

namespace {

// Keeps its own copy of the normalised status, because the index row may hold a different one and
// is not changed.
struct ListedRow {
  const InvoiceRow* row;
  std::string status;
  bool overdue = false;
  bool unpaid = false;
};

// Holds all matches, not just those shown, so that the count and the sum do not depend on the
// limit.
struct Listing {
  std::vector<ListedRow> rows;
  double sum = 0.0;
  Json filters;
};

// The rows the query keeps, in index order, pointing into the index (requires the state lock
// for as long as the pointers are used).
Listing collect_listing(const StateLock& lock, const InvoiceListQuery& query) {
  // The index is loaded on first need. While it has no rows, each listing tries the load again.
  if (invoice_index_rows(lock).empty()) load_invoice_index(lock, false);
  const InvoiceRows& rows = invoice_index_rows(lock);
  std::string q = lower(trim(query.q));
  std::string status = lower(trim(query.status));
  // "all" becomes the empty status, which switches the filter off; the reply's filters show it as
  // "all" again.
  if (status == "all") status.clear();
  // An empty or unreadable bound gives no date and so does not restrict the list.
  std::optional<CalendarDate> from = _parse_iso_date(query.date_from);
  std::optional<CalendarDate> to = _parse_iso_date(query.date_to);
  int overdue_days = overdue_days_of(query.overdue_days);
  long today = query.today.value_or(today_local()).days();

  Listing out;
  out.rows.reserve(rows.size());
  RowFacts f;
  for (const InvoiceRow& row : rows) {
    // A raw row that is not an object has no fields to read; it is left out of the rows, the count
    // and the sum.
    if (row.raw && !row.raw->is_object()) continue;
    facts_of(row, f);
    // Refers into f, which the next facts_of call overwrites; the ListedRow below takes a copy for
    // that reason.
    const std::string& st = f.status;
    if (!status.empty() && st != status) continue;
    if (query.unpaid && (st == "paid" || st == "void")) continue;
    std::optional<CalendarDate> created = _parse_iso_date(f.created);
    // Both bounds include their own day. A row whose created date cannot be read passes them.
    if (created && ((from && *created < *from) || (to && *created > *to))) continue;
    std::optional<CalendarDate> due = _parse_iso_date(f.due_date);
    // Without a readable due date the days count from creation. With overdue_days at 30, a sent
    // invoice created on 2024-05-01 is overdue from 2024-05-31 on.
    if (!due) due = created;
    // Only a sent invoice can be overdue: an open or partly paid one is still being worked.
    bool overdue = st == "sent" && due && today - due->days() >= overdue_days;
    if (query.overdue && !overdue) continue;
    // Comes after the other filters because it is the costly one: a row whose own text misses may
    // need its record loaded from disk. Rows already ruled out never get that far.
    if (!q.empty() && row_haystack(f).find(q) == std::string::npos) {
      const std::string* hay = record_haystack(lock, trim(f.hay[0]));
      if (!hay || hay->find(q) == std::string::npos) continue;
    }
    out.sum += f.total;
    bool unpaid = st != "paid" && st != "void";
    out.rows.push_back(ListedRow{&row, st, overdue, unpaid});
  }
  // Reports the filters as applied for q, status and overdue_days, but gives the two dates back as
  // they were typed.
  out.filters = Json{{"q", q},
                     {"status", status.empty() ? "all" : status},
                     {"date_from", query.date_from},
                     {"date_to", query.date_to},
                     {"unpaid", query.unpaid},
                     {"overdue", query.overdue},
                     {"overdue_days", overdue_days}};
  return out;
}

// Works on the copy made by to_json, so the shared index row keeps its stored status.
Json listed_row_json(const ListedRow& r) {
  Json out = r.row->to_json();
  out["status"] = r.status;
  out["overdue"] = r.overdue;
  out["unpaid"] = r.unpaid;
  return out;
}

size_t shown_rows(const Listing& l, const InvoiceListQuery& query) {
  return query.limit ? std::min(query.limit, l.rows.size()) : l.rows.size();
}

}  // namespace

// Builds the reply as JSON. list_invoices_reply_text writes the same keys by hand, so a key added
// to one must be added to the other.
Json list_invoices(const StateLock& lock, const InvoiceListQuery& query) {
  Listing l = collect_listing(lock, query);
  Json rows = Json::array();
  size_t n = shown_rows(l, query);
  for (size_t i = 0; i < n; ++i) rows.push_back(listed_row_json(l.rows[i]));
  Json reply = {{"ok", true}};
  reply["invoices"] = std::move(rows);
  reply["count"] = l.rows.size();
  reply["total_sum"] = round_money(l.sum);
  reply["filters"] = std::move(l.filters);
  return reply;
}

// Writes the reply straight into a string. Rows that need no change are dumped and extended as
// text; the rest go through listed_row_json, so both forms carry the same data.
std::string list_invoices_reply_text(const StateLock& lock, const InvoiceListQuery& query) {
  Listing l = collect_listing(lock, query);
  size_t n = shown_rows(l, query);
  std::string out = "{\"ok\": true, \"invoices\": [";
  for (size_t i = 0; i < n; ++i) {
    const ListedRow& r = l.rows[i];
    if (i) out += ", ";
    // A row that already carries its normalised status and neither extra key is written as it
    // stands with the two keys added, exactly as the copy would be written.
    std::string text;
    if (!r.row->raw) {
      // The typed row would be written with its stored status, so a status that normalises
      // differently takes the path through the copy.
      if (r.row->status != r.status) {
        out += dump_reply(listed_row_json(r));
        continue;
      }
      text = invoice_row_reply_text(*r.row);
    } else {
      const Json& row = *r.row->raw;
      const Json& st = member(row, "status");
      // A row that already has "overdue" or "unpaid" would end up with the key twice, and an empty
      // one would get a comma right after its opening brace; both go through the copy.
      bool as_is = st.is_string() && st.get_ref<const std::string&>() == r.status &&
                   !row.contains("overdue") && !row.contains("unpaid") && !row.empty();
      if (!as_is) {
        out += dump_reply(listed_row_json(r));
        continue;
      }
      text = dump_reply(row);
    }
    text.pop_back();  // the closing brace
    out += text;
    // With the last brace gone the text is still open: {"status": "sent"} becomes {"status":
    // "sent", "overdue": false, "unpaid": true}.
    out += r.overdue ? ", \"overdue\": true" : ", \"overdue\": false";
    out += r.unpaid ? ", \"unpaid\": true}" : ", \"unpaid\": false}";
  }
  out += "], \"count\": " + std::to_string(l.rows.size());
  out += ", \"total_sum\": " + dump_reply(Json(round_money(l.sum)));
  out += ", \"filters\": " + dump_reply(l.filters) + "}";
  return out;
}

// Compares without case, blanks or underscores, so "Cash_App" and "cash app" both give "Cash App".
// Only whole names match: "credit" gives "Card", but "credit card" is kept as typed.
std::string payment_method_label(std::string_view given) {
  std::string key;
  for (char c : lower(given))
    if (c != ' ' && c != '_' && !is_blank_char(c)) key += c;
  if (key == "cash") return "Cash";
  if (key == "check") return "Check";
  if (key == "card" || key == "credit" || key == "debit") return "Card";
  if (key == "venmo") return "Venmo";
  if (key == "zelle") return "Zelle";
  if (key == "cashapp") return "Cash App";
  if (key == "other") return "Other";
  return utf8_prefix(trim(given), 40);
}

// The row is summarised from the loaded record, not looked up in the index, so the two parts of
// the reply agree.
OpReply get_invoice(const StateLock& lock, const std::string& id) {
  Json rec = load_estimate_record(lock, id);
  if (!rec.is_object()) return {404, Json{{"ok", false}, {"error", "Invoice not found."}}};
  Json row = _invoice_summary(rec);
  return {200, Json{{"ok", true}, {"estimate", rec}, {"invoice", row}, {"inspection", nullptr}}};
}

OpReply open_invoice_for_editing(const StateLock& lock, const std::string& id,
                                 const std::optional<std::string>& tech) {
  Json rec = load_estimate_record(lock, id);
  if (!rec.is_object()) return {404, Json{{"ok", false}, {"error", "Invoice not found."}}};
  // Set before set_current_estimate, so the current estimate and the reply both carry the new
  // tech.
  if (tech) rec["tech"] = *tech;
  set_current_estimate(lock, rec);
  JobContact& contact = crm_state(lock).contact;
  const Json& c = member(rec, "contact");
  for (const char* k : JobContact::FIELDS) {
    const Json& v = member(c, k);
    // Only fields the record has with a value are copied; for a missing or null one the job's
    // contact keeps what it had.
    if (!v.is_null() && has_member(c, k))
      if (std::string* f = contact.field(k)) *f = as_text(v);
  }
  Job& job = current_job(lock);
  std::string vehicle = text_of(rec, "vehicle");
  // A record without a vehicle leaves the job's vehicle alone, and the reply then shows that one.
  if (!vehicle.empty()) job.vehicle = vehicle;
  Json row = _invoice_summary(rec);
  return {200, Json{{"ok", true},
                    {"estimate", rec},
                    {"invoice", row},
                    {"inspection", nullptr},
                    {"customer", contact.to_json()},
                    {"vehicle", job.vehicle}}};
}

// Starts from the whole record and resets only what is named below, so a new field that belongs to
// one invoice's payment or history has to be reset here too.
OpReply duplicate_invoice(const StateLock& lock, const std::string& id) {
  Json src = load_estimate_record(lock, id);
  if (!src.is_object()) return {404, Json{{"ok", false}, {"error", "Invoice not found."}}};
  Json copy = src;
  std::string now = now_iso();
  // The fresh id is set before the copy is stored, which keeps it from being saved under the
  // source's id.
  copy["id"] = reserve_estimate_id(lock, Clock::now());
  copy["status"] = "draft";
  copy["created"] = now;
  copy["updated"] = now;
  for (const char* k : {"paid_at", "voided_at", "sent_at", "balance_due"}) copy.erase(k);
  copy["amount_paid"] = 0;
  copy = persist_estimate(lock, std::move(copy));
  Json row = _invoice_summary(copy);
  return {200, Json{{"ok", true}, {"estimate", copy}, {"invoice", row}}};
}

// Works out the new paid sum and status first, then derives amount_paid and balance_due from them.
// With total 500, deposit 100 and nothing paid, an amount of 200 gives "partial", amount_paid 200
// and balance_due 500 - 200 - 100 = 200.
OpReply record_invoice_payment(const StateLock& lock, const std::string& id, const Json& amount,
                               bool mark_paid, const Json& method) {
  Json rec = load_estimate_record(lock, id);
  if (!rec.is_object()) return {404, Json{{"ok", false}, {"error", "Invoice not found."}}};
  double total = _num(member(rec, "total"), 0.0);
  double paid = _num(member(rec, "amount_paid"), 0.0);
  std::optional<double> add;
  // Null and blank text both mean that no amount was given. The call then still stores the method
  // and works out the balance again.
  bool amount_given =
      !amount.is_null() && !(amount.is_string() && trim(amount.get<std::string>()).empty());
  if (!mark_paid && amount_given) {
    // A boolean is refused without being read as a number. The return comes before any change to
    // the record, so nothing is stored.
    add = amount.is_boolean() ? std::nullopt : read_number(amount);
    if (!add) return {404, Json{{"ok", false}, {"error", "Invalid payment amount."}}};
  }
  std::string now = now_iso();
  std::string how = trim(as_text(method));
  if (!how.empty()) rec["payment_method"] = payment_method_label(how);
  if (mark_paid) {
    paid = total;
    rec["status"] = "paid";
    rec["paid_at"] = now;
  } else if (add) {
    paid = round_money(paid + *add);
    // A record with a total of 0 does not become "paid" through an amount; that takes mark_paid.
    if (paid >= total && total > 0) {
      rec["status"] = "paid";
      rec["paid_at"] = now;
    } else if (paid > 0) {
      rec["status"] = "partial";
    }
  }
  // The paid sum is kept from going below 0 but not cut at the total: 600 paid on 500 stays 600,
  // with a balance of 0.
  double amount_paid = round_money(std::max(0.0, paid));
  double deposit = _num(member(rec, "deposit"), 0.0);
  double balance = round_money(std::max(0.0, total - amount_paid - deposit));
  // The status is read again after the changes above, so this covers a record settled just now as
  // well as one that was "paid" before. Such a record owes nothing and shows at least its total as
  // paid.
  if (_normalize_invoice_status(member(rec, "status")) == "paid") {
    balance = 0.0;
    if (amount_paid < total && total > 0) amount_paid = total;
  }
  rec["amount_paid"] = amount_paid;
  rec["balance_due"] = balance;
  rec["updated"] = now;
  rec = persist_estimate(lock, std::move(rec));
  Json row = _invoice_summary(rec);
  return {200, Json{{"ok", true}, {"estimate", rec}, {"invoice", row}}};
}

// Works byte by byte, so a space becomes %20 and the two UTF-8 bytes of "é" become %C3%A9. The
// cast to unsigned keeps bytes above 127 valid for isalnum and for the table index.
std::string url_encode(std::string_view s) {
  static constexpr char HEX[] = "0123456789ABCDEF";
  std::string out;
  for (char c : s) {
    unsigned char u = static_cast<unsigned char>(c);
    if (std::isalnum(u) || c == '-' || c == '.' || c == '_' || c == '~') {
      out += c;
    } else {
      out += '%';
      out += HEX[u >> 4];
      out += HEX[u & 15];
    }
  }
  return out;
}

// The id is trimmed before it is used, so the record, the page's path and the address all share
// one form. A refusal carries an empty url; on success the body is empty and the url is what the
// caller needs.
InvoiceOpen prepare_invoice_open(const StateLock& lock, const std::string& raw_id, bool autoprint,
                                 const std::string& base) {
  std::string id = trim(raw_id);
  if (id.empty()) return {{400, Json{{"ok", false}, {"error", "Invoice id required."}}}, ""};
  Json rec = load_estimate_record(lock, id);
  if (!rec.is_object()) return {{400, Json{{"ok", false}, {"error", "Invoice not found."}}}, ""};
  try {
    // A failed write does not stop the opening: the address is still returned with status 200.
    atomic_write(estimate_html_path(id), estimate_html(lock, rec));
  } catch (const std::exception&) {
    // The page is rendered again when the browser asks for it.
  }
  std::string url = base + "/api/invoices/html?id=" + url_encode(id);
  if (autoprint) url += "&autoprint=1";
  return {{200, Json::object()}, url};
}

}  // namespace vm
