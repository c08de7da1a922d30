#include "EventLoop.h"
#include "IndicatorThread.h"
#include "TLBoundedThread.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/shape.h>

#include <map>
#include <string>
#include <vector>

namespace DXQ {
namespace {

constexpr const char* kBorderClass = "SHARING INDICATOR";
constexpr int kTimerId = 1;

// The indicator thread's own objects; they live on its stack and are touched only there.
class Borders : public BorderPainter {
 public:
  explicit Borders(tlx11::EventLoop& loop) : mDisplay(loop.display()) {
    const int screen = DefaultScreen(mDisplay);
    XColor colour{};
    colour.red = static_cast<unsigned short>(((IndicatorThread::kBorderColour >> 16) & 0xFF) * 257);
    colour.green = static_cast<unsigned short>(((IndicatorThread::kBorderColour >> 8) & 0xFF) * 257);
    colour.blue = static_cast<unsigned short>((IndicatorThread::kBorderColour & 0xFF) * 257);
    colour.flags = DoRed | DoGreen | DoBlue;
    XAllocColor(mDisplay, DefaultColormap(mDisplay, screen), &colour);
    mPixel = colour.pixel;
  }
  ~Borders() override {
    for (const auto& entry : mBorders) XDestroyWindow(mDisplay, static_cast<::Window>(entry.first));
    XSync(mDisplay, False);
  }
  Borders(const Borders&) = delete;
  Borders& operator=(const Borders&) = delete;

  BorderId create() {
    XSetWindowAttributes attributes{};
    // Stacked where we put it and never decorated or focused: the X form of a layered,
    // disabled tool window.
    attributes.override_redirect = True;
    attributes.background_pixel = mPixel;
    const ::Window window = XCreateWindow(mDisplay, DefaultRootWindow(mDisplay), 0, 0, 1, 1, 0, CopyFromParent,
                                          InputOutput, CopyFromParent, CWOverrideRedirect | CWBackPixel, &attributes);
    if (window == 0) return 0;
    std::string className = kBorderClass;
    XClassHint hint{className.data(), className.data()};
    XSetClassHint(mDisplay, window, &hint);
    XFlush(mDisplay);
    mBorders[window] = State{};
    return window;
  }

  void destroy(BorderId border) {
    if (mBorders.erase(border) == 0) return;
    XDestroyWindow(mDisplay, static_cast<::Window>(border));
    XFlush(mDisplay);
  }

  void place(BorderId border, const RECT& rect, WindowId behind) override {
    const auto found = mBorders.find(border);
    if (found == mBorders.end()) return;
    State& state = found->second;
    const ::Window window = static_cast<::Window>(border);
    const int32_t w = rect.width();
    const int32_t h = rect.height();
    // Too small to hold the bands: a window without a region would be one coloured block.
    if (w <= 2 * IndicatorThread::kBorderBand || h <= 2 * IndicatorThread::kBorderBand) {
      hide(border);
      return;
    }
    if (w != state.where.width() || h != state.where.height() || !state.shaped) {
      const short k = static_cast<short>(IndicatorThread::kBorderBand);
      const auto sw = static_cast<unsigned short>(w);
      XRectangle bands[] = {{0, 0, sw, static_cast<unsigned short>(k)},
                            {0, static_cast<short>(h - k), sw, static_cast<unsigned short>(k)},
                            {0, k, static_cast<unsigned short>(k), static_cast<unsigned short>(h - 2 * k)},
                            {static_cast<short>(w - k), k, static_cast<unsigned short>(k),
                             static_cast<unsigned short>(h - 2 * k)}};
      // Clicks go through everywhere but the bands.
      for (int kind : {ShapeBounding, ShapeInput}) {
        XShapeCombineRectangles(mDisplay, window, kind, 0, 0, bands, 4, ShapeSet, Unsorted);
      }
      state.shaped = true;
    }
    XMoveResizeWindow(mDisplay, window, rect.left, rect.top, static_cast<unsigned>(w), static_cast<unsigned>(h));
    const ::Window sibling = behind != 0 ? topLevelOf(static_cast<::Window>(behind)) : 0;
    if (sibling != 0) {
      XWindowChanges changes{};
      changes.sibling = sibling;
      changes.stack_mode = Below;
      XConfigureWindow(mDisplay, window, CWSibling | CWStackMode, &changes);
      XMapWindow(mDisplay, window);
    } else {
      XMapRaised(mDisplay, window);
    }
    XFlush(mDisplay);
    state.where = rect;
  }

  void hide(BorderId border) override {
    if (mBorders.count(border) == 0) return;
    XUnmapWindow(mDisplay, static_cast<::Window>(border));
    XFlush(mDisplay);
  }

  RECT where(BorderId border) const override {
    const auto found = mBorders.find(border);
    return found == mBorders.end() ? State{}.where : found->second.where;
  }

 private:
  struct State {
    RECT where{.left = 0, .top = 0, .right = 1, .bottom = 1};
    bool shaped = false;
  };

  // The root's child that holds `window` (a window manager's frame, or the window itself):
  // only a sibling can be a stacking reference. 0 when the window is gone.
  ::Window topLevelOf(::Window window) {
    const ::Window root = DefaultRootWindow(mDisplay);
    for (::Window current = window;;) {
      ::Window rootReturn = 0;
      ::Window parent = 0;
      ::Window* children = nullptr;
      unsigned count = 0;
      if (!XQueryTree(mDisplay, current, &rootReturn, &parent, &children, &count)) return 0;
      if (children) XFree(children);
      if (parent == root || parent == 0) return current;
      current = parent;
    }
  }

  Display* mDisplay;
  unsigned long mPixel = 0;
  std::map<BorderId, State> mBorders;
};

// What the requests of other threads reach: the indicator thread's objects while it serves.
struct Serving {
  Borders* borders = nullptr;  // set and read on the indicator thread only
};

class X11IndicatorThread : public IndicatorThread {
 public:
  X11IndicatorThread(Tick tick, std::chrono::milliseconds period, std::chrono::milliseconds stopLimit)
      : mQueue(std::make_shared<tlx11::LoopQueue>()), mServing(std::make_shared<Serving>()), mStopLimit(stopLimit) {
    auto queue = mQueue;
    auto serving = mServing;
    const bool started = mThread.start(
        [queue, serving, tick = std::move(tick), period] {
          tlx11::EventLoop loop(queue);
          if (!loop.open()) return;  // the loop's end refuses every request
          Borders borders(loop);
          serving->borders = &borders;
          loop.setTimer(kTimerId, period, [&] { tick(borders); });
          loop.run();
          serving->borders = nullptr;
        });
    if (!started) mQueue->stop();
  }

  ~X11IndicatorThread() override {
    mQueue->stop();
    mThread.joinOrLeaveToLibraryEnd(mStopLimit);
  }

  BorderId createBorder() override {
    auto serving = mServing;
    return request<BorderId>([serving] { return serving->borders ? serving->borders->create() : 0; }, 0);
  }

  void destroyBorder(BorderId border) override {
    if (border == 0) return;
    auto serving = mServing;
    request<bool>(
        [serving, border] {
          if (serving->borders) serving->borders->destroy(border);
          return true;
        },
        false);
  }

 private:
  // Runs `work` on the indicator thread and waits for its answer as long as a stop would wait (a
  // timer pass in progress finishes well within it); `none` when the thread no longer serves (the
  // request was refused or dropped unrun), is stuck past that, or is the caller.
  template <typename T>
  T request(std::function<T()> work, T none) {
    return mQueue->call<T>(std::move(work), mStopLimit).value_or(none);
  }

  std::shared_ptr<tlx11::LoopQueue> mQueue;
  std::shared_ptr<Serving> mServing;
  TLBoundedThread<> mThread;
  std::chrono::milliseconds mStopLimit;
};

}  // namespace

std::unique_ptr<IndicatorThread> startIndicatorThread(IndicatorThread::Tick tick, std::chrono::milliseconds period,
                                                      std::chrono::milliseconds stopLimit) {
  return std::make_unique<X11IndicatorThread>(std::move(tick), period, stopLimit);
}

}  // namespace DXQ
