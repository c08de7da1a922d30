#pragma once

// What the sharing bar's tests share: an Xvfb server with two RandR monitors, a window below
// everything, a capturer with its bar state reset, and recorders of the bar's callbacks and of
// the desktop settings it switches. Used on the test's thread; the recorders also on the bar's.
#include "BarDesktopSettings.h"
#include "DSImage.h"
#include "SharingEventsCallback.h"
#include "WinDesktopCapturer.h"
#include "XvfbServer.h"

#include <gtest/gtest.h>
// Last: Xlib defines macros (None, Bool) that clash with names in other headers.
#include <X11/Xlib.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace DXQ {
namespace bartest {

extern const std::string kRes;
constexpr uint32_t kFrameColour = 0x0075AB;
using DisplayHandle = std::unique_ptr<Display, decltype(&XCloseDisplay)>;

// What the bar reported, in order, and on which threads.
class RecordingCallback : public SharingEventsCallback {
 public:
  void monitorSelection(std::string key) override { record("select " + key); }
  void stopSharingCallback() override { record("stop"); }
  void audioMuteCallback() override { record("audio mute"); }
  void audioUnMuteCallback() override { record("audio unmute"); }
  void videoMuteCallback() override { record("video mute"); }
  void videoUnMuteCallback() override { record("video unmute"); }

  std::vector<std::string> calls() const {
    std::lock_guard<std::mutex> lock(mMutex);
    return mCalls;
  }
  std::set<std::thread::id> threads() const {
    std::lock_guard<std::mutex> lock(mMutex);
    return mThreads;
  }
  // Runs inside each call, before it is recorded.
  std::function<void()> during;

 private:
  void record(const std::string& call) {
    if (during) during();
    std::lock_guard<std::mutex> lock(mMutex);
    mCalls.push_back(call);
    mThreads.insert(std::this_thread::get_id());
  }
  mutable std::mutex mMutex;
  std::vector<std::string> mCalls;
  std::set<std::thread::id> mThreads;
};

// Every switch of composition and taskbar, as text, for one table of expectations.
class RecordingSettings : public DesktopSettings {
 public:
  RecordingSettings(bool composition, uint32_t taskbar, std::shared_ptr<std::vector<std::string>> log)
      : mComposition(composition), mTaskbar(taskbar), mLog(std::move(log)) {}
  bool isCompositionEnabled() override { return mComposition; }
  int32_t enableComposition(bool enable) override {
    mLog->push_back(enable ? "composition on" : "composition off");
    mComposition = enable;
    return 0;
  }
  uint32_t getTaskbarState() override { return mTaskbar; }
  void setTaskbarState(uint32_t state) override {
    mLog->push_back("taskbar " + std::to_string(state));
    mTaskbar = state;
  }

 private:
  bool mComposition;
  uint32_t mTaskbar;
  std::shared_ptr<std::vector<std::string>> mLog;
};

// Two RandR monitors side by side, a solid window below everything, a capturer with its bar
// state reset, and the plug-in's log open: what every case here starts from.
class SharingBarTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  std::unique_ptr<WinDesktopCapturer> makeCapturer(std::unique_ptr<DesktopSettings> settings = nullptr);
  // Starts a bar on `monitor` and waits until its window is up.
  DSRect startBar(WinDesktopCapturer& capturer, const std::string& monitor, bool showFrame = false);
  // The screen inside `control` of the bar at `bar`.
  std::vector<uint32_t> controlPixels(const DSRect& bar, const RECT& control);
  void click(const DSRect& bar, const RECT& control);
  static std::vector<uint32_t> picture(const char* file);
  // Every top-level window with that title as the X server lists them, shown or not: a bar
  // that is only hidden is still listed.
  std::vector<::Window> windowsNamed(const std::string& title);
  // The line a stop writes into the plug-in's log, under the bar's lock, for the bar `window`.
  static std::string stopLine(::Window window);

  static constexpr unsigned long kBelow = 0x33AA55;
  XvfbServer mServer{1920, 1080, {{"LEFT-1", DSRect{0, 0, 1280, 1080}, true}, {"RIGHT-1", DSRect{1280, 0, 1920, 1080}}}};
  DisplayHandle mDisplay{XOpenDisplay(nullptr), &XCloseDisplay};
  ::Window mBelow = 0;
  std::shared_ptr<RecordingCallback> mCallback = std::make_shared<RecordingCallback>();
};

}  // namespace bartest
}  // namespace DXQ
