// Where a link followed in a window may go: the rules every window shell applies. No lock, no
// state; any thread.
#pragma once

#include <string>

namespace vm {

// "scheme://host[:port]" of an address; "" for one without "://".
std::string link_origin(const std::string& url);

// about:, data: and blob: addresses stay in the page that made them.
bool is_inner_address(const std::string& uri);

// Web and mail addresses only (http, https, mailto, in any case): no page may have the desktop
// open a file or a program.
bool may_open_outside(const std::string& uri);

}  // namespace vm
