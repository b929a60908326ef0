/*
 * Decides whether the certification published with a catalog piece may be used for a given file,
 * and with which scale factors. _published_pattern_meta picks the metadata object, and
 * validate_published_meta tests it against the digest and size the caller measured. On success the
 * result carries a normalised copy of the metadata, which callers use in place of the raw one. The
 * helpers treat unreadable numbers as absent, so malformed values end as a failed check.
 */
#include "pattern_scale/pattern_meta.h"

#include "core/numbers.h"
#include "core/text.h"

#include <algorithm>
#include <cmath>

namespace vm {
namespace {

MetaValidation fail(const char* reason) {
  MetaValidation v;
  v.reason = reason;
  return v;
}

bool positive(std::optional<double> v) { return v && *v > 0.0; }

// The whole-number reading of schema_version: a missing value counts 0; fractions are cut.
std::optional<long long> schema_number(const Json& meta) {
  // Zero differs from SCHEMA_VERSION, so metadata without a version is refused. Because fractions
  // are cut, 1.9 reads as 1 and is accepted.
  if (!meta.contains("schema_version")) return 0;
  std::optional<double> n = read_number(meta["schema_version"]);
  if (!n) return std::nullopt;
  return static_cast<long long>(std::trunc(*n));
}

std::string lower_trimmed(const Json& v) { return lower(trim(as_text(v))); }

}  // namespace

bool _close(std::optional<double> a, std::optional<double> b) {
  // Two zeros do not agree, which also keeps the division below away from zero. 10.00 and 10.05
  // agree (0.00498); 10.00 and 10.06 do not (0.00596).
  if (!positive(a) || !positive(b)) return false;
  return std::fabs(*a - *b) / std::max(std::fabs(*a), std::fabs(*b)) <= DIMENSION_TOLERANCE;
}

std::optional<double> _meta_number(const Json& meta, const char* key) {
  if (!meta.is_object() || !meta.contains(key)) return std::nullopt;
  return read_number(meta[key]);
}

Json _published_pattern_meta(const Json& piece) {
  if (!piece.is_object()) return nullptr;
  // An empty `pattern_meta` object still counts and hides `pattern_scale`.
  if (piece.contains("pattern_meta") && piece["pattern_meta"].is_object())
    return piece["pattern_meta"];
  if (piece.contains("pattern_scale") && piece["pattern_scale"].is_object())
    return piece["pattern_scale"];
  return nullptr;
}

bool _is_founder_authority(const Json& meta) {
  return meta.is_object() && lower_trimmed(meta.value("certification_authority", Json())) == "founder";
}

MetaValidation validate_published_meta(const Json& meta, std::optional<double> source_width_in,
                                       std::optional<double> source_height_in,
                                       const std::string& sha256) {
  if (!meta.is_object()) return fail("No pattern certification metadata.");
  std::optional<long long> schema = schema_number(meta);
  if (!schema || *schema != SCHEMA_VERSION) return fail("Unsupported pattern certification schema.");
  // Who certified the piece plays no part in these checks; _is_founder_authority answers that
  // separately.
  std::string status = lower_trimmed(meta.value("verification_status", Json()));
  if (status != "approved" && status != "verified" && status != "certified")
    return fail("Pattern is not Founder-certified.");
  // Only a JSON true will do; the text "true" or the number 1 fails.
  if (!(meta.contains("verified") && meta["verified"].is_boolean() && meta["verified"].get<bool>()))
    return fail("Pattern certification is not marked verified.");
  std::string want = lower(trim(as_text(meta.value("sha256", Json()))));
  // An empty digest means the file could not be read, so it must not match an empty stored one.
  if (sha256.empty() || want != lower(sha256))
    return fail("Pattern file changed; certification is invalid.");
  if (!positive(source_width_in) || !positive(source_height_in))
    return fail("Pattern geometry has no measurable physical size.");
  const double pw = *source_width_in;
  const double ph = *source_height_in;
  std::optional<double> sw = _meta_number(meta, "source_width_in");
  // The certified source size is optional: absent or null skips the check, but a value that is
  // present and unreadable fails it.
  if (meta.contains("source_width_in") && !meta["source_width_in"].is_null() && !_close(sw, pw))
    return fail("Source width no longer matches certification.");
  std::optional<double> sh = _meta_number(meta, "source_height_in");
  if (meta.contains("source_height_in") && !meta["source_height_in"].is_null() && !_close(sh, ph))
    return fail("Source height no longer matches certification.");
  std::optional<double> tw = _meta_number(meta, "target_width_in");
  // The physical_* name is tried only when the target gives no number. A target of 0 is a number,
  // so it blocks the fallback and fails below.
  if (!tw) tw = _meta_number(meta, "physical_width_in");
  std::optional<double> th = _meta_number(meta, "target_height_in");
  if (!th) th = _meta_number(meta, "physical_height_in");
  if (!positive(tw) || !positive(th)) return fail("Certified physical dimensions are missing.");
  std::string mode = lower_trimmed(meta.value("scale_mode", Json()));
  if (mode.empty()) mode = "uniform";
  if (mode != "uniform" && mode != "xy") return fail("Unknown pattern scale mode.");

  std::optional<double> mx = _meta_number(meta, "scale_x");
  std::optional<double> my = _meta_number(meta, "scale_y");
  double sx = 0.0;
  double sy = 0.0;
  // Stored factors count only as a pair; if either is unusable, both are derived from the sizes.
  if (positive(mx) && positive(my)) {
    sx = *mx;
    sy = *my;
  } else {
    sx = *tw / pw;
    sy = *th / ph;
  }
  // A source 10 wide with target 20 and factor 2.1 gives 21, about 4.8 % off, and fails.
  if (!_close(pw * sx, tw) || !_close(ph * sy, th))
    return fail("Certified scale does not match certified dimensions.");
  if (mode == "uniform") {
    const double expected = *tw / pw;
    // The third test catches errors on opposite sides: with 2.0 expected, 2.009 and 1.991 each
    // pass alone but differ by 0.9 %.
    if (!_close(sx, expected) || !_close(sy, expected) ||
        std::fabs(sx - sy) / std::max(sx, sy) > ASPECT_TOLERANCE)
      return fail("Uniform certification is internally inconsistent.");
  } else {
    const Json approved = meta.value("nonuniform_approved", Json());
    if (!(approved.is_boolean() && approved.get<bool>()))
      return fail("Non-uniform scaling requires explicit Founder approval.");
  }

  MetaValidation v;
  v.ok = true;
  v.scale_x = sx;
  v.scale_y = sy;
  // Fields not set below stay as published; the source size becomes the one measured now.
  v.meta = meta;
  v.meta["schema_version"] = SCHEMA_VERSION;
  v.meta["scale_x"] = sx;
  v.meta["scale_y"] = sy;
  v.meta["target_width_in"] = *tw;
  v.meta["target_height_in"] = *th;
  v.meta["source_width_in"] = pw;
  v.meta["source_height_in"] = ph;
  v.reason = "Founder-certified pattern.";
  return v;
}

}  // namespace vm
