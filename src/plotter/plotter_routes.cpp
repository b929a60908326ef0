// Routes: GET/POST /api/plotter, POST /api/plotter/clear-queue (alias /api/plotter/clear),
// GET/POST /api/plotter/diagnose (alias /api/diagnose). Each runs print-system tools, so none
// holds the state lock except to read or save the settings.
#include "app_shell/router.h"
#include "core/text.h"
#include "plotter/diagnosis.h"
#include "plotter/monitor.h"
#include "plotter/plotter.h"
#include "plotter/register.h"
#include "plotter/settings.h"

namespace vm {
namespace {

Reply plotter_get_route(const Request&) { return json_reply(200, plotter_payload()); }

Reply plotter_post_route(const Request& req) {
  // The lock lasts only for this save. Building the payload may run tools or wait for a reading,
  // which must happen without it.
  with_state([&](const StateLock& lock) { update_plotter_settings(lock, req.payload); });
  // A changed queue name would miss the old reading by its key anyway; this covers a save that
  // keeps the same queue.
  refresh_plotter_status();
  Json reply = plotter_payload();
  reply["ok"] = true;
  return json_reply(200, reply);
}

Reply plotter_clear_route(const Request& req) {
  std::string queue;
  if (req.payload.is_object() && req.payload.contains("queue"))
    queue = trim(as_text(req.payload["queue"]));
  // An empty name, from a body without "queue" or one that is no object, makes the clear fall back
  // to the shop's queue.
  Json result = clear_selected_plotter_queue(queue, "manual");
  Json payload = plotter_payload();
  // "ok" is left out so that the clear's own result decides the reply. "plotter" is replaced: the
  // clear puts the connection status there, the payload the settings.
  for (const char* k : {"printer", "plotter_connected", "plotter_checking", "plotter_state",
                        "plotter_detail", "queues", "plotter"})
    result[k] = payload[k];
  // Gives 400 only when no queue resolved; failed clear steps still give 200 and are told in
  // "message" and "steps".
  return json_reply(result.value("ok", false) ? 200 : 400, result);
}

Reply diagnose_get_route(const Request& req) {
  return json_reply(200, plotter_diagnose(req.param("queue")));
}

Reply diagnose_post_route(const Request& req) {
  std::string queue;
  if (req.payload.is_object() && req.payload.contains("queue"))
    queue = as_text(req.payload["queue"]);
  return json_reply(200, plotter_diagnose(queue));
}

}  // namespace

void register_plotter_routes() {
  router().get("/api/plotter", plotter_get_route);
  router().post("/api/plotter", plotter_post_route);
  router().post("/api/plotter/clear-queue", plotter_clear_route);
  router().post("/api/plotter/clear", plotter_clear_route);
  router().get("/api/plotter/diagnose", diagnose_get_route);
  router().post("/api/plotter/diagnose", diagnose_post_route);
  router().get("/api/diagnose", diagnose_get_route);
  router().post("/api/diagnose", diagnose_post_route);
}

}  // namespace vm
