#include "updates/updates_routes.h"

#include "app_shell/router.h"
#include "core/text.h"
#include "updates/apply_updates.h"
#include "updates/update_check.h"
#include "updates/update_progress.h"
#include "updates/whats_new.h"

namespace vm {
namespace {

// The check goes to the network: the shop state is read first, then the lock is let go.
Reply check_route(const Request& req) {
  const bool include_app = _updates_scope_include_app(
      req.method == "POST" ? req.payload : Json::object(), req.query);
  CheckContext ctx = with_state([](const StateLock& lock) { return prepare_update_check(lock); });
  return json_reply(200, _run_updates_check(ctx, include_app));
}

// prepare (locked) -> downloads (unlocked) -> commit (locked). One update at a time.
Reply apply_route(const Request&) {
  UpdateRun run(update_progress());
  if (!run.started()) return json_reply(200, update_running_reply());
  CheckContext ctx = with_state([](const StateLock& lock) { return prepare_update_check(lock); });
  ApplyPlan plan = prepare_apply(ctx, update_progress());
  Json reply = plan.reply;
  if (plan.commit) {
    update_progress().stage("merging", "Merging the kit catalog");
    reply = with_state([&](const StateLock& lock) { return commit_apply(lock, plan); });
  }
  plan.staging.reset();
  const bool ok = truthy(member(reply, "ok"));
  run.finish(ok, as_text(member(reply, ok ? "message" : "error")));
  return json_reply(200, reply);
}

Reply progress_route(const Request&) {
  return json_reply(200, Json{{"ok", true}, {"progress", update_progress().to_json()}});
}

Reply whats_new_route(const Request&) {
  StateLock lock = lock_state();
  return json_reply(200, whats_new_payload(lock));
}

Reply whats_new_seen_route(const Request& req) {
  // A settings change: update_settings takes the locks itself.
  return json_reply(200, mark_whats_new_seen(as_text(member(req.payload, "version"))));
}

}  // namespace

void register_updates_routes() {
  router().any("/api/updates/check", check_route);
  router().post("/api/updates/apply", apply_route);
  router().get("/api/updates/progress", progress_route);
  router().get("/api/whats-new", whats_new_route);
  router().post("/api/whats-new/seen", whats_new_seen_route);
}

}  // namespace vm
