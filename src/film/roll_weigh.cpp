/*
 * Turns a scale reading into the feet left on a roll. Each input comes from the request when it
 * reads as a number and from the roll record otherwise; the cutter core does the arithmetic. The
 * results go back into the caller's record, and the caller saves the inventory afterwards.
 */
#include "film/roll_weigh.h"

#include "app_shell/errors.h"
#include "core/numbers.h"
#include "core/text.h"
#include "core/time.h"
#include "cutter_core/errors.h"
#include "cutter_core/film_weight.h"

namespace vm {
namespace {

// A request value, else the roll's: nullopt when neither reads as a finite number.
std::optional<double> given_or_roll(const Json& given, const Json& roll, const char* key) {
  if (auto d = read_number(given)) return d;
  return read_number(roll.value(key, Json()));
}

}  // namespace

Json apply_weigh(Json& roll, const Json& grams_value, const Json& core_value,
                 const Json& full_value, const Json& mil_value) {
  // The core weight is asked for first: a roll without one cannot be weighed at all.
  auto core = given_or_roll(core_value, roll, "core_weight_g");
  if (!core) throw UserError("Enter empty-core weight (g) once \u2014 remaining feet needs core_weight_g.");
  auto grams = read_number(grams_value);
  if (!grams) throw UserError("Enter the roll's weight in grams.");
  auto full = given_or_roll(full_value, roll, "full_weight_g");
  auto mil = given_or_roll(mil_value, roll, "mil");
  // A roll without a kind is described by its line name instead, so the calculation still has a
  // text to go by.
  std::string kind = as_text(roll.value("kind", Json()));
  if (kind.empty()) kind = as_text(roll.value("line", Json()));

  cutter::WeighResult w;
  try {
    w = cutter::remaining_ft_from_grams(*grams, core, read_number(roll.value("width_in", Json())),
                                        read_number(roll.value("length_ft", Json())), full, mil,
                                        kind);
  } catch (const cutter::CutterError& e) {
    // The core's error leaves as a UserError with the same text, the type the two checks above
    // throw.
    throw UserError(e.what());
  }
  // This is the first write: all reading and computing is done by now, so a throw above cannot
  // leave a half-changed roll.
  roll["remaining_ft"] = w.remaining_ft;
  roll["core_weight_g"] = w.core_weight_g;
  if (full) roll["full_weight_g"] = *full;
  roll["mil"] = w.mil;
  roll["last_weigh_g"] = w.grams;
  roll["last_weigh_at"] = now_iso();
  return Json{{"remaining_ft", w.remaining_ft}, {"film_g", w.film_g},
              {"grams", w.grams},               {"core_weight_g", w.core_weight_g},
              {"mil", w.mil},                   {"method", w.method},
              {"note", w.note},                 {"grams_per_ft", w.grams_per_ft}};
}

}  // namespace vm
