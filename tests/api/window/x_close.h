// What a window manager does when its close button is clicked: a WM_DELETE_WINDOW request to
// the window's client. Kept apart from the tests, whose names Xlib's macros would clash with.
#pragma once

#include <string>

namespace vm::testing {

// Sends the request to the X window `window_id` (decimal, as xdotool prints it) on $DISPLAY;
// false when the display or the window cannot be reached.
bool request_window_close(const std::string& window_id);

}  // namespace vm::testing
