// Small value rules shared by the catalog and the rolls: VLT numbers, empty values, and the
// one total order of a hidden-VLT list.
#pragma once

#include "core/json.h"

#include <optional>

namespace vm {

// True for null and for text that is empty.
bool _is_empty_value(const Json& value);

// A finite number as JSON: an integer when it is whole (and exactly representable), else a float.
Json _whole_or_float(double value);

// The value read as a number (text included), stored as an integer when whole; nullopt when it
// does not read as a finite number.
std::optional<Json> _vlt_number(const Json& value);

// VLT equality: numbers by value (5 equals 5.0), anything else by JSON equality.
bool _same_vlt(const Json& a, const Json& b);

// Drops nulls and sorts a VLT list in one total order: numbers ascending by value, then text in
// byte order, then any other values in their previous order. Stable, so equal numbers (5, 5.0)
// keep their order. Mixed lists come from hand-edited or older custom catalogs.
void _sort_vlts(Json& list);

}  // namespace vm
