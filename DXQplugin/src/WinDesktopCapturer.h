#pragma once

#include "CaptureTypes.h"
#include "DesktopCapturer.h"
#include "ScreenSource.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace DXQ {

class CaptureWindowsManager;
class PictureRecycler;

// The monitor capturer: names the monitors "DISPLAY1", "DISPLAY2", ... in the display system's
// order, keeps the process-wide monitor tables and capture size, captures the selected monitor
// scaled to the capture size.
//
// Every capturer of the process shares the tables; they are rebuilt together under one lock by
// each listMonitors, and every look-up takes that lock, so any thread may list or look up while
// another does. A capturer's own selection and engine belong to the thread that uses it.
// Unknown names never throw: the look-ups answer nothing and selectMonitor answers false.
class WinDesktopCapturer : public DesktopCapturer {
 public:
  using SourceFactory = std::function<std::unique_ptr<ScreenSource>()>;

  // Capture size until the first applyCaptureSize.
  static constexpr int32_t kDefaultCaptureWidth = 1920;
  static constexpr int32_t kDefaultCaptureHeight = 1080;

  // Monitors and pixels from the X11 display.
  WinDesktopCapturer();
  // From the sources `factory` makes (one for listing, one per selected monitor's engine).
  explicit WinDesktopCapturer(SourceFactory factory);
  ~WinDesktopCapturer() override;
  WinDesktopCapturer(const WinDesktopCapturer&) = delete;
  WinDesktopCapturer& operator=(const WinDesktopCapturer&) = delete;

  // Rebuilds the process-wide tables and answers the names in order.
  std::vector<std::string> listMonitors() override;
  // Makes a capture engine for the monitor's rectangle. An unknown name leaves the capturer
  // without an engine and answers false.
  bool selectMonitor(const std::string& name) override;
  // One picture of the selected monitor, 24 bits, exactly the capture size (Catmull-Rom scaling,
  // aspect not kept); empty without an engine or when the capture fails.
  [[nodiscard]] Picture captureMonitor() override;
  std::string getSelectedScreen() const { return mSelectedScreen; }
  // The name of the listed monitor the window lies on (largest overlap, else the nearest); it
  // also becomes the selected screen. "" when the window is gone or its monitor is not listed.
  std::string getScreenOfWindow(uint64_t window);
  // Restores the window when minimised, raises it and gives it the focus.
  static void bringWindowToFront(uint64_t window);

  // The monitor's rectangle; nothing for an unknown name.
  static std::optional<RECT> getMonitorRect(const std::string& name);
  // The monitor name listed for a device name; "" when none.
  static std::string getScreenOfDevice(const std::string& device);
  // Makes `width` x `height` (both above 0) the capture size of every later picture.
  static void applyCaptureSize(int32_t width, int32_t height);

 private:
  SourceFactory mFactory;
  std::unique_ptr<ScreenSource> mListingSource;  // opened at the first listMonitors
  std::unique_ptr<CaptureWindowsManager> mEngine;
  // The pictures of this capturer's frames, reused from frame to frame.
  std::shared_ptr<PictureRecycler> mRecycler;
  std::string mSelectedScreen;
};

}  // namespace DXQ
