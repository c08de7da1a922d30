// QENWrapper: lifecycle, SDK loading, the SDK sinks, the engine event thread and the
// auto-discovery binding.
#include "QENWrapper.h"

#include "LogRedaction.h"
#include "QENConfigKey.h"
#include "QENMedia.h"
#include "QENSdkModule.h"
#include "QENVideoUtility.h"
#include "StatisticsHelper.h"
#include "TLLogger.h"
#include "VNTR_Plugin_EventQ.h"
#include "VNTR_Plugin_LogCallback.h"

#include <chrono>
#include <exception>
#include <stdexcept>
#include <vector>

namespace {
constexpr const char* kCategory = "qen";
constexpr const char* kEventCategory = "event";
// The event thread polls: an empty queue costs one look per pause.
constexpr std::chrono::milliseconds kEventPollPause{10};
constexpr uint32_t kQoEFlags =
    VNTR_QEN_QOE_ENCODED_VIDEO | VNTR_QEN_QOE_DECODED_CONTENT | VNTR_QEN_QOE_DECODED_VIDEO;
constexpr const char* kNoMediaPortReason = "DISCOVERY_ERROR_NO_MEDIA_PORT";
}  // namespace

void QENKVListDeleter::operator()(VNTR_QEN_KVList* list) const {
  if (list != nullptr && destroyList != nullptr) destroyList(list);
}

std::shared_ptr<QENWrapper> QENWrapper::create(const std::string& sdkFolder) {
  return std::make_shared<QENWrapper>(sdkFolder);
}

QENWrapper::QENWrapper(const std::string& sdkFolder) : mSdkFolder(sdkFolder) {
  TL_DEBUG_LOG(kCategory, "QENWrapper constructor: " << sdkFolder);
  mVideoUtility = std::make_shared<QENVideoUtility>();
  mStatisticsHelper = std::make_shared<StatisticsHelper>();
}

QENWrapper::~QENWrapper() {
  TL_DEBUG_LOG(kCategory, "QENWrapper destructor called");
  destroy();
  // An engine whose SDK refused to start still has its thread and sinks; nothing may outlive it.
  releaseSdk();
  {
    std::lock_guard<std::mutex> lock(mCallbackMutex);
    mAVCDispatch.reset();
  }
  mVideoUtility.reset();
  {
    std::lock_guard<std::mutex> lock(mCallbackMutex);
    mQENMedia.reset();
  }
  mStatisticsHelper.reset();
  TL_DEBUG_LOG(kCategory, "QENWrapper destructor finished");
}

int QENWrapper::init(std::map<std::string, std::string> params) {
  TL_DEBUG_LOG(kCategory, "QENWrapper init");
  std::lock_guard<std::mutex> engineLock(mEngineMutex);
  if (mInited) {
    TL_WARN_LOG(kCategory, "Already inited....returning");
    return 0;
  }
  mCallHandle = -1;
  // An engine whose SDK refused to start last time is cleaned up before it tries again.
  releaseSdk();

  const std::string path = mSdkFolder + "/" + QENSdkModule::kLibraryName;
  TL_INFO_LOG(kCategory, "QEN SDK path " << path);
  QENSdkModule::LoadResult loaded = QENSdkModule::load(mSdkFolder);
  if (!loaded.module) {
    if (loaded.code == kErrSdkNotLoaded && loaded.error.rfind("missing entry point", 0) != 0) {
      TL_DEBUG_LOG(kCategory, "QENWrapper init failed. Reason is " << loaded.error);
    } else {
      // A library without every entry point is refused whole: no operation may ever call
      // through a null pointer.
      TL_ERROR_LOG(kCategory, "QENWrapper init failed. Reason is " << loaded.error);
    }
    return loaded.code;
  }
  mSdkModule = std::move(loaded.module);
  TL_INFO_LOG(kCategory, "QEN SDK loaded");

  {
    std::lock_guard<std::mutex> lock(mConfigMutex);
    mConfigList = KVListPtr(mSdkModule->CreateKVList(), QENKVListDeleter{mSdkModule->DestroyKVList});
  }
  setConfigDefaults();
  for (const auto& [key, value] : params) {  // ascending key order
    try {
      addAppParam(key, value);
    } catch (const std::exception&) {
      TL_INFO_LOG("tlrn", "can't cast to a string");
    }
  }

  // A second init after destroy runs its event thread again.
  mRunning = true;
  mEventCondition = std::make_shared<std::condition_variable>();
  mEventQueue = std::make_shared<VNTR_Plugin_EventQ>(mEventCondition);
  mEventThread = std::thread(&QENWrapper::EventThreadLoop, this);
  mLogCallback = std::make_shared<VNTR_Plugin_LogCallback>();

  const char* version = mSdkModule->GetVersion();
  TL_INFO_LOG(kCategory, "Initializing QEN SDK. Version: " << (version != nullptr ? version : ""));
  int32_t err = 0;
  int32_t core = -1;
  {
    std::lock_guard<std::mutex> lock(mConfigMutex);
    core = mSdkModule->Initialize(mEventQueue.get(), mLogCallback.get(), mConfigList.get(), &err);
  }
  if (err == 0 && core == -1) err = kErrNoCore;  // no core is never a success
  if (err != 0) {
    TL_DEBUG_LOG(kCategory, "Init: error: " << err);
    releaseSdk();
    return err;
  }
  mCoreHandle = core;
  TL_INFO_LOG(kCategory, "QEN initialized successfully. " << " coreHandle: " << core);

  const int result = updateConfigAndRegisterClient();
  switch (mPluginType.load()) {
    case PluginType::HostProgram:
      TL_INFO_LOG(kCategory, "NACL specific operations");
      enableQOE();
      break;
    case PluginType::BrowserPlugin:
      TL_INFO_LOG(kCategory, "Firebreath specific operations");
      break;
    default:
      TL_DEBUG_LOG(kCategory, "Unsupported type right now");
      break;
  }
  populateAllDevices();
  startCamera();
  mInited = true;
  TL_DEBUG_LOG(kCategory, "QEN init complete");
  return result;
}

void QENWrapper::populateAllDevices() {
  repopulateDevices(kMicrophones);
  repopulateDevices(kSpeakers);
  repopulateDevices(kCameras);
  repopulateDevices(kMonitors);
  setSpeakerVolume(70);
}

int QENWrapper::destroy() {
  TL_INFO_LOG(kCategory, "destroy called");
  if (!mInited) {
    TL_INFO_LOG(kCategory, "QENWrapper is not inited....returning");
    return 0;
  }
  if (mEventThread.joinable() && std::this_thread::get_id() == mEventThread.get_id()) {
    // The event thread cannot join itself, and the library must not unload under it.
    TL_ERROR_LOG(kCategory, "destroy refused: called on the engine event thread");
    return 1;
  }
  stopCall();
  stopCamera();

  TL_DEBUG_LOG(kCategory, "Unregistering the client with QEN");
  {
    std::lock_guard<std::mutex> lock(mConfigMutex);
    mSdkModule->UnRegisterClient(mCoreHandle, mConfigList.get());
  }
  const int32_t core = mCoreHandle.exchange(-1);
  if (core != -1) mSdkModule->Destroy(core);
  TL_DEBUG_LOG(kCategory, "Destroying core handle");
  {
    std::lock_guard<std::mutex> lock(mConfigMutex);
    mConfigList.reset();
  }
  TL_INFO_LOG(kCategory, "QEN deinitialized");
  releaseSdk();
  mInited = false;
  TL_INFO_LOG(kCategory, "destroy done");
  return 0;
}

void QENWrapper::releaseSdk() {
  shutdown();
  if (mEventQueue) {
    // The SDK's threads are gone (or never started), so this thread may act as the consumer.
    // Events still queued go back to the SDK rather than leak.
    mEventQueue->drain([this](VNTR_QEN_Event* event) {
      if (mSdkModule) mSdkModule->FreeEvent(mCoreHandle, event);
    });
  }
  const int32_t core = mCoreHandle.exchange(-1);
  if (core != -1 && mSdkModule) mSdkModule->Destroy(core);
  mEventQueue.reset();
  mLogCallback.reset();
  mQENMediaInUse.reset();
  {
    std::lock_guard<std::mutex> lock(mConfigMutex);
    mConfigList.reset();
  }
  mSdkModule.reset();
  // The camera went with the core; a later init starts it again.
  mCameraStarted = false;
}

void QENWrapper::shutdown() {
  TL_DEBUG_LOG(kCategory, "Calling shutdown");
  mRunning = false;
  if (mEventCondition) mEventCondition->notify_all();
  mEventCondition.reset();
  if (mEventThread.joinable()) mEventThread.join();
  TL_DEBUG_LOG(kCategory, "After shutdown");
}

int QENWrapper::reset() {
  TL_DEBUG_LOG(kCategory, "");
  mCallHandle = -1;
  mCallConnected = false;
  mContentSending = false;
  return muteSelfVideo(false);
}

QENWrapper::DeviceList QENWrapper::getMonitors() const {
  std::lock_guard<std::mutex> lock(mDeviceMutex);
  return mMonitors;
}

std::string QENWrapper::getSelectedDisplayName() const {
  std::lock_guard<std::mutex> lock(mDeviceMutex);
  return mSelectedDisplay;
}

void QENWrapper::setAVCDispatch(std::shared_ptr<IAVCCallbackDispatch> dispatch) {
  std::lock_guard<std::mutex> lock(mCallbackMutex);
  mAVCDispatch = std::move(dispatch);
}

void QENWrapper::setCallback(AVCEventCallback callback) {
  if (!callback) throw std::invalid_argument("callback can't be null");
  {
    std::lock_guard<std::mutex> lock(mCallbackMutex);
    mEventCallback = callback;
  }
  if (mVideoUtility) mVideoUtility->setCallback(std::move(callback));
}

AVCEventCallback QENWrapper::eventCallback() const {
  std::lock_guard<std::mutex> lock(mCallbackMutex);
  return mEventCallback;
}

bool QENWrapper::hasEventCallback() const {
  std::lock_guard<std::mutex> lock(mCallbackMutex);
  return static_cast<bool>(mEventCallback);
}

void QENWrapper::raiseEvent(TLRN_AVC_Event event, AVCEventParam* record) {
  // A copy, so the callback runs without the lock and may itself call into the engine.
  invokeCallback(eventCallback(), event, record);
}

void QENWrapper::invokeCallback(const AVCEventCallback& callback, TLRN_AVC_Event event,
                                AVCEventParam* record) {
  if (!callback) return;
  // Raised also on init's and sendMediaStats' threads: a throwing callback must not abort them
  // halfway.
  try {
    callback(event, record);
  } catch (const std::exception& e) {
    TL_ERROR_LOG(kCategory, "Event callback failed for event " << event << ": " << e.what());
  } catch (...) {
    TL_ERROR_LOG(kCategory, "Event callback failed for event " << event);
  }
}

// --- SDK sinks -----------------------------------------------------------------------------------

void QENWrapper::setQENMedia(std::shared_ptr<QENMedia> media) {
  if (!media) throw std::invalid_argument("qenMedia is null");
  std::lock_guard<std::mutex> lock(mCallbackMutex);
  mQENMedia = std::move(media);
}

void QENWrapper::enableQOE() {
  std::shared_ptr<QENMedia> media;
  {
    std::lock_guard<std::mutex> lock(mCallbackMutex);
    media = mQENMedia;
  }
  if (!sdk()) return;
  // The SDK keeps calling the sink until its core is destroyed, even if the owner replaces it.
  mQENMediaInUse = media;
  const int32_t r = sdk()->EnableMediaQoE(mCoreHandle, media.get(), kQoEFlags);
  TL_DEBUG_LOG(kCategory,
               "VNTR_QEN_QOE_ENCODED_VIDEO|VNTR_QEN_QOE_DECODED_CONTENT|VNTR_QEN_QOE_DECODED_VIDEO "
               "error : "
                   << r);
  const int32_t d = sdk()->SetDecoderEnable(mCoreHandle, 0);
  TL_DEBUG_LOG(kCategory, "VNTR_QEN_SetDecoderEnable error : " << d);
}

// --- engine event thread -------------------------------------------------------------------------

void QENWrapper::EventThreadLoop() {
  TL_INFO_LOG(kEventCategory, "Starting EventThreadLoop...");
  // Set before this thread started and released only after it is joined.
  const std::shared_ptr<VNTR_Plugin_EventQ> queue = mEventQueue;
  while (mRunning) {
    VNTR_QEN_Event* event = queue->popEvent();
    if (event == nullptr) {
      std::this_thread::sleep_for(kEventPollPause);
      continue;
    }
    const int32_t core = mCoreHandle;
    if (core == -1) {
      TL_WARN_LOG(kEventCategory, "Calling on invalid core handle...returning: " << core);
      // Not handled, but given back: a dropped event would otherwise leak in the SDK.
      sdk()->FreeEvent(core, event);
      continue;
    }
    handleEvent(event);
  }
  TL_INFO_LOG(kEventCategory, "Quitting EventThreadLoop...");
}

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
  TL_DEBUG_LOG(kEventCategory, "Received the event : " << type << ", " << name);
  int32_t width = 0;
  int32_t height = 0;
  event->GetVideoSize(&width, &height);
  AVCEventParam record;

  // A throwing callback or registry must not end the thread: the event is logged, given back and
  // the loop goes on with the next one.
  try {
    switch (type) {
      case VNTR_QEN_SIP_REGISTER_FAILURE:
        raiseEvent(TLRN_AVC_CALL_REGISTER_FAILURE, &record);
        break;
      case VNTR_QEN_SIP_REGISTER_UNREGISTERED:
        raiseEvent(TLRN_AVC_CALL_REGISTER_UNREGISTERED, &record);
        break;
      case VNTR_QEN_SIP_CALL_RINGING:
        raiseEvent(TLRN_AVC_CALL_RINGING, &record);
        break;
      case VNTR_QEN_SIP_CALL_CLOSED: {
        logEvent(event);
        const int32_t callHandle = mCallHandle;
        if (mCallConnected && callHandle != -1 && event->GetCallHandle() != callHandle) {
          TL_WARN_LOG(kEventCategory,
                      "Multi-line call detected with call closed event of another call. Ignoring "
                      "this event");
          break;
        }
        reset();
        // The streams went with the call; the next call's streams may carry the same ids.
        mVideoUtility->removeAll();
        mContentStreamId = -1;
        record.setReason(callClosedReasonCode(event->GetReason()));
        raiseEvent(TLRN_AVC_CALL_CLOSED, &record);
        break;
      }
      case VNTR_QEN_SIP_CALL_UAC_CONNECTED:
        logEvent(event);
        mCallConnected = true;
        raiseEvent(TLRN_AVC_CALL_CONNECTED, &record);
        break;
      case VNTR_QEN_SIP_CONTENT_INCOMING:
        TL_INFO_LOG(kEventCategory,
                    "Got content from remote participant :" << event->GetRemoteVideoDisplayName());
        mContentStreamId = event->GetStreamId();
        mVideoUtility->add(mContentStreamId, AVC_STREAM_CONTENT, width, height);
        raiseEvent(TLRN_AVC_CONTENT_INCOMING, &record);
        logEvent(event);
        break;
      case VNTR_QEN_SIP_CONTENT_CLOSED:
        logEvent(event);
        try {
          mVideoUtility->remove(AVC_STREAM_CONTENT, mContentStreamId);
        } catch (const std::exception& e) {
          // The id is held as another kind of stream; the content still ended.
          TL_ERROR_LOG(kEventCategory, "Content stream not removed: " << e.what());
        }
        raiseEvent(TLRN_AVC_CONTENT_CLOSED, &record);
        mContentStreamId = -1;
        break;
      case VNTR_QEN_SIP_CONTENT_SENDING:
        raiseEvent(TLRN_AVC_CONTENT_SENDING, &record);
        break;
      case VNTR_QEN_SIP_CONTENT_IDLE:
        raiseEvent(TLRN_AVC_CONTENT_IDLE, &record);
        break;
      case VNTR_QEN_SIP_CONTENT_UNSUPPORTED:
        raiseEvent(TLRN_AVC_CONTENT_UNSUPPORTED, &record);
        break;
      case VNTR_QEN_DEVICE_VIDEOINPUTCHANGED:
        repopulateDevices(kCameras);
        break;
      case VNTR_QEN_DEVICE_AUDIOINPUTCHANGED:
        repopulateDevices(kMicrophones);
        break;
      case VNTR_QEN_DEVICE_AUDIOOUTPUTCHANGED:
        repopulateDevices(kSpeakers);
        break;
      case VNTR_QEN_DEVICE_MONITORINPUTSCHANGED:
        repopulateDevices(kMonitors);
        break;
      case VNTR_QEN_STREAM_VIDEO_LOCAL_RESOLUTIONCHANGED:
        mVideoUtility->add(event->GetStreamId(), AVC_STREAM_LOCAL, width, height);
        mVideoUtility->resize(event->GetStreamId(), AVC_STREAM_LOCAL, width, height);
        break;
      case VNTR_QEN_STREAM_VIDEO_REMOTE_RESOLUTIONCHANGED:
        mVideoUtility->resize(event->GetStreamId(), AVC_STREAM_REMOTE, width, height);
        break;
      case VNTR_QEN_NETWORK_CHANGED:
        raiseEvent(TLRN_AVC_NETWORK_CHANGED, &record);
        TL_INFO_LOG(kEventCategory, "Network changed or lost");
        break;
      case VNTR_QEN_REFRESH_ACTIVE_SPEAKER:
        logEvent(event);
        if (hasEventCallback()) {
          record.setStreamId(std::to_string(event->GetStreamId()));
          raiseEvent(TLRN_AVC_ACTIVE_SPEAKER_CHANGE, &record);
        }
        break;
      case VNTR_QEN_REMOTE_VIDEO_REFRESH:
        TL_INFO_LOG(kEventCategory, "VNTR_QEN_REMOTE_VIDEO_REFRESH");
        mVideoUtility->remoteRefresh(event->GetRemoteVideoStreamCount());
        logEvent(event);
        break;
      case VNTR_QEN_REMOTE_VIDEO_STATUSCHANGED:
        logEvent(event);
        mVideoUtility->remoteVideoStatusChange(event->GetStreamId());
        break;
      case VNTR_QEN_REMOTE_VIDEO_DISPLAYNAME_UPDATE:
        logEvent(event);
        break;
      case VNTR_QEN_BANDWIDTH_LIMITATION: {
        if (!mCallConnected) {
          TL_INFO_LOG(kEventCategory,
                      "not handling bandwidth limitation event since the call isn't connected");
          break;
        }
        const bool videoOk = event->IsVideoOK();
        TL_INFO_LOG(kEventCategory,
                    "Bandwidth limitation, isVideoOK? = " << (videoOk ? "true" : "false"));
        if (!mTunnelMode) {
          TL_WARN_LOG(kEventCategory,
                      "Bandwidth_limiation should only be used for tunnel mode!, we are ignoring "
                      "this message ...");
          break;
        }
        if (videoOk) break;
        changeCallAudioOnly();
        raiseEvent(TLRN_AVC_AUDIO_ONLY, &record);
        break;
      }
      case VNTR_QEN_AUTODISCOVERY_STATUS_CHANGED:
        handleAutoDiscoveryStatus(event, &record);
        break;
      case VNTR_QEN_IS_MUTED: {
        const bool muted = event->IsMuted();
        TL_DEBUG_LOG(kEventCategory, "VNTR_QEN_IS_MUTED: " << (muted ? "true" : "false"));
        if (muted) raiseEvent(TLRN_AVC_MIC_MUTE_NOTIFY, &record);
        break;
      }
      default:
        break;
    }
  } catch (const std::exception& e) {
    TL_ERROR_LOG(kEventCategory, "Exception while handling " << name << ": " << e.what());
  } catch (...) {
    TL_ERROR_LOG(kEventCategory, "Unknown exception while handling " << name);
  }

  TL_INFO_LOG(kEventCategory, "Sending the event to listeners:  " << name);
  sdk()->FreeEvent(mCoreHandle, event);
  TL_DEBUG_LOG(kEventCategory, "Done handling event: " << name);
}

void QENWrapper::handleAutoDiscoveryStatus(VNTR_QEN_Event* event, AVCEventParam* record) {
  logEvent(event);
  AVCEventCallback callback;
  {
    std::lock_guard<std::mutex> lock(mCallbackMutex);
    callback = mAutoDiscoveryCallback;
  }
  if (!callback) return;
  const int32_t status = event->GetAutoDiscoveryStatus();
  const std::string reason = event->GetReason();
  TL_DEBUG_LOG(kEventCategory, "auto discovery status - " << status << ", reason: " << reason);
  if (status == VNTR_QEN_AUTODISCOVERY_SUCCESS) {
    TL_INFO_LOG(kEventCategory, "Auto discovery successful. Making a direct call");
    callback(TLRN_AVC_AUTODISCOVERY_SUCCESS, record);
  } else if (reason == kNoMediaPortReason) {
    TL_INFO_LOG(kEventCategory,
                "Auto discovery failed. Apparently pre ORAX 4.0, check with phase 1 auto "
                "discovery");
    callback(TLRN_AVC_AUTODISCOVERY_UDP_PROBE, record);
  } else {
    callback(TLRN_AVC_AUTODISCOVERY_FAILURE, record);
  }
}

void QENWrapper::logEvent(const VNTR_QEN_Event* event) {
  if (event == nullptr) return;
  int32_t width = 0;
  int32_t height = 0;
  event->GetVideoSize(&width, &height);
  TL_DEBUG_LOG(kEventCategory,
               "Call handle = " << event->GetCallHandle()
                                << ", Event type = " << eventTypeName(event->GetType())
                                << ", Peer Name = " << event->GetPeerName()
                                << ", Caller display name = " << event->GetCallerDisplayName()
                                << ", Callee display name = " << event->GetCalleeDisplayName()
                                << ", Remote Video display name = "
                                << event->GetRemoteVideoDisplayName()
                                << ", Remote Video Stream No = "
                                << event->GetRemoteVideoStreamCount()
                                << ", Stream ID = " << event->GetStreamId()
                                << ", Reason = " << event->GetReason()
                                << ", Stream window size = " << width << "X" << height
                                << ", Plug device name " << event->GetPlugDeviceName()
                                << ", Plug device handle  = " << event->GetPlugDeviceHandle()
                                << ", Plug device status  = "
                                << (event->GetPlugDeviceStatus() ? 1 : 0)
                                << ", Network IP address = " << event->GetNetworkIPAddress()
                                << ", Active Speaker? " << (event->IsActiveSpeaker() ? 1 : 0)
                                << ", Active Speaker stream id = " << std::hex
                                << event->GetActiveSpeakerStreamId()
                                << ", Call mode = " << event->GetCallMode());
}

// --- auto-discovery ------------------------------------------------------------------------------

int QENWrapper::startAutoDiscovery(const std::string& destAddress, const std::string& destPort) {
  TL_INFO_LOG(kCategory, "destAddress: " << LogRedaction::shown(destAddress)
                                         << "; destPort: " << LogRedaction::shown(destPort));
  if (!sdk()) {
    TL_WARN_LOG(kCategory, "Calling with invalid core handle");
    return kErrNoCore;
  }
  // Read with the buffer's size given, so a long user name is cut, never overrun.
  const std::string username = getConfigValue(static_cast<int32_t>(QENConfigKey::UserName));
  return sdk()->StartHttpTunnelAutoDiscovery(mCoreHandle, destAddress.c_str(), destPort.c_str(),
                                             "", username.c_str());
}

void QENWrapper::setAutoDiscoveryCallback(AVCEventCallback callback) {
  if (!callback) throw std::invalid_argument("callback can't be null");
  std::lock_guard<std::mutex> lock(mCallbackMutex);
  mAutoDiscoveryCallback = std::move(callback);
}
