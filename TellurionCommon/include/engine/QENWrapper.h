#pragma once

#include "AVCClient.h"
#include "AVCEventParam.h"
#include "IAutoDiscovery.h"
#include "PluginType.h"
#include "TLRN_AVC_Event.h"

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>

class IAVCCallbackDispatch;
class QENDevices;
class QENEventPump;
class QENMedia;
class QENSdkConfig;
class QENSdkModule;
class QENVideoUtility;
class StatisticsHelper;
class VNTR_QEN_Event;
struct QENSdkSession;

// The media engine: the only object that talks to the media-framework SDK (libQENSdk.so, loaded
// from the SDK folder given to create()). It is the facade over the engine's parts: the SDK
// configuration (QENSdkConfig: the configuration list, page parameters, call settings), the
// devices (QENDevices: lists and selections) and the event pump (QENEventPump: the SDK's sinks and
// the engine event thread); it keeps the call and its streams itself, turns the call client's
// operations into SDK calls, and turns the SDK's events into client events on the event thread.
//
// Ownership: always held through a shared pointer (create()). The destructor runs destroy().
// Threads:
//  - the AVCClient operations run on the caller's thread; init, startCall, stopCall, startContent,
//    stopContent, renderStream and sendMediaStats are serialised by mEngineMutex (not recursive);
//    destroy holds it while it takes the core down and again while it unloads the SDK (not while
//    it joins the event thread), so a call from another thread (the tunnel worker's, a statistics
//    job) waits and then finds no core;
//  - the engine event thread (started by init, joined by destroy/shutdown) runs the event callback,
//    the discovery callback, device re-reading and the stream registry; destroy() must therefore
//    never be called from a callback;
//  - device events raised during init run on init's thread, the statistics event on the thread of
//    sendMediaStats, the removal of streams an earlier call left on the thread of startCall (all
//    with mEngineMutex held): a callback must not call init, startCall, stopCall, startContent,
//    stopContent, renderStream or sendMediaStats on the same thread.
// Callbacks receive a record that lives only during the call.
class QENWrapper : public AVCClient,
                   public IAutoDiscovery,
                   public std::enable_shared_from_this<QENWrapper> {
 public:
  using DeviceList = std::map<std::string, std::string>;  // device name -> description

  // Device types of the SDK's enumeration and of the device operations.
  static constexpr int kMicrophones = 1;
  static constexpr int kSpeakers = 2;
  static constexpr int kCameras = 3;
  static constexpr int kMonitors = 4;

  // Engine refusal codes.
  static constexpr int kErrNoCore = 1;
  static constexpr int kErrNoDevice = 3;
  static constexpr int kErrNoCall = 10;
  static constexpr int kErrNoPlaceCall = 17;
  static constexpr int kErrCallInProgress = 24;
  static constexpr int kErrSdkNotLoaded = 129;

  static std::shared_ptr<QENWrapper> create(const std::string& sdkFolder);
  // Destroys every engine of the process whose SDK runs, as destroy() does; for a library that
  // is about to be unloaded with its engines' code. The process's exit does the same by itself.
  static void destroyAll();

  // Touches neither the SDK nor the file system; init() loads "<sdkFolder>/libQENSdk.so".
  explicit QENWrapper(const std::string& sdkFolder);
  ~QENWrapper() override;

  QENWrapper(const QENWrapper&) = delete;
  QENWrapper& operator=(const QENWrapper&) = delete;

  // --- lifecycle -------------------------------------------------------------------------------
  // 0, 129 (library missing or an entry point missing), 17 (no place-call entry point) or the
  // SDK's initialise error. Can run again after destroy().
  int init(std::map<std::string, std::string> params) override;
  int destroy() override;  // always 0; joins the event thread
  void shutdown();         // stops and joins the event thread
  int reset();             // forgets the call; the result of muteSelfVideo(false)
  void populateAllDevices();

  bool isInited() const { return mInited.load(); }
  bool isTunnelMode() const;
  DeviceList getMonitors() const;
  std::string getSelectedDisplayName() const;
  void setAVCDispatch(std::shared_ptr<IAVCCallbackDispatch> dispatch);
  void setPluginTypeNACL() { mPluginType = PluginType::HostProgram; }
  // Before init.
  void setPluginType(PluginType pluginType) { mPluginType = pluginType; }

  // Event callback for every client event but 36-38. Throws std::invalid_argument
  // ("callback can't be null") for an empty one. Register before init.
  void setCallback(AVCEventCallback callback);

  // --- SDK sinks -------------------------------------------------------------------------------
  // Throws std::invalid_argument ("qenMedia is null") for null. The sink is kept until the SDK
  // core is destroyed, also when replaced meanwhile.
  void setQENMedia(std::shared_ptr<QENMedia> media);
  void enableQOE();

  // --- configuration ---------------------------------------------------------------------------
  int setUsername(const std::string& username) override;
  int setPassword(const std::string& password) override;
  int setAuthorizationName(const std::string& authorizationName) override;
  int setUserAgent(const std::string& userAgent) override;
  int setCallrate(int callrate) override;
  int enableSVC(bool enable) override;
  int setTunnelMode(bool tunnelMode) override;
  int encryptCall(bool encrypt) override;
  int setMaxCallrates(int maxAVC, int maxSVC, int maxAVCTunnel, int maxSVCTunnel) override;
  int enableContent(bool enable) override;
  int setLogLevel(std::string level) override;

  void setConfigDefaults();
  void addAppParam(const std::string& key, const std::string& value);
  // The tunnel's keys and the tunnel-mode flag; also clears an earlier call's proxy keys.
  int setHttpTunnelVars(const std::string& host, const std::string& port);
  // The road of a call outside the tunnel: tunnel mode off (the call rate chosen again) and the
  // whole proxy and tunnel group of the list cleared; the client registers again when the list
  // held a route. kErrCallInProgress, changing nothing, while a call is placed or up; else 0 or
  // the hand-over's code.
  int clearHttpTunnelVars();
  int setHttpConnectVars(const std::string& host, const std::string& port, std::string username,
                         const std::string& password);
  int updateConfig();
  int updateConfigAndRegisterClient();
  void applyMaxCallrate();
  // false without a list.
  bool setConfigValue(int32_t key, const char* value);
  // The key's value ("" without a list or for a missing key).
  std::string getConfigValue(int32_t key) const;

  // --- auto-discovery --------------------------------------------------------------------------
  int startAutoDiscovery(const std::string& destAddress, const std::string& destPort) override;
  // Throws std::invalid_argument ("callback can't be null") for an empty one.
  void setAutoDiscoveryCallback(AVCEventCallback callback) override;

  // --- devices ---------------------------------------------------------------------------------
  int setMicrophone(std::string device) override;
  int setSpeaker(std::string device) override;
  int setCamera(std::string device) override;
  int setDisplay(std::string display) override;
  void repopulateDevices(int deviceType);
  void clearDevices(int deviceType);
  int getDeviceEnum(int deviceType);
  void addDevice(int deviceType, const char* name, const char* description);
  int setAudioDevice(std::string microphone, std::string speaker);
  std::string getSelectedDevice(int deviceType) const;

  // --- calls and content -----------------------------------------------------------------------
  // Throws std::invalid_argument ("Callee cannot be null or empty") for an empty callee.
  int startCall(CallAddress callee) override;
  int stopCall() override;
  int startContent() override;
  int stopContent() override;
  int changeCallAudioOnly();
  int sendDTMFKey(char key) override;
  int sendKeyFrameReqFn(int streamId, int mediaType) override;
  // Throws std::invalid_argument ("file") for an empty name.
  int playAudioChime(const std::string& file) override;
  int startPlayRingtone(bool play) override;
  bool isCallConnected() const { return mCallConnected.load(); }
  int32_t getCallHandle() const { return mCallHandle.load(); }
  bool isContentSending() const { return mContentSending.load(); }

  static int32_t dtmfKeyCode(char key);
  // The call-closed code 2032-2048 of an SDK reason text.
  static int32_t callClosedReasonCode(const std::string& reason);

  // --- audio and camera ------------------------------------------------------------------------
  int muteMicrophone(bool mute) override;
  int muteSelfVideo(bool mute) override;
  int muteSpeaker(bool mute) override;
  int setMicrophoneVolume(int volume) override;
  int setSpeakerVolume(int volume) override;
  int getMicrophoneVolume() override;
  int getSpeakerVolume() override;
  int getCurrentMicVolume() override;
  int enableMicrophoneTest(bool enable) override;
  int startCamera() override;
  int stopCamera() override;
  int setIgnoreMuteRemainder() override;
  bool isCameraStarted() const { return mCameraStarted.load(); }

  // --- rendering -------------------------------------------------------------------------------
  int renderStream(StreamRenderInfo info) override;
  int attachStream(int streamType, int streamId, const std::string& windowName,
                   TLWindowHandle window);
  int detachStream(int streamType, int streamId, const std::string& windowName);
  bool isStreamAttached(int streamId);

  // --- statistics ------------------------------------------------------------------------------
  int sendMediaStats() override;
  std::string getMediaStats();
  // "GOOD", "COMMON", "WORSE", and "UNKNOWN" for any other class.
  static const char* qualityName(int quality);

 private:
  // The engine event thread's handler of one SDK event, which it gives back to the SDK.
  void onSdkEvent(VNTR_QEN_Event* event);
  void handleEvent(VNTR_QEN_Event* event);
  // The event's video size, read once for every event.
  struct EventVideoSize {
    int32_t width = 0;
    int32_t height = 0;
  };
  // Hands the event to the family it belongs to (call, content, devices, streams, network);
  // each family's handler returns false for an event of another family.
  void dispatchEvent(int32_t type, VNTR_QEN_Event* event, const EventVideoSize& size);
  bool handleCallEvent(int32_t type, VNTR_QEN_Event* event, AVCEventParam* record);
  void handleCallClosed(VNTR_QEN_Event* event, AVCEventParam* record);
  bool handleContentEvent(int32_t type, VNTR_QEN_Event* event, const EventVideoSize& size,
                          AVCEventParam* record);
  bool handleDeviceEvent(int32_t type);
  bool handleStreamEvent(int32_t type, VNTR_QEN_Event* event, const EventVideoSize& size,
                         AVCEventParam* record);
  bool handleNetworkEvent(int32_t type, VNTR_QEN_Event* event, AVCEventParam* record);
  void handleBandwidthLimitation(VNTR_QEN_Event* event, AVCEventParam* record);
  void handleAutoDiscoveryStatus(VNTR_QEN_Event* event, AVCEventParam* record);
  static void logEvent(const VNTR_QEN_Event* event);
  // Calls the event callback (when one is registered) on this thread.
  void raiseEvent(TLRN_AVC_Event event, AVCEventParam* record);
  static void invokeCallback(const AVCEventCallback& callback, TLRN_AVC_Event event,
                             AVCEventParam* record);
  AVCEventCallback eventCallback() const;
  bool hasEventCallback() const;
  // Undoes what init built after the SDK refused to start: thread, sinks, list, library. Needs
  // mEngineMutex where another thread may be in an operation.
  void releaseSdk();
  // The same once the event thread is joined.
  void releaseStoppedSdk();
  // stopCall with `engineLock` (on mEngineMutex) taken after its first line when not yet held;
  // destroy passes the lock it holds.
  int stopCallUnder(std::unique_lock<std::mutex>& engineLock);
  const QENSdkModule* sdk() const;

  const std::string mSdkFolder;
  // The loaded SDK and its core handle, read by the parts below; set by init, cleared by destroy.
  const std::unique_ptr<QENSdkSession> mSession;
  const std::unique_ptr<QENSdkConfig> mConfig;
  const std::unique_ptr<QENDevices> mDevices;
  const std::unique_ptr<QENEventPump> mEventPump;
  std::shared_ptr<QENVideoUtility> mVideoUtility;
  std::shared_ptr<StatisticsHelper> mStatisticsHelper;

  // Call and engine state: written on the caller's and the event thread, so atomic.
  std::atomic<int32_t> mCallHandle{-1};
  std::atomic<bool> mInited{false};
  std::atomic<bool> mContentSending{false};
  std::atomic<bool> mCallConnected{false};
  std::atomic<bool> mCameraStarted{false};
  std::atomic<PluginType> mPluginType{PluginType::Unset};
  int32_t mContentStreamId = -1;  // event thread only
  // The media sink the SDK holds, kept until its core ends. init and destroy only.
  std::shared_ptr<QENMedia> mQENMediaInUse;

  std::mutex mEngineMutex;
  std::map<int32_t, std::string> mStreamRenderMap;  // guarded by mEngineMutex

  // Never held while calling the SDK or a callback.
  mutable std::mutex mCallbackMutex;
  AVCEventCallback mEventCallback;                     // guarded by mCallbackMutex
  AVCEventCallback mAutoDiscoveryCallback;             // guarded by mCallbackMutex
  std::shared_ptr<IAVCCallbackDispatch> mAVCDispatch;  // guarded by mCallbackMutex
  std::shared_ptr<QENMedia> mQENMedia;                 // guarded by mCallbackMutex
};
