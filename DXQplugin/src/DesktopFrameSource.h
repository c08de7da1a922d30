#pragma once

#include "FrameSource.h"

#include <memory>
#include <string>

namespace DXQ {

class WinDesktopCapturer;

// The pictures of one monitor for a desktop share, from a monitor capturer of its own (the
// grabber). The capture size is fixed when the source is made: a desktop share keeps the size it
// started with. Used by the desktop sharing thread.
class DesktopFrameSource : public FrameSource {
 public:
  // Null when the monitor is not in the monitor tables.
  static std::unique_ptr<DesktopFrameSource> create(const std::string& monitor, int32_t width, int32_t height);
  ~DesktopFrameSource() override;

  // The monitor at the size fixed at the start; the arguments are not used.
  [[nodiscard]] Picture capture(int32_t width, int32_t height) override;

 private:
  explicit DesktopFrameSource(std::unique_ptr<WinDesktopCapturer> grabber);
  std::unique_ptr<WinDesktopCapturer> mGrabber;
};

}  // namespace DXQ
