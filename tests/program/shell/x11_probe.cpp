// A small X11 client for the desktop tests, standing in for the window manager and the user:
//   x11_probe shot <file.png>     saves the whole screen; prints the number of distinct colours
//   x11_probe mapped <title>      exits 0 when a viewable top-level window has that title
//   x11_probe close <title>       asks that window to close, as a window manager's close button does
//   x11_probe class <title>       prints that window's WM_CLASS as "instance class"
//   x11_probe wait <mapped|unmapped> <title> <seconds>
//                                 waits, on the server's events, until such a window is (or no
//                                 longer is) viewable; exits 1 when the time ran out first
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <gdk-pixbuf/gdk-pixbuf.h>

#include <sys/select.h>

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <set>
#include <string>

namespace {

// A window can be destroyed between listing it and reading its title (GTK makes and drops
// short-lived windows while a program starts); Xlib's default handler would end the probe on that
// BadWindow. Such a window simply does not match.
int ignore_vanished_windows(Display*, XErrorEvent*) { return 0; }

bool has_title(Display* display, Window window, const std::string& title) {
  XTextProperty prop;
  bool match = false;
  Atom net_wm_name = XInternAtom(display, "_NET_WM_NAME", False);
  if (XGetTextProperty(display, window, &prop, net_wm_name) || XGetWMName(display, window, &prop)) {
    match = prop.value && title == reinterpret_cast<const char*>(prop.value);
    XFree(prop.value);
  }
  return match;
}

// Depth-first over the whole tree: without a window manager GTK's windows are the root's children.
Window find_window(Display* display, Window parent, const std::string& title, bool need_viewable) {
  Window root_return, parent_return, *children = nullptr;
  unsigned count = 0;
  if (!XQueryTree(display, parent, &root_return, &parent_return, &children, &count)) return 0;
  Window found = 0;
  for (unsigned i = 0; i < count && !found; ++i) {
    XWindowAttributes attrs;
    if (has_title(display, children[i], title) && XGetWindowAttributes(display, children[i], &attrs) &&
        (!need_viewable || attrs.map_state == IsViewable)) {
      found = children[i];
    } else {
      found = find_window(display, children[i], title, need_viewable);
    }
  }
  if (children) XFree(children);
  return found;
}

int shot(Display* display, const char* file) {
  Window root = DefaultRootWindow(display);
  XWindowAttributes attrs;
  XGetWindowAttributes(display, root, &attrs);
  XImage* image = XGetImage(display, root, 0, 0, attrs.width, attrs.height, AllPlanes, ZPixmap);
  if (!image) return 2;
  GdkPixbuf* pixbuf = gdk_pixbuf_new(GDK_COLORSPACE_RGB, FALSE, 8, attrs.width, attrs.height);
  guchar* pixels = gdk_pixbuf_get_pixels(pixbuf);
  const int stride = gdk_pixbuf_get_rowstride(pixbuf);
  std::set<unsigned long> colours;
  for (int y = 0; y < attrs.height; ++y) {
    for (int x = 0; x < attrs.width; ++x) {
      unsigned long p = XGetPixel(image, x, y);
      colours.insert(p);
      guchar* out = pixels + static_cast<std::ptrdiff_t>(y) * stride + static_cast<std::ptrdiff_t>(x) * 3;
      out[0] = (p & image->red_mask) >> 16;
      out[1] = (p & image->green_mask) >> 8;
      out[2] = p & image->blue_mask;
    }
  }
  XDestroyImage(image);
  const bool saved = gdk_pixbuf_save(pixbuf, file, "png", nullptr, nullptr);
  g_object_unref(pixbuf);
  if (!saved) return 2;
  std::printf("%zu\n", colours.size());
  return 0;
}

int close_window(Display* display, Window window) {
  XEvent event;
  std::memset(&event, 0, sizeof event);
  event.xclient.type = ClientMessage;
  event.xclient.window = window;
  event.xclient.message_type = XInternAtom(display, "WM_PROTOCOLS", False);
  event.xclient.format = 32;
  event.xclient.data.l[0] = static_cast<long>(XInternAtom(display, "WM_DELETE_WINDOW", False));
  event.xclient.data.l[1] = CurrentTime;
  XSendEvent(display, window, False, NoEventMask, &event);
  XFlush(display);
  return 0;
}

int wait_for(Display* display, bool want_mapped, const std::string& title, double seconds) {
  const Window root = DefaultRootWindow(display);
  // Without a window manager the program's windows are the root's children: their map and unmap
  // (and creation) are reported to whoever listens on the root for its substructure.
  XSelectInput(display, root, SubstructureNotifyMask);
  XSync(display, False);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
  while (true) {
    while (XPending(display)) {
      XEvent event;
      XNextEvent(display, &event);
    }
    if ((find_window(display, root, title, true) != 0) == want_mapped) return 0;
    const auto left =
        std::chrono::duration_cast<std::chrono::microseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return 1;
    if (XPending(display)) continue;
    fd_set readable;
    FD_ZERO(&readable);
    FD_SET(ConnectionNumber(display), &readable);
    // Also looks again now and then: a title set after its window was mapped sends the root no event.
    const auto wait = std::min<int64_t>(left.count(), 250'000);
    timeval timeout{static_cast<time_t>(wait / 1000000), static_cast<suseconds_t>(wait % 1000000)};
    select(ConnectionNumber(display) + 1, &readable, nullptr, nullptr, &timeout);
  }
}

}  // namespace

int main(int argc, char** argv) {
  const bool waits = argc == 5 && std::strcmp(argv[1], "wait") == 0;
  if (argc != 3 && !waits) {
    std::fprintf(stderr,
                 "usage: x11_probe shot <file> | mapped <title> | close <title> | class <title>"
                 " | wait <mapped|unmapped> <title> <seconds>\n");
    return 2;
  }
  Display* display = XOpenDisplay(nullptr);
  if (!display) {
    std::fprintf(stderr, "no X display\n");
    return 2;
  }
  XSetErrorHandler(ignore_vanished_windows);
  const std::string command = argv[1];
  int status = 2;
  if (waits) {
    status = wait_for(display, std::strcmp(argv[2], "mapped") == 0, argv[3], std::atof(argv[4]));
  } else if (command == "shot") {
    status = shot(display, argv[2]);
  } else if (command == "mapped") {
    status = find_window(display, DefaultRootWindow(display), argv[2], true) ? 0 : 1;
  } else if (command == "close") {
    Window window = find_window(display, DefaultRootWindow(display), argv[2], true);
    status = window ? close_window(display, window) : 1;
  } else if (command == "class") {
    Window window = find_window(display, DefaultRootWindow(display), argv[2], true);
    XClassHint hint{};
    if (window && XGetClassHint(display, window, &hint)) {
      std::printf("%s %s\n", hint.res_name, hint.res_class);
      XFree(hint.res_name);
      XFree(hint.res_class);
      status = 0;
    } else {
      status = 1;
    }
  }
  XCloseDisplay(display);
  return status;
}
