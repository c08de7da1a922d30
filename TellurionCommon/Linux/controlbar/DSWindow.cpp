#include "DSWindow.h"

#include "DSImage.h"
#include "XDisplayConnection.h"
#include "XPixelLayout.h"

#include <X11/Xutil.h>
#include <X11/cursorfont.h>
#include <X11/extensions/shape.h>
#include <poll.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <vector>

namespace {
using Clock = std::chrono::steady_clock;

struct Timer {
  int id;
  std::chrono::milliseconds interval;
  Clock::time_point due;
};

}  // namespace

struct DSWindow::Impl {
  bool lost = false;  // set by Xlib's handler, on this thread, when the server went away
  XDisplayConnection display{nullptr, &XCloseDisplay};
  ::Window window = 0;
  Visual* visual = nullptr;
  int depth = 0;
  Colormap colormap = 0;  // ours to free when not the screen's default one
  bool ownColormap = false;
  Cursor cursor = 0;
  bool mapped = false;
  bool hidden = false;  // nothing to show: a zero-sized window stays unmapped
  std::vector<Timer> timers;

  void release() {
    if (!display) return;
    if (window != 0) XDestroyWindow(display.get(), window);
    if (cursor != 0) XFreeCursor(display.get(), cursor);
    if (ownColormap) XFreeColormap(display.get(), colormap);
    window = 0;
    cursor = 0;
    ownColormap = false;
    mapped = false;
    timers.clear();
    XFlush(display.get());
  }
};

DSWindow::DSWindow() : mImpl(std::make_unique<Impl>()) {}

DSWindow::~DSWindow() {
  mImpl->release();
  // Closing a connection that Xlib has declared dead runs the extensions' close hooks over its
  // torn-down state and can crash (libX11 1.8, libXext); the server is gone, so leaving the
  // connection's memory behind is the lesser harm.
  if (mImpl->lost) static_cast<void>(mImpl->display.release());
}

bool DSWindow::connect(int& errorCode) {
  mImpl->display = openXDisplay(&mImpl->lost);
  errorCode = mImpl->display ? 0 : 1;
  return errorCode == 0;
}

bool DSWindow::create(const std::string& className, const std::string& title, const DSRect& rect,
                      bool clickThrough) {
  Display* display = mImpl->display.get();
  if (!display || mImpl->window != 0) return false;
  const int screen = DefaultScreen(display);
  const ::Window root = RootWindow(display, screen);
  // A 32-bit visual carries the alpha channel to a compositing manager when one runs.
  XVisualInfo info{};
  if (XMatchVisualInfo(display, screen, 32, TrueColor, &info)) {
    mImpl->visual = info.visual;
    mImpl->depth = 32;
    mImpl->colormap = XCreateColormap(display, root, info.visual, AllocNone);
    mImpl->ownColormap = true;
  } else {
    mImpl->visual = DefaultVisual(display, screen);
    mImpl->depth = DefaultDepth(display, screen);
    mImpl->colormap = DefaultColormap(display, screen);
  }
  XSetWindowAttributes attributes{};
  // Not managed by a window manager: no frame, no taskbar entry, stacked where we put it.
  attributes.override_redirect = True;
  attributes.background_pixel = 0;
  attributes.border_pixel = 0;
  attributes.colormap = mImpl->colormap;
  attributes.event_mask = ButtonPressMask | ButtonReleaseMask;
  mImpl->hidden = rect.width() <= 0 || rect.height() <= 0;
  mImpl->window = XCreateWindow(display, root, rect.left, rect.top,
                                static_cast<unsigned>(std::max(rect.width(), 1)),
                                static_cast<unsigned>(std::max(rect.height(), 1)), 0, mImpl->depth,
                                InputOutput, mImpl->visual,
                                CWOverrideRedirect | CWBackPixel | CWBorderPixel | CWColormap | CWEventMask,
                                &attributes);
  if (mImpl->window == 0) return false;
  XStoreName(display, mImpl->window, title.c_str());
  std::vector<char> name(className.begin(), className.end());
  name.push_back('\0');
  XClassHint hint{name.data(), name.data()};
  XSetClassHint(display, mImpl->window, &hint);
  mImpl->cursor = XCreateFontCursor(display, XC_left_ptr);
  XDefineCursor(display, mImpl->window, mImpl->cursor);
  if (clickThrough) {
    XShapeCombineRectangles(display, mImpl->window, ShapeInput, 0, 0, nullptr, 0, ShapeSet, Unsorted);
  }
  XFlush(display);
  return true;
}

bool DSWindow::exists() const { return mImpl->window != 0; }

void DSWindow::update(const DSImage& picture, int x, int y) {
  Display* display = mImpl->display.get();
  if (!display || mImpl->window == 0) return;
  if (picture.empty()) {
    mImpl->hidden = true;
    if (mImpl->mapped) XUnmapWindow(display, mImpl->window);
    mImpl->mapped = false;
    XFlush(display);
    return;
  }
  mImpl->hidden = false;
  const int width = picture.width();
  const int height = picture.height();
  XMoveResizeWindow(display, mImpl->window, x, y, static_cast<unsigned>(width),
                    static_cast<unsigned>(height));

  const XPixelLayout layout(mImpl->visual->red_mask, mImpl->visual->green_mask, mImpl->visual->blue_mask,
                            mImpl->depth);
  std::vector<uint32_t> data(picture.pixels().size());
  const size_t maskStride = static_cast<size_t>(width + 7) / 8;
  std::vector<char> mask(maskStride * static_cast<size_t>(height), 0);
  for (int row = 0; row < height; ++row) {
    for (int column = 0; column < width; ++column) {
      const uint32_t argb = picture.pixel(column, row);
      data[static_cast<size_t>(row) * width + column] = static_cast<uint32_t>(layout.pixel(argb));
      if ((argb >> 24) != 0) mask[row * maskStride + column / 8] |= static_cast<char>(1 << (column % 8));
    }
  }

  XImage image{};
  if (!layout.describe(data, width, height, image)) return;

  // The picture becomes the window's background, so the server repaints it by itself whenever
  // the window is uncovered.
  Pixmap pixmap = XCreatePixmap(display, mImpl->window, static_cast<unsigned>(width),
                                static_cast<unsigned>(height), static_cast<unsigned>(mImpl->depth));
  GC gc = XCreateGC(display, pixmap, 0, nullptr);
  XPutImage(display, pixmap, gc, &image, 0, 0, 0, 0, static_cast<unsigned>(width), static_cast<unsigned>(height));
  XFreeGC(display, gc);
  XSetWindowBackgroundPixmap(display, mImpl->window, pixmap);
  XFreePixmap(display, pixmap);

  Pixmap shape = XCreateBitmapFromData(display, mImpl->window, mask.data(), static_cast<unsigned>(width),
                                       static_cast<unsigned>(height));
  XShapeCombineMask(display, mImpl->window, ShapeBounding, 0, 0, shape, ShapeSet);
  XFreePixmap(display, shape);
  XClearWindow(display, mImpl->window);
  XFlush(display);
}

void DSWindow::show() {
  Display* display = mImpl->display.get();
  if (!display || mImpl->window == 0 || mImpl->hidden) return;
  XMapRaised(display, mImpl->window);
  mImpl->mapped = true;
  XFlush(display);
}

void DSWindow::raise() {
  Display* display = mImpl->display.get();
  if (!display || mImpl->window == 0) return;
  XRaiseWindow(display, mImpl->window);
  XFlush(display);
}

void DSWindow::destroy() {
  Display* display = mImpl->display.get();
  if (!display || mImpl->window == 0) return;
  XDestroyWindow(display, mImpl->window);
  mImpl->window = 0;
  mImpl->mapped = false;
  mImpl->timers.clear();
  // A round trip, not a flush: once the bar says it is no longer running, its window must be gone
  // from the screen for every other client too.
  if (!mImpl->lost) XSync(display, False);
}

void DSWindow::setTimer(int id, int intervalMs) {
  if (mImpl->window == 0) return;
  const std::chrono::milliseconds interval(std::max(intervalMs, 1));
  auto found = std::find_if(mImpl->timers.begin(), mImpl->timers.end(), [id](const Timer& t) { return t.id == id; });
  if (found != mImpl->timers.end()) mImpl->timers.erase(found);
  mImpl->timers.push_back(Timer{id, interval, Clock::now() + interval});
}

DSMessage DSWindow::getMessage(DSMailbox& mailbox) {
  Display* display = mImpl->display.get();
  DSMessage message;
  if (!display) {
    message.id = kDSQuit;
    return message;
  }
  for (;;) {
    if (mailbox.take(message)) return message;
    while (!mImpl->lost && XPending(display) > 0) {
      XEvent event;
      XNextEvent(display, &event);
      if (event.type == ButtonRelease && mImpl->window != 0 && event.xbutton.window == mImpl->window &&
          event.xbutton.button == Button1) {
        message.id = kDSLButtonUp;
        message.x = event.xbutton.x;
        message.y = event.xbutton.y;
        return message;
      }
    }
    if (mImpl->lost) {
      message.id = kDSQuit;
      return message;
    }
    const Clock::time_point now = Clock::now();
    int timeoutMs = -1;
    for (Timer& timer : mImpl->timers) {
      if (timer.due <= now) {
        timer.due = now + timer.interval;
        message.id = kDSTimer;
        message.param = timer.id;
        return message;
      }
      const auto left = std::chrono::ceil<std::chrono::milliseconds>(timer.due - now).count();
      timeoutMs = timeoutMs < 0 ? static_cast<int>(left) : std::min(timeoutMs, static_cast<int>(left));
    }
    pollfd fds[2] = {{ConnectionNumber(display), POLLIN, 0}, {mailbox.readFd(), POLLIN, 0}};
    const int ready = ::poll(fds, mailbox.valid() ? 2 : 1, timeoutMs);
    if (ready > 0 && (fds[0].revents & (POLLHUP | POLLERR | POLLNVAL)) != 0 && (fds[0].revents & POLLIN) == 0) {
      message.id = kDSQuit;
      return message;
    }
  }
}
