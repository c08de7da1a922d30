// QENWrapper: the device operations, handed to the devices part, and the re-reading of a device
// type with its events.
#include "QENWrapper.h"

#include "QENDevices.h"
#include "TLLogger.h"

#include <string>

namespace {
constexpr const char* kCategory = "qen";
}  // namespace

// Re-reads the four device types in this order, then sets speaker volume 70. That literal is
// separate from kUnmutedSpeakerVolume in the calls file. Its result, such as kErrNoDevice when no
// speaker is selected, is ignored.
void QENWrapper::populateAllDevices() {
  repopulateDevices(kMicrophones);
  repopulateDevices(kSpeakers);
  repopulateDevices(kCameras);
  repopulateDevices(kMonitors);
  setSpeakerVolume(70);
}

QENWrapper::DeviceList QENWrapper::getMonitors() const { return mDevices->devices(kMonitors); }

std::string QENWrapper::getSelectedDisplayName() const { return mDevices->selected(kMonitors); }

std::string QENWrapper::getSelectedDevice(int deviceType) const {
  return mDevices->selected(deviceType);
}

void QENWrapper::clearDevices(int deviceType) { mDevices->clear(deviceType); }

int QENWrapper::getDeviceEnum(int deviceType) { return mDevices->enumerate(deviceType); }

void QENWrapper::addDevice(int deviceType, const char* name, const char* description) {
  mDevices->add(deviceType, name, description);
}

int QENWrapper::setMicrophone(std::string device) { return mDevices->setMicrophone(device); }

int QENWrapper::setSpeaker(std::string device) { return mDevices->setSpeaker(device); }

int QENWrapper::setCamera(std::string device) { return mDevices->setCamera(device); }

int QENWrapper::setDisplay(std::string display) { return mDevices->setDisplay(display); }

int QENWrapper::setAudioDevice(std::string microphone, std::string speaker) {
  return mDevices->setAudioDevice(microphone, speaker);
}

void QENWrapper::repopulateDevices(int deviceType) {
  TL_INFO_LOG(kCategory, "repopulateDevices called with device type = " << deviceType);
  // The type's list is cleared and enumerated again before the selection is checked against the
  // new list.
  clearDevices(deviceType);
  getDeviceEnum(deviceType);

  // One row per device type: the member functions that choose and mute a device, two log texts,
  // and the three client events raised for that type.
  struct TypeInfo {
    int (QENWrapper::*choose)(std::string);
    int (QENWrapper::*mute)(bool);
    const char* newDeviceText;
    const char* noneText;
    TLRN_AVC_Event listEvent;
    TLRN_AVC_Event selectedEvent;
    TLRN_AVC_Event mutedEvent;
  };
  // Value-initialised so that an unknown type, which returns in the default case, never reads an
  // unset row.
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
      // Monitors have no mute operation and no "none" text. The monitor branch below never reads
      // those fields or mutedEvent.
      info = {&QENWrapper::setDisplay, nullptr, "New monitor device is ", nullptr,
              TLRN_AVC_MONITOR_LIST, TLRN_AVC_DISPLAY_SELECTED, TLRN_AVC_MONITOR_LIST};
      break;
    default:
      TL_ERROR_LOG(kCategory, "repopulateDevices called with unknown type = " << deviceType);
      return;
  }

  // Copies both the list and the selection, so the calls below can change mDevices without
  // altering this snapshot until it is taken again.
  QENDevices::Snapshot devices = mDevices->snapshot(deviceType);
  DeviceList& list = devices.list;
  std::string& selected = devices.selected;
  // If the list has entries but the selection (an empty one included) is not among them, the first
  // entry in the list's order is chosen. For example, with the selected headset unplugged and two
  // cameras left, the first camera in the list is chosen.
  if (!list.empty() && list.count(selected) == 0) {
    TL_INFO_LOG(kCategory, "We weren't able to locate the device: "
                               << selected << " in the new map. We are setting a new one");
    // The choose operations are virtual AVCClient operations; call them through the object.
    (this->*info.choose)(list.begin()->first);
    TL_INFO_LOG(kCategory,
                info.newDeviceText << getSelectedDevice(deviceType));
  } else if (list.empty()) {
    // With no monitor, the display is cleared but nothing is muted and no muted event is raised.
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
  // list and selected are references into devices, so taking the snapshot again makes them show
  // any choice made above.
  devices = mDevices->snapshot(deviceType);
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
    // Only kMonitors reaches this case, because unknown types returned earlier.
    default:
      record.setMonitorList(list);
      record.setSelectedDisplay(selected);
      break;
  }
  // Both events carry the same record, the list event first.
  invokeCallback(callback, info.listEvent, &record);
  invokeCallback(callback, info.selectedEvent, &record);
}
