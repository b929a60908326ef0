/*
 * Forwards each call unchanged to the film module, so results, roll pointers and errors are the
 * module's own and nothing is kept here.
 */
#include "invoices/estimate_film.h"

#include "film/film_labels.h"
#include "film/job_cost.h"
#include "film/rolls.h"

namespace vm {

Json* _estimate_active_roll() { return active_roll(); }
Json _estimate_job_cost() { return job_cost(); }
void _estimate_save_rolls() { save_rolls(); }
void _estimate_record_usage(Json& roll, const Json& rec) { record_roll_usage(roll, rec); }
std::string _estimate_film_name(const Json& roll) { return film_name(roll); }

}  // namespace vm
