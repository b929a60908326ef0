// Applying a pattern update: the full check, the downloads of the published kit files, catalog
// and film catalog into a staging folder of the data folder (never the program folder), then,
// once every download checked out, the files renamed into place, the published catalog merged
// into the shop's and the catalogs and the current kit read again.
//
// Thread rule: prepare_apply goes to the network and must run WITHOUT the state lock;
// commit_apply requires it. A route runs prepare (unlocked) then commit (locked).
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app_shell/state.h"
#include "core/json.h"
#include "updates/update_check.h"
#include "updates/update_progress.h"
#include "updates/update_staging.h"

namespace vm {

// Byte caps and time limits of the downloads. No download may pass 64 MiB.
inline constexpr size_t MAX_UPDATE_DOWNLOAD_BYTES = size_t{64} << 20;
inline constexpr size_t KITS_ZIP_MAX_BYTES = 40'000'000;
inline constexpr size_t CATALOG_MAX_BYTES = 8'000'000;
inline constexpr size_t FILM_CATALOG_MAX_BYTES = 4'000'000;
static_assert(KITS_ZIP_MAX_BYTES <= MAX_UPDATE_DOWNLOAD_BYTES &&
              CATALOG_MAX_BYTES <= MAX_UPDATE_DOWNLOAD_BYTES &&
              FILM_CATALOG_MAX_BYTES <= MAX_UPDATE_DOWNLOAD_BYTES);

// What the unlocked half produced.
struct ApplyPlan {
  Json reply;           // the reply, when there is nothing to commit
  bool commit = false;  // every download checked out and waits in `staging`
  std::unique_ptr<UpdateStaging> staging;
  std::optional<Json> remote_catalog;  // the published catalog this update brought
  std::string feed_stamp;              // the feed's catalog stamp
  std::vector<std::string> files;      // "kits", "catalog zip", "catalog.json", "film_catalog.json"
  Json check = Json::object();         // the full check's reply
  std::string feed_url;                // where the manifest came from
};

// The check, the manifest and the downloads, reporting into `progress`. Never throws: failures
// become the plan's reply (`ok` false with the reason).
ApplyPlan prepare_apply(const CheckContext& ctx, UpdateProgress& progress);

// Puts the staged files in place, merges or stamps the catalog, writes catalog.json in the data
// folder and reloads the film catalog, the kit catalog and the current kit. Gives the reply
// (requires the state lock). Never throws.
Json commit_apply(const StateLock& lock, ApplyPlan& plan);

// The reply to an apply asked for while another runs.
Json update_running_reply();

}  // namespace vm
