#pragma once

#include "CaptureTypes.h"
#include "ScreenSource.h"

#include <cstdint>
#include <memory>

namespace DXQ {

// Status codes of a capture: 0 success, else one of these.
constexpr int32_t kCaptureFailed = static_cast<int32_t>(0x80004005u);       // general failure
constexpr int32_t kCaptureOutOfMemory = static_cast<int32_t>(0x8007000Eu);  // no memory for the frame

// The capture engine in screen mode: each Capture copies one screen rectangle, clipped to the
// virtual screen, and draws the cursor into it when the cursor is near that rectangle.
//
// Used by one thread (the desktop capturer's user), which also constructs and destroys it; no
// threads, no listeners. Throws nothing.
class CaptureWindowsManager {
 public:
  // Screen mode over left..right-1, top..bottom-1 of the virtual screen, on the X11 display.
  CaptureWindowsManager(int32_t left, int32_t top, int32_t right, int32_t bottom);
  // The same on a given screen source (a test's or a benchmark's).
  CaptureWindowsManager(int32_t left, int32_t top, int32_t right, int32_t bottom, std::unique_ptr<ScreenSource> source);
  ~CaptureWindowsManager();
  CaptureWindowsManager(const CaptureWindowsManager&) = delete;
  CaptureWindowsManager& operator=(const CaptureWindowsManager&) = delete;

  // 0 with a new frame in `out` (the caller owns it), or a failure code with `out` untouched.
  [[nodiscard]] int32_t Capture(std::unique_ptr<CaptureFrame>& out);
  // Hands a used frame back; the next Capture of the same size fills it instead of allocating.
  void storeFrame(std::unique_ptr<CaptureFrame> frame);

 private:
  int32_t CaptureScreenRect(std::unique_ptr<CaptureFrame>& out);
  void CaptureMouse(const RECT& area, CaptureFrame& frame);

  const RECT mCaptureRect;
  std::unique_ptr<ScreenSource> mSource;
  std::unique_ptr<CaptureFrame> mFrameSlot;
};

}  // namespace DXQ
