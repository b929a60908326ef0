#include "app_shell/settings_routes.h"

#include <string>

#include "app_shell/router.h"
#include "app_shell/settings_rules.h"
#include "app_shell/settings_update.h"

namespace vm {
namespace {

// The rules' hooks for one save, bound to the lock holder of its first step.
SettingsSaveHooks save_hooks(const StateLock& lock) {
  const SettingsRoomHooks& room = settings_room_hooks();
  SettingsSaveHooks h;
  h.check_payment_link = room.check_payment_link;
  h.is_maker_link = room.is_maker_link;
  if (room.save_price_book)
    h.save_price_book = [&lock, &room](Json& record, const Json& book) {
      room.save_price_book(lock, record, book);
    };
  if (room.apply_branding)
    h.apply_branding = [&lock, &room](Json& record, const Json& body) {
      room.apply_branding(lock, record, body);
    };
  h.app_version = APP_VERSION;
  return h;
}

// The accepted save's reply: the view, then what the other rooms show of the settings.
Json saved_reply(const StateLock& lock, const std::string& hint) {
  const SettingsRoomHooks& room = settings_room_hooks();
  Json r{{"ok", true}, {"settings", settings_public(lock)}};
  if (room.terms_templates) r["invoice_terms_templates"] = room.terms_templates(lock);
  r["cloud"] = room.cloud_public ? room.cloud_public(lock) : settings_cloud_public(lock);
  if (room.job_cost) r["job_cost"] = room.job_cost(lock);
  if (!hint.empty()) r["hint"] = hint;
  return r;
}

// A refused save changes nothing (record, settings.json and credential store stay as they
// were), so the view in the refusal shows what is really saved.
Reply settings_route(const Request& req) {
  const Json& body = req.payload;
  Reply reply;
  std::string hint;
  update_settings(
      [&](const StateLock& lock, Json& record) {
        SettingsSave save = apply_settings_body(record, body, save_hooks(lock));
        if (!save.ok) {
          Json r{{"ok", false}};
          if (!save.code.empty()) r["code"] = save.code;
          r["error"] = save.error;
          if (save.with_view) r["settings"] = settings_public(lock);
          reply = json_reply(400, r);
          return false;
        }
        hint = save.hint;
        record = std::move(save.record);
        return true;
      },
      [&](const StateLock& lock) {
        const SettingsRoomHooks& room = settings_room_hooks();
        if (room.mirror_terms_templates && body.is_object() &&
            member(body, "invoice_terms_templates").is_object())
          room.mirror_terms_templates(lock);
        reply = json_reply(200, saved_reply(lock, hint));
      });
  return reply;
}

}  // namespace

void register_settings_routes() { router().post("/api/settings", settings_route); }

}  // namespace vm
