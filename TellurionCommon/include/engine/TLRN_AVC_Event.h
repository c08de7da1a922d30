#pragma once

#include <cstdint>
#include <functional>

class AVCEventParam;

// The engine's client events. The values are fixed; nothing raises 2, 15, 26, 30, 31, 33 or 35.
// 36 to 38 (auto-discovery outcome) go only to the discovery callback, all others only to the
// event callback.
enum TLRN_AVC_Event : int32_t {
  TLRN_AVC_CALL_RINGING = 1,
  TLRN_AVC_CALL_REGISTER_FAILURE = 3,
  TLRN_AVC_CALL_REGISTER_UNREGISTERED = 4,
  TLRN_AVC_CALL_CLOSED = 5,
  TLRN_AVC_CALL_CONNECTED = 6,
  TLRN_AVC_CONTENT_INCOMING = 7,
  TLRN_AVC_CONTENT_CLOSED = 8,
  TLRN_AVC_CONTENT_SENDING = 9,
  TLRN_AVC_CONTENT_IDLE = 10,
  TLRN_AVC_CONTENT_UNSUPPORTED = 11,
  TLRN_AVC_CAMERA_LIST = 12,
  TLRN_AVC_MICROPHONE_LIST = 13,
  TLRN_AVC_SPEAKER_LIST = 14,
  TLRN_AVC_MONITOR_LIST = 16,
  TLRN_AVC_CAMERA_SELECTED = 17,
  TLRN_AVC_MICROPHONE_SELECTED = 18,
  TLRN_AVC_SPEAKER_SELECTED = 19,
  TLRN_AVC_DISPLAY_SELECTED = 20,
  TLRN_AVC_MICROPHONE_MUTED = 21,
  TLRN_AVC_SPEAKER_MUTED = 22,
  TLRN_AVC_SELF_VIDEO_MUTED = 23,
  TLRN_AVC_NETWORK_CHANGED = 24,
  TLRN_AVC_ACTIVE_SPEAKER_CHANGE = 25,
  TLRN_AVC_ADD_VIDEO = 27,
  TLRN_AVC_REMOVE_VIDEO = 28,
  TLRN_AVC_RESIZE_VIDEO = 29,
  TLRN_AVC_AUDIO_ONLY = 32,
  TLRN_AVC_CALL_STATISTICS = 34,
  TLRN_AVC_AUTODISCOVERY_SUCCESS = 36,
  TLRN_AVC_AUTODISCOVERY_FAILURE = 37,
  TLRN_AVC_AUTODISCOVERY_UDP_PROBE = 38,
  TLRN_AVC_MIC_MUTE_NOTIFY = 39,
};

// Stream types of the stream events and of StreamRenderInfo.
enum AVCStreamType : int32_t {
  AVC_STREAM_NONE = 0,
  AVC_STREAM_LOCAL = 1,
  AVC_STREAM_REMOTE = 2,
  AVC_STREAM_CONTENT = 3,
};

// A number becomes a stream type unchanged when it is 1, 2 or 3, else AVC_STREAM_NONE.
constexpr AVCStreamType toStreamType(int32_t value) {
  return (value == AVC_STREAM_LOCAL || value == AVC_STREAM_REMOTE || value == AVC_STREAM_CONTENT)
             ? static_cast<AVCStreamType>(value)
             : AVC_STREAM_NONE;
}

// "LOCAL", "REMOTE", "CONTENT", and "UNKNOWN" for any other value.
constexpr const char* streamTypeName(int32_t streamType) {
  switch (streamType) {
    case AVC_STREAM_LOCAL:
      return "LOCAL";
    case AVC_STREAM_REMOTE:
      return "REMOTE";
    case AVC_STREAM_CONTENT:
      return "CONTENT";
    default:
      return "UNKNOWN";
  }
}

// The event callback. Runs synchronously on the raising thread; the record belongs to the raiser,
// lives only during the call and is never kept or deleted by the callback. An empty function means
// that no callback is registered.
using AVCEventCallback = std::function<void(const TLRN_AVC_Event&, AVCEventParam*)>;
