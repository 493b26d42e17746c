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
#include <initializer_list>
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

// A 32-bit client message of `type` to `to`, with data l[0..4].
void send_message(Display* x, Window to, Atom type, long event_mask, std::initializer_list<long> data) {
  XEvent ev{};
  ev.xclient.type = ClientMessage;
  ev.xclient.window = to;
  ev.xclient.message_type = type;
  ev.xclient.format = 32;
  int i = 0;
  for (long value : data) ev.xclient.data.l[i++] = value;
  XSendEvent(x, to, False, event_mask, &ev);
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
  send_message(x, root, XInternAtom(x, "MANAGER", False), StructureNotifyMask,
               {CurrentTime, static_cast<long>(selection), static_cast<long>(manager)});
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
      // XEMBED_EMBEDDED_NOTIFY: the embedder's window, protocol version 0.
      send_message(x, icon, XInternAtom(x, "_XEMBED", False), NoEventMask,
                   {CurrentTime, kEmbeddedNotify, 0, static_cast<long>(manager), 0});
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
