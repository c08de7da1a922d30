#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "DSRect.h"

class DSImage;
class DSMailbox;
class DSWindow;
struct DSMessage;
struct DSMonitorRecord;

// The desktop-sharing control bar: while content is sent, a small always-on-top bar at the top
// centre of the shared monitor with three buttons (microphone mute, self-video mute, stop sharing),
// and, for three seconds after each start, the shared monitor's number in its centre.
//
// Threads: construction, start, stop and the toggles run on any caller thread (never concurrently
// with the destructor). The bar runs on a user-interface thread of its own while it is shown, and
// each number overlay on a short-lived thread of its own; each opens its own X connection. The
// button callbacks run on the bar thread, with no lock of this object held, so they may call back
// into start, stop and the toggles. Start and stop never wait for the bar thread. A start while a
// bar thread exists (from a callback too, also the stop callback as the bar closes) only shows the
// number overlay and clears the stop bit: the bar stays as it is, and no second bar is made.
//
// Without a display (no DISPLAY, or the connection fails) the monitor list stays empty: every start
// logs why no bar can be shown, and nothing else happens; no callback is ever made.
//
// A click on stop calls the stop callback with true, and the bar's closing calls it with true
// again, then sets the stop bit; a close asked for through stopDesktopSharingControl calls it once.
//
// Destruction closes the bar and the overlays without calling any button callback and joins their
// threads; no callback starts once the destructor has begun (one already running is waited for),
// so the object must not be destroyed from inside a button callback.
class DSControl {
 public:
  // Each callback receives the button's new state (true: muted / stop) and may be empty.
  using ButtonCallback = std::function<int(bool)>;

  // Button states, one bit each.
  static constexpr uint32_t kMicrophoneMuted = 1u << 0;
  static constexpr uint32_t kSelfVideoMuted = 1u << 1;
  static constexpr uint32_t kStopRequested = 1u << 2;

  // resourceFolder: the folder of the button and number images, ending with a separator.
  DSControl(ButtonCallback microphone, ButtonCallback selfVideo, ButtonCallback stop,
            const std::string& resourceFolder);
  virtual ~DSControl();

  DSControl(const DSControl&) = delete;
  DSControl& operator=(const DSControl&) = delete;

  // Shows the number overlay on that monitor (a RandR monitor name) and, unless a bar exists,
  // the bar at the top of it; an unknown name falls back to the primary monitor.
  void startDesktopSharingControl(std::string monitorName);
  // Asks the bar to close itself (it calls the stop callback with true as it closes).
  void stopDesktopSharingControl();
  void toggleMicrophoneState(bool muted);
  void toggleSelfVideoState(bool muted);

 private:
  struct Overlay;

  void queryMonitors();
  static bool MonitorEnumProc(DSControl* control, const DSMonitorRecord& record);
  void setMonitorCount(int count);
  void setDefaultMonitor(const std::string& name);
  void loadImages();
  enum class Resolution { Exact, Primary, None };
  // Shared by the bar and the overlay, which each log the outcome under their own name: the
  // monitor of that name, else the primary one.
  Resolution resolveMonitor(const std::string& name, std::string& resolved, DSRect& rect) const;
  // The bar thread's body.
  void createUI(DSRect monitorRect);
  void paintBar(DSWindow& window);
  // Returns false once the bar's loop is to end.
  bool desktopSharingWndProc(DSWindow& window, DSMailbox& mailbox, const DSMessage& message);
  void closeBarWindow(DSWindow& window);
  void showTextWindow(const std::string& name);
  void showTextWindowImpl(std::string name, std::shared_ptr<Overlay> overlay);
  std::string getMonitorImageName(const std::string& name) const;
  void postToBar(int message);
  void reapOverlays(bool all);
  void callButton(size_t index, bool value);

  mutable std::mutex mMutex;
  std::string mSelectedMonitor;              // guarded by mMutex
  // The monitors found at construction (name -> rectangle in root-window coordinates), and the
  // primary one's name (empty when none is primary).
  std::map<std::string, DSRect> mMonitors;   // written only during construction
  std::string mResourceFolder;
  std::mutex mStartMutex;                   // serialises starts, which may join an ended bar thread
  std::thread mUiThread;                     // guarded by mStartMutex; joined by callers, never by itself
  // a bar thread exists and has not finished; written under mStartMutex
  std::atomic<bool> mBarRunning{false};
  int mMonitorCount = 0;
  std::string mDefaultMonitor;               // written only during construction
  std::atomic<uint32_t> mButtonStates{0};
  std::array<ButtonCallback, 3> mButtonCallbacks;
  std::array<std::shared_ptr<const DSImage>, 6> mImages;
  std::shared_ptr<DSMailbox> mBarWindow;     // guarded by mMutex; set while the bar window exists
  DSRect mBarMonitorRect;                   // bar thread only: the monitor the bar was put on
  std::list<std::shared_ptr<Overlay>> mOverlays;  // guarded by mMutex
  std::atomic<bool> mClosing{false};        // the destructor has begun: no more callbacks
};
