// A notification area for a bare X server: it owns the system tray selection of screen 0,
// which is how programs learn that a tray exists, and takes no icon in. Says "ready" once
// it owns it, then runs until killed. DISPLAY names the server.
#include <X11/Xlib.h>

#include <cstdio>

int main() {
  Display* display = XOpenDisplay(nullptr);
  if (display == nullptr) {
    std::fputs("tray_host: no display\n", stderr);
    return 1;
  }
  Window owner = XCreateSimpleWindow(display, DefaultRootWindow(display), 0, 0, 1, 1, 0, 0, 0);
  Atom selection = XInternAtom(display, "_NET_SYSTEM_TRAY_S0", False);
  XSetSelectionOwner(display, selection, owner, CurrentTime);
  if (XGetSelectionOwner(display, selection) != owner) {
    std::fputs("tray_host: the tray selection is taken\n", stderr);
    return 1;
  }
  // Programs started before the owner wait for its MANAGER announcement on the root window.
  XClientMessageEvent manager{};
  manager.type = ClientMessage;
  manager.window = DefaultRootWindow(display);
  manager.message_type = XInternAtom(display, "MANAGER", False);
  manager.format = 32;
  manager.data.l[0] = CurrentTime;
  manager.data.l[1] = static_cast<long>(selection);
  manager.data.l[2] = static_cast<long>(owner);
  XSendEvent(display, DefaultRootWindow(display), False, StructureNotifyMask, reinterpret_cast<XEvent*>(&manager));
  XFlush(display);
  std::printf("ready\n");
  std::fflush(stdout);
  for (;;) {
    XEvent event;
    XNextEvent(display, &event);
  }
}
