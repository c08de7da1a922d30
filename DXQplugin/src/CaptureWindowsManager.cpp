#include "CaptureWindowsManager.h"

#include "FrameTools.h"
#include "WQFLog.h"
#include "WindowSource.h"

#include <algorithm>
#include <cstring>
#include <mutex>
#include <new>

namespace DXQ {
namespace {

// Where the system parks a minimised window that still reports a rectangle.
constexpr int32_t kMinimizedPosition = -32000;

void logError(const char* function, const char* message, int line) {
  WQFLog::instance().writeLogLine(message, function, "error", "WINCAP", __FILE__, line);
}

RECT intersection(const RECT& a, const RECT& b) {
  return RECT{std::max(a.top, b.top), std::max(a.left, b.left), std::min(a.right, b.right),
              std::min(a.bottom, b.bottom)};
}

bool isEmpty(const RECT& r) { return r.width() <= 0 || r.height() <= 0; }

const WindowSnapshot* find(const DesktopSnapshot& desktop, WindowId handle) {
  for (const WindowSnapshot& w : desktop.windows)
    if (w.handle == handle) return &w;
  return nullptr;
}

// Copies `part` (in screen pixels, inside both frames' areas) from `from`, which shows the screen
// at `fromArea`, into `to`, which shows it at `toArea`.
void copyPart(const CaptureFrame& from, const RECT& fromArea, CaptureFrame& to, const RECT& toArea, const RECT& part) {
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
};

CaptureWindowsManager::CaptureWindowsManager(int32_t left, int32_t top, int32_t right, int32_t bottom)
    : CaptureWindowsManager(left, top, right, bottom, makeX11ScreenSource()) {}

CaptureWindowsManager::CaptureWindowsManager(int32_t left, int32_t top, int32_t right, int32_t bottom,
                                             std::unique_ptr<ScreenSource> source)
    : mCaptureRect{top, left, right, bottom}, mSource(std::move(source)) {}

CaptureWindowsManager::CaptureWindowsManager(const std::vector<WindowId>& windows)
    : mSource(makeX11ScreenSource()), mApp(std::make_shared<AppState>()) {
  mApp->sharedWindows = windows;
  mApp->windows = makeX11WindowSource();
}

CaptureWindowsManager::~CaptureWindowsManager() = default;

int32_t CaptureWindowsManager::Capture(std::unique_ptr<CaptureFrame>& out) {
  if (!mSource) return kCaptureFailed;
  return mApp ? CaptureApplication(out) : CaptureScreenRect(out);
}

void CaptureWindowsManager::storeFrame(std::unique_ptr<CaptureFrame> frame) { mFrameSlot = std::move(frame); }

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
  mFrameSlot.reset();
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
    if (app.taskListOverlay || AppWindowRules::isOverlaid(desktop, app.windowList, id)) continue;
    // A window whose rectangle cannot be read adds nothing to the union.
    if (w->rectKnown) composition.push_back(w->rect);
  }

  const bool hidden = composition.empty();
  if (hidden != app.overlaidReported) {
    app.overlaidReported = hidden;
    for (IListener* listener : app.listeners) listener->AppShareWindowOverlaidStatusChanged(hidden);
  }
  if (hidden) return kCaptureFailed;

  RECT area{composition.front().top, composition.front().left, composition.front().right, composition.front().bottom};
  for (const RECT& r : composition) {
    area = RECT{std::min(area.top, r.top), std::min(area.left, r.left), std::max(area.right, r.right),
                std::max(area.bottom, r.bottom)};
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
    logError("CaptureWindowsManager::AllocBitmap", "Create bitmap failed.", __LINE__);
    return kCaptureOutOfMemory;
  }
  // One copy of the screen under the union serves every window: the frame shows what the screen
  // shows inside each window's rectangle, and the union's other pixels stay black.
  const RECT onScreen = intersection(area, mSource->virtualScreen());
  bool copied = false;
  try {
    if (!isEmpty(onScreen) && mSource->grab(onScreen, mScreenCopy)) {
      for (const RECT& window : windows) {
        const RECT part = intersection(window, onScreen);
        if (!isEmpty(part)) copyPart(mScreenCopy, onScreen, *frame, area, part);
        copied = true;
      }
    } else {
      logError("CaptureWindowsManager::CopyWindow2Bitmap", "Get Window bitblt copy failed, ignore it.", __LINE__);
    }
  } catch (const std::bad_alloc&) {
    logError("CaptureWindowsManager::AllocBitmap", "Create bitmap failed.", __LINE__);
    mFrameSlot = std::move(frame);
    return kCaptureOutOfMemory;
  }
  if (!copied) {
    mFrameSlot = std::move(frame);
    return kCaptureFailed;
  }
  CaptureMouse(area, *frame);
  out = std::move(frame);
  return 0;
}

int32_t CaptureWindowsManager::CaptureScreenRect(std::unique_ptr<CaptureFrame>& out) {
  const RECT screen = mSource->virtualScreen();
  const RECT area = intersection(mCaptureRect, screen);
  if (isEmpty(area)) {
    logError("CaptureWindowsManager::CaptureDesktopRect", "Cannot got hdc for windows desktop.", __LINE__);
    return kCaptureFailed;
  }
  std::unique_ptr<CaptureFrame> frame = std::move(mFrameSlot);
  try {
    if (!frame) frame = std::make_unique<CaptureFrame>();
    if (!mSource->grab(area, *frame)) {
      logError("CaptureWindowsManager::CaptureDesktopRect", "Get Window bitblt copy failed, ignore it.", __LINE__);
      mFrameSlot = std::move(frame);
      return kCaptureFailed;
    }
  } catch (const std::bad_alloc&) {
    logError("CaptureWindowsManager::AllocBitmap", "Create bitmap failed.", __LINE__);
    return kCaptureOutOfMemory;
  }
  CaptureMouse(area, *frame);
  out = std::move(frame);
  return 0;
}

void CaptureWindowsManager::CaptureMouse(const RECT& area, CaptureFrame& frame) {
  const std::optional<CursorImage> cursor = mSource->cursor();
  if (!cursor) return;
  // Near the area: within half the cursor's size before it, its whole size after it.
  const bool near = cursor->x + cursor->width / 2 >= area.left && cursor->x - cursor->width <= area.right &&
                    cursor->y + cursor->height / 2 >= area.top && cursor->y - cursor->height <= area.bottom;
  if (!near) return;
  drawCursor(frame, *cursor, cursor->x - area.left, cursor->y - area.top);
}

}  // namespace DXQ
