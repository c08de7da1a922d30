#pragma once

#include "IAVCCallbackDispatch.h"
#include "MessageHandler.h"

#include <json/value.h>

#include <memory>
#include <string>

// The call side's way back to the page: each call-client callback becomes one JSON event for the
// page ("target":"ui", router id 2), written compactly (keys in byte order, UTF-8 passed through).
// Events that the page learns otherwise (the shared display, the network state) send nothing.
//
// Threads: any (engine, worker pool, control bar, tunnel, the page's commands); each message is
// built in local values and the router is swapped and read atomically. Without a router an event
// is dropped.
class PageEventWriter : public IAVCCallbackDispatch {
 public:
  PageEventWriter() = default;
  ~PageEventWriter() override;

  PageEventWriter(const PageEventWriter&) = delete;
  PageEventWriter& operator=(const PageEventWriter&) = delete;

  void setMessageHandler(std::shared_ptr<MessageHandler> router);

  // Hands a finished text to the router for the page; an empty text throws
  // std::invalid_argument("Message cannot be empty").
  void sendToPage(const std::string& text);
  // Writes `message` compactly and sends it to the page; a failure is logged, never thrown.
  void sendMessageInternal(const Json::Value& message);
  // The page's error answer {"name":<name>,"target":"ui","type":"error"}.
  void sendError(const char* name);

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

 private:
  void sendEvent(const char* name, const Json::Value& params);
  // An event whose params hold one member.
  void sendOneParamEvent(const char* name, const char* key, Json::Value value);
  void sendEventWithoutParams(const char* name);
  // {"id": id}
  void sendIdEvent(const char* name, const std::string& id);
  // {"height", "id", "type", "width"} of a stream
  void sendVideoEvent(const char* name, const std::string& streamId, const std::string& streamType,
                      int width, int height);
  // {id: name} of the names as given; null params for an empty list.
  void sendDeviceList(const char* name, const DeviceMap& devices);

  std::shared_ptr<MessageHandler> mRouter;  // only through std::atomic_load/store
};
