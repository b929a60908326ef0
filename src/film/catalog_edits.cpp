/*
 * Applies the shop's edits to the custom catalog document. Each public function reads a request
 * object, loads a fresh copy of the document, changes that copy and hands it to
 * save_custom_catalog, so a refused request leaves the stored data as it was. update_catalog_row
 * splits by id: shop films are changed in place, while other rows get an override under "updates"
 * that merge_film_catalog later lays over the built-in catalog. Nothing here merges again, so a
 * caller that wants the new rows must build the catalog afterwards.
 */
#include "film/catalog_edits.h"

#include <algorithm>
#include <cmath>

#include "core/crypto.h"
#include "core/numbers.h"
#include "core/text.h"
#include "film/film_catalog.h"
#include "film/film_values.h"

namespace vm {
namespace {

constexpr const char* VLT_NOT_A_NUMBER = "VLT must be a number (percent).";

// A VLT given by the shop: null when absent or empty, else a number (integer when whole).
// Text that is not a number is refused rather than stored.
Json required_vlt_number(const Json& value) {
  if (_is_empty_value(value) || (value.is_string() && trim(value.get<std::string>()).empty()))
    return nullptr;
  auto v = _vlt_number(value);
  if (!v) throw UserError(VLT_NOT_A_NUMBER);
  return *v;
}

// Trims the sizes and leaves out blanks and the exact text "custom"; other spellings of that word
// stay.
Json drop_custom_sizes(const Json& sizes) {
  Json out = Json::array();
  for (const auto& s : sizes) {
    std::string t = trim(as_text(s));
    if (!t.empty() && t != "custom") out.push_back(t);
  }
  return out;
}

// Gives a reference into the caller's document, so changes made through it are part of what the
// caller saves. A missing or wrongly typed list is replaced by an empty one first.
Json& technologies_of(Json& custom) {
  if (!custom.contains("technologies") || !custom["technologies"].is_array())
    custom["technologies"] = Json::array();
  return custom["technologies"];
}

// The pointer refers to an element of techs and must not be used after the list grows or shrinks.
Json* find_technology(Json& techs, const std::string& id) {
  for (auto& t : techs)
    if (t.is_object() && as_text(t.value("id", Json())) == id) return &t;
  return nullptr;
}

void sort_hidden(Json& hidden) {
  std::vector<Json> items(hidden.begin(), hidden.end());
  std::stable_sort(items.begin(), items.end(),
                   [](const Json& a, const Json& b) { return as_text(a) < as_text(b); });
  hidden = Json::array();
  for (auto& v : items) hidden.push_back(std::move(v));
}

void update_custom_film(const StateLock& lock, Json& custom, const std::string& film_id,
                        const Json& p) {
  Json& films = custom["films"];
  auto it = std::find_if(films.begin(), films.end(), [&](const Json& f) {
    return f.is_object() && as_text(f.value("id", Json())) == film_id;
  });
  if (film_id.empty() || it == films.end()) throw UserError("Unknown custom film.");
  // Deletion wins over any other field in the same request.
  if (has_member(p, "delete") && truthy(p["delete"])) {
    films.erase(it);
    save_custom_catalog(lock, custom);
    return;
  }
  // The edit is made on a copy and moved back once every field has been read, so a VLT that is
  // refused cannot leave a half-changed film in the list.
  Json film = *it;
  for (const char* k : {"brand", "line"}) {
    if (!has_member(p, k)) continue;
    std::string v = trim(as_text(p[k]));
    // A blank brand or line keeps the old value, since a shop film is required to have both.
    if (!v.empty()) film[k] = v;
  }
  // When both keys are sent, "vlt" decides, even if it is empty; an empty value clears the stored
  // VLT to null.
  if (has_member(p, "vlt") || has_member(p, "vlt_pct"))
    film["vlt"] = required_vlt_number(has_member(p, "vlt") ? p["vlt"] : p["vlt_pct"]);
  if (has_member(p, "sizes")) {
    // The old sizes serve as the fallback, so an empty size list in the request leaves them
    // unchanged.
    Json old = film.contains("sizes") && film["sizes"].is_array() ? film["sizes"] : Json::array();
    film["sizes"] = _parse_sizes(p["sizes"], old);
  }
  if (has_member(p, "list_price")) film["list_price"] = _money(p["list_price"]);
  if (has_member(p, "hidden")) film["hidden"] = truthy(p["hidden"]);
  *it = std::move(film);
  save_custom_catalog(lock, custom);
}

void update_catalog_line(const StateLock& lock, Json& custom, const std::string& id,
                         const Json& p) {
  std::string brand = trim(as_text(member(p, "brand")));
  std::string line = trim(as_text(member(p, "line")));
  Json vlt = has_member(p, "vlt") ? p["vlt"] : member(p, "vlt_pct");
  if (vlt.is_string() && trim(vlt.get<std::string>()).empty()) vlt = nullptr;
  // Unlike for shop films, text that does not read as a number is kept as given, because a catalog
  // row may carry such a VLT in its id.
  if (!vlt.is_null())
    if (auto n = _vlt_number(vlt)) vlt = *n;
  bool b_form = id.starts_with("b:");
  // Fills what the request left out from the id: "b:acme|pro|35" gives brand "acme", line "pro"
  // and VLT 35. The VLT is cut to its whole part, so "35.7" also gives 35.
  if ((brand.empty() || line.empty()) && b_form) {
    std::vector<std::string> parts = split_on(std::string_view(id).substr(2), '|');
    if (parts.size() >= 2) {
      if (brand.empty()) brand = parts[0];
      if (line.empty()) line = parts[1];
      if (vlt.is_null() && parts.size() > 2 && !parts[2].empty()) {
        auto d = parse_number_text(parts[2]);
        vlt = d ? _whole_or_float(std::trunc(*d)) : Json(parts[2]);
      }
    }
  }
  // An id in the "b:" form stays the key even when the request carries another brand or line;
  // otherwise the key is built from the three values.
  std::string key = b_form ? id : film_row_id(brand, line, vlt);

  if (has_member(p, "hidden")) {
    Json& hidden = custom["hidden"];
    // Older entries may hold the key as written or in normal form. Both are removed before the key
    // is added again, so hiding a row twice leaves one entry.
    std::string normed = _norm(key);
    Json kept = Json::array();
    for (const auto& h : hidden)
      if (!(h.is_string() && (h.get<std::string>() == key || h.get<std::string>() == normed)))
        kept.push_back(h);
    if (truthy(p["hidden"])) kept.push_back(key);
    sort_hidden(kept);
    hidden = std::move(kept);
  }

  Json& updates = custom["updates"];
  // Starting from the stored override keeps fields that this request does not mention.
  Json upd = updates.contains(key) && updates[key].is_object() ? updates[key] : Json::object();
  if (!brand.empty()) upd["brand"] = brand;
  if (!line.empty()) upd["line"] = line;
  if (!vlt.is_null()) upd["vlt"] = vlt;
  Json request_sizes = has_member(p, "sizes") ? _parse_sizes(p["sizes"]) : Json::array();
  if (has_member(p, "sizes")) upd["sizes"] = request_sizes;
  if (has_member(p, "list_price")) {
    if (!upd.contains("list_prices") || !upd["list_prices"].is_object())
      upd["list_prices"] = Json::object();
    Json price = _money(p["list_price"]);
    // A price that reads as null leaves the stored prices alone.
    if (!price.is_null()) {
      if (!vlt.is_null()) {
        // The price is written once per size. VLT 35 with sizes "20" and "40" fills "35/20" and
        // "35/40". The override's own sizes, which already include those of this request, come
        // first.
        Json sizes = upd.contains("sizes") && upd["sizes"].is_array() && !upd["sizes"].empty()
                         ? upd["sizes"]
                         : request_sizes;
        for (const auto& s : sizes) upd["list_prices"][as_text(vlt) + "/" + as_text(s)] = price;
      } else {
        upd["list_prices"]["_"] = price;
      }
    }
  }
  // False is stored as well as true: apply_update needs an explicit false to take the VLT out of
  // the line's hidden VLTs.
  if (has_member(p, "hidden")) upd["hidden"] = truthy(p["hidden"]);
  // An override without a brand could not be matched to a line by apply_update, so it is not
  // stored. A change to the hidden list above is still saved.
  if (!trim(as_text(upd.value("brand", Json()))).empty()) updates[key] = std::move(upd);
  save_custom_catalog(lock, custom);
}

}  // namespace

Json add_custom_film(const StateLock& lock, const Json& p) {
  std::string brand = trim(as_text(member(p, "brand")));
  std::string line = trim(as_text(member(p, "line")));
  if (brand.empty() || line.empty()) throw UserError("Brand and line are required.");

  Json raw_vlt = has_member(p, "vlt") ? p["vlt"] : member(p, "vlt_pct");
  // An empty VLT or the word "custom" in any case means that the value is in "vlt_custom".
  if (_is_empty_value(raw_vlt) || (raw_vlt.is_string() && iequals(trim(as_text(raw_vlt)), "custom")))
    raw_vlt = member(p, "vlt_custom");
  Json vlt = required_vlt_number(raw_vlt);

  std::string size = trim(as_text(member(p, "size")));
  Json fallback = size.empty() ? Json::array() : Json::array({size});
  Json sizes = drop_custom_sizes(_parse_sizes(member(p, "sizes"), fallback));
  // The list may have held nothing but "custom"; the single size then stands in for it.
  if (sizes.empty() && !size.empty()) sizes = Json::array({size});

  Json price =
      _money(has_member(p, "list_price") ? p["list_price"] : member(p, "suggested_list_price"));
  std::string kind = trim(as_text(member(p, "kind")));

  Json custom = load_custom_catalog(lock);
  // With no size given, the film takes the common sizes of the last merged catalog.
  if (sizes.empty()) {
    const Json& cat = film_catalog_state(lock).merged;
    if (cat.is_object() && cat.contains("common_sizes") && cat["common_sizes"].is_array())
      sizes = cat["common_sizes"];
  }
  Json& films = custom["films"];
  std::string id;
  // The id is ten hex digits, drawn again while another shop film has it.
  do {
    id = uuid4_hex().substr(0, 10);
  } while (std::any_of(films.begin(), films.end(), [&](const Json& f) {
    return f.is_object() && as_text(f.value("id", Json())) == id;
  }));
  Json film{{"id", id},         {"brand", brand},         {"line", line},
            {"vlt", vlt},       {"sizes", sizes},         {"list_price", price},
            {"hidden", false},  {"kind", kind.empty() ? "custom" : kind}};
  films.push_back(film);
  save_custom_catalog(lock, custom);
  return film;
}

void update_catalog_row(const StateLock& lock, const Json& p) {
  std::string id = trim(as_text(member(p, "id")));
  if (id.empty()) throw UserError("id required.");
  Json custom = load_custom_catalog(lock);
  // Rows show shop films as "c:" plus the stored id, so the prefix is cut off before the search.
  if (id.starts_with("c:"))
    update_custom_film(lock, custom, id.substr(2), p);
  else
    update_catalog_line(lock, custom, id, p);
}

Json save_technology(const StateLock& lock, const Json& p) {
  std::string name = trim(as_text(member(p, "name")));
  if (name.empty()) throw UserError("Film technology name is required.");
  std::string id = trim(as_text(member(p, "id")));
  Json custom = load_custom_catalog(lock);
  Json& techs = technologies_of(custom);
  Json stored;
  if (!id.empty()) {
    Json* t = find_technology(techs, id);
    if (!t) throw FilmNotFoundError("Film technology not found.");
    (*t)["name"] = name;
    // A missing or null "active" keeps the stored flag; true is filled in when no boolean is
    // stored.
    if (has_member(p, "active") && !p["active"].is_null())
      (*t)["active"] = truthy(p["active"]);
    else if (!t->contains("active") || !(*t)["active"].is_boolean())
      (*t)["active"] = true;
    stored = *t;
  } else {
    std::string base = _technology_id(name);
    std::string candidate = base;
    // Numbers start at 2: if "ceramic" is taken the next try is "ceramic-2", then "ceramic-3".
    for (int n = 2; find_technology(techs, candidate); ++n) candidate = base + "-" + std::to_string(n);
    stored = Json{{"id", candidate}, {"name", name}, {"active", true}, {"builtin", false}};
    techs.push_back(stored);
  }
  save_custom_catalog(lock, custom);
  return stored;
}

void delete_technology(const StateLock& lock, const Json& raw_id) {
  std::string id = trim(as_text(raw_id));
  Json custom = load_custom_catalog(lock);
  Json& techs = technologies_of(custom);
  auto it = std::find_if(techs.begin(), techs.end(), [&](const Json& t) {
    return t.is_object() && as_text(t.value("id", Json())) == id;
  });
  if (id.empty() || it == techs.end()) throw FilmNotFoundError("Film technology not found.");
  // A built-in entry stays in the list, so save_technology can switch it on again by its id.
  if (it->contains("builtin") && truthy((*it)["builtin"]))
    (*it)["active"] = false;
  else
    techs.erase(it);
  save_custom_catalog(lock, custom);
}

}  // namespace vm
