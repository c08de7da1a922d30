#pragma once

#include "CaptureTypes.h"
#include "DesktopCapturer.h"
#include "DesktopSettings.h"
#include "ISharingIndicator.h"
#include "ScreenSource.h"
#include "SharingBarLayout.h"
#include "SharingEventsCallback.h"

#include <chrono>
#include <cstdint>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace DXQ {

class CaptureWindowsManager;
class PictureRecycler;
class SharingBar;

// The monitor capturer: names the monitors "DISPLAY1", "DISPLAY2", ... in the display system's
// order, keeps the process-wide monitor tables and capture size, captures the selected monitor
// scaled to the capture size.
//
// Every capturer of the process shares the tables; they are rebuilt together under one lock by
// each listMonitors, and every look-up takes that lock, so any thread may list or look up while
// another does. A capturer's own selection and engine belong to the thread that uses it.
// Unknown names never throw: the look-ups answer nothing and selectMonitor answers false.
//
// The capturer also owns the sharing bar: a window at the top centre of the selected screen, run
// by a thread of its own, which owns the bar window and serves the monitor frame (the capturer's
// indicator). Any thread may call the bar operations; they reach the bar thread by posting to it.
// The bar calls the process-wide SharingEventsCallback on the bar thread, through a weak
// reference. stopSharingWindow and the destructor join the bar thread, so no bar outlives its
// capturer. At most one bar runs in a process; its button states are process-wide.
class WinDesktopCapturer : public DesktopCapturer {
 public:
  using SourceFactory = std::function<std::unique_ptr<ScreenSource>()>;

  // Capture size until the first applyCaptureSize.
  static constexpr int32_t kDefaultCaptureWidth = 1920;
  static constexpr int32_t kDefaultCaptureHeight = 1080;

  // One shareable window as the bar's list shows it: its title, and its handle as decimal text.
  struct WindowEntry {
    std::string title;
    std::string key;
  };
  using WindowListSource = std::function<std::vector<WindowEntry>()>;

  // How long stopSharingWindow waits for the bar thread to end. The bar ends at once unless a
  // callback is still running on it; past this the browser must not hang on a stuck callback, and
  // the thread is joined by the next start or the destructor instead.
  static constexpr std::chrono::milliseconds kBarStopLimit{10000};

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
  // The monitor's 1-based number; 0 for an unknown name.
  static int getMonitorNumber(const std::string& name);

  // --- The sharing bar ---

  // The folder of the bar's eight button pictures.
  void setPluginPath(const std::string& folder);
  // Where the bar's list takes its window entries from (called on the bar thread at each fill);
  // without one the list holds the monitors only.
  void setWindowListSource(WindowListSource source);
  // The scripting object that the bar reports to, held weakly; an empty pointer clears it.
  static void setSharingCallback(std::weak_ptr<SharingEventsCallback> callback);
  // The callback for one call, or nothing when it was cleared or its owner is gone.
  static std::shared_ptr<SharingEventsCallback> sharingCallback();

  // Starts a bar on the selected screen, switching composition and taskbar auto-hide off; or,
  // while a bar runs, only shows or hides its frame and selects `key` in its list. False (and
  // nothing changed) when the selected screen is not in the monitor tables.
  bool startSharingWindow(bool showFrame, const std::string& key);
  // Closes the bar, waits for its thread (at most kBarStopLimit) and restores composition and
  // the taskbar as they were found. Nothing without a bar. From the bar thread itself (inside a
  // callback) it closes the bar without waiting.
  void stopSharingWindow();
  // Moves a running bar to the top centre of `rect`.
  void moveSharingWindow(const RECT& rect);
  // Refills a running bar's list and keeps its selection.
  void refreshAppSelectionCombo();
  // Selects the entry with that key in a running bar's list; clears the selection when none has it.
  void selectItemOnCombo(const std::string& key);
  bool hasSharingBar() const;
  // The running bar's window id; 0 when there is none (yet).
  uint64_t sharingBarWindow() const;
  // The running bar's list keys and selected key, asked on its thread; empty without a bar.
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
  static SharingBarLayout::State sharingBarState();
  // The bar thread's button clicks: flip the state and answer the new one.
  static bool toggleSharingBarVideo();
  static bool toggleSharingBarAudio();
  // 3 (auto-hide and always-on-top) for true, 0 for false.
  void setTaskbarAutoHide(bool autoHide);
  uint32_t getTaskbarState();
  ISharingIndicator& indicator() { return *mIndicator; }

 private:
  // Runs `task` on the bar thread, with the bar, when one runs.
  bool postToBar(std::function<void(SharingBar&)> task) const;
  // Waits for the bar thread (bounded) and joins it; mBarMutex held by the caller's `lock`.
  void joinBar(std::unique_lock<std::mutex>& lock);
  void setButtonState(bool video, bool on);

  SourceFactory mFactory;
  std::unique_ptr<ScreenSource> mListingSource;  // opened at the first listMonitors
  std::unique_ptr<CaptureWindowsManager> mEngine;
  // The pictures of this capturer's frames, reused from frame to frame.
  std::shared_ptr<PictureRecycler> mRecycler;
  std::string mSelectedScreen;

  const std::unique_ptr<DesktopSettings> mSettings;
  const std::unique_ptr<ISharingIndicator> mIndicator;
  mutable std::mutex mBarMutex;
  std::string mImageFolder;          // guarded by mBarMutex
  WindowListSource mWindowList;      // guarded by mBarMutex
  bool mBarActive = false;           // guarded by mBarMutex: a bar was started and not yet stopped or ended
  std::unique_ptr<SharingBar> mBar;  // guarded by mBarMutex; lives until its thread is joined
  std::thread mBarThread;            // guarded by mBarMutex
  std::future<void> mBarEnded;       // guarded by mBarMutex; ready when the bar thread's work is done
  bool mCompositionWasOn = false;    // guarded by mBarMutex
  uint32_t mTaskbarState = 0;        // guarded by mBarMutex
};

}  // namespace DXQ
