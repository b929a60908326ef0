// The merge of a published kit catalog into the shop's own. Pure: JSON in, JSON out.
//
// The published kits come first, in feed order, each marked `shop_local` false; then the
// shop's kits the feed does not list, but only those the shop imported itself (`shop_local`
// exactly true). A published kit with the id of a shop kit replaces it. Shop kits from an
// earlier feed that the new catalog no longer lists are dropped.
#pragma once

#include <string>
#include <string_view>

#include "core/json.h"

namespace vm {

// True when a published piece's `svg` names a file under `kits/`: a relative path ("\" read as
// "/") whose first part is "kits", with no "..", "." or empty parts.
bool published_svg_is_safe(std::string_view svg);

// A published piece as the shop keeps it: `svg` (else `file`, trimmed) stored as `svg` when
// non-empty, `file` removed. Null when the piece is dropped: not an object, or its `svg`
// points outside `kits/`.
Json _normalize_ota_piece(const Json& piece);

struct MergeInputs {
  std::string feed_stamp;      // the feed's catalog stamp
  std::string local_stamp;     // the shop's catalog stamp
  std::string shop_pipeline;   // the shop's current `pattern_pipeline`
  std::string app_version;     // the version when no stamp is known at all
};

// {version, pattern_pipeline, kits}. `remote`: an object with `version` (else
// `catalog_version`), `pattern_pipeline` and `kits` (else `catalog`), or a bare array of kits.
// The version is the highest of the feed stamp, the remote version and the local stamp (so
// it never falls below the shop's own); the pipeline is "founder-v1" when the remote one is or
// any kept piece carries published scale data, else the remote one, the shop's, or
// "legacy-local-v1".
// `remote` is taken by value: a caller done with it moves it in and nothing is copied.
Json _merge_ota_catalog(Json remote, const Json& shop_kits, const MergeInputs& in);

}  // namespace vm
