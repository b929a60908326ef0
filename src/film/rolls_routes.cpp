/*
 * Answers the HTTP requests for the roll inventory. Handlers take the state lock, let the roll
 * functions make the change, and put copies of the records in the reply. Creating, selecting and
 * deleting end in renested_reply, which lays a tight nest with the lock released; an update does
 * so only when the job's roll width changed. Weighing leaves the nest alone and replies under the
 * lock.
 */
#include "film/rolls_routes.h"

#include "app_shell/errors.h"
#include "app_shell/router.h"
#include "core/numbers.h"
#include "core/text.h"
#include "film/roll_weigh.h"
#include "film/rolls.h"
#include "kits/nest_fields.h"

namespace vm {
namespace {

// `head` followed by the NestFields.
Reply nest_reply(const StateLock& lock, Json head) {
  return json_reply(200, with_nest_fields(lock, std::move(head)));
}

// The same after a route that made a roll active: a tight nest is laid first, without the lock
// (nest_tight_released), and the reply is written without it.
Reply renested_reply(StateLock& lock, Json head) {
  nest_tight_released(lock);
  // `head` holds copies made before the lock was given up, so a change by another request in the
  // meantime cannot alter the roll reported here.
  return json_reply(200, nest_reply_released(lock, [&](const StateLock&) { return head; }));
}

Reply rolls_route(const Request&) {
  StateLock lock = lock_state();
  return json_reply(200, Json{{"ok", true},
                              {"rolls", rolls_state(lock).rolls},
                              {"active_roll", active_roll_value(lock)}});
}

Reply rolls_create_route(const Request& req) {
  StateLock lock = lock_state();
  Json roll = create_roll(lock, req.payload);
  return renested_reply(lock, Json{{"ok", true}, {"roll", roll}});
}

Reply rolls_select_route(const Request& req) {
  std::string id = trim(as_text(member(req.payload, "id")));
  if (id.empty()) throw UserError("id required.");
  StateLock lock = lock_state();
  set_active_roll(lock, id, true);
  // set_active_roll changes memory only, so the choice would be lost at the next start without
  // this save.
  save_rolls(lock);
  return renested_reply(lock, Json{{"ok", true}});
}

Reply rolls_update_route(const Request& req) {
  StateLock lock = lock_state();
  // update_roll touches the job's width only for the active roll, so comparing it before and after
  // tells whether the nest was laid again. A new price or note takes the plain reply.
  const double width_before = current_job(lock).roll_width_in;
  Json roll = update_roll(lock, req.payload);
  Json head{{"ok", true}, {"roll", roll}};
  if (current_job(lock).roll_width_in != width_before) return renested_reply(lock, std::move(head));
  return nest_reply(lock, std::move(head));
}

Reply rolls_delete_route(const Request& req) {
  StateLock lock = lock_state();
  delete_roll(lock, as_text(member(req.payload, "id")));
  return renested_reply(lock, Json{{"ok", true}});
}

Reply rolls_weigh_route(const Request& req) {
  const Json& p = req.payload;
  StateLock lock = lock_state();
  std::string id = trim(as_text(member(p, "id")));
  // The pointer leads into the roll list and stays good because the lock is held and the list
  // keeps its entries throughout.
  Json* roll = id.empty() ? active_roll(lock) : find_roll(lock, id);
  if (!roll) throw UserError("Unknown roll.");
  Json weigh = apply_weigh(*roll, member(p, "grams"), member(p, "core_weight_g"),
                           member(p, "full_weight_g"), member(p, "mil"));
  Json changed = *roll;
  save_rolls(lock);
  return nest_reply(lock, Json{{"ok", true}, {"weigh", weigh}, {"roll", changed}});
}

}  // namespace

void register_roll_routes() {
  router().get("/api/rolls", rolls_route);
  router().post("/api/rolls", rolls_create_route);
  router().post("/api/rolls/select", rolls_select_route);
  router().post("/api/rolls/update", rolls_update_route);
  router().post("/api/rolls/delete", rolls_delete_route);
  router().post("/api/rolls/weigh", rolls_weigh_route);
}

}  // namespace vm
