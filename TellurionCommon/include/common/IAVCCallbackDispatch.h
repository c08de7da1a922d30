#pragma once

#include "TLLogger.h"

#include <map>
#include <string>

// The way back to the page: every status, list, selection, stream and mute report of the call
// side. Implemented by the hosting deliverable (the host program's AVCMessageBridge, the plug-in's
// scripting object). Implementations must accept calls from any thread (engine event thread,
// page thread, control bar, worker pool, tunnel delegate) and must not wait for the page.
class IAVCCallbackDispatch {
 public:
  using DeviceMap = std::map<std::string, std::string>;  // device id -> device name

  virtual ~IAVCCallbackDispatch() { TL_INFO_LOG("dispatch", ""); }

  // A page status code and its reason (-1 when there is none).
  virtual void callStatus(int status, int reason) = 0;
  virtual void popCameras(DeviceMap cameras) = 0;
  virtual void popMics(DeviceMap microphones) = 0;
  virtual void popSpeakers(DeviceMap speakers) = 0;
  virtual void popMonitors(DeviceMap monitors) = 0;
  virtual void activeSpeakerChange(const std::string& streamId) = 0;
  // streamType is "LOCAL", "REMOTE", "CONTENT" or "UNKNOWN".
  virtual void addVideo(const std::string& streamId, const std::string& streamType, int width,
                        int height) = 0;
  virtual void removeVideo(const std::string& streamId, const std::string& streamType) = 0;
  virtual void videoSizeChange(const std::string& streamId, const std::string& streamType,
                               int width, int height) = 0;
  virtual void selectMic(const std::string& device) = 0;
  virtual void selectSpeaker(const std::string& device) = 0;
  virtual void selectCamera(const std::string& device) = 0;
  virtual void selectDisplay(const std::string& display) = 0;
  virtual void contentSendingStart(bool started) = 0;
  virtual void setTunnelMode(bool tunnelMode) = 0;
  virtual void setAudioOnlyMode(bool audioOnly) = 0;
  virtual void networkStateChange(const std::string& state) = 0;
  virtual void callStatistics(const std::string& statistics) = 0;  // JSON text
  virtual void onPluginUpdate() = 0;
  virtual void microphoneMuted(bool muted) = 0;
  virtual void speakerMuted(bool muted) = 0;
  virtual void selfVideoMuted(bool muted) = 0;
  virtual void updateMicVolume(int volume) = 0;
  // quality is "GOOD", "COMMON", "WORSE" or "UNKNOWN".
  virtual void callQualityStatus(const std::string& quality, bool encrypted) = 0;
  // The user speaks while the microphone is muted.
  virtual void notifyMicMuted() = 0;
};
