// A bare XEmbed system tray for the desktop tests: it takes the screen's tray selection,
// announces itself, and docks every icon that asks, side by side, each in a square of
// argv[1] pixels (24 unless told). On its standard output, one line per event:
//   ready <manager window>          (window ids in decimal, as xdotool writes them)
//   dock <icon window> live|gone   a dock request, and whether the window it names exists
//   gone <icon window>             a docked icon's window was destroyed
#include <X11/Xatom.h>
#include <X11/Xlib.h>

#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

constexpr long kRequestDock = 0;
constexpr long kEmbeddedNotify = 0;
bool bad_window = false;

int note_error(Display*, XErrorEvent* e) {
  if (e->error_code == BadWindow) bad_window = true;
  return 0;
}

// Whether the window exists, asked of the server now.
bool exists(Display* x, Window w) {
  XWindowAttributes attrs;
  bad_window = false;
  Status ok = XGetWindowAttributes(x, w, &attrs);
  XSync(x, False);
  return ok && !bad_window;
}

void send_embedded(Display* x, Window icon, Window socket) {
  XEvent ev{};
  ev.xclient.type = ClientMessage;
  ev.xclient.window = icon;
  ev.xclient.message_type = XInternAtom(x, "_XEMBED", False);
  ev.xclient.format = 32;
  ev.xclient.data.l[0] = CurrentTime;
  ev.xclient.data.l[1] = kEmbeddedNotify;
  ev.xclient.data.l[3] = static_cast<long>(socket);
  ev.xclient.data.l[4] = 0;  // protocol version
  XSendEvent(x, icon, False, NoEventMask, &ev);
}

}  // namespace

int main(int argc, char** argv) {
  int size = argc > 1 ? std::atoi(argv[1]) : 24;
  Display* x = XOpenDisplay(nullptr);
  if (!x) {
    std::fprintf(stderr, "xembed_host: cannot open the display\n");
    return 1;
  }
  XSetErrorHandler(&note_error);
  int screen = DefaultScreen(x);
  Window root = RootWindow(x, screen);
  XSetWindowAttributes attrs{};
  attrs.override_redirect = True;
  attrs.background_pixel = 0x303030;
  // Redirected: an icon that asks for another size or to be mapped is answered here, as a
  // tray holding the icon in a slot of its own size does.
  attrs.event_mask = SubstructureNotifyMask | SubstructureRedirectMask;
  Window manager = XCreateWindow(x, root, 0, 0, size * 8, size, 0, CopyFromParent, InputOutput, CopyFromParent,
                                 CWOverrideRedirect | CWBackPixel | CWEventMask, &attrs);
  XMapRaised(x, manager);

  Atom selection = XInternAtom(x, ("_NET_SYSTEM_TRAY_S" + std::to_string(screen)).c_str(), False);
  Atom opcode = XInternAtom(x, "_NET_SYSTEM_TRAY_OPCODE", False);
  long horizontal = 0;
  XChangeProperty(x, manager, XInternAtom(x, "_NET_SYSTEM_TRAY_ORIENTATION", False), XA_CARDINAL, 32,
                  PropModeReplace, reinterpret_cast<unsigned char*>(&horizontal), 1);
  XSetSelectionOwner(x, selection, manager, CurrentTime);
  if (XGetSelectionOwner(x, selection) != manager) {
    std::fprintf(stderr, "xembed_host: another tray owns the selection\n");
    return 1;
  }
  XEvent announce{};
  announce.xclient.type = ClientMessage;
  announce.xclient.window = root;
  announce.xclient.message_type = XInternAtom(x, "MANAGER", False);
  announce.xclient.format = 32;
  announce.xclient.data.l[0] = CurrentTime;
  announce.xclient.data.l[1] = static_cast<long>(selection);
  announce.xclient.data.l[2] = static_cast<long>(manager);
  XSendEvent(x, root, False, StructureNotifyMask, &announce);
  XSync(x, False);
  std::printf("ready %lu\n", manager);
  std::fflush(stdout);

  int docked = 0;
  for (;;) {
    XEvent ev;
    XNextEvent(x, &ev);
    if (ev.type == ClientMessage && ev.xclient.message_type == opcode && ev.xclient.data.l[1] == kRequestDock) {
      auto icon = static_cast<Window>(ev.xclient.data.l[2]);
      bool live = exists(x, icon);
      std::printf("dock %lu %s\n", icon, live ? "live" : "gone");
      std::fflush(stdout);
      if (!live) continue;
      XSelectInput(x, icon, StructureNotifyMask);
      XReparentWindow(x, icon, manager, docked * size, 0);
      XResizeWindow(x, icon, size, size);
      XMapRaised(x, icon);
      send_embedded(x, icon, manager);
      XSync(x, False);
      ++docked;
    } else if (ev.type == ConfigureRequest) {
      XWindowAttributes now;
      if (XGetWindowAttributes(x, ev.xconfigurerequest.window, &now))
        XMoveResizeWindow(x, ev.xconfigurerequest.window, now.x, 0, size, size);
    } else if (ev.type == MapRequest) {
      XMapWindow(x, ev.xmaprequest.window);
    } else if (ev.type == DestroyNotify && ev.xdestroywindow.event != manager) {
      std::printf("gone %lu\n", ev.xdestroywindow.window);
      std::fflush(stdout);
    }
  }
}
