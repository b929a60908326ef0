// Labor suggestions: the shop's own earlier jobs that resemble the current one, with the labor
// charged on each, and a public average install price for the shop's area (the place from the
// geocoder, the price from a public web-search answer). Every number offered comes from a
// stored estimate or from a public text; nothing here ever changes the saved labor.
//
// Text from the public services is plain text in the replies: whoever shows it escapes it.
#pragma once

#include <optional>
#include <string>

#include "app_shell/state.h"
#include "core/http_client.h"
#include "core/json.h"

namespace vm {

inline constexpr int LABOR_SIMILAR_LIMIT = 8;
inline constexpr double DEFAULT_SAVED_LABOR = 75.0;

// The labor amount of a record: the amount, rounded to cents, of the first line whose text
// (lower-cased) holds "labor" or "install" and whose amount reads as money; nullopt without one.
std::optional<double> estimate_labor_amount(const Json& rec);

// 100 or 150: the request's `radius_miles` when given, else the setting (150 when unreadable).
int labor_radius_miles(const Json& payload, const Json& setting);

// The similar job rows ({"id", "vehicle", "piece_count", "labor", "total", "created",
// "match"}), newest file name first, at most `limit`. An empty `vehicle` means the current
// job's; a null or empty `piece_count` the job's selected (else placed) pieces, as does a count
// that is not a whole number. Reads the estimates folder (requires the state lock).
Json similar_jobs(const StateLock&, const std::string& vehicle, const Json& piece_count,
                  int limit = LABOR_SIMILAR_LIMIT);

// Where the two public services are and who calls them; read under the lock, used without it.
struct LaborServices {
  std::string geocoder_base;  // without "/search" or "/reverse"
  std::string search_base;
  HttpSetup setup;
};
LaborServices labor_services(const StateLock&);

// The dollar amounts of 40 to 2500 in a text, in the order found ("$150", "$ 180.50"). A figure
// that goes on ("$25000", "$150,000") is not read as a shorter one.
std::vector<double> labor_prices_in_text(std::string_view text);

// The place name of a city, ZIP code or coordinates, through the geocoder; the query text
// when the service fails; nullopt without any of them. Blocking: call WITHOUT the state lock.
std::optional<std::string> resolve_area(const LaborServices&, const std::string& city,
                                        const std::string& zip_code, std::optional<double> lat,
                                        std::optional<double> lon);

// The area result for a place: {"ok", "suggested", "place", "label", "source", "message"}.
// Blocking: call WITHOUT the state lock.
Json fetch_area_labor(const LaborServices&, const std::optional<std::string>& place);

// The whole suggestion reply for a request (GET query keys or the POST body as one object).
// Takes the state lock itself for the settings, the job and the estimates folder, and makes the
// outside calls without it: call WITHOUT the lock.
Json labor_suggest_payload(const Json& payload);

}  // namespace vm
