#pragma once

#include "AVCClient.h"
#include "BrowserAgent.h"
#include "IAVCCallbackDispatch.h"
#include "MessageBridge.h"
#include "MessageHandler.h"

#include <json/value.h>

#include <map>
#include <memory>
#include <mutex>
#include <string>

// The router's endpoint for the page's call commands (target "avcClient", id 3) and the call
// client's way back to the page. As a bridge it turns each command into one operation of the call
// client; as IAVCCallbackDispatch it turns each client callback into one JSON event for the page
// (target 2); as BrowserAgent it answers the tunnel's proxy question from the system settings.
//
// The bridge answers the page only with "unsupportedTarget" and "illegalCommand"; everything else,
// success included, shows in the log and in the events that follow. A parameter of the wrong JSON
// type, or a client operation that throws, costs that command only (logged, no answer).
//
// Threads: receiveMessage(), initClient() and the commands run on the host's main thread, the only
// thread that touches the collected parameters. The dispatch operations and sendMessage() run on
// whatever thread reports (engine, worker pool, control bar, tunnel) and build their message in
// local values; the router is swapped and read atomically. The proxy callback is guarded by its
// own mutex and never called under it.
class AVCMessageBridge : public MessageBridge, public IAVCCallbackDispatch, public BrowserAgent {
 public:
  using ParamMap = std::map<std::string, std::string>;

  AVCMessageBridge();
  ~AVCMessageBridge() override;

  AVCMessageBridge(const AVCMessageBridge&) = delete;
  AVCMessageBridge& operator=(const AVCMessageBridge&) = delete;

  // The call client, held weakly and locked anew for every command.
  void setAVCClient(std::weak_ptr<AVCClient> client);
  void setMessageHandler(std::shared_ptr<MessageHandler> router);
  // init() on the call client with the parameters collected so far; the client's result, or -1
  // when the client is gone.
  int initClient();
  ParamMap params() const;  // main thread

  // MessageBridge
  void receiveMessage(const std::string& text) override;
  void sendMessage(const std::string& text) override;
  // Writes `message` compactly (keys in byte order, UTF-8 passed through) and sends it to the page.
  void sendMessageInternal(const Json::Value& message);

  // IAVCCallbackDispatch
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

  // BrowserAgent: answers through `callback` before returning.
  void detectProxySettings(const std::string& url, ProxyCallback callback) override;

 private:
  class Command;
  friend class Command;

  void runCommand(const std::string& name, AVCClient& client, const Json::Value& params);
  void sendError(const char* name);
  void sendEvent(const char* name, const Json::Value& params);
  void sendEventWithoutParams(const char* name);
  void sendDeviceList(const char* name, const DeviceMap& devices);
  void callProxyCallback(const ProxySettingsMap& settings);

  std::weak_ptr<AVCClient> mClient;
  std::shared_ptr<MessageHandler> mRouter;  // only through std::atomic_load/store
  std::mutex mProxyMutex;
  ProxyCallback mProxyCallback;  // guarded by mProxyMutex
  ParamMap mParams;              // main thread only
};
