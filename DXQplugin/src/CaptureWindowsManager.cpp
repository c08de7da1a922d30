#include "CaptureWindowsManager.h"

#include "WQFLog.h"

#include <algorithm>
#include <new>

namespace DXQ {
namespace {

void logError(const char* function, const char* message, int line) {
  WQFLog::instance().writeLogLine(message, function, "error", "WINCAP", __FILE__, line);
}

// Premultiplied ARGB over an opaque pixel.
void blend(uint8_t* pixel, uint32_t argb) {
  const uint32_t alpha = argb >> 24;
  if (alpha == 0) return;
  const uint32_t keep = 255 - alpha;
  pixel[0] = static_cast<uint8_t>(std::min<uint32_t>(255, (argb & 0xFF) + (pixel[0] * keep + 127) / 255));
  pixel[1] = static_cast<uint8_t>(std::min<uint32_t>(255, ((argb >> 8) & 0xFF) + (pixel[1] * keep + 127) / 255));
  pixel[2] = static_cast<uint8_t>(std::min<uint32_t>(255, ((argb >> 16) & 0xFF) + (pixel[2] * keep + 127) / 255));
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
  const int32_t originX = cursor->x - area.left - cursor->xHot;
  const int32_t originY = cursor->y - area.top - cursor->yHot;
  for (int32_t cy = 0; cy < cursor->height; ++cy) {
    const int32_t y = originY + cy;
    if (y < 0 || y >= frame.height) continue;
    for (int32_t cx = 0; cx < cursor->width; ++cx) {
      const int32_t x = originX + cx;
      if (x < 0 || x >= frame.width) continue;
      blend(frame.row(y) + x * 4, cursor->argb[static_cast<size_t>(cy) * cursor->width + cx]);
    }
  }
}

}  // namespace DXQ
