// Weighing a roll on a scale: the weight in grams becomes the feet left on the roll.
#pragma once

#include "core/json.h"

namespace vm {

// Weighs `roll` with the request's values (null or empty: use the roll's core weight, full
// weight and thickness). On success stores remaining_ft, core_weight_g, full_weight_g (when
// used), mil, last_weigh_g and last_weigh_at on the roll and gives the weighing result:
// remaining_ft, film_g, grams, core_weight_g, mil, method, note, grams_per_ft. On failure throws
// UserError and leaves the roll as it was. Does not save.
Json apply_weigh(Json& roll, const Json& grams, const Json& core_weight_g,
                 const Json& full_weight_g, const Json& mil);

}  // namespace vm
