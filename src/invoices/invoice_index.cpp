/*
 * Turns estimate and invoice records into summary rows, keeps the rows in memory and mirrors them
 * in index.json. A record becomes a row in invoice_row and a stored entry becomes one in
 * stored_row; a single field walk then writes typed rows in the indented file form or the compact
 * reply form. Saves go through _write_index_rows, which sorts, renders, puts the rows in memory
 * and writes the file. The rows belong to the state behind StateLock, so functions that reach them
 * take the lock holder. load_invoice_index has to fill the rows before catch_up_invoice_index
 * compares them with the record files.
 */
#include "invoices/invoice_index.h"

#include <unordered_map>
#include <unordered_set>

#include <algorithm>
#include <atomic>
#include <climits>
#include <cstring>
#include <exception>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>
#include <unordered_map>
#include <unordered_set>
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

std::string text_of(const Json& obj, const char* key) { return as_text(member(obj, key)); }

// Needs at least one character between "EST-" and ".json": the two take 9 bytes together, so
// "EST-.json" does not count. A folder that cannot be opened gives an empty iteration and so
// false.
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

// Calls f(key, field) for every field of a typed row, in the row's key order.
template <typename Row, typename F>
void for_each_field(Row& r, F&& f) {
  using namespace std::string_view_literals;
  // This order is part of the file format. stored_row accepts an entry as typed only when its keys
  // come in this sequence, and both text writers emit it. After a field is added or moved, entries
  // already on disk load as raw rows until their records are indexed again.
  f("id"sv, r.id);
  f("status"sv, r.status);
  f("doc_kind"sv, r.doc_kind);
  f("created"sv, r.created);
  f("updated"sv, r.updated);
  f("due_date"sv, r.due_date);
  f("customer"sv, r.customer);
  f("email"sv, r.email);
  f("phone"sv, r.phone);
  f("vin"sv, r.vin);
  f("vehicle"sv, r.vehicle);
  f("year"sv, r.year);
  f("make"sv, r.make);
  f("model"sv, r.model);
  f("total"sv, r.total);
  f("tech"sv, r.tech);
  f("film"sv, r.film);
  f("project_id"sv, r.project_id);
  f("inspection_status"sv, r.inspection_status);
  f("inspection_photos"sv, r.inspection_photos);
  f("has_inspection"sv, r.has_inspection);
}
// Must equal the number of calls in for_each_field. stored_row compares it with the entry's size
// before walking the two side by side, which keeps its iterator from running past the end.
constexpr size_t ROW_FIELDS = 21;

// Text written into room reserved ahead: a row reserves what its longest text could take,
// then writes without further checks.
class TextBuffer {
 public:
  // Gives a pointer to n writable bytes behind the current text. The pointer holds only until the
  // next call that grows the buffer, and the bytes count as text only after commit. Capacity at
  // least doubles: with 90 of 100 bytes used, asking for 20 gives 200, while asking for 200 gives
  // 290.
  char* room(size_t n) {
    if (size_ + n > cap_) {
      size_t cap = std::max(cap_ * 2, size_ + n);
      std::unique_ptr<char[]> grown(new char[cap]);  // left unset: every byte is written
      if (size_) std::memcpy(grown.get(), data_.get(), size_);
      data_ = std::move(grown);
      cap_ = cap;
    }
    return data_.get() + size_;
  }
  // `end` must point into the block that the latest room call returned, because the size is
  // measured from the start of the buffer.
  void commit(char* end) { size_ = static_cast<size_t>(end - data_.get()); }
  void append(std::string_view s) { commit(put(room(s.size()), s)); }
  std::string_view view() const { return {data_.get(), size_}; }

  // Does no bounds check; the caller must have reserved the bytes.
  static char* put(char* p, std::string_view s) {
    std::memcpy(p, s.data(), s.size());
    return p + s.size();
  }

 private:
  std::unique_ptr<char[]> data_;
  size_t size_ = 0;
  size_t cap_ = 0;
};

// Each value_room overload is the upper bound for the put_value overload of the same type.
// Changing how a type is written means checking its bound as well, since the writers do not look
// at the remaining space.
size_t value_room(const std::string& v) { return json_string_room(v); }
size_t value_room(double) { return JSON_NUMBER_ROOM; }
size_t value_room(long long) { return JSON_NUMBER_ROOM; }
// The longer word, "false", takes 5 bytes.
size_t value_room(bool) { return 5; }

char* put_value(char* p, const std::string& v) { return write_json_string(p, v); }
char* put_value(char* p, double v) { return write_json_float(p, v); }
char* put_value(char* p, long long v) { return write_json_int(p, v); }
char* put_value(char* p, bool v) { return TextBuffer::put(p, v ? "true" : "false"); }

// Reading a row of index.json into a typed row: only the exact types the row's own writer
// produces, so that writing the typed row gives the bytes the JSON value would.
bool read_value(const Json& v, std::string& out) {
  if (!v.is_string()) return false;
  out = v.get_ref<const std::string&>();
  return true;
}
bool read_value(const Json& v, double& out) {
  // An integer such as 120 is refused for a floating field, which makes stored_row keep the whole
  // entry raw rather than write the number back in another form.
  if (!v.is_number_float()) return false;
  out = v.get<double>();
  return true;
}
bool read_value(const Json& v, long long& out) {
  // The JSON library reports unsigned numbers as integers too, so they are excluded here and
  // handled below, where a value above LLONG_MAX is refused instead of wrapping to a negative one.
  if (v.is_number_integer() && !v.is_number_unsigned()) {
    out = v.get<std::int64_t>();
    return true;
  }
  if (v.is_number_unsigned() && v.get<std::uint64_t>() <= static_cast<std::uint64_t>(LLONG_MAX)) {
    out = static_cast<long long>(v.get<std::uint64_t>());
    return true;
  }
  return false;
}
bool read_value(const Json& v, bool& out) {
  if (!v.is_boolean()) return false;
  out = v.get<bool>();
  return true;
}

// An entry of index.json as a typed row, or kept raw.
InvoiceRow stored_row(Json&& r) {
  InvoiceRow row;
  bool typed = r.is_object() && r.size() == ROW_FIELDS;
  if (typed) {
    auto it = r.begin();
    for_each_field(row, [&](std::string_view key, auto& field) {
      // The field walk cannot be left early, so after the first mismatch the remaining fields are
      // passed over and the iterator stays where it is.
      if (!typed) return;
      typed = it.key() == key && read_value(it.value(), field);
      ++it;
    });
  }
  if (typed) return row;
  // Starts from a fresh row, because the typed attempt may have filled some fields before it
  // failed.
  InvoiceRow raw;
  // `id` refers into `r`, so everything needed from it is read before `r` is moved into the raw
  // row.
  const Json& id = member(r, "id");
  raw.id = as_text(id);
  raw.id_is_text = id.is_string();
  raw.created = text_of(r, "created");
  raw.raw = std::move(r);
  return raw;
}

// A row as index.json holds it: inside the "invoices" list, two levels deep.
std::string store_row_text(const InvoiceRow& r) {
  std::string text;
  if (r.raw) {
    append_store(text, *r.raw, 2);
    return text;
  }
  // The 8 covers the opening brace and the 6 bytes of the closing "\n    }". The 12 per field
  // covers the longest separator with its quote, 9 bytes, and the 3 bytes after the key. Longer
  // indentation or separators need larger numbers here.
  size_t room = 8;
  for_each_field(r, [&](std::string_view key, const auto& field) {
    room += key.size() + 12 + value_room(field);
  });
  text.resize(room);
  char* p = text.data();
  *p++ = '{';
  bool first = true;
  for_each_field(r, [&](std::string_view key, const auto& field) {
    p = TextBuffer::put(p, first ? "\n      \"" : ",\n      \"");
    first = false;
    p = TextBuffer::put(p, key);
    p = TextBuffer::put(p, "\": ");
    p = put_value(p, field);
  });
  p = TextBuffer::put(p, "\n    }");
  text.resize(static_cast<size_t>(p - text.data()));
  // The text stays with the row as its cached form, so the spare room reserved for escapes is
  // given back.
  text.shrink_to_fit();
  return text;
}

void write_store_row(TextBuffer& out, const InvoiceRow& r) {
  // An empty index_text means the row has not been rendered yet. The field is mutable, so it can
  // be filled through a const row; it then moves along with the row, and later saves only append
  // it.
  if (r.index_text.empty()) r.index_text = store_row_text(r);
  out.append(r.index_text);
}

// The text of index.json.
void write_index(TextBuffer& out, const InvoiceRows& rows, std::string_view updated) {
  // One allocation ahead for the usual case: 10 rows reserve 7,936 bytes. Longer rows only make
  // the buffer grow.
  out.room(rows.size() * 768 + 256);  // a typical row takes about 600 bytes
  out.append("{\n  \"version\": 1,\n  \"updated\": ");
  out.commit(write_json_string(out.room(json_string_room(updated)), updated));
  out.append(",\n  \"invoices\": ");
  if (rows.empty()) {
    out.append("[]\n}");
    return;
  }
  out.append("[");
  for (size_t i = 0; i < rows.size(); ++i) {
    out.append(i ? ",\n    " : "\n    ");
    write_store_row(out, rows[i]);
  }
  out.append("\n  ]\n}");
}

// A row in the reply form.
void write_reply_row(TextBuffer& out, const InvoiceRow& r) {
  if (r.raw) {
    std::string text;
    append_reply(text, *r.raw);
    out.append(text);
    return;
  }
  // The 4 covers both braces, and the 6 per field covers `, "` before the key and `": ` after it.
  size_t room = 4;
  for_each_field(r, [&](std::string_view key, const auto& field) {
    room += key.size() + 6 + value_room(field);
  });
  char* p = out.room(room);
  *p++ = '{';
  bool first = true;
  for_each_field(r, [&](std::string_view key, const auto& field) {
    p = TextBuffer::put(p, first ? "\"" : ", \"");
    first = false;
    p = TextBuffer::put(p, key);
    p = TextBuffer::put(p, "\": ");
    p = put_value(p, field);
  });
  *p++ = '}';
  out.commit(p);
}

// Newest first by `created` as plain text; rows with equal times keep their order.
void sort_rows(InvoiceRows& rows) {
  auto newer = [](const InvoiceRow& x, const InvoiceRow& y) { return x.created > y.created; };
  // Saves that keep the order, such as replacing a row with the same `created`, end here without
  // moving anything.
  if (std::is_sorted(rows.begin(), rows.end(), newer)) return;
  std::vector<size_t> order(rows.size());
  for (size_t i = 0; i < order.size(); ++i) order[i] = i;
  // Positions are sorted instead of rows, so each large row is moved just once, into its final
  // place.
  std::stable_sort(order.begin(), order.end(),
                   [&](size_t a, size_t b) { return rows[a].created > rows[b].created; });
  InvoiceRows sorted;
  sorted.reserve(rows.size());
  for (size_t i : order) sorted.push_back(std::move(rows[i]));
  rows = std::move(sorted);
}

// Sorts the rows newest first, keeps them in memory and writes index.json. The rows are
// moved, never copied: an index of 10,000 rows is several megabytes.
void _write_index_rows(const StateLock& lock, InvoiceRows rows) {
  sort_rows(rows);
  TextBuffer text;
  write_index(text, rows, now_iso());
  // Rendering comes first, so the rows reach memory with their cached texts filled. If writing the
  // file then throws, memory already holds the new rows and the next save writes them.
  invoice_index_rows(lock) = std::move(rows);
  save_store_text(EST_INDEX_PATH(), text.view());
}

// One record file as the rebuild reads it: its row, or nullopt for a file that is no record.
// A status that needs normalising, or a missing tech, is written back to the file.
std::optional<InvoiceRow> index_record_file(const fs::path& p) {
  auto bytes = read_file(p);
  if (!bytes) return std::nullopt;
  auto parsed = parse_json(*bytes);
  // Frees the file's bytes before the row is built, which lowers the peak while several threads
  // are reading.
  bytes.reset();
  if (!parsed || !parsed->is_object()) return std::nullopt;
  Json& rec = *parsed;
  // Tested before anything is written back, so a JSON file without an id is left untouched.
  if (trim(text_of(rec, "id")).empty()) return std::nullopt;
  std::string st = _normalize_invoice_status(member(rec, "status"));
  const Json& status = member(rec, "status");
  // `status` refers into the record and is compared before the assignment below changes it. A file
  // already in normal form is not written, so its time stays as it was.
  if (!rec.contains("status") || !status.is_string() ||
      status.get_ref<const std::string&>() != st || !rec.contains("tech")) {
    rec["status"] = st;
    if (!rec.contains("tech")) rec["tech"] = "";
    // A failed write is only logged. The row is built from the corrected record in memory, so the
    // index gets the normalised status either way.
    try {
      save_store(p, rec);
    } catch (const std::exception& ex) {
      logf("index rebuild: could not normalise {}: {}", p.filename().string(), ex.what());
    }
  }
  return invoice_row(rec);
}

// Runs work(i) for i in [0, n) on a few threads; the first failure is thrown after all ended.
template <typename F>
void parallel_for(size_t n, F&& work) {
  const size_t threads =
      std::min<size_t>({std::max(1u, std::thread::hardware_concurrency()), 8, n / 64 + 1});
  std::atomic<size_t> next{0};
  std::exception_ptr failure;
  std::mutex failure_mutex;
  auto run = [&] {
    for (;;) {
      // Each thread claims 32 items at a time, and the atomic add gives no block out twice. For n
      // = 100 the blocks start at 0, 32, 64 and 96, and the last covers 96 to 99.
      const size_t begin = next.fetch_add(32);
      if (begin >= n) return;
      for (size_t i = begin; i < std::min(n, begin + 32); ++i) {
        // An exception leaving a std::thread ends the program, so it is caught here. The remaining
        // items still run.
        try {
          work(i);
        } catch (...) {
          std::lock_guard<std::mutex> g(failure_mutex);
          if (!failure) failure = std::current_exception();
        }
      }
    }
  };
  std::vector<std::thread> pool;
  // Counts from 1 because the calling thread works too. The joins must come before the return,
  // since the threads use this function's locals by reference.
  for (size_t t = 1; t < threads; ++t) pool.emplace_back(run);
  run();
  for (auto& t : pool) t.join();
  if (failure) std::rethrow_exception(failure);
}

}  // namespace

fs::path EST_INDEX_PATH() { return EST_DIR() / "index.json"; }

Json InvoiceRow::to_json() const {
  if (raw) return *raw;
  Json out = Json::object();
  for_each_field(*this,
                 [&](std::string_view key, const auto& field) { out[std::string(key)] = field; });
  return out;
}

// Blank columns have fallbacks: `updated` takes `created`, `customer` takes the contact's name,
// and `vin` takes the vehicle_info value. Callers compare r.id directly, so it is stored trimmed.
std::optional<InvoiceRow> invoice_row(const Json& rec) {
  if (!rec.is_object()) return std::nullopt;
  std::string id = trim(text_of(rec, "id"));
  if (id.empty()) return std::nullopt;
  const Json& contact = member(rec, "contact");
  const Json& info = member(rec, "vehicle_info");
  const Json& insp = member(rec, "inspection");
  InvoiceRow r;
  r.id = std::move(id);
  r.status = _normalize_invoice_status(member(rec, "status"));
  r.doc_kind = _infer_doc_kind(rec);
  r.created = text_of(rec, "created");
  r.updated = text_of(rec, "updated");
  if (r.updated.empty()) r.updated = r.created;
  r.due_date = text_of(rec, "due_date");
  r.customer = text_of(rec, "customer");
  if (r.customer.empty())
    r.customer = customer_name(contact.is_object() ? contact : Json::object());
  r.email = text_of(contact, "email");
  r.phone = text_of(contact, "phone");
  r.vin = text_of(contact, "vin");
  if (r.vin.empty()) r.vin = text_of(info, "vin");
  r.vehicle = text_of(rec, "vehicle");
  // A vehicle_info object wins even when its fields are blank; the `vehicle` text is split only
  // when there is no such object.
  if (info.is_object()) {
    r.year = text_of(info, "year");
    r.make = text_of(info, "make");
    r.model = text_of(info, "model");
  } else {
    Json parts = _vehicle_parts(r.vehicle);
    r.year = text_of(parts, "year");
    r.make = text_of(parts, "make");
    r.model = text_of(parts, "model");
  }
  const Json& total = member(rec, "total");
  // Only a JSON number counts, so a total stored as the text "120" gives 0.0.
  r.total = total.is_number() ? round_money(total.get<double>()) : 0.0;
  r.tech = text_of(rec, "tech");
  r.film = text_of(rec, "film");
  r.project_id = text_of(rec, "project_id");
  r.inspection_status = text_of(insp, "status");
  if (insp.is_object()) {
    // A missing or unreadable count leaves the default 0, and a fraction is cut: 3.7 becomes 3.
    auto n = read_number(member(insp, "photo_count"));
    if (n) r.inspection_photos = static_cast<long long>(*n);
  }
  // "Not inspected" alone does not set the flag, but a photo or a project id does, whatever the
  // status says.
  r.has_inspection = (!r.inspection_status.empty() && r.inspection_status != "Not inspected") ||
                     r.inspection_photos != 0 || !r.project_id.empty();
  return r;
}

Json _invoice_summary(const Json& rec) {
  std::optional<InvoiceRow> row = invoice_row(rec);
  return row ? row->to_json() : Json();
}

Json invoice_rows_json(const InvoiceRows& rows) {
  Json out = Json::array();
  for (const auto& r : rows) out.push_back(r.to_json());
  return out;
}

std::string invoice_row_reply_text(const InvoiceRow& row) {
  TextBuffer text;
  write_reply_row(text, row);
  return std::string(text.view());
}

InvoiceRow index_row_as_read(Json entry) { return stored_row(std::move(entry)); }

std::string invoice_rows_reply_text(const InvoiceRows& rows) {
  TextBuffer text;
  text.append("[");
  for (size_t i = 0; i < rows.size(); ++i) {
    if (i) text.append(", ");
    write_reply_row(text, rows[i]);
  }
  text.append("]");
  return std::string(text.view());
}

std::string invoice_index_text(const InvoiceRows& rows, std::string_view updated) {
  TextBuffer text;
  write_index(text, rows, updated);
  return std::string(text.view());
}

InvoiceRows& invoice_index_rows(const StateLock& lock) { return invoices_state(lock).index; }

const InvoiceRows& save_invoice_index(const StateLock& lock, InvoiceRows rows) {
  _write_index_rows(lock, std::move(rows));
  return invoice_index_rows(lock);
}

// Moves the rows out of the state and back in through the other overload, so unchanged rows keep
// their cached text. The reference returned is to the state's own list.
const InvoiceRows& save_invoice_index(const StateLock& lock) {
  InvoiceRows rows = std::move(invoice_index_rows(lock));
  return save_invoice_index(lock, std::move(rows));
}

Json upsert_invoice_index(const StateLock& lock, const Json& rec) {
  std::optional<InvoiceRow> row = invoice_row(rec);
  if (!row) return Json();
  // Taken before the row is moved into the list below.
  Json reply = row->to_json();
  InvoiceRows rows = std::move(invoice_index_rows(lock));
  // Only rows whose id was JSON text can match, so a raw row with the number 7 as its id is not
  // replaced by record "7".
  auto it = std::find_if(rows.begin(), rows.end(),
                         [&](const InvoiceRow& r) { return r.id_is_text && r.id == row->id; });
  if (it != rows.end())
    *it = std::move(*row);
  else
    rows.insert(rows.begin(), std::move(*row));
  _write_index_rows(lock, std::move(rows));
  return reply;
}

const InvoiceRows& rebuild_invoice_index(const StateLock& lock) {
  std::vector<fs::path> files;
  std::error_code ec;
  for (const auto& e : fs::directory_iterator(EST_DIR(), ec)) {
    const fs::path& p = e.path();
    if (p.extension() != ".json" || p.filename() == "index.json") continue;
    files.push_back(p);
  }
  // The files are read and parsed several at a time; the rows keep the folder's order, which
  // the sort then keeps for records created in the same second.
  std::vector<std::optional<InvoiceRow>> found(files.size());
  // Each call writes only its own slot of a vector sized beforehand, so the threads need no lock
  // among themselves.
  parallel_for(files.size(), [&](size_t i) { found[i] = index_record_file(files[i]); });
  InvoiceRows rows;
  rows.reserve(files.size());
  for (auto& r : found)
    if (r) rows.push_back(std::move(*r));
  return save_invoice_index(lock, std::move(rows));
}

// Reading index.json only fills memory: the rows keep the file's order and nothing is saved.
// Entries that are not objects or have a blank id are left out.
const InvoiceRows& load_invoice_index(const StateLock& lock, bool rebuild) {
  std::error_code ec;
  if (rebuild || !fs::exists(EST_INDEX_PATH(), ec)) return rebuild_invoice_index(lock);
  Json stored = _load_json(EST_INDEX_PATH(), Json());
  if (!stored.is_object() || !stored.contains("invoices") || !stored["invoices"].is_array())
    return rebuild_invoice_index(lock);
  InvoiceRows rows;
  rows.reserve(stored["invoices"].size());
  for (auto& r : stored["invoices"])
    if (r.is_object() && !trim(text_of(r, "id")).empty()) rows.push_back(stored_row(std::move(r)));
  // An empty list is accepted only when the folder has no EST- record file either.
  if (rows.empty() && has_est_files()) return rebuild_invoice_index(lock);
  invoice_index_rows(lock) = std::move(rows);
  return invoice_index_rows(lock);
}

size_t catch_up_invoice_index(const StateLock& lock) {
  std::error_code ec;
  const fs::file_time_type index_time = fs::last_write_time(EST_INDEX_PATH(), ec);
  // Without an index file there is no time to compare with, so nothing is changed.
  if (ec) return 0;
  InvoiceRows& rows = invoice_index_rows(lock);
  // Maps each text id to its row's position; on duplicates the first one stays. Positions hold
  // during the loop below because rows are only replaced or appended there.
  std::unordered_map<std::string, size_t> at;
  for (size_t i = 0; i < rows.size(); ++i)
    if (rows[i].id_is_text) at.emplace(rows[i].id, i);
  std::unordered_set<std::string> files;
  size_t changed = 0;
  for (const auto& e : fs::directory_iterator(EST_DIR(), ec)) {
    const fs::path& p = e.path();
    if (p.extension() != ".json" || p.filename() == "index.json") continue;
    const std::string id = p.stem().string();
    // Recorded before any of the skips, so the row of an up-to-date or unreadable file is not
    // taken for one whose file is gone.
    files.insert(id);
    std::error_code tec;
    const fs::file_time_type t = fs::last_write_time(p, tec);
    // Equal times are read again: a coarse clock can give the record and the index one tick.
    auto found = at.find(id);
    // A file is skipped only when it has a row, its time could be read and that time is strictly
    // older than the index. One without a row is read whatever its age.
    if (found != at.end() && !tec && t < index_time) continue;
    std::optional<InvoiceRow> row = index_record_file(p);
    // The file name must equal the id inside, so a copy saved under another name adds no row.
    if (!row || row->id != id) continue;
    if (found != at.end()) {
      rows[found->second] = std::move(*row);
    } else {
      at.emplace(id, rows.size());
      rows.push_back(std::move(*row));
    }
    ++changed;
  }
  const size_t before = rows.size();
  // Runs after the loop, because erasing earlier would shift the positions held in `at`. Rows
  // whose id is not text are kept, as they cannot be matched to a file name.
  std::erase_if(rows, [&](const InvoiceRow& r) {
    return r.id_is_text && (!r.raw || r.raw->is_object()) && !files.contains(r.id);
  });
  changed += before - rows.size();
  if (changed) save_invoice_index(lock);
  return changed;
}

// Compares the id's text only, so unlike upsert_invoice_index it also drops a raw row whose id is
// the number 7 when asked for "7". It saves even when nothing matched.
void remove_from_invoice_index(const StateLock& lock, const std::string& id) {
  InvoiceRows rows = std::move(invoice_index_rows(lock));
  if (rows.empty()) {
    Json stored = _load_json(EST_INDEX_PATH(), Json());
    if (stored.is_object() && stored.contains("invoices") && stored["invoices"].is_array())
      for (auto& r : stored["invoices"]) rows.push_back(stored_row(std::move(r)));
  }
  // Entries of the file that are not objects are never the record's and stay.
  std::erase_if(rows,
                [&](const InvoiceRow& r) { return (!r.raw || r.raw->is_object()) && r.id == id; });
  save_invoice_index(lock, std::move(rows));
}

}  // namespace vm
