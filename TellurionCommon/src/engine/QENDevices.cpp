/*
 * Keeps, for each device type, the names and descriptions the SDK enumerated and the chosen
 * device, and passes choices on to the SDK. enumerate() fills a fixed buffer from the SDK and
 * feeds each record to add(). add() lists the record and, when its type has nothing chosen yet,
 * chooses it through the matching setter. Each setter records its choice under mMutex and calls
 * the SDK only after releasing it. Because the setters take mMutex themselves, add() has to let go
 * of it before calling them.
 */
#include "QENDevices.h"

#include "QENLogSite.h"
#include "QENSdkSession.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <vector>

namespace {
constexpr const char* kCategory = "qen";
// setAudioDevice's answer while the microphone or the speaker is not chosen yet.
constexpr int kErrAudioPairIncomplete = 2;
}  // namespace

QENDevices::QENDevices(const QENSdkSession& session) : mSession(session) {}

QENDevices::~QENDevices() = default;

// Maps the SDK's type number to its member list, giving null for any other number. The selection
// lookup below follows the same mapping.
QENDevices::DeviceList* QENDevices::listLocked(int deviceType) {
  switch (deviceType) {
    case VNTR_QEN_DEVICE_MICROPHONE:
      return &mMicrophones;
    case VNTR_QEN_DEVICE_SPEAKER:
      return &mSpeakers;
    case VNTR_QEN_DEVICE_CAMERA:
      return &mCameras;
    case VNTR_QEN_DEVICE_MONITOR:
      return &mMonitors;
    default:
      return nullptr;
  }
}

std::string* QENDevices::selectedLocked(int deviceType) {
  switch (deviceType) {
    case VNTR_QEN_DEVICE_MICROPHONE:
      return &mSelectedMicrophone;
    case VNTR_QEN_DEVICE_SPEAKER:
      return &mSelectedSpeaker;
    case VNTR_QEN_DEVICE_CAMERA:
      return &mSelectedCamera;
    case VNTR_QEN_DEVICE_MONITOR:
      return &mSelectedDisplay;
    default:
      return nullptr;
  }
}

// Casts away const only to reuse the non-const lookup, and returns a copy taken under the lock.
QENDevices::DeviceList QENDevices::devices(int deviceType) const {
  std::lock_guard<std::mutex> lock(mMutex);
  DeviceList* list = const_cast<QENDevices*>(this)->listLocked(deviceType);
  return list != nullptr ? *list : DeviceList();
}

std::string QENDevices::selected(int deviceType) const {
  std::lock_guard<std::mutex> lock(mMutex);
  std::string* selected = const_cast<QENDevices*>(this)->selectedLocked(deviceType);
  return selected != nullptr ? *selected : std::string();
}

// Takes the list and the selection under one lock, so the pair is consistent; separate devices()
// and selected() calls could see a change between them.
QENDevices::Snapshot QENDevices::snapshot(int deviceType) const {
  std::lock_guard<std::mutex> lock(mMutex);
  QENDevices* self = const_cast<QENDevices*>(this);
  const DeviceList* list = self->listLocked(deviceType);
  const std::string* selected = self->selectedLocked(deviceType);
  return Snapshot{list != nullptr ? *list : DeviceList(),
                  selected != nullptr ? *selected : std::string()};
}

// Only the list is emptied; the chosen device stays as it was.
void QENDevices::clear(int deviceType) {
  TL_LOG_AS(TL_INFO, kCategory, "QENWrapper::clearDevices", "clearDevices called with device type = " << deviceType);
  std::lock_guard<std::mutex> lock(mMutex);
  DeviceList* list = listLocked(deviceType);
  if (list == nullptr) {
    TL_LOG_AS(TL_ERROR, kCategory, "QENWrapper::clearDevices", "clearDevices called with unknown type = " << deviceType);
    return;
  }
  list->clear();
}

// Adds to the existing list without clearing it first, so a caller wanting a fresh list calls
// clear() before this.
int QENDevices::enumerate(int deviceType) {
  const int32_t core = mSession.mCoreHandle;
  const QENSdkModule* sdk = mSession.sdk();
  if (core == -1 || sdk == nullptr) {
    TL_LOG_AS(TL_WARN, kCategory, "QENWrapper::getDeviceEnum", "No qen core handle");
    return -1;
  }
  std::vector<VNTR_QEN_DeviceInfo> buffer;
  try {
    buffer.resize(VNTR_QEN_MAX_DEVICES);
  } catch (const std::bad_alloc&) {
    return QENSdkSession::kErrSdkNotLoaded;
  }
  int32_t count = VNTR_QEN_MAX_DEVICES;
  const int32_t r = sdk->EnumerateDevices(core, deviceType, buffer.data(), &count);
  TL_LOG_AS(TL_INFO, kCategory, "QENWrapper::getDeviceEnum", "New deviceSize: " << count);
  // A buffer-too-small answer still counts as success: the records that did fit are listed.
  if (r != 0 && r != VNTR_QEN_ERR_BUFFER_TOO_SMALL) return r;
  // The count is the SDK's; only the records that fit in the buffer are read.
  const int32_t filled = std::clamp<int32_t>(count, 0, VNTR_QEN_MAX_DEVICES);
  for (int32_t i = 0; i < filled; ++i) {
    const VNTR_QEN_DeviceInfo& info = buffer[i];
    // strnlen stops at the end of the field, so a name that fills its field without a terminator
    // is still read within bounds.
    const std::string name(info.name, ::strnlen(info.name, sizeof(info.name)));
    const std::string description(info.description,
                                  ::strnlen(info.description, sizeof(info.description)));
    add(deviceType, name.c_str(), description.c_str());
  }
  return 0;
}

// A null name or description is treated as empty text.
void QENDevices::add(int deviceType, const char* name, const char* description) {
  const std::string deviceName = name != nullptr ? name : "";
  const std::string deviceDescription = description != nullptr ? description : "";
  TL_LOG_AS(TL_INFO, kCategory, "QENWrapper::addDevice",
             "addDevice: " << deviceType << ", " << deviceName << ", " << deviceDescription);
  // The match is case-sensitive and can fall anywhere in the description, so "none" inside a
  // longer word also drops the camera.
  if (deviceType == VNTR_QEN_DEVICE_CAMERA && deviceDescription.find("none") != std::string::npos) {
    return;
  }
  bool choose = false;
  {
    std::lock_guard<std::mutex> lock(mMutex);
    DeviceList* list = listLocked(deviceType);
    if (list == nullptr) return;
    list->emplace(deviceName, deviceDescription);  // a name already listed keeps its description
    // Only an empty selection triggers a choice, so the first device listed of a type becomes its
    // default.
    choose = selectedLocked(deviceType)->empty();
  }
  // The setters lock mMutex themselves, which is why this call comes after the scope above has
  // released it.
  if (!choose) return;
  switch (deviceType) {
    case VNTR_QEN_DEVICE_MICROPHONE:
      setMicrophone(deviceName);
      break;
    case VNTR_QEN_DEVICE_SPEAKER:
      setSpeaker(deviceName);
      break;
    case VNTR_QEN_DEVICE_CAMERA:
      setCamera(deviceName);
      break;
    case VNTR_QEN_DEVICE_MONITOR:
      setDisplay(deviceName);
      break;
    default:
      break;
  }
}

int QENDevices::setMicrophone(const std::string& device) {
  QEN_LOG(TL_INFO, kCategory, "setMicrophone: " << device);
  return chooseAudioDevice(&QENDevices::mSelectedMicrophone, device);
}

int QENDevices::setSpeaker(const std::string& device) {
  QEN_LOG(TL_INFO, kCategory, "setSpeaker: " << device);
  return chooseAudioDevice(&QENDevices::mSelectedSpeaker, device);
}

// `selected` names either the microphone member or the speaker member. Choosing the name already
// chosen returns 0 without calling the SDK. Example: with no speaker chosen, a microphone "A" is
// recorded and 2 is returned; a later speaker "B" sends the pair (A, B).
int QENDevices::chooseAudioDevice(std::string QENDevices::*selected, const std::string& device) {
  std::string microphone;
  std::string speaker;
  {
    std::lock_guard<std::mutex> lock(mMutex);
    if (device == this->*selected) return 0;
    this->*selected = device;
    microphone = mSelectedMicrophone;
    speaker = mSelectedSpeaker;
  }
  // Both names are copied under the lock, and the SDK is called with the copies after the lock is
  // released.
  return setAudioDevice(microphone, speaker);
}

int QENDevices::setAudioDevice(const std::string& microphone, const std::string& speaker) {
  const int32_t core = mSession.mCoreHandle;
  const QENSdkModule* sdk = mSession.sdk();
  // The core check comes first, so without a core this returns kErrNoCore even when the pair is
  // incomplete.
  if (core == -1 || sdk == nullptr) return QENSdkSession::kErrNoCore;
  // The SDK hears of the pair only once both are chosen.
  if (microphone.empty() || speaker.empty()) return kErrAudioPairIncomplete;
  return sdk->SetAudioDevice(core, microphone.c_str(), speaker.c_str());
}

// Unlike the audio setters, this checks the core before recording, so without a core the chosen
// camera stays unchanged.
int QENDevices::setCamera(const std::string& device) {
  QEN_LOG(TL_INFO, kCategory, "setCamera: " << device);
  const int32_t core = mSession.mCoreHandle;
  const QENSdkModule* sdk = mSession.sdk();
  if (core == -1 || sdk == nullptr) return QENSdkSession::kErrNoCore;
  {
    std::lock_guard<std::mutex> lock(mMutex);
    if (device == mSelectedCamera) return 0;
    // The new name is recorded before the SDK is asked and stays even when the SDK refuses, so a
    // repeat of the same name returns 0 at the check above.
    mSelectedCamera = device;
  }
  const int r = sdk->SetVideoDevice(core, device.c_str());
  if (r != 0) QEN_LOG(TL_WARN, kCategory, "setCamera: " << r);
  return r;
}

// Only records the monitor; the SDK is not told, and the result is always 0.
int QENDevices::setDisplay(const std::string& display) {
  QEN_LOG(TL_INFO, kCategory, "setDisplay: " << display);
  std::lock_guard<std::mutex> lock(mMutex);
  mSelectedDisplay = display;
  return 0;
}
