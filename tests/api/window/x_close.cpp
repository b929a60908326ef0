/*
 * Asks the client that owns a window to close it, through a WM_PROTOCOLS message sent over a
 * display connection opened for this one call.
 */
#include "x_close.h"

#include <X11/Xlib.h>

#include <cstdlib>

namespace vm::testing {

bool request_window_close(const std::string& window_id) {
  Display* dpy = XOpenDisplay(nullptr);
  if (!dpy) return false;
  Window win = static_cast<Window>(std::strtoul(window_id.c_str(), nullptr, 10));
  XEvent ev{};
  ev.xclient.type = ClientMessage;
  ev.xclient.window = win;
  ev.xclient.message_type = XInternAtom(dpy, "WM_PROTOCOLS", False);
  ev.xclient.format = 32;
  ev.xclient.data.l[0] = static_cast<long>(XInternAtom(dpy, "WM_DELETE_WINDOW", False));
  ev.xclient.data.l[1] = CurrentTime;
  // With an empty event mask the event goes to the client that created the window.
  Status sent = XSendEvent(dpy, win, False, NoEventMask, &ev);
  XFlush(dpy);
  XCloseDisplay(dpy);
  return sent != 0;
}

}  // namespace vm::testing
