// The SDK entry points: each records its call (for the test control interface), honours a forced
// result, checks its handles and arguments, and hands the work to the core.

#include "SimEvent.h"
#include "SimSdk.h"
#include "VNTR_QEN_Sdk.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace {

// Returned by VNTR_QEN_GetVersion and also written into each new core's first log line, so both
// report the same text.
constexpr const char* kVersion = "QENSim 1.0.0";
// Inclusive upper bound for setVolume. Volumes 0 to 100 are accepted; -1 or 101 give
// VNTR_QEN_ERR_INVALID_ARGUMENT.
constexpr int32_t kMaxVolume = 100;

// Formats a C string for the recorded argument list. A null pointer is written as "(null)" so
// recording never dereferences it, while an empty string stays empty.
std::string text(const char* value) { return value != nullptr ? value : "(null)"; }
// Formats an address with %p for the call record, but writes null as "null". snprintf truncates
// within the 32-byte buffer, so a long form cannot overrun it.
std::string pointer(const void* value) {
  if (value == nullptr) {
    return "null";
  }
  char buffer[32];
  std::snprintf(buffer, sizeof(buffer), "%p", value);
  return buffer;
}
std::string number(int64_t value) { return std::to_string(value); }
// Records the value an in/out count holds on entry, not its address. A recorded EnumerateDevices
// call with capacity 4 therefore shows "4".
std::string inOut(const int32_t* value) { return value != nullptr ? number(*value) : "null"; }
// Records a stream key as "type:id"; for example, type 1 and id 3 give "1:3".
std::string key(const VNTR_QEN_StreamKey* k) {
  return k != nullptr ? number(k->streamType) + ":" + number(k->streamId) : "null";
}
// Records a video size as "widthxheight"; for example, 1280 by 720 gives "1280x720".
std::string size(const VNTR_QEN_VideoSize* s) {
  return s != nullptr ? number(s->width) + "x" + number(s->height) : "null";
}

// Every entry point reaches the shared SimSdk through this, so all cores, lists, scenarios and
// recorded calls belong to one process-wide instance.
SimSdk& sdk() { return SimSdk::instance(); }

// The common prologue: record, a test's hold, forced result, core lookup.
struct Call {
  // The constructor runs first in each entry point, so even calls later refused for a bad handle
  // or argument are recorded. passHold is called before any forced result, handle or argument is
  // looked at.
  Call(const char* name, std::vector<std::string> args) : mName(name) {
    sdk().record(name, std::move(args));
    sdk().passHold(name);
  }
  // An empty optional means the entry point runs normally. mName is kept as a raw pointer, so it
  // must outlive the Call; every caller here passes a string literal.
  std::optional<int32_t> forced() const { return sdk().forcedResult(mName); }
  const char* mName;
};

}  // namespace

namespace {
// name must not be null; both callers check this first. An empty name means no device and is
// accepted without reading the table. Otherwise the name must equal a device name of that type
// exactly.
bool hasDevice(int32_t type, const char* name) {
  if (*name == '\0') {
    return true;  // "no device" is always a valid choice
  }
  const std::vector<SimDevice> table = sdk().devices(type);
  return std::any_of(table.begin(), table.end(),
                     [name](const SimDevice& d) { return d.name == name; });
}
}  // namespace

namespace {
// Shared body of the speaker and microphone setters; speaker selects which level the core stores.
// The core is checked before the range, so a dead core with volume 150 reports
// VNTR_QEN_ERR_INVALID_CORE.
int32_t setVolume(const char* name, int32_t core, int32_t volume, bool speaker) {
  Call call(name, {number(core), number(volume)});
  if (auto forced = call.forced()) {
    return *forced;
  }
  auto c = sdk().core(core);
  if (!c) {
    return VNTR_QEN_ERR_INVALID_CORE;
  }
  if (volume < 0 || volume > kMaxVolume) {
    return VNTR_QEN_ERR_INVALID_ARGUMENT;
  }
  c->setVolume(speaker, volume);
  return VNTR_QEN_SUCCESS;
}
// The out pointer is checked only after the core, so a null pointer on a dead core still reports
// an invalid core. On any failure *volume is left untouched.
int32_t getVolume(const char* name, int32_t core, int32_t* volume, bool speaker) {
  Call call(name, {number(core), pointer(volume)});
  if (auto forced = call.forced()) {
    return *forced;
  }
  auto c = sdk().core(core);
  if (!c) {
    return VNTR_QEN_ERR_INVALID_CORE;
  }
  if (volume == nullptr) {
    return VNTR_QEN_ERR_INVALID_ARGUMENT;
  }
  *volume = c->volume(speaker);
  return VNTR_QEN_SUCCESS;
}
// For entry points whose result depends only on whether the handle names a live core. Their extra
// arguments are only recorded.
int32_t coreOnly(const char* name, std::vector<std::string> args, int32_t core) {
  Call call(name, std::move(args));
  if (auto forced = call.forced()) {
    return *forced;
  }
  return sdk().core(core) ? VNTR_QEN_SUCCESS : VNTR_QEN_ERR_INVALID_CORE;
}
}  // namespace

extern "C" {

int32_t VNTR_QEN_Initialize(VNTR_QEN_EventQ* eventSink, VNTR_QEN_LogCallback* logSink,
                            VNTR_QEN_KVList* list, int32_t* error) {
  Call call("Initialize", {pointer(eventSink), pointer(logSink), pointer(list), pointer(error)});
  int32_t ignored = 0;
  // Initialize returns a core handle rather than a status. On failure it returns
  // VNTR_QEN_INVALID_HANDLE and puts the reason in *error. A null error pointer is allowed: writes
  // then go to the local, so each path can assign err without checking.
  int32_t& err = error != nullptr ? *error : ignored;
  // A forced VNTR_QEN_SUCCESS is ignored here, since success must still create a real core and
  // handle. Any other forced value becomes the error code.
  if (auto forced = call.forced(); forced && *forced != VNTR_QEN_SUCCESS) {
    err = *forced;
    return VNTR_QEN_INVALID_HANDLE;
  }
  // Only eventSink and the list are checked, so a null logSink passes to addCore.
  if (eventSink == nullptr || !sdk().snapshotList(list)) {
    err = VNTR_QEN_ERR_INVALID_ARGUMENT;
    return VNTR_QEN_INVALID_HANDLE;
  }
  const int32_t handle = sdk().addCore(eventSink, logSink);
  err = VNTR_QEN_SUCCESS;
  // If the new handle cannot be looked up, nothing is logged but the handle is still returned.
  // Otherwise a non-empty lastError follows the start line in this core's log.
  if (auto core = sdk().core(handle)) {
    core->log("INFO", std::string("Core started: ") + kVersion);
    const std::string scenarioError = sdk().lastError();
    if (!scenarioError.empty()) {
      core->log("ERROR", scenarioError);
    }
  }
  return handle;
}

int32_t VNTR_QEN_Destroy(int32_t core) {
  Call call("Destroy", {number(core)});
  if (auto forced = call.forced()) {
    return *forced;
  }
  // Removing the handle first makes later calls with it fail with VNTR_QEN_ERR_INVALID_CORE. Entry
  // points already holding the shared_ptr keep the core alive until they return.
  std::shared_ptr<SimCore> doomed = sdk().removeCore(core);
  if (!doomed) {
    return VNTR_QEN_ERR_INVALID_CORE;
  }
  doomed.reset();  // joins the core's thread when no other entry point still uses it
  return VNTR_QEN_SUCCESS;
}

// No forced-result check: the result is always kVersion.
const char* VNTR_QEN_GetVersion() {
  Call call("GetVersion", {});
  return kVersion;
}

// CreateKVList and DestroyKVList record their calls but never consult a forced result.
VNTR_QEN_KVList* VNTR_QEN_CreateKVList() {
  Call call("CreateKVList", {});
  return sdk().createList();
}

int32_t VNTR_QEN_DestroyKVList(VNTR_QEN_KVList* list) {
  Call call("DestroyKVList", {pointer(list)});
  // Any refusal by destroyList is reported as VNTR_QEN_ERR_INVALID_ARGUMENT.
  return sdk().destroyList(list) ? VNTR_QEN_SUCCESS : VNTR_QEN_ERR_INVALID_ARGUMENT;
}

int32_t VNTR_QEN_FreeEvent(int32_t core, VNTR_QEN_Event* event) {
  Call call("FreeEvent", {number(core), pointer(event)});
  if (auto forced = call.forced()) {
    return *forced;
  }
  // Events outlive their core (the engine may free the last ones after VNTR_QEN_Destroy), so the
  // core handle is not checked; a pointer that is not a live event is refused.
  return SimEvent::release(event) ? VNTR_QEN_SUCCESS : VNTR_QEN_ERR_INVALID_ARGUMENT;
}

int32_t VNTR_QEN_RegisterClient(int32_t core, VNTR_QEN_KVList* list, int32_t reserved1,
                                int32_t reserved2) {
  // reserved1 and reserved2 are only recorded. The scenario is read at the time of the call, and
  // its values are passed to onRegister.
  Call call("RegisterClient", {number(core), pointer(list), number(reserved1), number(reserved2)});
  if (auto forced = call.forced()) {
    return *forced;
  }
  auto c = sdk().core(core);
  if (!c) {
    return VNTR_QEN_ERR_INVALID_CORE;
  }
  if (!sdk().snapshotList(list)) {
    return VNTR_QEN_ERR_INVALID_ARGUMENT;
  }
  const SimScenario scenario = sdk().scenario();
  c->onRegister(scenario.registrationSucceeds, scenario.stepDelayMs);
  return VNTR_QEN_SUCCESS;
}

// UpdateConfig and UnRegisterClient check the core handle and the list but make no call on the
// core object.
int32_t VNTR_QEN_UpdateConfig(int32_t core, VNTR_QEN_KVList* list) {
  Call call("UpdateConfig", {number(core), pointer(list)});
  if (auto forced = call.forced()) {
    return *forced;
  }
  if (!sdk().core(core)) {
    return VNTR_QEN_ERR_INVALID_CORE;
  }
  return sdk().snapshotList(list) ? VNTR_QEN_SUCCESS : VNTR_QEN_ERR_INVALID_ARGUMENT;
}

int32_t VNTR_QEN_UnRegisterClient(int32_t core, VNTR_QEN_KVList* list) {
  Call call("UnRegisterClient", {number(core), pointer(list)});
  if (auto forced = call.forced()) {
    return *forced;
  }
  if (!sdk().core(core)) {
    return VNTR_QEN_ERR_INVALID_CORE;
  }
  return sdk().snapshotList(list) ? VNTR_QEN_SUCCESS : VNTR_QEN_ERR_INVALID_ARGUMENT;
}

int32_t VNTR_QEN_PlaceCall(int32_t core, const char* calleeUri, const void* reserved,
                           VNTR_QEN_KVList* list, int32_t* error) {
  Call call("PlaceCall", {number(core), text(calleeUri), pointer(reserved), pointer(list),
                          pointer(error)});
  // Like Initialize, this returns a handle (the new call's) and reports failures through *error
  // with VNTR_QEN_INVALID_HANDLE. A forced success is ignored so that a real call is still placed.
  int32_t ignored = 0;
  int32_t& err = error != nullptr ? *error : ignored;
  if (auto forced = call.forced(); forced && *forced != VNTR_QEN_SUCCESS) {
    err = *forced;
    return VNTR_QEN_INVALID_HANDLE;
  }
  auto c = sdk().core(core);
  if (!c) {
    err = VNTR_QEN_ERR_INVALID_CORE;
    return VNTR_QEN_INVALID_HANDLE;
  }
  // A null or empty callee URI is refused; reserved is only recorded.
  if (calleeUri == nullptr || *calleeUri == '\0' || !sdk().snapshotList(list)) {
    err = VNTR_QEN_ERR_INVALID_ARGUMENT;
    return VNTR_QEN_INVALID_HANDLE;
  }
  const SimScenario scenario = sdk().scenario();
  // The call handle comes from the SDK-wide counter, and the script is chosen by callee URI from
  // the scenario snapshot. err is passed on so the core reports into the same error slot.
  return c->placeCall(calleeUri, scenario.scriptFor(calleeUri), scenario, sdk().nextCallHandle(),
                      &err);
}

int32_t VNTR_QEN_TerminateCall(int32_t core, int32_t callHandle) {
  Call call("TerminateCall", {number(core), number(callHandle)});
  if (auto forced = call.forced()) {
    return *forced;
  }
  auto c = sdk().core(core);
  // Checking callHandle is left to the core's terminateCall.
  return c ? c->terminateCall(callHandle) : VNTR_QEN_ERR_INVALID_CORE;
}

int32_t VNTR_QEN_StartContent(int32_t core, int32_t callHandle, const char* displayName,
                              int32_t reserved) {
  Call call("StartContent", {number(core), number(callHandle), text(displayName), number(reserved)});
  if (auto forced = call.forced()) {
    return *forced;
  }
  auto c = sdk().core(core);
  if (!c) {
    return VNTR_QEN_ERR_INVALID_CORE;
  }
  // Only displayName's presence is checked; its text is not passed to the core, and reserved is
  // only recorded.
  if (displayName == nullptr) {
    return VNTR_QEN_ERR_INVALID_ARGUMENT;
  }
  return c->startContent(callHandle, sdk().scenario().stepDelayMs);
}

int32_t VNTR_QEN_StopContent(int32_t core, int32_t callHandle) {
  Call call("StopContent", {number(core), number(callHandle)});
  if (auto forced = call.forced()) {
    return *forced;
  }
  auto c = sdk().core(core);
  return c ? c->stopContent(callHandle, sdk().scenario().stepDelayMs) : VNTR_QEN_ERR_INVALID_CORE;
}

int32_t VNTR_QEN_MuteMic(int32_t core, int32_t callHandle, int32_t mute) {
  Call call("MuteMic", {number(core), number(callHandle), number(mute)});
  if (auto forced = call.forced()) {
    return *forced;
  }
  auto c = sdk().core(core);
  // mute is not passed on and callHandle is never checked, so any call handle succeeds on a live
  // core.
  return c ? VNTR_QEN_SUCCESS : VNTR_QEN_ERR_INVALID_CORE;
}

int32_t VNTR_QEN_SendDTMFKey(int32_t core, int32_t callHandle, int32_t dtmfKey) {
  Call call("SendDTMFKey", {number(core), number(callHandle), number(dtmfKey)});
  if (auto forced = call.forced()) {
    return *forced;
  }
  auto c = sdk().core(core);
  if (!c) {
    return VNTR_QEN_ERR_INVALID_CORE;
  }
  // Codes 1 to 16 are the digits, star, hash and A to D.
  if (dtmfKey < 1 || dtmfKey > 16) {
    return VNTR_QEN_ERR_INVALID_ARGUMENT;
  }
  // The range check comes first, so a bad key on an unknown call reports an invalid argument.
  // false asks checkCall for an existing call, the same as a far-end stream in SetStreamWnd.
  return c->checkCall(callHandle, false);
}

int32_t VNTR_QEN_ChangeCallMode(int32_t core, int32_t callHandle, int32_t mode) {
  Call call("ChangeCallMode", {number(core), number(callHandle), number(mode)});
  if (auto forced = call.forced()) {
    return *forced;
  }
  auto c = sdk().core(core);
  return c ? c->changeCallMode(callHandle, mode) : VNTR_QEN_ERR_INVALID_CORE;
}

int32_t VNTR_QEN_SendKeyFrameReq(int32_t core, int32_t callHandle, int32_t streamId,
                                 int32_t mediaType, int32_t count) {
  Call call("SendKeyFrameReq",
            {number(core), number(callHandle), number(streamId), number(mediaType), number(count)});
  if (auto forced = call.forced()) {
    return *forced;
  }
  auto c = sdk().core(core);
  // streamId, mediaType and count are recorded but not checked.
  return c ? c->checkCall(callHandle, false) : VNTR_QEN_ERR_INVALID_CORE;
}

int32_t VNTR_QEN_EnumerateDevices(int32_t core, int32_t deviceType, VNTR_QEN_DeviceInfo* devices,
                                  int32_t* count) {
  Call call("EnumerateDevices", {number(core), number(deviceType), pointer(devices), inOut(count)});
  if (auto forced = call.forced()) {
    return *forced;
  }
  if (!sdk().core(core)) {
    return VNTR_QEN_ERR_INVALID_CORE;
  }
  // *count holds the capacity on entry and the total number of devices on return. A null array
  // with *count 0 is a size query. The type must lie between the microphone and monitor constants.
  if (deviceType < VNTR_QEN_DEVICE_MICROPHONE || deviceType > VNTR_QEN_DEVICE_MONITOR ||
      count == nullptr || *count < 0 || (devices == nullptr && *count > 0)) {
    return VNTR_QEN_ERR_INVALID_ARGUMENT;
  }
  const std::vector<SimDevice> table = sdk().devices(deviceType);
  // With three devices and *count 2, the first two are copied, *count becomes 3, and
  // VNTR_QEN_ERR_BUFFER_TOO_SMALL is returned.
  const size_t fit = std::min(table.size(), static_cast<size_t>(*count));
  for (size_t i = 0; i < fit; ++i) {
    // simCopyText is given each destination field's size along with the source text.
    simCopyText(devices[i].name, sizeof(devices[i].name), table[i].name);
    simCopyText(devices[i].description, sizeof(devices[i].description), table[i].description);
  }
  *count = static_cast<int32_t>(table.size());
  return fit < table.size() ? VNTR_QEN_ERR_BUFFER_TOO_SMALL : VNTR_QEN_SUCCESS;
}


int32_t VNTR_QEN_SetAudioDevice(int32_t core, const char* microphone, const char* speaker) {
  Call call("SetAudioDevice", {number(core), text(microphone), text(speaker)});
  if (auto forced = call.forced()) {
    return *forced;
  }
  auto c = sdk().core(core);
  if (!c) {
    return VNTR_QEN_ERR_INVALID_CORE;
  }
  if (microphone == nullptr || speaker == nullptr) {
    return VNTR_QEN_ERR_INVALID_ARGUMENT;
  }
  // Both names are logged before they are checked, so unknown devices still appear in the log. The
  // speaker is looked up only when the microphone is found; either failure gives
  // VNTR_QEN_ERR_NOT_FOUND.
  c->log("INFO", std::string("Selecting microphone ") + microphone + " and speaker " + speaker);
  return hasDevice(VNTR_QEN_DEVICE_MICROPHONE, microphone) &&
                 hasDevice(VNTR_QEN_DEVICE_SPEAKER, speaker)
             ? VNTR_QEN_SUCCESS
             : VNTR_QEN_ERR_NOT_FOUND;
}

int32_t VNTR_QEN_SetVideoDevice(int32_t core, const char* camera) {
  Call call("SetVideoDevice", {number(core), text(camera)});
  if (auto forced = call.forced()) {
    return *forced;
  }
  auto c = sdk().core(core);
  if (!c) {
    return VNTR_QEN_ERR_INVALID_CORE;
  }
  if (camera == nullptr) {
    return VNTR_QEN_ERR_INVALID_ARGUMENT;
  }
  c->log("INFO", std::string("Selecting camera ") + camera);
  return hasDevice(VNTR_QEN_DEVICE_CAMERA, camera) ? VNTR_QEN_SUCCESS : VNTR_QEN_ERR_NOT_FOUND;
}

int32_t VNTR_QEN_SetStreamWnd(int32_t core, int32_t callHandle, const VNTR_QEN_StreamKey* streamKey,
                              VNTR_QEN_WindowHandle window, const VNTR_QEN_VideoSize* videoSize) {
  // The window handle is recorded through an int64_t cast so it fits number().
  Call call("SetStreamWnd", {number(core), number(callHandle), key(streamKey),
                             number(static_cast<int64_t>(window)), size(videoSize)});
  if (auto forced = call.forced()) {
    return *forced;
  }
  auto c = sdk().core(core);
  if (!c) {
    return VNTR_QEN_ERR_INVALID_CORE;
  }
  if (streamKey == nullptr || videoSize == nullptr) {
    return VNTR_QEN_ERR_INVALID_ARGUMENT;
  }
  // The local camera can be shown outside a call; far-end streams need the call.
  const int32_t result = c->checkCall(callHandle, streamKey->streamType == VNTR_QEN_STREAM_LOCAL);
  // Painting starts only for a call checkCall accepts. A window of 0 is accepted but draws
  // nothing.
  if (result == VNTR_QEN_SUCCESS && window != 0) {
    // Without an X display the stream is accepted all the same (a host that never shows video
    // runs headless); the SDK log says why nothing is drawn.
    c->startPainting(streamKey->streamType, streamKey->streamId, static_cast<uint32_t>(window));
  }
  return result;
}

int32_t VNTR_QEN_DetachStreamWnd(int32_t core, int32_t callHandle,
                                 const VNTR_QEN_StreamKey* streamKey) {
  Call call("DetachStreamWnd", {number(core), number(callHandle), key(streamKey)});
  if (auto forced = call.forced()) {
    return *forced;
  }
  auto c = sdk().core(core);
  if (!c) {
    return VNTR_QEN_ERR_INVALID_CORE;
  }
  // Only the stream id reaches the core; the stream type and callHandle are recorded but not
  // checked.
  if (streamKey == nullptr) {
    return VNTR_QEN_ERR_INVALID_ARGUMENT;
  }
  // Detaching always succeeds, also after the call ended: the window is simply no longer used.
  // Returns only when the painting has stopped, so the caller may destroy the window at once.
  c->stopPainting(streamKey->streamId);
  return VNTR_QEN_SUCCESS;
}


// The four wrappers pass literal names, so each is recorded and forced under its own name. true
// selects the speaker level and false the microphone level.
int32_t VNTR_QEN_SetSpeakerVolume(int32_t core, int32_t volume) {
  return setVolume("SetSpeakerVolume", core, volume, true);
}
int32_t VNTR_QEN_GetSpeakerVolume(int32_t core, int32_t* volume) {
  return getVolume("GetSpeakerVolume", core, volume, true);
}
int32_t VNTR_QEN_SetMicphoneVolume(int32_t core, int32_t volume) {
  return setVolume("SetMicphoneVolume", core, volume, false);
}
int32_t VNTR_QEN_GetMicphoneVolume(int32_t core, int32_t* volume) {
  return getVolume("GetMicphoneVolume", core, volume, false);
}

int32_t VNTR_QEN_GetCurrentMicVolume(int32_t core) {
  Call call("GetCurrentMicVolume", {number(core)});
  if (auto forced = call.forced()) {
    return *forced;
  }
  // Returns a level, not a status. A forced value is returned as the level, an unknown core gives
  // -1, and otherwise the scenario's micLevel is returned.
  return sdk().core(core) ? sdk().scenario().micLevel : -1;
}

int32_t VNTR_QEN_MuteLocalVideo(int32_t core, int32_t mute) {
  return coreOnly("MuteLocalVideo", {number(core), number(mute)}, core);
}
int32_t VNTR_QEN_EnableMicrophoneTest(int32_t core, int32_t enable) {
  return coreOnly("EnableMicrophoneTest", {number(core), number(enable)}, core);
}
int32_t VNTR_QEN_SetDecoderEnable(int32_t core, int32_t enable) {
  return coreOnly("SetDecoderEnable", {number(core), number(enable)}, core);
}
int32_t VNTR_QEN_SetIgnoreInCurrentMute(int32_t core, int32_t ignore) {
  return coreOnly("SetIgnoreInCurrentMute", {number(core), number(ignore)}, core);
}
int32_t VNTR_QEN_StartCamera(int32_t core) { return coreOnly("StartCamera", {number(core)}, core); }
int32_t VNTR_QEN_StopCamera(int32_t core) { return coreOnly("StopCamera", {number(core)}, core); }
int32_t VNTR_QEN_StopPlayAlert(int32_t core) {
  return coreOnly("StopPlayAlert", {number(core)}, core);
}

int32_t VNTR_QEN_StartPlayAlert(int32_t core, const char* filePath, int32_t loop,
                                int32_t reserved) {
  Call call("StartPlayAlert", {number(core), text(filePath), number(loop), number(reserved)});
  if (auto forced = call.forced()) {
    return *forced;
  }
  if (!sdk().core(core)) {
    return VNTR_QEN_ERR_INVALID_CORE;
  }
  // The stand-in plays nothing; it only says whether there is a sound file to play.
  if (filePath == nullptr) {
    return VNTR_QEN_ERR_INVALID_ARGUMENT;
  }
  // Only checks that the file opens for reading, then closes it at once. loop and reserved are
  // only recorded.
  std::FILE* file = std::fopen(filePath, "rb");
  if (file == nullptr) {
    return VNTR_QEN_ERR_NOT_FOUND;
  }
  std::fclose(file);
  return VNTR_QEN_SUCCESS;
}

int32_t VNTR_QEN_GetMediaStatistics(int32_t core, int32_t callHandle,
                                    VNTR_QEN_MediaStatistics* records, int32_t* count) {
  Call call("GetMediaStatistics", {number(core), number(callHandle), pointer(records), inOut(count)});
  if (auto forced = call.forced()) {
    return *forced;
  }
  auto c = sdk().core(core);
  if (!c) {
    return VNTR_QEN_ERR_INVALID_CORE;
  }
  // The same count protocol as EnumerateDevices, except nothing is copied when the buffer is
  // short.
  if (count == nullptr || *count < 0 || (records == nullptr && *count > 0)) {
    return VNTR_QEN_ERR_INVALID_ARGUMENT;
  }
  // The call must be accepted by checkCall and the core must report connected(); otherwise
  // VNTR_QEN_ERR_INVALID_CALL.
  if (c->checkCall(callHandle, false) != VNTR_QEN_SUCCESS || !c->connected()) {
    return VNTR_QEN_ERR_INVALID_CALL;
  }
  const std::vector<VNTR_QEN_MediaStatistics> stats = sdk().scenario().statistics;
  const int32_t have = static_cast<int32_t>(stats.size());
  // With two scenario records and *count 1, *count becomes 2 and VNTR_QEN_ERR_BUFFER_TOO_SMALL is
  // returned; records is left untouched.
  if (*count < have) {
    *count = have;
    return VNTR_QEN_ERR_BUFFER_TOO_SMALL;
  }
  // The check above guarantees *count is at least have, so all records fit.
  std::copy(stats.begin(), stats.end(), records);
  *count = have;
  return VNTR_QEN_SUCCESS;
}

int32_t VNTR_QEN_StartHttpTunnelAutoDiscovery(int32_t core, const char* destAddress,
                                              const char* destPort, const char* reserved,
                                              const char* userName) {
  Call call("StartHttpTunnelAutoDiscovery",
            {number(core), text(destAddress), text(destPort), text(reserved), text(userName)});
  if (auto forced = call.forced()) {
    return *forced;
  }
  auto c = sdk().core(core);
  if (!c) {
    return VNTR_QEN_ERR_INVALID_CORE;
  }
  // destPort may be empty but not null; reserved and userName are only recorded. The outcome comes
  // from the scenario's discovery status, reason and delay.
  if (destAddress == nullptr || *destAddress == '\0' || destPort == nullptr) {
    return VNTR_QEN_ERR_INVALID_ARGUMENT;
  }
  const SimScenario scenario = sdk().scenario();
  c->autoDiscovery(scenario.autoDiscoveryStatus, scenario.autoDiscoveryReason,
                   scenario.stepDelayMs);
  return VNTR_QEN_SUCCESS;
}

int32_t VNTR_QEN_EnableMediaQoE(int32_t core, VNTR_QEN_Media_QoE* sink, uint32_t flags) {
  Call call("EnableMediaQoE", {number(core), pointer(sink), number(flags)});
  if (auto forced = call.forced()) {
    return *forced;
  }
  auto c = sdk().core(core);
  if (!c) {
    return VNTR_QEN_ERR_INVALID_CORE;
  }
  // A null sink is refused; flags are passed to the core as given.
  return sink != nullptr ? c->enableMedia(sink, flags) : VNTR_QEN_ERR_INVALID_ARGUMENT;
}

int32_t VNTR_QEN_DisableMediaQoE(int32_t core) {
  Call call("DisableMediaQoE", {number(core)});
  if (auto forced = call.forced()) {
    return *forced;
  }
  auto c = sdk().core(core);
  return c ? c->disableMedia() : VNTR_QEN_ERR_INVALID_CORE;
}

int32_t VNTR_QEN_GetSupportedCapabilities(int32_t core, uint32_t* capabilities) {
  Call call("GetSupportedCapabilities", {number(core), pointer(capabilities)});
  if (auto forced = call.forced()) {
    return *forced;
  }
  if (!sdk().core(core)) {
    return VNTR_QEN_ERR_INVALID_CORE;
  }
  if (capabilities == nullptr) {
    return VNTR_QEN_ERR_INVALID_ARGUMENT;
  }
  *capabilities = 0;
  return VNTR_QEN_SUCCESS;
}

int32_t VNTR_QEN_SetCapabilitiesToEnable(int32_t core, uint32_t capabilities) {
  // The requested mask is recorded but not applied, so GetSupportedCapabilities still reports 0
  // afterwards.
  return coreOnly("SetCapabilitiesToEnable", {number(core), number(capabilities)}, core);
}

}  // extern "C"
