#pragma once

namespace vm {

// The film module: catalog and roll routes, start-up steps 6 (film catalog) and 7 (rolls),
// the /api/state fields inventory, rolls, active_roll, film_catalog, film_technologies and
// job_cost, and the roll fields of the kits' NestFields.
void register_film();

}  // namespace vm
