#include "DXQpluginAPI.h"

#include "ApplicationFrameSource.h"
#include "DXQplugin.h"
#include "DesktopFrameSource.h"
#include "LogRedaction.h"
#include "PictureEncoding.h"
#include "SharingLoop.h"
#include "SharingSettings.h"
#include "SharingThreads.h"
#include "TextRecycler.h"
#include "TLSystemUtility.h"
#include "UpdateBuilder.h"
#include "UpdateHandshake.h"
#include "WQFLog.h"
#include "WinDesktopCapturer.h"
#include "WinWindowCapturer.h"

#include <boost/thread/thread.hpp>

#include <cerrno>
#include <cstdlib>
#include <exception>
#include <functional>
#include <mutex>

namespace {
using DXQ::SharingThreads;
using Kind = DXQ::SharingThreads::Kind;

const char* const kApi = "API";
const char* const kEvents = "api events";
const char* const kSelf = "DXQpluginAPI";

// A sharing thread waits this long after showing the bar and raising the window, so that the
// first picture shows the window in front; interruptible, so a stop never waits for it.
constexpr boost::chrono::milliseconds kSettleTime{1000};

// What setBarStartGate set, for the sharing threads.
struct BarStartGate {
  std::mutex mutex;
  std::function<void()> gate;  // guarded by mutex
};
BarStartGate& barStartGate() {
  static BarStartGate gate;
  return gate;
}
void passBarStartGate() {
  std::function<void()> gate;
  {
    std::lock_guard<std::mutex> lock(barStartGate().mutex);
    gate = barStartGate().gate;
  }
  if (gate) gate();
}

// The process-wide window capturer of the selected window and the window list.
DXQ::WinWindowCapturer& windowCapturer() {
  static DXQ::WinWindowCapturer capturer;
  return capturer;
}

// A decimal window handle as the window list writes it (signed 32-bit); 0 when it is none.
uint64_t parseWindowHandle(const std::string& text) {
  if (text.empty()) return 0;
  errno = 0;
  char* end = nullptr;
  const long long value = std::strtoll(text.c_str(), &end, 10);
  if (errno != 0 || *end != '\0') return 0;
  return static_cast<uint32_t>(value);
}

// The sharing thread's side of an update: fire it, and start the pacing timer with the first one.
// A stopped run starts no timer, so none outlives the stop that ended the run.
class UpdateSink : public DXQ::SharingLoop::Sink {
 public:
  UpdateSink(DXQpluginAPI& api, const std::atomic<bool>& active, std::function<void()> startTimer,
             std::function<void(int)> beforeSend, std::shared_ptr<DXQ::TextRecycler> texts)
      : mApi(api),
        mActive(active),
        mStartTimer(std::move(startTimer)),
        mBeforeSend(std::move(beforeSend)),
        mTexts(std::move(texts)) {}
  void sendUpdate(FB::VariantList records, int updateType) override {
    if (mBeforeSend) mBeforeSend(updateType);
    // Built by moves: an initializer list would copy every picture's text of the update.
    FB::VariantList args;
    args.reserve(2);
    args.emplace_back(std::move(records));
    args.emplace_back(updateType);
    // The pictures' texts go back for the next frames once the page has had them.
    mApi.fireEvent("onupdate", std::move(args), [texts = mTexts](FB::VariantList delivered) {
      if (!delivered.empty() && delivered[0].is<FB::VariantList>()) {
        DXQ::UpdateBuilder::reclaimTexts(delivered[0].get<FB::VariantList>(), *texts);
      }
    });
    // acquire: pairs with the stop methods' release store.
    if (mActive.load(std::memory_order_acquire)) mStartTimer();
  }

 private:
  DXQpluginAPI& mApi;
  const std::atomic<bool>& mActive;
  std::function<void()> mStartTimer;
  std::function<void(int)> mBeforeSend;
  const std::shared_ptr<DXQ::TextRecycler> mTexts;
};
// What the sharing bar calls (on its own thread): each call is handed to the browser's thread and
// run there on the scripting object, when it still exists. So the bar thread never holds the
// scripting object (whose last reference, dropped there, would end the bar from its own thread)
// and every start and stop runs on one thread.
class SharingBarForwarder : public DXQ::SharingEventsCallback {
 public:
  SharingBarForwarder(std::weak_ptr<DXQpluginAPI> api, FB::BrowserHostPtr host)
      : mApi(std::move(api)), mHost(std::move(host)) {}
  void monitorSelection(std::string key) override {
    post([key](DXQpluginAPI& api) { api.monitorSelection(key); });
  }
  void stopSharingCallback() override { post([](DXQpluginAPI& api) { api.stopSharingCallback(); }); }
  void audioMuteCallback() override { post([](DXQpluginAPI& api) { api.audioMuteCallback(); }); }
  void audioUnMuteCallback() override { post([](DXQpluginAPI& api) { api.audioUnMuteCallback(); }); }
  void videoMuteCallback() override { post([](DXQpluginAPI& api) { api.videoMuteCallback(); }); }
  void videoUnMuteCallback() override { post([](DXQpluginAPI& api) { api.videoUnMuteCallback(); }); }

 private:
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
  mDesktopCapturer->setWindowListSource([] {
    std::vector<DXQ::WinDesktopCapturer::WindowEntry> entries;
    for (const DXQ::AppWindowInfo& window : windowCapturer().getTopApps()) {
      entries.push_back({window.title, window.handle});
    }
    return entries;
  });
  registerMembers();
}

DXQpluginAPI::~DXQpluginAPI() { DXQ_LOG("info", kSelf, "DXQpluginAPI::~DXQpluginAPI", " death of DXQpluginAPI"); }

void DXQpluginAPI::registerMembers() {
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
  registerProperty("version", [] { return FB::variant(kVersion); });
}

std::shared_ptr<DXQplugin> DXQpluginAPI::getPlugin() {
  std::shared_ptr<DXQplugin> plugin = mPlugin.lock();
  if (!plugin) throw FB::script_error("The plugin is invalid");
  return plugin;
}

std::shared_ptr<DXQpluginAPI> DXQpluginAPI::self() {
  return std::static_pointer_cast<DXQpluginAPI>(shared_from_this());
}

std::string DXQpluginAPI::selectedName() const {
  std::lock_guard<std::mutex> lock(mNameMutex);
  return mSelectedName;
}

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
  if (mWindowActive.load(std::memory_order_acquire) || SharingThreads::instance().isRecorded(Kind::Window)) return;
  DXQ_LOG("info", kApi, "DXQpluginAPI::startWindowSharing", " starting  window sharing  thread");
  mWindowHidden.store(false, std::memory_order_release);
  mWindowActive.store(true, std::memory_order_release);
  std::shared_ptr<DXQpluginAPI> api = self();
  const uint64_t run = ++mWindowRun;
  if (!SharingThreads::instance().start(Kind::Window, [api, run] { windowSharingProc(api, run); })) {
    DXQ_LOG("info", kApi, "DXQpluginAPI::startWindowSharing", " window sharing thread still ending; not started");
    mWindowActive.store(false, std::memory_order_release);
  }
}

void DXQpluginAPI::startDesktopSharing() {
  DXQ_LOG("info", "", "DXQpluginAPI::startDesktopSharing", "start desktop sharing");
  stopWindowSharing();
  if (mDesktopActive.exchange(true, std::memory_order_acq_rel)) return;
  if (SharingThreads::instance().isRecorded(Kind::Desktop)) return;
  std::shared_ptr<DXQpluginAPI> api = self();
  const uint64_t run = ++mDesktopRun;
  if (!SharingThreads::instance().start(Kind::Desktop, [api, run] { desktopSharingProc(api, run); })) {
    DXQ_LOG("info", kApi, "DXQpluginAPI::startDesktopSharing", " desktop sharing thread still ending; not started");
    mDesktopActive.store(false, std::memory_order_release);
  }
}

void DXQpluginAPI::stopWindowSharing() {
  ++mWindowRun;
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
  ++mDesktopRun;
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
  stopWindowSharing();
  mDesktopCapturer->stopSharingWindow();
  DXQ::WinDesktopCapturer::setSharingCallback({});
}

void DXQpluginAPI::endFailedDesktopRun(uint64_t run) {
  // Ended on the browser's thread, where every start and stop runs, and only while this run is
  // still the current one: a stop or a new start made since has already settled the state.
  if (!mHost) return;
  std::weak_ptr<DXQpluginAPI> weak = self();
  mHost->scheduleOnMainThread([weak, run] {
    std::shared_ptr<DXQpluginAPI> api = weak.lock();
    if (!api || api->mDesktopRun != run) return;
    api->stopDesktopSharing();
    api->fireEvent("onstopSharing", {});
  });
}

void DXQpluginAPI::stopPartialUpdateTimer() { SharingThreads::instance().stop(Kind::Timer); }

void DXQpluginAPI::startPartialUpdateTimer() {
  if (SharingThreads::instance().isRecorded(Kind::Timer)) return;
  const int32_t interval = DXQ::SharingSettings::get().partialUpdateInterval;
  std::shared_ptr<DXQpluginAPI> api = self();
  SharingThreads::instance().start(Kind::Timer, [api, interval] { partialUpdateTimerProc(api, interval); });
}

void DXQpluginAPI::partialUpdateTimerProc(const std::shared_ptr<DXQpluginAPI>& api, int32_t intervalMs) {
  try {
    for (;;) {
      boost::this_thread::interruption_point();
      api->fireEvent("onpartialUpdateTimeout", {});
      boost::this_thread::sleep_for(boost::chrono::milliseconds(intervalMs));
    }
  } catch (const boost::thread_interrupted&) {
  }
}

// --- The sharing threads ---

void DXQpluginAPI::runSharing(std::unique_ptr<DXQ::FrameSource> source, const std::atomic<bool>& active,
                              int32_t retryMs, const std::string& name) {
  std::function<void(int)> beforeSend;
  if (name == "desktop") {
    beforeSend = [](int type) {
      DXQ_LOG("info", kApi, "DXQpluginAPI::desktopSharingProc",
              "desktop sharing  update type :" + std::to_string(type));
    };
  }
  auto texts = std::make_shared<DXQ::TextRecycler>();
  UpdateSink sink(*this, active, [this] { startPartialUpdateTimer(); }, std::move(beforeSend), texts);
  DXQ::SharingLoop loop(std::move(source), mHandshake, sink, active, std::chrono::milliseconds(retryMs), texts);
  std::string error;
  loop.run(error);
  if (loop.interrupted() || !error.empty()) {
    DXQ_LOG("info", kApi, name == "window" ? "DXQpluginAPI::windowSharingProc" : "DXQpluginAPI::desktopSharingProc",
            name + " sharing  Thread interrupted" + (error.empty() ? "" : " " + error));
  }
}

void DXQpluginAPI::setBarStartGate(std::function<void()> gate) {
  std::lock_guard<std::mutex> lock(barStartGate().mutex);
  barStartGate().gate = std::move(gate);
}

void DXQpluginAPI::windowSharingProc(const std::shared_ptr<DXQpluginAPI>& api, uint64_t run) {
  const char* const function = "DXQpluginAPI::windowSharingProc";
  try {
    const int32_t interval = DXQ::SharingSettings::get().partialUpdateInterval;
    const std::string handleText = DXQ::WindowCapturer::getSelectedWindow();
    const uint64_t handle = parseWindowHandle(handleText);
    if (handle == 0) return;
    api->becomeSharingCallback();
    const std::string folder = api->getPlugin()->getResourceFolder();
    {
      std::lock_guard<std::mutex> lock(api->mCapturerMutex);
      DXQ::WinDesktopCapturer& bar = *api->mDesktopCapturer;
      bar.setPluginPath(folder);
      // The monitor tables may not be filled yet when the page never asked for the monitors.
      bar.listMonitors();
      const std::string monitor = bar.getScreenOfWindow(handle);
      if (monitor.empty() || !bar.selectMonitor(monitor)) {
        DXQ_LOG("info", kApi, function, " no monitor for window " + handleText + "; not sharing");
        return;
      }
      passBarStartGate();
      if (!bar.startSharingWindow(false, api->selectedName(), [&api, run] { return api->mWindowRun == run; }) &&
          api->mWindowRun != run) {
        DXQ_LOG("info", kApi, function, " window sharing stopped before its bar started; not sharing");
        return;
      }
    }
    auto engine = std::make_unique<DXQ::ApplicationFrameSource>(handle, handleText, *api, api->mWindowHidden);
    DXQ::WinDesktopCapturer::bringWindowToFront(handle);
    boost::this_thread::sleep_for(kSettleTime);
    DXQ_LOG("info", "window capture proc", function, "  started sharing " + handleText);
    api->runSharing(std::move(engine), api->mWindowActive, interval, "window");
  } catch (const boost::thread_interrupted&) {
    DXQ_LOG("info", kApi, function, "window sharing  Thread interrupted");
  } catch (const std::exception& e) {
    DXQ_LOG("info", kApi, function, std::string("window sharing  Thread interrupted ") + e.what());
  }
  DXQ_LOG("info", kApi, function, "window sharing Thread died");
}

void DXQpluginAPI::desktopSharingProc(const std::shared_ptr<DXQpluginAPI>& api, uint64_t run) {
  const char* const function = "DXQpluginAPI::desktopSharingProc";
  try {
    const std::string monitor = api->selectedName();
    api->becomeSharingCallback();
    const std::string folder = api->getPlugin()->getResourceFolder();
    {
      std::lock_guard<std::mutex> lock(api->mCapturerMutex);
      DXQ::WinDesktopCapturer& bar = *api->mDesktopCapturer;
      bar.setPluginPath(folder);
      // The monitor tables may not be filled yet when the page never asked for the monitors.
      bar.listMonitors();
      if (!bar.selectMonitor(monitor)) {
        DXQ_LOG("info", kApi, function, " unknown monitor " + LogRedaction::shownText(monitor) + "; not sharing");
        api->endFailedDesktopRun(run);
        return;
      }
      passBarStartGate();
      if (!bar.startSharingWindow(true, monitor, [&api, run] { return api->mDesktopRun == run; }) &&
          api->mDesktopRun != run) {
        DXQ_LOG("info", kApi, function, " desktop sharing stopped before its bar started; not sharing");
        return;
      }
    }
    boost::this_thread::sleep_for(kSettleTime);
    DXQ_LOG("info", kSelf, function, " desktopSharingProc monitor selected " + LogRedaction::shownText(monitor));
    const DXQ::SharingParameters settings = DXQ::SharingSettings::get();
    std::unique_ptr<DXQ::DesktopFrameSource> grabber =
        DXQ::DesktopFrameSource::create(monitor, settings.width, settings.height);
    if (!grabber) {
      DXQ_LOG("info", kApi, function, " unknown monitor " + LogRedaction::shownText(monitor) + "; not sharing");
      api->endFailedDesktopRun(run);
    } else {
      api->runSharing(std::move(grabber), api->mDesktopActive, settings.partialUpdateInterval, "desktop");
    }
  } catch (const boost::thread_interrupted&) {
    DXQ_LOG("info", kApi, function, "desktop sharing  Thread interrupted");
  } catch (const std::exception& e) {
    DXQ_LOG("info", kApi, function, std::string("desktop sharing  Thread interrupted ") + e.what());
  }
  DXQ_LOG("info", kApi, function, "desktop sharing  Thread died");
}

// --- Monitors and windows ---

FB::VariantList DXQpluginAPI::getDesktops() {
  DXQ_LOG("info", kApi, "DXQpluginAPI::getDesktops", "get desktops called ");
  std::vector<std::string> names;
  {
    std::lock_guard<std::mutex> lock(mCapturerMutex);
    names = mDesktopCapturer->listMonitors();
  }
  return FB::VariantList(names.begin(), names.end());
}

void DXQpluginAPI::selectDesktop(const std::string& name) {
  {
    std::lock_guard<std::mutex> lock(mNameMutex);
    mSelectedName = name;
  }
  DXQ_LOG("info", kApi, "DXQpluginAPI::selectDesktop", LogRedaction::shownText(name) + " screen selected for sharing");
  // The running desktop thread leaves its loop at its next check; it stays recorded.
  mDesktopActive.store(false, std::memory_order_release);
}

std::string DXQpluginAPI::getDesktopScreen(const std::string& name) {
  DXQ_LOG("info", kApi, "DXQpluginAPI::getDesktopScreen", " Desktop preview  for " + LogRedaction::shownText(name));
  DXQ::WinDesktopCapturer capturer;
  // The monitor tables may not be filled yet (or be out of date) when the page did not list the
  // monitors first.
  if (!DXQ::WinDesktopCapturer::getMonitorRect(name)) capturer.listMonitors();
  DXQ::Picture picture = capturer.selectMonitor(name) ? capturer.captureMonitor() : nullptr;
  DXQ_LOG("info", kApi, "DXQpluginAPI::getDesktopScreen",
          " returning Desktop preview  for " + LogRedaction::shownText(name));
  return picture ? DXQ::encodeJpegBase64(picture.get()) : std::string();
}

FB::variant DXQpluginAPI::getWindows() {
  DXQ_LOG("info", kApi, "DXQpluginAPI::getWindows", "inside getWindows()");
  FB::variant windows = windowCapturer().listWindows();
  mDesktopCapturer->refreshAppSelectionCombo();
  return windows;
}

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
    mSelectedName = handle;
  }
  if (windowCapturer().findWindow(handle)) {
    DXQ_LOG("info", kApi, "DXQpluginAPI::selectWindow",
            LogRedaction::shownText(handle) + " window   found   for sharing ");
    DXQ::WindowCapturer::setSelectedWindow(handle);
    return true;
  }
  DXQ::WindowCapturer::setSelectedWindow("");
  DXQ_LOG("info", kApi, "DXQpluginAPI::selectWindow",
          LogRedaction::shownText(handle) + " window not found  for sharing aborting");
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
  if (!DXQ::SharingSettings::set({width, height, fullUpdateInterval, partialUpdateInterval})) {
    DXQ_LOG("info", kApi, "DXQpluginAPI::setParameters", "  refusing parameters out of range" + values);
    return false;
  }
  DXQ_LOG("info", kApi, "DXQpluginAPI::setParameters", "  setting parameters" + values);
  return true;
}

void DXQpluginAPI::getUpdates(int type) { mHandshake->request(type); }

// --- The sharing bar's callbacks (bar thread) ---

void DXQpluginAPI::monitorSelection(std::string key) {
  DXQ_LOG("info", kSelf, "DXQpluginAPI::monitorSelection",
          " DXQPLugin monitor selection changed " + LogRedaction::shownText(key));
  if (key.rfind("DISPLAY", 0) != 0) {
    stopWindowSharing();
    (void)selectWindow(key);
    startWindowSharing();
  } else {
    selectDesktop(key);
    stopDesktopSharing();
    startDesktopSharing();
  }
  fireEvent("ondesktopSelectionChanged", FB::VariantList{FB::variant(key)});
}

void DXQpluginAPI::stopSharingCallback() {
  DXQ_LOG("info", kEvents, "DXQpluginAPI::stopSharingCallback", " Stopped content sharing ");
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
  mWindowHidden.store(hidden, std::memory_order_release);
}

void DXQpluginAPI::AppShareWindowDesktopSharingBarMoved(const std::string& deviceName) {
  DXQ_LOG("info", "Capture manager callback", "DXQpluginAPI::AppShareWindowDesktopSharingBarMoved",
          "Moving sharing Bar:" + deviceName);
  const std::optional<DXQ::RECT> rect =
      DXQ::WinDesktopCapturer::getMonitorRect(DXQ::WinDesktopCapturer::getScreenOfDevice(deviceName));
  // An unknown device leaves the bar where it is.
  if (rect) mDesktopCapturer->moveSharingWindow(*rect);
}

void DXQpluginAPI::videoUnMuteCallback() {
  DXQ_LOG("info", kEvents, "DXQpluginAPI::videoUnMuteCallback", " Video Unmute event");
  fireEvent("onvideoUnMute", {});
}
