/*
 * Every override here has an empty body that ignores its arguments, so a call through this class
 * does nothing and returns nothing; a derived fake changes only the callbacks it overrides itself.
 */
#pragma once

#include "IAVCCallbackDispatch.h"

#include <string>

// A page dispatch that ignores every callback; test fakes derive from it and override only the
// callbacks they record.
class NullCallbackDispatch : public IAVCCallbackDispatch {
 public:
  void callStatus(int, int) override {}
  // A DeviceMap arrives by value, so each of the four pop callbacks receives its own parameter
  // object, moved or copied in by the caller, even though it is discarded.
  void popCameras(DeviceMap) override {}
  void popMics(DeviceMap) override {}
  void popSpeakers(DeviceMap) override {}
  void popMonitors(DeviceMap) override {}
  void activeSpeakerChange(const std::string&) override {}
  void addVideo(const std::string&, const std::string&, int, int) override {}
  void removeVideo(const std::string&, const std::string&) override {}
  void videoSizeChange(const std::string&, const std::string&, int, int) override {}
  void selectMic(const std::string&) override {}
  void selectSpeaker(const std::string&) override {}
  void selectCamera(const std::string&) override {}
  void selectDisplay(const std::string&) override {}
  void contentSendingStart(bool) override {}
  void setTunnelMode(bool) override {}
  void setAudioOnlyMode(bool) override {}
  void networkStateChange(const std::string&) override {}
  void callStatistics(const std::string&) override {}
  void onPluginUpdate() override {}
  void microphoneMuted(bool) override {}
  void speakerMuted(bool) override {}
  void selfVideoMuted(bool) override {}
  void updateMicVolume(int) override {}
  void callQualityStatus(const std::string&, bool) override {}
  // Calls here leave no trace, so a test that counts them must override this one itself.
  void notifyMicMuted() override {}
};
