#pragma once

#include "BarDesktopSettings.h"
#include "CaptureTypes.h"
#include "DesktopCapturer.h"
#include "DesktopSettings.h"
#include "ISharingIndicator.h"
#include "MonitorTables.h"
#include "ScreenSource.h"
#include "SharingBarLayout.h"
#include "SharingBarThread.h"
#include "SharingEventsCallback.h"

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
// order into the process-wide MonitorTables, which every capturer shares, and captures the
// selected monitor scaled to the capture size. A capturer's own selection and engine belong to
// the thread that uses it. Unknown names never throw: the look-ups answer nothing and
// selectMonitor answers false.
//
// The capturer also owns the sharing bar (SharingBarThread: a window at the top centre of the
// selected screen, on a thread of its own that serves the monitor frame, the capturer's
// indicator) and the desktop settings switched off while it is up (BarDesktopSettings). Any
// thread may call the bar operations. The bar calls the process-wide SharingEventsCallback
// (SharingBarGlobals) on the bar thread, through a weak reference. stopSharingWindow and the
// destructor join the bar thread, so no bar outlives its capturer. At most one bar runs in a
// process; its button states are process-wide.
class WinDesktopCapturer : public DesktopCapturer {
 public:
  using SourceFactory = std::function<std::unique_ptr<ScreenSource>()>;
  using WindowEntry = SharingBarThread::WindowEntry;
  using WindowListSource = SharingBarThread::WindowListSource;

  // Capture size until the first applyCaptureSize.
  static constexpr int32_t kDefaultCaptureWidth = MonitorTables::kDefaultCaptureWidth;
  static constexpr int32_t kDefaultCaptureHeight = MonitorTables::kDefaultCaptureHeight;

  // Monitors and pixels from the X11 display, the desktop's own settings.
  WinDesktopCapturer();
  // From the sources `factory` makes (one for listing, one per selected monitor's engine).
  explicit WinDesktopCapturer(SourceFactory factory);
  WinDesktopCapturer(SourceFactory factory, std::unique_ptr<DesktopSettings> settings);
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

  // --- The sharing bar ---

  // The folder of the bar's eight button pictures.
  void setPluginPath(const std::string& folder);
  // Where the bar's list takes its window entries from (called on the bar thread at each fill);
  // without one the list holds the monitors only.
  void setWindowListSource(WindowListSource source);
  // The scripting object that the bar reports to, held weakly; an empty pointer clears it.
  static void setSharingCallback(std::weak_ptr<SharingEventsCallback> callback);

  // Starts a bar on the selected screen, switching composition and taskbar auto-hide off; or,
  // while a bar runs, only shows or hides its frame and selects `key` in its list. False (and
  // nothing changed) when the selected screen is not in the monitor tables, or when
  // `stillWanted` (asked under the bar's lock, as SharingBarThread::start) answers false.
  bool startSharingWindow(bool showFrame, const std::string& key, const std::function<bool()>& stillWanted = {});
  // Waits until the screen shows the bar as asked so far (SharingBarThread::waitUntilShown).
  bool waitUntilSharingWindowShown() const;
  // Closes the bar, waits for its thread (at most SharingBarThread::kStopLimit) and restores
  // composition and the taskbar as they were found. Nothing without a bar. From the bar thread
  // itself (inside a callback) it closes the bar without waiting.
  void stopSharingWindow();
  // Moves a running bar to the top centre of `rect`.
  void moveSharingWindow(const RECT& rect);
  // Refills a running bar's list and keeps its selection.
  void refreshAppSelectionCombo();
  // Selects the entry with that key in a running bar's list; clears the selection when none has it.
  void selectItemOnCombo(const std::string& key);
  // The running bar's list keys and selected key, asked on its thread; empty without a bar, from
  // the bar thread itself (a callback), or when the bar thread does not answer within the bar's
  // stop limit.
  std::vector<std::string> comboKeys() const;
  std::optional<std::string> comboSelection() const;

  int32_t EnableDWMComposition(bool enable);
  // Set the button state and redraw the running bar's buttons.
  void setVideoOn();
  void setVideoOff();
  void setAudioOn();
  void setAudioOff();
  // Sets the process-wide bar state; nothing is redrawn.
  static void setSharingBarState(bool audio, bool video, bool avCall, bool videoDisabled);
  // 3 (auto-hide and always-on-top) for true, 0 for false.
  void setTaskbarAutoHide(bool autoHide);
  uint32_t getTaskbarState();
  ISharingIndicator& indicator() { return *mIndicator; }

 private:
  void setButtonState(bool video, bool on);

  // Monitor capture: this capturer's listing source, engine and selection.
  SourceFactory mFactory;
  std::unique_ptr<ScreenSource> mListingSource;  // opened at the first listMonitors
  std::unique_ptr<CaptureWindowsManager> mEngine;
  // The pictures of this capturer's frames, reused from frame to frame.
  std::shared_ptr<PictureRecycler> mRecycler;
  std::string mSelectedScreen;

  // The sharing bar; the thread last, so that it is joined before what it uses goes.
  BarDesktopSettings mDesktop;
  const std::unique_ptr<ISharingIndicator> mIndicator;
  SharingBarThread mBar;
};

}  // namespace DXQ
