#pragma once

#include "AVCEventParam.h"
#include "QENSim_Control.h"
#include "TLRN_AVC_Event.h"

#include <json/value.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

namespace qentest {

// The folder holding the stand-in libQENSdk.so, as the engine receives it in production.
std::string sdkFolder();

// A scenario (QENSIM_SCENARIO's JSON) whose every call connects and is followed at once by
// `events` device events: a program that ends on the connection still has events queued.
std::string burstAfterConnectScenario(int events);

// The stand-in SDK's test control interface. Holds its own handle on the library, so the SDK's
// process-wide state survives an engine that unloads it.
class QENSim {
 public:
  QENSim();
  ~QENSim();
  QENSim(const QENSim&) = delete;
  QENSim& operator=(const QENSim&) = delete;

  void reset();
  void loadScenario(const std::string& json);
  void setResult(const char* entryPoint, int32_t result);
  void clearResult(const char* entryPoint);
  // Calls of the entry point wait inside the SDK until letGo() (or reset()).
  void hold(const char* entryPoint);
  void letGo(const char* entryPoint);
  // Waits until a call is held at the entry point; false after `patience` without one.
  bool waitUntilHeld(const char* entryPoint,
                     std::chrono::milliseconds patience = std::chrono::seconds(10));
  void setDevices(int32_t type, const std::vector<std::pair<std::string, std::string>>& devices);
  void inject(const std::string& eventJson);
  // As inject, but false (nothing sent) while no core is live: for a page whose engine is not up
  // yet, or already gone.
  bool injectIfCore(const std::string& eventJson);
  // Every entry-point call so far except FreeEvent, oldest first.
  Json::Value callLog();
  void clearCallLog();
  // The args of every logged call of one entry point, oldest first.
  std::vector<std::vector<std::string>> calls(const std::string& fn);
  Json::Value config();
  std::string configValue(int key);
  // Every value the key was handed to the SDK with, oldest first (a value again only after
  // another one).
  std::vector<std::string> configHistory(int key);
  int64_t liveEvents();
  int32_t liveCores();

 private:
  void* mHandle = nullptr;
  QENSIM_Reset_Fn mReset = nullptr;
  QENSIM_LoadScenario_Fn mLoadScenario = nullptr;
  QENSIM_GetLastError_Fn mGetLastError = nullptr;
  QENSIM_SetResult_Fn mSetResult = nullptr;
  QENSIM_ClearResult_Fn mClearResult = nullptr;
  QENSIM_Hold_Fn mHold = nullptr;
  QENSIM_LetGo_Fn mLetGo = nullptr;
  QENSIM_WaitUntilHeld_Fn mWaitUntilHeld = nullptr;
  QENSIM_SetDevices_Fn mSetDevices = nullptr;
  QENSIM_InjectEvent_Fn mInjectEvent = nullptr;
  QENSIM_GetCallLog_Fn mGetCallLog = nullptr;
  QENSIM_ClearCallLog_Fn mClearCallLog = nullptr;
  QENSIM_GetConfig_Fn mGetConfig = nullptr;
  QENSIM_GetConfigHistory_Fn mGetConfigHistory = nullptr;
  QENSIM_LiveEventCount_Fn mLiveEventCount = nullptr;
  QENSIM_LiveCoreCount_Fn mLiveCoreCount = nullptr;
};

struct RecordedEvent {
  TLRN_AVC_Event event;
  AVCEventParam record;
};

// Records every event handed to its callbacks (from any thread) and lets a test wait for one.
class EventRecorder {
 public:
  EventRecorder();
  AVCEventCallback callback();
  // Waits (bounded, so a lost event fails the test instead of hanging it) until `event` arrived.
  bool waitFor(TLRN_AVC_Event event);
  bool waitUntil(const std::function<bool(const std::vector<RecordedEvent>&)>& done);
  std::vector<RecordedEvent> events() const;
  std::vector<int> types() const;
  // The record of the last `event` that arrived (an empty one when none did): the device lists
  // as the engine's owner gets them for the page.
  AVCEventParam last(TLRN_AVC_Event event) const;
  void clear();
  // A callback that throws for the first `count` events it gets, then records.
  AVCEventCallback throwingCallback(int count);

 private:
  struct State {
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<RecordedEvent> events;
    int throwsLeft = 0;
  };
  std::shared_ptr<State> mState;
};

// Reads a test log line's worth of a file.
std::string readText(const std::string& path);

}  // namespace qentest
