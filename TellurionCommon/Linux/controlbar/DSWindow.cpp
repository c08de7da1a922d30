/*
 * Impl keeps the event loop and the window's X resources, and every message source (the mailbox,
 * timers and left-button releases) funnels into Impl::deliver, which hands it to the proc that
 * run() installs. The calls go in order: connect() opens the loop and builds the mailbox, create()
 * makes the override-redirect window, update() turns a picture into the window's background pixmap
 * and bounding shape, and show() maps it. run() serves until the proc answers false. The
 * destructor and destroy() both kill the loop's timers, whose callbacks hold the Impl by
 * reference.
 */
#include "DSWindow.h"

#include "DSImage.h"
#include "DSXPolicy.h"
#include "EventLoop.h"
#include "XPixelLayout.h"

#include <X11/Xutil.h>
#include <X11/cursorfont.h>
#include <X11/extensions/shape.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <vector>

struct DSWindow::Impl {
  tlx11::EventLoop loop;
  std::shared_ptr<DSMailbox> mailbox;
  const WindowProc* windowProc = nullptr;  // set while run() serves
  ::Window window = 0;
  Visual* visual = nullptr;
  int depth = 0;
  Colormap colormap = 0;  // ours to free when not the screen's default one
  bool ownColormap = false;
  Cursor cursor = 0;
  bool mapped = false;
  bool hidden = false;  // nothing to show: a zero-sized window stays unmapped

  // Outside run() windowProc is null, so the message is dropped; a false answer asks the loop to
  // stop.
  void deliver(const DSMessage& message) {
    if (windowProc != nullptr && !(*windowProc)(message)) loop.quit();
  }

  // Without a display (connect failed or never ran) nothing was created. Killing the timers
  // matters because their lambdas capture this Impl by reference.
  void release() {
    Display* display = loop.display();
    if (!display) return;
    if (window != 0) XDestroyWindow(display, window);
    if (cursor != 0) XFreeCursor(display, cursor);
    if (ownColormap) XFreeColormap(display, colormap);
    window = 0;
    cursor = 0;
    ownColormap = false;
    mapped = false;
    loop.killAllTimers();
    XFlush(display);
  }
};

DSWindow::DSWindow() : mImpl(std::make_unique<Impl>()) {}

// The loop, a member of Impl, closes the connection after the window is released (or leaves a
// connection whose server went away unclosed).
DSWindow::~DSWindow() { mImpl->release(); }

bool DSWindow::connect(int& errorCode) {
  Impl& d = *mImpl;
  if (!d.loop.open(dsXPolicy())) {
    errorCode = 1;
    return false;
  }
  // Both failures leave mailbox null, since it is made only below.
  if (!d.loop.queue()->valid()) {
    errorCode = 2;
    return false;
  }
  // The receiver captures Impl by reference, so it is only valid while this DSWindow lives.
  d.mailbox = std::make_shared<DSMailbox>(d.loop.queue(), [&d](const DSMessage& message) { d.deliver(message); });
  errorCode = 0;
  return true;
}

std::shared_ptr<DSMailbox> DSWindow::mailbox() const { return mImpl->mailbox; }

bool DSWindow::create(const std::string& className, const std::string& title, const DSRect& rect,
                      bool clickThrough) {
  Display* display = mImpl->loop.display();
  // A second create on the same object fails instead of leaking the first window.
  if (!display || mImpl->window != 0) return false;
  const int screen = DefaultScreen(display);
  const ::Window root = RootWindow(display, screen);
  // A 32-bit visual carries the alpha channel to a compositing manager when one runs.
  XVisualInfo info{};
  if (XMatchVisualInfo(display, screen, 32, TrueColor, &info)) {
    mImpl->visual = info.visual;
    mImpl->depth = 32;
    mImpl->colormap = XCreateColormap(display, root, info.visual, AllocNone);
    // A non-default visual needs a colormap of that visual; ownColormap tells release() to free
    // it.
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
  // X cannot make a zero-sized window, so width 0 and height 40 still gives a 1x40 window, flagged
  // hidden so show() leaves it unmapped.
  mImpl->hidden = rect.width() <= 0 || rect.height() <= 0;
  mImpl->window = XCreateWindow(display, root, rect.left, rect.top,
                                static_cast<unsigned>(std::max(rect.width(), 1)),
                                static_cast<unsigned>(std::max(rect.height(), 1)), 0, mImpl->depth,
                                InputOutput, mImpl->visual,
                                CWOverrideRedirect | CWBackPixel | CWBorderPixel | CWColormap | CWEventMask,
                                &attributes);
  if (mImpl->window == 0) return false;
  XStoreName(display, mImpl->window, title.c_str());
  // XClassHint takes non-const char*, so the class name is copied into a writable null-terminated
  // buffer used as both name and class.
  std::vector<char> name(className.begin(), className.end());
  name.push_back('\0');
  XClassHint hint{name.data(), name.data()};
  XSetClassHint(display, mImpl->window, &hint);
  mImpl->cursor = XCreateFontCursor(display, XC_left_ptr);
  XDefineCursor(display, mImpl->window, mImpl->cursor);
  if (clickThrough) {
    // An input shape of zero rectangles leaves no area that takes pointer events.
    XShapeCombineRectangles(display, mImpl->window, ShapeInput, 0, 0, nullptr, 0, ShapeSet, Unsorted);
  }
  XFlush(display);
  return true;
}

bool DSWindow::exists() const { return mImpl->window != 0; }

void DSWindow::update(const DSImage& picture, int x, int y) {
  Display* display = mImpl->loop.display();
  if (!display || mImpl->window == 0) return;
  // An empty picture unmaps the window, and hidden keeps show() from mapping it until a non-empty
  // picture arrives.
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
  // The shape bitmap holds one bit per pixel, low bit first, each row padded to whole bytes: width
  // 10 gives a stride of 2.
  const size_t maskStride = static_cast<size_t>(width + 7) / 8;
  std::vector<char> mask(maskStride * static_cast<size_t>(height), 0);
  for (int row = 0; row < height; ++row) {
    for (int column = 0; column < width; ++column) {
      const uint32_t argb = picture.pixel(column, row);
      data[static_cast<size_t>(row) * width + column] = static_cast<uint32_t>(layout.pixel(argb));
      // With width 16 (stride 2), pixel (13, 2) with any non-zero alpha sets bit 5 of mask byte
      // 2*2+1 = 5.
      if ((argb >> 24) != 0) mask[row * maskStride + column / 8] |= static_cast<char>(1 << (column % 8));
    }
  }

  XImage image{};
  // On failure the window has already been moved and resized but keeps its earlier background and
  // shape.
  if (!layout.describe(data, width, height, image)) return;

  // The picture becomes the window's background, so the server repaints it by itself whenever
  // the window is uncovered.
  Pixmap pixmap = XCreatePixmap(display, mImpl->window, static_cast<unsigned>(width),
                                static_cast<unsigned>(height), static_cast<unsigned>(mImpl->depth));
  GC gc = XCreateGC(display, pixmap, 0, nullptr);
  XPutImage(display, pixmap, gc, &image, 0, 0, 0, 0, static_cast<unsigned>(width), static_cast<unsigned>(height));
  XFreeGC(display, gc);
  XSetWindowBackgroundPixmap(display, mImpl->window, pixmap);
  // The server keeps its own reference to a background pixmap, so the client's handle can go at
  // once.
  XFreePixmap(display, pixmap);

  Pixmap shape = XCreateBitmapFromData(display, mImpl->window, mask.data(), static_cast<unsigned>(width),
                                       static_cast<unsigned>(height));
  XShapeCombineMask(display, mImpl->window, ShapeBounding, 0, 0, shape, ShapeSet);
  XFreePixmap(display, shape);
  // Repaints with the new background now rather than waiting for an expose.
  XClearWindow(display, mImpl->window);
  XFlush(display);
}

void DSWindow::show() {
  Display* display = mImpl->loop.display();
  // Hidden covers both a zero-sized create and an empty last picture.
  if (!display || mImpl->window == 0 || mImpl->hidden) return;
  XMapRaised(display, mImpl->window);
  mImpl->mapped = true;
  XFlush(display);
}

void DSWindow::raise() {
  Display* display = mImpl->loop.display();
  if (!display || mImpl->window == 0) return;
  XRaiseWindow(display, mImpl->window);
  XFlush(display);
}

void DSWindow::destroy() {
  Display* display = mImpl->loop.display();
  if (!display || mImpl->window == 0) return;
  XDestroyWindow(display, mImpl->window);
  mImpl->window = 0;
  mImpl->mapped = false;
  // The timers' messages would go to a window that is gone; setTimer then refuses too, as window
  // is 0.
  mImpl->loop.killAllTimers();
  // A round trip, not a flush: once the bar says it is no longer running, its window must be gone
  // from the screen for every other client too.
  if (!mImpl->loop.lost()) XSync(display, False);
}

void DSWindow::setTimer(int id, int intervalMs) {
  Impl& d = *mImpl;
  // Each tick delivers kDSTimer with param set to id, through the same path as posted messages.
  if (d.window == 0) return;
  d.loop.setTimer(id, std::chrono::milliseconds(intervalMs), [&d, id] {
    DSMessage message;
    message.id = kDSTimer;
    message.param = id;
    d.deliver(message);
  });
}

void DSWindow::run(const WindowProc& windowProc) {
  Impl& d = *mImpl;
  if (!d.loop.display()) return;
  // Kept by address, so it is only valid for this call; it is reset to null after the loop, and
  // deliver() then drops anything that arrives later.
  d.windowProc = &windowProc;
  d.loop.setEventHandler([&d](const XEvent& event) {
    // Only releases of the left button over this window become messages; presses, though selected
    // in create(), are ignored here.
    if (event.type == ButtonRelease && d.window != 0 && event.xbutton.window == d.window &&
        event.xbutton.button == Button1) {
      DSMessage message;
      message.id = kDSLButtonUp;
      message.x = event.xbutton.x;
      message.y = event.xbutton.y;
      d.deliver(message);
    }
  });
  d.loop.run();
  // The handler captures Impl by reference, so it is cleared once the run ends.
  d.loop.setEventHandler({});
  d.windowProc = nullptr;
}
