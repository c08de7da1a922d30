/*
 * Draws a coloured frame around one monitor, using an X window shaped into four bands and owned by
 * a tlx11::EventLoop's thread. create() makes the window on the loop's display and keeps the loop
 * and its queue under mMutex. postShow and postHide can be called from other threads; they queue
 * show and hide, which run on the loop's thread. show() shapes, moves, maps and raises the window,
 * then starts a repeating timer that keeps it on top, or just below the owner window when setOwner
 * gave one. destroy() clears that state under the lock, so requests still queued find no window
 * and return.
 */
#include "SharingIndicator.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/shape.h>

#include <algorithm>
#include <chrono>
#include <new>
#include <string>
#include <vector>

namespace DXQ {
namespace {
constexpr const char* kClassName = "IndicatorWndCls";
constexpr const char* kTitle = "MonitorFrame";
}  // namespace

std::unique_ptr<ISharingIndicator> createSharingIndicator(MonitorRects monitors) {
  // With nothrow new, an allocation failure gives an empty pointer instead of an exception.
  return std::unique_ptr<ISharingIndicator>(new (std::nothrow) SharingIndicator(std::move(monitors)));
}

SharingIndicator::SharingIndicator(MonitorRects monitors) : mMonitors(std::move(monitors)) {}

SharingIndicator::~SharingIndicator() = default;

std::vector<RECT> SharingIndicator::frameRegion(int32_t w, int32_t h) {
  const int32_t k = kFrameWidth;
  // With w=100, h=60 and k=4: the top and bottom bands span the full width, and the side bands
  // cover only y 4 to 56, so each corner is covered once.
  return {RECT{.left = 0, .top = 0, .right = w, .bottom = k},          // top band
          RECT{.left = 0, .top = k, .right = k, .bottom = h - k},      // left band
          RECT{.left = w - k, .top = k, .right = w, .bottom = h - k},  // right band
          RECT{.left = 0, .top = h - k, .right = w, .bottom = h}};     // bottom band
}

bool SharingIndicator::create(tlx11::EventLoop& loop) {
  Display* display = loop.display();
  if (!display) return false;
  const ::Window root = DefaultRootWindow(display);
  const int screen = DefaultScreen(display);
  // TrueColor 24-bit: 0x00RRGGBB is the pixel; other visuals get the nearest colour the server has.
  XColor colour{};
  // Scales each 8-bit channel to X's 16 bits: 0xFF gives 0xFFFF, 0x80 gives 0x8080.
  colour.red = static_cast<unsigned short>(((kFrameColour >> 16) & 0xFF) * 257);
  colour.green = static_cast<unsigned short>(((kFrameColour >> 8) & 0xFF) * 257);
  colour.blue = static_cast<unsigned short>((kFrameColour & 0xFF) * 257);
  colour.flags = DoRed | DoGreen | DoBlue;
  XAllocColor(display, DefaultColormap(display, screen), &colour);

  XSetWindowAttributes attributes{};
  // Stacked where we put it and never decorated: the X form of a top-most tool window.
  attributes.override_redirect = True;
  attributes.background_pixel = colour.pixel;
  // X has no 0 by 0 window; it stays unmapped until shown.
  const ::Window window = XCreateWindow(display, root, 0, 0, 1, 1, 0, CopyFromParent, InputOutput, CopyFromParent,
                                        CWOverrideRedirect | CWBackPixel, &attributes);
  XStoreName(display, window, kTitle);
  std::string className = kClassName;
  XClassHint hint{className.data(), className.data()};
  XSetClassHint(display, window, &hint);
  XFlush(display);
  // Only the fields are guarded; the X calls above run without the lock.
  std::lock_guard<std::mutex> lock(mMutex);
  mLoop = &loop;
  mQueue = loop.queue();
  mWindow = window;
  mOwner = 0;
  mCreated = true;
  return true;
}

void SharingIndicator::destroy() {
  unsigned long window = 0;
  tlx11::EventLoop* loop = nullptr;
  {
    std::lock_guard<std::mutex> lock(mMutex);
    // Takes the fields under the lock and makes the X calls after releasing it.
    window = mWindow;
    loop = mLoop;
    mWindow = 0;
    mOwner = 0;
    mCreated = false;
    mLoop = nullptr;
    mQueue.reset();
  }
  // A frame that was never created, or was already destroyed, needs nothing more.
  if (!loop || window == 0) return;
  // Killed first, so no raise tick stays scheduled for a window that no longer exists.
  loop->killTimer(kRaiseTimerId);
  XDestroyWindow(loop->display(), window);
  XFlush(loop->display());
}

void SharingIndicator::post(std::function<void()> task) {
  std::shared_ptr<tlx11::LoopQueue> queue;
  {
    std::lock_guard<std::mutex> lock(mMutex);
    // Copies the queue under the lock, then posts without holding it; after destroy() the copy is
    // empty and the task is dropped.
    queue = mQueue;
  }
  if (queue) queue->post(std::move(task));
}

void SharingIndicator::postShow(int monitorNumber) {
  post([this, monitorNumber] { show(monitorNumber); });
}

void SharingIndicator::postHide() {
  post([this] { hide(); });
}

void SharingIndicator::setOwner(WindowHandle window) {
  std::lock_guard<std::mutex> lock(mMutex);
  mOwner = window;
}

ISharingIndicator::WindowHandle SharingIndicator::getOwner() const {
  std::lock_guard<std::mutex> lock(mMutex);
  return mOwner;
}

bool SharingIndicator::isCreated() const {
  std::lock_guard<std::mutex> lock(mMutex);
  return mCreated;
}

void SharingIndicator::show(int monitorNumber) {
  if (!mLoop || mWindow == 0) return;  // a request left over from a destroyed frame
  const std::vector<RECT> monitors = mMonitors ? mMonitors() : std::vector<RECT>{};
  if (monitors.empty()) return;
  // Monitor numbers count from 1 and are clamped: with 3 monitors, 0 gives index 0 and 5 gives
  // index 2.
  const int index = std::max(0, std::min(monitorNumber - 1, static_cast<int>(monitors.size()) - 1));
  const RECT& monitor = monitors[static_cast<size_t>(index)];
  const int32_t w = monitor.width();
  const int32_t h = monitor.height();
  // A monitor too small to hold the bands would leave a window without a region, filling the
  // whole monitor with the frame colour: show nothing instead.
  if (w <= 2 * kFrameWidth || h <= 2 * kFrameWidth) return;
  Display* display = mLoop->display();
  std::vector<XRectangle> bands;
  for (const RECT& r : frameRegion(w, h)) {
    bands.push_back(XRectangle{static_cast<short>(r.left), static_cast<short>(r.top),
                               static_cast<unsigned short>(r.width()), static_cast<unsigned short>(r.height())});
  }
  // Clicks, too, go through everywhere but the bands.
  for (int kind : {ShapeBounding, ShapeInput}) {
    XShapeCombineRectangles(display, mWindow, kind, 0, 0, bands.data(), static_cast<int>(bands.size()), ShapeSet,
                            Unsorted);
  }
  XMoveResizeWindow(display, mWindow, monitor.left, monitor.top, static_cast<unsigned>(w), static_cast<unsigned>(h));
  XMapRaised(display, mWindow);
  // Raised once now; the timer then repeats it, since other windows may stack above the frame
  // later.
  keepOnTop();
  mLoop->setTimer(kRaiseTimerId, std::chrono::milliseconds(kRaisePeriodMs), [this] { keepOnTop(); });
}

void SharingIndicator::hide() {
  if (!mLoop || mWindow == 0) return;
  XUnmapWindow(mLoop->display(), mWindow);
  mLoop->killTimer(kRaiseTimerId);
  XFlush(mLoop->display());
}

void SharingIndicator::keepOnTop() {
  if (!mLoop || mWindow == 0) return;
  Display* display = mLoop->display();
  const WindowHandle owner = getOwner();
  // With an owner, the owner is raised and the frame placed just below it, so the frame never
  // covers its owner.
  if (owner != 0) {
    XRaiseWindow(display, owner);
    XWindowChanges changes{};
    changes.sibling = owner;
    changes.stack_mode = Below;
    XConfigureWindow(display, mWindow, CWSibling | CWStackMode, &changes);
  } else {
    XRaiseWindow(display, mWindow);
  }
  XFlush(display);
}

}  // namespace DXQ
