/*
 * A process-wide SimSdk holds all state shared by the simulated entry points: the current scenario
 * and the devices and forced results derived from it. It also holds the cores by handle, the
 * configuration lists it hands out, the last snapshot of configuration with its per-key history,
 * and a bounded log of entry-point calls. Every member behind mMutex is read and written only
 * under it. A separate mHoldMutex and condition variable let a test hold a named entry point:
 * hold() marks it, passHold() blocks callers, waitUntilHeld() sees them arrive, and letGo() or
 * reset() releases them.
 */
#include "SimSdk.h"

#include <json/value.h>
#include <json/writer.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>

namespace {

// Bounds the call log of a long-running process (a demo call frees an event every few ms).
constexpr size_t kMaxCallLogEntries = 200000;
constexpr size_t kMaxConfigHistoryValues = 10000;  // per key

// An empty return with *error set means failure; an empty file returns empty text with *error
// untouched, and the JSON parser then refuses it.
std::string readScenarioFile(const std::string& path, std::string* error) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    *error = "cannot read scenario file " + path;
    return {};
  }
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// Without indentation the output is one line.
std::string compact(const Json::Value& value) {
  Json::StreamWriterBuilder builder;
  builder["indentation"] = "";
  builder["emitUTF8"] = true;
  return Json::writeString(builder, value);
}

}  // namespace

// Created on first use; the constructor loads the scenario named by the environment at that point.
SimSdk& SimSdk::instance() {
  static SimSdk sdk;
  return sdk;
}

SimSdk::SimSdk() {
  std::lock_guard<std::mutex> lock(mMutex);
  resetLocked();
}

void SimSdk::resetLocked() {
  mScenario = SimScenario::defaults();
  mLastError.clear();
  // A missing or empty variable leaves the built-in defaults in place.
  if (const char* path = std::getenv("QENSIM_SCENARIO"); path != nullptr && *path != '\0') {
    std::string error;
    const std::string text = readScenarioFile(path, &error);
    std::optional<SimScenario> loaded;
    if (error.empty()) {
      loaded = SimScenario::parse(text, &error);
    }
    if (loaded) {
      mScenario = std::move(*loaded);
    } else {
      // Stay usable on the default, and say why where a test or a person will look.
      mLastError = "QENSIM_SCENARIO: " + error;
    }
  }
  // Devices and forced results are working copies that later calls may change, while the scenario
  // keeps what was loaded.
  mDevices = mScenario.devices;
  mForced = mScenario.results;
  mCallLog.clear();
  mDroppedCalls = 0;
  mConfig.clear();
  mConfigHistory.clear();
}

// The hold state is cleared under its own mutex after mMutex is released, so the two locks are
// never held together here.
void SimSdk::reset() {
  {
    std::lock_guard<std::mutex> lock(mMutex);
    resetLocked();
  }
  // A test that ended early must not leave a thread held in the SDK.
  std::lock_guard<std::mutex> lock(mHoldMutex);
  mHeld.clear();
  mHoldChanged.notify_all();
}

// Returns at once when the entry point is not held; otherwise it counts itself as waiting and
// blocks until letGo() or reset() removes the hold.
void SimSdk::passHold(const char* entryPoint) {
  std::unique_lock<std::mutex> lock(mHoldMutex);
  if (mHeld.count(entryPoint) == 0) {
    return;
  }
  ++mWaiting[entryPoint];
  // Wakes waitUntilHeld(), which is waiting for this count to rise.
  mHoldChanged.notify_all();
  mHoldChanged.wait(lock, [&] { return mHeld.count(entryPoint) == 0; });
  --mWaiting[entryPoint];
}

void SimSdk::hold(const std::string& entryPoint) {
  std::lock_guard<std::mutex> lock(mHoldMutex);
  mHeld.insert(entryPoint);
}

void SimSdk::letGo(const std::string& entryPoint) {
  std::lock_guard<std::mutex> lock(mHoldMutex);
  mHeld.erase(entryPoint);
  mHoldChanged.notify_all();
}

// Also true when a caller is already waiting; reading the count through operator[] adds a zero
// entry for a name not seen before.
bool SimSdk::waitUntilHeld(const std::string& entryPoint, std::chrono::milliseconds timeout) {
  std::unique_lock<std::mutex> lock(mHoldMutex);
  return mHoldChanged.wait_for(lock, timeout, [&] { return mWaiting[entryPoint] > 0; });
}

// Parsing happens before the lock is taken; a failure keeps the current scenario and sets only the
// last error. Success replaces devices and forced results but leaves the call log, configuration
// and cores.
bool SimSdk::loadScenario(const std::string& jsonText) {
  std::string error;
  std::optional<SimScenario> loaded = SimScenario::parse(jsonText, &error);
  std::lock_guard<std::mutex> lock(mMutex);
  if (!loaded) {
    mLastError = error;
    return false;
  }
  mScenario = std::move(*loaded);
  mDevices = mScenario.devices;
  mForced = mScenario.results;
  mLastError.clear();
  return true;
}

void SimSdk::record(const char* entryPoint, std::vector<std::string> args) {
  std::lock_guard<std::mutex> lock(mMutex);
  // Past the cap, calls are only counted, so the log never grows beyond kMaxCallLogEntries.
  if (mCallLog.size() >= kMaxCallLogEntries) {
    ++mDroppedCalls;
    return;
  }
  mCallLog.push_back(Call{entryPoint, std::move(args)});
}

std::optional<int32_t> SimSdk::forcedResult(const char* entryPoint) {
  std::lock_guard<std::mutex> lock(mMutex);
  auto it = mForced.find(entryPoint);
  if (it == mForced.end()) {
    return std::nullopt;
  }
  return it->second;
}

void SimSdk::setForcedResult(const std::string& entryPoint, std::optional<int32_t> result) {
  std::lock_guard<std::mutex> lock(mMutex);
  if (result) {
    mForced[entryPoint] = *result;
  } else {
    mForced.erase(entryPoint);
  }
}

int32_t SimSdk::addCore(VNTR_QEN_EventQ* eventSink, VNTR_QEN_LogCallback* logSink) {
  std::lock_guard<std::mutex> lock(mMutex);
  // Handles only grow, so a removed core's handle is not handed out again.
  const int32_t handle = mNextCore++;
  mCores[handle] = std::make_shared<SimCore>(handle, eventSink, logSink);
  return handle;
}

std::shared_ptr<SimCore> SimSdk::core(int32_t handle) {
  std::lock_guard<std::mutex> lock(mMutex);
  auto it = mCores.find(handle);
  return it != mCores.end() ? it->second : nullptr;
}

// The map is ordered by handle, so the last entry is the one with the highest handle.
std::shared_ptr<SimCore> SimSdk::newestCore() {
  std::lock_guard<std::mutex> lock(mMutex);
  return mCores.empty() ? nullptr : mCores.rbegin()->second;
}

std::shared_ptr<SimCore> SimSdk::removeCore(int32_t handle) {
  std::lock_guard<std::mutex> lock(mMutex);
  auto it = mCores.find(handle);
  if (it == mCores.end()) {
    return nullptr;
  }
  // The reference is moved out and returned, so the core's destruction, if this is the last owner,
  // happens in the caller after mMutex is released.
  std::shared_ptr<SimCore> core = std::move(it->second);
  mCores.erase(it);
  return core;
}

int32_t SimSdk::coreCount() {
  std::lock_guard<std::mutex> lock(mMutex);
  return static_cast<int32_t>(mCores.size());
}

int32_t SimSdk::nextCallHandle() {
  std::lock_guard<std::mutex> lock(mMutex);
  return mNextCall++;
}

VNTR_QEN_KVList* SimSdk::createList() {
  // Allocates before taking the lock; the raw pointer is both the handle and the map key.
  auto list = std::make_unique<SimKVList>();
  VNTR_QEN_KVList* handle = list.get();
  std::lock_guard<std::mutex> lock(mMutex);
  mLists.emplace(handle, std::move(list));
  return handle;
}

bool SimSdk::destroyList(VNTR_QEN_KVList* list) {
  // Declared before the lock guard, so the list is freed after the lock is released; an unknown or
  // already destroyed pointer returns false.
  std::unique_ptr<SimKVList> doomed;
  std::lock_guard<std::mutex> lock(mMutex);
  auto it = mLists.find(list);
  if (it == mLists.end()) {
    return false;
  }
  doomed = std::move(it->second);
  mLists.erase(it);
  return true;
}

bool SimSdk::snapshotList(VNTR_QEN_KVList* list) {
  std::lock_guard<std::mutex> lock(mMutex);
  auto it = mLists.find(list);
  if (it == mLists.end()) {
    return false;
  }
  // The snapshot replaces the previous configuration as a whole.
  mConfig = it->second->values();
  for (const auto& [key, value] : mConfig) {
    std::vector<std::string>& history = mConfigHistory[key];
    // A value is recorded only when it differs from the key's last value; for example, snapshots
    // giving key 5 the values a, a, b yield the history a, b. Each key stops at
    // kMaxConfigHistoryValues.
    if ((history.empty() || history.back() != value) && history.size() < kMaxConfigHistoryValues) {
      history.push_back(value);
    }
  }
  return true;
}

SimScenario SimSdk::scenario() {
  std::lock_guard<std::mutex> lock(mMutex);
  return mScenario;
}

std::vector<SimDevice> SimSdk::devices(int32_t type) {
  std::lock_guard<std::mutex> lock(mMutex);
  // The type counts from 1; a type outside 1 to 4 makes at() throw std::out_of_range.
  return mDevices.at(static_cast<size_t>(type - 1));
}

void SimSdk::setDevices(int32_t type, std::vector<SimDevice> devices) {
  std::lock_guard<std::mutex> lock(mMutex);
  mDevices.at(static_cast<size_t>(type - 1)) = std::move(devices);
}

void SimSdk::clearCallLog() {
  std::lock_guard<std::mutex> lock(mMutex);
  mCallLog.clear();
  mDroppedCalls = 0;
}

// The JSON is built under the lock and written to text after it is released.
std::string SimSdk::callLogJson() {
  Json::Value log(Json::arrayValue);
  {
    std::lock_guard<std::mutex> lock(mMutex);
    for (const Call& call : mCallLog) {
      Json::Value entry;
      entry["fn"] = call.entryPoint;
      entry["args"] = Json::Value(Json::arrayValue);
      for (const std::string& arg : call.args) {
        entry["args"].append(arg);
      }
      log.append(entry);
    }
  }
  return compact(log);
}

std::string SimSdk::configJson() {
  Json::Value config(Json::objectValue);
  std::lock_guard<std::mutex> lock(mMutex);
  for (const auto& [key, value] : mConfig) {
    // JSON object keys are strings, so the numeric keys are written as decimal text.
    config[std::to_string(key)] = value;
  }
  return compact(config);
}

std::string SimSdk::configHistoryJson() {
  Json::Value history(Json::objectValue);
  std::lock_guard<std::mutex> lock(mMutex);
  for (const auto& [key, values] : mConfigHistory) {
    Json::Value& list = history[std::to_string(key)] = Json::Value(Json::arrayValue);
    for (const std::string& value : values) list.append(value);
  }
  return compact(history);
}

std::string SimSdk::lastError() {
  std::lock_guard<std::mutex> lock(mMutex);
  return mLastError;
}

void SimSdk::setLastError(const std::string& error) {
  std::lock_guard<std::mutex> lock(mMutex);
  mLastError = error;
}

// On too small or null buffer, *size receives the needed length; for example, "abc" needs 4, so
// *size 3 returns BUFFER_TOO_SMALL and sets *size to 4.
int32_t simCopyOut(const std::string& text, char* buffer, int32_t* size) {
  if (size == nullptr) {
    return VNTR_QEN_ERR_INVALID_ARGUMENT;
  }
  const int32_t needed = static_cast<int32_t>(text.size() + 1);
  if (buffer == nullptr || *size < needed) {
    *size = needed;
    return VNTR_QEN_ERR_BUFFER_TOO_SMALL;
  }
  std::memcpy(buffer, text.c_str(), text.size() + 1);
  *size = needed;
  return VNTR_QEN_SUCCESS;
}
