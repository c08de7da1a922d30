/*
 * Runs the scripting object's browser-thread side: it registers the page's methods and properties,
 * starts and stops the window and desktop sharing threads through the process-wide
 * DXQ::SharingThreads, lists monitors and windows with JPEG previews, and turns the sharing bar's
 * and capture engine's reports into page events. A start first stops the other kind of share, sets
 * its loop flag, then asks SharingThreads for a run whose body (DXQpluginAPIThreads.cpp) holds a
 * shared reference to this object. A stop clears the flag before stopping the thread and the
 * pacing timer. The select methods store the monitor name or window handle under mNameMutex and
 * the thread bodies read it at their start, so a select must come before the start it is meant
 * for. Work handed to the browser's thread carries only a weak reference to this object.
 */
#include "DXQpluginAPI.h"

#include "DXQplugin.h"
#include "PictureEncoding.h"
#include "SharingSettings.h"
#include "SharingThreads.h"
#include "TLSystemUtility.h"
#include "UpdateHandshake.h"
#include "WQFLog.h"
#include "WinDesktopCapturer.h"
#include "WinWindowCapturer.h"

#include <exception>
#include <functional>
#include <mutex>

namespace {
using DXQ::SharingThreads;
using Kind = DXQ::SharingThreads::Kind;

const char* const kApi = "API";
const char* const kEvents = "api events";
const char* const kSelf = "DXQpluginAPI";

// The process-wide window capturer of the selected window and the window list.
DXQ::WinWindowCapturer& windowCapturer() {
  // Constructed on the first call (thread-safe since C++11) and shared by every scripting object
  // of the process, so getWindows, selectWindow and the desktop capturer's window list all use one
  // instance.
  static DXQ::WinWindowCapturer capturer;
  return capturer;
}

// What the sharing bar calls (on its own thread): each call is handed to the browser's thread and
// run there on the scripting object, when it still exists. So the bar thread never holds the
// scripting object (whose last reference, dropped there, would end the bar from its own thread)
// and every start and stop runs on one thread.
class SharingBarForwarder : public DXQ::SharingEventsCallback {
 public:
  SharingBarForwarder(std::weak_ptr<DXQpluginAPI> api, FB::BrowserHostPtr host)
      : mApi(std::move(api)), mHost(std::move(host)) {}
  // The key is captured by value: the task runs later, on another thread, after the bar's string
  // may be gone.
  void monitorSelection(std::string key) override {
    post([key](DXQpluginAPI& api) { api.monitorSelection(key); });
  }
  void stopSharingCallback() override { post([](DXQpluginAPI& api) { api.stopSharingCallback(); }); }
  void audioMuteCallback() override { post([](DXQpluginAPI& api) { api.audioMuteCallback(); }); }
  void audioUnMuteCallback() override { post([](DXQpluginAPI& api) { api.audioUnMuteCallback(); }); }
  void videoMuteCallback() override { post([](DXQpluginAPI& api) { api.videoMuteCallback(); }); }
  void videoUnMuteCallback() override { post([](DXQpluginAPI& api) { api.videoUnMuteCallback(); }); }

 private:
  // Without a host the call is dropped. The task holds only the weak reference, so a scripting
  // object destroyed before the task runs turns it into a no-op; otherwise the strong reference
  // exists only on the browser's thread for the length of the call.
  void post(std::function<void(DXQpluginAPI&)> call) {
    if (!mHost) return;
    mHost->scheduleOnMainThread([api = mApi, call = std::move(call)] {
      if (std::shared_ptr<DXQpluginAPI> live = api.lock()) call(*live);
    });
  }

  const std::weak_ptr<DXQpluginAPI> mApi;
  const FB::BrowserHostPtr mHost;
};
}  // namespace

DXQpluginAPI::DXQpluginAPI(const std::shared_ptr<DXQplugin>& plugin, const FB::BrowserHostPtr& host)
    : mPlugin(plugin),
      mHost(host),
      mHandshake(std::make_shared<DXQ::UpdateHandshake>()),
      mDesktopCapturer(std::make_unique<DXQ::WinDesktopCapturer>()) {
  // The desktop capturer asks for the application list whenever it needs one; each top application
  // of the shared window capturer becomes a title and handle entry.
  mDesktopCapturer->setWindowListSource([] {
    std::vector<DXQ::WinDesktopCapturer::WindowEntry> entries;
    for (const DXQ::AppWindowInfo& window : windowCapturer().getTopApps()) {
      entries.push_back({window.title, window.handle});
    }
    return entries;
  });
  // Registered last: the methods bind `this`, and every member they use is built by now.
  registerMembers();
}

DXQpluginAPI::~DXQpluginAPI() { DXQ_LOG("info", kSelf, "DXQpluginAPI::~DXQpluginAPI", " death of DXQpluginAPI"); }

void DXQpluginAPI::registerMembers() {
  // A method that takes any arguments and returns an empty variant, so these names exist for the
  // page without doing anything.
  const auto nothing = [](const FB::VariantList&) { return FB::variant(); };
  registerMethod("echo", FB::make_method(this, &DXQpluginAPI::echo));
  registerMethod("testEvent", nothing);
  registerMethod("xyEvent", nothing);
  registerMethod("startDesktopSharing", FB::make_method(this, &DXQpluginAPI::startDesktopSharing));
  registerMethod("stopDesktopSharing", FB::make_method(this, &DXQpluginAPI::stopDesktopSharing));
  registerMethod("stopSharing", FB::make_method(this, &DXQpluginAPI::stopSharing));
  registerMethod("startWindowSharing", FB::make_method(this, &DXQpluginAPI::startWindowSharing));
  registerMethod("stopWindowSharing", FB::make_method(this, &DXQpluginAPI::stopWindowSharing));
  for (const char* name : {"updateEvent", "sharingStopEvent", "audioMuteEvent", "audioUnMuteEvent", "videoMuteEvent",
                           "videoUnMuteEvent"}) {
    registerMethod(name, nothing);
  }
  registerMethod("getDesktops", FB::make_method(this, &DXQpluginAPI::getDesktops));
  registerMethod("selectDesktop", FB::make_method(this, &DXQpluginAPI::selectDesktop));
  registerMethod("getDesktopScreen", FB::make_method(this, &DXQpluginAPI::getDesktopScreen));
  registerMethod("getWindows", FB::make_method(this, &DXQpluginAPI::getWindows));
  registerMethod("getWindowScreen", FB::make_method(this, &DXQpluginAPI::getWindowScreen));
  registerMethod("selectWindow", FB::make_method(this, &DXQpluginAPI::selectWindow));
  registerMethod("setAudioMute", FB::make_method(this, &DXQpluginAPI::setAudioMute));
  registerMethod("setAudioUnMute", FB::make_method(this, &DXQpluginAPI::setAudioUnMute));
  registerMethod("setVideoMute", FB::make_method(this, &DXQpluginAPI::setVideoMute));
  registerMethod("setVideoUnMute", FB::make_method(this, &DXQpluginAPI::setVideoUnMute));
  registerMethod("setAudioVideoState", FB::make_method(this, &DXQpluginAPI::setAudioVideoState));
  registerMethod("setParameters", FB::make_method(this, &DXQpluginAPI::setParameters));
  registerMethod("getUpdates", FB::make_method(this, &DXQpluginAPI::getUpdates));
  registerMethod("partialUpdateTimeout", nothing);

  registerProperty(
      "testString", [] { return FB::variant(TLSystemUtility::getAppDataFolder("")); },
      [this](const FB::variant& value) { mTestStringValue = value.convertToString(); });
  // Read-only: no setter is given.
  registerProperty("version", [] { return FB::variant(kVersion); });
}

std::shared_ptr<DXQplugin> DXQpluginAPI::getPlugin() {
  std::shared_ptr<DXQplugin> plugin = mPlugin.lock();
  if (!plugin) throw FB::script_error("The plugin is invalid");
  return plugin;
}

// Valid only while a shared_ptr owns this object, so it is never called from the constructor;
// shared_from_this would throw there.
std::shared_ptr<DXQpluginAPI> DXQpluginAPI::self() {
  return std::static_pointer_cast<DXQpluginAPI>(shared_from_this());
}

std::string DXQpluginAPI::selectedName() const {
  std::lock_guard<std::mutex> lock(mNameMutex);
  return mSelectedName;
}

// Sharing threads of both kinds may call this, so the forwarder is made once under mNameMutex and
// reused; the static registration runs after the lock is released.
void DXQpluginAPI::becomeSharingCallback() {
  std::shared_ptr<DXQ::SharingEventsCallback> forwarder;
  {
    std::lock_guard<std::mutex> lock(mNameMutex);
    if (!mBarForwarder) mBarForwarder = std::make_shared<SharingBarForwarder>(self(), mHost);
    forwarder = mBarForwarder;
  }
  DXQ::WinDesktopCapturer::setSharingCallback(forwarder);
}

FB::variant DXQpluginAPI::echo(const FB::variant& value) {
  fireEvent("onecho", FB::VariantList{FB::variant("So far, you clicked this many times: "),
                                       FB::variant(static_cast<int>(DXQ::SharingSettings::takeEchoCount()))});
  return value;
}

// --- Starting and stopping ---

void DXQpluginAPI::startWindowSharing() {
  DXQ_LOG("info", kApi, "DXQpluginAPI::startWindowSharing", " starting  window sharing  ");
  stopDesktopSharing();
  // A set flag or a recorded window thread means a share is already on, and a second start does
  // nothing. A run that ended on its own, such as one with no window selected, stays recorded, so
  // only a stop lets a new start through.
  if (mWindowActive.load(std::memory_order_acquire) || SharingThreads::instance().isRecorded(Kind::Window)) return;
  DXQ_LOG("info", kApi, "DXQpluginAPI::startWindowSharing", " starting  window sharing  thread");
  // Cleared for the new run: a hidden state left by the last shared window must not pause this
  // one.
  mWindowHidden.store(false, std::memory_order_release);
  mWindowActive.store(true, std::memory_order_release);
  std::shared_ptr<DXQpluginAPI> api = self();
  // start returns false while the previous window thread is still ending; the flag is cleared
  // again so that a later start can try.
  if (!SharingThreads::instance().start(Kind::Window, [api](uint64_t run) { windowSharingProc(api, run); })) {
    DXQ_LOG("info", kApi, "DXQpluginAPI::startWindowSharing", " window sharing thread still ending; not started");
    mWindowActive.store(false, std::memory_order_release);
  }
}

void DXQpluginAPI::startDesktopSharing() {
  DXQ_LOG("info", "", "DXQpluginAPI::startDesktopSharing", "start desktop sharing");
  stopWindowSharing();
  // exchange sets the flag and reads its old value in one step: true means a start is already
  // under way. If a desktop thread is still recorded the flag is left set and no new thread
  // starts.
  if (mDesktopActive.exchange(true, std::memory_order_acq_rel)) return;
  if (SharingThreads::instance().isRecorded(Kind::Desktop)) return;
  std::shared_ptr<DXQpluginAPI> api = self();
  if (!SharingThreads::instance().start(Kind::Desktop, [api](uint64_t run) { desktopSharingProc(api, run); })) {
    DXQ_LOG("info", kApi, "DXQpluginAPI::startDesktopSharing", " desktop sharing thread still ending; not started");
    mDesktopActive.store(false, std::memory_order_release);
  }
}

void DXQpluginAPI::stopWindowSharing() {
  stopPartialUpdateTimer();
  DXQ_LOG("info", kApi, "DXQpluginAPI::stopWindowSharing", " stop window sharing  ");
  // Cleared first, so a thread between its interruption points leaves at its next pass.
  mWindowActive.store(false, std::memory_order_release);
  mWindowHidden.store(false, std::memory_order_release);
  if (SharingThreads::instance().isRecorded(Kind::Window)) {
    DXQ_LOG("info", kApi, "DXQpluginAPI::stopWindowSharing", " Interrupting thread ");
  }
  SharingThreads::instance().stop(Kind::Window);
  // Again: the thread may have started a timer with the update it was sending when stopped.
  stopPartialUpdateTimer();
}

void DXQpluginAPI::stopDesktopSharing() {
  // Same order as the window stop: timer, flag, thread, then the timer again for one the thread
  // may have started before it ended.
  stopPartialUpdateTimer();
  mDesktopActive.store(false, std::memory_order_release);
  if (SharingThreads::instance().isRecorded(Kind::Desktop)) {
    DXQ_LOG("info", kApi, "DXQpluginAPI::stopDesktopSharing", " Interrupting Desktop sharing thread ");
  }
  SharingThreads::instance().stop(Kind::Desktop);
  stopPartialUpdateTimer();
}

void DXQpluginAPI::stopSharing() {
  DXQ_LOG("info", kApi, "DXQpluginAPI::stopSharing", " stop all sharing ");
  stopPartialUpdateTimer();
  stopDesktopSharing();
  // The threads are stopped before the bar: a thread asks whether its run is current under the
  // bar's lock, so once its run has ended here the bar's stop cannot meet a fresh bar start. The
  // empty callback leaves the bar reporting to no object.
  stopWindowSharing();
  mDesktopCapturer->stopSharingWindow();
  DXQ::WinDesktopCapturer::setSharingCallback({});
}

void DXQpluginAPI::endFailedRun(Kind kind, uint64_t run) {
  // Ended on the browser's thread, where every start and stop runs, and only while this run is
  // still the current one: a stop or a new start made since has already settled the state.
  if (!mHost) return;
  std::weak_ptr<DXQpluginAPI> weak = self();
  mHost->scheduleOnMainThread([weak, kind, run] {
    std::shared_ptr<DXQpluginAPI> api = weak.lock();
    // Example: run 5 fails, then the page stops and starts again as run 6 before this task runs;
    // isCurrent(kind, 5) is false, so the new share is left alone and no "onstopSharing" fires.
    if (!api || !SharingThreads::instance().isCurrent(kind, run)) return;
    if (kind == Kind::Window) {
      api->stopWindowSharing();
    } else {
      api->stopDesktopSharing();
    }
    // Fired with no arguments, as for a stop from the bar, so the page treats a failed run as a
    // stopped share.
    api->fireEvent("onstopSharing", {});
  });
}

// --- Monitors and windows ---

FB::VariantList DXQpluginAPI::getDesktops() {
  DXQ_LOG("info", kApi, "DXQpluginAPI::getDesktops", "get desktops called ");
  std::vector<std::string> names;
  {
    // Locked because a sharing thread's startSharingBar lists the monitors of the same capturer;
    // listing also refills the monitor tables that getMonitorRect and getDesktopScreen read.
    std::lock_guard<std::mutex> lock(mCapturerMutex);
    names = mDesktopCapturer->listMonitors();
  }
  return FB::VariantList(names.begin(), names.end());
}

void DXQpluginAPI::selectDesktop(const std::string& name) {
  {
    std::lock_guard<std::mutex> lock(mNameMutex);
    // The desktop thread reads this name once, when it starts, so a new name takes effect only
    // with the next run.
    mSelectedName = name;
  }
  DXQ_LOG("info", kApi, "DXQpluginAPI::selectDesktop", name + " screen selected for sharing");
  // The running desktop thread leaves its loop at its next check; it stays recorded.
  mDesktopActive.store(false, std::memory_order_release);
}

std::string DXQpluginAPI::getDesktopScreen(const std::string& name) {
  DXQ_LOG("info", kApi, "DXQpluginAPI::getDesktopScreen", " Desktop preview  for " + name);
  // A capturer of its own: the preview takes no mCapturerMutex and leaves the shared capturer's
  // selected monitor as it was.
  DXQ::WinDesktopCapturer capturer;
  // The monitor tables may not be filled yet (or be out of date) when the page did not list the
  // monitors first.
  if (!DXQ::WinDesktopCapturer::getMonitorRect(name)) capturer.listMonitors();
  DXQ::Picture picture = capturer.selectMonitor(name) ? capturer.captureMonitor() : nullptr;
  DXQ_LOG("info", kApi, "DXQpluginAPI::getDesktopScreen",
          " returning Desktop preview  for " + name);
  // An unknown monitor or a failed capture gives an empty string, not an error.
  return picture ? DXQ::encodeJpegBase64(picture.get()) : std::string();
}

FB::variant DXQpluginAPI::getWindows() {
  DXQ_LOG("info", kApi, "DXQpluginAPI::getWindows", "inside getWindows()");
  FB::variant windows = windowCapturer().listWindows();
  // The bar's application list draws from the same shared window capturer (see the constructor),
  // so it is refreshed right after the page's list is made.
  mDesktopCapturer->refreshAppSelectionCombo();
  return windows;
}

// Not found, no picture and any std::exception all give an empty variant; an exception is also
// logged.
FB::variant DXQpluginAPI::getWindowScreen(const std::string& handle) {
  try {
    DXQ::WinWindowCapturer capturer;
    if (!capturer.findWindow(handle)) return FB::variant();
    DXQ::Picture picture = capturer.getWindowScreen(handle);
    if (!picture) return FB::variant();
    return FB::variant(DXQ::encodeJpegBase64(picture.get()));
  } catch (const std::exception& e) {
    DXQ_LOG("info", kApi, "DXQpluginAPI::getWindowScreen", std::string("exception in getWindowScreen ") + e.what());
    return FB::variant();
  }
}

bool DXQpluginAPI::selectWindow(const std::string& handle) {
  {
    std::lock_guard<std::mutex> lock(mNameMutex);
    // Stored even when the window is not found, so selectedName reports the handle the page asked
    // for.
    mSelectedName = handle;
  }
  if (windowCapturer().findWindow(handle)) {
    DXQ_LOG("info", kApi, "DXQpluginAPI::selectWindow",
            handle + " window   found   for sharing ");
    DXQ::WindowCapturer::setSelectedWindow(handle);
    return true;
  }
  // A failed select clears the global selection: a window thread started next reads an empty
  // handle and ends at once without sharing.
  DXQ::WindowCapturer::setSelectedWindow("");
  DXQ_LOG("info", kApi, "DXQpluginAPI::selectWindow",
          handle + " window not found  for sharing aborting");
  return false;
}

// --- Settings and the sharing bar's state ---

void DXQpluginAPI::setAudioMute() {
  DXQ_LOG("info", kApi, "DXQpluginAPI::setAudioMute", " setAudioMute called");
  mDesktopCapturer->setAudioOff();
}

void DXQpluginAPI::setAudioUnMute() {
  DXQ_LOG("info", kApi, "DXQpluginAPI::setAudioUnMute", " setAudioUnmute called");
  mDesktopCapturer->setAudioOn();
}

void DXQpluginAPI::setVideoMute() {
  DXQ_LOG("info", kApi, "DXQpluginAPI::setVideoMute", " setVideoMute called");
  mDesktopCapturer->setVideoOff();
}

void DXQpluginAPI::setVideoUnMute() {
  DXQ_LOG("info", kApi, "DXQpluginAPI::setVideoUnMute", " setVideoUnmute called");
  mDesktopCapturer->setVideoOn();
}

void DXQpluginAPI::setAudioVideoState(bool audio, bool video, bool avStatus, bool contentStatus) {
  const auto bit = [](bool b) { return std::string(b ? "1" : "0"); };
  DXQ_LOG("info", kApi, "DXQpluginAPI::setAudioVideoState",
          " setAudioVideoState called audio status " + bit(audio) + " video status " + bit(video) + "  avstatus " +
              bit(avStatus) + "  audio and content status " + bit(contentStatus));
  DXQ::WinDesktopCapturer::setSharingBarState(audio, video, avStatus, contentStatus);
}

bool DXQpluginAPI::setParameters(int width, int height, int fullUpdateInterval, int partialUpdateInterval) {
  const std::string values = " width :" + std::to_string(width) + " height :" + std::to_string(height) +
                             " fullUpdateInterval:" + std::to_string(fullUpdateInterval) +
                             " partialUpdateInterval:" + std::to_string(partialUpdateInterval);
  // The log text is built before the check so that both outcomes log the values given.
  if (!DXQ::SharingSettings::set({width, height, fullUpdateInterval, partialUpdateInterval})) {
    DXQ_LOG("info", kApi, "DXQpluginAPI::setParameters", "  refusing parameters out of range" + values);
    return false;
  }
  DXQ_LOG("info", kApi, "DXQpluginAPI::setParameters", "  setting parameters" + values);
  return true;
}

// The sharing loops hold the same handshake, so the page's request here is what paces their next
// update.
void DXQpluginAPI::getUpdates(int type) { mHandshake->request(type); }

// --- The sharing bar's callbacks (browser's thread, handed over by SharingBarForwarder) ---

void DXQpluginAPI::monitorSelection(std::string key) {
  DXQ_LOG("info", kSelf, "DXQpluginAPI::monitorSelection",
          " DXQPLugin monitor selection changed " + key);
  // rfind with position 0 is a prefix test: "DISPLAY1" takes the desktop branch, and any key
  // without that prefix is taken as a window handle.
  if (key.rfind("DISPLAY", 0) != 0) {
    stopWindowSharing();
    (void)selectWindow(key);
    startWindowSharing();
  } else {
    // The select clears the desktop flag first; the stop then ends the old thread so the start can
    // record a new run on the new monitor.
    selectDesktop(key);
    stopDesktopSharing();
    startDesktopSharing();
  }
  fireEvent("ondesktopSelectionChanged", FB::VariantList{FB::variant(key)});
}

void DXQpluginAPI::stopSharingCallback() {
  DXQ_LOG("info", kEvents, "DXQpluginAPI::stopSharingCallback", " Stopped content sharing ");
  // The bar's stop button ends both kinds of share and the bar itself, then tells the page.
  stopSharing();
  fireEvent("onstopSharing", {});
}

void DXQpluginAPI::audioMuteCallback() {
  DXQ_LOG("info", kEvents, "DXQpluginAPI::audioMuteCallback", " Audio mute event");
  fireEvent("onaudioMute", {});
}

void DXQpluginAPI::audioUnMuteCallback() {
  DXQ_LOG("info", kEvents, "DXQpluginAPI::audioUnMuteCallback", " Audio Unmute event");
  fireEvent("onaudioUnMute", {});
}

void DXQpluginAPI::videoMuteCallback() {
  DXQ_LOG("info", kEvents, "DXQpluginAPI::videoMuteCallback", " Video mute event");
  fireEvent("onvideoMute", {});
}

// --- The capture engine's reports (engine threads) ---

void DXQpluginAPI::AppShareAllWindowClosed() {
  DXQ_LOG("info", " Capture manager callback", "DXQpluginAPI::AppShareAllWindowClosed", " Shared window closed");
  // Called during a capture on the sharing thread, which the stop waits for: stop from the
  // browser's thread instead.
  if (!mHost) return;
  // A weak reference only: a task still pending when the object goes away does nothing.
  std::weak_ptr<DXQpluginAPI> weak = self();
  mHost->scheduleOnMainThread([weak] {
    if (std::shared_ptr<DXQpluginAPI> api = weak.lock()) {
      api->stopSharing();
      api->fireEvent("onstopSharing", {});
    }
  });
}

void DXQpluginAPI::AppShareWindowOverlaidStatusChanged(bool hidden) {
  DXQ_LOG("info", " Capture manager callback", "DXQpluginAPI::AppShareWindowOverlaidStatusChanged",
          std::string(" Shared window minimized:") + (hidden ? "1" : "0"));
  // The window thread's frame source was given this flag (windowSharingProc), so it sees the
  // change at once; the start and stop of window sharing reset it to false.
  mWindowHidden.store(hidden, std::memory_order_release);
}

void DXQpluginAPI::AppShareWindowDesktopSharingBarMoved(const std::string& deviceName) {
  DXQ_LOG("info", "Capture manager callback", "DXQpluginAPI::AppShareWindowDesktopSharingBarMoved",
          "Moving sharing Bar:" + deviceName);
  // The device name is mapped to a screen name and then to that monitor's rectangle; an unknown
  // name gives no rectangle.
  const std::optional<DXQ::RECT> rect =
      DXQ::WinDesktopCapturer::getMonitorRect(DXQ::WinDesktopCapturer::getScreenOfDevice(deviceName));
  // An unknown device leaves the bar where it is.
  if (rect) mDesktopCapturer->moveSharingWindow(*rect);
}

void DXQpluginAPI::videoUnMuteCallback() {
  DXQ_LOG("info", kEvents, "DXQpluginAPI::videoUnMuteCallback", " Video Unmute event");
  fireEvent("onvideoUnMute", {});
}
