/*
 * Builds a desktop frame source around a WinDesktopCapturer of its own. create selects the monitor
 * and answers null when that fails, then fixes the capture size. capture forwards to the grabber
 * and ignores its size arguments.
 */
#include "DesktopFrameSource.h"

#include "WinDesktopCapturer.h"

namespace DXQ {

std::unique_ptr<DesktopFrameSource> DesktopFrameSource::create(const std::string& monitor, int32_t width,
                                                               int32_t height) {
  auto grabber = std::make_unique<WinDesktopCapturer>();
  if (!grabber->selectMonitor(monitor)) return nullptr;
  // This runs only after the monitor was selected, so a create that answers null leaves the
  // capture size as it was.
  WinDesktopCapturer::applyCaptureSize(width, height);
  // The constructor is private, hence new rather than make_unique.
  return std::unique_ptr<DesktopFrameSource>(new DesktopFrameSource(std::move(grabber)));
}

DesktopFrameSource::DesktopFrameSource(std::unique_ptr<WinDesktopCapturer> grabber) : mGrabber(std::move(grabber)) {}

DesktopFrameSource::~DesktopFrameSource() = default;

Picture DesktopFrameSource::capture(int32_t, int32_t) { return mGrabber->captureMonitor(); }

}  // namespace DXQ
