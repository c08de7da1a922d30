#include "X11Surface.h"

#include <X11/Xlib.h>

#include <mutex>

namespace tlbrowser {

namespace {
// Like every browser, ours keeps an X error handler of its own, installed before any plug-in
// connects: a request about an element window that went away fails that request only. Xlib's
// default handler would end the browser.
int browserXError(Display*, XErrorEvent*) { return 0; }

// The page window's size; elements are laid out from its top left, side by side.
constexpr unsigned kPageWidth = 1024;
constexpr unsigned kPageHeight = 768;
// Between two elements, so that no element covers another one's pixels.
constexpr int kElementGap = 8;
}  // namespace

struct X11Surface::Impl {
  Display* display = nullptr;
  int nextX = 0;  // where the next element window goes
};

std::unique_ptr<X11Surface> X11Surface::open(const std::string& name, std::string* error) {
  static std::once_flag handler;
  std::call_once(handler, [] { XSetErrorHandler(&browserXError); });
  Display* display = XOpenDisplay(name.c_str());
  if (display == nullptr) {
    *error = "cannot open display " + name;
    return nullptr;
  }
  std::unique_ptr<X11Surface> surface(new X11Surface());
  surface->mImpl = std::make_unique<Impl>();
  surface->mImpl->display = display;
  int screen = DefaultScreen(display);
  surface->mTop = XCreateSimpleWindow(display, RootWindow(display, screen), 0, 0, kPageWidth,
                                      kPageHeight, 0, BlackPixel(display, screen),
                                      WhitePixel(display, screen));
  XStoreName(display, surface->mTop, "tl_plugin_browser");
  XMapWindow(display, surface->mTop);
  XSync(display, False);
  return surface;
}

X11Surface::~X11Surface() {
  if (mImpl && mImpl->display != nullptr) {
    XDestroyWindow(mImpl->display, mTop);
    XCloseDisplay(mImpl->display);
  }
}

void* X11Surface::display() const { return mImpl->display; }

unsigned long X11Surface::createChild(int width, int height, NPWindow* window,
                                      NPSetWindowCallbackStruct* wsInfo) {
  Display* display = mImpl->display;
  int screen = DefaultScreen(display);
  const int x = mImpl->nextX;
  mImpl->nextX += (width > 0 ? width : 1) + kElementGap;
  Window child = XCreateSimpleWindow(display, mTop, x, 0, width > 0 ? width : 1,
                                     height > 0 ? height : 1, 0, BlackPixel(display, screen),
                                     BlackPixel(display, screen));
  XMapWindow(display, child);
  // The plug-in uses the window from its own connection: it must exist on the server first.
  XSync(display, False);
  wsInfo->type = NP_SETWINDOW;
  wsInfo->display = display;
  wsInfo->visual = DefaultVisual(display, screen);
  wsInfo->colormap = DefaultColormap(display, screen);
  wsInfo->depth = static_cast<unsigned>(DefaultDepth(display, screen));
  window->window = reinterpret_cast<void*>(child);
  window->x = x;
  window->y = 0;
  window->width = static_cast<uint32_t>(width);
  window->height = static_cast<uint32_t>(height);
  window->clipRect = NPRect{0, 0, static_cast<uint16_t>(height), static_cast<uint16_t>(width)};
  window->ws_info = wsInfo;
  window->type = NPWindowTypeWindow;
  return child;
}

void X11Surface::destroyChild(unsigned long window) {
  XDestroyWindow(mImpl->display, window);
  XSync(mImpl->display, False);
}

void sendButtonEvent(const NPPluginFuncs& funcs, NPP npp, bool press, void* display,
                     unsigned long window, unsigned long time, int x, int y) {
  if (!funcs.event) return;
  XEvent event{};
  event.xbutton.type = press ? ButtonPress : ButtonRelease;
  event.xbutton.display = static_cast<Display*>(display);
  event.xbutton.window = window;
  event.xbutton.time = time;
  event.xbutton.x = x;
  event.xbutton.y = y;
  event.xbutton.button = Button1;
  funcs.event(npp, &event);
}

}  // namespace tlbrowser
