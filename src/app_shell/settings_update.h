// Changes of the settings record that may touch its secrets, the hooks other rooms give the
// settings, and the public view that leaves the back end.
#pragma once

#include <functional>
#include <string_view>

#include "app_shell/settings_rules.h"
#include "app_shell/state.h"
#include "core/json.h"

namespace vm {

// What other rooms add to the settings. Each hook is set once while the modules register
// (before the start-up runs) and only read afterwards; an empty hook skips its part. Hooks
// that take the lock holder run under the state lock.
struct SettingsRoomHooks {
  // The shop payment-link rule of the invoice document (step 1 of a save).
  std::function<PaymentLinkCheck(std::string_view)> check_payment_link;
  // The invoice document's test for the maker's own checkout links (the Stripe secret key).
  MakerLinkTest is_maker_link;
  // The price book save: puts the price book into the record; may throw UserError to refuse.
  std::function<void(const StateLock&, Json& record, const Json& price_book)> save_price_book;
  // The branding update, given the whole body: changes the record; throws UserError to refuse.
  std::function<void(const StateLock&, Json& record, const Json& body)> apply_branding;
  // The effective branding fields shown in the public view instead of the stored ones.
  std::function<Json(const StateLock&, const Json& record)> branding_view;
  // Runs after each committed save: copies of settings kept elsewhere (the terms templates).
  std::function<void(const StateLock&)> mirror_terms_templates;
  // Reply fields of a save: the merged terms templates, the public cloud settings, the job cost.
  std::function<Json(const StateLock&)> terms_templates;
  std::function<Json(const StateLock&)> cloud_public;
  std::function<Json(const StateLock&)> job_cost;
};
SettingsRoomHooks& settings_room_hooks();

// The public cloud values while no cloud room gives its own: {"url", "anon_key",
// "portal_configured"}, the address and key from the settings (trimmed), else the built-in.
Json settings_cloud_public(const StateLock&);

// The masked view of the settings (`/api/state` field "settings" and the settings replies):
// no secret value, "…_set" flags, the effective branding and `credential_store` (requires the
// state lock; calls no credential store).
Json settings_public(const StateLock&);

// One change of the settings record that may touch its secrets, made so that no credential-
// store call runs under the state lock and two changes never interleave:
//   1. Under the lock, `change` edits a copy of the current record; it returns false to change
//      nothing, and the call ends there.
//   2. Without the lock, each secret whose value the change made different is written to the
//      credential store (a blank one is erased). When the store fails, the secrets written so
//      far are put back and std::runtime_error is thrown (its text names the key, never the
//      value): nothing changed.
//   3. Under the lock, the keys the change touched are laid over the record as it is now (a
//      key that another writer changed meanwhile keeps its new value), settings.json is
//      written, then `committed` runs (to build a reply). A failed write throws after the
//      record in memory changed (the secrets are stored already, so memory follows them).
// Changes run one at a time (a mutex of their own, always taken before the state lock).
// Requires that the caller does NOT hold the state lock.
void update_settings(const std::function<bool(const StateLock&, Json& record)>& change,
                     const std::function<void(const StateLock&)>& committed);

}  // namespace vm
