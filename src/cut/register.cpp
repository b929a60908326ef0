/*
 * Forwards to register_cut_routes, keeping the route header out of callers.
 */
#include "cut/register.h"

#include "cut/cut_routes.h"

namespace vm {

void register_cut() { register_cut_routes(); }

}  // namespace vm
