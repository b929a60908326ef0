/*
 * Builds the labor comparison: labor amounts from saved estimates that resemble the job, and a
 * price found in a public web search for the area. labor_suggest_payload drives it in two stages.
 * Under the state lock it reads the settings, the current job and the estimate files; then it
 * unlocks and calls the geocoder and the search service, so a slow service does not hold the lock.
 * The place found by resolve_area feeds fetch_area_labor, which takes its price from
 * labor_prices_in_text. A failed outside call becomes a message in the reply, and the saved labor
 * is only read.
 */
#include "pricing/labor_suggest.h"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <filesystem>

#include "app_shell/outgoing.h"
#include "app_shell/settings_store.h"
#include "core/fs.h"
#include "core/numbers.h"
#include "core/text.h"
#include "kits/job_state.h"

namespace vm {
namespace {

namespace fs = std::filesystem;

constexpr auto GEOCODER_TIMEOUT = std::chrono::seconds(6);
constexpr auto SEARCH_TIMEOUT = std::chrono::seconds(8);
constexpr size_t MAX_SERVICE_BYTES = 2'000'000;
// Related topics read from a search answer.
constexpr size_t MAX_TOPICS = 6;

std::string text_of(const Json& obj, const char* key) { return trim(as_text(member(obj, key))); }

// 0 and false are not blank, so a request that sends them overrides the fallback value.
bool blank(const Json& v) {
  return v.is_null() || (v.is_string() && trim(v.get<std::string>()).empty());
}

// Letters, digits and "-._~" stay; every other byte is "%XX" (a blank is "%20").
std::string percent_encode(std::string_view s) {
  static const char* HEX = "0123456789ABCDEF";
  std::string out;
  for (char c : s) {
    // isalnum is undefined for negative values, and a plain char may be negative for UTF-8 bytes.
    // The unsigned byte also gives the two hex digits: 0xC3 becomes "%C3" from 12 and 3.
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

// Degrees as a plain decimal number (no exponent), at most seven decimals.
std::string degrees_text(double v) {
  // The fixed format is trimmed from the right: 41.5 goes from "41.5000000" to "41.5", and 40 from
  // "40.0000000" over "40." to "40". A tiny negative value ends as "-0", which is turned into "0".
  std::string t = fmt::format("{:.7f}", v);
  while (!t.empty() && t.back() == '0') t.pop_back();
  if (!t.empty() && t.back() == '.') t.pop_back();
  return t == "-0" ? "0" : t;
}

// "$150" with no decimals, ties to the even dollar like all money rounding.
std::string whole_dollars(double v) { return fmt::format("{:.0f}", round_half_even(v, 0)); }

HttpLimits limits_of(std::chrono::milliseconds t) {
  HttpLimits l;
  l.timeout = t;
  l.max_bytes = MAX_SERVICE_BYTES;
  return l;
}

// The reply's JSON, or nullopt for a failed call, an error status or a cut or unreadable body.
std::optional<Json> service_json(const LaborServices& s, const std::string& url,
                                 std::chrono::milliseconds timeout) {
  HttpResponse r = http_get(s.setup, url, limits_of(timeout));
  // A cut body is refused before parsing, so a partial answer is never mistaken for a whole one.
  if (!r.success() || r.truncated) return std::nullopt;
  return parse_json(r.body);
}

// The base address of the geocoder: the setting may name one of its endpoints.
std::string geocoder_base(std::string url) {
  // Trailing slashes go first, or the endpoint names would not match at the end: ".../geo/search/"
  // becomes ".../geo". resolve_area appends its own "/search" or "/reverse".
  url = trim(url);
  while (!url.empty() && url.back() == '/') url.pop_back();
  for (std::string_view end : {"/search", "/reverse"})
    if (url.size() >= end.size() && url.compare(url.size() - end.size(), end.size(), end) == 0)
      url.resize(url.size() - end.size());
  return url;
}

std::string search_url(const std::string& base, const std::string& q) {
  std::string url = trim(base);
  // A base that already carries a query is extended with "&". Otherwise the query starts after a
  // slash, so ".../find" becomes ".../find/?q=" and ".../find/" gets just the "?".
  if (url.find('?') != std::string::npos)
    url += '&';
  else
    url += url.empty() || url.back() != '/' ? "/?" : "?";
  return url + "q=" + percent_encode(q) + "&format=json&no_html=1&no_redirect=1";
}

// The record's lines: `line_items`, or `lines` when that is missing or empty.
const Json* lines_of(const Json& rec) {
  // The pointer leads into rec, which must outlive it. An empty line_items array is still returned
  // when there is no lines array; null means that neither is an array.
  const Json& items = member(rec, "line_items");
  if (items.is_array() && !items.empty()) return &items;
  const Json& lines = member(rec, "lines");
  if (lines.is_array()) return &lines;
  return items.is_array() ? &items : nullptr;
}

// The number of pieces a record lists, 0 when it lists none.
long long record_piece_count(const Json& rec) {
  const Json& p = member(rec, "pieces");
  if (p.is_array()) return static_cast<long long>(p.size());
  if (p.is_number()) {
    double n = p.get<double>();
    // The range is tested before the cast, because converting NaN or infinity to an integer is
    // undefined. A fraction is dropped, so 2.7 counts as 2.
    return std::isfinite(n) && n > 0 ? static_cast<long long>(n) : 0;
  }
  return 0;
}

// A count given as a whole number (6, "6", 6.0), else nullopt.
std::optional<long long> whole_count(const Json& v) {
  auto n = read_number(v);
  // The limit keeps the cast in range, and NaN fails the floor comparison because it never equals
  // itself. 6.5 and true are refused.
  if (!n || v.is_boolean() || std::floor(*n) != *n || std::fabs(*n) > 1e9) return std::nullopt;
  return static_cast<long long>(*n);
}

Json no_place_result(const char* message) {
  return Json{{"ok", false}, {"suggested", nullptr}, {"label", "Suggested"}, {"message", message}};
}

Json failed_result(const std::string& place, const std::string& message) {
  return Json{{"ok", false},
              {"suggested", nullptr},
              {"place", place},
              {"label", "Suggested"},
              {"message", message}};
}

}  // namespace

// Gives the amount of the first line whose text contains "labor" or "install" and whose amount is
// a number. Later labor lines are not added to it. The text comes from desc, else description,
// else name, and a substring is enough, so "Installation" matches too.
std::optional<double> estimate_labor_amount(const Json& rec) {
  const Json* lines = lines_of(rec);
  if (!lines) return std::nullopt;
  for (const Json& line : *lines) {
    if (!line.is_object()) continue;
    std::string words = as_text(member(line, "desc"));
    if (words.empty()) words = as_text(member(line, "description"));
    if (words.empty()) words = as_text(member(line, "name"));
    words = lower(words);
    if (words.find("labor") == std::string::npos && words.find("install") == std::string::npos)
      continue;
    Json amount = _money(member(line, "amount"));
    // A labor line without a usable amount does not end the search; the next one may have it.
    if (amount.is_number()) return amount.get<double>();
  }
  return std::nullopt;
}

// Only two radii exist: 100 stays 100, and everything else becomes 150, such as 50, 200 or
// unreadable text. The setting counts only when the request leaves the field blank; an unreadable
// request gives 150 even if the setting is 100.
int labor_radius_miles(const Json& payload, const Json& setting) {
  const Json& asked = member(payload, "radius_miles");
  const Json& v = blank(asked) ? setting : asked;
  auto n = read_number(v);
  long long miles = n && std::fabs(*n) < 1e9 ? static_cast<long long>(*n) : 150;
  return miles == 100 ? 100 : 150;
}

// Lists saved estimates that have a labor amount and match by vehicle or by number of pieces, up
// to limit rows. Files that are unreadable, are not JSON objects or have no labor amount are
// passed over and do not use up the limit.
Json similar_jobs(const StateLock& lock, const std::string& vehicle_in, const Json& piece_count,
                  int limit) {
  Json rows = Json::array();
  const Job& job = current_job(lock);
  std::string vehicle = _norm(vehicle_in.empty() ? job.vehicle : vehicle_in);
  // The selected pieces count when there are any, else all placed ones.
  long long job_pieces = job.selected.is_array() && !job.selected.empty()
                             ? static_cast<long long>(job.selected.size())
                             : static_cast<long long>(job.placed.size());
  long long selected = job.selected.is_array() ? static_cast<long long>(job.selected.size()) : 0;
  long long count = job_pieces;
  // A count that is given but is not a whole number falls back to the size of the selection. If
  // that is 0, matching by pieces is off.
  if (!blank(piece_count)) count = whole_count(piece_count).value_or(selected);

  std::error_code ec;
  fs::path dir = data_file("estimates");
  if (!fs::is_directory(dir, ec)) return rows;
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(dir, ec)) {
    std::string name = e.path().filename().string();
    if (e.path().extension() == ".json") names.push_back(name);
  }
  // Sorting through reverse iterators puts the names in descending order. For names built on a
  // date, like EST-YYYYMMDD-HHMMSS, the newest come first, so the limit keeps the latest jobs.
  std::sort(names.rbegin(), names.rend());
  for (const std::string& name : names) {
    if (static_cast<int>(rows.size()) >= limit) break;
    auto bytes = read_file(dir / name);
    if (!bytes) continue;
    auto rec = parse_json(*bytes);
    if (!rec || !rec->is_object()) continue;
    auto labor = estimate_labor_amount(*rec);
    if (!labor) continue;
    std::string theirs = _norm(member(*rec, "vehicle"));
    // One text containing the other is enough, as "honda civic" does inside "2021 honda civic".
    // Both must be non-empty, because an empty string is found in every text and would match all
    // records.
    bool by_vehicle = !vehicle.empty() && !theirs.empty() &&
                      (vehicle.find(theirs) != std::string::npos ||
                       theirs.find(vehicle) != std::string::npos);
    long long pieces = record_piece_count(*rec);
    // A job of 6 pieces matches records of 4 to 8. A zero on either side means unknown and matches
    // nothing.
    bool by_pieces = count != 0 && pieces > 0 && std::llabs(pieces - count) <= 2;
    if (!by_vehicle && !by_pieces) continue;
    rows.push_back(Json{{"id", as_text(member(*rec, "id"))},
                        {"vehicle", as_text(member(*rec, "vehicle"))},
                        {"piece_count", pieces},
                        {"labor", *labor},
                        {"total", member(*rec, "total")},
                        {"created", member(*rec, "created")},
                        {"match", by_vehicle ? "vehicle" : "pieces"}});
  }
  return rows;
}

// Gathers what the outside calls need while the lock is held, so that they can run after it is
// released.
LaborServices labor_services(const StateLock& lock) {
  const ShopSettings& s = shop_settings(lock);
  return LaborServices{geocoder_base(s.service_url("geocoder_url")),
                       s.service_url("web_search_url"), shop_http_setup()};
}

// Looks behind each "$" for two to four digits with up to two decimals and keeps amounts from 40
// to 2500, both included, in text order. "$ 85.50" gives 85.5, while "$7" and "$12345" are dropped
// for their digit count.
std::vector<double> labor_prices_in_text(std::string_view t) {
  std::vector<double> out;
  auto digit = [&](size_t i) { return i < t.size() && t[i] >= '0' && t[i] <= '9'; };
  for (size_t i = t.find('$'); i != std::string_view::npos; i = t.find('$', i + 1)) {
    size_t p = i + 1;
    while (p < t.size() && (t[p] == ' ' || t[p] == '\t')) ++p;
    size_t start = p;
    while (digit(p)) ++p;
    size_t n = p - start;
    // "$1,200" ends here as well, since only one digit stands before the comma.
    if (n < 2 || n > 4) continue;
    // "$150,000" is no price of 150.
    if (p + 1 < t.size() && t[p] == ',' && digit(p + 1)) continue;
    size_t end = p;
    // The point counts only when a digit follows, so "$150." at the end of a sentence still reads
    // 150. end first takes in one decimal and then a second if there is one.
    if (p < t.size() && t[p] == '.' && digit(p + 1)) {
      end = p + 2;
      if (digit(end)) ++end;
    }
    auto v = parse_number_text(t.substr(start, end - start));
    if (v && *v >= 40.0 && *v <= 2500.0) out.push_back(*v);
  }
  return out;
}

// Names the area to search for. Coordinates are used only as a pair and go before the typed city
// and ZIP. When the geocoder fails or finds no name, the typed text is returned as it is; nullopt
// means there was no such text to fall back on.
std::optional<std::string> resolve_area(const LaborServices& s, const std::string& city,
                                        const std::string& zip_code, std::optional<double> lat,
                                        std::optional<double> lon) {
  std::string query = trim(city);
  if (!trim(zip_code).empty()) query += (query.empty() ? "" : " ") + trim(zip_code);
  auto fallback = [&]() -> std::optional<std::string> {
    if (query.empty()) return std::nullopt;
    return query;
  };
  if (lat && lon) {
    auto reply = service_json(s, s.geocoder_base + "/reverse?format=json&lat=" +
                                     degrees_text(*lat) + "&lon=" + degrees_text(*lon),
                              GEOCODER_TIMEOUT);
    if (!reply || !reply->is_object()) return fallback();
    const Json& a = member(*reply, "address");
    std::string town;
    // The first filled key of the four names the settlement, so a village without a city entry
    // still gets a name. With "Avon", "Ohio" and "44011" the place reads "Avon, Ohio, 44011";
    // empty parts leave no stray comma.
    for (const char* k : {"city", "town", "village", "hamlet"})
      if (town.empty()) town = text_of(a, k);
    std::string place;
    for (const std::string& part : {town, text_of(a, "state"), text_of(a, "postcode")})
      if (!part.empty()) place += (place.empty() ? "" : ", ") + part;
    if (place.empty()) place = text_of(*reply, "display_name");
    if (!place.empty()) return place;
    return fallback();
  }
  // Reached without a full pair of coordinates, so with no typed text there is nothing to look up.
  if (query.empty()) return std::nullopt;
  auto reply = service_json(
      s, s.geocoder_base + "/search?format=json&limit=1&q=" + percent_encode(query),
      GEOCODER_TIMEOUT);
  if (!reply || !reply->is_array()) return query;
  if (!reply->empty()) {
    std::string name = text_of((*reply)[0], "display_name");
    if (!name.empty()) return name;
  }
  return query;
}

// Searches the web for the place's tint cost and reads a price from the answer's text. Each
// failure gives ok false and a null suggested with a message, so callers must test ok before using
// the amount.
Json fetch_area_labor(const LaborServices& s, const std::optional<std::string>& place) {
  if (!place) return no_place_result("Enter a city or ZIP, or allow location.");
  auto reply = service_json(s, search_url(s.search_base, "average window tint installation cost " + *place),
                            SEARCH_TIMEOUT);
  if (!reply || !reply->is_object())
    return failed_result(*place, "Could not fetch a public average for " + *place +
                                     ". Your labor number was left unchanged.");
  std::string text;
  auto add = [&](const Json& v) {
    if (v.is_string() && !v.get<std::string>().empty())
      text += (text.empty() ? "" : " ") + v.get<std::string>();
  };
  // The order matters because the first price found wins: a price in the abstract goes before one
  // in the related topics.
  add(member(*reply, "AbstractText"));
  add(member(*reply, "Answer"));
  add(member(*reply, "Definition"));
  const Json& topics = member(*reply, "RelatedTopics");
  if (topics.is_array())
    for (size_t i = 0; i < topics.size() && i < MAX_TOPICS; ++i)
      if (topics[i].is_object()) add(member(topics[i], "Text"));
  std::vector<double> prices = labor_prices_in_text(text);
  if (prices.empty())
    return failed_result(*place, "No public average tint-install price found for " + *place +
                                     ". Your labor number was left unchanged.");
  // This is the first price in the text, not a mean of those found.
  double suggested = prices.front();
  return Json{{"ok", true},
              {"suggested", suggested},
              {"place", *place},
              {"label", "Suggested"},
              {"source", "public web snippet"},
              {"message", "Suggested $" + whole_dollars(suggested) + " from a public average for " +
                              *place + ". Apply to use it \u2014 your saved labor was not changed."}};
}

Json labor_suggest_payload(const Json& payload_in) {
  // Anything but an object is read as an empty one. The reference keeps the temporary alive to the
  // end of the function, which piece_count below relies on.
  const Json& p = payload_in.is_object() ? payload_in : Json::object();
  std::string vehicle = text_of(p, "vehicle");
  const Json& piece_count = blank(member(p, "piece_count")) ? member(p, "pieces") : member(p, "piece_count");
  std::string city = text_of(p, "city");
  std::string zip = text_of(p, "zip");
  if (zip.empty()) zip = text_of(p, "postal");

  // Prepare, locked: the settings, the job and the estimates folder.
  StateLock lock = lock_state();
  const ShopSettings& settings = shop_settings(lock);
  if (vehicle.empty()) vehicle = current_job(lock).vehicle;
  std::string shop_location = text_of(p, "shop_location");
  if (shop_location.empty()) shop_location = trim(settings.shop_location());
  // The shop's location steps in only when the request names neither a city nor a ZIP.
  if (city.empty() && zip.empty() && !shop_location.empty()) {
    std::string squeezed;
    for (char c : shop_location)
      if (c != '-' && c != ' ') squeezed += c;
    // Dashes and blanks are ignored, so "12345-6789" counts as a ZIP, while "Austin 78701" has
    // letters and goes into city.
    bool zip_like = shop_location.size() >= 5 && !squeezed.empty() &&
                    std::all_of(squeezed.begin(), squeezed.end(),
                                [](char c) { return c >= '0' && c <= '9'; });
    (zip_like ? zip : city) = shop_location;
  }
  auto coordinate = [&](const char* key, const char* setting) -> std::optional<double> {
    const Json& v = blank(member(p, key)) ? settings.value(setting) : member(p, key);
    auto n = read_number(v);
    // A boolean is no coordinate, even if it could be read as a number.
    if (v.is_boolean()) return std::nullopt;
    return n;
  };
  std::optional<double> lat = coordinate("lat", "shop_lat");
  std::optional<double> lon = coordinate("lon", "shop_lon");
  int miles = labor_radius_miles(p, settings.value("labor_radius_miles"));
  double saved = _num(settings.labor(), DEFAULT_SAVED_LABOR);
  Json rows = similar_jobs(lock, vehicle, piece_count, LABOR_SIMILAR_LIMIT);
  LaborServices services = labor_services(lock);
  // Everything taken from the shared state must be read above this line; settings refers to that
  // state and must not be used after the unlock.
  lock.unlock();

  // The outside calls, unlocked.
  Json area;
  std::optional<std::string> place;
  // A single coordinate is enough to get here, but resolve_area ignores it and then needs a city
  // or ZIP.
  if (!city.empty() || !zip.empty() || lat || lon) {
    place = resolve_area(services, city, zip, lat, lon);
    area = fetch_area_labor(services, place);
    std::string where = place && !place->empty() ? *place : "shop location";
    // Replaces the message of fetch_area_labor with one that names the radius. The radius goes
    // into the wording and the reply; neither outside call receives it.
    area["message"] =
        truthy(member(area, "ok"))
            ? "Suggested $" + whole_dollars(area["suggested"].get<double>()) +
                  " from a public average within " + std::to_string(miles) + " miles of " + where +
                  ". Apply to use it \u2014 your saved labor was not changed."
            : "No public average tint-install price found within " + std::to_string(miles) +
                  " miles of " + where + ". Your labor number was left unchanged.";
  } else {
    area = no_place_result("");
    area["message"] = "Set shop location in Admin. Comparison radius is " + std::to_string(miles) +
                      " miles. Your labor number was left unchanged.";
  }
  // The resolved place, else the shop's location, else null.
  Json place_json = place ? Json(*place) : (shop_location.empty() ? Json() : Json(shop_location));
  // The outer ok is true even when no price was found; area carries its own ok for that.
  return Json{{"ok", true},
              {"saved_labor", saved},
              {"similar_jobs", rows},
              {"area", area},
              {"place", place_json},
              {"shop_location", shop_location},
              {"radius_miles", miles}};
}

}  // namespace vm
