#include "CaptureWindowsManager.h"

#include "FrameTools.h"
#include "IndicatorThread.h"
#include "MonitorGeometry.h"
#include "TaskSwitcherWatch.h"
#include "WQFLog.h"
#include "WindowSource.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <deque>
#include <map>
#include <mutex>
#include <new>
#include <optional>

namespace DXQ {
namespace {

// Where the system parks a minimised window that still reports a rectangle.
constexpr int32_t kMinimizedPosition = -32000;

bool isEmpty(const RECT& r) { return r.width() <= 0 || r.height() <= 0; }

RECT inflate(const RECT& r, int32_t by) {
  return RECT{.left = r.left - by, .top = r.top - by, .right = r.right + by, .bottom = r.bottom + by};
}

const WindowSnapshot* find(const DesktopSnapshot& desktop, WindowId handle) {
  for (const WindowSnapshot& w : desktop.windows)
    if (w.handle == handle) return &w;
  return nullptr;
}

// Copies `part` (in screen pixels, inside both frames' areas) from `from`, which shows the screen
// at `fromArea`, into `to`, which shows it at `toArea`.
void copyPart(const FrameView& from, const RECT& fromArea, CaptureFrame& to, const RECT& toArea, const RECT& part) {
  const size_t bytes = static_cast<size_t>(part.width()) * 4;
  for (int32_t y = part.top; y < part.bottom; ++y) {
    std::memcpy(to.row(y - toArea.top) + static_cast<size_t>(part.left - toArea.left) * 4,
                from.row(y - fromArea.top) + static_cast<size_t>(part.left - fromArea.left) * 4, bytes);
  }
}

}  // namespace

// The application mode's state. Everything here is used under `mutex`, for a whole pass.
struct CaptureWindowsManager::AppState {
  std::mutex mutex;
  std::vector<WindowId> sharedWindows;  // as given, the selected window first
  AppWindowRules::Shared shared;        // filled at the first pass after construction or Reset
  bool initialized = false;
  std::vector<WindowId> windowList;  // the application's windows of the last pass, bottom first
  bool taskListOverlay = false;      // a task-list overlay was on the screen in the last pass
  std::vector<IListener*> listeners;
  bool overlaidReported = false;
  bool allClosedReported = false;
  // Per engine: an engine that starts while another has just seen its application close must
  // not take that for its own.
  int32_t emptyPasses = kEmptyPassesBeforeClosed;
  std::unique_ptr<WindowSource> windows;  // the capturing thread's

  std::map<WindowId, BorderId> borders;            // 0 for a border that could not be made
  std::map<WindowId, std::deque<RECT>> history;    // the timer's last rectangles, oldest first
  std::string lastMonitor;                         // the monitor last reported
  std::unique_ptr<WindowSource> tickWindows;       // the indicator thread's
  std::unique_ptr<ScreenSource> tickScreen;        // the indicator thread's
  // Written by the watch thread alone; read here without the lock.
  std::shared_ptr<std::atomic<bool>> switcherShown = std::make_shared<std::atomic<bool>>(false);

  // Every window counts as covered while the task switcher or a task-list overlay shows.
  bool everythingCovered() const {
    // Acquire pairs with the watch's release; the value alone matters.
    return taskListOverlay || switcherShown->load(std::memory_order_acquire);
  }
};

CaptureWindowsManager::CaptureWindowsManager(int32_t left, int32_t top, int32_t right, int32_t bottom)
    : CaptureWindowsManager(left, top, right, bottom, makeX11ScreenSource()) {}

CaptureWindowsManager::CaptureWindowsManager(int32_t left, int32_t top, int32_t right, int32_t bottom,
                                             std::unique_ptr<ScreenSource> source)
    : mCaptureRect{.left = left, .top = top, .right = right, .bottom = bottom}, mSource(std::move(source)) {}

CaptureWindowsManager::CaptureWindowsManager(const std::vector<WindowId>& windows)
    : CaptureWindowsManager(windows, makeX11ScreenSource(), makeX11WindowSource()) {}

CaptureWindowsManager::CaptureWindowsManager(const std::vector<WindowId>& windows, std::unique_ptr<ScreenSource> screen,
                                             std::unique_ptr<WindowSource> desktop)
    : mSource(std::move(screen)), mApp(std::make_shared<AppState>()) {
  mApp->sharedWindows = windows;
  mApp->windows = std::move(desktop);
  mWatch = startTaskSwitcherWatch(mApp->switcherShown, kThreadStopLimit);
  // The timer holds the state, not the engine: a thread stuck past the stop limit touches
  // nothing that the engine's end frees.
  std::shared_ptr<AppState> app = mApp;
  mIndicator = startIndicatorThread([app](BorderPainter& painter) { OnIndicatorTimer(*app, painter); },
                                    kIndicatorPeriod, kThreadStopLimit);
}

CaptureWindowsManager::~CaptureWindowsManager() {
  if (!mApp) return;
  {
    // Waits for a timer pass in progress; later passes find nothing to do.
    std::lock_guard<std::mutex> lock(mApp->mutex);
    mApp->listeners.clear();
    mApp->windowList.clear();
  }
  DestroyIndicators();
  mIndicator.reset();
  mWatch.reset();
}

int32_t CaptureWindowsManager::Capture(std::unique_ptr<CaptureFrame>& out) {
  if (!mSource) return kCaptureFailed;
  return mApp ? CaptureApplication(out) : CaptureScreenRect(out);
}

void CaptureWindowsManager::storeFrame(std::unique_ptr<CaptureFrame> frame) { mFrameSlot = std::move(frame); }

int32_t CaptureWindowsManager::CaptureInPlace(const std::function<void(FrameView)>& use) {
  if (!mSource) return kCaptureFailed;
  if (!mApp) return CaptureScreenInPlace(use);
  // The windows are composed into a frame of their own anyway.
  std::unique_ptr<CaptureFrame> frame;
  const int32_t status = CaptureApplication(frame);
  if (status != 0) return status;
  use(frame->view());
  storeFrame(std::move(frame));
  return 0;
}

void CaptureWindowsManager::AddListener(IListener* listener) {
  if (!mApp || !listener) return;
  std::lock_guard<std::mutex> lock(mApp->mutex);
  mApp->listeners.push_back(listener);
}

void CaptureWindowsManager::RemoveListener(IListener* listener) {
  if (!mApp) return;
  std::lock_guard<std::mutex> lock(mApp->mutex);
  auto& listeners = mApp->listeners;
  listeners.erase(std::remove(listeners.begin(), listeners.end(), listener), listeners.end());
}

void CaptureWindowsManager::Reset(const std::vector<WindowId>& windows) {
  if (!mApp) return;
  {
    std::lock_guard<std::mutex> lock(mApp->mutex);
    mApp->sharedWindows = windows;
    mApp->shared = AppWindowRules::Shared{};
    mApp->windowList.clear();
    mApp->taskListOverlay = false;
    mApp->initialized = false;
  }
  DestroyIndicators();
  mFrameSlot.reset();
}

void CaptureWindowsManager::DestroyIndicators() {
  std::map<WindowId, BorderId> borders;
  {
    std::lock_guard<std::mutex> lock(mApp->mutex);
    borders.swap(mApp->borders);
    mApp->history.clear();
  }
  // Outside the lock: the indicator thread may need it to finish its pass before it serves us.
  for (const auto& entry : borders) mIndicator->destroyBorder(entry.second);
}

void CaptureWindowsManager::UpdateIndicators(AppState& app) {
  for (auto entry = app.borders.begin(); entry != app.borders.end();) {
    if (std::find(app.windowList.begin(), app.windowList.end(), entry->first) != app.windowList.end()) {
      ++entry;
      continue;
    }
    mIndicator->destroyBorder(entry->second);
    app.history.erase(entry->first);
    entry = app.borders.erase(entry);
  }
  // Waiting under the lock is safe: a timer pass never waits for it, it skips its tick.
  for (WindowId id : app.windowList) {
    if (app.borders.count(id) == 0) app.borders[id] = mIndicator->createBorder();
  }
}

void CaptureWindowsManager::OnIndicatorTimer(AppState& app, BorderPainter& painter) {
  std::unique_lock<std::mutex> lock(app.mutex, std::try_to_lock);
  if (!lock.owns_lock()) return;  // a capture pass runs, and may be waiting for this thread
  struct Record {
    WindowId window;
    BorderId border;
    RECT rect;
    bool still;  // the border shows unless a rule below hides it
    bool maximized;
    bool iconic;
  };
  std::vector<Record> records;
  for (WindowId id : app.windowList) {
    const auto entry = app.borders.find(id);
    if (entry == app.borders.end() || entry->second == 0) continue;
    if (!app.tickWindows) app.tickWindows = makeX11WindowSource();
    const std::optional<WindowFacts> facts = app.tickWindows->describe(id);
    if (!facts) continue;  // gone: the next capture pass takes its border away
    std::deque<RECT>& history = app.history[id];
    history.push_back(facts->rect);
    if (history.size() > kStillTicks) history.pop_front();
    const bool still = std::all_of(history.begin(), history.end(), [&](const RECT& r) { return r == facts->rect; });
    records.push_back({id, entry->second, facts->rect, still, facts->maximized, facts->iconic});
  }
  if (records.empty()) return;
  if (!app.tickScreen) app.tickScreen = makeX11ScreenSource();
  const std::vector<MonitorDescription> monitors = app.tickScreen->monitors();
  std::optional<DesktopSnapshot> desktop;  // read once, when a rule needs the covering test
  const auto overlaid = [&](WindowId id) {
    if (app.everythingCovered()) return true;
    if (!desktop) desktop = app.tickWindows->snapshot();
    return AppWindowRules::isOverlaid(*desktop, app.windowList, id);
  };

  for (const Record& a : records) {
    bool show = a.still;
    // A border inside another shown border would only draw a second frame within the first.
    for (const Record& b : records) {
      if (show && &b != &a && b.still && b.rect.contains(a.rect) && !(b.rect == a.rect)) show = false;
    }
    // Maximised and full-monitor windows have no screen outside them: the border goes inside,
    // over every window.
    int32_t margin = IndicatorThread::kBorderBand;
    bool placed = true;
    if (a.maximized) {
      if (overlaid(a.window)) {
        show = false;
      } else {
        margin = -IndicatorThread::kBorderBand;
      }
    }
    if (a.iconic) show = false;
    const auto monitor = std::find_if(monitors.begin(), monitors.end(), [&](const MonitorDescription& m) {
      return m.rect.left <= a.rect.left && a.rect.left < m.rect.right && m.rect.top <= a.rect.top &&
             a.rect.top < m.rect.bottom;
    });
    if (monitor != monitors.end() && monitor->rect == a.rect) {
      if (overlaid(a.window)) {
        show = false;
        placed = false;
      } else {
        margin = -IndicatorThread::kBorderBand;
      }
    }
    if (show && placed) {
      painter.place(a.border, inflate(a.rect, margin), margin > 0 ? a.window : 0);
    } else {
      painter.hide(a.border);
    }
    // A hidden border keeps its last place, so a window being dragged changes no monitor
    // until it stops.
    const MonitorDescription* nearest = nearestMonitor(painter.where(a.border), monitors);
    const std::string name = nearest ? nearest->device : std::string();
    if (name != app.lastMonitor) {
      app.lastMonitor = name;
      for (IListener* listener : app.listeners) listener->AppShareWindowDesktopSharingBarMoved(name);
    }
  }
}

int32_t CaptureWindowsManager::CaptureApplication(std::unique_ptr<CaptureFrame>& out) {
  AppState& app = *mApp;
  std::lock_guard<std::mutex> lock(app.mutex);
  // One look at the desktop serves the whole pass: the rules and the covering test then judge
  // the same moment.
  const DesktopSnapshot desktop = app.windows->snapshot();
  if (!app.initialized) {
    // The processes of the shared windows as they are now; a window already gone adds none.
    for (WindowId id : app.sharedWindows) {
      app.shared.windows.insert(id);
      const WindowSnapshot* w = find(desktop, id);
      if (w && w->pid != 0 && app.shared.processes.insert(w->pid).second) app.shared.executables.push_back(w->executable);
    }
    app.initialized = true;
  }

  const AppWindowRules::Collected collected = AppWindowRules::collect(desktop, app.shared);
  app.windowList = collected.windows;
  app.taskListOverlay = collected.taskListOverlay;
  UpdateIndicators(app);

  if (app.windowList.empty()) {
    if (app.emptyPasses > 0) {
      --app.emptyPasses;
    } else if (!app.allClosedReported) {
      app.allClosedReported = true;
      for (IListener* listener : app.listeners) listener->AppShareAllWindowClosed();
    }
    return kCaptureFailed;
  }
  app.emptyPasses = kEmptyPassesBeforeClosed;

  std::vector<RECT> composition;  // bottom first
  for (WindowId id : app.windowList) {
    const WindowSnapshot* w = find(desktop, id);
    if (!w || w->iconic || (w->rect.left == kMinimizedPosition && w->rect.top == kMinimizedPosition)) continue;
    if (app.everythingCovered() || AppWindowRules::isOverlaid(desktop, app.windowList, id)) continue;
    // A window whose rectangle cannot be read adds nothing to the union.
    if (w->rectKnown) composition.push_back(w->rect);
  }

  const bool hidden = composition.empty();
  if (hidden != app.overlaidReported) {
    app.overlaidReported = hidden;
    for (IListener* listener : app.listeners) listener->AppShareWindowOverlaidStatusChanged(hidden);
  }
  if (hidden) return kCaptureFailed;

  RECT area = composition.front();
  for (const RECT& r : composition) {
    area = RECT{.left = std::min(area.left, r.left),
                .top = std::min(area.top, r.top),
                .right = std::max(area.right, r.right),
                .bottom = std::max(area.bottom, r.bottom)};
  }
  return CopyBitmapFromWindows(composition, area, out);
}

int32_t CaptureWindowsManager::CopyBitmapFromWindows(const std::vector<RECT>& windows, const RECT& area,
                                                     std::unique_ptr<CaptureFrame>& out) {
  std::unique_ptr<CaptureFrame> frame = std::move(mFrameSlot);
  try {
    if (!frame) frame = std::make_unique<CaptureFrame>();
    frame->width = area.width();
    frame->height = area.height();
    frame->stride = area.width() * 4;
    frame->pixels.assign(static_cast<size_t>(frame->stride) * static_cast<size_t>(frame->height), 0);
  } catch (const std::bad_alloc&) {
    DXQ_LOG("error", "WINCAP", "CaptureWindowsManager::AllocBitmap", "Create bitmap failed.");
    return kCaptureOutOfMemory;
  }
  // One copy of the screen under the union serves every window: the frame shows what the screen
  // shows inside each window's rectangle, and the union's other pixels stay black.
  const RECT onScreen = area.intersection(mSource->virtualScreen());
  bool copied = false;
  try {
    const auto copyWindows = [&](FrameView screen) {
      for (const RECT& window : windows) {
        const RECT part = window.intersection(onScreen);
        if (!isEmpty(part)) copyPart(screen, onScreen, *frame, area, part);
        copied = true;
      }
    };
    if (isEmpty(onScreen) || !mSource->grabInPlace(onScreen, copyWindows)) {
      DXQ_LOG("error", "WINCAP", "CaptureWindowsManager::CopyWindow2Bitmap",
              "Get Window bitblt copy failed, ignore it.");
    }
  } catch (const std::bad_alloc&) {
    DXQ_LOG("error", "WINCAP", "CaptureWindowsManager::AllocBitmap", "Create bitmap failed.");
    mFrameSlot = std::move(frame);
    return kCaptureOutOfMemory;
  }
  if (!copied) {
    mFrameSlot = std::move(frame);
    return kCaptureFailed;
  }
  CaptureMouse(area, frame->view());
  out = std::move(frame);
  return 0;
}

int32_t CaptureWindowsManager::CaptureScreenInPlace(const std::function<void(FrameView)>& use) {
  const RECT screen = mSource->virtualScreen();
  const RECT area = mCaptureRect.intersection(screen);
  if (isEmpty(area)) {
    DXQ_LOG("error", "WINCAP", "CaptureWindowsManager::CaptureDesktopRect", "Cannot got hdc for windows desktop.");
    return kCaptureFailed;
  }
  try {
    const bool grabbed = mSource->grabInPlace(area, [&](FrameView pixels) {
      CaptureMouse(area, pixels);
      use(pixels);
    });
    if (!grabbed) {
      DXQ_LOG("error", "WINCAP", "CaptureWindowsManager::CaptureDesktopRect",
              "Get Window bitblt copy failed, ignore it.");
      return kCaptureFailed;
    }
  } catch (const std::bad_alloc&) {
    DXQ_LOG("error", "WINCAP", "CaptureWindowsManager::AllocBitmap", "Create bitmap failed.");
    return kCaptureOutOfMemory;
  }
  return 0;
}

int32_t CaptureWindowsManager::CaptureScreenRect(std::unique_ptr<CaptureFrame>& out) {
  std::unique_ptr<CaptureFrame> frame = std::move(mFrameSlot);
  const int32_t status = CaptureScreenInPlace([&](FrameView pixels) {
    if (!frame) frame = std::make_unique<CaptureFrame>();
    frame->width = pixels.width;
    frame->height = pixels.height;
    frame->stride = pixels.width * 4;
    frame->pixels.resize(static_cast<size_t>(frame->stride) * static_cast<size_t>(frame->height));
    const RECT whole{.left = 0, .top = 0, .right = pixels.width, .bottom = pixels.height};
    copyPart(pixels, whole, *frame, whole, whole);
  });
  if (status != 0) {
    mFrameSlot = std::move(frame);
    return status;
  }
  out = std::move(frame);
  return 0;
}

void CaptureWindowsManager::CaptureMouse(const RECT& area, const FrameView& frame) {
  const std::optional<CursorImage> cursor = mSource->cursor();
  if (!cursor) return;
  // Near the area: within half the cursor's size before it, its whole size after it.
  const bool near = cursor->x + cursor->width / 2 >= area.left && cursor->x - cursor->width <= area.right &&
                    cursor->y + cursor->height / 2 >= area.top && cursor->y - cursor->height <= area.bottom;
  if (!near) return;
  drawCursor(frame, *cursor, cursor->x - area.left, cursor->y - area.top);
}

}  // namespace DXQ
