#include "TLRNAVCClient.h"

#include "AVCAutoDiscoveryDelegate.h"
#include "AVCEventParam.h"
#include "AVCTunnelProxyDelegate.h"
#include "BrowserAgent.h"
#include "CallbackGate.h"
#include "DSControl.h"
#include "IAVCCallbackDispatch.h"
#include "LogRedaction.h"
#include "QENMedia.h"
#include "QENWrapper.h"
#include "TLLogger.h"
#include "TLSystemUtility.h"
#include "TLThreadPool.h"

#include <stdexcept>

namespace {

constexpr const char* kLogCategory = "avc";
constexpr const char* kNoEngine = "QENClient is either null or not initialized";

constexpr int kStatusDirectCallFailed = 2005;

// The process-wide reference; weak, so the client lives only while a holder keeps it.
std::mutex gInstanceMutex;
std::weak_ptr<TLRNAVCClient> gInstance;  // guarded by gInstanceMutex

}  // namespace

// Every forwarder starts with it: without an engine, the WARN line and -1.
#define TL_REQUIRE_ENGINE()                      \
  do {                                           \
    if (!mQENClient) {                           \
      TL_WARN_LOG(kLogCategory, kNoEngine);      \
      return -1;                                 \
    }                                            \
  } while (0)

std::shared_ptr<TLRNAVCClient> TLRNAVCClient::getInstance(const std::string& hostFolder) {
  // Reaches the private constructor for make_shared.
  struct Constructible : TLRNAVCClient {
    explicit Constructible(const std::string& folder) : TLRNAVCClient(folder) {}
  };
  std::lock_guard<std::mutex> lock(gInstanceMutex);
  if (std::shared_ptr<TLRNAVCClient> client = gInstance.lock()) return client;
  std::shared_ptr<TLRNAVCClient> client = std::make_shared<Constructible>(hostFolder);
  gInstance = client;
  return client;
}

std::weak_ptr<TLRNAVCClient> TLRNAVCClient::getWeakInstance() {
  std::lock_guard<std::mutex> lock(gInstanceMutex);
  return gInstance;
}

TLRNAVCClient::TLRNAVCClient(const std::string& hostFolder)
    : mGate(std::make_shared<CallbackGate>()) {
  TL_INFO_LOG(kLogCategory, "");
  const std::string engineFolder = hostFolder + "/lib";
  mResourceFolder = hostFolder + "/res/";

  mQENClient = QENWrapper::create(engineFolder);
  if (mQENClient) {
    // The engine keeps this callback beyond our life; the gate keeps it from reaching us then.
    std::shared_ptr<CallbackGate> gate = mGate;
    mQENClient->setCallback([gate, this](const TLRN_AVC_Event& event, AVCEventParam* param) {
      gate->run([&] { handleAVCCallback(event, param); });
    });
    mAutoDiscoveryDelegate = std::make_shared<AVCAutoDiscoveryDelegate>();
    mAutoDiscoveryDelegate->setAVCClient(mQENClient);
    mTunnelDelegate = std::make_shared<AVCTunnelProxyDelegate>();
    mTunnelDelegate->setAVCClient(mQENClient);
  }
  // The bar is destroyed first in our destructor and waits for a click in progress, so its
  // callbacks never outlive us.
  mDSControl = std::make_shared<DSControl>([this](bool mute) { return muteMicrophone(mute); },
                                           [this](bool mute) { return muteSelfVideo(mute); },
                                           [this](bool stop) { return startStopContent(stop); },
                                           mResourceFolder);
  mThreadPool = std::make_shared<TLThreadPool>(1);
}

TLRNAVCClient::~TLRNAVCClient() {
  TL_INFO_LOG(kLogCategory, "");
  // From here on no engine event reaches the mapping; one in progress is waited for.
  mGate->close();
  // The bar's buttons and the statistics jobs call into this object from their own threads:
  // end them before anything they use goes.
  mDSControl.reset();
  mThreadPool.reset();
  // Ends the waits of a tunnelled call's worker, which may still hold the engine.
  if (mTunnelDelegate) mTunnelDelegate->stop();
  {
    std::lock_guard<std::mutex> lock(mDispatchMutex);
    mAVCDispatch.reset();
  }
  // Kept until the delegates are gone so that the engine, and its event thread, end here on this
  // thread rather than on the engine event thread.
  std::shared_ptr<QENWrapper> engine = std::move(mQENClient);
  mAutoDiscoveryDelegate.reset();
  mTunnelDelegate.reset();
  engine.reset();
}

std::shared_ptr<IAVCCallbackDispatch> TLRNAVCClient::dispatch() const {
  std::lock_guard<std::mutex> lock(mDispatchMutex);
  return mAVCDispatch;
}

void TLRNAVCClient::setAVCDispatch(std::shared_ptr<IAVCCallbackDispatch> dispatch) {
  if (!dispatch) throw std::invalid_argument("avcDispatch can't be null");
  {
    std::lock_guard<std::mutex> lock(mDispatchMutex);
    mAVCDispatch = dispatch;
  }
  if (mQENClient) mQENClient->setAVCDispatch(dispatch);
  if (mAutoDiscoveryDelegate) mAutoDiscoveryDelegate->setAVCDispatch(dispatch);
  if (mTunnelDelegate) mTunnelDelegate->setAVCDispatch(dispatch);
}

void TLRNAVCClient::setBrowserAgent(std::shared_ptr<BrowserAgent> agent) {
  if (mTunnelDelegate) mTunnelDelegate->setAgent(std::move(agent));
}

void TLRNAVCClient::setQENMedia(std::shared_ptr<QENMedia> media) {
  if (mQENClient) mQENClient->setQENMedia(std::move(media));
}

void TLRNAVCClient::setPluginType(PluginType pluginType) {
  TL_INFO_LOG(kLogCategory, "SetPluginType: " << pluginTypeNumber(pluginType));
  if (mQENClient) mQENClient->setPluginType(pluginType);
}

void TLRNAVCClient::addParam(const std::string& key, const std::string& value) {
  // A parameter's value may be any secret that the page passes on, under a name of its choosing.
  TL_INFO_LOG(kLogCategory, "Param added. Key: " << key
                                                 << ", Value: " << LogRedaction::kMask);
  if (key.empty()) {
    TL_WARN_LOG(kLogCategory, "Can't pass empty key");
    return;
  }
  mParams[key] = value;
  if (mQENClient && mQENClient->isInited()) mQENClient->addAppParam(key, value);
}

void TLRNAVCClient::tryProxyCredentials(std::string username, std::string password) {
  TL_DEBUG_LOG(kLogCategory, "username: " << username << ", password "
                                          << (password.empty() ? "empty" : "set"));
  if (mTunnelDelegate) mTunnelDelegate->tryProxyCredentials(username, password);
}

int TLRNAVCClient::init(std::map<std::string, std::string> params) {
  TL_INFO_LOG(kLogCategory, "");
  for (const auto& [key, value] : params) {
    try {
      addParam(key, value);
    } catch (...) {
      TL_WARN_LOG(kLogCategory, "Can't cast " << key << " to a string.");
    }
  }
  TL_REQUIRE_ENGINE();
  return mQENClient->init(mParams);
}

int TLRNAVCClient::startCall(CallAddress callee) {
  TL_INFO_LOG(kLogCategory, callee);
  if (callee.empty()) throw std::invalid_argument("callee is empty");
  // A tunnelled call still checking its proxy is given up: the page has moved on.
  if (mTunnelDelegate) mTunnelDelegate->cancelProxyCheck();
  if (callee.text().find("tunnel") != std::string::npos) {
    if (mTunnelDelegate) {
      mTunnelledCall = true;
      return mTunnelDelegate->startTunnelCall(std::move(callee), mParams);
    }
    TL_ERROR_LOG(kLogCategory, "No tunnel delegate to place the call through the tunnel");
    return -1;
  }
  mTunnelledCall = false;
  // Whatever an earlier tunnelled call set up is not this call's road.
  if (mQENClient) mQENClient->clearHttpTunnelVars();
  auto tunnelEnabled = mParams.find("tunnelEnabled");
  if (tunnelEnabled != mParams.end() && tunnelEnabled->second == "true" &&
      mAutoDiscoveryDelegate) {
    return mAutoDiscoveryDelegate->performAutoDiscovery(std::move(callee));
  }
  return startCallImpl(callee);
}

int TLRNAVCClient::startCallImpl(const CallAddress& callee) {
  if (callee.empty()) throw std::invalid_argument("callee cannot be empty");
  TL_REQUIRE_ENGINE();
  int result = mQENClient->startCall(callee);
  if (result != 0) {
    if (auto page = dispatch()) page->callStatus(kStatusDirectCallFailed, result);
  }
  return result;
}

int TLRNAVCClient::startStopContent(bool stop) {
  TL_DEBUG_LOG(kLogCategory, (stop ? "1" : "0"));
  return stop ? stopContent() : startContent();
}

// --- forwarded operations ------------------------------------------------------------------

int TLRNAVCClient::destroy() {
  TL_REQUIRE_ENGINE();
  return mQENClient->destroy();
}

int TLRNAVCClient::setUsername(const std::string& username) {
  TL_INFO_LOG(kLogCategory, username);
  TL_REQUIRE_ENGINE();
  return mQENClient->setUsername(username);
}

int TLRNAVCClient::setPassword(const std::string& password) {
  TL_INFO_LOG(kLogCategory, "password " << (password.empty() ? "empty" : "set"));
  TL_REQUIRE_ENGINE();
  return mQENClient->setPassword(password);
}

int TLRNAVCClient::setAuthorizationName(const std::string& authorizationName) {
  TL_INFO_LOG(kLogCategory, authorizationName);
  TL_REQUIRE_ENGINE();
  return mQENClient->setAuthorizationName(authorizationName);
}

int TLRNAVCClient::setUserAgent(const std::string& userAgent) {
  TL_INFO_LOG(kLogCategory, userAgent);
  TL_REQUIRE_ENGINE();
  return mQENClient->setUserAgent(userAgent);
}

int TLRNAVCClient::setCallrate(int callrate) {
  TL_REQUIRE_ENGINE();
  return mQENClient->setCallrate(callrate);
}

int TLRNAVCClient::enableSVC(bool enable) {
  TL_REQUIRE_ENGINE();
  return mQENClient->enableSVC(enable);
}

int TLRNAVCClient::setTunnelMode(bool tunnelMode) {
  TL_REQUIRE_ENGINE();
  return mQENClient->setTunnelMode(tunnelMode);
}

int TLRNAVCClient::encryptCall(bool encrypt) {
  TL_REQUIRE_ENGINE();
  return mQENClient->encryptCall(encrypt);
}

int TLRNAVCClient::setMaxCallrates(int maxAVC, int maxSVC, int maxAVCTunnel, int maxSVCTunnel) {
  TL_REQUIRE_ENGINE();
  return mQENClient->setMaxCallrates(maxAVC, maxSVC, maxAVCTunnel, maxSVCTunnel);
}

int TLRNAVCClient::stopCall() {
  TL_INFO_LOG(kLogCategory, "");
  if (mTunnelDelegate) mTunnelDelegate->cancelProxyCheck();
  TL_REQUIRE_ENGINE();
  if (mDSControl) {
    TL_INFO_LOG(kLogCategory, "stopping DesktopSharingControl");
    mDSControl->stopDesktopSharingControl();
  }
  return mQENClient->stopCall();
}

int TLRNAVCClient::startContent() {
  TL_INFO_LOG(kLogCategory, "");
  TL_REQUIRE_ENGINE();
  return mQENClient->startContent();
}

int TLRNAVCClient::stopContent() {
  TL_INFO_LOG(kLogCategory, "");
  TL_REQUIRE_ENGINE();
  return mQENClient->stopContent();
}

int TLRNAVCClient::sendMediaStats() {
  TLSystemUtility::printProcessMemoryStatus();
  TL_REQUIRE_ENGINE();
  if (mThreadPool) {
    // The job holds the engine itself: the pool is ended before the engine in our destructor.
    std::shared_ptr<QENWrapper> engine = mQENClient;
    mThreadPool->post([engine] { engine->sendMediaStats(); });
  } else {
    mQENClient->sendMediaStats();
  }
  return 0;
}

int TLRNAVCClient::sendDTMFKey(char key) {
  TL_REQUIRE_ENGINE();
  return mQENClient->sendDTMFKey(key);
}

// The three mutes tell the bar and the page the state the engine actually holds: the requested
// one when the engine took it, the earlier one when it refused (a microphone shown muted while
// it is live would be a privacy fault).
int TLRNAVCClient::muteMicrophone(bool mute) {
  TL_REQUIRE_ENGINE();
  int result = mQENClient->muteMicrophone(mute);
  if (result == 0) mMicrophoneMuted = mute;
  const bool state = mMicrophoneMuted;
  if (mDSControl) mDSControl->toggleMicrophoneState(state);
  if (auto page = dispatch()) page->microphoneMuted(state);
  return result;
}

int TLRNAVCClient::muteSelfVideo(bool mute) {
  TL_REQUIRE_ENGINE();
  int result = mQENClient->muteSelfVideo(mute);
  if (result == 0) mSelfVideoMuted = mute;
  const bool state = mSelfVideoMuted;
  if (mDSControl) mDSControl->toggleSelfVideoState(state);
  if (auto page = dispatch()) page->selfVideoMuted(state);
  return result;
}

int TLRNAVCClient::muteSpeaker(bool mute) {
  TL_REQUIRE_ENGINE();
  int result = mQENClient->muteSpeaker(mute);
  if (result == 0) mSpeakerMuted = mute;
  if (auto page = dispatch()) page->speakerMuted(mSpeakerMuted);
  return result;
}

int TLRNAVCClient::setMicrophoneVolume(int volume) {
  TL_REQUIRE_ENGINE();
  return mQENClient->setMicrophoneVolume(volume);
}

int TLRNAVCClient::setSpeakerVolume(int volume) {
  TL_REQUIRE_ENGINE();
  return mQENClient->setSpeakerVolume(volume);
}

int TLRNAVCClient::getMicrophoneVolume() {
  TL_REQUIRE_ENGINE();
  int volume = mQENClient->getMicrophoneVolume();
  if (auto page = dispatch()) page->updateMicVolume(volume);
  return 0;
}

int TLRNAVCClient::getSpeakerVolume() {
  TL_REQUIRE_ENGINE();
  return mQENClient->getSpeakerVolume();
}

int TLRNAVCClient::getCurrentMicVolume() {
  TL_REQUIRE_ENGINE();
  int level = mQENClient->getCurrentMicVolume();
  if (auto page = dispatch()) page->updateMicVolume(level);
  return 0;
}

int TLRNAVCClient::enableMicrophoneTest(bool enable) {
  TL_REQUIRE_ENGINE();
  return mQENClient->enableMicrophoneTest(enable);
}

int TLRNAVCClient::playAudioChime(const std::string& file) {
  TL_REQUIRE_ENGINE();
  if (file.empty()) return mQENClient->playAudioChime(mResourceFolder + "chime.wav");
  return mQENClient->playAudioChime(file);
}

int TLRNAVCClient::startCamera() {
  TL_REQUIRE_ENGINE();
  return mQENClient->startCamera();
}

int TLRNAVCClient::stopCamera() {
  TL_REQUIRE_ENGINE();
  return mQENClient->stopCamera();
}

int TLRNAVCClient::startPlayRingtone(bool play) {
  TL_REQUIRE_ENGINE();
  return mQENClient->startPlayRingtone(play);
}

int TLRNAVCClient::setMicrophone(std::string device) {
  TL_REQUIRE_ENGINE();
  return mQENClient->setMicrophone(device);
}

int TLRNAVCClient::setSpeaker(std::string device) {
  TL_REQUIRE_ENGINE();
  return mQENClient->setSpeaker(device);
}

int TLRNAVCClient::setCamera(std::string device) {
  TL_REQUIRE_ENGINE();
  return mQENClient->setCamera(device);
}

int TLRNAVCClient::setDisplay(std::string display) {
  TL_REQUIRE_ENGINE();
  return mQENClient->setDisplay(display);
}

int TLRNAVCClient::enableContent(bool enable) {
  TL_REQUIRE_ENGINE();
  return mQENClient->enableContent(enable);
}

int TLRNAVCClient::setLogLevel(std::string level) {
  TL_REQUIRE_ENGINE();
  return mQENClient->setLogLevel(level);
}

int TLRNAVCClient::sendKeyFrameReqFn(int streamId, int mediaType) {
  TL_REQUIRE_ENGINE();
  return mQENClient->sendKeyFrameReqFn(streamId, mediaType);
}

int TLRNAVCClient::renderStream(StreamRenderInfo info) {
  TL_REQUIRE_ENGINE();
  return mQENClient->renderStream(info);
}

int TLRNAVCClient::setIgnoreMuteRemainder() {
  if (!mQENClient) return -1;
  return mQENClient->setIgnoreMuteRemainder();
}
