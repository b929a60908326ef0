#pragma once

namespace vm {

// The mail room's routes: the test message and Google sign-in.
void register_mail();

}  // namespace vm
