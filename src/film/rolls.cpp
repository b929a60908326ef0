/*
 * Keeps the film rolls in memory, decides which one is active and stores them in two JSON files. A
 * request is parsed into plain fields first, then the list is changed, then save_rolls writes the
 * list and the inventory mirror. The active roll is tied to the rest of the state in four places
 * that must agree: the active id, the records' active flags, the mirror and the job's roll width.
 * Pointers from active_roll and find_roll point into the list, so code that adds or removes rolls
 * must look them up again.
 */
#include "film/rolls.h"

#include <algorithm>
#include <cmath>

#include "app_shell/errors.h"
#include "core/fs.h"
#include "core/ids.h"
#include "core/log.h"
#include "core/numbers.h"
#include "core/text.h"
#include "film/film_catalog.h"
#include "film/film_labels.h"
#include "film/film_values.h"
#include "kits/job_state.h"
#include "kits/nest_fields.h"

namespace vm {
namespace {

StateSlot<RollsState> g_rolls;

// A list that is not an array is replaced by an empty one here, so callers can loop, index and
// append without testing it.
Json& rolls_list(const StateLock& lock) {
  Json& rolls = rolls_state(lock).rolls;
  if (!rolls.is_array()) rolls = Json::array();
  return rolls;
}

std::string roll_id_of(const Json& roll) { return as_text(roll.value("id", Json())); }

constexpr const char* ROLL_SIZE_MESSAGE = "Roll size needs width (in) and length (ft).";

// The first non-empty text among the keys, trimmed.
std::string first_text(const Json& p, std::initializer_list<const char*> keys) {
  for (const char* k : keys) {
    std::string v = as_text(member(p, k));
    if (!v.empty()) return trim(v);
  }
  return "";
}

// Null when absent, empty or unreadable, else the number.
Json optional_number(const Json& value) {
  auto d = read_number(value);
  return d ? Json(*d) : Json();
}

}  // namespace

Json default_inventory() {
  return Json{{"roll_id", "ROLL-001"},
              {"film", "Window Tint"},
              {"width_in", 40.0},
              {"remaining_ft", 100.0},
              {"price_per_ft", DEFAULT_PRICE_PER_FT}};
}

RollsState& rolls_state(const StateLock& lock) { return g_rolls.get(lock); }

double price_per_ft_or_default(const Json& value) {
  double price = _num(value, DEFAULT_PRICE_PER_FT);
  // _num already gives the default for a missing or unreadable price; only a real 0 needs this
  // second test.
  return price == 0.0 ? DEFAULT_PRICE_PER_FT : price;
}

double nest_width(const Json& roll) {
  double w = _num(roll.value("width_in", Json()), 40.0);
  return w == 0.0 ? 40.0 : w;
}

Json* active_roll(const StateLock& lock) {
  Json& rolls = rolls_list(lock);
  if (rolls.empty()) return nullptr;
  // The stored id can name a roll that is no longer there. The flags and then the list order
  // decide in that case, so a list with entries always gives a roll.
  const std::string& id = rolls_state(lock).active_id;
  if (!id.empty())
    for (auto& r : rolls)
      if (r.is_object() && roll_id_of(r) == id) return &r;
  for (auto& r : rolls)
    if (r.is_object() && r.contains("active") && r["active"] == true) return &r;
  return &rolls[0];
}

Json active_roll_value(const StateLock& lock) {
  Json* r = active_roll(lock);
  return r ? *r : Json();
}

Json* find_roll(const StateLock& lock, const std::string& roll_id) {
  // Ids are compared exactly, so callers trim request text first. If two rolls shared an id, the
  // first would be found.
  for (auto& r : rolls_list(lock))
    if (r.is_object() && roll_id_of(r) == roll_id) return &r;
  return nullptr;
}

// The roll is looked up before anything is changed, so an unknown id throws with the old roll
// still active. Flags are set by comparing addresses rather than ids, which leaves exactly one
// record flagged even if two share an id.
Json set_active_roll(const StateLock& lock, const std::string& roll_id, bool nest_after) {
  Json* roll = find_roll(lock, roll_id);
  if (roll_id.empty() || !roll) throw UserError("Unknown roll.");
  for (auto& r : rolls_list(lock))
    if (r.is_object()) r["active"] = (&r == roll);
  rolls_state(lock).active_id = roll_id;
  // The job gets its width before the nest is laid below, so the new nest is made for this roll
  // and not the previous one.
  current_job(lock).roll_width_in = nest_width(*roll);
  sync_inventory_from_roll(lock);
  Json out = *roll;
  if (nest_after) nest_standard_for_now(lock);
  return out;
}

void sync_inventory_from_roll(const StateLock& lock) {
  Json roll = active_roll_value(lock);
  // Without an active roll the mirror is built from an empty record: 40 inches wide, 0 feet left,
  // at the default price of 8.
  Json r = roll.is_object() ? roll : Json::object();
  double price = price_per_ft_or_default(r.value("price_per_ft", Json()));
  rolls_state(lock).inventory = Json{{"roll_id", roll_id_of(r)},
                                     {"film", film_name(roll)},
                                     {"width_in", nest_width(r)},
                                     {"remaining_ft", _num(r.value("remaining_ft", Json()), 0.0)},
                                     {"price_per_ft", price}};
}

std::string next_roll_id(const StateLock& lock) {
  // Counts up from 1 and stops at the first free id: with ROLL-001 and ROLL-003 in the list it
  // gives ROLL-002. The list is finite, so a free number is always reached.
  for (int n = 1;; ++n) {
    std::string id = roll_id(n);
    if (!find_roll(lock, id)) return id;
  }
}

// Cost and weights start as null because only the shop knows them. Until a core weight is entered,
// apply_weigh refuses to weigh this roll.
Json seed_roll(double remaining_ft, double width_in) {
  return Json{{"id", "ROLL-001"},
              {"brand", "Geoshield"},
              {"line", "Apex Ultra"},
              {"vlt_pct", 5},
              {"width_in", width_in},
              {"length_ft", 100.0},
              {"size_label", size_label(width_in, 100.0)},
              {"purchase_cost", nullptr},
              {"remaining_ft", remaining_ft},
              {"suggested_list_price", 692},
              {"notes",
               "Suggested GeoShield list $692. Enter Purchase cost as what you paid \u2014 list is "
               "not your cost."},
              {"active", true},
              {"price_per_ft", 8.0},
              {"core_weight_g", nullptr},
              {"full_weight_g", nullptr},
              {"mil", 2.0},
              {"kind", "tint"},
              {"technology", "carbon"},
              {"last_weigh_g", nullptr},
              {"last_weigh_at", nullptr}};
}

void save_rolls(const StateLock& lock) {
  RollsState& st = rolls_state(lock);
  // The list is written before the mirror is rebuilt, so a failed first write throws with the
  // mirror and inventory.json still as they were.
  save_store(data_file("rolls.json"),
             Json{{"active_id", st.active_id}, {"rolls", rolls_list(lock)}});
  sync_inventory_from_roll(lock);
  save_store(data_file("inventory.json"), st.inventory);
}

void load_rolls(const StateLock& lock) {
  RollsState& st = rolls_state(lock);
  Json stored = _load_json(data_file("rolls.json"), Json());
  Json inventory = _load_json(data_file("inventory.json"), Json::object());
  // Entries that are not records cannot be rolls; they are left out.
  auto records = [](const Json& list) {
    Json out = Json::array();
    for (const auto& r : list)
      if (r.is_object()) out.push_back(r);
    return out;
  };
  Json rolls = Json::array();
  std::string active_id;
  // The object form carries the active id beside the list. The bare array form has none, so
  // active_id stays empty and the flags or the list order choose the roll further down.
  if (stored.is_object() && stored.contains("rolls") && stored["rolls"].is_array()) {
    rolls = records(stored["rolls"]);
    active_id = as_text(stored.value("active_id", Json()));
  } else if (stored.is_array()) {
    rolls = records(stored);
  }
  if (rolls.empty()) {
    double remaining = 100.0, width = 40.0;
    // The seed roll takes over what an inventory file without rolls still tells: 62.5 feet at 36
    // inches there gives a ROLL-001 with those two values, in place of 100 and 40.
    if (inventory.is_object() && !inventory.empty()) {
      remaining = _num(inventory.value("remaining_ft", Json()), 100.0);
      width = _num(inventory.value("width_in", Json()), 40.0);
    }
    st.rolls = Json::array({seed_roll(remaining, width)});
    st.active_id = "ROLL-001";
    // A failed write is logged and not passed on, so start-up continues with the seed roll in
    // memory.
    try {
      save_rolls(lock);
    } catch (const std::exception& e) {
      logf("rolls.json not written: {}", e.what());
    }
  } else {
    st.rolls = std::move(rolls);
    st.active_id = active_id;
  }
  // Brings id, flags and job width into line with the roll that active_roll picks. If the file
  // names ROLL-009, which is not in the list, and ROLL-002 is flagged, ROLL-002 becomes the active
  // id and the only flagged roll. This is done in memory, without a save.
  if (Json* roll = active_roll(lock)) {
    for (auto& r : rolls_list(lock)) r["active"] = (&r == roll);
    st.active_id = roll_id_of(*roll);
    current_job(lock).roll_width_in = nest_width(*roll);
  }
  sync_inventory_from_roll(lock);
}

void record_roll_usage(Json& roll, const Json& rec) {
  if (!roll.is_object() || !rec.is_object()) return;
  Json entry{{"estimate_id", rec.value("id", Json())}};
  // A key the estimate lacks is stored as null, so the entries all have the same shape.
  for (const char* k : {"used_ft", "remaining_ft", "customer", "vehicle", "created", "film"})
    entry[k] = rec.value(k, Json());
  // The new list starts with the new entry and takes old ones, newest first, until the limit. A
  // roll that already holds 80 entries keeps the first 79 of them and loses the last.
  Json usage = Json::array({std::move(entry)});
  if (roll.contains("usage") && roll["usage"].is_array())
    for (const auto& u : roll["usage"]) {
      if (usage.size() >= ROLL_USAGE_LIMIT) break;
      usage.push_back(u);
    }
  roll["usage"] = std::move(usage);
}

// Works on the request and only consults the catalog for sizes and list prices, so a throw from
// here leaves the inventory unchanged. The caller adds the id and the active flag.
Json parse_roll_payload(const StateLock& lock, const Json& p) {
  std::string brand = trim(as_text(member(p, "brand")));
  // "custom" is a choice in the form, not a name: the typed name arrives under a second key. A
  // brand with no typed name becomes "Custom", while a line may stay empty.
  if (iequals(brand, "custom")) {
    brand = first_text(p, {"brand_custom", "custom_brand"});
    if (brand.empty()) brand = "Custom";
  }
  std::string line = trim(as_text(member(p, "line")));
  if (iequals(line, "custom") || iequals(line, "custom series"))
    line = first_text(p, {"line_custom", "custom_line"});

  // vlt_pct wins over vlt when both are sent. If either of them says "custom", the typed value
  // replaces both, provided one was sent.
  Json vlt = has_member(p, "vlt_pct") ? p["vlt_pct"] : member(p, "vlt");
  if (iequals(trim(as_text(member(p, "vlt"))), "custom") ||
      iequals(trim(as_text(member(p, "vlt_pct"))), "custom")) {
    if (has_member(p, "vlt_custom"))
      vlt = p["vlt_custom"];
    else if (has_member(p, "custom_vlt"))
      vlt = p["custom_vlt"];
  }
  auto vlt_num = _vlt_number(vlt);
  Json vlt_pct = vlt_num ? *vlt_num : Json();

  std::string size_id = trim(as_text(member(p, "size")));
  if (size_id.empty()) size_id = trim(as_text(member(p, "size_id")));
  // Only a real size id is looked up. A preset without a positive width counts as not found, and
  // the typed width and length are used instead.
  Json preset = size_id.empty() || size_id == "custom" ? Json() : lookup_size(lock, size_id);
  Json width, length;
  std::string label;
  if (preset.is_object() && _num(preset.value("width_in", Json()), 0.0) > 0.0) {
    // Read as numbers: a downloaded catalog may spell them as text, a roll never does.
    width = _num(preset["width_in"]);
    length = _num(preset.value("length_ft", Json()));
    label = as_text(preset.value("label", Json()));
    if (label.empty()) label = size_label(_num(width), _num(length));
  } else {
    double w = _num(member(p, "width_in")), l = _num(member(p, "length_ft"));
    width = w;
    length = l;
    // An id that was sent but not found is kept on the roll; only a missing one becomes "custom".
    if (size_id.empty()) size_id = "custom";
    label = (w != 0.0 && l != 0.0) ? size_label(w, l) : "";
  }
  if (brand.empty()) throw UserError("Brand is required.");
  // Zero, negative or missing sizes cannot be nested on or costed.
  if (!positive_size(_num(width)) || !positive_size(_num(length)))
    throw UserError(ROLL_SIZE_MESSAGE);

  double price = price_per_ft_or_default(member(p, "price_per_ft"));
  // A roll entered without remaining feet counts as full, so 100 feet long means 100 feet left. A
  // sent 0 is a number and stays 0.
  auto remaining = read_number(member(p, "remaining_ft"));
  std::string kind = trim(as_text(member(p, "kind")));
  std::string tech = trim(as_text(member(p, "technology")));
  if (tech.empty()) tech = kind;

  // For a custom size the list price is looked up with an empty size id, since "custom" is a
  // marker and not a catalog size. The weighing fields start as null because this roll has not
  // been on the scale.
  return Json{{"brand", brand},
              {"line", line},
              {"vlt_pct", vlt_pct},
              {"width_in", width},
              {"length_ft", length},
              {"size_id", size_id},
              {"size_label", label},
              {"purchase_cost", _money(member(p, "purchase_cost"))},
              {"remaining_ft", remaining ? Json(*remaining) : length},
              {"suggested_list_price", lookup_suggested_list(lock, brand, line, vlt_pct,
                                                             size_id == "custom" ? "" : size_id)},
              {"notes", as_text(member(p, "notes"))},
              {"price_per_ft", price},
              {"core_weight_g", optional_number(member(p, "core_weight_g"))},
              {"full_weight_g", optional_number(member(p, "full_weight_g"))},
              {"mil", optional_number(member(p, "mil"))},
              {"kind", kind},
              {"technology", lower(trim(tech))},
              {"last_weigh_g", nullptr},
              {"last_weigh_at", nullptr}};
}

// Parsing comes first, so a refused request adds nothing. The save comes last, so the files hold
// the new roll as the active one.
Json create_roll(const StateLock& lock, const Json& payload) {
  Json fields = parse_roll_payload(lock, payload);
  Json roll{{"id", next_roll_id(lock)}, {"active", false}};
  for (auto& [k, v] : fields.items()) roll[k] = v;
  std::string id = roll_id_of(roll);
  rolls_list(lock).push_back(roll);
  // The roll is found again by its id, because `roll` is a separate copy from the record now in
  // the list.
  Json active = set_active_roll(lock, id, true);
  save_rolls(lock);
  return active;
}

Json update_roll(const StateLock& lock, const Json& p) {
  std::string id = trim(as_text(member(p, "id")));
  if (id.empty()) {
    Json* a = active_roll(lock);
    id = a ? trim(roll_id_of(*a)) : "";
  }
  Json* roll = find_roll(lock, id);
  if (id.empty() || !roll) throw UserError("Unknown roll.");
  // The same size rule as a new roll, checked before anything changes: a width of 0 or less
  // would nest on nothing and a negative length would cost film at a negative price.
  const std::optional<double> new_width = read_number(member(p, "width_in"));
  const std::optional<double> new_length = read_number(member(p, "length_ft"));
  const double width_value = new_width.value_or(0.0), length_value = new_length.value_or(0.0);
  if ((new_width && !positive_size(width_value)) || (new_length && length_value < 0.0))
    throw UserError(ROLL_SIZE_MESSAGE);
  // Settled before the edits, as the width step below needs to know whether the job is cut from
  // this roll.
  bool is_active = roll == active_roll(lock);
  Json& r = *roll;
  // An unreadable value falls back to the feet already stored, and the result is kept to three
  // decimals: 61.23456 becomes 61.235.
  if (has_member(p, "remaining_ft"))
    r["remaining_ft"] =
        round_half_even(_num(p["remaining_ft"], _num(r.value("remaining_ft", Json()), 0.0)), 3);
  if (has_member(p, "purchase_cost")) r["purchase_cost"] = _money(p["purchase_cost"]);
  if (has_member(p, "price_per_ft")) {
    r["price_per_ft"] = price_per_ft_or_default(p["price_per_ft"]);
  }
  if (has_member(p, "notes")) r["notes"] = as_text(p["notes"]);
  if (has_member(p, "width_in")) {
    if (new_width) r["width_in"] = width_value;
    if (is_active) {
      // The nest is laid again on the new width: left on the old one, the next cut would send
      // pieces placed beyond (or short of) the film now on the cutter.
      Job& job = current_job(lock);
      const double before = job.roll_width_in;
      job.roll_width_in = nest_width(r);
      // Sending the same width again, as a form that posts all its fields does, leaves the present
      // nest in place.
      if (job.roll_width_in != before) nest_standard_for_now(lock);
    }
  }
  if (new_length) r["length_ft"] = length_value;
  // For these three a sent but empty or unreadable value clears the field to null, whereas an
  // unreadable width or length leaves the stored number alone.
  for (const char* k : {"core_weight_g", "full_weight_g", "mil"})
    if (has_member(p, k)) r[k] = optional_number(p[k]);
  if (has_member(p, "kind")) r["kind"] = as_text(p["kind"]);
  for (const char* k : {"brand", "line"})
    if (has_member(p, k)) r[k] = trim(as_text(p[k]));
  Json out = r;
  save_rolls(lock);
  return out;
}

Json delete_roll(const StateLock& lock, const std::string& raw_id) {
  std::string id = trim(raw_id);
  Json& rolls = rolls_list(lock);
  auto it = std::find_if(rolls.begin(), rolls.end(),
                         [&](const Json& r) { return r.is_object() && roll_id_of(r) == id; });
  if (id.empty() || it == rolls.end()) throw UserError("Unknown roll.");
  if (rolls.size() == 1) throw UserError("Keep at least one roll in inventory.");
  // Both the id and the flag count as active. This is read before the erase, after which `it` no
  // longer points at the roll.
  bool was_active =
      rolls_state(lock).active_id == id || (it->contains("active") && (*it)["active"] == true);
  Json removed = *it;
  rolls.erase(it);
  // A new active roll is chosen before saving, so the files do not name the removed roll as
  // active. The size check above guarantees that rolls[0] exists.
  if (was_active) set_active_roll(lock, roll_id_of(rolls[0]), true);
  save_rolls(lock);
  return removed;
}

}  // namespace vm
