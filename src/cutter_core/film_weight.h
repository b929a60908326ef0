#pragma once
// Film weight arithmetic for weighing a roll on a scale: grams of film per running foot and the
// feet left on a roll from its weight. Pure functions; grams, inches, feet and mils (1/1000 in).

#include <optional>
#include <string>
#include <string_view>

namespace vm::cutter {

inline constexpr double PET_DENSITY_G_CM3 = 1.38;  ///< polyester window film
inline constexpr double TPU_DENSITY_G_CM3 = 1.12;  ///< polyurethane paint protection film
inline constexpr double _IN3_TO_CM3 = 16.387064;   ///< 2.54³

/// True when the kind, lower-cased, contains "ppf", "paint" or "tpu".
bool is_paint_protection_film(std::string_view kind);

/// Default thickness, mils: 8.0 for paint protection film, else 2.0.
double default_film_mil(std::string_view kind);

/// Density, g/cm³: 1.12 for paint protection film, else 1.38.
double film_density(std::string_view kind);

/// Grams of film (without core) in one running foot; 0.0 when the width or the thickness is
/// missing, not finite or not above 0.
double grams_per_foot(std::optional<double> width_in, std::optional<double> mil,
                      std::string_view kind);

/// The result of one weighing, rounded half to even as noted.
struct WeighResult {
  double remaining_ft = 0.0;   ///< two decimals
  double film_g = 0.0;         ///< film without core, one decimal
  double grams = 0.0;          ///< the weight as given, one decimal
  double core_weight_g = 0.0;  ///< one decimal
  double mil = 0.0;            ///< the thickness used
  std::string method;          ///< "calibrated" or "width_mil"
  std::string note;            ///< UTF-8 text for the user
  double grams_per_ft = 0.0;   ///< three decimals; 0.0 when width or thickness is missing
};

/// Feet left on a roll that weighs `grams` with its core. With a full-roll weight the film's
/// weight is taken as proportional to its length (`length_ft` as bought); without, the width,
/// thickness (`mil`, else the kind's default) and density give grams per foot.
/// Throws CutterError with the message for the user on bad input (negative or non-finite
/// weights, full weight not above the core, missing length or width/thickness).
WeighResult remaining_ft_from_grams(double grams, std::optional<double> core_weight_g,
                                    std::optional<double> width_in,
                                    std::optional<double> length_ft,
                                    std::optional<double> full_weight_g,
                                    std::optional<double> mil, std::string_view kind);

}  // namespace vm::cutter
