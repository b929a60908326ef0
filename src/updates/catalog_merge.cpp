/*
 * Builds one kit catalog from a published one and the shop's own. Published kits are cleaned piece
 * by piece and indexed by id, then the shop's kits are tested against that index, so the published
 * pass must come first. The pipeline and version are chosen last, because the pipeline depends on
 * whether a kept piece carried scale data.
 */
#include "updates/catalog_merge.h"

#include <algorithm>
#include <unordered_map>

#include "core/text.h"
#include "kits/version_stamp.h"

namespace vm {

bool published_svg_is_safe(std::string_view svg) {
  std::string s(svg);
  // Backslashes are turned before the split, so "kits\..\a.svg" is refused just like
  // "kits/../a.svg". A second character ":" marks a drive letter. "kits" alone fails too, as at
  // least two parts are needed.
  std::replace(s.begin(), s.end(), '\\', '/');
  if (s.empty() || s[0] == '/' || (s.size() >= 2 && s[1] == ':')) return false;
  if (s.find('\0') != std::string::npos) return false;
  std::vector<std::string> parts = split_on(s, '/');
  if (parts.size() < 2 || parts[0] != "kits") return false;
  for (const auto& p : parts)
    if (p.empty() || p == "." || p == "..") return false;
  return true;
}

namespace {

// _normalize_ota_piece on the piece itself; false when it is dropped.
bool normalize_piece(Json& piece) {
  // Changes the piece in place, which spares the merge a copy. A piece with neither `svg` nor
  // `file` is kept.
  if (!piece.is_object()) return false;
  std::string svg = trim(as_text(member(piece, "svg")));
  if (svg.empty()) svg = trim(as_text(member(piece, "file")));
  if (!svg.empty()) {
    if (!published_svg_is_safe(svg)) return false;
    piece["svg"] = std::move(svg);
  }
  piece.erase("file");
  return true;
}

}  // namespace

Json _normalize_ota_piece(const Json& piece) {
  Json out = piece;
  return normalize_piece(out) ? out : Json();
}

Json _merge_ota_catalog(Json remote, const Json& shop_kits, const MergeInputs& in) {
  std::string remote_version;
  std::string remote_pipeline;
  Json kits;
  if (remote.is_object()) {
    remote_version = trim(as_text(member(remote, "version")));
    if (remote_version.empty()) remote_version = trim(as_text(member(remote, "catalog_version")));
    remote_pipeline = trim(as_text(member(remote, "pattern_pipeline")));
    // `kits` wins by being present, even if it is not an array; the feed then adds no kits.
    const char* key = has_member(remote, "kits") ? "kits" : "catalog";
    if (has_member(remote, key)) kits = std::move(remote[key]);
  } else if (remote.is_array()) {
    kits = std::move(remote);
  }

  Json merged = Json::array();
  std::unordered_map<std::string, size_t> at;  // kit id -> place in `merged`
  bool scale_data = false;
  if (kits.is_array()) {
    for (Json& kit : kits) {
      if (!kit.is_object()) continue;
      const std::string id = as_text(member(kit, "id"));
      if (trim(id).empty()) continue;
      Json pieces = Json::array();
      if (kit.contains("pieces") && kit["pieces"].is_array()) {
        for (Json& piece : kit["pieces"]) {
          if (!normalize_piece(piece)) continue;
          // Tested after the normalising step, so a dropped piece has no say in the pipeline.
          if (member(piece, "pattern_meta").is_object() || member(piece, "pattern_scale").is_object())
            scale_data = true;
          pieces.push_back(std::move(piece));
        }
      }
      kit["pieces"] = std::move(pieces);
      kit["shop_local"] = false;
      // A repeated id overwrites in place: A, B, A gives the second A, then B.
      auto [it, fresh] = at.emplace(id, merged.size());
      if (fresh)
        merged.push_back(std::move(kit));
      else
        merged[it->second] = std::move(kit);
    }
  }
  if (shop_kits.is_array()) {
    for (const Json& kit : shop_kits) {
      if (!kit.is_object()) continue;
      const std::string id = as_text(member(kit, "id"));
      // The index holds only published ids, so shop kits are not compared with each other.
      if (trim(id).empty() || at.count(id) != 0) continue;
      const Json& mark = member(kit, "shop_local");
      if (mark.is_boolean() && mark.get<bool>()) merged.push_back(kit);
    }
  }

  std::string pipeline;
  if (remote_pipeline == "founder-v1" || scale_data)
    pipeline = "founder-v1";
  else if (!remote_pipeline.empty())
    pipeline = remote_pipeline;
  else if (!trim(in.shop_pipeline).empty())
    pipeline = trim(in.shop_pipeline);
  else
    pipeline = "legacy-local-v1";
  // The app version steps in only when all three stamps are empty.
  std::string version = _newer_catalog_version({in.feed_stamp, remote_version, in.local_stamp});
  if (version.empty()) version = in.app_version;
  return Json{{"version", version}, {"pattern_pipeline", pipeline}, {"kits", std::move(merged)}};
}

}  // namespace vm
