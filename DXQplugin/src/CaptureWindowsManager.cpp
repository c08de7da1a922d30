#include "CaptureWindowsManager.h"

#include "FrameTools.h"
#include "WQFLog.h"

#include <algorithm>
#include <new>

namespace DXQ {
namespace {

void logError(const char* function, const char* message, int line) {
  WQFLog::instance().writeLogLine(message, function, "error", "WINCAP", __FILE__, line);
}

}  // namespace

CaptureWindowsManager::CaptureWindowsManager(int32_t left, int32_t top, int32_t right, int32_t bottom)
    : CaptureWindowsManager(left, top, right, bottom, makeX11ScreenSource()) {}

CaptureWindowsManager::CaptureWindowsManager(int32_t left, int32_t top, int32_t right, int32_t bottom,
                                             std::unique_ptr<ScreenSource> source)
    : mCaptureRect{top, left, right, bottom}, mSource(std::move(source)) {}

CaptureWindowsManager::~CaptureWindowsManager() = default;

int32_t CaptureWindowsManager::Capture(std::unique_ptr<CaptureFrame>& out) {
  if (!mSource) return kCaptureFailed;
  return CaptureScreenRect(out);
}

void CaptureWindowsManager::storeFrame(std::unique_ptr<CaptureFrame> frame) { mFrameSlot = std::move(frame); }

int32_t CaptureWindowsManager::CaptureScreenRect(std::unique_ptr<CaptureFrame>& out) {
  const RECT screen = mSource->virtualScreen();
  const RECT area{std::max(mCaptureRect.top, screen.top), std::max(mCaptureRect.left, screen.left),
                  std::min(mCaptureRect.right, screen.right), std::min(mCaptureRect.bottom, screen.bottom)};
  if (area.width() <= 0 || area.height() <= 0) {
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
