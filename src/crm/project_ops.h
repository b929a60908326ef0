// What projects and inspections need of the rooms above this one: the estimate records live in
// the estimates room and the packages and rolls choice in the price book, both of which sit
// above the customers room. Those rooms hand these operations over when they register. Every
// operation runs under the caller's hold of the state lock.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "app_shell/state.h"
#include "core/json.h"

namespace vm {

struct ProjectEstimateOps {
  // The stored record (normalised), or null.
  std::function<Json(const StateLock&, const std::string& id)> load;
  // Stores the record with its document and index row (photo data reduced to the summary);
  // gives the stored record. Throws on failure.
  std::function<Json(const StateLock&, Json)> persist;
  // The current (last written) estimate, or null.
  std::function<Json(const StateLock&)> current;
  // The ids of the index rows, in index order (newest first).
  std::function<std::vector<std::string>(const StateLock&)> index_ids;
  // The record's index row.
  std::function<Json(const Json&)> summary;
};

struct ProjectPricingOps {
  // The price book's package records.
  std::function<Json(const StateLock&)> packages;
  // The roll a job of that technology draws on, or null.
  std::function<Json(const StateLock&, const std::string& technology)> roll_for_technology;
};

// Set once at start-up by the estimates room and the price book.
void set_project_estimate_ops(ProjectEstimateOps ops);
void set_project_pricing_ops(ProjectPricingOps ops);
// Whether the estimates room handed its operations over (a build may leave it out).
bool have_project_estimate_ops();
// Throw UserError when the room is not part of this build.
const ProjectEstimateOps& project_estimate_ops();
const ProjectPricingOps& project_pricing_ops();

}  // namespace vm
