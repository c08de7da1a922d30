#pragma once

#include "IListener.h"
#include "SharingEventsCallback.h"
#include "SharingThreads.h"

#include <BrowserHost.h>
#include <JSAPIAuto.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

class DXQplugin;

namespace DXQ {
class FrameSource;
class UpdateHandshake;
class WinDesktopCapturer;
}  // namespace DXQ

// The content-sharing plug-in's scripting object: lists monitors and windows with previews,
// starts and stops sharing one monitor or window, and hands the page the shared picture as
// "onupdate" events paced by the page's getUpdates; the sharing bar reports to it through
// DXQ::SharingEventsCallback, the capture engine of a window share through DXQ::IListener.
//
// Threads: the page's methods and the sharing bar's callbacks run on the browser's thread (the
// bar's calls reach it through SharingBarForwarder, the capture engine's stop and a failed run's
// end are handed over too); the sharing threads and the pacing timer (process-wide,
// DXQ::SharingThreads) run the thread bodies below. Events are fired from all of them and reach
// the page on the browser's thread. Each sharing and timer thread holds a shared reference to this object, and the stop
// methods wait (bounded) for them, so no thread outlives the object it uses.
//
// Always owned by a shared_ptr (the kit's); the owning plug-in object is held weakly.
class DXQpluginAPI : public FB::JSAPIAuto, public DXQ::SharingEventsCallback, public DXQ::IListener {
 public:
  static constexpr const char* kVersion = "2.1.5.1190";

  DXQpluginAPI(const std::shared_ptr<DXQplugin>& plugin, const FB::BrowserHostPtr& host);
  ~DXQpluginAPI() override;

  // The owning plug-in object; throws FB::script_error("The plugin is invalid") once it is gone.
  std::shared_ptr<DXQplugin> getPlugin();

  // --- page methods (browser's thread) ---
  FB::variant echo(const FB::variant& value);
  void startDesktopSharing();
  void stopDesktopSharing();
  void stopSharing();
  void startWindowSharing();
  void stopWindowSharing();
  FB::VariantList getDesktops();
  void selectDesktop(const std::string& name);
  std::string getDesktopScreen(const std::string& name);
  FB::variant getWindows();
  FB::variant getWindowScreen(const std::string& handle);
  bool selectWindow(const std::string& handle);
  void setAudioMute();
  void setAudioUnMute();
  void setVideoMute();
  void setVideoUnMute();
  void setAudioVideoState(bool audio, bool video, bool avStatus, bool contentStatus);
  // False, and nothing stored, when any value is outside DXQ::SharingSettings' limits.
  bool setParameters(int width, int height, int fullUpdateInterval, int partialUpdateInterval);
  void getUpdates(int type);

  // --- DXQ::SharingEventsCallback (browser's thread: the bar's calls reach it through
  // SharingBarForwarder) ---
  void monitorSelection(std::string key) override;
  void stopSharingCallback() override;
  void audioMuteCallback() override;
  void audioUnMuteCallback() override;
  void videoMuteCallback() override;
  void videoUnMuteCallback() override;

  // --- DXQ::IListener (the capture engine's threads, during a window share) ---
  // Hands the stop to the browser's thread, which stops sharing and fires "onstopSharing".
  void AppShareAllWindowClosed() override;
  void AppShareWindowOverlaidStatusChanged(bool hidden) override;
  void AppShareWindowDesktopSharingBarMoved(const std::string& deviceName) override;

 private:
  std::shared_ptr<DXQpluginAPI> self();
  std::string selectedName() const;
  void registerMembers();
  void stopPartialUpdateTimer();
  // Starts the pacing timer unless one runs: "onpartialUpdateTimeout" at once, then every
  // partialUpdateInterval ms until a stop method stops it.
  void startPartialUpdateTimer();
  // A run that cannot share (no window of its handle, no monitor for its window, an unknown
  // monitor) ends as a stopped share: the page hears "onstopSharing" and a later start starts
  // again. Ended on the browser's thread, and only while `run` is still the current one.
  void endFailedRun(DXQ::SharingThreads::Kind kind, uint64_t run);
  // Makes this object the one the sharing bar reports to.
  void becomeSharingCallback();
  // How a run's start of the sharing bar ended.
  enum class BarStart {
    Shown,      // the bar shows, or could not start for a run that is still current
    NoMonitor,  // the run has no monitor: `monitorOf` named none, or one the tables lack
    Stopped,    // the run was stopped before its bar started: no bar
  };
  // The start of both sharing threads (sharing thread): this object becomes the bar's callback,
  // the bar gets the resource folder and the monitor tables, selects the monitor that
  // `monitorOf` names and starts under `key`, with the monitor frame for a desktop run.
  BarStart startSharingBar(DXQ::SharingThreads::Kind kind, uint64_t run,
                           const std::function<std::string(DXQ::WinDesktopCapturer&)>& monitorOf,
                           const std::string& key);
  // The sharing threads' wait before their first picture (sharing thread): the settle time, and
  // then until the screen shows the bar as the run asked, however late its thread is.
  void settleBeforeFirstPicture();

  // Thread bodies (DXQpluginAPIThreads.cpp); each holds `api` for its whole run. A run no longer
  // current (DXQ::SharingThreads::isCurrent) starts no bar: asked under the bar's lock, which the
  // bar's stop takes after the stop of the sharing thread has ended the run.
  static void windowSharingProc(const std::shared_ptr<DXQpluginAPI>& api, uint64_t run);
  static void desktopSharingProc(const std::shared_ptr<DXQpluginAPI>& api, uint64_t run);
  static void partialUpdateTimerProc(const std::shared_ptr<DXQpluginAPI>& api, int32_t intervalMs);
  // Runs the capture-send-wait loop over `source` until `active` clears or an interruption;
  // sends updates only while `run` of `kind` is the current one; logs how it ended under `name`
  // ("window" or "desktop").
  void runSharing(std::unique_ptr<DXQ::FrameSource> source, const std::atomic<bool>& active,
                  DXQ::SharingThreads::Kind kind, uint64_t run, int32_t retryMs, const std::string& name);

  const std::weak_ptr<DXQplugin> mPlugin;
  const FB::BrowserHostPtr mHost;
  std::string mTestStringValue;  // browser's thread

  mutable std::mutex mNameMutex;
  std::string mSelectedName;  // guarded by mNameMutex: the last monitor name or window handle selected
  // guarded by mNameMutex: what the sharing bar holds (weakly) as its callback; it hands every
  // call to the browser's thread.
  std::shared_ptr<DXQ::SharingEventsCallback> mBarForwarder;

  // Loop flags of the two sharing threads, and the window thread's hidden flag. Stores use release and loads acquire, so a thread
  // that sees a flag change also sees what preceded it.
  std::atomic<bool> mDesktopActive{false};
  std::atomic<bool> mWindowActive{false};
  // The shared application is all minimised or covered (the engine says so).
  std::atomic<bool> mWindowHidden{false};

  const std::shared_ptr<DXQ::UpdateHandshake> mHandshake;
  // The monitor list, the sharing bar and the monitor frame of this object. Its monitor look-ups
  // and bar starts come from the browser's and the sharing threads: serialised by mCapturerMutex.
  std::mutex mCapturerMutex;
  const std::unique_ptr<DXQ::WinDesktopCapturer> mDesktopCapturer;
};
