// QENWrapper: device lists, the chosen devices and their events.
#include "QENWrapper.h"

#include "LogRedaction.h"
#include "QENSdkModule.h"
#include "TLLogger.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <vector>

namespace {
constexpr const char* kCategory = "qen";
}  // namespace

QENWrapper::DeviceList* QENWrapper::listLocked(int deviceType) {
  switch (deviceType) {
    case kMicrophones:
      return &mMicrophones;
    case kSpeakers:
      return &mSpeakers;
    case kCameras:
      return &mCameras;
    case kMonitors:
      return &mMonitors;
    default:
      return nullptr;
  }
}

std::string* QENWrapper::selectedLocked(int deviceType) {
  switch (deviceType) {
    case kMicrophones:
      return &mSelectedMicrophone;
    case kSpeakers:
      return &mSelectedSpeaker;
    case kCameras:
      return &mSelectedCamera;
    case kMonitors:
      return &mSelectedDisplay;
    default:
      return nullptr;
  }
}

QENWrapper::DeviceList QENWrapper::getDevices(int deviceType) const {
  std::lock_guard<std::mutex> lock(mDeviceMutex);
  DeviceList* list = const_cast<QENWrapper*>(this)->listLocked(deviceType);
  return list != nullptr ? *list : DeviceList();
}

std::string QENWrapper::getSelectedDevice(int deviceType) const {
  std::lock_guard<std::mutex> lock(mDeviceMutex);
  std::string* selected = const_cast<QENWrapper*>(this)->selectedLocked(deviceType);
  return selected != nullptr ? *selected : std::string();
}

void QENWrapper::clearDevices(int deviceType) {
  TL_INFO_LOG(kCategory, "clearDevices called with device type = " << deviceType);
  std::lock_guard<std::mutex> lock(mDeviceMutex);
  DeviceList* list = listLocked(deviceType);
  if (list == nullptr) {
    TL_ERROR_LOG(kCategory, "clearDevices called with unknown type = " << deviceType);
    return;
  }
  list->clear();
}

int QENWrapper::getDeviceEnum(int deviceType) {
  const int32_t core = mCoreHandle;
  if (core == -1 || !sdk()) {
    TL_WARN_LOG(kCategory, "No qen core handle");
    return -1;
  }
  std::vector<VNTR_QEN_DeviceInfo> buffer;
  try {
    buffer.resize(VNTR_QEN_MAX_DEVICES);
  } catch (const std::bad_alloc&) {
    return kErrSdkNotLoaded;
  }
  int32_t count = VNTR_QEN_MAX_DEVICES;
  const int32_t r = sdk()->EnumerateDevices(core, deviceType, buffer.data(), &count);
  TL_INFO_LOG(kCategory, "New deviceSize: " << count);
  if (r != 0 && r != VNTR_QEN_ERR_BUFFER_TOO_SMALL) return r;
  // The count is the SDK's; only the records that fit in the buffer are read.
  const int32_t filled = std::clamp<int32_t>(count, 0, VNTR_QEN_MAX_DEVICES);
  for (int32_t i = 0; i < filled; ++i) {
    const VNTR_QEN_DeviceInfo& info = buffer[i];
    const std::string name(info.name, ::strnlen(info.name, sizeof(info.name)));
    const std::string description(info.description,
                                  ::strnlen(info.description, sizeof(info.description)));
    addDevice(deviceType, name.c_str(), description.c_str());
  }
  return 0;
}

void QENWrapper::addDevice(int deviceType, const char* name, const char* description) {
  const std::string deviceName = name != nullptr ? name : "";
  const std::string deviceDescription = description != nullptr ? description : "";
  TL_INFO_LOG(kCategory,
              "addDevice: " << deviceType << ", " << deviceName << ", " << deviceDescription);
  if (deviceType == kCameras && deviceDescription.find("none") != std::string::npos) return;
  bool choose = false;
  {
    std::lock_guard<std::mutex> lock(mDeviceMutex);
    DeviceList* list = listLocked(deviceType);
    if (list == nullptr) return;
    list->emplace(deviceName, deviceDescription);  // a name already listed keeps its description
    choose = selectedLocked(deviceType)->empty();
  }
  if (!choose) return;
  switch (deviceType) {
    case kMicrophones:
      setMicrophone(deviceName);
      break;
    case kSpeakers:
      setSpeaker(deviceName);
      break;
    case kCameras:
      setCamera(deviceName);
      break;
    case kMonitors:
      setDisplay(deviceName);
      break;
    default:
      break;
  }
}

void QENWrapper::repopulateDevices(int deviceType) {
  TL_INFO_LOG(kCategory, "repopulateDevices called with device type = " << deviceType);
  clearDevices(deviceType);
  getDeviceEnum(deviceType);

  struct TypeInfo {
    int (QENWrapper::*choose)(std::string);
    int (QENWrapper::*mute)(bool);
    const char* newDeviceText;
    const char* noneText;
    TLRN_AVC_Event listEvent;
    TLRN_AVC_Event selectedEvent;
    TLRN_AVC_Event mutedEvent;
  };
  TypeInfo info{};
  switch (deviceType) {
    case kMicrophones:
      info = {&QENWrapper::setMicrophone, &QENWrapper::muteMicrophone, "New mic device is ",
              "No mic connected. Perform mute to let the user know that mic has been "
              "disconnected.",
              TLRN_AVC_MICROPHONE_LIST, TLRN_AVC_MICROPHONE_SELECTED, TLRN_AVC_MICROPHONE_MUTED};
      break;
    case kSpeakers:
      info = {&QENWrapper::setSpeaker, &QENWrapper::muteSpeaker, "New speaker device is ",
              "No speaker connected. Perform mute to let the user know that speaker has been "
              "disconnected.",
              TLRN_AVC_SPEAKER_LIST, TLRN_AVC_SPEAKER_SELECTED, TLRN_AVC_SPEAKER_MUTED};
      break;
    case kCameras:
      info = {&QENWrapper::setCamera, &QENWrapper::muteSelfVideo, "New camera device is ",
              "No camera connected. Perform mute to let the user know that camera has been "
              "disconnected.",
              TLRN_AVC_CAMERA_LIST, TLRN_AVC_CAMERA_SELECTED, TLRN_AVC_SELF_VIDEO_MUTED};
      break;
    case kMonitors:
      info = {&QENWrapper::setDisplay, nullptr, "New monitor device is ", nullptr,
              TLRN_AVC_MONITOR_LIST, TLRN_AVC_DISPLAY_SELECTED, TLRN_AVC_MONITOR_LIST};
      break;
    default:
      TL_ERROR_LOG(kCategory, "repopulateDevices called with unknown type = " << deviceType);
      return;
  }

  DeviceList list;
  std::string selected;
  {
    std::lock_guard<std::mutex> lock(mDeviceMutex);
    list = *listLocked(deviceType);
    selected = *selectedLocked(deviceType);
  }
  if (!list.empty() && list.count(selected) == 0) {
    TL_INFO_LOG(kCategory, "We weren't able to locate the device: "
                               << selected << " in the new map. We are setting a new one");
    // The choose operations are virtual AVCClient operations; call them through the object.
    (this->*info.choose)(list.begin()->first);
    TL_INFO_LOG(kCategory,
                info.newDeviceText << LogRedaction::shown(getSelectedDevice(deviceType)));
  } else if (list.empty()) {
    if (deviceType == kMonitors) {
      setDisplay("");
      TL_INFO_LOG(kCategory, "No display connected...nothing to send as user can't see anyway");
    } else {
      TL_INFO_LOG(kCategory, info.noneText);
      (this->*info.choose)("");
      (this->*info.mute)(true);
      if (hasEventCallback()) {
        AVCEventParam muted;
        if (deviceType == kMicrophones) muted.setMicrophoneMuted();
        if (deviceType == kSpeakers) muted.setSpeakerMuted();
        if (deviceType == kCameras) muted.setSelfVideoMuted();
        raiseEvent(info.mutedEvent, &muted);
      }
    }
  }

  const AVCEventCallback callback = eventCallback();
  if (!callback) return;
  AVCEventParam record;
  {
    std::lock_guard<std::mutex> lock(mDeviceMutex);
    list = *listLocked(deviceType);
    selected = *selectedLocked(deviceType);
  }
  switch (deviceType) {
    case kMicrophones:
      record.setMicrophoneList(list);
      record.setSelectedMicrophone(selected);
      break;
    case kSpeakers:
      record.setSpeakerList(list);
      record.setSelectedSpeaker(selected);
      break;
    case kCameras:
      record.setCameraList(list);
      record.setSelectedCamera(selected);
      break;
    default:
      record.setMonitorList(list);
      record.setSelectedDisplay(selected);
      break;
  }
  invokeCallback(callback, info.listEvent, &record);
  invokeCallback(callback, info.selectedEvent, &record);
}

int QENWrapper::setMicrophone(std::string device) {
  TL_INFO_LOG(kCategory, "setMicrophone: " << LogRedaction::shown(device));
  std::string microphone;
  std::string speaker;
  {
    std::lock_guard<std::mutex> lock(mDeviceMutex);
    if (device == mSelectedMicrophone) return 0;
    mSelectedMicrophone = device;
    microphone = mSelectedMicrophone;
    speaker = mSelectedSpeaker;
  }
  return setAudioDevice(microphone, speaker);
}

int QENWrapper::setSpeaker(std::string device) {
  TL_INFO_LOG(kCategory, "setSpeaker: " << LogRedaction::shown(device));
  std::string microphone;
  std::string speaker;
  {
    std::lock_guard<std::mutex> lock(mDeviceMutex);
    if (device == mSelectedSpeaker) return 0;
    mSelectedSpeaker = device;
    microphone = mSelectedMicrophone;
    speaker = mSelectedSpeaker;
  }
  return setAudioDevice(microphone, speaker);
}

int QENWrapper::setAudioDevice(std::string microphone, std::string speaker) {
  const int32_t core = mCoreHandle;
  if (core == -1 || !sdk()) return kErrNoCore;
  // The SDK hears of the pair only once both are chosen.
  if (microphone.empty() || speaker.empty()) return 2;
  return sdk()->SetAudioDevice(core, microphone.c_str(), speaker.c_str());
}

int QENWrapper::setCamera(std::string device) {
  TL_INFO_LOG(kCategory, "setCamera: " << LogRedaction::shown(device));
  const int32_t core = mCoreHandle;
  if (core == -1 || !sdk()) return kErrNoCore;
  {
    std::lock_guard<std::mutex> lock(mDeviceMutex);
    if (device == mSelectedCamera) return 0;
    mSelectedCamera = device;
  }
  const int r = sdk()->SetVideoDevice(core, device.c_str());
  if (r != 0) TL_WARN_LOG(kCategory, "setCamera: " << r);
  return r;
}

int QENWrapper::setDisplay(std::string display) {
  TL_INFO_LOG(kCategory, "setDisplay: " << LogRedaction::shown(display));
  std::lock_guard<std::mutex> lock(mDeviceMutex);
  mSelectedDisplay = display;
  return 0;
}
