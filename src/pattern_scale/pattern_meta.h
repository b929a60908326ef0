// Published certification metadata of a catalog piece (`PatternMeta`) and its validation.
//
// A catalog piece may carry the real size of its glass, bound to the exact file content by the
// file's SHA-256. Validation runs a fixed list of checks; the first that fails decides and gives
// scale 1.0 x 1.0 with its reason. Pure: no state; safe from any thread.
#pragma once

#include "core/json.h"

#include <optional>
#include <string>

namespace vm {

inline constexpr int SCHEMA_VERSION = 1;
// Relative agreement of two sizes or scales (0.5 %).
inline constexpr double DIMENSION_TOLERANCE = 0.005;
inline constexpr double ASPECT_TOLERANCE = 0.005;

// PatternMeta is a JSON object (fields: schema_version, verification_status, verified, sha256,
// source_width_in, source_height_in, target_width_in / physical_width_in, target_height_in /
// physical_height_in, scale_mode, scale_x, scale_y, nonuniform_approved,
// certification_authority, reason).
using PatternMeta = Json;

struct MetaValidation {
  bool ok = false;
  double scale_x = 1.0;
  double scale_y = 1.0;
  Json meta;           // the normalised metadata on success, null otherwise
  std::string reason;  // "Founder-certified pattern." on success, else the failed check's reason
};

// Both present, both above 0, and |a - b| / max(|a|, |b|) <= DIMENSION_TOLERANCE.
bool _close(std::optional<double> a, std::optional<double> b);

// A metadata number: nullopt when missing, unreadable or not finite.
std::optional<double> _meta_number(const Json& meta, const char* key);

// The piece's `pattern_meta` when it is an object, else its `pattern_scale` when that is an
// object, else null.
Json _published_pattern_meta(const Json& piece);

// Checks `meta` against the parsed size (inches; nullopt when unknown) and the file's digest.
MetaValidation validate_published_meta(const Json& meta, std::optional<double> source_width_in,
                                       std::optional<double> source_height_in,
                                       const std::string& sha256);

// True when the metadata names the founder as its certifying authority (any case).
bool _is_founder_authority(const Json& meta);

}  // namespace vm
