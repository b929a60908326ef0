// The record a cut writes: film off the active roll, the job's lines, stored and indexed.
#pragma once

#include <string>
#include <vector>

#include "app_shell/state.h"
#include "core/json.h"
#include "crm/crm_state.h"
#include "kits/job_state.h"

namespace vm {

// What an estimate is written from: the job as it was sent to the cutter (the shop may change
// the current job while the program spools, so the cut keeps its own copy).
struct EstimateJob {
  std::string vehicle;
  std::string job_mode = "vehicle";
  ArchJob arch_job;
  std::vector<std::string> piece_names;  // the placed pieces, in placement order
  double used_in = 0.0;                  // roll length the program cuts, inches
  JobContact contact;
  Json decoded_vehicle = Json::object();
};

// The current job, its contact and decoded vehicle, as an estimate would record them.
EstimateJob current_estimate_job(const StateLock&);

// Takes `job.used_in` inches of film off the active roll and stores the new draft estimate of
// the job; returns it (the current estimate from now on). Fails with "No active film roll." or
// "Not enough film. Need {used_ft} ft, have {remaining} ft." before anything changes. Runs
// under the caller's one hold of the lock, so two cuts at once give two records and two
// deductions.
Json write_estimate(const StateLock&, const EstimateJob& job);

// The journal of a cut's deduction between its record and the rolls file (data folder).
inline constexpr const char* DEDUCTION_JOURNAL_FILE = ".cut-deduction.json";

// Start-up: a journal left by a program stopped between a cut's record and its rolls file gives
// the roll its deduction when the record is there (and nothing when it is not); then it goes.
void finish_deduction_journal(const StateLock&);

// "Not enough film. Need … ft, have … ft." when `used_in` inches is more than the active roll
// holds; "No active film roll." without one; "" when the film is there.
std::string film_shortage(const StateLock&, double used_in);

}  // namespace vm
