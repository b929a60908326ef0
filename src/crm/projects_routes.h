// The project, inspection and technician routes.
#pragma once

namespace vm {

void register_project_routes();

}  // namespace vm
