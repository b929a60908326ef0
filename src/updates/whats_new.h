// What's new: the notes of this version and what is coming, shown to the shop once per version.
// The lists are fixed in the program; the only state is the setting
// `last_seen_whats_new_version`, the version whose notes the shop dismissed.
#pragma once

#include <string>
#include <vector>

#include "app_shell/state.h"
#include "core/json.h"

namespace vm {

struct WhatsNewItem {
  const char* id;
  const char* title;
  const char* body;
};

// Newest first.
const std::vector<WhatsNewItem>& whats_new_items();
const std::vector<const char*>& whats_coming_items();

// {ok, version, seen_version, show, items, coming}: `show` is true exactly when the dismissed
// version differs from the running one as text (requires the state lock).
Json whats_new_payload(const StateLock&);

// Stores `version` (trimmed; the running version when empty) as dismissed and writes
// settings.json (a failed write is printed and otherwise ignored). Gives the payload. A change
// of the settings: it goes through update_settings, which takes the settings writer and the
// state lock itself, so the caller must NOT hold the state lock.
Json mark_whats_new_seen(const std::string& version);

}  // namespace vm
