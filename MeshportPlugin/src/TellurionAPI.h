#pragma once

#include "BrowserAgent.h"
#include "BrowserHost.h"
#include "IAVCCallbackDispatch.h"
#include "JSAPIAuto.h"

#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <string>

class AVCClient;
class Tellurion;

// The call object's scripting object: the page's methods become operations of the process-wide
// call client (TLRNAVCClient), and the client's callbacks (IAVCCallbackDispatch) and the plug-in
// object's milestones become page events ("on" + name). It answers the tunnel's proxy questions
// through the browser (BrowserAgent).
//
// Ownership: the kit holds it; after init() the call client holds it too (dispatch and agent),
// and the call client is held through the call-client member: releaseResources() breaks that
// cycle. The plug-in object is held weakly and may be gone while the page still calls.
//
// Threads: page methods, init, shutdown, releaseResources and the stage calls run on the
// browser's main thread. The IAVCCallbackDispatch operations arrive on the engine event thread,
// the tunnel's thread, the update thread or the main thread; they only log and fire (the kit
// queues every event to the main thread), and no exception from a firing leaves them.
// detectProxySettings() is called on a tunnelled call's thread and answers later on the main
// thread (or at once when no browser can be asked), exactly once.
class TellurionAPI : public FB::JSAPIAuto, public IAVCCallbackDispatch, public BrowserAgent {
 public:
  TellurionAPI(const std::weak_ptr<Tellurion>& plugin, const FB::BrowserHostPtr& host);
  ~TellurionAPI() override;

  // --- called by the plug-in object (main thread) ---
  // Binds the process-wide call client and fires "onControlPluginInited" (or the failure events).
  void init();
  void onCallbacksRegistered();
  void releaseResources();
  void onPluginReady();
  void onPluginFail(int code, const std::string& message);
  void downloadProgress(int percent);
  void controlPluginInited();
  // The kit's per-object shutdown and the page's "shutdown": schedules the plug-in's shutdown.
  void shutdown() override;

  // --- page methods (main thread) ---
  void setUsername(const std::string& name);
  void setAuthorizationName(const std::string& name);
  void setPassword(const std::string& password);
  void setUserAgent(const std::string& agent);
  void setCallrate(int rate);
  void setEnableSVC(bool enable);
  void encryptCall(bool encrypt);
  void setMaxCallrates(int maxAVC, int maxSVC, int maxAVCTunnel, int maxSVCTunnel);
  void startCall(const std::string& callee);
  void stopCall();
  void startContent();
  void stopContent();
  void getMediaStats();
  void sendDTMFKey(char key);
  void muteMicrophone(bool mute);
  void muteSelfVideo(bool mute);
  void muteSpeaker(bool mute);
  void setMicrophoneVolume(int volume);
  void setSpeakerVolume(int volume);
  int getMicrophoneVolume();
  int getSpeakerVolume();
  void getCurrentMicVolume();
  void enableMicrophoneTest(bool enable);
  void startCamera();
  void stopCamera();
  void speakerTest();
  void selectMicrophone(const std::string& device);
  // The page's "selectSpeaker", "selectCamera" and "selectDisplay" (the callbacks of the same
  // names are the IAVCCallbackDispatch operations below).
  void selectSpeakerDevice(const std::string& device);
  void selectCameraDevice(const std::string& device);
  void selectDisplayDevice(const std::string& display);
  void enableContent(bool enable);
  void setLogLevel(const std::string& level);
  void addParam(const std::string& key, const std::string& value);
  std::string getQueryParam(const std::string& key);
  FB::variant echo(const FB::variant& value);
  bool needsUpdate();
  std::string get_version();
  void showDSControl();
  void tryProxyCredentials(const std::string& username, const std::string& password);
  void crashPlugin();
  void crashPluginInNewThread();

  // --- IAVCCallbackDispatch (any thread) ---
  void callStatus(int status, int reason) override;
  void popCameras(DeviceMap cameras) override;
  void popMics(DeviceMap microphones) override;
  void popSpeakers(DeviceMap speakers) override;
  void popMonitors(DeviceMap monitors) override;
  void activeSpeakerChange(const std::string& streamId) override;
  void addVideo(const std::string& streamId, const std::string& streamType, int width,
                int height) override;
  void removeVideo(const std::string& streamId, const std::string& streamType) override;
  void videoSizeChange(const std::string& streamId, const std::string& streamType, int width,
                       int height) override;
  void selectMic(const std::string& device) override;
  void selectSpeaker(const std::string& device) override;
  void selectCamera(const std::string& device) override;
  void selectDisplay(const std::string& display) override;
  void contentSendingStart(bool started) override;
  void setTunnelMode(bool tunnelMode) override;
  void setAudioOnlyMode(bool audioOnly) override;
  void networkStateChange(const std::string& state) override;
  void callStatistics(const std::string& statistics) override;
  void onPluginUpdate() override;
  void microphoneMuted(bool muted) override;
  void speakerMuted(bool muted) override;
  void selfVideoMuted(bool muted) override;
  void updateMicVolume(int volume) override;
  void callQualityStatus(const std::string& quality, bool encrypted) override;
  void notifyMicMuted() override;

  // --- BrowserAgent (a tunnelled call's thread) ---
  void detectProxySettings(const std::string& url, ProxyCallback callback) override;

  // The failure text of a call engine that did not start (the host program's words).
  static constexpr const char* kEngineFailedMessage = "The call engine failed to start";
  // Of a run of mute notifications, the one that asks the engine to stop reminding instead.
  static constexpr int kMuteNotificationsShown = 4;

 protected:
  // Main thread: asks the browser for the proxy of `url` and answers `callback`.
  virtual void detectProxySettingsImpl(const std::string& url, ProxyCallback callback);

 private:
  std::shared_ptr<Tellurion> getPlugin();
  std::shared_ptr<AVCClient> client() const;
  // Fires the event; an exception from the firing goes to the page's console, never further.
  void fire(const std::string& name, FB::VariantList args = {});
  void reportFireError();
  void popDevices(DeviceMap devices, const char* addingText, const char* eventName);

  // Read on the engine event thread (notifyMicMuted); the counter is only touched there.
  std::atomic<int> mMuteNotificationCount{0};
  std::weak_ptr<Tellurion> mPlugin;
  FB::BrowserHostPtr mHost;           // set at construction, never changed
  std::atomic<bool> mIsUpdatePlugin{false};
  int mLastDownloadProgress = -1;     // main thread
  mutable std::mutex mClientMutex;
  std::shared_ptr<AVCClient> mCallClient;  // guarded by mClientMutex
  std::map<std::string, std::string> mParams;  // main thread
};
