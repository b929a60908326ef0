// The record a cut writes: film off the active roll, the job's lines, stored and indexed.
#pragma once

#include "core/json.h"

namespace vm {

// Takes `used_in` inches of film off the active roll and stores the new draft estimate of the
// current job; returns it (the current estimate from now on). Fails with "No active film
// roll." or "Not enough film. Need {used_ft} ft, have {remaining} ft." before anything
// changes. Takes the state lock for the whole write, so two cuts at once give two records
// and two deductions.
Json write_estimate(double used_in);

}  // namespace vm
