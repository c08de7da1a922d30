#pragma once

#include "CallAddress.h"
#include "TLLogger.h"

#include <cstdint>
#include <map>
#include <string>

// The native window a stream is drawn into: an X11 Window id on Linux (0 for none).
using TLWindowHandle = std::uintptr_t;

// What AVCClient::renderStream takes: attach a stream to a window (render true) or detach it.
struct StreamRenderInfo {
  std::string streamid;    // the SDK's stream id in decimal; the engine refuses other text
  int32_t streamType = 0;  // 1 local, 2 remote, 3 content, 0 any other
  bool render = false;     // true: draw into hwnd; false: stop drawing
  std::string windowName;  // unique per window of the caller; the key checked on detach
  TLWindowHandle hwnd = 0;  // used only when render is true
};
using StreamInfo = StreamRenderInfo;

// The call client as its callers see it: every call, device and media operation a page can ask
// for. Implemented by the media engine (QENWrapper) and by the facade (TLRNAVCClient).
// Results: 0 success, else an error code; the volume getters return the value asked for.
// Threads: see each implementation.
class AVCClient {
 public:
  virtual ~AVCClient() { TL_INFO_LOG("avc", ""); }

  virtual int init(std::map<std::string, std::string> params) = 0;
  virtual int destroy() = 0;
  virtual int setUsername(const std::string& username) = 0;
  virtual int setPassword(const std::string& password) = 0;
  virtual int setAuthorizationName(const std::string& authorizationName) = 0;
  virtual int setUserAgent(const std::string& userAgent) = 0;
  virtual int setCallrate(int callrate) = 0;
  virtual int enableSVC(bool enable) = 0;
  virtual int setTunnelMode(bool tunnelMode) = 0;
  virtual int encryptCall(bool encrypt) = 0;
  virtual int setMaxCallrates(int maxAVC, int maxSVC, int maxAVCTunnel, int maxSVCTunnel) = 0;
  virtual int startCall(CallAddress callee) = 0;
  virtual int stopCall() = 0;
  virtual int startContent() = 0;
  virtual int stopContent() = 0;
  virtual int sendMediaStats() = 0;
  virtual int sendDTMFKey(char key) = 0;
  virtual int muteMicrophone(bool mute) = 0;
  virtual int muteSelfVideo(bool mute) = 0;
  virtual int muteSpeaker(bool mute) = 0;
  virtual int setMicrophoneVolume(int volume) = 0;
  virtual int setSpeakerVolume(int volume) = 0;
  virtual int getMicrophoneVolume() = 0;
  virtual int getSpeakerVolume() = 0;
  virtual int getCurrentMicVolume() = 0;
  virtual int enableMicrophoneTest(bool enable) = 0;
  virtual int playAudioChime(const std::string& file) = 0;
  virtual int startCamera() = 0;
  virtual int stopCamera() = 0;
  virtual int startPlayRingtone(bool play) = 0;
  virtual int setMicrophone(std::string device) = 0;
  virtual int setSpeaker(std::string device) = 0;
  virtual int setCamera(std::string device) = 0;
  virtual int setDisplay(std::string display) = 0;
  virtual int enableContent(bool enable) = 0;
  virtual int setLogLevel(std::string level) = 0;
  virtual int sendKeyFrameReqFn(int streamId, int mediaType) = 0;
  virtual int renderStream(StreamRenderInfo info) = 0;
  virtual int setIgnoreMuteRemainder() = 0;
};
