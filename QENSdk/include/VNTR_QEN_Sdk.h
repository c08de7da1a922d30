#pragma once

// The media-framework SDK contract: the only place where the engine binding (QENWrapper) and the
// SDK library (libQENSdk.so, loaded with dlopen from the "lib" folder beside each deliverable)
// meet. Entry points are plain C symbols named "VNTR_QEN_<Name>"; the objects that cross the
// boundary (event, configuration list, the three sinks) are abstract C++ classes, so both sides
// call through the vtable and only the entry points need dlsym.
//
// Handles: the core handle (from VNTR_QEN_Initialize) and the call handle (from
// VNTR_QEN_PlaceCall) are 32-bit ints; -1 means none. Every pointer is a real 64-bit pointer.
// Result 0 is success, anything else an error number (VNTR_QEN_Result).
//
// Threads: every entry point may be called from any thread. The SDK calls the sinks on threads of
// its own: the event sink from one thread at a time (the engine's queue has a single producer),
// the log sink and the media sink from any SDK thread.

#include <cstdint>

// ---------------------------------------------------------------------------------------------
// Results

enum VNTR_QEN_Result : int32_t {
  VNTR_QEN_SUCCESS = 0,
  VNTR_QEN_ERR_FAILED = 1,
  // Enumeration and statistics: the caller's buffer holds fewer records than the SDK has; the
  // in/out count now says how many it has (statistics) or how many exist (devices).
  VNTR_QEN_ERR_BUFFER_TOO_SMALL = 2,
  VNTR_QEN_ERR_INVALID_ARGUMENT = 4,
  VNTR_QEN_ERR_INVALID_CORE = 5,
  VNTR_QEN_ERR_INVALID_CALL = 6,
  VNTR_QEN_ERR_NOT_FOUND = 7,
  VNTR_QEN_ERR_NOT_REGISTERED = 8,
  // VNTR_QEN_PlaceCall reports its failures in this range (the engine turns them into 3016-3023).
  VNTR_QEN_ERR_PLACECALL_FIRST = 17,
  VNTR_QEN_ERR_PLACECALL_LAST = 24,
};

constexpr int32_t VNTR_QEN_INVALID_HANDLE = -1;

// ---------------------------------------------------------------------------------------------
// SDK event types (VNTR_QEN_Event::GetType)

enum VNTR_QEN_EventType : int32_t {
  VNTR_QEN_UNKNOWN = 0,
  VNTR_QEN_SIP_REGISTER_SUCCESS = 1,
  VNTR_QEN_SIP_REGISTER_FAILURE = 2,
  VNTR_QEN_SIP_REGISTER_UNREGISTERED = 3,
  VNTR_QEN_SIP_CALL_INCOMING = 4,
  VNTR_QEN_SIP_CALL_TRYING = 5,
  VNTR_QEN_SIP_CALL_RINGING = 6,
  VNTR_QEN_SIP_CALL_FAILURE = 7,
  VNTR_QEN_SIP_CALL_CLOSED = 8,
  VNTR_QEN_SIP_CALL_HOLD = 9,
  VNTR_QEN_SIP_CALL_HELD = 10,
  VNTR_QEN_SIP_CALL_DOUBLE_HOLD = 11,
  VNTR_QEN_SIP_CALL_UAS_CONNECTED = 12,
  VNTR_QEN_SIP_CALL_UAC_CONNECTED = 13,
  VNTR_QEN_SIP_CONTENT_INCOMING = 14,
  VNTR_QEN_SIP_CONTENT_CLOSED = 15,
  VNTR_QEN_SIP_CONTENT_SENDING = 16,
  VNTR_QEN_SIP_CONTENT_IDLE = 17,
  VNTR_QEN_SIP_CONTENT_UNSUPPORTED = 18,
  VNTR_QEN_DEVICE_VIDEOINPUTCHANGED = 19,
  VNTR_QEN_DEVICE_AUDIOINPUTCHANGED = 20,
  VNTR_QEN_DEVICE_AUDIOOUTPUTCHANGED = 21,
  VNTR_QEN_DEVICE_VOLUMECHANGED = 22,
  VNTR_QEN_DEVICE_MONITORINPUTSCHANGED = 23,
  VNTR_QEN_STREAM_VIDEO_LOCAL_RESOLUTIONCHANGED = 24,
  VNTR_QEN_STREAM_VIDEO_REMOTE_RESOLUTIONCHANGED = 25,
  VNTR_QEN_NETWORK_CHANGED = 26,
  VNTR_QEN_INTERNAL_TIME_OUT = 27,
  VNTR_QEN_REFRESH_ACTIVE_SPEAKER = 28,
  VNTR_QEN_REMOTE_VIDEO_REFRESH = 29,
  VNTR_QEN_REMOTE_VIDEO_STATUSCHANGED = 30,
  VNTR_QEN_REMOTE_VIDEO_DISPLAYNAME_UPDATE = 31,
  VNTR_QEN_SIP_CALL_MODE_CHANGED = 32,
  VNTR_QEN_SIP_CALL_MODE_UPGRADE_REQ = 33,
  // 34 to 36 and 38 are reserved. 37 carries a bandwidth limitation (IsVideoOK); the SDK
  // publishes no name text for it, so the engine's event names call it unknown.
  VNTR_QEN_BANDWIDTH_LIMITATION = 37,
  VNTR_QEN_AUTODISCOVERY_STATUS_CHANGED = 39,
  VNTR_QEN_IS_MUTED = 40,
};

// Device types of VNTR_QEN_EnumerateDevices.
enum VNTR_QEN_DeviceType : int32_t {
  VNTR_QEN_DEVICE_MICROPHONE = 1,
  VNTR_QEN_DEVICE_SPEAKER = 2,
  VNTR_QEN_DEVICE_CAMERA = 3,
  VNTR_QEN_DEVICE_MONITOR = 4,
};

// Stream types of a stream key (the engine's own stream-type numbers).
enum VNTR_QEN_StreamType : int32_t {
  VNTR_QEN_STREAM_NONE = 0,
  VNTR_QEN_STREAM_LOCAL = 1,
  VNTR_QEN_STREAM_REMOTE = 2,
  VNTR_QEN_STREAM_CONTENT = 3,
};

// VNTR_QEN_ChangeCallMode modes.
enum VNTR_QEN_CallMode : int32_t {
  VNTR_QEN_CALL_MODE_AUDIO_VIDEO = 0,
  VNTR_QEN_CALL_MODE_AUDIO_ONLY = 1,
};

// Auto-discovery status of VNTR_QEN_AUTODISCOVERY_STATUS_CHANGED (any other value is a failure).
constexpr int32_t VNTR_QEN_AUTODISCOVERY_SUCCESS = 1;

// ---------------------------------------------------------------------------------------------
// Buffers shared with the SDK

// One device of VNTR_QEN_EnumerateDevices: 512 bytes, texts NUL-terminated.
struct VNTR_QEN_DeviceInfo {
  char name[256];         // the key the device is listed and chosen by
  char description[256];  // the text shown beside it
};
static_assert(sizeof(VNTR_QEN_DeviceInfo) == 512, "device records are 512 bytes");
constexpr int32_t VNTR_QEN_MAX_DEVICES = 5;

// One media channel of VNTR_QEN_GetMediaStatistics: 28 NUL-terminated texts of 128 bytes.
struct VNTR_QEN_MediaStatistics {
  char channelName[128];
  char strStreamId[128];
  char strParticipantName[128];
  char remoteSystemId[128];
  char callRate[128];
  char packetsLost[128];
  char packetLoss[128];
  char videoProtocol[128];
  char videoRate[128];
  char videoRateUsed[128];
  char videoFrameRate[128];
  char videoPacketsLost[128];
  char videoJitter[128];
  char videoFormat[128];
  char errorConcealment[128];
  char audioProtocol[128];
  char audioRate[128];
  char audioPacketsLost[128];
  char audioJitter[128];
  char audioEncrypt[128];
  char videoEncrypt[128];
  char reserved[128];
  char audioReceivedPacket[128];
  char roundTripTime[128];
  char fullIntraFrameRequest[128];
  char intraFrameSent[128];
  char packetsCount[128];
  char overallCPULoad[128];
};
static_assert(sizeof(VNTR_QEN_MediaStatistics) == 3584, "statistics records are 3584 bytes");
constexpr int32_t VNTR_QEN_STATS_FIELD_COUNT = 28;
constexpr int32_t VNTR_QEN_STATS_FIELD_BYTES = 128;

// Identifies one video stream to VNTR_QEN_SetStreamWnd / VNTR_QEN_DetachStreamWnd.
struct VNTR_QEN_StreamKey {
  int32_t streamType;  // VNTR_QEN_StreamType
  int32_t streamId;
};

struct VNTR_QEN_VideoSize {
  int32_t width;
  int32_t height;
};

// The native window the SDK draws into: an X11 Window id on Linux.
using VNTR_QEN_WindowHandle = std::uintptr_t;

// Largest value (with its NUL) a configuration list hands back.
constexpr int32_t VNTR_QEN_KV_MAX_VALUE = 2048;

// ---------------------------------------------------------------------------------------------
// Objects

// One SDK event. The SDK creates it and hands it to VNTR_QEN_EventQ::AppendEvent; the receiver
// reads it through these accessors (texts are never null: "" when the event has none) and gives it
// back with VNTR_QEN_FreeEvent exactly once. Reading is safe from any one thread at a time.
class VNTR_QEN_Event {
 public:
  virtual int32_t GetType() const = 0;                 // VNTR_QEN_EventType
  virtual int32_t GetCallHandle() const = 0;           // the call it belongs to, -1 for none
  virtual const char* GetReason() const = 0;           // call-closed or auto-discovery reason
  virtual void GetVideoSize(int32_t* width, int32_t* height) const = 0;
  virtual int32_t GetStreamId() const = 0;
  virtual const char* GetRemoteVideoDisplayName() const = 0;
  virtual int32_t GetRemoteVideoStreamCount() const = 0;
  virtual bool IsVideoOK() const = 0;                  // bandwidth limitation
  virtual int32_t GetAutoDiscoveryStatus() const = 0;  // 1 = success
  virtual bool IsMuted() const = 0;                    // VNTR_QEN_IS_MUTED
  virtual const char* GetPeerName() const = 0;
  virtual const char* GetCallerDisplayName() const = 0;
  virtual const char* GetCalleeDisplayName() const = 0;
  virtual int32_t GetCallMode() const = 0;
  virtual const char* GetPlugDeviceName() const = 0;
  virtual const char* GetPlugDeviceHandle() const = 0;
  virtual bool GetPlugDeviceStatus() const = 0;
  virtual const char* GetNetworkIPAddress() const = 0;
  virtual bool IsActiveSpeaker() const = 0;
  virtual int32_t GetActiveSpeakerStreamId() const = 0;

 protected:
  // Only VNTR_QEN_FreeEvent ends an event.
  virtual ~VNTR_QEN_Event() = default;
};

// The configuration list: integer keys with text values. Made by VNTR_QEN_CreateKVList, ended by
// VNTR_QEN_DestroyKVList. Set keeps a copy of the value (the caller may free its text at once).
// Get copies the value with its NUL into buffer; bufferSize 0 means "no size given", which the
// SDK treats as VNTR_QEN_KV_MAX_VALUE bytes. A longer value is cut to fit; a missing key gives ""
// and VNTR_QEN_ERR_NOT_FOUND. Not thread-safe: the owner serialises its use.
class VNTR_QEN_KVList {
 public:
  virtual int32_t Set(int32_t key, const char* value) = 0;
  virtual int32_t Get(int32_t key, char* buffer, int32_t bufferSize) const = 0;

 protected:
  virtual ~VNTR_QEN_KVList() = default;
};

// The event sink, implemented by the engine (VNTR_Plugin_EventQ). The SDK calls AppendEvent from
// one of its threads at a time; the event stays the SDK's until VNTR_QEN_FreeEvent. The engine owns
// the sink and keeps it alive from VNTR_QEN_Initialize until VNTR_QEN_Destroy has returned.
class VNTR_QEN_EventQ {
 public:
  virtual ~VNTR_QEN_EventQ() = default;
  virtual void AppendEvent(VNTR_QEN_Event* event) = 0;
  virtual void Reserved() = 0;
};

// One SDK log line's record, read by the log sink at fixed byte offsets.
struct VNTR_QEN_LogRecord {
  char reserved[10];
  char level[6];       // offset 10: "DEBUG", "INFO", "WARN", "ERROR"
  int32_t sourceLine;  // offset 16
  int32_t threadId;    // offset 20
  const char* module;  // offset 24: never null
};
static_assert(sizeof(void*) != 8 || sizeof(VNTR_QEN_LogRecord) == 32, "log record layout");

// The log sink, implemented by the engine (VNTR_Plugin_LogCallback). Called from any SDK thread,
// possibly at once from several; record may be null.
class VNTR_QEN_LogCallback {
 public:
  virtual ~VNTR_QEN_LogCallback() = default;
  virtual void SystemLog(const VNTR_QEN_LogRecord* record, const char* message) = 0;
};

// Media types of the media notifications.
enum VNTR_QEN_QoEMediaType : int32_t {
  VNTR_QEN_QOE_MEDIA_AUDIO = 0,
  VNTR_QEN_QOE_MEDIA_VIDEO = 1,
  VNTR_QEN_QOE_MEDIA_CONTENT = 2,
};

// What VNTR_QEN_EnableMediaQoE asks for (a union of these flags).
enum VNTR_QEN_QoEFlags : uint32_t {
  VNTR_QEN_QOE_CAPTURED_VIDEO = 0x001,
  VNTR_QEN_QOE_RENDERED_VIDEO = 0x002,
  VNTR_QEN_QOE_MICROPHONE_DATA = 0x004,
  VNTR_QEN_QOE_SPEAKER_DATA = 0x008,
  VNTR_QEN_QOE_RTP_RECEIVED = 0x010,
  VNTR_QEN_QOE_ENCODED_VIDEO = 0x020,  // DataEncoded, local camera
  VNTR_QEN_QOE_RTP_SENT = 0x040,
  VNTR_QEN_QOE_DECODED_VIDEO = 0x080,    // DataDecoded, far-end video
  VNTR_QEN_QOE_DECODED_CONTENT = 0x100,  // DataDecoded, far-end content
};

// The media sink, implemented by the host program (QENMedia / QENMediaSource). Called from the
// SDK's media thread between VNTR_QEN_EnableMediaQoE and VNTR_QEN_DisableMediaQoE or
// VNTR_QEN_Destroy. `data` stays valid only during the call.
class VNTR_QEN_Media_QoE {
 public:
  virtual ~VNTR_QEN_Media_QoE() = default;
  virtual void VideoDataCaptured(int32_t coreHandle, int32_t callHandle, int32_t length,
                                 int32_t width, int32_t height, int32_t timestamp) = 0;
  virtual void VideoDataRendered(int32_t coreHandle, int32_t callHandle, int32_t length,
                                 int32_t streamId, int32_t width, int32_t height) = 0;
  virtual void MicrophoneDataSent(int32_t coreHandle, int32_t callHandle, int32_t channel,
                                  int32_t length, int32_t sampleRate, int32_t timestamp) = 0;
  virtual void SpeakerDataReceived(int32_t coreHandle, int32_t callHandle, int32_t channel,
                                   int32_t length, int32_t sampleRate, int32_t timestamp) = 0;
  virtual void DataEncoded(int32_t coreHandle, int32_t streamId, int32_t userId,
                           const uint8_t* data, int32_t length, int32_t mediaType,
                           int32_t timestamp) = 0;
  virtual void DataDecoded(int32_t coreHandle, int32_t streamId, int32_t userId,
                           const uint8_t* data, int32_t length, int32_t mediaType,
                           int32_t timestamp) = 0;
  virtual void RTPPacketReceived(int32_t coreHandle, int32_t streamId, int32_t payloadType,
                                 const uint8_t* packet, int32_t length, int32_t mediaType,
                                 int32_t sequenceNumber) = 0;
  virtual void RTPPacketSent(int32_t coreHandle, int32_t streamId, int32_t payloadType,
                             const uint8_t* packet, int32_t length, int32_t packetType,
                             int32_t sequenceNumber) = 0;
};

// ---------------------------------------------------------------------------------------------
// Entry points

// The library exports exactly the entry points (it is built with hidden visibility otherwise).
#if defined(__GNUC__)
#define VNTR_QEN_API __attribute__((visibility("default")))
#else
#define VNTR_QEN_API
#endif

extern "C" {

// Starts an SDK core. eventSink and logSink must stay alive until VNTR_QEN_Destroy returns; the
// list is read now and on every UpdateConfig/RegisterClient. Returns the core handle, or -1 with
// *error set.
VNTR_QEN_API int32_t VNTR_QEN_Initialize(VNTR_QEN_EventQ* eventSink, VNTR_QEN_LogCallback* logSink,
                            VNTR_QEN_KVList* list, int32_t* error);
// Ends the core: its threads are joined, so no sink is called after it returns. Events not yet
// freed stay valid until VNTR_QEN_FreeEvent (which then works with any core handle).
VNTR_QEN_API int32_t VNTR_QEN_Destroy(int32_t core);
VNTR_QEN_API const char* VNTR_QEN_GetVersion();

VNTR_QEN_API VNTR_QEN_KVList* VNTR_QEN_CreateKVList();
VNTR_QEN_API int32_t VNTR_QEN_DestroyKVList(VNTR_QEN_KVList* list);
VNTR_QEN_API int32_t VNTR_QEN_FreeEvent(int32_t core, VNTR_QEN_Event* event);

VNTR_QEN_API int32_t VNTR_QEN_RegisterClient(int32_t core, VNTR_QEN_KVList* list, int32_t reserved1,
                                int32_t reserved2);
VNTR_QEN_API int32_t VNTR_QEN_UpdateConfig(int32_t core, VNTR_QEN_KVList* list);
VNTR_QEN_API int32_t VNTR_QEN_UnRegisterClient(int32_t core, VNTR_QEN_KVList* list);

// Places a call; returns the call handle, or -1 with *error set (17 to 24 for call failures).
VNTR_QEN_API int32_t VNTR_QEN_PlaceCall(int32_t core, const char* calleeUri, const void* reserved,
                           VNTR_QEN_KVList* list, int32_t* error);
VNTR_QEN_API int32_t VNTR_QEN_TerminateCall(int32_t core, int32_t call);
VNTR_QEN_API int32_t VNTR_QEN_StartContent(int32_t core, int32_t call, const char* displayName,
                              int32_t reserved);
VNTR_QEN_API int32_t VNTR_QEN_StopContent(int32_t core, int32_t call);
VNTR_QEN_API int32_t VNTR_QEN_MuteMic(int32_t core, int32_t call, int32_t mute);
VNTR_QEN_API int32_t VNTR_QEN_SendDTMFKey(int32_t core, int32_t call, int32_t key);
VNTR_QEN_API int32_t VNTR_QEN_ChangeCallMode(int32_t core, int32_t call, int32_t mode);
VNTR_QEN_API int32_t VNTR_QEN_SendKeyFrameReq(int32_t core, int32_t call, int32_t streamId, int32_t mediaType,
                                 int32_t count);

// Fills up to *count records (capacity in) and sets *count to the number of devices the SDK has
// of that type. 0: all fit; VNTR_QEN_ERR_BUFFER_TOO_SMALL: the first *count-in fit.
VNTR_QEN_API int32_t VNTR_QEN_EnumerateDevices(int32_t core, int32_t deviceType, VNTR_QEN_DeviceInfo* devices,
                                  int32_t* count);
VNTR_QEN_API int32_t VNTR_QEN_SetAudioDevice(int32_t core, const char* microphone, const char* speaker);
VNTR_QEN_API int32_t VNTR_QEN_SetVideoDevice(int32_t core, const char* camera);

VNTR_QEN_API int32_t VNTR_QEN_SetStreamWnd(int32_t core, int32_t call, const VNTR_QEN_StreamKey* key,
                              VNTR_QEN_WindowHandle window, const VNTR_QEN_VideoSize* size);
VNTR_QEN_API int32_t VNTR_QEN_DetachStreamWnd(int32_t core, int32_t call, const VNTR_QEN_StreamKey* key);

VNTR_QEN_API int32_t VNTR_QEN_SetSpeakerVolume(int32_t core, int32_t volume);
VNTR_QEN_API int32_t VNTR_QEN_GetSpeakerVolume(int32_t core, int32_t* volume);
VNTR_QEN_API int32_t VNTR_QEN_SetMicphoneVolume(int32_t core, int32_t volume);
VNTR_QEN_API int32_t VNTR_QEN_GetMicphoneVolume(int32_t core, int32_t* volume);
// The microphone's input level, -1 on failure.
VNTR_QEN_API int32_t VNTR_QEN_GetCurrentMicVolume(int32_t core);

VNTR_QEN_API int32_t VNTR_QEN_MuteLocalVideo(int32_t core, int32_t mute);
VNTR_QEN_API int32_t VNTR_QEN_EnableMicrophoneTest(int32_t core, int32_t enable);
VNTR_QEN_API int32_t VNTR_QEN_SetDecoderEnable(int32_t core, int32_t enable);
VNTR_QEN_API int32_t VNTR_QEN_SetIgnoreInCurrentMute(int32_t core, int32_t ignore);
VNTR_QEN_API int32_t VNTR_QEN_StartCamera(int32_t core);
VNTR_QEN_API int32_t VNTR_QEN_StopCamera(int32_t core);
VNTR_QEN_API int32_t VNTR_QEN_StartPlayAlert(int32_t core, const char* filePath, int32_t loop,
                                int32_t reserved);
VNTR_QEN_API int32_t VNTR_QEN_StopPlayAlert(int32_t core);

// Fills up to *count records (capacity in). 0: *count records were written;
// VNTR_QEN_ERR_BUFFER_TOO_SMALL: nothing was written and *count is the number the SDK has.
VNTR_QEN_API int32_t VNTR_QEN_GetMediaStatistics(int32_t core, int32_t call, VNTR_QEN_MediaStatistics* records,
                                    int32_t* count);

// Starts the tunnel auto-discovery; the outcome arrives as VNTR_QEN_AUTODISCOVERY_STATUS_CHANGED.
VNTR_QEN_API int32_t VNTR_QEN_StartHttpTunnelAutoDiscovery(int32_t core, const char* destAddress,
                                              const char* destPort, const char* reserved,
                                              const char* userName);

// The sink must stay alive until VNTR_QEN_DisableMediaQoE or VNTR_QEN_Destroy returns.
VNTR_QEN_API int32_t VNTR_QEN_EnableMediaQoE(int32_t core, VNTR_QEN_Media_QoE* sink, uint32_t flags);
VNTR_QEN_API int32_t VNTR_QEN_DisableMediaQoE(int32_t core);

VNTR_QEN_API int32_t VNTR_QEN_GetSupportedCapabilities(int32_t core, uint32_t* capabilities);
VNTR_QEN_API int32_t VNTR_QEN_SetCapabilitiesToEnable(int32_t core, uint32_t capabilities);

}  // extern "C"

// Every entry point, for tables of function pointers: X(Name) for "VNTR_QEN_" Name.
#define VNTR_QEN_ENTRY_POINTS(X)                                                             \
  X(Initialize) X(Destroy) X(RegisterClient) X(UpdateConfig) X(CreateKVList) X(DestroyKVList) \
  X(PlaceCall) X(TerminateCall) X(GetVersion) X(StartContent) X(StopContent) X(SendDTMFKey)  \
  X(SetStreamWnd) X(SetVideoDevice) X(SetAudioDevice) X(EnumerateDevices) X(StartCamera)     \
  X(StopCamera) X(MuteMic) X(SetSpeakerVolume) X(GetSpeakerVolume) X(MuteLocalVideo)         \
  X(DetachStreamWnd) X(GetSupportedCapabilities) X(SetCapabilitiesToEnable)                  \
  X(GetMediaStatistics) X(StartPlayAlert) X(StopPlayAlert) X(SetMicphoneVolume)              \
  X(GetMicphoneVolume) X(FreeEvent) X(UnRegisterClient) X(EnableMicrophoneTest)              \
  X(GetCurrentMicVolume) X(ChangeCallMode) X(EnableMediaQoE) X(DisableMediaQoE)              \
  X(SetDecoderEnable) X(SendKeyFrameReq) X(StartHttpTunnelAutoDiscovery)                     \
  X(SetIgnoreInCurrentMute)

constexpr int VNTR_QEN_ENTRY_POINT_COUNT = 41;

// Function-pointer types for dlsym: VNTR_QEN_<Name>_Fn.
#define VNTR_QEN_DECLARE_FN_TYPE(Name) using VNTR_QEN_##Name##_Fn = decltype(&VNTR_QEN_##Name);
VNTR_QEN_ENTRY_POINTS(VNTR_QEN_DECLARE_FN_TYPE)
#undef VNTR_QEN_DECLARE_FN_TYPE
