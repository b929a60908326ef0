// The split of a vehicle text into year, make and model, shared by the customer list and the
// estimate records.
#pragma once

#include <string_view>

#include "core/json.h"

namespace vm {

// {"year", "make", "model"} of a vehicle text: "2021 Ford F-150" -> 2021 / Ford / F-150; any
// other shape gives an empty year and make and the whole text as the model.
Json _vehicle_parts(std::string_view vehicle);

}  // namespace vm
