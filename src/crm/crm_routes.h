// The customer routes: the list and its search, saving and deleting customers, the job's
// contact form and VIN decoding.
#pragma once

namespace vm {

void register_crm_routes();

}  // namespace vm
