#pragma once

#include "VNTR_QEN_Sdk.h"

#include <cstdint>
#include <string>

// Everything one SDK event carries.
struct SimEventData {
  int32_t type = VNTR_QEN_UNKNOWN;
  int32_t callHandle = VNTR_QEN_INVALID_HANDLE;
  std::string reason;
  int32_t width = 0;
  int32_t height = 0;
  int32_t streamId = 0;
  std::string remoteVideoDisplayName;
  int32_t remoteVideoStreamCount = 0;
  bool videoOK = true;
  int32_t autoDiscoveryStatus = 0;
  bool muted = false;
  std::string peerName;
  std::string callerDisplayName;
  std::string calleeDisplayName;
  int32_t callMode = 0;
  std::string plugDeviceName;
  std::string plugDeviceHandle;
  bool plugDeviceStatus = false;
  std::string networkIPAddress;
  bool activeSpeaker = false;
  int32_t activeSpeakerStreamId = 0;
};

// The SDK's event object. Every event lives in a process-wide registry from create() until
// release(), so a double or foreign VNTR_QEN_FreeEvent is refused instead of corrupting memory
// and tests can count what was never given back. Thread: any.
class SimEvent final : public VNTR_QEN_Event {
 public:
  explicit SimEvent(SimEventData data) : mData(std::move(data)) {}
  ~SimEvent() override = default;

  // A new registered event; it stays valid until release().
  static VNTR_QEN_Event* create(SimEventData data);
  // false when the pointer is not a live event of ours.
  static bool release(VNTR_QEN_Event* event);
  static int64_t liveCount();

  int32_t GetType() const override { return mData.type; }
  int32_t GetCallHandle() const override { return mData.callHandle; }
  const char* GetReason() const override { return mData.reason.c_str(); }
  void GetVideoSize(int32_t* width, int32_t* height) const override;
  int32_t GetStreamId() const override { return mData.streamId; }
  const char* GetRemoteVideoDisplayName() const override {
    return mData.remoteVideoDisplayName.c_str();
  }
  int32_t GetRemoteVideoStreamCount() const override { return mData.remoteVideoStreamCount; }
  bool IsVideoOK() const override { return mData.videoOK; }
  int32_t GetAutoDiscoveryStatus() const override { return mData.autoDiscoveryStatus; }
  bool IsMuted() const override { return mData.muted; }
  const char* GetPeerName() const override { return mData.peerName.c_str(); }
  const char* GetCallerDisplayName() const override { return mData.callerDisplayName.c_str(); }
  const char* GetCalleeDisplayName() const override { return mData.calleeDisplayName.c_str(); }
  int32_t GetCallMode() const override { return mData.callMode; }
  const char* GetPlugDeviceName() const override { return mData.plugDeviceName.c_str(); }
  const char* GetPlugDeviceHandle() const override { return mData.plugDeviceHandle.c_str(); }
  bool GetPlugDeviceStatus() const override { return mData.plugDeviceStatus; }
  const char* GetNetworkIPAddress() const override { return mData.networkIPAddress.c_str(); }
  bool IsActiveSpeaker() const override { return mData.activeSpeaker; }
  int32_t GetActiveSpeakerStreamId() const override { return mData.activeSpeakerStreamId; }

 private:
  const SimEventData mData;
};
