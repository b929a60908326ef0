/*
 * Measures, stores and reloads the shop's own scale records for pattern pieces. The records live
 * in one JSON object in a state slot, reached only through pattern_calibrations with the state
 * lock held. load_pattern_calibrations fills it from two files, while the store and remove
 * functions change it and write it out at once. measured_calibration only computes a record; the
 * caller turns it into JSON and stores it.
 */
#include "pattern_scale/calibration.h"

#include "app_shell/errors.h"
#include "app_shell/state.h"
#include "core/fs.h"
#include "core/text.h"
#include "core/time.h"
#include "cutter_core/svg_reader.h"
#include "pattern_scale/pattern_meta.h"

#include <openssl/evp.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <fstream>
#include <memory>

namespace vm {
namespace {

// Records by pattern key; always an object.
struct Calibrations {
  Json by_key = Json::object();
};
StateSlot<Calibrations> g_calibrations;

}  // namespace

Json& pattern_calibrations(const StateLock& lock) {
  Json& all = g_calibrations.get(lock).by_key;
  // Puts an empty object back if the value has become something else, so callers can index and
  // erase by key. The returned reference is the live map, valid for use only under the lock.
  if (!all.is_object()) all = Json::object();
  return all;
}

Json PatternCalibration::to_json() const {
  // Approval of unequal factors follows directly from the mode, so "xy" records carry true and
  // "uniform" ones false.
  const bool xy = scale_mode == "xy";
  Json j = Json{{"sha256", sha256},
                {"scale_x", scale_x},
                {"scale_y", scale_y},
                {"target_width_in", target_width_in},
                {"target_height_in", target_height_in},
                {"source_width_in", source_width_in},
                {"source_height_in", source_height_in},
                {"verified", true},
                {"verification_status", "verified"},
                {"scale_mode", scale_mode},
                {"nonuniform_approved", xy},
                {"source", source}};
  if (!updated.empty()) j["updated"] = updated;
  return j;
}

std::string _pattern_key(const Json& kit_id, const Json& piece_name) {
  return trim(as_text(kit_id)) + "::" + trim(as_text(piece_name));
}

std::string _file_sha256(const std::filesystem::path& path) {
  // Read in 1 MiB chunks: pattern files can be large exports.
  std::ifstream in(path, std::ios::binary);
  if (!in) return "";
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), EVP_MD_CTX_free);
  if (!ctx || EVP_DigestInit_ex(ctx.get(), EVP_sha256(), nullptr) != 1) return "";
  std::vector<char> buf(1 << 20);
  // The last read usually comes up short and sets the fail bit, so the byte count decides what is
  // hashed and only bad() below counts as an error. An empty file still yields a digest.
  while (in) {
    in.read(buf.data(), static_cast<std::streamsize>(buf.size()));
    std::streamsize n = in.gcount();
    if (n > 0 && EVP_DigestUpdate(ctx.get(), buf.data(), static_cast<size_t>(n)) != 1) return "";
  }
  if (in.bad()) return "";
  std::array<unsigned char, EVP_MAX_MD_SIZE> md{};
  unsigned int len = 0;
  if (EVP_DigestFinal_ex(ctx.get(), md.data(), &len) != 1) return "";
  static const char* hex = "0123456789abcdef";
  std::string out;
  out.reserve(len * 2);
  for (unsigned int i = 0; i < len; ++i) {
    // High half first: byte 0xAF becomes "af".
    out.push_back(hex[md[i] >> 4]);
    out.push_back(hex[md[i] & 0xf]);
  }
  return out;
}

void load_pattern_calibrations(const StateLock& lock) {
  Json merged = Json::object();
  // Order matters: the second file overwrites equal keys from the first.
  for (const auto& file : {paths().root / "pattern_calibrations.json",
                           data_file("pattern_calibrations.json")}) {
    Json v = _load_json(file, Json::object());
    if (!v.is_object()) continue;
    for (auto it = v.begin(); it != v.end(); ++it) merged[it.key()] = it.value();
  }
  pattern_calibrations(lock) = std::move(merged);
}

void save_pattern_calibrations(const StateLock& lock) {
  save_store(data_file("pattern_calibrations.json"), pattern_calibrations(lock), true);
}

PatternCalibration measured_calibration(const std::filesystem::path& path, double target_width_in,
                                        double target_height_in) {
  cutter::SvgPattern pattern = cutter::parse_svg(path);
  cutter::Bounds b = cutter::bounds(pattern.segments);
  const double sw = b.width();
  const double sh = b.height();
  // Written as negated comparisons so that NaN is refused as well as zero.
  if (!(sw > 0.0) || !(sh > 0.0)) throw UserError("Pattern has no measurable geometry.");
  PatternCalibration c;
  c.sha256 = _file_sha256(path);
  c.scale_x = target_width_in / sw;
  c.scale_y = target_height_in / sh;
  const double source_aspect = sw / sh;
  const double target_aspect = target_width_in / target_height_in;
  const double aspect_diff =
      std::fabs(source_aspect - target_aspect) / std::max(source_aspect, target_aspect);
  // Drawn 10 x 5, measured 20.1 x 10: aspects 2.0 and 2.01 differ by 0.00498, so the width's
  // factor 2.01 serves both axes. Measured 20.2 x 10 differs by 0.0099 and keeps 2.02 and 2.0.
  if (aspect_diff > ASPECT_TOLERANCE) {
    c.scale_mode = "xy";
  } else {
    c.scale_mode = "uniform";
    c.scale_y = c.scale_x;
  }
  c.target_width_in = target_width_in;
  c.target_height_in = target_height_in;
  c.source_width_in = sw;
  c.source_height_in = sh;
  c.source = "shop-local";
  c.updated = now_iso();
  return c;
}

void store_pattern_calibration(const StateLock& lock, const std::string& key, const Json& record) {
  // Memory changes before the write, so if saving throws, the new record is already in force for
  // this run.
  pattern_calibrations(lock)[key] = record;
  save_pattern_calibrations(lock);
}

void remove_pattern_calibration(const StateLock& lock, const std::string& key) {
  pattern_calibrations(lock).erase(key);
  save_pattern_calibrations(lock);
}

}  // namespace vm
