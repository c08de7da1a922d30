// TLRNAVCClient: the engine's events mapped to the page's callbacks, one family at a time.
#include "TLRNAVCClient.h"

#include "AVCEventParam.h"
#include "DSControl.h"
#include "IAVCCallbackDispatch.h"
#include "QENWrapper.h"
#include "TLLogger.h"
#include "TLUtility.h"

#include <exception>

namespace {

constexpr const char* kLogCategory = "avc";

// Codes passed as the first argument of the page's callStatus; kNoReason is the second argument
// whenever the event carries no reason of its own.
constexpr int kStatusRegisterFailed = 2001;
constexpr int kStatusUnregistered = 2002;
constexpr int kStatusCallClosed = 2006;
constexpr int kStatusCallConnected = 2011;
constexpr int kStatusContentIdle = 2016;
constexpr int kNoReason = -1;

// Text from the SDK (device names, stream ids, statistics with far-end names) may hold bytes that
// are not UTF-8; the page's JSON must be UTF-8, so each text is made valid on its way there.
std::string pageText(const std::string& text) { return TLUtility::toValidUtf8(text); }

AVCEventParam::DeviceList pageList(const AVCEventParam::DeviceList& devices) {
  AVCEventParam::DeviceList out;
  for (const auto& [id, name] : devices) out.emplace(pageText(id), pageText(name));
  return out;
}

}  // namespace

// Runs under mMutex, so the mappers and the state they write see one event at a time. The page is
// fetched once per event; with no page the event is dropped whole, including the mute fields that
// mapMuteEvent would have updated.
void TLRNAVCClient::handleAVCCallback(const TLRN_AVC_Event& event, AVCEventParam* p) {
  std::lock_guard<std::mutex> lock(mMutex);
  std::shared_ptr<IAVCCallbackDispatch> page = dispatch();
  if (!page) {
    TL_INFO_LOG(kLogCategory, "No AVC Callback Dispatch available");
    return;
  }
  // A page callback that throws must not end the thread that delivers engine events.
  try {
    // Each mapper returns false for an event it does not handle, so the first one that claims it
    // ends the chain; an event that none claims reaches the NYI error.
    if (mapCallEvent(event, p, *page)) return;
    if (mapContentEvent(event, *page)) return;
    if (mapDeviceEvent(event, p, *page)) return;
    if (mapMuteEvent(event, p, *page)) return;
    if (mapMediaEvent(event, p, *page)) return;
    TL_ERROR_LOG(kLogCategory, "Event " << static_cast<int>(event) << " NYI");
  } catch (const std::exception& e) {
    TL_ERROR_LOG(kLogCategory, "Exception from the page callback of event "
                                   << static_cast<int>(event) << ": " << e.what());
  } catch (...) {
    TL_ERROR_LOG(kLogCategory,
                 "Unknown exception from the page callback of event " << static_cast<int>(event));
  }
}

// Ringing is only logged. A close clears mTunnelledCall, so a later direct call's connect does not
// tell the page it is in tunnel mode; the close's reason comes from the param, or -1 when there is
// none.
bool TLRNAVCClient::mapCallEvent(TLRN_AVC_Event event, AVCEventParam* p,
                                 IAVCCallbackDispatch& page) {
  switch (event) {
    case TLRN_AVC_CALL_RINGING:
      TL_DEBUG_LOG(kLogCategory, "TLRN_AVC_CALL_RINGING");
      return true;
    case TLRN_AVC_CALL_REGISTER_FAILURE:
      TL_DEBUG_LOG(kLogCategory, "TLRN_AVC_CALL_REGISTER_FAILURE");
      page.callStatus(kStatusRegisterFailed, kNoReason);
      return true;
    case TLRN_AVC_CALL_REGISTER_UNREGISTERED:
      TL_DEBUG_LOG(kLogCategory, "TLRN_AVC_CALL_REGISTER_UNREGISTERED");
      page.callStatus(kStatusUnregistered, kNoReason);
      return true;
    case TLRN_AVC_CALL_CLOSED:
      TL_DEBUG_LOG(kLogCategory, "TLRN_AVC_CALL_CLOSED");
      mTunnelledCall = false;
      page.callStatus(kStatusCallClosed, p ? p->getReason() : kNoReason);
      return true;
    case TLRN_AVC_CALL_CONNECTED:
      TL_DEBUG_LOG(kLogCategory, "TLRN_AVC_CALL_CONNECTED");
      page.callStatus(kStatusCallConnected, kNoReason);
      // mTunnelledCall is set by startCall when it takes the tunnel path.
      if (mTunnelledCall) page.setTunnelMode(true);
      return true;
    default:
      return false;
  }
}

// The first four events are claimed without telling the page, which keeps them out of the NYI log.
bool TLRNAVCClient::mapContentEvent(TLRN_AVC_Event event, IAVCCallbackDispatch& page) {
  switch (event) {
    case TLRN_AVC_CONTENT_INCOMING:
    case TLRN_AVC_CONTENT_CLOSED:
    case TLRN_AVC_CONTENT_UNSUPPORTED:
    case TLRN_AVC_NETWORK_CHANGED:
      return true;
    case TLRN_AVC_CONTENT_SENDING:
      // The bar is given the selected monitor's name as looked up by getSelectedMonitor, which is
      // empty when there is no engine or no match.
      if (mDSControl) mDSControl->startDesktopSharingControl(getSelectedMonitor());
      page.contentSendingStart(true);
      return true;
    case TLRN_AVC_CONTENT_IDLE:
      if (mDSControl) mDSControl->stopDesktopSharingControl();
      // Only the first idle in the client's life is a status (2016); later ones end a sharing.
      if (!mContentIdleReported) {
        page.callStatus(kStatusContentIdle, kNoReason);
        mContentIdleReported = true;
      } else {
        page.contentSendingStart(false);
      }
      return true;
    default:
      return false;
  }
}

// Every event here is claimed even when it has no param; in that case the page hears nothing.
bool TLRNAVCClient::mapDeviceEvent(TLRN_AVC_Event event, AVCEventParam* p,
                                   IAVCCallbackDispatch& page) {
  switch (event) {
    case TLRN_AVC_CAMERA_LIST:
      if (p) page.popCameras(pageList(p->getCameraList()));
      return true;
    case TLRN_AVC_MICROPHONE_LIST:
      if (p) page.popMics(pageList(p->getMicrophoneList()));
      return true;
    case TLRN_AVC_SPEAKER_LIST:
      if (p) page.popSpeakers(pageList(p->getSpeakerList()));
      return true;
    case TLRN_AVC_MONITOR_LIST:
      if (p) page.popMonitors(pageList(p->getMonitorList()));
      return true;
    case TLRN_AVC_CAMERA_SELECTED:
      if (p) page.selectCamera(pageText(p->getSelectedCamera()));
      return true;
    case TLRN_AVC_MICROPHONE_SELECTED:
      if (p) page.selectMic(pageText(p->getSelectedMicrophone()));
      return true;
    case TLRN_AVC_SPEAKER_SELECTED:
      if (p) page.selectSpeaker(pageText(p->getSelectedSpeaker()));
      return true;
    case TLRN_AVC_DISPLAY_SELECTED:
      if (p) page.selectDisplay(pageText(p->getSelectedDisplay()));
      return true;
    default:
      return false;
  }
}

// These fields are the state that muteMicrophone, muteSpeaker and muteSelfVideo report back when
// the engine refuses a change, so an engine-side mute keeps them current. Only MIC_MUTE_NOTIFY
// reaches the page without a param.
bool TLRNAVCClient::mapMuteEvent(TLRN_AVC_Event event, AVCEventParam* p,
                                 IAVCCallbackDispatch& page) {
  switch (event) {
    case TLRN_AVC_MICROPHONE_MUTED:
      if (p) {
        mMicrophoneMuted = p->isMicrophoneMuted();
        page.microphoneMuted(p->isMicrophoneMuted());
      }
      return true;
    case TLRN_AVC_SPEAKER_MUTED:
      if (p) {
        mSpeakerMuted = p->isSpeakerMuted();
        page.speakerMuted(p->isSpeakerMuted());
      }
      return true;
    case TLRN_AVC_SELF_VIDEO_MUTED:
      if (p) {
        mSelfVideoMuted = p->isSelfVideoMuted();
        page.selfVideoMuted(p->isSelfVideoMuted());
      }
      return true;
    case TLRN_AVC_MIC_MUTE_NOTIFY:
      page.notifyMicMuted();
      return true;
    default:
      return false;
  }
}

// streamTypeName dereferences the param, so each case checks it first. Stream ids and statistics
// pass through pageText so that the page receives UTF-8.
bool TLRNAVCClient::mapMediaEvent(TLRN_AVC_Event event, AVCEventParam* p,
                                  IAVCCallbackDispatch& page) {
  switch (event) {
    case TLRN_AVC_ACTIVE_SPEAKER_CHANGE:
      TL_DEBUG_LOG(kLogCategory, "TLRN_AVC_ACTIVE_SPEAKER_CHANGE");
      if (p) page.activeSpeakerChange(pageText(p->getStreamId()));
      return true;
    case TLRN_AVC_ADD_VIDEO:
      TL_DEBUG_LOG(kLogCategory, "TLRN_AVC_ADD_VIDEO");
      if (p) {
        page.addVideo(pageText(p->getStreamId()), streamTypeName(*p), p->getWidth(),
                      p->getHeight());
      }
      return true;
    case TLRN_AVC_REMOVE_VIDEO:
      TL_DEBUG_LOG(kLogCategory, "TLRN_AVC_REMOVE_VIDEO");
      if (p) page.removeVideo(pageText(p->getStreamId()), streamTypeName(*p));
      return true;
    case TLRN_AVC_RESIZE_VIDEO:
      TL_DEBUG_LOG(kLogCategory, "TLRN_AVC_RESIZE_VIDEO");
      if (p) {
        page.videoSizeChange(pageText(p->getStreamId()), streamTypeName(*p), p->getWidth(),
                             p->getHeight());
      }
      return true;
    case TLRN_AVC_AUDIO_ONLY:
      // The param's contents are not read here; only its presence decides whether the page is
      // told.
      if (p) page.setAudioOnlyMode(true);
      return true;
    case TLRN_AVC_CALL_STATISTICS:
      if (p) page.callStatistics(pageText(p->getStatistics()));
      return true;
    default:
      return false;
  }
}

// The selected display name is used as the key into the engine's monitor list, and the mapped
// value is returned. For example, if the selection is "d2" and the list holds "d2" mapped to
// "Right", the result is "Right". With no engine, or no such key, the result is empty.
std::string TLRNAVCClient::getSelectedMonitor() {
  TL_DEBUG_LOG(kLogCategory, "");
  if (!mQENClient) return {};
  const std::string selected = mQENClient->getSelectedDisplayName();
  const QENWrapper::DeviceList monitors = mQENClient->getMonitors();
  auto it = monitors.find(selected);
  return it != monitors.end() ? it->second : std::string();
}
