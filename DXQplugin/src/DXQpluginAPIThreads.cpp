// The scripting object's thread bodies: the window and desktop sharing threads and the pacing
// timer (started by the page methods of DXQpluginAPI.cpp through DXQ::SharingThreads).
#include "DXQpluginAPI.h"

#include "ApplicationFrameSource.h"
#include "DXQplugin.h"
#include "DesktopFrameSource.h"
#include "SharingLoop.h"
#include "SharingSettings.h"
#include "SharingThreads.h"
#include "TextRecycler.h"
#include "UpdateBuilder.h"
#include "WQFLog.h"
#include "WinDesktopCapturer.h"
#include "WinWindowCapturer.h"

#include <boost/thread/thread.hpp>

#include <chrono>
#include <exception>
#include <functional>
#include <mutex>
#include <thread>

namespace {
using DXQ::SharingThreads;
using Kind = DXQ::SharingThreads::Kind;

const char* const kApi = "API";
const char* const kSelf = "DXQpluginAPI";

// A sharing thread waits this long after starting the bar and raising the window, so that the
// first picture shows the window in front. Not an interruption point: a stop during it lets it
// pass (the stop waits that long for the thread), and the run ends at its loop's first check,
// after "  started sharing".
constexpr std::chrono::milliseconds kSettleTime{1000};

// How a run that met an exception ends: the line of the interruption, then the exception's text
// on a line of its own.
void logInterrupted(const char* function, const std::string& name, const std::string& error) {
  DXQ_LOG("info", kApi, function, name + " sharing  Thread interrupted");
  if (!error.empty()) DXQ_LOG("info", kApi, function, error);
}

// The sharing thread's side of an update: fire it, and start the pacing timer with the first one.
// A stopped run starts no timer, so none outlives the stop that ended the run. A run that has
// ended sends nothing more: the stop waits for its thread only so long, and a capture still under
// way past that would otherwise reach a page that stopped sharing long before.
class UpdateSink : public DXQ::SharingLoop::Sink {
 public:
  UpdateSink(DXQpluginAPI& api, const std::atomic<bool>& active, std::function<bool()> current,
             std::function<void()> startTimer, std::function<void(int)> beforeSend,
             std::shared_ptr<DXQ::TextRecycler> texts)
      : mApi(api),
        mActive(active),
        mCurrent(std::move(current)),
        mStartTimer(std::move(startTimer)),
        mBeforeSend(std::move(beforeSend)),
        mTexts(std::move(texts)) {}
  void sendUpdate(FB::VariantList records, int updateType) override {
    if (!mCurrent()) return;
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
  const std::function<bool()> mCurrent;
  std::function<void()> mStartTimer;
  std::function<void(int)> mBeforeSend;
  const std::shared_ptr<DXQ::TextRecycler> mTexts;
};
}  // namespace

void DXQpluginAPI::stopPartialUpdateTimer() { SharingThreads::instance().stop(Kind::Timer); }

void DXQpluginAPI::startPartialUpdateTimer() {
  if (SharingThreads::instance().isRecorded(Kind::Timer)) return;
  const int32_t interval = DXQ::SharingSettings::get().partialUpdateInterval;
  std::shared_ptr<DXQpluginAPI> api = self();
  SharingThreads::instance().start(Kind::Timer, [api, interval](uint64_t) { partialUpdateTimerProc(api, interval); });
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

void DXQpluginAPI::runSharing(std::unique_ptr<DXQ::FrameSource> source, const std::atomic<bool>& active, Kind kind,
                              uint64_t run, int32_t retryMs, const std::string& name) {
  std::function<void(int)> beforeSend;
  if (name == "desktop") {
    beforeSend = [](int type) {
      DXQ_LOG("info", kApi, "DXQpluginAPI::desktopSharingProc",
              "desktop sharing  update type :" + std::to_string(type));
    };
  }
  auto texts = std::make_shared<DXQ::TextRecycler>();
  UpdateSink sink(
      *this, active, [kind, run] { return SharingThreads::instance().isCurrent(kind, run); },
      [this] { startPartialUpdateTimer(); }, std::move(beforeSend), texts);
  DXQ::SharingLoop loop(std::move(source), mHandshake, sink, active, std::chrono::milliseconds(retryMs), texts);
  std::string error;
  loop.run(error);
  if (loop.interrupted() || !error.empty()) {
    logInterrupted(name == "window" ? "DXQpluginAPI::windowSharingProc" : "DXQpluginAPI::desktopSharingProc", name,
                   error);
  }
}

DXQpluginAPI::BarStart DXQpluginAPI::startSharingBar(Kind kind, uint64_t run,
                                                     const std::function<std::string(DXQ::WinDesktopCapturer&)>& monitorOf,
                                                     const std::string& key) {
  becomeSharingCallback();
  const std::string folder = getPlugin()->getResourceFolder();
  std::lock_guard<std::mutex> lock(mCapturerMutex);
  DXQ::WinDesktopCapturer& bar = *mDesktopCapturer;
  bar.setPluginPath(folder);
  // The monitor tables may not be filled yet when the page never asked for the monitors.
  bar.listMonitors();
  const std::string monitor = monitorOf(bar);
  if (monitor.empty() || !bar.selectMonitor(monitor)) return BarStart::NoMonitor;
  const auto current = [kind, run] { return SharingThreads::instance().isCurrent(kind, run); };
  if (!bar.startSharingWindow(kind == Kind::Desktop, key, current) && !current()) return BarStart::Stopped;
  return BarStart::Shown;
}

void DXQpluginAPI::settleBeforeFirstPicture() {
  std::this_thread::sleep_for(kSettleTime);
  // The bar thread shows the bar beside the settle time, but nothing makes it do so within it: a
  // bar that came after the first picture made the next update of changed rectangles the whole
  // screen.
  mDesktopCapturer->waitUntilSharingWindowShown();
}

void DXQpluginAPI::windowSharingProc(const std::shared_ptr<DXQpluginAPI>& api, uint64_t run) {
  const char* const function = "DXQpluginAPI::windowSharingProc";
  try {
    const int32_t interval = DXQ::SharingSettings::get().partialUpdateInterval;
    const std::string handleText = DXQ::WindowCapturer::getSelectedWindow();
    // No window selected (selectWindow failed or never ran): the thread ends at once, silently,
    // and the share stays recorded until a stop.
    if (handleText.empty()) return;
    const uint64_t handle = DXQ::WindowCapturer::windowOfHandle(handleText);
    if (handle == 0) {
      DXQ_LOG("info", kApi, function, " no window " + handleText + "; not sharing");
      api->endFailedRun(Kind::Window, run);
      return;
    }
    const BarStart bar = api->startSharingBar(
        Kind::Window, run, [handle](DXQ::WinDesktopCapturer& capturer) { return capturer.getScreenOfWindow(handle); },
        api->selectedName());
    if (bar == BarStart::NoMonitor) {
      DXQ_LOG("info", kApi, function, " no monitor for window " + handleText + "; not sharing");
      api->endFailedRun(Kind::Window, run);
      return;
    }
    if (bar == BarStart::Stopped) {
      DXQ_LOG("info", kApi, function, " window sharing stopped before its bar started; not sharing");
    } else {
      auto engine = std::make_unique<DXQ::ApplicationFrameSource>(handle, handleText, *api, api->mWindowHidden);
      DXQ::WinDesktopCapturer::bringWindowToFront(handle);
      api->settleBeforeFirstPicture();
      DXQ_LOG("info", "window capture proc", function, "  started sharing " + handleText);
      api->runSharing(std::move(engine), api->mWindowActive, Kind::Window, run, interval, "window");
    }
  } catch (const boost::thread_interrupted&) {
    logInterrupted(function, "window", "");
  } catch (const std::exception& e) {
    logInterrupted(function, "window", e.what());
  }
  DXQ_LOG("info", kApi, function, "window sharing Thread died");
}

void DXQpluginAPI::desktopSharingProc(const std::shared_ptr<DXQpluginAPI>& api, uint64_t run) {
  const char* const function = "DXQpluginAPI::desktopSharingProc";
  try {
    const std::string monitor = api->selectedName();
    const BarStart bar = api->startSharingBar(
        Kind::Desktop, run, [&monitor](DXQ::WinDesktopCapturer&) { return monitor; }, monitor);
    if (bar == BarStart::NoMonitor) {
      DXQ_LOG("info", kApi, function, " unknown monitor " + monitor + "; not sharing");
      api->endFailedRun(Kind::Desktop, run);
      return;
    }
    if (bar == BarStart::Stopped) {
      DXQ_LOG("info", kApi, function, " desktop sharing stopped before its bar started; not sharing");
    } else {
      api->settleBeforeFirstPicture();
      DXQ_LOG("info", kSelf, function, " desktopSharingProc monitor selected " + monitor);
      const DXQ::SharingParameters settings = DXQ::SharingSettings::get();
      std::unique_ptr<DXQ::DesktopFrameSource> grabber =
          DXQ::DesktopFrameSource::create(monitor, settings.width, settings.height);
      if (!grabber) {
        DXQ_LOG("info", kApi, function, " unknown monitor " + monitor + "; not sharing");
        api->endFailedRun(Kind::Desktop, run);
      } else {
        api->runSharing(std::move(grabber), api->mDesktopActive, Kind::Desktop, run, settings.partialUpdateInterval,
                        "desktop");
      }
    }
  } catch (const boost::thread_interrupted&) {
    logInterrupted(function, "desktop", "");
  } catch (const std::exception& e) {
    logInterrupted(function, "desktop", e.what());
  }
  DXQ_LOG("info", kApi, function, "desktop sharing  Thread died");
}
