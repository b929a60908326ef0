/*
 * Builds the film catalog from two JSON sources: the built-in catalog and the shop's own document
 * of films, hidden keys, overrides and technologies. One state slot, reached with the state lock,
 * holds both next to the merged result. merge_film_catalog lays the shop's data over a copy of the
 * built-in catalog, flatten_catalog turns the result into rows with unique ids, and
 * catalog_payload runs reload, merge and flatten in that order. The lookups at the end read the
 * last merged catalog, so they see an edit once a merge has followed it.
 */
#include "film/film_catalog.h"

#include "app_shell/state.h"
#include "core/crypto.h"
#include "core/fs.h"
#include "core/numbers.h"
#include "core/text.h"
#include "film/film_values.h"

#include <algorithm>
#include <cmath>
#include <map>
#include <set>

namespace vm {
namespace {

StateSlot<FilmCatalogState> g_film_catalog;

constexpr const char* CUSTOM_FILE = "film_catalog_custom.json";

// The list under `key`, or an empty list; a reference, so large catalogs are not copied.
const Json& list_of(const Json& obj, const char* key) {
  // Static, so that the reference returned for a missing or wrongly typed list stays valid after
  // the call.
  static const Json empty = Json::array();
  if (obj.is_object()) {
    auto it = obj.find(key);
    if (it != obj.end() && it->is_array()) return *it;
  }
  return empty;
}

// Replaces a missing or wrongly typed value by an empty list, which discards what stood there. Use
// list_of where the document must not change.
Json& ensure_list(Json& obj, const char* key) {
  if (!obj.contains(key) || !obj[key].is_array()) obj[key] = Json::array();
  return obj[key];
}

Json& ensure_object(Json& obj, const char* key) {
  if (!obj.contains(key) || !obj[key].is_object()) obj[key] = Json::object();
  return obj[key];
}

// A brand is either a plain name or a record with a "name"; this reads both forms.
std::string brand_name(const Json& brand) {
  if (brand.is_string()) return brand.get<std::string>();
  if (brand.is_object()) return as_text(brand.value("name", Json()));
  return "";
}

bool flag(const Json& obj, const char* key) {
  return obj.is_object() && obj.contains(key) && truthy(obj[key]);
}

bool list_has_vlt(const Json& list, const Json& vlt) {
  for (const auto& v : list)
    if (_same_vlt(v, vlt)) return true;
  return false;
}

void add_hidden_vlt(Json& line, const Json& vlt) {
  Json& hv = ensure_list(line, "hidden_vlts");
  if (!list_has_vlt(hv, vlt)) hv.push_back(vlt);
}

// A hidden-key VLT part: a whole number when it is one, else a number, else the text.
Json vlt_from_key_part(const std::string& part) {
  if (auto d = parse_number_text(part)) return _whole_or_float(*d);
  return part;
}

void apply_update(Json& cat, const std::string& key, const Json& upd, std::set<std::string>& hidden) {
  if (!upd.is_object()) return;
  Json* brand = find_brand(cat, upd.value("brand", Json()));
  // An override changes existing lines and does not create any: if its brand or line is not in the
  // catalog, it has no effect.
  if (!brand) return;
  Json* line = find_line(*brand, upd.value("line", Json()));
  if (!line) return;
  if (upd.contains("vlts") && !upd["vlts"].is_null()) (*line)["vlts"] = upd["vlts"];
  if (upd.contains("sizes") && !upd["sizes"].is_null()) (*line)["sizes"] = upd["sizes"];
  if (upd.contains("list_prices") && !upd["list_prices"].is_null()) {
    // VLTs and sizes are replaced whole, but prices are merged key by key. An override for "35/20"
    // leaves the built-in price for "35/40" in place.
    Json prices = line->contains("list_prices") && (*line)["list_prices"].is_object()
                      ? (*line)["list_prices"]
                      : Json::object();
    if (upd["list_prices"].is_object())
      for (auto it = upd["list_prices"].begin(); it != upd["list_prices"].end(); ++it)
        prices[it.key()] = it.value();
    (*line)["list_prices"] = std::move(prices);
  }
  if (upd.contains("kind")) (*line)["kind"] = upd["kind"];
  if (flag(upd, "hidden")) {
    hidden.insert(_norm(key));
    (*line)["hidden"] = true;
  }
  // An override that names a VLT and states "hidden" adds that VLT to the line's hidden VLTs or
  // takes it out. One without a "hidden" key leaves the list as it is.
  if (upd.contains("vlt") && upd.contains("hidden") && !upd["vlt"].is_null()) {
    Json& hv = ensure_list(*line, "hidden_vlts");
    if (flag(upd, "hidden")) {
      if (!list_has_vlt(hv, upd["vlt"])) hv.push_back(upd["vlt"]);
    } else {
      Json kept = Json::array();
      for (auto& v : hv)
        if (!_same_vlt(v, upd["vlt"])) kept.push_back(v);
      hv = std::move(kept);
    }
    _sort_vlts(hv);
  }
}

void apply_film(Json& cat, const Json& film, std::set<std::string>& hidden) {
  // A hidden shop film gives its key to the hidden set and nothing else, so it creates no brand,
  // line or VLT in the merged catalog. flatten_catalog still makes a row for it from the custom
  // document.
  if (flag(film, "hidden")) {
    std::string id = trim(as_text(film.value("id", Json())));
    hidden.insert(!id.empty() ? _norm(id)
                              : _norm(film_row_id(film.value("brand", Json()),
                                                  film.value("line", Json()),
                                                  film.value("vlt", Json()))));
    return;
  }
  std::string bname = trim(as_text(film.value("brand", Json())));
  if (bname.empty()) bname = "Custom";
  std::string lname = trim(as_text(film.value("line", Json())));
  if (lname.empty()) lname = "Custom";

  // The list is put in place before find_brand runs, because replacing it later would leave the
  // found pointer dangling.
  Json& brands = ensure_list(cat, "brands");
  Json* brand = find_brand(cat, bname);
  if (!brand) {
    brands.push_back(Json{{"name", bname}, {"lines", Json::array()}, {"custom", true}});
    // Taken after the push, since growing the list can move its elements.
    brand = &brands.back();
  } else if (brand->is_string()) {
    // An older plain-name brand grows into a record when a shop film needs a line under it.
    *brand = Json{{"name", brand->get<std::string>()}, {"lines", Json::array()}};
  }
  Json& lines = ensure_list(*brand, "lines");
  Json* line = find_line(*brand, lname);
  // A line made for a shop film starts with the catalog's common sizes; the film's own sizes are
  // added to them below.
  if (!line) {
    lines.push_back(Json{{"name", lname},
                         {"vlts", Json::array()},
                         {"sizes", list_of(cat, "common_sizes")},
                         {"list_prices", Json::object()},
                         {"custom", true}});
    line = &lines.back();
  }
  Json vlt = film.value("vlt", Json());
  Json& vlts = ensure_list(*line, "vlts");
  if (!_is_empty_value(vlt) && !list_has_vlt(vlts, vlt)) vlts.push_back(vlt);
  Json& sizes = ensure_list(*line, "sizes");
  const Json& film_sizes = list_of(film, "sizes");
  for (const auto& s : film_sizes)
    if (std::find(sizes.begin(), sizes.end(), s) == sizes.end()) sizes.push_back(s);
  auto price = read_number(film.value("list_price", Json()));
  if (price) {
    Json& prices = ensure_object(*line, "list_prices");
    for (const auto& s : film_sizes) {
      // For VLT 35 and size "20" the key is "35/20"; without a VLT it is "20". sample_price and
      // lookup_suggested_list look prices up under these two forms.
      std::string key = _is_empty_value(vlt) ? as_text(s) : as_text(vlt) + "/" + as_text(s);
      prices[key] = *price;
    }
  }
  (*line)["custom"] = true;
}

// Marks what a hidden key points at. "b:acme|pro|35" hides VLT 35 of that line, and "b:acme|pro|"
// with its empty last part hides the whole line. Keys with fewer than two parts, such as a bare
// shop film id, are skipped.
void apply_hidden_key(Json& cat, const std::string& key) {
  std::string_view k = key;
  if (k.starts_with("b:")) k.remove_prefix(2);
  std::vector<std::string> parts = split_on(k, '|');
  if (parts.size() < 2) return;
  Json* brand = find_brand(cat, parts[0]);
  if (!brand) return;
  Json* line = find_line(*brand, parts[1]);
  if (!line) return;
  if (parts.size() > 2 && !parts[2].empty())
    add_hidden_vlt(*line, vlt_from_key_part(parts[2]));
  else
    (*line)["hidden"] = true;
}

Json geoshield_lines(const Json& cat) {
  Json out = Json::array();
  const Json* brand = find_brand(cat, Json("Geoshield"));
  if (!brand || !brand->is_object()) return out;
  for (const auto& line : list_of(*brand, "lines")) {
    if (!line.is_object()) continue;
    out.push_back(Json{{"name", line.value("name", Json(""))},
                       {"kind", line.value("kind", Json(""))},
                       {"vlts", list_of(line, "vlts")},
                       {"sizes", list_of(line, "sizes")},
                       {"handle", line.value("handle", Json(""))}});
  }
  return out;
}

// The sample price of a catalog row: the first of the line's sizes with a VLT/size price,
// else the first with a size-only price, else null.
Json sample_price(const Json& line, const Json& vlt) {
  // Null also stands for a line without a price table, so a row can always carry the field.
  if (!line.contains("list_prices") || !line["list_prices"].is_object()) return nullptr;
  const Json& prices = line["list_prices"];
  const Json& sizes = list_of(line, "sizes");
  if (!vlt.is_null()) {
    std::string v = as_text(vlt);
    for (const auto& s : sizes) {
      auto it = prices.find(v + "/" + as_text(s));
      if (it != prices.end()) return *it;
    }
  }
  for (const auto& s : sizes) {
    auto it = prices.find(as_text(s));
    if (it != prices.end()) return *it;
  }
  return nullptr;
}

std::string film_triple(const Json& brand, const Json& line, const Json& vlt) {
  // The separator keeps the parts from running together: brand "a" with line "bc" differs from
  // brand "ab" with line "c". The VLT is compared as plain text.
  return _norm(brand) + '\x1f' + _norm(line) + '\x1f' + as_text(vlt);
}

}  // namespace

// The "builtin" flag matters later: delete_technology deactivates such an entry instead of
// removing it.
Json default_film_technologies() {
  auto t = [](const char* id, const char* name, bool active) {
    return Json{{"id", id}, {"name", name}, {"active", active}, {"builtin", true}};
  };
  return Json::array({t("carbon", "Carbon", true), t("ceramic", "Ceramic", true),
                      t("ppf", "PPF", true), t("dyed", "Dyed", false),
                      t("metalized", "Metalized", false)});
}

Json empty_custom_catalog() {
  return Json{{"films", Json::array()},
              {"hidden", Json::array()},
              {"updates", Json::object()},
              {"technologies", default_film_technologies()}};
}

void load_film_catalog(const StateLock& lock) {
  fs::path data = data_file("film_catalog.json");
  std::error_code ec;
  // A catalog in the data folder takes precedence over the one in the root folder. The error code
  // overload keeps a failing check from throwing; it then counts as not found.
  fs::path file = fs::exists(data, ec) ? data : paths().root / "film_catalog.json";
  Json cat = _load_json(file, Json::object());
  film_catalog_state(lock).builtin = cat.is_object() ? cat : Json::object();
  // Both sources must be in the state before the merge, which reads them from there.
  load_custom_catalog(lock);
  merge_film_catalog(lock);
}

FilmCatalogState& film_catalog_state(const StateLock& lock) { return g_film_catalog.get(lock); }

Json load_custom_catalog(const StateLock& lock) {
  Json data = _load_json(data_file(CUSTOM_FILE), Json());
  // The default technologies come in only when there is no usable document. In an existing one
  // "technologies" is left as it is, and its readers cope with a missing list.
  if (!data.is_object()) {
    data = empty_custom_catalog();
  } else {
    // Keys of the wrong kind are read as empty, so that the shop's edits can still be stored.
    ensure_list(data, "films");
    ensure_list(data, "hidden");
    ensure_object(data, "updates");
  }
  // The state gets its own copy, so a caller can edit the returned document freely and nothing
  // changes until it is saved.
  film_catalog_state(lock).custom = data;
  return data;
}

void save_custom_catalog(const StateLock& lock, const Json& data) {
  // Updates the custom document in memory along with the file, but not the merged catalog; that
  // stays as it was until merge_film_catalog runs.
  film_catalog_state(lock).custom = data;
  save_store(data_file(CUSTOM_FILE), data);
}

void save_custom_catalog(const StateLock& lock) {
  save_custom_catalog(lock, film_catalog_state(lock).custom);
}

Json merge_film_catalog(const StateLock& lock) {
  FilmCatalogState& st = film_catalog_state(lock);
  // Each merge starts from a fresh copy of the built-in catalog, so an override or film that has
  // been removed leaves no trace in the next result.
  Json cat = st.builtin.is_object() ? st.builtin : Json::object();
  const Json& custom = st.custom;

  std::set<std::string> hidden;
  for (const auto& h : list_of(custom, "hidden")) hidden.insert(_norm(h));

  // A catalog whose first brand is a plain name is taken as the older form, and its names become
  // records, since lines can be stored in a record but not in a string.
  if (cat.contains("brands") && cat["brands"].is_array() && !cat["brands"].empty() &&
      cat["brands"][0].is_string()) {
    for (auto& b : cat["brands"])
      if (b.is_string()) b = Json{{"name", b.get<std::string>()}, {"lines", Json::array()}};
  }

  // Overrides come before shop films, so they work on the built-in lines, and the films are then
  // added on top of the changed ones.
  if (custom.is_object() && custom.contains("updates") && custom["updates"].is_object())
    for (auto it = custom["updates"].begin(); it != custom["updates"].end(); ++it)
      apply_update(cat, it.key(), it.value(), hidden);

  for (const auto& film : list_of(custom, "films"))
    if (film.is_object()) apply_film(cat, film, hidden);

  // The set yields the keys sorted and without duplicates. It now also holds the keys that
  // overrides and hidden films added.
  Json hidden_list = Json::array();
  for (const auto& h : hidden) hidden_list.push_back(h);
  cat["hidden"] = hidden_list;
  Json names = Json::array();
  std::set<std::string> seen;
  for (const auto& b : list_of(cat, "brands")) {
    if (!b.is_string() && !b.is_object()) continue;
    std::string n = brand_name(b);
    // Names keep catalog order, and a repeated name is listed once.
    if (seen.insert(n).second) names.push_back(n);
  }
  cat["brand_names"] = names;
  cat["geoshield_lines"] = geoshield_lines(cat);

  // This comes after the films so that a hidden key can also reach a line that a shop film has
  // just created.
  for (const auto& h : hidden) apply_hidden_key(cat, h);

  st.merged = cat;
  return cat;
}

Json flatten_catalog(const StateLock& lock) {
  return flatten_catalog(lock, film_catalog_state(lock).merged);
}

namespace {

// The shop films by the brand, line and VLT they sit on, and which of them a catalog row took.
struct ShopFilms {
  // A reference to the caller's list, which must outlive this object and stay unchanged while the
  // indexes are in use.
  const Json& films;
  std::map<std::string, size_t> by_triple;
  // Runs parallel to films: entry i is set once a catalog row has been replaced by film i.
  std::vector<bool> taken;

  explicit ShopFilms(const Json& list) : films(list), taken(list.size(), false) {
    for (size_t i = 0; i < films.size(); ++i) {
      const Json& f = films[i];
      if (!f.is_object()) continue;
      // If two films share brand, line and VLT, the later index wins. The earlier film stays
      // untaken and gets its own row at the end.
      by_triple[film_triple(f.value("brand", Json()), f.value("line", Json()),
                            f.value("vlt", Json()))] = i;
    }
  }
};

// The rows of one catalog line, one per VLT (one with a null VLT when it has none). A shop film
// on the same brand, line and VLT takes the row's place.
void line_rows(const Json& brand, const Json& line, const std::set<std::string>& hidden,
               ShopFilms& shop, Json& rows) {
  Json bname = brand.value("name", Json(""));
  Json lname = line.value("name", Json(""));
  Json vlts = list_of(line, "vlts");
  // The null entry makes the loop below run once, so a line without VLTs still appears.
  if (vlts.empty()) vlts.push_back(nullptr);
  bool line_priced = line.contains("list_prices") && line["list_prices"].is_object() &&
                     !line["list_prices"].empty();
  Json kind = line.contains("kind") && !line["kind"].is_null() ? line["kind"] : Json("");
  Json handle = line.contains("handle") && !line["handle"].is_null() ? line["handle"] : Json("");
  const Json& line_sizes = list_of(line, "sizes");
  for (const auto& vlt : vlts) {
    auto hit = shop.by_triple.find(film_triple(bname, lname, vlt));
    if (hit != shop.by_triple.end()) {
      const Json& f = shop.films[hit->second];
      std::string fid = trim(as_text(f.value("id", Json())));
      // A film without an id cannot form a "c:" row id, so the catalog row is kept and the film is
      // left untaken.
      if (!fid.empty()) {
        shop.taken[hit->second] = true;
        const Json& fsizes = list_of(f, "sizes");
        Json price = f.value("list_price", Json());
        rows.push_back(
            Json{{"id", "c:" + fid},
                 {"brand", bname},
                 {"line", lname},
                 {"kind", f.contains("kind") && !_is_empty_value(f["kind"]) ? f["kind"] : kind},
                 {"vlt", f.contains("vlt") ? f["vlt"] : vlt},
                 {"sizes", fsizes.empty() ? line_sizes : fsizes},
                 {"list_price", price},
                 {"has_list_prices", line_priced || !price.is_null()},
                 {"hidden", flag(f, "hidden")},
                 {"custom", true},
                 {"handle", handle}});
        continue;
      }
    }
    std::string id = film_row_id(bname, lname, vlt);
    // A row is hidden by its own key, by its whole line, or by its VLT in the line's hidden VLTs.
    // The null VLT is not looked up there.
    bool is_hidden = hidden.count(_norm(id)) > 0 || flag(line, "hidden") ||
                     (!vlt.is_null() && list_has_vlt(list_of(line, "hidden_vlts"), vlt));
    rows.push_back(Json{{"id", id},
                        {"brand", bname},
                        {"line", lname},
                        {"kind", kind},
                        {"vlt", vlt},
                        {"sizes", line_sizes},
                        {"list_price", sample_price(line, vlt)},
                        {"has_list_prices", line_priced},
                        {"hidden", is_hidden},
                        {"custom", flag(line, "custom") || flag(brand, "custom")},
                        {"handle", handle}});
  }
}

// The row of a shop film that no catalog line took.
Json own_film_row(const Json& f) {
  // A film without an id gets the same kind of row id as a catalog line, so it can coincide with
  // an existing row; the id check in flatten_catalog then drops it.
  std::string fid = trim(as_text(f.value("id", Json())));
  Json vlt = f.value("vlt", Json());
  Json price = f.value("list_price", Json());
  Json kind = f.contains("kind") && !_is_empty_value(f["kind"]) ? f["kind"] : Json("custom");
  return Json{
      {"id", !fid.empty() ? "c:" + fid
                          : film_row_id(f.value("brand", Json()), f.value("line", Json()), vlt)},
      {"brand", f.value("brand", Json(""))},
      {"line", f.value("line", Json(""))},
      {"kind", kind},
      {"vlt", vlt},
      {"sizes", list_of(f, "sizes")},
      {"list_price", price},
      {"has_list_prices", !price.is_null()},
      {"hidden", flag(f, "hidden")},
      {"custom", true},
      {"handle", ""}};
}

}  // namespace

Json flatten_catalog(const StateLock& lock, const Json& cat) {
  const Json& custom = film_catalog_state(lock).custom;
  std::set<std::string> hidden;
  for (const auto& h : list_of(custom, "hidden")) hidden.insert(_norm(h));
  // The merged catalog's list adds the keys that come from overrides and hidden films to those the
  // shop stored directly.
  for (const auto& h : list_of(cat, "hidden")) hidden.insert(_norm(h));
  ShopFilms shop(list_of(custom, "films"));

  Json rows = Json::array();
  for (const auto& brand : list_of(cat, "brands")) {
    if (!brand.is_object()) continue;
    for (const auto& line : list_of(brand, "lines"))
      if (line.is_object()) line_rows(brand, line, hidden, shop, rows);
  }
  // Runs after all the lines, when the taken marks are complete. These rows come last, so on equal
  // ids the catalog row is kept.
  for (size_t i = 0; i < shop.films.size(); ++i)
    if (shop.films[i].is_object() && !shop.taken[i]) rows.push_back(own_film_row(shop.films[i]));

  // One row per id: the first wins.
  Json out = Json::array();
  std::set<std::string> ids;
  for (auto& r : rows)
    if (ids.insert(r["id"].get<std::string>()).second) out.push_back(std::move(r));
  return out;
}

Json catalog_payload(const StateLock& lock) {
  // The order is fixed: the reload puts the custom document into the state, the merge reads it
  // from there, and the rows need the merged catalog.
  Json custom = load_custom_catalog(lock);
  Json cat = merge_film_catalog(lock);
  Json rows = flatten_catalog(lock, cat);
  return Json{{"ok", true},
              {"catalog", cat},
              {"films", rows},
              {"custom", custom},
              {"technologies", film_technologies(lock, true)}};
}

Json film_technologies(const StateLock& lock, bool include_inactive) {
  Json custom = load_custom_catalog(lock);
  Json out = Json::array();
  for (const auto& t : list_of(custom, "technologies")) {
    if (!t.is_object() || trim(as_text(t.value("name", Json()))).empty()) continue;
    // An entry counts as inactive only when "active" is the boolean false; a missing or
    // non-boolean value leaves it in the list.
    if (!include_inactive && t.contains("active") && t["active"].is_boolean() &&
        !t["active"].get<bool>())
      continue;
    out.push_back(t);
  }
  return out;
}

// Turns the normalized name into an id of a-z, 0-9 and single dashes. A run of other characters
// just sets a mark, and the dash is written before the next kept character. So "nano ceramic +"
// gives "nano-ceramic", with no dash at either end.
std::string _technology_id(std::string_view name) {
  std::string n = _norm(name);
  std::string out;
  bool dash = false;
  for (char c : n) {
    if ((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')) {
      if (dash && !out.empty()) out += '-';
      dash = false;
      out += c;
    } else {
      dash = true;
    }
  }
  // A name with no usable character gets a random id, so the result is not empty.
  if (out.empty()) return "tech-" + uuid4_hex().substr(0, 8);
  return out;
}

// Reads sizes from a text such as "20, 40;;60", which gives "20", "40" and "60", or from a list.
// The fallback is used for an empty value or one of another type. A text of separators or a list
// of blanks gives an empty list instead, so callers must expect that.
Json _parse_sizes(const Json& val, const Json& fallback) {
  Json fb = fallback.is_array() ? fallback : Json::array();
  if (_is_empty_value(val) || (val.is_array() && val.empty())) return fb;
  Json out = Json::array();
  if (val.is_string()) {
    std::string piece;
    auto flush = [&] {
      std::string t = trim(piece);
      if (!t.empty()) out.push_back(t);
      piece.clear();
    };
    for (char c : val.get_ref<const std::string&>()) {
      if (c == ',' || c == ';')
        flush();
      else
        piece += c;
    }
    // The last size has no separator after it and would be lost without this.
    flush();
    return out;
  }
  if (val.is_array()) {
    for (const auto& v : val) {
      std::string t = trim(as_text(v));
      if (!t.empty()) out.push_back(t);
    }
    return out;
  }
  return fb;
}

// Returns the first brand whose normalized name matches. The result may be a plain string, so
// check for an object before reading lines from it. The pointer goes stale when the brand list
// grows.
const Json* find_brand(const Json& cat, const Json& name) {
  if (!cat.is_object() || !cat.contains("brands") || !cat["brands"].is_array()) return nullptr;
  std::string want = _norm(name);
  for (const auto& b : cat["brands"]) {
    if (!b.is_string() && !b.is_object()) continue;
    if (_norm(brand_name(b)) == want) return &b;
  }
  return nullptr;
}

Json* find_brand(Json& cat, const Json& name) {
  // Casting the const away is sound because cat itself is not const here; it lets both overloads
  // share one search.
  return const_cast<Json*>(find_brand(static_cast<const Json&>(cat), name));
}

const Json* find_line(const Json& brand, const Json& name) {
  // A brand stored as a plain name has no lines and gives null.
  if (!brand.is_object() || !brand.contains("lines") || !brand["lines"].is_array())
    return nullptr;
  std::string want = _norm(name);
  for (const auto& l : brand["lines"])
    if (l.is_object() && _norm(l.value("name", Json())) == want) return &l;
  return nullptr;
}

Json* find_line(Json& brand, const Json& name) {
  return const_cast<Json*>(find_line(static_cast<const Json&>(brand), name));
}

// Makes the id that ties rows, hidden keys and overrides together. For names already in normal
// form, "acme", "pro" and 35 give "b:acme|pro|35". Changing this format would cut stored keys off
// from their rows.
std::string film_row_id(const Json& brand, const Json& line, const Json& vlt,
                        const std::string& custom_id) {
  if (!custom_id.empty()) return "c:" + custom_id;
  return "b:" + _norm(brand) + "|" + _norm(line) + "|" + as_text(vlt);
}

Json lookup_size(const StateLock& lock, const std::string& size_id) {
  for (const auto& s : list_of(film_catalog_state(lock).merged, "sizes"))
    if (s.is_object() && s.contains("id") && as_text(s["id"]) == size_id &&
        !s["id"].is_null())
      return s;
  return nullptr;
}

Json lookup_suggested_list(const StateLock& lock, const Json& brand, const Json& line,
                           const Json& vlt_pct, const std::string& size_id) {
  // The word "custom" stands for no fixed size, so there is no list price to look up.
  if (size_id.empty() || size_id == "custom") return nullptr;
  const Json& cat = film_catalog_state(lock).merged;
  const Json* b = find_brand(cat, brand);
  if (!b) return nullptr;
  const Json* l = find_line(*b, line);
  if (!l || !l->contains("list_prices") || !(*l)["list_prices"].is_object()) return nullptr;
  const Json& prices = (*l)["list_prices"];
  // The VLT is cut to its whole part to match the stored keys: 35.6 with size "20" looks for
  // "35/20". If that is missing, or the VLT is not a number, the price stored for the size alone
  // is tried.
  if (auto v = read_number(vlt_pct)) {
    Json whole = _whole_or_float(std::trunc(*v));
    auto it = prices.find(as_text(whole) + "/" + size_id);
    if (it != prices.end()) return *it;
  }
  auto it = prices.find(size_id);
  if (it != prices.end()) return *it;
  return nullptr;
}

}  // namespace vm
