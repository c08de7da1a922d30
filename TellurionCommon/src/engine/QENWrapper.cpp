// QENWrapper: lifecycle, SDK loading, the callbacks and the SDK sinks, and the auto-discovery
// binding.
#include "QENWrapper.h"

#include "QENConfigKey.h"
#include "QENDevices.h"
#include "QENEventPump.h"
#include "QENMedia.h"
#include "QENProcessExit.h"
#include "QENSdkConfig.h"
#include "QENSdkSession.h"
#include "QENVideoUtility.h"
#include "StatisticsHelper.h"
#include "TLLogger.h"
#include "VNTR_Plugin_EventQ.h"
#include "VNTR_Plugin_LogCallback.h"

#include <exception>
#include <stdexcept>

namespace {
constexpr const char* kCategory = "qen";
constexpr uint32_t kQoEFlags =
    VNTR_QEN_QOE_ENCODED_VIDEO | VNTR_QEN_QOE_DECODED_CONTENT | VNTR_QEN_QOE_DECODED_VIDEO;
}  // namespace

static_assert(QENWrapper::kErrNoCore == QENSdkSession::kErrNoCore, "one refusal code");
static_assert(QENWrapper::kErrSdkNotLoaded == QENSdkSession::kErrSdkNotLoaded, "one refusal code");
static_assert(QENWrapper::kMicrophones == VNTR_QEN_DEVICE_MICROPHONE &&
                  QENWrapper::kSpeakers == VNTR_QEN_DEVICE_SPEAKER &&
                  QENWrapper::kCameras == VNTR_QEN_DEVICE_CAMERA &&
                  QENWrapper::kMonitors == VNTR_QEN_DEVICE_MONITOR,
              "the engine's device types are the SDK's");

std::shared_ptr<QENWrapper> QENWrapper::create(const std::string& sdkFolder) {
  return std::make_shared<QENWrapper>(sdkFolder);
}

void QENWrapper::destroyAll() { QENProcessExit::endAll(); }

QENWrapper::QENWrapper(const std::string& sdkFolder)
    : mSdkFolder(sdkFolder),
      mSession(std::make_unique<QENSdkSession>()),
      mConfig(std::make_unique<QENSdkConfig>(*mSession)),
      mDevices(std::make_unique<QENDevices>(*mSession)),
      mEventPump(std::make_unique<QENEventPump>()) {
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

const QENSdkModule* QENWrapper::sdk() const { return mSession->sdk(); }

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
  mSession->mModule = std::move(loaded.module);
  TL_INFO_LOG(kCategory, "QEN SDK loaded");

  mConfig->createList();
  setConfigDefaults();
  for (const auto& [key, value] : params) {  // ascending key order
    try {
      addAppParam(key, value);
    } catch (const std::exception&) {
      TL_INFO_LOG("tlrn", "can't cast to a string");
    }
  }

  mEventPump->start([this](VNTR_QEN_Event* event) { onSdkEvent(event); });

  const char* version = sdk()->GetVersion();
  TL_INFO_LOG(kCategory, "Initializing QEN SDK. Version: " << (version != nullptr ? version : ""));
  int32_t err = 0;
  int32_t core = -1;
  mConfig->withList([&](VNTR_QEN_KVList* list) {
    core = sdk()->Initialize(mEventPump->eventSink(), mEventPump->logSink(), list, &err);
  });
  if (err == 0 && core == -1) err = kErrNoCore;  // no core is never a success
  if (err != 0) {
    TL_DEBUG_LOG(kCategory, "Init: error: " << err);
    releaseSdk();
    return err;
  }
  mSession->mCoreHandle = core;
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
  // From here until destroy the process must not end without ending this engine first.
  QENProcessExit::cover(weak_from_this(), path);
  TL_DEBUG_LOG(kCategory, "QEN init complete");
  return result;
}

int QENWrapper::destroy() {
  TL_INFO_LOG(kCategory, "destroy called");
  if (!mInited) {
    TL_INFO_LOG(kCategory, "QENWrapper is not inited....returning");
    return 0;
  }
  if (mEventPump->isEventThread()) {
    // The event thread cannot join itself, and the library must not unload under it.
    TL_ERROR_LOG(kCategory, "destroy refused: called on the engine event thread");
    return 1;
  }
  {
    // Other threads call into the core too (the tunnel worker places its call and sets the proxy,
    // the pool sends statistics): none may be inside it while it goes, or the SDK's threads would
    // outlive Destroy and post into sinks released below. They wait, then find no core.
    std::unique_lock<std::mutex> engineLock(mEngineMutex);
    stopCallUnder(engineLock);
    stopCamera();

    TL_DEBUG_LOG(kCategory, "Unregistering the client with QEN");
    // The configuration's own calls into the core (a proxy set from the worker) hold the list.
    mConfig->withList([this](VNTR_QEN_KVList* list) {
      sdk()->UnRegisterClient(mSession->mCoreHandle, list);
      const int32_t core = mSession->mCoreHandle.exchange(-1);
      if (core != -1) sdk()->Destroy(core);
    });
    TL_DEBUG_LOG(kCategory, "Destroying core handle");
    mConfig->releaseList();
    TL_INFO_LOG(kCategory, "QEN deinitialized");
  }
  // Joined without the engine's lock: the event thread may be waiting for it (a discovery that
  // succeeded places its call from there).
  shutdown();
  std::lock_guard<std::mutex> engineLock(mEngineMutex);
  releaseStoppedSdk();
  mInited = false;
  TL_INFO_LOG(kCategory, "destroy done");
  return 0;
}

void QENWrapper::releaseSdk() {
  // Not shutdown(): its lines belong to destroy alone.
  mEventPump->stop();
  releaseStoppedSdk();
}

void QENWrapper::releaseStoppedSdk() {
  // Events still queued go back to the SDK rather than leak.
  mEventPump->drain([this](VNTR_QEN_Event* event) {
    if (sdk()) sdk()->FreeEvent(mSession->mCoreHandle, event);
  });
  const int32_t core = mSession->mCoreHandle.exchange(-1);
  if (core != -1 && sdk()) sdk()->Destroy(core);
  mEventPump->releaseSinks();
  mQENMediaInUse.reset();
  mConfig->releaseList();
  mSession->mModule.reset();
  QENProcessExit::forget(this);
  // The camera went with the core; a later init starts it again.
  mCameraStarted = false;
}

void QENWrapper::shutdown() {
  TL_DEBUG_LOG(kCategory, "Calling shutdown");
  mEventPump->stop();
  TL_DEBUG_LOG(kCategory, "After shutdown");
}

int QENWrapper::reset() {
  TL_DEBUG_LOG(kCategory, "");
  mCallHandle = -1;
  mCallConnected = false;
  mContentSending = false;
  return muteSelfVideo(false);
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
  const int32_t r = sdk()->EnableMediaQoE(mSession->mCoreHandle, media.get(), kQoEFlags);
  TL_DEBUG_LOG(kCategory,
               "VNTR_QEN_QOE_ENCODED_VIDEO|VNTR_QEN_QOE_DECODED_CONTENT|VNTR_QEN_QOE_DECODED_VIDEO "
               "error : "
                   << r);
  const int32_t d = sdk()->SetDecoderEnable(mSession->mCoreHandle, 0);
  TL_DEBUG_LOG(kCategory, "VNTR_QEN_SetDecoderEnable error : " << d);
}

// --- auto-discovery ------------------------------------------------------------------------------

int QENWrapper::startAutoDiscovery(const std::string& destAddress, const std::string& destPort) {
  TL_INFO_LOG(kCategory, "destAddress: " << destAddress
                                         << "; destPort: " << destPort);
  if (!sdk()) {
    TL_WARN_LOG(kCategory, "Calling with invalid core handle");
    return kErrNoCore;
  }
  // Read with the buffer's size given, so a long user name is cut, never overrun.
  const std::string username = getConfigValue(static_cast<int32_t>(QENConfigKey::UserName));
  return sdk()->StartHttpTunnelAutoDiscovery(mSession->mCoreHandle, destAddress.c_str(),
                                             destPort.c_str(), "", username.c_str());
}

void QENWrapper::setAutoDiscoveryCallback(AVCEventCallback callback) {
  if (!callback) throw std::invalid_argument("callback can't be null");
  std::lock_guard<std::mutex> lock(mCallbackMutex);
  mAutoDiscoveryCallback = std::move(callback);
}
