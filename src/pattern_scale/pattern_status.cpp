/*
 * Chooses the scale for a pattern file, describes the result as a PatternStatus, and applies scale
 * factors to outlines. choose is the centre: it weighs the possible sources in a fixed order and
 * returns factors, a record and a source word. _pattern_status_parsed turns that choice into
 * sizes, flags and a status word, and applied_pattern_scale reads those to decide whether the
 * factors may reach the cut. Calibrations are read under the caller's state lock, and each one
 * counts only while its digest matches the file.
 */
#include "pattern_scale/pattern_status.h"

#include "app_shell/state.h"
#include "core/log.h"
#include "core/numbers.h"
#include "core/text.h"
#include "pattern_scale/calibration.h"
#include "pattern_scale/pattern_meta.h"
#include "pattern_scale/svg_scale_info.h"

#include <algorithm>
#include <cmath>
#include <optional>

namespace vm {
namespace {

struct ParsedSize {
  double width = 0.0;
  double height = 0.0;
};

ParsedSize parsed_size(const cutter::SvgPattern& pattern) {
  // The size is the extent of the drawn segments, not the width and height the SVG declares.
  cutter::Bounds b = cutter::bounds(pattern.segments);
  return {b.width(), b.height()};
}

// Validation of the piece's published metadata against its parsed size; nullopt-free: any
// failure is a failed validation.
MetaValidation validate_piece(const Json& piece, const ParsedSize& size, const std::string& sha) {
  // The size is passed as present even when it is zero; validate_published_meta then refuses it as
  // not measurable.
  return validate_published_meta(_published_pattern_meta(piece), size.width, size.height, sha);
}

ScaleChoice from_meta(const MetaValidation& v) {
  ScaleChoice c;
  c.scale_x = v.scale_x;
  c.scale_y = v.scale_y;
  c.record = v.meta;
  // Both kinds passed the same validation; the authority field only decides the label.
  c.source = _is_founder_authority(v.meta) ? "founder" : "catalog-certified";
  return c;
}

ScaleChoice founder_invalid(const std::string& reason) {
  ScaleChoice c;
  // The reason travels inside the record, where _pattern_status_parsed picks it up for
  // scale_reason.
  c.record = Json{{"verification_status", "needs-verification"}, {"reason", reason}};
  c.source = "founder-certification-invalid";
  return c;
}

// A stored calibration in force for this file: its digest matches and both scales are
// numbers above 0.
std::optional<ScaleChoice> stored_calibration(const StateLock& lock, const std::string& key,
                                              const std::string& sha) {
  const Json& all = pattern_calibrations(lock);
  // The key must be known to exist before the indexing below, because a const JSON object cannot
  // create a missing entry.
  if (!all.is_object() || !all.contains(key)) return std::nullopt;
  const Json& rec = all[key];
  // Without the empty-digest test, an unreadable file could match a record that has no digest of
  // its own.
  if (!rec.is_object() || sha.empty()) return std::nullopt;
  // Only the stored side needs lowering, since _file_sha256 writes lower-case digits. After the
  // file is edited the digests differ and the record is passed over, but it stays in the store.
  if (lower(trim(as_text(rec.value("sha256", Json())))) != sha) return std::nullopt;
  std::optional<double> sx = read_number(rec.value("scale_x", Json()));
  std::optional<double> sy = read_number(rec.value("scale_y", Json()));
  if (!sx || !sy || *sx <= 0.0 || *sy <= 0.0) return std::nullopt;
  ScaleChoice c;
  c.scale_x = *sx;
  c.scale_y = *sy;
  c.record = rec;
  c.source = "shop-local";
  return c;
}

std::optional<ScaleChoice> label_calibration(const std::string& piece_name,
                                             const std::filesystem::path& path,
                                             const ParsedSize& size, const std::string& sha) {
  auto label = _filename_label_inches(piece_name, path);
  // Both sizes are divisors below, so a flat or empty drawing gets no label scale.
  if (!label || !(size.width > 0.0) || !(size.height > 0.0)) return std::nullopt;
  PatternCalibration cal;
  cal.scale_x = label->first / size.width;
  cal.scale_y = label->second / size.height;
  // Same rule as measured_calibration: nearly equal factors collapse to the width's. A 24 x 12
  // label on a 12 x 6.02 drawing gives 2.0 and 1.9934, 0.33 % apart, so both become 2.0 and the
  // height comes out as 12.04.
  if (std::fabs(cal.scale_x - cal.scale_y) / std::max(cal.scale_x, cal.scale_y) <=
      ASPECT_TOLERANCE) {
    cal.scale_mode = "uniform";
    cal.scale_y = cal.scale_x;
  } else {
    cal.scale_mode = "xy";
  }
  cal.sha256 = sha;
  cal.target_width_in = label->first;
  cal.target_height_in = label->second;
  cal.source_width_in = size.width;
  cal.source_height_in = size.height;
  // The record names the label as its origin, while the choice below says "shop-local" and so is
  // treated like a stored calibration. Nothing is saved here; the record is worked out again on
  // each call.
  cal.source = "shop-local-filename-label";
  ScaleChoice c;
  c.scale_x = cal.scale_x;
  c.scale_y = cal.scale_y;
  c.record = cal.to_json();
  c.source = "shop-local";
  return c;
}

// The choice over a file parsed here when `parsed` is null; `sha` is the file's digest.
ScaleChoice choose(const StateLock& lock, const Json& kit_id, const std::string& piece_name,
                   const std::filesystem::path& path, const Json& piece, bool require_founder,
                   const cutter::SvgPattern* parsed, const std::string& sha) {
  std::optional<cutter::SvgPattern> own;
  // Parsing is put off until a size is needed and done at most once. A stored calibration that
  // matches therefore costs no parse when the caller brought none.
  auto size_of = [&]() -> ParsedSize {
    if (parsed) return parsed_size(*parsed);
    if (!own) own = cutter::parse_svg(path);
    return parsed_size(*own);
  };
  // In this mode shop calibrations and filename labels are not consulted. A file that fails to
  // parse becomes an invalid certification carrying the error text, so the exception does not
  // reach the caller.
  if (require_founder) {
    try {
      MetaValidation v = validate_piece(piece, size_of(), sha);
      return v.ok ? from_meta(v) : founder_invalid(v.reason);
    } catch (const std::exception& e) {
      return founder_invalid(e.what());
    }
  }
  // The order sets the priority: the shop's own measurement beats published metadata, which beats
  // a size in the file name. Here a failed validation is not reported; its reason is dropped and
  // the next source is tried.
  if (auto c = stored_calibration(lock, _pattern_key(kit_id, piece_name), sha)) return *c;
  try {
    ParsedSize size = size_of();
    MetaValidation v = validate_piece(piece, size, sha);
    if (v.ok) return from_meta(v);
    if (auto c = label_calibration(piece_name, path, size, sha)) return *c;
  } catch (const std::exception&) {
    // An unreadable file has no scale source; the caller's parse reports the failure.
  }
  return ScaleChoice{};
}

std::string status_word(const std::string& source, bool physical, bool require_founder) {
  if (source == "founder") return "founder-certified";
  if (source == "catalog-certified") return "certified-source-geometry";
  if (source == "shop-local") return "shop-calibrated";
  if (source == "founder-certification-invalid") return "founder-certification-invalid";
  // Explicit units in the file matter only when no source above supplied a scale.
  if (physical && !require_founder) return "verified-source-units";
  return "needs-calibration";
}

}  // namespace

Json PatternStatus::to_json() const {
  return Json{{"key", key},
              {"name", name},
              {"kit_id", kit_id},
              {"source_width_in", source_width_in},
              {"source_height_in", source_height_in},
              {"width_in", width_in},
              {"height_in", height_in},
              {"scale_x", scale_x},
              {"scale_y", scale_y},
              {"calibrated", calibrated},
              {"founder_certified", founder_certified},
              {"catalog_certified", catalog_certified},
              {"physical_units_explicit", physical_units_explicit},
              {"scale_status", scale_status},
              {"scale_reason", scale_reason},
              {"sha256", sha256}};
}

ScaleChoice _pattern_scale_for(const StateLock& lock, const Json& kit_id,
                               const std::string& piece_name, const std::filesystem::path& path,
                               const Json& piece, bool require_founder) {
  // With no parsed pattern passed, choose reads the file itself if it needs the size, and parse
  // errors end up in its result instead of being thrown.
  return choose(lock, kit_id, piece_name, path, piece, require_founder, nullptr,
                _file_sha256(path));
}

PatternStatus _pattern_status(const StateLock& lock, const Json& kit_id,
                              const std::string& piece_name, const std::filesystem::path& path,
                              const Json& piece, bool require_founder) {
  // Unlike _pattern_scale_for, a file that does not parse makes this call throw.
  cutter::SvgPattern pattern = cutter::parse_svg(path);
  return _pattern_status_parsed(lock, kit_id, piece_name, path, piece, require_founder, pattern);
}

PatternStatus _pattern_status_parsed(const StateLock& lock, const Json& kit_id,
                                     const std::string& piece_name,
                                     const std::filesystem::path& path, const Json& piece,
                                     bool require_founder, const cutter::SvgPattern& pattern) {
  ParsedSize size = parsed_size(pattern);
  Json info = svg_scale_info(pattern.sizing);
  // The digest is taken from `path` while the size comes from `pattern`, so the caller must pass a
  // pattern parsed from that same file, unchanged since.
  const std::string sha = _file_sha256(path);
  ScaleChoice choice =
      choose(lock, kit_id, piece_name, path, piece, require_founder, &pattern, sha);
  PatternStatus st;
  st.key = _pattern_key(kit_id, piece_name);
  st.name = piece_name;
  st.kit_id = as_text(kit_id);
  st.source_width_in = size.width;
  st.source_height_in = size.height;
  st.scale_x = choice.scale_x;
  st.scale_y = choice.scale_y;
  // Reports the size after scaling: a 12 inch drawing at factor 2.0 shows 24.
  // applied_pattern_scale may still refuse these factors.
  st.width_in = size.width * choice.scale_x;
  st.height_in = size.height * choice.scale_y;
  st.calibrated = choice.source == "shop-local" || choice.source == "founder" ||
                  choice.source == "catalog-certified";
  st.founder_certified = choice.source == "founder";
  st.catalog_certified = choice.source == "catalog-certified";
  st.physical_units_explicit = info["physical_units_explicit"].get<bool>();
  st.scale_status = status_word(choice.source, st.physical_units_explicit, require_founder);
  // The record may be a stored calibration or published metadata, so a `reason` found there is
  // shown as well as a failed certification's.
  if (choice.record.is_object() && choice.record.contains("reason") &&
      !choice.record["reason"].is_null())
    st.scale_reason = as_text(choice.record["reason"]);
  st.sha256 = sha;
  return st;
}

AppliedScale applied_pattern_scale(const PatternStatus& st) {
  // Either a trusted status word or one of the flags is enough, so a status filled in only partly
  // by a caller still counts.
  const bool trusted = st.scale_status == "shop-calibrated" ||
                       st.scale_status == "founder-certified" ||
                       st.scale_status == "certified-source-geometry" || st.calibrated ||
                       st.catalog_certified || st.founder_certified;
  const std::string factors = float_text(st.scale_x) + "x" + float_text(st.scale_y);
  if (!trusted) {
    // Pieces already at 1 x 1 within 1e-9 are passed over silently, which keeps the log to cases
    // where a real factor was dropped.
    if (std::fabs(st.scale_x - 1.0) > 1e-9 || std::fabs(st.scale_y - 1.0) > 1e-9)
      log_line("[cut-engine-lock] skip unverified/provisional scale for " + st.name + ": " +
               factors);
    return {};
  }
  // One axis below 0.999 rejects both factors, even for a calibrated piece: 1.2 x 0.98 is refused,
  // while 0.9995 on both axes passes as rounding.
  if (st.scale_x < 0.999 || st.scale_y < 0.999) {
    log_line("[cut-engine-lock] refusing shrink scale for " + st.name + ": " + factors);
    return {};
  }
  return {st.scale_x, st.scale_y};
}

cutter::Polylines _scale_segments_xy(const cutter::Polylines& segs, double sx, double sy) {
  // Factors within 1e-12 of 1 return the coordinates untouched, with no rounding added.
  if (std::fabs(sx - 1.0) <= 1e-12 && std::fabs(sy - 1.0) <= 1e-12) return segs;
  cutter::Polylines out = segs;
  for (auto& line : out)
    for (auto& p : line) {
      // Points scale about the origin, so a shape's position moves along with its size. The work
      // is done on a copy, and the caller's segments keep their values.
      p.x *= sx;
      p.y *= sy;
    }
  return out;
}

}  // namespace vm
