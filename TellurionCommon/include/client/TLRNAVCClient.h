#pragma once

#include "AVCClient.h"
#include "AVCClientParameters.h"
#include "PluginType.h"
#include "TLRN_AVC_Event.h"

#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <string>

class AVCAutoDiscoveryDelegate;
class AVCEventParam;
class AVCTunnelProxyDelegate;
class BrowserAgent;
class CallbackGate;
class DSControl;
class IAVCCallbackDispatch;
class QENMedia;
class QENWrapper;
class TLThreadPool;

// The call client of a deliverable: the one process-wide facade over the media engine. It wires
// the engine, the auto-discovery and tunnel delegates, the desktop-sharing control bar and a
// one-thread worker pool; keeps the page's parameters; chooses how each call reaches the service
// (tunnel, auto-discovery, direct); turns engine events into page callbacks; and forwards every
// other operation to the engine. Logs under "avc".
//
// Ownership: reached only through getInstance(); lives while a holder keeps the shared reference
// (the process-wide reference is weak). Destruction ends the bar, the pool and the engine (and so
// the engine event thread) before it returns; no page callback is made once it has begun.
//
// Threads: setup, addParam, init and startCall run on the page side's thread; the forwarders on
// any thread (the page side's, the bar's). Page callbacks arrive from the engine event thread and
// the worker-pool thread (event mapping, under the client mutex), from the caller's thread (mute
// and volume reports, status 2005, and the removal of streams an earlier call left, mapped as
// the call starts) and from the delegates' threads. A page callback must not call,
// on the same thread, a client operation that raises an event (the client mutex is not recursive).
class TLRNAVCClient : public AVCClient, public AVCClientParameters {
 public:
  // The process-wide client, created on first use from the deliverable's folder (no trailing
  // separator); hostFolder is ignored while a client lives. Any thread.
  static std::shared_ptr<TLRNAVCClient> getInstance(const std::string& hostFolder);
  static std::weak_ptr<TLRNAVCClient> getWeakInstance();

  ~TLRNAVCClient() override;
  TLRNAVCClient(const TLRNAVCClient&) = delete;
  TLRNAVCClient& operator=(const TLRNAVCClient&) = delete;

  // Null -> std::invalid_argument("avcDispatch can't be null"), nothing changes.
  void setAVCDispatch(std::shared_ptr<IAVCCallbackDispatch> dispatch);
  void setBrowserAgent(std::shared_ptr<BrowserAgent> agent);
  void setQENMedia(std::shared_ptr<QENMedia> media);
  // PluginType::HostProgram in the host program, PluginType::BrowserPlugin in the audio-video
  // plug-in.
  void setPluginType(PluginType pluginType);
  void addParam(const std::string& key, const std::string& value) override;
  // The page's answer to a request for proxy credentials (status 3033).
  void tryProxyCredentials(std::string username, std::string password) override;

  // The direct road; std::invalid_argument("callee cannot be empty") for an empty callee.
  int startCallImpl(const CallAddress& callee);
  // The bar's stop button: stopContent() when stop, else startContent().
  int startStopContent(bool stop);
  // The engine's event callback.
  void handleAVCCallback(const TLRN_AVC_Event& event, AVCEventParam* param);
  // The monitor content is sent from, as the bar looks it up ("" when unknown).
  std::string getSelectedMonitor();

  // --- AVCClient -------------------------------------------------------------------------------
  int init(std::map<std::string, std::string> params) override;
  int destroy() override;
  int setUsername(const std::string& username) override;
  int setPassword(const std::string& password) override;
  int setAuthorizationName(const std::string& authorizationName) override;
  int setUserAgent(const std::string& userAgent) override;
  int setCallrate(int callrate) override;
  int enableSVC(bool enable) override;
  int setTunnelMode(bool tunnelMode) override;
  int encryptCall(bool encrypt) override;
  int setMaxCallrates(int maxAVC, int maxSVC, int maxAVCTunnel, int maxSVCTunnel) override;
  // Empty callee -> std::invalid_argument("callee is empty").
  int startCall(CallAddress callee) override;
  int stopCall() override;
  int startContent() override;
  int stopContent() override;
  int sendMediaStats() override;
  int sendDTMFKey(char key) override;
  int muteMicrophone(bool mute) override;
  int muteSelfVideo(bool mute) override;
  int muteSpeaker(bool mute) override;
  int setMicrophoneVolume(int volume) override;
  int setSpeakerVolume(int volume) override;
  int getMicrophoneVolume() override;
  int getSpeakerVolume() override;
  int getCurrentMicVolume() override;
  int enableMicrophoneTest(bool enable) override;
  int playAudioChime(const std::string& file) override;
  int startCamera() override;
  int stopCamera() override;
  int startPlayRingtone(bool play) override;
  int setMicrophone(std::string device) override;
  int setSpeaker(std::string device) override;
  int setCamera(std::string device) override;
  int setDisplay(std::string display) override;
  int enableContent(bool enable) override;
  int setLogLevel(std::string level) override;
  int sendKeyFrameReqFn(int streamId, int mediaType) override;
  int renderStream(StreamRenderInfo info) override;
  int setIgnoreMuteRemainder() override;

 private:
  explicit TLRNAVCClient(const std::string& hostFolder);

  std::shared_ptr<IAVCCallbackDispatch> dispatch() const;
  // The steps of handleAVCCallback, one family of events each (under mMutex); each returns
  // false for an event of another family.
  bool mapCallEvent(TLRN_AVC_Event event, AVCEventParam* p, IAVCCallbackDispatch& page);
  bool mapContentEvent(TLRN_AVC_Event event, IAVCCallbackDispatch& page);
  bool mapDeviceEvent(TLRN_AVC_Event event, AVCEventParam* p, IAVCCallbackDispatch& page);
  bool mapMuteEvent(TLRN_AVC_Event event, AVCEventParam* p, IAVCCallbackDispatch& page);
  bool mapMediaEvent(TLRN_AVC_Event event, AVCEventParam* p, IAVCCallbackDispatch& page);

  std::shared_ptr<QENWrapper> mQENClient;
  std::mutex mMutex;  // the client mutex: the event mapping only
  // Set on the page side's thread, read by the mapping and the forwarders on other threads.
  mutable std::mutex mDispatchMutex;
  std::shared_ptr<IAVCCallbackDispatch> mAVCDispatch;  // guarded by mDispatchMutex
  std::map<std::string, std::string> mParams;         // the page side's thread only
  std::shared_ptr<AVCAutoDiscoveryDelegate> mAutoDiscoveryDelegate;
  std::shared_ptr<AVCTunnelProxyDelegate> mTunnelDelegate;
  std::shared_ptr<DSControl> mDSControl;
  std::string mResourceFolder;                         // ends with a separator
  bool mContentIdleReported = false;                    // guarded by mMutex
  std::shared_ptr<TLThreadPool> mThreadPool;
  // The current call went through the tunnel; cleared by a call on another road and by its close.
  std::atomic<bool> mTunnelledCall{false};
  // Mute states the engine has taken, reported again when it refuses a change.
  std::atomic<bool> mMicrophoneMuted{false};
  std::atomic<bool> mSelfVideoMuted{false};
  std::atomic<bool> mSpeakerMuted{false};
  // The engine's event callback passes through it (see CallbackGate); the bar's callbacks need
  // none, as the destructor ends the bar first.
  std::shared_ptr<CallbackGate> mGate;
};
