/*
 * Estimates the feet of film left on a roll from its weight. The core's weight is taken off, then
 * the film is either scaled against a known full-roll weight or divided by the grams per foot that
 * follow from width, thickness and density. The film's kind, a free text, selects the density and
 * the thickness used when none is given. Rounding waits until the result is filled in, so the
 * steps before it work with full values.
 */
#include "cutter_core/film_weight.h"

#include <algorithm>
#include <cmath>

#include "cutter_core/decimal.h"
#include "cutter_core/errors.h"

namespace vm::cutter {
namespace {

// Changes ASCII letters only; other bytes, such as those of UTF-8 text, pass through.
std::string lower(std::string_view s) {
  std::string out(s);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

// A value the caller gave that is a usable number (missing and non-finite count as missing).
std::optional<double> finite(std::optional<double> v) {
  if (v && std::isfinite(*v)) return v;
  return std::nullopt;
}

}  // namespace

bool is_paint_protection_film(std::string_view kind) {
  const std::string k = lower(kind);
  // Matches anywhere in the text, so "Clear PPF gloss" counts as paint protection film.
  return k.find("ppf") != std::string::npos || k.find("paint") != std::string::npos ||
         k.find("tpu") != std::string::npos;
}

double default_film_mil(std::string_view kind) {
  return is_paint_protection_film(kind) ? 8.0 : 2.0;
}

double film_density(std::string_view kind) {
  return is_paint_protection_film(kind) ? TPU_DENSITY_G_CM3 : PET_DENSITY_G_CM3;
}

double grams_per_foot(std::optional<double> width_in, std::optional<double> mil,
                      std::string_view kind) {
  width_in = finite(width_in);
  mil = finite(mil);
  if (!width_in || !mil || !(*width_in > 0.0) || !(*mil > 0.0)) return 0.0;
  // One foot is 12 in long and a mil is 1/1000 in: 60 in wide at 2 mil gives 1.44 cubic inches,
  // about 32.6 g at the density 1.38.
  const double cubic_in = *width_in * 12.0 * *mil / 1000.0;
  return cubic_in * _IN3_TO_CM3 * film_density(kind);
}

WeighResult remaining_ft_from_grams(double grams, std::optional<double> core_weight_g,
                                    std::optional<double> width_in,
                                    std::optional<double> length_ft,
                                    std::optional<double> full_weight_g,
                                    std::optional<double> mil, std::string_view kind) {
  // Non-finite weights are refused with the message of a negative one: neither is a weight.
  if (!std::isfinite(grams) || grams < 0.0) {
    throw CutterError("Weight must be zero or more grams.");
  }
  // A missing core weight counts as 0, so the whole weight is then film.
  const double core = core_weight_g ? *core_weight_g : 0.0;
  if (!std::isfinite(core) || core < 0.0) {
    throw CutterError("Core weight must be zero or more grams.");
  }
  // A roll lighter than its core reads as empty, not as a negative length.
  const double film = std::max(0.0, grams - core);
  const std::optional<double> given_mil = finite(mil);
  // Only a missing or non-finite thickness falls back to the default. A given 0 or negative one is
  // kept and makes gpf 0, which the estimate refuses but the calibrated branch accepts.
  const double thickness = given_mil ? *given_mil : default_film_mil(kind);
  const double gpf = grams_per_foot(width_in, thickness, kind);

  WeighResult r;
  double feet = 0.0;
  // Any full weight given selects calibration; a non-finite one is refused, not replaced by the
  // estimate.
  if (full_weight_g) {
    const double full_film = *full_weight_g - core;
    if (!std::isfinite(full_film) || !(full_film > 0.0)) {
      throw CutterError("Full-roll weight must be greater than the empty core.");
    }
    const std::optional<double> length = finite(length_ft);
    if (!length || !(*length > 0.0)) {
      throw CutterError("Original roll length (ft) is required for full-weight calibration.");
    }
    // With a 500 g core, 2500 g full and 100 ft as bought, a roll of 1500 g has 1000 of 2000 g of
    // film left, so 50 ft.
    feet = film / full_film * *length;
    r.method = "calibrated";
    r.note = "Calibrated from full-roll weight.";
  } else {
    // A gpf above 0 also proves that width_in holds a value, which the note below dereferences.
    if (!(gpf > 0.0)) throw CutterError("Width and mil are required to estimate remaining feet.");
    feet = film / gpf;
    r.method = "width_mil";
    // 60.0" × 2 mil.  (U+00D7 MULTIPLICATION SIGN, UTF-8)
    r.note = "Estimated from " + detail::float_repr(*width_in) + "\" \xC3\x97 " +
             detail::short_general(thickness) + " mil.";
  }
  r.remaining_ft = detail::round_half_even(feet, 2);
  r.film_g = detail::round_half_even(film, 1);
  r.grams = detail::round_half_even(grams, 1);
  r.core_weight_g = detail::round_half_even(core, 1);
  r.mil = thickness;
  r.grams_per_ft = detail::round_half_even(gpf, 3);
  return r;
}

}  // namespace vm::cutter
