// QENWrapper: calls and content, audio and camera controls.
#include "QENWrapper.h"

#include "QENEventPump.h"
#include "QENLogSite.h"
#include "QENSdkConfig.h"
#include "QENSdkSession.h"
#include "QENVideoUtility.h"
#include "VNTR_Plugin_LogCallback.h"

#include <cctype>
#include <stdexcept>

namespace {
constexpr const char* kCategory = "qen";
constexpr int32_t kPlaceCallErrorOffset = 2999;  // SDK place-call errors 17-24 -> 3016-3023
constexpr int kUnmutedSpeakerVolume = 70;
const char* boolText(bool value) { return value ? "true" : "false"; }
}  // namespace

// --- calls and content ---------------------------------------------------------------------------

int QENWrapper::startCall(CallAddress callee) {
  TL_DEBUG_LOG(kCategory, "Asked to place call to : " << callee);
  // The lock is held for the whole method, so the checks of mCallConnected and mCallHandle and the
  // later write of mCallHandle form one step against stopCall, which takes the same mutex.
  std::lock_guard<std::mutex> lock(mEngineMutex);
  // An empty callee throws instead of returning an error code; the lock_guard releases the mutex
  // as the exception leaves.
  if (callee.empty()) throw std::invalid_argument("Callee cannot be null or empty");
  // There are two refusals, and both return kErrCallInProgress: a connected call (mCallConnected
  // is set by the SDK's connected event), or a call already placed but not yet connected
  // (mCallHandle is no longer -1). stopCall has to run before a new call is accepted.
  if (mCallConnected) {
    TL_WARN_LOG(kCategory, "Call is already connected. Please close the existing call."
                               << mCallHandle);
    return kErrCallInProgress;
  }
  if (mCallHandle != -1) {
    TL_WARN_LOG(kCategory, "Call is already started and in process. Please wait till it's "
                           "connected."
                               << mCallHandle);
    return kErrCallInProgress;
  }
  // A callee that already names a SIP scheme (secure or not) keeps it.
  const std::string& text = callee.text();
  // "sips:" does not contain "sip:", so it needs its own test, and it only counts at the start.
  // "sip:" counts anywhere in the text. For example, "alice@host" becomes "sip:alice@host", while
  // "sips:bob@host" and "sip:carol@host" stay as they are.
  const bool hasScheme = text.find("sip:") != std::string::npos || text.rfind("sips:", 0) == 0;
  const std::string uri = hasScheme ? text : "sip:" + text;
  // Without an SDK the method returns before the log sink or the video streams are touched, and
  // mCallHandle stays -1.
  if (!sdk()) {
    TL_DEBUG_LOG(kCategory, "No placecall method present...");
    return kErrNoPlaceCall;
  }
  // The SDK's own lines repeat the address; only this call knows it for a callee.
  if (VNTR_Plugin_LogCallback* sink = mEventPump->logSink()) sink->noteCallee(uri);
  // Streams of an earlier call whose end the SDK never reported must not hide this call's.
  mVideoUtility->removeAll();
  int32_t error = 0;
  // This starts at -1, so a PlaceCall that leaves it unchanged stores the same "no call" value
  // that stopCall tests for.
  int32_t handle = -1;
  // PlaceCall is made inside the callback, so it receives the configuration list that
  // mConfig->withList hands over.
  mConfig->withList([&](VNTR_QEN_KVList* list) {
    handle = sdk()->PlaceCall(mSession->mCoreHandle, uri.c_str(), nullptr, list, &error);
  });
  TL_DEBUG_LOG(kCategory, "PlaceCall returned mCallHandle: " << handle
                                                             << "with returned error: " << error);
  // Kept whatever the error: the SDK answers a placement it refuses with no handle (-1).
  mCallHandle = handle;
  // Only SDK errors inside the place-call range are shifted: 17 + 2999 = 3016. Every other value,
  // including 0, is returned exactly as the SDK gave it.
  if (error >= VNTR_QEN_ERR_PLACECALL_FIRST && error <= VNTR_QEN_ERR_PLACECALL_LAST) {
    return error + kPlaceCallErrorOffset;
  }
  return error;
}

int QENWrapper::stopCall() {
  // The mutex is not taken here. stopCallUnder takes it after its first log line, and callers that
  // already hold the mutex can pass an owning lock instead.
  std::unique_lock<std::mutex> lock(mEngineMutex, std::defer_lock);
  return stopCallUnder(lock);
}

int QENWrapper::stopCallUnder(std::unique_lock<std::mutex>& engineLock) {
  // Written before the lock is waited for, so that a stop waiting behind a call in progress shows.
  TL_LOG_AS(TL_INFO, kCategory, "QENWrapper::stopCall", "stopCall");
  // Locks only when the caller did not already hold the mutex, so both entry paths run the rest
  // under the engine lock.
  if (!engineLock.owns_lock()) engineLock.lock();
  const int32_t call = mCallHandle;
  // With no handle, the method returns kErrNoCall without calling the SDK or reset().
  if (call == -1) {
    TL_LOG_AS(TL_WARN, kCategory, "QENWrapper::stopCall", "The call is not yet started");
    return kErrNoCall;
  }
  // When there is no SDK, the result is kErrNoCore, but reset() below still runs, so local call
  // state is cleared on both paths.
  const int result = sdk() ? sdk()->TerminateCall(mSession->mCoreHandle, call) : kErrNoCore;
  // reset() runs whatever TerminateCall returned; the caller still gets the SDK's code.
  reset();
  return result;
}

int QENWrapper::startContent() {
  TL_DEBUG_LOG(kCategory, "");
  std::lock_guard<std::mutex> lock(mEngineMutex);
  // A second start is answered with 0 and no SDK call; the log line prints the literal 1, not a
  // field.
  if (mContentSending) {
    TL_INFO_LOG(kCategory, "startContent: We already have desktop sharing started, sharing "
                           "status = "
                               << 1 << " not sure why we are called again.");
    return 0;
  }
  // 1 is returned when no call is placed or there is no SDK, and mContentSending stays false in
  // that case.
  int result = 1;
  const int32_t call = mCallHandle;
  if (call != -1 && sdk()) {
    const std::string display = getSelectedDisplayName();
    TL_DEBUG_LOG(kCategory, "Content sending from device " << display);
    result = sdk()->StartContent(mSession->mCoreHandle, call, display.c_str(), 0);
    if (result != 0) {
      TL_WARN_LOG(kCategory, "Error starting content : " << result);
    } else {
      // The flag is set only on success, so a failed start can simply be retried.
      mContentSending = true;
      TL_DEBUG_LOG(kCategory, "Started sharing content");
    }
  }
  TL_DEBUG_LOG(kCategory, "startContent: Done. " << result);
  return result;
}

int QENWrapper::stopContent() {
  TL_DEBUG_LOG(kCategory, "");
  std::lock_guard<std::mutex> lock(mEngineMutex);
  // Stopping when nothing is being sent answers 0 without calling the SDK.
  if (!mContentSending) {
    TL_WARN_LOG(kCategory, "We don't have desktop sharing started, sharing status = "
                               << 0 << " not sure why we are called to stop it.");
    return 0;
  }
  TL_DEBUG_LOG(kCategory, "stopContent: QEN is stopping content");
  int result = 1;
  // The flag is cleared before the SDK call. A failed StopContent, a missing call or a missing SDK
  // (all returning non-zero) still leaves it false.
  mContentSending = false;
  const int32_t call = mCallHandle;
  if (call != -1 && sdk()) {
    result = sdk()->StopContent(mSession->mCoreHandle, call);
    if (result != 0) {
      TL_WARN_LOG(kCategory, "Error stopping content" << result);
    } else {
      TL_INFO_LOG(kCategory, "Stopped sharing content");
    }
  }
  TL_DEBUG_LOG(kCategory, "stopContent: Done. " << result);
  return result;
}

int QENWrapper::changeCallAudioOnly() {
  // handleBandwidthLimitation calls this on the event thread; it takes no engine lock and passes
  // mCallHandle as it stands.
  TL_INFO_LOG(kCategory, "changeCallAudioOnly(true)");
  if (!sdk()) return kErrNoCore;
  const int result = sdk()->ChangeCallMode(mSession->mCoreHandle, mCallHandle, VNTR_QEN_CALL_MODE_AUDIO_ONLY);
  if (result != 0) TL_WARN_LOG(kCategory, result);
  return result;
}

int32_t QENWrapper::dtmfKeyCode(char key) {
  // Digits are tested before the switch: '0' maps to 1 and '9' to 10, so '5' gives 5 - 0 + 1 = 6.
  if (key >= '0' && key <= '9') return key - '0' + 1;
  // The unsigned char cast keeps std::toupper defined for negative char values. Through toupper,
  // 'a' to 'd' map like 'A' to 'D' (13 to 16). Any key not listed maps to 0.
  switch (std::toupper(static_cast<unsigned char>(key))) {
    case '*':
      return 11;
    case '#':
      return 12;
    case 'A':
      return 13;
    case 'B':
      return 14;
    case 'C':
      return 15;
    case 'D':
      return 16;
    default:
      return 0;
  }
}

int QENWrapper::sendDTMFKey(char key) {
  TL_INFO_LOG(kCategory, "sendDTMFKey(" << key << ")");
  if (!sdk()) return kErrNoCore;
  // An unknown key is not refused here; its code 0 is sent to the SDK.
  const int result = sdk()->SendDTMFKey(mSession->mCoreHandle, mCallHandle, dtmfKeyCode(key));
  TL_INFO_LOG(kCategory, "Sent dtmf key '" << key << "' with error = " << result);
  return result;
}

int QENWrapper::sendKeyFrameReqFn(int streamId, int mediaType) {
  const int32_t core = mSession->mCoreHandle;
  if (core == -1 || !sdk()) {
    TL_WARN_LOG(kCategory, "Core handle is invalid: " << core);
    return kErrNoCore;
  }
  // mediaType is shifted by one before it goes to the SDK; for example, 0 is sent as 1.
  const int result = sdk()->SendKeyFrameReq(core, mCallHandle, streamId, mediaType + 1, 1);
  if (result != 0) TL_DEBUG_LOG(kCategory, "SendKeyFrameReqFn error : " << result);
  return result;
}

int QENWrapper::playAudioChime(const std::string& file) {
  TL_DEBUG_LOG(kCategory, file);
  // The name is checked before the SDK, so an empty name throws even when there is no core.
  if (file.empty()) throw std::invalid_argument("file");
  if (!sdk()) return kErrNoCore;
  const int result = sdk()->StartPlayAlert(mSession->mCoreHandle, file.c_str(), 0, 0);
  TL_INFO_LOG(kCategory, "playAudioChime result: " << result);
  return result;
}

// Does nothing and reports success for either argument.
int QENWrapper::startPlayRingtone(bool) { return 0; }

// --- audio and camera ----------------------------------------------------------------------------

int QENWrapper::setMicrophoneVolume(int volume) {
  TL_DEBUG_LOG(kCategory, "setMicrophoneVolume: Setting microphone volume to " << volume);
  const int32_t core = mSession->mCoreHandle;
  if (core == -1 || !sdk()) {
    TL_WARN_LOG(kCategory, "setMicrophoneVolume(" << volume << ") called with invalid handle");
    return kErrNoCore;
  }
  // The order of checks is a valid core, then a selected microphone (kErrNoDevice if none). The
  // volume itself is passed on without a range check.
  if (getSelectedDevice(kMicrophones).empty()) {
    TL_WARN_LOG(kCategory, "No mic handle set");
    return kErrNoDevice;
  }
  const int result = sdk()->SetMicphoneVolume(core, volume);
  if (result != 0) {
    TL_WARN_LOG(kCategory, "Call SDK API: VNTR_QEN_SetMicphoneVolume failed. errorNum is " << result);
  }
  return result;
}

int QENWrapper::setSpeakerVolume(int volume) {
  TL_DEBUG_LOG(kCategory, "setSpeakerVolume: Setting speaker volume to " << volume);
  const int32_t core = mSession->mCoreHandle;
  if (core == -1 || !sdk()) {
    TL_WARN_LOG(kCategory, "setSpeakerVolume(" << volume << ") called with invalid handle");
    return kErrNoCore;
  }
  if (getSelectedDevice(kSpeakers).empty()) {
    TL_WARN_LOG(kCategory, "No speaker handle set");
    return kErrNoDevice;
  }
  const int result = sdk()->SetSpeakerVolume(core, volume);
  if (result != 0) {
    TL_WARN_LOG(kCategory, "Call SDK API: VNTR_QEN_SetSpeakerVolume failed. errorNum is " << result);
  }
  return result;
}

int QENWrapper::getMicrophoneVolume() {
  const int32_t core = mSession->mCoreHandle;
  if (core == -1 || !sdk()) {
    TL_WARN_LOG(kCategory, "getMicrophoneVolume called with invalid handle");
    // Every failure path in the volume getters answers 0, so a caller cannot tell a failure from a
    // real volume of 0.
    return 0;
  }
  if (getSelectedDevice(kMicrophones).empty()) {
    TL_WARN_LOG(kCategory, "No mic handle available");
    return 0;
  }
  int32_t volume = 0;
  const int result = sdk()->GetMicphoneVolume(core, &volume);
  if (result != 0) {
    // The SDK need not write its out value on failure; answer 0, never a stale value.
    TL_WARN_LOG(kCategory, "Call SDK API: VNTR_QEN_GetMicphoneVolume failed. errorNum is " << result);
    return 0;
  }
  TL_DEBUG_LOG(kCategory, "getMicrophoneVolume: Current microphone volume is " << volume);
  return volume;
}

int QENWrapper::getSpeakerVolume() {
  const int32_t core = mSession->mCoreHandle;
  if (core == -1 || !sdk()) {
    TL_WARN_LOG(kCategory, "getSpeakerVolume called with invalid handle");
    return 0;
  }
  if (getSelectedDevice(kSpeakers).empty()) {
    TL_WARN_LOG(kCategory, "No speaker handle set");
    return 0;
  }
  int32_t volume = 0;
  const int result = sdk()->GetSpeakerVolume(core, &volume);
  if (result != 0) {
    TL_WARN_LOG(kCategory, "Call SDK API: VNTR_QEN_GetSpeakerVolume failed. errorNum is " << result);
    return 0;
  }
  TL_DEBUG_LOG(kCategory, "getSpeakerVolume: Current speaker volume is " << volume);
  return volume;
}

int QENWrapper::getCurrentMicVolume() {
  const int32_t core = mSession->mCoreHandle;
  if (core == -1 || !sdk()) {
    TL_ERROR_LOG(kCategory, "getCurrentMicVolume called with invalid handle");
    return 0;
  }
  if (getSelectedDevice(kMicrophones).empty()) {
    TL_WARN_LOG(kCategory, "No mic handle available");
    return 0;
  }
  const int level = sdk()->GetCurrentMicVolume(core);
  // Unlike the other getters, an SDK failure (-1) is passed through to the caller, while a missing
  // core or microphone still answers 0.
  if (level == -1) {
    TL_WARN_LOG(kCategory, "Error: Couldn't get the current microphone volume. We got " << level);
  } else {
    TL_DEBUG_LOG(kCategory, "getCurrentMicVolume: Current microphone volume is " << level);
  }
  return level;
}

int QENWrapper::enableMicrophoneTest(bool enable) {
  const int32_t core = mSession->mCoreHandle;
  if (core == -1 || !sdk()) {
    TL_WARN_LOG(kCategory, "enableMicrophoneTest called with invalid handle: " << core);
    return kErrNoCore;
  }
  if (getSelectedDevice(kMicrophones).empty()) {
    TL_WARN_LOG(kCategory, "No mic handle set");
    return kErrNoDevice;
  }
  const int result = sdk()->EnableMicrophoneTest(core, enable ? 1 : 0);
  if (result != 0) {
    TL_ERROR_LOG(kCategory, "Error: " << result << ", calling enableMicrophoneTest("
                                      << boolText(enable) << ")");
  } else {
    TL_DEBUG_LOG(kCategory, "enableMicrophoneTest(" << boolText(enable) << ") called successfully.");
  }
  return result;
}

int QENWrapper::muteMicrophone(bool mute) {
  TL_DEBUG_LOG(kCategory, "muteMicrophone: " << boolText(mute));
  const int32_t core = mSession->mCoreHandle;
  if (core == -1 || !sdk()) return kErrNoCore;
  // Muting the microphone targets the current call through mCallHandle. muteSelfVideo below acts
  // on the core alone. Neither checks for a selected device.
  return sdk()->MuteMic(core, mCallHandle, mute ? 1 : 0);
}

int QENWrapper::muteSelfVideo(bool mute) {
  TL_DEBUG_LOG(kCategory, "muteSelfVideo: " << boolText(mute));
  const int32_t core = mSession->mCoreHandle;
  if (core == -1 || !sdk()) return kErrNoCore;
  return sdk()->MuteLocalVideo(core, mute ? 1 : 0);
}

int QENWrapper::muteSpeaker(bool mute) {
  TL_DEBUG_LOG(kCategory, "muteSpeaker: " << boolText(mute));
  const int32_t core = mSession->mCoreHandle;
  if (core == -1 || !sdk()) return kErrNoCore;
  // No volume is remembered: un-muting restores the start-up volume.
  return sdk()->SetSpeakerVolume(core, mute ? 0 : kUnmutedSpeakerVolume);
}

int QENWrapper::setIgnoreMuteRemainder() {
  TL_DEBUG_LOG(kCategory, "ignoreMuteRemainder:true");
  const int32_t core = mSession->mCoreHandle;
  if (core == -1 || !sdk()) return kErrNoCore;
  // Always passes 1; there is no way to clear the setting through this method.
  return sdk()->SetIgnoreInCurrentMute(core, 1);
}

int QENWrapper::startCamera() {
  TL_INFO_LOG(kCategory, "startCamera called");
  if (mCameraStarted) {
    TL_INFO_LOG(kCategory, "Camera already started...returning");
    return 0;
  }
  // A missing camera only warns and the start goes ahead. stopCamera, by contrast, refuses with
  // kErrNoDevice.
  if (getSelectedDevice(kCameras).empty()) {
    TL_WARN_LOG(kCategory, "No camera handle set...default camera/mute icon will be started");
  }
  if (!sdk()) return kErrNoCore;
  const int result = sdk()->StartCamera(mSession->mCoreHandle);
  if (result != 0) {
    TL_ERROR_LOG(kCategory, "startCamera failed. Error = " << result);
  } else {
    // Set only on success, so a failed start leaves later startCamera calls free to try again.
    mCameraStarted = true;
    TL_INFO_LOG(kCategory, "startCamera succeeded.");
  }
  return result;
}

int QENWrapper::stopCamera() {
  TL_INFO_LOG(kCategory, "stopCamera called");
  if (!mCameraStarted) {
    TL_INFO_LOG(kCategory, "Camera not started...returning");
    return 0;
  }
  // When no camera is selected, this returns before the SDK call with mCameraStarted still true,
  // so stopCamera keeps answering kErrNoDevice until a camera is selected.
  if (getSelectedDevice(kCameras).empty()) {
    TL_WARN_LOG(kCategory, "No camera handle set");
    return kErrNoDevice;
  }
  if (!sdk()) return kErrNoCore;
  const int result = sdk()->StopCamera(mSession->mCoreHandle);
  if (result != 0) {
    TL_ERROR_LOG(kCategory, "stopCamera failed. Error = " << result);
  } else {
    mCameraStarted = false;
    TL_INFO_LOG(kCategory, "stopCamera succeeded.");
  }
  return result;
}
