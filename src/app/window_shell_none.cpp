// Builds without a window component (its libraries were missing, or it was turned off).
#include "app/window_shell.h"

namespace vm {

std::unique_ptr<WindowShell> make_window_shell(std::string& error) {
  error = "this build of Vellumark has no window component";
  return nullptr;
}

}  // namespace vm
