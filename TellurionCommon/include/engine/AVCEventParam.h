#pragma once

#include "TLRN_AVC_Event.h"

#include <cstdint>
#include <map>
#include <string>

// The data of one client event. Whoever raises an event creates a fresh record, sets the fields the
// event carries, calls the callback synchronously and deletes the record when the callback returns
// (the device management raises a list event and its selection event with the same record).
// A plain record: no base, no virtual operations; not shared between threads.
class AVCEventParam {
 public:
  using DeviceList = std::map<std::string, std::string>;  // device name -> description

  void setStreamId(const std::string& streamId) { mStreamId = streamId; }
  std::string getStreamId() const { return mStreamId; }
  void setStreamType(int32_t streamType) { mStreamType = streamType; }
  int32_t getStreamType() const { return mStreamType; }
  void setWidth(int32_t width) { mWidth = width; }
  int32_t getWidth() const { return mWidth; }
  void setHeight(int32_t height) { mHeight = height; }
  int32_t getHeight() const { return mHeight; }

  void setMicrophoneMuted() { mMicrophoneMuted = true; }
  bool isMicrophoneMuted() const { return mMicrophoneMuted; }
  void setSelfVideoMuted() { mSelfVideoMuted = true; }
  bool isSelfVideoMuted() const { return mSelfVideoMuted; }
  void setSpeakerMuted() { mSpeakerMuted = true; }
  bool isSpeakerMuted() const { return mSpeakerMuted; }

  void setCameraList(const DeviceList& list) { assignList(mCameraList, list); }
  DeviceList getCameraList() const { return mCameraList; }
  void setMicrophoneList(const DeviceList& list) { assignList(mMicrophoneList, list); }
  DeviceList getMicrophoneList() const { return mMicrophoneList; }
  void setSpeakerList(const DeviceList& list) { assignList(mSpeakerList, list); }
  DeviceList getSpeakerList() const { return mSpeakerList; }
  void setMonitorList(const DeviceList& list) { assignList(mMonitorList, list); }
  DeviceList getMonitorList() const { return mMonitorList; }

  void setSelectedCamera(const std::string& name) { mSelectedCamera = name; }
  std::string getSelectedCamera() const { return mSelectedCamera; }
  void setSelectedMicrophone(const std::string& name) { mSelectedMicrophone = name; }
  std::string getSelectedMicrophone() const { return mSelectedMicrophone; }
  void setSelectedSpeaker(const std::string& name) { mSelectedSpeaker = name; }
  std::string getSelectedSpeaker() const { return mSelectedSpeaker; }
  void setSelectedDisplay(const std::string& name) { mSelectedDisplay = name; }
  std::string getSelectedDisplay() const { return mSelectedDisplay; }

  void setStatistics(const std::string& statistics) { mStatistics = statistics; }
  std::string getStatistics() const { return mStatistics; }
  void setReason(int32_t reason) { mReason = reason; }
  int32_t getReason() const { return mReason; }

 private:
  static void assignList(DeviceList& target, const DeviceList& source) {
    if (&target != &source) {
      target = source;
    }
  }

  std::string mStreamId;
  int32_t mStreamType = 0;
  int32_t mWidth = 320;
  int32_t mHeight = 180;
  // The mute flags and the reason are meaningful only for the events that carry them (21-23, 5);
  // they still start defined so that a stray read never sees garbage.
  bool mMicrophoneMuted = false;
  bool mSelfVideoMuted = false;
  bool mSpeakerMuted = false;
  DeviceList mCameraList;
  DeviceList mMicrophoneList;
  DeviceList mSpeakerList;
  DeviceList mMonitorList;
  std::string mSelectedCamera;
  std::string mSelectedMicrophone;
  std::string mSelectedSpeaker;
  std::string mSelectedDisplay;
  std::string mStatistics;
  int32_t mReason = 0;
};

// The stream-type name of the record's stream type ("UNKNOWN" for a null record).
inline const char* streamTypeName(const AVCEventParam& record) {
  return streamTypeName(record.getStreamType());
}
inline const char* streamTypeName(const AVCEventParam* record) {
  return record != nullptr ? streamTypeName(record->getStreamType()) : "UNKNOWN";
}
