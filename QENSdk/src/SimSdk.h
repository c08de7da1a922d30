#pragma once

#include "SimCore.h"
#include "SimKVList.h"
#include "SimScenario.h"

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

// The process-wide state of the stand-in SDK: the scenario, device tables, forced results, the
// live cores and configuration lists, the call log and the configuration snapshot.
// Thread: any; every member below is guarded by mMutex, the holds by mHoldMutex. Cores are handed out as shared pointers,
// so an entry point can finish with a core that VNTR_QEN_Destroy removes meanwhile.
class SimSdk {
 public:
  static SimSdk& instance();

  SimSdk(const SimSdk&) = delete;
  SimSdk& operator=(const SimSdk&) = delete;

  // Appends one entry-point call to the call log.
  void record(const char* entryPoint, std::vector<std::string> args);
  std::optional<int32_t> forcedResult(const char* entryPoint);
  // Waits while the entry point is held (a test acts meanwhile with this thread inside the SDK).
  void passHold(const char* entryPoint);

  int32_t addCore(VNTR_QEN_EventQ* eventSink, VNTR_QEN_LogCallback* logSink);
  std::shared_ptr<SimCore> core(int32_t handle);
  std::shared_ptr<SimCore> newestCore();
  std::shared_ptr<SimCore> removeCore(int32_t handle);
  int32_t coreCount();
  int32_t nextCallHandle();

  VNTR_QEN_KVList* createList();
  bool destroyList(VNTR_QEN_KVList* list);
  // Copies a live list into the configuration snapshot and its history; false for a list that
  // is not ours.
  bool snapshotList(VNTR_QEN_KVList* list);

  SimScenario scenario();
  std::vector<SimDevice> devices(int32_t type);
  void setDevices(int32_t type, std::vector<SimDevice> devices);

  void reset();
  bool loadScenario(const std::string& jsonText);
  void setForcedResult(const std::string& entryPoint, std::optional<int32_t> result);
  // Holds every later call of the entry point in passHold until letGo() or reset().
  void hold(const std::string& entryPoint);
  void letGo(const std::string& entryPoint);
  // True once a call waits at the held entry point; false after `timeout` without one.
  bool waitUntilHeld(const std::string& entryPoint, std::chrono::milliseconds timeout);
  void clearCallLog();
  std::string callLogJson();
  std::string configJson();
  std::string configHistoryJson();
  std::string lastError();
  void setLastError(const std::string& error);

 private:
  SimSdk();
  void resetLocked();  // needs mMutex

  std::mutex mMutex;
  SimScenario mScenario;
  SimDeviceTables mDevices;
  std::map<std::string, int32_t> mForced;
  struct Call {
    std::string entryPoint;
    std::vector<std::string> args;
  };
  std::vector<Call> mCallLog;
  size_t mDroppedCalls = 0;
  std::map<int32_t, std::string> mConfig;
  // Per key, each value it was handed over with when it differed from the key's last one.
  std::map<int32_t, std::vector<std::string>> mConfigHistory;
  std::map<int32_t, std::shared_ptr<SimCore>> mCores;
  std::map<const VNTR_QEN_KVList*, std::unique_ptr<SimKVList>> mLists;
  int32_t mNextCore = 1;
  int32_t mNextCall = 1000;
  std::string mLastError;

  // Apart from mMutex: a held call must not keep the other entry points (or the test) out.
  std::mutex mHoldMutex;
  std::condition_variable mHoldChanged;
  std::set<std::string> mHeld;            // guarded by mHoldMutex
  std::map<std::string, int> mWaiting;    // calls waiting per entry point, guarded by mHoldMutex
};

// Copies text into a caller's buffer with the "buffer too small, need n" protocol.
int32_t simCopyOut(const std::string& text, char* buffer, int32_t* size);
