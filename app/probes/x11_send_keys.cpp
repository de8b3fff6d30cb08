// The keyboard of the window smoke test: waits for a viewable top-level window of the given name
// on $DISPLAY, types keys into it and, with --close, asks it to close as a window manager's close
// button does (WM_DELETE_WINDOW).
//
//   x11_send_keys --name Larkwing --timeout 30 --keys Tab,Down,F5 --close
//
// Exit codes: 0 all sent; 2 no such window within the timeout; 1 bad arguments or no display.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace {
namespace x11_send_keys_detail {

// Prefers the UTF-8 name in _NET_WM_NAME and falls back to the older WM_NAME, which XFetchName
// reads. The result is empty when the window has neither.
std::string nameOf(Display* display, Window window) {
  const Atom netName = XInternAtom(display, "_NET_WM_NAME", False);
  const Atom utf8 = XInternAtom(display, "UTF8_STRING", False);
  Atom type = None;
  int format = 0;
  unsigned long count = 0, after = 0;
  unsigned char* data = nullptr;
  std::string name;
  // The length 1024 counts 32-bit units, so up to 4096 bytes are read. A property of a type other
  // than UTF8_STRING gives a count of 0, which leaves the name empty and leads to the fallback.
  if (XGetWindowProperty(display, window, netName, 0, 1024, False, utf8, &type, &format, &count,
                         &after, &data) == Success &&
      data) {
    name.assign(reinterpret_cast<char*>(data), count);
    XFree(data);
  }
  if (name.empty()) {
    char* plain = nullptr;
    if (XFetchName(display, window, &plain) && plain) {
      name = plain;
      XFree(plain);
    }
  }
  return name;
}

// Looks only at the direct children of the root window and returns the first viewable one whose
// name equals the wanted one exactly, or 0. XQueryTree allocates the child list, so it is freed
// here after the loop.
Window findWindow(Display* display, const std::string& wanted) {
  Window root = DefaultRootWindow(display), parent = 0, *children = nullptr;
  unsigned int count = 0;
  Window found = 0;
  if (!XQueryTree(display, root, &root, &parent, &children, &count)) return 0;
  for (unsigned int i = 0; i < count && !found; ++i) {
    XWindowAttributes attributes;
    if (!XGetWindowAttributes(display, children[i], &attributes)) continue;
    if (attributes.map_state == IsViewable && nameOf(display, children[i]) == wanted) {
      found = children[i];
    }
  }
  if (children) XFree(children);
  return found;
}

// Sends a press and a release of one key straight to the window. Modifiers travel only as bits in
// the event's state; no key events of their own are sent for them.
void sendKey(Display* display, Window window, const std::string& name) {
  unsigned int state = 0;
  std::string key = name;
  // Modifiers in any order before the key name: Shift+, Ctrl+, Alt+.
  for (bool more = true; more;) {
    more = false;
    for (const auto& [prefix, mask] : {std::pair<const char*, unsigned int>{"Shift+", ShiftMask},
                                       {"Ctrl+", ControlMask},
                                       {"Alt+", Mod1Mask}}) {
      const std::string p(prefix);
      // The name must be longer than the prefix, so that something is left to be the key.
      if (key.size() > p.size() && key.rfind(p, 0) == 0) {
        state |= mask;
        key = key.substr(p.size());
        more = true;
      }
    }
  }
  const KeySym symbol = XStringToKeysym(key.c_str());
  XKeyEvent event{};
  event.display = display;
  event.window = window;
  event.root = DefaultRootWindow(display);
  event.time = CurrentTime;
  event.x = event.y = event.x_root = event.y_root = 1;
  event.same_screen = True;
  event.state = state;
  // X key events carry a keycode and not a symbol, so the name is resolved through the display's
  // current keyboard mapping.
  event.keycode = XKeysymToKeycode(display, symbol);
  for (int type : {KeyPress, KeyRelease}) {
    event.type = type;
    XSendEvent(display, window, True, type == KeyPress ? KeyPressMask : KeyReleaseMask,
               reinterpret_cast<XEvent*>(&event));
    // Xlib buffers requests, so without the flush the event could wait through the pause. With 60
    // ms after the press and again after the release, a key takes about 120 ms.
    XFlush(display);
    std::this_thread::sleep_for(std::chrono::milliseconds(60));
  }
}

// The protocol atom goes in the first data item and the time in the second. With an empty event
// mask the X server delivers the message to the client that created the window.
void askToClose(Display* display, Window window) {
  XEvent event{};
  event.xclient.type = ClientMessage;
  event.xclient.window = window;
  event.xclient.message_type = XInternAtom(display, "WM_PROTOCOLS", False);
  event.xclient.format = 32;
  event.xclient.data.l[0] = long(XInternAtom(display, "WM_DELETE_WINDOW", False));
  event.xclient.data.l[1] = CurrentTime;
  XSendEvent(display, window, False, NoEventMask, &event);
  XFlush(display);
}

}  // namespace x11_send_keys_detail
}  // namespace

int main(int argc, char** argv) {
  std::string name, keys;
  int timeout = 30;
  bool close = false;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    // An option that needs a value but stands last fails the i + 1 test and ends in the
    // unknown-argument branch.
    if (arg == "--name" && i + 1 < argc) {
      name = argv[++i];
    } else if (arg == "--timeout" && i + 1 < argc) {
      timeout = std::atoi(argv[++i]);
    } else if (arg == "--keys" && i + 1 < argc) {
      keys = argv[++i];
    } else if (arg == "--close") {
      close = true;
    } else {
      std::fprintf(stderr, "x11_send_keys: unknown argument %s\n", arg.c_str());
      return 1;
    }
  }
  Display* display = XOpenDisplay(nullptr);
  if (!display || name.empty()) {
    std::fprintf(stderr, "x11_send_keys: no display or no --name\n");
    return 1;
  }
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(timeout);
  Window window = 0;
  // The search comes before the deadline test, so even a timeout of 0 looks at least once.
  while (!(window = x11_send_keys_detail::findWindow(display, name))) {
    if (std::chrono::steady_clock::now() > until) {
      std::fprintf(stderr, "x11_send_keys: no window \"%s\" within %d s\n", name.c_str(), timeout);
      return 2;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  // Start-up replaces its loading window with the main window: take the one that stays.
  std::this_thread::sleep_for(std::chrono::milliseconds(1500));
  if (Window settled = x11_send_keys_detail::findWindow(display, name)) window = settled;
  std::printf("x11_send_keys: window 0x%lx \"%s\"\n", window, name.c_str());
  std::stringstream list(keys);
  // Empty pieces are skipped: "Tab,,F5" sends two keys, and no --keys at all sends none.
  for (std::string key; std::getline(list, key, ',');) {
    if (!key.empty()) x11_send_keys_detail::sendKey(display, window, key);
  }
  // The close request comes last, after the keys have been sent to the window.
  if (close) x11_send_keys_detail::askToClose(display, window);
  XCloseDisplay(display);
  return 0;
}
