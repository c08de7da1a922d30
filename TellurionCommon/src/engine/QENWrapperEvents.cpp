// QENWrapper: the SDK's events on the engine event thread, turned into client events.
#include "QENWrapper.h"

#include "CallAddress.h"
#include "LogRedaction.h"
#include "QENLogSite.h"
#include "QENSdkConfig.h"
#include "QENSdkSession.h"
#include "QENVideoUtility.h"
#include "VNTR_Plugin_EventQ.h"

#include <exception>
#include <string>

namespace {
constexpr const char* kEventCategory = "event";
// The SDK's texts of an event, which may be null.
std::string_view text(const char* sdkText) { return sdkText != nullptr ? sdkText : ""; }
constexpr const char* kNoMediaPortReason = "DISCOVERY_ERROR_NO_MEDIA_PORT";

// A display name of an event's party. An SDK names a party that has no name of its own by its
// address: a display name that repeats the event's peer is that address, shown as a call's
// address is; any other is a name, shown as free text ("Support: help@corp.example").
class DisplayName {
 public:
  DisplayName(const char* name, const VNTR_QEN_Event& event) : mName(text(name)), mPeer(text(event.GetPeerName())) {}
  void writeLogText(std::ostream& out) const {
    // An empty name is never shown as an address, even when the peer is empty too. For example, a
    // name equal to the peer "sip:a@b" is shown as an address, while "Support" is shown as words.
    if (!mName.empty() && mName == mPeer) {
      CallAddress(std::string(mName)).writeLogText(out);
    } else {
      LogRedaction::writeWords(mName, out);
    }
  }

 private:
  std::string_view mName;
  std::string_view mPeer;
};
}  // namespace

// Everything the thread does with one event is a step of its loop, and its lines say so: they are
// written under qenlog::kEventThreadLoop.

void QENWrapper::onSdkEvent(VNTR_QEN_Event* event) {
  // The core handle is read once; an event that comes in while it is -1 is freed without being
  // dispatched.
  const int32_t core = mSession->mCoreHandle;
  if (core == -1) {
    TL_LOG_AS(TL_WARN, kEventCategory, qenlog::kEventThreadLoop,
              "Calling on invalid core handle...returning: " << core);
    // Not handled, but given back: a dropped event would otherwise leak in the SDK.
    sdk()->FreeEvent(core, event);
    return;
  }
  handleEvent(event);
}

// The table index sets the code: "NOANSWER" is 2032 and "BUSY" is 2033, up to "INSUFFICIENTBW" at
// 2047. Any other reason, including an empty or lower-case one, gives 2048. The match is exact and
// case-sensitive.
int32_t QENWrapper::callClosedReasonCode(const std::string& reason) {
  static const char* const kReasons[] = {
      "NOANSWER",     "BUSY",        "UNREACHABLE",  "HANGUP",         "ABORTED",
      "DEFLECTION",   "SECURITYDENIED", "LOSTCONNECTION", "NOPERMISSION", "AUTHFAILED",
      "SERVERREJECTED", "PEERNOTFOUND", "UNABLEPROCESS", "SERVERERROR", "ICECHECKFAIL",
      "INSUFFICIENTBW"};
  int32_t code = 2032;
  for (const char* text : kReasons) {
    if (reason == text) return code;
    ++code;
  }
  return 2048;
}

void QENWrapper::handleEvent(VNTR_QEN_Event* event) {
  const int32_t type = event->GetType();
  const char* name = eventTypeName(type);
  TL_LOG_AS(TL_DEBUG, kEventCategory, qenlog::kEventThreadLoop,
            "Received the event : " << type << ", " << name);
  EventVideoSize size;
  // The video size is read once here and shared by every handler that needs it.
  event->GetVideoSize(&size.width, &size.height);

  // A throwing callback or registry must not end the thread: the event is logged, given back and
  // the loop goes on with the next one.
  try {
    // Any exception is caught below, so FreeEvent is still reached for this event.
    dispatchEvent(type, event, size);
  } catch (const std::exception& e) {
    TL_LOG_AS(TL_ERROR, kEventCategory, qenlog::kEventThreadLoop,
              "Exception while handling " << name << ": " << e.what());
  } catch (...) {
    TL_LOG_AS(TL_ERROR, kEventCategory, qenlog::kEventThreadLoop,
              "Unknown exception while handling " << name);
  }

  TL_LOG_AS(TL_INFO, kEventCategory, qenlog::kEventThreadLoop,
            "Sending the event to listeners:  " << name);
  // This is the last use of the event; no handler may keep its pointers or texts past this point.
  sdk()->FreeEvent(mSession->mCoreHandle, event);
  TL_LOG_AS(TL_DEBUG, kEventCategory, qenlog::kEventThreadLoop, "Done handling event: " << name);
}

void QENWrapper::dispatchEvent(int32_t type, VNTR_QEN_Event* event, const EventVideoSize& size) {
  // One record serves the whole event. Handlers are tried in order and the first that claims the
  // type stops the chain; an event nobody claims is only freed.
  AVCEventParam record;
  if (handleCallEvent(type, event, &record)) return;
  if (handleContentEvent(type, event, size, &record)) return;
  if (handleDeviceEvent(type)) return;
  if (handleStreamEvent(type, event, size, &record)) return;
  if (handleNetworkEvent(type, event, &record)) return;
  // Any other event needs nothing here.
}

bool QENWrapper::handleCallEvent(int32_t type, VNTR_QEN_Event* event, AVCEventParam* record) {
  switch (type) {
    case VNTR_QEN_SIP_REGISTER_FAILURE:
      raiseEvent(TLRN_AVC_CALL_REGISTER_FAILURE, record);
      return true;
    case VNTR_QEN_SIP_REGISTER_UNREGISTERED:
      raiseEvent(TLRN_AVC_CALL_REGISTER_UNREGISTERED, record);
      return true;
    case VNTR_QEN_SIP_CALL_RINGING:
      raiseEvent(TLRN_AVC_CALL_RINGING, record);
      return true;
    case VNTR_QEN_SIP_CALL_CLOSED:
      handleCallClosed(event, record);
      return true;
    case VNTR_QEN_SIP_CALL_UAC_CONNECTED:
      logEvent(event);
      // Set on the event thread without the engine lock. startCall refuses new calls while it is
      // true, and reset() clears it.
      mCallConnected = true;
      raiseEvent(TLRN_AVC_CALL_CONNECTED, record);
      return true;
    default:
      return false;
  }
}

void QENWrapper::handleCallClosed(VNTR_QEN_Event* event, AVCEventParam* record) {
  logEvent(event);
  const int32_t callHandle = mCallHandle;
  // A close for another handle is ignored only while this call is connected and has a handle. A
  // close that arrives before connection resets state whatever its handle.
  if (mCallConnected && callHandle != -1 && event->GetCallHandle() != callHandle) {
    TL_LOG_AS(TL_WARN, kEventCategory, qenlog::kEventThreadLoop,
              "Multi-line call detected with call closed event of another call. Ignoring this event");
    return;
  }
  reset();
  // The streams went with the call; the next call's streams may carry the same ids.
  mVideoUtility->removeAll();
  mContentStreamId = -1;
  // The reason text becomes a code from 2032 to 2048 through callClosedReasonCode.
  record->setReason(callClosedReasonCode(event->GetReason()));
  raiseEvent(TLRN_AVC_CALL_CLOSED, record);
}

bool QENWrapper::handleContentEvent(int32_t type, VNTR_QEN_Event* event,
                                    const EventVideoSize& size, AVCEventParam* record) {
  switch (type) {
    case VNTR_QEN_SIP_CONTENT_INCOMING:
      TL_LOG_AS(TL_INFO, kEventCategory, qenlog::kEventThreadLoop,
                "Got content from remote participant :"
                    << DisplayName(event->GetRemoteVideoDisplayName(), *event));
      // The id is kept so that CONTENT_CLOSED can remove the same stream; it is cleared there and
      // when the call closes.
      mContentStreamId = event->GetStreamId();
      mVideoUtility->add(mContentStreamId, AVC_STREAM_CONTENT, size.width, size.height);
      raiseEvent(TLRN_AVC_CONTENT_INCOMING, record);
      logEvent(event);
      return true;
    case VNTR_QEN_SIP_CONTENT_CLOSED:
      logEvent(event);
      try {
        mVideoUtility->remove(AVC_STREAM_CONTENT, mContentStreamId);
      } catch (const std::exception& e) {
        // The id is held as another kind of stream; the content still ended.
        TL_LOG_AS(TL_ERROR, kEventCategory, qenlog::kEventThreadLoop,
                  "Content stream not removed: " << e.what());
      }
      raiseEvent(TLRN_AVC_CONTENT_CLOSED, record);
      // Cleared after listeners have run, so they still see the old id while handling the close.
      mContentStreamId = -1;
      return true;
    case VNTR_QEN_SIP_CONTENT_SENDING:
      raiseEvent(TLRN_AVC_CONTENT_SENDING, record);
      return true;
    case VNTR_QEN_SIP_CONTENT_IDLE:
      raiseEvent(TLRN_AVC_CONTENT_IDLE, record);
      return true;
    case VNTR_QEN_SIP_CONTENT_UNSUPPORTED:
      raiseEvent(TLRN_AVC_CONTENT_UNSUPPORTED, record);
      return true;
    default:
      return false;
  }
}

bool QENWrapper::handleDeviceEvent(int32_t type) {
  switch (type) {
    case VNTR_QEN_DEVICE_VIDEOINPUTCHANGED:
      // Each device change re-reads only that type on the event thread. This can call the SDK to
      // choose or mute a device and raise list, selected and muted events.
      repopulateDevices(kCameras);
      return true;
    case VNTR_QEN_DEVICE_AUDIOINPUTCHANGED:
      repopulateDevices(kMicrophones);
      return true;
    case VNTR_QEN_DEVICE_AUDIOOUTPUTCHANGED:
      repopulateDevices(kSpeakers);
      return true;
    case VNTR_QEN_DEVICE_MONITORINPUTSCHANGED:
      repopulateDevices(kMonitors);
      return true;
    default:
      return false;
  }
}

bool QENWrapper::handleStreamEvent(int32_t type, VNTR_QEN_Event* event,
                                   const EventVideoSize& size, AVCEventParam* record) {
  switch (type) {
    case VNTR_QEN_STREAM_VIDEO_LOCAL_RESOLUTIONCHANGED:
      // A local stream is added before it is resized on every resolution change, while a remote
      // resolution change only resizes.
      mVideoUtility->add(event->GetStreamId(), AVC_STREAM_LOCAL, size.width, size.height);
      mVideoUtility->resize(event->GetStreamId(), AVC_STREAM_LOCAL, size.width, size.height);
      return true;
    case VNTR_QEN_STREAM_VIDEO_REMOTE_RESOLUTIONCHANGED:
      mVideoUtility->resize(event->GetStreamId(), AVC_STREAM_REMOTE, size.width, size.height);
      return true;
    case VNTR_QEN_REFRESH_ACTIVE_SPEAKER:
      logEvent(event);
      if (hasEventCallback()) {
        // The stream id goes to the client as a decimal string, and only when a callback is
        // registered.
        record->setStreamId(std::to_string(event->GetStreamId()));
        raiseEvent(TLRN_AVC_ACTIVE_SPEAKER_CHANGE, record);
      }
      return true;
    case VNTR_QEN_REMOTE_VIDEO_REFRESH:
      TL_LOG_AS(TL_INFO, kEventCategory, qenlog::kEventThreadLoop, "VNTR_QEN_REMOTE_VIDEO_REFRESH");
      mVideoUtility->remoteRefresh(event->GetRemoteVideoStreamCount());
      logEvent(event);
      return true;
    case VNTR_QEN_REMOTE_VIDEO_STATUSCHANGED:
      logEvent(event);
      mVideoUtility->remoteVideoStatusChange(event->GetStreamId());
      return true;
    case VNTR_QEN_REMOTE_VIDEO_DISPLAYNAME_UPDATE:
      logEvent(event);
      return true;
    default:
      return false;
  }
}

bool QENWrapper::handleNetworkEvent(int32_t type, VNTR_QEN_Event* event, AVCEventParam* record) {
  switch (type) {
    case VNTR_QEN_NETWORK_CHANGED:
      raiseEvent(TLRN_AVC_NETWORK_CHANGED, record);
      TL_LOG_AS(TL_INFO, kEventCategory, qenlog::kEventThreadLoop, "Network changed or lost");
      return true;
    case VNTR_QEN_BANDWIDTH_LIMITATION:
      handleBandwidthLimitation(event, record);
      return true;
    case VNTR_QEN_AUTODISCOVERY_STATUS_CHANGED:
      handleAutoDiscoveryStatus(event, record);
      return true;
    case VNTR_QEN_IS_MUTED: {
      const bool muted = event->IsMuted();
      TL_LOG_AS(TL_DEBUG, kEventCategory, qenlog::kEventThreadLoop,
                "VNTR_QEN_IS_MUTED: " << (muted ? "true" : "false"));
      // Only a muted state raises an event; an unmuted one just logs.
      if (muted) raiseEvent(TLRN_AVC_MIC_MUTE_NOTIFY, record);
      return true;
    }
    default:
      return false;
  }
}

void QENWrapper::handleBandwidthLimitation(VNTR_QEN_Event* event, AVCEventParam* record) {
  // The event is ignored unless a call is connected and tunnel mode is on. With video still usable
  // nothing changes; otherwise the call goes audio-only and AUDIO_ONLY is raised, whatever
  // changeCallAudioOnly returned.
  if (!mCallConnected) {
    TL_LOG_AS(TL_INFO, kEventCategory, qenlog::kEventThreadLoop,
              "not handling bandwidth limitation event since the call isn't connected");
    return;
  }
  const bool videoOk = event->IsVideoOK();
  TL_LOG_AS(TL_INFO, kEventCategory, qenlog::kEventThreadLoop,
            "Bandwidth limitation, isVideoOK? = " << (videoOk ? "true" : "false"));
  if (!mConfig->isTunnelMode()) {
    TL_LOG_AS(TL_WARN, kEventCategory, qenlog::kEventThreadLoop,
              "Bandwidth_limiation should only be used for tunnel mode!, we are ignoring this message ...");
    return;
  }
  if (videoOk) return;
  changeCallAudioOnly();
  raiseEvent(TLRN_AVC_AUDIO_ONLY, record);
}

void QENWrapper::handleAutoDiscoveryStatus(VNTR_QEN_Event* event, AVCEventParam* record) {
  logEvent(event);
  AVCEventCallback callback;
  {
    // The callback is copied under mCallbackMutex and invoked after the lock is released, so a
    // callback that takes that mutex does not block on it.
    std::lock_guard<std::mutex> lock(mCallbackMutex);
    callback = mAutoDiscoveryCallback;
  }
  if (!callback) return;
  const int32_t status = event->GetAutoDiscoveryStatus();
  const std::string reason = event->GetReason();
  TL_LOG_AS(TL_DEBUG, kEventCategory, qenlog::kEventThreadLoop,
            "auto discovery status - " << status << ", reason: " << reason);
  // There are three outcomes: success; failure whose reason is exactly kNoMediaPortReason, which
  // asks for a UDP probe; and any other failure. They go to the auto-discovery callback, not the
  // general event callback.
  if (status == VNTR_QEN_AUTODISCOVERY_SUCCESS) {
    TL_LOG_AS(TL_INFO, kEventCategory, qenlog::kEventThreadLoop,
              "Auto discovery successful. Making a direct call");
    callback(TLRN_AVC_AUTODISCOVERY_SUCCESS, record);
  } else if (reason == kNoMediaPortReason) {
    TL_LOG_AS(TL_INFO, kEventCategory, qenlog::kEventThreadLoop,
              "Auto discovery failed. Apparently pre ORAX 4.0, check with phase 1 auto discovery");
    callback(TLRN_AVC_AUTODISCOVERY_UDP_PROBE, record);
  } else {
    callback(TLRN_AVC_AUTODISCOVERY_FAILURE, record);
  }
}

void QENWrapper::logEvent(const VNTR_QEN_Event* event) {
  // A null event writes nothing.
  if (event == nullptr) return;
  int32_t width = 0;
  int32_t height = 0;
  event->GetVideoSize(&width, &height);
  // The peer is always shown as an address, while display names go through DisplayName. std::hex
  // stays in effect to the end of this statement, so both the active speaker stream id and the
  // call mode print in hexadecimal.
  TL_DEBUG_LOG(kEventCategory,
               "Call handle = " << event->GetCallHandle()
                                << ", Event type = " << eventTypeName(event->GetType())
                                << ", Peer Name = " << CallAddress(std::string(text(event->GetPeerName())))
                                << ", Caller display name = " << DisplayName(event->GetCallerDisplayName(), *event)
                                << ", Callee display name = " << DisplayName(event->GetCalleeDisplayName(), *event)
                                << ", Remote Video display name = "
                                << DisplayName(event->GetRemoteVideoDisplayName(), *event)
                                << ", Remote Video Stream No = "
                                << event->GetRemoteVideoStreamCount()
                                << ", Stream ID = " << event->GetStreamId()
                                << ", Reason = " << event->GetReason()
                                << ", Stream window size = " << width << "X" << height
                                << ", Plug device name " << text(event->GetPlugDeviceName())
                                << ", Plug device handle  = " << event->GetPlugDeviceHandle()
                                << ", Plug device status  = "
                                << (event->GetPlugDeviceStatus() ? 1 : 0)
                                << ", Network IP address = " << event->GetNetworkIPAddress()
                                << ", Active Speaker? " << (event->IsActiveSpeaker() ? 1 : 0)
                                << ", Active Speaker stream id = " << std::hex
                                << event->GetActiveSpeakerStreamId()
                                << ", Call mode = " << event->GetCallMode());
}
