// The test control interface of the stand-in SDK.

#include "QENSim_Control.h"

#include "SimEvent.h"
#include "SimScenario.h"
#include "SimSdk.h"

#include <cstring>
#include <fstream>
#include <sstream>

extern "C" {

// Always reports success; which state reset() drops is decided inside SimSdk.
int32_t QENSIM_Reset() {
  SimSdk::instance().reset();
  return VNTR_QEN_SUCCESS;
}

int32_t QENSIM_LoadScenario(const char* jsonText) {
  if (jsonText == nullptr) {
    return VNTR_QEN_ERR_INVALID_ARGUMENT;
  }
  // A scenario that loadScenario refuses gets the same invalid-argument code as a null text.
  return SimSdk::instance().loadScenario(jsonText) ? VNTR_QEN_SUCCESS
                                                   : VNTR_QEN_ERR_INVALID_ARGUMENT;
}

int32_t QENSIM_LoadScenarioFile(const char* path) {
  if (path == nullptr) {
    return VNTR_QEN_ERR_INVALID_ARGUMENT;
  }
  // The whole file is read in binary and handed to QENSIM_LoadScenario, so file and text loading
  // share one parser and one set of result codes.
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    // Only an unreadable file records a last error here; a null path returns without setting one.
    SimSdk::instance().setLastError(std::string("cannot read scenario file ") + path);
    return VNTR_QEN_ERR_NOT_FOUND;
  }
  std::ostringstream text;
  text << in.rdbuf();
  return QENSIM_LoadScenario(text.str().c_str());
}

int32_t QENSIM_GetLastError(char* buffer, int32_t* size) {
  return simCopyOut(SimSdk::instance().lastError(), buffer, size);
}

int32_t QENSIM_SetResult(const char* entryPoint, int32_t result) {
  // Only names that isEntryPointName accepts can be forced; a rejected name changes nothing.
  if (entryPoint == nullptr || !isEntryPointName(entryPoint)) {
    return VNTR_QEN_ERR_INVALID_ARGUMENT;
  }
  SimSdk::instance().setForcedResult(entryPoint, result);
  return VNTR_QEN_SUCCESS;
}

int32_t QENSIM_ClearResult(const char* entryPoint) {
  if (entryPoint == nullptr || !isEntryPointName(entryPoint)) {
    return VNTR_QEN_ERR_INVALID_ARGUMENT;
  }
  // Clearing reuses setForcedResult with an empty optional instead of a separate removal path.
  SimSdk::instance().setForcedResult(entryPoint, std::nullopt);
  return VNTR_QEN_SUCCESS;
}

int32_t QENSIM_Hold(const char* entryPoint) {
  if (entryPoint == nullptr || !isEntryPointName(entryPoint)) {
    return VNTR_QEN_ERR_INVALID_ARGUMENT;
  }
  SimSdk::instance().hold(entryPoint);
  return VNTR_QEN_SUCCESS;
}

int32_t QENSIM_LetGo(const char* entryPoint) {
  if (entryPoint == nullptr || !isEntryPointName(entryPoint)) {
    return VNTR_QEN_ERR_INVALID_ARGUMENT;
  }
  SimSdk::instance().letGo(entryPoint);
  return VNTR_QEN_SUCCESS;
}

int32_t QENSIM_WaitUntilHeld(const char* entryPoint, int32_t timeoutMs) {
  // A zero timeout is allowed; negative ones are rejected before any wait starts.
  if (entryPoint == nullptr || !isEntryPointName(entryPoint) || timeoutMs < 0) {
    return VNTR_QEN_ERR_INVALID_ARGUMENT;
  }
  // A wait for which waitUntilHeld returns false is reported as NOT_FOUND.
  return SimSdk::instance().waitUntilHeld(entryPoint, std::chrono::milliseconds(timeoutMs))
             ? VNTR_QEN_SUCCESS
             : VNTR_QEN_ERR_NOT_FOUND;
}

int32_t QENSIM_SetDevices(int32_t deviceType, const VNTR_QEN_DeviceInfo* devices, int32_t count) {
  // A null device array is accepted only with count 0, which sets an empty table for that device
  // type.
  if (deviceType < VNTR_QEN_DEVICE_MICROPHONE || deviceType > VNTR_QEN_DEVICE_MONITOR ||
      count < 0 || (devices == nullptr && count > 0)) {
    return VNTR_QEN_ERR_INVALID_ARGUMENT;
  }
  std::vector<SimDevice> table;
  for (int32_t i = 0; i < count; ++i) {
    // The records are fixed-size; a name without its NUL is cut at the record's end.
    table.push_back(SimDevice{
        std::string(devices[i].name, strnlen(devices[i].name, sizeof(devices[i].name))),
        std::string(devices[i].description,
                    strnlen(devices[i].description, sizeof(devices[i].description)))});
  }
  SimSdk::instance().setDevices(deviceType, std::move(table));
  return VNTR_QEN_SUCCESS;
}

int32_t QENSIM_InjectEvent(int32_t core, const char* eventJson) {
  if (eventJson == nullptr) {
    return VNTR_QEN_ERR_INVALID_ARGUMENT;
  }
  std::string error;
  // The event is parsed before the core is looked up, so malformed JSON is reported as an invalid
  // argument, with its parser error, even when the core is also wrong.
  std::optional<SimScriptedEvent> event = SimScenario::parseEventText(eventJson, &error);
  if (!event) {
    SimSdk::instance().setLastError(error);
    return VNTR_QEN_ERR_INVALID_ARGUMENT;
  }
  // VNTR_QEN_INVALID_HANDLE selects the newest core, so a test can inject events without knowing
  // the core's handle.
  std::shared_ptr<SimCore> target =
      core == VNTR_QEN_INVALID_HANDLE ? SimSdk::instance().newestCore() : SimSdk::instance().core(core);
  if (!target) {
    return VNTR_QEN_ERR_INVALID_CORE;
  }
  target->inject(*event);
  return VNTR_QEN_SUCCESS;
}

int32_t QENSIM_GetCallLog(char* buffer, int32_t* size) {
  return simCopyOut(SimSdk::instance().callLogJson(), buffer, size);
}

int32_t QENSIM_ClearCallLog() {
  SimSdk::instance().clearCallLog();
  return VNTR_QEN_SUCCESS;
}

int32_t QENSIM_GetConfig(char* buffer, int32_t* size) {
  return simCopyOut(SimSdk::instance().configJson(), buffer, size);
}

int32_t QENSIM_GetConfigHistory(char* buffer, int32_t* size) {
  return simCopyOut(SimSdk::instance().configHistoryJson(), buffer, size);
}

// Counts events that were created and not yet released, across every core.
int64_t QENSIM_LiveEventCount() { return SimEvent::liveCount(); }

int32_t QENSIM_LiveCoreCount() { return SimSdk::instance().coreCount(); }

}  // extern "C"
