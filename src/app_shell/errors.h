// A failure meant for the user: the message is shown as it stands.
#pragma once

#include <stdexcept>
#include <string>

namespace vm {

class UserError : public std::runtime_error {
 public:
  explicit UserError(const std::string& message) : std::runtime_error(message) {}
};

}  // namespace vm
