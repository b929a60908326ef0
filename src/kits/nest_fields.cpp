/*
 * Nests the job's pieces and turns the result into the fields that replies about the job carry.
 * The job and two caches of finished reply text sit in state slots reached through a StateLock;
 * each cache keeps the values its text was written from and is used only while those still match
 * the job. Nesting goes either straight through nest_job under the lock, or through a snapshot
 * taken under the lock, nested without it and committed after a comparison. nest_fields then
 * gathers the job's values, the cached fragments and what the extensions add, and puts them in a
 * fixed key order.
 */
#include "kits/nest_fields.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <limits>

#include "app_shell/errors.h"
#include "app_shell/settings_store.h"
#include "core/numbers.h"
#include "core/text.h"
#include "cutter_core/nest.h"

namespace vm {
namespace {

// The list is a function-local static, so it exists at the first registration, even one made while
// other static objects are being constructed.
std::vector<std::function<void(const StateLock&, Json&)>>& extensions() {
  static std::vector<std::function<void(const StateLock&, Json&)>> list;
  return list;
}

StateSlot<Job> g_job;

// The reply text of the last nest written, with the pieces it was written from.
struct PlacedText {
  // A full copy rather than a reference: the job's nest may be replaced or adjusted while the text
  // is kept, and same_placed has to see the difference.
  cutter::PlacedPieces placed;
  std::string text;
  // False until a text is stored. Without it an empty nest would equal the empty default `placed`
  // and be answered with an empty text instead of `[]`.
  bool valid = false;
};
StateSlot<PlacedText> g_placed_text;

// The pattern status text with the exact values it was written from (see status_signature).
struct StatusText {
  std::string signature;
  std::string text;
  // Needed for the same reason as in PlacedText: a job without pieces has an empty signature,
  // which equals the default one.
  bool valid = false;
};
StateSlot<StatusText> g_status_text;

// Every value the pattern status rows show, as bytes: equal signatures write equal text.
std::string status_signature(const Job& job) {
  std::string sig;
  // The length goes in front of the bytes so that neighbouring strings cannot run together: status
  // "ab" with reason "c" would otherwise sign the same as "a" with "bc".
  auto text = [&](std::string_view t) {
    const size_t n = t.size();
    sig.append(reinterpret_cast<const char*>(&n), sizeof n);
    sig.append(t);
  };
  auto num = [&](double d) { sig.append(reinterpret_cast<const char*>(&d), sizeof d); };
  for (const auto& p : job.pieces) {
    text(p.name);
    for (double d :
         {p.source_width_in, p.source_height_in, p.width_in, p.height_in, p.scale_x, p.scale_y})
      num(d);
    // Packs the four flags into bits 0 to 3 and the presence of a reason into bit 4: calibrated
    // and catalog_certified with a reason give 1 + 4 + 16 = 21. Bit 4 is needed because a missing
    // reason and an empty one add the same empty string below, yet the first is written as null
    // and the second as a string.
    sig += static_cast<char>(p.calibrated | p.founder_certified << 1 | p.catalog_certified << 2 |
                             p.physical_units_explicit << 3 | (p.scale_reason ? 16 : 0));
    text(p.scale_status);
    text(p.scale_reason ? *p.scale_reason : std::string());
  }
  return sig;
}

// Equal to the last bit, so that equal geometry always writes equal text (-0.0 and 0.0 do not).
bool same_bits(double a, double b) {
  // A NaN equals itself here when its bits are the same, so it does not force the text to be
  // written again each time, as == would.
  return std::bit_cast<std::uint64_t>(a) == std::bit_cast<std::uint64_t>(b);
}

bool same_lines(const cutter::Polylines& a, const cutter::Polylines& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    // The sizes are compared first so that memcmp stays within both lines. Empty lines skip it,
    // because their data() may be null, which memcmp must not be given even for zero bytes.
    if (a[i].size() != b[i].size()) return false;
    if (!a[i].empty() &&
        std::memcmp(a[i].data(), b[i].data(), a[i].size() * sizeof(cutter::Point)) != 0)
      return false;
  }
  return true;
}

// Compares what placed_reply_text writes. `sill_required` is left out because nest_mode_fields
// writes it afresh for each reply. A member added to the text must be compared here too, or an
// outdated text would go on being sent.
bool same_placed(const cutter::PlacedPieces& a, const cutter::PlacedPieces& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    const auto& x = a[i];
    const auto& y = b[i];
    if (x.name != y.name || x.rotation != y.rotation || !same_bits(x.w, y.w) ||
        !same_bits(x.h, y.h) || x.sill != y.sill || !same_lines(x.segments, y.segments))
      return false;
  }
  return true;
}

void append_polylines(std::string& out, const cutter::Polylines& segs) {
  out += '[';
  // A line without points is written as an empty list, not dropped, so the number of lines stays
  // the same as in polylines_json.
  for (size_t i = 0; i < segs.size(); ++i) {
    if (i) out += ", ";
    out += '[';
    const auto& line = segs[i];
    for (size_t j = 0; j < line.size(); ++j) {
      if (j) out += ", ";
      out += '[';
      append_json_float(out, line[j].x);
      out += ", ";
      append_json_float(out, line[j].y);
      out += ']';
    }
    out += ']';
  }
  out += ']';
}

// A width or margin for the overflow check: the fallback when 0.
double or_fallback(double v, double fallback) { return v == 0.0 ? fallback : v; }

}  // namespace

// The reference points into shared state and must not be used once the lock is released. Code that
// lets go of the lock copies what it needs first.
Job& current_job(const StateLock& lock) { return g_job.get(lock); }

cutter::NestResult nest_by_mode(const cutter::NestPieces& pieces, double roll_width_in,
                                double margin_in, cutter::NestMode mode) {
  if (mode == cutter::NestMode::tight) return cutter::nest_tight(pieces, roll_width_in, margin_in);
  cutter::NestResult result = cutter::nest_aabb(pieces, roll_width_in, margin_in);
  // A standard nest is its own yardstick, so its used length is also the standard one. The tight
  // result above is passed on untouched.
  result.standard_used = result.used;
  return result;
}

// Replaces the whole nest: the placed pieces and both lengths come from one result, and a hand
// move is lost, hence nest_adjusted goes back to false. The job is written only after the nester
// has returned, so an exception from it leaves the earlier nest in place.
void nest_job(Job& job) {
  cutter::NestPieces pieces;
  pieces.reserve(job.pieces.size());
  for (const auto& p : job.pieces) pieces.push_back({p.name, p.segments});
  cutter::NestResult result = nest_by_mode(pieces, job.roll_width_in, job.margin_in, job.nest_mode);
  job.placed = std::move(result.placed);
  job.used_in = result.used;
  job.standard_used_in = result.standard_used;
  job.nest_adjusted = false;
}

Json piece_names(const Job& job) {
  Json names = Json::array();
  for (const auto& p : job.pieces) names.push_back(p.name);
  return names;
}

Json arch_job_json(const ArchJob& a) {
  // A size that was not entered is cut to a whole number and goes out as an integer: both 36.0 and
  // 36.5 become 36. An entered size keeps its fraction.
  Json width = a.entered ? Json(a.width_in) : Json(static_cast<long long>(a.width_in));
  Json height = a.entered ? Json(a.height_in) : Json(static_cast<long long>(a.height_in));
  return Json{{"kind", a.kind},
              {"width_in", width},
              {"height_in", height},
              {"qty", a.qty},
              {"label", a.label}};
}

Json polylines_json(const cutter::Polylines& segs) {
  Json out = Json::array();
  for (const auto& line : segs) {
    Json l = Json::array();
    for (const auto& p : line) l.push_back(Json::array({p.x, p.y}));
    out.push_back(std::move(l));
  }
  return out;
}

const std::vector<std::string>& nest_field_order() {
  static const std::vector<std::string> order = {
      "used",      "placed",         "roll_width",    "job_cost",
      "inventory", "rolls",          "active_roll",   "selected",
      "pieces",    "pattern_status", "nest_overflow", "overflow_pieces",
      "nest_mode", "standard_used",  "nest_adjusted", "sill_kept"};
  return order;
}

void nest(const StateLock& lock) { nest_job(current_job(lock)); }

void nest_standard_for_now(const StateLock& lock) {
  Job& job = current_job(lock);
  const cutter::NestMode mode = job.nest_mode;
  // nest_job reads the mode from the job, so the mode is switched for this one call and put back
  // after it. nest_tight_released relies on the restored mode to see that a tight nest is still
  // due.
  job.nest_mode = cutter::NestMode::standard;
  nest_job(job);
  job.nest_mode = mode;
}

void nest_tight_released(StateLock& lock) {
  const Job& job = current_job(lock);
  // A standard job already has its final nest and an empty one has nothing to lay, so both return
  // without letting go of the lock.
  if (job.nest_mode != cutter::NestMode::tight || job.pieces.empty()) return;
  NestSnapshot snap = take_nest_snapshot(lock, std::nullopt);
  // `job` refers to shared state and is not touched from here on; run_nest_snapshot works on the
  // snapshot's own copies.
  lock.unlock();
  run_nest_snapshot(snap);
  lock = lock_state();
  commit_nest_snapshot(lock, std::move(snap));
}

void choose_nest_mode(const StateLock& lock, cutter::NestMode mode) {
  current_job(lock).nest_mode = mode;
  ShopSettings& settings = shop_settings(lock);
  const std::string text(cutter::nest_mode_text(mode));
  // The job's mode has been set above whatever the setting holds; this return only spares writing
  // the file when the text is already there.
  if (settings.text("nest_mode") == text) return;
  settings.set("nest_mode", text);
  save_settings_file(lock);
}

void load_nest_mode_setting(const StateLock& lock) {
  current_job(lock).nest_mode = cutter::nest_mode_from_text(shop_settings(lock).text("nest_mode"));
}

void set_roll_width(const StateLock& lock, double roll_width_in) {
  // A roll of no width cannot hold a piece, and the overflow check would then judge the nest
  // against the 40-in default instead.
  if (!positive_size(roll_width_in)) throw UserError("Roll width must be more than 0 inches.");
  Job& job = current_job(lock);
  // Stored before nesting, because nest_job takes the width from the job.
  job.roll_width_in = roll_width_in;
  nest_job(job);
}

Json segs_json(const cutter::PlacedPieces& placed) {
  Json out = Json::array();
  for (const auto& p : placed) {
    out.push_back(Json{{"name", p.name},
                       {"rotation", p.rotation},
                       {"w", p.w},
                       {"h", p.h},
                       {"segments", polylines_json(p.segments)},
                       {"sill", std::string(cutter::sill_text(p.sill))}});
  }
  return out;
}

std::string placed_reply_text(const cutter::PlacedPieces& placed) {
  // Counting the points lets one reservation hold the text: 48 bytes a point, 160 a piece and 2
  // for the brackets. Three pieces with 200 points in all reserve 200 * 48 + 3 * 160 + 2 = 10082
  // bytes. This is an estimate; a longer text just makes the string grow.
  size_t points = 0;
  for (const auto& p : placed)
    for (const auto& line : p.segments) points += line.size();
  std::string out;
  out.reserve(points * 48 + placed.size() * 160 + 2);
  out += '[';
  for (size_t i = 0; i < placed.size(); ++i) {
    const auto& p = placed[i];
    if (i) out += ", ";
    out += "{\"name\": ";
    append_json_string(out, p.name);
    out += ", \"rotation\": ";
    append_json_int(out, p.rotation);
    out += ", \"w\": ";
    append_json_float(out, p.w);
    out += ", \"h\": ";
    append_json_float(out, p.h);
    out += ", \"segments\": ";
    append_polylines(out, p.segments);
    out += ", \"sill\": ";
    append_json_string(out, cutter::sill_text(p.sill));
    out += '}';
  }
  out += ']';
  return out;
}

Json placed_fragment(const StateLock& lock) {
  const Job& job = current_job(lock);
  PlacedText& kept = g_placed_text.get(lock);
  // Comparing on each call means that code changing job.placed need not clear the cache: a hand
  // move or a new nest shows up here as a difference.
  if (!kept.valid || !same_placed(kept.placed, job.placed)) {
    kept.placed = job.placed;
    kept.text = placed_reply_text(job.placed);
    kept.valid = true;
  }
  return reply_fragment(kept.text);
}

// `placed` need not be the job's current nest, since placed_fragment compares before using the
// text. The text must have been written from exactly these pieces, though, because nothing checks
// that.
void remember_placed_text(const StateLock& lock, cutter::PlacedPieces placed, std::string text) {
  PlacedText& kept = g_placed_text.get(lock);
  kept.placed = std::move(placed);
  kept.text = std::move(text);
  kept.valid = true;
}

NestSnapshot take_nest_snapshot(const StateLock& lock, std::optional<double> roll_width_in) {
  if (roll_width_in && !positive_size(roll_width_in))
    throw UserError("Roll width must be more than 0 inches.");
  const Job& job = current_job(lock);
  NestSnapshot snap;
  snap.pieces.reserve(job.pieces.size());
  for (const auto& p : job.pieces) snap.pieces.push_back({p.name, p.segments});
  // Kept apart from the width nested on, so that the commit can tell a width it has to set from
  // one that was merely read from the job and may have changed since.
  snap.requested_width_in = roll_width_in;
  snap.roll_width_in = roll_width_in ? *roll_width_in : job.roll_width_in;
  snap.margin_in = job.margin_in;
  snap.mode = job.nest_mode;
  return snap;
}

void run_nest_snapshot(NestSnapshot& snap) {
  snap.result = nest_by_mode(snap.pieces, snap.roll_width_in, snap.margin_in, snap.mode);
  // The text is written here too, so that formatting the points also happens without the lock and
  // the commit can hand it over ready.
  snap.placed_text = placed_reply_text(snap.result.placed);
}

void commit_nest_snapshot(const StateLock& lock, NestSnapshot&& snap) {
  Job& job = current_job(lock);
  // Checks the inputs the nest was computed from. The job's width counts only when none was
  // requested; otherwise it is about to be overwritten and its present value does not matter.
  bool same = job.pieces.size() == snap.pieces.size() && same_bits(job.margin_in, snap.margin_in) &&
              job.nest_mode == snap.mode &&
              (snap.requested_width_in || same_bits(job.roll_width_in, snap.roll_width_in));
  // The counts were compared first, so `i` is within both lists. Order matters: the same pieces in
  // another order are nested again.
  for (size_t i = 0; same && i < job.pieces.size(); ++i)
    same = job.pieces[i].name == snap.pieces[i].name &&
           same_lines(job.pieces[i].segments, snap.pieces[i].segments);
  // Set before `same` is acted on, so that a nest redone here is laid on the requested width as
  // well.
  if (snap.requested_width_in) job.roll_width_in = *snap.requested_width_in;
  if (!same) {
    // Another request changed the job meanwhile: nest what the job holds now.
    nest_job(job);
    return;
  }
  // Copied, not moved, because the same pieces are moved into the text cache below. Job and cache
  // then hold equal pieces, and the next placed_fragment finds its text ready.
  job.placed = snap.result.placed;
  job.used_in = snap.result.used;
  job.standard_used_in = snap.result.standard_used;
  job.nest_adjusted = false;
  remember_placed_text(lock, std::move(snap.result.placed), std::move(snap.placed_text));
}

Json nest_reply_released(StateLock& lock, const std::function<Json(const StateLock&)>& head) {
  {
    const PlacedText& kept = g_placed_text.get(lock);
    const Job& job = current_job(lock);
    if (!kept.valid || !same_placed(kept.placed, job.placed)) {
      // Copied while the lock is still held; `job` and `kept` must not be read after the unlock,
      // when other requests may change what they refer to.
      cutter::PlacedPieces placed = job.placed;
      lock.unlock();
      std::string text = placed_reply_text(placed);
      lock = lock_state();
      // The job may have changed meanwhile; placed_fragment compares before using the text.
      remember_placed_text(lock, std::move(placed), std::move(text));
    }
  }
  // `head` runs only now, after any release of the lock, so that it and the fields describe the
  // same state. Anything the caller read earlier may be out of date by then.
  Json out = with_nest_fields(lock, head(lock));
  // The caller gets its lock back released and must lock again before touching shared state.
  lock.unlock();
  return out;
}

Json _nest_overflow_pieces(const Job& job) {
  const double roll_width = or_fallback(job.roll_width_in, 40.0);
  const double margin = or_fallback(job.margin_in, 0.5);
  // A 40-in roll with margins of 0.5 leaves 40 - 2 * 0.5 = 39 usable. Margins wider than the roll
  // give 0 instead of a negative width.
  const double usable = std::max(0.0, roll_width - 2.0 * margin);
  Json names = Json::array();
  // Names are compared after the fallback below, so two unnamed pieces that overflow give a single
  // "piece".
  auto add = [&](const std::string& n) {
    for (const auto& e : names)
      if (e == n) return;
    names.push_back(n);
  };
  for (const auto& p : job.placed) {
    const std::string name = p.name.empty() ? "piece" : p.name;
    bool any = false;
    // Starting from the infinities lets the first point set both ends. A piece without points
    // would leave them there, so `any` skips it before the extent is used.
    double y1 = std::numeric_limits<double>::infinity();
    double y2 = -std::numeric_limits<double>::infinity();
    for (const auto& line : p.segments)
      for (const auto& pt : line) {
        y1 = std::min(y1, pt.y);
        y2 = std::max(y2, pt.y);
        any = true;
      }
    if (!any) continue;
    // Tests the stated height, the drawn extent, the far edge and the near edge, with small
    // allowances for rounding. The edges are judged against the whole roll, not the margins. With
    // 39 usable on a 40-in roll, an outline from y 0.5 to 39.5 passes with its extent of 39; one
    // from 2 to 40.5 is only 38.5 high but is named, as 40.5 is beyond 40.001.
    if (p.h > usable + 1e-6 || y2 - y1 > usable + 0.001 || y2 > roll_width + 0.001 || y1 < -0.001)
      add(name);
  }
  return names;
}

// A value added to these rows has to go into pattern_status_text, to keep both forms alike, and
// into status_signature, or a change in it would not renew the cached text.
Json pattern_status_rows(const Job& job) {
  Json rows = Json::array();
  for (const auto& p : job.pieces) {
    rows.push_back(Json{{"name", p.name},
                        {"source_width_in", p.source_width_in},
                        {"source_height_in", p.source_height_in},
                        {"width_in", p.width_in},
                        {"height_in", p.height_in},
                        {"scale_x", p.scale_x},
                        {"scale_y", p.scale_y},
                        {"calibrated", p.calibrated},
                        {"founder_certified", p.founder_certified},
                        {"catalog_certified", p.catalog_certified},
                        {"physical_units_explicit", p.physical_units_explicit},
                        {"scale_status", p.scale_status},
                        {"scale_reason", p.scale_reason ? Json(*p.scale_reason) : Json()}});
  }
  return rows;
}

std::string pattern_status_text(const Job& job) {
  std::string out = "[";
  // Begins with the comma, so it fits only after `name`, which opens each object by hand. The key
  // goes in unescaped and must be a plain literal.
  auto key = [&](const char* k) {
    out += ", \"";
    out += k;
    out += "\": ";
  };
  auto flag = [&](const char* k, bool v) {
    key(k);
    out += v ? "true" : "false";
  };
  for (size_t i = 0; i < job.pieces.size(); ++i) {
    const auto& p = job.pieces[i];
    if (i) out += ", ";
    out += "{\"name\": ";
    append_json_string(out, p.name);
    key("source_width_in");
    append_json_float(out, p.source_width_in);
    key("source_height_in");
    append_json_float(out, p.source_height_in);
    key("width_in");
    append_json_float(out, p.width_in);
    key("height_in");
    append_json_float(out, p.height_in);
    key("scale_x");
    append_json_float(out, p.scale_x);
    key("scale_y");
    append_json_float(out, p.scale_y);
    flag("calibrated", p.calibrated);
    flag("founder_certified", p.founder_certified);
    flag("catalog_certified", p.catalog_certified);
    flag("physical_units_explicit", p.physical_units_explicit);
    key("scale_status");
    append_json_string(out, p.scale_status);
    key("scale_reason");
    if (p.scale_reason)
      append_json_string(out, *p.scale_reason);
    else
      out += "null";
    out += '}';
  }
  out += ']';
  return out;
}

Json pattern_status_fragment(const StateLock& lock) {
  const Job& job = current_job(lock);
  StatusText& kept = g_status_text.get(lock);
  // Built on each call, so that code changing a piece's scale or flags has no cache to clear.
  std::string sig = status_signature(job);
  if (!kept.valid || sig != kept.signature) {
    kept.text = pattern_status_text(job);
    kept.signature = std::move(sig);
    kept.valid = true;
  }
  return reply_fragment(kept.text);
}

Json piece_names_fragment(const Job& job) {
  std::string out = "[";
  for (size_t i = 0; i < job.pieces.size(); ++i) {
    if (i) out += ", ";
    append_json_string(out, job.pieces[i].name);
  }
  out += ']';
  return reply_fragment(out);
}

Json nest_mode_fields(const Job& job) {
  // One entry for each placed piece, in the order of `placed`, so the two lists are matched by
  // position.
  Json kept = Json::array();
  for (const auto& p : job.placed) kept.push_back(p.sill_required);
  return Json{{"nest_mode", std::string(cutter::nest_mode_text(job.nest_mode))},
              {"standard_used", job.standard_used_in},
              {"nest_adjusted", job.nest_adjusted},
              {"sill_kept", std::move(kept)}};
}

Json nest_fields(const StateLock& lock) {
  const Job& job = current_job(lock);
  Json overflow = _nest_overflow_pieces(job);
  Json fields = Json::object();
  fields["used"] = job.used_in;
  fields["placed"] = placed_fragment(lock);
  fields["roll_width"] = job.roll_width_in;
  fields["selected"] = reply_fragment(dump_reply(job.selected));
  fields["pieces"] = piece_names_fragment(job);
  fields["pattern_status"] = pattern_status_fragment(lock);
  fields["nest_overflow"] = !overflow.empty();
  fields["overflow_pieces"] = std::move(overflow);
  Json mode = nest_mode_fields(job);
  for (auto it = mode.begin(); it != mode.end(); ++it) fields[it.key()] = std::move(it.value());
  for (const auto& ext : extensions()) ext(lock, fields);
  // The first pass takes the listed keys that are present; one that nobody supplied, such as
  // job_cost without its extension, is left out rather than sent as null. The second appends the
  // rest. Moved-out values leave their keys behind in `fields`, so the second pass must look in
  // `ordered` to avoid overwriting a good value with an emptied one.
  Json ordered = Json::object();
  for (const auto& k : nest_field_order())
    if (fields.contains(k)) ordered[k] = std::move(fields[k]);
  for (auto it = fields.begin(); it != fields.end(); ++it)
    if (!ordered.contains(it.key())) ordered[it.key()] = std::move(it.value());
  return ordered;
}

Json with_nest_fields(const StateLock& lock, Json head) {
  Json fields = nest_fields(lock);
  // Where `head` already has a key of the same name, the nest's value replaces it.
  for (auto it = fields.begin(); it != fields.end(); ++it) head[it.key()] = std::move(it.value());
  return head;
}

// Takes no lock, while nest_fields walks the list during requests; that is why registration has to
// be over before requests are served.
void add_nest_fields_extension(std::function<void(const StateLock&, Json& fields)> fn) {
  extensions().push_back(std::move(fn));
}

}  // namespace vm
