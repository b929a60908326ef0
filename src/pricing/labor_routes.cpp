// GET and POST /api/labor/suggest: the labor comparisons. Both answer 200 whatever the outside
// services do; the reply never changes the saved labor.
#include "app_shell/router.h"
#include "pricing/labor_suggest.h"
#include "pricing/pricing_routes.h"

namespace vm {
namespace {

constexpr const char* LABOR_QUERY_KEYS[] = {"vehicle", "piece_count", "pieces", "city",
                                            "zip",     "postal",      "shop_location",
                                            "lat",     "lon",         "radius_miles"};

Reply labor_get_route(const Request& req) {
  Json payload = Json::object();
  for (const char* k : LABOR_QUERY_KEYS) payload[k] = req.param(k);
  return json_reply(200, labor_suggest_payload(payload));
}

Reply labor_post_route(const Request& req) {
  return json_reply(200, labor_suggest_payload(req.payload));
}

}  // namespace

void register_labor_routes() {
  router().get("/api/labor/suggest", labor_get_route);
  router().post("/api/labor/suggest", labor_post_route);
}

}  // namespace vm
