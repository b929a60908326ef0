/*
 * Serves the two requests that change the shop's own kits. Each handler first changes the catalog,
 * then has nest_reply_released build the answer through a callback that reads the current job
 * under the lock. Functions added at start-up can extend the import answer before it is sent.
 */
#include "kits/kit_import_routes.h"

#include <vector>

#include "app_shell/router.h"
#include "core/text.h"
#include "kits/catalog.h"
#include "kits/job_state.h"
#include "kits/kit_import.h"
#include "kits/nest_fields.h"

namespace vm {
namespace {

// Built on first use, so registering works whatever the order in which other files start up.
std::vector<std::function<void(const StateLock&, Json&)>>& extensions() {
  static std::vector<std::function<void(const StateLock&, Json&)>> list;
  return list;
}

Json notes_json(const std::vector<std::string>& notes) {
  Json out = Json::array();
  for (const auto& n : notes) out.push_back(n);
  return out;
}

// The uploads are decoded, converted and parsed without the state lock; the lock is held to
// move the staged files into the kit's folder and change the catalog.
Reply import_route(const Request& req) {
  // A refused request throws here, before the lock is taken or the catalog touched.
  StagedKitImport staged = stage_kit_import(req.payload);
  StateLock lock = lock_state();
  KitImportResult result = commit_kit_import(lock, std::move(staged));
  Json reply = nest_reply_released(lock, [&](const StateLock& l) {
    const Job& job = current_job(l);
    Json head{{"ok", true},
              {"kit", result.kit},
              {"replaced", result.replaced},
              {"notes", notes_json(result.notes)},
              {"kits", kit_summaries(l)},
              {"kit_id", job.kit_id},
              {"vehicle", job.vehicle},
              {"packages", Json::array()}};
    // Runs in order of registration, so a later function sees what earlier ones put in the reply.
    // The kit is already committed here.
    for (const auto& fn : extensions()) fn(l, head);
    return head;
  });
  return json_reply(200, reply);
}

Reply delete_route(const Request& req) {
  StateLock lock = lock_state();
  Json kits = delete_kit(lock, as_text(member(req.payload, "id")));
  std::string kit_id, vehicle;
  // The callback fills kit_id and vehicle by reference, so they hold the job's values only once
  // this call has returned.
  Json reply = nest_reply_released(lock, [&](const StateLock& l) {
    kit_id = current_job(l).kit_id;
    vehicle = current_job(l).vehicle;
    return Json{{"ok", true}, {"kits", kits}};
  });
  // kit_id and vehicle follow the NestFields.
  reply["kit_id"] = kit_id;
  reply["vehicle"] = vehicle;
  return json_reply(200, reply);
}

}  // namespace

void add_kit_import_extension(std::function<void(const StateLock&, Json& reply)> fn) {
  extensions().push_back(std::move(fn));
}

void register_kit_import_routes() {
  router().post("/api/kits/import", import_route);
  router().post("/api/kits/delete", delete_route);
}

}  // namespace vm
