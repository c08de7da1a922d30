#pragma once

#include "CaptureTypes.h"
#include "TLThreadSlot.h"

#include <chrono>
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
// ended, and no bar code runs under it. Calls reach the bar by posting to its thread. A bar thread
// that a stop gave up waiting for (a callback of it still runs) finishes beside the next bar, with
// its own bar object; the destructor closes the bar and joins every bar thread, so no bar outlives
// this.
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
  // is joined by a later start or the destructor instead.
  static constexpr std::chrono::milliseconds kStopLimit{10000};

  // `indicator` (the monitor frame the bar serves) and `desktop` must outlive this. `stopLimit`:
  // how long stop waits (kStopLimit but in tests).
  SharingBarThread(ISharingIndicator& indicator, BarDesktopSettings& desktop,
                   std::chrono::milliseconds stopLimit = kStopLimit);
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
  // `comboKey` in the list. `stillWanted` (when given) is asked under the lock that starts and
  // stops bars: when it answers false (the run that asks was stopped) nothing happens, and false
  // is answered.
  bool start(const RECT& monitor, int frameMonitor, bool showFrame, const std::string& comboKey,
             const std::function<bool()>& stillWanted = {});
  // Puts the desktop settings back, closes the bar and waits for its thread (at most the limit).
  // Nothing without a bar. From the bar thread itself (inside a callback) it closes the bar
  // without waiting.
  void stop();
  // Runs `task` on the bar thread, with the bar, when one runs; false when none runs or the task
  // was dropped.
  bool post(std::function<void(SharingBar&)> task) const;
  // Runs `task` on the bar thread, with the bar, and waits for it to have run, at most as long as
  // a stop waits: a callback running on the bar thread must not hold the caller for ever. False
  // when no bar runs, the task was dropped, did not run within that time (it may still run
  // later), or the caller is the bar thread (which would wait for itself).
  bool call(std::function<void(SharingBar&)> task) const;
  // Waits until the screen shows the running bar as the starts and tasks so far asked (its
  // window, list and frame drawn by the display server), at most as long as a stop waits: a
  // picture of the screen taken next has the bar as every later one will. False without a bar,
  // past that time, or when the bar ends meanwhile.
  bool waitUntilShown() const;

 private:
  ISharingIndicator& mIndicator;
  BarDesktopSettings& mDesktop;  // switched under mMutex
  const std::chrono::milliseconds mStopLimit;
  mutable std::mutex mMutex;
  std::string mImageFolder;          // guarded by mMutex
  WindowListSource mWindowList;      // guarded by mMutex
  bool mActive = false;              // guarded by mMutex: a bar was started and not yet stopped or ended
  // guarded by mMutex: the bar of the current thread, shared with that thread's body, which keeps
  // it until the thread ends
  std::shared_ptr<SharingBar> mBar;
  TLThreadSlot<> mThreads;  // started and released under mMutex
};

}  // namespace DXQ
