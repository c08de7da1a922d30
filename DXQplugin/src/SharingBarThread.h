#pragma once

#include "CaptureTypes.h"
#include "TLBoundedThread.h"

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace DXQ {

class BarDesktopSettings;
class ISharingIndicator;
class SharingBar;

// The sharing bar's thread: at most one bar at a time, run by a thread of its own that owns the
// bar window and serves the monitor frame. While a bar is up the desktop's composition and
// taskbar auto-hide are off (BarDesktopSettings).
//
// Thread: any. One lock makes each start and each stop a single step, so the desktop settings
// are switched off once and put back once; the bar thread takes it only to note that its bar
// ended, and no bar code runs under it. Calls reach the bar by posting to its thread. The
// destructor closes the bar and joins its thread, so no bar outlives this.
class SharingBarThread {
 public:
  // One shareable window as the bar's list shows it: its title, and its handle as decimal text.
  struct WindowEntry {
    std::string title;
    std::string key;
  };
  using WindowListSource = std::function<std::vector<WindowEntry>()>;

  // How long stop waits for the bar thread to end. The bar ends at once unless a callback is
  // still running on it; past this the browser must not hang on a stuck callback, and the thread
  // is joined by the next start or the destructor instead.
  static constexpr std::chrono::milliseconds kStopLimit{10000};

  // `indicator` (the monitor frame the bar serves) and `desktop` must outlive this.
  SharingBarThread(ISharingIndicator& indicator, BarDesktopSettings& desktop);
  // Closes the bar and waits for its thread, however long it takes.
  ~SharingBarThread();
  SharingBarThread(const SharingBarThread&) = delete;
  SharingBarThread& operator=(const SharingBarThread&) = delete;

  // The folder of the bar's eight button pictures, for the next bar.
  void setImageFolder(const std::string& folder);
  // Where the list takes its window entries from (called on the bar thread at each fill); without
  // one the list holds the monitors only (those of MonitorTables).
  void setWindowListSource(WindowListSource source);

  // Starts a bar at the top centre of `monitor`, switching the desktop settings off; or, while a
  // bar runs, only shows the frame around monitor `frameMonitor` (or hides it) and selects
  // `comboKey` in the list.
  void start(const RECT& monitor, int frameMonitor, bool showFrame, const std::string& comboKey);
  // Puts the desktop settings back, closes the bar and waits for its thread (at most kStopLimit).
  // Nothing without a bar. From the bar thread itself (inside a callback) it closes the bar
  // without waiting.
  void stop();
  // Runs `task` on the bar thread, with the bar, when one runs; false when none runs or the task
  // was dropped.
  bool post(std::function<void(SharingBar&)> task) const;
  // A bar was started and has neither been stopped nor ended by itself.
  bool active() const;
  // The running bar's window id; 0 when there is none (yet).
  uint64_t window() const;

 private:
  // Waits for the bar thread (bounded) and joins it; mMutex held by the caller's `lock`.
  void joinBar(std::unique_lock<std::mutex>& lock);

  ISharingIndicator& mIndicator;
  BarDesktopSettings& mDesktop;  // switched under mMutex
  mutable std::mutex mMutex;
  std::string mImageFolder;          // guarded by mMutex
  WindowListSource mWindowList;      // guarded by mMutex
  bool mActive = false;              // guarded by mMutex: a bar was started and not yet stopped or ended
  std::unique_ptr<SharingBar> mBar;  // guarded by mMutex; lives until its thread is joined
  TLBoundedThread<> mThread;         // guarded by mMutex
};

}  // namespace DXQ
