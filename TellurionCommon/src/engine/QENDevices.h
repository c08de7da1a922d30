#pragma once

#include <map>
#include <mutex>
#include <string>

struct QENSdkSession;

// The engine's devices: the microphones, speakers, cameras and monitors last enumerated from the
// SDK (name to description) and the one chosen of each type, which the SDK is told of (the
// microphone and speaker as a pair, once both are chosen; the camera alone; the monitor is kept
// for content only). Device types are the SDK's enumeration numbers (1 microphones, 2 speakers,
// 3 cameras, 4 monitors); an unknown type has an empty list and no selection.
//
// Threads: any thread (the owner's operations, init, the engine event thread after a device
// change); lists and selections are guarded by mMutex, which is never held while the SDK is
// called. `session` is the engine's and outlives this object.
class QENDevices {
 public:
  using DeviceList = std::map<std::string, std::string>;  // device name -> description

  explicit QENDevices(const QENSdkSession& session);
  ~QENDevices();

  QENDevices(const QENDevices&) = delete;
  QENDevices& operator=(const QENDevices&) = delete;

  // One type's list and its chosen device, read together.
  struct Snapshot {
    DeviceList list;
    std::string selected;
  };

  DeviceList devices(int deviceType) const;
  std::string selected(int deviceType) const;
  Snapshot snapshot(int deviceType) const;
  void clear(int deviceType);
  // Adds the SDK's devices of the type: 0, -1 without an SDK core, 129 when the buffer cannot be
  // had, or the SDK's error.
  int enumerate(int deviceType);
  // Lists one device (a camera described as "none" is left out) and chooses it when none of its
  // type is chosen yet.
  void add(int deviceType, const char* name, const char* description);

  int setMicrophone(const std::string& device);
  int setSpeaker(const std::string& device);
  int setCamera(const std::string& device);
  int setDisplay(const std::string& display);
  // 1 without an SDK core, 2 until both are chosen, else the SDK's answer.
  int setAudioDevice(const std::string& microphone, const std::string& speaker);

 private:
  // Null for an unknown type. Caller holds mMutex.
  DeviceList* listLocked(int deviceType);
  std::string* selectedLocked(int deviceType);
  // Chooses the microphone or the speaker (`selected`) and tells the SDK of the pair when it
  // changed.
  int chooseAudioDevice(std::string QENDevices::*selected, const std::string& device);

  const QENSdkSession& mSession;

  mutable std::mutex mMutex;
  DeviceList mMicrophones;           // guarded by mMutex
  DeviceList mSpeakers;              // guarded by mMutex
  DeviceList mCameras;               // guarded by mMutex
  DeviceList mMonitors;              // guarded by mMutex
  std::string mSelectedMicrophone;   // guarded by mMutex
  std::string mSelectedSpeaker;      // guarded by mMutex
  std::string mSelectedCamera;       // guarded by mMutex
  std::string mSelectedDisplay;      // guarded by mMutex
};
