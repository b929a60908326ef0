// Which estimates and projects belong together: a scored match on ids, VIN, e-mail, phone,
// name and vehicle; the links themselves; the inspection summary copied onto linked records;
// and the light inspection index (inspections.json). Every function requires the state lock.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "app_shell/state.h"
#include "core/json.h"

namespace vm {

// Points of a project against an estimate record (0 unless both are objects, at most 815):
// 200 each for the estimate naming the project (project_id, project_ids) and the project
// listing the estimate; 100 same VIN, 40 same e-mail, 30 same phone, 20 same name (not the
// generic "Shop customer"), 25 same year, make and model.
int _job_match_score(const Json& project, const Json& estimate);

// The digits of the text.
std::string _digits(std::string_view s);

// Projects scoring at least `min_score` against the record, highest first; equal scores keep
// list order (newest first). Each project's shape is completed. Pointers valid until the list
// next changes.
std::vector<std::pair<int, Json*>> find_projects_for_estimate(const StateLock&, const Json& rec,
                                                              int min_score = 60);
// Stored estimates (by index row, each loaded once) scoring at least `min_score` against the
// project, highest first; equal scores keep index order.
std::vector<std::pair<int, Json>> find_invoices_for_project(const StateLock&, const Json& p,
                                                            int min_score = 60);

// Links the project and the record: the record's id at the front of the project's
// estimate_ids (at most 40), the project's id and inspection summary on the record. With
// `persist`, the record is stored, projects.json written and the inspection index entry
// upserted; the returned record then carries that entry's id as inspection_id.
Json link_project_estimate(const StateLock&, Json& p, Json rec, bool persist = true);

// The project's inspection summary copied onto every linked estimate, then every stored
// estimate (and the current one) scoring 60 or more linked too; the index entry upserted.
// Gives the ids handled, in order.
Json sync_inspection_to_estimates(const StateLock&, Json& p);

// Upserts the index entry the summary's inspection_id names (a new one at the front with a
// generated id when it names none); `photos`, when given, replace the entry's photos only when
// it has no project. Saves the index; gives a copy of the entry.
Json _upsert_inspection_index(const StateLock&, const Json& meta, const Json* photos = nullptr);

// The estimate writer's hook: links a new record to the best project scoring 60 or more
// (persisting it again); gives the record as it now stands.
Json link_new_estimate(const StateLock&, Json rec);

}  // namespace vm
