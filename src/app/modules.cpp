#include "app/modules.h"

#include "app/server.h"
#include "app/shell_fields.h"

namespace vm {

void register_modules() {
  register_frame_routes();
  register_shell_fields();
  // Each module adds its line here: register_<module>(); in dependency order.
}

}  // namespace vm
